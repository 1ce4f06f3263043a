// The PDF/A conversion: encryption refused before anything changes;
// annotations filtered and their flags, actions and appearances made fit;
// form fields without pages dropped; transparent objects rasterised through
// the render callback (and refused without one); colours brought to Gray or
// RGB; marked-content brackets removed; the sRGB output intent and the file
// identifier; and a save in PDF/A mode.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dpd/assemble/dppagefiles.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dppdfa.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// A 2 x 2 RGB picture: what the test renderer draws.
const char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
    "\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
    "\xc0\x00\x44\x0c\x60\xf2\x3f\x00\x1b\xf2\x03\xfd\xf3\xe7\x4b\xb1\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82";

// Handed to the conversion as its user pointer and given back to renderPng. The count tells a test
// whether rasterising happened, and refuse makes the callback fail on purpose.
struct Renders {
    int calls = 0;
    bool refuse = false;
};

// Stands in for a real renderer: whatever object it is asked to draw, it writes the same fixed
// picture to the path it is given. The call is counted before the refusal is looked at, so a
// refused call still shows in the count. Zero means success; the failures record an error and
// return its result.
int renderPng(void* user, DPVisObj*, char* path, DPPage*) {
    auto* r = static_cast<Renders*>(user);
    r->calls++;
    if (r->refuse) return KVN_FAIL(KVN_ERR_RENDER, "the renderer refused");
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_WRITE_FAILED, "no picture file");
    // The array is a string literal, so its size includes a closing NUL that is not part of the
    // PNG; one byte is taken off.
    fwrite(kPng, 1, sizeof kPng - 1, f);
    fclose(f);
    return 0;
}

// The tests build a small PDF in memory, run the whole conversion or one step of it, and then look
// up objects by number in the same open document. The object numbers written in the test strings
// are therefore the numbers the checks use.
class PdfaTest : public DocPageTest {
protected:
    // The directory is set again for each test because the conversion takes its colour profile
    // from there, and MissingProfileFailsTheConversion points it somewhere else.
    void SetUp() override {
        DocPageTest::SetUp();
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    }

    // One page of 200 x 200 with the resources, content and page entries;
    // further objects from 10 up; the catalogue's and trailer's extra
    // entries.
    DPDOC* OpenPage(const std::string& resources, const std::string& content,
                    const std::string& pageExtra = "", const std::map<int, std::string>& more = {},
                    const std::string& catalogueExtra = "", const std::string& trailerExtra = "") {
        // Object 2, the page tree, is kept from the base document. Objects 1, 3 and 4 are replaced
        // so that the caller's text can be spliced into the catalogue, page and content stream.
        PdfBuild b = onePage();
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogueExtra + " >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << " +
            resources + " >> " + pageExtra + " >>";
        b.objects[4] = PdfBuild::stream("", content);
        // These are stored last, so an entry numbered 1 to 4 would replace the catalogue, page
        // tree, page or content. Callers number theirs from 10 to avoid that.
        for (const auto& [n, text] : more) b.objects[n] = text;
        return Open(b.classic("/Root 1 0 R " + trailerExtra));
    }

    // The status is dropped, so a test sees a failed reading only through the list it gets back.
    // Tests that depend on the objects count them before converting.
    DPVisObj* First(DPPage* page) {
        int status = 0;
        return dpPageGetFirstVisual(page, &status);
    }

    // The kinds of the list, groups walked, in paint order.
    static std::vector<int> Kinds(DPVisObj* first) {
        std::vector<int> kinds;
        for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) kinds.push_back(o->kind);
        return kinds;
    }
    static int Count(const std::vector<int>& kinds, int kind) {
        int n = 0;
        // The comparison yields 0 or 1, which is added directly.
        for (int k : kinds) n += k == kind;
        return n;
    }

    // A missing key and a value of another type both give null. Numbers turns null into an empty
    // list, so a lost array fails a comparison with the expected numbers instead of crashing the
    // test.
    DPArray* ArrayAt(DPDict* dict, const char* key) {
        DPObj* v = dpDictValue(dict, key);
        return v && v->type == DP_ARRAY ? v->u.array : nullptr;
    }
    // The object numbers of an array's references, 0 for any other element.
    std::vector<uint32_t> Numbers(DPArray* a) {
        std::vector<uint32_t> numbers;
        for (int32_t i = 0; a && i < dpArrayLen(a); i++) {
            DPObj* v = dpArrayGetObj(a, i);
            // Indirect dictionaries are held in place, with their ids.
            DPObjId id = v->type == DP_REF ? v->u.id : v->type == DP_DICT ? dpDictGetId(v->u.dict) : 0;
            // A null element and a direct dictionary without an id are recorded as 0 and not
            // skipped, so the result keeps the positions and length of the array.
            numbers.push_back(id ? dpObjIdNumber(id) : 0);
        }
        return numbers;
    }
    // Gives -1 when the key is absent or not an integer. The values expected here are positive, so
    // a missing entry cannot pass for a correct one.
    int32_t IntAt(DPDict* dict, const char* key) {
        DPObj* v = dpDictValue(dict, key);
        return v && v->type == DP_INT ? v->u.i : -1;
    }
    DPDict* Dict(uint32_t number) { return dpObjAsDict(Get(number)); }
};

// ---------------------------------------------------------------------------
// The document

