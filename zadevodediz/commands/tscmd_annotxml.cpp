// PDF dictionaries as XML and back.
#include "zadevodediz/commands/tscmd_annotxml.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/annot/dpfreetext.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpchars.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "global/text/utils_num.h"
#include "global/text/utils_path.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfreetext.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

bool nameByteOk(unsigned char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

// "_xHH_" at `p` (HH two hexadecimal digits).
bool isEscapeAt(const char* p) {
    return p[0] == '_' && p[1] == 'x' && hexDigitValue(p[2]) >= 0 && hexDigitValue(p[3]) >= 0 &&
           p[4] == '_';
}

void appendEscape(std::string& out, unsigned char c) {
    char text[8];
    snprintf(text, sizeof text, "_x%02X_", unsigned(c));
    out += text;
}

// ---------------------------------------------------------------------------
// Dump

struct DumpState {
    ServerContext* ctx;
    DPDOC* doc;
    DPPage* page;
    int skipParent;
    int kind;
    int depth;
    bool inDest;  // writing the items of a destination array
    // Values still to write: a file whose arrays name one shared dictionary
    // many times over would otherwise expand to the depth limit's power.
    int64_t budget = TS_DICT_XML_MAX_VALUES;
    bool exhausted = false;
};

// The error of a dump past its value budget.
int tooManyValues() {
    return KVN_FAIL(KVN_ERR_LIMIT, "Annotation dictionary too large to dump (over %d values)",
                    int(TS_DICT_XML_MAX_VALUES));
}

int dumpEntry(DumpState& s, const char* key, DPObj* value, EzxmlNode* parent);
int dumpEntries(DumpState& s, DPDict* dict, EzxmlNode* element);

int addText(DumpState& s, EzxmlNode* parent, const char* key, const char* text,
            EzxmlNode** out = nullptr) {
    std::string name = tsXmlNameFromKey(key);
    if (name.empty()) {
        kvnErrorTolerate("an empty key cannot name an element and is left out");
        return 0;
    }
    return tsAddTextElement(s.ctx->textArena, parent, name.c_str(), text, out);
}

// A name in PDF syntax: "/" and the bytes, those outside the regular set
// as "#%02x"; a private page-number name without the slash.
std::string nameText(const char* text) {
    std::string out;
    if (!strstr(text, "KVNPN")) out = "/";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (*p > 0x20 && *p < 0x7f && *p != '#' && dpIsRegular(*p)) {
            out += char(*p);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "#%02x", unsigned(*p));
            out += hex;
        }
    }
    return out;
}

// A string's text as UTF-8 (text strings decoded first).
std::string stringText(const DPObj* value) {
    std::string out;
    if (ichar* wide = dpString2ichar(value->u.str)) {
        if (char* utf8 = istrtoUTF8Alloc(wide)) {
            out = utf8;
            free(utf8);
        }
        free(wide);
    }
    return out;
}

// The destination array of a named destination's value (a dictionary's D).
DPObj* destArrayOf(DPDOC* doc, DPObj* value) {
    value = dpDocResolve(doc, value);
    if (DPDict* d = dpObjAsDict(value)) value = dpDocDictValue(doc, d, "D");
    return value && value->type == DP_ARRAY ? value : nullptr;
}

int dumpDestItems(DumpState& s, const char* key, DPObj* array, EzxmlNode* parent) {
    const bool saved = s.inDest;
    s.inDest = true;
    const int32_t n = dpObjGetArrayLen(array);
    for (int32_t i = 0; i < n; i++) {
        s.depth++;
        dumpEntry(s, key, dpObjArrayGet(array, i), parent);
        s.depth--;
    }
    s.inDest = saved;
    return 0;
}

