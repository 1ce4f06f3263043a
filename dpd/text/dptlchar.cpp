// Single-character text objects made for text lines, and their insertion.
#include "dpd/text/dptlchar.h"

#include <cstring>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

constexpr int32_t kSyntheticSpace = DP_TEXT_SYNTHETIC_SPACE;
constexpr int32_t kLeftToRightMark = 0x200E;

bool isControlCode(int32_t u) { return u == 1 || u == 10 || u == 13; }

DPFont* editFont(DPDOC* doc) {
    if (!doc) return nullptr;
    if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
    return doc->editFont;
}

DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

// A local copy of the line's paragraph style as the private value of a
// paragraph break or end; none leaves the value empty.
int carryPara(DPVisObj* chr, DPDict* para) {
    chr->props = DPObj{};
    if (!para) return 0;
    DPDict* local = dpStyleDupLocal(para);
    if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    chr->props.type = DP_DICT;
    chr->props.u.dict = local;
    return 0;
}

void setRenderMode(DPTextObj* t, int mode) {
    t->renderMode = uint8_t((mode & 0x0f) | (dpGetEditMarkMode() ? 0x10 : 0));
}

// The char's glyph positions from its own matrix.
void place(DPTextObj* t) {
    DPMatrix m = t->textMatrix;
    dpTextComputeCharPositions(t, &m);
}

// The matrix at the end of the char: where the next one starts.
DPMatrix endOf(DPVisObj* chr) {
    DPTextObj* t = dpVisObjAsText(chr);
    DPMatrix m = t->textMatrix;
    dpTextComputeCharPositions(chr, &m);
    return m;
}

// The char whose style a new char at the position takes.
DPVisObj* templateFor(DPTLine* line, int32_t index) {
    if (DPVisObj* c = dpTLGetStyleChar(line, index, nullptr)) return c;
    DPFont* control = docOf(line) ? docOf(line)->editFont : nullptr;
    for (int32_t i = index - 1; i >= 0; i--)
        if (dpTextGetFont(line->chars[i]) != control) return line->chars[i];
    for (DPTLine* l = line->prev; l; l = l->prev)
        for (int32_t i = l->count - 1; i >= 0; i--)
            if (dpTextGetFont(l->chars[i]) != control) return l->chars[i];
    DPTLine* first = dpTLGetFirst(line);
    return first && first->count ? first->chars[0] : nullptr;
}

}  // namespace

int32_t dpTLFontCodeForChar(DPFont* font, int32_t u) {
    int32_t code = font ? dpFontUnicodeToCode(font, u, 0) : -1;
    if (code >= 0) return code;
    if (u == 32) {
        kvnErrorTolerate("a space the font lacks is the synthetic space");
        return kSyntheticSpace;
    }
    KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "No such character in font");
    return -1;
}

