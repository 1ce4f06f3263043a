// The document's font subsetting passes: which fonts take part, the codes
// their pages use, one font to a character list, releasing font objects.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

// One sighting of a font on one page. The same font can give many items, even on one page;
// dpDocScanSubsetFonts merges them into a single record per font. The two flags follow from the
// font and the pass's arguments, not from the page, so the first item of a font can speak for the
// rest.
struct ScanItem {
    DPFont* font;
    int32_t page;
    int32_t widthsOnly;
    int32_t allPages;
};

// Three signs count as an edit: changes made to the loaded page, an EditedPage key in its
// dictionary, and edits already written out. The last two still show after the page was unloaded
// and loaded again with an edit count of 0.
bool pageIsEdited(DPPage* page) {
    return page->editCount != 0 || dpDictRawValue(page->pageDict, "EditedPage") != nullptr ||
           dpPageDictHasEditsWritten(page->pageDict);
}

// The page's display list; parsing it keeps the page's edit count, which
// a parse would otherwise reset.
DPVisObj* firstVisual(DPPage* page, int* status) {
    // The count is put back even when the parse reports an error, so a pass over the pages does
    // not change what pageIsEdited answers afterwards.
    int32_t edits = page->editCount;
    DPVisObj* first = dpPageGetFirstVisual(page, status);
    page->editCount = edits;
    return first;
}

// FreeType can open the font's program.
bool freeTypeOpens(DPDOC* doc, RawFontStruct* raw) {
    // The face is opened purely as a test and closed at once. FreeType reads a memory face from
    // the caller's bytes without copying them, so programBytes must stay valid until FT_Done_Face.
    if (!doc->sharedData || !raw->programBytes || !raw->programLength) return false;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(doc->sharedData, raw->programBytes, FT_Long(raw->programLength), 0,
                           &face))
        return false;
    FT_Done_Face(face);
    return true;
}

// The item a text object's font gives, if any.
bool itemOf(DPDOC* doc, DPFont* font, int32_t page, int allFonts, int editedOnly, ScanItem* out) {
    // Returns true when the font takes part, with `out` filled. The raw font is loaded first
    // because its kind decides everything below; a font without one gets kind -1, which matches no
    // case.
    RawFontStruct* raw;
    {
        KVNErrorKeeper kept;
        raw = dpFontLoadRawFont(font, dpGetBuiltInFontsDir());
        if (!raw) kvnErrorTolerate("a font without a program is not subset");
    }
    int kind = raw ? raw->kind : -1;
    // Reads the program through `raw`, so it may be called only once `kind` has matched a real
    // program kind. Symbol fonts are refused before FreeType is tried.
    auto subsettable = [&] {
        KVNErrorKeeper kept;
        bool answer = !dpFontIsSymbolFont(font) && freeTypeOpens(doc, raw);
        kvnErrorTolerate("a font that cannot be classified is not subset");
        return answer;
    };
    *out = ScanItem{font, page, 0, 0};
    // OffDisc fonts take part in each mode. CID kinds are accepted without the FreeType test, and
    // so is simple TrueType unless `allFonts` is set. The remaining kinds are left out but get
    // VanduFont true, so a scan can change font dictionaries even when it returns no records.
    if (dpDictRawValue(font->dict, "OffDisc")) {
        if (kind == DP_RAW_CID_CFF || kind == DP_RAW_CID_TRUETYPE ||
            (kind == DP_RAW_TRUETYPE && !allFonts))
            return true;
        if (kind == DP_RAW_TRUETYPE && allFonts) return subsettable();
        dpDictPutBool(font->dict, "VanduFont", 1);
        return false;
    }
    // With `allFonts`, a font without OffDisc must be simple TrueType without Differences, or
    // simple CFF, and must open in FreeType. Such a font is marked `allPages`, since the whole
    // document's text has to stay readable with the new program.
    if (allFonts) {
        if (kind == DP_RAW_TRUETYPE && !font->hasDifferences && subsettable()) {
            out->allPages = 1;
            return true;
        }
        // A simple CFF font becomes a CID font of its used glyphs.
        if (kind == DP_RAW_CFF && subsettable()) {
            out->allPages = 1;
            return true;
        }
        return false;
    }
    // A Type 1 or CFF font using built-in metrics is not subset in an edited-only pass; it just
    // gets a complete Widths array from giveFullWidths. With both arguments 0 this case is off,
    // which leaves the OffDisc fonts alone as candidates.
    if (editedOnly && (font->kind & DP_FONT_BUILTIN_METRICS) &&
        (kind == DP_RAW_TYPE1 || kind == DP_RAW_CFF)) {
        out->widthsOnly = 1;
        return true;
    }
    return false;
}

