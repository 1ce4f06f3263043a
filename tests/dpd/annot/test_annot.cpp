// Annotation dictionaries and records, destination resolution, and links
// keeping their target pages when pages are extracted, inserted or joined.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dppagelinks.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/assemble/dppagefiles.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpimport.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// One page whose Annots holds the given entries (objects from 20 on).
PdfBuild annotPage(const std::vector<std::string>& annots, const std::string& extra = "") {
    PdfBuild b = onePage();
    std::string refs;
    // Entry i becomes object 20 + i, so a test can write a reference such as `21 0 R` for its
    // second entry before the file exists. The reference is added even when the entry is `null`,
    // which keeps positions in Annots equal to positions in the vector.
    for (size_t i = 0; i < annots.size(); i++) {
        b.objects[int(20 + i)] = annots[i];
        refs += std::to_string(20 + i) + " 0 R ";
    }
    // Object 3 is replaced whole, so nothing of the page that onePage made remains. A test that
    // needs Contents, Resources or another page key must hand it over in `extra`.
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [" + refs + "] " +
                   extra + " >>";
    return b;
}

// Six pages (objects 10..15, page boxes 600 x 800): page 3 links to page 1
// (Fit), page 4 to page 5 (Dest XYZ) and to page 5 again through the named
// destination "five", page 5 to page 4 through a GoTo action and to a URI.
PdfBuild sixPages() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 3 0 R >> >>";
    // The MediaBox stands on the Pages node alone and the pages inherit it. Kids fixes the
    // numbering the tests rely on: object 10 + i is page i + 1, so `14 0 R` is page 5.
    b.objects[2] =
        "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] /Count 6 "
        "/MediaBox [0 0 600 800] >>";
    // A name tree of a single node: the root holds Names itself, without Kids or Limits. The value
    // is the destination array itself, which lets a test watch that array being rewritten in
    // place.
    b.objects[3] = "<< /Names [(five) [14 0 R /XYZ 10 500 0]] >>";
    b.objects[4] = PdfBuild::stream("", "0 0 m 10 10 l S");
    // Indexed by page from 0: the third string is page 3. The object numbers are those given to
    // the link dictionaries below, and the order inside the brackets is the order in which Links
    // reports them.
    const char* annots[6] = {
        "", "", "/Annots [20 0 R]", "/Annots [21 0 R 22 0 R]", "/Annots [23 0 R 24 0 R]", ""};
    for (int i = 0; i < 6; i++)
        b.objects[10 + i] =
            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + std::string(annots[i]) + " >>";
    b.objects[20] = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [10 0 R /Fit] >>";
    b.objects[21] =
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [14 0 R /XYZ 100 700 0] >>";
    b.objects[22] = "<< /Type /Annot /Subtype /Link /Rect [0 20 10 30] /Dest (five) >>";
    // The only link here that reaches its page through an action. Its target, object 13, is page
    // 4, which links back to page 5, so the two pages point at each other and a copy of both must
    // keep both directions.
    b.objects[23] =
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [13 0 R "
        "/XYZ 50 600 null] >> >>";
    b.objects[24] =
        "<< /Type /Annot /Subtype /Link /Rect [0 20 10 30] /A << /S /URI /URI "
        "(http://example.com/) >> >>";
    return b;
}

// A value as text: numbers as %g, arrays in brackets.
std::string Text(const DPObj* v) {
    // A missing entry reads as "none", so a comparison on an absent key fails with a readable text
    // instead of following a null pointer.
    if (!v) return "none";
    char n[32];
    switch (v->type) {
    case DP_INT: return std::to_string(v->u.i);
    // %g drops a trailing point and zeros, so a real 100 prints as 100, just like an integer. An
    // expected text such as [100 680 300 700] therefore holds whichever of the two types the
    // writer stored.
    case DP_REAL: snprintf(n, sizeof n, "%g", double(v->u.r)); return n;
    case DP_ARRAY: {
        std::string out = "[";
        // Elements go through Text again, so nested arrays keep their brackets: a dashed border
        // reads as [0 0 2 [3]].
        for (int32_t i = 0; i < v->u.array->count; i++)
            out += (i ? " " : "") + Text(&v->u.array->vector[i]);
        return out + "]";
    }
    default: return dpObjToStr(v);
    }
}

// The fixture reduces a document's links to lines of text, so that a whole document can be
// compared with one expected list before and after recording, restoring or copying. HoldsLinkId
// tells whether the temporary PageLinkID key is still on some page, and AppendRecord supplies
// records that the normal reading would not make.
class AnnotTest : public DocPageTest {
protected:
    // Each link of the document: "PAGE>TARGET" (from 1; 0 a null page) or
    // "PAGE>uri".
    static std::vector<std::string> Links(DPDOC* d) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < d->pageCount; i++) {
            DPPage* page = dpDocGetPage(d, i);
            // A page that cannot be had adds no lines, so it shows up as a shorter list. The lines
            // come in page order and, within a page, in the order of Annots, and the expected
            // lists depend on both.
            for (int32_t k = 0; page && k < dpPageGetAnnotCount(page); k++) {
                DPDict* annot = dpPageGetAnnot(page, k);
                std::string line = std::to_string(i + 1) + ">";
                // URI actions are taken out first because the destination look-up refuses them
                // with an error. What is left is treated as a link with a destination, so another
                // kind of annotation would appear as an error line.
                if (dpObjIsName(dpAnnotGetActionType(annot), "URI")) {
                    char* uri = dpAnnotGetURL(annot);
                    line += uri ? uri : "?";
                    // The string is the caller's to free. It has already been copied into `line`,
                    // and for a null result free does nothing.
                    free(uri);
                } else {
                    ViewDest dest{};
                    int rc = viewDestFromLinkAnnot(d, annot, &dest);
                    // The null page must be tested before the index is used: such a destination
                    // resolves with pageIndex 0 and would otherwise be printed as page 1. Other
                    // indices count from 0 and are shown from 1, so index 4 prints as 5.
                    line += rc                          ? "error" + std::to_string(rc)
                            : dest.page.type == DP_NULL ? std::string("0")
                                                        : std::to_string(dest.pageIndex + 1);
                }
                out.push_back(line);
            }
            dpPageFree(page);
        }
        kvnErrorClear();  // each look-up above is on its own
        return out;
    }
    // Looks at the raw page dictionaries, without loading pages, and stops at the first one that
    // still has the key.
    static bool HoldsLinkId(DPDOC* d) {
        for (int32_t i = 0; i < d->pageCount; i++)
            if (dpDictRawValue(dpDocGetPageDict(d, i), "PageLinkID")) return true;
        return false;
    }
    // A record made by hand over the dictionary and appended to the page's
    // list (records of kinds whose appearance the list does not draw yet).
    static DPAnnot* AppendRecord(DPPage* page, int32_t kind, DPDict* annot) {
        // Zeroed memory matters here: the fields not set below, such as the texts, the rectangle
        // and the link to the next record, must start as null or 0.
        auto* r = static_cast<DPAnnot*>(calloc(1, sizeof(DPAnnot)));
        r->kind = uint8_t(kind);
        r->dict = annot;
        // Deletion finds the popup through this field, so it is filled from the dictionary as
        // given. It stays null for an annotation without a Popup entry.
        r->popupDict = dpDictValueDict(annot, "Popup");
        // Both the present opacity and the one noted at reading are set to opaque. Left at the
        // zero of calloc they would describe a fully transparent annotation.
        r->opacity = r->opacityRead = 1;
        dpPageAppendAnnotItem(page, r);
        return r;
    }
};

