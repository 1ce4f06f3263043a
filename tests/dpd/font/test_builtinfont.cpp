// Built-in fonts: reading "fonts.dir", choosing an entry by name, weight,
// slant and descriptor, running a font file through the interpreter, and
// freeing the table with the fonts that share its raw fonts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dpd/font/dpbuiltinfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpsubstitute.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

const std::string kResources = ZV_SOURCE_DIR "/resources";
const std::string kFonts = kResources + "/fonts";

struct TableFree {
    void operator()(DPBuiltInFontTable* t) const { dpBuiltInFontTableFree(t); }
};
using Table = std::unique_ptr<DPBuiltInFontTable, TableFree>;

Table NewTable() {
    return Table(static_cast<DPBuiltInFontTable*>(calloc(1, sizeof(DPBuiltInFontTable))));
}

class BuiltInFontsDirTest : public DpEngineTest {
protected:
    // Reads a fonts.dir of the given text from the test directory.
    int Read(DPBuiltInFontTable* table, const std::string& text) {
        writeTextFile(at("fonts.dir"), text);
        return dpReadFontsDir(table, dir.c_str());
    }
};

TEST_F(BuiltInFontsDirTest, ReadsFamilyWeightSlantAndSetWidth) {
    Table t = NewTable();
    ASSERT_EQ(Read(t.get(),
                   "3\n"
                   "tib.pfb -adobe-Times-Bold-i-Normal--0-0-0-0-p-0-iso8859-1\n"
                   "NimbusSans-Bold.t1 -urw-New Century-Medium-r-Condensed--0-0\n"
                   "ncr.pfa:-urw-Helvetica-Light-o-narrow-\r\n"),
              0)
        << kvnErrorText();
    ASSERT_EQ(t->count, 3);
    struct Want {
        const char *file, *family, *weight, *setWidth;
        int italic;
    } want[] = {{"tib.pfb", "times", "bold", "normal", 1},
                {"NimbusSans-Bold.t1", "newcentury", "medium", "condensed", 0},
                {"ncr.pfa", "helvetica", "light", "narrow", 1}};
    for (int i = 0; i < 3; i++) {
        const DPBuiltInFontEntry& e = t->entries[i];
        EXPECT_STREQ(e.fileName, want[i].file);
        EXPECT_STREQ(e.family, want[i].family);
        EXPECT_STREQ(e.weight, want[i].weight);
        EXPECT_STREQ(e.setWidth, want[i].setWidth);
        EXPECT_EQ(e.italic, want[i].italic) << i;
        EXPECT_EQ(e.rawFont, nullptr);
    }
}

TEST_F(BuiltInFontsDirTest, BadFilesFailWithTheirCodes) {
    struct Case {
        const char* text;  // none: no file
        int code;
        const char* message;
    } cases[] = {
        {"0\nx.pfb -urw-times-medium-r-normal-\n", KVN_ERR_UNEXPECTED_FORMAT,
         "Font directory scanning not implemented"},
        {"", KVN_ERR_UNEXPECTED_FORMAT, "Font directory scanning not implemented"},
        {"99999999\n", KVN_ERR_UNEXPECTED_FORMAT, nullptr},
        {nullptr, KVN_ERR_OPEN_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(at("fonts.dir"));
        Table t = NewTable();
        int rc = c.text ? Read(t.get(), c.text) : dpReadFontsDir(t.get(), dir.c_str());
        EXPECT_EQ(rc, c.code);
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
        if (!c.text) {
            EXPECT_EQ(std::string(kvnErrorText()).rfind(at("fonts.dir"), 0), 0u) << kvnErrorText();
        }
    }
    // Fewer lines than counted, and lines naming no family, leave only the
    // entries read.
    Table t = NewTable();
    ASSERT_EQ(Read(t.get(),
                   "4\nnodash\nx.pfb -urw--bold-r-normal-\ny.pfb -urw-symbol-medium-r-normal-\n"),
              0);
    ASSERT_EQ(t->count, 1);
    EXPECT_STREQ(t->entries[0].family, "symbol");
}

// Our fonts.dir: every line fits the reader's line limit and names a file
// that the setup links into the fonts directory.
TEST_F(BuiltInFontsDirTest, OurFontsDirListsTheUrwFiles) {
    std::ifstream in(kResources + "/fonts.dir");
    std::string line;
    while (std::getline(in, line)) EXPECT_LT(line.size(), 99u) << line;
    Table t = NewTable();
    ASSERT_EQ(dpReadFontsDir(t.get(), kFonts.c_str()), 0) << kvnErrorText();
    ASSERT_EQ(t->count, 35);
    for (int i = 0; i < t->count; i++)
        EXPECT_TRUE(std::filesystem::exists(kFonts + "/" + t->entries[i].fileName))
            << t->entries[i].fileName;
}

class BuiltInFontMatchTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        table = NewTable();
        ASSERT_EQ(dpReadFontsDir(table.get(), kFonts.c_str()), 0) << kvnErrorText();
        PdfBuild b = onePage();
        b.objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /X >>";
        b.objects[11] = "<< /Type /FontDescriptor /Flags 32 >>";
        b.objects[12] = "<< /Type /FontDescriptor /Flags 2 /ItalicAngle -12 >>";
        b.objects[13] = "<< /Type /FontDescriptor /Flags 33 >>";
        b.objects[14] = "<< /Type /FontDescriptor /FontName /X >>";
        b.objects[15] = "<< /Type /FontDescriptor /Flags 32 /ItalicAngle -9.5 >>";
        ASSERT_NE(Open(b.classic("/Root 1 0 R")), nullptr);
    }
    std::string Match(const char* name, int descriptor) {
        DPDict* d = descriptor ? dpObjAsDict(Get(uint32_t(descriptor))) : nullptr;
        const char* family = nullptr;
        int32_t index = -1;
        const char* file =
            matchBuiltInFontByDescriptor(nullptr, table.get(), name, d, &family, &index);
        if (!file) return "(none)";
        EXPECT_STREQ(family, table->entries[index].family);
        return file;
    }
    Table table;
};

