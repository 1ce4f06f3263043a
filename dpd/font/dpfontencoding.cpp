// Encodings and Differences.
#include "dpd/font/dpfontencoding.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/file/dpxref.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// An empty string is not a number. The cast keeps bytes above 127 from reaching isdigit as
// negative values, for which its behaviour is undefined.
bool isAllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (!isdigit(uint8_t(*s))) return false;
    return true;
}

bool isHexDigits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (!isxdigit(uint8_t(*s))) return false;
    return true;
}

// Clears the names of codes the font's widths leave out, unless every name
// is kept or the font has uniform widths.
void trimNames(DPFont* font, int keepAll) {
    // A font with firstChar 65 and lastChar 90 loses the names of 32 to 64 and 91 to 255. Codes
    // below 32 are kept at the lower end even when they lie before firstChar.
    if (keepAll) return;
    int uniform;
    {
        // Until the widths can be judged the answer is "not uniform"; that
        // is no failure of the font being built.
        KVNErrorKeeper kept;
        uniform = dpFontDescHasUniformWidths(font);
        if (!kept.code())
            kvnErrorTolerate("widths are taken as not uniform until they can be judged");
    }
    if (uniform) return;
    for (int c = 32; c < font->firstChar && c < 256; c++) font->glyphNames[c] = nullptr;
    if (font->lastChar <= 254)
        for (int c = font->lastChar + 1; c < 256; c++) font->glyphNames[c] = nullptr;
}

// The style the font's glyph names show (0 when none).
int glyphNameStyle(const DPFont* font) {
    // Returns 1 for hexadecimal code names, 2 for decimal ones and 16 for names starting with
    // "uni". C41 at code 65 first looks decimal, but 0x41 is 65, so the answer is 1 at once. C65
    // at code 65 only sets 2, and the scan goes on because a later name may still prove
    // hexadecimal. G4A cannot be decimal and settles it as 1.
    int style = 0;
    for (int c = 0; c < 256; c++) {
        const char* name = font->glyphNames[c];
        if (!name) continue;
        size_t len = strlen(name);
        if (len >= 2 && len <= 5 && strchr("CGXcgx", name[0]) && isHexDigits(name + 1)) {
            const char* digits = name + 1;
            if (isAllDigits(digits)) {
                if (strtol(digits, nullptr, 10) < 256) style = 2;
                if (strtol(digits, nullptr, 16) == c) return 1;
            } else if (strtol(digits, nullptr, 16) < 256) {
                return 1;
            }
        } else if (strncmp(name, "uni", 3) == 0) {
            return 16;
        }
    }
    return style;
}

bool charStringsHas(const RawFontStruct* raw, const char* name) {
    return raw && raw->charStrings && dpDictRawEntry(raw->charStrings, name);
}

// Fonts whose program names glyphs after codes (C41, G65...): finds whether
// the names are hexadecimal or decimal, and names each code after the
// program's glyph of that code.
void repairCodeNames(DPFont* font, RawFontStruct* raw) {
    // A name counts as evidence only when its number equals its own position in the program's
    // encoding. C65 at 65 means decimal (2), C41 at 65 means hexadecimal (1). Decimal is tried
    // first, so C5 at 5, which fits both, counts as decimal; the last matching name decides both
    // class and prefix.
    int cls = 0;
    char prefix = 0;
    for (int32_t i = 0; raw->encoding && i < raw->encodingCount && i < 256; i++) {
        const DPObj* v = &raw->encoding[i];
        if (v->type != DP_NAME) continue;
        const char* name = v->u.name->text;
        size_t len = strlen(name);
        if (name[0] == '.' || len < 2 || len > 5 || !strchr("CGcg", name[0]) ||
            !isHexDigits(name + 1))
            continue;
        if (isAllDigits(name + 1) && strtol(name + 1, nullptr, 10) == i)
            cls = 2;
        else if (strtol(name + 1, nullptr, 16) == i)
            cls = 1;
        else
            continue;
        prefix = name[0];
    }
    // No name matched its position, so the font's names and the program's class stay as they were.
    if (!prefix) return;
    raw->codeNameClass = uint8_t(cls);
    int low = 256, high = -1;
    for (int j = 0; j < 256; j++) {
        const char* current = font->glyphNames[j];
        if (!current || strcmp(current, ".notdef") == 0) continue;
        char name[16];
        // The name is built in lower case without leading zeros: code 74 with prefix C asks for
        // C4a in the hexadecimal class and C74 in the decimal one. The key of the entry found is
        // stored, as this buffer is gone after the iteration.
        snprintf(name, sizeof name, cls == 1 ? "%c%x" : "%c%d", prefix, j);
        DPDictEntry* e = raw->charStrings ? dpDictRawEntry(raw->charStrings, name) : nullptr;
        if (!e) continue;
        font->glyphNames[j] = dpDictEntryKey(e);
        if (j < low) low = j;
        if (j > high) high = j;
    }
    // The code range is widened to cover each renamed code, and is never narrowed.
    if (high >= 0) {
        if (low < font->firstChar) font->firstChar = uint16_t(low);
        if (high > font->lastChar) font->lastChar = uint16_t(high);
    }
}

