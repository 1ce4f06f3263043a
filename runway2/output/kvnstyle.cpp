// The style object.
#include "runway2/output/kvnstyle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnentity.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// Builds, loads and releases the style object, which holds the markup texts for output together
// with the state of the spans currently open. kvnStyleCreate fills in defaults, and kvnStyleLoad
// then lays preference values over them, mostly only where a key is present. Some section texts
// are also passed on to entities of the runway, so style and runway have to be changed together.
// Texts are owned copies, while the output map is borrowed and a picture style is freed only when
// ownsPicStyle is set. styleResetFontState forgets open spans without writing their ends.
constexpr const char* kSectionNames[KVN_STYLE_SECTIONS] = {
    "DOCUMENT",
    "PAGE",
    "STORY",
    "HEADLINE",
    "CAPTION",
    "GALLEY",
    "PARA",
    "TABLE",
    "ROW",
    "CELL",
    "PIC",
    "STORYTEXT",
    "BYLINE",
    "WIDGET",
    "WIDGET:TEXT",
    "WIDGET:BUTTON",
    "WIDGET:CHECKBOX",
    "WIDGET:RADIO",
    "WIDGET:COMBO",
    "WIDGET:LIST",
    "THREAD",
    "WORD",
    "FOOTNOTE-DEF",
};

// RESET ON keys for bits 0 to 11, in bit order.
constexpr const char* kResetKeys[12] = {"Paragraph", "Story",  "Page",      "Headline",
                                        "Caption",   "Galley", "Table",     "Row",
                                        "Cell",      "Pic",    "StoryText", "Byline"};

// Names the preference section and the two keys from which one link markup's start and end texts
// are read.
struct LinkKeys {
    const char* section;
    const char* start;
    const char* end;
};
// The order must match the indexes of style->links, since kvnStyleLoad walks both with one
// counter. The table is one entry shorter than that array: the bookmarks' own Start and End are
// read separately.
constexpr LinkKeys kLinkKeys[KVN_STYLE_LINK_MARKUPS - 1] = {
    {"BOOKMARKS", "Tree Start", "Tree End"},
    {"BOOKMARKS", "Entry Start", "Entry End"},
    {"HYPERLINKS", "Src Start", "Src End"},
    {"HYPERLINKS", "Bookmark Src Start", "Bookmark Src End"},
    {"HYPERLINKS", "Dest Start", "Dest End"},
    {"HYPERLINKS", "Web Start", "Web End"},
    {"HYPERLINKS", "File Start", "File End"},
};

// Replaces *slot by a copy of text ("" for null); 4 when memory runs out.
int setText(ichar** slot, const ichar* text) {
    static const ichar empty[1] = {0};
    // Copying before freeing has two uses: a failed copy leaves the old text in place, and text
    // may point into the very string being replaced.
    ichar* copy = istrdup(text ? text : empty);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    free(*slot);
    *slot = copy;
    return 0;
}

// Same contract as setText, for UTF-8 input that has to be converted to ichar.
int setTextC(ichar** slot, const char* text) {
    ichar* copy = utf8toistrAlloc(text ? text : "");
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    free(*slot);
    *slot = copy;
    return 0;
}

void freeBands(StyleFontBands* bands) {
    if (!bands) return;
    // Walks the whole fixed array, not just the first count bands. That works because newBands
    // zeroes the block, so unused bands hold null, which free ignores.
    for (StyleBand& band : bands->bands) {
        free(band.start);
        free(band.end);
    }
    free(bands);
}

// The start and end texts are null at first; callers have to fill them for the bands in use.
StyleFontBands* newBands(int32_t count, int32_t normal) {
    auto* bands = static_cast<StyleFontBands*>(kvnMalloc(sizeof(StyleFontBands), "FontSizes"));
    if (!bands) return nullptr;
    memset(bands, 0, sizeof *bands);
    bands->count = count;
    bands->normal = normal;
    return bands;
}

