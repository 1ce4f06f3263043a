// Opacity and blend modes from ExtGState snapshots, set on objects and
// groups, written back through the page's opacity list, and cleared; on
// pages made by the tests.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// The ExtGState resources every test page carries.
const char kExtGStates[] =
    "/Half << /ca 0.5 >> /CA3 << /CA 0.3 >> /Both << /ca 0.4 /CA 0.7 >> /Zero << /ca 0 >> "
    "/One << /ca 1.0 >> /Mul << /BM /Multiply >> /Lum << /BM /Luminosity >> "
    "/Burn << /BM /ColorBurn >> /Over << /BM /Overlay >> /Odd << /BM /Wobble >> "
    "/GS1 << /ca 0.5 /BM /Multiply >> /OPM1 << /OPM 1 >> /OPM0 << /OPM 0 >> "
    "/AIS << /AIS true >> /AlphaMask << /SMask << /S /Alpha >> >> "
    "/Soft << /SMask 9 0 R >> /NoMask << /SMask /None >>";

// Builds a one-page document around the content, with the states above as its ExtGState resources.
// Objects 5 to 7 are not in the page's resources; the fixture attaches the form and the image by
// number.
std::string opacityDoc(const std::string& content) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] ") +
                   "/Resources << /ExtGState << " + kExtGStates + " >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] =
        PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f");
    // The image names object 7 as its own soft mask, which lets a test tell it from the mask in
    // /Soft, object 9.
    b.objects[6] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /SMask 7 0 R",
        "A");
    b.objects[7] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8",
        "B");
    b.objects[9] = "<< /Type /Mask /S /Luminosity >>";
    return b.classic();
}

// Keeps one parsed page at a time. The Make helpers build objects in its arena, so they need a
// Parse first and their results end with the page; Append puts them on the page's list.
class OpacityTest : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void TearDown() override {
        dpPageFree(page);
        DocFileTest::TearDown();
    }

    // Opens a one-page document drawing the content and parses the page.
    void Parse(const std::string& content) {
        // Objects from an earlier Parse die with the old page, so tests that parse in a loop must
        // fetch them anew each time.
        dpPageFree(page);
        page = nullptr;
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_NE(Open(opacityDoc(content)), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
    }

    // Collects paths in the order of the walk; other kinds of object are passed over.
    std::vector<DPVisObj*> Paths() {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o))
            if (dpVisObjAsPath(o)) out.push_back(o);
        return out;
    }

    // Returns the page's own dictionary, not a copy, so tests can compare pointers to see whether
    // a snapshot still uses the document's state.
    DPDict* Resource(const char* name) {
        return dpObjAsDict(dpPageGetResource(page, "ExtGState", name));
    }

    // Gives the object a snapshot of the named resources, outermost first.
    void Snap(DPVisObj* o, std::initializer_list<const char*> names) {
        // The array comes from the page's arena, so nobody frees it, and a second Snap simply puts
        // a new array in place of the old one.
        auto* array = static_cast<DPDict**>(
            kvnChainAllocX(page->objectArena, sizeof(DPDict*) * names.size(), __FILE__, __LINE__));
        int i = 0;
        for (const char* n : names) {
            array[i] = Resource(n);
            ASSERT_NE(array[i], nullptr) << n;
            i++;
        }
        o->extGStates = array;
        // The top is the index of the last entry, not a count: one name gives 0, two give 1.
        o->extGStateTop = int16_t(names.size() - 1);
    }

    // The path has no snapshot and is on no list yet. The paint operator matters because it
    // decides which alpha applies, ca for fills and CA for strokes.
    DPVisObj* MakePath(uint16_t op) {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
        dpVisObjAsPath(o)->paintOp = op;
        return o;
    }

    DPVisObj* MakeImage() {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_IMAGE, nullptr);
        static_cast<DPImageObj*>(o)->xobject = Obj(6)->u.stream;
        return o;
    }

    // A group of the kind over the given children (linked in order).
    DPVisObj* MakeGroup(uint8_t kind, std::initializer_list<DPVisObj*> children) {
        // The children are linked both ways before the group is made, since dpGroupCreate is
        // handed just the first of them. The list must not be empty, as its first element is read
        // without a check.
        DPVisObj* prev = nullptr;
        for (DPVisObj* c : children) {
            if (prev) {
                prev->next = c;
                c->prev = prev;
            }
            prev = c;
        }
        DPVisObj* g = dpGroupCreate(page, kind, *children.begin(), nullptr);
        // A Form group also needs its stream: setting opacity on the group writes into that form's
        // dictionary.
        if (kind == DP_GROUP_FORM) static_cast<DPFormGroupObj*>(g)->form = Obj(5)->u.stream;
        return g;
    }

    DPVisObj* Append(DPVisObj* o) {
        // Inserting after the current tail keeps the page's list in the order of the Append calls.
        dpVisListInsertAfter(page, page->listTail, o);
        return o;
    }

    DPObj* Obj(uint32_t number) { return dpDocGetObj(doc, dpObjIdMake(number, 0)); }
};

