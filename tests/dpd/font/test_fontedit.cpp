// Writing changed code-to-Unicode mappings back: new ToUnicode streams
// (bfchar blocks, the U+0020 pair, CMap names), a new Differences encoding
// for a simple font without ToUnicode, fonts left alone, and a ToUnicode
// that cannot be written.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Wraps mapping blocks in a minimal CMap program. The code space is two-byte even when the
// caller's block holds one-byte codes such as <41>, and an empty string yields a CMap with no
// mappings, which the tests use for a font whose map does not matter.
std::string ToUnicodeStream(const std::string& bfchar) {
    return PdfBuild::stream("",
                            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                                bfchar +
                                "\nendcmap CMapName currentdict /CMap defineresource pop "
                                "end end\n");
}

// A page showing <0041> (composite font F1) and "A" (simple font F2).
std::string Fonts(const std::string& base, const std::string& type0Map,
                  const std::string& simpleMap) {
    // The numbered objects refer to each other: page 3 uses contents 4 and fonts 10 and 13, font
    // 10 uses 11 and 12, and font 13 uses 14. Renumbering one means changing its references and
    // the numbers the tests pass to Font().
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
        "/Resources << /Font << /F1 10 0 R /F2 13 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 12 Tf 10 100 Td <0041> Tj /F2 12 Tf (A) Tj ET");
    // Identity-H takes two bytes as the code itself, so the shown <0041> is code 0x41 in the
    // ToUnicode map. The base name is pasted straight after the slash and must therefore already
    // be in PDF name syntax, for example My#20Font for "My Font".
    b.objects[10] = "<< /Type /Font /Subtype /Type0 /BaseFont /" + base +
                    " /Encoding /Identity-H /DescendantFonts [11 0 R] /ToUnicode 12 0 R >>";
    b.objects[11] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + base +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>";
    b.objects[12] = ToUnicodeStream(type0Map);
    b.objects[13] = "<< /Type /Font /Subtype /TrueType /BaseFont /" + base +
                    " /FirstChar 32 /LastChar 90 /Encoding /WinAnsiEncoding /ToUnicode 14 0 R >>";
    b.objects[14] = ToUnicodeStream(simpleMap);
    return b.classic();
}

class FontEditTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps");
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources");
        kvnErrorClear();  // the names file beside the CMaps is not needed here
    }
    // Takes an object number of the open document, so Open must come first. The result can be
    // null, which the callers check before using the font.
    DPFont* Font(int n) { return dpFontLoadFromDict(doc, dpObjAsDict(Get(uint32_t(n)))); }
    // The text of the font's ToUnicode stream as it now stands.
    std::string ToUnicodeText(DPFont* f) {
        // Looks the stream up through the document, since the dictionary may hold only a
        // reference. A missing entry, another type or a failed reset gives an empty string, so a
        // test fails on its text comparison and does not crash here.
        DPObj* v = dpDocDictValue(doc, f->dict, "ToUnicode");
        if (!v || v->type != DP_STREAM || dpStreamReset(v->u.stream)) return "";
        std::string s;
        char buf[4096];
        // Zero and negative results both end the loop, so a read error looks like the end of the
        // data and leaves the text read so far.
        for (int64_t n; (n = dpStreamRead(v->u.stream, buf, sizeof buf)) > 0;)
            s.append(buf, size_t(n));
        dpStreamCloseFeeds(v->u.stream);
        return s;
    }
    // The font's ToUnicode text written from codes 0x0041... of the table.
    static void Set(KVNOutputMap* t, int code, std::u16string text) {
        // The cast relies on ichar being a 16-bit unit like char16_t. The pointer is good only for
        // the duration of the call, because text is a local copy.
        kvnOutputMapSet(t, ichar(code), reinterpret_cast<const ichar*>(text.c_str()));
    }
    // A table of the font's own codes only (a new table reads U+E001 as a
    // space).
    static KVNOutputMap* Table() {
        // The caller owns the table and frees it with kvnOutputMapFree. Were U+E001 left in, its
        // space could pass for the font's own U+0020 pair, and its high byte E0 could add a block
        // to the exact counts.
        KVNOutputMap* t = kvnOutputMapCreate();
        kvnOutputMapSet(t, 0xE001, nullptr);
        return t;
    }
    static size_t Count(const std::string& s, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too.
        // "endbfchar" does not contain "beginbfchar", so counting the latter gives one per block.
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
        return n;
    }
};

