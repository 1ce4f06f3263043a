// Readers and workers of placed content, and the Manifest runs.
#include "zadevodediz/commands/tscmd_place.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "dpd/content/dpdraw.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/edit/dpimport.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnplace.h"
#include "zadevodediz/tsresult.h"

namespace {

// Takes the missing tag first and the element it belongs to second.
const char kTagMissing[] = "Unable to read xml file, <%s> tag missing for <%s>";

// A missing child gives null, which matches no word, so the readers below need no null test of
// their own. Case does not matter.
bool textIs(const char* text, const char* word) { return text && strcasecmp(text, word) == 0; }

// Absolute, so a rectangle with its edges given in either order has the same size.
float width(const DPRect& r) { return std::fabs(r.right - r.left); }
float height(const DPRect& r) { return std::fabs(r.top - r.bottom); }

// Puts top above bottom and right after left: a top of 100 with a bottom of 300 comes back as 300
// and 100. clipPlaced and placedSize rely on this order.
DPRect normalised(DPRect r) {
    if (r.top < r.bottom) std::swap(r.top, r.bottom);
    if (r.right < r.left) std::swap(r.right, r.left);
    return r;
}

// An all-zero rectangle is how the readers see that none was given.
bool isZero(const DPRect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

DPDOC* engineDoc(ServerContext* ctx) {
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) KVN_ERROR(KVN_ERR_NOT_EXIST, "No document open");
    return doc;
}

// The file a placement reads: required, and no name with a control
// character.
int readFile(EzxmlNode* element, const char* owner, const char** path) {
    // The path handed out is the one tsChildText returned, with no copy made here, so the command
    // element must outlive the request that keeps it.
    const char* file = tsChildText(element, "File");
    if (!file) return KVN_FAIL(KVN_ERR_READ_FAILED, kTagMissing, "File", owner);
    if (int rc = kvnCheckFileName(file)) return rc;
    *path = file;
    return 0;
}

// A source opened with its own password joins the target's sources, where
// the placing finds it by its path; the password serves this open only.
int openWithPassword(DPDOC* target, const char* path, EzxmlNode* element) {
    TSPassword password;
    if (int rc = password.read(element, "Password")) return rc;
    // Without a password nothing is opened here, and the placing opens the file itself.
    if (!password.text) return 0;
    // A source already listed under the same path is reused, so it is neither opened nor added a
    // second time.
    for (DPDocNode* n = target->sourceDocs; n; n = n->next)
        if (n->doc && strcmp(n->doc->path, path) == 0) return 0;
    DPDOC* source = dpDocOpen(path, password.text, password.length);
    if (!source) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    // Until the target accepts it the source belongs to this function, hence the free on failure.
    // Afterwards it is the target's.
    if (int rc = dpDocAddSourceDoc(target, source)) {
        dpDocFree(source);
        return rc;
    }
    return 0;
}

// A missing or unknown Scale leaves the mode the caller passed in.
uint8_t readScale(EzxmlNode* element, uint8_t fit) {
    const char* scale = tsChildText(element, "Scale");
    if (textIs(scale, "Fit")) return DP_FIT_FIT;
    if (textIs(scale, "Crop")) return DP_FIT_CROP;
    if (textIs(scale, "Stretch")) return DP_FIT_STRETCH;
    return fit;
}

// Opacity in percent, 100 when missing.
int readOpacity(EzxmlNode* element, float* opacity) {
    *opacity = 1;
    const char* text = tsChildText(element, "Opacity");
    if (!text) return 0;
    float percent = 100;
    // 50 becomes 0.5. The range is not checked here.
    if (int rc = tsReadReal(text, "Opacity", &percent)) return rc;
    *opacity = percent / 100;
    return 0;
}

// A one-based page child into a 0-based index; `def` (0-based) when missing.
int readPage(ServerContext* ctx, EzxmlNode* element, const char* name, const char* other,
             int32_t def, int32_t* page) {
    int found = 0;
    if (int rc = tsReadPageNumber(ctx, element, name, page, &found)) return rc;
    // The second name is a fallback, tried only when the first is absent, so the first wins when
    // an element carries both.
    if (!found && other)
        if (int rc = tsReadPageNumber(ctx, element, other, page, &found)) return rc;
    if (!found) *page = def;
    return 0;
}

// An optional whole-number child; `def` when missing.
int readOptionalInt(EzxmlNode* element, const char* name, int def, int* out) {
    *out = def;
    const char* text = tsChildText(element, name);
    if (!text) return 0;
    int32_t value = 0;
    if (int rc = tsReadInteger(text, name, &value)) return rc;
    *out = value;
    return 0;
}

// The run the placing made, clipped to the rectangle.
int clipPlaced(DPPage* page, DPPlaceInfo* info, const DPRect& rect) {
    DPVisObj* first = info->firstPlaced;
    DPVisObj* last = info->lastPlaced;
    // A placing that made no object has nothing to clip and counts as success.
    if (!first) return 0;
    if (first == last) return dpVisObjClipInPlace(page, first, rect);
    // The run is named to the clipping by its neighbours on either side. Before the first child of
    // a group stands the group itself, which is no sibling, so that case is picked out here.
    DPVisObj* prev = dpVisObjGetPrev(first);
    const bool firstChild = prev && dpVisObjIsGroup(prev) && dpGroupGetFirstChild(prev) == first;
    DPVisObj* group = firstChild ? nullptr : dpVisListClipToRect(page, prev, last->next, &rect, 0);
    // A run that opens a group is left unclipped rather than clipping the
    // group's other children with it.
    if (!firstChild && !group) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The clipped run is now inside one new group, so the placed range is moved to it for whoever
    // uses it next.
    if (group) info->firstPlaced = info->lastPlaced = group;
    return 0;
}

// The X and Y checks of a fitted placement: 28 when the placed size differs
// from the rectangle by more than a tolerance (-1: not checked).
int checkTolerances(const DPRect& want, const DPRect& placed, int xTolerance, int yTolerance) {
    // An empty rectangle is skipped, as it would divide by zero. A page placed 190 wide in a
    // rectangle of 200 covers 95 percent, so diff is 5: it passes a tolerance of 5 and fails one
    // of 4.
    if (xTolerance != -1 && width(want) > 0) {
        const int diff = std::abs(int(100 - width(placed) / width(want) * 100 + 0.5f));
        if (diff > xTolerance)
            return KVN_FAIL(KVN_ERR_LIMIT,
                            "Difference of %d percent greater than X tolerance of %d percent. "
                            "PDF width = %0.2f",
                            diff, xTolerance, double(width(placed)));
    }
    if (yTolerance != -1 && height(want) > 0) {
        const int diff = std::abs(int(100 - height(placed) / height(want) * 100 + 0.5f));
        if (diff > yTolerance)
            return KVN_FAIL(KVN_ERR_LIMIT,
                            "Difference of %d percent greater than Y tolerance of %d percent. "
                            "PDF height = %0.2f",
                            diff, yTolerance, double(height(placed)));
    }
    return 0;
}

// The size the source page takes when fitted into the rectangle: its chosen
// box (turned with the page and the placing) scaled by the fit mode. The
// visible-content box is the content's own, as the placing reported it.
DPRect placedSize(const TSPlace& r, const DPRect& want, const DPRect& reported) {
    DPDOC* source = nullptr;
    // The source is found by its path among the target's sources, the same key that
    // openWithPassword compares.
    for (DPDocNode* n = r.info.target->sourceDocs; n && !source; n = n->next)
        if (n->doc && strcmp(n->doc->path, r.info.sourcePath) == 0) source = n->doc;
    DPPage* page =
        source && r.info.boxChoice != 4 ? dpDocGetPage(source, r.info.sourcePage) : nullptr;
    // Also the way out for box choice 4, for which no page is fetched: the visible box is known
    // only from the placing's own report.
    if (!page) {
        kvnErrorTolerate("the covered box stands for a source page no longer at hand");
        return reported;
    }
    DPRect box{};
    // Stays 1 for the CropBox and MediaBox. A page without a BleedBox or TrimBox sets it to 0 and
    // is measured by its CropBox instead.
    int32_t has = 1;
    if (r.info.boxChoice == 0) {
        dpPageGetCropBox(page, &box);
    } else if (r.info.boxChoice == 2) {
        dpPageGetBleedBox(page, &box, &has);
    } else if (r.info.boxChoice == 3) {
        dpPageGetTrimBox(page, &box, &has);
    } else {
        dpPageGetMediaBox(page, &box);
    }
    if (!has) dpPageGetCropBox(page, &box);
    // Only the sum of both turns counts: a page rotated by 90 and placed with 90 stands at 180 and
    // keeps its width and height, while 90 with 0 swaps them. A sum of -90 also leaves a remainder
    // and swaps.
    const bool turned = (dpPageGetRotate(page) + r.info.rotation) % 180 != 0;
    dpPageFree(page);
    float w = width(box), h = height(box);
    if (turned) std::swap(w, h);
    // Stretching fills the rectangle by definition. A box without area has no scale, so the
    // rectangle is answered for it too.
    if (!(w > 0) || !(h > 0) || r.info.fitType == DP_FIT_STRETCH) return want;
    const float sx = width(want) / w, sy = height(want) / h;
    // Fit takes the smaller scale and Crop the larger. A 100 by 200 page in a 200 by 200 rectangle
    // has the scales 2 and 1: Fit gives 100 by 200, Crop gives 200 by 400.
    const float s = r.info.fitType == DP_FIT_CROP ? std::max(sx, sy) : std::min(sx, sy);
    // Only the size matters to the callers, so the result is simply hung from the rectangle's
    // top-left corner.
    return DPRect{want.top, want.left, want.top - h * s, want.left + w * s};
}

// Warning 5 for a placed size that differs from the rectangle's; true when
// both agree.
bool warnSizes(ServerContext* ctx, const DPRect& want, const DPRect& placed) {
    bool same = true;
    char text[160];
    // Differences below 0.01 count as equal. Width and height are checked apart, so one placing
    // can give two warnings.
    if (std::fabs(width(placed) - width(want)) >= 0.01f) {
        snprintf(text, sizeof text, "Place PDF width %0.2f different from place holder width %0.2f",
                 double(width(placed)), double(width(want)));
        tsSetResultWarning(ctx, 5, text);
        same = false;
    }
    if (std::fabs(height(placed) - height(want)) >= 0.01f) {
        snprintf(text, sizeof text,
                 "Place PDF height %0.2f different from place holder height %0.2f",
                 double(height(placed)), double(height(want)));
        tsSetResultWarning(ctx, 5, text);
        same = false;
    }
    return same;
}

// The request's rectangle for the engine: none when no rectangle was given,
// so that the page is centred on the destination at its own size.
void prepare(TSPlace* r) {
    // The engine gets a pointer into the request itself, so the TSPlace must stay where it is
    // until the placing is done.
    r->info.targetRect = r->rectGiven ? &r->rect : nullptr;
    // With a fit mode the rectangle is the fitting's; without one the page
    // keeps its size at the rectangle's top-left corner (a watermark at the
    // page's centre).
    r->info.kind = r->info.fitType != DP_FIT_NATURAL ? 2 : 0;
    // Only a watermark without a fit mode gets mode 1; one that is fitted or tiled gets 0 like
    // other content.
    r->info.mode = r->info.watermark && r->info.fitType == DP_FIT_NATURAL ? 1 : 0;
}

int beginEditing(ServerContext* ctx, int32_t page) {
    KVNPage* p = kvnDocGetPage(ctx->doc, page);
    if (!p) return kvnErrorOr(KVN_ERR_RANGE);
    // The page use is dropped on return; only the editing state begun on it stays.
    KVN_ON_EXIT { kvnPageRelease(p); };
    return kvnPageBeginEdit(p, nullptr);
}

// The Manifest's destination page: 19 in the element's own result for a
// page the document does not have.
int manifestPage(ServerContext* ctx, EzxmlNode* element, const char* name, const char* other,
                 int32_t* page) {
    if (int rc = readPage(ctx, element, name, other, 0, page)) return rc;
    const int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    // A missing page child gives index 0, the first page. The message counts from 1 again, in long
    // long so that adding 1 to the largest index cannot overflow.
    if (*page < 0 || *page >= count)
        return KVN_FAIL(KVN_ERR_RANGE, "Page number %lld of %d pages", (long long)*page + 1,
                        int(count));
    return 0;
}

// The result element of a Manifest element, made current.
int manifestResult(ServerContext* ctx, EzxmlNode* element) {
    EzxmlNode* e = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, ctx->sectionResult, element->name, "", &e))
        return rc;
    // The result element takes the request element's tag, and its Name when it has one, so the
    // caller can match answers to requests.
    if (const char* name = ezxml_attr_plain(element, "Name"))
        ezxml_set_attr(e, "Name", kvnChainStrdup(ctx->textArena, name));
    // Made current before the element is read, so that status and warnings land on this element
    // rather than on the one before.
    ctx->currentResult = e;
    return 0;
}

}  // namespace

