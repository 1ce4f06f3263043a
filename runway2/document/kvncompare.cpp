// Document comparison, visual and textual.
#include "runway2/document/kvncompare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagetree.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnimage.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnedit.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnmagick.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// Renders compared: 144 dots per inch, TIFF, CMYK and Lab converted. The
// rows go to the picture style's open stream (multi-page output), which
// keeps them in memory for the image library instead of writing a file it
// would read back.
constexpr int32_t kRenderDpi = 144;
constexpr uint32_t kRenderFormat =
    KVN_PIC_TIFF | KVN_PIC_CONVERT_CMYK | KVN_PIC_CONVERT_LAB | KVN_PIC_MULTI_PAGE;
constexpr uint32_t kCompareFeatures =
    KVN_FEATURE_FULL_PAGE_RENDER | KVN_FEATURE_RENDER_TEXT | KVN_FEATURE_DEHYPHENATE;
constexpr float kLetterWidth = 612, kLetterHeight = 792;

// Null when the comparison has no runway; the callers hand the result on to the progress calls as
// it is.
KVNProgress* progressOf(const KVNCompare* c) { return c->runway ? c->runway->progress : nullptr; }

// The library's failure as this module reports it.
int reportImageError() {
    // The text is copied into a string before KVN_FAIL records the new error, so the message being
    // formatted does not depend on storage the new error may overwrite.
    const std::string text = kvnErrorText();
    return KVN_FAIL(KVN_ERR_IMAGE_LIBRARY, "%s %s %lu %s\n", "kvncompare.cpp", "unknown", 1379ul,
                    text.c_str());
}

// The engine's progress object detached and the style-comparison switches
// raised as asked, for the scope.
class RenderSwitches {
public:
    // The current values are saved in the initialiser list before the body changes them. The
    // options are only raised here: when c->option1 or c->option2 is zero, whatever the engine had
    // set before stays in force during the renders.
    RenderSwitches(const KVNCompare* c)
        : progress_(dpGetProgress()),
          option1_(dpGetStyleCompareOption()),
          option2_(dpGetStyleCompareOption2()) {
        dpSetProgress(nullptr);
        if (c->option1) dpSetStyleCompareOption(1);
        if (c->option2) dpSetStyleCompareOption2(1);
    }
    // Runs on the early returns of a failed render too, so the engine's global state never stays
    // changed after the scope.
    ~RenderSwitches() {
        dpSetProgress(progress_);
        dpSetStyleCompareOption(option1_);
        dpSetStyleCompareOption2(option2_);
    }
    RenderSwitches(const RenderSwitches&) = delete;
    RenderSwitches& operator=(const RenderSwitches&) = delete;

private:
    KVNProgress* progress_;
    int option1_, option2_;
};

// A page render's rows in memory: an image stream the renderer writes as
// it would a file, each open starting the image afresh.
struct RenderRows {
    // rowsOf casts a stream pointer straight back to its record, which works only while this
    // member is at offset zero. A new field must go after it.
    KVNImageStream stream;  // first: the stream's callbacks find the record from it
    uint8_t* pixels;
    // Bytes allocated at pixels, which may be more than the current image needs; the size of the
    // image itself comes from the stream's height and rowBytes.
    size_t capacity;
    const char* map;  // the samples' order for the image library
    int32_t rowBytes;
};
// A pointer to a standard-layout struct and a pointer to its first member may be converted into
// one another; without that guarantee the cast in rowsOf would be undefined.
static_assert(std::is_standard_layout_v<RenderRows>);

RenderRows* rowsOf(KVNImageStream* s) { return reinterpret_cast<RenderRows*>(s); }

