// The program readers against FreeType on real programs: every embedded
// TrueType and CFF program of the corpus, DejaVu Sans (names, cmap, post
// names) and Nimbus Sans (glyph count and CFF charset names).
#include <gtest/gtest.h>

#include <dirent.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfontprogram.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"

namespace {

// Checks the engine's TrueType and CFF readers by giving FreeType the same bytes and comparing
// glyph counts, character lookups and glyph names. Corpus documents supply embedded programs,
// reached through font descriptors or through Type0 fonts, while two installed system fonts are
// read whole into memory. The stream test has its own fixture, because it feeds the name and count
// readers from an open file instead of a buffer. A file that cannot be opened reads here as an
// empty string, which callers must rule out before parsing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns one library handle for the life of a fixture. Faces opened on it have to be finished before
// the fixture goes, since FT_Done_FreeType takes down what is left.
struct FreeType {
    FT_Library lib = nullptr;
    FreeType() { FT_Init_FreeType(&lib); }
    ~FreeType() { FT_Done_FreeType(lib); }
    // Glyph count of a program in memory, -1 when FreeType cannot open it.
    long glyphs(const std::string& bytes) const {
        FT_Face face;
        // FreeType reads from the caller's buffer without copying it, so the bytes must outlive
        // the face. On failure no face exists, so there is nothing to release before returning.
        if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               FT_Long(bytes.size()), 0, &face))
            return -1;
        long n = face->num_glyphs;
        FT_Done_Face(face);
        return n;
    }
};

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

class FontProgramTest : public DpEngineTest {
protected:
    FreeType ft;
};

TEST_F(FontProgramTest, CorpusProgramsReadWithFreeTypesGlyphCount) {
    DIR* dir = opendir(ZV_CORPUS_DIR);
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // The size test keeps n.size() - 4 from wrapping below zero and drops a file named just
        // ".pdf". The match is case-sensitive.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0) files.push_back(n);
    }
    closedir(dir);
    int programs = 0;
    for (const std::string& f : files) {
        std::string path = std::string(ZV_CORPUS_DIR) + "/" + f;
        kvnErrorClear();  // each file starts clean
        DPDOC* doc = dpDocOpen(path.c_str(), nullptr, 0);
        if (!doc) continue;  // the password-protected sample
        // Several descriptors may share one program stream; insert().second is false the second
        // time, so each stream is compared once. The set is per document because its pointers mean
        // nothing after dpDocFree.
        std::set<DPObj*> seen;
        int32_t n = dpXRefCount(doc);
        for (int32_t i = 0; i < n; i++) {
            DPDict* d = dpObjAsDict(dpDocGetObj(doc, dpXRefGetIdAt(doc, i)));
            if (!d || !dpObjIsName(dpDictValue(d, "Type"), "FontDescriptor")) continue;
            // FontFile2 wins over FontFile3 when both are present. A descriptor with only a
            // FontFile entry ends up with a null stream and is skipped.
            DPObj* prog = dpDictValue(d, "FontFile2");
            if (!prog) prog = dpDictValue(d, "FontFile3");
            DPObj* stream = prog ? dpDocResolve(doc, prog) : nullptr;
            if (!stream || stream->type != DP_STREAM || !seen.insert(stream).second) continue;
            // FreeType reads the same decoded bytes.
            KVNChain* arena = kvnChainCreate(65536);
            uint64_t len = 0;
            uint8_t* bytes = loadFontToBuffer(stream->u.stream, arena, &len);
            // The copy is taken before the arena handed to the loader is destroyed, so FreeType
            // can still read the program further down.
            std::string program(reinterpret_cast<char*>(bytes), size_t(len));
            // This first reading is closed before the engine goes to the same program again
            // through its descriptor.
            dpStreamCloseFeeds(stream->u.stream);
            kvnChainDestroy(arena);
            kvnErrorClear();  // each program starts clean
            uint32_t obj = 0;
            RawFontStruct* raw = dpFontProgramFromDescriptor(doc, d, &obj);
            ASSERT_NE(raw, nullptr) << f << " obj " << obj << ": " << kvnErrorText();
            // A program that FreeType refuses counts as -1, so it shows up here as a mismatch and
            // is not passed over.
            EXPECT_EQ(dpRawFontGlyphCount(raw), ft.glyphs(program)) << f << " obj " << obj;
            dpRawFontFree(raw);
            programs++;
        }
        dpDocFree(doc);
    }
    // Without a floor, an empty corpus or one where no document opens would pass with nothing
    // compared.
    EXPECT_GT(programs, 10);
}

