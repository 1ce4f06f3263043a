// XML value readers and page ranges.
#include "zadevodediz/tsreaders.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsresult.h"

const char* tsChildText(EzxmlNode* element, const char* name) {
    EzxmlNode* child = element ? ezxml_child_named(element, name) : nullptr;
    return child ? child->txt : nullptr;
}

int tsBadNumber(const char* text, const char* name) {
    return KVN_FAIL(KVN_ERR_INVALID_ARG, "'%s' in tag %s\n", text ? text : "", name);
}

namespace {

// Whether the whole text is one decimal whole number that fits 64 bits: the
// number test and the conversion must agree, so a lone sign is refused.
bool wholeNumber(const char* text, int64_t* value) {
    if (!text || !strIsInteger(text)) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end || errno == ERANGE) return false;
    *value = v;
    return true;
}

}  // namespace

int tsReadReal(const char* text, const char* name, float* out) {
    // The number test alone takes "e5", "." and a lone sign, which the
    // conversion reads as nothing: both must take the whole text.
    if (!text || !strIsNumber(text)) return tsBadNumber(text, name);
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end == text || *end || !std::isfinite(value) || std::fabs(value) > double(FLT_MAX))
        return tsBadNumber(text, name);
    *out = float(value);
    return 0;
}

int tsReadInteger(const char* text, const char* name, int32_t* out) {
    int64_t value = 0;
    if (!wholeNumber(text, &value) || value < INT32_MIN || value > INT32_MAX)
        return tsBadNumber(text, name);
    *out = int32_t(value);
    return 0;
}

int tsReadNumberList(const char* text, const char* name, int whole, double* out, int32_t min,
                     int32_t max, int32_t* count) {
    *count = 0;
    static const char kSpace[] = " \t\r\n";
    std::string list = text ? text : "";
    for (size_t at = list.find_first_not_of(kSpace); at != std::string::npos;
         at = list.find_first_not_of(kSpace, at)) {
        size_t end = std::min(list.find_first_of(kSpace, at), list.size());
        std::string word = list.substr(at, end - at);
        at = end;
        if (*count >= max) return tsBadNumber(text, name);
        double value = 0;
        if (whole) {
            int32_t n = 0;
            if (tsReadInteger(word.c_str(), name, &n)) return tsBadNumber(text, name);
            value = n;
        } else {
            float f = 0;
            if (tsReadReal(word.c_str(), name, &f)) return tsBadNumber(text, name);
            value = f;
        }
        out[(*count)++] = value;
    }
    if (*count < min) return tsBadNumber(text, name);
    return 0;
}

int tsChildInt(EzxmlNode* element, const char* name) {
    const char* text = tsChildText(element, name);
    int32_t value = 0;
    if (text && tsReadInteger(text, name, &value)) return 0;
    return value;
}

int tsChildBool(EzxmlNode* element, const char* name, int def) {
    const char* text = tsChildText(element, name);
    if (!text) return def;
    return text[0] == 'T' || text[0] == 't' || text[0] == '1';
}

int tsAttrBool(EzxmlNode* element, const char* name, int def) {
    const char* value = element ? ezxml_attr_plain(element, name) : nullptr;
    if (!value) return def;
    return strcasecmp(value, "true") == 0;
}

int tsParsePageNumber(ServerContext* ctx, const char* text, int32_t* page) {
    if (!text) return 0;
    int64_t number = 0;
    static const char kLast[] = "LastPage";
    if (strncmp(text, kLast, sizeof kLast - 1) == 0) {
        const char* offset = text + sizeof kLast - 1;
        int64_t count = ctx && ctx->doc ? int64_t(kvnDocGetPageCount(ctx->doc)) : 0;
        int64_t by = 0;
        if (*offset && !wholeNumber(offset, &by)) return 0;
        // Offsets beyond 32 bits are no page; checked before the sum.
        if (by < INT32_MIN || by > INT32_MAX) return 0;
        number = count + by;
    } else if (!wholeNumber(text, &number)) {
        return 0;
    }
    // The page is the number less one: compared before the subtraction, which
    // the least 64-bit number would overflow.
    if (number <= INT32_MIN || number > int64_t(INT32_MAX) + 1) return 0;
    *page = int32_t(number - 1);
    return 1;
}

int tsReadPageNumber(ServerContext* ctx, EzxmlNode* element, const char* name, int32_t* page,
                     int* found) {
    *found = 0;
    const char* text = tsChildText(element, name);
    if (!text) return 0;
    if (!tsParsePageNumber(ctx, text, page)) return tsBadNumber(text, name);
    *found = 1;
    return 0;
}

int loadPageRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
                  char* restriction) {
    *first = 0;
    *restriction = 'A';
    int32_t count = ctx->doc ? int32_t(kvnDocGetPageCount(ctx->doc)) : 0;
    *last = count - 1;
    int found = 0;
    // Text that is no page number is refused; a number outside the document
    // is brought to its first or last page with a warning, and a start after
    // the end visits no page.
    if (int rc = tsReadPageNumber(ctx, command, "StartPage", first, &found)) return rc;
    if (*first < 0) {
        tsSetResultWarning(ctx, 8, "StartPage less than 1");
        *first = 0;
    }
    if (int rc = tsReadPageNumber(ctx, command, "EndPage", last, &found)) return rc;
    if (found && *last >= count) {
        tsSetResultWarning(ctx, 8, "EndPage greater than Nof Pages");
        *last = count - 1;
    }
    if (EzxmlNode* r = command ? ezxml_child_named(command, "RestrictTo") : nullptr)
        *restriction = r->txt[0] ? r->txt[0] : 'A';
    return 0;
}

TSPassword::~TSPassword() {
    if (!text) return;
    explicit_bzero(text, length * sizeof(ichar));
    free(text);
}

int TSPassword::read(EzxmlNode* element, const char* name) {
    const char* value = element ? ezxml_attr_plain(element, name) : nullptr;
    if (!value) return 0;
    text = utf8toistrAlloc(value);
    if (!text) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s password", element->name);
    length = uint64_t(istrlen(text));
    return 0;
}
