// Fonts cut down to the glyphs a document uses: the per-font subset
// request, the subsetting of one font (its embedded TrueType program
// rebuilt with the used glyphs, in the place of the old one), and the
// document's passes that choose the fonts and collect their codes before a
// save, subset one font to a character list, and release font objects.
//
// Subsetting never loses a font: whenever a program cannot be subset (a
// damaged table, a program FreeType cannot read back, a kind that is not
// subset here) the font is left as it was.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct KVNBuff;

// One font to subset. An array of them is made by dpSubSetFontDataCreate;
// the first record holds the record count.
struct DPSubSetFontData {
    DPFont* font;
    KVNBuff* usedCodes;  // 16-bit codes, each once; none until the first code
    int64_t codeCount;
    int32_t recordCount;
    int32_t done;        // the font needs no further work
    int32_t widthsOnly;  // only given full widths, not subset
    int32_t* pageUsage;  // one per page of the document: 1 where the font is used
    int32_t pageCount;
    int32_t allPages;  // codes from every page that uses the font
    int32_t hasCodeZero;
    uint8_t* codeSeen;  // one bit per 16-bit code: each is added once without a search
    // Read by the subsetter.
    int32_t allMappable;  // without codes, the font's mappable codes
    uint8_t forced;       // subset even without codes; one (1, 0) cmap subtable
    uint8_t leadingZeroDropped;
    int32_t keepOldFont;  // leave the document alone; the new font goes to `result`
    DPFont* result;       // the new font in keep-old-font mode (the document's)
};

// `recordCount` zeroed records, each with a zeroed page array of
// `pageCount`; none (error 4 with the tag) when an allocation fails.
DPSubSetFontData* dpSubSetFontDataCreate(int32_t pageCount, int32_t recordCount);
// Frees the records' page arrays and code buffers, then the array.
void dpSubSetFontDataFree(DPSubSetFontData* records, int32_t count);
// Adds a code to the record once; 0 or error 4.
int dpSubSetFontDataAddCode(DPSubSetFontData* record, uint16_t code);

// Subsets the request's font to its used codes: a new font holding only
// their glyphs is made and put in the old one's place. Simple TrueType
// fonts are loaded anew from the subset program with every entry of the
// old dictionary, so codes, widths and ToUnicode read as before, and
// replace the old one by name in the font resources of every page (and of
// their forms). Identity-encoded CID-keyed CFF fonts are converted into a
// CID font of the used CIDs, taking over the old Encoding and ToUnicode,
// put in place by name; when another font of the pages goes by the same
// name, or the program's glyph space is not the 1000-unit one (its text is
// rescaled), only with `replaceInPages` (else it stays whole), through the
// text of the pages. Simple CFF fonts become CID fonts of the used codes
// reading two-byte codes, with the old widths and a ToUnicode map of what
// the old codes read as, always through the text of the pages (none with
// `replacementNames`, which asks for a replacement by name). Through the
// text of the pages means: every text object of the old font on the pages
// the request counts is pointed at the new font and its page's content
// written again at the next save, and the old font leaves those pages'
// font resources; a font whose text lies in a form drawn as stored, on a
// page the request does not count, or on a page whose content cannot be
// written again stays whole. A CID TrueType font, or a simple TrueType font
// whose name another font of the pages shares, keeps its dictionaries and
// gets the subset program in place (with a CIDToGIDMap for the new glyphs).
// Type 1 programs are left alone. In keep-old-font mode the document's
// pages are not touched and the new font goes to `result`. 0 also when the
// font was left alone (a failure to subset is tolerated and the old font
// kept); 42 "NULL font pointer" without a font. `loaderFlag` is set when a
// key exceeds 255; `replacementNames` receives the object ids of the
// replaced font dictionaries.
int dpTrueTypeFontLoadSubSetRf(DPDOC* doc, DPSubSetFontData* request, int encodedCodes,
                               int* loaderFlag, int replaceInPages, KVNBuff* replacementNames);
// Records a subset font in the document's font list with a fresh subset
// tag and, unless `allMappable`, marks its dictionary with VanduFont true; a
// font without BaseFont is not recorded. 0 or the error code.
int recordSubsetFont(DPDOC* doc, DPFont* font, int allMappable);

// The document's passes.
//
// The records of the fonts to subset (see the implementation for which
// fonts take part); none and a count of 0 when there are none.
DPSubSetFontData* dpDocScanSubsetFonts(DPDOC* doc, int32_t* count, int allFonts, int editedOnly);
// Fills each record's used codes from the pages that use its font; 0 or
// the error code.
int dpDocCollectUsedChars(DPDOC* doc, int32_t count, DPSubSetFontData* records, int allFonts,
                          int editedOnly);
// Subsets the fonts the scan chooses; 0 or the error code.
int dpDocSubsetFonts(DPDOC* doc, int allFonts, int editedOnly);
// Removes the old program entries of re-embedded installed fonts before a
// save.
void dpDocStripEditedFontPrograms(DPDOC* doc);
// The font record of the font dictionary whose unique id is `uid`; none
// with error 71 "Unable to get font dict from uid %s".
DPFont* dpDocGetFontByUid(DPDOC* doc, const char* uid);
// Subsets one font (by name when `uid` is "None", else by unique id) to
// the codes of `charset` ("65-2 70": 65, 66, 67, 70) and the codes of its
// UniGid map; 0 or the error code (71 font not found, 11 a token part over
// 49 characters).
int dpDocSubsetFontToCharset(DPDOC* doc, const char* fontName, const char* uid, const char* charset,
                             KVNBuff* releaseList);
// Parses a character list into codes, each once; 0 or error 11 "buffer
// overrun in convertCharsetStrToBuffer".
int dpSubsetParseCharset(const char* charset, DPSubSetFontData* record);
// Releases the listed font objects (object numbers): their program and
// ToUnicode streams and the objects themselves. 0.
int dpDocFreeFontObjects(DPDOC* doc, const int32_t* objects, int32_t count);
