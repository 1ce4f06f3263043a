// FreeType glue: faces, charmap choice and codes to glyph indices. Bitmaps
// and advances are in dpfreetype_render.cpp.
#include "dpd/font/program/dpfreetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/file/dpdoc.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetypepriv.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

// Opens a font's program as a FreeType face, settles which charmap is current, and turns codes or
// Unicode values into glyph indices. The raw font has to be loaded first; dpFtGlyphDataCreate then
// fetches the program bytes, opens the face, has a charmap chosen by the raw font's kind and keeps
// the face in font->ftData for later calls. The code look-ups branch on the same kind and rely on
// the charmap chosen, so selection and look-up must change together. Differences arrays become
// sorted pairs cached on the font, which serve conversion between codes and Unicode.
constexpr FT_Encoding kUnic = FT_ENCODING_UNICODE;

// For the two CID kinds the descriptor belongs to the first descendant, not to the composite font.
// The font's own entry is the fallback when DescendantFonts is missing or empty, but not when its
// first element fails to resolve to a dictionary.
DPDict* fontDescriptor(DPDOC* doc, DPFont* font, int rawKind) {
    DPDict* dict = font->dict;
    if (!dict) return nullptr;
    if (rawKind == DP_RAW_CID_CFF || rawKind == DP_RAW_CID_TRUETYPE) {
        DPObj* kids = dpDocDictValue(doc, dict, "DescendantFonts");
        if (kids && kids->type == DP_ARRAY && kids->u.array && kids->u.array->count > 0) {
            DPDict* first = dpObjAsDict(dpDocResolve(doc, &kids->u.array->vector[0]));
            if (!first) return nullptr;
            return dpObjAsDict(dpDocDictValue(doc, first, "FontDescriptor"));
        }
    }
    return dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor"));
}

// The program bytes of the raw font, read once into the document arena.
bool programBytes(DPDOC* doc, DPFont* font, RawFontStruct* raw) {
    // The bytes and length are stored on the raw font only when both are non-zero, so a failed
    // read leaves nothing behind and the next call tries again. A program file path takes
    // precedence over an embedded stream.
    if (raw->programBytes && raw->programLength) return true;
    uint64_t length = 0;
    uint8_t* bytes = nullptr;
    if (font->programFilePath) {
        bytes = dpFontFileToArena(font->programFilePath, doc->arena, &length);
    } else {
        int kind = raw->kind;
        DPDict* desc = nullptr;
        if (kind == DP_RAW_TYPE1 || kind == DP_RAW_CFF || kind == DP_RAW_TRUETYPE ||
            kind == DP_RAW_CID_CFF || kind == DP_RAW_CID_TRUETYPE)
            desc = fontDescriptor(doc, font, kind);
        if (!desc) return false;
        DPObj* v = nullptr;
        for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
            v = dpDocDictValue(doc, desc, key);
            if (v && v->type == DP_STREAM) break;
            // Reset so that a value of another type under the last key does not leave the loop
            // looking like a stream.
            v = nullptr;
        }
        if (!v) return false;
        bytes = loadFontToBuffer(v->u.stream, doc->arena, &length);
    }
    if (!bytes || !length) return false;
    raw->programBytes = bytes;
    raw->programLength = length;
    return true;
}

// 4 is the Symbolic bit of a PDF font descriptor's Flags.
bool isSymbolic(const DPFont* font) { return (font->descriptorFlags & 4) != 0; }

// The Encoding entry of the font dictionary, resolved.
DPObj* encodingValue(DPFont* font) {
    return font->dict ? dpDocDictValue(font->dict->doc, font->dict, "Encoding") : nullptr;
}

bool encodingIsName(DPFont* font, const char* name) {
    DPObj* e = encodingValue(font);
    return e && dpObjIsName(e, name);
}

bool baseEncodingIs(DPFont* font, const char* name) {
    DPDict* e = dpObjAsDict(encodingValue(font));
    return e && dpObjIsName(dpDictValue(e, "BaseEncoding"), name);
}

bool hasBaseEncoding(DPFont* font) {
    DPDict* e = dpObjAsDict(encodingValue(font));
    return e && dpDictValue(e, "BaseEncoding");
}

bool dictSubtypeIs(DPDict* dict, const char* subtype) {
    return dict && dpObjIsName(dpDictValue(dict, "Subtype"), subtype);
}

// A negative encoding matches any encoding of the platform.
bool faceHasCmap(FT_Face face, int platform, int encoding) {
    for (int i = 0; i < face->num_charmaps; i++)
        if (face->charmaps[i]->platform_id == platform &&
            (encoding < 0 || face->charmaps[i]->encoding_id == encoding))
            return true;
    return false;
}

bool charmapIs(FT_Face face, int platform, int encoding) {
    return face->charmap && face->charmap->platform_id == platform &&
           face->charmap->encoding_id == encoding;
}

