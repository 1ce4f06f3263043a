// Font statistics of a document: the page scan, the derivation of body size,
// weights, classes and line spacings, the queries, and the family, colour,
// general-setting and footnote tables.
#include "runway2/analysis/kvnfontstats.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnfontchange.h"

namespace {

// Sizes match when they differ by strictly less than this, so 10.0 and 10.1 share a statistic and
// 10.0 and 10.3 do not. Matching is not transitive: 10.15 matches both 10.0 and 10.3, so the entry
// a size joins depends on the order of the search.
constexpr float kSizeMatch = 0.2f;

bool sameSize(float a, float b) { return std::fabs(a - b) < kSizeMatch; }

// Characters of the word's text object in Unicode; 1 without any.
uint64_t wordCharCount(const Word* word) {
    // The string returned is owned here, so its count has to be read before it is freed.
    CharString* u = dpTextGetUnicodeCharString(word->textObject);
    const uint64_t n = u ? u->count : 0;
    free(u);
    return n ? n : 1;
}

// A font without descriptor flags is treated as one with no flag set.
uint32_t descriptorFlags(DPFont* font) {
    const uint32_t* flags = dpFontGetDescriptorFlags(font);
    return flags ? *flags : 0;
}

// Adds a family the first time its name is met. The empty name, a known name and a full table all
// leave the document as it is, so callers need not check first.
void addFamily(KVNDoc* doc, DPFont* font, const char* name) {
    if (!name[0] || docFindFontFamily(doc, name) >= 0) return;
    if (doc->familyCount >= KVN_FONT_FAMILIES_MAX) return;
    if (!doc->families) {
        // The table is allocated once at its full size, so adding families later does not move the
        // entries.
        doc->families = static_cast<FontFamily*>(
            kvnMalloc(sizeof(FontFamily) * KVN_FONT_FAMILIES_MAX, "Font families"));
        if (!doc->families) {
            kvnErrorTolerate("a family that cannot be kept is a font without a family");
            return;
        }
    }
    KVNInputMap* map = doc->runway ? doc->runway->inputMap : nullptr;
    const uint32_t flags = descriptorFlags(font);
    FontFamily& family = doc->families[doc->familyCount++];
    kvnStrncpy(family.name, name, sizeof family.name - 1);
    // The monospace test comes first, so a fixed-pitch font that would also pass as serif is filed
    // as mono. The class is taken from the first font met under the name.
    family.familyClass = fontIsMonospace(map, flags, name) ? KVN_FAMILY_MONO
                         : fontIsSerif(map, flags, name)   ? KVN_FAMILY_SERIF
                                                           : KVN_FAMILY_SANS;
}

void resolveSpacing(LineSpacing& entry) {
    int32_t h = 0;
    float m = 0;
    for (int32_t i = 0; i < entry.ratioCount; i++) {
        // The strict comparison lets the ratio recorded first win a tie.
        if (entry.counts[i] > h) {
            h = entry.counts[i];
            m = entry.ratios[i];
        }
    }
    float resolved = m;
    for (int32_t i = 0; i < entry.ratioCount; i++) {
        // A ratio qualifies when its count is above 70 percent of the most used.
        if (float(h) / 100 * 30 > float(h - entry.counts[i]) && entry.ratios[i] > resolved)
            resolved = entry.ratios[i];
    }
    // A ratio out of range is replaced, not clamped: 3.4 becomes 1.2 and not 3.0. An entry without
    // ratios arrives here as 0 and gets 1.2 as well.
    entry.resolved = resolved < 1.2f || resolved > 3.0f ? 1.2f : resolved;
}

// Gives a high weight to fonts that are larger than the body and rare. With body 10, size 20, 100
// of 1000 characters and 800 in the body, u is 1.5, the share factor 0.81 and the body factor
// 0.766, which makes about 0.93. Needs bodyStat to be set.
void computeWeights(KVNDoc* doc, float body, float largest) {
    // This scales the weight of bold text at body size; the equal case is split off to avoid a
    // division by zero. With body 10 and largest 20 it is 0.1.
    const float k = largest == body ? 1.0f : 1.0f / (largest - body);
    const double total = double(doc->totalChars);
    const double bodyCount = double(doc->fontStats[doc->bodyStat]->count);
    for (int32_t i = 0; i < doc->fontStatCount; i++) {
        FontStat* stat = doc->fontStats[i];
        const float f = stat->size;
        float u = f != 0 ? 1 - body / f : 0;
        // At exactly the body size there is no size difference to go by, so boldness alone
        // decides: with k at 0.1 a bold font gets 0.05 here, which the step below makes 1.05.
        if (f == 0 || u == 0) u = stat->bold ? 0.5f * k : 0;
        // Fonts smaller than the body come out negative and end with weight 0.
        if (u < 0) u = 0;
        if (u > 0) u += 1;
        const double n = double(stat->count);
        const double share = total > 0 ? 1 - n / total : 1;
        double weight = share * share * u;
        // The body font has n equal to bodyCount, so this factor is 0 and its weight vanishes
        // whatever its size or boldness.
        if (bodyCount != 0) weight *= (1 - n / bodyCount) * (1 - n / bodyCount);
        // Weak candidates are cut to exactly 0, which assignClasses reads as having no class.
        stat->weight = weight < 0.25 ? 0 : float(weight);
    }
}

int assignClasses(KVNDoc* doc) {
    // The sort works on a copy of the pointers because positions in fontStats are used as
    // identifiers, by bodyStat and by the stat member of each GenSet. Sorting the table itself
    // would make those point at other fonts.
    std::vector<FontStat*> sorted(doc->fontStats, doc->fontStats + doc->fontStatCount);
    shell_sort(sorted.data(), sorted.size(), sizeof(FontStat*), compareFontStats);
    int32_t counter = 1;
    bool bodySeen = false;
    for (FontStat* stat : sorted) {
        if (bodySeen || stat->bodyUsed) {
            // Body text in a font takes the heading class from it and from
            // every font after it.
            bodySeen = true;
            stat->fontClass = 0;
            continue;
        }
        if (counter > KVN_FONT_CLASSES_MAX) {
            stat->fontClass = 0;
            continue;
        }
        // The counter advances just when a class is handed out, so the classes run 1, 2, 3 without
        // gaps.
        stat->fontClass = stat->weight > 0.01f ? int16_t(counter++) : 0;
    }
    return 0;
}

// Copy of a text without its trailing white space, at most `limit`
// characters (0: all).
std::basic_string<ichar> trimmed(const ichar* text, size_t limit) {
    std::basic_string<ichar> s = text ? text : u"";
    // The cut comes before the trimming, so white space that becomes last through the cut is
    // removed too.
    if (limit && s.size() > limit) s.resize(limit);
    while (!s.empty() && icisspace(s.back())) s.pop_back();
    return s;
}

// Slot 0 is not searched, because 0 is the answer for no match and real numbers start at 1.
int32_t findFootnote(const KVNDoc* doc, const std::basic_string<ichar>& text) {
    for (int32_t i = 1; i <= doc->footnoteCount; i++) {
        if (doc->footnotes[i] && istrcmp(doc->footnotes[i], text.c_str()) == 0) return i;
    }
    return 0;
}

}  // namespace

