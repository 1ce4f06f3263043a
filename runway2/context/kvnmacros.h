// The runway's own macro families: registration of each family (in the
// order kvnRunwayRegisterMacros calls them) and the shared scope checks.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPRect;
struct KVNLookup;
struct Line;
struct Runway;

// Each answers the result of its last srepRegister (0, or 4 when the
// registry is full); a set that cannot be made is skipped with 0.
int registerHeadTailMacros(Runway* runway);
int registerPageNumMacros(Runway* runway);
// AUTHOR, CREATED, CREATOR, PRODUCER, TITLE, SUBJECT, KEYWORDS, MODIFIED
// (dates with an optional strftime format, "%c" without), then KEY.
int registerDocInfoMacros(Runway* runway);
// PIC_COUNT, PIC_NUM, PIC_SPACE, PIC_DEPTH, PICLAYER, PICLAYERVIS, CAPTION,
// PIX_WIDTH with PIX_HEIGHT, PIC_EXT, BYTES_PER_LINE, NUM_BYTES, PIC_DISP_NUM,
// OPI, OPINAME and PIC_REZ: the current picture of the active document's
// current page, as the picture writer makes it.
int registerPictureMacros(Runway* runway);
// IMAGE_NUM, IMAGE_TAG and IMAGE_XID: the current image object's position in
// its page's display list ("%02d"), its resource name ("Image" without
// one), and the object number of the current picture's image stream (0 when
// none).
int registerPicMacros(Runway* runway);
// COLOR and COLOUR, COLORINDEX and COLOURINDEX, FONTNAME (with FONTBASENAME
// and FULLFONTNAME), FONTFAMILY (with FONTBASEFAMILY), FONTSIZE (with
// FONTBASESIZE), and the RTF font and colour tables: the active style's
// current font and colour and the active document's font statistics,
// families and colours.
int registerColourMacros(Runway* runway);
int registerColourIndexMacros(Runway* runway);
int registerFontNameMacros(Runway* runway);
int registerFontFamilyMacros(Runway* runway);
int registerFontSizeMacros(Runway* runway);
int registerRtfMacros(Runway* runway);
int registerRepeatMacro(Runway* runway);
// INDENT, INDENTSIZE and MARGINSIZE: the geometry of the current page's
// current paragraph.
int registerIndentMacros(Runway* runway);
int registerFtruncMacro(Runway* runway);
int registerChcaseMacro(Runway* runway);
int registerMarkupMacro(Runway* runway);
int registerSectionMacro(Runway* runway);
// ROWSPAN, NUMCOLS, COLSPAN, COLRIGHT, ROWINDEX, COLINDEX, SYLKFORMAT,
// CELLWIDTH, NUMROWS, ISROWSPAN, ISEMPTYCELL, ISTABBORDER, ISINTABLE and
// COLSPANCHAR (the table, row and cell the table writer made current on
// the active document's current page), then COUNTER.
int registerTableMacros(Runway* runway);
// COUNTER's value in its set's record; null when the family is missing.
int32_t* counterMacroValue(const Runway* runway);
// HTMLFONTFAMILY, then HTTP_SAFE.
int registerHtmlMacros(Runway* runway);
// INFOTABLE, GALLEYINDEX, IMAGEINDEX, PARAINDEX, the IGIS set, GENSETINDEX,
// FONTINDEX with FONTBASEINDEX, IINDEX, then LEADING (registerLeadingMacro).
int registerStyleMacros(Runway* runway);
int registerLeadingMacro(Runway* runway);
int registerPosMacros(Runway* runway);
int registerPathnameMacro(Runway* runway);
int registerCleanFilenameMacro(Runway* runway);
int registerFilenameMacro(Runway* runway);
// TARGET, HYPERDEST and IFHYPERDEST, BOOKMARK_TITLE, PAGEREF, NESTING, URL
// and RTF_URL: the link state of the active document ("t%d" anchors).
int registerBookmarkMacros(Runway* runway);
// THREAD, THREAD_TITLE, THREAD_SUBJECT, THREAD_AUTHOR and THREAD_KEY (an
// entry of the current article thread's information dictionary; nothing,
// with 19 recorded, outside a thread), then THREAD_ID (the thread's number
// "%02d" from 01, moved by an optional argument, never below 01).
int registerThreadMacros(Runway* runway);
// GLYPHNAME, CHARVAL and UCHARVAL: the glyph name, code ("%x") and Unicode
// value ("%x") of the character the glyph output wrote last.
int registerGlyphMacros(Runway* runway);
int registerMathsMacros(Runway* runway);
int registerMediaMacros(Runway* runway);
int registerWidgetMacros(Runway* runway);
// HIGHLIGHT: sets the runway's highlight state (words to highlight).
int addParaIntroMacro(Runway* runway);
// VALUE: a value stored by name (kvnValueSet), expanded as a template while
// a document is written. The runway's valueMacros is its table.
int registerValueMacros(Runway* runway);
// INCLUDE (a file's text, or with a third argument that template once per
// line of the file, each result followed by CR LF), then INCLUDELINE,
// INCLUDEFROM and INCLUDETO: the current line, its text before the first
// ":" and after it; outside a line each writes its own call back.
int registerIncludeMacros(Runway* runway);
// ALIGN, STORY_NUM, BYLINE, ISSNGLLINEPARA, PARACOUNT, LABEL, ANGLE and
// FOOTID: the paragraph, story, picture or table and footnote being
// written on the active document's current page.
int registerAlignMacro(Runway* runway);
int registerStoryMacros(Runway* runway);
int registerBylineMacro(Runway* runway);
int registerIssngllineparaMacro(Runway* runway);
int registerParacountMacro(Runway* runway);
int registerLabelMacro(Runway* runway);
int registerAngleMacro(Runway* runway);
int registerFootidMacro(Runway* runway);

