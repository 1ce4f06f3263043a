// Galleys: the record, its Galley dictionary and style, making galleys for
// chains of text lines and the attributes of a galley.
#include "dpd/text/dpgalley.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalleypriv.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptldecorate.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"

// Binds chains of text lines to the galley group that frames them on a page, and keeps the
// galley's box, quad, dictionary, id and links in step with both. dpTLCreateGalleyObject is the
// centre: it finds or makes the group, lists it on the page, has initGalley work out its geometry,
// then groups the chars and turns break marks into break chars. dpPageNewGalley builds a line with
// a single break char and sends it down the same path. Shared state is the page's galleys list,
// each line's galley pointer and the galley's dict, which is either loaded from a named style or
// made on first demand. One chain of lines can run through several galleys, so loops over one
// galley's lines stop where the galley pointer changes, while vertical alignment and page links
// are settled for the whole chain.
DPTextGroupObj* dpGalleyOf(DPVisObj* obj) {
    return dpVisObjIsTextGroup(obj) ? static_cast<DPTextGroupObj*>(obj) : nullptr;
}

// ---------------------------------------------------------------------------
// Dictionary and style

DPDict* dpGalleyGetDict(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g) return nullptr;
    if (g->dict) return g->dict;
    // The document is reached only through the first line's page, so a galley without lines and
    // without a dictionary gets none.
    DPPage* page = g->firstLine ? g->firstLine->page : nullptr;
    DPDOC* doc = page ? page->doc : nullptr;
    if (!doc) return nullptr;
    DPDict* dict = dpDictCreate(doc);
    if (!dict) return nullptr;
    if (dpDictPutNameStr(dict, "Type", "Galley") || dpDictPutInt(dict, "ID", g->galleyId))
        return nullptr;
    if (dpStyleRegisterMarkDict(page, dict))
        kvnErrorTolerate("a galley's dictionary serves the galley before it is a named style");
    // Stored only once Type and ID are both in, so a failed attempt leaves the galley without a
    // dictionary and the next call starts again.
    g->dict = dict;
    return dict;
}

namespace {

// The newest named Galley style with the id's absolute value; none for an
// id without one.
DPDict* galleyStyle(DPDOC* doc, int32_t id) {
    // INT32_MIN is turned away with 0 because its absolute value does not fit in 32 bits.
    return id == 0 || id == INT32_MIN ? nullptr : dpStyleFindByID(doc, "Galley", id);
}

}  // namespace

// The comparison is exact, case included; a null or unknown name falls through to 'T', so "middle"
// reads as top.
int galleyVAlignFromName(const char* name) {
    static const struct {
        const char* name;
        int code;
    } kNames[] = {{"Top", 'T'}, {"Middle", 'M'}, {"Bottom", 'B'}, {"Full", 'F'}};
    for (const auto& n : kNames)
        if (name && strcmp(name, n.name) == 0) return n.code;
    return 'T';
}

// Without an id or a matching style the galley keeps what it has, so initGalley can set a box
// first and let the style override it.
void dpGalleyLoadStyle(DPDOC* doc, DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !g->galleyId) return;
    DPDict* style = galleyStyle(doc, g->galleyId);
    if (!style) return;
    g->dict = style;
    float b[8];
    // The corners may come in either order. The rectangle takes larger y, smaller x, smaller y,
    // larger x: the numbers 100 700 300 500 give top 700, left 100, bottom 500, right 300.
    if (dpStyleGetNumbers(doc, style, "BBox", b, 4)) {
        DPRect box{std::max(b[1], b[3]), std::min(b[0], b[2]), std::min(b[1], b[3]),
                   std::max(b[0], b[2])};
        g->bbox = box;
        quadFromRect(&g->quad, &box);
    }
    // Read after BBox because it wins over it: the quad can be turned, and the box is then
    // recomputed as its bounds.
    if (dpStyleGetNumbers(doc, style, "Quad", b, 8)) {
        g->quad = DPQuad{{b[0], b[1]}, {b[2], b[3]}, {b[4], b[5]}, {b[6], b[7]}};
        quadBounds(&g->bbox, &g->quad);
    }
    g->vAlign = uint8_t(galleyVAlignFromName(dpStyleGetName(style, "VAlign")));
    DPObj* next = dpDictRawValue(style, "NextID");
    DPObj* prev = dpDictRawValue(style, "PrevID");
    // A missing entry or one that is not an integer counts as 0, which stands for no link.
    g->nextId = next && next->type == DP_INT ? next->u.i : 0;
    g->prevId = prev && prev->type == DP_INT ? prev->u.i : 0;
    g->textScale = dpStyleGetReal(style, "TS");
}

