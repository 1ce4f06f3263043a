// "pdfbench select [--password PW] FILE [PAGE] words|chain" makes text
// selections over the text lines of every page (or of page PAGE, from 1),
// built as "pdfbench tlines" builds them; per page "p N". words: at each
// index where a word starts (a letter or digit not after one, an apostrophe
// or a soft hyphen) the word selection there, as "w X0 Y0 X1 Y1 COUNT" (the
// union of its line boxes, page space, y up), a tab and its text. chain: the
// whole chain as "s COUNT IDS" (its galley ids, "-" for none), a tab and its
// text. Control characters print as spaces.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_chars.h"
#include "bench/tlinewords.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/text/ichar.h"

namespace {

void appendText(std::string& out, DPTLSelection* sel) { pbAppendText(out, dpTLSelectGetText(sel)); }

bool continuesWord(DPTLine* line, int32_t index) {
    int u = dpTLGetUnichar(line, index);
    return (u < 0x10000 && (icisalnum(ichar(u)) || icisapostrophe(ichar(u)))) ||
           dpTLCharIsSoftHyphen(line, index);
}

// A letter or digit whose character before it is none of a letter, a
// digit, an apostrophe or a soft hyphen; a line end is a word gap unless a
// soft hyphen ends the line before.
bool startsWord(DPTLine* line, int32_t index) {
    int u = dpTLGetUnichar(line, index);
    if (u >= 0x10000 || !icisalnum(ichar(u))) return false;
    if (index > 0) return !continuesWord(line, index - 1);
    DPTLine* prev = line->prev;
    while (prev && !prev->count) prev = prev->prev;
    return !prev || !dpTLEndsWithSoftHyphen(prev);
}

void printWords(std::string& out, DPTLine* first, int32_t pageNum) {
    char head[160];
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            if (!startsWord(l, i)) continue;
            DPTLSelection* sel = dpTLSelectWord(l, i);
            if (!sel) continue;
            DPRect box{};
            if (dpTLSelectGetBBox(sel, &box, pageNum) == 0) {
                snprintf(head, sizeof head, "w %.2f %.2f %.2f %.2f %d\t", double(box.left),
                         double(box.bottom), double(box.right), double(box.top), int(sel->count));
                out += head;
                appendText(out, sel);
                out += '\n';
            }
            free(sel);
        }
}

void printChain(std::string& out, DPTLine* first) {
    DPTLSelection* sel = dpTLSelectChain(first);
    if (!sel) return;
    char* ids = outputGalleyIds(sel);
    out += "s " + std::to_string(sel->count) + " " + (ids ? ids : "-") + "\t";
    free(ids);
    appendText(out, sel);
    out += '\n';
    free(sel);
}

int selectCommand(PbArgs& args) {
    if (args.args.size() < 2 || args.args.size() > 3) return 2;
    const char* mode = args.args.back();
    bool words = strcmp(mode, "words") == 0;
    if (!words && strcmp(mode, "chain") != 0) return 2;
    const char* path = args.args[0];
    int32_t only = args.args.size() == 3 ? int32_t(atoi(args.args[1])) : 0;
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    std::string out;
    tlwForEachPage(doc, path, only, [&](int32_t i, DPTLine* first) {
        out.assign("p " + std::to_string(i + 1) + "\n");
        if (first && words) printWords(out, first, i);
        if (first && !words) printChain(out, first);
        fwrite(out.data(), 1, out.size(), stdout);
    });
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("select", "select [--password PW] FILE [PAGE] words|chain", selectCommand);
