// Metadata and field commands.
#include "zadevodediz/commands/tscmd_meta.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptlfield.h"
#include "global/xml/ezxml.h"
#include "global/text/ichar.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvndocinfo.h"
#include "zadevodediz/commands/tscmd_annotxml.h"
#include "zadevodediz/tsresult.h"

namespace {

// Longest accepted date format, and longest formatted date.
constexpr size_t kMaxFormat = 103;
// Both limits are inclusive: a format of 103 characters passes and one of 104 is refused, just as
// a formatted date of 119 bytes passes and one of 120 is refused.
constexpr size_t kMaxDate = 119;

// Gives null when no document is open, so each caller tests the result before using it.
DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

int missingKey(const char* command) {
    return KVN_FAIL(KVN_ERR_MISSING_KEY, "Missing attribute '%s' for command <%s>", "Key", command);
}

// The date format of a command: "%c" when missing or empty; 24 when too long.
int readFormat(EzxmlNode* command, const char** format) {
    const char* f = ezxml_attr_plain(command, "Format");
    *format = f && *f ? f : "%c";
    if (strlen(*format) > kMaxFormat)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Date format longer than %d characters",
                        int(kMaxFormat));
    return 0;
}

// The entry's text as UTF-8 (a date formatted); false when the entry cannot
// be read. A date the formatter cannot read stays as it is.
int entryText(DPDOC* doc, const char* key, bool isDate, const char* format, std::string* out,
              bool* found) {
    *found = false;
    // Both the wide string and its UTF-8 copy belong to this function and are freed here, on the
    // failing path too.
    ichar* wide = dpDocGetiInfoStr(doc, key);
    if (!wide) return 0;
    char* text = istrtoUTF8Alloc(wide);
    free(wide);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *out = text;
    free(text);
    *found = true;
    // An empty date is reported as found with empty text and never reaches the formatter.
    if (!isDate || out->empty()) return 0;
    char formatted[199];
    // There are three outcomes: an unreadable date leaves the stored text in out, a result that
    // overflows the buffer or passes kMaxDate is an error, and anything else replaces the stored
    // text. The overflow code is kept out of the tolerated branch so that a too long date is not
    // mistaken for an unreadable one.
    int rc = pdDate2Str(formatted, format, out->c_str());
    if (rc && rc != KVN_ERR_BUFFER_TOO_SMALL) {
        kvnErrorTolerate("a date the formatter cannot read is reported as stored");
        return 0;
    }
    if (rc || strlen(formatted) > kMaxDate)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Formatted date longer than %d bytes", int(kMaxDate));
    *out = formatted;
    return 0;
}

// Appends a Value element under parent. A null key leaves out the Key attribute, which suits "Dump
// Meta", where the key stands on the result element itself; "Dump All Meta" passes a key so that
// its many values can be told apart.
int addValue(ServerContext* ctx, EzxmlNode* parent, const char* key, const std::string& text) {
    EzxmlNode* value = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, parent, "Value", text.c_str(), &value)) return rc;
    if (key) ezxml_set_attr(value, "Key", kvnChainStrdup(ctx->textArena, key));
    return 0;
}

// One entry of "Set Meta" or "Set All Meta": the element's Key and its value
// (the text of a Value child, else its own text).
int setEntry(ServerContext* ctx, EzxmlNode* element) {
    const char* key = ezxml_attr_plain(element, "Key");
    if (!key) return missingKey("Set Meta");
    // With no document open nothing is stored and 0 is returned, but the status is not set to OK.
    DPDOC* doc = engineOf(ctx);
    if (!doc) return 0;
    // Managed keys skip the store and still reach the OK status below, so a command that writes
    // back a full dump does not fail on them.
    if (!docInfoKeyIsManaged(key)) {
        // A Value child wins over the element's own text, even when that child is empty; the entry
        // is then stored as an empty string.
        EzxmlNode* child = ezxml_child_named(element, "Value");
        const char* text = child ? child->txt : element->txt;
        if (int rc = dpDocSetInfoStr(doc, key, text ? text : "")) return rc;
    }
    setResultStatusOK(ctx);
    return 0;
}

}  // namespace

int tsDumpMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    const char* key = ezxml_attr_plain(command, "Key");
    if (!key) return missingKey("Dump Meta");
    const char* format = nullptr;
    if (int rc = readFormat(command, &format)) return rc;
    DPDOC* doc = engineOf(ctx);
    if (!doc) return 0;
    // Only these two exact keys are formatted here, whereas the dump of all entries goes by the
    // ending of the key. A custom key such as "PrintDate" therefore comes out as stored here and
    // formatted there.
    const bool isDate = strcmp(key, "CreationDate") == 0 || strcmp(key, "ModDate") == 0;
    std::string text;
    bool found = false;
    if (int rc = entryText(doc, key, isDate, format, &text, &found)) return rc;
    if (!found) {
        kvnErrorTolerate("an entry that cannot be read gives no output");
        return 0;
    }
    // The key is set only once the entry has been read, so an unreadable entry leaves the result
    // element without a Key.
    ezxml_set_attr(result, "Key", kvnChainStrdup(ctx->textArena, key));
    if (int rc = addValue(ctx, result, nullptr, text)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsDumpAllMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    const char* format = nullptr;
    if (int rc = readFormat(command, &format)) return rc;
    DPDOC* doc = engineOf(ctx);
    if (!doc) return 0;
    // The information dictionary is resolved first, as the entry may be a reference to an object
    // elsewhere in the document.
    DPDict* info = dpObjAsDict(dpDocResolve(doc, dpDocGetInfoDict(doc)));
    if (!info) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    TSMetaWriter w{ctx, doc, result, format, 0};
    // The walk's own return value is not used: the callback leaves its error in w.rc, which must
    // start at 0. Values added before an error stay in the result.
    dpDictEnumContents(info, dumpMetaEntry, &w);
    if (w.rc) return w.rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsSetMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) { return setEntry(ctx, command); }