// The font dictionaries that text outside the pages' display lists can
// show: those of annotation appearances (and the forms they draw) and of the
// form's default resources. Their codes are not collected, so their
// programs must stay whole.
class OutsideFonts {
public:
    // The form's default resources belong to the document, not to a page, so they are read once
    // here; addPage then has to be called for each page before `has` gives a full answer.
    explicit OutsideFonts(DPDOC* doc) : doc_(doc) {
        DPDict* form =
            doc->catalogue ? dpObjAsDict(dpDocDictValue(doc, doc->catalogue, "AcroForm")) : nullptr;
        if (form) addResources(dpObjAsDict(dpDocDictValue(doc, form, "DR")), 0);
    }
    void addPage(DPDict* pageDict) {
        DPObj* annots = dpDocDictValue(doc_, pageDict, "Annots");
        if (!annots || annots->type != DP_ARRAY || !annots->u.array) return;
        for (int32_t i = 0; i < annots->u.array->count; i++) {
            DPDict* annot = dpObjAsDict(dpDocResolve(doc_, &annots->u.array->vector[i]));
            DPDict* ap = annot ? dpObjAsDict(dpDocDictValue(doc_, annot, "AP")) : nullptr;
            // The three appearances of an annotation: normal, rollover and down. Each may be
            // missing, which addAppearance accepts as null.
            for (const char* key : {"N", "R", "D"})
                if (ap) addAppearance(dpDocDictValue(doc_, ap, key), 0);
        }
    }
    // Matches by dictionary address, so the caller must pass the font's own top dictionary. For a
    // composite font that is the Type0 dictionary, not its descendant.
    bool has(DPDict* font) const { return fonts_.count(font) != 0; }

private:
    // Bounds the recursion through nested state dictionaries and nested forms: depths 0 to 8 are
    // read, deeper ones are not.
    static constexpr int kMaxDepth = 8;

    // A stream, or a dictionary of appearance states.
    void addAppearance(DPObj* v, int depth) {
        if (!v || depth > kMaxDepth) return;
        if (v->type == DP_STREAM && v->u.stream) {
            addStream(v->u.stream, depth);
        } else if (DPDict* states = dpObjAsDict(v)) {
            // An appearance with states, such as the on and off looks of a check box, maps each
            // state name to a stream of its own. The state shown can change later, so the fonts of
            // each are gathered.
            for (int32_t i = 0; i < states->count; i++)
                addAppearance(dpDocResolve(doc_, &states->entries[i].value), depth + 1);
        }
    }
    void addStream(DPStream* stream, int depth) {
        // The stream is marked before its resources are read. A form that draws itself, or two
        // forms that draw each other, therefore stop here instead of recursing, and a form shared
        // by many annotations is read once.
        if (!seen_.insert(stream).second) return;
        DPDict* dict = dpStreamGetDict(stream);
        addResources(dict ? dpObjAsDict(dpDocDictValue(doc_, dict, "Resources")) : nullptr, depth);
    }
    void addResources(DPDict* res, int depth) {
        if (!res || depth > kMaxDepth) return;
        if (DPDict* fonts = dpObjAsDict(dpDocDictValue(doc_, res, "Font")))
            for (int32_t i = 0; i < fonts->count; i++)
                if (DPDict* f = dpObjAsDict(dpDocResolve(doc_, &fonts->entries[i].value)))
                    fonts_.insert(f);
        if (DPDict* xobjects = dpObjAsDict(dpDocDictValue(doc_, res, "XObject")))
            for (int32_t i = 0; i < xobjects->count; i++) {
                DPObj* x = dpDocResolve(doc_, &xobjects->entries[i].value);
                // Images are streams too, but carry no Resources, so passing them on adds nothing.
                // Drawing a form from a form is what raises the depth.
                if (x && x->type == DP_STREAM && x->u.stream) addStream(x->u.stream, depth + 1);
            }
    }

