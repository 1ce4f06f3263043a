// Text boxes edited by command: a box moved or resized, boxes chained into
// stories, one paragraph's settings changed, text fields made over spans.
// Text boxes are named by the OID strings and galley ids the listings
// report; each command reflows the text it changed.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPDOC;
struct KVNPage;
struct DPVisObj;
struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsCmdSetObjectBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdLinkGalleys(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdSetParaAttribs(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdAddFields(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The runway page (0-based), begun for editing with its engine page; the
// caller releases it (kvnPageRelease). None with the current error, a page
// beyond the document included.
KVNPage* tsEditPage(ServerContext* ctx, int32_t index);
// The text box (a Text group) an OID string names on the engine document,
// or none with error 3 naming the page or object that is missing or not a
// text box (error 36 for a string that is no OID).
DPVisObj* tsOidToTextBox(DPDOC* doc, const char* oid);
