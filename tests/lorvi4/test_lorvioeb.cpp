// The OEB package: its exact lines for one text file, page items and refs
// for page files, picture items, and no package in thread mode without
// threads; the packages pass xmllint.
#include <filesystem>
#include <string>
#include <vector>

#include "global/text/ichar.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/checkers.h"
#include "tests/lorvi4/lorvitest.h"

namespace {

namespace fs = std::filesystem;

// Three numbered pages with Info: Title, Author, Subject and CreationDate;
// with `image`, the second page also draws an 8 x 6 image.
std::string InfoPages(bool image = false) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>";
    b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // The objects alternate between page and content: n = 1 gives 4 and 5, n = 2 gives 6 and 7, n
    // = 3 gives 8 and 9. The Kids array above names the even ones, so both must change together.
    for (int n = 1; n <= 3; n++) {
        const int page = 2 + 2 * n, content = page + 1;
        std::string resources = "/Font << /F1 3 0 R >>";
        std::string body = "BT /F1 24 Tf 72 700 Td (Page P" + std::to_string(n) + ") Tj ET";
        if (image && n == 2) {
            resources += " /XObject << /Im1 10 0 R >>";
            // The matrix stretches the unit square of the image to 160 by 120 points at (200,
            // 300); q and Q keep it from affecting later drawing.
            body += " q 160 0 0 120 200 300 cm /Im1 Do Q";
        }
        b.objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(content) + " 0 R /Resources << " + resources + " >> >>";
        b.objects[content] = PdfBuild::stream("", body);
    }
    // The image object is in the file either way, but without the flag no page refers to it. Its
    // data is 8 * 6 pixels of three bytes, 144 in all.
    b.objects[10] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 6 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8",
        std::string(size_t(8 * 6 * 3), '\x60'));
    b.objects[11] =
        "<< /Title (Lorvi Test) /Author (Ann Author) /Subject (Packages) /CreationDate "
        "(D:20240102030405Z) >>";
    return b.classic("/Root 1 0 R /Info 11 0 R");
}

// unique-identifier must equal the id of the dc:Identifier in kMetadata, here pop.
const std::string kHeader =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE package\n"
    "  PUBLIC \"+//ISBN 0-9673008-1-9//DTD OEB 1.2 Package//EN\"\n"
    "  \"http://openebook.org/dtds/oeb-1.2/oebpkg12.dtd\">\n"
    "<package unique-identifier=\"pop\">\n";
// Title, Author, Subject and the date come from the Info object of InfoPages, so a change there
// has to be repeated here. The creation date is cut down to its day, 2024-01-02.
const std::string kMetadata =
    "\t<metadata>\n"
    "\t\t<dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "\t\t\txmlns:oebpackage=\"http://openebook.org/namespaces/oeb-package/1.0/\">\n"
    "\t\t\t<dc:Title>Title: Lorvi Test</dc:Title>\n"
    "\t\t\t<dc:Creator role=\"aut\" file-as=\"Author\">Author: Ann Author</dc:Creator>\n"
    "\t\t\t<dc:Subject>Subject: Packages</dc:Subject>\n"
    "\t\t\t<dc:Contributor file-as=\"Generator\" role=\"com\">Vandu Technology's "
    "Lorvi</dc:Contributor>\n"
    "\t\t\t<dc:Date>2024-01-02</dc:Date>\n"
    "\t\t\t<dc:Identifier id=\"pop\">popy</dc:Identifier>\n"
    "\t\t\t<dc:Language>en-us</dc:Language>\n"
    "\t\t</dc-metadata>\n"
    "\t</metadata>\n";

