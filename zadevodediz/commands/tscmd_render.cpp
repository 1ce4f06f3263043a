// Rendering, image and conversion commands and the render readers.
#include "zadevodediz/commands/tscmd_render.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_num.h"
#include "global/text/utils_path.h"
#include "global/xml/ezxml.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/document/kvncompare.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvndownsample.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "zadevodediz/commands/tscmd_pages.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// The first %s takes the missing child's tag and the second its parent's, so the arguments go in
// the order "Width", "Render".
const char kMissingTag[] = "Unable to read xml file, <%s> tag missing for <%s>";

// Ignores letter case, and a null text matches no word, so callers can pass an absent attribute or
// child straight in and fall through to their default.
bool textIs(const char* text, const char* word) { return text && strcasecmp(text, word) == 0; }

// Null when no document is open, so the result has to be tested before use.
DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// The folders of the path and their missing parents.
int makeFolderOf(const std::string& path) {
    char dir[KVN_PATH_SIZE];
    if (int rc = splitPath(dir, nullptr, path.c_str())) return rc;
    // A bare file name leaves `dir` empty; there is then no folder to make and the call succeeds.
    return dir[0] ? kvnMakePath(dir, 1) : 0;
}

// An optional whole-number child; `found` tells whether it was there.
int readIntChild(EzxmlNode* element, const char* name, int32_t* out, bool* found) {
    // When the child is absent the call succeeds and leaves `*out` alone, so whatever the caller
    // put there beforehand serves as the default. Text that is present but unreadable is an error.
    const char* text = tsChildText(element, name);
    *found = text != nullptr;
    return text ? tsReadInteger(text, name, out) : 0;
}

// ---------------------------------------------------------------------------
// Render area

// The page box the Render element names (page mode), on the page as
// displayed.
int pageModeArea(ServerContext* ctx, EzxmlNode* render, DPPage* page, DPRect* area) {
    int present = 0;
    if (EzxmlNode* bbox = ezxml_child_named(render, "BBox")) {
        const char* name = bbox->txt ? bbox->txt : "";
        // Box names are matched with their exact case. A page without the named BleedBox or
        // TrimBox falls back to its MediaBox; text that is none of the three names is read as a
        // rectangle by the last branch.
        if (strcmp(name, "BleedBox") == 0 || strcmp(name, "TrimBox") == 0) {
            if (int rc = tsResolvePageBox(page, name, area, &present)) return rc;
            if (!present)
                if (int rc = tsResolvePageBox(page, "MediaBox", area, &present)) return rc;
        } else if (strcmp(name, "MediaBox") == 0) {
            if (int rc = tsResolvePageBox(page, "MediaBox", area, &present)) return rc;
        } else if (int rc = tsReadRect(ctx, bbox, area, "BBox", 1)) {
            return rc;
        }
    } else {
        // Without a BBox the CropBox is the area, and a Patch replaces it. A Patch beside a BBox
        // is not looked at, since the BBox branch comes first.
        if (int rc = tsResolvePageBox(page, "CropBox", area, &present)) return rc;
        if (EzxmlNode* patch = ezxml_child_named(render, "Patch")) {
            DPRect r{};
            if (int rc = tsReadRect(ctx, patch, &r, "Patch", 1)) return rc;
            // Normalising comes before the emptiness test, so a patch whose corners were given in
            // the opposite order still counts as a proper rectangle.
            rectNormalise(&r);
            if (rectIsEmpty(&r)) return KVN_FAIL(KVN_ERR_SYNTAX, "Empty render rect");
            *area = r;
        }
    }
    // A BBox read from the XML may have its edges either way round, so it is put in order and
    // tested here. readRenderSize later divides by this area's width and height, which is why an
    // empty one must not get past this point.
    rectNormalise(area);
    if (rectIsEmpty(area)) return KVN_FAIL(KVN_ERR_SYNTAX, "Empty render rect");
    // The boxes are in the page's own coordinates, so the turn comes last. Turning can exchange
    // the edges, hence the second normalise.
    DPPageRotation rotation{};
    dpPageGetRotation(page, &rotation);
    pageRotRect(&rotation, area);
    rectNormalise(area);
    return 0;
}

