// Picture export: a picture item written as an image file (its embedded
// image through the writers, a render-area picture through the rasteriser),
// the direct export of one image object or stream, and the page-area render.
#include "runway2/pictures/kvnpicexport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnimage.h"
#include "global/image/kvnimageformat.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "rip/job/riprender.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "runway2/pictures/kvnpicwrite.h"
#include "runway2/pictures/kvnpicwritepriv.h"

namespace {

// A null style gives a null picture style; fillJob and kvnPicWrite then fall back to defaults,
// while kvnPageRenderArea refuses to run.
PicStyle* picStyleOf(StyleObject* style) { return style ? kvnStyleGetPicStyle(style) : nullptr; }

// A template of the picture style expanded for the item as UTF-8; items
// without a page keep `fallback`. 0 or the expansion's error.
int expandText(PicItem* item, StyleObject* style, const ichar* text, const char* fallback,
               std::string* out) {
    *out = fallback;
    // Three outcomes: without a page the fallback stays, on a page an empty template gives an
    // empty text, and on a page any other template is expanded below.
    if (!item->item.page || !text || !text[0]) {
        if (item->item.page) out->clear();
        return 0;
    }
    int length = 0;
    ichar* expanded = kvnPicExpandTemplate(item, style, text, &length);
    if (!expanded) return kvnErrorCode();
    char* utf8 = istrtoUTF8Alloc(expanded);
    free(expanded);
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *out = utf8;
    free(utf8);
    return 0;
}

// The writers' view of the item; 0 or the error of expanding its texts.
int fillJob(PicWriteJob* job, DPPage* page, PicItem* item, StyleObject* style, const char* path,
            KVNProgress* progress, int32_t width, float scale, int32_t height, float dpi,
            int32_t colourFormat, int32_t noMask) {
    PicStyle* ps = picStyleOf(style);
    // A page passed in wins over the item's own; processImage and generateBMP pass none and so
    // rely on the item's engine page.
    job->page = page ? page : item->enginePage;
    job->image = item->image;
    job->info = &item->info;
    // An item without an image object takes its samples from imageValue, which kvnImageExtractEx
    // sets up for a bare stream.
    job->data = item->image ? dpImageGetStreamObj(item->image) : item->imageValue;
    job->path = path;
    job->progress = progress;
    job->width = width;
    job->height = height;
    job->scale = scale;
    job->dpi = dpi;
    job->colourFormat = colourFormat;
    job->noMask = noMask;
    job->storedPng = ps ? ps->storedPng : 0;
    job->formatBits = ps ? ps->format : 0;
    // A missing style, or a quality of zero or less, becomes 85.
    job->quality = ps && ps->quality > 0 ? ps->quality : 85;
    // Item numbers count from 0 and the writers' number from 1, so item 0 is written as 1.
    job->itemNumber = item->number + 1;
    job->mirrored = item->mirrored;
    job->upsideDown = item->upsideDown;
    job->hasMaskImage = item->image ? dpVisObjHasMaskImage(item->image) : 0;
    // The view holds the addresses of the item's own fields, not copies, so a palette loaded
    // during the write lands in the item. The item must outlive the job.
    job->palette = {&item->palette, &item->paletteComponents, &item->paletteSize, 0};
    KVNPage* kpage = item->item.page;
    DPPage* engine = job->page;
    // Page numbers also count from 1: index 4 gives 5. The runway page is preferred, then the
    // engine page, and with neither the number is 1.
    job->pageNumber = kpage ? kpage->index + 1 : (engine ? engine->pageNum + 1 : 1);
    if (kpage && kpage->doc) {
        job->documentPath = kvnDocGetPath(kpage->doc);
    } else if (engine && engine->doc) {
        job->documentPath = engine->doc->path;
    }
    // The fallback words reach the job only for an item without a page; on a page an empty or
    // missing template leaves the text empty.
    if (int rc = expandText(item, style, ps ? ps->comment : nullptr, "Image", &job->comment))
        return rc;
    return expandText(item, style, ps ? ps->copyright : nullptr, "Copyright", &job->copyright);
}

// The palette the writer loaded goes to the item with its space's name.
void keepPaletteSpace(PicItem* item, const PicWriteJob& job) {
    if (item->palette) item->paletteSpace = dpColourSpaceKindName(job.palette.space);
}

// The file name of an item on a page: the template expanded with the item
// current, as UTF-8; a NUL in it is refused with 6.
int expandName(PicItem* item, StyleObject* style, const char* nameTemplate, std::string* out) {
    int length = 0;
    Runway* runway = item->item.page->doc->runway;
    // Name expansion is a state of the runway, not an argument, so the earlier value is kept and
    // put back straight after the call, before the result is tested. A failed expansion therefore
    // leaves the runway as it was.
    const int previous = kvnRunwaySetNameExpansion(runway, 1);
    ichar* expanded = kvnPicExpandTemplateC(item, style, nameTemplate, &length);
    kvnRunwaySetNameExpansion(runway, previous);
    if (!expanded) return kvnErrorOr(KVN_ERR_BAD_FILENAME);
    KVN_ON_EXIT { free(expanded); };
    char* utf8 = expandedNameToUTF8Alloc(expanded, length, "Image name");
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *out = utf8;
    free(utf8);
    return 0;
}

// "[" doubled: a title is text, never a template.
std::string literalText(const char* text) {
    std::string out;
    // The title "a[1]" becomes "a[[1]"; a null text gives an empty string.
    for (const char* p = text; p && *p; p++) {
        out += *p;
        if (*p == '[') out += '[';
    }
    return out;
}

// The UTF-8 text cut to at most `room` bytes where the cut splits neither
// a character nor a doubled "[" (half a pair would start a macro).
std::string fitTemplateText(std::string text, size_t room) {
    if (text.size() <= room) return text;
    // text[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
    // moves back to the start of that character: four bytes of "abé" with room for 3 are cut to
    // "ab".
    size_t cut = room;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) cut--;
    // Counts the run of "[" that ends at the cut. An odd run means a pair was split, so one more
    // goes: "x[[[[" with room for 4 first leaves "x[[[", a run of 3, and ends as "x[[". This
    // relies on the brackets having been doubled by literalText beforehand.
    size_t brackets = 0;
    while (brackets < cut && text[cut - 1 - brackets] == '[') brackets++;
    if (brackets % 2) cut--;
    text.resize(cut);
    return text;
}