TEST_F(BuiltInFontMatchTest, NamesAndDescriptorsChooseTheirEntry) {
    struct Case {
        const char* name;
        int descriptor;  // object number, 0 none
        const char* file;
    } cases[] = {
        // The family in the name, then the weight, then the slant.
        {"Helvetica", 0, "NimbusSans-Regular.t1"},
        {"Helvetica-BoldOblique", 0, "NimbusSans-BoldItalic.t1"},
        {"ABCDEF+Helvetica-Bold", 0, "NimbusSans-Bold.t1"},
        {"Times-Roman", 0, "NimbusRoman-Regular.t1"},
        {"Times-Italic", 0, "NimbusRoman-Italic.t1"},
        {"Times-BoldItalic", 0, "NimbusRoman-BoldItalic.t1"},
        {"TimesNewRomanPS-BoldMT", 0, "NimbusRoman-Bold.t1"},
        {"Courier-Oblique", 0, "NimbusMonoPS-Italic.t1"},
        {"Symbol", 0, "StandardSymbolsPS.t1"},
        {"ZapfDingbats", 0, "D050000L.t1"},
        {"AvantGarde-DemiOblique", 0, "URWGothic-DemiOblique.t1"},
        {"Bookman-LightItalic", 0, "URWBookman-LightItalic.t1"},
        {"NewCenturySchlbk-Bold", 0, "C059-Bold.t1"},
        {"Palatino-Roman", 0, "P052-Roman.t1"},
        {"ZapfChancery-MediumItalic", 0, "Z003-MediumItalic.t1"},
        // A slanted descriptor decides among the candidates.
        {"Helvetica", 15, "NimbusSans-Italic.t1"},
        // No family in the name: the descriptor's kind, weight and slant.
        {"Garamond-Bold", 11, "NimbusSans-Bold.t1"},
        {"Garamond", 12, "NimbusRoman-Italic.t1"},
        {"Consolas-Bold", 13, "NimbusMonoPS-Bold.t1"},
        {"Garamond", 14, "NimbusRoman-Regular.t1"},
        // Without a descriptor: the name's hints.
        {"Arial", 0, "NimbusSans-Regular.t1"},
        {"Arial,BoldItalic", 0, "NimbusSans-BoldItalic.t1"},
        {"Foo-Roman", 0, "NimbusRoman-Regular.t1"},
        {"MyDingFont", 0, "D050000L.t1"},
        // Five letters shared with a courier family count only for fixed pitch.
        {"Couri-Bold", 13, "NimbusMonoPS-Bold.t1"},
        {"Couri-Bold", 11, "NimbusSans-Bold.t1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Match(c.name, c.descriptor), c.file) << c.name << " " << c.descriptor;
}

TEST_F(BuiltInFontMatchTest, StyleChoosersAreCaseSensitiveAndFallBack) {
    DPBuiltInFontEntry* e = table->entries;
    std::vector<int32_t> helvetica = {4, 5, 6, 7};
    EXPECT_EQ(pickStyledCandidate(table.get(), "helvetica-oblique", helvetica.data(), 4), 5);
    EXPECT_EQ(pickStyledCandidate(table.get(), "helvetica-Italic", helvetica.data(), 4), 4);
    std::vector<int32_t> italics = {5, 7};
    EXPECT_EQ(pickStyledCandidate(table.get(), "helvetica", italics.data(), 2), 5);
    EXPECT_EQ(matchBuiltInFontStyle(table->count, e, "x-black", "helvetica", 1), 7);
    EXPECT_EQ(matchBuiltInFontStyle(table->count, e, "x-demi", "courier", 0), 10);
    EXPECT_EQ(matchBuiltInFontStyle(table->count, e, "x", "zapfdingbats", 0), 13);
    EXPECT_EQ(matchBuiltInFontStyle(table->count, e, "x-Bold", "symbol", 0), 12);
    EXPECT_EQ(matchBuiltInFontStyle(table->count, e, "x-bold", "symbol", 0), 0);
    EXPECT_EQ(matchBuiltInFontStyle(table->count, e, "x", "nosuchfamily", 0), 0);
}

// A font name the table does not know: the name-only loader gives up, and
// a document whose directory has no fonts.dir keeps no table.
TEST_F(BuiltInFontMatchTest, NameLoaderGivesUpWithoutAFamily) {
    DPFont* font = dpFontLoadFromDict(doc, dpObjAsDict(Get(10)));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(loadBestGuessFont(doc, font, "Garamond", kFonts.c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    EXPECT_NE(doc->builtInFonts, nullptr);
    EXPECT_EQ(font->programFilePath, nullptr);
    EXPECT_EQ(font->programSource, 0);
    EXPECT_EQ(loadBestGuessFont(doc, font, "Helvetica", nullptr), nullptr);
    dpDocFreeBuiltInFonts(doc);
    EXPECT_EQ(doc->builtInFonts, nullptr);
    EXPECT_EQ(loadBestGuessFontFromDescriptor(doc, font, nullptr, dir.c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(doc->builtInFonts, nullptr);
}

// The file runs from its first "%": a PFB segment header is skipped; a file
// without one is not run. The font it defines is kept under the path.
TEST_F(BuiltInFontMatchTest, FontFileRunsFromItsFirstPercent) {
    const std::string program =
        "%!PS-AdobeFont-1.0: TestFont\n/TestFont << /FontType 1 /FontName /TestFont >> definefont "
        "pop\n";
    struct Case {
        const char* file;
        std::string bytes;
        int code;
    } cases[] = {
        {"a.pfa", program, 0},
        {"b.pfb", std::string("\x80\x01\x4a\x00\x00\x00", 6) + program, 0},
        {"c.pfa", "no program here\n", KVN_ERR_UNEXPECTED_FORMAT},
        {"missing.pfa", "", KVN_ERR_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        if (!c.bytes.empty()) writeTextFile(at(c.file), c.bytes);
        std::string path = at(c.file);
        EXPECT_EQ(dpLoadType1FontFile(doc, path.c_str()), c.code) << c.file << kvnErrorText();
        if (c.code) continue;
        RawFontStruct* raw = dpRawFontCreateType1(doc, path.c_str());
        ASSERT_NE(raw, nullptr) << c.file << kvnErrorText();
        EXPECT_TRUE(dpObjIsName(dpDictValue(raw->dict, "FontName"), "TestFont"));
        EXPECT_EQ(dpParseContextOpCount(doc->parseContext), 0);
        dpRawFontFree(raw);
    }
}

// Fonts without a program take a built-in one: the file runs once, the
// raw font is marked built-in and shared, the fonts note the file and
// program source 2.
TEST_F(BuiltInFontMatchTest, FontsWithoutAProgramShareTheBuiltInOne) {
    PdfBuild b = onePage();
    b.objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique >>";
    b.objects[11] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique /Encoding "
        "/WinAnsiEncoding >>";
    b.objects[12] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /Garamond,Bold /FontDescriptor 13 0 R >>";
    b.objects[13] = "<< /Type /FontDescriptor /FontName /Garamond,Bold /Flags 34 /ItalicAngle 0 >>";
    b.objects[14] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique /FirstChar 32 /LastChar "
        "32 /Widths [278] >>";
    ASSERT_NE(Open(b.classic("/Root 1 0 R"), "builtin.pdf"), nullptr);
    DPFont* f[3];
    for (int i = 0; i < 3; i++)
        ASSERT_NE(f[i] = dpFontLoadFromDict(doc, dpObjAsDict(Get(uint32_t(10 + i)))), nullptr);
    RawFontStruct* raw =
        loadSubstituteFont(doc, f[0], "Helvetica-BoldOblique", kFonts.c_str(), nullptr);
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    EXPECT_EQ(raw->kind, DP_RAW_TYPE1);
    EXPECT_EQ(raw->bestGuess, 1);
    EXPECT_EQ(f[0]->rawFont, raw);
    EXPECT_EQ(f[0]->programSource, 2);
    EXPECT_EQ(f[0]->programFileIsTemp, 0);
    EXPECT_EQ(std::string(f[0]->programFilePath), kFonts + "/NimbusSans-BoldItalic.t1");
    EXPECT_TRUE(dpObjIsName(dpDictValue(raw->dict, "FontName"), "NimbusSans-BoldItalic"));
    // The second font takes the entry's record without running the file.
    doc->parseContext->lastFontName = nullptr;
    EXPECT_EQ(loadBestGuessFont(doc, f[1], nullptr, kFonts.c_str()), raw);
    EXPECT_EQ(doc->parseContext->lastFontName, nullptr);
    EXPECT_EQ(f[1]->programSource, 2);
    // No family in the name: a serif descriptor gives the bold Times twin.
    RawFontStruct* serif =
        loadBestGuessFontFromDescriptor(doc, f[2], dpObjAsDict(Get(13)), kFonts.c_str());
    ASSERT_NE(serif, nullptr) << kvnErrorText();
    EXPECT_NE(serif, raw);
    EXPECT_EQ(std::string(f[2]->programFilePath), kFonts + "/NimbusRoman-Bold.t1");
    EXPECT_TRUE(dpObjIsName(dpDictValue(serif->dict, "FontName"), "NimbusRoman-Bold"));
    // Through the raw-font loader: the substitute mark on the shared record.
    DPFont* plain = dpFontLoadFromDict(doc, dpObjAsDict(Get(14)));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dpFontLoadRawFont(plain, kFonts.c_str()), raw) << kvnErrorText();
    EXPECT_EQ(plain->rawFont, raw);
    EXPECT_EQ(raw->systemSubstitute, 1);
    EXPECT_EQ(plain->programSource, 2);
    // The document goes with its fonts and table: each record freed once.
}

// A raw font in the table and in font records is freed once, whichever
// frees first; one only the table holds goes with the table.
TEST_F(BuiltInFontMatchTest, SharedRawFontsAreFreedOnce) {
    PdfBuild b = onePage();
    for (int i = 0; i < 3; i++)
        b.objects[10 + i] =
            "<< /Type /Font /Subtype /Type1 /BaseFont /F" + std::to_string(i) + " >>";
    DPDOC* d = Open(b.classic("/Root 1 0 R"), "shared.pdf");
    ASSERT_NE(d, nullptr);
    DPFont* f[3];
    for (int i = 0; i < 3; i++)
        ASSERT_NE(f[i] = dpFontLoadFromDict(
                      d, dpObjAsDict(dpDocGetObj(d, dpObjIdMake(uint32_t(10 + i), 0)))),
                  nullptr);
    Table t = NewTable();
    ASSERT_EQ(dpReadFontsDir(t.get(), kFonts.c_str()), 0);
    auto* shared = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    auto* alone = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    auto* dropped = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    t->entries[0].rawFont = shared;
    t->entries[1].rawFont = shared;  // two entries naming one program
    t->entries[2].rawFont = alone;
    t->entries[3].rawFont = dropped;
    f[0]->rawFont = f[1]->rawFont = shared;
    f[2]->rawFont = dropped;
    d->builtInFonts = t.release();
    // A record letting go keeps what the table holds.
    dpFontFreeRawFont(d, d->fontChain, f[2]);
    EXPECT_EQ(f[2]->rawFont, nullptr);
    EXPECT_TRUE(dpDocBuiltInFontsHold(d, dropped));
    dpDocFree(d);
    docs.erase(std::find(docs.begin(), docs.end(), d));
}

}  // namespace
