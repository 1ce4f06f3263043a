// Raw fonts loaded from font dictionaries: Type 1 programs run through the
// interpreter (PFA and PFB forms), TrueType and CFF programs, Type 3 fonts,
// the cache on the program stream, the code-name classes of CharStrings and
// damaged programs.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dpd/font/program/dprawfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/dptype3.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpscan.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"

namespace {

const char* kNimbus = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char* kNimbusOtf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A Type 1 program's three parts: cleartext through "eexec" and its end of
// line, the binary encrypted part, and the trailer of zeros.
struct Type1Parts {
    std::string clear, binary, trailer;
};

Type1Parts splitType1(const std::string& t1) {
    Type1Parts p;
    size_t e = t1.find("eexec");
    if (e == std::string::npos) return p;
    size_t start = e + 5;
    while (start < t1.size() && (t1[start] == '\r' || t1[start] == '\n')) start++;
    size_t end = t1.rfind("cleartomark");
    // Back over the lines of zeros before cleartomark.
    while (end > start && (t1[end - 1] == '0' || t1[end - 1] == '\n' || t1[end - 1] == '\r')) end--;
    p.clear = t1.substr(0, start);
    p.binary = t1.substr(start, end - start);
    p.trailer = t1.substr(end);
    return p;
}

std::string le32(size_t n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[size_t(i)] = char((n >> (8 * i)) & 0xFF);
    return s;
}

// The stream body of a FontFile: the program as it is (PFA form, binary
// eexec part) or cut into PFB segments.
std::string fontFileStream(const Type1Parts& p, bool pfb, long length2Delta = 0) {
    std::string data, lengths;
    if (pfb) {
        data = std::string("\x80\x01", 2) + le32(p.clear.size()) + p.clear +
               std::string("\x80\x02", 2) + le32(p.binary.size()) + p.binary +
               std::string("\x80\x01", 2) + le32(p.trailer.size()) + p.trailer +
               std::string("\x80\x03", 2);
        lengths = "/Length1 " + std::to_string(p.clear.size() + 6) + " /Length2 " +
                  std::to_string(long(p.binary.size()) + length2Delta) + " /Length3 " +
                  std::to_string(p.trailer.size() + 8);
    } else {
        data = p.clear + p.binary + p.trailer;
        lengths = "/Length1 " + std::to_string(p.clear.size()) + " /Length2 " +
                  std::to_string(long(p.binary.size()) + length2Delta) + " /Length3 " +
                  std::to_string(p.trailer.size());
    }
    return PdfBuild::stream(lengths, data);
}

std::set<std::string> keysOf(DPDict* d) {
    std::set<std::string> keys;
    dpDictEnumContents(
        d,
        [](const char* key, DPObj*, void* user) {
            static_cast<std::set<std::string>*>(user)->insert(key);
            return 0;
        },
        &keys);
    return keys;
}

class RawFontLoadTest : public DocFileTest {
protected:
    // Object 10 (and 13 when given) is a font, 11 its descriptor, 12 the
    // program stream; the page shows text in font 10.
    DPDOC* OpenFonts(const std::string& font, const std::string& descriptor,
                     const std::string& program, const std::string& second = "") {
        PdfBuild b = onePage();
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 14 0 R "
            "/Resources << /Font << /F1 10 0 R >> >> >>";
        b.objects[10] = font;
        if (!descriptor.empty()) b.objects[11] = descriptor;
        if (!program.empty()) b.objects[12] = program;
        if (!second.empty()) b.objects[13] = second;
        b.objects[14] = PdfBuild::stream("", "BT /F1 12 Tf 10 10 Td (Hello) Tj ET");
        kvnErrorClear();  // each document starts clean
        return Open(b.classic());
    }
    DPDict* Dict(int n) { return dpObjAsDict(Get(uint32_t(n))); }
    DPFont* Font(int n) { return dpFontLoadFromDict(doc, Dict(n)); }
    RawFontStruct* Raw(int n) {
        DPFont* f = Font(n);
        if (!f) return nullptr;
        kvnErrorClear();  // what the record's build left is not under test
        return dpFontLoadRawFont(f, nullptr);
    }
    static std::string Type1Font(const std::string& extra = "/BaseFont /NimbusSans-Regular") {
        return "<< /Type /Font /Subtype /Type1 " + extra +
               " /FirstChar 32 /LastChar 32 /Widths [278] /FontDescriptor 11 0 R >>";
    }
    static std::string Descriptor(const std::string& key) {
        return "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 " + key +
               " 12 0 R >>";
    }
    static Type1Parts Nimbus() { return splitType1(readTextFile(kNimbus)); }
    // The record the font directory's dictionary under `name` holds.
    DPObj* lookupRawFontStruct(const char* name) {
        DPObj* v = dpParseContextLookup(doc->parseContext, dpNameCreate(name));
        return v && v->type == DP_DICT ? dpDictRawValue(v->u.dict, "RawFontStruct") : nullptr;
    }
};

// The program in both forms decrypts and defines the same font.
TEST_F(RawFontLoadTest, Type1ProgramInPfaAndPfbForms) {
    Type1Parts parts = Nimbus();
    ASSERT_FALSE(parts.binary.empty());
    std::set<std::string> names[2];
    for (bool pfb : {false, true}) {
        ASSERT_NE(OpenFonts(Type1Font(), Descriptor("/FontFile"), fontFileStream(parts, pfb)),
                  nullptr);
        RawFontStruct* raw = Raw(10);
        ASSERT_NE(raw, nullptr) << (pfb ? "PFB: " : "PFA: ") << kvnErrorText();
        EXPECT_EQ(dpRawFontGetType(raw), DP_RAW_TYPE1);
        EXPECT_EQ(raw->systemSubstitute, 0);
        EXPECT_EQ(raw->filled, 1);
        EXPECT_EQ(raw->codeNameClass, 0);
        EXPECT_NE(raw->privateDict, nullptr);
        ASSERT_NE(raw->encoding, nullptr);
        EXPECT_EQ(raw->encodingCount, 256);
        EXPECT_TRUE(dpObjIsName(dpDictValue(raw->dict, "FontName"), "NimbusSans-Regular"));
        names[pfb] = keysOf(raw->charStrings);
        EXPECT_GT(names[pfb].size(), 200u);
        EXPECT_TRUE(names[pfb].count("A") && names[pfb].count("space") &&
                    names[pfb].count(".notdef"));
        // FreeType reads the same program.
        EXPECT_NE(Font(10)->ftData, nullptr);
        // The charstrings are the decrypted binary strings.
        DPObj* a = dpDictValue(raw->charStrings, "A");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, DP_STRING);
    }
    EXPECT_EQ(names[0], names[1]);
}

