// Bands and clip maps: the band geometry taken from the memory budget, the
// band bitmap and the two clip maps of one band pass, clip-map merging,
// progress of a pass, the pattern pre-pass, the outlines of Clip groups and
// the corner order of images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rip/job/riprender.h"

struct DPVisObj;

// Bytes of one band row: (bits per pixel x width + 7) / 8, in 64 bits.
uint64_t ripRowBytes(const RenderContext* ctx);
// Sets bandHeight, fullBandRows and bandCount from bandBudget. A budget
// below one row leaves bandHeight 0, which ripAllocBands refuses.
void ripComputeBands(RenderContext* ctx);
// Allocates the band bitmap and both clip maps of the pass named by
// bandNumber (0: the last, partial band); an allocation failure halves the
// budget and retries. 0, or 4 "stripes too large" with nothing kept.
int ripAllocBands(RenderContext* ctx);
// Clears the band to white and opens clip map 1 everywhere.
void ripBandClear(RenderContext* ctx);
// Frees the band bitmap, both clip maps and the spare private maps.
void ripFreeClipMap(RenderContext* ctx);
// The part of the clip maps the clip box reaches: band rows top to bottom
// (inclusive) and columns left to right (exclusive). The clip-tested
// writers read clip map 1 only there, so that is all a clip has to build;
// empty (top > bottom or left >= right) when the box is.
struct RipClipArea {
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
};
RipClipArea ripClipArea(const RenderContext* ctx);
// Over the clip box's area only: with clear set, clip map 2 becomes 0 there;
// otherwise clip map 2 is merged into clip map 1 there (copied when clip map
// 1 is fresh, else ANDed). Outside the area the maps keep what they held:
// nothing reads it until a restore brings back a saved map with its box.
void ripClipMapCombine(RenderContext* ctx, int clear);
// Gives the clip in force a private clip map 1 when a saved state holds the
// current one: the clip box's area is copied, the rest is never read. 0, or
// the error with the shared map kept.
int ripClipMapOwn(RenderContext* ctx);
// Gives back a private clip map no state holds any more: kept for the next
// ripClipMapOwn of the band, or freed. A null map does nothing.
void ripClipMapRelease(RenderContext* ctx, uint8_t* map);
// Sort order of two {x, y} float points: larger y first (0.1 tolerance),
// then smaller x.
int ripCompareCornersYX(const void* a, const void* b);
void ripProgressStart(RenderContext* ctx, RenderJob* job);
// After each drawn object; 0, or 1 when the progress object cancelled.
int ripProgressStep(RenderContext* ctx, RipProgress* state);
// Resolves pattern colours of the paths of the sibling run; 0 or the error.
int ripResolvePatternPaths(RenderContext* ctx, DPVisObj* first, int* pending);
// The Clip group's clip path drawn as an outline when asked for; the object
// after which the walk goes on.
DPVisObj* ripDrawClipGroupPath(RenderContext* ctx, RipCallbacks* callbacks, DPVisObj* obj,
                               intptr_t a, intptr_t b);

// The allocator of band buffers (kvnMalloc, on huge pages for buffers of 2 MB
// and more, unless replaced); tests replace it to make an allocation fail.
// None restores the default. Its buffers are freed with free.
typedef void* (*RipBandAllocFn)(size_t size, const char* tag);
void ripSetBandAllocator(RipBandAllocFn alloc);
// A buffer from the band allocator (for buffers that stand in for the band,
// such as transparency groups); freed with free. None with error 4 recorded.
void* ripBandAlloc(size_t size, const char* tag);
