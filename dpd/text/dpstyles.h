// Named text styles of a document and the resolution of style values
// through Parent chains. The document store (NamedStyles) is not built yet:
// only the services the document module calls at open are declared for it.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// 1 when the ModDate kept in the private dictionary equals the Info ModDate.
int dpDocStylesAreCurrent(DPDOC* doc);
// 1 when the private dictionary holds NamedStyles.
int dpDocHasNamedStyles(DPDOC* doc);
// The document's named styles, or none.
DPDict* dpDocLoadNamedStyles(DPDOC* doc);
// Before a save (not a final one): puts NamedStyles and MaxGID into the
// private dictionary and hides NamedStyles' Galley entry; 0 or the error code.
int dpDocSaveNamedStyles(DPDOC* doc);
// Copies the Info ModDate into the private dictionary (styles active) or
// removes it there; 0 or the error code.
int dpDocStampStyles(DPDOC* doc);
// Registers a style dictionary (Type Galley, Field, Para or TextAttribs) met
// in a VanduObject mark of the page's content; 0 or the error code. Not
// built yet.
int dpStyleRegisterMarkDict(DPPage* page, DPDict* dict);

// ---------------------------------------------------------------------------
// Style resolution. A style is a dictionary that may name a "Parent" style;
// a key missing from a style is looked up in its Parent, the Parent's Parent
// and so on, then in the "Layout" attributes of the structure element under
// "StructDef", from the root's back down to the style's own. A chain that
// meets a dictionary a second time stops there. Getters answer their zero
// value for a missing style, key or a value of another kind, and record no
// error.

// The value of the key (a reference followed) and, in foundIn when given,
// the dictionary that holds it; none (foundIn none) when no level has it.
DPObj* dpStyleFindKey(DPDict* style, const char* key, DPDict** foundIn);
DPObj* dpStyleGetObj(DPDict* style, const char* key);
// An integer; an engine pointer value gives its low 32 bits.
int32_t dpStyleGetInt(DPDict* style, const char* key);
int32_t dpStyleGetIntDefault(DPDict* style, const char* key, int32_t def);
// An integer or real as a float.
float dpStyleGetReal(DPDict* style, const char* key);
// The text of a name value (borrowed from the name table), else none.
const char* dpStyleGetName(DPDict* style, const char* key);
// A new zero-terminated copy of a string value (free), else none.
char* dpStyleGetStr(DPDict* style, const char* key);
// The style's own "Parent" dictionary, else none.
DPDict* dpStyleGetParent(DPDict* style);
// 1 when the style has a "Parent" entry (also one holding null).
int dpStyleHasParent(DPDict* style);

// Alignment codes of a paragraph: 'L' Start, 'C' Center, 'R' End, 'F'
// Justify, 'A' JustifyAll, 'f' JustifyRight, 0 Auto. None gives 'L', an
// unknown name 0; an unknown code gives "Start" / "left".
int dpStyleAlignFromName(const char* name);
const char* dpStyleAlignToName(int code);
const char* dpStyleAlignToHtmlName(int code);

// Local styles, made in the style's own arena (the document's, for the
// document's styles, which then keeps them in its lists). The style itself
// when it already has a Parent, else a new dictionary whose Parent is it,
// kept in the document's list of child styles.
DPDict* dpStyleNewChild(DPDict* style);
// A dictionary to hold changed attributes: for a "Para" style a new one,
// a copy of the style when that has a Parent, else one whose Parent is the
// style, kept in the document's list of local paragraph dictionaries; for
// other types dpStyleNewChild. None (the error recorded) on failure.
DPDict* dpStyleNewLocal(DPDict* style);

// An engine pointer value (never written to a file) in the record; the
// record.
DPObj* dpObjSetPtr(const void* pointer, DPObj* record);
// Puts an engine pointer value; 0 or the error code, 0 for no dictionary.
int dpDictPutPtr(DPDict* dict, const char* key, const void* pointer);
