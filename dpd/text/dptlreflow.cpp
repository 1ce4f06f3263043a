// The line layout pass: paragraphs marked for reflow broken again, lines
// split at their breaks, spacing changes handed on, the chain finished.
#include "dpd/text/dptlreflow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpshaping.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptljustify.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlparapriv.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

double gSlowest = 0;  // ms, the longest paragraph layout of the pass

int setLineChars(DPTLine* line, const std::vector<DPVisObj*>& chars) {
    kvnBufferReset(line->charBuf);
    if (!chars.empty() &&
        kvnBufferAddData(line->charBuf, chars.data(), chars.size() * sizeof(DPVisObj*)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    line->count = int32_t(chars.size());
    return 0;
}

// Lays the line's chars out one after another from its start point on its
// baseline.
void layoutFromStart(DPTLine* line) {
    if (!line->count) return;
    DPPageRotation* rot = line->page ? line->page->rotation : nullptr;
    DPPoint up{line->startX, line->startY};
    pageRotPoint(rot, &up);
    DPPoint p{up.x, line->baseline};
    pageRotPointBack(rot, &p);
    DPMatrix m = *dpTextGetMatrix(line->chars[0]);
    m.e = p.x, m.f = p.y;
    dpTLLayoutCharsFrom(line, 0, &m);
    dpTLComputeBounds(line);
}

bool isVertical(DPTLine* line) {
    DPFont* font = line->count ? dpTextGetFont(line->chars[0]) : nullptr;
    return font && dpFontGetWMode(font) == 1;
}

int layoutByCode(DPTLine** line, int code, DPTLFitProc proc, void* user) {
    switch (code) {
    case 'A':
    case 'F':
    case 'f':
        return dpTLJustifyPara(line, proc, user, code);
    case 'C':
        return dpTLAlignParaCenter(line, proc, user);
    case 'R':
        return dpTLAlignParaEnd(line, proc, user);
    default:
        return dpTLAlignParaStart(line, proc, user);
    }
}

// The lines from the one before `from` on: at the first pair of lines with
// chars in one galley whose gap differs from their spacing by 0.1 or more,
// the second is marked for reflow. With `clean` every pair past `settled`
// whose lines are not `held` measured no difference when last looked at and
// is unchanged since: the walk ends there. True when no pair was marked.
bool markSpacingChange(DPTLine* from, bool clean, DPTLine* settled,
                       const std::unordered_set<DPTLine*>& held) {
    DPTLine* a = from && from->prev ? from->prev : from;
    bool past = false;
    for (; a && a->next; a = a->next) {
        DPTLine* b = a->next;
        if (clean && past && !held.count(a) && !held.count(b)) return true;
        if (a == settled) past = true;
        if (!a->count || !b->count || a->galley != b->galley) continue;
        if (std::fabs(dpTLMeasureSpaceAfter(a, b, nullptr)) >= 0.1f) {
            b->needsReflow = 1;
            return false;
        }
    }
    return true;
}

// Lines moved to another page keep chars of the page they came from: each
// such char is copied into its line's page and takes the old one's place.
void moveCharsToTheirPages(DPTLine* first) {
    DPPage* page = first->page;
    bool pages = false;
    for (DPTLine* l = first; l && !pages; l = l->next) pages = l->page != page;
    if (!pages) return;
    for (DPTLine* l = first; l; l = l->next) {
        DPPage* p = l->page;
        if (!p || !p->objectArena) continue;
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* old = l->chars[i];
            if (kvnChainContains(p->objectArena, old)) continue;
            DPVisObj* copy = dpTextCopy(old, p);
            if (copy == old) continue;  // no record to be had: it stays as it is
            if (old->prev) {
                dpVisListInsertAfter(p, old, copy);
                dpVisObjUnlink(p, old);
            }
            l->chars[i] = copy;
            if (p->doc && p->doc->caret == old) p->doc->caret = copy;
        }
    }
}

// A break char of the line, when one stands before its last char.
int32_t innerBreak(DPTLine* line) {
    for (int32_t i = 0; i + 1 < line->count; i++)
        if (dpTextIsBreak(line->chars[i])) return i;
    return -1;
}

// The lines from `line` on split at their inner breaks and given their
// font size. Unless `whole`, the lines after the paragraph just laid out
// (`held` its lines before the layout) are known to be as the last pass
// left them: the pass stops at the first line past them it has not handed
// chars to whose size is its own.
// `settled` gets the last line the pass went through.
int settleLines(DPTLine* line, bool whole, const std::unordered_set<DPTLine*>& held,
                DPTLine** settled) {
    for (DPTLine* l = line; l; l = l->next) {
        *settled = l;
        const int32_t count = l->count;
        int rc = dpTLSplitAtBreak(l);
        l->layoutData = nullptr;
        l->fontSize = dpTLGetFontSize(l);
        if (rc) return rc;
        if (whole || l->count != count) continue;
        if (l->next && (held.count(l->next) || !dpTLSizesItself(l->next))) continue;
        break;
    }
    return 0;
}

}  // namespace