void fontNameFromEngineFont(DPFont* font, char* out) {
    // Cleared beforehand, so a failed call that writes nothing leaves an empty string to copy.
    char name[128] = {};
    if (dpFontGetName(font, name, sizeof name) != 0)
        kvnErrorTolerate("a font without a name counts under the empty name");
    // A name such as ABCDEF+Times becomes Times, so subsets of one font gather under one name.
    const char* plus = strchr(name, '+');
    kvnStrncpy(out, plus ? plus + 1 : name, 127);
}

// Finds the statistic for the name and size or appends one. A matching entry keeps the size, font
// record and boldness of the word that created it; later words just raise its count.
void fontStatsAddUse(KVNDoc* doc, const Word* word, int32_t page, const char* name) {
    if (!doc || !word || !name) return;
    // The absolute value makes the area independent of which corners of the box come first.
    const float area =
        std::fabs((word->box.top - word->box.bottom) * (word->box.right - word->box.left));
    // Converting a non-finite or too large float to an integer is undefined, hence the bounds.
    // Fractions are dropped per word: a box of 10.5 by 2.1 adds 22.
    if (std::isfinite(area) && area < 1e18f) doc->wordArea += uint64_t(area);
    const uint64_t chars = wordCharCount(word);
    // The total is raised before the look-up, so characters whose statistic cannot be kept still
    // count in the shares that computeWeights forms.
    doc->totalChars += chars;
    doc->fontUses++;
    for (int32_t i = doc->fontStatCount - 1; i >= 0; i--) {
        FontStat* stat = doc->fontStats[i];
        if (sameSize(stat->size, word->size) && strcmp(stat->name, name) == 0) {
            stat->count += chars;
            addFamily(doc, word->font, name);
            return;
        }
    }
    if (doc->fontStatCount >= KVN_FONT_STATS_MAX) {
        kvnDiag(__FILE__, __LINE__, "fonts", "*** Too many font stats - %d", doc->fontStatCount);
    } else if (auto* stat = static_cast<FontStat*>(
                   kvnChainAllocX(doc->arena, sizeof(FontStat), __FILE__, __LINE__))) {
        // Clearing sets class, body mark, reference mark and width totals to their starting state;
        // the fields below are the ones that differ from zero.
        memset(stat, 0, sizeof *stat);
        stat->font = word->font;
        kvnStrncpy(stat->name, name, sizeof stat->name - 1);
        stat->size = word->size;
        stat->count = chars;
        const uint32_t flags = descriptorFlags(word->font);
        const DPFontDescValues descriptor{flags, 0};
        stat->bold = dpFontNameIsBold(word->font, &descriptor, name) ? 1 : 0;
        stat->one = 1;
        stat->page = page;
        doc->fontStats[doc->fontStatCount++] = stat;
    } else {
        kvnErrorTolerate("a statistic that cannot be kept is not counted");
    }
    addFamily(doc, word->font, name);
}

