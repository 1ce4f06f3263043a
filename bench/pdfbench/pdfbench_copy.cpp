// "pdfbench copy [--password PW] FILE [PAGE]" prints, per page (or page
// PAGE alone, from 1), the text of every chain of its text lines (built as
// "pdfbench tlines" builds them, each chain from its first galley in
// display-list order) as a copy of the whole chain renders it: a blank line
// between chains, each page ended by a form feed. UTF-8; line and paragraph
// breaks are line feeds, other control chars tabs.
//
// "pdfbench delete [--password PW] FILE PAGE TEXT OUT" finds the first TEXT
// in the text of page PAGE's lines (the lines of each galley in
// display-list order, numbered from 1 over the page; a space of TEXT
// matches one or more blanks, synthetic spaces, breaks and line ends; soft
// hyphens are passed over), deletes the chars from its first to its last
// through a selection, saves to OUT and prints "deleted page=P line=L
// index=I count=N" (the start's line and index, the selection's count).
// Not found: "not found", exit 1, nothing written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

// The first line of every chain of the page, in display-list order.
std::vector<DPTLine*> chainHeads(DPPage* page) {
    std::vector<DPTLine*> heads;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (!dpGalleyOf(o)) continue;
        DPTLine* first = dpGalleyGetTLine(o);
        if (first && !first->prev) heads.push_back(first);
    }
    return heads;
}

void appendUtf8(std::string& out, ichar* text) {
    if (!text) return;
    if (char* utf8 = istrtoUTF8Alloc(text)) {
        out += utf8;
        free(utf8);
    }
    free(text);
}

int copyCommand(PbArgs& args) {
    if (args.args.empty() || args.args.size() > 2) return 2;
    const char* path = args.args[0];
    int32_t only = args.args.size() == 2 ? int32_t(atoi(args.args[1])) : 0;
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    std::string out;
    tlwForEachPage(doc, path, only, [&](int32_t, DPTLine* first) {
        out.clear();
        bool any = false;
        for (DPTLine* head : first ? chainHeads(first->page) : std::vector<DPTLine*>{}) {
            DPTLSelection* sel = dpTLSelectChain(head);
            DPTLCharArray* copy = sel ? dpTLCopy(sel) : nullptr;
            if (copy) {
                if (any) out += "\n";
                appendUtf8(out, dpTLCopyGetText(copy));
                out += "\n";
                any = true;
            }
            free(copy);
            free(sel);
        }
        out += "\f";
        fwrite(out.data(), 1, out.size(), stdout);
    });
    dpDocFree(doc);
    return 0;
}

// One unit of the page's text: a char (index >= 0) or a line end.
struct Unit {
    DPTLine* line;
    int32_t index;
    int32_t lineNumber;
    bool blank;  // a blank, synthetic space, break or line end
    int u;
};

std::vector<Unit> pageUnits(DPPage* page) {
    std::vector<Unit> units;
    int32_t number = 0;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (!dpGalleyOf(o)) continue;
        for (DPTLine* l = dpGalleyGetTLine(o); l && l->galley == o; l = l->next) {
            number++;
            for (int32_t i = 0; i < l->count; i++) {
                DPVisObj* c = l->chars[i];
                if (dpTextIsSoftHyphen(c)) continue;
                int u = dpTLGetUnichar(l, i);
                bool blank = u == 32 || u == DP_TEXT_SYNTHETIC_SPACE || dpTextIsBreak(c) ||
                             dpTextIsControl(c, 1);
                units.push_back(Unit{l, i, number, blank, u});
            }
            units.push_back(Unit{l, -1, number, true, 0});
        }
    }
    return units;
}

// Matches the text from unit k on; the last unit matched in `last`.
bool matchAt(const std::vector<Unit>& units, size_t k, const std::u16string& text, size_t* last) {
    size_t at = k;
    for (size_t t = 0; t < text.size(); t++) {
        if (at >= units.size()) return false;
        if (text[t] == u' ') {
            if (!units[at].blank) return false;
            while (at + 1 < units.size() && units[at + 1].blank) at++;
        } else if (units[at].index < 0 || units[at].u != int(text[t])) {
            return false;
        }
        *last = at++;
    }
    return true;
}

int deleteCommand(PbArgs& args) {
    if (args.args.size() != 4) return 2;
    const char* path = args.args[0];
    int32_t pageNum = int32_t(atoi(args.args[1]));
    const char* out = args.args[3];
    ichar* wide = utf8toistrAlloc(args.args[2]);
    std::u16string text = wide ? std::u16string(reinterpret_cast<const char16_t*>(wide)) : u"";
    free(wide);
    if (text.empty()) return 2;
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    if (pageNum < 1 || pageNum > doc->pageCount) {
        fprintf(stderr, "%s: page %d out of range (%d pages)\n", path, int(pageNum),
                int(doc->pageCount));
        dpDocFree(doc);
        return 1;
    }
    std::vector<DPPage*> pages;
    if (tlwBuildDocLines(doc, &pages, pageNum))
        fprintf(stderr, "%s: error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    int status = 1;
    DPPage* page = pages.empty() ? nullptr : pages[0];
    std::vector<Unit> units = page ? pageUnits(page) : std::vector<Unit>{};
    size_t first = 0, last = 0;
    bool found = false;
    for (size_t k = 0; k < units.size() && !found; k++) {
        if (units[k].index < 0 || units[k].blank) continue;
        found = matchAt(units, k, text, &last);
        first = k;
    }
    // The selection runs between the first and last chars matched.
    while (found && last > first && units[last].index < 0) last--;
    if (!found) {
        printf("not found\n");
    } else {
        const Unit& a = units[first];
        const Unit& b = units[last];
        DPTLSelection* sel = dpTLCreateSelectionAt(a.line, a.index, b.line, b.index);
        int32_t count = sel ? sel->count : 0;
        kvnErrorClear();  // the delete starts clean
        int rc = sel ? dpTLSelectDelete(sel) : kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        free(sel);
        if (!rc) rc = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
        if (rc) {
            fprintf(stderr, "%s: delete error=%d %s\n", path, rc, kvnErrorText());
        } else {
            printf("deleted page=%d line=%d index=%d count=%d\n", int(pageNum), int(a.lineNumber),
                   int(a.index), int(count));
            status = 0;
        }
    }
    for (DPPage* p : pages) dpPageFree(p);
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("copy", "copy [--password PW] FILE [PAGE]", copyCommand);
PDFBENCH_COMMAND("delete", "delete [--password PW] FILE PAGE TEXT OUT", deleteCommand);
