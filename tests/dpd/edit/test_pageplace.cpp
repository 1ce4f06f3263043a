// Placing a page of one document onto a page of another as a form, and
// joining Contents arrays.
#include "dpd/edit/dppageplace.h"

#include <cmath>
#include <string>
#include <vector>

#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// One page of 612 x 792 (or the given page entries) with its content.
std::string pageFile(const std::string& pageEntries, const std::string& content,
                     const std::string& pagesEntries = "", const std::string& extraObject = "") {
    // Object numbers are fixed so that page entries can refer to them: 4 is the content, 5 the
    // font, 6 the extra object. The page uses the content only if pageEntries says /Contents 4 0
    // R; otherwise the stream is in the file but no page names it.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesEntries + " >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R " + pageEntries + " >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    if (!extraObject.empty()) b.objects[6] = extraObject;
    return b.classic();
}

const std::string kSource =
    pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>",
             "BT /F1 24 Tf 72 700 Td (Placed) Tj ET");

// Fixture that writes the one-page source file before each test and reads a target back through
// its page dictionary, so the tests see what was stored and not only the return code.
class PagePlaceTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        writeTextFile(at("src.pdf"), kSource);
    }

    // The request for source page 1 onto target page 1.
    DPPlaceInfo Request(DPDOC* target) {
        // Fields not set here are value-initialised, so a test sets just the ones it varies.
        DPPlaceInfo r{};
        r.target = target;
        // The request holds a bare char pointer, so the path has to live in the fixture; a local
        // string would be gone when Request returns. A later Request assigns the same string
        // again, so use one request at a time.
        sourcePath = at("src.pdf");
        r.sourcePath = sourcePath.c_str();
        return r;
    }

    static std::string Decoded(DPStream* s) {
        std::string out;
        // The marker differs from all expected contents, so a stream that cannot be reset fails
        // the comparison instead of passing as empty.
        if (dpStreamReset(s)) return "(unreadable)";
        char piece[4096];
        int64_t got;
        while ((got = dpStreamRead(s, piece, sizeof piece)) > 0) out.append(piece, size_t(got));
        return out;
    }
    // The decoded data of each element of the page's Contents array.
    std::vector<std::string> Contents(DPDOC* d, int32_t page = 0) {
        // Without Contents the result is empty, and a single stream gives one element. An
        // untouched target therefore has size 1, a wrapped one 3, or 2 when its own content was
        // empty.
        std::vector<std::string> out;
        DPDict* dict = dpObjAsDict(dpDocGetObj(d, d->pageObjIds[page]));
        DPObj* v = dict ? dpDocResolve(d, dpDictRawValue(dict, "Contents")) : nullptr;
        if (!v) return out;
        if (v->type == DP_STREAM) return {Decoded(v->u.stream)};
        // The type test sits in the loop condition, so a value that is neither stream nor array
        // gives an empty result.
        for (int32_t i = 0; v->type == DP_ARRAY && i < dpArrayLen(v->u.array); i++) {
            DPObj* e = dpDocResolve(d, dpArrayGetObj(v->u.array, i));
            out.push_back(e && e->type == DP_STREAM ? Decoded(e->u.stream) : "(not a stream)");
        }
        return out;
    }
    // Null when the page has no Resources or these have no XObject dictionary; the tests for
    // failed and empty placings take that as proof that no form was added.
    DPDict* XObjects(DPDOC* d) {
        DPDict* dict = dpObjAsDict(dpDocGetObj(d, d->pageObjIds[0]));
        DPDict* res = dict ? dpDictValueDict(dict, "Resources") : nullptr;
        return res ? dpDictValueDict(res, "XObject") : nullptr;
    }
    // Case matters, so "q\n" does not count a "Q\n". The search goes on one character after each
    // hit, so overlapping matches count too.
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    std::string sourcePath;
};

