// The installed-font list: scanning font paths (single files, collections,
// aliases), the cache file and when it is rebuilt; installed programs given
// to document fonts (loadSystemFont), collection faces extracted, and
// installed faces loaded as new document fonts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontlist.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// The tests read these installed fonts and do not skip without them, so a machine that runs them
// needs the DejaVu and Liberation fonts at these paths.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const std::string kLiberationSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// A file that cannot be opened gives an empty string and no error, so a wrong path only shows up
// in what the caller does with the bytes.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each byte goes through uint8_t first: where char is signed, a byte of 0x80 or more would
// otherwise extend its sign over the higher bytes. The caller must make sure that four bytes are
// there.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// A collection of the given single-font programs, each face copied whole
// after the header with its table offsets moved by its position.
std::string collection(const std::vector<std::string>& faces) {
    std::string header = "ttcf" + fb::u32(0x00010000) + fb::u32(uint32_t(faces.size()));
    // The header is 12 bytes and one 4-byte offset per face, so with two faces the first one
    // starts at 20.
    size_t at = 12 + 4 * faces.size();
    std::string body;
    for (const std::string& face : faces) {
        while ((at + body.size()) % 4) body += '\0';
        // Taken after the padding, so that every face starts on a multiple of four. With two faces
        // and a first one of 1001 bytes, the second would begin at 1021 and is moved to 1024.
        uint32_t start = uint32_t(at + body.size());
        header += fb::u32(start);
        std::string moved = face;
        // The table count is a big-endian 16-bit number at byte 4 of the font header. A face must
        // therefore be a real font program; an empty string has no such bytes.
        uint32_t tables = uint32_t(uint8_t(face[4]) << 8 | uint8_t(face[5]));
        for (uint32_t t = 0; t < tables; t++) {
            // Table records are 16 bytes long and follow the 12-byte font header, with the table's
            // offset at byte 8 of each: 20, 36, 52 and so on.
            size_t rec = 12 + 16 * t + 8;
            // Offsets in a collection count from the start of the whole file, not of the face.
            // Without the shift, each face after the header would point into the wrong bytes.
            moved.replace(rec, 4, fb::u32(be32(face, rec) + start));
        }
        body += moved;
    }
    return header + body;
}

// A copy of one list entry with strings of its own, so it stays valid after the list is destroyed.
// The defaulted comparison covers all five fields, which lets a test check a whole entry at once.
struct Entry {
    std::string name, path, family, sub;
    int ttcIndex;
    bool operator==(const Entry&) const = default;
};

// Absent path, family and subfamily become empty strings, because a std::string must not be built
// from null. The name has no such guard. With a count of 0 or below the list is not touched, so it
// may be null.
std::vector<Entry> entries(const DPFontList* list, int32_t count) {
    std::vector<Entry> out;
    for (int32_t i = 0; i < count; i++)
        out.push_back({list[i].name, list[i].filePath ? list[i].filePath : "",
                       list[i].family ? list[i].family : "",
                       list[i].subFamily ? list[i].subFamily : "", list[i].ttcIndex});
    return out;
}

// A newline at the end of the text adds no empty last line, so the line counts the tests compare
// are exact.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Gives each test a font folder and a cache file path of its own. Put fills the folder, and Load
// asks the engine for the list, which it gets by scanning the folder or from the cache file left
// by an earlier Load. Tests change the folder or the cache between two loads to see which of the
// two was used.
class InstalledFontsTest : public DocFileTest {
protected:
    std::string fonts, cache;

