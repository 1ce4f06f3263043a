// Process context, error slot, signal trap and translation-string table.
#include "global/kvncontext.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "global/kvnlog.h"
#include "global/kvnmem.h"
#include "global/utils.h"

namespace {

KVNContext gContext;  // zero until kvnInit

struct ErrorName {
    int code;
    const char* name;
};

const ErrorName kErrorNames[] = {
    {0, ""},
    {1, "Buffer too small"},
    {2, "Badly formed expression"},
    {3, "No such object"},
    {4, "Out of memory"},
    {5, "Open failed"},
    {6, "Bad filename"},
    {7, "Too many arguments"},
    {8, "Missing quote"},
    {9, "Unknown macro"},
    {10, "Missing arguments"},
    {11, "Read failed"},
    {12, "Syntax error"},
    {13, "File name too long"},
    {14, "Unexpected format"},
    {15, "Does not exist"},
    {16, "Create failed"},
    {17, "Invalid image"},
    {18, "Acrobat internal error"},
    {19, "Out of range"},
    {20, "Stack overflow"},
    {21, "Stack underflow"},
    {22, "Write failed"},
    {23, "Bad nozzle"},
    {24, "Invalid argument"},
    {25, "Not in scope"},
    {26, "Not available"},
    {27, "Toolkit not ready"},
    {28, "Limit check"},
    {29, "Mismatch"},
    {30, "Atomic object"},
    {31, "Cancel"},
    {32, "System error"},
    {33, "Unmatched mark"},
    {34, "Missing key"},
    {35, "Type check"},
    {36, "Parsing error"},
    {39, "Poor accuracy for story construction"},
    {40, "Permission denied"},
    {42, "Invalid data"},
    {45, "Incorrect XML file"},
    {48, "Unable to process URL request"},
    {49, "Rendering failed"},
    {54, "Overset text"},
    {58, "Would Block"},
    {60, "Timeout"},
    {62, "Upload Failed"},
    {63, "Download Failed"},
    {65, "Invalid Uid"},
    {66, "Html Request Failed"},
    {67, "TIFF export Error"},
    {68, "TIFF export Error"},
};

const int kTrappedSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGXCPU};

// The trap runs on its own stack so that a stack overflow is trapped too.
alignas(16) char gAltStack[64 * 1024];

void freeTransTable(KVNTransTable* t) {
    if (!t) return;
    for (int i = 0; i < t->fileCount; i++) {
        KVNTransFile* f = t->files[i];
        if (!f) continue;
        for (int j = 0; j < f->count; j++) free(f->entries[j]);
        free(f->entries);
        free(f);
    }
    free(t->text);
    free(t);
}

int compareTransDefs(const void* a, const void* b) {
    const TransDef* x = *static_cast<TransDef* const*>(a);
    const TransDef* y = *static_cast<TransDef* const*>(b);
    return kvnStrcasecmp(x->key, y->key);
}

// Unescapes \n, \r, \t and \<other> in place; a trailing backslash is dropped.
void unescapeText(char* s) {
    char* out = s;
    for (char* p = s; *p; p++) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        p++;
        if (!*p) break;
        switch (*p) {
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            case 't': *out++ = '\t'; break;
            default: *out++ = *p; break;
        }
    }
    *out = 0;
}

}  // namespace

KVNContext* kvnContext() { return &gContext; }

KVNContext* kvnInit(const char* transPath) {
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
        kvnErrorClear();
    }
    return &gContext;
}

void kvnGStrFree() {
    freeTransTable(gContext.transTable);
    gContext.transTable = nullptr;
}

void kvnTerm() {
    kvnGStrFree();
    free(gContext.errorSlot);
    gContext.errorSlot = nullptr;
}

void kvnError(const char* file, int line, int code, const char* fmt, ...) {
    KVNErrorSlot* slot = gContext.errorSlot;
    if (!slot) return;
    // Format into a local first: the arguments may point at the old message.
    char msg[sizeof slot->message];
    msg[0] = 0;
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(msg, 1023, fmt, ap);
        va_end(ap);
    }
    if (code == KVN_ERR_OPEN_FAILED || code == KVN_ERR_READ_FAILED ||
        code == KVN_ERR_CREATE_FAILED || code == KVN_ERR_WRITE_FAILED) {
        char cwd[512];
        if (getcwd(cwd, sizeof cwd)) {
            size_t ml = strlen(msg), cl = strlen(cwd);
            if (ml + cl + 10 <= 1023) snprintf(msg + ml, sizeof msg - ml, " [CWD:%s]", cwd);
        }
    }
    memcpy(slot->message, msg, sizeof msg);
    slot->code = code;
    slot->time = static_cast<int32_t>(time(nullptr));
}

int kvnErrorCode() { return gContext.errorSlot ? gContext.errorSlot->code : 0; }

const char* kvnErrorText() { return gContext.errorSlot ? gContext.errorSlot->message : ""; }

int kvnErrorClear() {
    if (gContext.errorSlot) gContext.errorSlot->code = 0;
    return 0;
}

const char* kvnErrorName(int code) {
    for (const ErrorName& e : kErrorNames)
        if (e.code == code) return e.name;
    return "(Unknown)";
}

// ---------------------------------------------------------------------------
// Signal trap