TEST_F(PagePlaceTest, ContentIsWrappedAndTheFormTakesTheNextFreeName) {
    // name is the key expected in the XObject dictionary: the first free number. With VanduForm1
    // and VanduForm2 taken the form becomes VanduForm3, and Im9 plays no part.
    struct Case {
        const char* what;
        std::string target;
        const char* name;
    } cases[] = {
        {"first form",
         pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >>", "0 0 m 10 10 l S"),
         "VanduForm1"},
        {"after VanduForm1 and VanduForm2",
         pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << "
                  "/VanduForm1 6 0 R /VanduForm2 6 0 R /Im9 6 0 R >> >>",
                  "0 0 m 10 10 l S", "",
                  PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")),
         "VanduForm3"},
        {"a target without Resources",
         pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R", "0 0 m 10 10 l S"), "VanduForm1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDOC* target = Open(c.target, "target.pdf");
        ASSERT_NE(target, nullptr);
        DPPlaceInfo r = Request(target);
        ASSERT_EQ(placePageImport(&r), 0) << kvnErrorText();
        DPDict* xobjects = XObjects(target);
        ASSERT_NE(xobjects, nullptr);
        DPObj* form = dpDictValue(xobjects, c.name);
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->type, DP_STREAM);
        DPDict* fd = dpStreamGetDict(form->u.stream);
        EXPECT_TRUE(dpObjIsName(dpDictValue(fd, "Subtype"), "Form"));
        // A single source stream is taken over byte for byte, without the newline that joined
        // streams get.
        EXPECT_EQ(Decoded(form->u.stream), "BT /F1 24 Tf 72 700 Td (Placed) Tj ET");
        std::vector<std::string> contents = Contents(target);
        // Opening, the target's own stream, closing. The first Q of the closing part undoes
        // whatever graphics state the page content left, so the form starts from the page's
        // initial state. The matrix is the identity because both pages are 612 x 792 and no
        // rectangle is given.
        ASSERT_EQ(contents.size(), 3u);
        EXPECT_EQ(contents[0], "q\n");
        EXPECT_EQ(contents[1], "0 0 m 10 10 l S");
        EXPECT_EQ(contents[2], std::string("Q\nq\n1 0 0 1 0 0 cm\nq\n/") + c.name + " Do\nQ\nQ\n");
        // The page stays loaded with its mark but unedited: the save writes
        // the wrapped streams as they are instead of making the content again.
        DPPage* loaded = dpDocGetLoadedPage(target, 0);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->hasPlacedForms, 1);
        EXPECT_EQ(loaded->editCount, 0);
        EXPECT_FALSE(loaded->parsed);
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), target, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
        EXPECT_NE(pdfToText(at("out.pdf")).out.find("Placed"), std::string::npos);
        // Opening the saved file again shows that the three pieces survive as separate elements
        // with the same bytes.
        DPDOC* saved = Open(readTextFile(at("out.pdf")), "saved.pdf");
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(Contents(saved), contents);
    }
}

TEST_F(PagePlaceTest, ClipOpacityBorderAndRotation) {
    const std::string target = pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R", "");
    struct Case {
        const char* what;
        DPRect clip;
        float opacity;
        int border;
        int rotation;
        // How many clip paths, graphics state operators and strokes the closing stream should
        // hold. Opacity 0 and opacity 1 both expect no graphics state; only 0.5 does.
        int clips, states, strokes;
        float width, height;  // of the placed area
    } cases[] = {
        {"plain", {}, 0, 0, 0, 0, 0, 0, 612, 792},
        {"clip", {700, 10, 20, 500}, 1, 0, 0, 1, 0, 0, 612, 792},
        {"half opaque", {}, 0.5f, 0, 0, 0, 1, 0, 612, 792},
        {"opaque", {}, 1, 0, 0, 0, 0, 0, 612, 792},
        {"border", {}, 1, 1, 0, 0, 0, 1, 612, 792},
        {"turned 90", {}, 1, 0, 90, 0, 0, 0, 792, 612},
        {"turned 180", {}, 1, 0, 180, 0, 0, 0, 612, 792},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDOC* d = Open(target, "target.pdf");
        ASSERT_NE(d, nullptr);
        DPPlaceInfo r = Request(d);
        r.clip = c.clip;
        r.opacity = c.opacity;
        r.border = c.border;
        // Set in every case, yet a stroke is expected only where border is 1: the width alone
        // draws nothing.
        r.borderWidth = 2;
        r.rotation = c.rotation;
        ASSERT_EQ(placePageImport(&r), 0) << kvnErrorText();
        EXPECT_FLOAT_EQ(r.placedArea.right - r.placedArea.left, c.width);
        EXPECT_FLOAT_EQ(r.placedArea.top - r.placedArea.bottom, c.height);
        std::vector<std::string> contents = Contents(d);
        // An empty stream is left out of the new array.
        ASSERT_EQ(contents.size(), 2u);
        const std::string& closing = contents[1];
        // The patterns include the line breaks around the operators, so a letter inside a name or
        // another operator is not counted.
        EXPECT_EQ(Count(closing, "W*\nn\n"), c.clips);
        EXPECT_EQ(Count(closing, " gs"), c.states);
        EXPECT_EQ(Count(closing, "\nS\n"), c.strokes);
        // Every q is matched; a clip adds one more Q at the end.
        EXPECT_EQ(Count(contents[0] + closing, "q\n"), Count(contents[0] + closing, "Q\n"));
        if (c.clips) {
            EXPECT_EQ(closing.substr(closing.size() - 4), "Q\nQ\n");
            // DPRect is ordered top, left, bottom, right, so {700, 10, 20, 500} runs from x 10 to
            // 500 and from y 20 to 700.
            EXPECT_NE(closing.find("10 20 m\n10 700 l\n500 700 l\n500 20 l\n10 20 l\nh\n"),
                      std::string::npos);
        }
        if (c.rotation == 90) {
            // This matrix maps (x, y) to (y, 612 - x): the corner (0, 0) goes to (0, 612) and
            // (612, 792) to (792, 0). The turned page thus fills 792 x 612 from the origin, with
            // no negative coordinates.
            EXPECT_NE(closing.find("0 -1 1 0 0 612 cm"), std::string::npos) << closing;
        }
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), d, 0, 0, 0, 0, nullptr, 0), 0);
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0) << c.what;
    }
}

