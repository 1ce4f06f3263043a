// Article thread macros: THREAD, THREAD_TITLE, THREAD_SUBJECT,
// THREAD_AUTHOR and THREAD_KEY print an entry of the current thread's
// information dictionary; THREAD_ID its number from 01.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpthread.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

using namespace kvnmacros;

namespace {

// Prints details of the article thread that is current in the runway's document. For the
// information entries, the matcher looks the macro name up in a table and leaves the row in a
// shared record; the expander reads that row, so it depends on the match before it, and fetches
// the entry from the engine document. The numbering macro needs no record, as its two forms differ
// only in the offset they hand to a common writer.
struct ThreadInfoRow {
    const char* macro;
    const char* key;
};

// THREAD and THREAD_TITLE read the same entry. Names are compared whole, so THREAD doesn't catch
// the longer names that begin with it, and the order of rows is free.
constexpr ThreadInfoRow kThreadInfoRows[] = {
    {"THREAD", "Title"},         {"THREAD_TITLE", "Title"},  {"THREAD_SUBJECT", "Subject"},
    {"THREAD_AUTHOR", "Author"}, {"THREAD_KEY", "Keywords"},
};

constexpr int kInfoUnits = 398;  // the longest entry written
constexpr int kNameSize = 99;    // names are compared as at most 98 bytes
constexpr int kArgSize = 20;     // THREAD_ID's argument: at most 19 bytes

// The set's data: the row of the name matched last (-1: none) and the runway.
struct ThreadInfoData {
    int32_t row;
    Runway* runway;
};

int threadInfoMatch(const ichar* name, void* data) {
    auto* d = static_cast<ThreadInfoData*>(data);
    // Cleared first, so that a name outside the table can't leave an earlier row behind for
    // threadInfoExpand.
    d->row = -1;
    const std::string text = argText(name, kNameSize);
    for (int32_t i = 0; i < int32_t(std::size(kThreadInfoRows)); i++) {
        if (text == kThreadInfoRows[i].macro) {
            d->row = i;
            return 1;
        }
    }
    return 0;
}

int threadInfoExpand(ichar** out, ichar* end, void* data) {
    auto* d = static_cast<ThreadInfoData*>(data);
    if (d->row < 0) return 0;
    const ThreadInfoRow& row = kThreadInfoRows[d->row];
    if (int rc = macroCheckDocScope(d->runway, row.macro)) return rc;
    KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    const int32_t count = dpDocGetThreadCount(doc->engineDoc);
    // "None" (-1) compares as beyond every thread: recorded, nothing written,
    // and the template goes on.
    if (uint32_t(doc->currentThread) >= uint32_t(count)) {
        KVN_ERROR(KVN_ERR_RANGE, "Doc has only %d threads", int(count));
        return 0;
    }
    ichar text[kInfoUnits + 1];
    const int32_t n = dpThreadGetiInfo(dpDocGetThread(doc->engineDoc, doc->currentThread), row.key,
                                       text, kInfoUnits);
    if (n <= 0) return 0;
    // put moves *out, so the start is kept to hand guardNameText exactly the range just written.
    ichar* start = *out;
    const int rc = put(out, end, text, n, (std::string(row.key) + " macro").c_str());
    if (rc == 0) guardNameText(d->runway, start, *out);
    return rc;
}

int threadIdMatch(const ichar* name, void*) { return argText(name, kNameSize) == "THREAD_ID"; }

int writeThreadId(ichar** out, ichar* end, Runway* runway, int64_t offset) {
    if (int rc = macroCheckDocScope(runway, "THREAD_ID")) return rc;
    const int32_t current = kvnRunwayGetDoc(runway)->currentThread;
    if (current < 0) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "No Currently Active Thread!");
    // Threads count from 0 and are shown from 1: thread 4 with an offset of 10 prints 15. Thread 2
    // with -10 gives -7, which is raised to 1 and printed as 01.
    int64_t number = offset + current + 1;
    if (number <= 0) number = 1;
    char text[32];
    snprintf(text, sizeof text, "%02lld", static_cast<long long>(number));
    return putC(out, end, text, "THREAD_ID macro");
}

int threadIdExpand(ichar** out, ichar* end, void* data) {
    return writeThreadId(out, end, static_cast<Runway*>(data), 0);
}

int threadIdExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for THREAD_ID macro");
    const std::string arg = argText(argv[0], kArgSize);
    // strtol yields 0 for text that isn't a number, so such an argument acts like a plain
    // THREAD_ID.
    return writeThreadId(out, end, runway, strtol(arg.c_str(), nullptr, 10));
}

}  // namespace

int registerThreadMacros(Runway* runway) {
    auto* d = static_cast<ThreadInfoData*>(kvnMalloc(sizeof(ThreadInfoData), "ThreadInfo"));
    // Without the record the information macros are skipped, but THREAD_ID is still registered, as
    // it needs only the runway.
    if (d) {
        d->row = -1;
        d->runway = runway;
        if (int rc = registerSet(runway, threadInfoMatch, threadInfoExpand, nullptr, d, 1, 1)) {
            free(d);
            return rc;
        }
    }
    return registerSet(runway, threadIdMatch, threadIdExpand, threadIdExpandArgs, runway, 0, 0);
}
