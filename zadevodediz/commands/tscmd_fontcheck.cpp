// The font flight check.
#include "zadevodediz/commands/tscmd_fontcheck.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/font/system/dpcharset.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvntokcheck.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Byte limits for a whole joined list, with the ", " separators counted in: this one for the names
// under a Check, the next for the field names under Fields.
constexpr size_t kNamesMax = 255;
constexpr size_t kFieldNamesMax = 1023;

// UTF-8 for the result document: a name that is not UTF-8 is taken as
// Latin-1.
std::string asUtf8(const char* text) {
    // A null name becomes an empty string, so callers can pass array entries on without testing
    // them first.
    if (!text) return "";
    if (utf8Valid(text)) return text;
    char* converted = cstrtoUTF8Alloc(text);
    std::string out = converted ? converted : "";
    free(converted);
    return out;
}

// Appends the name when the text stays within `limit` bytes; false when it
// does not fit (the list ends there).
bool joinOne(std::string* text, const std::string& name, size_t limit) {
    // The separator is counted before anything is appended. With 250 bytes held and a limit of
    // 255, a 3-byte name needs 5 and just fits, while a 4-byte name needs 6 and is refused. Names
    // go in whole or not at all, so a UTF-8 sequence is never cut in half.
    const size_t added = (text->empty() ? 0 : 2) + name.size();
    if (text->size() + added > limit) return false;
    if (!text->empty()) *text += ", ";
    *text += name;
    return true;
}

// Replaces the element's text with a copy held in the result's text arena. The copy is needed
// because the joining functions pass a local string that is gone when they return.
int setText(ServerContext* ctx, EzxmlNode* element, const std::string& text) {
    char* kept = kvnChainStrdup(ctx->textArena, text.c_str());
    if (!kept) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    ezxml_set_text(element, kept);
    return 0;
}

// Sets one attribute, its value copied to the arena and a null value written as an empty one. The
// name is passed on uncopied; the callers in this file all give string literals. A failed copy and
// a failed attribute report the same code.
int setAttr(ServerContext* ctx, EzxmlNode* element, const char* name, const char* value) {
    char* kept = kvnChainStrdup(ctx->textArena, value ? value : "");
    if (!kept || !ezxml_set_attr(element, name, kept))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Unable to write xml file, error writing <%s> tag",
                        element ? element->name : "");
    return 0;
}

// Status of a list of fonts found wanting among the `audited` fonts of the
// name: none listed, all of them, or some.
const char* listStatus(int32_t listed, int32_t audited, const char* none, const char* all) {
    // Zero is tested first, so a name with nothing listed and nothing audited reads as `none`, not
    // as `all`. With 4 audited fonts, 0 listed gives `none`, 4 gives `all`, and 1 to 3 give
    // "partial".
    if (listed <= 0) return none;
    return listed >= audited ? all : "partial";
}

int addCheck(ServerContext* ctx, EzxmlNode* font, const char* name, const char* status,
             EzxmlNode** out) {
    EzxmlNode* check = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, font, "Check", "", &check)) return rc;
    if (int rc = setAttr(ctx, check, "Name", name)) return rc;
    if (int rc = setAttr(ctx, check, "Status", status)) return rc;
    // Handed out only once both attributes are written; callers with nothing to add to the check
    // pass null.
    if (out) *out = check;
    return 0;
}

// An attribute copied from the settings to the result when present.
int copyAttr(ServerContext* ctx, EzxmlNode* from, EzxmlNode* to, const char* name) {
    // A missing attribute is no error and leaves none on the result.
    const char* value = ezxml_attr_plain(from, name);
    return value ? setAttr(ctx, to, name, value) : 0;
}

// Only the first character decides: "True", "t" and "1" count as set; "yes", "0", an empty text
// and a missing attribute do not.
int truth(const char* text) { return text && (text[0] == 'T' || text[0] == 't' || text[0] == '1'); }

