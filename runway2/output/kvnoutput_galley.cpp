// Galley text through a style: the text iterator over a galley chain's
// lines and words, hyphen joining at line ends, and the paragraph, galley,
// page and line-break texts written around the words.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnhyphen.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnoutputpriv.h"
#include "runway2/output/kvnstyle.h"

// Turns the words of a galley chain into text written through a style. A text iterator walks the
// lines and leaves one word at a time, together with event bits that tell what was crossed to
// reach it: a new line, a new galley, a page change or a joined hyphen. styleOutputNextWord reads
// those bits and writes the closing and opening texts or breaks before the word itself. The bits
// are reset by the next textIterNextChar, so a word must be written before another is taken.
// galleyOutput drives this with the style's own iterator; paraWriteToText uses a private one over
// a single paragraph and collects the text in memory.
static_assert(int(KVN_ITER_WORD_SIZE) >= int(KVN_LINE_TEXT_SIZE), "a word may fill its line");

namespace {

// A line that runs on from the one before without a break (a table cell's
// line).
constexpr uint32_t kNoBreakBefore = KVN_LINE_TABLE_CELL;
// Style byte of a word that never joins across a line end: a subscript.
constexpr uint8_t kNoJoin = '@';
// Steps of one walk along a paragraph's lines; a damaged chain stops here.
constexpr int32_t kLineWalkLimit = 1000000;
// Line flag 0x2000: a paragraph's text takes a line feed before the line
// (the line flags of the analysis give the bit no name).
constexpr uint32_t kLineFeedLine = 0x2000;

KVNDoc* iterDoc(const TextIter* it) {
    return it && it->galley && it->galley->item.page ? it->galley->item.page->doc : nullptr;
}

// 255 stands for "no entity"; enterGalley tests for the same value before it lets markup span two
// galleys.
int32_t lineEntity(const Line* line) {
    return line && line->paragraph ? line->paragraph->entity : 255;
}

bool isHyphen(ichar c) { return c == '-' || c == 0x00AD; }
bool isBlank(ichar c) { return c == ' ' || c == 0xE001; }

void setOutputBox(KVNPage* page, const DPRect& box) {
    if (page) page->geometry.outputArea = box;
}

void setChainBox(KVNPage* page, Line* line) {
    if (page && line) lineChainGetBox(&page->geometry.outputArea, line);
}

// Steps 1 to 3 of taking the next word: the word, its record and style
// byte, with no hyphen joining. 0 at the end of the chain.
int nextRawWord(TextIter* it) {
    // The text and the word records run in parallel: cursor walks the characters, wordIndex the
    // records, and both must move together. With "the", a separator and "cat", the first call
    // copies 0 to 3 and leaves cursor 3 and wordIndex 1; the second skips the separator, copies 4
    // to 7 and leaves 7 and 2. A line ends as soon as either its text or its records run out.
    for (;;) {
        Line* line = it->line;
        if (line) {
            const int32_t length = std::min(line->length, int32_t(KVN_LINE_TEXT_SIZE - 1));
            while (it->cursor < length && line->text[it->cursor] == KVN_WORD_SEPARATOR)
                it->cursor++;
            if (it->cursor < length && it->wordIndex < line->wordCount) {
                int32_t end = it->cursor;
                // A zero character ends a word too. The cursor then stays on it and the following
                // words come out empty, but wordIndex still rises, so the line ends at its word
                // count.
                while (end < length && line->text[end] != KVN_WORD_SEPARATOR && line->text[end])
                    end++;
                // The copy has no bound check of its own. At most KVN_LINE_TEXT_SIZE - 1
                // characters plus the closing zero are stored, which the assertion at the top of
                // the file guarantees will fit.
                memcpy(it->wordText, line->text + it->cursor,
                       size_t(end - it->cursor) * sizeof(ichar));
                it->wordText[end - it->cursor] = 0;
                it->word = line->words[it->wordIndex];
                it->wordFlags = line->styles[it->wordIndex];
                it->wordIndex++;
                it->cursor = end;
                // A taken word is passed over only after cursor and wordIndex have moved, so the
                // records stay in step with the text.
                if (it->word && it->word->taken) continue;
                return 1;
            }
        }
        // This is also how a fresh iterator, whose line is still null, reaches its first line. The
        // step may succeed with a null line for an empty paragraph slot; the loop then simply
        // steps again.
        if (!textIterNextPara(it)) return 0;
    }
}

// 1 when no further word follows in the current line.
bool atLastWord(const TextIter* it) {
    // Expects the state nextRawWord leaves behind: cursor and wordIndex already stand past the
    // current word.
    const Line* line = it->line;
    if (!line || it->wordIndex >= line->wordCount) return true;
    const int32_t length = std::min(line->length, int32_t(KVN_LINE_TEXT_SIZE - 1));
    for (int32_t i = it->cursor; i < length; i++)
        if (line->text[i] != KVN_WORD_SEPARATOR) return false;
    return true;
}

// The single character of the line's next word, or 0 when that word is
// longer (or missing).
ichar nextSingleChar(const TextIter* it, int32_t* end) {
    const Line* line = it->line;
    const int32_t length = std::min(line->length, int32_t(KVN_LINE_TEXT_SIZE - 1));
    int32_t i = it->cursor;
    while (i < length && line->text[i] == KVN_WORD_SEPARATOR) i++;
    if (i >= length) return 0;
    int32_t j = i;
    while (j < length && line->text[j] != KVN_WORD_SEPARATOR) j++;
    // A trailing gap space belongs to the word, not to its character.
    int32_t k = j;
    while (k > i + 1 && isBlank(line->text[k - 1])) k--;
    // For the word "- " i stands on the hyphen, j two further on, and k steps back over the blank
    // to i + 1, so the hyphen is returned. The caller gets j as the end, which moves its cursor
    // past the blank as well.
    if (k != i + 1) return 0;
    *end = j;
    return line->text[i];
}

// The gap lines between the open paragraph's last line and line L of the
// same galley.
int writeParaGapLines(KVNPage* page, StyleObject* style, Line* open, Line* next) {
    KVNDoc* doc = page->doc;
    Line* last = lineChainLast(open);
    // Box distances mean a gap only inside one galley; the step between galleys gets its gap lines
    // from galleyWriteGapLines instead.
    if (!last || findGalleyOfLine(last, nullptr) != findGalleyOfLine(next, nullptr)) return 0;
    int32_t steps = 0;
    const float leading = paraGetLeading(open, 0, &steps);
    if (leading == 0) return 0;
    DPRect lastBox, nextBox;
    quadBounds(&lastBox, &last->quad);
    quadBounds(&nextBox, &next->quad);
    // When the size or font changes, the open paragraph's leading is no measure for the gap, so
    // the lines are counted from the boxes and the next line's size, up to a fixed maximum.
    if (std::fabs(last->size - next->size) >= 0.0005f || strcmp(last->font, next->font) != 0) {
        const int count = gapLineCount(page, 0, &lastBox, &nextBox, next->size);
        return outputWriteForcedBreaks(doc, style, std::min(count, int(KVN_OUTPUT_MAX_GAP_LINES)));
    }
    // With the same font, one break at most is written. At a leading of 12, a gap of 12 points
    // gives 1.0 and a break, while a gap of 10 gives about 0.83 and none.
    if ((lastBox.bottom - nextBox.top) / leading > 0.86f)
        return outputWriteForcedBreaks(doc, style, 1);
    return 0;
}

// Opens line L's paragraph: the line becomes the open line.
int openPara(KVNPage* page, StyleObject* style, Line* line) {
    // The paragraph being left is marked before openLine is replaced, since openLine is the way to
    // reach it. For the first line, which galleyOutput has already put in openLine, this marks the
    // paragraph that is just opening.
    if (style->openLine && style->openLine->paragraph) style->openLine->paragraph->written = 1;
    style->openLine = line;
    setChainBox(page, line);
    return pageWriteParaStart(page, style, lineEntity(line), &style->paraOpen, line);
}

// The step into the next galley of the chain: the previous galley (and its
// paragraph) closed unless "SpanGalleys" keeps them open, the page texts on
// a page change, the new galley opened.
int enterGalley(StyleObject* style, Galley* previous, Galley* next, bool pageChange) {
    KVNPage* from = previous->item.page;
    KVNPage* to = next->item.page;
    KVNDoc* doc = to->doc;
    Runway* runway = doc->runway;
    int rc = galleyWriteGapLines(next, previous, style);
    // The iterator has already moved the document to the new galley's page. The closing texts
    // belong to the old galley, so its box and page are put back until they are written.
    setOutputBox(from, previous->item.box);
    kvnDocSetCurrentPage(doc, from->index);
    const int32_t entity = previous->item.entity;
    const bool keepOpen = (doc->features & KVN_FEATURE_SPAN_GALLEYS) &&
                          next->item.entity == entity && entity != 255 &&
                          kvnEntityGetSpanMarkup(runway, entity);
    // Texts nest as page, galley, entity, paragraph. They are closed here from the inside out and
    // opened below from the outside in; the new paragraph is left to styleOutputNextWord. Changing
    // the order would break the nesting of the written markup.
    if (!rc && !keepOpen) {
        if (style->paraOpen)
            rc = pageWriteParaEnd(from, style, lineEntity(style->openLine), &style->paraOpen);
        if (!rc && outputEntityMarksEach(runway, entity))
            rc = kvnDocWriteEntityMarkup(doc, style, entity, 0);
        if (!rc) rc = docWriteGalleySection(doc, style, 0);
    }
    if (!rc && pageChange) rc = docWritePageSection(doc, style, 0);
    // The switch of page sits between the two page sections: the end text is written with the old
    // page current, the start text with the new one.
    if (!rc) {
        setOutputBox(to, next->item.box);
        kvnDocSetCurrentPage(doc, to->index);
        if (pageChange) rc = docWritePageSection(doc, style, 1);
    }
    if (!rc && !keepOpen) {
        rc = docWriteGalleySection(doc, style, 1);
        if (!rc && outputEntityMarksEach(runway, next->item.entity))
            rc = kvnDocWriteEntityMarkup(doc, style, next->item.entity, 1);
    }
    // With style->galley cleared, styleOutputNextWord does not take a half-closed galley as the
    // one to leave.
    if (rc) {
        style->galley = nullptr;
        return kvnErrorOr(rc);
    }
    style->galley = next;
    // Without "SpanGalleys" the next word must find no open paragraph, so that it opens one in the
    // new galley.
    if (!(doc->features & KVN_FEATURE_SPAN_GALLEYS)) style->paraOpen = 0;
    return 0;
}

}  // namespace

