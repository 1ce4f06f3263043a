// Word widths of lines, footnote markers and drop caps.
#include "runway2/analysis/kvnwordrun.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"

namespace {

bool isWhite(ichar c) { return c == KVN_WORD_SEPARATOR || c == KVN_GAP_SPACE || icisspace(c); }

DPRect boxOf(const Line* line) {
    DPRect r;
    quadBounds(&r, &line->quad);
    return r;
}

// The first character that is not white space, and the one after it.
ichar inkAt(const Line* line, int32_t nth) {
    // An nth other than 0 gives the character directly after the first visible one, even if that
    // is white space: "A b" gives the space. 0 stands for no such character.
    for (int32_t i = 0; i < line->length; i++) {
        if (isWhite(line->text[i])) continue;
        if (nth == 0) return line->text[i];
        return i + 1 < line->length ? line->text[i + 1] : 0;
    }
    return 0;
}

int32_t inkCount(const ichar* text) {
    // A null text counts as having no visible characters.
    int32_t n = 0;
    for (const ichar* p = text; p && *p; p++) n += !isWhite(*p);
    return n;
}

const Line* lineBefore(const Line* first, const Line* line) {
    while (first && first->next != line) first = first->next;
    // Null when the line is the first of the chain or not in it; the caller asks only about the
    // last line of a chain of at least two.
    return first;
}

// A list label of a footnote number: fewer than six characters, no '.' or
// '%', a number of at most 999.
bool footnoteLabel(const ichar* text) {
    if (!text || !icisbulletlist(text)) return false;
    int32_t n = 0, value = 0;
    for (const ichar* p = text; *p; p++, n++) {
        if (*p == '.' || *p == '%') return false;
        // Other characters are skipped, so "(12)" reads as 12. Checking the limit after every
        // digit keeps the value from overflowing on a long run of digits.
        if (icisdigit(*p)) value = value * 10 + (*p - '0');
        if (value > 999) return false;
    }
    // The length counts every character of the label, white space and brackets included.
    return n < 6;
}

// Finds a footnote number that ended up as the last line of the paragraph above it and has the
// galley split there. The number must be a line of one word in a reference font.
void attachTrailingNumbers(KVNPage* page) {
    KVNDoc* doc = page->doc;
    for (DItem* item = page->paras; item; item = item->next) {
        Line* first = reinterpret_cast<ParaInfo*>(item)->lines;
        if (!first || !first->next) continue;
        Line* r = lineChainLast(first);
        const Line* before = lineBefore(first, r);
        // Must come before the tests below, which read the line's first word.
        if (r->wordCount >= 2 || r->wordCount == 0) continue;
        if (!fontStatsIsRefFont(doc, r->currentFont, r->currentSize)) continue;
        if (inkCount(r->words[0]->text) >= 5 || !icisbulletlist(r->words[0]->text)) continue;
        // If the line before is also in a reference font, the number does not stand out from its
        // text and the paragraph is left whole.
        if (fontStatsIsRefFont(doc, before->currentFont, before->currentSize)) continue;
        // Receives the paragraph's index in the galley that holds it; a paragraph found in no
        // galley is not split.
        int32_t j = -1;
        if (Galley* g = findGalleyOfLine(first, &j))
            galleySplitParaAt(g, j, const_cast<Line*>(before));
    }
}

void attachLeadingNumbers(KVNPage* page) {
    GalleyInfo* info = page->galleyInfo;
    // The galleys of each zone in page order: a page of many one-number
    // paragraphs (a table of figures) is not searched whole for each.
    std::unordered_map<int32_t, std::vector<Galley*>> byZone;
    for (int32_t i = 0; i < info->count; i++)
        if (Galley* g = asGalley(info->galleys[i])) byZone[g->item.zone].push_back(g);
    for (DItem* item = page->paras; item; item = item->next) {
        Line* number = reinterpret_cast<ParaInfo*>(item)->lines;
        // Only a paragraph of one line with one word that reads as a footnote label is tried; a
        // line already absorbed is passed over.
        if (!number || number->next || number->wordCount != 1 ||
            (number->flags & KVN_LINE_ABSORBED) || !footnoteLabel(number->words[0]->text))
            continue;
        bool done = false;
        // A number is joined only to a paragraph of its own zone, so a number whose zone has no
        // galley stays as it is.
        const auto zone = byZone.find(item->zone);
        if (zone == byZone.end()) continue;
        for (Galley* g : zone->second) {
            if (done) break;
            for (int32_t j = 0; j < g->paraCount && !done; j++) {
                Line* x = g->paras[j];
                if (!x || x == number || (x->flags & KVN_LINE_ABSORBED)) continue;
                // Paragraphs are offered the number in galley order and the first to take it ends
                // the search. The number's own line is then flagged, so later passes skip it.
                if (!lineTakesPrefixSuperscript(x, number->words[0])) continue;
                number->flags |= KVN_LINE_ABSORBED;
                done = true;
            }
        }
    }
}

// A single line of one visible character: the character, else 0.
ichar dropCapLetter(const Line* line) {
    // The word count is checked here so that attachDropCaps can use the line's first word without
    // testing it again.
    if (!line || line->next || (line->flags & KVN_LINE_ABSORBED) || line->wordCount == 0) return 0;
    if (inkCount(line->text) != 1) return 0;
    const ichar c = inkAt(line, 0);
    return c >= 0x21 && c <= 0xFFDF ? c : 0;
}

// Looks for the paragraph beside each single large letter and either puts the letter at its start
// or, if the paragraph already has it, only absorbs the loose copy.
void attachDropCaps(KVNPage* page) {
    GalleyInfo* info = page->galleyInfo;
    for (DItem* item = page->paras; item; item = item->next) {
        Line* f = reinterpret_cast<ParaInfo*>(item)->lines;
        const ichar letter = dropCapLetter(f);
        if (!letter) continue;
        const DPRect fb = boxOf(f);
        const float h = fb.top - fb.bottom;
        bool done = false;
        for (int32_t i = 0; i < info->count && !done; i++) {
            Galley* g = asGalley(info->galleys[i]);
            for (int32_t j = 0; g && j < g->paraCount && !done; j++) {
                Line* x = g->paras[j];
                if (!x || x == f || (x->flags & KVN_LINE_ABSORBED)) continue;
                DPRect chain;
                lineChainGetBox(&chain, x);
                float percent = 0;
                // The letter is compared with the whole paragraph's height, not just the first
                // line's, since a drop cap reaches down over several lines.
                if (!rectOverlapPercentY(&chain, &fb, &percent) || !(percent > 50)) continue;
                const DPRect xb = boxOf(x);
                // The paragraph's first line must be clearly lower than the letter: beside a
                // letter 36 high, lines up to 24 high pass.
                if (xb.top - xb.bottom > h / 1.5f) continue;
                const ichar first = inkAt(x, 0);
                // The paragraph already carries this letter as its drop cap, in either case, so
                // inserting it again would double it.
                if ((x->flags & KVN_LINE_DROP_CAP) && ictolower(first) == ictolower(letter)) {
                    f->flags |= KVN_LINE_ABSORBED;
                    done = true;
                    continue;
                }
                // The letter must start no further right than the first line and end before that
                // line does, and must reach past the galley's left edge.
                if (!(fb.left <= xb.left && fb.right < xb.right && fb.right > g->item.box.left))
                    continue;
                const ichar second = inkAt(x, 1);
                // A first letter whose case differs from the second, as in "The", shows that the
                // word is already complete. "he" and "HE" pass and can take a letter in front.
                if (icisalpha(second) && (icisupper(first) != 0) != (icisupper(second) != 0))
                    continue;
                // Set before the size test, so the first paragraph that fits by position ends the
                // search even if the letter is then not inserted.
                done = true;
                // At a text size of 10 the letter needs at least 15, and the line must be shorter
                // than 1399 characters. The zero test keeps a line of unknown size from accepting
                // any letter.
                if (x->size != 0 && f->currentSize >= 1.5f * x->size && x->length + 1 < 1400) {
                    lineInsertWord(f->words[0], x);
                    f->flags |= KVN_LINE_ABSORBED;
                }
            }
        }
    }
}

}  // namespace

