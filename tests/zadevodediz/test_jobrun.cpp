// Jobs run by the server program: command files, standard input and the
// hot folders, checked with independent tools.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/checkers.h"
#include "tests/zadevodediz/servertest.h"

namespace {

namespace fs = std::filesystem;

// Starts the server program as a child process and judges it from outside, by its exit status, its
// result XML, the files it leaves and what qpdf and the PDF text tools read from them. RunJob
// covers jobs in a command file, whose result is read from r.xml. The standard input tests feed
// in.xml to the program and split its output into one result document per job. The hot folder test
// leaves the server running, drops files into Input and waits for the answers before it stops the
// child.
std::string Corpus(const std::string& name) { return std::string(ZV_CORPUS_DIR) + "/" + name; }

class JobRunTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        linkResources();
    }
    // Runs a command file; the result document parsed from r.xml.
    ProcResult RunJob(const std::string& xml) {
        // The returned value carries the exit status and the captured output; the job's result has
        // to be read from r.xml by the caller.
        writeTextFile("job.xml", xml);
        return runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
    }
};

// Gives null when there is no Commands step or it holds no Command, so a caller has to check
// before it reads the element.
EzxmlNode* FirstCommand(const ResultDoc& doc) {
    EzxmlNode* commands = doc.step("Commands");
    return commands ? ezxml_child_named(commands, "Command") : nullptr;
}

TEST_F(JobRunTest, StandardInputRunsDocumentsUntilFinish) {
    std::string first = "<ZadevOdediz><Input><File>" + Corpus("pdflatex-4-pages.pdf") +
                        "</File></Input><Commands><Command Name=\"Frobnicate\"/>"
                        "<Command Name=\"Exit\"/></Commands></ZadevOdediz>";
    std::string second = "<ZadevOdediz><Finish/></ZadevOdediz>";
    std::string third = "<ZadevOdediz><Version/></ZadevOdediz>";
    // The second and third documents touch without a newline, so the reader must find the end of a
    // document by its root element and not by lines.
    writeTextFile("in.xml", first + "\n" + second + third);
    // Without -l the results go to standard output, one root element after the other.
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "in.xml");
    // The unknown command fails its own job but not the program, which still ends with 0 after
    // Finish.
    ASSERT_EQ(r.status, 0) << r.err;
    // No XML declaration is written here, since several documents share the stream.
    EXPECT_EQ(r.out.find("<?xml"), std::string::npos);
    std::vector<std::string> roots = Roots(r.out);
    ASSERT_EQ(roots.size(), 2u) << r.out;

    ResultDoc one(roots[0]);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.text("Input", "Status"), "OK");
    EzxmlNode* command = FirstCommand(one);
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(command, "Name"), "Frobnicate");
    EXPECT_STREQ(ezxml_child_named(command, "Status")->txt, "Error");
    EzxmlNode* detail = ezxml_child_named(command, "Detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(detail, "Code"), "12");
    EXPECT_STREQ(detail->txt, "Syntax error: XML Parse Error: Unknown Command Name \"Frobnicate\"");
    // The unknown name ends the command list of this document, yet the server goes on to read the
    // next one.
    EXPECT_EQ(command->next, nullptr);  // Exit never ran

    ResultDoc two(roots[1]);
    ASSERT_TRUE(two.ok());
    // The second request has no Input element, but an Input step is still reported, and with OK.
    EXPECT_EQ(stepNames(two), (std::vector<std::string>{"XMLDataLoad", "Input"}));
    EXPECT_EQ(two.text("Input", "Status"), "OK");
    EXPECT_EQ(r.out.find("<Version>"), std::string::npos);  // the third was not run
}

