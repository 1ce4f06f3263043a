// Interned PDF names: each text exists once per process, so names compare by
// pointer. Names live in the engine's name arena until the engine is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global/core/rbtree.h"

enum { DP_NAME_MAX = 255 };

struct DPName {
    RBNode node;
    // The first eight bytes of the text as a big-endian number (zero bytes
    // after its end): comparing two of these orders the texts as strcmp does
    // whenever they differ, so most key comparisons never read the texts.
    uint64_t order;
    char text[DP_NAME_MAX + 1];  // without the slash, escapes decoded; no zero byte
};

// Makes the empty table in the engine's name arena; 0 or the error code.
int dpNameTableCreate();
// The interned name of the text; none for a text of 256 bytes or more
// (error 28) or when the arena cannot grow.
DPName* dpNameCreate(const char* text);
// The existing name with the text (its first 255 bytes), or none.
DPName* dpNameFind(const char* text);
// The name's text; "<NULL>" for none.
const char* dpNameGetStr(const DPName* name);
// The table's order: byte comparison of the texts.
int dpNameCompare(const DPName* a, const DPName* b);

// The name whose text this is; the text must be an interned name's (as the
// keys of dictionaries are).
inline const DPName* dpNameOfText(const char* text) {
    return reinterpret_cast<const DPName*>(text - offsetof(DPName, text));
}

// The order of two interned names' texts, as strcmp answers it in sign.
inline int dpNameTextCompare(const char* a, const char* b) {
    if (a == b) return 0;
    uint64_t x = dpNameOfText(a)->order, y = dpNameOfText(b)->order;
    if (x != y) return x < y ? -1 : 1;
    // The same first eight bytes, none of them the end: equal texts would be
    // one name, so the rest decides.
    for (size_t i = 8;; i++) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}
