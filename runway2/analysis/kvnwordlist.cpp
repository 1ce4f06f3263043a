// The word list of a page: gathering the engine's text objects, the
// geometry, size, overprint and orientation filters, text and style of each
// word, hyperlink splits, position sorting and tag entities; regrouping the
// words of an area.
#include "runway2/analysis/kvnwordlist.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpname.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlbold.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnfontchange.h"

namespace {

// Tolerance under which two values count as equal, used alike for areas, font sizes and
// coordinates.
constexpr float kTiny = 0.0005f;
// Capacity of the split-offset array that wordListAddTextObject keeps on its stack.
constexpr int32_t kMaxParts = 300;
// Font type tested by the size filter: an undersized word in such a font is dropped even when it
// draws ink.
constexpr int kType3 = 4;

// A step the build can do without while its own module is not built.
void tolerateMissing(int rc, const char* what) {
    // The code alone does not say which step was unavailable, so the error text must name this
    // one; any other failure stays pending.
    if (rc == KVN_ERR_NOT_AVAILABLE && strstr(kvnErrorText(), what))
        kvnErrorTolerate("words are gathered without a step not built yet");
}

// A glyph whose outline cannot be read counts as drawing none.
bool drawsNoInk(DPVisObj* text) {
    // The state is sampled before the outline is read, so that only an error raised by this check
    // is tolerated and an older pending one survives.
    const bool clean = kvnErrorCode() == 0;
    const bool none = dpTextHasNoInk(text) != 0;
    if (clean && kvnErrorCode() != 0)
        kvnErrorTolerate("an outline that cannot be read draws no ink");
    return none;
}

// Signed: a box with one pair of edges swapped gives a negative area, which is why insidePage
// tests the absolute value.
float boxArea(const DPRect& r) { return (r.top - r.bottom) * (r.right - r.left); }

// Keeps the entries `keep` accepts, in order; the count follows.
template <typename Keep>
void compact(KVNPageGeometry& g, Keep keep) {
    // Works in place, since out never runs ahead of i. The predicate sees the entry before it
    // moves, so it may also fill it in, as the geometry pass does. Keeping entries 0, 2 and 3 of
    // five copies 2 to slot 1 and 3 to slot 2 and leaves a count of 3.
    uint64_t out = 0;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        if (!keep(g.words[i])) continue;
        if (out != i) g.words[out] = g.words[i];
        out++;
    }
    g.wordCount = out;
}

// A word without area has no share to measure and is kept. Otherwise more than 35% must lie on the
// page: a box of 100 by 10 has area 1000 and needs over 350 of it inside.
bool insidePage(const Word& w, const DPRect& pageBox) {
    const float area = boxArea(w.box);
    if (std::fabs(area) < kTiny) return true;
    DPRect common;
    if (!rectIntersect(&common, &w.box, &pageBox)) return false;
    return boxArea(common) > 0.35f * area;
}

// The steps that split or reorder text objects run before the object list is fetched, so the list
// holds their result. Parsing and bold detection may fail and the words found so far are still
// used; a failed split ends the build.
int gather(KVNPage* page) {
    DPPage* engine = page->enginePage;
    KVNDoc* doc = page->doc;
    kvnErrorClear();  // each gathering starts clean
    if (dpPageParse(engine) != 0)
        kvnErrorTolerate("the words a damaged content stream gave before its fault count");
    if (dpPageDetectBoldText(engine) < 0)
        kvnErrorTolerate("words are gathered from the text as far as bold detection got");
    if ((doc->features & KVN_FEATURE_SPLIT_WORDS) && dpPageExplodeTextObjects(engine) != 0)
        return kvnErrorOr(KVN_ERR_INTERNAL);
    tolerateMissing(dpPageBidiReorderText(engine), "dpPageBidiReorderText");
    if ((doc->features & KVN_FEATURE_LAYOUT) && dpPageSplitTextAtSpaces(engine) != 0)
        return kvnErrorOr(KVN_ERR_INTERNAL);
    int32_t n = 0;
    DPVisObj** objects = dpPageGetVisObjects(engine, &n);
    // Without an object list the pending error code is the result, so when no error is set this
    // returns 0 and the page simply has no words.
    if (!objects) return kvnErrorCode();
    KVN_ON_EXIT { free(objects); };
    if (dpGetDoBidi()) {
        // The line builder returns an array of its own and updates n. The old array is freed here,
        // which leaves just the new one for the exit block; only the arrays are freed, not the
        // objects in them.
        DPVisObj** lines = dpLineBuildFromText(objects, &n);
        free(objects);
        objects = lines;
        if (!objects) return kvnErrorCode();
    }
    KVNPageGeometry& g = page->geometry;
    free(g.words);
    // The count is zeroed before the allocation, so a failure cannot leave a count that refers to
    // freed entries.
    g.wordCount = 0;
    // One slot more than there are objects, so that an n of 0 still asks for a block of nonzero
    // size.
    g.words = static_cast<Word*>(kvnMalloc(sizeof(Word) * (size_t(n) + 1), "Word list"));
    if (!g.words) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Word list");
    // Only the slots filled are cleared: most of a page's objects are not
    // text, and clearing the whole array touched memory never used.
    for (int32_t i = 0; i < n; i++) {
        DPVisObj* obj = objects[i];
        if (dpVisObjGetType(obj) != DP_VIS_TEXT || dpVisObjIsHidden(engine, obj) ||
            dpTextGetNumChars(obj) < 1)
            continue;
        Word& w = g.words[g.wordCount++];
        w = Word{};
        w.textObject = obj;
        // Set after the clearing, because the 0 that Word{} leaves would read as an entity number;
        // 0xFF means none.
        w.entity = 0xFF;
    }
    return 0;
}

