// Document font subsetting: the character lists, fonts left alone, widths
// given to simple fonts, the save's subsetting of the fonts the engine
// embedded on edited pages, and "pdfbench subset" on a file embedding two
// installed faces whole, held against pdffonts, pdftotext, pdftoppm and
// qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttsubset.h"
#include "dpd/font/system/dpfontload.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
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

// The font of a page's Font resource, by resource name.
DPDict* ResourceFont(DPDOC* d, int32_t pageNumber, const char* name) {
    DPDict* page = dpDocGetPageDict(d, pageNumber);
    DPDict* res = page ? dpObjAsDict(dpDocDictValue(d, page, "Resources")) : nullptr;
    DPDict* fonts = res ? dpObjAsDict(dpDocDictValue(d, res, "Font")) : nullptr;
    return fonts ? dpObjAsDict(dpDocDictValue(d, fonts, name)) : nullptr;
}

std::string NameOf(DPDOC* d, DPDict* dict, const char* key) {
    DPObj* v = dict ? dpDocDictValue(d, dict, key) : nullptr;
    return v && v->type == DP_NAME && v->u.name ? v->u.name->text : "";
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
        ASSERT_EQ(dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps"), 0);
    }
    static bool haveFonts() { return fs::exists(kDejaVu) && fs::exists(kLiberation); }
    static std::string bench() { return std::string(ZV_BIN_DIR) + "/pdfbench"; }
    // The page font F1 subset to the codes of `list`, counting the pages
    // `usage` marks, is left as it is.
    void ExpectStaysWhole(const char* list, const std::vector<int32_t>& usage, int replaceInPages,
                          KVNBuff* names) {
        DPDict* old = ResourceFont(doc, 0, "F1");
        DPFont* font = dpFontLoadFromDict(doc, old);
        ASSERT_NE(font, nullptr);
        DPSubSetFontData* r = dpSubSetFontDataCreate(doc->pageCount, 1);
        ASSERT_NE(r, nullptr);
        r->font = font;
        for (size_t i = 0; i < usage.size() && int32_t(i) < doc->pageCount; i++)
            r->pageUsage[i] = usage[i];
        ASSERT_EQ(dpSubsetParseCharset(list, r), 0);
        int flag = 0;
        EXPECT_EQ(dpTrueTypeFontLoadSubSetRf(doc, r, 0, &flag, replaceInPages, names), 0);
        EXPECT_EQ(r->done, 0);
        EXPECT_EQ(ResourceFont(doc, 0, "F1"), old);
        dpSubSetFontDataFree(r, 1);
    }
    // "pdfbench subset --all" of `in` into `out`, its output in `r` and the
    // first font's line in name, before, after; the result passes qpdf and
    // reads and draws as `in` does at 72 and 150 dpi (`exact`; else the same
    // characters and the same pixels at 72 dpi); pdffonts' listing in `fonts`.
    void SubsetAll(const std::string& in, const std::string& out, ProcResult* r, ProcResult* fonts,
                   char* name, unsigned long* before, unsigned long* after, bool exact = true) {
        *r = procRun({bench(), "subset", in, out, "--all"});
        ASSERT_EQ(r->status, 0) << r->out << r->err;
        ASSERT_EQ(sscanf(r->out.c_str(), "font %199[^:]: %lu -> %lu bytes", name, before, after), 3)
            << r->out;
        EXPECT_EQ(qpdfCheck(out).status, 0);
        // The characters shown, wherever a reader puts them.
        auto shown = [](std::string text) {
            std::erase_if(text, [](char c) { return isspace(uint8_t(c)) != 0; });
            std::sort(text.begin(), text.end());
            return text;
        };
        if (exact) {
            EXPECT_EQ(pdfToText(out).out, pdfToText(in).out);
        }
        EXPECT_EQ(shown(pdfToText(out).out), shown(pdfToText(in).out));
        for (const char* dpi : {"72", "150"}) {
            if (!exact && strcmp(dpi, "72") != 0) continue;
            EXPECT_TRUE(pdfToPpm(in, {"-r", dpi}).out == pdfToPpm(out, {"-r", dpi}).out) << dpi;
        }
        *fonts = pdfFonts(out);
    }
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
    // Now it is subset: a new font in its place, whose name gets a subset
    // tag; the old dictionary keeps its program.
    EXPECT_EQ(dpTrueTypeFontLoadSubSetRf(doc, r, 0, &flag, 1, nullptr), 0);
    EXPECT_EQ(r->done, 1);
    DPDict* now = ResourceFont(doc, 0, "F1");
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, dict);
    EXPECT_LT(ProgramSize(doc, dpObjIdNumber(now->id)), whole / 20);
    EXPECT_EQ(ProgramSize(doc, 10), whole);
    DPObj* base = dpDictValue(now, "BaseFont");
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
    // The pages name the subset font in the first font's place.
    DPDict* f1 = ResourceFont(saved, 0, "F1");
    DPDict* f2 = ResourceFont(saved, 0, "F2");
    ASSERT_TRUE(f1 && f2);
    EXPECT_LT(ProgramSize(saved, dpObjIdNumber(f1->id)), whole.size() / 20);
    EXPECT_EQ(ProgramSize(saved, dpObjIdNumber(f2->id)), damaged.size());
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

