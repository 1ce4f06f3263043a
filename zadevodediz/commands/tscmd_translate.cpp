// Translation export and import commands.
#include "zadevodediz/commands/tscmd_translate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/dpcolourarray.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptranslate.h"
#include "dpd/text/dptranslateimport.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/commands/tscmd_annotxml.h"
#include "zadevodediz/commands/tscmd_fontcheck.h"
#include "zadevodediz/commands/tscmd_replace.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

const char kMissingTag[] = "Unable to read xml, <%s> tag missing for <%s>";
const char kTagFailed[] = "Unable to write xml file, error writing <%s> tag";

// Gives null for a missing runway document as well as a missing engine document, so callers need a
// single test.
DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// A missing text and an empty one are treated alike: an empty element falls back to the default
// just as an absent one does.
bool given(const char* text) { return text && *text; }

// An optional whole-number child (0 when missing); 0 or 24.
int readOptionalInt(EzxmlNode* command, const char* name, int32_t* out) {
    *out = 0;
    const char* text = tsChildText(command, name);
    return given(text) ? tsReadInteger(text, name, out) : 0;
}

// The page range of the command, refused when it starts beyond the last page.
int readRange(ServerContext* ctx, EzxmlNode* command, int32_t* first, int32_t* last,
              char* restriction) {
    if (int rc = loadPageRange(ctx, command, first, last, restriction)) return rc;
    const int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    // Only the start is tested here. The indexes count from 0, the message from 1: for a ten-page
    // document, index 10 is refused as "StartPage 11 beyond the last page 10".
    if (*first >= count)
        return KVN_FAIL(KVN_ERR_RANGE, "StartPage %d beyond the last page %d", *first + 1, count);
    return 0;
}

// Puts the configured hyphenation dictionary back when the command loaded
// another one; the error that ended the command stays the one reported.
struct DictionaryGuard {
    ServerContext* ctx;
    bool changed = false;
    ~DictionaryGuard() {
        if (!changed) return;
        // Reloading the dictionary may record an error of its own; the keeper holds on to the one
        // already in the slot while that happens.
        KVNErrorKeeper kept;
        if (dpSetHyphenationDict(ctx->hyphenationDict))
            kvnErrorTolerate("a configured dictionary that no longer loads leaves none loaded");
    }
    int load(const char* path) {
        if (!given(path)) return 0;
        // Set before the attempt, so that a load that fails also brings the configured dictionary
        // back.
        changed = true;
        return dpSetHyphenationDict(path);
    }
};

// The file a translation is read from: it must be a readable file.
int checkReadable(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0 || access(path, R_OK) != 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot read translation file %s", path);
    // A folder can pass both tests above, so the file type is checked separately and has its own
    // error.
    if (!S_ISREG(st.st_mode))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Translation file %s is not a file", path);
    return 0;
}

// The options of an import, read whole before anything changes.
struct ImportOptions {
    // The texts are borrowed, not copied, and nothing here frees them. The struct must not outlive
    // the command it was read from; transXML may also be the context's own setting.
    const char* docUid = nullptr;
    const char* targetLang = nullptr;
    const char* dictionary = nullptr;
    const char* replaceDict = nullptr;
    const char* missingFont = nullptr;
    const char* transXML = nullptr;
    bool quillmate = false, laxMode = false, resetLetterSpacing = false, resetHozScale = false;
    bool ignoreFlightCheck = false, autoSubstitute = false, substituteAllChars = false;
    bool helveticaArialOff = false;
    int32_t first = 0, last = 0;
    char restriction = 'A';
    DPAutofitParams fit{};
};

// The mere presence of the element counts and its text is not read: a LaxMode element containing
// "false" still switches lax mode on.
bool present(EzxmlNode* command, const char* name) {
    return ezxml_child_named(command, name) != nullptr;
}

