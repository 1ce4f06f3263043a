// Decorations of edited text: marks and paths read back, lines under and
// through the text detected from the page's paths, decoration paths and
// labels drawn.
#include "dpd/text/dptldecorate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dppath.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptltab.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Turns the underlines and strikes of a page into records on its chars, and these records back
// into drawn paths. computeDecoration reads the KvnTDD marks, then the KvnTDA paths, and then
// matches line-like paths and boxes to the chars by their place; a matched path leaves the page
// and its look stays in the entries. For drawing, computeDecorations gathers neighbours with equal
// records and fill into runs and makes a path for each entry in use. Entry 0 is the underline and
// entry 1 the strike. gHeld shares the reads of one page between calls, and a flag on the page
// stops a second drawing.
constexpr float kUnderOffset = -0.0757f;
constexpr float kStrikeOffset = 0.33333334f;
constexpr float kAutoWidth = 0.0493f;
// Pages with more painted objects than this are not searched for lines.
constexpr int32_t kMaxPainted = 10000;
// Groups nest no deeper than content makes them; a damaged list stops here.
constexpr int kMaxDepth = 64;

DPDecoration* recordOf(DPVisObj* o) {
    // The text object holds its record as an untyped pointer; objects of another kind and texts
    // without a record give null.
    DPTextObj* t = dpVisObjAsText(o);
    return t ? static_cast<DPDecoration*>(t->decoration) : nullptr;
}

// A record with an entry present, else none: records of absent entries
// draw as no decoration.
DPDecoration* presentOf(DPVisObj* o) {
    DPDecoration* d = recordOf(o);
    return d && (d->entry[0].type || d->entry[1].type) ? d : nullptr;
}

bool isTag(const DPVisObj* o, const char* tag) {
    return o->kind == DP_VIS_DP && o->props.type == DP_NAME && o->props.u.name &&
           strcmp(o->props.u.name->text, tag) == 0;
}

// The mark's property dictionary, inline or named in the resources.
DPDict* markDict(DPVisObj* o) {
    // The cast is not checked, so callers test the object with isTag first. A name is looked up in
    // the mark's own resources.
    auto* m = static_cast<DPMarkObj*>(o);
    if (m->properties.type == DP_DICT) return m->properties.u.dict;
    if (m->properties.type == DP_NAME && m->properties.u.name && m->resources)
        return dpDictValueDict(m->resources, m->properties.u.name->text);
    return nullptr;
}

// A control char other than the synthetic space: a one-char object of the
// edit-control font with a code below 32.
bool isControl(DPVisObj* o) {
    DPTextObj* t = dpVisObjAsText(o);
    if (!t || !t->chars || t->chars->count != 1) return false;
    int code = t->chars->chars[0].code;
    return code < 32 && dpTextIsControl(o, code);
}

bool isSpace(DPVisObj* o) {
    int u = dpTextGetUnichar(o);
    return u == 32 || u == 0xA0 || u == 0xE001 || u == 9;
}

DPPoint rotated(float x, float y, double angle) {
    DPPoint p{x, y};
    // Turning by minus the angle lays slanted text flat: x then runs along the baseline and y
    // gives the height. For text at 90 degrees the page point (0, 10) becomes (10, 0). Drawing
    // turns its results back by the plus angle.
    if (angle != 0) dpPointRotate(&p, -angle, 0, 0);
    return p;
}

// A char in the frame of its run: start and end along the baseline, the
// baseline's height.
struct CharSpan {
    float start, end, baseline;
};

CharSpan spanOf(DPVisObj* o, double angle) {
    DPTextObj* t = dpVisObjAsText(o);
    // The start is the origin of the text matrix, not the left edge of the quad. The end begins at
    // the same value, so it never lies before the start. The object must be a text.
    DPPoint origin = rotated(t->textMatrix.e, t->textMatrix.f, angle);
    float end = origin.x;
    for (const DPPoint* q : {&o->quad.p0, &o->quad.p1, &o->quad.p2, &o->quad.p3})
        end = std::max(end, rotated(q->x, q->y, angle).x);
    return {origin.x, end, origin.y};
}

float averageSize(DPVisObj* const* objs, int32_t count) {
    double sum = 0, chars = 0;
    for (int32_t i = 0; i < count; i++) {
        DPTextObj* t = dpVisObjAsText(objs[i]);
        if (!t) continue;
        // Sizes are weighted by the number of codes: three codes at size 10 and one at 14 give 44
        // / 4 = 11. Without any text object the answer is 0, which detectRun takes as a reason to
        // stop.
        double n = t->chars ? double(t->chars->count) : 1;
        sum += n * t->textSize;
        chars += n;
    }
    return chars > 0 ? float(sum / chars) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries of text objects

void dpTextSetDecoration(DPPage* page, DPVisObj* text, int index, int type) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !page || (index != 0 && index != 1) || dpTextIsBullet(text)) return;
    // A record is made only when there is a type to set, so clearing a char that has none
    // allocates nothing. It comes from the page's object arena and is not freed on its own.
    if (!t->decoration) {
        if (!type) return;
        if (!(t->decoration = dpDecorationCreate(page->objectArena))) return;
    }
    // Only the type is written; the other fields of the entry keep their values.
    static_cast<DPDecoration*>(t->decoration)->entry[index].type = uint8_t(type);
    if (page->doc && dpDocCanReflow(page->doc)) dpDocRecordVisObjUndo(page->doc, text);
}

int dpTextHasUnderline(DPVisObj* text) { return dpDecorationGetType(recordOf(text), 0) != 0; }

int dpTextHasStrike(DPVisObj* text) { return dpDecorationGetType(recordOf(text), 1) != 0; }

