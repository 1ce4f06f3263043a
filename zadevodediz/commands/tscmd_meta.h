// Metadata and field commands: reading and storing entries of the document
// information dictionary, and listing the text-field styles in use.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;
struct DPObj;

// Handlers of the command table (see tsdispatch.h). The managed keys
// (CreationDate, Creator, Producer, ModDate) are never stored, but report OK.
int tsDumpMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsDumpAllMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsSetMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsSetAllMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsDocFields(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The element one field style is written into by fieldAttrToXml.
struct TSFieldWriter {
    ServerContext* ctx;
    EzxmlNode* field;  // the Field element
};
// Writes one entry of a field style (a dictionary-walk callback; `state` is a
// TSFieldWriter): Description becomes the element's text, Align an attribute
// Left, Right, Auto or Center, other integers, strings and names attributes of
// the key's name. Type, other values and keys that are not XML names are
// skipped. Answers 0, so the walk goes on.
int fieldAttrToXml(const char* key, DPObj* value, void* state);
