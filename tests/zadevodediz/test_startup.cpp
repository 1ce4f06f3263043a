// The server program's start-up, run as a separate process in a fresh folder.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tests/zadevodediz/servertest.h"
#include "zadevodediz/tscommands.h"

namespace {

// Runs the server program as a separate process with chosen arguments and checks what it leaves
// behind: exit status, standard output and error, the log and the result document. Files are read
// and written by relative path, so a test sees what it wrote itself, what the program created and
// what linkResources supplied. Tests that need a working configuration therefore call
// linkResources before they name or read server.cfg. ResultDoc parses the results, and the steps
// found in it, in order, show how far start-up came.
class StartupTest : public KvnDirTest {};

TEST_F(StartupTest, NoArgumentsWritesDefaultsAndTheSummary) {
    ProcResult r = runServer({});
    EXPECT_EQ(r.status, 10);
    std::string cfg = readTextFile("default.cfg");
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the file.
    EXPECT_EQ(cfg.rfind("VANDU PREFS\nOWNER:ZadevOdediz\nVERSION:400\n", 0), 0u) << cfg;
    EXPECT_NE(cfg.find("Max Pages Per Block =200;"), std::string::npos);
    EXPECT_NE(cfg.find("Hyphenation Dict =hyphenation/hyph-en-us.tex;"), std::string::npos);
    EXPECT_NE(cfg.find("[SPOOLER]"), std::string::npos);

    const std::string& err = r.err;
    size_t created = err.find("Created default config file 'default.cfg'");
    // The heading is 17 characters long with its line feed, which is the 17 used below to cut out
    // the list between heading and usage text.
    size_t summary = err.find("COMMAND SUMMARY:\n");
    size_t missing = err.find("Missing arguments: \nUsage: ");
    ASSERT_NE(created, std::string::npos) << err;
    ASSERT_NE(summary, std::string::npos);
    ASSERT_NE(missing, std::string::npos);
    // The offsets prove the order on standard error: the file is reported first, then the command
    // list, then the complaint that ends the run.
    EXPECT_LT(created, summary);
    EXPECT_LT(summary, missing);
    EXPECT_NE(err.find("\t-pdfspool\n", missing), std::string::npos);

    // 39 lines, the 77 names sorted byte-wise and numbered from 1.
    std::string list = err.substr(summary + 17, missing - summary - 17);
    // Empty lines are skipped, so blank lines around the list do not count towards the 39.
    std::vector<std::string> lines;
    for (size_t from = 0, nl; (nl = list.find('\n', from)) != std::string::npos; from = nl + 1)
        if (nl > from) lines.push_back(list.substr(from, nl - from));
    // Two names to a line give 38 full lines for 76 names, and the 77th takes one more.
    EXPECT_EQ(lines.size(), 39u);
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        // Entries "NN. 'name'".
        for (size_t at = 0; (at = line.find(". '", at)) != std::string::npos;) {
            // The match stands on the dot, so the number is found by walking back over the digits
            // before it: in "12. 'name'" the walk goes from the dot to the 1.
            size_t digits = at;
            while (digits > 0 && isdigit(static_cast<unsigned char>(line[digits - 1]))) digits--;
            size_t close = line.find('\'', at + 3);
            ASSERT_NE(close, std::string::npos) << line;
            // The number must be one more than the count of names read so far, which proves that
            // numbering runs across a line before it goes down to the next.
            EXPECT_EQ(std::stoi(line.substr(digits, at - digits)), int(names.size()) + 1);
            names.push_back(line.substr(at + 3, close - at - 3));
            at = close + 1;
        }
    }
    std::vector<std::string> expected(tsCommandNames, tsCommandNames + TS_COMMAND_COUNT);
    // The command table need not be in sorted order itself, so a sorted copy is what the printed
    // names are compared with.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // The odd last name stands alone.
    EXPECT_EQ(lines.back().rfind("\t77. '", 0), 0u);
    // In "\t77. '" the dot is at offset 3, so a search from offset 5 passes over the first entry
    // and would find only a second one on the line.
    EXPECT_EQ(lines.back().find(". '", 5), std::string::npos);

    // A second start leaves an operator's file as it is.
    writeTextFile("default.cfg", cfg + "# edited\n");
    // The appended line makes the file differ from the defaults, so a rewrite by the second start
    // would show up in the comparison.
    ProcResult again = runServer({});
    EXPECT_EQ(again.status, 10);
    EXPECT_EQ(readTextFile("default.cfg"), cfg + "# edited\n");
    EXPECT_EQ(again.err.find("Created default config file"), std::string::npos);
    EXPECT_NE(again.err.find("COMMAND SUMMARY:"), std::string::npos);
}

