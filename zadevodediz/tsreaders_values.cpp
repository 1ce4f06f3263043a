// Readers of rectangles, colours, point lists and font settings.
#include "zadevodediz/tsreaders.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"

namespace {

// The colour kind byte of a command document's colours.
constexpr uint8_t kCmyk = 3;

// The first %s takes the absent child or attribute and the second the element that should hold it,
// so callers pass the two in that order.
const char kMissingTag[] = "Unable to read xml file, <%s> tag missing for <%s>";

// The first of the two children that exists, its name in `used`.
const char* eitherText(EzxmlNode* element, const char* first, const char* second,
                       const char** used) {
    *used = first;
    // The first name wins when both children exist, and the second is then not looked at. `used`
    // matters to the callers: it names the setting in an error, and tsReadRect also uses it to
    // tell an edge from a size.
    if (const char* text = tsChildText(element, first)) return text;
    *used = second;
    return second ? tsChildText(element, second) : nullptr;
}

// The MediaBox of the open document's first page; zeros without one.
DPRect firstMediaBox(ServerContext* ctx) {
    // Zeroed up front because each missing link (context, document, page) skips the block below
    // and returns this box as it is.
    DPRect box{};
    DPDOC* engineDoc = ctx && ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    DPPage* page = engineDoc && engineDoc->pageCount > 0 ? dpDocGetPage(engineDoc, 0) : nullptr;
    if (page) {
        dpPageGetMediaBox(page, &box);
        // The box has been copied out by now, so the page can be released before returning.
        dpPageFree(page);
    }
    return box;
}

// FillColour or StrokeColour of the font settings.
int readPaint(EzxmlNode* element, const char* name, DPColour** colour, int* none) {
    // Only ever sets `none` to 1 and never clears it, so the caller must start the flag at 0.
    // `*colour` must point at a record on entry for a colour to be read; with a null pointer the
    // child is ignored and the answer is 0.
    EzxmlNode* child = ezxml_child_named(element, name);
    if (!child) {
        if (colour) *colour = nullptr;
        return 0;
    }
    // The presence of the attribute decides, not its value, and col1 to col4 are then not read.
    if (ezxml_attr_plain(child, "None")) {
        if (none) *none = 1;
        if (colour && *colour) (*colour)->space = DP_CS_NONE;
        return 0;
    }
    return colour && *colour ? tsReadColour(child, *colour) : 0;
}

}  // namespace

int tsReadRect(ServerContext* ctx, EzxmlNode* element, DPRect* out, const char* name,
               int required) {
    *out = DPRect{};
    // BottomLeft is only tested for presence and takes precedence: Left, Top and the other edges
    // are ignored once it exists. With a MediaBox corner at 0,0, a Width of 200 and no Height, the
    // result is left 0, bottom 0, right 200, top 10.
    if (ezxml_child_named(element, "BottomLeft")) {
        float width = 10, height = 10;
        if (const char* w = tsChildText(element, "Width"))
            if (int rc = tsReadReal(w, "Width", &width)) return rc;
        if (const char* h = tsChildText(element, "Height"))
            if (int rc = tsReadReal(h, "Height", &height)) return rc;
        DPRect media = firstMediaBox(ctx);
        out->left = media.left;
        out->bottom = media.bottom;
        out->right = out->left + width;
        out->top = out->bottom + height;
        return 0;
    }
    const char* used = nullptr;
    // Left and Top must be read before Right and Bottom, because a Width or Height is turned into
    // an edge by measuring from them.
    if (const char* text = eitherText(element, "Left", "X", &used)) {
        if (int rc = tsReadReal(text, used, &out->left)) return rc;
    } else if (required) {
        return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "Left", name);
    }
    if (const char* text = eitherText(element, "Top", "Y", &used)) {
        if (int rc = tsReadReal(text, used, &out->top)) return rc;
    } else if (required) {
        return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "Top", name);
    }
    if (const char* text = eitherText(element, "Right", "Width", &used)) {
        float value = 0;
        if (int rc = tsReadReal(text, used, &value)) return rc;
        // The first letter of the name that matched tells a size from an edge. Left 20 with Width
        // 100 gives right 120, while Right 100 gives right 100. Without a Left, an optional
        // rectangle measures from 0.
        out->right = used[0] == 'W' ? out->left + value : value;
    } else if (required) {
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml file, <%s/%s> tag missing for <%s>", "Right", "Width",
                        name);
    }
    if (const char* text = eitherText(element, "Bottom", "Height", &used)) {
        float value = 0;
        if (int rc = tsReadReal(text, used, &value)) return rc;
        // The height is subtracted since y grows upwards: Top 700 with Height 50 gives bottom 650.
        out->bottom = used[0] == 'H' ? out->top - value : value;
    } else if (required) {
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml file, <%s/%s>tag missing for <%s>",
                        "Bottom", "Height", name);
    }
    return 0;
}

