// Transparency groups and soft masks: an object that is partly transparent,
// blends or carries a soft mask is drawn in isolation into a group bitmap
// of the device's layout, its mask into a one-byte-per-pixel bitmap, and the
// two are composited into the band (rip/group/ripcomposite.h).
//
// Every group begun is a frame on the context's group chain (groupState),
// on the heap so that the object guard can take it down after a fault: the
// state the group replaced is put back and its bitmap freed
// (ripGroupUnwind). Groups nest at most RIP_GROUP_MAX_DEPTH deep; deeper
// ones are drawn straight into the enclosing group at their opacity.
#pragma once

#include <cstdint>

#include "rip/group/ripcomposite.h"
#include "rip/job/riprender.h"

enum { RIP_GROUP_MAX_DEPTH = 16, RIP_GROUP_NO_PIXEL = 31 };

struct RipGroupFrame;

// Begins a group for the object: its box (the object's box, or with box
// mode 2 the paint box of the list from it; cut by the limit, the CropBox
// and the band, widened by the list's line widths) in device pixels, a
// bitmap of that box (255, or 0 for mask groups and zero backgrounds) that
// becomes the band, fresh clip maps, and for object groups the device's
// plain writers (pattern drawing is suspended). 0 with *frame set, 31 when
// the box has no pixel (nothing changed), or 4 with nothing changed.
int ripBeginGroup(RenderContext* ctx, RipGroupFrame** frame, DPVisObj* obj,
                  TransparencyGroup* group, int mask, int boxMode, int bitsPerPixel, int maskKind,
                  const DPRect* limit);
// Puts back the state the group replaced and frees its clip maps; the
// bitmap stays (ripGroupRelease frees it).
void ripEndGroup(RenderContext* ctx, RipGroupFrame* frame);
// Frees the group's bitmap and takes its frame off the chain (ending it
// first when it is still open). A null frame does nothing.
void ripGroupRelease(RenderContext* ctx, RipGroupFrame* frame);
// Takes down every frame above `keep` (the chain as an object found it):
// open groups put their state back, every bitmap is freed.
void ripGroupUnwind(RenderContext* ctx, void* keep);

// Frees the group buffers the render kept for reuse.
void ripGroupFreePool(RenderContext* ctx);

// Draws the object's shape into a new mask group on the mask device: every
// pixel the object paints holds maskFillByte. 0 with the mask's bitmap in
// *mask and its frame in *frame, 31, or the error.
int ripDrawShapeMask(RenderContext* ctx, DPVisObj* obj, TransparencyGroup* mask,
                     RipGroupFrame** frame, RipCallbacks* callbacks, intptr_t a, intptr_t b,
                     int nested);

// Draws the object (a partly transparent path, a Shade or Form group) as a
// transparency group: painted opaque into its own bitmap, its shape times
// its opacity as the mask, composited with its blend mode. 0 or the error.
int ripDrawTransparencyGroup(RenderContext* ctx, DPVisObj* obj, RipCallbacks* callbacks, intptr_t a,
                             intptr_t b, int nested);
// Draws an object through its soft mask; 0 or the error.
int drawColKeyMask(RenderContext* ctx, DPVisObj* obj);
// 1 while a mask is being drawn: the objects of a mask give their shape or
// grey values, their own soft masks are not applied.
int ripGroupTakesMasks(const RenderContext* ctx);
// 1 when the object's soft mask is the one a group being drawn applies
// already (the object is part of what that mask masks).
int ripGroupAppliesMask(const RenderContext* ctx, DPVisObj* obj);
// 1 for an image with an SMask stream of its own: that mask replaces the
// graphics state's soft mask and is applied as the image is drawn (its
// chained mask image), so the image takes no group mask at all.
int ripImageOwnsSoftMask(DPVisObj* obj);
// The object's opacity inside the group being drawn (isolatedGroup): what
// its own ExtGState entries say, not those it shares with the group (which
// the compositor applies); its blend mode likewise.
float ripGroupOwnOpacity(RenderContext* ctx, DPVisObj* obj);