// The area of the text field `id` (field mode) on the page as displayed,
// and the pixel size Width x Height asks for: the field's box (with
// RenderFont, its first character in that font to the end of the font's
// run) grown by 10 points and kept within the CropBox, resized about its
// centre to the size at which 12-point text comes out 3 pixels to the
// point.
int fieldModeArea(EzxmlNode* render, int32_t id, KVNPage* runwayPage, DPPage* page,
                  PicStyle* picture, DPRect* area) {
    if (int rc = kvnPageBeginEdit(runwayPage, nullptr)) return rc;
    // The selection is released with free on every return below. `field` has to stay alive while
    // `first` and the run are worked out from it.
    KVNOwned<DPTLSelection, free> field(dpPageFindFieldTLine(page, id));
    if (!field)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Field %d not found on page %d", int(id),
                        int(page->pageNum + 1));
    DPRect box{};
    // `first` serves twice: it starts the run to be measured, and its font size sets the pixels
    // per point further down. Without RenderFont it is the field's first object.
    DPVisObj* first = field->start;
    if (const char* font = tsChildText(render, "RenderFont")) {
        first = dpTLSelectFindCharWithFont(field.get(), font);
        if (!first)
            return KVN_FAIL(KVN_ERR_NOT_EXIST, "No text in font '%s' in field %d", font, int(id));
        // With no run end found, the selection starts and ends at `first`, so the box covers that
        // one character.
        DPVisObj* end = dpTLSelectGetFontRunEnd(field.get(), first);
        KVNOwned<DPTLSelection, free> run(
            dpTLCreateSelection(field->tline, first, end ? end : first));
        if (!run || dpTLSelectGetBBox(run.get(), &box, page->pageNum) != 0)
            return kvnErrorOr(KVN_ERR_NOT_EXIST);
    } else if (int rc = dpTLSelectGetBBox(field.get(), &box, page->pageNum)) {
        return rc;
    }
    // The edges must be in order before the box is grown: with left and right exchanged, the 10
    // points would shrink it instead.
    rectNormalise(&box);
    box.left -= 10, box.right += 10, box.top += 10, box.bottom -= 10;
    DPRect crop{};
    int present = 0;
    if (int rc = tsResolvePageBox(page, "CropBox", &crop, &present)) return rc;
    rectNormalise(&crop);
    DPRect kept{};
    // Of the resulting box just the centre is used below, so clipping matters by moving that
    // centre onto the visible part. A field wholly outside the CropBox gets a box around the
    // origin, which puts the centre at 0,0 before the turn.
    if (rectIntersect(&kept, &box, &crop))
        box = kept;
    else
        box = DPRect{10, -10, -10, 10};
    DPPageRotation rotation{};
    dpPageGetRotation(page, &rotation);
    pageRotRect(&rotation, &box);
    rectNormalise(&box);
    // The pixels per point: 36 over the text's size as drawn (Tf size
    // times its matrix), wherever the size was put.
    const float size = std::fabs(dpTextGetFontSize(first));
    // Text drawn at 12 points gives 36 / 12 = 3 pixels per point and 24-point text gives 1.5, so
    // both come out equally large in the picture. A size of 0 would divide by zero and takes 3
    // instead.
    const float f = size > 0 ? 36 / size : 3;
    int32_t width = 0, height = 0;
    bool hasWidth = false, hasHeight = false;
    // Field mode needs both Width and Height, because the area is computed back from them; page
    // mode can do without either.
    if (int rc = readIntChild(render, "Width", &width, &hasWidth)) return rc;
    if (!hasWidth) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "Width", "Render");
    if (int rc = readIntChild(render, "Height", &height, &hasHeight)) return rc;
    if (!hasHeight) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "Height", "Render");
    if (width < 1) return KVN_FAIL(KVN_ERR_INVALID_ARG, "0 width in render");
    if (height < 1) return KVN_FAIL(KVN_ERR_INVALID_ARG, "0 height in render");
    // Turns the pixels asked for back into points around the centre. With Width 600 and f = 3,
    // halfW is 100 and the area is 200 points wide. DPRect's members run top, left, bottom, right,
    // with top the larger y.
    const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const float halfW = float(width) / f / 2, halfH = float(height) / f / 2;
    *area = DPRect{cy + halfH, cx - halfW, cy - halfH, cx + halfW};
    // The picture's proportions follow the area in whole points, at least 1 each way so the
    // divisions below hold. Width 100 and Height 50 at f = 3 give w = 33 and h = 17; the fitted
    // height is 100 / 33 * 17 = 52, more than 50, so the height stays 50 and the width becomes 33
    // * 50 / 17 = 97. The result does not exceed the size asked for.
    const float w = float(std::max(1L, std::lround(2 * halfW)));
    const float h = float(std::max(1L, std::lround(2 * halfH)));
    const long fitted = std::lround(float(width) / w * h);
    int32_t pixelsWide = width, pixelsHigh = height;
    if (height < fitted)
        pixelsWide = int32_t(std::lround(w * float(height) / h));
    else
        pixelsHigh = int32_t(fitted);
    kvnPicStyleSetScale(picture, KVN_PIC_SCALE_SET, float(pixelsWide), float(pixelsHigh));
    return 0;
}