// ---------------------------------------------------------------------------
// Marks and paths read back

int dpPageReadDecorationMarks(DPPage* page) {
    if (!page) return 0;
    int status = 0;
    DPVisObj* o = dpPageGetFirstVisual(page, &status);
    DPDict* current = nullptr;
    // Texts before the first mark keep the records they have. From then on each mark holds for the
    // texts up to the next one.
    bool inRun = false;
    while (o) {
        DPVisObj* next = dpVisObjWalkNext(o);
        if (isTag(o, "KvnTDD")) {
            current = markDict(o);
            inRun = true;
            // The mark's next object is found first: removing it unlinks it.
            dpVisListRemove(page, o);
        } else if (inRun && o->kind == DP_VIS_TEXT) {
            for (int i = 0; i < 2; i++) {
                // An entry missing from the mark's dictionary sets type 0, which is how a later
                // mark ends an underline or strike begun by an earlier one.
                DPDict* entry = dpDictValueDict(current, i == 0 ? "TDUnder" : "TDStrike");
                dpTextSetDecoration(page, o, i, entry ? 1 : 0);
                if (entry) dpDecorationFromDict(&recordOf(o)->entry[i], entry);
            }
        }
        o = next;
    }
    return 0;
}

namespace {

// An entry that names a path's uid, with the char it belongs to. The pointer leads into the char's
// own record, so a write through it changes the text's decoration.
struct Claimant {
    DPDecorationEntry* entry;
    DPVisObj* text;
};

// The marks carry no extensions: they are read off the first drawn path of
// an entry, against its chars on the path's line, so that the page draws as
// it did.
void takeExtensions(DPVisObj* path, std::vector<Claimant>& claimants) {
    int32_t n = 0;
    DPPoint* pts = dpPathCollectPoints(path, &n);
    if (!pts) return;
    DPPoint from = pts[0], to = pts[n - 1];
    free(pts);
    // These reversed limits stay as they are when no char lies on the path's line, and the test
    // after the loop then leaves the extensions alone.
    float left = 1e30f, right = -1e30f;
    for (Claimant& c : claimants) {
        // The measures are taken along the page's x axis, so one slanted char is enough to leave
        // the extensions of the whole entry as they are.
        if (dpTextGetAngle(c.text) != 0) return;
        CharSpan s = spanOf(c.text, 0);
        // An entry can cover several lines; a char whose baseline is more than its text size away
        // from the path's start belongs to another one.
        if (std::fabs(s.baseline - from.y) > dpVisObjAsText(c.text)->textSize) continue;
        left = std::min(left, s.start);
        right = std::max(right, s.end);
    }
    if (!(left <= right)) return;
    for (Claimant& c : claimants) {
        // Positive values reach beyond the text: chars from 100 to 180 and a path from 98 to 183
        // give 2 on the left and 3 on the right. The entry's chars on other lines get the same
        // values.
        c.entry->leftExtension = left - from.x;
        c.entry->rightExtension = to.x - right;
    }
}

}  // namespace

