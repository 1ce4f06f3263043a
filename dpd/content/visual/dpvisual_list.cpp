// The display-list tree: links and the change counter, paint-order walkers,
// parents and their cache, inserting, removing and copying objects,
// numbering, object ids and OID strings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"

namespace {

// A character's position is its digit value: A is 0, a is 26, 0 is 52 and 9 is 61.
constexpr char kBase62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Characters of an OID string that parsing looks at.
constexpr size_t kOidParseMax = 100;

// Each link change raises the counter. A cached parent counts while its stamp equals the counter,
// so one write makes the cached parents stale at once.
void setNext(DPVisObj* obj, DPVisObj* next) {
    obj->next = next;
    dpVisChangeCountInc();
}

void setPrev(DPVisObj* obj, DPVisObj* prev) {
    obj->prev = prev;
    dpVisChangeCountInc();
}

DPVisObj* firstChildOf(DPVisObj* obj) {
    DPGroupObj* g = dpVisObjAsGroup(obj);
    return g ? g->firstChild : nullptr;
}

// The cast is unchecked; callers must know that the object is a group.
void setFirstChild(DPVisObj* group, DPVisObj* child) {
    static_cast<DPGroupObj*>(group)->firstChild = child;
    dpVisChangeCountInc();
}

// The group of which obj is the first child, from its prev link.
bool isFirstChildOf(DPVisObj* obj, DPVisObj* prev) { return prev && firstChildOf(prev) == obj; }

// The last descendant reached by descending through last children; an
// empty group met on the way is the answer.
DPVisObj* lastDescendant(DPVisObj* obj) {
    while (DPVisObj* c = firstChildOf(obj)) obj = dpVisListGetLast(c);
    return obj;
}

bool isTop(DPPage* page, DPVisObj* obj) {
    return obj == &page->listRoot || (obj->kind != 0 && !dpVisObjGetParent(obj));
}

// Clears the laid-out flag of the Text groups among obj and its descendants.
void clearLaidOut(DPVisObj* obj) {
    // The descent ends at a Text group: its flag is cleared and its own children are not visited.
    if (!dpGroupIsText(obj)) {
        if (DPVisObj* c = firstChildOf(obj))
            for (; c; c = c->next) clearLaidOut(c);
        return;
    }
    static_cast<DPTextGroupObj*>(obj)->laidOut = 0;
}

// A Text group inside the group (the group itself included).
bool holdsTextGroup(DPVisObj* group) {
    if (dpGroupIsText(group)) return true;
    for (DPVisObj* c = firstChildOf(group); c; c = c->next)
        if (holdsTextGroup(c)) return true;
    return false;
}

// Must name the type each record was allocated as: allocLike copies this many bytes, so a wrong
// size would lose fields or read past the source. A new record type needs a case here.
size_t recordSize(const DPVisObj* obj) {
    switch (obj->kind) {
    case DP_VIS_TEXT: return sizeof(DPTextObj);
    case DP_VIS_PATH: return sizeof(DPPathObj);
    case DP_VIS_IMAGE:
    case DP_VIS_INLINE_IMAGE: return sizeof(DPImageObj);
    case DP_VIS_BDC:
    case DP_VIS_BMC:
    case DP_VIS_MP:
    case DP_VIS_DP: return sizeof(DPMarkObj);
    case DP_VIS_GROUP:
        switch (static_cast<const DPGroupObj*>(obj)->groupKind) {
        case DP_GROUP_FORM: return sizeof(DPFormGroupObj);
        case DP_GROUP_TEXT: return sizeof(DPTextGroupObj);
        case DP_GROUP_CONTROL: return sizeof(DPControlGroupObj);
        default: return sizeof(DPGroupObj);
        }
    default: return sizeof(DPVisObj);
    }
}

DPVisObj* allocLike(KVNChain* arena, const DPVisObj* src) {
    size_t size = recordSize(src);
    auto* copy = static_cast<DPVisObj*>(arena ? kvnChainAllocX(arena, size, __FILE__, __LINE__)
                                              : kvnMalloc(size, "dpVisObjCopy"));
    if (copy) {
        // A byte copy, so pointers still lead to the source's data and neighbours. The callers
        // replace or clear what must not be shared.
        memcpy(static_cast<void*>(copy), src, size);
        // A copy is not where its source is: its parent is asked for again.
        copy->parentStamp = 0;
    }
    return copy;
}

// Failure has its own flag because a null result is also the correct copy of a path without
// segments.
DPPathSeg* copySegs(KVNChain* arena, const DPPathSeg* s, bool* failed) {
    DPPathSeg* head = nullptr;
    DPPathSeg** tail = &head;
    for (; s; s = s->next) {
        DPPathSeg* n = dpPathSegCreate(arena, dpPathSegOp(s), s->coords, dpPathSegCount(s));
        if (!n) {
            *failed = true;
            return nullptr;
        }
        *tail = n;
        tail = &n->next;
    }
    return head;
}

// Copies the children of src under the copy, in order; false on failure.
bool copyChildren(DPPage* page, KVNChain* arena, DPVisObj* src, DPVisObj* copy) {
    // The byte copy still carries the source's firstChild. Without clearing it the copied children
    // would be appended to the source's own chain.
    setFirstChild(copy, nullptr);
    for (DPVisObj* c = firstChildOf(src); c; c = c->next) {
        DPVisObj* cc = dpVisObjCopy(page, arena, c, 1);
        if (!cc) return false;
        dpGroupAddLastChild(copy, cc);
    }
    return true;
}

// Digits come out lowest first and are appended in reverse: 125 is 2 * 62 + 1 and gives "CB",
// while 0 gives "A". Six digits are enough, since 62 to the sixth power exceeds 32 bits.
void appendBase62(std::string& out, uint32_t v) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kBase62[v % 62];
        v /= 62;
    } while (v && n < 6);
    while (n) out += digits[--n];
}

