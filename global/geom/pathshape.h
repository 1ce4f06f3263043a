// Bounding box and make-up of a drawn path: rectangles, lines, curves and
// whether a line runs at a slant, so that rules, boxes and frames can be told
// from drawings.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

// A path object of the engine's display list; opaque at this layer.
struct DPVisObj;

// Element handlers of a path walk, in slot order; a null slot skips that kind
// of element. Points are copies of the element's coordinates. A handler
// returns 1 to go on, 0 to stop the walk.
struct DPPathEnumOps {
    int (*moveTo)(const DPPoint* p, void* user);
    int (*lineTo)(const DPPoint* p, void* user);
    int (*curveTo)(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user);
    int (*curveToY)(const DPPoint* c1, const DPPoint* end, void* user);  // second control point at the end
    int (*curveToV)(const DPPoint* c2, const DPPoint* end, void* user);  // first control point at the start
    int (*rect)(const DPPoint* corner, const DPPoint* opposite, void* user);
    int (*circle)(void* user, float cx, float cy, float radius);
    int (*quadTo)(const DPPoint* control, const DPPoint* end, void* user);
    int (*close)(void* user);
    int (*end)(void* user);  // once, after a walk that was not stopped
};

// The path walker lives in the engine, above this layer; the engine registers
// it at start-up. Returns the walker it replaces.
typedef int (*KVNPathEnumerator)(const DPVisObj* path, const DPPathEnumOps* ops, void* user);
KVNPathEnumerator kvnSetPathEnumerator(KVNPathEnumerator enumerator);

// Any output may be null. `irregular` is 1 when the path has a curve, or a
// slanted line and more than one element. Without a registered walker the
// path reads as empty.
void pathGetBounds(const DPVisObj* path, DPRect* bounds, int32_t* rectCount, int32_t* curveCount,
                   int32_t* lineCount, int32_t* irregular, int32_t* elementCount);
