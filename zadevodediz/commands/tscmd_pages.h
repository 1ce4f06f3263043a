// Page structure commands: rotating, deleting, extracting and flipping pages,
// setting and reporting their boxes, counting them; and the re-wrapping of
// the engine document in a new runway document after pages came or went.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPPage;
struct DPRect;
struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsCmdRotatePages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdDeletePage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdExtractPage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdCrop(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdSetBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdPageBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdHorizontalFlip(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdNumPages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The open document's engine document handed to a new KVNDoc that owns it
// (the runway's page count follows the engine's); the path macros see stays.
// 0 or the code.
int tsRewrapDocument(ServerContext* ctx);
// Sets the CropBox (type null or "CropBox"), TrimBox or BleedBox of the page
// to the rectangle given on the page as displayed (mapped into its unrotated
// space) and marks the page modified; another type changes nothing. 0 or the
// code.
int tsSetPageBox(ServerContext* ctx, int32_t index, const char* type, const DPRect* rect);
// The page box of that name (MediaBox, BleedBox, TrimBox, the boxes measured
// on the content or computed from crop marks, else the CropBox) in the
// page's unrotated space; `present` tells whether the page has it. A
// measured box the page has nothing for is all zeros. 0 or the code (a page
// whose content cannot be parsed).
int tsResolvePageBox(DPPage* page, const char* name, DPRect* out, int* present);