// ---------------------------------------------------------------------------
// Making the galley of a chain

void dpGalleyFitBoxToLines(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPTLine* first = g ? g->firstLine : nullptr;
    if (!first) return;
    // Kept because a line with fitWidth set takes its heights back from it below, after the lines'
    // quads have been united.
    DPQuad old = g->quad;
    DPQuad q = first->quad;
    if (galleyLineIsEmpty(first)) {
        // An empty first line still stands for a line of its size.
        float top = first->baseline + 1.2f * first->fontSize;
        // Only the two top corners move. With a baseline of 700 and a size of 10 the top comes to
        // 712.
        q.p1.y = q.p2.y = top;
    }
    // Stops at the first line of another galley, since the chain may run on beyond this one.
    for (DPTLine* l = first->next; l && l->galley == galley; l = l->next) {
        // The first hidden line that holds chars means text that does not fit: the galley is
        // marked and neither that line nor later ones stretch the box. A hidden line without chars
        // does not end the walk.
        if (dpTLIsHidden(l) && l->count) {
            if (DPDict* dict = dpGalleyGetDict(galley)) dpDictPutBool(dict, "Overset", true);
            break;
        }
        DPQuad u;
        if (quadUnion(&u, &q, &l->quad)) q = u;
    }
    // Only the x values come from the lines here; each corner gets its old y back. A zero old quad
    // has no height to keep, so the united quad stands.
    if (first->fitWidth && !quadIsZero(&old)) {
        // A line that takes its width from its text keeps the galley's height.
        q.p0.y = old.p0.y, q.p1.y = old.p1.y, q.p2.y = old.p2.y, q.p3.y = old.p3.y;
    }
    g->quad = q;
    quadBounds(&g->bbox, &q);
}

// One char is enough to make the line count as filled: it must be control char 9 or have an
// unlocked render mode, and its rise must not be negative. A null line and a line without chars
// are both empty.
bool galleyLineIsEmpty(DPTLine* line) {
    for (int32_t i = 0; line && i < line->count; i++) {
        DPVisObj* c = line->chars[i];
        if (dpTextIsControl(c, 9) || !dpTextRenderModeLocked(c)) {
            if (dpTextGetRise(c) >= 0) return false;
        }
    }
    return true;
}