    void SetUp() override {
        // The base class has to be set up first, since the paths below are built with its at().
        // The folder is made here but the cache file is not, so the first load of a test has to
        // scan.
        DocFileTest::SetUp();
        fonts = at("fonts");
        cache = at("fontcache");
        mkdir(fonts.c_str(), 0755);
        dpSetFontCachePath(cache.c_str());
        UsePaths({fonts});
    }
    void UsePaths(const std::vector<std::string>& paths) {
        std::vector<const char*> list;
        // These pointers borrow the strings of the caller's vector and are good only for the
        // length of the call.
        for (const std::string& p : paths) list.push_back(p.c_str());
        ASSERT_EQ(dpSetSystemFontPath(list.data(), int32_t(list.size())), 0);
    }
    void Put(const std::string& name, const std::string& bytes) {
        writeTextFile(fonts + "/" + name, bytes);
    }
    // The list without a document, destroyed after reading it.
    std::vector<Entry> Load(int32_t* countOut = nullptr) {
        // Starting at -1 tells a count that was never written from a true 0, and a list left at -1
        // reads as empty.
        int32_t count = -1;
        DPFontList* list = dpFontListLoadFromCache(nullptr, &count);
        // The entries must be copied out before the list is destroyed, as the list's own strings
        // go with it.
        std::vector<Entry> out = entries(list, count);
        dpFontListDestroy(list, count);
        if (countOut) *countOut = count;
        return out;
    }
    DPDOC* OpenBlank() {
        PdfBuild b = onePage();
        return Open(b.classic());
    }
};

TEST_F(InstalledFontsTest, ScanFindsSingleFilesAndCollectionFaces) {
    Put("DejaVuSans.ttf", fileBytes(kDejaVu));
    // The order of the faces sets their index: the regular face is 0 and the bold one 1, which the
    // expected entries below rely on.
    Put("pair.ttc", collection({fileBytes(kDejaVu), fileBytes(kDejaVuBold)}));
    Put("Other.pfb", "%!PS-AdobeFont-1.0: Other\n");
    Put("Other.afm", "StartFontMetrics 4.1\n");
    std::string ttc = fonts + "/pair.ttc", ttf = fonts + "/DejaVuSans.ttf";
    EXPECT_EQ(dpTTCGetFontCount(ttc.c_str()), 2);
    std::vector<Entry> got = Load();
    // Sorted by normalised name; the .pfb and .afm files are not listed.
    ASSERT_EQ(got.size(), 3u);
    // A multimap, because the regular face is found twice under one name, once in the single file
    // and once in the collection.
    std::multimap<std::string, Entry> byName;
    for (const Entry& e : got) byName.emplace(e.name, e);
    ASSERT_EQ(byName.count("DejaVu Sans"), 2u);
    ASSERT_EQ(byName.count("DejaVu Sans Bold"), 1u);
    // "DejaVu Sans" is the beginning of "DejaVu Sans Bold" and sorts before it, so the bold face
    // is the last entry.
    EXPECT_EQ(got.back(), (Entry{"DejaVu Sans Bold", ttc, "DejaVu Sans", "Bold", 1}));
    auto range = byName.equal_range("DejaVu Sans");
    std::vector<Entry> plain{range.first->second, std::next(range.first)->second};
    // Sorting by name says nothing about the order of two equal names, so either order of the file
    // and the collection is accepted.
    EXPECT_TRUE((plain[0] == Entry{"DejaVu Sans", ttf, "DejaVu Sans", "Book", 0} &&
                 plain[1] == Entry{"DejaVu Sans", ttc, "DejaVu Sans", "Book", 0}) ||
                (plain[1] == Entry{"DejaVu Sans", ttf, "DejaVu Sans", "Book", 0} &&
                 plain[0] == Entry{"DejaVu Sans", ttc, "DejaVu Sans", "Book", 0}));
    EXPECT_EQ(dpFontFileIsOpenTypeCFF(ttc.c_str(), 1), 0);
    EXPECT_EQ(dpFontFileIsCollection(ttc.c_str(), 0), 1);
    EXPECT_EQ(dpFontFileIsCollection(ttf.c_str(), 0), 0);
}

TEST_F(InstalledFontsTest, TypeOneFilesOnlyGiveNoListAndNoCache) {
    Put("Other.pfb", "%!PS-AdobeFont-1.0: Other\n");
    Put("Other.afm", "StartFontMetrics 4.1\n");
    int32_t count = -1;
    EXPECT_TRUE(Load(&count).empty());
    EXPECT_EQ(count, 0);
    // An empty result is not stored, so a folder without usable fonts is looked through again at
    // the next load.
    EXPECT_FALSE(kvnFileExists(cache.c_str()));
}

