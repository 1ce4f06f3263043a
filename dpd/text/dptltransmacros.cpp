// Translation template macros.
#include "dpd/text/dptltransmacros.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlcharstyle.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptranslate.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/ichar.h"
#include "global/xml/srep.h"

namespace {

// Turns the bracketed names of a translation template into text. Every macro set carries a
// MacroData that pairs the exporter record with one Macro value; match accepts a name for the set,
// then expand or expandArgs writes at *out, moves it forward and returns 0 or an error code. The
// record is shared state: simple macros read its current line, galley, char, style or segment,
// while the three list macros set those fields per item and re-enter parseMacros for the item's
// template. A full buffer restarts the whole expansion in a larger one. Macro values also index
// kNames, so both must keep one order.
enum Macro : int32_t {
    M_POS,
    M_PAGE,
    M_PAGEUID,
    M_FID,
    M_LISTLEVEL,
    M_GALLEY_ID,
    M_GALLEY_IDS,
    M_GALLEY_NEXT,
    M_GALLEY_PREV,
    M_GALLEY_ORDER,
    M_ALIGN,
    M_FONTNAME,
    M_FONTSIZE,
    M_FONTID,
    M_FNAME,
    M_COLOUR,
    M_COLOUR_ID,
    M_CA_OFFSET,
    M_IS_RAW_CHAR,
    M_TEXTRISE,
    M_TEXTSCALE,
    M_PAGECOUNT,
    M_CHARSTYLE_DEFS,
    M_GALLEY_DEFS,
    M_SEGMENTS,
    M_HAS_ALPHA,
    M_HASH,
    M_STYLENUM,
    M_FONTSTYLE,
    M_WEIGHT,
    M_STYLENAME,
    M_UNDERLINE,
    M_HREF,
    M_COUNT
};

// Names of each set in registration order; the position set answers nine.
const char* const kNames[M_COUNT][2] = {
    {nullptr, nullptr},        {"PAGE", nullptr},           {"PAGEUID", nullptr},
    {"FID", nullptr},          {"LISTLEVEL", nullptr},      {"GALLEY_ID", nullptr},
    {"GALLEY_IDS", nullptr},   {"GALLEY_NEXT", nullptr},    {"GALLEY_PREV", nullptr},
    {"GALLEY_ORDER", nullptr}, {"Align", nullptr},          {"FONTNAME", nullptr},
    {"FONTSIZE", nullptr},     {"FONTID", nullptr},         {"FNAME", nullptr},
    {"COLOUR", "COLOR"},       {"COLOUR_ID", nullptr},      {"CA_OFFSET", nullptr},
    {"IS_RAW_CHAR", nullptr},  {"TEXTRISE", nullptr},       {"TEXTSCALE", nullptr},
    {"PAGECOUNT", nullptr},    {"CHARSTYLE_DEFS", nullptr}, {"GALLEY_DEFS", nullptr},
    {"SEGMENTS", nullptr},     {"HAS_ALPHA", nullptr},      {"HASH", nullptr},
    {"STYLENUM", nullptr},     {"FONTSTYLE", nullptr},      {"WEIGHT", nullptr},
    {"STYLENAME", nullptr},    {"UNDERLINE", nullptr},      {"HREF", nullptr},
};

enum Pos : int32_t {
    P_HEIGHT,
    P_WIDTH,
    P_POSX,
    P_POSY,
    P_POSYR,
    P_PAGEPOSX,
    P_PAGEPOSY,
    P_PAGEWIDTH,
    P_PAGEHEIGHT,
    P_COUNT
};
// Indexed by Pos: match stores the index of the name it found and expandPosition switches on it,
// so the order here must follow the enum.
const char* const kPosNames[P_COUNT] = {"HEIGHT",   "WIDTH",    "POSX",      "POSY",      "POSYR",
                                        "PAGEPOSX", "PAGEPOSY", "PAGEWIDTH", "PAGEHEIGHT"};

// One heap block per registered set, handed back to the callbacks as their data pointer. The nine
// position names share a single block, so `which` holds the result of the latest match and is
// meaningful only for the expansion that follows it.
struct MacroData {
    DPTranslate* t;
    int32_t macro;
    int32_t which;  // position macros: the name matched
};

// This particular code is what parseMacros takes as the signal to retry with twice the room; any
// other error ends the expansion.
int full() { return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", ""); }

// Checks the room before copying, so a failure leaves *out where it was. A text that fits exactly
// is accepted, and no terminator is written.
int writeUnits(ichar** out, ichar* end, const ichar* text, int n) {
    if (n > end - *out) return full();
    memcpy(*out, text, size_t(n) * sizeof(ichar));
    *out += n;
    return 0;
}

// For ASCII text: each byte becomes one unit. The cast through uint8_t keeps bytes above 127 from
// being sign-extended; multi-byte UTF-8 has to go through writeUTF8 instead.
int writeC(ichar** out, ichar* end, const char* text) {
    int n = int(strlen(text));
    if (n > end - *out) return full();
    for (int i = 0; i < n; i++) (*out)[i] = ichar(uint8_t(text[i]));
    *out += n;
    return 0;
}

int writeUTF8(ichar** out, ichar* end, const char* utf8) {
    ichar* text = utf8toistrAlloc(utf8);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = writeUnits(out, end, text, istrlen(text));
    free(text);
    return rc;
}

// Document text written into markup: the five characters XML reserves
// become entities, so that a name cannot end an attribute or open an
// element.
int writeEscaped(ichar** out, ichar* end, const ichar* text, int n) {
    // Works one unit at a time, so running out of room can leave part of the text written; the
    // retry in parseMacros throws that buffer away. As an example, a<b grows from 3 units to the 6
    // of a&lt;b.
    for (int i = 0; i < n; i++) {
        const char* entity = nullptr;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        default: break;
        }
        int rc = entity ? writeC(out, end, entity) : writeUnits(out, end, text + i, 1);
        if (rc) return rc;
    }
    return 0;
}

int writeInt(ichar** out, ichar* end, long long v) {
    // The longest long long takes 20 characters with its sign, so 32 bytes are enough.
    char text[32];
    snprintf(text, sizeof text, "%lld", v);
    return writeC(out, end, text);
}

int writeReal1(ichar** out, ichar* end, double v) {
    char text[64];
    snprintf(text, sizeof text, "%.1f", v);
    return writeC(out, end, text);
}

// Null when there is no current line, which callers have to allow for: PAGE then writes 0 and
// PAGEUID an empty text.
DPPage* curPage(DPTranslate* t) { return t->curTLine ? dpTLGetPage(t->curTLine) : nullptr; }

// Reports a missing font through *rc and a null result; *rc stays untouched on success, so callers
// start it at 0.
DPFont* charFont(DPTranslate* t, int* rc) {
    DPFont* font = dpTextGetFont(t->curChar);
    if (!font) *rc = KVN_FAIL(KVN_ERR_INVALID_DATA, "Text has no font");
    return font;
}

// The page's MediaBox turned by its rotation.
DPRect pageBox(DPPage* page) {
    DPRect m{};
    dpPageGetMediaBox(page, &m);
    rectNormalise(&m);
    // Only the low bit of the rotation code counts: an odd code exchanges the horizontal and
    // vertical sides, an even one keeps the box as it is.
    if (page->rotationCode & 1) return DPRect{m.right, m.bottom, m.left, m.top};
    return m;
}

// Arguments may come in any order, and the last number given wins. The value is worked out in
// points, multiplied by the number if there is one, and only then converted to the unit asked for.
int expandPosition(DPTranslate* t, int32_t which, ichar** out, ichar* end, int argc, ichar** argv) {
    if (!t->curTLine) {
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "Current line required for %s", "posGenArg");
    }
    bool cm = false, mm = false, tw = false, in = false;
    // Zero stands for "no factor given", which is why a factor of zero cannot be accepted as an
    // argument.
    double scale = 0;
    for (int i = 0; i < argc; i++) {
        if (istrcmpc(argv[i], "cm") == 0)
            cm = true;
        else if (istrcmpc(argv[i], "mm") == 0)
            mm = true;
        else if (istrcmpc(argv[i], "tw") == 0)
            tw = true;
        else if (istrcmpc(argv[i], "in") == 0)
            in = true;
        else {
            char text[64];
            istrtoc(text, sizeof text, argv[i]);
            scale = atof(text);
            // atof answers 0 for text that is not a number, so a misspelt unit is refused here
            // together with a literal 0.
            if (scale == 0) return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid argument: %s", text);
        }
    }
    DPRect page = pageBox(dpTLGetPage(t->curTLine));
    DPRect b = t->curBBox;
    double v = 0;
    switch (which) {
    case P_HEIGHT: v = b.top - b.bottom; break;
    case P_WIDTH: v = b.right - b.left; break;
    case P_POSX: v = b.left; break;
    // Page space runs upwards, so the distance from the top edge is a subtraction: a box top of
    // 700 on a page whose top is 792 gives 92. POSYR below is the plain bottom coordinate instead.
    case P_POSY: v = page.top - b.top; break;
    case P_POSYR: v = b.bottom; break;
    case P_PAGEPOSX: v = page.left; break;
    case P_PAGEPOSY: v = page.bottom; break;
    case P_PAGEWIDTH: v = page.right - page.left; break;
    // The one value left is P_PAGEHEIGHT; a new Pos value needs its own case or it would be
    // answered with the page height.
    default: v = page.top - page.bottom; break;
    }
    // Covers the absent factor, and also ignores given factors smaller than 0.0005 in size rather
    // than shrinking the value to nothing.
    if (std::fabs(scale) >= 0.0005) v *= scale;
    char text[64];
    if (cm || mm || in) {
        // There are 72 points to the inch, so 36 points give 1.27 cm, 12.70 mm or 0.50 in. If
        // several units are named, cm wins over mm and mm over in.
        v = cm ? v / 72 * 2.54 : mm ? v / 72 * 25.4 : v / 72;
        // Next to another unit, tw only asks for rounding to a whole number: 1.27 cm is written as
        // 1.
        if (tw)
            snprintf(text, sizeof text, "%d", int(std::floor(v + 0.5)));
        else
            snprintf(text, sizeof text, "%.2f", v);
    } else if (tw) {
        // Alone, tw means twentieths of a point: 12.3 points become 246. Values are capped at
        // 31600, reached at 1580 points; negative values have no lower cap.
        snprintf(text, sizeof text, "%d", int(std::floor(std::min(v * 20, 31600.0) + 0.5)));
    } else {
        snprintf(text, sizeof text, "%.2f", v);
    }
    // Asks for 20 free units whatever the length of the number, so a short number near the end of
    // the buffer also causes a retry. writeC still checks the real length.
    if (end - *out < 20) return full();
    return writeC(out, end, text);
}