// Calls the package writer alone, without converting first. Prepare therefore supplies what a run
// would have left in the state: controls, open document and page range.
class LorviOebTest : public LorviTest {
protected:
    // Loads the controls, opens the document of InfoPages and sets pages
    // first..last as the range.
    void Prepare(const std::string& controls, bool image, int32_t first, int32_t last) {
        ASSERT_EQ(Load(LorviConfig(500, controls)), 0) << kvnErrorText();
        writeTextFile("info.pdf", InfoPages(image));
        // The document is created in the state's runway, so it has to be freed before the state,
        // as TearDown does.
        doc = kvnDocCreate(lorviGetRunway(state), "info.pdf", 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        // The fixture keeps the pointer too and frees the document through it.
        state->doc = doc;
        // The range is 0-based and includes its last page.
        ASSERT_EQ(rangeAddPart(&state->ranges, first, last), 0);
        // The page texts, written first, made the folder.
        fs::create_directories("out");
    }
};

// A Text Path without a page number means one file for all pages, so three pages still give a
// single item and a single ref. The text file itself is not written here; the package lists it by
// name.
TEST_F(LorviOebTest, OneTextFileGivesExactlyTheWholeItemAndRef) {
    Prepare("Text Path =out/all.txt;\nOEB Path =out/book.opf;\n", false, 0, 2);
    ASSERT_EQ(lorviWriteOEB(state, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(readTextFile("out/book.opf"), kHeader + kMetadata +
                                                "\t<manifest>\n"
                                                "\t\t<item id=\"fulldoc\" href=\"out/all.txt\" "
                                                "media-type=\"text/x-oeb1-document\" />\n"
                                                "\t</manifest>\n"
                                                "\t<spine>\n"
                                                "\t\t<itemref idref=\"fulldoc\" />\n"
                                                "\t</spine>\n</package>\n");
    // The --nonet switch keeps xmllint from fetching the DTD over the network.
    ProcResult lint = procRun({"xmllint", "--noout", "--nonet", "out/book.opf"});
    EXPECT_EQ(lint.status, 0) << lint.err;
}

TEST_F(LorviOebTest, PageFilesGiveAnItemAndARefPerPage) {
    const struct {
        const char* what;
        int32_t first, last;
        std::vector<int> pages;
    } cases[] = {
        {"pages 1 to 3", 0, 2, {1, 2, 3}},
        {"pages 2 to 3", 1, 2, {2, 3}},
        {"a range past the end is clamped", 1, 40, {2, 3}},
    };
    for (const auto& c : cases) {
        // Each row needs a new state, because rangeAddPart adds to the ranges that the state
        // already holds.
        kvnDocFree(doc);
        // Should Prepare stop before it opens the next document, TearDown must not free the old
        // one a second time.
        doc = nullptr;
        lorviStateFree(state);
        state = lorviStateCreate();
        ASSERT_NE(state, nullptr);
        lorviSetSink(state, Keep, this);
        Prepare("Text Path =out/page[PAGENUM].txt;\nOEB Path =out/pages.opf;\n", false, c.first,
                c.last);
        ASSERT_EQ(lorviWriteOEB(state, 0, nullptr, 0), 0) << c.what << kvnErrorText();
        const std::string opf = readTextFile("out/pages.opf");
        std::string items, refs;
        // Builds the expected lines per page: page 2 gives id page2 and href out/page0002.txt. The
        // fixed three zeros are right for single-digit pages only.
        for (int p : c.pages) {
            const std::string n = std::to_string(p);
            // Page numbers are written in four digits.
            items += "\t\t<item id=\"page" + n + "\" href=\"out/page000" + n +
                     ".txt\" media-type=\"text/x-oeb1-document\" />\n";
            refs += "\t\t<itemref idref=\"page" + n + "\" />\n";
        }
        // Comparing the complete file also proves that no page outside the range is listed.
        EXPECT_EQ(opf, kHeader + kMetadata + "\t<manifest>\n" + items + "\t</manifest>\n" +
                           "\t<spine>\n" + refs + "\t</spine>\n</package>\n")
            << c.what;
        ProcResult lint = procRun({"xmllint", "--noout", "--nonet", "out/pages.opf"});
        EXPECT_EQ(lint.status, 0) << c.what << lint.err;
    }
}

TEST_F(LorviOebTest, APictureItemNamesItsFileAndFormat) {
    Prepare(
        "Text Path =out/all.txt;\nOEB Path =out/pics.opf;\nImage Output =true;\n"
        "Image Path =out/pic[PAGENUM]-[PIC_NUM].jpg;\n",
        true, 0, 2);
    // The configuration has no image style section, so the format is set on the state directly.
    kvnPicStyleSetFormat(state->picStyle, KVN_PIC_JPEG);
    ASSERT_EQ(lorviWriteOEB(state, 0, nullptr, 0), 0) << kvnErrorText();
    const std::string opf = readTextFile("out/pics.opf");
    // The picture lines: id, href and media type of each.
    struct Item {
        std::string id, href, type;
    };
    std::vector<Item> pictures;
    const std::string open = "\t\t<item id=\"";
    // Walks over the item lines; resuming at + 1 moves past the match just handled.
    for (size_t at = opf.find(open); at != std::string::npos; at = opf.find(open, at + 1)) {
        const std::string line = opf.substr(at, opf.find('\n', at) - at);
        auto attribute = [&](const std::string& name) {
            // The added 2 skips the equals sign and the opening quote, so start is the first
            // character of the value.
            const size_t start = line.find(name + "=\"") + name.size() + 2;
            return line.substr(start, line.find('"', start) - start);
        };
        // The manifest also lists the text file, whose media type begins with text/ and is passed
        // over.
        if (attribute("media-type").rfind("image/", 0) == 0)
            pictures.push_back({attribute("id"), attribute("href"), attribute("media-type")});
    }
    // One picture in the document, one item.
    ASSERT_EQ(pictures.size(), 1u) << opf;
    // The id of a picture is its path without the extension.
    EXPECT_EQ(pictures[0].href, pictures[0].id + ".jpg") << opf;
    // Only the second page draws the image, hence 0002; the picture number is left open.
    EXPECT_EQ(pictures[0].id.rfind("out/pic0002-", 0), 0u) << opf;
    EXPECT_EQ(pictures[0].type, std::string("image/") + kvnPicGetExtension(state->picStyle));
    // The media type says jpeg although the file name ends in .jpg, so it comes from the style and
    // not from the name.
    EXPECT_EQ(pictures[0].type, "image/jpeg");
    ProcResult lint = procRun({"xmllint", "--noout", "--nonet", "out/pics.opf"});
    EXPECT_EQ(lint.status, 0) << lint.err;
}

TEST_F(LorviOebTest, ThreadModeWithoutThreadsWritesNoPackage) {
    Prepare("Text Path =out/all.txt;\nOEB Path =out/none.opf;\nOutput Threads =true;\n", false, 0,
            2);
    // Having no threads is not an error: the writer returns 0 and makes no file.
    EXPECT_EQ(lorviWriteOEB(state, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_FALSE(fs::exists("out/none.opf"));
}

TEST_F(LorviOebTest, APackageThatCannotBeMadeIs16) {
    // Prepare creates out/ but not missing/dir, so the package file cannot be opened.
    Prepare("Text Path =out/all.txt;\nOEB Path =missing/dir/book.opf;\n", false, 0, 2);
    EXPECT_EQ(lorviWriteOEB(state, 0, nullptr, 0), 16);
    // The error text has to quote the path as the configuration gives it.
    EXPECT_NE(std::string(kvnErrorText()).find("'missing/dir/book.opf'. "), std::string::npos)
        << kvnErrorText();
}

}  // namespace
