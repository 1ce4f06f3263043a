// Root text steps (DocumentInfo, SaveText, AddParagraphStructure) and the
// Output steps SizeToGalley and LineCount.
#include "zadevodediz/commands/tscmd_textsteps.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlstyle.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"
#include "zadevodediz/commands/tscmd_place.h"
#include "zadevodediz/commands/tscmd_textbox.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Records the write error for the tag and hands back its code, so a step can fail and return in
// one statement.
int writeError(const char* name) {
    return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Unable to write xml file, error writing <%s> tag", name);
}

int tagMissing(const char* name, const char* parent) {
    return KVN_FAIL(KVN_ERR_READ_FAILED, "unable to read xml file, <%s> tag missing for <%s>", name,
                    parent);
}

// Folds the error code of tsAddTextElement into a null result, which callers turn into writeError
// with the tag's name. Callers pass stack buffers and strings they free straight afterwards, so
// this counts on the text being copied into textArena.
EzxmlNode* addElement(ServerContext* ctx, EzxmlNode* parent, const char* name,
                      const char* text = "") {
    EzxmlNode* e = nullptr;
    tsAddTextElement(ctx->textArena, parent, name, text, &e);
    return e;
}

// A page number child (from 1) of a step into a 0-based index of a page of
// the document; 11 naming it when missing, 19 beyond the document.
int readPageChild(ServerContext* ctx, EzxmlNode* element, const char* parent, int32_t* index) {
    // A separate flag is needed because index 0 is a real page, the first one, and so cannot stand
    // for a missing child.
    int found = 0;
    if (int rc = tsReadPageNumber(ctx, element, "PageNum", index, &found)) return rc;
    if (!found) return tagMissing("PageNum", parent);
    const int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    // The check is on the 0-based index while the message counts from 1: in a three-page document
    // index 2 passes and index 3 is refused as "Page 4 out of range".
    if (*index < 0 || *index >= count)
        return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range", int(*index + 1));
    return 0;
}

// ---------------------------------------------------------------------------
// DocumentInfo

int writePageBoxes(ServerContext* ctx, EzxmlNode* parent, int32_t index, EzxmlNode** out) {
    EzxmlNode* pageElement = addElement(ctx, parent, "Page");
    if (!pageElement) return writeError("Page");
    DPPage* page = dpDocGetPage(kvnDocGetEngineDoc(ctx->doc), index);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    // The boxes are copied into these locals so that the page can be freed before the first
    // element is written; the early returns below then have nothing to release.
    DPRect media{}, crop{}, bleed{}, trim{};
    int32_t hasBleed = 0, hasTrim = 0;
    dpPageGetMediaBox(page, &media);
    dpPageGetCropBox(page, &crop);
    dpPageGetBleedBox(page, &bleed, &hasBleed);
    dpPageGetTrimBox(page, &trim, &hasTrim);
    dpPageFree(page);
    char number[16];
    snprintf(number, sizeof number, "%d", int(index + 1));
    if (!addElement(ctx, pageElement, "PageNum", number)) return writeError("PageNum");
    // The CropBox is the reference. Edges up to 0.0005 apart count as equal, so a left edge of
    // 10.0004 against 10 is no difference, while 10.001 on one edge alone is enough to make the
    // box differ.
    auto differs = [&](const DPRect& r) {
        return std::fabs(r.top - crop.top) > 0.0005f || std::fabs(r.left - crop.left) > 0.0005f ||
               std::fabs(r.bottom - crop.bottom) > 0.0005f ||
               std::fabs(r.right - crop.right) > 0.0005f;
    };
    if (int rc = writeBoxElement(ctx, pageElement, "MediaBox", &media)) return rc;
    if (int rc = writeBoxElement(ctx, pageElement, "CropBox", &crop)) return rc;
    // MediaBox and CropBox are written unconditionally; BleedBox and TrimBox only when the getter
    // reported one and it says something the CropBox does not.
    if (hasBleed && differs(bleed))
        if (int rc = writeBoxElement(ctx, pageElement, "BleedBox", &bleed)) return rc;
    if (hasTrim && differs(trim))
        if (int rc = writeBoxElement(ctx, pageElement, "TrimBox", &trim)) return rc;
    if (out) *out = pageElement;
    return 0;
}

