// "pdfbench annots [--password PW] [--dests] [--records] [--fields] FILE
// [PAGE]" lists the Annots entries of every page (or of PAGE, from 1), one
// tab-separated line each: page, index, id, Subtype ("/Link"), the rectangle "%.3f"
// normalised (left bottom right top), F (0 when absent) and Contents as a
// JSON string or null; an entry that is no dictionary prints "P I - null".
// --dests adds to links "dest=PAGE FIT LEFT TOP ZOOM" (page from 1, 0 none,
// -1 outside the document), "uri=TEXT", "action=S" or "dest-error=CODE".
// --records prints after a page's entries its annotation records:
// "record" page, kind, rect, bbox, colour, opacity, icon and the number of
// objects in the normal list.
// --fields prints instead of the entries a page's form-field records:
// "field" page, widget object number, kind, FT and Ff (inherited), the
// rectangle, the value as a JSON string or null, the current state name or
// "-", and the number of options.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "global/text/utils_num.h"

namespace {

// UTF-16 text as a JSON string.
std::string jsonText(const ichar* text) {
    char* utf8 = istrtoUTF8Alloc(text);
    std::string out = "\"";
    for (const char* p = utf8 ? utf8 : ""; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    free(utf8);
    return out + "\"";
}

std::string json(const DPObj* v) {
    if (!v || v->type != DP_STRING || !v->u.str) return "null";
    const uint64_t n = v->u.str->length;
    std::u16string wide(size_t(n) + 1, u'\0');
    istrncpyc(reinterpret_cast<ichar*>(wide.data()), reinterpret_cast<const char*>(v->u.str->bytes),
              int(n));
    return jsonText(reinterpret_cast<const ichar*>(wide.data()));
}

std::string rectText(const DPRect& r) {
    char text[128];
    snprintf(text, sizeof text, "%.3f %.3f %.3f %.3f", double(r.left), double(r.bottom),
             double(r.right), double(r.top));
    return text;
}

// What a link leads to.
std::string destText(DPDOC* doc, DPDict* annot) {
    DPObj* type = dpAnnotGetActionType(annot);
    std::string out;
    if (dpObjIsName(type, "URI")) {
        char* uri = dpAnnotGetURL(annot);
        out = std::string("\turi=") + (uri ? uri : "");
        free(uri);
    } else if (type && type->type == DP_NAME && !dpObjIsName(type, "GoTo")) {
        out = std::string("\taction=") + dpNameGetStr(type->u.name);
    } else if (!type) {
        out = "\tdest-error=" + std::to_string(kvnErrorOr(KVN_ERR_MISSING_KEY));
    } else {
        ViewDest dest{};
        if (int rc = viewDestFromLinkAnnot(doc, annot, &dest)) {
            out = "\tdest-error=" + std::to_string(rc);
        } else {
            long page = dest.page.type == DP_NULL            ? 0
                        : dest.pageIndex == VIEWDEST_OUTSIDE ? -1
                                                             : long(dest.pageIndex) + 1;
            char text[160];
            snprintf(text, sizeof text, "\tdest=%ld %d %.3f %.3f %.3f", page, int(dest.fit),
                     double(dest.view.left), double(dest.view.top), double(dest.zoom));
            out = text;
        }
    }
    kvnErrorClear();  // each link is resolved on its own
    return out;
}

int32_t countObjects(const DPVisObj* list) {
    int32_t n = 0;
    for (const DPVisObj* o = list; o; o = o->next) n++;
    return n;
}

void printRecords(DPPage* page, int32_t pageNum) {
    DPAnnot* first = dpPageGetAnnotList(page);
    for (DPAnnot* r = first; r; r = r->next) {
        printf("record\t%d\t%s\t%s\t%s\t%.3f %.3f %.3f\t%.3f\t%s\t%d\n", int(pageNum),
               dpAnnotTypeGetName(r->kind), rectText(r->rect).c_str(),
               rectText(r->normal.bbox).c_str(), double(r->colour[0]), double(r->colour[1]),
               double(r->colour[2]), double(r->opacity), r->iconName,
               int(countObjects(r->normal.list)));
    }
    kvnErrorClear();  // appearances not available leave their pages without records
}

void printFields(DPPage* page, int32_t pageNum) {
    for (DPFormField* f = dpPageGetFormFields(page); f; f = dpFormFieldGetNext(f)) {
        DPObj* ft = dpFieldInheritedValue(f->widget, "FT");
        DPObj* ff = dpFieldInheritedValue(f->widget, "Ff");
        printf("field\t%d\t%u\t%d\t%s\t%ld\t%s\t%s\t%s\t%d\n", int(pageNum),
               unsigned(dpObjIdNumber(dpDictGetId(f->widget))), int(f->kind),
               ft && ft->type == DP_NAME ? dpNameGetStr(ft->u.name) : "-",
               ff && ff->type == DP_INT ? long(uint32_t(ff->u.i)) : 0L, rectText(f->rect).c_str(),
               f->value ? jsonText(f->value).c_str() : "null",
               f->curState ? dpNameGetStr(f->curState) : "-", int(f->optionCount));
    }
    kvnErrorClear();  // a form that cannot be read lists nothing
}

void printPage(DPDOC* doc, DPPage* page, int32_t pageNum, bool dests, bool records) {
    DPObj* annots = dpDocResolve(doc, dpDictRawValue(page->pageDict, "Annots"));
    DPArray* list = annots && annots->type == DP_ARRAY ? annots->u.array : nullptr;
    for (int32_t i = 0; list && i < list->count; i++) {
        DPDict* annot = dpObjAsDict(dpDocResolve(doc, &list->vector[i]));
        if (!annot) {
            printf("%d\t%d\t-\tnull\n", int(pageNum), int(i));
            continue;
        }
        // The id is the entry's index in base 62 (what dpAnnotGetOidStr
        // finds by walking the array, which would make this listing quadratic).
        char id[16];
        base62Encode(id, uint32_t(i));
        DPObj* subtype = dpAnnotGetSubtype(annot);
        std::string sub = subtype && subtype->type == DP_NAME
                              ? std::string("/") + dpNameGetStr(subtype->u.name)
                              : std::string("-");
        DPRect rect{};
        std::string box = "-";
        if (dpAnnotGetRect(annot, &rect) == 0) {
            rectNormalise(&rect);
            box = rectText(rect);
        }
        DPObj* f = dpDictValue(annot, "F");
        long flags = f && f->type == DP_INT ? long(f->u.i) : 0;
        std::string line = std::to_string(pageNum) + "\t" + std::to_string(i) + "\t" + id + "\t" +
                           sub + "\t" + box + "\t" + std::to_string(flags) + "\t" +
                           json(dpDictValue(annot, "Contents"));
        if (dests && dpObjIsName(subtype, "Link")) line += destText(doc, annot);
        printf("%s\n", line.c_str());
        kvnErrorClear();  // each entry is read on its own
    }
    if (records) printRecords(page, pageNum);
}

int runAnnots(PbArgs& args) {
    bool dests = args.takeFlag("--dests");
    bool records = args.takeFlag("--records");
    bool fields = args.takeFlag("--fields");
    if (args.args.empty() || args.args.size() > 2) return 2;
    // Icons and stamps without appearances are drawn from the files beside
    // the built-in fonts, as a render finds them.
    if (records && !dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    long only = 0;
    if (args.args.size() == 2) {
        char* end = nullptr;
        only = strtol(args.args[1], &end, 10);
        if (!end || *end || only < 1) return 2;
    }
    DPDOC* doc = pbOpenDoc(args.args[0], args.password);
    if (!doc) return 1;
    int status = 0;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (only && i + 1 != only) continue;
        kvnErrorClear();  // each page starts clean
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            printf("%d\terror=%d %s\n", int(i + 1), kvnErrorCode(), kvnErrorText());
            status = 1;
            continue;
        }
        if (fields)
            printFields(page, i + 1);
        else
            printPage(doc, page, i + 1, dests, records);
        dpPageFree(page);
    }
    if (only > doc->pageCount) {
        printf("page %ld not in the %d pages\n", only, int(doc->pageCount));
        status = 1;
    }
    dpDocFree(doc);
    return status;
}

PDFBENCH_COMMAND("annots", "annots [--password PW] [--dests] [--records] [--fields] FILE [PAGE]",
                 runAnnots);

}  // namespace
