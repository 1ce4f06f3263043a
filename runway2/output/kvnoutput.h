// Template and section output: templates expanded through the runway's
// macro registry with a style's output map, and written to the nozzles.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DItem;
struct DPVisObj;
struct Galley;
struct KVNDoc;
struct Line;
struct Word;
struct KVNOutputMap;
struct KVNPage;
struct PageZone;
struct PicItem;
struct Story;
struct StyleObject;
struct TextIter;

enum { KVN_DOC_EXPAND_MAX = 8388607 };  // characters an expansion may reach
// A space the gridded text blanked at a line's end: written as nothing (the
// output map is told so), and never part of a word.
constexpr ichar KVN_BLANKED_SPACE = 0xEFFA;

// Expands a template for the document (the runway's active document from
// now on) through `map`; a new ichar text (caller frees) with its length,
// or null: a null template clears the error slot; 1 "%d bytes required"
// past the size limit; 4 "macro expansion"; an engine error as "Macro %s in
// %s" under its code. The buffer starts at MinBuffSize characters and
// doubles while the engine answers 1; each retry restores the current
// page's output box and the runway display list's written flags.
ichar* kvnDocExpandTemplate(KVNDoc* doc, KVNOutputMap* map, const ichar* text, int* length);
// Expands the template through the style's output map and writes it to the
// nozzles; 0 or the error code.
int kvnDocWriteTemplate(KVNDoc* doc, StyleObject* style, const ichar* text);
// The same for a UTF-8 template.
int kvnDocWriteTemplateC(KVNDoc* doc, StyleObject* style, const char* text);
// Writes text that needs no expansion through `map` to the nozzles.
int kvnDocWriteText(KVNDoc* doc, KVNOutputMap* map, const ichar* text);
// As kvnDocWriteText with `mapped` set; otherwise the text goes unchanged.
int docWriteToNozzles(KVNDoc* doc, KVNOutputMap* map, const ichar* text, int mapped);
// Writes a section's Start (start set) or End text; 0 or the error code. An
// End text that is written (section output on, or the section forced) first
// closes the open font span and forgets the font state when the style's
// RESET ON mask has the section's bit.
int kvnDocWriteSection(KVNDoc* doc, StyleObject* style, int32_t section, int start);
int docWriteGalleySection(KVNDoc* doc, StyleObject* style, int start);
int docWritePageSection(KVNDoc* doc, StyleObject* style, int start);
// Writes a section text: directly when forced or section output is on;
// otherwise into a memory nozzle whose text is written only when a macro of
// the template switched section output on. A sink that cannot be pushed
// fails and nothing is written.
int docWriteSectionTemplate(KVNDoc* doc, StyleObject* style, const ichar* text, int32_t force,
                            uint32_t bit);
// Writes an entity's start or end markup; id 255 and missing markup write
// nothing.
int kvnDocWriteEntityMarkup(KVNDoc* doc, StyleObject* style, int32_t entity, int start);
// Opens paragraph `para` (its first line): PARA's Start text, then the
// entity's start markup (none for 255 or an entity with span markup), with
// the style's font index, the page's current paragraph and output box set
// for the paragraph while they are written and restored after. *pending is
// set; 0 or the code of a failed write (every write is tried).
int pageWriteParaStart(KVNPage* page, StyleObject* style, int32_t entity, int32_t* pending,
                       Line* para);
