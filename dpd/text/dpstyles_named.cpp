// Named styles: the document's store (NamedStyles in the private
// dictionary), its life across open and save, the look-ups, the made-up and
// named styles, and the registration of styles met in page marks.
#include "dpd/text/dpstyles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpxref.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dpstyleindex.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

// Galley ids live in 16 bits in the text objects.
constexpr int32_t kMaxGalleyId = 65535;

DPDict* existingPrivate(DPDOC* doc) {
    return doc && doc->catalogue ? dpDictValueDict(doc->catalogue, "Tarvo") : nullptr;
}

// The Info dictionary the trailer names, without making one.
DPDict* existingInfo(DPDOC* doc) {
    DPObjId id = dpDocGetInfoId(doc);
    return id ? dpObjAsDict(dpDocGetObj(doc, id)) : nullptr;
}

// A string entry as UTF-16 text (free); none when missing or no string.
ichar* stringText(DPDict* dict, const char* key) {
    DPObj* v = dpDictValue(dict, key);
    return v && v->type == DP_STRING && v->u.str ? dpString2ichar(v->u.str) : nullptr;
}

// The dictionary an entry of a style array is, a reference followed; none
// for anything else (an entry whose object cannot be loaded included).
DPDict* entryDict(DPDOC* doc, DPObj* entry) { return dpObjAsDict(dpDocResolve(doc, entry)); }

// Holds the document's repair of missing objects while a look-up runs: an
// entry that cannot be loaded just does not match.
class RepairHold {
public:
    explicit RepairHold(DPDOC* doc) : doc_(doc), saved_(doc ? doc->noRepair : 0) {
        if (doc_) doc_->noRepair = 1;
    }
    ~RepairHold() {
        if (doc_) doc_->noRepair = saved_;
    }
    RepairHold(const RepairHold&) = delete;
    RepairHold& operator=(const RepairHold&) = delete;

private:
    DPDOC* doc_;
    int32_t saved_;
};

// The array of the type when there is one (nothing made).
DPArray* existingArray(DPDOC* doc, const char* type) {
    if (!doc || !type || !*type || !doc->namedStyles) return nullptr;
    DPObj* v = dpDictValue(doc->namedStyles, type);
    return v && v->type == DP_ARRAY ? v->u.array : nullptr;
}

// A walk's look-up of one key in many styles: the key's name found once.
// A key no dictionary used when the walk began may come with a style the
// walk loads, so that case looks the name up per style.
class KeyInStyles {
public:
    explicit KeyInStyles(const char* key) : key_(key), name_(dpNameFind(key)) {}
    // dpDictValue(style, key).
    DPObj* value(DPDict* style) const {
        if (!name_) return dpDictValue(style, key_);
        DPDictEntry* e = style ? dpDictGetEntry(style, name_) : nullptr;
        DPObj* v = e ? &e->value : nullptr;
        return v && v->type == DP_REF ? dpDocGetObj(style->doc, v->u.id) : v;
    }

private:
    const char* key_;
    const DPName* name_;
};

bool isNumber(const DPObj* v) { return v && (v->type == DP_INT || v->type == DP_REAL); }

float numberOf(const DPObj* v) { return v->type == DP_INT ? float(v->u.i) : v->u.r; }

std::string normalisedFontName(const char* name) {
    std::string out(strlen(name) + 1, '\0');
    if (dpFontNormaliseName(nullptr, out.data(), name, nullptr, 0) != 0) {
        kvnErrorTolerate("a font name that cannot be normalised is compared as written");
        return name;
    }
    out.resize(strlen(out.c_str()));
    return out;
}

// One entry of a candidate against the style's value under the same key.
bool entryMatches(const char* key, const DPObj* want, DPObj* have) {
    if (strcmp(key, "Name") == 0 || want->type == DP_OPERATOR || want->type == DP_REF) return true;
    if (!have) return false;
    if (strcmp(key, "FontName") == 0 && want->type == DP_NAME && have->type == DP_NAME &&
        want->u.name && have->u.name)
        return strcasecmp(normalisedFontName(want->u.name->text).c_str(),
                          normalisedFontName(have->u.name->text).c_str()) == 0;
    if (want->type == DP_REAL && isNumber(have)) return std::fabs(want->u.r - numberOf(have)) < 1;
    return want->type == have->type && dpObjEqual(want, have);
}

