// Building a font record from a font dictionary: classification by Subtype,
// the Encoding flags, metrics (Widths, the built-in tables or a standard
// font chosen by style), the descriptor, ToUnicode, bounding box and matrix.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontencoding.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Answers none for a missing object as well as for one of another type, so callers can pass a
// dictionary look-up straight in without testing it first.
const char* nameOf(const DPObj* v) { return v && v->type == DP_NAME ? v->u.name->text : nullptr; }

// On failure `out` is left as it was: callers either preset it to 0 and ignore the result, or test
// the result before using the number.
bool numberOf(const DPObj* v, float* out) {
    if (!v) return false;
    if (v->type == DP_INT)
        *out = float(v->u.i);
    else if (v->type == DP_REAL)
        *out = v->u.r;
    else
        return false;
    return true;
}

// Codes from the file are kept to what the record's 16-bit fields hold.
uint16_t clampCode(int32_t v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// Points at the built-in records instead of copying them. The entry is read without a test, so a
// caller must pass a look-up that succeeded. The kind bit set here later steers readDescriptor,
// which then takes its values from a table and not from the FontDescriptor.
void useBuiltIn(DPFont* font, const DPBuiltInFont* entry) {
    font->widths = entry->records;
    font->widthCount = uint32_t(entry->count);
    font->firstChar = clampCode(entry->firstChar);
    font->lastChar = clampCode(entry->lastChar);
    font->kind |= DP_FONT_BUILTIN_METRICS;
    font->defaultWidth = 250.0f;
}

// Takes the metrics of an installed font's record.
void useInstalled(DPFont* font, const DPFont* installed) {
    // The arrays are shared, not copied, so they have to stay valid as long as this font uses
    // them. Plain widths win over wRanges; an installed font with neither leaves the record
    // without widths. DP_FONT_BUILTIN_METRICS is not set on this path, so readDescriptor still
    // looks at the font's own FontDescriptor.
    if (installed->widths) {
        font->widths = installed->widths;
        font->widthCount = installed->widthCount;
        font->firstChar = installed->firstChar;
        font->lastChar = installed->lastChar;
        font->defaultWidth = installed->defaultWidth;
    } else if (installed->wRanges) {
        font->wRanges = installed->wRanges;
        font->wRangeCount = installed->wRangeCount;
        font->dw2[0] = installed->dw2[0];
        font->dw2[1] = installed->dw2[1];
        font->hasVerticalMetrics = 1;
    }
}

// A standard font for a name found nowhere, by its style. The descriptor
// is not read yet, so only the name counts.
const char* standardByStyle(DPFont* font, const char* name) {
    bool bold = dpFontNameIsBold(font, nullptr, name) != 0;
    bool italic = dpFontNameIsItalic(font, nullptr, name) != 0;
    // The comparison is case-sensitive, and a name containing neither word gets the Helvetica
    // column.
    int column = strstr(name, "Times") ? 0 : strstr(name, "Courier") ? 1 : 2;
    static const char* const kTable[4][3] = {
        {"Times-BoldItalic", "Courier-BoldOblique", "Helvetica-BoldOblique"},
        {"Times-Bold", "Courier-Bold", "Helvetica-Bold"},
        {"Times-Italic", "Courier-Oblique", "Helvetica-Oblique"},
        {"Times-Roman", "Courier", "Helvetica"},
    };
    // Rows run bold italic, bold, italic, plain. A name containing "Courier" that tests as bold
    // but not italic gives row 1, column 1: "Courier-Bold".
    int row = bold ? (italic ? 0 : 1) : (italic ? 2 : 3);
    return kTable[row][column];
}

// Metrics for a font without Widths, in the order installed, built-in,
// installed by a looser match, standard font by style.
void findMetrics(DPDOC* doc, DPFont* font, const char* name) {
    // Symbol goes straight to the built-in table, ahead of an installed font of that name.
    if (strcmp(name, "Symbol") == 0) return useBuiltIn(font, dpBuiltInFontLookup("Symbol"));
    DPFont* installed = dpFontFindInstalledByName(doc, name, 1);
    if (!installed) {
        char lower[256];
        size_t n = 0;
        for (; name[n] && n < sizeof lower - 1; n++) lower[n] = char(tolower(uint8_t(name[n])));
        lower[n] = 0;
        // A Times name without an exact match is tried under the TimesNewRoman family. The first
        // five characters are replaced and the rest is kept as the style: "Times-Bold" becomes
        // "TimesNewRoman-Bold". If the loose search for that fails too, plain "TimesNewRoman" is
        // asked for exactly, which loses the style but keeps the family.
        if (strstr(lower, "times")) {
            char wanted[300];
            snprintf(wanted, sizeof wanted, "TimesNewRoman%s", strlen(name) > 5 ? name + 5 : "");
            installed = dpFontFindInstalledByName(doc, wanted, 0);
            if (!installed) installed = dpFontFindInstalledByName(doc, "TimesNewRoman", 1);
        }
    }
    if (installed) return useInstalled(font, installed);
    if (const DPBuiltInFont* entry = dpBuiltInFontLookup(name)) return useBuiltIn(font, entry);
    // The report does not stop the search: two fallbacks follow, and the font still gets metrics.
    // dpFontLoadFromDict clears the error later when it sets the default matrix.
    KVN_ERROR(KVN_ERR_NOT_EXIST, "Font '%s' description not found", name);
    if ((installed = dpFontFindInstalledByName(doc, name, 0))) return useInstalled(font, installed);
    // useBuiltIn reads the entry untested, so the built-in table has to hold each of the twelve
    // names standardByStyle can answer.
    useBuiltIn(font, dpBuiltInFontLookup(standardByStyle(font, name)));
    font->substituted = 1;
}

// Standard fonts without Widths repeat one bogus width for every code; such
// a Widths array gets the built-in widths, except at codes Differences
// names.
void repairWidths(DPDict* dict, DPArray* widths, const DPBuiltInFont* entry, const char* name) {
    // Indexed by character code; a name here marks a code that Differences redefines. Such a code
    // may show another glyph than the built-in table has for it, so both loops below leave it out.
    const char* diffNames[256] = {};
    DPDict* enc = dpDictValueDict(dict, "Encoding");
    DPObj* diffs = enc ? dpDictValue(enc, "Differences") : nullptr;
    if (diffs && diffs->type == DP_ARRAY)
        dpGlyphLoadDifferences(nullptr, diffNames, diffs->u.array);
    bool first = true, equal = true;
    int32_t shared = 0;
    // Widths are compared by their integer part, so 600.2 and 600.9 count as equal. Codes named by
    // Differences and entries that are not numbers take no part; if nothing is left to compare,
    // the array still counts as uniform. The array index is used as the code, which holds because
    // readWidths calls this only when FirstChar is 0.
    for (int32_t c = 0; c < 256 && c < widths->count && equal; c++) {
        float w;
        if (diffNames[c] || !numberOf(dpArrayGetObj(widths, c), &w)) continue;
        if (first)
            shared = int32_t(w);
        else
            equal = int32_t(w) == shared;
        first = false;
    }
    if (!equal) return;
    kvnDebug(__FILE__, __LINE__, "Patching bogus widths array for '%s'", name);
    for (int32_t c = 0; c < 256 && c < widths->count; c++) {
        if (diffNames[c] || c < entry->firstChar || c > entry->lastChar) continue;
        // The records are indexed by distance from the entry's first code: with a firstChar of 32,
        // code 65 is record 33. A built-in width of 0 leaves the array's value in place.
        int32_t w = int32_t(entry->records[c - entry->firstChar].width);
        if (!w) continue;
        DPObj v;
        // This changes the Widths array of the document's own dictionary, and readWidths then
        // builds its entries from the changed numbers.
        dpArraySetObj(widths, c, dpObjSetInt(w, &v));
    }
}

// Entries made from a Widths array; false with the error recorded when
// FirstChar or LastChar is missing or memory runs out.
bool readWidths(DPDOC* doc, DPFont* font, DPArray* widths, const char* name) {
    DPObj* first = dpDictGet(font->dict, "FirstChar", DP_INT);
    DPObj* last = first ? dpDictGet(font->dict, "LastChar", DP_INT) : nullptr;
    if (!first || !last) return false;
    font->firstChar = clampCode(first->u.i);
    font->lastChar = clampCode(last->u.i);
    // FirstChar 32 and LastChar 126 give 95 entries. The absolute value keeps a reversed range
    // from giving a negative size: 10 and 5 give |5 - 10 + 1| = 4. The 64-bit type keeps the
    // arithmetic clear of overflow.
    int64_t count = std::llabs(int64_t(font->lastChar) - font->firstChar + 1);
    if (count > widths->count) count = widths->count;  // no entry beyond the array
    // The repair treats array positions as codes, so it runs only for a range that starts at 0 and
    // reaches at least 255. It has to come before the entries are made, since they copy the
    // widths.
    if (font->firstChar == 0 && font->lastChar > 254)
        if (const DPBuiltInFont* entry = dpBuiltInFontLookup(name))
            repairWidths(font->dict, widths, entry, name);
    // An empty range asks for no memory, so a null pointer means failure only when count is above
    // 0.
    auto* entries = count ? static_cast<DPFontWidth*>(
                                kvnChainAllocr(doc->arena, uint64_t(count) * sizeof(DPFontWidth)))
                          : nullptr;
    if (count && !entries) return false;
    for (int64_t i = 0; i < count; i++) {
        // An element that is not a number becomes width 0 and keeps its place, so entry i still
        // belongs to code firstChar + i.
        float w = 0;
        numberOf(dpArrayGetObj(widths, int32_t(i)), &w);
        entries[i] = DPFontWidth{int32_t(font->firstChar + i), w, 0};
    }
    font->widths = entries;
    font->widthCount = uint32_t(count);
    return true;
}

// Descriptor values for a standard font, used in place of a FontDescriptor when the metrics are
// built in.
struct StandardDescriptor {
    const char* name;
    uint32_t flags;
    int16_t italicAngle;  // 1: unchanged
};

// The flags are the bits of the PDF descriptor's Flags entry. Courier's 35 is 32 + 2 + 1:
// nonsymbolic, serif and fixed pitch. The oblique faces add 0x40 for italic and the bold ones
// 0x40000 for force bold, so Courier-BoldOblique is 0x40063.
const StandardDescriptor kStandardDescriptors[] = {
    {"Courier", 35, 1},
    {"Helvetica", 32, 1},
    {"Times-Roman", 34, 1},
    {"Symbol", 4, 1},
    {"Times-Bold", 0x40022, 1},
    {"Helvetica-Bold", 0x40020, 1},
    {"Times-Italic", 0x62, -12},
    {"Courier-Bold", 0x40023, 1},
    {"Courier-BoldOblique", 0x40063, -12},
    {"Courier-Oblique", 0x63, -12},
    {"Helvetica-BoldOblique", 0x40060, -12},
    {"Helvetica-Oblique", 0x60, -12},
    {"Times-BoldItalic", 0x40062, 1},
    {"ZapfDingbats", 4, 1},
};

// Has to run after the metrics are chosen, because the built-in bit set there decides which source
// is used.
void readDescriptor(DPFont* font) {
    const char* baseFont = nameOf(dpDictValue(font->dict, "BaseFont"));
    if (font->kind & DP_FONT_BUILTIN_METRICS) {
        if (baseFont) {
            // Only an exact BaseFont matches. A font that got its metrics by style under an
            // unlisted name keeps flags 0 and angle 0, but still gets the missing width of 250.
            for (const StandardDescriptor& d : kStandardDescriptors) {
                if (strcmp(d.name, baseFont) != 0) continue;
                font->descriptorFlags = d.flags;
                if (d.italicAngle != 1) font->italicAngle = d.italicAngle;
            }
            font->missingWidth = 250;
            return;
        }
    } else if (DPDict* desc = dpDictValueDict(font->dict, "FontDescriptor")) {
        DPObj* flags = dpDictValue(desc, "Flags");
        // Flags is the gate for the rest: without an integer Flags, neither ItalicAngle nor
        // MissingWidth is read.
        if (flags && flags->type == DP_INT) {
            font->descriptorFlags = uint32_t(flags->u.i);
            DPObj* angle = dpDictValue(desc, "ItalicAngle");
            float a = 0;
            // An absent angle counts as 0 and reading goes on; an angle that is present but not a
            // number also gives 0, and MissingWidth is then skipped.
            bool readMissing = !angle || numberOf(angle, &a);
            // The value is limited before the cast, since converting a float outside the integer's
            // range is undefined. The fraction is dropped: -12.5 becomes -12.
            font->italicAngle = int16_t(std::fmax(-32768.0f, std::fmin(32767.0f, a)));
            DPObj* missing = readMissing ? dpDictValue(desc, "MissingWidth") : nullptr;
            if (missing && missing->type == DP_INT)
                font->missingWidth = int16_t(std::max(-32768, std::min(32767, missing->u.i)));
        }
    }
    // Zero stands for "not given", so an explicit MissingWidth of 0 also becomes 250. Type1 fonts
    // reaching this point keep the 0.
    if (font->missingWidth == 0 && !(font->kind & DP_FONT_TYPE1)) font->missingWidth = 250;
}

// Looks in the font dictionary first, then in its descriptor. The fallback box is built from
// font->descent, so the descent must be set before this call.
void readBBox(DPFont* font) {
    DPObj* box = dpDictValue(font->dict, "FontBBox");
    if (!box || box->type != DP_ARRAY) {
        DPDict* desc = dpDictValueDict(font->dict, "FontDescriptor");
        box = desc ? dpDictValue(desc, "FontBBox") : nullptr;
    }
    float e[4] = {};
    bool found = box && box->type == DP_ARRAY && box->u.array;
    for (int i = 0; found && i < 4; i++) numberOf(dpArrayGetObj(box->u.array, i), &e[i]);
    // A box of four zeros is treated like a missing one.
    if (found && (e[0] || e[1] || e[2] || e[3])) {
        font->bbox.left = e[0];
        // A bottom edge more than 50 units above the baseline is replaced: [0 100 500 700] is
        // stored with bottom -250, while a bottom of 50 is kept.
        font->bbox.bottom = e[1] > 50 ? -250 : e[1];
        font->bbox.right = e[2];
        font->bbox.top = e[3];
    } else {
        // The left edge stays 0 from the zeroed record. With the default descent of -216 the box
        // is 0, -216, 1000, 784, always 1000 units high.
        font->bbox.right = 1000;
        font->bbox.bottom = float(font->descent);
        font->bbox.top = float(1000 + font->descent);
    }
}

// The first Unicode value code 32 decodes to; 0xFFFF when it decodes to
// nothing.
uint16_t unicodeOfSpaceCode(DPFont* font) {
    // Decodes a string of one code through the font's normal path, so the answer follows the same
    // maps as real text. Both strings are released here; running out of memory also answers
    // 0xFFFF.
    CharString* in = csalloc(1, nullptr);
    if (!in) return 0xFFFF;
    in->chars[0].code = in->chars[0].code2 = 32;
    in->count = 1;
    CharString* out = dpFontCodesToUnicode(font, in);
    uint16_t u = out && out->count ? out->chars[0].code : 0xFFFF;
    free(out);
    free(in);
    return u;
}

// Whether code 32 acts as a space, when the code's Unicode and outline can
// be told; otherwise the entry stays unknown.
void decideSpace(DPFont* font) {
    // A cached 0 means "not yet known", so only then is the code decoded. The 0xFFFF of a failed
    // decode is above 32 and therefore leaves the entry unknown, as does a visible character.
    uint16_t u = font->unicodeCache[32];
    if (!u) u = unicodeOfSpaceCode(font);
    if (u <= 32) {
        // 73 means an empty outline, so the code is a space; 0 means it draws something, so it is
        // not. Other results, such as 15 for no glyph, decide nothing.
        int rc = dpFontCharHasPath(font, 32, 0);
        if (rc == 73)
            font->spaceTable[32] = 1;
        else if (rc == 0)
            font->spaceTable[32] = 0;
    }
}

// Takes over the ToUnicode CMap: it is freed here when the load fails, and held by the record
// otherwise. Unlike decideSpace, it judges code 32 by Unicode alone and always settles the entry:
// a code that decodes to nothing counts as no space.
DPFont* loadType0(DPDOC* doc, DPDict* dict, DPCMap* toUnicode) {
    DPFont* font = dpType0FontLoad(doc, dict, toUnicode);
    if (!font) {
        dpCMapFree(toUnicode);
        return nullptr;
    }
    font->toUnicode = toUnicode;
    // Drops any value cached before the ToUnicode CMap was attached, so that later look-ups decode
    // code 32 with it.
    font->unicodeCache[32] = 0;
    bool space = dpFontIsUnicode(font) || unicodeOfSpaceCode(font) <= 32;
    font->spaceTable[32] = space ? 1 : 0;
    return font;
}

}  // namespace

