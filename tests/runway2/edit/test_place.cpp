// Text placed in a box as a new galley (font by name or file, alignment,
// the sample of a font's own characters, autofit), and font previews
// rendered from a scratch page: their file names, refused names, kept
// images and the switches they restore.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontlist.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpname.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnplace.h"
#include "tests/checkers.h"
#include "tests/dpd/font/system/installedfaces.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// The two string literals are joined at compile time, so ZV_SOURCE_DIR has to expand to a literal
// and not to a variable.
constexpr const char* kResourceFonts = ZV_SOURCE_DIR "/resources/fonts";

class PlaceTextTest : public AnalyseTest {
protected:
    // The base set-up has to come first, since at() is used straight after it. The font cache goes
    // to a path of this test, so the faces one test installs do not mix with those of another.
    void SetUp() override {
        AnalyseTest::SetUp();
        dpSetFontCachePath(at("fontcache").c_str());
    }
    // The resources' faces as the installed fonts ("Arial" names Liberation
    // Sans through their alias table).
    void UseResourceFonts() {
        // ASSERT_ macros return from the function they stand in, which is why this helper is void.
        // The count passed must match the array, here one folder.
        const char* paths[] = {kResourceFonts};
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    }
    // A block for page 0 in the font named, black text.
    static KVNPlaceText Block(const char* font, const ichar* text, int32_t align = 'L') {
        // The braces zero whatever is not set below: page 0, an empty fontPath, a null galley and
        // all flags off. The tests rely on this and set only the fields they are about.
        KVNPlaceText b{};
        snprintf(b.fontName, sizeof b.fontName, "%s", font);
        // Only the pointer is stored, so the text has to outlive the call that places it. Null is
        // allowed here and serves the "No text" case.
        b.text = text;
        b.size = 12;
        b.align = align;
        // The order is top, left, bottom, right, with y growing upwards: this box runs from 20 to
        // 280 across and from 150 up to 250, so it is 260 wide and 100 high.
        b.box = DPRect{250, 20, 150, 280};
        b.fill.space = DP_CS_DEVICE_GRAY;
        b.fill.count = 1;
        return b;
    }
    // The galley's text as UTF-8 (paragraph breaks left out).
    static std::string GalleyText(DPVisObj* galley) {
        // The selection and its text are separate allocations, both released here. When the galley
        // gives no selection, text stays null, the loop does not run and the result is an empty
        // string.
        DPTLSelection* all = dpTLSelectGalley(dpGalleyGetTLine(galley));
        ichar* text = all ? dpTLSelectGetText(all) : nullptr;
        std::string out;
        for (const ichar* p = text; p && *p; p++)
            if (*p != '\r' && *p != '\n') out += *p < 0x80 ? char(*p) : '?';
        free(text);
        free(all);
        return out;
    }
    static std::string FontName(DPFont* font) {
        // Starts as an empty string, so a call that writes nothing compares as "" and fails the
        // check instead of reading stray bytes.
        char name[256] = "";
        dpFontGetName(font, name, sizeof name);
        return name;
    }
    static std::string Align(DPVisObj* galley) {
        DPObj* v = dpTLGetParaAttr(dpGalleyGetTLine(galley), "TextAlign");
        // The type is checked before u.name is read. A missing attribute or one of another type
        // gives "", which matches none of the alignments expected below.
        return v && v->type == DP_NAME ? dpNameGetStr(v->u.name) : "";
    }
};

// The pairs follow one rule: half of the largest power of two that is not above the count, at most
// 64. For 40 that power is 32 and the start 16; at 64 it steps to 32 and at 128 to 64, where it
// stays. The values on both sides of a step (63 and 64, 127 and 128) pin the borders.
TEST_F(PlaceTextTest, SampleStartFollowsTheMappableCount) {
    const struct {
        int32_t count, start;
    } cases[] = {{0, 0},   {1, 0},   {2, 1},    {3, 1},    {8, 4},    {40, 16},
                 {63, 16}, {64, 32}, {127, 32}, {128, 64}, {200, 64}, {65535, 64}};
    // These cases have no names, so the count itself is printed to tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(placeSampleStart(c.count), c.start) << c.count;
}

