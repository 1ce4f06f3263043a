// The conversion driver over files made here: which text files the Text
// Path gives and how the DOCUMENT texts frame them, picture files, and the
// switches that refuse or write nothing.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/doc/tagfile.h"
#include "tests/lorvi4/lorvitest.h"
#include "tests/runway2/document/threadtest.h"

namespace {

namespace fs = std::filesystem;

// Runs whole conversions through lorviRunGuarded and checks the return code, the error text, the
// messages and the files that land below out/. Each test hands control lines, PDF bytes and a page
// range to Convert, which starts from an empty out/ and a new state, so one test can convert
// several times without earlier results showing. What was written is then read back with OutFiles
// and readTextFile, or through unzip for the package.
const std::string kStyle =
    "[DOCUMENT]\nStart=<doc>\\n;\nEnd=</doc>\\n;\n[-- END --]\n"
    "[PAGE]\nStart=;\nEnd=\\n;\n[-- END --]\n"
    "[PARA]\nStart=;\nEnd=\\n;\n[-- END --]\n"
    "[CHAR MAP]\nxe001= ;\nUTF-8 Output=true;\n[-- END --]\n";

// Every file below out/, sorted.
std::vector<std::string> OutFiles() {
    std::vector<std::string> files;
    // The iterator throws on a folder that is not there, and a conversion that wrote nothing may
    // leave none, so that case gives an empty list.
    if (!fs::exists("out")) return files;
    for (const auto& e : fs::recursive_directory_iterator("out"))
        if (e.is_regular_file()) files.push_back(e.path().string());
    // Directory order is unspecified; the expected lists are written in sorted order.
    std::sort(files.begin(), files.end());
    return files;
}

// The inherited doc stays null in these tests, since the run gets a path and not an open document.
class LorviDriverTest : public LorviTest {
protected:
    // Converts pages first..last (0-based) of the document with the
    // controls; the run's result.
    int Convert(const std::string& controls, const std::string& pdf, int32_t first, int32_t last,
                const std::string& sections = kStyle) {
        fs::remove_all("out");
        // SetUp has already made a state, so it is freed before the pointer is replaced; TearDown
        // frees the last one. A new state keeps controls of one conversion out of the next.
        lorviStateFree(state);
        state = lorviStateCreate();
        // ASSERT_NE would not compile here, as it returns no value and this method returns an int.
        EXPECT_NE(state, nullptr);
        // Said must find only what this run reports.
        messages.clear();
        lorviSetSink(state, Keep, this);
        // A configuration that fails to load ends the call with its own code, before any document
        // is written.
        if (int rc = Load(LorviConfig(500, controls, sections))) return rc;
        writeTextFile("doc.pdf", pdf);
        const char* const paths[1] = {"doc.pdf"};
        return lorviRunGuarded(state, paths, 1, first, last);
    }
};

// Runs three pages through different Text Path templates and compares the complete file list, so a
// file too many fails as well as a missing one.
TEST_F(LorviDriverTest, TheTextPathChoosesTheFiles) {
    const std::string text = "Text Output =true;\n";
    // The range is 0-based while PAGENUM counts from 1: first 1 and last 40 of three pages give
    // p0002 and p0003. A last of -1 means up to the last page. PAGENUM writes four digits by
    // default, and [PAGENUM 0 1] writes page index 2 as plain 3.
    const struct {
        const char* what;
        std::string controls;
        int32_t first, last;
        std::vector<std::string> files;
    } cases[] = {
        {"one file", text + "Text Path =out/all.txt;\n", 0, -1, {"out/all.txt"}},
        {"a file per page",
         text + "Text Path =out/p[PAGENUM].txt;\n",
         0,
         -1,
         {"out/p0001.txt", "out/p0002.txt", "out/p0003.txt"}},
        {"a range past the end is clamped",
         text + "Text Path =out/p[PAGENUM].txt;\n",
         1,
         40,
         {"out/p0002.txt", "out/p0003.txt"}},
        {"folders of the name are made",
         text + "Text Path =out/a/b/[PAGENUM 0 1].txt;\n",
         2,
         2,
         {"out/a/b/3.txt"}},
        {"without text output nothing", "Text Path =out/all.txt;\n", 0, -1, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Convert(c.controls, numberedPages(3), c.first, c.last), 0)
            << c.what << ": " << kvnErrorText();
        EXPECT_EQ(OutFiles(), c.files) << c.what;
    }
}

TEST_F(LorviDriverTest, DocumentTextsFrameTheWholeOutput) {
    ASSERT_EQ(Convert("Text Output =true;\nText Path =out/all.txt;\n", numberedPages(3), 0, -1), 0)
        << kvnErrorText();
    const std::string all = readTextFile("out/all.txt");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(all.rfind("<doc>\n", 0), 0u) << all;
    // "</doc>\n" is seven characters long.
    EXPECT_EQ(all.substr(all.size() - 7), "</doc>\n") << all;
    const size_t p1 = all.find("P1"), p2 = all.find("P2"), p3 = all.find("P3");
    // Checking P3 is enough: npos is the largest size_t, so a missing P1 or P2 fails one of the
    // comparisons below.
    ASSERT_NE(p3, std::string::npos) << all;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);

