// Decorations of text lines on test-made pages: lines under and through
// the text and boxes behind it taken into the chars' records, the marks
// read back, the lines and labels drawn, and the round trip through a save.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/dppath.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptldecorate.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"
#include "tests/dpd/text/galleyfittest.h"
#include "tests/procrun.h"

namespace {

class TLDecorateTest : public GalleyFitTest {
protected:
    int wasUnderlining_ = 0;
    void SetUp() override {
        GalleyFitTest::SetUp();
        wasUnderlining_ = dpGetDoUnderlining();
        dpSetDoUnderlining(1);
    }
    void TearDown() override {
        dpSetDoUnderlining(wasUnderlining_);
        GalleyFitTest::TearDown();
    }
    DPTLine* FirstLine(int page = 0) { return Lines(Galleys(pages[size_t(page)])[0])[0]; }
    static DPDecoration* Record(DPVisObj* c) {
        return static_cast<DPDecoration*>(dpVisObjAsText(c)->decoration);
    }
    // The page's painted paths (groups entered).
    static std::vector<DPVisObj*> Paths(DPPage* page) {
        std::vector<DPVisObj*> out;
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_PATH) out.push_back(o);
        return out;
    }
    // The drawn decoration paths of the page.
    static std::vector<DPVisObj*> Drawn(DPPage* page) {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o : Paths(page))
            if (dpPageDecorationGetUID(page, o, nullptr, 0)) out.push_back(o);
        return out;
    }
    static std::vector<DPPoint> Points(DPVisObj* path) {
        int32_t n = 0;
        DPPoint* p = dpPathCollectPoints(path, &n);
        std::vector<DPPoint> out(p, p + n);
        free(p);
        return out;
    }
    static float EndX(DPVisObj* c) {
        DPTextObj* t = dpVisObjAsText(c);
        return t->chars->chars[t->chars->count - 1].x1;
    }
    // Every char of the line gets a copy of the entry as its underline (0)
    // or strike (1).
    void Decorate(DPTLine* line, int index, const DPDecorationEntry& entry, int32_t from = 0,
                  int32_t to = -1) {
        if (to < 0) to = line->count;
        for (int32_t i = from; i < to; i++) {
            DPVisObj* c = line->chars[i];
            dpTextSetDecoration(line->page, c, index, 1);
            DPDecorationEntry& e = Record(c)->entry[index];
            e = entry;
            e.type = 1;
        }
    }
    static DPDecorationEntry Auto() {
        DPDecorationEntry e{};
        e.autoOffset = e.autoWidth = e.textColour = 1;
        e.colour.space = DP_CS_DEVICE_GRAY;
        e.colour.count = 1;
        return e;
    }
};

// Paths near a word "words" (x 72 to 102, baseline 700, 12 points) taken
// or left.
TEST_F(TLDecorateTest, DetectsLinesAndBoxes) {
    struct Case {
        const char* name;
        const char* content;
        bool taken;
        int autoOffset, autoWidth;
        float offset, width;
    } cases[] = {
        {"stroked underline", "q 0 G 0.6 w 72 699 m 102 699 l S Q", true, 1, 1, -1, 0.6f},
        {"filled underline", "q 0 g 72 698 30 1.5 re f Q", true, 0, 0, -1.25f, 1.5f},
        // A line through the text stays an underline entry, offset upwards.
        {"strike-through", "q 0 G 0.6 w 72 704 m 102 704 l S Q", true, 0, 1, 4, 0.6f},
        // A box behind the text, taller than the size: as thick as the box.
        {"highlight box", "q 1 1 0 rg 71 696 32 14 re f Q", true, 0, 0, 3, 14},
        {"thin line 20 left", "q 0 G 0.3 w 52 699 m 102 699 l S Q", false, 0, 0, 0, 0},
        {"line far below", "q 0 G 0.6 w 72 690 m 102 690 l S Q", false, 0, 0, 0, 0},
        {"box too thin", "q 1 1 0 rg 71 696 32 9 re f Q", false, 0, 0, 0, 0},
    };
    std::vector<std::vector<Word>> words;
    std::vector<std::string> extra;
    for (const Case& c : cases) {
        words.push_back({{72, 700, "words"}});
        extra.push_back(c.content);
    }
    Make(words, extra);
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        DPTLine* line = FirstLine(int(i));
        ASSERT_EQ(line->count, 5);
        for (int32_t k = 0; k < line->count; k++) {
            DPVisObj* ch = line->chars[k];
            EXPECT_EQ(dpTextHasUnderline(ch), c.taken ? 1 : 0) << k;
            EXPECT_EQ(dpTextHasStrike(ch), 0);
            if (!c.taken) continue;
            const DPDecorationEntry& e = Record(ch)->entry[0];
            EXPECT_EQ(e.autoOffset, c.autoOffset);
            EXPECT_EQ(e.autoWidth, c.autoWidth);
            EXPECT_NEAR(e.offset, c.offset, 0.01);
            EXPECT_NEAR(e.width, c.width, 0.01);
            EXPECT_EQ(e.textColour, c.content[2] == '0' ? 1 : 0);
        }
        // A taken path leaves the page: it is drawn again from the records.
        EXPECT_EQ(Paths(pages[i]).size(), c.taken ? 0u : 1u);
    }
}

