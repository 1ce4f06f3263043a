// The word list of a page: one record per engine text object in page space,
// with its text, font, size, colour and box, filtered (off the page, too
// small, invisible, drawn twice over itself), split at hyperlink areas and
// optionally sorted by position. Everything later in the page analysis
// reads it.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPObj;
struct DPVisObj;
struct KVNPage;

// Characters with a meaning of their own in word and line texts: a space
// the analysis found between characters that stand apart, and the word
// separator of line texts. Both count as white space.
enum : ichar {
    KVN_WORD_SEPARATOR = 0xE000,
    KVN_GAP_SPACE = 0xE001,
};

// Style bits of a word, set by line building.
enum : uint8_t {
    KVN_WORD_SUPERSCRIPT = 0x20,
    KVN_WORD_SUBSCRIPT = 0x40,
};

// One entry of a page's word array; copied by value when the array is
// compacted or sorted.
struct Word {
    const char* statName;  // the font's name in the statistics (borrowed); null in keep-all builds
    uint16_t lastPart;     // parts of the text object minus 1
    uint8_t style;         // 0, KVN_WORD_SUPERSCRIPT or KVN_WORD_SUBSCRIPT
    uint8_t entity;        // 0xFF: none
    uint8_t marked;        // grouped by pageMarkWordsInRect
    uint8_t spaceAfter;    // followed by a space in its line
    int16_t refNumber;     // index in the document's footnote texts; 0 none
    uint8_t removed;       // a duplicate found while building, or taken out of the content
    uint8_t baselineKnown;  // baseline below is measured
    // Written by an entity call away from its galley (a byline inside body
    // text): the galley's own output passes over it.
    uint8_t taken;
    float baseline;         // y of the first character's origin as displayed
    DPVisObj* textObject;  // the engine text object; null means no word
    DPFont* font;          // of the text object's first part
    float size;            // in points
    DPQuad quad;           // through the page transform
    DPRect box;            // bounds of the quad
    int32_t colour;        // 0xRRGGBB
    ichar* text;           // in the page arena
};

// Builds the page's word list (keepAll: only the gathering, geometry and
// size filters; words get no statistics name, colour count or text). An
// existing list is not gathered again but filtered again. 0 or the error
// code; a failure leaves the list empty (4 "Word list" without memory).
int pageBuildWordList(KVNPage* page, int keepAll);
// Fills one entry from its text object.
void wordListAddTextObject(KVNPage* page, Word* word, int keepAll);
// Copies the text object's quad into the word through the page transform.
void fragLoadQuad(KVNPage* page, Word* word);
// Sorts the words whose box lies inside the rectangle by position: in their
// own slots (inPlace 1) or gathered into one marked run after the words
// that came before the first of them (0). 0 or the error code.
int pageMarkWordsInRect(KVNPage* page, const DPRect* rect, int inPlace);
// The private property object (structure tag) of the word's text object, or
// null.
DPObj* wordGetProps(const Word* word);
// Position order of words (shell_sort form): on one line (vertical overlap
// above half the smaller height) by left edge, else the higher first.
int compareWordsByPosition(const void* a, const void* b);