// The key of the page's Para resource that is a style the paragraph's own
// dictionary derives from (its Parent chain); none.
const char* paraResourceName(DPPage* page, DPDict* para) {
    // The result points into the page's resource dictionary and is not a copy, so it is good only
    // while the page is held. textAtLocation copies it before use.
    DPDict* resources = dpPageGetResources(page);
    DPDict* paras = resources ? dpObjAsDict(dpDocDictValue(page->doc, resources, "Para")) : nullptr;
    // Looks at eight dictionaries at most, the paragraph's own being the first. The limit also
    // ends a Parent chain that leads back to itself.
    for (int depth = 0; paras && para && depth < 8; depth++) {
        // Resolved dictionaries are matched by address, not by content: two styles with equal
        // entries are still different styles here.
        for (int32_t i = 0; i < paras->count; i++)
            if (dpObjAsDict(dpDocResolve(page->doc, &paras->entries[i].value)) == para)
                return paras->entries[i].key;
        para = dpObjAsDict(dpDocResolve(page->doc, dpDictRawValue(para, "Parent")));
    }
    return nullptr;
}

// A line's text as UTF-8 without its break marks (caller frees).
char* lineText(DPTLine* line) {
    std::u16string text;
    for (int32_t i = 0; i < dpTLGetNumChars(line); i++) {
        // Break marks carry no text of their own; they are dropped before the conversion so that
        // they do not turn into spaces below.
        if (dpTextIsBreak(line->chars[i])) continue;
        // One character can stand for several text units, so its whole string is walked. The
        // string is allocated for this call and freed at the end of the turn; a null one adds
        // nothing.
        ichar* c = dpTLGetUnicharStr(line, i);
        for (ichar* p = c; p && *p; p++)
            text.push_back(*p == DP_TEXT_SYNTHETIC_SPACE || *p < 0x20 ? u' ' : *p);
        free(c);
    }
    return istrtoUTF8Alloc(reinterpret_cast<const ichar*>(text.c_str()));
}

// One table serves the horizontal codes (L, C, R, F) and the vertical ones (T, B, M). An unknown
// code gives "None" and not null, so the result can go straight into an element's text.
const char* alignName(int code) {
    switch (code) {
    case 'L': return "Left";
    case 'C': return "Center";
    case 'R': return "Right";
    case 'F': return "Full";
    case 'T': return "Top";
    case 'B': return "Bottom";
    case 'M': return "Middle";
    default: return "None";
    }
}

