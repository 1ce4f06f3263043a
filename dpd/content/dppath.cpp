// Path objects: segment nodes, paint-op names and guide flags. Whether a
// path is white is answered with the paint tests (dppaint.cpp).
#include "dpd/content/dppath.h"

#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"

DPPathSeg* dpPathSegCreate(KVNChain* arena, uint32_t op, const float* coords, uint32_t count) {
    // Node and coordinates share one block. With an arena the block belongs to it; without one it
    // comes from kvnMalloc and has to be freed singly.
    size_t size = sizeof(DPPathSeg) + count * sizeof(float);
    auto* seg = static_cast<DPPathSeg*>(arena ? kvnChainAllocX(arena, size, __FILE__, __LINE__)
                                              : kvnMalloc(size, "dppath.cpp"));
    if (!seg) return nullptr;
    // The op takes the top 8 bits and the count the low 24: op 2 with 6 coordinates gives
    // 0x02000006. A count of 2^24 or more would spill into the op.
    seg->code = (op << 24) | count;
    seg->next = nullptr;
    // With null coords the space is reserved but not written here, so the caller has to fill it.
    if (count && coords) memcpy(seg->coords, coords, count * sizeof(float));
    return seg;
}

uint8_t dpPathGetGuideFlags(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->guideFlags : 0;
}

int dpPathIsPageGuide(DPVisObj* path) {
    // All bits of the margin-frame mask must be set; a path with only some of them is no page
    // guide.
    return (dpPathGetGuideFlags(path) & DP_GUIDE_MARGIN_FRAME) == DP_GUIDE_MARGIN_FRAME ? 1 : 0;
}

const char* dpPathPaintOpName(uint16_t op) {
    switch (op) {
    case DP_PAINT_FILL_STROKE: return "FS";
    case DP_PAINT_EOFILL_STROKE: return "EoS";
    case DP_PAINT_FILL: return "F";
    case DP_PAINT_EOFILL: return "EoF";
    case DP_PAINT_END: return "End";
    case DP_PAINT_STROKE: return "S";
    case DP_PAINT_SHADE_FILL: return "ShadeF";
    case DP_PAINT_CLIP: return "Clip";
    case DP_PAINT_EOCLIP: return "EoClip";
    case DP_PAINT_FS_CLIP: return "FSClip";
    case DP_PAINT_EOS_CLIP: return "EoSClip";
    case DP_PAINT_FILL_CLIP: return "FillClip";
    case DP_PAINT_EOFILL_CLIP: return "EoFillClip";
    default: return "Unknown";
    }
}