void kvnSignalHandler(int sig) {
    gContext.trappedSignal = sig;
    if (gContext.signalHook) gContext.signalHook(sig, gContext.signalHookData);
    int depth = gContext.regionDepth;
    if (depth < 0 || depth >= KVN_MAX_REGIONS) {
        // Nowhere to return to: let the signal take its default course.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    siglongjmp(gContext.jumpPoints[depth], 1);
}

void kvnSignalsInstall() {
    static bool altStackSet = false;
    if (!altStackSet) {
        stack_t ss{};
        ss.ss_sp = gAltStack;
        ss.ss_size = sizeof gAltStack;
        if (sigaltstack(&ss, nullptr) == 0) altStackSet = true;
    }
    for (int sig : kTrappedSignals) {
        struct sigaction sa{};
        sa.sa_handler = kvnSignalHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        if (sigaction(sig, &sa, nullptr) != 0)
            fprintf(stderr, "Can't catch signal %s, %d\n", __FILE__, __LINE__);
    }
}

void kvnSetSignalCallback(KVNSignalHook hook, void* user) {
    gContext.signalHook = hook;
    gContext.signalHookData = hook ? user : nullptr;
}

int kvnRegionPush() {
    if (gContext.regionDepth + 1 >= KVN_MAX_REGIONS) {
        kvnError(__FILE__, __LINE__, KVN_ERR_STACK_OVERFLOW, "Too many guarded regions");
        return KVN_ERR_STACK_OVERFLOW;
    }
    gContext.regionDepth++;
    return 0;
}

sigjmp_buf* kvnRegionJumpPoint() { return &gContext.jumpPoints[gContext.regionDepth]; }

void kvnRegionPop() {
    if (gContext.regionDepth >= 0) gContext.regionDepth--;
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

// ---------------------------------------------------------------------------
// Translation-string file: lines of key, tab, text.

KVNTransTable* parseGStr(const char* path) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    long size = 0;
    if (f && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size <= 0) {
        if (f) fclose(f);
        kvnError(__FILE__, __LINE__, KVN_ERR_OPEN_FAILED, "Cannot load '%s'", path ? path : "");
        return nullptr;
    }
    rewind(f);
    auto* table = static_cast<KVNTransTable*>(kvnMalloc(sizeof(KVNTransTable), "dpGStrInit"));
    if (!table) {
        fclose(f);
        return nullptr;
    }
    memset(table, 0, sizeof *table);
    table->text = static_cast<char*>(kvnMalloc(static_cast<size_t>(size) + 1, "dpGStrInit(2)"));
    if (!table->text) {
        fclose(f);
        freeTransTable(table);
        return nullptr;
    }
    size_t got = fread(table->text, 1, static_cast<size_t>(size), f);
    fclose(f);
    if (got != static_cast<size_t>(size)) {
        kvnError(__FILE__, __LINE__, KVN_ERR_READ_FAILED, "%s", path);
        freeTransTable(table);
        return nullptr;
    }
    table->text[size] = 0;
    table->textLength = size;

    // Split into lines in place; an escaped line end joins the next line.
    KVNBuff* lines = kvnBufferCreateX();
    if (!lines) {
        freeTransTable(table);
        return nullptr;
    }
    char* text = table->text;
    char* p = text;
    while (*p) {
        while (*p == '\n' || *p == '\r') p++;
        if (!*p) break;
        char* start = p;
        while (*p && !((*p == '\n' || *p == '\r') && (p == text || p[-1] != '\\'))) p++;
        if (*p) *p++ = 0;
        kvnBufferAddPtr(lines, start);
    }

    auto* file = static_cast<KVNTransFile*>(kvnMalloc(sizeof(KVNTransFile), "createFileDef"));
    size_t nLines = kvnBufferGetLength(lines) / sizeof(char*);
    if (!file) {
        kvnBufferFree(lines);
        freeTransTable(table);
        return nullptr;
    }
    file->count = 0;
    file->entries = static_cast<TransDef**>(
        kvnMalloc((nLines ? nLines : 1) * sizeof(TransDef*), "TransDefsArray"));
    table->files[0] = file;
    table->fileCount = 1;
    if (!file->entries) {
        kvnBufferFree(lines);
        freeTransTable(table);
        return nullptr;
    }
    char** linePtrs = reinterpret_cast<char**>(kvnBufferGetData(lines));
    bool reported = false;
    for (size_t i = 0; i < nLines; i++) {
        char* line = linePtrs[i];
        char* tab = line[0] ? strchr(line + 1, '\t') : nullptr;
        if (!tab) {
            if (!reported) kvnDiag(__FILE__, __LINE__, "parseGStr", "Missing tab in gstr file - %s", line);
            reported = true;
            continue;
        }
        auto* def = static_cast<TransDef*>(kvnMalloc(sizeof(TransDef), "TransDef"));
        if (!def) {
            kvnBufferFree(lines);
            freeTransTable(table);
            return nullptr;
        }
        *tab = 0;
        def->key = line;
        def->text = tab + 1;
        file->entries[file->count++] = def;
    }
    kvnBufferFree(lines);
    table->entryCount = file->count;
    shell_sort(file->entries, static_cast<size_t>(file->count), sizeof(TransDef*), compareTransDefs);
    for (int i = 0; i < file->count; i++) unescapeText(file->entries[i]->text);
    return table;
}
