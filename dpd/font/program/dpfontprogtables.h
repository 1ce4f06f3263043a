// Constant tables of the font program readers, written by
// scripts/gen_font_program_tables.py into dpfontprogtables_gen.cpp.
#pragma once

#include <cstdint>

// The standard Macintosh glyph order of post tables (formats 1 and 2).
extern const char* const kDpMacGlyphNames[258];
// The CFF standard strings, by SID.
extern const char* const kDpCFFStdStrings[391];
// The predefined CFF charsets as SIDs by glyph index (glyph 0 is .notdef).
extern const uint16_t kDpCFFISOAdobeCharset[229];
extern const uint16_t kDpCFFExpertCharset[166];
extern const uint16_t kDpCFFExpertSubsetCharset[87];
// The predefined CFF encodings: the SID of each code (0 for none).
extern const uint16_t kDpCFFStandardEncoding[256];
extern const uint16_t kDpCFFExpertEncoding[256];