int dpPageReadDecorationPaths(DPPage* page) {
    if (!page) return 0;
    int status = 0;
    // Pairs of mark and path, with the uid at the same index in uids. They are gathered first and
    // unlinked only in the last loop, so no walk stands on an object that leaves the list.
    std::vector<std::pair<DPVisObj*, DPVisObj*>> marked;
    std::vector<const char*> uids;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        if (!isTag(o, "KvnTDA")) continue;
        // Only the object directly after the mark counts as its path. A pair without a usable uid,
        // or with one longer than DP_DECOR_UID_MAX, stays on the page as drawn.
        DPVisObj* next = o->next;
        DPObj* uid = dpDictValue(markDict(o), "uid");
        if (!next || !dpVisObjAsPath(next) || next->kind != DP_VIS_PATH || !uid ||
            uid->type != DP_NAME || !uid->u.name || strlen(uid->u.name->text) > DP_DECOR_UID_MAX)
            continue;
        marked.push_back({o, next});
        uids.push_back(uid->u.name->text);
    }
    if (marked.empty()) return 0;
    // The entries by uid, found in one walk.
    std::unordered_map<std::string, std::vector<Claimant>> entries;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
        DPDecoration* d = recordOf(o);
        for (int i = 0; d && i < 2; i++)
            if (d->entry[i].type && d->entry[i].uid[0])
                entries[d->entry[i].uid].push_back({&d->entry[i], o});
    }
    // An entry drawn over several lines can have several paths with one uid. The extensions come
    // from the first of them, while the colour is written again by each.
    std::unordered_set<std::string> done;
    for (size_t k = 0; k < marked.size(); k++) {
        auto found = entries.find(uids[k]);
        // A path no entry names stays as drawn: its characters lost their
        // records when the page was saved without them.
        if (found == entries.end()) continue;
        DPPathObj* path = dpVisObjAsPath(marked[k].second);
        // The entry takes the path's colour; one drawn in its text's colour
        // stays so.
        for (Claimant& c : found->second) {
            const DPColour* fill = dpVisObjAsText(c.text)->fill;
            c.entry->colour = path->stroke;
            c.entry->textColour = fill && dpColourCompare(&path->stroke, fill) == 0;
        }
        if (!done.count(found->first)) takeExtensions(marked[k].second, found->second);
        done.insert(found->first);
        dpVisListRemove(page, marked[k].second);
        dpVisListRemove(page, marked[k].first);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Detection

namespace {

// What one pass over the candidates accepts, in the frame of the run: where a path must lie and
// how thick it must be.
struct Zones {
    DPRect under;   // below the baseline (or the box zone)
    DPRect strike;  // above it; empty on the box pass
    bool hasStrike;
    // A thinner path is refused; in the strike zone one of exactly this thickness is refused as
    // well.
    float minHeight;
    // On this pass a path may begin at most 5 units left of the first char it covers.
    bool firstPass;
};

struct Run {
    DPTLine* line;
    int32_t first, end;
    double angle;
    float size;
    // Entry i belongs to char first + i of the line; takePath relies on this to get from spans to
    // chars.
    std::vector<CharSpan> spans;
    // Joining touching paths costs a walk of the page per path: above this
    // many paths near the run each path is judged alone.
    bool joinPaths = true;
    // The page's candidate paths, and those taken (gone from the list).
    const std::vector<DPVisObj*>* candidates;
    std::unordered_set<const DPVisObj*>* taken;
};

// Paths near the run beyond which their joined pieces are not collected.
constexpr int32_t kMaxJoinCandidates = 64;

bool paintOpTaken(uint16_t op) {
    return op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_FILL || op == DP_PAINT_EOFILL ||
           op == DP_PAINT_STROKE;
}

// Takes the path into the run's characters; true when it became their
// underline entry (the path then leaves the page).
bool takePath(DPPage* page, Run& run, DPPathObj* path, bool through, const Zones& z) {
    // With the opacity mode on, a path of opacity 0 cannot be seen and is no decoration.
    if (path->opacityMode && !(path->opacity > 0)) return false;
    float left = 1e30f, right = -1e30f, bottom = 1e30f, top = -1e30f;
    for (const DPPoint* q : {&path->quad.p0, &path->quad.p1, &path->quad.p2, &path->quad.p3}) {
        DPPoint p = rotated(q->x, q->y, run.angle);
        left = std::min(left, p.x), right = std::max(right, p.x);
        bottom = std::min(bottom, p.y), top = std::max(top, p.y);
    }
    bool filled = dpPathIsFilled(path) != 0;
    // A filled bar is as thick as it is high across the text; a stroked line is as thick as its
    // line width.
    float thickness = filled ? top - bottom : dpPathGetLineWidth(path);
    DPColour fill{}, stroke{};
    dpPathGetColours(path, &fill, &stroke, 1);
    const DPColour& colour = filled ? fill : stroke;
    const std::vector<CharSpan>& s = run.spans;
    // k becomes the first char that starts less than 2 units left of the path, or later, and has
    // its middle before the path's right end. For a path from 100 to 150 a char from 98.5 to 104
    // passes and one from 97 to 103 does not.
    int32_t n = int32_t(s.size()), k = 0;
    while (k < n && !(s[k].start > left - 2 && (s[k].start + s[k].end) / 2 < right)) k++;
    if (k == n) return false;
    if (z.firstPass && s[k].start - left > 5) return false;
    // e becomes the first char the path no longer covers. With the right end at 150 a char
    // starting at 147 is still covered, one starting at 148.5 is not.
    int32_t e = k + 1;
    while (e < n && !(s[e].start > right - 2)) e++;
    // A wide char can start over the path and still have its middle far outside; more than 5 units
    // past the end the path is refused.
    for (int32_t i = k; i < e; i++)
        if ((s[i].start + s[i].end) / 2 > right + 5) return false;
    if (through && !(thickness > z.minHeight)) return false;
    if (!through && thickness < z.minHeight) return false;
    float size = run.size;
    // Measured to the middle of the path, so it is negative below the baseline. A path from the
    // strike zone goes into entry 0 as well and keeps its place through this offset.
    float offset = (top + bottom) / 2 - s[k].baseline;
    DPVisObj* const* chars = run.line->chars + run.first;
    bool endsInSpace = isSpace(chars[e - 1]);
    for (int32_t i = k; i < e; i++) {
        DPVisObj* o = chars[i];
        dpTextSetDecoration(page, o, 0, 1);
        DPDecoration* d = recordOf(o);
        if (!d) return kvnErrorTolerate("a char without a record keeps no underline"), false;
        DPDecorationEntry& u = d->entry[0];
        u.type = 1;
        // Close to the standard place and width the entry is marked automatic, and drawing then
        // computes both from the text size. At size 12 the standard offset is about -0.91, so a
        // measured -0.95 is automatic and -1.2 is kept as it is.
        u.autoOffset = std::fabs(offset - kUnderOffset * size) < 0.1f;
        u.autoWidth = std::fabs(thickness - kAutoWidth * size) < 0.1f;
        u.width = thickness;
        u.offset = offset;
        // Measured against the outermost covered chars, and the same for each char of the group,
        // so that drawing can treat them as one line.
        u.leftExtension = s[k].start - left;
        u.rightExtension = right - s[e - 1].end;
        u.endsInSpace = endsInSpace;
        u.colour = colour;
        DPTextObj* t = dpVisObjAsText(o);
        // A path in the fill colour of its char is marked to follow the text, so drawing uses the
        // fill the text has by then.
        u.textColour = t->fill && dpColourCompare(&colour, t->fill) == 0;
        // Cleared, since the path was found by its shape and not through a KvnTDA mark;
        // dpPageReadDecorationPaths passes over entries without a uid.
        u.uid[0] = 0;
    }
    // A nonzero answer of the delete falls through to the plain unlinking. Either way the path
    // leaves the list; otherwise it would show twice, once as itself and once drawn from the
    // entries.
    if (page->doc && dpDocCanReflow(page->doc)) {
        if (dpPageDeleteVisual(page, path))
            kvnErrorTolerate("a taken line without its undo entry still leaves the page");
        else
            return true;
    }
    dpVisListRemove(page, path);
    return true;
}

bool pathCandidate(DPPathObj* p) {
    if (!paintOpTaken(p->paintOp)) return false;
    // An entry holds a single colour, so a shape with its border in another one cannot be kept in
    // it.
    if (dpPathIsFilled(p) && dpPathIsStroked(p) && dpColourCompare(&p->fill, &p->stroke) != 0)
        return false;
    return dpPathIsLineLike(p) || dpPathIsRectangle(p);
}

bool inZone(DPPage* page, DPVisObj* path, const DPRect& zone, double angle, bool join) {
    if (!dpPathSegmentsInRect(&zone, path, angle)) return false;
    if (!join) return true;
    // Everything joined to the path has to lie in the zone too, so the lower edge of a table cell
    // or of a drawing is not taken for an underline. When no joined pieces come back, the path's
    // own test decides.
    int32_t count = 0;
    DPVisObj** joined = dpPathCollectConnected(page, path, &count);
    bool inside = !joined || dpPathArraySegmentsInRect(&zone, joined, count, angle);
    free(joined);
    return inside;
}

// The paths of the list from `first` that could be lines or boxes (Select,
// Clip and Form groups entered, hidden objects passed over), in paint order.
void collectCandidates(DPVisObj* first, std::vector<DPVisObj*>& out, int depth) {
    if (depth > kMaxDepth) return;
    for (DPVisObj* o = first; o; o = o->next) {
        if (o->hidden || o->suppressed) continue;
        // The content of any other kind of group is left out, so the paths in it stay as drawn.
        if (o->kind == DP_VIS_GROUP) {
            DPGroupObj* g = dpVisObjAsGroup(o);
            if (g && (g->groupKind == DP_GROUP_SELECT || g->groupKind == DP_GROUP_CLIP ||
                      g->groupKind == DP_GROUP_FORM))
                collectCandidates(dpGroupGetFirstChild(o), out, depth + 1);
        } else if (DPPathObj* p = dpVisObjAsPath(o); p && o->kind == DP_VIS_PATH) {
            if (pathCandidate(p)) out.push_back(o);
        }
    }
}

// The candidates that lie in a zone, each taken or passed.
void scanPaths(DPPage* page, Run& run, const Zones& z) {
    // The quick box test below compares page coordinates. A slanted run has its zones in its own
    // turned frame, so its paths all go to the exact test.
    DPRect reach = z.under;
    if (z.hasStrike) rectUnion(&reach, &reach, &z.strike);
    for (DPVisObj* o : *run.candidates) {
        // A quick box test first: most paths of a page lie elsewhere.
        if (run.taken->count(o) || (run.angle == 0 && !rectOverlap(&o->bbox, &reach))) continue;
        DPPathObj* p = dpVisObjAsPath(o);
        bool took = false;
        // The lower zone is asked first. A path that lies in it is judged only there, even when
        // takePath then refuses it.
        if (inZone(page, o, z.under, run.angle, run.joinPaths))
            took = takePath(page, run, p, false, z);
        else if (z.hasStrike && inZone(page, o, z.strike, run.angle, run.joinPaths))
            took = takePath(page, run, p, true, z);
        // A taken path is gone from the page but stays in the candidate list, so this set has to
        // be checked before a candidate is used.
        if (took) run.taken->insert(o);
    }
}

// How many candidates meet the rectangle, counted up to the limit.
int32_t countNear(const Run& run, const DPRect& reach, int32_t limit) {
    int32_t n = 0;
    for (DPVisObj* o : *run.candidates) {
        // Stops at one past the limit, 65 for a limit of 64, which is enough for the caller to see
        // that it is exceeded.
        if (n > limit) break;
        if (!run.taken->count(o) && rectOverlap(&o->bbox, &reach)) n++;
    }
    return n;
}

int32_t countPainted(DPPage* page) {
    int32_t n = 0;
    int status = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o && n <= kMaxPainted;
         o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_PATH && dpPathPaints(o)) n++;
    return n;
}

}  // namespace

