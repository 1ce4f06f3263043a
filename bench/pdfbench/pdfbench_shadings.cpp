// "pdfbench shadings [--password PW] FILE PAGE|all [--flatten OUT]" prints one
// line per shaded object of the pages (from 1), in paint order:
// "page P type T coords=[...] domain=[t0 t1] functions=N mid=[c ...]" for
// axial and radial shadings (sh, or a fill with a PatternType 2 pattern),
// "page P type T" for other shading types, "page P error=CODE message" for
// one that cannot be loaded. With --flatten each axial shading is replaced
// by the paths that paint it (clipped as before: a pattern-filled path
// becomes the clip of its strips) and the document is saved to OUT; the
// last line is "result=0" or "result=CODE message".
//
// "pdfbench mesh [--password PW] FILE OBJ|all" reads the triangle mesh
// (ShadingType 4) of object OBJ, or of every such object: "mesh OBJ
// vertices=N", then "FLAG X Y C..." per vertex, or "mesh OBJ error=CODE
// message".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/colour/dpmesh.h"
#include "dpd/content/colour/dpshading.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"

namespace {

struct Shaded {
    DPVisObj* obj;
    DPDict* shading;
    DPT2P* record;
    bool pattern;  // a Pattern fill (else sh)
};

// The shading record of a shaded object: loaded when its type is 2 or 3.
int loadShaded(DPPage* page, DPVisObj* obj, Shaded* out) {
    DPPathObj* p = dpVisObjAsPath(obj);
    out->obj = obj;
    out->record = dpT2PCreate();
    if (!out->record) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPT2P* r = out->record;
    if (p->paintOp == DP_PAINT_SHADE_FILL) {
        out->shading = p->fill.patternDict;
        if (int rc = dpPatternGetShadingType(page, out->shading, r)) return rc;
        dpT2PSetMatrix(r, &p->paintMatrix);
    } else {
        out->pattern = true;
        DPMatrix base{1, 0, 0, 1, 0, 0};
        if (DPVisObj* form = dpVisObjGetFormGroup(obj))
            base = static_cast<DPFormGroupObj*>(form)->formMatrix;
        if (int rc = dpPatternLoadShading(page, p->fill.patternDict, &out->shading, r, &base))
            return rc;
    }
    if (r->shadingType == 2) return dpT2PLoadAxial(page, out->shading, r);
    if (r->shadingType == 3) return dpT2PLoadRadial(page, out->shading, r);
    return 0;
}

bool isShaded(DPVisObj* obj) {
    DPPathObj* p = dpVisObjAsPath(obj);
    if (!p) return false;
    if (p->paintOp == DP_PAINT_SHADE_FILL) return p->fill.patternDict != nullptr;
    if (!dpPathPaintsFill(obj) || p->fill.space != DP_CS_PATTERN || !p->fill.patternDict)
        return false;
    DPObj* type = dpDictValue(p->fill.patternDict, "PatternType");
    return type && type->type == DP_INT && type->u.i == 2;
}

void printShaded(DPPage* page, int32_t n, const Shaded& s) {
    DPT2P* r = s.record;
    printf("page %d type %d", int(n + 1), int(r->shadingType));
    if (r->shadingType == 2 || r->shadingType == 3) {
        if (r->shadingType == 2)
            printf(" coords=[%.4f %.4f %.4f %.4f]", r->x0, r->y0, r->x1, r->y1);
        else
            printf(" coords=[%.4f %.4f %.4f %.4f %.4f %.4f]", r->x0, r->y0, r->r0, r->x1, r->y1,
                   r->r1);
        printf(" domain=[%g %g] functions=%d", r->t0, r->t1, int(r->functionCount));
        DPColour mid{};
        if (int rc = dpT2PGetMidColour(page, r, &mid)) {
            printf(" mid=error=%d\n", rc);
            return;
        }
        printf(" mid=[");
        for (int i = 0; i < mid.count; i++) printf(i ? " %.4f" : "%.4f", mid.comps[i]);
        printf("]");
    }
    printf("\n");
}

// Replaces the axial shading by its paths; 0 or the error code.
int flatten(DPPage* page, const Shaded& s) {
    DPVisObj* obj = s.obj;
    DPRect box = obj->bbox;
    rectNormalise(&box);
    if (!s.pattern) {
        if (int rc = dpT2PBuildAxial(page, s.record, nullptr, nullptr, &box, obj, 0)) return rc;
        dpVisListRemove(page, obj);
        return 0;
    }
    // The pattern-filled path clips its strips: a Clip group takes its place
    // with the path as its clip.
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_CLIP, nullptr, nullptr);
    if (!group) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpVisListInsertAfter(page, obj, group);
    dpVisObjUnlink(page, obj);
    dpVisObjSetNext(obj, nullptr);
    auto* path = dpVisObjAsPath(obj);
    dpPathSetPaintOp(obj, path->paintOp == DP_PAINT_EOFILL ? DP_PAINT_EOCLIP : DP_PAINT_CLIP);
    dpGroupSetFirstChild(group, obj);
    if (int rc = dpT2PBuildAxial(page, s.record, nullptr, nullptr, &box, obj, 0)) return rc;
    dpGroupUpdateQuad(group);
    return 0;
}

