// "pdfbench tlines [--password PW] FILE [PAGE]" prints the text lines of every
// page (or of page PAGE, from 1): per page "p N"; per line "l BASELINE X0 X1
// COUNT CSF WSF", a tab and its text (controls as spaces); per character of
// the line its "c ..." line as "pdfbench chars" prints it (U+E001 for a
// synthetic space), with " sup=1" or " sup=-1" for a raised or lowered one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_chars.h"
#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

void printLine(std::string& out, DPTLine* line) {
    char text[200];
    snprintf(text, sizeof text, "l %.2f %.2f %.2f %d %.3f %.3f\t", double(line->baseline),
             double(line->box.left), double(line->box.right), int(line->count),
             double(line->charSpacingFactor), double(line->wordSpacingFactor));
    out += text;
    pbAppendText(out, dpTLGetStr(line, 0, line->count));
    out += '\n';
    for (int32_t i = 0; i < line->count; i++) {
        if (!pbFormatChar(out, line->chars[i])) continue;
        int super = dpVisObjGetIntPropDef(line->chars[i], "SuperScript", 0);
        if (super) out += super > 0 ? " sup=1" : " sup=-1";
        out += '\n';
    }
}

int tlinesCommand(PbArgs& args) {
    if (args.args.empty() || args.args.size() > 2) return 2;
    const char* path = args.args[0];
    int32_t only = args.args.size() == 2 ? int32_t(atoi(args.args[1])) : 0;
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    std::string out;
    tlwForEachPage(doc, path, only, [&](int32_t i, DPTLine* first) {
        out.assign("p " + std::to_string(i + 1) + "\n");
        for (DPTLine* l = first; l; l = l->next) printLine(out, l);
        fwrite(out.data(), 1, out.size(), stdout);
    });
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("tlines", "tlines [--password PW] FILE [PAGE]", tlinesCommand);