// Unlike the corpus loop, this one demands that each named document opens, and it starts from the
// Type0 font dictionary, so the way down to the descendant's program is tested too.
TEST_F(FontProgramTest, Type0FontsReachTheirDescendantsProgram) {
    int fonts = 0;
    for (const char* f : {"google-doc-document.pdf", "habibi.pdf", "pdfkit.pdf"}) {
        std::string path = std::string(ZV_CORPUS_DIR) + "/" + f;
        kvnErrorClear();  // each file starts clean
        DPDOC* doc = dpDocOpen(path.c_str(), nullptr, 0);
        ASSERT_NE(doc, nullptr) << f;
        int32_t n = dpXRefCount(doc);
        for (int32_t i = 0; i < n; i++) {
            DPDict* d = dpObjAsDict(dpDocGetObj(doc, dpXRefGetIdAt(doc, i)));
            if (!d || !dpObjIsName(dpDictValue(d, "Subtype"), "Type0")) continue;
            DPFont* font = dpFontLoadFromDict(doc, d);
            ASSERT_NE(font, nullptr) << f;
            RawFontStruct* raw = dpType0RawFontLoad(doc, font, nullptr);
            ASSERT_NE(raw, nullptr) << f << ": " << kvnErrorText();
            EXPECT_TRUE(raw->kind == DP_RAW_CID_TRUETYPE || raw->kind == DP_RAW_CID_CFF) << f;
            // A program holding nothing but glyph 0, the missing-glyph shape, is not enough.
            EXPECT_GT(dpRawFontGlyphCount(raw), 1) << f;
            if (raw->kind == DP_RAW_CID_TRUETYPE) {
                // Every code of the font's CIDToGID array reaches a glyph in the program.
                for (int32_t cid = 0; cid < font->cidToGidCount; cid++)
                    EXPECT_LT(dpTrueTypeCodeToGlyph(raw, font, cid), dpRawFontGlyphCount(raw));
            }
            dpRawFontFree(raw);
            fonts++;
        }
        dpDocFree(doc);
    }
    EXPECT_GE(fonts, 5);
}

TEST_F(FontProgramTest, DejaVuSansAgreesWithFreeType) {
    std::string bytes = readFile(kDejaVu);
    ASSERT_FALSE(bytes.empty());
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    DPTTNames names;
    ASSERT_EQ(dpTrueTypeReadNames(data, bytes.size(), 4, kDejaVu, false, &names), 0);
    EXPECT_EQ(names.family, "DejaVu Sans");
    EXPECT_EQ(names.sub, "Book");
    EXPECT_EQ(names.full, "DejaVu Sans");
    DPTrueTypeData* tt = dpTrueTypeParse(data, bytes.size(), nullptr);
    ASSERT_NE(tt, nullptr) << kvnErrorText();
    FT_Face face;
    // The face and the engine's parser both work on the one buffer, so bytes has to stay unchanged
    // until FT_Done_Face.
    ASSERT_EQ(FT_New_Memory_Face(ft.lib, data, FT_Long(bytes.size()), 0, &face), 0);
    EXPECT_EQ(tt->glyphCount, face->num_glyphs);
    // FreeType answers 0 for a character without a glyph, while the engine may answer with a
    // negative number; std::max folds that to 0 so that both kinds of miss compare equal.
    for (FT_ULong u = 0x20; u <= 0x24F; u++)
        EXPECT_EQ(std::max(dpTrueTypeCmapLookup(tt, int32_t(u)), 0),
                  int(FT_Get_Char_Index(face, u)))
            << std::hex << u;
    for (int32_t g = 0; g < tt->glyphCount; g++) {
        // Zeroed for each glyph, so a glyph without a name compares as "" against a null from the
        // engine, not against the previous name.
        char name[128] = {};
        FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name);
        const char* ours = dpTrueTypeGlyphName(tt, g);
        EXPECT_STREQ(ours ? ours : "", name) << g;
    }
    FT_Done_Face(face);
    dpTrueTypeDataFree(tt);
}