// ---------------------------------------------------------------------------
// Snapshots and computed opacity

TEST_F(OpacityTest, PathsUnderOneGsShareTheirSnapshot) {
    // gs operators add up: the third path sees Half and then CA3, so its top is 1. No gs stands
    // between the first two paths, so they share the very same array and not just equal contents.
    Parse("/Half gs 0 0 10 10 re f 20 20 10 10 re f /CA3 gs 40 40 10 10 re f");
    std::vector<DPVisObj*> p = Paths();
    ASSERT_EQ(p.size(), 3u);
    ASSERT_NE(p[0]->extGStates, nullptr);
    EXPECT_EQ(p[0]->extGStates, p[1]->extGStates);
    EXPECT_EQ(p[0]->extGStateTop, 0);
    EXPECT_NE(p[2]->extGStates, p[1]->extGStates);
    EXPECT_EQ(p[2]->extGStateTop, 1);
}

// The last path of the content; its opacity and blend mode after parsing.
struct ComputeCase {
    // Names the case in the failure trace.
    const char* name;
    const char* content;
    float opacity;
    int blendMode;
};

TEST_F(OpacityTest, ComputedOpacityAndBlendModeFollowTheTopmostAlpha) {
    // The snapshot is read from the top down to the first entry with an alpha that suits the paint
    // operator. With Half then Mul, Mul gives Multiply and Half then gives 0.5; with Mul then Half
    // the search ends at Half and the mode stays Normal. If that entry has both alphas, the larger
    // counts for B: 0.4 and 0.7 give 0.7.
    const ComputeCase cases[] = {
        {"no ExtGState", "0 0 10 10 re f", 1.0f, DP_BLEND_NORMAL},
        {"ca over CA: the top entry alone", "/CA3 gs /Half gs 0 0 10 10 re B", 0.5f,
         DP_BLEND_NORMAL},
        {"the larger of the top entry's own", "/Both gs 0 0 10 10 re B", 0.7f, DP_BLEND_NORMAL},
        {"a fill does not read CA", "/CA3 gs 0 0 10 10 re f", 1.0f, DP_BLEND_NORMAL},
        {"a stroke reads CA", "/CA3 gs 0 0 m 10 10 l S", 0.3f, DP_BLEND_NORMAL},
        {"ca 0 on a filled path reads opaque", "/Zero gs 0 0 10 10 re f", 1.0f, DP_BLEND_NORMAL},
        {"BM below the alpha is not read", "/Mul gs /Half gs 0 0 10 10 re f", 0.5f,
         DP_BLEND_NORMAL},
        {"BM above the alpha is read", "/Half gs /Mul gs 0 0 10 10 re f", 0.5f, DP_BLEND_MULTIPLY},
        {"BM in the alpha's entry", "/GS1 gs 0 0 10 10 re f", 0.5f, DP_BLEND_MULTIPLY},
        {"Luminosity", "/Lum gs 0 0 10 10 re f", 1.0f, DP_BLEND_LUMINOSITY},
        {"ColorBurn is its own mode", "/Burn gs 0 0 10 10 re f", 1.0f, DP_BLEND_COLOR_BURN},
        {"Overlay", "/Over gs 0 0 10 10 re f", 1.0f, DP_BLEND_OVERLAY},
        {"an unknown name is Normal", "/Odd gs 0 0 10 10 re f", 1.0f, DP_BLEND_NORMAL},
    };
    for (const ComputeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parse(c.content);
        std::vector<DPVisObj*> p = Paths();
        ASSERT_FALSE(p.empty());
        // The opacity was already computed while parsing, so no further call is needed before
        // reading it.
        EXPECT_FLOAT_EQ(dpVisObjGetOpacity(p.back()), c.opacity);
        EXPECT_EQ(dpVisObjGetBlendMode(p.back()), c.blendMode);
    }
}

