// The data merge and the callbacks of the replace passes.
#include "zadevodediz/commands/tscmd_data.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlreplacexml.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfind.h"
#include "runway2/edit/kvnreplace.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// The longest message of a missing character; the cut falls on a character
// boundary, so the message stays UTF-8.
constexpr size_t kMissingMessageMax = 298;

// Both a null text and a conversion that fails come out as an empty string, so callers can put the
// result into a message without a check of their own.
std::string utf8Of(const ichar* text) {
    KVNOwned<char, free> bytes(text ? istrtoUTF8Alloc(text) : nullptr);
    return bytes ? bytes.get() : "";
}

// One character (a code point) as UTF-8.
std::string utf8OfCode(int32_t code) {
    // Three units hold the longest case, a surrogate pair, plus the terminator that utf8Of needs.
    ichar units[3] = {0, 0, 0};
    // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the offset is 0xF600: its upper
    // bits give 0x3D, so the first unit is 0xD83D, and its low ten bits give 0x200, so the second
    // is 0xDE00.
    if (code > 0xFFFF && code <= 0x10FFFF) {
        units[0] = ichar(0xD800 + ((code - 0x10000) >> 10));
        units[1] = ichar(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
        // Code 0 writes a terminator here, so the result is an empty string.
        units[0] = ichar(code);
    }
    return utf8Of(units);
}

// Walks back from `max` while the byte there continues a character, then cuts before that
// character's lead byte. With max 298 and a three-byte character at 297 to 299, byte 298 is a
// continuation and 297 the lead, so the string keeps 297 bytes and loses the whole character.
void cutUtf8(std::string* s, size_t max) {
    if (s->size() <= max) return;
    size_t at = max;
    while (at > 0 && (static_cast<unsigned char>((*s)[at]) & 0xC0) == 0x80) at--;
    s->resize(at);
}

// What the selection replaces: a field named by its "CalloutName", else
// its text.
void describeTarget(DPTLSelection* sel, std::string* kind, std::string* name) {
    DPDict* field = sel->start ? dpTextGetField(sel->start) : nullptr;
    char callout[256];
    // A result of 0 or more counts as found, so such a field is named by its callout and its text
    // is not fetched.
    if (field && dpDictGetStr(field, "CalloutName", callout, int(sizeof callout)) >= 0) {
        *kind = "field";
        *name = callout;
        return;
    }
    kvnErrorTolerate("a selection outside a field is named by its text");
    *kind = "text";
    KVNOwned<ichar, free> text(dpTLSelectGetText(sel));
    *name = utf8Of(text.get());
}

}  // namespace

// Turns a failed replacement into a log entry and an error code. A missing character gets a
// message of its own and KVN_ERR_NOT_EXIST; other reasons are reported with the page and file and
// end as KVN_ERR_WRITE_FAILED. Without a selection or context there is nothing to name, and the
// answer is 0.
int tsReplaceFailed(int reason, DPTLSelection* sel, DPFont* font, void* user) {
    auto* ctx = static_cast<ServerContext*>(user);
    if (!sel || !ctx) return 0;
    std::string kind, name;
    describeTarget(sel, &kind, &name);
    DPReplaceInfo* info = ctx->replaceInfo;
    const std::string with = utf8Of(info ? info->text : nullptr);
    if (reason == DP_REPLACE_WARN_MISSING) {
        // The placeholder stays when there is no font, when its name cannot be read, or when the
        // name is empty.
        std::string fontName = "<No Font Specified>";
        char buf[256] = "";
        if (font && dpFontGetName(font, buf, sizeof buf) == 0 && buf[0])
            fontName = stripSubsetPrefix(buf);
        const int32_t code = info ? info->missingChar : 0;
        // The buffer is much larger than the final limit on purpose: if snprintf truncates at 1023
        // bytes it may split a character, but cutUtf8 then cuts at 298 or just before, which
        // removes the torn end.
        char message[1024];
        snprintf(message, sizeof message,
                 "Character '%s' with code %d required to replace %s '%s' with '%s' is not "
                 "available in font '%s'",
                 utf8OfCode(code).c_str(), int(code), kind.c_str(), name.c_str(), with.c_str(),
                 fontName.c_str());
        std::string text = message;
        cutUtf8(&text, kMissingMessageMax);
        if (ctx->log) kvnLogWrite(ctx->log, "%s", text.c_str());
        // The finished text goes in as an argument of "%s", because names and replacement texts
        // may hold percent signs.
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "%s", text.c_str());
    }
    // Any other failure ends this replace pass with a write error: a cancel
    // (31) would end a hot folder's whole run.
    const int why = kvnErrorCode();
    // The code and text of the original error are taken before the final KVN_FAIL records a new
    // one, so the log can still give the real reason.
    const std::string whyText = kvnErrorText();
    int32_t index = 0;
    DPTLine* line = nullptr;
    dpTLSelectGetStart(sel, &line, &index);
    // Page numbers start at 0 in the engine and at 1 in messages, so index 4 is reported as page
    // 5. Page 0 in a message means that no line was found for the selection.
    const int page = line ? int(dpTLGetPageNum(line)) + 1 : 0;
    const char* path = ctx->doc ? kvnDocGetPath(ctx->doc) : ctx->inputPath;
    if (ctx->log) {
        kvnLogWrite(ctx->log, "Failed to replace %s '%s' on page %d of %s", kind.c_str(),
                    name.c_str(), page, path ? path : "");
        kvnLogWrite(ctx->log, "- reason %s, %s", kvnErrorName(why), whyText.c_str());
    }
    return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Failed to replace %s '%s' on page %d of %s",
                    kind.c_str(), name.c_str(), page, path ? path : "");
}

// Reports the outcome of the replacement just made, in the galley that the match callback left in
// replaceGalley. A galley held back for fitting gets its result element noted for fitGalley;
// another one is checked for overflow at once. Without a galley, as in template mode, nothing is
// reported or logged.
void tsAfterReplacement(ServerContext* ctx) {
    auto* galley = static_cast<DPVisObj*>(ctx->replaceGalley);
    if (!galley) return;
    DPTLine* chain = dpTLGetFirst(dpGalleyGetTLineN(galley, 0));
    // The fit list is keyed by the first galley of a chain (see holdFill), so the lookup must use
    // that one too, even if the match sits in a later galley.
    DPVisObj* first = chain && chain->galley ? chain->galley : galley;
    bool fitted = false;
    if (ctx->fitList) {
        auto** pairs = static_cast<void**>(kvnBufferGetData(ctx->fitList));
        // The buffer length is in bytes and an entry is two pointers: with 8-byte pointers, 48
        // bytes make 3 pairs.
        const uint64_t n = kvnBufferGetLength(ctx->fitList) / (2 * sizeof(void*));
        for (uint64_t i = 0; i < n; i++) {
            if (pairs[2 * i] != first) continue;
            // A later match in the same chain overwrites the element noted by an earlier one, so
            // the final fit is reported on the last match's element.
            pairs[2 * i + 1] = ctx->currentResult;
            fitted = true;
        }
    }
    if (fitted) {
        // One OK per element: in text mode every match of the pass reports
        // to the same one.
        if (ctx->currentResult && !ezxml_child_named(ctx->currentResult, "Status"))
            setResultStatusOK(ctx);
    } else if (chain && dpTLChainGetFitState(chain, nullptr) == 1) {
        tsSetResultWarning(ctx, 1, "Overset");
    } else if (!ctx->templateData && ctx->currentResult &&
               !ezxml_child_named(ctx->currentResult, "Status")) {
        // The Status check above keeps an earlier report: a token without a value already got its
        // warning in tsReplaceToken, and an OK must not be added to it.
        setResultStatusOK(ctx);
    }
    tsProgressLog(ctx, "Made %d text replacements",
                  ctx->replaceInfo ? int(dpReplaceInfoGetCount(ctx->replaceInfo)) : 0);
}