// Prepares the record for a new image: picks the sample order from the colour type, makes sure the
// buffer is large enough and resets the row counter. A second open during one render therefore
// discards the rows written so far.
int openRows(KVNImageStream* s, int32_t width, int32_t height, int32_t, const char*, const char*,
             int32_t colourType) {
    RenderRows* rows = rowsOf(s);
    int32_t samples = 0;
    switch (colourType) {
    case KVN_COLOUR_GREY:
        samples = 1;
        rows->map = "I";
        break;
    case KVN_COLOUR_RGB:
        samples = 3;
        rows->map = "RGB";
        break;
    case KVN_COLOUR_RGBA:
        samples = 4;
        rows->map = "RGBA";
        break;
    default:
        // Colour types other than grey, RGB and RGBA have no sample order here, which is why
        // kRenderFormat asks for CMYK and Lab to be converted.
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Page render of colour type %d not comparable",
                        int(colourType));
    }
    // The product is formed in 64 bits because 32 would overflow: 50000 x 50000 pixels are already
    // 2,500,000,000 samples before the factor for the components. Testing the sizes for zero and
    // below first also keeps the size_t conversions that follow from turning a negative into a
    // huge count.
    if (width <= 0 || height <= 0 || int64_t(width) * height * samples > KVN_IMAGE_MAX_SAMPLES)
        return KVN_FAIL(KVN_ERR_LIMIT, "Page render of %d x %d pixels", int(width), int(height));
    const size_t bytes = size_t(width) * size_t(height) * size_t(samples);
    // The buffer grows but never shrinks, so a smaller page after a larger one reuses it. Its old
    // contents are not kept, as the rows are all written again.
    if (bytes > rows->capacity) {
        free(rows->pixels);
        // Capacity is cleared before the allocation is tried. If that fails, the record holds a
        // null pointer with capacity 0, which the destructor can free and a later open will
        // allocate afresh.
        rows->capacity = 0;
        rows->pixels = static_cast<uint8_t*>(kvnMagickAllocPixels(bytes));
        if (!rows->pixels)
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "Page render rows of %zu bytes", bytes);
        rows->capacity = bytes;
    }
    s->width = width;
    s->height = height;
    s->bitsPerPixel = 8 * samples;
    s->rowCount = 0;
    // Rows are packed without padding at one byte per sample: 1224 RGB pixels take 3672 bytes.
    // writeRow uses this both as the copy length and as the distance between rows.
    rows->rowBytes = width * samples;
    return 0;
}

// Appends one row at the position given by rowCount. The row must hold at least rowBytes bytes, as
// that many are copied whatever its source.
int writeRow(KVNImageStream* s, uint8_t* row) {
    RenderRows* rows = rowsOf(s);
    // Rows beyond the height announced at open are refused, since the buffer is only guaranteed to
    // hold width x height pixels.
    if (s->rowCount >= s->height)
        return KVN_FAIL(KVN_ERR_RANGE, "Page render: more than %d rows", int(s->height));
    memcpy(rows->pixels + size_t(s->rowCount) * size_t(rows->rowBytes), row,
           size_t(rows->rowBytes));
    s->rowCount++;
    return 0;
}

// What the page pairs reuse: the renders' rows and the two images given to
// the library (same-sized pages keep their memory instead of mapping and
// clearing it afresh for every page).
class PageImages {
public:
    PageImages() {
        // The loop variable points at the members themselves, so the callbacks are set on a and b.
        // The stream address is later given to the picture style, and copying is disabled so that
        // no two objects free the same buffers.
        for (RenderRows* rows : {&a, &b}) {
            rows->stream.format = KVN_IMAGE_TIFF;
            rows->stream.open = openRows;
            rows->stream.writeRow = writeRow;
        }
    }
    ~PageImages() {
        free(a.pixels);
        free(b.pixels);
        kvnMagickFree(imageA);
        kvnMagickFree(imageB);
    }
    PageImages(const PageImages&) = delete;
    PageImages& operator=(const PageImages&) = delete;

    RenderRows a{}, b{};
    KVNMagick* imageA = nullptr;
    KVNMagick* imageB = nullptr;
};