// Records the step as a multiple of the size, rounded to tenths, under the entry for that size.
// The ratios are turned into one spacing later, by resolveSpacing.
void fontStatsAddGap(KVNDoc* doc, float size, float gap) {
    // The quotient is tested, not the gap alone, so an overflow from a tiny size is turned away as
    // well.
    if (!doc || size == 0 || !std::isfinite(gap / size)) return;
    const int32_t index = fontStatsLeadingIndex(doc, size);
    LineSpacing* entry = index >= 0 ? &doc->spacings[index] : nullptr;
    if (!entry) {
        if (doc->spacingCount >= KVN_SPACINGS_MAX) return;
        if (!doc->spacings) {
            doc->spacings = static_cast<LineSpacing*>(
                kvnMalloc(sizeof(LineSpacing) * KVN_SPACINGS_MAX, "Line spacings"));
            if (!doc->spacings) {
                kvnErrorTolerate("line spacing that cannot be kept falls back to the default");
                return;
            }
        }
        entry = &doc->spacings[doc->spacingCount++];
        // ratioCount has to start at 0, since the search and the append below both rely on it.
        memset(entry, 0, sizeof *entry);
        entry->size = size;
        // Until resolveSpacing has run, look-ups for this size get the document's default.
        entry->resolved = doc->defaultSpacing;
    }
    // Adding 0.5 before the floor rounds to the nearest tenth: a gap of 14.2 at size 12 is 11.83
    // tenths, which becomes 12 and so the ratio 1.2.
    const double scaled = std::floor(double(gap) / size * 10 + 0.5);
    // The negated form also rejects NaN, for which a plain test for too large a value would be
    // false.
    if (!(std::fabs(scaled) < 1e6)) return;
    const float r = float(scaled / 10);
    for (int32_t i = entry->ratioCount - 1; i >= 0; i--) {
        if (std::fabs(entry->ratios[i] - r) < 0.0005f) {
            entry->counts[i]++;
            return;
        }
    }
    // When the table is full a new ratio is dropped, while ratios already listed go on being
    // counted.
    if (entry->ratioCount <= KVN_SPACING_RATIOS - 2) {
        entry->ratios[entry->ratioCount] = r;
        entry->counts[entry->ratioCount++] = 1;
    }
}

