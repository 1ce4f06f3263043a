// The replace-info record and the in-place replace: one find-and-replace
// request (replacement text, attributes to give it, reflow and alignment),
// the list of what the replacements changed, and the replace itself, which
// puts the new text in right after the selected text, takes the selected
// text out, points the selection at the new text and fixes its attributes
// and spacing. A one-line replace in Text mode keeps the rest of the line
// where it stands (the new text shifted by the alignment); otherwise the
// caller reflows.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/text/dptlselect.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPName;
struct KVNBuff;

// A font that cannot show some of the chars a replace gives it. Only the
// replace reports it.
enum { DP_ERR_CHARS_UNAVAILABLE = 50 };

// Kinds of change-list entries.
enum { DP_CHANGE_TEXT = 1, DP_CHANGE_LINK = 2, DP_CHANGE_KEY = 4 };

// Flags of a styled char. A paragraph break: its alignment (the first set
// bit wins; none is Start). Other chars: their style.
enum : uint16_t {
    DP_RCHAR_START = 0x01,
    DP_RCHAR_CENTER = 0x02,
    DP_RCHAR_END = 0x04,
    DP_RCHAR_JUSTIFY = 0x08,
    DP_RCHAR_BOLD = 0x01,
    DP_RCHAR_ITALIC = 0x02,
    DP_RCHAR_STRIKE = 0x04,
    DP_RCHAR_SUBSCRIPT = 0x08,
    DP_RCHAR_SUPERSCRIPT = 0x10,
    DP_RCHAR_UNDERLINE = 0x20,
};

// One char of a styled replacement; an entry with code 0 ends the array.
struct DPReplaceChar {
    uint16_t code;  // UTF-16 unit; 10 a paragraph break
    uint16_t flags;
    DPFont* font;
    float size;
    float rise;  // above 0 superscript, below 0 subscript
    DPColour fill;
    uint8_t hasStroke;
    DPColour stroke;
};

struct DPReplaceInfo {
    const ichar* text;           // caller's; null when only attributes change
    DPReplaceChar* styledChars;  // caller's styled replacement, or null
    DPFont* font;                // none when null
    void* fontListEntry;         // entry in the system font list, or null
    const char* fontFamily;      // takes precedence over font when not empty
    int32_t fontStyle;           // 0 Normal, 1 Bold, 2 Italic, 3 Bold Italic, -1 none
    float fontSize;              // 0 for none
    DPColour* fillColour;        // null for none; colour space 0 removes the fill
    DPColour* strokeColour;      // null for none; colour space 0 removes the stroke
    int32_t removeStroke;
    int32_t removeFill;
    int32_t align;       // 'L', 'C', 'R', 'F' or 0
    int32_t reflowMode;  // 0 Text, 1 Line, 2 Para
    void* fitting;       // owned DPAutofitParams (malloc'ed by the caller); freed with the record
    uint8_t charSpacingSet, wordSpacingSet, horizScaleSet;
    float charSpacing, wordSpacing;  // thousandths of the font size
    float horizScale;                // percent
    int32_t count;                   // replacements made; kept by the callers
    uint8_t changed;                 // set by a replace that changed anything
    KVNBuff* changes;                // owned change list
    void (*onChange)(void* user);    // the find-and-replace service's progress
    void* userData;
    // The find-and-replace service's request and results
    // (runway2/edit/kvnreplace.h); each callback gets `userData`.
    const char* fontName;          // null: the font at each match; "": none may be chosen
    int32_t goAhead;               // replace even when the font lacks characters
    int32_t missingChar;           // the first character of the replacement the font lacks
    const char* substituteFormat;  // printf format given that character's code, or null
    int32_t adaptCase;             // the replacement's capitals follow the found text
    int32_t replaceAll;
    int32_t galleyMode;       // DP_REPLACE_BY_GALLEY: Text-mode galleys reflowed one by one
    int32_t reflowPerGalley;  // with galleyMode
    int32_t overset;          // a galley so reflowed ran over
    int32_t rebreakResult;    // the last Line-mode rebreak's lines added, or minus its error
    int32_t redact;           // matches are redacted (dpSelectRedactSelection), not replaced
    // Sets `text` to the match's replacement (null: none); a non-zero
    // answer stops. Setting *resume makes the search go on after the match.
    int (*textCallback)(DPTLSelection* match, const char* calloutName, void* user, int32_t* resume);
    // Kind DP_REPLACE_WARN_MISSING (characters the font lacks) or
    // DP_REPLACE_WARN_LINE (a Line-mode replacement ran over its line); the
    // answer decides (see kvnReplaceMatch).
    int (*warningCallback)(int kind, DPTLSelection* match, DPFont* font, void* user);
    // After each replacement; non-zero stops.
    int (*postReplace)(DPTLSelection* match, void* user);
};

enum { DP_REPLACE_BY_GALLEY = 2 };
enum { DP_REPLACE_WARN_MISSING = 1, DP_REPLACE_WARN_LINE = 3 };