namespace {

int detectRun(DPTLine* line, int32_t first, int32_t end, double angle,
              const std::vector<DPVisObj*>& candidates, std::unordered_set<const DPVisObj*>& taken) {
    if (!line || !line->page || first < 0 || end > line->count || first >= end) return 0;
    // Each taken path is also a candidate, so equal sizes mean that none is left.
    if (candidates.size() == taken.size()) return 0;
    DPPage* page = line->page;
    Run run{line,          first, end, angle, averageSize(line->chars + first, end - first), {},
            true,          &candidates, &taken};
    float s = run.size;
    if (!(s > 0)) return 0;
    for (int32_t i = first; i < end; i++) run.spans.push_back(spanOf(line->chars[i], angle));
    float x0 = run.spans.front().start, x1 = run.spans.back().end, b = run.spans.front().baseline;
    Zones z{};
    // The rectangles are given as top, left, bottom, right. For size 12, baseline 700 and chars
    // from 100 to 200 the strike zone goes from 700 up to 708, the zone below from 700 down to
    // 694, and both from 98 to about 204.
    z.strike = DPRect{b + 2 * s / 3, x0 - 2, b, x1 + 0.33f * s};
    z.under = DPRect{b, x0 - 2, b - 0.5f * s, x1 + 0.33f * s};
    z.hasStrike = true;
    z.minHeight = 0;
    z.firstPass = true;
    DPRect box = z.strike;
    float width = box.right - box.left;
    // Boxes may reach further out than lines. A zone more than ten sizes wide grows by one size at
    // each end, a narrower one by a tenth of its width, on the left by at least 4. The zone from
    // 98 to 204 becomes about 87 to 215, and its height 692 to 715.
    if (width / s > 10) {
        box.left -= s, box.right += s;
    } else {
        box.right += width / 10;
        box.left -= std::max(4.0f, width / 10);
    }
    box.bottom -= s / 1.5f;
    box.top += s / 1.7f;
    Zones boxes{};
    boxes.under = box;
    boxes.hasStrike = false;
    boxes.minHeight = s;
    boxes.firstPass = false;
    DPRect reach = box;
    rectUnion(&reach, &reach, &z.under);
    // Bounding boxes cannot be compared with the zones of a slanted run, so there all the paths
    // left count as near.
    int32_t near = run.angle == 0 ? countNear(run, reach, kMaxJoinCandidates)
                                  : int32_t(candidates.size() - taken.size());
    run.joinPaths = near <= kMaxJoinCandidates;
    // Lines close to the baseline go first. The second pass takes only paths at least as thick as
    // the text size, such as a filled background, and passes over what the first one took.
    scanPaths(page, run, z);
    scanPaths(page, run, boxes);
    return 0;
}

}  // namespace