// Reads and checks the options without touching the document, so a mistake in the command is
// reported before anything is altered. translateImport relies on the checks made here and does not
// repeat them.
int readImportOptions(ServerContext* ctx, EzxmlNode* command, ImportOptions* o) {
    o->docUid = tsChildText(command, "DocUid");
    // The names are checked in advance because translateImport stores these strings one after
    // another; finding a nameless one there would leave the earlier ones already set.
    for (EzxmlNode* s = ezxml_child_named(command, "TarvoStr"); s; s = s->next)
        if (!given(ezxml_attr_plain(s, "name")))
            return KVN_FAIL(KVN_ERR_MISSING_ARGS,
                            "Unable to read xml, name attribute missing for "
                            "<TarvoStr>");
    o->targetLang = tsChildText(command, "TargetLang");
    if (o->targetLang && !tsLanguageCodeOk(o->targetLang))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "'%s' in tag %s\n", o->targetLang, "TargetLang");
    o->quillmate = present(command, "Quillmate");
    o->dictionary = tsChildText(command, "HyphenationDictionary");
    o->laxMode = present(command, "LaxMode");
    o->resetLetterSpacing = present(command, "ResetLetterSpacing");
    o->resetHozScale = present(command, "ResetHozScale");
    o->ignoreFlightCheck = present(command, "IgnoreFlightCheck");
    o->autoSubstitute = present(command, "AutoSubstitute");
    o->substituteAllChars = present(command, "SubstituteAllChars");
    o->replaceDict = tsChildText(command, "ReplaceDict");
    // A ReplaceDict takes the place of the Substitute elements, which are then neither checked
    // here nor used by addSubstitutions.
    if (given(o->replaceDict)) {
        if (int rc = kvnCheckFileName(o->replaceDict)) return rc;
    } else {
        // addSubstitutions builds strings straight from the font attribute and the element text,
        // so both have to be there.
        for (EzxmlNode* s = ezxml_child_named(command, "Substitute"); s; s = s->next)
            if (!given(ezxml_attr_plain(s, "font")) || !given(s->txt))
                return KVN_FAIL(KVN_ERR_INVALID_ARG, "Substitute needs a font and its replacement");
    }
    if (int rc = readImportFitting(command, &o->fit)) return rc;
    if (int rc = readRange(ctx, command, &o->first, &o->last, &o->restriction)) return rc;
    o->missingFont = tsChildText(command, "MissingFont");
    // The room in the settings field less its terminator. A name that passes is therefore copied
    // whole by translateImport and not cut.
    constexpr size_t kMissingFontMax = sizeof(DPTranslateImportSettings::missingFont) - 1;
    if (o->missingFont && strlen(o->missingFont) > kMissingFontMax)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "MissingFont longer than %d bytes",
                        int(kMissingFontMax));
    const char* helvetica = tsChildText(command, "HelveticaArial");
    // Only "false", in upper or lower case, turns the switch off. A missing element or another
    // word leaves the engine's setting alone.
    o->helveticaArialOff = helvetica && strcasecmp(helvetica, "false") == 0;
    o->transXML = tsChildText(command, "TransXML");
    // An empty TransXML counts as none and falls back to the configured translation file.
    if (!given(o->transXML)) o->transXML = ctx->translationConfig;
    return 0;
}

// A substitution's font name as the font list compares it.
std::string normalisedFontName(const char* name) {
    // The copy provides a writable buffer of the name's own length, while the original stays
    // readable as the input.
    std::string out(name);
    if (dpFontNormaliseName(nullptr, out.data(), name, nullptr, 0) != 0) {
        kvnErrorTolerate("a name that cannot be normalised is used as given");
        return name;
    }
    // The normalised name can end before the buffer does; cutting at the terminator keeps leftover
    // characters out of the string's length and of later comparisons.
    out.resize(strlen(out.c_str()));
    return out;
}