// Drawing: automatic values at 12 points, runs of equal entries meeting,
// a space before a baseline change left out.
TEST_F(TLDecorateTest, DrawsEntries) {
    Make({{{72, 700, "abcd"}}, {{72, 700, "word "}, {72, 686, "next"}}});
    DPTLine* line = FirstLine(0);
    ASSERT_EQ(line->count, 4);
    Decorate(line, 0, Auto());
    Decorate(line, 1, Auto());
    ASSERT_EQ(dpPageComputeDecorations(pages[0]), 0);
    std::vector<DPVisObj*> drawn = Drawn(pages[0]);
    ASSERT_EQ(drawn.size(), 2u);
    for (DPVisObj* o : drawn) {
        DPPathObj* p = dpVisObjAsPath(o);
        std::vector<DPPoint> pts = Points(o);
        ASSERT_GE(pts.size(), 2u);
        bool under = pts[0].y < 700;
        EXPECT_NEAR(pts[0].y, under ? 700 - 0.9084 : 704, 1e-3);
        EXPECT_NEAR(p->lineWidth, 0.5916, 1e-4);
        EXPECT_EQ(p->paintOp, DP_PAINT_STROKE);
        EXPECT_NEAR(pts.front().x, 72, 1e-3);
        EXPECT_NEAR(pts.back().x, 96, 1e-3);
        // The underline is drawn under the text, the strike over it.
        if (under)
            EXPECT_EQ(dpGroupGetFirstChild(dpVisObjGetParent(line->chars[0])), o);
        else
            EXPECT_EQ(line->chars[3]->next, o);
    }
    // Drawn once until freed; freed, the list is as it was.
    ASSERT_EQ(dpPageComputeDecorations(pages[0]), 0);
    EXPECT_EQ(Drawn(pages[0]).size(), 2u);
    ASSERT_EQ(dpPageFreeDecorations(pages[0]), 0);
    EXPECT_EQ(Paths(pages[0]).size(), 0u);

    // Two runs (the colour changes at "c") with the same entry: the first
    // one's right extension gives way, so that the two meet.
    DPDecorationEntry e = Auto();
    e.rightExtension = 3;
    Decorate(line, 0, e);
    Decorate(line, 1, DPDecorationEntry{});
    for (int32_t i = 0; i < line->count; i++) Record(line->chars[i])->entry[1].type = 0;
    DPColour red{};
    red.space = DP_CS_DEVICE_RGB;
    red.count = 3;
    red.comps[0] = 1;
    for (int32_t i = 2; i < 4; i++)
        ASSERT_EQ(dpTextSetFill(dpVisObjAsText(line->chars[i]), &red), 0);
    ASSERT_EQ(dpPageComputeDecorations(pages[0]), 0);
    drawn = Drawn(pages[0]);
    ASSERT_EQ(drawn.size(), 2u);
    std::vector<float> ends;
    for (DPVisObj* o : drawn) ends.push_back(Points(o).back().x);
    std::sort(ends.begin(), ends.end());
    EXPECT_NEAR(ends[0], 84, 1e-3) << "the run before an equal one ends at its last char";
    EXPECT_NEAR(ends[1], 99, 1e-3) << "the last run runs on by its extension";
    ASSERT_EQ(dpPageFreeDecorations(pages[0]), 0);

    // "word " then a line lower down: the underline stops under the "d"
    // unless the entry ends in a space.
    for (int endsInSpace : {0, 1}) {
        SCOPED_TRACE(endsInSpace);
        e = Auto();
        e.endsInSpace = uint8_t(endsInSpace);
        std::vector<DPTLine*> lines = Lines(Galleys(pages[1])[0]);
        ASSERT_GE(lines.size(), 2u);
        Decorate(lines[0], 0, e);
        Decorate(lines[1], 0, e);
        DPVisObj* d = nullptr;
        for (int32_t i = 0; i < lines[0]->count; i++)
            if (dpTextGetUnichar(lines[0]->chars[i]) == 'd') d = lines[0]->chars[i];
        ASSERT_NE(d, nullptr);
        DPVisObj* space = lines[0]->chars[lines[0]->count - 1];
        ASSERT_EQ(dpTextGetUnichar(space), ' ');
        ASSERT_EQ(dpPageComputeDecorations(pages[1]), 0);
        float first = 0;
        for (DPVisObj* o : Drawn(pages[1])) {
            std::vector<DPPoint> pts = Points(o);
            if (pts[0].y > 690) first = pts.back().x;
        }
        EXPECT_NEAR(first, endsInSpace ? EndX(space) : EndX(d), 1e-3);
        ASSERT_EQ(dpPageFreeDecorations(pages[1]), 0);
    }
}

