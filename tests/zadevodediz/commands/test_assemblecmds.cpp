// Document assembly commands ("Join", "Insert Page", "Optimise",
// "ImageToPDF") and the Document steps, run as jobs of the server program on
// corpus files and on files made here, checked with qpdf, pdftotext,
// pdfimages and xmllint.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "tests/dpd/minijson.h"
#include "tests/zadevodediz/commands/assemblejob.h"

namespace {

namespace fs = std::filesystem;

// The page count matters as much as the path: refusal messages below say "of 4 pages", and the
// Join, insert and password tests add their own pages to a fixed 4.
const std::string kFour = Corpus("pdflatex-4-pages.pdf");
// The Join test relies on three pages here: it expects 4 + 3 = 7 pages and reads joined page 5 as
// page 5 - 4 = 1 of this file.
const std::string kMulti = Corpus("multicolumn.pdf");
const std::string kGeo = Corpus("GeoTopo-komprimiert.pdf");

// Files a failed job could leave: the outputs and the partial files of a
// save (hidden names beside the target).
std::vector<std::string> LeftOutputs() {
    // The current directory is searched, because the jobs name their outputs by relative paths.
    // The order of the names is unspecified, which does no harm while the list is just compared
    // with an empty one.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename();
        // rfind with position 0 is a prefix test, so "out" covers out.pdf and out2.pdf, and
        // "joined" also covers the name with a newline in it. Test inputs must not start with a
        // dot, "out" or "joined", or they would be counted as leftovers.
        if (name[0] == '.' || name.rfind("out", 0) == 0 || name.rfind("joined", 0) == 0)
            left.push_back(name);
    }
    return left;
}

