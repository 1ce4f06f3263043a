// Reading the names file. A line is "installed: document"; the first line
// without a colon ends the table, and a last line without a line break is
// not part of it.
#include "dpd/font/cmap/dpecnames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The pairs point straight into the buffer: the colon and the first control byte after the
// document name are overwritten with zeros. "Foo: Bar\r\n" gives installed "Foo" and document
// "Bar", ended at the carriage return. Blanks before the colon stay in the installed name.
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
        // lineEnd was found before the zero for docEnd may have replaced that very line break, so
        // stepping past it still reaches the next line.
        p = lineEnd + 1;
    }
    // The extra zeroed pair ends the table. Text without pairs therefore gives a table holding
    // just that end mark, and null is left to mean out of memory.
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
    // The zero goes after the bytes really read, so a short read leaves no unset bytes for the
    // parser.
    text[got] = 0;
    DPECName* table = dpParseECNames(text);
    if (!table) {
        free(text);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // Text and table are handed over together because the pairs point into the text; freeing the
    // text here would leave the table dangling.
    dpSetECNames(table, text);
    return 0;
}

const char* dpECNameToInstalled(const char* name) {
    auto* table = static_cast<const DPECName*>(dpGetECNames());
    if (!table || !name) return nullptr;
    // The first pair with a matching document name wins, so a later duplicate in the file has no
    // effect.
    for (const DPECName* p = table; p->installed; p++)
        if (p->document && strcmp(p->document, name) == 0) return p->installed;
    return nullptr;
}

const char* dpECNameToInstalledW(const ichar* name) {
    // The converted name is freed on return. The result stays valid, since it points into the
    // table's text and not into this copy.
    KVNOwned<char, free> text(name ? istrtoUTF8Alloc(name) : nullptr);
    return text ? dpECNameToInstalled(text.get()) : nullptr;
}

int dpECNameIsDocumentName(const char* name) {
    if (!name) return 0;
    std::string wanted = name;
    // The first "+" decides: "ABCDEF+Foo" is looked up as "Foo".
    size_t plus = wanted.find('+');
    if (plus != std::string::npos) {
        bool ascii = true;
        for (size_t i = 0; i < plus; i++)
            if (uint8_t(wanted[i]) >= 0x80) ascii = false;
        // A 7-bit part before "+" is a subset tag; otherwise the name is
        // the part before it.
        wanted = ascii ? wanted.substr(plus + 1) : wanted.substr(0, plus);
    }
    return dpECNameToInstalled(wanted.c_str()) ? 1 : 0;
}