// ---------------------------------------------------------------------------
// Annots and annotation dictionaries

TEST_F(AnnotTest, AnnotsEntriesAndIds) {
    // 63 entries are one more than the 62 characters an id digit can take, so the last entry is
    // the first whose id needs two characters.
    std::vector<std::string> many(63, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >>");
    many[5] = "null";
    ASSERT_TRUE(Open(annotPage(many).classic()));
    DPPage* page = Page();
    ASSERT_TRUE(page);
    EXPECT_EQ(dpPageGetAnnotCount(page), 63);
    // The null entry still counts: the total stays 63 and the entries after it keep their
    // positions. It merely gives no dictionary when asked for.
    EXPECT_EQ(dpPageGetAnnot(page, 5), nullptr);  // not a dictionary
    EXPECT_EQ(dpPageGetAnnot(page, 63), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Array index out of bounds");
    char id[16];
    // The id is the entry's position in Annots written in base 62, with digits running from A to
    // 9. Position 61 is the last single digit, 9, and 62 = 1 * 62 + 0 becomes BA.
    struct {
        int32_t index;
        const char* id;
    } ids[] = {{0, "A"}, {1, "B"}, {61, "9"}, {62, "BA"}};
    for (auto c : ids) {
        ASSERT_EQ(dpAnnotGetOidStr(page, dpPageGetAnnot(page, c.index), id), 0);
        EXPECT_STREQ(id, c.id) << c.index;
    }
    // The id is derived from the place in Annots, so a new dictionary that belongs to no page has
    // none and gets an error instead.
    EXPECT_EQ(dpAnnotGetOidStr(page, dpDictCreate(doc), id), KVN_ERR_NOT_EXIST);
    EXPECT_EQ(dpAnnotGetOidStr(nullptr, nullptr, id), KVN_ERR_MISSING_ARGS);
    // A position one past the end is refused, and the count checked next shows that the refusal
    // removed nothing.
    EXPECT_EQ(dpPageDeleteAnnot(page, 63, 0), KVN_ERR_RANGE);
    EXPECT_EQ(dpPageGetAnnotCount(page), 63);
    DPDict* last = dpPageGetAnnot(page, 62);
    EXPECT_EQ(dpPageFindAnnot(page, last), 62);
    ASSERT_EQ(dpPageDeleteAnnot(page, 62, 0), 0);
    EXPECT_EQ(dpPageFindAnnot(page, last), -1);
    dpPageDeleteAllAnnots(page);
    EXPECT_EQ(dpPageGetAnnotCount(page), 0);
}

TEST_F(AnnotTest, NewDictionariesAndEntries) {
    ASSERT_TRUE(Open(annotPage({}).classic()));
    DPPage* page = Page();
    // The initialiser runs top, left, bottom, right, while a PDF rectangle runs left, bottom,
    // right, top. So 700, 100, 680, 300 is expected back as [100 680 300 700]; the same order
    // holds for the other DPRect values in these tests.
    DPRect rect{700, 100, 680, 300};
    DPDict* annot = dpAnnotCreate(doc, &rect, "Square");
    ASSERT_TRUE(annot);
    EXPECT_EQ(Text(dpDictValue(annot, "Rect")), "[100 680 300 700]");
    EXPECT_EQ(Text(dpDictValue(annot, "C")), "[0 0 0]");
    EXPECT_TRUE(dpObjIsName(dpDictValue(annot, "H"), "I"));
    EXPECT_EQ(Text(dpDictValue(annot, "Border")), "[0 0 1]");
    // The last argument asks for dashes, which are stored as a fourth element, itself an array.
    // Setting a plain border below must take that element away again, or the border would still
    // read as dashed.
    ASSERT_EQ(dpAnnotSetBorderWidth(annot, 2, 1), 0);
    EXPECT_EQ(Text(dpDictValue(annot, "Border")), "[0 0 2 [3]]");
    int32_t width = 0, dashed = 0;
    ASSERT_EQ(dpAnnotGetBorderWidth(annot, &width, &dashed), 0);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(dashed, 1);
    ASSERT_EQ(dpAnnotSetBorderWidth(annot, 3, 0), 0);
    EXPECT_EQ(Text(dpDictValue(annot, "Border")), "[0 0 3]");

    // R takes the place of Rect when present.
    DPRect read{};
    ASSERT_EQ(dpAnnotGetRect(annot, &read), 0);
    EXPECT_EQ(read.left, 100);
    // The square becomes entry 0 of Annots. The counts and positions checked at the end of this
    // test rest on that: the popup made later is entry 1 and the count is then 2.
    ASSERT_EQ(dpPageAddAnnot(page, annot), 0);
    DPObj v;
    DPArray* r = dpArrayCreate(doc, 4);
    DPRect privateRect{10, 1, 2, 5};
    ASSERT_EQ(dpRectToArray(&privateRect, r), 0);
    ASSERT_EQ(dpDictPutValue(annot, "R", dpObjSetArray(r, &v)), 0);
    ASSERT_EQ(dpAnnotGetRect(annot, &read), 0);
    EXPECT_EQ(read.top, 10);
    DPRect moved{20, 3, 4, 8};
    // With R present the new rectangle goes there and Rect keeps its old value. 20, 3, 4, 8 is
    // top, left, bottom, right, hence [3 4 8 20].
    ASSERT_EQ(dpAnnotSetRect(annot, &moved), 0);
    EXPECT_EQ(Text(dpDictValue(annot, "R")), "[3 4 8 20]");
    EXPECT_EQ(Text(dpDictValue(annot, "Rect")), "[100 680 300 700]");

    // Colours: a C of four is cut to three; one too short is an error.
    DPArray* four = dpArrayCreate(doc, 4);
    for (int i = 0; i < 4; i++) dpArraySetObj(four, i, dpObjSetInt(1, &v));
    ASSERT_EQ(dpDictPutValue(annot, "C", dpObjSetArray(four, &v)), 0);
    // The second argument picks the key: 1 writes C, and 0, used further down, writes IC. The
    // existing array is reused, so its fourth element has to be cut off for the colour to count as
    // RGB.
    ASSERT_EQ(dpAnnotSetColour(annot, 1, 0.5f, 0.25f, 0), 0);
    EXPECT_EQ(Text(dpDictValue(annot, "C")), "[0.5 0.25 0]");
    float c[3];
    ASSERT_EQ(dpAnnotGetColour(annot, &c[0], &c[1], &c[2]), 0);
    EXPECT_FLOAT_EQ(c[1], 0.25f);
    ASSERT_EQ(dpAnnotSetColour(annot, 0, 1, 1, 1), 0);
    EXPECT_EQ(Text(dpDictValue(annot, "IC")), "[1 1 1]");
    DPArray* two = dpArrayCreate(doc, 2);
    ASSERT_EQ(dpDictPutValue(annot, "C", dpObjSetArray(two, &v)), 0);
    EXPECT_EQ(dpAnnotGetColour(annot, &c[0], &c[1], &c[2]), KVN_ERR_SYNTAX);

    // A Text annotation with a popup: only the popup is in Annots.
    DPRect popup{400, 300, 200, 450};
    // The function returns the Text dictionary, but what it enters in Annots is the popup. The
    // Text annotation can be reached from the popup's side only by the caller holding it, which is
    // why it is looked up and expected to be missing.
    DPDict* text = dpPageCreateAnnotDict(doc, page, &rect, &popup, 1, DP_ANNOT_TEXT);
    ASSERT_TRUE(text);
    EXPECT_EQ(dpPageGetAnnotCount(page), 2);
    EXPECT_EQ(dpPageFindAnnot(page, text), -1);
    DPDict* pop = dpPageGetAnnot(page, 1);
    EXPECT_TRUE(dpObjIsName(dpDictValue(pop, "Subtype"), "Popup"));
    EXPECT_EQ(dpDictValueDict(text, "Popup"), pop);
    EXPECT_EQ(dpDictValue(text, "F")->u.i, 28);
    EXPECT_EQ(dpDictValue(pop, "F")->u.i, 28);
    // A link is made without a popup, hence the null rectangle. In contrast to the Text annotation
    // and its popup it is given no F entry at all.
    DPDict* link = dpPageCreateAnnotDict(doc, page, &rect, nullptr, 0, DP_ANNOT_LINK);
    EXPECT_EQ(dpDictRawValue(link, "F"), nullptr);
}

TEST_F(AnnotTest, ActionsAndUrls) {
    ASSERT_TRUE(Open(annotPage({"<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>"}).classic()));
    DPPage* page = Page();
    DPDict* link = dpPageGetAnnot(page, 0);
    dpAnnotSetURL(link, "x");  // no action yet: nothing changes
    EXPECT_EQ(dpDictRawValue(link, "A"), nullptr);
    ASSERT_TRUE(dpAnnotAddAction(link, "URI"));
    struct {
        const char* given;
        const char* stored;
    } urls[] = {{"example.com/a", "http://example.com/a"},
                {"ftp://host/x", "ftp://host/x"},
                {"write mailto:me@host", "write mailto:me@host"}};
    for (auto u : urls) {
        ASSERT_EQ(dpAnnotSetURL(link, u.given), 0);
        char* got = dpAnnotGetURL(link);
        EXPECT_STREQ(got, u.stored);
        free(got);
    }
    EXPECT_EQ(dpAnnotSetURL(nullptr, "x"), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "dpAnnotAddAction: Not an annot");
    // Backslashes are turned into forward slashes on the way in, the separator PDF file
    // specifications use, so a\b\c.pdf reads back as a/b/c.pdf.
    ASSERT_EQ(dpAnnotSetActionFile(link, "a\\b\\c.pdf"), 0);
    char* file = dpAnnotGetActionFile(link);
    EXPECT_STREQ(file, "a/b/c.pdf");
    free(file);
    ASSERT_EQ(dpLinkAnnotSetFlags(link, 5), 0);
    int32_t flags = 0;
    ASSERT_EQ(dpLinkAnnotGetFlags(link, &flags), 0);
    EXPECT_EQ(flags, 5);
    // The destination is written as D in the action dictionary, not as a Dest of the annotation,
    // so it is looked for under A. Element 0 of the array is the page and element 1 the name of
    // the fit.
    ASSERT_EQ(dpAnnotSetDestFit(doc, link, 0), 0);
    DPObj* d = dpDictValue(dpDictValueDict(link, "A"), "D");
    ASSERT_TRUE(d && d->type == DP_ARRAY);
    EXPECT_TRUE(dpObjIsName(&d->u.array->vector[1], "Fit"));
}

// The action type of what a dictionary holds.
TEST_F(AnnotTest, ActionTypes) {
    // Three outcomes are told apart: a type is found; none is found and no error is set, as for an
    // A without S or an empty dictionary; or none is found with an error. That error is a type
    // error when the dictionary is not accepted as an annotation and a syntax error when an
    // annotation has neither Dest nor A. A bare Dest counts as GoTo, and #20 in a name is a space.
    struct Case {
        const char* dict;
        const char* type;  // none: null
        int error;
        bool supported;
    } cases[] = {
        {"<< /Type /Annot /Subtype /Square /Dest [null /Fit] >>", "GoTo", 0, true},
        {"<< /Subtype /Link /A << /S /URI >> >>", "URI", 0, true},
        {"<< /Subtype /Link /A << /S /Vandu#20Table#20Box >> >>", "Vandu Table Box", 0, true},
        {"<< /Subtype /Link /A << /S /JavaScript >> >>", "JavaScript", 0, false},
        {"<< /Subtype /Link /A << >> >>", nullptr, 0, false},
        {"<< /Type /Page /Subtype /Link >>", nullptr, KVN_ERR_TYPE_CHECK, false},
        {"<< /Subtype /Text /Dest [null /Fit] >>", nullptr, KVN_ERR_TYPE_CHECK, false},
        {"<< /Type /Annot /Subtype /Link >>", nullptr, KVN_ERR_SYNTAX, false},
        {"<< >>", nullptr, 0, false},
    };
    ASSERT_TRUE(Open(onePage().classic()));
    for (const Case& c : cases) {
        DPObj out;
        ASSERT_EQ(dpDocExecString(doc->parseContext, &out, c.dict, DP_DICT), 0) << c.dict;
        kvnErrorClear();  // each case starts clean
        DPObj* type = dpAnnotGetActionType(out.u.dict);
        if (c.type)
            EXPECT_TRUE(dpObjIsName(type, c.type)) << c.dict;
        else
            EXPECT_EQ(type, nullptr) << c.dict;
        // The code is compared before the next call looks at the same dictionary, so it is the
        // result of dpAnnotGetActionType alone.
        EXPECT_EQ(kvnErrorCode(), c.error) << c.dict;
        // Having a type and being supported are separate: the JavaScript case returns its type and
        // is still reported as not supported.
        EXPECT_EQ(dpAnnotHasSupportedAction(out.u.dict) != 0, c.supported) << c.dict;
    }
}

TEST_F(AnnotTest, BestLinkOverAnArea) {
    // The last >> closes the annotation dictionary itself. The entries that append this string
    // leave theirs open, while the last entry, which has no action, closes its own.
    const std::string uri = " /A << /S /URI /URI (u) >> >>";
    // The area is [0 0 100 100]: links covering 50 %, 60 % and 80 % of it,
    // behind a number that is no dictionary.
    ASSERT_TRUE(Open(annotPage({"7", "<< /Subtype /Link /Rect [0 0 50 100]" + uri,
                                "<< /Subtype /Link /Rect [0 0 60 100]" + uri,
                                "<< /Subtype /Link /Rect [0 0 100 80]" + uri,
                                "<< /Subtype /Link /Rect [0 0 100 100] >>"})
                         .classic()));
    DPPage* page = Page();
    DPRect area{100, 0, 0, 100};
    // Entry 0 is the number, so entry 3 is the link covering 80 %. Entry 4 covers the whole area
    // but has neither action nor destination, and so it must not win.
    EXPECT_EQ(dpPageGetBestLinkAnnot(page, &area), dpPageGetAnnot(page, 3));
    DPRect half{100, 0, 0, 100};
    half.left = 50;  // the first link covers none of it, the second a fifth
    // The narrowed area is 50 x 100. Entry 2 covers 10 x 100 of it, which is 20 %, and entry 3
    // covers 50 x 80, still 80 %, so the choice stays the same.
    EXPECT_EQ(dpPageGetBestLinkAnnot(page, &half), dpPageGetAnnot(page, 3));
    DPRect outside{1000, 900, 900, 1000};
    EXPECT_EQ(dpPageGetBestLinkAnnot(page, &outside), nullptr);
}

// ---------------------------------------------------------------------------
// Records

TEST_F(AnnotTest, RecordsForDrawableAnnotationsOnly) {
    // `records` counts what the list keeps, not what Annots holds. Of the two squares in the last
    // case the one without a colour would draw nothing and gets no record; the other is recognised
    // below by its left edge of 1.
    struct Case {
        std::vector<std::string> annots;
        int records;
        int error;  // left in the slot by the list
    } cases[] = {
        {{"<< /Subtype /Link /Rect [0 0 1 1] >>", "<< /Subtype /Widget /Rect [0 0 1 1] >>",
          "<< /Subtype /Popup /Rect [0 0 1 1] >>", "null", "<< /Subtype /PolyLine >>"},
         0,
         0},
        // A note without icon name or appearance draws nothing: no record.
        {{"<< /Subtype /Link /Rect [0 0 1 1] >>", "<< /Subtype /Text /Rect [0 0 1 1] >>"}, 0, 0},
        // A FreeText keeps its record without an appearance.
        {{"<< /Subtype /FreeText /Rect [0 0 1 1] >>", "<< /Subtype /FreeText /Rect [1 1 2 2] >>"},
         2,
         0},
        {{"<< /Subtype /Square /Rect [0 0 1 1] >>",
          "<< /Subtype /Square /C [1 0 0] /Rect [1 1 2 "
          "2] >>"},
         1,
         0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Open(annotPage(c.annots).classic()));
        DPPage* page = Page();
        kvnErrorClear();  // each case starts clean
        DPAnnot* first = dpPageGetAnnotList(page);
        int32_t count = 0;
        // The array is a separate allocation, freed by the test, whose elements point at the
        // records of the page's list.
        DPAnnot** all = dpAnnotListGetArray(first, &count);
        EXPECT_EQ(count, c.records) << c.annots.size();
        EXPECT_EQ(kvnErrorCode(), c.error) << c.annots.size();
        if (count == 1) {
            EXPECT_EQ(all[0]->rect.left, 1);  // the square with a colour
        }
        if (count == 2) {
            EXPECT_EQ(all[0]->rect.left, 0);  // the order of Annots
            EXPECT_EQ(all[1]->rect.left, 1);
            // Asking again must give the same first record: callers hold pointers into the list,
            // and a second reading would leave them with records that are no longer the page's.
            EXPECT_EQ(dpPageGetAnnotList(page), first);  // read once
            // Taking out the head makes its successor the new head. `all` was filled before, so
            // all[1] still names that second record.
            ASSERT_EQ(dpPageUnlinkAnnotItem(page, first, 1), 0);
            EXPECT_EQ(dpPageGetAnnotList(page), all[1]);
        }
        free(all);
    }
}

TEST_F(AnnotTest, RecordFields) {
    ASSERT_TRUE(Open(annotPage({"<< /Subtype /FreeText /Rect [100 100 300 300] /FillOpacity 0.5 "
                                "/CA 0.25 /C [0.5] /Contents (a\\r\\nb\\nc) /T (Me) "
                                "/M (D:20200101) /Rotate 90 /Popup 21 0 R >>",
                                "<< /Subtype /Popup /Rect [400 -500 550 -300] /Open true >>"})
                         .classic()));
    DPPage* page = Page();
    DPAnnot* r = dpPageGetAnnotList(page);
    ASSERT_TRUE(r);
    EXPECT_EQ(dpAnnotGetType(r), DP_ANNOT_FREETEXT);
    // FillOpacity 0.5 and CA 0.25 differ on purpose: the expected 0.5 shows that FillOpacity goes
    // before CA.
    EXPECT_FLOAT_EQ(dpAnnotGetOpacity(r), 0.5f);
    // A C of one element fills the first component and leaves the others 0; the grey value is not
    // spread over all three.
    EXPECT_FLOAT_EQ(r->colour[0], 0.5f);
    EXPECT_FLOAT_EQ(r->colour[1], 0);
    // Both line ends, CR LF and a lone LF, are stored as a single CR, so a pair does not turn into
    // two breaks.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(r->contents)), u"a\rb\rc");
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(r->title)), u"Me");
    EXPECT_STREQ(r->modDate, "D:20200101");
    EXPECT_TRUE(dpAnnotIsRotated(r));
    EXPECT_TRUE(r->open);  // from the popup
    // Contents: a 150 x 200 box beside the annotation, not the popup's.
    EXPECT_EQ(r->popupRect.left, 310);
    EXPECT_EQ(r->popupRect.top, 110);
    EXPECT_EQ(r->popupRect.right, 460);
    EXPECT_EQ(r->popupRect.bottom, -90);
    // The annotation has no appearance, so the record exists with an empty list. Code that draws
    // records has to expect this.
    EXPECT_EQ(dpAnnotGetVisList(r), nullptr);
    float sx = 0, sy = 0;
    dpAnnotGetOffset(r, &sx, &sy);
    EXPECT_EQ(sx, 1);
    // The way back from a dictionary to its record must give the very record of the page's list,
    // not a new one.
    EXPECT_EQ(getDPAnnotFromDict(page, dpPageGetAnnot(page, 0)), r);

    DPRect rect{}, popupRect{};
    ichar *title = nullptr, *subject = nullptr, *contents = nullptr;
    const char* date = nullptr;
    int32_t open = 0;
    dpAnnotGetInfo(r, &rect, &title, &subject, &contents, &date, &open, &popupRect);
    EXPECT_EQ(rect.right, 300);
    // Pointers are compared, not texts: the function lends the record's strings, so a caller must
    // not free them or use them after the record is gone.
    EXPECT_EQ(title, r->title);  // the record's own texts
    EXPECT_EQ(subject, nullptr);
    EXPECT_EQ(contents, r->contents);
    EXPECT_STREQ(date, "D:20200101");
    EXPECT_EQ(open, 1);
    EXPECT_EQ(popupRect.bottom, -90);
    // The outputs still hold the values of the call before, so the zeros and nulls expected next
    // show that a null record clears them instead of leaving them untouched.
    dpAnnotGetInfo(nullptr, &rect, &title, &subject, &contents, &date, &open, &popupRect);
    EXPECT_EQ(rect.right, 0);
    EXPECT_EQ(title, nullptr);
    EXPECT_EQ(date, nullptr);
    EXPECT_EQ(open, 0);
}

