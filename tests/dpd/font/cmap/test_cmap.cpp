// CMaps: programs run through the interpreter into CMap records, named
// CMaps from the CMaps directory (the shipped ones and ones the tests
// write), usecmap chains, look-ups, run-time changes and reverse maps.
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpcmap.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/procrun.h"

namespace {

// Fixture whose tests write CMap programs to files, load them through one document and look codes
// up in the result. Each successful Load adds one reference to `held`, even when the same CMap
// comes back twice, and TearDown drops them all before the document goes.
class CMapTest : public DpEngineTest {
protected:
    DPDOC* doc = nullptr;
    std::vector<DPCMap*> held;
    void SetUp() override {
        DpEngineTest::SetUp();
        doc = dpDocNew();
        ASSERT_NE(doc, nullptr);
        Dir(at("cmaps"));
    }
    void TearDown() override {
        for (DPCMap* c : held) dpCMapFree(c);
        dpDocFree(doc);
        DpEngineTest::TearDown();
    }
    void Dir(const std::string& dir) {
        std::filesystem::create_directories(dir);
        dpSetCMapsPath(dir.c_str());
        kvnErrorClear();  // no names file in a test directory
    }
    // Writes a CMap file into the test's CMaps directory.
    void Write(const std::string& name, const std::string& program) {
        writeTextFile(at("cmaps/" + name), program);
    }
    // A failed load is not held and leaves its error set, so tests can call this for programs that
    // must fail and then check kvnErrorCode.
    DPCMap* Load(const char* name) {
        DPCMap* c = dpCMapLoadByName(doc, name);
        if (c) held.push_back(c);
        return c;
    }
    // Loads a program written under a fresh name.
    DPCMap* Program(const std::string& program) {
        // A loaded CMap is found again by its name without reading the file, so a name used twice
        // would return the earlier CMap and not the new program.
        std::string name = "p" + std::to_string(counter++);
        Write(name, program);
        return Load(name.c_str());
    }
    // The units of the chain look-up, as hex words joined by blanks.
    static std::string Units(DPCMap* c, uint32_t code, int capacity = 100) {
        // The buffer is fixed at 100 units, so `capacity` must not be larger. An unmapped code,
        // for which no unit comes back, gives an empty string.
        uint16_t out[100];
        int n = dpCMapChainLookup(c, nullptr, out, capacity, code);
        std::string s;
        char buf[8];
        for (int i = 0; i < n; i++) {
            snprintf(buf, sizeof buf, i ? " %04X" : "%04X", out[i]);
            s += buf;
        }
        return s;
    }
    // A code space block of n ranges that each hold one two-byte code: Ranges(512) runs from
    // <0000> <0000> to <01FF> <01FF>. No two overlap.
    static std::string Ranges(int n) {
        std::string s = std::to_string(n) + " begincodespacerange\n";
        for (int i = 0; i < n; i++) {
            char buf[32];
            snprintf(buf, sizeof buf, "<%04X> <%04X>\n", i, i);
            s += buf;
        }
        return s + "endcodespacerange\n";
    }
    int counter = 0;
};

// The header begins two dictionaries, the CIDInit one and the 12-entry one, and leaves both open
// along with the CMap. Programs built with it need kFooter, whose two `end` words close them.
const char kHeader[] =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (UCS) def "
    "/Supplement 0 def end def\n/CMapName /Test def\n";
const char kFooter[] = "endcmap CMapName currentdict /CMap defineresource pop end end\n";

TEST_F(CMapTest, ShippedNamedCMapsAndTheirChain) {
    Dir(ZV_SOURCE_DIR "/resources/cmaps");
    DPCMap* h = Load("90ms-RKSJ-H");
    ASSERT_NE(h, nullptr) << kvnErrorText();
    EXPECT_EQ(dpCMapCodeLength(h, 0x41), 1);
    EXPECT_EQ(dpCMapCodeLength(h, 0x81), 2);
    EXPECT_EQ(dpCMapCodeLength(h, 0xA0), 1);
    EXPECT_EQ(Units(h, 0x41), "0108");    // CID 264
    EXPECT_EQ(Units(h, 0x8140), "0279");  // CID 633
    DPCMap* v = Load("90ms-RKSJ-V");
    ASSERT_NE(v, nullptr) << kvnErrorText();
    EXPECT_EQ(v->parent, h) << "usecmap finds the loaded parent in the table";
    EXPECT_EQ(Units(v, 0x8141), "1ECF");  // CID 7887, the vertical form
    EXPECT_EQ(Units(v, 0x8140), "0279");  // from the parent
    EXPECT_EQ(dpCMapCodeLength(v, 0x81), 2);
    DPCMap* ucs = Load("Adobe-Japan1-UCS2");
    ASSERT_NE(ucs, nullptr) << kvnErrorText();
    EXPECT_EQ(Units(ucs, 0xE6), "0030 FE00");
    uint64_t reads = dpCMapFileReadCount();
    EXPECT_EQ(Load("90ms-RKSJ-H"), h);
    EXPECT_EQ(dpCMapFileReadCount(), reads) << "a second load reads no file";
    EXPECT_EQ(h->refCount, 3);  // the first load, the child V, the second load
}

TEST_F(CMapTest, CodeSpaceRanges) {
    // The count says 1 but two pairs follow, and both are stored: the operand does not limit what
    // the block takes.
    DPCMap* c = Program("1 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange endcmap");
    ASSERT_NE(c, nullptr) << "begincmap may be left out: " << kvnErrorText();
    ASSERT_EQ(c->rangeCount, 2);
    EXPECT_EQ(c->ranges[0].low, 0x8140u);  // the last pair is taken first
    EXPECT_EQ(c->ranges[0].high, 0x9FFCu);
    EXPECT_EQ(c->ranges[1].high, 0x80u);
    EXPECT_EQ(dpCMapCodeLength(c, 0x41), 1);
    EXPECT_EQ(dpCMapCodeLength(c, 0x81), 2);
    // First byte 0xA0 fits neither 00 to 80 nor the 81 to 9F of the two-byte range; the expected
    // length for it here is 2.
    EXPECT_EQ(dpCMapCodeLength(c, 0xA0), 2);

    ASSERT_NE(Program(std::string(kHeader) + Ranges(512) + kFooter), nullptr) << kvnErrorText();
    EXPECT_EQ(held.back()->rangeCount, 512);
    EXPECT_EQ(Program(std::string(kHeader) + Ranges(513) + kFooter), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "Max code space ranges exceeded [512]");
}

TEST_F(CMapTest, MappingRecords) {
    std::string p = std::string(kHeader) +
                    "1 beginbfrange <0001> <0003> <0041> endbfrange\n"
                    "1 beginbfrange <0011> <0013> <00660066> endbfrange\n"
                    "1 beginbfrange <0010> <0012> [/a /b] endbfrange\n"
                    "2 beginbfchar <0020> <0061> <0020> <0062> endbfchar\n"
                    "1 beginbfchar <0005> <FFFD> endbfchar\n"
                    "1 beginnotdefrange <0000> <0001> 1 endnotdefrange\n"
                    "1 begincidrange <0030> <0034> 100 endcidrange\n" +
                    kFooter;
    DPCMap* c = Program(p);
    ASSERT_NE(c, nullptr) << kvnErrorText();
    // The terms follow the blocks in order: one record for the whole numeric range, one for each
    // of the three codes of the string range, two for the names, two for code 0x20, one for code 5
    // and one for the CID range. The notdef range adds none.
    ASSERT_EQ(c->recordCount, 1u + 3u + 2u + 2u + 1u + 1u);
    const DPCMapRecord* r = c->records;
    EXPECT_EQ(r[0].kind, DP_CMAP_RANGE);
    EXPECT_EQ(r[0].dest.value, 0x41u);
    EXPECT_EQ(Units(c, 3), "0043");
    // A string destination counts up in its last byte, so codes 0x11, 0x12 and 0x13 end in 0x66,
    // 0x67 and 0x68.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(r[1 + i].kind, DP_CMAP_STRING);
        EXPECT_EQ(r[1 + i].dest.str->bytes[3], 0x66 + i);
    }
    // The name array has two entries for the three codes 0x10 to 0x12, so its records stop at 0x11
    // and code 0x12 is left to the string range.
    EXPECT_EQ(Units(c, 0x12), "0066 0067");
    EXPECT_EQ(r[4].kind, DP_CMAP_NAME);
    EXPECT_EQ(r[4].low, 0x10u);
    EXPECT_EQ(r[5].low, 0x11u);
    EXPECT_EQ(Units(c, 0x10), "0020") << "a name reads as a space";
    EXPECT_EQ(r[6].dest.value, 0x62u) << "the last entry of a block is stored first";
    EXPECT_EQ(Units(c, 0x20), "0062");
    EXPECT_EQ(Units(c, 5), "0005") << "U+FFFD reads as the code";
    EXPECT_EQ(Units(c, 0x32), "0066");  // 100 + 2
    EXPECT_EQ(dpCMapCodeIsMapped(c, 0), 0) << "notdef ranges leave no trace";
    uint16_t out[4];
    // Code 0x1234 has no record, so it reads as itself. That takes one unit, yet with a capacity
    // of 1 nothing is returned: the caller must offer room for two.
    EXPECT_EQ(dpCMapCodeToUnicode(c, nullptr, out, 2, 0x1234), 1);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(dpCMapCodeToUnicode(c, nullptr, out, 1, 0x1234), 0);
}

