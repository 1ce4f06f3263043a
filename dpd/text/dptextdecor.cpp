// Decoration paths of a page and their unique ids.
#include "dpd/text/dptextdecor.h"

#include <cstdint>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_path.h"

namespace {

enum { kUidSize = 20 };  // 19 characters of the name alphabet

struct DecorationPath {
    const DPVisObj* path;
    uint32_t id;  // with the address: a later object at a reused address is another

    char uid[kUidSize];
    DecorationPath* next;
};

const DecorationPath* find(const DPPage* page, const DPVisObj* path) {
    for (auto* d = static_cast<const DecorationPath*>(page->decorations); d; d = d->next)
        if (d->path == path && d->id == path->id) return d;
    return nullptr;
}

}  // namespace

int dpPageDecorationAdd(DPPage* page, DPVisObj* path) {
    if (!page || !path || !page->decorationArena)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageDecorationAdd: no page or path");
    if (find(page, path)) return 0;
    auto* d =
        static_cast<DecorationPath*>(kvnChainAllocX(page->decorationArena, sizeof(DecorationPath)));
    if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    d->path = path;
    d->id = path->id;
    randomName(d->uid, sizeof d->uid);
    d->next = static_cast<DecorationPath*>(page->decorations);
    page->decorations = d;
    return 0;
}

int dpPageDecorationGetUID(DPPage* page, const DPVisObj* path, char* out, size_t size) {
    const DecorationPath* d = page && path ? find(page, path) : nullptr;
    if (!d) return 0;
    if (out && size) {
        strncpy(out, d->uid, size - 1);
        out[size - 1] = '\0';
    }
    return 1;
}