// The pixel size from Scale, ScaleMode, Width, Height and Stretch for an
// area of w x h points, into the picture style.
int readRenderSize(ServerContext* ctx, EzxmlNode* render, float w, float h, PicStyle* picture) {
    // The job's own scale stands unless the element has a Scale. Width and Height are read later
    // and override what Scale and ScaleMode chose.
    float scale = ctx->renderScale;
    EzxmlNode* scaleElement = ezxml_child_named(render, "Scale");
    if (scaleElement)
        if (int rc = tsReadReal(scaleElement->txt, "Scale", &scale)) return rc;
    // Without a recognised ScaleMode the scale is a percentage for both directions. With one, it
    // is the pixel length of one side.
    int32_t mode = KVN_PIC_SCALE_PERCENT;
    float x = scale, y = scale;
    const char* scaleMode = scaleElement ? ezxml_attr_plain(scaleElement, "ScaleMode") : nullptr;
    // The other side follows the area's proportions: Scale 600 with mode "width" on 612 x 792
    // points gives 600 / 612 * 792 = 776 pixels high. "max" puts the scale on the longer side, and
    // a square area counts as wide.
    if (textIs(scaleMode, "width") || (textIs(scaleMode, "max") && h <= w)) {
        mode = KVN_PIC_SCALE_SET;
        y = float(std::lround(scale / w * h));
    } else if (textIs(scaleMode, "height") || (textIs(scaleMode, "max") && h > w)) {
        mode = KVN_PIC_SCALE_SET;
        x = float(std::lround(scale / h * w));
    }
    // A value of -1 means the same as leaving the element out. 0 and the other negative numbers
    // are refused.
    int32_t width = -1, height = -1;
    bool hasWidth = false, hasHeight = false;
    if (int rc = readIntChild(render, "Width", &width, &hasWidth)) return rc;
    if (int rc = readIntChild(render, "Height", &height, &hasHeight)) return rc;
    if (hasWidth && width != -1 && width < 1)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "0 width in render");
    if (hasHeight && height != -1 && height < 1)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "0 height in render");
    const bool fixedWidth = hasWidth && width != -1, fixedHeight = hasHeight && height != -1;
    if (fixedWidth && fixedHeight) {
        mode = KVN_PIC_SCALE_SET;
        x = float(width);
        y = float(height);
        // Without Stretch, Width and Height are limits and the picture keeps the area's
        // proportions. For 600 x 600 on 612 x 792 points the fitted height is 776, which is too
        // much, so the height stays 600 and the width becomes 600 / 792 * 612 = 464. With Stretch
        // the picture is 600 x 600 and distorted.
        if (!ezxml_child_named(render, "Stretch")) {
            const long fitted = std::lround(float(width) / w * h);
            if (fitted <= height)
                y = float(fitted);
            else
                x = float(std::lround(float(height) / h * w));
        }
    } else if (fixedWidth) {
        // With one side given, the other is worked out from the area's proportions, so nothing is
        // distorted.
        mode = KVN_PIC_SCALE_SET;
        x = float(width);
        y = float(std::lround(float(width) / w * h));
    } else if (fixedHeight) {
        mode = KVN_PIC_SCALE_SET;
        y = float(height);
        x = float(std::lround(float(height) / h * w));
    }
    kvnPicStyleSetScale(picture, mode, x, y);
    return 0;
}

// ---------------------------------------------------------------------------
// One render of a page to a file

struct RenderOutcome {
    // Stays empty when the render fails before the file name is expanded, so a reader of a failed
    // outcome must allow for that.
    std::string path;
    // All zero until the render itself has run; failures before it leave it so.
    DPRect rendered{};
};

