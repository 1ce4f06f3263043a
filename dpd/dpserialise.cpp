// The PDF writer: text forms of names and values, and the crypt filter of a
// stream.
#include "dpd/dpserialise.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "dpd/dparray.h"
#include "dpd/dpfdict.h"
#include "dpd/dpname.h"
#include "dpd/dpstream.h"
#include "dpd/dpstring.h"
#include "global/kvnerror.h"
#include "global/kvnmem.h"
#include "global/utils_num.h"

namespace {

// Direct values nested deeper than this are written as null, so that an
// array holding itself still ends.
constexpr int kMaxDepth = 256;

static_assert(offsetof(DPDictEntry, node) == 0, "entries are reached from their tree nodes");

bool needsEscape(unsigned char c) {
    return c < 0x21 || c > 0x7e || strchr("#()<>[]{}/%", c) != nullptr;
}

void appendRef(std::string& out, DPObjId id) {
    char buf[32];
    snprintf(buf, sizeof buf, "%u %u R", dpObjIdNumber(id), dpObjIdGeneration(id));
    out += buf;
}

void appendString(std::string& out, const DPSTRING* s) {
    if (!s) {
        out += "()";
        return;
    }
    if (s->hex) {
        out += '<';
        for (uint64_t i = 0; i < s->length; i++) {
            char hx[4];
            snprintf(hx, sizeof hx, "%02X", s->bytes[i]);
            out += hx;
        }
        out += '>';
        return;
    }
    out += '(';
    for (uint64_t i = 0; i < s->length; i++) {
        char c = static_cast<char>(s->bytes[i]);
        switch (c) {
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    out += ')';
}

void appendValue(std::string& out, const DPObj* v, int depth) {
    char buf[64];
    if (!v || depth > kMaxDepth) {
        out += "null";
        return;
    }
    switch (v->type) {
    case DP_BOOL: out += v->u.i ? "true" : "false"; break;
    case DP_INT: snprintf(buf, sizeof buf, "%d", v->u.i); out += buf; break;
    case DP_REAL: out += kvnFormatReal(v->u.r); break;
    case DP_NAME: {
        char name[350];
        out += szFormatName(dpNameGetStr(v->u.name), name, sizeof name);
        break;
    }
    case DP_STRING: appendString(out, v->u.str); break;
    case DP_REF: appendRef(out, v->u.id); break;
    case DP_ARRAY:
    case DP_PROC: {
        const DPArray* a = v->u.array;
        if (a && a->id) {
            appendRef(out, a->id);
            break;
        }
        out += v->type == DP_PROC ? '{' : '[';
        for (int32_t i = 0; a && i < a->count; i++) {
            if (i) out += ' ';
            appendValue(out, &a->vector[i], depth + 1);
        }
        out += v->type == DP_PROC ? '}' : ']';
        break;
    }
    case DP_DICT: {
        const DPDict* d = v->u.dict;
        if (d && d->id) {
            appendRef(out, d->id);
            break;
        }
        out += "<<";
        for (RBNode* n = d ? rbTreeFirst(&d->entries) : nullptr; n; n = rbTreeNext(n)) {
            auto* e = reinterpret_cast<const DPDictEntry*>(n);
            // Private in-memory markers never reach a file.
            if (e->value.type == DP_OPERATOR) continue;
            char name[350];
            out += szFormatName(e->key, name, sizeof name);
            out += ' ';
            appendValue(out, &e->value, depth + 1);
        }
        out += ">>";
        break;
    }
    case DP_STREAM: {
        // A stream is always an indirect object.
        const DPStream* s = v->u.stream;
        if (s && s->dict && s->dict->id)
            appendRef(out, s->dict->id);
        else
            out += "null";
        break;
    }
    default: out += "null"; break;
    }
}

}  // namespace

char* szFormatName(const char* key, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    size_t n = 0;
    auto put = [&](const char* piece, size_t len) {
        if (n + len >= size) return false;
        memcpy(buffer + n, piece, len);
        n += len;
        return true;
    };
    if (put("/", 1)) {
        for (const char* p = key ? key : ""; *p; p++) {
            auto c = static_cast<unsigned char>(*p);
            char piece[4];
            size_t len = 1;
            piece[0] = *p;
            if (needsEscape(c)) len = static_cast<size_t>(snprintf(piece, sizeof piece, "#%02X", c));
            if (!put(piece, len)) break;
        }
    }
    buffer[n] = 0;
    return buffer;
}

char* szObjToBuffer(DPDOC*, const DPObj* value, int, uint64_t* length) {
    std::string text;
    appendValue(text, value, 0);
    auto* out = static_cast<char*>(kvnMalloc(text.size() + 1, "szObjToBuffer"));
    if (!out) return nullptr;
    memcpy(out, text.c_str(), text.size() + 1);
    if (length) *length = text.size();
    return out;
}

DPName* szGetCryptFilterName(DPDict* dict) {
    DPObj* filter = dpStreamDictValue(dict, "Filter");
    if (filter && dpTypeIsArray(filter->type)) filter = dpArrayGetObj(filter->u.array, 0);
    if (!filter || filter->type != DP_NAME || !filter->u.name) return nullptr;
    DPName* first = filter->u.name;
    if (strcmp(first->text, "Identity") == 0) return first;
    bool crypt = strcmp(first->text, "Crypt") == 0;
    const DPObj* name = nullptr;
    if (DPDict* parms = dpStreamGetDecodeParms(dict, 0)) {
        const DPObj* nested = dpStreamDictValue(parms, "Crypt");
        if (nested && nested->type == DP_DICT)
            name = dpStreamDictValue(nested->u.dict, "Name");
        else if (crypt)
            name = dpStreamDictValue(parms, "Name");  // the Crypt filter's own parameters
    }
    if (name && name->type == DP_NAME && name->u.name) return name->u.name;
    // A Crypt filter that names none is the Identity filter.
    return crypt ? dpNameCreate("Identity") : nullptr;
}

DPPage** dpDocGetResPagesCached(DPDOC*, int32_t* count, int32_t* count2) {
    KVN_PENDING("dpDocGetResPagesCached");
    if (count) *count = 0;
    if (count2) *count2 = 0;
    return nullptr;
}