TEST_F(PlaceTextTest, FontByNameAlignedAsAsked) {
    UseResourceFonts();
    // The page has text of its own from the start, so placing is tested on a page that is not
    // empty. All four cases below add to this same page.
    ASSERT_NE(OpenDoc(Pages({"BT /F1 12 Tf 20 280 Td (Old words) Tj ET"})), nullptr);
    const struct {
        const char* name;
        int32_t align;
        const char* stored;  // "TextAlign" read back; 'L' keeps the default
    } cases[] = {
        {"left keeps the paragraph's default", 'L', "Start"},
        {"centre", 'C', "Center"},
        {"right", 'R', "End"},
        {"justified", 'F', "Justify"},
    };
    for (const auto& c : cases) {
        KVNPlaceText b = Block("Arial", u"Placed by the runway", c.align);
        ASSERT_EQ(kvnDocPlaceText(doc, &b), 0) << c.name << ": " << kvnErrorText();
        ASSERT_NE(b.galley, nullptr) << c.name;
        EXPECT_EQ(GalleyText(b.galley), "Placed by the runway") << c.name;
        EXPECT_EQ(FontName(b.font), "Liberation Sans") << c.name;
        EXPECT_EQ(Align(b.galley), c.stored) << c.name;
    }
    // Each galley has a paragraph style of its own: the later alignments did
    // not reach the first galley.
    DPPage* page = dpDocGetLoadedPage(doc->engineDoc, 0);
    // The walk below reads the page directly, so a page that is not loaded has to end the test
    // here.
    ASSERT_NE(page, nullptr);
    std::vector<std::string> aligns;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) aligns.push_back(Align(g));
    // Four galleys for four placed texts: the page's old words do not add one, as the page was not
    // put into editing.
    EXPECT_EQ(aligns.size(), 4u);
    // Counted instead of looked up by position, so the test does not depend on the order in which
    // new galleys join the list. A shared style would show as no "Start" left, because the last
    // case sets "Justify".
    EXPECT_EQ(std::count(aligns.begin(), aligns.end(), "Start"), 1);
}