// The colour and line width of a record's appearance, found in its normal
// list (here the parsed content of the page).
TEST_F(AnnotTest, AppearanceColourAndWidth) {
    // The list is gone through in painting order, entering forms, and a later stroke replaces an
    // earlier one; fills leave no trace. Visible text settles the result: in the fifth case its
    // green is kept, with width 1, though a red stroke follows. Text in mode 3 paints nothing, so
    // in the sixth case the blue stroke of width 2 stands.
    struct Case {
        const char* content;
        int32_t found;
        float rgb[3];
        float width;
    } cases[] = {
        {"", 0, {0, 0, 0}, 1},
        {"0 1 0 rg 0 0 10 10 re f", 0, {0, 0, 0}, 1},  // fills only
        {"1 0 0 RG 3 w 0 0 10 10 re S", 1, {1, 0, 0}, 3},
        {"1 0 0 RG 3 w 0 0 m 5 5 l S 0 0 1 RG 2 w 0 0 m 9 9 l S", 1, {0, 0, 1}, 2},   // the last
        {"0 1 0 rg BT /F1 12 Tf (A) Tj ET 1 0 0 RG 0 0 m 5 5 l S", 1, {0, 1, 0}, 1},  // text ends
        {"0 0 1 RG 2 w 0 0 m 5 5 l S 3 Tr 0 1 0 rg BT /F1 12 Tf (A) Tj ET", 1, {0, 0, 1}, 2},
        {"0.5 G 4 w 0 0 m 5 5 l S /X1 Do", 1, {1, 0, 1}, 5},  // inside the form, after
        {"/X1 Do 0.5 G 4 w 0 0 m 5 5 l S", 1, {0.5f, 0.5f, 0.5f}, 4},
    };
    for (const Case& c : cases) {
        // A FreeText is used because it gets a record even without an appearance, to which a list
        // can then be attached by hand.
        PdfBuild b = annotPage({"<< /Subtype /FreeText /Rect [0 0 10 10] >>"},
                               "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
                               "/XObject << /X1 6 0 R >> >>");
        b.objects[4] = PdfBuild::stream("", c.content);
        b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        b.objects[6] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]",
                                        "1 0 1 RG 5 w 0 0 m 1 1 l S");
        ASSERT_TRUE(Open(b.classic())) << c.content;
        DPPage* page = Page();
        // The page must be parsed before its list is taken, since the content stream is what fills
        // that list.
        ASSERT_EQ(dpPageParse(page), 0) << c.content;
        DPAnnot* r = dpPageGetAnnotList(page);
        ASSERT_TRUE(r) << c.content;
        dpAnnotSetVisList(r, dpPageGetVisListHead(page));
        // The 9s are values no case expects, so an output that the call fails to write is noticed.
        float rgb[3] = {9, 9, 9}, width = 9;
        int32_t found = 9;
        dpAnnotGetColourInfo(r, rgb, &found, &width);
        EXPECT_EQ(found, c.found) << c.content;
        for (int i = 0; i < 3; i++) EXPECT_NEAR(rgb[i], c.rgb[i], 0.01) << c.content << " " << i;
        EXPECT_FLOAT_EQ(width, c.width) << c.content;

        // Text records and no record: nothing found, nothing written.
        r->kind = DP_ANNOT_TEXT;
        for (DPAnnot* none : {r, static_cast<DPAnnot*>(nullptr)}) {
            float untouched[3] = {9, 9, 9}, w = 9;
            found = 9;
            dpAnnotGetColourInfo(none, untouched, &found, &w);
            // `found` is the one output set in this case too. Colour and width keep the caller's
            // 9, so a caller must look at `found` before using them or start them with defaults of
            // its own.
            EXPECT_EQ(found, 0);
            EXPECT_EQ(untouched[0], 9);
            EXPECT_EQ(w, 9);
        }
        dpAnnotSetVisList(r, nullptr);  // the page's list is not the record's
    }
}

