// Date macros.
#include "global/xml/srep_date.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/xml/srep.h"

namespace {

// Turns a date macro's name into text. The matcher stores a day offset in the set's data, and both
// expanders pass that data to writeDate, either with the fixed day/month/year format or with the
// one given as argument. A match has to come before its expansion, since the data holds just the
// offset of the last name that matched.
constexpr int kFormatBytes = 100;  // format and result, terminator included

// Writes the date offset by the set's days with a strftime format.
int writeDate(ichar** out, ichar* end, const DateSrepData* data, const char* format) {
    // An offset of -1 subtracts 86400 seconds, so the moment 24 hours ago is what gets split into
    // local calendar fields.
    time_t when = time(nullptr) + time_t(data->dayOffset) * 86400;
    struct tm local;
    if (!localtime_r(&when, &local)) {
        return KVN_FAIL(KVN_ERR_SYSTEM, "dateGenerate");
    }
    char bytes[kFormatBytes];
    // strftime also returns 0 when the result and its terminator exceed 100 bytes, and the
    // buffer's content is then undefined, so it must not be converted.
    size_t n = strftime(bytes, sizeof bytes, format, &local);
    if (n == 0) return 0;  // an empty result writes nothing
    ichar text[kFormatBytes];
    utf8toistr(text, bytes);  // locale month names may be UTF-8
    int len = istrlen(text);
    // Checked before the copy, so a date that does not fit leaves the caller's position where it
    // was.
    if (len > end - *out) {
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "dateGenerate");
    }
    memcpy(*out, text, size_t(len) * sizeof(ichar));
    *out += len;
    return 0;
}

}  // namespace

KVNMacroSet* dateSrepCreate() {
    auto* data = static_cast<DateSrepData*>(kvnMalloc(sizeof(DateSrepData), "Date srep"));
    if (!data) return nullptr;
    data->dayOffset = 0;
    KVNMacroSet* set = CreatTarget(dateSrepMatch, dateSrepExpand, dateSrepExpandArgs, data);
    // Without a set nothing holds the data, so it is released here.
    if (!set) free(data);
    return set;
}

int dateSrepMatch(const ichar* name, void* data) {
    static const struct {
        const char* name;
        int32_t offset;
    } kNames[] = {{"TODAY", 0}, {"TOMORROW", 1}, {"YESTERDAY", -1}};
    // An unknown name returns 0 and leaves the stored offset alone.
    for (const auto& n : kNames) {
        if (istrcmpc(name, n.name) == 0) {
            static_cast<DateSrepData*>(data)->dayOffset = n.offset;
            return 1;
        }
    }
    return 0;
}

int dateSrepExpand(ichar** out, ichar* end, void* data) {
    return writeDate(out, end, static_cast<DateSrepData*>(data), "%d/%m/%Y");
}

int dateSrepExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 1) {
        return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many parameters for date macro");
    }
    if (argc < 1) return dateSrepExpand(out, end, data);
    char format[kFormatBytes];
    if (int rc = istrtoc(format, sizeof format, argv[0])) return rc;
    return writeDate(out, end, static_cast<DateSrepData*>(data), format);
}