// Gathers fonts, colours and line steps from one page. Once the page has been obtained, every way
// out releases it and marks it scanned, so a page whose word list fails is not tried again by a
// later call.
int kvnDocScanPageFonts(KVNDoc* doc, int32_t index) {
    if (!doc) return KVN_ERR_INVALID_ARG;
    if (kvnDocGetPageStat(doc, index)) return 0;
    KVNPage* page = kvnDocGetPage(doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    bool released = false;
    // The cancel path calls this directly and the exit handler calls it again; the flag keeps the
    // page from being released twice.
    auto release = [&] {
        if (released) return;
        released = true;
        kvnPageRelease(page);
        kvnDocSetPageStat(doc, index, 1);
    };
    KVN_ON_EXIT { release(); };
    if (pageBuildWordList(page, 1) != 0) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVNProgress* progress = doc->runway ? doc->runway->progress : nullptr;
    float lastBaseline = 0, lastSize = 0;
    char name[128];
    for (uint64_t i = 0; i < page->geometry.wordCount; i++) {
        const Word& word = page->geometry.words[i];
        // Skipping leaves lastBaseline alone, so the next step is measured from the last word that
        // had a text object.
        if (!word.textObject) continue;
        if (progress && kvnProgressCancelled(progress)) {
            release();
            return KVN_FAIL(KVN_ERR_CANCEL, "Font scan cancelled");
        }
        fontNameFromEngineFont(word.font, name);
        fontStatsAddUse(doc, &word, index, name);
        // The colour table is the document's, as the families are: text
        // written before any page (an RTF colour table at the document's
        // start) reads it after this scan of every page.
        docAddColour(doc, uint32_t(word.colour));
        const float baseline = word.quad.p0.y;
        // y grows upwards, so moving down the page gives a positive step. From 700 to 686 at size
        // 12 the gap is 14; a jump up to a new column is negative and ignored, as are words on one
        // line and changes of size.
        if (lastBaseline - baseline > 5 && std::fabs(word.size - lastSize) < 0.1f)
            fontStatsAddGap(doc, word.size, lastBaseline - baseline);
        lastBaseline = baseline;
        lastSize = word.size;
    }
    page->wordProgression = 1;
    // Has to follow the loop, since general settings look their fonts up in the statistics it has
    // just filled. The share of 0 adds nothing to the progress.
    if (doc->features & KVN_FEATURE_CLASS_MARKUP) pageScanGenSets(page, 0);
    return 0;
}

// Each step feeds the next: the body font is the one with most characters, weights are measured
// against it, and classes are given out by weight. Nothing is done unless statsDirty is set.
int docComputeFontStats(KVNDoc* doc) {
    if (!doc || !doc->statsDirty) return 0;
    doc->statsDirty = 0;
    if (doc->fontStatCount == 0 || doc->fontUses == 0) return 0;
    for (int32_t i = 0; i < doc->spacingCount; i++) resolveSpacing(doc->spacings[i]);
    int32_t body = 0;
    for (int32_t i = 1; i < doc->fontStatCount; i++) {
        // With equal counts the older statistic stays the body.
        if (doc->fontStats[i]->count > doc->fontStats[body]->count) body = i;
    }
    float largest = doc->fontStats[0]->size, smallest = largest;
    for (int32_t i = 0; i < doc->fontStatCount; i++) {
        const FontStat* stat = doc->fontStats[i];
        if (stat->count == 0) continue;
        largest = std::max(largest, stat->size);
        smallest = std::min(smallest, stat->size);
    }
    const float bodySize = doc->fontStats[body]->size;
    // Stored before computeWeights is called, because that function reads the body's count through
    // it.
    doc->bodyStat = body;
    doc->defaultSizeStat = bodySize;
    doc->smallestSize = smallest;
    // The published size is capped while the weights use the real one: with body 10 and largest
    // 48, largestSize is 30 and computeWeights gets 48.
    doc->largestSize = std::min(3 * bodySize, largest);
    computeWeights(doc, bodySize, largest);
    return assignClasses(doc);
}

int32_t fontStatsFind(const KVNDoc* doc, const char* name, float size) {
    if (!doc || !name) return -1;
    for (int32_t i = doc->fontStatCount - 1; i >= 0; i--) {
        const FontStat* stat = doc->fontStats[i];
        if (sameSize(stat->size, size) && strcmp(stat->name, name) == 0) return i;
    }
    return -1;
}

// The result 0 covers both a font that is not in the statistics and one without a heading class.
int32_t fontStatsGetClass(const KVNDoc* doc, const char* name, float size) {
    const int32_t i = fontStatsFind(doc, name, size);
    if (i < 0) return 0;
    const int32_t c = doc->fontStats[i]->fontClass;
    return c > 0 ? c : 0;
}

// A statistic stores just the font record of its first word, so another record with the same base
// name is missed by the pointer search and found by name instead. The local buffer is used for
// comparing and is not returned.
const char* fontStatsGetName(const KVNDoc* doc, DPFont* font) {
    if (!doc || !font) return nullptr;
    for (int32_t i = doc->fontStatCount - 1; i >= 0; i--) {
        if (doc->fontStats[i]->font == font) return doc->fontStats[i]->name;
    }
    char name[128];
    fontNameFromEngineFont(font, name);
    for (int32_t i = 0; i < doc->fontStatCount; i++) {
        if (strcmp(doc->fontStats[i]->name, name) == 0) return doc->fontStats[i]->name;
    }
    return nullptr;
}

DPFont* kvnDocFindFontByName(const KVNDoc* doc, const char* name) {
    if (!doc || !name) return nullptr;
    for (int32_t i = doc->fontStatCount - 1; i >= 0; i--) {
        if (strcmp(doc->fontStats[i]->name, name) == 0) return doc->fontStats[i]->font;
    }
    return nullptr;
}

// Marks at most one statistic per call and asks for another analysis of the page, after which
// docComputeFontStats gives that font class 0.
void fontStatsMarkBody(Galley* galley) {
    if (!galley || !galley->item.page) return;
    KVNPage* page = galley->item.page;
    KVNDoc* doc = page->doc;
    for (int32_t i = 0; i < galley->paraCount; i++) {
        for (const Line* line = galley->paras[i]; line; line = line->next) {
            for (int32_t k : {fontStatsFind(doc, line->font, line->size),
                              fontStatsFind(doc, line->currentFont, line->currentSize)}) {
                if (k < 0) continue;
                FontStat* stat = doc->fontStats[k];
                // Fonts without a class or already marked are passed over, so a repeated analysis
                // does not ask for yet another one on their account.
                if (stat->fontClass == 0 || stat->bodyUsed) continue;
                stat->bodyUsed = 1;
                page->rerun = 1;
                doc->statsDirty = 1;
                return;
            }
        }
    }
}

void fontStatsMarkRefFont(KVNDoc* doc, const char* name, float size) {
    const int32_t i = fontStatsFind(doc, name, size);
    if (i >= 0) doc->fontStats[i]->refFont = 1;
}

// Compares the size with the nearest marked size of the same name. With 6.0 marked, 7.2 is
// accepted and 7.5 is not.
int fontStatsIsRefFont(const KVNDoc* doc, const char* name, float size) {
    if (!doc || !name) return 0;
    const FontStat* nearest = nullptr;
    for (int32_t i = 0; i < doc->fontStatCount; i++) {
        const FontStat* stat = doc->fontStats[i];
        // A marked font at the body size is left out, or ordinary text would pass as reference
        // numbers. The exact comparison works because defaultSizeStat is copied from a statistic's
        // size.
        if (!stat->refFont || stat->size == doc->defaultSizeStat || strcmp(stat->name, name) != 0)
            continue;
        if (!nearest || std::fabs(stat->size - size) < std::fabs(nearest->size - size))
            nearest = stat;
    }
    return nearest && std::fabs(nearest->size - size) <= 1.35f ? 1 : 0;
}

void fontStatsAddWidth(KVNDoc* doc, const char* name, float size, float width) {
    const int32_t i = fontStatsFind(doc, name, size);
    if (i < 0) return;
    doc->fontStats[i]->widthSum += width;
    doc->fontStats[i]->widthCount++;
}

// Both bounds are exclusive: with a body of 10, sizes between 8 and 15 count. Before a body size
// is known it is 0 and nothing matches.
int sizeIsBodyLike(const KVNDoc* doc, float size) {
    if (!doc) return 0;
    const float body = doc->defaultSizeStat;
    return 0.8f * body < size && size < 1.5f * body ? 1 : 0;
}

int32_t fontStatsLeadingIndex(const KVNDoc* doc, float size) {
    if (!doc) return -1;
    for (int32_t i = doc->spacingCount - 1; i >= 0; i--) {
        if (sameSize(doc->spacings[i].size, size)) return i;
    }
    return -1;
}

float fontStatsLeadingFor(const KVNDoc* doc, float size) {
    const int32_t i = fontStatsLeadingIndex(doc, size);
    if (i < 0) return doc ? doc->defaultSpacing : 1.2f;
    return doc->spacings[i].resolved;
}

int32_t docFindFontFamily(const KVNDoc* doc, const char* name) {
    if (!doc || !name || !name[0]) return -1;
    for (int32_t i = 0; i < doc->familyCount; i++) {
        if (strcmp(doc->families[i].name, name) == 0) return i;
    }
    return -1;
}

// Repeats are ignored, so a colour's index is its place in order of first use. Once the table is
// full a new colour is dropped and looking it up gives -1.
void docAddColour(KVNDoc* doc, uint32_t key) {
    if (!doc || docFindColourIndex(doc, key) >= 0 || doc->colourCount >= KVN_DOC_MAX_COLOURS)
        return;
    doc->colours[doc->colourCount++] = key;
}

int32_t docFindColourIndex(const KVNDoc* doc, uint32_t key) {
    if (!doc) return -1;
    for (int32_t i = 0; i < doc->colourCount; i++) {
        if (doc->colours[i] == key) return i;
    }
    return -1;
}

// Splits the text object into its parts and records each new combination of statistic, colour and
// style once. The fonts must already be in the statistics; a part whose font is not there is
// reported and skipped.
void textAddGenSets(KVNPage* page, DPVisObj* text) {
    if (!page || !page->doc) return;
    KVNDoc* doc = page->doc;
    const int cropWhite = (doc->features & KVN_FEATURE_CROP_WHITE) ? 1 : 0;
    const int32_t parts = std::min<int32_t>(dpTextGetNumSplitParts(text), 300);
    for (int32_t n = 0; n < parts; n++) {
        DPVisObj* part = dpTextGetSplitPart(text, n);
        DPFont* font = dpTextGetFont(part);
        const char* name = fontStatsGetName(doc, font);
        if (!name) {
            char missing[128];
            fontNameFromEngineFont(font, missing);
            kvnDiag(__FILE__, __LINE__, "fonts", "Failed to find font %s in stats", missing);
            continue;
        }
        const int32_t colour = pageTextColour(page, part, cropWhite);
        int32_t style = fontStyleFlags(font, name, doc->runway);
        // The extra style bit makes rotated text a setting of its own, apart from other text in
        // the same font and colour.
        if ((doc->xFeatures & KVN_XFEATURE_ITALIC_SKEW) && dpTextIsRotated(part)) style |= 2;
        const int32_t stat = fontStatsFind(doc, name, dpTextGetFontSize(part));
        if (docFindGenSet(doc, stat, colour, style) >= 0) continue;
        const GenSet set{stat, colour, style};
        if (kvnBufferAddData(doc->genSets, &set, sizeof set) != 0) {
            kvnErrorTolerate("a general setting that cannot be kept is left out");
            return;
        }
        // Fetched again after each addition, so docFindGenSet searches the buffer's present
        // storage. The pointer and the count must be updated together.
        doc->genSetData = kvnBufferGetData(doc->genSets);
        doc->genSetCount++;
    }
}

int pageScanGenSets(KVNPage* page, float progressShare) {
    if (!page || !page->doc) return 0;
    // The limit is held in tenths, so 45 means a minimum size of 4.5.
    const float minSize =
        float(kvnRunwayGetLimit(page->doc->runway, KVN_LIMIT_MIN_FONT_SIZE)) / 10.0f;
    KVNProgress* progress = page->doc->runway ? page->doc->runway->progress : nullptr;
    const uint64_t n = page->geometry.wordCount;
    for (uint64_t i = 0; i < n; i++) {
        const Word& word = page->geometry.words[i];
        if (word.size >= minSize) textAddGenSets(page, word.textObject);
        // Words below the minimum size advance the progress too, so the steps add up to the whole
        // share.
        if (progress) kvnProgressAdd(progress, progressShare / float(n));
    }
    return 0;
}

int32_t docFindGenSet(const KVNDoc* doc, int32_t stat, int32_t colour, int32_t style) {
    if (!doc || !doc->genSetData) return -1;
    const auto* sets = static_cast<const GenSet*>(doc->genSetData);
    for (int32_t i = 0; i < doc->genSetCount; i++) {
        if (sets[i].stat == stat && sets[i].colour == colour && sets[i].style == style) return i;
    }
    return -1;
}

int32_t footnoteTextAdd(KVNDoc* doc, const ichar* text) {
    if (!doc || !text) return 0;
    const std::basic_string<ichar> key = trimmed(text, 0);
    if (int32_t found = findFootnote(doc, key)) return found;
    if (doc->footnoteCount >= KVN_DOC_FOOTNOTES) {
        KVN_ERROR(KVN_ERR_LIMIT, "Too many footnotes in document (%d)", KVN_DOC_FOOTNOTES + 1);
        return 0;
    }
    // The copy is made before the count is raised, so running out of memory leaves the table
    // unchanged.
    ichar* copy = istrdup(key.c_str());
    if (!copy) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Footnote text");
        return 0;
    }
    const int32_t index = ++doc->footnoteCount;
    doc->footnotes[index] = copy;
    doc->footnoteUses[index] = 0;
    return index;
}

