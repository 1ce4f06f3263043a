// Paragraphs of text lines taken from a page (see the header).
#include "dpd/text/dptlchain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlrunaround.h"
#include "dpd/text/dptlstyle.h"
#include "global/core/kvnerror.h"
#include "global/geom/datapoints.h"
#include "global/geom/quad.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"

namespace {

// Default slack for near(): a leading factor of 1.0004 still counts as 1, while 1.001 does not.
// Comparisons that need more room pass their own tolerance.
constexpr float kTol = 5e-4f;
// The alignment tests look ahead along the chain; on a pathological chain
// (thousands of one-char lines) they look no further than this many lines,
// so that a page's paragraphs cost no more than its lines times this.
constexpr int32_t kWalkLimit = 500;
// Counts as a blank beside code 32 in the space tests and in the blank-line test below.
constexpr int kSyntheticSpace = 0xE001;

// The bound is inclusive, and a NaN on either side answers false, so broken geometry never passes
// as equal.
bool near(float a, float b, float tol = kTol) { return std::fabs(a - b) <= tol; }

// Null goes through as null, so callers can pass a slot unchecked and test the result once.
DPTextObj* textOf(DPVisObj* c) { return c ? dpVisObjAsText(c) : nullptr; }

// The quad a char shows: its first part's while it is split.
DPQuad charQuad(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    if (!t) return DPQuad{};
    return quadIsZero(&t->firstPartQuad) ? t->quad : t->firstPartQuad;
}

// Turns a page point back by the line's angle about the origin, so that x runs along the baseline
// and y across it. Two results can be compared only when both were turned by the same angle.
DPPoint upright(DPPoint p, double angle) {
    if (angle != 0) dpPointRotate(&p, -angle, 0, 0);
    return p;
}

double lineAngle(DPTLine* line) { return line ? quadAngle(&line->quad) : 0; }

// The galley's upright left, 0 without one.
float galleyLeft(DPTLine* line) {
    DPRect box;
    return line && dpGalleyGetUprightBox(line->galley, &box) ? box.left : 0;
}

// Lines of different galleys are compared relative to their galleys.
float galleyShift(DPTLine* line, DPTLine* other) {
    // Added to "x of line minus x of other", this leaves the difference of their distances from
    // their own galleys' lefts. A line at 110 in a galley at 100 and one at 310 in a galley at 300
    // give 110 - 310 + 200 = 0.
    if (!line || !other || line->galley == other->galley) return 0;
    return galleyLeft(other) - galleyLeft(line);
}

// The line's start: corner 1 x of its first char, upright.
float startOf(DPTLine* line) {
    if (!line || line->count <= 0) return 0;
    DPQuad q = charQuad(line->chars[0]);
    return upright(q.p1, lineAngle(line)).x;
}

// The end of char `index`: its corner 2 x, upright.
float endOf(DPTLine* line, int32_t index) {
    // An index out of range answers 0 instead of reading past the chars, so a failed search for
    // the last visible char can be passed straight in.
    if (!line || index < 0 || index >= line->count) return 0;
    DPQuad q = charQuad(line->chars[index]);
    return upright(q.p2, lineAngle(line)).x;
}

// Tests the object's first raw char code, not its Unicode value. dpTLGetCommonSpacing depends on
// the difference, because a raw space takes its word spacing and other blanks their char spacing.
bool isSpaceCode(DPVisObj* c) {
    DPTextObj* t = textOf(c);
    if (!t || !t->chars || t->chars->count == 0) return false;
    int code = t->chars->chars[0].code;
    return code == 32 || code == kSyntheticSpace;
}

// Accepts a blank by raw code or by Unicode value. The index must lie inside the line, since
// chars[i] is read unchecked.
bool isSpace(DPTLine* line, int32_t i) {
    int u = dpTLGetUnichar(line, i);
    return isSpaceCode(line->chars[i]) || u == 32 || u == kSyntheticSpace;
}

float dropCapRatio(DPTLine* line) { return dpTLGetParaReal(line, "DropCapRatio"); }

// Stops at the line that ends the paragraph, or at the chain's last line when none does, so the
// result is null only for a null line. It costs a walk over the paragraph, which is why callers
// keep the result.
DPTLine* paraLast(DPTLine* line) {
    DPTLine* l = line;
    while (l && l->next && !dpTLEndsPara(l)) l = l->next;
    return l;
}

bool sameGalley(DPTLine* a, DPTLine* b) { return a && b && a->galley == b->galley; }

// The font and size most chars of the line alone carry.
DPFont* ownCommonFont(DPTLine* line, float* size) {
    *size = 0;
    if (!line) return nullptr;
    DPTLine* prev = line->prev;
    DPTLine* next = line->next;
    // The line is cut out of its chain for the call, so that its neighbours cannot take part in
    // the count. Both links must be put back before anything else walks the chain.
    line->prev = line->next = nullptr;
    DPFont* font = dpTLGetMostCommonFont(line, size);
    line->prev = prev;
    line->next = next;
    return font;
}

float chainTolerance(DPTLine* line) { return dpTLGetIndentTolerance(line); }

// Takes the direction of the first text char that is not one of the controls 10, 1 or 13. Only the
// given line is searched; a line of controls alone answers false.
bool paraIsRightToLeft(DPTLine* line) {
    for (int32_t i = 0; line && i < line->count; i++) {
        DPTextObj* t = textOf(line->chars[i]);
        if (t && !dpTextIsControl(line->chars[i], 10) && !dpTextIsControl(line->chars[i], 1) &&
            !dpTextIsControl(line->chars[i], 13))
            return t->runDirection == 1;
    }
    return false;
}

// Starts from the chain's first line wherever the given line stands, so a single right-to-left
// char anywhere in the chain answers true.
bool chainHasRightToLeft(DPTLine* line) {
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            DPTextObj* t = textOf(l->chars[i]);
            if (t && t->runDirection == 1) return true;
        }
    return false;
}

