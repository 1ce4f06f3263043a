// EPUB 2 packages: the package files and manifest for the cases of the
// writer (style sheet or none, pictures or none, page ranges past the end,
// names that expand alike, a package inside its build folder, names from
// the document, a file that cannot be added), the thread index, and whole
// books made by "pdfbench epub" held against unzip, xmllint and epubcheck.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/text/range.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnepub.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/runway2/document/threadtest.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";
const std::string kStyle = std::string(ZV_SOURCE_DIR) + "/bench/epub_style.cfg";
const std::string kCorpus = ZV_CORPUS_DIR;

// epubcheck as Debian installs it: a jar run by Java (the /usr/bin link
// needs the jar launcher of binfmt_misc, which a container may lack).
const char* const kEpubcheckJar = "/usr/share/java/epubcheck.jar";
// Both parts are needed, the jar and a Java that starts. The file test comes first, so no process
// is run when the jar is absent.
bool HaveEpubcheck() {
    return kvnFileExists(kEpubcheckJar) && procRun({"java", "-version"}).status == 0;
}

// The entries "unzip -Z1" lists, in archive order.
std::vector<std::string> Entries(const std::string& package) {
    // The exit status is not looked at: a package that unzip cannot read gives an empty list,
    // which is why the caller asserts that there are names before it uses the first.
    ProcResult r = procRun({"unzip", "-Z1", package});
    std::istringstream in(r.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

// One file of the package.
std::string Entry(const std::string& package, const std::string& name) {
    // "-p" sends the bare content to standard output with no heading lines, so the result can be
    // compared byte for byte. An entry that is not there gives an empty string.
    return procRun({"unzip", "-p", package, name}).out;
}

// The manifest items of the package's OPF whose media type starts with
// `type`.
std::vector<std::string> Items(const std::string& opf, const std::string& type) {
    std::vector<std::string> items;
    // The blank after "<item" matters: without it the "<itemref" elements of the spine would be
    // found too.
    for (size_t at = opf.find("<item "); at != std::string::npos; at = opf.find("<item ", at + 1)) {
        const std::string item = opf.substr(at, opf.find('>', at) - at + 1);
        // The closing quote of the attribute is left out of the search, which makes it a prefix
        // test: "image/" finds pictures of every format, and a full type such as "text/css" works
        // as well.
        if (item.find("media-type=\"" + type) != std::string::npos) items.push_back(item);
    }
    return items;
}

// The first entry's line of "unzip -lv": "mimetype", stored, 20 bytes.
void ExpectMimetypeFirst(const std::string& package) {
    ProcResult lv = procRun({"unzip", "-lv", package});
    // An ASSERT in a helper leaves the helper only; the calling test carries on with its next
    // line.
    ASSERT_EQ(lv.status, 0) << lv.err;
    std::istringstream in(lv.out);
    std::string line;
    // The listing opens with three lines: the archive name, the column titles and a row of dashes.
    // The fourth line read is the first entry, and it is what `line` holds when the loop ends.
    for (int i = 0; i < 4 && std::getline(in, line);) i++;  // the heading lines
    std::istringstream fields(line);
    std::string length, method, size;
    fields >> length >> method >> size;
    // "application/epub+zip" has 20 characters. Length and size agree because a stored entry is
    // not compressed, and EPUB asks for exactly that so the type can be read at a fixed place in
    // the file.
    EXPECT_EQ(length, "20") << lv.out;
    EXPECT_EQ(method, "Stored") << lv.out;
    EXPECT_EQ(size, "20") << lv.out;
    EXPECT_EQ(line.substr(line.size() - 8), "mimetype") << lv.out;
    EXPECT_EQ(Entry(package, "mimetype"), "application/epub+zip");
    // "-t" unpacks each entry in memory and compares its checksum, so damage anywhere in the
    // package shows here.
    EXPECT_EQ(procRun({"unzip", "-tq", package}).status, 0);
}

// Two pages; page 2 draws the image twice.
std::string TwoPicturePages() {
    // The index in `objects` is the PDF object number that the references use: 3 and 5 are the
    // pages, 4 and 8 their contents, 6 the image, 7 the font and 9 the document information.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 7 0 R "
        ">> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 12 Tf 50 700 Td (Words) Tj ET");
    b.objects[5] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject << /Im1 6 0 "
        "R >> >> /Contents 8 0 R >>";
    std::string pixels(40 * 30, '\0');
    // One byte a pixel. The column number times 6 gives a ramp from 0 to 234 across each row,
    // which fits in a byte.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = char(i % 40 * 6);
    b.objects[6] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        pixels);
    b.objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Both drawings use the same image object at a size of 80 by 60, at two different places on
    // the page. The manifest tests count them as two pictures when the name template tells them
    // apart.
    b.objects[8] = PdfBuild::stream("",
                                    "q 80 0 0 60 100 500 cm /Im1 Do Q q 80 0 0 60 300 200 cm "
                                    "/Im1 Do Q");
    // These values are awkward on purpose of the tests below: the title looks like a path out of
    // the folder, and the author holds quotes and an ampersand. The backslashes are PDF escapes,
    // so the author reads A ("B") & C.
    b.objects[9] = "<< /Title (../../x) /Author (A \\(\"B\"\\) & C) >>";
    return b.classic("/Root 1 0 R /Info 9 0 R");
}

