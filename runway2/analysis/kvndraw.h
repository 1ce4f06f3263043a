// Drawing analysis: rules, boxes and illustrations from the page's paths,
// the questions later stages ask of the rules (and of the engine page's
// column rules), and galley entities by font.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DPVisObj;
struct Galley;
struct KVNPage;

// A rule of the page's drawings, in the page as displayed: a horizontal rule
// holds its left end first, a vertical one its top end first. Owned by the
// page's list (newest first), freed with free().
struct DrawRule {
    float x0, y0, x1, y1;
    int32_t drop;  // flagged for removal by pageDropCornerRules
    DrawRule* next;
};

// The rule's ends as a normalised rectangle.
DPRect drawRuleBox(const DrawRule* rule);
// More upright than wide.
int drawRuleIsVertical(const DrawRule* rule);

// A box of curved or slanted drawing collected while the page is walked
// with "Illustrations"; the page keeps the list only during the analysis.
struct BoxItem {
    DPRect box;
    int32_t merged;
    BoxItem* next;
};

// The analysis step: rules (zone-control bits 2 and 4), drawn boxes as zone
// candidates (bit 1), illustration boxes and "Vandu Image Box" items as
// render areas. Passing the PageComplexity limit ends it after a progress
// message ("Aborting illustration analysis due to page complexity"). 0, or
// the error of parsing the page.
int pageAnalyseDrawings(KVNPage* page);
// Walks the siblings from `first` (into groups, a Shade group by the first
// child of its first child): illustration boxes and the rules of each path.
// Counts every path in *count; 0, or 19 once the count passes the limit.
int pageDrawWalk(KVNPage* page, DPVisObj* first, int32_t* count, int32_t limit);
// Removes every rule that meets another end to end unless the two run on in
// one line (both vertical within 10 in x, or both horizontal within 10 in
// y): the corners of drawn boxes. 0.
int pageDropCornerRules(KVNPage* page);
// Frees the page's rules.
void pageFreeRules(KVNPage* page);

// The rules and boxes of one path (a path that neither strokes nor fills
// gives none).
void drawPathRules(KVNPage* page, DPVisObj* path);
// The collector of drawPathRules: the points of the current subpath (at most
// KVN_DRAW_MAX_POINTS; later ones are dropped), the pending start and the
// current point. A rectangle of 4 or 5 points goes to drawRectangle, a lone
// segment may be a rule.
enum { KVN_DRAW_MAX_POINTS = 199 };
struct DrawCollector {
    KVNPage* page;
    DPPoint points[KVN_DRAW_MAX_POINTS];
    int32_t count;
    int32_t pending;
    DPPoint current;
    // The path walked: its paint decides whether a rectangle makes a zone.
    DPVisObj* path;
};
// The path walker's callbacks (DPPathEnumOps slots; the user pointer is the
// collector). Each answers 1 so the walk goes on.
int drawMoveToCallback(const DPPoint* p, void* user);
int drawLineToCallback(const DPPoint* p, void* user);
int drawCurveToCallback(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user);
int drawCurveShort2Callback(const DPPoint* c, const DPPoint* end, void* user);
int drawCurveShortCallback(const DPPoint* c, const DPPoint* end, void* user);
int drawShadeBoxCallback(const DPPoint* p0, const DPPoint* p1, void* user);
int drawClosePathCallback(void* user);
void drawFlushSubpath(DrawCollector* collector);
// A drawn rectangle (page space, any corner order): a thin one is a rule,
// and with zone-control bit 1 one that overlaps the page is a zone
// candidate.
void drawRectangle(KVNPage* page, const DPRect* rect);
// Adds a rule (ends in the page as displayed, any order) unless one with
// all four values within 2 exists; only with zone-control bit 4
// (horizontal) or 2 (vertical). A rule without memory is left out.
void drawAddHorizontalRule(KVNPage* page, float x0, float y0, float x1, float y1);
void drawAddVerticalRule(KVNPage* page, float x0, float y0, float x1, float y1);

// Separation of two points (page as displayed). X: 1 when a vertical rule
// lies between their x with both their y inside its span (*columnRule 0),
// or a vertical segment of the engine page's column rules crosses the
// segment between them (*columnRule 1); else 0. Y: 1 when a horizontal
// rule lies between their y with both their x inside its span.
int pageRuleSeparatesX(KVNPage* page, const DPPoint* a, const DPPoint* b, int* columnRule);
int pageRuleSeparatesY(KVNPage* page, const DPPoint* a, const DPPoint* b);
// Marks deleted the vertical column-rule segments of the engine page that
// cross the segment between the points (between the rectangles' centres).
void pageClearTableLinesBetween(KVNPage* page, const DPPoint* a, const DPPoint* b);
void pageClearTableLinesBetweenRects(KVNPage* page, const DPRect* a, const DPRect* b);

// The separator found between two points: a drawn rule, or the index of the
// first point of a column-rule segment. `skip`, when given, passes over
// separators whose x lies inside it (its left + 1 to its right - 1).
struct RuleSeparator {
    DrawRule* rule;
    int32_t segment;  // -1 for none
};
int pageFindVerticalSeparator(KVNPage* page, const DPPoint* a, const DPPoint* b, const DPRect* skip,
                              RuleSeparator* out);
// Removes the separator: the rule leaves the page's list, the segment is
// marked deleted.
void pageRemoveSeparator(KVNPage* page, const RuleSeparator* separator);

// Entity by font rules: alternative n among the entities whose font rules
// match the galley's base font (rule name a wildcard pattern, size 0 or
// within 0.2), ordered longer rule name first, then higher "Link To Image";
// past the matches, "Text". Nothing changes without a match. A galley whose
// new entity links ("Link Mode") leaves its chain.
void findEntityForFont(Galley* galley, int32_t n);
// Alternative 0 for every galley of the page. 0.
int pageEntitiesByFont(KVNPage* page);
