// Structure tags of tagged documents: the tag information loaded at open
// (structure tree root, ParentTree, RoleMap, ClassMap and the tag catalogue
// of the names the document uses), tag names and RoleMap types, walks over
// the tree, marked content resolved to its structure element, table cells
// and attributes by owner.
//
// Every walk over kids ("K") and parents ("P") keeps the elements it has
// met: a loop ends the walk with the "not found" answer. RoleMap chains end
// the same way. "StructDef" is a hidden entry (an engine pointer, never
// written).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// The tag information of a document (owned by the document record).
struct DPTagCatalogue {
    DPDict* root;        // the StructTreeRoot
    DPDict* parentTree;  // its ParentTree (a number tree)
    DPDict* roleMap;
    DPDict* classMap;
    DPObj* kids;         // the root's K (a reference resolved)
    DPDict* catalogue;   // keys: the tag names used (values null)
    DPName* lastAdded;   // the last name added (runs of equal names skip)
    DPDict* writeState;  // cleared before each page's content is written
};

// ---------------------------------------------------------------------------
// Loading and the catalogue

// Makes the document's tag information (doc->structureTree) with an empty
// catalogue and, with a StructTreeRoot, its parts: with a RoleMap the
// catalogue takes the RoleMap's names, else every element of the tree is
// entered. 0 or the error code (the information stays attached).
int dpDocLoadTagInfo(DPDOC* doc);
// Enters the tag (a name, or a dictionary's "TagName") into the catalogue;
// 0, or the current error code for a dictionary without TagName. No
// information does nothing.
int dpTagCatalogueAdd(DPTagCatalogue* info, const DPObj* tag);
// Enters the element and every element below it (dictionaries with a K);
// 0 or the error code (an element without tag name ends the walk).
int dpTagCatalogueAddTree(DPTagCatalogue* info, const DPObj* element);
// A new array (the caller frees it) of the catalogue's tag names (borrowed
// texts) and their count; none with count 0 for an empty catalogue or no
// information (the error cleared), or when memory runs out (error 4).
const char** dpTagCatalogueGetArray(DPTagCatalogue* info, int32_t* count);
void dpTagCatalogueFree(DPTagCatalogue* info);
// Clears the write state kept in the tag information.
void dpDocResetTagWriteState(DPDOC* doc);

// ---------------------------------------------------------------------------
// Names and kinds

// The tag name of a name or of a structure element dictionary ("TagName",
// else "S"); none for a StructTreeRoot. A dictionary without the needed S
// records error 34, another value error 35.
DPName* dpTagGetName(const DPObj* tag);
DPName* dpTagElemGetName(DPDict* element);
// 1 when the tag's name is `name` or the RoleMap chain from it reaches
// `name`; 0 otherwise (a loop in the RoleMap answers 0).
int dpTagIsType(DPPage* page, const DPObj* tag, const char* name);
// The nearest element at or above the leaf whose tag is `name` (directly,
// through the RoleMap, or through one of its class names mapped by the
// RoleMap); none. A leaf is a marked-content property dictionary (its
// StructDef starts the walk), an element (its P starts it) or an MCID.
DPDict* dpTagLeafFindAncestor(DPPage* page, const DPObj* leaf, const char* name);

// ---------------------------------------------------------------------------
// Walking the tree

// The root's kid count (1 for a single kid; 0 without information or K) and
// kid `index`; a single kid answers index 0 only (else error 19).
int32_t dpTagRootGetNumKids(DPDOC* doc);
DPObj* dpTagRootGetKid(DPDOC* doc, int32_t index);
// The element's kid count: K's length when an array, 1 for another K, 0
// without K or for a non-dictionary.
int32_t dpTagElemGetNumKids(const DPObj* element);
// Kid `index` of a K array (references resolved); the only kid of another K.
// None with error 35 for a non-dictionary or an element without K.
DPObj* dpTagElemGetKid(const DPObj* element, int32_t index);
// The 0-based page of the element's "Pg", or that of its nearest ancestor
// with one; -1 when none (a Pg that is no reference records error 35).
int32_t dpTagElemGetPageNum(DPDict* element);
// The leaf's text for the tag-tree output, at most size - 1 characters: a
// name's text, an element's tag name, "OBJR <Type>" for an object reference,
// "MCID <n>" for a marked-content id. The error is cleared afterwards.
void dpTagLeafToStr(const DPObj* leaf, char* buffer, int size);

// ---------------------------------------------------------------------------
// Marked content

// Stores under "StructDef" of the BDC's property dictionary the structure
// element its MCID names through the ParentTree (StructParents of the
// innermost form on the page's form stack that has one, else of the page).
// 0, or error 3 without tag information or for an MCID the ParentTree lacks.
int dpTagResolveMCID(DPPage* page, DPDict* properties);
// The element stored under "StructDef", or none.
DPDict* dpTagGetStructDef(DPDict* properties);
// A new array (the caller frees it) of the page's marked-content objects
// that belong to the leaf (StructDef the leaf, or without StructDef the
// leaf's MCID) and their count; none with count 0 (error cleared).
DPVisObj** dpTagLeafGetVisual(DPPage* page, const DPObj* leaf, int32_t* count);
// A new array (the caller frees it) of the page's marked-content objects
// (BDC) with the marked-content id `mcid` gives (an integer, or the MCID of
// a marked-content reference dictionary) whose StructDef, when it has one,
// is `element`, and their count; none with count 0 (error cleared).
DPVisObj** dpTagMcidGetMarks(DPPage* page, const DPObj* mcid, DPDict* element, int32_t* count);
// 1 with the three elements set when the leaf lies in a TD inside a TR
// inside a Table; 0 otherwise.
int dpTagGetTableCell(DPPage* page, const DPObj* leaf, DPDict** table, DPDict** row, DPDict** cell);

// ---------------------------------------------------------------------------
// Attributes

enum { DP_TAG_ATTRS_MAX = 50 };
// The attribute dictionaries of the element's "A" whose owner "O" is
// `owner`, at most DP_TAG_ATTRS_MAX, into array.
void dpTagElemGetAttrs(DPDict* element, const char* owner, int32_t* count, DPDict** array);
// The same for the ClassMap's dictionaries of the element's class names.
void dpTagElemGetClassAttrs(DPDict* element, const char* owner, int32_t* count, DPDict** array);
// The value of `key` in the first attribute dictionary of the owner that
// holds it (exactly `value` when one is given): those of A first, then
// those of the classes; none otherwise.
DPObj* dpTagElemFindAttr(DPDict* element, const char* owner, const char* key, const DPObj* value);
// The same, with the attribute dictionary that holds the value in holder.
DPObj* dpTagElemFindAttrIn(DPDict* element, const char* owner, const char* key, const DPObj* value,
                           DPDict** holder);
DPObj* dpTagGetLayoutAttr(DPDict* element, const char* owner, const char* key);