TEST_F(InstalledFontsTest, HashReadsThePathsAsLittleEndianUnits) {
    // "a", then "u" and a zero byte: one unit 0x7561, then the end.
    char a[] = "a";
    char* one[] = {a};
    int64_t h = 12345;
    // Each step shifts the old value left by 3 and right by 5, joins the two and mixes in the
    // unit. From 12345 that is 98760 | 385 = 0x181C9, and with 0x7561 the result is 0x1F4A8. The
    // left shift is done unsigned because overflow in a signed one is not reliably defined.
    h = int64_t(uint64_t(0x7561) ^ ((uint64_t(h) << 3) | uint64_t(h >> 5)));
    EXPECT_EQ(createFontCacheHash(one, 1), h);
    char x[] = "/fonts/x.ttf", y[] = "/fonts/y.ttf";
    char* xy[] = {x, y};
    EXPECT_NE(createFontCacheHash(xy, 1), createFontCacheHash(xy, 2));
}

TEST_F(InstalledFontsTest, CacheIsWrittenReadBackAndRebuiltWhenFilesChange) {
    Put("DejaVuSans.ttf", fileBytes(kDejaVu));
    std::vector<Entry> scanned = Load();
    ASSERT_EQ(scanned.size(), 1u);
    std::vector<std::string> text = lines(readTextFile(cache));
    // Three lines of header and six for the single entry. A change to the cache layout has to be
    // followed here and in the tests that edit the file by position.
    ASSERT_EQ(text.size(), 3u + 6u);
    EXPECT_EQ(text[1], "1");  // font files
    EXPECT_EQ(text[2], "1");  // entries
    EXPECT_EQ(text[3], fonts + "/DejaVuSans.ttf");
    EXPECT_EQ(text[4], "DejaVu Sans");
    EXPECT_EQ(text[5], "DejaVu Sans");
    EXPECT_EQ(text[6], "Book");
    EXPECT_EQ(text[7], "0");
    EXPECT_EQ(text[8], "0");

    // Read back: a name changed in the cache shows the file was read, not
    // the fonts.
    std::string marked = readTextFile(cache);
    // The 13 characters are the name's 11 and the newlines around them. The family line holds the
    // same text but comes later, so the first match is the name.
    marked.replace(marked.find("\nDejaVu Sans\n"), 13, "\nFrom Cache\n");
    writeTextFile(cache, marked);
    std::vector<Entry> read = Load();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "From Cache");
    EXPECT_EQ(read[0].path, scanned[0].path);

    struct Change {
        const char* what;
        std::function<void()> apply;
        size_t expected;
    };
    // The changes build on each other: the second renames the file added by the first, and the
    // third finds the same two font files. Their order therefore matters, and from the first one
    // on two fonts are expected.
    const std::vector<Change> changes{
        {"a file added", [&] { Put("Bold.ttf", fileBytes(kDejaVuBold)); }, 2},
        {"a file renamed",
         [&] { rename((fonts + "/Bold.ttf").c_str(), (fonts + "/Heavy.ttf").c_str()); }, 2},
        {"no entries in the cache",
         [&] {
             std::vector<std::string> l = lines(readTextFile(cache));
             writeTextFile(cache, l[0] + "\n" + l[1] + "\n0\n");
         },
         2},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // The marked cache has to be put back before the change is applied, since the rebuild of
        // the previous turn overwrote it and the last change edits the file it finds.
        writeTextFile(cache, marked);  // a stale or emptied cache holds the mark
        c.apply();
        std::vector<Entry> now = Load();
        EXPECT_EQ(now.size(), c.expected);
        for (const Entry& e : now) EXPECT_NE(e.name, "From Cache");
        std::vector<std::string> l = lines(readTextFile(cache));
        ASSERT_GE(l.size(), 3u);
        // Each file here holds one face, so the number of files and the number of entries are the
        // same.
        EXPECT_EQ(l[1], std::to_string(c.expected));
        EXPECT_EQ(l[2], std::to_string(c.expected));
    }
}

