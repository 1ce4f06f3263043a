// Deep copy of values between documents. The dictionary merge
// (dpDictCopyContents) lives with the dictionaries.
#pragma once

#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dptypes.h"

struct XRefImports;

// Copies the value from the source document into the destination; the copy
// goes to out (a null value when the copy fails). 0 or the error code.
int dpObjDeepCopy(DPDOC* dst, DPDOC* src, const DPObj* value, DPObj* out, int flag);
// Frees the list of objects a document imported from other documents.
void dpXRefFreeImports(XRefImports* imports);