    DPDOC* doc_;
    std::set<DPDict*> fonts_;
    std::set<DPStream*> seen_;
};

// The codes of a text object, raw: the subset program stays in the font's
// own dictionary, so the codes its content shows are the keys to keep.
int addTextCodes(DPSubSetFontData* record, DPVisObj* text) {
    // Repeated characters need no check here, because the record takes each code once. A text
    // object without a character string adds nothing and is not an error.
    CharString* cs = dpTextGetCharString(text);
    for (uint64_t i = 0; cs && i < cs->count; i++)
        if (int rc = dpSubSetFontDataAddCode(record, uint16_t(cs->chars[i].code))) return rc;
    return 0;
}

}  // namespace

// Works in three steps: gather an item for each font sighting, drop fonts used outside the display
// lists, then sort and merge into one record per font. `count` is set at the very end, so a null
// result goes with a count of 0. The caller frees the records with dpSubSetFontDataFree.
DPSubSetFontData* dpDocScanSubsetFonts(DPDOC* doc, int32_t* count, int allFonts, int editedOnly) {
    *count = 0;
    if (!doc || doc->pageCount <= 0) return nullptr;
    std::vector<ScanItem> items;
    // Only edited pages count: an edit keeps its page loaded, so of the
    // pages that are not loaded only those whose edits were written before
    // the save are loaded.
    bool editedPagesOnly = editedOnly && !allFonts;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = editedPagesOnly ? dpDocGetLoadedPage(doc, i) : dpDocGetPage(doc, i);
        if (page && editedPagesOnly) {
            // A page that was already loaded is borrowed, while dpDocGetPage hands over a
            // reference. Retaining the borrowed one lets the single dpPageFree below balance both
            // paths.
            dpPageRetain(page);
        } else if (editedPagesOnly && dpPageDictHasEditsWritten(dpDocGetPageDict(doc, i))) {
            page = dpDocGetPage(doc, i);
        }
        // In an edited-only pass this is the normal case for a page that is neither loaded nor has
        // written edits, not just a failure to load.
        if (!page) {
            kvnErrorTolerate("a page that cannot be loaded adds no font");
            continue;
        }
        KVN_ON_EXIT { dpPageFree(page); };
        // A page can be loaded merely because it was viewed; in an edited-only pass it is skipped
        // here unless it was really edited.
        if (!(pageIsEdited(page) || allFonts || !editedOnly)) continue;
        int status = 0;
        DPFont* last = nullptr;
        for (DPVisObj* o = firstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
            if (o->kind != DP_VIS_TEXT) continue;
            DPFont* font = dpTextGetFont(o);
            // Comparing with the previous font saves itemOf's work for runs of text in one font.
            // It does not remove every duplicate: text in fonts A, A, B, A gives the items A, B,
            // A, which the merge below joins.
            if (!font || !font->dict || font == last) continue;
            last = font;
            ScanItem item;
            if (itemOf(doc, font, i, allFonts, editedOnly, &item)) items.push_back(item);
        }
        // Items found before the parse error stay. This is enough for choosing fonts;
        // dpDocCollectUsedChars is stricter, since there a lost code would mean a lost glyph.
        if (status) kvnErrorTolerate("a page that does not parse adds the fonts it showed");
    }
    if (items.empty()) return nullptr;
    // A font that annotations or the form's defaults also use keeps its
    // whole program.
    OutsideFonts outside(doc);
    // Goes over the whole document, also the pages skipped above, because an annotation on an
    // unedited page may use a font that an edited page shows.
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPDict* pageDict = dpDocGetPageDict(doc, i);
        if (pageDict) outside.addPage(pageDict);
    }
    kvnErrorTolerate("pages whose annotations cannot be read add no fonts");
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const ScanItem& it) { return outside.has(it.font->dict); }),
                items.end());
    // Needed a second time: the filter may have removed everything, and the count below starts at
    // 1 on the assumption that there is a first item.
    if (items.empty()) return nullptr;
    // Sorting by address brings the items of a font together, which the counting and merging below
    // rely on. The order of the records thus carries no meaning. Being stable, the sort keeps a
    // font's items in page order.
    std::stable_sort(items.begin(), items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.font < b.font; });
    int32_t n = 1;
    // Adds 1 at each change of font. Items A, B, A are sorted to A, A, B, so n becomes 2.
    for (size_t i = 1; i < items.size(); i++) n += items[i].font != items[i - 1].font;
    DPSubSetFontData* records = dpSubSetFontDataCreate(doc->pageCount, n);
    if (!records) return nullptr;
    int32_t at = -1;
    for (size_t i = 0; i < items.size(); i++) {
        // The first item of a run opens the record and sets its flags; later ones add just their
        // page.
        if (i == 0 || items[i].font != items[i - 1].font) {
            at++;
            records[at].font = items[i].font;
            records[at].widthsOnly = items[i].widthsOnly;
            records[at].allPages = items[i].allPages;
            // A font subset earlier still gets a record, but dpDocSubsetFonts and
            // dpDocStripEditedFontPrograms pass over it.
            records[at].done = items[i].font->subsetDone ? 1 : 0;
        }
        records[at].pageUsage[items[i].page] = 1;
    }
    *count = n;
    return records;
}