uint32_t decodeBase62(const char* s, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        const char* at = strchr(kBase62, s[i]);
        // Characters outside the alphabet count as 0 instead of failing. The extra test on s[i] is
        // there because strchr also finds the terminating zero.
        uint32_t digit = at && s[i] ? uint32_t(at - kBase62) : 0;
        v = v * 62 + digit;
    }
    return v;
}

// Gives the page's objects fresh ids in paint order, the root first, once.
void assignPageIds(DPPage* page) {
    // The flag keeps ids stable: a second pass would give the objects new numbers and break OID
    // strings already handed out.
    if (page->visIdsAssigned) return;
    page->listRoot.id = dpNextVisualId();
    dpVisListAssignIds(page->listRoot.next, 0);
    page->visIdsAssigned = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Links

DPVisObj* dpPageGetVisListHead(DPPage* page) { return page ? page->listRoot.next : nullptr; }

// Null objects are ignored here, so relinking code may pass on a missing neighbour.
void dpVisObjSetNext(DPVisObj* obj, DPVisObj* next) {
    if (obj) setNext(obj, next);
}

void dpVisObjSetPrev(DPVisObj* obj, DPVisObj* prev) {
    if (obj) setPrev(obj, prev);
}

void dpVisObjClearNext(DPPage*, DPVisObj* obj) {
    if (obj) setNext(obj, nullptr);
}

// Clears the object's own links and nothing else; neighbours that point to it keep doing so.
// Taking an object out of a list is the job of dpVisObjUnlink.
void dpVisObjDetach(DPVisObj* obj) {
    if (!obj) return;
    setNext(obj, nullptr);
    setPrev(obj, nullptr);
}

// ---------------------------------------------------------------------------
// Walking

DPVisObj* dpVisObjGetParent(DPVisObj* obj) {
    if (!obj) return nullptr;
    uint64_t now = dpVisChangeCountGet();
    // Stamp 0 marks an unknown parent, as on fresh copies, so the cache is not used while the
    // counter itself is 0.
    if (now && obj->parentStamp == now) return obj->parent;
    // Back along the siblings to the first child, or to a sibling whose
    // parent is known since the last change of the list. The siblings
    // passed learn the answer too: asking for each char of a long galley
    // in turn is then no walk along the galley per char.
    DPVisObj* parent = nullptr;
    // stop ends up on the last object passed, and the loop below stamps from obj back to it. If no
    // group is found, the null parent of top-level objects is cached the same way.
    DPVisObj* stop = obj;
    for (; stop->prev; stop = stop->prev) {
        DPVisObj* p = stop->prev;
        if (isFirstChildOf(stop, p)) {
            parent = p;
            break;
        }
        if (now && p->parentStamp == now) {
            parent = p->parent;
            break;
        }
    }
    if (now)
        for (DPVisObj* o = obj;; o = o->prev) {
            o->parent = parent;
            o->parentStamp = now;
            if (o == stop) break;
        }
    return parent;
}

// Finds where a walk goes on after obj's whole chain is done: the next sibling of the nearest
// ancestor that has one. obj's own next is not looked at.
DPVisObj* dpVisObjNextUp(DPVisObj* obj) {
    for (DPVisObj* o = obj; o;) {
        DPVisObj* parent = dpVisObjGetParent(o);
        if (!parent) return nullptr;
        if (parent->next) return parent->next;
        o = parent;
    }
    return nullptr;
}

// Paint order is parent, children, then siblings. The walk also climbs out of the subtree it began
// in, so a caller interested in one group must stop it.
DPVisObj* dpVisObjWalkNext(DPVisObj* obj) {
    if (!obj) return nullptr;
    if (DPVisObj* c = firstChildOf(obj)) return c;
    if (obj->next) return obj->next;
    return dpVisObjNextUp(obj);
}

DPVisObj* dpVisObjWalkPrev(DPVisObj* obj) {
    if (!obj || !obj->prev) return nullptr;
    DPVisObj* p = obj->prev;
    // The exact reverse of dpVisObjWalkNext: before a first child comes its group, before a later
    // one the deepest last descendant of the preceding sibling. From the first object of the page
    // the walk arrives at the list root, then ends.
    if (isFirstChildOf(obj, p)) return p;
    return lastDescendant(p);
}

DPVisObj* dpVisObjWalkPrevNoGuides(DPVisObj* obj) {
    DPVisObj* o = dpVisObjWalkPrev(obj);
    while (o && dpPathGetGuideFlags(o)) o = dpVisObjWalkPrev(o);
    return o;
}

DPVisObj* dpVisListGetLast(DPVisObj* obj) {
    if (!obj) return nullptr;
    while (obj->next) obj = obj->next;
    return obj;
}

DPVisObj* dpVisObjGetLastSibling(DPVisObj* obj) { return dpVisListGetLast(obj); }

void dpPageCacheVisObjParents(DPPage* page) {
    if (!page) return;
    if (!page->parsed && dpPageParse(page)) return;
    // The stamps are written one ahead of the counter and become valid together when it is raised
    // at the end: with the counter at 7 they get 8.
    uint64_t stamp = dpVisChangeCountGet() + 1;
    // Depth first without recursion: the cached parent written on the way
    // down is the way back up.
    DPVisObj* parent = nullptr;
    for (DPVisObj* o = page->listRoot.next; o;) {
        o->parent = parent;
        o->parentStamp = stamp;
        if (DPVisObj* c = firstChildOf(o)) {
            parent = o;
            o = c;
            continue;
        }
        // Climbs while there is no next sibling. parent always lags one level above o, and its own
        // parent was written on the way down.
        while (o && !o->next) {
            o = parent;
            parent = o ? o->parent : nullptr;
        }
        if (o) o = o->next;
    }
    dpVisChangeCountInc();
}

int dpPageHasVisObj(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return 0;
    // Back from the object to the root, each link checked from the other
    // end as well: a listed object is found without walking every object
    // before it (a page's chars are asked for one by one). A link that does
    // not hold leaves the answer to the walk from the top.
    int64_t steps = 0;
    // The step limit ends the loop on a damaged chain or a huge list; the walk below then decides.
    for (DPVisObj* o = obj; o->prev && steps < 1000000; o = o->prev, steps++) {
        DPVisObj* p = o->prev;
        // Objects other than text keep their old links after dpVisObjUnlink, so a prev link alone
        // does not prove that obj is listed.
        if (p->next != o && !isFirstChildOf(o, p)) break;
        if (p == &page->listRoot) return 1;
    }
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (o == obj) return 1;
    return 0;
}

int dpPageFindInDisplayList(DPPage* page, DPVisObj* obj) { return dpPageHasVisObj(page, obj); }

// ---------------------------------------------------------------------------
// Editing

void dpVisListInsertAfter(DPPage* page, DPVisObj* after, DPVisObj* obj) {
    // With both objects obj is inserted behind after. With obj alone it becomes the head of a
    // chain, and with after alone the list is cut behind after.
    if (!page) return;
    if (after && obj) {
        DPVisObj* old = after->next;
        setNext(obj, old);
        setPrev(obj, after);
        setNext(after, obj);
        if (old) setPrev(old, obj);
        if (page->listTail == after) page->listTail = obj;
    } else if (obj) {
        setPrev(obj, nullptr);
        // The chain following obj stays attached, so the tail is its last object and not obj
        // itself.
        if (!page->listTail) page->listTail = dpVisListGetLast(obj);
    } else if (after) {
        bool top = isTop(page, after);
        setNext(after, nullptr);
        // The tail belongs to the top level, so cutting a chain inside a group leaves it alone.
        if (top) page->listTail = after;
    }
}

// last must be reachable from first through the next links. The run must have been cut from its
// old place before.
void dpVisListInsertRunAfter(DPPage* page, DPVisObj* after, DPVisObj* first, DPVisObj* last) {
    if (!page || !after || !first || !last) return;
    if (first == last) {
        dpVisListInsertAfter(page, after, first);
        if (dpGroupIsText(first)) static_cast<DPTextGroupObj*>(first)->laidOut = 0;
        return;
    }
    DPVisObj* old = after->next;
    setNext(last, old);
    if (old) setPrev(old, last);
    setNext(after, first);
    setPrev(first, after);
    if (page->listTail == after) page->listTail = last;
    // Inside the run the next links are taken as correct and the prev links rebuilt from them.
    for (DPVisObj* o = first; o != last && o->next; o = o->next) setPrev(o->next, o);
    for (DPVisObj* o = first;; o = o->next) {
        // Text groups lose their laid-out mark when they are put in a new place.
        clearLaidOut(o);
        if (o == last || !o->next) break;
    }
}

void dpVisListLinkAfter(DPPage* page, DPVisObj* after, DPVisObj* obj, DPVisObj* reference) {
    if (after || !obj) {
        dpVisListInsertAfter(page, after, obj);
        return;
    }
    // Without after, the object is placed by means of reference, which must be linked, since its
    // prev gives the insertion point.
    if (!page || !reference || !reference->prev) return;
    DPVisObj* point = reference->prev;
    if (obj->kind == DP_VIS_TEXT) {
        // A char goes in front of its neighbour, inside the neighbour's galley.
        if (dpGroupIsText(point) && isFirstChildOf(reference, point))
            dpGroupPrependChild(point, obj);
        else
            dpVisListInsertAfter(page, point, obj);
        return;
    }
    if (!isFirstChildOf(reference, point)) point = lastDescendant(point);
    dpVisListInsertAfter(page, point, obj);
}

DPVisObj* dpVisListFromArray(DPVisObj** objects, int32_t count) {
    if (!objects || count <= 0) return nullptr;
    // A single object is returned with its links untouched. For more, the links between them are
    // rewritten, while prev of the first stays as it was.
    if (count == 1) return objects[0];
    for (int32_t i = 0; i < count; i++) {
        // A gap in the array gives null, but the entries before it have been relinked by then.
        if (!objects[i]) return nullptr;
        if (i + 1 < count) {
            if (!objects[i + 1]) return nullptr;
            setNext(objects[i], objects[i + 1]);
            setPrev(objects[i + 1], objects[i]);
        } else {
            setNext(objects[i], nullptr);
        }
    }
    return objects[0];
}

void dpVisObjUnlink(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return;
    // Text groups leave their galley chains first.
    if (obj->kind == DP_VIS_GROUP && holdsTextGroup(obj)) dpGalleyDetachGroups(page, obj);
    DPVisObj* prev = obj->prev;
    DPVisObj* next = obj->next;
    // A first child is held by the group's firstChild and a later one by its sibling's next, so
    // the link to bridge differs.
    if (isFirstChildOf(obj, prev))
        setFirstChild(prev, next);
    else if (prev)
        setNext(prev, next);
    if (next) setPrev(next, prev);
    // Falls back to the object in front, or to the root, so that the next append has a valid
    // place.
    if (page->listTail == obj) page->listTail = prev ? prev : &page->listRoot;
    // Text objects get clean links. Others keep theirs pointing to the old place, so these links
    // must not be taken as a sign that the object is listed.
    if (obj->kind == DP_VIS_TEXT) {
        setNext(obj, nullptr);
        setPrev(obj, nullptr);
    } else if (DPPathObj* p = dpVisObjAsPath(obj); p && p->guideFlags && p->guideEntry) {
        // The guide leaves the page's guide arrays.
        if (p->guideEntry->type == DP_REAL)
            dpObjSetReal(p->guideEntry, 0);
        else
            dpObjSetInt(0, p->guideEntry);
    }
}

void dpVisListRemove(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return;
    // Taking out the head of a Clip group by itself would leave the content as the clip, so this
    // goes through dpVisListUnlinkClipPath, which removes the group as well.
    if (dpVisObjIsClipPath(obj)) {
        dpVisListUnlinkClipPath(page, obj);
        return;
    }
    dpVisObjUnlink(page, obj);
}

// Both obj and end stay; the objects strictly between them go.
void dpVisListRemoveRange(DPPage* page, DPVisObj* obj, DPVisObj* end) {
    if (!page || !obj) return;
    for (DPVisObj* o = obj->next; o && o != end;) {
        // Read before the removal, which clears the links of text objects.
        DPVisObj* next = o->next;
        dpVisListRemove(page, o);
        o = next;
    }
}

// The result is loose, with its owned parts duplicated. The bytes are copied first and the links
// cleared last, so the copy also carries the source's id until new ids are given out.
DPVisObj* dpVisObjCopy(DPPage* page, KVNChain* arena, DPVisObj* obj, int withChildren) {
    if (!obj) return nullptr;
    DPVisObj* copy = nullptr;
    bool childrenCopied = false;
    if (DPGroupObj* g = dpVisObjAsGroup(obj)) {
        // Text groups are copied by the galley code, and withChildren is not passed on.
        if (g->groupKind == DP_GROUP_TEXT) return dpGalleyCopyGroup(page, arena, obj);
        if (g->groupKind == DP_GROUP_FORM) {
            copy = dpVisObjCreate(arena, DP_VIS_FORM_START, obj->ocDict);
            if (!copy) return nullptr;
            memcpy(static_cast<void*>(copy), obj, sizeof(DPFormGroupObj));
            copy->parentStamp = 0;
        } else {
            copy = dpGroupCopyShallow(page, arena, obj);
            if (!copy) return nullptr;
        }
        // Painting groups get their children even when withChildren is 0.
        if (withChildren || dpGroupIsPaintingKind(obj)) {
            if (!copyChildren(page, arena, obj, copy)) return nullptr;
            childrenCopied = true;
        }
    } else {
        copy = allocLike(arena, obj);
        if (!copy) return nullptr;
        if (dpVisObjIsImage(copy)) {
            // The chained mask image belongs to the original.
            static_cast<DPImageObj*>(copy)->maskImage = nullptr;
            static_cast<DPImageObj*>(copy)->maskArena = nullptr;
        }
        if (DPTextObj* t = dpVisObjAsText(copy)) {
            // These were taken over by the byte copy and still belong to the source. Below, the
            // strings, attributes and decoration get copies of their own.
            t->nextPart = nullptr;
            t->clusters = nullptr;
            if (dpTextAdoptColours(t, arena)) return nullptr;
            if (t->chars && !(t->chars = csdup(t->chars, arena))) return nullptr;
            if (t->attribs && !(t->attribs = dpDictCopy(t->attribs))) return nullptr;
            if (t->decoration && dpTextCopyDecoration(copy, arena)) return nullptr;
        } else if (DPPathObj* p = dpVisObjAsPath(copy)) {
            bool failed = false;
            p->segs = copySegs(arena, p->segs, &failed);
            if (failed) return nullptr;
        }
    }
    setNext(copy, nullptr);
    setPrev(copy, nullptr);
    // The byte copy may still hold the source's first child; the copy must not claim children
    // whose prev links lead to another group.
    if (copy->kind == DP_VIS_GROUP && !childrenCopied) setFirstChild(copy, nullptr);
    return copy;
}

// Copies the siblings from first to the end of the chain, each with its descendants. A failure on
// one gives up the whole copy.
DPVisObj* dpVisListCopy(DPPage* page, KVNChain* arena, DPVisObj* first) {
    DPVisObj* head = nullptr;
    DPVisObj* tail = nullptr;
    for (DPVisObj* o = first; o; o = o->next) {
        DPVisObj* c = dpVisObjCopy(page, arena, o, 1);
        if (!c) return nullptr;
        if (tail) {
            setNext(tail, c);
            setPrev(c, tail);
        } else {
            head = c;
        }
        tail = c;
    }
    return head;
}

// Copies the record in its full size, so Control and Text groups keep their extra fields, and
// duplicates the dictionary. The copy has no children and no links.
DPVisObj* dpGroupCopyShallow(DPPage*, KVNChain* arena, DPVisObj* group) {
    DPGroupObj* g = dpVisObjAsGroup(group);
    if (!g) return nullptr;
    DPVisObj* copy = allocLike(arena, group);
    if (!copy) return nullptr;
    auto* cg = static_cast<DPGroupObj*>(copy);
    if (g->dict) {
        DPDict* d = dpDictCopy(g->dict);
        if (!d) return nullptr;
        cg->dict = d;
    }
    setNext(copy, nullptr);
    setPrev(copy, nullptr);
    setFirstChild(copy, nullptr);
    return copy;
}

// ---------------------------------------------------------------------------
// Numbering and look-up

void dpPageClearVisObjOrdinals(DPPage* page) {
    if (!page) return;
    // -1 marks an object as not numbered.
    page->listRoot.ordinal = -1;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) o->ordinal = -1;
}

