// Font records and font names, and the FreeType library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/font/dpfonttables.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct DPCMap;
struct DPFont;
struct DPFontList;
struct RawFontStruct;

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
// family name (DP_FONT_FAMILY_MAX bytes, dpfontname.h) when given; `context`
// is the font record or none; `flag` is the style flag. 0 or an error code.
int dpFontNormaliseName(void* context, char* out, const char* name, char* family, int flag);

// Starts FreeType and answers its library handle; a library older than 2.8
// records error 16 and answers none.
FT_LibraryRec_* dpFtInit();
// Stops FreeType; none is ignored.
void dpFtDone(FT_LibraryRec_* library);
// Reads the EC names file of the CMaps directory and hands the table to the
// global record; 0 or the error code.
int dpReadECNames();

// ---------------------------------------------------------------------------
// Font records

// Kind bits of a font record.
enum {
    DP_FONT_BUILTIN_METRICS = 0x01,  // widths from the built-in metrics table
    DP_FONT_TYPE1 = 0x02,
    DP_FONT_TYPE3 = 0x04,
    DP_FONT_CID0 = 0x08,
    DP_FONT_CID2 = 0x10,
    DP_FONT_CID_MASK = 0x18,
    DP_FONT_UNICODE = 0x80,  // codes are Unicode values (the edit-control font)
};

// The engine's record of one font dictionary of a document (or of its
// edit-control font). Made zeroed in the document's arena by
// dpFontLoadFromDict, chained in the document, freed with it.
struct DPFont {
    uint8_t kind;                    // DP_FONT_* bits
    uint8_t encodingKind;            // DP_ENC_* (dpglyph.h)
    uint8_t substituted;             // metrics of a standard font chosen by style
    uint8_t unknownGlyphNames;       // an encoding name is not in the glyph-name list
    uint8_t differencesWithoutBase;  // Encoding dictionary: Differences, no BaseEncoding
    uint8_t noEncoding;              // no Encoding entry
    uint8_t hasDifferences;
    uint8_t symbolState;  // 0 not known, 1 symbol font, 2 not
    DPDict* dict;
    RawFontStruct* rawFont;       // the font program, loaded on first need
    // A load that found no program (without a built-in font folder): its
    // error, given again instead of looking for the program on every use.
    int32_t rawFontFailure;  // the error code, 0 none
    char rawFontFailureText[128];
    const char* glyphNames[256];  // list constants or interned PDF names; none: no glyph
    uint8_t glyphNameStyle;       // 0 names, 1 hex code names, 2 decimal code names, 16 "uni"
    const DPFontWidth* widths;    // built-in records, or entries made from Widths
    uint32_t widthCount;          // entries made from Widths (records of built-in metrics)
    uint16_t firstChar;
    uint16_t lastChar;
    uint32_t descriptorFlags;
    int16_t italicAngle;
    int16_t missingWidth;
    uint16_t unicodeCache[256];  // 0 = not yet known
    // The glyph-name step of decoding per code: the name it was read for
    // (interned, so an equal pointer is an equal name; none: not read) and
    // its value (-1: the code stays), valid while byNameStamp holds the
    // encodingKind and glyphNameStyle it was read under.
    const char* byNameKey[256];
    int32_t byNameValue[256];
    uint16_t byNameStamp;
    float cidWidthCache[512];    // 0 = not yet known
    int32_t* unicodeToCode;  // heap; 0 not known, -1 known absent
    int32_t unicodeToCodeSize;
    // dpFontSpaceCode's answer plus two (0: not yet known, 1: none): text
    // showing and measuring ask for it at every string, and a font without a
    // space glyph would search its maps afresh each time.
    int32_t spaceCodePlusTwo;
    DPCMap* encodingCMap;
    DPCMap* toUnicode;
    uint32_t manyToOne;
    uint32_t wideUnicode;
    DPCMap* ucs2CMap;
    void* wRanges;
    int32_t wRangeCount;
    float defaultWidth;
    KVNBuff* cidWidths;
    uint8_t hasVerticalMetrics;
    float dw2[2];
    DPMatrix matrix;
    DPRect bbox;  // glyph units
    int32_t descent;
    int32_t programFromFile;
    DPCMap* replacementToUnicode;
    int32_t boldState;    // 0 not known, 1 not bold, 2 bold
    int32_t italicState;  // 0 not known, 1 not italic, 3 italic
    char familyName[512];
    char* tableFilePrefix;  // heap
    int32_t largeSpaceCount;
    uint8_t spaceTable[256];  // 0 no space, 1 space, 0xC7 not yet known
    uint16_t largeSpaceCodes[256];
    void* charmapData;  // heap
    int32_t charmapDataSize;
    char* programFilePath;  // heap
    void* ftData;           // the FreeType face (FT_Face), or none
    // Set only by code that created the program file as a temporary file:
    // such a file is deleted with the font; any other file is left alone.
    int32_t programFileIsTemp;
    // Where a program from outside the document came from: 0 the document's
    // own program, 1 an installed font file, 2 a built-in font.
    uint8_t programSource;
    uint16_t* cidToGid;  // heap
    int32_t cidToGidCount;
    DPDict* descendant;
    uint8_t uniGidPending;
    uint8_t cidToGidRebuilt;
    KVNBuff* uniGidMap;  // DPUniGidEntry records back to back (dpunigidmap.h); none until needed
    void* savedCidToGid;
    uint8_t subsetDone;
    uint16_t specialChars[13];
    float widthCache[256];  // glyph widths of codes 0-255; cached when above 0
    // The Font resource name by which the last Tf chose the font (interned,
    // dpname.h); none before.
    const DPName* resourceName;
    DPFont* next;  // the document's font chain
};