TEST_F(PdfaTest, EncryptedDocumentIsRefusedBeforeAnythingChanges) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>";
    // A Sound annotation is one the filter throws out, as the next test shows. Finding it still
    // listed after the refusal proves that the encryption check comes before the filtering.
    b.objects[4] = "<< /Type /Annot /Subtype /Sound /Rect [0 0 10 10] >>";
    std::string encrypted = Qpdf(b.classic(), {"--encrypt", "", "owner", "128", "--use-aes=y", "--"});
    ASSERT_FALSE(encrypted.empty());
    ASSERT_NE(Open(encrypted), nullptr);
    EXPECT_EQ(dpDocConvertToPDFA(doc, renderPng, nullptr, nullptr), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(),
                 "This document is Encrypted, please remove the encryption before saving as PDF/A");
    EXPECT_EQ(Numbers(ArrayAt(Dict(3), "Annots")), (std::vector<uint32_t>{4}));
    // The output intent is the other visible trace of a conversion, and its absence shows that the
    // catalogue was left alone too.
    EXPECT_EQ(dpDictRawValue(dpDocGetCatalog(doc), "OutputIntents"), nullptr);
}

// The flag values are sums of bits: Invisible 1, Hidden 2, Print 4, NoZoom 8, NoRotate 16, NoView
// 32, ToggleNoView 256. The Link with 3 loses 1 and 2 and gains 4, giving 4. The Text note with 2
// becomes 4 + 8 + 16 = 28. The Square with 291 = 256 + 32 + 2 + 1 loses all four bits and ends at
// 4.
TEST_F(PdfaTest, AnnotationsAreFilteredAndTheirFlagsAndActionsMadeFit) {
    const std::map<int, std::string> annots = {
        {10, "<< /Type /Annot /Subtype /Sound /Rect [0 0 10 10] >>"},
        {11, "<< /Type /Annot /Subtype /Movie /Rect [0 0 10 10] >>"},
        {12,
         "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /F 3 /A << /S /JavaScript /JS "
         "(app.alert(1)) >> >>"},
        {13, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /F 2 >>"},
        {14, "<< /Type /Annot /Subtype /Caret /Rect [0 0 10 10] >>"},
        {15,
         "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /F 291 /AA << /E << /S /URI /URI (x) "
         ">> >> >>"},
        {16,
         "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://example.org) "
         ">> >>"},
        {17,
         "<< /Type /Annot /Subtype /Highlight /Rect [0 0 10 10] /A << /S /Launch /F (x.exe) >> >>"},
        {18, "<< /Type /Annot /Rect [0 0 10 10] >>"},
        {19, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /Named /N /Print >> >>"},
        {20, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /Named /N /NextPage >> >>"},
    };
    // Thirteen entries are listed, with a direct null and a reference to the absent object 99
    // placed between good ones, so that removal in the middle of the array is exercised. Seven
    // must survive.
    ASSERT_NE(OpenPage("", "0 g 0 0 5 5 re f",
                       "/Annots [10 0 R 11 0 R 12 0 R null 13 0 R 14 0 R 99 0 R 15 0 R 16 0 R 17 0 "
                       "R 18 0 R 19 0 R 20 0 R]",
                       annots),
              nullptr);
    // No renderer is needed, because the page paints a single opaque gray rectangle.
    ASSERT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), 0) << kvnErrorText();
    // Sound, Movie, Caret, the null, the missing object and the entry
    // without subtype leave; the others keep their order.
    EXPECT_EQ(Numbers(ArrayAt(Dict(3), "Annots")),
              (std::vector<uint32_t>{12, 13, 15, 16, 17, 19, 20}));
    struct Row {
        uint32_t annot;
        int32_t flags;
        bool hasAction;
    } rows[] = {
        {12, 4, false},   // a Link is exactly Print; its script goes
        {13, 28, false},  // Hidden cleared; Print, NoZoom, NoRotate set
        {15, 4, false},   // Invisible, Hidden, ToggleNoView cleared
        {16, 4, true},    // a URI action stays
        {17, 4, false},   // launching a program does not
        {19, 4, false},   // nor a named action other than a page move
        {20, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.annot);
        DPDict* a = Dict(row.annot);
        EXPECT_EQ(IntAt(a, "F"), row.flags);
        EXPECT_EQ(dpDictRawValue(a, "A") != nullptr, row.hasAction);
        // Additional actions go whatever they contain: the Square's was a URI action, a type that
        // is kept when it stands under A.
        EXPECT_EQ(dpDictRawValue(a, "AA"), nullptr);
    }
}

// Field 10 has no P at all and field 11 has one that leads to a missing object. Fields without a
// page are dropped from the form, so both staying in Fields shows that being listed in a page's
// Annots is enough to give them one.
TEST_F(PdfaTest, WidgetListedOnAPageWithoutOneOfItsOwnIsGivenThatPage) {
    const std::map<int, std::string> more = {
        {10,
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] /AP << /N 12 0 R >> "
         ">>"},
        {11,
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (b) /Rect [0 0 10 10] /P 98 0 R /AP << /N 12 "
         "0 R >> >>"},
        {12,
         PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g 0 0 10 10 re f")},
    };
    ASSERT_NE(OpenPage("", "", "/Annots [10 0 R 11 0 R]", more,
                       "/AcroForm << /Fields [10 0 R 11 0 R] >>"),
              nullptr);
    ASSERT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(Numbers(ArrayAt(Dict(3), "Annots")), (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(Numbers(ArrayAt(dpDictValueDict(dpDocGetCatalog(doc), "AcroForm"), "Fields")),
              (std::vector<uint32_t>{10, 11}));
    for (uint32_t n : {10u, 11u}) {
        // The raw value is read because the test needs the reference itself and its number, not
        // the page dictionary behind it.
        DPObj* p = dpDictRawValue(Dict(n), "P");
        ASSERT_TRUE(p && p->type == DP_REF) << n;
        EXPECT_EQ(dpObjIdNumber(p->u.id), 3u);
    }
}

// The four widgets cover the choices made for the normal appearance. What N becomes depends on the
// field type, on whether N was a stream or a dictionary of states, and on whether AS names a
// state.
TEST_F(PdfaTest, WidgetAppearancesKeepNormalOnlyAndButtonsTheirStates) {
    const std::string states = "<< /Yes 20 0 R /Off 21 0 R >>";
    const std::string widget = "/Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 0 10 10] ";
    // Stream 20 draws a mark and stream 21 is empty, and they serve as the Yes and Off states.
    // Widget 13 is a push button through Ff 65536 (bit 17) and starts with plain streams for N and
    // D, plus a submit action that has to go.
    const std::map<int, std::string> more = {
        {10, "<< " + widget + "/FT /Btn /T (box) /AS /Yes /AP << /N " + states + " /D " + states +
                 " >> >>"},
        {11, "<< " + widget + "/FT /Tx /T (ticked) /AS /Yes /AP << /N " + states + " /D " + states +
                 " >> >>"},
        {12, "<< " + widget + "/FT /Tx /T (plain) /AP << /N " + states + " /R 20 0 R >> >>"},
        {13, "<< " + widget +
                 "/FT /Btn /Ff 65536 /T (push) /AP << /N 20 0 R /D 21 0 R >> "
                 "/A << /S /SubmitForm /F (http://example.org) >> >>"},
        {20,
         PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g 1 1 8 8 re f")},
        {21, PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "")},
    };
    ASSERT_NE(OpenPage("", "", "/Annots [10 0 R 11 0 R 12 0 R 13 0 R]", more), nullptr);
    ASSERT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), 0) << kvnErrorText();
    // A row fills in either states or shown. A null states means that N must be a direct reference
    // to the stream numbered shown; otherwise N must lead to a dictionary with exactly the listed
    // keys.
    struct Row {
        uint32_t widget;
        const char* states;  // the state dictionary's keys; none: N is a stream
        uint32_t shown;      // the stream N names
    } rows[] = {
        {10, "Off Yes", 0},  // a check box keeps both states, so its tick stays
        {11, nullptr, 20},   // the state AS names
        {12, nullptr, 21},   // without AS the Off state
        {13, "On", 0},       // a push button's stream becomes its one state
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.widget);
        DPDict* w = Dict(row.widget);
        EXPECT_EQ(dpDictRawValue(w, "A"), nullptr);
        DPDict* ap = dpDictValueDict(w, "AP");
        ASSERT_NE(ap, nullptr);
        // One entry means that D and R are gone; the next check makes sure that the one left is N.
        ASSERT_EQ(dpDictCount(ap), 1);
        DPObj* n = dpDictRawValue(ap, "N");
        ASSERT_NE(n, nullptr);
        if (row.states) {
            // Resolving first lets the state dictionary be either direct or an object of its own.
            DPDict* d = dpObjAsDict(dpDocResolve(doc, n));
            ASSERT_NE(d, nullptr);
            std::string keys;
            // The keys are joined in the order the dictionary hands them out. The source writes
            // Yes before Off while the expected text has Off first, so this check also depends on
            // that order.
            for (int32_t i = 0; i < dpDictCount(d); i++)
                keys +=
                    (keys.empty() ? "" : " ") + std::string(dpDictEntryKey(dpDictEntryAt(d, i)));
            EXPECT_EQ(keys, row.states);
        } else {
            ASSERT_EQ(n->type, DP_REF);
            EXPECT_EQ(dpObjIdNumber(n->u.id), row.shown);
        }
    }
    // Once the push button's stream sits under a state name, AS has to name that state, or a
    // viewer would have nothing to select.
    EXPECT_TRUE(dpObjIsName(dpDictValue(Dict(13), "AS"), "On"));
}

