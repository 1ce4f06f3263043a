// PDF values.
#include "dpd/syntax/dpobj.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/syntax/dpsyntaxhooks.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_num.h"

namespace {

// Fills, reads, compares and prints tagged value records. The typed fillers clear the payload
// through setType and then write one union member, and readers pick the member by the tag, so tag
// and payload must change together. Both text forms share operatorName and appendEscaped: one
// writes into a buffer of fixed size, the other builds a string and recurses into arrays.
// dpObjCopyForStore decides whether a value entering a container is shared or deep-copied. The two
// static records are handed out again on each call, so a result must be copied before the next
// one.
DPObj gNull;
DPObj gStreamWrap;

// Zeroes the payload before the caller writes its own member, so that a narrow one such as the int
// or the float leaves no bits of the earlier value beside it.
DPObj* setType(DPObj* record, uint8_t type) {
    record->type = type;
    record->u.raw = 0;
    return record;
}

bool isNumber(const DPObj* v) { return v && (v->type == DP_INT || v->type == DP_REAL); }

bool isNullish(const DPObj* v) { return !v || v->type == DP_NULL; }

// Handlers are not the sort key, so this scans the whole table. Words sharing a handler come out
// as the first of them in table order: in a freshly filled table userdict prints as FontDirectory,
// which sorts before it. Without a table the count is 0 and the loop never runs.
const char* operatorName(DPOpHandler handler) {
    int32_t count = 0;
    const DPOperator* table = dpGetOperatorTable(&count);
    for (int32_t i = 0; i < count; i++)
        if (table[i].handler == handler) return table[i].name;
    return nullptr;
}

// Appends bytes 32 to 126 as themselves and others as a slash and three
// octal digits while fewer than `limit` characters stand in `out`.
void appendEscaped(std::string& out, const uint8_t* bytes, uint64_t length, size_t limit) {
    // The limit is tested before each byte and counts what the caller already put in the string.
    // An escape begun just below it still goes out whole, so the result can pass the limit by
    // three: at limit 94 the text ends at 97 characters at most.
    for (uint64_t i = 0; i < length && out.size() < limit; i++) {
        uint8_t c = bytes[i];
        if (c >= 32 && c <= 126) {
            out += static_cast<char>(c);
        } else {
            char oct[8];
            snprintf(oct, sizeof oct, "/%03o", c);
            out += oct;
        }
    }
}

// Nested arrays beyond this depth dump as "[...]" so that an array holding
// itself still ends.
constexpr int kDumpDepth = 16;

// Gives a missing pointer and a null record the same text. The depth counts the arrays entered so
// far; the outer caller starts at 0.
std::string dumpText(const DPObj* v, int depth) {
    char buf[64];
    if (!v) return "<null>";
    switch (v->type) {
    case DP_NULL: return "<null>";
    case DP_DICT: return "<<dict>>";
    case DP_NAME: return std::string("/") + dpNameGetStr(v->u.name);
    case DP_STRING: {
        std::string out;
        if (v->u.str) appendEscaped(out, v->u.str->bytes, v->u.str->length, 253);
        return out;
    }
    case DP_BOOL: return v->u.i ? "true" : "false";
    case DP_INT: snprintf(buf, sizeof buf, "%d", v->u.i); return buf;
    // The largest float has 39 digits before the point, so the sign, the decimals and the
    // terminator still fit in the 64 bytes.
    case DP_REAL: snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v->u.r)); return buf;
    case DP_ARRAY:
    case DP_PROC: {
        if (depth >= kDumpDepth) return "[...]";
        std::string out = "[";
        const DPArray* a = v->u.array;
        for (int32_t i = 0; a && i < a->count; i++) {
            std::string e = dumpText(&a->vector[i], depth + 1);
            // An element goes in whole or not at all. The 5 leaves room for the separating space
            // and a later " ..."; with the closing bracket an array's text is at most 256
            // characters. A first element too long by itself gives "[ ...]".
            if (out.size() + e.size() + 5 > 255) {
                out += " ...";
                break;
            }
            out += ' ';
            out += e;
        }
        return out + "]";
    }
    case DP_REF:
        snprintf(buf, sizeof buf, "%u %u R", dpObjIdNumber(v->u.id), dpObjIdGeneration(v->u.id));
        return buf;
    case DP_ARRAY_MARK: return "<array mark>";
    case DP_DICT_MARK: return "<dict mark>";
    case DP_MARK: return "<mark>";
    case DP_SIGPOS: return "Digital signature insertion position";
    case DP_STREAM: return "<stream>";
    case DP_OPERATOR: {
        const char* name = operatorName(v->u.op);
        return name ? std::string("<") + name + ">" : "<UNKNOWN FUNCTION>";
    }
    case DP_STOP: return "<stop>";
    case DP_LOOP_MARK: return "<loop mark>";
    default: return "** Unknown **";
    }
}

}  // namespace