// Copies at most room - 1 characters and then ends the text, so room must be at least 1. A null
// source gives an empty text.
void copyIchars(ichar* to, const ichar* from, size_t room) {
    size_t n = 0;
    while (from && from[n] && n + 1 < room) {
        to[n] = from[n];
        n++;
    }
    to[n] = 0;
}

}  // namespace

namespace {

using JobWriter = int (*)(PicWriteJob* job);

// One of the writers over the item's view; the palette it loaded stays
// with the item.
int writeItem(JobWriter write, const char* who, DPPage* page, PicItem* item, StyleObject* style,
              const char* path, KVNProgress* progress, int32_t width, float scale, int32_t height,
              float dpi, int32_t colourFormat, int32_t noMask) {
    // The caller's name goes into the message, so the error points to the public function and not
    // to this shared helper.
    if (!item) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s", who);
    PicWriteJob job{};
    if (int rc = fillJob(&job, page, item, style, path, progress, width, scale, height, dpi,
                         colourFormat, noMask))
        return rc;
    const int rc = write(&job);
    // Done whatever the writer returned, since a palette may have been loaded before a later step
    // failed.
    keepPaletteSpace(item, job);
    return rc;
}

}  // namespace

// The size arguments run width, scale, height here and in generateTIFF, but width, height, scale
// in processImage and generateBMP. Integers and floats convert silently, so a call with the wrong
// order still compiles.
int generatePNG(DPPage* page, PicItem* item, StyleObject* style, const char* path,
                KVNProgress* progress, int32_t width, float scale, int32_t height, float dpi,
                int32_t colourFormat, int32_t noMask) {
    return writeItem(picWritePNG, "generatePNG", page, item, style, path, progress, width, scale,
                     height, dpi, colourFormat, noMask);
}