int32_t dpPageNumberVisObjects(DPPage* page) {
    if (!page) return 0;
    int32_t n = 0;
    // The root takes 0 and the first object 1, so the result is the number of objects plus one.
    page->listRoot.ordinal = int16_t(n++);
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) o->ordinal = int16_t(n++);
    return n;
}

// start is just the base of the returned count; the ids come from dpNextVisualId. For a group with
// two children and start 0 the result is 3.
int32_t dpVisListAssignIds(DPVisObj* first, int32_t start) {
    int32_t n = start;
    // The chain and its descendants: stop when the walk climbs above it.
    for (DPVisObj* top = first; top; top = top->next) {
        top->id = dpNextVisualId();
        n++;
        DPVisObj* c = firstChildOf(top);
        if (c) n = dpVisListAssignIds(c, n);
    }
    return n;
}

// Groups count as well as their contents, which makes this an upper limit for arrays with one
// entry per object.
int32_t dpVisListCount(DPVisObj* first) {
    int32_t n = 0;
    for (DPVisObj* o = first; o; o = o->next) {
        n++;
        if (DPVisObj* c = firstChildOf(o)) n += dpVisListCount(c);
    }
    return n;
}

DPVisObj* dpVisListFindById(DPVisObj* first, uint32_t id) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (o->id == id) return o;
        if (DPVisObj* found = dpVisListFindById(firstChildOf(o), id)) return found;
    }
    return nullptr;
}