// A zero ca removes a path's fill (nothing to fade) and leaves it opaque.
TEST_F(OpacityTest, ZeroCaRemovesThePathsFill) {
    Parse("/Zero gs 0 0 10 10 re f");
    std::vector<DPVisObj*> p = Paths();
    ASSERT_EQ(p.size(), 1u);
    // The operator has changed from fill to one that paints nothing, which is why the path can
    // read as opaque and still not show.
    EXPECT_EQ(dpPathGetPaintOp(p[0]), DP_PAINT_END);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(p[0]), 1.0f);
}

TEST_F(OpacityTest, ZeroCaKeepsImagesAndFormGroupsInvisible) {
    // The empty content gives a page to build on. Objects added by hand missed the computing done
    // in Parse, so dpPageComputeOpacity has to run after the snapshots are set.
    Parse("");
    DPVisObj* image = Append(MakeImage());
    Snap(image, {"Zero"});
    DPVisObj* form = Append(MakeGroup(DP_GROUP_FORM, {MakePath(DP_PAINT_FILL)}));
    Snap(form, {"Zero"});
    DPVisObj* halfImage = Append(MakeImage());
    // Half lies above Mul and already has an alpha, so Multiply is not reached and the mode stays
    // Normal.
    Snap(halfImage, {"Mul", "Half"});
    dpPageComputeOpacity(page);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(image), 0.0f);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(form), 0.0f);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(halfImage), 0.5f);
    EXPECT_EQ(dpVisObjGetBlendMode(halfImage), DP_BLEND_NORMAL);
}

TEST_F(OpacityTest, BlendModeNamesSurviveWriting) {
    // Numbers without a mode of their own, such as 10 and 200, are written as Normal.
    const std::pair<int, const char*> names[] = {
        {0, "Normal"},  {1, "Multiply"},    {5, "Overlay"},     {8, "ColorDodge"}, {9, "ColorBurn"},
        {10, "Normal"}, {13, "Saturation"}, {14, "Luminosity"}, {200, "Normal"},
    };
    for (auto [mode, name] : names) EXPECT_STREQ(dpBlendModeName(mode), name) << mode;
    // The way back is checked for modes with a name of their own; 10 could not return, as it
    // shares its name with 0.
    for (int mode : {1, 5, 8, 9, 14}) EXPECT_EQ(dpBlendModeFromName(dpBlendModeName(mode)), mode);
}

// ---------------------------------------------------------------------------
// Scaling, overprint mode, alpha is shape, soft masks