// Renders the page into the rows (through the picture style's open
// stream, set for the call only).
int renderPage(KVNDoc* doc, int32_t index, StyleObject* style, RenderRows* rows) {
    // The style must already have its picture style attached, as compareVisual does, because the
    // pointer is used without a test.
    PicStyle* pictures = kvnStyleGetPicStyle(style);
    KVNPage* page = kvnDocGetPage(doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    pictures->openStream = &rows->stream;
    // Cleared before rendering so that a render which never opens the stream is caught below by
    // its zero height, instead of passing with the size and row count of the page before.
    rows->stream.height = 0;
    rows->stream.rowCount = 0;
    KVNRenderBlock block{};
    block.page = page;
    block.style = style;
    block.quiet = 1;
    int rc = kvnPageRender(&block);
    // Detached whether or not the render succeeded, so the style keeps no pointer to the rows
    // after this call.
    pictures->openStream = nullptr;
    kvnPageRelease(page);
    // A render that stopped short fails: the rest of the rows would still
    // hold the previous page.
    if (rc == 0 && (rows->stream.height <= 0 || rows->stream.rowCount != rows->stream.height))
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Render of page %d: %d of %d rows", int(index + 1),
                      int(rows->stream.rowCount), int(rows->stream.height));
    if (rc == 0) kvnErrorClear();  // a render that succeeded leaves nothing behind
    return rc;
}

// Takes the address of the image pointer, so the same image can be filled again for the next page
// pair. The map chosen in openRows tells the library how many samples a pixel has and in what
// order.
int setImage(KVNMagick** image, const RenderRows* rows) {
    return kvnMagickSetPixels(image, rows->stream.width, rows->stream.height, rows->map,
                              rows->pixels);
}

// The comparison document's page for the difference image (a blank page
// after the previous one, unless it is the first), boxed like the image at
// the render's resolution, the image's samples stretched over it.
int placeDifference(DPDOC* out, int32_t index, const uint8_t* samples, int32_t components,
                    int32_t width, int32_t height) {
    // The document starts with one page, which serves index 0; later indexes add theirs after the
    // previous one. Calls must therefore come in page order, without gaps, for page i of the
    // comparison document to stand for pair i.
    if (index > 0)
        if (int rc = dpDocInsertNewPage(out, index - 1, 0, 0, -1, -1)) return rc;
    // Tested after the insertion, so a page that only one document has still gets its blank page
    // and the following pages keep their numbers.
    if (!samples) return 0;
    // Pixels become points at 72 to the inch: at 144 dots per inch, an image of 1224 x 1584 pixels
    // gives a box of 612 x 792. The height goes into the first member and the width into the last,
    // with the origin at zero.
    DPRect box{float(height) * 72 / kRenderDpi, 0, 0, float(width) * 72 / kRenderDpi};
    DPPage* page = dpDocGetPage(out, index);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(page); };
    if (int rc = dpPageSetMediaBox(page, &box)) return rc;
    if (int rc = dpPageSetAllBoxes(page, &box)) return rc;
    DPPlaceInfo info{};
    info.target = out;
    info.targetPage = index;
    info.targetRect = &box;
    info.targetGiven = 1;
    info.fitType = DP_FIT_STRETCH;
    info.noUndo = 1;
    return dpPageInsertSamples(&info, samples, width, height, components);
}

