// The structure tag tree written through a style: element markup in
// structure order around the text of their marked content, spaces between
// text objects, pictures written as files, trees that loop or run deep, and
// "pdfbench export --tagtree".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// Builds small tagged PDFs and checks the text their structure trees give when written through a
// style. Tagged makes the bytes, Open stores them as a file, loads it and analyses the page, and
// Tree captures what kvnDocOutputTagTree writes together with its return code. Open has to run
// before Tree, because the two share the fixture's doc. The last test sends the heading-and-body
// document through the pdfbench program instead, so the command line is held to the same tree as
// the library call.
const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";

// A tagged one-page document: `content` draws the page (font F1 Helvetica,
// image Im1 of 40 x 30 grey pixels); `elements` are the structure elements
// as objects 21, 22 ... (the root's K is 21); the ParentTree maps the
// page's ids 0 .. n - 1 to the elements `owners` names.
std::string Tagged(const std::string& content, const std::vector<std::string>& elements,
                   const std::vector<int>& owners) {
    // Object numbers are fixed: 1 to 6 hold the page and its resources, 19 the ParentTree, 20 the
    // structure root. Elements follow from 21, so elements[2] becomes object 23, and the /P and /K
    // references inside the strings must count that way.
    PdfBuild b;
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R /MarkInfo << /Marked true >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /StructParents 0 "
        "/Resources << /Font << /F1 4 0 R >> /XObject << /Im1 6 0 R >> >> /Contents 5 0 R >>";
    b.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[5] = PdfBuild::stream("", content);
    std::string pixels(40 * 30, '\0');
    // Each row is a ramp from 0 to 39 * 6 = 234, which fits one byte; pixel 41 is column 1 of the
    // second row and gets 6.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = char(i % 40 * 6);
    b.objects[6] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        pixels);
    b.objects[20] = "<< /Type /StructTreeRoot /K 21 0 R /ParentTree 19 0 R >>";
    std::string nums;
    // The position in owners is the marked-content id: {22, 23} gives id 0 to object 22 and id 1
    // to object 23. The 0 before the inner array is the key that the page's /StructParents 0 looks
    // up.
    for (int owner : owners) nums += std::to_string(owner) + " 0 R ";
    b.objects[19] = "<< /Nums [0 [" + nums + "]] >>";
    for (size_t i = 0; i < elements.size(); i++) b.objects[21 + int(i)] = elements[i];
    return b.classic();
}

// H1 (id 0) drawn after P (id 1): the structure's order is the output's.
std::string HeadingAndBody() {
    // The two leaf elements name their content in both forms PDF allows, a bare /K 0 and an array
    // /K [1].
    return Tagged(
        "/P << /MCID 1 >> BDC BT /F1 12 Tf 50 650 Td (Body text) Tj ET EMC\n"
        "/H1 << /MCID 0 >> BDC BT /F1 20 Tf 50 700 Td (Heading) Tj ET EMC\n",
        {"<< /Type /StructElem /S /Document /P 20 0 R /K [22 0 R 23 0 R] >>",
         "<< /Type /StructElem /S /H1 /P 21 0 R /Pg 3 0 R /K 0 >>",
         "<< /Type /StructElem /S /P /P 21 0 R /Pg 3 0 R /K [1] >>"},
        {22, 23});
}

class TagTreeTest : public RunwayStyleTest {
protected:
    KVNDoc* doc = nullptr;
    PicStyle* pictures = kvnPicStyleCreate();

    void TearDown() override {
        // The style is given a null picture style before pictures is freed, so it does not keep a
        // dangling pointer, and the base class tears down last because the document was created
        // from its runway.
        kvnDocFree(doc);
        kvnStyleSetPicStyle(style, nullptr);
        kvnPicStyleFree(pictures);
        RunwayStyleTest::TearDown();
    }

    // Opens the bytes with the tag entities made ("<Tag>\n" … "</Tag>\n").
    KVNDoc* Open(const std::string& bytes) {
        // Lets one test open several documents in turn; a pointer kept from an earlier call is
        // dead after this.
        kvnDocFree(doc);
        writeTextFile(at("tagged.pdf"), bytes);
        doc = kvnDocCreate(runway, at("tagged.pdf").c_str(), 0);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one; hence the test of doc below.
        EXPECT_NE(doc, nullptr) << kvnErrorText();
        if (doc) {
            EXPECT_EQ(kvnDocAnalysePages(doc, 0, 0, nullptr, 0), 0) << kvnErrorText();
        }
        return doc;
    }

