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
// Frees the band bitmap and both clip maps.
void ripFreeClipMap(RenderContext* ctx);
// With clear set, clip map 2 becomes all 0; otherwise clip map 2 is merged
// into clip map 1 (copied when clip map 1 is fresh, else ANDed).
void ripClipMapCombine(RenderContext* ctx, int clear);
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
