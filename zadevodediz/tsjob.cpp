// Placeholders of the job processor, and the signal callback.
#include "zadevodediz/tsjob.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "global/kvnerror.h"

int processFile(ServerContext*) { return KVN_PENDING("processFile"); }

int tsSpoolXmlJob(const char* path, const char* outputDir, char*, void* user) {
    if (!path || !outputDir || !user)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "file name or output directory missing from spooler");
    return KVN_PENDING("tsSpoolXmlJob");
}

int tsSpoolPdfJob(const char* path, const char* outputDir, char* completedName, void* user) {
    if (!path || !outputDir || !user)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "file name or output directory missing from spooler");
    return tsSpoolPdfRun(path, outputDir, completedName, static_cast<ServerContext*>(user));
}

int tsSpoolPdfRun(const char*, const char*, char*, ServerContext*) {
    return KVN_PENDING("tsSpoolPdfRun");
}

int fastExit(int signal, void*) {
    // Runs inside the signal handler: it only records; writing the result
    // document is left to the job after the jump back.
    fprintf(stderr, "In %s\n", "fastExit");
    if (signal != SIGXCPU) return 0;
    fprintf(stderr, "%s is catching signal %s\n", "fastExit", strsignal(signal));
    KVN_ERROR(KVN_ERR_SYSTEM, "%s", strsignal(signal));
    return 0;
}