DPObj* dpObjCreate() { return static_cast<DPObj*>(kvnMalloc(sizeof(DPObj), "dpObjCreate")); }

// The reset on each call discards whatever a caller wrote into the shared record since the last
// one.
DPObj* dpObjNull() { return setType(&gNull, DP_NULL); }

// Two results held at the same time are one record, and both show the stream of the later call.
DPObj* dpObjStreamWrap(DPStream* stream) {
    setType(&gStreamWrap, DP_STREAM)->u.stream = stream;
    return &gStreamWrap;
}

DPObj* dpObjSetInt(int32_t value, DPObj* record) {
    if (record) setType(record, DP_INT)->u.i = value;
    return record;
}

DPObj* dpObjSetReal(DPObj* record, float value) {
    if (record) setType(record, DP_REAL)->u.r = value;
    return record;
}

DPObj* dpObjSetBool(int flag, DPObj* record) {
    // Any nonzero flag is stored as 1, because dpObjEqual compares the stored integers and would
    // otherwise tell two true values apart.
    if (record) setType(record, DP_BOOL)->u.i = flag ? 1 : 0;
    return record;
}

DPObj* dpObjSetRef(DPObjId id, DPObj* record) {
    if (record) setType(record, DP_REF)->u.id = id;
    return record;
}

DPObj* dpObjSetArray(DPArray* array, DPObj* record) {
    if (record) setType(record, DP_ARRAY)->u.array = array;
    return record;
}

DPObj* dpObjSetString(DPSTRING* string, DPObj* record) {
    if (record) setType(record, DP_STRING)->u.str = string;
    return record;
}

DPObj* dpObjSetName(const char* text, DPObj* record) {
    if (!record) return record;
    DPName* name = dpNameCreate(text);
    // A failed interning turns the record into a null value, so no name record is left holding a
    // null pointer.
    if (!name) return setType(record, DP_NULL);
    setType(record, DP_NAME)->u.name = name;
    return record;
}

// Does not go through setType, since that would overwrite the tag which the caller owns. When the
// string cannot be made the payload is a null pointer and nothing in the return value tells, so a
// caller that cares must look at the payload.
DPObj* dpObjSetRandomString(KVNChain* arena, DPObj* record) {
    if (!record) return record;
    uint8_t bytes[16];
    arc4random_buf(bytes, sizeof bytes);
    DPSTRING* s = dpStringCreate(arena, bytes, sizeof bytes);
    if (s) s->hex = 1;
    record->u.raw = 0;
    record->u.str = s;
    return record;
}

int dpObjGetType(const DPObj* v) { return v ? v->type : 0; }

// Reals lose their fraction toward zero: 3.9 gives 3 and -3.9 gives -3. A missing value answers 0
// silently, while a null record is a type error.
int32_t dpObjGetInt(const DPObj* v) {
    if (!v) return 0;
    switch (v->type) {
    case DP_INT:
    case DP_OPERATOR: return v->u.i;
    case DP_REAL: {
        float r = std::trunc(v->u.r);
        // Out-of-range reals saturate instead of overflowing the conversion.
        if (std::isnan(r)) return 0;
        if (r <= -2147483648.0f) return INT32_MIN;
        // The bound is 2^31 because INT32_MAX has no exact float. The next float below it is
        // 2147483520, which converts without overflow.
        if (r >= 2147483648.0f) return INT32_MAX;
        return static_cast<int32_t>(r);
    }
    default: KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not an integer"); return 0;
    }
}

