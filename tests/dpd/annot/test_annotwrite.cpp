// Appearances written back into the PDF, in the engine: the boxes and
// matrices of rewritten streams, queued dictionaries, the edits that change
// nothing, new records on a turned page, list boxes laid out, and the
// check-box states and marks, each held against the file as written.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/annot/dpfieldappear.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/annot/annotpage.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// A null or an entry that is not an array gives an empty vector, so a missing BBox fails the
// comparison with its four expected numbers instead of crashing. Each array element adds one
// number, which keeps the length comparable too.
std::vector<float> Numbers(DPObj* v) {
    std::vector<float> out;
    DPArray* a = v && v->type == DP_ARRAY ? v->u.array : nullptr;
    for (int32_t i = 0; a && i < a->count; i++) {
        float x = 0;
        dpObjNumber(&a->vector[i], &x);
        out.push_back(x);
    }
    return out;
}

// Null comes back when there is no AP, no N, or when N is a dictionary of states, as a check box
// has. The callers here use it for looks made of a single stream.
DPStream* NormalStream(DPDict* annot) {
    DPDict* ap = dpDictValueDict(annot, "AP");
    DPObj* n = ap ? dpDictValue(ap, "N") : nullptr;
    return n && n->type == DP_STREAM ? n->u.stream : nullptr;
}

class AnnotWriteTest : public DocPageTest {
protected:
    void SetUp() override {
        DocPageTest::SetUp();
        // The fonts are taken from the source tree, for the tests that lay out text or need the
        // check-mark font.
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    }
    // One page 600 x 800 with the annotations (objects 20 on) and further
    // objects (40 on); `page` adds to the page dictionary.
    std::string Page(const std::vector<std::string>& annots, const std::vector<std::string>& more,
                     const std::string& page = "", const std::string& catalog = "") {
        return annotPage(annots, more, page, catalog).classic();
    }
    // The qualified name is needed because the fixture's own Page, which builds file bytes, hides
    // the base class's Page, which loads a page.
    DPPage* Loaded() { return DocPageTest::Page(0); }
};

// A rewritten stream keeps its object; its box is the rectangle in page
// space under a matrix back to the origin, a FreeText's at the origin
// without matrix.
TEST_F(AnnotWriteTest, RewrittenStreamsTakeTheirBoxAndMatrix) {
    // Both streams start with the box [0 0 100 50], the size of their rectangles. The Square's
    // expected box [100 100 200 150] therefore has to come from the rewrite and cannot be left
    // over from the file.
    ASSERT_TRUE(Open(Page({"<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /C [1 0 0] "
                           "/AP << /N 40 0 R >> >>",
                           "<< /Type /Annot /Subtype /FreeText /Rect [100 300 200 350] "
                           "/AP << /N 41 0 R >> >>"},
                          {annotForm("/BBox [0 0 100 50]", "1 0 0 RG 1 w 2 2 96 46 re S"),
                           annotForm("/BBox [0 0 100 50]", "0 0 1 rg 0 0 100 50 re f")})));
    DPPage* page = Loaded();
    ASSERT_NE(page, nullptr);
    // For the Square the matrix moves the corner (100, 100) by (-100, -100) to (0, 0) and the
    // corner (200, 150) to (100, 50). The cases stand in the order of Annots, because the loop
    // below pairs them with the records by index.
    struct Case {
        const char* subtype;
        std::vector<float> box;
        std::vector<float> matrix;  // empty: none
    } cases[] = {{"Square", {100, 100, 200, 150}, {1, 0, 0, 1, -100, -100}},
                 {"FreeText", {0, 0, 100, 50}, {}}};
    std::vector<DPObjId> ids;
    for (DPAnnot* r = dpPageGetAnnotList(page); r; r = r->next) {
        // The stream's object id is noted before the write, so that the check afterwards can tell
        // a stream rewritten in place from a new object put under N.
        ids.push_back(dpDictGetId(dpStreamGetDict(NormalStream(r->dict))));
        // Nothing has been edited here; setting the flag by hand is what makes the write pass take
        // the record up.
        r->normal.changed = 1;
    }
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(dpPageWriteAnnotAppearances(page), 0) << kvnErrorText();
    size_t i = 0;
    for (DPAnnot* r = dpPageGetAnnotList(page); r; r = r->next, i++) {
        SCOPED_TRACE(cases[i].subtype);
        DPStream* n = NormalStream(r->dict);
        ASSERT_NE(n, nullptr);
        DPDict* d = dpStreamGetDict(n);
        EXPECT_EQ(dpDictGetId(d), ids[i]);
        EXPECT_EQ(Numbers(dpDictValue(d, "BBox")), cases[i].box);
        // For the FreeText the key itself must be absent; an identity matrix would fail.
        if (cases[i].matrix.empty())
            EXPECT_EQ(dpDictValue(d, "Matrix"), nullptr);
        else
            EXPECT_EQ(Numbers(dpDictValue(d, "Matrix")), cases[i].matrix);
        // The pass has to clear the flag, or the next pass would write the same look again.
        EXPECT_EQ(r->normal.changed, 0);
        // The record's list stays laid out from its rectangle's corner.
        DPRect box{};
        // A list laid out in page space would start near 100 and fail. The limit of 5 leaves room
        // for the width of a border line around the corner at 0.
        dpVisListGetBBox(&box, r->normal.list, nullptr);
        EXPECT_LT(box.left, 5.0f);
        EXPECT_LT(box.bottom, 5.0f);
    }
}