// Each refused command or step: a Detail with its code and message, a result
// document xmllint accepts, and no output written.
TEST_F(AssembleJobTest, RefusedCommandsLeaveNoOutput) {
    // The three fixtures stand for a file that is no PDF, a folder where a file is wanted, and a
    // folder that already has the output's name. Their names match none of the prefixes
    // LeftOutputs looks for.
    writeTextFile("notes.txt", "not a pdf\n");
    fs::create_directory("dir");
    fs::create_directory("folder.pdf");
    const std::string four = kFour, multi = kMulti;
    // A null code stands in the rows that name no particular error number, and their message is
    // empty too. The body goes into a job whose open document is kFour, so page numbers are judged
    // against 4 pages: inserting at 5 would append, which makes 6 out of range, while DeletePage
    // already fails at 5.
    struct Case {
        const char* name;
        std::string body;  // Commands or Document element
        const char* code;
        const char* message;  // part of the Detail's text
    } cases[] = {
        {"join without output",
         "<Commands><Command Name=\"Join\"><File>" + four + "</File></Command></Commands>", "10",
         "Output spec missing for 'Join'"},
        {"join of no file",
         "<Commands><Command "
         "Name=\"Join\"><Output>joined.pdf</Output><FilePattern>dir/*.zz</FilePattern></Command></"
         "Commands>",
         "26", "No files match 'dir/*.zz'"},
        {"join of a text file",
         "<Commands><Command Name=\"Join\"><Output>joined.pdf</Output><File>" + four +
             "</File><File>notes.txt</File></Command></Commands>",
         nullptr, ""},
        {"join of a folder",
         "<Commands><Command "
         "Name=\"Join\"><Output>joined.pdf</Output><File>..</File></Command></Commands>",
         nullptr, ""},
        {"join of a missing file",
         "<Commands><Command Name=\"Join\"><Output>joined.pdf</Output><File>" + four +
             "</File><File>nowhere.pdf</File></Command></Commands>",
         "5", ""},
        {"join onto a folder",
         "<Commands><Command Name=\"Join\"><Output>folder.pdf</Output><File>" + four +
             "</File></Command></Commands>",
         nullptr, ""},
        {"join with a newline in a name",
         "<Commands><Command Name=\"Join\"><Output>joined&#10;x.pdf</Output><File>" + four +
             "</File></Command></Commands>",
         "6", "control character"},
        {"insert beyond the end",
         "<Commands><Command Name=\"Insert Page\"><File>" + multi +
             "</File><PageNum>6</PageNum></Command></Commands>",
         "19", "Page number 6 of 4 pages"},
        {"insert of a source page beyond its end",
         "<Commands><Command Name=\"Insert Page\"><File>" + multi +
             "</File><PageNum>1</PageNum><InsertPageNum>9</InsertPageNum></Command></Commands>",
         "19", ""},
        {"insert of a text file",
         "<Commands><Command Name=\"Insert Page\"><File>notes.txt</File></Command></Commands>",
         nullptr, ""},
        {"insert from a name with a newline",
         "<Commands><Command Name=\"Insert Page\"><File>a&#10;b.pdf</File></Command></Commands>",
         "6", ""},
        {"new pages of no count",
         "<Commands><Command Name=\"Insert Page\"><PageCount>x</PageCount></Command></Commands>",
         "24", "'x' in tag PageCount"},
        {"new pages beyond the end",
         "<Commands><Command Name=\"Insert Page\"><PageNum>9</PageNum></Command></Commands>", "19",
         "Page number 9 of 4 pages"},
        {"optimise without input",
         "<Commands><Command Name=\"Optimise\"><Output>out2.pdf</Output></Command></Commands>",
         "10", "Input spec missing for Optimise"},
        {"optimise without output",
         "<Commands><Command Name=\"Optimise\"><Input>" + four + "</Input></Command></Commands>",
         "10", "Output spec missing for Optimise"},
        {"optimise of a text file",
         "<Commands><Command "
         "Name=\"Optimise\"><Input>notes.txt</Input><Output>out2.pdf</Output></Command></Commands>",
         nullptr, ""},
        {"image without path", "<Commands><Command Name=\"ImageToPDF\"/></Commands>", "34",
         "ImagePath missing from XML command: Command"},
        {"image from a text file",
         "<Commands><Command "
         "Name=\"ImageToPDF\"><ImagePath>notes.txt</ImagePath></Command></Commands>",
         nullptr, ""},
        {"image from a folder",
         "<Commands><Command Name=\"ImageToPDF\"><ImagePath>dir</ImagePath></Command></Commands>",
         nullptr, ""},
        {"PDFInsert without file",
         "<Document><PDFInsert><PageNum>1</PageNum></PDFInsert></Document>", "11",
         "Invalid xml file - No <File> tag specified for <PDFInsert>"},
        {"PDFInsert beyond the end",
         "<Document><PDFInsert><File>" + multi +
             "</File><PageNum>7</PageNum></PDFInsert></Document>",
         "19", "Page number 7 of 4 pages"},
        {"DeletePage beyond the end",
         "<Document><DeletePage><PageNum>5</PageNum></DeletePage></Document>", "19",
         "Page number 5 of 4 pages"},
        {"DeletePage of every page",
         "<Document><DeletePage><PageNum>1</PageNum></DeletePage><DeletePage><PageNum>1</PageNum>"
         "</DeletePage><DeletePage><PageNum>1</PageNum></DeletePage><DeletePage><PageNum>1</"
         "PageNum>"
         "</DeletePage></Document>",
         "19", "a document keeps at least one page"},
        {"DeletePage of no number",
         "<Document><DeletePage><PageNum>two</PageNum></DeletePage></Document>", "24",
         "'two' in tag PageNum"},
        {"AddNewPage of no count",
         "<Document><AddNewPage><PageCount>x</PageCount></AddNewPage></Document>", "24",
         "'x' in tag PageCount"},
        {"SetBBox beyond the end",
         "<Document><SetBBox "
         "Name=\"TrimBox\"><PageNum>8</PageNum><Top>10</Top></SetBBox></Document>",
         "19", "Page number 8 of 4 pages"},
        // Numbers at the ends of the range are reported, not wrapped round.
        {"DeletePage at the top of the range",
         "<Document><DeletePage><PageNum>2147483648</PageNum></DeletePage></Document>", "19",
         "Page number 2147483648 of 4 pages"},
        {"SetBBox at the top of the range",
         "<Document><SetBBox Name=\"TrimBox\"><PageNum>2147483648</PageNum><Top>10</Top>"
         "</SetBBox></Document>",
         "19", "Page number 2147483648 of 4 pages"},
        {"insert of the lowest source page",
         "<Commands><Command Name=\"Insert Page\"><File>" + multi +
             "</File><PageNum>1</PageNum><InsertPageNum>-2147483648</InsertPageNum></Command>"
             "</Commands>",
         nullptr, ""},
    };
    // The cases share one directory and the loop deletes nothing, so a file left by one case would
    // also show up in the cases after it; the first failing trace is the one to look at. In the
    // range cases 2147483648 is one more than a signed 32-bit number holds, so a narrowed value
    // would appear in the message as a different number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each job also asks for its own save to out.pdf, so the check for leftovers covers that
        // save as well as the output of the refused command.
        int status =
            Job("<ZadevOdediz><Input><File>" + four +
                "</File></Input><Output><File>out.pdf</File></Output>" + c.body + "</ZadevOdediz>");
        ExpectRefused(status, c.code, c.message);
        EXPECT_EQ(LeftOutputs(), std::vector<std::string>{}) << text;
        // LeftOutputs does not match this name, so the folder needs its own check: a refused Join
        // onto it must not have replaced it with a file.
        EXPECT_TRUE(fs::is_directory("folder.pdf"));
    }
}