TEST_F(CMapTest, BadOperandsAndLimits) {
    struct Case {
        const char* name;
        const char* program;
        int code;
    } cases[] = {
        {"code of 5 bytes", "1 begincidchar <0102030405> 1 endcidchar", KVN_ERR_TYPE_CHECK},
        {"string range past 65536", "1 beginbfrange <00000> <20000> <00410041> endbfrange",
         KVN_ERR_LIMIT},
        {"cidchar dst", "1 begincidchar <01> (x) endcidchar", KVN_ERR_TYPE_CHECK},
        {"range dst", "1 beginbfrange <01> <02> 1.5 endbfrange", KVN_ERR_TYPE_CHECK},
        {"usecmap operand", "begincmap 1 usecmap", KVN_ERR_TYPE_CHECK},
        {"self usecmap", "begincmap /self usecmap endcmap", KVN_ERR_STACK_OVERFLOW},
        // Values made inside a block go when it ends: nothing may keep them.
        {"begin in a block",
         "1 beginbfchar << /CIDSystemInfo << /Ordering (UCS) >> >> begin endbfchar "
         "1 beginbfchar <01> <0041> endbfchar endcmap",
         KVN_ERR_SYNTAX},
        {"def in a block", "1 beginbfchar /CIDSystemInfo << /Ordering (UCS) >> def endbfchar",
         KVN_ERR_SYNTAX},
        {"dictionary left open", "1 beginbfchar <01> <0041> << endbfchar /A 1 def", KVN_ERR_SYNTAX},
        {"block in a block", "1 beginbfchar <01> 1 beginbfchar endbfchar <0041> endbfchar",
         KVN_ERR_SYNTAX},
        {"usecmap in a block", "1 beginbfchar /good usecmap endbfchar", KVN_ERR_SYNTAX},
    };
    // This parent exists and loads, so the usecmap case fails for standing inside a block and not
    // for a missing file.
    Write("good", "1 begincidchar <01> 1 endcidchar endcmap");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The self case works only when the file has the name its program passes to usecmap. The
        // other cases can share one name because a failed load is not remembered, so each
        // rewritten file is read afresh.
        std::string name = strcmp(c.name, "self usecmap") == 0 ? "self" : "bad";
        Write(name, c.program);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(Load(name.c_str()), nullptr);
        EXPECT_EQ(kvnErrorCode(), c.code) << kvnErrorText();
    }
}