// Two fonts that share one FontFile stream share its record; the program
// stays cached on the stream and in the interpreter's font directory.
TEST_F(RawFontLoadTest, FontsSharingAProgramShareTheRecord) {
    ASSERT_NE(OpenFonts(Type1Font(), Descriptor("/FontFile"), fontFileStream(Nimbus(), false),
                        Type1Font("/BaseFont /Other")),
              nullptr);
    RawFontStruct* first = Raw(10);
    ASSERT_NE(first, nullptr) << kvnErrorText();
    EXPECT_EQ(Raw(13), first);
    DPStream* program = dpFontGetFontFileStream(doc, Dict(10));
    ASSERT_NE(program, nullptr);
    DPObj* cached = dpDictRawValue(program->dict, "RawFont");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->type, DP_OPERATOR);
    EXPECT_EQ(dpDictRawValue(program->dict, "RawFont2"), nullptr);
    EXPECT_EQ(dpRawFontCreateType1(doc, "12 0 R"), first);
    // Without the stream's cache the font directory still answers.
    dpFontRemoveRawFont(doc, Font(10));
    EXPECT_EQ(dpDictRawValue(program->dict, "RawFont"), nullptr);
    EXPECT_EQ(dpFontLoadType1RawFont(doc, Font(13), "Other", Dict(11), nullptr), first);
    // A font loading afresh finds it in the font directory and caches it
    // again; freed by its last holder, the record leaves no cache behind.
    Font(10)->rawFont = nullptr;
    ASSERT_EQ(Raw(10), first);
    ASSERT_NE(dpDictRawValue(program->dict, "RawFont"), nullptr);
    dpFontFreeRawFont(doc, doc->fontChain, Font(13));
    EXPECT_NE(dpDictRawValue(program->dict, "RawFont"), nullptr);
    dpFontFreeRawFont(doc, doc->fontChain, Font(10));
    EXPECT_EQ(dpDictRawValue(program->dict, "RawFont"), nullptr);
    EXPECT_EQ(lookupRawFontStruct("12 0 R"), nullptr);
}

