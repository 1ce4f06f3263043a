// Document information and option commands ("Info", "Version", "Document
// Contains Text", "Has Locked Objects", "Set State", "Set Doc Features"):
// jobs of the server program on corpus files and files made here, checked
// with xmllint; the switches through the engine's own getters.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "runway2/document/kvndoc.h"
#include "tests/dpd/doc/portfoliobuild.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "zadevodediz/commands/tscmd_info.h"
#include "zadevodediz/tsload.h"

namespace {

namespace fs = std::filesystem;

// Two pages: the first paints a square inside VanduLock marked content, the
// second paints one outside any.
std::string lockedPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>";
    // The square is painted between BMC and EMC, which is what makes this page count as locked.
    // The second page paints the same square without the marks, so a report of true then false can
    // come from the marking alone.
    b.objects[4] = PdfBuild::stream("", "/VanduLock BMC 0 0 1 rg 10 10 100 100 re f EMC");
    b.objects[5] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R >>";
    b.objects[6] = PdfBuild::stream("", "0 0 1 rg 10 10 100 100 re f");
    return b.classic();
}

// Command leaves the exit status in the member and the parsed answer in the fixture's result, and
// returns a node that points into that result. Tests therefore read the node before they start the
// next job.
class InfoJobTest : public AssembleJobTest {
protected:
    // A job on the input running the one command; the command's element.
    EzxmlNode* Command(const std::string& input, const std::string& command) {
        // The job always names an output, although the commands run through here just report. The
        // status is stored rather than checked, so that the calling test can print the result text
        // with its own assertion.
        status = Job("<ZadevOdediz><Input><File>" + input +
                     "</File></Input><Output><File>out.pdf</File></Output><Commands>" + command +
                     "</Commands></ZadevOdediz>");
        // The result is parsed twice: xmllint judges whether the file is well-formed XML by a
        // parser independent of the program, and ezxml then gives access to the elements.
        ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
        EzxmlNode* commands = result->ok() ? result->step("Commands") : nullptr;
        // Null stands for a result that could not be parsed or one without a Command element.
        // Callers must test for it before they follow the node's next pointer.
        return commands ? ezxml_child_named(commands, "Command") : nullptr;
    }
    // Starts at -1 because 0 means success: a test that read it before running a job would fail
    // rather than pass.
    int status = -1;
};

// Gathers the texts of all children with one name, in document order. In ezxml, next leads to the
// following sibling of the same name, so other elements in between are skipped. A null parent or
// an absent name gives an empty list, which lets the tables state "no such element" as {}.
std::vector<std::string> Texts(EzxmlNode* parent, const char* name) {
    std::vector<std::string> out;
    for (EzxmlNode* e = parent ? ezxml_child_named(parent, name) : nullptr; e; e = e->next)
        out.push_back(e->txt);
    return out;
}

