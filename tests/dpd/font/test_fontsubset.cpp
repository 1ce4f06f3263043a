// Document font subsetting: the character lists, fonts left alone, widths
// given to simple fonts, the save's subsetting of the fonts the engine
// embedded on edited pages, and "pdfbench subset" on a file embedding two
// installed faces whole, held against pdffonts, pdftotext, pdftoppm and
// qpdf.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"

namespace {

namespace fs = std::filesystem;

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint16_t> codesOf(const DPSubSetFontData& r) {
    const auto* p = r.usedCodes ? reinterpret_cast<const uint16_t*>(r.usedCodes->data) : nullptr;
    return p ? std::vector<uint16_t>(p, p + r.codeCount) : std::vector<uint16_t>{};
}

// A page showing "Álvaro café" in each font given (F1, F2, ...): simple
// TrueType fonts with WinAnsiEncoding, their programs embedded whole;
// `extra` goes into each font dictionary, `pageExtra` into the page's.
PdfBuild twoFontPage(const std::vector<std::string>& programs, const std::string& extra = "",
                     const std::string& pageExtra = "") {
    PdfBuild b = onePage();
    std::string fonts, content;
    int next = 10;
    for (size_t i = 0; i < programs.size(); i++) {
        int font = next++, desc = next++, prog = next++;
        std::string name = i == 0 ? "DejaVuSans" : "LiberationSerif";
        std::string widths;
        for (int c = 32; c <= 255; c++) widths += "600 ";
        b.objects[font] = "<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
                          " /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 /Widths [" +
                          widths + "] /FontDescriptor " + std::to_string(desc) + " 0 R " + extra +
                          " >>";
        b.objects[desc] = "<< /Type /FontDescriptor /FontName /" + name +
                          " /Flags 32 /FontBBox [-1000 -300 2000 1000] /ItalicAngle 0 /Ascent 900 "
                          "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
                          std::to_string(prog) + " 0 R >>";
        b.objects[prog] =
            PdfBuild::stream("/Length1 " + std::to_string(programs[i].size()), programs[i]);
        fonts += "/F" + std::to_string(i + 1) + " " + std::to_string(font) + " 0 R ";
        content += "BT /F" + std::to_string(i + 1) + " 24 Tf 20 " +
                   std::to_string(120 - 50 * int(i)) + " Td (\\301lvaro caf\\351) Tj ET\n";
    }
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 160] /Contents 4 0 R "
        "/Resources << /Font << " +
        fonts + ">> >> " + pageExtra + " >>";
    b.objects[4] = PdfBuild::stream("", content);
    return b;
}

class FontSubsetTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    }
    static bool haveFonts() { return fs::exists(kDejaVu) && fs::exists(kLiberation); }
    static std::string bench() { return std::string(ZV_BIN_DIR) + "/pdfbench"; }
    // The embedded program of the font dictionary, decoded.
    size_t ProgramSize(DPDOC* d, uint32_t fontObject) {
        DPDict* dict = dpObjAsDict(dpDocGetObj(d, dpObjIdMake(fontObject, 0)));
        DPStream* s = dict ? dpFontGetFontFileStream(d, dict) : nullptr;
        std::vector<uint8_t> bytes;
        return s && dpFontStreamBytes(s, &bytes) ? bytes.size() : 0;
    }
};

