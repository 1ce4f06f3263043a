// Word output through the word map, and the word runs of single lines.
#include "runway2/output/kvnoutput.h"

#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/text/dptext.h"
#include "global/geom/quad.h"
#include "global/io/kvninputmap.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/lookup.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnstyle.h"

namespace {

// Characters the text after the last word-map match may hold, with its
// terminator.
constexpr int kRestSize = 700;

// A link destination written around a word: its Start and End texts.
struct WordDest {
    const ichar* start = nullptr;
    const ichar* end = nullptr;
};

// The destination that waits for this word: the page's Dest pair when one
// of its targets is to be written before it.
WordDest pendingDestForWord(KVNPage* page, StyleObject* style, const DPRect* box) {
    const StyleLinkMarkup* pair = box ? pageNextDestForWord(page, style, box) : nullptr;
    if (!pair) return {};
    return {pair->start, pair->end};
}

// A terminated copy of count characters: in `local` when they fit, else a
// new block (*owned, caller frees). Null after error 4.
ichar* terminatedCopy(const ichar* text, int32_t count, ichar* local, int32_t localSize,
                      ichar** owned) {
    *owned = nullptr;
    ichar* out = local;
    if (count >= localSize) {
        out = static_cast<ichar*>(kvnMalloc((size_t(count) + 1) * sizeof(ichar), "word text"));
        if (!out) return nullptr;
        *owned = out;
    }
    memcpy(out, text, size_t(count) * sizeof(ichar));
    out[count] = 0;
    return out;
}

// A word-map target with the capital of the text it replaces.
int writeTarget(KVNDoc* doc, StyleObject* style, KVNOutputMap* map, const ichar* target,
                ichar matchedFirst) {
    ichar* copy = istrdup(target);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(copy); };
    if (icisupper(matchedFirst) && icisalpha(copy[0])) copy[0] = ictoupper(copy[0]);
    // Raw targets are markup of their own: macros expanded, nothing mapped.
    if (doc->features & KVN_FEATURE_RAW_MAP_WORDS) return kvnDocWriteTemplate(doc, style, copy);
    return kvnDocWriteText(doc, map, copy);
}

// One slice of a word (terminated, and ours to cut) through the "WordMap"
// table: text between matches through the output map, each match replaced
// by its entry's target.
int writeViaMap(KVNDoc* doc, StyleObject* style, KVNOutputMap* map, const KVNLookup* wordMap,
                ichar* slice) {
    if (!wordMap) return kvnDocWriteText(doc, map, slice);
    ichar* at = slice;
    while (*at) {
        const ichar* matchStart = nullptr;
        const ichar* matchEnd = nullptr;
        const ichar* target = kvnLookupFind(at, wordMap, 0, &matchStart, &matchEnd, nullptr);
        // An entry with an empty source would match for ever.
        if (!target || !matchStart || matchEnd <= matchStart) break;
        ichar* cut = at + (matchStart - at);
        if (cut > at) {
            const ichar kept = *cut;
            *cut = 0;
            const int rc = kvnDocWriteText(doc, map, at);
            *cut = kept;
            if (rc) return rc;
        }
        if (int rc = writeTarget(doc, style, map, target, *matchStart)) return rc;
        at += matchEnd - at;
    }
    if (!*at) return 0;
    if (istrlen(at) >= kRestSize) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "outputViaWordMap");
    return kvnDocWriteText(doc, map, at);
}

// Characters of the text before the first one of the word's own text (the
// gap space a line puts before a word); 0 when that character is not found.
int32_t leadLength(const ichar* text, int32_t length, const Word* word) {
    // Spaces a gridded line blanked stand before the word, not in it: the
    // word map must see the word start after them.
    int32_t blanked = 0;
    while (blanked < length && text[blanked] == KVN_BLANKED_SPACE) blanked++;
    if (!word || !word->text || !word->text[0]) return blanked;
    for (int32_t i = blanked; i < length; i++)
        if (text[i] == word->text[0]) return i;
    return blanked;
}

// The characters of one part of a text object and the index of its first
// one among the object's own (a copy for a split object, else borrowed).
struct PartChars {
    const CharString* chars = nullptr;
    CharString* owned = nullptr;
    int32_t base = 0;
};

PartChars partChars(DPVisObj* text, int32_t part) {
    PartChars result;
    if (dpTextGetNumSplitParts(text) <= 0) {
        if (part == 0) result.chars = dpTextGetCharString(text);
        return result;
    }
    int32_t offsets[KVN_RUN_MARKUP_SLOTS];
    const int32_t parts = dpTextGetSplitOffsets(text, offsets, KVN_RUN_MARKUP_SLOTS);
    if (part < 0 || part >= parts) return result;
    result.owned = dpTextGetSplitPartChars(text, part);
    result.chars = result.owned;
    result.base = offsets[part];
    return result;
}