TEST_F(InstalledFontsTest, CacheNamingAMissingFileIsRebuilt) {
    Put("DejaVuSans.ttf", fileBytes(kDejaVu));
    ASSERT_EQ(Load().size(), 1u);
    std::string text = readTextFile(cache);
    size_t at = text.find(fonts + "/DejaVuSans.ttf");
    // The replaced length is the folder plus the 15 characters of "/DejaVuSans.ttf". The header
    // lines stay as written, so only the entry itself tells that the cache no longer fits.
    writeTextFile(cache, text.replace(at, fonts.size() + 15, fonts + "/Missing.ttf"));
    kvnErrorClear();  // the load starts clean
    std::vector<Entry> got = Load();
    // The load recovers by scanning again and returns a good list, but the error about the bad
    // entry stays recorded. A caller cannot take a set error code as a sign that no list came
    // back.
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    EXPECT_NE(std::string(kvnErrorText()).find("Font Cache entry-'" + fonts + "/Missing.ttf'"),
              std::string::npos);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, fonts + "/DejaVuSans.ttf");
    EXPECT_NE(readTextFile(cache).find(fonts + "/DejaVuSans.ttf"), std::string::npos);
}

TEST_F(InstalledFontsTest, DocumentKeepsItsList) {
    Put("DejaVuSans.ttf", fileBytes(kDejaVu));
    ASSERT_NE(OpenBlank(), nullptr);
    int32_t count = 0, again = 0;
    DPFontList* list = dpFontListLoadFromCache(doc, &count);
    ASSERT_NE(list, nullptr);
    // With the cache file gone, a second trip to the disk would have to scan and write it again.
    // The same pointer and the still missing file show that the list came from the document, which
    // is also why the test does not destroy it.
    unlink(cache.c_str());
    EXPECT_EQ(dpFontListLoadFromCache(doc, &again), list);
    EXPECT_EQ(again, count);
    EXPECT_FALSE(kvnFileExists(cache.c_str()));  // the disk was not touched
}

TEST_F(InstalledFontsTest, AliasesNameMetricCompatibleFaces) {
    ASSERT_EQ(symlink(kLiberationSans.c_str(), (fonts + "/LiberationSans-Regular.ttf").c_str()), 0);
    Put("fontAliases.txt",
        "# comment\nLiberation Sans: Helvetica\nLiberation Sans: Arial\n"
        "Not Installed: Courier\n");
    std::vector<Entry> got = Load();
    std::string path = fonts + "/LiberationSans-Regular.ttf";
    // An alias line names the installed face first and the extra name second. Each alias becomes
    // an entry of its own with the path, family and subfamily of the real face, and the line for a
    // face that is not installed adds nothing. The path is that of the link, not of its target.
    EXPECT_EQ(got,
              (std::vector<Entry>{{"Arial", path, "Liberation Sans", "Regular", 0},
                                  {"Helvetica", path, "Liberation Sans", "Regular", 0},
                                  {"Liberation Sans", path, "Liberation Sans", "Regular", 0}}));
}