// The same page inserted twice becomes two page objects: one page object
// twice in the page tree would turn, crop or lose both pages at once.
TEST_F(AssembleJobTest, PageInsertedTwiceStandsTwice) {
    // Both steps take source page 1 and place it before page 1, so the second copy lands in front
    // of the first and the document grows from 4 to 6 pages.
    const std::string insert = "<PDFInsert><File>" + kMulti +
                               "</File><InsertPageNum>1</InsertPageNum><PageNum>1</PageNum>"
                               "</PDFInsert>";
    JobOK(kFour, "<Document>" + insert + insert + "</Document>");
    ProcResult check = qpdfCheck("out.pdf");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The wording is searched for besides the exit status, so a notice about a repeated page fails
    // the test even if qpdf still ends with 0.
    EXPECT_EQ(check.out.find("more than once"), std::string::npos) << check.out;
    ProcResult pages = procRun({"qpdf", "--show-pages", "out.pdf"});
    std::set<std::string> objects;
    std::istringstream lines(pages.out);
    // Cutting the line at the colon drops the page number and keeps the object: "page 1: 3 0 R"
    // and "page 2: 3 0 R" both become ": 3 0 R". The set then holds such a shared object once, and
    // two insertions sharing one object would give 5 entries instead of 6.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("page ", 0) == 0) objects.insert(line.substr(line.find(':')));
    EXPECT_EQ(objects.size(), 6u) << pages.out;
}

// The open document reads its file as it goes: Join and Optimise may not
// write over it, and the file and the job's own save stay whole.
TEST_F(AssembleJobTest, OutputOverTheOpenDocumentRefused) {
    // The test works on a copy because the commands try to write over the open file, and the
    // corpus file is used by other tests.
    fs::copy_file(kFour, "in.pdf");
    const std::string before = readTextFile("in.pdf");
    // Join gives the open file's name as the job does, while Optimise spells it "./in.pdf", so
    // comparing the two names as plain text would miss the second case. Join also lists in.pdf as
    // a source, which does not lift the refusal.
    const std::string commands[] = {
        "<Command Name=\"Join\"><Output>in.pdf</Output><File>in.pdf</File><File>" + kMulti +
            "</File></Command>",
        "<Command Name=\"Optimise\"><Input>" + kMulti +
            "</Input><Output>./in.pdf</Output></Command>",
    };
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        int status =
            Job("<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf"
                "</File></Output><Commands>" +
                c + "</Commands></ZadevOdediz>");
        ExpectRefused(status, "6", "is the file of the open document");
        // Comparing the bytes catches a rewrite that would still be a valid PDF, and it shows that
        // the second command starts from an untouched file.
        EXPECT_EQ(readTextFile("in.pdf"), before);
    }
    // Another name for another file is still written.
    JobOK("in.pdf",
          "<Commands><Command Name=\"Optimise\"><Input>in.pdf</Input><Output>"
          "joined.pdf</Output></Command></Commands>");
    // Reading the open document's file as Input is allowed, as only writing over it is refused.
    // Both results are checked: the job's own save and the file the command wrote.
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    EXPECT_EQ(qpdfCheck("joined.pdf").status, 0);
}

