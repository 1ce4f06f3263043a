// Display items.
#include "runway2/kvnditem.h"

#include "global/kvnerror.h"

int dItemOutput(DItem*, StyleObject*, int) { return KVN_PENDING("dItemOutput"); }

// The cast drops the macro's value, since nothing is returned here.
void dItemListsClearDone(DItem**, int32_t) { (void)KVN_PENDING("dItemListsClearDone"); }
