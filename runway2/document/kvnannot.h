// Annotation items: page regions marked for special treatment by the
// analysis (zones, pictures, tables, reading order) and hyperlinks, each a
// box, a page range, a type name and a few extras. Items form singly linked
// lists; a join separator lets a list run on into a list that someone else
// owns, and freeing a list stops after its first separator.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/range.h"

struct DPDict;
struct DPName;
struct KVNPrefs;

enum { KVN_ANNOT_LABEL_SIZE = 104 };

struct AnnotItem {
    DPName* subtype;  // "Link" for hyperlinks; null marks a join separator
    DPName* action;   // the action name of a hyperlink, else null
    DPRect box;
    KVNRange range;
    char label[KVN_ANNOT_LABEL_SIZE];
    DPDict* annot;  // the link annotation in the PDF, when there is one
    int32_t value;  // the order of an Order Box; 0 unless given
    int32_t page;   // where a document item was found; 0 otherwise
    AnnotItem* next;
};

// A new item of a known type over the pages of `range` (page numbers from 1,
// as rangeParse reads them). GoTo, GoToR, URI and Launch make a "Link" item
// with that action. Null with 14 "Unknown annotation type '%s'", the range
// parser's error, or 4 "No room for annots". A label is cut to 103 bytes at
// a UTF-8 character boundary.
AnnotItem* annotItemCreate(const char* type, const char* range, const DPRect* box, int32_t value,
                           const char* label);
// The new head: the item before the list (the list itself for a null item).
AnnotItem* annotItemPrepend(AnnotItem* list, AnnotItem* item);
// The next item, stepping over one join separator.
AnnotItem* annotItemNext(const AnnotItem* item);
DPDict* annotItemGetAnnot(const AnnotItem* item);
int32_t annotItemGetPage(const AnnotItem* item);
// From `list` on, the first item that is not a separator, whose range holds
// the page (an index from 0; open ends resolved with pageCount) and whose
// type is `type` (any for null). Its box and value are copied out (each may
// be null). Continue with annotItemFind(annotItemNext(found), ...).
AnnotItem* annotItemFind(AnnotItem* list, const char* type, int32_t page, int32_t pageCount,
                         DPRect* box, int32_t* value);
// `first`, a separator, then `second`. Null second: first unchanged; null
// first: the separator and second. Out of memory: 4, first unchanged.
AnnotItem* kvnAnnotJoinLists(AnnotItem* first, AnnotItem* second);
// Frees from the head up to and including the first separator.
void annotItemListFree(AnnotItem* list);

// The items of a configuration section (the converter reads "ANNOT PLAN"),
// newest first: one per entry, the type from the key's first letter on; the
// value "PAGE, TOP, LEFT, BOTTOM, RIGHT" (page -1: every page) or
// "RANGE [TOP, LEFT, BOTTOM, RIGHT] VALUE \"LABEL\"" (value and label
// optional). A failing entry frees the list: null with 1 "Range too complex
// to decode" (a range text of 100 bytes or more), 12 "Bad bbox spec %s" or
// annotItemCreate's error. Null with a clear slot for an empty section.
AnnotItem* annotItemsFromPrefs(const KVNPrefs* prefs, const char* section);

struct KVNDoc;

// The document's own items: one for each link annotation whose action is a
// known type, and with the full-page render feature a "Vandu Image Box" over
// every page; newest first. The error slot is clear afterwards.
AnnotItem* kvnDocBuildAnnotItems(KVNDoc* doc);
// The document's list when it has one, else a newly built one that the
// caller stores.
AnnotItem* kvnDocGetAnnotItems(KVNDoc* doc);
// Gives an item its link annotation in the PDF: an existing one gets the
// item's box; otherwise a Link over the box on the first page of its range,
// with an action of the item's type, appended to that page's Annots (the
// item joins the document's list unless a list holds it already). The
// action's Flags and, but for "Link" items, its End are written, the IID
// becomes the label and the link joins the document's hyperlinks. 0 (also
// for a null document or item) or the error of the creation.
int annotItemWriteLink(KVNDoc* doc, AnnotItem* item);