int generateTIFF(DPPage* page, PicItem* item, StyleObject* style, const char* path,
                 KVNProgress* progress, int32_t width, float scale, int32_t height, float dpi,
                 int32_t colourFormat, int32_t noMask) {
    return writeItem(picWriteTIFF, "generateTIFF", page, item, style, path, progress, width, scale,
                     height, dpi, colourFormat, noMask);
}

// JPEG and BMP hold no alpha: the soft mask is never joined.
int processImage(PicItem* item, StyleObject* style, const char* path, KVNProgress* progress,
                 int32_t width, int32_t height, float scale, float dpi, int32_t colourFormat) {
    // The null page makes fillJob use the item's engine page, and the closing 1 is noMask. Scale
    // and height change places on the way to writeItem.
    return writeItem(picWriteJPEG, "processImage", nullptr, item, style, path, progress, width,
                     scale, height, dpi, colourFormat, 1);
}

int generateBMP(PicItem* item, StyleObject* style, const char* path, KVNProgress* progress,
                int32_t width, int32_t height, float scale, float dpi, int32_t colourFormat) {
    return writeItem(picWriteBMP, "generateBMP", nullptr, item, style, path, progress, width, scale,
                     height, dpi, colourFormat, 1);
}

// Loads the item's palette without writing a file. An item without image data counts as success
// and leaves the palette as it is; the space name is recorded only when loading succeeded and a
// palette is there.
int loadColorLookUpTable(PicItem* item) {
    if (!item) return 0;
    PicPaletteView view{&item->palette, &item->paletteComponents, &item->paletteSize, 0};
    DPImageData* data = item->info.data;
    if (!data) return 0;
    int rc = picPaletteLoad(item->enginePage, &data->colour, &view);
    if (rc == 0 && item->palette) item->paletteSpace = dpColourSpaceKindName(view.space);
    return rc;
}

// Works with whatever palette the item holds at the time, as nothing in this method loads one;
// loadColorLookUpTable does that. Without an item or its image data the output row is left
// untouched.
void paletteExpandRow(uint8_t* out, const uint8_t* in, int64_t inBytes, PicItem* item) {
    if (!item || !item->info.data) return;
    PicPaletteView view{&item->palette, &item->paletteComponents, &item->paletteSize, 0};
    picPaletteExpand(out, in, inBytes, dpImageDataBits(item->info.data), &view);
}

// Settles the size first, then the name, and only then picks the path: a render area goes to
// kvnPageRenderArea, an embedded image to one of the four format functions. Each early return
// comes before any of these is called.
int kvnPicWrite(PicItem* item, StyleObject* style, const char* nameTemplate) {
    if (!item || !nameTemplate) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnPicWrite");
    // A picture without pixels gives no file; the caller hears why.
    if (item->pixelWidth <= 0) return KVN_FAIL(KVN_ERR_RANGE, "Picture has no pixel width");
    int32_t width = 0, height = 0;
    float dpi = 72;
    if (int rc = picComputeResolution(picStyleOf(style), item, &width, &height, &dpi)) return rc;
    // An image placed at no size shows nothing (no resolution, so no output
    // size): there is nothing to write, and the rest of the page goes on.
    if (width <= 0 || height <= 0) return 0;
    PicStyle* ps = picStyleOf(style);
    KVNPage* page = item->item.page;
    KVNDoc* doc = page ? page->doc : nullptr;
    Runway* runway = doc ? doc->runway : nullptr;
    KVNProgress* progress = runway ? runway->progress : nullptr;
    std::string name = nameTemplate;
    // Only an item on a page has the runway and document that expandName reads; for others the
    // template is the file name as it stands.
    if (page) {
        if (int rc = expandName(item, style, nameTemplate, &name)) return rc;
    }
    // The name may not lead out of the folder it names, whatever put the
    // step there: the template, the caller or text of the document.
    if (expandedNameLeavesFolder(name.c_str()))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Image name '%s' leaves its folder", name.c_str());
    if (page) {
        // Registered after the folder check, so a refused name is never recorded. It also happens
        // before the render-area test below, so an area that is then skipped has its name recorded
        // all the same.
        if (int rc = kvnRunwayAddImageName(runway, name.c_str())) return rc;
    }
    // pageAddRenderArea sets KVN_PIC_ALWAYS for image boxes, which are thus rendered even with the
    // illustrations feature off. Other areas need that feature, and skipping them is a success,
    // not an error.
    if (item->flags & KVN_PIC_RENDERED) {
        if (!page ||
            !((doc->features & KVN_FEATURE_ILLUSTRATIONS) || (item->flags & KVN_PIC_ALWAYS)))
            return 0;
        return kvnPageRenderArea(page, &item->visibleBox, width, height, dpi, style,
                                 item->renderScale, name.c_str(), progress, 0, 0, 0, 0);
    }
    DPPage* engine = item->enginePage;
    if (item->image && engine) dpImageDataRelease(engine->doc, item->image);
    // Without a picture style the format is 0, no test below matches, and an embedded image ends
    // in the unknown format error.
    const uint32_t format = ps ? ps->format : 0;
    const int32_t colour = ps ? ps->colourFormat : KVN_PIC_RGB;
    const int32_t noMask = ps ? ps->noMask : 0;
    const float scale = item->renderScale;
    // The order of the tests decides when several bits are set: TIFF and PNG together give a TIFF.
    if (format & KVN_PIC_JPEG)
        return processImage(item, style, name.c_str(), progress, width, height, scale, dpi, colour);
    if (format & KVN_PIC_TIFF)
        return generateTIFF(engine, item, style, name.c_str(), progress, width, scale, height, dpi,
                            colour, noMask);
    if (format & KVN_PIC_BMP)
        return generateBMP(item, style, name.c_str(), progress, width, height, scale, dpi, colour);
    if (format & KVN_PIC_PNG)
        return generatePNG(engine, item, style, name.c_str(), progress, width, scale, height, dpi,
                           colour, noMask);
    return KVN_FAIL(KVN_ERR_RANGE, "Unknown image output format specified");
}