// Renders the page (0-based) under the Render element's settings to the
// file its File child names, expanded for that page. With `ignoreRotation`
// the page is drawn upright and its /Rotate put back afterwards.
int renderPageToFile(ServerContext* ctx, EzxmlNode* render, int32_t index, TSRenderStyle* style,
                     bool ignoreRotation, RenderOutcome* outcome) {
    const char* file = tsChildText(render, "File");
    if (!file) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "File", "Render");
    // The sign is tested before the cast; a negative index would otherwise turn into a huge
    // unsigned number.
    if (index < 0 || uint32_t(index) >= kvnDocGetPageCount(ctx->doc))
        return KVN_FAIL(KVN_ERR_RANGE, "Invalid page number - %d", int(index));
    // Has to come before the file name is expanded, since the expansion takes no page argument and
    // works from the context. The page stays current after the render.
    kvnDocSetCurrentPage(ctx->doc, index);
    if (int rc = tsExpandFileName(ctx, file, &outcome->path)) return rc;
    if (int rc = makeFolderOf(outcome->path)) return rc;
    KVNPage* page = kvnDocGetPage(ctx->doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    // Exit blocks run in reverse order, so the rotation block further down puts /Rotate back
    // before the page is released here.
    KVN_ON_EXIT { kvnPageRelease(page); };
    DPPage* engine = kvnPageGetEnginePage(page);
    if (!engine) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // The original value is kept for the way out. A page that has no rotation is not touched, so
    // there is nothing to put back for it.
    const int32_t rotate = dpPageGetRotate(engine);
    const bool turned = ignoreRotation && rotate != 0;
    // The turn is removed before tsReadRenderArea runs, because the area is worked out for the
    // page as displayed and must match what gets drawn.
    if (turned)
        if (int rc = dpPageSetRotate(engine, 0)) return rc;
    // The rotation goes back whatever the render's outcome.
    KVN_ON_EXIT {
        if (!turned) return;
        KVNErrorKeeper kept;
        dpPageSetRotate(engine, rotate);
    };
    kvnPicStyleSetRenderFont(style->picture, tsChildText(render, "RenderFont"));
    // Besides filling `area`, the call puts the pixel size, DPI and colour depth into the picture
    // style, so it must come before the render.
    TSRenderArea area{};
    if (int rc = tsReadRenderArea(ctx, render, index, page, style->picture, &area)) return rc;
    // Both entries hold the same rectangle. The block keeps plain pointers to this array and to
    // the path's characters, so both must live until kvnPageRender returns.
    DPRect areas[2];
    rectSwapMidCopy(&areas[0], &area.area);  // runway order
    areas[1] = areas[0];
    KVNRenderBlock block{};
    block.page = page;
    block.area = areas;
    block.style = style->style;
    block.path = outcome->path.c_str();
    block.quiet = 1;
    // In field mode these options, the smoothing resolution and the field colours keep their zero
    // values, since tsReadRenderArea reads them for page mode alone.
    block.option2 = area.printing;
    block.option3 = area.subhinting;
    block.smoothingDpi = area.smoothRez;
    block.showFieldColours = uint8_t(area.showFields);
    int rc = kvnPageRender(&block);
    // Copied before the result is looked at, so a failed render also hands back whatever rectangle
    // the block holds.
    outcome->rendered = block.rendered;
    return rc;
}

// Reads the current error state, so it has to be called before kvnErrorClear.
void logRenderFailure(ServerContext* ctx, const RenderOutcome& outcome) {
    kvnLogWrite(ctx->log, "%s, %s: %s", kvnErrorName(kvnErrorCode()), kvnErrorText(),
                outcome.path.c_str());
}

// ---------------------------------------------------------------------------
// "Render"

struct RenderRun {
    // Passed through tsForEachPage as its untyped user pointer. It borrows the command and the
    // style, which belong to tsCmdRender and outlive the pass.
    EzxmlNode* command;
    TSRenderStyle* style;
    bool ignoreRotation;
};

// Adds a BBox element for the page whether or not the render worked; after an early failure its
// rectangle is all zeros. Failing to add the element is not reported, and the return value is the
// render's own.
int renderPage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode* result, void* user) {
    auto* run = static_cast<RenderRun*>(user);
    RenderOutcome outcome;
    int rc = renderPageToFile(ctx, run->command, index, run->style, run->ignoreRotation, &outcome);
    if (rc) logRenderFailure(ctx, outcome);
    EzxmlNode* bbox = nullptr;
    {
        KVNErrorKeeper kept;  // the render's failure is the one reported
        if (tsAddTextElement(ctx->textArena, result, "BBox", "", &bbox) == 0) {
            tsAddIntAttr(bbox, "PageNum", int(index + 1), ctx->textArena);
            tsAddRectElements(&outcome.rendered, bbox, ctx);
        }
    }
    return rc;
}

// ---------------------------------------------------------------------------
// "Downsample Images"

int readClassSettings(EzxmlNode* image, int32_t* threshold, int32_t* target, int32_t* quality) {
    // Settings not given keep their present values, so `found` need not be looked at here.
    // `quality` is null for one-bit images, which have no JPEG setting.
    if (EzxmlNode* dpi = ezxml_child_named(image, "DPI"))
        if (const char* above = ezxml_attr_plain(dpi, "above"))
            if (int rc = tsReadInteger(above, "above", threshold)) return rc;
    bool found = false;
    if (int rc = readIntChild(image, "NewDPI", target, &found)) return rc;
    if (quality)
        if (int rc = readIntChild(image, "JPEGQuality", quality, &found)) return rc;
    return 0;
}

// Format of colour and grey images: 1 JPEG, 2 Flate, 0 as they were.
int32_t photoFormat(const char* text, int32_t current) {
    if (!text) return current;
    // The first letter alone decides: "JPEG" gives 1, "zip" gives 2, and an empty or other text
    // keeps the current value. The cast is needed because tolower is undefined for negative char
    // values.
    const char first = char(tolower(static_cast<unsigned char>(text[0])));
    return first == 'j' ? 1 : first == 'z' ? 2 : current;
}

struct DownsampleRun {
    KVNDownsampleSettings settings;
};