// Closes the open paragraph: the entity's end markup, then PARA's End text
// (after the font reset its RESET ON bit asks for), or one space while
// section output is off. *pending is cleared; 0 or a failed write's code.
int pageWriteParaEnd(KVNPage* page, StyleObject* style, int32_t entity, int32_t* pending);
// Blank lines (Forced Break texts, at most 3) for the gap between galley
// `previous` (null: the one holding the page's current paragraph) and
// `galley`, with "Galley Gaps" and "Para Gaps"; a galley that does not lie
// below the previous one and does not continue its chain gets one Forced
// Break. 0 or the write's error code.
int galleyWriteGapLines(Galley* galley, Galley* previous, StyleObject* style);
// Zone output.
//
// Writes a zone of the page through the style in reading order: the zone's
// unwritten items sorted (pageSortDisplayList), pictures and tables lying in
// the gap between two chained galleys moved into it (not with "Article
// Sorting"; chain links the new order does not follow are cut), each item
// by its writer, items of a nested zone by writing that zone, galleys of a
// story through the "Story" pro forma. Zone 0 is framed by PAGE's Start (and
// the page's leftover destination) and End texts. A zone that does not
// exist or is written already writes nothing. The zone is marked written;
// `progressShare` is spread over its items. 0 or the first failure's code
// (the items after it are not written).
int kvnPageOutputZone(KVNPage* page, int32_t zone, StyleObject* style, float progressShare);
// The zone's items not written yet whose zone exists and is not written:
// those of the zone and those of zones lying within its box, galleys (the
// page's order), pictures and tables (list order). A new array (tag
// "Display List", caller frees) and its count; null with a count of 0 when
// nothing is taken (the error slot cleared) or after 4 "Failed to allocate
// display list".
DItem** pageBuildDisplayList(KVNPage* page, const PageZone* zone, int32_t* count);
// Sorts the items in place: in paint order with "No Sorting" (and not "XY
// Sorting"), by column and position on a page of several columns, else in
// reading order.
void pageSortDisplayList(KVNPage* page, DItem** items, int32_t count);
// Comparators over elements that are DItem pointers: negative when a comes
// first. Each is a total order: equal only for items alike in every box
// edge and kind.
//
// Paint order of the items' first drawn objects (a galley's first word, a
// picture's image, a table's first cell item); the page's objects must be
// numbered (dpPageNumberVisObjects). Items of one object (or none) follow
// in reading order.
int compareItemsTagged(const void* a, const void* b);
// A table stands for the first item of its first cell; two items of
// different detected columns follow the column order; then as
// compareItemsReadingOrder, with a galley's height taken from its first
// paragraph's line chain.
int compareItemsColumnOrder(const void* a, const void* b);
// With "Full Page Render Zone" a picture comes before any other item. Items
// of one kind standing side by side (each one's middle within the other's
// height) are read left to right. Otherwise a top higher by more than the
// tolerance (two galleys: the smaller first-line height divided by 2.5;
// else 10 points) comes first; tops within the tolerance order by left
// edge, then top, then bottom. A picture is placed by its visible box.
int compareItemsReadingOrder(const void* a, const void* b);
// The order of items under an article bead: the higher top first, then the
// higher bottom; 0 when both are equal.
int compareItemsByPosition(const void* a, const void* b);
// Writes a story of the page once: its headlines, head galley (with its
// chain), pictures, scheme galleys, break-outs and byline put on the
// runway display list and written through the "Story" pro forma; the list
// is emptied after and the story marked written. A story written already
// writes nothing. 0 or the error code (19 without a "Story" pro forma).
int pageOutputFragmentItems(KVNPage* page, StyleObject* style, Story* story);
// The text of one paragraph (its first line `para`) written through the
// style: PARA's Start, the words of its lines (a line feed before a line
// flagged 0x2000, the Forced Break before a forced line break), the font
// markup closed, PARA's End. Stops at a line starting another paragraph
// and at a galley-id line. A new ichar text (caller frees) with its length,
// or null (no memory nozzle, or a failed write with its error recorded; a
// failure that recorded none answers the text so far).
ichar* paraWriteToText(Line* para, StyleObject* style, int* length);

// Picture output.
//
// Writes one picture item through the style's PIC section with the picture
// current on its page (its box the output box, the style active): the
// Start text of the link covering it, the destination lying at it, the
// picture entity's markup (not with `noMarkup`), PIC's Start text, then the
// closing texts in reverse, so the markup nests. A picture written already, a rendered area
// without the Illustrations feature (unless made to be rendered always), a
// picture off the crop box or below the picture style's smallest pixel size
// writes nothing, gives 0 and keeps its written mark as it was. Otherwise
// the picture is marked written; 0, PIC's failure, or the first other one.
int pictureOutput(PicItem* picture, StyleObject* style, int noMarkup);

// Galley text.
//
// Writes the galley and the galleys chained behind it that are not written
// yet: GALLEY's texts and the entity markup around them, a paragraph's texts
// around its lines, line breaks, blank lines for gaps, PAGE's End and Start
// where the chain goes on on another page, each word through the word map.
// A galley already written writes nothing. Each galley reached is marked
// written; 0 or the first failure's code.
int galleyOutput(StyleObject* style, Galley* galley);
// One step of galley output: what the iterator's events ask for before its
// current word (galley, page and paragraph texts, breaks), then the word.
int styleOutputNextWord(StyleObject* style);
// The iterator's next line, following paragraphs and then the galley chain
// (a galley reached is marked written, a page change makes its page
// current); lines not to be written are passed over. 1 with a line current
// (or none, for a galley slot without one), 0 at the end.
int textIterNextPara(TextIter* it);
// The next word with its record and style byte: 1, or 0 at the end. With
// "De-hyphenation", a line's last word ending with a hyphen (or followed by
// a lone hyphen word) is joined to the next line's first word.
int textIterNextChar(TextIter* it);
// Looks ahead to the next line's first word: when the hyphen joining agrees
// the current word loses its trailing hyphens and spaces; either way the
// next word continues this one (no line break between them).
void textIterJoinHyphenated(TextIter* it);

// Writes each U+E000-separated run of the line's text with outputViaWordMap,
// giving it its word record and flag byte; 0 or the first failure's code.
int pageWriteLineRuns(KVNPage* page, StyleObject* style, Line* line);
// Writes one word's text: the markup of each part of its text object, then
// the part through the runway's "WordMap" table and the style's output map.
// 0 or the error code.
int outputViaWordMap(KVNPage* page, StyleObject* style, Word* word, const ichar* text,
                     uint8_t wordFlags);
// When the engine's input map has an entry for the font of part `part` of
// the text object that uses glyph names and is not ignored, writes that
// part character by character (through the entry's glyph format template,
// or its glyph start text, the glyph name and its end text; characters it
// does not name through the entry's table or as their Unicode text) and sets
// *wrote; otherwise writes nothing and clears it. 0 or the error code.
int mapGlyphsViaWordMap(KVNPage* page, StyleObject* style, DPVisObj* text, int32_t part,
                        int* wrote);

// Puts a word at the front of a line (a superscript standing before it): a
// space after it when the gap exceeds half its size, the line marked
// changed. A line of 499 words or whose text would pass 699 characters is
// left as it is.
void lineInsertWord(Word* word, Line* line);