// The opacity goes into the record and CA; an appearance read with an
// opacity of its own loses its CA and ca, one read opaque keeps them.
TEST_F(AnnotTest, SetOpacity) {
    // `rc` is the result, `stored` the value expected afterwards in both the record and CA, and
    // `clears` tells whether the graphics state loses its ca and CA. Values are brought into 0..1,
    // so 1.5 becomes 1 and -0.25 becomes 0. A NaN cannot be brought into range: it is refused and
    // the earlier 0.25 stays everywhere.
    struct Case {
        const char* ca;  // the annotation's CA
        float value;
        int rc;
        float stored;
        bool clears;
    } cases[] = {
        {"", 0.75f, 0, 0.75f, false},
        {"/CA 0.25", 0.75f, 0, 0.75f, true},
        {"/CA 0.9997", 0.5f, 0, 0.5f, false},  // within 5e-4 of opaque
        {"", 1.5f, 0, 1, false},
        {"", -0.25f, 0, 0, false},
        {"/CA 0.25", std::nanf(""), KVN_ERR_RANGE, 0.25f, false},
    };
    for (const Case& c : cases) {
        PdfBuild b =
            annotPage({std::string("<< /Subtype /FreeText /Rect [0 0 10 10] ") + c.ca + " >>"},
                      "/Contents 4 0 R /Resources << /ExtGState << /Half << /ca 0.5 /CA 0.5 >> "
                      ">> >>");
        b.objects[4] = PdfBuild::stream("", "/Half gs 0 0 10 10 re B");
        ASSERT_TRUE(Open(b.classic())) << c.ca << c.value;
        DPPage* page = Page();
        ASSERT_EQ(dpPageParse(page), 0);
        DPAnnot* r = dpPageGetAnnotList(page);
        ASSERT_TRUE(r);
        DPVisObj* path = dpPageGetVisListHead(page);
        // The state set by `gs` has to be on the path, as its entries are what the end of the loop
        // examines; without it the index there would be negative.
        ASSERT_TRUE(path && path->extGStateTop >= 0);
        dpAnnotSetVisList(r, path);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(dpAnnotSetOpacity(page, r, c.value), c.rc) << c.ca << " " << c.value;
        EXPECT_FLOAT_EQ(dpAnnotGetOpacity(r), c.stored) << c.ca << " " << c.value;
        // dpAnnotSetOpacity must create CA where the annotation had none. If it did not, `ca`
        // would keep this -1, which no case expects.
        float ca = -1;
        dpObjNumber(dpDictValue(r->dict, "CA"), &ca);
        EXPECT_FLOAT_EQ(ca, c.stored) << c.ca << " " << c.value;
        // The changed mark goes with success: set after a stored value, still 0 after the refused
        // NaN, so a failed call does not make the appearance count as edited.
        EXPECT_EQ(r->normal.changed, c.rc ? 0 : 1) << c.ca << " " << c.value;
        DPDict* state = path->extGStates[path->extGStateTop];
        // Both sides are truth values: the key must be missing exactly in the cases that clear it.
        // With CA 0.9997 the distance from 1 is 0.0003, under 5e-4, so that annotation counts as
        // opaque and both keys stay.
        EXPECT_EQ(dpDictRawValue(state, "ca") == nullptr, c.clears) << c.ca << " " << c.value;
        EXPECT_EQ(dpDictRawValue(state, "CA") == nullptr, c.clears) << c.ca << " " << c.value;
        dpAnnotSetVisList(r, nullptr);
    }
    EXPECT_EQ(dpAnnotSetOpacity(nullptr, nullptr, 0.5f), KVN_ERR_TYPE_CHECK);
}