// The characters with a gap space between two visible characters that stand
// further apart than the size over the gap ratio.
CharString* withGapSpaces(const Runway* runway, CharString* chars, float size) {
    // Takes ownership of chars: the caller gets back either the same string or a longer one, after
    // the old one is freed. The negated test also turns away a size that is not a number.
    if (!(size > 0) || chars->count < 2) return chars;
    const int32_t limit = kvnRunwayGetLimit(runway, KVN_LIMIT_FONT_SIZE_GAP_RATIO);
    // The limit is in tenths, and 0 selects 7.5. At size 12 that gives a threshold of 1.6; a limit
    // of 100 means a ratio of 10 and a threshold of 1.2.
    const float ratio = limit == 0 ? 7.5f : float(limit) / 10.0f;
    const float threshold = size / ratio;
    uint64_t gaps = 0;
    // Both codes must lie above 0x20, so a gap that already holds a plain space does not get a
    // second one.
    auto apart = [&](uint64_t i) {
        const CharStringEntry& a = chars->chars[i - 1];
        const CharStringEntry& b = chars->chars[i];
        return a.code > 0x20 && b.code > 0x20 && b.x0 - a.x1 > threshold;
    };
    // Gaps are counted first so that the new string is allocated once at its exact size; the copy
    // below must use the same test or it would overrun it.
    for (uint64_t i = 1; i < chars->count; i++) gaps += apart(i);
    if (gaps == 0) return chars;
    CharString* out = csalloc(chars->count + gaps, nullptr);
    if (!out) {
        kvnErrorTolerate("a word whose gaps cannot be marked keeps its characters");
        return chars;
    }
    for (uint64_t i = 0; i < chars->count; i++) {
        if (i > 0 && apart(i)) {
            // The space starts as a copy of the character before it, which carries over the fields
            // not set here, and then spans the gap from that character's right edge to the next
            // one's left edge.
            CharStringEntry space = chars->chars[i - 1];
            space.code = KVN_GAP_SPACE;
            space.x0 = space.x1;
            space.x1 = chars->chars[i].x0;
            out->chars[out->count++] = space;
        }
        out->chars[out->count++] = chars->chars[i];
    }
    free(chars);
    return out;
}

// Drops a space that follows two spaces; the text ends after the last
// character kept.
void collapseSpaces(DPVisObj* text, DPFont* font, CharString* chars) {
    DPTextObj* t = dpVisObjAsText(text);
    // Applies only to a text object whose own first character code is 0x20 and whose font treats
    // that code as a space; tabs and paragraph-bearing text keep their spacing.
    if (chars->count < 2 || dpTextIsTab(text) || dpTextHasPara(text) || !t || !t->chars ||
        t->chars->count == 0 || t->chars->chars[0].code != 0x20 || !dpFontCharIsSpace(font, 0x20))
        return;
    uint64_t out = 0;
    for (uint64_t i = 0; i < chars->count; i++) {
        const bool space = icisspace(chars->chars[i].code);
        // Looks back at the characters already kept, not at the input, so a run of any length
        // shrinks to two: "a", four spaces, "b" goes from 6 characters to 4.
        if (space && out >= 2 && icisspace(chars->chars[out - 1].code) &&
            icisspace(chars->chars[out - 2].code))
            continue;
        chars->chars[out++] = chars->chars[i];
    }
    chars->count = out;
}