TEST_F(InstalledFontsTest, CollectionFaceIsExtractedAsAFontFile) {
    std::string bold = fileBytes(kDejaVuBold);
    Put("pair.ttc", collection({fileBytes(kDejaVu), bold}));
    std::string ttc = fonts + "/pair.ttc";
    struct Case {
        int index;
        const char* name;
    };
    for (const Case& c : {Case{0, "DejaVu Sans"}, Case{1, "DejaVu Sans Bold"}}) {
        SCOPED_TRACE(c.name);
        char out[512];
        // The function writes the face to a file and puts that file's path into the buffer. The
        // file is left to the caller, hence the unlink at the end of each turn.
        ASSERT_EQ(extractTruetypeCollectionFont(out, ttc.c_str(), c.index), 0);
        char *name = nullptr, *family = nullptr, *sub = nullptr;
        int symbolic = -1;
        ASSERT_EQ(dpFontFileReadInfo(out, &name, &family, &sub, nullptr, nullptr, &symbolic, 0), 0);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(symbolic, 0);
        // The three strings are handed over to the caller, who has to free them.
        free(name);
        free(family);
        free(sub);
        // The last face runs to the end of the collection: the original file.
        if (c.index == 1) {
            EXPECT_EQ(fileBytes(out), bold);
        }
        unlink(out);
    }
    char out[512];
    // The faces are 0 and 1, so 2 is the first index out of range.
    EXPECT_NE(extractTruetypeCollectionFont(out, ttc.c_str(), 2), 0);
    // A face offset past the end of the file is refused.
    std::string damaged = collection({fileBytes(kDejaVu)});
    // Byte 12 is where the offset of the first face stands. The value is still positive as a
    // signed 32-bit number, so a test for negative offsets alone would not catch it; it has to be
    // compared with the file size.
    damaged.replace(12, 4, fb::u32(0x7FFFFFF0));
    Put("bad.ttc", damaged);
    EXPECT_NE(extractTruetypeCollectionFont(out, (fonts + "/bad.ttc").c_str(), 0), 0);
}

// A document with non-embedded TrueType fonts: object 4 named DejaVuSans
// with a ToUnicode map, object 5 named DejaVuSans-Bold.
std::string documentWithFonts() {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> >>";
    b.objects[4] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 /LastChar 65 "
        "/Widths [684] /FontDescriptor 6 0 R /ToUnicode 7 0 R >>";
    b.objects[5] =
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans-Bold /FirstChar 65 /LastChar 65 "
        "/Widths [774] /FontDescriptor 6 0 R >>";
    // Both fonts share this descriptor. It names no font file, which is what makes them
    // non-embedded and leaves room for an installed program.
    b.objects[6] = "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /ItalicAngle 0 >>";
    // The map takes the byte 41 to U+0041, so "A" is the one character whose glyph a test can look
    // up through it.
    b.objects[7] =
        PdfBuild::stream("",
                         "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                         "1 begincodespacerange <00> <FF> endcodespacerange\n"
                         "1 beginbfchar <41> <0041> endbfchar\nendcmap CMapName currentdict /CMap "
                         "defineresource pop end end");
    return b.classic();
}

TEST_F(InstalledFontsTest, LoadSystemFontMatchesExactlyOrByTheShortestContainingKey) {
    Put("DejaVuSans.ttf", fileBytes(kDejaVu));
    // The faces stand the other way round than in the tests above: bold is 0 and regular is 1. The
    // regular face is thus installed twice, but both copies have the same length, since the last
    // face is extracted as its original file.
    Put("pair.ttc", collection({fileBytes(kDejaVuBold), fileBytes(kDejaVu)}));
    ASSERT_NE(Open(documentWithFonts()), nullptr);
    struct Case {
        const char* name;
        int exact;
        int64_t programLength;  // 0: nothing loads
    };
    int64_t plain = int64_t(fileBytes(kDejaVu).size());
    // Only the last face is known to come out exactly as its source, so the length of this one is
    // measured and not taken from the font file.
    int64_t boldFace = 0;  // face 0 of the collection, measured below
    {
        char out[512];
        ASSERT_EQ(extractTruetypeCollectionFont(out, (fonts + "/pair.ttc").c_str(), 0), 0);
        boldFace = int64_t(fileBytes(out).size());
        unlink(out);
    }
    // Names are compared in normalised form without regard to case, so a space, a subset tag or a
    // comma makes no difference. "Dejavu" is part of both installed names and takes the shorter,
    // the regular face. "Bold" is part of the bold face's name and still loads nothing, as a bare
    // style word does not identify a font.
    const Case cases[] = {
        {"DejaVuSans", 1, plain},
        {"DejaVu Sans", 1, plain},
        {"ABCDEF+DejaVuSans", 1, plain},
        {"DejaVuSans-Bold", 1, boldFace},
        {"DejaVuSans,Bold", 1, boldFace},
        {"Dejavu", 1, 0},           // exact: no key equals "dejavu"
        {"Dejavu", 0, plain},       // shortest key containing it
        {"SansBold", 0, boldFace},  // the one key containing it
        {"Bold", 0, 0},
        {"Italic", 0, 0},
        {"BoldItalic", 0, 0},
        {"Black", 0, 0},
        {"Se", 0, 0},  // two characters
        {"Arial", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.exact ? " exact" : " loose"));
        DPFont* font = dpFontLoadFromDict(doc, dpObjAsDict(Get(5)));
        ASSERT_NE(font, nullptr);
        // A search that finds nothing must leave the font's program as it was, whatever an earlier
        // row may have put there.
        RawFontStruct* before = font->rawFont;
        RawFontStruct* raw = loadSystemFont(doc, font, c.name, c.exact);
        if (!c.programLength) {
            EXPECT_EQ(raw, nullptr);
            EXPECT_EQ(font->rawFont, before);
            continue;
        }
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(font->rawFont, raw);
        // The two faces differ in length, so the length tells which of them was loaded.
        EXPECT_EQ(int64_t(raw->programLength), c.programLength);
        EXPECT_EQ(font->programSource, 1);
    }
}

