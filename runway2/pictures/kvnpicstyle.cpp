// The picture style and the output size of a picture under it.
#include "runway2/pictures/kvnpicstyle.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/image/kvncolor.h"
#include "global/image/kvnimage.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_cstr.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"

namespace {

const char kSection[] = "IMAGE STYLE";

// A row stands for one exclusive value: lookUp returns the code of the first row whose whole name
// matches, ignoring case.
struct NamedCode {
    const char* name;
    int32_t code;
};

// Alternative spellings share a code, so "Grey" and "Gray" both give KVN_PIC_GREY.
constexpr NamedCode kColourFormats[] = {
    {"Bitmap", KVN_PIC_BITMAP}, {"Dithered", KVN_PIC_DITHERED}, {"Dither", KVN_PIC_DITHERED},
    {"Grey", KVN_PIC_GREY},     {"Gray", KVN_PIC_GREY},         {"RGB", KVN_PIC_RGB},
    {"CMYK", KVN_PIC_CMYK},
};

constexpr NamedCode kScaleModes[] = {
    {"None", KVN_PIC_SCALE_NONE},       {"Set", KVN_PIC_SCALE_SET}, {"Max", KVN_PIC_SCALE_MAX},
    {"Percent", KVN_PIC_SCALE_PERCENT}, {"Rez", KVN_PIC_SCALE_REZ},
};

// Unlike the codes above, the bits of several rows can be combined in one format value, and a row
// may carry more than one bit.
struct NamedBits {
    const char* name;
    uint32_t bits;
};

// In the order they are tested: a value adds the bits of every name it
// holds, so "tiffm" also adds those of "tif" and "tiff".
constexpr NamedBits kFileFormats[] = {
    {"jpeg", KVN_PIC_JPEG},
    {"jpg", KVN_PIC_JPEG},
    {"progressive", KVN_PIC_PROGRESSIVE},
    {"eps", KVN_PIC_EPS},
    {"png", KVN_PIC_PNG},
    {"bmp", KVN_PIC_BMP},
    {"preview", KVN_PIC_PREVIEW},
    {"includeopi", KVN_PIC_INCLUDE_OPI},
    {"tiff", KVN_PIC_TIFF},
    {"tif", KVN_PIC_TIFF},
    {"tiffm", KVN_PIC_MULTI_PAGE | KVN_PIC_TIFF},
    {"tifm", KVN_PIC_MULTI_PAGE | KVN_PIC_TIFF},
    {"fax3", KVN_PIC_FAX3},
    {"fax4", KVN_PIC_FAX4},
    {"convertcmyk", KVN_PIC_CONVERT_CMYK},
    {"convertlab", KVN_PIC_CONVERT_LAB},
};

// The row count is deduced from the table argument. A miss is -1 because 0 is a real code
// (KVN_PIC_SCALE_NONE), so callers must test for a negative result, not for zero.
template <size_t N>
int32_t lookUp(const NamedCode (&table)[N], const char* name) {
    for (const NamedCode& row : table)
        if (strcasecmp(row.name, name) == 0) return row.code;
    return -1;
}

void setDefaults(PicStyle* style) {
    // Zeroing also gives scale mode None, no resolution set in code and no open stream, which
    // kvnPicStyleCloseStream relies on for a style that never opened one.
    memset(style, 0, sizeof *style);
    style->format = KVN_PIC_JPEG | KVN_PIC_CONVERT_CMYK | KVN_PIC_CONVERT_LAB;
    style->colourFormat = KVN_PIC_RGB;
    style->quality = 85;
    style->aliasLimit = 60;
    style->greekLimit = 4;
    style->minPixelWidth = 2;
    style->minPixelHeight = 2;
    istrcpyc(style->comment, "Taken from page [PAGENUM] of [TITLE]");
    istrcpyc(style->copyright, "[AUTHOR]");
}

// The getters of one loader: expanding through the runway, or plain.
struct Reader {
    // This pointer alone selects the getter family: kvnPicStyleLoad sets it and
    // kvnPicStyleLoadPrefs passes null.
    Runway* runway;  // none: plain
    const KVNPrefs* prefs;

