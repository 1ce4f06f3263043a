// Text fields on test-made documents: field styles and ids, fields set on
// selections and the page's FIDArray, the look-ups by char, page and
// document, the visited walk, ids taken off and cleaned, highlight colours,
// the galley of a form field's value, the list of text-field objects,
// damaged field data in a file, and paragraphs marked as translation
// segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/text/galleyfittest.h"
#include "tests/testutil.h"

namespace {

struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};
using Sel = std::unique_ptr<DPTLSelection, SelFree>;

// Saves with the document's styles written, the engine's switch put back
// afterwards.
struct StylesOn {
    int was = dpGetDocStylesActive();
    StylesOn() { dpSetDocStylesActive(1); }
    ~StylesOn() { dpSetDocStylesActive(was); }
};

int Save(DPDOC* doc, const std::string& path) {
    StylesOn on;
    return dpDocSerialise(path.c_str(), doc, 0, 0, 0, 0, nullptr, 0);
}

// The fitting tests' fixture keeps the pages; these documents are made
// here.
class FieldTest : public GalleyFitTest {
protected:
    // One page per content (F1 the simple font), each page dictionary with
    // its extra entries; `catalogExtra` goes into the catalogue, `extra`
    // objects from 40 on.
    DPDOC* OpenPages(const std::vector<std::string>& contents,
                     const std::vector<std::string>& pageExtras = {},
                     const std::string& catalogExtra = "",
                     const std::map<int, std::string>& extra = {}) {
        PdfBuild b;
        std::string kids;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>";
        b.objects[9] = "<< /ModDate (D:20260101120000Z) >>";
        for (size_t i = 0; i < contents.size(); i++) {
            int obj = 100 + 2 * int(i);
            kids += std::to_string(obj) + " 0 R ";
            std::string more = i < pageExtras.size() ? pageExtras[i] : "";
            b.objects[obj] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 "
                "10 0 R >> >> /Contents " +
                std::to_string(obj + 1) + " 0 R " + more + " >>";
            b.objects[obj + 1] = PdfBuild::stream("", contents[i]);
        }
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(contents.size()) + " >>";
        b.objects[10] = simpleFont();
        for (const auto& [n, text] : extra) b.objects[n] = text;
        if (!Open(b.classic("/Root 1 0 R /Info 9 0 R"))) return nullptr;
        doc->validStructure = 1;
        return doc;
    }
    // Every page's lines and galleys, chains ended with paragraph breaks.
    void Build() {
        ASSERT_TRUE(pages.empty());
        ASSERT_EQ(tlwBuildDocLines(doc, &pages, 0), 0) << kvnErrorText();
        for (DPPage* p : pages) ASSERT_EQ(tlwEndChains(p), 0);
    }
    static DPTLine* FirstLine(DPPage* page) {
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (DPTextGroupObj* g = dpGalleyOf(o)) return g->firstLine;
        return nullptr;
    }
    // The chars from the first occurrence of `text` on the page.
    static Sel Find(DPPage* page, const char* text) {
        TlwFound f;
        if (!tlwFindFirst(page, text, &f)) return nullptr;
        return Sel(dpTLCreateSelection(f.line, f.line->chars[f.index],
                                       f.endLine->chars[f.endIndex]));
    }
    static std::string Text(DPTLSelection* sel) {
        ichar* t = dpTLSelectGetText(sel);
        std::string out;
        for (ichar* c = t; c && *c; c++) out += char(*c);
        free(t);
        return out;
    }
    // The page's chars as text, each followed by its field id in brackets
    // when it has one ("ab[1]").
    static std::string Marked(DPPage* page) {
        std::string out;
        for (DPTLine* l = FirstLine(page); l; l = l->next) {
            if (l->page != page) continue;
            for (int32_t i = 0; i < l->count; i++) {
                int u = dpTLGetUnichar(l, i);
                out += dpTextIsBreak(l->chars[i]) ? '|' : u >= 32 && u < 127 ? char(u) : '_';
                if (int32_t fid = dpTextGetFID(l->chars[i]); fid >= 0)
                    out += "[" + std::to_string(fid) + "]";
            }
        }
        return out;
    }
    static std::vector<int64_t> Ids(DPPage* page) {
        std::vector<int64_t> out;
        for (int32_t i = 0; page->fidArray && i < page->fidArray->count; i++)
            out.push_back(page->fidArray->vector[i].u.i);
        return out;
    }
    // A field made over the first occurrence of `text`; its id.
    int32_t MakeField(DPPage* page, const char* text, const char* name = nullptr) {
        Sel sel = Find(page, text);
        EXPECT_NE(sel, nullptr) << text;
        if (!sel) return 0;
        DPDict* field = dpTLFieldCreate(page, name);
        EXPECT_NE(field, nullptr);
        EXPECT_EQ(dpTLSelectSetField(field, sel.get()), 0);
        return dpStyleGetID(field);
    }
};

const char* kLine = "BT /F1 12 Tf 90 700 Td (alpha beta gamma delta) Tj ET";