DPVisObj* dpTLCopyCharObject(DPTLine* line, DPVisObj* tmpl, int32_t u, DPFont* font,
                             const DPColour* fill, const DPColour* stroke, int32_t code,
                             int storeUnicode) {
    DPTextObj* from = tmpl ? dpVisObjAsText(tmpl) : nullptr;
    DPPage* page = line ? line->page : nullptr;
    if (!from || !page) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLCopyCharObject: no template char");
        return nullptr;
    }
    DPDOC* doc = page->doc;
    DPVisObj* copy = dpTextCopy(tmpl, page);
    if (copy == tmpl || !copy) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    DPTextObj* t = dpVisObjAsText(copy);
    if (u == -1 && doc && doc->caret == tmpl) doc->caret = copy;
    copy->next = copy->prev = nullptr;
    copy->parent = nullptr;
    copy->suppressed = 0;
    t->clusters = nullptr;
    t->nextPart = nullptr;
    t->font = font ? font : from->font;
    t->tabCount = 0;
    t->attribs = nullptr;
    if (from->attribs && !dpTextIsTab(tmpl) && !(from->textFlags & DP_TEXT_LIST_BULLET)) {
        t->attribs = dpDictCopy(from->attribs);
        if (!t->attribs) return nullptr;
    }
    if ((from->renderMode & 0x0f) == 3) t->renderMode = uint8_t(from->renderMode & 0x10);
    bool control = false;
    if (u != -1) {
        t->wordSpacing = 0;
        if (u == kSyntheticSpace || u == kLeftToRightMark || (u < 32 && !storeUnicode))
            t->font = editFont(doc);
        if (u == 10 || u == 1) {
            if (carryPara(copy, dpTLGetParaDict(line, nullptr))) return nullptr;
        }
        control = u < 32 && u != 9;
        if (control) {
            if (DPColour* invisible = dpGetInvisibleColour()) t->fill = t->stroke = *invisible;
        }
        t->rise = 0;
    }
    if (!control) {
        bool editMade = t->font && t->font == (doc ? doc->editFont : nullptr);
        bool fromEdit = from->font && from->font == (doc ? doc->editFont : nullptr);
        if (editMade != fromEdit && !fill) dpColourSetBlack(&t->fill);
        if (fill) t->fill = *fill;
        if (stroke) t->stroke = *stroke;
        if (fill && stroke)
            setRenderMode(t, 2);
        else if (stroke)
            setRenderMode(t, 1);
        else if (fill)
            setRenderMode(t, 0);
        else if (dpGetEditMarkMode())
            t->renderMode |= 0x10;
    }
    if (!t->chars || t->chars->capacity < 1) {
        t->chars = csalloc(1, page->objectArena);
        if (!t->chars) {
            kvnErrorOr(KVN_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    t->chars->count = 1;
    CharStringEntry& e = t->chars->chars[0];
    e = CharStringEntry{};
    e.code = uint16_t(code);
    e.glyph[0] = uint16_t(code);
    // A local soft hyphen goes: the char keeps the paragraph's own style.
    DPDict* own = dpObjAsDict(&copy->props);
    if (own && dpDictRawValue(own, "SoftHyphen")) {
        DPDict* parent = dpStyleGetParent(own);
        copy->props = DPObj{};
        if (parent) {
            copy->props.type = DP_DICT;
            copy->props.u.dict = parent;
        }
    }
    t->textFlags &= uint16_t(~DP_TEXT_LIST_BULLET);
    dpTextSetUnicode(copy, storeUnicode);
    place(t);
    return copy;
}

DPVisObj* dpTLCreateCharObject(DPTLine* line, DPVisObj* tmpl, int32_t c, DPFont* font,
                               const DPColour* fill, const DPColour* stroke) {
    DPDOC* doc = docOf(line);
    int32_t code = c;
    int unicode = 0;
    if (c == -1) {
        if (dpTextIsTab(tmpl))
            code = 9;
        else
            code = dpTextGetCharCode(tmpl);
    } else if (c > 31 && c != kSyntheticSpace) {
        if (dpGetTranslateMode()) {
            unicode = 1;
        } else {
            if (!font || font == (doc ? doc->editFont : nullptr))
                font = dpStyleGetFont(dpTLGetParaDict(line, nullptr));
            code = dpTLFontCodeForChar(font, c);
            if (code < 0) {
                kvnErrorTolerate("the char keeps its own value in a font that lacks it");
                code = c;
            }
            if (c == 32 && font && dpFontIsUnicode(font)) code = kSyntheticSpace;
        }
    }
    return dpTLCopyCharObject(line, tmpl, c, font, fill, stroke, code, unicode);
}

int dpTLInsertCharObject(DPTLine* line, int32_t index, DPVisObj* chr) {
    if (!line || !chr || !dpVisObjAsText(chr) || !line->charBuf)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTLInsertCharObject: no line or char");
    if (index < 0) index = 0;
    if (index > line->count) index = line->count;
    if (kvnBufferAddPtr(line->charBuf, nullptr)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    memmove(line->chars + index + 1, line->chars + index,
            size_t(line->count - index) * sizeof(DPVisObj*));
    line->chars[index] = chr;
    line->count++;
    DPTextObj* t = dpVisObjAsText(chr);
    if (index > 0) {
        DPMatrix end = endOf(line->chars[index - 1]);
        t->textMatrix.e = end.e;
        t->textMatrix.f = end.f;
    }
    DPPage* page = line->page;
    if (dpDocCanReflow(page ? page->doc : nullptr)) {
        place(t);
    } else {
        DPMatrix m = t->textMatrix;
        dpTLLayoutCharsFrom(line, index, &m);
    }
    // In the display list beside its neighbours.
    if (index > 0) {
        dpVisListInsertAfter(page, line->chars[index - 1], chr);
    } else if (line->count > 1) {
        dpVisListLinkAfter(page, nullptr, chr, line->chars[1]);
    } else {
        DPTLine* before = line->prev;
        while (before && before->page == page && before->count == 0) before = before->prev;
        DPTLine* after = line->next;
        while (after && after->page == page && after->count == 0) after = after->next;
        if (before && before->page == page && before->count)
            dpVisListInsertAfter(page, before->chars[before->count - 1], chr);
        else if (after && after->page == page && after->count)
            dpVisListLinkAfter(page, nullptr, chr, after->chars[0]);
        else if (auto* group = static_cast<DPGroupObj*>(line->galley); group && group->firstChild)
            dpVisListLinkAfter(page, nullptr, chr, group->firstChild);
        else
            dpVisListInsertAfter(page, dpPageGetLastVisObject(page), chr);
    }
    dpTLComputeBounds(line);
    line->changed = line->needsReflow = 1;
    if (line->galley) dpGroupSetContentChanged(page, line->galley);
    return 0;
}

DPVisObj* dpPageNewCharObject(DPPage* page, int32_t u, DPDict* para, DPFont* font, float size,
                              float x, float y) {
    if (!page) return nullptr;
    DPDOC* doc = page->doc;
    DPVisObj* obj = dpVisObjCreate(page->objectArena, DP_VIS_TEXT, nullptr);
    if (!obj) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    auto* t = static_cast<DPTextObj*>(obj);
    t->chars = csalloc(1, page->objectArena);
    if (!t->chars) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    bool visible = u == -1 || (u > 31 && u != kSyntheticSpace);
    int32_t code = u;
    if (visible) {
        t->font = font;
        if (u > 31 && font && !dpFontIsUnicode(font)) {
            int32_t c = dpFontUnicodeToCode(font, u, 0);
            kvnErrorTolerate("a char the font lacks keeps its own value");
            if (c >= 0) code = c;
        }
        dpColourSetBlack(&t->fill);
        t->renderMode = uint8_t(dpGetEditMarkMode() ? 0x10 : 0);
    } else {
        t->font = editFont(doc);
        if (DPColour* invisible = dpGetInvisibleColour()) t->fill = *invisible;
        if ((u == 10 || u == 1) && carryPara(obj, para)) return nullptr;
    }
    t->stroke = t->fill;
    t->hScale = 100;
    t->textSize = size;
    t->fontSize = size;
    t->vanduFontSize = size;
    t->textMatrix = DPMatrix{size, 0, 0, size, x, y};
    t->chars->count = 1;
    t->chars->chars[0] = CharStringEntry{};
    t->chars->chars[0].code = uint16_t(code < 0 ? 0 : code);
    t->chars->chars[0].glyph[0] = t->chars->chars[0].code;
    t->editStamp = page->editStamp;
    place(t);
    return obj;
}

int dpTLInsertChar(DPTLine* line, int32_t index, int32_t u, DPFont* font, const DPColour* fill,
                   const DPColour* stroke, float size) {
    if (!line || index < 0) return 0;
    if (!isControlCode(u) && u != kSyntheticSpace) return KVN_PENDING("dpTLInsertChar of text");
    if (index > line->count) index = line->count;
    DPVisObj* tmpl = templateFor(line, index);
    if (!tmpl) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No char to copy for the new char");
    DPVisObj* chr = dpTLCreateCharObject(line, tmpl, u, editFont(docOf(line)), fill, stroke);
    if (!chr) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPTextObj* t = dpVisObjAsText(chr);
    t->textMatrix.f = line->startY;
    if (index == 0) t->textMatrix.e = line->startX;
    if (u == 10 && line->next) dpTLMarkForReflow(line->next);
    if (size >= 0.0005f) {
        dpTextApplyFontSize(chr, size);
        t->vanduFontSize = t->fontSize;
    }
    if (int rc = dpTLInsertCharObject(line, index, chr)) return rc;
    if (dpDocCanReflow(docOf(line))) dpTLRecordEdit(DP_TL_JOURNAL_INSERT, line, index, chr);
    return 0;
}

int dpTLAppendChar(DPTLine* line, int32_t u) {
    if (!line) return 0;
    DPVisObj* last = line->count ? line->chars[line->count - 1] : nullptr;
    bool endsControl =
        dpTextIsControl(last, 1) || dpTextIsControl(last, 10) || dpTextIsControl(last, 13);
    if ((u == 10 || u == 1) && endsControl) {
        DPTextObj* t = dpVisObjAsText(last);
        // A line break had no paragraph style to carry.
        if (u == 10 && dpTextIsControl(last, 13))
            if (int rc = carryPara(last, dpTLGetParaDict(line, nullptr))) return rc;
        t->chars->chars[0].code = uint16_t(u);
        t->chars->chars[0].glyph[0] = uint16_t(u);
        line->changed = 1;
        return 0;
    }
    return dpTLInsertChar(line, endsControl ? line->count - 1 : line->count, u, nullptr, nullptr,
                          nullptr, 0);
}