// This calls the trimming step on its own, without a conversion before it. The Square uses stream
// 20 for N, D and R alike, so a count of one entry afterwards shows that the other two went.
TEST_F(PdfaTest, AppearancesWrittenForTheSaveAreTrimmedAndTheirFontsChecked) {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 10 10]";
    // Streams 21 and 22 have the same unembedded Helvetica in their resources. Stream 21 shows a
    // letter with it, while 22 paints a rectangle and never selects the font. The refusal must
    // follow the text shown and not the resource entry.
    const std::map<int, std::string> more = {
        {10,
         "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 20 0 R /D 20 0 R /R 20 0 R "
         ">> >>"},
        {11, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 10 10] /AP << /N 21 0 R >> >>"},
        {12, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 10 10] /AP << /N 22 0 R >> >>"},
        {22, PdfBuild::stream(form + " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                                     "/BaseFont /Helvetica >> >> >>",
                              "0 g 0 0 1 1 re f")},
        {20, PdfBuild::stream(form, "0 g 0 0 10 10 re f")},
        {21, PdfBuild::stream(form + " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                                     "/BaseFont /Helvetica >> >> >>",
                              "BT /F1 9 Tf 1 1 Td (x) Tj ET")},
    };
    struct Row {
        const char* name;
        const char* annots;
        int rc;
    } rows[] = {
        {"drawing only", "/Annots [10 0 R]", 0},
        {"a font that shows nothing", "/Annots [10 0 R 12 0 R]", 0},
        {"text in a font not embedded", "/Annots [10 0 R 11 0 R]", DP_ERR_UNEMBED_FONT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The document is opened afresh for each row, since trimming changes the one before.
        ASSERT_NE(OpenPage("", "", row.annots, more), nullptr);
        EXPECT_EQ(dpDocTrimPDFAAppearances(doc), row.rc);
        if (row.rc) {
            EXPECT_NE(
                strstr(kvnErrorText(), "page 1 shows text in Helvetica, which is not embedded"),
                nullptr)
                << kvnErrorText();
        }
        // This holds for the refused row as well: annotation 10 comes before the offending 11 in
        // the list and has already been trimmed when the font error is returned.
        EXPECT_EQ(dpDictCount(dpDictValueDict(Dict(10), "AP")), 1);
    }
}

