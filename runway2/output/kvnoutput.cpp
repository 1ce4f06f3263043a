// Template and section output.
#include "runway2/output/kvnoutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnoutputpriv.h"
#include "runway2/output/kvnstyle.h"

namespace {

// RESET ON bit of each output section; 0 never resets.
constexpr uint32_t kResetBits[KVN_STYLE_SECTIONS] = {
    0, 4,    2,     8,     16,    32,     1,      64,     128, 256, 512, 2048,
    0, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 0,   0,   1,
};

// Closes the open font span (in span mode) and forgets the font state; 0 or
// the code of the markup that could not be written (the state then stays).
int resetFontState(KVNDoc* doc, StyleObject* style) {
    // The end markup has to be written while the style still knows what is open, so the state is
    // forgotten only afterwards. A failed write returns before that, which lets a later call try
    // to close the same markup again.
    if (style->fontSpanMode == 1) {
        if (int rc = styleWriteFontChange(doc, style, 0, -1, 0, nullptr, 0, 255, 0))
            return kvnErrorOr(rc);
    }
    styleResetFontState(style);
    return 0;
}

}  // namespace

// Decides who writes an entity's markup: true means pageWriteParaStart and pageWriteParaEnd put it
// around each paragraph. Entity 255 stands for none and gives false, as does an entity that has
// span markup.
bool outputEntityMarksEach(const Runway* runway, int32_t entity) {
    return entity != 255 && !kvnEntityGetSpanMarkup(runway, entity);
}

// Stops at the first failed write. A count of 0 or less writes nothing and succeeds, so callers
// may pass a computed count unchecked.
int outputWriteForcedBreaks(KVNDoc* doc, StyleObject* style, int count) {
    for (int i = 0; i < count; i++) {
        if (int rc = kvnDocWriteTemplate(doc, style, style->forcedBreak)) return rc;
    }
    return 0;
}

ichar* kvnDocExpandTemplate(KVNDoc* doc, KVNOutputMap* map, const ichar* text, int* length) {
    if (length) *length = 0;
    if (!text) {
        kvnErrorClear();  // no template asks for no text, which is no failure
        return nullptr;
    }
    if (!doc || !doc->runway) {
        KVN_ERROR(KVN_ERR_NOT_READY, "Toolkit not ready");
        return nullptr;
    }
    Runway* runway = doc->runway;
    // A MinBuffSize read as 0 would otherwise double 0 for ever.
    int64_t size = std::max<int32_t>(kvnRunwayGetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE),
                                     KVN_RUNWAY_MIN_EXPAND);
    kvnRunwaySetDoc(runway, doc);
    // A page index of -1 or past the page count leaves no current page; the expansion still runs,
    // there is just no output box to put back on a retry.
    KVNPage* current = nullptr;
    if (doc->currentPage >= 0 && uint32_t(doc->currentPage) < doc->pageCount)
        current = doc->pageMap[doc->currentPage];
    const DPRect outputArea = current ? current->geometry.outputArea : DPRect{};
    // The macros read the map only while this expansion runs; the caller owns it.
    KVNOutputMap* const previousMap = doc->outputMap;
    doc->outputMap = map;
    // Runs on every return below, so a macro that itself expands a template hands the outer
    // expansion its own map back.
    KVN_ON_EXIT { doc->outputMap = previousMap; };
    // Saved once before the loop, so each retry goes back to the state before the first attempt
    // and not to what the last failed one left.
    const KVNMediaState media = kvnMediaMacrosSave(runway);
    while (size <= KVN_DOC_EXPAND_MAX) {
        auto* buffer =
            static_cast<ichar*>(kvnMalloc(size_t(size) * sizeof(ichar), "OutputText buff"));
        if (!buffer) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "macro expansion");
            return nullptr;
        }
        std::fill_n(buffer, size, ichar(0));
        // Passed in as the room in the buffer, in characters; after a successful expansion it is
        // what the caller receives as the text's length.
        int capacity = int(size);
        int rc = srepExpandNested(runway->macros, buffer, &capacity, text, map);
        if (rc == KVN_ERR_BUFFER_TOO_SMALL) {
            // A retry starts from the state the first attempt found.
            free(buffer);
            size *= 2;
            if (current) current->geometry.outputArea = outputArea;
            // The failed attempt's text is gone with its buffer. Items it had marked written would
            // be passed over by the retry and be missing from the result.
            kvnRunwayResetDisplayList(runway);
            kvnMediaMacrosRestore(runway, media);
            continue;
        }
        if (rc != 0) {
            // The engine's message is copied first because KVN_ERROR records a new one that quotes
            // it.
            std::string engine = kvnErrorText();
            KVN_ERROR(rc, "Macro %s in %s", engine.c_str(), istrprint(text));
            free(buffer);
            return nullptr;
        }
        if (length) *length = capacity;
        return buffer;
    }
    // The size was doubled before the loop test failed, so the message names the next size that
    // would have been tried: a start of 1000000 tries up to 8000000 and then reports 16000000.
    KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "%d bytes required", int(size));
    return nullptr;
}