// The page object's id for a page number, 0 when there is none.
DPObjId pageRef(DPDOC* doc, int32_t n) {
    return doc->pageObjIds && n >= 0 && n < doc->pageCount ? doc->pageObjIds[n] : 0;
}

// A Galley mark: the galley takes the page; an id used on another page, or
// one a text object cannot hold, is replaced and the links go with it.
int registerGalley(DPPage* page, DPParseContext* ctx, DPDict* dict) {
    DPDOC* doc = page->doc;
    DPObj* id = dpDictValue(dict, "ID");
    if (id && id->type == DP_INT) {
        int64_t n = std::llabs(int64_t(id->u.i));
        bool fresh = n == 0 || n > kMaxGalleyId;
        if (!fresh) {
            DPDict* known = dpStyleFindByID(doc, "Galley", int32_t(n));
            DPObj* pg = known ? dpDictValue(known, "Pg") : nullptr;
            fresh = pg && pg->type == DP_INT && pg->u.i != page->pageNum;
        }
        if (fresh) {
            n = int64_t(dpDocNewGalleyId(doc));
            if (n < 1 || n > kMaxGalleyId)
                return KVN_FAIL(KVN_ERR_LIMIT, "No galley id left for page %d", page->pageNum + 1);
            dpDictRemoveKey(dict, "NextID");
            dpDictRemoveKey(dict, "PrevID");
        }
        // Stored positive, as the look-ups by id ask for it.
        if (n != id->u.i) {
            if (int rc = dpDictPutInt(dict, "ID", int32_t(n))) return rc;
            // The mark may be a style already: its id changed in place.
            dpStyleIndexForget(doc);
        }
        if (int rc = dpDictPutInt(dict, "Pg", page->pageNum)) return rc;
        ctx->pendingGalleyId = int32_t(n);
        if (uint32_t(n) > doc->maxGID) doc->maxGID = uint32_t(n);
        // Page numbers become page references; a link to a page the
        // document lacks goes, as a reference to object 0 is no PDF.
        for (const char* key : {"NextPg", "PrevPg"}) {
            DPObj* v = dpDictRawValue(dict, key);
            if (!v || v->type != DP_INT) continue;
            if (DPObjId ref = pageRef(doc, v->u.i)) {
                if (int rc = dpDictPutRef(dict, key, ref)) return rc;
            } else {
                dpDictRemoveKey(dict, key);
            }
        }
    }
    return dpStyleAddNamed("Galley", dict);
}

// Whether the type's array holds the dictionary (directly or by reference).
bool inNamedArray(DPDOC* doc, const char* type, DPDict* dict) {
    DPArray* a = existingArray(doc, type);
    if (!a) return false;
    RepairHold hold(doc);
    for (int32_t i = 0; i < a->count; i++)
        if (entryDict(doc, &a->vector[i]) == dict) return true;
    return false;
}

// Adds a paragraph dictionary with a Parent to the document's local list
// once, without its edit count.
int keepLocalPara(DPDOC* doc, DPDict* para) {
    dpDictRemoveKey(para, "EditCount");
    if (!doc->anonDicts) return 0;
    auto** local = static_cast<DPDict**>(kvnBufferGetData(doc->anonDicts));
    size_t n = kvnBufferGetSize(doc->anonDicts) / sizeof(DPDict*);
    for (size_t i = 0; i < n; i++)
        if (local[i] == para) return 0;
    return kvnBufferAddPtr(doc->anonDicts, para) ? kvnErrorOr(KVN_ERR_NO_MEMORY) : 0;
}