bool startsWithBullet(DPTLine* line) {
    if (!line || line->count <= 0) return false;
    return dpTextIsBullet(line->chars[0]) || icisbullet(ichar(dpTLGetUnichar(line, 0)));
}

// Attribute writes: a paragraph without a dictionary (a chain not yet
// ended) has nothing to hold them, which is no failure here.
int setName(DPTLine* line, const char* key, const char* name) {
    if (!dpTLGetParaDict(line, nullptr)) return 0;
    DPObj v;
    return dpTLSetParaAttr(line, key, dpObjSetName(name, &v));
}

// A measure of broken geometry (zero or NaN sizes) is not stored: it
// would be written into the file.
int setReal(DPTLine* line, const char* key, float value) {
    if (!std::isfinite(value) || !dpTLGetParaDict(line, nullptr)) return 0;
    return dpTLSetParaReal(line, key, value);
}

int setAlign(DPTLine* line, int code) { return setName(line, "TextAlign", dpStyleAlignToName(code)); }

// The paragraph's "TextAlign" when it is a name, else 0.
int namedAlign(DPTLine* line) {
    DPObj* v = dpTLGetParaAttr(line, "TextAlign");
    if (!v || v->type != DP_NAME) return 0;
    return dpStyleAlignFromName(dpStyleGetName(dpTLGetParaDict(line, nullptr), "TextAlign"));
}

bool isJustifiedCode(int a) { return a == 'F' || a == 'f' || a == 'A'; }

float heightOf(DPTLine* line) { return line->box.top - line->box.bottom; }

// Char spacing restored for the paragraph's own lines: the paragraphs after
// it take theirs when their own alignment is set, and a chain of many
// paragraphs is not walked to its end once per paragraph.
void restoreParaCharSpacing(DPTLine* line) {
    // The chain is cut behind the paragraph's last line during the call and joined again
    // afterwards. The line must not be null, as `last` is used unchecked.
    DPTLine* last = paraLast(line);
    DPTLine* after = last->next;
    last->next = nullptr;
    dpTLRestoreCharSpacing(line);
    last->next = after;
}

}  // namespace

// ---------------------------------------------------------------------------
// Leading and paragraph breaks

int32_t dpTLGetDominantBaseline(DPVisObj** chars, int32_t count, double angle) {
    // Groups the chars by upright y and answers the index of the first char in the largest group,
    // so that a raised or lowered char does not stand for the line. With y values 704, 700 and
    // 700.3 the groups hold one and two chars, and the answer is index 1. A tie goes to the group
    // met first; -1 reports lack of memory.
    if (!chars || count <= 0) return 0;
    struct Bucket {
        int32_t count;
        int32_t index;
        float y;
    };
    try {
        std::vector<Bucket> buckets;
        for (int32_t i = 0; i < count; i++) {
            DPTextObj* t = textOf(chars[i]);
            if (!t || !t->chars || t->chars->count == 0) continue;
            DPPoint p{t->chars->chars[0].x0, t->chars->chars[0].y0};
            float y = upright(p, angle).y;
            // A group keeps the y of its first char, so a slow drift cannot widen it: chars join
            // while they lie within 1 unit of that value.
            auto hit = std::find_if(buckets.begin(), buckets.end(),
                                    [&](const Bucket& b) { return std::fabs(b.y - y) <= 1; });
            if (hit != buckets.end())
                hit->count++;
            else
                buckets.push_back({1, i, y});
        }
        // With one level or no measurable char there is nothing to choose between, and index 0 is
        // answered.
        if (buckets.size() <= 1) return 0;
        const Bucket* best = &buckets[0];
        for (const Bucket& b : buckets)
            if (b.count > best->count) best = &b;
        return best->index;
    } catch (const std::bad_alloc&) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpTLGetDominantBaseline");
        return -1;
    }
}

// Measures the distance between the two dominant baselines and answers in one of two units, told
// apart by `mode`. At size 12, a distance of 14.4 gives factor 1 and "Auto" with 1.2, 21.6 gives
// "Auto" with 1.8, and 15 gives factor 1.04 and "Exactly" with the distance 15 itself. Empty or
// unreadable lines answer 0 with no mode.
float dpTLMeasureLeading(DPTLine* line, DPTLine* next, const char** mode) {
    if (mode) *mode = nullptr;
    if (!line || !next || line->count <= 0 || next->count <= 0) return 0;
    double angle = lineAngle(line);
    int32_t a = dpTLGetDominantBaseline(line->chars, line->count, angle);
    int32_t b = dpTLGetDominantBaseline(next->chars, next->count, angle);
    // A failed baseline search (-1) falls back to the first char, so the measurement goes on.
    DPTextObj* ta = textOf(line->chars[a < 0 ? 0 : a]);
    DPTextObj* tb = textOf(next->chars[b < 0 ? 0 : b]);
    if (!ta || !tb || !ta->chars || !tb->chars || !ta->chars->count || !tb->chars->count) return 0;
    // Both points are turned by the first line's angle; turning each by its own would make the y
    // values incomparable.
    DPPoint pa = upright({ta->chars->chars[0].x0, ta->chars->chars[0].y0}, angle);
    DPPoint pb = upright({tb->chars->chars[0].x0, tb->chars->chars[0].y0}, angle);
    float distance = pa.y - pb.y;
    // The sizes are stored in the lines as a side effect, and dpTLComputeLeadingParaBreaks
    // compares them right after measuring.
    line->fontSize = dpTLGetFontSize(line);
    next->fontSize = dpTLGetFontSize(next);
    float factor = 1;
    // A next line less than 2 units below, level or higher gives no usable distance, so the factor
    // stays 1 and the result is the "Auto" 1.2.
    if (!(distance < 2)) {
        factor = distance / next->fontSize / 1.2f;
        if (!near(factor, 1) && !near(factor, 1.5f) && !near(factor, 2)) {
            if (mode) *mode = "Exactly";
            return distance;
        }
    }
    if (mode) *mode = "Auto";
    return factor * 1.2f;
}

