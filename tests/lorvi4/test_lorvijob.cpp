// "Lorvi" in jobs of the server program: page texts against pdftotext, the
// bookmarks against qpdf's outline, the OEB package through xmllint, the
// job going on after it, and the refusals that write nothing.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/lorvi4/lorvitest.h"

namespace {

namespace fs = std::filesystem;

// Sends jobs holding Lorvi commands to the server program and compares what they leave behind with
// the readings of independent tools. A test writes a configuration, Run wraps the commands in a
// job and hands back the Command elements of the result, and the test then looks at status, files
// and package. Coverage, OutlineTitles and Lines bring our output and that of pdftotext and qpdf
// into forms that can be compared. Refused jobs are checked for their code and for leaving no
// output folder.
const std::string kStyle =
    "[PAGE]\nStart=;\nEnd=\\n;\n[-- END --]\n"
    "[PARA]\nStart=;\nEnd=\\n;\nForced Break=\\n;\n[-- END --]\n"
    "[BOOKMARKS]\nEntry Start=;\nEntry End=\\n;\n[-- END --]\n"
    "[CHAR MAP]\nxe001= ;\nUTF-8 Output=true;\n[-- END --]\n";

// One run with these controls writes page files, a bookmark file and a package, so a single job
// covers all three.
const std::string kControls =
    "Text Output =true;\nText Path =out/page[PAGENUM].txt;\nBookmarks =true;\n"
    "Bookmark Path =out/bookmarks.txt;\nOEB Path =out/book.opf;\n";

// The children go in unescaped and must be well-formed XML; an empty string gives a command
// without a Config.
std::string LorviCommand(const std::string& children) {
    return "<Command Name=\"Lorvi\">" + children + "</Command>";
}

// Of the non-blank bytes of `expected`, the share also found in `got`
// (each byte as often as it occurs in both).
double Coverage(const std::string& expected, const std::string& got) {
    // Compares byte counts and ignores order: for expected "aab" and got "abb" the shared bytes
    // are min(2,1) + min(1,2) = 2 of 3, about 0.67.
    std::map<unsigned char, long> want, have;
    long total = 0;
    // isspace needs a value in the unsigned char range; a plain char could be negative for bytes
    // of UTF-8 text.
    for (unsigned char c : expected)
        if (!isspace(c)) want[c]++, total++;
    for (unsigned char c : got)
        if (!isspace(c)) have[c]++;
    long found = 0;
    // have[c] adds a zero for a byte that is absent, so that byte counts as not found.
    for (const auto& [c, n] : want) found += std::min(n, have[c]);
    // An expected text with nothing but blanks counts as fully covered, which also avoids dividing
    // by zero.
    return total ? double(found) / double(total) : 1.0;
}

std::vector<std::string> OutlineTitles(const std::string& pdf) {
    Json all = Json::parse(qpdfJson(pdf, {"--json-key=outlines"}).out);
    std::vector<std::string> titles;
    // A std::function is used because the lambda has to call itself for the children.
    std::function<void(const Json&)> walk = [&](const Json& list) {
        for (const Json& item : list.items) {
            // A title is stored before its kids, so the list runs in reading order of the outline,
            // as the bookmark file must.
            titles.push_back(item["title"].s);
            walk(item["kids"]);
        }
    };
    walk(all["outlines"]);
    return titles;
}

// Splits at line feeds without a trailing empty entry: "a\nb\n" gives a and b, while an empty line
// in the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line feed runs to the end of the text; at then passes the size and
        // the loop ends.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Run stores the job's exit status in a member and returns only the commands, so tests read
// status, text and result after calling it.
class LorviJobTest : public AssembleJobTest {
protected:
    // The job's Command elements in order.
    std::vector<EzxmlNode*> Run(const std::string& input, const std::string& commands,
                                const std::string& fileAttributes = "") {
        // fileAttributes is joined directly to the tag name, so it has to begin with a blank, as
        // in the Password row below.
        status = Job("<ZadevOdediz><Input><File" + fileAttributes + ">" + input +
                     "</File></Input><Output><File>result.pdf</File></Output><Commands>" +
                     commands + "</Commands></ZadevOdediz>");
        // The result file must be well-formed for refused jobs too, hence the check on every run.
        ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
        std::vector<EzxmlNode*> out;
        // Without a good result or a Commands step the list stays empty, which is why callers
        // assert its size before indexing.
        EzxmlNode* list = result->ok() ? result->step("Commands") : nullptr;
        // In ezxml, next leads to the following sibling of the same name, so elements of other
        // names are passed over.
        for (EzxmlNode* c = list ? ezxml_child_named(list, "Command") : nullptr; c; c = c->next)
            out.push_back(c);
        return out;
    }
    // Stays -1 until Run has stored a job's status.
    int status = -1;
};

TEST_F(LorviJobTest, ConvertsTheOpenDocumentAndTheJobGoesOn) {
    writeTextFile("lorvi.cfg", LorviConfig(500, kControls, kStyle));
    const std::string pdf = Corpus("pdflatex-outline.pdf");
    const std::string lorvi = LorviCommand("<Config>lorvi.cfg</Config>");
    // Converting twice and then counting pages shows that the open document is still usable after
    // each conversion.
    std::vector<EzxmlNode*> commands = Run(pdf, lorvi + lorvi + "<Command Name=\"Num Pages\"/>");
    ASSERT_EQ(status, 0) << text;
    ASSERT_EQ(commands.size(), 3u) << text;
    for (EzxmlNode* c : commands) {
        EXPECT_STREQ(ChildText(c, "Status"), "OK") << text;
        EXPECT_EQ(ezxml_child_named(c, "Detail"), nullptr) << text;
    }
    EXPECT_STREQ(ChildText(commands[2], "NumPages"), "4") << text;

    for (int page = 1; page <= 4; page++) {
        const std::string name = "out/page000" + std::to_string(page) + ".txt";
        ASSERT_TRUE(fs::exists(name)) << name;
        // pdftotext reads a single page in content stream order and writes it to standard output.
        ProcResult raw = procRun({"pdftotext", "-raw", "-f", std::to_string(page), "-l",
                                  std::to_string(page), pdf, "-"});
        ASSERT_EQ(raw.status, 0);
        const std::string ours = readTextFile(name);
        // A tenth may differ, which leaves room for characters the two programs write differently.
        // The measure is blind to order and blanks, so the line check below is needed as well.
        EXPECT_GE(Coverage(raw.out, ours), 0.9) << name << "\n" << ours;
        // Words stay apart: the first line pdftotext reads is a line of ours.
        const std::string line = raw.out.substr(0, raw.out.find('\n'));
        EXPECT_NE(ours.find(line), std::string::npos) << name << ": " << line << "\n" << ours;
    }
    const std::vector<std::string> titles = OutlineTitles(pdf);
    // Guards the comparison below against passing on two empty lists.
    ASSERT_EQ(titles.size(), 9u);
    EXPECT_EQ(Lines(readTextFile("out/bookmarks.txt")), titles);

    ProcResult lint = procRun({"xmllint", "--noout", "--nonet", "out/book.opf"});
    EXPECT_EQ(lint.status, 0) << lint.err;
    const std::string opf = readTextFile("out/book.opf");
    for (int page = 1; page <= 4; page++) {
        const std::string n = std::to_string(page);
        // The searched text ends after the href, so this check says nothing about the media type.
        EXPECT_NE(opf.find("<item id=\"page" + n + "\" href=\"out/page000" + n + ".txt\""),
                  std::string::npos)
            << opf;
        EXPECT_NE(opf.find("<itemref idref=\"page" + n + "\" />"), std::string::npos) << opf;
    }
    // With bookmarks the package has its guide, named after the input file.
    EXPECT_NE(opf.find("<reference type=\"toc\" title=\"Table of Contents\" "
                       "href=\"pdflatex-outline-BkMrk.htm\" />"),
              std::string::npos)
        << opf;
    // The job's own output is the document, whole.
    ProcResult check = qpdfCheck("result.pdf");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult again = procRun({"pdftotext", "-raw", "result.pdf", "-"});
    ProcResult source = procRun({"pdftotext", "-raw", pdf, "-"});
    // Equal text from input and result shows that converting changed nothing in the text of the
    // job's own document.
    EXPECT_EQ(again.out, source.out);
}

// The command's range and its settings: TextPath and RootDir reach the
// VALUE macro of the configuration's templates, as does the server's
// built-in fonts directory.
TEST_F(LorviJobTest, TheCommandsRangeAndSettingsAreUsed) {
    // TextPath and RootDir become folders of the name, so the file list itself proves that they
    // arrived: texts and root give out/texts/root/p2.txt.
    writeTextFile(
        "lorvi.cfg",
        LorviConfig(500,
                    "Text Output =true;\n"
                    "Text Path =out/[VALUE TextPath]/[VALUE RootDir]/p[PAGENUM 0 1].txt;\n"
                    "OEB Path =out/book.opf;\n",
                    kStyle + "[DOCUMENT]\nStart=[VALUE BuiltInFonts]\\n;\n[-- END --]\n"));
    std::vector<EzxmlNode*> commands =
        Run(Corpus("pdflatex-outline.pdf"),
            LorviCommand("<Config>lorvi.cfg</Config><StartPage>2</StartPage><EndPage>3</EndPage>"
                         "<TextPath>texts</TextPath><RootDir>root</RootDir>"));
    ASSERT_EQ(status, 0) << text;
    ASSERT_EQ(commands.size(), 1u) << text;
    EXPECT_STREQ(ChildText(commands[0], "Status"), "OK") << text;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator("out"))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"out/book.opf", "out/texts/root/p2.txt",
                                               "out/texts/root/p3.txt"}));
    // The server's configuration names its built-in fonts directory.
    const std::string first = readTextFile("out/texts/root/p2.txt");
    // Page 2 is the first page converted, so its file carries the DOCUMENT Start text.
    EXPECT_EQ(first.rfind("fonts", 0), 0u) << first;
    const std::string opf = readTextFile("out/book.opf");
    // Item ids keep the page numbers of the document, so the range begins at page2 and there is no
    // page1.
    EXPECT_EQ(opf.find("idref=\"page1\""), std::string::npos) << opf;
    EXPECT_NE(opf.find("<item id=\"page3\" href=\"out/texts/root/p3.txt\""), std::string::npos)
        << opf;
}