int runShadings(PbArgs& args) {
    const char* out = args.takeOption("--flatten");
    if (args.args.size() != 2) return 2;
    DPDOC* doc = pbOpenDoc(args.args[0], args.password);
    if (!doc) return 1;
    int32_t first = 0, last = doc->pageCount - 1;
    if (strcmp(args.args[1], "all") != 0) {
        first = last = atoi(args.args[1]) - 1;
        if (first < 0 || first >= doc->pageCount) {
            dpDocFree(doc);
            return 2;
        }
    }
    int status = 0, rc = 0;
    for (int32_t n = first; n <= last; n++) {
        kvnErrorClear();  // each page starts clean
        DPPage* page = dpDocGetPage(doc, n);
        if (!page) continue;
        dpPageParse(page);
        std::vector<DPVisObj*> shaded;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (isShaded(o)) shaded.push_back(o);
        bool edited = false;
        for (DPVisObj* o : shaded) {
            Shaded s{};
            kvnErrorClear();  // each shading starts clean
            if (int lrc = loadShaded(page, o, &s)) {
                printf("page %d error=%d %s\n", int(n + 1), lrc, kvnErrorText());
                status = 1;
            } else {
                printShaded(page, n, s);
                if (out && s.record->shadingType == 2) {
                    rc = flatten(page, s);
                    edited = true;
                }
            }
            dpT2PFree(s.record);
            if (rc) break;
        }
        if (edited) {
            page->listEdited = 1;
            dpPageSetModified(page);
        }
        dpPageFree(page);
        if (rc) break;
    }
    if (out) {
        if (rc == 0) {
            kvnErrorClear();  // the save starts clean
            rc = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
        }
        if (rc)
            printf("result=%d %s\n", rc, kvnErrorText());
        else
            printf("result=0\n");
        if (rc) status = 1;
    }
    dpDocFree(doc);
    return status;
}

PDFBENCH_COMMAND("shadings", "shadings [--password PW] FILE PAGE|all [--flatten OUT]", runShadings);

int printMesh(DPPage* page, uint32_t number, DPStream* stream) {
    DPGouraudShade* mesh = gouraudShadeCreate();
    if (!mesh) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kvnErrorClear();  // each mesh starts clean
    int rc = gouraudShadeReadDict(page, mesh, dpStreamGetDict(stream));
    if (!rc) rc = gouraudShadeLoad(page, mesh, stream);
    if (rc) {
        printf("mesh %u error=%d %s\n", number, rc, kvnErrorText());
    } else {
        printf("mesh %u vertices=%d\n", number, int(gouraudShadeGetCount(mesh)));
        for (int32_t i = 0; i < gouraudShadeGetCount(mesh); i++) {
            uint32_t flag = 0;
            float x = 0, y = 0;
            DPColour c{};
            dpGouraudGetVertex(mesh, i, &flag, &x, &y, &c);
            printf("%u %.4f %.4f", flag, x, y);
            for (int k = 0; k < c.count; k++) printf(" %.4f", c.comps[k]);
            printf("\n");
        }
    }
    gouraudShadeFree(mesh);
    return rc;
}

int runMesh(PbArgs& args) {
    if (args.args.size() != 2) return 2;
    DPDOC* doc = pbOpenDoc(args.args[0], args.password);
    if (!doc) return 1;
    // Colour spaces and functions are read in the first page's context.
    DPPage* page = doc->pageCount > 0 ? dpDocGetPage(doc, 0) : nullptr;
    int status = 0;
    bool all = strcmp(args.args[1], "all") == 0;
    uint32_t from = all ? 1 : uint32_t(strtoul(args.args[1], nullptr, 10));
    uint32_t to = all ? uint32_t(doc->xref ? doc->xref->count : 0) : from;
    for (uint32_t number = from; number <= to && number > 0; number++) {
        DPObj* obj = dpDocGetObj(doc, dpObjIdMake(number, 0));
        if (!obj || obj->type != DP_STREAM) {
            if (!all) {
                printf("mesh %u error=%d object is no stream\n", number, KVN_ERR_NO_SUCH_OBJECT);
                status = 1;
            }
            kvnErrorClear();  // objects that are absent are passed over
            continue;
        }
        DPObj* type = dpDictValue(dpStreamGetDict(obj->u.stream), "ShadingType");
        if (all && !(type && type->type == DP_INT && type->u.i == 4)) continue;
        if (printMesh(page, number, obj->u.stream)) status = 1;
    }
    if (page) dpPageFree(page);
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("mesh", "mesh [--password PW] FILE OBJ|all", runMesh);
