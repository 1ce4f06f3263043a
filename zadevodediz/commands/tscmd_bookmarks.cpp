// Bookmark export and import.
#include "zadevodediz/commands/tscmd_bookmarks.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dpd/annot/dpviewdest.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/syntax/dpentry.h"
#include "global/xml/ezxml.h"
#include "global/text/ichar.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsload.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Longest imported title in bytes.
constexpr size_t kMaxTitle = 64;
// Deepest nesting of imported bookmark elements; outlines in practice stay
// far below it, and the recursion must not run the stack out.
constexpr int kMaxDepth = 256;

DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// The title cut to at most kMaxTitle bytes, never inside a UTF-8 character.
std::string cutTitle(const char* title) {
    std::string text = title ? title : "";
    if (text.size() <= kMaxTitle) return text;
    size_t end = kMaxTitle;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
    return text.substr(0, end);
}

// The destination of one bookmark element: page (whole number, default 0),
// rect (four numbers: left, bottom, right, top; default zeros) and fitzoom
// (the view kind, a whole number that is not used, and the zoom; default 0).
struct BookmarkView {
    int32_t page = 0;
    DPRect rect{};
    float zoom = 0;
};

int readView(EzxmlNode* e, BookmarkView* view) {
    if (const char* page = ezxml_attr_plain(e, "page"))
        if (int rc = tsReadInteger(page, "page", &view->page)) return rc;
    double n[4] = {};
    int32_t count = 0;
    if (const char* rect = ezxml_attr_plain(e, "rect")) {
        if (int rc = tsReadNumberList(rect, "rect", 0, n, 4, 4, &count)) return rc;
        view->rect = DPRect{float(n[3]), float(n[0]), float(n[1]), float(n[2])};
    }
    if (const char* fitzoom = ezxml_attr_plain(e, "fitzoom")) {
        if (int rc = tsReadNumberList(fitzoom, "fitzoom", 0, n, 2, 2, &count)) return rc;
        if (n[0] != std::floor(n[0])) return tsBadNumber(fitzoom, "fitzoom");
        view->zoom = float(n[1]);
    }
    return 0;
}

// The values of the chain of bookmark elements from `element` and of the
// ones nested in them, checked before the outline is touched.
int checkBookmarks(EzxmlNode* element, int depth) {
    if (depth >= kMaxDepth)
        return KVN_FAIL(KVN_ERR_LIMIT, "Bookmarks nested deeper than %d levels", kMaxDepth);
    for (EzxmlNode* e = element; e; e = e->next) {
        BookmarkView view;
        if (int rc = readView(e, &view)) return rc;
        if (EzxmlNode* child = ezxml_child_named(e, "bookmark"))
            if (int rc = checkBookmarks(child, depth + 1)) return rc;
    }
    return 0;
}

