// Life of the replace-info record.
#include "dpd/text/dpreplace.h"

#include <cstdlib>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

DPReplaceInfo* dpReplaceInfoCreate() {
    auto* info = static_cast<DPReplaceInfo*>(calloc(1, sizeof(DPReplaceInfo)));
    if (!info) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpReplaceInfoCreate");
        return nullptr;
    }
    info->fontStyle = -1;
    info->changes = kvnBufferCreateX(__FILE__, __LINE__);
    if (!info->changes) {
        free(info);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpReplaceInfoCreate");
        return nullptr;
    }
    return info;
}

void dpReplaceInfoFree(DPReplaceInfo* info) {
    if (!info) return;
    kvnBufferFree(info->changes);
    free(info->fitting);
    free(info);
}