    // Asks the preferences directly in both forms. Callers use it to tell a missing key, which
    // keeps or restores a default, from a key that is present with the value 0.
    bool has(const char* key) const { return prefsHasValue(prefs, kSection, key) != 0; }
    int32_t integer(const char* key) const {
        return runway ? kvnRunwayPrefGetInt(runway, prefs, kSection, key)
                      : prefsGetInt(prefs, kSection, key);
    }
    int32_t boolean(const char* key) const {
        return runway ? kvnRunwayPrefGetBool(runway, prefs, kSection, key)
                      : prefsGetBool(prefs, kSection, key);
    }
    // A new copy (caller frees), none when missing.
    char* string(const char* key) const {
        return runway ? kvnRunwayPrefGetString(runway, prefs, kSection, key)
                      : prefsGetString(prefs, kSection, key);
    }
};

// The comment and copyright templates are taken as written: they are
// expanded per picture, not when the style is read.
void readTemplate(const KVNPrefs* prefs, const char* key, ichar* out) {
    // The copy belongs to this function and is freed below; a missing key leaves the text already
    // in the style.
    ichar* value = prefsGetIString(prefs, kSection, key);
    if (!value) return;
    // Copies at most 99 characters, leaving the last element for the terminator written next, so a
    // longer text is cut but still ends.
    istrncpy(out, value, KVN_PIC_TEXT_SIZE - 1);
    out[KVN_PIC_TEXT_SIZE - 1] = 0;
    free(value);
}

// The steps both loaders share after the file formats: templates, scales
// and the scale mode. 0 or 12.
int readScaling(const Reader& in, PicStyle* style) {
    // Templates and scales are stored before the mode is checked, so they stay changed when an
    // unknown mode makes this return an error.
    readTemplate(in.prefs, "Comment", style->comment);
    readTemplate(in.prefs, "Copyright", style->copyright);
    if (in.has("XScale")) style->xScale = float(in.integer("XScale"));
    if (in.has("YScale")) style->yScale = float(in.integer("YScale"));
    char* mode = in.string("Scale Mode");
    if (!mode) return 0;
    const int32_t code = lookUp(kScaleModes, mode);
    int rc = 0;
    if (code < 0)
        rc = KVN_FAIL(KVN_ERR_SYNTAX, "Unknown scale mode requested '%s'", mode);
    else
        style->scaleMode = code;
    // Freed only here because the error message above still prints the text.
    free(mode);
    return rc;
}

void readQuality(const Reader& in, PicStyle* style) {
    // A value of 0 counts as not given and leaves the current quality, 85 in a new style.
    if (int32_t quality = in.integer("Image Quality")) style->quality = quality;
}

// The resolution of a non-image item from its pixel and displayed sizes.
void sourceOf(PicItem* item, double* width, double* height, double* xres, double* yres) {
    // Image and inline image items take their resolution from the engine; other items, or an item
    // without an image, use their own sizes. Displayed sizes count 72 to the inch, so 300 pixels
    // across a width of 144 give 300 / 144 * 72 = 150. Those divisions need a non-zero displayed
    // size, which picComputeResolution checks before it calls this.
    const int32_t kind = item->image ? dpVisObjGetType(item->image) : 0;
    if (kind == DP_VIS_IMAGE || kind == DP_VIS_INLINE_IMAGE) {
        double wInches = 0, hInches = 0;
        dpImageComputeResolution(item->enginePage, item->image, xres, yres, &wInches, &hInches);
        *width = wInches * *xres;
        *height = hInches * *yres;
        return;
    }
    *width = item->pixelWidth;
    *height = item->pixelHeight;
    *xres = double(item->pixelWidth) / item->width * 72;
    *yres = double(item->pixelHeight) / item->height * 72;
}

}  // namespace

