// Fuzz target: shapes drawn on a blank page. The bytes are a program of
// drawing records, each an opcode byte and 32-bit floats taken raw (so NaN,
// infinities and huge values come): a style, lines, rectangles, ellipses,
// polygons (open, closed, smoothed), a group line, arrow heads of any kind on
// the last line (drawn, removed, the group moved), borders and backgrounds
// around an object, their redraw after a move, and undos. The page is then
// saved, and the saved file opened, parsed and every object moved.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dparrows.h"
#include "dpd/content/dpborder.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"

namespace {

// gPath holds the blank page, written once at start-up and only opened after that. gSaved is the
// target of every save, so it can still hold the result of an earlier input.
std::string gPath, gSaved;

// Bytes past the end read as zero and `at` stops at `size`, so a record cut short is completed
// with zeros instead of being dropped. Only the loop in run() asks more(), between records.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // A braced list is evaluated left to right, so the four bytes are taken in input order. They
    // are copied in the machine's own byte order: on a little-endian one, 00 00 80 3f gives 1.0.
    float real() {
        uint8_t b[4] = {byte(), byte(), byte(), byte()};
        float v;
        memcpy(&v, b, 4);
        return v;
    }
};

// A multiple of 3 gives the zeroed colour. Otherwise bits 0-1 are red, bits 2-3 green and the high
// four bits blue: 0x1D (29, remainder 2) gives 1/3, 1 and 1/15.
DPColour colourOf(uint8_t b) {
    DPColour c{};
    if (b % 3 == 0) return c;
    c.space = DP_CS_DEVICE_RGB;
    c.count = 3;
    c.comps[0] = (b & 3) / 3.0f, c.comps[1] = ((b >> 2) & 3) / 3.0f, c.comps[2] = (b >> 4) / 15.0f;
    return c;
}