// The normalised name of the font without its style words.
std::string normalisedName(DPFont* font) {
    char name[512] = "";
    dpFontGetName(font, name, sizeof name);
    std::string out(strlen(name) + 1, '\0');
    // A non-zero result means the name could not be normalised; the font's own name is then used
    // unchanged.
    if (dpFontNormaliseNameWithFamily(font, out.data(), name, nullptr, 0, nullptr)) return name;
    // The string was sized in advance for a C function to fill, so it is cut back to the
    // terminator; otherwise its size would include the unused tail.
    out.resize(strlen(out.c_str()));
    return out;
}

int writeFontName(ichar** out, ichar* end, const std::string& name) {
    // Font names may be in another encoding. Valid UTF-8, which includes plain ASCII, is written
    // directly; anything else is converted to UTF-8 first.
    if (utf8Valid(name.c_str())) return writeUTF8(out, end, name.c_str());
    char* utf8 = cstrtoUTF8Alloc(name.c_str());
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = writeUTF8(out, end, utf8);
    free(utf8);
    return rc;
}

// Writes a template text expanded through the macros; an empty or missing
// text writes nothing.
int writeExpanded(DPTranslate* t, ichar** out, ichar* end, const ichar* text) {
    if (!text || !*text) return 0;
    // Re-enters the engine with a buffer of its own, so the template may use any macro that suits
    // the context the caller has just set. If the result does not fit the outer buffer, the outer
    // expansion starts again.
    ichar* expanded = parseMacros(t, text);
    if (!expanded) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = writeUnits(out, end, expanded, istrlen(expanded));
    free(expanded);
    return rc;
}

