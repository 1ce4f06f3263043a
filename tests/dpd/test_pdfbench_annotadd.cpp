// "pdfbench annot-add" and "annot-set" on a blank page made here: the new
// annotations as qpdf reads them back (geometry from the points, colours,
// appearance streams on their rectangles, popups before their
// annotations, text strings), the edits of the server keeping their
// stream objects, and refused input leaving no file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/ppmimage.h"

namespace {

// The JSON value an object reference names, or the value itself.
const Json& resolve(const Json& objects, const Json& v) {
    if (v.kind == Json::String && v.s.size() > 2 && v.s.compare(v.s.size() - 2, 2, " R") == 0) {
        const Json& o = objects["obj:" + v.s];
        return o["value"].kind != Json::Null ? o["value"] : o["stream"]["dict"];
    }
    return v;
}

// The dictionary (of a stream, its dictionary) of "N 0 R".
const Json& byRef(const Json& objects, const std::string& ref) {
    const Json& o = objects["obj:" + ref];
    return o["value"].kind != Json::Null ? o["value"] : o["stream"]["dict"];
}

std::vector<double> numbers(const Json& objects, const Json& v) {
    std::vector<double> out;
    for (const Json& item : resolve(objects, v).items) out.push_back(resolve(objects, item).n);
    return out;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want,
                const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], 0.01) << what << " " << i;
}

class PdfBenchAnnotAddTest : public PdfBenchFileTest {
protected:
    std::string Blank() {
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>";
        std::string path = at("blank.pdf");
        writeTextFile(path, b.classic());
        return path;
    }
    // qpdf's objects of the file, and the page's Annots in order.
    struct Read {
        Json json;
        const Json* objects = nullptr;
        std::vector<std::string> annots;  // "N 0 R"
    };
    static Read ReadBack(const std::string& path) {
        Read r;
        r.json = Json::parse(qpdfJson(path).out);
        r.objects = &r.json["qpdf"].items.at(1);
        for (const auto& [key, value] : r.objects->members) {
            if (value["value"]["/Type"].s != "/Page") continue;
            for (const Json& a : resolve(*r.objects, value["value"]["/Annots"]).items)
                r.annots.push_back(a.s);
        }
        return r;
    }
    ProcResult Add(const std::string& in, const std::string& out,
                   const std::vector<std::string>& words) {
        std::vector<std::string> args{bench(), "annot-add", in, out};
        args.insert(args.end(), words.begin(), words.end());
        return procRun(args);
    }
};