// Two files joined in the order given: each page reads as its source's, the
// open document is saved unchanged; a pattern's files are sorted byte-wise.
TEST_F(AssembleJobTest, JoinKeepsTheOrderOrSortsByBytes) {
    // By file name, multicolumn.pdf sorts before pdflatex-4-pages.pdf, so finding kFour's pages
    // first shows that Sort="false" kept the given order.
    JobOK(kFour,
          "<Commands><Command Name=\"Join\" Sort=\"false\"><Output>joined.pdf</Output><File>" +
              kFour + "</File><File>" + kMulti + "</File></Command></Commands>");
    EzxmlNode* command = ezxml_child_named(result->step("Commands"), "Command");
    EXPECT_STREQ(ChildText(command, "Info"), "Joined 2 files");
    EXPECT_STREQ(ChildText(command, "Status"), "OK");
    ProcResult check = qpdfCheck("joined.pdf");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // A wrong count ends the test here, since the loop below reads pages 1 to 7 and would only add
    // follow-on failures.
    ASSERT_EQ(PageCount("joined.pdf"), 7);
    for (int page = 1; page <= 7; page++) {
        SCOPED_TRACE(page);
        EXPECT_EQ(PageText("joined.pdf", page),
                  page <= 4 ? PageText(kFour, page) : PageText(kMulti, page - 4));
    }
    // out.pdf is the save of the open document, separate from the Join output, so it must still
    // have 4 pages and the same text.
    ASSERT_EQ(PageCount("out.pdf"), 4);
    EXPECT_EQ(pdfToText("out.pdf").out, pdfToText(kFour).out);

    // The output may be one of the files joined.
    fs::copy_file(kFour, "same.pdf");
    // The open document is kFour and not same.pdf, so the rule against writing over the open file
    // does not apply. Since same.pdf starts as a copy of kFour, the result must read like
    // joined.pdf, which also shows that the source was fully used before it was replaced.
    JobOK(kFour,
          "<Commands><Command Name=\"Join\" Sort=\"false\"><Output>same.pdf</Output>"
          "<File>same.pdf</File><File>" +
              kMulti + "</File></Command></Commands>");
    EXPECT_EQ(PageCount("same.pdf"), 7);
    EXPECT_EQ(pdfToText("same.pdf").out, pdfToText("joined.pdf").out);

    // Files named so that byte order differs from letter order.
    fs::create_directory("dir");
    // In bytes 'B' is 66, 'a' is 97 and 'b' is 98, which gives B.pdf, a.pdf, b.pdf. An order that
    // ignores case would put a.pdf first.
    const char* names[] = {"b.pdf", "B.pdf", "a.pdf"};
    // The page counts differ, 1 for b.pdf, 2 for B.pdf and 3 for a.pdf, so the run of page labels
    // in the joined file tells which source came where.
    for (int i = 0; i < 3; i++) writeTextFile(std::string("dir/") + names[i], numberedPages(i + 1));
    // This file lies in the same folder but does not match *.pdf; it would raise the reported
    // count above 3 if the pattern were ignored.
    writeTextFile("dir/skip.txt", "no pdf");
    JobOK(kFour,
          "<Commands><Command "
          "Name=\"Join\"><Output>joined2.pdf</Output><FilePattern>dir/*.pdf</FilePattern>"
          "</Command></Commands>");
    // The command is looked up again because result now belongs to the latest job, and the earlier
    // pointer came from the first job's result.
    command = ezxml_child_named(result->step("Commands"), "Command");
    EXPECT_STREQ(ChildText(command, "Info"), "Joined 3 files");
    // B.pdf (two pages), a.pdf (three), b.pdf (one).
    std::vector<std::string> expected{"P1", "P2", "P1", "P2", "P3", "P1"};
    ASSERT_EQ(PageCount("joined2.pdf"), 6);
    for (int page = 1; page <= 6; page++)
        EXPECT_EQ(Words(PageText("joined2.pdf", page)),
                  std::vector<std::string>{expected[size_t(page - 1)]})
            << page;
}

