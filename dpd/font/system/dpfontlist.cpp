// Font lists: creating, freeing and ordering.
#include "dpd/font/system/dpfontlist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"

// Allocates, clears, frees and orders flat arrays of font entries. Creation zeroes the block, so
// the owned texts start as none and a partly filled list can be passed to dpFontListFree. Sorting
// goes through dpFontListCompare, which builds the normalised keys afresh for each comparison and
// stores nothing in the entries.
DPFontList* dpFontListCreate(int32_t count) {
    if (count <= 0) return nullptr;
    void* block = kvnMalloc(sizeof(DPFontList) * size_t(count), "dpFontListCreate");
    if (!block) return nullptr;
    memset(block, 0, sizeof(DPFontList) * size_t(count));
    return static_cast<DPFontList*>(block);
}

void dpFontListFree(DPFontList* list, int32_t count) {
    if (!list) return;
    for (int32_t i = 0; i < count; i++) {
        DPFontList& e = list[i];
        // These four texts belong to the entry; clearing each pointer after the free keeps a
        // second call from freeing it twice.
        for (char** text : {&e.filePath, &e.family, &e.subFamily, &e.familyKey}) {
            free(*text);
            *text = nullptr;
        }
    }
}

void dpFontListDestroy(DPFontList* list, int32_t count) {
    if (!list) return;
    dpFontListFree(list, count);
    free(list);
}

namespace {

// The key the order compares: the normalised name with its style words.
void matchingKey(const DPFontList* e, char* out) {
    // If normalising fails, the stored name serves as the key; it fits because both buffers have
    // DP_FONT_LIST_NAME_SIZE characters.
    if (dpFontNormaliseNameWithFamily(e->font, out, e->name, nullptr, 1, e->familyKey) != 0)
        strcpy(out, e->name);
}

}  // namespace

int dpFontListCompare(const DPFontList* a, const DPFontList* b) {
    bool emptyA = !a->name[0], emptyB = !b->name[0];
    if (emptyA || emptyB) return emptyA == emptyB ? 0 : emptyA ? 1 : -1;
    bool dotA = a->name[0] == '.', dotB = b->name[0] == '.';
    // Two dotted names compare equal, so their order among themselves is open. ".Alpha" sorts
    // after "Zeta" but before an unnamed entry.
    if (dotA || dotB) return dotA == dotB ? 0 : dotA ? 1 : -1;
    char keyA[DP_FONT_LIST_NAME_SIZE], keyB[DP_FONT_LIST_NAME_SIZE];
    matchingKey(a, keyA);
    matchingKey(b, keyB);
    return kvnStrcasecmp(keyA, keyB);
}

void dpFontListSort(DPFontList* list, int32_t count) {
    if (!list || count < 2) return;
    std::sort(list, list + count, [](const DPFontList& a, const DPFontList& b) {
        return dpFontListCompare(&a, &b) < 0;
    });
}
