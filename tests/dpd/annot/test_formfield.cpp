// Form-field records read from a page's Fields and Annots: kinds and their
// refinements, inherited entries, DA sizes, MK colours, options, button
// states; the widget queries; and the form kept right when a page and its
// widgets are deleted.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dpacroformpath.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Appearance streams of the widgets (objects 40 on).
const std::string kWidth1 = PdfBuild::stream("/BBox [0 0 20 20]", "1 w 0 0 20 20 re S");
// Differs from the stream before it in the line width alone. That number tells the tests which of
// the two streams was read, and it decides between the two kinds of push button.
const std::string kWidth2 = PdfBuild::stream("/BBox [0 0 20 20]", "2 w 0 0 20 20 re S");
// Draws an image and nothing else, which turns a read-only text field into a kind of its own.
const std::string kImageOnly = PdfBuild::stream(
    "/BBox [0 0 20 20] /Resources << /XObject << /Im 44 0 R >> >>", "q 20 0 0 20 0 0 cm /Im Do Q");
// Shows real text, so a read-only field with this look stays a text field.
const std::string kText = PdfBuild::stream(
    "/BBox [0 0 20 20] /Resources << /Font << /F1 45 0 R >> >>", "BT /F1 10 Tf 2 5 Td (Hi) Tj ET");
// One pixel of 8 bits in one grey component needs exactly one byte of data.
const std::string kImage = PdfBuild::stream(
    "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8",
    std::string(1, '\x80'));
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page (object 3) whose Annots lists the widgets (objects 20 on), an
// AcroForm (object 10) whose Fields lists them too unless `fields` is
// given, and the appearance objects.
PdfBuild formPage(const std::vector<std::string>& widgets, const std::string& form = "",
                  const std::string* fields = nullptr) {
    PdfBuild b;
    std::string refs;
    for (size_t i = 0; i < widgets.size(); i++) {
        // Widgets are numbered from 20 and the appearance objects from 40, so at most 20 widgets
        // fit; a further one would be overwritten below.
        b.objects[int(20 + i)] = "<< /Type /Annot /Subtype /Widget " + widgets[i] + " >>";
        refs += std::to_string(20 + i) + " 0 R ";
    }
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 10 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [" + refs + "] >>";
    // A null pointer repeats the widget list, while a pointer to an empty string gives an empty
    // Fields. The extra form text lands in the same dictionary, so it should not bring a second
    // Fields.
    b.objects[10] = "<< /Fields [" + (fields ? *fields : refs) + "] " + form + " >>";
    b.objects[40] = kWidth1;
    b.objects[41] = kWidth2;
    b.objects[42] = kImageOnly;
    b.objects[43] = kText;
    b.objects[44] = kImage;
    b.objects[45] = kFont;
    // The marked run holds nothing between its start and its end, so the field has an appearance
    // but shows no text.
    b.objects[46] = PdfBuild::stream("/BBox [0 0 100 20]", "/Tx BMC EMC");
    b.objects[47] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
    return b;
}

// Null gives a text of its own, so that a missing value and an empty one stay apart in the
// comparisons. The converted string belongs to the caller and is freed here.
std::string Utf8(const ichar* text) {
    if (!text) return "(none)";
    char* u = istrtoUTF8Alloc(text);
    std::string out = u ? u : "";
    free(u);
    return out;
}

std::string Name(const DPName* n) { return n ? dpNameGetStr(n) : "-"; }

class FormFieldTest : public DocPageTest {
protected:
    // The first record of a one-page form made of the widgets.
    DPFormField* First(const std::vector<std::string>& widgets, const std::string& form = "") {
        // Null stands for a file that does not open, a page that does not load and a page without
        // records; the one check in the callers covers all three.
        if (!Open(formPage(widgets, form).classic())) return nullptr;
        DPPage* page = Page();
        return page ? dpPageGetFormFields(page) : nullptr;
    }
    // A null list counts as 0, which the cases that expect no record rely on.
    static int Count(DPFormField* f) {
        int n = 0;
        for (; f; f = dpFormFieldGetNext(f)) n++;
        return n;
    }
};