int dumpString(DumpState& s, const char* key, DPObj* value, EzxmlNode* parent) {
    if (!s.inDest && strcmp(key, "D") == 0) {
        // A named destination: through the Dests name tree.
        char lookup[128];
        const uint64_t n = std::min<uint64_t>(value->u.str->length, sizeof lookup - 1);
        memcpy(lookup, value->u.str->bytes, n);
        lookup[n] = 0;
        DPObj* found = dpDocLookupNameTree(s.doc, "Dests", lookup);
        if (DPObj* dest = found ? destArrayOf(s.doc, found) : nullptr)
            return dumpDestItems(s, key, dest, parent);
        kvnErrorTolerate("a name not in the Dests tree is written as text");
    }
    if (s.kind == 1 && strcmp(key, "M") == 0) {
        std::string raw(reinterpret_cast<const char*>(value->u.str->bytes), value->u.str->length);
        char date[200];
        if (pdDate2Str(date, "%c", raw.c_str()) == 0) return addText(s, parent, key, date);
        kvnErrorTolerate("a date that cannot be read is written as its text");
    }
    return addText(s, parent, key, stringText(value).c_str());
}

int dumpName(DumpState& s, const char* key, DPObj* value, EzxmlNode* parent) {
    if (!s.inDest && strcmp(key, "D") == 0) {
        DPDict* dests = dpDictValueDict(dpDocGetCatalog(s.doc), "Dests");
        if (!dests)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Dests dictionary not found in document");
        if (DPObj* dest = destArrayOf(s.doc, dpDictRawValue(dests, value->u.name->text)))
            return dumpDestItems(s, key, dest, parent);
    }
    return addText(s, parent, key, nameText(value->u.name->text).c_str());
}

int dumpDict(DumpState& s, const char* key, DPDict* dict, EzxmlNode* parent) {
    std::string name = tsXmlNameFromKey(key);
    if (name.empty()) return 0;
    EzxmlNode* element = nullptr;
    if (int rc = tsAddTextElement(s.ctx->textArena, parent, name.c_str(), "", &element)) return rc;
    if (s.kind == 1 && strcmp(key, "Popup") == 0 && s.page) {
        char id[16];
        if (dpAnnotGetOidStr(s.page, dict, id) == 0)
            ezxml_set_attr(element, "id", kvnChainStrdup(s.ctx->textArena, id));
        else
            kvnErrorTolerate("a popup outside the page's Annots has no id");
    }
    s.depth++;
    int rc = dumpEntries(s, dict, element);
    s.depth--;
    return rc;
}

int dumpArray(DumpState& s, const char* key, DPObj* array, EzxmlNode* parent) {
    const int32_t n = dpObjGetArrayLen(array);
    if (n == 0) return 0;
    if (strcmp(key, "Rect") == 0) {
        DPRect rect;
        if (dpRectFromArrayObj(&rect, array) == 0) {
            // Written as the box it is, whichever corners the array names.
            rect = DPRect{std::max(rect.top, rect.bottom), std::min(rect.left, rect.right),
                          std::min(rect.top, rect.bottom), std::max(rect.left, rect.right)};
            EzxmlNode* element = nullptr;
            if (int rc = addText(s, parent, key, "", &element)) return rc;
            return tsAddRectElements(&rect, element, s.ctx);
        }
        kvnErrorTolerate("a Rect that is no rectangle is written as its items");
    }
    if (strcmp(key, "D") == 0 && !s.inDest) return dumpDestItems(s, key, array, parent);
    // Items are written whatever happens to each: a too deep item is cut off.
    for (int32_t i = 0; i < n; i++) {
        s.depth++;
        dumpEntry(s, key, dpObjArrayGet(array, i), parent);
        s.depth--;
    }
    return 0;
}

