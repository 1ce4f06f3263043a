// The translation-string file: lines of key, tab, text, sorted by key.
#include "global/io/kvntrans.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/utils.h"

namespace {

void freeTransTable(KVNTransTable* t) {
    if (!t) return;
    for (int i = 0; i < t->fileCount; i++) {
        KVNTransFile* f = t->files[i];
        if (!f) continue;
        for (int j = 0; j < f->count; j++) free(f->entries[j]);
        free(f->entries);
        free(f);
    }
    free(t->text);
    free(t);
}

int compareTransDefs(const void* a, const void* b) {
    const TransDef* x = *static_cast<TransDef* const*>(a);
    const TransDef* y = *static_cast<TransDef* const*>(b);
    return kvnStrcasecmp(x->key, y->key);
}

// Unescapes \n, \r, \t and \<other> in place; a trailing backslash is dropped.
void unescapeText(char* s) {
    char* out = s;
    for (char* p = s; *p; p++) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        p++;
        if (!*p) break;
        switch (*p) {
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            case 't': *out++ = '\t'; break;
            default: *out++ = *p; break;
        }
    }
    *out = 0;
}

}  // namespace

void kvnGStrFree() {
    KVNContext* ctx = kvnContext();
    freeTransTable(ctx->transTable);
    ctx->transTable = nullptr;
}

KVNTransTable* parseGStr(const char* path) {
    KVNOwned<FILE, fclose> f(path ? fopen(path, "rb") : nullptr);
    long size = 0;
    if (f && fseek(f.get(), 0, SEEK_END) == 0) size = ftell(f.get());
    if (size <= 0) {
        f.reset();
        kvnError(__FILE__, __LINE__, KVN_ERR_OPEN_FAILED, "Cannot load '%s'", path ? path : "");
        return nullptr;
    }
    rewind(f.get());
    auto* table = static_cast<KVNTransTable*>(kvnMalloc(sizeof(KVNTransTable), "dpGStrInit"));
    if (!table) return nullptr;
    memset(table, 0, sizeof *table);
    // Freed on every failure; handed to the caller only when complete.
    KVNOwned<KVNTransTable, freeTransTable> owned(table);
    table->text = static_cast<char*>(kvnMalloc(static_cast<size_t>(size) + 1, "dpGStrInit(2)"));
    if (!table->text) return nullptr;
    size_t got = fread(table->text, 1, static_cast<size_t>(size), f.get());
    f.reset();
    if (got != static_cast<size_t>(size)) {
        kvnError(__FILE__, __LINE__, KVN_ERR_READ_FAILED, "%s", path);
        return nullptr;
    }
    table->text[size] = 0;
    table->textLength = size;

    // Split into lines in place; an escaped line end joins the next line.
    KVNOwned<KVNBuff, kvnBufferFree> lines(kvnBufferCreateX());
    if (!lines) return nullptr;
    char* text = table->text;
    char* p = text;
    while (*p) {
        while (*p == '\n' || *p == '\r') p++;
        if (!*p) break;
        char* start = p;
        while (*p && !((*p == '\n' || *p == '\r') && (p == text || p[-1] != '\\'))) p++;
        if (*p) *p++ = 0;
        kvnBufferAddPtr(lines.get(), start);
    }

    auto* file = static_cast<KVNTransFile*>(kvnMalloc(sizeof(KVNTransFile), "createFileDef"));
    size_t nLines = kvnBufferGetLength(lines.get()) / sizeof(char*);
    if (!file) return nullptr;
    file->count = 0;
    file->entries = static_cast<TransDef**>(
        kvnMalloc((nLines ? nLines : 1) * sizeof(TransDef*), "TransDefsArray"));
    table->files[0] = file;
    table->fileCount = 1;
    if (!file->entries) return nullptr;
    char** linePtrs = reinterpret_cast<char**>(kvnBufferGetData(lines.get()));
    bool reported = false;
    for (size_t i = 0; i < nLines; i++) {
        char* line = linePtrs[i];
        char* tab = line[0] ? strchr(line + 1, '\t') : nullptr;
        if (!tab) {
            if (!reported) kvnDiag(__FILE__, __LINE__, "parseGStr", "Missing tab in gstr file - %s", line);
            reported = true;
            continue;
        }
        auto* def = static_cast<TransDef*>(kvnMalloc(sizeof(TransDef), "TransDef"));
        if (!def) return nullptr;
        *tab = 0;
        def->key = line;
        def->text = tab + 1;
        file->entries[file->count++] = def;
    }
    lines.reset();
    table->entryCount = file->count;
    shell_sort(file->entries, static_cast<size_t>(file->count), sizeof(TransDef*), compareTransDefs);
    for (int i = 0; i < file->count; i++) unescapeText(file->entries[i]->text);
    return owned.release();
}