bool rawUsesSymbolCmap(const RawFontStruct* raw) {
    return raw && raw->trueType && raw->trueType->platform == 3 && raw->trueType->encoding == 0;
}

// Whether a (1,0) charmap of a TrueType face is taken at once.
bool macCmapTakenAtOnce(DPFont* font, RawFontStruct* raw) {
    int enc = font->encodingKind;
    if (font->toUnicode && !font->differencesWithoutBase &&
        (enc == DP_ENC_MACROMAN || enc == DP_ENC_WINANSI)) {
        bool wide = font->wideUnicode != 0;
        if (font->manyToOne && !wide) return true;
        if (!font->manyToOne && wide) {
            bool ucs = font->toUnicode && strstr(font->toUnicode->name, "UCS") != nullptr;
            bool byteRange = font->firstChar == 0 && font->lastChar == 255;
            // Reads as: take it when ToUnicode is not a UCS map and the font spans exactly codes 0
            // to 255, or when the font has no Encoding at all. A font with codes 32 to 255 and an
            // Encoding therefore falls through to the symbolic test below.
            if (!(ucs || !byteRange) || !encodingValue(font)) return true;
        }
    }
    return isSymbolic(font) && raw && raw->trueType && raw->trueType->macCmap;
}

// The error code is only returned, not recorded. dpFtGlyphDataCreate depends on the difference: it
// gives up a face only when an error was recorded too.
int selectOrFail(FT_Face face, FT_CharMap cm) {
    return FT_Set_Charmap(face, cm) ? KVN_ERR_TYPE_CHECK : 0;
}

// Preference order: (3,1) wins as soon as it is met, then the last platform 0 charmap, then (3,0),
// then (1,0). For charmaps (1,0), (3,0), (0,3) the candidate moves from 0 to 1 to 2, and the last
// is selected. With no candidate the charmap FreeType set stays and the answer is 0.
int chooseTrueType(FT_Face face, DPFont* font, RawFontStruct* raw) {
    int candidate = -1;
    for (int i = 0; i < face->num_charmaps; i++) {
        FT_CharMap cm = face->charmaps[i];
        int p = cm->platform_id, e = cm->encoding_id;
        if (p == 3 && e == 1) return selectOrFail(face, cm);
        if (p == 0) {
            candidate = i;
        } else if (p == 3 && e == 0) {
            if (candidate < 0 || face->charmaps[candidate]->platform_id != 0) candidate = i;
        } else if (p == 1 && e == 0 && candidate < 0) {
            // This ends the search before a later (3,1) is seen. It is reached only while there is
            // no candidate, so a platform 0 or (3,0) charmap placed earlier keeps the test from
            // running.
            if (font && macCmapTakenAtOnce(font, raw)) return selectOrFail(face, cm);
            candidate = i;
        }
    }
    return candidate >= 0 ? selectOrFail(face, face->charmaps[candidate]) : 0;
}

// Walks the charmaps in face order and may select several in turn, each replacing the one before,
// so the last selection holds unless a case returns early. `selected` records that an earlier
// charmap was taken, which makes the custom charmap harder to choose.
int chooseType1(FT_Face face, DPFont* font, RawFontStruct* raw) {
    if (face->num_charmaps == 1)
        return FT_Select_Charmap(face, face->charmaps[0]->encoding) ? KVN_ERR_TYPE_CHECK : 0;
    bool selected = false;
    bool diffs = font && font->hasDifferences;
    int rawKind = raw ? raw->kind : 0;
    for (int i = 0; i < face->num_charmaps; i++) {
        FT_CharMap cm = face->charmaps[i];
        switch (cm->encoding) {
        case FT_ENCODING_UNICODE: {
            if (!raw) break;
            if (int rc = selectOrFail(face, cm)) return rc;
            // A system substitute stops at its Unicode charmap, unless Differences apply and the
            // font has a ToUnicode map or begins below code 32. Otherwise the walk continues and
            // an Adobe charmap may replace this one.
            bool ends = raw->systemSubstitute &&
                        (!diffs || (font && !font->toUnicode && font->firstChar >= 32));
            if (ends) return 0;
            selected = true;
            break;
        }
        case FT_ENCODING_ADOBE_STANDARD:
            // With Differences and a (3,1) charmap in the face, the standard charmap is passed
            // over, so the Unicode one can stay current. FreeType's own Adobe standard charmap
            // (7,0), or a WinAnsi BaseEncoding, keeps it in play and falls into the selection
            // below.
            if (diffs && faceHasCmap(face, 3, 1) &&
                !(cm->platform_id == 7 && cm->encoding_id == 0) &&
                !baseEncodingIs(font, "WinAnsiEncoding"))
                break;
            [[fallthrough]];
        case FT_ENCODING_ADOBE_EXPERT:
        case FT_ENCODING_ADOBE_LATIN_1:
            if (int rc = selectOrFail(face, cm)) return rc;
            if (diffs) return 0;
            selected = true;
            break;
        case FT_ENCODING_ADOBE_CUSTOM: {
            bool take = false;
            int enc = font ? font->encodingKind : 0;
            // Taking the custom charmap ends the walk. If Unicode was selected earlier, one of the
            // font conditions has to hold: for example, a Type 1 font whose first code is 32
            // switches to custom because 32 < 34, while one starting at 65 without Differences
            // keeps Unicode. A missing font can only take it through `!selected`.
            if ((rawKind == DP_RAW_CFF || rawKind == DP_RAW_TRUETYPE) && font && isSymbolic(font) &&
                (font->differencesWithoutBase || (enc != DP_ENC_MACROMAN && enc != DP_ENC_WINANSI)))
                take = true;
            else if (!selected)
                take = true;
            else if (diffs && hasBaseEncoding(font))
                take = true;
            else if (rawKind == DP_RAW_CFF && diffs && font && font->differencesWithoutBase)
                take = true;
            else if (rawKind == DP_RAW_TYPE1 && font &&
                     (font->firstChar < 34 || (font->differencesWithoutBase && font->toUnicode)))
                take = true;
            if (take) return selectOrFail(face, cm);
            break;
        }
        default: break;
        }
    }
    return 0;
}