// Finds the line under the point, widens it to its paragraph and writes a Para element with the
// box, alignment, id and lines. Bad input is an error, but a point without text, a paragraph
// without a box or one without an id returns 0 and writes nothing.
int textAtLocation(ServerContext* ctx, EzxmlNode* request) {
    static const char kWhat[] = "TextAtLocation";
    int32_t index = 0;
    if (int rc = readPageChild(ctx, request, kWhat, &index)) return rc;
    const char* xText = tsChildText(request, "X");
    if (!xText) return tagMissing("X", kWhat);
    const char* yText = tsChildText(request, "Y");
    if (!yText) return tagMissing("Y", kWhat);
    float x = 0, y = 0;
    if (int rc = tsReadReal(xText, "X", &x)) return rc;
    if (int rc = tsReadReal(yText, "Y", &y)) return rc;
    KVNPage* runwayPage = tsEditPage(ctx, index);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
    // The release is tied to leaving the function because many returns follow, and the lines,
    // galleys and ids used below belong to the held page.
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    DPPage* page = kvnPageGetEnginePage(runwayPage);
    kvnPageTransformPoint(runwayPage, &x, &y);
    DPTLine* found = nullptr;
    // Takes the first match in galley order, so where boxes overlap the earlier galley wins.
    // dpTLGetNext can run on into the next galley of a story, hence the test that the line still
    // belongs to g; without it the search would leave this galley.
    for (DPVisObj* g = page->galleys; g && !found; g = dpGalleyOf(g)->nextGalley)
        for (DPTLine* l = dpGalleyGetTLine(g); l && dpTLGetGalley(l) == g && !found;
             l = dpTLGetNext(l)) {
            // The edges belong to the box: a point exactly on left, right, top or bottom hits.
            // Lines without characters are passed over even when the point lies in them.
            const DPRect* r = dpTLGetBox(l);
            if (dpTLGetNumChars(l) > 0 && x >= r->left && x <= r->right && y >= r->bottom &&
                y <= r->top)
                found = l;
        }
    // A point off the text reports nothing.
    if (!found) return 0;
    // The selection serves only to measure the paragraph's box. The texts are read from the lines
    // themselves further down.
    DPTLSelection* sel = dpTLSelectPara(found);
    if (!sel) return 0;
    KVN_ON_EXIT { free(sel); };
    DPRect box{};
    if (dpTLSelectGetBBox(sel, &box, index) != 0) return 0;
    kvnPageTransformPoint(runwayPage, &box.left, &box.top);
    kvnPageTransformPoint(runwayPage, &box.right, &box.bottom);
    // The id recorded for the line on the page comes first; failing that, the key of the Para
    // resource its dictionary derives from. This is settled before the Para element is added, so a
    // paragraph without an id leaves no half-filled element behind.
    const char* paraId = dpPageFindParaOfTLine(page, found);
    if (!paraId) paraId = paraResourceName(page, dpTLGetParaDict(found, nullptr));
    if (!paraId) return 0;
    EzxmlNode* para = addElement(ctx, ctx->resultTree, "Para");
    if (!para) return writeError("Para");
    // Later output of the same step follows the current result, so ImageBBoxes asked for together
    // with TextAtLocation ends up under this Para.
    ctx->currentResult = para;
    if (int rc = writeBoxElement(ctx, para, "BBox", &box)) return rc;
    if (!addElement(ctx, para, "Align", alignName(dpTLGetAlign(found)))) return writeError("Align");
    // Holds 100 characters and the terminator; a longer id is cut.
    char id[101];
    snprintf(id, sizeof id, "%s", paraId);
    if (!addElement(ctx, para, "ParaID", id)) return writeError("ParaID");
    // One String per line of the paragraph.
    for (DPTLine* l = dpTLGetParaStart(found); l; l = dpTLGetNext(l)) {
        char* text = lineText(l);
        if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        EzxmlNode* s = addElement(ctx, para, "String", text);
        free(text);
        if (!s) return writeError("String");
        // Tested after the line is written, so the closing line of the paragraph is included. The
        // loop starts at the paragraph's first line, not at the line that was hit, and can follow
        // the paragraph into a linked galley.
        if (dpTLEndsPara(l)) break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// SizeToGalley and LineCount

int attrInt(EzxmlNode* element, const char* name, int32_t def, int32_t* out) {
    const char* text = ezxml_attr_plain(element, name);
    *out = def;
    // A missing attribute succeeds with the default already stored; one that is there but does not
    // parse returns the reader's error.
    return text ? tsReadInteger(text, name, out) : 0;
}

// Leaves the output untouched when the attribute is missing, unlike attrInt. sizeToGalley relies
// on that to carry a Gap over from the element before.
int attrReal(EzxmlNode* element, const char* name, float* out, bool* present = nullptr) {
    const char* text = ezxml_attr_plain(element, name);
    if (present) *present = text != nullptr;
    return text ? tsReadReal(text, name, out) : 0;
}

// Lines of the galley's chain from its first line to its last line of text.
int32_t countLines(DPVisObj* galley, DPTLine** last) {
    *last = dpGalleyGetLastTLine(galley);
    // A missing last line, or a last line without characters, makes the whole count 0, which both
    // callers turn into an error.
    if (!*last || dpTLGetNumChars(*last) == 0) return 0;
    int32_t n = 0;
    for (DPTLine* l = dpGalleyGetTLine(galley); l; l = dpTLGetNext(l)) {
        n++;
        // The last line is counted before the loop stops. Without this the count would run on
        // through any lines that follow it in the chain.
        if (l == *last) break;
    }
    return n;
}

// Moves the bottom of the page's CropBox to just under the galley's last line, then lowers it
// further to meet Multiple and MinHeight. With VerticalAlign the galley is stretched to the new
// height and its text placed in it; without it the extra height is only reported.
int sizeToGalley(ServerContext* ctx, EzxmlNode* element, float* gap) {
    int32_t pageIndex = 0, number = 0;
    DPVisObj* galley = tsFindGalley(element, ctx->doc, &pageIndex, &number);
    if (!galley) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    DPTLine* last = nullptr;
    if (countLines(galley, &last) == 0)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Galley for size to does not contain any lines");
    // These two start at 0 for each element, and 0 means no such demand. The gap belongs to the
    // caller and keeps its value between elements.
    float multiple = 0, minHeight = 0;
    if (int rc = attrReal(element, "Gap", gap)) return rc;
    if (int rc = attrReal(element, "Multiple", &multiple)) return rc;
    if (int rc = attrReal(element, "MinHeight", &minHeight)) return rc;
    DPPage* page = dpGalleyGetPage(galley);
    DPRect crop{};
    dpPageGetCropBox(page, &crop);
    const float top = crop.top;
    // The height wanted is the crop top down to the gap below the text. With top 800, last line
    // bottom 310 and gap 10, b is 300 and the height 500.
    const float b = dpTLGetBox(last)->bottom - *gap;
    float bottom = b, adjustment = 0;
    bool adjusted = false;
    if (multiple > 0) {
        // Rounds the height up to a whole number of multiples. Height 500 with Multiple 200 gives
        // n = 2; 400 is not 500, so bottom becomes 800 - 200 * 3 = 200 and the adjustment 300 -
        // 200 = 100.
        const float height = top - b;
        const float n = std::floor(height / multiple);
        adjusted = true;
        // A height that already is a multiple, within 0.0005, is kept. Without the tolerance,
        // rounding noise could add a whole extra multiple. It still counts as adjusted, with an
        // adjustment of 0.
        if (std::fabs(n * multiple - height) > 0.0005f) {
            bottom = top - multiple * (n + 1);
            adjustment = b - bottom;
        }
    }
    // Applied after Multiple and able to override it: with the bottom at 200 under a top of 800,
    // MinHeight 700 moves it to 100, and the height need no longer be a multiple. The adjustment
    // is measured from b again, here 200.
    if (minHeight > 0 && minHeight > top - bottom) {
        bottom = top - minHeight;
        adjustment = b - bottom;
        adjusted = true;
    }
    if (const char* valign = ezxml_attr_plain(element, "VerticalAlign")) {
        // VerticalAlign acts only when Multiple or MinHeight had a say; otherwise the page already
        // ends at the text and there is no height to spread. A value matching none of the names
        // below counts as top.
        if (adjusted) {
            int code = 'T';
            if (kvnStrcasecmp(valign, "Bottom") == 0)
                code = 'B';
            else if (kvnStrcasecmp(valign, "Middle") == 0)
                code = 'M';
            else if (kvnStrncasecmp(valign, "Full", 4) == 0) {
                // Matched on the first four letters, so FullPara comes here as well. The galley's
                // own autofit settings are the starting point, and only the overset condition and,
                // for FullPara, the leading mode are changed.
                code = 'F';
                DPAutofitParams params{};
                dpTLAutofitGetGalleyParams(&params, galley);
                params.onlyFitIfOverSet = 0;
                // The leading mode is raised to 2 only where leading was already switched on; a
                // galley that has it off keeps it off.
                if (kvnStrcasecmp(valign, "FullPara") == 0 && params.doLeading)
                    params.doLeading = 2;
                dpGalleySetAutofit(galley, &params);
            }
            DPRect box{};
            dpGalleyGetBBox(galley, &box);
            // The gap is added back so that it stays free between the box and the page edge:
            // bottom 200 with gap 10 puts the box bottom at 210.
            box.bottom = bottom + *gap;
            if (dpGalleySetBBox(galley, &box) != 0) return kvnErrorOr(KVN_ERR_INTERNAL);
            dpGalleySetVAlign(galley, code);
            // Comes last because the new box, alignment and autofit settings must be in place when
            // the lines are laid out again.
            if (int rc = dpTLReflow(dpGalleyGetTLine(galley))) return rc;
        }
    } else if (adjusted) {
        // Without VerticalAlign the galley stays as it is, and the caller learns how far the page
        // was extended below the text, "100.0000" in the example above. An exact multiple reports
        // 0.0000.
        EzxmlNode* e = addElement(ctx, ctx->currentResult, "SizeToGalley");
        if (!e) return writeError("SizeToGalley");
        char text[48];
        snprintf(text, sizeof text, "%.4f", double(adjustment));
        ezxml_set_attr(e, "HeightAdjustment", kvnChainStrdup(ctx->textArena, text));
    }
    // Only the bottom edge moves. Without Multiple and MinHeight it is simply b, the last line's
    // bottom less the gap.
    crop.bottom = bottom;
    return dpPageSetCropBox(page, &crop);
}

// Reports the number of lines of the galley tsFindGalley picks. A galley without text is an error
// and not a count of 0.
int lineCount(ServerContext* ctx, EzxmlNode* element) {
    int32_t pageIndex = 0, number = 0;
    DPVisObj* galley = tsFindGalley(element, ctx->doc, &pageIndex, &number);
    if (!galley) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    DPTLine* last = nullptr;
    const int32_t n = countLines(galley, &last);
    if (n == 0) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Galley does not contain any lines");
    char text[16];
    snprintf(text, sizeof text, "%d", int(n));
    EzxmlNode* e = addElement(ctx, ctx->currentResult, "LineCount", text);
    if (!e) return writeError("LineCount");
    // Both numbers go back to counting from 1. They name the galley really used, which the caller
    // cannot know when GalleyNum was left out.
    tsAddIntAttr(e, "PageNum", int(pageIndex + 1), ctx->textArena);
    tsAddIntAttr(e, "GalleyNum", int(number + 1), ctx->textArena);
    return 0;
}

}  // namespace

int writeBoxElement(ServerContext* ctx, EzxmlNode* parent, const char* name, const DPRect* rect) {
    EzxmlNode* box = addElement(ctx, parent, name);
    if (!box) return writeError(name);
    if (int rc = tsAddRectElements(rect, box, ctx)) return rc;
    char text[48];
    // Taken from the unrounded edges, not from the four-decimal texts: top 841.8898 and bottom 0
    // give "841.89".
    snprintf(text, sizeof text, "%.2f", double(rect->top - rect->bottom));
    if (!addElement(ctx, box, "Height", text)) return writeError("Height");
    snprintf(text, sizeof text, "%.2f", double(rect->right - rect->left));
    if (!addElement(ctx, box, "Width", text)) return writeError("Width");
    return 0;
}

int writeImageBoxes(ServerContext* ctx, DPDOC* doc, int32_t index, EzxmlNode* parent,
                    int withPageNum) {
    (void)doc;  // the runway document's pages carry their engine pages
    KVNPage* runwayPage = tsEditPage(ctx, index);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    DPPageRotation rotation{};
    dpPageGetRotation(kvnPageGetEnginePage(runwayPage), &rotation);
    int32_t count = 0;
    DItem** pictures = kvnPageGetImages(runwayPage, 0, &count, nullptr);
    // A null list is an error only with a negative count; with count 0 it is a page without
    // pictures, and the loop below does nothing.
    if (!pictures && count < 0) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(pictures); };
    for (int32_t i = 0; i < count; i++) {
        auto* pic = reinterpret_cast<PicItem*>(pictures[i]);
        // The name is looked up in the image's own dictionary or, for a stream, in the stream's
        // dictionary, and may be stored as a name or as a string.
        DPDict* dict = dpObjDictOrStreamDict(pic->imageValue);
        DPObj* name = dict ? dpDictValue(dict, "VanduName") : nullptr;
        std::string text;
        if (name && name->type == DP_NAME)
            text = name->u.name->text;
        else if (name && name->type == DP_STRING)
            if (char* s = dpObjGetString(name, nullptr)) text = s;
        // Pictures without a VanduName, with an empty one or with one of another type are left out
        // of the result.
        if (text.empty()) continue;
        EzxmlNode* image = addElement(ctx, parent, "Image");
        if (!image) return writeError("Image");
        if (withPageNum) tsAddIntAttr(image, "PageNum", int(index + 1), ctx->textArena);
        ezxml_set_attr(image, "Name", kvnChainStrdup(ctx->textArena, text.c_str()));
        DPRect box = pic->pageBox;
        // Turning the box with the page can exchange its edges, so they are put in order
        // afterwards: top 100 with bottom 300 becomes top 300 with bottom 100.
        pageRotRect(&rotation, &box);
        if (box.top < box.bottom) std::swap(box.top, box.bottom);
        if (box.left > box.right) std::swap(box.left, box.right);
        if (int rc = tsAddRectElements(&box, image, ctx)) return rc;
    }
    return 0;
}

