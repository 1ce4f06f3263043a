// Text of a parsed page drawn into a test band as the display-list walk
// draws it, object by object through the text run entry.
#pragma once

#include <gtest/gtest.h>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "rip/text/riptextrun.h"
#include "tests/rip/ripbandfixture.h"

// The page's first text object, or none.
inline DPVisObj* FirstText(DPPage* page) {
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT) return o;
    return nullptr;
}

// Draws every text object of the page; each must succeed. The stored font
// left current loses its lock afterwards, as a finished render leaves it.
inline void DrawTexts(TestBand& band, DPPage* page) {
    band.ctx->page = page;
    ripDefaultCallbacks(&band.ctx->callbacks);
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (o->kind != DP_VIS_TEXT) continue;
        kvnErrorClear();  // each object starts clean
        band.ctx->current = o;
        EXPECT_EQ(ripDrawTextRun(band.ctx, o, &band.ctx->callbacks, nullptr), 0) << kvnErrorText();
    }
    if (auto* f = static_cast<StoredFont*>(band.ctx->currentFont)) f->locks--;
    band.ctx->currentFont = nullptr;
}