int dumpMetaEntry(const char* key, DPObj* value, void* state) {
    auto* w = static_cast<TSMetaWriter*>(state);
    if (!w || !key || !value || value->type != DP_STRING) return 0;
    // The first "Date" must end the key: "ModDate" counts as a date, "DateIssued" does not, and
    // neither does "DateDate", because its first match is followed by more text.
    const char* date = strstr(key, "Date");
    std::string text;
    bool found = false;
    w->rc = entryText(w->doc, key, date && date[4] == 0, w->format, &text, &found);
    if (!w->rc && found) w->rc = addValue(w->ctx, w->result, key, text);
    return w->rc ? 1 : 0;
}

int tsSetAllMeta(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    // Stops at the first failing Value; the entries before it are already stored and are not taken
    // back.
    for (EzxmlNode* v = ezxml_child_named(command, "Value"); v; v = v->next)
        if (int rc = setEntry(ctx, v)) return rc;
    return 0;
}

int fieldAttrToXml(const char* key, DPObj* value, void* state) {
    auto* writer = static_cast<TSFieldWriter*>(state);
    if (!key || !value || !writer || !writer->field) return 0;
    if (strcmp(key, "Type") == 0) return 0;
    KVNChain* arena = writer->ctx->textArena;
    // Only a Description that is a string becomes element text. One of another type falls through
    // and is treated like an ordinary entry.
    if (strcmp(key, "Description") == 0 && value->type == DP_STRING) {
        // The string is built from its byte count, as the stored bytes need not end in a zero.
        std::string text(reinterpret_cast<const char*>(value->u.str->bytes),
                         size_t(value->u.str->length));
        if (!text.empty()) ezxml_set_text(writer->field, kvnChainStrdup(arena, text.c_str()));
        return 0;
    }
    // Start, End and Auto are mapped by name and any other name becomes "Center". An Align that is
    // not a name, an integer for instance, goes on to the general case and is written with its
    // plain value.
    if (strcmp(key, "Align") == 0 && value->type == DP_NAME) {
        const char* name = value->u.name->text;
        const char* align = strcmp(name, "Start") == 0  ? "Left"
                            : strcmp(name, "End") == 0  ? "Right"
                            : strcmp(name, "Auto") == 0 ? "Auto"
                                                        : "Center";
        ezxml_set_attr(writer->field, "Align", align);
        return 0;
    }
    std::string text;
    if (value->type == DP_INT)
        text = std::to_string(value->u.i);
    else if (value->type == DP_STRING)
        text.assign(reinterpret_cast<const char*>(value->u.str->bytes),
                    size_t(value->u.str->length));
    else if (value->type == DP_NAME)
        text = value->u.name->text;
    else
        return 0;
    // Key bytes a name cannot hold are written as the dictionary dump
    // writes them.
    const std::string name = tsXmlNameFromKey(key);
    if (name.empty()) return 0;
    // Both strings are copied to the arena because the locals they come from end with this call,
    // while the element lives on in the result.
    ezxml_set_attr(writer->field, kvnChainStrdup(arena, name.c_str()),
                   kvnChainStrdup(arena, text.c_str()));
    return 0;
}

int tsDocFields(ServerContext* ctx, EzxmlNode*, EzxmlNode* result) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    // Loading comes before the lookup of the "Field" array; a document without that array gives an
    // empty list and still reports OK.
    dpDocLoadNamedStyles(doc);
    kvnErrorTolerate("a document without named styles lists no fields");
    DPArray* fields = dpStyleGetNamedArray(doc, "Field");
    // Page 0 is the handle for the searches in the loop, so it is held until the function ends.
    // The exit block frees it and points currentResult back at the command's result on every way
    // out, including a failure halfway through the loop.
    DPPage* first = dpDocGetPage(doc, 0);
    if (!first) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT {
        dpPageFree(first);
        ctx->currentResult = result;
    };
    for (int32_t i = 0; fields && i < dpArrayLen(fields); i++) {
        DPDict* field = dpObjAsDict(dpArrayGetObj(fields, i));
        const int32_t id = field ? dpStyleGetID(field) : 0;
        // Styles that are no dictionary or have the id 0 cannot be looked up on a page and are
        // left out.
        if (!id) continue;
        DPPage* used = dpDocFindFieldPage(first, id);
        if (!used) continue;
        // The page only proves that the field is in use, so it is freed at once.
        dpPageFree(used);
        TSFieldWriter writer{ctx, nullptr};
        if (int rc = tsAddTextElement(ctx->textArena, result, "Field", "", &writer.field))
            return rc;
        ctx->currentResult = writer.field;
        dpDictEnumContents(field, fieldAttrToXml, &writer);
        DPColour colour{};
        // Colours with fewer than three components get no attribute. Components 255, 128 and 0
        // give "ff8000"; the mask keeps each one to two digits, so the text and its ending zero
        // take 7 of the 8 bytes.
        if (dpFieldGetColour(field, &colour) && colour.count >= 3) {
            char col[8];
            snprintf(col, sizeof col, "%02x%02x%02x", int(colour.comps[0]) & 0xff,
                     int(colour.comps[1]) & 0xff, int(colour.comps[2]) & 0xff);
            ezxml_set_attr(writer.field, "col", kvnChainStrdup(ctx->textArena, col));
        }
    }
    kvnErrorTolerate("a field no page holds is left out");
    ctx->currentResult = result;
    setResultStatusOK(ctx);
    return 0;
}
