#include "dpd/text/dpshaping.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

constexpr ichar kDottedCircle = 0x25CC;

// Edit-control chars (breaks, tabs, end of text) are never shaped.
bool isControl(DPVisObj* c) {
    DPTextObj* t = dpVisObjAsText(c);
    return !t || (t->font && dpFontIsUnicode(t->font));
}

bool skipped(DPVisObj* c) { return isControl(c) || dpTextIsTab(c); }

bool isSpaceUnit(ichar u) { return u == 32 || u == DP_TEXT_SYNTHETIC_SPACE; }

// A char whose Unicode text is more than one character (a code a file maps
// to a whole word) stands for more than its glyph: its first character
// gives its neighbours their joining context, but it keeps its own glyph.
bool standsForMore(DPVisObj* c) {
    ichar* s = dpTextGetUnicharStr(c);
    bool more = s && s[0] && s[1];
    free(s);
    return more && !dpTextIsTab(c);
}

// One UTF-16 unit per char, so that run offsets are char indices: a char
// holding more than one unit (a tab's leader, a pair above the BMP) gives its
// first; the synthetic space reads as a space.
std::vector<ichar> lineText(DPTLine* line) {
    std::vector<ichar> text(size_t(line->count), 0);
    for (int32_t i = 0; i < line->count; i++) {
        ichar* s = dpTextGetUnicharStr(line->chars[i]);
        ichar u = s ? s[0] : 0;
        free(s);
        text[size_t(i)] = u == DP_TEXT_SYNTHETIC_SPACE ? ichar(32) : u;
    }
    return text;
}

// Font programs are loaded on first need; a font without one is not shaped.
RawFontStruct* rawOf(DPFont* font) {
    if (font->rawFont) return font->rawFont;
    KVNErrorKeeper kept;
    return dpFontLoadRawFont(font, nullptr);
}

bool sameRun(DPVisObj* a, DPVisObj* b) {
    DPTextObj* ta = dpVisObjAsText(a);
    DPTextObj* tb = dpVisObjAsText(b);
    return ta->runDirection == tb->runDirection && ta->font == tb->font &&
           dpNearlyEqual(dpTextGetFontSize(a), dpTextGetFontSize(b));
}

// The face sized to 1000 units of 26.6 (HarfBuzz positions then read as
// thousandths of an em) under no transform, its Unicode charmap current;
// the transform the rasteriser left is put back by the destructor, the
// charmap by dpFtSelectCharmap.
struct FaceForShaping {
    FT_Face face;
    FT_Matrix matrix{};
    FT_Vector delta{};
    explicit FaceForShaping(FT_Face f) : face(f) {
        FT_Get_Transform(face, &matrix, &delta);
        FT_Set_Transform(face, nullptr, nullptr);
    }
    ~FaceForShaping() { FT_Set_Transform(face, &matrix, &delta); }
    FaceForShaping(const FaceForShaping&) = delete;
    FaceForShaping& operator=(const FaceForShaping&) = delete;
    bool prepare() const {
        if (FT_Set_Char_Size(face, 0, 1000, 0, 0) != 0) return false;
        return FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
    }
};

struct HbBuffer {
    hb_buffer_t* b = hb_buffer_create();
    ~HbBuffer() { hb_buffer_destroy(b); }
    HbBuffer() = default;
    HbBuffer(const HbBuffer&) = delete;
    HbBuffer& operator=(const HbBuffer&) = delete;
    bool ok() const { return hb_buffer_allocation_successful(b); }
};

struct RunShaper {
    hb_font_t* font;
    const ichar* text;  // the run's first unit
    uint32_t dotted;
    std::vector<int> ownCounts;  // -1 not yet known

    // Glyphs other than dotted circles that the char gives shaped alone.
    int ownCount(int32_t index) {
        int& n = ownCounts[size_t(index)];
        if (n >= 0) return n;
        HbBuffer one;
        hb_buffer_add_utf16(one.b, reinterpret_cast<const uint16_t*>(text + index), 1, 0, 1);
        hb_buffer_guess_segment_properties(one.b);
        hb_shape(font, one.b, nullptr, 0);
        unsigned count = 0;
        hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(one.b, &count);
        n = 0;
        for (unsigned i = 0; i < count; i++)
            if (!dotted || infos[i].codepoint != dotted) n++;
        return n;
    }
    static int ownCountOf(void* user, int32_t index) {
        return static_cast<RunShaper*>(user)->ownCount(index);
    }
    static bool nameOf(void* user, uint32_t gid, char* name, int size) {
        return hb_font_get_glyph_name(static_cast<RunShaper*>(user)->font, gid, name,
                                      unsigned(size)) != 0;
    }
};