// A CMap closed inside one of its blocks ends the block: what follows is made
// where it was made before the block, not in the scratch arena that the next
// begincmap frees (a dictionary begun there was read after it was freed).
TEST_F(CMapTest, EndCMapInsideABlockEndsTheBlock) {
    // The first CMap closes with an operand read and no endbfrange. `A` is defined in the
    // dictionary begun between the two CMaps, so running it after the second begincmap reads that
    // dictionary again; its value is popped, as only the look-up matters.
    DPCMap* c = Program(
        "begincmap 1 beginbfrange <01> endcmap\n"
        "<< /A 1 >> begin\n"
        "begincmap 1 beginbfchar <01> <0041> endbfchar A pop endcmap\n");
    ASSERT_NE(c, nullptr) << kvnErrorText();
    EXPECT_EQ(Units(c, 1), "0041");
}

TEST_F(CMapTest, WholeCMapIsCapped) {
    // Each entry is within the per-range limit; together they pass the CMap's.
    std::string entry = "<0000> <FFFF> <004100>\n";
    // The three-byte destination is stored as one string record per code, so an entry makes 65536
    // records. Five entries make 327680 and pass the limit of 262144; the four loaded at the end
    // make exactly 262144 and are accepted.
    std::string records = "5 beginbfrange\n";
    for (int i = 0; i < 5; i++) records += entry;
    // 400 hex digits are 200 bytes. Each range below has 16384 codes and needs 3276800 bytes,
    // which is within the limit; the two together need 6553600, over 4194304, while their 32768
    // records stay far below the record limit.
    std::string units(4 * 100, 'A');  // 100 units per code
    std::string bytes =
        "2 beginbfrange\n<0000> <3FFF> <" + units + ">\n<4000> <7FFF> <" + units + ">\n";
    struct Case {
        std::string program;
        const char* message;
    } cases[] = {
        {records + "endbfrange endcmap", "CMap of more than 262144 records"},
        {bytes + "endbfrange endcmap", "CMap destinations of more than 4194304 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(Program(c.program), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
        EXPECT_STREQ(kvnErrorText(), c.message);
    }
    ASSERT_NE(Program("4 beginbfrange\n" + entry + entry + entry + entry + "endbfrange endcmap"),
              nullptr)
        << "262144 records load: " << kvnErrorText();
}

TEST_F(CMapTest, FifthNestedUseCMapFails) {
    const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5"};
    // n0 to n4 each name the next file as parent and n5 has none. Loading n0 therefore nests five
    // parents and fails, while n1 nests four and loads, one step on either side of the limit.
    for (int i = 0; i < 6; i++) {
        std::string p = "begincmap ";
        if (i < 5) p += std::string("/") + names[i + 1] + " usecmap ";
        Write(names[i], p + "1 begincidchar <01> 1 endcidchar endcmap");
    }
    EXPECT_EQ(Load("n0"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_OVERFLOW);
    EXPECT_STREQ(kvnErrorText(), "usecmap - too many nested cmaps");
    ASSERT_NE(Load("n1"), nullptr) << "four nested parents load: " << kvnErrorText();
}

TEST_F(CMapTest, NamesOutsideTheDirectoryOpenNoFile) {
    Write("good", "1 begincidchar <01> 1 endcidchar endcmap");
    // A valid CMap one level above the CMaps directory: "../x" and the absolute path name a real
    // file, so their failure comes from the name check and not from a missing file.
    writeTextFile(at("x"), "1 begincidchar <01> 1 endcidchar endcmap");
    uint64_t reads = dpCMapFileReadCount();
    for (const std::string& name :
         std::vector<std::string>{"../x", "a/b", at("x"), "a\\b", "", std::string(200, 'a')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dpCMapNameIsSafe(name.c_str()), 0);
        EXPECT_EQ(Load(name.c_str()), nullptr);
    }
    EXPECT_EQ(dpCMapFileReadCount(), reads);
    EXPECT_NE(Load("good"), nullptr);
    EXPECT_EQ(dpCMapFileReadCount(), reads + 1);
    // A name whose file failed is not remembered: once it exists it loads.
    EXPECT_EQ(Load("later"), nullptr);
    Write("later", "1 begincidchar <01> 1 endcidchar endcmap");
    EXPECT_NE(Load("later"), nullptr);
}

TEST_F(CMapTest, NoCMapsFolderOpensNoFile) {
    Write("Root", "1 begincidchar <01> 1 endcidchar endcmap");
    dpSetCMapsPath("");
    kvnErrorClear();  // setting an empty path is not an error worth keeping here
    uint64_t reads = dpCMapFileReadCount();
    // Joined to an empty folder with a slash, a name would point at the root of the file system,
    // where `tmp` usually exists; the unchanged read count shows that no CMap file is read.
    for (const char* name : {"Root", "tmp", "Identity-H"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Load(name), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
        EXPECT_NE(std::string(kvnErrorText()).find("No CMaps folder"), std::string::npos)
            << kvnErrorText();
    }
    EXPECT_EQ(dpCMapFileReadCount(), reads);
}

TEST_F(CMapTest, StopAtTheSecondEnd) {
    // The text after the footer gives a string as a CID destination, which is a type error when
    // run. A run that stops at the footer's second `end` never reaches it, and one that goes on
    // fails, so the two values of `stop` give different results.
    std::string p = std::string(kHeader) + "1 beginbfchar <01> <0041> endbfchar\n" + kFooter +
                    "%% trailing text\n1 begincidchar <02> (x) endcidchar\n";
    writeTextFile(at("tu"), p);
    DPParseContext* ctx = doc->parseContext;
    for (int stop : {1, 0}) {
        SCOPED_TRACE(stop);
        DPStream* s = dpStreamCreate(doc, doc->arena);
        dpStreamSetLength(s, std::filesystem::file_size(at("tu")));
        ASSERT_EQ(dpStreamOpenFile(doc, s, at("tu").c_str()), 0);
        dpParseContextReset(ctx);
        dpParseContextResetCMaps(ctx);
        DPCMap* c = dpCMapRunStream(ctx, s, stop);
        dpStreamFreeFeeds(s);
        dpStreamFree(s);
        if (stop) {
            ASSERT_NE(c, nullptr) << kvnErrorText();
            EXPECT_EQ(c->recordCount, 1u);
            EXPECT_EQ(Units(c, 1), "0041");
            EXPECT_EQ(dpCMapOrderingIsUCS(c), 1);
            // This CMap did not come through Load, so its reference is handed to `held` here.
            held.push_back(c);
        } else {
            EXPECT_EQ(c, nullptr) << "the text behind the ends is run and fails";
        }
    }
}

TEST_F(CMapTest, RunTimeChangesAndReverseMaps) {
    DPCMap* c = Program(std::string(kHeader) +
                        "1 begincodespacerange <00> <FF> endcodespacerange\n"
                        "1 begincidrange <0A> <14> 100 endcidrange\n"
                        "2 beginbfchar <30> <0061> <31> <0061> endbfchar\n" +
                        kFooter);
    ASSERT_NE(c, nullptr) << kvnErrorText();
    // Code 15 lies inside the single range 10 to 20, which maps to 100 to 110, and would read 105.
    // Changing it must leave its neighbours alone: 14 still reads 104 and 16 reads 106.
    dpCMapSetCodeValue(c, 15, 500);
    for (uint32_t code = 10; code <= 20; code++) {
        uint16_t out[2];
        ASSERT_EQ(dpCMapChainLookup(c, nullptr, out, 2, code), 1);
        uint32_t expected = code == 15 ? 500 : 100 + (code - 10);
        EXPECT_EQ(out[0], expected) << code;
    }
    EXPECT_EQ(dpCMapSetModified(c, 1), 0);
    EXPECT_EQ(dpCMapIsModified(c), 1);

    EXPECT_EQ(dpCMapUnicodeToCode(c, nullptr, 0x61), 0x30) << "codes are scanned upward";
    int32_t codes[21];
    // Filled with -1 before each call, so that codes[0] stays -1 when no code is written.
    std::fill(codes, codes + 21, -1);
    dpCMapUnicodeToCodes(c, nullptr, 0x62, codes);
    EXPECT_EQ(codes[0], -1);
    std::fill(codes, codes + 21, -1);
    dpCMapUnicodeToCodes(c, nullptr, 0x61, codes);
    EXPECT_EQ(codes[0], 0x30) << "from the tree the first scan filled";
    EXPECT_EQ(dpCMapUnicodeToCode(c, nullptr, 0x9999), -1);
    // The miss is remembered: a mapping added now is not found without a scan.
    ASSERT_EQ(dpCMapAddCodeMapping(c, 7, 0x9999), 0);
    EXPECT_EQ(dpCMapUnicodeToCode(c, nullptr, 0x9999), -1);
    // The forward look-up sees the added record at once; only the reverse map keeps its earlier
    // answer.
    EXPECT_EQ(Units(c, 7), "9999");
    EXPECT_EQ(dpCMapIsManyToOne(c, nullptr), 1) << "0x30 and 0x31 both read 'a'";
}

TEST_F(CMapTest, ReverseMissesAreRememberedAlongTheChain) {
    Write("par",
          "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n"
          "1 begincidrange <0A> <14> 100 endcidrange endcmap");
    DPCMap* kid = Program(
        "begincmap /par usecmap 1 begincodespacerange <00> <FF> endcodespacerange\n"
        "1 begincidchar <30> 300 endcidchar endcmap");
    ASSERT_NE(kid, nullptr) << kvnErrorText();
    ASSERT_NE(kid->parent, nullptr);
    // The kid itself maps just 0x30, to 300. In the parent's range 0x0A is 100, and so 0x0B is
    // 101.
    EXPECT_EQ(dpCMapUnicodeToCode(kid, nullptr, 101), 0x0B) << "from the parent";
    EXPECT_EQ(dpCMapUnicodeToCode(kid, nullptr, 0x9999), -1);
    int32_t codes[21];
    std::fill(codes, codes + 21, -1);
    dpCMapUnicodeToCodes(kid, nullptr, 0x8888, codes);
    EXPECT_EQ(codes[0], -1);
    // Both CMaps remember both misses: mappings added now are not found
    // without a scan, in either.
    ASSERT_EQ(dpCMapAddCodeMapping(kid, 7, 0x9999), 0);
    ASSERT_EQ(dpCMapAddCodeMapping(kid->parent, 8, 0x8888), 0);
    EXPECT_EQ(dpCMapUnicodeToCode(kid, nullptr, 0x9999), -1);
    EXPECT_EQ(dpCMapUnicodeToCode(kid->parent, nullptr, 0x9999), -1);
    std::fill(codes, codes + 21, -1);
    // 0x8888 is now mapped in the parent, so -1 shows that the miss first met through the kid
    // still answers.
    dpCMapUnicodeToCodes(kid, nullptr, 0x8888, codes);
    EXPECT_EQ(codes[0], -1);
    EXPECT_EQ(Units(kid, 7), "9999") << "the index follows the added record";
}

TEST_F(CMapTest, BenchPrintsCodesAndTheirUnits) {
    if (!std::filesystem::exists(std::string(ZV_BIN_DIR) + "/pdfbench"))
        GTEST_SKIP() << "benchmarks not built";
    // The bench is a separate program, so the CMap reaches it as a file. The CID range is one
    // record, which with the bfchar makes records=2. Code 42 is 100 + 1 = 101, printed as 0065;
    // code 50 lies in <00> to <80> and so has a length but no mapping.
    Write("b1",
          "2 begincodespacerange <00> <80> <8140> <FFFF> endcodespacerange\n"
          "1 begincidrange <41> <43> 100 endcidrange\n"
          "1 beginbfchar <8140> <00410042> endbfchar endcmap");
    struct Case {
        std::initializer_list<const char*> args;
        int status;
        const char* out;
    } cases[] = {
        {{"b1", "42", "8140", "50"},
         0,
         "cmap b1 ranges=2 records=2\n42 len=1 -> 0065\n8140 len=2 -> 0041 0042\n"
         "50 len=1 unmapped\n"},
        {{"../b1"}, 1, "cmap ../b1 error=6\n"},
        {{"missing"}, 1, "cmap missing error=5\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {std::string(ZV_BIN_DIR) + "/pdfbench", "cmap", "--dir",
                                         at("cmaps")};
        for (const char* arg : c.args) argv.push_back(arg);
        ProcResult r = procRun(argv);
        SCOPED_TRACE(c.out);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