TEST_F(LorviJobTest, RefusalsWriteNothing) {
    writeTextFile("lorvi.cfg", LorviConfig(500, kControls, kStyle));
    // Needs user password u and forbids extraction. The job opens the file with that password,
    // since the owner password o would lift the restriction.
    ProcResult enc = procRun({"qpdf", "--encrypt", "u", "o", "256", "--extract=n", "--",
                              Corpus("pdflatex-outline.pdf"), "locked.pdf"});
    ASSERT_EQ(enc.status, 0) << enc.err;
    // A Text Path that is present but empty has to be refused like one that is not there.
    writeTextFile("empty-path.cfg", LorviConfig(500, "Text Output =true;\nText Path =;\n", kStyle));
    // The row for the absent configuration names code 5 but no message text.
    const struct {
        const char* what;
        std::string input, attributes, command, code, message;
    } cases[] = {
        {"no configuration", Corpus("pdflatex-outline.pdf"), "", LorviCommand(""), "11",
         "No config file specified for Lorvi"},
        {"extraction forbidden", "locked.pdf", " Password=\"u\"",
         LorviCommand("<Config>lorvi.cfg</Config>"), "11", "Document does not permit extraction"},
        {"text output without a Text Path", Corpus("pdflatex-outline.pdf"), "",
         LorviCommand("<Config>empty-path.cfg</Config>"), "15",
         "No 'Text Path' set for text output"},
        {"a configuration that is not there", Corpus("pdflatex-outline.pdf"), "",
         LorviCommand("<Config>absent.cfg</Config>"), "5", ""},
    };
    for (const auto& c : cases) {
        // A folder left by an earlier row would hide that this one must not even create it.
        fs::remove_all("out");
        std::vector<EzxmlNode*> commands = Run(c.input, c.command, c.attributes);
        ASSERT_EQ(commands.size(), 1u) << c.what << text;
        EXPECT_STREQ(ChildText(commands[0], "Status"), "Error") << c.what << text;
        ExpectRefused(status, c.code.c_str(), c.message.c_str());
        EXPECT_FALSE(fs::exists("out")) << c.what;
    }
}

