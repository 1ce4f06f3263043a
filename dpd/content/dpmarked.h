// Marked content: the operators BDC, BMC, DP, MP and EMC. Ordinary marks
// become marked-content objects of the display list so that the content is
// written back unchanged; the engine's own private marks (groups, locks,
// style dictionaries, text-structure points, edit stamps, word spacing and
// font size) rebuild in-memory state instead; BDC /OC opens an
// optional-content layer that new objects take as their `ocDict`.
//
// Engine state put into document dictionaries ("TagName", "PageNo",
// "Is_OCG", "Parent") is held as hidden entries, which a save never writes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPVisObj;

// The bits of the pending text-flags word that MP points set are the text
// object's flag bits (dpd/text/dptext.h).

// The operators; each answers 0 or the error code.
int dpfBeginMarkedContentDict(DPParseContext* ctx);  // BDC
int dpfBeginMarkedContent(DPParseContext* ctx);      // BMC
int dpfMarkPointDict(DPParseContext* ctx);           // DP
int dpfMarkPoint(DPParseContext* ctx);               // MP
int dpfEndMarkedContent(DPParseContext* ctx);        // EMC

// 1 when the dictionary is an OCG or OCMD: then it carries the layer mark
// and, unless the stack is full, is pushed on the context's layer stack
// (with a hidden "Parent" naming the enclosing layer when it has none yet).
// 0 for any other dictionary (nothing changes).
int dpLayerPush(DPParseContext* ctx, DPDict* dict);
// 1 when the dictionary carries the layer mark.
int dpLayerIsMarked(DPDict* dict);

// 1 for an edit-stamp span: tag "Span" or VanduSpan (without a tag, the
// dictionary's "TagName"), an integer "CI" and nothing else but the engine's
// "PageNo" and "TagName".
int dpMarkIsCIDSpan(const char* tag, DPDict* dict);

// Writes "\n/VanduCID <</CI n>> DP\n" to the file and makes n the page's
// current edit stamp; nothing without a file. 0 or error 22.
int dpPageWriteCIDMark(DPPage* page, uint16_t stamp, FILE* out);

// The write callback of the HTTP client: appends size x count bytes to the
// buffer; their number, or 0 when the buffer cannot grow.
size_t dpBufferWriteCallback(const void* source, size_t size, size_t count, KVNBuff* buffer);

// Installs the five handlers; 0 or the error code.
int dpMarkedRegisterOperators();
