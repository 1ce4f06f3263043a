// "pdfbench pdfa-prep [--password PW] IN OUT" makes IN's fonts and images
// fit for PDF/A (the whole-document image pass, then the font pass over
// every text object of every page) and saves OUT the ordinary way. Prints
// one line per change: "font NAME: CHANGE" for each font changed, "image
// OLD -> NEW page P WxH SPACE FILTER names /A,/B" for an image replaced
// (OLD and NEW object numbers, the old image's colour space and last
// filter, "-" for none), "removed KEY from OBJ" for an entry taken out (0
// for a direct dictionary), then "pdfa-prep rc=CODE fonts=F images=N
// removed=M time=SECONDS".
#include <cstdio>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "runway2/pictures/kvnpdfa.h"

namespace {

struct Tally {
    int fonts = 0;
    int images = 0;
    int removed = 0;
};

// The name a value is, or the first name of the array it is; "-" for none.
std::string nameOf(DPDict* dict, const char* key, bool last) {
    DPObj* v = dpDictValue(dict, key);
    if (v && v->type == DP_ARRAY) {
        const int32_t n = dpArrayLen(v->u.array);
        v = n > 0 ? dpDocResolve(dict->doc, dpArrayGetObj(v->u.array, last ? n - 1 : 0)) : nullptr;
    }
    return v && v->type == DP_NAME ? v->u.name->text : "-";
}

int32_t intOf(DPDict* dict, const char* key) {
    DPObj* v = dpDictValue(dict, key);
    return v && v->type == DP_INT ? v->u.i : 0;
}

void fontChanged(const char* font, const char* change, void* user) {
    static_cast<Tally*>(user)->fonts++;
    printf("font %s: %s\n", font, change);
}

void converted(void* user, const KVNPDFAImage* record, DPStream* replacement) {
    static_cast<Tally*>(user)->images++;
    DPDict* dict = record->stream->dict;
    std::string names;
    for (KVNPDFAImageUser* u = record->users; u; u = u->next)
        names += std::string(names.empty() ? "/" : ",/") + u->name->text;
    printf("image %u -> %u page %d %dx%d %s %s names %s\n",
           dpObjIdNumber(dpStreamGetId(record->stream)), dpObjIdNumber(dpStreamGetId(replacement)),
           int(record->page + 1), int(intOf(dict, "Width")), int(intOf(dict, "Height")),
           nameOf(dict, "ColorSpace", false).c_str(), nameOf(dict, "Filter", true).c_str(),
           names.c_str());
}

void removed(void* user, DPDict* dict, const char* key) {
    static_cast<Tally*>(user)->removed++;
    printf("removed %s from %u\n", key, dpObjIdNumber(dpDictGetId(dict)));
}

int pdfaPrepCommand(PbArgs& args) {
    if (args.args.size() != 2) return 2;
    // Substituted fonts are embedded from the built-in ones (or their
    // OpenType twins) beside the program.
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    pbUseResourceCMaps();
    DPDOC* doc = pbOpenDoc(args.args[0], args.password);
    if (!doc) return 1;
    auto start = PbClock::now();
    kvnErrorClear();  // the pass starts clean
    Tally tally;
    KVNPDFAImageListener listener{converted, removed, &tally};
    // Images first: a page whose text the font pass changes is written
    // from its display list, which holds the images it was parsed with, so
    // the pages must be parsed with the new ones.
    int rc = kvnMakeImagesPDFACompatibleEx(doc, &listener);
    if (rc == 0) rc = dpDocMakeFontsPDFACompatible(doc, fontChanged, &tally);
    if (rc) fprintf(stderr, "%s: error=%d %s\n", args.args[0], rc, kvnErrorText());
    const int saved = rc ? 1 : pbSaveDoc(doc, args.args[1]);
    printf("pdfa-prep rc=%d fonts=%d images=%d removed=%d time=%.4f\n", rc, tally.fonts,
           tally.images, tally.removed, pbSince(start));
    dpDocFree(doc);
    return rc || saved ? 1 : 0;
}

}  // namespace

PDFBENCH_COMMAND("pdfa-prep", "pdfa-prep [--password PW] IN OUT", pdfaPrepCommand);
