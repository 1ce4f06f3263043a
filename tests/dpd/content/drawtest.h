// What the tests of drawn shapes share: colours and the points of a path.
#pragma once

#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"

inline DPColour drawRgb(float r, float g, float b) {
    DPColour c{};
    c.space = DP_CS_DEVICE_RGB;
    c.count = 3;
    c.comps[0] = r, c.comps[1] = g, c.comps[2] = b;
    return c;
}

// Every point of the path's segments in order (controls included).
inline std::vector<DPPoint> drawPoints(DPVisObj* path) {
    std::vector<DPPoint> out;
    for (DPPathSeg* s = dpVisObjAsPath(path)->segs; s; s = s->next)
        for (uint32_t i = 0; i + 1 < dpPathSegCount(s); i += 2)
            out.push_back({s->coords[i], s->coords[i + 1]});
    return out;
}