int textIterNextPara(TextIter* it) {
    KVNDoc* doc = iterDoc(it);
    if (!doc || it->done) return 0;
    Line* line = nullptr;
    for (int32_t steps = 0; steps < kLineWalkLimit; steps++) {
        if (it->line && it->line->next) {
            line = it->line->next;
        } else {
            Galley* galley = it->galley;
            // lineIndex counts paragraph slots from 1. It starts at 0, so the first step reaches
            // paras[0]; the count is capped by the size of the array.
            it->lineIndex++;
            if (it->lineIndex > std::min<int32_t>(galley->paraCount, KVN_GALLEY_PARAS)) {
                Galley* next = galley->chainNext;
                // A galley already written ends the walk as if the chain stopped there. As galleys
                // are marked on entry, a chain that loops back ends here too.
                if (!next || next->item.written || !next->item.page) {
                    it->done = 1;
                    it->line = nullptr;
                    return 0;
                }
                if (next->item.page != galley->item.page) {
                    kvnDocSetCurrentPage(doc, next->item.page->index);
                    it->events |= KVN_ITER_PAGE_CHANGE;
                }
                next->item.written = 1;
                it->events |= KVN_ITER_NEW_GALLEY;
                it->galley = next;
                it->lineIndex = 1;
                galley = next;
            }
            line = nullptr;
            if (it->lineIndex <= std::min<int32_t>(galley->paraCount, KVN_GALLEY_PARAS))
                line = galley->paras[it->lineIndex - 1];
            // An empty slot, or a galley without paragraphs, is reported as a step with no line.
            // The event bits gathered so far are kept, and the next call moves on to the following
            // slot.
            if (!line) {
                it->events |= KVN_ITER_NEW_LINE;
                it->line = nullptr;
                return 1;
            }
        }
        it->line = line;
        // it->line is set before the skip so that the next round continues from the absorbed line.
        // Its flags are not added to the events.
        if (line->flags & KVN_LINE_ABSORBED) continue;
        // The bits are added, not assigned: if a line yields no word, its flags carry over to the
        // first word found after it, so a paragraph start on a wordless line is not lost.
        it->events |= line->flags | KVN_ITER_NEW_LINE;
        it->wordIndex = 0;
        it->cursor = 0;
        it->galley->item.page->currentPara = line;
        return 1;
    }
    it->done = 1;
    it->line = nullptr;
    return 0;
}