// The KvnTDD marks of a page: a mark decorates the text up to the next
// one, an empty mark clears both entries; the marks leave the list.
TEST_F(TLDecorateTest, ReadsMarks) {
    Make({{}}, {"BT /F1 12 Tf /KvnTDD << /TDUnder << /o -2 /w 1 /uid /Abc >> /TDStrike << /l "
                "(Paid) >> >> DP 1 0 0 1 72 700 Tm (ab) Tj /KvnTDD << >> DP 1 0 0 1 72 680 Tm "
                "(cd) Tj ET"});
    std::vector<DPTextGroupObj*> galleys = Galleys(pages[0]);
    std::vector<DPVisObj*> chars;
    for (DPTextGroupObj* g : galleys)
        for (DPTLine* l : Lines(g))
            for (int32_t i = 0; i < l->count; i++)
                if (dpTextGetUnichar(l->chars[i]) > 32) chars.push_back(l->chars[i]);
    ASSERT_EQ(chars.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        bool marked = i < 2;
        EXPECT_EQ(dpTextHasUnderline(chars[i]), marked ? 1 : 0) << i;
        EXPECT_EQ(dpTextHasStrike(chars[i]), marked ? 1 : 0) << i;
    }
    const DPDecoration* d = Record(chars[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->entry[0].autoOffset, 0);
    EXPECT_FLOAT_EQ(d->entry[0].offset, -2);
    EXPECT_FLOAT_EQ(d->entry[0].width, 1);
    EXPECT_STREQ(d->entry[0].uid, "Abc");
    EXPECT_EQ(d->entry[0].textColour, 0);
    EXPECT_EQ(std::u16string(d->entry[1].label), u"Paid");
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(pages[0], &status); o; o = dpVisObjWalkNext(o))
        EXPECT_NE(o->kind, DP_VIS_DP) << "a mark stayed in the list";
}