// Program loading for the Differences branches: a program that cannot be
// loaded leaves the names as built so far.
RawFontStruct* loadProgram(DPFont* font) {
    RawFontStruct* raw = dpFontLoadRawFont(font, nullptr);
    if (!raw) kvnErrorTolerate("a font without a loadable program keeps the names it has");
    return raw;
}

}  // namespace

int dpEncodingKindFromName(const char* name) {
    // A missing or unknown name gives the custom kind. PDFDocEncoding and Identity-H are treated
    // as the standard encoding.
    if (!name) return DP_ENC_CUSTOM;
    if (strcmp(name, "MacRomanEncoding") == 0) return DP_ENC_MACROMAN;
    if (strcmp(name, "WinAnsiEncoding") == 0) return DP_ENC_WINANSI;
    if (strcmp(name, "StandardEncoding") == 0 || strcmp(name, "AdobeStandardEncoding") == 0 ||
        strcmp(name, "PDFDocEncoding") == 0 || strcmp(name, "Identity-H") == 0)
        return DP_ENC_STANDARD;
    kvnDebug(__FILE__, __LINE__, "*** Unknown font encoding\n");
    return DP_ENC_CUSTOM;
}

int dpDocGuessPlatformEncoding(DPDOC* doc) {
    if (!doc || !doc->xref || !doc->xref->trailer) return 0;
    DPDict* info = dpDictValueDict(doc->xref->trailer, "Info");
    DPObj* producer = info ? dpDictValue(info, "Producer") : nullptr;
    if (!producer || producer->type != DP_STRING || !producer->u.str) return 0;
    // Only printable ASCII is kept, in lower case and up to 200 characters. A UTF-16 producer
    // string is thus still readable: the bytes FE FF 00 4D 00 61 00 63 come out as "mac".
    std::string text;
    const DPSTRING* s = producer->u.str;
    for (uint64_t i = 0; i < s->length && text.size() < 200; i++) {
        uint8_t c = s->bytes[i];
        if (c >= 32 && c < 127) text += char(tolower(c));
    }
    // The Mac test comes first, so a producer text containing both "mac" and "windows" gives
    // MacRoman.
    if (text.find("mac") != std::string::npos || text.find("solaris") != std::string::npos)
        return DP_ENC_MACROMAN;
    if (text.find("windows") != std::string::npos) return DP_ENC_WINANSI;
    return DP_ENC_STANDARD;
}

// Symbol needs both the descriptor flag and the name, while a Zapf name is enough by itself. The
// "+" forms match names with a subset prefix, such as ABCDEF+Symbol. The platform guess is
// returned without being stored in the font, so callers assign the result themselves.
int dpFontGuessEncodingKind(DPDOC* doc, DPFont* font) {
    char name[256] = "";
    DPObj* v = dpDictValue(font->dict, "BaseFont");
    if (!v || v->type != DP_NAME) v = dpDictValue(font->dict, "Name");
    if (v && v->type == DP_NAME) snprintf(name, sizeof name, "%s", v->u.name->text);
    if ((font->descriptorFlags & 4) && (strcmp(name, "Symbol") == 0 || strstr(name, "+Symbol")))
        return font->encodingKind = DP_ENC_SYMBOL;
    if (strncmp(name, "Zapf", 4) == 0 || strstr(name, "+Zapf"))
        return font->encodingKind = DP_ENC_ZAPFDINGBATS;
    if (!(font->kind & DP_FONT_BUILTIN_METRICS)) return dpDocGuessPlatformEncoding(doc);
    return font->encodingKind = DP_ENC_STANDARD;
}

// Needs font->rawFont to be set already and does nothing otherwise. Codes for which the program
// has no name keep the one they had, so the program's encoding is laid over the names filled in
// before.
void dpFontLoadRawEncoding(DPFont* font) {
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (!raw) return;
    for (int32_t i = 0; raw->encoding && i < raw->encodingCount && i < 256; i++) {
        const DPObj* v = &raw->encoding[i];
        if (v->type != DP_NAME) continue;
        font->glyphNames[i] = dpGlyphNameIntern(v->u.name->text);
        if (!dpGlyphNameIsKnown(v->u.name->text)) font->unknownGlyphNames = 1;
    }
    font->encodingKind = DP_ENC_CUSTOM;
}