// A Unicode value through the face's current charmap, then the symbol range.
FT_UInt charIndexWithSymbolRetry(FT_Face face, FT_ULong code) {
    // Symbol charmaps usually hold their glyphs from U+F000 upward, so 0x41 is tried again as
    // 0xF041. FreeType answers 0 for a code without a glyph, and also when no charmap is current.
    FT_UInt g = FT_Get_Char_Index(face, code);
    if (!g) g = FT_Get_Char_Index(face, code | 0xF000);
    return g;
}

int cidCodeToGlyph(DPFont* font, FT_Face face, int code, int noSpaceTest) {
    if (face->charmap) {
        FT_UInt g = charIndexWithSymbolRetry(face, FT_ULong(code));
        if (g) return int(g);
        FT_CharMap saved = face->charmap;
        // With the charmap cleared, the nested call skips this branch and goes by CID, so the
        // recursion is one level deep. The charmap must be put back because later look-ups use the
        // same face.
        face->charmap = nullptr;
        int answer = cidCodeToGlyph(font, face, code, noSpaceTest);
        face->charmap = saved;
        return answer;
    }
    bool identity = dpFontIsIdentity(font) != 0;
    int cid = code;
    if (!identity && font->encodingCMap) {
        uint16_t out[4] = {};
        KVNErrorKeeper kept;  // an unmapped code is no failure of the look-up
        // The code stands in as the CID when the CMap has no mapping for it.
        if (dpCMapChainLookup(font->encodingCMap, font, out, 4, uint32_t(code)) > 0) cid = out[0];
    }
    int gid = cid;
    // A CID past the end of the map is its own glyph index: with 100 entries, CID 250 gives glyph
    // 250.
    if (font->cidToGid) gid = cid < font->cidToGidCount ? font->cidToGid[cid] : cid;
    // Glyph 0 for a non-zero CID means the map has no glyph for it. In an identity font, code 65
    // then gives 65, or -1 when noSpaceTest is set, while code 32 gives -1, or 0 when it is set.
    // Other fonts fall back to the CID.
    if (gid == 0 && cid != 0) {
        if (identity) {
            // Code 32 shows no glyph of its own unless the caller asks
            // without the space test; other codes then show nothing.
            if (code == 32) return noSpaceTest ? 0 : -1;
            return noSpaceTest ? -1 : code;
        }
        return cid;
    }
    return gid;
}

int trueTypeCode(DPFont* font, FT_Face face, RawFontStruct* raw, int code) {
    FT_ULong look = FT_ULong(code);
    // Recoding applies only when the face has a single charmap, it is Apple Roman, and the font
    // names WinAnsiEncoding. In other cases the code goes to the current charmap as it is.
    if (face->num_charmaps == 1 && face->charmap &&
        face->charmap->encoding == FT_ENCODING_APPLE_ROMAN &&
        !dpFtUseUnicodeLookup(face, font, raw->kind) && encodingIsName(font, "WinAnsiEncoding") &&
        code <= 256) {
        int enc = font->encodingKind;
        const DPTrueTypeData* tt = raw->trueType;
        bool postNames = tt && (!tt->glyphNames.empty() || tt->postFormat1);
        if (enc == DP_ENC_MACROMAN || enc == DP_ENC_WINANSI) {
            if (charmapIs(face, 1, 0)) {
                // The charmap is keyed by Mac Roman codes, so é, which is 0xE9 in WinAnsi, has to
                // be looked up as 0x8E. A character with no Mac Roman code has no glyph here.
                int mac = dpGlyphRecodeChar(code, enc, DP_ENC_MACROMAN);
                if (!mac) return -1;
                look = FT_ULong(mac);
            } else if (charmapIs(face, 3, 1) || face->charmap->platform_id == 0) {
                int u = dpTrueTypeEncodedUnicode(code, enc);
                if (!u) return -1;
                look = FT_ULong(u);
            }
        } else if (enc <= DP_ENC_SYMBOL && postNames) {
            return -1;
        } else {
            const char* name = code < 256 ? font->glyphNames[code] : nullptr;
            if (postNames && enc <= DP_ENC_SYMBOL && name) {
                int g = dpTrueTypeGlyphNameIndex(tt, name);
                if (g > 0) return g;
            }
        }
    }
    FT_UInt g = FT_Get_Char_Index(face, look);
    // The second try starts from the original code, not from the recoded value, since symbol
    // ranges follow the font's own codes.
    if (!g) g = FT_Get_Char_Index(face, FT_ULong(code) | 0xF000);
    return int(g);
}

