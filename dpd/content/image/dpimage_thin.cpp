// Combining thin images: runs of image strips (thin rows, small pieces, or
// full images stacked edge to edge) join under their first image, which
// takes the run's box and size; the others hang from it through the image
// link and leave the display list.
#include <algorithm>
#include <cmath>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "global/geom/quad.h"

namespace {

DPImageObj* asImage(DPVisObj* obj) {
    return dpVisObjIsImage(obj) ? static_cast<DPImageObj*>(obj) : nullptr;
}

uint8_t baseKind(DPPage* page, DPColour* c) {
    if (c->base) return c->base->space;
    DPColour* base = dpColourIndexedLookup(page, c);
    return base ? base->space : 0;
}

bool compatible(DPPage* page, DPImageObj* a, DPImageObj* b) {
    DPColour* ca = &a->info->data->colour;
    DPColour* cb = &b->info->data->colour;
    if (ca->space == cb->space) return true;
    if (ca->space == DP_CS_INDEXED && baseKind(page, ca) == cb->space) return true;
    return cb->space == DP_CS_INDEXED && baseKind(page, cb) == ca->space;
}

bool usable(DPImageObj* img) { return img && img->info && img->info->data; }

// A run under construction: its head, last image and box.
struct Run {
    DPPage* page;
    DPImageObj* head;
    DPImageObj* last;
    DPRect box;
    int32_t count;
    int64_t rows;

    // Links the image after the run's last one and takes it out of the list;
    // the object the walk goes on with.
    DPVisObj* join(DPImageObj* img) {
        DPVisObj* after = dpVisObjWalkNext(img);
        if (after && dpGroupContains(img, after)) after = dpVisObjNextUp(img);
        last->linked = img;
        dpVisListRemove(page, img);
        dpVisObjSetNext(img, nullptr);
        last = img;
        rectUnionRaw(&box, &box, &img->bbox);
        count++;
        rows += img->info->height;
        return after;
    }
};

// An object that paints over the run: joining across it would change what
// lies on top once the run is written after its head.
bool paintsOver(DPVisObj* obj, const DPRect* box) {
    return dpVisObjIsMarking(obj) && !dpVisObjIsPureClip(obj) && rectOverlap(&obj->bbox, box);
}

void scanThin(Run& run, bool smallOnly) {
    for (DPVisObj* o = dpVisObjWalkNext(run.head); o;) {
        DPImageObj* img = asImage(o);
        if (!usable(img)) {
            if (paintsOver(o, &run.box)) return;
            o = dpVisObjWalkNext(o);
            continue;
        }
        DPPicInfo* info = img->info;
        bool fits = smallOnly ? (info->height < 5 || info->width <= 4)
                              : info->height == run.last->info->height;
        fits = fits && compatible(run.page, img, run.last) &&
               (rectOverlap(&img->bbox, &run.box) || dpRectIsNear(&img->bbox, &run.box)) &&
               !dpVisObjClipDiffers(run.last, img);
        if (fits) {
            o = run.join(img);
            continue;
        }
        if (paintsOver(o, &run.box)) return;
        o = dpVisObjWalkNext(o);
    }
}

void scanStacked(Run& run) {
    for (DPVisObj* o = dpVisObjWalkNext(run.head); o;) {
        DPImageObj* img = asImage(o);
        if (!usable(img)) {
            if (paintsOver(o, &run.box)) return;
            o = dpVisObjWalkNext(o);
            continue;
        }
        bool edge = std::lround(img->bbox.bottom) == std::lround(run.box.top) ||
                    std::lround(img->bbox.top) == std::lround(run.box.bottom);
        if (img->info->width != run.last->info->width || !compatible(run.page, img, run.last) ||
            dpVisObjClipDiffers(run.last, img) || !edge)
            return;
        o = run.join(img);
    }
}

}  // namespace

int dpRectIsNear(const DPRect* a, const DPRect* b) {
    if (!a || !b) return 0;
    double dx = std::max(0.0, std::max(double(a->left) - b->right, double(b->left) - a->right));
    double dy = std::max(0.0, std::max(double(a->bottom) - b->top, double(b->bottom) - a->top));
    return std::hypot(dx, dy) <= 72.0 ? 1 : 0;
}

int CombineThinImages(DPPage* page) {
    if (!page) return 0;
    DPVisObj* first = page->listRoot.next;
    if (!first || dpPageCountVisualItems(first) > dpGetComplexityLimit()) return 0;
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        DPImageObj* head = asImage(o);
        if (!usable(head) || head->linked) continue;
        DPPicInfo* info = head->info;
        Run run{page, head, head, head->bbox, 1, info->height};
        bool thin = info->height < 2 || dpRectHeight(&head->bbox) < 2;
        if (thin) {
            scanThin(run, false);
            scanThin(run, true);
        } else {
            scanStacked(run);
        }
        if (run.count == 1) continue;
        head->bbox = run.box;
        quadFromRect(&head->quad, &run.box);
        info->savedHeight = info->height;
        info->savedWidth = info->width;
        if (thin) {
            info->height = std::max<int32_t>(1, int32_t(std::floor(dpRectHeight(&run.box) + 0.5)));
            info->width = std::max<int32_t>(1, int32_t(std::floor(dpRectWidth(&run.box) + 0.5)));
        } else {
            info->height = int32_t(std::min<int64_t>(run.rows, INT32_MAX));
        }
    }
    return 0;
}