// The content streams are empty, so nothing transparent is painted and there is no object to
// rasterise. The refusal has to come from walking the resources alone.
TEST_F(PdfaTest, TransparencyLeftInResourcesRefusesTheSave) {
    const std::string image =
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8";
    // Images 10 and 14 differ just in the SMask entry. Form 12 has no group itself but names form
    // 13, which does, so the check finds it only by going into a form's own resources.
    const std::map<int, std::string> more = {
        {10, PdfBuild::stream(image + " /SMask 11 0 R", "\x80")},
        {11, PdfBuild::stream(image, "\xff")},
        {12, PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << "
                              "/XObject << /I 13 0 R >> >>",
                              "")},
        {13,
         PdfBuild::stream(
             "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Group << /S /Transparency >>", "")},
        {14, PdfBuild::stream(image, "\x80")},
    };
    struct Row {
        const char* name;
        const char* resources;
        const char* says;  // none: accepted
    } rows[] = {
        {"opaque", "/XObject << /I 14 0 R >> /ExtGState << /G << /ca 1 /BM /Normal >> >>", nullptr},
        {"soft-masked image", "/XObject << /I 10 0 R >>", "page 1 keeps an image with a soft mask"},
        {"group inside a form", "/XObject << /F 12 0 R >>", "page 1 keeps a transparency group"},
        {"alpha", "/ExtGState << /G << /CA 0.5 >> >>", "page 1 keeps a transparent graphics state"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(OpenPage(row.resources, "", "", more), nullptr);
        int rc = dpDocRefuseTransparentResources(doc);
        if (!row.says) {
            EXPECT_EQ(rc, 0) << kvnErrorText();
            // An accepted document has no message to compare, so the row ends here.
            continue;
        }
        EXPECT_EQ(rc, KVN_ERR_PDFA);
        EXPECT_NE(strstr(kvnErrorText(), row.says), nullptr) << kvnErrorText();
    }
}

// The page has no Annots array, so a field's page can come only from its own P or from a kid's.
// Fields 10 and 11 stand side by side because removing an element moves the next one into its
// place, where a careless loop would step over it.
TEST_F(PdfaTest, FormFieldsWithoutPagesLeaveTheFormAndOthersArePassedOver) {
    const std::map<int, std::string> more = {
        {10, "<< /T (a) /FT /Tx >>"},
        {11, "<< /T (b) /FT /Tx >>"},
        {12, "<< /T (c) /FT /Tx /P 3 0 R /F 2 >>"},
        {13, "<< /T (group) /FT /Btn /Kids [14 0 R 15 0 R] >>"},
        {14, "<< /Parent 13 0 R /P 3 0 R /F 32 >>"},
        {15, "<< /Parent 13 0 R >>"},
        {16, "<< /T (empty group) /Kids [17 0 R] >>"},
        {17, "<< /Parent 16 0 R >>"},
    };
    ASSERT_NE(OpenPage("", "", "", more,
                       "/AcroForm << /Fields [null 10 0 R 11 0 R 12 0 R 13 0 R 16 0 R] "
                       "/NeedAppearances true >>"),
              nullptr);
    ASSERT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), 0) << kvnErrorText();
    DPDict* form = dpDictValueDict(dpDocGetCatalog(doc), "AcroForm");
    // The null stays, the two pageless fields in a row both go, a group
    // keeps the kids that have pages and goes with its last kid.
    EXPECT_EQ(Numbers(ArrayAt(form, "Fields")), (std::vector<uint32_t>{0, 12, 13}));
    EXPECT_EQ(Numbers(ArrayAt(Dict(13), "Kids")), (std::vector<uint32_t>{14}));
    // Field flags get the same treatment as annotation flags: Hidden (2) here and NoView (32) on
    // the kid below are both replaced by Print (4).
    EXPECT_EQ(IntAt(Dict(12), "F"), 4);
    EXPECT_EQ(IntAt(Dict(14), "F"), 4);
}