bool adobeCharmap(FT_Face face) {
    if (!face->charmap) return false;
    FT_Encoding e = face->charmap->encoding;
    return e == FT_ENCODING_ADOBE_STANDARD || e == FT_ENCODING_ADOBE_CUSTOM ||
           e == FT_ENCODING_ADOBE_EXPERT || e == FT_ENCODING_ADOBE_LATIN_1;
}

// The code a glyph name has in the program's built-in encoding; -1 when the
// name is not there, -2 when the built-in encoding is empty.
int builtInCode(const RawFontStruct* raw, const char* name) {
    if (!raw->encoding || raw->encodingCount <= 0) return -2;
    bool any = false;
    // The lowest code wins when a name occurs more than once. An encoding holding nothing but
    // .notdef counts as empty, which the caller handles differently from a name that is merely
    // absent.
    for (int32_t i = 0; i < raw->encodingCount && i < 256; i++) {
        const DPObj& o = raw->encoding[i];
        if (o.type != DP_NAME || !o.u.name) continue;
        if (strcmp(o.u.name->text, ".notdef") != 0) any = true;
        if (strcmp(o.u.name->text, name) == 0) return i;
    }
    return any ? -1 : -2;
}

int type1Code(DPFont* font, FT_Face face, RawFontStruct* raw, int code) {
    // When a custom charmap is current among several, codes are looked up only for a symbolic CFF
    // or TrueType program without Differences, or when Encoding is the name NULL. Other fonts get
    // -1.
    if (face->num_charmaps > 1 && face->charmap &&
        face->charmap->encoding == FT_ENCODING_ADOBE_CUSTOM) {
        bool symbolicProgram =
            (raw->kind == DP_RAW_CFF || raw->kind == DP_RAW_TRUETYPE) && isSymbolic(font);
        if ((!symbolicProgram || font->hasDifferences) && !encodingIsName(font, "NULL")) return -1;
    }
    if (!face->charmap && raw->kind == DP_RAW_CFF) return -1;
    FT_ULong look = FT_ULong(code);
    // Adobe charmaps are keyed by the program's built-in codes, so the PDF code is translated
    // through its glyph name. If code 1 is named A and the program has A at 65, the look-up uses
    // 65.
    if (adobeCharmap(face) && code <= 256) {
        const char* name = code < 256 ? font->glyphNames[code] : nullptr;
        if (name && strcmp(name, ".notdef") != 0) {
            int at = builtInCode(raw, name);
            if (at > 0) {
                look = FT_ULong(at);
            } else if (at == 0) {
                // a name at code 0 leaves the code as it is
            } else if (at == -2) {
                look = 0;
            } else if (face->charmap->encoding != FT_ENCODING_ADOBE_CUSTOM) {
                // Adobe charmaps cover 256 codes, so 0xFFFF finds glyph 0, which
                // dpFontCodeToFtGlyph turns into -1. Under a custom charmap the code is kept
                // instead.
                look = 0xFFFF;
            }
        }
    }
    return int(FT_Get_Char_Index(face, look));
}

}  // namespace

// dpFtGlyphDataCreate reads font->rawFont and does not load it, so callers that may meet an
// unloaded font go through here first.
RawFontStruct* dpFtRawOnDemand(DPFont* font) {
    if (font->rawFont) return font->rawFont;
    KVNErrorKeeper kept;
    RawFontStruct* raw = dpFontLoadRawFont(font, nullptr);
    if (!raw && !kept.code())
        kvnErrorTolerate("a font whose program cannot be loaded has no glyphs to look up");
    return raw;
}

int dpFtCanRenderFile(const char*) { return 1; }
int dpFtCanRender() { return 1; }

FT_FaceRec_* dpFontGetFtData(DPFont* font) {
    return font ? static_cast<FT_FaceRec_*>(font->ftData) : nullptr;
}