int textIterNextChar(TextIter* it) {
    if (!it) return 0;
    // A join made for the previous word turns into "continues" for this one; all other bits start
    // afresh.
    it->events = (it->events & KVN_ITER_JOINED) ? uint32_t(KVN_ITER_CONTINUES) : 0u;
    if (!nextRawWord(it)) return 0;
    // The word completes one begun on the line before, so the break and paragraph start of its own
    // line are dropped; otherwise they would be written in the middle of the word.
    if (it->events & KVN_ITER_CONTINUES)
        it->events &= ~uint32_t(KVN_LINE_BREAK | KVN_LINE_PARA_START);
    KVNDoc* doc = iterDoc(it);
    if (!doc || !(doc->features & KVN_FEATURE_DEHYPHENATE) || !it->line) return 1;
    Runway* runway = doc->runway;
    DPFont* font = it->word ? it->word->font : nullptr;
    if (atLastWord(it)) {
        if (lineEndsWithHyphen(runway, it->wordText, font)) textIterJoinHyphenated(it);
        return 1;
    }
    // A hyphen standing as a word of its own after the word: it joins the
    // word first.
    int32_t end = 0;
    const int32_t length = istrlen(it->wordText);
    // A word ending in a blank is set apart from the hyphen after it, so that hyphen is left as a
    // word of its own.
    if (length == 0 || isBlank(it->wordText[length - 1])) return 1;
    const ichar single = nextSingleChar(it, &end);
    if (!single || it->wordIndex + 1 != it->line->wordCount) return 1;
    if (!lineEndsWithHyphen(runway, it->line->text, font)) return 1;
    // Room is needed for the added character and the closing zero. "inter" has length 5: the
    // hyphen goes to index 5 and the zero to index 6.
    if (length + 1 >= KVN_ITER_WORD_SIZE) return 1;
    it->wordText[length] = single;
    it->wordText[length + 1] = 0;
    it->wordIndex++;
    it->cursor = end;
    textIterJoinHyphenated(it);
    return 1;
}

