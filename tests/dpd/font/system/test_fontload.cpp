// Installed faces loaded as embedded PDF fonts: Type 0 fonts with Identity-H
// from TrueType and CFF faces, simple fonts, the request's flags, and faces
// that cannot be read. Written files are checked with pdffonts, pdftotext,
// qpdf and pdftoppm; widths, glyphs and boxes against FreeType.
#include "dpd/font/system/dpfontload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype0convert.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dptype1cid.h"
#include "dpd/font/program/dptype1cload.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_path.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/font/freetypetest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

using namespace fb;

// An absolute path to a system font with CFF outlines, for the tests that need a program of that
// kind.
const char* kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// A TrueType face named by its name table, 8 glyphs, codes 0x20-0x7E.
std::string face(const std::string& full) {
    Tables t = basicTables(8, cmap({{3, 1, format4({{0x20, 0x7E, 0, {}}})}}));
    t.push_back({"name", name({{3, 1, 0x409, 1, utf16(full)},
                               {3, 1, 0x409, 2, utf16("Regular")},
                               {3, 1, 0x409, 4, utf16(full)}})});
    return sfnt(t);
}

// A collection of the faces: each face's table offsets moved by where it
// lands. `pastEnd` makes the last face's offset point past the file.
std::string collection(const std::vector<std::string>& faces, bool pastEnd = false) {
    // The collection header is the tag, version 1.0 and the number of faces, 12 bytes in all,
    // followed by one 4-byte offset per face. With two faces the first one starts at byte 20.
    std::string out = "ttcf" + u32(0x00010000) + u32(uint32_t(faces.size()));
    uint32_t at = uint32_t(12 + 4 * faces.size());
    std::string body;
    for (size_t i = 0; i < faces.size(); i++) {
        // The body holds the faces written so far, so its size plus the header gives where this
        // face lands. With pastEnd the last offset is far beyond the file instead, while the
        // face's bytes are still written.
        out += u32(pastEnd && i + 1 == faces.size() ? 0x7FFFFFF0u : at + uint32_t(body.size()));
        std::string f = faces[i];
        uint32_t base = at + uint32_t(body.size());
        // The number of tables is a big-endian 16-bit value at bytes 4 and 5 of the face.
        int tables = uint8_t(f[4]) << 8 | uint8_t(f[5]);
        for (int k = 0; k < tables; k++) {
            // The table directory has a 12-byte header and 16-byte records, and a record's offset
            // follows its 4-byte tag and 4-byte checksum. The first offset is thus at byte 20, the
            // second at 36.
            size_t rec = 12 + 16 * size_t(k) + 8;
            uint32_t v = uint32_t(uint8_t(f[rec])) << 24 | uint32_t(uint8_t(f[rec + 1])) << 16 |
                         uint32_t(uint8_t(f[rec + 2])) << 8 | uint8_t(f[rec + 3]);
            // Table offsets count from the start of the file, not of the face, so each must grow
            // by the face's own position. Without that the second face would read tables out of
            // the first.
            f.replace(rec, 4, u32(v + base));
        }
        body += f;
    }
    return out + body;
}

// The page's MediaBox is a letter page; object 3 is the page.
PdfBuild letterPage() {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    return b;
}

// Gives an empty string when the dictionary is null, the key is absent or the value is not a name.
// The tests use an empty string to expect that a key is not there.
std::string nameValue(DPDOC* d, DPDict* dict, const char* key) {
    DPObj* v = dict ? dpDocDictValue(d, dict, key) : nullptr;
    return v && v->type == DP_NAME ? v->u.name->text : "";
}