// The font's ftData pointer is not cleared here; whoever frees a face still held there must not
// use that pointer again.
void dpFtFaceFree(FT_FaceRec_* face) {
    if (face) FT_Done_Face(face);
}

void dpFtGlyphDataFree(void* data) { dpFtFaceFree(static_cast<FT_FaceRec_*>(data)); }

int dpFtGetNumGlyphs(FT_FaceRec_* face) { return face ? int(face->num_glyphs) : 0; }
int dpFtGetNumCharmaps(FT_FaceRec_* face) { return face ? int(face->num_charmaps) : 0; }

// Returns the face already on the font, or builds it from a raw font that must be loaded by now.
// The result is stored in ftData only after the charmap step, so a failure leaves the font without
// a face.
FT_FaceRec_* dpFtGlyphDataCreate(DPDOC* doc, DPFont* font) {
    if (!font) return nullptr;
    if (font->ftData) return static_cast<FT_FaceRec_*>(font->ftData);
    RawFontStruct* raw = font->rawFont;
    if (!raw) return nullptr;
    if (!doc && font->dict) doc = font->dict->doc;
    if (!doc || !doc->sharedData || !doc->arena) return nullptr;
    if (!programBytes(doc, font, raw)) return nullptr;
    if (!dpFtScratch()) return nullptr;
    // FT_Long is 32 bits wide on some platforms, and a greater length would turn negative in the
    // cast below.
    if (raw->programLength > uint64_t(0x7FFFFFFF)) return nullptr;
    FT_Face face = nullptr;
    // FreeType reads the bytes in place: they stay in the document arena,
    // which outlives the face.
    if (FT_New_Memory_Face(doc->sharedData, raw->programBytes, FT_Long(raw->programLength), 0,
                           &face) != 0)
        return nullptr;
    // FreeType makes a Unicode charmap current when it opens a face, so a sole charmap that is
    // already current needs no choice. This also holds for CID-keyed CFF faces, which is how
    // cidCodeToGlyph can meet a face with a charmap.
    if (raw->kind == DP_RAW_CID_TRUETYPE) {
        face->charmap = nullptr;  // glyph indices come from CIDs
    } else if (!(face->charmap && face->num_charmaps == 1)) {
        // The face is discarded only if choosing failed and left an error code that was not there
        // before. When FreeType merely refuses a charmap, the face is kept.
        int before = kvnErrorCode();
        if (dpFtChooseCharmap(face, raw->kind, font) != 0 && kvnErrorCode() != 0 &&
            kvnErrorCode() != before) {
            FT_Done_Face(face);
            return nullptr;
        }
    }
    font->ftData = face;
    return face;
}

// The font may be null: the raw font is then null too, and the choice rests on the charmaps alone.
// The kind comes from the argument, not from the raw font. 0 means success, even if no charmap was
// selected.
int dpFtChooseCharmap(FT_FaceRec_* face, int rawKind, DPFont* font) {
    if (!face) return 0;
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    switch (rawKind) {
    case DP_RAW_TRUETYPE: return chooseTrueType(face, font, raw);
    case DP_RAW_TYPE1:
    case DP_RAW_CFF: return chooseType1(face, font, raw);
    case DP_RAW_CID_CFF:
    case DP_RAW_CID_TRUETYPE: face->charmap = nullptr; return 0;
    default:
        if (face->num_charmaps == 1 && FT_Select_Charmap(face, face->charmaps[0]->encoding))
            return KVN_ERR_TYPE_CHECK;
        return 0;
    }
}

// Applies the rules of dpFtGlyphDataCreate to a face that is already open: CID TrueType has no
// charmap, and a sole current charmap stays.
int dpFtSelectCharmap(FT_FaceRec_* face, int rawKind, DPFont* font) {
    if (!face) return 0;
    if (rawKind == DP_RAW_CID_TRUETYPE) {
        face->charmap = nullptr;
        return 0;
    }
    if (face->charmap && face->num_charmaps == 1) return 0;
    return dpFtChooseCharmap(face, rawKind, font);
}

int dpFtSetCharSize(FT_FaceRec_* face, const double matrix[4], double size, double scale) {
    if (!face) return 0;
    // FreeType sizes are in 1/64 point, so size 12 at scale 2 passes 1536. Zero resolutions mean
    // 72 dpi, where a point equals a pixel. If the size is refused, the transform is left alone.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(size * scale * 64.0), 0, 0) != 0) return 0;
    if (matrix && size != 0) {
        FT_Matrix m;
        // The matrix already contains the size, which FT_Set_Char_Size has applied, so it is
        // divided out: an entry of 12 at size 12 becomes 65536, which is 1.0 in 16.16. PDF order
        // is a, b, c, d, hence xy takes element 2 and yx element 1. Without a matrix the face
        // keeps its previous transform.
        m.xx = FT_Fixed(matrix[0] / size * 65536.0);
        m.xy = FT_Fixed(matrix[2] / size * 65536.0);
        m.yx = FT_Fixed(matrix[1] / size * 65536.0);
        m.yy = FT_Fixed(matrix[3] / size * 65536.0);
        FT_Set_Transform(face, &m, nullptr);
    }
    return 0;
}