DPVisObj* dpPageFindVisObjById(DPPage* page, uint32_t id) {
    if (!page) return nullptr;
    if (!page->parsed && dpPageParse(page)) return nullptr;
    // Ids must be in place before the search. The root has one too but is not found, since the
    // search begins behind it.
    assignPageIds(page);
    return dpVisListFindById(page->listRoot.next, id);
}

DPQuad* dpVisListGetQuads(DPVisObj* first, int32_t* count, int mode) {
    if (count) *count = 0;
    // Each object yields one quad at most, so the total is enough room. If none qualifies, the
    // caller still gets an array, with a count of 0.
    int32_t total = dpVisListCount(first);
    if (total == 0) return nullptr;
    auto* quads =
        static_cast<DPQuad*>(kvnMalloc(size_t(total) * sizeof(DPQuad), "dpVisListGetQuads"));
    if (!quads) return nullptr;
    int32_t n = 0;
    std::vector<DPVisObj*> chains{first};
    // Depth first: a stack of the sibling chains still to visit.
    while (!chains.empty()) {
        DPVisObj* o = chains.back();
        chains.pop_back();
        if (!o) continue;
        // The next sibling is pushed before the children, so the children are popped first and the
        // quads come out in paint order.
        chains.push_back(o->next);
        switch (o->kind) {
        case DP_VIS_TEXT:
        case DP_VIS_IMAGE:
        case DP_VIS_INLINE_IMAGE: quads[n++] = o->quad; break;
        case DP_VIS_PATH: {
            uint16_t op = static_cast<DPPathObj*>(o)->paintOp;
            bool painted = op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE ||
                           op == DP_PAINT_FILL || op == DP_PAINT_EOFILL || op == DP_PAINT_STROKE ||
                           op == DP_PAINT_SHADE_FILL;
            // Mode 1 adds clip paths to those that are painted.
            if (painted || (mode == 1 && dpVisObjIsClipPath(o))) quads[n++] = o->quad;
            break;
        }
        case DP_VIS_GROUP: {
            uint8_t k = static_cast<DPGroupObj*>(o)->groupKind;
            // Groups of these kinds are not entered and add no quad of their own.
            if (k != DP_GROUP_SHADE && k != DP_GROUP_CONTROL && k != DP_GROUP_ARROWS &&
                k != DP_GROUP_BORDER)
                chains.push_back(firstChildOf(o));
            break;
        }
        default: break;
        }
    }
    if (count) *count = n;
    return quads;
}