float dpTLMeasureParaLeading(DPTLine* line, DPTLine* next, const char** mode) {
    if (mode) *mode = nullptr;
    if (!line || dpTLEndsPara(line)) return 0;
    // In an autofit galley the leading is not measured: every pair of lines gets the same 1.2, so
    // no change of leading can break a paragraph there.
    if (dpGalleyHasAutofit(line->galley)) {
        if (mode) *mode = "Auto";
        return 1.2f;
    }
    return dpTLMeasureLeading(line, next, mode);
}

// The commonest leading from this line to the paragraph's end, with samples grouped at 0.1. The
// closing line has no leading of its own and adds a 0 sample. Factors such as 1.2 and distances
// such as 15 go into the same collection, just as dpTLMeasureLeading answers them.
float dpTLGetParaModalLeading(DPTLine* line) {
    if (!line || dpTLEndsPara(line)) return 0;
    KVNDataPoints samples = dataPointsCreate(0.1f);
    bool autofit = dpGalleyHasAutofit(line->galley) != 0;
    for (DPTLine* l = line; l; l = l->next) {
        bool ends = dpTLEndsPara(l) || !l->next;
        dataPointsAdd(&samples, ends ? 0 : autofit ? 1.2f : dpTLMeasureLeading(l, l->next, nullptr));
        if (ends) break;
    }
    float mode = dataPointsGetMode(&samples);
    dataPointsFree(&samples);
    return mode;
}

namespace {

// Which of the three lines the second of a paragraph resembles more: the
// first (false) or the next (true), by their own commonest font and size.
bool resemblesNext(DPTLine* first, DPTLine* p, DPTLine* next) {
    // The font decides first, and the size is asked only when the font leaves it open. With one
    // font throughout and sizes 18, 12 and 12, the second line differs from the first and matches
    // the next, so the answer is true.
    float sf = 0, sp = 0, sn = 0;
    DPFont* ff = ownCommonFont(first, &sf);
    DPFont* fp = ownCommonFont(p, &sp);
    DPFont* fn = ownCommonFont(next, &sn);
    if (fp != ff && fp == fn) return true;
    bool undecided = (fp == ff && fp == fn) || (fp != ff && fp != fn);
    return undecided && !near(sp, sf) && near(sp, sn);
}

}  // namespace

namespace {

// The leading a paragraph gets, held back until its paragraph is closed:
// a paragraph's attributes are found at its end, and writing them at every
// line of a long paragraph would walk to that end once per line.
struct PendingLeading {
    // A set `line` means that a leading waits to be written. `mode` is kept as a bare pointer, so
    // it must point to text that outlives the walk, such as a literal.
    DPTLine* line = nullptr;
    const char* mode = nullptr;
    float leading = 0;

    int flush() {
        DPTLine* l = line;
        // Cleared before writing, so a second flush without a new measurement writes nothing.
        line = nullptr;
        if (!l || !mode) return 0;
        if (int rc = setName(l, "LeadingMode", mode)) return rc;
        return setReal(l, "Leading", leading);
    }
};

}  // namespace

// Walks the chain in pairs and closes a paragraph where the leading changes between lines of like
// height and size. The leading goes through `pending`, which is flushed when a paragraph closes
// and once more at the chain's end. Nothing is done while galley membership is forced.
int dpTLComputeLeadingParaBreaks(DPTLine* line) {
    if (!line || dpGetForceGalleyMember()) return 0;
    const char* current = nullptr;
    float leading = 0;
    PendingLeading pending;
    DPTLine* p = line;
    while (p && p->next) {
        DPTLine* s = p->next;
        // Where a paragraph runs on into another galley the distance between the two lines means
        // nothing, so the pair is skipped and the leading measured so far stays in force.
        if (dpTLEndsPara(p) || s->galley != p->galley) {
            if (dpTLEndsPara(p)) {
                if (int rc = pending.flush()) return rc;
                // The next paragraph's leading is its own: a change is
                // measured from its first two lines on.
                current = nullptr;
                leading = 0;
            }
            p = s;
            continue;
        }
        const char* mode = nullptr;
        float c = dpTLMeasureParaLeading(p, s, &mode);
        float b = leading - c;
        float mean = (c + leading) / 2;
        // The change is taken relative to the mean of both leadings: from 12 to 13 it is 1 against
        // 12.5, or 8 %, which is over the 6 % limit. A switch from "Auto" 1.2 to "Exactly" 15 also
        // exceeds it. Without `current` there is no earlier pair to compare with.
        bool change = std::fabs(heightOf(p) - heightOf(s)) < 0.6f && current &&
                      std::fabs(b) * (100 / mean) > 6 && std::fabs(p->fontSize - s->fontSize) < 0.16f;
        if (!change) {
            if (mode) pending = {p, mode, c};
            current = mode;
            leading = c;
            p = s;
            continue;
        }
        // Normally the break falls after p. When p is only the second line, the first may be a
        // heading of one line, so if p's further leading or its font fits the next line better,
        // the break moves up and p opens the new paragraph.
        DPTLine* at = p;
        DPTLine* first = dpTLGetParaStart(p);
        if (first != p && first->next == p) {
            float modal = dpTLGetParaModalLeading(p);
            if (near(modal, c) || resemblesNext(first, p, s)) at = first;
        }
        // The break goes in before the flush, because attributes are found at the paragraph's end;
        // the flush then reaches the paragraph just closed instead of the longer one.
        if (int rc = dpTLAppendChar(at, 10)) return rc;
        // The leading measured so far belongs to the paragraph just closed.
        if (int rc = pending.flush()) return rc;
        current = nullptr;
        // The new paragraph waits with "Auto" 1.2, which it keeps if it has a single line and
        // nothing gets measured. When the break moved up, `after` is p again; the same pair is
        // then measured without a `current`, so it cannot break twice and the walk moves on.
        DPTLine* after = at->next;
        pending = {after, "Auto", 1.2f};
        p = after;
    }
    return pending.flush();
}