// Answers the children of the request in a fixed order, whatever their order in the command: page
// count, page boxes, text at a point, image boxes. The first error ends the step, and elements
// written before it stay in the result tree.
int documentInfoStep(ServerContext* ctx) {
    EzxmlNode* request =
        ctx->commandTree ? ezxml_child_named(ctx->commandTree, "DocumentInfo") : nullptr;
    if (!ctx->doc || !request) return 0;
    EzxmlNode* info = addElement(ctx, ctx->resultTree, "DocumentInfo");
    if (!info) return writeError("DocumentInfo");
    ctx->currentResult = info;
    const int32_t pages = int32_t(kvnDocGetPageCount(ctx->doc));
    if (ezxml_child_named(request, "NumPages")) {
        char text[16];
        snprintf(text, sizeof text, "%d", int(pages));
        if (!addElement(ctx, info, "NumPages", text)) return writeError("NumPages");
    }
    // PageSizes asks for the whole document, so single PageSize elements beside it are not even
    // read.
    if (ezxml_child_named(request, "PageSizes")) {
        for (int32_t i = 0; i < pages; i++)
            if (int rc = writePageBoxes(ctx, info, i, nullptr)) return rc;
    } else {
        for (EzxmlNode* size = ezxml_child_named(request, "PageSize"); size; size = size->next) {
            if (!ezxml_child_named(size, "PageNum")) return tagMissing("PageNum", "PageSize");
            // One PageSize may hold several PageNum children, and each gives its own Page element,
            // repeated numbers included.
            for (EzxmlNode* n = ezxml_child_named(size, "PageNum"); n; n = n->next) {
                int32_t index = 0;
                if (!tsParsePageNumber(ctx, n->txt, &index)) return tsBadNumber(n->txt, "PageNum");
                if (index < 0 || index >= pages)
                    return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range", int(index + 1));
                EzxmlNode* page = nullptr;
                if (int rc = writePageBoxes(ctx, ctx->currentResult, index, &page)) return rc;
                ctx->currentResult = page;
            }
        }
    }
    if (EzxmlNode* at = ezxml_child_named(request, "TextAtLocation"))
        if (int rc = textAtLocation(ctx, at)) return rc;
    if (ezxml_child_named(request, "ImageBBoxes")) {
        // The parent is the current result: DocumentInfo itself, unless the page sizes or the text
        // lookup above moved it on to a Page or a Para.
        EzxmlNode* images = addElement(ctx, ctx->currentResult, "ImageBBoxes");
        if (!images) return writeError("ImageBBoxes");
        DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
        for (int32_t i = 0; i < pages; i++)
            if (int rc = writeImageBoxes(ctx, doc, i, images, 1)) return rc;
    }
    return 0;
}

