// Internals the files of the text-line bidi module share: the paragraph
// text handed to ICU (one code unit per char, and a tab before a char whose
// tabs are still to be made) and the bidi objects.
#pragma once

#include <unicode/ubidi.h>

#include <cstdint>
#include <vector>

struct DPTLine;
struct DPVisObj;

// One paragraph's lines and their text: controls as separators (a final
// paragraph end as U+2029, other breaks as U+2028), synthetic spaces as
// spaces, characters beyond the BMP as U+FFFD. A char that carries tabs
// still to be made (a page's tab marks, before its line is laid out again)
// is read after a tab, which ICU takes as the segment separator it is;
// that tab stands for no char of the line.
struct TLParaText {
    std::vector<DPTLine*> lines;
    std::vector<int32_t> offsets;  // each line's first unit in `text`
    std::vector<int32_t> units;    // each line's units in `text`
    std::vector<int32_t> charOf;   // each unit's char in its line, -1 for none
    std::vector<UChar> text;
    int32_t chars = 0;  // the chars of the lines
    // The lines from `from` up to the next paragraph; false without text.
    bool build(DPTLine* from);
};

// A bidi object closed with its holder.
struct TLBidi {
    UBiDi* p;
    explicit TLBidi(UBiDi* bidi) : p(bidi) {}
    TLBidi(const TLBidi&) = delete;
    TLBidi& operator=(const TLBidi&) = delete;
    ~TLBidi() {
        if (p) ubidi_close(p);
    }
};

// A bidi object for texts up to `length` units; none on failure.
UBiDi* tlBidiOpen(int32_t length);
// Sets the paragraph (default left to right, insert-marks option, inverse
// mode when asked); 1, or 0 on an ICU error.
int tlBidiSetPara(UBiDi* bidi, const TLParaText& para, bool inverse);
// For display: every char of the line from its reading code, right-to-left
// chars with a mirror image showing it (marked DP_TEXT_MIRROR_SHOWN).
void tlBidiShowMirrored(DPTLine* line);
// Chars marked as showing their mirror image take their reading code
// again; true when one did.
bool tlBidiRestoreCodes(DPTLine* line);
