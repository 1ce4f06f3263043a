// Whether a character of a text object or of a font draws an outline: the
// glyph the code selects on the font's face, with the glyph-name route of
// Type 1 and CFF programs when the code gives none.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>

#include "dpd/content/dptextops.h"
#include "dpd/content/dpvisual.h"
#include "dpd/doc/dprawfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfreetype.h"
#include "dpd/font/dpfreetypeoutline.h"
#include "dpd/font/dpunitocode.h"
#include "global/kvnerror.h"
#include "global/kvnscope.h"

namespace {

// The size only falls back to 12 when there is no text object to ask. The code is cut to 16 bits
// for the request, while the glyph index goes through whole.
int outlineOf(FT_Face face, DPVisObj* text, int glyph, int code, KVNChain* arena, DPVisObj** path) {
    DPTextObj* t = dpVisObjAsText(text);
    DPFtOutlineRequest req{};
    req.glyph = glyph;
    req.code = uint16_t(code);
    req.size = t ? t->textSize : 12;
    return dpFtGlyphOutlineToPath(face, text, &req, arena, path);
}

}  // namespace

// Works in two steps: the glyph the code selects on the face, then, for Type 1 and CFF programs,
// the glyph its name selects. The result is either an outline answer or an error code, so callers
// must tell the two apart. The path is cleared first, so that an early return never leaves a stale
// pointer with the caller.
int dpCharHasPath(DPFont* font, DPVisObj* text, DPVisObj** path, int32_t index, KVNChain* arena) {
    if (path) *path = nullptr;
    RawFontStruct* raw = dpFontLoadRawFont(font, nullptr);
    if (!raw) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    if (raw->kind == DP_RAW_TYPE3) return KVN_PENDING("dpType3CharHasPath");
    FT_Face face = dpFtGlyphDataCreate(nullptr, font);
    if (!face) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    DPTextObj* t = dpVisObjAsText(text);
    // The glyph is looked up from the string rendering looks it up from.
    CharString* render = dpRawFontGetCharGlyph(raw, font, text, face, nullptr);
    if (!render)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Unable to get render CharString for dpCharHasPath");
    // The entry taken below points into this string, so it must not be freed before the function
    // returns.
    KVN_ON_EXIT { free(render); };
    if (index < 0 || uint64_t(index) >= render->count)
        return KVN_FAIL(KVN_ERR_RANGE, "DPText index out of range for _determineIfTextHasPath");
    const CharStringEntry& e = render->chars[index];
    int answer = DP_OUTLINE_EMPTY;
    if (t->font) {
        bool unicode = (t->textFlags & 0x0200) && !dpFontIsUnicode(t->font);
        int glyph = dpFontTextCodeToFtGlyph(font, face, e.code, unicode ? 1 : 0);
        if (glyph > 0) {
            answer = outlineOf(face, text, glyph, e.code, arena, path);
            // Only "empty" and "no glyph" go on to the name step; a drawn outline or an error is
            // final here.
            if (answer != DP_OUTLINE_EMPTY && answer != DP_OUTLINE_NO_GLYPH) return answer;
        } else {
            answer = DP_OUTLINE_NO_GLYPH;
        }
    }
    if (raw->kind == DP_RAW_TYPE1 || raw->kind == DP_RAW_CFF) {
        // A nonzero second glyph value replaces the code for the name look-up only; the outline
        // request below still carries the entry's own code. From 256 on there is no name to look
        // up.
        int code = e.glyph[1] ? e.glyph[1] : e.code;
        const char* name = code < 256 ? font->glyphNames[code] : nullptr;
        if (name && FT_HAS_GLYPH_NAMES(face)) {
            FT_UInt glyph = FT_Get_Name_Index(face, name);
            // FreeType answers 0 for a name the face lacks, and glyph 0 is the missing-glyph
            // shape, so it must not be drawn as if it were the character.
            if (glyph == 0) return DP_OUTLINE_NO_GLYPH;
            return outlineOf(face, text, int(glyph), e.code, arena, path);
        }
        if (name) return DP_OUTLINE_NO_GLYPH;
    }
    return DP_OUTLINE_EMPTY;
}

// Builds a text object of one character at size 12 in a scratch chain and asks dpCharHasPath about
// its entry 0. The chain is destroyed on return, so no path is handed out, only the answer.
int dpFontCharHasPath(DPFont* font, int code, int isUnicode) {
    if (!font) return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font has no raw Font");
    if (isUnicode) {
        KVNErrorKeeper kept;
        int c = dpFontUnicodeToCode(font, code, 0);
        if (c < 0) {
            // Must come before the failure is recorded: the keeper's destructor runs after
            // KVN_FAIL, and would otherwise still act on the error set there.
            kept.dismiss();
            return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font has no raw Font");
        }
        code = c;
    }
    KVNChain* scratch = kvnChainCreate(4096);
    if (!scratch) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnChainDestroy(scratch, __FILE__, __LINE__); };
    CharString* one = csalloc(1, scratch);
    if (!one) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    one->chars[0] = CharStringEntry{};
    one->chars[0].code = uint16_t(code);
    one->count = 1;
    DPRect box{12, 0, 0, 12};
    DPVisObj* text = dpTextCreateGlyphObject(scratch, font, 0, &box, one, 12);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpCharHasPath(font, text, nullptr, 0, scratch);
}

int dpTextHasPath(DPVisObj* text, int32_t index, KVNChain* arena, DPVisObj** path) {
    if (path) *path = nullptr;
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return kvnErrorCode();
    return dpCharHasPath(t->font, text, path, index, arena);
}