// Can be 1 only while a Unicode charmap is current. Symbolic fonts with a family name are settled
// by that name, then by whether a Type 1 font has Differences; the Encoding matters for the rest.
int dpFtUseUnicodeLookup(FT_FaceRec_* face, DPFont* font, int rawKind) {
    if (!face || !font || !face->charmap || face->charmap->encoding != kUnic) return 0;
    if (isSymbolic(font) && face->family_name) {
        KVNErrorKeeper kept;  // the name test may not be built
        if (dpFontNameIsSymbolic(face->family_name, 0) == 1) return 0;
        return !(rawKind == DP_RAW_TYPE1 && font->hasDifferences);
    }
    int enc = -1;
    if (DPObj* e = encodingValue(font)) {
        if (e->type == DP_NAME && e->u.name) {
            const char* n = e->u.name->text;
            enc = strcmp(n, "MacRomanEncoding") == 0   ? DP_ENC_MACROMAN
                  : strcmp(n, "WinAnsiEncoding") == 0  ? DP_ENC_WINANSI
                  : strcmp(n, "StandardEncoding") == 0 ? DP_ENC_STANDARD
                                                       : -1;
        }
    }
    bool cffDiffs = rawKind == DP_RAW_CFF && font->hasDifferences;
    if (cffDiffs && !font->toUnicode) return 0;
    // Past this line the font has MacRomanEncoding and a ToUnicode map. For a TrueType face with
    // (3,1) current the answer is then 0, unless the face also has (1,0) and lacks (0,3).
    if (!(enc == DP_ENC_MACROMAN && font->toUnicode)) return 1;
    if (faceHasCmap(face, 1, 0) && !faceHasCmap(face, 0, 3)) return 1;
    if (cffDiffs) return 1;
    return !(rawKind == DP_RAW_TRUETYPE && charmapIs(face, 3, 1));
}

// Only the low 16 bits of the code count, and -1 means no glyph. CID kinds return their result
// directly, so the rule for glyph 0 at the end does not touch them.
int dpFontCodeToFtGlyph(DPFont* font, FT_FaceRec_* face, int code, int noSpaceTest) {
    code &= 0xFFFF;
    if (code == 0xE001 || !font || !font->rawFont || !face) return -1;
    RawFontStruct* raw = font->rawFont;
    int gid;
    switch (raw->kind) {
    case DP_RAW_TRUETYPE: gid = trueTypeCode(font, face, raw, code); break;
    case DP_RAW_TYPE1:
    case DP_RAW_CFF: gid = type1Code(font, face, raw, code); break;
    case DP_RAW_CID_CFF:
    case DP_RAW_CID_TRUETYPE: return cidCodeToGlyph(font, face, code, noSpaceTest);
    default: gid = face->charmap ? int(FT_Get_Char_Index(face, FT_ULong(code))) : code; break;
    }
    if (gid < 0) return -1;
    // Glyph 0 is .notdef and counts as missing for any code but 0. A space may still yield 0 when
    // the caller sets noSpaceTest.
    if (gid == 0 && code != 0) return code == 32 && noSpaceTest ? 0 : -1;
    return gid;
}

int dpFontTextCodeToFtGlyph(DPFont* font, FT_FaceRec_* face, int code, int noSpaceTest) {
    code &= 0xFFFF;
    RawFontStruct* raw = font ? font->rawFont : nullptr;
    if (raw && face) {
        bool cidType2Dict =
            dictSubtypeIs(font->descendant ? font->descendant : font->dict, "CIDFontType2");
        // Code 0 would normally go through the charmap. For these TrueType faces it is glyph 0
        // directly, unless the dictionary is a CIDFontType2, whose CID mapping must still be
        // applied.
        if (code == 0 && ((raw->kind == DP_RAW_TRUETYPE &&
                           !(face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL)) ||
                          raw->kind == DP_RAW_CID_TRUETYPE))
            return cidType2Dict ? dpFontCodeToFtGlyph(font, face, 0, noSpaceTest) : 0;
        // An identity font shown with a system substitute and no mapping table of its own uses its
        // codes as glyph indices unchanged.
        if (raw->systemSubstitute && cidType2Dict && dpFontIsIdentity(font) && !font->ucs2CMap &&
            !font->cidToGid && !raw->secondSubstitute)
            return code;
    }
    return dpFontCodeToFtGlyph(font, face, code, noSpaceTest);
}

int dpFontFtCharToGlyph(DPFont* font, int code) {
    // The face is not created here: a font whose ftData is unset gets -1, except for the direct
    // answers given for a missing face by none of the branches above.
    return dpFontTextCodeToFtGlyph(font, dpFontGetFtData(font), code, 0);
}

