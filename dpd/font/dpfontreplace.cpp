#include "dpd/font/dpfontreplace.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/font/dpfontmerge.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

enum { kNameSize = 200, kKeySize = 512 };

struct ReplaceWalk {
    DPDOC* doc;
    char key[kKeySize];  // loose key of the requested name
    DPFont* replacement;
    DPObjId replacementId;
    KVNBuff* replaced;
    std::map<DPDict*, bool> fits;  // per replaced dictionary, decided once
    std::string refused;           // the first font left in place
};

// Whether `repl` reads every code that `old` maps as `old` reads it, codes
// of the same length.
bool readsTheSame(DPFont* old, DPFont* repl) {
    if (dpFontHasTwoByteCodes(old) != dpFontHasTwoByteCodes(repl)) return false;
    int last = dpFontHasTwoByteCodes(old) ? 0xFFFF : 0xFF;
    uint16_t a[DP_CODE_UNITS_MAX], b[DP_CODE_UNITS_MAX];
    for (int code = 0; code <= last; code++) {
        // A two-byte font with a ToUnicode map maps only the codes it lists.
        if (last > 0xFF && old->toUnicode && !dpCMapCodeIsMapped(old->toUnicode, uint32_t(code)))
            continue;
        int n = dpFontCodeUnits(old, code, a);
        if (n == 0) continue;
        if (dpFontCodeUnits(repl, code, b) != n || memcmp(a, b, sizeof a[0] * size_t(n)) != 0)
            return false;
    }
    return true;
}

bool fits(ReplaceWalk* w, DPDict* dict) {
    auto known = w->fits.find(dict);
    if (known != w->fits.end()) return known->second;
    DPFont* old = dpFontLoadFromDict(w->doc, dict);
    bool answer;
    {
        KVNErrorKeeper kept;
        answer = old && readsTheSame(old, w->replacement);
        if (!kept.code() && kvnErrorCode())
            kvnErrorTolerate("a code that cannot be decoded reads as nothing");
    }
    if (!old) kvnErrorTolerate("a font resource without a record is left in place");
    w->fits[dict] = answer;
    return answer;
}

struct NamedWalk {
    DPDOC* doc;
    const char* key;
    std::vector<DPDict*> dicts;  // each once, in the order met
};

int namedCallback(const char*, DPObj* value, void* user) {
    auto* w = static_cast<NamedWalk*>(user);
    DPDict* dict = dpObjAsDict(dpDocResolve(w->doc, value));
    char name[kNameSize + 1], key[kKeySize];
    if (!dict || dpFontDictGetName(dict, name, sizeof name) != 0 ||
        !dpFontLooseKey(name, key, sizeof key) || strcmp(key, w->key) != 0)
        return 0;
    for (DPDict* d : w->dicts)
        if (d == dict) return 0;
    w->dicts.push_back(dict);
    return 0;
}

// The font dictionaries of every page's font resources that go by the key.
int namedFonts(DPDOC* doc, const char* key, std::vector<DPDict*>* out) {
    NamedWalk w{doc, key, {}};
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        DPDict* res =
            page->resources ? page->resources : dpDictValueDict(page->pageDict, "Resources");
        dpResDictEnumFonts(res, page->pageDict, namedCallback, &w);
        dpPageFree(page);
    }
    kvnErrorTolerate("a font resource that cannot be read is found by the replacing walk");
    out->swap(w.dicts);
    return 0;
}

// The font that takes the place of every font named `name`. Composite
// fonts take the installed face as a Type 0 font. Simple fonts read
// one-byte codes through their own encodings, which a Type 0 face would
// read as two-byte glyph ids: their own programs are merged into one
// font where they are subsets of one program, else the installed face is
// loaded as a simple font (the walk keeps it only where it reads every
// code alike). None with the error recorded.
DPFont* replacementFor(DPDOC* doc, const char* name, const char* key, bool* nothingToDo) {
    std::vector<DPDict*> named;
    if (namedFonts(doc, key, &named)) return nullptr;
    bool simple = !named.empty();
    for (DPDict* d : named)
        if (dpObjIsName(dpDocDictValue(doc, d, "Subtype"), "Type0")) simple = false;
    if (!simple) return dpSystemFontLoadByName(nullptr, 0, doc, name, 0, 0);
    if (named.size() == 1) {
        *nothingToDo = true;  // its text uses one font already
        return nullptr;
    }
    if (DPFont* merged = dpType1SubsetsMerge(doc, named.data(), int32_t(named.size())))
        return merged;
    const int why = kvnErrorCode();
    const std::string text = kvnErrorText();
    kvnErrorClear();  // an installed face may still serve
    if (DPFont* face = dpSystemFontLoadByName(nullptr, 0, doc, name, 0, 1)) return face;
    KVN_FAIL(why ? why : KVN_ERR_TYPE_CHECK, "%s", text.c_str());
    return nullptr;
}

}  // namespace