// Sets up the font directory and cache for each test and adds the CMaps that converted fonts need.
// Tests install faces, open a document, load a font and, where readers are to judge it, save it
// through showAndSave.
class FontLoadTest : public DocFileTest {
protected:
    std::string fonts;
    void SetUp() override {
        DocFileTest::SetUp();
        fonts = at("fonts");
        mkdir(fonts.c_str(), 0755);
        dpSetFontCachePath(at("fontcache").c_str());
        const char* paths[] = {fonts.c_str()};
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
        // The CMaps come from the source tree, since the ToUnicode map of converted fonts is read
        // from a file there.
        ASSERT_EQ(dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps"), 0);
    }
    void install(const char* path) {
        std::string base = path;
        // Keeps the part after the last slash, so the link has the font's own file name. A path
        // without a slash is kept whole, since npos + 1 is 0.
        base = base.substr(base.rfind('/') + 1);
        // A link can be made even when its target is missing, so a machine without the font fails
        // later, when the face is looked up.
        ASSERT_EQ(symlink(path, (fonts + "/" + base).c_str()), 0);
    }
    void installBytes(const std::string& file, const std::string& bytes) {
        writeTextFile(fonts + "/" + file, bytes);
    }
    // Opens a new document, replacing the one the fixture holds. Fonts loaded before belong to the
    // earlier document and must not be used with the new one.
    DPDOC* blank() { return Open(letterPage().classic("/Root 1 0 R")); }

    // Shows the text in the font on page 1 at (72, 700) in 24 pt and saves
    // the document; the codes shown.
    std::vector<int> showAndSave(DPFont* font, const std::u16string& text, const std::string& out) {
        // Codes of a Type 0 font are two bytes and those of a simple font one, so 0x41 is written
        // as 0041 or as 41. The wrong width would make readers split the string into other codes.
        bool wide = (font->kind & DP_FONT_CID_MASK) != 0;
        std::string hex;
        std::vector<int> codes;
        for (char16_t c : text) {
            // A character without a code is recorded as it came, negative, so the caller can see
            // it; the shown string gets code 0 in its place.
            int code = dpFontUnicodeToCode(font, c, 0);
            codes.push_back(code);
            char buf[8];
            snprintf(buf, sizeof buf, wide ? "%04X" : "%02X", code < 0 ? 0 : code);
            hex += buf;
        }
        DPDict* page = dpDocGetPageDict(doc, 0);
        DPDict* res = dpDictCreate(doc);
        DPDict* fontRes = dpDictCreate(doc);
        // The font goes in as a reference, which works because the loaded font's dictionary
        // already has an object number.
        EXPECT_EQ(dpDictPutRef(fontRes, "FEmb", font->dict->id), 0);
        EXPECT_EQ(dpDictPutDict(res, "Font", fontRes), 0);
        // Replaces the page's resources as a whole, which is fine for a letterPage, as it has
        // none.
        EXPECT_EQ(dpDictPutDict(page, "Resources", res), 0);
        std::string content = "BT /FEmb 24 Tf 72 700 Td <" + hex + "> Tj ET\n";
        char path[KVN_PATH_SIZE];
        EXPECT_EQ(kvnTempFile(path), 0);
        writeTextFile(path, content);
        // The path is registered on both sides of the compression. That call is handed the buffer
        // together with its size, so path may name another file afterwards, and the document
        // should know both.
        dpDocAddTempFile(doc, path);
        DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "test");
        EXPECT_NE(s, nullptr);
        dpDocAddTempFile(doc, path);
        EXPECT_EQ(dpDictPutRef(page, "Contents", dpStreamGetId(s)), 0);
        EXPECT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        return codes;
    }
};

// The pdffonts line of the file's one font.
std::string fontLine(const std::string& path) {
    // Skips the heading by finding the row of dashes and then the end of that row. Without dashes,
    // npos carries through the second search and the whole output is returned, so a failing check
    // shows what the tool said.
    ProcResult r = pdfFonts(path);
    size_t at = r.out.find("----");
    at = r.out.find('\n', at);
    return at == std::string::npos ? r.out : r.out.substr(at + 1);
}

// Dark pixels of a gray rendering (36 dpi) inside the box (pixels).
int inkIn(const std::string& path, int x0, int y0, int x1, int y1) {
    // At 36 dpi a pixel is two points, so a letter page is 306 by 396 pixels.
    ProcResult r = pdfToPpm(path, {"-gray", "-r", "36"});
    int w = 0, h = 0, max = 0, pos = 0;
    // The header is the mark P5, width, height and greatest value, and %n records where it ends.
    // The -1 for an unreadable picture fails both uses: it is not above 20 and not equal to 0.
    if (sscanf(r.out.c_str(), "P5 %d %d %d%n", &w, &h, &max, &pos) != 3) return -1;
    // Exactly one white-space byte separates the header from the pixels.
    const std::string pixels = r.out.substr(size_t(pos) + 1);
    int ink = 0;
    // The box is clipped to the picture, so a smaller page cannot lead to reading past the pixels.
    // Each pixel is one byte, row after row.
    for (int y = y0; y < y1 && y < h; y++)
        for (int x = x0; x < x1 && x < w; x++)
            if (uint8_t(pixels[size_t(y * w + x)]) < 128) ink++;
    return ink;
}

// The emb, sub and uni fields of a pdffonts line (the three before the
// object number and generation).
std::string embSubUni(const std::string& line) {
    // Counts fields from the end of the line, because a type such as "CID TrueType" is itself two
    // words and would shift the fields counted from the front.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 5) return "";
    size_t n = words.size();
    return words[n - 5] + " " + words[n - 4] + " " + words[n - 3];
}

std::string withoutLigature(std::string s) {
    // The ligature U+FB01 is three bytes in UTF-8. Expected and extracted text both pass through
    // here, so it does not matter whether the reader splits the ligature. The loop ends because
    // "fi" puts no new ligature in.
    for (size_t at; (at = s.find("\xEF\xAC\x81")) != std::string::npos;) s.replace(at, 3, "fi");
    return s;
}

