// Header and footer stamping.
#include "runway2/edit/kvnstamp.h"

#include <cstdlib>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dptextmarks.h"

namespace {

// The stamping is one job at a time on the process's one thread.
int docNumber = 0;
int docCount = 0;

}  // namespace

int hfGetDocNumber() { return docNumber; }
int hfGetDocCount() { return docCount; }
void hfSetDocCounters(int number, int count) {
    docNumber = number;
    docCount = count;
}

void kvnFree(void* p) { free(p); }
void kvnFreeText(ichar* p) { free(p); }

void pageClearTextUnicodeMarks(DPDOC* doc, DPVisObj* first) {
    (void)doc;
    // Groups nest deeply in some files: the walk keeps the siblings still
    // to visit on a stack of its own instead of recursing.
    std::vector<DPVisObj*> after;
    for (DPVisObj* o = first;;) {
        if (!o) {
            if (after.empty()) return;
            o = after.back();
            after.pop_back();
            continue;
        }
        if (o->kind == DP_VIS_TEXT) dpTextSetUnicode(o, 0);
        DPGroupObj* group = dpVisObjAsGroup(o);
        if (group && group->firstChild) {
            after.push_back(o->next);
            o = group->firstChild;
        } else {
            o = o->next;
        }
    }
}
