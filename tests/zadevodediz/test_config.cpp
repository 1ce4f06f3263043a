// Reading the server configuration into the context.
#include <cstring>

#include "global/core/kvnerror.h"
#include "tests/testutil.h"
#include "zadevodediz/tsconfig.h"
#include "zadevodediz/tscontext.h"

namespace {

// Each test writes a configuration file, reads it into ctx and checks the fields. A test that
// reads more than once frees the context before the next read, because read() initialises it
// again. TearDown frees it once more, so tsContextFree has to accept a context that is already
// freed.
class ConfigTest : public KvnDirTest {
protected:
    void TearDown() override {
        tsContextFree(&ctx);
        KvnDirTest::TearDown();
    }
    // Reads a configuration made of the sections given.
    int read(const std::string& settings, const std::string& spooler = "") {
        std::string text = "VANDU PREFS\nOWNER:ZadevOdediz\nVERSION:400\n\n[Settings]\n" +
                           settings + "[-- END --]\n";
        // With no spooler text the section is left out entirely, so those rows test the defaults
        // for a missing section and not for an empty one.
        if (!spooler.empty()) text += "\n[SPOOLER]\n" + spooler + "[-- END --]\n";
        writeTextFile("t.cfg", text);
        // EXPECT is used because the ASSERT macros need a function that returns void, and this one
        // returns the reader's code.
        EXPECT_EQ(tsContextInit(&ctx), 0);
        ctx.configPath = "t.cfg";
        return tsReadConfig(&ctx);
    }
    ServerContext ctx{};
};

// The log sizes are given in kB and stored in bytes: 0.5 becomes 512 and 0.25 becomes 256. Without
// the section they are 71303168 and 16777216, which is 68 and 16 times 1048576. A page count of 0
// gives the same 200 as leaving the key out.
TEST_F(ConfigTest, MissingAndZeroValuesTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string settings, spooler;
        int pagesPerBlock;
        int fontPaths;
        int64_t logMax, logTrunc;
    } cases[] = {
        {"zero pages per block", "Max Pages Per Block =0;\n", "", 200, 0, 71303168, 16777216},
        {"one font path", "System Font Path =fonts;\nMax Pages Per Block =7;\n", "", 7, 1, 71303168,
         16777216},
        {"half a kilobyte", "", "Max. Log Size (kB) =0.5;\nLog Trunc. Size (kB) =0.25;\n", 200, 0,
         512, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(read(c.settings, c.spooler), 0) << kvnErrorText();
        EXPECT_EQ(ctx.maxPagesPerBlock, c.pagesPerBlock);
        EXPECT_EQ(ctx.fontPathCount, c.fontPaths);
        EXPECT_EQ(ctx.logMaxSize, c.logMax);
        EXPECT_EQ(ctx.logTruncSize, c.logTrunc);
        // Files beside the program default to what is shipped.
        EXPECT_STREQ(ctx.builtInFontsDir, "fonts");
        EXPECT_STREQ(ctx.cmykProfile, "profiles/USWebCoatedSWOP.icc");
        EXPECT_STREQ(ctx.hyphenationDict, "hyphenation/hyph-en-us.tex");
        EXPECT_STREQ(ctx.fontCachePath, "fontcache");
        EXPECT_EQ(ctx.cmapsPath, nullptr);  // the start value is dropped
        EXPECT_EQ(ctx.writePerFileResults, 1);
        // Releases what this row read before the next row initialises the same context.
        tsContextFree(&ctx);
    }
}

TEST_F(ConfigTest, KeysReachTheirFields) {
    // The plural key is split at the ampersand and wins over the singular one, whose value must
    // not appear as a third path. The blanks before the log file's name are dropped, and true is
    // accepted in capitals too.
    ASSERT_EQ(read("System Font Paths =a1234&b1234;\nSystem Font Path =ignored;\n"
                   "Log File =  logs/server.txt;\nDo Tabs =true;\nDo Bidi =TRUE;\n"
                   "Write Per File Results =false;\nUnifont Path =u/font;\nTimeout =30;\n"),
              0);
    // Stops the test on a wrong count, since the next lines index the array.
    ASSERT_EQ(ctx.fontPathCount, 2);
    EXPECT_STREQ(ctx.fontPaths[0], "a1234");
    EXPECT_STREQ(ctx.fontPaths[1], "b1234");
    EXPECT_STREQ(ctx.logPath, "logs/server.txt");
    EXPECT_EQ(ctx.engineOptions[TS_OPT_DO_TABS], 1);
    EXPECT_EQ(ctx.engineOptions[TS_OPT_DO_BIDI], 1);
    // This option is not in the text, so it shows that an unnamed one stays off.
    EXPECT_EQ(ctx.engineOptions[TS_OPT_DETECT_BOLD], 0);
    EXPECT_EQ(ctx.writePerFileResults, 0);
    EXPECT_STREQ(ctx.unifontPath, "u/font");
    EXPECT_EQ(ctx.cpuLimit, 30);
    // Comes from the VERSION line of the header that read() writes, not from a setting.
    EXPECT_EQ(ctx.configVersion, 400);
}

TEST_F(ConfigTest, FaultsAreReported) {
    // Written out in full because read() puts the right owner in its header.
    writeTextFile("o.cfg", "VANDU PREFS\nOWNER:Other\nVERSION:400\n\n[Settings]\n[-- END --]\n");
    ASSERT_EQ(tsContextInit(&ctx), 0);
    ctx.configPath = "o.cfg";
    EXPECT_EQ(tsReadConfig(&ctx), 14);
    EXPECT_STREQ(kvnErrorText(), "Config 'o.cfg' has wrong owner 'Other'- should be 'ZadevOdediz'");
    tsContextFree(&ctx);

    // A font cache path longer than its field is refused, never cut silently.
    EXPECT_EQ(read("System Font Cache =" + std::string(512, 'c') + ";\n"), 13);
    tsContextFree(&ctx);
    // At 511 characters the path is accepted and at 512 it is refused, so the longest path leaves
    // room for the terminating null in 512 bytes. The length check after it shows that nothing was
    // cut.
    EXPECT_EQ(read("System Font Cache =" + std::string(511, 'c') + ";\n"), 0);
    EXPECT_EQ(strlen(ctx.fontCachePath), 511u);
}

}  // namespace