// A float cannot hold 4294967292 and rounds it to 4294967296. The kept bits round to the same
// float, so they are taken and give -4, where dpObjGetInt would saturate at INT32_MAX. Zero bits
// mean there is nothing kept, and a real changed since then fails the comparison; both fall back
// to dpObjGetInt.
int32_t dpObjGetInt32Bits(const DPObj* v) {
    // The bits count only while the real still holds the value they came with.
    if (v && v->type == DP_REAL && v->u.wide.bits && float(v->u.wide.bits) == v->u.r)
        return static_cast<int32_t>(v->u.wide.bits);
    return dpObjGetInt(v);
}

// Integers beyond 2^24 in magnitude may be rounded, as a float has 24 significant bits.
float dpObjGetReal(const DPObj* v) {
    if (!v) return 0;
    if (v->type == DP_INT) return static_cast<float>(v->u.i);
    if (v->type == DP_REAL) return v->u.r;
    KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a real");
    return 0;
}

int32_t dpObjGetBool(const DPObj* v) {
    if (!v) return 0;
    if (v->type == DP_BOOL) return v->u.i;
    KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a boolean");
    return 0;
}

DPName* dpObjGetName(const DPObj* v) {
    if (!v) return nullptr;
    if (v->type == DP_NAME) return v->u.name;
    KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a name object");
    return nullptr;
}

// Answers a pointer into the string's own storage, not a copy. A null record is answered silently
// here, unlike in the other typed getters that record errors. The length is written just on
// success, so callers should set it beforehand; the bytes may include zeros, which makes the
// length the reliable end.
char* dpObjGetString(const DPObj* v, uint64_t* length) {
    if (isNullish(v)) return nullptr;
    if (v->type != DP_STRING || !v->u.str) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a string");
        return nullptr;
    }
    if (length) *length = v->u.str->length;
    return reinterpret_cast<char*>(v->u.str->bytes);
}

// Here a missing or null value is an error, unlike in dpObjGetString. The length runs to the first
// zero unit and leaves the terminator out: three units answer 6.
ichar* dpObjGetIString(const DPObj* v, uint64_t* length) {
    if (!v || v->type != DP_STRING || !v->u.str) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a string");
        return nullptr;
    }
    ichar* text = dpString2ichar(v->u.str);
    if (text && length) {
        uint64_t n = 0;
        while (text[n]) n++;
        *length = n * 2;
    }
    return text;
}

DPDict* dpObjGetDict(const DPObj* v) {
    if (v && v->type == DP_DICT) return v->u.dict;
    KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a dict object");
    return nullptr;
}

// Follows one reference and no more: if the resolved object is itself a reference, that is a type
// error. A missing argument is silent, but a reference that resolves to nothing records the error.
DPDict* dpDocObjGetDict(DPDOC* doc, const DPObj* v) {
    if (!v) return nullptr;
    if (v->type == DP_REF) v = dpDocGetObj(doc, v->u.id);
    if (v && v->type == DP_DICT) return v->u.dict;
    KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a dict object");
    return nullptr;
}

// Records no error on a mismatch, so it can be used to test whether a value is an array.
// Procedures count as arrays.
DPArray* dpObjGetArray(const DPObj* v) {
    return v && (v->type == DP_ARRAY || v->type == DP_PROC) ? v->u.array : nullptr;
}

DPStream* dpObjGetStream(const DPObj* v) {
    if (!v || v->type != DP_STREAM) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a stream");
        return nullptr;
    }
    // Fetching the stream rewinds it, so a second fetch disturbs a read already under way on the
    // same stream. A failed reset answers none.
    return dpStreamReset(v->u.stream) == 0 ? v->u.stream : nullptr;
}

// An id of 0 means the value has none of its own. A stream is identified by its dictionary, and a
// procedure answers 0 although it is held as an array.
DPObjId dpObjGetId(const DPObj* v) {
    if (!v) return 0;
    switch (v->type) {
    case DP_DICT: return v->u.dict ? v->u.dict->id : 0;
    case DP_ARRAY: return v->u.array ? v->u.array->id : 0;
    case DP_REF: return v->u.id;
    case DP_STREAM: return v->u.stream && v->u.stream->dict ? v->u.stream->dict->id : 0;
    default: return 0;
    }
}