// One page pair rendered and compared; the difference in percent, and the
// difference image placed in the comparison document when there is one.
int comparePageVisual(KVNCompare* c, StyleObject* style, int32_t i, DPDOC* out, PageImages* images,
                      float* diff) {
    KVNProgress* progress = progressOf(c);
    // A page counts as eight steps of the whole, so the third of four pages (i = 2) starts at 16
    // of 32 and its last step here reports 23. The eighth step is the start of the next page in
    // compareVisual.
    const int32_t base = i * 8, total = c->pageCount * 8;
    kvnProgressMessage(progress, 1, "Rendering pages...");
    kvnProgressPercent(progress, 0, base + 1, total);
    {
        // The inner block ends the switches' scope right after the two renders, so the progress
        // object is back in the engine before the comparison and the placing of the image.
        RenderSwitches switches(c);
        if (int rc = renderPage(c->docA, i, style, &images->a)) return rc;
        kvnProgressPercent(progress, 0, base + 2, total);
        if (int rc = renderPage(c->docB, i, style, &images->b)) return rc;
    }
    kvnProgressPercent(progress, 0, base + 3, total);
    kvnProgressMessage(progress, 1, "Comparing page renders...");
    kvnMagickStart();
    // Registered before the difference image and the samples are created. Locals are destroyed in
    // reverse order, so both are released before the library is stopped, on the error returns as
    // well.
    KVN_ON_EXIT { kvnMagickStop(); };
    if (setImage(&images->imageA, &images->a) || setImage(&images->imageB, &images->b))
        return reportImageError();
    KVNMagick* imageA = images->imageA;
    KVNMagick* imageB = images->imageB;
    if (kvnMagickLimitDepth(imageA) || kvnMagickLimitDepth(imageB)) return reportImageError();
    // Pages of different sizes are compared on the larger canvas, the
    // missing part white, rather than failing the comparison.
    const int32_t width = std::max(kvnMagickWidth(imageA), kvnMagickWidth(imageB));
    // Width and height are maximised separately, so the canvas may match neither page: 1224 x 1684
    // and 1190 x 1800 are compared at 1224 x 1800. Both images must have this size before
    // kvnMagickCompare.
    const int32_t height = std::max(kvnMagickHeight(imageA), kvnMagickHeight(imageB));
    if (kvnMagickExtend(imageA, width, height) || kvnMagickExtend(imageB, width, height))
        return reportImageError();
    kvnProgressPercent(progress, 0, base + 4, total);
    KVNMagick* made = nullptr;
    double distortion = 0;
    if (kvnMagickCompare(imageA, imageB, &made, &distortion)) return reportImageError();
    // Owned from here on, so the returns below need not free it.
    KVNOwned<KVNMagick, kvnMagickFree> difference(made);
    *diff = float(distortion * 100);
    kvnProgressPercent(progress, 0, base + 5, total);
    // Without an output document the figure is all that is wanted, so the export of the samples is
    // skipped.
    if (!out) return 0;
    kvnProgressMessage(progress, 1, "generating comparison image...");
    // The samples go from the library to the document in memory: no file
    // is written and read back.
    int32_t components = 0;
    KVNOwned<uint8_t, free> samples(kvnMagickExportPixels(difference.get(), &components));
    if (!samples) return reportImageError();
    // The exported samples are a separate block, so the image is released before the placing
    // rather than holding both in memory.
    difference.reset();
    kvnProgressPercent(progress, 0, base + 6, total);
    if (int rc = placeDifference(out, i, samples.get(), components, width, height)) return rc;
    kvnProgressPercent(progress, 0, base + 7, total);
    return 0;
}

// The documents' feature words for the comparison, restored at scope end.
class CompareFeatures {
public:
    // Both documents are read before either is changed. If the same document is given on both
    // sides, both saved pairs then hold its original words and the destructor restores them
    // correctly.
    CompareFeatures(KVNDoc* a, KVNDoc* b) : a_(a), b_(b) {
        kvnDocGetFeatures(a, &featuresA_, &extraA_);
        kvnDocGetFeatures(b, &featuresB_, &extraB_);
        kvnDocSetFeatures(a, kCompareFeatures, 0);
        kvnDocSetFeatures(b, kCompareFeatures, 0);
    }
    ~CompareFeatures() {
        kvnDocSetFeatures(a_, featuresA_, extraA_);
        kvnDocSetFeatures(b_, featuresB_, extraB_);
    }
    CompareFeatures(const CompareFeatures&) = delete;
    CompareFeatures& operator=(const CompareFeatures&) = delete;

private:
    KVNDoc *a_, *b_;
    uint32_t featuresA_ = 0, extraA_ = 0, featuresB_ = 0, extraB_ = 0;
};

// Opens the base document or makes a new one with a single letter-size page, the page
// placeDifference expects at index 0. Returns null on failure; a new document that could not get
// its page is freed first. The caller owns the result.
DPDOC* openComparisonDocument(const char* basePath) {
    if (basePath) return dpDocOpen(basePath, nullptr, 0);
    DPDOC* doc = dpDocNew();
    if (doc && dpDocAppendNewPages(doc, 1, kLetterWidth, kLetterHeight)) {
        dpDocFree(doc);
        return nullptr;
    }
    return doc;
}

