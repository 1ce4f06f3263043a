// Right-to-left pages: the words in reading order, columns re-sorted, runs
// of Latin words turned back.
#include "runway2/analysis/kvnhebrew.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvnpage.h"

namespace {

// Characters that trade places with their partner when a text is mirrored.
constexpr ichar kMirrorPairs[][2] = {
    {'(', ')'},       {'>', '<'},       {'[', ']'},       {'{', '}'},       {0x00AB, 0x00BB},
    {0x2018, 0x2019}, {0x201C, 0x201D}, {0x301D, 0x301E}, {0x2032, 0x2035}, {0x2033, 0x2036},
    {0x2034, 0x2037}, {0x2039, 0x203A}, {0x2045, 0x2046},
};

ichar mirrored(ichar c) {
    for (const auto& pair : kMirrorPairs) {
        if (c == pair[0]) return pair[1];
        if (c == pair[1]) return pair[0];
    }
    return c;
}

// More characters below U+0100 (quotes, '-' and '.' apart) than from U+0100 up.
bool mostlyLatin(const ichar* text) {
    int latin = 0, other = 0;
    for (const ichar* p = text; p && *p; p++) {
        if (*p >= 0x100)
            other++;
        else if (*p != '"' && *p != '\'' && *p != '-' && *p != '.')
            latin++;
    }
    return latin > other;
}

bool isHigh(ichar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(ichar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units of the character that ends text[0..end): 2 for a surrogate pair.
int lastCharUnits(const ichar* text, int end) {
    return end >= 2 && isLow(text[end - 1]) && isHigh(text[end - 2]) ? 2 : 1;
}

// A word's text read from its end to its start, in place: a run of letters
// and digits of a text that is not mostly Latin keeps its stored order;
// every other character stands alone and takes its mirror partner.
void reverseForReading(ichar* text, std::vector<ichar>& scratch) {
    const int length = istrlen(text);
    if (length == 0) return;
    const bool latin = mostlyLatin(text);
    scratch.clear();
    for (int end = length; end > 0;) {
        if (!latin && icisalnum(text[end - 1])) {
            int start = end - 1;
            while (start > 0 && icisalnum(text[start - 1])) start--;
            scratch.insert(scratch.end(), text + start, text + end);
            end = start;
            continue;
        }
        const int units = lastCharUnits(text, end);
        if (units == 1)
            scratch.push_back(mirrored(text[end - 1]));
        else
            scratch.insert(scratch.end(), text + end - 2, text + end);
        end -= units;
    }
    std::copy(scratch.begin(), scratch.end(), text);
}

// The characters of a text in reverse order, surrogate pairs kept whole.
void reverseChars(ichar* text) {
    const int length = istrlen(text);
    std::reverse(text, text + length);
    for (int i = 0; i + 1 < length; i++) {
        if (isLow(text[i]) && isHigh(text[i + 1])) {
            std::swap(text[i], text[i + 1]);
            i++;
        }
    }
}

void mirrorChars(ichar* text) {
    for (ichar* p = text; p && *p; p++) *p = mirrored(*p);
}

// Calls visit(line) for every line of every paragraph of every galley, in
// the galleys' creation order; with skipAbsorbed a line absorbed into
// another ends its paragraph's walk.
template <typename Visit>
void forEachGalleyLine(KVNPage* page, bool skipAbsorbed, Visit visit) {
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->count; i++) {
        const Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        for (int32_t j = 0; j < g->paraCount; j++) {
            for (Line* line = g->paras[j]; line; line = line->next) {
                if (skipAbsorbed && (line->flags & KVN_LINE_ABSORBED)) break;
                visit(line);
            }
        }
    }
}

// Every word's quad read again through the page transform.
void reloadQuads(KVNPage* page) {
    KVNPageGeometry& g = page->geometry;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        fragLoadQuad(page, &g.words[i]);
        quadBounds(&g.words[i].box, &g.words[i].quad);
    }
}

// Copies the line's text built from its words back into the line.
int rebuildLineText(Line* line) {
    ichar* text = lineBuildText(line);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(text); };
    if (int rc = lineReserve(line, 0, istrlen(text))) return rc;
    line->length = istrncpy(line->text, text, KVN_LINE_TEXT_SIZE - 1);
    line->text[line->length] = 0;
    return 0;
}

}  // namespace

int pageReorderWords(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    KVNPageGeometry& g = page->geometry;
    if (g.wordCount == 0) return 0;
    // Whatever happens to the order, the words are read again through the
    // transform that now mirrors the page.
    KVN_ON_EXIT { reloadQuads(page); };
    if (page->wordProgression == 0) return 0;
    KVNOwned<Word, free> fresh(
        static_cast<Word*>(kvnMalloc(sizeof(Word) * g.wordCount, "New word array")));
    if (!fresh) {
        kvnErrorTolerate("without room for a new array the words keep their order");
        return 0;
    }
    // The words in reading order: each line from its last word to its first.
    // Lines holding more words than the list keep the list as it was.
    std::vector<Word*> order;
    bool overflow = false;
    forEachGalleyLine(page, true, [&](Line* line) {
        for (int32_t k = line->wordCount - 1; k >= 0 && !overflow; k--) {
            if (order.size() == g.wordCount)
                overflow = true;
            else
                order.push_back(line->words[k]);
        }
    });
    if (overflow) return 0;
    std::vector<ichar> scratch;
    for (size_t k = 0; k < order.size(); k++) {
        fresh.get()[k] = *order[k];
        reverseForReading(fresh.get()[k].text, scratch);
    }
    free(g.words);
    g.words = fresh.release();
    g.wordCount = order.size();
    return 0;
}

int pageResortColumns(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->count; i++) {
        const Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        if (int rc = pageMarkWordsInRect(page, &g->item.box, 1)) return rc;
    }
    return 0;
}

int pageAdjustLatinWords(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    const bool reverse = page->wordProgression == 1;
    int result = 0;
    forEachGalleyLine(page, false, [&](Line* line) {
        for (int32_t k = 0; k < line->wordCount;) {
            int32_t end = k;
            while (end < line->wordCount && line->words[end]->text && line->words[end]->text[0] &&
                   mostlyLatin(line->words[end]->text))
                end++;
            if (end == k) {
                k++;
                continue;
            }
            for (int32_t m = k; m < end; m++) {
                if (reverse)
                    reverseChars(line->words[m]->text);
                else
                    mirrorChars(line->words[m]->text);
            }
            const uint8_t lastSpace = line->words[end - 1]->spaceAfter;
            std::reverse(line->words + k, line->words + end);
            std::reverse(line->styles + k, line->styles + end);
            line->words[end - 1]->spaceAfter = lastSpace;
            k = end;
        }
        if (!result) result = rebuildLineText(line);
    });
    return result;
}