void textIterJoinHyphenated(TextIter* it) {
    KVNDoc* doc = iterDoc(it);
    if (!doc || !it->line) return;
    // The look-ahead walks a copy; what it marks on the way is put back.
    TextIter ahead = *it;
    Galley* const nextGalley = it->galley->chainNext;
    KVNPage* const page = it->galley->item.page;
    Line* const currentPara = page->currentPara;
    KVNPage* const nextPage = nextGalley ? nextGalley->item.page : nullptr;
    Line* const nextPara = nextPage ? nextPage->currentPara : nullptr;
    const int32_t currentPage = doc->currentPage;
    ahead.line = it->line;
    // Cursor and wordIndex are put at the end of the line, so the look-ahead starts with the next
    // line even if words remain here.
    ahead.cursor = it->line->length;
    ahead.wordIndex = it->line->wordCount;
    const int found = nextRawWord(&ahead);
    // The look-ahead enters only galleys not written yet, marking each: from
    // the next galley up to the one it stopped in, they are unwritten again.
    if (ahead.galley != it->galley) {
        for (Galley* g = nextGalley; g; g = g->chainNext) {
            g->item.written = 0;
            if (g == ahead.galley) break;
        }
    }
    if (nextPage) nextPage->currentPara = nextPara;
    page->currentPara = currentPara;
    doc->currentPage = currentPage;
    // Nothing follows in the chain, so the word keeps its hyphen and no join is noted.
    if (!found) return;
    ichar first[KVN_ITER_WORD_SIZE];
    istrcpy(first, it->wordText);
    int32_t n = istrlen(first);
    while (n > 0 && (isHyphen(first[n - 1]) || isBlank(first[n - 1]))) n--;
    first[n] = 0;
    const ichar* second = ahead.wordText;
    while (*second && (isBlank(*second) || isHyphen(*second))) second++;
    // A next line that starts with nothing but hyphens still continues the
    // word: the hyphen check keeps the hyphen then.
    const char* fontName = it->word && it->word->statName ? it->word->statName : it->line->font;
    // "inter-" before "national" becomes "inter" when the hyphen check agrees; the second half is
    // not appended but comes as the next word. If the check refuses, or the word has the no-join
    // style, the hyphen stays in wordText.
    if (it->wordFlags != kNoJoin && n > 0 && kvnRunwayHyphenCanJoin(doc, first, second, fontName))
        istrcpy(it->wordText, first);
    // Set even when the hyphen was kept: "well-" and "known" must still meet without a line break,
    // giving "well-known".
    it->events |= KVN_ITER_JOINED;
}

