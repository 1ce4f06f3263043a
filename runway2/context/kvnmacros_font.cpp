// Font and colour macros: FONTSIZE and FONTBASESIZE, FONTNAME, FONTBASENAME
// and FULLFONTNAME, FONTFAMILY and FONTBASEFAMILY, HTMLFONTFAMILY, COLOR and
// COLOUR, COLORINDEX and COLOURINDEX, RTFFONTTABLE and RTFCOLORTABLE. They
// read the font and colour the font-change markup keeps current in the
// active style, and the document's font statistics, family and colour
// tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "dpd/font/dpfont.h"
#include "global/core/kvnerror.h"
#include "global/image/kvncolor.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_num.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnstyle.h"

using namespace kvnmacros;

namespace {

// The statistic `index` of the document, or none for -1 and indexes past
// the table.
const FontStat* fontEntry(const KVNDoc* doc, int32_t index) {
    // Since -1 is the "no font" index throughout this file, callers can pass currentFontIndex or
    // bodyStat straight in and test only the result. The entry is borrowed from the document.
    if (!doc || index < 0 || index >= doc->fontStatCount) return nullptr;
    return doc->fontStats[index];
}

// The style's current font index; -1 without an active style.
int32_t currentFontIndex(const Runway* runway) {
    const StyleObject* style = kvnRunwayGetStyle(runway);
    return style ? style->curFontIndex : -1;
}

int noFont(const char* name) { return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s, no active font.", name); }

// Fails with error 1 (empty message) when fewer than `room` units remain.
int needRoom(const ichar* out, const ichar* end, int room) {
    // Checks a fixed reserve before a number is formatted, not the length of the text itself;
    // exactly `room` units left is enough.
    return end - out < room ? KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "") : 0;
}

// The family classes as the two output kinds name them; a family not found
// is unclassified.
const char* rtfClassWord(int32_t familyClass) {
    // The words come without the "f" of the RTF control word. writeRtfFontTable puts it in front,
    // giving \froman or \fnil, while FONTFAMILY with "rtf" writes the bare word.
    switch (familyClass) {
    case KVN_FAMILY_SANS: return "swiss";
    case KVN_FAMILY_MONO: return "modern";
    case KVN_FAMILY_SERIF: return "roman";
    default: return "nil";
    }
}

// Looks the class up by name, because a font statistic does not lead to its family directly. The
// fallback 0 comes out as "nil" for RTF and as "sans-serif" for HTML.
int32_t familyClassOf(const KVNDoc* doc, const char* name) {
    const int32_t family = docFindFontFamily(doc, name);
    return family >= 0 ? doc->families[family].familyClass : 0;
}

// FONTSIZE family

constexpr const char* kSizeNames[] = {"FONTSIZE", "FONTBASESIZE"};

int fontSizeMatch(const ichar* name, void* data) {
    // The expanders tell the names apart by comparing `matched` with an element of this same array
    // as a pointer, not as text. The array passed here and the one compared there must stay the
    // same, and so must the order of its elements.
    return matchNameOf(name, static_cast<NameAndRunway*>(data), kSizeNames,
                       int(std::size(kSizeNames)));
}

int fontSizeExpand(ichar** out, ichar* end, void* data) {
    auto* d = static_cast<NameAndRunway*>(data);
    if (int rc = macroCheckDocScope(d->runway, "FONTSIZE")) return rc;
    const KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    // FONTBASESIZE stops at this default and works without an active style; FONTSIZE goes on to
    // need a current font.
    float size = doc->defaultSizeStat;
    if (d->matched != kSizeNames[1]) {
        const FontStat* entry = fontEntry(doc, currentFontIndex(d->runway));
        if (!entry) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s macro", "FONTSIZE");
        size = entry->size;
    }
    if (int rc = needRoom(*out, end, 20)) return rc;
    return putC(out, end, kvnFormatNumber(size));
}

// Only `text` is lowered, so `part` must be given in lower case. The cast matters because tolower
// is undefined for negative char values, which UTF-8 names would produce.
bool containsNoCase(const char* text, const char* part) {
    std::string lower(text);
    for (char& c : lower) c = char(tolower(uint8_t(c)));
    return lower.find(part) != std::string::npos;
}

// Accepts one mode ("rtf", "html", "%" or a factor) and the word "adjust" in either order. It
// reads argv[0] at once, so it must be called with at least one argument; the form without
// arguments is fontSizeExpand.
int fontSizeExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* d = static_cast<NameAndRunway*>(data);
    if (int rc = macroCheckDocScope(d->runway, "FONTSIZE")) return rc;
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "FONTSIZE");
    const KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    const std::string first = argText(argv[0], 100);
    const std::string second = argc > 1 ? argText(argv[1], 100) : "";
    bool adjust = false;
    // `mode` ends up at the argument that is not "adjust": "adjust, rtf" selects the second, "rtf,
    // adjust" the first, and "adjust" alone leaves it null. A second argument other than "adjust"
    // after a first mode is not looked at, so "html, rtf" acts as "html".
    const std::string* mode = &first;
    if (first == "adjust") {
        adjust = true;
        mode = argc > 1 ? &second : nullptr;
    } else if (argc > 1 && second == "adjust") {
        adjust = true;
    }
    // `base` stays untouched as the reference for "%", while `size` may be replaced and narrowed
    // below.
    const float base = doc->defaultSizeStat;
    float size = base;
    if (d->matched != kSizeNames[1]) {
        const FontStat* entry = fontEntry(doc, currentFontIndex(d->runway));
        if (!entry) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "FONTSIZE, no active font.");
        // With "adjust", 20 points in a face named "...Condensed" becomes 14, but 16 stays 16
        // because the limit itself is excluded. FONTBASESIZE skips this block, so "adjust" never
        // narrows it.
        size = entry->size;
        // Condensed and compressed faces set large type narrower than
        // their size says.
        if (adjust && size > 16 &&
            (containsNoCase(entry->name, "cond") || containsNoCase(entry->name, "compres")))
            size *= 0.7f;
    }
    if (int rc = needRoom(*out, end, 10)) return rc;
    char text[400];
    if (mode && *mode == "rtf") {
        // RTF counts font sizes in half points, hence the doubling; adding 0.5 before truncation
        // rounds. 10.5 points gives 21.5 and prints 21, 12 points prints 24.
        snprintf(text, sizeof text, "%d", clampTrunc(double(size) * 2 + 0.5));
    } else if (mode && *mode == "html") {
        // The bands are set on a temporary style, so the lookup leaves the active style's own
        // bands alone. It has to be freed on the way out, and is not needed once the band number
        // is known.
        StyleObject* bands = kvnStyleCreate(d->runway);
        if (!bands) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        styleSetFontBands(bands, 7, 5);
        const int32_t band = styleFontBandForSize(doc, bands, size);
        kvnStyleFree(bands);
        // Turns the order of the bands round: band 1 prints 7 and band 7 prints 1, in the range of
        // HTML's font sizes.
        snprintf(text, sizeof text, "%d", int(8 - band));
    } else if (mode && *mode == "%") {
        // An 18 point font over a 12 point base gives 150. A base of 0 cannot be divided by, so
        // the size is then taken as if the base were 1.
        const double percent = base != 0 ? double(size) * 100 / double(base) : double(size) * 100;
        snprintf(text, sizeof text, "%d", clampTrunc(percent + 0.5));
    } else if (mode && !mode->empty() && (*mode)[0] >= '0' && (*mode)[0] <= '9') {
        // A mode that starts with a digit is a factor: "1.5" on 12 points prints 18.00. The first
        // character decides, so "-1" or ".5" does not get here.
        snprintf(text, sizeof text, "%.2f", strtod(mode->c_str(), nullptr) * double(size));
    } else if (adjust) {
        // Reached when no branch above took the mode, or when there is none. Once "adjust" is
        // given, an unknown mode therefore prints the plain size, and the syntax error below is
        // left for calls without it.
        snprintf(text, sizeof text, "%.2f", double(size));
    } else {
        return KVN_FAIL(KVN_ERR_SYNTAX, "Bad parameter '%s' for FONTSIZE",
                        mode ? mode->c_str() : "");
    }
    return putC(out, end, text);
}

