// The result document: one element per start-up step, section and command,
// each with Status, Detail and Info children, and the writers every server
// step uses to fill it; writing it out (a file or standard output) and the
// progress-log line writer.
#pragma once

#include "zadevodediz/tscontext.h"

struct DPPage;
struct DPQuad;
struct DPRect;
struct DPVisObj;
struct EzxmlNode;
struct KVNChain;

// Status "OK" on the current result element (nothing without one).
void setResultStatusOK(ServerContext* ctx);
// Reports the current error: "%s: %s" (error name, message) to the log and
// standard error, Status "Error" and a Detail with the code on the current
// element, then the result document. With `exitFlag` the process ends with
// the error code. Answers 0.
int tsSetResultError(ServerContext* ctx, int exitFlag);
// The same report without writing the result document, for a failure the
// job goes on after (it writes the document once, at its end).
void tsAddResultError(ServerContext* ctx);
// Status "Warning" and a Detail with the code and text.
void tsSetResultWarning(ServerContext* ctx, int code, const char* text);
// An Info element with the text (nothing without a current element).
void tsAddInfo(ServerContext* ctx, const char* text);
// A child holding a copy of the text (in `arena`); the new child in `out`
// when given. 0, or 22 when it cannot be added.
int tsAddTextElement(KVNChain* arena, EzxmlNode* parent, const char* name, const char* text,
                     EzxmlNode** out = nullptr);
void tsAddIntAttr(EzxmlNode* element, const char* name, int value, KVNChain* arena);
// "%.2f" without trailing zeros; a negative zero is "0".
void tsAddRealAttr(EzxmlNode* element, const char* name, KVNChain* arena, float value);
// Top, Left, Bottom, Right with "%.4f", or "0.00" below 0.001 in magnitude.
int tsAddRectElements(const DPRect* rect, EzxmlNode* parent, ServerContext* ctx);
// Quad with Point children TL, TR, BR, BL.
int tsAddQuadElement(const DPQuad* quad, EzxmlNode* parent, ServerContext* ctx);
int tsAddOversetElement(DPVisObj* obj, EzxmlNode* parent, ServerContext* ctx);
void tsAddGidAttr(ServerContext* ctx, DPVisObj* obj, EzxmlNode* element);
void tsAddOidAttr(ServerContext* ctx, DPPage* page, DPVisObj* obj, EzxmlNode* element);
void tsAddOidAttrNamed(ServerContext* ctx, DPPage* page, DPVisObj* obj, EzxmlNode* element,
                       const char* name);
int tsAddBoolElement(ServerContext* ctx, EzxmlNode* parent, const char* name, int flag);

// Writes the result document: to `resultPath` (through a temporary file
// renamed over it, with the XML declaration), else to standard output (with
// the declaration when a command file was given). 0 or the error code; a
// result file that cannot be written ends the process when a command file
// was given (the text then goes to standard output), else the error is
// returned.
int tsWriteResults(ServerContext* ctx);
// Reports the pending error (or writes the document), then starts a new tree.
void tsFlushResults(ServerContext* ctx);
// A new empty result tree (the old one is freed); 0 or 4.
int tsNewResultTree(ServerContext* ctx);
// One line (at most 511 characters) to the progress log, or with a time
// stamp to standard error when none is open.
void tsProgressLog(ServerContext* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