int kvnDocWriteTemplate(KVNDoc* doc, StyleObject* style, const ichar* text) {
    if (!doc || !doc->runway || !style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnDocWriteTemplate");
    // Checked before the text, so a style without an output map fails even when there is nothing
    // to write.
    KVNOutputMap* map = styleGetOutputMap(style);
    if (!map) return KVN_FAIL(KVN_ERR_SYNTAX, "No output map set in style");
    if (!text || !*text) return 0;
    Runway* runway = doc->runway;
    // The macros run inside the expansion below, so the runway must have this style before it
    // starts.
    kvnRunwaySetStyle(runway, style);
    kvnRunwaySetExpandMode(runway, 0);
    int length = 0;
    ichar* expanded = kvnDocExpandTemplate(doc, map, text, &length);
    if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(expanded); };
    // The macros wrote mapped text already; no second mapping.
    return kvnRunwayWriteToNozzles(runway, nullptr, expanded);
}

int kvnDocWriteTemplateC(KVNDoc* doc, StyleObject* style, const char* text) {
    if (!text) return 0;
    ichar* converted = utf8toistrAlloc(text);
    if (!converted) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(converted); };
    return kvnDocWriteTemplate(doc, style, converted);
}

int kvnDocWriteText(KVNDoc* doc, KVNOutputMap* map, const ichar* text) {
    return docWriteToNozzles(doc, map, text, 1);
}

int docWriteToNozzles(KVNDoc* doc, KVNOutputMap* map, const ichar* text, int mapped) {
    if (!doc || !doc->runway) return KVN_FAIL(KVN_ERR_INVALID_ARG, "docWriteToNozzles");
    return kvnRunwayWriteToNozzles(doc->runway, mapped ? map : nullptr, text);
}

