// Bookmark export and import.
#include "zadevodediz/tscmd_bookmarks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/annot/dpannot.h"
#include "dpd/doc/dpbookmark.h"
#include "dpd/syntax/dpentry.h"
#include "global/ezxml.h"
#include "global/ichar.h"
#include "global/kvnerror.h"
#include "global/kvnscope.h"
#include "runway2/kvndoc.h"
#include "zadevodediz/tsload.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Longest imported title in bytes.
constexpr size_t kMaxTitle = 64;

DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// The title cut to at most kMaxTitle bytes, never inside a UTF-8 character.
std::string cutTitle(const char* title) {
    std::string text = title ? title : "";
    if (text.size() <= kMaxTitle) return text;
    size_t end = kMaxTitle;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
    return text.substr(0, end);
}

// Items for the chain of bookmark elements from `element` under `parent`.
int importBookmarks(EzxmlNode* element, DPDOC* doc, DPDict* parent) {
    DPDict* item = dpBookmarkAddChild(doc, parent, nullptr);
    if (!item) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (EzxmlNode* e = element; e; e = e->next) {
        std::string title = cutTitle(ezxml_attr_plain(e, "title"));
        const char* page = ezxml_attr_plain(e, "page");
        int32_t pageIndex = page ? int32_t(strtol(page, nullptr, 10)) : 0;
        float left = 0, bottom = 0, right = 0, top = 0, zoom = 0;
        if (const char* rect = ezxml_attr_plain(e, "rect"))
            sscanf(rect, "%f %f %f %f", &left, &bottom, &right, &top);
        if (const char* fitzoom = ezxml_attr_plain(e, "fitzoom")) {
            int kind = 0;
            sscanf(fitzoom, "%d %f", &kind, &zoom);
        }
        ichar* wide = utf8toistrAlloc(title.c_str());
        if (!wide) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPRect rect{top, left, bottom, right};
        int rc = dpBookmarkSetTitleAndDest(doc, item, wide, &rect, pageIndex, zoom);
        free(wide);
        if (rc) {
            // A page outside the document leaves the item without destination.
            if (!dpDictRawValue(item, "Title")) return rc;
            kvnErrorTolerate("an item whose page is not in the document keeps its title only");
        }
        if (EzxmlNode* child = ezxml_child_named(e, "bookmark"))
            if (int rc2 = importBookmarks(child, doc, item)) return rc2;
        if (e->next) {
            item = dpBookmarkAppendSibling(doc, item, nullptr);
            if (!item) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
    }
    return 0;
}

}  // namespace

int tsExportBookmarks(ServerContext* ctx, EzxmlNode*, EzxmlNode*) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return 0;
    DPObj root = dpDocGetOutlines(doc);
    DPObj first = dpBookmarkGetFirst(&root);
    DPDict* item = dpObjAsDict(&first);
    if (!dpObjAsDict(&root) || !item) {
        kvnErrorTolerate("a document without an outline exports nothing");
        return 0;
    }
    // Every exported item needs its destination as a view; until the
    // resolver exists that answer is the command's, rather than a tree of
    // items all on page 0.
    DPDest view{};
    return viewDestFromDict(doc, item, &view);
}

int tsImportBookmarks(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    DPDict* root = dpDocCreateOutlinesDict(doc);
    if (!root) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A file is read by the command-document loader in a context of its own.
    ServerContext fileCtx{};
    bool loaded = false;
    KVN_ON_EXIT {
        if (loaded) tsContextFree(&fileCtx);
    };
    EzxmlNode* first = nullptr;
    if (const char* file = tsChildText(command, "File")) {
        if (int rc = tsContextInit(&fileCtx)) return rc;
        loaded = true;
        fileCtx.commandPath = file;
        if (int rc = tsLoadXML(&fileCtx)) return rc;
        first = ezxml_child_named(fileCtx.commandTree, "bookmark");
        if (!first) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No 'bookmark' tags in '%s'", file);
    } else {
        first = ezxml_child_named(command, "bookmark");
        if (!first) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No bookmarks to import");
    }
    if (int rc = importBookmarks(first, doc, root)) return rc;
    if (int rc = dpBookmarkUpdateCounts(doc, root)) return rc;
    return dpDocSetOutlines(doc, root);
}