namespace {

// Steps 1, 2 and 4 of making a galley: the lines join it, its box and quad,
// its style or fitted box, ids and hidden control chars.
void initGalley(DPTextGroupObj* g, DPTLine* line, const DPRect* box) {
    DPPage* page = line->page;
    DPDOC* doc = page ? page->doc : nullptr;
    // Every line from here to the end of the chain joins the galley, before the fitting below,
    // which stops at lines whose galley pointer differs.
    for (DPTLine* l = line; l; l = l->next) l->galley = g;
    DPRect r = box ? *box : line->box;
    rectNormalise(&r);
    g->bbox = r;
    DPVisObj* first = dpGalleyGetFirstChar(g);
    double angle = first ? dpTextGetAngle(first) : 0;
    // Angles this close to zero are treated as upright, so the quad is exactly the rectangle.
    if (std::fabs(angle) < 5e-4) {
        quadFromRect(&g->quad, &r);
    } else {
        // For turned text the rectangle is turned back about its centre, boxed upright and turned
        // forward again, which gives a quad along the text that encloses the rectangle. A 100 by
        // 100 box with text at an eighth of a turn gives a quad of about 141 a side, whose bounds
        // are 200 by 200.
        DPPoint c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        DPQuad q;
        quadFromRect(&q, &r);
        dpQuadRotate(&q, -angle, c.x, c.y);
        DPRect upright;
        quadBounds(&upright, &q);
        quadFromRect(&q, &upright);
        dpQuadRotate(&q, angle, c.x, c.y);
        g->quad = q;
        quadBounds(&g->bbox, &q);
    }
    // With an id the style may replace the box worked out above; if there is no style that box
    // stays. Without an id the box is fitted to the lines instead.
    if (g->galleyId) {
        dpGalleyLoadStyle(doc, g);
    } else {
        dpGalleyFitBoxToLines(g);
        g->vAlign = 'T';
    }
    dpMatrixIdentity(&g->matrix);
    dpTLHideControlChars(line);
    // Tested on the id the caller passed, so a fresh id is drawn only after both tests of
    // galleyId.
    if (g->galleyId) {
        g->existing = 1;
    } else {
        g->galleyId = int32_t(dpDocNewGalleyId(doc));
    }
}

// The first display-list object after the chain's text that is no char of
// the chain.
DPVisObj* objectAfterChain(DPTLine* line) {
    // The chars are gathered in a set because display order need not follow line order: chars of
    // the chain may still stand behind its last one in the list.
    std::unordered_set<DPVisObj*> chars;
    DPVisObj* last = nullptr;
    for (DPTLine* l = line; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) chars.insert(last = l->chars[i]);
    DPVisObj* o = last ? last->next : nullptr;
    while (o && o->kind == DP_VIS_TEXT && chars.count(o)) o = o->next;
    return o;
}

// With paraOnly set only a paragraph break counts; otherwise whatever dpTLEndsWithBreak accepts
// will do.
bool lineEndsWith(DPTLine* line, bool paraOnly) {
    return paraOnly ? dpTLEndsWithParaBreak(line) != 0 : dpTLEndsWithBreak(line) != 0;
}

// A paragraph break read from the marks ends the paragraph that the Para
// mark before the line's text named: that dictionary is the paragraph's.
void giveBreakItsPara(DPTLine* line, DPVisObj* chr) {
    DPTextObj* b = dpVisObjAsText(chr);
    if (!b) return;
    // Searches from the line's end, so the nearest char with a paragraph dictionary wins. The
    // break itself is passed over, as it may already carry one copied from its template.
    for (int32_t i = line->count; i-- > 0;) {
        DPTextObj* c = dpVisObjAsText(line->chars[i]);
        if (!c || c == b || !c->para) continue;
        b->para = c->para;
        chr->props = DPObj{};
        chr->props.type = DP_DICT;
        chr->props.u.dict = c->para;
        return;
    }
}

// Step 5: the break marks the content reader left on first chars become
// line marks and break chars at the end of the previous line.
void resolveBreakMarks(DPPage* page, DPTLine* line) {
    // Starts at the second line because these marks describe the line before the one that carries
    // them.
    for (DPTLine* l = line->next; l; l = l->next) {
        DPTextObj* t = l->count ? dpVisObjAsText(l->chars[0]) : nullptr;
        if (!t || !l->prev) continue;
        if (t->textFlags & DP_TEXT_TAB_TRAILERS) {
            l->prev->tabTrailers = 1;
            t->textFlags &= uint16_t(~DP_TEXT_TAB_TRAILERS);
        }
        if (t->textFlags & DP_TEXT_LINE_HYPHEN) {
            dpTLMarkSoftHyphen(l->prev);
            t->textFlags &= uint16_t(~DP_TEXT_LINE_HYPHEN);
        }
    }
    for (DPTLine* l = line; l; l = l->next) {
        DPTextObj* t = l->count ? dpVisObjAsText(l->chars[0]) : nullptr;
        if (!t || t->lineBreaks == 0) continue;
        // If both flags are set the line break, 13, wins over the paragraph break, 10.
        int code = t->textFlags & DP_TEXT_LINE_BREAK   ? 13
                   : t->textFlags & DP_TEXT_PARA_BREAK ? 10
                                                       : 0;
        if (!code) continue;
        DPTLine* prev = l->prev;
        uint16_t both = DP_TEXT_LINE_BREAK | DP_TEXT_PARA_BREAK;
        // The chain's first line has no line before it to end, so its flags are dropped.
        if (!prev) {
            t->textFlags &= uint16_t(~both);
            continue;
        }
        if (lineEndsWith(prev, code == 10)) continue;
        DPVisObj* last = prev->count ? prev->chars[prev->count - 1] : nullptr;
        // A synthetic space at the end of the line is turned into the break in place, so no extra
        // char is added after it.
        if (last && dpTextGetCharCode(last) == DP_TEXT_SYNTHETIC_SPACE &&
            dpTextRenderModeLocked(last)) {
            galleyMakeBreakChar(page, last, code);
            if (code == 10) giveBreakItsPara(prev, last);
        } else {
            // The break copies the char editing would copy to end the line
            // there (the paragraph's own last char, not the next line's
            // first), so that a saved page reads back with its breaks as
            // wide as they were.
            DPVisObj* lender = nullptr;
            DPVisObj* like =
                prev->count ? dpTLGetTemplateChar(prev, prev->count, &lender) : nullptr;
            if (!like) like = l->chars[0];
            // Each counted break gets its own char. With lineBreaks 3 and code 10 three are
            // appended, and only the first closes the paragraph named before it; the others end
            // empty paragraphs.
            for (int n = 0; n < t->lineBreaks; n++) {
                DPVisObj* made = galleyAppendBreak(page, prev, like, code);
                if (!made) break;
                if (code == 10 && n == 0) giveBreakItsPara(prev, made);
            }
        }
        // The marks now exist as chars, so a later pass must not find them again.
        t->textFlags &= uint16_t(~both);
        t->lineBreaks = 0;
    }
}

}  // namespace