TEST_F(OpacityTest, ScalingSkipsFormAndShadeChildrenAndSurvivesRecomputing) {
    Parse("/Half gs 0 0 10 10 re f");
    DPVisObj* top = Paths()[0];
    DPVisObj* clip = MakePath(DP_PAINT_CLIP);
    DPVisObj* clipped = MakePath(DP_PAINT_FILL);
    Append(MakeGroup(DP_GROUP_CLIP, {clip, clipped}));
    DPVisObj* formChild = MakePath(DP_PAINT_FILL);
    DPVisObj* form = Append(MakeGroup(DP_GROUP_FORM, {formChild}));
    DPVisObj* shadeChild = MakePath(DP_PAINT_FILL);
    DPVisObj* shade = Append(MakeGroup(DP_GROUP_SHADE, {shadeChild}));
    // The clip path and the groups get no snapshot, so they start at 1.0 while the other objects
    // start at 0.5.
    for (DPVisObj* o : {clipped, formChild, shadeChild}) Snap(o, {"Half"});
    dpPageComputeOpacity(page);

    // The factor multiplies what is there: 0.5 becomes 0.25 for the top path and the clipped one,
    // and 1.0 becomes 0.5 for the Form and shade groups. Their children keep 0.5, because the
    // group's own opacity already covers them and scaling both would fade them twice.
    dpVisListScaleOpacity(dpPageGetVisListHead(page), 1, 0.5f);
    // Computing again must not undo the scaling by going back to the snapshots, which still say
    // 0.5.
    dpPageComputeOpacity(page);
    const std::pair<DPVisObj*, float> want[] = {
        {top, 0.25f},      {clip, 1.0f},  {clipped, 0.25f},   {form, 0.5f},
        {formChild, 0.5f}, {shade, 0.5f}, {shadeChild, 0.5f},
    };
    for (auto [o, opacity] : want)
        EXPECT_FLOAT_EQ(dpVisObjGetOpacity(o), opacity) << dpVisObjGetTypeName(o);

    // A lone Form group scales itself only.
    DPVisObj* loneChild = MakePath(DP_PAINT_FILL);
    // This group is not on the page's list; the call treats it as the head of a list of its own.
    DPVisObj* lone = MakeGroup(DP_GROUP_FORM, {loneChild});
    dpVisListScaleOpacity(lone, 1, 0.5f);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(lone), 0.5f);
    // A nonzero mode marks an opacity that was set rather than read from the snapshot. The child's
    // mode stays 0, so it was not touched at all.
    EXPECT_EQ(lone->opacityMode, 1);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(loneChild), 1.0f);
    EXPECT_EQ(loneChild->opacityMode, 0);
}

TEST_F(OpacityTest, OverprintModeAndAlphaIsShapeOfALists) {
    struct Case {
        const char* content;
        int opm1;
        int ais;
    };
    // The topmost entry that has OPM decides, so OPM0 over OPM1 gives 0, while AIS over OPM1
    // leaves the 1 below in force. Alpha is shape comes from /AIS true or from a soft mask of
    // subtype Alpha. The last case has a clip in force as well.
    const Case cases[] = {
        {"/OPM1 gs 0 0 10 10 re f", 1, 0},
        {"/OPM1 gs /OPM0 gs 0 0 10 10 re f", 0, 0},
        {"0 0 10 10 re f", 0, 0},
        {"/AIS gs 0 0 10 10 re f", 0, 1},
        {"/AlphaMask gs 0 0 10 10 re f", 0, 1},
        {"q /OPM1 gs /AIS gs 0 0 10 10 re W n 0 0 10 10 re f Q", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Parse(c.content);
        EXPECT_EQ(dpVisListHasOverprintMode1(dpPageGetVisListHead(page)), c.opm1);
        EXPECT_EQ(dpVisListHasAlphaIsShape(dpPageGetVisListHead(page)), c.ais);
    }
}

TEST_F(OpacityTest, SoftMaskOfAnImageIsItsOwn) {
    Parse("");
    DPVisObj* image = MakeImage();
    Snap(image, {"Soft"});
    // The image's own SMask, object 7, wins over the one in its ExtGState snapshot.
    EXPECT_EQ(dpVisObjGetSoftMask(image), Obj(7));
    DPVisObj* path = MakePath(DP_PAINT_FILL);
    Snap(path, {"Soft"});
    DPObj* mask = dpVisObjGetSoftMask(path);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->type, DP_DICT);
    // A path has no mask of its own, so the snapshot's reference to object 9 is used, resolved to
    // its dictionary.
    EXPECT_TRUE(dpObjIsName(dpDictValue(mask->u.dict, "S"), "Luminosity"));
    // /None on top switches off the mask set below it.
    Snap(path, {"Soft", "NoMask"});
    EXPECT_EQ(dpVisObjGetSoftMask(path), nullptr);
    // Half has no SMask entry, so the search goes on down to NoMask and ends there.
    Snap(path, {"NoMask", "Half"});
    EXPECT_EQ(dpVisObjGetSoftMask(path), nullptr);
}