// The caller frees the array. The count is zeroed first, so it is valid on every early return.
float* getWordWidths(Line* line, int32_t* count) {
    if (count) *count = 0;
    if (!line) return nullptr;
    std::vector<CharStringEntry> chars;
    const DPVisObj* previous = nullptr;
    for (int32_t i = 0; i < line->wordCount; i++) {
        const Word* w = line->words[i];
        // The parts of one text object share its character string.
        if (!w->textObject || w->textObject == previous) continue;
        previous = w->textObject;
        CharString* u = dpTextGetUnicodeCharString(w->textObject);
        if (!u) continue;
        chars.insert(chars.end(), u->chars, u->chars + u->count);
        free(u);
        if (w->spaceAfter && !chars.empty()) {
            // Marks the end of the word for the scan below. It copies the last character's
            // position, but spaces are never measured, so that has no effect on the widths.
            CharStringEntry space = chars.back();
            space.code = ' ';
            chars.push_back(space);
        }
    }
    // Each width uses up at least one character, so the array cannot overflow; it also has room
    // for at least the line's length.
    const size_t room = std::max<size_t>(chars.size(), size_t(line->length));
    auto* widths =
        static_cast<float*>(kvnMalloc(sizeof(float) * std::max<size_t>(room, 1), "getWordWidths"));
    if (!widths) return nullptr;
    int32_t n = 0;
    size_t i = 0;
    while (i < chars.size()) {
        while (i < chars.size() && icisspace(chars[i].code)) i++;
        if (i >= chars.size()) break;
        const CharStringEntry& start = chars[i];
        size_t end = i;
        while (end + 1 < chars.size() && !icisspace(chars[end + 1].code)) end++;
        // Measured between two points rather than as a difference in x, so text running at an
        // angle gets its true length.
        widths[n++] = pointDistance(start.x0, start.y0, chars[end].x1, chars[end].y1);
        i = end + 1;
    }
    // A line of nothing but spaces gives an array with a count of 0, not null, so callers must
    // test the count before reading.
    if (count) *count = n;
    return widths;
}

float lineLastWordWidth(Line* line) {
    int32_t n = 0;
    float* widths = getWordWidths(line, &n);
    // A failed allocation and a line without words both give 0.
    const float w = widths && n > 0 ? widths[n - 1] : 0;
    free(widths);
    return w;
}

float lineFirstWordWidth(Line* line) {
    int32_t n = 0;
    float* widths = getWordWidths(line, &n);
    const float w = widths && n > 0 ? widths[0] : 0;
    free(widths);
    return w;
}

// The order matters: trailing numbers are split off first, leading numbers are then flagged before
// the galleys drop footnote paragraphs, and drop caps come last and skip lines absorbed by then.
// The null tests here are what let the passes use the galley info unchecked.
int pageAttachMarkers(KVNPage* page) {
    if (!page || !page->doc || !page->galleyInfo) return 0;
    if (!(page->doc->features & KVN_FEATURE_DROP_CAPS)) return 0;
    attachTrailingNumbers(page);
    attachLeadingNumbers(page);
    galleysDropFootnoteParas(page);
    attachDropCaps(page);
    return 0;
}