// Answers the display object that follows the chain's text, or null when there is none. Null is
// therefore no sign of failure; callers look at the line's galley instead.
DPVisObj* dpTLCreateGalleyObject(DPTLine* line, const DPRect* box, int32_t id) {
    DPPage* page = line ? line->page : nullptr;
    if (!page) return nullptr;
    DPVisObj* first = nullptr;
    for (DPTLine* l = line; l && !first; l = l->next)
        if (l->count) first = l->chars[0];
    // If the first char already sits in a text group, that group is reused rather than nested in a
    // new one.
    DPTextGroupObj* g = first ? dpGalleyOf(dpVisObjGetParent(first)) : nullptr;
    if (!g) {
        g = static_cast<DPTextGroupObj*>(
            dpVisObjCreate(page->objectArena, DP_VIS_TEXT_GALLEY, first ? first->ocDict : nullptr));
        if (!g) return nullptr;
        g->groupKind = DP_GROUP_TEXT;
    }
    // Must be set before initGalley, which reaches the first char and the lines to fit through it.
    g->firstLine = line;
    bool listed = false;
    // A reused group may already be listed. Putting it at the head a second time could make the
    // list point back into itself.
    for (DPVisObj* o = page->galleys; o && !listed; o = dpGalleyOf(o)->nextGalley) listed = o == g;
    if (!listed) {
        g->nextGalley = page->galleys;
        page->galleys = g;
    }
    g->galleyId = id;
    initGalley(g, line, box);
    // Underlines and strikes of the chain's text become records of its
    // chars, read while the chars still stand among the page's marks.
    if (computeDecoration(line)) kvnErrorTolerate("text keeps the lines drawn under it as paths");
    // Taken before the chars are grouped, while their next pointers still lead through the
    // surrounding display list.
    DPVisObj* after = objectAfterChain(line);
    dpGroupMakeTextGroup(page, g);
    resolveBreakMarks(page, line);
    if (first && first->locked) g->locked = 1;
    kvnErrorClear();  // a galley made is a clean start for the chain's editing
    return after;
}