// Containers, streams, names and operators compare by identity: two arrays with equal elements
// differ, while equal names match because they are interned. Strings compare by bytes, whatever
// their hex flag. Types without a case answer 0.
int dpObjEqual(const DPObj* a, const DPObj* b) {
    if (isNullish(a) || isNullish(b)) return isNullish(a) && isNullish(b);
    if (a->type != b->type) {
        if (!isNumber(a) || !isNumber(b)) return 0;
        const DPObj* i = a->type == DP_INT ? a : b;
        const DPObj* r = a->type == DP_REAL ? a : b;
        // The tolerance applies between an integer and a real and nowhere else: integer 1 equals
        // real 1.0004, but real 1.0 does not. Equality is therefore not transitive across the two
        // types.
        return std::fabs(r->u.r - static_cast<float>(i->u.i)) < 5e-4f;
    }
    switch (a->type) {
    case DP_BOOL:
    case DP_INT: return a->u.i == b->u.i;
    case DP_REF: return a->u.id == b->u.id;
    case DP_REAL: return a->u.r == b->u.r;
    case DP_NAME:
    case DP_DICT:
    case DP_ARRAY: return a->u.raw == b->u.raw;
    case DP_STRING: {
        const DPSTRING* s = a->u.str;
        const DPSTRING* t = b->u.str;
        if (s == t) return 1;
        if (!s || !t || s->length != t->length) return 0;
        // Empty strings are settled before memcmp, so their byte pointers are never passed to it.
        return s->length == 0 || memcmp(s->bytes, t->bytes, s->length) == 0;
    }
    case DP_STREAM:
    case DP_OPERATOR: return a->u.raw == b->u.raw;
    default: return 0;
    }
}

int dpObjNumEqualFmt(const DPObj* a, const DPObj* b, const char* format) {
    if (isNullish(a) && isNullish(b)) return 1;
    if (!a || !b) return 0;
    if (!isNumber(a) || !isNumber(b)) return 0;
    // Two integers are compared exactly, since as floats 16777216 and 16777217 would become the
    // same number and print alike.
    if (a->type == DP_INT && b->type == DP_INT) return a->u.i == b->u.i;
    // The first text is copied into its own string before the formatter runs again, so the
    // comparison does not depend on its result outliving a second call.
    std::string ta = kvnFormatRealRing(format, dpObjGetReal(a));
    return ta == kvnFormatRealRing(format, dpObjGetReal(b));
}

