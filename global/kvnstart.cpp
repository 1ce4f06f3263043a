// Start and end of the foundation: the process context made afresh with the
// translation strings read, and torn down with the colour profiles. It sits
// above the topic folders because it calls into them.
#include "global/core/kvncontext.h"

#include <cstdlib>
#include <cstring>

#include "global/image/kvncolor.h"
#include "global/io/kvnlog.h"
#include "global/io/kvntrans.h"

KVNContext* kvnInit(const char* transPath) {
    KVNContext& c = *kvnContext();
    kvnColorFreeTransforms();  // a second start must not drop live profiles
    memset(&c, 0, sizeof c);
    c.xmlDepth = -1;
    c.regionDepth = -1;
    c.numberRingIndex = -1;
    c.lastProgressPercent = KVN_PROGRESS_NONE;
    c.errorSlot = static_cast<KVNErrorSlot*>(calloc(1, sizeof(KVNErrorSlot)));
    if (!c.errorSlot) return nullptr;
    c.numberFormat = "%f";
    if (transPath) {
        c.transTable = parseGStr(transPath);
        kvnErrorTolerate("a missing translation file leaves the built-in texts");
    }
    return &c;
}

void kvnTerm() {
    KVNContext& c = *kvnContext();
    kvnGStrFree();
    kvnColorFreeTransforms();  // a caller that skipped it does not leak the profiles
    free(c.errorSlot);
    c.errorSlot = nullptr;
}
