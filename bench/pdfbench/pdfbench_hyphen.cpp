// "pdfbench hyphen [--list FILE] FIRST SECOND" prints "join" when the two
// parts of a word broken at a line end (FIRST without its line-end hyphen,
// SECOND without leading hyphens, both UTF-8) are joined without the
// hyphen, "keep" when the hyphen stays. The words come from FILE, else from
// the resources' word list; a list that cannot be loaded prints
// "FILE error=CODE message" and exits 1.
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnhyphen.h"

namespace {

int runHyphen(PbArgs& a) {
    const char* path = a.takeOption("--list");
    if (!path) path = ZV_RESOURCES_DIR "/wordlist.txt";
    if (a.args.size() != 2) return 2;
    HyphenWordList list = {};
    list.words = hyphenLoadWordList(&list.count, path);
    if (!list.words) {
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    ichar* first = utf8toistrAlloc(a.args[0]);
    ichar* second = utf8toistrAlloc(a.args[1]);
    int rc = 0;
    if (first && second) {
        printf("%s\n", hyphenCanJoin(&list, first, second, nullptr) ? "join" : "keep");
    } else {
        printf("error=%d %s\n", kvnErrorOr(KVN_ERR_NO_MEMORY), kvnErrorText());
        rc = 1;
    }
    free(first);
    free(second);
    hyphenFreeWordList(list.words);
    return rc;
}

}  // namespace

PDFBENCH_FOUNDATION_COMMAND("hyphen", "hyphen [--list FILE] FIRST SECOND", runHyphen);