// Each shape kind with its points: qpdf passes the file, and each
// annotation carries its colours, its geometry and an appearance whose
// box is its rectangle, after its popup in Annots.
TEST_F(PdfBenchAnnotAddTest, ShapesTakeTheirGeometryAndAppearanceFromThePoints) {
    const std::string blank = Blank(), out = at("shapes.pdf");
    writeTextFile(at("shapes.txt"),
                  "1 Square 40 250 140 350 --colour 1,0,0 --fill 0,0,1 --width 1\n"
                  "1 Circle 200 250 300 350 --colour 0,0.5,0 --width 2\n"
                  "1 Ink 40 40 140 140 --colour 0,0,1 --width 1 --points 50 50 90 130 130 60\n"
                  "1 Line 200 150 300 200 --colour 1,0,1 --width 1.5 --points 210 160 290 190\n"
                  "1 Polygon 200 20 380 120 --colour 0,0,0 --fill 1,1,0 --width 1 "
                  "--points 210 30 370 30 290 110\n");
    ProcResult r = Add(blank, out, {"@" + at("shapes.txt")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out).size(), 5u) << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;
    Read back = ReadBack(out);
    const Json& objects = *back.objects;
    ASSERT_EQ(back.annots.size(), 10u);
    struct Expected {
        const char* subtype;
        std::vector<double> c, ic;  // ic empty: none
        const char* geometry;
        std::vector<double> points;
    } expected[] = {
        {"/Square", {1, 0, 0}, {0, 0, 1}, nullptr, {}},
        {"/Circle", {0, 0.5, 0}, {}, nullptr, {}},
        {"/Ink", {0, 0, 1}, {}, "/InkList", {50, 50, 90, 130, 130, 60}},
        {"/Line", {1, 0, 1}, {}, "/L", {210, 160, 290, 190}},
        {"/Polygon", {0, 0, 0}, {1, 1, 0}, "/Vertices", {210, 30, 370, 30, 290, 110}},
    };
    for (size_t i = 0; i < 5; i++) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.subtype);
        const Json& popup = byRef(objects, back.annots[2 * i]);
        const Json& annot = byRef(objects, back.annots[2 * i + 1]);
        EXPECT_EQ(popup["/Subtype"].s, "/Popup");
        EXPECT_EQ(annot["/Popup"].s, back.annots[2 * i]);
        EXPECT_EQ(annot["/Subtype"].s, e.subtype);
        expectNear(numbers(objects, annot["/C"]), e.c, "C");
        if (e.ic.empty())
            EXPECT_EQ(annot["/IC"].kind, Json::Null);
        else
            expectNear(numbers(objects, annot["/IC"]), e.ic, "IC");
        if (e.geometry) {
            const Json& g = resolve(objects, annot[e.geometry]);
            const Json& flat = std::string(e.geometry) == "/InkList" ? g.items.at(0) : g;
            expectNear(numbers(objects, flat), e.points, e.geometry);
        }
        std::vector<double> rect = numbers(objects, annot["/Rect"]);
        ASSERT_EQ(rect.size(), 4u);
        const Json& n = resolve(objects, resolve(objects, annot["/AP"])["/N"]);
        expectNear(numbers(objects, n["/BBox"]), rect, "BBox");
        expectNear(numbers(objects, n["/Matrix"]), {1, 0, 0, 1, -rect[0], -rect[1]}, "Matrix");
    }
    // The square's rectangle covers its stroke: half the width outside the
    // edges it was drawn on.
    const Json& square = byRef(objects, back.annots[1]);
    expectNear(numbers(objects, square["/Rect"]), {39.5, 249.5, 140.5, 350.5}, "Rect");
}

