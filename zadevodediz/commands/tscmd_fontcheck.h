// The font flight check: whether the document's fonts (all of them, those
// of its text fields, or those of the merge tokens between a start and an
// end token) can show the characters of a reference PDF, are embedded and
// carry ToUnicode maps; and the document's colour spaces. Run by the "Font
// Check" command and by the Output element's FontCheck step.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPFontAudit;
struct DPTokenTextInfo;
struct EzxmlNode;

// With `commandFlag` `element` is the command element and the results go
// into `currentResult`; without it `element` is the Output element, and only
// its FontCheck child (none: nothing, 0) is run into a new FontCheck
// element. `currentResult` is put back except after 12 (no CharsetPDF) and
// 15 (no such file), which leave it on the failed Fonts element. 0, 12, 15
// or the error of the last engine check.
int tsFontCheck(EzxmlNode* element, ServerContext* ctx, int commandFlag);
// One audit entry as a Font element with its six Check children in
// `currentResult`. 0 or the error code.
int tsAddFontAudit(ServerContext* ctx, const DPFontAudit* audit);
// The names joined with ", " as the element's text, at most 255 bytes: a
// name that does not fit ends the list. 0 or the error code.
int tsJoinNames(ServerContext* ctx, EzxmlNode* element, char* const* names, int32_t count);
// The same for the fields' names (UTF-16), at most 1,023 bytes.
int tsJoinFieldNames(ServerContext* ctx, EzxmlNode* element, const DPTokenTextInfo* fields,
                     int32_t count);
// Handler of "Font Check" (see tsdispatch.h): Status OK when the check
// answers 0.
int tsCmdFontCheck(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