// The document's substitutions: the file's, else the Substitute elements';
// then the complete UniGidMap elements.
int addSubstitutions(EzxmlNode* command, DPDOC* doc, const ImportOptions& o) {
    if (given(o.replaceDict)) {
        if (int rc = dpReplaceDictLoadFromFile(doc, o.replaceDict)) return rc;
    } else {
        for (EzxmlNode* s = ezxml_child_named(command, "Substitute"); s; s = s->next) {
            // Both sides are normalised, so the names from the command take the same form as those
            // the engine compares.
            const std::string from = normalisedFontName(ezxml_attr_plain(s, "font"));
            const std::string to = normalisedFontName(s->txt);
            if (int rc =
                    dpReplaceDictAddFont(doc, from.c_str(), to.c_str(), ezxml_attr_plain(s, "uid")))
                return rc;
        }
    }
    for (EzxmlNode* m = ezxml_child_named(command, "UniGidMap"); m; m = m->next) {
        const char* font = ezxml_attr_plain(m, "font");
        const char* uid = ezxml_attr_plain(m, "uid");
        if (!given(font) || !given(uid)) continue;  // incomplete maps are skipped
        // A map without text is passed on as an empty one. An error ends the list here, with the
        // maps before it already added.
        if (int rc = dpDocAddUniGidMap(doc, font, uid, m->txt ? m->txt : "")) return rc;
    }
    return 0;
}

// The engine switches an import changes, as found.
struct ImportSwitches {
    // The initialisers take the present values when the object is created, so it has to be
    // declared before the first switch is changed. The destructor puts them back on every way out.
    int translateMode = dpGetTranslateMode();
    int helveticaArial = dpGetHelveticaArial();
    ~ImportSwitches() {
        dpSetTranslateMode(translateMode);
        dpSetHelveticaArial(helveticaArial);
    }
};

int setAttr(ServerContext* ctx, EzxmlNode* element, const char* name, const char* value) {
    // The value is copied into the arena because some callers pass text that lives shorter than
    // the result tree. Null becomes an empty attribute.
    char* kept = kvnChainStrdup(ctx->textArena, value ? value : "");
    if (!kept || !ezxml_set_attr(element, name, kept))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, element ? element->name : "");
    return 0;
}

// Writes one Font element: name, substitute if there is one, missing characters, then the
// paragraphs and the many-to-one mapping from the audit entry. A failure part way leaves the
// element as far as it got.
int addFontReport(TSImportReport* r, const DPFontAudit* entry, const char* fontName,
                  const char* altName, const uint16_t* missing) {
    ServerContext* ctx = r->ctx;
    EzxmlNode* font = nullptr;
    if (tsAddTextElement(ctx->textArena, r->result, "Font", "", &font))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "Font");
    if (int rc = setAttr(ctx, font, "Name", fontName)) return rc;
    if (given(altName))
        if (int rc = setAttr(ctx, font, "Substitute", altName)) return rc;
    // The list ends with a zero, so a first value of 0 means that nothing is missing and no
    // element is written.
    if (missing && missing[0]) {
        char* text = istrtoUTF8Alloc(reinterpret_cast<const ichar*>(missing));
        KVN_ON_EXIT { free(text); };
        if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (tsAddTextElement(ctx->textArena, font, "MissingChars", text))
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "MissingChars");
    }
    // Paragraphs and mappings come from the audit entry; a report without one is complete at this
    // point.
    if (!entry) return 0;
    // The count can be larger than the number of values the entry has room for, so reading stops
    // at the array's size. Paragraphs beyond it do not appear in the report.
    const int32_t paras = std::min<int32_t>(entry->callerValueCount, DP_AUDIT_CALLER_VALUES);
    for (int32_t i = 0; i < paras; i++) {
        // A paragraph whose runs share the font is listed once.
        if (std::find(entry->callerValues, entry->callerValues + i, entry->callerValues[i]) !=
            entry->callerValues + i)
            continue;
        char id[16];
        snprintf(id, sizeof id, "%d", int(entry->callerValues[i]));
        if (tsAddTextElement(ctx->textArena, font, "ParaID", id))
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "ParaID");
    }
    if (entry->manyToOne && entry->manyToOneCount > 0) {
        EzxmlNode* mapping = nullptr;
        if (tsAddTextElement(ctx->textArena, font, "ManyToOneMapping", "", &mapping))
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "ManyToOneMapping");
        // The list is as long as the fonts audited under the name: full, all mapped.
        const bool all = entry->manyToOneCount >= entry->manyToOneCapacity;
        // With room for three names, three entries give "true" and two give "partial".
        if (int rc = setAttr(ctx, mapping, "Status", all ? "true" : "partial")) return rc;
        if (int rc = tsJoinNames(ctx, mapping, entry->manyToOne, entry->manyToOneCount)) return rc;
    }
    return 0;
}

}  // namespace