// The KvnTDA paths: one whose uid a char's entry names gives its colour and
// goes; one no entry names stays an ordinary path.
TEST_F(TLDecorateTest, ReadsDecorationPaths) {
    Make({{}}, {"BT /F1 12 Tf /KvnTDD << /TDUnder << /o -2 /w 1 /uid /Abc >> >> DP 1 0 0 1 72 "
                "700 Tm (ab) Tj ET /KvnTDA << /uid /Abc >> DP 1 0 0 RG 1 w 72 698 m 84 698 l S "
                "/KvnTDA << /uid /Other >> DP 0 0 1 RG 1 w 72 650 m 84 650 l S"});
    std::vector<DPVisObj*> paths = Paths(pages[0]);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_FLOAT_EQ(dpVisObjAsPath(paths[0])->stroke.comps[2], 1) << "the unclaimed path stays";
    DPTLine* line = FirstLine();
    const DPColour& c = Record(line->chars[0])->entry[0].colour;
    EXPECT_EQ(c.space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(c.comps[0], 1);
}

// Labels: a five-char label repeated while one more copy fits; one copy too
// wide for its band shrinks.
TEST_F(TLDecorateTest, FitsLabels) {
    Make({{{72, 700, "x"}}});
    DPTLine* line = FirstLine();
    struct Case {
        float width, height;
        int copies;
    } cases[] = {{200, 10, 0}, {40, 10, 0}, {10, 10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        DPVisObj* t = dpTextCopy(line->chars[0], pages[0]);
        DPTextObj* text = dpVisObjAsText(t);
        CharString* cs = csalloc(5, pages[0]->objectArena);
        cs->count = 5;
        for (int i = 0; i < 5; i++) {
            cs->chars[i] = CharStringEntry{};
            cs->chars[i].code = cs->chars[i].glyph[0] = uint16_t('A' + i);
        }
        text->chars = cs;
        DPQuad band{{100, 100}, {100 + c.width, 100}, {100 + c.width, 100 + c.height},
                    {100, 100 + c.height}};
        ASSERT_EQ(dpTextFitLabel(pages[0], t, &band), 0);
        int n = int(text->chars->count);
        ASSERT_EQ((n + 1) % 6, 0) << "copies of five chars with a space between";
        int copies = (n + 1) / 6;
        if (c.copies) {
            EXPECT_EQ(copies, c.copies);
        }
        float inner = c.width - 1;
        float width = EndX(t) - text->textMatrix.e;
        EXPECT_LE(width, inner + 1e-3);
        if (copies > 1) {
            // One copy and its space: from the first char to the seventh.
            float step = text->chars->chars[6].x0 - text->chars->chars[0].x0;
            EXPECT_GT(width + step, inner) << "one more copy would fit";
            EXPECT_NEAR(text->textSize, 0.8f * (c.height - 1), 1e-4);
        } else if (c.width < 20) {
            EXPECT_LT(text->textSize, 0.8f * (c.height - 1)) << "one copy too wide shrinks";
        }
        EXPECT_GE(copies, c.width > 100 ? 5 : 1);
        // Centred in the band.
        float left = text->textMatrix.e - 100.5f, right = 100 + c.width - 0.5f - EndX(t);
        EXPECT_NEAR(left, right, 0.01);
    }
}

// A strike with a label draws it in Arial (installed through the aliases),
// white on black.
TEST_F(TLDecorateTest, DrawsLabel) {
    // The installed faces: Liberation under the names documents use.
    const std::string fonts = at("fonts");
    std::filesystem::create_directories(fonts);
    for (const auto& f : std::filesystem::directory_iterator("/usr/share/fonts/truetype/liberation2"))
        std::filesystem::create_symlink(f.path(), fonts + "/" + f.path().filename().string());
    std::filesystem::create_symlink(ZV_SOURCE_DIR "/resources/fontAliases.txt",
                                    fonts + "/fontAliases.txt");
    dpSetFontCachePath(at("fontcache").c_str());
    const char* paths[] = {fonts.c_str()};
    ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    Make({{{72, 700, "cancelled words here"}}});
    DPTLine* line = FirstLine();
    DPDecorationEntry e = Auto();
    e.width = 8;
    e.autoWidth = 0;
    Decorate(line, 1, e);
    for (int32_t i = 0; i < line->count; i++)
        dpDecorationSetLabel(Record(line->chars[i]), 1, u"Void!");
    ASSERT_EQ(dpPageComputeDecorations(pages[0]), 0);
    DPVisObj* label = nullptr;
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(pages[0], &status); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && dpPageDecorationGetUID(pages[0], o, nullptr, 0)) label = o;
    ASSERT_NE(label, nullptr) << kvnErrorText();
    DPTextObj* t = dpVisObjAsText(label);
    EXPECT_GT(t->chars->count, 5u) << "the label is repeated along the band";
    EXPECT_FLOAT_EQ(t->fill->comps[0], 1) << "white on a black line";
    char name[256] = {};
    ASSERT_EQ(dpFontGetName(t->font, name, sizeof name), 0);
    EXPECT_STREQ(name, "Arial");
    ASSERT_EQ(dpPageFreeDecorations(pages[0]), 0);
    EXPECT_FALSE(dpPageHasVisObj(pages[0], label));
}

// Hostile input: many paths under one line, a long label, uids with
// delimiters.
TEST_F(TLDecorateTest, BadInput) {
    std::string lines = "0 G 0.6 w";
    for (int i = 0; i < 10000; i++) lines += " 72 699 m 102 699 l S";
    auto start = std::chrono::steady_clock::now();
    Make({{{72, 700, "words"}}}, {lines});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("10000 paths under one line: %.2f s\n", seconds);
    EXPECT_EQ(dpTextHasUnderline(FirstLine()->chars[0]), 1);

    DPDecoration* d = dpDecorationCreate(pages[0]->objectArena);
    std::string longLabel(10000, 'x');
    DPDict* dict = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutBytes(dict, "l", longLabel.data(), longLabel.size()), 0);
    dpDecorationFromDict(&d->entry[1], dict);
    EXPECT_EQ(std::u16string(d->entry[1].label).size(), size_t(DP_DECOR_LABEL_MAX));

    // A uid a file brought with delimiters in it goes out made afresh.
    DPTLine* line = FirstLine();
    DPDecorationEntry e = Auto();
    e.textColour = 0;
    strcpy(e.uid, "a(b)/<c");
    Decorate(line, 0, e);
    ASSERT_EQ(dpPageComputeDecorations(pages[0]), 0);
    std::vector<DPVisObj*> drawn = Drawn(pages[0]);
    ASSERT_EQ(drawn.size(), 1u);
    char uid[32] = {};
    ASSERT_TRUE(dpPageDecorationGetUID(pages[0], drawn[0], uid, sizeof uid));
    EXPECT_EQ(strlen(uid), size_t(DP_DECOR_UID_MAX));
    EXPECT_TRUE(strIsRandomName(uid)) << uid;
    EXPECT_STREQ(Record(line->chars[0])->entry[0].uid, uid) << "the mark and path agree";
    ASSERT_EQ(dpPageFreeDecorations(pages[0]), 0);
}