// A simple TrueType font becomes a new font in the old one's place: the
// pages name the new dictionary, which reads codes, widths and text as the
// old one did; the old dictionary keeps its whole program. In keep-old-font
// mode the new font is only handed back.
TEST_F(FontSubsetTest, NewFontTakesTheOldOnesPlace) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    std::string whole = fileBytes(kDejaVu);
    for (bool keepOld : {false, true}) {
        SCOPED_TRACE(keepOld ? "keep old font" : "replace");
        PdfBuild b = twoFontPage({whole}, "/ToUnicode 30 0 R");
        b.objects[30] = PdfBuild::stream(
            "",
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
            "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfrange "
            "<20> <7E> <0020> <A0> <FF> <00A0> endbfrange endcmap CMapName currentdict /CMap "
            "defineresource pop end end");
        ASSERT_NE(Open(b.classic(), keepOld ? "k.pdf" : "r.pdf"), nullptr);
        DPDict* old = ResourceFont(doc, 0, "F1");
        ASSERT_NE(old, nullptr);
        DPFont* font = dpFontLoadFromDict(doc, old);
        ASSERT_NE(font, nullptr);
        DPSubSetFontData* r = dpSubSetFontDataCreate(doc->pageCount, 1);
        ASSERT_NE(r, nullptr);
        r->font = font;
        r->pageUsage[0] = 1;
        r->keepOldFont = keepOld;
        for (int c : {0xC1, int('l'), int('v'), int('a'), int('r'), int('o'), int(' '), int('c'),
                      int('f'), 0xE9})
            ASSERT_EQ(dpSubSetFontDataAddCode(r, uint16_t(c)), 0);
        int flag = 0;
        ASSERT_EQ(dpTrueTypeFontLoadSubSetRf(doc, r, 0, &flag, 0, nullptr), 0) << kvnErrorText();
        DPDict* now = ResourceFont(doc, 0, "F1");
        DPDict* made = keepOld ? (r->result ? r->result->dict : nullptr) : now;
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made, old);
        EXPECT_EQ(now, keepOld ? old : made);
        EXPECT_EQ(ProgramSize(doc, dpObjIdNumber(old->id)), whole.size());
        DPStream* s = dpFontGetFontFileStream(doc, made);
        std::vector<uint8_t> program;
        ASSERT_TRUE(s && dpFontStreamBytes(s, &program));
        EXPECT_LT(program.size() * 20, whole.size());
        std::string base = NameOf(doc, made, "BaseFont");
        EXPECT_EQ(base.size(), 17u) << base;
        EXPECT_EQ(base.substr(6), "+DejaVuSans");
        EXPECT_EQ(NameOf(doc, made, "Encoding"), "WinAnsiEncoding");
        DPObj* tu = dpDictRawValue(made, "ToUnicode");
        ASSERT_TRUE(tu && tu->type == DP_REF);
        EXPECT_EQ(tu->u.id, dpObjIdMake(30, 0));
        for (const char* key : {"FirstChar", "LastChar"})
            EXPECT_EQ(dpObjGetInt(dpDictValue(made, key)), dpObjGetInt(dpDictValue(old, key)));
        DPObj* w = dpDocDictValue(doc, made, "Widths");
        ASSERT_TRUE(w && w->type == DP_ARRAY);
        EXPECT_EQ(w->u.array->count, 224);
        DPDict* desc = dpObjAsDict(dpDocDictValue(doc, made, "FontDescriptor"));
        EXPECT_EQ(NameOf(doc, desc, "FontName"), base);
        EXPECT_EQ(dpObjGetInt(dpDictValue(desc, "Ascent")), 900);
        EXPECT_EQ(r->done, keepOld ? 0 : 1);
        dpSubSetFontDataFree(r, 1);
        if (keepOld) continue;
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
        EXPECT_EQ(pdfToText(at("out.pdf")).out, pdfToText(at("r.pdf")).out);
        EXPECT_TRUE(pdfToPpm(at("out.pdf"), {"-r", "72"}).out ==
                    pdfToPpm(at("r.pdf"), {"-r", "72"}).out);
        // The saved file no longer carries the whole program.
        EXPECT_LT(fs::file_size(at("out.pdf")) * 10, fs::file_size(at("r.pdf")));
    }
}

