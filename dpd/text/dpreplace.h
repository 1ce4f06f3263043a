// The replace-info record: one find-and-replace request (replacement text,
// attributes to give it, reflow and alignment) and the list of what the
// replacement changed. Only the record's life and its change list are built
// so far; the in-place replace comes with text-line editing.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPColour;
struct DPFont;
struct KVNBuff;

// Kinds of change-list entries.
enum { DP_CHANGE_TEXT = 1, DP_CHANGE_LINK = 2, DP_CHANGE_KEY = 4 };

struct DPReplaceInfo {
    const ichar* text;       // caller's; null when only attributes change
    void* styledChars;       // caller's styled replacement, or null
    DPFont* font;            // none when null
    void* fontListEntry;     // entry in the system font list, or null
    const char* fontFamily;  // takes precedence over font when not empty
    int32_t fontStyle;       // 0 Normal, 1 Bold, 2 Italic, 3 Bold Italic, -1 none
    float fontSize;          // 0 for none
    DPColour* fillColour;    // null for none
    DPColour* strokeColour;  // null for none
    int32_t removeStroke;
    int32_t removeFill;
    int32_t align;       // 'L', 'C', 'R', 'F' or 0
    int32_t reflowMode;  // 0 Text, 1 Line, 2 Para
    void* fitting;       // owned (malloc'ed by the caller); freed with the record
    uint8_t charSpacingSet, wordSpacingSet, horizScaleSet;
    float charSpacing, wordSpacing;  // thousandths of the font size
    float horizScale;                // percent
    int32_t count;                   // replacements made; kept by the callers
    uint8_t changed;                 // set by a replace that changed anything
    KVNBuff* changes;                // owned change list
    void (*onChange)(void* user);
    void* userData;
};

// A zeroed record with an empty change list and fontStyle -1; null with
// error 4 when out of memory. Free it with dpReplaceInfoFree (null allowed).
DPReplaceInfo* dpReplaceInfoCreate();
void dpReplaceInfoFree(DPReplaceInfo* info);
