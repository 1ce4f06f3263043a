// Process context, error slot, signal trap and translation strings.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "global/core/kvncontext.h"
#include "global/core/kvnscope.h"
#include "global/io/kvntrans.h"
#include "tests/testutil.h"

namespace {

using ContextTest = KvnTest;

// Codes without a text of their own, such as 37 and 51, and codes off either end, such as 69 and
// -1, all give "(Unknown)". Code 0 gives an empty string instead, so "no error" can be told from
// an unknown one. The result is never null here, which lets callers print it directly.
TEST_F(ContextTest, ErrorNames) {
    struct Row {
        int code;
        const char* name;
    } rows[] = {
        {0, ""},
        {1, "Buffer too small"},
        {4, "Out of memory"},
        {18, "Acrobat internal error"},
        {26, "Not available"},
        {36, "Parsing error"},
        {37, "(Unknown)"},
        {39, "Poor accuracy for story construction"},
        {51, "(Unknown)"},
        {58, "Would Block"},
        {67, "TIFF export Error"},
        {68, "TIFF export Error"},
        {69, "(Unknown)"},
        {-1, "(Unknown)"},
    };
    for (const Row& r : rows) EXPECT_STREQ(kvnErrorName(r.code), r.name) << r.code;
}

TEST_F(ContextTest, CwdSuffixOnlyForFileCodesAndWhenItFits) {
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string suffix = std::string(" [CWD:") + cwd + "]";
    // At 100 characters the message leaves room for the suffix even with the longest folder the
    // 512-byte array can hold: 100 + 511 + 10 is 621, well below 1023. The codes in the second
    // loop therefore lack the suffix because of the code, not the length.
    std::string shortMsg(100, 'm');
    for (int code : {5, 11, 16, 22}) {
        kvnError(__FILE__, __LINE__, code, "%s", shortMsg.c_str());
        EXPECT_EQ(kvnErrorCode(), code);
        EXPECT_EQ(std::string(kvnErrorText()), shortMsg + suffix) << code;
    }
    for (int code : {4, 12, 15}) {
        kvnError(__FILE__, __LINE__, code, "%s", shortMsg.c_str());
        EXPECT_EQ(std::string(kvnErrorText()), shortMsg) << code;
    }
    // Too long for the suffix: message + cwd + 10 > 1023.
    std::string longMsg(1023 - 10 - strlen(cwd) + 1, 'x');
    // With a folder name of 20 characters, longMsg has 994 characters and 994 + 20 + 10 is 1024,
    // one over the limit, so the whole suffix is dropped rather than cut. fitMsg is one shorter,
    // reaches exactly 1023 and keeps it.
    kvnError(__FILE__, __LINE__, 5, "%s", longMsg.c_str());
    EXPECT_EQ(std::string(kvnErrorText()), longMsg);
    // Exactly fitting keeps it.
    std::string fitMsg(1023 - 10 - strlen(cwd), 'y');
    kvnError(__FILE__, __LINE__, 5, "%s", fitMsg.c_str());
    EXPECT_EQ(std::string(kvnErrorText()), fitMsg + suffix);
}

// An overlong message is cut, not refused, and the code is still recorded. A null format also
// records its code and leaves an empty text, so an empty text does not mean that nothing failed.
TEST_F(ContextTest, MessageCutAt1022AndNullFormat) {
    std::string huge(3000, 'z');
    kvnError(__FILE__, __LINE__, 12, "%s", huge.c_str());
    EXPECT_EQ(strlen(kvnErrorText()), 1022u);
    kvnError(__FILE__, __LINE__, 12, nullptr);
    EXPECT_EQ(kvnErrorCode(), 12);
    EXPECT_STREQ(kvnErrorText(), "");
}

// Clearing resets the code alone. Code that wants to know whether an error is set must test the
// code, since the text of the last one stays readable.
TEST_F(ContextTest, ClearKeepsMessage) {
    KVN_ERROR(14, "bad %d", 7);
    EXPECT_EQ(kvnErrorClear(), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_STREQ(kvnErrorText(), "bad 7");
}

TEST_F(ContextTest, PendingRecordsNotAvailable) {
    // KVN_PENDING is an expression: it records code 26 with the given name in the text and yields
    // the same 26, so a function can return it straight away.
    int rc = KVN_PENDING("dpWidget");
    EXPECT_EQ(rc, 26);
    EXPECT_EQ(kvnErrorCode(), 26);
    EXPECT_NE(strstr(kvnErrorText(), "dpWidget"), nullptr);
}

// This is a plain TEST, so the fixture does not run, and kvnTerm first drops any context still
// standing. With no slot to write to, kvnError discards its message and the two readers fall back
// to 0 and an empty string.
TEST(ContextNoInit, NoSlotMeansNoError) {
    kvnTerm();
    kvnError(__FILE__, __LINE__, 5, "ignored");
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_STREQ(kvnErrorText(), "");
}

TEST_F(ContextTest, Settings) {
    EXPECT_STREQ(kvnGetNumberFormat(), "%f");
    kvnSetNumberFormat("%.3f");
    EXPECT_STREQ(kvnGetNumberFormat(), "%.3f");
    EXPECT_STREQ(kvnGetLanguage(), "EN");
    // Depths and indexes count from 0, so -1 stands for nothing open or used yet. The region tests
    // below rely on the same value to show that every region was closed.
    EXPECT_EQ(kvnContext()->regionDepth, -1);
    EXPECT_EQ(kvnContext()->xmlDepth, -1);
    EXPECT_EQ(kvnContext()->numberRingIndex, -1);
    EXPECT_EQ(kvnDebug(__FILE__, __LINE__, "x"), 1);
}

// ---------------------------------------------------------------------------
// Signal trap

int gHookCalls = 0;
// The user pointer is the one given to kvnSetSignalCallback and must point to a live int for as
// long as the hook is registered. With 0 returned, the trap goes on to leave the guarded region.
int recordingHook(int sig, void* user) {
    gHookCalls++;
    *static_cast<int*>(user) = sig;
    return 0;
}

// The write has to reach the processor as a real fault. Inlined, the compiler could see the null
// and drop or change the store, and the undefined-behaviour sanitizer would report it first.
__attribute__((noinline, no_sanitize("undefined"))) void writeThroughNull(volatile int* p) {
    *p = 42;
}
volatile int* volatile gNull = nullptr;

// Runs fn inside a guarded region; returns the trapped signal or 0.
template <typename Fn>
int guarded(Fn fn) {
    // Volatile because it is set around a jump: a plain local changed after the jump point was
    // saved has no defined value once the jump lands. The jump also skips the rest of fn, so fn
    // must not hold objects whose destructors have to run.
    volatile int trapped = 0;
    KVN_GUARD_BEGIN(trapped)
    fn();
    KVN_GUARD_END
    if (trapped < 0) return -1;
    // The context's signal is read only when this region trapped. A signal left there by an
    // earlier region is therefore not reported for one that ended normally.
    return trapped ? kvnContext()->trappedSignal : 0;
}

TEST_F(ContextTest, TrapReturnsFromNullWriteAndTrapsAgain) {
    kvnSignalsInstall();
    int seen = 0;
    gHookCalls = 0;
    kvnSetSignalCallback(recordingHook, &seen);
    EXPECT_EQ(guarded([] { writeThroughNull(gNull); }), SIGSEGV);
    EXPECT_EQ(seen, SIGSEGV);
    EXPECT_EQ(kvnContext()->regionDepth, -1);
    // The signal is not left blocked after the jump, so a second fault is
    // trapped too.
    sigset_t mask;
    // With a null set sigprocmask changes nothing and only reports the current mask.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGSEGV), 0);
    // Zeroed so that the SIGSEGV expected next can only come from the second fault.
    kvnContext()->trappedSignal = 0;
    EXPECT_EQ(guarded([] { writeThroughNull(gNull); }), SIGSEGV);
    EXPECT_EQ(gHookCalls, 2);
    EXPECT_EQ(kvnContext()->regionDepth, -1);
    // A region without a fault reports nothing.
    EXPECT_EQ(guarded([] {}), 0);
    // The hook holds the address of the local variable seen, so it must be unregistered before
    // this function returns.
    kvnSetSignalCallback(nullptr, nullptr);
}

TEST_F(ContextTest, NestedRegionsUnwindToInnermost) {
    kvnSignalsInstall();
    int outer = guarded([] {
        EXPECT_EQ(kvnContext()->regionDepth, 0);
        int inner = guarded([] {
            EXPECT_EQ(kvnContext()->regionDepth, 1);
            // The handler runs before raise can return, so the trap happens while depth is 1. Only
            // the inner region is left: depth falls to 0, the outer body carries on and its own
            // result is 0.
            raise(SIGFPE);
        });
        EXPECT_EQ(inner, SIGFPE);
        EXPECT_EQ(kvnContext()->regionDepth, 0);
    });
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(kvnContext()->regionDepth, -1);
}

TEST_F(ContextTest, RegionDepthIsBounded) {
    for (int i = 0; i < KVN_MAX_REGIONS; i++) ASSERT_EQ(kvnRegionPush(), 0);
    // The refused push returns 20 and opens no level, so exactly KVN_MAX_REGIONS pops bring the
    // depth back to -1. A caller whose push failed must not pop.
    EXPECT_EQ(kvnRegionPush(), 20);
    for (int i = 0; i < KVN_MAX_REGIONS; i++) kvnRegionPop();
    EXPECT_EQ(kvnContext()->regionDepth, -1);
}

// ---------------------------------------------------------------------------
// Error idioms

int failingStep() { return KVN_FAIL(KVN_ERR_RANGE, "index %d", 7); }

TEST_F(ContextTest, ErrorIdioms) {
    EXPECT_EQ(failingStep(), KVN_ERR_RANGE);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "index 7");
    // kvnErrorOr prefers the recorded code and uses its argument only when the slot is clear, as
    // the same call shows after kvnErrorTolerate has reset it.
    EXPECT_EQ(kvnErrorOr(KVN_ERR_INTERNAL), KVN_ERR_RANGE);
    kvnErrorTolerate("test");
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(kvnErrorOr(KVN_ERR_INTERNAL), KVN_ERR_INTERNAL);
    EXPECT_STREQ(kvnErrorName(KVN_ERR_PDFA), "(Unknown)");  // the code has no name of its own
}

TEST_F(ContextTest, KeeperPutsTheFirstErrorBackAfterCleanUp) {
    KVN_ERROR(KVN_ERR_WRITE_FAILED, "disk full");
    // Copied into a string because the next KVN_ERROR overwrites the slot's text.
    const std::string first = kvnErrorText();  // with its working-folder note
    {
        KVNErrorKeeper kept;
        KVN_ERROR(KVN_ERR_INTERNAL, "clean-up noise");
        EXPECT_EQ(kept.code(), KVN_ERR_WRITE_FAILED);
    }
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_WRITE_FAILED);
    EXPECT_EQ(kvnErrorText(), first);  // put back as it was, the note not doubled

