// "pdfbench unigid [--password PW] IN OUT OBJ MAPTEXT" gives the UniGid map
// text to the font of dictionary OBJ (by the dictionary's unique id, made
// when it has none), applies it as the font-subsetting command does (the
// font's CIDToGIDMap and ToUnicode written at once) and saves OUT. Prints
//   font NAME entries=N
//   result=CODE [message]
//   time apply=SECONDS save=SECONDS
// and saves only when the result is 0.
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

int runUniGid(PbArgs& a) {
    if (a.args.size() != 4) return 2;
    const char* in = a.args[0];
    const char* out = a.args[1];
    char* end = nullptr;
    unsigned long obj = strtoul(a.args[2], &end, 10);
    if (*end || obj == 0) return 2;
    const char* text = a.args[3];
    DPDOC* doc = pbOpenDoc(in, a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    DPDict* dict = dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(uint32_t(obj), 0)));
    DPFont* font = dict ? dpFontLoadFromDict(doc, dict) : nullptr;
    char uid[DP_UNIGID_UID_MAX + 1] = {};
    if (!font || !dpDictMakeUIDStr(uid, sizeof uid, dict, 1)) {
        printf("object %lu is no font error=%d %s\n", obj, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    char name[DP_UNIGID_NAME_MAX + 1] = {};
    dpFontGetName(font, name, sizeof name);
    kvnErrorClear();  // the map starts clean
    auto start = PbClock::now();
    int rc = dpDocAddUniGidMap(doc, name, uid, text);
    if (!rc) {
        dpDictSetUIDProtect(dict, 1);
        rc = dpFontUniGidMapCreate(font);
    }
    if (!rc) rc = dpFontRebuildCIDToGIDMap(font);
    if (!rc) {
        rc = dpFontUpdateEncoding(font);
        if (rc == KVN_ERR_CANCEL) rc = 0;  // nothing to rewrite
    }
    double apply = pbSince(start);
    int32_t count = 0;
    dpFontGetUniGidMap(font, &count);
    printf("font %s entries=%d\n", name, int(count));
    printf("result=%d%s%s\n", rc, rc ? " " : "", rc ? kvnErrorText() : "");
    if (rc) return 1;
    start = PbClock::now();
    if (pbSaveDoc(doc, out)) return 1;
    printf("time apply=%.6f save=%.6f\n", apply, pbSince(start));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("unigid", "unigid [--password PW] IN OUT OBJ MAPTEXT", runUniGid);
