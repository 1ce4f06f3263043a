// A page's text lines, the simple way or from the runway's page analysis (see
// the header).
#include "bench/tlinewords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/program/dpfreetypeoutline.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dparray.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlbold.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptldecorate.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptljustify.h"
#include "dpd/text/dptlpara.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnedit.h"

namespace {

// The runway's analysis over an engine document: a runway with its built-in
// settings (as "pdfbench analyse" has them without a configuration) and a
// runway document handed the engine document, every page's fonts scanned
// so that a page's analysis does not depend on the pages asked for. It
// stands for the document as it was when made (its serial, page count and
// undo change count) and for the pages built from it since: a page is
// analysed when first asked for, from its content then, so a change
// recorded since makes only the pages already built stale.
struct DocAnalysis {
    DPDOC* engineDoc = nullptr;
    int32_t serial = 0;
    int32_t pageCount = 0;
    int32_t changeCount = 0;
    Runway* runway = nullptr;
    KVNDoc* doc = nullptr;
    std::unordered_set<int32_t> built;  // page numbers analysed
};

int32_t changeCountOf(const DPDOC* doc) { return doc->selection ? doc->selection->changeCount : 0; }

bool standsFor(const DocAnalysis& a, const DPDOC* doc, int32_t pageNum) {
    return a.doc && a.engineDoc == doc && a.serial == doc->serial &&
           a.pageCount == doc->pageCount &&
           (a.changeCount == changeCountOf(doc) || !a.built.count(pageNum));
}

void analysisClose(DocAnalysis* a) {
    kvnDocFreeKeepEngineDoc(a->doc);
    kvnRunwayFree(a->runway);
    *a = DocAnalysis{};
}

// 0 or the error code (nothing left open on failure).
int analysisOpen(DPDOC* engineDoc, DocAnalysis* a) {
    *a = DocAnalysis{};
    a->engineDoc = engineDoc;
    a->serial = engineDoc->serial;
    a->pageCount = engineDoc->pageCount;
    a->changeCount = changeCountOf(engineDoc);
    a->runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!a->runway) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const uint32_t features = kvnDocDefaultFeatures(), xFeatures = kvnDocDefaultXFeatures();
    a->doc = kvnDocCreateOver(a->runway, engineDoc, features);
    if (!a->doc) {
        const int rc = kvnErrorOr(KVN_ERR_OPEN_FAILED);
        analysisClose(a);
        return rc;
    }
    kvnDocSetFeatures(a->doc, features, xFeatures);
    kvnDocSetUseZones(a->doc, 255);
    // Lines are built from what the analysis finds: it must not take text
    // out of the content, or editing and saving would lose it.
    kvnDocSetKeepsContent(a->doc, 1);
    const int32_t count = int32_t(kvnDocGetPageCount(a->doc));
    if (int rc = kvnDocAnalysePages(a->doc, 0, count - 1, nullptr, 0)) {
        analysisClose(a);
        return rc;
    }
    return 0;
}

// The analysis of the document last asked for, kept for its later pages:
// scanning every page's fonts again for each page would make building a
// document's lines page by page quadratic. It is dropped when that
// document is freed (through the engine's free hook, chained) or changes,
// and replaced when another document is asked for.
DocAnalysis kept;
void (*chainedFreeTextLines)(DPDOC*) = nullptr;

void freeTextLinesAndAnalysis(DPDOC* doc) {
    if (chainedFreeTextLines) chainedFreeTextLines(doc);
    if (kept.doc && kept.engineDoc == doc) analysisClose(&kept);
}

void watchDocumentFrees() {
    if (dpDocGetHooks().freeTextLines == freeTextLinesAndAnalysis) return;
    chainedFreeTextLines = dpDocGetHooks().freeTextLines;
    DPDocHooks hooks{};
    hooks.freeTextLines = freeTextLinesAndAnalysis;
    dpDocSetHooks(&hooks);
}

// The analysis of the page's document, made when none stands for it (a
// document whose edits are recorded page by page, as a translation export
// makes them, keeps one); none with the error code in *rc.
DocAnalysis* analysisOf(DPPage* page, int* rc) {
    *rc = 0;
    if (!standsFor(kept, page->doc, page->pageNum)) {
        if (kept.doc) analysisClose(&kept);
        if ((*rc = analysisOpen(page->doc, &kept)) != 0) return nullptr;
        watchDocumentFrees();
    }
    kept.built.insert(page->pageNum);
    return &kept;
}

// Where a text object stands, turned upright by its own direction: x runs
// along the text from its first char's start to its last char's end, y is
// its baseline.
struct Placed {
    double angle;
    float x;
    float right;
    float baseline;
    float size;
};

Placed placedOf(DPPage* page, DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    const CharString* cs = t->chars;
    const CharStringEntry& head = cs->chars[0];
    const CharStringEntry& tail = cs->chars[cs->count - 1];
    DPPoint p{head.x0, head.y0};
    DPPoint q{tail.x1, tail.y1};
    pageRotPoint(page->rotation, &p);
    pageRotPoint(page->rotation, &q);
    const double angle = dpTextGetAngle(obj);
    dpPointRotate(&p, -angle, 0, 0);
    dpPointRotate(&q, -angle, 0, 0);
    return {angle, p.x, std::max(p.x, q.x), p.y, std::fabs(t->textSize)};
}

bool sameDirection(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d) < 1;
}

bool onOneBaseline(const Placed& a, const Placed& b) {
    return sameDirection(a.angle, b.angle) &&
           std::fabs(a.baseline - b.baseline) <= std::max(a.size, b.size) / 2;
}

// One analysed page as the builder takes it: galleys of paragraphs of
// lines, each line its words' text objects in line order.
struct AnalysedLine {
    std::vector<DPVisObj*> objects;
    bool split = false;   // cut from the line before it at a wide gap
    bool leader = false;  // ends in a leader (three dots or more, an ellipsis)
};
using AnalysedPara = std::vector<AnalysedLine>;
struct AnalysedGalley {
    int32_t galleyId;
    std::vector<AnalysedPara> paras;
};