int dpDocReplaceFontCallback(const char*, DPObj* value, void* user) {
    auto* w = static_cast<ReplaceWalk*>(user);
    DPObj* v = value;
    if (v->type == DP_REF) {
        if (v->u.id == w->replacementId) return 0;  // replaced on an earlier page
        v = dpDocGetObj(w->doc, v->u.id);
        if (!v) return kvnErrorCode();
    }
    if (v->type != DP_DICT || !v->u.dict)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Font resource not dictionary");
    DPDict* dict = v->u.dict;
    char name[kNameSize + 1], key[kKeySize];
    if (dpFontDictGetName(dict, name, sizeof name) != 0 || !dpFontLooseKey(name, key, sizeof key) ||
        strcmp(key, w->key) != 0)
        return 0;
    if (!fits(w, dict)) {
        if (w->refused.empty()) w->refused = name;
        return 0;
    }
    DPObjId old = dict->id;
    dpObjSetRef(w->replacementId, value);
    if (w->replaced && kvnBufferAddInt(w->replaced, old)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

int dpDocReplaceFont(DPDOC* doc, const char* name, DPFont* replacement, KVNBuff* replaced) {
    if (!doc || !name) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No document or font name");
    if (!replacement) {
        char key[kKeySize] = {};
        dpFontLooseKey(name, key, sizeof key);
        bool nothingToDo = false;
        replacement = replacementFor(doc, name, key, &nothingToDo);
        if (nothingToDo) return 0;
    }
    if (!replacement) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    if (!replacement->dict || !replacement->dict->id)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "The replacement of %s is no font object", name);
    auto* w = new (std::nothrow) ReplaceWalk{};
    if (!w) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpDocReplaceFont");
    std::unique_ptr<ReplaceWalk> owned(w);
    w->doc = doc;
    dpFontLooseKey(name, w->key, sizeof w->key);
    w->replacement = replacement;
    w->replacementId = replacement->dict->id;
    w->replaced = replaced;

    int firstError = 0;
    std::string firstText;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        DPDict* res =
            page->resources ? page->resources : dpDictValueDict(page->pageDict, "Resources");
        int rc = dpResDictEnumFonts(res, page->pageDict, dpDocReplaceFontCallback, w);
        if (rc && !firstError) {
            firstError = rc;
            firstText = kvnErrorText();
        }
        dpPageFree(page);
    }
    if (firstError) return KVN_FAIL(firstError, "%s", firstText.c_str());
    if (!w->refused.empty()) {
        char by[kNameSize + 1] = {};
        if (dpFontGetName(replacement, by, sizeof by) != 0)
            kvnErrorTolerate("a replacement without a name is named empty");
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Font %s cannot replace %s", by, w->refused.c_str());
    }
    return 0;
}

void dpTextInitForMeasure(DPPage* page, DPTextObj* text, DPFont* font, float size) {
    if (!text) return;
    *text = DPTextObj{};
    text->kind = DP_VIS_TEXT;
    text->font = font;
    text->fontSize = size;
    text->textSize = size;
    text->textMatrix.a = size;
    text->textMatrix.d = size;
    // A record of its own would outlive a text on the stack: it points at
    // one kept for all of them, never written.
    static const DPColour rgbBlack = [] {
        DPColour c{};
        c.space = DP_CS_DEVICE_RGB;
        c.count = 3;
        return c;
    }();
    text->fill = const_cast<DPColour*>(&rgbBlack);
    text->stroke = dpTextNoColour();
    dpPageGetCropBox(page, &text->bbox);
}

int dpDocSubsetAllFonts(DPDOC* doc) { return dpDocSubsetFonts(doc, 1, 0); }