PicStyle* kvnPicStyleCreate() {
    auto* style = static_cast<PicStyle*>(kvnMalloc(sizeof(PicStyle), "PicStyle"));
    if (!style) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "KVNPicStyle object");
        return nullptr;
    }
    setDefaults(style);
    return style;
}

void kvnPicStyleCloseStream(PicStyle* style) {
    if (!style || !style->openStream) return;
    KVNImageStream* stream = style->openStream;
    // Detached before the callbacks run, so a repeated call finds no stream and cannot finish or
    // free it twice.
    style->openStream = nullptr;
    // Finishing must come before freeing, since it still uses the stream; either callback may be
    // absent.
    if (stream->finish) stream->finish(stream);
    if (stream->free) stream->free(stream);
}

void kvnPicStyleFree(PicStyle* style) {
    if (!style) return;
    kvnPicStyleCloseStream(style);
    // renderFont is not freed, because the style only borrows that pointer.
    free(style);
}

void kvnPicStyleDropTransform(PicStyle* style) {
    if (style && style->cmykProfile[0]) kvnColorFreeTransforms();
}

// Fields are stored as they are read, and an error does not roll them back: an unknown file format
// returns with the quality, minimum sizes and colour format already updated, but the scaling,
// limits and CMYK profile not yet read.
int kvnPicStyleLoad(Runway* runway, PicStyle* style, const KVNPrefs* prefs) {
    if (!runway || !style || !prefs) return KVN_ERR_INVALID_ARG;
    const Reader in{runway, prefs};
    readQuality(in, style);
    // A missing minimum keeps the default rather than reading as 0, which
    // would let one-pixel slivers through.
    if (in.has("Min Pixel Width")) style->minPixelWidth = in.integer("Min Pixel Width");
    if (in.has("Min Pixel Height")) style->minPixelHeight = in.integer("Min Pixel Height");

    // Restarts at RGB on each load, whereas the quality and the minimum sizes keep their earlier
    // values when their keys are missing.
    style->colourFormat = KVN_PIC_RGB;
    if (char* name = in.string("Color Format")) {
        const int32_t code = lookUp(kColourFormats, name);
        // Recorded, and loading goes on.
        if (code < 0) KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "No such colour format '%s'", name);
        style->colourFormat = code;
        free(name);
    }

    // Stays in force when the key is missing and also when its value is rejected, because the
    // collected bits reach the style only after the check.
    style->format = KVN_PIC_JPEG;
    if (char* value = in.string("File Format")) {
        // The table names are lower case and strstr is case-sensitive, so the value is lowered
        // first.
        cstrlwr(value);
        uint32_t bits = 0;
        // Names are found anywhere in the value, so several can be given together: "Progressive
        // JPEG" collects 0x40 and 0x1, and the JPEG step below adds the two conversion bits,
        // giving 0x3041.
        for (const NamedBits& row : kFileFormats)
            if (strstr(value, row.name)) bits |= row.bits;
        if (bits == 0) {
            const int rc = KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "No such file format '%s'", value);
            free(value);
            return rc;
        }
        free(value);
        if (bits & KVN_PIC_JPEG) bits |= KVN_PIC_CONVERT_CMYK | KVN_PIC_CONVERT_LAB;
        style->format = bits;
    }

    if (int rc = readScaling(in, style)) return rc;
    // Both limits go back to their defaults when the key is missing, even if the style held other
    // values before the load.
    style->greekLimit = in.has("Greek Limit") ? in.integer("Greek Limit") : 4;
    style->aliasLimit = in.has("Alias Limit") ? in.integer("Alias Limit") : 60;
    // The call takes no style, so this setting is not kept in the one being loaded. It is reached
    // only when the file format and scale mode were accepted.
    dpSetCombineThinImages(in.has("Combine Slivers") ? in.boolean("Combine Slivers") : 1);
    if (char* profile = in.string("CMYK Profile")) {
        // A profile name longer than 511 characters is cut to fit, with its terminator.
        snprintf(style->cmykProfile, sizeof style->cmykProfile, "%s", profile);
        free(profile);
    }
    return 0;
}

