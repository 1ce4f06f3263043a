// Lines of a page: whether a word that does not continue the last line
// starts a new paragraph and why, list markers, leaders and text objects
// kept apart by clips or groups.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpbidi.h"
#include "dpd/font/dpfont.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnlinepriv.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

using kvnline::isWhite;
using kvnline::kTiny;

namespace {

bool isLeaderChar(ichar c) { return c == '-' || c == '.' || c == '_'; }

// The full stop counts as a closing bracket here, so "1.", "a)" and "iv]" all end a marker in the
// same way.
bool isBracket(ichar c) { return c == ']' || c == ')' || c == '.'; }

// Only i, l, v and x count, in either case. A marker such as "c)" therefore fails the roman test
// in listMarkerKind and is taken as a single letter, kind 4 instead of 8.
bool romanLetter(ichar c) {
    c = ictolower(c);
    return c == 'i' || c == 'l' || c == 'v' || c == 'x';
}

bool hyphenChar(ichar c) { return c == '-' || c == 0x00AD || (c >= 0x2010 && c <= 0x2015); }

// Answers null when the name is null or the document has no statistic for this name and size, so
// callers must test the result before reading it.
const FontStat* statOf(const KVNDoc* doc, const char* name, float size) {
    const int32_t i = name ? fontStatsFind(doc, name, size) : -1;
    return i >= 0 && i < doc->fontStatCount ? doc->fontStats[i] : nullptr;
}

bool wordIsBold(const KVNDoc* doc, const Word* w) {
    const FontStat* s = statOf(doc, w->statName, w->size);
    return s && s->bold;
}

bool endsSentence(const Line* line) { return istrEndsSentence(line->text) != 0; }

bool clipText(const Word* w) { return (dpTextGetRenderMode(w->textObject) & 0xF) == 7; }

// The size whose words hold the most characters of the line.
float modalSize(const Line* line) {
    float best = line->size;
    int32_t bestCount = -1;
    for (int32_t i = 0; i < line->wordCount; i++) {
        const float s = line->words[i]->size;
        // A size equal to the best so far was already counted over the whole line from its first
        // word. Other sizes may be counted again from a later word, but that count cannot be
        // higher than their first. On a tie the earlier size stays, and a line without words
        // answers line->size.
        if (bestCount >= 0 && std::fabs(s - best) < kTiny) continue;
        int32_t count = 0;
        for (int32_t j = i; j < line->wordCount; j++)
            if (std::fabs(line->words[j]->size - s) < kTiny) count += istrlen(line->words[j]->text);
        if (count > bestCount) {
            bestCount = count;
            best = s;
        }
    }
    return best;
}

// Turns a copy of the quad back by the angle about the origin. Boxes can be compared with one
// another only if they were all turned by the same angle.
void boundsRotated(DPRect* out, const DPQuad& q, double angle) {
    DPQuad r = q;
    dpQuadRotate(&r, -angle, 0, 0);
    quadBounds(out, &r);
}

}  // namespace

// Looks for four equal leader characters in a row. Blanks and separators are passed over without
// ending the run, so ". . . ." counts, while ".-.-" starts again at 1 with each change.
int textHasLeader(const ichar* text) {
    int run = 0;
    ichar last = 0;
    for (const ichar* p = text; p && *p; p++) {
        const ichar c = *p;
        if (c == ' ' || c == KVN_WORD_SEPARATOR || c == KVN_GAP_SPACE) continue;
        if (isLeaderChar(c)) {
            run = c == last ? run + 1 : 1;
            last = c;
            if (run >= 4) return 1;
        } else {
            run = 0;
            last = 0;
        }
    }
    return 0;
}

// The copy is allocated with malloc and belongs to the caller, who frees it. Dropping separators
// can only shorten the text, so n + 1 characters are enough.
ichar* convertWordBreak(const ichar* text) {
    const int n = istrlen(text);
    auto* out = static_cast<ichar*>(malloc(size_t(n + 1) * sizeof(ichar)));
    if (!out) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "convertWordBreak");
        return nullptr;
    }
    int k = 0;
    for (int i = 0; i < n; i++)
        if (text[i] != KVN_WORD_SEPARATOR) out[k++] = text[i];
    out[k] = 0;
    return out;
}