TEST_F(JobRunTest, APasswordServesOnlyItsOwnDocument) {
    // A null password leaves the attribute out altogether, which is not the same as sending an
    // empty one.
    auto input = [](const std::string& file, const char* password) {
        std::string attr = password ? std::string(" Password=\"") + password + "\"" : "";
        return "<ZadevOdediz><Input><File" + attr + ">" + Corpus(file) +
               "</File></Input></ZadevOdediz>";
    };
    // The order matters. The third job opens the same file as the first but gives no password, so
    // it fails only if the server has not kept the one from before.
    writeTextFile("in.xml", input("libreoffice-writer-password.pdf", "openpassword") +
                                input("pdflatex-4-pages.pdf", nullptr) +
                                input("libreoffice-writer-password.pdf", nullptr));
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "in.xml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> roots = Roots(r.out);
    ASSERT_EQ(roots.size(), 3u) << r.out;
    const char* expected[] = {"OK", "OK", "Error"};
    for (size_t i = 0; i < 3; i++) {
        ResultDoc doc(roots[i]);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc.text("Input", "Status"), expected[i]) << roots[i];
    }
}

TEST_F(JobRunTest, StandardInputCutMidDocumentIsAReadError) {
    writeTextFile("in.xml", "<ZadevOdediz><Input><File>x.pdf</Fi");
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "in.xml");
    // The exit status and the code in the XMLDataLoad step are the same number.
    EXPECT_EQ(r.status, 11);
    // Falls back to an empty text when there was no output, so the test fails at ok() below and
    // does not index an empty vector.
    ResultDoc doc(Roots(r.out).empty() ? "" : Roots(r.out)[0]);
    ASSERT_TRUE(doc.ok()) << r.out;
    EXPECT_EQ(doc.code("XMLDataLoad"), "11");
    // rfind with position 0 tests for a prefix, which leaves the end of the message free.
    EXPECT_EQ(doc.text("XMLDataLoad", "Detail").rfind("Read failed: XML Read Error: from stdin", 0),
              0u)
        << r.out;
}

TEST_F(JobRunTest, StandardInputCutAfterACompleteDocumentIsAReadError) {
    // The complete document must be carried out and answered before the cut one is met. The stream
    // then yields two results, and the second decides the exit status.
    writeTextFile("in.xml", "<ZadevOdediz><Input><File>" + Corpus("pdflatex-4-pages.pdf") +
                                "</File></Input></ZadevOdediz>\n"
                                "<ZadevOdediz><Commands><Command Name=\"Ex");
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "in.xml");
    EXPECT_EQ(r.status, 11) << r.err;
    std::vector<std::string> roots = Roots(r.out);
    ASSERT_EQ(roots.size(), 2u) << r.out;
    ResultDoc one(roots[0]);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.text("Input", "Status"), "OK");
    ResultDoc two(roots[1]);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two.text("XMLDataLoad", "Status"), "Error");
    EXPECT_EQ(two.code("XMLDataLoad"), "11");
    EXPECT_EQ(two.text("XMLDataLoad", "Detail").rfind("Read failed: XML Read Error: from stdin", 0),
              0u)
        << r.out;
}

TEST_F(JobRunTest, ACommandFileCopiesTheDocument) {
    std::string in = Corpus("pdflatex-4-pages.pdf");
    ProcResult r =
        RunJob("<ZadevOdediz><Input><File>" + in +
               "</File></Input><Output><File>out/copy.pdf</File></Output></ZadevOdediz>");
    ASSERT_EQ(r.status, 0) << r.err << readTextFile("r.xml");
    // The first line of r.xml is dropped, so that parsing starts at the result's root element.
    ResultDoc doc(readTextFile("r.xml").substr(readTextFile("r.xml").find('\n') + 1));
    ASSERT_TRUE(doc.ok());
    for (const char* step : {"XMLDataLoad", "Input", "Output"})
        EXPECT_EQ(doc.text(step, "Status"), "OK") << step;
    ProcResult check = qpdfCheck("out/copy.pdf");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult info = pdfInfo("out/copy.pdf");
    EXPECT_NE(info.out.find("Pages:           4"), std::string::npos) << info.out;
    // The text of the copy is compared with that of the input, because a file can pass the
    // structure check and still have lost content.
    EXPECT_EQ(pdfToText("out/copy.pdf", {"-", ""}).out, pdfToText(in, {"-", ""}).out);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("out")) left.push_back(e.path().filename());
    // Nothing but the target may be left in the folder, so a temporary file of the save would show
    // up here.
    EXPECT_EQ(left, std::vector<std::string>{"copy.pdf"});
}

