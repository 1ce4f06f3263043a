// A page's text lines made the simple way (see the header).
#include "bench/tlinewords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptljustify.h"
#include "dpd/text/dptlpara.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/core/kvnerror.h"

namespace {

// A word's start turned upright by its own direction: x runs along the
// text, y is its baseline.
struct Word {
    DPVisObj* obj;
    double angle;
    float x;
    float baseline;
    float size;
};

Word wordOf(DPPage* page, DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    DPPoint p{t->chars->chars[0].x0, t->chars->chars[0].y0};
    pageRotPoint(page->rotation, &p);
    double angle = dpTextGetAngle(obj);
    dpPointRotate(&p, -angle, 0, 0);
    return {obj, angle, p.x, p.y, std::fabs(t->textSize)};
}

bool sameDirection(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d) < 1;
}

}  // namespace

namespace {

// One line as the builder groups it.
struct BuiltLine {
    DPTLine* line;
    int32_t galleyId;  // from the marks of its first word, 0 for none
    double angle;
    float baseline;
    float size;
};

bool extentsOverlap(const DPTLine* a, const DPRect& extent) {
    return a->box.left <= extent.right && extent.left <= a->box.right;
}

}  // namespace

DPTLine* tlwBuildPageLines(DPPage* page, int* status) {
    int dummy = 0;
    int* rc = status ? status : &dummy;
    *rc = 0;
    if (!page) return nullptr;
    if (!page->parsed && (*rc = dpPageParse(page)) != 0) return nullptr;
    std::vector<DPVisObj*> texts;
    int walk = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &walk); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && !dpVisObjIsHidden(page, o) && dpTextGetNumChars(o) > 0)
            texts.push_back(o);
    std::vector<Word> words;
    for (DPVisObj* o : texts) {
        DPVisObj* after = o->next;
        if ((*rc = dpTextSplitAtSpaces(page, o)) != 0) return nullptr;
        for (DPVisObj* w = o; w && w != after; w = w->next)
            if (dpTextGetNumChars(w) > 0) words.push_back(wordOf(page, w));
    }
    std::vector<BuiltLine> lines;
    std::vector<DPVisObj*> lineWords;
    for (size_t i = 0; i < words.size();) {
        const Word& head = words[i];
        int32_t id = dpTextGetGalleyID(page->doc, head.obj);
        lineWords.assign(1, head.obj);
        size_t j = i + 1;
        for (; j < words.size(); j++) {
            const Word& w = words[j];
            if (!sameDirection(w.angle, head.angle) ||
                !(std::fabs(w.baseline - head.baseline) <= w.size / 2) || !(w.x > words[j - 1].x) ||
                dpTextGetGalleyID(page->doc, w.obj) != id)
                break;
            lineWords.push_back(nullptr);
            lineWords.push_back(w.obj);
        }
        DPTLine* line = dpTLCreate(page, lineWords.data(), int32_t(lineWords.size()), nullptr);
        if (!line) {
            *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
        dpTLComputeBounds(line);
        lines.push_back({line, id, head.angle, head.baseline, head.size});
        i = j;
    }
    // Lines into galleys: a marked galley id keeps its lines together; other
    // lines stay in the current galley while the baseline steps down by at
    // most twice the size and the extents overlap.
    std::vector<std::vector<size_t>> galleys;
    std::vector<int32_t> ids;
    DPRect extent{};
    for (size_t k = 0; k < lines.size(); k++) {
        const BuiltLine& b = lines[k];
        size_t into = galleys.size();
        if (b.galleyId) {
            for (size_t g = 0; g < galleys.size(); g++)
                if (ids[g] == b.galleyId) into = g;
        } else if (!galleys.empty() && ids.back() == 0) {
            const BuiltLine& prev = lines[galleys.back().back()];
            float step = prev.baseline - b.baseline;
            if (sameDirection(prev.angle, b.angle) && step > 0 && step <= 2 * b.size &&
                extentsOverlap(b.line, extent))
                into = galleys.size() - 1;
        }
        if (into == galleys.size()) {
            galleys.emplace_back();
            ids.push_back(b.galleyId);
            extent = b.line->box;
        }
        if (into == galleys.size() - 1 && !b.galleyId) {
            extent.left = std::min(extent.left, b.line->box.left);
            extent.right = std::max(extent.right, b.line->box.right);
        }
        galleys[into].push_back(k);
    }
    DPTLine* first = nullptr;
    for (size_t g = 0; g < galleys.size() && *rc == 0; g++) {
        DPTLine* last = nullptr;
        DPRect box{};
        for (size_t k : galleys[g]) {
            DPTLine* l = lines[k].line;
            dpTLLink(last, l);
            last = l;
            DPRect lb = l->box;
            rectNormalise(&lb);
            if (rectIsEmpty(&box))
                box = lb;
            else
                rectUnion(&box, &box, &lb);
        }
        DPTLine* head = lines[galleys[g].front()].line;
        dpTLCreateGalleyObject(head, &box, ids[g]);
        kvnErrorClear();  // each galley starts clean
        if (!first) first = head;
    }
    return first;
}