// Frees only the points. The colours that fill and stroke point to belong to the caller. Clearing
// the pointer makes a second call harmless.
void tsDrawFree(TSDraw* draw) {
    if (!draw) return;
    free(draw->points);
    draw->points = nullptr;
    draw->count = 0;
}

void tsTextFree(TSText* text) {
    if (!text) return;
    free(text->text);
    text->text = nullptr;
}

// The letters are the ones tsPlaceTextAtPoint tests; a missing or unknown word means left.
int readAlign(const char* text) {
    if (textIs(text, "Full")) return 'F';
    if (textIs(text, "Center") || textIs(text, "Centre")) return 'C';
    if (textIs(text, "Right")) return 'R';
    return 'L';
}

// ---------------------------------------------------------------------------
// Readers

int tsReadPlaceSettings(ServerContext* ctx, EzxmlNode* element, TSPlace* r) {
    // The same request is filled again for each element of a Manifest run, so what must not carry
    // over, such as the box choice and the opacity, is set anew here.
    const char* file = nullptr;
    if (int rc = readFile(element, "PDFPlace", &file)) return rc;
    int32_t source = 0;
    if (int rc = readPage(ctx, element, "SrcPageNum", "PageNumIn", 0, &source)) return rc;
    if (int rc = tsReadRect(ctx, element, &r->rect, "PDFPlace", 0)) return rc;
    // Without a rectangle the page is placed at its own size, and the later size checks and
    // clipping are skipped.
    r->rectGiven = !isZero(r->rect);
    r->info.fitType = readScale(element, DP_FIT_NATURAL);
    // Placing at the back and ungrouped placing, once asked, hold for the
    // rest of a Manifest run.
    if (ezxml_child_named(element, "PlaceAtBack")) r->info.behind = 1;
    if (ezxml_child_named(element, "Ungrouped")) r->ungrouped = 1;
    // Back to the crop box for each element, so an earlier PlaceBBox does not carry over. An
    // unknown word also ends there, with a warning instead of an error.
    r->info.boxChoice = 0;
    if (const char* box = tsChildText(element, "PlaceBBox")) {
        if (textIs(box, "Media")) {
            r->info.boxChoice = 1;
        } else if (textIs(box, "Bleed")) {
            r->info.boxChoice = 2;
        } else if (textIs(box, "Trim")) {
            r->info.boxChoice = 3;
        } else if (textIs(box, "Visible")) {
            r->info.boxChoice = 4;
        } else if (!textIs(box, "Crop")) {
            char text[300];
            snprintf(text, sizeof text,
                     "Place PDF with invalid <PlaceBBox>%.200s</PlaceBBox> defaulting to crop box",
                     box);
            tsSetResultWarning(ctx, 7, text);
        }
    }
    r->info.sourcePath = file;
    r->info.sourcePage = source;
    r->info.target = engineDoc(ctx);
    if (!r->info.target) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    int rotation = 0;
    if (int rc = readOptionalInt(element, "Rotate", 0, &rotation)) return rc;
    // Both tests are needed: 45 fails the first, while 360 passes it and fails the second. Quarter
    // turns from -270 to 270 remain.
    if (rotation % 90 != 0 || rotation < -270 || rotation > 270)
        return KVN_FAIL(KVN_ERR_RANGE, "Page rotation angle must be 0,90,180 or 270");
    r->info.rotation = rotation;
    if (int rc = readOpacity(element, &r->info.opacity)) return rc;
    r->info.rebindFonts = ezxml_child_named(element, "UseExistingFonts") != nullptr;
    if (EzxmlNode* crop = ezxml_child_named(element, "Crop")) {
        DPRect clip{};
        if (int rc = tsReadRect(ctx, crop, &clip, "Crop", 0)) return rc;
        r->info.clip = normalised(clip);
    }
    // Clipping is on unless the text is exactly "false" in some case; another word such as "no"
    // leaves it on.
    r->addClip = !textIs(tsChildText(element, "AddClip"), "false");
    // Comes last because it needs the target document, and so that a source is opened only after
    // the other settings were accepted.
    return openWithPassword(r->info.target, file, element);
}