// Reads a key's text only when present; 0 or the error code.
int loadIText(const KVNPrefs* prefs, const char* section, const char* key, ichar** slot) {
    // A missing key is no error: the slot keeps its earlier text, such as a default from
    // kvnStyleCreate.
    if (!prefsHasValue(prefs, section, key)) return 0;
    ichar* text = prefsGetIString(prefs, section, key);
    free(*slot);
    *slot = text;
    return 0;
}

int loadFontBands(StyleObject* style, Runway* runway, const KVNPrefs* prefs) {
    if (!prefsHasSection(prefs, "FONT BANDS")) return 0;
    int32_t count = kvnRunwayPrefGetInt(runway, prefs, "FONT BANDS", "Number of Bands");
    int32_t normal = kvnRunwayPrefGetInt(runway, prefs, "FONT BANDS", "Normal Band");
    // A count of 0 keeps the bands the style already has, and One Size Per Word is then not read
    // either.
    if (count == 0) return 0;
    // Checks both numbers and swaps in an empty set, so the loop below starts with no texts from
    // the previous bands.
    if (int rc = styleSetFontBands(style, count, normal)) return rc;
    style->oneSizePerWord =
        uint8_t(kvnRunwayPrefGetBool(runway, prefs, "FONT BANDS", "One Size Per Word") != 0);
    for (int32_t i = 1; i <= count; i++) {
        if (i > style->fontBands->count)
            return KVN_FAIL(KVN_ERR_RANGE, "Illegal band - max %d\n", style->fontBands->count);
        char key[64];
        // Bands are numbered from 1 in the keys but stored from 0: "Font Band3 Start" ends up in
        // bands[2].start.
        StyleBand& band = style->fontBands->bands[i - 1];
        snprintf(key, sizeof key, "Font Band%d Start", int(i));
        ichar* start = prefsGetIString(prefs, "FONT BANDS", key);
        snprintf(key, sizeof key, "Font Band%d End", int(i));
        ichar* end = prefsGetIString(prefs, "FONT BANDS", key);
        // setText stores copies, so the strings read here are released on each turn of the loop,
        // also when it returns early.
        KVN_ON_EXIT {
            free(start);
            free(end);
        };
        // A null start is stored as an empty text, so a loaded band has no null pointers.
        if (int rc = setText(&band.start, start)) return rc;
        if (int rc = setText(&band.end, end)) return rc;
        snprintf(key, sizeof key, "Font Band%d Nesting", int(i));
        band.nesting = prefsGetInt(prefs, "FONT BANDS", key);
    }
    return 0;
}

}  // namespace

StyleObject* kvnStyleCreate(Runway*) {
    auto* style = static_cast<StyleObject*>(kvnMalloc(sizeof(StyleObject), "Style Object"));
    if (!style) return nullptr;
    // Must come before the owner below takes over: from then on each early return runs
    // kvnStyleFree, which reads these pointers and ownsPicStyle and would otherwise act on
    // garbage.
    memset(style, 0, sizeof *style);
    KVNOwned<StyleObject, kvnStyleFree> owned(style);
    style->markup = kvnMarkupCreate(KVN_MARKUP_STYLES);
    style->sections = kvnMarkupCreate(KVN_STYLE_SECTIONS);
    if (!style->markup || !style->sections) return nullptr;
    // The same table supplies the preference section names in kvnStyleLoad, so its order has to
    // follow the KVN_SECTION_ values.
    for (int i = 0; i < KVN_STYLE_SECTIONS; i++) style->sections[i].name = kSectionNames[i];
    // One band, which is also the normal one, with empty texts: a style without a FONT BANDS
    // section still has a valid band set.
    style->fontBands = newBands(1, 1);
    if (!style->fontBands) return nullptr;
    if (setText(&style->fontBands->bands[0].start, nullptr) ||
        setText(&style->fontBands->bands[0].end, nullptr))
        return nullptr;
    for (int i = 0; i < KVN_STYLE_LINK_MARKUPS - 1; i++) {
        if (setText(&style->links[i].start, nullptr) || setText(&style->links[i].end, nullptr))
            return nullptr;
    }
    // Together with the paragraph end set next, this gives line breaks even when no preferences
    // are loaded.
    if (setTextC(&style->forcedBreak, "\n")) return nullptr;
    if (kvnMarkupSetC(&style->sections[KVN_SECTION_PARA], "", "\n", 0)) return nullptr;
    style->css = cssStyleCreate();
    if (!style->css) return nullptr;
    // Set here because styleResetFontState does not touch this field.
    style->curGenSet = -1;
    styleResetFontState(style);
    // All 32 bits start on, but kvnStyleLoad rewrites only bits 0 to 11. If only "Paragraph" is
    // then true, the value becomes 0xFFFFF001.
    style->resetOn = 0xFFFFFFFFu;
    style->fontSpanMode = 1;
    style->sectionMode = 1;
    // Gives up ownership, so the finished style goes to the caller instead of being freed on
    // return.
    return owned.release();
}