// Compares the pages one pair at a time with one style and one set of buffers, storing a
// percentage per page and then the average. An error or a cancel ends the loop, leaving the
// entries of the unfinished pages at the zero kvnComparePDFs gave them.
int compareVisual(KVNCompare* c, int32_t countA, int32_t countB) {
    KVNProgress* progress = progressOf(c);
    KVNOwned<StyleObject, kvnStyleFree> style(kvnStyleCreate(c->runway));
    KVNOwned<PicStyle, kvnPicStyleFree> pictures(kvnPicStyleCreate());
    if (!style || !pictures) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kvnPicStyleSetFormat(pictures.get(), kRenderFormat);
    kvnPicStyleSetScale(pictures.get(), KVN_PIC_SCALE_REZ, kRenderDpi, kRenderDpi);
    // Renders kept in memory carry no file comment: expanding one would
    // analyse every page for nothing.
    pictures->comment[0] = 0;
    pictures->copyright[0] = 0;
    kvnStyleSetPicStyle(style.get(), pictures.get());
    KVNOwned<DPDOC, dpDocFree> out(nullptr);
    if (c->outputPath) {
        out.reset(openComparisonDocument(c->basePath));
        if (!out) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    }
    // Must outlive the loop: the feature words in force during the renders are the ones set here,
    // and they are put back on every return below.
    CompareFeatures features(c->docA, c->docB);
    PageImages images;
    double sum = 0;
    for (int32_t i = 0; i < c->pageCount; i++) {
        kvnProgressPercent(progress, 0, i * 8, c->pageCount * 8);
        kvnProgressMessage(progress, 0, "Comparing page %d", int(i + 1));
        // A page without a partner keeps this 100. With three pages against two, and the two
        // shared pages equal, the average is (0 + 0 + 100) / 3, about 33.3.
        float diff = 100;
        int rc = 0;
        if (i < countA && i < countB)
            rc = comparePageVisual(c, style.get(), i, out.get(), &images, &diff);
        else if (out)
            rc = placeDifference(out.get(), i, nullptr, 0, 0, 0);
        // Cancelling is looked at only when the page succeeded, so it does not hide a real error.
        // The result of the page just finished is then not stored.
        if (rc == 0 && kvnProgressCancelled(progress)) rc = kvnErrorOr(KVN_ERR_CANCEL);
        if (rc) {
            kvnProgressMessage(progress, 1, "%s", "");
            return rc;
        }
        c->pageDiffs[i] = diff;
        sum += diff;
    }
    kvnProgressPercent(progress, 0, 100, 100);
    c->average = c->pageCount > 0 ? float(sum / c->pageCount) : 0;
    // An average of zero means no page differed, and then no file is written even though an output
    // path was given. A caller cannot take a return of 0 as proof that the file exists.
    if (out && c->average != 0) {
        kvnProgressMessage(progress, 0, "Saving comparison document...");
        kvnErrorClear();  // the save starts clean
        if (int rc = dpDocSerialise(c->outputPath, out.get(), 0, 0, 0, 0, nullptr, 0)) return rc;
    }
    kvnProgressMessage(progress, 1, "%s", "");
    return 0;
}

// ---------------------------------------------------------------------------
// Text mode

struct Paragraph {
    std::vector<ichar> codes;
    // Runs parallel to codes: chars[k] is the object codes[k] was read from, so both must be
    // extended together. The objects are borrowed from the page, and the paragraph may not be used
    // after the page is released.
    std::vector<DPVisObj*> chars;
    DPRect box{};
};

