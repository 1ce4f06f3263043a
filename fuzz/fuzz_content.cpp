// Fuzz target: the fuzzer's bytes as the content stream of a one-page
// document whose resources offer what text and marked content reach for: a
// simple font with Widths (F1), a composite Identity-H font with W and a
// ToUnicode map (F2), a Type 3 font (F3), an ExtGState (G1), a layer under
// Properties (OC1, hidden by the document's OCProperties) and a form
// XObject (X1). The page is parsed into its display list twice (a parsed
// page is parsed again from its content), its text lines are built and
// read (with every paragraph's leading, space after and the next tab stop
// after its first line's start), every word is selected (text, count and
// boxes) and the whole chain too; the page's annotations, whose appearance
// streams draw the same content, are read into records with their visual
// lists, and so are its form fields (text, check box, icon button, list
// box and signature drawn by the same appearances); then it is freed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

std::string gPath;

// The document around the content.
std::string document(const uint8_t* data, size_t size) {
    const std::string cmap = fuzzToUnicodeCMap();
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string appearanceResources =
        "/Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 9 0 R >> /ExtGState << /G1 << /CA 0.5 "
        "/ca 0.5 >> >> /XObject << /X1 10 0 R /Me 12 0 R >> >>";
    const std::string widths = fuzzSimpleWidths();
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [23 0 R 24 0 R] /DA (/Helv 0 Tf 0 g) "
        ">> /OCProperties << /OCGs [7 0 R] /D << /OFF [7 0 R] "
        "/Order [7 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R /F2 6 0 R /F3 9 0 R >> /ExtGState << /G1 << /CA 0.5 /ca 0.5 "
        "/LW 2 >> >> /Properties << /OC1 7 0 R >> /XObject << /X1 10 0 R >> >> /Annots [14 0 R "
        "15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 "
        "R] "
        ">>",
        fuzzStreamObject("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
        "/Widths [" +
            widths + "] /Encoding << /Differences [65 /A /Aacute 200 /uni0041 /g33] >> >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding /Identity-H "
        "/ToUnicode 8 0 R /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 "
        "/BaseFont /TestCID /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> /DW 1000 /W [32 [250 600] 100 200 500] /DW2 [880 -1000] "
        "/FontDescriptor << /Type /FontDescriptor /FontName /TestCID /Flags 32 "
        "/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
        "/CapHeight 700 /StemV 80 >> >>] >>",
        "<< /Type /OCG /Name (Layer) >>",
        fuzzStreamObject("", cmap),
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
        "0.001 0 0] /CharProcs << /a 11 0 R >> /Encoding << /Differences [97 /a] >> "
        "/FirstChar 97 /LastChar 97 /Widths [1000] >>",
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font "
                         "<< /F1 5 0 R >> >>",
                         "BT /F1 12 Tf 10 10 Td (form) Tj ET"),
        fuzzStreamObject("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
        // Appearances drawing the same content (one of them can draw itself).
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [0 0 50 50] " + appearanceResources,
                         content),
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [100 100 200 150] /Matrix [0 1 -1 0 "
                         "0 0] " +
                             appearanceResources,
                         content),
        "<< /Type /Annot /Subtype /Square /Rect [10 10 110 60] /CA 0.5 /AP << /N 12 0 R /D 13 0 R "
        ">> >>",
        "<< /Type /Annot /Subtype /StrikeOut /Rect [0 0 200 20] /QuadPoints [0 20 200 20 0 0 200 "
        "0] /AP << /N 12 0 R >> >>",
        "<< /Type /Annot /Subtype /Stamp /Rect [200 200 300 250] /AP << /N 13 0 R >> >>",
        "<< /Type /Annot /Subtype /FreeText /Rect [0 0 600 800] /AP << /N 12 0 R >> >>",
        "<< /Type /Annot /Subtype /Highlight /Rect [0 0 200 40] /C [1 1 0] /QuadPoints [0 40 200 "
        "40 0 20 200 20 0 20 100 20 0 0 100 0] /AP << /N 12 0 R >> >>",
        "<< /Type /Annot /Subtype /Squiggly /Rect [0 0 200 40] /C [0 1 0] /QuadPoints [0 40 200 "
        "40 0 20 200 20] >>",
        "<< /Type /Annot /Subtype /Caret /Rect [50 50 60 70] /C [0 0 1] >>",
        "<< /Type /Annot /Subtype /Square /Rect [300 300 400 350] /C [1 0 0] /BS << /W 3 >> >>",
        "<< /Type /Annot /Subtype /Underline /Rect [0 0 200 40] /C [0.5] /QuadPoints [0 40 200 "
        "40 0 20 200 20 5] >>",
        // Form fields whose appearances draw the same content.
        "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 1 /P 3 0 R /Rect [0 0 100 20] /V (a\rb) "
        "/MK << /BG [1] /BC [1 0 0] >> /AP << /N 12 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /P 3 0 R /Rect [0 30 20 50] /AS /On /AP << /N "
        "<< /On 12 0 R /Off 13 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /Rect [30 30 50 50] /MK << /I 12 0 R "
        ">> /A << /S /Hide >> /AP << /N 13 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /Rect [60 30 90 50] /Opt [[(a) (A)] "
        "(b)] /V [(b) 0] /AP << /N 12 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [100 100 400 200] /AP << /N 13 0 R >> >>",
    };
    return fuzzPdf(objects);
}