int tsReadImageSettings(ServerContext* ctx, EzxmlNode* element, TSPlace* r) {
    const char* file = nullptr;
    if (int rc = readFile(element, "PDFPlace", &file)) return rc;
    if (tsReadRect(ctx, element, &r->rect, "PDFPlace", 0) != 0) {
        kvnErrorClear();  // an unreadable rectangle is no rectangle
        r->rect = DPRect{};
    }
    r->rectGiven = !isZero(r->rect);
    r->info.fitType = readScale(element, DP_FIT_NATURAL);
    r->info.signature = tsChildBool(element, "Signature", 0);
    r->info.sourcePath = file;
    r->info.target = engineDoc(ctx);
    return r->info.target ? 0 : kvnErrorOr(KVN_ERR_NOT_EXIST);
}

int tsReadWatermarkSettings(ServerContext* ctx, EzxmlNode* element, TSPlace* r) {
    const char* file = nullptr;
    if (int rc = readFile(element, "Watermark", &file)) return rc;
    int32_t source = 0;
    // Here PageNumIn is the first choice and SrcPageNum the fallback, the reverse of
    // tsReadPlaceSettings.
    if (int rc = readPage(ctx, element, "PageNumIn", "SrcPageNum", 0, &source)) return rc;
    if (ezxml_child_named(element, "PlaceAtBack")) r->info.behind = 1;
    // FitToPage wins when both children are present, and Tile is then not read.
    if (ezxml_child_named(element, "FitToPage")) {
        r->info.fitType = DP_FIT_FIT;
    } else if (EzxmlNode* tile = ezxml_child_named(element, "Tile")) {
        r->info.fitType = DP_FIT_TILE;
        for (const char* edge : {"top", "left"}) {
            // A missing edge gives an offset of 0; top goes to tileY and left to tileX.
            const char* text = ezxml_attr_plain(tile, edge);
            float value = 0;
            if (text)
                if (int rc = tsReadReal(text, edge, &value)) return rc;
            (edge[0] == 't' ? r->info.tileY : r->info.tileX) = value;
        }
    }
    if (int rc = readOpacity(element, &r->info.opacity)) return rc;
    r->info.rebindFonts = ezxml_child_named(element, "UseExistingFonts") != nullptr;
    // This mark makes prepare choose the watermark mode when no fit mode is set, and keeps
    // tsPlacePdf from clipping the result.
    r->info.watermark = 1;
    r->info.boxChoice = 0;
    r->info.sourcePath = file;
    r->info.sourcePage = source;
    r->info.target = engineDoc(ctx);
    if (!r->info.target) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    return openWithPassword(r->info.target, file, element);
}

