// Translation export: the stories of a document (the text-line chains of its
// galleys) written paragraph by paragraph into a translation file, or one
// selection into a memory buffer, through a template. The template is a
// prefs text whose markup sections hold Start and End texts with bracketed
// macros (dptltransmacros.h); its "CHAR MAP" section decides all escaping.
// Every exported paragraph carries the id of a fresh translation-segment
// field, so that the translated file can come back into the same
// paragraphs. Changes of character attributes become nested markup through
// the tag stack of dptlcharstyle.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dpd/syntax/dptypes.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptlautofit.h"
#include "global/geom/quad.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/ichar.h"

struct DPTLSelection;
struct DPTLine;
struct DPVisObj;
struct KVNBuff;
struct KVNPrefs;
struct KVNSrep;
struct DPCharStyle;
struct DPFont;
struct DPTextLinks;
struct DPTransSegment;
struct DPFontAudit;

enum { DP_TRANS_MISSING_FONT_SIZE = 128, DP_TRANS_LANG_SIZE = 10, DP_TRANS_LUT_NAME_SIZE = 100 };

// One entry of a plain-text translation file's font table.
struct DPTransFontLut {
    int32_t id;
    char name[DP_TRANS_LUT_NAME_SIZE];
};

// The markup styles the exporter uses (entries of the 32-style table).
enum : int32_t {
    DP_TRANS_BOLD = 0,
    DP_TRANS_ITALIC = 1,
    DP_TRANS_COLOUR = 8,
    DP_TRANS_COLOUR_ID = 9,
    DP_TRANS_PARA = 13,
    DP_TRANS_STORY = 17,
    DP_TRANS_UNDERLINE = 18,
    DP_TRANS_FONT = 19,
    DP_TRANS_FONT_SIZE = 20,
    DP_TRANS_DOC = 21,
    DP_TRANS_TEXT_RISE = 22,
    DP_TRANS_TEXT_SCALE = 23,
    DP_TRANS_BULLET_LIST = 24,
    DP_TRANS_LIST_ITEM = 25,
    DP_TRANS_CHARSTYLE_DEFS = 26,
    DP_TRANS_CHARSTYLE_USE = 27,
    DP_TRANS_SEGMENTS = 28,
    DP_TRANS_GALLEY_DEFS = 29,
    DP_TRANS_RAW_CHAR = 30,
    DP_TRANS_HREF = 31,
};

enum { DP_TRANS_TAG_STACK = 100, DP_TRANS_TAG_QUEUE = 200, DP_TRANS_PATH_SIZE = 516 };

// How the exporter reaches pages whose text lines are not made yet: begin
// editing page N (builds its lines), release page N, drop every hold on
// page N; each given `user`; 0 or an error code. Kept by reference.
struct DPTranslatePageOps {
    int (*beginEdit)(void* user, int32_t index);
    int (*release)(void* user, int32_t index);
    int (*dropHolds)(void* user, int32_t index);
    void* user;
};

struct DPTranslate {
    DPDOC* doc;
    FILE* file;         // file export: the temporary output beside outputPath; none for buffers
    int32_t firstPage;  // 0-based, both inclusive
    int32_t lastPage;
    int32_t markedContentOnly;  // only galleys whose MarkForExport is non-zero
    int32_t keepLigatures;      // 0: a ligature char is written as its letters
    char outputPath[DP_TRANS_PATH_SIZE];
    char tempPath[DP_TRANS_PATH_SIZE + 16];
    DPVisObj* curGalley;  // galley of the paragraph being written
    int32_t listDepth;
    const DPTranslatePageOps* pageOps;
    DPTLSelection* curSelection;  // story or paragraph being written
    KVNPrefs* template_;
    KVNBuff* textBuffer;  // UTF-16 of the paragraph (file) or of everything (buffer)
    KVNOutputMap* outputMap;
    KVNMarkup* markup;        // KVN_MARKUP_STYLES entries
    KVNMarkup* fontLutStyle;  // none when the template has no FONTLUT Start
    int32_t curFontId;        // FONTID without a current char; -1 at creation
    const char* curFontName;  // FONTNAME without a current char; none
    KVNSrep* macros;
    DPTLine* curTLine;
    DPVisObj* curChar;
    int32_t curFieldId;
    int32_t curAlign;
    DPRect curBBox;
    int32_t curCharStyleNum;
    DPCharStyle* curCharStyle;         // only while CHARSTYLE_DEFS writes
    const DPTransSegment* curSegment;  // only while SEGMENTS writes
    // Tag stack: markup style numbers whose Start was written, End pending.
    int32_t tagStack[DP_TRANS_TAG_STACK];
    int32_t tagTop;  // -1 when empty
    int32_t openList[DP_TRANS_TAG_QUEUE];
    int32_t openCount;
    int32_t closeList[DP_TRANS_TAG_QUEUE];
    int32_t closeCount;
    int32_t colourIsBlack;
    uint8_t fieldsOnly;      // only paragraphs whose first char has a field with an id
    uint8_t allChars;        // soft hyphens are written too
    int32_t storiesWritten;  // stories and paragraphs written by this record
    int32_t parasWritten;
    uint8_t layoutWas;   // the engine's layout option at creation, restored at the end
    char fileName[512];  // last component of the document's path (FNAME)
    // Per-font answers of the last font met: its normalised name and style.
    DPFont* cachedFont;
    int32_t cachedStyle;
    char cachedName[256];
    // Segment field numbers of one export call, made in a row.
    DPStyleNumbering fieldNumbers;
    // The links of the page being written, read once per page and story
    // instead of once per char.
    DPTextLinks* links;
    // Import state (dptranslateimport.h); zero for an export.
    DPPage* page;  // the page the field look-ups start from; owned (one use)
    char importPath[DP_TRANS_PATH_SIZE];
    int32_t importParaId;  // -1: every paragraph
    int32_t importedCount;
    int32_t importTotal;
    int32_t importedParas;
    DPFontAudit* fontAudit;    // the flight check's result, or none
    int32_t fontAuditEntries;  // the array's length
    int32_t fontAuditCount;    // its problem counter
    uint8_t flightChecked;     // the check ran and succeeded
    uint8_t resetLetterSpacing;
    uint8_t resetHozScale;
    uint8_t autofitOn;
    uint8_t ignoreFlightCheck;
    uint8_t autoSubstitute;
    DPAutofitParams autofitParams;
    char targetLang[DP_TRANS_LANG_SIZE];
    char missingFont[DP_TRANS_MISSING_FONT_SIZE];
    char importTemplatePath[DP_TRANS_PATH_SIZE];  // plain-text form's Prefix and Suffix texts
    DPTransFontLut* fontLut;                      // malloc'ed, or none
    int32_t fontLutCount;
};