// What one widget reads as: kind, inherited flags, the DA size, colour and
// font name, MK colours and border width.
TEST_F(FormFieldTest, KindsDaAndMk) {
    // Automatic sizes are cut to whole numbers: a height of 20 gives 0.8 x 20 + 0.5 = 16.5, read
    // as 16. A height of 0.5 gives 0.9, too small to use, and 8 is expected. The multiline field
    // of the same height 20 gets 10.
    struct Case {
        const char* name;
        const char* widget;
        // The Ff values are single bits: 4096 is multiline, 65536 a push button, 131072 a combo
        // box and 1 read-only. For push buttons the look matters too: a path of width 1 gives kind
        // 1, while one of width 2 or no appearance gives kind 7.
        int kind;
        // 0 is expected where neither the widget nor the form has a DA.
        int fontSize;
        const char* text;  // "r g b" of DA's fill
        // One number is grey, 0.5 x 255 = 127.5, rounded to 128. Four numbers are CMYK, so 0 0 1 0
        // becomes the yellow 255 255 0.
        const char* back;  // "r g b", "none"
        const char* border;
        // W of BS comes first. Border's third number counts when there is no BS at all; a BS
        // without W gives 1 even if Border says 4.
        float width;
    } cases[] = {
        {"automatic size, single line: 0.8 x 20 + 0.5",
         "/FT /Tx /Rect [0 0 100 20] /DA (/Helv 0 Tf 0 g)", 2, 16, "0 0 0", "none", "none", 1},
        {"automatic size, multiline", "/FT /Tx /Ff 4096 /Rect [0 0 100 20] /DA (/Helv 0 Tf 0 g)", 2,
         10, "0 0 0", "none", "none", 1},
        {"automatic size, too low for any", "/FT /Tx /Rect [0 0 100 0.5] /DA (/Helv 0 Tf)", 2, 8,
         "0 0 0", "none", "none", 1},
        {"given size and colour", "/FT /Tx /Rect [100 50 0 30] /DA (/Helv 12 Tf 1 0 0 rg)", 2, 12,
         "255 0 0", "none", "none", 1},
        {"MK colours by component count and BS W",
         "/FT /Tx /Rect [0 0 10 10] /MK << /BG [0.5] /BC [0 0 1 0] >> /BS << /W 2 >>", 2, 0,
         "0 0 0", "128 128 128", "255 255 0", 2},
        {"MK BG of two numbers: white, BC not read, the width still the widget's",
         "/FT /Tx /Rect [0 0 10 10] /MK << /BG [1 2] /BC [1 0 0] >> /BS << /W 3 >>", 2, 0, "0 0 0",
         "255 255 255", "0 0 0", 3},
        {"MK BC of two numbers: white",
         "/FT /Tx /Rect [0 0 10 10] /MK << /BC [1 2] >> /BS << /W 3 >>", 2, 0, "0 0 0", "none",
         "255 255 255", 3},
        {"no BS: Border's width", "/FT /Tx /Rect [0 0 10 10] /Border [0 0 0]", 2, 0, "0 0 0",
         "none", "none", 0},
        {"BS without W: 1, Border not read",
         "/FT /Tx /Rect [0 0 10 10] /BS << /S /D >> /Border [0 0 4]", 2, 0, "0 0 0", "none", "none",
         1},
        {"choice", "/FT /Ch /Ff 131072 /Rect [0 0 10 10]", 3, 0, "0 0 0", "none", "none", 1},
        {"signature", "/FT /Sig /Rect [0 0 10 10]", 5, 0, "0 0 0", "none", "none", 1},
        {"read-only text drawn from images only",
         "/FT /Tx /Ff 1 /Rect [0 0 20 20] /AP << /N 42 0 R >>", 6, 0, "0 0 0", "none", "none", 1},
        {"read-only text with text kept", "/FT /Tx /Ff 1 /Rect [0 0 20 20] /AP << /N 43 0 R >>", 2,
         0, "0 0 0", "none", "none", 1},
        {"push button, one path of width 2",
         "/FT /Btn /Ff 65536 /Rect [0 0 20 20] /AP << /N 41 0 R >>", 7, 0, "0 0 0", "none", "none",
         1},
        {"push button, a path of width 1",
         "/FT /Btn /Ff 65536 /Rect [0 0 20 20] /AP << /N 40 0 R >>", 1, 0, "0 0 0", "none", "none",
         1},
        {"push button with an icon",
         "/FT /Btn /Ff 65536 /Rect [0 0 20 20] /AP << /N 40 0 R >> /MK << /I 40 0 R >>", 11, 0,
         "0 0 0", "none", "none", 1},
        {"push button without appearance", "/FT /Btn /Ff 65536 /Rect [0 0 20 20] /TU (Press)", 7, 0,
         "0 0 0", "none", "none", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPFormField* f = First({c.widget});
        ASSERT_NE(f, nullptr);
        // The widget stands in both Fields and Annots and must still give a single record.
        EXPECT_EQ(Count(f), 1);
        EXPECT_EQ(dpFormFieldGetType(f), c.kind);
        EXPECT_EQ(f->fontSize, c.fontSize);
        char text[64];
        snprintf(text, sizeof text, "%d %d %d", f->textColour[0], f->textColour[1],
                 f->textColour[2]);
        EXPECT_STREQ(text, c.text);
        // A null pointer means that the widget has no such colour, which is not the same as black.
        auto colour = [](const int32_t* rgb) {
            if (!rgb) return std::string("none");
            return std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " +
                   std::to_string(rgb[2]);
        };
        EXPECT_EQ(colour(dpFormFieldGetBackColour(f)), c.back);
        EXPECT_EQ(colour(dpFormFieldGetBorderColour(f)), c.border);
        EXPECT_EQ(dpFormFieldGetBorderWidth(f), c.width);
        const DPRect* r = dpFormFieldGetRect(f);
        // One case gives its Rect as [100 50 0 30], with the corners exchanged; the record must
        // hold the edges in order whatever the file says.
        EXPECT_GE(r->top, r->bottom);
        EXPECT_LE(r->left, r->right);
    }
}

// Checks how a widget's value, options and button states are read. In an Opt pair the first string
// is the exported value and the second the shown one; a plain string serves as both. The button's
// on state is the key of N that is not Off, or Yes without an AP, and the current state comes from
// AS, then V, then Off.
TEST_F(FormFieldTest, ValuesOptionsAndStates) {
    struct Case {
        const char* name;
        const char* widget;
        // A carriage return alone comes out as carriage return and line feed. For a button this is
        // the caption, from CA of MK or from a string V; a name in V is a state and not a caption.
        const char* value;
        // Entries of Opt that give no string are left out, so [[(solo)] 7 [1 2] (b)] yields two
        // options and b has index 1.
        const char* options;  // "shown=exported ..."
        // An index into the options as they were kept, or -1 for none. V is matched against
        // exported values, as (a) finds Apple at 0; without a V the index comes from I.
        int selected;
        // Filled for a multi-select list, which Ff 2097152 marks. The order is that of V and is
        // not sorted: z gives 2 and the number 1 is taken as an index.
        const char* selection;
        // In the case with the keys Off and On, Off comes first in the file and must be passed
        // over.
        const char* on;
        const char* current;
    } cases[] = {
        {"Opt with a pair and a string, V an export value",
         "/FT /Ch /Rect [0 0 9 9] /Opt [[(a) (Apple)] (Pear)] /V (a)", "a", "Apple=a Pear=Pear", 0,
         "", "-", "-"},
        {"V a plain string", "/FT /Ch /Rect [0 0 9 9] /Opt [[(a) (Apple)] (Pear)] /V (Pear)",
         "Pear", "Apple=a Pear=Pear", 1, "", "-", "-"},
        {"I when V matches nothing", "/FT /Ch /Rect [0 0 9 9] /Opt [(x) (y) (z)] /I [2]", "(none)",
         "x=x y=y z=z", 2, "", "-", "-"},
        {"a one-element pair, a number and an array without a string skipped",
         "/FT /Ch /Rect [0 0 9 9] /Opt [[(solo)] 7 [1 2] (b)]", "(none)", "solo=solo b=b", -1, "",
         "-", "-"},
        {"multi-select by export values and indexes",
         "/FT /Ch /Ff 2097152 /Rect [0 0 9 9] /Opt [(x) (y) (z)] /V [(z) 1 (none)]", "(none)",
         "x=x y=y z=z", -1, "2 1 0", "-", "-"},
        {"text with line ends", "/FT /Tx /Rect [0 0 9 9] /V (one\\rtwo)", "one\r\ntwo", "", -1, "",
         "-", "-"},
        {"check box on",
         "/FT /Btn /Rect [0 0 20 20] /AS /Yes /AP << /N << /Yes 40 0 R /Off 41 0 R >> >>", "(none)",
         "", -1, "", "Yes", "Yes"},
        {"check box state from V, caption from MK CA",
         "/FT /Btn /Rect [0 0 20 20] /V /Off /MK << /CA (4) >> /AP << /N << /Off 41 0 R /On 40 0 R "
         ">> >>",
         "4", "", -1, "", "On", "Off"},
        {"radio without AP: on state Yes, current Off", "/FT /Btn /Ff 32768 /Rect [0 0 20 20]",
         "(none)", "", -1, "", "Yes", "Off"},
        {"button with a string V", "/FT /Btn /Rect [0 0 20 20] /V (Go)", "Go", "", -1, "", "Yes",
         "Off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPFormField* f = First({c.widget});
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Utf8(f->value), c.value);
        std::string options;
        // The shown and the exported texts lie in two parallel arrays under one count, so the same
        // index belongs to the same option.
        for (int32_t i = 0; i < f->optionCount; i++)
            options += (i ? " " : "") + Utf8(f->options[i]) + "=" + Utf8(f->optionValues[i]);
        EXPECT_EQ(options, c.options);
        EXPECT_EQ(f->selected, c.selected);
        std::string selection;
        for (int32_t i = 0; i < f->selectionCount; i++)
            selection += (i ? " " : "") + std::to_string(f->selection[i]);
        EXPECT_EQ(selection, c.selection);
        EXPECT_EQ(Name(f->onState), c.on);
        EXPECT_EQ(Name(f->curState), c.current);
        // A field without states has "-" in both columns. The two would compare equal, so that
        // case is excluded before the names are compared.
        EXPECT_EQ(dpFormFieldIsOn(f), strcmp(c.on, "-") != 0 && strcmp(c.on, c.current) == 0);
    }
}

// Check boxes, radio buttons and kept push buttons carry the list their
// appearance shows; a web-address tooltip is the plain button's link.
TEST_F(FormFieldTest, AppearanceListsAndActions) {
    // The widgets become objects 20 to 24 in this order. They are read back to front, so the
    // signature, object 24, is the first record and the check box the last.
    DPFormField* f =
        First({"/FT /Btn /Rect [0 0 20 20] /AS /Yes /AP << /N << /Yes 40 0 R /Off 41 0 R >> >>",
               "/FT /Btn /Ff 65536 /Rect [0 0 20 20] /AP << /N 40 0 R >> /A << /S /ResetForm >>",
               "/FT /Btn /Ff 65536 /Rect [0 0 20 20] /TU (www.example.com/help)",
               "/FT /Tx /Rect [0 0 20 20] /F 2 /AP << /N 43 0 R >>",
               "/FT /Sig /Rect [0 0 100 50] /AP << /N 40 0 R >>"});
    ASSERT_EQ(Count(f), 5);
    // Annots is read from its last entry to its first.
    DPFormField* sig = f;
    DPFormField* text = sig->next;
    DPFormField* plain = text->next;
    DPFormField* push = plain->next;
    DPFormField* box = push->next;
    // Ties the last record to object 20; the pointers taken along the list are right only if the
    // order is the reverse of Annots.
    ASSERT_EQ(box->widget, dpObjAsDict(Get(20)));
    DPRect bbox{};
    KVNChain* chain = nullptr;
    ASSERT_NE(dpFormFieldGetVisList(box, &bbox, &chain), nullptr);
    EXPECT_NE(chain, nullptr);
    // The box is the BBox of the appearance stream, [0 0 20 20], whose top is 20.
    EXPECT_EQ(bbox.top, 20);
    EXPECT_NE(dpVisObjAsPath(box->visList), nullptr);
    // AS is Yes, which names the stream of width 1; the stream for Off would give 2.
    EXPECT_EQ(dpVisObjAsPath(box->visList)->lineWidth, 1.0f) << "the stream of the current state";
    EXPECT_EQ(box->actionKind, -1);
    // Its path has width 1, so the button is kept as a drawn one and carries a list, while the
    // next button has no appearance and so no list.
    EXPECT_EQ(push->kind, DP_FIELD_BUTTON);
    EXPECT_NE(push->visList, nullptr);
    // The ResetForm action reads as 3; a widget without an action has -1.
    EXPECT_EQ(push->actionKind, 3);
    EXPECT_EQ(plain->kind, DP_FIELD_PLAIN_BUTTON);
    EXPECT_STREQ(plain->url, "www.example.com/help");
    EXPECT_EQ(plain->visList, nullptr);
    // F 2 is the annotation flag for hidden. A hidden field still counts as editable text, so the
    // two queries do not depend on each other.
    EXPECT_TRUE(dpFormFieldIsHidden(text));
    EXPECT_TRUE(dpFormFieldIsEditableText(text));
    EXPECT_FALSE(dpFormFieldIsHidden(sig));
    // Neither this widget nor the form has a DA, yet the record must end up with a font and a name
    // for it.
    EXPECT_NE(text->font, nullptr);
    EXPECT_STRNE(text->fontName, "");
    ASSERT_NE(sig->visList, nullptr);
    // The stream's box is 20 wide and the widget 100, a scale of 5. The line of width 1 grows to
    // 5, and the tolerance of 6 leaves room for it.
    DPRect drawn = *dpVisObjGetBBox(sig->visList);
    EXPECT_NEAR(drawn.right - drawn.left, 100, 6) << "a signature look is scaled onto its widget";
    EXPECT_NE(dpFormFieldGetNormalAppearance(Page(), sig), nullptr);
    // The call hands back a look made of one stream. The check box has a dictionary of states
    // under N, so null is right although the record has a list.
    EXPECT_EQ(dpFormFieldGetNormalAppearance(Page(), box), nullptr) << "a state dictionary";
    EXPECT_EQ(dpPageFindFormFieldByDict(Page(), dpObjAsDict(Get(21))), push);
}

// An editable field whose appearance shows no text (an empty marked run)
// has its value laid out in the font DA names from DR, not in a default.
TEST_F(FormFieldTest, ValueLookUsesTheDAFontFromDR) {
    // DA names the font TiRo, which DR maps to object 47, Times-Roman. Were the name not looked up
    // there, another font would show up in the result.
    DPFormField* f = First({"/FT /Tx /T (t) /V (Hi) /DA (/TiRo 12 Tf 0 g) /Rect [0 0 100 20] "
                            "/AP << /N 46 0 R >>"},
                           "/DR << /Font << /TiRo 47 0 R >> >>");
    ASSERT_NE(f, nullptr) << kvnErrorText();
    DPPage* page = Page();
    DPVisObj* look = dpFormFieldCreateVisList(page, f);
    ASSERT_NE(look, nullptr) << kvnErrorText();
    std::string font;
    // Holds the heads of the lists still to be searched. Each head is followed through its
    // siblings, and groups that are not text add their children, so the depth of nesting does not
    // matter.
    std::vector<DPVisObj*> todo{look};
    while (!todo.empty() && font.empty()) {
        DPVisObj* o = todo.back();
        todo.pop_back();
        for (; o; o = o->next) {
            if (!dpVisObjIsGroup(o)) continue;
            if (DPTextGroupObj* g = dpGroupIsText(o) ? dpGalleyOf(o) : nullptr) {
                // The first character of the first line is enough, as the value is set in one
                // font. Empty galleys and lines are passed over.
                DPTLine* line = g->firstLine;
                DPTextObj* t = line && line->count > 0 ? dpVisObjAsText(line->chars[0]) : nullptr;
                char name[128] = "";
                if (t && t->font && dpFontGetName(t->font, name, sizeof name) == 0) font = name;
            } else {
                // The child may be null for an empty group; the sibling loop then simply does not
                // run.
                todo.push_back(dpGroupGetFirstChild(o));
            }
        }
    }
    // Part of the name is compared, because the font found may carry a longer one than the file
    // gives.
    EXPECT_NE(font.find("Times"), std::string::npos) << font;
}

// Which widgets a page lists: P naming another page, a widget in both
// Fields and Annots, a P that is null, inherited field entries.
TEST_F(FormFieldTest, PageListsAndInheritance) {
    // Two pages share one form. Widgets 20, 21 and 22 are fields of their own, while 31 and 32 are
    // kids of field 30 and take from it what they lack.
    PdfBuild b;
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 21 0 R 22 0 R 30 0 R] "
        "/DA (/Helv 9 Tf 0 0 1 rg) >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [20 0 R 21 0 R 31 0 R "
        "32 0 R] >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [22 0 R] >>";
    b.objects[20] = "<< /Subtype /Widget /FT /Tx /Rect [0 0 9 9] /P 3 0 R /T (a) >>";
    b.objects[21] =
        "<< /Subtype /Widget /FT /Tx /Rect [0 0 9 9] /P 4 0 R >>";  // listed on 3, belongs to 4
    b.objects[22] = "<< /Subtype /Widget /FT /Tx /Rect [0 0 9 9] /P null >>";
    // Ff 4097 is 4096 + 1, multiline and read-only. Q 2 means aligned to the right.
    b.objects[30] =
        "<< /FT /Tx /Ff 4097 /V (inherited) /Q 2 /MaxLen 5 /Kids [31 0 R 32 0 R] /T (parent) >>";
    b.objects[31] = "<< /Subtype /Widget /Parent 30 0 R /Rect [0 0 9 9] /P 3 0 R >>";
    b.objects[32] = "<< /Subtype /Widget /Parent 30 0 R /Rect [0 0 9 9] /P 3 0 R /Ff 0 >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* one = Page(0);
    DPFormField* f = dpPageGetFormFields(one);
    // 20 is found through Fields and comes first. 21 stands in this page's Annots, but its P names
    // the other page, so it is left out here and counted there.
    ASSERT_EQ(Count(f), 3) << "20 once, 31 and 32; not 21";
    EXPECT_EQ(f->widget, dpObjAsDict(Get(20)));
    EXPECT_STREQ(f->name, "a");
    // Widget 20 has no DA of its own; the size 9 and the blue come from the form's.
    EXPECT_EQ(f->fontSize, 9);
    EXPECT_EQ(f->textColour[2], 255) << "DA from the form";
    DPFormField* kid = f->next;  // Annots from the last entry: 32 before 31
    EXPECT_EQ(kid->widget, dpObjAsDict(Get(32)));
    // An own Ff of 0 is still an entry, so the parent's 4097 must not replace it.
    EXPECT_EQ(kid->flags, 0u) << "the widget's own Ff comes first";
    EXPECT_EQ(kid->parent, dpObjAsDict(Get(30)));
    DPFormField* other = kid->next;
    EXPECT_EQ(other->flags, 4097u);
    EXPECT_EQ(Utf8(other->value), "inherited");
    EXPECT_EQ(other->hAlign, 'R');
    // The inherited multiline flag goes with text set from the top.
    EXPECT_EQ(other->vAlign, 'T');
    EXPECT_EQ(other->maxLen, 5);
    // In contrast to the other inherited entries, the parent's T is not passed down, so a kid
    // without a T has a null name.
    EXPECT_EQ(other->name, nullptr) << "T is the widget's own";
    // Looking up a parent gives the first record below it: 32 comes before 31 in the list.
    EXPECT_EQ(dpPageFindFormFieldByDict(one, dpObjAsDict(Get(30))), kid);
    EXPECT_EQ(dpWidgetGetPageRef(dpObjAsDict(Get(31))), dpObjIdMake(3, 0));
    EXPECT_EQ(Count(dpPageGetFormFields(Page(1))), 2) << "21 through Fields, 22 through Annots";
    // The widgets met through Annots must not be added to the form while the page is read.
    EXPECT_EQ(dpObjGetArrayLen(dpDictValue(dpDictValueDict(doc->catalogue, "AcroForm"), "Fields")),
              4)
        << "reading never edits Fields";
}