// A failed downsample becomes a warning in the page's own element and the function still returns
// 0. Just a page that can't be fetched or an element that can't be added counts as a failure for
// tsForEachPage.
int downsamplePage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode* result, void* user) {
    auto* run = static_cast<DownsampleRun*>(user);
    KVNPage* page = kvnDocGetPage(ctx->doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { kvnPageRelease(page); };
    tsProgressLog(ctx, "Downsampling images on page %d", int(index + 1));
    int32_t count = 0;
    // The code is held back until the page's element exists, since the warning has to go into that
    // element.
    const int rc = kvnPageDownsampleImages(page, &run->settings, &count, nullptr, nullptr);
    EzxmlNode* element = nullptr;
    if (int added = tsAddTextElement(ctx->textArena, result, "Page", "", &element)) return added;
    tsAddIntAttr(element, "PageNo", int(index + 1), ctx->textArena);
    tsAddIntAttr(element, "NoSampled", int(count), ctx->textArena);
    // The warning takes its code and text from the error state, so an error is recorded first when
    // the call left none.
    if (rc) {
        // The page says what went wrong; the other pages go on.
        if (!kvnErrorCode()) KVN_ERROR(rc, "Downsampling failed");
        // tsSetResultWarning is given no element and works through the context, so the page's
        // element stands in as the current result for that one call and the former one is put
        // back.
        EzxmlNode* current = ctx->currentResult;
        ctx->currentResult = element;
        tsSetResultWarning(ctx, kvnErrorCode(), kvnErrorText());
        ctx->currentResult = current;
        kvnErrorClear();  // reported in the page's element
    }
    return 0;
}

// ---------------------------------------------------------------------------
// "Convert To Black"

int blackenPage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void*) {
    tsProgressLog(ctx, "Converting page %d to black", int(index + 1));
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    DPPage* page = dpDocGetPage(doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // The code is kept in a variable so that the page is freed on failure as well.
    int rc = dpPageConvertToBlack(page);
    dpPageFree(page);
    return rc;
}

// Sets the restriction to 'A' before loadPageRange, so a caller need not rely on what the
// character held before.
int readRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
              char* restriction) {
    *restriction = 'A';
    return loadPageRange(ctx, command, first, last, restriction);
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers

int renderDocumentPagesLoadInfoFromXML(ServerContext* ctx, EzxmlNode* render, TSRenderStyle* out) {
    *out = TSRenderStyle{};
    // Fails before anything is created, so the caller has nothing to free. That matters because
    // callers set up their clean-up after this function has succeeded.
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No doc for renderDocumentPagesLoadInfoFromXML");
    // The presence of the element is enough; its text is not read. The other branch switches the
    // display off explicitly, so a setting left on the document does not show up in this render.
    if (ezxml_child_named(render, "ShowEdits")) {
        if (int rc = dpSetChangeCol(255, 0, 0)) return rc;
        dpDocSetShowEdits(doc, 0, 100000);
    } else {
        dpDocSetShowEdits(doc, 0, 0);
    }
    // The features must be saved before they are changed at the end of this function;
    // tsRenderStyleFree writes these saved values back.
    kvnDocGetFeatures(ctx->doc, &out->features, &out->xFeatures);
    out->style = kvnStyleCreate(ctx->runway);
    out->picture = kvnPicStyleCreate();
    // Either object may be the one that is missing. The caller's clean-up is not in place yet, so
    // the half-built style is released here.
    if (!out->style || !out->picture) {
        tsRenderStyleFree(ctx, out);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    const char* format = ezxml_attr_plain(render, "FileFormat");
    // JPEG with CMYK and Lab conversion is the default, so "jpg", an unknown name and a missing
    // attribute all end up here. The other formats replace the whole set of bits, conversions
    // included.
    uint32_t bits = KVN_PIC_JPEG | KVN_PIC_CONVERT_CMYK | KVN_PIC_CONVERT_LAB;
    if (textIs(format, "png"))
        bits = KVN_PIC_PNG;
    else if (textIs(format, "tif") || textIs(format, "tiff"))
        bits = KVN_PIC_TIFF;
    else if (textIs(format, "bitmap") || textIs(format, "bmp"))
        bits = KVN_PIC_BMP;
    kvnPicStyleSetFormat(out->picture, bits);
    // Transparency is passed on for PNG and TIFF; for JPEG and BMP the element is ignored.
    if ((bits == KVN_PIC_PNG || bits == KVN_PIC_TIFF) &&
        textIs(tsChildText(render, "Transparent"), "true"))
        kvnPicStyleSetTransparent(out->picture, 1);
    // Renders draw the page's text; the document's own words come back at
    // the end.
    kvnDocSetFeatures(ctx->doc, 0x04000101u, 0);
    kvnStyleSetPicStyle(out->style, out->picture);
    return 0;
}

void tsRenderStyleFree(ServerContext* ctx, TSRenderStyle* style) {
    if (!style) return;
    // A null style means the saved features were never put to use or were already restored.
    // Writing them back then could overwrite the document's features with zeros.
    if (style->style) kvnDocSetFeatures(ctx->doc, style->features, style->xFeatures);
    if (DPDOC* doc = engineOf(ctx)) dpDocSetShowEdits(doc, 0, 0);
    // The style refers to the picture style, so it goes first. The two are freed separately, and
    // the reset below leaves no stale pointers for a second call.
    kvnStyleFree(style->style);
    kvnPicStyleFree(style->picture);
    *style = TSRenderStyle{};
}

int tsReadRenderArea(ServerContext* ctx, EzxmlNode* render, int32_t page, KVNPage* runwayPage,
                     PicStyle* picture, TSRenderArea* out) {
    *out = TSRenderArea{};
    (void)page;
    DPPage* engine = kvnPageGetEnginePage(runwayPage);
    if (!engine) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    bool found = false;
    // ParaID chooses between the two modes. In field mode the size comes from Width, Height and
    // the text size, and Scale is not consulted.
    if (const char* paraId = tsChildText(render, "ParaID")) {
        int32_t id = 0;
        if (int rc = tsReadInteger(paraId, "ParaID", &id)) return rc;
        if (int rc = fieldModeArea(render, id, runwayPage, engine, picture, &out->area)) return rc;
    } else {
        if (int rc = pageModeArea(ctx, render, engine, &out->area)) return rc;
        // 144 stands unless a SmoothRez child replaces it.
        out->smoothRez = 144;
        if (int rc = readIntChild(render, "SmoothRez", &out->smoothRez, &found)) return rc;
        out->printing = textIs(tsChildText(render, "Printing"), "true");
        out->subhinting = textIs(tsChildText(render, "Subhinting"), "true");
        out->showFields = textIs(tsChildText(render, "ShowFields"), "true");
        // Measured after the area has been turned, so a 612 x 792 page with a quarter turn gives w
        // = 792 and h = 612, and the picture's width follows the page as seen.
        const float w = out->area.right - out->area.left, h = out->area.top - out->area.bottom;
        if (int rc = readRenderSize(ctx, render, w, h, picture)) return rc;
    }
    // DPI and ColourDepth apply to both modes. The DPI is set when the child is present, whatever
    // its value, and otherwise left as the picture style has it.
    int32_t dpi = 0;
    if (int rc = readIntChild(render, "DPI", &dpi, &found)) return rc;
    if (found) kvnPicStyleSetDPI(picture, dpi);
    if (const char* depth = tsChildText(render, "ColourDepth"))
        if (int rc = kvnPicStyleSetColourFormat(picture, depth)) return rc;
    return 0;
}

int tsReadDownsampleSettings(EzxmlNode* command, KVNDownsampleSettings* out) {
    *out = KVNDownsampleSettings{};
    // In ezxml `next` leads to the next sibling with the same tag, so the loop meets Image
    // elements alone. A later one of the same type overrides just the values it gives, and an
    // unknown type is skipped.
    for (EzxmlNode* image = ezxml_child_named(command, "Image"); image; image = image->next) {
        const char* type = ezxml_attr_plain(image, "type");
        const char* format = tsChildText(image, "Format");
        if (textIs(type, "colour")) {
            if (int rc = readClassSettings(image, &out->colourThreshold, &out->colourTarget,
                                           &out->colourQuality))
                return rc;
            out->colourOutput = photoFormat(format, out->colourOutput);
            // These two flags are read from the colour element alone and count by their presence.
            // Nothing in the loop switches them off again.
            if (ezxml_child_named(image, "ConvertToGreyScale")) out->convertToGrey = 1;
            if (ezxml_child_named(image, "ConvertInlineImages")) out->includeInline = 1;
        } else if (textIs(type, "grey")) {
            if (int rc = readClassSettings(image, &out->greyThreshold, &out->greyTarget,
                                           &out->greyQuality))
                return rc;
            out->greyOutput = photoFormat(format, out->greyOutput);
        } else if (textIs(type, "mono")) {
            if (int rc = readClassSettings(image, &out->monoThreshold, &out->monoTarget, nullptr))
                return rc;
            // The runway numbers one-bit outputs 1 CCITT, 3 Flate (its 2 is
            // group 4 alone).
            if (textIs(format, "CCITT3") || textIs(format, "CCITT4"))
                out->monoOutput = 1;
            else if (format && tolower(static_cast<unsigned char>(format[0])) == 'z')
                out->monoOutput = 3;
        }
    }
    // A child of the command itself, not of an Image, so it is not tied to one image type.
    if (ezxml_child_named(command, "RemoveAllHiddenImageData")) out->cropToVisible = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Handlers

int tsCmdRender(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    TSRenderStyle style{};
    if (int rc = renderDocumentPagesLoadInfoFromXML(ctx, command, &style)) return rc;
    // Set up before the page range is read, so a bad range also gives the document its features
    // back.
    KVN_ON_EXIT { tsRenderStyleFree(ctx, &style); };
    int32_t first = 0, last = -1;
    char restriction = 'A';
    if (int rc = readRange(ctx, command, &first, &last, &restriction)) return rc;
    // IgnoreRotation counts by its presence: the element switches it on even when its text says
    // "false".
    RenderRun run{command, &style, ezxml_child_named(command, "IgnoreRotation") != nullptr};
    if (int rc =
            tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, renderPage, &run))
        return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsCmdDownsampleImages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DownsampleRun run{};
    // The settings are read once, before the range and the pages, so a malformed number fails the
    // command before a page has been changed.
    if (int rc = tsReadDownsampleSettings(command, &run.settings)) return rc;
    int32_t first = 0, last = -1;
    char restriction = 'A';
    if (int rc = readRange(ctx, command, &first, &last, &restriction)) return rc;
    return tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, downsamplePage,
                         &run);
}

int tsCmdConvertToBlack(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    int32_t first = 0, last = -1;
    char restriction = 'A';
    if (int rc = readRange(ctx, command, &first, &last, &restriction)) return rc;
    // The pass's code goes to tsFinishTolerantPass instead of being returned, so failing pages do
    // not fail the command. An unreadable page range still does, through the return above.
    tsFinishTolerantPass(
        ctx, command,
        tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, blackenPage, nullptr));
    return 0;
}