    // record() with nothing kept records the fallback, and the destructor
    // leaves the slot alone afterwards.
    kvnErrorClear();  // new case
    {
        KVNErrorKeeper kept;
        // record() has already put the fallback in the slot. Clearing it afterwards shows that the
        // destructor does not write it a second time.
        EXPECT_EQ(kept.record(KVN_ERR_MISMATCH), KVN_ERR_MISMATCH);
        kvnErrorClear();  // new case inside the scope
    }
    EXPECT_EQ(kvnErrorCode(), 0);

    // Nothing kept and nothing recorded: the slot stays as the work left it.
    {
        KVNErrorKeeper kept;
        KVN_ERROR(KVN_ERR_RANGE, "later");
    }
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
}

TEST(ContextDeathTest, FaultOutsideRegionEndsProcess) {
    // The threadsafe style starts the test program afresh for the child, so the context and
    // handlers are set up inside the statement. The child must die from SIGSEGV itself; a handler
    // that turned the fault into a normal exit would fail here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kvnInit(nullptr);
            kvnSignalsInstall();
            writeThroughNull(gNull);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// ---------------------------------------------------------------------------
// Translation strings

TEST_F(ContextTest, TranslationFileParsesEscapesAndLineEnds) {
    char path[] = "/tmp/gstrXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Six lines give three entries. The two characters \t in a text become a tab, the \r before a
    // line end is dropped, the blank line and the one without a tab are skipped, and a backslash
    // at the line end joins the next line while keeping the line break.
    const char text[] = "A\tx\\ty\nB\tz\r\n\r\nnotab\nc\tjoined\\\nnext\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
    KVNTransTable* t = parseGStr(path);
    // Removed before the checks, so a failing ASSERT leaves no temporary file behind.
    unlink(path);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->fileCount, 1);
    KVNTransFile* f = t->files[0];
    ASSERT_EQ(f->count, 3);
    EXPECT_STREQ(f->entries[0]->key, "A");
    EXPECT_STREQ(f->entries[0]->text, "x\ty");
    EXPECT_STREQ(f->entries[1]->key, "B");
    EXPECT_STREQ(f->entries[1]->text, "z");
    EXPECT_STREQ(f->entries[2]->key, "c");
    EXPECT_STREQ(f->entries[2]->text, "joined\nnext");
    kvnContext()->transTable = t;  // freed by kvnTerm
}

