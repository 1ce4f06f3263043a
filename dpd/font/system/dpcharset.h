// The font audit: before text is replaced, translated or merged, a font
// name (and the document's or installed fonts that answer to it) is checked
// against the set of characters the text will use, recording per font name
// what is missing and what else is wrong with its fonts (not embedded, no
// ToUnicode map, a many-to-one map), whether an installed face of that name
// exists and fills the gaps, and which style variants of the family are at
// hand.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPTLSelection;

// Character set: a byte map over the 65,536 UTF-16 code units, 1 for a
// character in use.
enum { DP_CHARSET_SIZE = 65536, DP_AUDIT_NAME_SIZE = 512, DP_AUDIT_CALLER_VALUES = 10 };

// What the caller asks doTransFlightCheck to check.
struct DPFlightCheckRequest {
    const char* fontName;    // a document font-list name
    const char* familyName;  // tried when the name matches nothing
    const uint8_t* charSet;  // DP_CHARSET_SIZE bytes
    int32_t charCount;       // characters marked in the set
    int32_t* auditCount;     // in and out: entries of the audit carrying findings
    const char* targetName;  // the font that will show the text instead, or none
    int32_t callerValues[DP_AUDIT_CALLER_VALUES];
    int32_t callerValueCount;
    int32_t ids[2];     // entries of one name are kept apart when these differ
    int32_t merge;      // the same name and ids again counts another occurrence
    int32_t style;      // record the font's style and its family's variants
    int32_t widthTest;  // a code of the font with a glyph also counts as present
};

// One entry of an audit (an array made zeroed by dpFontAuditCreate).
struct DPFontAudit {
    char fontName[DP_AUDIT_NAME_SIZE];  // subset prefix removed; the target name when given
    int32_t occurrences;
    int32_t reported;   // carries missing characters; counted in the audit counter
    uint16_t* missing;  // zero-terminated, or none
    int32_t missingCount;
    int32_t installed;  // an installed face of that name exists or shows them all
    int32_t invalidWidths;  // a simple font's Widths do not cover FirstChar to LastChar
    char** unembedded;  // font names, each owned
    int32_t unembeddedCount, unembeddedCapacity;
    char** noToUnicode;
    int32_t noToUnicodeCount, noToUnicodeCapacity;
    char** manyToOne;
    int32_t manyToOneCount, manyToOneCapacity;
    uint8_t findings;                         // a list received a name, or an installed face exists
    int32_t style;                            // 0 regular, 1 bold, 2 italic, 3 bold italic
    int32_t styleVariants[4];                 // 1 where the family has a font of that style
    char sourceFontName[DP_AUDIT_NAME_SIZE];  // the tested name when a target was given
    uint16_t* testedChars;                    // zero-terminated, in code order, or none
    int32_t callerValues[DP_AUDIT_CALLER_VALUES];
    int32_t callerValueCount;
    int32_t ids[2];
    void* callerBlock;  // of the first entry only: the caller's block, freed with the array
};

// The result of a document check: the character sets read and the audit.
struct DPFontAuditResult {
    uint8_t** charSets;
    int32_t charSetCount;
    DPFontAudit* audit;
    int32_t auditCount;
};

// A zeroed array of n entries; none with error 4 (or for n <= 0).
DPFontAudit* dpFontAuditCreate(int32_t n);
// Frees every entry's lists, the first entry's caller block, then the
// array; none is allowed.
void dpFontAuditFree(DPFontAudit* audit, int32_t n);
void dpFontAuditResultFree(DPFontAuditResult* result);

// Checks the request's font name and appends at most one entry to the audit
// (of `capacity` entries) at the position of the audit counter; the counter
// grows when the entry carries missing characters. Writes nothing beyond
// the array (error 19 when it is full). 0 or an error code.
int doTransFlightCheck(DPDOC* doc, DPFontAudit* audit, int32_t capacity,
                       DPFlightCheckRequest* request);

// The characters of the text of the first page of the PDF at `path`, each
// mapped to Unicode through its font (U+2011 marked as "-"), as a new
// DP_CHARSET_SIZE map the caller frees with free(); *count the number of
// distinct characters. The file is opened read-only and closed again on
// every path. None with the error recorded.
uint8_t* loadCharacterSetForFlightCheck(const char* path, int32_t* count);

// Checks the document's fonts named in `fonts` (all of them without an
// array; count 0 or less with an array: nothing) against the characters of
// the first page of `charSetPath`. The audit entries carrying findings, with
// their count, or none (nothing missing, or a failure with its code in
// *error).
DPFontAudit* dpDocCheckFontsCharSets(DPDOC* doc, int32_t* count, const char* charSetPath,
                                     DPFont** fonts, int32_t fontCount, int style, int merge,
                                     int* error);

// A token's text and the fonts its characters use.
struct DPTokenTextInfo {
    ichar* text;                        // the caller's
    char (*fonts)[DP_AUDIT_NAME_SIZE];  // heap, freed by the caller
    int32_t fontCount;
};

// Stores the normalised names of the fonts of the selection's characters in
// the record (replacing any held), sorted ignoring case, each once; 0 or the
// error code (a selection whose ends are lost stores no names).
int dpTokenTextInfoAddFonts(DPTLSelection* selection, DPTokenTextInfo* info);

// 1 when an installed face (the cached installed-font list) has the same
// normalised name as `name`; alias names count.
int dpSystemFontIsInstalled(DPDOC* doc, const char* name);
// 1 when the two names are equal after normalisation (style words kept).
int dpFontNamesMatch(const char* a, const char* b);
// qsort comparators: font records (DPFont*) by their normalised names, and
// 512-byte font names, both ignoring case.
int compareFontsByName(const void* a, const void* b);
int compareFontNameEntry(const void* a, const void* b);
