// FreeType glue: glyph bitmaps for the rasteriser and glyph advances.
#include "dpd/font/program/dpfreetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cstdlib>
#include <cstring>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetypepriv.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Turns a character code or glyph name into a FreeType glyph index, loads and renders that glyph,
// and hands back its bitmap with the bottom row first. Both lookups store the index in the request
// and end in dpFtDupCharmap, which also fills in the bitmap's size and position. A stroked glyph
// is lent to the face's slot while the slot's own bitmap waits in gScratch, until
// dpFtGlyphDataRestore puts it back. Advance measuring takes its own path and reads unscaled
// metrics without rendering.
DPFtScratch* gScratch = nullptr;

bool charmapIsSymb(FT_Face face) {
    return face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL;
}

// Subtype is read from the descendant when there is one, because a composite font's own dictionary
// says Type0 and CIDFontType2 stands only on its descendant.
bool isCidType2Dict(DPFont* font) {
    DPDict* d = font->descendant ? font->descendant : font->dict;
    return d && dpObjIsName(dpDictValue(d, "Subtype"), "CIDFontType2");
}

void clearBitmapFields(DPFtGlyphRequest* req) {
    req->width = req->rows = req->pitch = 0;
    req->left = req->bottom = 0;
}

}  // namespace

DPFtScratch* dpFtScratch() {
    // calloc leaves stroked null, which is how the other functions tell that no glyph is on loan.
    if (!gScratch) gScratch = static_cast<DPFtScratch*>(calloc(1, sizeof(DPFtScratch)));
    if (!gScratch) KVN_ERROR(KVN_ERR_NO_MEMORY, "dpFtGlyphDataCreate");
    return gScratch;
}

// FT_Done_Glyph still uses the library that made the glyph, so this has to run before that library
// is closed. No face is passed in, so a slot's own bitmap is not put back here.
void dpFtScratchFree() {
    if (!gScratch) return;
    if (gScratch->stroked) FT_Done_Glyph(gScratch->stroked);
    free(gScratch);
    gScratch = nullptr;
}

// Ends the loan made by a stroked dpFtDupCharmap call. The face must be the one that glyph was
// rendered on, since the saved bitmap belongs to its slot; a buffer returned without copying is
// gone afterwards.
void dpFtGlyphDataRestore(FT_FaceRec_* face) {
    if (!gScratch) {
        dpFtScratch();
        return;
    }
    if (!gScratch->stroked) return;
    FT_Done_Glyph(gScratch->stroked);
    gScratch->stroked = nullptr;
    if (face && face->glyph) {
        // The slot gets its own bitmap back, so that FreeType frees what it
        // allocated and never the released glyph's bytes.
        face->glyph->bitmap = gScratch->bitmap;
        face->glyph->bitmap_left = gScratch->left;
        face->glyph->bitmap_top = gScratch->top;
    }
}

// Works in place by swapping row pairs from the outside in: with 5 rows, 0 swaps with 4, 1 with 3,
// and row 2 stays. Non-mono bytes are then inverted, so coverage 0 becomes 255. A null buffer or
// no rows counts as success.
int dpFtFlipBitmap(uint8_t* buffer, int rows, int width, int pitch, int mono) {
    if (!buffer || rows <= 0) return 0;
    int stride = pitch < 0 ? -pitch : pitch;
    // Mono widths count pixels, eight to a byte, so whole strides are swapped; otherwise the width
    // is already in bytes and padding need not move.
    int rowBytes = mono ? stride : (width < stride ? width : stride);
    if (rows > 1 && rowBytes > 0) {
        auto* tmp = static_cast<uint8_t*>(kvnMalloc(size_t(rowBytes), "invertbitmap"));
        if (!tmp) return KVN_FAIL(KVN_ERR_NO_MEMORY, "invertbitmap");
        for (int top = 0, bottom = rows - 1; top < bottom; top++, bottom--) {
            uint8_t* a = buffer + size_t(top) * size_t(stride);
            uint8_t* b = buffer + size_t(bottom) * size_t(stride);
            memcpy(tmp, a, size_t(rowBytes));
            memcpy(a, b, size_t(rowBytes));
            memcpy(b, tmp, size_t(rowBytes));
        }
        free(tmp);
    }
    if (!mono) {
        size_t n = size_t(rows) * size_t(stride);
        for (size_t i = 0; i < n; i++) buffer[i] = uint8_t(255 - buffer[i]);
    }
    return 0;
}

