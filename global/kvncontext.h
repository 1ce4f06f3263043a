// The process context: the one record of process-wide foundation state, the
// signal trap with its guarded regions, and the translation-string table.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "global/kvnerror.h"

// Hook called by the signal trap before it jumps back; it may only record state.
typedef int (*KVNSignalHook)(int sig, void* user);

enum { KVN_MAX_REGIONS = 100 };

// One entry of the translation-string table; key and text point into the
// table's shared text buffer.
struct TransDef {
    char* key;
    char* text;
};

struct KVNTransFile {
    TransDef** entries;
    int32_t count;
};

struct KVNTransTable {
    KVNTransFile* files[500];
    int32_t fileCount;
    int32_t entryCount;
    char* text;
    int64_t textLength;
};

struct KVNContext {
    KVNErrorSlot* errorSlot;
    sigjmp_buf jumpPoints[KVN_MAX_REGIONS];
    int32_t regionDepth;  // innermost open guarded region, -1 when none
    int32_t trappedSignal;
    KVNSignalHook signalHook;
    void* signalHookData;
    const char* numberFormat;
    KVNTransTable* transTable;
    const char* language;
    void* lockHandle;

    // State owned by other modules of the foundation; each module documents
    // its own use of these fields.
    char logBuffer[2048];           // log line formatting
    int32_t lastProgressPercent;    // progress reporting
    char spoolPath[512];            // spooler scratch path
    int32_t batchDepth;             // file batch directory depth
    int32_t xmlDepth;               // XML writer nesting depth, -1 at rest
    char* fileCommandPrefix;        // external file-command prefix, null when none
    void* hyphenCache;              // hyphenation dictionaries by path
    void* caseScratch;              // case-conversion scratch
    char numberRing[100][50];       // ring of formatted numbers
    int32_t numberRingIndex;        // -1 at rest
    char dateBuffer[100];           // current PDF date
    void* colourTransforms[8];      // handles owned by the colour module
    char snippetBuffer[2001];       // printable snippets of text for messages
    char clipBuffer[2004];          // messages clipped to 2,000 bytes
    char camelBuffer[512];          // names split at their capitals
    char romanBuffer[64];           // page-label Roman numerals
};

KVNContext* kvnContext();
KVNContext* kvnInit(const char* transPath);
void kvnTerm();
void kvnGStrFree();

// Signal trap.
void kvnSignalsInstall();
void kvnSetSignalCallback(KVNSignalHook hook, void* user);
void kvnSignalHandler(int sig);

// Guarded regions. Callers follow this pattern (sigsetjmp must be called in
// the frame that stays live, so it cannot hide inside a function):
//
//   if (kvnRegionPush() == 0) {
//       if (sigsetjmp(*kvnRegionJumpPoint(), 1) == 0) {
//           ... guarded work ...
//           kvnRegionPop();
//       } else {
//           kvnRegionPop();   // came back from the trap
//           ... report kvnContext()->trappedSignal ...
//       }
//   }
//
// A jump skips destructors: keep no object whose destructor must run inside
// the guarded work.
int kvnRegionPush();            // 0, or 20 when 100 regions are already open
sigjmp_buf* kvnRegionJumpPoint();
void kvnRegionPop();

// Settings.
const char* kvnGetNumberFormat();
void kvnSetNumberFormat(const char* fmt);
const char* kvnGetLanguage();

// Translation-string file.
KVNTransTable* parseGStr(const char* path);

// Calls that do nothing in this system.
int kvnDebug(const char* file, int line, const char* fmt, ...);
int kvnMutexLock(void* lock, const char* file, int line);
int kvnMutexUnlock(void* lock);
void kvnNoop();
int kvnCheckPtr(const void* p);
