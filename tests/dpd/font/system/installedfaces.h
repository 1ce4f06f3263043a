// Installed faces made by test code: small TrueType faces that map chosen
// ranges, a font folder of the test's own that the engine lists as its
// installed fonts, and one-page documents with the fonts to check.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"

using CodeRanges = std::vector<std::pair<uint32_t, uint32_t>>;
inline const CodeRanges kLatinRange = {{0x20, 0x7E}};

// A TrueType face with the full name `full` whose cmap maps the ranges (each
// code to a glyph of its own), padded with a table of `padding` bytes.
inline std::string mappingFace(const std::string& full, const CodeRanges& ranges,
                               size_t padding = 0) {
    using namespace fb;
    std::vector<Segment> segs;
    uint32_t next = 1;
    for (auto [first, last] : ranges) {
        segs.push_back({first, last, int32_t(next) - int32_t(first), {}});
        next += last - first + 1;
    }
    Tables t = basicTables(next, cmap({{3, 1, format4(segs)}}));
    t.push_back({"name", name({{3, 1, 0x409, 1, utf16(full)},
                               {3, 1, 0x409, 2, utf16("Regular")},
                               {3, 1, 0x409, 4, utf16(full)}})});
    if (padding) t.push_back({"zpad", std::string(padding, '\x01')});
    return sfnt(t);
}

// A non-embedded simple font of that name with WinAnsiEncoding.
inline std::string winAnsiFont(const std::string& baseFont, const std::string& extra = "") {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + baseFont + " /Encoding /WinAnsiEncoding" +
           extra + " >>";
}

// One page whose resources hold the fonts (objects from 10 on), showing the
// content given.
inline PdfBuild pageWithFonts(const std::vector<std::string>& fonts,
                              const std::string& content = "") {
    PdfBuild b = onePage();
    std::string res;
    for (size_t i = 0; i < fonts.size(); i++) {
        b.objects[int(10 + i)] = fonts[i];
        res += "/F" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    }
    std::string contents;
    if (!content.empty()) {
        b.objects[30] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                        "\nendstream";
        contents = " /Contents 30 0 R";
    }
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << " +
                   res + ">> >>" + contents + " >>";
    return b;
}

// Documents opened from files, with the test's font folder as the installed
// fonts, the standard 14 fonts and the CMaps installed faces load with.
class InstalledFacesTest : public DocFileTest {
protected:
    std::string fonts;
    void SetUp() override {
        DocFileTest::SetUp();
        fonts = at("fonts");
        mkdir(fonts.c_str(), 0755);
        dpSetFontCachePath(at("fontcache").c_str());
        const char* paths[] = {fonts.c_str()};
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
        ASSERT_EQ(dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps"), 0);
    }
    void Install(const std::string& file, const std::string& bytes) {
        writeTextFile(fonts + "/" + file, bytes);
    }
};
