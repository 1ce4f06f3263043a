// Free-text annotations: style string and stroke colour.
#include "dpd/annot/dpfreetext.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpannotrender.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/annot/dpfieldappear.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"

namespace {

// The match is literal: a DS that puts a space before the # counts as holding no colour and gets a
// new one appended.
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
    // The buffer was sized to the raw name plus its NUL and normalising may shorten it. Cutting at
    // the first NUL lets empty() tell a blank name, which then falls back to Courier.
    normalised.resize(strlen(normalised.c_str()));
    return normalised.empty() ? std::string("Courier") : normalised;
}

// The first text of the list, depth first, with its font and size. The
// size is the one drawn (Tf through the text matrix): a stream may set 1 Tf
// and scale its text matrix.
bool firstText(DPVisObj* list, DPFont** font, float* size) {
    for (DPVisObj* o = list; o; o = o->next) {
        if (DPTextObj* t = dpVisObjAsText(o)) {
            *font = t->font;
            *size = t->textSize > 0 ? t->textSize : t->fontSize;
            return true;
        }
        // A group's children are searched before its next sibling. When nothing is found the two
        // outputs stay as they were, so callers preset what "no text" should give.
        if (DPGroupObj* g = dpVisObjAsGroup(o))
            if (firstText(g->firstChild, font, size)) return true;
    }
    return false;
}

std::string colourDigits(const float rgb[3]) {
    // Six digits and the NUL fit because dpFreeTextColourByte clamps each component to 0..255,
    // which prints as exactly two digits. For 1, 0.5 and 0 the result is FF8000, as 127.5 rounds
    // to 128.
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
    // The slash is sought backwards from the first " Tf", so the name belongs to that operator. In
    // "/Helv 12 Tf 0 g" the operator is found at 8, the slash at 0 and the blank at 5, which gives
    // "Helv".
    const size_t tf = text.find(" Tf");
    if (tf == std::string::npos) return {};
    const size_t slash = text.rfind('/', tf);
    if (slash == std::string::npos) return {};
    const size_t end = text.find_first_of(" \t\r\n", slash);
    return end == std::string::npos || end > tf ? std::string() : text.substr(slash + 1, end - slash - 1);
}

// 1 when the AcroForm's DR holds a font under the resource name.
bool formHasFont(DPDOC* doc, const std::string& name) {
    DPDict* form = doc && doc->catalogue ? dpDictValueDict(doc->catalogue, "AcroForm") : nullptr;
    DPDict* dr = form ? dpDictValueDict(form, "DR") : nullptr;
    DPDict* fonts = dr ? dpDictValueDict(dr, "Font") : nullptr;
    // The presence of the key is enough: the entry is neither resolved nor loaded as a font here.
    return fonts && dpDictRawValue(fonts, name.c_str()) != nullptr;
}

}  // namespace

int dpFreeTextColourByte(float component) {
    const float v = std::round(component * 255.0f);
    // Written as a negated comparison so that a NaN also ends here as 0 and is not converted to an
    // integer.
    if (!(v > 0)) return 0;
    return v > 255 ? 255 : int(v);
}

int dpFreeTextAnnotSetStyle(DPPage* page, DPAnnot* record, const float* rgb) {
    if (!record || !record->dict) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpFreeTextAnnotSetStyle");
    float colour[3] = {0, 0, 0};
    // The colour comes from the caller, else from the record's appearance; a Text record without a
    // given colour stays black.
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
    if (record->kind == DP_ANNOT_FREETEXT) {
        DPVisObj* list = record->normal.list;
        // A record whose appearance was not loaded yet gets its list built here, which needs the
        // page; without a page the style falls back to the defaults.
        if (!list && page) {
            list = dpAnnotRebuildVisList(page, record);
            kvnErrorTolerate("without an appearance the style names Courier");
        }
        // The result is not needed: without text the font stays null and the size 0, and
        // fontStyleName turns the null font into Courier.
        firstText(list, &font, &size);
    }
    char text[512];
    int n = snprintf(text, sizeof text,
                     "font: %s %.1fpt;font - stretch:Normal; text - align:left; color:#%s",
                     fontStyleName(font).c_str(), double(size), colourDigits(colour).c_str());
    // snprintf returns the length the whole text would have had, so a value of 512 or more means
    // it was cut. A cut style string is refused instead of stored.
    if (n < 0 || size_t(n) >= sizeof text) return KVN_FAIL(KVN_ERR_RANGE, "DS too long");
    return dpDictPutBytes(record->dict, "DS", text, uint64_t(n));
}