// The record ends up pointing at the caller's fill and stroke, so both must live as long as it
// does. After a failure the points are already freed and the caller has nothing to release.
int drawShapeLoadInfoFromXML(ServerContext* ctx, EzxmlNode* element, TSDraw* d, DPColour* fill,
                             DPColour* stroke) {
    *d = TSDraw{};
    const char* type = tsChildText(element, "Type");
    if (!type || textIs(type, "Rect"))
        d->type = TS_SHAPE_RECT;
    else if (textIs(type, "Ellipse"))
        d->type = TS_SHAPE_ELLIPSE;
    else if (textIs(type, "Line"))
        d->type = TS_SHAPE_LINE;
    else if (textIs(type, "Poly"))
        d->type = TS_SHAPE_POLY;
    else
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml file, <%s> not valid as a Draw Type", type);
    if (d->type == TS_SHAPE_RECT || d->type == TS_SHAPE_ELLIPSE) {
        if (int rc = tsReadRect(ctx, element, &d->rect, "DrawRect", 1)) return rc;
    } else {
        int32_t points = 0;
        // Counted first so that the array is allocated once. `type` cannot be null here, because a
        // missing Type means Rect.
        for (EzxmlNode* p = ezxml_child_named(element, "Point"); p; p = p->next) points++;
        if (points < 2)
            return KVN_FAIL(KVN_ERR_READ_FAILED,
                            "Unable to read xml file, Too few Points Supplied for Draw %s", type);
        d->points = static_cast<TSPoint*>(calloc(size_t(points), sizeof(TSPoint)));
        if (!d->points) return KVN_FAIL(KVN_ERR_NO_MEMORY, "drawShapeLoadInfoFromXML DPPoints");
        for (EzxmlNode* p = ezxml_child_named(element, "Point"); p; p = p->next) {
            const char* x = ezxml_attr_plain(p, "X");
            const char* y = ezxml_attr_plain(p, "Y");
            int rc = 0;
            if (!x)
                rc = KVN_FAIL(KVN_ERR_READ_FAILED,
                              "Unable to read xml file, X Attribute not supplied for Point");
            else if (!y)
                rc = KVN_FAIL(KVN_ERR_READ_FAILED,
                              "Unable to read xml file, Y Attribute not supplied for Point");
            else if ((rc = tsReadReal(x, "X", &d->points[d->count].x)) == 0)
                rc = tsReadReal(y, "Y", &d->points[d->count].y);
            if (rc) {
                tsDrawFree(d);
                return rc;
            }
            d->count++;
        }
        // A polygon is closed unless Close says False; a line stays open whatever Close says.
        d->close = d->type == TS_SHAPE_POLY && !textIs(tsChildText(element, "Close"), "False");
    }
    int rc = 0;
    if (EzxmlNode* f = ezxml_child_named(element, "FillColour")) {
        rc = tsReadColour(f, fill);
        // The pointer doubles as the sign that a fill was asked for, and stays null without the
        // child. If the colour could not be read, rc keeps the record from being used.
        d->fill = fill;
    }
    if (EzxmlNode* s = ezxml_child_named(element, "StrokeColour"); s && !rc) {
        rc = tsReadColour(s, stroke);
        d->stroke = stroke;
    }
    if (!rc && tsChildText(element, "StrokeWidth"))
        rc = tsReadReal(tsChildText(element, "StrokeWidth"), "StrokeWidth", &d->width);
    // A shape with neither colour would paint nothing, so it is refused.
    if (!rc && !d->fill && !d->stroke)
        rc = KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml file <colour> tag missing for <%s>",
                      "DrawRect");
    if (rc) tsDrawFree(d);
    return rc;
}