// Broken forms read quickly and without harm.
TEST_F(FormFieldTest, BadInput) {
    // The value o99999 is the last of the options, so the match has to get through the whole list
    // before it succeeds.
    std::string big = "[";
    for (int i = 0; i < 100000; i++) big += "(o" + std::to_string(i) + ") ";
    big += "]";
    // What separates the two Parent cases is the field type. In the loop of two, 21 has an FT that
    // 20 reaches through its parent, so both are records. The widget that is its own parent finds
    // no FT anywhere and is dropped.
    struct Case {
        const char* name;
        std::vector<std::string> widgets;
        // If given, this replaces the whole form dictionary. With Fields null no record is made,
        // although Annots still lists the widget.
        std::string form;
        int records;
    } cases[] = {
        // Not walked twice through Fields; a widget of Annots all the same.
        {"Kids holding the field itself",
         {"/FT /Tx /Rect [0 0 9 9] /P 3 0 R /Kids [20 0 R]"},
         "",
         1},
        {"a DA of garbage",
         {"/FT /Tx /Rect [0 0 9 9] /DA (] Tf /Helv rg 1 2 3 Q q } { 0 Tf)"},
         "",
         1},
        {"MK BG of two numbers", {"/FT /Tx /Rect [0 0 9 9] /MK << /BG [1 2] >>"}, "", 1},
        {"a Parent loop",
         {"/Rect [0 0 9 9] /Parent 21 0 R", "/FT /Tx /Rect [0 0 9 9] /Parent 20 0 R"},
         "",
         2},
        {"a Parent that is itself", {"/Rect [0 0 9 9] /Parent 20 0 R"}, "", 0},
        {"Opt of 100,000 entries", {"/FT /Ch /Rect [0 0 9 9] /V (o99999) /Opt " + big}, "", 1},
        {"Fields missing", {"/FT /Tx /Rect [0 0 9 9]"}, "/Fields null", 0},
        {"Rect of three numbers", {"/FT /Tx /Rect [0 0 9]"}, "", 0},
        {"an unknown FT", {"/FT /Foo /Rect [0 0 9 9]"}, "", 0},
        {"N a dangling reference", {"/FT /Btn /Rect [0 0 9 9] /AP << /N 99 0 R >>"}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuild b = formPage(c.widgets);
        if (!c.form.empty()) b.objects[10] = "<< " + c.form + " >>";
        // The clock starts before the file is opened, so a loop while loading counts as well.
        auto start = std::chrono::steady_clock::now();
        ASSERT_NE(Open(b.classic()), nullptr);
        DPPage* page = Page();
        ASSERT_NE(page, nullptr);
        DPFormField* f = dpPageGetFormFields(page);
        EXPECT_EQ(Count(f), c.records);
        // Broken entries are skipped or replaced by defaults without raising an error that a later
        // caller would find.
        EXPECT_EQ(kvnErrorCode(), 0);
        // Of these cases the one with the long Opt is the one that has options, so its numbers can
        // be checked here without naming it.
        if (f && f->optionCount) {
            EXPECT_EQ(f->optionCount, 100000);
            EXPECT_EQ(f->selected, 99999);
        }
        // Generous: a loop would never end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// The DA writer, the widget queries and XFA.
TEST_F(FormFieldTest, DocumentAndWidgetOperations) {
    ASSERT_NE(
        Open(formPage(
                 {"/FT /Btn /Rect [0 0 9 9] /AP << /N << /Off 40 0 R /Ja 40 0 R /A 40 0 R >> >>",
                  "/FT /Btn /Ff 65536 /Rect [0 0 9 9]",
                  "/FT /Btn /Rect [0 0 9 9] /AP << /N 40 0 R >>"},
                 "/XFA [(a) 1 0 R]")
                 .classic()),
        nullptr);
    DPDict* check = dpObjAsDict(Get(20));
    // The preset text tells a call that writes a name from one that leaves the buffer alone, since
    // both return 0.
    char name[128] = "unchanged";
    EXPECT_EQ(dpWidgetGetOnStateName(nullptr, check, name), 0);
    // The file lists Off, Ja and A. Off is passed over and A sorts before Ja, so the answer does
    // not depend on the order in the file.
    EXPECT_STREQ(name, "A") << "keys in byte order";
    // Both widgets are buttons; the push-button flag 65536 on object 21 makes the difference.
    EXPECT_TRUE(dpWidgetIsToggleButton(check));
    EXPECT_FALSE(dpWidgetIsToggleButton(dpObjAsDict(Get(21))));
    strcpy(name, "unchanged");
    EXPECT_EQ(dpWidgetGetOnStateName(nullptr, dpObjAsDict(Get(21)), name), 0);
    // Without an AP there is no key to take the name from, and Yes is given instead.
    EXPECT_STREQ(name, "Yes");
    strcpy(name, "unchanged");
    EXPECT_EQ(dpWidgetGetOnStateName(nullptr, dpObjAsDict(Get(22)), name), 0);
    // A caller has to preset the buffer, because success does not mean that a name was written.
    EXPECT_STREQ(name, "unchanged") << "a stream's dictionary holds no state names";

    const float colour[3] = {1, 0, 0.5f};
    ASSERT_EQ(dpFieldSetDAString(doc, check, "Helv", 12, colour), 0);
    uint64_t length = 0;
    char* da = dpObjGetString(dpDictValue(check, "DA"), &length);
    // The string is built from the returned length. The space at its end belongs to what the
    // writer gives and is compared too.
    EXPECT_EQ(std::string(da, size_t(length)), "/Helv 12 Tf 1 0 0.5 rg ");

    DPVGState* gs = nullptr;
    DPPage* page = Page();
    // The state starts as null and is created by the call, which must take both the font name and
    // the size from the text before Tf.
    EXPECT_EQ(dpFieldParseValueString(page, &gs, "/ZaDb 7 Tf 0 g"), 0);
    ASSERT_NE(gs, nullptr);
    EXPECT_STREQ(gs->fontName, "ZaDb");
    EXPECT_EQ(gs->fontSize, 7);

    EXPECT_TRUE(dpDocHasXFA(doc));
    dpDocRemoveXFA(doc);
    EXPECT_FALSE(dpDocHasXFA(doc));
    // The mode is set to 1 and back to 0, so a getter with a fixed answer would fail one of the
    // two checks.
    dpDocSetFieldDrawMode(doc, 1);
    EXPECT_EQ(dpDocGetFieldDrawMode(doc), 1);
    dpDocSetFieldDrawMode(doc, 0);
    EXPECT_EQ(dpDocGetFieldDrawMode(doc), 0);
    EXPECT_EQ(dpDocDeleteWidgetsForPage(nullptr, page), KVN_ERR_MISSING_ARGS);
    // The refused call with a null document leaves its error set; it is cleared so that it does
    // not reach the checks that follow the test.
    kvnErrorClear();
}

// Deleting a page takes its annotations and widgets along; the form goes
// only when this emptied its Fields.
TEST_F(FormFieldTest, DeletedPagesLeaveTheForm) {
    // The first page holds widget 20, widget 31 below the field 30, and a text note; the second
    // holds widget 21. The form lists 20, 30 and 21.
    PdfBuild b;
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 30 0 R 21 0 R] /DA (/Helv 0 "
        "Tf) >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [20 0 R 31 0 R 40 0 R] >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [21 0 R] >>";
    b.objects[20] = "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 9 9] /P 3 0 R /T (one) >>";
    b.objects[21] = "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 9 9] /P 4 0 R /T (two) >>";
    b.objects[30] = "<< /FT /Tx /T (group) /P 3 0 R /Kids [31 0 R] >>";
    b.objects[31] = "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [0 0 9 9] /P 3 0 R >>";
    b.objects[40] = "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (note) >>";
    // The same bytes are opened twice, because deleting a page changes the document and the second
    // deletion needs an untouched one.
    const std::string bytes = b.classic();

    ASSERT_NE(Open(bytes, "first.pdf"), nullptr);
    ASSERT_EQ(dpDocDeletePage(doc, 0), 0);
    DPObj* fields = dpDictValue(dpDictValueDict(doc->catalogue, "AcroForm"), "Fields");
    ASSERT_EQ(dpObjGetArrayLen(fields), 2) << "20 gone; 30 kept without its Kids";
    // The entry must be gone altogether; an empty array would not do.
    EXPECT_EQ(dpDictRawValue(dpObjAsDict(Get(30)), "Kids"), nullptr);
    ASSERT_EQ(dpDocSerialise(at("first-out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    // The saved file is checked by qpdf, so the result does not rest on this library reading its
    // own output.
    EXPECT_EQ(qpdfCheck(at("first-out.pdf")).status, 0);
    // Limited to the form, where the field of the remaining page must be present and the deleted
    // one absent.
    std::string json = qpdfJson(at("first-out.pdf"), {"--json-key=acroform"}).out;
    EXPECT_NE(json.find("two"), std::string::npos);
    EXPECT_EQ(json.find("one"), std::string::npos);
    EXPECT_EQ(json.find("note"), std::string::npos);

    ASSERT_NE(Open(bytes, "second.pdf"), nullptr);
    // Taking the second page instead removes 21 and leaves 20 and 30, again two of three.
    ASSERT_EQ(dpDocDeletePage(doc, 1), 0);
    EXPECT_EQ(dpObjGetArrayLen(dpDictValue(dpDictValueDict(doc->catalogue, "AcroForm"), "Fields")),
              2);

    // The only page that holds widgets.
    ASSERT_NE(Open(formPage({"/FT /Tx /Rect [0 0 9 9] /P 3 0 R"}).classic(), "only.pdf"), nullptr);
    // The page itself stays; this call removes its widgets. The one field goes, Fields becomes
    // empty, and the form is taken out of the catalogue.
    EXPECT_EQ(dpDocDeleteWidgetsForPage(doc, Page()), 0);
    EXPECT_EQ(dpDictRawValue(doc->catalogue, "AcroForm"), nullptr);

    // A form that never listed a field keeps its DR and DA.
    PdfBuild empty = formPage({});
    // There is no Fields entry at all, so the call cannot have emptied one, and the form has to
    // stay.
    empty.objects[10] = "<< /DA (/Helv 0 Tf) >>";
    ASSERT_NE(Open(empty.classic(), "empty.pdf"), nullptr);
    EXPECT_EQ(dpDocDeleteWidgetsForPage(doc, Page()), 0);
    EXPECT_NE(dpDictRawValue(doc->catalogue, "AcroForm"), nullptr);
}

}  // namespace