int kvnImageExtract(KVNPage* page, DPVisObj* image, const char* path, int32_t type,
                    const ichar* copyright, const char* title, int32_t noMask,
                    int32_t noMirrorTest) {
    // Zeroing the block leaves stream and enginePage null, so kvnImageExtractEx takes the image
    // object, and storedPng stays off.
    KVNImageExtractParams params{};
    params.page = page;
    params.image = image;
    params.path = path;
    params.type = type;
    params.copyright = copyright;
    params.title = title;
    params.noMask = noMask;
    params.noMirrorTest = noMirrorTest;
    return kvnImageExtractEx(&params);
}

// Builds a temporary style and picture item around one image and hands them to kvnPicWrite. A
// stream counts only together with its engine page, and then wins over an image object; a stream
// alone falls back to page and image.
int kvnImageExtractEx(const KVNImageExtractParams* params) {
    if (!params || !params->path) return 0;
    const bool fromStream = params->stream && params->enginePage;
    if (!fromStream && (!params->page || !params->image)) return 0;
    KVNPage* page = params->page;
    // A stream may come without a runway page, in which case the style is created with a null
    // runway.
    Runway* runway = page && page->doc ? page->doc->runway : nullptr;
    StyleObject* style = kvnStyleCreate(runway);
    if (!style) return KVN_FAIL(KVN_ERR_NO_MEMORY, "kvnImageExtract outstyle");
    KVN_ON_EXIT { kvnStyleFree(style); };
    PicItem* item = fromStream ? picCreateFromStream(params->enginePage, params->stream)
                               : picCreateFromImage(page, params->image, params->noMirrorTest);
    if (!item) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { picFree(item); };
    // The writers decode a stream item's samples from this value.
    DPObj streamValue{};
    if (fromStream && !item->imageValue) {
        streamValue.type = DP_STREAM;
        streamValue.u.stream = params->stream;
        item->imageValue = &streamValue;
    }
    auto* ps = static_cast<PicStyle*>(kvnMalloc(sizeof(PicStyle), "kvnImageExtract PicStyle"));
    if (!ps) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Everything not set below is zero, so the text templates start empty and no multi-page stream
    // is open.
    memset(ps, 0, sizeof *ps);
    KVN_ON_EXIT { free(ps); };
    ps->colourFormat = KVN_PIC_RGB;
    ps->quality = 85;
    ps->minPixelWidth = ps->minPixelHeight = 2;
    // JPEG also gets the bits that convert CMYK and Lab. Type 2 has no case of its own and reaches
    // PNG through the default, as does any unknown value.
    switch (params->type) {
    case 0: ps->format = KVN_PIC_JPEG | KVN_PIC_CONVERT_CMYK | KVN_PIC_CONVERT_LAB; break;
    case 1: ps->format = KVN_PIC_TIFF; break;
    case 3: ps->format = KVN_PIC_BMP; break;
    default: ps->format = KVN_PIC_PNG; break;
    }
    // Both page numbers count from 0, so index 4 reads "Taken from page 5 of".
    const int32_t pageNumber = page ? page->index + 1 : params->enginePage->pageNum + 1;
    // The title's brackets are doubled because the comment is itself a template that fillJob
    // expands for an item on a page. The doubling comes before the cut, so that the limit applies
    // to the longer text.
    const std::string comment =
        fitTemplateText("Taken from page " + std::to_string(pageNumber) + " of " +
                            literalText(params->title ? params->title : ""),
                        KVN_PIC_TEXT_SIZE - 1);
    ichar* wide = utf8toistrAlloc(comment.c_str());
    // If the conversion failed, wide is null and the comment simply stays empty; the export goes
    // on.
    copyIchars(ps->comment, wide, KVN_PIC_TEXT_SIZE);
    free(wide);
    copyIchars(ps->copyright, params->copyright, KVN_PIC_TEXT_SIZE);
    ps->noMask = params->noMask;
    ps->storedPng = params->storedPng;
    kvnStyleSetPicStyle(style, ps);
    // The path is passed as a name template, so it is expanded if the item belongs to a page, and
    // the folder check applies to it either way.
    return kvnPicWrite(item, style, params->path);
}

