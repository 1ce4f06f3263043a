// "pdfbench dump [--password PW] [--patterns] FILE PAGE" parses page PAGE
// (from 1) and prints its display list (the listing of pdfbench_dump.h).
// With --patterns, each tiling pattern a path of the page fills with is
// listed once after it: "pattern NAME cell" and its cell's detached list
// (two spaces deeper), or "pattern NAME cell empty".
#include "bench/pdfbench/pdfbench_dump.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "dpd/content/colour/dppattern.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnmem.h"

#include "bench/pdfbench/pdfbench.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"

namespace {

// The cells of the tiling patterns the page's paths fill with.
void dumpPatternCells(DPPage* page) {
    // Keyed by stream pointer, so a pattern that several paths share is listed once, under the
    // name held by the first path that fills with it.
    std::set<DPStream*> seen;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        DPPathObj* p = dpVisObjAsPath(o);
        if (!p || p->fill.space != DP_CS_PATTERN || !p->fill.patternStream) continue;
        // Only an integer PatternType of 1 is a tiling pattern; a shading pattern is type 2 and
        // has no cell to parse.
        DPObj* type = dpDictValue(p->fill.patternDict, "PatternType");
        if (!type || type->type != DP_INT || type->u.i != 1) continue;
        // The stream counts as seen before the matrix and cell are tried, so a pattern that fails
        // is also reported once and not again for the next path.
        if (!seen.insert(p->fill.patternStream).second) continue;
        const char* name = p->fill.patternName ? p->fill.patternName->text : "?";
        DPMatrix m;
        if (dpPatternGetMatrix(p->fill.patternDict, &m)) {
            printf("pattern %s error=%d %s\n", name, kvnErrorCode(), kvnErrorText());
            continue;
        }
        // Each cell gets its own arena for the parse, kept until its list has been printed and its
        // images released.
        KVNChain* arena = kvnChainCreate(16384);
        if (!arena) return;
        DPVisObj* first =
            dpPageParseStreamToVisList(page, p->fill.patternStream, arena, nullptr, &m, nullptr);
        if (!first) {
            printf("pattern %s cell empty\n", name);
        } else {
            printf("pattern %s cell\n", name);
            // Depth starts at 1 so that the cell's top objects stand two spaces in, below their
            // "pattern" line.
            std::vector<std::pair<DPVisObj*, int>> stack{{first, 1}};
            while (!stack.empty()) {
                auto [obj, depth] = stack.back();
                stack.pop_back();
                // The null next of the last object in a chain is pushed like any other, so the end
                // of a chain is caught here.
                if (!obj) continue;
                printf("%s%s %s\n", std::string(size_t(2 * depth), ' ').c_str(),
                       pbDumpKind(obj).c_str(), pbDumpBox(obj->bbox).c_str());
                // The sibling goes on before the child, so the child is popped first. For a group
                // A holding B and followed by C, the order is A at two spaces, B at four, then C
                // at two.
                stack.push_back({obj->next, depth});
                if (DPVisObj* c = dpGroupGetFirstChild(obj)) stack.push_back({c, depth + 1});
            }
            // This walks the list, so it has to come before the arena is destroyed.
            dpVisListReleaseImages(page->doc, first);
        }
        kvnChainDestroy(arena, __FILE__, __LINE__);
    }
}

int runDump(PbArgs& a) {
    bool patterns = a.takeFlag("--patterns");
    if (a.args.size() != 2) return 2;
    char* end = nullptr;
    long number = strtol(a.args[1], &end, 10);
    // A tail as in "3x" leaves end on the 'x' and is refused; an empty argument converts to 0 and
    // fails the lower bound.
    if (!end || *end || number < 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int status = 0;
    // The range is tested on the long value, before the narrowing to int32_t below, so a huge page
    // number cannot wrap into a valid index.
    if (number > doc->pageCount) {
        fprintf(stderr, "%s: page %ld out of range (%d pages)\n", a.args[0], number,
                int(doc->pageCount));
        status = 1;
    } else if (DPPage* page = dpDocGetPage(doc, int32_t(number - 1)); !page) {
        fprintf(stderr, "%s page %ld: error=%d %s\n", a.args[0], number, kvnErrorCode(),
                kvnErrorText());
        status = 1;
    } else {
        // A parse error sets the exit status but does not stop the listing: the objects the page's
        // list holds are still printed.
        if (int rc = dpPageParse(page)) {
            fprintf(stderr, "%s page %ld: error=%d %s\n", a.args[0], number, rc, kvnErrorText());
            status = 1;
        }
        fputs(pbDumpPage(page).c_str(), stdout);
        // Walks the page's own list, so it must run before dpPageFree.
        if (patterns) dumpPatternCells(page);
        dpPageFree(page);
    }
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("dump", "dump [--password PW] [--patterns] FILE PAGE", runDump);