// ---------------------------------------------------------------------------
// OID strings

void dpVisObjGetOidStr(char* out, DPPage* page, DPVisObj* obj) {
    if (!out) return;
    // out must hold DP_OID_STR_SIZE characters. It is emptied first, so a missing page leaves an
    // empty string.
    out[0] = 0;
    if (!page) return;
    assignPageIds(page);
    std::string s;
    appendBase62(s, uint32_t(page->pageNum));
    s += '-';
    // Without an object, or with id 0, the string ends at the dash: page 1 gives "B-", and its
    // object 125 gives "B-CB".
    if (obj && obj->id) appendBase62(s, obj->id);
    snprintf(out, DP_OID_STR_SIZE, "%s", s.c_str());
}

int dpVisObjParseOidStr(const char* text, int32_t* pageNum, uint32_t* id) {
    if (!text) text = "";
    size_t n = strnlen(text, kOidParseMax);
    // The alphabet has no dash, so the first one separates page and id. A null text was turned
    // into an empty string and fails here.
    const char* dash = static_cast<const char*>(memchr(text, '-', n));
    if (!dash) return KVN_FAIL(KVN_ERR_PARSE, "Encoded OID string (%.*s)", int(n), text);
    if (pageNum) *pageNum = int32_t(decodeBase62(text, size_t(dash - text)));
    // An empty id part decodes to 0, the counterpart of a string written without an object.
    if (id) *id = decodeBase62(dash + 1, n - size_t(dash - text) - 1);
    return 0;
}