// Answers 1 for a bullet, 2 for a number or a dash, 4 for a single letter, 8 for roman letters and
// 0 for no marker. The roman test stands before the letter test, as "v)" would pass both.
int listMarkerKind(KVNDoc* doc, const ichar* text, Word* word) {
    if (!text || !text[0]) return 0;
    const bool listBreaks = doc && (doc->xFeatures & KVN_XFEATURE_LIST_BREAKS);
    const ichar c = text[0];
    // With list breaks on, an opening bracket is skipped and the rest judged alone: "(a)" is read
    // as "a)" and gives 4. Without the feature or without a document it gives 0.
    if (c == '[' || c == '{' || c == '(')
        return listBreaks ? listMarkerKind(doc, text + 1, word) : 0;
    if (c == 0x0080 || c == 0x00B7 || c == 0x2022 || c == '*') return 1;
    if (icisdigit(c)) {
        int i = 0, value = 0;
        while (icisdigit(text[i]) || (text[i] == KVN_WORD_SEPARATOR && icisdigit(text[i + 1]))) {
            // The cap keeps a long run of digits from overflowing: the largest intermediate value
            // is 1000 * 10 + 9. A capped value still fails both range tests below.
            if (icisdigit(text[i])) value = std::min(value * 10 + (text[i] - '0'), 1000);
            i++;
        }
        if (isBracket(text[i]) && value < 100) return 2;
        // A number without a bracket needs real white space after it, not just a separator, and
        // then something other than a lower-case letter. "3 Results" gives 2, while "3 results"
        // and "1 Results" give 0.
        if (value >= 2 && value <= 99) {
            int j = i;
            if (text[j] == KVN_WORD_SEPARATOR) j++;
            if (text[j] && isWhite(text[j]) && text[j] != KVN_WORD_SEPARATOR) {
                while (text[j] && isWhite(text[j])) j++;
                if (text[j] && !icislower(text[j])) return 2;
            }
        }
        return 0;
    }
    if (romanLetter(c)) {
        int i = 0;
        while (romanLetter(text[i])) i++;
        if (isBracket(text[i])) return 8;
    }
    if (icisalpha(c) && isBracket(text[1])) {
        const int n = istrlen(text);
        // A second full stop at the fourth character marks an abbreviation: "e.g." gives 0, while
        // "b) text" gives 4.
        if (n > 3 && text[3] == '.') return 0;
        return 4;
    }
    // A dash is a marker only with real white space after it and no lower-case letter next: "-
    // Item" gives 2, "-5" and "- item" give 0.
    if (hyphenChar(c)) {
        int i = 1;
        bool white = false;
        while (text[i] && isWhite(text[i])) {
            if (text[i] != KVN_WORD_SEPARATOR) white = true;
            i++;
        }
        if (white && text[i] && !icislower(text[i])) return 2;
    }
    return 0;
}

int listMarkerIfEnabled(KVNDoc* doc, const ichar* text, Word* word) {
    if (!doc || !(doc->xFeatures & KVN_XFEATURE_LIST_BREAKS)) return 0;
    return listMarkerKind(doc, text, word);
}