TEST_F(FontSubsetTest, CharacterListsGiveTheirCodesOnce) {
    struct Case {
        const char* list;
        std::vector<uint16_t> codes;
        int rc;
    } cases[] = {
        {"65-2 70", {65, 66, 67, 70}, 0},
        {"70 65-2 66", {70, 65, 66, 67}, 0},
        {"32", {32}, 0},
        {"65  66", {65, 0, 66}, 0},
        {"", {}, 0},
        {"65-0", {65}, 0},
        {"65-70000", {}, -1},  // every code up to 0xFFFF, counted below
        {"12345678901234567890123456789012345678901234567890", {}, KVN_ERR_READ_FAILED},
        {"1-12345678901234567890123456789012345678901234567890", {}, KVN_ERR_READ_FAILED},
    };
    for (const Case& c : cases) {
        DPSubSetFontData* r = dpSubSetFontDataCreate(1, 1);
        ASSERT_NE(r, nullptr);
        kvnErrorClear();  // each case starts clean
        int rc = dpSubsetParseCharset(c.list, r);
        if (c.rc == -1) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(r->codeCount, 0x10000 - 65) << c.list;
        } else {
            EXPECT_EQ(rc, c.rc) << c.list;
            if (rc == 0) {
                EXPECT_EQ(codesOf(*r), c.codes) << c.list;
            }
        }
        if (c.rc == KVN_ERR_READ_FAILED) {
            EXPECT_EQ(
                std::string(kvnErrorText()).rfind("buffer overrun in convertCharsetStrToBuffer", 0),
                0u);
        }
        dpSubSetFontDataFree(r, 1);
    }
}

TEST_F(FontSubsetTest, FontsThatMustNotChangeAreLeftAlone) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    ASSERT_NE(Open(twoFontPage({fileBytes(kDejaVu)}).classic()), nullptr);
    DPDict* dict = dpObjAsDict(Get(10));
    ASSERT_NE(dict, nullptr);
    DPFont* font = dpFontLoadFromDict(doc, dict);
    ASSERT_NE(font, nullptr);
    size_t whole = ProgramSize(doc, 10);
    ASSERT_GT(whole, 100000u);
    DPSubSetFontData* r = dpSubSetFontDataCreate(doc->pageCount, 1);
    ASSERT_NE(r, nullptr);
    r->font = font;
    ASSERT_EQ(dpSubsetParseCharset("65", r), 0);
    // A ToUnicode map changed at run time: nothing happens.
    font->replacementToUnicode = reinterpret_cast<DPCMap*>(r);
    int flag = 0;
    EXPECT_EQ(dpTrueTypeFontLoadSubSetRf(doc, r, 0, &flag, 1, nullptr), 0);
    EXPECT_EQ(r->done, 0);
    EXPECT_EQ(ProgramSize(doc, 10), whole);
    font->replacementToUnicode = nullptr;
    // No codes: nothing happens either.
    DPSubSetFontData* none = dpSubSetFontDataCreate(doc->pageCount, 1);
    none->font = font;
    EXPECT_EQ(dpTrueTypeFontLoadSubSetRf(doc, none, 0, &flag, 1, nullptr), 0);
    EXPECT_EQ(ProgramSize(doc, 10), whole);
    // A request without a font.
    none->font = nullptr;
    EXPECT_EQ(dpTrueTypeFontLoadSubSetRf(doc, none, 0, &flag, 1, nullptr), KVN_ERR_INVALID_DATA);
    EXPECT_STREQ(kvnErrorText(), "NULL font pointer");
    kvnErrorClear();  // the refusal was the point
    // Now it is subset, and the name gets a subset tag.
    EXPECT_EQ(dpTrueTypeFontLoadSubSetRf(doc, r, 0, &flag, 1, nullptr), 0);
    EXPECT_EQ(r->done, 1);
    EXPECT_LT(ProgramSize(doc, 10), whole / 20);
    DPObj* base = dpDictValue(dict, "BaseFont");
    ASSERT_TRUE(base && base->type == DP_NAME);
    std::string tagged = base->u.name->text;
    ASSERT_EQ(tagged.size(), 7 + strlen("DejaVuSans")) << tagged;
    EXPECT_EQ(tagged.substr(6), "+DejaVuSans");
    for (int i = 0; i < 6; i++) EXPECT_TRUE(tagged[size_t(i)] >= 'A' && tagged[size_t(i)] <= 'Z');
    dpSubSetFontDataFree(r, 1);
    dpSubSetFontDataFree(none, 1);
}