int styleOutputNextWord(StyleObject* style) {
    if (!style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "styleOutputNextWord");
    TextIter* it = &style->textIter;
    KVNDoc* doc = iterDoc(it);
    Line* line = it->line;
    if (!doc || !line) return 0;
    KVNPage* page = it->galley->item.page;
    const uint32_t events = it->events;
    const bool newGalley = events & KVN_ITER_NEW_GALLEY;
    const bool spanGalleys = doc->features & KVN_FEATURE_SPAN_GALLEYS;
    const bool sections = style->sectionMode || kvnStyleGetSectionForce(style, KVN_SECTION_PARA);
    // enterGalley moves style->galley on to the iterator's galley, so one crossing writes its
    // texts once. It has to run before the paragraph tests below, because it may change paraOpen.
    if (newGalley && style->galley && style->galley != it->galley) {
        if (int rc = enterGalley(style, style->galley, it->galley, events & KVN_ITER_PAGE_CHANGE))
            return rc;
    }
    const bool firstWord = events & KVN_ITER_NEW_LINE;
    const bool boundary = firstWord && (events & (KVN_LINE_PARA_START | KVN_LINE_LIST_ITEM));
    if (boundary && style->paraOpen) {
        // The end text is written with the box of the paragraph it closes; openPara then sets the
        // box of the new one.
        setChainBox(page, style->openLine);
        if (sections && (doc->features & KVN_FEATURE_PARA_GAPS) && !newGalley) {
            if (int rc = writeParaGapLines(page, style, style->openLine, line)) return rc;
        }
        if (!(newGalley && !spanGalleys)) {
            if (int rc =
                    pageWriteParaEnd(page, style, lineEntity(style->openLine), &style->paraOpen))
                return kvnErrorOr(rc);
            if (int rc = openPara(page, style, line)) return kvnErrorOr(rc);
        }
    } else if (boundary) {
        if (int rc = openPara(page, style, line)) return kvnErrorOr(rc);
    }
    if (firstWord) {
        if (events & KVN_LINE_PARA_START) {
            if ((events & KVN_LINE_BREAK) && sections) {
                if (!style->paraOpen && it->line) {
                    if (int rc = openPara(page, style, line)) return kvnErrorOr(rc);
                }
                if (int rc = outputWriteForcedBreaks(doc, style, 1)) return rc;
            }
        } else {
            // A line inside a paragraph is parted from the line before by a forced break or a
            // plain newline. A continued word gets neither, and a table cell's line gets none when
            // it has just opened the paragraph itself.
            bool skipBreak = false;
            if (!style->paraOpen) {
                if (int rc = openPara(page, style, line)) return kvnErrorOr(rc);
                skipBreak = line->flags & kNoBreakBefore;
            }
            if (!skipBreak && !(events & KVN_ITER_CONTINUES)) {
                int rc = 0;
                if ((doc->features & KVN_FEATURE_LINE_BREAKS) || (events & KVN_LINE_BREAK)) {
                    rc = outputWriteForcedBreaks(doc, style, 1);
                } else {
                    static const ichar kNewline[] = {'\n', 0};
                    rc = kvnDocWriteText(doc, styleGetOutputMap(style), kNewline);
                }
                if (rc) return rc;
            }
        }
    }
    return outputViaWordMap(page, style, it->word, it->wordText, it->wordFlags);
}