TEST_F(StartupTest, OptionErrorsEndWithCode10) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        bool declaration;  // a command file was named
    } cases[] = {
        {{"-c"}, "Missing arguments: Config filename missing for '-c'", false},
        {{"-v", "-x", "842", "0", "0", "595"},
         "Missing arguments: Page size/number missing for '-x'",
         false},
        {{"-d", "job.xml"}, "Missing arguments: -c <config> is required", true},
        {{"-d"}, "Missing arguments: -c <config> is required", false},
    };
    // Each case must fail while the arguments are checked, so no configuration file or resources
    // are set up first.
    for (const Case& c : cases) {
        ProcResult r = runServer(c.args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, 10);
        const char* decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        // The XML declaration is expected on standard output just for the case that names a
        // command file; a bare -d names none and gets the results without it.
        EXPECT_EQ(r.out.rfind(decl, 0) == 0, c.declaration) << r.out;
        // The declaration is cut off before parsing when it is there, so both forms of output go
        // through the same checks.
        ResultDoc doc(r.out.rfind(decl, 0) == 0 ? r.out.substr(strlen(decl)) : r.out);
        ASSERT_TRUE(doc.ok()) << r.out;
        EXPECT_EQ(doc.text("Args", "Status"), "Error");
        EXPECT_EQ(doc.code("Args"), "10");
        EXPECT_EQ(doc.text("Args", "Detail"), c.message);
        EXPECT_NE(r.err.find(c.message), std::string::npos);
        // Args as the sole step shows that start-up stopped before it tried the configuration.
        EXPECT_EQ(stepNames(doc), std::vector<std::string>{"Args"});
    }
}