// Accepts up to nine letters, digits and hyphens; a missing or empty code passes too. "en-GB" is
// fine, "pt_BR" fails on the underscore and "zh-Hant-TW" on its ten characters.
int tsLanguageCodeOk(const char* code) {
    if (!code) return 1;
    size_t n = 0;
    for (; code[n]; n++)
        if (!isalnum(static_cast<unsigned char>(code[n])) && code[n] != '-') return 0;
    return n <= 9;
}

int tsTranslateFileName(ServerContext* ctx, const char* text, std::string* out) {
    if (int rc = tsExpandFileName(ctx, text, out)) return rc;
    struct stat st {};
    // A path that does not exist is accepted, since an export is about to create it. For an
    // import, translateImport makes the stricter check that the file can be read.
    if (out->empty() || (stat(out->c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "File name '%s' names a folder", out->c_str());
    return 0;
}

int readImportFitting(EzxmlNode* command, DPAutofitParams* params) {
    kvnErrorClear();  // the Mode check below reads the slot
    // parseFittingIfAny only tells whether there were fitting settings; without them the
    // parameters get their defaults. Its errors are to be found in the error slot, which is why
    // that is read next.
    if (!parseFittingIfAny(command, params)) dpTLAutofitInitParams(params);
    if (int rc = kvnErrorCode()) return rc;
    EzxmlNode* fitting = ezxml_child_named(command, "Fitting");
    // AutoFit is the short way to switch fitting on. A Mode inside Fitting is more exact and wins,
    // so AutoFit is ignored beside it.
    if (present(command, "AutoFit") && !(fitting && ezxml_child_named(fitting, "Mode")))
        params->fitting = 1;
    return 0;
}

// Called back by the importer for a font it has something to report on; user is the TSImportReport
// set up in translateImport. It cannot return an error, so the first failure is kept in the
// report.
void reportImportFont(const DPFontAudit* entry, const char* fontName, const char* altName,
                      const uint16_t* missing, void* user) {
    auto* r = static_cast<TSImportReport*>(user);
    // After one failed report the later ones are skipped, while the import itself runs on to its
    // end.
    if (!r || r->error) return;
    // The importer's own error stays in the slot; a report that fails is
    // recorded for the command once the import is back.
    KVNErrorKeeper kept;
    int rc = addFontReport(r, entry, fontName ? fontName : "", altName, missing);
    if (rc) r->error = rc;
}

// Reads and checks the options, loads the dictionary if it differs, then writes the page range to
// the file in chunks through a single translator. Page holds go through the runway document's page
// operations.
int translateExport(ServerContext* ctx, const char* path, EzxmlNode* command, EzxmlNode*) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    const char* dictionary = tsChildText(command, "HyphenationDictionary");
    if (!given(dictionary)) dictionary = ctx->hyphenationDict;
    if (!given(dictionary)) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "'%s'", "HyphenationDictionary");
    int32_t fidOffset = 0, caOffset = 0, maxGID = 0;
    if (int rc = readOptionalInt(command, "FIDOffset", &fidOffset)) return rc;
    if (int rc = readOptionalInt(command, "CAOffset", &caOffset)) return rc;
    if (int rc = readOptionalInt(command, "MaxGID", &maxGID)) return rc;
    const char* ligatures = tsChildText(command, "Ligatures");
    // Ligatures are kept when the text starts with T, t or 1. The last test is needed because
    // strchr also finds the terminator, so an empty text would otherwise count as yes.
    const bool keepLigatures = ligatures && strchr("Tt1", ligatures[0]) && ligatures[0];
    const bool marked = present(command, "MarkedContent");
    const char* config = tsChildText(command, "TransXML");
    if (!given(config)) config = ctx->translationConfig;
    int32_t first = 0, last = 0;
    char restriction = 'A';
    if (int rc = readRange(ctx, command, &first, &last, &restriction)) return rc;
    // Declared before the translator, so on the way out the translator is ended first and the
    // dictionary is changed back after it.
    DictionaryGuard dict{ctx};
    // A dictionary equal to the configured one is not loaded again, and the guard then has nothing
    // to undo.
    if (strcmp(dictionary, ctx->hyphenationDict ? ctx->hyphenationDict : "") != 0)
        if (int rc = dict.load(dictionary)) return kvnErrorOr(rc);

    DPTranslate* t = dpTranslateOpen(doc, path, config, 0);
    if (!t) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { dpTranslateEnd(t); };
    dpDocSetFIDOffset(doc, fidOffset);
    // A MaxGID of 0 or none leaves the document's limit alone. The two offsets are set regardless,
    // so leaving them out sets them to 0.
    if (maxGID != 0) dpDocSetMaxGID(doc, uint32_t(maxGID));
    dpDocSetColourArrayOffset(doc, caOffset);
    dpTranslateSetMarkedContent(t, marked ? 1 : 0);
    dpTranslateSetLigatures(t, keepLigatures ? 1 : 0);

    KVNPageOps access{};
    kvnDocGetPageOps(ctx->doc, &access);
    const DPTranslatePageOps ops{access.beginEdit, access.release, access.dropHolds, access.user};
    // At least one page is assumed, so there is at least one chunk and the translator gets its
    // closing call even if last lies before first.
    const int32_t pages = std::max(last - first + 1, 1);
    // Rounds up so that a partial chunk is counted. Were the chunk size 10, 25 pages would give 3
    // chunks: 10, 10 and 5 pages.
    const int32_t chunks = (pages + TS_TRANSLATE_CHUNK - 1) / TS_TRANSLATE_CHUNK;
    for (int32_t c = 0; c < chunks; c++) {
        const int32_t from = first + c * TS_TRANSLATE_CHUNK;
        dpTranslateSetPageOps(t, &ops);
        // The end is held to the last page of the range, which matters for the final, shorter
        // chunk.
        dpTranslateSetPageRange(t, from, std::min(last, from + TS_TRANSLATE_CHUNK - 1));
        dpTranslateSetDoc(t, doc);
        dpSetDoColumns(ctx->engineOptions[TS_OPT_DO_COLUMNS]);
        // The chunk number counts from 0, and the last argument is 1 for the final chunk only. An
        // error stops the export without that final call.
        if (int rc = dpTranslateExport(t, c, c == chunks - 1 ? 1 : 0)) return kvnErrorOr(rc);
    }
    return 0;
}

