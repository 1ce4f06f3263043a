// Macro expander: turns text holding bracketed macro calls such as [TODAY]
// or [NESTING 1] into plain text. The engine knows no macro names: clients
// register macro sets, records of callbacks that recognise names and write
// the expansions.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNOutputMap;

enum {
    KVN_SREP_MAX_SETS = 149,
    KVN_SREP_NAME_MAX = 100,    // units of a macro name
    KVN_SREP_MAX_ARGS = 9,
    KVN_SREP_ARG_BUDGET = 512,  // units for all expanded arguments of one call
};

// Expanders write units at *out and advance it; `end` is the place kept for
// the terminator, which they may fill with 0 but never pass.
typedef int (*KVNMacroMatchFn)(const ichar* name, void* data);
typedef int (*KVNMacroExpandFn)(ichar** out, ichar* end, void* data);
typedef int (*KVNMacroExpandArgsFn)(ichar** out, ichar* end, int argc, ichar** argv, void* data);
typedef void (*KVNMacroFreeFn)(void* data);

struct KVNMacroSet {
    KVNMacroMatchFn match;  // may note in its data which name matched
    KVNMacroExpandFn expand;
    KVNMacroExpandArgsFn expandArgs;
    KVNMacroFreeFn freeFn;
    void* data;
    // 1: top-level output goes through the current output map; sets whose
    // expansions are markup already clear it.
    int32_t mapOutput;
    // 1: without a free function the data is freed with the engine.
    int32_t freeData;
    // 1 (the default): what the set writes may be text of the document
    // (names, titles, labels, its words). Inside an argument those units are
    // marked (srepArgMarks); sets that write only the template's, the job's
    // or the caller's own text clear it.
    int32_t documentText;
    char macroName[KVN_SREP_NAME_MAX];  // the macro being expanded, for messages
};

struct KVNSrepHot {
    KVNMacroSet* set;
    ichar name[KVN_SREP_NAME_MAX + 1];
    KVNSrepHot* next;
};

struct KVNSrepArgs;

struct KVNSrep {
    char openChar;
    char closeChar;
    KVNMacroSet* sets[KVN_SREP_MAX_SETS];  // in registration order
    int32_t setCount;
    int32_t nesting;   // argument expansions in progress
    // Set: text is parsed and names matched, nothing expanded or written
    // (the output may then be null).
    int32_t scanOnly;
    KVNOutputMap* outputMap;  // of the latest expansion
    KVNSrepHot* hot;          // most recently used first
    // Marks of the arguments being expanded (one byte per unit of their
    // shared space from markBase on); null while no argument is.
    uint8_t* marks;
    const ichar* markBase;
    // Expansions by documentText sets so far: an expander that expands
    // text itself (a stored value) wrote document text when it moved.
    uint32_t documentWrites;
    const KVNSrepArgs* args;  // of the expander with arguments running
};

// A new engine with the date set registered first; null on failure.
KVNSrep* srepCreate();
// A set with all flags 1, no free function and an empty name. Either
// expander may be null.
KVNMacroSet* CreatTarget(KVNMacroMatchFn match, KVNMacroExpandFn expand,
                         KVNMacroExpandArgsFn expandArgs, void* data);
void srepSetFreeFn(KVNMacroSet* set, KVNMacroFreeFn fn);
// 0, or 4 when the engine is full (the set stays the caller's).
int srepRegister(KVNSrep* engine, KVNMacroSet* set);
// Expands every macro of text into output. *capacity is the output size in
// units on entry and the units written on return. The output is always
// terminated within its size; 1 when it is too small (callers may enlarge
// their buffer and expand again), else 0 or the failing macro's error.
int srepExpand(KVNSrep* engine, ichar* output, int* capacity, const ichar* text,
               KVNOutputMap* map);
int srepExpandNested(KVNSrep* engine, ichar* output, int* capacity, const ichar* text,
                     KVNOutputMap* map);
void srepFree(KVNSrep* engine);
// While an expander with arguments runs: one byte per unit of its argument
// k, 1 where the unit came from text of the document (written by a
// documentText set, or by a macro whose arguments or own expansions held
// such text), 0 where it is the template's. *length gets the argument's
// length as expanded, which a NUL the document gave ends early for a
// string reader. Null (length 0) outside an expander or past the arguments.
const uint8_t* srepArgMarks(const KVNSrep* engine, int k, int* length);
