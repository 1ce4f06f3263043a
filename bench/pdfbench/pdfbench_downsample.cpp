// "pdfbench downsample [--password PW] IN OUT [--colour ABOVE:NEW:KIND]
// [--grey ABOVE:NEW:KIND] [--mono ABOVE:NEW:KIND] [--to-grey] [--crop]
// [--inline] [--quality Q]" downsamples the images of every page as the
// server's "Downsample Images" does: per class the threshold, the target
// resolution and the output kind (a class not named is left alone), colour
// made grey, images cropped to their visible part, inline images included,
// the JPEG quality of kinds that ask for it (default 75). Prints "page N
// replaced=K" per page, saves to OUT and prints "total T s"; a failure
// prints "error=CODE message" (nothing saved) and exits 1.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvndownsample.h"

namespace {

// "ABOVE:NEW:KIND" into the three fields; none leaves the class alone (no
// image passes its threshold). False for a malformed value.
bool readClass(const char* text, int32_t* threshold, int32_t* target, int32_t* output) {
    *threshold = INT32_MAX;
    *target = 0;
    *output = 0;
    if (!text) return true;
    int above = 0, target2 = 0, kind = 0, used = 0;
    if (sscanf(text, "%d:%d:%d%n", &above, &target2, &kind, &used) != 3 || text[used] ||
        above < 0 || target2 < 0 || kind < 0)
        return false;
    *threshold = above;
    *target = target2;
    *output = kind;
    return true;
}

int downsampleCommand(PbArgs& args) {
    KVNDownsampleSettings s{};
    const bool toGrey = args.takeFlag("--to-grey");
    const bool crop = args.takeFlag("--crop");
    const bool withInline = args.takeFlag("--inline");
    const char* quality = args.takeOption("--quality");
    if (!readClass(args.takeOption("--colour"), &s.colourThreshold, &s.colourTarget,
                   &s.colourOutput) ||
        !readClass(args.takeOption("--grey"), &s.greyThreshold, &s.greyTarget, &s.greyOutput) ||
        !readClass(args.takeOption("--mono"), &s.monoThreshold, &s.monoTarget, &s.monoOutput))
        return 2;
    const int q = quality ? atoi(quality) : 75;
    if (args.args.size() != 2 || q < 1 || q > 100) return 2;
    s.convertToGrey = toGrey;
    s.cropToVisible = crop;
    s.includeInline = withInline;
    s.colourQuality = s.greyQuality = q;
    auto start = PbClock::now();
    PbRunwayDoc opened;
    if (!opened.open(args.args[0], args.password, kvnDocDefaultFeatures())) return 1;
    const int32_t count = int32_t(kvnDocGetPageCount(opened.doc));
    int rc = 0;
    // Pages stay held until the save, which writes their changed lists.
    for (int32_t i = 0; i < count && rc == 0; i++) {
        kvnErrorClear();  // each page starts clean
        KVNPage* page = kvnDocGetPage(opened.doc, i);
        if (!page) {
            rc = kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            break;
        }
        int32_t replaced = 0;
        rc = kvnPageDownsampleImages(page, &s, &replaced, nullptr, nullptr);
        printf("page %d replaced=%d\n", int(i + 1), int(replaced));
    }
    if (rc == 0) {
        kvnErrorClear();  // the save starts clean
        rc = pbSaveDoc(opened.engine, args.args[1]) ? kvnErrorOr(KVN_ERR_WRITE_FAILED) : 0;
        if (rc) return 1;
    }
    if (rc) {
        printf("error=%d %s\n", rc, kvnErrorText());
        return 1;
    }
    printf("total %.3f s\n", pbSince(start));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND(
    "downsample",
    "downsample [--password PW] IN OUT [--colour ABOVE:NEW:KIND] [--grey ABOVE:NEW:KIND] "
    "[--mono ABOVE:NEW:KIND] [--to-grey] [--crop] [--inline] [--quality Q]",
    downsampleCommand);
