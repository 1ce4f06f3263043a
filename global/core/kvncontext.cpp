// The process context: the one record of process-wide foundation state,
// made and torn down here, and the settings kept in it.
#include "global/core/kvncontext.h"

#include <cstdlib>
#include <cstring>

#include "global/image/kvncolor.h"
#include "global/io/kvnlog.h"
#include "global/io/kvntrans.h"

namespace {

KVNContext gContext;  // zero until kvnInit

}  // namespace

KVNContext* kvnContext() { return &gContext; }

KVNContext* kvnInit(const char* transPath) {
    kvnColorFreeTransforms();  // a second start must not drop live profiles
    memset(&gContext, 0, sizeof gContext);
    gContext.xmlDepth = -1;
    gContext.regionDepth = -1;
    gContext.numberRingIndex = -1;
    gContext.lastProgressPercent = KVN_PROGRESS_NONE;
    gContext.errorSlot = static_cast<KVNErrorSlot*>(calloc(1, sizeof(KVNErrorSlot)));
    if (!gContext.errorSlot) return nullptr;
    gContext.numberFormat = "%f";
    if (transPath) {
        gContext.transTable = parseGStr(transPath);
        kvnErrorTolerate("a missing translation file leaves the built-in texts");
    }
    return &gContext;
}


void kvnTerm() {
    kvnGStrFree();
    kvnColorFreeTransforms();  // a caller that skipped it does not leak the profiles
    free(gContext.errorSlot);
    gContext.errorSlot = nullptr;
}

// ---------------------------------------------------------------------------
// Settings and the calls that do nothing

const char* kvnGetNumberFormat() { return gContext.numberFormat ? gContext.numberFormat : "%f"; }

void kvnSetNumberFormat(const char* fmt) { gContext.numberFormat = fmt; }

const char* kvnGetLanguage() { return gContext.language ? gContext.language : "EN"; }

int kvnDebug(const char*, int, const char*, ...) { return 1; }
int kvnMutexLock(void*, const char*, int) { return 0; }
int kvnMutexUnlock(void*) { return 0; }
void kvnNoop() {}
int kvnCheckPtr(const void*) { return 0; }