int kvnPicStyleLoadPrefs(PicStyle* style, const KVNPrefs* prefs) {
    if (!style || !prefs) return KVN_ERR_INVALID_ARG;
    const Reader in{nullptr, prefs};
    readQuality(in, style);
    // Starts from no bits, so the default JPEG format does not survive here: only keys that are
    // present and true contribute.
    style->format = 0;
    style->colourFormat = KVN_PIC_RGB;
    // Rows apply in table order, and where two share a bit the later one decides: "tiff" false
    // followed by "tiffm" true ends with both the TIFF and the multi-page bits set.
    for (const NamedBits& row : kFileFormats) {
        if (!in.has(row.name)) continue;
        if (in.boolean(row.name))
            style->format |= row.bits;
        else
            style->format &= ~row.bits;
    }
    return readScaling(in, style);
}

// Replaces the whole set; the conversion bits that kvnPicStyleLoad adds to JPEG must be passed in
// if they are wanted.
void kvnPicStyleSetFormat(PicStyle* style, uint32_t bits) {
    if (style) style->format = bits;
}

void kvnPicStyleSetTransparent(PicStyle* style, int32_t flag) {
    if (style) style->transparent = flag;
}

void kvnPicStyleSetDPI(PicStyle* style, int32_t dpi) {
    if (style) style->dpi = dpi;
}

// What x and y mean depends on the mode: pixel sizes for Set and Max, percentages for Percent, and
// for Rez a resolution in x with y unused.
void kvnPicStyleSetScale(PicStyle* style, int32_t mode, float x, float y) {
    if (!style) return;
    style->scaleMode = mode;
    style->xScale = x;
    style->yScale = y;
}

void kvnPicStyleSetGreekLimit(PicStyle* style, int32_t limit) {
    if (style) style->greekLimit = limit;
}

void kvnPicStyleSetRenderFont(PicStyle* style, const char* name) {
    if (style) style->renderFont = name;
}

int kvnPicStyleSetColourCode(PicStyle* style, int32_t code) {
    if (!style) return 0;
    style->colourFormat = code;
    if (code < KVN_PIC_BITMAP || code > KVN_PIC_CMYK)
        return KVN_FAIL(KVN_ERR_RANGE, "Render colour format");
    return 0;
}

int kvnPicStyleSetColourFormat(PicStyle* style, const char* name) {
    if (!style || !name) return 0;
    const int32_t code = lookUp(kColourFormats, name);
    // An unknown name returns before anything is stored, so the previous colour format stays;
    // kvnPicStyleLoad stores -1 instead.
    if (code < 0) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "No such colour format '%s'", name);
    return kvnPicStyleSetColourCode(style, code);
}

const char* kvnPicStyleGetCMYKProfile(const PicStyle* style) {
    // The result points into the style and lasts no longer than it does; a null style gives an
    // empty text, not a null pointer.
    return style ? style->cmykProfile : "";
}

// The order of the tests settles mixed formats: JPEG wins over TIFF, and TIFF over the rest.
// Anything not matched, including a null style or no bits at all, is "png".
const char* kvnPicGetExtension(const PicStyle* style) {
    const uint32_t format = style ? style->format : 0;
    if (format & KVN_PIC_JPEG) return "jpeg";
    if (format & KVN_PIC_TIFF) return "tiff";
    if ((format & KVN_PIC_BMP) && !(format & KVN_PIC_PNG)) return "bmp";
    return "png";
}

