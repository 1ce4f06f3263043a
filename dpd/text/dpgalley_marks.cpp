// Galleys: their marks in written content. A galley's mark is its whole
// Galley dictionary, brought up to date with the galley's geometry and the
// links the chain shows, written before the galley's text (again each time
// the text comes back to it) or, for a galley that wrote no text, at the
// end of the page's content.
#include <cmath>
#include <cstdlib>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpsyntaxhooks.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"

namespace {

// Writes galley dictionaries into a page's content as marks and keeps the page's list of galley
// ids in step. During text output dpTextWriteGalleyMark finds the galley of the text object it is
// given and writes a mark unless page->lastGalleyWritten already names that galley. Afterwards
// dpPageWriteGalleyMarks covers the galleys whose id is still missing from page->gidArray. Both go
// through dpGalleyWriteMark, which refreshes the dictionary with updateDict, serialises it and
// records the id. The second pass relies on the first having filled gidArray, so it has to come
// last.
int putQuad(DPDOC* doc, DPDict* dict, const DPQuad& q) {
    const float v[8] = {q.p0.x, q.p0.y, q.p1.x, q.p1.y, q.p2.x, q.p2.y, q.p3.x, q.p3.y};
    DPObj* have = dpDictRawValue(dict, "Quad");
    DPArray* a =
        have && have->type == DP_ARRAY && dpArrayLen(have->u.array) == 8 ? have->u.array : nullptr;
    bool fresh = !a;
    // A new array starts empty: the corners are appended.
    if (fresh && !(a = dpArrayCreate(doc, 0))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int32_t i = 0; i < 8; i++) {
        DPObj r{};
        r.type = DP_REAL;
        // Infinity and NaN have no notation as a real number in content, so such a coordinate is
        // stored as 0.
        r.u.r = std::isfinite(v[i]) ? v[i] : 0;
        if (int rc = fresh ? dpArrayAppend(a, &r) : dpArraySetObj(a, i, &r)) return rc;
    }
    // A reused array already hangs in the dictionary and was overwritten in place; only a new one
    // still has to be put under Quad.
    if (!fresh) return 0;
    DPObj arr{};
    arr.type = DP_ARRAY;
    arr.u.array = a;
    return dpDictPutValue(dict, "Quad", &arr);
}

const char* vAlignName(int code) {
    switch (code) {
    case 'M': return "Middle";
    case 'B': return "Bottom";
    case 'F': return "Full";
    default: return "Top";
    }
}

bool gidListed(DPArray* gids, int32_t id) {
    for (int32_t i = 0; i < dpArrayLen(gids); i++) {
        DPObj* v = dpArrayGetObj(gids, i);
        // A negative id stands for a galley written without text, so both signs count as listed:
        // with -7 in the array, id 7 is found.
        if (v && v->type == DP_INT && (v->u.i == id || v->u.i == -id)) return true;
    }
    return false;
}

int addGid(DPPage* page, int32_t id) {
    if (!page->gidArray && !(page->gidArray = dpArrayCreate(page->doc, 0)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (gidListed(page->gidArray, id)) return 0;
    DPObj v{};
    v.type = DP_INT;
    v.u.i = id;
    return dpArrayAppend(page->gidArray, &v);
}

// The entries of the dictionary that follow the galley and its chain.
int updateDict(DPPage* page, DPTextGroupObj* g, DPDict* dict) {
    DPDOC* doc = page->doc;
    if (int rc = putQuad(doc, dict, g->quad)) return rc;
    int code = g->vAlign;
    // Top is the default, so a galley with no code or with 'T' gains no entry. An older VAlign
    // such as Bottom still has to be overwritten, or it would outlive the change.
    if (code && code != 'T') {
        if (int rc = dpDictPutNameStr(dict, "VAlign", vAlignName(code))) return rc;
    } else if (dpDictRawValue(dict, "VAlign")) {
        if (int rc = dpDictPutNameStr(dict, "VAlign", "Top")) return rc;
    }
    // A scale within 0.0005 of 1 counts as unscaled: 1.001 is written as TS, while 0.9996 removes
    // the key, as does a scale of 0 or less.
    if (g->textScale > 0 && std::fabs(g->textScale - 1) >= 5e-4) {
        if (int rc = dpDictPutReal(dict, "TS", float(g->textScale))) return rc;
    } else {
        dpDictRemoveKey(dict, "TS");
    }
    DPTLine* first = g->firstLine;
    DPTLine* prev = first ? first->prev : nullptr;
    if (prev && dpGalleyOf(prev->galley))
        if (int rc = dpDictPutInt(dict, "PrevID", dpGalleyOf(prev->galley)->galleyId)) return rc;
    if (prev && prev->page && prev->page != page) {
        if (int rc = dpDictPutInt(dict, "PrevPg", prev->page->pageNum)) return rc;
    } else {
        dpDictRemoveKey(dict, "PrevPg");
    }
    DPTLine* last = dpGalleyGetEndTLine(g);
    DPTLine* next = last ? last->next : nullptr;
    DPTextGroupObj* following = next ? dpGalleyOf(next->galley) : nullptr;
    if (following && following != g) {
        if (int rc = dpDictPutInt(dict, "NextID", following->galleyId)) return rc;
        // NextPg is kept only for a link that crosses pages; an entry left from an earlier layout
        // is removed.
        if (next->page && next->page != last->page) {
            if (int rc = dpDictPutInt(dict, "NextPg", next->page->pageNum)) return rc;
        } else {
            dpDictRemoveKey(dict, "NextPg");
        }
        // LastLine describes the last line that holds characters, not an empty one after it. A
        // line ending in neither kind of break counts as wrapped.
        if (DPTLine* text = dpGalleyGetLastTLine(g)) {
            const char* how = dpTLEndsWithLineBreak(text)   ? "LineBreak"
                              : dpTLEndsWithParaBreak(text) ? "ParaBreak"
                                                            : "LineWrap";
            if (int rc = dpDictPutNameStr(dict, "LastLine", how)) return rc;
        }
    } else {
        dpDictRemoveKey(dict, "NextPg");
    }
    return 0;
}

}  // namespace

// Returns 1 only if a mark was written. Without a dictionary, a serialising hook or its text, the
// page's records stay as they were.
int dpGalleyWriteMark(FILE* out, DPPage* page, DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!out || !page || !g) return 0;
    DPDict* dict = dpGalleyGetDict(galley);
    if (!dict) return 0;
    if (updateDict(page, g, dict)) {
        kvnErrorTolerate("a galley's mark carries the entries it could bring up to date");
    }
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = dict;
    uint64_t length = 0;
    auto toText = dpSyntaxGetHooks()->objToBuffer;
    char* text = toText ? toText(page->doc, &v, 0, &length) : nullptr;
    if (!text) return 0;
    fprintf(out, "/%s ", "VanduObject");
    fwrite(text, 1, length, out);
    fprintf(out, " DP\n");
    free(text);
    // One overset line with text is enough: the break makes a mark add one to the page's count
    // however many lines are overset.
    for (DPTLine* l = g->firstLine; l && l->galley == galley; l = l->next)
        if (l->count && l->overset) {
            page->oversetGalleys++;
            break;
        }
    if (addGid(page, g->galleyId))
        kvnErrorTolerate("the page's galley list misses a galley it holds");
    page->lastGalleyWritten = galley;
    return 1;
}

int dpTextWriteGalleyMark(DPPage* page, DPVisObj* text, FILE* out) {
    if (!page || !page->galleys) return 0;
    DPTLine* line = dpPageFindCharTLine(page, text, nullptr);
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    if (!g || g->deleted) {
        // Text outside the galleys forgets the last one, so that text returning to the same galley
        // gets its mark again.
        if (!g) page->lastGalleyWritten = nullptr;
        return 0;
    }
    if (page->lastGalleyWritten == g) return 0;
    dpGalleyWriteMark(out, page, g);
    return 0;
}

int dpTextGalleyHasText(DPPage* page, DPVisObj* text) {
    if (!page || !page->galleys) return 0;
    DPTLine* line = dpPageFindCharTLine(page, text, nullptr);
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    // The whole galley is searched, not just the given object: one character whose render mode is
    // not locked, or one control character 9, is enough.
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == g; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (!dpTextRenderModeLocked(l->chars[i]) || dpTextIsControl(l->chars[i], 9)) return 1;
    return 0;
}

int dpPageWriteGalleyMarks(FILE* out, DPPage* page) {
    if (!out || !page) return 0;
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        DPTextGroupObj* g = dpGalleyOf(o);
        if (!g->firstLine || g->deleted || !g->galleyId) continue;
        if (page->gidArray && gidListed(page->gidArray, g->galleyId)) continue;
        fprintf(out, "\n");
        if (!dpGalleyWriteMark(out, page, o)) continue;
        // Written empty: the id stands negative.
        for (int32_t i = 0; i < dpArrayLen(page->gidArray); i++) {
            DPObj* v = dpArrayGetObj(page->gidArray, i);
            // dpGalleyWriteMark has just listed the id as positive, so 7 becomes -7 here. As
            // gidListed accepts both signs, a further call skips this galley.
            if (v && v->type == DP_INT && v->u.i == g->galleyId) v->u.i = -g->galleyId;
        }
    }
    return 0;
}