namespace {

// A line that never joined a galley gives back its char buffer.
DPTLine* dropLine(DPTLine* line) {
    kvnBufferFree(line->charBuf);
    line->charBuf = nullptr;
    // chars points into the buffer just released, so it is cleared with it.
    line->chars = nullptr;
    line->count = 0;
    return nullptr;
}

// The break char of a new galley reads upright on the page as shown: its
// axes are the shown page's turned back into the page's space.
void setUprightAxes(DPPage* page, DPVisObj* chr, DPPoint start, float size) {
    DPTextObj* t = dpVisObjAsText(chr);
    if (!t || !page->rotation || !page->rotation->code) return;
    // Three points of the shown page, the origin and one unit along each axis, are turned back
    // into page space; their differences give the axes. If the unit steps come back as (0, 1) and
    // (-1, 0), size 12 gives the matrix 0 12 -12 0 plus the origin.
    DPPoint o = start, x{start.x + 1, start.y}, y{start.x, start.y + 1};
    pageRotPointBack(page->rotation, &o);
    pageRotPointBack(page->rotation, &x);
    pageRotPointBack(page->rotation, &y);
    t->textMatrix = DPMatrix{
        size * (x.x - o.x), size * (x.y - o.y), size * (y.x - o.x), size * (y.y - o.y), o.x, o.y};
    DPMatrix m = t->textMatrix;
    dpTextComputeCharPositions(chr, &m);
}

}  // namespace

// Works in two spaces: the line's limits and baseline belong to the page as shown, while its start
// point and the char's position are turned back into the page's own space.
DPTLine* dpPageNewGalley(DPPage* page, const DPRect* box, DPFont* font, const char* para,
                         float size) {
    DPDOC* doc = page ? page->doc : nullptr;
    if (!doc || !box || !font) return nullptr;
    // Written as a negated test so that NaN also falls back to 12, along with zero and negative
    // sizes.
    if (!(size > 0)) size = 12;
    DPRect r = *box;
    rectNormalise(&r);
    DPRect upright = r;
    if (page->rotation) pageRotRect(page->rotation, &upright);
    DPDict* style = dpStyleCreatePara(doc, para, font, size);
    DPTLine* line = style ? dpTLAlloc(page) : nullptr;
    if (!line) return nullptr;
    line->leftLimit = upright.left;
    line->rightLimit = upright.right;
    // The first baseline lies one font size below the top: a top of 700 and a size of 12 give 688.
    DPPoint start{upright.left, upright.top - size};
    DPPoint at = start;
    if (page->rotation) pageRotPointBack(page->rotation, &at);
    line->startX = at.x;
    line->startY = at.y;
    line->baseline = start.y;
    line->fontSize = size;
    DPVisObj* chr = dpPageNewCharObject(page, 10, style, font, size, at.x, at.y);
    if (!chr || kvnBufferAddPtr(line->charBuf, chr)) return dropLine(line);
    setUprightAxes(page, chr, start, size);
    // Fetched after the add, so that it points at the storage that now holds the char.
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    line->count = 1;
    dpPageAppendVisual(page, chr);
    dpTLComputeBounds(line);
    line->changed = 1;
    dpTLMarkForReflow(line);
    // Passing a non-zero id keeps initGalley from shrinking the box to the single break char.
    dpTLCreateGalleyObject(line, &r, int32_t(dpDocNewGalleyId(doc)));
    DPTextGroupObj* g = dpGalleyOf(line->galley);
    if (!g) return nullptr;
    // The box as given; the quad the shown page's upright box, so that its
    // angle is the page's turn.
    g->bbox = r;
    quadFromRect(&g->quad, &upright);
    if (page->rotation) pageRotQuadBack(page->rotation, &g->quad);
    // The same factor of 1.2 that sizes an empty first line: 14.4 for a size of 12.
    if (galleyFillLines(g, 1.2f * size))
        kvnErrorTolerate("a new galley keeps the lines it could get");
    dpTLRecordEdit(DP_TL_JOURNAL_NEW_GALLEY, line, 0, chr);
    DPObj align{};
    if (dpTLSetParaAttr(line, "TextAlign", dpObjSetName("Start", &align)))
        kvnErrorTolerate("a new galley's paragraph keeps its default alignment");
    dpPageSetModified(page);
    DPDict* dict = dpGalleyGetDict(g);
    if (!dict || dpDictPutBool(dict, "CanGrow", false) || dpDictPutInt(dict, "MinHeight", 4))
        return nullptr;
    return line;
}

