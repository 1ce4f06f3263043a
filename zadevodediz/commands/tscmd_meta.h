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

// What dumpMetaEntry writes into: the result element, the date format and
// the first error met.
struct TSMetaWriter {
    ServerContext* ctx;
    struct DPDOC* doc;
    EzxmlNode* result;
    const char* format;
    int rc;
};
// Writes one entry of the document information for "Dump All Meta" (a
// dictionary-walk callback; `state` is a TSMetaWriter): a string entry
// becomes a Value element with its Key, a date (a key ending in its first
// "Date") formatted. Other values are skipped. Answers 1 to stop the walk
// after an error (kept in rc), else 0.
int dumpMetaEntry(const char* key, DPObj* value, void* state);

// The element one field style is written into by fieldAttrToXml.
struct TSFieldWriter {
    ServerContext* ctx;
    EzxmlNode* field;  // the Field element
};
// Writes one entry of a field style (a dictionary-walk callback; `state` is a
// TSFieldWriter): Description becomes the element's text, Align an attribute
// Left, Right, Auto or Center, other integers, strings and names attributes of
// the key's name (bytes a name cannot hold as "_xHH_", as the dictionary
// dump writes them). Type and other values are skipped. Answers 0, so the walk goes on.
int fieldAttrToXml(const char* key, DPObj* value, void* state);