TEST_F(PdfBenchAnnotAddTest, NotesHighlightsAndTexts) {
    const std::string blank = Blank(), out = at("notes.pdf");
    writeTextFile(at("notes.txt"),
                  "1 Text 100 300 200 380 --icon Help --colour 1,1,0\n"
                  "1 Text 250 300 300 380 --icon Circle --colour 0,0,1\n"
                  "1 Highlight 40 40 200 60 --fill 1,1,0 --width 0 --title \"Иван Петров\" "
                  "--contents \"marked\"\n");
    ProcResult r = Add(blank, out, {"@" + at("notes.txt")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;
    Read back = ReadBack(out);
    const Json& objects = *back.objects;
    ASSERT_EQ(back.annots.size(), 6u);
    auto annot = [&](size_t i) -> const Json& {
        return byRef(objects, back.annots[2 * i + 1]);
    };
    // Help: the icon box from the top-left corner, and no appearance (a
    // comment icon is drawn by the reader).
    expectNear(numbers(objects, annot(0)["/Rect"]), {100, 357, 121, 380}, "Help Rect");
    EXPECT_EQ(annot(0)["/AP"].kind, Json::Null);
    EXPECT_EQ(annot(0)["/Name"].s, "/Help");
    expectNear(numbers(objects, annot(0)["/C"]), {1, 1, 0}, "Help C");
    // Circle is no comment icon: N and D on Note's box.
    const Json& ap = resolve(objects, annot(1)["/AP"]);
    for (const char* key : {"/N", "/D"}) {
        const Json& s = resolve(objects, ap[key]);
        expectNear(numbers(objects, s["/BBox"]), {0, 0, 18, 20}, key);
    }
    // The highlight: its fill as C, one quadrilateral over its rectangle,
    // BS W, P, and the Cyrillic title as a text string.
    const Json& h = annot(2);
    expectNear(numbers(objects, h["/C"]), {1, 1, 0}, "Highlight C");
    std::vector<double> q = numbers(objects, h["/QuadPoints"]);
    ASSERT_EQ(q.size(), 8u);
    expectNear({*std::min_element(q.begin(), q.end()), *std::max_element(q.begin(), q.end())},
               {40, 200}, "QuadPoints");
    EXPECT_NEAR(resolve(objects, h["/BS"])["/W"].n, 0, 1e-6);
    EXPECT_FALSE(h["/P"].s.empty());
    EXPECT_EQ(h["/T"].s, "u:Иван Петров");
    EXPECT_EQ(h["/Contents"].s, "u:marked");
}

// The server's edits: the square turned green, thinner, then half
// transparent, keeping its appearance stream's object; drawn so.
TEST_F(PdfBenchAnnotAddTest, EditsKeepTheStreamAndShowInPeers) {
    const std::string blank = Blank(), made = at("square.pdf");
    ProcResult r = Add(blank, made,
                       {"1", "Square", "100", "100", "300", "300", "--colour", "1,0,0", "--fill",
                        "0,0,1", "--width", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string id = lines(r.out).at(0);
    Read before = ReadBack(made);
    const std::string squareRef = before.annots.at(1);
    const std::string nRef =
        resolve(*before.objects, byRef(*before.objects, squareRef)["/AP"])["/N"].s;
    const std::string green = at("green.pdf"), faded = at("faded.pdf");
    r = procRun({bench(), "annot-set", made, green, "1", id, "--colour", "0,1,0", "--width", "0.5"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = procRun({bench(), "annot-set", green, faded, "1", id, "--opacity", "0.5"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& file : {green, faded}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(qpdfCheck(file).status, 0) << qpdfCheck(file).out;
        Read after = ReadBack(file);
        const Json& sq = byRef(*after.objects, after.annots.at(1));
        EXPECT_EQ(resolve(*after.objects, sq["/AP"])["/N"].s, nRef);
        expectNear(numbers(*after.objects, sq["/IC"]), {0, 1, 0}, "IC");
        EXPECT_NEAR(resolve(*after.objects, sq["/BS"])["/W"].n, 0.5, 1e-6);
    }
    // The middle of the square, page point (200, 200), at 72 dpi.
    auto middle = [&](const std::string& file) {
        PpmImage im = ppmRead(pdfToPpm(file, {"-r", "72", "-aa", "no", "-aaVector", "no"}).out);
        EXPECT_EQ(im.width, 400);
        size_t at = (size_t(200) * size_t(im.width) + 200) * 3;
        return std::vector<int>{im.rgb.at(at), im.rgb.at(at + 1), im.rgb.at(at + 2)};
    };
    std::vector<int> m = middle(made);
    EXPECT_TRUE(m[0] < 30 && m[1] < 30 && m[2] > 225) << m[0] << " " << m[1] << " " << m[2];
    m = middle(green);
    EXPECT_TRUE(m[0] < 30 && m[1] > 225 && m[2] < 30) << m[0] << " " << m[1] << " " << m[2];
    m = middle(faded);
    // Green at half over white.
    EXPECT_TRUE(std::abs(m[0] - 128) < 20 && m[1] > 225 && std::abs(m[2] - 128) < 20)
        << m[0] << " " << m[1] << " " << m[2];
}

TEST_F(PdfBenchAnnotAddTest, RefusedInputWritesNothing) {
    const std::string blank = Blank();
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* said;
    } cases[] = {
        {{"1", "Square", "nan", "100", "300", "300", "--colour", "1,0,0"}, 19, "error=19"},
        {{"1", "Ink", "10", "10", "300", "300", "--points", "10", "10", "inf", "20"}, 19, "error=19"},
        {{"2", "Square", "10", "10", "300", "300"}, 3, "beyond the document"},
    };
    for (const Case& c : cases) {
        const std::string out = at("refused.pdf");
        ProcResult r = Add(blank, out, c.words);
        EXPECT_EQ(r.status, c.status) << c.words[2] << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