// Runs the records against one page. The style carries over from record to record, while `last`
// and `lastLine` are borrowed pointers to objects of the page, which later records build on.
void run(DPDOC* doc, DPPage* page, Reader& in) {
    DPVGState style;
    dpDrawStyleInit(&style);
    DPVisObj* last = nullptr;
    DPVisObj* lastLine = nullptr;
    int steps = 0;
    // The cap of 64 records bounds the work one input can cause, however long it is.
    while (in.more() && steps++ < 64) {
        kvnErrorClear();  // each record starts clean
        uint8_t op = in.byte();
        // The same byte gives both the operation and the mode: 0x1A (26) is operation 2, a
        // rectangle, in mode 1.
        int32_t mode = (op >> 4) % 3;
        switch (op % 12) {
        case 0: {
            DPColour f = colourOf(in.byte()), s = colourOf(in.byte());
            dpDrawStyleSetFillColour(&style, &f);
            dpDrawStyleSetStrokeColour(&style, &s);
            dpDrawStyleSetLineWidth(&style, in.real());
            break;
        }
        case 1: {
            float p[4] = {in.real(), in.real(), in.real(), in.real()};
            if (DPVisObj* o = dpPageDrawAddLine(page, p, &style, mode, nullptr, nullptr, 0))
                last = lastLine = o;
            break;
        }
        case 2:
        case 3: {
            DPRect r{in.real(), in.real(), in.real(), in.real()};
            DPColour s = colourOf(in.byte());
            DPVisObj* o =
                op % 12 == 2 ? dpPageDrawAddRect(page, &r, &style, "drawRect", mode, &s, 2, nullptr)
                             : dpPageDrawAddEllipse(page, &r, &style, mode, nullptr, nullptr, 0);
            // In mode 0 the shape is not remembered, so `last` still names the earlier object.
            // Lines are remembered in every mode.
            if (o && mode) last = o;
            break;
        }
        case 4: {
            // 0 to 39 points, so an empty polygon is tried too. The vector must outlive the call
            // below, as `q` only points into it.
            std::vector<DPPoint> pts(in.byte() % 40);
            for (DPPoint& p : pts) p = {in.real(), in.real()};
            DPDrawPolygon q{};
            q.points = pts.data();
            q.count = int32_t(pts.size());
            q.style = &style;
            q.mode = mode;
            // These flags share bits with the mode: 0x40 (64) is operation 4, closed, in mode 1,
            // and 0xC4 (196) is closed and smoothed in mode 0.
            q.close = op & 0x40 ? 1 : 0;
            q.smooth = op & 0x80 ? 1 : 0;
            if (DPVisObj* o = dpPageDrawAddPolygon(page, &q); o && mode) last = o;
            break;
        }
        case 5:
            // When the object is missing no operands are read, so the next byte is taken as an
            // opcode. The same holds for the other guarded records.
            if (last && dpPageHasVisObj(page, last)) {
                float p[4] = {in.real(), in.real(), in.real(), in.real()};
                DPColour s = colourOf(in.byte());
                dpGroupDrawAddLine(page, last, p, &s, nullptr);
            }
            break;
        case 6:
            // A line is wrapped only once, and only while it stands alone outside any group.
            if (lastLine && dpPageHasVisObj(page, lastLine) && !dpPathGetArrowsGroup(lastLine) &&
                !dpVisObjGetParent(lastLine)) {
                DPVisObj* g = dpGroupWrapWithType(page, lastLine, DP_GROUP_ARROWS, "Arrow");
                if (!g) break;
                // The signed remainder runs from -11 to 11, so negative kinds are tried as well:
                // 0xF3 is -13 and gives -1.
                dpDictPutIntC(dpVisObjAsGroup(g)->dict, "SA", int8_t(in.byte()) % 12);
                dpDictPutIntC(dpVisObjAsGroup(g)->dict, "EA", int8_t(in.byte()) % 12);
                dpArrowsBuildHeads(page, lastLine);
            }
            break;
        case 7:
            if (lastLine && dpPathGetArrowsGroup(lastLine)) {
                if (in.byte() & 1)
                    dpArrowsRemoveHeads(page, lastLine);
                else
                    dpArrowsBuildHeads(page, lastLine);
            }
            break;
        case 8:
            if (last && dpPageHasVisObj(page, last)) {
                DPMatrix m{1, 0, 0, 1, in.real(), in.real()};
                // A grouped object is moved through its parent, so that the whole group shifts
                // together. The border is redrawn only after the move.
                DPVisObj* target = dpVisObjGetParent(last) ? dpVisObjGetParent(last) : last;
                dpVisObjTransform(page, target, &m, 1);
                dpGalleyDrawBorderBackground(page, last);
            }
            break;
        case 9:
            if (last && dpPageHasVisObj(page, last)) {
                DPVGState b;
                dpDrawStyleInit(&b);
                dpDrawStyleSetLineWidth(&b, in.real());
                // One byte picks the part (1 or 2) from bit 0 and the last argument from bit 2: 5
                // gives part 2 with the flag set.
                uint8_t how = in.byte();
                dpGalleySetBorderPart(page, last, &b, 1 + how % 2, how & 4);
            }
            break;
        case 10:
            if (last && dpPageHasVisObj(page, last))
                dpGalleyRemoveBorderPart(page, last, 1 + in.byte() % 3);
            break;
        default:
            // Operation 11 undoes one step if there is one. The record handed back is freed here.
            if (DPSelect* s = doc->selection; s && dpSelectUndoPeek(s)) {
                dpUndoInfoFree(dpSelectUndo(s));
                last = lastLine = nullptr;  // the undone object may be gone
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gPath = fuzzScratch("draw", "pdf");
    gSaved = fuzzScratch("draw-saved", "pdf");
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>",
        fuzzStreamObject("", ""),
    };
    // Without the blank page no input would draw anything, so the run stops at once.
    if (!fuzzWriteFile(gPath, fuzzPdf(objects))) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvnErrorClear();  // each input starts clean
    bool saved = false;
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        if (DPPage* page = dpDocGetPage(doc, 0)) {
            if (dpPageParse(page) == 0) {
                Reader in{data, size};
                run(doc, page, in);
            }
            // The selection is emptied while the page it may refer to still exists. The page is
            // then freed before the document is saved.
            if (doc->selection) dpSelectClear(doc->selection);
            dpPageFree(page);
        }
        kvnErrorClear();  // the save starts clean
        saved = dpDocSerialise(gSaved.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0;
        dpDocFree(doc);
    }
    // Only a save that succeeded is opened again, since otherwise the file could be one left by an
    // earlier input.
    if (saved)
        if (DPDOC* again = dpDocOpen(gSaved.c_str(), nullptr, 0)) {
            if (DPPage* page = dpDocGetPage(again, 0)) {
                if (dpPageParse(page) == 0 && again->selection) {
                    const DPRect all{1e6f, -1e6f, -1e6f, 1e6f};
                    // Both rectangles have no extent, so the pair describes a plain shift, by 7
                    // one way and 13 the other, without scaling.
                    const DPRect from{0, 0, 0, 0}, to{7, 13, 7, 13};
                    if (dpSelectInRect(again->selection, 0, &all) == 0)
                        dpSelectMove(again->selection, &from, &to, 0);
                    dpSelectClear(again->selection);
                }
                dpPageFree(page);
            }
            dpDocFree(again);
        }
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
