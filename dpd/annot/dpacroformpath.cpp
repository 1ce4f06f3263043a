#include "dpd/annot/dpacroformpath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/annot/dpinteractiveformpriv.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlreflowdrv.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Built looks live in the record's own arena, made in blocks of this size.
constexpr uint64_t kFieldArenaBlock = 16 * 1024;
// Fields shown as boxes: a light blue at 70 % opacity.
constexpr float kHighlightRgb[3] = {221 / 255.0f, 228 / 255.0f, 1.0f};
constexpr float kHighlightOpacity = 0.7f;
// The longest value a field galley shows.
constexpr int32_t kMaxFieldText = 999;
// Lists nest a few levels; the bound only guards a list linked into itself.
constexpr int kMaxDepth = 256;

// A record colour (0-255 components, red -1 for none) as RGB.
bool recordColour(const int32_t* c, DPColour* out) {
    if (c[0] < 0) return false;
    *out = dpColourRGB(float(c[0]) / 255.0f, float(c[1]) / 255.0f, float(c[2]) / 255.0f);
    return true;
}

DPRect normalised(const DPRect& r) {
    return DPRect{std::max(r.top, r.bottom), std::min(r.left, r.right), std::min(r.top, r.bottom),
                  std::max(r.left, r.right)};
}

// The rectangle scaled by the factor about its centre.
DPRect scaledAboutCentre(const DPRect& r, float factor) {
    const float cx = (r.left + r.right) * 0.5f, cy = (r.bottom + r.top) * 0.5f;
    const float hw = (r.right - r.left) * 0.5f * factor, hh = (r.top - r.bottom) * 0.5f * factor;
    return DPRect{cy + hh, cx - hw, cy - hh, cx + hw};
}

// A look is made in a page whose own list is read first, so that reading
// it never lands in a record's arena.
bool pageReady(DPPage* page) {
    if (!page || !page->doc) return false;
    return dpPageParse(page) == 0 || page->parseContext;
}

// The galley dpFieldCreateGalley placed on the page stands alone: off the
// display list, the page's galleys and its text-field objects.
void detachGalley(DPPage* page, DPVisObj* galley) {
    dpPageUnlistGalley(page, galley);
    dpPageRemoveFromTextFieldList(page, galley);
    dpVisObjUnlink(page, galley);
    dpVisObjSetNext(galley, nullptr);
    dpVisObjSetPrev(galley, nullptr);
}

DPVisObj* fieldGalley(DPPage* page, DPFormField* field, const ichar* text, int hAlign, int vAlign,
                      DPFont* font, const DPRect& box) {
    DPDOC* doc = page->doc;
    DPFieldTextRequest rq{};
    rq.pageIndex = dpPageGetPageNum(page);
    const int32_t n = std::min(istrlen(text), kMaxFieldText);
    memcpy(rq.text, text, size_t(n) * sizeof(ichar));
    rq.text[n] = 0;
    snprintf(rq.fontName, sizeof rq.fontName, "%s", "Arial");
    // The value is set in the font DA names rather than in whatever font the
    // old appearance happened to use (an empty one uses none); the record's
    // font when DR has none.
    if (!(rq.font = font) && !(rq.font = formFieldFontFromDR(page, field))) rq.font = field->font;
    rq.fontSize = float(field->fontSize);
    if (!recordColour(field->textColour, &rq.fill)) rq.fill = dpColourRGB(0, 0, 0);
    rq.vAlign = uint8_t(vAlign ? vAlign : 'T');
    rq.hAlign = uint8_t(hAlign ? hAlign : 'L');
    rq.box = box;
    rq.box.left += 2 * field->borderWidth;
    const int suspended = dpDocSuspendModified(doc, 1);
    DPVisObj* galley = dpFieldCreateGalley(doc, &rq);
    if (!galley) {
        kvnErrorTolerate("a field value the named font cannot show is tried in Courier");
        snprintf(rq.fontName, sizeof rq.fontName, "%s", "Courier");
        rq.font = nullptr;
        galley = dpFieldCreateGalley(doc, &rq);
    }
    dpDocSuspendModified(doc, suspended);
    if (galley) detachGalley(page, galley);
    return galley;
}