TEST_F(FontSubsetTest, ScanChoosesDiscFontsOfEditedPages) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    struct Case {
        const char* what;
        std::string fontExtra;
        bool edited;
        int allFonts, editedOnly;
        int32_t records;
    } cases[] = {
        {"disc font on an edited page", "/OffDisc true", true, 0, 1, 1},
        {"disc font on an unedited page", "/OffDisc true", false, 0, 1, 0},
        {"document font, edited page", "", true, 0, 1, 0},
        {"document font, all fonts", "", false, 1, 0, 1},
        {"disc font, every page", "/OffDisc true", false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Open(twoFontPage({fileBytes(kDejaVu)}, c.fontExtra).classic(),
                       std::string(c.what) + ".pdf"),
                  nullptr);
        if (c.edited) {
            DPPage* page = dpDocGetPage(doc, 0);  // an edit keeps it loaded
            ASSERT_NE(page, nullptr);
            page->editCount = 1;
        }
        int32_t n = -1;
        kvnErrorClear();  // each case starts clean
        DPSubSetFontData* r = dpDocScanSubsetFonts(doc, &n, c.allFonts, c.editedOnly);
        EXPECT_EQ(n, c.records) << c.what;
        if (r) {
            EXPECT_EQ(r[0].pageUsage[0], 1);
            EXPECT_EQ(r[0].recordCount, n);
            ASSERT_EQ(dpDocCollectUsedChars(doc, n, r, c.allFonts, c.editedOnly), 0);
            // "Álvaro café": the codes of Á l v a r o space c f é, once each.
            EXPECT_EQ(r[0].codeCount, 10) << c.what;
        }
        dpSubSetFontDataFree(r, n);
    }
}

// A font that an annotation's appearance (or the form's default resources)
// also shows keeps its whole program: those codes are never collected.
TEST_F(FontSubsetTest, FontsShownOutsideThePagesStayWhole) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    struct Case {
        const char* what;
        std::string pageExtra, catalogue;
    } cases[] = {
        {"annotation appearance", "/Annots [20 0 R]", ""},
        {"form default resources", "", "/AcroForm << /DR << /Font << /Helv 10 0 R >> >> >>"},
    };
    for (const Case& c : cases) {
        PdfBuild b = twoFontPage({fileBytes(kDejaVu)}, "", c.pageExtra);
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + c.catalogue + " >>";
        b.objects[20] =
            "<< /Type /Annot /Subtype /FreeText /Rect [0 0 100 20] /AP << /N 21 0 R >> >>";
        b.objects[21] = PdfBuild::stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /XObject << /X 22 0 R "
            ">> >>",
            "/X Do");
        b.objects[22] = PdfBuild::stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F 10 0 R >> "
            ">>",
            "BT /F 9 Tf (Zebra) Tj ET");
        ASSERT_NE(Open(b.classic(), std::string(c.what) + ".pdf"), nullptr);
        int32_t n = -1;
        DPSubSetFontData* r = dpDocScanSubsetFonts(doc, &n, 1, 0);
        EXPECT_EQ(n, 0) << c.what;
        dpSubSetFontDataFree(r, n);
    }
}

