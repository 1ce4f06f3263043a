// What a placing command made, told to the caller: the listable objects of a
// run of the display list (painted paths, images, text boxes and the groups
// holding them), counted and written as a Page element of Object elements
// with their kind, OID, quad, lock state and outline.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPPage;
struct DPVisObj;
struct EzxmlNode;
struct KVNChain;

// 1 when the object is listed: a Path with segments, an Image or InlineImage,
// or a Group; never a suppressed object or a guide. A Text group (a galley's
// box) is listed without its contents.
int tsIsListedObject(DPVisObj* obj);
// Adds a Page element to `result` listing the listable objects from first to
// last (each replaced by its outermost painting group; a group before its
// children). 0, or the code when no selection could be made.
int tsListPageObjects(ServerContext* ctx, EzxmlNode* result, DPPage* page, DPVisObj* first,
                      DPVisObj* last);
// Calls fn for each listable object from `first` on: the object, its
// following siblings and the descendants of the groups among them, in
// display-list order. A non-zero answer stops the walk and is returned.
int tsWalkVisObjects(DPVisObj* first, int (*fn)(DPVisObj* obj, void* user), void* user);

// The counter record of tsCountVisObjects: `end` is the object the count
// stops after (with its descendants).
struct TSVisCounter {
    DPVisObj* end;
    DPVisObj* first;  // out: the first and the last object counted
    DPVisObj* last;
    int32_t count;
    int endMet;
};
// The walk callback of the count: counts the object and remembers it as
// first (when unset) and last; answers 31 at the first object past the end
// object and its descendants.
int tsCountVisObjects(DPVisObj* obj, void* counter);
// Counts the listable objects from *first through *last (and the
// descendants of *last); the two move to the first and the last listable
// object met. When *last is never met the count runs to the end of the
// sibling list of *first.
int32_t tsCountListedObjects(DPVisObj** first, DPVisObj** last);
// Writes one Object element under the Page element.
int tsAddObjectElement(ServerContext* ctx, DPPage* page, DPVisObj* obj, EzxmlNode* pageElement);
// A Shape child holding the path's segments as content-stream text, with
// Solid "1" when the path paints a fill. 0 or the code.
int tsAddShapeElement(DPVisObj* path, EzxmlNode* parent, KVNChain* arena);
