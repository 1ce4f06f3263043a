// The macros of translation templates: what [PAGE], [POSX cm], [FID],
// [FONTNAME], [COLOUR], [SEGMENTS] and the others write while the
// translation exporter (dptranslate.h) expands a Start or End text. Each
// reads the writer's current context from the exporter record; their
// output is markup already, so the engine writes it without the output
// map, except the segment texts of SEGMENTS. Document text that reaches
// the file through a macro (the file name, a character style's name) is
// written with &, <, >, " and ' as entities.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPTranslate;
struct KVNSrep;

// One sentence-like piece of a paragraph's text.
struct DPTransSegment {
    const ichar* text;  // into the paragraph's text; not terminated
    int32_t length;
    int32_t hasAlpha;  // some character is a letter
};

// Registers the 33 translation macro sets on the engine, each reading the
// record. 0 or the error code (the engine keeps what was registered).
int dpTransRegisterMacros(KVNSrep* engine, DPTranslate* t);

// Expands a template text through the record's macros into a new UTF-16
// string (free) / UTF-8 string (free); none with the error recorded. The
// buffer starts at 1,024 units and doubles while it is too small.
ichar* parseMacros(DPTranslate* t, const ichar* text);
char* parseMacros2UTF8(DPTranslate* t, const ichar* text);

// Cuts a text into segments at "!", "." or "?" followed by other white
// space (a full stop after a one-letter word does not cut); at most 10
// characters stay one segment. A new array (free) and its count; none for
// an empty text.
DPTransSegment* createSegmentArray(const ichar* text, int32_t length, int32_t* count);
