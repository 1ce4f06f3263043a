// The document's font substitutions kept in its private dictionary.
#include "dpd/font/dpreplacedict.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dpd/doc/dpenginedict.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

constexpr const char* kReplaceKey = "ReplaceFonts";
constexpr const char* kSubstituteAllKey = "SubstituteAllChars";
// What an entry's unique id holds when none is known.
constexpr const char* kNoUid = "0";

// ReplaceFonts as it stands; none when it is missing (nothing is made).
DPDict* existingReplaceDict(DPDOC* doc) {
    if (!doc || !dpDocHasPrivateDict(doc)) return nullptr;
    return dpDictValueDict(dpDocGetPrivateDict(doc), kReplaceKey);
}

bool emptyName(const char* name) { return !name || !*name; }

int failEmptyName(const char* operation) { return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s", operation); }

// The entry under the name, a reference followed; none when there is none.
DPObj* entryValue(DPDict* rf, const char* name) {
    return rf && name ? dpDictValue(rf, name) : nullptr;
}

DPArray* entryArray(DPDict* rf, const char* name) {
    DPObj* v = entryValue(rf, name);
    return v && v->type == DP_ARRAY ? v->u.array : nullptr;
}

// The entry as an array of at least the replacement and the unique id, or
// error 14: elements are added after these two.
int wellFormedEntry(DPObj* v, const char* name, DPArray** out) {
    if (!v || v->type != DP_ARRAY || !v->u.array || v->u.array->count < 2)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                        "Expected [name uid] array for ReplaceDict entry %s", name);
    *out = v->u.array;
    return 0;
}

// An element of an entry, a reference followed; none past the end (the
// look-ups record no error).
DPObj* element(DPArray* entry, int32_t index) {
    return entry && index < entry->count ? dpArrayGetObj(entry, index) : nullptr;
}

// The replacement name of an entry (an interned name text), or none.
const char* replacementOf(DPArray* entry) {
    DPObj* v = element(entry, 0);
    return v && v->type == DP_NAME && v->u.name ? dpNameGetStr(v->u.name) : nullptr;
}

// The unique id of an entry as stored; empty when it is not a string.
std::string uidOf(DPArray* entry) {
    DPObj* v = element(entry, 1);
    if (!v || v->type != DP_STRING || !v->u.str) return {};
    return std::string(reinterpret_cast<const char*>(v->u.str->bytes), size_t(v->u.str->length));
}

// The unique id into the caller's buffer: at most 19 bytes, empty for one
// shorter than 2 bytes (those read as none).
void copyUid(DPArray* entry, char* uid) {
    if (!uid) return;
    std::string text = uidOf(entry);
    if (text.size() < 2) text.clear();
    text = text.substr(0, DP_REPLACE_UID_SIZE - 1);
    memcpy(uid, text.c_str(), text.size() + 1);
}

// Appends the integer unless the array holds it already.
int appendOnce(DPArray* array, int32_t value) {
    for (int32_t i = 0; i < array->count; i++)
        if (array->vector[i].type == DP_INT && array->vector[i].u.i == value) return 0;
    DPObj v;
    return dpArrayAppend(array, dpObjSetInt(value, &v));
}

int storeEntry(DPDOC* doc, const char* from, const char* to, const char* uid) {
    DPDict* rf = dpReplaceDictGet(doc);
    if (!rf) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    const char* id = uid ? uid : kNoUid;
    DPArray* entry = dpArrayCreateInArena(doc, 0, doc->arena);
    DPSTRING* idText = dpStringCreate(doc->arena, id, strlen(id));
    if (!entry || !idText) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    if (dpObjSetName(to, &v)->type != DP_NAME) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpArrayAppend(entry, &v)) return rc;
    if (int rc = dpArrayAppend(entry, dpObjSetString(idText, &v))) return rc;
    return dpDictPutValue(rf, from, dpObjSetArray(entry, &v));
}

// Both ends of a list-file name lose control characters and spaces.
std::string trimmed(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && static_cast<unsigned char>(text[a]) <= ' ') a++;
    while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') b--;
    return text.substr(a, b - a);
}