// Fills one render request, hides the page's words if needed, runs the rasteriser and then undoes
// each temporary change. The picture style is required, since it supplies the format, the quality
// and any open multi-page stream.
int kvnPageRenderArea(KVNPage* page, const DPRect* area, int32_t width, int32_t height, float dpi,
                      StyleObject* style, double scale, const char* path, KVNProgress* progress,
                      int quiet, int option2, int option3, int option4) {
    PicStyle* ps = picStyleOf(style);
    if (!ps) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnPageRenderArea: no picture style");
    // A path may be missing only when a multi-page stream is already open; the first page needs it
    // to create that stream.
    const bool toStream = (ps->format & KVN_PIC_MULTI_PAGE) && ps->openStream;
    if (!page || !area || (!path && !toStream))
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnPageRenderArea");
    KVNDoc* doc = page->doc;
    DPDOC* engineDoc = kvnDocGetEngineDoc(doc);
    RenderRequest rq{};
    rq.document = engineDoc;
    rq.page = page->enginePage;
    // The buffer must also hold the closing NUL, so a name as long as the buffer is refused;
    // snprintf would otherwise shorten it silently and the file would get another name.
    if (path && strlen(path) >= sizeof rq.outputPath)
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long");
    snprintf(rq.outputPath, sizeof rq.outputPath, "%s", path ? path : "");
    Runway* runway = doc->runway;
    rq.fontsDir = runway && runway->fontsDir[0] ? runway->fontsDir : nullptr;
    rq.area = area;
    rq.outputWidth = float(width);
    rq.outputHeight = float(height);
    // The fraction is dropped: 72.9 dpi becomes 72.
    rq.resolution = int32_t(dpi);
    rq.jpegQuality = ps->quality;
    rq.bandBudget = 20000;
    // Clamped before narrowing to one byte: 300 becomes 255, where a bare cast would wrap it to
    // 44.
    rq.glyphSizeLimit = uint8_t(std::clamp(ps->greekLimit, 0, 255));
    rq.progress = progress;
    rq.progressShare = float(scale);
    // The same condition as for the progress message sent below, so the flag is set exactly when
    // this method announces the page itself.
    rq.callerMessage = uint8_t(!quiet && progress);
    rq.printing = option2;
    rq.subPixelHinting = option3;
    rq.noAnnotations = option4;
    rq.highlightFont = ps->renderFont;
    std::string comment, copyright;
    // expandText needs an item to reach the page, and none is passed in here, so a temporary one
    // carries just the two page pointers.
    PicItem scratch{};
    scratch.item.page = page;
    scratch.enginePage = page->enginePage;
    if (ps->comment[0]) {
        if (int rc = expandText(&scratch, style, ps->comment, "", &comment)) return rc;
    }
    if (ps->copyright[0]) {
        if (int rc = expandText(&scratch, style, ps->copyright, "", &copyright)) return rc;
    }
    // These pointers lead into the local strings, which must stay unchanged until ripRenderPage
    // has returned.
    rq.imageText1 = comment.c_str();
    rq.imageText2 = copyright.c_str();
    // The first page of a multi-page file creates the stream and leaves it in the style; later
    // calls with the same style find it there and use it again.
    if ((ps->format & KVN_PIC_MULTI_PAGE) && !ps->openStream) {
        ps->openStream = kvnImageStreamCreate(KVN_IMAGE_TIFF, path);
        if (!ps->openStream) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    }
    rq.imageStream = (ps->format & KVN_PIC_MULTI_PAGE) ? ps->openStream : nullptr;
    // Checked before the words are hidden and the grid is switched off, so that this early return
    // has nothing to undo.
    if (int rc = kvnImageFormatCheck(ps->colourFormat, ps->format, ps->transparent, &rq.device,
                                     &rq.format))
        return rc;
    // The page's words are left out of the render unless the document asks
    // for them.
    const bool hideText = !(doc->features & KVN_FEATURE_RENDER_TEXT);
    if (hideText) {
        if (int rc = kvnPageSuppressWords(page, 1)) return rc;
    }
    if (!quiet && progress)
        kvnProgressMessage(progress, 1, "Rendering area of page %d", page->index + 1);
    // The grid setting belongs to the whole document, so it is saved, turned off for this render
    // and put back whether or not the render worked.
    const int grid = dpDocGetShowGrid(engineDoc);
    dpDocSetShowGrid(engineDoc, 0);
    // The result is held back, not returned at once, because the grid, the words and the stream
    // still have to be dealt with.
    int rc = ripRenderPage(&rq);
    dpDocSetShowGrid(engineDoc, grid);
    if (hideText) {
        KVNErrorKeeper kept;  // showing the words again must not hide the render's outcome
        kvnPageSuppressWords(page, 0);
    }
    // A single-page output is finished here, while a multi-page stream stays open for the next
    // page.
    if (!(ps->format & KVN_PIC_MULTI_PAGE)) kvnPicStyleCloseStream(ps);
    return rc;
}