// Whether a later word repeats an earlier one in place: same statistics
// name, size and text, edges within a tenth of the later word's size.
bool overprints(const Word& earlier, const Word& later) {
    if (!rectOverlap(&earlier.box, &later.box)) return false;
    // Written as a negated comparison so that a size that is not a number never matches.
    if (!(std::fabs(earlier.size - later.size) < kTiny)) return false;
    // The tolerance follows the later word: at size 12 each of the four edges may differ by up to
    // 1.2.
    const float tol = later.size / 10;
    return std::fabs(earlier.box.top - later.box.top) <= tol &&
           std::fabs(earlier.box.left - later.box.left) <= tol &&
           std::fabs(earlier.box.bottom - later.box.bottom) <= tol &&
           std::fabs(earlier.box.right - later.box.right) <= tol;
}

// Names are compared and hashed by address, not by their characters. The text is a view into the
// word's own string, so a key must not outlive the page arena.
struct OverprintKey {
    const char* name;
    std::u16string_view text;
    bool operator==(const OverprintKey& o) const { return name == o.name && text == o.text; }
};
struct OverprintHash {
    size_t operator()(const OverprintKey& k) const {
        return std::hash<const void*>()(k.name) * 31 + std::hash<std::u16string_view>()(k.text);
    }
};

// Marks each word that repeats an earlier one (removed or not). Only words
// with the same name and text are compared, and of those only the ones in
// the neighbouring cells of a grid as fine as the largest tolerance.
void removeOverprint(KVNPageGeometry& g) {
    std::unordered_map<OverprintKey, std::vector<uint64_t>, OverprintHash> groups;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        const Word& w = g.words[i];
        // Indexes are pushed in word order, so within a group each word is compared only with
        // earlier ones. Words without text join no group and are never removed here.
        if (w.text) groups[{w.statName, std::u16string_view(w.text)}].push_back(i);
    }
    struct CellHash {
        size_t operator()(const std::pair<int64_t, int64_t>& c) const {
            return std::hash<int64_t>()(c.first) * 1000003 ^ std::hash<int64_t>()(c.second);
        }
    };
    for (auto& [key, members] : groups) {
        if (members.size() < 2) continue;
        float cell = 0;
        // The cell is as wide as the largest tolerance in the group, so two matching corners lie
        // in the same or adjoining cells. With a largest size of 12 the cell is 1.2, and left
        // edges at 10.0 and 11.1 fall into columns 8 and 9.
        for (uint64_t i : members) cell = std::max(cell, g.words[i].size / 10);
        // Keeps the divisions below defined when sizes are zero, negative or not finite.
        if (!(cell > 1e-3f) || !std::isfinite(cell)) cell = 1e-3f;
        std::unordered_map<std::pair<int64_t, int64_t>, std::vector<uint64_t>, CellHash> grid;
        for (uint64_t j : members) {
            Word& later = g.words[j];
            const double x = double(later.box.left) / cell, y = double(later.box.top) / cell;
            // Words off every grid cannot repeat one another: their edges
            // do not compare.
            if (!(std::fabs(x) < 1e15) || !(std::fabs(y) < 1e15)) continue;
            // The bound checked just above also keeps these conversions within the range of
            // int64_t.
            const int64_t cx = int64_t(std::floor(x)), cy = int64_t(std::floor(y));
            bool found = false;
            for (int64_t dx = -1; dx <= 1 && !found; dx++) {
                for (int64_t dy = -1; dy <= 1 && !found; dy++) {
                    auto at = grid.find({cx + dx, cy + dy});
                    if (at == grid.end()) continue;
                    for (uint64_t i : at->second) {
                        if ((found = overprints(g.words[i], later))) break;
                    }
                }
            }
            if (found) later.removed = 1;
            // A removed word enters the grid too, so a chain of copies that drift is caught. At
            // size 10, with left edges at 0, 0.8 and 1.6, the third is too far from the first but
            // matches the removed second.
            grid[{cx, cy}].push_back(j);
        }
    }
    // Compacting waits until every group is done, because the groups hold indexes into the array.
    compact(g, [](const Word& w) { return !w.removed; });
}

// Splits the engine's text object at the edges of the link area rather than adding words: the
// entry stays one word and only its part count grows.
int splitAtLinks(KVNPage* page) {
    KVNPageGeometry& g = page->geometry;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        Word& w = g.words[i];
        DPRect area{};
        if (!findHyperSrcForWord(page, &w.box, &area)) continue;
        if (dpTextSplitAtRegion(page->enginePage, w.textObject, &area) != 0) {
            // A failed split with an error pending is passed on; without one, the remaining words
            // are left unsplit and the build goes on.
            if (int rc = kvnErrorCode()) return rc;
            break;
        }
        w.lastPart = uint16_t(dpTextGetNumSplitParts(w.textObject) - 1);
    }
    return 0;
}

