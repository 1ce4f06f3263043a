// Log files, the diagnostic trace and progress reporting.
#include "global/kvnlog.h"

// No trace file can be switched on yet, so the trace stays silent.
void kvnDiag(const char*, int, const char*, ...) {}