// Loads the raw font and the face when needed, in that order. The value is looked up in whichever
// charmap is current, so it is matched as Unicode only if that charmap is a Unicode one.
int dpFontFtGetGlyphIndex(DPFont* font, int unicode) {
    if (!font) return -1;
    RawFontStruct* raw = dpFtRawOnDemand(font);
    if (!raw) return -1;
    FT_Face face = dpFtGlyphDataCreate(font->dict ? font->dict->doc : nullptr, font);
    if (!face) return -1;
    FT_UInt g = charIndexWithSymbolRetry(face, FT_ULong(uint32_t(unicode)));
    return g ? int(g) : -1;
}

// ---------------------------------------------------------------------------
// Differences

int dpTrueTypeApplyDifferencesArray(DPDiffPair** pairs, int32_t* count, int32_t itemCount,
                                    const DPObj* items) {
    if (!pairs || !count) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTrueTypeApplyDifferencesArray");
    // Pairs that already exist are left as they are, count included, so the caller must start from
    // a null pointer. The new block comes from malloc and passes to the caller.
    if (*pairs) return 0;
    *count = 0;
    int32_t names = 0;
    for (int32_t i = 0; i < itemCount; i++)
        if (items[i].type == DP_NAME) names++;
    if (!names) return 0;
    auto* out = static_cast<DPDiffPair*>(malloc(sizeof(DPDiffPair) * size_t(names)));
    if (!out) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpTrueTypeApplyDifferencesArray");
    int32_t n = 0;
    uint32_t code = 0;
    for (int32_t i = 0; i < itemCount; i++) {
        const DPObj& o = items[i];
        if (o.type == DP_INT) {
            // A number sets the code and each name after it takes the next one: 65 /A /B 97 /a
            // gives 65 A, 66 B, 97 a.
            code = uint32_t(o.u.i);
        } else if (o.type == DP_NAME && o.u.name) {
            out[n++] = {code, dpGlyphNameIntern(o.u.name->text)};
            code++;
        }
    }
    // differencesName searches by halves and needs ascending codes. The stable sort keeps entries
    // with equal codes in array order, and the search finds the first of them.
    std::stable_sort(out, out + n,
                     [](const DPDiffPair& a, const DPDiffPair& b) { return a.code < b.code; });
    *pairs = out;
    *count = n;
    return 0;
}

const DPDiffPair* dpFontGetDifferencesPairs(DPFont* font, int32_t* count) {
    if (count) *count = 0;
    if (!font || !font->hasDifferences) return nullptr;
    if (!font->charmapData) {
        DPDict* enc = dpObjAsDict(encodingValue(font));
        DPObj* diffs = enc ? dpDocDictValue(font->dict->doc, enc, "Differences") : nullptr;
        if (!diffs || diffs->type != DP_ARRAY || !diffs->u.array) return nullptr;
        DPDiffPair* pairs = nullptr;
        int32_t n = 0;
        if (dpTrueTypeApplyDifferencesArray(&pairs, &n, diffs->u.array->count,
                                            diffs->u.array->vector))
            return nullptr;
        // The font keeps the pairs, so callers must not free them. An array without names leaves
        // this null and is read again on the next call.
        font->charmapData = pairs;
        font->charmapDataSize = n;
    }
    if (count) *count = font->charmapDataSize;
    return static_cast<const DPDiffPair*>(font->charmapData);
}

namespace {

const char* differencesName(const DPDiffPair* pairs, int32_t n, uint32_t code) {
    const DPDiffPair* end = pairs + n;
    const DPDiffPair* it = std::lower_bound(
        pairs, end, code, [](const DPDiffPair& p, uint32_t c) { return p.code < c; });
    // The search stops at the first code not below the one asked for, so equality has to be
    // checked: with codes 65 and 97, asking for 70 lands on 97 and gives none.
    return it != end && it->code == code ? it->name : nullptr;
}

// The Unicode value of a glyph name from the glyph list; 0 when none.
int glyphNameUnicode(const char* name) {
    int index = dpGlyphListSearch(name);
    if (index < 0) return 0;
    int u = dpGlyphListIndexToUnicode(index);
    return u > 0 ? u : 0;
}

int uniNameValue(const char* name) {
    if (strncmp(name, "uni", 3) != 0 || !name[3]) return 0;
    char* end = nullptr;
    long v = strtol(name + 3, &end, 16);
    // All characters after the prefix must be hex digits: uni20AC gives 0x20AC, while uni0041.alt
    // stops at the dot and gives 0. The digit count is not fixed at four.
    if (*end || v <= 0 || v > 0xFFFF) return 0;
    return int(v);
}

}  // namespace