// ---------------------------------------------------------------------------
// Setting and writing back

TEST_F(OpacityTest, SettingOpacityOnGroups) {
    Parse("");
    DPVisObj* clip = MakePath(DP_PAINT_CLIP);
    DPVisObj* clipped = MakePath(DP_PAINT_FILL);
    DPVisObj* clipGroup = Append(MakeGroup(DP_GROUP_CLIP, {clip, clipped}));
    DPVisObj* formChild = MakePath(DP_PAINT_FILL);
    DPVisObj* form = Append(MakeGroup(DP_GROUP_FORM, {formChild}));
    // A clip group passes the value on to its members and keeps none itself; the clip path, which
    // only bounds the others, stays at 1.0.
    ASSERT_EQ(dpVisObjSetOpacity(page, clipGroup, 0.3f), 0);
    // A Form group keeps the value on itself and leaves its children alone, the opposite of the
    // clip group.
    ASSERT_EQ(dpVisObjSetOpacity(page, form, 0.6f), 0);
    // Run after setting to show that values set by hand outlast a recompute.
    dpPageComputeOpacity(page);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(clipGroup), 1.0f);
    EXPECT_EQ(clipGroup->opacityMode, 0);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(clip), 1.0f);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(clipped), 0.3f);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(form), 0.6f);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(formChild), 1.0f);

    DPDict* formDict = dpStreamGetDict(Obj(5)->u.stream);
    // The raw value is looked at first, because a resolving lookup would hide whether the group is
    // a separate object or written inline.
    DPObj* raw = dpDictRawValue(formDict, "Group");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->type, DP_REF);
    DPDict* group = dpDictValueDict(formDict, "Group");
    ASSERT_NE(group, nullptr);
    // A transparency group makes the form composite as one unit, so the opacity fades the finished
    // result and not each overlapping piece by itself.
    EXPECT_TRUE(dpObjIsName(dpDictValue(group, "S"), "Transparency"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(group, "Type"), "Group"));
    for (const char* key : {"I", "K"}) {
        DPObj* v = dpDictValue(group, key);
        ASSERT_NE(v, nullptr) << key;
        EXPECT_EQ(v->type, DP_BOOL);
        EXPECT_EQ(v->u.i, 0);
    }
}

