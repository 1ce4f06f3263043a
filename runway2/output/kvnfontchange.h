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

// Writes the markup that closes what is open and opens the new state. With
// nothing open and nothing new (flags 0, font -1, colour 0, no link) it
// writes nothing and answers 0.
int styleWriteFontChange(KVNDoc* doc, StyleObject* style, int32_t flags, int32_t fontIndex,
                         int32_t colour, void* link, float size, int32_t entity, int32_t footnote);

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