int tsReadTextSettings(ServerContext* ctx, EzxmlNode* element, TSText* t) {
    // Frees the text of an earlier use before the record is reset, so the record must be zeroed or
    // hold a text that can be freed. An uninitialised one must not be passed.
    tsTextFree(t);
    *t = TSText{};
    if (int rc = tsReadRect(ctx, element, &t->rect, "Text", 0)) return rc;
    const char* text = tsChildText(element, "Contents");
    // Contents is preferred and String is the fallback, but the error names String.
    if (!text) text = tsChildText(element, "String");
    if (!text) return KVN_FAIL(KVN_ERR_READ_FAILED, kTagMissing, "String", "Text");
    // FontName wins and FontFile is then ignored. Only the file path goes through the file name
    // check. A text too long for its field is cut to fit.
    if (const char* name = tsChildText(element, "FontName")) {
        snprintf(t->fontName, sizeof t->fontName, "%s", name);
    } else if (const char* path = tsChildText(element, "FontFile")) {
        if (int rc = kvnCheckFileName(path)) return rc;
        snprintf(t->fontPath, sizeof t->fontPath, "%s", path);
    } else {
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml file, <%s> and <%s> missing for <%s>", "FontName",
                        "FontFile", "Text");
    }
    const char* size = tsChildText(element, "Size");
    if (!size)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml file, <%s> missing for <%s>",
                        "Size", "Text");
    if (int rc = tsReadInteger(size, "Size", &t->size)) return rc;
    // Without a FillColour child the text is filled in DeviceGray; tsReadColour overwrites this
    // when there is one.
    t->fill.space = DP_CS_DEVICE_GRAY;
    t->fill.count = 1;
    if (EzxmlNode* f = ezxml_child_named(element, "FillColour"))
        if (int rc = tsReadColour(f, &t->fill)) return rc;
    if (EzxmlNode* s = ezxml_child_named(element, "StrokeColour"))
        if (int rc = tsReadColour(s, &t->stroke)) return rc;
    t->align = readAlign(tsChildText(element, "Align"));
    // The rectangle's top-left corner becomes the anchor point that tsPlaceTextAtPoint works from.
    t->x = t->rect.left;
    t->y = t->rect.top;
    // Allocated last, so none of the earlier returns leaves a text behind. tsTextFree releases it.
    t->text = utf8toistrAlloc(text);
    return t->text ? 0 : KVN_FAIL(KVN_ERR_NO_MEMORY, "Text");
}