TEST_F(JobRunTest, ANewDocumentHasTheAskedPages) {
    ProcResult r = RunJob(
        "<ZadevOdediz><Input><NewDocument Width=\"595\" Height=\"842\" NumPages=\"3\"/></Input>"
        "<Output><File>new.pdf</File></Output></ZadevOdediz>");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qpdfCheck("new.pdf").status, 0);
    ProcResult json = qpdfJson("new.pdf", {"--json-key=qpdf"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Spaces and newlines are taken out, so that the search below does not depend on how qpdf lays
    // out its JSON.
    std::string compact;
    for (char ch : json.out)
        if (ch != ' ' && ch != '\n') compact += ch;
    size_t boxes = 0;
    // Each find starts one character past the last match, or it would return the same place for
    // ever.
    for (size_t at = 0; (at = compact.find("\"/MediaBox\":[", at)) != std::string::npos; at++) {
        boxes++;
        EXPECT_EQ(compact.substr(at, compact.find(']', at) + 1 - at),
                  "\"/MediaBox\":[0,0,595,842]");
    }
    // One box for each page asked for, so the size is written on every page.
    EXPECT_EQ(boxes, 3u);
    EXPECT_NE(pdfInfo("new.pdf").out.find("Pages:           3"), std::string::npos);
    EXPECT_NE(pdfInfo("new.pdf").out.find("595 x 842 pts"), std::string::npos);
}

TEST_F(JobRunTest, PostFileMoveOfAMissingFileIs32) {
    // There is no Output, so the job saves nothing, but its PostFile step still runs.
    ProcResult r = RunJob(
        "<ZadevOdediz><Input><NewDocument/></Input><PostFile><Move Name=\"m\"><From>gone.pdf</From>"
        "<To>there.pdf</To></Move></PostFile></ZadevOdediz>");
    EXPECT_EQ(r.status, 32);
    ResultDoc doc(readTextFile("r.xml").substr(readTextFile("r.xml").find('\n') + 1));
    ASSERT_TRUE(doc.ok());
    // The failure is recorded inside the Move element, which repeats its Name so that one move can
    // be told from another.
    EzxmlNode* move = ezxml_child_named(doc.step("PostFile"), "Move");
    ASSERT_NE(move, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(move, "Name"), "m");
    EzxmlNode* detail = ezxml_child_named(move, "Detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(detail, "Code"), "32");
    EXPECT_NE(std::string(detail->txt).find("Could not move file from gone.pdf to there.pdf"),
              std::string::npos);
}

// An Output element the server does not know is named in the answer, and
// nothing is saved.
TEST_F(JobRunTest, AnUnknownOutputElementReportsNotAvailable) {
    struct Case {
        const char* body;
        const char* step;
        const char* detail;
    } cases[] = {
        {"<Output><File>o.pdf</File><Geometry/></Output>", "Output", "Not available: Geometry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ProcResult r = RunJob(std::string("<ZadevOdediz><Input><NewDocument/></Input>") + c.body +
                              "</ZadevOdediz>");
        EXPECT_EQ(r.status, 26);
        std::string text = readTextFile("r.xml");
        ResultDoc doc(text.substr(text.find('\n') + 1));
        ASSERT_TRUE(doc.ok()) << text;
        EzxmlNode* element = doc.step(c.step);
        // For a row about a command the Detail sits one level deeper, in the Command and not in
        // the step itself.
        if (strcmp(c.step, "Commands") == 0) element = ezxml_child_named(element, "Command");
        ASSERT_NE(element, nullptr) << text;
        EzxmlNode* detail = ezxml_child_named(element, "Detail");
        ASSERT_NE(detail, nullptr) << text;
        EXPECT_STREQ(ezxml_attr_plain(detail, "Code"), "26");
        EXPECT_STREQ(detail->txt, c.detail);
        // The Output is refused as a whole: the File beside the unknown element is not written
        // either.
        EXPECT_FALSE(fs::exists("o.pdf"));
    }
}

// The Output's field geometry is reported for every page, numbered from 0,
// after the commands and before the save.
TEST_F(JobRunTest, OutputFieldGeomReportsEveryPageFromZero) {
    ProcResult r = RunJob(
        "<ZadevOdediz><Input><NewDocument Width=\"595\" Height=\"842\" NumPages=\"2\"/></Input>"
        "<Output><File>o.pdf</File><FieldGeom/></Output></ZadevOdediz>");
    EXPECT_EQ(r.status, 0);
    std::string text = readTextFile("r.xml");
    ResultDoc doc(text.substr(text.find('\n') + 1));
    ASSERT_TRUE(doc.ok()) << text;
    std::vector<std::string> pages;
    // A missing PageNum becomes "?", because building a std::string from a null pointer is
    // undefined. The loop follows next, which in ezxml links siblings of the same name.
    for (EzxmlNode* g = ezxml_child_named(doc.step("Output"), "FieldGeom"); g; g = g->next)
        pages.push_back(ezxml_attr_plain(g, "PageNum") ? ezxml_attr_plain(g, "PageNum") : "?");
    EXPECT_EQ(pages, (std::vector<std::string>{"0", "1"})) << text;
    EXPECT_TRUE(fs::exists("o.pdf"));
}

TEST_F(JobRunTest, NewDocumentsComeFromTheTemplateBesideTheProgram) {
    // An empty NewDocument and a job without Input both give one page of 595 by 842, so these are
    // the defaults.
    struct Case {
        const char* input;  // the Input element's content; none: no Input
        int pages;
        double width, height;
    } cases[] = {
        {"<NewDocument Width=\"300\" Height=\"400\" NumPages=\"2\"/>", 2, 300, 400},
        {"<NewDocument/>", 1, 595, 842},
        {nullptr, 1, 595, 842},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input ? c.input : "no Input");
        // Removed in each round, so the file found below was written by this job.
        fs::remove_all("out");
        std::string input = c.input ? std::string("<Input>") + c.input + "</Input>" : "";
        ProcResult r = RunJob("<ZadevOdediz>" + input +
                              "<Output><File>out/[FILENAME].pdf</File></Output></ZadevOdediz>");
        ASSERT_EQ(r.status, 0) << r.err << readTextFile("r.xml");
        // "[FILENAME]" names the template.
        const std::string out = "out/New Document.pdf";
        ASSERT_TRUE(fs::exists(out));
        EXPECT_EQ(qpdfCheck(out).status, 0);
        ProcResult json = qpdfJson(out, {"--json-key=qpdf"});
        std::string compact;
        for (char ch : json.out)
            if (ch != ' ' && ch != '\n') compact += ch;
        int boxes = 0;
        for (size_t at = 0; (at = compact.find("\"/MediaBox\":[", at)) != std::string::npos; at++) {
            boxes++;
            // "[0,0,width,height]", the numbers as written (a scaled float may
            // carry a last digit).
            double box[4] = {-1, -1, -1, -1};
            // The search text is 13 characters long and ends in the bracket, so at + 12 points to
            // the "[" with which the format begins.
            ASSERT_EQ(sscanf(compact.c_str() + at + 12, "[%lf,%lf,%lf,%lf]", &box[0], &box[1],
                             &box[2], &box[3]),
                      4);
            EXPECT_EQ(box[0], 0);
            EXPECT_EQ(box[1], 0);
            EXPECT_NEAR(box[2], c.width, 0.001);
            EXPECT_NEAR(box[3], c.height, 0.001);
        }
        EXPECT_EQ(boxes, c.pages);
    }
    // The template itself is unchanged.
    EXPECT_NE(pdfInfo("New Document.pdf").out.find("Pages:           1\n"), std::string::npos);
}

TEST_F(JobRunTest, OutputNamesExpandTheirMacros) {
    // This input has three pages, which gives the three files expected below.
    const std::string in = Corpus("multicolumn.pdf");
    auto job = [&](const std::string& name) {
        return RunJob("<ZadevOdediz><Input><File>" + in + "</File></Input><Output><File>" + name +
                      "</File></Output></ZadevOdediz>");
    };
    // One file per page, the document left whole.
    ProcResult r = job("out/p[PAGENUM].pdf");
    ASSERT_EQ(r.status, 0) << r.err << readTextFile("r.xml");
    ResultDoc doc(readTextFile("r.xml").substr(readTextFile("r.xml").find('\n') + 1));
    EXPECT_EQ(doc.text("Output", "Status"), "OK");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator("out")) files.push_back(e.path().filename());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    // PAGENUM is written with four digits and counts from 1.
    EXPECT_EQ(files, (std::vector<std::string>{"p0001.pdf", "p0002.pdf", "p0003.pdf"}));
    std::string log = readTextFile("log.txt");
    for (int page = 1; page <= 3; page++) {
        SCOPED_TRACE(page);
        std::string path = "out/p000" + std::to_string(page) + ".pdf";
        ProcResult check = qpdfCheck(path);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(pdfInfo(path).out.find("Pages:           1\n"), std::string::npos);
        std::string p = std::to_string(page);
        // Page by page the text must equal that of the same page in the input, which would catch
        // pages saved under the wrong number.
        EXPECT_EQ(pdfToText(path).out, pdfToText(in, {"-f", p, "-l", p}).out);
        EXPECT_NE(log.find("Saving page " + p + " to file '" + path + "'"), std::string::npos)
            << log;
    }
    // A name from the input file: the whole document.
    fs::remove_all("out");
    r = job("out/[FILENAME]_x.pdf");
    ASSERT_EQ(r.status, 0) << r.err << readTextFile("r.xml");
    // FILENAME stands for the input's name without folder or extension: multicolumn.pdf gives
    // multicolumn_x.pdf.
    EXPECT_NE(pdfInfo("out/multicolumn_x.pdf").out.find("Pages:           3\n"), std::string::npos);
    // An unknown macro: 9, nothing written.
    fs::remove_all("out");
    r = job("out/[NOPE].pdf");
    EXPECT_EQ(r.status, 9);
    ResultDoc failed(readTextFile("r.xml").substr(readTextFile("r.xml").find('\n') + 1));
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed.code("Output"), "9") << readTextFile("r.xml");
    // Not even the folder is made, so the name was refused before the output path was touched.
    EXPECT_FALSE(fs::exists("out"));
}