// The paragraphs of the galley's lines in order.
std::vector<Paragraph> paragraphsOf(DPVisObj* galley) {
    // Lines are gathered until one ends a paragraph. The break characters themselves are left out,
    // so a paragraph with nothing but a break comes out with no codes but is still listed, which
    // keeps the later paragraphs paired by position.
    std::vector<Paragraph> out;
    Paragraph current;
    bool open = false;
    for (DPTLine* line = dpGalleyGetTLine(galley); line; line = line->next) {
        open = true;
        tlineUnionBox(&current.box, line);
        for (int32_t k = 0; k < line->count; k++) {
            if (dpTLCharIsParaBreak(line, k)) continue;
            current.codes.push_back(ichar(dpTextGetUnichar(line->chars[k])));
            current.chars.push_back(line->chars[k]);
        }
        if (dpTLEndsPara(line)) {
            out.push_back(std::move(current));
            // A moved-from paragraph has no dependable contents, so it is replaced by a fresh one,
            // which also resets the box for the next union.
            current = Paragraph{};
            open = false;
        }
    }
    // The last lines may lack a paragraph end; the flag, unlike a test for codes, also keeps them
    // when they hold no characters.
    if (open) out.push_back(std::move(current));
    return out;
}

// The page's galleys in the order they were made (the page lists them
// newest first).
std::vector<DPVisObj*> galleysOf(KVNPage* page) {
    std::vector<DPVisObj*> out;
    DPPage* engine = page ? page->enginePage : nullptr;
    for (DPVisObj* g = engine ? engine->galleys : nullptr; g; g = dpGalleyOf(g)->nextGalley)
        out.push_back(g);
    std::reverse(out.begin(), out.end());
    return out;
}

class FontNames {
public:
    // Looks the normalised name up once per font object and keeps it. When normalising fails, the
    // name as dpFontGetName gave it is used. The returned reference stays valid while more fonts
    // are added, because a std::map does not move its elements; charsDiffer relies on this when it
    // holds two at once.
    const std::string& of(DPFont* font) {
        auto found = names_.find(font);
        if (found != names_.end()) return found->second;
        char name[256] = "";
        dpFontGetName(font, name, sizeof name);
        char normal[256] = "";
        if (dpFontNormaliseName(font, normal, name, nullptr, 0))
            snprintf(normal, sizeof normal, "%s", name);
        return names_[font] = normal;
    }

private:
    std::map<DPFont*, std::string> names_;
};

// Tests go from cheap to costly and stop at the first difference: the code, then fill and stroke
// use, size, font and colours. With textOnly the code alone decides.
bool charsDiffer(ichar ca, ichar cb, DPVisObj* a, DPVisObj* b, bool textOnly, FontNames* fonts) {
    if (ca != cb) return true;
    if (textOnly) return false;
    const bool filled = dpTextIsFilled(a), stroked = dpTextIsStroked(a);
    if (filled != bool(dpTextIsFilled(b)) || stroked != bool(dpTextIsStroked(b))) return true;
    if (!dpNearlyEqual(dpTextGetFontSize(a), dpTextGetFontSize(b))) return true;
    DPFont *fa = dpTextGetFont(a), *fb = dpTextGetFont(b);
    // Different font objects with equal normalised names count as the same font, as two documents
    // have font objects of their own; names are fetched only when the pointers differ.
    if (fa != fb && fonts->of(fa) != fonts->of(fb)) return true;
    auto* ta = static_cast<DPTextObj*>(a);
    auto* tb = static_cast<DPTextObj*>(b);
    // By now both characters agree on being filled, so testing one flag is enough. Colours are
    // compared only when both objects carry one; a colour missing on either side is not reported.
    if (filled && ta->fill && tb->fill && dpColourCompare(ta->fill, tb->fill)) return true;
    if (stroked && ta->stroke && tb->stroke && dpColourCompare(ta->stroke, tb->stroke)) return true;
    return false;
}