enum { DP_FONT_SPACE_UNKNOWN = 0xC7 };

// The record of a font dictionary, built on first use and then found again
// in the document's chain; none, with the error recorded, when the
// dictionary has no Subtype (error 34), when FirstChar or LastChar is
// missing beside Widths, or when memory runs out.
DPFont* dpFontLoadFromDict(DPDOC* doc, DPDict* dict);
DPFont* dpFontLoadWithRawFont(DPDOC* doc, DPDict* dict);
// The program kind of a font dictionary (DP_FONT_KIND_*).
int dpFontDictGetFontType(DPDict* dict);
// Always 0; `out` receives the CMap that the ToUnicode stream defines, or
// none.
int dpFontReadToUnicodeMap(DPDOC* doc, DPDict* dict, DPCMap** out);
// The installed font of that name, loaded when needed; none while the
// installed-font list is not built.
DPFont* dpFontFindInstalledByName(DPDOC* doc, const char* name, int exact);
// 0 when the BaseFont (else Name) texts of the two fonts are equal after a
// six-letter subset tag is dropped; 1 otherwise.
int dpFontCompareNames(DPFont* a, DPFont* b);

// The built-in metrics of the font of exactly that name, or none.
const DPBuiltInFont* dpBuiltInFontLookup(const char* name);
// The composite record of a glyph in one of the 12 standard text fonts, or
// none.
const DPCompositeRecord* dpBuiltInFontGetComposite(const char* fontName, const char* glyphName);