// Progress callback of the search; `user` is the ServerContext that tsDataReplace registers. The
// message is passed through "%s" so that percent signs in it are not read as a format.
int tsFindProgress(const char* message, int32_t, void* user) {
    if (message && user) tsProgressLog(static_cast<ServerContext*>(user), "%s", message);
    return 0;
}

namespace {

// The value is compared in any letter case. A null element and a missing attribute both answer
// false, so callers need no check first.
bool attrIs(EzxmlNode* e, const char* name, const char* word) {
    const char* v = e ? ezxml_attr_plain(e, name) : nullptr;
    return v && strcasecmp(v, word) == 0;
}

// A text kept with the result document (its strings are borrowed).
const char* keep(ServerContext* ctx, const std::string& s) {
    return kvnChainStrdup(ctx->textArena, s.c_str());
}

int addElement(ServerContext* ctx, EzxmlNode* parent, const char* name, EzxmlNode** out) {
    return tsAddTextElement(ctx->textArena, parent, name, "", out);
}

// Name and value are both copied into the text arena, because the tree borrows its strings and the
// std::string passed in is often a temporary. A null element is ignored.
void setAttr(ServerContext* ctx, EzxmlNode* e, const char* name, const std::string& value) {
    if (e) ezxml_set_attr(e, keep(ctx, name), keep(ctx, value));
}

// Pointer pairs of the fit list: {galley, result element or none}.
void** fitPairs(ServerContext* ctx, uint64_t* n) {
    *n = ctx->fitList ? kvnBufferGetLength(ctx->fitList) / (2 * sizeof(void*)) : 0;
    return ctx->fitList ? static_cast<void**>(kvnBufferGetData(ctx->fitList)) : nullptr;
}

// `stride` is the number of pointers in one entry: 2 for the fit list, 1 for the reflow list. Only
// the first pointer of an entry is compared, so a result element in a pair's second slot cannot
// match by accident.
bool listed(KVNBuff* list, const void* p, size_t stride) {
    if (!list) return false;
    auto** items = static_cast<void**>(kvnBufferGetData(list));
    const uint64_t n = kvnBufferGetLength(list) / (stride * sizeof(void*));
    for (uint64_t i = 0; i < n; i++)
        if (items[i * stride] == p) return true;
    return false;
}

// The line stays null when the selection gives no start, so callers have to test the result.
DPTLine* startLine(DPTLSelection* sel) {
    DPTLine* line = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(sel, &line, &index);
    return line;
}

// The galley chain's first galley, or the galley itself.
DPVisObj* firstGalleyOf(DPVisObj* galley) {
    // Maps the galleys of a chain to one representative, which lets the lists hold a chain once
    // however many of its galleys are hit. Null in gives null out.
    DPTLine* chain = galley ? dpTLGetFirst(dpGalleyGetTLineN(galley, 0)) : nullptr;
    return chain && chain->galley ? chain->galley : galley;
}

// A fill-aligned galley is laid out from the top while values go in and
// fitted once after the pass.
void holdFill(ServerContext* ctx, DPVisObj* galley) {
    // After the first match in a chain the alignment is 'T', so later matches leave at the next
    // test and change nothing. The 'F' is put back by fitGalley, which also clears
    // "postreplacefit".
    galley = firstGalleyOf(galley);
    if (!galley || dpGalleyGetVAlign(galley) != 'F') return;
    if (!listed(ctx->fitList, galley, 2)) {
        // The second slot is empty until tsAfterReplacement fills in the result element of a
        // replacement made in this chain.
        kvnBufferAddPtr(ctx->fitList, galley);
        kvnBufferAddPtr(ctx->fitList, nullptr);
    }
    dpGalleySetVAlign(galley, 'T');
    dpGalleySetIntAttr(galley, "postreplacefit", 1);
}

// The replacement of this match, kept with the job's texts until the
// replacement is made; none with 4.
const ichar* keepText(ServerContext* ctx, const std::u16string& text) {
    // One more unit than the text has, for the terminator; memcpy from c_str() copies it along.
    const size_t bytes = (text.size() + 1) * sizeof(ichar);
    auto* out = static_cast<ichar*>(kvnChainAllocX(ctx->textArena, bytes));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "keepText");
        return nullptr;
    }
    memcpy(out, text.c_str(), bytes);
    return out;
}

// A null input and a failed conversion both give an empty string.
std::u16string u16(const char* utf8) {
    KVNOwned<ichar, free> text(utf8toistrAlloc(utf8 ? utf8 : ""));
    return text ? std::u16string(text.get()) : std::u16string();
}

// The key of a token: its text without white space, the delimiters cut
// off its ends.
std::string tokenKey(DPTLSelection* sel, EzxmlNode* replace) {
    // With StartToken "<<" and EndToken ">>", the found text "<<First Name>>" first becomes
    // "<<FirstName>>" and then the key "FirstName". White space goes first, so a token broken over
    // two lines still gives the same key.
    KVNOwned<ichar, free> found(dpTLSelectGetText(sel));
    std::string text = utf8Of(found.get());
    std::string key;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c))) key += c;
    const char* start = ezxml_attr_plain(replace, "StartToken");
    const char* end = ezxml_attr_plain(replace, "EndToken");
    if (start && *start && key.compare(0, strlen(start), start) == 0) key.erase(0, strlen(start));
    const size_t endLength = end ? strlen(end) : 0;
    // The size is tested on what is left after the start token went, so a text made of the start
    // token alone is not cut a second time.
    if (endLength && key.size() >= endLength &&
        key.compare(key.size() - endLength, endLength, end) == 0)
        key.resize(key.size() - endLength);
    return key;
}

// The value element of a key: the first Text child whose Token is the key
// (any case), else the first child element named after it.
EzxmlNode* valueOf(EzxmlNode* replace, const std::string& key) {
    // The first match wins. That is why tsReplaceToken removes a used value with dropValue: the
    // next search for the same key then finds the following element. The key is tested as an
    // element name before the fallback lookup.
    for (EzxmlNode* t = ezxml_child_named(replace, "Text"); t; t = t->next) {
        const char* token = ezxml_attr_plain(t, "Token");
        if (token && strcasecmp(token, key.c_str()) == 0) return t;
    }
    return ezxml_valid_name(key.c_str()) ? ezxml_child_named(replace, key.c_str()) : nullptr;
}