int docWriteSectionTemplate(KVNDoc* doc, StyleObject* style, const ichar* text, int32_t force,
                            uint32_t bit) {
    if (!doc || !doc->runway || !style)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "docWriteSectionTemplate");
    // Any non-zero section mode writes directly. In that case no font reset happens here; the
    // callers that write End texts do it beforehand.
    if (force || style->sectionMode) return kvnDocWriteTemplate(doc, style, text);
    // Swallowed: the macros run, the text lands in a memory nozzle that a
    // [SECTION on] inside may still release.
    Runway* runway = doc->runway;
    KVNNozzle* sink = kvnMemNozzleCreate(1);
    if (!sink)
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Cannot disable section output due to lack of memory");
    // The sink must be in place before the template is expanded, since macros may write to the
    // nozzles themselves. Until the push succeeds the sink belongs to this method, hence the
    // explicit free on failure.
    if (int rc = kvnRunwayPushNozzle(runway, sink)) {
        // Nothing may leak to the real nozzles when the sink is missing.
        kvnNozzleFree(sink);
        return rc;
    }
    // The code is kept rather than returned at once, because the sink has to be popped whatever
    // happened.
    int rc = kvnDocWriteTemplate(doc, style, text);
    // The mode was 0 on entry, so a 1 here was set while the template ran. With any other value
    // the collected text is dropped, but a failure of the template is still reported.
    if (style->sectionMode != 1) {
        kvnRunwayPopNozzle(runway);
        return rc;
    }
    int length = 0;
    // The text is taken out before the pop, after which the sink is not touched again.
    ichar* collected = kvnMemNozzleGetText(sink, &length);
    kvnRunwayPopNozzle(runway);
    if (!collected) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(collected); };
    if (rc) return rc;
    // Done after the pop, so the end markup of the open span reaches the real nozzles, and before
    // the write below, so it stands ahead of the section's text.
    if (style->resetOn & bit) {
        if (int rc = resetFontState(doc, style)) return rc;
    }
    return kvnRunwayWriteToNozzles(runway, nullptr, collected);
}

int kvnDocWriteSection(KVNDoc* doc, StyleObject* style, int32_t section, int start) {
    // The range check also protects the lookup in kResetBits, which has one entry for each
    // section.
    if (!doc || !style || section < 0 || section >= KVN_STYLE_SECTIONS)
        return KVN_FAIL(KVN_ERR_RANGE, "Section out of range - %d", int(section));
    int32_t force = kvnStyleGetSectionForce(style, section);
    uint32_t bit = kResetBits[section];
    // The mask may combine sections: a resetOn of 10 (8 + 2) resets at the end of sections 2 and
    // 3. A section whose bit is 0 can never pass this test. When section output is still off and
    // nothing is forced, the reset is left to docWriteSectionTemplate, which knows whether the
    // text is released.
    if ((style->sectionMode == 1 || force == 1) && (style->resetOn & bit) && !start) {
        if (int rc = resetFontState(doc, style)) return rc;
        kvnOutputMapResetCase(style->outputMap);
    }
    return docWriteSectionTemplate(doc, style, kvnStyleGetSectionText(style, section, start), force,
                                   bit);
}

int docWriteGalleySection(KVNDoc* doc, StyleObject* style, int start) {
    return kvnDocWriteSection(doc, style, KVN_SECTION_GALLEY, start);
}

int docWritePageSection(KVNDoc* doc, StyleObject* style, int start) {
    return kvnDocWriteSection(doc, style, KVN_SECTION_PAGE, start);
}

int kvnDocWriteEntityMarkup(KVNDoc* doc, StyleObject* style, int32_t entity, int start) {
    // Tested before the document, so a call without an entity succeeds even with a null document.
    if (entity == 255) return 0;
    if (!doc || !doc->runway) return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnDocWriteEntityMarkup");
    const ichar* open = nullptr;
    const ichar* close = nullptr;
    if (kvnEntityGetMarkup(doc->runway, entity, &open, &close)) return kvnErrorOr(KVN_ERR_RANGE);
    const ichar* markup = start ? open : close;
    if (!markup) return 0;
    return kvnDocWriteTemplate(doc, style, markup);
}

int pageWriteParaStart(KVNPage* page, StyleObject* style, int32_t entity, int32_t* pending,
                       Line* para) {
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style || !para)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "pageWriteParaStart");
    const int32_t fontIndex = style->curFontIndex;
    Line* const current = page->currentPara;
    const DPRect area = page->geometry.outputArea;
    // The macros of PARA's Start read the paragraph's font, lines and box.
    style->curFontIndex = fontStatsFind(doc, para->font, para->size);
    page->currentPara = para;
    lineChainGetBox(&page->geometry.outputArea, para);
    // Set before the writes, so the paragraph counts as open even when one of them fails.
    if (pending) *pending = 1;
    int rc = docWriteSectionTemplate(doc, style, kvnStyleGetSectionText(style, KVN_SECTION_PARA, 1),
                                     kvnStyleGetSectionForce(style, KVN_SECTION_PARA),
                                     kResetBits[KVN_SECTION_PARA]);
    if (outputEntityMarksEach(doc->runway, entity))
        rc |= kvnDocWriteEntityMarkup(doc, style, entity, 1);
    // The three borrowed values are put back after both writes. Neither write returns early, so a
    // failure cannot leave the page pointing at this paragraph.
    style->curFontIndex = fontIndex;
    page->currentPara = current;
    page->geometry.outputArea = area;
    return rc;
}