// FONTNAME family

constexpr const char* kNameNames[] = {"FONTNAME", "FONTBASENAME", "FULLFONTNAME"};

int fontNameMatch(const ichar* name, void* data) {
    // FONTBASENAME must stay at index 1 and FULLFONTNAME at index 2, since nameEntry and
    // fontNameExpand test for them by position.
    return matchNameOf(name, static_cast<NameAndRunway*>(data), kNameNames,
                       int(std::size(kNameNames)));
}

// The entry FONTNAME reads: the body font for FONTBASENAME, else the
// current font.
const FontStat* nameEntry(const NameAndRunway* d, const KVNDoc* doc) {
    return fontEntry(doc,
                     d->matched == kNameNames[1] ? doc->bodyStat : currentFontIndex(d->runway));
}

int fontNameExpand(ichar** out, ichar* end, void* data) {
    auto* d = static_cast<NameAndRunway*>(data);
    if (int rc = macroCheckDocScope(d->runway, "FONTNAME")) return rc;
    const KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    const FontStat* entry = nameEntry(d, doc);
    // FONTNAME and FONTBASENAME print the name kept in the font statistic. FULLFONTNAME goes on to
    // ask the font object for its name.
    if (d->matched != kNameNames[2]) {
        if (!entry) return noFont(d->matched);
        return putMappedUTF8(d->runway, out, end, entry->name);
    }
    // The font set on the style comes first, and the font of the current statistic is used when
    // the style has none. A style is needed in both cases, because without one the current index
    // is -1 and there is no entry either.
    const StyleObject* style = kvnRunwayGetStyle(d->runway);
    DPFont* font = style && style->curFont ? static_cast<DPFont*>(style->curFont)
                   : entry                 ? entry->font
                                           : nullptr;
    if (!style || !font) return noFont(d->matched);
    // Holds 128 bytes and the terminating zero.
    char name[129] = "";
    if (int rc = dpFontGetName(font, name, sizeof name)) return kvnErrorOr(rc);
    return putMappedUTF8(d->runway, out, end, name);
}