// The character's box in the page's upright frame.
DPRect charBox(KVNPage* page, DPVisObj* text, int32_t index) {
    DPQuad quad{};
    DPRect box{};
    if (!dpTextGetCharQuad(&quad, text, index)) return box;
    QuadSpace* frame = page->geometry.frame;
    if (frame && frame->map) frame->map(frame, &quad);
    quadBounds(&box, &quad);
    return box;
}

// One glyph through the entry's start and end texts: the whole string's
// "WordMap" target when it has one, else the string itself as markup.
int writeGlyphString(KVNDoc* doc, StyleObject* style, KVNOutputMap* map, const ichar* start,
                     const char* name, const ichar* end) {
    std::basic_string<ichar> glyph = start ? start : u"";
    for (const char* c = name; *c; c++) glyph.push_back(ichar(uint8_t(*c)));
    if (end) glyph += end;
    const KVNLookup* wordMap = kvnRunwayGetLut(doc->runway, "WordMap");
    if (wordMap) {
        const ichar* matchStart = nullptr;
        const ichar* matchEnd = nullptr;
        const ichar* target =
            kvnLookupFind(glyph.c_str(), wordMap, 0, &matchStart, &matchEnd, nullptr);
        const bool whole =
            target && matchStart == glyph.c_str() && matchEnd == glyph.c_str() + glyph.size();
        if (whole) return writeTarget(doc, style, map, target, *matchStart);
    }
    return docWriteToNozzles(doc, map, glyph.c_str(), 0);
}

// A character the glyph names do not carry: the entry's table text, else
// its Unicode text, through the output map.
int writeCharText(KVNDoc* doc, KVNOutputMap* map, KVNInputMap* input, const char* fontName,
                  DPFont* font, uint16_t code) {
    ichar mapped[KVN_INPUT_MAP_GLYPH_TEXT];
    if (kvnInputMapLookup(input, fontName, code, mapped, KVN_INPUT_MAP_GLYPH_TEXT) >= 0)
        return mapped[0] ? kvnDocWriteText(doc, map, mapped) : 0;
    ichar* unicode = dpFontCodeToUnicodeStr(font, code, 0);
    if (!unicode) return 0;
    KVN_ON_EXIT { free(unicode); };
    return kvnDocWriteText(doc, map, unicode);
}

}  // namespace

int outputViaWordMap(KVNPage* page, StyleObject* style, Word* word, const ichar* text,
                     uint8_t wordFlags) {
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "outputViaWordMap");
    if (!text || !*text) return 0;
    Runway* runway = doc->runway;
    KVNOutputMap* map = styleGetOutputMap(style);
    const WordDest dest = pendingDestForWord(page, style, word ? &word->box : nullptr);
    ichar** markup = nullptr;
    if (word) {
        markup = styleWriteRunMarkup(doc, style, word,
                                     wordFlags & (KVN_WORD_SUPERSCRIPT | KVN_WORD_SUBSCRIPT));
        if (!markup) return kvnErrorOr(KVN_ERR_INTERNAL);
    }
    KVN_ON_EXIT {
        if (markup) styleFreeRunMarkup(doc);
    };
    const int32_t length = istrlen(text);
    if (runway->highlightState > 0) {
        for (int32_t i = 0; i < length; i++) {
            if (text[i] > 32) {
                runway->highlightState--;
                break;
            }
        }
    }
    const int32_t lead = leadLength(text, length, word);
    ichar local[kRestSize];
    ichar* owned = nullptr;
    ichar* copy = terminatedCopy(text, length, local, kRestSize, &owned);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(owned); };
    if (lead > 0) {
        const ichar kept = copy[lead];
        copy[lead] = 0;
        const int rc = kvnDocWriteText(doc, map, copy);
        copy[lead] = kept;
        if (rc) return rc;
    }
    ichar* rest = copy + lead;
    const int32_t restLength = length - lead;
    int32_t offsets[KVN_RUN_MARKUP_SLOTS];
    int32_t parts = word && word->textObject
                        ? dpTextGetSplitOffsets(word->textObject, offsets, KVN_RUN_MARKUP_SLOTS)
                        : 0;
    if (parts <= 0) {
        parts = 1;
        offsets[0] = 0;
    }
    const KVNLookup* wordMap = kvnRunwayGetLut(runway, "WordMap");
    int32_t from = 0;
    for (int32_t i = 0; i < parts; i++) {
        // The parts' offsets count the text object's characters; the word's
        // text may differ in length, so every slice stays inside it.
        int32_t to = i + 1 < parts ? offsets[i + 1] : restLength;
        if (to < from) to = from;
        if (to > restLength) to = restLength;
        if (markup && markup[i]) {
            if (int rc = docWriteToNozzles(doc, map, markup[i], 0)) return rc;
        }
        const bool destHere = i == 0 && dest.start;
        if (destHere) {
            if (int rc = kvnDocWriteTemplate(doc, style, dest.start)) return rc;
        }
        int glyphsWritten = 0;
        if (word && word->textObject) {
            if (int rc = mapGlyphsViaWordMap(page, style, word->textObject, i, &glyphsWritten))
                return rc;
        }
        if (!glyphsWritten && to > from) {
            const ichar kept = rest[to];
            rest[to] = 0;
            const int rc = writeViaMap(doc, style, map, wordMap, rest + from);
            rest[to] = kept;
            if (rc) return rc;
        }
        if (destHere && dest.end) {
            if (int rc = kvnDocWriteTemplate(doc, style, dest.end)) return rc;
        }
        from = to;
    }
    return 0;
}

