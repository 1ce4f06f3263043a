// A page's text lines and galleys for the inspection tools, the fuzz
// targets and the tests that do not go through the runway's begin-edit
// (runway2/edit/kvnedit.h), with what begin-edit adds. Two builders,
// chosen by tlwSetFromAnalysis:
// - the simple one: the page's visible text split at spaces;
//   words in content order on one baseline with x rising and one galley id
//   make a line; a line stays in the galley before it while it steps down
//   by at most twice its size and their extents overlap (a marked galley id
//   keeps its lines together);
// - the runway's page analysis (the default), as "pdfbench analyse" analyses the page
//   (the runway's built-in settings, every page's fonts scanned first):
//   each analysed galley becomes a galley of the page (its galley id from
//   the content's marks kept), each of its lines a text line of its words'
//   text objects in line order, split at spaces, with a null entry between
//   every two for dpTLCreate, and each of its paragraphs but the last ends
//   in a paragraph break. Paragraph items no galley holds become galleys of
//   their own, after the others. A line the analysis cut at a wide gap
//   after a leader is joined back to it (contents lines keep their page
//   numbers for the tab pass). Text the analysis leaves out (off the page,
//   degenerate, drawn over itself, spaces it drops) still makes lines: on
//   an analysed line's baseline it joins that line, else it forms lines the
//   simple way, which go in among the lines of a galley they lie within by
//   their baselines, continue a galley they step down from or make
//   galleys of their own; only hidden text is in no line. The analysis is
//   made once per document and kept until the document is freed, changes
//   its page count, or has a page built from it asked for again after
//   recording an undoable change, or another document is asked for (each
//   page is analysed when first asked for); it leaves the pages' content
//   whole.
// Each galley's lines form a chain, and the galley is made for it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "dpd/syntax/dptypes.h"

struct DPTLine;

// 1: lines from the runway's page analysis (the default); 0: the simple
// builder (the environment's ZV_TLINES_FROM_ANALYSIS=0 makes it the
// default). Returns the setting it replaces.
int tlwSetFromAnalysis(int on);

// The first line of the page's first galley, or none when the page shows no
// text or a line cannot be made (*status then holds the error code; 0
// else). The page's content is parsed first when it is not.
DPTLine* tlwBuildPageLines(DPPage* page, int* status);
// Loads every page (page `only` alone, from 1, when it is not 0) into
// `pages`, builds the lines of each with the builder above (installed as
// the document's text-line builder), then makes the empty galleys and links
// the chains across the pages; 0 or the first error met. The caller frees
// the pages.
int tlwBuildDocLines(DPDOC* doc, std::vector<DPPage*>* pages, int32_t only);

// Each galley whose last line ends its chain without ending a paragraph
// gets a paragraph break there holding the last paragraph's dictionary from
// the content's records (carried by its first char), else the made-up
// paragraph style of the galley's commonest font and size (the style
// itself, so that chains of one font and size share it). First, every
// paragraph break the analysis put into a galley's lines (made before its
// chain was ended, so holding no dictionary) gets a copy of its
// paragraph's, found the same way; breaks read from the content's marks
// are left as the reader made them. 0 or the first error code.
int tlwEndChains(DPPage* page);

// Paragraphs for the pages' chains, as begin-edit makes them: the chains
// are ended (tlwEndChains; one whose font makes no paragraph style stays
// open, its paragraphs without attributes); a chain whose first line has no paragraph
// dictionary (none came from the content's records) is broken into
// paragraphs where the leading changes and before blank lines, its
// paragraphs' alignment is detected and their indents laid out, left-aligned
// paragraphs are split where the indentation changes (the halves detected
// and laid out again) and the space after is normalised; then each page's
// paragraph alignment is inferred and its galleys' alignment detected
// (lone centred lines, table cells). 0 or the first error code (the other
// chains are still done).
int tlwMakeParagraphs(const std::vector<DPPage*>& pages);
// The paragraph pass above for one ended chain from its first line; 0 or
// the first error code.
int tlwChainParagraphs(DPTLine* first);

// Each page of the document in order (page `only` alone, from 1, when it is
// not 0): loaded, its lines built, handed to `use` with its 0-based index
// and its first line (none when it shows no text or cannot be had), then
// freed. A page that cannot be loaded, or whose lines fail, is reported on
// stderr as "PATH page N: error=CODE message".
void tlwForEachPage(DPDOC* doc, const char* path, int32_t only,
                    const std::function<void(int32_t, DPTLine*)>& use);

// A line that runs on into the next one ends in white space, as editing
// keeps it: a line of the chain ending in a word gets the placeholder
// space, so that its last word and the next line's first stay two words
// when the paragraph is broken again; a line ended on purpose (the next
// line's first word would have fitted at the galley's width as the file
// has it) gets a line break instead. Lines ending in a break or a hyphen
// are left as they are.
void tlwWrapWithSpaces(DPTLine* first);

// The lines of page `pageIndex` (from 0) and, as a stand-in for begin-edit,
// of every page its chains link to, then their paragraphs
// (tlwMakeParagraphs) and run-on line ends (tlwWrapWithSpaces); the pages
// go to `pages`, the asked one first. 0 or the first error code (the page
// itself failing to load leaves `pages` empty).
int tlwBuildLinkedLines(DPDOC* doc, int32_t pageIndex, std::vector<DPPage*>* pages);

// Where one replacement happened: the line (its number among the page's
// lines, from 1, in galley order) and index of the first char replaced,
// and the chain's lines holding chars before and after.
struct TlwReplaced {
    int32_t line = 0;
    int32_t index = 0;
    int32_t linesBefore = 0;
    int32_t linesAfter = 0;
};
// Where the first `find` (UTF-8) stands in the text of the page's lines (a
// space of `find` matching as below): its first char's line and index, its
// last char's, the first line's number among the page's lines (from 1, in
// galley order), and the positions of its chars, last first.
struct TlwFound {
    DPTLine* line = nullptr;
    int32_t index = 0;
    DPTLine* endLine = nullptr;
    int32_t endIndex = 0;
    int32_t number = 0;
    std::vector<std::pair<DPTLine*, int32_t>> slots;
};
// 1 when found, else 0.
int tlwFindFirst(DPPage* page, const char* find, TlwFound* found);

// Replaces the first `find` (UTF-8) in the text of the page's lines by
// `with` (UTF-8): a space of `find` matches U+0020, U+E001, a break or a
// line end. The chars are deleted last first, the new ones inserted where
// the first stood, and the chain reflowed. 1 when replaced, 0 when `find`
// does not occur, minus the error code on failure.
int tlwReplaceFirst(DPPage* page, const char* find, const char* with, TlwReplaced* where);

// The pages holding text lines marked modified and the document saved to
// `out` with its document styles on (the pages written again with their
// paragraph records and line marks); 0 or the save's error code.
int tlwSaveEdited(DPDOC* doc, const std::vector<DPPage*>& pages, const char* out);
