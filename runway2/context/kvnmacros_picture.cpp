// Picture macros of the picture being written: its numbers, colour space,
// depth, written size, resolution, file extension, byte counts, layer, OPI
// data and captions. Each reads the current picture of the active
// document's current page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpoc.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnnozzle.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"

using namespace kvnmacros;

namespace {

// OPI keys are read as byte text of at most 99 characters.
constexpr int kOpiKeySize = 100;

// The PIX set's record: which of its names the test matched last.
enum : int32_t { kPixWidth = 1, kPixHeight = 2 };
struct PixData {
    int32_t which;
    Runway* runway;
};

// The current picture after the page scope check; 25 with `message` (the
// macro's own wording) when the page has none.
int currentPicture(Runway* runway, const char* name, const char* message, PicItem** out) {
    *out = nullptr;
    if (int rc = macroCheckPageScope(runway, name)) return rc;
    KVNPage* page = kvnDocCurrentPage(kvnRunwayGetDoc(runway));
    PicItem* pic = page ? asPicture(page->currentPicture) : nullptr;
    if (!pic) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", message);
    *out = pic;
    return 0;
}

// The picture and the active style's picture style (null when the style
// has none); 25 with the message also without an active style.
int pictureAndStyle(Runway* runway, const char* name, PicItem** pic, const PicStyle** picStyle) {
    if (int rc = currentPicture(runway, name, name, pic)) return rc;
    StyleObject* style = kvnRunwayGetStyle(runway);
    if (!style) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", name);
    *picStyle = kvnStyleGetPicStyle(style);
    return 0;
}

// Bits per component of the picture's samples: as declared by its image,
// 8 for a rendered area (which has no image data).
int32_t pictureBits(const PicItem* pic) {
    const DPImageData* data = pic->info.data;
    return data ? data->bitsPerComponent : 8;
}

// The size the picture is written at under the picture style; 0 x 0 when
// it has no displayed size or resolution.
void writtenSize(const PicStyle* picStyle, PicItem* pic, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    float dpi = 72;
    picComputeResolution(picStyle, pic, width, height, &dpi);
}

int64_t bytesPerLine(const PicItem* pic, int32_t width) {
    return (int64_t(pictureBits(pic)) * pic->components * width + 7) / 8;
}

int putNumber(ichar** out, ichar* end, const char* format, int64_t value) {
    char text[32];
    snprintf(text, sizeof text, format, static_cast<long long>(value));
    return putC(out, end, text);
}

// ---------------------------------------------------------------------------
// PIC_COUNT, PIC_NUM, PIC_DISP_NUM: a number of the picture, "00" when it
// is out of scope.

enum class Counter { kSequence, kNumber, kEntity };

int counterExpand(ichar** out, ichar* end, Runway* runway, const char* name, Counter which) {
    PicItem* pic = nullptr;
    int64_t value = 0;  // out of scope (error 25): 00
    if (currentPicture(runway, name, name, &pic) == 0) {
        value = which == Counter::kSequence ? pic->sequence
                : which == Counter::kNumber ? pic->number
                                            : pic->entityNumber;
    }
    if (int rc = putNumber(out, end, "%02lld", value)) return rc;
    kvnErrorClear();  // out of scope writes 00 and is no failure
    return 0;
}

int countMatch(const ichar* name, void*) { return nameIs(name, "PIC_COUNT"); }
int countExpand(ichar** out, ichar* end, void* data) {
    return counterExpand(out, end, static_cast<Runway*>(data), "PIC_COUNT", Counter::kSequence);
}

int numMatch(const ichar* name, void*) { return nameIs(name, "PIC_NUM"); }
int numExpand(ichar** out, ichar* end, void* data) {
    return counterExpand(out, end, static_cast<Runway*>(data), "PIC_NUM", Counter::kNumber);
}

int dispNumMatch(const ichar* name, void*) { return nameIs(name, "PIC_DISP_NUM"); }
int dispNumExpand(ichar** out, ichar* end, void* data) {
    return counterExpand(out, end, static_cast<Runway*>(data), "PIC_DISP_NUM", Counter::kEntity);
}

// ---------------------------------------------------------------------------
// PIC_SPACE, PIC_DEPTH

int spaceMatch(const ichar* name, void*) { return nameIs(name, "PIC_SPACE"); }
int spaceExpand(ichar** out, ichar* end, void* data) {
    PicItem* pic = nullptr;
    if (int rc =
            currentPicture(static_cast<Runway*>(data), "PIC_SPACE", "PIC_SPACE not in scope", &pic))
        return rc;
    const char* space = picGetColourSpace(pic);
    return putC(out, end, space ? space : "");
}

int depthMatch(const ichar* name, void*) { return nameIs(name, "PIC_DEPTH"); }
int depthExpand(ichar** out, ichar* end, void* data) {
    PicItem* pic = nullptr;
    if (int rc = currentPicture(static_cast<Runway*>(data), "PIC_DEPTH",
                                "PIC_DEPTH not in scope, no active picture", &pic))
        return rc;
    return putNumber(out, end, "%lld", pictureBits(pic));
}

// ---------------------------------------------------------------------------
// PICLAYER, PICLAYERVIS: the optional content governing the image object.

int layerMatch(const ichar* name, void*) { return nameIs(name, "PICLAYER"); }
int layerExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    PicItem* pic = nullptr;
    if (int rc = currentPicture(runway, "PICLAYER", "PICLAYER", &pic)) return rc;
    DPDict* oc = pic->image ? dpVisObjGetOC(pic->image) : nullptr;
    ichar* layer = oc ? dpOCGetName(oc) : nullptr;
    if (!layer) return put(out, end, nullptr, 0);
    ichar* start = *out;
    const int rc = put(out, end, layer, istrlen(layer));
    free(layer);
    if (rc == 0) guardNameText(runway, start, *out);
    return rc;
}

