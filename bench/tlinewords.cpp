// A page's text lines made the simple way (see the header).
#include "bench/tlinewords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "global/geom/quad.h"
#include "global/core/kvnerror.h"

namespace {

// A word's start turned upright by its own direction: x runs along the
// text, y is its baseline.
struct Word {
    DPVisObj* obj;
    double angle;
    float x;
    float baseline;
    float size;
};

Word wordOf(DPPage* page, DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    DPPoint p{t->chars->chars[0].x0, t->chars->chars[0].y0};
    pageRotPoint(page->rotation, &p);
    double angle = dpTextGetAngle(obj);
    dpPointRotate(&p, -angle, 0, 0);
    return {obj, angle, p.x, p.y, std::fabs(t->textSize)};
}

bool sameDirection(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d) < 1;
}

}  // namespace

DPTLine* tlwBuildPageLines(DPPage* page, int* status) {
    int dummy = 0;
    int* rc = status ? status : &dummy;
    *rc = 0;
    if (!page) return nullptr;
    if (!page->parsed && (*rc = dpPageParse(page)) != 0) return nullptr;
    std::vector<DPVisObj*> texts;
    int walk = 0;
    for (DPVisObj* o = dpPageGetFirstVisual(page, &walk); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && !dpVisObjIsHidden(page, o) && dpTextGetNumChars(o) > 0)
            texts.push_back(o);
    std::vector<Word> words;
    for (DPVisObj* o : texts) {
        DPVisObj* after = o->next;
        if ((*rc = dpTextSplitAtSpaces(page, o)) != 0) return nullptr;
        for (DPVisObj* w = o; w && w != after; w = w->next)
            if (dpTextGetNumChars(w) > 0) words.push_back(wordOf(page, w));
    }
    DPTLine* first = nullptr;
    DPTLine* last = nullptr;
    std::vector<DPVisObj*> lineWords;
    for (size_t i = 0; i < words.size();) {
        const Word& head = words[i];
        lineWords.assign(1, head.obj);
        size_t j = i + 1;
        for (; j < words.size(); j++) {
            const Word& w = words[j];
            if (!sameDirection(w.angle, head.angle) ||
                !(std::fabs(w.baseline - head.baseline) <= w.size / 2) || !(w.x > words[j - 1].x))
                break;
            lineWords.push_back(nullptr);
            lineWords.push_back(w.obj);
        }
        DPTLine* line = dpTLCreate(page, lineWords.data(), int32_t(lineWords.size()), nullptr);
        if (!line) {
            *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
        if (!first) {
            auto* node =
                static_cast<DPGalley*>(kvnChainAllocX(page->textLineArena, sizeof(DPGalley)));
            if (!node) {
                dpTLChainFree(line);
                *rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
                return nullptr;
            }
            *node = DPGalley{line, nullptr, nullptr, page->galleys};
            page->galleys = node;
            first = line;
        }
        dpTLLink(last, line);
        last = line;
        i = j;
    }
    return first;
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
