// One-name numeric macro set.
#include "global/xml/srep_basic.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/xml/srep.h"

namespace {

// Expands one named macro to a fixed text or to a number read through a pointer at each expansion,
// so later changes to the number show without registering again. One argument offsets that number,
// and the fixed text is then ignored.
constexpr int kMinRoomWithArg = 10;

int writeAscii(ichar** out, ichar* end, const char* text) {
    int n = cstrlen(text);
    // Checked before the first unit is written, so a failure leaves *out where it was.
    if (n > end - *out) {
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    }
    for (int i = 0; i < n; i++) *(*out)++ = ichar(uint8_t(text[i]));
    return 0;
}

int basicExpand(ichar** out, ichar* end, void* data) {
    auto* d = static_cast<BasicSrepData*>(data);
    if (d->fixedText) {
        int n = istrlen(d->fixedText);
        // A fixed text too long for the room is cut and still succeeds, whereas a number that does
        // not fit is an error.
        if (n > end - *out) n = int(end - *out);
        memcpy(*out, d->fixedText, size_t(n) * sizeof(ichar));
        *out += n;
        return 0;
    }
    char digits[16];
    snprintf(digits, sizeof digits, "%02d", *d->value);
    return writeAscii(out, end, digits);
}

int basicExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* d = static_cast<BasicSrepData*>(data);
    if (argc != 1) {
        return KVN_FAIL(KVN_ERR_SYNTAX, "%s requires 0 or 1 arguments", d->name);
    }
    // Refuses even a short result; writeAscii still checks the real length, as a sum like
    // -4294967296 takes 11 units.
    if (end - *out < kMinRoomWithArg) {
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    }
    char arg[50];
    istrtoc(arg, sizeof arg, argv[0]);
    // Clamped and summed in 64 bits, so no argument can overflow the sum.
    long n = std::clamp(strtol(arg, nullptr, 10), long(INT32_MIN), long(INT32_MAX));
    // With a value of 7, "5" gives "12" and "-10" gives "-3"; an argument without a leading number
    // adds 0.
    long long sum = (long long)(*d->value) + n;
    char digits[32];
    snprintf(digits, sizeof digits, "%02lld", sum);
    return writeAscii(out, end, digits);
}

void basicFree(void* data) {
    auto* d = static_cast<BasicSrepData*>(data);
    if (d) free(d->fixedText);
    free(d);
}

}  // namespace

// Only the pointers are kept, so name and value must outlive the set; basicFree releases neither.
KVNMacroSet* basicSrepCreate(const char* name, int32_t* value) {
    if (!name || !value) return nullptr;
    auto* d = static_cast<BasicSrepData*>(kvnMalloc(sizeof(BasicSrepData), "Basic Srep"));
    if (!d) return nullptr;
    *d = BasicSrepData{name, nullptr, value};
    KVNMacroSet* set = CreatTarget(basicSrepMatch, basicExpand, basicExpandArgs, d);
    if (!set) {
        free(d);
        return nullptr;
    }
    // Without this the engine would free only the data record and leak its fixedText.
    srepSetFreeFn(set, basicFree);
    return set;
}

int basicSrepMatch(const ichar* name, void* data) {
    return istrcmpc(name, static_cast<BasicSrepData*>(data)->name) == 0;
}
