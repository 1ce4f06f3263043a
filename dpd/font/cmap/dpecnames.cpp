// Reading the names file. A line is "installed: document"; the first line
// without a colon ends the table, and a last line without a line break is
// not part of it.
#include "dpd/font/cmap/dpecnames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

DPECName* dpParseECNames(char* text) {
    std::vector<DPECName> pairs;
    char* p = text;
    for (;;) {
        while (*p && isBlank(*p)) p++;
        char* lineEnd = strchr(p, '\n');
        if (!*p || !lineEnd) break;  // an unterminated last line is ignored
        char* colon = static_cast<char*>(memchr(p, ':', size_t(lineEnd - p)));
        if (!colon) break;
        char* doc = colon + 1;
        while (doc < lineEnd && (*doc == ' ' || *doc == '\t')) doc++;
        char* docEnd = doc;
        while (docEnd < lineEnd && static_cast<unsigned char>(*docEnd) >= 0x20) docEnd++;
        *colon = 0;
        *docEnd = 0;
        pairs.push_back({p, doc});
        p = lineEnd + 1;
    }
    auto* table = static_cast<DPECName*>(calloc(pairs.size() + 1, sizeof(DPECName)));
    if (!table) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpReadECNames");
        return nullptr;
    }
    if (!pairs.empty()) memcpy(table, pairs.data(), pairs.size() * sizeof(DPECName));
    return table;
}

int dpReadECNames() {
    char path[1100];
    snprintf(path, sizeof path, "%s/ecnames.txt", dpGetCMapsPath());
    FILE* f = fopen(path, "rb");
    if (!f)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Open failed on '%s'; reason '%s'", path,
                        strerror(errno));
    KVN_ON_EXIT { fclose(f); };
    if (fseek(f, 0, SEEK_END) != 0)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Open failed on '%s'; reason '%s'", path,
                        strerror(errno));
    long size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Open failed on '%s'; reason '%s'", path,
                        strerror(errno));
    char* text = static_cast<char*>(malloc(size_t(size) + 1));
    if (!text) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpReadECNames");
    size_t got = fread(text, 1, size_t(size), f);
    text[got] = 0;
    DPECName* table = dpParseECNames(text);
    if (!table) {
        free(text);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    dpSetECNames(table, text);
    return 0;
}

int dpECNameIsDocumentName(const char*) {
    KVN_PENDING("dpECNameIsDocumentName");
    return 0;
}