// The Join password opens the sources of that command only: a later Join
// of the same standard-input run without it cannot open the file. Sorted,
// the protected file comes first and the joined file keeps its protection.
TEST_F(AssembleJobTest, JoinPasswordServesOneCommand) {
    const std::string locked = Corpus("libreoffice-writer-password.pdf");
    const std::string files = "<File>" + kFour + "</File><File>" + locked + "</File>";
    // The input holds two job documents. The first runs the same file list unsorted and sorted
    // with the password, the second repeats the Join without it.
    writeTextFile(
        "in.xml",
        "<ZadevOdediz><Input><File>" + kFour +
            "</File></Input><Commands>"
            "<Command Name=\"Join\" Password=\"openpassword\" Sort=\"false\"><Output>joined.pdf"
            "</Output>" +
            files +
            "</Command>"
            "<Command Name=\"Join\" Password=\"openpassword\"><Output>sorted.pdf</Output>" +
            files +
            "</Command></Commands></ZadevOdediz>\n"
            "<ZadevOdediz><Commands><Command Name=\"Join\"><Output>joined2.pdf</Output>" +
            files + "</Command></Commands><Finish/></ZadevOdediz>\n");
    // One server process handles both documents, so a password kept from the first job would let
    // the second Join succeed and be noticed.
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "in.xml");
    std::vector<std::string> roots = Roots(r.out);
    ASSERT_EQ(roots.size(), 2u) << r.out << r.err;
    ResultDoc first(roots[0]), second(roots[1]);
    for (EzxmlNode* c = ezxml_child_named(first.step("Commands"), "Command"); c; c = c->next)
        EXPECT_STREQ(ChildText(c, "Status"), "OK") << roots[0];
    // The protected file's page count is asked from qpdf, so the expected total is 4 plus that
    // number and is not tied to a fixed count.
    ProcResult lockedPages = procRun({"qpdf", "--password=openpassword", "--show-npages", locked});
    ASSERT_EQ(lockedPages.status, 0);
    const int pages = 4 + std::stoi(lockedPages.out);
    EXPECT_EQ(PageCount("joined.pdf"), pages);
    // The unsorted Join starts with the unprotected kFour, and its output opens without a
    // password.
    EXPECT_EQ(qpdfCheck("joined.pdf").status, 0);
    EXPECT_EQ(PageText("joined.pdf", 1), PageText(kFour, 1));
    // Here the failure is the wanted result: libreoffice-writer-password.pdf sorts before
    // pdflatex-4-pages.pdf, so the output is protected and qpdf cannot check it without the
    // password. The next check supplies the password and must pass.
    EXPECT_NE(qpdfCheck("sorted.pdf").status, 0);
    ProcResult sorted = qpdfCheck("sorted.pdf", {"--password=openpassword"});
    EXPECT_EQ(sorted.status, 0) << sorted.out << sorted.err;
    EXPECT_NE(procRun({"qpdf", "--password=openpassword", "--show-npages", "sorted.pdf"})
                  .out.find(std::to_string(pages)),
              std::string::npos);
    EzxmlNode* refused = ezxml_child_named(second.step("Commands"), "Command");
    EXPECT_STREQ(ChildText(refused, "Status"), "Error") << roots[1];
    EXPECT_FALSE(fs::exists("joined2.pdf"));
}

