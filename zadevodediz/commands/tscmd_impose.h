// Imposition: the open document laid out on sheets as saddle-stitched
// booklets or n-up, the sheet document then becoming the open document; and
// the pages of two files placed side by side on the open document's pages.
#pragma once

#include <cstdint>
#include <vector>

#include "zadevodediz/tscontext.h"

struct DPDOC;
struct DPImposeRequest;
struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsCmdImposeBooklet(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdImposePDF(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsImposeFiles(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// A new sheet document from the new-document template, its first page scaled
// to the size the command document's Input/NewDocument asked for. The caller
// frees it (dpDocFree) or hands it over; none with the error recorded.
DPDOC* tsNewSheetDocument(ServerContext* ctx);
// Margin's Top, Left, Bottom and Right (all required when Margin is there)
// and Border into the request; without Margin the margins stay and the
// border is -1. 0, 11 "Unable to read xml file, <%s> tag missing for <%s>"
// naming the first missing edge, or 24 for a value that is not a number.
int tsReadImposeMargins(EzxmlNode* command, DPImposeRequest* request);

// The page-order lists of a booklet: 0-based source pages, -1 an empty half;
// consecutive pairs are the left and right halves of one sheet side, each
// list starts on a new side.
struct TSImposeOrder {
    std::vector<std::vector<int32_t>> lists;
    int32_t outputPages = -1;  // sheet sides to make; -1 the engine's default
};
// From the Pages elements (a number counts when a space follows it), else
// from PagesPerBooklet over `pageCount` pages. 0 or 24 for a number that is
// not one.
int loadImposePageOrder(EzxmlNode* command, int32_t pageCount, int duplex, TSImposeOrder* order);