TEST_F(InstalledFontsTest, NonEmbeddedTrueTypeFontGetsTheInstalledProgram) {
    Put("DejaVuSans.ttf", fileBytes(kDejaVu));
    ASSERT_NE(Open(documentWithFonts()), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, dpObjAsDict(Get(4)));
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->toUnicode, nullptr);
    RawFontStruct* raw = loadSystemFont(doc, font, "DejaVuSans", 0);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->kind, DP_RAW_TRUETYPE);
    EXPECT_EQ(font->rawFont, raw);
    EXPECT_EQ(font->programSource, 1);
    EXPECT_STREQ(font->programFilePath, (fonts + "/DejaVuSans.ttf").c_str());
    // The face's glyph of "A", through the program and through FreeType.
    int glyph = dpTrueTypeGetGlyphIndex(font, raw, 'A', "DejaVuSans");
    EXPECT_GT(glyph, 0);
    EXPECT_NE(dpFtGlyphDataCreate(doc, font), nullptr);
    // The ToUnicode map gave a CIDToGID map from the face's cmap.
    ASSERT_NE(font->cidToGid, nullptr);
    // Checked before the access below, because the map is indexed by the character code and needs
    // more than 65 entries to hold "A".
    ASSERT_GT(font->cidToGidCount, 'A');
    EXPECT_EQ(font->cidToGid['A'], glyph);
    EXPECT_EQ(font->descendant, nullptr);

    // A second font of the same face shares the program.
    DPFont* other = dpFontLoadFromDict(doc, dpObjAsDict(Get(5)));
    ASSERT_NE(other, nullptr);
    // The name passed in decides, not the font's own: object 5 is named DejaVuSans-Bold but gets
    // the regular face here. Equal pointers show one shared program, so it must not be freed along
    // with a single font.
    EXPECT_EQ(loadSystemFont(doc, other, "DejaVu Sans", 1), raw);

    // Nothing of the program or the map reaches the saved file.
    ASSERT_EQ(dpDocSerialise(at("saved.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    std::string saved = fileBytes(at("saved.pdf"));
    EXPECT_EQ(saved.find("FontFile2"), std::string::npos);
    EXPECT_EQ(saved.find("CIDToGIDMap"), std::string::npos);
    // A second check beside the key names: a program written under some other key or in a
    // compressed object would still push the size far over this limit.
    EXPECT_LT(saved.size(), 20000u);
    EXPECT_EQ(procRun({"qpdf", "--check", at("saved.pdf")}).status, 0);
}

TEST_F(InstalledFontsTest, DefaultFontIsHelveticaThroughItsAlias) {
    ASSERT_EQ(symlink(kLiberationSans.c_str(), (fonts + "/LiberationSans-Regular.ttf").c_str()), 0);
    Put("fontAliases.txt", fileBytes(ZV_SOURCE_DIR "/resources/fontAliases.txt"));
    ASSERT_NE(OpenBlank(), nullptr);
    DPFont* font = dpDocLoadDefaultFont(doc);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(dpDocLoadDefaultFont(doc), font);  // loaded once
    DPDict* dict = dpFontGetDict(font);
    ASSERT_NE(dict, nullptr);
    // The dictionary must be an object with a number of its own, since the page below refers to it
    // by that number.
    EXPECT_NE(dpDictGetId(dict), 0u);
    char name[100];
    dpFontGetName(font, name, sizeof name);
    EXPECT_STREQ(name, "Helvetica");
    ASSERT_NE(font->rawFont, nullptr);
    EXPECT_EQ(font->rawFont->kind, DP_RAW_TRUETYPE);
    // Here the installed program belongs to a new document font and is saved with it. The fonts
    // that loadSystemFont only lends a program to have 1 in this field and are saved without it.
    EXPECT_EQ(font->programSource, 0);
    // Liberation Sans keeps Helvetica's widths: "A" is 667 (truncated from
    // the face's 666.99).
    int first = 0, last = 0;
    dpFontGetCharRange(font, &first, &last);
    EXPECT_EQ(first, 32);
    EXPECT_GE(last, 0xFF - 1);
    DPObj* widths = dpDictValue(dict, "Widths");
    ASSERT_NE(widths, nullptr);
    ASSERT_EQ(widths->type, DP_ARRAY);
    // The widths start at the first character, so the one for "A" is at 65 - 32 = 33.
    DPObj* a = dpArrayGetObj(widths->u.array, 'A' - first);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->u.i, 667, 1);

    // Used on the page, the saved file embeds the program and passes the
    // checkers; pdffonts sees an embedded TrueType font.
    DPDict* page = dpObjAsDict(Get(3));
    DPDict* resources = dpDictCreate(doc);
    DPDict* fontRes = dpDictCreate(doc);
    // The page's resources hold a reference and not a copy, so the saved page and the loaded font
    // stay the same object.
    ASSERT_EQ(dpDictPutRef(fontRes, "F1", dpDictGetId(dict)), 0);
    ASSERT_EQ(dpDictPutDict(resources, "Font", fontRes), 0);
    ASSERT_EQ(dpDictPutDict(page, "Resources", resources), 0);
    ASSERT_EQ(dpDocSerialise(at("saved.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(procRun({"qpdf", "--check", at("saved.pdf")}).status, 0);
    ProcResult fontsOut = procRun({"pdffonts", at("saved.pdf")});
    EXPECT_NE(fontsOut.out.find("Helvetica"), std::string::npos) << fontsOut.out;
    EXPECT_NE(fontsOut.out.find("TrueType"), std::string::npos) << fontsOut.out;
    EXPECT_NE(fontsOut.out.find("yes"), std::string::npos) << fontsOut.out;
}

TEST_F(InstalledFontsTest, DefaultFontWithoutInstalledFacesIsNone) {
    Put("DejaVuSans.ttf", fileBytes(kDejaVu));
    ASSERT_NE(OpenBlank(), nullptr);
    // The default font is looked up as Helvetica, and without an alias file DejaVu Sans does not
    // stand in for it. Callers must be ready for null.
    EXPECT_EQ(dpDocLoadDefaultFont(doc), nullptr);
    EXPECT_EQ(dpDocGetFontByName(doc, "DejaVu Sans", 0, 1),
              dpDocGetFontByName(doc, "dejavu sans", 0, 1));
    // Two failed lookups would also compare equal above, so this check is what gives the
    // comparison its meaning: upper and lower case lead to the same font record.
    EXPECT_NE(dpDocGetFontByName(doc, "DejaVu Sans", 0, 1), nullptr);
}

}  // namespace
