// Metadata and field commands: reading and storing entries of the document
// information dictionary, and listing the text-field styles in use.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h). The managed keys
// (CreationDate, Creator, Producer, ModDate) are never stored, but report OK.
int tsDumpMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsDumpAllMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsSetMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsSetAllMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsDocFields(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
