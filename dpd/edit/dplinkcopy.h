// Named destinations across page copies: a copied link or outline item that
// names its destination through the source's Dests would find nothing in
// the target, so it is given the destination itself (deep-copied from the
// source, its page mapped to the imported page or to the recorded link id).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// The links of the target's pages dstFirst.. (copies of the source's pages
// srcFirst.., count of them) whose source link names its destination get
// the array the source's name stands for, paired link by link. 0 or the
// error code.
int dpDocLinksMakeNamedExplicit(DPDOC* dst, int32_t dstFirst, DPDOC* src, int32_t srcFirst,
                                int32_t count);
// The target's outline items: a name the source resolves (and the target
// does not) becomes the array itself; a page given by a recorded link id
// becomes the reference to the page carrying it (null when none). 0 or the
// error code.
int dpDocOutlineMakeNamedExplicit(DPDOC* dst, DPDOC* src);