void dpPageUnlistGalley(DPPage* page, DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!page || !g) return;
    // Holds the address of the link rather than the galley before it, so the head of the list and
    // later entries are unlinked in the same way.
    DPVisObj** at = &page->galleys;
    // The guard ends the walk even if the list runs in a circle.
    for (int32_t guard = 0; *at && guard < 1000000; guard++) {
        if (*at == g) {
            *at = g->nextGalley;
            g->nextGalley = nullptr;
            return;
        }
        DPTextGroupObj* o = dpGalleyOf(*at);
        if (!o) return;
        at = &o->nextGalley;
    }
}

// Places the galley directly before the object, or at the end of the page's list when there is no
// object.
void dpPageMoveGalley(DPPage* page, DPTLine* line, DPVisObj* object) {
    DPVisObj* g = line ? line->galley : nullptr;
    if (!page || !g || g == object) return;
    // Nothing is done when the galley already stands in the wanted place, so the list is not
    // disturbed.
    if (object ? g->next == object
               : (g->next == nullptr && dpVisObjGetParent(g) == nullptr && page->listTail == g))
        return;
    DPVisObj* after = object ? dpVisObjGetPrev(object) : page->listTail;
    if (after == g) return;
    if (object && after && after->next != object) {
        // The object is a first child: the galley becomes the group's first.
        DPTextGroupObj* tg = dpGalleyOf(g);
        uint8_t kind = tg->groupKind;
        // The galley passes as a select group only while it is unlinked and prepended; its own
        // kind is put back straight after.
        tg->groupKind = DP_GROUP_SELECT;
        dpVisObjUnlink(page, g);
        dpGroupPrependChild(after, g);
        tg->groupKind = kind;
        return;
    }
    // With no predecessor the list root stands in, which makes the galley the first object of the
    // page.
    dpVisListInsertSelectGroup(page, after ? after : &page->listRoot, g);
}

void dpGalleyMarkForReflow(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == galley; l = l->next)
        dpTLMarkForReflow(l);
}

// Journals the deletion at most once, guarded by the deleted flag, and only for a galley on its
// page's list. It answers 0 whether or not a record was made, and leaves the unlisting to
// dpPageUnlistGalley.
int dpGalleyRecordDelete(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !g->firstLine || g->deleted) return 0;
    DPPage* page = g->firstLine->page;
    bool listed = false;
    for (DPVisObj* o = page ? page->galleys : nullptr; o && !listed; o = dpGalleyOf(o)->nextGalley)
        listed = o == galley;
    if (!listed) return 0;
    dpTLRecordEdit(15, g->firstLine, 0, nullptr);
    g->deleted = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Attributes

int dpGalleyGetVAlign(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g) return 'T';
    // The galley at the head of the chain decides for all of them; a code of 0, never set, reads
    // as 'T'.
    DPTLine* first = dpTLGetFirst(g->firstLine);
    DPTextGroupObj* head = first ? dpGalleyOf(first->galley) : nullptr;
    int code = (head ? head : g)->vAlign;
    return code ? code : 'T';
}

// Answers 1 when the alignment changed and 0 when it was already so. The change goes to every
// galley of the chain, and all its lines are laid out again.
int dpGalleySetVAlign(DPVisObj* galley, int code) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || dpGalleyGetVAlign(galley) == code) return 0;
    DPVisObj* seen = nullptr;
    DPTLine* first = dpTLGetFirst(g->firstLine);
    if (!first) {
        dpTLRecordGalleyVAlign(galley);
        g->vAlign = uint8_t(code);
        return 1;
    }
    for (DPTLine* l = first; l; l = l->next) {
        // A galley's lines follow each other, so comparing with the last one seen is enough to
        // handle it once.
        if (l->galley && l->galley != seen) {
            seen = l->galley;
            // Recorded before the new code is stored, while the galley still holds the old one.
            dpTLRecordGalleyVAlign(seen);
            if (DPTextGroupObj* each = dpGalleyOf(seen)) each->vAlign = uint8_t(code);
        }
        dpTLMarkForReflow(l);
    }
    return 1;
}