// Takes the same road for three kinds of font: load the face, show a text, save the file, then
// compare what the tools and FreeType find with the source face. The simple case keeps to
// characters that WinAnsi can encode.
TEST_F(FontLoadTest, FacesBecomeEmbeddedFontsThatReadersDrawAndExtract) {
    install(kDejaVuSans);
    install(kNimbus);
    struct Case {
        const char* what;
        const char* face;
        int keepSimple;
        std::u16string text;
        std::string utf8;
        const char* type;
        const char* encoding;
        const char* embSubUni;  // a simple WinAnsi font has no ToUnicode
    } cases[] = {
        {"TrueType as Type 0", "DejaVuSans", 0, u"é€ \uFB01 ΩЖ", "é€ \xEF\xAC\x81 ΩЖ",
         "CID TrueType", "Identity-H", "yes no yes"},
        {"TrueType kept simple", "DejaVuSans", 1, u"é€ fi", "é€ fi", "TrueType", "WinAnsi",
         "yes no no"},
        {"CFF as Type 0", "NimbusSans-Regular", 0, u"Hello € é", "Hello € é", "CID Type 0C",
         "Identity-H", "yes no yes"},
    };
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    // Registered before the loop, so the library is released after the faces opened inside it.
    KVN_ON_EXIT { FT_Done_FreeType(lib); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(blank());
        DPFont* font = dpSystemFontLoadByName(nullptr, 0, doc, c.face, 1, c.keepSimple);
        ASSERT_NE(font, nullptr) << kvnErrorText();
        // The name joins the face and the flag, such as DejaVuSans1.pdf, so the cases do not
        // overwrite each other's files.
        std::string out = at(std::string(c.face) + std::to_string(c.keepSimple) + ".pdf");
        std::vector<int> codes = showAndSave(font, c.text, out);
        for (size_t i = 0; i < codes.size(); i++) EXPECT_GE(codes[i], 0) << i;

        std::string line = fontLine(out);
        EXPECT_NE(line.find(c.type), std::string::npos) << line;
        // "TrueType" is also part of "CID TrueType", so the type alone would not prove that a font
        // stayed simple; the encoding settles it.
        EXPECT_NE(line.find(c.encoding), std::string::npos) << line;
        EXPECT_EQ(embSubUni(line), c.embSubUni) << line;
        ProcResult text = pdfToText(out, {"-q"});
        EXPECT_NE(withoutLigature(text.out).find(withoutLigature(c.utf8)), std::string::npos)
            << text.out;
        EXPECT_EQ(qpdfCheck(out).status, 0);
        // Letter page at 36 dpi: the baseline at y 700 is row 46, 24 pt
        // are 12 rows.
        EXPECT_GT(inkIn(out, 36, 30, 200, 50), 20);
        // The area below the line must be empty, which catches glyphs drawn too large or in the
        // wrong place.
        EXPECT_EQ(inkIn(out, 36, 100, 200, 150), 0);

        // The widths and glyphs against FreeType's reading of the face.
        const char* file = strstr(c.face, "Nimbus") ? kNimbus : kDejaVuSans;
        FT_Face src = nullptr;
        ASSERT_EQ(FT_New_Face(lib, file, 0, &src), 0);
        // Runs at the end of each pass, also when a continue below leaves it early.
        KVN_ON_EXIT { FT_Done_Face(src); };
        DPDict* cid =
            (font->kind & DP_FONT_CID_MASK) ? dpType0GetDescendantAt(doc, font->dict, 0) : nullptr;
        // A simple font has no descendant, and the comparisons that follow are about CIDs, so its
        // case ends here.
        if (!cid) continue;
        DPDict* desc = dpObjAsDict(dpDocDictValue(doc, cid, "FontDescriptor"));
        ASSERT_NE(desc, nullptr);
        if (nameValue(doc, cid, "Subtype") == "CIDFontType2") {
            EXPECT_NE(dpDictValue(cid, "W"), nullptr);
            // Text and codes run in step, one code for each UTF-16 unit. That holds because none
            // of the characters needs a surrogate pair.
            for (size_t i = 0; i < codes.size(); i++) {
                if (c.text[i] == u' ') continue;
                FT_UInt g = FT_Get_Char_Index(src, c.text[i]);
                ASSERT_GT(g, 0u);
                ASSERT_EQ(FT_Load_Glyph(src, g, FT_LOAD_NO_SCALE), 0);
                // Unscaled advances are in the face's own units, while PDF widths are in
                // thousandths of the em. With 2048 units per em, an advance of 1024 becomes 500.
                // The tolerance of 1 allows for rounding.
                double advance = src->glyph->advance.x * 1000.0 / src->units_per_EM;
                ASSERT_NE(font->cidToGid, nullptr);
                // Checks the bound before the map is indexed. Under Identity-H the code is the
                // CID, and the map must lead to the same glyph that FreeType finds for the
                // character.
                ASSERT_LT(codes[i], font->cidToGidCount);
                EXPECT_EQ(font->cidToGid[codes[i]], g) << i;
                EXPECT_NEAR(dpFontGetWidthsEntry(font, codes[i], nullptr, nullptr), advance, 1)
                    << i;
            }
            continue;
        }
        // CFF: FreeType opens the embedded program as CID-keyed, each CID
        // with the box of the source glyph.
        DPObj* ff = dpDocDictValue(doc, desc, "FontFile3");
        ASSERT_TRUE(ff && ff->type == DP_STREAM);
        EXPECT_EQ(nameValue(doc, dpStreamGetDict(ff->u.stream), "Subtype"), "CIDFontType0C");
        std::vector<uint8_t> program;
        ASSERT_TRUE(dpFontStreamBytes(ff->u.stream, &program));
        FT_Face emb = nullptr;
        // FreeType reads from this memory without copying it, so program must outlive the face. It
        // is declared earlier and therefore destroyed later than the guard that closes the face.
        ASSERT_EQ(FT_New_Memory_Face(lib, program.data(), FT_Long(program.size()), 0, &emb), 0);
        KVN_ON_EXIT { FT_Done_Face(emb); };
        EXPECT_TRUE(FT_IS_CID_KEYED(emb));
        std::vector<FT_UInt> cids = cidsOf(emb);
        for (size_t i = 0; i < codes.size(); i++) {
            if (c.text[i] == u' ') continue;
            ASSERT_EQ(FT_Load_Glyph(src, FT_Get_Char_Index(src, c.text[i]), FT_LOAD_NO_SCALE), 0);
            FT_Glyph_Metrics want = src->glyph->metrics;
            // The code has to be one of the CIDs in the embedded program, as Identity-H passes
            // codes on unchanged.
            EXPECT_NE(std::find(cids.begin(), cids.end(), FT_UInt(codes[i])), cids.end()) << i;
            // For a CID-keyed program FreeType takes the CID here, not a glyph index, so the code
            // can be passed as it is.
            ASSERT_EQ(FT_Load_Glyph(emb, FT_UInt(codes[i]), FT_LOAD_NO_SCALE), 0);
            FT_Glyph_Metrics got = emb->glyph->metrics;
            EXPECT_NEAR(got.width, want.width, 1) << i;
            EXPECT_NEAR(got.height, want.height, 1) << i;
            EXPECT_NEAR(got.horiBearingX, want.horiBearingX, 1) << i;
            EXPECT_NEAR(got.horiBearingY, want.horiBearingY, 1) << i;
        }
    }
}