int kvnPageRenderBox(KVNPage* page, const DPRect& box, StyleObject* style, const char* path) {
    KVNRenderBlock render{};
    render.page = page;
    render.style = style;
    render.path = path;
    render.quiet = 1;
    DPRect area[2];
    rectSwapMidCopy(&area[0], &box);  // runway order
    area[1] = area[0];
    // The request points into the local array, which exists only until this method returns.
    render.area = area;
    return kvnPageRender(&render);
}

// Takes over the name: the caller must go on with the returned pointer, as the old string may have
// been freed. The name must come from the malloc family, because free releases it.
char* addSuffixToImageName(char* name, const char* suffix) {
    if (!name || !suffix) return name;
    const size_t n = strlen(name), s = strlen(suffix);
    // Also keeps n - s below from wrapping, since both are unsigned.
    if (n < s) return name;
    bool ends = true;
    // Only the name is lowered, so the suffix must be given in lower case: "A.PNG" matches ".png",
    // but "a.png" does not match ".PNG" and would become "a.png.PNG". The cast to uint8_t keeps
    // bytes above 127 from reaching tolower as negative values.
    for (size_t i = 0; i < s && ends; i++)
        ends = char(tolower(uint8_t(name[n - s + i]))) == suffix[i];
    if (ends) return name;
    auto* longer = static_cast<char*>(kvnMalloc(n + s + 1, "addSuffixToImageName"));
    if (!longer) return name;
    memcpy(longer, name, n);
    // The extra byte copies the suffix's closing NUL.
    memcpy(longer + n, suffix, s + 1);
    free(name);
    return longer;
}
