// TrueType subset programs: a new program holding only the glyphs of the
// characters asked for and the components of their composite glyphs,
// renumbered, with new glyf, loca, hmtx and cmap tables, the fixed set of
// copied tables and fresh checksums.
//
// The source program is hostile input: every table offset and length, loca
// offset and glyph index is checked against its bytes; a bad one ends the
// build with error 19 and no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One character of a subset: its key in the new cmap (a character code, or
// a CID) and its glyph in the source program.
struct DPSubsetCharacter {
    uint32_t key;
    uint16_t glyph;
};

// How the new cmap is laid out.
struct DPTTSubsetOptions {
    int forced;        // one (1, 0) format-0 subtable only
    int encodingKind;  // 6: font-specific codes, written at 0xF000 + code in (3, 0)
    int codeZeroUsed;  // code 0 may start a cmap segment
    int emptyNotdef;   // glyph 0 of the new program has no outline
};

// One glyph of the new program.
struct GlyphSubsetData {
    uint32_t key;  // character key, or the source glyph index of a component
    uint16_t sourceGlyph;
    std::vector<uint8_t> outline;
    uint16_t advance;  // font units, from the source hmtx
    int16_t lsb;
    // Each component's source glyph and the offset of its glyph-index field
    // in the outline.
    std::vector<std::pair<uint16_t, uint32_t>> components;
    uint8_t isComponent;
    uint8_t isNotdef;
};

// The new program and what a caller needs to point codes at its glyphs.
struct DPTTSubsetResult {
    std::vector<uint8_t> program;
    // New glyph index by key, 0 to the largest key (at least 256 entries).
    std::vector<uint16_t> keyToGlyph;
    int32_t glyphCount = 0;
    int32_t tableCount = 0;
};

// Builds the subset program of `count` characters of the plain sfnt program
// (not a collection); a character of glyph 0 is shown by the new .notdef
// and adds no glyph. 0 or the error code with nothing in `out`: 42 without
// characters, 35 "head table buffer not allocated" without head, 19 for a
// missing or damaged glyf, loca, hhea, hmtx or maxp table, a glyph index past
// the glyph count, a loca offset outside glyf, a damaged composite glyph, or
// components nested past 16 levels or in a cycle.
int dpTrueTypeBuildSubset(const uint8_t* program, size_t length, const DPSubsetCharacter* chars,
                          int32_t count, const DPTTSubsetOptions* options, DPTTSubsetResult* out);

// The cmap table for the glyph index of every code 0 to `largest` in `map`
// (format 4, and format 0 where the layout asks for it); 0 or the error code.
int dpFontFileWriteFormat4Table(const std::vector<uint16_t>& map, uint32_t largest,
                                const DPTTSubsetOptions* options, std::vector<uint8_t>* out);

// The 4-byte-aligned copy of a table of the program (zero-padded) and its
// unpadded length; false without recording an error when the program has no
// such table, false with error 19 when the table lies outside the program.
bool readFontTable(const uint8_t* program, size_t length, const char* tag,
                   std::vector<uint8_t>* out, uint32_t* unpadded);