namespace {

int buildHook(void* user, int32_t pageNum) {
    DPDOC* doc = static_cast<DPDOC*>(user);
    DPPage* page = dpDocGetLoadedPage(doc, pageNum);
    if (!page) return KVN_FAIL(KVN_ERR_RANGE, "Page %d is not loaded", int(pageNum));
    int status = 0;
    tlwBuildPageLines(page, &status);
    return status;
}

}  // namespace

int tlwBuildDocLines(DPDOC* doc, std::vector<DPPage*>* pages, int32_t only) {
    if (!doc) return 0;
    DPTLineBuilder hook{buildHook, nullptr, nullptr, doc};
    dpDocSetTLineBuilder(doc, &hook);
    int rc = 0;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (only && i + 1 != only) continue;
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            rc = kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
            continue;
        }
        pages->push_back(page);
        int status = 0;
        if (!page->galleys) tlwBuildPageLines(page, &status);
        if (status) rc = status;
    }
    dpPageCreateGalleys(doc);
    // Trailer leaders read back with the text stay chars of their lines:
    // trimmed, they would be drawn again only when rendering, and a saved
    // page would lose them.
    for (DPPage* page : *pages) dpPageInitGalleys(page);
    return rc;
}

int tlwEndChains(DPPage* page) {
    for (DPVisObj* o = page ? page->galleys : nullptr; o; o = dpGalleyOf(o)->nextGalley) {
        DPTLine* last = dpGalleyGetLastTLine(o);
        if (!last || !last->count || dpTLGetNext(dpGalleyGetEndTLine(o)) || dpTLEndsPara(last))
            continue;
        float size = 0;
        DPFont* font = dpGalleyGetMostCommonFont(o, &size);
        // The last paragraph's own dictionary when its record came with
        // the content (its first char carries it), else the made-up style.
        DPTLine* start = dpTLGetParaStart(last);
        DPDict* para = start && start->count ? dpTextGetPara(page->doc, start->chars[0]) : nullptr;
        if (!para && font) para = dpStyleCreatePara(page->doc, nullptr, font, size);
        if (!para) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
        DPTextObj* end = dpVisObjAsText(last->chars[last->count - 1]);
        if (!end) continue;
        DPVisObj* brk =
            dpPageNewCharObject(page, 10, para, font, size, end->textMatrix.e, end->textMatrix.f);
        if (!brk) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The dictionary itself: a made-up style is shared by the chains of
        // that font and size.
        brk->props = DPObj{};
        brk->props.type = DP_DICT;
        brk->props.u.dict = para;
        if (int rc = dpTLInsertCharObject(last, last->count, brk)) return rc;
    }
    return 0;
}

namespace {

int32_t paraCount(DPTLine* first) {
    int32_t n = 0;
    for (DPTLine* p = first; p; p = dpTLGetNextPara(p)) n++;
    return n;
}

int eachPara(DPTLine* first, int (*fn)(DPTLine*)) {
    for (DPTLine* p = first; p; p = dpTLGetNextPara(p))
        if (p->count > 0)
            if (int rc = fn(p)) return rc;
    return 0;
}

}  // namespace