    // The int pictures hides the fixture's picture style of the same name: here it is only the
    // switch that asks for picture files.
    std::string Tree(const ichar* pattern, int pictures, int* rc) {
        return CaptureOutput([&] { return kvnDocOutputTagTree(doc, style, pattern, pictures); },
                             rc);
    }
};

TEST_F(TagTreeTest, ElementsAreWrittenInStructureOrder) {
    Open(HeadingAndBody());
    int rc = -1;
    EXPECT_EQ(Tree(nullptr, 0, &rc),
              "<Document>\n<H1>\nHeading</H1>\n<P>\nBody text</P>\n</Document>\n");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // Without an entity of its name an element writes only its text.
    ASSERT_EQ(kvnEntitySetMarkup(runway, kvnEntityGetId(runway, "Document"), "", "", "", 0), 0);
    EXPECT_EQ(Tree(nullptr, 0, &rc), "<H1>\nHeading</H1>\n<P>\nBody text</P>\n");
}

TEST_F(TagTreeTest, SpacesBetweenTextObjects) {
    struct Case {
        const char* name;
        const char* content;  // text objects inside id 0
        const char* text;
    };
    // In Helvetica "one" is 3 * 0.556 * 12 = 20.0 points wide, so it ends near x = 70.0. A second
    // text at 70.1 joins on, one at 200 gets a space, and so does one 20 points lower. A space
    // already at either end is not doubled.
    const Case cases[] = {
        {"apart on one line",
         "BT /F1 12 Tf 50 700 Td (one) Tj ET BT /F1 12 Tf 200 700 Td (two) Tj ET", "one two"},
        {"close on one line",
         "BT /F1 12 Tf 50 700 Td (one) Tj ET BT /F1 12 Tf 70.1 700 Td (two) Tj ET", "onetwo"},
        {"on two lines", "BT /F1 12 Tf 50 700 Td (one) Tj ET BT /F1 12 Tf 50 680 Td (two) Tj ET",
         "one two"},
        {"space already there",
         "BT /F1 12 Tf 50 700 Td (one ) Tj ET BT /F1 12 Tf 50 680 Td (two) Tj ET", "one two"},
        {"space at the start",
         "BT /F1 12 Tf 50 700 Td (one) Tj ET BT /F1 12 Tf 50 680 Td ( two) Tj ET", "one two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(Tagged(std::string("/P << /MCID 0 >> BDC ") + c.content + " EMC",
                    {"<< /Type /StructElem /S /P /P 20 0 R /Pg 3 0 R /K 0 >>"}, {21}));
        int rc = -1;
        EXPECT_EQ(Tree(nullptr, 0, &rc), std::string("<P>\n") + c.text + "</P>\n");
        EXPECT_EQ(rc, 0) << kvnErrorText();
    }
}

TEST_F(TagTreeTest, PicturesAreWrittenWhenAsked) {
    Open(Tagged("/Figure << /MCID 0 >> BDC q 80 0 0 60 100 500 cm /Im1 Do Q EMC",
                {"<< /Type /StructElem /S /Figure /P 20 0 R /Pg 3 0 R /K 0 >>"}, {21}));
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_PIC, "<pic/>", ""), 0);
    ASSERT_NE(pictures, nullptr);
    pictures->format = KVN_PIC_PNG;
    kvnStyleSetPicStyle(style, pictures);
    const std::string pattern = at("pics/fig[PIC_NUM].png");
    ichar* units = utf8toistrAlloc(pattern.c_str());
    int rc = -1;
    EXPECT_EQ(Tree(units, 0, &rc), "<Figure>\n</Figure>\n");
    EXPECT_EQ(rc, 0);
    // With the switch at 0 the pattern has no effect: not even its directory is made.
    EXPECT_FALSE(kvnFileExists(at("pics").c_str()));
    EXPECT_EQ(Tree(units, 1, &rc), "<Figure>\n<pic/></Figure>\n");
    // Freed ahead of the ASSERT, which would leave the function on failure and leak the buffer.
    free(units);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    const std::string png = readTextFile(at("pics/fig00.png"));
    // The signature, the IHDR header and the two sizes fill the first 24 bytes of a PNG. The
    // length check also keeps substr within the string.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    ProcResult check = procRun({"pngcheck", at("pics/fig00.png")});
    EXPECT_EQ(check.status, 0) << check.out;
    // The file has the image's own 40 x 30 pixels, not the 80 x 60 points it covers on the page.
    EXPECT_NE(check.out.find("40x30"), std::string::npos) << check.out;
}