// New field ids start above the document's field-id offset, 1 without one,
// and count on from the largest.
TEST_F(FieldTest, IdsStartAboveTheOffset) {
    struct Case {
        int32_t offset;
        int32_t first;
        int32_t second;
    } cases[] = {{0, 1, 2}, {100, 101, 102}};
    for (const Case& c : cases) {
        ASSERT_NE(OpenPages({kLine}), nullptr);
        dpDocSetFIDOffset(doc, c.offset);
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        DPDict* a = dpTLFieldCreate(page, "Name");
        DPDict* b = dpTLFieldCreate(page, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(dpStyleGetID(a), c.first) << c.offset;
        EXPECT_EQ(dpStyleGetID(b), c.second) << c.offset;
        EXPECT_STREQ(dpStyleGetName(a, "Type"), "Field");
        char name[16] = {};
        EXPECT_GT(dpDictGetStr(a, "CalloutName", name, sizeof name), 0);
        EXPECT_STREQ(name, "Name");
        EXPECT_EQ(dpDictRawValue(b, "CalloutName"), nullptr);
        EXPECT_NE(a->id, 0u) << "indirect";
        EXPECT_EQ(dpStyleFindByID(doc, "Field", c.second), b);
        dpPageFree(page);
    }
    EXPECT_EQ(dpTLFieldCreate(nullptr, "x"), nullptr);
}

// A field set on a selection: its chars carry the id, the page lists it once,
// chars that shared a dictionary with them keep theirs, and the char, page
// and selection look-ups find it.
TEST_F(FieldTest, SetOnSelectionAndFound) {
    ASSERT_NE(OpenPages({kLine}), nullptr);
    Build();
    DPPage* page = pages[0];
    // Every char shares one dictionary, as a TextAttribs mark gives them.
    Sel all(dpTLSelectChain(FirstLine(page)));
    DPObj link;
    ASSERT_EQ(dpTLSelectSetAttr(all.get(), "Lang", dpObjSetName("en", &link)), 0);
    int32_t id = MakeField(page, "beta");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(MakeField(page, "beta"), 2);  // a second field over the same run
    Sel again = Find(page, "beta");
    DPDict* first = dpStyleFindByID(doc, "Field", 1);
    ASSERT_EQ(dpTLSelectSetField(first, again.get()), 0);
    EXPECT_EQ(Ids(page), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(Marked(page), "alpha b[1]e[1]t[1]a[1] gamma delta|");
    // The other chars keep their shared entry; the field's chars have it too.
    EXPECT_NE(dpTLSelectGetCommonAttr(all.get(), "Lang"), nullptr);
    EXPECT_EQ(dpTLSelectGetField(again.get()), first);
    EXPECT_EQ(dpTLSelectGetField(all.get()), nullptr);
    DPVisObj* b = dpPageFindFieldChar(page, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dpTextGetUnichar(b), 'b');
    EXPECT_EQ(dpTextGetField(b), first);
    EXPECT_EQ(dpPageFindFieldChar(page, 2), nullptr);
    Sel run(dpPageFindFieldTLine(page, 1));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(Text(run.get()), "beta");
    // Removing the field from part of the run leaves the rest.
    Sel et = Find(page, "et");
    ASSERT_EQ(dpTLSelectSetField(nullptr, et.get()), 0);
    EXPECT_EQ(Marked(page), "alpha b[1]eta[1] gamma delta|");
    EXPECT_NE(dpTLSelectGetCommonAttr(all.get(), "Lang"), nullptr);
}

// Making a field from the command layer's data: the style's entries and
// the field set over the selection; missing arguments are error 10.
TEST_F(FieldTest, CreateFromData) {
    ASSERT_NE(OpenPages({kLine}), nullptr);
    Build();
    DPPage* page = pages[0];
    Sel sel = Find(page, "gamma delta");
    DPFieldData data{};
    data.selection = sel.get();
    data.colour = 0xFF8000;
    data.editType = "Text";
    data.control = "Edit";
    data.align = "Left";
    data.reflowMode = "Grow";
    data.calloutName = "customer";
    ASSERT_EQ(dpTLFieldCreateFromData(doc, &data), 0) << kvnErrorText();
    DPDict* field = dpTLSelectGetField(sel.get());
    ASSERT_NE(field, nullptr);
    char text[64] = {};
    dpDictGetStr(field, "Description", text, sizeof text);
    EXPECT_STREQ(text, "gamma delta");
    EXPECT_STREQ(dpStyleGetName(field, "EditType"), "Text");
    EXPECT_STREQ(dpStyleGetName(field, "Control"), "Edit");
    EXPECT_STREQ(dpStyleGetName(field, "Align"), "Left");
    EXPECT_STREQ(dpStyleGetName(field, "ReflowMode"), "Grow");
    float rgb[3];
    ASSERT_NE(dpStyleGetNumbers(doc, field, "Colour", rgb, 3), nullptr);
    EXPECT_FLOAT_EQ(rgb[0], 255);
    EXPECT_FLOAT_EQ(rgb[1], 128);
    EXPECT_FLOAT_EQ(rgb[2], 0);
    EXPECT_EQ(Ids(page), (std::vector<int64_t>{1}));
    // A given description, control chars other than CR and LF as spaces.
    Sel alpha = Find(page, "alpha");
    const ichar given[] = {'a', 9, 'b', 13, 10, 'c', 0};
    data.selection = alpha.get();
    data.description = given;
    data.calloutName = nullptr;
    ASSERT_EQ(dpTLFieldCreateFromData(doc, &data), 0);
    field = dpTLSelectGetField(alpha.get());
    ASSERT_NE(field, nullptr);
    dpDictGetStr(field, "Description", text, sizeof text);
    EXPECT_STREQ(text, "a b\r\nc");
    EXPECT_EQ(dpDictRawValue(field, "CalloutName"), nullptr);
    kvnErrorClear();
    EXPECT_EQ(dpTLFieldCreateFromData(doc, nullptr), 10);
    EXPECT_STREQ(kvnErrorText(), "missing arguments for dpTLFieldCreateFromData");
    data.selection = nullptr;
    EXPECT_EQ(dpTLFieldCreateFromData(doc, &data), 10);
    EXPECT_EQ(dpTLFieldCreateFromData(nullptr, &data), 10);
}

// Highlight colours: "Colour" when it is three numbers, else the palette
// colour of the field's id.
TEST_F(FieldTest, Colours) {
    struct Case {
        const char* entries;
        float r, g, b;  // -1: the palette colour of `id`
        int id;
    } cases[] = {
        {"/ID 4", -1, 0, 0, 4},
        {"/ID 2 /Colour [255 0 0]", 255, 0, 0, 0},
        {"/ID 3 /Colour [0.5 10 200.5]", 0.5f, 10, 200.5f, 0},
        {"/ID 4 /Colour [255 0]", -1, 0, 0, 4},
        {"/ID 4 /Colour [(a) 1 2]", -1, 0, 0, 4},
        {"/ID 4 /Colour 7", -1, 0, 0, 4},
        {"", -1, 0, 0, 0},
    };
    std::map<int, std::string> objects;
    int n = 40;
    for (const Case& c : cases) objects[n++] = std::string("<< /Type /Field ") + c.entries + " >>";
    ASSERT_NE(OpenPages({kLine}, {}, "", objects), nullptr);
    n = 40;
    for (const Case& c : cases) {
        DPDict* field = dpObjAsDict(Get(uint32_t(n++)));
        ASSERT_NE(field, nullptr) << c.entries;
        DPColour got{}, want{};
        ASSERT_EQ(dpFieldGetColour(field, &got), 1) << c.entries;
        if (c.r < 0) {
            dpColourFromIndex(&want, c.id);
        } else {
            want.space = DP_CS_DEVICE_RGB;
            want.count = 3;
            want.comps[0] = c.r, want.comps[1] = c.g, want.comps[2] = c.b;
        }
        EXPECT_EQ(got.space, DP_CS_DEVICE_RGB) << c.entries;
        EXPECT_EQ(got.count, 3) << c.entries;
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(got.comps[i], want.comps[i]) << c.entries;
    }
    DPColour none{};
    EXPECT_EQ(dpFieldGetColour(nullptr, &none), 0);
    // Through a char of the field.
    Build();
    DPPage* page = pages[0];
    int32_t id = MakeField(page, "delta");
    DPColour got{}, want{};
    EXPECT_EQ(dpTextGetFieldColour(dpPageFindFieldChar(page, id), &got), 1);
    dpColourFromIndex(&want, id);
    EXPECT_FLOAT_EQ(got.comps[0], want.comps[0]);
    EXPECT_EQ(dpTextGetFieldColour(FirstLine(page)->chars[0], &got), 0);
    EXPECT_EQ(got.count, 0);
}

// Only chars inside a galley are found by id: a char carrying FID 7 from
// the content's marks outside any galley is not; once the page's lines are
// made it is.
TEST_F(FieldTest, CharOutsideGalleyNotFound) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 90 700 Td /VanduObject << /Type /TextAttribs /FID 7 >> DP "
                         "(seven) Tj /TextAttribsEnd MP ( plain) Tj ET"}),
              nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(dpPageGetFirstVisual(page, nullptr), nullptr);
    bool carried = false;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        carried = carried || dpTextGetFID(o) == 7;
    EXPECT_TRUE(carried);
    EXPECT_EQ(dpPageFindFieldChar(page, 7), nullptr);
    EXPECT_EQ(dpPageFindFieldTLine(page, 7), nullptr);
    dpPageFree(page);
    Build();
    DPVisObj* found = dpPageFindFieldChar(pages[0], 7);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(dpTextGetUnichar(found), 's');
    Sel run(dpPageFindFieldTLine(pages[0], 7));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(Text(run.get()), "seven");
}