// A program run from memory (as built-in font files are) gets its record
// once under its name.
TEST_F(RawFontLoadTest, Type1ProgramFromMemory) {
    ASSERT_NE(OpenFonts(Type1Font(), "", ""), nullptr);
    std::string t1 = readTextFile(kNimbus);
    const auto* bytes = reinterpret_cast<const uint8_t*>(t1.data());
    RawFontStruct* raw = dpRawFontLoadType1Data(doc, bytes, t1.size(), "NimbusSans-Regular.t1");
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    EXPECT_EQ(raw->kind, DP_RAW_TYPE1);
    EXPECT_GT(keysOf(raw->charStrings).size(), 200u);
    EXPECT_EQ(dpRawFontLoadType1Data(doc, bytes, t1.size(), "NimbusSans-Regular.t1"), raw);
    dpRawFontFree(raw);  // no font record holds it
}

// Programs of the other kinds go to their readers.
TEST_F(RawFontLoadTest, ProgramKinds) {
    std::string ttf = readTextFile(kDejaVu), otf = readTextFile(kNimbusOtf);
    ASSERT_FALSE(ttf.empty());
    ASSERT_FALSE(otf.empty());
    KVNOwned<KVNBuff, kvnBufferFree> cff(
        dpTrueTypeExtractCFFData(reinterpret_cast<const uint8_t*>(otf.data()), otf.size()));
    ASSERT_TRUE(cff);
    std::string bare(reinterpret_cast<const char*>(cff->data), cff->length);
    struct Case {
        const char* what;
        std::string subtype, key, program;
        int kind;
    } cases[] = {
        {"TrueType in FontFile2", "TrueType", "/FontFile2", PdfBuild::stream("", ttf),
         DP_RAW_TRUETYPE},
        {"OpenType CFF in FontFile3", "Type1", "/FontFile3",
         PdfBuild::stream("/Subtype /OpenType", otf), DP_RAW_CFF},
        {"bare CFF in FontFile3", "Type1", "/FontFile3", PdfBuild::stream("/Subtype /Type1C", bare),
         DP_RAW_CFF},
    };
    for (const Case& c : cases) {
        ASSERT_NE(OpenFonts("<< /Type /Font /Subtype /" + c.subtype +
                                " /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar 32 "
                                "/Widths [278] /FontDescriptor 11 0 R >>",
                            Descriptor(c.key), c.program),
                  nullptr);
        RawFontStruct* raw = Raw(10);
        ASSERT_NE(raw, nullptr) << c.what << ": " << kvnErrorText();
        EXPECT_EQ(raw->kind, c.kind) << c.what;
        EXPECT_EQ(raw->systemSubstitute, 0) << c.what;
        EXPECT_NE(Font(10)->ftData, nullptr) << c.what;
    }
}