namespace {

int layoutParas(DPTLine* line, DPTLine* stop);

}  // namespace

// Splits left-aligned paragraphs where the left edge jumps by more than 1 unit. The comparison
// starts at the second line, since the first may have its own indent. With lefts 90, 72, 72, 90,
// 72 the break falls after the third line, and the fourth opens a paragraph with the same indent.
// A chain with any right-to-left char is left whole.
int dpTLComputeIndentParaBreaks(DPTLine* line) {
    if (!line) return 0;
    if (dpGetForceGalleyMember()) {
        kvnDiag(__FILE__, __LINE__, "tline", "Supressing dpTLComputeIndentParaBreaks()");
        return 0;
    }
    if (chainHasRightToLeft(line)) return 0;
    for (DPTLine* p = dpTLGetParaStart(line); p;) {
        // Needs a stored alignment name that maps to 'L', so the alignment has to be set before
        // this runs; a paragraph without one is passed over.
        if (p->count <= 0 || dpTLGetParaNumLines(p) < 2 || namedAlign(p) != 'L') {
            p = dpTLGetNextPara(p);
            continue;
        }
        if (!dpTLGetParaDict(p, nullptr)) break;
        // In vertical writing the tops are compared instead of the lefts, and a shift up to the
        // smaller of the two font sizes is accepted.
        bool vertical = dpFontGetWMode(dpTextGetFont(p->chars[0])) == 1;
        DPTLine* resume = nullptr;
        for (DPTLine* m = p->next; m && m->next && !dpTLEndsPara(m); m = m->next) {
            DPTLine* w = m->next;
            if (vertical) {
                float smaller = std::min(dpTLGetFontSize(m), dpTLGetFontSize(w));
                if (std::fabs(m->box.top - w->box.top) <= smaller) continue;
            } else if (!(std::fabs(m->box.left - w->box.left) > 1)) {
                continue;
            } else if (dpTLGetRunaroundLimits(m, nullptr, nullptr, nullptr, nullptr) ||
                       dpTLGetRunaroundLimits(w, nullptr, nullptr, nullptr, nullptr)) {
                // The profile moved the line, not a new paragraph.
                char* text = dpTLGetCStr(w);
                kvnDiag(__FILE__, __LINE__, "tline",
                        "Ignoring potential para break due to profile: [%s]", text ? text : "");
                free(text);
                continue;
            }
            // The ratio belongs to the paragraph as a whole, so one with a drop capital is not
            // split at any of its lines.
            if (dropCapRatio(p) > 1) continue;
            if (int rc = dpTLAppendChar(m, 10)) return rc;
            // Both halves take their indents afresh.
            if (int rc = layoutParas(p, paraLast(w))) return rc;
            resume = w;
            break;
        }
        // After a split the scan resumes at the new paragraph, whose second line becomes the new
        // reference, so one long run can be split several times.
        p = resume ? resume : dpTLGetNextPara(p);
    }
    return 0;
}