// The name and glyph-count readers over a stream of the file.
class FontFileStreamTest : public DpTest {};

TEST_F(FontFileStreamTest, NamesAndGlyphCountThroughAStream) {
    DPStream* stream = dpStreamCreate(&doc, doc.arena);
    ASSERT_NE(stream, nullptr);
    // The length is set before the file is opened on the stream.
    dpStreamSetLength(stream, std::filesystem::file_size(kDejaVu));
    ASSERT_EQ(dpStreamOpenFile(&doc, stream, kDejaVu), 0);
    char *full = nullptr, *family = nullptr, *sub = nullptr;
    // Starts at -1 so that the 0 expected below proves the reader wrote it.
    int symbolic = -1;
    ASSERT_EQ(dpGetTTFontNameFromFile(nullptr, stream, &full, &family, &sub, kDejaVu, &symbolic,
                                      nullptr, 0),
              0);
    EXPECT_STREQ(family, "DejaVu Sans");
    EXPECT_STREQ(sub, "Book");
    EXPECT_EQ(symbolic, 0);
    // The three strings are handed over to the caller, who releases them with free().
    free(full), free(family), free(sub);
    int32_t count = 0;
    // Runs on the stream the name reader has already used, so the count must not depend on a fresh
    // stream.
    EXPECT_EQ(dpGetTTNumGlyphsFromFile(nullptr, stream, &count), 0);
    EXPECT_GT(count, 5000);
    // A null result pointer is refused with an error code and a message, not ignored.
    EXPECT_EQ(dpGetTTNumGlyphsFromFile(nullptr, stream, nullptr), KVN_ERR_PARSE);
    EXPECT_STREQ(kvnErrorText(), "Bad arg list to dpGetTTNumGlyphsFromFile");
    dpStreamFreeFeeds(stream);
    dpStreamFree(stream);
}

TEST_F(FontProgramTest, NimbusSansAgreesWithFreeType) {
    std::string bytes = readFile(kNimbus);
    ASSERT_FALSE(bytes.empty());
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    DPDOC* doc = dpDocNew();
    ASSERT_NE(doc, nullptr);
    // The whole .otf file goes in, not a bare CFF table, so the parser has to find the CFF data
    // inside the wrapper.
    DPCFFData* cff = dpCFFParse(doc, data, bytes.size(), nullptr);
    ASSERT_NE(cff, nullptr) << kvnErrorText();
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(ft.lib, data, FT_Long(bytes.size()), 0, &face), 0);
    EXPECT_EQ(cff->glyphCount, face->num_glyphs);
    for (int32_t g = 0; g < cff->glyphCount; g++) {
        char name[128] = {};
        FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name);
        const char* ours = dpType1CGlyphName(cff, g);
        EXPECT_STREQ(ours ? ours : "", name) << g;
    }
    DPTTNames names;
    EXPECT_EQ(dpTrueTypeReadNames(data, bytes.size(), 4, kNimbus, true, &names), 0);
    EXPECT_EQ(names.family, "Nimbus Sans");
    FT_Done_Face(face);
    // The CFF data was parsed with doc, so it is released before the document.
    dpCFFDataFree(cff);
    dpDocFree(doc);
}

}  // namespace