// Appends one difference to the records. `runs` holds pairs of start and length, counted in
// characters of the paragraph. The text and run copies belong to the record once it is in the
// buffer and are freed by kvnCompareFree; on failure they are freed here.
int addRecord(KVNCompare* c, const DPRect& box, int32_t page, const std::vector<ichar>& text,
              const std::vector<int32_t>& runs, bool whole) {
    KVNCompareRecord r{};
    r.box = box;
    r.pageIndex = page;
    r.text =
        static_cast<ichar*>(kvnMalloc((text.size() + 1) * sizeof(ichar), "addDifferenceRecords"));
    if (!r.text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!text.empty()) memcpy(r.text, text.data(), text.size() * sizeof(ichar));
    r.text[text.size()] = 0;
    // Without runs the pointer stays null and runCount is 0, as for a paragraph reported whole, so
    // readers must go by the count.
    if (!runs.empty()) {
        r.runs =
            static_cast<int32_t*>(kvnMalloc(runs.size() * sizeof(int32_t), "addDifferenceRecords"));
        if (!r.runs) {
            free(r.text);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        memcpy(r.runs, runs.data(), runs.size() * sizeof(int32_t));
    }
    r.runCount = int32_t(runs.size() / 2);
    r.whole = whole ? 1 : 0;
    if (kvnBufferAddData(c->records, &r, sizeof r)) {
        free(r.text);
        free(r.runs);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

// Compares position by position, without realigning after an insertion: one character added at the
// front of b can make all the following ones differ. Equal paragraphs leave no record.
int comparePair(KVNCompare* c, int32_t page, const Paragraph& a, const Paragraph& b,
                FontNames* fonts) {
    const size_t common = std::min(a.codes.size(), b.codes.size());
    std::vector<int32_t> runs;
    for (size_t k = 0; k < common; k++) {
        if (!charsDiffer(a.codes[k], b.codes[k], a.chars[k], b.chars[k], c->textOnly, fonts))
            continue;
        // A difference directly after the last run lengthens it, any other starts a new one.
        // Differences at 2, 3 and 7 give {2, 1}, then 2 + 1 == 3 makes it {2, 2}, and 2 + 2 != 7
        // adds {7, 1}.
        if (!runs.empty() && size_t(runs[runs.size() - 2] + runs.back()) == k)
            runs.back()++;
        else
            runs.insert(runs.end(), {int32_t(k), 1});
    }
    // Runs cover only the common length, so a difference in length is carried by the whole flag.
    // "abcd" against "abc" has no runs but still makes a record, with the text "abc".
    const bool lengths = a.codes.size() != b.codes.size();
    if (runs.empty() && !lengths) return 0;
    DPRect box = b.box;
    // When b is the shorter one, the missing text lay in a's area, so the box is widened to take
    // in both.
    if (b.codes.size() < a.codes.size()) rectUnion(&box, &b.box, &a.box);
    return addRecord(c, box, page, b.codes, runs, lengths);
}

int comparePageText(KVNCompare* c, int32_t i, int32_t countA, int32_t countB, FontNames* fonts) {
    // A page index past the end of one document leaves that side null, which is no error; a null
    // for an index within the count is. The release is registered before that test, so it covers
    // all the returns.
    KVNPage* pageA = i < countA ? kvnDocGetPage(c->docA, i) : nullptr;
    KVN_ON_EXIT { kvnPageRelease(pageA); };
    if (i < countA && !pageA) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVNPage* pageB = i < countB ? kvnDocGetPage(c->docB, i) : nullptr;
    KVN_ON_EXIT { kvnPageRelease(pageB); };
    if (i < countB && !pageB) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    if (pageA)
        if (int rc = kvnPageBeginEdit(pageA, nullptr)) return rc;
    if (pageB)
        if (int rc = kvnPageBeginEdit(pageB, nullptr)) return rc;
    const std::vector<DPVisObj*> galleysA = galleysOf(pageA), galleysB = galleysOf(pageB);
    // Galleys and paragraphs without a partner are reported whole, on
    // either side, so nothing only one page has goes unmentioned.
    const size_t galleys = std::max(galleysA.size(), galleysB.size());
    for (size_t g = 0; g < galleys; g++) {
        const std::vector<Paragraph> parasA =
            g < galleysA.size() ? paragraphsOf(galleysA[g]) : std::vector<Paragraph>{};
        const std::vector<Paragraph> parasB =
            g < galleysB.size() ? paragraphsOf(galleysB[g]) : std::vector<Paragraph>{};
        const size_t common = std::min(parasA.size(), parasB.size());
        for (size_t k = 0; k < common; k++)
            if (int rc = comparePair(c, i, parasA[k], parasB[k], fonts)) return rc;
        // Picks the side with more paragraphs. With five in A and three in B, common is 3 and A's
        // paragraphs 3 and 4 are reported; with equal counts the loop does not run. A galley
        // without a partner has common 0, so all its paragraphs are reported.
        const std::vector<Paragraph>& rest = parasA.size() > common ? parasA : parasB;
        for (size_t k = common; k < rest.size(); k++)
            if (int rc = addRecord(c, rest[k].box, i, rest[k].codes, {}, true)) return rc;
    }
    return 0;
}

int compareText(KVNCompare* c, int32_t countA, int32_t countB) {
    KVNProgress* progress = progressOf(c);
    c->records = kvnBufferCreateX(__FILE__, __LINE__);
    if (!c->records) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Shared by all the pages so that a font is named once. It is keyed by font pointer, so it
    // must not be kept beyond this comparison.
    FontNames fonts;
    for (int32_t i = 0; i < c->pageCount; i++) {
        kvnProgressPercent(progress, 0, i, c->pageCount);
        kvnProgressMessage(progress, 0, "Comparing page %d", int(i + 1));
        if (kvnProgressCancelled(progress)) return kvnErrorOr(KVN_ERR_CANCEL);
        if (int rc = comparePageText(c, i, countA, countB, &fonts)) return rc;
    }
    kvnProgressMessage(progress, 1, "%s", "");
    return 0;
}

}  // namespace

int kvnComparePDFs(KVNCompare* c) {
    if (!c || !c->docA || !c->docB) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnComparePDFs");
    if (c->mode != KVN_COMPARE_VISUAL && c->mode != KVN_COMPARE_TEXT)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Unknown comparison mode %d", int(c->mode));
    // Drops the results of an earlier run, so one record can be used again. Its pointers must be
    // null or come from such a run when this is called. After a failure the partial results remain
    // until the next comparison or kvnCompareFree.
    kvnCompareFree(c);
    const auto countA = int32_t(kvnDocGetPageCount(c->docA));
    const auto countB = int32_t(kvnDocGetPageCount(c->docB));
    c->pageCount = std::max(countA, countB);
    // At least one element is allocated, so two documents without pages do not ask for zero bytes,
    // where a null result could be taken for lack of memory. In text mode the zeros are never
    // changed.
    const size_t bytes = sizeof(float) * size_t(std::max(c->pageCount, 1));
    c->pageDiffs = static_cast<float*>(kvnMalloc(bytes, "kvnComparePDFs diffPages array"));
    if (!c->pageDiffs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memset(c->pageDiffs, 0, bytes);
    return c->mode == KVN_COMPARE_VISUAL ? compareVisual(c, countA, countB)
                                         : compareText(c, countA, countB);
}

void kvnCompareFree(KVNCompare* c) {
    if (!c) return;
    free(c->pageDiffs);
    c->pageDiffs = nullptr;
    c->pageCount = 0;
    c->average = 0;
    // The texts and runs are reachable only through the records, so they are freed before the
    // buffer. Clearing the pointers afterwards makes a second call harmless.
    const int32_t n = kvnCompareRecordCount(c);
    for (int32_t i = 0; i < n; i++) {
        const KVNCompareRecord* r = kvnCompareGetRecord(c, i);
        free(r->text);
        free(r->runs);
    }
    kvnBufferFree(c->records);
    c->records = nullptr;
}

int32_t kvnCompareRecordCount(const KVNCompare* c) {
    return c && c->records ? int32_t(kvnBufferGetLength(c->records) / sizeof(KVNCompareRecord)) : 0;
}

const KVNCompareRecord* kvnCompareGetRecord(const KVNCompare* c, int32_t index) {
    // A null comparison or one without records has a count of 0, so the range test covers these
    // too. The result points into the buffer and ends with it at kvnCompareFree.
    if (index < 0 || index >= kvnCompareRecordCount(c)) return nullptr;
    return reinterpret_cast<const KVNCompareRecord*>(c->records->data) + index;
}