int expandCharStyleDefs(DPTranslate* t, ichar** out, ichar* end) {
    const ichar* start = t->markup[DP_TRANS_CHARSTYLE_DEFS].start;
    // Tested before the current line, so a missing definition is an error even where there would
    // be nothing to list.
    if (!start || !*start) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No definition for [CHARSTYLE_DEFS]");
    if (!t->curTLine) return 0;
    int32_t count = 0;
    DPCharStyle** styles = dpTLComputeCharStyles(t->curTLine, &count);
    int rc = 0;
    for (int32_t i = 0; i < count && !rc; i++) {
        // Empty slots are skipped but still use up their number, so STYLENUM remains the index in
        // the array.
        if (!styles[i]) continue;
        t->curCharStyleNum = i;
        t->curCharStyle = styles[i];
        // The style's sample char becomes the current char, which lets the font, size and colour
        // macros in the template describe the style.
        t->curChar = styles[i]->sample;
        rc = writeExpanded(t, out, end, start);
    }
    // The pointer goes into the array freed on the next line, so it is cleared first; STYLENAME
    // writes nothing once it is null.
    t->curCharStyle = nullptr;
    dpCharStylesFree(styles, count);
    return rc;
}

int expandGalleyDefs(DPTranslate* t, ichar** out, ichar* end) {
    const ichar* start = t->markup[DP_TRANS_GALLEY_DEFS].start;
    if (!start || !*start) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No definition for [GALLEY_DEFS]");
    int32_t count = 0;
    // Without a selection the count stays 0 and the macro writes nothing, without an error.
    DPVisObj** galleys =
        t->curSelection ? dpTLSelectGetGalleyIds(t->curSelection, &count) : nullptr;
    int rc = 0;
    for (int32_t i = 0; i < count && !rc; i++) {
        // Galley, line and box change together, so that GALLEY_ID, the page macros and the
        // position macros in the template all speak of the same galley.
        t->curGalley = galleys[i];
        t->curTLine = dpGalleyGetTLine(galleys[i]);
        quadBounds(&t->curBBox, &galleys[i]->quad);
        rc = writeExpanded(t, out, end, start);
    }
    free(galleys);
    return rc;
}

