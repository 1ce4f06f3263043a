/*
 * Writes the text a font's codes now read as back into the font's PDF dictionary.
 * dpFontUpdateEncoding acts only when the ToUnicode CMap is marked modified: it collects one text
 * per code in a temporary table, installs it as the engine's input map and calls
 * loadExistingDifferencesArray. That call finds the table again by font name and, going by the
 * kind of font program, either rewrites the Differences or hands over to dpFontWriteToUnicodeCMap.
 * Both writers then reload their result into the DPFont record, reset its Unicode caches and mark
 * the document modified. The input map is shared engine state, so the previous one is put back on
 * exit.
 */
#include "dpd/font/dpfontedit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontencoding.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/dptype0convert.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/utils_path.h"

namespace {

enum { kNameSize = 512 };

// The table of the font's name in the input map: the map made under exactly
// that name first (a font name may hold pattern characters), else the one
// whose pattern matches it.
KVNOutputMap* tableFor(KVNInputMap* set, const char* name) {
    if (!set) return nullptr;
    for (KVNFontMap* m = set->maps; m; m = m->next)
        if (m->name && strcmp(m->name, name) == 0) return m->table;
    KVNFontMap* m = kvnInputMapFind(set, name);
    return m ? m->table : nullptr;
}

// The codes whose text is written: with a CIDToGID array the CIDs that show
// a glyph; otherwise every one-byte code, or the codes the ToUnicode CMap of
// a two-byte font maps.
std::vector<int> codesToWrite(DPFont* font) {
    // The CIDToGID array decides first, whatever the code length. A two-byte font with neither
    // that array nor a ToUnicode CMap gives an empty list, so its table receives no text.
    std::vector<int> codes;
    if (font->cidToGid) {
        for (int32_t i = 0; i < font->cidToGidCount; i++)
            if (font->cidToGid[i]) codes.push_back(int(i));
    } else if (!dpFontHasTwoByteCodes(font)) {
        for (int c = 0; c < 256; c++) codes.push_back(c);
    } else if (font->toUnicode) {
        for (int c = 0; c <= 0xFFFF; c++)
            if (dpCMapCodeIsMapped(font->toUnicode, uint32_t(c))) codes.push_back(c);
    }
    return codes;
}

// Writes each 16-bit unit as four upper-case digits with nothing between them, the form a bfchar
// destination needs. The two units of "fi", 0x66 and 0x69, become 00660069.
std::string hexUnits(const ichar* text) {
    std::string out;
    char unit[8];
    for (; *text; text++) {
        snprintf(unit, sizeof unit, "%04X", unsigned(*text));
        out += unit;
    }
    return out;
}

struct Pair {
    int code;
    const ichar* text;  // borrowed from the table, or the space below
};

const ichar kSpace[] = {0x20, 0};

// The CMap text for the table's entries.
int cmapText(DPFont* font, KVNOutputMap* table, const char* name, int oneByte, std::string* out) {
    char escaped[2 * kNameSize];
    dpCMapNameEscape(name, escaped, sizeof escaped);
    std::string& s = *out;
    if (oneByte)
        s = std::string(
                "/CIDInit /ProcSet findresource\nbegin\n12 dict begin\nbegincmap\n"
                "/CMapType 2 def\n/CMapName /R") +
            escaped + " def\n1 begincodespacerange\n<00> <ff> endcodespacerange\n";
    else
        s = std::string(
                "/CIDInit /ProcSet findresource begin\n\n12 dict begin\n\nbegincmap\n\n"
                "/CIDSystemInfo 3 dict dup begin\n  /Registry (Adobe) def\n"
                "  /Ordering (Identity) def\n  /Supplement 0 def\nend def\n\n/CMapName /") +
            escaped +
            "-UCS def\n/CMapVersion 10.001 def\n/CMapType 2 def\n/WMode 0 def\n\n"
            "1 begincodespacerange\n  <0000> <FFFF>\nendcodespacerange\n\n";
    if (!table) return KVN_FAIL(KVN_ERR_NOT_EXIST, "unable to get simple mappings lut");

    // The pairs are gathered in ascending code order, and both the search for the space's place
    // and the grouping into blocks below rely on that. Codes with a null or empty text get no
    // pair.
    std::vector<Pair> pairs;
    bool hasSpace = false;
    int last = oneByte ? 0xFF : 0xFFFF;
    for (int c = 0; c <= last; c++) {
        const ichar* t = table->table[c];
        if (!t || !*t) continue;
        pairs.push_back({c, t});
        if (t[0] == 0x20 && t[1] == 0) hasSpace = true;
    }
    if (!hasSpace) {
        // The engine's synthetic space (U+E001) is no code of the font.
        int space;
        {
            // A failed search for the space code must not make the save fail. The error is
            // tolerated only when none was pending before the search, so an earlier error is not
            // swallowed.
            KVNErrorKeeper kept;
            space = dpFontUnicodeToCode(font, 0x20, 0);
            // The answer for a font whose space glyph is flagged is the
            // engine's synthetic space, no code of the font: its ToUnicode
            // map tells the code then.
            if ((space < 0 || space == DP_UNICODE_SPACE) && font->toUnicode)
                space = dpCMapUnicodeToCode(font->toUnicode, font, 0x20);
            if (!kept.code() && kvnErrorCode())
                kvnErrorTolerate("a font without a space code gains no space pair");
        }
        // The code must fit the CMap's code length: a space found at 0x0120 is dropped from a
        // one-byte CMap, where last is 0xFF. The insertion keeps the list sorted.
        if (space >= 0 && space <= last && space != DP_UNICODE_SPACE) {
            auto at = std::upper_bound(pairs.begin(), pairs.end(), space,
                                       [](int code, const Pair& p) { return code < p.code; });
            pairs.insert(at, Pair{space, kSpace});
        }
    }
    char line[32];
    // A block ends after 100 pairs or where the high byte changes. With 256 one-byte pairs the
    // blocks hold 100, 100 and 56; the codes 00FE, 00FF and 0100 give a block of two and a block
    // of one. The count has to be known before the block's header is written, hence the
    // look-ahead.
    for (size_t i = 0; i < pairs.size();) {
        size_t end = i + 1;
        while (end < pairs.size() && end - i < 100 &&
               (pairs[end].code & 0xFF00) == (pairs[i].code & 0xFF00))
            end++;
        snprintf(line, sizeof line, "%d beginbfchar\n", int(end - i));
        s += line;
        for (; i < end; i++) {
            snprintf(line, sizeof line, oneByte ? "<%02X> <" : "<%04X> <", unsigned(pairs[i].code));
            s += line + hexUnits(pairs[i].text) + ">\n";
        }
        s += "endbfchar\n\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource "
         "pop\nend\nend\n\n%%EndResource\n%%EOF\n";
    return 0;
}

// Whether another record of the document than `font` holds the CMap.
bool cmapInUse(DPDOC* doc, DPFont* font, DPCMap* cmap) {
    for (DPFont* f = doc->fontChain; f; f = f->next) {
        // For the font itself toUnicode is left out of the test, because the caller has already
        // put the new map there. Its other three fields may still point to the old map, which must
        // then not be freed.
        if (f == font) {
            if (f->encodingCMap == cmap || f->replacementToUnicode == cmap || f->ucs2CMap == cmap)
                return true;
            continue;
        }
        if (f->toUnicode == cmap || f->encodingCMap == cmap || f->replacementToUnicode == cmap ||
            f->ucs2CMap == cmap)
            return true;
    }
    return false;
}

// The Encoding dictionary of the font, or none.
DPDict* encodingDict(DPDOC* doc, DPFont* font) {
    return dpObjAsDict(dpDocDictValue(doc, font->dict, "Encoding"));
}

// Steps of the Differences rewrite; 0, 31 or the error code.
int writeDifferences(DPDOC* doc, DPFont* font, KVNOutputMap* table) {
    DPCMap* cmap = font->toUnicode;
    // Holds a PDFDocEncoding value for each font code, where 0 means the code gets no name. The
    // old Differences fill it first and the table then overwrites, so a code the table cannot
    // express keeps its old glyph.
    uint8_t pdfDoc[256] = {};
    auto fail = [cmap](int rc) {
        dpCMapSetModified(cmap, 0);
        return rc;
    };
    if (DPDict* enc = encodingDict(doc, font)) {
        DPObj* diffs = dpDocDictValue(doc, enc, "Differences");
        if (diffs && diffs->type == DP_ARRAY) {
            int code = 0;
            for (int32_t i = 0; i < dpArrayLen(diffs->u.array); i++) {
                DPObj* v = dpDocResolve(doc, dpArrayGetObj(diffs->u.array, i));
                if (!v) continue;
                if (v->type == DP_INT) {
                    code = v->u.i;
                    continue;
                }
                if (v->type != DP_NAME) continue;
                if (code < 0 || code > 255) {
                    kvnDebug(__FILE__, __LINE__,
                             "*** loadExistingDifferencesArray: Ignoring glyph, map overrun %d\n",
                             code);
                    code++;
                    continue;
                }
                // One name that cannot be turned into a code stops the whole rewrite, before
                // anything in the font dictionary has been touched.
                int c = dpGlyphNameToCode(font, dpNameGetStr(v->u.name));
                if (c < 0)
                    return fail(KVN_FAIL(KVN_ERR_CANCEL, "unable to map char to pdfDocEncoding"));
                pdfDoc[code++] = uint8_t(c);
            }
        }
    }
    int first = font->firstChar, last = std::min<int>(font->lastChar, 255);
    if (last < first) return KVN_ERR_CANCEL;
    int counted = 0;
    for (int i = first; i <= last; i++) {
        const ichar* t = table->table[i];
        // Only a text of exactly one unit that converts to one PDFDoc byte can be expressed as a
        // glyph name. A code reading as two units, such as "f" and "i", is logged and keeps what
        // the old Differences gave it.
        if (t && t[0] && !t[1] && t[0] != DP_UNICODE_SPACE) {
            uint8_t bytes[5];
            if (dpUnicodeToPDFDocFallback(t[0], bytes, sizeof bytes) == 1) {
                pdfDoc[i] = bytes[0];
                counted++;
                continue;
            }
        }
        kvnDebug(__FILE__, __LINE__, "Unable to map char %d to pdfDoc Encoding\n", i);
    }
    // Without a single code taken from the table there is no new information, so the old encoding
    // stays as it is.
    if (!counted) return KVN_ERR_CANCEL;

    DPArray* diffs = dpArrayCreate(doc, 0);
    if (!diffs) return fail(kvnErrorOr(KVN_ERR_NO_MEMORY));
    bool coded = dpFontHasCodedGlyphNames(font);
    DPObj v;
    for (int j = first; j <= last; j++) {
        if (!pdfDoc[j]) continue;
        // A number is written only where a run of named codes starts, since the names after it
        // count up by themselves. With codes 65, 66 and 68 named, the array is 65, name, name, 68,
        // name.
        if ((j == first || !pdfDoc[j - 1]) && dpArrayAppend(diffs, dpObjSetInt(j, &v)))
            return fail(kvnErrorOr(KVN_ERR_NO_MEMORY));
        char* gnn = coded ? dpFontGetGnnCharName(font, pdfDoc[j]) : nullptr;
        KVN_ON_EXIT { free(gnn); };
        const char* name = coded ? gnn : dpGlyphPDFDocName(pdfDoc[j]);
        if (!name) return fail(KVN_FAIL(KVN_ERR_CANCEL, "no glyph name for character index"));
        if (dpArrayAppend(diffs, dpObjSetName(name, &v)))
            return fail(kvnErrorOr(KVN_ERR_NO_MEMORY));
    }
    // The new dictionary has no BaseEncoding, so only the codes in the array are named by it. It
    // is filled completely before the font refers to it, and dpFontLoadEncoding then rebuilds the
    // record's glyph names from it.
    DPDict* enc = dpDictCreateIndirect(doc);
    if (!enc || dpDictPutValue(enc, "Type", dpObjSetName("Encoding", &v)) ||
        dpDictPutValue(enc, "Differences", dpObjSetArray(diffs, &v)) ||
        dpDictPutRef(font->dict, "Encoding", enc->id))
        return fail(kvnErrorOr(KVN_ERR_NO_MEMORY));
    if (int rc = dpFontLoadEncoding(doc, font, 0)) return fail(rc);
    dpFontResetUnicodeCaches(font);
    dpDocSetModified(doc);
    dpCMapSetModified(cmap, 0);
    return 0;
}

}  // namespace

int dpFontHasTwoByteCodes(const DPFont* font) {
    return font && (font->kind & DP_FONT_CID_MASK) ? 1 : 0;
}

int dpFontCodeUnits(DPFont* font, int code, uint16_t* out) {
    if (!font || !out || code < 0 || code > 0xFFFF) return 0;
    // A mapped code is answered by the CMap alone: an empty destination gives 0 and does not fall
    // back to the font's own decoding.
    if (font->toUnicode && dpCMapCodeIsMapped(font->toUnicode, uint32_t(code)))
        return dpCMapChainLookup(font->toUnicode, font, out, DP_CODE_UNITS_MAX, uint32_t(code));
    // A code of a simple font without a glyph reads as nothing.
    if (!dpFontHasTwoByteCodes(font) && (code > 255 || !font->glyphNames[code])) return 0;
    CharString* in = csalloc(1, nullptr);
    if (!in) return 0;
    KVN_ON_EXIT { free(in); };
    in->chars[0].code = in->chars[0].code2 = uint16_t(code);
    in->count = 1;
    CharString* r = dpFontCodesToUnicode(font, in);
    if (!r) return 0;
    KVN_ON_EXIT { free(r); };
    // The decoding may give more units than the caller's buffer holds, so the rest is cut off at
    // DP_CODE_UNITS_MAX. A single zero unit counts as no text.
    int n = int(std::min<uint64_t>(r->count, DP_CODE_UNITS_MAX));
    for (int i = 0; i < n; i++) out[i] = r->chars[i].code;
    return n == 1 && out[0] == 0 ? 0 : n;
}

int dpFontUpdateEncoding(DPFont* font) {
    if (!font || !dpCMapIsModified(font->toUnicode)) return 0;
    KVNInputMap* set = kvnInputMapCreate();
    if (!set) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnInputMapFree(set); };
    char name[kNameSize];
    if (int rc = dpFontGetName(font, name, sizeof name)) return rc;
    // The caches are reset before any code is read, so that texts remembered from before the CMap
    // was changed do not end up in the new table.
    dpFontResetUnicodeCaches(font);
    KVNFontMap* map = kvnInputMapSetTable(set, name);
    if (!map) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A new table reads the engine's synthetic space as a space; only the
    // font's own codes belong in this one.
    kvnOutputMapSet(map->table, DP_UNICODE_SPACE, nullptr);
    // The extra element is for the terminating zero: a text may fill all DP_CODE_UNITS_MAX units,
    // and the table takes it as a zero-terminated string.
    uint16_t units[DP_CODE_UNITS_MAX + 1];
    ichar text[DP_CODE_UNITS_MAX + 1];
    for (int code : codesToWrite(font)) {
        int n = dpFontCodeUnits(font, code, units);
        if (n <= 0) continue;
        for (int i = 0; i < n; i++) text[i] = ichar(units[i]);
        text[n] = 0;
        if (kvnOutputMapSet(map->table, ichar(code), text))
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpFontUpdateEncoding");
    }
    DPDOC* doc = font->dict ? font->dict->doc : nullptr;
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_DATA, "Bad Arguments to dpFontUpdateEncoding");
    // The rewrite looks its table up through the engine's input map, so the set is installed just
    // for this call. The exit blocks run in reverse order: the previous map is back in place
    // before the set is freed.
    void* previous = dpSetInputMap(set);
    KVN_ON_EXIT { dpSetInputMap(previous); };
    return loadExistingDifferencesArray(doc, font);
}