// A BaseFont string becomes a name.
TEST_F(RawFontLoadTest, BaseFontStringBecomesAName) {
    ASSERT_NE(OpenFonts(Type1Font("/BaseFont (NimbusSans-Regular)"), Descriptor("/FontFile"),
                        fontFileStream(Nimbus(), false)),
              nullptr);
    ASSERT_NE(Raw(10), nullptr) << kvnErrorText();
    EXPECT_TRUE(dpObjIsName(dpDictValue(Dict(10), "BaseFont"), "NimbusSans-Regular"));
}

// A Type 3 font gets its record from CharProcs and no FreeType data; fonts
// without Name get made names in turn.
TEST_F(RawFontLoadTest, Type3FontRecord) {
    std::string type3 =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
        "0] "
        "/CharProcs << /a 12 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar "
        "97 "
        "/Widths [1000] %s>>";
    auto make = [&](const std::string& name) {
        std::string s = type3;
        return s.replace(s.find("%s"), 2, name);
    };
    std::string proc = PdfBuild::stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    ASSERT_NE(OpenFonts(make("/Name /T3 "), "", proc, make("")), nullptr);
    RawFontStruct* raw = Raw(10);
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    EXPECT_EQ(raw->kind, DP_RAW_TYPE3);
    EXPECT_EQ(Font(10)->ftData, nullptr);
    EXPECT_EQ(dpType3RawFontGetCharProcs(raw), dpObjAsDict(dpDictValue(Dict(10), "CharProcs")));
    EXPECT_TRUE(dpObjIsName(dpDictValue(raw->dict, "FontName"), "T3"));
    EXPECT_NE(dpDictValue(raw->dict, "FontMatrix"), nullptr);
    EXPECT_EQ(dpRawFontGetUniqueID(raw), -1);
    // A font the record loader named keeps that name; records made for
    // dictionaries without Name are numbered in the order they are made.
    RawFontStruct* unnamed = Raw(13);
    ASSERT_NE(unnamed, nullptr) << kvnErrorText();
    DPObj* given = dpDictValue(Dict(13), "Name");
    ASSERT_TRUE(given && given->type == DP_NAME);
    EXPECT_TRUE(dpObjIsName(dpDictValue(unnamed->dict, "FontName"), given->u.name->text));
    dpDictRemoveKey(Dict(13), "Name");
    DPFont copy{};
    copy.dict = Dict(13);
    DPDict* procs = dpDictValueDict(Dict(13), "CharProcs");
    int numbers[2] = {-1, -1};
    for (int& n : numbers) {
        RawFontStruct* made = dpType3RawFontCreate(doc, &copy, procs);
        ASSERT_NE(made, nullptr);
        DPObj* name = dpDictValue(made->dict, "FontName");
        ASSERT_TRUE(name && name->type == DP_NAME);
        EXPECT_EQ(sscanf(name->u.name->text, "Type3Font_%d", &n), 1) << name->u.name->text;
        dpRawFontFree(made);
    }
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    // Without FontMatrix there is no record.
    dpDictRemoveKey(Dict(13), "FontMatrix");
    EXPECT_EQ(dpType3RawFontCreate(doc, &copy, procs), nullptr);
}

// A TrueType font without FontFile2 gets a substitute program, marked; the
// substitute look-up decides which.
TEST_F(RawFontLoadTest, TrueTypeWithoutProgramGetsSubstitute) {
    ASSERT_NE(OpenFonts("<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 32 "
                        "/LastChar 32 /Widths [278] /FontDescriptor 11 0 R >>",
                        "<< /Type /FontDescriptor /FontName /Arial /Flags 32 >>", ""),
              nullptr);
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");  // where the built-in substitutes lie
    RawFontStruct* raw = Raw(10);
    if (!raw && kvnErrorCode() == KVN_ERR_NOT_AVAILABLE)
        GTEST_SKIP() << "substitute programs are not available yet: " << kvnErrorText();
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    EXPECT_EQ(raw->systemSubstitute, 1);
    EXPECT_EQ(Font(10)->rawFont, raw);
}