// A new exporter or none. Clears the engine's layout option (restored by
// dpTranslateEnd). With an output path the file is written to a temporary
// file beside it (byte-order mark first), renamed onto the path when the
// call marked last succeeds; 5 when it cannot be created. The template is
// loaded from its path, else parsed from the text under the name "<str>"
// ("#include" lines are then comments). Page range: the whole document.
DPTranslate* dpTranslateBegin(DPDOC* doc, const char* outputPath, const char* templatePath,
                              const char* templateText, int fieldsOnly);
DPTranslate* dpTranslateOpen(DPDOC* doc, const char* outputPath, const char* templatePath,
                             int fieldsOnly);

// Setters; each ignores a null record.
void dpTranslateSetAllChars(DPTranslate* t, int on);
void dpTranslateSetPageRange(DPTranslate* t, int32_t first, int32_t last);
void dpTranslateSetMarkedContent(DPTranslate* t, int on);
void dpTranslateSetLigatures(DPTranslate* t, int keep);
void dpTranslateSetDoc(DPTranslate* t, DPDOC* doc);
void dpTranslateSetPageOps(DPTranslate* t, const DPTranslatePageOps* ops);

// Exports the page range to the file: DOC MARKUP Start with block 0, each
// story once per call (a chain over several galleys at the first met in the
// backward walk of the display list), DOC MARKUP End and the font table
// (when the template has a FONTLUT Start) in the call marked last, which
// then moves the file into place. 0 for a null record or one without a
// document; else 0 or the error code (31 on a cancel). A failure removes
// the temporary file and leaves any file at the path as it was.
int dpTranslateExport(DPTranslate* t, int32_t block, int last);

// Writes one selection: to the file (the selection widened to paragraphs,
// each marked a translation segment with a fresh field) or into the buffer
// as it is, with the root element "Vandu" around it when asked. 0 or the
// error code; the Para form does nothing for a null document, record or
// selection.
int dpTranslateExportPara(DPDOC* doc, DPTranslate* t, DPTLSelection* sel, int toFile, int withRoot);
int translateExportPara(DPTranslate* t, DPTLSelection* sel, int toFile, int withRoot);

// The buffer's text (UTF-16, owned by the buffer) or none; emptying it.
const ichar* dpTranslateGetBuffer(DPTranslate* t);
void dpTranslateClearBuffer(DPTranslate* t);

// Closes the file (a file not moved into place is removed), frees
// everything and restores the engine's layout option; none allowed.
void dpTranslateEnd(DPTranslate* t);

// The font table: "1FONTS2", a newline, then per font of the document's
// font list "%04x", its normalised name and "9F ". 0 or 22.
int dpTranslateWriteFontTable(DPDOC* doc, FILE* file);

// The page's last object in paint order (the last child of the last group,
// down to the deepest), where the backward walk over the stories starts
// (dpVisObjWalkPrev then reaches every object); none for an empty list.
DPVisObj* dpTranslateLastPainted(DPPage* page);

// Writes a markup style's Start (or End) text expanded through the macros
// into the text buffer; nothing for a style without that text. 0 or the
// error code.
int transWriteMarkup(DPTranslate* t, int32_t style, int end);
