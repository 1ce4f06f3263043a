// The process context: the one record of process-wide foundation state,
// and the settings kept in it. It is made and torn down by kvnstart.cpp.
#include "global/core/kvncontext.h"

namespace {

KVNContext gContext;  // zero until kvnInit

}  // namespace

KVNContext* kvnContext() { return &gContext; }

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