bool isLeaderChar(ichar c) { return c == '.' || c == '_' || c == 0xB7 || c == 0x2026; }

bool endsWithLeader(const Line* l) {
    int32_t n = 0;
    for (int32_t i = l->length - 1; i >= 0; i--) {
        const ichar c = l->text[i];
        if (c == KVN_WORD_SEPARATOR || c == KVN_GAP_SPACE || icisspace(c)) {
            if (n) break;
            continue;
        }
        if (!isLeaderChar(c)) break;
        if (c == 0x2026) return true;
        n++;
    }
    return n >= 3;
}

void takePara(const Line* first, std::unordered_set<DPVisObj*>* taken, AnalysedGalley* into) {
    AnalysedPara para;
    for (const Line* l = first; l; l = l->next) {
        AnalysedLine line;
        for (int32_t i = 0; i < l->wordCount; i++) {
            const Word* w = l->words[i];
            if (w && w->textObject && !w->removed && taken->insert(w->textObject).second)
                line.objects.push_back(w->textObject);
        }
        line.split = (l->flags & KVN_LINE_SPLIT) != 0;
        line.leader = endsWithLeader(l);
        if (!line.objects.empty()) para.push_back(std::move(line));
    }
    if (!para.empty()) into->paras.push_back(std::move(para));
}

// The page's galleys in creation order, then each paragraph item no galley
// holds as a galley of its own; the text objects they hold go to `taken`.
// 0 or the analysis' error code.
int analysedGalleys(DocAnalysis* a, DPPage* page, std::vector<AnalysedGalley>* out,
                    std::unordered_set<DPVisObj*>* taken) {
    KVNPage* kp = kvnDocGetPage(a->doc, page->pageNum);
    if (!kp) return kvnErrorOr(KVN_ERR_RANGE);
    int rc = kp->enginePage == page
                 ? kvnPageAnalyse(kp)
                 : KVN_FAIL(KVN_ERR_INTERNAL, "Page %d is loaded twice", int(page->pageNum + 1));
    if (rc == 0) {
        std::unordered_set<const DItem*> held;
        const GalleyInfo* info = kp->galleyInfo;
        for (int32_t i = 0; info && i < info->count; i++) {
            const Galley* g = asGalley(info->galleys[i]);
            if (!g) continue;
            AnalysedGalley galley{g->galleyId, {}};
            for (int32_t j = 0; j < g->paraCount; j++) {
                const Line* first = g->paras[j];
                if (!first) continue;
                if (first->paragraph) held.insert(first->paragraph);
                takePara(first, taken, &galley);
            }
            if (!galley.paras.empty()) out->push_back(std::move(galley));
        }
        std::vector<const ParaInfo*> loose;
        for (const DItem* item = kp->paras; item; item = item->next)
            if (!held.count(item)) loose.push_back(reinterpret_cast<const ParaInfo*>(item));
        // The page keeps its paragraph items newest first.
        for (auto p = loose.rbegin(); p != loose.rend(); ++p) {
            AnalysedGalley galley{0, {}};
            takePara((*p)->lines, taken, &galley);
            if (!galley.paras.empty()) out->push_back(std::move(galley));
        }
    }
    kvnPageRelease(kp);
    return rc;
}

// A line the analysis cut at a wide gap after a leader goes back to the
// line it was cut from: a contents line and its page number are one line,
// whose gap the tab pass turns into a leader tab.
void joinLeaderSplits(DPPage* page, std::vector<AnalysedGalley>* galleys) {
    struct Ref {
        AnalysedLine* line;
        Placed start;
        Placed end;
    };
    std::vector<Ref> leaders, splits;
    for (AnalysedGalley& g : *galleys)
        for (AnalysedPara& para : g.paras)
            for (AnalysedLine& l : para) {
                Ref r{&l, placedOf(page, l.objects.front()), placedOf(page, l.objects.back())};
                if (l.leader) leaders.push_back(r);
                if (l.split) splits.push_back(r);
            }
    if (leaders.empty() || splits.empty()) return;
    for (Ref& s : splits) {
        Ref* into = nullptr;
        for (Ref& l : leaders) {
            if (l.line == s.line || l.line->objects.empty() || !onOneBaseline(l.end, s.start) ||
                l.end.right > s.start.x + s.start.size)
                continue;
            if (!into || l.end.right > into->end.right) into = &l;
        }
        if (!into) continue;
        into->line->objects.insert(into->line->objects.end(), s.line->objects.begin(),
                                   s.line->objects.end());
        into->line->leader = s.line->leader;
        into->end = s.end;
        s.line->objects.clear();
    }
    for (AnalysedGalley& g : *galleys) {
        for (AnalysedPara& para : g.paras)
            para.erase(std::remove_if(para.begin(), para.end(),
                                      [](const AnalysedLine& l) { return l.objects.empty(); }),
                       para.end());
        g.paras.erase(std::remove_if(g.paras.begin(), g.paras.end(),
                                     [](const AnalysedPara& p) { return p.empty(); }),
                      g.paras.end());
    }
    galleys->erase(std::remove_if(galleys->begin(), galleys->end(),
                                  [](const AnalysedGalley& g) { return g.paras.empty(); }),
                   galleys->end());
}