int pageWriteParaEnd(KVNPage* page, StyleObject* style, int32_t entity, int32_t* pending) {
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "pageWriteParaEnd");
    int rc = 0;
    // The reverse of pageWriteParaStart: the entity's markup closes first, so it stays nested
    // inside PARA's texts.
    if (outputEntityMarksEach(doc->runway, entity))
        rc |= kvnDocWriteEntityMarkup(doc, style, entity, 0);
    const int32_t force = kvnStyleGetSectionForce(style, KVN_SECTION_PARA);
    const uint32_t bit = kResetBits[KVN_SECTION_PARA];
    if (style->sectionMode) {
        // The reset is needed here because docWriteSectionTemplate writes directly while the
        // section mode is non-zero and so never comes to its own reset.
        if ((style->sectionMode == 1 || force == 1) && (style->resetOn & bit)) {
            rc |= resetFontState(doc, style);
            kvnOutputMapResetCase(style->outputMap);
        }
        rc |= docWriteSectionTemplate(
            doc, style, kvnStyleGetSectionText(style, KVN_SECTION_PARA, 0), force, bit);
    } else {
        // Swallowed paragraphs still keep their words apart.
        static const ichar kSpace[] = {' ', 0};
        rc |= kvnDocWriteTemplate(doc, style, kSpace);
    }
    if (pending) *pending = 0;
    return rc;
}

int galleyWriteGapLines(Galley* galley, Galley* previous, StyleObject* style) {
    KVNPage* page = galley ? galley->item.page : nullptr;
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "galleyWriteGapLines");
    constexpr uint32_t kGaps = KVN_FEATURE_GALLEY_GAPS | KVN_FEATURE_PARA_GAPS;
    if (!style->sectionMode && !kvnStyleGetSectionForce(style, KVN_SECTION_GALLEY)) return 0;
    // Both features must be on; one of the two bits alone does not equal the mask.
    if (!page->currentPara || (doc->features & kGaps) != kGaps) return 0;
    // A galley that continues a paragraph of the one before gets no gap.
    if (galley->paraCount <= 0 || !galley->paras[0] ||
        !(galley->paras[0]->flags & KVN_LINE_PARA_START))
        return 0;
    // Without a previous galley the one holding the page's current paragraph is looked up; if none
    // is found, or it has no paragraphs, there is nothing to measure from.
    Galley* above = previous ? previous : findGalleyOfLine(page->currentPara, nullptr);
    if (!above || above->paraCount <= 0 || !above->paras[above->paraCount - 1]) return 0;
    // Galleys of two pages have no vertical gap to measure.
    if (above->item.page != page || !(galleyRelation(above, galley) & KVN_REL_BELOW)) {
        // A galley that the chain leads to directly carries the text on, so it gets no break.
        if (above->chainNext == galley) return 0;
        return outputWriteForcedBreaks(doc, style, 1);
    }
    // The gap is measured from the last line above: from the first line of a
    // paragraph of several lines it would count the paragraph as blank lines.
    Line* last = lineChainLast(above->paras[above->paraCount - 1]);
    DPRect from, to;
    quadBounds(&from, previous ? &last->quad : &page->currentPara->quad);
    quadBounds(&to, &galley->paras[0]->quad);
    const int count = gapLineCount(page, 0, &from, &to, last->size);
    // A measured count of 7 is cut to the maximum; 0 or a negative count writes nothing.
    return outputWriteForcedBreaks(doc, style, std::min(count, int(KVN_OUTPUT_MAX_GAP_LINES)));
}