// Combines the dictionary's Subtype with the embedded program found through the descriptor. The
// order of the tests matters, because a later one accepts what the earlier ones let through.
int dpFontDictGetFontType(DPDict* dict) {
    if (!dict) return DP_FONT_KIND_UNKNOWN;
    const char* subtype = nameOf(dpDictValue(dict, "Subtype"));
    bool programFile = false;
    if (DPDict* desc = dpDictValueDict(dict, "FontDescriptor")) {
        DPDict* ff3 = dpObjDictOrStreamDict(dpDictValue(desc, "FontFile3"));
        const char* ff3Subtype = ff3 ? nameOf(dpDictValue(ff3, "Subtype")) : nullptr;
        if (ff3Subtype) {
            // The program's own Subtype is the more precise one: a Type1 font with a Type1C
            // program is reported as Type1C. A dictionary that says TrueType keeps its word.
            if (!subtype || strcmp(subtype, "TrueType") != 0) subtype = ff3Subtype;
        } else if (!ff3) {
            DPObj* ff = dpDictValue(desc, "FontFile2");
            if (!ff || ff->type != DP_STREAM) ff = dpDictValue(desc, "FontFile");
            programFile = ff && ff->type == DP_STREAM;
        }
    }
    bool hasBaseFont = dpDictRawValue(dict, "BaseFont") != nullptr;
    bool hasCharProcs = dpDictValueDict(dict, "CharProcs") != nullptr;
    // A Type3 font is recognised here by its CharProcs, since it normally has no BaseFont.
    if (!subtype || !hasBaseFont) return hasCharProcs ? DP_FONT_KIND_TYPE3 : DP_FONT_KIND_UNKNOWN;
    if (strcmp(subtype, "Type0") == 0) {
        DPObj* kids = dpDictValue(dict, "DescendantFonts");
        // Only the first descendant is looked at; any Subtype but the two CID ones makes the
        // composite font unknown.
        DPObj* kid = kids && kids->type == DP_ARRAY ? dpArrayGetObj(kids->u.array, 0) : nullptr;
        const char* kidType = nameOf(dpDictValue(dpObjAsDict(kid), "Subtype"));
        if (kidType && strcmp(kidType, "CIDFontType0") == 0) return DP_FONT_KIND_CID0;
        if (kidType && strcmp(kidType, "CIDFontType2") == 0) return DP_FONT_KIND_CID2;
        return DP_FONT_KIND_UNKNOWN;
    }
    if (strcmp(subtype, "CIDFontType2") == 0) return DP_FONT_KIND_CID2;
    if (strcmp(subtype, "Type1") == 0 || strcmp(subtype, "MMType1") == 0) return DP_FONT_KIND_TYPE1;
    // Type1 has been answered above, so a Type1 font with a FontFile never gets here. Other
    // subtypes with a FontFile or FontFile2 stream count as TrueType.
    if (programFile) return DP_FONT_KIND_TRUETYPE;
    if (strcmp(subtype, "TrueType") == 0) return DP_FONT_KIND_TRUETYPE;
    if (strcmp(subtype, "Type1C") == 0) return DP_FONT_KIND_TYPE1C;
    return DP_FONT_KIND_UNKNOWN;
}