DPTLine* dpTLLayoutParaByAlign(DPTLine* line, DPTLFitProc proc, void* user) {
    if (!line) return nullptr;
    if (DPTextGroupObj* g = dpGalleyOf(line->galley)) g->layoutCount++;
    if (isVertical(line)) {
        // Vertical text is not broken again; its chars are only measured.
        dpTLRelayoutChars(line);
        kvnErrorClear();
        return line;
    }
    // A failed layout has put every char back already (the paragraph
    // layout keeps the saved copies for that).
    DPTLine* at = line;
    int rc = layoutByCode(&at, dpTLGetParaAlign(line), proc, user);
    if (rc) {
        if (!kvnErrorCode()) kvnError(__FILE__, __LINE__, rc, "Cannot justify text");
        return nullptr;
    }
    kvnErrorClear();
    return at;
}

int dpTLSplitAtBreak(DPTLine* line) {
    if (!line) return 0;
    int32_t at = innerBreak(line);
    if (at < 0) return 0;
    if (!line->next)
        if (int rc = dpTLInsertSpareAfter(line)) return rc;
    DPTLine* next = line->next;
    dpTLChainShifted();
    std::vector<DPVisObj*> moved(line->chars + at + 1, line->chars + line->count);
    moved.insert(moved.end(), next->chars, next->chars + next->count);
    if (int rc = setLineChars(next, moved)) return rc;
    std::vector<DPVisObj*> kept(line->chars, line->chars + at + 1);
    if (int rc = setLineChars(line, kept)) return rc;
    if (line->page) dpPageSetModified(line->page);
    line->changed = line->needsReflow = next->changed = next->needsReflow = 1;
    dpTLComputeBounds(line);
    layoutFromStart(next);
    return 0;
}

int dpTLNormaliseReplacedParas(DPTLine* line) {
    DPTLine* first = dpTLGetFirst(line);
    for (DPTLine* l = first; l; l = l->next)
        if (int rc = dpTLSplitAtBreak(l)) return rc;
    DPDict* previous = nullptr;
    for (DPTLine* l = first; l; l = l->next) {
        if (!dpTLEndsWithParaBreak(l)) continue;
        DPVisObj* breakChar = nullptr;
        DPDict* para = dpTLGetParaDict(l, &breakChar);
        if (para && para == previous && breakChar) {
            DPDict* local = dpStyleDupLocal(para);
            if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            tlSetPropsDict(breakChar, local);
            para = local;
        }
        previous = para;
    }
    return 0;
}

