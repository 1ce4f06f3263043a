// Document assembly: files joined into a new file, pages of other files and
// blank pages inserted, a file re-saved without its unused objects, an image
// made the first page; and the page steps of the command document's
// Document element (pages deleted, inserted, added, boxes set).
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsCmdJoin(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdInsertPage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdOptimise(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdImageToPDF(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The steps of the Document element in their fixed order: every DeletePage,
// PDFInsert, AddNewPage and SetBBox child, each into a result element of its
// name (its Name attribute copied) under `result`; FieldGeom answers 26. The
// open document is re-wrapped after pages came or went. 0, or the code of the
// step that ended the run (its result element is then current).
int tsRunDocumentSteps(ServerContext* ctx, EzxmlNode* document, EzxmlNode* result);
