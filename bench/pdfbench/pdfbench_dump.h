// The display-list listing of "pdfbench dump": one line per object in paint
// order, two spaces per depth, the kind name, for a group its group kind and
// for a path its paint op ("Guide" for a guide path), the object's OID string
// and its box as [left bottom right top] with two decimals (a negative zero
// prints as 0), " locked" after the margin frame, then "opacity=N.NN" when
// the opacity is not 1 and "bm=NAME" when the blend mode is not Normal.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"

inline std::string pbDumpCoord(float v) {
    char text[64];
    snprintf(text, sizeof text, "%.2f", double(v));
    std::string s = text;
    return s == "-0.00" ? "0.00" : s;
}

// The kind column: the kind name with a group's kind or a path's paint op;
// a guide path reads "Guide".
inline std::string pbDumpKind(DPVisObj* obj) {
    if (dpPathGetGuideFlags(obj)) return "Guide";
    std::string line = dpVisObjGetTypeName(obj);
    if (dpVisObjIsGroup(obj)) {
        std::string kind = dpGroupGetKindName(obj);
        if (!kind.empty() && kind.back() == '\n') kind.pop_back();
        line += " " + kind;
    } else if (DPPathObj* p = dpVisObjAsPath(obj)) {
        line += std::string(" ") + dpPathPaintOpName(p->paintOp);
    }
    return line;
}

inline std::string pbDumpBox(const DPRect& r) {
    return "[" + pbDumpCoord(r.left) + " " + pbDumpCoord(r.bottom) + " " + pbDumpCoord(r.right) +
           " " + pbDumpCoord(r.top) + "]";
}

inline std::string pbDumpLine(DPPage* page, DPVisObj* obj) {
    std::string line = pbDumpKind(obj);
    char oid[DP_OID_STR_SIZE];
    dpVisObjGetOidStr(oid, page, obj);
    line += std::string(" ") + oid + " " + pbDumpBox(obj->bbox);
    if (dpPathIsPageGuide(obj)) line += " locked";
    if (std::fabs(obj->opacity - 1.0f) >= 5e-4f) {
        char text[32];
        snprintf(text, sizeof text, " opacity=%.2f", double(obj->opacity));
        line += text;
    }
    if (obj->blendMode != DP_BLEND_NORMAL)
        line += std::string(" bm=") + dpBlendModeName(obj->blendMode);
    return line;
}

// The listing of the page's parsed list. Depth first with the open groups on
// a stack, so that deep nesting needs no recursion.
inline std::string pbDumpPage(DPPage* page) {
    std::string out;
    std::vector<DPVisObj*> chains{dpPageGetVisListHead(page)};
    while (!chains.empty()) {
        DPVisObj* o = chains.back();
        if (!o) {
            chains.pop_back();
            continue;
        }
        chains.back() = o->next;
        out += std::string(2 * (chains.size() - 1), ' ') + pbDumpLine(page, o) + "\n";
        if (DPVisObj* c = dpGroupGetFirstChild(o)) chains.push_back(c);
    }
    return out;
}
