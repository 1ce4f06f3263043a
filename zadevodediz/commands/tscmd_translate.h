// Translation commands: "Translate Export" writes the stories of a page
// range into a translation file through the translation template, so that
// it can be translated outside the server; "Translate Import" puts a
// translated file back into the same paragraphs, substituting fonts where
// the new text needs characters the fonts lack, refitting the text and
// reporting the fonts it could not mend. "Translate Auto" and "Get MT
// Languages" send the exported file through a machine-translation service.
#pragma once

#include <cstdint>
#include <string>

#include "zadevodediz/tscontext.h"

struct DPAutofitParams;
struct DPFontAudit;
struct DPMTTranslator;
struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsTranslateExport(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsTranslateImport(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsTranslateAuto(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsGetMTLanguages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// Exports the command's page range to the translation file at `path`, in
// chunks of at most TS_TRANSLATE_CHUNK pages (the first writes the file's
// start, the last its end). The hyphenation dictionary the command names
// is put back to the configured one afterwards. 0 or the error code: 10
// "'HyphenationDictionary'" when no dictionary is given or configured, 24
// for a number that is none, 19 for a range that starts beyond the last
// page, the exporter's (no file is left at the path).
int translateExport(ServerContext* ctx, const char* path, EzxmlNode* command, EzxmlNode* result);
// Imports the translated file at `path` into the open document with the
// command's options; the font problems left are reported under `result`,
// then the document's substitutions (Substitutes). Every option is read and
// checked before the document changes: 24 for a TargetLang that is not
// letters, digits and "-" of at most 9 characters, a MissingFont over 511
// bytes or a Substitute without its font; 10 for a TarvoStr without its
// name; 5 for a file that cannot be read; 12 for an unknown fitting Mode;
// 19 for a start page beyond the document. The engine's translation mode,
// Helvetica-to-Arial switch and hyphenation dictionary are as found on
// every way out. 0 or the importer's code and message.
int translateImport(ServerContext* ctx, const char* path, EzxmlNode* command, EzxmlNode* result);

// The report data of reportImportFont: the element the fonts are added to.
struct TSImportReport {
    ServerContext* ctx;
    EzxmlNode* result;
    int error;  // the first failure to add an element, else 0
};

// The importer's font-report callback (`user` a TSImportReport): a Font
// element (Name, Substitute when there is one) holding MissingChars, one
// ParaID per affected paragraph and ManyToOneMapping, as present.
void reportImportFont(const DPFontAudit* entry, const char* fontName, const char* altName,
                      const uint16_t* missing, void* user);

// The fitting of an import: the engine defaults overlaid by the command's
// Fitting element; AutoFit sets mode 1 (Old) when Fitting gave no Mode.
// 0, or 12 for an unknown Mode.
int readImportFitting(EzxmlNode* command, DPAutofitParams* params);

// 1 when the code is one a service takes: letters, digits and "-", at most
// 9 characters (an empty code too: none was asked for).
int tsLanguageCodeOk(const char* code);

// The service settings of the command's MTInfo element (key and host) as a
// new translator (dpMTTranslatorFree), a "/" appended to a host of at least
// 2 characters without one; none with 34 naming the element that is
// missing ("MTInfo", "key", "host"), or 24 for one too long.
DPMTTranslator* readMTInfo(EzxmlNode* command);

// A file name of the command document expanded for the document: a control
// character, a name a macro gave a NUL or ".." component, or a name that is
// a folder is refused (6). 0 or the code.
int tsTranslateFileName(ServerContext* ctx, const char* text, std::string* out);

// Pages exported in one chunk.
constexpr int32_t TS_TRANSLATE_CHUNK = 200;