int dumpEntry(DumpState& s, const char* key, DPObj* value, EzxmlNode* parent) {
    if (s.skipParent && strcmp(key, "Parent") == 0) return 0;
    if (s.depth > TS_DICT_XML_MAX_DEPTH)
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "dictToEzxmlFunc has gone too recursive");
    if (s.budget <= 0) {
        s.exhausted = true;
        return tooManyValues();
    }
    s.budget--;
    if (!value) return 0;
    if (value->type == DP_REF) {
        const int32_t page = dpDocFindPageByObjNum(s.doc, dpObjIdNumber(value->u.id));
        if (page >= 0) {
            char text[16];
            snprintf(text, sizeof text, "%d", int(page + 1));
            return addText(s, parent, key, text);
        }
        value = dpDocGetObj(s.doc, value->u.id);
        if (!value) return 0;
    }
    if (value->type == DP_DICT && value->u.dict && dpObjIsName(dpDictValue(value->u.dict, "Type"), "Page")) {
        const int32_t page = dpDocGetPageNumFromDict(s.doc, value->u.dict);
        if (page >= 0) {
            char text[16];
            snprintf(text, sizeof text, "%d", int(page + 1));
            return addText(s, parent, key, text);
        }
        kvnErrorTolerate("a page outside the page tree is written as a dictionary");
    }
    char text[32];
    switch (value->type) {
        case DP_NULL:
            return addText(s, parent, key, "null");
        case DP_BOOL:
            return addText(s, parent, key, value->u.i ? "true" : "false");
        case DP_INT:
            snprintf(text, sizeof text, "%d", int(value->u.i));
            return addText(s, parent, key, text);
        case DP_REAL:
            return addText(s, parent, key, kvnFormatRealRing("%.3f", value->u.r));
        case DP_NAME:
            return value->u.name ? dumpName(s, key, value, parent) : 0;
        case DP_STRING:
            return value->u.str ? dumpString(s, key, value, parent) : 0;
        case DP_DICT:
            return value->u.dict ? dumpDict(s, key, value->u.dict, parent) : 0;
        case DP_ARRAY:
            return dumpArray(s, key, value, parent);
        default:
            return 0;  // streams and the engine's private values
    }
}

// The dictionary's entries in the engine's key order; a failing entry stops
// the walk.
int dumpEntries(DumpState& s, DPDict* dict, EzxmlNode* element) {
    const int32_t count = dpDictCount(dict);
    for (int32_t i = 0; i < count; i++) {
        DPDictEntry* entry = dpDictEntryAt(dict, i);
        if (!entry) continue;
        const char* key = dpDictEntryKey(entry);
        if (!key || strcmp(key, "KVUID") == 0) continue;
        if (int rc = dumpEntry(s, key, dpDictEntryValue(entry), element)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Read back

struct ReadState {
    ServerContext* ctx;
    DPDOC* doc;
    DPDict* annot;  // the annotation dictionary being filled
    int32_t pageIndex;
    DPPage* page = nullptr;  // loaded on the first record rule
    int depth = 0;
};

// The annotation's kind from its Subtype as it stands.
int32_t annotKind(ReadState& s) {
    DPObj* subtype = dpDocDictValue(s.doc, s.annot, "Subtype");
    return subtype && subtype->type == DP_NAME ? dpAnnotTypeFromName(subtype->u.name->text) : 0;
}

bool isMarkup(int32_t kind) {
    return kind == DP_ANNOT_STRIKEOUT || kind == DP_ANNOT_HIGHLIGHT || kind == DP_ANNOT_UNDERLINE;
}

// The record of the annotation on its page: a direct dictionary by
// itself, an indirect one by its object id. None with 35 or 15.
DPAnnot* recordOf(ReadState& s) {
    if (!s.page) {
        s.page = dpDocGetPage(s.doc, s.pageIndex);
        if (!s.page) return nullptr;
    }
    DPAnnot* list = dpPageGetAnnotList(s.page);
    for (DPAnnot* r = list; r; r = r->next)
        if (r->dict == s.annot) return r;
    const DPObjId id = dpDictGetId(s.annot);
    if (!id) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Highlight annot dict not a Reference");
        return nullptr;
    }
    for (DPAnnot* r = list; r; r = r->next)
        if (r->dict && dpDictGetId(r->dict) == id) return r;
    KVN_ERROR(KVN_ERR_NOT_EXIST, "unable to find annot in page's annot dict");
    return nullptr;
}

// A value that is not yet in the page's Annots (queued for the save) has
// no record to edit: its entries are only stored.
bool hasRecordToEdit(ReadState& s) {
    if (!s.page) {
        s.page = dpDocGetPage(s.doc, s.pageIndex);
        if (!s.page) return false;
    }
    return dpPageFindAnnot(s.page, s.annot) >= 0;
}

// The value of an element's text.
int textValue(ReadState& s, const char* key, const char* text, bool inArray, DPObj* out) {
    if (!inArray && (strcmp(key, "P") == 0 || strcmp(key, "p") == 0)) {
        int32_t number = 0;
        if (tsReadInteger(text, key, &number)) return kvnErrorCode();
        if (number < 1 || number > dpDocGetNumPages(s.doc))
            return KVN_FAIL(KVN_ERR_RANGE, "Page %d of <%s> is not in the document", int(number),
                            key);
        const uint32_t objNum = dpDocGetPageObjNum(s.doc, number - 1);
        if (!objNum) return KVN_FAIL(KVN_ERR_NOT_EXIST, "Page %d has no object", int(number));
        // The page is loaded as a reference names it.
        DPDict* pageDict = dpDocGetPageDict(s.doc, number - 1);
        dpObjSetRef(pageDict && dpDictGetId(pageDict) ? dpDictGetId(pageDict)
                                                      : dpObjIdMake(objNum, 0),
                    out);
        return 0;
    }
    if (strIsInteger(text)) {
        char* end = nullptr;
        const long long v = strtoll(text, &end, 10);
        if (v >= INT32_MIN && v <= INT32_MAX) {
            dpObjSetInt(int32_t(v), out);
            return 0;
        }
    }
    if (strIsNumber(text)) {
        const float v = strtof(text, nullptr);
        if (std::isfinite(v)) {
            dpObjSetReal(out, v);
            return 0;
        }
    }
    if (text[0] == '/') {
        if (strlen(text + 1) > DP_NAME_MAX)
            return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "Name too long in <%s>", key);
        if (!dpObjSetName(text + 1, out) || out->type != DP_NAME) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        return 0;
    }
    if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
        dpObjSetBool(text[0] == 't', out);
        return 0;
    }
    if (strcmp(text, "null") == 0) {
        *out = *dpObjNull();
        return 0;
    }
    KVNChain* arena = s.doc->arena;
    DPSTRING* str = nullptr;
    if (inArray) {
        str = dpStringCreate(arena, text, strlen(text));
    } else {
        ichar* wide = utf8toistrAlloc(text);
        if (!wide) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        const int n = istrlen(wide);
        bool plain = true;
        for (int i = 0; i < n && plain; i++) plain = wide[i] < 128;
        if (plain) {
            str = dpStringCreate(arena, text, strlen(text));
        } else {
            std::vector<uint8_t> bytes{0xFE, 0xFF};
            for (int i = 0; i < n; i++) {
                bytes.push_back(uint8_t(wide[i] >> 8));
                bytes.push_back(uint8_t(wide[i] & 0xFF));
            }
            str = dpStringCreate(arena, bytes.data(), bytes.size());
        }
        free(wide);
    }
    if (!str) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpObjSetString(str, out);
    return 0;
}