int galleyOutput(StyleObject* style, Galley* galley) {
    KVNPage* page = galley ? galley->item.page : nullptr;
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!style || !doc || !doc->runway) return KVN_FAIL(KVN_ERR_INVALID_ARG, "galleyOutput");
    Runway* runway = doc->runway;
    TextIter* it = &style->textIter;
    // The zeroed iterator has no line and a lineIndex of 0, which is the state textIterNextPara
    // needs to begin at the first paragraph.
    memset(it, 0, sizeof *it);
    it->galley = galley;
    style->galley = galley;
    style->paraOpen = 0;
    style->openLine = galley->paraCount > 0 ? galley->paras[0] : nullptr;
    // A galley reached earlier through its chain was marked by the iterator, so asking for it
    // again writes nothing.
    if (galley->item.written) return 0;
    galley->item.written = 1;
    setOutputBox(page, galley->item.box);
    int rc =
        docWriteSectionTemplate(doc, style, kvnStyleGetSectionText(style, KVN_SECTION_GALLEY, 1),
                                kvnStyleGetSectionForce(style, KVN_SECTION_GALLEY), 32);
    if (!rc && outputEntityMarksEach(runway, galley->item.entity))
        rc = kvnDocWriteEntityMarkup(doc, style, galley->item.entity, 1);
    if (rc) return kvnErrorOr(rc);
    if (galley->paraCount <= 0 || !galley->paras[0]) return 0;
    setChainBox(page, galley->paras[0]);
    if (page->currentPara) {
        if (int rc = galleyWriteGapLines(galley, nullptr, style)) return kvnErrorOr(rc);
    }
    while (!rc && textIterNextChar(it)) rc = styleOutputNextWord(style);
    if (rc) return kvnErrorOr(rc);
    // The loop may have walked several galleys down the chain. The closing texts belong to the
    // last one entered, on its page, not to the galley passed in.
    Galley* current = style->galley ? style->galley : galley;
    KVNPage* currentPage = current->item.page;
    if (style->paraOpen) {
        setChainBox(currentPage, style->openLine);
        Line* line = it->line ? it->line : style->openLine;
        if (int rc = pageWriteParaEnd(currentPage, style, lineEntity(line), &style->paraOpen))
            return kvnErrorOr(rc);
    }
    if (outputEntityMarksEach(runway, current->item.entity)) {
        if (int rc = kvnDocWriteEntityMarkup(doc, style, current->item.entity, 0))
            return kvnErrorOr(rc);
    }
    setOutputBox(currentPage, current->item.box);
    if (int rc = docWriteGalleySection(doc, style, 0)) return kvnErrorOr(rc);
    galley->item.written = 1;
    return 0;
}