// Accessors: a null record answers 0 (or none).
int dpFontGetFlags(const DPFont* font);
int dpFontIsUnicode(const DPFont* font);
int dpFontGetEncodingKind(const DPFont* font);
uint32_t* dpFontGetDescriptorFlags(DPFont* font);
DPDict* dpFontGetDict(DPFont* font);
DPCMap* dpFontGetToUnicodeCMap(DPFont* font);
void dpFontSetRawFont(DPFont* font, RawFontStruct* raw);
// 1 when the raw font's program was chosen by the best-guess loader.
int dpRawFontGetOption(const RawFontStruct* raw);
// The font matrix; for no font a shared matrix, zeroed on every such call.
DPMatrix* dpFontGetMatrixPtr(DPFont* font);
void dpFontGetCharRange(const DPFont* font, int* first, int* last);
// The first four numbers of the record's matrix with a zero translation,
// then the dictionary's FontMatrix over them; the array reader's result
// (nonzero when an element is not a number), 0 when an argument is none.
int dpFontGetFontMatrix(DPFont* font, DPDict* dict, DPMatrix* out);
// The raw font's kind when loaded, else the dictionary's program kind.
int dpFontGetFontType(DPFont* font);
// 0 unless the font is CID-keyed and has an encoding CMap (then its WMode).
int dpFontGetWMode(DPFont* font);
int dpFontHasUnicodeMapping(const DPFont* font);
int dpFontHasUnknownGlyphNames(const DPFont* font);
int dpFontHasDifferences(DPFont* font);
int dpFontEncodingIsNull(DPFont* font);
int dpFontHasCodedGlyphNames(const DPFont* font);
int dpFontGetEffectiveEncodingKind(const DPFont* font);
// The FontName of a font descriptor (a string one converted into a 256-byte
// block of the document's arena when a document is given); none otherwise.
const char* dpFontDescriptorGetFontName(DPDOC* doc, DPDict* descriptor);
// Empties the code-to-Unicode cache and frees the Unicode-to-code table
// (the space code is looked up again too).
void dpFontResetUnicodeCaches(DPFont* font);
// Releases the font's raw font: only this record's pointer when another
// record of the chain holds the same one.
void dpFontFreeRawFont(DPDOC* doc, DPFont* chain, DPFont* font);
// The interpreter's "definefont": key name and dictionary; error 35 when
// the operands have other types.
int dpfDefineFont(DPParseContext* ctx);
// Installs the font module's interpreter operators; 0 or the error code.
int dpFontRegisterOperators();
// Whether the font's Widths array is a single entry equal to its default
// width (dpfontwidths.cpp).
int dpFontDescHasUniformWidths(DPFont* font);
// Whether a code has an outline (0), an empty one (73) or no glyph (15);
// with isUnicode the value is a Unicode character turned into the font's
// code first (26 "Font has no raw Font" when it has none). In the
// glyph-outline module (dpfreetypeoutline_haspath.cpp).
int dpFontCharHasPath(DPFont* font, int code, int mode);
// 1 when `flag` is set or the name contains, in any case, "wingdings",
// "webdings", "symbol" or "dingbats" (the bold and italic tests are in
// dpfontname.h).
int dpFontNameIsSymbolic(const char* name, int flag);
// The font's FreeType face, made on first need (dpfreetype.h; `doc` may be
// none: the font's own document is used).
FT_FaceRec_* dpFtGlyphDataCreate(DPDOC* doc, DPFont* font);
// Releases a face held in a record's FreeType data; none is allowed.
void dpFtGlyphDataFree(void* data);
// Whether the font's codes are looked up through the face's Unicode charmap
// after conversion to Unicode (0 without a face).
int dpFtUseUnicodeLookup(FT_FaceRec_* face, DPFont* font, int rawKind);
// 1 when the font's program is a symbol TrueType font: for CID TrueType a
// Wingdings family or a symbol cmap, for TrueType a symbol cmap that the
// face uses.
int dpFontIsSymbolTrueType(DPFont* font);

// Per-document fonts.
//
// The document's edit-control font, or none.
DPFont* dpDocCreateEditControlFont(DPDOC* doc);
// Runs the embedding check of the fonts flagged by the text-line engine.
void dpDocCheckFlaggedFonts(DPDOC* doc);
// Frees a font list of `count` entries.
void dpFontListDestroy(DPFontList* list, int32_t count);
// Frees what the document's fonts hold outside the arena: CMaps (each
// once), raw fonts (each once), FreeType data, program file paths.
void dpDocFreeFonts(DPDOC* doc);
// Frees the document's UniFont record, closing its file (dpglyphlist.cpp).
void dpDocCloseUniFont(DPDOC* doc);
// The font record of entry `index` of a font list, or none.
DPFont* dpFontListGetFont(DPFontList* list, int32_t index);
// 1 when entry `index` of a font list comes from a resource page.
int dpFontListIsResPage(DPFontList* list, int32_t index);
// The font's BaseFont, else its Name, at most size - 1 bytes and a
// terminator in `out`; a name that is not 7-bit ASCII is converted to UTF-8
// when it reads as a GB2312 or Shift-JIS font name. A font without either
// gives the empty name and 0; error 10 for no font or no buffer.
int dpFontGetName(DPFont* font, char* out, size_t size);
// The address of the font record's link in its document's font chain.
DPFont** dpFontChainLink(DPFont* font);

// Before a save.
//
// Removes the embedded programs of the document's fonts it selects; 0 or the
// error code.
int dpDocUnembedFonts(DPDOC* doc);
// Adds the CIDSet and CharSet entries PDF/A asks of the document's fonts;
// 0 or the error code.
int dpDocConvertFontsToPDFA(DPDOC* doc);
// Rebuilds every document font's CIDToGIDMap and encoding; 0 or the error code.
int dpDocUpdateFontMaps(DPDOC* doc);
