// The signal trap and its guarded regions: a fault inside a region jumps
// back to the region's start instead of ending the process.
#include "global/core/kvnsignal.h"

#include <signal.h>

#include <cstdio>

#include "global/core/kvncontext.h"

namespace {

const int kTrappedSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGXCPU};

// The trap runs on its own stack so that a stack overflow is trapped too.
alignas(16) char gAltStack[64 * 1024];

}  // namespace

void kvnSignalHandler(int sig) {
    KVNContext* ctx = kvnContext();
    ctx->trappedSignal = sig;
    if (ctx->signalHook) ctx->signalHook(sig, ctx->signalHookData);
    int depth = ctx->regionDepth;
    if (depth < 0 || depth >= KVN_MAX_REGIONS) {
        // Nowhere to return to: let the signal take its default course.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    siglongjmp(ctx->jumpPoints[depth], 1);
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
        // Not blocked while trapped: the jump back does not restore the
        // mask (see KVN_GUARD_BEGIN), and a later fault must be trapped too.
        sa.sa_flags = SA_ONSTACK | SA_NODEFER;
        if (sigaction(sig, &sa, nullptr) != 0)
            fprintf(stderr, "Can't catch signal %s, %d\n", __FILE__, __LINE__);
    }
}

void kvnSetSignalCallback(KVNSignalHook hook, void* user) {
    KVNContext* ctx = kvnContext();
    ctx->signalHook = hook;
    ctx->signalHookData = hook ? user : nullptr;
}

int kvnRegionPush() {
    KVNContext* ctx = kvnContext();
    if (ctx->regionDepth + 1 >= KVN_MAX_REGIONS) {
        kvnError(__FILE__, __LINE__, KVN_ERR_STACK_OVERFLOW, "Too many guarded regions");
        return KVN_ERR_STACK_OVERFLOW;
    }
    ctx->regionDepth++;
    return 0;
}

sigjmp_buf* kvnRegionJumpPoint() {
    KVNContext* ctx = kvnContext();
    return &ctx->jumpPoints[ctx->regionDepth];
}

void kvnRegionPop() {
    KVNContext* ctx = kvnContext();
    if (ctx->regionDepth >= 0) ctx->regionDepth--;
}

int kvnRegionDepth() { return kvnContext()->regionDepth; }

void kvnRegionUnwind(int depth) {
    KVNContext* ctx = kvnContext();
    if (ctx->regionDepth > depth) ctx->regionDepth = depth;
}