// Converts all or nothing. If one name has no Unicode value, the input string itself is returned,
// so a caller must compare pointers before treating the result as a new string. Codes that
// Differences does not name are copied unchanged.
CharString* dpFontDifferencesToUnicode(DPFont* font, CharString* codes, KVNChain* arena) {
    int32_t n = 0;
    const DPDiffPair* pairs = dpFontGetDifferencesPairs(font, &n);
    if (!codes || !pairs || !n) return codes;
    if (!arena && font->dict && font->dict->doc) arena = font->dict->doc->arena;
    CharString* out = csalloc(codes->count, arena);
    if (!out) return codes;
    for (uint64_t i = 0; i < codes->count; i++) {
        CharStringEntry e = codes->chars[i];
        if (const char* name = differencesName(pairs, n, e.code)) {
            int u = glyphNameUnicode(name);
            if (!u) {
                KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT,
                          "Unable to locate glyph name in the Unicode name map");
                u = font->glyphNameStyle == 16 ? uniNameValue(name) : 0;
                if (!u) {
                    kvnErrorClear();  // the codes stay as they were
                    // Only a string made without an arena is freed here; arena memory is released
                    // with the arena.
                    if (!arena) free(out);
                    return codes;
                }
                kvnErrorClear();  // the uniXXXX name gave the value
            }
            e.code = uint16_t(u);
        }
        out->chars[out->count++] = e;
    }
    return out;
}

// The reverse path: the value's glyph list name is sought among the pairs, so U+0041 gives A, and
// a pair of code 1 and A gives 1. The scan is linear because the pairs are sorted by code, and the
// lowest code wins. A value without a match comes back unchanged.
int dpFontUnicodeToDifferencesCode(DPFont* font, int unicode) {
    int32_t n = 0;
    const DPDiffPair* pairs = dpFontGetDifferencesPairs(font, &n);
    if (!pairs || unicode <= 0) return unicode;
    int index = dpGlyphListIndexOfUnicode(unicode);
    const char* name = index >= 0 ? dpGlyphListName(index) : nullptr;
    if (!name) return unicode;
    for (int32_t i = 0; i < n; i++)
        if (pairs[i].name && strcmp(pairs[i].name, name) == 0) return int(pairs[i].code);
    return unicode;
}

// ---------------------------------------------------------------------------
// Symbol tests

namespace {
RawFontStruct* loadedRaw(DPFont* font) { return font ? dpFtRawOnDemand(font) : nullptr; }
// The font must not be null and its raw font must be loaded, so callers run loadedRaw or test
// rawFont first.
FT_Face faceOf(DPFont* font) {
    return dpFtGlyphDataCreate(font->dict ? font->dict->doc : nullptr, font);
}
bool faceCharmapIsSymb(FT_Face face) {
    return face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL;
}
}  // namespace

int dpFontIsFtSymbolCID(DPFont* font) {
    RawFontStruct* raw = loadedRaw(font);
    if (!raw || raw->kind != DP_RAW_CID_TRUETYPE) return 0;
    FT_Face face = faceOf(font);
    if (!face) return 0;
    // The family name settles this without a charmap, which dpFtGlyphDataCreate sets to null for
    // this kind of font.
    if (face->family_name && strstr(face->family_name, "Wingdings")) return 1;
    return rawUsesSymbolCmap(raw) && faceCharmapIsSymb(face) ? 1 : 0;
}

int dpFontIsFtSymbolTrueType(DPFont* font) {
    RawFontStruct* raw = loadedRaw(font);
    if (!raw || raw->kind != DP_RAW_TRUETYPE) return 0;
    FT_Face face = faceOf(font);
    if (!face) return 0;
    // Both sides must agree: the TrueType reader's chosen cmap is (3,0), and FreeType's current
    // charmap is a symbol one.
    return rawUsesSymbolCmap(raw) && faceCharmapIsSymb(face) ? 1 : 0;
}

int dpFontIsSymbolTrueType(DPFont* font) {
    RawFontStruct* raw = loadedRaw(font);
    if (!raw) return 0;
    return raw->kind == DP_RAW_CID_TRUETYPE ? dpFontIsFtSymbolCID(font)
                                            : dpFontIsFtSymbolTrueType(font);
}

int dpFontFtHasGlyphName(DPFont* font, const char* name) {
    if (!font || !name || !font->rawFont) return 0;
    FT_Face face = faceOf(font);
    if (!face || !FT_HAS_GLYPH_NAMES(face)) return 0;
    // FreeType answers 0 for an unknown name and for the glyph at index 0, so asking for .notdef
    // normally gives 0.
    return FT_Get_Name_Index(face, name) > 0 ? 1 : 0;
}

int dpFontFtHasSymbolCmap(DPDOC* doc, DPFont* font) {
    if (!font) return 0;
    FT_Face face = dpFtGlyphDataCreate(doc, font);
    // Any (3,0) charmap in the face counts, whether or not it is the current one.
    return face && faceHasCmap(face, 3, 0) ? 1 : 0;
}