int dpTLDetectRunDecorations(DPTLine* line, int32_t first, int32_t end, double angle) {
    if (!line || !line->page) return 0;
    // The candidates are collected anew for each call; computeDecoration collects them once for
    // all the runs it looks at.
    std::vector<DPVisObj*> candidates;
    collectCandidates(line->page->listRoot.next, candidates, 0);
    std::unordered_set<const DPVisObj*> taken;
    return detectRun(line, first, end, angle, candidates, taken);
}

namespace {

// The page whose galleys are made in a row, and what its first galley left
// for the others: each galley walking the whole page again made building
// a page's lines quadratic in its galleys.
struct HeldReads {
    DPPage* page = nullptr;
    bool read = false;     // marks and decoration paths read
    bool counted = false;  // painted objects counted, within the limit
    bool collected = false;
    std::vector<DPVisObj*> candidates;
    std::unordered_set<const DPVisObj*> taken;
};
HeldReads gHeld;

}  // namespace

DPPage* dpTLHoldDecorationReads(DPPage* page) {
    // Everything held is dropped, even when the same page is given again. A caller can put the
    // former page back from the answer, but its reads then start over. With null no page is held,
    // and each computeDecoration call works on reads of its own.
    DPPage* was = gHeld.page;
    gHeld = HeldReads{};
    gHeld.page = page;
    return was;
}