// A look that failed after its text was laid out: the galley's lines hold
// heap buffers the arena does not free.
DPVisObj* dropGalley(DPPage* page, DPVisObj* galley) {
    if (galley) {
        KVNErrorKeeper kept;
        dpVisListFreeGalleyLines(page, galley);
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The two lists appearance writing shares

DPVisObj* dpTextFieldCreateVisList(DPPage* page, DPFormField* field, const ichar* text, int hAlign,
                                   int vAlign, DPFont* font, const DPRect* box, int framed) {
    if (!pageReady(page) || !field) return nullptr;
    const DPRect area = normalised(box ? *box : field->rect);
    DPVisObj* galley = nullptr;
    if (text && text[0]) {
        galley = fieldGalley(page, field, text, hAlign, vAlign, font, area);
        if (!galley) return nullptr;
    }
    if (!framed) return galley;
    DPColour stroke{}, fill{};
    const bool hasStroke = recordColour(field->borderColour, &stroke);
    const bool hasFill = recordColour(field->backColour, &fill);
    DPVisObj* frame = nullptr;
    if (hasStroke || hasFill) {
        // The whole number nearest to half the width, halves away from zero.
        const float inset = std::round(field->borderWidth / 2);
        const DPRect r{area.top - inset, area.left + inset, area.bottom + inset,
                       area.right - inset};
        frame = dpPageDrawAddRect(page, &r, nullptr, nullptr, 0, hasStroke ? &stroke : nullptr,
                                  field->borderWidth, hasFill ? &fill : nullptr);
        if (!frame && kvnErrorCode()) return dropGalley(page, galley);
    }
    DPVisObj* first = frame ? frame : galley;
    if (!first) return nullptr;
    DPVisObj* clip = dpVisObjClipToRect(page, first, &area);
    if (!clip) return dropGalley(page, galley);
    if (frame && galley) dpGroupAppendChild(clip, galley);
    return clip;
}

DPVisObj* dpFormFieldCreateBorderVisList(DPPage* page, DPFormField* field) {
    if (!pageReady(page) || !field) return nullptr;
    DPColour back{}, border{};
    bool hasBack = recordColour(field->backColour, &back);
    const bool hasBorder = recordColour(field->borderColour, &border);
    if (!hasBack && !hasBorder) {
        if (!dpGetPDFAMode()) return nullptr;
        // Archival output wants a field that shows where it is.
        field->backColour[0] = field->backColour[1] = field->backColour[2] = 255;
        hasBack = recordColour(field->backColour, &back);
    }
    const DPRect r = normalised(field->rect);
    const float w = r.right - r.left, h = r.top - r.bottom;
    LookList list;
    if (hasBack) {
        const DPRect all{h, 0, 0, w};
        DPVisObj* o = dpPageDrawAddRect(page, &all, nullptr, nullptr, 0, nullptr, 0, &back);
        if (!o && kvnErrorCode()) return nullptr;
        list.add(o);
    }
    if (hasBorder) {
        // Corner coordinates as the form writers of old drew them: the right
        // and top edges lie twice as far in as the left and bottom ones.
        const float m = field->borderWidth;
        const DPRect edge =
            m != 0 ? DPRect{h - m, m / 2, m / 2, w - m} : DPRect{h - 2, 1, 1, w - 2};
        DPVisObj* o = dpPageDrawAddRect(page, &edge, nullptr, nullptr, 0, &border, m, nullptr);
        if (!o && kvnErrorCode()) return nullptr;
        list.add(o);
    }
    return list.first;
}

// ---------------------------------------------------------------------------
// Built looks

DPVisObj* dpRadioFieldCreateVisList(DPPage* page, DPFormField* field) {
    if (!pageReady(page) || !field) return nullptr;
    DPRect r = normalised(field->rect);
    const float w = r.right - r.left, h = r.top - r.bottom;
    if (w > h) {
        r.left += (w - h) / 2;
        r.right = r.left + h;
    } else {
        r.bottom += (h - w) / 2;
        r.top = r.bottom + w;
    }
    const DPRect outer = scaledAboutCentre(r, 0.9f);
    DPColour black = dpColourRGB(0, 0, 0), white = dpColourRGB(1, 1, 1);
    LookList list;
    list.add(dpPageDrawAddEllipse(page, &outer, nullptr, 0, &black, &white, 2));
    if (!list.first) return nullptr;
    if (dpFormFieldIsOn(field)) {
        const DPRect inner = scaledAboutCentre(outer, 0.5f);
        DPVisObj* disc = dpPageDrawAddEllipse(page, &inner, nullptr, 0, nullptr, &black, 0);
        if (!disc) return nullptr;
        list.add(disc);
    }
    return list.first;
}

DPVisObj* dpCheckBoxFieldCreateVisList(DPPage* page, DPFormField* field) {
    if (!pageReady(page) || !field) return nullptr;
    const DPRect r = normalised(field->rect);
    DPColour black = dpColourRGB(0, 0, 0);
    LookList list;
    list.add(dpPageDrawAddRect(page, &r, nullptr, nullptr, 0, &black, 0, nullptr));
    if (!list.first) return nullptr;
    if (dpFormFieldIsOn(field)) {
        const float dx = 0.1f * (r.right - r.left), dy = 0.1f * (r.top - r.bottom);
        const float l = r.left + dx, b = r.bottom + dy, rt = r.right - dx, t = r.top - dy;
        const float rising[4] = {l, b, rt, t}, falling[4] = {l, t, rt, b};
        for (const float* pts : {rising, falling}) {
            DPVisObj* stroke = dpPageDrawAddLine(page, pts, nullptr, 0, &black, nullptr, 1);
            // Half a cross is no look at all.
            if (!stroke) return nullptr;
            list.add(stroke);
        }
    }
    return list.first;
}

DPVisObj* dpComboFieldCreateVisList(DPPage* page, DPFormField* field) {
    if (!pageReady(page) || !field) return nullptr;
    auto option = [&](int32_t i) -> const ichar* {
        return field->options && i >= 0 && i < field->optionCount ? field->options[i] : nullptr;
    };
    std::vector<ichar> text;
    const bool listed = (field->flags & DP_FF_MULTISELECT) && !(field->flags & DP_FF_COMBO);
    if (listed && field->selectionCount > 0 && field->selection) {
        for (int32_t i = 0; i < field->selectionCount; i++) {
            const ichar* t = option(field->selection[i]);
            if (i > 0) text.push_back(13);
            if (t) text.insert(text.end(), t, t + istrlen(t));
        }
    } else if (const ichar* t = option(field->selected)) {
        text.assign(t, t + istrlen(t));
    }
    text.push_back(0);
    return dpTextFieldCreateVisList(page, field, text.data(), 'L', 'T', nullptr, nullptr, 1);
}

DPVisObj* dpFormFieldCreateVisList(DPPage* page, DPFormField* field) {
    if (!pageReady(page) || !field) return nullptr;
    // The record keeps its list until the new look is made: a field whose
    // look cannot be built is still drawn from its own appearance.
    KVNChain* arena = kvnChainCreate(kFieldArenaBlock);
    if (!arena) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpFormFieldCreateVisList");
        return nullptr;
    }
    DPVisObj* look = nullptr;
    {
        FieldArenaScope scope(page, arena, true);
        switch (field->kind) {
        case DP_FIELD_BUTTON:
            if (field->flags & DP_FF_RADIO)
                look = dpRadioFieldCreateVisList(page, field);
            else if (!(field->flags & DP_FF_PUSHBUTTON))
                look = dpCheckBoxFieldCreateVisList(page, field);
            break;
        case DP_FIELD_TEXT:
            look = dpTextFieldCreateVisList(page, field, field->value, field->hAlign, field->vAlign,
                                            nullptr, nullptr, 1);
            break;
        case DP_FIELD_CHOICE: look = dpComboFieldCreateVisList(page, field); break;
        default: break;
        }
        const DPRect r = normalised(field->rect);
        DPMatrix toOrigin;
        dpMatrixInitTranslate(&toOrigin, -r.left, -r.bottom);
        if (look && dpVisListTransform(page, look, nullptr, &toOrigin, 1.0f) != 0) {
            KVNErrorKeeper kept;
            dpVisListFreeGalleyLines(page, look);
            look = nullptr;
        }
    }
    if (!look) {
        KVNErrorKeeper kept;
        kvnChainDestroy(arena);
        return nullptr;
    }
    if (field->chain) {
        // The old list's text lines hold heap buffers of their own.
        dpVisListFreeGalleyLines(page, field->visList);
        kvnChainDestroy(field->chain);
    }
    field->chain = arena;
    field->visList = look;
    return look;
}

DPVisObj* dpFormFieldBuildVisList(DPPage* page, DPFormField* field, DPRect* box, KVNChain** chain) {
    if (box) *box = field ? field->rect : DPRect{};
    if (chain) *chain = field ? field->chain : nullptr;
    if (!pageReady(page) || !field) return nullptr;
    const uint8_t k = field->kind;
    const bool boxed = k == DP_FIELD_SIGNATURE || k == DP_FIELD_PICTURE ||
                       k == DP_FIELD_PLAIN_BUTTON || dpGetFormAppearanceMode();
    if (!boxed) return nullptr;
    if (!field->chain && !(field->chain = kvnChainCreate(kFieldArenaBlock))) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpFormFieldBuildVisList");
        return nullptr;
    }
    if (chain) *chain = field->chain;
    DPVisObj* highlight = nullptr;
    {
        PageStateKeeper keep(page, field->chain);
        const DPRect r = normalised(field->rect);
        DPColour fill = dpColourRGB(kHighlightRgb[0], kHighlightRgb[1], kHighlightRgb[2]);
        highlight = dpPageDrawAddRect(page, &r, nullptr, nullptr, 0, nullptr, 0, &fill);
        if (highlight && dpVisObjSetOpacity(page, highlight, kHighlightOpacity) != 0)
            highlight = nullptr;
    }
    return highlight;
}