// Puts a line break (13, not the 10 that ends a paragraph) on each line followed by a blank one,
// unless it already ends with a break. A next line without chars counts as blank too.
int dpTLBreakBeforeBlankLines(DPTLine* line) {
    for (DPTLine* l = line; l && l->next; l = l->next) {
        if (dpTLEndsWithBreak(l)) continue;
        DPTLine* n = l->next;
        bool blank = true;
        for (int32_t i = 0; i < n->count && blank; i++) {
            int u = dpTLGetUnichar(n, i);
            if (u == kSyntheticSpace) u = 32;
            // Control codes count as blank along with the space, but 0 and negative values do not,
            // so a char without a usable Unicode value keeps the line from being blank.
            blank = u >= 1 && u <= 32;
        }
        if (blank)
            if (int rc = dpTLAppendChar(l, 13)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Space after

namespace {

// The measured space after in hundredths, cut to an integer.
int32_t measuredGap(DPTLine* line, DPTLine* next) {
    float g = dpTLMeasureSpaceAfter(line, next, nullptr) * 100;
    // Rejected before the cast, because converting a NaN or a value outside the integer's range is
    // undefined.
    if (!std::isfinite(g) || std::fabs(g) > 1e8f) return 0;
    return int32_t(g);
}

}  // namespace

// The measured gap is a correction to the space already stored: with 2 present and 3.5 measured,
// the space becomes 5.5. Corrections under 0.1 are ignored and the present value is answered
// untouched. The result is the first computed value, even where a later measurement is the one
// stored.
float dpTLComputeSpaceAfter(DPTLine* line) {
    if (!line) return 0;
    DPTLine* next = line->next;
    float present = dpTLGetSpaceAfter(line);
    int32_t g = measuredGap(line, next);
    if (std::abs(g) < 10) return present;
    float a = present + float(g) / 100;
    float last = a;
    // A negative space can come from the next line's leading being based on its paragraph's size
    // rather than its own. If the sizes differ by more than 0.5, the next paragraph gets an exact
    // leading of 1.2 times the line's own size and the gap is measured again.
    if (a < 0 && next) {
        float own = 0;
        ownCommonFont(next, &own);
        if (std::fabs(own - dpTLGetFontSize(next)) > 0.5f) {
            if (setName(next, "LeadingMode", "Exactly") == 0 &&
                setReal(next, "Leading", 1.2f * own) == 0) {
                last = present + float(measuredGap(line, next)) / 100;
                // Still negative but improved: the leading is set to the real distance of the two
                // baselines and the gap is measured once more.
                if (last > a && last < 0) {
                    if (setReal(next, "Leading", line->baseline - next->baseline) == 0)
                        last = present + float(measuredGap(line, next)) / 100;
                }
            }
        }
    }
    if (setReal(line, "SpaceAfter", last))
        kvnErrorTolerate("the space after is answered even when it cannot be stored");
    return a;
}

// Goes over the chain from its first line, whichever line is given. A gap can be measured only
// within a galley, so a paragraph that ends at a galley change takes over the last value computed,
// and so does the chain's last paragraph.
int dpTLNormaliseSpaceAfter(DPTLine* line) {
    if (!line) return 0;
    DPDOC* doc = line->page ? line->page->doc : nullptr;
    if (!doc || !dpDocCanReflow(doc))
        if (int rc = dpTLSyncSpaceAfter(line)) return rc;
    float last = 0;
    DPTLine* l = dpTLGetFirst(line);
    for (; l && l->next; l = l->next) {
        if (!dpTLEndsPara(l) || l->next->count <= 0) continue;
        if (l->next->galley == l->galley) {
            last = dpTLComputeSpaceAfter(l);
        } else if (int rc = setReal(l, "SpaceAfter", last)) {
            return rc;
        }
    }
    DPTLine* end = dpTLGetLast(line);
    float present = dpTLGetParaReal(end, "SpaceAfter");
    // No space was computed in the chain, so there is nothing better than the value the last
    // paragraph already has, and it stays.
    if (present != 0 && last == 0) {
        char* text = dpTLGetCStr(end);
        kvnDiag(__FILE__, __LINE__, "tline", "Leaving existing space-after [%.2f] on last para: [%s]",
                double(present), text ? text : "");
        free(text);
        return 0;
    }
    if (!near(present, last)) return setReal(end, "SpaceAfter", last);
    return 0;
}

// ---------------------------------------------------------------------------
// Edge measurements

float dpTLGetStartOffset(DPTLine* line) {
    // Positive when the line starts further right than the next: starts at 90 and 72 give 18. A
    // missing or empty next line answers 0, while an empty line itself answers a fixed 1.
    if (!line || !line->next || line->next->count <= 0) return 0;
    if (line->count <= 0) return 1;
    return startOf(line) - startOf(line->next) + galleyShift(line, line->next);
}

float dpTLGetEndOffset(DPTLine* line) {
    if (!line || !line->next || line->next->count <= 0) return 0;
    int32_t a = dpTLGetLastVisibleChar(line);
    int32_t b = dpTLGetLastVisibleChar(line->next);
    // Index 0 means that the line has at most its first char to show, which is too little for an
    // edge, so the pair is reported as level.
    if (a == 0 || b == 0) return 0;
    return endOf(line, a) - endOf(line->next, b) + galleyShift(line, line->next);
}

float dpTLGetIndentTolerance(DPTLine* line) {
    if (!line) return 0.25f;
    float size = 0;
    dpTLGetMostCommonFont(line, &size);
    // A quarter of the commonest size: lines of size 12 may differ by 3 units in the alignment
    // tests.
    return size / 4;
}

// Answers the commonest spacing at the line's blanks in thousandths of the text size, so that
// sizes can be compared: 0.6 at size 12 becomes 50. The last visible char and what follows it are
// left out. At most 100 different values are kept, which bounds the search, and a tie goes to the
// value met first.
int32_t dpTLGetCommonSpacing(DPTLine* line) {
    if (!line) return 0;
    std::vector<std::pair<int32_t, int32_t>> counts;  // value, count
    int32_t lastVisible = dpTLGetLastVisibleChar(line);
    for (int32_t i = 0; i < lastVisible; i++) {
        DPTextObj* t = textOf(line->chars[i]);
        if (!t || t->textSize == 0) continue;
        float spacing;
        if (isSpaceCode(line->chars[i]))
            spacing = t->wordSpacing;
        else if (dpTLGetUnichar(line, i) == 32)
            spacing = t->charSpacing;
        else
            continue;
        double v = std::round(double(spacing) * 1000 / double(t->textSize));
        if (!std::isfinite(v) || std::fabs(v) > 1e9) continue;
        int32_t value = int32_t(v);
        auto hit = std::find_if(counts.begin(), counts.end(), [&](auto& e) { return e.first == value; });
        if (hit != counts.end())
            hit->second++;
        else if (counts.size() < 100)
            counts.emplace_back(value, 1);
    }
    const std::pair<int32_t, int32_t>* best = nullptr;
    for (const auto& e : counts)
        if (!best || e.second > best->second) best = &e;
    return best ? best->first : 0;
}

// Follows the chain beyond the paragraph's end, up to an empty line or the walk limit. Within a
// line every gap is held against the first one, not its neighbour: gaps of 4, 6 and 9.5 fail,
// since 9.5 - 4 is over 5. Different lines may have different gaps.
int dpTLHasEvenWordGaps(DPTLine* line) {
    int32_t walked = 0;
    for (DPTLine* l = line; l && l->count > 0 && walked < kWalkLimit; l = l->next, walked++) {
        int32_t lastVisible = dpTLGetLastVisibleChar(l);
        double angle = lineAngle(l);
        bool have = false;
        float first = 0;
        for (int32_t i = 1; i < lastVisible; i++) {
            // Only a lone space between two other chars is measured. Reading i + 1 is in range
            // because i stays below the last visible char.
            if (!isSpace(l, i) || isSpace(l, i - 1) || isSpace(l, i + 1)) continue;
            DPTextObj* before = textOf(l->chars[i - 1]);
            DPTextObj* after = textOf(l->chars[i + 1]);
            if (!before || !after || !before->chars || !after->chars || !before->chars->count ||
                !after->chars->count)
                continue;
            const CharStringEntry& e = before->chars->chars[before->chars->count - 1];
            float from = upright({e.x1, e.y1}, angle).x;
            float to = upright({after->chars->chars[0].x0, after->chars->chars[0].y0}, angle).x;
            float gap = to - from;
            if (!have) {
                first = gap;
                have = true;
            } else if (!(std::fabs(gap - first) <= 5)) {
                return 0;
            }
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Alignment tests

int dpTLParaIsLeftAligned(DPTLine* line, float t) {
    // Counts the lines that start level with the next and asks for more than 60 % of the lines
    // that follow in the chain, not just in the paragraph. With four lines following, three
    // matches give 75 and pass, two give 50 and fail. An uneven start just before a paragraph's
    // closing line stops the count, but the total stays the same.
    if (!line || dpTLEndsPara(line)) return 0;
    int32_t after = 0;
    for (DPTLine* l = line->next; l && after < kWalkLimit; l = l->next) after++;
    if (after == 0) return 0;
    int32_t count = 0;
    int32_t walked = 0;
    for (DPTLine* l = line; l && l->next && walked < after; l = l->next, walked++) {
        if (std::fabs(dpTLGetStartOffset(l)) < t)
            count++;
        else if (dpTLEndsPara(l->next))
            break;
    }
    return float(count) * (100.0f / float(after)) > 60;
}

// A line passes when its end meets the next one's, or when its start differs over ten times as
// much as its end. With t = 3, an end offset of 5 passes beside a start offset of 60, is a miss
// counted in `out` beside 20, and an offset of 13 (over 4 * t) fails the whole paragraph. Single
// lines and bulleted paragraphs are never right-aligned.
int dpTLParaIsRightAligned(DPTLine* line, int32_t* out, float t) {
    if (out) *out = 0;
    if (!line) return 0;
    DPTLine* first = line;
    DPTLine* last = paraLast(first);
    if (last == first || startsWithBullet(first)) return 0;
    int32_t after = 0;
    for (DPTLine* l = first; l != last; l = l->next) after++;
    // A drop capital's line is not tested, but it still counts in `after`, so the other lines must
    // make up the share.
    DPTLine* from = dropCapRatio(first) > 1 ? first->next : first;
    int32_t aligned = 0;
    for (DPTLine* l = from; l && l != last; l = l->next) {
        float e = dpTLGetEndOffset(l);
        float s = dpTLGetStartOffset(l);
        if (std::fabs(e) < t || std::fabs(s / e) > 10) {
            aligned++;
            continue;
        }
        if (out) (*out)++;
        if (std::fabs(e) > 4 * t) {
            // In right-to-left text the first-line indent lies at the right edge, so a large
            // offset there does not rule the paragraph out.
            if (l == first && paraIsRightToLeft(l)) {
                char* text = dpTLGetCStr(l);
                kvnDiag(__FILE__, __LINE__, "tline", "Ignoring probably first-line-indent for BIDI para: %s",
                        text ? text : "");
                free(text);
                continue;
            }
            return 0;
        }
    }
    return float(aligned) * (100.0f / float(after)) > 60;
}

int dpTLParaIsCentred(DPTLine* line, float t) {
    if (!line || line->count <= 0) return 0;
    if (dpTLGetParaReal(line, "ListLevel") >= 1) return 0;
    DPTLine* last = paraLast(line);
    if (last == line || !line->next) {
        DPRect box;
        if (!dpGalleyGetUprightBox(line->galley, &box)) return 0;
        float end = endOf(line, dpTLGetLastVisibleChar(line));
        // The sum is twice the distance between the middles of line and galley: a line from 150 to
        // 252 in a galley from 100 to 300 gives -48 + 50 = 2, which is centred for t = 3.
        return std::fabs((end - box.right) + (startOf(line) - box.left)) < t;
    }
    float sum = 0, widths = 0;
    int32_t lines = 1;
    for (DPTLine* l = line; l != last; l = l->next) {
        lines++;
        float d = dpTLGetStartOffset(l);
        float c = dpTLGetEndOffset(l);
        // Between centred lines the two edges move in opposite directions by the same amount: 100
        // to 300 followed by 120 to 280 gives -20 and 20. A shift of both edges the same way
        // beyond 0.6 is an indent instead.
        bool sameSign = (d > 0 && c > 0) || (d < 0 && c < 0);
        if (((std::fabs(d) > 0.6f || std::fabs(c) > 0.6f) && sameSign) ||
            std::fabs(std::fabs(d) - std::fabs(c)) > t)
            return 0;
        sum += std::fabs(d) + std::fabs(c);
        widths += l->box.right - l->box.left;
    }
    if (!(widths > 0)) return 0;
    // The edges must really move, by over 1 % of the summed widths (0.5 % for two lines). Without
    // this a block that is flush on both sides would pass as centred.
    float share = 100 / widths * sum;
    return lines == 2 ? share > 0.5f : share > 1;
}

int dpTLParaIsJustified(DPTLine* line, float t) {
    if (!line) return 0;
    DPTLine* last = paraLast(line);
    if (last == line) return 0;
    // Two lines at the chain's end offer a single pair to judge by. If their ends agree and text
    // precedes them in the galley, the paragraph before them gives the answer.
    if (line->next == last && !dpTLGetNext(last)) {
        int32_t out = 0;
        if (dpTLParaIsRightAligned(line, &out, t) && line->prev && sameGalley(line->prev, line))
            return dpTLParaIsJustified(dpTLGetParaStart(line->prev), t);
    }
    DPTLine* first = dropCapRatio(line) > 1 && line->next != last ? line->next : line;
    // Only the end is tested here, because the first line may be indented.
    if (!(std::fabs(dpTLGetEndOffset(first)) <= t)) return 0;
    for (DPTLine* l = first->next; l && l != last; l = l->next) {
        if (l->next == last) break;
        if (!(std::fabs(dpTLGetStartOffset(l)) <= t) || !(std::fabs(dpTLGetEndOffset(l)) <= t))
            return 0;
    }
    DPTLine* beforeLast = last->prev;
    // The closing line must start level, but it may end short; the width test below merely keeps
    // it from being wider than the line before by more than t.
    if (!(std::fabs(dpTLGetStartOffset(beforeLast)) <= t)) return 0;
    float wider = (last->box.right - last->box.left) - (beforeLast->box.right - beforeLast->box.left);
    return wider <= t;
}

// ---------------------------------------------------------------------------
// Alignment and indents

int dpTLDetectParaAlign(DPTLine* line) {
    // A chain's last line gets tolerance 0, since without a next line none of the tests that use
    // it is run.
    return dpTLDetectParaAlignWithTolerance(line, line && line->next ? chainTolerance(line) : 0);
}

int dpTLDetectParaAlignWithTolerance(DPTLine* line, float t) {
    if (!line) return 0;
    int align = 'L';
    if (line->next) {
        // A drop capital pushes the first lines aside, so such a paragraph is taken as
        // left-aligned without the test.
        int b = dropCapRatio(line) > 1 ? 1 : dpTLParaIsLeftAligned(line, t);
        int32_t k = 0;
        int c = dpTLParaIsRightAligned(line, &k, t);
        int d = dpTLParaIsJustified(line, t);
        int e = dpTLParaIsCentred(line, t);
        // The order of the cases matters: a justified paragraph is settled first, as 'F' or, with
        // uneven word gaps, as 'L'. After that, right and centred count only when the other fails,
        // and level starts together with level ends give 'F'. Whatever fits no case stays 'L'.
        if (d)
            align = dpTLHasEvenWordGaps(line) ? 'F' : 'L';
        else if (!b)
            align = c && !e ? 'R' : e && !c ? 'C' : 'L';
        else if (c && !e)
            align = 'F';
        else if (!c && k == 0 && e && dpTLEndsPara(line->next))
            align = 'C';
    }
    if (align == 'F') {
        // Justified lines lay out without their own char spacing. Only the
        // paragraph's lines are cleared: the paragraphs after it are set
        // when their own alignment is, and a chain of many paragraphs is not
        // walked to its end once per paragraph.
        dpTLChainClearSpacing(line, paraLast(line)->next);
        float minC = 0, maxC = 0, minW = 0, maxW = 0;
        bool any = false;
        // Ends at the first line with a break, so a paragraph's closing line does not enter the
        // ranges; a paragraph of one line records nothing.
        for (DPTLine* l = line; l && !dpTLEndsWithBreak(l); l = l->next) {
            if (!any) {
                minC = maxC = l->charSpacingFactor;
                minW = maxW = l->wordSpacingFactor;
                any = true;
            }
            minC = std::min(minC, l->charSpacingFactor);
            maxC = std::max(maxC, l->charSpacingFactor);
            minW = std::min(minW, l->wordSpacingFactor);
            maxW = std::max(maxW, l->wordSpacingFactor);
            if (!l->next) break;
        }
        if (any)
            if (int rc = dpTLRecordSqueezeStats(line, minC, maxC, minW, maxW)) return rc;
        return setAlign(line, align);
    }
    restoreParaCharSpacing(line);
    return setAlign(line, align);
}

namespace {

// Indents of the paragraph that starts at `first`.
int layoutPara(DPTLine* first) {
    // Writes TextIndent from the first line against the others, and StartIndent from the longest
    // stretch of lines in one galley. It reads the boxes as upright, so the chain must have been
    // rotated by layoutParas, and the bounds are computed anew before any is used.
    DPTLine* last = paraLast(first);
    for (DPTLine* l = first;; l = l->next) {
        dpTLComputeBounds(l);
        if (l == last) break;
    }
    bool dropCap = dropCapRatio(first) > 1;
    int align = namedAlign(first);
    if (!align && (dropCap || dpTLParaIsLeftAligned(first, chainTolerance(first)))) align = 'L';
    // The longest run of the paragraph's lines in one galley.
    DPTLine* runStart = first;
    int32_t runLength = 0;
    // The paragraph is cut at galley changes. The comparison is strict, so of equally long
    // stretches the first is kept.
    for (DPTLine* l = first; l;) {
        DPTLine* s = l;
        int32_t n = 0;
        DPTLine* e = l;
        for (; e && e->galley == s->galley; e = e->next) {
            n++;
            if (e == last) break;
        }
        if (n > runLength) runStart = s, runLength = n;
        if (!e || e == last) break;
        l = e;
    }
    DPRect run{};
    DPTLine* l = runStart;
    for (int32_t i = 0; i < runLength && l; i++, l = l->next) {
        DPRect b = l->box;
        rectNormalise(&b);
        if (i == 0)
            run = b;
        else
            rectUnionRaw(&run, &run, &b);
    }
    float gLeft = galleyLeft(runStart);
    float start = dropCap ? 0 : run.left - gLeft;
    DPTLine* second = runLength > 1 ? runStart->next : nullptr;
    if (first != last) {
        DPTLine* next = first->next;
        bool shared = sameGalley(first, next);
        if (align == 'L' || align == 'C' || isJustifiedCode(align)) {
            // A hanging first line: with lefts of 72 and 90 in a galley at 72, TextIndent becomes
            // -18 and StartIndent is taken from the second line as 18, not from the outdented one.
            if (shared && first->box.left < next->box.left) {
                if (int rc = setReal(first, "TextIndent", first->box.left - next->box.left)) return rc;
                if (second) start = second->box.left - gLeft;
            } else {
                float smallest = align == 'C' ? first->box.left : first->box.right;
                for (DPTLine* o = first->next;; o = o->next) {
                    // The shift expresses the other line's left in the first line's galley, so
                    // that paragraphs spread over several galleys still compare.
                    smallest = std::min(smallest, o->box.left + galleyShift(o, first));
                    if (o == last) break;
                }
                float d = first->box.left - smallest;
                float indent = 0;
                if (d != 0) {
                    float secondLeft = next->box.left + galleyShift(next, first);
                    // The second line stands as far in as the first, as with lefts 90, 90, 72, so
                    // this is no first-line indent and 0 is stored. With 90, 72, 72 the indent
                    // would be 18.
                    if (near(secondLeft - smallest, d)) {
                        char* text = dpTLGetCStr(first);
                        kvnDiag(__FILE__, __LINE__, "tline", "Ignoring multi-line FLI on para '%s'",
                                text ? text : "");
                        free(text);
                    } else {
                        indent = d;
                    }
                }
                if (int rc = setReal(first, "TextIndent", indent)) return rc;
            }
        } else if (align == 'R' && paraIsRightToLeft(first)) {
            // The mirror image of the hanging indent, on the right edges: rights of 300 and 282 in
            // a galley ending at 300 give TextIndent -18 and EndIndent 18.
            if (shared && first->box.right > next->box.right) {
                if (int rc = setReal(first, "TextIndent", next->box.right - first->box.right))
                    return rc;
                DPRect g;
                if (second && dpGalleyGetUprightBox(runStart->galley, &g))
                    if (int rc = setReal(first, "EndIndent", g.right - second->box.right)) return rc;
            }
        }
    }
    return setReal(first, "StartIndent", start);
}

// The paragraphs from the line's to the one ending at `stop` (the chain's
// last for none).
int layoutParas(DPTLine* line, DPTLine* stop) {
    DPTLine* first = dpTLGetParaStart(line);
    if (!first) return 0;
    // The whole chain is turned once rather than per paragraph. From here on an error is held in
    // `rc` and not returned at once, since the chain must be rotated back first.
    if (int rc = dpTLChainRotateUpright(first)) return rc;
    int rc = 0;
    for (DPTLine* p = first; p && rc == 0;) {
        DPTLine* last = paraLast(p);
        if (p->count > 0) rc = layoutPara(p);
        // `stop` is compared with a paragraph's last line, so it has to be one; a line from the
        // middle of a paragraph would let the walk run to the chain's end.
        if (last == stop) break;
        p = last ? last->next : nullptr;
    }
    dpTLChainRotateBack(first);
    return rc;
}

}  // namespace

int dpTLLayoutParaLines(DPTLine* line) { return layoutParas(line, nullptr); }

// A galley's closing paragraph of exactly two lines shows too little to be recognised as
// justified. It becomes 'F' when its ends agree and the paragraph before it in the same galley is
// justified. Galleys marked `existing` and those whose chain runs on are passed over.
int dpPageInferParaAlign(DPPage* page) {
    for (DPVisObj* g = page ? page->galleys : nullptr; g; g = dpGalleyOf(g)->nextGalley) {
        DPTextGroupObj* group = dpGalleyOf(g);
        DPTLine* end = dpGalleyGetEndTLine(g);
        if (group->existing || !end || end->next) continue;
        DPTLine* last = dpGalleyGetLastTLine(g);
        DPTLine* start = dpTLGetParaStart(last);
        if (!start || start->next != last || !sameGalley(start, last)) continue;
        DPTLine* before = start->prev;
        if (!sameGalley(before, start)) continue;
        float t = chainTolerance(start);
        int32_t out = 0;
        if (!dpTLParaIsRightAligned(start, &out, t) || !dpTLParaIsJustified(dpTLGetParaStart(before), t))
            continue;
        if (int rc = setAlign(start, 'F')) return rc;
        // The closing line gives the paragraph's left edge: starts at 90 and 72 make a first-line
        // indent of 18.
        if (int rc = setReal(start, "TextIndent", startOf(start) - startOf(last))) return rc;
    }
    return 0;
}

// Looks again at every paragraph taken as centred in a galley that is not marked `existing`, and
// keeps 'C' only where the text stands out from its surroundings.
int dpGalleyCheckCentredParas(DPTLine* line) {
    DPVisObj* galley = line ? line->galley : nullptr;
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || g->existing) return 0;
    float quarter = chainTolerance(line);
    float width = dpGalleyGetWidth(galley);
    for (DPTLine* p = g->firstLine; p && p->galley == galley;) {
        DPTLine* last = paraLast(p);
        if (p->count > 0 && dpTLGetParaAlign(p) == 'C') {
            int rc = 0;
            // A line that nearly fills the galley looks the same centred or not: 198 in a width of
            // 200 leaves 2, under a tolerance of 3. It then follows the paragraph before it, which
            // this walk has already corrected.
            if (width - (p->box.right - p->box.left) < quarter) {
                if (p != g->firstLine)
                    rc = setAlign(p, sameGalley(p->prev, p) ? dpTLGetParaAlign(p->prev) : 'L');
                else if (p->next)
                    rc = setAlign(p, 'L');
            } else if (!startsWithBullet(p) && dpTLParaStandsApart(p)) {
                // A paragraph that stays centred loses its indents, which would otherwise shift
                // its middle. The first failure stops the remaining writes.
                for (const char* key : {"TextIndent", "StartIndent", "EndIndent"})
                    if (rc == 0) rc = setReal(p, key, 0);
            } else {
                rc = setAlign(p, 'L');
            }
            if (rc) return rc;
        }
        p = last ? last->next : nullptr;
    }
    return 0;
}

// Answers 0 only when the line before and the next paragraph's first line both start level with
// this one, end elsewhere and have the same size: a line from 72 to 250 between lines ending at
// 300 and 180 is ordinary left-aligned text. A missing, empty or other-galley neighbour answers 1.
int dpTLParaStandsApart(DPTLine* line) {
    if (!line) return 1;
    DPTLine* prev = line->prev;
    DPTLine* next = dpTLGetNextPara(line);
    if (!sameGalley(prev, line) || !sameGalley(next, line) || prev->count <= 0 || next->count <= 0)
        return 1;
    float start = startOf(line);
    if (!near(startOf(prev), start, 0.1f) || !near(startOf(next), start, 0.1f)) return 1;
    float quarter = chainTolerance(line);
    float end = endOf(line, dpTLGetLastVisibleChar(line));
    float own = 0;
    ownCommonFont(line, &own);
    for (DPTLine* o : {prev, next}) {
        float size = 0;
        ownCommonFont(o, &size);
        // Ends that agree as well count as standing apart, because level starts and level ends do
        // not speak for left alignment.
        if (!(std::fabs(endOf(o, dpTLGetLastVisibleChar(o)) - end) > quarter) || !near(size, own, 0.1f))
            return 1;
    }
    return 0;
}

// No drop-capital detection is defined; every paragraph answers none.
int dpTLDetectDropCap(DPTLine*) { return 0; }