// The page of a field: from page 5 of 8 the walk wraps round to page 2;
// a negative entry counts; an id no page lists gives none, without looping.
TEST_F(FieldTest, FindFieldPageWrapsRound) {
    std::vector<std::string> contents(8, kLine);
    std::vector<std::string> extras(8, "");
    extras[1] = "/FIDArray [3 5]";
    extras[3] = "/FIDArray [8]";
    extras[6] = "/FIDArray [-9]";
    ASSERT_NE(OpenPages(contents, extras), nullptr);
    struct Case {
        int from;
        int id;
        int want;  // page index, -1 none
    } cases[] = {{4, 3, 1}, {4, 9, 6}, {4, 8, 3}, {1, 5, 1}, {6, 3, 1}, {0, 4, -1}, {4, 0, -1}};
    for (const Case& c : cases) {
        DPPage* from = dpDocGetPage(doc, c.from);
        ASSERT_NE(from, nullptr);
        DPPage* found = dpDocFindFieldPage(from, c.id);
        EXPECT_EQ(found ? found->pageNum : -1, c.want) << c.from << " " << c.id;
        dpPageFree(found);
        dpPageFree(from);
    }
    EXPECT_EQ(dpDocFindFieldPage(nullptr, 3), nullptr);
}

// Locating a field for the translation import: its run without the
// paragraph break that ends it; a run of breaks alone is none; a page
// without lines is offered to the hook, whose refusal gives none.
TEST_F(FieldTest, LocateDropsParagraphBreak) {
    ASSERT_NE(OpenPages({kLine, "BT /F1 12 Tf 90 700 Td (second page) Tj ET"}), nullptr);
    Build();
    DPPage* page = pages[0];
    DPTLine* line = FirstLine(page);
    ASSERT_TRUE(dpTextIsParaBreak(line->chars[line->count - 1]));
    Sel tail(dpTLCreateSelection(line, Find(page, "delta")->start, line->chars[line->count - 1]));
    DPDict* field = dpTLFieldCreate(page, nullptr);
    ASSERT_EQ(dpTLSelectSetField(field, tail.get()), 0);
    EXPECT_EQ(Marked(page), "alpha beta gamma d[1]e[1]l[1]t[1]a[1]|[1]");
    Sel run(dpPageFindFieldTLine(page, 1));
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(dpTextIsParaBreak(run->end));
    Sel located(dpDocLocateField(pages[1], 1, nullptr));
    ASSERT_NE(located, nullptr);
    EXPECT_EQ(Text(located.get()), "delta");
    EXPECT_FALSE(dpTextIsParaBreak(located->end));
    EXPECT_EQ(dpTextGetUnichar(located->end), 'a');
    // Linking the chains takes the id off the break that ends a chain.
    EXPECT_EQ(dpPageCreateGalleys(doc), 0);
    EXPECT_EQ(Marked(page), "alpha beta gamma d[1]e[1]l[1]t[1]a[1]|");
    // Saved and read again, the run keeps its id.
    for (DPPage* p : pages) dpPageSetModified(p);
    const std::string saved = at("located.pdf");
    ASSERT_EQ(Save(doc, saved), 0) << kvnErrorText();
    {
        DPDOC* again = dpDocOpen(saved.c_str(), nullptr, 0);
        ASSERT_NE(again, nullptr);
        std::vector<DPPage*> read;
        EXPECT_EQ(tlwBuildDocLines(again, &read, 0), 0);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(Marked(read[0]).substr(0, 37), "alpha beta gamma d[1]e[1]l[1]t[1]a[1]");
        for (DPPage* p : read) dpPageFree(p);
        dpDocFree(again);
    }
    // A field made of the break alone.
    Sel brk(dpTLCreateSelection(line, line->chars[line->count - 1], line->chars[line->count - 1]));
    ASSERT_EQ(dpTLSelectSetField(dpTLFieldCreate(page, nullptr), brk.get()), 0);
    EXPECT_EQ(dpDocLocateField(page, 2, nullptr), nullptr);
    EXPECT_EQ(dpDocLocateField(page, 99, nullptr), nullptr);
}