int tlwChainParagraphs(DPTLine* first) {
    if (int rc = dpTLComputeLeadingParaBreaks(first)) return rc;
    if (int rc = dpTLBreakBeforeBlankLines(first)) return rc;
    if (int rc = eachPara(first, dpTLDetectParaAlign)) return rc;
    if (int rc = dpTLLayoutParaLines(first)) return rc;
    // Indent breaks split only paragraphs already found left-aligned; the
    // halves are detected again.
    int32_t before = paraCount(first);
    if (int rc = dpTLComputeIndentParaBreaks(first)) return rc;
    if (paraCount(first) != before) {
        if (int rc = eachPara(first, dpTLDetectParaAlign)) return rc;
        if (int rc = dpTLLayoutParaLines(first)) return rc;
    }
    return dpTLNormaliseSpaceAfter(first);
}

int tlwMakeParagraphs(const std::vector<DPPage*>& pages) {
    std::vector<DPTLine*> fresh;
    for (DPPage* page : pages)
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
            DPTLine* first = dpGalleyGetTLine(o);
            if (first && !first->prev && first->count > 0 && !dpTLGetParaDict(first, nullptr) &&
                !dpTextGetPara(page->doc, first->chars[0]))
                fresh.push_back(first);
        }
    int result = 0;
    for (DPPage* page : pages)
        if (tlwEndChains(page))
            kvnErrorTolerate(
                "a chain whose font makes no paragraph style keeps its lines without one");
    for (DPTLine* first : fresh) {
        kvnErrorClear();  // each chain starts clean
        if (int rc = tlwChainParagraphs(first); rc && !result) result = rc;
    }
    for (DPPage* page : pages)
        if (int rc = dpPageInferParaAlign(page); rc && !result) result = rc;
    for (DPPage* page : pages)
        if (int rc = dpPageDetectGalleyAlign(page); rc && !result) result = rc;
    return result;
}

void tlwForEachPage(DPDOC* doc, const char* path, int32_t only,
                    const std::function<void(int32_t, DPTLine*)>& use) {
    for (int32_t i = 0; doc && i < doc->pageCount; i++) {
        if (only && i + 1 != only) continue;
        DPPage* page = dpDocGetPage(doc, i);
        int status = 0;
        DPTLine* first = page ? tlwBuildPageLines(page, &status) : nullptr;
        if (!page || status)
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1),
                    page ? status : kvnErrorCode(), kvnErrorText());
        use(i, first);
        dpPageFree(page);
    }
}

namespace {

// The natural width of chars [from, to) of the line: their advances with
// their own spacing.
float naturalWidth(DPTLine* line, int32_t from, int32_t to) {
    float w = 0;
    for (int32_t i = from; i < to; i++) {
        DPVisObj* c = line->chars[i];
        DPTextObj* t = dpVisObjAsText(c);
        if (t && !dpTextIsControl(c, 9) && !dpTextIsBreak(c))
            w += dpTextGetCharAdvance(c, t->font, dpTextGetCharCode(c), t->charSpacing);
    }
    return w;
}

bool isBlank(DPTLine* line, int32_t i) {
    int32_t u = dpTLGetUnichar(line, i);
    return u <= 32 || u == DP_TEXT_SYNTHETIC_SPACE;
}

// Whether the line was ended on purpose: the first word of the next line
// would have fitted in the room the line leaves (a heading, a list item, a
// verse line), measured at the galley's width as the file has it.
bool endedOnPurpose(DPTLine* line) {
    DPTLine* next = line->next;
    if (!next || !next->count || next->galley != line->galley) return false;
    DPRect box;
    if (!dpGalleyGetUprightBox(line->galley, &box)) return false;
    float room = box.right - box.left - dpTLGetParaReal(line, "StartIndent") -
                 dpTLGetParaReal(line, "EndIndent");
    if (!line->prev || dpTLEndsPara(line->prev)) room -= dpTLGetParaReal(line, "TextIndent");
    int32_t end = line->count;
    while (end > 0 && isBlank(line, end - 1)) end--;
    int32_t from = 0, to = 0;
    while (from < next->count && isBlank(next, from)) from++;
    for (to = from; to < next->count && !isBlank(next, to);) to++;
    if (!end || to == from) return false;
    DPVisObj* last = line->chars[end - 1];
    DPTextObj* t = dpVisObjAsText(last);
    int space = t ? dpFontSpaceCode(t->font) : -1;
    float spaceWidth = space >= 0 ? dpTextGetCharAdvance(last, t->font, space, 0) : 0;
    if (!(spaceWidth > 0) && t) spaceWidth = 0.25f * std::fabs(t->textSize);
    kvnErrorClear();
    // A point of slack, so that a line filled to its edge is not taken for
    // one ended early.
    return naturalWidth(line, 0, end) + spaceWidth + naturalWidth(next, from, to) < room - 1;
}

}  // namespace