int loadExistingDifferencesArray(DPDOC* doc, DPFont* font) {
    if (!doc || !font) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No document or font");
    char name[kNameSize];
    if (int rc = dpFontGetName(font, name, sizeof name)) return rc;
    KVNOutputMap* table = tableFor(static_cast<KVNInputMap*>(dpGetInputMap()), name);
    if (!table) return KVN_ERR_CANCEL;
    // The program tells Type 1 and CFF fonts, whose encoding can be written
    // as glyph names; without one the record's kind says how long the codes
    // are.
    int kind;
    {
        // Loading the program is only a way to learn its kind, so failure is acceptable here. An
        // error that was already pending is left for the caller to see.
        KVNErrorKeeper kept;
        RawFontStruct* raw = dpFontLoadRawFont(font, nullptr);
        if (!kept.code() && kvnErrorCode())
            kvnErrorTolerate("a font without a program is written by its record's kind");
        kind = raw ? raw->kind : -1;
    }
    // The two-byte test comes first, so a composite font gets two-byte codes whatever other kind
    // bits it has. Anything that is not composite, Type 3 or Type 1 is handled as TrueType.
    if (kind < 0)
        kind = dpFontHasTwoByteCodes(font)    ? DP_RAW_CID_TRUETYPE
               : (font->kind & DP_FONT_TYPE3) ? DP_RAW_TYPE3
               : (font->kind & DP_FONT_TYPE1) ? DP_RAW_TYPE1
                                              : DP_RAW_TRUETYPE;
    switch (kind) {
    case DP_RAW_TYPE1:
    case DP_RAW_CFF:
        // Differences serve only when the dictionary has no ToUnicode entry and the glyph names
        // are known. Otherwise a Type 1 or CFF font falls through and gets a one-byte ToUnicode
        // CMap like the other simple fonts.
        if (!dpDictValue(font->dict, "ToUnicode") && !font->unknownGlyphNames)
            return writeDifferences(doc, font, table);
        [[fallthrough]];
    case DP_RAW_TRUETYPE:
    case DP_RAW_TYPE3:
        if (DPDict* enc = encodingDict(doc, font)) {
            DPObj* diffs = dpDocDictValue(doc, enc, "Differences");
            // A Differences entry that does not resolve to an array is removed before the CMap is
            // written; a proper array is kept.
            if (dpDictRawValue(enc, "Differences") && (!diffs || diffs->type != DP_ARRAY))
                dpDictRemoveKey(enc, "Differences");
        }
        return dpFontWriteToUnicodeCMap(doc, font, table, name, 1);
    case DP_RAW_CID_CFF:
    case DP_RAW_CID_TRUETYPE: return dpFontWriteToUnicodeCMap(doc, font, table, name, 0);
    default: return KVN_ERR_CANCEL;
    }
}