// Puts a title with parent folder steps into the file name and checks that the slashes become
// underscores: ../../x gives .._.._x.
TEST_F(LorviJobTest, DocumentTextNamesNoFolderOutsideItsTemplate) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>";
    b.objects[5] = PdfBuild::stream("", "BT /F1 24 Tf 72 700 Td (Escaping text) Tj ET");
    b.objects[6] = "<< /Title (../../x) >>";
    writeTextFile("title.pdf", b.classic("/Root 1 0 R /Info 6 0 R"));
    writeTextFile("lorvi.cfg",
                  LorviConfig(500, "Text Output =true;\nText Path =out/[TITLE].txt;\n", kStyle));
    // The parent folder is shared ground and may already hold such a file, so only a change
    // counts.
    const bool before = fs::exists("../x.txt");
    std::vector<EzxmlNode*> commands = Run("title.pdf", LorviCommand("<Config>lorvi.cfg</Config>"));
    ASSERT_EQ(commands.size(), 1u) << text;
    EXPECT_STREQ(ChildText(commands[0], "Status"), "OK") << text;
    // Written inside out/, under a name whose slashes are no folders.
    EXPECT_TRUE(fs::exists("out/.._.._x.txt")) << text;
    EXPECT_EQ(fs::exists("../x.txt"), before);
    // Text files the job wrote: the server's log and the page text (the
    // installation's files are links).
    std::vector<std::string> files;
    // Starting from "." gives every path a leading "./", as in the expected list. Links to folders
    // are not followed by default.
    for (const auto& e : fs::recursive_directory_iterator("."))
        if (!e.is_symlink() && e.is_regular_file() && e.path().extension() == ".txt")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"./log.txt", "./out/.._.._x.txt"}));
}

}  // namespace
