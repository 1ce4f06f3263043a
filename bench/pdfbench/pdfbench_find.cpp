// "pdfbench find [--password PW] FILE PATTERN [--case] [--words] [--wild]
// [--skip-spaces] [--fields] [--pages A-B]" runs the find service over the
// document (pages A to B, from 1, with --pages): each page's text lines
// are built by begin-edit, each match printed as `match PAGE "TEXT"` (the
// page of its first character, its text in UTF-8 with '"' and '\' escaped),
// then `count=N`. --case matches case exactly, --words whole words only,
// --wild takes '?', '*' and '+' as wildcards, --skip-spaces passes over
// white space the pattern does not hold, --fields finds text fields instead
// (the pattern is then not compared). A failure prints "error=CODE message"
// and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfind.h"

namespace {

// The match's text as a quoted UTF-8 string.
std::string quoted(DPTLSelection* sel) {
    KVNOwned<ichar, free> text(dpTLSelectGetText(sel));
    KVNOwned<char, free> utf8(istrtoUTF8Alloc(text.get()));
    std::string out = "\"";
    for (const char* c = utf8 ? utf8.get() : ""; *c; c++) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

int findCommand(PbArgs& args) {
    const bool matchCase = args.takeFlag("--case");
    const bool words = args.takeFlag("--words");
    const bool wild = args.takeFlag("--wild");
    const bool skipSpaces = args.takeFlag("--skip-spaces");
    const bool fields = args.takeFlag("--fields");
    const char* pages = args.takeOption("--pages");
    if (args.args.size() != 2) return 2;
    const char* path = args.args[0];
    PbRunwayDoc opened;
    if (!opened.open(path, args.password, kvnDocDefaultFeatures())) return 1;
    FindObject* find = pbMakeFind(opened.doc, args.args[1], matchCase, words, wild, pages);
    KVN_ON_EXIT { kvnFindFree(find); };
    if (!find) return 1;
    kvnFindSetSkipSpaces(find, skipSpaces);
    kvnFindSetFieldMode(find, fields);
    int32_t found = 0;
    while (DPTLSelection* match = kvnFindNext(find)) {
        DPTLine* line = nullptr;
        int32_t index = 0;
        dpTLSelectGetStart(match, &line, &index);
        printf("match %d %s\n", int(dpTLGetPageNum(line)) + 1, quoted(match).c_str());
        free(match);
        found++;
    }
    if (find->cancelled || kvnErrorCode()) {
        printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    printf("count=%d\n", int(found));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("find",
                 "find [--password PW] FILE PATTERN [--case] [--words] [--wild] [--skip-spaces] "
                 "[--fields] [--pages A-B]",
                 findCommand);