TEST_F(TagTreeTest, LoopsAndDeepTreesEnd) {
    // A kid that names its parent: each element is written once.
    Open(Tagged("/P << /MCID 0 >> BDC BT /F1 12 Tf 50 700 Td (loop) Tj ET EMC",
                {"<< /Type /StructElem /S /Sect /P 20 0 R /K [22 0 R] >>",
                 "<< /Type /StructElem /S /P /P 21 0 R /Pg 3 0 R /K [0 21 0 R] >>"},
                {22}));
    int rc = -1;
    EXPECT_EQ(Tree(nullptr, 0, &rc), "<Sect>\n<P>\nloop</P>\n</Sect>\n");
    EXPECT_EQ(rc, 0) << kvnErrorText();

    // 1,000 levels: the walk stops at its depth limit and ends.
    std::vector<std::string> chain;
    // Element i is object 21 + i, with parent 20 + i and kid 22 + i. The last, i = 999, is object
    // 1020 and holds id 0 instead of a kid, which is why 1020 is the owner.
    for (int i = 0; i < 1000; i++) {
        const std::string parent = i ? std::to_string(20 + i) : "20";
        const std::string kid = i < 999 ? std::to_string(22 + i) + " 0 R" : "0";
        chain.push_back("<< /Type /StructElem /S /Div /P " + parent + " 0 R /Pg 3 0 R /K " + kid +
                        " >>");
    }
    Open(Tagged("/Div << /MCID 0 >> BDC BT /F1 12 Tf 50 700 Td (deep) Tj ET EMC", chain, {1020}));
    const std::string out = Tree(nullptr, 0, &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(Occurrences(out, "<Div>"), size_t(KVN_TAG_TREE_MAX_DEPTH));
    // As many end tags as start tags: the elements opened before the limit are still closed. The
    // text sits at level 1,000, below the cut, so it must be missing.
    EXPECT_EQ(Occurrences(out, "</Div>"), size_t(KVN_TAG_TREE_MAX_DEPTH));
    EXPECT_EQ(out.find("deep"), std::string::npos);
}

class PdfbenchTagTreeTest : public RunwayTest {};

TEST_F(PdfbenchTagTreeTest, ExportWritesTheTreeThroughTheStyle) {
    writeTextFile(at("tagged.pdf"), HeadingAndBody());
    // The style names no tag entities, yet the element tags are expected in the output; the
    // DOCUMENT section's start and end go once around the whole tree.
    writeTextFile(at("plain.cfg"),
                  "VANDU PREFS\nOWNER:Tester\nVERSION:1\n\n"
                  "[DOCUMENT]\nStart=<doc>\\n;\nEnd=</doc>\\n;\n[-- END --]\n");
    ProcResult ours = procRun({kBench, "export", at("tagged.pdf"), "--style", at("plain.cfg"),
                               "--tagtree", "--out", at("tree.txt")});
    ASSERT_EQ(ours.status, 0) << ours.out << ours.err;
    const std::string tree = readTextFile(at("tree.txt"));
    EXPECT_EQ(tree,
              "<doc>\n<Document>\n<H1>\nHeading</H1>\n<P>\nBody text</P>\n</Document>\n</doc>\n");
    const size_t h1 = tree.find("<H1>"), p = tree.find("<P>");
    EXPECT_LT(h1, p);
    // --tag-pictures needs --tagtree.
    EXPECT_EQ(procRun({kBench, "export", at("tagged.pdf"), "--style", at("plain.cfg"),
                       "--tag-pictures", "x.png", "--out", at("tree2.txt")})
                  .status,
              2);
}

}  // namespace
