// Template and section output: templates expanded through the runway's
// macro registry with a style's output map, and written to the nozzles.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNDoc;
struct Line;
struct Word;
struct KVNOutputMap;
struct KVNPage;
struct StyleObject;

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
// Writes a zone of the page through the style; 0 or the error code.
int kvnPageOutputZone(KVNPage* page, int32_t zone, StyleObject* style, float progressShare);

// Writes each U+E000-separated run of the line's text with outputViaWordMap,
// giving it its word record and flag byte; 0 or the first failure's code.
int pageWriteLineRuns(KVNPage* page, StyleObject* style, Line* line);
// Writes one word's text: the markup of each part of its text object, then
// the part through the runway's "WordMap" table and the style's output map.
// 0 or the error code.
int outputViaWordMap(KVNPage* page, StyleObject* style, Word* word, const ichar* text,
                     uint8_t wordFlags);

// Puts a word at the front of a line (a superscript standing before it): a
// space after it when the gap exceeds half its size, the line marked
// changed. A line of 499 words or whose text would pass 699 characters is
// left as it is.
void lineInsertWord(Word* word, Line* line);