// A line that runs on into the next one ends in white space, as editing
// keeps it: a line ending in a word gets the placeholder space, so that its
// last word and the next line's first stay two words when the paragraph is
// broken again; a line ended on purpose gets a line break instead. Lines
// ending in a break or a hyphen are left as they are.
void tlwWrapWithSpaces(DPTLine* first) {
    for (DPTLine* l = first; l && l->next; l = l->next) {
        if (!l->count || dpTLEndsWithBreak(l) || dpTLEndsWithHyphen(l)) continue;
        int32_t u = dpTLGetUnichar(l, l->count - 1);
        if (u == '-' || u == 0xAD) continue;
        bool blank = u <= 32 || u == DP_TEXT_SYNTHETIC_SPACE;
        if (endedOnPurpose(l)) {
            if (dpTLAppendChar(l, 13)) kvnErrorTolerate("the line runs on");
        } else if (!blank && dpTLAppendChar(l, DP_TEXT_SYNTHETIC_SPACE)) {
            kvnErrorTolerate("the line keeps its end");
        }
    }
}

int tlwBuildLinkedLines(DPDOC* doc, int32_t pageIndex, std::vector<DPPage*>* pages) {
    if (!doc || pageIndex < 0 || pageIndex >= doc->pageCount) return KVN_ERR_RANGE;
    int rc = tlwBuildDocLines(doc, pages, pageIndex + 1);
    if (pages->empty()) return rc ? rc : kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    // Pages linked to a page already built are built in turn, each once.
    for (size_t k = 0; k < pages->size() && pages->size() <= size_t(doc->pageCount); k++) {
        int32_t n = 0;
        int32_t* linked = dpPageGetLinkedPageNums((*pages)[k], &n);
        for (int32_t i = 0; i < n; i++) {
            bool have = false;
            for (DPPage* p : *pages) have = have || p->pageNum == linked[i];
            if (have || linked[i] < 0 || linked[i] >= doc->pageCount) continue;
            size_t before = pages->size();
            int status = tlwBuildDocLines(doc, pages, linked[i] + 1);
            if (status && !rc) rc = status;
            if (pages->size() == before) continue;
        }
        free(linked);
    }
    int status = tlwMakeParagraphs(*pages);
    std::vector<DPTLine*> done;
    for (DPPage* page : *pages)
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
            DPTLine* first = dpTLGetFirst(dpGalleyGetTLine(o));
            if (!first || std::find(done.begin(), done.end(), first) != done.end()) continue;
            done.push_back(first);
            tlwWrapWithSpaces(first);
        }
    return rc ? rc : status;
}

namespace {

// One place of the chain's text: a char, or the end of a line that ends in
// neither white space nor a break (index -1).
struct TextSlot {
    DPTLine* line;
    int32_t index;
    int32_t unicode;
};

bool matchesSpace(int32_t u) {
    return u == ' ' || u == DP_TEXT_SYNTHETIC_SPACE || u == 10 || u == 13 || u == -1;
}

std::vector<int32_t> utf8ToUnicode(const char* text) {
    std::vector<int32_t> out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); p && *p;) {
        int32_t u = *p++;
        int more = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : u >= 0xC0 ? 1 : 0;
        if (more) u &= 0x3F >> more;
        for (; more > 0 && (*p & 0xC0) == 0x80; more--) u = (u << 6) | (*p++ & 0x3F);
        out.push_back(u);
    }
    return out;
}