// Its one accepted argument is "index", which prints the family's position in the document's
// table. writeRtfFontTable numbers its \f entries by the same position, so the result can follow
// \f in RTF text to select that font.
int fontNameExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* d = static_cast<NameAndRunway*>(data);
    if (int rc = macroCheckDocScope(d->runway, "FONTNAME")) return rc;
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for FONTNAME macro");
    if (istrcmpc(argv[0], "index") != 0)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "[FONTNAME '%s'] - invalid argument",
                        argText(argv[0], 100).c_str());
    const KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    const FontStat* entry = nameEntry(d, doc);
    if (!entry) return noFont(d->matched);
    if (int rc = needRoom(*out, end, 10)) return rc;
    char text[16];
    // A family that is not found prints as the negative number the lookup returned, without an
    // error.
    snprintf(text, sizeof text, "%d", int(docFindFontFamily(doc, entry->name)));
    return putC(out, end, text);
}

// FONTFAMILY family

constexpr const char* kFamilyNames[] = {"FONTFAMILY", "FONTBASEFAMILY"};

int fontFamilyMatch(const ichar* name, void* data) {
    return matchNameOf(name, static_cast<NameAndRunway*>(data), kFamilyNames,
                       int(std::size(kFamilyNames)));
}

// Despite the name, the result is an index into the font statistics, to be passed to fontEntry,
// and not into doc->families.
int32_t familyIndex(const NameAndRunway* d, const KVNDoc* doc) {
    return d->matched == kFamilyNames[1] ? doc->bodyStat : currentFontIndex(d->runway);
}

int fontFamilyExpand(ichar** out, ichar* end, void* data) {
    auto* d = static_cast<NameAndRunway*>(data);
    // Tested before the document, so without an active style the macro expands to nothing instead
    // of failing. This holds for FONTBASEFAMILY too, although it reads the body font and not the
    // style's.
    if (!kvnRunwayGetStyle(d->runway)) return 0;
    if (int rc = macroCheckDocScope(d->runway, "FONTFAMILY")) return rc;
    const KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    const FontStat* entry = fontEntry(doc, familyIndex(d, doc));
    if (!entry) return noFont(d->matched);
    // The family word: the name split at its capitals, up to the first
    // character that is not a letter ("TimesNewRoman,Bold" gives Times).
    ichar* split = utf8toistrAlloc(splitCamelCase(entry->name));
    // The cut is made on ichar units, not on UTF-8 bytes, so it cannot fall inside a multi-byte
    // character. That is why the name is converted here and back again below.
    if (!split) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int n = 0;
    while (n < 127 && split[n] && icisalpha(split[n])) n++;
    // At most 127 letters are kept. A name whose first character is not a letter leaves n at 0 and
    // gives an empty word.
    split[n] = 0;
    char* word = istrtoUTF8Alloc(split);
    free(split);
    if (!word) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const int rc = putMappedUTF8(d->runway, out, end, word);
    free(word);
    return rc;
}

int fontFamilyExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* d = static_cast<NameAndRunway*>(data);
    if (argc > 1) return KVN_FAIL(KVN_ERR_SYNTAX, "Too many argument FONTFAMILY");
    if (int rc = macroCheckDocScope(d->runway, "FONTFAMILY")) return rc;
    // The argument is checked before the font is looked up, so a wrong word is an error even when
    // no font is active.
    const bool rtf = istrcmpc(argv[0], "rtf") == 0;
    if (!rtf && istrcmpc(argv[0], "html") != 0)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Unknown argument for FONTFAMILY");
    const KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    // There is no style check here, unlike in fontFamilyExpand: a missing style just gives no
    // entry, and the macro still writes a usable generic word.
    const FontStat* entry = fontEntry(doc, familyIndex(d, doc));
    // Without a font the generic family of most text.
    if (!entry) return putC(out, end, rtf ? "swiss" : "sans-serif");
    const int32_t familyClass = familyClassOf(doc, entry->name);
    if (rtf) return putC(out, end, rtfClassWord(familyClass));
    return putC(out, end,
                familyClass == KVN_FAMILY_MONO    ? "monospace"
                : familyClass == KVN_FAMILY_SERIF ? "serif"
                                                  : "sans-serif");
}

// HTMLFONTFAMILY

int htmlFamilyMatch(const ichar* name, void*) { return nameIs(name, "HTMLFONTFAMILY"); }

// Gives the same words as FONTFAMILY with "html", but reports a missing font as an error where
// that macro falls back to "sans-serif".
int htmlFamilyExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "HTMLFONTFAMILY")) return rc;
    const KVNDoc* doc = kvnRunwayGetDoc(runway);
    const FontStat* entry = fontEntry(doc, currentFontIndex(runway));
    if (!entry) return noFont("HTMLFONTFAMILY");
    const int32_t familyClass = familyClassOf(doc, entry->name);
    return putC(out, end,
                familyClass == KVN_FAMILY_SERIF  ? "serif"
                : familyClass == KVN_FAMILY_MONO ? "monospace"
                                                 : "sans-serif");
}

// COLOR family

int colourMatch(const ichar* name, void*) {
    return nameIs(name, "COLOR") || nameIs(name, "COLOUR");
}

// The active style's current colour; 25 without an active style.
int currentColour(const Runway* runway, uint32_t* colour) {
    if (int rc = macroCheckDocScope(runway, "COLOR")) return rc;
    const StyleObject* style = kvnRunwayGetStyle(runway);
    if (!style) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "COLOR macro out of scope, no active style");
    *colour = uint32_t(style->curColour) & 0xFFFFFF;
    return 0;
}

int colourExpand(ichar** out, ichar* end, void* data) {
    uint32_t v = 0;
    if (int rc = currentColour(static_cast<Runway*>(data), &v)) return rc;
    if (int rc = needRoom(*out, end, 7)) return rc;
    char text[16];
    // Each part is padded to two digits, so the result has six: 0000ff for pure blue.
    // currentColour has masked the value to 24 bits, which keeps the red part from growing past
    // two digits.
    snprintf(text, sizeof text, "%02x%02x%02x", unsigned(v >> 16), unsigned((v >> 8) & 0xFF),
             unsigned(v & 0xFF));
    return putC(out, end, text);
}