// The code-name classes of CharStrings keys.
TEST_F(RawFontLoadTest, ClassifyCharStrings) {
    ASSERT_NE(OpenFonts(Type1Font(), "", ""), nullptr);
    struct Case {
        std::vector<const char*> keys;
        int style;
    } cases[] = {
        {{"C32", "C65", ".notdef"}, 2},
        {{"C1F", "C41"}, 1},
        {{"C0A", "C1F", "C41"}, 4},
        {{"C300", "C65"}, 8},
        {{"C65", "space"}, 0},
        {{"G1F", "g41", "cFF"}, 1},
        {{"C1FF"}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        RawFontStruct raw{};
        raw.charStrings = dpDictCreate(doc);
        for (const char* k : c.keys) ASSERT_EQ(dpDictPutInt(raw.charStrings, k, 1), 0);
        EXPECT_EQ(dpRawFontClassifyCharStrings(&raw), 0);
        EXPECT_EQ(raw.codeNameClass, c.style) << (c.keys.empty() ? "(none)" : c.keys[0]);
    }
    RawFontStruct none{};
    EXPECT_EQ(dpRawFontClassifyCharStrings(&none), 0);
    EXPECT_EQ(none.codeNameClass, 0);
    EXPECT_EQ(dpRawFontGetType(nullptr), -1);
    EXPECT_EQ(dpRawFontGetUniqueID(nullptr), -1);
}

// Damaged and hostile programs end with a clear error in bounded time; the
// page that uses the font still parses.
TEST_F(RawFontLoadTest, BadPrograms) {
    Type1Parts good = Nimbus();
    std::string busy = "0 1 999999 { pop";
    for (int i = 0; i < 6; i++) busy += " 1 pop";
    busy += " } for ";
    struct Case {
        const char* what;
        std::string stream;
        int code;
        const char* message;
    } cases[] = {
        {"a loop", PdfBuild::stream("/Length1 12 /Length2 0", "%!\n{} loop\n"), KVN_ERR_TYPE_CHECK,
         "Expected Dictionary for /'12 0 R' null"},
        {"a long run", PdfBuild::stream("/Length1 30 /Length2 0", "%!\n" + busy + busy + busy),
         KVN_ERR_LIMIT, "operation budget"},
        {"no font dictionary", PdfBuild::stream("/Length1 16 /Length2 0", "%!\n/Foo 12 def\n"),
         KVN_ERR_TYPE_CHECK, "Expected Dictionary for /'12 0 R' null"},
        {"closefile on a number", PdfBuild::stream("/Length1 16 /Length2 0", "%!\n1 closefile\n"),
         KVN_ERR_TYPE_CHECK, "Stream expected for 'closefile'"},
        {"Length2 past the end", fontFileStream(good, false, 1000), KVN_ERR_RANGE,
         "past the end of the font program"},
        {"truncated PFB header",
         PdfBuild::stream("/Length1 28 /Length2 4",
                          "%!\ncurrentfile eexec\n" + std::string("\x80\x02\x10", 3)),
         KVN_ERR_READ_FAILED, "Truncated PFB segment header"},
        {"no Length2", PdfBuild::stream("/Length1 28", "%!\ncurrentfile eexec\n" + good.binary),
         KVN_ERR_MISSING_KEY, "Length2 missing for 'eexec'"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(OpenFonts(Type1Font(), Descriptor("/FontFile"), c.stream), nullptr) << c.what;
        auto start = std::chrono::steady_clock::now();
        RawFontStruct* raw = Raw(10);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(raw, nullptr) << c.what;
        EXPECT_EQ(kvnErrorCode(), c.code) << c.what << ": " << kvnErrorText();
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos)
            << c.what << ": " << kvnErrorText();
        EXPECT_LT(seconds, 30.0) << c.what;
        // The document's interpreter is left as it was.
        EXPECT_EQ(doc->parseContext->dictTop, 0) << c.what;
        EXPECT_EQ(doc->parseContext->opTop, -1) << c.what;
        EXPECT_EQ(dpScanSetStepBudget(0), 0) << c.what;
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << c.what;
        kvnErrorClear();  // the page parse starts clean
        EXPECT_EQ(dpPageParse(page), 0) << c.what << ": " << kvnErrorText();
        dpPageFree(page);
    }
}

// A program that defines no font is run once: later uses of the font (every
// string a page shows asks for its program) get the first load's error, and
// only letting the program go (a new program given) runs it again.
TEST_F(RawFontLoadTest, AProgramThatFailsRunsOnce) {
    std::string text =
        "%!\ncurrentdict /Runs known { /Runs Runs 1 add def } { /Runs 1 def } ifelse\n";
    std::string program =
        PdfBuild::stream("/Length1 " + std::to_string(text.size()) + " /Length2 0", text);
    ASSERT_NE(OpenFonts(Type1Font(), Descriptor("/FontFile"), program), nullptr) << kvnErrorText();
    auto runs = [this]() {
        DPObj* v = dpParseContextLookup(doc->parseContext, dpNameCreate("Runs"));
        return v && v->type == DP_INT ? v->u.i : 0;
    };
    DPFont* font = Font(10);
    ASSERT_NE(font, nullptr);
    kvnErrorClear();
    EXPECT_EQ(dpFontLoadRawFont(font, nullptr), nullptr);
    int code = kvnErrorCode();
    std::string message = kvnErrorText();
    EXPECT_EQ(code, KVN_ERR_TYPE_CHECK) << message;
    EXPECT_EQ(runs(), 1);
    for (int i = 0; i < 3; i++) {
        kvnErrorClear();
        EXPECT_EQ(dpFontLoadRawFont(font, nullptr), nullptr);
        EXPECT_EQ(kvnErrorCode(), code);
        EXPECT_EQ(kvnErrorText(), message);
    }
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    kvnErrorClear();
    EXPECT_EQ(dpPageParse(page), 0) << kvnErrorText();
    dpPageFree(page);
    EXPECT_EQ(runs(), 1);
    dpFontFreeRawFont(doc, doc->fontChain, font);
    EXPECT_EQ(dpFontLoadRawFont(font, nullptr), nullptr);
    EXPECT_EQ(runs(), 2);
}

}  // namespace