// Text the analysis leaves out (off the page, of no size, absurdly spaced,
// drawn over itself, spaces it would have dropped) still becomes text: an
// object on an analysed line's baseline and within its reach, over none of
// its objects, joins that line in x order; the others make lines the simple way (one baseline,
// x rising, one galley id). Such a line lying between the top and bottom
// lines of a galley it overlaps goes in among that galley's lines by its
// baseline; else it continues the galley whose last line it steps down
// from by at most twice its size with overlapping extents (a marked galley
// id keeps to its galley), else starts a galley.
void addLeftOverText(DPPage* page, const std::unordered_set<DPVisObj*>& taken,
                     std::vector<AnalysedGalley>* galleys) {
    std::vector<DPVisObj*> left;
    int walk = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &walk); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && !taken.count(o) && !dpVisObjIsHidden(page, o) &&
            dpTextGetNumChars(o) > 0)
            left.push_back(o);
    if (left.empty()) return;
    struct Known {
        AnalysedLine* line;
        Placed start;
        float right;
        std::vector<std::pair<float, float>> spans;  // its objects' extents along it
    };
    std::vector<Known> lines;
    for (AnalysedGalley& g : *galleys)
        for (AnalysedPara& para : g.paras)
            for (AnalysedLine& l : para) {
                Known k{&l, placedOf(page, l.objects.front()), 0, {}};
                for (DPVisObj* o : l.objects) {
                    const Placed p = placedOf(page, o);
                    k.right = std::max(k.right, p.right);
                    k.spans.emplace_back(p.x, p.right);
                }
                lines.push_back(std::move(k));
            }
    // An object drawn over one of the line's (a repeat, or text stepping
    // down less than its size) is no part of it.
    auto overlaps = [](const Known& k, const Placed& p) {
        for (const auto& [x, right] : k.spans)
            if (std::min(right, p.right) - std::max(x, p.x) > 0.1f * p.size) return true;
        return false;
    };
    std::vector<std::pair<DPVisObj*, Placed>> alone;
    for (DPVisObj* o : left) {
        const Placed p = placedOf(page, o);
        Known* into = nullptr;
        for (Known& k : lines)
            if (onOneBaseline(k.start, p) && p.x >= k.start.x - 2 * p.size &&
                p.x <= k.right + 2 * p.size && !overlaps(k, p)) {
                into = &k;
                break;
            }
        if (!into) {
            alone.emplace_back(o, p);
            continue;
        }
        std::vector<DPVisObj*>& objs = into->line->objects;
        auto at = objs.begin();
        while (at != objs.end() && placedOf(page, *at).x <= p.x) ++at;
        objs.insert(at, o);
        into->start.x = std::min(into->start.x, p.x);
        into->right = std::max(into->right, p.right);
        into->spans.emplace_back(p.x, p.right);
    }
    // The galleys' last lines, extents and the baselines of their top and
    // bottom lines, for the left-over lines to continue or to join.
    struct Tail {
        int32_t galleyId;
        Placed last;
        float left;
        float right;
        float top;
        float bottom;
    };
    std::vector<Tail> tails;
    for (AnalysedGalley& g : *galleys) {
        const Placed last = placedOf(page, g.paras.back().back().objects.front());
        Tail t{g.galleyId, last, 1e30f, -1e30f, last.baseline, last.baseline};
        for (AnalysedPara& para : g.paras)
            for (AnalysedLine& l : para) {
                for (DPVisObj* o : l.objects) {
                    const Placed p = placedOf(page, o);
                    t.left = std::min(t.left, p.x);
                    t.right = std::max(t.right, p.right);
                }
                const float baseline = placedOf(page, l.objects.front()).baseline;
                t.top = std::max(t.top, baseline);
                t.bottom = std::min(t.bottom, baseline);
            }
        tails.push_back(t);
    }
    // Lines that fall between a galley's top and bottom lines go in among
    // its lines by their baselines, once all are placed.
    std::vector<std::vector<std::pair<float, AnalysedLine>>> among(tails.size());
    for (size_t i = 0; i < alone.size();) {
        const Placed head = alone[i].second;
        const int32_t id = dpTextGetGalleyID(page->doc, alone[i].first);
        AnalysedLine line;
        line.objects.push_back(alone[i].first);
        float right = head.right;
        size_t j = i + 1;
        for (; j < alone.size(); j++) {
            const Placed& w = alone[j].second;
            if (!onOneBaseline(head, w) || !(w.x > alone[j - 1].second.x) ||
                dpTextGetGalleyID(page->doc, alone[j].first) != id)
                break;
            line.objects.push_back(alone[j].first);
            right = std::max(right, w.right);
        }
        i = j;
        size_t into = tails.size();
        bool inside = false;
        for (size_t g = tails.size(); g-- > 0;) {
            const Tail& t = tails[g];
            const bool across =
                sameDirection(t.last.angle, head.angle) && head.x <= t.right && t.left <= right;
            inside = across && head.baseline < t.top && head.baseline > t.bottom;
            if (id || t.galleyId) {
                if (id == t.galleyId) into = g;
            } else {
                const float step = t.last.baseline - head.baseline;
                if (inside || (across && step > 0 && step <= 2 * head.size)) into = g;
            }
            if (into != tails.size()) break;
        }
        if (into != tails.size() && inside) {
            among[into].emplace_back(head.baseline, std::move(line));
            continue;
        }
        if (into == tails.size()) {
            galleys->push_back({id, {AnalysedPara{}}});
            tails.push_back({id, head, head.x, right, head.baseline, head.baseline});
            among.emplace_back();
        }
        (*galleys)[into].paras.back().push_back(std::move(line));
        Tail& t = tails[into];
        t.last = head;
        t.left = std::min(t.left, head.x);
        t.right = std::max(t.right, right);
        t.bottom = std::min(t.bottom, head.baseline);
    }
    // Each goes before the first line of its galley whose baseline lies
    // below its own, in that line's paragraph.
    for (size_t g = 0; g < among.size(); g++) {
        std::vector<std::pair<float, AnalysedLine>>& pending = among[g];
        if (pending.empty()) continue;
        std::stable_sort(pending.begin(), pending.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        size_t next = 0;
        for (AnalysedPara& para : (*galleys)[g].paras) {
            AnalysedPara merged;
            for (AnalysedLine& l : para) {
                const float baseline = placedOf(page, l.objects.front()).baseline;
                for (; next < pending.size() && pending[next].first > baseline; next++)
                    merged.push_back(std::move(pending[next].second));
                merged.push_back(std::move(l));
            }
            para = std::move(merged);
        }
        for (; next < pending.size(); next++)
            (*galleys)[g].paras.back().push_back(std::move(pending[next].second));
    }
}