TEST_F(ContextTest, MissingTranslationFile) {
    EXPECT_EQ(parseGStr("/nonexistent/gstr.txt"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 5);
    // Searched for rather than compared whole, because code 5 may carry the working-folder suffix.
    EXPECT_NE(strstr(kvnErrorText(), "Cannot load '/nonexistent/gstr.txt'"), nullptr);
    // At start-up a missing file leaves no error behind.
    kvnTerm();
    ASSERT_NE(kvnInit("/nonexistent/gstr.txt"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(kvnContext()->transTable, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scope exit

namespace {
int gFreed = 0;
// Adds the value before deleting, so the total shows both that the release ran and how often: 5
// for once, 10 for twice.
void freeCounter(int* p) {
    gFreed += *p;
    delete p;
}
}  // namespace

TEST(ScopeExit, RunsOnceOnEveryPathUnlessDismissed) {
    int runs = 0;
    auto leave = [&](bool early) {
        KVN_ON_EXIT { runs++; };
        if (early) return 1;
        return 2;
    };
    EXPECT_EQ(leave(true), 1);
    EXPECT_EQ(leave(false), 2);
    EXPECT_EQ(runs, 2);
    {
        // The inner scope ends with the guard dismissed, so runs stays at the 2 counted by the two
        // calls of leave.
        KVNScopeExit guard([&] { runs++; });
        guard.dismiss();
    }
    EXPECT_EQ(runs, 2);
    gFreed = 0;
    { KVNOwned<int, freeCounter> owned(new int(5)); }
    { KVNOwned<int, freeCounter> none; }
    // The empty owner must not call its release function at all: freeCounter reads through its
    // pointer and would fault on null.
    EXPECT_EQ(gFreed, 5);
}
