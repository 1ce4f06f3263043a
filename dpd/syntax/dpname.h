// Interned PDF names: each text exists once per process, so names compare by
// pointer. Names live in the engine's name arena until the engine is freed.
#pragma once

#include "global/rbtree.h"

enum { DP_NAME_MAX = 255 };

struct DPName {
    RBNode node;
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