TEST_F(OpacityTest, WritingBackSharesOneNewStatePerOpacity) {
    Parse("/One gs 0 0 10 10 re f 20 0 10 10 re f /Half gs 40 0 10 10 re f");
    std::vector<DPVisObj*> p = Paths();
    ASSERT_EQ(p.size(), 3u);
    DPVisObj* bare = Append(MakePath(DP_PAINT_FILL));

    // At 1.0 without a snapshot, and where the snapshot already says it.
    ASSERT_EQ(dpPageWriteOpacity(page, bare), 0);
    // Full opacity needs no state, so the object is left without a snapshot.
    EXPECT_EQ(bare->extGStates, nullptr);
    // The third path's top entry is Half, whose ca is already 0.5; the same array afterwards and a
    // count of 0 show that nothing was written.
    DPDict** before = p[2]->extGStates;
    ASSERT_EQ(dpVisObjSetOpacity(page, p[2], 0.5f), 0);
    ASSERT_EQ(dpPageWriteOpacity(page, p[2]), 0);
    EXPECT_EQ(p[2]->extGStates, before);
    EXPECT_EQ(page->opacityCount, 0);

    // Two objects at 0.5 over ca 1.0 share one new state.
    for (DPVisObj* o : {p[0], p[1]}) {
        ASSERT_EQ(dpVisObjSetOpacity(page, o, 0.5f), 0);
        ASSERT_EQ(dpPageWriteOpacity(page, o), 0);
    }
    // The second object finds the state made for the first, so the page's count grows by one for
    // the two of them.
    EXPECT_EQ(page->opacityCount, 1);
    // The new state is put above One, moving the top from 0 to 1; the entry below stays in place.
    ASSERT_EQ(p[0]->extGStateTop, 1);
    ASSERT_EQ(p[1]->extGStateTop, 1);
    DPDict* made = p[0]->extGStates[1];
    EXPECT_EQ(made, p[1]->extGStates[1]);
    EXPECT_EQ(p[0]->extGStates[0], Resource("One"));
    // A nonzero id means that the state is an indirect object, which several snapshots can refer
    // to.
    EXPECT_NE(dpDictGetId(made), 0u);
    // Both alphas are written, so the value holds for fills and strokes alike.
    for (const char* key : {"CA", "ca"}) {
        DPObj* n = dpDictValue(made, key);
        ASSERT_NE(n, nullptr);
        EXPECT_FLOAT_EQ(n->u.r, 0.5f);
    }
    // The document's own state is untouched: it has gained no CA and its ca is still 1.0.
    EXPECT_EQ(dpDictRawValue(Resource("One"), "CA"), nullptr);
    EXPECT_FLOAT_EQ(dpDictValue(Resource("One"), "ca")->u.r, 1.0f);
    // What was written reads back as written.
    p[0]->opacityMode = 0;
    // With the mode back at 0 the value is read from the snapshot again, where the new top entry
    // gives 0.5.
    EXPECT_FLOAT_EQ(dpVisObjComputeOpacity(page, p[0]), 0.5f);

    // Without a snapshot the object starts from the document's default.
    ASSERT_EQ(dpVisObjSetOpacity(page, bare, 0.25f), 0);
    ASSERT_EQ(dpPageWriteOpacity(page, bare), 0);
    // The default takes index 0 and the new state index 1, the same layout as for an object that
    // had one entry before.
    ASSERT_EQ(bare->extGStateTop, 1);
    EXPECT_EQ(bare->extGStates[0], doc->defaultExtGState);
    EXPECT_TRUE(dpObjIsName(dpDictValue(bare->extGStates[1], "BM"), "Normal"));
    // 0.25 matches no state made so far, so a second one joins the one for 0.5.
    EXPECT_EQ(page->opacityCount, 2);
}

TEST_F(OpacityTest, OpacityAndDefaultExtGStateEntries) {
    Parse("");
    // Luminosity and 0.4 differ from the defaults, so the checks show that both arguments reach
    // the dictionary.
    DPDict* made = dpPageCreateOpacityExtGState(page, DP_BLEND_LUMINOSITY, 0.4f);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dpDictGetId(made), 0u);
    EXPECT_TRUE(dpObjIsName(dpDictValue(made, "BM"), "Luminosity"));
    EXPECT_EQ(dpDictValue(made, "OPM")->u.i, 1);
    EXPECT_EQ(dpDictValue(made, "AIS")->u.i, 1);
    EXPECT_FLOAT_EQ(dpDictValue(made, "ca")->u.r, 0.4f);
    EXPECT_TRUE(dpObjIsName(dpDictValue(made, "SMask"), "None"));

    DPVisObj* o = MakePath(DP_PAINT_FILL);
    // The snapshot is a single entry, the document's shared default dictionary, hence a top of 0.
    ASSERT_EQ(dpDocDefaultExtGStateSnapshot(doc, o), 0);
    ASSERT_EQ(o->extGStateTop, 0);
    DPDict* def = o->extGStates[0];
    EXPECT_EQ(def, doc->defaultExtGState);
    EXPECT_EQ(dpDictCount(def), 10);
    // The default has OPM 0 and AIS false, where the opacity state above has 1 and true.
    EXPECT_EQ(dpDictValue(def, "OPM")->u.i, 0);
    EXPECT_EQ(dpDictValue(def, "AIS")->u.i, 0);
    EXPECT_TRUE(dpObjIsName(dpDictValue(def, "Type"), "ExtGState"));
    // A null document counts as success, not as an error.
    EXPECT_EQ(dpDocDefaultExtGStateSnapshot(nullptr, o), 0);
}

