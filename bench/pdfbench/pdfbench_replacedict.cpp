// "pdfbench replacedict FILE [--add OLD NEW [UID]] [--load LIST]
// [--substitute-all] [--out OUT]" changes the document's record of font
// substitutions and prints it. --add (repeatable) stores OLD -> NEW (a UID
// is taken after NEW when FILE came before --add), --load stores every
// substitution of the list file, --substitute-all sets the flag; they run
// in that order. Prints one line per substitution, in key order:
//   OLD -> NEW uid=UID [used=CODE,CODE...]
// then
//   substitute-all=0|1
//   result=CODE [message]
// and saves OUT only when the result is 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

struct Add {
    const char* from;
    const char* to;
    const char* uid;
};

bool isOption(const char* arg) { return strncmp(arg, "--", 2) == 0; }

// The used characters of an entry as "65,66"; empty when it has none.
std::string usedText(DPObj* entry) {
    DPArray* fields = entry->u.array;
    DPObj* used = fields && fields->count > 2 ? dpArrayGetObj(fields, 2) : nullptr;
    std::string out;
    for (int32_t i = 0; used && used->type == DP_ARRAY && i < dpArrayLen(used->u.array); i++) {
        DPObj* v = dpArrayGetObj(used->u.array, i);
        if (v && v->type == DP_INT) out += (out.empty() ? "" : ",") + std::to_string(v->u.i);
    }
    return out;
}

void printDict(DPDOC* doc) {
    // Read as it stands: printing makes nothing.
    DPDict* rf = dpDocHasPrivateDict(doc)
                     ? dpDictValueDict(dpDocGetPrivateDict(doc), "ReplaceFonts")
                     : nullptr;
    for (int32_t i = 0; rf && i < dpDictCount(rf); i++) {
        DPDictEntry* e = dpDictEntryAt(rf, i);
        DPObj* v = dpDocResolve(doc, dpDictEntryValue(e));
        if (!v || v->type != DP_ARRAY) continue;
        const char* key = dpDictEntryKey(e);
        char uid[DP_REPLACE_UID_SIZE];
        const char* to = dpDocGetReplacementFontName(doc, key, uid);
        std::string used = usedText(v);
        printf("%s -> %s uid=%s%s%s\n", key, to ? to : "(none)", uid,
               used.empty() ? "" : " used=", used.c_str());
    }
    printf("substitute-all=%d\n", dpReplaceDictGetSubstituteAll(doc));
}

int runReplaceDict(PbArgs& a) {
    const char* file = nullptr;
    const char* list = nullptr;
    const char* out = nullptr;
    bool substituteAll = false;
    std::vector<Add> adds;
    const std::vector<const char*>& args = a.args;
    for (size_t i = 0; i < args.size(); i++) {
        const char* arg = args[i];
        if (strcmp(arg, "--add") == 0) {
            if (i + 2 >= args.size()) return 2;
            Add add{args[i + 1], args[i + 2], nullptr};
            i += 2;
            if (file && i + 1 < args.size() && !isOption(args[i + 1])) add.uid = args[++i];
            adds.push_back(add);
        } else if (strcmp(arg, "--load") == 0) {
            if (i + 1 >= args.size()) return 2;
            list = args[++i];
        } else if (strcmp(arg, "--out") == 0) {
            if (i + 1 >= args.size()) return 2;
            out = args[++i];
        } else if (strcmp(arg, "--substitute-all") == 0) {
            substituteAll = true;
        } else if (!isOption(arg) && !file) {
            file = arg;
        } else {
            return 2;
        }
    }
    if (!file) return 2;
    DPDOC* doc = pbOpenDoc(file, a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    kvnErrorClear();  // the changes start clean
    int rc = 0;
    for (const Add& add : adds)
        if (!rc) rc = dpReplaceDictAddFont(doc, add.from, add.to, add.uid);
    if (!rc && list) rc = dpReplaceDictLoadFromFile(doc, list);
    if (!rc && substituteAll) rc = dpReplaceDictSetSubstituteAll(doc);
    printDict(doc);
    printf("result=%d%s%s\n", rc, rc ? " " : "", rc ? kvnErrorText() : "");
    if (rc) return 1;
    if (!out) return 0;
    if (pbSaveDoc(doc, out)) return 1;
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("replacedict",
                 "replacedict FILE [--add OLD NEW [UID]] [--load LIST] [--substitute-all] "
                 "[--out OUT]",
                 runReplaceDict);
