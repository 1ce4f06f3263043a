// PDF/A-1b output: the conversion that removes or rewrites what PDF/A
// forbids before a save in PDF/A mode (annotations, actions, transparency,
// marked content, colours outside Gray and RGB, optional content, embedded
// files), the sRGB output intent and the file identifier; and the XMP
// metadata packet.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "dpd/write/dpserialise.h"
#include "global/text/ichar.h"

// Turns the document into one that claims PDF/A-1b when saved; 0 or the
// error code.
int dpDocConvertToPDFA(DPDOC* doc, SzRenderCallback render, SzInlineImageCallback inlineImage, void* user);
// Conversion steps, named so that they can be run and checked one by one.
//
// The sRGB output intent's profile stream: "outputintent.txt" of the
// built-in fonts directory compressed into a new stream (N 3, Range 0 1 0 1
// 0 1) that the intent's DestOutputProfile names. 0; 10 "output intent file
// missing addOutputProfileStream()" without the file; else the failing
// step's code.
int addOutputProfileStream(DPDOC* doc, DPDict* intent);
// One annotation (or a field dictionary of the form, which has no subtype)
// made fit: flags (Print set; Hidden, Invisible, NoView, ToggleNoView
// cleared; a Link exactly Print, a Text also NoZoom and NoRotate), a
// widget's appearance reduced to its normal one with its fonts embedded,
// reset and script actions and AA removed, transparency groups of the
// normal appearance removed. 0; 50 when a widget's appearance font cannot
// be made fit; else the failing step's code.
int dpAnnotMakePDFACompatible(DPDOC* doc, DPDict* annot);
// After the appearances were written before a save: every annotation's
// appearance dictionary holds N alone, a button's N a state dictionary.
// 0; 50 when an appearance shows text in a font it does not embed; else
// the error code.
int dpDocTrimPDFAAppearances(DPDOC* doc);
// What in the resources (forms, patterns and Type 3 fonts followed) draws
// with transparency, as words for a message ("an image with a soft mask",
// "a transparency group", "a transparent graphics state"), or none.
const char* dpResourcesUseTransparency(DPDOC* doc, DPDict* resources);
// Last before writing: 90 naming the page and what it keeps when a page's
// resources still hold transparency the conversion could not flatten (a
// file claiming PDF/A must not), else 0.
int dpDocRefuseTransparentResources(DPDOC* doc);
// Every field of the array (kids first) made fit; a field whose page is
// missing or cannot be resolved leaves the array; an element that is not a
// dictionary stays. 0 or the first error.
int dpAnnotKidsMakePDFACompatible(DPDOC* doc, DPArray* fields);
// The display list from `first` (its siblings, groups walked) made fit:
// marked-content brackets removed, transparent objects rasterised through
// the render callback, colours brought to Gray or RGB, text fonts embedded,
// inline images in other spaces converted by the inline-image callback.
// 0; 90 naming the page and the object's kind when an object must be
// rasterised without a render callback or its rendering fails; else the
// failing step's code.
int makeVisListPDFACompatible(DPPage* page, DPVisObj* first, SzRenderCallback render,
                              SzInlineImageCallback inlineImage, void* user);
// The text's fill and stroke colours in Gray or RGB; 0.
int makeTextColoursPDFACompatible(DPPage* page, DPVisObj* text);
// The path's fill and stroke colours in Gray or RGB (pattern paints stay);
// 0.
int makePathColoursPDFACompatible(DPPage* page, DPVisObj* path);
// A stencil mask's painting colour in Gray or RGB; a pattern paint is
// rasterised and *handled set. Answers the object standing in the image's
// place (the new image when rasterised), none on failure.
DPVisObj* makeImageMaskColourPDFACompatible(DPPage* page, DPVisObj* image, SzRenderCallback render,
                                            void* user, int* handled);
// An inline image made fit: a stencil mask as above, else an image in a
// space other than Gray or RGB through the inline-image callback. Answers
// the object in its place (itself when the callback replaced it in the
// list, the object before it), none on failure.
DPVisObj* makeInlineImagePDFACompatible(DPPage* page, DPVisObj* image, SzRenderCallback render,
                                        void* user, SzInlineImageCallback inlineImage);
// Renders the object into a PNG file through the callback (the file a
// temporary file of the document) and puts the picture in its place; the new
// image object, or none with the error recorded.
DPVisObj* renderVisToImage(DPPage* page, DPVisObj* object, SzRenderCallback render, void* user);
// Puts the PNG file in the object's place, fitted into its box with its
// alignment; the new image object, or none (10 "arguments missing for
// replaceVisWithImage" without page, path or object).
DPVisObj* replaceVisWithImage(DPPage* page, const char* path, DPVisObj* object);
// Builds the XMP metadata packet from Info and attaches it to the catalogue;
// 0 or the error code.
int dpDocAddPDFAMetaData(DPDOC* doc);
// The text of an Info entry made fit for the XMP packet: the characters
// that are control characters or that XML cannot hold are dropped (when any
// were, the repaired text is stored back into the Info entry as a PDF text
// string, so that Info and packet agree), the rest is UTF-8 with "&", "<"
// and ">" escaped. A new text the caller frees; none when memory runs out.
char* escapeApersandsInString(DPDOC* doc, const char* key, const ichar* text);
// The Info date under the key in the XMP form, "2021-03-04T05:06:07+01:00"
// or "2021-03-04T05:06:07Z". The Info entry is rewritten where readers
// would not find the packet's instant in it: no zone gets "Z", a "Z" after
// or before a zone goes ("+01'30'Z" gives "+01'30'", "Z00'00'" gives "Z"),
// and a date that cannot be read (fields or zone out of range, no date at
// all) is replaced by the current date in both. A new text the caller frees;
// none when the document has no Info dictionary or no such entry, or when
// memory runs out.
char* infoDateToXMPDate(DPDOC* doc, const char* key);