// Reads up to three words in any order: one component selector at most, and the output forms
// "dec", "%" and "hex". For the colour 336699, "red" prints 33, "red, dec" prints 51 and "red, %"
// prints 20.
int colourExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 3) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "COLOR");
    uint32_t colour = 0;
    if (int rc = currentColour(static_cast<Runway*>(data), &colour)) return rc;
    // The order is that of the converter's output: the position found here indexes cmyk[]
    // directly.
    static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
    // Starts as the whole colour, so "dec" or "hex" without a selector prints all 24 bits as one
    // number.
    int64_t v = colour;
    int selectors = 0;
    bool dec = false, percent = false;
    for (int i = 0; i < argc; i++) {
        int ink = -1;
        for (int k = 0; k < 4; k++) {
            if (istrcmpc(argv[i], kInks[k]) == 0) ink = k;
        }
        if (istrcmpc(argv[i], "red") == 0) {
            v = colour >> 16;
            selectors++;
        } else if (istrcmpc(argv[i], "grn") == 0) {
            v = (colour >> 8) & 0xFF;
            selectors++;
        } else if (istrcmpc(argv[i], "blu") == 0) {
            v = colour & 0xFF;
            selectors++;
        } else if (ink >= 0) {
            // The converter works on 0..1; its component comes back on the
            // bytes' scale, so "%" reads it as it reads red, green and blue.
            const float rgb[3] = {float(colour >> 16) / 255, float((colour >> 8) & 0xFF) / 255,
                                  float(colour & 0xFF) / 255};
            float cmyk[4] = {0, 0, 0, 0};
            convertRGBColourToCMYK(cmyk, rgb);
            // Rounded: a component a float's error below a whole number
            // (189.99...) is that number.
            v = clampTrunc(double(cmyk[ink]) * 255 + 0.5);
            selectors++;
        } else if (istrcmpc(argv[i], "dec") == 0) {
            dec = true;
        } else if (istrcmpc(argv[i], "%") == 0) {
            // Only noted here, because its selector may come later in the list. Whether there is
            // one is checked after the loop.
            percent = true;
        } else if (istrcmpc(argv[i], "hex") != 0) {
            // "hex" passes without setting anything, as it is the default form; "hex, dec"
            // therefore prints decimal. Words not known above end the macro here.
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "COLOR: '%s'", argText(argv[i], 100).c_str());
        }
    }
    // Each selector overwrites `v`, so two of them would leave just the last; the count turns that
    // into an error.
    if (selectors > 1)
        return KVN_FAIL(KVN_ERR_SYNTAX,
                        "COLOR: 1 modifier only: red | green | blue | cyan | magenta | yellow | "
                        "black");
    if (selectors == 0 && percent)
        return KVN_FAIL(KVN_ERR_SYNTAX, "COLOR: %% requires red, green or blue");
    char text[32];
    // "dec" is tested first and wins over "%". The factor in the percent branch is 100/255, so 255
    // prints 100 and 128 prints 50. The hexadecimal form is not padded: pure blue prints ff here,
    // but 0000ff from COLOR without arguments.
    if (dec)
        snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    else if (percent)
        snprintf(text, sizeof text, "%d", int(double(v) * 0.39215686274509803 + 0.5));
    else
        snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return putC(out, end, text);
}

// COLORINDEX family

int colourIndexMatch(const ichar* name, void*) {
    return nameIs(name, "COLORINDEX") || nameIs(name, "COLOURINDEX");
}

int colourIndexExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    const StyleObject* style = kvnRunwayGetStyle(runway);
    // Without a style this form writes nothing, while the form with an argument counts from index
    // 0.
    if (!style) return 0;
    char text[16];
    snprintf(text, sizeof text, "%d",
             int(docFindColourIndex(kvnRunwayGetDoc(runway), uint32_t(style->curColour))));
    return putC(out, end, text);
}

int colourIndexExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "COLORINDEX");
    auto* runway = static_cast<Runway*>(data);
    const StyleObject* style = kvnRunwayGetStyle(runway);
    const int64_t index =
        style ? docFindColourIndex(kvnRunwayGetDoc(runway), uint32_t(style->curColour)) : 0;
    // Offsets past the int's range stop at its limits.
    const int64_t offset = clampTrunc(double(argInt(argv[0], 31)));
    if (int rc = needRoom(*out, end, 10)) return rc;
    char text[32];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(index + offset));
    return putC(out, end, text);
}

// RTF tables

int rtfFontTableMatch(const ichar* name, void*) { return nameIs(name, "RTFFONTTABLE"); }
int rtfColourTableMatch(const ichar* name, void*) { return nameIs(name, "RTFCOLORTABLE"); }

// Writes the font table with the charset; the family names' "\", "{" and
// "}" escaped, so that no name can end or open an RTF group.
int writeRtfFontTable(Runway* runway, ichar** out, ichar* end, int charset) {
    const KVNDoc* doc = kvnRunwayGetDoc(runway);
    if (int rc = putC(out, end, "{\\fonttbl\n")) return rc;
    for (int32_t i = 0; i < doc->familyCount; i++) {
        const FontFamily& family = doc->families[i];
        char head[96];
        // A serif family at position 0 with charset 0 starts as "{\f0\froman\fcharset0 ". The
        // closing space ends the control word and is not part of the font name.
        snprintf(head, sizeof head, "{\\f%d\\f%s\\fcharset%d ", int(i),
                 rtfClassWord(family.familyClass), charset);
        ichar* name = utf8toistrAlloc(splitCamelCase(family.name));
        if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        std::basic_string<ichar> entry;
        // `head` is copied unescaped because its braces and backslashes are RTF syntax; the
        // escaping in the next loop applies to the family name alone.
        for (const char* h = head; *h; h++) entry.push_back(ichar(uint8_t(*h)));
        for (const ichar* c = name; *c; c++) {
            if (*c == '\\' || *c == '{' || *c == '}') entry.push_back('\\');
            entry.push_back(*c);
        }
        free(name);
        for (const char* t = ";}\n"; *t; t++) entry.push_back(ichar(*t));
        if (int rc = put(out, end, entry.data(), int(entry.size()))) return rc;
    }
    return putC(out, end, "}\n");
}

int rtfFontTableExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "RTFFONTTABLE")) return rc;
    if (int rc = needRoom(*out, end, 11)) return rc;
    return writeRtfFontTable(runway, out, end, 0);
}

int rtfFontTableExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "RTFFONTTABLE")) return rc;
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "RTFFONTTABLE");
    if (int rc = needRoom(*out, end, 11)) return rc;
    const std::string text = argText(argv[0], 31);
    char* stop = nullptr;
    const long long charset = strtoll(text.c_str(), &stop, 10);
    // strtoll leaves `stop` at the start when it read no number, which covers an empty argument as
    // well. Text after the digits is ignored: "128x" counts as 128.
    if (stop == text.c_str())
        return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid character encoding for RTFFONTTABLE macro");
    return writeRtfFontTable(runway, out, end, clampTrunc(double(charset)));
}

int rtfColourTableExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "RTFCOLORTABLE")) return rc;
    if (int rc = needRoom(*out, end, 13)) return rc;
    // The semicolon right after \colortbl is an empty first entry, RTF's default colour. The
    // document's colour i is therefore RTF colour i + 1.
    if (int rc = putC(out, end, "{\\colortbl;")) return rc;
    const KVNDoc* doc = kvnRunwayGetDoc(runway);
    for (int32_t i = 0; i < doc->colourCount; i++) {
        unsigned r = (doc->colours[i] >> 16) & 0xFF, g = (doc->colours[i] >> 8) & 0xFF,
                 b = doc->colours[i] & 0xFF;
        // Near-white text would vanish on the page's white.
        if (r > 230 && g > 230 && b > 230) r = g = b = 230;
        char entry[64];
        snprintf(entry, sizeof entry, "\\red%u\\green%u\\blue%u;", r, g, b);
        if (int rc = putC(out, end, entry, "RTF color table")) return rc;
    }
    if (int rc = needRoom(*out, end, 3)) return rc;
    return putC(out, end, "}\n");
}

}  // namespace

int registerColourMacros(Runway* runway) {
    // COLOR and COLOUR expand alike, so the match has nothing to record and the runway alone is
    // enough as data.
    return registerSet(runway, colourMatch, colourExpand, colourExpandArgs, runway, 0, 0);
}

int registerColourIndexMacros(Runway* runway) {
    return registerSet(runway, colourIndexMatch, colourIndexExpand, colourIndexExpandArgs, runway,
                       0, 0);
}

int registerFontNameMacros(Runway* runway) {
    // A named set is used where the expanders must know which name matched: they find it, with the
    // runway, in a NameAndRunway record.
    return registerNamedSet(runway, fontNameMatch, fontNameExpand, fontNameExpandArgs,
                            "FONTNAME macro");
}

int registerFontFamilyMacros(Runway* runway) {
    return registerNamedSet(runway, fontFamilyMatch, fontFamilyExpand, fontFamilyExpandArgs,
                            "Font Family macro");
}

int registerFontSizeMacros(Runway* runway) {
    return registerNamedSet(runway, fontSizeMatch, fontSizeExpand, fontSizeExpandArgs,
                            "FontSize macro");
}

int registerRtfMacros(Runway* runway) {
    // This result is not kept: the colour table is registered whether or not the font table was,
    // and the function answers for the colour table alone.
    registerSet(runway, rtfFontTableMatch, rtfFontTableExpand, rtfFontTableExpandArgs, runway, 0,
                0);
    return registerSet(runway, rtfColourTableMatch, rtfColourTableExpand, nullptr, runway, 0, 0);
}

namespace kvnmacros {

// HTMLFONTFAMILY has no form with arguments, hence the null in that place. It stands apart from
// registerFontFamilyMacros because it is a set of its own, with the runway as data.
int registerHtmlFontFamilySet(Runway* runway) {
    return registerSet(runway, htmlFamilyMatch, htmlFamilyExpand, nullptr, runway, 0, 0);
}

}  // namespace kvnmacros