// A page that lists the field but has no lines yet goes to the hook; its
// refusal gives none, its consent the run it built.
TEST_F(FieldTest, LocateAsksTheHook) {
    ASSERT_NE(OpenPages({"BT /F1 12 Tf 90 700 Td /VanduObject << /Type /TextAttribs /FID 4 >> DP "
                         "(four) Tj /TextAttribsEnd MP ( rest) Tj ET",
                         kLine},
                        {"/FIDArray [4]"}),
              nullptr);
    DPPage* second = dpDocGetPage(doc, 1);
    ASSERT_NE(second, nullptr);
    struct Hook {
        int calls = 0;
        int answer = 1;
        std::vector<DPPage*>* pages = nullptr;
        DPDOC* doc = nullptr;
    } state;
    state.pages = &pages;
    state.doc = doc;
    DPTLPageHook hook{[](void* user, int32_t n) {
                          auto* s = static_cast<Hook*>(user);
                          s->calls++;
                          if (s->answer) return s->answer;
                          DPPage* p = dpDocGetPage(s->doc, n);
                          s->pages->push_back(p);
                          int status = 0;
                          tlwBuildPageLines(p, &status);
                          return status;
                      },
                      &state};
    EXPECT_EQ(dpDocLocateField(second, 4, &hook), nullptr);
    EXPECT_EQ(state.calls, 1);
    state.answer = 0;
    Sel located(dpDocLocateField(second, 4, &hook));
    EXPECT_EQ(state.calls, 2);
    ASSERT_NE(located, nullptr);
    EXPECT_EQ(Text(located.get()), "four");
    dpPageFree(second);
}