int dpFontWriteToUnicodeCMap(DPDOC* doc, DPFont* font, KVNOutputMap* table, const char* name,
                             int oneByte) {
    if (!doc || !font || !font->dict || !name) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No font");
    // The flag is cleared however the writing ends: a failure is not tried
    // again at every save.
    KVN_ON_EXIT { dpCMapSetModified(font->toUnicode, 0); };
    char path[KVN_PATH_SIZE];
    if (kvnTempFile(path)) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    dpDocAddTempFile(doc, path);
    FILE* file = fopen(path, "wb");
    if (!file)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s': %s", path, strerror(errno));
    std::string text;
    // The result is examined only after fclose, so the file is closed on the error path too. A
    // failing fclose counts as a short write, because buffered data may reach the disk only then.
    int rc = cmapText(font, table, name, oneByte, &text);
    bool written = rc == 0 && fwrite(text.data(), 1, text.size(), file) == text.size();
    if (fclose(file) != 0) written = false;
    if (rc) return rc;
    if (!written) return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Short write to '%s'", path);

    DPStream* stream = _compressFile(doc, path, sizeof path, nullptr, "dpFontWriteToUnicodeCMap");
    dpDocAddTempFile(doc, path);
    if (!stream) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    // The old value is copied out of the dictionary before the new reference replaces it. If the
    // new stream cannot be read back, the copy is put back, or the key is removed when there was
    // none.
    DPObj* old = dpDictRawValue(font->dict, "ToUnicode");
    DPObj previous{};
    bool hadOne = old != nullptr;
    if (old) previous = *old;
    if (dpDictPutRef(font->dict, "ToUnicode", dpStreamGetId(stream)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPCMap* fresh = nullptr;
    dpFontReadToUnicodeMap(doc, font->dict, &fresh);
    if (!fresh) {
        // The font keeps the map it had.
        if (hadOne)
            dpDictPutValue(font->dict, "ToUnicode", &previous);
        else
            dpDictRemoveKey(font->dict, "ToUnicode");
        return KVN_FAIL(KVN_ERR_PARSE, "The new ToUnicode map of %s cannot be read", name);
    }
    dpDictSetUIDProtect(font->dict, 1);
    // The new map is stored before the old one is tested and freed, so the record never points to
    // freed memory. The exit block above reads font->toUnicode when it runs, so on success it
    // clears the flag of the new map.
    DPCMap* was = font->toUnicode;
    font->toUnicode = fresh;
    if (was && !cmapInUse(doc, font, was)) dpCMapFree(was);
    dpFontResetUnicodeCaches(font);
    dpDocSetModified(doc);
    return 0;
}
