// The find service: searches the editable text of a document (the text
// lines and galleys begin-edit makes) for a pattern and hands back each
// match as a text selection, one at a time. A find runs over a page range,
// over one text selection, or over text fields (runs of characters sharing
// one field id). It matches plain text, exactly or ignoring case, with
// whole-word and wildcard options, can skip white space, spells ligatures
// out, and can require the matched characters to carry a given format
// (font, style, size, fill and stroke colour).
//
// Wildcards: '?' is one letter, '*' a run of letters up to the pattern's
// next character, '+' one letter or more. A space of the pattern matches
// any space-like letter (space, no-break space, the engine's placeholder
// space).
#pragma once

#include <cstdint>
#include <ctime>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

class KVNRegex;
struct DPColour;
struct DPTLine;
struct DPTLSelection;
struct DPVisObj;
struct FindParagraph;
struct KVNDoc;
struct KVNOutputMap;
struct KVNPage;

// The replacement format, also the filter a match's characters must pass.
// Unset parts (none, -1, 0) accept anything.
struct FindFormat {
    char* fontName;      // not owned; normalised in place when set
    char* styleName;     // not owned
    int32_t style;       // -1 any, 0 regular, 1 bold, 2 italic, 3 bold italic
    float size;          // 0 any
    DPColour* fill;      // none: any
    int32_t fillRGB[3];  // as dpColourToRGBBytes gives them
    DPColour* stroke;    // none: any
    int32_t strokeRGB[3];
    int32_t strokeAbsent;  // with a stroke colour: the text must not be stroked
    int32_t fillAbsent;    // with a fill colour: the text must not be filled
};

// Asked with "Searching page %d of %d...%c", the 1-based page number and
// the user data; a non-zero answer cancels the find.
typedef int (*KVNFindProgressFn)(const char* message, int32_t page, void* user);

// Find modes.
enum : int32_t { KVN_FIND_PAGES = 1, KVN_FIND_DOCUMENT = 2, KVN_FIND_SELECTION = 3 };

// Letters of a multi-letter character that a match cuts (see prefix and
// suffix below), with their terminator.
enum { KVN_FIND_PARTIAL_MAX = 11 };

struct FindObject {
    ichar* pattern;      // owned, may be none
    int32_t patternPos;  // next pattern character while a match is followed
    FindFormat format;
    int32_t matchCase;   // 1 exact
    int32_t wholeWords;  // 1 on
    int32_t wildcards;
    uint8_t skipSpaces;
    int32_t regExp;   // the pattern is a regular expression (PCRE syntax); no quick page test
    KVNRegex* regex;  // owned: the compiled pattern, made on the first search
    int32_t failed;   // a search failed (its error recorded): the find ends with it
    int32_t fieldMode;
    char* calloutName;  // owned: the "CalloutName" of the last field matched
    int32_t wrapPage;   // -1 none
    int32_t firstGiven;
    int32_t lastGiven;
    int32_t mode;  // KVN_FIND_*
    KVNDoc* doc;
    KVNPage* page;  // held while searched
    int32_t pageIndex;
    int32_t lastPage;
    // Where the next search of the current galley starts (a replacement sets
    // it); range and pattern changes clear it.
    DPVisObj* resumeChar;
    DPTLine* resumeChain;
    DPTLSelection* searched;  // owned (mode 3)
    DPTLine* matchLine;       // start of the current match
    DPVisObj* matchChar;
    DPTLSelection* result;  // the caller's once returned
    KVNFindProgressFn progress;
    int32_t cancelled;
    void* progressUser;
    DPVisObj* galley;
    DPVisObj* prevGalley;
    int32_t spinner;
    clock_t lastReport;
    const KVNOutputMap* outputMap;  // shared, read only: ligatures, OE/AE and quotes spelled out
    // The letters of a multi-letter character standing before the match
    // (prefix) and after it (suffix) when the match starts or ends inside
    // it; empty on character boundaries.
    ichar prefix[KVN_FIND_PARTIAL_MAX];
    ichar suffix[KVN_FIND_PARTIAL_MAX];
    FindObject* chained;  // owned: searches one galley chain at a time
    int32_t count;        // matches returned
    int32_t done;
    // Set while the only edits between two searches change matched
    // characters in place (a redacting replace): the paragraph of the last
    // match is then kept, and the next search resumes in it instead of
    // gathering and spelling out its characters again.
    int32_t keepParagraph;
    FindParagraph* paragraph;  // owned: the paragraph kept, or none
};

