// Translation flight check: before a translation is imported, the set of
// characters the translated file sets in each font (after the document's
// font replacement rules; bold and italic kept apart) is tested against
// that font by the font layer's check (dpcharset.h), giving an audit of the
// fonts that cannot show their new text.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFontAudit;
struct DPTranslate;

// Reads the record's translated file (only the story holding paragraph
// importParaId unless that is -1) and checks every font its runs use. *result
// takes the audit array (its length in the record's fontAuditEntries, owned
// by the caller: dpFontAuditFree) or none when no run has characters; the
// record's fontAuditCount the problem counter. 0 or the error code (*result
// none: 4 when a character map cannot be had, 35 for a font met twice in a
// row, the reader's and the font layer's errors). 0 without doing anything
// for a null result pointer.
int dpTransFlightCheck(DPTranslate* t, DPFontAudit** result);

// 1 when an entry of the audit misses characters that no installed face of
// its name shows, else 0.
int fontAuditHasProblems(const DPFontAudit* audit, int32_t count);

// The record's audit and its problem counter.
DPFontAudit* transGetFontAudit(DPTranslate* t, int32_t* count);
// Entry n's font name, its alternative name (the name tested when the font
// came through a replacement rule; none when empty) and its missing
// characters (UTF-16, zero-terminated; none). None for a null array.
const char* fontAuditGetName(const DPFontAudit* audit, int32_t n);
const char* fontAuditGetAltName(const DPFontAudit* audit, int32_t n);
const uint16_t* fontAuditGetMissingChars(const DPFontAudit* audit, int32_t n);

// The document's replacement for the font name (ReplaceFonts), possibly
// "(ignore)", or none.
const char* transGetReplacementFont(DPDOC* doc, const char* fontName);
