// The annotation and form-field part of the PDF/A conversion: flags, a
// widget's appearance reduced to the one it shows with its fonts embedded,
// actions PDF/A forbids removed.
#include "dpd/write/dppdfa.h"

#include <cctype>
#include <cstring>
#include <string>

#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Annotation flags.
enum : int32_t {
    kInvisible = 1,
    kHidden = 2,
    kPrint = 4,
    kNoZoom = 8,
    kNoRotate = 16,
    kNoView = 32,
    kToggleNoView = 256,
};
constexpr int32_t kCleared = kInvisible | kHidden | kNoView | kToggleNoView;

// Actions PDF/A-1 forbids: the two the form knows, those that start
// programs, play media, import data, hide or change state, and named
// actions other than the four page moves.
bool forbiddenAction(DPDict* action) {
    DPObj* s = action ? dpDictValue(action, "S") : nullptr;
    if (!s || s->type != DP_NAME || !s->u.name) return false;
    for (const char* kind : {"ResetForm", "JavaScript", "Launch", "Sound", "Movie", "ImportData",
                             "SetState", "NoOp", "Hide"})
        if (strcmp(s->u.name->text, kind) == 0) return true;
    if (strcmp(s->u.name->text, "Named") != 0) return false;
    DPObj* n = dpDictValue(action, "N");
    for (const char* move : {"NextPage", "PrevPage", "FirstPage", "LastPage"})
        if (dpObjIsName(n, move)) return false;
    return true;
}

int32_t newFlags(DPDict* annot) {
    DPObj* subtype = dpDictValue(annot, "Subtype");
    if (dpObjIsName(subtype, "Link")) return kPrint;
    DPObj* f = dpDictValue(annot, "F");
    const bool text = dpObjIsName(subtype, "Text");
    const int32_t wanted = text ? kPrint | kNoZoom | kNoRotate : kPrint;
    if (!f || f->type != DP_INT) return wanted;
    return (f->u.i | wanted) & ~kCleared;
}

// The appearance the widget shows: a state dictionary's entry for the
// widget's AS, else its Off state; the normal appearance as it stands
// otherwise. A check box keeps its tick.
DPObj chosenAppearance(DPDOC* doc, DPDict* widget, DPObj* normal) {
    DPDict* states = dpObjAsDict(dpDocResolve(doc, normal));
    if (!states) return *normal;
    DPObj* as = dpDictValue(widget, "AS");
    DPObj* pick = as && as->type == DP_NAME && as->u.name ? dpDictRawValue(states, as->u.name->text)
                                                          : nullptr;
    if (!pick) pick = dpDictRawValue(states, "Off");
    return pick ? *pick : *normal;
}

// The first font of the Font resources that embeds no program (Type 3
// fonts carry their glyphs), or none.
DPDict* bareFont(DPDOC* doc, DPDict* resources) {
    DPDict* fonts = resources ? dpObjAsDict(dpDocDictValue(doc, resources, "Font")) : nullptr;
    for (int32_t i = 0; fonts && i < dpDictCount(fonts); i++) {
        DPDict* font = dpObjAsDict(dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(fonts, i))));
        if (!font || !dpObjIsName(dpDictValue(font, "Type"), "Font")) continue;
        if (dpObjIsName(dpDictValue(font, "Subtype"), "Type3") || dpFontDictIsEmbedded(doc, font))
            continue;
        return font;
    }
    return nullptr;
}
bool hasBareFont(DPDOC* doc, DPDict* resources) { return bareFont(doc, resources) != nullptr; }

// True when the stream's content shows text (a Tj or TJ operator): a font
// that only sits in Resources draws nothing and needs no program.
bool showsText(DPStream* stream) {
    if (dpStreamReset(stream)) return true;  // unread: assume the worst
    std::string data;
    char chunk[4096];
    for (int64_t got; (got = dpStreamRead(stream, chunk, sizeof chunk)) > 0;)
        data.append(chunk, size_t(got));
    dpStreamCloseFeeds(stream);
    kvnErrorTolerate("a short appearance stream is read as far as it goes");
    for (size_t at = data.find("T"); at != std::string::npos; at = data.find("T", at + 1)) {
        const char next = at + 1 < data.size() ? data[at + 1] : 0;
        const char after = at + 2 < data.size() ? data[at + 2] : ' ';
        if ((next == 'j' || next == 'J') && !isalnum(static_cast<unsigned char>(after)))
            return true;
    }
    return false;
}