// Form-appearance mode: one highlight box over each field of the page,
// drawn for viewing and never for writing.
TEST_F(TLDecorateTest, FieldBoxes) {
    doc = dpDocOpen(ZV_CORPUS_DIR "/libreoffice-form.pdf", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    docs.push_back(doc);
    const int mode = dpGetFormAppearanceMode();
    dpSetFormAppearanceMode(1);
    KVN_ON_EXIT { dpSetFormAppearanceMode(mode); };
    for (int32_t n = 0; n < doc->pageCount; n++) {
        DPPage* page = dpDocGetPage(doc, n);
        ASSERT_NE(page, nullptr);
        pages.push_back(page);
        std::vector<DPRect> fields;
        for (DPFormField* f = dpPageGetFormFields(page); f; f = dpFormFieldGetNext(f))
            fields.push_back(*dpFormFieldGetRect(f));
        printf("page %d: %zu fields\n", int(n + 1), fields.size());
        ASSERT_EQ(dpPageComputeTextDecorations(page), 0);
        EXPECT_EQ(Drawn(page).size(), 0u) << "no box goes into the written page";
        ASSERT_EQ(dpPageFreeDecorations(page), 0);
        ASSERT_EQ(dpPageComputeDecorations(page), 0);
        std::vector<DPVisObj*> boxes = Drawn(page);
        ASSERT_EQ(boxes.size(), fields.size());
        float opacity = 0;
        dpGetFormFieldColour(&opacity);
        for (DPVisObj* o : boxes) {
            EXPECT_EQ(dpVisObjAsPath(o)->paintOp, DP_PAINT_FILL);
            EXPECT_FLOAT_EQ(o->opacity, opacity);
            bool over = false;
            for (const DPRect& r : fields)
                over = over || (std::fabs(o->bbox.left - r.left) < 0.01f &&
                                std::fabs(o->bbox.top - r.top) < 0.01f);
            EXPECT_TRUE(over) << "a box over no field";
        }
        ASSERT_EQ(dpPageFreeDecorations(page), 0);
        EXPECT_EQ(Drawn(page).size(), 0u);
    }
    ASSERT_GT(doc->pageCount, 0);
}

// A grey rendering of page 1 at 72 dpi by pdftoppm.
std::string Render(const std::string& file) {
    ProcResult r = procRun({"pdftoppm", "-r", "72", "-gray", "-f", "1", "-l", "1", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The grey level at (x, y) of a P5 image; 255 outside.
int Grey(const std::string& pgm, int x, int y) {
    int w = 0, h = 0, max = 0, used = 0;
    if (sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &max, &used) != 3 || x < 0 || y < 0 ||
        x >= w || y >= h)
        return 255;
    size_t at = size_t(used) + 1 + size_t(y) * size_t(w) + size_t(x);
    return at < pgm.size() ? uint8_t(pgm[at]) : 255;
}

// The content streams of a file, decompressed by qpdf.
std::string Contents(const std::string& file) {
    ProcResult r = procRun({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
}

// An underline, a strike and a highlight box drawn by the file: detected,
// an underlined word replaced by longer words and saved, the saved file
// saved again.
TEST_F(TLDecorateTest, RoundTrip) {
    // "Some " is 27 points wide: "words" runs from 99 to 129.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 "
        "R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream(
        "", "0 G 0.6 w 99 699 m 129 699 l S 0 G 0.6 w 72 674 m 108 674 l S 1 1 0 rg 71 636 32 "
            "14 re f BT /F1 12 Tf 0 g 1 0 0 1 72 700 Tm (Some words here, and then a good deal more text) Tj 1 0 0 1 72 670 Tm "
            "(struck text) Tj 1 0 0 1 72 640 Tm (boxed) Tj ET");
    b.objects[5] = simpleFont();
    ASSERT_NE(Open(b.classic()), nullptr);
    ASSERT_EQ(tlwBuildLinkedLines(doc, 0, &pages), 0);
    struct Want {
        const char* word;
        float offset, width;
    } wants[] = {{"words", -0.9084f, 0.5916f}, {"struck", 4, 0.6f}, {"boxed", 3, 14}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.word);
        TlwFound found{};
        ASSERT_EQ(tlwFindFirst(pages[0], w.word, &found), 1);
        for (size_t i = 0; i < strlen(w.word); i++) {
            DPVisObj* c = found.line->chars[found.index + int32_t(i)];
            ASSERT_EQ(dpTextHasUnderline(c), 1) << i;
            const DPDecorationEntry& e = Record(c)->entry[0];
            float offset = e.autoOffset ? -0.0757f * 12 : e.offset;
            float width = e.autoWidth ? 0.0493f * 12 : e.width;
            EXPECT_NEAR(offset, w.offset, 0.11);
            EXPECT_NEAR(width, w.width, 0.1);
        }
    }
    EXPECT_EQ(Paths(pages[0]).size(), 0u) << "the three paths became records";
    TlwReplaced where{};
    ASSERT_EQ(tlwReplaceFirst(pages[0], "words", "longer words", &where), 1);
    const std::string first = at("first.pdf"), second = at("second.pdf");
    ASSERT_EQ(tlwSaveEdited(doc, pages, first.c_str()), 0) << kvnErrorText();
    EXPECT_EQ(procRun({"qpdf", "--check", first}).status, 0);

    // Under "longer words" (99 to 168 when nothing moved) the underline runs
    // unbroken, and stops after it.
    std::string image = Render(first);
    if (getenv("ZV_KEEP")) {
        procRun({"cp", first, getenv("ZV_KEEP")});
    }
    int row = -1;
    for (int y = 90; y <= 96 && row < 0; y++)
        if (Grey(image, 110, y) < 128 && Grey(image, 110, y - 3) > 128) row = y;
    ASSERT_GE(row, 0) << "no underline under the new words";
    int x = 110;
    while (x > 0 && Grey(image, x - 1, row) < 160) x--;
    int left = x;
    x = 110;
    while (x < 612 && Grey(image, x + 1, row) < 160) x++;
    int right = x;
    printf("underline from %d to %d at row %d\n", left, right, row);
    EXPECT_NEAR(left, 99, 2);
    EXPECT_NEAR(right, 168, 3);

    // Saved again from the saved file: as many decoration paths, the same
    // picture.
    std::vector<DPPage*> again;
    DPDOC* saved = Open(readTextFile(first), "first-copy.pdf");
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(tlwBuildLinkedLines(saved, 0, &again), 0);
    EXPECT_EQ(Paths(again[0]).size(), 0u) << "the decoration paths were read as records";
    ASSERT_EQ(tlwSaveEdited(saved, again, second.c_str()), 0) << kvnErrorText();
    for (DPPage* p : again) dpPageFree(p);
    int before = Count(Contents(first), "/KvnTDA"), after = Count(Contents(second), "/KvnTDA");
    printf("KvnTDA paths: %d, then %d\n", before, after);
    EXPECT_EQ(before, 3);
    EXPECT_EQ(after, before);
    std::string image2 = Render(second);
    if (getenv("ZV_KEEP")) procRun({"cp", second, std::string(getenv("ZV_KEEP")) + "2"});
    ASSERT_EQ(image2.size(), image.size());
    int differ = 0;
    for (size_t i = 0; i < image.size(); i++) differ += image[i] != image2[i];
    EXPECT_EQ(differ, 0);
}

}  // namespace