// The token-field check of one Fonts element into its result element.
int tokenCheck(ServerContext* ctx, EzxmlNode* settings, EzxmlNode* fontsResult, const char* charset,
               int fields, int boldItalic) {
    const char* start = ezxml_attr_plain(settings, "StartToken");
    const char* end = ezxml_attr_plain(settings, "EndToken");
    ichar* startWide = start ? utf8toistrAlloc(start) : nullptr;
    ichar* endWide = end ? utf8toistrAlloc(end) : nullptr;
    KVN_ON_EXIT {
        free(startWide);
        free(endWide);
    };
    // A token that was given but could not be converted is an error, while one that was not given
    // simply stays null for the engine call.
    if ((start && !startWide) || (end && !endWide)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kvnErrorClear();  // "no result" is told from a failed check by the slot
    KVNTokFieldFonts* found = kvnDocCheckTokFieldFonts(ctx->doc, startWide, endWide, fields,
                                                       charset, boldItalic, 1, nullptr);
    // With the error slot still clear this returns 0: nothing was found, and no Fields element is
    // written.
    if (!found) return kvnErrorCode();
    KVN_ON_EXIT { kvnTokFieldFontsFree(found); };
    // The audits land under `ctx->currentResult`, which checkFonts has already pointed at
    // `fontsResult`, so they come before the Fields element.
    for (int32_t i = 0; i < found->auditCount; i++)
        if (int rc = tsAddFontAudit(ctx, &found->audit[i])) return rc;
    EzxmlNode* list = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, fontsResult, "Fields", "", &list)) return rc;
    if (int rc = tsJoinFieldNames(ctx, list, found->textInfo, found->textInfoCount)) return rc;
    // The joined list above may stop early at its byte limit; the Field elements written here
    // cover every field, each with its own fonts.
    for (int32_t i = 0; i < found->textInfoCount; i++) {
        const DPTokenTextInfo& info = found->textInfo[i];
        EzxmlNode* field = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, fontsResult, "Field", "", &field)) return rc;
        char* name = info.text ? istrtoUTF8Alloc(info.text) : nullptr;
        KVN_ON_EXIT { free(name); };
        if (int rc = tsAddTextElement(ctx->textArena, field, "Name", name ? name : "")) return rc;
        for (int32_t f = 0; f < info.fontCount; f++)
            if (int rc =
                    tsAddTextElement(ctx->textArena, field, "Font", asUtf8(info.fonts[f]).c_str()))
                return rc;
    }
    return 0;
}