void kvnStyleFree(StyleObject* style) {
    if (!style) return;
    kvnMarkupClear(style->markup, KVN_MARKUP_STYLES);
    kvnMarkupClear(style->sections, KVN_STYLE_SECTIONS);
    free(style->forcedBreak);
    freeBands(style->fontBands);
    cssStyleFree(style->css);
    // A picture style handed in through kvnStyleSetPicStyle is borrowed and has to outlive the
    // style, as does the output map, which is not freed here at all.
    if (style->ownsPicStyle) kvnPicStyleFree(style->picStyle);
    for (StyleLinkMarkup& link : style->links) {
        free(link.start);
        free(link.end);
    }
    free(style);
}

// Only forgets state; it writes no closing markup. A caller that still owes the output an end must
// write it first or, as kvnStyleSetFontSpans does, save the fields and put them back.
void styleResetFontState(StyleObject* style) {
    if (!style) return;
    style->curFlags = 0;
    style->curBand = 0;
    style->curColour = 0;
    // Font index and class use -1 for none, because 0 could be a real index.
    style->curFontIndex = -1;
    style->curClass = -1;
    style->curLink = nullptr;
    // Entity and footnote markup opened while spans were off wrote no start;
    // forgetting them keeps their ends from appearing alone later.
    style->curEntity = KVN_ENTITY_NONE;
    style->footnoteRef = 0;
}

// Stores the texts in the section and, for four of the sections, in the runway entity that stands
// for the same content. Setting BYLINE, for example, also sets the markup of the entity "Byline".
// The section is changed first, so an error from the entity part leaves the new section texts in
// place.
int kvnStyleSetSectionText(Runway* runway, StyleObject* style, int32_t section, const char* start,
                           const char* end) {
    if (!style || section < 0 || section >= KVN_STYLE_SECTIONS)
        return KVN_FAIL(KVN_ERR_RANGE, "Section out of range - %d", int(section));
    if (int rc = kvnMarkupSetC(&style->sections[section], start ? start : "", end ? end : "", 0))
        return rc;
    const char* entity = nullptr;
    switch (section) {
    case KVN_SECTION_HEADLINE: entity = "Headline"; break;
    case KVN_SECTION_CAPTION: entity = "Caption"; break;
    case KVN_SECTION_STORYTEXT: entity = "Text"; break;
    case KVN_SECTION_BYLINE: entity = "Byline"; break;
    default: return 0;
    }
    // Without a runway only the style itself changes, and that counts as success.
    if (!runway) return 0;
    int32_t id = kvnEntityCreate(runway, entity);
    if (id < 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = kvnEntitySetMarkup(runway, id, start, "", end, 0)) return rc;
    return kvnEntitySetLinkMode(runway, id, 1);
}

// Any nonzero start selects the start text, 0 the end text. The result points into the style and
// must not be freed by the caller.
const ichar* kvnStyleGetSectionText(const StyleObject* style, int32_t section, int start) {
    if (!style || section < 0 || section >= KVN_STYLE_SECTIONS) return nullptr;
    return start ? style->sections[section].start : style->sections[section].end;
}