int computeDecoration(DPTLine* line) {
    DPPage* page = line ? line->page : nullptr;
    if (!page) return 0;
    HeldReads scratch;
    HeldReads& h = page == gHeld.page ? gHeld : scratch;
    if (!dpPageIsTooComplex(page) && !h.read) {
        // The marks go first because the paths are matched to the records that the marks fill. The
        // flag is set only after both have succeeded, so an error leaves them to be read again.
        if (int rc = dpPageReadDecorationMarks(page)) return rc;
        if (int rc = dpPageReadDecorationPaths(page)) return rc;
        h.read = true;
    }
    // The marks are read even with the detection switched off; only the search by shape ends here.
    if (!dpGetDoUnderlining() || dpPageIsTooComplex(page)) return 0;
    // Taking paths only shortens the list: a count within the limit stays so.
    if (!h.counted && countPainted(page) > kMaxPainted) {
        // The flag stays on the page, so later calls skip both the reads and the count.
        dpPageSetTooComplex(page, 1);
        return 0;
    }
    h.counted = true;
    if (!h.collected) collectCandidates(page->listRoot.next, h.candidates, 0);
    h.collected = true;
    const std::vector<DPVisObj*>& candidates = h.candidates;
    std::unordered_set<const DPVisObj*>& taken = h.taken;
    for (DPTLine* l = dpTLGetFirst(line); l && candidates.size() > taken.size(); l = l->next) {
        if (l->page != page) continue;
        int32_t end = 0;
        while (end < l->count && !dpTextIsBreak(l->chars[end])) end++;
        for (int32_t i = 0; i < end;) {
            // Chars are compared with the first angle of the run, so small differences cannot add
            // up: 0, 0.05 and 0.12 degrees give a run of two chars and one of a single char.
            double angle = dpTextGetAngle(l->chars[i]);
            int32_t j = i + 1;
            while (j < end && std::fabs(dpTextGetAngle(l->chars[j]) - angle) < 0.1) j++;
            if (int rc = detectRun(l, i, j, angle, candidates, taken)) return rc;
            i = j;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Drawing

int dpTextFitLabel(DPPage* page, DPVisObj* text, const DPQuad* band) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !t || !band || !t->chars || !t->chars->count) return 0;
    // The edge from p0 to p1 gives the direction of the text. Once turned flat, the opposite
    // corners p0 and p2 span the whole band, which is then drawn in by 0.5 on each side; a band no
    // more than 1 wide or high leaves the text as it is.
    double angle = radToDeg(std::atan2(band->p1.y - band->p0.y, band->p1.x - band->p0.x));
    DPPoint a = rotated(band->p0.x, band->p0.y, angle), c = rotated(band->p2.x, band->p2.y, angle);
    DPRect box{std::max(a.y, c.y) - 0.5f, std::min(a.x, c.x) + 0.5f, std::min(a.y, c.y) + 0.5f,
               std::max(a.x, c.x) - 0.5f};
    float bandWidth = box.right - box.left, bandHeight = box.top - box.bottom;
    if (!(bandWidth > 0) || !(bandHeight > 0)) return 0;
    const CharString* once = t->chars;
    uint64_t labelLength = once->count;
    // The width of `count` codes at size 1, spaces between copies included.
    DPFont* font = t->font;
    int32_t spaceCode = font ? dpTLFontCodeForChar(font, ' ') : -1;
    kvnErrorClear();  // a font without a space puts copies side by side
    auto unitsOf = [&](int code) {
        return font ? dpFontCharWidth(font, code, nullptr) * font->matrix.a : 0;
    };
    float labelUnits = 0;
    for (uint64_t i = 0; i < labelLength; i++) labelUnits += unitsOf(once->chars[i].code);
    float spaceUnits = spaceCode >= 0 ? unitsOf(spaceCode) : 0;
    if (!(labelUnits > 0)) return 0;
    float size = 0.8f * bandHeight;
    int copies = 1;
    // Adds copies while one more fits, or shrinks a single copy until it fits. At size 8 in a
    // width of 100, a label of 3 units and a space of 0.25 take 24, 50 and 76 for one to three
    // copies; a fourth would need 102, so three stay. A label of 20 units shrinks from 8 to about
    // 4.1.
    for (int round = 0; round < 100; round++) {
        float textWidth = size * (copies * labelUnits + (copies - 1) * spaceUnits);
        float oneMore = size * (labelUnits + spaceUnits);
        if (textWidth + oneMore <= bandWidth) {
            copies++;
        } else if (textWidth > bandWidth && copies == 1) {
            size *= 0.8f;
        } else {
            break;
        }
    }
    // Spaces stand only between copies: three copies of a five-code label take 15 + 2 = 17 codes.
    uint64_t count = uint64_t(copies) * labelLength + uint64_t(spaceCode >= 0 ? copies - 1 : 0);
    CharString* chars = csalloc(count, page->objectArena);
    if (!chars) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    chars->count = count;
    uint64_t at = 0;
    for (int k = 0; k < copies; k++) {
        if (k && spaceCode >= 0) {
            chars->chars[at] = CharStringEntry{};
            chars->chars[at].code = chars->chars[at].glyph[0] = uint16_t(spaceCode);
            at++;
        }
        for (uint64_t i = 0; i < labelLength; i++) chars->chars[at++] = once->chars[i];
    }
    // Set only when the new string is complete: the copies are read from the old one, and a failed
    // allocation leaves the text unchanged.
    t->chars = chars;
    float textWidth = size * (copies * labelUnits + (copies - 1) * spaceUnits);
    float textHeight = size;
    float x = box.left + (bandWidth - textWidth) / 2;
    // Not the exact middle: a height of 10 and a size of 8 put the baseline (13 - 8) / 2 = 2.5
    // above the lower edge, which leaves room for descenders.
    float y = box.bottom + (1.3f * bandHeight - textHeight) / 2;
    DPPoint origin{x, y};
    if (angle != 0) dpPointRotate(&origin, angle, 0, 0);
    double r = degToRad(angle);
    float cs = float(std::cos(r)), sn = float(std::sin(r));
    t->textSize = t->fontSize = t->vanduFontSize = size;
    t->textMatrix = DPMatrix{size * cs, size * sn, -size * sn, size * cs, origin.x, origin.y};
    DPMatrix m = t->textMatrix;
    dpTextComputeCharPositions(text, &m);
    return 0;
}

namespace {

struct DrawState {
    DPPage* page;
    DPFont* labelFont;
    // Set even when the font is not found, so one drawing looks for it at most once.
    bool labelFontTried;
};

// `listed`: the objects of the page's display list, gathered once, since
// asking the list for each of thousands of drawn paths walks it as often.
void unlinkDrawn(DPPage* page, DPVisObj* o, void* listed) {
    // An object that is not in the display list is passed over, as there is nothing to unlink.
    if (static_cast<std::unordered_set<DPVisObj*>*>(listed)->count(o)) dpVisListRemove(page, o);
}

// The label of a strike in the band of the line: Arial, white on a dark
// line, black on a light one.
int drawLabel(DrawState& st, DPDecoration* record, DPVisObj* path, const DPPoint& from,
              const DPPoint& to, float width, const DPColour& colour) {
    DPPage* page = st.page;
    const ichar* label = record->entry[1].label;
    if (!label[0]) return 0;
    if (!st.labelFontTried) {
        st.labelFontTried = true;
        int32_t count = 0;
        DPFontList* list = dpFontFindInstalledList(page->doc, &count);
        st.labelFont = list ? dpSystemFontLoad(list, count, page->doc, "Arial", 0) : nullptr;
        if (!st.labelFont) KVN_ERROR(KVN_ERR_NOT_AVAILABLE, "Font %s not available", "Arial");
    }
    // A missing font costs only the label; the strike itself is already in place.
    if (!st.labelFont) return 0;
    int32_t first = dpTLFontCodeForChar(st.labelFont, label[0]);
    if (first < 0) {
        kvnErrorTolerate("a label the font cannot show is left out");
        return 0;
    }
    // Made with the first char alone; the codes of the whole label replace it below.
    DPVisObj* text = dpPageNewCharObject(page, label[0], nullptr, st.labelFont, 1, 0, 0);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Counts up to the closing 0 but never past DP_DECOR_LABEL_MAX chars.
    uint64_t n = 0;
    while (n < DP_DECOR_LABEL_MAX && label[n]) n++;
    CharString* chars = csalloc(n, page->objectArena);
    if (!chars) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    chars->count = n;
    for (uint64_t i = 0; i < n; i++) {
        int32_t code = dpTLFontCodeForChar(st.labelFont, label[i]);
        if (code < 0) {
            kvnErrorTolerate("a label char the font lacks shows as a space");
            code = 32;
        }
        chars->chars[i] = CharStringEntry{};
        chars->chars[i].code = chars->chars[i].glyph[0] = uint16_t(code);
    }
    DPTextObj* t = dpVisObjAsText(text);
    t->chars = chars;
    DPColour grey{};
    dpColourToGray(&grey, &colour);
    DPColour ink{};
    ink.space = DP_CS_DEVICE_GRAY;
    ink.count = 1;
    ink.comps[0] = grey.comps[0] < 0.5f ? 1.0f : 0.0f;
    if (dpTextSetColours(text, &ink, &ink)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    t->renderMode = 0;
    double angle = std::atan2(to.y - from.y, to.x - from.x);
    // Half the width at right angles to the line: a level line at 704 with width 10 gives a band
    // from 699 to 709.
    float dx = float(-std::sin(angle)) * width / 2, dy = float(std::cos(angle)) * width / 2;
    // The first two corners have to follow the line, because dpTextFitLabel takes its angle from
    // that edge.
    DPQuad band{{from.x - dx, from.y - dy}, {to.x - dx, to.y - dy}, {to.x + dx, to.y + dy},
                {from.x + dx, from.y + dy}};
    if (int rc = dpTextFitLabel(page, text, &band)) return rc;
    // Behind the path in the list, so that the label is painted over the line.
    dpVisListInsertAfter(page, path, text);
    return dpPageDecorationAddEntry(page, text, record, 1);
}

// Draws entry `index` for the run's texts from `at`; answers the index
// where the walk stopped (the run's size when it went through).
size_t drawEntry(DrawState& st, const std::vector<DPVisObj*>& texts, size_t at, DPVisObj* end,
                 DPDecoration* record, int index, float size, int* rc) {
    DPPage* page = st.page;
    const DPDecorationEntry& e = record->entry[index];
    float offset = e.autoOffset ? (index ? kStrikeOffset : kUnderOffset) * size : e.offset;
    float width = e.autoWidth ? kAutoWidth * size : e.width;
    float rightExt = e.rightExtension;
    // When the object after the run carries an equal entry, as where only the text colour changes,
    // the line goes on there. The extension is dropped so that the two parts do not overlap.
    DPDecoration* following = presentOf(end);
    if (following && dpDecorationEntryEqual(&following->entry[index], &e)) rightExt = 0;
    std::vector<DPPoint> points;
    size_t beforeLast = 0;  // the points before the last char's
    float lastBaseline = 0;
    size_t i = at;
    bool hiddenStop = false;
    for (; i < texts.size(); i++) {
        DPVisObj* o = texts[i];
        // A hidden char cuts the line. The part before it is drawn without a right extension, and
        // the answer is the index after it.
        if (o->hidden || dpTextIsHidden(o)) {
            hiddenStop = true;
            break;
        }
        double angle = dpTextGetAngle(o);
        CharSpan s = spanOf(o, angle);
        // Another baseline means that the run went on to a new text line. A blank at the end of
        // the old line loses its points, unless the entry is marked as ending in a blank or too
        // few points would be left.
        if (i > at && std::fabs(s.baseline - lastBaseline) > 0.1f) {
            if (isSpace(texts[i - 1]) && !e.endsInSpace && beforeLast >= 2)
                points.resize(beforeLast);
            break;
        }
        lastBaseline = s.baseline;
        float y = s.baseline + offset;
        // Worked out in the flat frame and turned back to the page below. Only the first char of
        // this part gets the left extension.
        DPPoint l{s.start - (i == at ? e.leftExtension : 0), y}, r{s.end, y};
        if (angle != 0) dpPointRotate(&l, angle, 0, 0), dpPointRotate(&r, angle, 0, 0);
        beforeLast = points.size();
        // Chars that meet give one point.
        if (points.empty() || std::fabs(points.back().x - l.x) > 0.01f ||
            std::fabs(points.back().y - l.y) > 0.01f)
            points.push_back(l);
        points.push_back(r);
    }
    size_t stop = hiddenStop ? i + 1 : i;
    // Nothing is drawn, but the caller still has to go on behind these chars.
    if (points.size() < 2 || e.noPath) return stop;
    // Here the run went through, and rightExt is 0 if the next object carries the line on. Where
    // the text changed lines instead, the branch below uses the entry's own extension.
    if (i == texts.size() && rightExt != 0) {
        // The line runs on past the run's last char.
        DPPoint& last = points.back();
        double angle = dpTextGetAngle(texts[i - 1]);
        DPPoint u{float(std::cos(degToRad(angle))), float(std::sin(degToRad(angle)))};
        last.x += u.x * rightExt, last.y += u.y * rightExt;
    } else if (i < texts.size() && !hiddenStop && e.rightExtension != 0) {
        DPPoint& last = points.back();
        double angle = dpTextGetAngle(texts[i - 1]);
        last.x += float(std::cos(degToRad(angle))) * e.rightExtension;
        last.y += float(std::sin(degToRad(angle))) * e.rightExtension;
    }
    DPVisObj* path = buildPolyPath(page, 0, points.data(), int32_t(points.size()), DP_PAINT_STROKE,
                                   0, 0);
    if (!path) {
        *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        // Answering the run's size ends the caller's loop along with the error.
        return texts.size();
    }
    DPPathObj* p = dpVisObjAsPath(path);
    DPTextObj* firstText = dpVisObjAsText(texts[at]);
    // With textColour set, the fill of this part's first char wins over the stored colour, so the
    // line follows recoloured text.
    DPColour colour = e.textColour && firstText->fill ? *firstText->fill : e.colour;
    p->stroke = colour;
    p->fill = colour;
    p->lineWidth = p->nominalLineWidth = width;
    p->dash = nullptr;
    p->lineCap = 0;
    // Built at the page's end; it goes where it draws in order.
    dpVisListRemove(page, path);
    // In a text group an underline becomes the first child and is painted before the group's
    // chars. A strike goes in behind the last char it covers and so is painted over it.
    if (index == 0) {
        DPVisObj* group = dpVisObjGetParent(texts[at]);
        if (group && dpVisObjIsTextGroup(group))
            dpGroupPrependChild(group, path);
        else
            dpVisListLinkAfter(page, nullptr, path, texts[at]);
    } else {
        dpVisListInsertAfter(page, texts[i - 1 < texts.size() ? i - 1 : at], path);
    }
    if ((*rc = dpPageDecorationAddEntry(page, path, record, index))) return texts.size();
    if (index == 1)
        if ((*rc = drawLabel(st, record, path, points.front(), points.back(), width, colour)))
            return texts.size();
    return stop;
}

int drawRun(DrawState& st, const std::vector<DPVisObj*>& texts, DPVisObj* end,
            DPDecoration* record) {
    if (texts.empty() || !record) return 0;
    // One size for the whole run, so its parts on different text lines get the same automatic
    // offset and width.
    float size = averageSize(texts.data(), int32_t(texts.size()));
    for (int index = 0; index < 2; index++) {
        if (!record->entry[index].type) continue;
        int rc = 0;
        for (size_t at = 0; at < texts.size() && !rc;) {
            // A walk that stops early goes on as a new run from there.
            size_t next = drawEntry(st, texts, at, end, record, index, size, &rc);
            at = next > at ? next : at + 1;
        }
        if (rc) return rc;
    }
    return 0;
}

int drawFieldBoxes(DPPage* page) {
    float opacity = 1;
    DPColour* colour = dpGetFormFieldColour(&opacity);
    if (!colour) return 0;
    for (DPFormField* f = dpPageGetFormFields(page); f; f = dpFormFieldGetNext(f)) {
        const DPRect* r = dpFormFieldGetRect(f);
        if (!r) continue;
        DPPoint corners[4] = {{r->left, r->bottom}, {r->right, r->bottom}, {r->right, r->top},
                              {r->left, r->top}};
        DPVisObj* box = buildPolyPath(page, 0, corners, 4, DP_PAINT_FILL, 1, 0);
        if (!box) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPPathObj* p = dpVisObjAsPath(box);
        p->fill = *colour;
        p->stroke = *colour;
        box->opacityMode = 1;
        box->opacity = opacity;
        if (int rc = dpPageDecorationAdd(page, box)) return rc;
    }
    return 0;
}

int computeDecorations(DPPage* page, bool fieldBoxes) {
    if (!page) return 0;
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    if (!first || dpPageDecorationsDrawn(page)) return 0;
    dpPageDecorationsSetDrawn(page);
    // The flag is read back because setting it can fail for lack of memory; without it a second
    // call would draw everything again.
    if (!dpPageDecorationsDrawn(page)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DrawState st{page, nullptr, false};
    // A page without galleys skips the text runs, but the tab trailers and field boxes below are
    // still handled.
    if (page->galleys) {
        std::vector<DPVisObj*> run;
        DPDecoration* record = nullptr;
        const DPColour* colour = nullptr;
        std::vector<DPVisObj*> objects;
        // Drawing adds objects to the list: the walk is over the list as it
        // was.
        for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) objects.push_back(o);
        for (DPVisObj* o : objects) {
            // Such objects are passed over without ending the run, so the line goes on across
            // them.
            if (dpVisObjGetFlags(o)) continue;
            DPTextObj* t = dpVisObjAsText(o);
            if (t && o->kind == DP_VIS_TEXT && !isControl(o)) {
                DPDecoration* own = presentOf(o);
                // Chars stay in one run while record and fill are equal; a synthetic space may
                // have any fill and so does not split a line. Neighbours without a record match as
                // well and are passed without being gathered.
                bool same = (own == record || dpDecorationEqual(own, record)) &&
                            (dpTextGetUnichar(o) == 0xE001 ||
                             (colour && t->fill && dpColourCompare(t->fill, colour) == 0));
                if (same) {
                    if (record) run.push_back(o);
                    continue;
                }
            }
            // o goes along as the end of the run, where drawEntry looks for an equal entry before
            // it adds the right extension.
            if (int rc = drawRun(st, run, o, record)) return rc;
            run.clear();
            record = t && o->kind == DP_VIS_TEXT ? presentOf(o) : nullptr;
            colour = t && o->kind == DP_VIS_TEXT ? t->fill : nullptr;
            // A control char ends the run before it and gets no line of its own.
            if (record && !isControl(o)) run.push_back(o);
        }
        if (int rc = drawRun(st, run, nullptr, record)) return rc;
    }
    if (int rc = dpPageApplyTabTrailers(page)) return rc;
    if (fieldBoxes && dpGetFormAppearanceMode())
        if (int rc = drawFieldBoxes(page)) return rc;
    return 0;
}

}  // namespace

int dpPageComputeDecorations(DPPage* page) { return computeDecorations(page, true); }

int dpPageComputeTextDecorations(DPPage* page) { return computeDecorations(page, false); }

int dpPageFreeDecorations(DPPage* page) {
    if (!page) return 0;
    dpPageClearLineExtras(page);
    std::unordered_set<DPVisObj*> listed;
    // Gathered only when there is something to clear, and handed to unlinkDrawn as its lookup.
    if (page->decorations)
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) listed.insert(o);
    dpPageDecorationsClear(page, unlinkDrawn, &listed);
    return 0;
}