// The catalogue starts with a GTS_PDFX intent, which must not count as a PDF/A one. After the
// conversion the array holds a single intent, so the old one was replaced and not added to.
TEST_F(PdfaTest, OutputIntentReplacesAnEarlierOneAndEmbedsTheProfile) {
    ASSERT_NE(
        OpenPage(
            "", "", "",
            {{10, "<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (CGATS) >>"}},
            "/OutputIntents [10 0 R]"),
        nullptr);
    EXPECT_FALSE(dpDocHasPDFAOutputIntent(doc));
    ASSERT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_TRUE(dpDocHasPDFAOutputIntent(doc));
    DPArray* intents = ArrayAt(dpDocGetCatalog(doc), "OutputIntents");
    ASSERT_NE(intents, nullptr);
    ASSERT_EQ(dpArrayLen(intents), 1);
    DPDict* intent = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(intents, 0)));
    ASSERT_NE(intent, nullptr);
    EXPECT_TRUE(dpObjIsName(dpDictValue(intent, "S"), "GTS_PDFA1"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(intent, "Type"), "OutputIntent"));
    char info[64] = {};
    dpDictGetStr(intent, "Info", info, sizeof info);
    EXPECT_STREQ(info, "sRGB IEC61966-2.1");
    DPObj* profile = dpDictValue(intent, "DestOutputProfile");
    ASSERT_TRUE(profile && profile->type == DP_STREAM);
    DPStream* s = profile->u.stream;
    // Three components match an RGB profile, and the Range then needs a lower and an upper bound
    // for each, six numbers in all.
    EXPECT_EQ(IntAt(s->dict, "N"), 3);
    EXPECT_EQ(dpObjGetArrayLen(dpDictValue(s->dict, "Range")), 6);
    // The stream holds the profile file as it is.
    std::string expected = readTextFile(ZV_SOURCE_DIR "/resources/fonts/outputintent.txt");
    // An ICC header is 128 bytes long. Asking for more than that rules out an empty file matching
    // an empty stream, and keeps the substr calls below within the data.
    ASSERT_GT(expected.size(), 128u);
    std::string data;
    ASSERT_EQ(dpStreamReset(s), 0);
    char chunk[4096];
    // The loop ends at zero and on a negative error result alike. A failed read therefore leaves
    // the data short, and the comparison with the file catches it.
    for (int64_t got; (got = dpStreamRead(s, chunk, sizeof chunk)) > 0;)
        data.append(chunk, size_t(got));
    dpStreamCloseFeeds(s);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(data.substr(36, 4), "acsp");  // an ICC profile's signature
    // Byte 16 of an ICC header starts the colour space signature, which is four characters long
    // and so padded with a space.
    EXPECT_EQ(data.substr(16, 4), "RGB ");
}

TEST_F(PdfaTest, MissingProfileFailsTheConversion) {
    ASSERT_NE(OpenPage("", ""), nullptr);
    // The fonts directory is moved to the test's own directory after the document is open, so the
    // profile is the thing that cannot be found. SetUp puts the setting right for the next test.
    dpSetBuiltInFontsDir(dir.c_str());
    EXPECT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "output intent file missing addOutputProfileStream()");
}

TEST_F(PdfaTest, FileIdentifierIsAddedOrKept) {
    struct Row {
        const char* trailer;
        bool kept;
    } rows[] = {
        {"", false},
        {"/ID [<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>]", true}};
    std::vector<std::string> made;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trailer);
        // The same input is converted twice per row. For the row without an ID this yields two
        // identifiers to compare; for the row that has one, both runs must return it unchanged.
        for (int copy = 0; copy < 2; copy++) {
            ASSERT_NE(OpenPage("", "", "", {}, "", row.trailer), nullptr);
            ASSERT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), 0) << kvnErrorText();
            DPArray* id = ArrayAt(dpDocGetTrailer(doc), "ID");
            ASSERT_NE(id, nullptr);
            ASSERT_EQ(dpArrayLen(id), 2);
            DPObj* first = dpArrayGetObj(id, 0);
            ASSERT_EQ(first->type, DP_STRING);
            ASSERT_EQ(first->u.str->length, 16u);
            std::string bytes(reinterpret_cast<const char*>(first->u.str->bytes), 16);
            if (row.kept) {
                // The identifier starts with a zero byte, so the length is given explicitly;
                // without it the string would end before its first character.
                EXPECT_EQ(
                    bytes,
                    std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff",
                                16));
            } else {
                made.push_back(bytes);
            }
        }
    }
    // New identifiers are random, not made from the file's name.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[0], made[1]);
}