float tsReadColourComponent(EzxmlNode* element, const char* name) {
    // Valid results lie between 0 and 1 (0 gives 0, 51 gives 0.2, 255 gives 1), so -1 cannot be
    // mistaken for a level and callers test for a value below 0. The recorded error code tells
    // them which failure it was.
    const char* value = element ? ezxml_attr_plain(element, name) : nullptr;
    const char* elementName = element && element->name ? element->name : "";
    if (!value) {
        KVN_ERROR(KVN_ERR_READ_FAILED, kMissingTag, name, elementName);
        return -1;
    }
    // A lone sign passes the integer test but holds no digit.
    char* end = nullptr;
    long level = strtol(value, &end, 10);
    if (!strIsInteger(value) || end == value || *end) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "%s='%s' in tag %s, \n", name, value, elementName);
        return -1;
    }
    // strtol stops at the limits of long for a number too big to hold, so such a text also ends
    // here as out of range instead of wrapping into a valid level.
    if (level < 0 || level > 255) {
        KVN_ERROR(KVN_ERR_RANGE, "%s='%s' in tag %s is outside 0 to 255", name, value, elementName);
        return -1;
    }
    return float(level) / 255.0f;
}

int tsReadColour(EzxmlNode* element, DPColour* out) {
    *out = DPColour{};
    // The colour kind follows from how many components can be read, in order. Each is tested
    // before the next is asked for, so the error code examined after a failure belongs to that
    // component.
    float c1 = tsReadColourComponent(element, "col1");
    if (c1 < 0) return kvnErrorOr(KVN_ERR_READ_FAILED);
    float c2 = tsReadColourComponent(element, "col2");
    // An out-of-range level is a fault, not a missing component.
    if (c2 < 0 && kvnErrorCode() == KVN_ERR_RANGE) return KVN_ERR_RANGE;
    if (c2 < 0) {
        // The failed read of col2 recorded an error. Left pending, it would make tsFlushResults
        // report a failure for a valid grey.
        kvnErrorClear();  // one component is a grey, not a fault
        out->space = DP_CS_DEVICE_GRAY;
        out->count = 1;
        out->comps[0] = c1;
        return 0;
    }
    float c3 = tsReadColourComponent(element, "col3");
    // Once col2 is there, col3 must be too: two components fit none of the three colour kinds set
    // here, so this is an error and not a shorter colour.
    if (c3 < 0) return kvnErrorOr(KVN_ERR_READ_FAILED);
    float c4 = tsReadColourComponent(element, "col4");
    if (c4 < 0 && kvnErrorCode() == KVN_ERR_RANGE) return KVN_ERR_RANGE;
    if (c4 < 0) {
        kvnErrorClear();  // three components are an RGB colour
        out->space = DP_CS_DEVICE_RGB;
        out->count = 3;
    } else {
        out->space = kCmyk;
        out->count = 4;
        out->comps[3] = c4;
    }
    out->comps[0] = c1;
    out->comps[1] = c2;
    out->comps[2] = c3;
    return 0;
}

// A null answer with count 0 stands both for no points and for a failure, so a caller has to look
// at the error code to tell them apart.
TSPoint* getXMLPointsArray(EzxmlNode* element, int32_t* count) {
    *count = 0;
    int32_t n = 0;
    // In ezxml, `next` leads to the next sibling of the same name, so this counts Point elements
    // only. The second loop walks the same chain, which keeps its index below n.
    for (EzxmlNode* p = element ? ezxml_child_named(element, "Point") : nullptr; p; p = p->next)
        n++;
    if (n == 0) return nullptr;
    auto* points = static_cast<TSPoint*>(malloc(sizeof(TSPoint) * size_t(n)));
    if (!points) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "getXMLPointsArray");
        return nullptr;
    }
    int32_t i = 0;
    for (EzxmlNode* p = ezxml_child_named(element, "Point"); p; p = p->next, i++) {
        const char* x = tsChildText(p, "X");
        const char* y = tsChildText(p, "Y");
        if (!x || !y) {
            KVN_ERROR(KVN_ERR_READ_FAILED, kMissingTag, x ? "Y" : "X", "Point");
            free(points);
            return nullptr;
        }
        // The || stops at a bad X, so one error is recorded for the point and its Y is not read.
        if (tsReadReal(x, "X", &points[i].x) || tsReadReal(y, "Y", &points[i].y)) {
            free(points);
            return nullptr;
        }
    }
    *count = n;
    return points;
}

int tsReadFontSettings(ServerContext*, EzxmlNode* element, const char** fontName, DPColour** fill,
                       int* fillNone, DPColour** stroke, int* strokeNone, float* size, int* weight,
                       const char** family) {
    if (fontName) *fontName = tsChildText(element, "FontName");
    if (family) *family = tsChildText(element, "FontFamily");
    // The comparison ignores case but needs the whole word: "Bold" gives 1 and "BoldItalic" 3,
    // while "bold italic" with a space gives 0.
    if (weight) {
        const char* text = tsChildText(element, "FontWeight");
        *weight = !text                                 ? -1
                  : strcasecmp(text, "bold") == 0       ? 1
                  : strcasecmp(text, "italic") == 0     ? 2
                  : strcasecmp(text, "bolditalic") == 0 ? 3
                                                        : 0;
    }
    // A bad fill colour returns before the stroke colour and the size are touched, so after an
    // error the caller must not use those outputs.
    if (int rc = readPaint(element, "FillColour", fill, fillNone)) return rc;
    if (int rc = readPaint(element, "StrokeColour", stroke, strokeNone)) return rc;
    if (size) {
        *size = 0;
        if (const char* text = tsChildText(element, "FontSize"))
            if (int rc = tsReadReal(text, "FontSize", size)) return rc;
    }
    return 0;
}