// With copy set, the caller owns a malloc'd block. Without it, the bytes belong to the slot or to
// the stroked glyph and last only until the next load on this face or the restore.
uint8_t* dpFtDupCharmap(DPDOC* doc, FT_FaceRec_* face, DPFont* font, DPFtGlyphRequest* req,
                        int keepSpaceState, int copy) {
    if (!face || !req || req->glyph < 0) return nullptr;
    FT_Render_Mode mode = req->mono     ? FT_RENDER_MODE_MONO
                          : req->hinted ? FT_RENDER_MODE_LCD
                                        : FT_RENDER_MODE_NORMAL;
    // Embedded bitmaps are refused in both cases, because stroking and the choice of render mode
    // need an outline to start from.
    FT_Int32 flags = req->hinted ? FT_LOAD_NO_BITMAP : (FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
    if (FT_Load_Glyph(face, FT_UInt(req->glyph), flags) != 0) return nullptr;
    FT_GlyphSlot slot = face->glyph;
    // An outline without points marks the code as a space on the font; a glyph in another format
    // leaves that record alone.
    if (!keepSpaceState && font && slot->format == FT_GLYPH_FORMAT_OUTLINE)
        dpFontSetCharIsSpace(font, req->code, slot->outline.n_points == 0 ? 1 : 0);

    if (req->stroke) {
        DPFtScratch* scratch = dpFtScratch();
        FT_Library library = doc ? doc->sharedData : nullptr;
        if (!scratch || !library) return nullptr;
        if (scratch->stroked) dpFtGlyphDataRestore(face);
        FT_Stroker stroker = nullptr;
        if (FT_Stroker_New(library, &stroker) != 0) return nullptr;
        FT_Stroker_Set(stroker, req->strokeRadius, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        FT_Glyph glyph = nullptr;
        // The stroke and bitmap steps replace glyph and destroy their input when they succeed. If
        // one fails, glyph still holds the last good object, so the single release below is
        // enough.
        bool ok = FT_Get_Glyph(slot, &glyph) == 0 && FT_Glyph_Stroke(&glyph, stroker, 1) == 0 &&
                  FT_Glyph_To_Bitmap(&glyph, mode, nullptr, 1) == 0;
        FT_Stroker_Done(stroker);
        if (!ok || glyph->format != FT_GLYPH_FORMAT_BITMAP) {
            if (glyph) FT_Done_Glyph(glyph);
            clearBitmapFields(req);
            return nullptr;
        }
        auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
        // The slot's bitmap is saved before it is overwritten. The slot then shares the stroked
        // glyph's buffer, so scratch must keep that glyph alive while the slot is in use.
        scratch->bitmap = slot->bitmap;
        scratch->left = slot->bitmap_left;
        scratch->top = slot->bitmap_top;
        scratch->stroked = glyph;
        slot->bitmap = bg->bitmap;
        slot->bitmap_left = bg->left;
        slot->bitmap_top = bg->top;
    } else if (FT_Render_Glyph(slot, mode) != 0) {
        clearBitmapFields(req);
        return nullptr;
    }

    FT_Bitmap& bm = slot->bitmap;
    req->rows = int32_t(bm.rows);
    req->width = int32_t(bm.width);
    req->pitch = int32_t(bm.pitch);
    req->left = slot->bitmap_left;
    // FreeType gives the top edge above the baseline; with top 10 and 14 rows, bottom is -4, four
    // rows below it.
    req->bottom = slot->bitmap_top - int32_t(bm.rows);
    int stride = bm.pitch < 0 ? -bm.pitch : bm.pitch;
    // The flip edits the slot's buffer itself, so the uncopied result and the copy have the same
    // row order.
    if (bm.buffer && bm.rows > 0)
        dpFtFlipBitmap(bm.buffer, int(bm.rows), int(bm.width), stride,
                       bm.pixel_mode == FT_PIXEL_MODE_MONO);
    if (!copy) return bm.buffer;
    size_t n = size_t(bm.rows) * size_t(stride);
    // A copy of an empty bitmap is null as well, but the request's fields are already filled in,
    // with rows or width 0.
    if (!n || !bm.buffer) return nullptr;
    auto* out = static_cast<uint8_t*>(malloc(n));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpFtDupCharmap");
        return nullptr;
    }
    memcpy(out, bm.buffer, n);
    return out;
}

uint8_t* dpFtGetCharGlyphIndex(DPDOC* doc, DPFont* font, FT_FaceRec_* face, DPFtGlyphRequest* req,
                               int hinting, int copy, int noSpaceTest) {
    (void)hinting;
    if (!font || !face || !req) return nullptr;
    RawFontStruct* raw = font->rawFont;
    if (!raw) return nullptr;
    int code = req->code;
    int gid;
    // Code 0 goes straight to glyph 0 for these programs, without asking the font's maps.
    if (code == 0 &&
        ((raw->kind == DP_RAW_TRUETYPE && !charmapIsSymb(face)) ||
         raw->kind == DP_RAW_CID_TRUETYPE) &&
        !isCidType2Dict(font)) {
        gid = 0;
    } else if (raw->systemSubstitute && isCidType2Dict(font) && dpFontIsIdentity(font) &&
               !font->ucs2CMap && !font->cidToGid && !raw->secondSubstitute) {
        // A substituted identity CID font with no map of its own uses the code as the glyph index,
        // so code 57 loads glyph 57.
        gid = code;
    } else {
        gid = dpFontCodeToFtGlyph(font, face, code, noSpaceTest);
        // Symbol fonts draw glyph 0 for an unmapped code; for other fonts the negative index is
        // stored in the request and null is returned.
        if (gid < 0 && (dpFontIsFtSymbolCID(font) || dpFontIsFtSymbolTrueType(font))) gid = 0;
    }
    req->glyph = gid;
    if (gid < 0) return nullptr;
    return dpFtDupCharmap(doc, face, font, req, 0, copy);
}

uint8_t* dpFtGlyphFromGlyphName(DPDOC* doc, DPVisObj* text, FT_FaceRec_* face,
                                DPFtGlyphRequest* req, int hinting, int copy) {
    (void)hinting;  // the request's own hinted flag chooses the loading
    DPTextObj* t = dpVisObjAsText(text);
    DPFont* font = t ? t->font : nullptr;
    if (!font || !face || !req || !font->rawFont) return nullptr;
    if (font->rawFont->kind != DP_RAW_TYPE1 && font->rawFont->kind != DP_RAW_CFF) return nullptr;
    const char* name = req->code < 256 ? font->glyphNames[req->code] : nullptr;
    if (!name) return nullptr;
    FT_UInt g = FT_Get_Name_Index(face, name);
    // FreeType answers 0 for a name the face lacks, so 0 means not found and the request's glyph
    // stays as it was.
    if (g == 0) return nullptr;
    req->glyph = int32_t(g);
    return dpFtDupCharmap(doc, face, font, req, 0, copy);
}

// Gives the advance in the face's own units, not in thousandths: 1139 in a 2048-unit face comes
// back as 1139. The answer is -1 when no glyph is found and 0 when the size cannot be set.
int dpFontMeasureGlyph(DPPage*, DPFont* font, int code) {
    if (!font || !font->rawFont) return -1;
    FT_Face face = dpFtGlyphDataCreate(font->dict ? font->dict->doc : nullptr, font);
    if (!face) return -1;
    if (FT_Set_Char_Size(face, 0, 1000, 0, 0) != 0) return 0;
    auto advanceOf = [&](int gid) -> int {
        if (gid < 0 || FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0)
            return -1;
        FT_Glyph glyph = nullptr;
        if (FT_Get_Glyph(face->glyph, &glyph) != 0) return -1;
        FT_Done_Glyph(glyph);
        return int(face->glyph->metrics.horiAdvance);
    };
    // The glyph comes from the first entry of the string rendering looks a
    // one-character text of the code up from.
    int glyphCode = code;
    if (KVNChain* scratch = kvnChainCreate(1024)) {
        CharString* one = csalloc(1, scratch);
        DPRect box{0, 0, 12, 12};
        DPVisObj* text = nullptr;
        if (one) {
            one->chars[0] = CharStringEntry{};
            one->chars[0].code = one->chars[0].code2 = uint16_t(code);
            one->count = 1;
            text = dpTextCreateGlyphObject(scratch, font, 0, &box, one, 12);
        }
        CharString* render =
            text ? dpRawFontGetCharGlyph(font->rawFont, font, text, face, nullptr) : nullptr;
        // If any step above came to nothing, glyphCode keeps the plain code.
        if (render && render->count > 0) glyphCode = render->chars[0].code;
        free(render);
        kvnChainDestroy(scratch, __FILE__, __LINE__);
    }
    int answer = advanceOf(dpFontTextCodeToFtGlyph(font, face, glyphCode, 0));
    if (answer >= 0) return answer;
    RawFontStruct* raw = font->rawFont;
    // The fallback by name uses the original code, since glyphNames is indexed by that and not by
    // the looked-up value.
    if ((raw->kind == DP_RAW_TYPE1 || raw->kind == DP_RAW_CFF) && code >= 0 && code < 256 &&
        font->glyphNames[code]) {
        FT_UInt g = FT_Get_Name_Index(face, font->glyphNames[code]);
        if (g) return advanceOf(int(g));
    }
    return -1;
}