    // Page files: Start opens the first, End closes the last.
    ASSERT_EQ(
        Convert("Text Output =true;\nText Path =out/p[PAGENUM].txt;\n", numberedPages(3), 0, -1), 0)
        << kvnErrorText();
    const std::string first = readTextFile("out/p0001.txt"), middle = readTextFile("out/p0002.txt"),
                      last = readTextFile("out/p0003.txt");
    EXPECT_EQ(first.rfind("<doc>\n", 0), 0u) << first;
    EXPECT_EQ(first.find("</doc>"), std::string::npos) << first;
    EXPECT_NE(middle.find("P2"), std::string::npos) << middle;
    // "doc>" is part of both the opening and the closing tag, so one search rules out both.
    EXPECT_EQ(middle.find("doc>"), std::string::npos) << middle;
    EXPECT_EQ(last.find("<doc>"), std::string::npos) << last;
    EXPECT_EQ(last.substr(last.size() - 7), "</doc>\n") << last;
}

TEST_F(LorviDriverTest, PicturesAreWrittenWhereTheImagePathSays) {
    const std::string page = LinesPage({"A picture follows"}, true);
    // Text Output is not set, so the picture has to be the only file.
    ASSERT_EQ(Convert("Image Output =true;\nImage Path =out/img/[PAGENUM]-[PIC_NUM].png;\n", page,
                      0, -1, kStyle + "[IMAGE STYLE]\nFile Format =PNG;\n[-- END --]\n"),
              0)
        << kvnErrorText();
    const std::vector<std::string> files = OutFiles();
    // Stops the test before files[0] is read from an empty list.
    ASSERT_EQ(files.size(), 1u);
    // The page part is fixed, but the picture number after the dash is left open.
    EXPECT_EQ(files[0].rfind("out/img/0001-", 0), 0u) << files[0];
    // These eight bytes are the signature that opens every PNG file.
    EXPECT_EQ(readTextFile(files[0]).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// Each row must return its own code, leave a matching error text and write no file at all.
TEST_F(LorviDriverTest, SwitchesWithoutTheirPathsAreRefused) {
    const struct {
        const char* what;
        std::string controls;
        int code;
        const char* message;
    } cases[] = {
        {"text output without a Text Path", "Text Output =true;\n", 15,
         "No 'Text Path' set for text output"},
        {"image output without an Image Path", "Image Output =true;\n", 15,
         "No 'Image Path' set for image output"},
        {"bookmarks without a Bookmark Path", "Bookmarks =true;\n", 26,
         "Bookmark path has not been defined"},
        {"a name leading out of its folder",
         "Text Output =true;\nText Path =out/../../[PAGENUM].txt;\n", 6, "leaves its folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Convert(c.controls, LinesPage({"Words"}, true), 0, -1), c.code) << c.what;
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos)
            << c.what << ": " << kvnErrorText();
        EXPECT_EQ(OutFiles(), std::vector<std::string>{}) << c.what;
        // out/../../ climbs to the parent of the working folder, where page 1 would have become
        // 0001.txt.
        EXPECT_FALSE(fs::exists("../0001.txt")) << c.what;
    }
}

// The run succeeds with 0 although it has nothing to write: the missing threads are only a
// message, and neither the text nor the package appears.
TEST_F(LorviDriverTest, ThreadOutputWithoutThreadsWritesNothing) {
    ASSERT_EQ(Convert("Output Threads =true;\nText Path =out/t.txt;\nOEB Path =out/b.opf;\n",
                      numberedPages(2), 0, -1),
              0)
        << kvnErrorText();
    EXPECT_TRUE(Said("No threads in document"));
    EXPECT_EQ(OutFiles(), std::vector<std::string>{});
}

TEST_F(LorviDriverTest, AnEpubPackageHoldsTheConvertedText) {
    ASSERT_EQ(Convert("Text Output =true;\nText Path =out/book/OPS/[CLEAN_FILENAME].htm;\n"
                      "Epub Path =out/book.epub;\n",
                      numberedPages(2), 0, -1),
              0)
        << kvnErrorText();
    // The -Z1 switch lists the entry names one per line in archive order, which the check for the
    // first entry relies on.
    ProcResult names = procRun({"unzip", "-Z1", "out/book.epub"});
    ASSERT_EQ(names.status, 0) << names.err;
    // "mimetype" first, then the package files and the converted text.
    EXPECT_EQ(names.out.rfind("mimetype\n", 0), 0u) << names.out;
    EXPECT_NE(names.out.find("META-INF/container.xml\n"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("OPS/doc.opf\n"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("OPS/doc.htm\n"), std::string::npos) << names.out;
    // The -p switch sends the entry's content to standard output, so a missing entry shows up as
    // text without P2.
    ProcResult text = procRun({"unzip", "-p", "out/book.epub", "OPS/doc.htm"});
    EXPECT_NE(text.out.find("P2"), std::string::npos) << text.out;
}

// Thread output comes first of the main outputs: structured output and the
// OEB package of page output are left out.
TEST_F(LorviDriverTest, ThreadsAreWrittenOneFileEachAsTheTextPathSays) {
    // Both other outputs are switched on so that the exact file lists below prove that they yield
    // to the threads.
    const std::string controls =
        "Output Threads =true;\nStructured Output =true;\nOEB Path =out/b.opf;\n";
    ASSERT_EQ(
        Convert(controls + "Text Path =out/[THREAD_TITLE].txt;\n", threadtest::TwoThreads(), 0, -1),
        0)
        << kvnErrorText();
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"out/Left story.txt", "out/Right story.txt"}));
    const std::string left = readTextFile("out/Left story.txt");
    EXPECT_EQ(left.rfind("<doc>\n", 0), 0u) << left;
    EXPECT_EQ(left.substr(left.size() - 7), "</doc>\n") << left;
    // The frame texts hold no capital L or R, so these letters can only come from the stories.
    EXPECT_NE(left.find("L"), std::string::npos) << left;
    EXPECT_EQ(left.find("R"), std::string::npos) << left;

    // One name for both: one file, framed once, the left story first.
    ASSERT_EQ(Convert(controls + "Text Path =out/all.txt;\n", threadtest::TwoThreads(), 0, -1), 0)
        << kvnErrorText();
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"out/all.txt"});
    const std::string all = readTextFile("out/all.txt");
    EXPECT_EQ(all.rfind("<doc>\n", 0), 0u) << all;
    // The search starts at 1 to skip the opening tag at 0; a further one would mean that the
    // second story was framed again.
    EXPECT_EQ(all.find("<doc>", 1), std::string::npos) << all;
    ASSERT_NE(all.find("R"), std::string::npos) << all;
    EXPECT_LT(all.find("L"), all.find("R")) << all;
}