// The walk returns each field of the page once, in display-list order, then
// clears every mark; the mark never reaches a written file.
TEST_F(FieldTest, VisitedWalk) {
    ASSERT_NE(OpenPages({kLine}), nullptr);
    Build();
    DPPage* page = pages[0];
    int32_t a = MakeField(page, "gamma");
    int32_t b = MakeField(page, "alpha");
    Sel more = Find(page, "delta");
    ASSERT_EQ(dpTLSelectSetField(dpStyleFindByID(doc, "Field", a), more.get()), 0);
    std::vector<std::pair<int32_t, int32_t>> seen;  // id, index
    DPTLine* line = nullptr;
    int32_t index = -1;
    while (dpPageNextUnvisitedField(page, &line, &index) && seen.size() < 10)
        seen.push_back({dpTextGetFID(line->chars[index]), index});
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{b, 0}, {a, 11}}));
    EXPECT_EQ(dpDictRawValue(dpStyleFindByID(doc, "Field", a), "Visited"), nullptr);
    EXPECT_EQ(dpDictRawValue(dpStyleFindByID(doc, "Field", b), "Visited"), nullptr);
    // The walk starts again, and a mark made now is not written.
    ASSERT_EQ(dpPageNextUnvisitedField(page, nullptr, nullptr), 1);
    EXPECT_NE(dpDictRawValue(dpStyleFindByID(doc, "Field", b), "Visited"), nullptr);
    dpPageSetModified(page);
    const std::string out = at("walk.pdf");
    ASSERT_EQ(Save(doc, out), 0) << kvnErrorText();
    std::string objects = qpdfJson(out).out;
    EXPECT_EQ(objects.find("Visited"), std::string::npos);
    // Both styles written, not referred to as nothing.
    size_t first = objects.find("\"/Type\": \"/Field\"");
    ASSERT_NE(first, std::string::npos) << objects;
    EXPECT_NE(objects.find("\"/Type\": \"/Field\"", first + 1), std::string::npos);
    dpDocClearFieldVisits(doc);
    EXPECT_EQ(dpDictRawValue(dpStyleFindByID(doc, "Field", b), "Visited"), nullptr);
    dpDocClearFieldVisits(nullptr);
    EXPECT_EQ(dpPageNextUnvisitedField(nullptr, nullptr, nullptr), 0);
}