// Works in two passes over the Para elements: the first only checks them, the second edits the
// pages. A bad page number or missing id in the last Para is thus found while the document is
// still unchanged.
int saveTextStep(ServerContext* ctx) {
    EzxmlNode* step = ctx->commandTree ? ezxml_child_named(ctx->commandTree, "SaveText") : nullptr;
    if (!step) return 0;
    if (!ctx->doc) return kvnErrorCode();
    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    // Every Para names its page and paragraph before any text is changed.
    for (EzxmlNode* para = ezxml_child_named(step, "Para"); para; para = para->next) {
        int32_t index = 0;
        if (int rc = readPageChild(ctx, para, "Para", &index)) return rc;
        if (!tsChildText(para, "ParaID")) return tagMissing("ParaID", "Para");
    }
    int32_t fonts = 0;
    dpDocGetFontList(doc, &fonts);
    for (EzxmlNode* para = ezxml_child_named(step, "Para"); para; para = para->next) {
        int32_t index = 0;
        // The result is not looked at because the first pass accepted this same element.
        readPageChild(ctx, para, "Para", &index);
        tsProgressLog(ctx, "Saving text of page %d", int(index + 1));
        KVNPage* runwayPage = tsEditPage(ctx, index);
        if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
        // Runs at the end of each turn of the loop, so one page is held at a time.
        KVN_ON_EXIT { kvnPageRelease(runwayPage); };
        dpDocGetFontList(doc, &fonts);
        char paraId[120];
        snprintf(paraId, sizeof paraId, "%s", tsChildText(para, "ParaID"));
        const int align = readAlign(tsChildText(para, "Align"));
        std::string text;
        for (EzxmlNode* s = ezxml_child_named(para, "String"); s; s = s->next) {
            // Lines are joined with a carriage return between them. Testing only for empty text
            // would lose an empty first line: with the second test, "" and "B" give a return
            // followed by "B".
            if (!text.empty() || s != ezxml_child_named(para, "String")) text += '\r';
            text += s->txt;
        }
        // An edit that fails ends the step at this Para; those before it have been edited by then.
        if (int rc =
                dpPageEditParaText(kvnPageGetEnginePage(runwayPage), text.c_str(), paraId, align))
            return rc;
    }
    return 0;
}

