// Placing a page as a form:
//
// "pdfbench place TARGET SOURCE OUT --on N --page M [--rect L B R T]
// [--fit F] [--rotate R] [--box crop|media|trim|bleed] [--clip L B R T]
// [--opacity O] [--border W]" places page M of SOURCE (1-based) onto page N
// of TARGET as a form and saves OUT; prints "placed=L B R T", the placed
// area.
//
// --password PW opens TARGET. Failures print "error=CODE message" and
// exit 1.
#include <cstring>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_placeargs.h"
#include "dpd/edit/dppageplace.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

using namespace pbplace;

int runPlace(PbArgs& a) {
    float rect[4], clip[4];
    const int hasRect = takeReals(a, "--rect", rect, 4);
    const int hasClip = takeReals(a, "--clip", clip, 4);
    if (hasRect < 0 || hasClip < 0) return 2;
    const char* on = a.takeOption("--on");
    const char* page = a.takeOption("--page");
    const char* fit = a.takeOption("--fit");
    const char* rotate = a.takeOption("--rotate");
    const char* box = a.takeOption("--box");
    const char* opacity = a.takeOption("--opacity");
    const char* border = a.takeOption("--border");
    DPPlaceInfo p{};
    int32_t target = 0, source = 0, fitType = 0;
    if (a.args.size() != 3 || !on || !page || !integer(on, &target) || !integer(page, &source) ||
        target < 1 || source < 1 || (fit && !integer(fit, &fitType)) ||
        (rotate && !integer(rotate, &p.rotation)) || (opacity && !real(opacity, &p.opacity)) ||
        (border && !real(border, &p.borderWidth)))
        return 2;
    if (box) {
        if (strcmp(box, "crop") == 0)
            p.boxChoice = 0;
        else if (strcmp(box, "bleed") == 0)
            p.boxChoice = 2;
        else if (strcmp(box, "trim") == 0)
            p.boxChoice = 3;
        else if (strcmp(box, "media") == 0)
            p.boxChoice = 1;
        else
            return 2;
    }
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    DPRect targetRect{rect[3], rect[0], rect[1], rect[2]};
    p.target = doc;
    p.targetPage = target - 1;
    p.sourcePath = a.args[1];
    p.sourcePage = source - 1;
    p.fitType = uint8_t(fitType);
    p.targetRect = hasRect == 1 ? &targetRect : nullptr;
    if (hasClip == 1) p.clip = DPRect{clip[3], clip[0], clip[1], clip[2]};
    p.border = border ? 1 : 0;
    int rc = placePageImport(&p);
    if (!rc) rc = dpDocSerialise(a.args[2], doc, 0, 0, 0, 0, nullptr, 0);
    if (rc) return fail(rc);
    printf("placed=%g %g %g %g\n", double(p.placedArea.left), double(p.placedArea.bottom),
           double(p.placedArea.right), double(p.placedArea.top));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("place",
                 "place TARGET SOURCE OUT --on N --page M [--rect L B R T] [--fit F] [--rotate R] "
                 "[--box crop|media|trim|bleed] [--clip L B R T] [--opacity O] [--border W]",
                 runPlace);