int dpTLReflowLines(DPTLine* line, DPTLLayoutProc proc, void* user) {
    DPTLine* first = dpTLGetFirst(line);
    if (!first) return 0;
    if (int rc = dpTLChainRotateUpright(first)) return rc;
    int rc = 0;
    // The first pass settles every line after the first paragraph laid out.
    bool whole = true;
    uint32_t shifts = dpTLChainShiftCount();
    std::unordered_set<DPTLine*> held;  // the lines of the paragraph being laid out
    bool clean = false;                 // no pair of lines past the last layout differs in spacing
    // Each layout moves on past its paragraph; the bound only guards
    // against a layout that keeps handing back lines before it.
    int64_t rounds = 16;
    for (DPTLine* l = first; l; l = l->next) rounds += 4;
    // Each paragraph's chars are put in order where its layout left them.
    dpGalleyReorderBatch(1);
    KVN_ON_EXIT { dpGalleyReorderBatch(0); };
    // Lines are broken in reading order; each char knows its run's
    // direction first.
    dpTLChainApplyBidiLevels(first);
    for (DPTLine* q = first; q && !rc && rounds-- > 0;) {
        if (!q->needsReflow || !q->count) {
            q = q->next;
            continue;
        }
        if (q->page) dpPageSetModified(q->page);
        // The paragraph is shaped afresh in reading order, each char
        // knowing its run's direction.
        dpTLParaFreeClusters(q);
        dpTLChainMarkRTLRuns(q);
        dpTLChainShape(dpTLGetParaStart(q));
        bool twice = q->prev && q->prev->galley == q->galley && dpTLGetSpaceAfter(q->prev) < 0;
        held.clear();
        for (DPTLine* l = dpTLGetBreakStart(q); l; l = l->next) {
            l->needsReflow = 0;
            held.insert(l);
            if (dpTLEndsWithParaBreak(l)) break;
        }
        kvnErrorClear();
        auto started = std::chrono::steady_clock::now();
        DPTLine* done = dpTLLayoutParaByAlign(q, nullptr, nullptr);
        // A negative space after the line before moves the lines the first
        // layout placed: they are placed again.
        if (twice && (done || !kvnErrorCode())) done = dpTLLayoutParaByAlign(q, nullptr, nullptr);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        gSlowest = std::max(gSlowest, took.count());
        if (!done) {
            rc = kvnErrorCode();
            break;
        }
        // Laid out in reading order; right-to-left runs go to their places.
        dpTLRestoreBidiState(done);
        if (dpTLChainShiftCount() != shifts) whole = true;
        DPTLine* settled = done;
        rc = settleLines(done, whole, held, &settled);
        clean = markSpacingChange(done, clean && !whole, settled, held);
        whole = false;
        shifts = dpTLChainShiftCount();
        if (proc) {
            if (proc(done, user)) break;
            whole = true;  // the callback may have changed any line
            dpGalleyReorderForget();
        }
        q = done->next;
    }
    if (!rc) {
        bool fields = dpGetFormAppearanceMode() != 0;
        if (fields) dpTLChainUpdateOverset(first);
        DPTLine* last = dpTLGetLast(first);
        int32_t minHeight = 0;
        if (last->galley && dpGalleyCanGrow(last->galley, &minHeight)) {
            rc = dpGalleyGrowToFit(last);
            if (!rc && fields) dpTLChainUpdateOverset(first);
        }
        DPTextGroupObj* g = dpGalleyOf(first->galley);
        if (!rc && g && dpTLChainCountGalleys(first) == 1) {
            dpGalleyApplyVAlignSingle(first->galley);
            if (fields && (g->vAlign == 'M' || g->vAlign == 'B')) dpTLChainUpdateOverset(first);
        }
    }
    dpTLChainRotateBack(first);
    if (!rc) moveCharsToTheirPages(first);
    return rc;
}

namespace {

// Removes the line's last char when it is the control char (10 or 13).
void dropEnd(DPTLine* line, int code) {
    if (line && line->count && dpTextIsControl(line->chars[line->count - 1], code))
        dpTLRemoveChar(line, line->count - 1);
}

// The line of the chain from `from` on that holds the char, or none.
DPTLine* lineHolding(DPTLine* from, DPVisObj* chr, int32_t* index) {
    for (DPTLine* l = from; l; l = l->next)
        for (int32_t i = l->count - 1; i >= 0; i--)
            if (l->chars[i] == chr) return *index = i, l;
    return nullptr;
}

bool isWhite(DPVisObj* chr) {
    int32_t code = dpTextGetCharCode(chr);
    return code == 32 || code == DP_TEXT_SYNTHETIC_SPACE || dpTextIsControl(chr, 9);
}

// The galley's bottom at the line's bottom while a run is laid out, so
// that the run does not spill below its own lines.
struct GalleyBox {
    DPVisObj* galley = nullptr;
    DPRect bbox{};
    DPQuad quad{};
    void save(DPVisObj* g) {
        if (!(galley = g)) return;
        bbox = g->bbox, quad = g->quad;
    }
    void bottomAt(float bottom) {
        if (!galley) return;
        DPRect b = galley->bbox;
        rectNormalise(&b);
        if (bottom >= b.top) return;
        galley->bbox = b;
        galley->bbox.bottom = bottom;
        quadFromRect(&galley->quad, &galley->bbox);
    }
    void put() {
        if (galley) galley->bbox = bbox, galley->quad = quad;
    }
};

}  // namespace