// A Para mark names the page's Para resource: the text that follows belongs
// to that paragraph. A dictionary already registered is not added again, so
// that reopening and saving a document does not grow its store.
int registerPara(DPPage* page, DPParseContext* ctx, DPDict* dict) {
    DPObj* name = dpDictValue(dict, "Name");
    if (!name || name->type != DP_NAME || !name->u.name) {
        dpParseContextResetMarking(ctx);
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Name for para");
    }
    DPDict* found = nullptr;
    DPDict* para = dpObjAsDict(dpDocResolve(
        page->doc, dpPageLookupResourceDict(page, "Para", name->u.name->text, &found)));
    kvnErrorTolerate("a Para mark without its resource leaves the paragraph unstyled");
    if (!para) return 0;
    // A named style written as the paragraph's own dictionary is its
    // paragraph too: without it the text would lose its paragraph style.
    ctx->pendingPara = para;
    if (dpStyleHasParent(para)) return keepLocalPara(page->doc, para);
    return inNamedArray(page->doc, "Para", para) ? 0 : dpStyleAddNamed("Para", para);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life across open and save

int dpDocHasNamedStyles(DPDOC* doc) {
    return dpDictValueDict(existingPrivate(doc), "NamedStyles") ? 1 : 0;
}

int dpDocStylesAreCurrent(DPDOC* doc) {
    KVNErrorKeeper kept;  // a look-up at open leaves the slot as it was
    ichar* mine = stringText(existingPrivate(doc), "ModDate");
    ichar* info = mine ? stringText(existingInfo(doc), "ModDate") : nullptr;
    int same = mine && info && istrcmp(mine, info) == 0;
    free(mine);
    free(info);
    return same;
}

DPDict* dpDocLoadNamedStyles(DPDOC* doc) {
    DPDict* store = dpDictValueDict(existingPrivate(doc), "NamedStyles");
    if (!store) return nullptr;
    doc->namedStyles = store;
    if (DPArray* galleys = existingArray(doc, "Galley")) {
        RepairHold hold(doc);
        for (int32_t i = 0; i < galleys->count; i++) {
            DPObj* id = dpDictValue(entryDict(doc, &galleys->vector[i]), "ID");
            if (id && id->type == DP_INT && id->u.i > 0 && uint32_t(id->u.i) > doc->maxGID)
                doc->maxGID = uint32_t(id->u.i);
        }
        dpArrayClear(galleys);
    }
    return store;
}

int dpDocSaveNamedStyles(DPDOC* doc) {
    if (!doc || !doc->namedStyles) return 0;
    DPDict* priv = dpDocGetPrivateDict(doc);
    if (!priv) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    // Galley styles travel in the page marks: the writer skips the hidden
    // entry (the save shows it again when it ends).
    DPObj* galley = dpDictRawValue(doc->namedStyles, "Galley");
    if (galley && galley->type == DP_ARRAY)
        galley->type = DP_OPERATOR;
    else if (galley)
        dpDictRemoveKey(doc->namedStyles, "Galley");
    DPObj v{};
    if (DPObjId id = dpDictGetId(doc->namedStyles)) {
        dpObjSetRef(id, &v);
    } else {
        v.type = DP_DICT;
        v.u.dict = doc->namedStyles;
    }
    if (int rc = dpDictPutValue(priv, "NamedStyles", &v)) return rc;
    // The store may have been copied in: the document keeps the stored one.
    if (DPDict* stored = dpDictValueDict(priv, "NamedStyles")) doc->namedStyles = stored;
    return dpDictPutInt(priv, "MaxGID", int32_t(doc->maxGID & 0x7fffffff));
}

int dpDocStampStyles(DPDOC* doc) {
    DPDict* info = existingInfo(doc);
    DPObj* date = info ? dpDictValue(info, "ModDate") : nullptr;
    if (!date) return 0;
    if (!dpGetDocStylesActive()) {
        dpDictRemoveKey(existingPrivate(doc), "ModDate");
        return 0;
    }
    DPDict* priv = dpDocGetPrivateDict(doc);
    if (!priv) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    return dpDictPutValue(priv, "ModDate", date);
}

// ---------------------------------------------------------------------------
// The store

DPArray* dpStyleGetNamedArray(DPDOC* doc, const char* type) {
    if (!doc || !type || !*type || !doc->namedStyles) return nullptr;
    if (DPArray* a = existingArray(doc, type)) return a;
    DPArray* a = dpArrayCreate(doc, 0);
    if (!a) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    DPObj v{};
    v.type = DP_ARRAY;
    v.u.array = a;
    if (dpDictPutValue(doc->namedStyles, type, &v)) return nullptr;
    return existingArray(doc, type);
}

int dpStyleAddNamed(const char* type, DPDict* dict) {
    if (!dict || !dict->doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpStyleAddNamed: no style");
    DPArray* a = dpStyleGetNamedArray(dict->doc, type);
    if (!a) return kvnErrorOr(KVN_ERR_INVALID_ARG);
    DPObj v{};
    if (DPObjId id = dpDictGetId(dict)) {
        dpObjSetRef(id, &v);
    } else {
        v.type = DP_DICT;
        v.u.dict = dict;
    }
    return dpArrayAppend(a, &v);
}

intptr_t dpStyleFindWith(DPDOC* doc, const char* type, DPStyleFindProc proc, void* data) {
    DPArray* a = existingArray(doc, type);
    if (!a || !proc) return 0;
    RepairHold hold(doc);
    for (int32_t i = a->count - 1; i >= 0; i--) {
        if (i >= a->count) continue;  // the callback may shorten the array
        if (DPDict* style = entryDict(doc, &a->vector[i]))
            if (intptr_t found = proc("madeUpKey", style, data)) return found;
    }
    return 0;
}

DPDict* dpStyleFind(DPDOC* doc, const char* type, const char* key, const DPObj* value) {
    if (!doc || !type || !*type || !key || !*key || !value) return nullptr;
    const KeyInStyles keyed(key);
    auto same = [&](DPDict* style) {
        DPObj* v = style ? keyed.value(style) : nullptr;
        return v && v->type == value->type && dpObjEqual(v, value);
    };
    if (DPArray* a = existingArray(doc, type)) {
        RepairHold hold(doc);
        // Ids are asked for once per galley and field met: through the index.
        if (value->type == DP_INT && strcmp(key, "ID") == 0) {
            if (DPDict* style = dpStyleIndexFind(doc, a, value->u.i)) return style;
        } else {
            for (int32_t i = a->count - 1; i >= 0; i--)
                if (DPDict* style = entryDict(doc, &a->vector[i]); same(style)) return style;
        }
    }
    if (strcmp(type, "Para") != 0 || !doc->anonDicts) return nullptr;
    auto** local = static_cast<DPDict**>(kvnBufferGetData(doc->anonDicts));
    size_t n = kvnBufferGetSize(doc->anonDicts) / sizeof(DPDict*);
    for (size_t i = 0; i < n; i++)
        if (same(local[i])) return local[i];
    return nullptr;
}

DPDict* dpStyleFindByID(DPDOC* doc, const char* type, int32_t id) {
    DPObj v;
    return dpStyleFind(doc, type, "ID", dpObjSetInt(id < 0 ? -id : id, &v));
}

int dpStyleMatches(DPDict* style, DPDict* candidate) {
    if (!style || !candidate) return 0;
    for (int32_t i = 0; i < candidate->count; i++) {
        const DPDictEntry* e = &candidate->entries[i];
        if (!entryMatches(e->key, &e->value, dpDictValue(style, e->key))) return 0;
    }
    return 1;
}

DPDict* dpStyleFindMatching(DPDOC* doc, const char* type, DPDict* dict) {
    if (!dict) return nullptr;
    return reinterpret_cast<DPDict*>(dpStyleFindWith(
        doc, type,
        [](const char*, DPDict* style, void* data) -> intptr_t {
            return dpStyleMatches(style, static_cast<DPDict*>(data)) ? intptr_t(style) : 0;
        },
        dict));
}

int32_t dpStyleNextNumber(DPDOC* doc, const char* type) {
    if (!doc || !type || !*type) return -1;
    DPArray* a = existingArray(doc, type);
    int64_t largest = doc->fidOffset;
    if (a) {
        RepairHold hold(doc);
        const KeyInStyles keyed("ID");
        for (int32_t i = 0; i < a->count; i++) {
            DPDict* style = entryDict(doc, &a->vector[i]);
            DPObj* id = style ? keyed.value(style) : nullptr;
            if (id && id->type == DP_INT && id->u.i > largest) largest = id->u.i;
        }
    }
    if (largest == 0) return (a ? a->count : 0) + 1;
    return largest >= INT32_MAX ? INT32_MAX : int32_t(largest + 1);
}

namespace {

// The integer id of the array's last entry when it is the style; -1 else.
int64_t lastEntryId(DPDOC* doc, DPArray* a, DPDict* style) {
    if (!a || a->count <= 0 || !style) return -1;
    RepairHold hold(doc);
    if (entryDict(doc, &a->vector[a->count - 1]) != style) return -1;
    DPObj* id = dpDictValue(style, "ID");
    return id && id->type == DP_INT ? id->u.i : -1;
}

int32_t usedNumber(int32_t next) { return next > 1 ? next : 1; }

}  // namespace

int32_t dpStyleNextNumberKept(DPDOC* doc, const char* type, DPStyleNumbering* kept) {
    if (!kept || !doc || !type || !*type) return dpStyleNextNumber(doc, type);
    DPArray* a = existingArray(doc, type);
    // The noted style was made with the largest number then, so the walk
    // would answer one more (the limit stays the limit).
    bool same = kept->last && a && a == kept->array && a->count == kept->count &&
                doc->fidOffset == kept->offset &&
                lastEntryId(doc, a, kept->last) == usedNumber(kept->next);
    int32_t next = 0;
    if (same)
        next = kept->next >= INT32_MAX ? INT32_MAX : usedNumber(kept->next) + 1;
    else
        next = dpStyleNextNumber(doc, type);
    *kept = DPStyleNumbering{a, a ? a->count : 0, nullptr, doc->fidOffset, next};
    return next;
}

void dpStyleNumberingNote(DPDOC* doc, const char* type, DPStyleNumbering* kept, DPDict* made) {
    if (!kept) return;
    DPArray* a = doc && type ? existingArray(doc, type) : nullptr;
    // Made from the state the record answered from: the same array (or one
    // made for it) grown by this style alone, with the number answered.
    bool appended = a && (a == kept->array || !kept->array) && a->count == kept->count + 1 &&
                    doc->fidOffset == kept->offset &&
                    lastEntryId(doc, a, made) == usedNumber(kept->next);
    if (!appended) {
        *kept = DPStyleNumbering{};
        return;
    }
    kept->array = a;
    kept->count = a->count;
    kept->last = made;
}

// ---------------------------------------------------------------------------
// Making styles

DPDict* dpStyleCreateNamed(DPDOC* doc, const char* type) {
    if (!doc || !type || !*type) return nullptr;
    DPDict* d = dpDictCreateIndirect(doc);
    if (!d) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    std::string name = type + std::to_string(dpStyleNextNumber(doc, type));
    if (dpDictPutNameStr(d, "Name", name.c_str()) || dpDictPutNameStr(d, "Type", type))
        return nullptr;
    return d;
}

DPDict* dpStyleCreatePara(DPDOC* doc, const char* name, DPFont* font, float size) {
    if (!doc) return nullptr;
    struct Want {
        DPFont* font;
        float size;
    } want{font, size};
    if (!name) {
        auto found = dpStyleFindWith(
            doc, "Para",
            [](const char*, DPDict* style, void* data) -> intptr_t {
                auto* w = static_cast<Want*>(data);
                if (dpStyleHasParent(style) || dpStyleGetFont(style) != w->font) return 0;
                return std::fabs(dpStyleGetReal(style, "FontSize") - w->size) <= 5e-4f
                           ? intptr_t(style)
                           : 0;
            },
            &want);
        kvnErrorTolerate("a style whose font cannot be loaded is no match");
        if (found) return reinterpret_cast<DPDict*>(found);
    }
    std::string chosen;
    DPObj v;
    if (name) {
        chosen = name;
    } else {
        int32_t number = 0;
        do {
            if (number == INT32_MAX) return nullptr;
            chosen = "PStyle" + std::to_string(++number);
            DPName* n = dpNameCreate(chosen.c_str());
            if (!n) return nullptr;
            v = DPObj{};
            v.type = DP_NAME;
            v.u.name = n;
        } while (dpStyleFind(doc, "Para", "Name", &v));
    }
    DPDict* d = dpDictCreateIndirect(doc);
    if (!d) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    if (dpDictPutNameStr(d, "Name", chosen.c_str()) || dpDictPutNameStr(d, "Type", "Para") ||
        dpDictPutReal(d, "FontSize", size) || (font && dpStyleSetFont(d, font)) ||
        dpDictPutNameStr(d, "LeadingMode", "Auto") || dpDictPutReal(d, "Leading", 1.2f) ||
        dpStyleAddNamed("Para", d))
        return nullptr;
    return d;
}

DPDict* dpStyleDupLocal(DPDict* style) {
    if (!style) return nullptr;
    DPDict* parent = dpStyleGetParent(style);
    if (!parent || parent == style) return dpStyleNewLocal(style);
    DPDict* local = dpStyleNewLocal(parent);
    if (!local) return nullptr;
    for (int32_t i = 0; i < style->count; i++) {
        const DPDictEntry* e = &style->entries[i];
        if (strcmp(e->key, "Parent") == 0) continue;
        DPName* key = dpNameCreate(e->key);
        if (!key || dpDictPut(local, key, &e->value)) return nullptr;
    }
    return local;
}

int dpStyleSetFont(DPDict* style, DPFont* font) {
    if (!style || !font) return 0;
    char name[100];
    if (dpFontGetName(font, name, sizeof name) == 0 && name[0])
        if (int rc = dpDictPutNameStr(style, "FontName", name)) return rc;
    kvnErrorTolerate("a font without a name keeps the style's FontName");
    return dpDictPutPtr(style, "Font", font);
}

DPFont* dpStyleGetFont(DPDict* style) {
    DPObj* v = dpStyleGetObj(style, "Font");
    if (v && v->type == DP_OPERATOR && v->u.raw) return reinterpret_cast<DPFont*>(v->u.raw);
    return dpStyleLoadFont(style);
}

DPFont* dpStyleLoadFont(DPDict* style) {
    const char* name = dpStyleGetName(style, "FontName");
    if (!name || !style->doc) return nullptr;
    DPFont* font = dpFontFindByName(style->doc, name);
    if (!font) return nullptr;
    if (dpStyleSetFont(style, font)) return nullptr;
    return font;
}

int dpStyleIsDeletePara(const char* name) { return name && strcmp(name, "DeletePara") == 0; }

// ---------------------------------------------------------------------------
// Marks read from a page

int dpStyleRegisterMarkDict(DPPage* page, DPDict* dict) {
    DPParseContext* ctx = page ? page->parseContext : nullptr;
    DPObj* type = dict ? dpDictValue(dict, "Type") : nullptr;
    if (!ctx || !page->doc || !type || type->type != DP_NAME || !type->u.name) return 0;
    page->hasStructureMarks = 1;
    const char* t = type->u.name->text;
    if (strcmp(t, "Galley") == 0) return registerGalley(page, ctx, dict);
    if (strcmp(t, "Para") == 0) return registerPara(page, ctx, dict);
    if (strcmp(t, "TextAttribs") == 0) {
        ctx->pendingAttribs = dict;
        return 0;
    }
    return dpStyleAddNamed(t, dict);
}

int dpStyleRegisterPara(DPPage* page, DPDict* para) {
    DPDict* parent = dpStyleGetParent(para);
    DPDOC* doc = parent ? parent->doc : nullptr;
    if (!doc || parent == para || inNamedArray(doc, "Para", parent)) return 0;
    if (!dpStyleHasParent(parent)) return dpStyleAddNamed("Para", parent);
    if (DPParseContext* ctx = page ? page->parseContext : nullptr) ctx->pendingPara = parent;
    return keepLocalPara(doc, parent);
}