// A find over the whole document (mode 2) for the pattern (copied; none
// allowed); none for no document, or with error 4 "Could not allocate
// memory for Find". Every galley of every loaded page is marked unsearched.
FindObject* kvnFindCreate(KVNDoc* doc, const ichar* pattern, int32_t matchCase, int32_t wholeWords);
// Frees the find, its chained finds, its pattern and its selections; a
// held page is released. None allowed.
void kvnFindFree(FindObject* find);

// A new pattern (with wildcards on, '+' expanded) over pages first..last
// (0-based, mode 1); the search starts again. 0 or the error code.
int kvnFindSetPattern(FindObject* find, const ichar* pattern, int32_t first, int32_t last);
// Pages first..last (mode 1); the search starts again there. 0.
int kvnFindSetPageRange(FindObject* find, int32_t first, int32_t last);
// The find searches a copy of the selection (mode 3) from its start. 0 or
// the error code.
int kvnFindSetTextLine(FindObject* find, DPTLSelection* sel);
void kvnFindSetProgressCallback(FindObject* find, KVNFindProgressFn callback, void* user);
void kvnFindSetWildcards(FindObject* find, int32_t on);
void kvnFindSetRegExp(FindObject* find, int32_t on);
void kvnFindSetSkipSpaces(FindObject* find, int32_t on);
// Field mode: each run of a text field is a match (its "CalloutName" in
// calloutName); where a paragraph holds no field, the pattern (when there
// is one) is matched in its plain text, with calloutName none.
void kvnFindSetFieldMode(FindObject* find, int32_t on);
// The find's format record (none for none).
FindFormat* kvnFindGetFormat(FindObject* find);
// Stores the format: the font-name pattern is normalised in place; with an
// engine page, the colours' red, green and blue bytes are worked out.
void kvnFindSetFormat(DPPage* page, FindFormat* format, char* fontName, DPColour* fill,
                      int32_t fillAbsent, DPColour* stroke, float size, int32_t strokeAbsent,
                      int32_t style, char* styleName);
// Switches keepParagraph of the find and its chained finds; a paragraph
// kept so far is let go either way.
void kvnFindKeepParagraph(FindObject* find, int32_t on);
// Matches returned so far (0 for none).
int32_t kvnFindGetCount(FindObject* find);
// The next match as a new selection (the caller frees it with free()), or
// none at the end, on a cancel (the find's cancelled flag set, error 31) or
// on a failure (its error recorded).
DPTLSelection* kvnFindNext(FindObject* find);

// The run of the next text field of the document not yet visited, from
// page `index` on (0-based; wrapping round to the first page with `wrap`),
// as a new selection (free), or none when the fields run out. `previous`
// is the last field returned (or none).
DPTLSelection* kvnDocFindNextField(KVNDoc* doc, int32_t index, DPTLSelection* previous,
                                   void* ignored, int32_t wrap);
// The same, skipping fields until one whose "CalloutName" is `name`.
DPTLSelection* kvnDocFindFieldByCallout(const char* name, KVNDoc* doc, int32_t index,
                                        DPTLSelection* previous, void* ignored, int32_t wrap);

// Internal steps, open to the tests.
//
// Searches the find's selection (mode 3) for the next match: the match, or
// none when the selection holds no more (the find is then done).
DPTLSelection* findInTextLine(FindObject* find);
// Lets go of the paragraph the find kept (none allowed).
void findDropParagraph(FindObject* find);
// Whether the character passes the find's format filter: 1 or 0.
int formatMatch(FindObject* find, DPVisObj* chr);
// 0 when the pattern cannot occur on the page (its text compared without
// white space, ignoring case); 1 when the page must be searched.
int findPageMayMatch(FindObject* find);
// Reports progress for the 1-based page when enough processor time passed
// since the last report; 1 when the callback cancelled.
int findReportProgress(FindObject* find, int32_t page);