TEST_F(FontLoadTest, RequestFlagsChooseTheKindOfFont) {
    install(kDejaVuSans);
    // This face has an ordinary Unicode cmap, so nothing but its name can mark it as a symbol
    // font.
    installBytes("wingdingstest.ttf", face("Wingdings Test"));
    ASSERT_TRUE(blank());
    int32_t count = 0;
    DPFontListEntry* list = dpFontListLoadFromCache(doc, &count);
    ASSERT_NE(list, nullptr);
    // Reads the list and count by reference, and gives -1 for a face that was not listed, which
    // the assertions catch before the index is used.
    auto indexOf = [&](const char* name) {
        for (int32_t i = 0; i < count; i++)
            if (strcmp(list[i].name, name) == 0) return i;
        return -1;
    };
    int32_t dejavu = indexOf("DejaVu Sans"), symbol = indexOf("Wingdings Test");
    ASSERT_GE(dejavu, 0);
    ASSERT_GE(symbol, 0);
    struct Case {
        const char* what;
        int32_t index;
        int keepSimple;
        const char* subtype;
        const char* encoding;  // "" none
        // The flags are those of the descriptor: 4 is symbolic, 32 nonsymbolic.
        int flags;
    } cases[] = {
        {"symbol-named face stays simple", symbol, 0, "TrueType", "", 4},
        {"face kept simple", dejavu, 1, "TrueType", "WinAnsiEncoding", 32},
        {"face converted", dejavu, 0, "Type0", "Identity-H", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(blank());
        // Each document gets its own list, but the indices were found in the first one. This
        // relies on the cache giving the same faces in the same order.
        list = dpFontListLoadFromCache(doc, &count);
        // Starts zeroed, so the options a case does not set are off.
        DPFontLoadRequest r{};
        r.document = doc;
        r.list = list;
        r.index = c.index;
        r.keepSimple = c.keepSimple;
        DPFont* font = dpLoadFontFileFont(&r);
        ASSERT_NE(font, nullptr) << kvnErrorText();
        EXPECT_EQ(nameValue(doc, font->dict, "Subtype"), c.subtype);
        EXPECT_EQ(nameValue(doc, font->dict, "Encoding"), c.encoding);
        EXPECT_EQ(dpObjGetInt(dpDictValue(font->dict, "OffDisc")), 1);
        EXPECT_NE(dpObjIdNumber(font->dict->id), 0u);
        // A Type 0 font has no descriptor of its own; it hangs on the descendant. A simple font
        // holds it directly.
        DPDict* holder = strcmp(c.subtype, "Type0") == 0
                             ? dpType0GetDescendantAt(doc, font->dict, 0)
                             : font->dict;
        DPDict* desc = dpObjAsDict(dpDocDictValue(doc, holder, "FontDescriptor"));
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(dpObjGetInt(dpDictValue(desc, "Flags")), c.flags);
        // The same ascent and cap height are expected of the built 8-glyph face and of DejaVu,
        // however different their outlines are.
        EXPECT_EQ(dpObjGetInt(dpDictValue(desc, "Ascent")), 845);
        EXPECT_EQ(dpObjGetInt(dpDictValue(desc, "CapHeight")), 623);
        // The entry keeps the font: the same request answers the same record.
        EXPECT_EQ(list[c.index].font, font);
        // A second load would add another copy of the program to the document, so the font kept in
        // the entry has to be returned.
        EXPECT_EQ(dpLoadFontFileFont(&r), font);
        if (strcmp(c.subtype, "Type0") == 0) {
            EXPECT_EQ(nameValue(doc, holder, "Subtype"), "CIDFontType2");
            EXPECT_NE(dpDictValue(holder, "CIDToGIDMap"), nullptr);
            EXPECT_NE(dpDictValue(holder, "W"), nullptr);
            // The ToUnicode read from vandu-winansii: WinAnsi below 256,
            // Unicode values from 256 on.
            ASSERT_NE(dpDictValue(font->dict, "ToUnicode"), nullptr);
            for (int code = 0x20; code < 0x100; code++) {
                int want = dpTrueTypeEncodedUnicode(code, DP_ENC_WINANSI);
                // Codes to which WinAnsi gives no character are left out. Elsewhere the map may
                // differ from the code: 0x80 is the euro sign, U+20AC.
                if (want <= 0) continue;
                EXPECT_EQ(dpFontCodeToUnicode(font, code), want) << std::hex << code;
            }
            // From 256 on the code is the Unicode value itself, so 0x416 maps to U+0416.
            for (int code : {0x100, 0x3A9, 0x416, 0xFB01, 0xFFFD})
                EXPECT_EQ(dpFontCodeToUnicode(font, code), code) << std::hex << code;
        }
    }
}

TEST_F(FontLoadTest, SubsetFontsKeepTheProgramUncompressed) {
    install(kDejaVuSans);
    for (int subset : {0, 1}) {
        SCOPED_TRACE(subset);
        ASSERT_TRUE(blank());
        // The setting outlives the document, so the old value is put back right after the load,
        // ahead of the assertions. A failing one would otherwise leave it changed for later tests.
        int old = dpSetSubsetFonts(subset);
        DPFont* font = dpSystemFontLoadByName(nullptr, 0, doc, "DejaVuSans", 1, 1);
        dpSetSubsetFonts(old);
        ASSERT_NE(font, nullptr) << kvnErrorText();
        DPDict* desc = dpObjAsDict(dpDocDictValue(doc, font->dict, "FontDescriptor"));
        DPObj* program = dpDocDictValue(doc, desc, "FontFile2");
        ASSERT_TRUE(program && program->type == DP_STREAM);
        DPDict* dict = dpStreamGetDict(program->u.stream);
        // Both runs expect the whole file as Length1: loading does not cut the program down, even
        // with subsetting on.
        int32_t size = int32_t(kvnFileSize(kDejaVuSans));
        EXPECT_EQ(dpObjGetInt(dpDictValue(dict, "Length1")), size);
        // Compares two truths: the filter is missing exactly when subsetting is on. The stored
        // length tells the same from the other side, as it equals the file size just for the
        // uncompressed program.
        EXPECT_EQ(dpDictValue(dict, "Filter") == nullptr, subset == 1);
        EXPECT_EQ(dpObjGetInt(dpDictValue(dict, "Length")) == size, subset == 1);
        EXPECT_NE(dpObjIdNumber(dpStreamGetId(program->u.stream)), 0u);
    }
}

TEST_F(FontLoadTest, StandingInForAnExistingSimpleFont) {
    PdfBuild b = letterPage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
        " /Resources << /Font << /F1 10 0 R >> >> >>";
    // The widths begin at code 30, so 30 has 111, 32 has 333 and 34 has 555. The new font starts
    // at another code, which makes a wrong shift visible.
    b.objects[10] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /OldFace /FirstChar 30"
        " /LastChar 34 /Widths [111 222 333 444 555] /FontDescriptor 11 0 R >>";
    b.objects[11] =
        "<< /Type /FontDescriptor /FontName /OldFace /Flags 34 /Ascent 700"
        " /Descent -200 /CapHeight 650 /StemV 80 /ItalicAngle 0"
        " /FontBBox [0 -200 1000 800] >>";
    ASSERT_TRUE(Open(b.classic("/Root 1 0 R")));
    DPFont* old = dpFontLoadFromDict(doc, dpObjAsDict(Get(10)));
    ASSERT_NE(old, nullptr);
    DPFontLoadRequest r{};
    r.document = doc;
    // The face is named by its path here, not by a list and an index.
    r.path = kDejaVuSans;
    r.existingFont = old;
    DPFont* font = dpLoadFontFileFont(&r);
    ASSERT_NE(font, nullptr) << kvnErrorText();
    EXPECT_EQ(nameValue(doc, font->dict, "Subtype"), "TrueType");
    // The replacement keeps the old font's name although the program comes from DejaVu, and it
    // does not get the OffDisc mark that fonts loaded from the list carry.
    EXPECT_EQ(nameValue(doc, font->dict, "BaseFont"), "OldFace");
    EXPECT_EQ(dpDictValue(font->dict, "OffDisc"), nullptr);
    // The existing widths fill the entries from the first one, for the
    // codes both ranges hold (32 to 34).
    EXPECT_EQ(dpObjGetInt(dpDictValue(font->dict, "FirstChar")), 32);
    DPObj* widths = dpDictValue(font->dict, "Widths");
    ASSERT_TRUE(widths && widths->type == DP_ARRAY);
    // Entry 0 is code 32, which was the third width of the old font. Entry 2 is code 34, the old
    // font's last, and entry 3 is code 35, which it did not cover.
    EXPECT_EQ(dpObjGetInt(&widths->u.array->vector[0]), 333);
    EXPECT_EQ(dpObjGetInt(&widths->u.array->vector[2]), 555);
    EXPECT_EQ(dpObjGetInt(&widths->u.array->vector[3]), 250);  // no width: 250
    DPDict* desc = dpObjAsDict(dpDocDictValue(doc, font->dict, "FontDescriptor"));
    // The values come from the existing descriptor: an ascent of 700, not the 845 of a newly made
    // one, and flags 34, serif plus nonsymbolic. The font file is what gets added.
    EXPECT_EQ(dpObjGetInt(dpDictValue(desc, "Ascent")), 700);
    EXPECT_EQ(dpObjGetInt(dpDictValue(desc, "Flags")), 34);
    EXPECT_NE(dpDictValue(desc, "FontFile2"), nullptr);

    // With convert-when-replacing and characters: a Type 0 font whose
    // descendant has its own copy of the descriptor.
    r.convertWhenReplacing = 1;
    const ichar chars[] = {'A', 'B'};
    // The request still holds the path and the existing font from the first load, so the fields
    // set here come on top of them.
    r.characters = chars;
    r.characterCount = 2;
    DPFont* converted = dpLoadFontFileFont(&r);
    ASSERT_NE(converted, nullptr) << kvnErrorText();
    DPDict* cid = dpType0GetDescendantAt(doc, converted->dict, 0);
    ASSERT_NE(cid, nullptr);
    // The raw value is needed to see the reference itself, since the object numbers are what is
    // compared below.
    DPObj* descRef = dpDictRawValue(cid, "FontDescriptor");
    ASSERT_TRUE(descRef && descRef->type == DP_REF);
    // The conversion starts from a simple font that also joins the chain. It is found as the
    // record that is neither the old font, the first replacement nor the converted font.
    DPFont* simpleSource = nullptr;
    for (DPFont* f = doc->fontChain; f; f = f->next)
        if (f != converted && f != font && f != old) simpleSource = f;
    ASSERT_NE(simpleSource, nullptr);
    DPObj* sourceRef = dpDictRawValue(simpleSource->dict, "FontDescriptor");
    ASSERT_TRUE(sourceRef && sourceRef->type == DP_REF);
    // Different objects mean that a change to the descriptor of one font cannot reach the other.
    EXPECT_NE(descRef->u.id, sourceRef->u.id);
}

TEST_F(FontLoadTest, CollectionFacesAndFacesThatCannotBeRead) {
    std::string first = face("First Face"), second = face("Second Face");
    installBytes("pair.ttc", collection({first, second}));
    ASSERT_TRUE(blank());
    int32_t count = 0;
    DPFontListEntry* list = dpFontListLoadFromCache(doc, &count);
    // One file gives two entries, one for each face in it.
    ASSERT_EQ(count, 2);
    // The order of the two faces in the list is not assumed; the name decides which index to load.
    int32_t second_ = strcmp(list[0].name, "Second Face") == 0 ? 0 : 1;
    DPFontLoadRequest r{};
    r.document = doc;
    r.list = list;
    r.index = second_;
    r.keepSimple = 1;
    DPFont* font = dpLoadFontFileFont(&r);
    ASSERT_NE(font, nullptr) << kvnErrorText();
    DPDict* desc = dpObjAsDict(dpDocDictValue(doc, font->dict, "FontDescriptor"));
    DPObj* program = dpDocDictValue(doc, desc, "FontFile2");
    ASSERT_TRUE(program && program->type == DP_STREAM);
    // The face's file runs from its directory to the collection's end.
    uint32_t faceAt = uint32_t(12 + 8 + first.size());
    // The second face is the last, so what runs from its directory to the end of the file is its
    // own size. Offsets inside it counted from the collection's start, which is why the start
    // matters.
    EXPECT_EQ(dpObjGetInt(dpDictValue(dpStreamGetDict(program->u.stream), "Length1")),
              int32_t(12 + 8 + first.size() + second.size() - faceAt));

    struct Case {
        const char* what;
        std::string file;
        std::string bytes;  // empty: the file vanishes after listing
        int code;
    } cases[] = {
        {"vanished face", "gone.ttf", "", KVN_ERR_OPEN_FAILED},
        {"collection offset past the file", "bad.ttc", "", KVN_ERR_PARSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = fonts + "/" + c.file;
        DPFontListEntry entry{};
        snprintf(entry.name, sizeof entry.name, "%s", "Some Face");
        // The entry is made by hand instead of being listed, so this test owns the path string and
        // frees it when the pass ends.
        entry.filePath = strdup(path.c_str());
        KVN_ON_EXIT { free(entry.filePath); };
        // The collection is written with an impossible offset for its second face, and ttcIndex 1
        // selects that one. For the other case no file is written, so there is nothing to open.
        if (c.file == "bad.ttc") {
            writeTextFile(path, collection({first, second}, true));
            entry.ttcIndex = 1;
        }
        // The count is taken before the load, so objects created ahead of the failure would show
        // up as a difference afterwards.
        int32_t objects = dpXRefCount(doc);
        DPFontLoadRequest bad{};
        bad.document = doc;
        bad.list = &entry;
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(dpLoadFontFileFont(&bad), nullptr);
        EXPECT_NE(kvnErrorCode(), 0);
        EXPECT_NE(std::string(kvnErrorText()), "");
        // A failed load must not leave a font in the entry, or the next request would return it as
        // if it had worked.
        EXPECT_EQ(entry.font, nullptr);
        EXPECT_EQ(dpXRefCount(doc), objects);  // nothing half-made joined the document
    }
}

TEST_F(FontLoadTest, IdentityCMapNamesAndStreamsFromFiles) {
    // The text is allocated with malloc and passes to the caller, so the owner releases it with
    // free.
    KVNOwned<char, free> text(dpType0IdentityToUnicodeTextAlloc("My Font"));
    ASSERT_NE(text, nullptr);
    std::string t = text.get();
    EXPECT_NE(t.find("/CMapName /My-Font-UCS def\n"), std::string::npos);
    // The ranges are split at each high byte, because within a CMap range only the last byte may
    // vary. One range from 0000 to FFFF would be shorter but breaks that rule, so its absence is
    // checked as well.
    EXPECT_NE(t.find("<0000> <00FF> <0000>\n"), std::string::npos);
    EXPECT_NE(t.find("<FF00> <FFFF> <FF00>\n"), std::string::npos);
    EXPECT_EQ(t.find("<0000> <FFFF> <0000>"), std::string::npos);
    // The last two lines are 14 and 6 bytes with their line ends, which makes the 20.
    EXPECT_EQ(t.substr(t.size() - 20), "%%EndResource\n%%EOF\n");
    // A space becomes a hyphen, while delimiters, the tab and bytes above ASCII become # and two
    // hex digits, such as #28 for an opening parenthesis. The # is escaped too, as it would
    // otherwise start an escape. A two-byte UTF-8 character gives two escapes.
    struct Case {
        const char* name;
        const char* escaped;
    } names[] = {{"My Font", "My-Font"},
                 {"A(b)#c", "A#28b#29#23c"},
                 {"x/y\ttab", "x#2Fy#09tab"},
                 {"\xC3\xA9", "#C3#A9"}};
    for (const Case& c : names) {
        char out[64];
        dpCMapNameEscape(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.escaped) << c.name;
    }
    ASSERT_TRUE(blank());
    // The CMap file runs through the engine's interpreter: every code maps
    // to itself, codes from 256 on included.
    KVNOwned<char, free> path(dpType0FontCreateToUnicodeFile(doc, "My (Font)"));
    ASSERT_NE(path, nullptr);
    // With 1 as the last argument the name is a path to a file; with 0 it is a plain name in the
    // CMaps directory.
    DPStream* s = dpStreamFromFile(doc, path.get(), 1);
    ASSERT_NE(s, nullptr) << kvnErrorText();
    EXPECT_NE(dpObjIdNumber(dpStreamGetId(s)), 0u);
    // The length equals the file size, so the stream holds the file as it is, without compression.
    EXPECT_EQ(dpObjGetInt(dpDictValue(dpStreamGetDict(s), "Length")),
              int32_t(kvnFileSize(path.get())));
    // Plain names only inside the CMaps directory; missing files fail.
    for (const char* refused : {"../vandu-winansii", "a/b", "", "no-such-cmap"}) {
        kvnErrorClear();  // each name starts clean
        EXPECT_EQ(dpStreamFromFile(doc, refused, 0), nullptr) << refused;
        EXPECT_NE(kvnErrorCode(), 0) << refused;
    }
    kvnErrorClear();  // a missing absolute file names its path
    // The error text has to name the file, or a user could not tell which one was missing.
    EXPECT_EQ(dpStreamFromFile(doc, at("missing").c_str(), 1), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    EXPECT_NE(std::string(kvnErrorText()).find("missing"), std::string::npos);
    // The same map loads under its plain name, so the refusal of "../vandu-winansii" was due to
    // the path and not to the file.
    EXPECT_NE(dpStreamFromFile(doc, "vandu-winansii", 0), nullptr) << kvnErrorText();
}

TEST_F(FontLoadTest, StyleWordsLoadNothing) {
    install(kDejaVuSans);
    ASSERT_TRUE(Open(letterPage().classic("/Root 1 0 R")));
    // The font is built in memory with a style word as its whole name, so the name says nothing
    // about a family.
    DPDict* dict = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutNameStr(dict, "Subtype", "TrueType"), 0);
    ASSERT_EQ(dpDictPutNameStr(dict, "BaseFont", "Bold"), 0);
    DPFont* font = dpFontLoadFromDict(doc, dict);
    ASSERT_NE(font, nullptr);
    // "Bold" alone must not pick an installed face. The next call uses the same record with a real
    // face name and succeeds, which shows that the word was the reason.
    EXPECT_EQ(loadSystemFont(doc, font, "Bold", 0), nullptr);
    EXPECT_NE(loadSystemFont(doc, font, "DejaVuSans", 0), nullptr);
}

TEST_F(FontLoadTest, InstalledProgramOfAFontWithToUnicodeTakesTheMapNotItsStream) {
    install(kDejaVuSans);
    PdfBuild b = letterPage();
    b.objects[10] = "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /ToUnicode 11 0 R >>";
    // The map covers one-byte codes and has a single entry, 0x41 to U+0041. It is enough for the
    // font to own a ToUnicode when the installed program is loaded.
    b.objects[11] = PdfBuild::stream("",
                                     "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                     "1 begincodespacerange <00> <FF> endcodespacerange "
                                     "1 beginbfchar <41> <0041> endbfchar endcmap "
                                     "CMapName currentdict /CMap defineresource pop end end");
    ASSERT_TRUE(Open(b.classic("/Root 1 0 R")));
    DPFont* font = dpFontLoadFromDict(doc, dpObjAsDict(Get(10)));
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->toUnicode, nullptr);
    // Counts the slots that still hold an object. The size of the table alone would not show
    // whether an object made on the way was removed again.
    auto objects = [&] {
        int n = 0;
        for (int32_t i = 0; i < dpXRefCount(doc); i++)
            n += dpDocGetObj(doc, dpObjIdMake(uint32_t(i), 0)) != nullptr;
        return n;
    };
    int before = objects();
    ASSERT_NE(loadSystemFont(doc, font, "DejaVuSans", 0), nullptr) << kvnErrorText();
    // Proves that the program was really taken in, so the equal count below does not come from a
    // load that did nothing.
    EXPECT_NE(font->cidToGid, nullptr);
    // The map stream made on the way left the document again.
    EXPECT_EQ(objects(), before);
}

TEST_F(FontLoadTest, SimpleCffFontRewrittenForTwoCodes) {
    install(kNimbus);
    ASSERT_TRUE(blank());
    // The last argument keeps the font simple, so a CFF face gives a Type1 font with a Type1C
    // program, the input that the conversion needs.
    DPFont* font = dpSystemFontLoadByName(nullptr, 0, doc, "NimbusSans-Regular", 1, 1);
    ASSERT_NE(font, nullptr) << kvnErrorText();
    EXPECT_EQ(nameValue(doc, font->dict, "Subtype"), "Type1");
    DPDict* desc = dpObjAsDict(dpDocDictValue(doc, font->dict, "FontDescriptor"));
    DPObj* ff = dpDocDictValue(doc, desc, "FontFile3");
    ASSERT_TRUE(ff && ff->type == DP_STREAM);
    EXPECT_EQ(nameValue(doc, dpStreamGetDict(ff->u.stream), "Subtype"), "Type1C");
    const int32_t codes[] = {0x41, 0x42};
    double scale = 0;
    float bbox[4] = {};
    // Converts for two codes and hands back the font box and the scale through its last pointers.
    // The box is left, bottom, right, top, so the checks look at the left edge and the top.
    DPStream* s = dpFontConvertToType1CID(doc, font, ff->u.stream, nullptr, nullptr, bbox, &scale,
                                          codes, 2, 0);
    ASSERT_NE(s, nullptr) << kvnErrorText();
    EXPECT_EQ(scale, 1);
    EXPECT_LT(bbox[0], 0);
    EXPECT_GT(bbox[3], 700);
    EXPECT_EQ(nameValue(doc, dpStreamGetDict(s), "Subtype"), "CIDFontType0C");
    std::vector<uint8_t> program;
    ASSERT_TRUE(dpFontStreamBytes(s, &program));
    // Reads the result back with the engine's own loader before FreeType does, so both have to
    // agree on the glyphs.
    KVNOwned<DPType1cFont, dpType1cFontFree> back(
        dpType1cLoadFontData(doc, program.data(), program.size(), "x", nullptr));
    ASSERT_NE(back, nullptr) << kvnErrorText();
    // The codes serve as CIDs: 0x41 and 0x42 are 65 and 66, and CID 0, the missing glyph, is there
    // without being asked for.
    EXPECT_EQ(back->charset, (std::vector<int32_t>{0, 65, 66}));
    int32_t fdSelect = dpObjGetInt(dpDictValue(back->top, "FDSelect"));
    // FDSelect is followed directly by CharStrings. Its 8 bytes fit format 3 with one range: 1 for
    // the format, 2 for the count, 3 for the range and 2 for the end mark.
    EXPECT_EQ(dpObjGetInt(dpDictValue(back->top, "CharStrings")) - fdSelect, 8);
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(lib, program.data(), FT_Long(program.size()), 0, &face), 0);
    EXPECT_EQ(cidsOf(face), (std::vector<FT_UInt>{0, 65, 66}));
    EXPECT_TRUE(FT_IS_CID_KEYED(face));
    // The face is closed before its library, and while the program bytes it reads from still
    // exist.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

}  // namespace