// Fails with 50 when an appearance stream (or a state of a state
// dictionary) shows text in a font it does not embed.
int checkAppearanceFonts(DPDOC* doc, DPObj* normal, int32_t page) {
    DPObj* v = dpDocResolve(doc, normal);
    DPDict* states = v && v->type == DP_DICT ? v->u.dict : nullptr;
    for (int32_t i = 0, n = states ? dpDictCount(states) : 1; i < n; i++) {
        DPObj* s = states ? dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(states, i))) : v;
        if (!s || s->type != DP_STREAM || !s->u.stream) continue;
        DPDict* resources = dpObjAsDict(dpDocDictValue(doc, s->u.stream->dict, "Resources"));
        DPDict* font = bareFont(doc, resources);
        if (font && showsText(s->u.stream)) {
            DPObj* name = dpDictValue(font, "BaseFont");
            return KVN_FAIL(DP_ERR_UNEMBED_FONT,
                            "Cannot convert to PDF/A: an annotation on page %d shows text in %s, "
                            "which is not embedded",
                            int(page + 1),
                            name && name->type == DP_NAME ? name->u.name->text : "a font");
        }
    }
    return 0;
}

// The page the widget's P names, or none.
DPPage* widgetPage(DPDOC* doc, DPDict* widget) {
    DPObjId ref = dpWidgetGetPageRef(widget);
    int32_t n = ref ? dpDocFindPageByObjNum(doc, dpObjIdNumber(ref)) : -1;
    return n >= 0 ? dpDocGetPage(doc, n) : nullptr;
}

int walkAppearanceText(DPPage* page, DPVisObj* first, DPDict* widget, DPDict* resources) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (o->kind == DP_VIS_TEXT) {
            if (int rc = makeEmbeddedFontPDFACompatible(page, o, widget, resources)) return rc;
        } else if (DPGroupObj* g = o->kind == DP_VIS_GROUP ? dpVisObjAsGroup(o) : nullptr) {
            if (int rc = walkAppearanceText(page, g->firstChild, widget, resources)) return rc;
        }
    }
    return 0;
}

// The widget's appearance fonts embedded through its field record.
int embedAppearanceFonts(DPDOC* doc, DPDict* widget, DPDict* resources) {
    DPPage* page = widgetPage(doc, widget);
    if (!page) {
        kvnErrorTolerate("a widget on no page keeps its appearance fonts");
        return 0;
    }
    KVN_ON_EXIT { dpPageFree(page); };
    dpPageGetFormFields(page);
    DPFormField* field = dpPageFindFormFieldByDict(page, widget);
    DPVisObj* list = field ? dpFormFieldLoadAppearance(page, field, widget) : nullptr;
    kvnErrorTolerate("an appearance that does not read has no text to embed fonts for");
    return walkAppearanceText(page, list, widget, resources);
}

// The widget's appearance dictionary reduced to N. A button keeps its
// states (PDF/A asks for a state dictionary there, and the tick must stay):
// a lone stream becomes the state the widget shows. Any other widget keeps
// the one appearance it shows. Answers that appearance's stream, or none.
DPStream* shapeWidgetAppearance(DPDOC* doc, DPDict* widget, DPDict* ap, int* rc) {
    *rc = 0;
    DPObj* normal = dpDictRawValue(ap, "N");
    if (!normal) return nullptr;
    DPObj keep = *normal;
    DPObj shown = chosenAppearance(doc, widget, normal);
    if (dpObjIsName(dpFieldInheritedValue(widget, "FT"), "Btn")) {
        DPObj* resolved = dpDocResolve(doc, normal);
        if (resolved && resolved->type == DP_STREAM) {
            DPObj* as = dpDictValue(widget, "AS");
            const char* state = as && as->type == DP_NAME && as->u.name ? as->u.name->text : "On";
            DPDict* states = dpDictCreate(doc);
            if (!states) {
                *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
                return nullptr;
            }
            if ((*rc = dpDictPutValue(states, state, normal)) != 0) return nullptr;
            if (!as && (*rc = dpDictPutNameStr(widget, "AS", state)) != 0) return nullptr;
            keep = DPObj{};
            keep.type = DP_DICT;
            keep.u.dict = states;
        }
    } else {
        keep = shown;
    }
    dpDictClear(ap);
    if ((*rc = dpDictPutValue(ap, "N", &keep)) != 0) return nullptr;
    DPObj* stream = dpDocResolve(doc, &shown);
    return stream && stream->type == DP_STREAM ? stream->u.stream : nullptr;
}

int reduceWidgetAppearance(DPDOC* doc, DPDict* widget, DPDict* ap) {
    int rc = 0;
    DPStream* shown = shapeWidgetAppearance(doc, widget, ap, &rc);
    if (rc) return rc;
    DPDict* resources =
        shown ? dpObjAsDict(dpDocDictValue(doc, shown->dict, "Resources")) : nullptr;
    if (!hasBareFont(doc, resources)) return 0;
    return embedAppearanceFonts(doc, widget, resources);
}

