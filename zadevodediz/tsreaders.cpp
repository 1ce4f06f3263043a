// XML value readers and page ranges.
#include "zadevodediz/tsreaders.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsresult.h"

const char* tsChildText(EzxmlNode* element, const char* name) {
    EzxmlNode* child = element ? ezxml_child_named(element, name) : nullptr;
    return child ? child->txt : nullptr;
}

int tsChildInt(EzxmlNode* element, const char* name) {
    const char* text = tsChildText(element, name);
    return text ? int(strtol(text, nullptr, 10)) : 0;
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

namespace {

// A page number the command gave that is no page: the warning of a text that
// is not a number, and the command goes on without it.
int badPageNumber(ServerContext* ctx, const char* text, const char* name) {
    KVN_ERROR(KVN_ERR_INVALID_ARG, "'%s' in tag %s\n", text, name);
    char line[1024];
    snprintf(line, sizeof line, "%s - %s", kvnErrorName(kvnErrorCode()), kvnErrorText());
    tsSetResultWarning(ctx, 8, line);
    kvnErrorClear();  // reported as the warning; the command goes on
    return 0;
}

// Whether a page index worked out in 64 bits fits the 32 bits pages are kept in.
bool fitsPage(int64_t page) { return page >= INT32_MIN && page <= INT32_MAX; }

}  // namespace

int tsReadPageNumber(ServerContext* ctx, EzxmlNode* element, const char* name, int32_t* page) {
    const char* text = tsChildText(element, name);
    if (!text) return 0;
    if (const char* last = strstr(text, "LastPage")) {
        int64_t count = ctx->doc ? int64_t(kvnDocGetPageCount(ctx->doc)) : 0;
        errno = 0;
        long long offset = strtoll(last + 8, nullptr, 10);
        if (errno == ERANGE || offset < INT32_MIN || offset > INT32_MAX ||
            !fitsPage(count + offset - 1))
            return badPageNumber(ctx, text, name);
        *page = int32_t(count + offset - 1);
        return 1;
    }
    if (!strIsNumber(text)) return badPageNumber(ctx, text, name);
    double value = strtod(text, nullptr);
    // Compared as doubles first: a value far out of range (or not finite) never
    // reaches an integer conversion.
    if (!std::isfinite(value) || value < double(INT32_MIN) || value > double(INT32_MAX))
        return badPageNumber(ctx, text, name);
    int64_t number = int64_t(value);
    if (!fitsPage(number - 1)) return badPageNumber(ctx, text, name);
    *page = int32_t(number - 1);
    return 1;
}

void loadPageRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
                   char* restriction) {
    *first = 0;
    *last = 0;
    *restriction = 'A';
    int32_t count = ctx->doc ? int32_t(kvnDocGetPageCount(ctx->doc)) : 0;
    if (!tsReadPageNumber(ctx, command, "StartPage", first)) *first = 0;
    if (*first < 0) {
        tsSetResultWarning(ctx, 8, "StartPage less than 1");
        *first = 0;
    }
    if (tsReadPageNumber(ctx, command, "EndPage", last)) {
        if (*last >= count) {
            tsSetResultWarning(ctx, 8, "EndPage greater than Nof Pages");
            *last = count - 1;
        }
    } else {
        *last = count - 1;
    }
    if (EzxmlNode* r = command ? ezxml_child_named(command, "RestrictTo") : nullptr)
        *restriction = r->txt[0] ? r->txt[0] : 'A';
}