// Writes as if the buffer had DP_OBJ_STR_SIZE bytes, so a smaller one would be overrun. Longer
// texts are cut: a 255-byte name keeps its slash and first 126 bytes.
char* dpObjToStrBuf(const DPObj* v, char* buffer) {
    const size_t size = DP_OBJ_STR_SIZE;
    if (!buffer) return buffer;
    if (!v) {
        snprintf(buffer, size, "[NULL]");
        return buffer;
    }
    switch (v->type) {
    case DP_NULL: snprintf(buffer, size, "null"); break;
    case DP_DICT:
        if (!v->u.dict)
            snprintf(buffer, size, "<<null dict!>>");
        else if (v->u.dict->id)
            snprintf(buffer, size, "<<dict>> %u %u R", dpObjIdNumber(v->u.dict->id),
                     dpObjIdGeneration(v->u.dict->id));
        else
            snprintf(buffer, size, "<<dict>> %p", static_cast<void*>(v->u.dict));
        break;
    case DP_NAME: snprintf(buffer, size, "/%s", dpNameGetStr(v->u.name)); break;
    case DP_STRING: {
        const DPSTRING* s = v->u.str;
        std::string out;
        if (s && s->hex) {
            char head[48];
            snprintf(head, sizeof head, "HexEnc %llu (",
                     static_cast<unsigned long long>(s->length));
            out = head;
            // Shows at most 16 bytes, enough for a whole file identifier. A 20-byte string prints
            // "HexEnc 20 (", 32 digits and "...)".
            for (uint64_t i = 0; i < s->length && i < 16; i++) {
                char hx[4];
                snprintf(hx, sizeof hx, "%02x", s->bytes[i]);
                out += hx;
            }
            if (s->length > 16) out += "...";
        } else {
            out = "(";
            if (s) appendEscaped(out, s->bytes, s->length, 94);
        }
        out += ")";
        snprintf(buffer, size, "%s", out.c_str());
        break;
    }
    case DP_BOOL: snprintf(buffer, size, "%s", v->u.i ? "true" : "false"); break;
    case DP_INT: snprintf(buffer, size, "%d", v->u.i); break;
    case DP_REAL: snprintf(buffer, size, "%.2f", static_cast<double>(v->u.r)); break;
    case DP_ARRAY:
    case DP_PROC:
        snprintf(buffer, size, "array %s [%d]", v->type == DP_PROC ? "exec" : "",
                 v->u.array ? v->u.array->count : 0);
        break;
    case DP_REF:
        snprintf(buffer, size, "%u %u R", dpObjIdNumber(v->u.id), dpObjIdGeneration(v->u.id));
        break;
    case DP_ARRAY_MARK: snprintf(buffer, size, "array mark"); break;
    case DP_DICT_MARK: snprintf(buffer, size, "dict mark"); break;
    case DP_MARK: snprintf(buffer, size, "mark"); break;
    case DP_SIGPOS: snprintf(buffer, size, "digsigpos"); break;
    case DP_STREAM: {
        DPObjId id = dpObjGetId(v);
        snprintf(buffer, size, "stream %u %u R", dpObjIdNumber(id), dpObjIdGeneration(id));
        break;
    }
    case DP_OPERATOR: {
        const char* name = operatorName(v->u.op);
        if (name)
            snprintf(buffer, size, "< %s >", name);
        else
            snprintf(buffer, size, "<UNKNOWN FUNCTION %p>", reinterpret_cast<void*>(v->u.op));
        break;
    }
    case DP_STOP: snprintf(buffer, size, "stop"); break;
    case DP_LOOP_MARK: snprintf(buffer, size, "loop mark"); break;
    default: snprintf(buffer, size, "** Unknown object type %d **", v->type); break;
    }
    return buffer;
}

const char* dpObjToStr(const DPObj* v) {
    static char buffer[DP_OBJ_STR_SIZE];
    return dpObjToStrBuf(v, buffer);
}

char* dpObjDumpStr(const DPObj* v) { return kvnStrdup(dumpText(v, 0).c_str()); }

namespace {

// The deep copy through the edit module; error 26 and a null copy while that
// module is not installed.
int deepCopy(DPDOC* dst, DPDOC* src, const DPObj* value, DPObj* out) {
    if (auto copy = dpSyntaxGetHooks()->objDeepCopy) return copy(dst, src, value, out, 0);
    int rc = KVN_PENDING("dpObjDeepCopy");
    out->type = DP_NULL, out->u.raw = 0;
    return rc;
}

}  // namespace

// A dictionary, array or string is deep-copied when the container lives in the document's own
// arena and the value's storage does not, since the container could otherwise outlive what it
// points to. Containers in another arena, and values already in the document's arena, share the
// pointer. Other types, streams and procedures included, are stored as they are. The value must
// not be null.
int dpObjCopyForStore(DPDOC* doc, KVNChain* arena, const DPObj* value, DPObj* out) {
    const void* storage = nullptr;
    DPDOC* source = doc;
    switch (value->type) {
    case DP_DICT:
        storage = value->u.dict;
        // The copy reads from the document that owns the value. Strings carry no owner, and a
        // container without one is taken to belong to the destination.
        if (value->u.dict && value->u.dict->doc) source = value->u.dict->doc;
        break;
    case DP_ARRAY:
        storage = value->u.array;
        if (value->u.array && value->u.array->doc) source = value->u.array->doc;
        break;
    case DP_STRING: storage = value->u.str; break;
    default: break;
    }
    if (storage && doc && arena && arena == doc->arena && !kvnChainContains(arena, storage)) {
        // Copying into a local first keeps the caller's record untouched on failure.
        DPObj copy;
        int rc = deepCopy(doc, source, value, &copy);
        if (rc) return rc;
        *out = copy;
        return 0;
    }
    *out = *value;
    return 0;
}
