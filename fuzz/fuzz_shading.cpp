// Fuzz target: the fuzzer's bytes as a shading. Up to the first zero byte
// they are the shading's dictionary entries, after it the shading stream's
// data; the shading is object 10 of a one-page document, named /S0 in the
// page's Shading resources and used by the Pattern /P0. The page is parsed
// (painting with the pattern and with sh); the shading is loaded as sh and
// as the pattern's, its colour evaluated across its domain, its paths built
// (strips, bands, circles) after a detached object, and, as a triangle mesh,
// its vertices read and fetched.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/colour/dpmesh.h"
#include "dpd/content/colour/dpshading.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

std::string gPath;

std::string document(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = memchr(bytes, 0, size);
    size_t split = zero ? size_t(static_cast<const char*>(zero) - bytes) : size;
    std::string dict(bytes, split);
    std::string stream = split < size ? std::string(bytes + split + 1, size - split - 1) : "";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << "
        "/Shading << /S0 10 0 R >> /Pattern << /P0 5 0 R >> >> >>",
        fuzzStreamObject("",
                         "q 0 0 300 300 re W n /S0 sh Q /Pattern cs /P0 scn 10 10 200 100 re "
                         "f /Pattern CS /P0 SCN 4 w 10 400 m 300 400 l S"),
        "<< /PatternType 2 /Shading 10 0 R /Matrix [0.5 0.2 -0.2 0.5 30 40] >>",
        "null",
        "null",
        "null",
        "null",
        fuzzStreamObject(dict, stream),
    };
    return fuzzPdf(objects);
}

void buildPaths(DPPage* page, DPT2P* rec) {
    DPVisObj* pos = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
    if (!pos) return;
    const DPRect box{500, 0, 0, 400};
    if (rec->shadingType == 2) {
        dpT2PBuildAxial(page, rec, nullptr, nullptr, &box, pos, 0);
        dpT2PBuildPolyPaths(page, rec, nullptr, nullptr, &box, pos, 0);
        // Rewriting what was built, as the rasteriser does.
        DPVisObj* end = pos;
        while (end->next) end = end->next;
        if (end != pos) dpT2PBuildAxialPaths(page, rec, nullptr, nullptr, &box, end, 1);
    } else if (rec->shadingType == 3) {
        for (int i = 0; i <= 8; i++) {
            float t = rec->t0 + (rec->t1 - rec->t0) * float(i) / 8;
            if (dpT2PEvalFunctions(page->parseContext, rec, t)) break;
            float x = rec->x0 + (rec->x1 - rec->x0) * float(i) / 8;
            float y = rec->y0 + (rec->y1 - rec->y0) * float(i) / 8;
            float r = rec->r0 + (rec->r1 - rec->r0) * float(i) / 8;
            if (DPVisObj* c = dpT2PConstructCircle(page, &rec->colour, 0, nullptr, x, y, r))
                dpVisListInsertAfter(page, pos, c);
        }
    }
    DPColour mid{};
    dpT2PGetMidColour(page, rec, &mid);
}

void readMesh(DPPage* page, DPStream* stream) {
    DPGouraudShade* mesh = gouraudShadeCreate();
    if (!mesh) return;
    if (gouraudShadeReadDict(page, mesh, dpStreamGetDict(stream)) == 0 &&
        gouraudShadeLoad(page, mesh, stream) == 0) {
        int32_t n = gouraudShadeGetCount(mesh);
        for (int32_t i = 0; i <= n; i++) {
            uint32_t flag = 0;
            float x = 0, y = 0;
            DPColour c{};
            dpGouraudGetVertex(mesh, i, &flag, &x, &y, &c);
        }
    }
    gouraudShadeFree(mesh);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("shading", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gPath, document(data, size))) return 0;
    kvnErrorClear();  // each input starts clean
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            dpPageParse(page);
            DPObj* obj = dpDocGetObj(doc, dpObjIdMake(10, 0));
            DPDict* shading = dpObjDictOrStreamDict(obj);
            if (DPT2P* rec = dpT2PCreate()) {
                if (shading && dpPatternGetShadingType(page, shading, rec) == 0) {
                    int rc = rec->shadingType == 3 ? dpT2PLoadRadial(page, shading, rec)
                                                   : dpT2PLoadAxial(page, shading, rec);
                    if (rc == 0) buildPaths(page, rec);
                }
                dpT2PFree(rec);
            }
            if (DPT2P* rec = dpT2PCreate()) {
                DPObj* pattern = dpDocGetObj(doc, dpObjIdMake(5, 0));
                DPDict* loaded = nullptr;
                DPMatrix base{1, 0, 0, 1, 0, 0};
                if (dpPatternLoadShading(page, dpObjAsDict(pattern), &loaded, rec, &base) == 0 &&
                    dpT2PLoadAxial(page, loaded, rec) == 0)
                    buildPaths(page, rec);
                dpT2PFree(rec);
            }
            if (obj && obj->type == DP_STREAM) readMesh(page, obj->u.stream);
            for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
                DPVisObj* rect = nullptr;
                if (dpPathStrokeToRect(page, o, &rect)) o = rect;
            }
            dpPageCountPatternObjects(page);
            dpPageFree(page);
        }
        dpDocFree(doc);
    }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
