// Text export commands: the editable text of pages written into the result
// document, galley by galley, with fitting settings, paragraph settings,
// paragraphs with their field ids and lines down to single characters with
// their positions; and the galleys' vertical alignment and fitting alone.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPVisObj;
struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsExportText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsExportTextAlign(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// One page of each: 0 or the error code.
int exportTextPage(ServerContext* ctx, int32_t index, EzxmlNode* command);
int exportTextAlignPage(ServerContext* ctx, int32_t index);
// TextAlign (with the galley's OID when `withOid`) and Fitting under
// `parent`; 0 or 22 when an element cannot be added.
int writeTextAlign(ServerContext* ctx, EzxmlNode* parent, DPVisObj* galley, int withOid);
