// Placing a page as a form:
//
// "pdfbench place TARGET SOURCE OUT --on N[-L] --page M [--rect L B R T]
// [--fit F] [--rotate R] [--box crop|media|trim|bleed] [--clip L B R T]
// [--opacity O] [--border W]" places page M of SOURCE (1-based) onto page N
// (each page N to L) of TARGET as a form and saves OUT; prints
// "placed=L B R T", the placed area, for each page.
//
// With "--objects [--watermark 1|2] [--behind] [--clip-to-content]
// [--as-form] [--keep-position] [--tile X Y]" the page's objects are placed
// instead (--box also takes "content", the visible content); one source
// page serves every page of a watermark run, the watermark form carried
// from page to page. Prints "page=N placed=L B R T" with the box of the
// placed run.
//
// --password PW opens TARGET. Failures print "error=CODE message" and
// exit 1.
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_placeargs.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

using namespace pbplace;

// "N" or "N-L", 1-based.
bool pageRange(const char* text, int32_t* first, int32_t* last) {
    const char* dash = strchr(text, '-');
    if (!dash) return integer(text, first) && integer(text, last);
    std::string head(text, size_t(dash - text));
    return integer(head.c_str(), first) && integer(dash + 1, last) && *last >= *first;
}

void printBox(const char* label, const DPRect& r) {
    printf("%s=%g %g %g %g", label, double(r.left), double(r.bottom), double(r.right),
           double(r.top));
}

// Places the source's objects on each page first..last (0-based).
int placeObjects(DPDOC* doc, DPPlaceInfo& p, const DPRect* rect, int32_t first, int32_t last,
                 int keepPosition) {
    DPPage* source = nullptr;
    for (int32_t n = first; n <= last; n++) {
        // A watermark copies the source's objects; other placings take them.
        if (!source || !p.watermark) {
            source = dpDocImportPageFromFile(doc, p.sourcePath, p.sourcePage, 0);
            if (!source) return fail(kvnErrorOr(KVN_ERR_OPEN_FAILED));
            const int32_t angle = p.rotation;
            if ((angle == 90 || angle == 180 || angle == 270 || angle == -90 || angle == -180 ||
                 angle == -270))
                if (int rc = dpPageRotateObjects(doc->selection, &p, source, angle))
                    return fail(rc);
        }
        DPPage* target = dpDocGetPage(doc, n);
        if (!target) return fail(kvnErrorOr(KVN_ERR_RANGE));
        DPRect targetRect = rect ? *rect : DPRect{};
        p.targetRect = rect ? &targetRect : nullptr;
        p.targetPage = n;
        int rc = dpPagePlaceObjects(target, source, &p, keepPosition);
        dpPageFree(target);
        if (rc) return fail(rc);
        DPRect placed;
        dpVisListGetBBox(&placed, p.firstPlaced, p.lastPlaced);
        printf("page=%d ", int(n + 1));
        printBox("placed", placed);
        printf("\n");
    }
    return 0;
}

int runPlace(PbArgs& a) {
    float rect[4]{}, clip[4]{}, tile[2]{};
    const int hasRect = takeReals(a, "--rect", rect, 4);
    const int hasClip = takeReals(a, "--clip", clip, 4);
    const int hasTile = takeReals(a, "--tile", tile, 2);
    if (hasRect < 0 || hasClip < 0 || hasTile < 0) return 2;
    const bool objects = a.takeFlag("--objects");
    const bool behind = a.takeFlag("--behind");
    const bool clipToContent = a.takeFlag("--clip-to-content");
    const bool asForm = a.takeFlag("--as-form");
    const bool keepPosition = a.takeFlag("--keep-position");
    const char* watermark = a.takeOption("--watermark");
    const char* on = a.takeOption("--on");
    const char* page = a.takeOption("--page");
    const char* fit = a.takeOption("--fit");
    const char* rotate = a.takeOption("--rotate");
    const char* box = a.takeOption("--box");
    const char* opacity = a.takeOption("--opacity");
    const char* border = a.takeOption("--border");
    DPPlaceInfo p{};
    int32_t target = 0, last = 0, source = 0, fitType = 0;
    if (a.args.size() != 3 || !on || !page || !pageRange(on, &target, &last) ||
        !integer(page, &source) || target < 1 || source < 1 || (fit && !integer(fit, &fitType)) ||
        (watermark &&
         (!objects || !integer(watermark, &p.watermark) || p.watermark < 1 || p.watermark > 2)) ||
        (!objects && (behind || clipToContent || asForm || keepPosition || hasTile)) ||
        (rotate && !integer(rotate, &p.rotation)) || (opacity && !real(opacity, &p.opacity)) ||
        (border && !real(border, &p.borderWidth)))
        return 2;
    if (box) {
        if (strcmp(box, "crop") == 0)
            p.boxChoice = 0;
        else if (strcmp(box, "bleed") == 0)
            p.boxChoice = 2;
        else if (strcmp(box, "trim") == 0)
            p.boxChoice = 3;
        else if (strcmp(box, "media") == 0)
            p.boxChoice = 1;
        else if (objects && strcmp(box, "content") == 0)
            p.boxChoice = 4;
        else
            return 2;
    }
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    DPRect targetRect{rect[3], rect[0], rect[1], rect[2]};
    p.target = doc;
    p.targetPage = target - 1;
    p.sourcePath = a.args[1];
    p.sourcePage = source - 1;
    p.fitType = uint8_t(fitType);
    p.targetRect = hasRect == 1 ? &targetRect : nullptr;
    if (hasClip == 1) p.clip = DPRect{clip[3], clip[0], clip[1], clip[2]};
    p.border = border ? 1 : 0;
    if (objects) {
        p.behind = behind;
        p.clipToContent = clipToContent;
        p.asForm = asForm;
        if (hasTile == 1) {
            p.fitType = DP_FIT_TILE;
            p.tileX = tile[0], p.tileY = tile[1];
        }
        const DPRect empty{};
        const DPRect* given = hasRect == 1 ? &targetRect : hasTile == 1 ? &empty : nullptr;
        if (int rc = placeObjects(doc, p, given, target - 1, last - 1, keepPosition ? 1 : 0))
            return rc;
        if (int rc = dpDocSerialise(a.args[2], doc, 0, 0, 0, 0, nullptr, 0)) return fail(rc);
        return 0;
    }
    for (int32_t n = target; n <= last; n++) {
        DPRect fresh = targetRect;
        p.targetPage = n - 1;
        p.targetRect = hasRect == 1 ? &fresh : nullptr;
        if (int rc = placePageImport(&p)) return fail(rc);
        printBox("placed", p.placedArea);
        printf("\n");
    }
    if (int rc = dpDocSerialise(a.args[2], doc, 0, 0, 0, 0, nullptr, 0)) return fail(rc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("place",
                 "place TARGET SOURCE OUT --on N[-L] --page M [--rect L B R T] [--fit F] "
                 "[--rotate R] [--box crop|media|trim|bleed|content] [--clip L B R T] "
                 "[--opacity O] [--border W] [--objects [--watermark 1|2] [--behind] "
                 "[--clip-to-content] [--as-form] [--keep-position] [--tile X Y]]",
                 runPlace);