// ---------------------------------------------------------------------------
// Workers

int tsPlacePdf(ServerContext* ctx, TSPlace* r, int xTolerance, int yTolerance, int beginEdit,
               int report) {
    DPDOC* doc = engineDoc(ctx);
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    const int32_t index = r->info.targetPage;
    if (beginEdit)
        if (int rc = beginEditing(ctx, index)) return kvnErrorOr(rc);
    // Saved before the engine runs, because r->rect is handed over through targetRect and is read
    // again below as the area the placing reported.
    const DPRect want = normalised(r->rect);
    prepare(r);
    if (int rc = dpPagePlacePDF(&r->info, 0)) return kvnErrorOr(rc);
    // Only a real fitting into a given rectangle can be compared with it; natural size and tiling
    // have no expected size.
    const bool fitted =
        r->info.fitType != DP_FIT_NATURAL && r->info.fitType != DP_FIT_TILE && r->rectGiven;
    const DPRect placed = fitted ? placedSize(*r, want, r->rect) : r->rect;
    // The covered size is known only after the placing, so a refused tolerance is reported when
    // the page content has already been placed.
    if (fitted)
        if (int rc = checkTolerances(want, placed, xTolerance, yTolerance)) return rc;
    if (!r->info.watermark && r->addClip && r->rectGiven) {
        DPPage* page = dpDocGetPage(doc, index);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        int rc = clipPlaced(page, &r->info, want);
        // The page use is dropped before the code is tested, so both ways out release it.
        dpPageFree(page);
        if (rc) return rc;
    }
    if (beginEdit)
        if (int rc = beginEditing(ctx, index)) return kvnErrorOr(rc);
    // A size warning takes the place of the OK status. warnSizes runs only for a reported, fitted
    // placing; in the other cases the status is set directly.
    if (!report || !fitted || warnSizes(ctx, want, placed)) setResultStatusOK(ctx);
    return 0;
}