TEST_F(PagePlaceTest, FittedIntoATargetRectangle) {
    DPDOC* d = Open(pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R", "0 0 m 1 1 l S"), "t.pdf");
    ASSERT_NE(d, nullptr);
    DPPlaceInfo r = Request(d);
    // Left is 300 and right is 0 here; the call swaps them in the caller's own rectangle, which
    // gives a cell 300 wide and 400 high.
    DPRect cell{400, 300, 0, 0};  // given upside down: normalised in place
    r.targetRect = &cell;
    r.fitType = 2;
    ASSERT_EQ(placePageImport(&r), 0) << kvnErrorText();
    EXPECT_FLOAT_EQ(cell.top, 400);
    EXPECT_FLOAT_EQ(cell.left, 0);
    // 612 x 792 into 300 x 400: the width limits, scale 300/612, centred
    // up and down.
    const float k = 300.0f / 612;
    EXPECT_NEAR(r.placedArea.right - r.placedArea.left, 300, 0.01);
    EXPECT_NEAR(r.placedArea.top - r.placedArea.bottom, 792 * k, 0.01);
    EXPECT_NEAR(r.placedArea.left, 0, 0.01);
    EXPECT_NEAR(r.placedArea.bottom, (400 - 792 * k) / 2, 0.01);
}

TEST_F(PagePlaceTest, SourcesWithoutContentsOrWithSeveralStreams) {
    const std::string target = pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R", "0 0 m 5 5 l S");
    // A source page without Contents places nothing and succeeds.
    writeTextFile(at("empty.pdf"), pageFile("/MediaBox [0 0 612 792]", ""));
    DPDOC* d = Open(target, "t1.pdf");
    ASSERT_NE(d, nullptr);
    DPPlaceInfo r = Request(d);
    std::string empty = at("empty.pdf");
    r.sourcePath = empty.c_str();
    EXPECT_EQ(placePageImport(&r), 0);
    // Still the single original stream: with nothing to place, the content is not even wrapped in
    // q and Q.
    EXPECT_EQ(Contents(d), std::vector<std::string>{"0 0 m 5 5 l S"});
    EXPECT_EQ(XObjects(d), nullptr);

    // Three streams become one form, each part ending in a newline; the
    // Resources and MediaBox inherited from /Pages come with it.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] =
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] "
        "/Resources << /Font << /F1 5 0 R >> >> >>";
    // The page has no MediaBox or Resources of its own, so the form can get its BBox and font only
    // from the parent node.
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 6 0 R 7 0 R] >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 12 Tf");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // The text is split so that the string is in one stream and its Tj in the next. The newline
    // after each part matters: without it "Tf" and "10" would run together as "Tf10".
    b.objects[6] = PdfBuild::stream("", "10 10 Td (Three)");
    b.objects[7] = PdfBuild::stream("", "Tj ET");
    writeTextFile(at("three.pdf"), b.classic());
    d = Open(target, "t2.pdf");
    ASSERT_NE(d, nullptr);
    // Request points the path back at src.pdf, so the other source has to be set after it.
    r = Request(d);
    std::string three = at("three.pdf");
    r.sourcePath = three.c_str();
    ASSERT_EQ(placePageImport(&r), 0) << kvnErrorText();
    DPObj* form = dpDictValue(XObjects(d), "VanduForm1");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Decoded(form->u.stream), "BT /F1 12 Tf\n10 10 Td (Three)\nTj ET\n");
    DPDict* fd = dpStreamGetDict(form->u.stream);
    DPObj* bbox = dpDictValue(fd, "BBox");
    ASSERT_NE(bbox, nullptr);
    ASSERT_EQ(bbox->type, DP_ARRAY);
    // Index 2 of the BBox is its right edge, 300 from the inherited MediaBox and not the 612 of
    // the target.
    EXPECT_FLOAT_EQ(dpArrayGetObj(bbox->u.array, 2)->u.r, 300);
    DPDict* res = dpDictValueDict(fd, "Resources");
    ASSERT_NE(res, nullptr);
    EXPECT_NE(dpDictValueDict(res, "Font"), nullptr);
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), d, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    EXPECT_NE(pdfToText(at("out.pdf")).out.find("Three"), std::string::npos);
}