TEST_F(AnnotWriteTest, QueuedDictionariesFollowTheEntries) {
    ASSERT_TRUE(Open(Page({"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>",
                           "<< /Type /Annot /Subtype /Link /Rect [0 20 10 30] >>",
                           "<< /Type /Annot /Subtype /Link /Rect [0 40 10 50] >>"},
                          {})));
    DPPage* page = Loaded();
    ASSERT_NE(page, nullptr);
    // The two dictionaries are empty indirect objects: the queue is tested for where it puts them,
    // not for what they hold.
    DPDict* a = dpDictCreateIndirect(doc);
    DPDict* b = dpDictCreateIndirect(doc);
    ASSERT_EQ(dpPageQueueAnnotDict(page, a), 0);
    ASSERT_EQ(dpPageQueueAnnotDict(page, b), 0);
    ASSERT_EQ(dpPageWriteAnnotAppearances(page), 0);
    // Three links from the file and two queued dictionaries make 5. Indexes count from 0, so the
    // links keep 0 to 2 and the queued ones take 3 and 4 in the order they were queued.
    ASSERT_EQ(dpPageGetAnnotCount(page), 5);
    EXPECT_EQ(dpPageFindAnnot(page, a), 3);
    EXPECT_EQ(dpPageFindAnnot(page, b), 4);
    // The queue is spent: a second pass adds nothing.
    ASSERT_EQ(dpPageWriteAnnotAppearances(page), 0);
    EXPECT_EQ(dpPageGetAnnotCount(page), 5);
}