int tsPlaceRapid(ServerContext* ctx, TSPlace* r, int xTolerance, int yTolerance, int report) {
    const DPRect want = normalised(r->rect);
    prepare(r);
    if (int rc = placePageImport(&r->info)) return kvnErrorOr(rc);
    // Nothing to compare without a fit mode or a rectangle, so the placing ends here as a success.
    if (r->info.fitType == DP_FIT_NATURAL || !r->rectGiven) return 0;
    // The import reports the area it covered itself, so placedSize is not needed. No status is set
    // on this path and warnSizes's answer is dropped, which leaves the status to the caller.
    const DPRect placed = normalised(r->info.placedArea);
    if (int rc = checkTolerances(want, placed, xTolerance, yTolerance)) return rc;
    if (report) warnSizes(ctx, want, placed);
    return 0;
}

int drawRect(ServerContext* ctx, TSDraw* d) {
    DPDOC* doc = engineDoc(ctx);
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    DPPage* page = dpDocGetPage(doc, d->page);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { dpPageFree(page); };
    int status = 0;
    // Called for its status, not for the object: a page whose content cannot be read is turned
    // away before anything is added to it.
    dpPageGetFirstVisual(page, &status);
    if (status) return status;
    kvnErrorClear();  // a shape too small to draw records nothing; a failure records its own
    DPVisObj* drawn = nullptr;
    if (d->type == TS_SHAPE_RECT) {
        drawn =
            dpPageDrawAddRect(page, &d->rect, nullptr, "drawRect", 1, d->stroke, d->width, d->fill);
    } else if (d->type == TS_SHAPE_ELLIPSE) {
        // The fill comes before the line width here, whereas the rectangle call above takes the
        // width between stroke and fill.
        drawn = dpPageDrawAddEllipse(page, &d->rect, nullptr, 1, d->stroke, d->fill, d->width);
    } else {
        // The points are copied into the engine's own type. The copy goes at the end of this
        // block, so the polygon record is used for this one call only.
        std::unique_ptr<DPPoint[]> points(new DPPoint[size_t(d->count)]);
        for (int32_t i = 0; i < d->count; i++) points[i] = DPPoint{d->points[i].x, d->points[i].y};
        DPDrawPolygon polygon{};
        polygon.points = points.get();
        polygon.count = d->count;
        polygon.mode = 1;
        polygon.stroke = d->stroke;
        polygon.fill = d->fill;
        polygon.lineWidth = d->width;
        polygon.close = uint8_t(d->close);
        drawn = dpPageDrawAddPolygon(page, &polygon);
    }
    // No object and no recorded error means a shape too small to draw: the answer is 0 and the
    // page is not marked modified. This works only because the error was cleared before drawing.
    if (!drawn && kvnErrorCode()) return kvnErrorCode();
    if (drawn) dpPageSetModified(page);
    return 0;
}

int tsDrawElement(ServerContext* ctx, EzxmlNode* element, int32_t page) {
    TSDraw draw{};
    DPColour fill{}, stroke{};
    if (int rc = drawShapeLoadInfoFromXML(ctx, element, &draw, &fill, &stroke)) return rc;
    // Set after the loading, which resets the whole record and would wipe the page number.
    draw.page = page;
    int rc = drawRect(ctx, &draw);
    tsDrawFree(&draw);
    return rc;
}