int fillDict(ReadState& s, DPDict* dict, EzxmlNode* element, DPDict* parentAnnotLevel);

// The value of one element: a dictionary for children (Rect a rectangle),
// else its text.
int elementValue(ReadState& s, const char* key, EzxmlNode* e, bool inArray, DPDict* dict,
                 DPObj* out) {
    if (!e->child) return textValue(s, key, e->txt, inArray, out);
    if (strcmp(key, "Rect") == 0) {
        DPRect rect{};
        if (int rc = tsReadRect(s.ctx, e, &rect, "Ezxml to dict", 1)) return rc;
        DPArray* array = dpArrayCreate(s.doc, 4);
        if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpRectToArray(&rect, array)) return rc;
        dpObjSetArray(array, out);
        return 0;
    }
    DPDict* child = dpDictCreate(s.doc);
    if (!child) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = fillDict(s, child, e, dict)) return rc;
    out->type = DP_DICT;
    out->u.raw = 0;
    out->u.dict = child;
    return 0;
}

bool threeNumbers(DPArray* array, float rgb[3]) {
    if (dpArrayLen(array) != 3) return false;
    for (int32_t i = 0; i < 3; i++) {
        DPObj* v = dpArrayGetObj(array, i);
        if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
        rgb[i] = v->type == DP_INT ? float(v->u.i) : v->u.r;
    }
    return true;
}