TEST_F(PdfaTest, NamesAndPageEntriesPDFAForbidsAreRemoved) {
    // Entries to remove are mixed with ones to keep, so a cleaner that is too eager fails as well:
    // Dests must survive in Names, and LW in the graphics state. The content is empty, so GS1 is
    // never applied and no renderer is called for.
    ASSERT_NE(OpenPage("/Properties << /P0 << /Type /OCG /Name (layer) >> >> /ExtGState << /GS1 << "
                       "/ca 0.4 /CA 0.3 "
                       "/BM /Multiply /SMask << /S /Luminosity /G 11 0 R >> /LW 2 >> >>",
                       "",
                       "/Group << /S /Transparency /CS /DeviceRGB >> /AA << /O << /S /URI /URI (x) "
                       ">> >> /Thumb 12 0 R",
                       {{10, "<< /Type /OCG /Name (layer) >>"},
                        {11, PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")},
                        {12, "null"}},
                       "/Names << /JavaScript << /Names [] >> /EmbeddedFiles << /Names [] >> "
                       "/Dests << /Names [] >> >> "
                       "/OCProperties << /OCGs [10 0 R] /D << /ON [10 0 R] >> >>"),
              nullptr);
    ASSERT_EQ(dpDocConvertToPDFA(doc, nullptr, nullptr, nullptr), 0) << kvnErrorText();
    DPDict* page = Dict(3);
    EXPECT_EQ(dpDictRawValue(page, "Group"), nullptr);
    EXPECT_EQ(dpDictRawValue(page, "AA"), nullptr);
    EXPECT_EQ(dpDictRawValue(page, "Thumb"), nullptr);
    DPDict* resources = dpDictValueDict(page, "Resources");
    EXPECT_EQ(dpDictRawValue(resources, "Properties"), nullptr);
    // An unused transparent graphics state is made opaque; the rest stays.
    DPDict* state = dpDictValueDict(dpDictValueDict(resources, "ExtGState"), "GS1");
    ASSERT_NE(state, nullptr);
    // The transparent keys are given neutral values and stay in the dictionary: SMask becomes
    // None, Multiply becomes Normal, and the alphas 0.3 and 0.4 become 1.
    EXPECT_TRUE(dpObjIsName(dpDictValue(state, "SMask"), "None"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(state, "BM"), "Normal"));
    for (const char* key : {"CA", "ca"})
        EXPECT_EQ(dpObjGetReal(dpDictValue(state, key)), 1.0f) << key;
    EXPECT_NE(dpDictRawValue(state, "LW"), nullptr);
    DPDict* catalogue = dpDocGetCatalog(doc);
    EXPECT_EQ(dpDictRawValue(catalogue, "OCProperties"), nullptr);
    DPDict* names = dpDictValueDict(catalogue, "Names");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(dpDictRawValue(names, "JavaScript"), nullptr);
    EXPECT_EQ(dpDictRawValue(names, "EmbeddedFiles"), nullptr);
    EXPECT_NE(dpDictRawValue(names, "Dests"), nullptr);
}

// ---------------------------------------------------------------------------
// Display lists

// A blue rectangle drawn at half opacity.
const char kHalfOpaque[] = "/ExtGState << /GS0 << /ca 0.5 >> >>";
// The rectangle covers x from 20 to 80 and y from 20 to 60. It takes its transparency from
// whatever the resources define as GS0, so the same content serves for opacity and for blend
// modes.
const char kHalfOpaqueContent[] = "/GS0 gs 0 0 1 rg 20 20 60 40 re f";

// The test picture is square, so in a 60 x 40 box its side is the smaller 40. Centred on x = 50 it
// runs from 30 to 70, and in y it fills the box from 20 to 60. A row with -1 leaves the box
// unchecked, as the extent of text depends on font metrics.
TEST_F(PdfaTest, TransparentObjectsBecomePicturesInTheirBoxes) {
    struct Row {
        const char* name;
        std::string resources;
        const char* content;
        int kind;
        float left, right, low, high;  // the picture's box
    } rows[] = {
        // The square picture fitted into the 60 x 40 box, centred.
        {"path at half opacity", kHalfOpaque, kHalfOpaqueContent, DP_VIS_PATH, 30, 70, 20, 60},
        {"path in a blend mode", "/ExtGState << /GS0 << /BM /Multiply >> >>", kHalfOpaqueContent,
         DP_VIS_PATH, 30, 70, 20, 60},
        {"text at half opacity",
         std::string(kHalfOpaque) +
             " /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>",
         "/GS0 gs BT /F1 20 Tf 20 20 Td (WWW) Tj ET", DP_VIS_TEXT, -1, -1, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(OpenPage(row.resources, row.content), nullptr);
        DPPage* page = Page();
        ASSERT_NE(page, nullptr);
        // The object is counted beforehand, so that finding none afterwards means it was replaced
        // and not that it was never read.
        ASSERT_EQ(Count(Kinds(First(page)), row.kind), 1);
        Renders renders;
        ASSERT_EQ(makeVisListPDFACompatible(page, First(page), renderPng, nullptr, &renders), 0)
            << kvnErrorText();
        EXPECT_EQ(renders.calls, 1);
        // The list is fetched again from the page, since replacing objects may have taken away the
        // one that was first.
        std::vector<int> kinds = Kinds(dpPageGetVisListHead(page));
        EXPECT_EQ(Count(kinds, row.kind), 0);
        ASSERT_EQ(Count(kinds, DP_VIS_IMAGE), 1);
        DPVisObj* image = dpPageGetVisListHead(page);
        while (image && image->kind != DP_VIS_IMAGE) image = dpVisObjWalkNext(image);
        ASSERT_NE(image, nullptr);
        if (row.left < 0) continue;
        EXPECT_NEAR(image->bbox.left, row.left, 0.5);
        EXPECT_NEAR(image->bbox.right, row.right, 0.5);
        // The lower and upper edges are picked with min and max, so the check does not depend on
        // which of top and bottom is the larger.
        EXPECT_NEAR(std::min(image->bbox.top, image->bbox.bottom), row.low, 0.5);
        EXPECT_NEAR(std::max(image->bbox.top, image->bbox.bottom), row.high, 0.5);
    }
}

// Without a renderer the conversion must fail and not leave the transparent path in place. When
// the renderer itself fails, its own error gives way to KVN_ERR_PDFA with a message naming the
// object and the page.
TEST_F(PdfaTest, TransparentPathWithoutAWorkingRendererFailsTheConversion) {
    struct Row {
        const char* name;
        bool withRenderer;
        const char* says;
    } rows[] = {
        {"no renderer", false, "page 1 has a transparent Path and no renderer"},
        {"renderer fails", true, "the transparent Path of page 1 could not be flattened"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(OpenPage(kHalfOpaque, kHalfOpaqueContent), nullptr);
        // Made anew for each row, so the count starts at zero. It is passed in both rows, but
        // without the callback nothing touches it.
        Renders refusing{0, true};
        EXPECT_EQ(
            dpDocConvertToPDFA(doc, row.withRenderer ? renderPng : nullptr, nullptr, &refusing),
            KVN_ERR_PDFA);
        EXPECT_NE(strstr(kvnErrorText(), row.says), nullptr) << kvnErrorText();
        // A single call shows that a refusal is final and the object is not tried again.
        EXPECT_EQ(refusing.calls, row.withRenderer ? 1 : 0);
    }
}

// The graphics state sets all three transparency keys, but to their neutral values. Rasterising
// must depend on the values and not on the keys being present, since turning vector art into a
// picture loses quality.
TEST_F(PdfaTest, OpaqueObjectsAreNotRasterised) {
    ASSERT_NE(OpenPage("/ExtGState << /GS0 << /ca 1 /CA 1 /BM /Normal >> >>",
                       "/GS0 gs 0 0 1 rg 20 20 60 40 re f"),
              nullptr);
    DPPage* page = Page();
    Renders renders;
    ASSERT_EQ(makeVisListPDFACompatible(page, First(page), renderPng, nullptr, &renders), 0)
        << kvnErrorText();
    EXPECT_EQ(renders.calls, 0);
    EXPECT_EQ(Count(Kinds(dpPageGetVisListHead(page)), DP_VIS_PATH), 1);
}

// Both Separation colours are painted at full tint, where the function gives C1. For SepGray that
// is 1 + 1 x (0.25 - 1) = 0.25, and for SepRGB it is 1 0 0, so the first component is 1. The
// alternate space decides whether the result is Gray or RGB.
TEST_F(PdfaTest, ColoursOutsideGrayAndRGBAreConverted) {
    const std::string resources =
        "/ColorSpace << /SepRGB [/Separation /Spot /DeviceRGB 10 0 R] /SepGray [/Separation /Ink "
        "/DeviceGray 11 0 R] "
        ">> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    const std::map<int, std::string> more = {
        {10, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>"},
        {11, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0.25] /N 1 >>"},
    };
    ASSERT_NE(OpenPage(resources,
                       "BT /F1 12 Tf /SepRGB cs 1 scn 10 10 Td (A) Tj ET "
                       "BT /F1 12 Tf /SepGray cs 1 scn 10 40 Td (B) Tj ET "
                       "0 1 0 0 k 10 100 50 50 re f "
                       "0 0 0 1 K 10 190 m 100 190 l S "
                       "0.5 g 60 60 5 5 re f",
                       "", more),
              nullptr);
    DPPage* page = Page();
    // The pointers are gathered before converting and used again afterwards, which works because
    // these two functions change the colours inside the objects and leave the objects in the list.
    std::vector<DPVisObj*> painted;
    for (DPVisObj* o = First(page); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT || o->kind == DP_VIS_PATH) painted.push_back(o);
    ASSERT_EQ(painted.size(), 5u);
    for (DPVisObj* o : painted) {
        int rc = o->kind == DP_VIS_TEXT ? makeTextColoursPDFACompatible(page, o)
                                        : makePathColoursPDFACompatible(page, o);
        ASSERT_EQ(rc, 0);
    }
    // The rows follow the paint order of the content, one for each of the five objects counted
    // above, and are matched by index. A first of -1 skips the value check for CMYK, where the
    // numbers depend on the conversion used.
    struct Row {
        const char* name;
        bool stroke;
        uint8_t space;
        float first;
    } rows[] = {
        {"Separation over RGB text", false, DP_CS_DEVICE_RGB, 1.0f},
        {"Separation over Gray text", false, DP_CS_DEVICE_GRAY, 0.25f},
        {"CMYK fill", false, DP_CS_DEVICE_RGB, -1},
        {"CMYK stroke", true, DP_CS_DEVICE_RGB, -1},
        {"Gray fill unchanged", false, DP_CS_DEVICE_GRAY, 0.5f},
    };
    for (size_t i = 0; i < painted.size(); i++) {
        SCOPED_TRACE(rows[i].name);
        DPVisObj* o = painted[i];
        // Text refers to its fill through a pointer, while a path holds its fill and stroke as
        // members, so the address is taken for those.
        const DPColour* c = o->kind == DP_VIS_TEXT ? dpVisObjAsText(o)->fill
                            : rows[i].stroke       ? &dpVisObjAsPath(o)->stroke
                                                   : &dpVisObjAsPath(o)->fill;
        EXPECT_EQ(c->space, rows[i].space);
        EXPECT_EQ(c->count, rows[i].space == DP_CS_DEVICE_GRAY ? 1 : 3);
        // A device space needs no resource entry, so the name of the old one must not linger in
        // the colour.
        EXPECT_EQ(c->csName, nullptr);
        if (rows[i].first >= 0) {
            EXPECT_NEAR(c->comps[0], rows[i].first, 0.01);
        }
    }
}

TEST_F(PdfaTest, ConvertedColourSpacesLeaveTheResourcesAndNamedOnesStay) {
    // Black over CMYK is what a square is filled with; Gone does not resolve;
    // Spot (over RGB) is allowed; Cells is the space of an uncoloured
    // pattern still painted after the conversion.
    const std::string resources =
        "/ColorSpace << /Black [/Separation /Black /DeviceCMYK 10 0 R] /Gone 99 0 R "
        "/Spot [/Separation /Spot /DeviceRGB 11 0 R] /Cells [/Pattern /DeviceCMYK] >> "
        "/Pattern << /P0 12 0 R >>";
    const std::map<int, std::string> more = {
        {10, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"},
        {11, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>"},
        {12, PdfBuild::stream("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] "
                              "/XStep 4 /YStep 4 /Resources << >>",
                              "0 0 2 2 re f")},
    };
    // Black is used by the first square and Cells by the second, while Spot and Gone are never
    // painted. Spot staying shows that a space is not removed merely for being unused.
    ASSERT_NE(OpenPage(resources,
                       "/Black cs 1 scn 10 10 20 20 re f "
                       "/Cells cs 0 0 0 1 /P0 scn 10 100 50 50 re f",
                       "", more),
              nullptr);
    Renders renders;
    ASSERT_EQ(dpDocConvertToPDFA(doc, renderPng, nullptr, &renders), 0) << kvnErrorText();
    DPDict* pageDict = Dict(3);
    ASSERT_NE(pageDict, nullptr);
    DPDict* spaces =
        dpObjAsDict(dpDictValue(dpObjAsDict(dpDictValue(pageDict, "Resources")), "ColorSpace"));
    ASSERT_NE(spaces, nullptr);
    struct Row {
        const char* key;
        bool stays;
    } rows[] = {
        {"Black", false},
        {"Gone", false},
        {"Spot", true},
        {"Cells", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // The raw entry is looked up rather than its value. Gone leads to a missing object, so a
        // lookup by value could find nothing even if the key were still there.
        EXPECT_EQ(dpDictRawEntry(spaces, row.key) != nullptr, row.stays);
    }
    // The page still draws both squares.
    EXPECT_EQ(Count(Kinds(First(Page())), DP_VIS_PATH), 2);
}

// The content opens brackets in three ways: BDC with an inline dictionary, BMC with a tag alone,
// and BDC with a property list named in the resources. Each encloses one rectangle, so three paths
// afterwards show that the brackets went without their contents.
TEST_F(PdfaTest, MarkedContentBracketsGoAndPointsStay) {
    ASSERT_NE(OpenPage("/Properties << /L1 << /Lang (en) >> >>",
                       "/Span << /MCID 0 >> BDC 0 g 0 0 5 5 re f EMC /Artifact BMC 0 g 0 10 5 5 re f EMC "
                       "/P /L1 BDC 0 g 0 20 5 5 re f EMC /Tag MP /Tag << /A 1 >> DP"),
              nullptr);
    DPPage* page = Page();
    std::vector<int> before = Kinds(First(page));
    ASSERT_EQ(Count(before, DP_VIS_BDC) + Count(before, DP_VIS_BMC), 3);
    // The renderer may be null here because the rectangles are opaque.
    ASSERT_EQ(makeVisListPDFACompatible(page, First(page), nullptr, nullptr, nullptr), 0)
        << kvnErrorText();
    std::vector<int> after = Kinds(dpPageGetVisListHead(page));
    EXPECT_EQ(Count(after, DP_VIS_BDC) + Count(after, DP_VIS_BMC) + Count(after, DP_VIS_EMC), 0);
    // Points stay as they were read (the reader keeps DP points, not MP).
    EXPECT_EQ(Count(after, DP_VIS_MP), Count(before, DP_VIS_MP));
    EXPECT_EQ(Count(after, DP_VIS_DP), 1);
    EXPECT_EQ(Count(after, DP_VIS_PATH), 3);
}

// One argument is left out at a time, and each call must return null before replacing anything.
// The file x.png is never created, so a call that got past the argument check would have no
// picture to read.
TEST_F(PdfaTest, ReplacingNeedsPagePathAndObject) {
    ASSERT_NE(OpenPage("", "0 g 0 0 5 5 re f"), nullptr);
    DPPage* page = Page();
    DPVisObj* first = First(page);
    EXPECT_EQ(replaceVisWithImage(page, nullptr, first), nullptr);
    EXPECT_STREQ(kvnErrorText(), "arguments missing for replaceVisWithImage");
    EXPECT_EQ(replaceVisWithImage(nullptr, "x.png", first), nullptr);
    EXPECT_EQ(replaceVisWithImage(page, "x.png", nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_ARGS);
}

// ---------------------------------------------------------------------------
// The save

TEST_F(PdfaTest, SaveInPDFAModeWritesWhatPDFAAllows) {
    ASSERT_NE(
        OpenPage(
            "", "0 0 1 rg 20 20 60 40 re f", "", {},
            "/AcroForm << /Fields [] /NeedAppearances true >> /AA << /WC << /S /URI /URI (x) >> >> "
            "/OpenAction << /S /JavaScript /JS (app.alert(1)) >>"),
        nullptr);
    // The mode is set without naming a document, so it would carry over into later tests. The old
    // value is put back straight after the save and before any check that could leave the test
    // early.
    const int previous = dpGetPDFAMode();
    dpSetPDFAMode(1);
    // No conversion is called beforehand, so the output intent found in the written file must have
    // been added by the save itself.
    int rc = dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0);
    dpSetPDFAMode(previous);
    // Until the XMP packet is written, a PDF/A save is refused as a whole.
    if (rc && strstr(kvnErrorText(), "dpDocAddPDFAMetaData is not available"))
        GTEST_SKIP() << "the XMP metadata writer is not built";
    ASSERT_EQ(rc, 0) << kvnErrorText();
    std::string out = readTextFile(at("out.pdf"));
    // The header line takes nine bytes with its newline. The next line must be a comment holding
    // four bytes above 127, which mark the file as binary for programs that move it.
    EXPECT_EQ(out.substr(9, 6), "%\xe2\xe3\xcf\xd3\n");
    // The cross-reference has to be a plain table. The search for /XRef below makes sure that no
    // cross-reference stream was written in its place.
    EXPECT_NE(out.find("\nxref\n0 "), std::string::npos);
    EXPECT_EQ(out.find("/XRef"), std::string::npos);
    EXPECT_EQ(out.find("/NeedAppearances"), std::string::npos);
    EXPECT_EQ(out.find("/OpenAction"), std::string::npos);
    EXPECT_NE(out.find("/GTS_PDFA1"), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
}

}  // namespace