// A font whose name another font of the pages also goes by keeps its
// dictionary (a replacement by name would reach both) and gets the subset
// program in place.
TEST_F(FontSubsetTest, SharedNameSubsetsInPlace) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    std::string whole = fileBytes(kDejaVu);
    PdfBuild b = twoFontPage({whole, whole});
    for (int object : {13, 14}) {
        std::string& text = b.objects[object];
        text.replace(text.find("LiberationSerif"), strlen("LiberationSerif"), "DejaVuSans");
    }
    ASSERT_NE(Open(b.classic()), nullptr);
    DPDict* first = ResourceFont(doc, 0, "F1");
    DPDict* second = ResourceFont(doc, 0, "F2");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(dpDocSubsetFonts(doc, 1, 0), 0) << kvnErrorText();
    EXPECT_EQ(ResourceFont(doc, 0, "F1"), first);
    EXPECT_EQ(ResourceFont(doc, 0, "F2"), second);
    EXPECT_LT(ProgramSize(doc, dpObjIdNumber(first->id)) * 20, whole.size());
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(pdfToText(at("out.pdf")).out, pdfToText(at("doc.pdf")).out);
    EXPECT_TRUE(pdfToPpm(at("out.pdf"), {"-r", "72"}).out ==
                pdfToPpm(at("doc.pdf"), {"-r", "72"}).out);
}