TEST_F(PagePlaceTest, FailuresLeaveTheTargetAsItWas) {
    const std::string target = pageFile("/MediaBox [0 0 612 792] /Contents 4 0 R", "0 0 m 5 5 l S");
    // In the last case object 4 is a good stream and object 5 the font dictionary, so the error
    // comes only at the second element, after one part was acceptable.
    struct Case {
        const char* what;
        std::string source;  // empty: no such file
        int rc;
        const char* message;
    } cases[] = {
        {"no source file", "", KVN_ERR_OPEN_FAILED, "Cannot open "},
        {"not a PDF", "not a pdf at all", KVN_ERR_OPEN_FAILED, "Cannot open "},
        {"a Contents element that is no stream",
         pageFile("/MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R]", "0 0 m 1 1 l S"),
         KVN_ERR_SYNTAX, "Contents array must contain streams"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The index comes from the address of c, which works because c is a reference into cases;
        // a copy would break it. The files are bad0.pdf to bad2.pdf, and the first is never
        // written.
        std::string path = at(std::string("bad") + std::to_string(&c - cases) + ".pdf");
        if (!c.source.empty()) writeTextFile(path, c.source);
        DPDOC* d = Open(target, "t.pdf");
        ASSERT_NE(d, nullptr);
        DPPlaceInfo r = Request(d);
        r.sourcePath = path.c_str();
        EXPECT_EQ(placePageImport(&r), c.rc);
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos) << kvnErrorText();
        // One unwrapped stream and no XObject dictionary: a failed placing must not leave half of
        // its changes behind.
        EXPECT_EQ(Contents(d), std::vector<std::string>{"0 0 m 5 5 l S"});
        EXPECT_EQ(XObjects(d), nullptr);
        kvnErrorClear();  // each case starts clean
    }
}

TEST_F(PagePlaceTest, JoiningAContentsArray) {
    DPDOC* d = Open(pageFile("/MediaBox [0 0 612 792] /Contents [4 0 R 4 0 R]", "a b c"), "t.pdf");
    ASSERT_NE(d, nullptr);
    // The first call passes a count of 2, so the third value is set only before the second call.
    DPObj values[3];
    dpObjSetRef(dpObjIdMake(4, 0), &values[0]);
    dpObjSetRef(dpObjIdMake(4, 0), &values[1]);
    DPStream* joined = placePageCombineContentsArray(2, values, d, d);
    ASSERT_NE(joined, nullptr) << kvnErrorText();
    // A nonzero id means the joined stream is an object of its own that others can refer to.
    EXPECT_NE(dpStreamGetId(joined), 0u);
    // The same stream named twice is joined twice, each copy with its newline.
    EXPECT_EQ(Decoded(joined), "a b c\na b c\n");
    // An integer among the elements refuses the whole array, although the two references before it
    // are valid.
    dpObjSetInt(7, &values[2]);
    EXPECT_EQ(placePageCombineContentsArray(3, values, d, d), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYNTAX);
}

}  // namespace
