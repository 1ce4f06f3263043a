// Transparency groups, soft masks and blending.
#pragma once

#include "rip/job/riprender.h"

// Draws the object (a partly transparent path, a Shade or Form group) as a
// transparency group; 0 or the error.
int ripDrawTransparencyGroup(RenderContext* ctx, DPVisObj* obj, RipCallbacks* callbacks, intptr_t a,
                             intptr_t b, int nested);
// The blend function: source s over backdrop b (both 0..1) at the opacity
// under blend-mode number `mode`, into *out (0..1); 0 or the error.
int ripBlend(int mode, float s, float b, float opacity, float* out);
// Draws an object through its soft mask; 0 or the error.
int drawColKeyMask(RenderContext* ctx, DPVisObj* obj);
// 1 when the transparency group being drawn takes its objects' soft masks
// itself, so that they are not drawn through drawColKeyMask.
int ripGroupTakesMasks(const RenderContext* ctx);
