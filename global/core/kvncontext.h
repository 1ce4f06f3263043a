// The process context: the one record of process-wide foundation state.
// The signal trap lives in kvnsignal.h, the translation strings in
// kvntrans.h; both keep their state here.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "global/core/kvnerror.h"
#include "global/core/kvnsignal.h"

struct KVNTransTable;

// The colour-management handles of the process (Little CMS profiles and
// transforms), kept in the process context and owned by the colour module
// (global/image/kvncolor.h); all null until kvnColorInit.
struct ColourTransforms {
    void* rgbProfile;
    void* cmykProfile;
    void* labProfile;
    void* rgbToCmyk;
    void* rgbToLab;
    void* cmykToRgb;
    void* cmykToLab;
    void* labToRgb;
    void* labToCmyk;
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
    ColourTransforms colourTransforms;  // owned by the colour module
    char snippetBuffer[2001];       // printable snippets of text for messages
    char clipBuffer[2004];          // messages clipped to 2,000 bytes
    char camelBuffer[512];          // names split at their capitals
    char romanBuffer[64];           // page-label Roman numerals
};

KVNContext* kvnContext();
// Start and end of the foundation (global/kvnstart.cpp, above the topic
// folders: starting reads the translation strings, ending frees the colour
// profiles).
KVNContext* kvnInit(const char* transPath);
void kvnTerm();

// Settings.
const char* kvnGetNumberFormat();
void kvnSetNumberFormat(const char* fmt);
const char* kvnGetLanguage();

// Calls that do nothing in this system.
int kvnDebug(const char* file, int line, const char* fmt, ...);
int kvnMutexLock(void* lock, const char* file, int line);
int kvnMutexUnlock(void* lock);
void kvnNoop();
int kvnCheckPtr(const void* p);