int dpDocCollectUsedChars(DPDOC* doc, int32_t count, DPSubSetFontData* records, int allFonts,
                          int editedOnly) {
    // Second walk over the pages, now reading the codes. It stops at the first error, leaving the
    // records partly filled; a subset made from such records would lack glyphs, so the caller must
    // not use them.
    if (!doc || !records) return 0;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        bool wanted = false;
        // Avoids loading pages that can add no code. With `editedOnly`, a page is read if the scan
        // marked it for at least one record that is to be subset; otherwise, one such record is
        // enough to have each page read.
        for (int32_t r = 0; r < count; r++)
            wanted |= !records[r].widthsOnly && (!editedOnly || records[r].pageUsage[i]);
        if (!wanted) continue;
        DPPage* page = editedOnly && !allFonts ? dpDocGetLoadedPage(doc, i) : nullptr;
        // Tells a borrowed page from one loaded here, so that only the latter is freed. The scan
        // has already given up its own references, so a page it loaded may have to be loaded
        // again.
        bool own = !page;
        if (own) page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        KVN_ON_EXIT {
            if (own) dpPageFree(page);
        };
        int status = 0;
        for (DPVisObj* o = firstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
            if (o->kind != DP_VIS_TEXT) continue;
            DPFont* font = dpTextGetFont(o);
            for (int32_t r = 0; r < count; r++) {
                DPSubSetFontData& rec = records[r];
                if (rec.font != font || rec.widthsOnly) continue;
                // Without `editedOnly` the page marks are ignored and the font's text counts
                // wherever it is met.
                if (editedOnly && !rec.pageUsage[i]) continue;
                if (editedOnly && !(pageIsEdited(page) || rec.allPages || allFonts)) continue;
                if (int rc = addTextCodes(&rec, o)) return rc;
            }
        }
        // The display list may have ended early, so the codes gathered from this page cannot be
        // taken as complete.
        if (status) return status;
    }
    return 0;
}