// Answers 1 when the word starts a new paragraph and 0 when it stays in the current one. The tests
// run in order and the first to decide wins, so moving one changes results. Several exits answer 1
// without writing *reason, so the caller must give it a value beforehand.
int wordStartsParagraph(KVNPage* page, Word* w, uint32_t* reason, int skipZone) {
    if (!page || !w) return 0;
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    const uint32_t features = doc->features;
    auto answer = [&](uint32_t code) {
        if (reason) *reason = code;
        return 1;
    };
    if (features & KVN_FEATURE_SHATTER) return 1;
    Line* head = page->lineHead;
    Line* last = page->lineTail;
    DPObj* tag = wordGetProps(w);
    if (!head || !last || last->wordCount == 0) {
        page->lastTag = tag;
        return 1;
    }
    Word* lastFirst = last->words[0];
    Word* lastWord = last->words[last->wordCount - 1];
    // Clip text joins only clip text with the same clipTextCount, and only when
    // dpVisListFirstMarking finds nothing for the two objects. A clip word next to a normal one
    // breaks the paragraph.
    if (clipText(w) || clipText(lastFirst)) {
        if (clipText(w) && clipText(lastFirst) &&
            static_cast<DPTextObj*>(w->textObject)->clipTextCount ==
                static_cast<DPTextObj*>(lastFirst->textObject)->clipTextCount) {
            DPRect media = page->geometry.mediaBox;
            if (!dpVisListFirstMarking(&media, lastFirst->textObject, w->textObject)) return 0;
        }
        return answer(KVN_LINE_STRUCTURE);
    }
    if (dpVisObjGetFormGroup(w->textObject) != dpVisObjGetFormGroup(lastFirst->textObject))
        return 1;
    // Where the document marks its paragraphs, the marks decide alone: another dictionary than the
    // current one breaks, the same one goes on unless the galley IDs differ. None of the geometry
    // below is then looked at.
    if (DPDict* para = dpTextGetPara(doc->engineDoc, w->textObject)) {
        if (para != doc->currentPara) return answer(KVN_LINE_STRUCTURE);
        if (!dpTextHasGalleyID(doc->engineDoc, w->textObject)) return 0;
        if (dpTextGetGalleyID(doc->engineDoc, w->textObject) ==
            dpTextGetGalleyID(doc->engineDoc, lastFirst->textObject))
            return 0;
        return answer(KVN_LINE_GALLEY_ID);
    }
    if (dpVisObjGetOC(lastFirst->textObject) != dpVisObjGetOC(w->textObject))
        return answer(KVN_LINE_ZONE_BREAK);
    if (dpGetForceGalleyMember()) return 0;
    DPRect P = page->runBox, B, W = w->box;
    quadBounds(&B, &last->quad);
    // runBox holds the bounds before the tail, so the last line's box is added to make P cover the
    // whole run.
    rectUnion(&P, &P, &B);
    if (!skipZone && !dpTextHasTabMark(w->textObject)) {
        bool apart = pageRuleBetween(page, &B, &W) != 0;
        if (!apart && page->geometry.zones && page->geometry.zones->next) {
            apart = galleyFindZone(page, &P) != galleyFindZone(page, &W);
            pagePassOverPending(page);
        }
        if (apart) return answer(KVN_LINE_ZONE_BREAK);
    }
    page->lastTag = tag;
    const double a = dpTextGetAngle(w->textObject), b = dpTextGetAngle(lastWord->textObject);
    if (std::fabs(a - b) > 0.1) return answer(KVN_LINE_CHANGE);
    if (!(doc->xFeatures & KVN_XFEATURE_IGNORE_CLIPS) &&
        textObjectsSeparated(lastWord->textObject, w->textObject) && !lastWord->removed &&
        !w->removed)
        return answer(KVN_LINE_ZONE_BREAK);
    const int quarter = page->geometry.frame ? page->geometry.frame->code * 90 : 0;
    int turned = int(a < 0 ? a + 360 : a);
    // Text that does not follow the page's quarter turn has all three boxes turned back by its own
    // angle, so that left, right and bottom below mean the same as for upright text. An angle of
    // -90 becomes 270 and matches code 3.
    if (turned != quarter) {
        const double angle = a;
        boundsRotated(&B, last->quad, angle);
        boundsRotated(&W, w->quad, angle);
        DPQuad pq;
        lineChainGetQuad(&pq, head);
        boundsRotated(&P, pq, angle);
    }
    if (lineIsBlank(head)) return answer(KVN_LINE_STRUCTURE);
    // The fallback of 1 keeps the divisions by m below from dividing by zero.
    const float m = modalSize(last) > 0 ? modalSize(last) : 1;
    float g = fontStatsLeadingFor(doc, last->size);
    const float V = (B.bottom - W.bottom) / m;
    // Vertical text advances by columns to the left, so the step is measured between left edges
    // and the start of a column between tops.
    if (dpFontGetWMode(w->font)) {
        const float d = P.left - W.left;
        return d > 2 * w->size || d < 0 || std::fabs(W.top - P.top) > w->size / 1.8f;
    }
    // V is the step down to the word in units of the modal size. With bottoms at 700 and 686 and m
    // at 10 it is 1.4, which a leading of 1.2 accepts. The second try, with the leading of m, can
    // only rescue a step that was too large, as the other two conditions do not depend on g.
    if (V - g > 0.3f || W.bottom > B.top || V < 0) {
        g = fontStatsLeadingFor(doc, m);
        if (V - g > 0.3f || W.bottom > B.top || V < 0) return answer(KVN_LINE_CHANGE);
    }
    if (Line* before = page->lineBeforeTail) {
        DPRect K;
        quadBounds(&K, &before->quad);
        const float advance = (K.bottom - B.bottom) / m;
        const float percent = std::fabs(w->size - m) * 100 / m;
        // A changed line pitch alone is not enough: it needs a sentence end followed by a capital,
        // or a size that differs by 26 percent or more. A last word in subscript with the same
        // font and size as the new word is taken as wrapped and keeps the paragraph.
        if (std::fabs(advance - V) > 0.1f &&
            ((endsSentence(last) && istrStartsUpper(w->text)) || int(percent) > 25)) {
            const bool wrappedSubscript = lastWord->style == KVN_WORD_SUBSCRIPT &&
                                          lastWord->font == w->font &&
                                          std::fabs(lastWord->size - w->size) < kTiny;
            if (wrappedSubscript) return 0;
            return answer(KVN_LINE_CHANGE);
        }
    }
    // A single line that is bold at both ends, followed by a word that is not bold, stands as a
    // paragraph of its own.
    if (head == last && wordIsBold(doc, head->words[0]) &&
        wordIsBold(doc, head->words[head->wordCount - 1]) && !wordIsBold(doc, w))
        return 1;
    if (page->dropCapFound && rectOverlapYTol(&page->dropCapBox, &W)) return 0;
    if (dpBidiIsLTR(last->text)) {
        const float t = (P.right - P.left) / 60;
        if (W.left > B.left + t && !icislower(w->text[0]) && !icispunct(w->text[0])) {
            float gapLeft = 0;
            const int gapAt = lineListGap(last, &gapLeft);
            pagePassOverPending(page);
            // The word lines up with the text behind the last line's list gap, so it continues
            // that item although it is indented.
            if (gapAt > 0 && std::fabs(W.left - gapLeft) <= 1) return 0;
            if (!listMarkerIfEnabled(doc, last->text, lastFirst))
                return answer(listMarkerIfEnabled(doc, w->text, w) ? KVN_LINE_LIST_ITEM
                                                                   : KVN_LINE_INDENT);
        }
        if (head != last && std::fabs(B.left - W.left) > t && endsSentence(last))
            return answer(KVN_LINE_INDENT);
        if (B.left - W.right > (B.right - B.left) / 2) return answer(KVN_LINE_INDENT);
        const float d = std::fabs(B.bottom - W.bottom) * 100 / m;
        // Bottoms less than 3 percent of the size apart mean that the word stands beside the last
        // line instead of below it.
        if (d < 3 || (W.right < B.left && d < 10)) return answer(KVN_LINE_PARA_START);
    }
    page->dropCapFound = 0;
    if (isWhite(w->text[0]) && w->text[0] != KVN_WORD_SEPARATOR && w->text[1] &&
        isWhite(w->text[1]))
        return answer(KVN_LINE_INDENT);
    if (w->text[0] == 0x00B6) return answer(KVN_LINE_CHANGE);
    // The size is compared with the last word of plain style, so a superscript or a lone blank at
    // the line's end does not distort it. Without such a word f is the new word's whole size.
    const Word* plain = nullptr;
    for (int32_t k = last->wordCount - 1; k >= 0 && !plain; k--) {
        const Word* x = last->words[k];
        const bool lone = x->text && x->text[0] && isWhite(x->text[0]) && !x->text[1];
        if (!lone && x->style == 0) plain = x;
    }
    const float f = std::fabs((plain ? plain->size : 0) - w->size);
    // A size step above 3 breaks by itself, one between 1.5 and 3 only after a sentence end.
    if (f > 1.5f && (f > 3 || endsSentence(last))) return 1;
    if (plain) {
        const FontStat* sp = statOf(doc, plain->statName, plain->size);
        const FontStat* sl = statOf(doc, last->font, last->size);
        const FontStat* sw = statOf(doc, w->statName, w->size);
        if (sp && sp->fontClass && sl && sl->fontClass &&
            (!sw || !sw->fontClass || (strcmp(sw->name, sp->name) != 0 && f >= 1)))
            return 1;
    }
    if (kvnRunwayGetLimit(runway, KVN_LIMIT_PARA_FONT_DIFF) != 0 &&
        strcmp(last->currentFont, w->statName ? w->statName : "") != 0)
        return 1;
    if (listMarkerIfEnabled(doc, w->text, w) &&
        (endsSentence(last) || (head->flags & KVN_LINE_LIST_ITEM) ||
         listMarkerIfEnabled(doc, head->text, head->words[0])))
        return answer(KVN_LINE_LIST_ITEM);
    if (textHasLeader(last->text)) return answer(KVN_LINE_BREAK);
    if (W.left > P.right) return 1;
    if (P.left - W.left > 44 && page->lineCount > 2 && endsSentence(last) &&
        istrStartsUpper(w->text))
        return 1;
    if (last->wordCount == 1 && lastFirst->text[0] == ' ' && !lastFirst->text[1] &&
        wordIsRealSpace(runway, lastFirst))
        return answer(KVN_LINE_CHANGE);
    if (head->wordCount >= 2) {
        float gapLeft = 0;
        const int gapAt = lineListGap(head, &gapLeft);
        pagePassOverPending(page);
        Word* h0 = head->words[0];
        Word* h1 = head->words[1];
        // The word repeats the label that opened the run, with the same text and font name, where
        // the second word has another font. The names are compared as pointers, not as strings.
        if (gapAt > 0 && !listMarkerKind(doc, h0->text, h0) && h0->statName == w->statName &&
            h1->statName != w->statName && istrcmp(h0->text, w->text) == 0)
            return answer(KVN_LINE_LIST_ITEM);
    }
    return 0;
}