// Writes the Start text, the segment's own text and the End text for each segment of the current
// line's paragraph. Both templates must be defined, since a Start without its End would leave the
// markup open.
int expandSegments(DPTranslate* t, ichar** out, ichar* end) {
    const ichar* start = t->markup[DP_TRANS_SEGMENTS].start;
    const ichar* stop = t->markup[DP_TRANS_SEGMENTS].end;
    if (!start || !*start || !stop || !*stop)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No definition for [SEGMENTS]");
    if (!t->curTLine) return 0;
    DPTLSelection* para = dpTLSelectPara(t->curTLine);
    ichar* text = para ? dpTLSelectGetText(para) : nullptr;
    free(para);
    if (!text) return 0;
    int32_t length = istrlen(text);
    if (length > 0) length--;  // the paragraph break
    int32_t count = 0;
    DPTransSegment* segments = createSegmentArray(text, length, &count);
    int rc = 0;
    std::u16string piece;
    for (int32_t i = 0; i < count && !rc; i++) {
        t->curSegment = &segments[i];
        rc = writeExpanded(t, out, end, start);
        if (rc) break;
        // A segment points into the paragraph's text and has no terminator, while the output map
        // is given only a start pointer; the copy supplies the terminator. The string is reused to
        // save allocations.
        piece.assign(reinterpret_cast<const char16_t*>(segments[i].text),
                     size_t(segments[i].length));
        // This is document text, not markup, so it goes through the output map here; the engine
        // does not map what macros write. A negative result without a recorded error counts as a
        // full buffer, so that parseMacros grows it.
        int n = kvnOutputMapRun(t->outputMap, *out, end + 1,
                                reinterpret_cast<const ichar*>(piece.c_str()));
        if (n < 0)
            rc = kvnErrorOr(KVN_ERR_BUFFER_TOO_SMALL);
        else
            *out += n;
        if (!rc) rc = writeExpanded(t, out, end, stop);
    }
    // Cleared before the array goes, so HAS_ALPHA and HASH write nothing outside a segment. The
    // segments point into `text`, so both blocks have to live until the loop is done.
    t->curSegment = nullptr;
    free(segments);
    free(text);
    return rc;
}

int expandGalleyIds(DPTranslate* t, ichar** out, ichar* end) {
    if (!t->curSelection) {
        // With a current galley but no selection the macro writes nothing; it is an error only
        // when both are missing.
        if (!t->curGalley)
            return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE,
                            "A text selection is required tooutput the Galley ID");
        return 0;
    }
    char* ids = outputGalleyIds(t->curSelection);
    int rc = ids ? writeC(out, end, ids) : 0;
    free(ids);
    return rc;
}

