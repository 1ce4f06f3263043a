// Named text styles of a document and the resolution of style values
// through Parent chains. The document keeps its named styles (NamedStyles in
// its private dictionary) as one array per type name ("Galley", "Field",
// "Para", "Bullet" or any Type met in a mark), newest last; look-ups run
// newest first.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct DPMatrix;

// 1 when the ModDate kept in the private dictionary equals the Info ModDate
// (as UTF-16 text); 0 otherwise or when either is missing.
int dpDocStylesAreCurrent(DPDOC* doc);
// 1 when the private dictionary holds NamedStyles.
int dpDocHasNamedStyles(DPDOC* doc);
// At open: the private dictionary's NamedStyles, or none. A stored "Galley"
// array (galley styles come back from the page marks) raises MaxGID to its
// largest ID and is emptied.
DPDict* dpDocLoadNamedStyles(DPDOC* doc);
// Before a save (not a final one): puts NamedStyles and MaxGID into the
// private dictionary and hides NamedStyles' Galley entry from the writer;
// 0 or the error code.
int dpDocSaveNamedStyles(DPDOC* doc);
// When the Info dictionary has a ModDate: copies it into the private
// dictionary while document styles are active, else removes it there; 0 or
// the error code.
int dpDocStampStyles(DPDOC* doc);
// Registers a style dictionary (Type Galley, Field, Para, TextAttribs or any
// other) met in a VanduObject mark of the page's content, while the page is
// parsed: a Galley takes the page (a duplicate or out-of-range id a new one,
// without links) and becomes the current galley; a Para names the page's
// Para resource that becomes the current paragraph (a parentless one
// also joins the Para array once, one with a Parent the local list); TextAttribs become the
// current attributes; others join NamedStyles. 0 or the error code (error 3
// for a Para mark without Name).
int dpStyleRegisterMarkDict(DPPage* page, DPDict* dict);
// After a Para mark naming the dictionary is written: its Parent, when not
// yet in the "Para" array, is registered: a Parent with a Parent of its own
// becomes the page parse's current paragraph (when a parse runs) and joins
// the local paragraph list without "EditCount"; any other is appended to
// the array. A dictionary without Parent (or its own Parent) is left
// alone. 0 or the error code.
int dpStyleRegisterPara(DPPage* page, DPDict* para);

// ---------------------------------------------------------------------------
// The store. None of these loops on a malformed store: entries that are not
// dictionaries (or references to them) are passed over.

// The array of the type, made when missing (or not an array); none without
// a document or type, or on failure.
DPArray* dpStyleGetNamedArray(DPDOC* doc, const char* type);
// Appends the dictionary to its document's array of the type: as a
// reference when it has an object id, else directly. 0 or the error code.
int dpStyleAddNamed(const char* type, DPDict* dict);
// The newest style of the type whose entry under the key equals the value
// (same type, equal value); a "Para" miss goes on through the document's
// local paragraph dictionaries, oldest first. None for missing names.
DPDict* dpStyleFind(DPDOC* doc, const char* type, const char* key, const DPObj* value);
// dpStyleFind with "ID" = |id|.
DPDict* dpStyleFindByID(DPDOC* doc, const char* type, int32_t id);
// 1 when every entry of the candidate is in the style with a matching value:
// "Name", engine pointers and references are not compared, "FontName"s
// match as normalised font names ignoring case, reals within 1.
int dpStyleMatches(DPDict* style, DPDict* candidate);
// The newest style of the type that matches the dictionary (as above).
DPDict* dpStyleFindMatching(DPDOC* doc, const char* type, DPDict* dict);
// The first non-zero answer of the callback over the type's styles, newest
// first; 0 when none.
typedef intptr_t (*DPStyleFindProc)(const char* key, DPDict* style, void* data);
intptr_t dpStyleFindWith(DPDOC* doc, const char* type, DPStyleFindProc proc, void* data);
// One more than the largest integer "ID" of the type's styles and the
// document's field-id offset; when that is 0, the array's length + 1; -1 for
// missing arguments.
int32_t dpStyleNextNumber(DPDOC* doc, const char* type);
// dpStyleNextNumber for styles made one after another, without a walk over
// the array each time. The record (zeroed at first) notes the array as the
// last style made left it; while the array is that one, of that length, the
// noted style its last entry with its number unchanged and the field-id
// offset unchanged, the answer is the noted number + 1 (INT32_MAX at most),
// which is what the walk would find. A style's id changed in place inside
// the array is not seen: keep a record only while nothing else edits the
// type's styles. A null record walks.
struct DPStyleNumbering {
    DPArray* array;  // none until a made style is noted
    int32_t count;
    DPDict* last;    // the style noted, the array's last entry then
    int64_t offset;  // the document's field-id offset then
    int32_t next;    // the number answered last
};
int32_t dpStyleNextNumberKept(DPDOC* doc, const char* type, DPStyleNumbering* kept);
// Notes the style just added to the end of the type's array with the number
// the record answered last (made at least 1); any other state forgets the
// record, so the next answer walks.
void dpStyleNumberingNote(DPDOC* doc, const char* type, DPStyleNumbering* kept, DPDict* made);

// Making styles. A new indirect dictionary named type + next number with
// "Type" the type (not yet in the array); none on failure.
DPDict* dpStyleCreateNamed(DPDOC* doc, const char* type);
// The made-up paragraph style for a font and size: without a name an
// existing parentless Para style of that font and size (within 5e-4);
// otherwise a new one named `name` or the next free "PStyle%d", with
// FontSize, FontName and Font, LeadingMode Auto and Leading 1.2, appended
// to the Para array. None on failure.
DPDict* dpStyleCreatePara(DPDOC* doc, const char* name, DPFont* font, float size);
// For a style with a Parent: dpStyleNewLocal of the Parent with the style's
// own entries copied in; otherwise dpStyleNewLocal of the style.
DPDict* dpStyleDupLocal(DPDict* style);
// "FontName" (the font's name, when it has one) and "Font" (the pointer);
// 0 or the error code.
int dpStyleSetFont(DPDict* style, DPFont* font);
// The "Font" pointer through the chain, else the font loaded from the
// "FontName" found through the chain (dpStyleLoadFont); none.
DPFont* dpStyleGetFont(DPDict* style);
// The font named by "FontName" (a name) through the chain: the document's
// font, else the installed one; the style then holds its FontName and Font.
DPFont* dpStyleLoadFont(DPDict* style);
// True only for the name "DeletePara".
int dpStyleIsDeletePara(const char* name);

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

// The numbers of the style's array entry of exactly n numbers (references
// followed) in out, and the array; none when the entry is not one.
DPArray* dpStyleGetNumbers(DPDOC* doc, DPDict* style, const char* key, float* out, int32_t n);

// Transforms the style's own "BBox" (the bounds of its turned corners) and
// "Quad" by the matrix, once per transform round of the document
// (dpVisTransformBegin): the style then holds the round under "ModCount"
// (an engine value, never written). 0 or the error code; 0 for no style.
int dpStyleApplyMatrix(DPDOC* doc, DPDict* style, const DPMatrix* matrix);
// The same on the newest named style of the type with that id.
int dpStyleApplyMatrixByID(DPDOC* doc, const char* type, int32_t id, const DPMatrix* matrix);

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