TEST_F(StartupTest, VerifyRunsEveryStepWithTheShippedConfiguration) {
    linkResources();
    // The test creates no none.xml, so status 0 also requires that a verifying run succeeds
    // without the command document. The unknown -bogus stands before -t to show that what follows
    // it is dropped as well.
    ProcResult r = runServer(
        {"-c", "server.cfg", "-v", "-d", "none.xml", "-l", "r.xml", "-bogus", "-t", "late.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
    EXPECT_EQ(lint.status, 0) << lint.err;
    std::string text = readTextFile("r.xml");
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    // Parsing starts after the first line feed, which skips the declaration checked just above.
    ResultDoc doc(text.substr(text.find('\n') + 1));
    ASSERT_TRUE(doc.ok()) << text;
    // The whole list is compared, so an added, missing or reordered step fails here.
    EXPECT_EQ(stepNames(doc),
              (std::vector<std::string>{"Args", "Config", "LogFile", "RunwayInit", "FontPaths"}));
    for (const char* step : {"Args", "Config", "LogFile", "RunwayInit", "FontPaths"})
        EXPECT_EQ(doc.text(step, "Status"), "OK") << step;

    // The arguments up to the first one not recognised.
    std::string log = readTextFile("log.txt");
    // Each argument is logged with a space after it, hence the space before the line feed.
    std::string started =
        "Started " + serverProgram() + " -c server.cfg -v -d none.xml -l r.xml \n";
    EXPECT_NE(log.find(started), std::string::npos) << log;
    EXPECT_EQ(log.find("-bogus"), std::string::npos);
    EXPECT_NE(log.find("Completed"), std::string::npos);
}

TEST_F(StartupTest, ConfigurationFaultsNameTheirStep) {
    linkResources();
    std::string shipped = readTextFile("server.cfg");
    // Returns the shipped configuration with the first occurrence of one setting replaced. If the
    // setting is not there, the expectation fails and the text comes back unchanged, since replace
    // at npos would throw.
    auto variant = [&](const std::string& from, const std::string& to) {
        std::string text = shipped;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        // The exit status is kept apart from the step's code because they can differ: a
        // configuration of version 401 gives the step a Warning with code 2, yet the program ends
        // with 0.
        int status;
        const char* failedStep;
        const char* status2;
        const char* code;
        const char* detail;
    } cases[] = {
        {"owner", variant("OWNER:ZadevOdediz", "OWNER:Other"), 14, "Config", "Error", "14",
         "Unexpected format: Config 'c.cfg' has wrong owner 'Other'- should be 'ZadevOdediz'"},
        {"newer", variant("VERSION:400", "VERSION:401"), 0, "Config", "Warning", "2",
         "Config 'c.cfg' version (401) later than program version 400"},
        {"fonts", variant("Built in Fonts Dir =fonts;", "Built in Fonts Dir =nofonts;"), 5,
         "Config", "Error", "5", "Built in fonts directory: nofonts "},
        {"profile",
         variant("CMYK Profile =profiles/USWebCoatedSWOP.icc;", "CMYK Profile =profiles/none.icc;"),
         5, "RunwayInit", "Error", "5", "profiles/none.icc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile("c.cfg", c.text);
        ProcResult r = runServer({"-c", "c.cfg", "-v", "-d", "none.xml", "-l", "r.xml"});
        EXPECT_EQ(r.status, c.status) << r.err;
        ResultDoc doc(readTextFile("r.xml"));
        ASSERT_TRUE(doc.ok());
        EzxmlNode* step = doc.step(c.failedStep);
        ASSERT_NE(step, nullptr);
        EzxmlNode* status = ezxml_child_named(step, "Status");
        ASSERT_NE(status, nullptr);
        // The step's last Status is the one this fault added.
        while (status->next) status = status->next;
        EXPECT_STREQ(status->txt, c.status2);
        EXPECT_EQ(doc.code(c.failedStep), c.code);
        std::string detail = doc.text(c.failedStep, "Detail");
        // The expected detail is matched as a part of the text, so the program may put more words
        // around it.
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    }

    // Missing hyphenation patterns do not stop start-up: only hyphenating
    // text needs them.
    writeTextFile("c.cfg", variant("Hyphenation Dict =hyphenation/hyph-en-us.tex;",
                                   "Hyphenation Dict =hyphenation/none.tex;"));
    // The same kind of edit that stops start-up for a missing profile must pass here, with
    // FontPaths still reported OK.
    ProcResult r = runServer({"-c", "c.cfg", "-v", "-d", "none.xml", "-l", "r.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    ResultDoc doc(readTextFile("r.xml"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.text("FontPaths", "Status"), "OK");
}

// -f writes the installed faces of the configured folder after the start-up
// steps and ends with 0.
TEST_F(StartupTest, FontDumpListsTheConfiguredFolder) {
    linkResources();
    ProcResult r = runServer({"-c", "server.cfg", "-f", "-l", "r.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    ResultDoc doc(readTextFile("r.xml"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.text("FontPaths", "Status"), "OK");
    EzxmlNode* paths = doc.step("FontPaths");
    EzxmlNode* system = paths ? ezxml_child_named(paths, "SystemFonts") : nullptr;
    ASSERT_NE(system, nullptr);
    EXPECT_STREQ(ezxml_child_named(system, "path")->txt, "fonts");
    int fonts = 0;
    // Faces are counted as Font elements and compared with the .ttf and .otf files in the folder,
    // so the test needs no fixed number and follows changes to the shipped fonts.
    for (EzxmlNode* f = ezxml_child_named(paths, "Font"); f; f = f->next) fonts++;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator("fonts/"))
        files += e.path().extension() == ".ttf" || e.path().extension() == ".otf";
    EXPECT_EQ(fonts, files);
    // Without this, an empty folder and an empty dump would agree at 0 and the test would pass.
    EXPECT_GT(files, 0);
}

TEST_F(StartupTest, ALongCommandLineIsCutInTheLog) {
    linkResources();
    std::vector<std::string> args{"-c", "server.cfg"};
    // 400 times " -v" is 1,200 characters, more than the block holds whatever the length of the
    // program's path.
    for (int i = 0; i < 400; i++) args.push_back("-v");
    ProcResult r = runServer(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string log = readTextFile("log.txt");
    size_t from = log.find("Started ");
    ASSERT_NE(from, std::string::npos);
    size_t end = log.find('\n', from);
    EXPECT_EQ(end - from, 1023u);  // the 1,024-byte block less its terminator
    // The search starts at the end of the cut line, so the entry must come after it, and the cut
    // must not have cost the line its line feed.
    EXPECT_NE(log.find("Completed", end), std::string::npos);
}

TEST_F(StartupTest, AResultFileThatCannotBeWrittenEndsAJobRun) {
    linkResources();
    // The folder "missing" is never created, so opening the result file fails although the
    // start-up steps themselves can succeed.
    ProcResult r = runServer({"-c", "server.cfg", "-v", "-d", "none.xml", "-l", "missing/r.xml"});
    EXPECT_EQ(r.status, 5);
    // The results reach the caller on standard output instead.
    EXPECT_NE(r.out.find("<FontPaths>"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Could not open xml results file missing/r.xml"), std::string::npos);
}

}  // namespace
