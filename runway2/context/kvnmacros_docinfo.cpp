// Document information macros: AUTHOR, CREATED, CREATOR, PRODUCER, TITLE,
// SUBJECT, KEYWORDS and MODIFIED print the active document's Info entries
// (dates through strftime), KEY any other Info entry.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpinfo.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

using namespace kvnmacros;

namespace {

// The two flags serve different readers: the expanders use `date` to choose between strftime and
// plain text, docInfoKeyIsManaged uses `managed`. They are independent, as Creator and Producer
// are managed but hold no date.
struct InfoRow {
    const char* macro;
    const char* key;
    bool date;
    bool managed;
};

constexpr InfoRow kInfoRows[] = {
    {"AUTHOR", "Author", false, false},     {"CREATED", "CreationDate", true, true},
    {"CREATOR", "Creator", false, true},    {"PRODUCER", "Producer", false, true},
    {"TITLE", "Title", false, false},       {"SUBJECT", "Subject", false, false},
    {"KEYWORDS", "Keywords", false, false}, {"MODIFIED", "ModDate", true, true},
};

constexpr int kArgSize = 100;  // a format or key name holds at most 99 characters
constexpr char kRoomMessage[] = "Get Info buffer to small";

// Carries the match over to the expansion: infoMatch stores the row and writeInfo indexes
// kInfoRows with it unchecked. An expander may therefore run only after a match that answered 1,
// since -1 would read before the table.
struct DocInfoData {
    int32_t row;  // of the name matched, -1 for none
    Runway* runway;
};

DPDOC* engineDoc(const Runway* runway) {
    KVNDoc* doc = kvnRunwayGetDoc(runway);
    return doc ? doc->engineDoc : nullptr;
}

int infoMatch(const ichar* name, void* data) {
    auto* d = static_cast<DocInfoData*>(data);
    // Reset first, so that a name that fails to match does not leave the row of an earlier macro
    // behind.
    d->row = -1;
    for (int32_t i = 0; i < int32_t(std::size(kInfoRows)); i++) {
        if (nameIs(name, kInfoRows[i].macro)) {
            d->row = i;
            return 1;
        }
    }
    return 0;
}

// Bytes written one unit each.
int putBytes(ichar** out, ichar* end, const char* bytes, size_t n, const char* message) {
    // The test leaves out the terminating zero: with n equal to the room left, that zero lands on
    // *end itself, so the buffer must own one unit past what `end` admits.
    if (end - *out < ptrdiff_t(n)) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", message);
    // Going through uint8_t keeps bytes from 0x80 up positive where char is signed: E9 becomes
    // unit 00E9, not FFE9. No text encoding is decoded here.
    for (size_t i = 0; i < n; i++) (*out)[i] = ichar(uint8_t(bytes[i]));
    (*out)[n] = 0;
    *out += n;
    return 0;
}

// The bytes of a string entry of the existing Info dictionary; false when
// there is none, or the entry is missing or no string.
bool infoBytes(DPDOC* doc, const char* key, std::string* out) {
    DPObj* v = dpDictValue(dpDocFindInfo(doc), key);
    if (!v || v->type != DP_STRING || !v->u.str) return false;
    // Taken by length, so zero bytes inside the string survive into the copy.
    out->assign(reinterpret_cast<const char*>(v->u.str->bytes), v->u.str->length);
    return true;
}

int writeDate(ichar** out, ichar* end, const Runway* runway, const char* key, const char* format) {
    std::string date;
    // A missing entry expands to nothing and counts as success.
    if (!infoBytes(engineDoc(runway), key, &date)) return 0;
    if (date.size() > 99) date.resize(99);
    char text[200];
    // A date that cannot be read is written as stored.
    if (pdDate2Str(text, format, date.c_str()) != 0) {
        kvnErrorClear();  // the macro reports no conversion error
        snprintf(text, sizeof text, "%s", date.c_str());
    }
    // putBytes moves *out, so the start is kept to hand guardNameText exactly the units written
    // here.
    ichar* start = *out;
    int rc = putBytes(out, end, text, strlen(text), kRoomMessage);
    if (rc == 0) guardNameText(runway, start, *out);
    return rc;
}

int writeInfo(ichar** out, ichar* end, DocInfoData* d, const char* format) {
    const InfoRow& row = kInfoRows[d->row];
    if (!kvnRunwayGetDoc(d->runway)) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", row.macro);
    // "%c" stands in only for a null format; an empty format argument is passed on as it is.
    if (row.date) return writeDate(out, end, d->runway, row.key, format ? format : "%c");
    ichar* text = dpDocGetiInfoStr(engineDoc(d->runway), row.key);
    if (!text) return 0;
    ichar* start = *out;
    int rc = put(out, end, text, istrlen(text), kRoomMessage);
    free(text);
    if (rc == 0) guardNameText(d->runway, start, *out);
    return rc;
}

int infoExpand(ichar** out, ichar* end, void* data) {
    return writeInfo(out, end, static_cast<DocInfoData*>(data), nullptr);
}

int infoExpandArgs(ichar** out, ichar* end, int, ichar** argv, void* data) {
    auto* d = static_cast<DocInfoData*>(data);
    // Rows that are not dates ignore their arguments: AUTHOR with an argument expands like AUTHOR
    // alone.
    if (!kInfoRows[d->row].date) return writeInfo(out, end, d, nullptr);
    const std::string format = argText(argv[0], kArgSize);
    return writeInfo(out, end, d, format.c_str());
}

int keyMatch(const ichar* name, void*) { return nameIs(name, "KEY"); }

int keyExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (!kvnRunwayGetDoc(runway))
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "KEY macro out of Scope, no Active document");
    DPDOC* doc = engineDoc(runway);
    // Without an Info dictionary the macro expands to nothing even when its key name is missing,
    // so argc is tested only afterwards. That test must still come before argv[0] is read, because
    // keyExpand passes a null argv.
    if (!dpDocFindInfo(doc)) return 0;
    if (argc != 1) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Missing key name for KEY macro");
    std::string value;
    if (!infoBytes(doc, argText(argv[0], kArgSize).c_str(), &value)) return 0;
    ichar* start = *out;
    int rc = putBytes(out, end, value.data(), value.size(), "KEY buffer too small");
    if (rc == 0) guardNameText(runway, start, *out);
    return rc;
}

// Without its key name: an error only when there is an entry to name.
int keyExpand(ichar** out, ichar* end, void* data) {
    return keyExpandArgs(out, end, 0, nullptr, data);
}

}  // namespace

int registerDocInfoMacros(Runway* runway) {
    // The matcher and the expanders work on this record later, so it has to outlive this call.
    // Without memory the function answers 0 and KEY is not registered either.
    auto* d = static_cast<DocInfoData*>(kvnMalloc(sizeof(DocInfoData), "Doc info"));
    if (!d) return 0;
    d->row = -1;
    d->runway = runway;
    int rc = registerSet(runway, infoMatch, infoExpand, infoExpandArgs, d, 1, 1);
    if (rc != 0) return rc;
    // KEY has a single name and so no match to remember; the runway itself is its data.
    return registerSet(runway, keyMatch, keyExpand, keyExpandArgs, runway, 1, 0);
}

int docInfoKeyIsManaged(const char* key) {
    if (!key) return 0;
    // Compares the dictionary key, not the macro name: "Creator" answers 1, "CREATOR" and "Title"
    // answer 0.
    for (const InfoRow& row : kInfoRows)
        if (row.managed && strcmp(row.key, key) == 0) return 1;
    return 0;
}