// Each number sets the current code and each name takes it and moves on by one: 39 /quotesingle 96
// /grave /a names the codes 39, 96 and 97. Entries of other types are skipped without advancing
// the code. Returns 1 when a name is unknown, though a plain number below 256 is not counted as
// unknown.
int dpGlyphLoadDifferences(DPFont* font, const char** names, DPArray* diffs) {
    int unknown = 0;
    int64_t code = 0;
    bool started = false;  // names before the first code are ignored
    bool cff = font && font->rawFont && font->rawFont->kind == DP_RAW_CFF;
    for (int32_t i = 0; diffs && i < diffs->count; i++) {
        const DPObj* v = &diffs->vector[i];
        if (v->type == DP_INT) {
            code = v->u.i;
            started = true;
            continue;
        }
        if (v->type != DP_NAME || !started) continue;
        if (code < 0 || code > 255) {
            kvnDebug(__FILE__, __LINE__, "*** Ignoring glyph map overrun %d\n", int(code));
            code++;
            continue;
        }
        const char* text = v->u.name->text;
        // In a CFF font .notdef uses up its code but leaves the name already there, so the base
        // encoding shows through.
        if (cff && strcmp(text, ".notdef") == 0) {
            code++;
            continue;
        }
        if (!dpGlyphNameIsKnown(text) && !(isAllDigits(text) && strtol(text, nullptr, 10) < 256))
            unknown = 1;
        names[code++] = dpGlyphNameIntern(text);
    }
    return unknown;
}

// Resolves a name in three steps: .notdef is stored as such, a name the program has a glyph for is
// kept, and otherwise the number after the prefix selects a glyph of the given encoding. In class
// 1, C41 stands for position 0x41, or 65. Classes 4 and 8 carry no such numbers here and use the
// plain loader.
int dpGlyphLoadDifferencesCoded(const char** names, DPFont* font, RawFontStruct* raw,
                                DPArray* diffs, int codeNameClass, int encodingKind) {
    if (codeNameClass == 4 || codeNameClass == 8) return dpGlyphLoadDifferences(font, names, diffs);
    int64_t code = 0;
    bool started = false;
    for (int32_t i = 0; diffs && i < diffs->count; i++) {
        const DPObj* v = &diffs->vector[i];
        if (v->type == DP_INT) {
            code = v->u.i;
            started = true;
            continue;
        }
        if (v->type != DP_NAME || !started) continue;
        if (code < 0 || code > 255) {
            kvnDebug(__FILE__, __LINE__, "*** Ignoring glyph map overrun %d\n", int(code));
            code++;
            continue;
        }
        DPName* name = v->u.name;
        const char* text = name->text;
        if (strcmp(text, ".notdef") == 0) {
            names[code++] = dpGlyphNameIntern(".notdef");
            continue;
        }
        if (charStringsHas(raw, text)) {
            // The glyph names hold the name up to its first character that
            // cannot be part of a glyph name.
            size_t n = 0;
            while (text[n] && dpGlyphNameCharOK(uint8_t(text[n]))) n++;
            if (text[n]) {
                char cut[DP_NAME_MAX + 1];
                memcpy(cut, text, n);
                cut[n] = 0;
                DPName* interned = dpNameCreate(cut);
                names[code++] = interned ? interned->text : text;
            } else {
                names[code++] = text;
            }
            continue;
        }
        // The coded name's number follows its one-letter prefix; "/" alone has none.
        long value = text[0] ? strtol(text + 1, nullptr, codeNameClass == 1 ? 16 : 10) : -1;
        // Without a usable number or an encoding of kind 3 or below, the code loses its name
        // instead of keeping the base encoding's.
        if (encodingKind > 3 || value < 0 || value > 255)
            names[code] = nullptr;
        else
            names[code] = dpGlyphListName(dpGlyphEncodingIndex(int(value), encodingKind));
        code++;
    }
    return 0;
}