// Each case runs one reporting command and compares every element it may write, including those
// that must be absent. The text command answers with NumPages and HasText, the lock command with
// one Page element per page examined.
TEST_F(InfoJobTest, ReportsOfTheDocument) {
    writeTextFile("locked.pdf", lockedPage());
    SamplePortfolio sample;
    writeTextFile("portfolio.pdf", sample.pdf());
    const std::string contains = "<Command Name=\"Document Contains Text\"/>";
    const std::string locked = "<Command Name=\"Has Locked Objects\"/>";
    struct Case {
        const char* what;
        std::string input, command;
        // An empty list means that the element must not appear at all, not that it is empty.
        std::vector<std::string> numPages, hasText, pages;  // texts of those children
        // The range case asks for page 9 of a three-page file. The end is corrected, the warning
        // carries code 8, and NumPages is still 3.
        const char* warning;                                // Detail code of a warning, or none
    } cases[] = {
        {"text on three pages", Corpus("multicolumn.pdf"), contains, {"3"}, {"true"}, {}, nullptr},
        {"an image page", Corpus("grayscale-image.pdf"), contains, {"1"}, {"false"}, {}, nullptr},
        // The cover page holds no text: only the members count.
        {"a portfolio", "portfolio.pdf", contains, {"1"}, {"true"}, {}, nullptr},
        {"text found past a range end corrected",
         Corpus("multicolumn.pdf"),
         "<Command Name=\"Document Contains Text\"><EndPage>9</EndPage></Command>",
         {"3"},
         {"true"},
         {},
         "8"},
        {"a locked first page", "locked.pdf", locked, {}, {}, {"true", "false"}, nullptr},
        {"four pages, none locked",
         Corpus("pdflatex-4-pages.pdf"),
         locked,
         {},
         {},
         {"false", "false", "false", "false"},
         nullptr},
        {"even pages only",
         Corpus("pdflatex-4-pages.pdf"),
         "<Command Name=\"Has Locked Objects\"><RestrictTo>E</RestrictTo></Command>",
         {},
         {},
         {"false", "false"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EzxmlNode* command = Command(c.input, c.command);
        ASSERT_EQ(status, 0) << text;
        ASSERT_NE(command, nullptr) << text;
        EXPECT_EQ(Texts(command, "NumPages"), c.numPages);
        EXPECT_EQ(Texts(command, "HasText"), c.hasText);
        EXPECT_EQ(Texts(command, "Page"), c.pages);
        // A corrected range warns, and the command still ends OK.
        const std::vector<std::string> statuses =
            c.warning ? std::vector<std::string>{"Warning", "OK"} : std::vector<std::string>{"OK"};
        // The order matters: the warning is written while the command runs and OK when it ends, so
        // a corrected range gives both and a plain run gives OK alone.
        EXPECT_EQ(Texts(command, "Status"), statuses) << text;
        EXPECT_EQ(DetailCode(), c.warning ? c.warning : "<none>") << text;
        int n = 1;
        for (EzxmlNode* p = ezxml_child_named(command, "Page"); p; p = p->next) {
            // The pages are numbered as in the document, not by their place in the report. With
            // the restriction to even pages the two elements must say 2 and 4; otherwise the n-th
            // element is page n. A case with another restriction or a start page would need its
            // own rule here.
            const int expected = strstr(c.command.c_str(), ">E<") ? 2 * n : n;
            EXPECT_STREQ(ezxml_attr_plain(p, "PageNum"), std::to_string(expected).c_str());
            n++;
        }
    }
}

// Each refused command or input: a Detail with its code and message in a
// result document xmllint accepts, and no output written.
TEST_F(InfoJobTest, RefusalsLeaveNoOutput) {
    // These two exist under a PDF name but cannot be opened as one: a text file and a folder. They
    // differ from nowhere.pdf, which does not exist and is expected to give code 5.
    writeTextFile("notes.pdf", "not a pdf\n");
    fs::create_directory("folder.pdf");
    const std::string four = Corpus("pdflatex-4-pages.pdf");
    struct Case {
        const char* what;
        // The input is pasted into the XML as it stands, so the reference &#10; reaches the
        // program as a real newline in the file name. It is refused with code 6 for the control
        // character, before it could be reported as a file not found.
        std::string input, command;
        const char* code;
        const char* message;
    } cases[] = {
        {"text from a start beyond the end", four,
         "<Command Name=\"Document Contains Text\"><StartPage>9</StartPage></Command>", "19",
         "StartPage 9 is beyond the last page (4)"},
        {"locks from a start beyond the end", four,
         "<Command Name=\"Has Locked Objects\"><StartPage>5</StartPage></Command>", "19",
         "StartPage 5 is beyond the last page (4)"},
        {"a start page that is no number", four,
         "<Command Name=\"Has Locked Objects\"><StartPage>one</StartPage></Command>", "24",
         "'one' in tag StartPage"},
        {"a missing input", "nowhere.pdf", "<Command Name=\"Document Contains Text\"/>", "5", ""},
        {"an input that is no PDF", "notes.pdf", "<Command Name=\"Has Locked Objects\"/>", nullptr,
         ""},
        {"an input that is a folder", "folder.pdf", "<Command Name=\"Has Locked Objects\"/>",
         nullptr, ""},
        {"an input up the tree", "..", "<Command Name=\"Document Contains Text\"/>", nullptr, ""},
        {"an input with a newline", "a&#10;b.pdf", "<Command Name=\"Has Locked Objects\"/>", "6",
         "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Job is called directly instead of Command, since a refused job need not contain a
        // command element. This local status hides the member of the same name.
        int status = Job("<ZadevOdediz><Input><File>" + c.input +
                         "</File></Input><Output><File>out.pdf</File></Output><Commands>" +
                         c.command + "</Commands></ZadevOdediz>");
        ExpectRefused(status, c.code, c.message);
        // The whole directory is searched rather than just out.pdf, so that a temporary file left
        // by a broken-off save is noticed too. The iterator itself leaves out "." and "..", so a
        // name that starts with a dot is a hidden file somebody created. rfind with position 0
        // tests for a prefix, which covers names such as out.pdf with something added.
        for (const auto& e : fs::directory_iterator(".")) {
            const std::string name = e.path().filename();
            EXPECT_FALSE(name[0] == '.' || name.rfind("out", 0) == 0) << name;
        }
    }
}

// The server is started by hand here because the test needs its process id to compare with the one
// reported. One job holds an Info element at the root and four commands, whose results are then
// walked in the order they were given.
TEST_F(InfoJobTest, ServerReportsNameTheProcessAndSwitchesWriteNothing) {
    writeTextFile("job.xml",
                  "<ZadevOdediz><Info/><Input><NewDocument/></Input><Commands>"
                  "<Command Name=\"Info\"/><Command Name=\"Version\"/>"
                  "<Command Name=\"Set State\"><DoTabs>1</DoTabs></Command>"
                  "<Command Name=\"Set Doc Features\"><IgnoreText>1</IgnoreText></Command>"
                  "</Commands></ZadevOdediz>");
    ProcChild child = procStart(
        {serverProgram(), "-c", "server.cfg", "-d", "job.xml", "-l", "r.xml", "-o", "server.log"},
        false);
    ASSERT_GT(child.pid, 0);
    char buf[4096];
    // The output is read to its end before waiting for the process. A child that filled the pipe
    // while nobody read it would block, and procWait would never return.
    while (read(child.out, buf, sizeof buf) > 0) {}
    close(child.out);
    ASSERT_EQ(procWait(child.pid), 0);
    text = readTextFile("r.xml");
    ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
    EXPECT_EQ(lint.status, 0) << lint.err << text;
    // The first line is dropped before parsing. If there is no newline, find gives npos, adding 1
    // wraps to 0, and the whole text is kept.
    ResultDoc doc(text.substr(text.find('\n') + 1));
    ASSERT_TRUE(doc.ok()) << text;
    const std::string pid = std::to_string(child.pid);
    // The root element and the command report the same process.
    EXPECT_EQ(doc.text("Info", "ProcessId"), pid);
    // The reports of this job carry no Status, unlike those of ReportsOfTheDocument. The same is
    // checked below for the Info and Version commands.
    EXPECT_EQ(doc.text("Info", "Status"), "<none>");
    EzxmlNode* info = ezxml_child_named(doc.step("Commands"), "Command");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Texts(info, "ProcessId"), std::vector<std::string>{pid});
    EXPECT_EQ(ezxml_child_named(info, "Status"), nullptr);
    // The next element of the same name is the second command, so this relies on results being
    // written in the order of the job.
    EzxmlNode* version = info->next;
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(Texts(version, "Version"), std::vector<std::string>{"4.00"});
    std::vector<std::string> built = Texts(version, "BuildDate");
    ASSERT_EQ(built.size(), 1u);
    // "hh:mm:ss Mmm dd yyyy"
    const std::string shape = "99:99:99 Aaa #9 9999";
    // The lengths must agree before the loop, which uses one index for both strings.
    ASSERT_EQ(built[0].size(), shape.size()) << built[0];
    for (size_t i = 0; i < shape.size(); i++) {
        const char c = built[0][i];
        const bool fits = shape[i] == '9'   ? isdigit(c)
                          : shape[i] == 'A' ? isupper(c)
                          : shape[i] == 'a' ? islower(c)
                          : shape[i] == '#' ? c == ' ' || isdigit(c)
                                            : c == shape[i];
        EXPECT_TRUE(fits) << built[0] << " at " << i;
    }
    EXPECT_EQ(Texts(version, "Author").size(), 1u);
    EXPECT_EQ(Texts(version, "Website").size(), 1u);
    EXPECT_EQ(ezxml_child_named(version, "Status"), nullptr);
    // The switches write nothing of their own.
    int switches = 0;
    // Both switch commands still get an element in the result, but it must have no children, not
    // even a Status. Counting them shows that the loop did not pass merely because there was
    // nothing to look at.
    for (EzxmlNode* c = version->next; c; c = c->next, switches++)
        EXPECT_EQ(c->child, nullptr) << ezxml_attr_plain(c, "Name");
    EXPECT_EQ(switches, 2);
}

// The switches through the handlers in this process, so that the engine's
// getters can be read after each.
class OptionJobTest : public CmdTest {};

// For every option and every spelling of its value, the state of all eight options is compared, so
// a command that sets the wrong option or disturbs a second one fails.
TEST_F(OptionJobTest, SetStateHandsEachOptionToTheEngine) {
    struct Option {
        const char* element;
        int option;
        // Where this is null, the value is read from ctx.engineOptions at the option's index
        // instead of from the engine.
        int (*getter)();  // none: the option stays in the context
    } options[] = {
        {"DeleteTextClips", TS_OPT_DELETE_TEXT_CLIPS, dpGetDeleteTextClips},
        {"IncludeCroppedText", TS_OPT_INCLUDE_CROPPED_TEXT, dpGetIncludeCroppedText},
        {"IgnoreTextClips", TS_OPT_IGNORE_TEXT_CLIPS, dpGetIgnoreTextClips},
        {"DoBullets", TS_OPT_DO_BULLETS, dpGetDoBullets},
        {"DoRunaround", TS_OPT_DO_RUNAROUND, dpGetDoRunaround},
        {"DoTabs", TS_OPT_DO_TABS, dpGetDoTabs},
        {"DoColumns", TS_OPT_DO_COLUMNS, dpGetDoColumns},
        // The engine keeps minimise reflow off whatever it is given.
        {"MinimiseReflow", TS_OPT_MINIMISE_REFLOW, nullptr},
    };
    // Gives the present values in the order of the table, so position i in the result belongs to
    // options[i].
    auto read = [&] {
        std::vector<int> now;
        for (const Option& o : options)
            now.push_back(o.getter ? o.getter() : ctx.engineOptions[o.option]);
        return now;
    };
    // Zeroing the array changes the context alone; tsApplyTextOptions then hands the zeros to the
    // engine. Without both steps the getters could show what an earlier test had set.
    memset(ctx.engineOptions, 0, sizeof ctx.engineOptions);
    tsApplyTextOptions(&ctx);
    // The setter returns the previous value, which is put back on every way out, including a
    // failed assertion. The switch belongs to the engine and would otherwise carry over into later
    // tests.
    const int columns = dpSetDoColumns(0);
    KVN_ON_EXIT { dpSetDoColumns(columns); };
    // Everything must be off before the loop, because the expected vectors below assume zeros
    // apart from the one option under test.
    ASSERT_EQ(read(), std::vector<int>(8, 0));
    for (size_t i = 0; i < std::size(options); i++) {
        SCOPED_TRACE(options[i].element);
        // The order matters. Off values follow on values, so switching off is tested against an
        // option that is on, and the last value, "no", leaves the option at 0 before the next one
        // takes its turn.
        for (const char* value : {"True", "1", "false", "t", "no"}) {
            // The expected value follows from the first character: "True", "t" and "1" mean on,
            // "false" and "no" mean off.
            const int want = value[0] == 'T' || value[0] == 't' || value[0] == '1';
            std::vector<EzxmlNode*> done;
            ASSERT_EQ(Run(std::string("<Command Name=\"Set State\"><") + options[i].element + ">" +
                              value + "</" + options[i].element + "></Command>",
                          &done),
                      0)
                << kvnErrorText();
            std::vector<int> expected(8, 0);
            expected[i] = want;
            EXPECT_EQ(read(), expected) << value;
            EXPECT_EQ(ezxml_child_named(done[0], "Status"), nullptr);
        }
    }
    // No element: nothing changes, and everything is handed over again.
    ctx.engineOptions[TS_OPT_DO_TABS] = 1;
    ASSERT_EQ(Run("<Command Name=\"Set State\"/>"), 0);
    EXPECT_EQ(dpGetDoTabs(), 1);
    EXPECT_EQ(ctx.engineOptions[TS_OPT_DO_TABS], 1);
}

// The expected words are computed from the words in force before the command, by removing the
// clear bits and adding the set bits. From the defaults, the case with De-hyphenation and
// Cropwhite gives 0x740401 without 0x200001, which is 0x540400, and the extra features give 7
// without 5, with 2 added, which is 2.
TEST_F(OptionJobTest, SetDocFeaturesSetsAndClearsTheirBits) {
    struct Case {
        const char* what;
        const char* children;
        // Bits not listed must stay as they were. IgnoreText moves two bits at once, bit 31 and
        // bit 8, in both directions, so turning it on from the defaults gives 0x80740501.
        uint32_t set, clear, setExtra, clearExtra;  // bits changed from the current words
    } cases[] = {
        {"nothing asked", "", 0, 0, 0, 0},
        {"ignore text", "<IgnoreText>true</IgnoreText>", 0x80000100, 0, 0, 0},
        {"ignore text off", "<RenderText>1</RenderText><IgnoreText>false</IgnoreText>", 0,
         0x80000100, 0, 0},
        {"para gaps off, layout on", "<ParaGaps>false</ParaGaps><Layout>T</Layout>", 0x2000, 0x4, 0,
         0},
        {"names without their blanks", "<De-hyphenation>0</De-hyphenation><Cropwhite>f</Cropwhite>",
         0, 0x200001, 0, 0},
        {"extra features",
         "<ListBreaks>false</ListBreaks><ItalicSkew>1</ItalicSkew>"
         "<IgnoreClips>no</IgnoreClips>",
         0, 0, 0x2, 0x5},
    };
    // Every case runs twice: first with the context alone, where the words can just be stored,
    // then with an open document, which must take them as well.
    for (bool withDocument : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withDocument ? " with a document" : ""));
            // Without a document the words start from the defaults.
            uint32_t features = 0x740401, extra = 7;
            if (withDocument) {
                Open("pdflatex-4-pages.pdf");
                // The words are read from the document after it is opened and not assumed to be
                // the defaults, because a newly opened document takes over words that an earlier
                // case has set.
                kvnDocGetFeatures(ctx.doc, &features, &extra);
            }
            const uint32_t wantFeatures = (features & ~c.clear) | c.set;
            const uint32_t wantExtra = (extra & ~c.clearExtra) | c.setExtra;
            // Cleared so that words left by the previous case cannot satisfy the checks. It also
            // shows that a command with no children still stores both words in full.
            ctx.docFeatures[0] = ctx.docFeatures[1] = 0;
            ASSERT_EQ(
                Run(std::string("<Command Name=\"Set Doc Features\">") + c.children + "</Command>"),
                0)
                << kvnErrorText();
            // The conversion makes this an unsigned comparison, which matters for IgnoreText
            // because its mask includes the top bit.
            EXPECT_EQ(uint32_t(ctx.docFeatures[0]), wantFeatures);
            EXPECT_EQ(uint32_t(ctx.docFeatures[1]), wantExtra);
            if (withDocument) {
                // The document's own words are read again, since the context could hold the right
                // values without having passed them on.
                kvnDocGetFeatures(ctx.doc, &features, &extra);
                EXPECT_EQ(features, wantFeatures);
                EXPECT_EQ(extra, wantExtra);
                kvnDocFree(ctx.doc);
                // Set to null after the free, so that neither the next round nor the fixture finds
                // a pointer to a document that is gone.
                ctx.doc = nullptr;
            }
        }
    }
}