// The text objects of a line split at their spaces, in order, with a null
// entry between every two.
int lineWordsOf(DPPage* page, const AnalysedLine& line, std::vector<DPVisObj*>* out) {
    out->clear();
    for (DPVisObj* o : line.objects) {
        DPVisObj* after = o->next;
        if (int rc = dpTextSplitAtSpaces(page, o)) return rc;
        for (DPVisObj* w = o; w && w != after; w = w->next) {
            if (w->kind != DP_VIS_TEXT || dpTextGetNumChars(w) <= 0) continue;
            if (!out->empty()) out->push_back(nullptr);
            out->push_back(w);
        }
    }
    return 0;
}

// What the paragraphs of one page's galleys are given, asked once per
// galley or per font and size: a galley's commonest font and size, and
// the made-up style of a font and size. Ending chains changes neither the
// fonts of a galley's chars nor the styles there are, so a search that
// found the style the one before it found, with no style made in
// between, finds it every time after; a style made is searched first and
// might match another size within the search's tolerance, so one made
// forgets the answers kept before it.
struct ParaSources {
    DPPage* page;
    DPVisObj* galley = nullptr;  // whose font is known
    DPFont* font = nullptr;
    float size = 0;
    struct Found {
        DPDict* style;
        bool again;  // found by two searches in a row
    };
    std::map<std::pair<const DPFont*, float>, Found> madeUp;
    int32_t styles = 0;  // the paragraph styles there were when madeUp was filled

    explicit ParaSources(DPPage* p) : page(p) {}
    // Asked only once a style was found or made: the list is there then.
    int32_t styleCount() const {
        DPArray* list = dpStyleGetNamedArray(page->doc, "Para");
        return list ? list->count : 0;
    }
    void fontOf(DPVisObj* g, DPFont** f, float* s) {
        if (galley != g) {
            size = 0;
            font = dpGalleyGetMostCommonFont(g, &size);
            galley = g;
        }
        *f = font;
        *s = size;
    }
    DPDict* madeUpStyle(DPFont* f, float s) {
        if (!madeUp.empty() && styleCount() != styles) madeUp.clear();
        auto it = madeUp.find({f, s});
        if (it != madeUp.end() && it->second.again) {
            kvnErrorClear();  // as the search leaves it
            return it->second.style;
        }
        DPDict* style = dpStyleCreatePara(page->doc, nullptr, f, s);
        if (!style) return nullptr;  // asked again next time
        if (const int32_t n = styleCount(); n != styles) {
            madeUp.clear();
            styles = n;
            madeUp[{f, s}] = {style, false};
        } else if (it != madeUp.end()) {
            it->second = {style, it->second.style == style};
        } else {
            madeUp[{f, s}] = {style, false};
        }
        return style;
    }
};

// The dictionary of the paragraph whose last line is `last`, in the galley
// `galley`: its own from the content's records (carried by its first char),
// else the made-up style of the galley's commonest font and size (none
// when that font makes none). The font and size go to *font and *size.
DPDict* paraDictOf(ParaSources& sources, DPVisObj* galley, DPTLine* last, DPFont** font,
                   float* size) {
    sources.fontOf(galley, font, size);
    DPTLine* start = dpTLGetParaStart(last);
    DPDict* para =
        start && start->count ? dpTextGetPara(sources.page->doc, start->chars[0]) : nullptr;
    if (!para && *font) para = sources.madeUpStyle(*font, *size);
    return para;
}

// Ends the paragraph whose last line is `last`, in the galley `galley`,
// with a paragraph break holding the paragraph's dictionary (paraDictOf).
// 0 or the error code.
int endParagraph(ParaSources& sources, DPVisObj* galley, DPTLine* last) {
    DPPage* page = sources.page;
    float size = 0;
    DPFont* font = nullptr;
    DPDict* para = paraDictOf(sources, galley, last, &font, &size);
    if (!para) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    return tlineEndParagraph(page, last, para, font, size);
}

// The paragraph breaks the analysis put into each page's lines, until the
// page's chains are ended: made before then, they had no dictionary to
// carry. Only compared, never followed: a page freed before its chains
// were ended leaves its entry until a page is built at its address.
std::unordered_map<const DPPage*, std::unordered_set<const DPVisObj*>> analysedBreaks;

// Gives each paragraph break the analysis put into the galley's lines that
// holds no dictionary its paragraph's (tlineParaDictOf), a copy of its own: a
// paragraph without one would take no attributes and be written without
// its record. Breaks read from the content's marks stay as the reader
// made them. 0 or the error code.
int giveBreaksTheirParas(ParaSources& sources, DPVisObj* galley) {
    DPPage* page = sources.page;
    auto made = analysedBreaks.find(page);
    if (made == analysedBreaks.end()) return 0;
    for (DPTLine* l = dpGalleyGetTLine(galley); l && l->galley == galley; l = l->next) {
        if (!l->count || !dpTLEndsPara(l)) continue;
        DPVisObj* brk = nullptr;
        if (dpTLGetParaDict(l, &brk) || !brk || !made->second.count(brk)) continue;
        float size = 0;
        DPFont* font = nullptr;
        DPDict* para = paraDictOf(sources, galley, l, &font, &size);
        if (!para) continue;
        DPDict* local = dpStyleDupLocal(para);
        if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        brk->props = DPObj{};
        brk->props.type = DP_DICT;
        brk->props.u.dict = local;
    }
    return 0;
}

// The simple builder's word: the object and where it stands.
struct SimpleWord {
    DPVisObj* obj;
    double angle;
    float x;
    float baseline;
    float size;
};

SimpleWord simpleWordOf(DPPage* page, DPVisObj* obj) {
    const Placed p = placedOf(page, obj);
    return {obj, p.angle, p.x, p.baseline, p.size};
}

// One line as the builder groups it.
struct BuiltLine {
    DPTLine* line;
    int32_t galleyId;  // from the marks of its first word, 0 for none
    double angle;
    float baseline;
    float size;
};

bool extentsOverlap(const DPTLine* a, const DPRect& extent) {
    return a->box.left <= extent.right && extent.left <= a->box.right;
}