int pageWriteLineRuns(KVNPage* page, StyleObject* style, Line* line) {
    if (!line) return 0;
    const ichar* text = line->text;
    const int32_t length =
        line->length < KVN_LINE_TEXT_SIZE ? line->length : KVN_LINE_TEXT_SIZE - 1;
    int32_t run = 0;
    for (int32_t at = 0; at < length;) {
        if (text[at] == KVN_WORD_SEPARATOR || text[at] == 0) {
            at++;
            continue;
        }
        int32_t end = at;
        while (end < length && text[end] != KVN_WORD_SEPARATOR && text[end] != 0) end++;
        ichar piece[KVN_LINE_TEXT_SIZE];
        memcpy(piece, text + at, size_t(end - at) * sizeof(ichar));
        piece[end - at] = 0;
        const bool known = run < line->wordCount && run < KVN_LINE_MAX_WORDS;
        Word* word = known ? line->words[run] : nullptr;
        const uint8_t flags = known ? line->styles[run] : 0;
        if (int rc = outputViaWordMap(page, style, word, piece, flags)) return kvnErrorOr(rc);
        run++;
        at = end;
    }
    return 0;
}

int mapGlyphsViaWordMap(KVNPage* page, StyleObject* style, DPVisObj* text, int32_t part,
                        int* wrote) {
    if (wrote) *wrote = 0;
    KVNDoc* doc = page ? page->doc : nullptr;
    if (!doc || !doc->runway || !style || !wrote)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "mapGlyphsViaWordMap");
    auto* input = static_cast<KVNInputMap*>(dpGetInputMap());
    if (!input || !text) return 0;
    DPVisObj* partObject = dpTextGetNumSplitParts(text) > 0 ? dpTextGetSplitPart(text, part) : text;
    DPFont* font = dpTextGetFont(partObject ? partObject : text);
    char fontName[100];
    if (!font || dpFontGetName(font, fontName, sizeof fontName) != 0 || !fontName[0]) return 0;
    const KVNFontMap* entry = kvnInputMapFind(input, fontName);
    if (!entry || entry->ignore || !entry->glyphNames) return 0;
    PartChars chars = partChars(text, part);
    KVN_ON_EXIT { free(chars.owned); };
    *wrote = 1;
    if (!chars.chars) return 0;
    const ichar* start = nullptr;
    const ichar* end = nullptr;
    const ichar* format = nullptr;
    kvnInputMapGetGlyphFormat(input, fontName, &start, &end, &format);
    KVNOutputMap* map = styleGetOutputMap(style);
    const double angle = dpTextGetAngle(text);
    for (uint64_t i = 0; i < chars.chars->count; i++) {
        const CharStringEntry& c = chars.chars->chars[i];
        if (dpTextCharIsSkipped(&c)) continue;
        if (c.code > 255 && !format) {
            if (int rc = writeCharText(doc, map, input, fontName, font, c.code)) return rc;
            continue;
        }
        KVNPageGlyph& glyph = page->currentGlyph;
        glyph.name[0] = 0;
        dpFontGetCharName(font, c.code, glyph.name);
        glyph.code = c.code;
        glyph.unicode = uint16_t(dpFontCodeToUnicode(font, c.code));
        glyph.angle = angle;
        if (strcmp(glyph.name, "space") == 0) {
            static const ichar kSpace[] = {' ', 0};
            if (int rc = kvnDocWriteText(doc, map, kSpace)) return rc;
            continue;
        }
        if (!format) {
            if (int rc = writeGlyphString(doc, style, map, start, glyph.name, end)) return rc;
            continue;
        }
        // The template reads this character's box and font; the galley's box
        // and the style's font come back after it.
        const DPRect area = page->geometry.outputArea;
        void* styleFont = style->curFont;
        page->geometry.outputArea = charBox(page, text, chars.base + int32_t(i));
        style->curFont = font;
        const int rc = kvnDocWriteTemplate(doc, style, format);
        page->geometry.outputArea = area;
        style->curFont = styleFont;
        if (rc) return rc;
    }
    return 0;
}
