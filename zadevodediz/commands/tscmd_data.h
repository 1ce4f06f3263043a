// The data merge: the Data section of a command document filling a
// template PDF (tokens replaced by the values of their keys, texts by other
// texts), with reflow and fitting of the galleys it changed, and the
// callbacks the find-and-replace commands share with it.
#pragma once

#include <cstdint>
#include <string>

#include "global/text/ichar.h"
#include "zadevodediz/tscontext.h"

struct DPDict;
struct DPFont;
struct DPVisObj;
struct DPTLSelection;

// Failure callback of a replace pass (the replace-info's warning
// callback). Kind 1, a character the font lacks: the message "Character
// '%s' with code %d required to replace %s '%s' with '%s' is not available
// in font '%s'" (cut to 298 bytes on a character boundary) goes to the log
// and becomes error 15; answers 15. Other kinds: "Failed to replace ..." to
// the log; answers 22. 0 without a selection or context.
int tsReplaceFailed(int reason, DPTLSelection* sel, DPFont* font, void* ctx);
// After-replacement callback: the galley last changed is reported (OK,
// Warning 1 "Overset", or its fit pair given the current element) and the
// change count goes to the progress log. Nothing while no galley is set.
void tsAfterReplacement(ServerContext* ctx);
// Progress callback of the finds: the message to the progress log; 0.
int tsFindProgress(const char* message, int32_t page, void* ctx);

struct EzxmlNode;

// Per-match callback of a data-merge pass: sets the replace-info's text for
// the match (the replace-info's text callback form; `key` is the field's
// key, none for a match in plain text; *repeat set when the search must go
// on after the match).
typedef int (*TSMatchFn)(DPTLSelection* sel, const char* key, void* ctx, int32_t* repeat);

// The Data step of one page block (pages first..last, 0-based): every
// Replace element (token or text mode), then the reflow and fit lists, then
// ImageReplace and ObjectReplace. With a File child nothing is edited: the
// keys, images and objects found go into the fielded-XML template. Result
// elements go under `dataResult`. 0 or the code that ends the job.
int tsDataStep(ServerContext* ctx, EzxmlNode* data, EzxmlNode* dataResult, int32_t first,
               int32_t last);
// The galleys of the reflow list reflowed, then those of the fit list
// fitted and their fit reported on their result elements. 0 or the code.
int tsFinishGalleys(ServerContext* ctx);
// Writes the fielded-XML template to templatePath through a temporary file
// in its folder and frees the tree. 0, or 5 "Could not open xml template
// file %s" / "Could not generate the xml template file %s".
int tsWriteTemplate(ServerContext* ctx);
// Writes a generated command tree as tab-indented XML to `path` through a
// temporary file in its folder, renamed over it; `what` names the file in
// the messages: 5 "Could not open %s file %s" / "Could not generate the %s
// file %s". The tree stays the caller's. 0 or 5.
int tsWriteXmlTree(EzxmlNode* tree, const char* path, const char* what);
// One find-and-replace pass of the merge over first..last for the UTF-16
// wildcard pattern, each match handed to `perMatch`; logs the counts. 0,
// 19 "invalid page range", or the pass's error.
int tsDataReplace(ServerContext* ctx, int32_t first, int32_t last, TSMatchFn perMatch,
                  const ichar* pattern);
// The comma-separated ids of the galleys the selection touches.
std::string tsGalleyIds(DPTLSelection* sel);
// A field style's entry as text: a name's text, else a string's; "" when
// it has neither.
std::string tsFieldStyleWord(DPDict* field, const char* key);
// Token mode: the key of the match (the field's, or the token's text
// without white space and delimiters) looked up in the Replace element's
// values; the value (XHTML runs kept for tsApplyXhtmlValue) becomes the
// replacement; Repeat copies the paragraph for the next value. In template
// mode the key is listed instead and nothing changes. 22 without a
// selection or replace-info.
int tsReplaceToken(DPTLSelection* sel, const char* key, void* ctx, int32_t* repeat);
// Text mode: the Replace element's To text replaces the match.
int tsReplaceFromTo(DPTLSelection* sel, const char* key, void* ctx, int32_t* repeat);
// After a token's replacement: a pending XHTML value applied to the new
// text, and the paragraph of an empty value deleted when asked. 0 or the code.
int tsApplyXhtmlValue(DPTLSelection* sel, ServerContext* ctx);
// Attribute readers of Replace and value elements: Reflow ("Text" 0,
// "Line" 1, "Para" 2) and Align ("Center" 'C', "Left" 'L', "Right" 'R',
// "Full" 'F'), MatchCase and WholeWord ("true" 1, "false" 0); any case;
// other or absent values leave the outputs.
void tsReadReflowAlign(EzxmlNode* element, int32_t* reflow, int32_t* align);
void tsReadMatchOptions(EzxmlNode* element, int32_t* matchCase, int32_t* wholeWord);
// The template's Replace element with the same StartToken and EndToken as
// the command's, made when missing (none when memory runs out).
EzxmlNode* tsTemplateReplaceFor(ServerContext* ctx, EzxmlNode* templateData, EzxmlNode* replace);
// ImageReplace of the Data section over pages first..last: template mode
// lists each named image (exported through ImagePath when given), merge
// mode places the file given for an image's name in its box, or removes the
// image for an empty path. 0 or the first page's error.
int tsImageReplace(ServerContext* ctx, int32_t first, int32_t last);
// The same for one page (0-based) with the element holding the Image
// children and ImagePath. 0 or the code.
int tsImageReplacePage(ServerContext* ctx, int32_t page, EzxmlNode* element);
// The image file placed in the object's box on the page (0-based) as the
// engine's image insertion does it: fit mode 0 in the object's own box,
// with the vertical and horizontal alignment codes. 0 or the code.
int tsPlaceImageAt(ServerContext* ctx, int32_t page, DPVisObj* obj, const char* path, int fit,
                   int vAlign, int hAlign);
// The path given for an image name: the first Image child whose Name
// equals it (any case; *matched 1), else the first child named after it
// without a Name; none.
const char* tsFindImageValue(EzxmlNode* element, const char* name, int* matched);
// ObjectReplace: the page's named groups listed (template) or replaced by
// the file given for their name. 0 or the first error.
int tsObjectReplace(ServerContext* ctx, int32_t first, int32_t last);