// Width edits leave Text and Highlight records alone, colour edits Text
// records; the others mark their look to be written.
TEST_F(AnnotWriteTest, EditsThatChangeNothing) {
    ASSERT_TRUE(Open(Page({}, {})));
    DPPage* page = Loaded();
    ASSERT_NE(page, nullptr);
    const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    // Highlight is the telling case, since it ignores the width but takes the colour. A single
    // rule for both edits could not satisfy all three rows.
    struct Case {
        int32_t kind;
        bool widthChanges, colourChanges;
    } cases[] = {{DP_ANNOT_HIGHLIGHT, false, true},
                 {DP_ANNOT_TEXT, false, false},
                 {DP_ANNOT_SQUARE, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(dpAnnotTypeGetName(c.kind));
        DPRect rect{200, 100, 150, 200};
        DPAnnot* r = dpAnnotNew(doc, 0, &rect, "Note", nullptr, nullptr, 1, 1, nullptr, nullptr, 0,
                                red, blue, nullptr, 0, c.kind);
        ASSERT_NE(r, nullptr) << kvnErrorText();
        dpPageAppendAnnotItem(page, r);
        // Creating and appending the record may have set the flag, so it is cleared here; what it
        // shows after the next call comes from the width edit alone.
        r->normal.changed = 0;
        DPObj* bs = dpDictValue(r->dict, "BS");
        // The -1 stays when there is no BS or no W, so a missing width cannot be mistaken for a
        // written one. This value is used just for the message of a failed check.
        float before = -1;
        if (bs) dpObjNumber(dpDictValue(dpObjAsDict(bs), "W"), &before);
        // The call must return 0 for the kinds it leaves alone as well: ignoring a width is not an
        // error. The colour edit below follows the same rule.
        ASSERT_EQ(dpAnnotSetAppearanceWidth(page, r, 3), 0);
        float after = -1;
        // BS is looked up afresh, because the edit may have created it or put another in its
        // place.
        if (DPDict* d = dpDictValueDict(r->dict, "BS")) dpObjNumber(dpDictValue(d, "W"), &after);
        EXPECT_EQ(after == 3, c.widthChanges) << before << " " << after;
        EXPECT_EQ(r->normal.changed != 0, c.widthChanges);
        // Cleared again, so that a flag set by the width edit does not count for the colour edit.
        r->normal.changed = 0;
        ASSERT_EQ(dpAnnotSetAppearanceColour(r, blue), 0);
        EXPECT_EQ(r->normal.changed != 0, c.colourChanges);
    }
}

// On a page turned by 90 degrees the new rectangle and popup box are turned
// with it before they are written.
TEST_F(AnnotWriteTest, NewRecordsOnATurnedPage) {
    ASSERT_TRUE(Open(Page({}, {}, "/Rotate 90")));
    DPPage* page = Loaded();
    ASSERT_NE(page, nullptr);
    const float black[3] = {0, 0, 0};
    DPRect rect{300, 100, 200, 150}, popup{300, 120, 100, 320};
    // The expected rectangles are turned copies made before the record is created, while the
    // unturned originals are what dpAnnotNew receives. The turning is thus expected to happen
    // inside that call.
    DPRect turned = rect, turnedPopup = popup;
    pageRotRectCopy(page->rotation, &turned);
    pageRotRectCopy(page->rotation, &turnedPopup);
    // Guards the test itself: if turning left both the left and the top edge where they were, the
    // comparisons below would pass without any turning.
    ASSERT_FALSE(std::fabs(turned.left - rect.left) < 1 && std::fabs(turned.top - rect.top) < 1);
    DPAnnot* r = dpAnnotNew(doc, 0, &rect, nullptr, nullptr, nullptr, 0, 1, nullptr, &popup, 1,
                            black, nullptr, nullptr, 0, DP_ANNOT_CARET);
    ASSERT_NE(r, nullptr) << kvnErrorText();
    dpPageAppendAnnotItem(page, r);
    DPRect written{}, writtenPopup{};
    // Both rectangles are read back from the dictionaries, since what is written to the file
    // counts here and not what the record holds.
    ASSERT_EQ(dpAnnotGetRect(r->dict, &written), 0);
    ASSERT_EQ(dpAnnotGetRect(r->popupDict, &writtenPopup), 0);
    // A quarter turn can exchange opposite edges. All four rectangles are brought into the same
    // edge order first, so the comparison is about position alone.
    rectNormalise(&turned);
    rectNormalise(&turnedPopup);
    rectNormalise(&written);
    rectNormalise(&writtenPopup);
    for (auto [got, want] : {std::pair{written, turned}, std::pair{writtenPopup, turnedPopup}}) {
        EXPECT_FLOAT_EQ(got.left, want.left);
        EXPECT_FLOAT_EQ(got.bottom, want.bottom);
        EXPECT_FLOAT_EQ(got.right, want.right);
        EXPECT_FLOAT_EQ(got.top, want.top);
    }
    // The popup comes just before its annotation.
    EXPECT_EQ(dpPageFindAnnot(page, r->popupDict) + 1, dpPageFindAnnot(page, r->dict));
}

// A record whose opacity changed is written inside a transparency group of
// that opacity.
TEST_F(AnnotWriteTest, ChangedOpacityIsWrittenInAGroup) {
    ASSERT_TRUE(Open(Page({"<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /C [1 0 0] "
                           "/AP << /N 40 0 R >> >>"},
                          {annotForm("/BBox [0 0 100 50]", "0 0 1 rg 0 0 100 50 re f")})));
    DPPage* page = Loaded();
    ASSERT_NE(page, nullptr);
    DPAnnot* r = dpPageGetAnnotList(page);
    ASSERT_NE(r, nullptr);
    // In contrast to the rewritten streams above, the changed flag is not set by hand: the opacity
    // edit itself must cause the look to be written.
    ASSERT_EQ(dpAnnotSetOpacity(page, r, 0.5f), 0);
    ASSERT_EQ(dpPageWriteAnnotAppearances(page), 0) << kvnErrorText();
    DPDict* resources = dpDictValueDict(dpStreamGetDict(NormalStream(r->dict)), "Resources");
    ASSERT_NE(resources, nullptr);
    DPDict* states = dpDictValueDict(resources, "ExtGState");
    ASSERT_NE(states, nullptr);
    bool half = false;
    // The test does not fix the name of the graphics state, so every entry is looked at until the
    // end and one with the right opacity is enough.
    for (int32_t i = 0; i < dpDictCount(states); i++) {
        // An entry may be a reference to an indirect object, hence the resolving before it is read
        // as a dictionary.
        DPDict* gs = dpObjAsDict(dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(states, i))));
        float ca = 0;
        // The value may have passed through decimal text, so a difference below 0.0001 is
        // accepted.
        if (gs && dpObjNumber(dpDictValue(gs, "ca"), &ca) && std::fabs(ca - 0.5f) < 1e-4f)
            half = true;
    }
    EXPECT_TRUE(half);
    // A transparency group is a form XObject, so the outer stream needs an XObject entry in its
    // resources to draw it by name.
    EXPECT_NE(dpDictValueDict(resources, "XObject"), nullptr);
}