int layerVisMatch(const ichar* name, void*) { return nameIs(name, "PICLAYERVIS"); }
int layerVisExpand(ichar** out, ichar* end, void* data) {
    PicItem* pic = nullptr;
    if (int rc = currentPicture(static_cast<Runway*>(data), "PICLAYERVIS", "PICLAYERVIS", &pic))
        return rc;
    DPDict* oc = pic->image ? dpVisObjGetOC(pic->image) : nullptr;
    return putC(out, end, oc && !dpOCIsVisible(oc) ? "0" : "1");
}

// ---------------------------------------------------------------------------
// PIX_WIDTH, PIX_HEIGHT: one set, its record telling which name matched.

int pixMatch(const ichar* name, void* data) {
    auto* record = static_cast<PixData*>(data);
    record->which = nameIs(name, "PIX_WIDTH")    ? kPixWidth
                    : nameIs(name, "PIX_HEIGHT") ? kPixHeight
                                                 : 0;
    return record->which != 0;
}

// What the written-size macros write: a measure of the picture at the size
// the picture style writes it.
enum class Measure { kWidth, kHeight, kLineBytes, kAllBytes };

int measureExpand(ichar** out, ichar* end, Runway* runway, const char* name, Measure measure) {
    PicItem* pic = nullptr;
    const PicStyle* picStyle = nullptr;
    if (int rc = pictureAndStyle(runway, name, &pic, &picStyle)) return rc;
    int32_t w = 0, h = 0;
    writtenSize(picStyle, pic, &w, &h);
    const int64_t value = measure == Measure::kWidth       ? w
                          : measure == Measure::kHeight    ? h
                          : measure == Measure::kLineBytes ? bytesPerLine(pic, w)
                                                           : bytesPerLine(pic, w) * h;
    return putNumber(out, end, "%lld", value);
}

int pixExpand(ichar** out, ichar* end, void* data) {
    auto* record = static_cast<PixData*>(data);
    if (record->which == kPixWidth)
        return measureExpand(out, end, record->runway, "PIX_WIDTH", Measure::kWidth);
    return measureExpand(out, end, record->runway, "PIX_HEIGHT", Measure::kHeight);
}

// ---------------------------------------------------------------------------
// PIC_EXT, BYTES_PER_LINE, NUM_BYTES

int extMatch(const ichar* name, void*) { return nameIs(name, "PIC_EXT"); }
int extExpand(ichar** out, ichar* end, void* data) {
    PicItem* pic = nullptr;
    const PicStyle* picStyle = nullptr;
    if (int rc = pictureAndStyle(static_cast<Runway*>(data), "PIC_EXT", &pic, &picStyle)) return rc;
    const uint32_t format = picStyle ? picStyle->format : 0;
    // The first format bit in this order names the file.
    const char* ext = format & KVN_PIC_JPEG   ? ".jpg"
                      : format & KVN_PIC_EPS  ? ".eps"
                      : format & KVN_PIC_TIFF ? ".tif"
                      : format & KVN_PIC_PNG  ? ".png"
                      : format & KVN_PIC_BMP  ? ".bmp"
                                              : "";
    return putC(out, end, ext);
}

int lineBytesMatch(const ichar* name, void*) { return nameIs(name, "BYTES_PER_LINE"); }
int lineBytesExpand(ichar** out, ichar* end, void* data) {
    return measureExpand(out, end, static_cast<Runway*>(data), "BYTES_PER_LINE",
                         Measure::kLineBytes);
}

int numBytesMatch(const ichar* name, void*) { return nameIs(name, "NUM_BYTES"); }
int numBytesExpand(ichar** out, ichar* end, void* data) {
    return measureExpand(out, end, static_cast<Runway*>(data), "NUM_BYTES", Measure::kAllBytes);
}