// Only a property object that is a name can be a tag; other kinds leave the entity as it was.
// Needs the text object of every word to be set, which gathering ensures.
void tagEntities(KVNPage* page) {
    KVNPageGeometry& g = page->geometry;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        const DPObj* props = dpVisObjGetPropsObj(g.words[i].textObject);
        if (!props || props->type != DP_NAME) continue;
        if (const char* tag = dpNameGetStr(props->u.name))
            g.words[i].entity = uint8_t(kvnEntityGetId(page->doc->runway, tag));
    }
}

}  // namespace

void fragLoadQuad(KVNPage* page, Word* word) {
    if (!word) return;
    const DPQuad* quad = dpVisObjGetQuad(word->textObject);
    // A text object without a quad gets an all-zero one, whose box has no area and so passes
    // insidePage.
    word->quad = quad ? *quad : DPQuad{};
    QuadSpace* frame = page ? page->geometry.frame : nullptr;
    // Maps the word's own copy in place; the engine's quad is untouched. Without a frame the word
    // keeps engine coordinates.
    if (frame && frame->map) frame->map(frame, &word->quad);
}

void wordListAddTextObject(KVNPage* page, Word* word, int keepAll) {
    if (!page || !word) return;
    KVNDoc* doc = page->doc;
    DPVisObj* text = word->textObject;
    word->colour = pageTextColour(page, text, (doc->features & KVN_FEATURE_CROP_WHITE) ? 1 : 0);
    // Keep-all builds leave the document's colour count alone, so such a pass does not count a
    // page's words again.
    if (!keepAll) docAddColour(doc, uint32_t(word->colour));
    int32_t offsets[kMaxParts];
    // Clamped so that an object reporting no offsets counts as one part: 0 offsets and 1 offset
    // both give 0, while 3 give 2.
    word->lastPart = uint16_t(std::max(dpTextGetSplitOffsets(text, offsets, kMaxParts) - 1, 0));
    word->font = dpTextGetFont(text);
    word->size = dpTextGetFontSize(text);
    word->entity = 0xFF;
    // Colour, font and size are set by now, which is all the size filter needs; the statistics
    // name and text are left out.
    if (keepAll) return;
    word->statName = fontStatsGetName(doc, word->font);
    CharString* chars = dpTextGetUnicodeCharString(text);
    // The word keeps the null text that gathering gave it and is dropped by the text filter,
    // unless cropped text is included.
    if (!chars || chars->count == 0) {
        free(chars);
        return;
    }
    dpFontUpdateSpaceChars(word->font, chars, 0);
    // Comes before the collapsing, and may replace the string, so the old pointer must not be used
    // afterwards.
    chars = withGapSpaces(doc->runway, chars, word->size);
    if ((doc->features & KVN_FEATURE_COLLAPSE_SPACES) && chars->count > 1)
        collapseSpaces(text, word->font, chars);
    // The word keeps a copy in the page arena, so the working string can be freed at once.
    word->text = istrdupcs(chars, page->geometry.arena, "Word text");
    free(chars);
    if (!word->text) kvnErrorTolerate("a word whose text cannot be kept is dropped as empty");
}

// Each filter relies on fields set before it: the crop test needs boxes, the size test needs font
// and size, and the overprint test needs names and text. Link splitting follows the filters so
// that no dropped word is split, and sorting follows splitting.
int pageBuildWordList(KVNPage* page, int keepAll) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    KVNDoc* doc = page->doc;
    KVNPageGeometry& g = page->geometry;
    if (!g.arena && !(g.arena = kvnChainCreate(8192)))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Word arena");
    if (g.wordCount == 0) {
        if (int rc = gather(page)) {
            g.wordCount = 0;
            return rc;
        }
    }
    const int32_t includeCropped = doc->runway ? doc->runway->includeCroppedText : 0;
    const DPRect pageBox = g.cropBox;
    // The predicate takes the word by non-const reference because it first fills in the quad and
    // box that the test then reads.
    compact(g, [&](Word& w) {
        fragLoadQuad(page, &w);
        quadBounds(&w.box, &w.quad);
        return includeCropped || insidePage(w, pageBox);
    });
    for (uint64_t i = 0; i < g.wordCount; i++) wordListAddTextObject(page, &g.words[i], keepAll);
    // The limit is in tenths of a point: 35 stands for 3.5.
    const float minSize = float(kvnRunwayGetLimit(doc->runway, KVN_LIMIT_MIN_FONT_SIZE)) / 10.0f;
    compact(g, [&](const Word& w) {
        // An undersized word survives only if its font is not of the excluded type and it is not a
        // lone character without ink. The outline is read only for single characters.
        if (!(w.size < minSize)) return true;
        const bool inkless = dpTextGetNumChars(w.textObject) == 1 && drawsNoInk(w.textObject);
        return !inkless && dpFontGetFontType(w.font) != kType3;
    });
    if (keepAll) return 0;
    // When cropped text is included, words without a name or text stay in the list, so later code
    // must expect null there.
    if (!includeCropped)
        compact(g, [](const Word& w) { return w.statName && w.text && w.text[0]; });
    // Keeps only words whose corners p0 and p3 stand at the same height, within the tolerance.
    if ((doc->features & KVN_FEATURE_FULL_PAGE_RENDER) &&
        !(doc->features & KVN_FEATURE_RENDER_TEXT))
        compact(g, [](const Word& w) { return std::fabs(w.quad.p0.y - w.quad.p3.y) < kTiny; });
    if ((doc->features & KVN_FEATURE_REMOVE_OVERPRINT) && !includeCropped) removeOverprint(g);
    if (int rc = splitAtLinks(page)) return rc;
    if (doc->features & KVN_FEATURE_XY_SORTING)
        shell_sort(g.words, size_t(g.wordCount), sizeof(Word), compareWordsByPosition);
    if (doc->features & KVN_FEATURE_TAG_ENTITIES) tagEntities(page);
    return 0;
}