// Waits until every file exists (at most 30 s).
bool WaitFor(const std::vector<std::string>& files) {
    // 300 rounds with a pause of 100 ms make the 30 s. Running out of time is returned as false,
    // so that the caller can stop its child process before it fails.
    for (int i = 0; i < 300; i++) {
        bool all = true;
        for (const std::string& f : files) all = all && fs::exists(f);
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string ServerCfgWithFilter(const std::string& filter) {
    std::string cfg = readTextFile("server.cfg");
    size_t at = cfg.find("Filter =*.xml;");
    // The 14 characters replaced are the whole of "Filter =*.xml;". If the configuration does not
    // hold this text, at is npos and replace throws, so a test cannot run on with the old filter.
    cfg.replace(at, 14, "Filter =" + filter + ";");
    return cfg;
}

TEST_F(JobRunTest, HotFoldersFileEachJobAndKeepPolling) {
    for (const char* d : {"Input", "Output", "Error", "Completed"}) fs::create_directory(d);
    // With -pdfspool the dropped files are PDFs and the commands come from job.xml; with -spool
    // the dropped files are the command files themselves.
    struct Case {
        const char* mode;
        const char* filter;
    } cases[] = {{"-pdfspool", "*.pdf"}, {"-spool", "*.xml"}};
    std::string good = Corpus("pdflatex-4-pages.pdf");
    std::string bytes = readTextFile(good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        for (const char* d : {"Input", "Output", "Error", "Completed"}) {
            // Emptied between the modes, or answers from the first could satisfy the waiting of
            // the second.
            fs::remove_all(d);
            fs::create_directory(d);
        }
        writeTextFile("spool.cfg", ServerCfgWithFilter(c.filter));
        std::vector<std::string> args{serverProgram(), "-c", "spool.cfg", c.mode, "-l", "r.xml"};
        std::string bad, fine, completed;
        if (std::string(c.mode) == "-pdfspool") {
            writeTextFile("job.xml", "<ZadevOdediz><Commands/></ZadevOdediz>");
            args.insert(args.end(), {"-d", "job.xml"});
            // The first 300 bytes of a real PDF, so the file matches the filter but cannot be
            // opened.
            writeTextFile("Input/bad.pdf", bytes.substr(0, 300));
            bad = "Output/result_bad.pdf.xml";
            fine = "Output/result_good.pdf.xml";
            completed = "Completed/good.pdf";
        } else {
            writeTextFile("Input/bad.xml", "<ZadevOdediz><Input><File>" + good.substr(0, 5) +
                                               "x.pdf</File></Input></ZadevOdediz>");
            bad = "Output/result_bad.xml";
            fine = "Output/result_good.xml";
            completed = "Completed/good.xml";
        }
        // Started without waiting for its end, because a server that polls a folder does not
        // finish by itself.
        ProcChild child = procStart(args);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(WaitFor({bad}));
        if (std::string(c.mode) == "-pdfspool")
            writeTextFile("Input/good.pdf", bytes);
        else
            writeTextFile("Input/good.xml",
                          "<ZadevOdediz><Input><File>" + good + "</File></Input></ZadevOdediz>");
        // Kept and asserted after the child is stopped, so that a timeout here does not leave a
        // server running.
        bool done = WaitFor({fine, completed});
        // Gives a server that was about to quit time to do so. With WNOHANG, waitpid returns 0 for
        // a child still running and its process id for one that has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0);  // still polling
        kill(child.pid, SIGTERM);
        procWait(child.pid);
        close(child.out);
        close(child.err);
        ASSERT_TRUE(done);
        ResultDoc badDoc(readTextFile(bad).substr(readTextFile(bad).find('\n') + 1));
        ASSERT_TRUE(badDoc.ok()) << readTextFile(bad);
        EXPECT_EQ(badDoc.text("Input", "Status"), "Error") << readTextFile(bad);
        EXPECT_NE(badDoc.code("Input"), "<none>");
        ResultDoc fineDoc(readTextFile(fine).substr(readTextFile(fine).find('\n') + 1));
        ASSERT_TRUE(fineDoc.ok());
        EXPECT_EQ(fineDoc.text("Input", "Status"), "OK");
        // "result_" is 7 characters long, so result_bad.xml becomes bad.xml. With -pdfspool the
        // rest would be bad.pdf.xml, while the file that was dropped is bad.pdf, so the next line
        // sets the name outright.
        std::string badName = fs::path(bad).filename().string().substr(7);  // after "result_"
        if (std::string(c.mode) == "-pdfspool") badName = "bad.pdf";
        EXPECT_TRUE(fs::exists("Error/" + badName)) << badName;
        // The good job was filed as completed, nowhere else.
        EXPECT_TRUE(fs::exists(completed)) << completed;
        // The same name must not turn up in Error or still lie in Input, where the next poll would
        // pick it up again.
        EXPECT_FALSE(fs::exists("Error/" + fs::path(completed).filename().string()));
        EXPECT_FALSE(fs::exists("Input/" + fs::path(completed).filename().string()));
    }
}

}  // namespace