void dropValue(EzxmlNode* value) {
    if (value) ezxml_release(ezxml_detach(value));
}

}  // namespace

// Joins the ids of the galleys found from the selection's start line with commas, for example
// "3,7". Entries without a text group are skipped before the comma is added, so no empty item
// appears; without a line the result is empty.
std::string tsGalleyIds(DPTLSelection* sel) {
    DPTLine* line = startLine(sel);
    int32_t count = 0;
    KVNOwned<DPVisObj*, free> galleys(line ? dpTLGetGalleys(line, -1, &count, 0) : nullptr);
    std::string ids;
    for (int32_t i = 0; i < count; i++) {
        DPTextGroupObj* g = dpGalleyOf(galleys.get()[i]);
        if (!g) continue;
        if (!ids.empty()) ids += ",";
        ids += std::to_string(g->galleyId);
    }
    return ids;
}

// The name lookup comes first and its result is only copied; the string lookup returns memory that
// is freed here after the copy.
std::string tsFieldStyleWord(DPDict* field, const char* key) {
    if (const char* name = dpStyleGetName(field, key)) return name;
    KVNOwned<char, free> text(dpStyleGetStr(field, key));
    return text ? text.get() : "";
}

namespace {

// What a key's place takes: "single" when the key asked for it (the "s"
// mark or an alignment); else "multi" where no galley holds it or the
// galley is narrower than its first line's indent, "single" otherwise.
const char* keyType(DPTLine* line, bool single) {
    if (single) return "single";
    DPVisObj* galley = line ? line->galley : nullptr;
    DPTLine* first = galley ? dpGalleyGetTLineN(galley, 0) : nullptr;
    if (!first) return "multi";
    // Both indents are added because the first line starts after their sum. With a StartIndent of
    // 12 and a TextIndent of 6, a galley 15 wide answers "multi" and one 200 wide "single".
    const float indent =
        dpTLGetParaReal(first, "StartIndent") + dpTLGetParaReal(first, "TextIndent");
    return dpGalleyGetWidth(galley) < indent ? "multi" : "single";
}

// A word of a field's style: its name value, else its string (a style made
// here holds names, one written elsewhere may hold strings); "" for none.

// The paragraph's "RParaID" (at most 20 characters); a paragraph without
// one is given a new random id first.
int paraIdOf(ServerContext* ctx, DPTLine* line, std::string* id) {
    // An existing id is returned cut to its limit; otherwise a new one is stored in the paragraph,
    // so the next listing finds the same id. This is a change to the document made even though
    // template mode leaves the text alone.
    char buffer[64] = "";
    DPDict* para = line ? dpTLGetParaDict(line, nullptr) : nullptr;
    if (!para) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No paragraph holds the repeatable field");
    if (dpDictGetStr(para, "RParaID", buffer, int(sizeof buffer)) >= 0 && buffer[0]) {
        buffer[20] = 0;
        *id = buffer;
        return 0;
    }
    kvnErrorTolerate("a paragraph without an id is given one");
    // Room for 20 characters and the terminator, so a new id meets the same limit as one that is
    // read.
    char fresh[21];
    randomName(fresh, sizeof fresh);
    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    // The string is made in the document's arena because it becomes part of the paragraph's
    // attributes and must outlive this call.
    DPSTRING* s = doc ? dpStringCreate(doc->arena, fresh, strlen(fresh)) : nullptr;
    if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj value;
    if (int rc = dpTLSetParaAttr(line, "RParaID", dpObjSetString(s, &value))) return rc;
    *id = fresh;
    return 0;
}

// What the template says of a field's key: repeatable, and whether its
// edit type takes several paragraphs.
struct FieldListing {
    bool repeatable;
    bool multiple;
};

// Template mode: the key listed under the template's Replace element once,
// with what kind of value its place takes; a field's key (`field` given)
// also with its paragraph's id when repeatable, and a single-valued one
// with its current text.
int listKey(ServerContext* ctx, DPTLSelection* sel, const std::string& key, bool single,
            const FieldListing* field) {
    // Adds at most one entry for a key, then takes one of two ways: a token from the text gets its
    // type from keyType, a field gets it from its edit type. Without a template Replace element
    // there is nowhere to list and the call succeeds.
    EzxmlNode* replace = ctx->templateReplace;
    if (!replace) return 0;
    for (EzxmlNode* t = ezxml_child_named(replace, "Text"); t; t = t->next) {
        const char* token = ezxml_attr_plain(t, "Token");
        // This comparison is exact, unlike the one in valueOf, so keys that differ in letter case
        // are listed separately.
        if (token && key == token) return 0;
    }
    // A value may also be an element named after the key, as valueOf accepts, so that form counts
    // as listed too.
    if (ezxml_valid_name(key.c_str()) && ezxml_child_named(replace, key.c_str())) return 0;
    EzxmlNode* text = nullptr;
    if (int rc = addElement(ctx, replace, "Text", &text)) return rc;
    setAttr(ctx, text, "Token", key);
    setAttr(ctx, text, "galleyId", tsGalleyIds(sel));
    if (!field) {
        setAttr(ctx, text, "type", keyType(startLine(sel), single));
        return 0;
    }
    if (field->repeatable) {
        std::string id;
        if (int rc = paraIdOf(ctx, startLine(sel), &id)) return rc;
        setAttr(ctx, text, "Repeatable", "true");
        setAttr(ctx, text, "ParaId", id);
    }
    setAttr(ctx, text, "type", field->multiple ? "multi" : "single");
    // The current text is written as the value of a single-valued field, while a field for several
    // paragraphs is listed without its text.
    if (!field->multiple) {
        KVNOwned<ichar, free> now(dpTLSelectGetText(sel));
        ezxml_set_text(text, keep(ctx, utf8Of(now.get())));
    }
    return 0;
}

// Repeat: a copy of the token's paragraph (still holding the token) right
// after the paragraph ("Next") or at the end of the chain ("End"), so the
// copy's token takes the key's next value.
int repeatPara(ServerContext* ctx, DPTLSelection* sel, bool atEnd) {
    // Runs from the match callback, before the token is replaced, which is why the copy still
    // holds the token for the next value. It finds the insertion point, makes sure that a copy at
    // the chain's end starts a new paragraph, inserts, and reflows the chain from its first line.
    DPTLine* line = startLine(sel);
    if (!line) return 0;
    KVNOwned<DPTLSelection, free> para(dpTLSelectPara(line));
    if (!para) return kvnErrorOr(KVN_ERR_RANGE);
    KVNOwned<DPTLCharArray, free> copy(dpTLCopy(para.get()));
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPTLine* at = nullptr;
    int32_t index = 0;
    bool chainEnd = false;
    if (atEnd) {
        // Walks to the last line of the whole chain; the copy goes in after its last character.
        for (at = dpTLGetFirst(line); at && at->next; at = at->next) {}
        index = at ? at->count : 0;
        chainEnd = true;
    } else if (!dpTLSelectGetEnd(para.get(), &at, &index)) {
        // The paragraph ends the chain: the copy goes after its last char.
        index++;
        chainEnd = true;
    }
    if (!at) return 0;
    if (chainEnd) {
        // The copy starts a paragraph of its own.
        if (at->count > 1) {
            // Without this break the copy would continue the last paragraph. The break may have
            // changed the chain's last line, so that line and the index are looked up again. A
            // last line with at most one character is used as it stands.
            dpTLAddEmptyParaBreak(at);
            for (at = dpTLGetFirst(line); at && at->next; at = at->next) {}
            if (!at) return 0;
            index = at->count;
        }
        DPVisObj* galley = at->galley ? firstGalleyOf(at->galley) : nullptr;
        // The added break can be left over at the end of the chain. The galley is noted once so
        // that reflowGalley can remove such a break when all Replace elements are done.
        if (galley && !listed(ctx->reflowList, galley, 1)) kvnBufferAddPtr(ctx->reflowList, galley);
    }
    if (int rc = dpTLInsertCharArray(at, index, copy.get())) return kvnErrorOr(rc);
    return dpTLReflow(dpTLGetFirst(line));
}

// A value ending its paragraph before the token's own paragraph end leaves
// the line with two breaks: the last goes, and a selection that ended on it
// ends on the one before.
int trimDoubleBreak(DPTLSelection* sel) {
    // Acts only when the selection's last line ends in two paragraph breaks. With 6 characters and
    // breaks at indexes 4 and 5, index 5 is deleted, and a selection that ended there now ends at
    // 4 with its count one lower.
    DPTLine *first = nullptr, *line = nullptr;
    int32_t from = 0, to = 0;
    if (!dpTLSelectFindEnds(sel, &first, &from, &line, &to) || !line) return 0;
    const int32_t n = line->count;
    if (n < 2 || !dpTLCharIsParaBreak(line, n - 1) || !dpTLCharIsParaBreak(line, n - 2)) return 0;
    DPVisObj* last = line->chars[n - 1];
    if (sel->start == last) return 0;  // nothing of the value would be left
    if (sel->end == last) {
        sel->end = line->chars[n - 2];
        sel->endLine = line;
        sel->endIndex = n - 2;
        sel->count--;
    }
    // The delete comes after the selection was moved, so the selection's end does not point at the
    // character being removed.
    return dpTLDeleteChar(line, n - 1);
}

int failedWarning(int kind, DPTLSelection* match, DPFont* font, void* user) {
    return tsReplaceFailed(kind, match, font, user);
}

// The field of the match being replaced: the replacement takes the old
// text's place but not its field id, which the new text is given again.
DPDict* gMatchedField = nullptr;

// Runs after a replacement, in a fixed order: markup and paragraph deletion first, since they can
// change or empty the selection; then the field id, given only to a selection that is still valid
// and holds characters; the report last, when the text has its final form.
int afterMerge(DPTLSelection* match, void* user) {
    auto* ctx = static_cast<ServerContext*>(user);
    DPDict* field = gMatchedField;
    // Cleared before any step can return early, so a field from this match is not given to the
    // text of a later one.
    gMatchedField = nullptr;
    if (int rc = tsApplyXhtmlValue(match, ctx)) return rc;
    if (field && match && dpTLSelectIsValid(match) && dpTLSelectGetCharCount(match) > 0)
        if (int rc = dpTLSelectSetField(field, match)) return kvnErrorOr(rc);
    tsAfterReplacement(ctx);
    return 0;
}

// "Key %s on page %d not defined in xml": the key cut to 64 bytes, percent
// signs made at signs, so the message is no format.
std::string missingKeyMessage(const std::string& key, int page) {
    std::string k = key.substr(0, 64);
    for (char& c : k)
        if (c == '%') c = '@';
    // The buffer holds the longest case: 32 fixed characters, 64 bytes of key and at most 11 for
    // the page make 107.
    char message[160];
    snprintf(message, sizeof message, "Key %s on page %d not defined in xml", k.c_str(), page);
    return message;
}

}  // namespace