// The words outlive the document they were set on: a document a page edit
// puts in its place, and one reopened after a save in the same job, take them.
TEST_F(OptionJobTest, AReopenedDocumentKeepsTheFeatureWords) {
    Open("pdflatex-4-pages.pdf");
    // These are the file's words before any command. The later checks are built on them, so the
    // test does not depend on what the defaults are.
    uint32_t opened = 0, openedExtra = 0;
    kvnDocGetFeatures(ctx.doc, &opened, &openedExtra);
    ASSERT_EQ(Run("<Command Name=\"Set Doc Features\"><IgnoreText>true</IgnoreText>"
                  "<ItalicSkew>false</ItalicSkew></Command>"),
              0)
        << kvnErrorText();
    uint32_t features = 0, extra = 0;
    // Page 2 of 4 is removed, which makes the edited document one page shorter and so lets it be
    // told apart from the one the words were set on.
    ASSERT_EQ(Run("<Command Name=\"Delete Page\"><StartPage>2</StartPage><EndPage>2</EndPage>"
                  "</Command>"),
              0)
        << kvnErrorText();
    // The document in place is the edited one (the old one's address may be
    // reused, so the count tells, not the pointer).
    ASSERT_EQ(kvnDocGetPageCount(ctx.doc), 3u);
    kvnDocGetFeatures(ctx.doc, &features, &extra);
    // Turning IgnoreText on adds its two bits, and turning ItalicSkew off removes 0x2 from the
    // extra word. All other bits must still be those of the first opening.
    EXPECT_EQ(features, opened | 0x80000100);
    EXPECT_EQ(extra, openedExtra & ~0x2u);
    // The file on disk was never saved with changed words, so if they appear again they can only
    // have come from the context.
    Open("pdflatex-4-pages.pdf");
    kvnDocGetFeatures(ctx.doc, &features, &extra);
    EXPECT_EQ(features, opened | 0x80000100);
    EXPECT_EQ(extra, openedExtra & ~0x2u);
}

