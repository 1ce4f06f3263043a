// Pages parsed from content written by the test, their paths drawn into a
// band in memory (tests/rip/ripbandfixture.h: 100 x 100 pixels, page units
// and device pixels coincide, band row = 100 - page y).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "rip/aa/ripaapaths.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"

class RipAATest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    void TearDown() override {
        if (page) dpPageFree(page);
        page = nullptr;
        DocFileTest::TearDown();
    }
    // The paths of a 100 x 100 page, groups walked depth first.
    std::vector<DPVisObj*> Paths(const std::string& content) {
        if (page) dpPageFree(page);
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        EXPECT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        EXPECT_NE(page, nullptr);
        EXPECT_EQ(dpPageParse(page), 0);
        int status = 0;
        std::vector<DPVisObj*> out;
        Collect(dpPageGetFirstVisual(page, &status), &out);
        return out;
    }
    // The first path of the content that paints or clips ("W n" also makes
    // a path that only ends; a clip with nothing drawn after it is dropped,
    // so clips are followed by a small fill).
    DPVisObj* Path(const std::string& content) {
        for (DPVisObj* path : Paths(content))
            if (dpPathGetPaintOp(path) != DP_PAINT_END) return path;
        ADD_FAILURE() << "no path in " << content;
        return nullptr;
    }
    // Replaces the path's segments with one segment made here (a lone move,
    // a circle: forms no content stream gives).
    void SetSegments(DPVisObj* path,
                     std::initializer_list<std::pair<uint32_t, std::vector<float>>> segs) {
        DPPathSeg* head = nullptr;
        DPPathSeg** tail = &head;
        for (const auto& [op, coords] : segs) {
            DPPathSeg* seg =
                dpPathSegCreate(page->objectArena, op, coords.data(), uint32_t(coords.size()));
            ASSERT_NE(seg, nullptr);
            *tail = seg;
            tail = &seg->next;
        }
        static_cast<DPPathObj*>(path)->segs = head;
    }
    // A band of the device ready for the page's paths.
    static void Prepare(TestBand& band, DPPage* p) {
        band.ctx->page = p;
        band.ctx->callbacks.fillPolygon = ripFillPolygon;
        band.ctx->callbacks.strokePolygon = ripStrokePolygon;
    }

private:
    static void Collect(DPVisObj* first, std::vector<DPVisObj*>* out) {
        for (DPVisObj* o = first; o; o = dpVisObjGetNext(o)) {
            if (o->kind == DP_VIS_PATH && dpPathGetPaintOp(o) != DP_PAINT_END) out->push_back(o);
            if (o->kind == DP_VIS_GROUP) Collect(dpGroupGetFirstChild(o), out);
        }
    }
};

// Slot 6 and 7 painters that count their calls (the own route's hairlines
// and fills) and then paint as the drawing code does.
inline int gOwnStrokes = 0, gOwnFills = 0;
inline int CountStroke(RenderContext* ctx, const RipPoint* p, int32_t n, const DPColour* c,
                       float w) {
    gOwnStrokes++;
    return ripStrokePolygon(ctx, p, n, c, w);
}
inline int CountFill(RenderContext* ctx, const RipPoint* p, int32_t n, const DPColour* c, float w) {
    gOwnFills++;
    return ripFillPolygon(ctx, p, n, c, w);
}

// Byte of clip map 1 or 2 at band column x, band row.
inline uint8_t MapByte(const uint8_t* map, const RenderContext* ctx, int32_t x, int32_t row) {
    return map[int64_t(row) * ctx->clipRowBytes + x];
}
