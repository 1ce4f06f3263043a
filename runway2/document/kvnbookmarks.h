// Bookmark trees: the outline of a document and the synthetic bookmarks made
// from its headlines, written through a style as nested BOOKMARKS texts with
// each entry's destination current; and the font targets of entities.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct KVNDoc;
struct KVNPage;
struct Line;
struct StyleObject;

enum { KVN_SYNTH_TITLE_MAX = 79 };  // characters of a synthetic title

// One heading the page analysis found, in the document's list in the order
// the pages were analysed.
struct SynthBookmark {
    int32_t headingClass;  // font-statistics class: 1 outermost, larger nests deeper
    int32_t levelRank;     // dense rank of the class among the document's bookmarks
    int32_t duplicate;     // 1: repeated heading or running text, not written
    ichar title[KVN_SYNTH_TITLE_MAX + 1];
    DPRect area;  // the heading paragraph's bounds
    int32_t targetNumber;
    int32_t page;
    SynthBookmark* next;
};

// Writes the outline's bookmark tree to the nozzles; 0 or the error code.
// A document without an outline writes nothing and answers 0. Each item is
// written once however its /First and /Next links loop.
int kvnDocOutputBookmarks(KVNDoc* doc, StyleObject* style);
// Ranks and writes the synthetic bookmarks as a tree nested by heading
// class; nothing for none. 0 or the error code of a failed write.
int kvnDocOutputSynthBookmarks(KVNDoc* doc, StyleObject* style);
// Number of outline items whose destination resolves into *count; 0 or the
// error code.
int kvnDocCountOutlineItems(KVNDoc* doc, int* count);
// Synthetic bookmarks from the heading paragraphs of the page's galleys,
// appended to the document's list (those the page had from an earlier
// analysis are dropped first), each with a new page target over its
// paragraph. 0, or 4 "Synth Bookmark".
int pageMakeSynthBookmarks(KVNPage* page);
// The title of a paragraph from its first line: its words with word breaks
// dropped, every run of white space (line feeds and line ends too) one
// space, cut to KVN_SYNTH_TITLE_MAX characters (never inside a surrogate
// pair), no space at either end; into `title` (KVN_SYNTH_TITLE_MAX + 1).
void synthBookmarkTitle(Line* first, ichar* title);
// Frees the document's synthetic bookmark list and empties it.
void kvnDocFreeSynthBookmarks(KVNDoc* doc);
// Gives each synthetic bookmark its level rank and marks repeated headings
// and running texts (equal but for digits, at one place on the page) as
// duplicates.
void synthBookmarksRank(KVNDoc* doc);
// qsort comparator over pointers to bookmarks: smaller heading class first.
int compareSynthBookmarkLevel(const void* a, const void* b);
