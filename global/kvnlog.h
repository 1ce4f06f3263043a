// Log files, the diagnostic trace and progress reporting.
#pragma once

// The diagnostic trace: silent unless a trace file has been switched on.
void kvnDiag(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
