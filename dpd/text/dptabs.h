// Paragraph tab stops. A paragraph's stops are the "Tabs" array of its
// Para dict (through its style chain), small dictionaries in the order they
// were added: "Type" (/Left, /Right, /Center, /Decimal or /Special; any
// other or none reads as Left), "Pos" (points from the galley's left edge;
// unreadable reads as 0), "Name" (the list bullet's stop is named Bullet),
// "TabLeader" (Unicode value of the leader char, 0 for none) and
// "TabTrailers". Inside the program a type is a letter: 'L', 'R', 'C', 'D'
// or 'S'. A paragraph without a Tabs array uses the document's default
// paragraph dictionary: 50 Left stops every 72 points, 72 to 3600.
//
// Every operation accepts null dicts and stops and then does nothing or
// answers none (the type 'L', TabInheritsFID 1).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPTLine;
struct DPVisObj;

// One stop.
int dpTabGetType(DPDict* stop);
int tabGetType(DPDict* stop);
void dpTabSetType(DPDict* stop, int type);
float dpTabGetPos(DPDict* stop);
void dpTabSetPos(DPDict* stop, float pos);
uint16_t dpTabGetLeader(DPDict* stop);
void dpTabSetLeader(DPDict* stop, uint16_t code);

// A paragraph's stops.
DPArray* dpParaGetTabs(DPDict* para);
int32_t dpParaGetTabInheritsFID(DPDict* para);
// The first stop in array order closer to the position than the tolerance;
// none for position 0, no stops or no match.
DPDict* dpParaFindTab(DPDict* para, float pos, float tolerance);
DPDict* dpParaFindTabByName(DPDict* para, const char* name);
// The nearest stop more than 0.05 to the right of the position (less than
// 1,000,000 beyond; the earlier of two at the same distance). A dict with
// no Tabs array uses the document's default stops; an empty array has
// none.
DPDict* dpParaGetNextTab(DPDict* para, float pos);
// The stop within 0.01 of the position takes the type (its Pos kept), else
// a new stop is appended (the array made when missing). The stop, or none
// on failure (the error recorded).
DPDict* dpParaAddTab(DPDict* para, int type, float pos);
// The same, naming the stop.
DPDict* dpParaAddNamedTab(DPDict* para, int type, const char* name, float pos);
// Removes that very stop (by identity), closing the gap.
void dpParaRemoveTab(DPDict* para, DPDict* stop);
// Moves every stop of the line's paragraph but the Bullet stop by the
// distance (a stop without a readable Pos gets the distance itself).
void dpTLShiftParaTabs(DPTLine* line, float distance);
// Moves every stop of the line's paragraph to its position times the scale.
void dpTLScaleParaTabs(DPTLine* line, float scale);
// The list bullet's stop of the line's paragraph: taken out / put at the
// position as a Left stop named Bullet (the paragraph's own stops, copied
// from its style first). 0 or the error code.
int dpTLRemoveBulletTab(DPTLine* line);
int dpTLSetBulletTab(DPTLine* line, float pos);

// Makes the document's default paragraph dictionary with its 50 stops,
// kept only when all were made; 0 or the error code.
int dpDocCreateDefaultTabs(DPDOC* doc);
// The document's default paragraph dictionary (borrowed), or none.
DPDict* dpDocGetDefaultPara(const DPDOC* doc);
// Forgets the default dictionary of a document being freed (of every
// document for none).
void dpTabsForgetDoc(const DPDOC* doc);

// Turns a char object into the engine's tab char: the old char recorded as
// used in its font, a single code 9 (glyph 9) in the edit-control font, and
// its TextAttribs' "Len" 0. 0 or the error code.
int dpTextMakeTab(DPPage* page, DPVisObj* text);