// A widget without appearance: its page's field records are read and the
// page marked, so that the appearance pass before writing makes one.
void readFieldRecords(DPDOC* doc, DPDict* widget) {
    DPPage* page = widgetPage(doc, widget);
    if (!page) {
        kvnErrorTolerate("a widget on no page gets no appearance");
        return;
    }
    dpPageGetFormFields(page);
    dpPageSetModified(page);
    dpPageFree(page);
}

// True when the field (own P or an ancestor's) names a page that resolves.
bool hasPage(DPDOC* doc, DPDict* field) {
    DPObjId ref = dpWidgetGetPageRef(field);
    if (!ref) return false;
    DPObj* page = dpDocGetObj(doc, ref);
    kvnErrorTolerate("a page reference that does not resolve");
    return page && page->type == DP_DICT;
}

}  // namespace

int dpAnnotMakePDFACompatible(DPDOC* doc, DPDict* annot) {
    if (!doc || !annot)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "arguments missing for dpAnnotMakePDFACompatible");
    if (int rc = dpDictPutInt(annot, "F", newFlags(annot))) return rc;
    const bool isWidget = dpObjIsName(dpDictValue(annot, "Subtype"), "Widget");
    if (isWidget) {
        if (DPDict* ap = dpDictValueDict(annot, "AP")) {
            if (int rc = reduceWidgetAppearance(doc, annot, ap)) return rc;
        } else {
            readFieldRecords(doc, annot);
        }
    }
    // A widget may carry no action at all in PDF/A-1.
    if (isWidget || forbiddenAction(dpDictValueDict(annot, "A"))) dpDictRemoveKey(annot, "A");
    dpDictRemoveKey(annot, "AA");
    DPDict* ap = dpDictValueDict(annot, "AP");
    DPObj* normal = ap ? dpDictRawValue(ap, "N") : nullptr;
    if (!normal) return 0;
    DPObj* resolved = dpDocResolve(doc, normal);
    if (!resolved) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    DPDict* dict = dpObjDictOrStreamDict(resolved);
    return dict ? dpDictRemoveTransparencyGroups(doc, dict) : 0;
}

int dpAnnotKidsMakePDFACompatible(DPDOC* doc, DPArray* fields) {
    if (!doc || !fields) return 0;
    for (int32_t i = 0; i < dpArrayLen(fields);) {
        DPDict* field = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(fields, i)));
        if (!field) {
            i++;
            continue;
        }
        // A field that groups kids stands or falls with them: its widgets
        // carry the page, the grouping field does not.
        DPObj* kids = dpDictValue(field, "Kids");
        if (kids && kids->type == DP_ARRAY && kids->u.array) {
            if (int rc = dpAnnotKidsMakePDFACompatible(doc, kids->u.array)) return rc;
            if (dpArrayLen(kids->u.array) == 0 && !hasPage(doc, field)) {
                if (int rc = dpArrayDelete(fields, i)) return rc;
                continue;
            }
        } else if (!hasPage(doc, field)) {
            if (int rc = dpArrayDelete(fields, i)) return rc;
            continue;
        }
        if (int rc = dpAnnotMakePDFACompatible(doc, field)) return rc;
        i++;
    }
    return 0;
}

int dpDocTrimPDFAAppearances(DPDOC* doc) {
    if (!doc) return 0;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPDict* page = dpObjAsDict(dpDocGetObj(doc, doc->pageObjIds[i]));
        DPObj* value = page ? dpDictValue(page, "Annots") : nullptr;
        DPArray* annots = value && value->type == DP_ARRAY ? value->u.array : nullptr;
        for (int32_t k = 0; annots && k < dpArrayLen(annots); k++) {
            DPDict* annot = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(annots, k)));
            DPDict* ap = annot ? dpDictValueDict(annot, "AP") : nullptr;
            if (!ap) continue;
            if (dpObjIsName(dpDictValue(annot, "Subtype"), "Widget")) {
                int rc = 0;
                shapeWidgetAppearance(doc, annot, ap, &rc);
                if (rc) return rc;
            } else if (DPObj* normal = dpDictRawValue(ap, "N")) {
                DPObj keep = *normal;
                dpDictClear(ap);
                if (int rc = dpDictPutValue(ap, "N", &keep)) return rc;
            }
            // Appearances written for the save come last: their fonts are
            // checked here, after the font pass.
            if (DPObj* normal = dpDictRawValue(ap, "N"))
                if (int rc = checkAppearanceFonts(doc, normal, i)) return rc;
        }
    }
    kvnErrorTolerate("annotations that do not resolve were left out before");
    return 0;
}