using Pair = std::pair<std::string, std::string>;

// The substitutions of a list file, in file order; 0 or the error code.
int readListFile(const char* path, std::vector<Pair>* pairs) {
    FILE* f = kvnFOpen(path, "rb");
    if (!f) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { kvnFClose(f); };
    for (int64_t lineNo = 1;; lineNo++) {
        int64_t length = 0;
        char* raw = kvnReadLine(f, &length);
        if (!raw) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        std::string line(raw, size_t(length));
        free(raw);
        if (line.empty()) break;  // end of file
        if (line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > size_t(DP_REPLACE_LINE_MAX))
            return KVN_FAIL(KVN_ERR_INVALID_ARG,
                            "Font substitution line %lld of '%s' is longer than %d bytes",
                            static_cast<long long>(lineNo), path, DP_REPLACE_LINE_MAX);
        size_t arrow = line.find("->");
        if (line[0] == '%' || arrow == std::string::npos) continue;
        Pair pair{trimmed(line.substr(0, arrow)), trimmed(line.substr(arrow + 2))};
        if (pair.first.empty() || pair.second.empty())
            return KVN_FAIL(KVN_ERR_INVALID_ARG,
                            "Empty font name in font substitution line %lld of '%s'",
                            static_cast<long long>(lineNo), path);
        kvnDebug(__FILE__, __LINE__, "Adding font substitution: %s -> %s\n", pair.first.c_str(),
                 pair.second.c_str());
        if (pair.first == pair.second) {
            kvnDebug(__FILE__, __LINE__, "Ignoring unison replace font - %s\n", pair.first.c_str());
            continue;
        }
        pairs->push_back(std::move(pair));
    }
    if (ferror(f)) return KVN_FAIL(KVN_ERR_READ_FAILED, "Read failed on '%s'", path);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The dictionary and its flag

DPDict* dpReplaceDictGet(DPDOC* doc) {
    DPDict* priv = doc ? dpDocGetPrivateDict(doc) : nullptr;
    if (!priv) return nullptr;
    if (DPDict* rf = dpDictValueDict(priv, kReplaceKey)) return rf;
    // Missing, or a value of another kind (a damaged file): a fresh one.
    DPDict* made = dpDictCreate(doc);
    if (!made || dpDictPutDict(priv, kReplaceKey, made)) return nullptr;
    return dpDictValueDict(priv, kReplaceKey);
}

int dpReplaceDictGetSubstituteAll(DPDOC* doc) {
    DPObj* v = dpDictValue(existingReplaceDict(doc), kSubstituteAllKey);
    return v && v->type == DP_BOOL && v->u.i ? 1 : 0;
}

int dpReplaceDictSetSubstituteAll(DPDOC* doc) {
    if (!doc) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpReplaceDictSetSubstituteAll");
    DPDict* rf = dpReplaceDictGet(doc);
    if (!rf) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    return dpDictPutBool(rf, kSubstituteAllKey, true);
}

// ---------------------------------------------------------------------------
// Entries

int dpReplaceDictAddFont(DPDOC* doc, const char* from, const char* to, const char* uid) {
    if (emptyName(from) || emptyName(to)) return failEmptyName("dpReplaceDictAddFont");
    if (strcmp(from, to) == 0) {
        kvnDebug(__FILE__, __LINE__, "Ignoring unison replace font - %s\n", from);
        return 0;
    }
    if (!doc) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpReplaceDictAddFont");
    return storeEntry(doc, from, to, uid);
}

int dpReplaceDictPut(DPDOC* doc, const char* from, const char* to, const char* uid) {
    if (emptyName(from) || emptyName(to)) return failEmptyName("dpReplaceDictPut");
    if (!doc) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpReplaceDictPut");
    return storeEntry(doc, from, to, uid);
}

int dpReplaceDictLookupFont(DPDOC* doc, const char* name, int* hasUid) {
    if (hasUid) *hasUid = 0;
    DPArray* entry = entryArray(existingReplaceDict(doc), name);
    if (!entry) return 0;
    if (hasUid) *hasUid = uidOf(entry).size() > 1 ? 1 : 0;
    return 1;
}

const char* dpReplaceDictGetReplacementName(DPDOC* doc, const char* name, char* uid, int reverse) {
    if (uid) uid[0] = 0;
    DPDict* rf = existingReplaceDict(doc);
    if (!rf || !name) return nullptr;
    DPArray* entry = entryArray(rf, name);
    const char* found = entry ? replacementOf(entry) : nullptr;
    copyUid(entry, uid);
    // A replacement that is substituted in turn answers at once; chains are
    // never followed further than the one step.
    if (found && dpDictRawEntry(rf, found)) return found;
    if (!reverse) return found;
    // The id of the first substitution (in key order) to the same font.
    const char* searched = found ? found : name;
    for (int32_t i = 0; i < dpDictCount(rf); i++) {
        DPObj* v = dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(rf, i)));
        if (!v || v->type != DP_ARRAY || !v->u.array) continue;
        const char* replacement = replacementOf(v->u.array);
        if (replacement && strcmp(replacement, searched) == 0) {
            copyUid(v->u.array, uid);
            break;
        }
    }
    return found;
}

