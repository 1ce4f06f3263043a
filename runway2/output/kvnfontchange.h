// Font-change markup: the nested start and end markup written between runs
// of text when font, style flags, colour, link, entity or footnote change;
// and what it reads of a text run: the style flags of its font and its colour.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNDoc;
struct StyleObject;

struct DPFont;
struct Word;
struct DPVisObj;
struct KVNInputMap;
struct KVNPage;
struct Runway;

// Style flags of a font as markup opens them.
enum : int32_t {
    KVN_STYLE_BOLD = 0x01,
    KVN_STYLE_ITALIC = 0x02,
    KVN_STYLE_SERIF = 0x04,
    KVN_STYLE_SANS_SERIF = 0x08,
    KVN_STYLE_MONOSPACED = 0x10,
    KVN_STYLE_SUPERSCRIPT = 0x20,
    KVN_STYLE_SUBSCRIPT = 0x40,
    KVN_STYLE_HIGHLIGHT = 0x80,
};

// Bold and italic from the font's descriptor and name; monospaced, else
// serif or sans serif (the input map's answer first, then the descriptor
// and the name); highlight while the runway highlights.
int32_t fontStyleFlags(DPFont* font, const char* name, const Runway* runway);
// 1 or 0. The input map (may be null) answers first; without an answer the
// descriptor flags decide (FixedPitch 1, Serif 2), serif also by a name
// holding "serif" but not "sans" (any case).
int fontIsSerif(KVNInputMap* map, uint32_t descriptorFlags, const char* name);
int fontIsMonospace(KVNInputMap* map, uint32_t descriptorFlags, const char* name);
// The input map's symbol answer; -1 without a map or an answer.
int fontUsesGlyphNames(KVNInputMap* map, const char* name);
// The colour that paints a text piece as 0xRRGGBB; 0 when it cannot be had.
// With cropWhite, near-white becomes light gray so that it stays visible.
int32_t pageTextColour(KVNPage* page, DPVisObj* text, int cropWhite);

// The font band of a size: the style's normal band within half a point of
// the document's body size; above it bands down to 1 at the largest size,
// below it bands up to the last at the smallest.
int32_t styleFontBandForSize(const KVNDoc* doc, const StyleObject* style, float size);

// The close side: writes the end markup of what the new state (flags, font
// statistic index, colour, link, size, entity, footnote reference) no
// longer has, together with everything nested deeper than a markup that
// ends or is about to start, deepest first, and forgets it in the style.
// Flags 0, font -1, colour 0, no link, size 0, entity 255 and footnote 0
// close everything. With font spans off the state changes alike but
// nothing is written. 0, or the code of the first failed write (the state
// then stays as it was).
int styleWriteFontChange(KVNDoc* doc, StyleObject* style, int32_t flags, int32_t fontIndex,
                         int32_t colour, void* link, float size, int32_t entity, int32_t footnote);

// One markup to open or close: borrowed texts, its nesting level (higher
// nests deeper), its kind (the fixed order in which markups of one level
// open together) and its order within its level: when it opened for open
// markup, the kind for markup about to open.
struct KVNMarkupPick {
    const ichar* start;
    const ichar* end;
    int32_t nesting;
    int32_t kind;
    uint64_t order;
};
// Orders KVNMarkupPick entries (shell_sort form) outermost first: nesting
// ascending, then order.
int compareMarkupNesting(const void* a, const void* b);

enum { KVN_RUN_MARKUP_SLOTS = 300 };
// The markup written before each part of the run's text object (the ends
// of what closes, then the starts of what opens), in the document's run
// markup slots: slot i, a new text or null for none, goes before part i;
// the caller writes and frees them (styleFreeRunMarkup). Null after an
// error, with every slot freed. extraFlags: superscript or subscript of
// the caller's word run.
ichar** styleWriteRunMarkup(KVNDoc* doc, StyleObject* style, Word* run, int32_t extraFlags);
// Frees and clears the document's run markup slots.
void styleFreeRunMarkup(KVNDoc* doc);