// One entry of the change list (fixed size); the fields of its kind apply.
struct DPReplaceEntry {
    int32_t kind;
    int32_t marker;           // text: -1
    DPTLSelection selection;  // text: the new text
    int32_t pageIndex;        // link
    int32_t linkIndex;        // link: its index on the page
    DPDict* linkDict;         // link: its annotation dictionary
    void* linkItem;           // link
    char name[104];           // key: the changed entry's name
};

// A zeroed record with an empty change list and fontStyle -1; null with
// error 4 when out of memory. Free it with dpReplaceInfoFree (null allowed).
DPReplaceInfo* dpReplaceInfoCreate();
void dpReplaceInfoFree(DPReplaceInfo* info);

// The change list. Each append answers 0, or the error code (4) when the
// list cannot grow; nothing (0) without a record, list or selection.
int dpReplaceInfoAddSelection(DPReplaceInfo* info, const DPTLSelection* sel);
int dpReplaceInfoAddObject(DPReplaceInfo* info, DPDict* linkDict, void* linkItem, int32_t pageIndex,
                           int32_t linkIndex);
// The name is cut to 103 bytes.
int dpReplaceInfoAddText(DPReplaceInfo* info, const char* name);
int32_t dpReplaceInfoGetCount(const DPReplaceInfo* info);
// Entry n (borrowed: valid until the next append or clear), or none when n
// is outside 0 .. count - 1.
DPReplaceEntry* dpReplaceInfoGetEntry(DPReplaceInfo* info, int32_t n);
void dpReplaceInfoClear(DPReplaceInfo* info);

// Mode names, compared as interned names: "Line" 1, "Text" 0, any other
// (or none) 2; "Lower" 2, "Upper" 1, else 0; "Single" 0, "Multiple" 1, else
// the default.
int dpReflowModeFromName(const DPName* name);
int dpTextCaseFromName(const DPName* name);
int dpEditTypeFromName(const DPName* name, int defaultType);

// Takes reflowMode and align from the selected chars' attribute
// dictionaries when they all share a name under "ReflowMode" / "Align".
// Nothing without a selection or record, or when the start char has no
// attribute dictionary.
void dpReplaceInfoSetModes(DPTLSelection* sel, DPReplaceInfo* info);

// Replaces the selection's text by the record's text or styled chars, or
// (with neither) gives the selected chars the record's attributes; the
// selection then names the new text, and a text entry for it goes on the
// change list. A text replace that inserted chars, or a size, font or
// style change, re-spaces the text and sets `changed`; colours alone do
// not. A one-line replace in Text mode shifts the new text by `align`
// (Start keeps its start, End its end, Center or none its middle) and
// measures the line again; other replaces leave the reflow to the caller.
// A selection that ends its chain gets the new text after its last char.
// 0 or the error code: a failed insert leaves the old text whole (the
// chars it had inserted taken out again); 50 "Some of the characters are
// unavailable in the target font" (no font changed, a size asked for
// already set); 15 for a style no face gives; 15 "Font Family '%s' not
// available" after every other step is done; 4 when the change list
// cannot grow. The engine switches the replace uses are as found on
// every way out.
int dpTLSelectReplaceText(DPTLSelection* sel, DPReplaceInfo* info);

// Inserts the UTF-16 text before `index` of the line in the font (none:
// as dpTLInsertChar picks) and size (0: the template's), coloured: a
// stroke alone replaces the fill; a colour whose space is 0 removes that
// paint. The number of chars inserted (a char no font draws may become
// several), or -1 without a line or page, or when an insert fails (the
// chars inserted before it are taken out again; the error stays recorded).
int32_t dpTLInsertString(DPTLine* line, int32_t index, const ichar* text, DPFont* font,
                         const DPColour* fill, const DPColour* stroke, float size);
// The styled chars (up to the code-0 entry) inserted before `index`: a
// paragraph break sets the paragraph's "TextAlign" from its flags; other
// chars take their font, colours, decorations, bold and italic, and rise.
// The number of chars inserted, or -1 as above.
int32_t dpTLReplaceTextAligned(DPTLine* line, int32_t index, const DPReplaceChar* chars);

// Replaces the text of the paragraph whose Para dictionary is the page's
// "Para" resource `paraId` by the UTF-8 text (its break and other
// attributes kept), sets its "TextAlign" from the alignment code and
// reflows the chain. 0, or: 24 "empty values in edit text call"; the
// look-up's code; 14 "Paragraph dictionary expected"; 15 "No Galleys on
// page"; 3 "unable to locate paragraph on page"; the error of a step.
int dpPageEditParaText(DPPage* page, const char* text, const char* paraId, int align);

// Notes a font loaded from an installed file (its dictionary holds
// "OffDisc") among the document's recently added font names, unless a
// font of the document's list already has that name. `entry` (may be
// none: looked up in the installed-font list) gives the name. Always 0.
int dpDocNoteOffDiscFont(DPDOC* doc, DPFont* font, void* entry);