const char* dpDocGetReplacementFontName(DPDOC* doc, const char* name, char* uid) {
    return dpReplaceDictGetReplacementName(doc, name, uid, 0);
}

int dpRedactCollectGlyphsCallback(DPVisObj* chr, DPTLine* line, int32_t index, void* array) {
    (void)line;
    (void)index;
    auto* used = static_cast<DPArray*>(array);
    if (!used || !chr) return 0;
    if (dpTextIsShaped(chr))
        if (DPGlyphCluster* first = dpTextGetClusters(chr))
            if (int rc = appendOnce(used, int32_t(dpClusterGetCID(first)))) return rc;
    return appendOnce(used, dpTextGetCharCode(chr));
}

int dpReplaceDictGetUsedCharArray(DPDOC* doc, const char* name, DPTLSelection* selection) {
    if (emptyName(name)) return failEmptyName("dpReplaceDictGetUsedCharArray");
    DPObj* v = entryValue(existingReplaceDict(doc), name);
    if (!v) {
        kvnErrorClear();  // nothing recorded for a font without a substitution
        return 0;
    }
    DPArray* entry = nullptr;
    if (int rc = wellFormedEntry(v, name, &entry)) return rc;
    if (entry->count < 3) {
        DPArray* made = dpArrayCreateInArena(doc, 0, doc->arena);
        if (!made) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPObj cell;
        if (int rc = dpArrayAppend(entry, dpObjSetArray(made, &cell))) return rc;
    }
    DPObj* usedValue = element(entry, 2);
    if (!usedValue || usedValue->type != DP_ARRAY || !usedValue->u.array)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                        "Expected sub array as 3rd element of ReplaceDict entry");
    return dpTLSelectEnumChars(selection, dpRedactCollectGlyphsCallback, usedValue->u.array);
}

int dpReplaceDictUpdateFontUID(DPDOC* doc, const char* name, const char* uid) {
    if (emptyName(name)) return failEmptyName("dpReplaceDictUpdateFontUID");
    DPObj* v = entryValue(existingReplaceDict(doc), name);
    if (!v) return 0;
    DPArray* entry = nullptr;
    if (int rc = wellFormedEntry(v, name, &entry)) return rc;
    const char* id = uid ? uid : kNoUid;
    DPObj* old = element(entry, 1);
    if (old && old->type == DP_STRING && uidOf(entry) == id) return 0;
    DPSTRING* text = dpStringCreate(doc->arena, id, strlen(id));
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj cell;
    return dpArraySetObj(entry, 1, dpObjSetString(text, &cell));
}

// ---------------------------------------------------------------------------
// Substitution list files

int dpReplaceDictLoadFromFile(DPDOC* doc, const char* path) {
    if (!doc || !path) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpReplaceDictLoadFromFile");
    std::vector<Pair> pairs;
    if (int rc = readListFile(path, &pairs)) return rc;
    for (const Pair& pair : pairs)
        if (int rc = dpReplaceDictPut(doc, pair.first.c_str(), pair.second.c_str(), nullptr))
            return rc;
    return 0;
}
