// Fixture of the FreeType glue tests: one-page documents whose simple
// TrueType font embeds a program made by test code (or DejaVu Sans), the
// font record loaded with the program's raw font.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfontprogram.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"

// The CIDs of a CID-keyed program's glyphs, by glyph, as FreeType reads
// them (FreeType loads such a program's glyphs by CID).
inline std::vector<FT_UInt> cidsOf(FT_Face face) {
    std::vector<FT_UInt> cids;
    for (FT_UInt cid = 0; FT_Get_CID_From_Glyph_Index(face, FT_UInt(cids.size()), &cid) == 0;)
        cids.push_back(cid);
    return cids;
}

inline const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FreeTypeTest : public DocFileTest {
protected:
    // Object 10 is the font, 11 its descriptor, 12 the program stream.
    DPDOC* OpenFont(const std::string& program, const std::string& fontExtra,
                    const std::string& name) {
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
        b.objects[10] = "<< /Type /Font /Subtype /TrueType /BaseFont /Test " + fontExtra +
                        " /FontDescriptor 11 0 R >>";
        b.objects[11] = "<< /Type /FontDescriptor /FontName /Test /Flags 32 /FontFile2 12 0 R >>";
        b.objects[12] = PdfBuild::stream("", program);
        return Open(b.classic("/Root 1 0 R"), name);
    }
    DPDict* Dict(int n) { return dpObjAsDict(Get(uint32_t(n))); }

    // The font record with the raw font its descriptor's program gives.
    DPFont* LoadProgram(const std::string& program, const std::string& name = "doc.pdf",
                        const std::string& fontExtra = "/Encoding /WinAnsiEncoding") {
        kvnErrorClear();  // each document starts clean
        if (!OpenFont(program, fontExtra, name)) return nullptr;
        DPFont* font = dpFontLoadFromDict(doc, Dict(10));
        if (!font) return nullptr;
        if (!font->rawFont) {
            RawFontStruct* raw = dpFontProgramFromDescriptor(doc, Dict(11), nullptr);
            if (!raw) return nullptr;
            dpFontSetRawFont(font, raw);
        }
        return font;
    }
    // The font record with a bare TrueType raw font, so that the face is
    // made from whatever bytes the descriptor holds.
    DPFont* LoadWithBareRaw(const std::string& program, const std::string& name) {
        kvnErrorClear();  // each document starts clean
        if (!OpenFont(program, "/Encoding /WinAnsiEncoding", name)) return nullptr;
        DPFont* font = dpFontLoadFromDict(doc, Dict(10));
        if (!font) return nullptr;
        auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
        raw->kind = DP_RAW_TRUETYPE;
        dpFontSetRawFont(font, raw);
        return font;
    }
    static std::string DejaVuBytes() { return readTextFile(kDejaVuSans); }
    DPFont* LoadDejaVu(const std::string& name = "dejavu.pdf",
                       const std::string& fontExtra = "/Encoding /WinAnsiEncoding") {
        return LoadProgram(DejaVuBytes(), name, fontExtra);
    }
    // FreeType's own face of DejaVu Sans (the caller frees it).
    FT_Face OwnFace() {
        FT_Face face = nullptr;
        return FT_New_Face(dpGetSharedDocData(), kDejaVuSans, 0, &face) == 0 ? face : nullptr;
    }
};