// Parses the named pages and marks them modified, then saves the document under changed engine
// switches so that the structure is written out. Without PageNum children no page is marked, but
// the save still takes place.
int addParagraphStructureStep(ServerContext* ctx) {
    EzxmlNode* step =
        ctx->commandTree ? ezxml_child_named(ctx->commandTree, "AddParagraphStructure") : nullptr;
    if (!step || !ctx->doc || !ctx->outputPath || !*ctx->outputPath) return 0;
    const int32_t pages = int32_t(kvnDocGetPageCount(ctx->doc));
    for (EzxmlNode* n = ezxml_child_named(step, "PageNum"); n; n = n->next) {
        int32_t index = 0;
        if (!tsParsePageNumber(ctx, n->txt, &index)) return tsBadNumber(n->txt, "PageNum");
        if (index < 0 || index >= pages)
            return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range", int(index + 1));
        tsProgressLog(ctx, "Adding structure to page %d", int(index + 1));
        KVNPage* runwayPage = tsEditPage(ctx, index);
        if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
        DPPage* page = kvnPageGetEnginePage(runwayPage);
        // A page that is already parsed is not parsed again. Marking it modified matters although
        // its content is unchanged, since the step wants the page written anew.
        int rc = page->parsed ? 0 : dpPageParse(page);
        if (!rc) dpPageSetModified(page);
        // Released before the code is examined, so the error path lets go of the page too. The
        // save switches are still untouched at this point and need no restoring.
        kvnPageRelease(runwayPage);
        if (rc) return rc;
    }
    // The text-line marks (galleys, paragraph styles) are written while
    // the document's styles are in force, and the paragraph resources they
    // name stay only without resource tidying and optimising.
    // Saved through a file beside the output and renamed over it, so a
    // failed save leaves the output as it was.
    const int styles = dpGetDocStylesActive(), tidy = dpGetTidyResources(),
              optimise = dpGetOptimiseSave();
    dpSetDocStylesActive(1);
    dpSetTidyResources(0);
    dpSetOptimiseSave(0);
    const int rc = tsSaveDocument(ctx);
    // Reopening the saved file sets the styles switch from the structure it
    // now holds: putting the old switch back would let the job's own save
    // strip the paragraph resources its marks name.
    if (rc) dpSetDocStylesActive(styles);
    // These two are restored whether or not the save worked; only the styles switch depends on the
    // outcome.
    dpSetTidyResources(tidy);
    dpSetOptimiseSave(optimise);
    return rc;
}