int dpFormFieldNeedsDrawing(DPFormField* field, int regenerate) {
    if (!field) return 0;
    if (regenerate) return 1;
    // An editable text field shows the value the renderer lays out; every
    // other field is drawn from its own appearance, as readers draw them.
    return field->kind == DP_FIELD_TEXT && !(field->flags & DP_FF_READONLY) ? 0 : 1;
}

namespace {

void freeGalleyLines(DPVisObj* list, int depth) {
    for (DPVisObj* o = list; o; o = o->next) {
        if (!dpVisObjIsGroup(o)) continue;
        if (dpGroupIsText(o)) {
            DPTextGroupObj* g = dpGalleyOf(o);
            if (!g) continue;
            if (g->firstLine) dpTLChainFree(g->firstLine);
            g->firstLine = nullptr;
            // Spare lines hold no chars but keep their buffers.
            for (DPTLine* l = g->spare; l; l = l->next) {
                kvnBufferFree(l->charBuf);
                l->charBuf = nullptr;
                l->chars = nullptr;
            }
            g->spare = nullptr;
            g->spareCount = 0;
        } else if (depth < kMaxDepth) {
            freeGalleyLines(dpGroupGetFirstChild(o), depth + 1);
        }
    }
}

}  // namespace

void dpVisListFreeGalleyLines(DPPage*, DPVisObj* list) { freeGalleyLines(list, 0); }