// Stores a value for VALUE under a name, both UTF-8 (Set) or UTF-16 (SetI):
// a known name gets the new value; a 100th name fails with 4 "Too many
// values for VALUE macro" (99 are kept); 27 when the runway has no VALUE table.
int kvnValueSet(Runway* runway, const char* name, const char* value);
int kvnValueSetI(Runway* runway, const ichar* name, const ichar* value);

// The first line of the chain from `line` on whose text (word breaks taken
// out) holds a phrase of the table, preferring matches that start with
// capitals; *target (may be null) gets that entry's target, borrowed from
// the table. Null when no line does.
Line* wordChainFindLutPhrase(Line* line, const KVNLookup* table, const ichar** target);

// A margin of the paragraph starting at `para`, in points: kind 1 the
// first line's indent against the second line (negative for a hanging
// indent), 2 the left margin, 3 the right margin, against its galley or the
// page's text area (the union of its galleys of more than one line); 0 for
// other kinds, a null paragraph or a missing galley.
float paraMarginSize(Line* para, int32_t kind);

// 1 for the Info keys the engine keeps for itself (CreationDate, Creator,
// Producer, ModDate; exact case), else 0.
int docInfoKeyIsManaged(const char* key);

// 1 when a component of a name that templates made is "..": text of the
// document or the template would lead the file out of its folder.
int expandedNameLeavesFolder(const char* name);
// An expanded file name (its `length` units) as UTF-8 (caller frees); null
// with 6 "<what> holds a NUL" when a macro wrote a NUL into it (the name
// would end there without a word), or with 4.
char* expandedNameToUTF8Alloc(const ichar* name, int length, const char* what);

// 0 with an active document, else 25 "%s macro out of scope, no active
// document"; the page check adds 25 "... no active page" for a current
// page index of -1.
int macroCheckDocScope(const Runway* runway, const char* name);
int macroCheckPageScope(const Runway* runway, const char* name);

// The state of the MEDIACHANGE record, the COUNTER and the active
// document's link state (the pending destination IFHYPERDEST clears, the
// current link), so that a retried expansion starts from what the first
// attempt found.
struct KVNMediaState {
    float crop[4];
    float media[4];
    int32_t reset;
    int32_t found;  // 0: no media family registered
    int32_t counter;
    int32_t counterFound;  // 0: no COUNTER registered
    int32_t hasDoc;
    int32_t pendingDestPage;
    int32_t pendingDestNumber;
    int32_t currentTargetPage;
    int32_t currentTargetNumber;
    const char* currentLinkText;
};
KVNMediaState kvnMediaMacrosSave(const Runway* runway);
void kvnMediaMacrosRestore(Runway* runway, const KVNMediaState& state);
