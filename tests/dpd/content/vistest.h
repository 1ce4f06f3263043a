// A parsed one-page document whose display list the tests build by hand,
// with makers of Path, Image and Text objects in the page's arena.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

class VisTest : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void SetUp() override {
        DocFileTest::SetUp();
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", "");
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
        ASSERT_EQ(page->listTail, &page->listRoot);
    }

    void TearDown() override {
        page->pageNum = 0;  // tests that renumber it give the page back as loaded
        dpPageFree(page);
        DocFileTest::TearDown();
    }

    static DPObj Int(int32_t v) {
        DPObj o;
        return *dpObjSetInt(v, &o);
    }
    static DPObj Real(float v) {
        DPObj o;
        return *dpObjSetReal(&o, v);
    }
    static DPObj Name(const char* text) {
        DPObj o;
        return *dpObjSetName(text, &o);
    }
    static DPObj Arr(DPArray* a) {
        DPObj o;
        return *dpObjSetArray(a, &o);
    }
    static DPObj Dict(DPDict* d) {
        DPObj o{};
        o.type = DP_DICT;
        o.u.dict = d;
        return o;
    }

    // rect is {top, left, bottom, right}.
    DPVisObj* Path(uint16_t op, DPRect rect) {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
        dpVisObjAsPath(o)->paintOp = op;
        dpMatrixIdentity(&dpVisObjAsPath(o)->transform);
        Box(o, rect);
        return o;
    }
    DPVisObj* Image(DPRect rect) {
        return Box(dpVisObjCreate(page->objectArena, DP_VIS_IMAGE, nullptr), rect);
    }
    // A text object whose text matrix and quad stand at the angle (degrees)
    // about the rectangle's lower left corner.
    DPVisObj* Text(double angle, DPRect rect) {
        DPVisObj* o = Box(dpVisObjCreate(page->objectArena, DP_VIS_TEXT, nullptr), rect);
        double r = degToRad(angle);
        dpVisObjAsText(o)->textMatrix = {float(std::cos(r)),  float(std::sin(r)),
                                         float(-std::sin(r)), float(std::cos(r)),
                                         rect.left,           rect.bottom};
        Turn(o, angle, rect.left, rect.bottom);
        return o;
    }
    // Turns the object's quad about the point and boxes it again.
    static DPVisObj* Turn(DPVisObj* o, double angle, float cx, float cy) {
        dpQuadRotate(&o->quad, angle, cx, cy);
        dpQuadToRect(&o->bbox, &o->quad);
        return o;
    }
    static DPVisObj* Box(DPVisObj* o, DPRect rect) {
        o->bbox = rect;
        quadFromRect(&o->quad, &rect);
        return o;
    }
    // Linked at the end of the page's top level.
    DPVisObj* Append(DPVisObj* o) {
        dpVisListInsertAfter(page, page->listTail, o);
        return o;
    }
};