TEST_F(FontSubsetTest, SaveSubsetsTheEnginesFontsAndKeepsWhatItCannot) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    std::string whole = fileBytes(kDejaVu);
    // The second font's program is damaged: every loca offset points past
    // glyf.
    std::string damaged = fileBytes(kLiberation);
    {
        std::vector<DPTTTable> tables;
        ASSERT_EQ(dpTrueTypeReadDirectory(reinterpret_cast<const uint8_t*>(damaged.data()),
                                          damaged.size(), 4, &tables),
                  0);
        const DPTTTable* loca = dpTrueTypeFindTable(tables, "loca");
        ASSERT_NE(loca, nullptr);
        for (uint32_t i = 0; i < loca->length; i++) damaged[loca->offset + i] = char(0xFF);
    }
    std::string pdf = twoFontPage({whole, damaged}, "/OffDisc true").classic();
    ASSERT_NE(Open(pdf), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);  // an edit keeps it loaded
    ASSERT_NE(page, nullptr);
    page->editCount = 1;
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    DPDOC* saved = Open(fileBytes(at("out.pdf")), "saved.pdf");
    ASSERT_NE(saved, nullptr);
    EXPECT_LT(ProgramSize(saved, 10), whole.size() / 20);
    EXPECT_EQ(ProgramSize(saved, 13), damaged.size());
    ProcResult fonts = pdfFonts(at("out.pdf"));
    EXPECT_NE(fonts.out.find("+DejaVuSans"), std::string::npos) << fonts.out;
    // A second save leaves the subset as it is.
    ASSERT_EQ(dpDocSerialise(at("again.pdf").c_str(), saved, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(pdfToText(at("again.pdf")).out, pdfToText(at("doc.pdf")).out);
}

// Stripping drops the program of a re-embedded disc font of an edited page
// that was not subset, and leaves one that was.
TEST_F(FontSubsetTest, StrippingSparesSubsetPrograms) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    for (bool subsetFirst : {false, true}) {
        ASSERT_NE(Open(twoFontPage({fileBytes(kDejaVu)}, "/OffDisc true").classic(),
                       subsetFirst ? "b.pdf" : "a.pdf"),
                  nullptr);
        DPPage* page = dpDocGetPage(doc, 0);  // an edit keeps it loaded
        ASSERT_NE(page, nullptr);
        page->editCount = 1;
        if (subsetFirst) {
            ASSERT_EQ(dpDocSubsetFonts(doc, 0, 1), 0);
        }
        dpDocStripEditedFontPrograms(doc);
        DPDict* desc = dpObjAsDict(Get(11));
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(dpDictRawValue(desc, "FontFile2") != nullptr, subsetFirst);
    }
}

TEST_F(FontSubsetTest, SimpleType1FontOnAnEditedPageGetsFullWidths) {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
        "/Resources << /Font << /F1 10 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 12 Tf 10 10 Td (ABC) Tj ET");
    b.objects[10] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 "
        "/LastChar 67 /Widths [700 0 650] >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);  // an edit keeps it loaded
    ASSERT_NE(page, nullptr);
    page->editCount = 1;
    DPFont* font = dpFontLoadFromDict(doc, dpObjAsDict(Get(10)));
    ASSERT_NE(font, nullptr);
    RawFontStruct* raw = dpFontLoadRawFont(font, ZV_SOURCE_DIR "/resources/fonts");
    if (!raw || dpRawFontGetType(raw) != DP_RAW_TYPE1)
        GTEST_SKIP() << "no built-in Helvetica: " << dpRawFontGetType(raw) << kvnErrorText();
    font->kind |= DP_FONT_BUILTIN_METRICS;
    font->missingWidth = 250;
    ASSERT_EQ(dpDocSubsetFonts(doc, 0, 1), 0) << kvnErrorText();
    DPDict* dict = dpObjAsDict(Get(10));
    EXPECT_EQ(dpObjGetInt(dpDictValue(dict, "FirstChar")), 0);
    EXPECT_EQ(dpObjGetInt(dpDictValue(dict, "LastChar")), 255);
    DPObj* w = dpDictValue(dict, "Widths");
    ASSERT_TRUE(w && w->type == DP_ARRAY);
    ASSERT_EQ(w->u.array->count, 256);
    EXPECT_EQ(dpObjGetInt(&w->u.array->vector[65]), 700);
    EXPECT_EQ(dpObjGetInt(&w->u.array->vector[66]), 250);  // 0 becomes the missing width
    EXPECT_EQ(dpObjGetInt(&w->u.array->vector[67]), 650);
    EXPECT_EQ(dpObjGetInt(&w->u.array->vector[32]), 250);
}