int tsCmdConvertPDFA(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    static const char* const kTypes[] = {"pdf/a-1b", "pdf/a-2b", "pdf/a-2u", "pdf/a-3b",
                                         "pdf/a-3u"};
    const char* type = tsChildText(command, "Type");
    // A missing or empty Type switches the mode on. This also protects the loop below: with `on`
    // already true, strcmp is not reached with a null type.
    bool on = !type || !*type;
    // The comparison is exact, so "PDF/A-1b" in capitals matches nothing and the mode is switched
    // off.
    for (const char* known : kTypes) on = on || strcmp(type, known) == 0;
    dpSetPDFAMode(on ? 1 : 0);
    // A note is added when a known variant other than the first was asked for, for example
    // "pdf/a-2u". The default and "pdf/a-1b" itself pass without one.
    if (on && type && *type && strcmp(type, kTypes[0]) != 0) {
        char text[160];
        snprintf(text, sizeof text, "'%.40s' is saved as PDF/A-1b, the one variant written", type);
        // The note is copied into the arena because `text` is gone when this block ends.
        tsAddInfo(ctx, kvnChainStrdup(ctx->textArena, text));
    }
    return 0;
}

int tsCmdCompare(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    const char* file = tsChildText(command, "File");
    if (!file) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s", "File");
    if (int rc = kvnCheckFileName(file)) return rc;
    KVNDoc* other = kvnDocCreate(ctx->runway, file, 0);
    if (!other) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    // The comparison below points at this document. Its own clean-up is registered later and so
    // runs first, while the document still exists.
    KVN_ON_EXIT { kvnDocFree(other); };
    const char* output = tsChildText(command, "Output");
    if (!output) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s", "Output");
    std::string outputPath;
    if (int rc = tsExpandFileName(ctx, output, &outputPath)) return rc;
    if (int rc = makeFolderOf(outputPath)) return rc;
    KVNCompare compare{};
    compare.runway = ctx->runway;
    compare.mode = KVN_COMPARE_VISUAL;
    compare.docA = ctx->doc;
    compare.docB = other;
    compare.outputPath = outputPath.c_str();
    // Registered before the comparison runs, so whatever a failed comparison had already allocated
    // is released too.
    KVN_ON_EXIT { kvnCompareFree(&compare); };
    if (int rc = kvnComparePDFs(&compare)) return rc;
    // The formatted text is copied into a string at once, so it does not depend on the formatter's
    // buffer. The average is already a percentage and is not multiplied by 100.
    std::string total = std::string(kvnFormatRealRing("%.2f", compare.average)) + "%";
    if (int rc = tsAddTextElement(ctx->textArena, result, "TotalDistortion", total.c_str()))
        return rc;
    // Without figures for single pages the result ends with the total and has no PagesThatDiffer
    // element.
    if (!compare.pageDiffs) return 0;
    EzxmlNode* differ = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, result, "PagesThatDiffer", "", &differ))
        return rc;
    const int32_t pages = int32_t(kvnDocGetPageCount(ctx->doc));
    // Bounded by both the number of pages compared and this document's page count, so a longer
    // second document adds no pages to the list.
    for (int32_t i = 0; i < compare.pageCount && i < pages; i++) {
        // Differences up to 0.01 percent count as equal. PagesThatDiffer is added before the loop,
        // so it is there but empty when no page exceeds the limit.
        if (compare.pageDiffs[i] <= 0.01f) continue;
        EzxmlNode* page = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, differ, "Page", "", &page)) return rc;
        char text[32];
        snprintf(text, sizeof text, "%d", int(i + 1));
        if (int rc = tsAddTextElement(ctx->textArena, page, "PageNum", text)) return rc;
        snprintf(text, sizeof text, "%.2f%%", double(compare.pageDiffs[i]));
        if (int rc = tsAddTextElement(ctx->textArena, page, "Distortion", text)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Render steps after the final save

namespace {

int rootRender(ServerContext* ctx, EzxmlNode* render, RenderOutcome* outcome) {
    // Checked before the search for a field and the style set-up, so a render without a target
    // file changes nothing on the document.
    if (!tsChildText(render, "File"))
        return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "File", "Render");
    // The first page is the default when the element has no PageNum.
    int32_t index = 0;
    int found = 0;
    if (int rc = tsReadPageNumber(ctx, render, "PageNum", &index, &found)) return rc;
    // A ParaID takes precedence: the page found for the field replaces the one PageNum gave.
    if (const char* paraId = tsChildText(render, "ParaID")) {
        // The page that holds the field, searched from the first.
        int32_t id = 0;
        if (int rc = tsReadInteger(paraId, "ParaID", &id)) return rc;
        DPDOC* doc = engineOf(ctx);
        DPPage* first = doc ? dpDocGetPage(doc, 0) : nullptr;
        if (!first) return kvnErrorOr(KVN_ERR_NOT_EXIST);
        DPPage* holder = dpDocFindFieldPage(first, id);
        dpPageFree(first);
        if (!holder) return KVN_FAIL(KVN_ERR_NOT_EXIST, "Field %d not found", int(id));
        // The number has to be taken before the page is freed. It counts from 0, as
        // renderPageToFile expects.
        index = holder->pageNum;
        dpPageFree(holder);
    }
    TSRenderStyle style{};
    if (int rc = renderDocumentPagesLoadInfoFromXML(ctx, render, &style)) return rc;
    KVN_ON_EXIT { tsRenderStyleFree(ctx, &style); };
    // False means the page is drawn with its own /Rotate; an IgnoreRotation child is not read on
    // this path.
    return renderPageToFile(ctx, render, index, &style, false, outcome);
}

}  // namespace