// List boxes: rows from the top index, the top index written as TI.
TEST_F(AnnotWriteTest, ListBoxRowsAndTopIndex) {
    std::string options;
    for (int i = 0; i < 10; i++) options += "(Option " + std::to_string(i) + ") ";
    // With ten options the expected top row is 5 with and without a selection, and the selected
    // row 8 lies below it. A single option has to start at row 0.
    struct Case {
        const char* what;
        std::string value;
        std::string opts;
        int32_t ti;
    } cases[] = {{"selected 8", "/V (Option 8)", options, 5},
                 {"nothing selected", "", options, 5},
                 {"one option", "", "(Only)", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The widget is object 20 and the font object 40. The name Helv in DA is resolved through
        // the form's DR, so both entries have to agree on it.
        ASSERT_TRUE(Open(
            Page({"<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /Opt [" + c.opts + "] " +
                  c.value + " /DA (/Helv 10 Tf 0 g) /Rect [100 100 200 140] /P 3 0 R >>"},
                 {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}, "",
                 "/AcroForm << /Fields [20 0 R] /DR << /Font << /Helv 40 0 R >> >> >>"),
            std::string(c.what) + ".pdf"));
        DPPage* page = Loaded();
        ASSERT_NE(page, nullptr);
        DPFormField* f = dpPageGetFormFields(page);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dpFormFieldCreateAppearance(page, f), 0) << kvnErrorText();
        // The record and the widget's dictionary must carry the same top index; the two are
        // checked one after the other.
        EXPECT_EQ(f->topIndex, c.ti);
        DPObj* ti = dpDictValue(f->widget, "TI");
        // TI is expected in the dictionary even for the single option, where it holds 0, the value
        // that a reader would assume without it.
        ASSERT_NE(ti, nullptr);
        EXPECT_EQ(ti->u.i, c.ti);
        EXPECT_NE(NormalStream(f->widget), nullptr);
    }
}

