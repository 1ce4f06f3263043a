// Annotation items and their lists.
#include "runway2/document/kvnannot.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"

namespace {

// The private box types, then the link actions that make "Link" items.
constexpr const char* kBoxTypes[] = {
    "Vandu Zone Box",  "Vandu Crop Box", "Vandu Image Box", "Vandu Table Box",
    "Vandu Order Box", "Vandu Area Box", "Snapshot",
};
constexpr const char* kLinkActions[] = {"GoTo", "GoToR", "URI", "Launch"};

bool listed(const char* type, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (strcmp(type, names[i]) == 0) return true;
    }
    return false;
}

}  // namespace

AnnotItem* annotItemCreate(const char* type, const char* range, const DPRect* box, int32_t value,
                           const char* label) {
    const bool link = type && listed(type, kLinkActions, std::size(kLinkActions));
    if (!type || (!link && !listed(type, kBoxTypes, std::size(kBoxTypes)))) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "Unknown annotation type '%s'", type ? type : "");
        return nullptr;
    }
    auto* item = static_cast<AnnotItem*>(kvnMalloc(sizeof(AnnotItem), "Annot Item"));
    if (!item) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    memset(item, 0, sizeof *item);
    if (rangeParse(&item->range, range ? range : "") != 0) {
        free(item);
        return nullptr;
    }
    item->subtype = dpNameCreate(link ? "Link" : type);
    item->action = link ? dpNameCreate(type) : nullptr;
    if (!item->subtype || (link && !item->action)) {
        free(item);
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    if (box) item->box = *box;
    item->value = value;
    if (label) kvnStrncpy(item->label, label, KVN_ANNOT_LABEL_SIZE - 1);
    return item;
}

AnnotItem* annotItemPrepend(AnnotItem* list, AnnotItem* item) {
    if (!item) return list;
    item->next = list;
    return item;
}

AnnotItem* annotItemNext(const AnnotItem* item) {
    if (!item) return nullptr;
    AnnotItem* next = item->next;
    if (next && !next->subtype) next = next->next;
    return next;
}

DPDict* annotItemGetAnnot(const AnnotItem* item) { return item ? item->annot : nullptr; }

int32_t annotItemGetPage(const AnnotItem* item) { return item ? item->page : 0; }

AnnotItem* annotItemFind(AnnotItem* list, const char* type, int32_t page, int32_t pageCount,
                         DPRect* box, int32_t* value) {
    const DPName* wanted = nullptr;
    if (type && !(wanted = dpNameFind(type))) return nullptr;  // no item has that type
    for (AnnotItem* item = list; item; item = item->next) {
        if (!item->subtype) continue;
        if (wanted && item->subtype != wanted) continue;
        if (!rangeContains(page, pageCount, &item->range)) continue;
        if (box) *box = item->box;
        if (value) *value = item->value;
        return item;
    }
    return nullptr;
}

AnnotItem* kvnAnnotJoinLists(AnnotItem* first, AnnotItem* second) {
    if (!second) return first;
    auto* separator = static_cast<AnnotItem*>(kvnMalloc(sizeof(AnnotItem), "Link annot"));
    if (!separator) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "kvnAnnotJoinLists");
        return first;
    }
    memset(separator, 0, sizeof *separator);
    separator->next = second;
    if (!first) return separator;
    AnnotItem* last = first;
    while (last->next) last = last->next;
    last->next = separator;
    return first;
}

void annotItemListFree(AnnotItem* list) {
    while (list) {
        AnnotItem* next = list->next;
        const bool separator = !list->subtype;
        free(list);
        if (separator) break;
        list = next;
    }
}