ichar* paraWriteToText(Line* para, StyleObject* style, int* length) {
    if (length) *length = 0;
    KVNPage* page = para ? para->page : nullptr;
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "paraWriteToText");
        return nullptr;
    }
    Runway* runway = doc->runway;
    KVNNozzle* nozzle = kvnRunwayPushMemNozzle(runway);
    if (!nozzle) return nullptr;
    // The walk changes the document's page, the output area and the page's current paragraph. All
    // three are saved here and put back after writing, whether it succeeded or not.
    const int32_t previousPage = doc->currentPage;
    const DPRect previousArea = page->geometry.outputArea;
    Line* const previousPara = page->currentPara;
    kvnDocSetCurrentPage(doc, page->index);
    // The iterator walks a galley of this paragraph alone, so it ends with
    // the paragraph's last line.
    Galley alone{};
    alone.item.kind = KVN_DITEM_GALLEY;
    alone.item.entity = 255;
    alone.item.page = page;
    // Marked written and without a chained neighbour, this stand-alone galley gives the iterator
    // nowhere to go after its one slot. It lives on the stack, so the iterator must not outlive
    // this call.
    alone.item.written = 1;
    alone.paraCount = 1;
    alone.paras[0] = para;
    TextIter it{};
    it.galley = &alone;
    setChainBox(page, para);
    int rc = kvnDocWriteSection(doc, style, KVN_SECTION_PARA, 1);
    static const ichar kNewline[] = {'\n', 0};
    static const ichar kSpace[] = {' ', 0};
    bool wrote = false;
    bool blankAfter = false;  // the last word written ends with a space
    while (!rc && textIterNextChar(&it)) {
        const uint32_t events = it.events;
        if (events & KVN_ITER_NEW_LINE) {
            // The first paragraph start belongs to the paragraph asked for, so it only ends the
            // loop once a word has been written. The break still leads to the closing texts below.
            if (((events & KVN_LINE_PARA_START) && wrote) || (events & KVN_LINE_GALLEY_ID)) break;
            const bool feed = (events & kLineFeedLine) != 0;
            const bool forced = (events & KVN_LINE_BREAK) != 0;
            if (feed) rc = kvnDocWriteText(doc, styleGetOutputMap(style), kNewline);
            if (!rc && forced) rc = outputWriteForcedBreaks(doc, style, 1);
            // Lines ending in "quick" and starting with "brown" give "quick brown". No space is
            // added if a feed or break was written, if the last word already ended in a blank, or
            // if the new word continues a hyphenated one.
            if (!feed && !forced && wrote && !blankAfter && !(events & KVN_ITER_CONTINUES)) {
                // A line's last word carries no space: the lines' words
                // would run together.
                rc = kvnDocWriteText(doc, styleGetOutputMap(style), kSpace);
            }
        }
        if (!rc) rc = outputViaWordMap(page, style, it.word, it.wordText, it.wordFlags);
        const int32_t n = istrlen(it.wordText);
        blankAfter = n > 0 && isBlank(it.wordText[n - 1]);
        wrote = true;
    }
    if (!rc) rc = styleWriteFontChange(doc, style, 0, -1, 0, nullptr, 0, 255, 0);
    if (!rc) rc = kvnDocWriteSection(doc, style, KVN_SECTION_PARA, 0);
    page->currentPara = previousPara;
    page->geometry.outputArea = previousArea;
    doc->currentPage = previousPage;
    ichar* text = nullptr;
    // The text is fetched before the nozzle that holds it is popped. A nonzero code with no
    // recorded error still returns the text; otherwise the result is null.
    if (!rc || !kvnErrorCode()) text = kvnMemNozzleGetText(nozzle, length);
    KVNErrorKeeper kept;  // popping must not hide why the writing failed
    kvnRunwayPopNozzle(runway);
    return text;
}