// A combo box loses its appearance; a check box's states are Off and Yes
// with the down Off background darker; an unknown caption is refused and
// the widget keeps what it had; a form without DR cannot give the
// ZapfDingbats check.
TEST_F(AnnotWriteTest, ButtonsAndCombos) {
    const std::string acroForm = "/AcroForm << /Fields [20 0 R 21 0 R 22 0 R 23 0 R] /DR << >> >>";
    // Ff 131072 is 2 to the power 17, the flag that makes a choice field a combo box. The combo
    // and the field named bad come with an appearance, so that its removal in one and its survival
    // in the other can be seen.
    ASSERT_TRUE(Open(Page(
        {"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (combo) /Opt [(a) (b)] "
         "/Rect [10 10 100 30] /P 3 0 R /AP << /N 40 0 R >> >>",
         "<< /Type /Annot /Subtype /Widget /FT /Btn /T (cb) /AS /Yes /Rect [10 50 30 70] /P 3 0 R "
         "/MK << /CA (n) /BG [0.784314 0.392157 0] >> >>",
         "<< /Type /Annot /Subtype /Widget /FT /Btn /T (bad) /AS /Yes /Rect [50 50 70 70] /P 3 0 R "
         "/MK << /CA (48) >> /AP << /N 41 0 R >> >>",
         "<< /Type /Annot /Subtype /Widget /FT /Btn /T (plain) /AS /Yes /Rect [90 50 110 70] "
         "/P 3 0 R /MK << /CA (4) >> >>"},
        {annotForm("/BBox [0 0 90 20]", "0 g 0 0 90 20 re f"),
         annotForm("/BBox [0 0 20 20]", "0 g 0 0 20 20 re f")},
        "", acroForm)));
    DPPage* page = Loaded();
    ASSERT_NE(page, nullptr);
    std::vector<DPFormField*> fields;
    for (DPFormField* f = dpPageGetFormFields(page); f; f = f->next) fields.push_back(f);
    ASSERT_EQ(fields.size(), 4u);
    // Fields are looked up by name because the records need not come in the order of Annots. A
    // widget without T has a null name, hence the test before strcmp.
    auto named = [&](const char* name) -> DPFormField* {
        for (DPFormField* f : fields)
            if (f->name && strcmp(f->name, name) == 0) return f;
        return nullptr;
    };
    DPFormField* combo = named("combo");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(dpFormFieldCreateAppearance(page, combo), 0);
    EXPECT_EQ(dpDictValue(combo->widget, "AP"), nullptr);

    DPFormField* cb = named("cb");
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(dpFormFieldCreateAppearance(page, cb), 0) << kvnErrorText();
    DPDict* ap = dpDictValueDict(cb->widget, "AP");
    ASSERT_NE(ap, nullptr);
    // The normal and the down look each hold exactly two states. The name Yes is the one the
    // widget already had in AS.
    for (const char* key : {"N", "D"}) {
        DPDict* states = dpDictValueDict(ap, key);
        ASSERT_NE(states, nullptr) << key;
        EXPECT_EQ(dpDictCount(states), 2) << key;
        EXPECT_NE(dpDictValue(states, "Off"), nullptr) << key;
        EXPECT_NE(dpDictValue(states, "Yes"), nullptr) << key;
    }
    DPObj* downOff = dpDictValue(dpDictValueDict(ap, "D"), "Off");
    ASSERT_TRUE(downOff && downOff->type == DP_STREAM);
    std::string content;
    // The stream is put back to its start before it is read in pieces; the loop ends at 0 or at a
    // negative result, so n is positive wherever it becomes a size.
    ASSERT_EQ(dpStreamReset(downOff->u.stream), 0);
    char chunk[4096];
    // The down colour in numbers: 200 / 2 = 100 and 100 / 255 = 0.392157, then 100 / 2 = 50 and 50
    // / 255 = 0.196078, and blue stays 0.
    for (int64_t n; (n = dpStreamRead(downOff->u.stream, chunk, sizeof chunk)) > 0;)
        content.append(chunk, size_t(n));
    // Half of BG (200, 100, 0) / 255.
    EXPECT_NE(content.find("0.392157 0.196078 0 rg"), std::string::npos) << content;

    DPFormField* bad = named("bad");
    ASSERT_NE(bad, nullptr);
    // The pointer is kept, so the check after the refusal asks for the very same object and not
    // for an equal one.
    DPObj* before = dpDictValue(dpDictValueDict(bad->widget, "AP"), "N");
    EXPECT_EQ(dpFormFieldCreateAppearance(page, bad), 35);
    EXPECT_NE(strstr(kvnErrorText(), "Unknown check type"), nullptr) << kvnErrorText();
    EXPECT_EQ(dpDictValue(dpDictValueDict(bad->widget, "AP"), "N"), before);

    DPFormField* plain = named("plain");
    ASSERT_NE(plain, nullptr);
    // This comes last because the fields share one form: without DR the earlier cases would no
    // longer test what they are meant to.
    dpDictRemoveKey(plain->acroForm, "DR");
    // Any error will do here. The check after it makes sure that the failed attempt leaves no
    // half-built AP behind.
    EXPECT_NE(dpFormFieldCreateAppearance(page, plain), 0);
    EXPECT_EQ(dpDictValue(plain->widget, "AP"), nullptr);
}

}  // namespace
