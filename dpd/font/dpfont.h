// Font records and font names, and the FreeType library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct FT_LibraryRec_;
struct DPFont;
struct DPFontList;

// Font kinds of a font dictionary.
enum {
    DP_FONT_KIND_UNKNOWN = 0,
    DP_FONT_KIND_TYPE1 = 2,
    DP_FONT_KIND_TYPE1C = 3,
    DP_FONT_KIND_TYPE3 = 4,
    DP_FONT_KIND_TRUETYPE = 5,
    DP_FONT_KIND_CID0 = 8,   // composite font whose descendant is CIDFontType0
    DP_FONT_KIND_CID2 = 16,  // CIDFontType2, composite or descendant
};

// Writes the normalised form of a font name (the form the font list compares)
// into `out`, which holds at least as many bytes as the name and its
// terminator: normalising only removes characters. `family` receives the
// family name when given; `context` may be none. 0 or an error code.
int dpFontNormaliseName(void* context, char* out, const char* name, char* family, int flag);

// Starts FreeType and answers its library handle; a library older than 2.8
// records error 16 and answers none.
FT_LibraryRec_* dpFtInit();
// Stops FreeType; none is ignored.
void dpFtDone(FT_LibraryRec_* library);
// Reads the EC names file of the CMaps directory and hands the table to the
// global record; 0 or the error code.
int dpReadECNames();

// The kind of a font dictionary (DP_FONT_KIND_*).
int dpFontDictGetFontType(DPDict* dict);

// Per-document fonts.
//
// The document's edit-control font, or none.
DPFont* dpDocCreateEditControlFont(DPDOC* doc);
// Runs the embedding check of the fonts flagged by the text-line engine.
void dpDocCheckFlaggedFonts(DPDOC* doc);
// Frees a font list of `count` entries.
void dpFontListDestroy(DPFontList* list, int32_t count);
// Frees the document's font chain and the edit-control font's extra block.
void dpDocFreeFonts(DPDOC* doc);
// Closes the document's UniFont file.
void dpDocCloseUniFont(DPDOC* doc);
// The font record of entry `index` of a font list, or none.
DPFont* dpFontListGetFont(DPFontList* list, int32_t index);
// 1 when entry `index` of a font list comes from a resource page.
int dpFontListIsResPage(DPFontList* list, int32_t index);
// The font dictionary of a font record, or none.
DPDict* dpFontGetDict(DPFont* font);
// The font's name (at most size - 1 bytes) in `out`; 0 or the error code.
int dpFontGetName(DPFont* font, char* out, size_t size);
// The address of the font record's link in its document's font chain.
DPFont** dpFontChainLink(DPFont* font);

// Before a save.
//
// Removes the embedded programs of the document's fonts it selects; 0 or the
// error code.
int dpDocUnembedFonts(DPDOC* doc);
// Subsets the document's embedded fonts to the codes its pages use (the
// option: the document has resource pages); 0 or the error code.
int dpDocSubsetFonts(DPDOC* doc, int option);
// Adds the CIDSet and CharSet entries PDF/A asks of the document's fonts;
// 0 or the error code.
int dpDocConvertFontsToPDFA(DPDOC* doc);
// Rebuilds every document font's CIDToGIDMap and encoding; 0 or the error code.
int dpDocUpdateFontMaps(DPDOC* doc);
