// What the files of the line builder share: the white-space test of line
// texts, the tolerance of equal measures and the line's text limit.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"

struct KVNPage;

// Counts the page's current run again from its head after a cut: its tail,
// length, the bounds before the tail and the line before it.
void pageRunRecount(KVNPage* page);

namespace kvnline {

constexpr float kTiny = 0.0005f;
constexpr int32_t kMaxLength = KVN_LINE_TEXT_SIZE - 1;  // 699 characters

inline bool isWhite(ichar c) {
    return c == KVN_WORD_SEPARATOR || c == KVN_GAP_SPACE || icisspace(c);
}

// A word's left edge along its line: the top-left corner.
inline float leftOf(const DPQuad& q) { return q.p1.x; }

}  // namespace kvnline