// Adds a document and a picture style to the runway and style of the base fixture. The style is
// only lent the picture style: this class creates it, frees it, and has to take it off the style
// first.
class EpubTest : public RunwayStyleTest {
protected:
    KVNDoc* doc = nullptr;
    PicStyle* pictures = nullptr;

    void SetUp() override {
        // The base goes first, because `style`, used at the end of this method, comes from it.
        RunwayStyleTest::SetUp();
        pictures = kvnPicStyleCreate();
        ASSERT_NE(pictures, nullptr);
        pictures->format = KVN_PIC_PNG;
        kvnStyleSetPicStyle(style, pictures);
    }
    void TearDown() override {
        // The order matters. The document goes while its runway still exists, the style lets go of
        // the picture style before that is freed, and the base, which owns the other two, comes
        // last.
        kvnDocFree(doc);
        kvnStyleSetPicStyle(style, nullptr);
        kvnPicStyleFree(pictures);
        RunwayStyleTest::TearDown();
    }

    // Replaces the document of an earlier call, so a test has one open at a time and TearDown
    // frees the last. The file name counts, since names made from the document can depend on it.
    KVNDoc* Open(const std::string& bytes, const std::string& name = "book.pdf") {
        kvnDocFree(doc);
        writeTextFile(at(name), bytes);
        doc = kvnDocCreate(runway, at(name).c_str(), 0);
        // An ASSERT cannot be used in a function that returns a value. After a failure the test
        // goes on with a null document.
        EXPECT_NE(doc, nullptr) << kvnErrorText();
        return doc;
    }

    // kvnEpubWrite over every page (or the ranges given).
    int Write(const std::string& package, const char* images, const std::string& folder, int remove,
              const KVNRange* ranges = nullptr) {
        // The default range runs from page index 0 to KVN_RANGE_LAST, which covers a document of
        // any length.
        KVNRange all{};
        rangeAddPart(&all, 0, KVN_RANGE_LAST);
        ichar* p = utf8toistrAlloc(package.c_str());
        // A null template is passed on as null and stands for a book without pictures.
        ichar* i = images ? utf8toistrAlloc(images) : nullptr;
        ichar* f = utf8toistrAlloc(folder.c_str());
        // The status is kept in a variable so that the three converted strings can be freed before
        // it is returned.
        const int rc = kvnEpubWrite(doc, style, pictures, p, i, f, 1.0f, remove, 0,
                                    ranges ? ranges : &all, 0, nullptr, nullptr);
        free(p);
        free(i);
        free(f);
        return rc;
    }
};