// ---------------------------------------------------------------------------
// PIC_REZ: pixels per inch of the picture as placed on the page.

// Rounded half away from zero, kept within the int range (a nearly flat
// image matrix would otherwise give a resolution no int holds).
int64_t roundedResolution(double value) {
    if (!std::isfinite(value)) return 0;
    value = std::clamp(value, double(INT32_MIN), double(INT32_MAX));
    return std::llround(value);
}

int rezMatch(const ichar* name, void*) { return nameIs(name, "PIC_REZ"); }
int rezExpand(ichar** out, ichar* end, void* data) {
    PicItem* pic = nullptr;
    if (int rc = currentPicture(static_cast<Runway*>(data), "PIC_REZ", "PIC_REZ", &pic)) return rc;
    float sx = 0, sy = 0;
    dpMatrixGetScale(&pic->info.matrix, &sx, &sy);
    double x = pic->pixelWidth, y = pic->pixelHeight;
    if (sx != 0 && sy != 0) {
        x = x / sx * 72;
        y = y / sy * 72;
    }
    char text[48];
    snprintf(text, sizeof text, "%lldx%lld", static_cast<long long>(roundedResolution(x)),
             static_cast<long long>(roundedResolution(y)));
    if (int rc = putC(out, end, text)) return rc;
    kvnErrorClear();  // a written resolution leaves no error behind
    return 0;
}

// ---------------------------------------------------------------------------
// OPI, OPINAME

// The end of writing document text from `start`: in a file name it must not
// lead out of its folder, and a written text leaves no error behind.
int documentTextWritten(const Runway* runway, ichar* start, const ichar* written, int rc) {
    if (rc) return rc;
    guardNameText(runway, start, written);
    kvnErrorClear();
    return 0;
}

int opiMatch(const ichar* name, void*) { return nameIs(name, "OPI"); }
int opiExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    PicItem* pic = nullptr;
    if (int rc = currentPicture(runway, "OPI", "OPI", &pic)) return rc;
    const std::string key = argc == 1 ? argText(argv[0], kOpiKeySize) : std::string();
    if (key.empty()) return KVN_FAIL(KVN_ERR_SYNTAX, "key argument required for [OPI]");
    DPDict* opi = pic->image ? dpObjAsDict(dpImageGetOPIDict(pic->image)) : nullptr;
    const DPObj* value = opi ? dpDictValue(opi, key.c_str()) : nullptr;
    char* text = value ? dpObjDumpStr(value) : nullptr;
    ichar* start = *out;
    const int rc = putC(out, end, text ? text : "");
    free(text);
    return documentTextWritten(runway, start, *out, rc);
}

int opiNameMatch(const ichar* name, void*) { return nameIs(name, "OPINAME"); }
int opiNameExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    PicItem* pic = nullptr;
    if (int rc = currentPicture(runway, "OPINAME", "OPINAME", &pic)) return rc;
    if (argc != 1) return KVN_FAIL(KVN_ERR_SYNTAX, "default argument required for [OPINAME]");
    if (char* name = pic->image ? dpImageGetOPIName(pic->image) : nullptr) {
        ichar* start = *out;
        const int rc = putUTF8(out, end, name);
        free(name);
        return documentTextWritten(runway, start, *out, rc);
    }
    // The template's own default goes as it is.
    if (int rc = put(out, end, argv[0], istrlen(argv[0]))) return rc;
    kvnErrorClear();
    return 0;
}

// ---------------------------------------------------------------------------
// CAPTION: the picture's caption galleys on the sides asked for, each
// inside the CAPTION section's texts.

enum : uint32_t { kAllSides = 31 };

// The sides an argument selects; 0 for an unknown text.
uint32_t captionSides(const std::string& side) {
    static const struct {
        const char* name;
        uint32_t sides;
    } kSides[] = {
        {"all", kAllSides},         {"left", KVN_CAPTION_LEFT},    {"right", KVN_CAPTION_RIGHT},
        {"top", KVN_CAPTION_ABOVE}, {"bottom", KVN_CAPTION_BELOW}, {"inside", KVN_CAPTION_INSIDE}};
    for (const auto& s : kSides)
        if (side == s.name) return s.sides;
    return 0;
}

int captionMatch(const ichar* name, void* data) {
    if (!nameIs(name, "CAPTION")) return 0;
    // Scanning a pro forma's Format: a picture's captions are written with
    // it, so the Format takes any number of them.
    auto* runway = static_cast<Runway*>(data);
    const int32_t caption = kvnRunwayFindEntity(runway, "Caption");
    if (kvnRunwayGetExpandMode(runway) != 0 && caption >= 0) {
        if (SchemeNode* node = schemeNodeCreate(caption, KVN_REPEAT_ANY)) {
            if (kvnProFormaAddEntity(runway, kvnRunwayGetProForma(runway), node) != 0) free(node);
        }
    }
    return 1;
}

