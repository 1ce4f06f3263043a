// One font for all header forms of a document.
#include "dpd/edit/dpheader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

// Fonts with more characters than this are used whole.
constexpr size_t kSubsetLimit = 256;
// Forms drawn inside forms are followed this deep.
constexpr int kFormDepthLimit = 50;

// Merges the characters of all entries into one sorted list without duplicates, because the header
// forms share a single font. Entries without a buffer add nothing.
std::vector<uint16_t> usedCharacters(const DPHeaderInfo* settings, int32_t count) {
    std::vector<uint16_t> chars;
    for (int32_t i = 0; settings && i < count; i++) {
        KVNBuff* b = settings[i].usedChars;
        if (!b || !b->data) continue;
        const auto* p = reinterpret_cast<const uint16_t*>(b->data);
        // The buffer length is in bytes: 6 bytes hold 3 codes.
        chars.insert(chars.end(), p, p + b->length / sizeof(uint16_t));
    }
    std::sort(chars.begin(), chars.end());
    // Only adjacent duplicates are removed here, which is why the sort has to come first. The
    // resulting size is compared with the subset limit, so repeats must not count.
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    return chars;
}

// The font cut down to the characters, or none when it is kept whole (a
// failure to subset is the subsetter's to tolerate).
DPFont* subsetOf(DPDOC* doc, DPFont* font, const std::vector<uint16_t>& chars) {
    RawFontStruct* raw = dpFontLoadRawFont(font, dpGetBuiltInFontsDir());
    if (!raw || (raw->kind != DP_RAW_TRUETYPE && raw->kind != DP_RAW_CID_TRUETYPE)) {
        if (!raw) kvnErrorTolerate("a font without a program is used whole");
        return nullptr;
    }
    DPSubSetFontData* rec = dpSubSetFontDataCreate(doc->pageCount, 1);
    if (!rec) return nullptr;
    // Frees the record on every return below; the final return reads the result before this runs.
    KVN_ON_EXIT { dpSubSetFontDataFree(rec, 1); };
    rec->font = font;
    rec->keepOldFont = 1;  // the header forms are pointed at the result here
    for (uint16_t c : chars) {
        // The subsetter takes the font's codes; a character the font cannot
        // show needs no glyph.
        int code = dpFontUnicodeToCode(font, c, 0);
        if (code < 0) {
            kvnErrorTolerate("a character the header font lacks is left out of its subset");
            continue;
        }
        if (dpSubSetFontDataAddCode(rec, uint16_t(code))) return nullptr;
    }
    int loaderFlag = 0;
    // A failure here returns none, and the caller then goes on with the whole font.
    if (dpTrueTypeFontLoadSubSetRf(doc, rec, 0, &loaderFlag, 0, nullptr)) return nullptr;
    return rec->result;
}

// One walk state serves all pages. The set of visited form dictionaries makes a form shared by
// several pages be handled once and ends cycles of forms that refer to each other.
struct FormWalk {
    DPDOC* doc;
    DPObjId fontId;
    std::set<DPDict*> seen;
};

// Every entry of the header form's /Resources /Font points at the font.
int pointFonts(FormWalk& w, DPDict* form) {
    DPDict* res = dpObjAsDict(dpDocDictValue(w.doc, form, "Resources"));
    DPDict* fonts = res ? dpObjAsDict(dpDocDictValue(w.doc, res, "Font")) : nullptr;
    if (!fonts) return 0;
    // The keys are collected first, so the dictionary is not changed while it is being enumerated.
    // The resource names stay as they are, because the form's content selects its fonts by them.
    std::vector<std::string> keys;
    dpDictEnumContents(
        fonts,
        [](const char* key, DPObj*, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(key);
            return 0;
        },
        &keys);
    for (const std::string& key : keys)
        if (int rc = dpDictPutRef(fonts, key.c_str(), w.fontId)) return rc;
    return 0;
}

// The form XObjects of the resources: header forms take the font, other
// forms are searched for header forms inside.
int walkForms(FormWalk& w, DPDict* resources, int depth) {
    // Missing resources and too deep a nesting both end this branch without an error, so the rest
    // of the document is still processed.
    if (!resources || depth > kFormDepthLimit) return 0;
    DPDict* xobjects = dpObjAsDict(dpDocDictValue(w.doc, resources, "XObject"));
    if (!xobjects) return 0;
    struct Found {
        DPDOC* doc;
        std::vector<DPDict*> forms;
    } found{w.doc, {}};
    // The forms are gathered before any is handled, which keeps the recursion and the font changes
    // out of the enumeration.
    dpDictEnumContents(
        xobjects,
        [](const char*, DPObj* value, void* user) {
            auto* f = static_cast<Found*>(user);
            DPObj* v = dpDocResolve(f->doc, value);
            if (!v) kvnErrorTolerate("an XObject that does not load is no header form");
            if (!v || v->type != DP_STREAM) return 0;
            DPDict* dict = dpObjDictOrStreamDict(v);
            if (dict && dpObjIsName(dpDocDictValue(f->doc, dict, "Subtype"), "Form"))
                f->forms.push_back(dict);
            return 0;
        },
        &found);
    for (DPDict* form : found.forms) {
        // The form is marked before the descent, so one that lists itself in its own resources is
        // not entered again.
        if (!w.seen.insert(form).second) continue;
        // A header form ends the descent: its own Font dictionary is changed and the forms inside
        // it are not searched.
        int rc =
            dpDictRawValue(form, "VanduHeader")
                ? pointFonts(w, form)
                : walkForms(w, dpObjAsDict(dpDocDictValue(w.doc, form, "Resources")), depth + 1);
        if (rc) return rc;
    }
    return 0;
}

}  // namespace

int dpHeaderFooterReplaceFonts(DPDOC* doc, DPHeaderInfo* settings, int32_t count) {
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpHeaderFooterReplaceFonts");
    std::vector<uint16_t> chars = usedCharacters(settings, count);
    // A non-empty list also proves that the settings exist and hold at least one entry, which the
    // access to the first entry below needs.
    if (chars.empty()) return 0;
    const char* name = settings[0].fontName[0] ? settings[0].fontName : "Arial";
    DPFont* font = dpSystemFontLoad(nullptr, 0, doc, name, 1);
    if (!font) {
        // An error already recorded by the loader is passed on; the general message is used only
        // when there is none.
        if (int rc = kvnErrorCode()) return rc;
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Unable to load font %s", name);
    }
    // 255 distinct characters are still subset, 256 are not. When no subset comes back, the loaded
    // font stays in use.
    if (chars.size() < kSubsetLimit)
        if (DPFont* subset = subsetOf(doc, font, chars)) font = subset;
    // The forms receive a reference to the font, so its dictionary must be an indirect object with
    // a non-zero id.
    if (!font->dict || !font->dict->id)
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "The header font %s is no font object", name);

    FormWalk w{doc, font->dict->id, {}};
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        KVN_ON_EXIT { dpPageFree(page); };
        // The page's own resources come first, then those inherited through the page tree. If
        // neither exists, walkForms gets null and does nothing.
        DPDict* res = page->resources ? page->resources
                                      : dpObjAsDict(dpPageGetInheritedAttr(page, "Resources"));
        if (int rc = walkForms(w, res, 0)) return rc;
    }
    dpDocSetModified(doc);
    return 0;
}