// Writes only for the words it knows, in any letter case, and otherwise leaves the values as they
// were. Callers therefore set defaults first and can layer calls: the Replace element's settings
// are read first and the value element's over them.
void tsReadReflowAlign(EzxmlNode* element, int32_t* reflow, int32_t* align) {
    if (!element) return;
    if (attrIs(element, "Reflow", "Text")) *reflow = 0;
    if (attrIs(element, "Reflow", "Line")) *reflow = 1;
    if (attrIs(element, "Reflow", "Para")) *reflow = 2;
    if (attrIs(element, "Align", "Center")) *align = 'C';
    if (attrIs(element, "Align", "Left")) *align = 'L';
    if (attrIs(element, "Align", "Right")) *align = 'R';
    if (attrIs(element, "Align", "Full")) *align = 'F';
}

// A missing attribute or a word other than "true" and "false" leaves the caller's default in
// place.
void tsReadMatchOptions(EzxmlNode* element, int32_t* matchCase, int32_t* wholeWord) {
    if (!element) return;
    if (attrIs(element, "MatchCase", "true")) *matchCase = 1;
    if (attrIs(element, "MatchCase", "false")) *matchCase = 0;
    if (attrIs(element, "WholeWord", "true")) *wholeWord = 1;
    if (attrIs(element, "WholeWord", "false")) *wholeWord = 0;
}

// Replace elements with the same pair of delimiters share one template element, so a key found by
// several of them is listed once. The delimiters are compared exactly. Null means that the new
// element could not be added.
EzxmlNode* tsTemplateReplaceFor(ServerContext* ctx, EzxmlNode* templateData, EzxmlNode* replace) {
    const char* start = ezxml_attr_plain(replace, "StartToken");
    const char* end = ezxml_attr_plain(replace, "EndToken");
    for (EzxmlNode* r = ezxml_child_named(templateData, "Replace"); r; r = r->next) {
        const char* s = ezxml_attr_plain(r, "StartToken");
        const char* e = ezxml_attr_plain(r, "EndToken");
        if (s && e && start && end && strcmp(s, start) == 0 && strcmp(e, end) == 0) return r;
    }
    EzxmlNode* r = nullptr;
    if (addElement(ctx, templateData, "Replace", &r)) return nullptr;
    setAttr(ctx, r, "StartToken", start ? start : "");
    setAttr(ctx, r, "EndToken", end ? end : "");
    return r;
}