int tsTranslateExport(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    const char* file = tsChildText(command, "File");
    if (!given(file)) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "File", "Translate Export");
    if (!engineOf(ctx)) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    std::string path;
    if (int rc = tsTranslateFileName(ctx, file, &path)) return rc;
    if (int rc = translateExport(ctx, path.c_str(), command, result)) return kvnErrorOr(rc);
    // The swatches the file's colour ids refer to go into the document, so
    // that the import finds the same numbers.
    if (!dpDocCreateColourArrayForm(engineOf(ctx)))
        kvnErrorTolerate("a document without swatches stores no colour array");
    // setResultStatusOK is given only the context, so the result has to be made current first. The
    // status is set once the file and the colour array are dealt with.
    ctx->currentResult = result;
    setResultStatusOK(ctx);
    return 0;
}

// Goes from what can be refused cheaply to what changes the document: options, readable files,
// dictionary, document settings, first page, substitutions and finally the import. Switches and
// dictionary are put back on each way out.
int translateImport(ServerContext* ctx, const char* path, EzxmlNode* command, EzxmlNode* result) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    ImportOptions o;
    if (int rc = readImportOptions(ctx, command, &o)) return rc;
    if (int rc = checkReadable(path)) return rc;
    if (given(o.replaceDict))
        if (int rc = checkReadable(o.replaceDict)) return rc;

    // The order of declaration matters: objects are undone in reverse, so the substitution report
    // is written first, then the dictionary is restored, and the engine switches come last.
    ImportSwitches switches;
    DictionaryGuard dict{ctx};
    // The substitutions are reported however the import ends; its error
    // stays the one recorded.
    bool report = false;
    KVN_ON_EXIT {
        if (!report) return;
        KVNErrorKeeper kept;
        ctx->currentResult = result;
        if (dumpFontSubstitutes(ctx, doc))
            kvnErrorTolerate("the substitution report is left incomplete");
    };

    // A dictionary that does not load fails the command before anything changes.
    if (int rc = dict.load(o.dictionary)) return kvnErrorOr(rc);
    if (given(o.docUid))
        if (int rc = dpDocSetDocUid(doc, o.docUid)) return kvnErrorOr(rc);
    for (EzxmlNode* s = ezxml_child_named(command, "TarvoStr"); s; s = s->next)
        if (int rc = dpDocSetPrivateString(doc, ezxml_attr_plain(s, "name"), s->txt ? s->txt : ""))
            return kvnErrorOr(rc);
    if (given(o.targetLang))
        if (int rc = dpDocSetTargetLang(doc, o.targetLang)) return kvnErrorOr(rc);
    if (o.quillmate)
        if (int rc = dpDocSetPrivateString(doc, "Quillmate", "true")) return kvnErrorOr(rc);
    if (o.helveticaArialOff) dpSetHelveticaArial(0);
    if (o.substituteAllChars)
        if (int rc = dpReplaceDictSetSubstituteAll(doc)) return kvnErrorOr(rc);
    {
        // The page is fetched only to see that the range starts on one that can be loaded, and is
        // let go at once. A failure here comes before any substitution is added.
        KVNPage* start = kvnDocGetPage(ctx->doc, o.first);
        if (!start) return kvnErrorOr(KVN_ERR_RANGE);
        kvnPageRelease(start);
    }
    // Set before the substitutions are added, so that a list that fails half way is reported as
    // well.
    report = true;
    if (int rc = addSubstitutions(command, doc, o)) return kvnErrorOr(rc);

    KVNPageOps access{};
    kvnDocGetPageOps(ctx->doc, &access);
    const DPTranslatePageOps ops{access.beginEdit, access.release, access.dropHolds, access.user};
    // Collects what reportImportFont needs: the context, the element to write under and the first
    // failure, 0 for none.
    TSImportReport fonts{ctx, result, 0};
    DPTranslateImportSettings s{};
    s.doc = doc;
    // The language code has passed tsLanguageCodeOk and has nine characters at most. A missing one
    // is handed over as an empty text.
    snprintf(s.targetLang, sizeof s.targetLang, "%s", o.targetLang ? o.targetLang : "");
    s.firstPage = o.first;
    s.lastPage = o.last;
    s.restrictTo = o.restriction;
    // The settings hold the addresses of local objects: the fitting here, the page operations and
    // the font report below. They must stay in scope until dpTranslateImportFile has returned.
    s.autofit = &o.fit;
    s.resetHozScale = o.resetHozScale;
    s.resetLetterSpacing = o.resetLetterSpacing;
    s.ignoreFlightCheck = o.ignoreFlightCheck;
    s.autoSubstitute = o.autoSubstitute;
    s.laxMode = o.laxMode;
    snprintf(s.missingFont, sizeof s.missingFont, "%s", o.missingFont ? o.missingFont : "");
    snprintf(s.templatePath, sizeof s.templatePath, "%s", o.transXML ? o.transXML : "");
    s.doColumns = ctx->engineOptions[TS_OPT_DO_COLUMNS];
    s.doRunaround = ctx->engineOptions[TS_OPT_DO_RUNAROUND];
    s.doBidi = ctx->engineOptions[TS_OPT_DO_BIDI];
    s.pageOps = &ops;
    s.reportFont = reportImportFont;
    s.userData = &fonts;
    ctx->currentResult = result;
    int rc = dpTranslateImportFile(&s, path);
    // The importer's own error takes precedence; a failed font report decides the outcome only
    // when the import itself went through.
    if (!rc && fonts.error) rc = fonts.error;
    return rc ? kvnErrorOr(rc) : 0;
}

int tsTranslateImport(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    const char* file = tsChildText(command, "File");
    if (!given(file)) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingTag, "File", "Translate Import");
    if (!engineOf(ctx)) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    std::string path;
    if (int rc = tsTranslateFileName(ctx, file, &path)) return rc;
    // On an error the status is not set, but Font elements reported up to then remain under the
    // result.
    if (int rc = translateImport(ctx, path.c_str(), command, result)) return kvnErrorOr(rc);
    ctx->currentResult = result;
    setResultStatusOK(ctx);
    return 0;
}