TEST_F(EpubTest, ManifestCases) {
    Open(TwoPicturePages());
    KVNRange pastTheEnd{};
    // Indexes count from 0, so 1 to 40 starts at the second page and runs far past the end of a
    // two-page document. Page 2 must still come out, with its two pictures.
    rangeAddPart(&pastTheEnd, 1, 40);
    KVNRange startsPastTheEnd{};
    // Here even the start lies past the end. The case expects the two pictures of page 2, the last
    // page, and not an empty book.
    rangeAddPart(&startsPastTheEnd, 5, 9);
    struct Case {
        const char* name;
        const char* css;     // CSS STYLE Path, or none for no section
        const char* images;  // the image name template
        const KVNRange* ranges;
        size_t cssItems;
        size_t imageItems;
    };
    const Case cases[] = {
        {"no sheet, no images", nullptr, nullptr, nullptr, 0, 0},
        {"sheet NONE", "NONE", nullptr, nullptr, 0, 0},
        {"sheet none", "none", nullptr, nullptr, 0, 0},
        {"sheet named", "[CLEAN_FILENAME].css", nullptr, nullptr, 1, 0},
        {"a picture an item", nullptr, "OPS/images/p[PAGENUM]-[PIC_NUM].png", nullptr, 0, 2},
        {"a range past the end", nullptr, "OPS/images/p[PAGENUM]-[PIC_NUM].png", &pastTheEnd, 0, 2},
        {"a range starting past the end", nullptr, "OPS/images/p[PAGENUM]-[PIC_NUM].png",
         &startsPastTheEnd, 0, 2},
        {"one item for two equal names", nullptr, "OPS/images/same.png", nullptr, 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.css) {
            const std::string section = std::string("[CSS STYLE]\nPath =") + c.css +
                                        ";\nFormat =x;\nFontDef =f;\nColorDef =c;\nParaDef =p;\n"
                                        "PictureDef =i;\nGalleyDef =g;\nGenSetDef =s;\n";
            // The style lives through all the cases, so each one loads a section of its own over
            // what the case before it left.
            ASSERT_EQ(kvnStyleLoadCSS(style, Prefs(section)), 0) << kvnErrorText();
        } else {
            // A case without a sheet has to load NONE explicitly; otherwise the sheet named by an
            // earlier case would still be set and would add a manifest item.
            ASSERT_EQ(
                kvnStyleLoadCSS(style, Prefs("[CSS STYLE]\nPath =NONE;\nFormat =x;\n"
                                             "FontDef =f;\nColorDef =c;\nParaDef =p;\n"
                                             "PictureDef =i;\nGalleyDef =g;\nGenSetDef =s;\n")),
                0);
        }
        // The number gives each case its own package and build folder. A folder left over from
        // another case would count as already there and would not be removed.
        const std::string package = at("case" + std::to_string(++n) + ".epub");
        const std::string folder = at("build" + std::to_string(n));
        ASSERT_EQ(Write(package, c.images, folder, 1, c.ranges), 0) << kvnErrorText();
        ExpectMimetypeFirst(package);
        const std::string opf = Entry(package, "OPS/book.opf");
        EXPECT_EQ(Items(opf, "text/css").size(), c.cssItems) << opf;
        const std::vector<std::string> images = Items(opf, "image/");
        EXPECT_EQ(images.size(), c.imageItems) << opf;
        for (const std::string& item : images) {
            EXPECT_NE(item.find("media-type=\"image/png\""), std::string::npos) << item;
            // The pictures of page 2 only, each once.
            if (strstr(c.images, "[PAGENUM]")) {
                // [PAGENUM] is written with four digits and counts from 1, so page index 1 becomes
                // "p0002". The template "same.png" carries no page number and skips this check.
                EXPECT_NE(item.find("href=\"images/p0002-"), std::string::npos) << item;
            }
        }
        EXPECT_EQ(Items(opf, "application/x-dtbncx+xml").size(), 1u);
        EXPECT_EQ(Items(opf, "application/xhtml+xml").size(), 1u);
        // The folder made by the call goes after the package.
        EXPECT_FALSE(kvnFileExists(folder.c_str()));
        // xmllint is given a file, so the manifest taken from the package is written out first.
        writeTextFile(at("manifest.opf"), opf);
        EXPECT_EQ(procRun({"xmllint", "--noout", at("manifest.opf")}).status, 0) << opf;
        // A reader finds the book through this entry, so the path in it has to be the one the OPF
        // was read from above.
        const std::string container = Entry(package, "META-INF/container.xml");
        EXPECT_NE(container.find("full-path=\"OPS/book.opf\""), std::string::npos) << container;
    }
}

