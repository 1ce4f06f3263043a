// Find-and-replace commands run as whole jobs of the server program on
// corpus files: page text, link targets and the document information,
// regular expressions, characters a font lacks and refused settings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/write/dpserialise.h"
#include "tests/zadevodediz/commands/assemblejob.h"

namespace {

// The search resumes one byte after each hit, so overlapping matches count separately: "aa" is
// found twice in "aaa". The words the tests look for cannot overlap themselves, so for them this
// is the plain number of occurrences.
int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

// The sums of the replaced and skipped counts of the log's lines.
std::pair<int, int> LoggedCounts(const std::string& log) {
    // The middle text has to match the log letter for letter, its spelling included. If it
    // differed, the loop would stop at the first head it found and the sums would stay at zero.
    static const std::string head = "Replaced ", middle = " occurences, skipped ";
    std::pair<int, int> sum{0, 0};
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t mid = log.find(middle, at);
        if (mid == std::string::npos) break;
        // stoi reads the digits and stops at the first other character, so "Replaced 23
        // occurences, skipped 0" adds 23 and 0. It throws if no number follows the text.
        sum.first += std::stoi(log.substr(at + head.size()));
        sum.second += std::stoi(log.substr(mid + middle.size()));
    }
    return sum;
}

// ReplaceJob runs one job and refreshes the log, and the tests then compare three views of it: the
// exit status, the result XML and the text of the output file.
class ReplaceJobTest : public AssembleJobTest {
protected:
    // A job over the corpus file with the commands; the server log kept in
    // `log`.
    int ReplaceJob(const std::string& input, const std::string& commands,
                   const std::string& output = "out.pdf") {
        // The commands and file names are pasted into the XML unescaped, so a caller must pass
        // text that is already valid inside an element. The input name is resolved through Corpus,
        // which makes this helper unfit for files a test writes itself.
        int status =
            Job("<ZadevOdediz><Input><File>" + Corpus(input) + "</File></Input><Output><File>" +
                output + "</File></Output><Commands>" + commands + "</Commands></ZadevOdediz>");
        // A missing log becomes an empty string, which LoggedCounts turns into (0, 0). The file is
        // read whole, so a test that wants the counts of one job alone has to remove log.txt
        // before running it.
        log = std::filesystem::exists("log.txt") ? readTextFile("log.txt") : "";
        return status;
    }
    // The options land inside the Replace element, ahead of From, so a setting passed here sits on
    // that one replacement, while one written beside it in the command string sits on the Command.
    // Both placements are used below. The two texts are not escaped.
    static std::string Replace(const std::string& from, const std::string& to,
                               const std::string& options = "") {
        return "<Replace>" + options + "<From><Text>" + from + "</Text></From><To><Text>" + to +
               "</Text></To></Replace>";
    }
    // With --noout xmllint prints no document and its exit status tells whether r.xml parses as
    // well-formed XML.
    void ExpectLintClean() {
        ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
    }
    // Holds the log as of the last ReplaceJob call; calling Job directly leaves it unchanged.
    std::string log;
};

// The 23 is checked from two sides, the text extracted from the output and the counts the server
// logged, so a wrong count in the log cannot hide behind a right page or the reverse.
TEST_F(ReplaceJobTest, WholeWordsReplacedOnEveryPageAndCounted) {
    ASSERT_EQ(ReplaceJob("pdflatex-4-pages.pdf",
                         "<Command Name=\"Replace Text\"><MatchCase>true</MatchCase>"
                         "<WholeWords>true</WholeWords>" +
                             Replace("Hello", "Howdy") + "</Command>"),
              0)
        << text;
    ExpectLintClean();
    EXPECT_EQ(DetailCode(), "<none>") << text;
    const std::string out = pdfToText("out.pdf").out;
    EXPECT_EQ(Count(out, "Howdy"), 23);
    EXPECT_EQ(Count(out, "Hello"), 0);
    EXPECT_EQ(LoggedCounts(log), std::make_pair(23, 0)) << log;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0) << qpdfCheck("out.pdf").out;
}

// The group captures "el", and the C++ literal "T\\1l" reaches the server as T\1l, so "Hello"
// becomes "T" + "el" + "l" = "Tell". The count equals the 23 plain matches of the first test.
TEST_F(ReplaceJobTest, RegularExpressionRewritesGroups) {
    ASSERT_EQ(ReplaceJob("pdflatex-4-pages.pdf",
                         "<Command Name=\"Replace Text\"><UseRegExp>true</UseRegExp>" +
                             Replace("H(el)lo", "T\\1l") + "</Command>"),
              0)
        << text;
    const std::string out = pdfToText("out.pdf").out;
    EXPECT_EQ(Count(out, "Tell"), 23);
    EXPECT_EQ(Count(out, "Hello"), 0);
}