// A missing style or a section out of range gives 0, the same answer as a section that is not
// forced.
int32_t kvnStyleGetSectionForce(const StyleObject* style, int32_t section) {
    if (!style || section < 0 || section >= KVN_STYLE_SECTIONS) return 0;
    return int32_t(style->sections[section].value.i);
}

void kvnStyleSetSectionForce(StyleObject* style, int32_t section, int32_t force) {
    if (!style || section < 0 || section >= KVN_STYLE_SECTIONS) return;
    style->sections[section].value.i = force;
}

int styleSetFontBands(StyleObject* style, int32_t count, int32_t normal) {
    if (!style) return KVN_ERR_INVALID_ARG;
    // Checked before the old bands go, so a refused change keeps them.
    if (count > KVN_STYLE_MAX_BANDS)
        return KVN_FAIL(KVN_ERR_RANGE, "Too many font bands - max %d\n", KVN_STYLE_MAX_BANDS);
    // The normal band is numbered from 1. With count 3, the values 1 to 3 pass. A count of 0 or
    // below is refused here too, since no positive normal can be within it.
    if (normal <= 0 || normal > count)
        return KVN_FAIL(KVN_ERR_RANGE, "Invalid normal band - %d", int(normal));
    // The new set is allocated before the old one is freed, so the style is never left without
    // bands. Pointers into the old bands become invalid after a successful call.
    StyleFontBands* bands = newBands(count, normal);
    if (!bands) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    freeBands(style->fontBands);
    style->fontBands = bands;
    return 0;
}

// The map is borrowed: replacing it or freeing the style does not release it.
void kvnStyleSetOutputMap(StyleObject* style, KVNOutputMap* map) {
    if (style) style->outputMap = map;
}

KVNOutputMap* styleGetOutputMap(StyleObject* style) { return style ? style->outputMap : nullptr; }

void kvnStyleSetForceOutput(StyleObject* style, int32_t mode) {
    if (style) style->sectionMode = mode;
}

// Switching the mode drops the current font, colour, class and link in every case; only the entity
// and the footnote reference can survive, and only when spans were on and stay on. Going from 1 to
// 1 keeps them, while 0 to 1 and 1 to 0 both clear them.
void kvnStyleSetFontSpans(StyleObject* style, int32_t mode) {
    if (!style) return;
    // Read before the reset, which would clear both.
    const int32_t entity = style->curEntity;
    const int32_t footnoteRef = style->footnoteRef;
    const bool stillOn = style->fontSpanMode != 0 && mode != 0;
    styleResetFontState(style);
    // An entity or footnote reference opened while spans were on wrote its
    // start; its end is still due, so a repeated switch-on keeps it.
    if (stillOn) {
        style->curEntity = entity;
        style->footnoteRef = footnoteRef;
    }
    style->fontSpanMode = mode;
}

void kvnStyleSetAreasOnly(StyleObject* style, int32_t flag) {
    if (style) style->areasOnly = uint8_t(flag != 0);
}

void kvnStyleSetPicStyle(StyleObject* style, PicStyle* picStyle) {
    if (!style) return;
    if (style->ownsPicStyle) kvnPicStyleFree(style->picStyle);
    style->picStyle = picStyle;
    // The new picture style stays the caller's property, whatever the ownership of the one it
    // replaces.
    style->ownsPicStyle = 0;
}

PicStyle* kvnStyleGetPicStyle(const StyleObject* style) {
    return style ? style->picStyle : nullptr;
}