// A page's galleys are made in a row, with no content added between them:
// the page's decoration marks and paths are read, and its candidate lines
// collected, for the first only.
struct HeldDecorationReads {
    DPPage* const was;
    explicit HeldDecorationReads(DPPage* page) : was(dpTLHoldDecorationReads(page)) {}
    HeldDecorationReads(const HeldDecorationReads&) = delete;
    HeldDecorationReads& operator=(const HeldDecorationReads&) = delete;
    ~HeldDecorationReads() { dpTLHoldDecorationReads(was); }
};

// The simple builder: the page's visible text split at spaces, words in
// content order on one baseline with x rising (and one galley id) making a
// line, and lines into galleys as below. *rc as for tlwBuildPageLines.
DPTLine* simplePageLines(DPPage* page, int* rc) {
    std::vector<DPVisObj*> texts;
    int walk = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &walk); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && !dpVisObjIsHidden(page, o) && dpTextGetNumChars(o) > 0)
            texts.push_back(o);
    std::vector<SimpleWord> words;
    for (DPVisObj* o : texts) {
        DPVisObj* after = o->next;
        if ((*rc = dpTextSplitAtSpaces(page, o)) != 0) return nullptr;
        for (DPVisObj* w = o; w && w != after; w = w->next)
            if (dpTextGetNumChars(w) > 0) words.push_back(simpleWordOf(page, w));
    }
    std::vector<BuiltLine> lines;
    std::vector<DPVisObj*> lineWords;
    for (size_t i = 0; i < words.size();) {
        const SimpleWord& head = words[i];
        int32_t id = dpTextGetGalleyID(page->doc, head.obj);
        lineWords.assign(1, head.obj);
        size_t j = i + 1;
        for (; j < words.size(); j++) {
            const SimpleWord& w = words[j];
            if (!sameDirection(w.angle, head.angle) ||
                !(std::fabs(w.baseline - head.baseline) <= w.size / 2) || !(w.x > words[j - 1].x) ||
                dpTextGetGalleyID(page->doc, w.obj) != id)
                break;
            lineWords.push_back(nullptr);
            lineWords.push_back(w.obj);
        }
        DPTLine* line = dpTLCreate(page, lineWords.data(), int32_t(lineWords.size()), nullptr);
        if (!line) {
            *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
        dpTLComputeBounds(line);
        lines.push_back({line, id, head.angle, head.baseline, head.size});
        i = j;
    }
    // Lines into galleys: a marked galley id keeps its lines together; other
    // lines stay in the current galley while the baseline steps down by at
    // most twice the size and the extents overlap.
    std::vector<std::vector<size_t>> galleys;
    std::vector<int32_t> ids;
    DPRect extent{};
    for (size_t k = 0; k < lines.size(); k++) {
        const BuiltLine& b = lines[k];
        size_t into = galleys.size();
        if (b.galleyId) {
            for (size_t g = 0; g < galleys.size(); g++)
                if (ids[g] == b.galleyId) into = g;
        } else if (!galleys.empty() && ids.back() == 0) {
            const BuiltLine& prev = lines[galleys.back().back()];
            float step = prev.baseline - b.baseline;
            if (sameDirection(prev.angle, b.angle) && step > 0 && step <= 2 * b.size &&
                extentsOverlap(b.line, extent))
                into = galleys.size() - 1;
        }
        if (into == galleys.size()) {
            galleys.emplace_back();
            ids.push_back(b.galleyId);
            extent = b.line->box;
        }
        if (into == galleys.size() - 1 && !b.galleyId) {
            extent.left = std::min(extent.left, b.line->box.left);
            extent.right = std::max(extent.right, b.line->box.right);
        }
        galleys[into].push_back(k);
    }
    DPTLine* first = nullptr;
    const HeldDecorationReads reads(page);
    for (size_t g = 0; g < galleys.size() && *rc == 0; g++) {
        DPTLine* last = nullptr;
        DPRect box{};
        for (size_t k : galleys[g]) {
            DPTLine* l = lines[k].line;
            dpTLLink(last, l);
            last = l;
            tlineUnionBox(&box, l);
        }
        DPTLine* head = lines[galleys[g].front()].line;
        dpTLCreateGalleyObject(head, &box, ids[g]);
        kvnErrorClear();  // each galley starts clean
        if (!first) first = head;
    }
    return first;
}

// A switch of the form `int hold(int on)` answering the setting it
// replaces, held on for a scope and put back after it.
template <int (*Hold)(int)>
struct Held {
    const int was = Hold(1);
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { Hold(was); }
};

// Chars put into lines still in the file's display order are no edits in
// reading order: dpTLMarkEditedPara is held while they go in.
using HeldEditMarks = Held<dpTLHoldEditMarks>;

// Building lines changes no font, and asks of the same chars again and
// again whether they draw: their outlines are read once while it runs.
using HeldOutlineAnswers = Held<dpFontHoldOutlineAnswers>;

// Where the lines come from (tlwSetFromAnalysis); the environment's
// ZV_TLINES_FROM_ANALYSIS=0 turns the simple builder on for the inspection
// tools.
int fromAnalysis = -1;

bool linesFromAnalysis() {
    if (fromAnalysis < 0) {
        const char* env = getenv("ZV_TLINES_FROM_ANALYSIS");
        fromAnalysis = env && env[0] == '0' ? 0 : 1;
    }
    return fromAnalysis == 1;
}

}  // namespace

int tlwSetFromAnalysis(int on) {
    const int was = linesFromAnalysis() ? 1 : 0;
    fromAnalysis = on ? 1 : 0;
    return was;
}