int dpFontReadToUnicodeMap(DPDOC* doc, DPDict* dict, DPCMap** out) {
    *out = nullptr;
    DPObj* v = dpDictValue(dict, "ToUnicode");
    if (!v || v->type != DP_STREAM || !v->u.stream || !doc || !doc->parseContext) return 0;
    DPParseContext* ctx = doc->parseContext;
    // The document's parse context is reused for each ToUnicode stream, so state and CMaps of an
    // earlier run are cleared first. The CMaps are cleared again after the run, and the whole
    // context only when the run failed.
    dpParseContextReset(ctx);
    dpParseContextResetCMaps(ctx);
    DPCMap* cmap = dpCMapRunStream(ctx, v->u.stream, 1);
    dpParseContextResetCMaps(ctx);
    if (!cmap) {
        kvnDebug(__FILE__, __LINE__, "*** Error reading ToUnicode map\n");
        dpParseContextReset(ctx);
        kvnErrorTolerate("a ToUnicode stream that cannot be run is ignored");
    }
    *out = cmap;
    return 0;
}

int dpFontCompareNames(DPFont* a, DPFont* b) {
    auto nameOfFont = [](DPFont* f) -> const char* {
        if (!f) return nullptr;
        const char* n = nameOf(dpDictValue(f->dict, "BaseFont"));
        return n ? n : nameOf(dpDictValue(f->dict, "Name"));
    };
    const char* x = nameOfFont(a);
    const char* y = nameOfFont(b);
    if (!x || !y) {
        if (a && b) kvnDebug(__FILE__, __LINE__, "BaseFont missing from font");
        return 1;
    }
    // The seventh character alone decides: "ABCDEF+Arial" is compared as "Arial", and the six
    // characters before the plus sign are not checked. The length test keeps x[6] within the text.
    if (strlen(x) > 6 && x[6] == '+') x += 7;
    if (strlen(y) > 6 && y[6] == '+') y += 7;
    return strcmp(x, y) == 0 ? 0 : 1;
}