// A page of another file inserted before a page or appended; blank pages of
// the first page's size inserted before the first page.
TEST_F(AssembleJobTest, InsertPagePlacesFilesAndBlankPages) {
    // PageNum is the place in the open document and InsertPageNum the page taken from the source.
    // With 4 pages, PageNum 5 is the one number past the end that is accepted, and it appends.
    struct Case {
        const char* name;
        const char* settings;
        int sourcePage;  // the multicolumn page that arrives
        int at;          // where it arrives
    } cases[] = {
        {"before page 2", "<PageNum>2</PageNum><InsertPageNum>2</InsertPageNum>", 2, 2},
        {"after the last page", "<PageNum>5</PageNum><InsertPageNum>3</InsertPageNum>", 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobOK(kFour, "<Commands><Command Name=\"Insert Page\"><File>" + kMulti + "</File>" +
                         c.settings + "</Command></Commands>");
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
        ASSERT_EQ(PageCount("out.pdf"), 5);
        // The variable source counts the pages of kFour and stands still at the inserted page. For
        // an insert at 2, output pages 1, 3, 4 and 5 are compared with source pages 1, 2, 3 and 4.
        for (int page = 1, source = 1; page <= 5; page++) {
            if (page == c.at) {
                EXPECT_EQ(PageText("out.pdf", page), PageText(kMulti, c.sourcePage));
                continue;
            }
            EXPECT_EQ(PageText("out.pdf", page), PageText(kFour, source++)) << page;
        }
    }

    JobOK(
        kFour,
        "<Document><AddNewPage Name=\"blank\"><PageNum>1</PageNum><Before/><PageCount>3</PageCount>"
        "</AddNewPage></Document>");
    EzxmlNode* step = ezxml_child_named(result->step("Document"), "AddNewPage");
    ASSERT_NE(step, nullptr) << text;
    EXPECT_STREQ(ezxml_attr_plain(step, "Name"), "blank");
    EXPECT_STREQ(ChildText(step, "Status"), "OK");
    std::vector<Json> pages = PageDicts("out.pdf");
    std::vector<Json> source = PageDicts(kFour);
    ASSERT_EQ(pages.size(), 7u);
    for (int page = 1; page <= 7; page++) {
        SCOPED_TRACE(page);
        // All seven pages are compared with the first source page, so this also relies on the four
        // pages of kFour having one size.
        EXPECT_EQ(Numbers(pages[size_t(page - 1)]["/MediaBox"]), Numbers(source[0]["/MediaBox"]));
        // Pages 1 to 3 are the new ones and must hold no words; page 4 is the old page 1, hence
        // the offset of 3.
        if (page <= 3)
            EXPECT_EQ(Words(PageText("out.pdf", page)), std::vector<std::string>{});
        else
            EXPECT_EQ(PageText("out.pdf", page), PageText(kFour, page - 3));
    }
}

// DeletePage numbers refer to the pages left by the earlier ones; SetBBox
// maps its rectangle as "Set BBox" does on a turned page.
TEST_F(AssembleJobTest, DocumentStepsDeleteAndSetBoxes) {
    writeTextFile("five.pdf", numberedPages(5));
    JobOK("five.pdf",
          "<Document><DeletePage><PageNum>2</PageNum></DeletePage><DeletePage/>"
          "<DeletePage><PageNum>2</PageNum></DeletePage></Document>");
    // Three DeletePage steps were sent but two are expected in the result: the empty one deletes
    // nothing and is not reported. The first removes P2 and leaves P1, P3, P4, P5; page 2 is now
    // P3, so the last step leaves P1, P4, P5.
    EzxmlNode* document = result->step("Document");
    int ok = 0;
    for (EzxmlNode* s = ezxml_child_named(document, "DeletePage"); s; s = s->next) {
        EXPECT_STREQ(ChildText(s, "Status"), "OK");
        ok++;
    }
    EXPECT_EQ(ok, 2) << text;
    ASSERT_EQ(PageCount("out.pdf"), 3);
    EXPECT_EQ(Words(pdfToText("out.pdf").out), (std::vector<std::string>{"P1", "P4", "P5"}));

    const std::string rotated = Corpus("habibi-rotated.pdf");
    const std::string rect = "<Left>20</Left><Top>300</Top><Right>200</Right><Bottom>40</Bottom>";
    JobOK(
        rotated,
        "<Document><SetBBox Name=\"TrimBox\"><PageNum>1</PageNum>" + rect + "</SetBBox></Document>",
        "steps.pdf");
    JobOK(rotated,
          "<Commands><Command Name=\"Set BBox\"><StartPage>1</StartPage><EndPage>1</EndPage>"
          "<Type>TrimBox</Type>" +
              rect + "</Command></Commands>",
          "command.pdf");
    // The same rectangle went through the Document step and through the command into two files,
    // and the boxes must agree exactly.
    std::vector<double> box = Numbers(PageDicts("steps.pdf").at(0)["/TrimBox"]);
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box, Numbers(PageDicts("command.pdf").at(0)["/TrimBox"]));
    // These are the request's numbers as left, bottom, right, top. Finding them unchanged would
    // mean that the page's rotation was left out of the mapping.
    EXPECT_NE(box, (std::vector<double>{20, 40, 200, 300}));  // the page is turned
}

// A made PNG becomes the first page's content, the page cropped to it; a
// file that is no image leaves the document as it was.
TEST_F(AssembleJobTest, ImageToPdfCropsThePageToTheImage) {
    // Width and height differ, so swapped dimensions would be caught in both the image list and
    // the crop box.
    writeTextFile("picture.png", pngFile(300, 200));
    int status = Job(
        "<ZadevOdediz><Input><NewDocument/></Input><Output><File>out.pdf</File></Output><Commands>"
        "<Command Name=\"ImageToPDF\"><ImagePath>picture.png</ImagePath></Command></Commands>"
        "</ZadevOdediz>");
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    ProcResult list = procRun({"pdfimages", "-list", "out.pdf"});
    ASSERT_EQ(list.status, 0);
    std::vector<std::string> words = Words(list.out);
    // Two header lines of 16 and 1 words, then page, num, type, width, height.
    auto row = std::find(words.begin(), words.end(), "image");
    ASSERT_NE(row, words.end()) << list.out;
    // This guards the step back by two words to the page number, which would otherwise reach
    // before the start of the list.
    ASSERT_GE(row - words.begin(), 2);
    EXPECT_EQ(*(row - 2), "1");
    EXPECT_EQ(*(row + 1), "300");
    EXPECT_EQ(*(row + 2), "200");
    // The box holds left, bottom, right, top, so the differences give width and height wherever
    // the box lies on the page. One pixel becomes one unit here: 300 by 200.
    std::vector<double> crop = Numbers(PageDicts("out.pdf").at(0)["/CropBox"]);
    ASSERT_EQ(crop.size(), 4u);
    EXPECT_NEAR(crop[2] - crop[0], 300, 0.01);
    EXPECT_NEAR(crop[3] - crop[1], 200, 0.01);
}