// Applies preferences over the current values, so it can follow kvnStyleCreate or an earlier load.
// It is not all or nothing: an error return leaves the settings made up to that point in force.
int kvnStyleLoad(StyleObject* style, Runway* runway, const KVNPrefs* prefs) {
    if (!style || !prefs) return KVN_ERR_INVALID_ARG;
    if (int rc = kvnMarkupLoadPrefs(style->markup, const_cast<KVNPrefs*>(prefs))) return rc;
    for (int32_t i = 0; i < KVN_STYLE_SECTIONS; i++) {
        const char* name = kSectionNames[i];
        // Start decides for all three texts: a section without it keeps its old End and Middle,
        // even if those keys are present.
        if (prefsHasValue(prefs, name, "Start")) {
            char* start = prefsGetString(prefs, name, "Start");
            char* end = prefsGetString(prefs, name, "End");
            ichar* middle = prefsGetIString(prefs, name, "Middle");
            KVN_ON_EXIT {
                free(start);
                free(end);
                free(middle);
            };
            // Goes through the setter, not straight to the markup, so that the matching runway
            // entity gets the same texts.
            if (int rc = kvnStyleSetSectionText(runway, style, i, start, end)) return rc;
            // The Middle text is kept in the markup's suffix field; a null one becomes an empty
            // text.
            if (int rc = setText(&style->sections[i].suffix, middle)) return rc;
        }
        // Tested apart from Start, so a section can force its output while keeping its default
        // texts.
        if (prefsHasValue(prefs, name, "Force Output"))
            style->sections[i].value.i = kvnRunwayPrefGetBool(runway, prefs, name, "Force Output");
    }
    if (int rc = loadFontBands(style, runway, prefs)) return rc;
    if (int rc = loadIText(prefs, "PARA", "Forced Break", &style->forcedBreak)) return rc;
    // Unlike most keys here, these are not tested for presence: each of the twelve bits is set or
    // cleared by whatever kvnRunwayPrefGetBool returns, replacing the default.
    for (int bit = 0; bit < 12; bit++) {
        if (kvnRunwayPrefGetBool(runway, prefs, "RESET ON", kResetKeys[bit]))
            style->resetOn |= 1u << bit;
        else
            style->resetOn &= ~(1u << bit);
    }
    for (int i = 0; i < KVN_STYLE_LINK_MARKUPS - 1; i++) {
        const LinkKeys& k = kLinkKeys[i];
        StyleLinkMarkup& link = style->links[i];
        // Depends on KVN_LINK_SRC having been handled in an earlier turn of this loop, so the
        // source entry has to stay ahead in kLinkKeys. The fallback works per key: with a Bookmark
        // Src Start but no Bookmark Src End, the own start is paired with the source's end.
        if (i == KVN_LINK_BOOKMARK_SRC) {
            // Without their own texts, bookmark sources look like sources.
            if (!prefsHasValue(prefs, k.section, k.start))
                setText(&link.start, style->links[KVN_LINK_SRC].start);
            if (!prefsHasValue(prefs, k.section, k.end))
                setText(&link.end, style->links[KVN_LINK_SRC].end);
        }
        // Leaves the slot alone when the key is missing, so the fallback texts copied above
        // survive.
        loadIText(prefs, k.section, k.start, &link.start);
        loadIText(prefs, k.section, k.end, &link.end);
    }
    // One level serves all the link markups of the table; the separate bookmarks entry is not
    // given it.
    if (prefsHasValue(prefs, "HYPERLINKS", "Nesting Level")) {
        int32_t nesting = prefsGetInt(prefs, "HYPERLINKS", "Nesting Level");
        for (int i = 0; i < KVN_STYLE_LINK_MARKUPS - 1; i++) style->links[i].nesting = nesting;
    }
    loadIText(prefs, "BOOKMARKS", "Start", &style->links[KVN_LINK_BOOKMARKS].start);
    loadIText(prefs, "BOOKMARKS", "End", &style->links[KVN_LINK_BOOKMARKS].end);
    if (prefsHasValue(prefs, "BOOKMARKS", "Bookmark Entries Nest"))
        style->bookmarkEntriesNest =
            kvnRunwayPrefGetBool(runway, prefs, "BOOKMARKS", "Bookmark Entries Nest");
    // Both span flags keep their current value when their key is missing.
    if (prefsHasValue(prefs, "TABLE", "Column Span"))
        style->columnSpan = uint8_t(kvnRunwayPrefGetBool(runway, prefs, "TABLE", "Column Span"));
    if (prefsHasValue(prefs, "TABLE", "Row Span"))
        style->rowSpan = uint8_t(kvnRunwayPrefGetBool(runway, prefs, "TABLE", "Row Span"));
    return 0;
}
