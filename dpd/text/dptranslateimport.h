// Translation import: a translated file (the export's translation file, its
// texts translated) put back paragraph by paragraph into the paragraphs
// that carry the same field ids, with the formatting its inline markup
// describes; the galleys are then reflowed, re-listed and, when asked,
// autofitted. Before anything changes, the fonts of the new text are
// checked (dptranslateflightcheck.h); fonts that cannot show it are
// replaced by substitutes through the document's ReplaceFonts rules, or
// reported.
//
// The file is XML: a root element of any name holding STORY elements, each
// holding paragraph elements P or LI (inside UL for lists) whose attribute
// Id names the field. A file holding "1D00D1" is the plain-text form, first
// decoded into that XML with the import template's Prefix and Suffix codes
// and the record's own Start and End texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "dpd/text/dptranslate.h"

struct DPFontAudit;
struct DPTLSelection;
struct EzxmlNode;

// Font problems the flight check found, or an import record not set up.
enum { DP_ERR_FONT_PROBLEMS = 46 };

// A font problem the import could not resolve: the audit entry, its font
// name, its alternative name (or none), its missing characters (UTF-16,
// zero-terminated, or none) and the user data.
typedef void (*DPTransReportFontProc)(const DPFontAudit* entry, const char* fontName,
                                      const char* altName, const uint16_t* missing, void* user);

struct DPTranslateImportSettings {
    DPDOC* doc;
    char targetLang[DP_TRANS_LANG_SIZE];  // chooses substitute fonts by language
    int32_t firstPage, lastPage;          // 0-based; only firstPage is read
    char restrictTo;
    char missingFont[512];  // the face for chars no font shows; at most 127 characters
    char templatePath[512];
    const DPTranslatePageOps* pageOps;  // how pages get their text lines
    const DPAutofitParams* autofit;     // none: no autofit
    uint8_t resetHozScale, resetLetterSpacing, ignoreFlightCheck, autoSubstitute;
    uint8_t doColumns, doRunaround, doBidi;
    uint8_t laxMode;      // font-substitution mode while substitutes are chosen
    int32_t importTotal;  // paragraph elements expected, for progress (0: unknown)
    void* userData;
    DPTransReportFontProc reportFont;
    int32_t importedParas;  // out: the paragraphs imported
};

// The import: check, substitutions or reports, then the paragraphs. The
// engine options it sets (translate mode, columns, runaround, right to
// left, the galleys' can-grow default, the substitution mode) are as found
// on every way out. 0 or the error code: 24 for a missing-font name over
// 127 characters (nothing changed), 46 "Flightcheck font issues detected"
// when a font problem stays and the settings do not ignore it, 5 for a
// missing file (or a plain-text file, which needs an import template), 12
// for XML that does not parse, the first paragraph's error otherwise
// (paragraphs imported before it stay changed).
int dpTranslateImportFile(DPTranslateImportSettings* settings, const char* path);

// Imports every story of the record's file into its document; 0 at once
// without a page or page operations.
int dpTranslateImport(DPTranslate* t);

// Runs the flight check once per record and answers 0, 46 "Font problems
// detected", 46 "Import system uninitialised" (no file path or document) or
// the check's own error.
int dpTranslateCheckImport(DPTranslate* t);

// The file's bytes, read whole, null-terminated (free()); none with 5 for a
// missing file. Control bytes other than tab are dropped; a run of CR and
// LF bytes between two text characters becomes one blank (a paragraph
// wrapped over lines keeps its words apart), next to "<", ">" or white
// space it goes.
char* loadTranslationXMLFile(const char* path, size_t* length);

// The reader: the file loaded, the plain-text form decoded, everything
// before the first "<" dropped, "<BR/>" made a CR and "<TAB/>" a tab, and
// the text parsed. The tree (ezxml_release) or none with the error; *text
// the text the tree lives in, freed by the caller after the tree.
EzxmlNode* translationFileParse(DPTranslate* t, const char* path, char** text);

// Every "<BR/>" of the text made a CR and every "<TAB/>" a tab, in place;
// the new length.
size_t translateReadBreaks(char* text);

// The plain-text form turned into UTF-8 XML (free()), or none with the
// error: 15 without a font table, 42 without the start code, 5 when the
// import template cannot be loaded, 31 on a cancel. Fills the record's font
// table.
char* translatePlainTextDecode(DPTranslate* t, const char* text);

// The story's first P child when some P child carries the id, else none.
EzxmlNode* storyFindPara(EzxmlNode* story, int32_t id);

// The children of a story (from `child` on) imported; 0 or the error code.
int translateImportStory(DPPage* page, EzxmlNode* child, DPTranslate* t,
                         const DPTranslatePageOps* ops);
// One paragraph element into the selection of field `id`; 0 or the error.
int translateImportPara(DPDOC* doc, DPTranslate* t, DPTLSelection* sel, EzxmlNode* element,
                        int32_t id);

// The field id of a paragraph element (its attribute Id in any letter
// case), or -1 when it has none or it is not a number from 1 to 2^31 - 1.
int32_t translateElementId(EzxmlNode* element);