TEST_F(PlaceTextTest, FontFromItsFileWhenNoNameIsGiven) {
    // A face from a file becomes a composite font through the built-in CMaps.
    ASSERT_EQ(dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps"), 0) << kvnErrorText();
    kvnErrorClear();  // the names file beside the CMaps is not needed here
    ASSERT_NE(OpenDoc(Pages({""})), nullptr);
    // An empty font name is what makes the call turn to fontPath, which is filled in on the next
    // line.
    KVNPlaceText b = Block("", u"From the file");
    snprintf(b.fontPath, sizeof b.fontPath, "%s/LiberationSerif-Regular.ttf", kResourceFonts);
    ASSERT_EQ(kvnDocPlaceText(doc, &b), 0) << kvnErrorText();
    // The name read back has no space here, unlike the "Liberation Sans" that a lookup by name
    // gives.
    EXPECT_EQ(FontName(b.font), "LiberationSerif");
    EXPECT_EQ(GalleyText(b.galley), "From the file");
}

TEST_F(PlaceTextTest, FailuresNameTheirCause) {
    ASSERT_NE(OpenDoc(Pages({""})), nullptr);
    // One row per refusal. A row breaks one thing at a time and leaves the rest in order, so the
    // code and message can come from that cause alone.
    struct Case {
        const char* name;
        const char* font;
        const char* fontPath;
        // Counted from 0, while the message counts from 1: index 3 is reported as page 4.
        int32_t page;
        // False passes a null text pointer, which is a different input from an empty string; the
        // empty one is tried with the odd inputs further down.
        bool text;
        int code;
        const char* message;
    } cases[] = {
        {"unknown font", "NoSuchFontAnywhere", "", 0, true, KVN_ERR_NOT_AVAILABLE,
         "Font NoSuchFontAnywhere not available"},
        {"unreadable font file", "", "missing.ttf", 0, true, KVN_ERR_NOT_AVAILABLE,
         "Font missing.ttf not available"},
        {"page outside", "Helvetica", "", 3, true, KVN_ERR_RANGE, "Invalid page number - 4"},
        {"no text", "Helvetica", "", 0, false, KVN_ERR_INVALID_ARG, "No text to place"},
    };
    for (const Case& c : cases) {
        KVNPlaceText b = Block(c.font, c.text ? u"Text" : nullptr);
        // Written for each row, also when it is empty. The message names whichever of the two was
        // asked for, the font name or the path.
        snprintf(b.fontPath, sizeof b.fontPath, "%s", c.fontPath);
        b.page = c.page;
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(kvnDocPlaceText(doc, &b), c.code) << c.name;
        EXPECT_STREQ(kvnErrorText(), c.message) << c.name;
        // The galley is null from the start and has to be so after a refusal, so a caller can tell
        // from it that nothing was placed.
        EXPECT_EQ(b.galley, nullptr) << c.name;
    }
}

TEST_F(PlaceTextTest, TextTheFontLacksGivesWayToItsOwnCharacters) {
    // Installed faces of their own (none maps the Hebrew text, so no
    // fall-back takes over).
    const struct {
        const char* name;
        // First and last code of a range, both included: 0x41 to 0x68 are 40 codes and 0x21 to
        // 0xE8 are 200.
        CodeRanges ranges;
        int sample;
        int codeMapping;
        // Six characters are taken from the sample start on. With 40 codes the start is 16, and
        // 0x41 + 16 is 0x51, 'Q', hence QRSTUV. With A, B and C the start is 1: B, C, round to A,
        // and then the first one found, B, fills the other three places. With space, '!' and '"'
        // the space met on the way round is left out.
        const char* expected;
    } cases[] = {
        {"40 codes start at index 16", {{0x41, 0x68}}, 1, 0, "QRSTUV"},
        {"200 codes start at index 64", {{0x21, 0xE8}}, 1, 0, "abcdef"},
        {"three codes repeat the first found", {{0x41, 0x43}}, 1, 0, "BCABBB"},
        {"the space is passed over", {{0x20, 0x22}}, 1, 0, "!\"!!!!"},
        {"codes mapped through the font", {{0x20, 0x22}}, 1, 1, "!\"!!!!"},
        {"without the sample flag the text stays", {{0x41, 0x68}}, 0, 0, "????"},
    };
    const std::string folder = at("faces");
    // The folder and all the faces are in place before the folder becomes the font path, so they
    // are there to be found whenever it is read.
    std::filesystem::create_directory(folder);
    for (const auto& c : cases) {
        // The row's index makes the name, which works only while c is a reference into the array;
        // a copy would have another address. The second loop has to build the same name to ask for
        // the face written here.
        const std::string face = "Sampled" + std::to_string(&c - cases);
        writeTextFile(folder + "/" + face + ".ttf", mappingFace(face, c.ranges));
    }
    const char* paths[] = {folder.c_str()};
    ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    ASSERT_NE(OpenDoc(Pages({""})), nullptr);
    for (const auto& c : cases) {
        const std::string face = "Sampled" + std::to_string(&c - cases);
        // Four Hebrew letters that lie outside every range above, so no case can show them with
        // its own face.
        KVNPlaceText b = Block(face.c_str(), u"\u05E9\u05DC\u05D5\u05DD");
        b.sample = c.sample;
        b.codeMapping = c.codeMapping;
        kvnErrorClear();  // each case starts clean
        ASSERT_EQ(kvnDocPlaceText(doc, &b), 0) << c.name << ": " << kvnErrorText();
        EXPECT_EQ(FontName(b.font), face) << c.name;
        EXPECT_EQ(GalleyText(b.galley), c.expected) << c.name;
    }
}

TEST_F(PlaceTextTest, AutofitShrinksTextIntoItsBox) {
    UseResourceFonts();
    ASSERT_NE(OpenDoc(Pages({""})), nullptr);
    std::u16string longText;
    // Thirty times 18 characters make 540, far more than the box of the next lines can take at
    // full size.
    for (int i = 0; i < 30; i++) longText += u"many words to fit ";
    KVNPlaceText fitted = Block("Arial", longText.c_str());
    // 100 wide and 40 high: at 20 points that is room for about two lines, so the text has to
    // shrink a good deal.
    fitted.box = DPRect{100, 10, 60, 110};
    fitted.size = 20;
    fitted.autofit = 1;
    ASSERT_EQ(kvnDocPlaceText(doc, &fitted), 0) << kvnErrorText();
    DPTLine* line = dpGalleyGetTLine(fitted.galley);
    ASSERT_NE(line, nullptr);
    // The first character is read next, so the line must hold at least one.
    ASSERT_GT(line->count, 0);
    EXPECT_LT(dpTextGetFontSize(line->chars[0]), 20.0f);
    // With no-adjust set the autofit is not applied.
    KVNPlaceText kept = fitted;
    // The copy still has autofit set to 1. The two calls differ in this flag alone, which shows
    // that it wins over autofit.
    kept.noAdjust = 1;
    ASSERT_EQ(kvnDocPlaceText(doc, &kept), 0) << kvnErrorText();
    line = dpGalleyGetTLine(kept.galley);
    ASSERT_NE(line, nullptr);
    EXPECT_FLOAT_EQ(dpTextGetFontSize(line->chars[0]), 20.0f);
}

TEST_F(PlaceTextTest, BaselineFlagHangsTheFirstLineFromTheBoxTop) {
    UseResourceFonts();
    ASSERT_NE(OpenDoc(Pages({""})), nullptr);
    const struct {
        const char* name;
        uint8_t baseline;
        int32_t autofit;
        uint8_t noAdjust;
        // True only for baseline on its own: the last two rows set it as well, but with autofit or
        // no-adjust beside it, and either one is enough to leave the box where it is.
        bool onTop;  // the first baseline at the box top (250)
    } cases[] = {
        {"baseline moves the box up", 1, 0, 0, true},
        {"without it the line sits inside the box", 0, 0, 0, false},
        {"autofit keeps the box", 1, 1, 0, false},
        {"no-adjust keeps the box", 1, 0, 1, false},
    };
    for (const auto& c : cases) {
        KVNPlaceText b = Block("Arial", u"Hung");
        b.baseline = c.baseline;
        b.autofit = c.autofit;
        b.noAdjust = c.noAdjust;
        ASSERT_EQ(kvnDocPlaceText(doc, &b), 0) << c.name << ": " << kvnErrorText();
        // Finds the first text object that really holds characters, passing over other objects and
        // empty ones. Both loops test first, so the search ends with the first hit.
        DPTextObj* first = nullptr;
        for (DPTLine* l = dpGalleyGetTLine(b.galley); l && !first; l = l->next)
            for (int32_t i = 0; i < l->count && !first; i++)
                if (DPTextObj* t = dpVisObjAsText(l->chars[i]); t && t->chars && t->chars->count)
                    first = t;
        ASSERT_NE(first, nullptr) << c.name;
        // The y of the first character's origin, which lies on the baseline. The two checks leave
        // a gap between them, 249.5 to 250.5 against below 249, so no position can pass as both
        // hung and inside.
        const float y = first->chars->chars[0].y0;
        if (c.onTop)
            EXPECT_NEAR(y, 250.0f, 0.5f) << c.name;
        else
            EXPECT_LT(y, 249.0f) << c.name;
    }
}

TEST_F(PlaceTextTest, OddInputsPlaceOrFailCleanlyAndTheFileSaves) {
    UseResourceFonts();
    ASSERT_NE(OpenDoc(Pages({"BT /F1 12 Tf 20 280 Td (Old words) Tj ET"})), nullptr);
    const std::u16string lone = std::u16string(u"a") + char16_t(0xD800) + u"b";
    // The rows own their texts, so the pointer handed to Block stays valid while the row is in
    // use.
    const struct {
        const char* name;
        std::u16string text;
        DPRect box;
        int32_t size;
    } cases[] = {
        {"empty text", u"", DPRect{250, 20, 150, 280}, 12},
        {"breaks and tabs", u"one\r\ntwo\tthree\nfour", DPRect{250, 20, 150, 280}, 12},
        {"a lone surrogate", lone, DPRect{250, 20, 150, 280}, 12},
        {"an empty box", u"text", DPRect{100, 100, 100, 100}, 12},
        {"a box upside down", u"text", DPRect{150, 280, 250, 20}, 12},
        {"a box off the page", u"text", DPRect{-500, -900, -800, -600}, 12},
        {"size 0", u"text", DPRect{250, 20, 150, 280}, 0},
        {"a huge size", u"text", DPRect{250, 20, 150, 280}, 5000},
    };
    for (const auto& c : cases) {
        KVNPlaceText b = Block("Arial", c.text.c_str());
        b.box = c.box;
        b.size = c.size;
        // Sample and autofit are both on, so the odd texts, boxes and sizes pass through those
        // steps too and not just through plain placing.
        b.sample = 1;
        b.autofit = 1;
        kvnErrorClear();  // each case starts clean
        const int rc = kvnDocPlaceText(doc, &b);
        // Either outcome is accepted, but a failure must have set the error that it returns. This
        // holds only because the error was cleared just before; an older one could match by
        // chance.
        EXPECT_TRUE(rc == 0 || kvnErrorCode() == rc) << c.name << ": " << rc;
    }
    // The cases all went onto one page, so this one save covers whatever galleys they left behind.
    const std::string out = at("odd.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc->engineDoc, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    // The qpdf tool exits with 0 only when it finds neither errors nor warnings.
    EXPECT_EQ(qpdfCheck(out).status, 0);
}

// Previews drawn on a scratch document of one page.
class FontPreviewTest : public PlaceTextTest {
protected:
    // The three pointers start null because gtest runs TearDown even when SetUp stops at a failed
    // ASSERT, and it would otherwise be handed stray values.
    DPDOC* scratch = nullptr;
    KVNDoc* scratchDoc = nullptr;
    DPFontList* list = nullptr;

    void SetUp() override {
        PlaceTextTest::SetUp();
        // Goes to disk first, since the engine opens the document by its path.
        writeTextFile(at("scratch.pdf"), Pages({""}, "/MediaBox [0 0 612 792]"));
        scratch = dpDocOpen(at("scratch.pdf").c_str(), nullptr, 0);
        ASSERT_NE(scratch, nullptr) << kvnErrorText();
        scratchDoc = kvnDocCreateOver(runway, scratch, KVN_DOC_FEATURES_DEFAULT);
        ASSERT_NE(scratchDoc, nullptr) << kvnErrorText();
        list = dpFontListCreate(1);
        ASSERT_NE(list, nullptr);
        // The folder of this file matters as well: a batch preview with no output folder is
        // written beside it.
        const std::string file = std::string(kResourceFonts) + "/LiberationSans-Regular.ttf";
        ASSERT_EQ(
            dpFontListAddEntry(list, "Liberation Sans", file.c_str(), nullptr, nullptr, 0, 0, 0),
            0);
    }
    void TearDown() override {
        // The wrapper goes before the engine document it was made over. It does not own that
        // document, so both are released here. The base fixture comes last, as the runway the
        // wrapper was made with belongs to it.
        kvnDocFree(scratchDoc);
        dpDocFree(scratch);
        dpFontListDestroy(list, 1);
        PlaceTextTest::TearDown();
    }
    KVNFontPreview Preview(const std::string& output, int32_t batch) {
        // Text is left null, which makes the preview draw its built-in pangram; tests that want
        // other text set the pointer themselves.
        KVNFontPreview p{};
        p.doc = scratchDoc;
        p.fonts = list;
        p.fontCount = 1;
        p.width = 400;
        p.height = 100;
        p.batch = batch;
        p.sample = 1;
        // With batch set this is a folder and the image's name is worked out from the font;
        // without it this is the image file itself.
        snprintf(p.output, sizeof p.output, "%s", output.c_str());
        return p;
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // Dark pixels per row, top row first, of a 24-bit BMP file (none when
    // it is no such file).
    static std::vector<int> DarkRows(const std::string& path) {
        const std::string b = readTextFile(path);
        // 54 bytes are the two headers of a plain BMP, 14 and 40. Shorter input is turned away
        // before any field is read.
        if (b.size() < 54 || b.compare(0, 2, "BM") != 0) return {};
        // Bytes go through uint8_t first, since a plain char may be signed and would spread its
        // sign over the upper bits. The name at hides the fixture's function of that name inside
        // the lambda.
        auto le = [&](size_t at) {
            return int32_t(uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
                           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24);
        };
        const int32_t offset = le(10), w = le(18), h = le(22);
        const int bits = uint8_t(b[28]) | uint8_t(b[29]) << 8;
        // A stored row is padded to a multiple of 4 bytes: 400 pixels take 1200 bytes with no
        // padding, while 10 pixels take 30 and are stored as 32.
        const size_t row = size_t((w * 24 + 31) / 32 * 4);
        // A negative height marks a file stored from the top row down; its size is the row count
        // either way.
        const int rows = h < 0 ? -h : h;
        if (bits != 24 || w <= 0 || b.size() < size_t(offset) + row * size_t(rows)) return {};
        std::vector<int> dark(size_t(rows), 0);
        for (int y = 0; y < rows; y++) {
            // Files with a positive height start at the bottom row, so for 100 rows the top row, y
            // = 0, is stored as row 99.
            const size_t stored = size_t(h < 0 ? y : rows - 1 - y);
            // The middle byte of the three, green, stands for the brightness, which is enough to
            // tell dark text from a light page.
            for (int x = 0; x < w; x++)
                if (uint8_t(b[size_t(offset) + stored * row + size_t(x) * 3 + 1]) < 128)
                    dark[size_t(y)]++;
        }
        return dark;
    }
    // Width and height of a PNG file from its header; 0 x 0 when it is none.
    static std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
        const std::string bytes = readTextFile(path);
        // The size sits in the first 24 bytes: 8 of signature, 8 of chunk length and type, then
        // width and height. The comparison starts at byte 1 because the signature's first byte is
        // not a letter.
        if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
        auto be = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                   uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
        };
        return {be(16), be(20)};
    }
};

TEST_F(FontPreviewTest, BatchPathsAreNamedAfterTheFont) {
    const struct {
        const char* name;
        const char* entryName;
        const char* output;
        // Wins over the suffix: the "example" row gives both and expects "-example", not "-big".
        int32_t example;
        const char* suffix;
        int code;
        const char* path;  // relative to the test folder; the font file's folder for ""
    } cases[] = {
        {"plain", "Liberation Sans", "out", 0, nullptr, 0, "out/Liberation Sans.png"},
        {"subset prefix removed", "ABCDEF+Liberation Sans", "out", 0, nullptr, 0,
         "out/Liberation Sans.png"},
        {"example", "Liberation Sans", "out", 1, "big", 0, "out/Liberation Sans-example.png"},
        {"suffix", "Liberation Sans", "out", 0, "big", 0, "out/Liberation Sans-big.png"},
        {"slashes made underscores", "A/B\\C", "out", 0, nullptr, 0, "out/A_B_C.png"},
        // A name from a font is one path component inside the folder.
        {"climbing name kept inside", "../../x", "out", 0, nullptr, 0, "out/.._.._x.png"},
        {"dots inside kept", "x..y", "out", 0, nullptr, 0, "out/x..y.png"},
        {"control characters made _", "a\nb\tc", "out", 0, nullptr, 0, "out/a_b_c.png"},
        {"climbing suffix kept inside", "Liberation Sans", "out", 0, "../up", 0,
         "out/Liberation Sans-.._up.png"},
        {"empty name refused", "", "out", 0, nullptr, KVN_ERR_BAD_FILENAME, ""},
        {"no folder: beside the font file", "Liberation Sans", "", 0, nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        // Renames the one entry in place. Nothing has to be put back, as SetUp builds a new list
        // for every test.
        snprintf(list[0].name, sizeof list[0].name, "%s", c.entryName);
        KVNFontPreview p = Preview(at(c.output), 1);
        // at("") would still give a path, so the field is emptied by hand to ask for the font
        // file's folder.
        if (!c.output[0]) p.output[0] = 0;
        p.example = c.example;
        p.suffix = c.suffix;
        // Starts as "?" so that the empty path expected after a refusal proves that the function
        // cleared it.
        char path[KVN_PLACE_PATH_SIZE] = "?";
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(fontPreviewPath(&p, path), c.code) << c.name;
        if (c.code) {
            EXPECT_STREQ(path, "") << c.name;
        } else if (c.output[0]) {
            EXPECT_EQ(std::string(path), at(c.path)) << c.name;
        } else {
            // Only the folder comes from the font file; the name is the entry's, so it is not
            // "LiberationSans-Regular.png".
            EXPECT_EQ(std::string(path), std::string(kResourceFonts) + "/Liberation Sans.png")
                << c.name;
        }
    }
}

TEST_F(FontPreviewTest, BatchPreviewIsAPngOfTheGivenSize) {
    const int editMarks = dpGetEditMarkMode(), editFlag = dpGetEditFlag();
    // For a batch the caller lends the list to the document, once for all previews, and takes it
    // back at the end. A single preview does both by itself.
    dpDocSetInstalledFontList(scratch, list, 1, 0);
    KVNFontPreview p = Preview(at("previews"), 1);
    p.collectMissing = 1;
    ASSERT_EQ(kvnDocRenderFontPreview(&p), 0) << kvnErrorText();
    const std::string png = at("previews/Liberation Sans.png");
    EXPECT_EQ(PngSize(png), std::make_pair(400u, 100u));
    EXPECT_EQ(p.missing, nullptr);  // the pangram is all Latin
    // The scratch page is empty again, and the switches are back.
    DPPage* page = dpDocGetLoadedPage(scratch, 0);
    ASSERT_NE(page, nullptr);
    // The preview's content has to be gone again, as the next one is drawn on the same page.
    EXPECT_EQ(page->listRoot.next, nullptr);
    EXPECT_EQ(page->galleys, nullptr);
    EXPECT_EQ(scratchDoc->features, KVN_DOC_FEATURES_DEFAULT);
    EXPECT_EQ(dpGetEditMarkMode(), editMarks);
    EXPECT_EQ(dpGetEditFlag(), editFlag);

    // An image that exists already is kept as it is.
    writeTextFile(png, "kept");
    // Same request, so same path: the call reports success without drawing, and the four letters
    // written above are still there.
    ASSERT_EQ(kvnDocRenderFontPreview(&p), 0);
    EXPECT_EQ(readTextFile(png), "kept");

    // A second preview on the same page, with characters the face lacks.
    snprintf(list[0].name, sizeof list[0].name, "%s", "Liberation Sans");
    // The new suffix gives a new path. Without it the image already there would be kept and
    // nothing drawn.
    p.suffix = "cjk";
    const std::u16string text = u"Ab\u4E2D\u6587";
    p.text = text.c_str();
    ASSERT_EQ(kvnDocRenderFontPreview(&p), 0) << kvnErrorText();
    EXPECT_EQ(PngSize(at("previews/Liberation Sans-cjk.png")), std::make_pair(400u, 100u));
    ASSERT_NE(p.missing, nullptr);
    // The two Chinese characters in UTF-8, three bytes each and in text order. The letters A and
    // b, which the face has, are not listed.
    EXPECT_STREQ(p.missing, "\xE4\xB8\xAD\xE6\x96\x87");
    // The list of missing characters belongs to the caller.
    free(p.missing);
    dpDocSetInstalledFontList(scratch, nullptr, 0, 0);
}

TEST_F(FontPreviewTest, SinglePreviewLendsTheListAndTakesItBack) {
    const int editMarks = dpGetEditMarkMode(), editFlag = dpGetEditFlag();
    // The entry's font may be filled in while the preview is drawn; the value from before is kept
    // to check that it is put back.
    DPFont* before = list[0].font;
    // Nothing here creates the folder "single", so the call has to make it for the image to exist.
    KVNFontPreview p = Preview(at("single/preview.bmp"), 0);
    const std::u16string text = u"Ab";
    p.text = text.c_str();
    ASSERT_EQ(kvnDocRenderFontPreview(&p), 0) << kvnErrorText();
    // Upright: the one line hangs from 25 points below the top.
    const std::vector<int> dark = DarkRows(at("single/preview.bmp"));
    // The loops below read rows 0 to 99 without looking at the size again.
    ASSERT_EQ(dark.size(), 100u);
    int top = 0, bottom = 0;
    // Ink is wanted in rows 0 to 49 and none in 55 to 99, with five rows between as slack. An
    // image written upside down would fail both checks.
    for (int y = 0; y < 50; y++) top += dark[y];
    for (int y = 55; y < 100; y++) bottom += dark[y];
    EXPECT_GT(top, 0);
    EXPECT_EQ(bottom, 0);
    int32_t count = -1;
    EXPECT_EQ(dpDocGetInstalledFontList(scratch, &count), nullptr);
    EXPECT_EQ(list[0].font, before);

    // A name that no font answers: 26, and nothing written or left switched.
    snprintf(list[0].name, sizeof list[0].name, "%s", "No Such Face");
    // The path is emptied too, or the face could still be loaded from its file despite the unknown
    // name.
    list[0].filePath[0] = 0;
    KVNFontPreview missing = Preview(at("single/none.bmp"), 0);
    kvnErrorClear();  // the failure below is the one looked at
    EXPECT_EQ(kvnDocRenderFontPreview(&missing), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "Font No Such Face not available");
    EXPECT_FALSE(Exists(at("single/none.bmp")));
    EXPECT_EQ(dpDocGetInstalledFontList(scratch, &count), nullptr);
    // A failing preview has to put the switches back as well, since they are the engine's and
    // later tests would see them changed.
    EXPECT_EQ(dpGetEditMarkMode(), editMarks);
    EXPECT_EQ(dpGetEditFlag(), editFlag);
}

}  // namespace