// The Unicode value a "uniXXXX" glyph name stands for when it is below
// U+1000; -1 otherwise.
int uniNameValue(const char* name) {
    if (name[0] != 'u' || name[1] != 'n' || name[2] != 'i') return -1;
    int value = 0, digits = 0;
    for (const char* p = name + 3; digits < 4; p++, digits++) {
        char c = *p;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (d < 0) break;
        value = value * 16 + d;
    }
    return digits == 4 && value < 0x1000 ? value : -1;
}

// A run in another font able to show its first char, for engines that shape
// with fall-back fonts.
void useFallback(DPTLine* line, int32_t first, int32_t last, const ichar* text) {
    DPFont* font = dpTextGetFont(line->chars[first]);
    DPDOC* doc = line->page ? line->page->doc : nullptr;
    DPFont* fallback = dpFontFindFallbackFont(doc, font, text[first]);
    if (!fallback || fallback == font) return;
    DPTLFontSwitch to{fallback, 0, 0, 1};
    for (int32_t i = first; i <= last; i++)
        if (!skipped(line->chars[i])) dpTLCharSetFont(line->chars[i], line, i, &to);
}

// The CID the char's font draws the glyph under (searched from the char's
// own code); 0xFFFF when no CID reaches it yet, which the write-back gives
// one.
uint32_t cidOf(DPFont* font, uint32_t gid, int own) {
    int cid = dpFontGIDToCID(font, int(gid), own);
    return cid >= 0 ? uint32_t(cid) : 0xFFFFu;
}

}  // namespace

void dpShapeAssignGlyphs(const DPShapedGlyph* glyphs, int32_t n, const DPShapeAssignContext* ctx,
                         int32_t* indices, int32_t* assigned) {
    *assigned = 0;
    double position = 0;
    for (int32_t g = 0; g < n; g++) {
        const DPShapedGlyph& glyph = glyphs[g];
        int32_t index;
        if (ctx->forward) {
            if (g == 0 || glyph.cluster != glyphs[g - 1].cluster) {
                position = double(glyph.cluster);
            } else {
                int32_t at = int32_t(std::floor(position));
                int own = at >= 0 && at < ctx->count ? ctx->ownGlyphCount(ctx->user, at) : 0;
                // A char whose own shaping gives only dotted circles (none)
                // keeps the glyph where the position stands.
                if (own > 0 && !(own == 1 && glyph.gid == ctx->dottedCircle))
                    position += 1.0 / own;
            }
            index = int32_t(std::floor(position));
        } else {
            int32_t same = 0;
            for (int32_t k = g; k < n; k++)
                if (glyphs[k].cluster == glyph.cluster) same++;
            index = int32_t(glyph.cluster) + same - 1;
            if (n < ctx->count && index >= 0 && index < ctx->count) {
                char name[100];
                name[0] = 0;
                if (ctx->glyphName && ctx->glyphName(ctx->user, glyph.gid, name, int(sizeof name))) {
                    name[sizeof name - 1] = 0;
                    int named = uniNameValue(name);
                    if (named >= 0 && named != ctx->text[index]) {
                        if (index > 0 && ctx->text[index - 1] == named)
                            index--;
                        else if (index + 1 < ctx->count && ctx->text[index + 1] == named)
                            index++;
                    }
                }
            }
        }
        if (index < 0 || index >= ctx->count) return;
        indices[g] = index;
        *assigned = g + 1;
    }
}

void dpTLChainShape(DPTLine* line) {
    if (!dpGetDoBidi()) return;
    for (DPTLine* l = line; l; l = l->next) {
        bool unicode = false;
        for (int32_t i = 0; i < l->count && !unicode; i++)
            unicode = dpTextIsUnicode(l->chars[i]) != 0;
        if (!unicode) dpTLShape(l);
        if (dpTLEndsWithParaBreak(l)) break;
    }
}

