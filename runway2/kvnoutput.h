// Template and section output: templates expanded through the runway's
// macro registry with a style's output map, and written to the nozzles.
#pragma once

#include <cstdint>

#include "global/ichar.h"

struct KVNDoc;
struct KVNOutputMap;
struct KVNPage;
struct StyleObject;

enum { KVN_DOC_EXPAND_MAX = 8388607 };  // characters an expansion may reach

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
// Writes a section's Start (start set) or End text; 0 or the error code.
int kvnDocWriteSection(KVNDoc* doc, StyleObject* style, int32_t section, int start);
// Writes a zone of the page through the style; 0 or the error code.
int kvnPageOutputZone(KVNPage* page, int32_t zone, StyleObject* style, float progressShare);
