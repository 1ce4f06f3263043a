// The translation-string file: texts of messages by key, read at start-up.
#pragma once

#include <cstdint>

// One entry of the translation-string table; key and text point into the
// table's shared text buffer.
struct TransDef {
    char* key;
    char* text;
};

struct KVNTransFile {
    TransDef** entries;
    int32_t count;
};

struct KVNTransTable {
    KVNTransFile* files[500];
    int32_t fileCount;
    int32_t entryCount;
    char* text;
    int64_t textLength;
};

KVNTransTable* parseGStr(const char* path);
void kvnGStrFree();