int tsPlaceTextAtPoint(ServerContext* ctx, TSText* t) {
    DPDOC* doc = engineDoc(ctx);
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    const int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    if (t->page < 0 || t->page >= count)
        return KVN_FAIL(KVN_ERR_RANGE, "Page number %d of %d pages", int(t->page + 1), int(count));
    DPPage* page = dpDocGetPage(doc, t->page);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    DPRect media{};
    dpPageGetMediaBox(page, &media);
    // The page is needed only for its MediaBox and is dropped before the text is placed by page
    // number.
    dpPageFree(page);
    // On a page 600 wide the box is 2400 wide. With x at 300, left text gets 300 to 2700,
    // right-aligned text -2100 to 300, and centred text -900 to 1500, so the box may reach far
    // beyond the page.
    const float w = 4 * width(media);
    KVNPlaceText block{};
    block.page = t->page;
    // The block borrows the text, which stays owned by t and must live until the placing returns.
    block.text = t->text;
    snprintf(block.fontName, sizeof block.fontName, "%s", t->fontName);
    snprintf(block.fontPath, sizeof block.fontPath, "%s", t->fontPath);
    block.size = t->size;
    block.fill = t->fill;
    block.stroke = t->stroke;
    block.align = t->align;
    block.box.top = t->y;
    block.box.bottom = t->y - 200;
    // Right-aligned text ends at x, centred text centres on it; left and
    // justified text start there.
    block.box.left = t->align == 'R' ? t->x - w : t->align == 'C' ? t->x - w / 2 : t->x;
    block.box.right = block.box.left + w;
    block.baseline = 1;
    return kvnDocPlaceText(ctx->doc, &block);
}

// ---------------------------------------------------------------------------
// Manifest

int tsManifestPlacePdf(ServerContext* ctx, EzxmlNode* manifest, int32_t first, int32_t last,
                       int data) {
    TSPlace request{};
    // Kept outside the loop on purpose of carrying over: a tolerance given on one element holds
    // for the following ones until another is given. -1 switches the check off.
    int xTolerance = -1, yTolerance = -1;
    for (EzxmlNode* e = ezxml_child_named(manifest, "PDFPlace"); e; e = e->next) {
        if (int rc = manifestResult(ctx, e)) return rc;
        int32_t page = 0;
        if (int rc = manifestPage(ctx, e, "PageNumOut", "DestPageNum", &page)) return rc;
        // An element for a page outside the range is skipped, but its result element has already
        // been made. Its page number was checked too, so a page the document lacks ends the run
        // even here.
        if (page < first || page > last) continue;
        if (int rc = tsReadPlaceSettings(ctx, e, &request)) return rc;
        request.info.targetPage = page;
        // Tested first because readOptionalInt would write the default -1 over a tolerance from an
        // earlier element.
        if (tsChildText(e, "XTolerance"))
            if (int rc = readOptionalInt(e, "XTolerance", -1, &xTolerance)) return rc;
        if (tsChildText(e, "YTolerance"))
            if (int rc = readOptionalInt(e, "YTolerance", -1, &yTolerance)) return rc;
        tsProgressLog(ctx, "Placing '%s' page %d on page %d", request.info.sourcePath,
                      int(request.info.sourcePage + 1), int(page));
        // `data` decides whether the page is put into editing around the placing. The first
        // failure ends the run, and what earlier elements placed stays.
        if (int rc = tsPlacePdf(ctx, &request, xTolerance, yTolerance, data, 1)) return rc;
    }
    return 0;
}

int tsManifestDrawRect(ServerContext* ctx, EzxmlNode* manifest, int32_t first, int32_t last) {
    for (EzxmlNode* e = ezxml_child_named(manifest, "DrawRect"); e; e = e->next) {
        if (int rc = manifestResult(ctx, e)) return rc;
        int32_t page = 0;
        if (int rc = manifestPage(ctx, e, "PageNum", nullptr, &page)) return rc;
        tsProgressLog(ctx, "Drawing rectangles on page %d", int(page + 1));
        // Comes after the log line, so elements outside the range show up in the progress log
        // without being drawn.
        if (page < first || page > last) continue;
        if (int rc = tsDrawElement(ctx, e, page)) return rc;
        // Set per element, on the result that manifestResult made current.
        setResultStatusOK(ctx);
    }
    return 0;
}

int tsManifestText(ServerContext* ctx, EzxmlNode* manifest, int32_t first, int32_t last) {
    for (EzxmlNode* e = ezxml_child_named(manifest, "Text"); e; e = e->next) {
        if (int rc = manifestResult(ctx, e)) return rc;
        int32_t page = 0;
        if (int rc = manifestPage(ctx, e, "PageNum", nullptr, &page)) return rc;
        if (page < first || page > last) continue;
        TSText text{};
        // Declared inside the loop, so each element's text is freed at the end of its own round,
        // including on an error return.
        KVN_ON_EXIT { tsTextFree(&text); };
        if (int rc = tsReadTextSettings(ctx, e, &text)) return rc;
        // Has to follow the reading, because tsReadTextSettings resets the record, page included.
        text.page = page;
        tsProgressLog(ctx, "Placing text on page %d", int(page + 1));
        if (int rc = tsPlaceTextAtPoint(ctx, &text)) return rc;
        setResultStatusOK(ctx);
    }
    return 0;
}