std::vector<TextSlot> chainText(DPTLine* first) {
    std::vector<TextSlot> slots;
    for (DPTLine* l = first; l; l = l->next) {
        for (int32_t i = 0; i < l->count; i++) {
            int32_t u = dpTLGetUnichar(l, i);
            if (dpTextIsBreak(l->chars[i])) u = dpTextIsParaBreak(l->chars[i]) ? 10 : 13;
            slots.push_back({l, i, u});
        }
        if (l->count && l->next && !matchesSpace(slots.back().unicode))
            slots.push_back({l, -1, -1});
    }
    return slots;
}

int32_t countLines(DPTLine* first) {
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) n += l->count > 0;
    return n;
}

}  // namespace

int tlwFindFirst(DPPage* page, const char* find, TlwFound* found) {
    std::vector<int32_t> pattern = utf8ToUnicode(find);
    if (!page || pattern.empty()) return 0;
    int32_t lineNo = 0;
    std::vector<DPTLine*> done;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (!dpGalleyOf(o)) continue;
        DPTLine* first = dpTLGetFirst(dpGalleyGetTLine(o));
        if (!first || std::find(done.begin(), done.end(), first) != done.end()) continue;
        done.push_back(first);
        std::vector<TextSlot> slots = chainText(first);
        for (size_t s = 0; s + pattern.size() <= slots.size(); s++) {
            const TextSlot& at = slots[s];
            if (at.line->page != page || at.index < 0) continue;
            size_t k = 0;
            for (; k < pattern.size(); k++) {
                int32_t u = slots[s + k].unicode;
                if (pattern[k] == ' ' ? !matchesSpace(u) : u != pattern[k]) break;
            }
            if (k < pattern.size()) continue;
            // Found: its line's number among the page's lines.
            int32_t number = lineNo;
            for (DPTLine* l = first; l; l = l->next) {
                if (l->page == page) number++;
                if (l == at.line) break;
            }
            TlwFound f;
            f.line = at.line;
            f.index = at.index;
            f.number = number;
            for (size_t j = s + pattern.size(); j-- > s;)
                if (slots[j].index >= 0) {
                    f.endLine = slots[j].line;
                    f.endIndex = slots[j].index;
                    break;
                }
            for (size_t j = s + pattern.size(); j-- > s;)
                if (slots[j].index >= 0) f.slots.push_back({slots[j].line, slots[j].index});
            if (found) *found = f;
            return 1;
        }
        for (DPTLine* l = first; l; l = l->next) lineNo += l->page == page;
    }
    return 0;
}

int tlwReplaceFirst(DPPage* page, const char* find, const char* with, TlwReplaced* where) {
    TlwFound f;
    if (!tlwFindFirst(page, find, &f)) return 0;
    TlwReplaced r;
    r.line = f.number;
    r.index = f.index;
    r.linesBefore = countLines(dpTLGetFirst(f.line));
    for (const auto& [line, index] : f.slots)  // last first
        if (int rc = dpTLDeleteChar(line, index)) return -rc;
    DPTLine* line = f.line;
    int32_t index = f.index;
    for (int32_t u : utf8ToUnicode(with)) {
        if (int rc = dpTLInsertChar(line, index, u, nullptr, nullptr, nullptr, 0)) return -rc;
        index++;  // an insert outside a reflow stays in its line
    }
    dpTLMarkForReflow(f.line);
    if (int rc = dpTLReflow(dpTLGetFirst(f.line))) return -rc;
    r.linesAfter = countLines(dpTLGetFirst(f.line));
    if (where) *where = r;
    return 1;
}

int tlwSaveEdited(DPDOC* doc, const std::vector<DPPage*>& pages, const char* out) {
    for (DPPage* page : pages)
        if (page->galleys) dpPageSetModified(page);
    int active = dpGetDocStylesActive();
    dpSetDocStylesActive(1);
    int saved = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
    dpSetDocStylesActive(active);
    return saved;
}