// One Fonts element of the settings; `*engineRc` the answer of its engine
// check. 0, or 12 or 15 which end the whole check.
int checkFonts(ServerContext* ctx, EzxmlNode* settings, EzxmlNode* section, int* engineRc) {
    EzxmlNode* fontsResult = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, section, "Fonts", "", &fontsResult)) return rc;
    // tsAddFontAudit attaches its Font elements to the current result, so this has to be set
    // before either kind of check runs. It also makes this element the current one if a setting
    // below is refused.
    ctx->currentResult = fontsResult;
    if (int rc = copyAttr(ctx, settings, fontsResult, "Fields")) return rc;
    if (int rc = copyAttr(ctx, settings, fontsResult, "BoldItalic")) return rc;
    // Failures over the charset file are returned directly, which stops tsFontCheck's loop;
    // failures of the check itself go into `*engineRc` and let the loop carry on.
    const char* charset = ezxml_attr_plain(settings, "CharsetPDF");
    if (!charset) return KVN_FAIL(KVN_ERR_SYNTAX, "Charset PDF Not Supplied");
    if (int rc = kvnCheckFileName(charset)) return rc;
    struct stat st {};
    if (stat(charset, &st) != 0)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Charset PDF \"%s\" does not exist", charset);
    if (S_ISDIR(st.st_mode))
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Charset PDF \"%s\" is a folder", charset);
    const int fields = truth(ezxml_attr_plain(settings, "Fields"));
    const int boldItalic = truth(ezxml_attr_plain(settings, "BoldItalic"));
    // Both tokens must be present. With a StartToken alone this is false, and unless Fields is set
    // the plain font check further down runs.
    const bool tokens =
        ezxml_attr_plain(settings, "StartToken") && ezxml_attr_plain(settings, "EndToken");
    if (tokens) {
        if (int rc = copyAttr(ctx, settings, fontsResult, "StartToken")) return rc;
        if (int rc = copyAttr(ctx, settings, fontsResult, "EndToken")) return rc;
    }
    // Three cases: both tokens search for text between them, with `fields` forced to 0 even if
    // Fields is "true"; Fields without a token pair uses the engine's field mode; neither falls
    // through to the check of the document's fonts.
    if (tokens || fields) {
        // With both tokens the fields are the text between them: the
        // engine's field mode would look for form fields instead and find
        // none of the tokens.
        *engineRc =
            tokenCheck(ctx, settings, fontsResult, charset, tokens ? 0 : fields, boldItalic);
        // Returns 0 even when the token check failed, since its code is already in `*engineRc`.
        return 0;
    }
    DPDOC* engine = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!engine) {
        *engineRc = KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
        return 0;
    }
    int32_t count = 0;
    int error = 0;
    kvnErrorClear();  // the check's own failure is told by its error slot
    DPFontAudit* audit =
        dpDocCheckFontsCharSets(engine, &count, charset, nullptr, 0, boldItalic, 1, &error);
    KVN_ON_EXIT { dpFontAuditFree(audit, count); };
    *engineRc = error;
    // Audits that came back are written even if `error` is set, so the result keeps what was
    // found.
    for (int32_t i = 0; audit && i < count; i++)
        if (int rc = tsAddFontAudit(ctx, &audit[i])) return rc;
    return 0;
}

int colourSpaces(ServerContext* ctx, EzxmlNode* section) {
    DPDOC* engine = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    // Without an open document there is nothing to list, which is not treated as an error here.
    if (!engine) return 0;
    int32_t count = 0;
    DPColour* spaces = dpDocLoadColourSpaceArray(engine, &count);
    KVN_ON_EXIT { free(spaces); };
    if (!spaces) kvnErrorTolerate("a document without colours lists no colour space");
    // One element per array entry, in array order; entries of the same space are not merged.
    for (int32_t i = 0; spaces && i < count; i++)
        if (int rc = tsAddTextElement(ctx->textArena, section, "ColourSpace",
                                      dpColourSpaceShortName(spaces[i].space)))
            return rc;
    return 0;
}

}  // namespace

int tsJoinNames(ServerContext* ctx, EzxmlNode* element, char* const* names, int32_t count) {
    std::string text;
    // Stops at the first name that does not fit instead of trying shorter ones after it, so the
    // text is always an unbroken run from the start of the list. A null array gives an empty text.
    for (int32_t i = 0; names && i < count; i++)
        if (!joinOne(&text, asUtf8(names[i]), kNamesMax)) break;
    return setText(ctx, element, text);
}

int tsJoinFieldNames(ServerContext* ctx, EzxmlNode* element, const DPTokenTextInfo* fields,
                     int32_t count) {
    std::string text;
    for (int32_t i = 0; fields && i < count; i++) {
        // Field names are wide strings and need their own conversion, unlike the font names of
        // tsJoinNames. One without text joins as an empty name.
        char* name = fields[i].text ? istrtoUTF8Alloc(fields[i].text) : nullptr;
        const bool fits = joinOne(&text, name ? name : "", kFieldNamesMax);
        // joinOne has taken its own copy, so the name is released before the loop may end.
        free(name);
        if (!fits) break;
    }
    return setText(ctx, element, text);
}