// Writes the captions on the selected sides to the nozzles; 0 or the
// first failure's code.
int writeCaptions(KVNDoc* doc, StyleObject* style, KVNPage* page, PicItem* pic, uint32_t sides) {
    for (CaptionCandidate* c = pic->captions; c; c = c->next) {
        Galley* galley = c->galley;
        if (!galley || !(c->kind & sides) || galley->item.written) continue;
        page->geometry.outputArea = galley->item.box;
        if (int rc = kvnDocWriteSection(doc, style, KVN_SECTION_CAPTION, 1)) return rc;
        galley->item.written = 0;
        // The caption is this galley alone, not the text its chain runs on
        // into (a caption of its own, or body text).
        Galley* chained = galley->chainNext;
        galley->chainNext = nullptr;
        int rc = galleyOutput(style, galley);
        galley->chainNext = chained;
        page->geometry.outputArea = galley->item.box;
        if (rc == 0) rc = kvnDocWriteSection(doc, style, KVN_SECTION_CAPTION, 0);
        // The caption stays available: a second CAPTION, or a retry of this
        // expansion in a larger buffer, writes it again.
        galley->item.written = 0;
        if (rc) return rc;
    }
    return 0;
}

int captionWrite(ichar** out, ichar* end, Runway* runway, uint32_t sides) {
    PicItem* pic = nullptr;
    if (int rc = currentPicture(runway, "CAPTION", "CAPTION not in scope, no active picture", &pic))
        return rc;
    KVNDoc* doc = kvnRunwayGetDoc(runway);
    KVNPage* page = pic->item.page;
    StyleObject* style = kvnRunwayGetStyle(runway);
    if (!style || !page)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "CAPTION not in scope, no active picture");
    KVNNozzle* nozzle = kvnRunwayPushMemNozzle(runway);
    if (!nozzle) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Could not create Memory Nozzle");
    int rc = writeCaptions(doc, style, page, pic, sides);
    int length = 0;
    ichar* text = rc == 0 ? kvnMemNozzleGetText(nozzle, &length) : nullptr;
    {
        KVNErrorKeeper kept;  // popping must not hide why the captions failed
        kvnRunwayPopNozzle(runway);
    }
    page->geometry.outputArea = pic->item.box;
    if (rc) return rc;
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    rc = put(out, end, text, length, "Picture caption too large");
    free(text);
    return rc;
}

int captionExpand(ichar** out, ichar* end, void* data) {
    return captionWrite(out, end, static_cast<Runway*>(data), kAllSides);
}

int captionExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for CAPTION macro");
    const uint32_t sides = captionSides(argText(argv[0], 20));
    if (!sides) return KVN_FAIL(KVN_ERR_INVALID_ARG, "CAPTION requires left,right,top or bottom");
    return captionWrite(out, end, runway, sides);
}

}  // namespace

int registerPictureMacros(Runway* runway) {
    registerSet(runway, countMatch, countExpand, nullptr, runway, 0, 0);
    registerSet(runway, numMatch, numExpand, nullptr, runway, 0, 0);
    registerSet(runway, spaceMatch, spaceExpand, nullptr, runway, 0, 0);
    registerSet(runway, depthMatch, depthExpand, nullptr, runway, 0, 0);
    registerSet(runway, layerMatch, layerExpand, nullptr, runway, 0, 0);
    registerSet(runway, layerVisMatch, layerVisExpand, nullptr, runway, 0, 0);
    registerSet(runway, captionMatch, captionExpand, captionExpandArgs, runway, 0, 0);
    if (auto* pix = static_cast<PixData*>(kvnMalloc(sizeof(PixData), "PIX_WIDTH macro"))) {
        *pix = PixData{0, runway};
        if (registerSet(runway, pixMatch, pixExpand, nullptr, pix, 0, 1) != 0) free(pix);
    }
    registerSet(runway, extMatch, extExpand, nullptr, runway, 0, 0);
    registerSet(runway, lineBytesMatch, lineBytesExpand, nullptr, runway, 0, 0);
    registerSet(runway, numBytesMatch, numBytesExpand, nullptr, runway, 0, 0);
    registerSet(runway, dispNumMatch, dispNumExpand, nullptr, runway, 0, 0);
    registerSet(runway, opiMatch, nullptr, opiExpandArgs, runway, 0, 0);
    registerSet(runway, opiNameMatch, nullptr, opiNameExpandArgs, runway, 0, 0);
    return registerSet(runway, rezMatch, rezExpand, nullptr, runway, 0, 0);
}