// An installed CFF face embedded whole as a CID-keyed font (as the engine
// embeds such faces) is cut down to the CIDs its text shows: a new CID font
// in its place, text and pixels unchanged. Two such fonts of one name, which
// a replacement by name would mix up, are each put in place through the
// text of their pages; asked to replace by name, they stay whole.
TEST_F(FontSubsetTest, CidKeyedCffFontsAreConvertedToTheirUsedGlyphs) {
    const char* face = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    if (!fs::exists(face)) GTEST_SKIP() << "Nimbus Sans (fonts-urw-base35) not installed";
    if (!fs::exists(bench())) GTEST_SKIP() << "benchmarks not built";
    for (int copies : {1, 2}) {
        SCOPED_TRACE(copies);
        PdfBuild b = onePage();
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
            "/Resources << /Font << >> >> >>";
        // "Hello Aa" (and "Zoo") as two-byte codes: the engine's CIDs are
        // WinAnsi codes.
        b.objects[4] = PdfBuild::stream(
            "", "BT /F1 30 Tf 10 40 Td <00480065006C006C006F0020004100E1> Tj ET " +
                    std::string(copies > 1 ? "BT /F2 30 Tf 10 5 Td <005A006F006F> Tj ET" : ""));
        std::string n = std::to_string(copies);
        ASSERT_NE(Open(b.classic(), "doc" + n + ".pdf"), nullptr);
        DPDict* page = dpDocGetPageDict(doc, 0);
        DPDict* res = dpObjAsDict(dpDocDictValue(doc, page, "Resources"));
        DPDict* fonts = dpObjAsDict(dpDocDictValue(doc, res, "Font"));
        ASSERT_NE(fonts, nullptr);
        for (int k = 1; k <= copies; k++) {
            DPFontLoadRequest load{};
            load.document = doc;
            load.path = face;
            load.markWithoutEntry = 1;
            DPFont* font = dpLoadFontFileFont(&load);
            ASSERT_NE(font, nullptr) << kvnErrorText();
            ASSERT_EQ(dpDictPutRef(fonts, ("F" + std::to_string(k)).c_str(), font->dict->id), 0);
        }
        std::string in = at("whole" + n + ".pdf"), out = at("sub" + n + ".pdf");
        ASSERT_EQ(dpDocSerialise(in.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        ProcResult r, f;
        char name[200] = {};
        unsigned long before = 0, after = 0;
        ASSERT_NO_FATAL_FAILURE(SubsetAll(in, out, &r, &f, name, &before, &after));
        EXPECT_NE(f.out.find("CID Type 0C"), std::string::npos) << f.out;
        // The subroutines stay whole; the glyphs not shown go.
        EXPECT_LT(after, before) << r.out;
        EXPECT_NE(strchr(name, '+'), nullptr) << r.out;
        EXPECT_NE(f.out.find("+NimbusSans"), std::string::npos) << f.out;
        EXPECT_LT(fs::file_size(out), fs::file_size(in));
        if (copies == 1) continue;
        EXPECT_NE(r.out.find("font ", r.out.find("font ") + 1), std::string::npos) << r.out;
        ASSERT_NE(Open(fileBytes(in), "byname.pdf"), nullptr);
        ExpectStaysWhole("72 101", {1}, 0, nullptr);
    }
}

// The CFF table of an installed OpenType face: a simple CFF program.
std::string cffTable(const std::string& face) {
    std::string otf = fileBytes(face);
    KVNBuff* cff =
        dpTrueTypeExtractCFFData(reinterpret_cast<const uint8_t*>(otf.data()), otf.size());
    std::string out =
        cff ? std::string(reinterpret_cast<const char*>(cff->data), size_t(cff->length)) : "";
    kvnBufferFree(cff);
    return out;
}

// The simple CFF program with FontMatrix [0.0005 0 0 0.0005 0 0] in its
// Top DICT (glyphs of 2000 units), the offsets after the DICT moved along;
// none when the program has not one Top DICT of a 1-byte-offset INDEX.
std::string withHalfMatrix(const std::string& cff) {
    auto byte = [&](size_t at) { return at < cff.size() ? uint32_t(uint8_t(cff[at])) : 0u; };
    auto offset = [&](size_t at, uint32_t size) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < size; i++) v = v << 8 | byte(at + i);
        return v;
    };
    size_t names = byte(2);
    uint32_t count = byte(names) << 8 | byte(names + 1), size = byte(names + 2);
    size_t top = names + 3 + (count + 1) * size + offset(names + 3 + count * size, size) - 1;
    if ((byte(top) << 8 | byte(top + 1)) != 1 || byte(top + 2) != 1) return "";
    size_t at = top + 5, length = byte(top + 4) - 1;
    // The DICT again, its offset operands as 5-byte integers moved by `by`.
    auto rewrite = [&](int32_t by) {
        std::string out, operands;
        std::vector<int32_t> values;
        for (size_t i = at; i < at + length;) {
            uint32_t b = byte(i);
            size_t n = b == 28 ? 3 : b == 29 ? 5 : b >= 247 && b <= 254 ? 2 : 1;
            if (b == 30) {
                n = 1;
                while (i + n < at + length && (byte(i + n) & 0x0F) != 0x0F &&
                       (byte(i + n) >> 4) != 0x0F)
                    n++;
                n++;
                values.push_back(0);
            } else if (b >= 32 || b == 28 || b == 29) {
                int32_t v = b == 28    ? int16_t(offset(i + 1, 2))
                            : b == 29  ? int32_t(offset(i + 1, 4))
                            : b <= 246 ? int32_t(b) - 139
                            : b <= 250 ? (int32_t(b) - 247) * 256 + int32_t(byte(i + 1)) + 108
                                       : -(int32_t(b) - 251) * 256 - int32_t(byte(i + 1)) - 108;
                values.push_back(v);
            } else {
                size_t op = b == 12 ? 2 : 1;
                bool moves = b == 15 || b == 17 || b == 18;
                for (size_t k = 0; moves && k < values.size(); k++)
                    if (b != 18 || k == 1) {
                        int32_t v = values[k] + by;
                        operands.clear();
                        for (size_t j = 0; j < values.size(); j++) {
                            int32_t w = j == k ? v : values[j];
                            operands += char(29);
                            for (int s = 24; s >= 0; s -= 8) operands += char((w >> s) & 0xFF);
                        }
                    }
                out += operands + cff.substr(i, op);
                operands.clear();
                values.clear();
                i += op;
                continue;
            }
            operands += cff.substr(i, n);
            i += n;
        }
        return out + "\x1e\x5c\x04\xff\x8b\x8b\x1e\x5c\x04\xff\x8b\x8b\x0c\x07";
    };
    int32_t grows = int32_t(rewrite(0).size()) - int32_t(length);
    std::string dict = rewrite(grows);
    if (dict.size() + 1 > 255) return "";
    return cff.substr(0, top + 4) + char(dict.size() + 1) + dict + cff.substr(at + length);
}

