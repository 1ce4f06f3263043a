// The document's colour catalogue: which colours of which pages it takes,
// the look-ups by colour and by index, extending it, cancelling a build,
// and storing it in a file and reading it back.
#include "dpd/content/dpcolourarray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "tests/checkers.h"
#include "tests/dpd/content/colour/colourtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"

namespace {

constexpr const char* kText = "BT /F1 12 Tf 20 100 Td (Hello) Tj ET";

class ColourArrayTest : public DocFileTest {
protected:
    // One page per content text, each with Helvetica as F1 and the extra
    // resource entries; objects from 20 on are the caller's.
    static PdfBuild Pages(const std::vector<std::string>& contents,
                          const std::string& resources = "") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        std::string kids;
        int n = 100;
        for (const std::string& c : contents) {
            kids += std::to_string(n) + " 0 R ";
            b.objects[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                           std::to_string(n + 1) + " 0 R /Resources << /Font << /F1 3 0 R >> " +
                           resources + " >> >>";
            b.objects[n + 1] = PdfBuild::stream("", c);
            n += 2;
        }
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(contents.size()) + " >>";
        return b;
    }
    // The catalogue as "INDEX KIND c ... text|path" lines.
    static std::vector<std::string> Lines(const DPSwatch* e, int32_t count) {
        std::vector<std::string> out;
        for (int32_t i = 0; e && i < count; i++) {
            std::string line =
                std::to_string(e[i].index) + " " + dpColourSpaceKindStr(e[i].colour->space);
            for (int k = 0; k < e[i].colour->count; k++) {
                char v[32];
                snprintf(v, sizeof v, " %g", double(e[i].colour->comps[k]));
                line += v;
            }
            out.push_back(line + (e[i].textFlag ? " text" : " path"));
        }
        return out;
    }
    std::vector<std::string> Catalogue(DPDOC* d) {
        int32_t n = 0;
        const DPSwatch* e = dpDocGetSwatches(d, &n);
        return Lines(e, n);
    }
};

using Want = std::vector<std::string>;

const char* kPatternRes =
    "/Pattern << /P1 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
    "/Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] "
    "/N 1 >> >> >> >> /ColorSpace << /CS0 [/Separation /Spot /DeviceRGB << /FunctionType 2 "
    "/Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>] >>";

// What a page's content adds, in order of first use, the two defaults
// (DeviceGray black, DeviceRGB red) coming after the page's own colours.
TEST_F(ColourArrayTest, WhatThePagesContribute) {
    struct Case {
        const char* name;
        std::string content;
        Want want;
    } cases[] = {
        {"black text only", kText, {"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text"}},
        {"a red path fill is the red default",
         std::string("1 0 0 rg 10 10 50 50 re f ") + kText,
         {"0 DeviceRGB 1 0 0 text", "1 DeviceGray 0 text"}},
        {"a blue path stays a path colour",
         "0 0 1 rg 10 10 50 50 re f",
         {"0 DeviceRGB 0 0 1 path", "1 DeviceGray 0 text", "2 DeviceRGB 1 0 0 text"}},
        {"a stroke of a path",
         "0 1 0 RG 10 10 m 50 50 l S 0 0 1 rg 10 10 m 50 50 l S",
         {"0 DeviceRGB 0 1 0 path", "1 DeviceGray 0 text", "2 DeviceRGB 1 0 0 text"}},
        {"text in a pattern colour",
         std::string("/Pattern cs /P1 scn ") + kText,
         {"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text"}},
        {"a path in a pattern colour",
         "/Pattern cs /P1 scn 10 10 50 50 re f",
         {"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text"}},
        {"a clip path adds nothing, a fill that also clips fills",
         "0 1 0 rg 10 10 50 50 re W n 0 0 1 rg 10 10 50 50 re W f",
         {"0 DeviceRGB 0 0 1 path", "1 DeviceGray 0 text", "2 DeviceRGB 1 0 0 text"}},
        {"stroked text takes its stroke colour only",
         std::string("0 1 0 rg 0 0 0 1 K 1 Tr ") + kText,
         {"0 DeviceCMYK 0 0 0 1 text", "1 DeviceGray 0 text", "2 DeviceRGB 1 0 0 text"}},
        {"invisible text adds nothing",
         std::string("0 1 0 rg 3 Tr ") + kText,
         {"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text"}},
        {"a path colour used by text later is a text colour",
         std::string("0 0 1 rg 10 10 50 50 re f ") + kText + " 0 0 1 rg " + kText,
         {"0 DeviceRGB 0 0 1 text", "1 DeviceGray 0 text", "2 DeviceRGB 1 0 0 text"}},
        {"a separation tint",
         std::string("/CS0 cs 0.5 scn ") + kText,
         {"0 Separation 0.5 text", "1 DeviceGray 0 text", "2 DeviceRGB 1 0 0 text"}},
    };
    int i = 0;
    for (const Case& c : cases) {
        DPDOC* d =
            Open(Pages({c.content}, kPatternRes).classic(), "c" + std::to_string(i++) + ".pdf");
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(Catalogue(d), c.want) << c.name;
    }
    // The separation's base holds its tint transform's outputs, the copy
    // has no transform of its own.
    int32_t n = 0;
    const DPSwatch* e = dpDocGetSwatches(doc, &n);
    ASSERT_EQ(n, 3);
    ASSERT_NE(e[0].colour->base, nullptr);
    EXPECT_EQ(e[0].colour->tint, nullptr);
    EXPECT_NEAR(e[0].colour->base->comps[0], 0.5f, 1e-4);
    EXPECT_NEAR(e[0].colour->base->comps[2], 1.0f, 1e-4);
}

// Indexes start at the offset; the look-ups by colour and by index.
TEST_F(ColourArrayTest, LookUpsByColourAndIndex) {
    ASSERT_NE(Open(Pages({"0 0 1 rg 10 10 50 50 re f 0 g " + std::string(kText)}).classic()),
              nullptr);
    dpDocSetColourArrayOffset(doc, 10);
    EXPECT_EQ(Catalogue(doc),
              (Want{"10 DeviceRGB 0 0 1 path", "11 DeviceGray 0 text", "12 DeviceRGB 1 0 0 text"}));
    EXPECT_EQ(dpDocGetColourArrayEnd(doc), 13);
    EXPECT_EQ(dpDocGetColourArrayEnd(nullptr), 0);

    const DPColour green = make(DP_CS_DEVICE_RGB, {0, 1, 0});
    const DPColour blue = make(DP_CS_DEVICE_RGB, {0, 0, 1});
    const DPColour black = make(DP_CS_DEVICE_GRAY, {0});
    DPColour none = blue;
    none.defaultMark = -1;
    struct Case {
        const char* name;
        const DPColour* colour;
        int defaultFlag;
        int32_t want;
    } cases[] = {
        {"catalogued", &blue, 0, 10},
        {"black", &black, 0, 11},
        {"absent", &green, 0, -2},
        {"absent, the black default", &green, 1, 11},
        {"marked as no swatch", &none, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dpDocFindSwatch(doc, c.colour, c.defaultFlag), c.want) << c.name;
    EXPECT_EQ(dpDocGetSwatchIndex(doc, &green), 11);

    DPColour out{};
    ASSERT_EQ(dpDocGetSwatchColour(&out, doc, 12), 1);
    EXPECT_EQ(dpColourCompare(&out, &blue), 1);
    EXPECT_EQ(out.space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(out.comps[0], 1.0f);
    ASSERT_EQ(dpDocGetSwatchColour(&out, doc, -1), 1);
    EXPECT_EQ(dpColourCompare(&out, &blue), 0);
    EXPECT_EQ(out.defaultMark, -1);
    EXPECT_EQ(dpDocGetSwatchColour(&out, doc, 13), 0);
    EXPECT_EQ(dpDocGetSwatchColour(&out, doc, 0), 0);

    // The text object's colours get real indexes; its stroke paints nothing.
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    int status = 0;
    DPVisObj* text = nullptr;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o && !text; o = dpVisObjWalkNext(o))
        if (dpVisObjAsText(o)) text = o;
    ASSERT_NE(text, nullptr);
    int32_t fill = 0, stroke = 0;
    dpTextGetColourSwatches(doc, text, &fill, &stroke);
    EXPECT_EQ(fill, 11);
    EXPECT_EQ(stroke, -1);
    dpPageFree(page);
    EXPECT_EQ(kvnErrorCode(), 0);
}

// A recolour catalogues its new colour after the last index; a known colour
// or one marked as no swatch is not added again.
TEST_F(ColourArrayTest, AddingColours) {
    ASSERT_NE(Open(Pages({kText}).classic()), nullptr);
    const DPColour green = make(DP_CS_DEVICE_RGB, {0, 1, 0});
    const DPColour cmyk = make(DP_CS_DEVICE_CMYK, {0.2f, 0, 0, 0});
    DPColour marked = make(DP_CS_DEVICE_RGB, {0.5f, 0.5f, 0.5f});
    marked.defaultMark = -1;
    EXPECT_EQ(dpDocAddSwatch(doc, &green, 1), 0);
    EXPECT_EQ(dpDocAddSwatch(doc, &green, 0), 0);
    EXPECT_EQ(dpDocAddSwatch(doc, &cmyk, 0), 0);
    EXPECT_EQ(dpDocAddSwatch(doc, &marked, 0), 0);
    EXPECT_EQ(Catalogue(doc), (Want{"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text",
                                    "2 DeviceRGB 0 1 0 path", "3 DeviceCMYK 0.2 0 0 0 text"}));
    EXPECT_EQ(dpDocGetSwatchIndex(doc, &green), 2);

    // Without a catalogue (building suppressed) the first colour is index 1.
    DPDOC* other = Open(Pages({kText}).classic(), "other.pdf");
    ASSERT_NE(other, nullptr);
    dpSetSwatchesBuilding(1);
    EXPECT_EQ(dpDocFindSwatch(other, &green, 1), -2);
    EXPECT_EQ(dpDocAddSwatch(other, &green, 0), 0);
    dpSetSwatchesBuilding(0);
    EXPECT_EQ(Catalogue(other), (Want{"1 DeviceRGB 0 1 0 text"}));
    dpDocFreeSwatches(other);
    EXPECT_EQ(other->swatches, nullptr);
    EXPECT_EQ(Catalogue(other), (Want{"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text"}));
}

// The distinct colours, highest kind first, equal kinds in order of use.
TEST_F(ColourArrayTest, ColourSpaceArraySortedByKind) {
    ASSERT_NE(Open(Pages({"0 0 1 rg 10 10 50 50 re f 0.5 g 10 10 50 50 re f "
                          "0 0 0 1 k 10 10 50 50 re f /CS0 cs 1 scn 10 10 50 50 re f"},
                         kPatternRes)
                       .classic()),
              nullptr);
    int32_t n = 0;
    DPColour* colours = dpDocLoadColourSpaceArray(doc, &n);
    ASSERT_NE(colours, nullptr);
    std::vector<int> kinds;
    for (int32_t i = 0; i < n; i++) kinds.push_back(colours[i].space);
    EXPECT_EQ(kinds, (std::vector<int>{DP_CS_SEPARATION, DP_CS_DEVICE_CMYK, DP_CS_DEVICE_RGB,
                                       DP_CS_DEVICE_RGB, DP_CS_DEVICE_GRAY, DP_CS_DEVICE_GRAY}));
    EXPECT_FLOAT_EQ(colours[2].comps[2], 1.0f);  // blue before the red default
    EXPECT_FLOAT_EQ(colours[4].comps[0], 0.5f);
    ASSERT_NE(colours[0].base, nullptr);  // into the catalogue
    free(colours);
}

// A path that fills and clips at once (as editing makes it) adds nothing,
// nor does a shading fill; collecting into a list of one's own from a
// given object.
TEST_F(ColourArrayTest, FillClipsAndShadingsAddNothing) {
    ASSERT_NE(Open(Pages({"0 0 1 rg 10 10 50 50 re f 0 1 0 rg 10 10 50 50 re f"}).classic()),
              nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    int status = 0;
    std::vector<DPVisObj*> paths;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
        if (dpVisObjAsPath(o)) paths.push_back(o);
    ASSERT_EQ(paths.size(), 2u);
    dpPathAddClip(paths[0]);
    dpPathSetPaintOp(paths[1], DP_PAINT_SHADE_FILL);
    KVNBuff* list = kvnBufferCreateX();
    int32_t n = 0;
    ASSERT_EQ(dpPageCollectSwatchColours(page, nullptr, 7, list, &n), 0);
    EXPECT_EQ(Lines(static_cast<DPSwatch*>(kvnBufferGetData(list)), n),
              (Want{"7 DeviceGray 0 text", "8 DeviceRGB 1 0 0 text"}));
    // From the second path on, the first is not seen.
    dpPathSetPaintOp(paths[0], DP_PAINT_FILL);
    dpPathSetPaintOp(paths[1], DP_PAINT_FILL);
    ASSERT_EQ(dpPageCollectSwatchColours(page, paths[1], 7, list, &n), 0);
    EXPECT_EQ(Lines(static_cast<DPSwatch*>(kvnBufferGetData(list)), n),
              (Want{"7 DeviceGray 0 text", "8 DeviceRGB 1 0 0 text", "9 DeviceRGB 0 1 0 path"}));
    for (int32_t i = 0; i < n; i++)
        dpColourFree(static_cast<DPSwatch*>(kvnBufferGetData(list))[i].colour);
    kvnBufferFree(list);
    dpPageFree(page);
}

// Only the first 100 pages count.
TEST_F(ColourArrayTest, OnlyTheFirstHundredPagesCount) {
    std::vector<std::string> pages(150, kText);
    pages[99] = "0 1 0 rg 10 10 50 50 re f";
    pages[100] = "0 0 1 rg 10 10 50 50 re f";
    pages[149] = "1 1 0 rg 10 10 50 50 re f";
    ASSERT_NE(Open(Pages(pages).classic()), nullptr);
    EXPECT_EQ(Catalogue(doc),
              (Want{"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text", "2 DeviceRGB 0 1 0 path"}));
}

// No catalogue: resource pages, swatches turned off, a cancelled build.
TEST_F(ColourArrayTest, NoCatalogue) {
    writeTextFile(at("fonts.pdf"), Pages({kText}).classic());
    ASSERT_NE(Open(Pages({kText}).classic()), nullptr);
    ASSERT_EQ(dpDocLoadResourcePage(doc, at("fonts.pdf").c_str()), 0);
    int32_t n = -1;
    EXPECT_EQ(dpDocGetSwatches(doc, &n), nullptr);
    EXPECT_EQ(n, 0);
    const DPColour black = make(DP_CS_DEVICE_GRAY, {0});
    EXPECT_EQ(dpDocGetSwatchIndex(doc, &black), -2);

    DPDOC* off = Open(Pages({kText}).classic(), "off.pdf");
    dpSetSwatchesDisabled(1);
    EXPECT_EQ(dpDocGetSwatches(off, &n), nullptr);
    dpSetSwatchesDisabled(0);

    KVNProgress* progress = kvnProgressCreate(100);
    kvnProgressSetCallbacks(
        progress, nullptr, nullptr, [](void*) { return 1; }, nullptr, nullptr);
    dpSetProgress(progress);
    EXPECT_EQ(dpDocGetSwatches(off, &n), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_CANCEL);
    EXPECT_EQ(off->swatches, nullptr);
    dpSetProgress(nullptr);
    kvnProgressFree(progress);
    kvnErrorClear();  // the cancelled build is over
    EXPECT_EQ(Catalogue(off).size(), 2u);
}

// Stored in the file and read back: the same colours under the same
// indexes; the page lent its text is left as it was, and the form goes once
// it has been read.
TEST_F(ColourArrayTest, StoredAndReadBack) {
    const std::string content = "0 0 1 rg 10 10 50 50 re f 0 0 0 1 k " + std::string(kText);
    ASSERT_NE(Open(Pages({"0.5 g 10 10 50 50 re f", content}).classic()), nullptr);
    dpDocSetColourArrayOffset(doc, 5);
    const Want want{"5 DeviceGray 0.5 path", "6 DeviceGray 0 text", "7 DeviceRGB 1 0 0 text",
                    "8 DeviceRGB 0 0 1 path", "9 DeviceCMYK 0 0 0 1 text"};
    ASSERT_EQ(Catalogue(doc), want);
    DPPage* page = dpDocGetPage(doc, 1);  // held, so that its state can be seen
    ASSERT_NE(page, nullptr);
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    DPVisObj* group = dpDocCreateColourArrayForm(doc);
    ASSERT_NE(group, nullptr) << kvnErrorText();
    EXPECT_EQ(page->contentEdited, 0);
    EXPECT_EQ(page->listEdited, 0);
    EXPECT_EQ(dpPageGetFirstVisual(page, &status), first);
    EXPECT_FALSE(dpPageHasVisObj(page, group));
    dpPageFree(page);
    DPObj* ap = dpDocDictValue(doc, doc->catalogue, "KVA_AP");
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->type, DP_STREAM);
    ASSERT_EQ(dpDocSerialise(at("stored.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    ProcResult check = qpdfCheck(at("stored.pdf"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    DPDOC* again = dpDocOpen(at("stored.pdf").c_str(), nullptr, 0);
    ASSERT_NE(again, nullptr);
    docs.push_back(again);
    ASSERT_EQ(dpDocLoadColourArrayAP(again), 0) << kvnErrorText();
    EXPECT_EQ(dpDocDictValue(again, again->catalogue, "KVA_AP"), nullptr);
    EXPECT_EQ(again->colourArrayOffset, 5);
    Want read = Catalogue(again);
    // The form draws text only: every colour comes back as a text colour.
    Want asText;
    for (std::string l : want) asText.push_back(l.replace(l.size() - 4, 4, "text"));
    EXPECT_EQ(read, asText);
    // A catalogue in hand is not replaced.
    EXPECT_EQ(dpDocLoadColourArrayAP(again), 0);

    ASSERT_EQ(dpDocSerialise(at("loaded.pdf").c_str(), again, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    ProcResult json = qpdfJson(at("loaded.pdf"));
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(json.out.find("KVA_AP"), std::string::npos);
    EXPECT_EQ(json.out.find("KVA_OFFSET"), std::string::npos);
    ProcResult text = pdfToText(at("loaded.pdf"));
    EXPECT_NE(text.out.find("Hello"), std::string::npos);
}

// Sorting by kind reorders the entries but not their numbers: a recolour
// gets a number not yet given, the default colour is still the first
// catalogued, and storing and reading back keeps every number.
TEST_F(ColourArrayTest, SortedCatalogueKeepsItsNumbers) {
    ASSERT_NE(Open(Pages({"0 0 1 rg 10 10 50 50 re f 0 0 0 1 k 10 10 50 50 re f 0 g " +
                          std::string(kText)})
                       .classic()),
              nullptr);
    const Want built{"0 DeviceRGB 0 0 1 path", "1 DeviceCMYK 0 0 0 1 path", "2 DeviceGray 0 text",
                     "3 DeviceRGB 1 0 0 text"};
    ASSERT_EQ(Catalogue(doc), built);
    int32_t n = 0;
    DPColour* colours = dpDocLoadColourSpaceArray(doc, &n);
    ASSERT_NE(colours, nullptr);
    free(colours);
    const DPColour green = make(DP_CS_DEVICE_RGB, {0, 1, 0});
    ASSERT_EQ(dpDocAddSwatch(doc, &green, 1), 0);
    EXPECT_EQ(dpDocGetSwatchIndex(doc, &green), 4);
    DPColour out{};
    ASSERT_EQ(dpDocGetSwatchColour(&out, doc, -1), 1);
    EXPECT_EQ(out.space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(out.comps[2], 1.0f);

    auto byIndex = [](Want lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    Want before = byIndex(Catalogue(doc));
    ASSERT_NE(dpDocCreateColourArrayForm(doc), nullptr) << kvnErrorText();
    ASSERT_EQ(dpDocSerialise(at("sorted.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    DPDOC* again = dpDocOpen(at("sorted.pdf").c_str(), nullptr, 0);
    ASSERT_NE(again, nullptr);
    docs.push_back(again);
    ASSERT_EQ(dpDocLoadColourArrayAP(again), 0) << kvnErrorText();
    Want after = byIndex(Catalogue(again));
    for (std::string& l : before) l.replace(l.size() - 4, 4, "text");  // read back as text
    EXPECT_EQ(after, before);
}

// The first page, on which the stored form is drawn, has damaged content
// of its own: the form is still read.
TEST_F(ColourArrayTest, StoredFormReadPastADamagedFirstPage) {
    PdfBuild b = Pages({kText, kText});
    b.objects[100] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 42 >>";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /KVA_AP 20 0 R >>";
    b.objects[20] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /KVA_OFFSET 4", "0 0 1 rg 10 10 5 5 re f");
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    int status = 0;
    dpPageGetFirstVisual(page, &status);
    dpPageFree(page);
    ASSERT_NE(status, 0) << "the fixture's first page should not parse cleanly";
    kvnErrorClear();
    ASSERT_EQ(dpDocLoadColourArrayAP(doc), 0) << kvnErrorText();
    EXPECT_EQ(Catalogue(doc),
              (Want{"4 DeviceRGB 0 0 1 path", "5 DeviceGray 0 text", "6 DeviceRGB 1 0 0 text"}));
}

// Numbers near the top of the range: the catalogue stops with an error
// instead of wrapping round into the special negative indexes.
TEST_F(ColourArrayTest, IndexesDoNotWrap) {
    ASSERT_NE(Open(Pages({kText}).classic()), nullptr);
    dpDocSetColourArrayOffset(doc, INT32_MAX);
    int32_t n = -1;
    EXPECT_EQ(dpDocGetSwatches(doc, &n), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    kvnErrorClear();
    dpDocSetColourArrayOffset(doc, INT32_MAX - 1);
    ASSERT_EQ(Catalogue(doc),
              (Want{"2147483646 DeviceGray 0 text", "2147483647 DeviceRGB 1 0 0 text"}));
    EXPECT_EQ(dpDocGetColourArrayEnd(doc), INT32_MAX);
    const DPColour green = make(DP_CS_DEVICE_RGB, {0, 1, 0});
    EXPECT_EQ(dpDocAddSwatch(doc, &green, 1), KVN_ERR_RANGE);
    kvnErrorClear();
    EXPECT_EQ(Catalogue(doc).size(), 2u);
}

// Stored forms that cannot give a catalogue: the error comes back, no
// catalogue is left, and the document goes on working.
TEST_F(ColourArrayTest, BadStoredForms) {
    struct Case {
        const char* name;
        std::string object;
        int want;
    } cases[] = {
        {"an image",
         PdfBuild::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                          "/ColorSpace /DeviceGray /BitsPerComponent 8",
                          "A"),
         KVN_ERR_TYPE_CHECK},
        {"a form drawing itself",
         PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                          "/Resources << /XObject << /Me 20 0 R >> >>",
                          "/Me Do"),
         KVN_ERR_STACK_OVERFLOW},
        {"an offset that would overflow the numbering",
         PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                          "/KVA_OFFSET 2147483647",
                          "0 0 1 rg 10 10 5 5 re f"),
         KVN_ERR_RANGE},
        {"a negative offset",
         PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /KVA_OFFSET -3",
                          "0 0 1 rg 10 10 5 5 re f"),
         KVN_ERR_RANGE},
        {"a form that does not parse",
         PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg ] } >>"),
         -1},
    };
    int i = 0;
    for (const Case& c : cases) {
        PdfBuild b = Pages({kText});
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /KVA_AP 20 0 R >>";
        b.objects[20] = c.object;
        DPDOC* d = Open(b.classic(), "bad" + std::to_string(i++) + ".pdf");
        ASSERT_NE(d, nullptr) << c.name;
        int rc = dpDocLoadColourArrayAP(d);
        if (c.want > 0) {
            EXPECT_EQ(rc, c.want) << c.name << ": " << kvnErrorText();
        }
        if (rc != 0) {
            EXPECT_EQ(d->swatches, nullptr) << c.name;
            EXPECT_NE(dpDocDictValue(d, d->catalogue, "KVA_AP"), nullptr) << c.name;
        }
        kvnErrorClear();  // the next look at the document starts clean
        EXPECT_EQ(Catalogue(d), (Want{"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text"})) << c.name;
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), d, 0, 0, 0, 0, nullptr, 0), 0) << c.name;
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0) << c.name;
    }
}

}  // namespace