// The C and IC rules on an array about to be stored; `consumed` when the
// value went into the record and must not be stored.
int colourRules(ReadState& s, const char* key, DPArray* array, bool* consumed) {
    *consumed = false;
    const bool isC = strcmp(key, "C") == 0, isIC = strcmp(key, "IC") == 0;
    float rgb[3];
    if ((!isC && !isIC) || !threeNumbers(array, rgb)) return 0;
    const int32_t kind = annotKind(s);
    if (isIC && rgb[0] == -1) {
        dpDictRemoveKey(s.annot, "IC");
        *consumed = true;
        return 0;
    }
    if (isC && kind == DP_ANNOT_FREETEXT) {
        if (!hasRecordToEdit(s)) return 0;
        DPAnnot* record = recordOf(s);
        if (!record) return kvnErrorOr(KVN_ERR_NOT_EXIST);
        if (int rc = dpFreeTextAnnotUpdateStrokeColour(s.page, record, rgb)) return rc;
        *consumed = true;
        return 0;
    }
    if (!isMarkup(kind) && !dpAnnotTypeIsShape(kind)) return 0;
    // A markup's colour is its C; IC means nothing to it and is only stored.
    if (isMarkup(kind) && isIC) return 0;
    if (!hasRecordToEdit(s)) return 0;
    DPAnnot* record = recordOf(s);
    if (!record) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // A shape's C is its outline and IC its inside: C recolours the strokes,
    // where the fill edit would have turned the inside to the border's colour.
    if (isC && dpAnnotTypeIsShape(kind))
        return dpFreeTextAnnotUpdateStrokeColour(s.page, record, rgb);
    return dpAnnotSetAppearanceColour(record, rgb);
}

// The CA and W rules on a single value about to be stored.
int numberRules(ReadState& s, const char* key, const DPObj* value, DPDict* dict) {
    if (value->type != DP_INT && value->type != DP_REAL) return 0;
    const float v = value->type == DP_INT ? float(value->u.i) : value->u.r;
    const int32_t kind = annotKind(s);
    if (strcmp(key, "CA") == 0 && dict == s.annot) {
        if (!isMarkup(kind) && kind != DP_ANNOT_STAMP && !dpAnnotTypeIsShape(kind)) return 0;
        if (!hasRecordToEdit(s)) return 0;
        DPAnnot* record = recordOf(s);
        if (!record) return kvnErrorOr(KVN_ERR_NOT_EXIST);
        return dpAnnotSetOpacity(s.page, record, v);
    }
    if (strcmp(key, "W") == 0 && dict != s.annot) {
        if (kind != DP_ANNOT_STRIKEOUT && kind != DP_ANNOT_UNDERLINE && !dpAnnotTypeIsShape(kind))
            return 0;
        if (!hasRecordToEdit(s)) return 0;
        DPAnnot* record = recordOf(s);
        if (!record) return kvnErrorOr(KVN_ERR_NOT_EXIST);
        return dpAnnotSetAppearanceWidth(s.page, record, v);
    }
    return 0;
}

// The text box of a FreeText already on its page set to the text through
// the page's text lines; 0 for one that is new (its appearance is made at
// the save). 0 or the error code.
int updateFreeTextBox(ReadState& s, const ichar* text) {
    if (!hasRecordToEdit(s)) return 0;
    DPAnnot* record = recordOf(s);
    if (!record) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    KVNPage* runwayPage = s.ctx->doc ? kvnDocGetPage(s.ctx->doc, s.pageIndex) : nullptr;
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    // The record belongs to the page the runway page holds; another load
    // of it is edited without rebuilding the runway's lines.
    if (runwayPage && kvnPageGetEnginePage(runwayPage) != s.page) {
        kvnPageRelease(runwayPage);
        runwayPage = nullptr;
    }
    return kvnDocUpdateFreeText(runwayPage, s.page, record, text);
}

// A FreeText's Contents: its text box is updated through the runway and the
// text kept in Contents even when that update fails, with a Warning.
int freeTextContents(ReadState& s, const char* text) {
    ichar* wide = utf8toistrAlloc(text);
    if (!wide) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const int rc = updateFreeTextBox(s, wide);
    int stored = dpDictSetTextString(s.doc, s.annot, nullptr, wide, "Contents");
    free(wide);
    if (rc) {
        char message[512];
        snprintf(message, sizeof message,
                 "Contents of the free text annotation stored; its text box was not updated: %s",
                 kvnErrorText());
        tsSetResultWarning(s.ctx, rc, message);
        kvnErrorTolerate("the caller's text is kept in Contents");
    }
    return stored;
}