void dpTLShape(DPTLine* line) {
    if (dpGetDoBidi() != 1 || !line || line->count <= 0) return;
    std::vector<ichar> text = lineText(line);
    int32_t end = line->count;
    if (dpTLEndsWithBreak(line)) end--;
    int32_t first = 0;
    while (first < end && isControl(line->chars[first])) first++;
    if (first >= end) return;
    for (int32_t i = first + 1; i < end; i++) {
        DPVisObj* c = line->chars[i];
        if (skipped(c) || sameRun(line->chars[first], c)) continue;
        dpTLShapeRun(line, text.data(), first, i - 1);
        first = i;
    }
    dpTLShapeRun(line, text.data(), first, end - 1);
}

int dpTLShapeRun(DPTLine* line, const ichar* text, int32_t first, int32_t last) {
    if (!line || !text || first < 0 || last < first || last >= line->count) return 0;
    if (first == last && isSpaceUnit(text[first])) return 0;
    // Shaping reports nothing: look-ups that find nothing leave no error.
    KVNErrorKeeper kept;
    if (dpGetShapingOption()) useFallback(line, first, last, text);
    DPVisObj* head = line->chars[first];
    DPFont* font = dpTextGetFont(head);
    if (!font || isControl(head)) return 0;
    RawFontStruct* raw = rawOf(font);
    FT_Face face = raw ? dpFtGlyphDataCreate(line->page ? line->page->doc : nullptr, font) : nullptr;
    if (!face) return 0;
    const int rawKind = dpRawFontGetType(raw);
    const bool cidFont = (dpFontGetFontType(font) & (DP_RAW_CID_CFF | DP_RAW_CID_TRUETYPE)) != 0;
    FaceForShaping sized(face);
    bool restored = false;
    KVN_ON_EXIT {
        if (!restored) dpFtSelectCharmap(face, rawKind, font);
    };
    if (!sized.prepare()) return 0;
    hb_font_t* hb = hb_ft_font_create(face, nullptr);
    KVN_ON_EXIT { hb_font_destroy(hb); };
    hb_font_set_ptem(hb, 0);
    const int32_t count = last - first + 1;
    std::vector<int32_t> indices;
    std::vector<hb_glyph_position_t> positions;
    std::vector<DPShapedGlyph> glyphs;
    RunShaper shaper{hb, text + first, 0, std::vector<int>(size_t(count), -1)};
    bool rtl = false;
    {
        HbBuffer buffer;
        hb_buffer_add_utf16(buffer.b, reinterpret_cast<const uint16_t*>(text + first), count, 0,
                            count);
        hb_buffer_guess_segment_properties(buffer.b);
        if (!buffer.ok() || hb_buffer_get_script(buffer.b) == HB_SCRIPT_LATIN) return 0;
        rtl = hb_buffer_get_direction(buffer.b) != HB_DIRECTION_LTR;
        hb_shape(hb, buffer.b, nullptr, 0);
        if (!buffer.ok()) return 0;
        hb_codepoint_t dotted = 0;
        if (!hb_font_get_glyph(hb, kDottedCircle, 0, &dotted)) dotted = 0;
        shaper.dotted = dotted;
        unsigned n = 0;
        hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.b, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.b, &n);
        for (unsigned i = 0; i < n; i++) glyphs.push_back({infos[i].codepoint, infos[i].cluster});
        positions.assign(pos, pos + n);
        indices.assign(n, -1);
        DPShapeAssignContext ctx{text + first,         count, !rtl, dotted, RunShaper::ownCountOf,
                                 RunShaper::nameOf, &shaper};
        int32_t assigned = 0;
        dpShapeAssignGlyphs(glyphs.data(), int32_t(n), &ctx, indices.data(), &assigned);
        indices.resize(size_t(assigned));
    }
    // A run shaped again starts from no glyphs. Chars whose glyph is 0 draw
    // from their own code.
    std::vector<bool> own(size_t(count), false);
    for (int32_t i = 0; i < count; i++) {
        dpTextFreeClusters(line->chars[first + i]);
        own[size_t(i)] = standsForMore(line->chars[first + i]);
    }
    for (size_t g = 0; g < indices.size(); g++) {
        const int32_t i = indices[g];
        DPVisObj* c = line->chars[first + i];
        if (skipped(c) || own[size_t(i)]) continue;
        DPTextObj* t = dpVisObjAsText(c);
        const int code = dpTextGetCharCode(c);
        const uint32_t gid = glyphs[g].gid;
        const hb_glyph_position_t& p = positions[g];
        const ichar u = text[first + i];
        const bool mirrored = icismirrored(u) != 0;
        if (cidFont) {
            if (gid == 0) {
                own[size_t(i)] = true;
                continue;
            }
            const uint32_t cid = cidOf(font, gid, code);
            if (dpTextAddClusterGlyph(c, cid, gid, 0, float(p.x_offset), float(p.y_offset),
                                      float(p.x_advance), float(p.y_advance)))
                continue;
            // The written content must name a glyph the font's encoding has no
            // code for yet.
            if (int(cid) != code && !mirrored && dpFontCodeToUnicode(font, int(cid)) != u) {
                dpFontSetUniGidPending(font, 1);
                dpFontSetToUnicodeModified(font, 1);
            }
        } else if (mirrored && t->runDirection == 1 && gid != 0) {
            dpTextAddClusterGlyph(c, uint32_t(code), gid, 0, float(p.x_offset), float(p.y_offset),
                                  float(p.x_advance), float(p.y_advance));
        } else {
            own[size_t(i)] = true;
        }
    }
    // The glyph that stands for a char a ligature swallowed: drawn, it shows
    // nothing. A face with neither has none (glyph 0 would draw a box): such
    // a char keeps its own code.
    hb_codepoint_t invisible = 0;
    if (!hb_font_get_glyph(hb, 0x200B, 0, &invisible) && !hb_font_get_glyph(hb, 32, 0, &invisible))
        invisible = 0;
    for (int32_t i = 0; i < count; i++) {
        DPVisObj* c = line->chars[first + i];
        DPTextObj* t = dpVisObjAsText(c);
        if (own[size_t(i)]) dpTextFreeClusters(c);
        const ichar u = text[first + i];
        if (!own[size_t(i)] && !dpTextGetClusters(c) && !skipped(c) && cidFont && invisible) {
            int cid = dpFontUniGidMapLookup(font, int(invisible), u);
            if (cid < 0) {
                const int code = dpTextGetCharCode(c);
                // The char's own code is read through the font's own
                // charmap, not the Unicode one shaping runs under.
                dpFtSelectCharmap(face, rawKind, font);
                const int drawn = dpFontFtCharToGlyph(font, code);
                FT_Select_Charmap(face, FT_ENCODING_UNICODE);
                if (drawn == int(invisible)) {
                    // The char draws nothing already.
                    cid = code;
                    t->charSpacing = t->appliedCharSpacing = 0;
                } else {
                    dpFontSetUniGidPending(font, 1);
                }
                dpFontSetToUnicodeModified(font, 1);
            }
            const uint32_t put = cid >= 0 ? uint32_t(cid) : cidOf(font, invisible, -1);
            dpTextAddClusterGlyph(c, put, invisible, 1, 0, 0, 1, 0);
        }
        const UChar32 image = u_charMirror(UChar32(u));
        DPGlyphCluster* head = dpTextGetClusters(c);
        if (t->runDirection == 1 && image != UChar32(u) && head) {
            const int mirroredCode = dpFontUnicodeToCode(font, int(image), 0);
            if (mirroredCode >= 0 && uint32_t(mirroredCode) != dpClusterGetCID(head)) {
                const int glyph = dpFontFtGetGlyphIndex(font, int(image));
                if (glyph > 0) {
                    dpClusterSetGlyph(head, uint32_t(mirroredCode), uint32_t(glyph));
                    if (cidFont) dpFontAddUniGidMapping(font, mirroredCode, glyph, int(image));
                }
            }
        }
        t->charSpacing = t->wordSpacing = 0;
    }
    restored = true;
    return dpFtSelectCharmap(face, rawKind, font) == 0 ? 1 : 0;
}