// A page (and a second one) showing text in a simple Type 1 font whose
// CFF program is embedded whole; `formText` also shows it inside a form.
PdfBuild simpleCffPages(const std::string& program, bool formText) {
    PdfBuild b = onePage();
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
    std::string res = "/Resources << /Font << /F1 10 0 R >> " +
                      std::string(formText ? "/XObject << /X 20 0 R >> " : "") + ">>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R " + res + " >>";
    b.objects[5] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 6 0 R " + res + " >>";
    b.objects[4] =
        PdfBuild::stream("", "BT /F1 30 Tf 10 40 Td (Hello \\(Aa\\341\\)) Tj ET" +
                                 std::string(formText ? " q 1 0 0 1 0 0 cm /X Do Q" : ""));
    b.objects[6] =
        PdfBuild::stream("", "BT /F1 20 Tf 0.9 0.2 -0.2 0.9 20 20 Tm [(Zoo)-250(fix)] TJ ET");
    b.objects[20] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 300 100] /Resources << /Font << /F 10 0 R >> >>",
        "BT /F 12 Tf 200 10 Td (Form) Tj ET");
    std::string widths;
    for (int c = 32; c <= 255; c++) widths += std::to_string(400 + (c * 7) % 300) + " ";
    b.objects[10] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /Encoding /WinAnsiEncoding "
        "/FirstChar 32 /LastChar 255 /Widths [" +
        widths + "] /FontDescriptor 11 0 R >>";
    b.objects[11] =
        "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontBBox [-200 -300 "
        "1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 "
        "/FontFile3 12 0 R >>";
    b.objects[12] = PdfBuild::stream("/Subtype /Type1C", program);
    return b;
}

// A simple Type 1 font with a CFF program becomes a CID font of the glyphs
// its text shows: the pages' text is pointed at it and written again in
// its two-byte codes, and reads, draws and extracts as before. Text of the
// font in a form drawn as stored, or on a page whose codes were not
// collected, keeps it whole.
TEST_F(FontSubsetTest, SimpleCffFontsBecomeCidFontsOfTheirGlyphs) {
    const char* face = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    if (!fs::exists(face)) GTEST_SKIP() << "Nimbus Sans (fonts-urw-base35) not installed";
    if (!fs::exists(bench())) GTEST_SKIP() << "benchmarks not built";
    std::string program = cffTable(face);
    ASSERT_GT(program.size(), 10000u);
    for (bool formText : {false, true}) {
        SCOPED_TRACE(formText ? "text in a form" : "page text");
        std::string n = formText ? "form" : "page";
        std::string in = at(n + ".pdf"), out = at(n + "-sub.pdf");
        writeTextFile(in, simpleCffPages(program, formText).classic());
        ProcResult r, f;
        char name[200] = {};
        unsigned long before = 0, after = 0;
        ASSERT_NO_FATAL_FAILURE(SubsetAll(in, out, &r, &f, name, &before, &after));
        if (formText) {
            EXPECT_EQ(after, before) << r.out;
            EXPECT_EQ(f.out.find("CID Type 0C"), std::string::npos) << f.out;
            continue;
        }
        EXPECT_LT(after * 4, before) << r.out;
        EXPECT_NE(strchr(name, '+'), nullptr) << r.out;
        EXPECT_NE(f.out.find("CID Type 0C"), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("Type 1C "), std::string::npos) << f.out;
        EXPECT_LT(fs::file_size(out) * 4, fs::file_size(in));
    }
    // Codes collected from the first page only: the second page's text
    // would lose its glyphs, so the font stays.
    ASSERT_NE(Open(simpleCffPages(program, false).classic(), "first.pdf"), nullptr);
    ExpectStaysWhole("72 101 108 111", {1, 0}, 1, nullptr);
    // Replacement names ask for a replacement by name: the font stays too.
    KVNBuff* names = kvnBufferCreateX();
    ASSERT_NE(names, nullptr);
    ExpectStaysWhole("72 101 108 111", {1, 1}, 0, names);
    kvnBufferFree(names);
}