// Fills the glyph names in layers, the later ones overriding: a named or guessed base encoding,
// then the program's own names when there is no BaseEncoding, then the Differences. An unusable
// Encoding is no error; the return value is 0 on each path.
int dpFontLoadEncoding(DPDOC* doc, DPFont* font, int keepAll) {
    DPObj* entry = dpDictRawValue(font->dict, "Encoding");
    DPObj* value = entry;
    // An empty name is treated like a missing entry, so the encoding is guessed.
    bool absent = !entry || (entry->type == DP_NAME && !entry->u.name->text[0]);
    if (absent) {
        font->encodingKind = uint8_t(dpFontGuessEncodingKind(doc, font));
        dpGlyphFillEncodingNames(font->glyphNames, font->encodingKind);
        if (RawFontStruct* raw = loadProgram(font)) {
            // The program's encoding is used only when it does not name glyphs after codes and is
            // not marked custom; otherwise the guessed names stay.
            if (raw->codeNameClass == 0 && !raw->customEncoding) {
                if (raw->encoding)
                    dpFontLoadRawEncoding(font);
                else
                    font->encodingKind = DP_ENC_CUSTOM;
            }
            if (raw->kind == DP_RAW_TRUETYPE && raw->codeTable) {
                // A table shorter than 24 entries is custom straight away, which also keeps the
                // loop from reading past its end. A longer one is custom if one of its first 24
                // entries is not zero.
                bool custom = raw->codeTableCount < 24;
                for (int32_t i = 0; !custom && i < 24; i++) custom = raw->codeTable[i] != 0;
                if (custom) font->encodingKind = DP_ENC_CUSTOM;
            }
        }
        trimNames(font, keepAll);
        return 0;
    }
    if (entry->type == DP_REF) {
        value = dpDocGetObj(doc, entry->u.id);
        // A reference that cannot be resolved leaves the encoding kind and names as they were,
        // apart from the trimming.
        if (!value) {
            kvnDebug(__FILE__, __LINE__, "%s", kvnErrorText());
            trimNames(font, keepAll);
            return 0;
        }
    }
    if (value->type == DP_NAME) {
        font->encodingKind = uint8_t(dpEncodingKindFromName(value->u.name->text));
        dpGlyphFillEncodingNames(font->glyphNames, font->encodingKind);
        trimNames(font, keepAll);
        return 0;
    }
    font->encodingKind = DP_ENC_CUSTOM;
    if (value->type == DP_ARRAY) {
        DPArray* a = value->u.array;
        // Only an array of exactly 255 entries is used. It covers the codes 0 to 254; code 255 and
        // positions that hold no name keep what they had.
        if (a && a->count == 255)
            for (int32_t i = 0; i < 255; i++)
                if (a->vector[i].type == DP_NAME) font->glyphNames[i] = a->vector[i].u.name->text;
        return 0;
    }
    if (value->type != DP_DICT || !value->u.dict) return 0;

    DPDict* enc = value->u.dict;
    DPObj* base = dpDictValue(enc, "BaseEncoding");
    DPObj* diffValue = dpDictValue(enc, "Differences");
    DPArray* diffs = diffValue && diffValue->type == DP_ARRAY ? diffValue->u.array : nullptr;
    // With a BaseEncoding the kind stays custom and nothing is trimmed, so the base names remain
    // even for codes outside the font's widths.
    if (base && base->type == DP_NAME) {
        dpGlyphFillEncodingNames(font->glyphNames, dpEncodingKindFromName(base->u.name->text));
        if (!diffs) {
            kvnDebug(__FILE__, __LINE__, "*** No Differences array in Encoding!\n");
            return 0;
        }
        font->hasDifferences = 1;
        font->unknownGlyphNames = uint8_t(dpGlyphLoadDifferences(font, font->glyphNames, diffs));
    } else {
        font->encodingKind = uint8_t(dpFontGuessEncodingKind(doc, font));
        dpGlyphFillEncodingNames(font->glyphNames, font->encodingKind);
        if (!diffs) {
            kvnDebug(__FILE__, __LINE__, "*** No Differences array in Encoding!\n");
            trimNames(font, keepAll);
            return 0;
        }
        font->hasDifferences = 1;
        font->differencesWithoutBase = 1;
        RawFontStruct* raw = loadProgram(font);
        // Trimming comes before the repair, which skips codes without a name and so does not bring
        // trimmed ones back. The class is read again after the repair because repairCodeNames may
        // have changed it.
        if (raw && raw->codeNameClass) {
            trimNames(font, keepAll);
            if (raw->codeNameClass == 1 || raw->codeNameClass == 2) repairCodeNames(font, raw);
            font->unknownGlyphNames = uint8_t(dpGlyphLoadDifferencesCoded(
                font->glyphNames, font, raw, diffs, raw->codeNameClass, font->encodingKind));
        } else {
            // The program's names go in before the trimming and the Differences after it. A code
            // outside the widths therefore keeps a name only if the Differences give it one.
            if (raw && raw->encoding) dpFontLoadRawEncoding(font);
            trimNames(font, keepAll);
            font->unknownGlyphNames =
                uint8_t(dpGlyphLoadDifferences(font, font->glyphNames, diffs));
        }
    }
    font->glyphNameStyle = uint8_t(glyphNameStyle(font));
    return 0;
}