// The paragraph reads of every paragraph: its leading (the paragraph's and
// its first line's), space after, alignment and the next tab stop after its
// first line's start (the document's default stops when it has no dict).
// One walk per paragraph, so a chain costs time in proportion to its lines.
void readParagraphs(DPDOC* doc, DPTLine* first) {
    for (DPTLine* l = first; l; l = dpTLGetNextPara(l)) {
        const char* mode = nullptr;
        float leading = 0;
        int exact = 0;
        dpTLGetParaLeading(l, &mode, &leading);
        dpTLGetLineLeading(l, &exact);
        dpTLGetSpaceAfter(l);
        dpTLGetParaAlign(l);
        DPDict* para = tlGetParaDict(l);
        float x = l->count ? dpVisObjGetBBox(l->chars[0])->left : l->startX;
        DPDict* stop = dpParaGetNextTab(para ? para : dpDocGetDefaultPara(doc), x);
        dpTabGetType(stop);
        dpTabGetPos(stop);
    }
}

void readSelection(DPTLSelection* sel, int32_t pageNum) {
    if (!sel) return;
    free(dpTLSelectGetText(sel));
    DPRect box;
    dpTLSelectGetBBox(sel, &box, pageNum);
    dpTLSelectGetCharCount(sel);
    free(sel);
}

// A selection at every letter or digit that follows none, and of the chain.
void selectEveryWord(DPTLine* first, int32_t pageNum) {
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            int u = dpTLGetUnichar(l, i);
            int before = i ? dpTLGetUnichar(l, i - 1) : 0;
            bool word = u < 0x10000 && icisalnum(ichar(u));
            if (word && !(before && before < 0x10000 && icisalnum(ichar(before))))
                readSelection(dpTLSelectWord(l, i), pageNum);
        }
    readSelection(dpTLSelectChain(first), pageNum);
}

// The page's annotation records: each list built from an appearance that
// draws the content (scaled, turned, strokes made fills) or generated, its
// box and the appearance queries; the first record's list built again.
void readAnnotations(DPPage* page) {
    DPAnnot* first = dpPageGetAnnotList(page);
    for (DPAnnot* r = first; r; r = dpAnnotGetNext(r)) {
        DPRect box;
        dpVisListGetBBox(&box, r->normal.list, nullptr);
        dpAnnotUsesOwnAppearance(page, r);
        dpAnnotBBoxIsNotPage(page, r);
        dpAnnotLoadAppearanceFonts(page, r);
    }
    if (first) dpAnnotRebuildVisList(page, first);
}

// The page's form-field records, their lists and queries.
void readFormFields(DPPage* page) {
    for (DPFormField* f = dpPageGetFormFields(page); f; f = dpFormFieldGetNext(f)) {
        DPRect box;
        KVNChain* chain = nullptr;
        dpVisListGetBBox(&box, dpFormFieldGetVisList(f, &box, &chain), nullptr);
        dpFormFieldIsHidden(f);
        dpFormFieldIsOn(f);
        dpFormFieldGetNormalAppearance(page, f);
        dpPageFindFormFieldByDict(page, f->parent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("content", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, document(data, size))) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            dpPageParse(page);
            dpPageParse(page);
            int status = 0;
            DPTLine* first = tlwBuildPageLines(page, &status);
            for (DPTLine* l = first; l; l = l->next) {
                free(dpTLGetStr(l, 0, l->count));
                DPTLine* at = nullptr;
                int32_t index = 0;
                dpTLResolveCharPos(&at, &index, l, l->count + 1);
                dpTLFindClippingPath(l);
            }
            readParagraphs(doc, first);
            selectEveryWord(first, 0);
            readAnnotations(page);
            readFormFields(page);
            dpPageFree(page);
        }
        dpDocFree(doc);
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