int compareWordsByPosition(const void* a, const void* b) {
    const DPRect& x = static_cast<const Word*>(a)->box;
    const DPRect& y = static_cast<const Word*>(b)->box;
    float percent = 0;
    // Two boxes 10 high and shifted vertically by 4 overlap by 60% and are ordered by left edge;
    // shifted by 6 they overlap by 40% and the higher one comes first. Larger y is higher on the
    // page.
    if (rectOverlapPercentY(&x, &y, &percent) && percent > 50) {
        if (std::fabs(x.left - y.left) < kTiny) return 0;
        return x.left < y.left ? -1 : 1;
    }
    if (std::fabs(x.top - y.top) < kTiny) return 0;
    return x.top > y.top ? -1 : 1;
}

int pageMarkWordsInRect(KVNPage* page, const DPRect* rect, int inPlace) {
    if (!page || !rect) return KVN_ERR_INVALID_ARG;
    KVNPageGeometry& g = page->geometry;
    // A word with the slot it came from; the word leads, so the position
    // comparator reads it in place.
    struct Placed {
        Word word;
        uint64_t slot;
    };
    // Filled in rising order, which the in-place write and the single forward scan below both rely
    // on.
    std::vector<uint64_t> slots;
    std::vector<Placed> sorted;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        if (!rectWithinX(&g.words[i].box, rect)) continue;
        slots.push_back(i);
        sorted.push_back({g.words[i], i});
    }
    // With fewer than two words there is nothing to order, and the list, including earlier marks,
    // stays as it is.
    if (sorted.size() < 2) return 0;
    shell_sort(sorted.data(), sorted.size(), sizeof(Placed), compareWordsByPosition);
    if (inPlace) {
        // The k-th word in position order goes into the k-th slot taken. With slots 2, 5 and 7 and
        // an order of 5, 2, 7, the words of slots 2 and 5 trade places and no other word moves.
        for (size_t k = 0; k < slots.size(); k++) g.words[slots[k]] = sorted[k].word;
        return 0;
    }
    std::vector<Word> rest;
    rest.reserve(size_t(g.wordCount) - sorted.size());
    // With words 0 to 5, of which 1, 3 and 4 lie inside and 3 sorts first, before becomes 2 (words
    // 0 and 2): the result is 0, 2, then the run starting with 3, then 5.
    size_t next = 0, before = 0;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        if (next < slots.size() && slots[next] == i) {
            next++;
            continue;
        }
        // The run goes after the other words that came before its first word.
        if (i < sorted.front().slot) before++;
        // Clearing the mark on the other words leaves the new run as the only marked one.
        g.words[i].marked = 0;
        rest.push_back(g.words[i]);
    }
    // The array is rewritten in place; this is possible because rest and sorted hold copies that
    // together make up all its words.
    uint64_t out = 0;
    for (size_t k = 0; k < before; k++) g.words[out++] = rest[k];
    for (Placed& p : sorted) {
        p.word.marked = 1;
        g.words[out++] = p.word;
    }
    for (size_t k = before; k < rest.size(); k++) g.words[out++] = rest[k];
    return 0;
}

DPObj* wordGetProps(const Word* word) {
    return word ? dpVisObjGetPropsObj(word->textObject) : nullptr;
}