namespace {

// Values of the pointer kind planted by a file or a program under the keys
// the loader caches its records in are never read back as records.
TEST_F(RawFontLoadTest, PlantedRecordsAreIgnored) {
    Type1Parts good = Nimbus();
    Type1Parts inProgram = good;
    size_t at = inProgram.clear.find("begin");
    ASSERT_NE(at, std::string::npos);
    inProgram.clear.insert(at + 5, "\n/RawFontStruct /dup cvx def\n");
    std::string inFile = fontFileStream(good, false);
    inFile.insert(inFile.find("/Length1"), "/RawFont /dup cvx /RawFont2 /dup cvx ");
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {{"planted by the program", fontFileStream(inProgram, false)},
                 {"planted in the file", inFile}};
    for (const Case& c : cases) {
        ASSERT_NE(OpenFonts(Type1Font(), Descriptor("/FontFile"), c.stream), nullptr) << c.what;
        RawFontStruct* raw = Raw(10);
        ASSERT_NE(raw, nullptr) << c.what << ": " << kvnErrorText();
        EXPECT_EQ(raw->kind, DP_RAW_TYPE1) << c.what;
        EXPECT_NE(raw->charStrings, nullptr) << c.what;
        // Running the marker as a procedure element or through exec does nothing.
        kvnErrorClear();
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << c.what;
        EXPECT_EQ(dpPageParse(page), 0) << c.what << ": " << kvnErrorText();
        dpPageFree(page);
    }
}

}  // namespace