int expandColour(DPTranslate* t, ichar** out, ichar* end, bool swatch) {
    DPColour* colour = dpTextGetColour(t->curChar);
    if (!colour) return 0;
    if (swatch) {
        // A default mark of -1 writes nothing for the swatch macro, though COLOUR still writes the
        // RGB value of such a colour.
        if (colour->defaultMark == -1) return 0;
        return writeInt(out, end, dpDocGetSwatchIndex(t->doc, colour));
    }
    uint32_t rgb = 0;
    dpColourToRGBInt(curPage(t), &rgb, colour);
    char text[16];
    // Black is written as a single 0, every other value as six hex digits with leading zeros, such
    // as 00ff00.
    if (rgb == 0)
        snprintf(text, sizeof text, "0");
    else
        snprintf(text, sizeof text, "%06x", rgb);
    return writeC(out, end, text);
}

// Called for a name used without arguments. Macros lacking their context differ by case: some
// write 0 or nothing, others fail with an error that stops the expansion, so check the case before
// using a macro in a new place.
int expand(ichar** out, ichar* end, void* data) {
    auto* d = static_cast<MacroData*>(data);
    DPTranslate* t = d->t;
    int rc = 0;
    switch (d->macro) {
    case M_POS: return expandPosition(t, d->which, out, end, 0, nullptr);
    case M_ALIGN: return writeC(out, end, dpStyleAlignToHtmlName(t->curAlign));
    case M_PAGEUID: {
        char id[20] = "";
        if (DPPage* page = curPage(t)) dpPageGetOidStr(page, id, sizeof id);
        return writeC(out, end, id);
    }
    case M_PAGE: {
        DPPage* page = curPage(t);
        // Page numbers are stored from 0 and written from 1, which leaves 0 free to mean "no
        // page".
        return writeInt(out, end, page ? page->pageNum + 1 : 0);
    }
    case M_PAGECOUNT: return writeInt(out, end, t->doc ? t->doc->pageCount : 0);
    case M_LISTLEVEL:
        return writeInt(
            out, end,
            t->curTLine ? dpStyleGetInt(dpTLGetParaDict(t->curTLine, nullptr), "ListLevel") : 0);
    case M_FID: return writeInt(out, end, t->curFieldId);
    case M_GALLEY_IDS: return expandGalleyIds(t, out, end);
    case M_GALLEY_ID:
        if (!t->curGalley)
            return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "A galley is required for %s", "galleyIdGen");
        return writeInt(out, end, dpGalleyGetID(t->curGalley));
    case M_GALLEY_NEXT:
    case M_GALLEY_PREV: {
        DPTextGroupObj* g = dpGalleyOf(t->curGalley);
        if (!g) {
            return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "A galley is required %s",
                            d->macro == M_GALLEY_NEXT ? "galleyNextGen" : "galleyPrevGen");
        }
        return writeInt(out, end, d->macro == M_GALLEY_NEXT ? g->nextId : g->prevId);
    }
    case M_GALLEY_ORDER: {
        if (!t->curTLine || !t->curTLine->galley)
            return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE,
                            "A current para is required to output Galley Order");
        // The order is read from the galley's dictionary, not counted here; a galley without the
        // entry gets 0.
        DPObj* v = dpDictValue(dpGalleyGetDict(t->curTLine->galley), "MarkForExport");
        return writeInt(out, end, v ? dpObjGetInt(v) : 0);
    }
    case M_FONTID: {
        // Without a current char the answer comes from the record's font id, where a negative
        // value means none. With one, the font is looked up in the document's font list, and a
        // font missing from the list is an error.
        if (!t->curChar) {
            if (t->curFontId < 0) return KVN_FAIL(KVN_ERR_INVALID_DATA, "Text has no font");
            return writeInt(out, end, t->curFontId);
        }
        DPFont* font = charFont(t, &rc);
        if (!font) return rc;
        int32_t index = dpDocFindFontListIndex(t->doc, font);
        if (index < 0) return KVN_FAIL(KVN_ERR_INVALID_DATA, "Text has no font");
        return writeInt(out, end, index);
    }
    case M_FONTNAME: {
        // A font name taken from the record is written as it stands; only a name read from a
        // char's font is normalised.
        if (!t->curChar) return t->curFontName ? writeFontName(out, end, t->curFontName) : 0;
        DPFont* font = charFont(t, &rc);
        return font ? writeFontName(out, end, normalisedName(font)) : rc;
    }
    case M_WEIGHT:
    case M_FONTSTYLE: {
        if (!t->curChar) return 0;
        DPFont* font = charFont(t, &rc);
        if (!font) return rc;
        int style = dpFontGetStyle(nullptr, font);
        if (d->macro == M_WEIGHT)
            return writeC(out, end, dpFontStyleIsBold(style) ? "bold" : "normal");
        return writeC(out, end, dpFontStyleIsItalic(style) ? "italic" : "normal");
    }
    case M_FONTSIZE: return writeReal1(out, end, dpTextGetFontSize(t->curChar));
    case M_TEXTSCALE:
        // Rounds to the nearest whole number: 99.6 is written as 100 and 99.4 as 99.
        return writeInt(out, end, (long long)std::floor(dpTextGetHorizScale(t->curChar) + 0.5));
    case M_TEXTRISE: return writeReal1(out, end, dpTextGetRise(t->curChar));
    case M_UNDERLINE: {
        DPTextObj* text = dpVisObjAsText(t->curChar);
        // Only the first decoration entry is looked at; an object that is not text or has no
        // decoration gives 0.
        auto* decor = text ? static_cast<DPDecoration*>(text->decoration) : nullptr;
        return writeC(out, end, decor && decor->entry[0].type ? "1" : "0");
    }
    case M_COLOUR: return expandColour(t, out, end, false);
    case M_COLOUR_ID: return expandColour(t, out, end, true);
    case M_CA_OFFSET: return writeInt(out, end, dpDocGetColourArrayEnd(t->doc));
    case M_IS_RAW_CHAR:
        return t->curChar && dpTextIsRawChar(t->curChar) ? writeC(out, end, "israwchars=\"1\"") : 0;
    case M_HREF: {
        char href[100];
        if (!t->curChar || !dpTextGetHref(curPage(t), href, sizeof href, t->curChar)) return 0;
        ichar text[100];
        int n = 0;
        // Widens the address byte by byte, without decoding UTF-8, so that it can be written with
        // entities inside an attribute.
        for (; href[n]; n++) text[n] = ichar(uint8_t(href[n]));
        return writeEscaped(out, end, text, n);
    }
    case M_FNAME: {
        ichar* name = utf8toistrAlloc(t->fileName);
        if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        rc = writeEscaped(out, end, name, istrlen(name));
        free(name);
        return rc;
    }
    case M_STYLENUM: return writeInt(out, end, t->curCharStyleNum);
    case M_STYLENAME:
        if (!t->curCharStyle || !t->curChar) return 0;
        return writeEscaped(out, end, t->curCharStyle->name, istrlen(t->curCharStyle->name));
    case M_CHARSTYLE_DEFS: return expandCharStyleDefs(t, out, end);
    case M_GALLEY_DEFS: return expandGalleyDefs(t, out, end);
    case M_SEGMENTS: return expandSegments(t, out, end);
    case M_HAS_ALPHA:
        if (!t->curSegment) return 0;
        return writeC(out, end, t->curSegment->hasAlpha ? "1" : "0");
    case M_HASH: {
        if (!t->curSegment) return 0;
        // istrHash is given no length, so the segment is copied to get a terminator; hashing in
        // place would run on into the following segments.
        std::u16string text(reinterpret_cast<const char16_t*>(t->curSegment->text),
                            size_t(t->curSegment->length));
        return writeInt(out, end, istrHash(reinterpret_cast<const ichar*>(text.c_str())));
    }
    default: return 0;
    }
}

int expandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* d = static_cast<MacroData*>(data);
    return expandPosition(d->t, d->which, out, end, argc, argv);
}

int match(const ichar* name, void* data) {
    auto* d = static_cast<MacroData*>(data);
    if (d->macro == M_POS) {
        for (int32_t i = 0; i < P_COUNT; i++)
            if (istrcmpc(name, kPosNames[i]) == 0) {
                d->which = i;
                return 1;
            }
        return 0;
    }
    // A row holds up to two spellings with null in an unused slot; only COLOUR has a second one.
    for (const char* n : kNames[d->macro])
        if (n && istrcmpc(name, n) == 0) return 1;
    return 0;
}

// Besides ordinary white space, the units 0xE000 and 0xE001 count as space, both for ending a
// sentence and for skipping to the next one.
bool isSpaceUnit(ichar c) { return icisspace(c) || c == 0xE000 || c == 0xE001; }

}  // namespace

int dpTransRegisterMacros(KVNSrep* engine, DPTranslate* t) {
    for (int32_t m = 0; m < M_COUNT; m++) {
        auto* data = static_cast<MacroData*>(kvnMalloc(sizeof(MacroData), "dpTransRegisterMacros"));
        if (!data) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        *data = MacroData{t, m, 0};
        // Only the position set takes arguments, so the other sets get no argument callback.
        KVNMacroSet* set = CreatTarget(match, expand, m == M_POS ? expandArgs : nullptr, data);
        if (!set) {
            free(data);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        // Macro output is finished markup with its entities in place; mapping it again would alter
        // it. expandSegments applies the map itself where it is needed.
        set->mapOutput = 0;
        if (int rc = srepRegister(engine, set)) {
            // A set the engine refused still belongs to this function, as does its data, so both
            // are freed. Neither is freed here after a successful registration.
            free(data);
            free(set);
            return rc;
        }
    }
    return 0;
}

ichar* parseMacros(DPTranslate* t, const ichar* text) {
    for (int size = 1024;; size *= 2) {
        auto* out =
            static_cast<ichar*>(kvnMalloc(size_t(size) * sizeof(ichar), "parseMacros2UTF8"));
        if (!out) return nullptr;
        // The engine gets the address of a copy, so whatever it stores there cannot disturb the
        // doubling of `size`.
        int capacity = size;
        int rc = srepExpand(t->macros, out, &capacity, text, t->outputMap);
        if (rc == 0) return out;
        free(out);
        // Only a full buffer is worth another try. The limit is tested after the attempt, so the
        // last buffer tried has 2^27 units, one doubling above 2^26.
        if (rc != KVN_ERR_BUFFER_TOO_SMALL || size > (1 << 26)) return nullptr;
        kvnErrorClear();  // a larger buffer starts the expansion again
    }
}

char* parseMacros2UTF8(DPTranslate* t, const ichar* text) {
    ichar* expanded = parseMacros(t, text);
    if (!expanded) return nullptr;
    char* utf8 = istrtoUTF8Alloc(expanded);
    free(expanded);
    if (!utf8) kvnErrorOr(KVN_ERR_NO_MEMORY);
    return utf8;
}

DPTransSegment* createSegmentArray(const ichar* text, int32_t length, int32_t* count) {
    *count = 0;
    if (!text || length <= 0) return nullptr;
    // One slot per character is always enough, because every segment added holds at least one
    // character; the loop below therefore needs no bounds check.
    auto* segments = static_cast<DPTransSegment*>(
        kvnMalloc(size_t(length) * sizeof(DPTransSegment), "createSegmentArray"));
    if (!segments) return nullptr;
    // Records the range from..to-1 as a pointer into the caller's text, which has to outlive the
    // array.
    auto add = [&](int32_t from, int32_t to) {
        DPTransSegment s{text + from, to - from, 0};
        for (int32_t i = from; i < to; i++) s.hasAlpha |= icisalpha(text[i]);
        segments[(*count)++] = s;
    };
    if (length <= 10) {
        add(0, length);
        return segments;
    }
    int32_t from = 0;
    // Stops one short of the end because each step reads the next character. Punctuation that ends
    // the text is therefore never a cut and falls into the last segment.
    for (int32_t i = 0; i < length - 1; i++) {
        ichar c = text[i], next = text[i + 1];
        if (c != '!' && c != '.' && c != '?') continue;
        // Punctuation inside a word or number, as in 3.14, does not cut, and a run such as "..."
        // cuts only after its last mark.
        if (!isSpaceUnit(next) || next == c) continue;
        // In "Ask J. Smith" the stop is at index 5 and index 3 is a space, so there is no cut
        // after the initial. The test on i keeps the index from going below 0.
        if (c == '.' && i > 2 && isSpaceUnit(text[i - 2])) continue;
        add(from, i + 1);
        // White space between sentences belongs to no segment. "One two. Six ten." gives 0..7 and
        // 9..16: after the cut at index 7, `from` moves from 8 to 9, and i becomes 8 so that the
        // loop's own step lands on 9.
        from = i + 1;
        while (from < length && isSpaceUnit(text[from])) from++;
        i = from - 1;
    }
    // When the text ends in white space after a cut, `from` has reached the length and no empty
    // segment is added.
    if (from < length) add(from, length);
    return segments;
}