DPTLine* tlwBuildPageLines(DPPage* page, int* status) {
    int dummy = 0;
    int* rc = status ? status : &dummy;
    *rc = 0;
    if (!page) return nullptr;
    analysedBreaks.erase(page);
    const HeldOutlineAnswers outlines;
    if (!page->parsed && (*rc = dpPageParse(page)) != 0) return nullptr;
    if (!linesFromAnalysis()) {
        // The analysis takes overprinted copies out while gathering its
        // words; the simple way does it here.
        if (dpPageDetectBoldText(page) < 0)
            kvnErrorTolerate("lines are made from the text as far as bold detection got");
        return simplePageLines(page, rc);
    }
    DocAnalysis* a = analysisOf(page, rc);
    if (!a) return nullptr;
    std::vector<AnalysedGalley> analysed;
    std::unordered_set<DPVisObj*> taken;
    if ((*rc = analysedGalleys(a, page, &analysed, &taken)) != 0) return nullptr;
    joinLeaderSplits(page, &analysed);
    addLeftOverText(page, taken, &analysed);
    DPTLine* first = nullptr;
    std::vector<DPVisObj*> words;
    const HeldDecorationReads reads(page);
    for (const AnalysedGalley& g : analysed) {
        DPTLine* head = nullptr;
        DPTLine* last = nullptr;
        std::vector<DPTLine*> paraEnds;
        DPRect box{};
        for (const AnalysedPara& para : g.paras) {
            for (const AnalysedLine& objects : para) {
                if ((*rc = lineWordsOf(page, objects, &words)) != 0) return first;
                if (words.empty()) continue;
                DPTLine* line = dpTLCreate(page, words.data(), int32_t(words.size()), nullptr);
                if (!line) {
                    *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
                    return first;
                }
                dpTLComputeBounds(line);
                dpTLLink(last, line);
                last = line;
                if (!head) head = line;
                tlineUnionBox(&box, line);
            }
            if (last && (paraEnds.empty() || paraEnds.back() != last)) paraEnds.push_back(last);
        }
        if (!head) continue;
        // The object answered is the one after the chain, none for the
        // page's last galley: whether the galley was made is the line's.
        dpTLCreateGalleyObject(head, &box, g.galleyId);
        const bool made = dpTLGetGalley(head) != nullptr;
        kvnErrorClear();  // each galley starts clean
        // Paragraphs as analysed: each but the galley's last ends in a
        // paragraph break (the chain's end is left to tlwEndChains), the
        // lines still in display order.
        const HeldEditMarks held;
        for (size_t k = 0; made && k + 1 < paraEnds.size(); k++) {
            DPTLine* end = paraEnds[k];
            if (dpTLEndsWithParaBreak(end)) continue;  // the content's mark made it
            if (dpTLAppendChar(end, 10) || !dpTLEndsWithParaBreak(end))
                kvnErrorTolerate("the paragraph runs on");
            else
                analysedBreaks[page].insert(end->chars[end->count - 1]);
        }
        if (!first) first = head;
    }
    return first;
}

namespace {

int buildHook(void* user, int32_t pageNum) {
    DPDOC* doc = static_cast<DPDOC*>(user);
    DPPage* page = dpDocGetLoadedPage(doc, pageNum);
    if (!page) return KVN_FAIL(KVN_ERR_RANGE, "Page %d is not loaded", int(pageNum));
    int status = 0;
    tlwBuildPageLines(page, &status);
    return status;
}

}  // namespace

int tlwBuildDocLines(DPDOC* doc, std::vector<DPPage*>* pages, int32_t only) {
    if (!doc) return 0;
    DPTLineBuilder hook{buildHook, nullptr, nullptr, doc};
    dpDocSetTLineBuilder(doc, &hook);
    const HeldOutlineAnswers outlines;  // over all the pages
    int rc = 0;
    // All pages are loaded before the first is built: the analysis scans
    // the fonts of every page when it is made, and a page it finds loaded
    // stays parsed for its lines instead of being parsed a second time.
    const size_t from = pages->size();
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (only && i + 1 != only) continue;
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            rc = kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
            continue;
        }
        pages->push_back(page);
    }
    for (size_t k = from; k < pages->size(); k++) {
        int status = 0;
        if (!(*pages)[k]->galleys) tlwBuildPageLines((*pages)[k], &status);
        if (status) rc = status;
    }
    dpPageCreateGalleys(doc);
    // Trailer leaders read back with the text stay chars of their lines:
    // trimmed, they would be drawn again only when rendering, and a saved
    // page would lose them.
    for (DPPage* page : *pages) dpPageInitGalleys(page);
    return rc;
}

int tlwEndChains(DPPage* page) {
    ParaSources sources(page);
    for (DPVisObj* o = page ? page->galleys : nullptr; o; o = dpGalleyOf(o)->nextGalley) {
        if (int rc = giveBreaksTheirParas(sources, o)) return rc;
        DPTLine* last = dpGalleyGetLastTLine(o);
        if (!last || !last->count || dpTLGetNext(dpGalleyGetEndTLine(o)) || dpTLEndsPara(last))
            continue;
        if (int rc = endParagraph(sources, o, last)) return rc;
    }
    analysedBreaks.erase(page);
    return 0;
}

namespace {

int32_t paraCount(DPTLine* first) {
    int32_t n = 0;
    for (DPTLine* p = first; p; p = dpTLGetNextPara(p)) n++;
    return n;
}

// Every paragraph's alignment, under one measure of the chain's tolerance:
// alignment changes no char, so the chain's commonest size stays.
int detectAligns(DPTLine* first) {
    const float tolerance = dpTLGetIndentTolerance(first);
    for (DPTLine* p = first; p; p = dpTLGetNextPara(p))
        if (p->count > 0)
            if (int rc = dpTLDetectParaAlignWithTolerance(p, tolerance)) return rc;
    return 0;
}

}  // namespace

int tlwChainParagraphs(DPTLine* first) {
    if (int rc = dpTLComputeLeadingParaBreaks(first)) return rc;
    if (int rc = dpTLBreakBeforeBlankLines(first)) return rc;
    if (int rc = detectAligns(first)) return rc;
    if (int rc = dpTLLayoutParaLines(first)) return rc;
    // Indent breaks split only paragraphs already found left-aligned; the
    // halves are detected again.
    int32_t before = paraCount(first);
    if (int rc = dpTLComputeIndentParaBreaks(first)) return rc;
    if (paraCount(first) != before) {
        if (int rc = detectAligns(first)) return rc;
        if (int rc = dpTLLayoutParaLines(first)) return rc;
    }
    return dpTLNormaliseSpaceAfter(first);
}

