// Fuzz target: the fuzzer's bytes as an embedded TrueType program given to
// the subsetter. The first byte chooses the cmap layout (forced, font-
// specific codes, code 0 used, empty .notdef); the characters are keys 0 to
// 299 on glyphs spread over the program's glyph count (and one past it).
// Whatever the subsetter builds is then read back by FreeType (every glyph
// loaded unscaled) and by the engine's own TrueType reader, and subset again:
// a program the subsetter wrote must subset again without failing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dpd/doc/dpglobal.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttsubset.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

FT_Library gLibrary = nullptr;

void readBack(const std::vector<uint8_t>& program) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(gLibrary, program.data(), FT_Long(program.size()), 0, &face) == 0) {
        for (FT_Long g = 0; g < face->num_glyphs && g < 4096; g++)
            FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE);
        FT_Done_Face(face);
    }
    if (RawFontStruct* raw = dpTrueTypeRawFontFromData(program.data(), program.size(), nullptr)) {
        for (int32_t c = 0; c < 0x140; c++) dpTrueTypeCmapLookup(raw->trueType, c);
        dpRawFontFree(raw);
    }
    kvnErrorClear();  // the read-back only exercises the readers
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kvnInit(nullptr) || dpdInit() != 0 || FT_Init_FreeType(&gLibrary) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvnErrorClear();  // each input starts clean
    if (size < 2) return 0;
    uint8_t choice = data[0];
    const uint8_t* program = data + 1;
    size_t length = size - 1;
    int32_t glyphs = 0;
    if (dpTrueTypeReadGlyphCount(program, length, 4, &glyphs) != 0 || glyphs <= 0) glyphs = 1;
    DPTTSubsetOptions options{};
    options.forced = choice & 1;
    options.encodingKind = (choice & 2) ? 6 : 0;
    options.codeZeroUsed = (choice >> 2) & 1;
    options.emptyNotdef = (choice >> 3) & 1;
    int32_t keys = (choice & 0x10) ? 300 : 96;
    std::vector<DPSubsetCharacter> chars;
    for (int32_t k = 0; k < keys; k++)
        chars.push_back({uint32_t(k), uint16_t((k * 7) % (glyphs + ((choice & 0x20) ? 1 : 0)))});
    DPTTSubsetResult result;
    if (dpTrueTypeBuildSubset(program, length, chars.data(), int32_t(chars.size()), &options,
                              &result) != 0) {
        kvnErrorClear();  // a refused program is an answer
        return 0;
    }
    readBack(result.program);
    // The new program's glyphs, subset again by their new indices.
    std::vector<DPSubsetCharacter> again;
    for (uint32_t k = 0; k < result.keyToGlyph.size(); k++)
        if (result.keyToGlyph[k]) again.push_back({k, result.keyToGlyph[k]});
    if (again.empty()) return 0;
    DPTTSubsetResult second;
    if (dpTrueTypeBuildSubset(result.program.data(), result.program.size(), again.data(),
                              int32_t(again.size()), &options, &second) != 0)
        abort();
    return 0;
}