// Switches a job set are put back when it ends, whether it ends well or not.
TEST_F(OptionJobTest, SwitchesLastForTheirJob) {
    // The state that both jobs must return to: all options off, in the context and in the engine.
    // It differs from what the jobs set, so a missing restore shows up as a 1.
    memset(ctx.engineOptions, 0, sizeof ctx.engineOptions);
    tsApplyTextOptions(&ctx);
    const std::string in = Corpus("pdflatex-4-pages.pdf");
    // <Commands> is left open here; each tail below closes it. The second tail first adds a
    // command with an unknown name, so the job fails after the switches have been set.
    const std::string commands =
        "<Commands><Command Name=\"Set State\"><DoTabs>1</DoTabs><DoBullets>1</DoBullets>"
        "<DoColumns>1</DoColumns><DeleteTextClips>1</DeleteTextClips></Command>"
        "<Command Name=\"Set Doc Features\"><IgnoreText>1</IgnoreText></Command>";
    for (const std::string& tail :
         {std::string("</Commands>"), std::string("<Command Name=\"Frobnicate\"/></Commands>")}) {
        SCOPED_TRACE(tail);
        writeTextFile("job.xml", "<ZadevOdediz><Input><File>" + in + "</File></Input>" + commands +
                                     tail + "</ZadevOdediz>");
        ctx.commandPath = "job.xml";
        kvnErrorClear();  // each job starts clean
        // The return value is not looked at, since one of the two jobs is meant to fail. What
        // counts is the state left behind, which is checked in the same way for both.
        processFile(&ctx);
        EXPECT_EQ(dpGetDoTabs(), 0);
        EXPECT_EQ(dpGetDoBullets(), 0);
        EXPECT_EQ(dpGetDeleteTextClips(), 0);
        EXPECT_EQ(ctx.engineOptions[TS_OPT_DO_TABS], 0);
        // DoColumns is read from the context here, while the three switches above are read through
        // the engine's getters.
        EXPECT_EQ(ctx.engineOptions[TS_OPT_DO_COLUMNS], 0);
        EXPECT_EQ(ctx.docFeatures[0], 0);
        // The flag must go back as well as the words: with the words at 0 and the flag still set,
        // a later document could be given empty features.
        EXPECT_EQ(ctx.docFeaturesSet, 0);
        kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
    }
}