int32_t dpTLBreakPara(DPTLine* first, DPTLine* last, int code, int restore) {
    if (!first || !last) return 0;
    int effective = code;
    if (dpTLEndsPara(first)) {
        if (effective == 'F') effective = 'L';
        if (effective == 'f') effective = 'R';
    }
    GalleyBox box;
    box.save(first->galley);
    int32_t added = 0;
    int rc = 0;
    // Lines are broken in reading order. A paragraph that does not read
    // left to right only has its runs marked first (taken from the whole
    // paragraph, before the run is cut from it) and put in place after,
    // on the lines laid out here alone.
    const int bidiLayout = last->count ? dpTLBidiLayoutOf(first) : -1;
    if (bidiLayout >= 0) {
        DPTLine* paraStart = dpTLGetParaStart(first);
        dpTLParaFreeClusters(paraStart);
        dpTLChainMarkRTLRuns(first);
        dpTLChainShape(paraStart);
    }
    if (last->count) {
        int own = dpTLGetParaAlign(first);
        int working = effective ? effective : own;
        if (dpTLEndsWithSoftHyphen(last))
            dpVisObjSetIntProp(first->page->doc, last->chars[last->count - 1], "SoftHyphen", 0);
        // The run becomes a paragraph of its own for the layout: a
        // paragraph break ends its last line, a line break the line before.
        const bool lastEndsPara = dpTLEndsPara(last) != 0;
        bool hadLineBreak = false;
        DPVisObj* tempBreak = nullptr;
        if (lastEndsPara) {
            if (working == 'F') working = 'L';
        } else {
            hadLineBreak = dpTLEndsWithLineBreak(last) != 0;
            dropEnd(last, 13);
            if ((rc = dpTLAppendChar(last, 10))) return -rc;
            tempBreak = last->chars[last->count - 1];
            last->fontSize = dpTLGetFontSize(last);
        }
        DPTLine* before = first->prev;
        bool tempLineBreak = false;
        if (before && !dpTLEndsPara(before) && !dpTLEndsWithLineBreak(before)) {
            if ((rc = dpTLAppendChar(before, 13))) return -rc;
            tempLineBreak = true;
            dpTLNormaliseSpaceAfter(first);
        }
        const bool startsPara = !before || dpTLEndsPara(before);
        float indent = dpTLGetParaReal(first, "TextIndent");
        if (!startsPara) dpTLSetParaReal(first, "TextIndent", 0);
        const char* oldAlign = dpStyleAlignToName(own);
        auto setAlign = [&](int c) {
            DPObj v{};
            if (const char* name = c ? dpStyleAlignToName(c) : nullptr)
                dpTLSetParaAttr(first, "TextAlign", dpObjSetName(name, &v));
        };
        setAlign(working);
        // Cut after the run, laid out on its own.
        DPTLine* after = last->next;
        last->next = nullptr;
        if (after) after->prev = nullptr;
        int option = dpGetLayoutOption();
        dpSetLayoutOption2(0);
        int listMode = dpSetListLayoutMode(1);
        int32_t fit = last->fitWidth;
        if (first == last) {
            first->fitWidth = 1;
        } else {
            first->fitWidth = 0;
            last->fitWidth = hadLineBreak || lastEndsPara ? 0 : 1;
        }
        rc = dpTLChainRotateUpright(first);
        if (!rc) {
            box.bottomAt(last->box.bottom);
            DPTLine* done = dpTLLayoutParaByAlign(first, nullptr, nullptr);
            if (!done && kvnErrorCode()) rc = kvnErrorCode();
            bool fromF = effective == 'F' || (effective == 0 && own == 'F');
            if (!rc && first->box.right > first->rightLimit && effective != working && fromF) {
                box.put();
                setAlign(working);
                done = dpTLLayoutParaByAlign(first, nullptr, nullptr);
                if (!done && kvnErrorCode()) rc = kvnErrorCode();
            }
            if (!rc) dpTLRestoreBidiStateFrom(first, bidiLayout);
            dpTLChainRotateBack(first);
        }
        dpSetLayoutOption2(option);
        dpSetListLayoutMode(listMode);
        if (first == last)
            first->fitWidth = fit;
        else
            last->fitWidth = fit;
        DPTLine* tail = first;
        while (tail->next) tail = tail->next;
        for (DPTLine* l = last->next; l && l->count; l = l->next) added++;
        if (after) dpTLLink(tail, after);
        if (!startsPara) dpTLSetParaReal(first, "TextIndent", indent);
        if (oldAlign && working != own) {
            DPObj v{};
            dpTLSetParaAttr(first, "TextAlign", dpObjSetName(oldAlign, &v));
        }
        int32_t at = 0;
        DPTLine* end = tempBreak ? lineHolding(first, tempBreak, &at) : nullptr;
        if (end) {
            dpTLRemoveChar(end, at);
            if (hadLineBreak) {
                rc = rc ? rc : dpTLAppendChar(end, 13);
            } else if (restore && end->count) {
                if (dpTLEndsWithHyphen(end))
                    dpTLMarkSoftHyphen(end);
                else if (!isWhite(end->chars[end->count - 1]))
                    rc = rc ? rc : dpTLAppendChar(end, DP_TEXT_SYNTHETIC_SPACE);
            }
        }
        if (tempLineBreak) dropEnd(before, 13);
    }
    if (!rc && code != effective) {
        DPObj v{};
        if (const char* name = dpStyleAlignToName(code))
            rc = dpTLSetParaAttr(first, "TextAlign", dpObjSetName(name, &v));
    }
    box.put();
    return rc ? -rc : added;
}

double dpTLReflowTakeSlowest() {
    double slowest = gSlowest;
    gSlowest = 0;
    return slowest;
}

int32_t dpTLRebreakPara(DPTLine* first, DPTLine* last, int code) {
    return dpTLBreakPara(first, last, code, 1);
}
