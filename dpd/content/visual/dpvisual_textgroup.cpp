// Text groups: the display-list form of a galley, a group holding the chars
// of the galley's text lines in order.
#include <cstdint>
#include <unordered_set>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptline.h"

namespace {

DPTextGroupObj* textGroupOf(DPVisObj* group) {
    return group && group->kind == DP_VIS_GROUP ? static_cast<DPTextGroupObj*>(group) : nullptr;
}

// Calls fn for every char of the galley's own lines, in order.
template <typename Fn>
void forEachChar(DPTextGroupObj* g, Fn fn) {
    for (DPTLine* l = g->firstLine; l && l->galley == g; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (l->chars[i]) fn(l->chars[i]);
}

DPVisObj* firstChar(DPTextGroupObj* g) {
    DPVisObj* found = nullptr;
    forEachChar(g, [&](DPVisObj* c) {
        if (!found) found = c;
    });
    return found;
}

DPVisObj* lastChar(DPTextGroupObj* g) {
    DPVisObj* found = nullptr;
    forEachChar(g, [&](DPVisObj* c) { found = c; });
    return found;
}

void setMatrixFrom(DPTextGroupObj* g, DPVisObj* first) {
    DPTextObj* t = dpVisObjAsText(first);
    if (t)
        g->matrix = t->textMatrix;
    else
        dpMatrixIdentity(&g->matrix);
}

}  // namespace

void dpGroupInitTextGroup(DPPage* page, DPVisObj* group, int link) {
    DPTextGroupObj* g = textGroupOf(group);
    if (!g) return;
    g->kind = DP_VIS_GROUP;
    g->groupKind = DP_GROUP_TEXT;
    if (page && link) {
        dpVisObjClearNext(page, group);
    } else {
        g->next = g->prev = nullptr;
    }
    g->firstChild = nullptr;
    DPVisObj* previous = nullptr;
    forEachChar(g, [&](DPVisObj* c) {
        if (!previous) {
            g->firstChild = c;
            c->prev = group;
        } else {
            previous->next = c;
            c->prev = previous;
        }
        c->next = nullptr;
        previous = c;
    });
    // The chars were linked in place: parents known before are not now.
    dpVisChangeCountInc();
    setMatrixFrom(g, g->firstChild);
}

void dpVisListInsertSelectGroup(DPPage* page, DPVisObj* obj, DPVisObj* group) {
    DPTextGroupObj* g = textGroupOf(group);
    if (!page || !obj || !g || obj == group) return;
    // Read as a Select group while it moves, so that taking it out of the
    // list does not cut it from its chain.
    uint8_t kind = g->groupKind;
    g->groupKind = DP_GROUP_SELECT;
    if (group->prev || group->next) dpVisObjUnlink(page, group);
    dpVisListInsertAfter(page, obj, group);
    g->groupKind = kind;
}

void dpGroupMakeTextGroup(DPPage* page, DPVisObj* group) {
    DPTextGroupObj* g = textGroupOf(group);
    if (!page || !g) return;
    g->groupKind = DP_GROUP_TEXT;
    DPVisObj* first = firstChar(g);
    DPVisObj* last = lastChar(g);
    setMatrixFrom(g, first);
    // The group goes where the galley's text ends: after the first object
    // that is no text, walking back from its last char.
    DPVisObj* insertAt = nullptr;
    if (last) {
        DPVisObj* o = last;
        while (o && o != first && o != &page->listRoot && o->kind == DP_VIS_TEXT)
            o = dpVisObjWalkPrevNoGuides(o);
        if (o && o != first && o->kind != DP_VIS_TEXT && o != group) insertAt = o;
        // A walk that ends on the list's root puts the group first.
        if (o == &page->listRoot) insertAt = o;
    }
    // A group without links is not in the list: no walk of the page for it.
    bool listed = (group->prev || group->next) && dpPageHasVisObj(page, group) != 0;
    if (!insertAt && !listed && first) {
        // In front of the first char, before the chars move; in front of
        // the galley's own chars standing before it too (lines not in
        // display order), which move into the group: the group after one
        // of its own children would be a child of itself.
        std::unordered_set<DPVisObj*> own;
        forEachChar(g, [&](DPVisObj* c) { own.insert(c); });
        DPVisObj* from = first;
        DPVisObj* before = dpVisObjGetPrev(first);
        while (before && before != &page->listRoot && before->next == from && own.count(before)) {
            from = before;
            before = dpVisObjGetPrev(before);
        }
        if (before && (before == &page->listRoot || before->next == from))
            insertAt = before;
        else if (before && dpVisObjIsGroup(before)) {
            g->groupKind = DP_GROUP_SELECT;
            dpGroupPrependChild(before, group);
            g->groupKind = DP_GROUP_TEXT;
            listed = true;
        }
    }
    // Appended after the char appended before while that one is still the
    // last child (unlinking other chars leaves it in the group): finding the
    // last child each time is a walk of the children.
    DPVisObj* tail = nullptr;
    forEachChar(g, [&](DPVisObj* c) {
        if (c->prev || c->next) dpVisObjUnlink(page, c);
        c->next = c->prev = nullptr;
        if (tail && tail != c && !tail->next) {
            dpVisObjSetNext(tail, c);
            dpVisObjSetPrev(c, tail);
        } else {
            dpGroupAppendChild(group, c);
        }
        tail = c;
    });
    if (insertAt) dpVisListInsertSelectGroup(page, insertAt, group);
    dpPageUpdateLastVisual(page);
}