void lineInsertWord(Word* word, Line* line) {
    if (!word || !line || !word->text) return;
    const int32_t wordLength = istrlen(word->text);
    // The 2 leaves room for the possible space and the separator: a word of 2 characters fits a
    // line of 695 (699 in all) but not one of 696. lineReserve comes last, so a word refused by
    // the limits does not make the line grow.
    if (line->wordCount > KVN_LINE_MAX_WORDS - 2 ||
        wordLength + line->length + 2 > KVN_LINE_TEXT_SIZE - 1 ||
        lineReserve(line, line->wordCount + 1, wordLength + line->length + 2))
        return;
    DPRect lineBox;
    quadBounds(&lineBox, &line->quad);
    // From the word's right edge to the line's left edge; negative when they overlap, in which
    // case no space is put between them.
    const float gap = lineBox.left - word->box.right;
    int32_t skip = 0;
    // When the new gap and the line's first gap together stay under 5, the leading spaces and
    // U+E001 characters are dropped: 1 + 2 drops them, 3 + 2 keeps them. The word count is tested
    // first because an empty line has no first gap to read.
    if (line->wordCount > 0 && gap + line->gaps[0] < 5)
        while (skip < line->length && (line->text[skip] == ' ' || line->text[skip] == 0xE001))
            skip++;
    const int32_t n = line->wordCount;
    // Words, gaps, offsets and styles are parallel arrays, so all four move up by one together;
    // entry i of each must describe the same word. The ranges overlap, hence memmove.
    memmove(line->words + 1, line->words, size_t(n) * sizeof line->words[0]);
    memmove(line->gaps + 1, line->gaps, size_t(n) * sizeof line->gaps[0]);
    memmove(line->offsets + 1, line->offsets, size_t(n) * sizeof line->offsets[0]);
    memmove(line->styles + 1, line->styles, size_t(n) * sizeof line->styles[0]);
    line->words[0] = word;
    line->gaps[0] = gap;
    // Measured against the line's quad as it is before the word widens it further down.
    line->offsets[0] = word->quad.p1.x - line->quad.p1.x;
    line->styles[0] = word->style;
    // The old text is set aside because the new word is written over the start of the same buffer.
    ichar rest[KVN_LINE_TEXT_SIZE];
    const int32_t restLength = line->length - skip;
    memcpy(rest, line->text + skip, size_t(restLength) * sizeof(ichar));
    int32_t k = 0;
    for (int32_t i = 0; i < wordLength; i++) line->text[k++] = word->text[i];
    // At size 12 a gap of 7 adds a space and a gap of 6 does not.
    if (gap > word->size / 2) line->text[k++] = ' ';
    // U+E000 ends the word's run; pageWriteLineRuns splits the line's text at it to pair each run
    // with its word record.
    line->text[k++] = 0xE000;
    memcpy(line->text + k, rest, size_t(restLength) * sizeof(ichar));
    k += restLength;
    line->text[k] = 0;
    // Adds only the net growth, so it must come before the length is updated. A line of 10 losing
    // 1 leading space and gaining a word of 2, a space and the separator becomes 13, which adds 3
    // times the word's size.
    line->weightedLength += float(k - line->length) * word->size;
    line->length = k;
    // n is the count before the insertion. An empty line takes over the word's quad, as it has no
    // extent of its own to join.
    if (n == 0)
        line->quad = word->quad;
    else
        quadUnion(&line->quad, &line->quad, &word->quad);
    line->wordCount++;
    // galleyWriteGapLines tests this flag on a galley's first line, so a line that received a word
    // here no longer counts as continuing an earlier paragraph.
    line->flags |= KVN_LINE_PARA_START;
}