// The same build and the same result as the call it forwards to; there is no extra step for the
// raw font.
DPFont* dpFontLoadWithRawFont(DPDOC* doc, DPDict* dict) { return dpFontLoadFromDict(doc, dict); }

// The steps depend on each other: metrics come before the descriptor, which tests where they came
// from, the descent comes before the bounding box, and the record is linked only when it is
// complete. The record lives in the document's arena, so failing returns do not free it; only the
// CMap needs releasing.
DPFont* dpFontLoadFromDict(DPDOC* doc, DPDict* dict) {
    if (!doc || !dict) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "No font dictionary");
        return nullptr;
    }
    // Records are matched by the dictionary's address, so two dictionaries with equal contents get
    // a record each.
    for (DPFont* f = doc->fontChain; f; f = f->next)
        if (f->dict == dict) return f;
    const char* subtype = nameOf(dpDictValue(dict, "Subtype"));
    if (!subtype) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "/Subtype missing from font dict");
        return nullptr;
    }
    DPCMap* toUnicode = nullptr;
    dpFontReadToUnicodeMap(doc, dict, &toUnicode);
    if (strcmp(subtype, "Type0") == 0) return loadType0(doc, dict, toUnicode);

    // Other subtypes, such as TrueType and MMType1, keep kind 0 and go through the simple-font
    // path below.
    uint8_t kind = 0;
    if (strcmp(subtype, "Type1") == 0)
        kind = DP_FONT_TYPE1;
    else if (strcmp(subtype, "Type3") == 0)
        kind = DP_FONT_TYPE3;
    else if (strcmp(subtype, "CIDFontType2") == 0)
        kind = DP_FONT_CID2;
    else if (strcmp(subtype, "CIDFontType0") == 0)
        kind = DP_FONT_CID0;

    auto* font = static_cast<DPFont*>(kvnChainAllocr(doc->arena, sizeof(DPFont)));
    if (!font) {
        dpCMapFree(toUnicode);
        return nullptr;
    }
    memset(font, 0, sizeof *font);
    font->kind = kind;
    font->dict = dict;
    // Until the record is linked, the CMap is this function's to free.
    bool linked = false;
    KVN_ON_EXIT {
        if (!linked) dpCMapFree(toUnicode);
    };

    // The raw entry tells whether Encoding is present at all, and the resolved object what it is.
    // An entry that resolves to nothing therefore does not count as noEncoding.
    DPObj* encRaw = dpDictRawValue(dict, "Encoding");
    DPObj* enc = dpDocResolve(doc, encRaw);
    DPDict* encDict = dpObjAsDict(enc);
    DPObj* diffs = encDict ? dpDictValue(encDict, "Differences") : nullptr;
    bool hasDiffs = diffs && diffs->type == DP_ARRAY;
    font->hasDifferences = hasDiffs ? 1 : 0;
    font->noEncoding = encRaw ? 0 : 1;
    font->differencesWithoutBase = hasDiffs && !dpDictRawValue(encDict, "BaseEncoding") ? 1 : 0;
    if (enc && enc->type == DP_NAME)
        font->encodingKind = uint8_t(dpEncodingKindFromName(enc->u.name->text));
    // Zero would mean "no space", so the zeroed record is not enough; each code has to start as
    // unknown.
    memset(font->spaceTable, DP_FONT_SPACE_UNKNOWN, sizeof font->spaceTable);

    bool metricsKnown = false;
    if (kind & DP_FONT_CID_MASK) {
        if (dpCIDFontLoadWidths(doc, font) != 0) return nullptr;
    } else {
        const char* name = nameOf(dpDictValue(dict, "BaseFont"));
        if (!name) name = nameOf(dpDictValue(dict, "Name"));
        char unnamed[32];
        // The invented name is stored in the dictionary, so later name look-ups such as
        // dpFontCompareNames find it. The document's counter keeps the names apart: UnnamedFont_0,
        // then UnnamedFont_1.
        if (!name) {
            snprintf(unnamed, sizeof unnamed, "UnnamedFont_%d", int(doc->unnamedFontCount++));
            if (dpDictPutNameStr(dict, "Name", unnamed)) return nullptr;
            name = unnamed;
        }
        DPObj* widths = dpDictValue(dict, "Widths");
        if (widths && widths->type == DP_ARRAY && widths->u.array) {
            if (!readWidths(doc, font, widths->u.array, name)) return nullptr;
        } else {
            findMetrics(doc, font, name);
            metricsKnown = true;
        }
    }
    readDescriptor(font);

    if (toUnicode) {
        font->manyToOne = uint32_t(dpCMapIsManyToOne(toUnicode, font));
        if (font->manyToOne) kvnDebug(__FILE__, __LINE__, "*** Found many2one unicmap for font\n");
    }
    font->toUnicode = toUnicode;
    if (font->ftData) dpFtGlyphDataFree(font->ftData);
    font->ftData = nullptr;

    dpFontLoadEncoding(doc, font, metricsKnown ? 1 : 0);

    DPObj* descent = dpDictRawValue(dict, "Descent");
    font->descent = descent && descent->type == DP_INT ? descent->u.i : -216;
    readBBox(font);

    // Type3 fonts without a FontMatrix keep the identity. The others get 0.001, which turns glyph
    // units into text units: a width of 500 becomes 0.5.
    dpMatrixIdentity(&font->matrix);
    DPObj* matrix = dpDictValue(dict, "FontMatrix");
    if (matrix && matrix->type == DP_ARRAY && matrix->u.array) {
        dpMatrixFromArray(&font->matrix, matrix->u.array);
    } else if (!(kind & DP_FONT_TYPE3)) {
        font->matrix.a = font->matrix.d = 0.001f;
        kvnErrorClear();  // a not-found report of the metrics look-up ends with the build
    }

    // Linking is the last step that can fail the load, so the look-up at the top never finds a
    // half-built record. From here on the CMap belongs to the linked record and the exit handler
    // leaves it alone.
    if (dpDocLinkFont(doc, font) != 0) return nullptr;
    linked = true;

    {
        // Code 32 stays unknown while its Unicode and outline cannot be
        // told; the question is asked again when they can.
        KVNErrorKeeper kept;
        if (!dpFontIsUnicode(font)) decideSpace(font);
        // The record began zeroed, so a raw font is present only if a step above loaded it; its
        // face is then made now instead of on first use.
        if (font->rawFont && !font->ftData) font->ftData = dpFtGlyphDataCreate(doc, font);
        if (!kept.code())
            kvnErrorTolerate("code 32 stays unknown until its Unicode and outline can be told");
    }
    return font;
}