int dpFreeTextAnnotUpdateStrokeColour(DPPage* page, DPAnnot* record, const float rgb[3]) {
    if (!record || record->kind == DP_ANNOT_TEXT) return 0;
    if (!rgb) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpFreeTextAnnotUpdateStrokeColour");
    DPDict* dict = record->dict;
    const bool freeText = record->kind == DP_ANNOT_FREETEXT;
    DPFont* font = nullptr;
    float size = -1;
    // Tested before the first change, so a FreeText without text fails with its list, record and
    // dictionary untouched. It also guarantees a real size for the DA below, in place of the -1.
    if (freeText && !firstText(record->normal.list, &font, &size))
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Cannot update annot stroke colour, no text in vis list");
    if (visListSetStrokeAndTextColour(page, record->normal.list, rgb, nullptr, nullptr))
        record->normal.changed = 1;
    std::copy(rgb, rgb + 3, record->colour);
    // A record without a dictionary is recoloured in memory and has no entries to bring in line.
    if (!dict) return 0;
    if (!freeText) return dpAnnotSetColour(dict, 1, rgb[0], rgb[1], rgb[2]);
    // DA names the font by its own name, but one naming a font of the form's
    // DR keeps that name: readers look DA fonts up there, and the font's own
    // name is no key of it.
    DPDOC* doc = page ? page->doc : dict->doc;
    std::string fontName = daFontName(dict);
    if (fontName.empty() || !formHasFont(doc, fontName)) {
        char name[128] = "";
        if (font && dpFontGetName(font, name, sizeof name) == 0 && name[0])
            fontName = stripSubsetPrefix(name);
        else
            fontName = "Courier";
    }
    // DA takes the size in whole points, so a text drawn at 11.6 is written as 12. The font name
    // was settled above, because writing DA replaces the string it was read from.
    if (int rc = dpFieldSetDAString(doc, dict, fontName.c_str(), int32_t(std::lround(size)), rgb))
        return rc;
    DPObj* ds = dpDictValue(dict, "DS");
    if (ds && ds->type == DP_STRING && ds->u.str) {
        std::string text(reinterpret_cast<const char*>(ds->u.str->bytes), ds->u.str->length);
        const std::string digits = colourDigits(rgb);
        const size_t at = text.find(kColourTag);
        // A DS without a colour keeps its text and gains one at the end: "font: Helv 12pt" becomes
        // "font: Helv 12pt;color:#FF0000" for red.
        if (at == std::string::npos) {
            text += ";";
            text += kColourTag;
            text += digits;
        } else {
            // Six digits are replaced; a shorter colour up to its ";" or the end.
            const size_t from = at + strlen(kColourTag);
            // In "color:#FF00;x" the digits start at 7 and six of them would end at 13, past the
            // ";" at 11. The end moves back to 11, so the four digits are replaced and the rest of
            // the style is kept.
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
    // Reached after DA and DS were both written; a failure before this leaves RC and IT in place.
    dpDictRemoveKey(dict, "RC");
    dpDictRemoveKey(dict, "IT");
    return 0;
}

DPVisObj* dpFreeTextAnnotGetTextGroup(DPPage* page, DPAnnot* record) {
    if (!page || !record) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "dpFreeTextAnnotGetTextGroup");
        return nullptr;
    }
    if (!record->normal.list) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No Existing contents stream for Free Text Annot");
        return nullptr;
    }
    int status = 0;
    // Called so that the page's content is parsed before anything is appended; the tail used below
    // is then the end of that content.
    dpPageGetFirstVisual(page, &status);
    if (status) return nullptr;
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_SELECT, record->normal.list, nullptr);
    if (!group) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpFreeTextAnnotGetTextGroup");
        return nullptr;
    }
    // A page with an empty display list has no tail, so the group is linked after the list's root
    // node instead.
    dpVisListInsertAfter(page, page->listTail ? page->listTail : &page->listRoot, group);
    return group;
}

int dpFreeTextAnnotSetContents(DPPage* page, DPVisObj* textGroup, DPAnnot* record,
                               const ichar* contents, DPFont* font) {
    DPGroupObj* group = textGroup ? dpVisObjAsGroup(textGroup) : nullptr;
    if (!page || !group || !record || !record->dict)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpFreeTextAnnotSetContents");
    DPDict* dict = record->dict;
    // The font stands in the stream's resources under the name DA gives it.
    const std::string daName = daFontName(dict);
    FormAppearanceJob job{};
    job.doc = page->doc;
    job.page = page;
    job.dict = dict;
    job.rect = record->rect;
    job.kind = -1;
    job.pageCoords = 1;
    job.font = font;
    job.fontResName = daName.empty() ? nullptr : daName.c_str();
    // The head is taken from the group and not from the record, because editing may have replaced
    // the first object.
    job.visList = group->firstChild;
    int rc = dpFormFieldWriteAppearance(&job);
    // The group only carried the text to its editor: left on the page, the
    // page's own content would gain the note's text when it is written.
    if (dpPageHasVisObj(page, textGroup)) dpVisObjUnlink(page, textGroup);
    // The result of the write is looked at only now, so that the group has left the page on
    // failure as well as on success.
    if (rc) return rc;
    if (!record->normal.chain && !(record->normal.chain = kvnChainCreate(DP_ANNOT_ARENA_BLOCK)))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpFreeTextAnnotSetContents");
    DPRect rect = record->rect;
    // The stream just written is read back, so that the record shows what the file now holds and
    // not the editor's objects. The list is built in the record's own arena, made above when it
    // had none.
    record->normal.list = dpAnnotCreateVisList(page, record, dict, 0, record->normal.chain, &rect,
                                               &record->normal.bbox, 1, record->opacity);
    if (!record->normal.list) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // Contents follows once the new appearance was written and read back, so a failure up to there
    // leaves the old text in place.
    if ((rc = dpDictSetTextString(page->doc, dict, nullptr, contents, "Contents"))) return rc;
    // This has to come after the list was rebuilt: dpFreeTextAnnotSetStyle takes font and size
    // from the first text of record->normal.list. An existing DS is kept as it is.
    if (!dpDictRawValue(dict, "DS"))
        if ((rc = dpFreeTextAnnotSetStyle(page, record, nullptr))) return rc;
    dpDictRemoveKey(dict, "RC");
    dpDictRemoveKey(dict, "IT");
    dpPageSetModified(page);
    return 0;
}