// ---------------------------------------------------------------------------
// Clearing

TEST_F(OpacityTest, ClearingOpacityLeavesTheDocumentsStatesAlone) {
    Parse("/Half gs 0 0 10 10 re f 20 0 10 10 re f");
    std::vector<DPVisObj*> p = Paths();
    ASSERT_EQ(p.size(), 2u);
    DPDict* half = Resource("Half");
    ASSERT_EQ(p[0]->extGStates[0], half);
    // From the second path on: the first keeps the shared state.
    ASSERT_EQ(dpVisObjClearOpacity(page, p[1]), 0);
    EXPECT_EQ(p[0]->extGStates[0], half);
    // The second path now has its own copy of the state. Removing ca from the shared dictionary
    // would have made the first path opaque as well.
    ASSERT_NE(p[1]->extGStates[0], half);
    EXPECT_EQ(dpDictRawValue(p[1]->extGStates[0], "ca"), nullptr);
    EXPECT_FLOAT_EQ(dpDictValue(half, "ca")->u.r, 0.5f);
    // Clearing edits the snapshots; the opacities read below are checked after computing them
    // again.
    dpPageComputeOpacity(page);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(p[0]), 0.5f);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(p[1]), 1.0f);

    // From the first path on: the first gets its own copy too.
    ASSERT_EQ(dpVisObjClearOpacity(page, p[0]), 0);
    EXPECT_NE(p[0]->extGStates[0], half);
    EXPECT_FLOAT_EQ(dpDictValue(half, "ca")->u.r, 0.5f);
    dpPageComputeOpacity(page);
    EXPECT_FLOAT_EQ(dpVisObjGetOpacity(p[0]), 1.0f);
}

// ---------------------------------------------------------------------------
// The dump

TEST_F(OpacityTest, DumpShowsOpacityAndBlendMode) {
    // The states pile up: the second path sees GS1 and Lum, the third GS1, Lum and One.
    Parse("/GS1 gs 10 10 50 50 re f /Lum gs 0 0 5 5 re f /One gs 0 0 5 5 re f");
    std::string dump = pbDumpPage(page);
    std::vector<std::string> lines;
    // Splits at each newline; text after the last one would be left out, so a line counts when it
    // is terminated.
    for (size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(dump.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << dump;
    EXPECT_EQ(lines[0].substr(0, 7), "Path F ");
    // The rectangle starts at 10 10 and is 50 by 50, so its far corner is 60 60.
    EXPECT_NE(lines[0].find("[10.00 10.00 60.00 60.00] opacity=0.50 bm=Multiply"),
              std::string::npos)
        << lines[0];
    // Lum has no alpha, so its mode is taken and the search goes on to GS1 for the 0.5.
    EXPECT_NE(lines[1].find("] opacity=0.50 bm=Luminosity"), std::string::npos) << lines[1];
    // One ends the search at once with 1.0 and no mode. Opaque and Normal are left out of the
    // dump, so the line ends with the bracket of the box.
    EXPECT_EQ(lines[2].back(), ']') << lines[2];
}

}  // namespace