// Removing the document's fields takes the id off every run of a field,
// on every page, not only off the walk's first run.
TEST_F(FieldTest, RemoveExistingFieldsTakesEveryRun) {
    ASSERT_NE(OpenPages({kLine, kLine}), nullptr);
    Build();
    int32_t one = MakeField(pages[0], "alpha");
    Sel gamma = Find(pages[0], "gamma");
    ASSERT_EQ(dpTLSelectSetField(dpStyleFindByID(doc, "Field", one), gamma.get()), 0);
    MakeField(pages[0], "delta");
    MakeField(pages[1], "beta gamma");
    EXPECT_EQ(Marked(pages[0]),
              "a[1]l[1]p[1]h[1]a[1] beta g[1]a[1]m[1]m[1]a[1] d[2]e[2]l[2]t[2]a[2]|");
    ASSERT_EQ(dpDocRemoveExistingFields(doc, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(Marked(pages[0]), "alpha beta gamma delta|");
    EXPECT_EQ(Marked(pages[1]), "alpha beta gamma delta|");
    for (int id : {1, 2, 3})
        EXPECT_EQ(dpDictRawValue(dpStyleFindByID(doc, "Field", id), "Visited"), nullptr);
    kvnErrorClear();
    EXPECT_EQ(dpDocRemoveExistingFields(nullptr, nullptr), 24);
    EXPECT_STREQ(kvnErrorText(), "No page for dpDocRemoveExistingFields");
}

// A paragraph break ending a line loses its id; a placeholder space keeps
// its id only before a char of the same field.
TEST_F(FieldTest, CleanAndDropBreakIds) {
    ASSERT_NE(OpenPages({kLine}), nullptr);
    Build();
    DPPage* page = pages[0];
    DPTLine* line = FirstLine(page);
    Sel all(dpTLSelectChain(line));
    ASSERT_EQ(dpTLSelectSetField(dpTLFieldCreate(page, nullptr), all.get()), 0);
    Sel delta = Find(page, "delta");
    ASSERT_EQ(dpTLSelectSetField(dpTLFieldCreate(page, nullptr), delta.get()), 0);
    // The spaces become placeholders.
    for (int32_t i = 0; i < line->count; i++)
        if (dpTLGetUnichar(line, i) == ' ')
            dpVisObjAsText(line->chars[i])->chars->chars[0].code = DP_TEXT_SYNTHETIC_SPACE;
    dpTLCleanFieldIDs(line);
    dpTLDropBreakFID(line);
    EXPECT_EQ(
        Marked(page),
        "a[1]l[1]p[1]h[1]a[1]_[1]b[1]e[1]t[1]a[1]_[1]g[1]a[1]m[1]m[1]a[1]_d[2]e[2]l[2]t[2]a[2]|");
    dpTLCleanFieldIDs(nullptr);
    dpTLDropBreakFID(nullptr);
}

// A form field's value in a new galley: CR LF is one line break and a lone
// LF goes; an empty box gains 200 points; no font is error 26.
TEST_F(FieldTest, FormFieldValueGalley) {
    ASSERT_NE(OpenPages({kLine}), nullptr);
    Build();
    DPPage* page = pages[0];
    DPFont* font = dpTextGetFont(FirstLine(page)->chars[0]);
    ASSERT_NE(font, nullptr);
    auto request = [&](const std::u16string& value, DPRect box) {
        auto r = std::make_unique<DPFieldTextRequest>();
        *r = DPFieldTextRequest{};
        r->pageIndex = 0;
        for (size_t i = 0; i < value.size() && i < 999; i++) r->text[i] = value[i];
        r->font = font;
        r->fontSize = 10;
        r->fill.space = DP_CS_DEVICE_RGB;
        r->fill.count = 3;
        r->vAlign = 'T';
        r->hAlign = 'L';
        r->box = box;
        return r;
    };
    // Each line's text, breaks as '|'.
    auto lines = [](DPVisObj* galley) {
        std::vector<std::string> out;
        for (DPTLine* l = dpGalleyGetTLine(galley); l && l->galley == galley; l = l->next) {
            std::string s;
            for (int32_t i = 0; i < l->count; i++)
                s += dpTextIsBreak(l->chars[i]) ? '|' : char(dpTLGetUnichar(l, i));
            if (!s.empty()) out.push_back(s);
        }
        return out;
    };
    auto r = request(u"a\r\nb\nc", DPRect{200, 100, 100, 300});
    DPVisObj* galley = dpFieldCreateGalley(doc, r.get());
    ASSERT_NE(galley, nullptr) << kvnErrorText();
    EXPECT_EQ(lines(galley), (std::vector<std::string>{"a|", "bc|"}));
    DPRect box;
    dpGalleyGetBBox(galley, &box);
    EXPECT_NEAR(box.right - box.left, 200, 0.01);
    // Without width.
    r = request(u"wide", DPRect{200, 100, 100, 100});
    galley = dpFieldCreateGalley(doc, r.get());
    ASSERT_NE(galley, nullptr) << kvnErrorText();
    dpGalleyGetBBox(galley, &box);
    EXPECT_NEAR(box.right - box.left, 200, 0.01);
    EXPECT_EQ(lines(galley), (std::vector<std::string>{"wide|"}));
    // Centred, bottom-aligned.
    r = request(u"mid", DPRect{200, 100, 100, 300});
    r->hAlign = 'C';
    r->vAlign = 'B';
    galley = dpFieldCreateGalley(doc, r.get());
    ASSERT_NE(galley, nullptr);
    EXPECT_EQ(dpGalleyGetVAlign(galley), 'B');
    EXPECT_EQ(dpTLGetAlign(dpGalleyGetTLine(galley)), 'C');
    // No font.
    r = request(u"x", DPRect{200, 100, 100, 300});
    r->font = nullptr;
    kvnErrorClear();
    EXPECT_EQ(dpFieldCreateGalley(doc, r.get()), nullptr);
    EXPECT_EQ(kvnErrorCode(), 26);
    EXPECT_STREQ(kvnErrorText(), "Font  not available");
    EXPECT_EQ(dpFieldCreateGalley(nullptr, r.get()), nullptr);
    EXPECT_EQ(dpFieldCreateGalley(doc, nullptr), nullptr);
}

// The page's list of objects showing form-field values: an object is
// taken out, one not listed changes nothing.
TEST_F(FieldTest, TextFieldList) {
    ASSERT_NE(OpenPages({kLine}), nullptr);
    Build();
    DPPage* page = pages[0];
    DPTLine* line = FirstLine(page);
    ASSERT_GE(line->count, 3);
    page->textFieldObjects = kvnBufferCreateX(__FILE__, __LINE__);
    for (int i = 0; i < 3; i++) kvnBufferAddPtr(page->textFieldObjects, line->chars[i]);
    auto listed = [&] {
        auto** items = static_cast<DPVisObj**>(kvnBufferGetData(page->textFieldObjects));
        return std::vector<DPVisObj*>(
            items, items + kvnBufferGetLength(page->textFieldObjects) / sizeof(DPVisObj*));
    };
    dpPageRemoveFromTextFieldList(page, line->chars[1]);
    EXPECT_EQ(listed(), (std::vector<DPVisObj*>{line->chars[0], line->chars[2]}));
    dpPageRemoveFromTextFieldList(page, line->chars[5]);
    EXPECT_EQ(listed().size(), 2u);
    // A deleted char leaves the list.
    DPVisObj* first = line->chars[0];
    ASSERT_EQ(dpTLRemoveChar(line, 0), 0);
    EXPECT_EQ(listed(), (std::vector<DPVisObj*>{line->chars[1]}));
    (void)first;
    dpPageRemoveFromTextFieldList(nullptr, first);
}

// Damaged field data in a file: FIDArrays holding other things than ids,
// FIDs of other kinds or out of range, Field styles that are not
// dictionaries or have no usable ID. Nothing crashes, loops or counts them.
TEST_F(FieldTest, DamagedFieldData) {
    std::string styles =
        "/Tarvo << /ModDate (D:20260101120000Z) /NamedStyles << /Field [40 0 R 41 0 R 7 (x) "
        "<< /Type /Field /ID (one) >> 42 0 R 99 0 R] >> >>";
    std::string content =
        "BT /F1 12 Tf 90 700 Td /VanduObject << /Type /TextAttribs /FID (a) >> DP (str) Tj "
        "/VanduObject << /Type /TextAttribs /FID 2.5 >> DP (real) Tj "
        "/VanduObject << /Type /TextAttribs /FID 99999999999 >> DP (huge) Tj "
        "/VanduObject << /Type /TextAttribs /FID -3 >> DP (neg) Tj "
        "/VanduObject << /Type /TextAttribs /FID 1 >> DP (one) Tj /TextAttribsEnd MP ET";
    ASSERT_NE(OpenPages({content, content, content},
                        {"/FIDArray [(x) 1.5 << /A 1 >> 99999999999 -1 null]", "/FIDArray 5",
                         "/FIDArray [2 0 R]"},
                        styles,
                        {{40, "<< /Type /Field /ID 1 /Colour [1 (b) 3] >>"},
                         {41, "[1 2 3]"},
                         {42, "<< /Type /Field /ID 2 /Parent 42 0 R >>"}}),
              nullptr);
    Build();
    for (DPPage* page : pages) {
        std::string marked = Marked(page);
        EXPECT_EQ(marked.find("[2]"), std::string::npos) << marked;
        DPVisObj* one = dpPageFindFieldChar(page, 1);
        ASSERT_NE(one, nullptr);
        DPColour c{};
        EXPECT_EQ(dpTextGetFieldColour(one, &c), 1);
        DPPage* found = dpDocFindFieldPage(page, 1);
        dpPageFree(found);
        EXPECT_EQ(dpDocFindFieldPage(page, 12345), nullptr);
        int n = 0;
        while (dpPageNextUnvisitedField(page, nullptr, nullptr) && n < 100) n++;
        EXPECT_LE(n, 2);
    }
    EXPECT_EQ(dpDocRemoveExistingFields(doc, nullptr), 0) << kvnErrorText();
    for (DPPage* page : pages) EXPECT_EQ(dpPageFindFieldChar(page, 1), nullptr);
    // The file still saves.
    for (DPPage* page : pages) dpPageSetModified(page);
    EXPECT_EQ(Save(doc, at("damaged.pdf")), 0) << kvnErrorText();
}

// ---------------------------------------------------------------------------
// Translation segments

// Four paragraphs in one galley: the first two lines, the next two joined by
// a line break, two lines, and one line that the chain's end closes.
const char* kParas =
    "BT /F1 12 Tf 90 700 Td (First para) Tj 0 -14 Td (runs on) Tj ET /ParaBreak MP "
    "BT /F1 12 Tf 90 672 Td (Second part) Tj ET /LineBreak MP "
    "BT /F1 12 Tf 90 658 Td (after break) Tj ET /ParaBreak MP "
    "BT /F1 12 Tf 90 644 Td (Third one) Tj 0 -14 Td (ends here) Tj ET /ParaBreak MP "
    "BT /F1 12 Tf 90 616 Td (Fourth keeps) Tj ET";

class SegmentTest : public FieldTest {
protected:
    // The page's text with "{id}" wherever the chars' field id changes ("{}"
    // for none), breaks as '|', other controls as '_', and '/' after a line
    // that ends without a break.
    static std::string Runs(DPPage* page) {
        std::string out;
        int32_t at = -2;
        for (DPTLine* l = FirstLine(page); l; l = l->next) {
            if (l->page != page) continue;
            for (int32_t i = 0; i < l->count; i++) {
                int32_t fid = dpTextGetFID(l->chars[i]);
                if (fid != at) out += fid < 0 ? "{}" : "{" + std::to_string(fid) + "}";
                at = fid;
                int u = dpTLGetUnichar(l, i);
                out += dpTextIsBreak(l->chars[i]) ? '|' : u >= 32 && u < 127 ? char(u) : '_';
            }
            if (l->count && !dpTextIsBreak(l->chars[l->count - 1])) out += '/';
        }
        return out;
    }
    // The field's entry as a C string ("" when missing).
    static std::string Entry(DPDict* field, const char* key) {
        char text[128] = {};
        if (!field || dpDictGetStr(field, key, text, sizeof text) <= 0) return "";
        return text;
    }
    // The chars from the first `from` through the first `to`.
    static Sel Between(DPPage* page, const char* from, const char* to) {
        Sel a = Find(page, from), b = Find(page, to);
        if (!a || !b) return nullptr;
        return Sel(dpTLCreateSelection(FirstLine(page), a->start, b->end));
    }
};

// Parts of three paragraphs give three segments, one a paragraph, each
// whole paragraph carrying its own new id (older ids inside them lost, even
// one the whole paragraph shared; one outside kept) and describing the paragraph's text, a tab as a
// space and the line break kept (a tab put in first). Saved, the file keeps the fields and lists
// their ids.
TEST_F(SegmentTest, OnePerParagraph) {
    ASSERT_NE(OpenPages({kParas}), nullptr);
    Build();
    DPPage* page = pages[0];
    // The replace reflows the chain: two lines now end after their first word.
    TlwReplaced where;
    ASSERT_EQ(tlwReplaceFirst(page, "d p", "d\tp", &where), 1) << kvnErrorText();
    ASSERT_EQ(Runs(page),
              "{}First /pararuns on|Second_part|after break|Third /oneends here|Fourth keeps|");
    EXPECT_EQ(MakeField(page, "keeps"), 1);
    EXPECT_EQ(MakeField(page, "runs"), 2);
    // A field over the whole third paragraph, break included.
    Sel third(dpTLSelectPara(Find(page, "Third")->tline));
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(dpTLSelectSetField(dpTLFieldCreate(page, nullptr), third.get()), 0);
    ASSERT_EQ(dpStyleGetID(dpTLSelectGetField(third.get())), 3);
    Sel sel = Between(page, "irst", "Third");
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(translateMarkSegments(sel.get()), 0) << kvnErrorText();
    EXPECT_EQ(Runs(page),
              "{4}First /pararuns on|{5}Second_part|after break|{6}Third /oneends "
              "here|{}Fourth {1}keeps{}|");
    const struct {
        int32_t id;
        const char* text;
    } want[] = {
        {4, "First pararuns on\n"}, {5, "Second part\rafter break\n"}, {6, "Third oneends here\n"}};
    for (const auto& w : want) {
        DPDict* field = dpStyleFindByID(doc, "Field", w.id);
        ASSERT_NE(field, nullptr) << w.id;
        EXPECT_EQ(Entry(field, "CalloutName"), "TRANSEG") << w.id;
        EXPECT_EQ(Entry(field, "Description"), w.text) << w.id;
        EXPECT_STREQ(dpStyleGetName(field, "Type"), "Field");
    }
    EXPECT_EQ(Entry(dpStyleFindByID(doc, "Field", 1), "CalloutName"), "");
    EXPECT_EQ(Ids(page), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

    const std::string saved = at("segments.pdf");
    ASSERT_EQ(Save(doc, saved), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(saved).status, 0);
    Json json = Json::parse(qpdfJson(saved).out);
    const Json& objects = json["qpdf"].items.at(1);
    std::map<double, std::string> written;
    std::vector<double> listed;
    for (const auto& [key, value] : objects.members) {
        const Json& v = value["value"];
        if (v["/Type"].s == "/Field" && v["/CalloutName"].s == "u:TRANSEG")
            written[v["/ID"].n] = v["/Description"].s;
        if (v["/Type"].s == "/Page")
            for (const Json& id : jsonResolve(objects, v["/FIDArray"]).items)
                listed.push_back(id.n);
    }
    EXPECT_EQ(written, (std::map<double, std::string>{{4, "u:First pararuns on\n"},
                                                      {5, "u:Second part\rafter break\n"},
                                                      {6, "u:Third oneends here\n"}}));
    // The page lists the ids its content holds: 2 and 3 are gone.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<double>{1, 4, 5, 6}));
}

// Selections within one paragraph mark that paragraph alone, whole; the
// last paragraph of a chain that no break closes runs to the chain's end.
TEST_F(SegmentTest, WithinOneParagraph) {
    const struct {
        bool closed;  // the chain's end given a paragraph break
        const char* from;
        const char* to;
        const char* runs;
    } cases[] = {
        {true, "cond", "cond",
         "{}First para/runs on|{1}Second part|after break|{}Third one/ends here|Fourth keeps|"},
        {true, "para", "runs",
         "{1}First para/runs on|{}Second part|after break|Third one/ends here|Fourth keeps|"},
        // From the start char's line: the paragraph's lines before it keep
        // their ids.
        {true, "run", "run",
         "{}First para/{1}runs on|{}Second part|after break|Third one/ends here|Fourth keeps|"},
        {false, "ourt", "ourt",
         "{}First para/runs on|Second part|after break|Third one/ends here|{1}Fourth keeps/"},
        {false, "Third", "Fourth",
         "{}First para/runs on|Second part|after break|{1}Third one/ends here|{2}Fourth keeps/"},
    };
    for (const auto& c : cases) {
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        ASSERT_NE(OpenPages({kParas}), nullptr);
        if (c.closed) {
            Build();
        } else {
            ASSERT_EQ(tlwBuildDocLines(doc, &pages, 0), 0) << kvnErrorText();
        }
        Sel sel = Between(pages[0], c.from, c.to);
        ASSERT_NE(sel, nullptr) << c.from;
        ASSERT_EQ(translateMarkSegments(sel.get()), 0) << c.from << " " << kvnErrorText();
        EXPECT_EQ(Runs(pages[0]), c.runs) << c.from;
    }
    EXPECT_EQ(Entry(dpStyleFindByID(doc, "Field", 2), "Description"), "Fourth keeps");
}

// No selection, one without line, or one whose start char is not in its
// chain: an error, nothing marked.
TEST_F(SegmentTest, BadSelections) {
    ASSERT_NE(OpenPages({kParas}), nullptr);
    Build();
    DPPage* page = pages[0];
    DPTLine* line = FirstLine(page);
    DPVisObj* stray = dpTextCopy(line->chars[0], page);  // in no line
    ASSERT_NE(stray, nullptr);
    const struct {
        DPTLSelection* sel;
        int code;
    } cases[] = {
        {nullptr, 10},
        {new DPTLSelection{nullptr, line->chars[0], line->chars[0], 1}, 10},
        {new DPTLSelection{line, nullptr, nullptr, 0}, 19},
        {new DPTLSelection{line, stray, stray, 1}, 19},
    };
    for (const auto& c : cases) {
        kvnErrorClear();
        EXPECT_EQ(translateMarkSegments(c.sel), c.code);
        EXPECT_EQ(kvnErrorCode(), c.code);
        delete c.sel;
    }
    EXPECT_EQ(Runs(page).find('{', 1), std::string::npos) << Runs(page);
    EXPECT_EQ(dpStyleFindByID(doc, "Field", 1), nullptr);
}

}  // namespace