// Chooses the replacement for one match and prepares its report. The key is either supplied, for a
// field, or cut from the found text, for a token. The text and layout settings are left in
// replaceInfo, while the result element, galley and markup are left in the context, where
// afterMerge picks them up. In template mode tsDataReplace calls it directly and it only lists the
// key.
int tsReplaceToken(DPTLSelection* sel, const char* suppliedKey, void* user, int32_t* repeat) {
    auto* ctx = static_cast<ServerContext*>(user);
    if (!sel || !ctx || !ctx->replaceInfo)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "No selection to replace a token in");
    DPReplaceInfo* info = ctx->replaceInfo;
    if (repeat) *repeat = 0;
    const bool supplied = suppliedKey != nullptr;
    std::string key = supplied ? suppliedKey : tokenKey(sel, ctx->dataReplace);
    // The same replaceInfo serves all matches of a pass, so an alignment left by the previous
    // match has to be cleared.
    info->align = 0;
    // Key suffix: ".s" single, then "d" (delete an empty paragraph) or an
    // alignment letter.
    bool single = false, deleteWhenEmpty = false, alignGiven = false;
    // "Name.sr" gives the key "Name", single, alignment 'R'; "Name.d" asks for an empty paragraph
    // to be deleted; "Name.c" gives alignment 'C' without the single mark. The suffix is cut off
    // in all cases, so values are looked up by the bare key.
    if (size_t dot = key.find('.'); dot != std::string::npos) {
        std::string suffix = key.substr(dot + 1);
        key.resize(dot);
        size_t i = 0;
        if (i < suffix.size() && suffix[i] == 's') {
            single = true;
            i++;
        }
        if (i < suffix.size()) {
            if (suffix[i] == 'd') {
                deleteWhenEmpty = true;
            } else {
                info->align = toupper(static_cast<unsigned char>(suffix[i]));
                alignGiven = true;
            }
        }
    }
    // A field's style says how its value goes in.
    int textCase = 0;
    bool reflowFromField = false, repeatable = false;
    // A field's edit type: several paragraphs unless it holds nothing.
    bool multiple = supplied && dpTLSelectGetCharCount(sel) > 0;
    int32_t reflow = ctx->replaceReflow;
    gMatchedField = nullptr;
    if (supplied) {
        // The field's style is read after the suffix, so an Align word in it replaces a suffix
        // letter, and DeletePara adds to what the suffix asked for.
        if (DPDict* field = dpTLSelectGetField(sel)) {
            gMatchedField = field;
            if (std::string v = tsFieldStyleWord(field, "ReflowMode"); !v.empty()) {
                // "Line" gives 1 and "Text" 0; any other word gives 2, the same number as "Para"
                // in tsReadReflowAlign.
                reflow = v == "Line" ? 1 : v == "Text" ? 0 : 2;
                reflowFromField = true;
            }
            if (std::string v = tsFieldStyleWord(field, "Align"); !v.empty()) {
                // The first letter alone is kept, so "Center" becomes 'C'.
                info->align = toupper(static_cast<unsigned char>(v[0]));
                alignGiven = true;
            }
            if (tsFieldStyleWord(field, "Control") == "DeletePara") deleteWhenEmpty = true;
            const std::string textCaseWord = tsFieldStyleWord(field, "Case");
            textCase = textCaseWord == "Upper" ? 1 : textCaseWord == "Lower" ? 2 : 0;
            repeatable = strcasecmp(tsFieldStyleWord(field, "Repeatable").c_str(), "true") == 0;
            // When the style names an edit type it decides over the default taken from the
            // character count, and only "Multiple" allows several paragraphs.
            if (std::string v = tsFieldStyleWord(field, "EditType"); !v.empty())
                multiple = v == "Multiple";
        }
        kvnErrorTolerate("a field's style keys are each optional");
    }

    if (ctx->templateData) {
        // Template mode lists the key; the text stays as it is.
        gMatchedField = nullptr;
        // A galley left from an earlier replacement must not stay here, since tsAfterReplacement
        // would report on it.
        ctx->replaceGalley = nullptr;
        if (!supplied) return listKey(ctx, sel, key, single || alignGiven, nullptr);
        const FieldListing field{repeatable, multiple};
        return listKey(ctx, sel, key, false, &field);
    }

    EzxmlNode* value = valueOf(ctx->dataReplace, key);
    // The layout settings have an order of strength. A field's own reflow mode wins and keeps the
    // alignment found above. An alignment from a suffix or field comes next and forces mode 0.
    // Otherwise the Replace element's settings apply, overridden by those on the value element.
    if (reflowFromField) {
        info->reflowMode = reflow;
    } else if (alignGiven) {
        info->reflowMode = 0;
    } else {
        int32_t r = ctx->replaceReflow, a = ctx->replaceAlign;
        tsReadReflowAlign(value, &r, &a);
        info->reflowMode = r;
        info->align = a;
    }
    DPTLine* line = startLine(sel);
    const int page = line ? int(dpTLGetPageNum(line)) + 1 : 0;
    std::u16string replacement;
    std::string missing;
    if (!value) {
        // A key without a value does not stop the pass. It is logged, and then a field is given
        // its own text again, while a token's replacement stays empty and gets warning 3 below.
        missing = missingKeyMessage(key, page);
        if (ctx->log) kvnLogWrite(ctx->log, "%s", missing.c_str());
        if (supplied) {
            // A field without a value keeps its text.
            KVNOwned<ichar, free> same(dpTLSelectGetText(sel));
            replacement = same ? same.get() : u"";
        }
    } else {
        // dpXhtmlGetText returns the plain text and fills `runs` with the markup. The buffer is
        // handed to the context when the value has child elements and freed otherwise, so each way
        // out of this branch leaves it with one owner.
        KVNBuff* runs = kvnBufferCreateX();
        if (!runs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVNOwned<char, free> plain(dpXhtmlGetText(value, runs));
        if (!plain) {
            kvnBufferFree(runs);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        kvnBufferFree(ctx->xhtmlBuffer);
        ctx->xhtmlBuffer = nullptr;
        if (value->child)
            ctx->xhtmlBuffer = runs;  // markup to give the new text
        else
            kvnBufferFree(runs);
        replacement = u16(plain.get());
        // The paragraph is marked for deletion only when the value really came out empty;
        // tsApplyXhtmlValue acts on the mark after the replacement.
        ctx->deleteEmptyPara = deleteWhenEmpty && replacement.empty();
        for (char16_t& c : replacement)
            c = textCase == 1 ? ictoupper(c) : textCase == 2 ? ictolower(c) : c;
    }
    // The replacement is made after this function returns, so the text must not stay in the local
    // string.
    info->text = keepText(ctx, replacement);
    if (!info->text) return kvnErrorOr(KVN_ERR_NO_MEMORY);

    // Reporting.
    const char* name = value ? value->name : "Text";
    EzxmlNode* element = nullptr;
    if (int rc = addElement(ctx, ctx->sectionResult, name, &element)) return rc;
    setAttr(ctx, element, "Token", key);
    ctx->currentResult = element;
    // Together with currentResult this tells tsAfterReplacement where the replacement goes and
    // where to report it.
    ctx->replaceGalley = line ? line->galley : nullptr;
    if (!value && !supplied) tsSetResultWarning(ctx, 3, missing.c_str());
    // The galley has to be switched to top alignment before the new text goes in, which happens
    // after this callback returns.
    if (line && line->galley) holdFill(ctx, line->galley);

    if (value) {
        // Take a first value "A" with Repeat="Next" and a second value "B" without Repeat. The
        // first match copies the paragraph and drops "A", and the token in the copy then finds
        // "B". As "B" is neither copied nor dropped, the repetition ends there.
        if (const char* how = ezxml_attr_plain(value, "Repeat")) {
            if (repeat) *repeat = 1;
            // Another word in Repeat makes no copy but still uses up the value.
            if (strcasecmp(how, "Next") == 0 || strcasecmp(how, "End") == 0)
                if (int rc = repeatPara(ctx, sel, strcasecmp(how, "End") == 0)) return rc;
            dropValue(value);
        } else if (attrIs(value, "Repeatable", "true")) {
            // Used once without copying a paragraph, so the next match of the key takes the next
            // value.
            dropValue(value);
        }
    }
    return 0;
}

// Match callback for a From/To pair. The supplied key and the repeat flag are not used, and no
// result element is added: all matches report to the From element that dataReplaceElement made
// current.
int tsReplaceFromTo(DPTLSelection* sel, const char*, void* user, int32_t*) {
    auto* ctx = static_cast<ServerContext*>(user);
    if (!sel || !ctx || !ctx->replaceInfo)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "No selection to replace a text in");
    DPReplaceInfo* info = ctx->replaceInfo;
    gMatchedField = nullptr;  // a plain text keeps no field
    info->text = keepText(ctx, u16(tsChildText(ctx->dataReplace, "To")));
    if (!info->text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The defaults already include this element's settings; reading them again gives the same
    // values and keeps the context's copies unchanged.
    int32_t reflow = ctx->replaceReflow, align = ctx->replaceAlign;
    tsReadReflowAlign(ctx->dataReplace, &reflow, &align);
    info->reflowMode = reflow;
    info->align = align;
    DPTLine* line = startLine(sel);
    ctx->replaceGalley = line ? line->galley : nullptr;
    if (line && line->galley) holdFill(ctx, line->galley);
    return 0;
}

// Second half of a replacement, after the plain text is in place: gives it the markup of its
// value, then deletes the paragraph if the value was empty. Both requests are cleared before they
// are carried out, so a failure does not pass them on to the next match.
int tsApplyXhtmlValue(DPTLSelection* sel, ServerContext* ctx) {
    if (ctx->xhtmlBuffer) {
        KVNBuff* runs = ctx->xhtmlBuffer;
        // Taking the buffer out of the context makes this function its sole owner; the clean-up in
        // tsDataReplace would otherwise free it a second time.
        ctx->xhtmlBuffer = nullptr;
        KVN_ON_EXIT { kvnBufferFree(runs); };
        DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
        if (sel)
            if (int rc = trimDoubleBreak(sel)) return kvnErrorOr(rc);
        if (doc && sel)
            if (int rc = dpTLSelectReplaceXML(doc, runs, sel, nullptr, 0, nullptr, 0, nullptr, 0))
                return kvnErrorOr(rc);
    }
    if (ctx->deleteEmptyPara) {
        ctx->deleteEmptyPara = 0;
        // Deleting the whole paragraph can leave the selection without text, which is why
        // afterMerge tests it before setting the field.
        DPTLine* line = sel ? startLine(sel) : nullptr;
        KVNOwned<DPTLSelection, free> para(line ? dpTLSelectPara(line) : nullptr);
        if (para) {
            DPTLine* chain = dpTLGetFirst(line);
            if (int rc = dpTLSelectDelete(para.get())) return kvnErrorOr(rc);
            if (chain) dpTLReflow(chain);
        }
    }
    return 0;
}

// Searches the pages for a pattern and handles the matches in one of two ways. In template mode it
// walks them itself and calls `perMatch` to list keys. Otherwise it hands the callbacks to
// kvnFindReplaceAll, which asks `perMatch` for the text, reports failures to failedWarning and
// finishes with afterMerge.
int tsDataReplace(ServerContext* ctx, int32_t first, int32_t last, TSMatchFn perMatch,
                  const ichar* pattern) {
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    int32_t fonts = 0;
    dpDocGetFontList(doc, &fonts);
    kvnErrorTolerate("a document whose fonts cannot be listed is still searched");
    // Created on first use and kept in the context for later passes, so whatever belongs to a
    // single pass is reset here or on the way out.
    if (!ctx->replaceInfo && !(ctx->replaceInfo = dpReplaceInfoCreate()))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    FindObject* find = kvnFindCreate(ctx->doc, pattern, ctx->matchCase, ctx->wholeWords);
    if (!find) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPReplaceInfo* info = ctx->replaceInfo;
    // replaceInfo outlives this call, so its text and callback are cleared on all later exits.
    // Markup from a match that never reached tsApplyXhtmlValue is freed here too.
    KVN_ON_EXIT {
        kvnFindFree(find);
        info->text = nullptr;
        info->textCallback = nullptr;
        kvnBufferFree(ctx->xhtmlBuffer);
        ctx->xhtmlBuffer = nullptr;
    };
    // Wildcards make the "*" between the two delimiters match the key. They are on for From texts
    // as well, so a "*" there is a wildcard too.
    kvnFindSetWildcards(find, 1);
    kvnFindSetProgressCallback(find, tsFindProgress, ctx);
    kvnFindSetFieldMode(find, ctx->tokenMode);
    kvnFindSetSkipSpaces(find, ctx->tokenMode == 1);
    const int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    // The range is zero-based and includes both ends: for 3 pages the widest is 0 to 2. A document
    // without pages fails for any range.
    if (first < 0 || last >= count || first > last)
        return KVN_FAIL(KVN_ERR_RANGE, "invalid page range");
    kvnFindSetPageRange(find, first, last);
    if (ctx->templateData) {
        // The template lists what it finds and edits nothing.
        if (!ctx->tokenMode) return 0;
        // The loop owns the selections it gets and frees each before asking for the next. The
        // callout name is passed as the key, and a null one makes tsReplaceToken read the key from
        // the text.
        while (DPTLSelection* found = kvnFindNext(find)) {
            KVNOwned<DPTLSelection, free> match(found);
            int32_t resume = 0;
            if (int rc = perMatch(match.get(), find->calloutName, ctx, &resume)) return rc;
        }
        // A null match can mean the end, a cancel or an error. It is taken as an error only when
        // the search is neither done nor cancelled and an error code is pending.
        if (!find->done && !find->cancelled && kvnErrorCode()) return kvnErrorCode();
        return 0;
    }
    // Resets the count, so the number logged below belongs to this pass alone.
    dpReplaceInfoClear(info);
    gMatchedField = nullptr;
    info->text = nullptr;
    info->textCallback = perMatch;
    info->warningCallback = failedWarning;
    info->postReplace = afterMerge;
    // These are defaults: both match callbacks set reflow mode and alignment again for their own
    // match.
    info->reflowMode = ctx->replaceReflow;
    info->align = ctx->replaceAlign;
    info->charSpacingSet = info->wordSpacingSet = info->horizScaleSet = 0;
    info->userData = ctx;
    info->goAhead = ctx->forceReplace;
    info->substituteFormat = ctx->missingCharFormat;
    const int rc = kvnFindReplaceAll(find, info);
    const int32_t replaced = dpReplaceInfoGetCount(info);
    if (rc) {
        if (ctx->log)
            kvnLogWrite(ctx->log, "Error during search & replace, template: %s - %s",
                        ctx->inputPath ? ctx->inputPath : "", kvnErrorText());
        return kvnErrorOr(rc);
    }
    if (ctx->log)
        kvnLogWrite(ctx->log, "Replaced %d occurences, skipped %d", int(replaced),
                    int(kvnFindGetCount(find) - replaced));
    return 0;
}

namespace {

DPTLine* chainOf(DPVisObj* galley) {
    return galley ? dpTLGetFirst(dpGalleyGetTLineN(galley, 0)) : nullptr;
}

// A chain whose last line starts with a paragraph break (left by a repeat
// at its end) loses that break.
int reflowGalley(DPVisObj* galley) {
    // Removes the leftover break before the reflow, so that the chain is laid out without the
    // empty paragraph. A galley without lines is left as it is.
    DPTLine* chain = chainOf(galley);
    if (!chain) return 0;
    DPTLine* last = chain;
    while (last->next) last = last->next;
    if (last->count > 0 && dpTextIsBreak(last->chars[0]))
        if (int rc = dpTLDeleteChar(last, 0)) return rc;
    return dpTLReflow(chain);
}

// Back to fill alignment, reflowed, and its fit reported: Warning 1
// "Overset by %.2f" or 6 "Underset by %.2f" (OnlyFitIfOverSet: overset only).
int fitGalley(ServerContext* ctx, DPVisObj* galley, EzxmlNode* result) {
    // Undoes holdFill in order: the fill alignment goes back first, then the chain is reflowed
    // with it, and only then is the fit read, so the reported state is that of the final layout.
    DPTLine* chain = chainOf(galley);
    if (!chain) return 0;
    dpGalleySetVAlign(galley, 'F');
    if (int rc = dpTLReflow(chain)) return rc;
    DPAutofitParams params{};
    dpTLAutofitGetGalleyParams(&params, galley);
    dpGalleySetIntAttr(galley, "postreplacefit", 0);
    float diff = 0;
    const int state = dpTLChainGetFitState(chain, &diff);
    // Only state 1, overset, and state 2, underset, lead to a report, and state 2 only if the
    // galley is not limited to overset fitting.
    if (state == 3 || (state == 2 && params.onlyFitIfOverSet) || (state != 1 && state != 2))
        return 0;
    if (result) {
        // The pair's element reports the fit instead of its OK.
        if (EzxmlNode* status = ezxml_child_named(result, "Status"))
            ezxml_release(ezxml_detach(status));
        // The warning goes to the current result element, which by now may belong to a later
        // Replace, so it is pointed back at the element noted for this chain.
        ctx->currentResult = result;
    }
    char message[64];
    // The direction is in the word, so the amount is printed without its sign: state 2 with a
    // difference of -3.5 gives "Underset by 3.50".
    snprintf(message, sizeof message, state == 1 ? "Overset by %.2f" : "Underset by %.2f",
             double(diff < 0 ? -diff : diff));
    tsSetResultWarning(ctx, state == 1 ? 1 : 6, message);
    return 0;
}

// One Replace element of the Data section.
int dataReplaceElement(ServerContext* ctx, EzxmlNode* replace, EzxmlNode* dataResult, int32_t first,
                       int32_t last) {
    // Prepares the context for one Replace element and runs one search pass. A StartToken
    // attribute selects token mode, where matches are looked up by key; without it the element
    // must hold a From and a To text.
    EzxmlNode* element = nullptr;
    if (int rc = addElement(ctx, dataResult, "Replace", &element)) return rc;
    if (const char* name = ezxml_attr_plain(replace, "Name")) setAttr(ctx, element, "Name", name);
    // The options are set afresh for each element, so nothing carries over from the previous
    // Replace: reflow by paragraph, no alignment, matching case, parts of words allowed.
    ctx->replaceReflow = 2;
    ctx->replaceAlign = 0;
    tsReadReflowAlign(replace, &ctx->replaceReflow, &ctx->replaceAlign);
    ctx->matchCase = 1;
    ctx->wholeWords = 0;
    tsReadMatchOptions(replace, &ctx->matchCase, &ctx->wholeWords);
    ctx->dataReplace = replace;
    if (const char* start = ezxml_attr_plain(replace, "StartToken")) {
        const char* end = ezxml_attr_plain(replace, "EndToken");
        // Refused in every mode: a token without its end would match to
        // the end of every paragraph.
        if (!end) return KVN_FAIL(KVN_ERR_SYNTAX, "EndToken unspecified for Replace");
        if (ctx->templateData) {
            ctx->templateReplace = tsTemplateReplaceFor(ctx, ctx->templateData, replace);
            if (!ctx->templateReplace) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        }
        ctx->tokenMode = 1;
        ctx->currentResult = element;
        // tsReplaceToken adds one element per replaced match under this one. Template mode lists
        // into the template instead and leaves the section result alone.
        if (!ctx->templateData) ctx->sectionResult = element;
        // Delimiters "<<" and ">>" give the pattern "<<*>>". The string is a local that lives
        // until the pass has returned.
        const std::u16string pattern = u16(start) + u"*" + u16(end);
        if (int rc = tsDataReplace(ctx, first, last, tsReplaceToken,
                                   reinterpret_cast<const ichar*>(pattern.c_str())))
            return rc;
        if (ctx->templateData) {
            // Listing keys sets no status on the way, so a template pass that went through gets
            // its OK here.
            ctx->currentResult = element;
            setResultStatusOK(ctx);
        }
        return 0;
    }
    EzxmlNode* from = nullptr;
    if (int rc = addElement(ctx, dataResult, "From", &from)) return rc;
    // Made current before the checks below, so it is the current element when From or To is
    // missing.
    ctx->currentResult = from;
    const char* fromText = tsChildText(replace, "From");
    if (!fromText) return KVN_FAIL(KVN_ERR_SYNTAX, "From field unspecified for Replace");
    if (!tsChildText(replace, "To"))
        return KVN_FAIL(KVN_ERR_SYNTAX, "To field unspecified for Replace");
    ctx->tokenMode = 0;
    const std::u16string pattern = u16(fromText);
    return tsDataReplace(ctx, first, last, tsReplaceFromTo,
                         reinterpret_cast<const ichar*>(pattern.c_str()));
}

// ImageReplace or ObjectReplace, when the Data element has it: its result
// element under the Data one, the replacement over first..last.
int namedStep(ServerContext* ctx, EzxmlNode* data, EzxmlNode* dataResult, const char* name,
              int (*step)(ServerContext*, int32_t, int32_t), int32_t first, int32_t last) {
    // An absent element is not an error and leaves no trace in the result.
    if (!ezxml_child_named(data, name)) return 0;
    EzxmlNode* element = nullptr;
    if (int rc = addElement(ctx, dataResult, name, &element)) return rc;
    if (ctx->templateData)
        ctx->currentResult = element;
    else
        ctx->sectionResult = element;
    if (int rc = step(ctx, first, last)) return rc;
    if (ctx->templateData) setResultStatusOK(ctx);
    return 0;
}

}  // namespace

// Runs one Data element: first it sets up the template if a file is named, then it makes the text
// replacements, then finishes the galleys they touched, and last come images and objects. The
// first error ends the run, and the steps after it are skipped.
int tsDataStep(ServerContext* ctx, EzxmlNode* data, EzxmlNode* dataResult, int32_t first,
               int32_t last) {
    // The template tree is built once; a later Data element finds it in place and adds to it. The
    // tree has the shape of a command document, with the input path under Input and the found keys
    // under Data.
    if (const char* file = tsChildText(data, "File"); file && !ctx->templateTree) {
        if (int rc = kvnCheckFileName(file)) return rc;
        ctx->templateTree = ezxml_new("ZadevOdediz");
        if (!ctx->templateTree) return KVN_FAIL(KVN_ERR_NO_MEMORY, "templateTree");
        EzxmlNode *input = nullptr, *inputFile = nullptr;
        if (addElement(ctx, ctx->templateTree, "Input", &input) ||
            tsAddTextElement(ctx->textArena, input, "File", ctx->inputPath ? ctx->inputPath : "",
                             &inputFile) ||
            addElement(ctx, ctx->templateTree, "Data", &ctx->templateData))
            return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        ctx->templatePath = file;
        // These would point into an earlier template, so they start empty for the new tree.
        ctx->templateImageReplace = ctx->templateObjectReplace = nullptr;
    }
    kvnBufferFree(ctx->reflowList);
    kvnBufferFree(ctx->fitList);
    // The lists hold bare pointers to galleys and result elements, so they are made new for each
    // Data element and dropped at its end.
    ctx->reflowList = kvnBufferCreateX();
    ctx->fitList = kvnBufferCreateX();
    if (!ctx->reflowList || !ctx->fitList) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT {
        kvnBufferFree(ctx->reflowList);
        kvnBufferFree(ctx->fitList);
        ctx->reflowList = ctx->fitList = nullptr;
        ctx->dataReplace = nullptr;
        ctx->replaceGalley = nullptr;
    };
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    // Undo steps are grouped only when no command file is being run and the document has a
    // selection object.
    const bool undoBracket = !ctx->commandPath && doc && doc->selection;
    if (undoBracket) dpSelectUndoBegin(doc->selection, "Replace Undos");
    int rc = 0;
    for (EzxmlNode* r = ezxml_child_named(data, "Replace"); r && !rc; r = r->next)
        rc = dataReplaceElement(ctx, r, dataResult, first, last);
    // Closed before the result is tested, so the group also ends when a Replace failed.
    if (undoBracket) dpSelectUndoEnd(doc->selection);
    if (rc) return kvnErrorOr(rc);

    // Waits until all Replace elements are done, because several of them can put text into the
    // same chain and its fit is meaningful only after the last.
    if (int r = tsFinishGalleys(ctx)) return r;

    if (int r = namedStep(ctx, data, dataResult, "ImageReplace", tsImageReplace, first, last))
        return r;
    if (int r = namedStep(ctx, data, dataResult, "ObjectReplace", tsObjectReplace, first, last))
        return r;
    return 0;
}

// The reflow list comes first: removing a leftover break can shorten a chain, and the fit measured
// afterwards has to take that into account.
int tsFinishGalleys(ServerContext* ctx) {
    auto** reflow = static_cast<void**>(kvnBufferGetData(ctx->reflowList));
    for (uint64_t i = 0; i < kvnBufferGetLength(ctx->reflowList) / sizeof(void*); i++)
        if (int r = reflowGalley(static_cast<DPVisObj*>(reflow[i]))) return kvnErrorOr(r);
    uint64_t n = 0;
    void** pairs = fitPairs(ctx, &n);
    for (uint64_t i = 0; i < n; i++)
        if (int r = fitGalley(ctx, static_cast<DPVisObj*>(pairs[2 * i]),
                              static_cast<EzxmlNode*>(pairs[2 * i + 1])))
            return kvnErrorOr(r);
    return 0;
}

int tsWriteTemplate(ServerContext* ctx) {
    if (!ctx->templateTree) return 0;
    EzxmlNode* tree = ctx->templateTree;
    // The context lets go of the tree and of the pointers into it before writing. The tree is
    // released on return whether the write succeeds or not, so nothing is left pointing at freed
    // elements. Without a template the call succeeds and writes nothing.
    ctx->templateTree = nullptr;
    ctx->templateData = ctx->templateReplace = nullptr;
    ctx->templateImageReplace = ctx->templateObjectReplace = nullptr;
    KVN_ON_EXIT { ezxml_release(tree); };
    return tsWriteXmlTree(tree, ctx->templatePath, "xml template");
}

int tsWriteXmlTree(EzxmlNode* tree, const char* target, const char* what) {
    // A null target becomes an empty path; the final rename then fails and the caller gets an
    // error.
    const char* path = target ? target : "";
    KVNOwned<char, free> text(ezxml_toxml_formatEx(tree, "Text"));
    if (!text)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not generate the %s file %s", what, path);
    // Written beside the target and renamed over it: a failure leaves the
    // old file whole.
    std::string temp = std::string(path) + ".XXXXXX";
    // mkstemp replaces the six X with a unique ending. The temporary file lies in the target's
    // directory, so the rename stays within one file system.
    int fd = mkstemp(temp.data());
    if (fd < 0) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not open %s file %s", what, path);
    FILE* f = fdopen(fd, "w");
    // Until fdopen succeeds the descriptor has no stream to own it, so it is closed here by hand;
    // afterwards fclose takes care of it.
    if (!f) {
        close(fd);
        unlink(temp.c_str());
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not open %s file %s", what, path);
    }
    const size_t length = strlen(text.get());
    const bool written = fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f) >= 0 &&
                         fwrite(text.get(), 1, length, f) == length && fputc('\n', f) != EOF;
    // The stream is closed even after a failed write, and the result counts: buffered data may
    // reach the disk only here, so a full disk can show up at this point.
    const bool closed = fclose(f) == 0;
    if (!written || !closed || rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not generate the %s file %s", what, path);
    }
    return 0;
}