int tlwMakeParagraphs(const std::vector<DPPage*>& pages) {
    std::vector<DPTLine*> fresh;
    for (DPPage* page : pages)
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
            DPTLine* first = dpGalleyGetTLine(o);
            if (first && !first->prev && first->count > 0 && !dpTLGetParaDict(first, nullptr) &&
                !dpTextGetPara(page->doc, first->chars[0]))
                fresh.push_back(first);
        }
    int result = 0;
    for (DPPage* page : pages)
        if (tlwEndChains(page))
            kvnErrorTolerate(
                "a chain whose font makes no paragraph style keeps its lines without one");
    for (DPTLine* first : fresh) {
        kvnErrorClear();  // each chain starts clean
        if (int rc = tlwChainParagraphs(first); rc && !result) result = rc;
    }
    for (DPPage* page : pages)
        if (int rc = dpPageInferParaAlign(page); rc && !result) result = rc;
    for (DPPage* page : pages)
        if (int rc = dpPageDetectGalleyAlign(page); rc && !result) result = rc;
    return result;
}

void tlwForEachPage(DPDOC* doc, const char* path, int32_t only,
                    const std::function<void(int32_t, DPTLine*)>& use) {
    for (int32_t i = 0; doc && i < doc->pageCount; i++) {
        if (only && i + 1 != only) continue;
        DPPage* page = dpDocGetPage(doc, i);
        int status = 0;
        DPTLine* first = page ? tlwBuildPageLines(page, &status) : nullptr;
        if (!page || status)
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1),
                    page ? status : kvnErrorCode(), kvnErrorText());
        use(i, first);
        dpPageFree(page);
    }
}

namespace {

// The natural width of chars [from, to) of the line: their advances with
// their own spacing.
float naturalWidth(DPTLine* line, int32_t from, int32_t to) {
    float w = 0;
    for (int32_t i = from; i < to; i++) {
        DPVisObj* c = line->chars[i];
        DPTextObj* t = dpVisObjAsText(c);
        if (t && !dpTextIsControl(c, 9) && !dpTextIsBreak(c))
            w += dpTextGetCharAdvance(c, t->font, dpTextGetCharCode(c), t->charSpacing);
    }
    return w;
}

bool isBlank(DPTLine* line, int32_t i) {
    int32_t u = dpTLGetUnichar(line, i);
    return u <= 32 || u == DP_TEXT_SYNTHETIC_SPACE;
}

// Whether the line was ended on purpose: the first word of the next line
// would have fitted in the room the line leaves (a heading, a list item, a
// verse line), measured at the galley's width as the file has it.
bool endedOnPurpose(DPTLine* line) {
    DPTLine* next = line->next;
    if (!next || !next->count || next->galley != line->galley) return false;
    DPRect box;
    if (!dpGalleyGetUprightBox(line->galley, &box)) return false;
    float room = box.right - box.left - dpTLGetParaReal(line, "StartIndent") -
                 dpTLGetParaReal(line, "EndIndent");
    if (!line->prev || dpTLEndsPara(line->prev)) room -= dpTLGetParaReal(line, "TextIndent");
    int32_t end = line->count;
    while (end > 0 && isBlank(line, end - 1)) end--;
    int32_t from = 0, to = 0;
    while (from < next->count && isBlank(next, from)) from++;
    for (to = from; to < next->count && !isBlank(next, to);) to++;
    if (!end || to == from) return false;
    DPVisObj* last = line->chars[end - 1];
    DPTextObj* t = dpVisObjAsText(last);
    int space = t ? dpFontSpaceCode(t->font) : -1;
    float spaceWidth = space >= 0 ? dpTextGetCharAdvance(last, t->font, space, 0) : 0;
    if (!(spaceWidth > 0) && t) spaceWidth = 0.25f * std::fabs(t->textSize);
    kvnErrorClear();
    // A point of slack, so that a line filled to its edge is not taken for
    // one ended early.
    return naturalWidth(line, 0, end) + spaceWidth + naturalWidth(next, from, to) < room - 1;
}

}  // namespace

// A line that runs on into the next one ends in white space, as editing
// keeps it: a line ending in a word gets the placeholder space, so that its
// last word and the next line's first stay two words when the paragraph is
// broken again; a line ended on purpose gets a line break instead. Lines
// ending in a break or a hyphen are left as they are.
void tlwWrapWithSpaces(DPTLine* first) {
    // Marking a mixed-direction paragraph as edited in reading order would
    // keep it from ever being put into reading order.
    const HeldEditMarks held;
    for (DPTLine* l = first; l && l->next; l = l->next) {
        if (!l->count || dpTLEndsWithBreak(l) || dpTLEndsWithHyphen(l)) continue;
        int32_t u = dpTLGetUnichar(l, l->count - 1);
        if (u == '-' || u == 0xAD) continue;
        bool blank = u <= 32 || u == DP_TEXT_SYNTHETIC_SPACE;
        if (endedOnPurpose(l)) {
            if (dpTLAppendChar(l, 13)) kvnErrorTolerate("the line runs on");
        } else if (!blank && dpTLAppendChar(l, DP_TEXT_SYNTHETIC_SPACE)) {
            kvnErrorTolerate("the line keeps its end");
        }
    }
}