// Deleting Text annotations takes their popups, Annots entries, objects and
// records with them and leaves every other annotation alone.
TEST_F(AnnotTest, DeleteTextAnnotationsAndPopups) {
    ASSERT_TRUE(Open(annotPage({"<< /Subtype /Text /Rect [0 0 10 10] /Popup 21 0 R >>",
                                "<< /Subtype /Popup /Rect [20 0 30 10] /Parent 20 0 R >>",
                                "<< /Subtype /FreeText /Rect [0 20 10 30] /Popup 23 0 R >>",
                                "<< /Subtype /Popup /Rect [20 20 30 30] /Parent 22 0 R >>",
                                "<< /Subtype /Text /Rect [0 40 10 50] >>",
                                "<< /Subtype /Link /Rect [0 60 10 70] >>"})
                         .classic()));
    DPPage* page = Page();
    // Of the six annotations only the FreeText gets a record by reading, since a Text annotation
    // without icon or appearance draws nothing. The records of the Text annotations are therefore
    // appended by hand below.
    DPAnnot* freeText = dpPageGetAnnotList(page);
    ASSERT_TRUE(freeText);
    EXPECT_EQ(dpPageRemoveAnnotItem(page, nullptr), 0);
    DPAnnot* first = AppendRecord(page, DP_ANNOT_TEXT, dpPageGetAnnot(page, 0));
    DPAnnot* noPopup = AppendRecord(page, DP_ANNOT_TEXT, dpPageGetAnnot(page, 4));
    // Without a popup there is nothing to remove: the call succeeds and, as the count of 6 shows,
    // leaves Annots alone.
    EXPECT_EQ(dpPageRemoveAnnotItem(page, noPopup), 0);
    ASSERT_EQ(dpPageGetAnnotCount(page), 6);
    ASSERT_TRUE(first->popupDict);

    ASSERT_EQ(dpPageDeleteTextAnnots(page), 0) << kvnErrorText();
    EXPECT_EQ(dpPageGetAnnotList(page), freeText);
    EXPECT_EQ(freeText->next, nullptr);
    // Of six entries the two Text annotations and the popup of the first go, which leaves three in
    // their old order. The FreeText's popup must survive, so deletion has to follow each
    // annotation's own Popup entry and not the subtype.
    ASSERT_EQ(dpPageGetAnnotCount(page), 3);
    EXPECT_TRUE(dpObjIsName(dpDictValue(dpPageGetAnnot(page, 0), "Subtype"), "FreeText"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(dpPageGetAnnot(page, 1), "Subtype"), "Popup"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(dpPageGetAnnot(page, 2), "Subtype"), "Link"));
    EXPECT_EQ(dpPageDeleteTextAnnots(page), 0);  // none left

    // The popup alone: its entry and object go, and nothing points at it.
    ASSERT_EQ(dpPageRemoveAnnotItem(page, freeText), 0);
    EXPECT_EQ(freeText->popupDict, nullptr);
    EXPECT_EQ(dpDictRawValue(freeText->dict, "Popup"), nullptr);
    EXPECT_EQ(dpPageGetAnnotCount(page), 2);

    // The rest is checked on a written file: a reference left to a deleted object, or a deleted
    // object still written, would show in qpdf's output.
    ASSERT_EQ(dpDocSerialise(at("deleted.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    ProcResult check = qpdfCheck(at("deleted.pdf"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult json = qpdfJson(at("deleted.pdf"));
    // The search text includes the slash, so the remaining /FreeText does not match it.
    EXPECT_EQ(json.out.find("/Text"), std::string::npos);
    EXPECT_EQ(json.out.find("/Popup"), std::string::npos);
    EXPECT_NE(json.out.find("/FreeText"), std::string::npos);
}

// A popup that is not in Annots stops the deletion with 3; the annotations
// before it are gone, the failing one keeps its entry and record.
TEST_F(AnnotTest, DeleteTextAnnotationsStopsAtAMissingPopup) {
    ASSERT_TRUE(Open(annotPage({"<< /Subtype /Text /Rect [0 0 10 10] >>",
                                "<< /Subtype /Text /Rect [0 20 10 30] /Popup 22 0 R >>",
                                "<< /Subtype /Popup /Rect [20 0 30 10] >>"},
                               "/Extra [22 0 R]")
                         .classic()));
    DPPage* page = Page();
    // Annots names the popup only through the second annotation.
    DPArray* annots = dpDictValue(page->pageDict, "Annots")->u.array;
    // Index 2 is the popup. The second annotation still refers to it, but it no longer has an
    // entry that deletion could find.
    ASSERT_EQ(dpArrayDelete(annots, 2), 0);
    AppendRecord(page, DP_ANNOT_TEXT, dpPageGetAnnot(page, 0));
    DPAnnot* second = AppendRecord(page, DP_ANNOT_TEXT, dpPageGetAnnot(page, 1));
    kvnErrorClear();  // the list read above reports its pending appearances
    // The annotations are dealt with in order, and the first is already gone when the second
    // fails. There is no return to the state before the call, so a caller that gets an error has a
    // page that is partly changed.
    EXPECT_EQ(dpPageDeleteTextAnnots(page), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Cannot find a corresponding annotation in the PDF");
    EXPECT_EQ(dpPageGetAnnotList(page), second);
    EXPECT_EQ(dpPageGetAnnotCount(page), 1);
    EXPECT_EQ(dpPageFindAnnot(page, second->dict), 0);
}

TEST_F(AnnotTest, KindsAndIcons) {
    EXPECT_STREQ(dpAnnotTypeGetName(9), "Text");
    // A kind beyond the known ones falls back to the name Text, whereas a name that is not known,
    // PolyLine below, gives kind 0.
    EXPECT_STREQ(dpAnnotTypeGetName(200), "Text");
    EXPECT_STREQ(dpAnnotTypeGetName(17), "Squiggly");
    EXPECT_EQ(dpAnnotTypeFromName("PolyLine"), 0);
    EXPECT_EQ(dpAnnotTypeFromName("Stamp"), 13);
    EXPECT_TRUE(dpAnnotSubtypeIsShape("Circle"));
    EXPECT_FALSE(dpAnnotTypeIsShape(DP_ANNOT_TEXT));
    // Icon names are compared with their case: Key has its own code, while key is not recognised
    // and gets the fallback code 1.
    EXPECT_EQ(annotIconCode("Key"), 5);
    EXPECT_EQ(annotIconCode("key"), 1);
    ASSERT_TRUE(Open(onePage().classic()));
    // A Text annotation without Name gets the icon Note, and the prefixes SB and SH are cut from a
    // name. Whether it is a comment depends on the icon as well as the subtype: a Text annotation
    // with the Approved icon is not one.
    struct {
        const char* dict;
        const char* icon;
        bool comment;
    } cases[] = {{"<< /Subtype /Text >>", "Note", true},
                 {"<< /Subtype /Text /Name /SBApproved >>", "Approved", false},
                 {"<< /Subtype /Text /Name /Help >>", "Help", true},
                 {"<< /Subtype /Stamp /Name /SHDraft >>", "Draft", false}};
    for (auto c : cases) {
        DPObj out;
        ASSERT_EQ(dpDocExecString(doc->parseContext, &out, c.dict, DP_DICT), 0);
        char icon[1024];
        annotReadIconName(out.u.dict, icon);
        EXPECT_STREQ(icon, c.icon) << c.dict;
        EXPECT_EQ(dpAnnotIsComment(out.u.dict) != 0, c.comment) << c.dict;
    }
}

// ---------------------------------------------------------------------------
// Destinations

TEST_F(AnnotTest, DestinationsResolve) {
    PdfBuild b;
    // Two stores are set up side by side: strings are looked up in the name tree under Names,
    // names in the Dests dictionary. The cases reach each through its own kind of value.
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 6 0 R >> /Dests 7 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    // The two boxes differ so that the views show which is used: the expected 792 and 612 are the
    // CropBox, not the 900 of the MediaBox.
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /CropBox [0 0 612 792] /MediaBox [0 0 900 900] >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>";
    // Kids does not list this page, so it has no index and resolves to VIEWDEST_OUTSIDE. Its own
    // box is still read, giving a view of 10 x 10.
    b.objects[5] = "<< /Type /Page /MediaBox [0 0 10 10] >>";  // not in the tree
    b.objects[6] = "<< /Kids [8 0 R] >>";
    // The three shapes an entry can have here: a dictionary with D, the bare destination array,
    // and a dictionary whose D is missing, which is an error.
    b.objects[7] = "<< /byname << /D [4 0 R /Fit] >> /bare [3 0 R /FitH 5] /noD << >> >>";
    b.objects[8] =
        "<< /Names [(chapter) << /D [4 0 R /XYZ 1 2 3] >> (self) [9 0 R /Fit]] "
        "/Limits [(chapter) (self)] >>";
    // A page element that is an action naming its own page.
    b.objects[9] = "<< /A << /S /GoTo /D [9 0 R /Fit] >> >>";
    ASSERT_TRUE(Open(b.classic()));
    // `view` is in the order top, left, bottom, right, so /FitR 1 2 3 4 becomes 4, 1, 2, 3. For
    // XYZ a null coordinate takes the page box's edge and -32768 becomes -1. The operand of FitH
    // does not enter the view: /FitH 5 still gives the full top of 792.
    struct Case {
        const char* dict;
        int rc;
        const char* message;
        int fit;
        uint32_t page;
        DPRect view;
        float zoom;
    } cases[] = {
        {"<< /Dest [3 0 R /XYZ null null 0] >>", 0, "", 2, 0, {792, 0, 0, 612}, 0},
        {"<< /Dest [3 0 R /XYZ -32768 -32768 1.5] >>", 0, "", 2, 0, {-1, -1, 0, 612}, 1.5f},
        {"<< /Dest [4 0 R /FitH 500] >>", 0, "", 5, 1, {400, 0, 0, 300}, 0},
        {"<< /Dest [4 0 R /FitR 1 2 3 4] >>", 0, "", 3, 1, {4, 1, 2, 3}, 0},
        {"<< /Dest [4 0 R /FitB] >>", 0, "", 1, 1, {400, 0, 0, 300}, 0},
        {"<< /Dest [null /Fit] >>", 0, "", 1, 0, {-1, -1, -1, -1}, 0},
        {"<< /Dest [5 0 R /Fit] >>", 0, "", 1, VIEWDEST_OUTSIDE, {10, 0, 0, 10}, 0},
        {"<< /D (chapter) >>", 0, "", 2, 1, {2, 1, 0, 300}, 3},
        {"<< /Dest /byname >>", 0, "", 1, 1, {400, 0, 0, 300}, 0},
        {"<< /Dest /bare >>", 0, "", 5, 0, {792, 0, 0, 612}, 0},
        {"<< /A << /S /GoTo /D (chapter) >> >>", 0, "", 2, 1, {2, 1, 0, 300}, 3},
        {"<< /A << /S /URI /URI (x) >> >>",
         KVN_ERR_UNEXPECTED_FORMAT,
         "Cannot deal with 'URI' action",
         0,
         0,
         {},
         0},
        {"<< /A << /D [3 0 R /Fit] >> >>",
         KVN_ERR_UNEXPECTED_FORMAT,
         "'S' missing from action dict",
         0,
         0,
         {},
         0},
        {"<< /A << /S /GoTo >> >>",
         KVN_ERR_UNEXPECTED_FORMAT,
         "'D' missing from action dict",
         0,
         0,
         {},
         0},
        {"<< /Dest 7 >>",
         KVN_ERR_UNEXPECTED_FORMAT,
         "Require string for dest not name",
         0,
         0,
         {},
         0},
        {"<< /Dest (nowhere) >>",
         KVN_ERR_NO_SUCH_OBJECT,
         "Name not found in dests tree - 'nowhere'",
         0,
         0,
         {},
         0},
        {"<< /Dest /nowhere >>",
         KVN_ERR_NO_SUCH_OBJECT,
         "Name not found in dests dictionary - 'nowhere'",
         0,
         0,
         {},
         0},
        {"<< /Dest /noD >>",
         KVN_ERR_NO_SUCH_OBJECT,
         "'D' missing from dests dict entry",
         0,
         0,
         {},
         0},
        {"<< /Dest [7 /Fit] >>",
         KVN_ERR_UNEXPECTED_FORMAT,
         "Unexpected destination format",
         0,
         0,
         {},
         0},
        {"<< /Dest (self) >>",
         KVN_ERR_LIMIT,
         "Destination actions nested deeper than 32",
         0,
         0,
         {},
         0},
        {"<< /Title (no destination) >>",
         KVN_ERR_UNEXPECTED_FORMAT,
         "Destination missing from bookmark or hyperlink",
         0,
         0,
         {},
         0},
    };
    for (const Case& c : cases) {
        DPObj out;
        ASSERT_EQ(dpDocExecString(doc->parseContext, &out, c.dict, DP_DICT), 0) << c.dict;
        // Parsing the dictionary may leave something in the error slot; clearing it here makes the
        // message compared below belong to the look-up.
        kvnErrorClear();  // each case starts clean
        ViewDest dest{};
        int rc = viewDestFromDict(doc, out.u.dict, &dest);
        EXPECT_EQ(rc, c.rc) << c.dict << " " << kvnErrorText();
        // After a failure only the code and the message count; the contents of `dest` are not
        // relied on.
        if (rc) {
            EXPECT_STREQ(kvnErrorText(), c.message) << c.dict;
            continue;
        }
        EXPECT_EQ(dest.kind, 2);
        EXPECT_EQ(dest.fit, c.fit) << c.dict;
        EXPECT_EQ(dest.pageIndex, c.page) << c.dict;
        EXPECT_FLOAT_EQ(dest.view.top, c.view.top) << c.dict;
        EXPECT_FLOAT_EQ(dest.view.left, c.view.left) << c.dict;
        EXPECT_FLOAT_EQ(dest.view.right, c.view.right) << c.dict;
        EXPECT_FLOAT_EQ(dest.zoom, c.zoom) << c.dict;
    }
    EXPECT_EQ(viewDestResolve(doc, nullptr, nullptr), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Destination invalid");
}

// ---------------------------------------------------------------------------
// Links across page copies

TEST_F(AnnotTest, RecordAndRestoreOnePage) {
    ASSERT_TRUE(Open(sixPages().classic()));
    // Recording twice reuses the page's link id.
    ASSERT_EQ(dpDocLinksToPageIDs(doc, 3, 4), 0);
    DPObj* first = dpDictRawValue(dpDocGetPageDict(doc, 4), "PageLinkID");
    ASSERT_TRUE(first && first->type == DP_NAME);
    // The name is kept so that the second recording can be shown to find the key already there. A
    // new id would part the links recorded first from their page.
    DPName* name = first->u.name;
    ASSERT_EQ(dpDocLinksToPageIDs(doc, 3, 4), 0);
    EXPECT_EQ(dpDictRawValue(dpDocGetPageDict(doc, 4), "PageLinkID")->u.name, name);
    // The named destination's array in the tree is the one rewritten.
    DPObj* named = dpDocLookupNameTree(doc, "Dests", "five");
    ASSERT_TRUE(named && named->type == DP_ARRAY);
    // While recorded, the page element of a destination is the target's id as a name in place of
    // the reference. Restoring must turn it back into a reference, which is checked after the next
    // call.
    EXPECT_EQ(named->u.array->vector[0].type, DP_NAME);
    ASSERT_EQ(dpDocLinksFromPageIDs(doc, 3, 4), 0);
    EXPECT_EQ(named->u.array->vector[0].type, DP_REF);
    // The range's own keys go; a target outside it keeps its key until the
    // ids made for the copy are forgotten.
    EXPECT_TRUE(dpDictRawValue(dpDocGetPageDict(doc, 4), "PageLinkID"));
    std::vector<std::string> want{"3>1", "4>5", "4>5", "5>4", "5>http://example.com/"};
    // Recording and restoring must cancel out: this is the list of links the document had when it
    // was built.
    EXPECT_EQ(Links(doc), want);

    DPLinkIDsMade* made = dpLinkIDsMadeCreate();
    ASSERT_EQ(dpDocLinksToPageIDsNoting(doc, 2, 3, made), 0);
    EXPECT_TRUE(dpDictRawValue(dpDocGetPageDict(doc, 0), "PageLinkID"));
    // Restoring has to come before `made` is freed: the id on the target page is what a recorded
    // link is matched with, and freeing takes the noted ids off the pages again. In the other
    // order the link would lose its page.
    ASSERT_EQ(dpDocLinksFromPageIDs(doc, 2, 3), 0);
    dpLinkIDsMadeFree(made);
    EXPECT_FALSE(dpDictRawValue(dpDocGetPageDict(doc, 0), "PageLinkID"));
    EXPECT_EQ(Links(doc), want);

    // A recorded link whose page is gone restores to a null page.
    ASSERT_EQ(dpDocLinksToPageIDs(doc, 2, 3), 0);
    // Taking the key away stands for a target page that was not copied along: no page carries the
    // recorded id any more.
    dpDictRemoveKey(dpDocGetPageDict(doc, 0), "PageLinkID");
    EXPECT_EQ(dpDocLinksFromPageIDs(doc, 2, 3), 0);
    // Losing the target is not an error. The slot is read before Links is called, because Links
    // clears it.
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(Links(doc)[0], "3>0");
}

// Pages 3 to 5 extracted, inserted after a page and joined after a page:
// the copies of 4 and 5 point at each other, page 3's link to page 1 ends
// with no page, the URI stays, and no file or source keeps a link id.
TEST_F(AnnotTest, LinksKeepTheirPagesAcrossCopies) {
    writeTextFile(at("six.pdf"), sixPages().classic());
    PdfBuild one = onePage();
    one.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>";
    writeTextFile(at("one.pdf"), one.classic());
    DPDOC* six = dpDocOpen(at("six.pdf").c_str(), nullptr, 0);
    ASSERT_TRUE(six);
    docs.push_back(six);
    // Taken before any copying, so that the comparison after the extraction shows the source's own
    // links unchanged, although ids were written into it on the way.
    const std::vector<std::string> source = Links(six);

    // The two numbers are the first page from 0 and how many pages follow from there: 2, 3 is
    // pages 3 to 5. The insertion below names the same pages by first and last index, 2, 4.
    ASSERT_EQ(dpDocExtractPages(six, at("extract.pdf").c_str(), 2, 3, 0, 0, nullptr, nullptr, 0), 0)
        << kvnErrorText();
    EXPECT_EQ(Links(six), source);
    EXPECT_FALSE(HoldsLinkId(six));

    DPDOC* target = dpDocOpen(at("one.pdf").c_str(), nullptr, 0);
    ASSERT_TRUE(target);
    docs.push_back(target);
    int32_t firstOut = -1;
    ASSERT_EQ(dpDocInsertPagesFromFile(target, at("six.pdf").c_str(), 0, 0, &firstOut, 2, 4, 0,
                                       nullptr, 0),
              0)
        << kvnErrorText();
    ASSERT_EQ(dpDocSerialise(at("insert.pdf").c_str(), target, 0, 0, 0, 0, nullptr, 0), 0);

    const char* paths[] = {nullptr, nullptr};
    // The paths are held in variables because the merge takes bare pointers, which must stay valid
    // until it returns.
    std::string first = at("one.pdf"), second = at("six.pdf");
    paths[0] = first.c_str(), paths[1] = second.c_str();
    ASSERT_EQ(dpDocMergeFiles(paths, 2, at("join.pdf").c_str(), nullptr, 0), 0) << kvnErrorText();

    // The expected numbers are the old ones shifted. Extracting turns pages 3, 4, 5 into 1, 2, 3,
    // and inserting after the single page into 2, 3, 4. Joining puts all six behind that page, so
    // n becomes n + 1; page 1 is copied too and the first link keeps its target, 4>2 instead of a
    // null page.
    struct Case {
        const char* file;
        std::vector<std::string> links;
    } cases[] = {
        {"extract.pdf", {"1>0", "2>3", "2>3", "3>2", "3>http://example.com/"}},
        {"insert.pdf", {"2>0", "3>4", "3>4", "4>3", "4>http://example.com/"}},
        {"join.pdf", {"4>2", "5>6", "5>6", "6>5", "6>http://example.com/"}},
    };
    for (const Case& c : cases) {
        DPDOC* out = dpDocOpen(at(c.file).c_str(), nullptr, 0);
        ASSERT_TRUE(out) << c.file;
        docs.push_back(out);
        EXPECT_EQ(Links(out), c.links) << c.file;
        // The bytes of the file are searched, not its page tree, so a key left in an object that
        // no page refers to would be found as well.
        EXPECT_EQ(readTextFile(at(c.file)).find("PageLinkID"), std::string::npos) << c.file;
        ProcResult check = qpdfCheck(at(c.file));
        EXPECT_EQ(check.status, 0) << c.file << check.out << check.err;
    }
}

// Damaged input: each list is read and each walk ends without a crash.
TEST_F(AnnotTest, BadAnnotsInput) {
    // The 100,000 links stand directly in the Annots array, each aimed at the page that holds
    // them, so a walk that followed targets back into pages without a limit would not end.
    std::string links;
    for (int i = 0; i < 100000; i++)
        links += "<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >> ";
    // Each case has a name of its own for the messages, since the entry of the last one is far too
    // long to print.
    struct Case {
        const char* name;
        std::string annotsEntry;
    } cases[] = {{"null", "/Annots null"},
                 {"numbers", "/Annots [1 2 3.5 (x) /N]"},
                 {"three-number Rect", "/Annots [<< /Subtype /Text /Rect [1 2 3] >>]"},
                 {"100,000 links", "/Annots [" + links + "]"}};
    for (const Case& c : cases) {
        PdfBuild b = onePage();
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + c.annotsEntry + " >>";
        ASSERT_TRUE(Open(b.classic())) << c.name;
        DPPage* page = Page();
        ASSERT_TRUE(page) << c.name;
        // The results of this call and of the best-link search are dropped on purpose: for such
        // input they only have to return. The two link walks after them must also report success,
        // even for elements that are no dictionaries.
        dpPageGetAnnotList(page);
        DPRect area{1, 0, 0, 1};
        dpPageGetBestLinkAnnot(page, &area);
        EXPECT_EQ(changeActionDictPageRefs(doc, page->pageDict, 0, 1), 0) << c.name;
        EXPECT_EQ(dpDocLinksFromPageIDs(doc, 0, 1), 0) << c.name;
    }
}

}  // namespace
