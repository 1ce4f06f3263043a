// Bookmark trees: the outline of a document and the synthetic bookmarks made
// from its headlines, written through a style.
#pragma once

struct KVNDoc;
struct KVNPage;
struct StyleObject;

// Write the outline's bookmark tree / the synthetic bookmarks to the
// nozzles; 0 or the error code.
int kvnDocOutputBookmarks(KVNDoc* doc, StyleObject* style);
int kvnDocOutputSynthBookmarks(KVNDoc* doc, StyleObject* style);
// Number of outline items whose destination resolves; 0 or the error code.
int kvnDocCountOutlineItems(KVNDoc* doc, int* count);
// Synthetic bookmarks from the page's headline galleys; 0 or the error code.
int pageMakeSynthBookmarks(KVNPage* page);