TEST_F(LorviDriverTest, StructuredOutputWritesTheTagTree) {
    ASSERT_EQ(Convert("Structured Output =true;\nText Path =out/tree.txt;\n", taggedFile(), 0, -1),
              0)
        << kvnErrorText();
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"out/tree.txt"});
    const std::string tree = readTextFile("out/tree.txt");
    EXPECT_EQ(tree.rfind("<doc>\n", 0), 0u) << tree;
    EXPECT_EQ(tree.substr(tree.size() - 7), "</doc>\n") << tree;
    const size_t heading = tree.find("Annual report"), body = tree.find("First paragraph.");
    // Only the paragraph needs this check, since a heading not found is npos and fails the
    // comparison.
    ASSERT_NE(body, std::string::npos) << tree;
    EXPECT_LT(heading, body) << tree;
}

TEST_F(LorviDriverTest, AStyleSheetIsWrittenAndListedInThePackage) {
    // A semicolon ends a value, so the one belonging to the style rule is written as \\; and
    // appears as a plain semicolon in the sheet. Format lists FontDef through INFOTABLE, and the
    // first font has index 0, hence .f0.
    const std::string sheet =
        "[CSS STYLE]\nPath=out/[CLEAN_FILENAME].css;\nFormat=[INFOTABLE FontDef];\n"
        "FontDef=.f[IINDEX] { font-size: [FONTSIZE 1]pt\\; };\nColorDef=;\nParaDef=;\n"
        "PictureDef=;\nGalleyDef=;\nGenSetDef=;\n[-- END --]\n";
    const std::string controls =
        "Text Output =true;\nText Path =out/all.txt;\nOEB Path =out/b.opf;\n";
    ASSERT_EQ(Convert(controls, numberedPages(2), 0, -1, kStyle + sheet), 0) << kvnErrorText();
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"out/all.txt", "out/b.opf", "out/doc.css"}));
    const std::string css = readTextFile("out/doc.css");
    EXPECT_NE(css.find(".f0 { font-size: 36.00pt; }"), std::string::npos) << css;
    const std::string opf = readTextFile("out/b.opf");
    // The sheet lies beside the package in out/, and its href is the bare file name.
    EXPECT_NE(
        opf.find("\t\t<item id=\"style\" href=\"doc.css\" media-type=\"text/x-oeb1-css\" />\n"),
        std::string::npos)
        << opf;

    // A sheet section missing a key is said; the conversion goes on.
    ASSERT_EQ(Convert(controls, numberedPages(2), 0, -1,
                      kStyle + "[CSS STYLE]\nPath=out/x.css;\n[-- END --]\n"),
              0)
        << kvnErrorText();
    EXPECT_TRUE(Said("Error loading CSS preferences"));
    // Convert emptied out/ before this run, so the text read here cannot be left over from the
    // first one.
    EXPECT_NE(readTextFile("out/all.txt").find("P2"), std::string::npos);
}

}  // namespace