int tsAddFontAudit(ServerContext* ctx, const DPFontAudit* audit) {
    EzxmlNode* font = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, ctx->currentResult, "Font", "", &font)) return rc;
    if (int rc = setAttr(ctx, font, "Name", asUtf8(audit->fontName).c_str())) return rc;
    // Each list is made as large as the number of fonts audited under the
    // name, so its capacity tells whether it covers them all.
    const struct {
        // An entry in the first two lists means something is lacking, so an empty list reads
        // "true"; in the third it means the mapping occurs, so the words are swapped. With 3 fonts
        // audited and 1 unembedded, Embedded is "partial" and its text names that one.
        const char* name;
        char* const* names;
        int32_t count, audited;
        const char *none, *all;
    } lists[] = {
        {"Embedded", audit->unembedded, audit->unembeddedCount, audit->unembeddedCapacity, "true",
         "false"},
        {"ToUnicodeMapping", audit->noToUnicode, audit->noToUnicodeCount,
         audit->noToUnicodeCapacity, "true", "false"},
        {"ManyToOneMapping", audit->manyToOne, audit->manyToOneCount, audit->manyToOneCapacity,
         "false", "true"},
    };
    for (const auto& l : lists) {
        EzxmlNode* check = nullptr;
        if (int rc = addCheck(ctx, font, l.name,
                              listStatus(l.names ? l.count : 0, l.audited, l.none, l.all), &check))
            return rc;
        if (int rc = tsJoinNames(ctx, check, l.names, l.names ? l.count : 0)) return rc;
    }
    EzxmlNode* missing = nullptr;
    // The count only tells whether characters are missing. The conversion below gets no length and
    // relies on the text being zero-terminated.
    const bool lacks = audit->missing && audit->missingCount > 0;
    if (int rc = addCheck(ctx, font, "MissingChars", lacks ? "true" : "false", &missing)) return rc;
    if (lacks) {
        char* text = istrtoUTF8Alloc(reinterpret_cast<const ichar*>(audit->missing));
        KVN_ON_EXIT { free(text); };
        if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = setText(ctx, missing, text)) return rc;
    }
    if (int rc = addCheck(ctx, font, "FontOnDisk", audit->installed ? "true" : "false", nullptr))
        return rc;
    return addCheck(ctx, font, "InvalidWidths", audit->invalidWidths ? "true" : "false", nullptr);
}

int tsFontCheck(EzxmlNode* element, ServerContext* ctx, int commandFlag) {
    // With `commandFlag` set, `element` holds the settings itself and results go straight under
    // the current result. Otherwise the settings are its FontCheck child, whose absence means
    // nothing to do, and a FontCheck result element is created for them.
    EzxmlNode* kept = ctx->currentResult;
    EzxmlNode* settings = element;
    EzxmlNode* section = ctx->currentResult;
    if (!commandFlag) {
        settings = element ? ezxml_child_named(element, "FontCheck") : nullptr;
        if (!settings) return 0;
        if (int rc =
                tsAddTextElement(ctx->textArena, ctx->currentResult, "FontCheck", "", &section))
            return rc;
        ctx->currentResult = section;
    }
    int engineRc = 0;
    // In ezxml `next` leads to the following sibling of the same name, so other children are
    // passed over.
    for (EzxmlNode* f = ezxml_child_named(settings, "Fonts"); f; f = f->next) {
        // 12 and 15 leave the failed Fonts element current, so the error is
        // reported on it.
        if (int rc = checkFonts(ctx, f, section, &engineRc)) return rc;
        ctx->currentResult = section;
    }
    // The element's presence is the whole request; its content is not read.
    if (ezxml_child_named(settings, "ColourSpace"))
        if (int rc = colourSpaces(ctx, section)) return rc;
    // Restored before the engine's code is looked at, so a failed engine check is returned with
    // the caller's element current again.
    ctx->currentResult = kept;
    if (engineRc) return kvnErrorOr(engineRc);
    return 0;
}

int tsCmdFontCheck(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    kvnErrorClear();  // the check reports its own findings
    // Must come before the call, because tsFontCheck takes its output element from the context and
    // not from an argument.
    ctx->currentResult = result;
    int rc = tsFontCheck(command, ctx, 1);
    if (rc == 0) setResultStatusOK(ctx);
    return rc;
}