TEST_F(EpubTest, DocumentValuesAreEscapedAndKeptInTheFolder) {
    Open(TwoPicturePages());
    // The Title "../../x" names the package and the build folder.
    ASSERT_EQ(Write(at("[TITLE].epub"), nullptr, at("[TITLE]"), 0), 0) << kvnErrorText();
    // Each slash in the title turns into an underscore, "../../x" into ".._.._x", so the value
    // stays a single name inside the test folder.
    EXPECT_TRUE(kvnFileExists(at(".._.._x.epub").c_str()));
    EXPECT_TRUE(kvnFileExists(at(".._.._x/mimetype").c_str()));
    // These two are the places the files would have gone to with the slashes left in.
    EXPECT_FALSE(kvnFileExists((dir + "/../../x.epub").c_str()));
    EXPECT_FALSE(kvnFileExists((dir + "/../../x").c_str()));
    const std::string opf = readTextFile(at(".._.._x/OPS/book.opf"));
    // Only the file names are altered; the title inside the book keeps its slashes.
    EXPECT_NE(opf.find("<dc:title>../../x</dc:title>"), std::string::npos) << opf;
    // The author stands once in an attribute and once as text, and the quotes and the ampersand
    // are escaped in both.
    EXPECT_NE(opf.find("opf:file-as=\"A (&quot;B&quot;) &amp; C\">A (&quot;B&quot;) &amp; C<"),
              std::string::npos)
        << opf;
    EXPECT_EQ(procRun({"xmllint", "--noout", at(".._.._x/OPS/book.opf")}).status, 0);
    // The folder was there before: it stays whatever the flag.
    ASSERT_EQ(Write(at("again.epub"), nullptr, at("[TITLE]"), 1), 0) << kvnErrorText();
    EXPECT_TRUE(kvnFileExists(at(".._.._x/mimetype").c_str()));
    // A Title that is ".." alone cannot name a folder step.
    EXPECT_EQ(Write(at("x.epub"), nullptr, at("sub/.."), 0), KVN_ERR_BAD_FILENAME);
    // An empty path and the root must be refused before anything is deleted.
    for (const char* folder : {"", "/"})
        EXPECT_EQ(epubRemoveBuildFolder(folder), KVN_ERR_INVALID_ARG) << folder;
    // A link to a folder is never followed to delete what it names.
    ASSERT_EQ(mkdir(at("real").c_str(), 0777), 0);
    writeTextFile(at("real/keep.txt"), "keep");
    ASSERT_EQ(symlink(at("real").c_str(), at("link").c_str()), 0);
    EXPECT_EQ(epubRemoveBuildFolder(at("link").c_str()), KVN_ERR_INVALID_ARG);
    // The return code alone would not show that the target was spared, so the file behind the link
    // is read back.
    EXPECT_EQ(readTextFile(at("real/keep.txt")), "keep");
}

TEST_F(EpubTest, PackageInsideItsFolderAndFilesThatCannotBeAdded) {
    Open(TwoPicturePages());
    ASSERT_EQ(Write(at("inside/OPS/book.epub"), nullptr, at("inside"), 0), 0) << kvnErrorText();
    const std::vector<std::string> names = Entries(at("inside/OPS/book.epub"));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "mimetype");
    // The package is being written into the very folder it is made from, so it must leave itself
    // out of its own entries.
    for (const std::string& name : names) EXPECT_EQ(name.find(".epub"), std::string::npos) << name;
    EXPECT_EQ(procRun({"unzip", "-tq", at("inside/OPS/book.epub")}).status, 0);

    // An entry name past the zip writer's 1,023 bytes cannot be added: the
    // package is not made and the build folder stays.
    std::string deep = at("kept/OPS");
    // The entry name comes to 1,214 bytes: 3 for "OPS", five times 241 for a slash and 240
    // letters, and 6 for "/f.txt". Each step stays below the usual limit of 255 bytes for one file
    // name, so the folders themselves can be created.
    for (int i = 0; i < 5; i++) deep += "/" + std::string(240, char('a' + i));
    std::filesystem::create_directories(deep);
    writeTextFile(deep + "/f.txt", "x");
    // The remove flag is 1 here, yet a failure keeps the folder; it is deleted only after a
    // package has been made.
    EXPECT_EQ(Write(at("kept.epub"), nullptr, at("kept"), 1), KVN_ERR_WRITE_FAILED);
    EXPECT_NE(std::string(kvnErrorText()).find("error in saving OPS/"), std::string::npos)
        << kvnErrorText();
    EXPECT_FALSE(kvnFileExists(at("kept.epub").c_str()));
    EXPECT_TRUE(kvnFileExists(at("kept/mimetype").c_str()));
}

