// Display items and the galley information of a page.
#include "runway2/analysis/kvnditem.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

DItem* dItemCreate(uint32_t kind, KVNPage* page) {
    // Galley and table records come with galley building and tables.
    if (kind != KVN_DITEM_PARA && kind != KVN_DITEM_PICTURE) {
        KVN_PENDING("dItemCreate");
        return nullptr;
    }
    const bool para = kind == KVN_DITEM_PARA;
    const size_t size = para ? sizeof(ParaInfo) : sizeof(PicInfo);
    auto* item = static_cast<DItem*>(kvnMalloc(size, para ? "ParaInfo DItem" : "Picture Info"));
    if (!item) return nullptr;
    memset(item, 0, size);
    item->kind = kind;
    item->page = page;
    item->entity = para ? 255 : -1;
    if (!para && page && page->doc) item->entity = kvnRunwayFindEntity(page->doc->runway, "Photo");
    return item;
}

int dItemOutput(DItem*, StyleObject*, int) { return KVN_PENDING("dItemOutput"); }

void dItemListsClearDone(DItem**, int32_t) { (void)KVN_PENDING("dItemListsClearDone"); }

int ginfoCreate(KVNPage* page) {
    if (!page) return KVN_ERR_INVALID_ARG;
    auto* info = static_cast<GalleyInfo*>(kvnMalloc(sizeof(GalleyInfo), "GalleyInfo"));
    if (!info) return KVN_FAIL(KVN_ERR_NO_MEMORY, "ginfoCreate");
    memset(info, 0, sizeof *info);
    info->buffer = kvnBufferCreateX(__FILE__, __LINE__);
    if (!info->buffer) {
        free(info);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
    page->galleyInfo = info;
    return 0;
}

void ginfoClear(GalleyInfo* info) {
    if (!info) return;
    free(info->chainHeads);
    info->chainHeads = nullptr;
    info->chainHeadCount = 0;
    // Galley items are owned here; their paragraphs belong to the page.
    for (int32_t i = 0; i < info->count; i++) free(info->galleys[i]);
    info->count = 0;
    kvnBufferReset(info->buffer);
    info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
}

void ginfoFree(GalleyInfo* info) {
    if (!info) return;
    ginfoClear(info);
    kvnBufferFree(info->buffer);
    free(info);
}