TEST_F(FontSubsetTest, ReleasedFontObjectsAreNoLongerFollowed) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    ASSERT_NE(Open(twoFontPage({fileBytes(kDejaVu), fileBytes(kLiberation)}).classic()), nullptr);
    ASSERT_NE(dpObjAsDict(Get(10)), nullptr);
    ASSERT_NE(dpObjAsDict(Get(13)), nullptr);
    const int32_t objects[] = {10, 10, 999};  // repeats and unknown numbers are passed over
    EXPECT_EQ(dpDocFreeFontObjects(doc, objects, 3), 0);
    EXPECT_EQ(Get(10)->type, DP_OPERATOR);
    EXPECT_EQ(Get(13)->type, DP_DICT);  // not listed
    EXPECT_EQ(dpDocGetFontByUid(doc, "NoSuchUid"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 71);
    EXPECT_STREQ(kvnErrorText(), "Unable to get font dict from uid NoSuchUid");
    kvnErrorClear();  // the refusal was the point
}

TEST_F(FontSubsetTest, NothingToDoWritesNothing) {
    ASSERT_NE(Open(onePage().classic()), nullptr);
    EXPECT_EQ(dpDocSubsetFonts(doc, 1, 0), 0);
    int32_t n = -1;
    EXPECT_EQ(dpDocScanSubsetFonts(doc, &n, 1, 0), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dpDocSubsetFontToCharset(doc, "NoSuchFont", "None", "65", nullptr), 71);
}

// The installed faces embedded whole, cut down by "pdfbench subset --all":
// each program under 5 % of its size, both fonts subsets, the same text, the
// same pixels at 72 and 150 dpi, and a sound file.
TEST_F(FontSubsetTest, PdfbenchSubsetAllCutsInstalledFacesDown) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    if (!fs::exists(bench())) GTEST_SKIP() << "benchmarks not built";
    std::string in = at("faces.pdf"), out = at("faces-subset.pdf");
    writeTextFile(in, twoFontPage({fileBytes(kDejaVu), fileBytes(kLiberation)}).classic());
    ProcResult r = procRun({bench(), "subset", in, out, "--all"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int fonts = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        char name[200] = {};
        unsigned long before = 0, after = 0;
        if (sscanf(line.c_str(), "font %199[^:]: %lu -> %lu bytes", name, &before, &after) != 3)
            continue;
        fonts++;
        EXPECT_LT(after * 20, before) << line;
        EXPECT_NE(strchr(name, '+'), nullptr) << line;
    }
    EXPECT_EQ(fonts, 2) << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0);
    ProcResult f = pdfFonts(out);
    std::istringstream fl(f.out);
    int subsets = 0;
    for (std::string line; std::getline(fl, line);)
        if (line.find("TrueType") != std::string::npos) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string x; words >> x;) w.push_back(x);
            ASSERT_GE(w.size(), 5u) << line;
            EXPECT_EQ(w[w.size() - 4], "yes") << line;  // emb sub uni object: sub
            subsets++;
        }
    EXPECT_EQ(subsets, 2) << f.out;
    EXPECT_EQ(pdfToText(out).out, pdfToText(in).out);
    for (const char* dpi : {"72", "150"}) {
        ProcResult a = pdfToPpm(in, {"-r", dpi});
        ProcResult b = pdfToPpm(out, {"-r", dpi});
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_TRUE(a.out == b.out) << "renders differ at " << dpi << " dpi";
    }
    // One font to an explicit list: smaller still than the whole program.
    std::string one = at("one.pdf");
    r = procRun({bench(), "subset", in, one, "--font", "DejaVuSans", "--chars", "65-2 70"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DejaVuSans: "), std::string::npos) << r.out;
    EXPECT_EQ(qpdfCheck(one).status, 0);
}

}  // namespace
