// The signal trap and guarded regions.
#pragma once

#include <csetjmp>

// Hook called by the signal trap before it jumps back; it may only record state.
typedef int (*KVNSignalHook)(int sig, void* user);

enum { KVN_MAX_REGIONS = 100 };

void kvnSignalsInstall();
void kvnSetSignalCallback(KVNSignalHook hook, void* user);
void kvnSignalHandler(int sig);

int kvnRegionPush();  // 0, or 20 when 100 regions are already open
sigjmp_buf* kvnRegionJumpPoint();
void kvnRegionPop();
// The number of the innermost open region (-1 when none is open), and the
// closing of every region above `depth`: a C++ exception caught outside
// regions it passed through left them open, and a later fault would jump
// into a frame that is gone.
int kvnRegionDepth();
void kvnRegionUnwind(int depth);

// A guarded region:
//
//   volatile int trapped = 0;  // volatile: it is written after the jump
//   KVN_GUARD_BEGIN(trapped)
//       ... guarded work ...
//   KVN_GUARD_END
//   if (trapped > 0) ... report kvnContext()->trappedSignal ...
//   if (trapped < 0) ... no region could be opened (error 20 recorded) ...
//
// sigsetjmp must run in the frame that stays live, hence macros, not a
// function. It does not save the signal mask (a system call per region, and
// regions are opened per path walked): the trap runs with its signal left
// unblocked, so the mask at the jump is the mask of the region. The rule that comes with them: a trap jumps over destructors, so
// the guarded work holds no object whose destructor must run (no std::string,
// vector, unique_ptr or scope guard declared inside; keep such state in the
// enclosing frame or in records freed after KVN_GUARD_END), and it does not
// return or break out of the region, which would leave the region open.
#define KVN_GUARD_BEGIN(trapped)                                  \
    if (kvnRegionPush() != 0) {                                   \
        (trapped) = -1;                                           \
    } else if (sigsetjmp(*kvnRegionJumpPoint(), 0) != 0) {        \
        kvnRegionPop();                                           \
        (trapped) = 1;                                            \
    } else {
#define KVN_GUARD_END \
    kvnRegionPop();   \
    }
