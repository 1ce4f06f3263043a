// Resource dictionaries: names under which a resource dictionary lists
// objects, look-ups by name, fresh names recorded first in a temporary
// resource map kept inside the resource dictionary and flushed into it when
// the content is final, and whether a page shares its resources.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPVisObj;
#include "global/core/kvnmem.h"

// One entry of a temporary resource map, newest first.
struct TmpResEntry {
    DPDOC* doc;            // the document that owns the value
    DPObj value;
    const char* category;  // the caller's constant text
    DPName* name;
    TmpResEntry* next;
};

// A fresh name ("%s%d", or "%s%d-%d" with a suffix of 1 or more) for the
// value in the category, recorded in the map (an equal value of the category
// keeps its name); none when the entry cannot be allocated in the arena.
DPName* dpResDictAddTmpRes(DPDict* resources, DPDOC* owner, const DPObj* value, const char* category,
                           KVNChain* arena, int32_t suffix);
DPName* dpResDictAddTmpResDefault(DPDict* resources, DPDOC* owner, const DPObj* value, const char* category,
                                  KVNChain* arena);
// The name the map already gives an equal value of the category, or none.
DPName* dpResDictFindTmpRes(DPDict* resources, const DPObj* value, const char* category);
// Puts every mapped entry into its category (values of other documents are
// copied in first) and removes the map; 0 or the error code (the entries not
// yet flushed stay mapped).
int dpResDictTmpResFlush(DPDict* resources);
// Puts one entry into a category, creating the category dictionary when
// needed; 0 or the error code.
int dpResDictPutResource(DPDict* resources, const char* name, const DPObj* value, const char* category);
// The value of the name in the category, or none (error 15 when the category
// lacks the name).
DPObj* dpResDictGetResource(DPDict* resources, const char* category, const char* name);
// The value under which resources list a dictionary: its reference when it
// is an object of its own, else the dictionary itself.
DPObj dpResValueOfDict(DPDict* dict);
// The name under which the category lists the value (or the object of a
// dictionary or stream value), or none.
DPName* dpResDictFindName(DPDict* resources, const char* category, const DPObj* value);

// Pages.
//
// Puts the dictionary under a fresh name into the resources of the innermost
// open form (else the page); the name's text, or none.
const char* dpPageAddResourceDict(DPPage* page, const char* category, DPDict* dict);
// The name from the open forms' resources (innermost first) or the page's.
DPName* dpPageFindResourceKey(DPPage* page, const char* category, const DPObj* value);

// Look-ups for a visual object. The object sees the Resources of the nearest
// enclosing form group written with its form wrapper, else the page's.
//
// The stream dictionary of the XObject of that name visible from the object
// (forms outward, then the page); none when there is none.
DPDict* dpPageFindXObjectForObj(DPPage* page, DPVisObj* obj, const char* name);
// The name the object's resources list the value under (for the page: the
// open forms' resources, innermost first, then the page's), or none.
DPName* dpPageFindResourceNameForObj(DPPage* page, DPVisObj* obj, const DPObj* value, const char* category);
// The name the temporary map of the object's resources gives a reference to
// the object id, or none.
DPName* dpPageFindTmpResNameForObj(DPPage* page, DPVisObj* obj, DPObjId id, const char* category);
// The first of the two look-ups above that has a name for the dictionary.
DPName* dpPageLookupResourceName(DPPage* page, DPVisObj* obj, DPDict* dict, const char* category);
// Gives the dictionary (by reference) a temporary name in the object's
// resources, suffixed with the page number + 1; 0 or the error code.
int dpPageAddResourceForObj(DPPage* page, DPVisObj* obj, DPDict* dict, const char* category);

// 1 when no other page shares the page's Resources (or, with a category, that
// category's dictionary), else 0.
int dpPageResourcesAreOwn(DPPage* page, const char* category);
// Gives the page its own copy of shared Resources and of their XObject
// dictionary; 0 or the error code.
int dpPageMakeResourcesOwn(DPPage* page);