// Items for the chain of bookmark elements from `element` under `parent`,
// `depth` levels down.
int importBookmarks(EzxmlNode* element, DPDOC* doc, DPDict* parent, int depth) {
    if (depth >= kMaxDepth)
        return KVN_FAIL(KVN_ERR_LIMIT, "Bookmarks nested deeper than %d levels", kMaxDepth);
    DPDict* item = dpBookmarkAddChild(doc, parent, nullptr);
    if (!item) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (EzxmlNode* e = element; e; e = e->next) {
        std::string title = cutTitle(ezxml_attr_plain(e, "title"));
        BookmarkView view;
        if (int rc = readView(e, &view)) return rc;
        ichar* wide = utf8toistrAlloc(title.c_str());
        if (!wide) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        int rc = dpBookmarkSetTitleAndDest(doc, item, wide, &view.rect, view.page, view.zoom);
        free(wide);
        if (rc) {
            // A page outside the document leaves the item without destination.
            if (!dpDictRawValue(item, "Title")) return rc;
            kvnErrorTolerate("an item whose page is not in the document keeps its title only");
        }
        if (EzxmlNode* child = ezxml_child_named(e, "bookmark"))
            if (int rc2 = importBookmarks(child, doc, item, depth + 1)) return rc2;
        if (e->next) {
            item = dpBookmarkAppendSibling(doc, item, nullptr);
            if (!item) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
    }
    return 0;
}

// The state of one export: the items written so far (so looping links end
// the walk without marking the document).
struct ExportWalk {
    ServerContext* ctx;
    DPDOC* doc;
    std::set<DPDict*> visited;
};

const char* keep(ServerContext* ctx, const char* text) {
    return kvnChainStrdup(ctx->textArena, text);
}

// page, rect and fitzoom of one item from its resolved destination; zeros
// (and -1 for a page outside the document) when it cannot be resolved.
void setView(ExportWalk& walk, EzxmlNode* element, DPDict* item) {
    ViewDest dest{};
    int page = 0;
    DPRect view{};
    int fit = 0;
    float zoom = 0;
    if (viewDestFromDict(walk.doc, item, &dest) == 0) {
        page = dest.pageIndex == VIEWDEST_OUTSIDE ? -1 : int(dest.pageIndex);
        view = dest.view;
        fit = dest.fit;
        zoom = dest.zoom;
    } else {
        kvnErrorTolerate("an item whose destination cannot be resolved is written with zeros");
    }
    char text[160];
    snprintf(text, sizeof text, "%d", page);
    ezxml_set_attr(element, "page", keep(walk.ctx, text));
    snprintf(text, sizeof text, "%d %d %d %d", int(view.left), int(view.bottom), int(view.right),
             int(view.top));
    ezxml_set_attr(element, "rect", keep(walk.ctx, text));
    char number[64];
    snprintf(number, sizeof number, "%f", double(zoom));
    snprintf(text, sizeof text, "%d %s", fit, number);
    ezxml_set_attr(element, "fitzoom", keep(walk.ctx, text));
}

// Writes the item chain from `first` and its children under `parent`.
int exportBookmarks(ExportWalk& walk, EzxmlNode* parent, DPObj first, int depth) {
    // A document's outline is outside input too: its nesting must not run the
    // stack out either.
    if (depth >= kMaxDepth)
        return KVN_FAIL(KVN_ERR_LIMIT, "Bookmarks nested deeper than %d levels", kMaxDepth);
    for (DPObj item = first; DPDict* dict = dpObjAsDict(&item); item = dpBookmarkGetNext(&item)) {
        if (!walk.visited.insert(dict).second) break;
        EzxmlNode* element = ezxml_add_child(parent, "bookmark", 0);
        if (!element) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (ichar* title = dpBookmarkGetiTitle(&item)) {
            char* text = istrtoUTF8Alloc(title);
            free(title);
            if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            ezxml_set_attr(element, "title", keep(walk.ctx, text));
            free(text);
        }
        setView(walk, element, dict);
        if (dpBookmarkHasChildren(&item))
            if (int rc = exportBookmarks(walk, element, dpBookmarkGetFirst(&item), depth + 1))
                return rc;
    }
    return 0;
}

// The tree's text into `path` through a temporary file beside it, making the
// missing directories when the first try fails.
int writeBookmarkFile(const char* path, const char* text) {
    char tmp[KVN_PATH_SIZE];
    FILE* f = kvnTempFileBeside(path, tmp);
    if (!f) {
        char dir[KVN_PATH_SIZE];
        if (int rc = splitPath(dir, nullptr, path)) return rc;
        if (dir[0] && kvnMakePath(dir, 1) == 0) f = kvnTempFileBeside(path, tmp);
    }
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not open bookmark file %s", path);
    size_t length = strlen(text);
    bool ok = fwrite(text, 1, length, f) == length;
    ok = fflush(f) == 0 && !ferror(f) && ok;
    ok = fclose(f) == 0 && ok;
    ok = ok && rename(tmp, path) == 0;
    if (!ok) {
        unlink(tmp);
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Could not write bookmark file %s", path);
    }
    return 0;
}

}  // namespace

int tsExportBookmarks(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return 0;
    DPObj root = dpDocGetOutlines(doc);
    DPObj first = dpBookmarkGetFirst(&root);
    if (!dpObjAsDict(&root) || !dpObjAsDict(&first)) {
        kvnErrorTolerate("a document without an outline exports nothing");
        return 0;
    }
    ExportWalk walk{ctx, doc, {}};
    const char* file = tsChildText(command, "File");
    if (file) {
        EzxmlNode* tree = ezxml_new("bookmarks");
        if (!tree) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVN_ON_EXIT { ezxml_release(tree); };
        if (int rc = exportBookmarks(walk, tree, first, 0)) return rc;
        char* text = ezxml_toxml_format(tree);
        if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        int rc = writeBookmarkFile(file, text);
        free(text);
        if (rc) return rc;
    } else if (int rc = exportBookmarks(walk, result, first, 0)) {
        return rc;
    }
    return 0;
}

int tsImportBookmarks(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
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
    if (int rc = checkBookmarks(first, 0)) return rc;
    DPDict* root = dpDocCreateOutlinesDict(doc);
    if (!root) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = importBookmarks(first, doc, root, 0)) return rc;
    if (int rc = dpBookmarkUpdateCounts(doc, root)) return rc;
    return dpDocSetOutlines(doc, root);
}