namespace {
// One counter for the process: unique values made within one second differ
// in their low byte.
uint32_t gUniqueSecond = 0xFFFFFFFFu;
uint32_t gUniqueCounter = 0;
}  // namespace

int32_t galleyUniqueValue() {
    uint32_t now = uint32_t(time(nullptr)) % 65536;
    // The starting value 0xFFFFFFFF can never equal a number below 65536, so the first call always
    // takes this branch.
    if (now != gUniqueSecond) {
        gUniqueSecond = now;
        gUniqueCounter = 0;
    } else {
        gUniqueCounter = (gUniqueCounter + 1) % 256;
    }
    // The second fills the upper bits and the counter the low byte: second 1000 gives 256000, then
    // 256001. The largest result, 16777215, fits a signed 32-bit integer.
    return int32_t(now * 256 + gUniqueCounter);
}

// Stores a fresh unique value when `unique` is set, else 0, and makes the galley's dictionary if
// it has none yet. Without a dictionary or a key it does nothing and answers 0.
int dpGalleySetIntAttr(DPVisObj* galley, const char* key, int unique) {
    DPDict* dict = dpGalleyGetDict(galley);
    if (!dict || !key) return 0;
    if (int rc = dpDictPutInt(dict, key, unique ? galleyUniqueValue() : 0)) return rc;
    if (DPPage* page = dpGalleyGetPage(galley)) dpPageSetModified(page);
    return 0;
}

// Unlike the setter it never makes a dictionary: a galley without one, a missing key or a value
// that is not an integer gives the default.
int32_t dpGalleyGetIntAttr(DPVisObj* galley, const char* key, int32_t def) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPObj* v = g && g->dict && key ? dpDictRawValue(g->dict, key) : nullptr;
    return v && v->type == DP_INT ? v->u.i : def;
}

int32_t dpGalleyGetTextPlus(DPVisObj* galley) { return dpGalleyGetIntAttr(galley, "TextPlus", 0); }

// Reads the named style straight from the document, so no galley record is needed for the id.
int32_t dpDocGetGalleyTextPlus(DPDOC* doc, int32_t id) {
    DPObj* v = dpDictRawValue(galleyStyle(doc, id), "TextPlus");
    return v && v->type == DP_INT ? v->u.i : 0;
}

// Looks for the page the chain continues from, then for the page it continues on; -1 when neither
// is found or the document's structure is not valid.
int32_t dpTLGetLinkedPageNum(DPTLine* chain) {
    DPTLine* first = dpTLGetFirst(chain);
    DPTLine* last = dpTLGetLast(chain);
    DPTextGroupObj* head = first ? dpGalleyOf(first->galley) : nullptr;
    DPTextGroupObj* tail = last ? dpGalleyOf(last->galley) : nullptr;
    DPDOC* doc = first && first->page ? first->page->doc : nullptr;
    if (!doc || !doc->validStructure) return -1;
    int32_t self = first->page->pageNum;
    auto pageOf = [&](int32_t id) -> int32_t {
        if (id == 0) return -1;
        // The galley may be known under either sign of its id, so a link of -7 is looked up as 7
        // and then as -7.
        int32_t n = dpDocFindPageOfGalley(doc, std::abs(id));
        if (n < 0) n = dpDocFindPageOfGalley(doc, -std::abs(id));
        // A link that leads back to the chain's own page counts as none.
        return n == self ? -1 : n;
    };
    // The field loaded from the style comes first; the dictionary's entry is asked only when the
    // field is 0.
    int32_t n =
        head ? pageOf(head->prevId ? head->prevId : dpGalleyGetIntAttr(head, "PrevID", 0)) : -1;
    if (n < 0 && tail)
        n = pageOf(tail->nextId ? tail->nextId : dpGalleyGetIntAttr(tail, "NextID", 0));
    return n;
}
