// Free-text annotations: style string and stroke colour.
#include "dpd/annot/dpfreetext.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_cstr.h"

namespace {

constexpr const char* kColourTag = "color:#";

// The normalised name of the font (no subset tag, spaces or punctuation).
std::string fontStyleName(DPFont* font) {
    char name[128] = "";
    if (!font || dpFontGetName(font, name, sizeof name) != 0 || !name[0]) return "Courier";
    std::string normalised(strlen(name) + 1, '\0');
    if (dpFontNormaliseName(nullptr, normalised.data(), name, nullptr, 0) != 0) {
        kvnErrorTolerate("a name that cannot be normalised is written as it is");
        return stripSubsetPrefix(name);
    }
    normalised.resize(strlen(normalised.c_str()));
    return normalised.empty() ? std::string("Courier") : normalised;
}

// The first text of the list, depth first, with its font and size.
bool firstText(DPVisObj* list, DPFont** font, float* size) {
    for (DPVisObj* o = list; o; o = o->next) {
        if (DPTextObj* t = dpVisObjAsText(o)) {
            *font = t->font;
            *size = t->fontSize;
            return true;
        }
        if (DPGroupObj* g = dpVisObjAsGroup(o))
            if (firstText(g->firstChild, font, size)) return true;
    }
    return false;
}

std::string colourDigits(const float rgb[3]) {
    char text[8];
    snprintf(text, sizeof text, "%.2X%.2X%.2X", unsigned(dpFreeTextColourByte(rgb[0])),
             unsigned(dpFreeTextColourByte(rgb[1])), unsigned(dpFreeTextColourByte(rgb[2])));
    return text;
}

// The font resource name of a DA string ("/Helv 12 Tf ..."), or empty.
std::string daFontName(DPDict* dict) {
    DPObj* da = dpDictValue(dict, "DA");
    if (!da || da->type != DP_STRING || !da->u.str) return {};
    std::string text(reinterpret_cast<const char*>(da->u.str->bytes), da->u.str->length);
    const size_t tf = text.find(" Tf");
    if (tf == std::string::npos) return {};
    const size_t slash = text.rfind('/', tf);
    if (slash == std::string::npos) return {};
    const size_t end = text.find_first_of(" \t\r\n", slash);
    return end == std::string::npos || end > tf ? std::string() : text.substr(slash + 1, end - slash - 1);
}

}  // namespace

int dpFreeTextColourByte(float component) {
    const float v = std::round(component * 255.0f);
    if (!(v > 0)) return 0;
    return v > 255 ? 255 : int(v);
}

int dpFreeTextAnnotSetStyle(DPPage* page, DPAnnot* record, const float* rgb) {
    if (!record || !record->dict) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpFreeTextAnnotSetStyle");
    float colour[3] = {0, 0, 0};
    if (rgb) {
        std::copy(rgb, rgb + 3, colour);
    } else if (record->kind != DP_ANNOT_TEXT) {
        int32_t found = 0;
        float width = 0;
        dpAnnotGetColourInfo(record, colour, &found, &width);
        if (!found) colour[0] = colour[1] = colour[2] = 0;
    }
    DPFont* font = nullptr;
    float size = 0;
    if (record->kind == DP_ANNOT_FREETEXT) firstText(record->normal.list, &font, &size);
    char text[512];
    int n = snprintf(text, sizeof text,
                     "font: %s %.1fpt;font - stretch:Normal; text - align:left; color:#%s",
                     fontStyleName(font).c_str(), double(size), colourDigits(colour).c_str());
    if (n < 0 || size_t(n) >= sizeof text) return KVN_FAIL(KVN_ERR_RANGE, "DS too long");
    (void)page;
    return dpDictPutBytes(record->dict, "DS", text, uint64_t(n));
}

int dpFreeTextAnnotUpdateStrokeColour(DPPage* page, DPAnnot* record, const float rgb[3]) {
    if (!record || record->kind == DP_ANNOT_TEXT) return 0;
    if (!rgb) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpFreeTextAnnotUpdateStrokeColour");
    DPDict* dict = record->dict;
    const bool freeText = record->kind == DP_ANNOT_FREETEXT;
    DPFont* font = nullptr;
    float size = -1;
    if (freeText && !firstText(record->normal.list, &font, &size))
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Cannot update annot stroke colour, no text in vis list");
    if (visListSetStrokeAndTextColour(page, record->normal.list, rgb, nullptr, nullptr))
        record->normal.changed = 1;
    std::copy(rgb, rgb + 3, record->colour);
    if (!dict) return 0;
    if (!freeText) return dpAnnotSetColour(dict, 1, rgb[0], rgb[1], rgb[2]);
    // DA keeps naming the font resource it named, so that it still resolves
    // through the form's DR; without one the font's own name stands.
    std::string fontName = daFontName(dict);
    if (fontName.empty()) {
        char name[128] = "";
        if (font && dpFontGetName(font, name, sizeof name) == 0 && name[0])
            fontName = stripSubsetPrefix(name);
        else
            fontName = "Courier";
    }
    if (int rc = dpFieldSetDAString(page ? page->doc : dict->doc, dict, fontName.c_str(),
                                    int32_t(std::lround(size)), rgb))
        return rc;
    DPObj* ds = dpDictValue(dict, "DS");
    if (ds && ds->type == DP_STRING && ds->u.str) {
        std::string text(reinterpret_cast<const char*>(ds->u.str->bytes), ds->u.str->length);
        const std::string digits = colourDigits(rgb);
        const size_t at = text.find(kColourTag);
        if (at == std::string::npos) {
            text += ";";
            text += kColourTag;
            text += digits;
        } else {
            // Six digits are replaced; a shorter colour up to its ";" or the end.
            const size_t from = at + strlen(kColourTag);
            size_t end = from + 6;
            const size_t semicolon = text.find(';', from);
            if (end > text.size() || (semicolon != std::string::npos && semicolon < end))
                end = semicolon == std::string::npos ? text.size() : std::min(semicolon, end);
            text.replace(from, end - from, digits);
        }
        if (int rc = dpDictPutBytes(dict, "DS", text.data(), text.size())) return rc;
    } else if (int rc = dpFreeTextAnnotSetStyle(page, record, rgb)) {
        return rc;
    }
    dpDictRemoveKey(dict, "RC");
    dpDictRemoveKey(dict, "IT");
    return 0;
}