// A failed render is written into its own result element and the loop goes on, so the function
// still returns 0. An error comes back when an element for the path or for a result can't be
// added.
int tsRenderSteps(ServerContext* ctx) {
    EzxmlNode* root = ctx->commandTree;
    if (!root) return 0;
    if (ctx->renderPath) {
        EzxmlNode* first = ezxml_child_named(root, "Render");
        // The path goes to the first Render element if that has no File yet. If it has one, or
        // there is no Render, a new element is added, and the loop below runs it along with the
        // others.
        if (!first || ezxml_child_named(first, "File")) first = ezxml_add_child(root, "Render", 0);
        EzxmlNode* file = first ? ezxml_add_child(first, "File", 0) : nullptr;
        if (!file) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        ezxml_set_text(file, ctx->renderPath);
        // A file named "page.png" is written as PNG, not as JPEG under that
        // name, unless the element chose a format.
        if (!ezxml_attr_plain(first, "FileFormat"))
            if (const char* dot = strrchr(ctx->renderPath, '.'))
                ezxml_set_attr(first, "FileFormat", dot + 1);
    }
    for (EzxmlNode* render = ezxml_child_named(root, "Render"); render; render = render->next) {
        EzxmlNode* element = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, ctx->resultTree, "Render", "", &element))
            return rc;
        // The name is copied into the arena so that the result tree does not point into the
        // command tree.
        if (const char* name = ezxml_attr_plain(render, "Name"))
            ezxml_set_attr(element, "Name", kvnChainStrdup(ctx->textArena, name));
        // Must be set before the render, because errors and the OK status are recorded through the
        // context. After the loop it still points at the last render's element.
        ctx->currentResult = element;
        kvnErrorClear();  // each render starts clean
        RenderOutcome outcome;
        if (int rc = rootRender(ctx, render, &outcome)) {
            // Makes sure there is an error to report when a call returned a code without recording
            // one. Logging and adding the error both read that state, so it is cleared after them.
            if (!kvnErrorCode()) KVN_ERROR(rc, "Render failed");
            logRenderFailure(ctx, outcome);
            tsNameUnavailable(ctx, "Render");
            tsAddResultError(ctx);
            kvnErrorClear();  // reported in its own element; the next render runs
            continue;
        }
        setResultStatusOK(ctx);
    }
    return 0;
}