TEST_F(EpubTest, ThreadIndexListsTheThreads) {
    Open(threadtest::TwoThreads());
    // Each kind gets a start and an end string of its own, so the expected text below shows
    // exactly how the pieces nest: the index around the tree, the tree around the entries, and a
    // link inside each entry.
    SetLink(KVN_LINK_BOOKMARKS, "<index>", "</index>");
    SetLink(KVN_LINK_TREE, "<tree>", "</tree>");
    SetLink(KVN_LINK_ENTRY, "<e>", "</e>");
    SetLink(KVN_LINK_BOOKMARK_SRC, "<a href=\"#[TARGET]\">", "</a>");
    // Threads are chosen by an index from 0, while the link targets count from 1 with two digits:
    // thread 0 becomes "article_01".
    const int32_t threads[] = {0, 1};
    ASSERT_EQ(epubWriteThreadIndex(at("index.xml").c_str(), doc, style, 2, threads), 0)
        << kvnErrorText();
    EXPECT_EQ(readTextFile(at("index.xml")),
              "<index><tree><e><a href=\"#article_01\">Left story</a></e>"
              "<e><a href=\"#article_02\">Right story</a></e></tree></index>");
    // The document must come back with its article mode at 0, so that later output from it is not
    // affected.
    EXPECT_EQ(doc->articleMode, 0);
    EXPECT_EQ(epubWriteThreadIndex(at("no/such/folder/index.xml").c_str(), doc, style, 2, threads),
              KVN_ERR_OPEN_FAILED);
    // The document has the threads 0 and 1, so 2 is the first index out of range.
    const int32_t bad[] = {2};
    EXPECT_EQ(epubWriteThreadIndex(at("bad.xml").c_str(), doc, style, 1, bad), KVN_ERR_RANGE);
}

// A corpus file with a Title and an Author of XML's reserved characters,
// set with qpdf.
std::string Titled(const std::string& where, const std::string& name) {
    const std::string source = kCorpus + "/" + name;
    // The trailer names the object that holds the document information. Its number differs from
    // file to file and is needed for the update below.
    ProcResult json =
        procRun({"qpdf", "--json", "--json-key=qpdf", "--json-object=trailer", source});
    const size_t at = json.out.find("\"/Info\": \"");
    if (at == std::string::npos) return "";
    // The searched text is 10 characters long, so the number starts at `at` + 10 and ends at the
    // next blank: a value of "12 0 R" gives "12".
    const std::string number = json.out.substr(at + 10, json.out.find(' ', at + 10) - at - 10);
    // The update replaces that object alone. In qpdf's JSON the "u:" in front of a value marks it
    // as a Unicode text string.
    writeTextFile(where + "/info.json",
                  "{\"qpdf\":[{\"jsonversion\":2},{\"obj:" + number +
                      " 0 R\":{\"value\":{\"/Title\":\"u:Outline test & <ok>\","
                      "\"/Author\":\"u:Ann \\\"Q\\\" Author\"}}}]}");
    const std::string out = where + "/titled.pdf";
    // Any status but 0 gives an empty path, as does a file without an /Info entry; the caller
    // asserts that the path is not empty.
    if (procRun({"qpdf", source, "--update-from-json=" + where + "/info.json", out}).status != 0)
        return "";
    return out;
}

void ExpectEpubcheckPasses(const std::string& package) {
    if (!HaveEpubcheck()) {
        // The skip returns from this helper only, which is why the tests call it as their last
        // step: all other checks have run by then.
        GTEST_SKIP() << "epubcheck is not installed (Debian package epubcheck): "
                        "the package is not validated";
    }
    ProcResult check = procRun({"java", "-jar", kEpubcheckJar, package});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ((check.out + check.err).find("ERROR"), std::string::npos) << check.out << check.err;
}

// The book is made by pdfbench in a process of its own; the fixture is used for its test folder
// and helpers.
class PdfbenchEpubTest : public RunwayTest {};

