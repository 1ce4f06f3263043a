// Underlines, strike-throughs and highlight boxes of edited text: read back
// from the private marks and from the paths other producers drew under and
// through the text, kept per character in its decoration record, and drawn
// again as stroked polylines (with a repeated label in a strike band, and a
// highlight box over each form field in form-appearance mode) before a page
// is rendered or its content written.
#pragma once

#include <cstdint>

#include "dpd/text/dptextdecor.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPPage;
struct DPTLine;
struct DPVisObj;

// The KvnTDD marks of the page: each gives the text objects up to the next
// one their underline and strike entries (a mark without a key clears
// them); the marks leave the list. 0 or the error code.
int dpPageReadDecorationMarks(DPPage* page);
// The KvnTDA paths of the page: a path whose uid an entry of a text object
// names gives that entry its stroke colour and leaves the list with its
// mark; a path no entry claims stays an ordinary path. 0 or the error code.
int dpPageReadDecorationPaths(DPPage* page);
// Reads the marks and decoration paths of the chain's pages, then, with
// the underline option on, takes lines under and through the text and
// boxes behind it from the page's paths into the characters' underline
// entries. 0 or the error code.
int computeDecoration(DPTLine* line);
// While `page` is held (none: nothing held), galleys made on it after the
// first skip what the first did for the whole page: reading its marks and
// decoration paths, counting its painted objects and collecting its
// candidate paths (the candidates taken since are passed over). For a
// caller making a page's galleys in a row and adding no content between
// them. Returns the page held before; holding it again starts afresh.
DPPage* dpTLHoldDecorationReads(DPPage* page);
// One run [first, end) of the line's chars at the text angle (degrees):
// the two passes of path scanning. 0 or the error code.
int dpTLDetectRunDecorations(DPTLine* line, int32_t first, int32_t end, double angle);

// Sets the type of entry `index` of the text's record, made when missing
// and the type is non-zero; list bullets are left alone.
void dpTextSetDecoration(DPPage* page, DPVisObj* text, int index, int type);
int dpTextHasUnderline(DPVisObj* text);
int dpTextHasStrike(DPVisObj* text);

// Draws the decorations of the page's text (once until they are freed),
// then its tab trailers, and the form-field highlight boxes in
// form-appearance mode. 0 or the error code.
int dpPageComputeDecorations(DPPage* page);
// The same without the field boxes, for writing the page's content: the
// boxes show where fields are while the page is viewed and are no part of
// the page.
int dpPageComputeTextDecorations(DPPage* page);
// Removes the drawn decorations and the tab trailers again; 0.
int dpPageFreeDecorations(DPPage* page);

// Fits the label text into the band (page space; p0 to p1 its base, p3
// above p0): shrunk by 0.5 each side, sized 0.8 of its height, the label
// repeated, separated by spaces, while one more copy fits, the size cut
// by 0.8 while a single copy is too wide; centred. `text` holds the label
// once, in its font. 0 or the error code.
int dpTextFitLabel(DPPage* page, DPVisObj* text, const DPQuad* band);