// Three runs on the same file: a short replacement with a character the font lacks, a very long
// one, and the short one again with Force. The first two must fail, the last must succeed.
TEST_F(ReplaceJobTest, MissingCharacterStopsTheJobUnlessForced) {
    EXPECT_NE(ReplaceJob("pdflatex-4-pages.pdf",
                         "<Command Name=\"Replace Text\"><MatchCase>true</MatchCase>" +
                             Replace("Hello", "Hell€") + "</Command>"),
              0);
    ExpectLintClean();
    EXPECT_EQ(DetailCode(), "15") << text;
    EXPECT_NE(DetailText().find("Character '€' with code 8364 required to replace text 'Hello' "
                                "with 'Hell€' is not available in font 'CMR10'"),
              std::string::npos)
        << text;
    // The refusal has to come before anything is saved. This check must stay ahead of the forced
    // run, which does write out.pdf.
    EXPECT_FALSE(std::filesystem::exists("out.pdf"));
    // The log numbers pages from 0, so this is the first page.
    EXPECT_NE(log.find("Error during search & replace page 0 in "), std::string::npos) << log;

    // A long replacement: the message is cut to 298 bytes, between
    // characters (xmllint reads the result as UTF-8).
    std::string longer = "€";
    // The replacement takes 3 bytes for the euro sign and 2 for each of the 200 accented letters,
    // 403 in all, so the message is sure to pass the limit and the cut falls among the two-byte
    // letters.
    for (int i = 0; i < 200; i++) longer += "é";
    EXPECT_NE(ReplaceJob("pdflatex-4-pages.pdf", "<Command Name=\"Replace Text\">" +
                                                     Replace("Hello", longer) + "</Command>"),
              0);
    ExpectLintClean();
    const std::string detail = DetailText();
    const size_t message = detail.find("Character '");
    ASSERT_NE(message, std::string::npos) << detail;
    // The message runs to the end of the detail, so the difference is its length in bytes. Cutting
    // between two-byte characters gives up at most one byte, hence 298 or 297 and nothing shorter.
    EXPECT_LE(detail.size() - message, 298u);
    EXPECT_GE(detail.size() - message, 297u);

    ASSERT_EQ(
        ReplaceJob("pdflatex-4-pages.pdf",
                   "<Command Name=\"Replace Text\"><Force>true</Force>" +
                       Replace("Hello", "Hell€", "<MatchCase>true</MatchCase>") + "</Command>"),
        0)
        << text;
    // Only the absence of the old word is checked; what the forced run puts in place of the
    // missing character is left open.
    EXPECT_EQ(Count(pdfToText("out.pdf").out, "Hello"), 0);
}

// Covers three places outside the page text proper: link targets, the document information changed
// along with text through ReplaceProperties, and the same information changed by its own command.
TEST_F(ReplaceJobTest, HyperlinkTargetsAndDocumentInformation) {
    ASSERT_EQ(ReplaceJob("libre-office-link.pdf", "<Command Name=\"Replace Hyperlinks\">" +
                                                      Replace(".com/", ".org/") + "</Command>"),
              0)
        << text;
    // Link targets do not appear in extracted page text, so the file's objects are searched as
    // JSON instead.
    const std::string json = qpdfJson("out.pdf").out;
    EXPECT_NE(json.find(".org/"), std::string::npos);
    EXPECT_EQ(json.find(".com/"), std::string::npos);
    EXPECT_EQ(LoggedCounts(log).first, 1) << log;

    // Once per Replace element, whatever the page count.
    std::filesystem::remove("log.txt");
    ASSERT_EQ(ReplaceJob("pdflatex-4-pages.pdf",
                         "<Command Name=\"Replace Text\"><ReplaceProperties/>" +
                             Replace("TeX", "LaTeX", "<MatchCase>true</MatchCase>") + "</Command>"),
              0)
        << text;
    EXPECT_NE(procRun({"pdfinfo", "out.pdf"}).out.find("Creator:         LaTeX"),
              std::string::npos);
    // "LaTeX" itself contains "TeX", so a second pass over the property would yield "LaLaTeX". Its
    // absence shows that the replacement ran once although the document has four pages.
    EXPECT_EQ(procRun({"pdfinfo", "out.pdf"}).out.find("LaLaTeX"), std::string::npos);

    // Alone it adds no Status.
    ASSERT_EQ(ReplaceJob("pdflatex-4-pages.pdf", "<Command Name=\"Replace Properties\">" +
                                                     Replace("TeX", "TeXX") + "</Command>"),
              0)
        << text;
    // The result tree is that of the job just run. The missing Status is expected here, so the
    // proof that the command worked is the changed property below.
    EzxmlNode* command = FindNamed(result->root(), "Command");
    ASSERT_NE(command, nullptr) << text;
    EXPECT_EQ(ezxml_child_named(command, "Status"), nullptr) << text;
    EXPECT_NE(procRun({"pdfinfo", "out.pdf"}).out.find("TeXX"), std::string::npos);
}