TEST_F(FontEditTest, UnmodifiedFontIsLeftAlone) {
    ASSERT_NE(Open(Fonts("F", "1 beginbfchar <0041> <0041> endbfchar", "")), nullptr);
    DPFont* f = Font(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // The raw value is the reference itself, not the stream it leads to. Its object number shows
    // whether the entry was repointed: writing a new stream would change it.
    DPObj* before = dpDictRawValue(f->dict, "ToUnicode");
    ASSERT_NE(before, nullptr);
    DPObjId id = before->u.id;
    EXPECT_EQ(dpFontUpdateEncoding(f), 0);
    EXPECT_EQ(dpDictRawValue(f->dict, "ToUnicode")->u.id, id) << "nothing written";
    // A null font counts as nothing to do, not as an error.
    EXPECT_EQ(dpFontUpdateEncoding(nullptr), 0);
}

TEST_F(FontEditTest, ToUnicodeBlocksNamesAndSpace) {
    struct Case {
        const char* name;
        // Written into the file as is, so "#20" here is a space in the font's real name.
        std::string base;
        int oneByte;
        std::vector<std::pair<int, std::u16string>> table;
        std::string fontMap;  // the font's own ToUnicode (gives the code of U+0020)
        // Substrings that must each occur somewhere in the output; their order relative to each
        // other is not checked.
        std::vector<std::string> want;
        std::vector<std::pair<std::string, size_t>> counts;
    };
    std::vector<std::pair<int, std::u16string>> many;
    // Codes 0x200 to 0x295 all share the high byte 02, so only the limit of 100 can split them:
    // 150 codes give blocks of 100 and 50.
    for (int c = 0x200; c < 0x200 + 150; c++) many.push_back({c, u"x"});
    // In the first case 0x43 to 0x141 moves the high byte from 00 to 01, hence blocks of 3 and 1.
    // In the space cases the font's own map names code 3 for U+0020; the extra pair goes in by
    // code order and raises the block's count, 1 to 2 or 2 to 3. It is left out when the table
    // already maps some code to U+0020. For names, a space becomes a hyphen, and two-byte maps end
    // in -UCS while one-byte maps start with R.
    const Case cases[] = {
        {"high byte starts a block",
         "F",
         0,
         {{0x41, u"A"}, {0x42, u"B"}, {0x43, u"C"}, {0x141, u"\u0141"}},
         "",
         {"3 beginbfchar\n<0041> <0041>\n<0042> <0042>\n<0043> <0043>\nendbfchar\n\n"
          "1 beginbfchar\n<0141> <0141>\nendbfchar\n"},
         {}},
        {"blocks of at most 100",
         "F",
         0,
         many,
         "",
         {"100 beginbfchar\n", "50 beginbfchar\n"},
         {{"beginbfchar", 2}}},
        {"every unit of a code",
         "F",
         0,
         {{0x3A3, u"\u062D\u064E\u0628"}},
         "",
         {"<03A3> <062D064E0628>\n"},
         {}},
        {"U+0020 pair added",
         "F",
         0,
         {{0x41, u"A"}},
         "1 beginbfchar <0003> <0020> endbfchar",
         {"2 beginbfchar\n<0003> <0020>\n<0041> <0041>\n"},
         {}},
        {"space code mapped otherwise: both pairs, space second",
         "F",
         0,
         {{0x3, u"X"}, {0x41, u"A"}},
         "1 beginbfchar <0003> <0020> endbfchar",
         {"3 beginbfchar\n<0003> <0058>\n<0003> <0020>\n<0041> <0041>\n"},
         {}},
        {"a U+0020 pair already there",
         "F",
         0,
         {{0x20, u" "}, {0x41, u"A"}},
         "1 beginbfchar <0003> <0020> endbfchar",
         {"2 beginbfchar\n<0020> <0020>\n<0041> <0041>\n"},
         {}},
        {"two-byte name", "My#20Font", 0, {{0x41, u"A"}}, "", {"/CMapName /My-Font-UCS def"}, {}},
        {"one-byte name",
         "My#20Font",
         1,
         {{0x41, u"A"}},
         "",
         {"/CMapName /RMy-Font def", "<00> <ff>", "1 beginbfchar\n<41> <0041>\n"},
         {}},
        {"name in PDF name syntax",
         "A#28B#29",
         1,
         {{0x41, u"A"}},
         "",
         {"/CMapName /RA#28B#29 def"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a fresh document, because a successful write replaces the font's
        // ToUnicode entry and would feed the next case's search for a space code.
        ASSERT_NE(Open(Fonts(c.base, c.fontMap, "")), nullptr) << kvnErrorText();
        DPFont* f = Font(10);
        ASSERT_NE(f, nullptr) << kvnErrorText();
        KVNOutputMap* t = Table();
        for (const auto& [code, text] : c.table) Set(t, code, text);
        char name[256];
        dpFontGetName(f, name, sizeof name);
        int rc = dpFontWriteToUnicodeCMap(doc, f, t, name, c.oneByte);
        // Freed before the assertion, since a failing ASSERT returns from the test at once and
        // would leak the table.
        kvnOutputMapFree(t);
        ASSERT_EQ(rc, 0) << kvnErrorText();
        std::string text = ToUnicodeText(f);
        for (const std::string& w : c.want)
            EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
        for (const auto& [what, n] : c.counts) EXPECT_EQ(Count(text, what), n) << what;
        DPObj* v = dpDictValue(f->dict, "ToUnicode");
        ASSERT_NE(v, nullptr);
        DPObj* s = dpDocResolve(doc, v);
        ASSERT_EQ(s->type, DP_STREAM);
        // ToUnicodeText returns decoded text, so compression has to be checked separately on the
        // stream's dictionary.
        DPObj* filter = dpDictValue(s->u.stream->dict, "Filter");
        EXPECT_TRUE(filter && dpObjIsName(filter, "FlateDecode"));
    }
}

TEST_F(FontEditTest, ChangedMappingsReachTheSavedFile) {
    ASSERT_NE(Open(Fonts("F", "2 beginbfchar <0041> <0041> <0042> <0042> endbfchar",
                         "1 beginbfchar <41> <0041> endbfchar")),
              nullptr);
    DPFont* wide = Font(10);
    DPFont* simple = Font(13);
    ASSERT_TRUE(wide && simple) << kvnErrorText();
    dpCMapSetCodeValue(wide->toUnicode, 0x41, 0x20AC);
    // Changing a value and flagging the map are separate steps here; dpFontUpdateEncoding leaves a
    // font alone when its map is not flagged.
    dpCMapSetModified(wide->toUnicode, 1);
    dpCMapSetCodeValue(simple->toUnicode, 0x41, 0xE9);
    dpCMapSetModified(simple->toUnicode, 1);
    std::string out = at("out.pdf");
    // No explicit dpFontUpdateEncoding call is made: saving has to write the pending maps itself,
    // and it clears the flag in doing so.
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(dpCMapIsModified(wide->toUnicode), 0);
    EXPECT_EQ(qpdfCheck(out).status, 0);
    ProcResult text = pdfToText(out);
    ASSERT_EQ(text.status, 0);
    // The page shows code 0x41 once in each font, so the changed maps turn the former "AA" into a
    // euro sign followed by an e acute.
    EXPECT_NE(text.out.find("\u20ac\u00e9"), std::string::npos) << text.out;
}

TEST_F(FontEditTest, SimpleType1WithoutToUnicodeGetsDifferences) {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
        "/Resources << /Font << /F1 10 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 12 Tf 10 100 Td (ABC) Tj ET");
    // Differences names only 65 and 66, while the page also shows 67, whose glyph comes from the
    // base encoding.
    b.objects[10] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 "
        "/LastChar 67 /Widths [667 667 722] "
        "/Encoding << /Type /Encoding /Differences [65 /A /B] >> >>";
    // A map the engine holds for the font, not written in the file.
    b.objects[20] = ToUnicodeStream("1 beginbfchar <41> <00E9> endbfchar");
    ASSERT_NE(Open(b.classic()), nullptr) << kvnErrorText();
    DPFont* f = Font(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    DPObj* s = Get(20);
    ASSERT_TRUE(s && s->type == DP_STREAM);
    // The map is attached in memory only; the font dictionary still has no ToUnicode key, which is
    // what sends the update to the Encoding.
    f->toUnicode = dpCMapRunStream(doc->parseContext, s->u.stream, 1);
    ASSERT_NE(f->toUnicode, nullptr) << kvnErrorText();
    dpCMapSetModified(f->toUnicode, 1);
    ASSERT_EQ(dpFontUpdateEncoding(f), 0) << kvnErrorText();
    EXPECT_EQ(dpCMapIsModified(f->toUnicode), 0);
    EXPECT_EQ(dpDictValue(f->dict, "ToUnicode"), nullptr) << "the encoding carries the change";
    DPDict* enc = dpObjAsDict(dpDocDictValue(doc, f->dict, "Encoding"));
    ASSERT_NE(enc, nullptr);
    // The Encoding began as a direct dictionary inside the font, so a nonzero id means a new
    // object took its place.
    EXPECT_NE(enc->id, 0u) << "an indirect Encoding";
    char* dump = dpObjDumpStr(dpDictValue(enc, "Differences"));
    ASSERT_NE(dump, nullptr);
    // Code 65 is 0x41, mapped to U+00E9, so /A becomes /eacute. 66 keeps /B, and 67, absent from
    // the old array, is now spelled out as /C.
    EXPECT_STREQ(dump, "[ 65 /eacute /B /C]");
    free(dump);
    std::string out = at("out.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    ProcResult text = pdfToText(out);
    EXPECT_NE(text.out.find("\u00e9BC"), std::string::npos) << text.out;
}

TEST_F(FontEditTest, ToUnicodeThatCannotBeWritten) {
    ASSERT_NE(Open(Fonts("F", "1 beginbfchar <0041> <0041> endbfchar", "")), nullptr);
    DPFont* f = Font(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    DPObjId id = dpDictRawValue(f->dict, "ToUnicode")->u.id;
    char name[] = "F";
    // A null table is refused with an error before the font's dictionary is touched.
    EXPECT_EQ(dpFontWriteToUnicodeCMap(doc, f, nullptr, name, 0), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "unable to get simple mappings lut");
    EXPECT_EQ(dpDictRawValue(f->dict, "ToUnicode")->u.id, id);

    // A file size limit makes the write itself fail.
    KVNOutputMap* t = Table();
    // Each pair takes 22 bytes, such as "<0000> <4E004E014E02>" and a newline, so 0x4000 codes
    // make about 360 KB of text before compression, against a limit of 4096 bytes.
    for (int c = 0; c < 0x4000; c++) Set(t, c, u"\u4e00\u4e01\u4e02");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit drops. The hard limit stays, so an unprivileged process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    // By default SIGXFSZ kills the process when a write passes the limit; ignored, the write fails
    // with an error that the code can report.
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    kvnErrorClear();  // the write starts clean
    int rc = dpFontWriteToUnicodeCMap(doc, f, t, name, 0);
    // The limit and the signal handler are process-wide, so both are put back before any check
    // runs and can print or write files.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, was);
    kvnOutputMapFree(t);
    EXPECT_EQ(rc, KVN_ERR_WRITE_FAILED) << kvnErrorText();
    EXPECT_EQ(dpDictRawValue(f->dict, "ToUnicode")->u.id, id) << "the font dictionary is unchanged";
    EXPECT_EQ(dpCMapIsModified(f->toUnicode), 0);
    uint16_t u[4];
    // The map in memory still gives one UTF-16 unit for code 0x41, as loaded, and not the three
    // units of the table that failed to be written.
    EXPECT_EQ(dpCMapChainLookup(f->toUnicode, f, u, 4, 0x41), 1) << "the font reads as before";
}

}  // namespace
