// "pdfbench text [--password PW] FILE" prints, page by page, the Unicode text
// of the page's visible Text objects in paint order (UTF-8): U+E001 and the
// synthetic word breaks as spaces, codes below 32 as spaces, other
// skip-marked entries left out; a space between objects on one baseline
// that do not touch, a line feed otherwise; each page ended by a form feed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_chars.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"

namespace {

// The object's text: runs of codes converted together (so that one code may
// read as several letters), breaks as spaces.
void putText(std::string& out, DPTextObj* t) {
    const CharString* cs = t->chars;
    uint64_t n = cs ? cs->count : 0;
    CharString* run = n ? csalloc(n, nullptr) : nullptr;
    if (!run) return;
    auto flush = [&] {
        if (run->count == 0) return;
        CharString* u = t->font ? dpFontCodesToUnicodeChecked(t->font, run) : nullptr;
        pbAppendUnits(out, u ? u : run, true);
        free(u);
        run->count = 0;
    };
    for (uint64_t i = 0; i < n; i++) {
        const CharStringEntry& e = cs->chars[i];
        if (dpTextCharIsSkipped(&e)) {
            flush();
            if (e.code == DP_TEXT_WORD_BREAK) out += ' ';
            continue;
        }
        run->chars[run->count++] = e;
    }
    flush();
    free(run);
}

struct Place {
    bool set = false;
    float x = 0, y = 0;    // end of the last object
    float dx = 1, dy = 0;  // its baseline direction
    float size = 0;
};

// Between two objects: nothing when they touch on one baseline, a space when
// they stand apart on it, a line feed otherwise.
const char* separator(const Place& last, const CharStringEntry& first, float size) {
    if (!last.set) return "";
    float vx = first.x0 - last.x, vy = first.y0 - last.y;
    float along = vx * last.dx + vy * last.dy;
    float across = -vx * last.dy + vy * last.dx;
    float unit = std::max(std::max(last.size, size), 0.01f);
    if (std::fabs(across) > 0.5f * unit || along < -0.5f * unit) return "\n";
    return along > 0.12f * unit ? " " : "";
}

int printPage(DPPage* page, std::string& out) {
    int status = 0;
    DPVisObj* obj = dpPageGetFirstVisual(page, &status);
    Place last;
    for (; obj; obj = dpVisObjWalkNext(obj)) {
        DPTextObj* t = dpVisObjAsText(obj);
        if (!t || !t->chars || t->chars->count == 0 || dpVisObjIsHidden(page, obj)) continue;
        const CharStringEntry* first = nullptr;
        const CharStringEntry* end = nullptr;
        for (uint64_t i = 0; i < t->chars->count; i++) {
            if (dpTextCharIsSkipped(&t->chars->chars[i])) continue;
            if (!first) first = &t->chars->chars[i];
            end = &t->chars->chars[i];
        }
        if (!first) continue;
        out += separator(last, *first, t->textSize);
        putText(out, t);
        float len = std::hypot(t->textMatrix.a, t->textMatrix.b);
        last.set = true;
        last.x = end->x1, last.y = end->y1;
        last.dx = len > 0 ? t->textMatrix.a / len : 1,
        last.dy = len > 0 ? t->textMatrix.b / len : 0;
        last.size = t->textSize;
    }
    out += '\f';
    return status;
}

int textCommand(PbArgs& args) {
    if (args.args.size() != 1) return 2;
    const char* path = args.args[0];
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    std::string out;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        out.clear();
        if (!page) {
            fprintf(stderr, "%s page %d: error=%d %s\n", path, int(i + 1), kvnErrorCode(),
                    kvnErrorText());
            out += '\f';
        } else {
            if (int rc = printPage(page, out))
                fprintf(stderr, "%s page %d: parse error=%d %s\n", path, int(i + 1), rc,
                        kvnErrorText());
            dpPageFree(page);
        }
        fwrite(out.data(), 1, out.size(), stdout);
    }
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("text", "text [--password PW] FILE", textCommand);
