// The document's font substitutions as XML: the report a translation
// import leaves in its result element.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "dpd/font/dpreplacedict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "zadevodediz/commands/tscmd_annotxml.h"
#include "zadevodediz/tsresult.h"

namespace {

// The longest unique id a report gives.
constexpr size_t kUidMax = 711;

const char kTagFailed[] = "Unable to write xml file, error writing <%s> tag";

// The mapped characters: each integer a UTF-16 code unit.
std::string mappedChars(const DPObj* item) {
    // Anything but an array counts as no mapped characters, so a missing or odd third item costs
    // the entry only its MappedChars, not the whole report.
    const DPArray* codes = item && item->type == DP_ARRAY ? item->u.array : nullptr;
    if (!codes || codes->count <= 0) return {};
    std::basic_string<ichar> units;
    // Codes outside 1 to 0xFFFF and non-integers are dropped. A zero would end the string early,
    // because the conversion below gets only a pointer and no length: 65, 0, 66 gives "AB", not
    // "A".
    for (int32_t i = 0; i < codes->count; i++)
        if (codes->vector[i].type == DP_INT && codes->vector[i].u.i > 0 &&
            codes->vector[i].u.i <= 0xFFFF)
            units.push_back(ichar(codes->vector[i].u.i));
    // The converted text is a heap block that free() below gives back after the copy. When no unit
    // was kept nothing is allocated, and free(nullptr) does nothing.
    char* text = units.empty() ? nullptr : istrtoUTF8Alloc(units.c_str());
    std::string out = text ? text : "";
    free(text);
    return out;
}

// A failure names the Substitute element whichever child could not be added, so the message does
// not tell FontName from uid.
int addChild(ServerContext* ctx, EzxmlNode* parent, const char* name, const std::string& text) {
    if (tsAddTextElement(ctx->textArena, parent, name, text.c_str()))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "Substitute");
    return 0;
}

}  // namespace

int dumpFontSubstitutes(ServerContext* ctx, DPDOC* doc) {
    DPDict* fonts = dpReplaceDictGet(doc);
    if (!fonts) return 0;
    EzxmlNode* report = nullptr;
    // The report element is added before any entry is looked at. An entry that fails further down
    // therefore leaves Substitutes in the result with the entries written so far.
    if (tsAddTextElement(ctx->textArena, ctx->currentResult, "Substitutes", "", &report))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "Substitutes");
    for (int32_t i = 0; i < fonts->count; i++) {
        const DPDictEntry& e = fonts->entries[i];
        const DPArray* entry = e.value.type == DP_ARRAY ? e.value.u.array : nullptr;
        // A value that is not an array is passed over, while an array with wrong items stops the
        // report with an error.
        if (!entry) continue;
        const DPObj* name = entry->count > 0 ? &entry->vector[0] : nullptr;
        // An array too short for an item gives a null pointer here, which the checks below treat
        // like an item of the wrong type.
        const DPObj* uid = entry->count > 1 ? &entry->vector[1] : nullptr;
        if (!name || name->type != DP_NAME)
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Expected name for array[0]\n");
        if (!uid || uid->type != DP_STRING || !uid->u.str)
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Expected string for array[1]\n");
        // This test comes after the type checks, so an entry with a short id must still have a
        // name and a string to be skipped quietly.
        if (uid->u.str->length < 2) continue;
        EzxmlNode* sub = nullptr;
        if (tsAddTextElement(ctx->textArena, report, "Substitute", "", &sub))
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "Substitute");
        // The id is copied by its length and cut at kUidMax bytes. It is handed on as a C string,
        // so a zero byte inside it would end the text there.
        const std::string uidText(reinterpret_cast<const char*>(uid->u.str->bytes),
                                  std::min<size_t>(size_t(uid->u.str->length), kUidMax));
        if (int rc = addChild(ctx, sub, "FontName", e.key ? e.key : "")) return rc;
        if (int rc = addChild(ctx, sub, "uid", uidText)) return rc;
        if (int rc = addChild(ctx, sub, "SubFont", dpNameGetStr(name->u.name))) return rc;
        const std::string mapped = mappedChars(entry->count > 2 ? &entry->vector[2] : nullptr);
        if (!mapped.empty())
            if (int rc = addChild(ctx, sub, "MappedChars", mapped)) return rc;
    }
    return 0;
}