using AssembleCmdTest = CmdTest;

// Runs the command directly on a document held open in the test, so that its state can be read
// after the failure. Page count, crop box and modified flag must all be as before.
TEST_F(AssembleCmdTest, ImageFailureLeavesTheDocument) {
    Open("pdflatex-4-pages.pdf");
    // mkstemp writes the final name into this array, so it must be a writable buffer and not a
    // pointer to a literal.
    char notes[] = "/tmp/zvnotesXXXXXX";
    int fd = mkstemp(notes);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "plain words\n", 12), 12);
    close(fd);
    // The page is read and freed before the command runs, so the test holds no page of its own
    // while the command works on the document. The engine counts pages from 0.
    DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 0);
    ASSERT_NE(page, nullptr);
    DPRect before{};
    dpPageGetCropBox(page, &before);
    dpPageFree(page);
    EXPECT_NE(Run(std::string("<Command Name=\"ImageToPDF\"><ImagePath>") + notes +
                  "</ImagePath></Command>"),
              0);
    // The file is removed before the remaining checks, because a failing ASSERT leaves the test at
    // once.
    unlink(notes);
    EXPECT_EQ(kvnDocGetPageCount(ctx.doc), 4u);
    // The page is fetched anew so that the second box comes from the document as the failed
    // command left it.
    page = dpDocGetPage(kvnDocGetEngineDoc(ctx.doc), 0);
    ASSERT_NE(page, nullptr);
    DPRect after{};
    dpPageGetCropBox(page, &after);
    dpPageFree(page);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    // Equal boxes alone would not show a change that was made and then undone; the flag must also
    // be clear.
    EXPECT_EQ(dpDocIsModified(kvnDocGetEngineDoc(ctx.doc)), 0);
}

// GeoTopo with an object nothing refers to: the re-saved file passes qpdf,
// reads the same and holds fewer objects; Input may be Output.
TEST_F(AssembleJobTest, OptimiseDropsUnusedObjects) {
    writeTextFile("extra.json",
                  "{\"qpdf\": [{\"jsonversion\": 2}, {\"obj:90000 0 R\": {\"value\": "
                  "{\"/Unused\": \"u:nothing refers to this\"}}}]}");
    // qpdf normally drops objects that nothing refers to when it writes a file, so without
    // --preserve-unreferenced the added object would be lost before Optimise could remove it.
    ProcResult add = procRun(
        {"qpdf", "--preserve-unreferenced", "--update-from-json=extra.json", kGeo, "in.pdf"});
    ASSERT_EQ(add.status, 0) << add.err;
    // The size is the number of words in qpdf's listing of the cross-reference table, not a count
    // of objects, so it serves just to compare the file before and after.
    auto objects = [](const std::string& path) {
        return Words(procRun({"qpdf", "--show-xref", path}).out).size();
    };
    // This must be measured before the job, which replaces in.pdf with the optimised file. The
    // open document is kFour, so writing to in.pdf is permitted.
    const size_t before = objects("in.pdf");
    JobOK(kFour,
          "<Commands><Command "
          "Name=\"Optimise\"><Input>in.pdf</Input><Output>in.pdf</Output></Command>"
          "</Commands>");
    EzxmlNode* command = ezxml_child_named(result->step("Commands"), "Command");
    EXPECT_STREQ(ChildText(command, "Info"), "Optimised in.pdf and saved to in.pdf");
    ProcResult check = qpdfCheck("in.pdf");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_LT(objects("in.pdf"), before);
    // The text is compared with the corpus file, since in.pdf has been overwritten and its earlier
    // state is gone.
    EXPECT_EQ(pdfToText("in.pdf").out, pdfToText(kGeo).out);
}

}  // namespace
