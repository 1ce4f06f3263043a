// Line records made by hand in tests: owned, freed with their arrays, all
// fields zero and room for the most words and characters a line holds, so
// that a test writes the arrays directly.
#pragma once

#include <algorithm>
#include <memory>

#include "runway2/analysis/kvnline.h"

struct TestLineFree {
    void operator()(Line* line) const { lineFree(line); }
};
using TestLine = std::unique_ptr<Line, TestLineFree>;

// Null when there is no memory.
inline TestLine MakeTestLine() {
    TestLine line(lineCreate());
    if (!line || lineReserve(line.get(), KVN_LINE_MAX_WORDS, KVN_LINE_TEXT_SIZE - 1) != 0)
        return nullptr;
    std::fill_n(line->text, line->textRoom, ichar(0));
    std::fill_n(line->words, line->wordRoom, nullptr);
    std::fill_n(line->gaps, line->wordRoom, 0.0f);
    std::fill_n(line->offsets, line->wordRoom, 0.0f);
    std::fill_n(line->styles, line->wordRoom, uint8_t(0));
    std::fill_n(line->font, KVN_LINE_FONT_NAME, '\0');
    std::fill_n(line->currentFont, KVN_LINE_FONT_NAME, '\0');
    return line;
}