namespace {

// The mean of the two resolutions, rounded to a whole number; a tiny
// placement's resolution is held below what 32 bits hold.
float wholeDpi(double xres, double yres) {
    // Adding 0.5 before the cut to an integer rounds to nearest: 72 and 75 average 73.5 and give
    // 74. The cap must come before the conversion, since converting a double outside the integer's
    // range is undefined.
    return float(int32_t(std::min((xres + yres) / 2 + 0.5, double(INT32_MAX / 2))));
}

}  // namespace

int picComputeResolution(const PicStyle* style, PicItem* item, int32_t* width, int32_t* height,
                         float* dpi) {
    if (!item || !width || !height || !dpi) return 0;
    // Must precede sourceOf, which divides by both displayed sizes.
    if (item->width == 0 || item->height == 0) return 0;
    double srcW = 0, srcH = 0, xres = 0, yres = 0;
    sourceOf(item, &srcW, &srcH, &xres, &yres);
    if (xres == 0 || yres == 0) return 0;
    const int32_t mode = style ? style->scaleMode : KVN_PIC_SCALE_NONE;
    const double x = style ? style->xScale : 0;
    const double y = style ? style->yScale : 0;
    *width = 0;
    // One target resolution, x, serves both axes: 900 source pixels at 300 with x = 150 become 900
    // * 150 / 300 = 450. Fractions are dropped, not rounded.
    if (mode == KVN_PIC_SCALE_REZ) {
        *width = int32_t(srcW * x / xres);
        *height = int32_t(srcH * x / yres);
        *dpi = float(x);
        return 0;
    }
    // With both scale values 0, every remaining mode falls back to the source size, so the
    // branches below have at least one non-zero value.
    if (mode == KVN_PIC_SCALE_NONE || (x == 0 && y == 0)) {
        *width = int32_t(std::lround(srcW));
        *height = int32_t(std::lround(srcH));
        *dpi = wholeDpi(xres, yres);
        return 0;
    }
    if (mode == KVN_PIC_SCALE_SET) {
        *width = int32_t(x);
        *height = int32_t(y);
        // A side given as 0 follows from the other in the source's proportions: a 600 by 400
        // source set to 300 by 0 gets a height of 400 * 300 / 600 = 200.
        if (*width == 0 && srcH > 0) *width = int32_t(srcW * *height / srcH);
        if (*height == 0 && srcW > 0) *height = int32_t(srcH * *width / srcW);
    } else if (mode == KVN_PIC_SCALE_PERCENT) {
        double fx = x / 100, fy = y / 100;
        // A percentage of 0 takes the other one, so 50 and 0 scale both directions by half.
        if (fx == 0) fx = fy;
        if (fy == 0) fy = fx;
        *width = int32_t(srcW * fx + 0.5);
        *height = int32_t(srcH * fy + 0.5);
    } else if (mode == KVN_PIC_SCALE_MAX) {
        // A limit of 0, or one above the source size, gives a factor of 1, so pictures are not
        // enlarged. The smaller factor then applies to both sides and keeps the proportions: 1000
        // by 800 within 500 by 200 has factors 0.5 and 0.25 and becomes 250 by 200.
        const double fx = x == 0 || x > srcW ? 1 : x / srcW;
        const double fy = y == 0 || y > srcH ? 1 : y / srcH;
        const double f = fx < fy ? fx : fy;
        *width = int32_t(srcW * f + 0.5);
        *height = int32_t(srcH * f + 0.5);
    }
    // The displayed size is unchanged, so the resolution follows the pixel count: 1000 pixels at
    // 300 reduced to 250 come out at 75.
    if (srcW > 0) xres *= *width / srcW;
    if (srcH > 0) yres *= *height / srcH;
    *dpi = wholeDpi(xres, yres);
    return 0;
}

void picStyleGetScale(StyleObject* style, float* horizontal, float* vertical) {
    const PicStyle* picture = kvnStyleGetPicStyle(style);
    // Either output pointer may be null, which lets a caller ask for one direction only.
    if (horizontal) *horizontal = picture ? picture->xScale : 100;
    if (vertical) *vertical = picture ? picture->yScale : 100;
}