TEST_F(ReplaceJobTest, RefusedSettingsNameTheirFaultAndSaveNothing) {
    // A null code marks the case that is not refused but ends with a warning; its message is then
    // unused. There, EndPage 9 is lowered to 4 while StartPage stays 9, which leaves an empty
    // range.
    struct Case {
        const char* name;
        std::string commands;
        const char* code;
        const char* message;
    } cases[] = {
        {"no From",
         "<Command Name=\"Replace Text\"><Replace><To><Text>x</Text></To></Replace></Command>",
         "12", "\"From\" missing from Replace Text Command"},
        {"no To",
         "<Command Name=\"Replace Text\"><Replace><From><Text>x</Text></From></Replace>"
         "</Command>",
         "12", "\"To\" missing from Replace Text Command"},
        {"FontSize not a number",
         "<Command Name=\"Replace Text\"><Replace><From><Text>Hello</Text></From><To>"
         "<Text>x</Text><FontSize>abc</FontSize></To></Replace></Command>",
         "24", "'abc' in tag FontSize"},
        {"pattern that does not compile",
         "<Command Name=\"Replace Text\"><UseRegExp>1</UseRegExp>" + Replace("(", "x") +
             "</Command>",
         "12", "Regular expression '(': missing closing parenthesis at offset 1"},
        {"page beyond the document",
         "<Command Name=\"Replace Text\"><StartPage>9</StartPage><EndPage>9</EndPage>" +
             Replace("Hello", "x") + "</Command>",
         nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so that a file left by an earlier run cannot be taken for this
        // one's output.
        std::filesystem::remove("out.pdf");
        const int status = ReplaceJob("pdflatex-4-pages.pdf", c.commands);
        if (!c.code) {
            // The end is corrected to the last page with a warning; the
            // start lies after it, so no page is searched.
            EXPECT_EQ(status, 0) << text;
            ExpectLintClean();
            EXPECT_EQ(DetailCode(), "8") << text;
            EXPECT_EQ(DetailText(), "EndPage greater than Nof Pages") << text;
            EXPECT_EQ(LoggedCounts(log), std::make_pair(0, 0)) << log;
            continue;
        }
        ExpectRefused(status, c.code, c.message);
        EXPECT_FALSE(std::filesystem::exists("out.pdf"));
    }

    // Inputs and outputs the job refuses, for each command: the job would
    // succeed with a readable input and a plain output name.
    writeTextFile("notpdf.pdf", "plain text");
    std::filesystem::create_directory("folder");
    const std::string good = Corpus("pdflatex-4-pages.pdf");
    // A null code marks the control case that must succeed. The XML reference &#10; becomes a real
    // newline in the file name, and the expected message shows it as a backslash and an n.
    struct Input {
        const char* name;
        std::string input, output;
        const char* code;
        const char* message;
    } inputs[] = {
        {"readable", good, "out.pdf", nullptr, ""},
        {"missing file", "nosuch.pdf", "out.pdf", "5", "Open failed: 'nosuch.pdf': No such file"},
        {"not a PDF", "notpdf.pdf", "out.pdf", "14", "Not a PDF document - 'notpdf.pdf'"},
        {"a folder", "folder", "out.pdf", "14", "Not a PDF document - 'folder'"},
        {"climbing out to nothing", "../../nosuch.pdf", "out.pdf", "5",
         "Open failed: '../../nosuch.pdf': No such file"},
        {"newline in the input", "a&#10;b.pdf", "out.pdf", "6",
         "File name 'a\\nb.pdf' holds a control character"},
        {"output onto a folder", good, "folder", "22",
         "Write failed: 'folder', reason: Is a directory"},
        {"newline in the output", good, "a&#10;b.pdf", "6",
         "File name 'a\\nb.pdf' holds a control character; such names are refused"},
    };
    // Three commands times eight inputs make 24 jobs.
    for (const char* command : {"Replace Text", "Replace Hyperlinks", "Replace Properties"}) {
        for (const Input& in : inputs) {
            SCOPED_TRACE(std::string(command) + ": " + in.name);
            std::filesystem::remove("out.pdf");
            // Job is called directly because ReplaceJob would pass the input through Corpus,
            // whereas names such as "notpdf.pdf" belong to the working directory.
            const int status =
                Job("<ZadevOdediz><Input><File>" + in.input + "</File></Input><Output><File>" +
                    in.output + "</File></Output><Commands><Command Name=\"" + command + "\">" +
                    Replace("Hello", "Howdy", "<MatchCase>true</MatchCase>") +
                    "</Command></Commands></ZadevOdediz>");
            if (!in.code) {
                EXPECT_EQ(status, 0) << text;
                EXPECT_TRUE(std::filesystem::exists("out.pdf"));
                continue;
            }
            ExpectRefused(status, in.code, in.message);
            EXPECT_FALSE(std::filesystem::exists("out.pdf"));
            EXPECT_TRUE(std::filesystem::is_directory("folder"));
            // A failed write onto the folder must neither replace it nor leave a file inside it.
            EXPECT_TRUE(std::filesystem::is_empty("folder"));
        }
    }
}

// The "!" keeps $ from matching after the a's, and the nested quantifiers can split a run of 120
// a's in 2^119 ways. Without a limit on the matching, the job would not end in any useful time.
TEST_F(ReplaceJobTest, BacktrackingPatternEndsWithinLimits) {
    // A paragraph of a's without end the pattern cannot settle on.
    writeTextFile("as.pdf", LinesPage({std::string(120, 'a') + "!"}, false, 6));
    const auto start = std::chrono::steady_clock::now();
    const int status =
        Job("<ZadevOdediz><Input><File>as.pdf</File></Input><Output><File>out.pdf</File>"
            "</Output><Commands><Command Name=\"Replace Text\"><UseRegExp>1</UseRegExp>" +
            Replace("(a+)+$", "b") + "</Command></Commands></ZadevOdediz>");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ExpectRefused(status, "28", "Regular expression '(a+)+$'");
    EXPECT_FALSE(std::filesystem::exists("out.pdf"));
    // Reported, not asserted: the sanitised build's start-up is most of it.
    RecordProperty("seconds", std::to_string(seconds));
}

TEST_F(ReplaceJobTest, UnknownFittingModeWarnsAndTheCommandGoesOn) {
    ASSERT_EQ(ReplaceJob("pdflatex-4-pages.pdf",
                         "<Command Name=\"Replace Text\"><Fitting><Mode>Wild</Mode></Fitting>" +
                             Replace("Hello", "Howdy", "<MatchCase>1</MatchCase>") + "</Command>"),
              0)
        << text;
    ExpectLintClean();
    EzxmlNode* command = FindNamed(result->root(), "Command");
    ASSERT_NE(command, nullptr);
    EzxmlNode* detail = ezxml_child_named(command, "Detail");
    ASSERT_NE(detail, nullptr) << text;
    EXPECT_STREQ(ezxml_attr_plain(detail, "Code"), "12");
    EXPECT_STREQ(detail->txt, "Fitting mode - expected Old/Gentle/Strong - not 'Wild'");
    // In ezxml, next links siblings of the same name, so null means that this Detail is the only
    // one in the command.
    EXPECT_EQ(detail->next, nullptr) << "one warning, not one per page";
    EXPECT_EQ(Count(pdfToText("out.pdf").out, "Howdy"), 23);
}

// Replaced pages are written as the replace finishes each, not held until
// the save: no page stays loaded, each carries the mark the save reads,
// and the saved file has every replacement.
using ReplaceCmdTest = CmdTest;

// Runs the command in the test process rather than through the server, because the state of the
// pages between the replace and the save can only be seen there.
TEST_F(ReplaceCmdTest, EditedPagesAreWrittenAndLetGo) {
    Open("pdflatex-4-pages.pdf");
    ASSERT_EQ(Run("<Command Name=\"Replace Text\"><MatchCase>true</MatchCase>"
                  "<WholeWords>true</WholeWords><Replace><From><Text>Hello</Text></From>"
                  "<To><Text>Howdy</Text></To></Replace></Command>"),
              0)
        << kvnErrorText();
    DPDOC* doc = kvnDocGetEngineDoc(ctx.doc);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(dpDocIsModified(doc), 1);
    int written = 0;
    for (int32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dpDocGetLoadedPage(doc, i), nullptr);
        written += dpPageDictHasEditsWritten(dpDocGetPageDict(doc, i));
    }
    // The marks are summed and only one is required, since a page without a match need not be
    // written.
    EXPECT_GT(written, 0);
    kvnErrorClear();  // the look-ups of pages not loaded record it
    const std::string out = at("out.pdf");
    // The save comes after the page checks, so those see what the replace alone left behind. The
    // 23 replacements in the saved file then show that no edit was lost with the released pages.
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    const std::string text = pdfToText(out).out;
    EXPECT_EQ(Count(text, "Howdy"), 23);
    EXPECT_EQ(Count(text, "Hello"), 0);
    EXPECT_EQ(qpdfCheck(out).status, 0);
}

}  // namespace
