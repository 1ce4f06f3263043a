// Drawings the engine takes from files beside the program for annotations
// without an appearance stream: the icon of a Text annotation, painted in
// the annotation's colour, and the stamp of a Stamp annotation, cached on the
// page. The files are opened as documents of their own, kept with the page
// until it is freed and never copied into its document, so a save after
// drawing writes what a save before it would.
//
// Files: "<built-in fonts dir>/icons/<Name>.pdf" and "<Name>Down.pdf" for the
// icon names, "<parent of the built-in fonts dir>/stamps-<language>/<Name>.pdf"
// for the stamp names. A name outside these tables never becomes a path.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPAnnot;
struct DPPage;
struct DPVisObj;
struct KVNChain;

// The icon names of Text annotations and the standard stamp names, in table
// order; none beyond the count.
int32_t dpAnnotIconNameCount();
const char* dpAnnotIconNameAt(int32_t index);
int32_t dpAnnotStampNameCount();
const char* dpAnnotStampNameAt(int32_t index);

// A Text annotation's icon: the first page of the normal (down 0) or down
// (1) icon file of its Name, parsed into the arena, with pure yellow (RGB 1 1
// 0) fills and strokes turned into the annotation's C colour (no C: they
// stay yellow). The list's own box goes to bbox when given. The record may be
// none; the dictionary is required. 0 with *outList none when there is
// nothing to draw: no Name, a Name that is not an icon name, a missing or
// unreadable file. Else 0 with the list, or the error code (35 for a
// missing argument).
int dpAnnotIconVisList(DPPage* page, DPAnnot* record, DPDict* annot, int down, KVNChain* arena,
                       DPRect* bbox, DPVisObj** outList);

// A Stamp annotation's drawing: its Name without a leading "SB" (else "SH")
// picks one of the page's stamp slots, each loaded once from its file into
// the page's stamp arena, moved so that its visible box starts at the
// origin and turned to the page's rotation. Any other name, and a stamp
// whose file cannot be loaded, draws the page's fallback ("Confidential").
// The list is the page's, shared by every stamp of that name on the page; it
// goes with the page. Its box goes to bbox when given. 0 with *outList none
// without Name or when not even the fallback can be loaded; else 0 with the
// list, or the error code (35 for a missing argument, 4 for memory).
int dpAnnotStampVisList(DPPage* page, DPAnnot* record, DPDict* annot, DPRect* bbox,
                        DPVisObj** outList);

// Frees the page's stamp slots and the files opened for its drawings; the
// page frees it after its annotation records and its stamp arena, whose
// lists were parsed from those files.
void dpPageFreeAnnotDrawings(DPPage* page);