namespace {

// A simple font's full width table: FirstChar 0, LastChar 255.
int giveFullWidths(DPDOC* doc, DPFont* font) {
    // A font without Widths is left as it is. Otherwise a new array of 256 entries is built, and
    // the dictionary is changed only once the array is complete.
    if (!dpDictValue(font->dict, "Widths")) return 0;
    DPArray* array = dpArrayCreate(doc, 256);
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int c = 0; c < 256; c++) {
        // Codes outside the old range get the missing width. With FirstChar 32, LastChar 126 and a
        // missing width of 250, code 65 keeps its own width while code 200 gets 250.
        int w = font->missingWidth;
        if (c >= font->firstChar && c <= font->lastChar) {
            w = int(dpFontGetWidthsEntry(font, c, nullptr, nullptr));
            // A width of 0 inside the range is treated as no entry.
            if (w == 0) w = font->missingWidth;
        }
        DPObj v;
        if (dpArraySetObj(array, c, dpObjSetInt(w, &v))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPObj v{};
    v.type = DP_ARRAY;
    v.u.array = array;
    // The three keys belong together: Widths must hold LastChar - FirstChar + 1 entries, here 255
    // - 0 + 1 = 256.
    if (dpDictPutInt(font->dict, "FirstChar", 0) || dpDictPutInt(font->dict, "LastChar", 255) ||
        dpDictPutValue(font->dict, "Widths", &v))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

}  // namespace

int dpDocSubsetFonts(DPDOC* doc, int allFonts, int editedOnly) {
    if (!doc) return 0;
    int32_t count = 0;
    DPSubSetFontData* records = dpDocScanSubsetFonts(doc, &count, allFonts, editedOnly);
    if (!records) return 0;
    KVN_ON_EXIT { dpSubSetFontDataFree(records, count); };
    // Codes are collected for all records before the first font is replaced. The subsetter changes
    // fonts and page text, so the collecting must not run in between, and a failure here leaves
    // the programs untouched.
    if (dpDocCollectUsedChars(doc, count, records, allFonts, editedOnly)) {
        kvnErrorTolerate("fonts whose codes cannot all be collected keep their whole programs");
        return 0;
    }
    KVNProgress* progress = dpGetProgress();
    for (int32_t r = 0; r < count; r++) {
        DPSubSetFontData& rec = records[r];
        if (rec.done) continue;
        if (rec.widthsOnly) {
            if (int rc = giveFullWidths(doc, rec.font)) return rc;
            continue;
        }
        int loaderFlag = 0;
        // Fonts are replaced through the text of the pages where needed, hence the 1 for
        // `replaceInPages`. An error ends the loop, but fonts handled before it stay replaced.
        if (int rc = dpTrueTypeFontLoadSubSetRf(doc, &rec, allFonts, &loaderFlag, 1, nullptr))
            return rc;
        kvnProgressMessage(progress, 1, "%s", "");
    }
    return 0;
}

void dpDocStripEditedFontPrograms(DPDOC* doc) {
    int32_t count = 0;
    // The same scan as an edited-only save uses, without collecting codes. Records that only need
    // widths keep their programs.
    DPSubSetFontData* records = dpDocScanSubsetFonts(doc, &count, 0, 1);
    if (!records) return;
    KVN_ON_EXIT { dpSubSetFontDataFree(records, count); };
    for (int32_t r = 0; r < count; r++) {
        DPSubSetFontData& rec = records[r];
        if (rec.done || rec.widthsOnly) continue;
        DPDict* dict = rec.font->dict;
        DPDict* desc = dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor"));
        // At most one program entry is removed per font, and FontFile3 is tried first. The key
        // leaves the descriptor; the stream it named is not released here.
        if (desc && dpDictRawValue(desc, "FontFile3")) {
            dpDictRemoveKey(desc, "FontFile3");
            continue;
        }
        if (desc && dpDictRawValue(desc, "FontFile2")) {
            dpDictRemoveKey(desc, "FontFile2");
            continue;
        }
        DPObj* subtype = dpDictValue(dict, "Subtype");
        const char* st = subtype && subtype->type == DP_NAME ? subtype->u.name->text : "";
        // A Type0 font has no descriptor of its own. The program hangs on the descriptor of its
        // descendant, and PDF allows just one descendant, so the first is enough.
        if (!strcmp(st, "Type0")) {
            DPObj* d = dpDocDictValue(doc, dict, "DescendantFonts");
            DPDict* first = d && d->type == DP_ARRAY && d->u.array && d->u.array->count > 0
                                ? dpObjAsDict(dpDocResolve(doc, &d->u.array->vector[0]))
                                : nullptr;
            DPDict* dd =
                first ? dpObjAsDict(dpDocDictValue(doc, first, "FontDescriptor")) : nullptr;
            for (const char* key : {"FontFile3", "FontFile2", "FontFile"})
                if (dd && dpDictRawValue(dd, key)) {
                    dpDictRemoveKey(dd, key);
                    break;
                }
        } else if (desc && (!strcmp(st, "CIDFontType2") || !strcmp(st, "MMType1") ||
                            !strcmp(st, "Type1"))) {
            // Reached when the descriptor has neither FontFile3 nor FontFile2. FontFile is removed
            // for the listed subtypes; other simple fonts keep it.
            dpDictRemoveKey(desc, "FontFile");
        }
    }
}

DPFont* dpDocGetFontByUid(DPDOC* doc, const char* uid) {
    if (!doc || !uid) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpDocGetFontByUid");
        return nullptr;
    }
    // The earlier value is saved and put back rather than cleared to 0, so a caller that has
    // already set the flag still finds it set.
    int previous = dpGetSubsetInProgress();
    dpSetSubsetInProgress(1);
    int32_t n = 0;
    // The list itself is not used; it is built for its effect on the objects that
    // dpDocFindDictByUID searches. Failing to build it is therefore not fatal.
    dpDocGetFontList(doc, &n);
    dpSetSubsetInProgress(previous);
    kvnErrorTolerate("a font list that cannot be built leaves the loaded objects to search");
    DPObjId id = dpDocFindDictByUID(doc, uid, 0);
    // An unknown id gives 0, and an object that is not a dictionary gives null as well; both end
    // in error 71.
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    DPDict* dict = dpObjAsDict(v);
    if (!dict) {
        KVN_FAIL(71, "Unable to get font dict from uid %s", uid);
        return nullptr;
    }
    // Loading can still fail, so callers must check for null even when the dictionary was found.
    return dpFontLoadFromDict(doc, dict);
}

int dpSubsetParseCharset(const char* charset, DPSubSetFontData* record) {
    const char* p = charset ? charset : "";
    // Tokens are separated by single blanks; an empty token (two blanks in
    // a row) stands for code 0.
    for (;;) {
        const char* end = strchr(p, ' ');
        size_t len = end ? size_t(end - p) : strlen(p);
        std::string token(p, len);
        if (token.empty()) {
            // A trailing blank adds nothing, because no separator follows the empty token. So "65
            // 70" gives 65, 0, 70, while "65 " gives just 65 and an empty list gives no codes.
            if (end)
                if (int rc = dpSubSetFontDataAddCode(record, 0)) return rc;
        } else {
            // The number after the dash counts further codes and is not the end of a range: "65-2"
            // means 65, 66, 67. Without a dash the whole token is the first code.
            size_t dash = token.find('-');
            std::string a = token.substr(0, dash);
            std::string n = dash == std::string::npos ? "" : token.substr(dash + 1);
            if (a.size() > 49 || n.size() > 49)
                return KVN_FAIL(KVN_ERR_READ_FAILED, "buffer overrun in convertCharsetStrToBuffer");
            long first = strtol(a.c_str(), nullptr, 10);
            long more = dash == std::string::npos ? 0 : strtol(n.c_str(), nullptr, 10);
            // A negative `more` marks the token as out of range, and the loop below then does not
            // run. "65536" is thus skipped without an error.
            if (first < 0 || first > 0xFFFF || more < 0) more = -1;
            // The run is cut at the last 16-bit code: "65530-10" adds 65530 to 65535. The bound
            // also keeps the cast to uint16_t from wrapping round to low codes.
            for (long c = first; more >= 0 && c <= first + more && c <= 0xFFFF; c++)
                if (int rc = dpSubSetFontDataAddCode(record, uint16_t(c))) return rc;
        }
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

int dpDocSubsetFontToCharset(DPDOC* doc, const char* fontName, const char* uid, const char* charset,
                             KVNBuff* releaseList) {
    if (!doc || !fontName) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpDocSubsetFontToCharset");
    DPFont* font = nullptr;
    // By name, the lookups go from the strictest to the loosest: the name in the font list, the
    // BaseFont name, then a normalised form. The list is built first, with the in-progress flag
    // set just for that call.
    if (!uid || strcmp(uid, "None") == 0) {
        int previous = dpGetSubsetInProgress();
        dpSetSubsetInProgress(1);
        int32_t n = 0;
        dpDocGetFontList(doc, &n);
        dpSetSubsetInProgress(previous);
        font = dpDocFindFontByListName(doc, fontName);
        if (!font) font = dpDocFindFontByBaseName(doc, fontName, 0);
        if (!font) {
            char normalised[512] = {};
            // A name that would not fit the buffer with its terminator, 512 characters or more, is
            // not tried in normalised form.
            if (strlen(fontName) < sizeof normalised &&
                dpFontNormaliseName(nullptr, normalised, fontName, nullptr, 0) == 0)
                font = dpDocFindFontByNormalisedName(doc, normalised, 0);
        }
        if (!font) return KVN_FAIL(71, "Unable to get font dict from uid %s", "None");
    } else {
        font = dpDocGetFontByUid(doc, uid);
        if (!font) return kvnErrorOr(71);
    }
    // Checked before a record is made, since without a program there is nothing to cut down.
    if (!dpFontLoadRawFont(font, dpGetBuiltInFontsDir())) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    DPSubSetFontData* rec = dpSubSetFontDataCreate(doc->pageCount, 1);
    if (!rec) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpSubSetFontDataFree(rec, 1); };
    rec->font = font;
    // The codes come from the caller and not from the pages, so no scan fills the marks. Marking
    // each page makes the request cover text wherever it stands.
    for (int32_t i = 0; i < doc->pageCount; i++) rec->pageUsage[i] = 1;
    if (int rc = dpSubsetParseCharset(charset, rec)) return rc;
    // Codes in the font's UniGid map are kept along with the character list. The division drops an
    // incomplete entry at the end of the buffer.
    if (font->uniGidMap) {
        const auto* e = reinterpret_cast<const DPUniGidEntry*>(font->uniGidMap->data);
        size_t n = size_t(font->uniGidMap->length / sizeof(DPUniGidEntry));
        for (size_t i = 0; i < n; i++)
            if (int rc = dpSubSetFontDataAddCode(rec, e[i].cid)) return rc;
    }
    int loaderFlag = 0;
    // With `replaceInPages` 0, a font that could be replaced only through the text of the pages
    // stays whole. `releaseList` receives the ids of the replaced dictionaries.
    return dpTrueTypeFontLoadSubSetRf(doc, rec, 0, &loaderFlag, 0, releaseList);
}

int dpDocFreeFontObjects(DPDOC* doc, const int32_t* objects, int32_t count) {
    if (!doc || !objects || count <= 0) return 0;
    // Works on a sorted copy without duplicates, so an object listed twice is released once and
    // the caller's array is not changed.
    std::vector<int32_t> numbers(objects, objects + count);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    auto releaseStreams = [&](DPDict* font) {
        DPDict* desc = dpObjAsDict(dpDocDictValue(doc, font, "FontDescriptor"));
        // The first program entry present is released and the search stops there, even if that
        // entry is not a stream. A missing descriptor leaves just ToUnicode to handle.
        for (const char* key : {"FontFile3", "FontFile2", "FontFile"}) {
            DPObj* s = desc ? dpDocDictValue(doc, desc, key) : nullptr;
            if (!s) continue;
            if (s->type == DP_STREAM && s->u.stream) dpStreamFreeFeeds(s->u.stream);
            break;
        }
        DPObj* tu = dpDocDictValue(doc, font, "ToUnicode");
        if (tu && tu->type == DP_STREAM && tu->u.stream) dpStreamFreeFeeds(tu->u.stream);
    };
    // Releasing means retyping the value in place to DP_OPERATOR, so it no longer reads as what it
    // was. No memory is freed here, and the dictionary keeps its keys.
    auto release = [&](DPObj* raw) {
        if (raw) raw->type = DP_OPERATOR;
    };
    for (int32_t number : numbers) {
        // An object id holds the number above its low 10 bits: number 12 becomes 12 * 1024 =
        // 12288.
        DPObjId id = DPObjId(number) << 10;
        if (dpObjTableIndex(doc, id) < 0) continue;  // only loaded objects
        DPObj* v = dpDocGetObj(doc, id);
        DPDict* font = dpObjAsDict(v);
        if (!font) continue;
        releaseStreams(font);
        // The descendant has to be found and its streams released before the DescendantFonts entry
        // is retyped below, as it could not be reached afterwards.
        DPObj* d = dpDocDictValue(doc, font, "DescendantFonts");
        DPDict* descendant = d && d->type == DP_ARRAY && d->u.array && d->u.array->count == 1
                                 ? dpObjAsDict(dpDocResolve(doc, &d->u.array->vector[0]))
                                 : nullptr;
        if (descendant) releaseStreams(descendant);
        release(dpDictRawValue(font, "FontDescriptor"));
        release(dpDictRawValue(font, "DescendantFonts"));
        // Retyped last, when everything reached through the font's dictionary has been dealt with.
        v->type = DP_OPERATOR;
    }
    return 0;
}
