// "pdfbench chars [--password PW] FILE" prints every page's characters as
// the text engine sees them: each visible Text object exploded into one
// object per character. Per page "p N" (from 1), then per character
// "c HEX[+HEX...] X0 Y0 X1 Y1": its Unicode units in hex and its start and
// end points in page space, two decimals.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_chars.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

int printPage(DPPage* page, std::string& out) {
    int status = 0;
    std::vector<DPVisObj*> texts;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && !dpVisObjIsHidden(page, o)) texts.push_back(o);
    KVNBuff* chars = kvnBufferCreateX(__FILE__, __LINE__);
    if (!chars) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (DPVisObj* o : texts) {
        kvnBufferReset(chars);
        if (dpPageExplodeText(page, o, chars) <= 0) continue;
        auto** list = reinterpret_cast<DPVisObj**>(kvnBufferGetData(chars));
        size_t n = kvnBufferGetLength(chars) / sizeof(DPVisObj*);
        for (size_t i = 0; i < n; i++)
            if (pbFormatChar(out, list[i])) out += '\n';
    }
    kvnBufferFree(chars);
    return status;
}

int charsCommand(PbArgs& args) {
    if (args.args.size() != 1) return 2;
    const char* path = args.args[0];
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    std::string out;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        out.clear();
        out += "p " + std::to_string(i + 1) + "\n";
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1), kvnErrorCode(),
                    kvnErrorText());
        } else {
            if (int rc = printPage(page, out))
                fprintf(stderr, "%s page %d: parse error=%d %s\n", path, int(i + 1), rc,
                        kvnErrorText());
            dpPageFree(page);
        }
        fwrite(out.data(), 1, out.size(), stdout);
    }
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("chars", "chars [--password PW] FILE", charsCommand);