int tlwBuildLinkedLines(DPDOC* doc, int32_t pageIndex, std::vector<DPPage*>* pages) {
    if (!doc || pageIndex < 0 || pageIndex >= doc->pageCount) return KVN_ERR_RANGE;
    int rc = tlwBuildDocLines(doc, pages, pageIndex + 1);
    if (pages->empty()) return rc ? rc : kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    // Pages linked to a page already built are built in turn, each once.
    for (size_t k = 0; k < pages->size() && pages->size() <= size_t(doc->pageCount); k++) {
        int32_t n = 0;
        int32_t* linked = dpPageGetLinkedPageNums((*pages)[k], &n);
        for (int32_t i = 0; i < n; i++) {
            bool have = false;
            for (DPPage* p : *pages) have = have || p->pageNum == linked[i];
            if (have || linked[i] < 0 || linked[i] >= doc->pageCount) continue;
            size_t before = pages->size();
            int status = tlwBuildDocLines(doc, pages, linked[i] + 1);
            if (status && !rc) rc = status;
            if (pages->size() == before) continue;
        }
        free(linked);
    }
    int status = tlwMakeParagraphs(*pages);
    std::vector<DPTLine*> done;
    for (DPPage* page : *pages)
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
            DPTLine* first = dpTLGetFirst(dpGalleyGetTLine(o));
            if (!first || std::find(done.begin(), done.end(), first) != done.end()) continue;
            done.push_back(first);
            tlwWrapWithSpaces(first);
        }
    return rc ? rc : status;
}

namespace {

// One place of the chain's text: a char, or the end of a line that ends in
// neither white space nor a break (index -1).
struct TextSlot {
    DPTLine* line;
    int32_t index;
    int32_t unicode;
};

bool matchesSpace(int32_t u) {
    return u == ' ' || u == DP_TEXT_SYNTHETIC_SPACE || u == 10 || u == 13 || u == -1;
}

std::vector<int32_t> utf8ToUnicode(const char* text) {
    std::vector<int32_t> out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); p && *p;) {
        int32_t u = *p++;
        int more = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : u >= 0xC0 ? 1 : 0;
        if (more) u &= 0x3F >> more;
        for (; more > 0 && (*p & 0xC0) == 0x80; more--) u = (u << 6) | (*p++ & 0x3F);
        out.push_back(u);
    }
    return out;
}

std::vector<TextSlot> chainText(DPTLine* first) {
    std::vector<TextSlot> slots;
    for (DPTLine* l = first; l; l = l->next) {
        for (int32_t i = 0; i < l->count; i++) {
            int32_t u = dpTLGetUnichar(l, i);
            if (dpTextIsBreak(l->chars[i])) u = dpTextIsParaBreak(l->chars[i]) ? 10 : 13;
            slots.push_back({l, i, u});
        }
        if (l->count && l->next && !matchesSpace(slots.back().unicode))
            slots.push_back({l, -1, -1});
    }
    return slots;
}

int32_t countLines(DPTLine* first) {
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) n += l->count > 0;
    return n;
}

}  // namespace

int tlwFindFirst(DPPage* page, const char* find, TlwFound* found) {
    std::vector<int32_t> pattern = utf8ToUnicode(find);
    if (!page || pattern.empty()) return 0;
    int32_t lineNo = 0;
    std::vector<DPTLine*> done;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (!dpGalleyOf(o)) continue;
        DPTLine* first = dpTLGetFirst(dpGalleyGetTLine(o));
        if (!first || std::find(done.begin(), done.end(), first) != done.end()) continue;
        done.push_back(first);
        std::vector<TextSlot> slots = chainText(first);
        for (size_t s = 0; s + pattern.size() <= slots.size(); s++) {
            const TextSlot& at = slots[s];
            if (at.line->page != page || at.index < 0) continue;
            size_t k = 0;
            for (; k < pattern.size(); k++) {
                int32_t u = slots[s + k].unicode;
                if (pattern[k] == ' ' ? !matchesSpace(u) : u != pattern[k]) break;
            }
            if (k < pattern.size()) continue;
            // Found: its line's number among the page's lines.
            int32_t number = lineNo;
            for (DPTLine* l = first; l; l = l->next) {
                if (l->page == page) number++;
                if (l == at.line) break;
            }
            TlwFound f;
            f.line = at.line;
            f.index = at.index;
            f.number = number;
            for (size_t j = s + pattern.size(); j-- > s;)
                if (slots[j].index >= 0) {
                    f.endLine = slots[j].line;
                    f.endIndex = slots[j].index;
                    break;
                }
            for (size_t j = s + pattern.size(); j-- > s;)
                if (slots[j].index >= 0) f.slots.push_back({slots[j].line, slots[j].index});
            if (found) *found = f;
            return 1;
        }
        for (DPTLine* l = first; l; l = l->next) lineNo += l->page == page;
    }
    return 0;
}

int tlwReplaceFirst(DPPage* page, const char* find, const char* with, TlwReplaced* where) {
    TlwFound f;
    if (!tlwFindFirst(page, find, &f)) return 0;
    TlwReplaced r;
    r.line = f.number;
    r.index = f.index;
    r.linesBefore = countLines(dpTLGetFirst(f.line));
    // The new text goes in after the first old char, so that it takes that
    // char's attributes (its underline too) as a replaced selection's text
    // does; then the old chars go, last first.
    DPTLine* line = f.line;
    int32_t index = f.index + 1, added = 0;
    for (int32_t u : utf8ToUnicode(with)) {
        if (int rc = dpTLInsertChar(line, index, u, nullptr, nullptr, nullptr, 0)) return -rc;
        index++;  // an insert outside a reflow stays in its line
        added++;
    }
    for (const auto& [at, old] : f.slots) {
        int32_t shifted = at == f.line && old > f.index ? old + added : old;
        if (int rc = dpTLDeleteChar(at, shifted)) return -rc;
    }
    dpTLMarkForReflow(f.line);
    if (int rc = dpTLReflow(dpTLGetFirst(f.line))) return -rc;
    r.linesAfter = countLines(dpTLGetFirst(f.line));
    if (where) *where = r;
    return 1;
}

int tlwSaveEdited(DPDOC* doc, const std::vector<DPPage*>& pages, const char* out) {
    for (DPPage* page : pages)
        if (page->galleys) dpPageSetModified(page);
    int active = dpGetDocStylesActive();
    dpSetDocStylesActive(1);
    int saved = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0);
    dpSetDocStylesActive(active);
    return saved;
}