DPVisObj* tsFindGalley(EzxmlNode* element, KVNDoc* doc, int32_t* pageOut, int32_t* numberOut) {
    int32_t pageNum = 1, galleyNum = -1;
    if (attrInt(element, "PageNum", 1, &pageNum)) return nullptr;
    // Zero and negative page numbers are taken as page 1, not refused.
    if (pageNum <= 0) pageNum = 1;
    const char* given = ezxml_attr_plain(element, "GalleyNum");
    if (given && tsReadInteger(given, "GalleyNum", &galleyNum)) return nullptr;
    // Turns the count from 1 into an index: 1 becomes 0, and 0 also means the first galley. A
    // negative number stays as it is and is refused by the range check further down.
    if (given && galleyNum > 0) galleyNum--;
    const int32_t index = pageNum - 1;
    if (!doc || index >= int32_t(kvnDocGetPageCount(doc))) {
        KVN_ERROR(KVN_ERR_RANGE, "Page %d out of range", int(pageNum));
        return nullptr;
    }
    KVNPage* runwayPage = kvnDocGetPage(doc, index);
    if (!runwayPage) return nullptr;
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    if (kvnPageBeginEdit(runwayPage, nullptr) != 0) return nullptr;
    DPPage* page = kvnPageGetEnginePage(runwayPage);
    int32_t count = 0;
    DPVisObj** galleys = dpPageGetGalleys(page, &count);
    // Only the list is freed here; the galleys in it belong to the page.
    KVN_ON_EXIT { free(galleys); };
    if (!galleys || count == 0) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No Galleys on page %d", int(index));
        return nullptr;
    }
    if (!given) {
        // The lowest galley as the page shows it; the first on equal values.
        DPPageRotation rotation{};
        dpPageGetRotation(page, &rotation);
        float lowest = 0;
        for (int32_t i = 0; i < count; i++) {
            // A copy, because the rotation below writes into the quad and the galley must keep its
            // own.
            DPQuad quad = *dpVisObjGetQuad(galleys[i]);
            pageRotQuad(&rotation, &quad);
            DPRect r{};
            quadBounds(&r, &quad);
            // The negative galleyNum makes the first galley the starting value, so the 0 in lowest
            // is never compared. Bottoms of 300, 120 and 120 pick index 1.
            if (galleyNum < 0 || r.bottom < lowest) galleyNum = i, lowest = r.bottom;
        }
    }
    if (galleyNum < 0 || galleyNum >= count) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "Galley number %d on page %d does not exist", int(galleyNum),
                  int(index));
        return nullptr;
    }
    // The galley outlives the page's hold: the page stays loaded.
    if (page->useCount == 1 && !page->editCount) dpPageRetain(page);
    *pageOut = index;
    *numberOut = galleyNum;
    return galleys[galleyNum];
}

int tsOutputSteps(EzxmlNode* output, ServerContext* ctx) {
    float gap = 0;  // a Gap holds for the elements after it that give none
    // Sizing comes before counting because it can reflow a galley; LineCount then reports the
    // lines as they stand afterwards.
    for (EzxmlNode* e = ezxml_child_named(output, "SizeToGalley"); e; e = e->next)
        if (int rc = sizeToGalley(ctx, e, &gap)) return rc;
    for (EzxmlNode* e = ezxml_child_named(output, "LineCount"); e; e = e->next)
        if (int rc = lineCount(ctx, e)) return rc;
    return 0;
}