int fillDict(ReadState& s, DPDict* dict, EzxmlNode* element, DPDict* parentLevel) {
    (void)parentLevel;
    if (s.depth > TS_DICT_XML_MAX_DEPTH)
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "ezxmlToDict has gone too recursive");
    s.depth++;
    std::unordered_set<std::string_view> seen;
    for (EzxmlNode* e = element->child; e; e = e->ordered) {
        if (!seen.insert(e->name).second) continue;
        EzxmlNode* first = ezxml_child_named(element, e->name);
        const std::string key = tsKeyFromXmlName(e->name);
        // A NUL ("_x00_") would cut the key short and write another entry.
        if (key.empty() || key.size() > DP_NAME_MAX || key.find('\0') != std::string::npos)
            return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "Bad key <%s>", e->name);
        DPObj value{};
        if (first->next) {
            DPArray* array = dpArrayCreate(s.doc, 0);
            if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            for (EzxmlNode* item = first; item; item = item->next) {
                DPObj v{};
                if (int rc = elementValue(s, key.c_str(), item, true, dict, &v)) return rc;
                if (int rc = dpArrayAppend(array, &v)) return rc;
            }
            if (dict == s.annot) {
                bool consumed = false;
                if (int rc = colourRules(s, key.c_str(), array, &consumed)) return rc;
                if (consumed) continue;
            }
            dpObjSetArray(array, &value);
        } else {
            if (!first->child && dict == s.annot && strcmp(key.c_str(), "Contents") == 0 &&
                annotKind(s) == DP_ANNOT_FREETEXT) {
                if (int rc = freeTextContents(s, first->txt)) return rc;
                continue;
            }
            if (int rc = elementValue(s, key.c_str(), first, false, dict, &value)) return rc;
            if (int rc = numberRules(s, key.c_str(), &value, dict)) return rc;
        }
        if (int rc = dpDictPutValue(dict, key.c_str(), &value)) return rc;
    }
    s.depth--;
    return 0;
}

}  // namespace

std::string tsXmlNameFromKey(const char* key) {
    std::string out;
    if (!key) return out;
    for (const char* p = key; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (nameByteOk(c, p == key) && !isEscapeAt(p))
            out += char(c);
        else
            appendEscape(out, c);
    }
    // Names beginning "xml" in any case are reserved.
    if (out.size() >= 3 && strncasecmp(out.c_str(), "xml", 3) == 0) {
        std::string head;
        appendEscape(head, static_cast<unsigned char>(out[0]));
        out = head + out.substr(1);
    }
    return out;
}

std::string tsKeyFromXmlName(const char* name) {
    std::string out;
    if (!name) return out;
    for (const char* p = name; *p;) {
        if (isEscapeAt(p)) {
            out += char(hexDigitValue(p[2]) * 16 + hexDigitValue(p[3]));
            p += 5;
        } else {
            out += *p++;
        }
    }
    return out;
}

int dictToEzxml(ServerContext* ctx, DPPage* page, DPDict* dict, EzxmlNode* element,
                int skipParent, int depth, int kind) {
    if (!ctx || !dict || !element) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dictToEzxml");
    DumpState s{ctx, page ? page->doc : dpDictGetDoc(dict), page, skipParent, kind, depth, false};
    if (int rc = dumpEntries(s, dict, element)) return rc;
    // Array items past the budget were cut off one by one; the dump fails.
    if (s.exhausted) return tooManyValues();
    kvnErrorClear();  // what the walk went past (items cut off) does not fail the dump
    return 0;
}

int ezxmlToDict(ServerContext* ctx, DPDOC* doc, DPDict* dict, EzxmlNode* element,
                int32_t pageIndex) {
    if (!ctx || !doc || !dict || !element) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "ezxmlToDict");
    ReadState s{ctx, doc, dict, pageIndex};
    int rc = fillDict(s, dict, element, nullptr);
    dpPageFree(s.page);
    return rc;
}
