// Translation flight check.
#include "dpd/text/dptranslateflightcheck.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/text/dptlreplacexml.h"
#include "dpd/text/dptranslate.h"
#include "dpd/text/dptranslateimport.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"

namespace {

// Turns a translated file into a font audit. The file is parsed, its text is split into runs, and
// each run's characters are marked in a per-font map after the document's replacement rules have
// been applied. Each font with at least one marked character then gets one slot in the audit array
// and one request to the font layer. The usage records live for a single check, while the array
// goes to the caller and its length and problem counter to the DPTranslate record. The small
// accessors at the end read that result.
constexpr const char* kCharsetTag = "dpTranslateFlightCheck charset";
constexpr const char* kIgnore = "(ignore)";

// The characters one font (name, bold, italic) sets.
struct Usage {
    char name[DP_AUDIT_NAME_SIZE];       // the name checked (the replacement when a rule gave one)
    char matchName[DP_AUDIT_NAME_SIZE];  // finds the record again
    int32_t bold = 0, italic = 0;
    int32_t rawChars = 0;
    // One byte per UTF-16 unit, indexed by the unit itself, so the map has to span every value
    // markUnit lets through.
    std::unique_ptr<uint8_t, decltype(&free)> charMap{nullptr, free};
    int32_t charCount = 0;
    char runFontName[DP_AUDIT_NAME_SIZE];  // the run's own name when a rule changed it
    int32_t elementIds[DP_AUDIT_CALLER_VALUES];
    int32_t elementIdCount = 0;
};

// Marks one UTF-16 unit; U+FFFF is no character and U+2011 is set as "-".
void markUnit(Usage& u, uint16_t unit) {
    if (unit == 0xFFFF) return;
    // The import's paraText makes the same change, so the check tests the hyphen that will really
    // be set.
    if (unit == 0x2011) unit = '-';
    // Counts distinct units: "noon" adds 2, and a surrogate pair adds its two halves separately.
    if (!u.charMap.get()[unit]) {
        u.charMap.get()[unit] = 1;
        u.charCount++;
    }
}

// Start of each character's units in the UTF-16 text (a surrogate pair is
// one character), with one more entry for the end.
std::vector<size_t> charStarts(const ichar* text) {
    // Runs are given in characters but the map takes units, and this table converts between them.
    // For "a", U+1F600, "b" it is 0, 1, 3, 4: character 1 covers units 1 and 2. Empty text gives
    // the single entry 0.
    std::vector<size_t> starts;
    size_t i = 0;
    for (; text[i]; i++) {
        starts.push_back(i);
        if (text[i] >= 0xD800 && text[i] < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            i++;
    }
    starts.push_back(i);
    return starts;
}

// The usage record for the run, found again or made.
Usage* usageFor(std::vector<std::unique_ptr<Usage>>& records, const XhtmlRun& run, const char* name,
                const char* runName, int32_t bold, int32_t italic) {
    for (auto& u : records)
        if (strcmp(u->matchName, name) == 0 && u->bold == bold && u->italic == italic) {
            // A second run with the same font and style clears the flag, so raw codes are accepted
            // only for a font that a single run uses.
            u->rawChars = 0;
            return u.get();
        }
    // make_unique value-initialises the record, so the arrays without initialisers start as zeros.
    // The flight check relies on this when it copies elementIds whole.
    auto u = std::make_unique<Usage>();
    snprintf(u->name, sizeof u->name, "%s", name);
    snprintf(u->matchName, sizeof u->matchName, "%s", name);
    snprintf(u->runFontName, sizeof u->runFontName, "%s", runName ? runName : "");
    u->bold = bold;
    u->italic = italic;
    u->rawChars = run.rawChars;
    u->charMap.reset(static_cast<uint8_t*>(calloc(DP_CHARSET_SIZE, 1)));
    if (!u->charMap) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", kCharsetTag), nullptr;
    records.push_back(std::move(u));
    return records.back().get();
}

// The tree the check reads: the story holding the record's one paragraph,
// else all of it.
EzxmlNode* checkedPart(DPTranslate* t, EzxmlNode* tree) {
    // When no story holds the wanted paragraph, the whole tree is checked instead.
    if (t->importParaId == -1) return tree;
    for (EzxmlNode* s = tree->child; s; s = s->ordered)
        if (strcmp(s->name, "STORY") == 0 && storyFindPara(s, t->importParaId)) return s;
    return tree;
}

// The usage records of the text's runs.
int gatherUsage(DPTranslate* t, EzxmlNode* top, std::vector<std::unique_ptr<Usage>>& records) {
    KVNBuff* runs = kvnBufferCreateX();
    if (!runs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnBufferFree(runs); };
    KVNOwned<char, free> plain(dpXhtmlGetText(top, runs));
    if (!plain) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVNOwned<ichar, free> text(utf8toistrAlloc(plain.get()));
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    std::vector<size_t> starts = charStarts(text.get());
    // The end entry is not a character. It also keeps starts[c + 1] valid for the last one.
    const int64_t chars = int64_t(starts.size()) - 1;
    const auto* run = reinterpret_cast<const XhtmlRun*>(runs->data);
    const size_t count = kvnBufferGetLength(runs) / sizeof(XhtmlRun);
    KVNProgress* progress = dpGetProgress();
    for (size_t r = 0; r < count; r++) {
        kvnProgressPercent(progress, 0, int(r), int(count));
        const XhtmlRun& x = run[r];
        const char* name = x.family;
        const char* runName = nullptr;
        int32_t bold = x.bold, italic = x.italic;
        if (const char* repl = transGetReplacementFont(t->doc, x.family)) {
            // An ignored font leaves no record, so its characters are not tested under any name.
            if (strcmp(repl, kIgnore) == 0) continue;
            runName = x.family;
            name = repl;
            // The replacement is checked as a plain face, so bold and regular runs replaced by the
            // same name share one record.
            bold = italic = 0;
        }
        // Runs that name no font take the paragraph's own font, unknown here; the import tests
        // them later in checkUnnamedRuns.
        if (!*name) continue;
        Usage* u = usageFor(records, x, name, runName, bold, italic);
        if (!u) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // Both run ends are inclusive and are clamped to the text. A run whose last lies before
        // its first marks nothing, and its record is dropped later if no other run fills it.
        for (int64_t c = std::max<int64_t>(x.first, 0); c <= x.last && c < chars; c++)
            for (size_t k = starts[size_t(c)]; k < starts[size_t(c) + 1]; k++)
                markUnit(*u, text.get()[k]);
        // Ids beyond the array's size are left out; the characters of those runs still count.
        if (u->elementIdCount < DP_AUDIT_CALLER_VALUES)
            u->elementIds[u->elementIdCount++] = x.elementId;
    }
    return 0;
}

}  // namespace

// Besides choosing the name to test, this is asked by the import before it adds a substitute, so
// that a rule the document already has wins.
const char* transGetReplacementFont(DPDOC* doc, const char* fontName) {
    if (!doc || !fontName || !*fontName) return nullptr;
    return dpDocGetReplacementFontName(doc, fontName, nullptr);
}

int dpTransFlightCheck(DPTranslate* t, DPFontAudit** result) {
    if (!result) return 0;
    *result = nullptr;
    if (!t) return KVN_FAIL(DP_ERR_FONT_PROBLEMS, "Import system uninitialised");
    // Reset before anything can fail, so an early return leaves zeros that agree with the empty
    // result. An audit from an earlier check must be freed before this call, while its length is
    // still known, as dpTranslateCheckImport does.
    t->fontAuditCount = 0;
    t->fontAuditEntries = 0;
    KVNProgress* progress = dpGetProgress();
    kvnProgressMessage(progress, 0, "%s", "Gathering fonts used...");
    char* text = nullptr;
    EzxmlNode* tree = translationFileParse(t, t->importPath, &text);
    if (!tree) return kvnErrorOr(KVN_ERR_SYNTAX);
    std::vector<std::unique_ptr<Usage>> records;
    int rc = gatherUsage(t, checkedPart(t, tree), records);
    // The records hold their own copies of names and characters, so tree and text can go before
    // the fonts are tested.
    ezxml_release(tree);
    free(text);
    if (rc) return rc;
    std::vector<Usage*> kept;
    // The kept pointers borrow from records, which must stay alive and unchanged until the loop
    // below ends.
    for (auto& u : records)
        if (u->charCount > 0) kept.push_back(u.get());
    if (kept.empty()) return 0;
    // The check matches names against the document's font list.
    int32_t listed = 0;
    if (!dpDocGetFontList(t->doc, &listed))
        kvnErrorTolerate("a document without fonts matches none");
    const auto n = int32_t(kept.size());
    DPFontAudit* audit = dpFontAuditCreate(n);
    if (!audit) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t problems = 0;
    for (int32_t i = 0; i < n; i++) {
        Usage* u = kept[size_t(i)];
        kvnProgressMessagePercent(progress, 0, "Checking font", uint64_t(n), uint64_t(i));
        kvnProgressMessage(progress, 1, "Checking font '%s'", u->name);
        // usageFor merges runs by these same three values; this guards that rule for neighbouring
        // entries. The audit has not been handed over yet, so each failing exit in this loop frees
        // it with its full length.
        if (i > 0) {
            const Usage* p = kept[size_t(i) - 1];
            if (strcmp(p->name, u->name) == 0 && p->bold == u->bold && p->italic == u->italic) {
                dpFontAuditFree(audit, n);
                return KVN_FAIL(KVN_ERR_TYPE_CHECK,
                                "Multiple instances of font: %s in problem report array", u->name);
            }
        }
        DPFlightCheckRequest request{};
        request.fontName = u->name;
        request.familyName = u->name;
        request.charSet = u->charMap.get();
        request.charCount = u->charCount;
        // One counter is shared by all requests, so it runs on from font to font.
        request.auditCount = &problems;
        // Set only when a rule replaced the font; it is then the name from the first run that made
        // the record.
        request.targetName = u->runFontName[0] ? u->runFontName : nullptr;
        // The byte count comes from the request's array, so elementIds must not be shorter than
        // that.
        memcpy(request.callerValues, u->elementIds, sizeof request.callerValues);
        request.callerValueCount = u->elementIdCount;
        request.ids[0] = u->bold;
        request.ids[1] = u->italic;
        request.style = 1;
        // Raw chars are font codes: a code with a glyph shows them.
        request.widthTest = u->rawChars;
        if (int rc2 = doTransFlightCheck(t->doc, audit, n, &request)) {
            dpFontAuditFree(audit, n);
            return rc2;
        }
    }
    *result = audit;
    // Stored only after every font has been tested, together with the array they describe.
    t->fontAuditEntries = n;
    t->fontAuditCount = problems;
    return 0;
}

// Looks at the missing characters of each entry and not at the problem counter, so a non-zero
// counter alone does not stop an import.
int fontAuditHasProblems(const DPFontAudit* audit, int32_t count) {
    // The check has already dropped what the installed face of the name
    // shows: a character still listed is one no font at hand draws, even
    // when a face of that name is installed.
    for (int32_t i = 0; audit && i < count; i++)
        if (audit[i].missingCount > 0) return 1;
    return 0;
}

DPFontAudit* transGetFontAudit(DPTranslate* t, int32_t* count) {
    // This is the problem counter, not the array's length; loops over the entries need
    // fontAuditEntries.
    if (count) *count = t ? t->fontAuditCount : 0;
    return t ? t->fontAudit : nullptr;
}

const char* fontAuditGetName(const DPFontAudit* audit, int32_t n) {
    // Only a negative index is caught here and in the two accessors below. The caller keeps n
    // under fontAuditEntries.
    return audit && n >= 0 ? audit[n].fontName : nullptr;
}

const char* fontAuditGetAltName(const DPFontAudit* audit, int32_t n) {
    if (!audit || n < 0 || !audit[n].sourceFontName[0]) return nullptr;
    return audit[n].sourceFontName;
}

const uint16_t* fontAuditGetMissingChars(const DPFontAudit* audit, int32_t n) {
    return audit && n >= 0 ? audit[n].missing : nullptr;
}