TEST_F(PdfbenchEpubTest, OutlineBookIsValid) {
    const std::string titled = Titled(dir, "pdflatex-outline.pdf");
    ASSERT_FALSE(titled.empty());
    const std::string package = at("outline.epub");
    ProcResult made = procRun({kBench, "epub", titled, package, "--style", kStyle});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_FALSE(kvnFileExists(at("outline").c_str()));  // the build folder went
    ExpectMimetypeFirst(package);
    // "-o" overwrites without asking, so unzip cannot stop to wait for an answer.
    ASSERT_EQ(procRun({"unzip", "-q", "-o", "-d", at("x"), package}).status, 0);
    for (const char* file :
         {"OPS/titled.opf", "META-INF/container.xml", "OPS/titled.html", "OPS/titled.ncx"}) {
        // "--nonet" keeps xmllint from fetching a DTD over the network.
        ProcResult lint = procRun({"xmllint", "--noout", "--nonet", at(std::string("x/") + file)});
        EXPECT_EQ(lint.status, 0) << file << lint.err;
    }
    // local-name() matches the title whatever its namespace prefix. xmllint prints the string
    // value, so the entities are back to plain characters, and the line break it adds is cut off
    // before the comparison.
    ProcResult title = procRun(
        {"xmllint", "--xpath", "string(//*[local-name()='title'])", at("x/OPS/titled.opf")});
    EXPECT_EQ(title.out.substr(0, title.out.find_last_not_of('\n') + 1), "Outline test & <ok>");
    const std::string ncx = readTextFile(at("x/OPS/titled.ncx"));
    // More than one navigation point means that the outline of the PDF reached the NCX; a single
    // one could stand for the book as a whole.
    EXPECT_GT(Occurrences(ncx, "<navPoint "), 1u) << ncx;
    ExpectEpubcheckPasses(package);
}

TEST_F(PdfbenchEpubTest, ImageBookListsItsPicture) {
    const std::string package = at("image.epub");
    ProcResult made =
        procRun({kBench, "epub", kCorpus + "/pdflatex-image.pdf", package, "--style", kStyle,
                 "--images", "OPS/images/p[PAGENUM]-[PIC_NUM].png", "--keep"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string opf = Entry(package, "OPS/pdflatex-image.opf");
    const std::vector<std::string> images = Items(opf, "image/");
    ASSERT_EQ(images.size(), 1u) << opf;
    EXPECT_NE(images[0].find("media-type=\"image/png\""), std::string::npos);
    const size_t href = images[0].find("href=\"");
    ASSERT_NE(href, std::string::npos);
    // Skips the 6 characters of href=" and reads up to the closing quote. The path is relative to
    // the OPF, which lies in OPS, so that folder is put in front of it below.
    const std::string name = images[0].substr(href + 6, images[0].find('"', href + 6) - href - 6);
    const std::string png = at("image/OPS/" + name);  // kept by --keep
    ProcResult check = procRun({"pngcheck", png});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("300x200"), std::string::npos) << check.out;
    // The bytes in the package must equal the file in the build folder, so the picture was added
    // unchanged.
    EXPECT_EQ(Entry(package, "OPS/" + name), readTextFile(png));
    ExpectEpubcheckPasses(package);
}

TEST_F(PdfbenchEpubTest, ThreadBookAndBadInput) {
    // Beads that loop back past the first one: the book is still made.
    writeTextFile(at("threads.pdf"),
                  threadtest::Document(3, {{{{0, 0}, {1, 0}, {2, 0, 201}}, "/Title (Loop)"},
                                           {{{0, 1}, {1, 1}, {2, 1}}, "/Title (Right)"}}));
    const std::string package = at("threads.epub");
    ProcResult made =
        procRun({kBench, "epub", at("threads.pdf"), package, "--style", kStyle, "--threads"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string content = Entry(package, "OPS/threads.html");
    EXPECT_EQ(Occurrences(content, "<div class=\"article\">"), 2u) << content;
    // The loop leads back to beads already read; their text must not be written a second time.
    EXPECT_EQ(Occurrences(content, "L111x"), 1u) << content;
    // The book follows the threads and not the pages: the first article is finished before the
    // second begins.
    EXPECT_LT(content.find("L311x"), content.find("R111x"));
    ExpectMimetypeFirst(package);
    ExpectEpubcheckPasses(package);
}

}  // namespace