// A program of 2000-unit glyphs is written with a 1000-unit matrix: its
// widths double and its text matrices halve, so the text draws as before
// and shows the same characters. (Readers place words by the font size, which
// halves, and hint the 1000-unit program apart from the 2000-unit one: the
// layout of the extracted text and pixels at higher resolutions may move.)
TEST_F(FontSubsetTest, CffFontsOfOtherGlyphSpacesHaveTheirTextRescaled) {
    const char* face = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    if (!fs::exists(face)) GTEST_SKIP() << "Nimbus Sans (fonts-urw-base35) not installed";
    if (!fs::exists(bench())) GTEST_SKIP() << "benchmarks not built";
    std::string program = withHalfMatrix(cffTable(face));
    ASSERT_FALSE(program.empty());
    std::string in = at("half.pdf"), out = at("half-sub.pdf");
    writeTextFile(in, simpleCffPages(program, false).classic());
    ProcResult r, f;
    char name[200] = {};
    unsigned long before = 0, after = 0;
    ASSERT_NO_FATAL_FAILURE(SubsetAll(in, out, &r, &f, name, &before, &after, false));
    EXPECT_LT(after * 4, before) << r.out;
    EXPECT_NE(f.out.find("CID Type 0C"), std::string::npos) << f.out;
}

// Forced mode on a font whose Differences rename a code and whose program
// has only a (1, 0) cmap: the glyph goes under the Mac Roman code of its
// name, as readers look it up, not under the code.
TEST_F(FontSubsetTest, ForcedModeKeysRenamedCodesByTheirMacRomanCodes) {
    if (!haveFonts()) GTEST_SKIP() << "DejaVu Sans or Liberation Serif not installed";
    std::string dejavu = fileBytes(kDejaVu);
    const auto* bytes = reinterpret_cast<const uint8_t*>(dejavu.data());
    RawFontStruct* source = dpTrueTypeRawFontFromData(bytes, dejavu.size(), nullptr);
    ASSERT_NE(source, nullptr);
    int eacute = dpTrueTypeCmapLookup(source->trueType, 0xE9);
    int letterA = dpTrueTypeCmapLookup(source->trueType, 'A');
    dpRawFontFree(source);
    ASSERT_GT(eacute, 0);
    // A program with one (1, 0) subtable: é at its Mac Roman code 0x8E, A at 65.
    DPTTSubsetOptions forced{};
    forced.forced = 1;
    DPSubsetCharacter chars[] = {{0x8E, uint16_t(eacute)}, {'A', uint16_t(letterA)}};
    DPTTSubsetResult mac;
    ASSERT_EQ(dpTrueTypeBuildSubset(bytes, dejavu.size(), chars, 2, &forced, &mac), 0);
    std::string program(mac.program.begin(), mac.program.end());
    PdfBuild b = twoFontPage({program});
    std::string widths;
    for (int c = 65; c <= 66; c++) widths += "600 ";
    b.objects[10] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding << /Differences "
        "[66 /eacute] >> /FirstChar 65 /LastChar 66 /Widths [" +
        widths + "] /FontDescriptor 11 0 R >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, ResourceFont(doc, 0, "F1"));
    ASSERT_NE(font, nullptr);
    DPSubSetFontData* r = dpSubSetFontDataCreate(doc->pageCount, 1);
    ASSERT_NE(r, nullptr);
    r->font = font;
    r->forced = 1;
    r->keepOldFont = 1;
    ASSERT_EQ(dpSubSetFontDataAddCode(r, 65), 0);
    ASSERT_EQ(dpSubSetFontDataAddCode(r, 66), 0);
    int flag = 0;
    ASSERT_EQ(dpTrueTypeFontLoadSubSetRf(doc, r, 0, &flag, 0, nullptr), 0) << kvnErrorText();
    ASSERT_NE(r->result, nullptr);
    DPStream* s = dpFontGetFontFileStream(doc, r->result->dict);
    std::vector<uint8_t> made;
    ASSERT_TRUE(s && dpFontStreamBytes(s, &made));
    RawFontStruct* back = dpTrueTypeRawFontFromData(made.data(), made.size(), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->trueType->platform, 1);
    EXPECT_GT(dpTrueTypeCmapLookup(back->trueType, 0x8E), 0);  // é by its Mac code
    EXPECT_LE(dpTrueTypeCmapLookup(back->trueType, 66), 0);    // not by its code
    EXPECT_GT(dpTrueTypeCmapLookup(back->trueType, 65), 0);    // A is not renamed
    dpRawFontFree(back);
    dpSubSetFontDataFree(r, 1);
}

}  // namespace