int32_t footnoteTextFind(KVNDoc* doc, const ichar* text) {
    if (!doc || !text) return 0;
    const int32_t found = findFootnote(doc, trimmed(text, KVN_FOOTNOTE_TEXT_MAX));
    if (found) doc->footnoteUses[found]++;
    return found;
}

// Compares instead of subtracting, since a difference such as 0.4 would become 0 when converted to
// int and make unequal sizes look equal.
int compareFloatsDesc(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x > y ? -1 : x < y ? 1 : 0;
}

int compareFloatPtrsAsc(const void* a, const void* b) {
    const float x = **static_cast<const float* const*>(a);
    const float y = **static_cast<const float* const*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int compareFloatPtrsDesc(const void* a, const void* b) { return compareFloatPtrsAsc(b, a); }

void galleyFontClass(const Galley* galley, float* inverse, float* value) {
    float size = 0;
    const char* name = galley ? galleyGetBaseFontSize(galley, &size) : "";
    // A galley passed here must have a page, which is followed without a check. A null galley
    // yields 0 for both results.
    const int32_t c = galley ? fontStatsGetClass(galley->item.page->doc, name, size) : 0;
    if (inverse) *inverse = c ? 1.0f / float(c) : 0;
    if (value) *value = c ? float(c) : size;
}