// A portfolio counts as text without a page of it being read.
TEST_F(OptionJobTest, APortfolioIsTextWithoutParsingAPage) {
    // The process id keeps test runs that share /tmp from writing to the same file.
    const std::string path = "/tmp/zv-portfolio-" + std::to_string(getpid()) + ".pdf";
    writeTextFile(path, portfolioPdf({{"a.pdf", memberPdf(100)}, {"b.pdf", memberPdf(200)}},
                                     "/Sort << /S /Size >>", false));
    ASSERT_EQ(tsOpenDocument(&ctx, path.c_str()), 0) << kvnErrorText();
    std::vector<EzxmlNode*> done;
    ASSERT_EQ(Run("<Command Name=\"Document Contains Text\"/>", &done), 0) << kvnErrorText();
    // The answer must be true although the loop below finds no page parsed, so it cannot come from
    // reading page text.
    EXPECT_STREQ(ChildText(done[0], "HasText"), "true");
    DPDOC* engineDoc = kvnDocGetEngineDoc(ctx.doc);
    for (int32_t i = 0; i < dpDocGetNumPages(engineDoc); i++) {
        // A page passes if it was never loaded, in which case the pointer is null, or if it was
        // loaded but its contents were not parsed. Reading the text of even one page would set its
        // parsed flag.
        DPPage* page = dpDocGetLoadedPage(engineDoc, i);
        EXPECT_TRUE(!page || !page->parsed) << i;
    }
    kvnDocFree(ctx.doc);
    ctx.doc = nullptr;
    fs::remove(path);
}

}  // namespace
