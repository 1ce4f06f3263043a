// The render frame: band geometry and allocation, clip-map merging, corner
// order, the walk with its fault guard, cancel and progress, and the
// refusals of the render entry, over display lists built by hand and
// recording callbacks in place of the drawing code.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppagelist.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbold.h"
#include "global/io/kvnlog.h"
#include "global/core/kvnsignal.h"
#include "rip/job/ripband.h"
#include "rip/job/ripjob.h"
#include "rip/job/riprender.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// What the recording callbacks saw.
struct Record {
    int32_t width = 100;  // output size slot 0 gives the render
    int32_t height = 1000;
    std::vector<int32_t> passRows;  // rows of each pass begun
    std::vector<DPVisObj*> paths;   // slot 2, in call order
    std::vector<float> pathWidths;  // their box widths when drawn
    std::vector<DPVisObj*> images;  // slot 5
    std::vector<float> textStarts;  // slot 1: each text's matrix x, in call order
    int ends = 0;
    int faultAt = -1;      // slot 2 call that raises SIGSEGV
    int cancelAfter = -1;  // slot 2 calls after which the caller cancels
    std::vector<float> progressAtPath;
    KVNProgress* progress = nullptr;
    int32_t depthAtFault = 0;
    int saves = 0;
    int restores = 0;
    bool stackClips = false;  // slots 3 and 4 save and restore the clip map
    // Clip state seen by slot 2 (with stackClips): map in use, first byte of
    // clip map 1 and of the saved map.
    std::vector<std::vector<int>> clipAtPath;
};
Record* gRec = nullptr;

int recBegin(RenderContext* ctx, const DPRect*, const DPRect*) {
    if (ctx->bandNumber == 1) {
        ctx->outputWidth = gRec->width;
        ctx->outputHeight = gRec->height;
        ctx->clipRowBytes = gRec->width;
        ripComputeBands(ctx);
    }
    if (int rc = ripAllocBands(ctx)) return rc;
    ripBandClear(ctx);
    gRec->passRows.push_back(ctx->bandHeight);
    ctx->clipBox = DPRect{1000, 0, 0, 1000};
    ctx->clipBoxPixels = ctx->clipBox;  // whole pixels already
    return 0;
}
int recText(RenderContext*, DPVisObj* text, DPQuad*, void*, void*, void*, void*) {
    if (DPTextObj* t = dpVisObjAsText(text)) gRec->textStarts.push_back(t->textMatrix.e);
    return 0;
}
int recPath(RenderContext* ctx, intptr_t, intptr_t, DPVisObj* path, int, int) {
    int index = int(gRec->paths.size());
    gRec->paths.push_back(path);
    gRec->pathWidths.push_back(path->bbox.right - path->bbox.left);
    if (gRec->stackClips && ctx->clipDepth > 0) {
        const uint8_t* saved = ctx->clipStack[ctx->clipDepth - 1].clipMap;
        gRec->clipAtPath.push_back(
            {ctx->clipMapInUse, ctx->clipMap1 == saved ? -1 : ctx->clipMap1[0], saved[0]});
    }
    if (gRec->progress) gRec->progressAtPath.push_back(kvnProgressGet(gRec->progress));
    if (index == gRec->faultAt) {
        // A clip saved and a private clip map made, then the fault.
        ctx->clipStack[ctx->clipDepth++] = ClipState{ctx->clipMap1, ctx->clipBox, 0};
        ctx->clipMap1 = static_cast<uint8_t*>(malloc(size_t(ctx->clipMapBytes)));
        ctx->clipBypass = 1;
        ctx->opacity = 0.25f;
        gRec->depthAtFault = ctx->clipDepth;
        raise(SIGSEGV);
    }
    return 0;
}
int recSave(RenderContext* ctx) {
    gRec->saves++;
    if (gRec->stackClips) {
        ctx->clipStack[ctx->clipDepth++] =
            ClipState{ctx->clipMap1, ctx->clipBox, ctx->clipMapInUse};
        ctx->clipShared = 1;
    }
    return 0;
}
int recRestore(RenderContext* ctx) {
    gRec->restores++;
    if (gRec->stackClips && ctx->clipDepth > 0) {
        ClipState& top = ctx->clipStack[--ctx->clipDepth];
        if (ctx->clipMap1 != top.clipMap) free(ctx->clipMap1);
        ctx->clipMap1 = top.clipMap;
        ctx->clipMapInUse = top.clipMapInUse;
        ctx->clipShared = 0;
        top = ClipState{};
    }
    return 0;
}
int recImage(RenderContext*, DPQuad*, DPVisObj* image, DPPicInfo*) {
    gRec->images.push_back(image);
    return 0;
}
int recPoly(RenderContext*, const RipPoint*, int32_t, const DPColour*, float) { return 0; }
int recEnd(RenderContext*) {
    gRec->ends++;
    return 0;
}
const RipCallbacks kRecording{recBegin, recText, recPath, recSave, recRestore,
                              recImage, recPoly, recPoly, recEnd};

int cancelQuery(void* user) {
    auto* rec = static_cast<Record*>(user);
    return rec->cancelAfter >= 0 && int(rec->paths.size()) >= rec->cancelAfter;
}

// A render of 0 means everything was drawn; 26 means the render completed
// but a service it relies on is still missing. Both complete every band.
bool completed(int rc) { return rc == 0 || rc == KVN_ERR_NOT_AVAILABLE; }

class RipTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    Record rec;

    void OpenPages(int pages) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        std::string kids;
        for (int i = 0; i < pages; i++) {
            int num = 3 + 2 * i;
            kids += std::to_string(num) + " 0 R ";
            b.objects[num] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents " +
                             std::to_string(num + 1) + " 0 R >>";
            b.objects[num + 1] = PdfBuild::stream("", "");
        }
        b.objects[2] =
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
    }

    // One page drawing `content` with the given resources and further objects
    // (numbered from 10).
    void OpenContent(const std::string& content, const std::string& resources,
                     const std::vector<std::string>& more = {}) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources " +
                       resources + " /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        for (size_t i = 0; i < more.size(); i++) b.objects[10 + int(i)] = more[i];
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
    }

    void SetUp() override {
        DocFileTest::SetUp();
        gRec = &rec;
        kvnSignalsInstall();
    }
    void TearDown() override {
        ripSetBandAllocator(nullptr);
        if (page) dpPageFree(page);
        gRec = nullptr;
        DocFileTest::TearDown();
    }

    DPVisObj* AddPath(uint16_t op, DPRect rect) {
        DPVisObj* o = MakePath(op, rect);
        dpVisListInsertAfter(page, page->listTail, o);
        return o;
    }
    // A path not linked anywhere yet.
    DPVisObj* MakePath(uint16_t op, DPRect rect) {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
        dpVisObjAsPath(o)->paintOp = op;
        dpMatrixIdentity(&dpVisObjAsPath(o)->transform);
        float r[4] = {rect.left, rect.bottom, rect.right - rect.left, rect.top - rect.bottom};
        dpVisObjAsPath(o)->segs = dpPathSegCreate(page->objectArena, DP_SEG_RECT, r, 4);
        o->bbox = rect;
        quadFromRect(&o->quad, &rect);
        return o;
    }

    RenderRequest Request(int32_t budgetKB = 20000) {
        RenderRequest rq{};
        rq.document = doc;
        rq.page = page;
        rq.format = RIP_FORMAT_PNG;
        rq.device = RIP_DEVICE_GREY;
        area = DPRect{800, 0, 0, 600};
        rq.area = &area;
        rq.outputWidth = float(rec.width);
        rq.outputHeight = float(rec.height);
        rq.bandBudget = budgetKB;
        rq.noAnnotations = 1;
        snprintf(rq.outputPath, sizeof rq.outputPath, "%s", at("out.png").c_str());
        return rq;
    }
    DPRect area{};
};

class RipBands : public KvnDirTest {};

// A context holding only what the band geometry reads.
RenderContext* BandContext(int32_t width, int32_t height, uint8_t bits, uint32_t budget) {
    auto* ctx = static_cast<RenderContext*>(calloc(1, sizeof(RenderContext)));
    ctx->outputWidth = width;
    ctx->outputHeight = height;
    ctx->clipRowBytes = width;
    ctx->deviceBitsPerPixel = bits;
    ctx->bandBudget = budget;
    ctx->bandNumber = 1;
    return ctx;
}

void FreeBandContext(RenderContext* ctx) {
    ripFreeClipMap(ctx);
    free(ctx);
}

TEST_F(RipBands, GeometryFromBudget) {
    struct Case {
        const char* name;
        int32_t height;
        uint32_t budget;
        int32_t band, full, count;
    } cases[] = {
        {"budget of 300 rows", 1000, 30000, 300, 900, 4},
        {"budget of exactly the area", 1000, 100000, 1000, 1000, 1},
        {"budget above the area", 1000, 1000000, 1000, 1000, 1},
        {"budget of 100 rows over 250", 250, 10000, 100, 200, 3},
    };
    for (const Case& c : cases) {
        RenderContext* ctx = BandContext(100, c.height, 8, c.budget);
        ripComputeBands(ctx);
        EXPECT_EQ(ctx->bandHeight, c.band) << c.name;
        EXPECT_EQ(ctx->fullBandRows, c.full) << c.name;
        EXPECT_EQ(ctx->bandCount, c.count) << c.name;
        FreeBandContext(ctx);
    }
}

TEST_F(RipBands, RowBytes) {
    RenderContext* mono = BandContext(9, 1, 1, 0);
    EXPECT_EQ(ripRowBytes(mono), 2u);
    RenderContext* rgb = BandContext(3, 1, 24, 0);
    EXPECT_EQ(ripRowBytes(rgb), 9u);
    FreeBandContext(mono);
    FreeBandContext(rgb);
}

TEST_F(RipBands, BudgetBelowOneRowIsStripesTooLarge) {
    RenderContext* ctx = BandContext(100, 1000, 8, 99);
    ripComputeBands(ctx);
    EXPECT_EQ(ctx->bandHeight, 0);
    EXPECT_EQ(ripAllocBands(ctx), KVN_ERR_NO_MEMORY);
    EXPECT_STREQ(kvnErrorText(), "stripes too large");
    EXPECT_EQ(ctx->bandBitmap, nullptr);
    FreeBandContext(ctx);
}

int gAllocFailures = 0;
void* FailingAlloc(size_t size, const char* tag) {
    if (gAllocFailures > 0) {
        gAllocFailures--;
        return nullptr;
    }
    return kvnMalloc(size, tag);
}

TEST_F(RipBands, AllocationFailureHalvesTheBudget) {
    ripSetBandAllocator(FailingAlloc);
    // Room to spare: one failure halves 400,000 to 200,000, still a whole
    // band of 1,000 rows.
    RenderContext* ctx = BandContext(100, 1000, 8, 400000);
    ripComputeBands(ctx);
    gAllocFailures = 1;
    EXPECT_EQ(ripAllocBands(ctx), 0);
    EXPECT_EQ(ctx->bandBudget, 200000u);
    EXPECT_EQ(ctx->bandHeight, 1000);
    EXPECT_NE(ctx->bandBitmap, nullptr);
    EXPECT_NE(ctx->clipMap2, nullptr);
    FreeBandContext(ctx);
    // No room: halving 30,000 leaves less than the band of 30,000 bytes.
    ctx = BandContext(100, 1000, 8, 30000);
    ripComputeBands(ctx);
    gAllocFailures = 1;
    EXPECT_EQ(ripAllocBands(ctx), KVN_ERR_NO_MEMORY);
    EXPECT_STREQ(kvnErrorText(), "stripes too large");
    EXPECT_EQ(ctx->bandBudget, 15000u);
    EXPECT_EQ(ctx->bandBitmap, nullptr);
    EXPECT_EQ(ctx->clipMap1, nullptr);
    FreeBandContext(ctx);
    ripSetBandAllocator(nullptr);
}

// A band of 4 x 3 pixels (device rows 3 to 1 from the top) whose clip box
// covers columns 1 and 2 of device rows 3 and 2: the merge and the clear
// touch those six bytes, and a private copy holds them.
TEST_F(RipBands, ClipMapMergeCoversTheClipBox) {
    RenderContext ctx{};
    ctx.outputWidth = 4;
    ctx.outputHeight = 3;
    ctx.clipRowBytes = 4;
    ctx.clipMapBytes = 12;
    ctx.bandEndRow = 3;
    ctx.deviceBox = RipDeviceBox{3, 0, 0, 4};
    ctx.clipBoxPixels = DPRect{3, 1, 2, 3};
    RipClipArea area = ripClipArea(&ctx);
    EXPECT_EQ(std::vector<int32_t>({area.top, area.bottom, area.left, area.right}),
              (std::vector<int32_t>{0, 1, 1, 3}));
    std::vector<uint8_t> map1 = {255, 255, 0, 255, 255, 255, 255, 255, 9, 9, 9, 9};
    std::vector<uint8_t> map2 = {255, 0, 255, 7, 255, 7, 0, 255, 1, 1, 1, 1};
    ctx.clipMap1 = map1.data();
    ctx.clipMap2 = map2.data();
    ripClipMapCombine(&ctx, 0);
    EXPECT_EQ(map1, (std::vector<uint8_t>{255, 0, 0, 255, 255, 7, 0, 255, 9, 9, 9, 9}));
    std::vector<uint8_t> fresh(12, 255);
    ctx.clipMap1 = fresh.data();
    ctx.clipMapFresh = 1;
    ripClipMapCombine(&ctx, 0);
    EXPECT_EQ(fresh, (std::vector<uint8_t>{255, 0, 255, 255, 255, 7, 0, 255, 255, 255, 255, 255}));
    EXPECT_EQ(ctx.clipMapFresh, 1);
    ripClipMapCombine(&ctx, 1);
    EXPECT_EQ(map2, (std::vector<uint8_t>{255, 0, 0, 7, 255, 0, 0, 255, 1, 1, 1, 1}));

    // Not shared: the map in force stays. Shared: a private map with the
    // box's bytes, given back for the next clip after a restore.
    ctx.clipMap1 = map1.data();
    EXPECT_EQ(ripClipMapOwn(&ctx), 0);
    EXPECT_EQ(ctx.clipMap1, map1.data());
    ctx.clipShared = 1;
    EXPECT_EQ(ripClipMapOwn(&ctx), 0);
    uint8_t* own = ctx.clipMap1;
    ASSERT_NE(own, map1.data());
    EXPECT_EQ(ctx.clipShared, 0);
    EXPECT_EQ(std::vector<uint8_t>({own[1], own[2], own[5], own[6]}),
              (std::vector<uint8_t>{0, 0, 7, 0}));
    ripClipMapRelease(&ctx, own);
    ctx.clipMap1 = map1.data();
    ctx.clipShared = 1;
    EXPECT_EQ(ripClipMapOwn(&ctx), 0);
    EXPECT_EQ(ctx.clipMap1, own);
    ripClipMapRelease(&ctx, own);
    EXPECT_EQ(ctx.spareClipMapCount, 1);
    ctx.clipMap1 = ctx.clipMap2 = ctx.bandBitmap = nullptr;
    ripFreeClipMap(&ctx);
    EXPECT_EQ(ctx.spareClipMapCount, 0);

    // An empty box: nothing to merge, clear or copy.
    ctx.clipBoxPixels = DPRect{};
    area = ripClipArea(&ctx);
    EXPECT_GT(area.top, area.bottom);
    map2.assign(12, 5);
    ctx.clipMap2 = map2.data();
    ripClipMapCombine(&ctx, 1);
    EXPECT_EQ(map2, std::vector<uint8_t>(12, 5));
}

TEST_F(RipBands, CornerOrder) {
    DPPoint pts[3] = {{3, 2}, {5, 10.05f}, {0, 10}};
    qsort(pts, 3, sizeof(DPPoint), ripCompareCornersYX);
    EXPECT_FLOAT_EQ(pts[0].x, 0);
    EXPECT_FLOAT_EQ(pts[1].x, 5);
    EXPECT_FLOAT_EQ(pts[2].x, 3);
    DPPoint a{0, 10}, b{5, 10.05f}, c{3, 2};
    EXPECT_EQ(ripCompareCornersYX(&a, &b), -1);
    EXPECT_EQ(ripCompareCornersYX(&b, &c), -1);
    EXPECT_EQ(ripCompareCornersYX(&c, &a), 1);
    EXPECT_EQ(ripCompareCornersYX(&a, &a), 0);
}

// 250 rows with a budget of 100 rows: passes of 100, 100 and 50, each ended
// by slot 8, whether the document has one page or two.
TEST_F(RipTest, PassesOfOneAndTwoPageDocuments) {
    for (int pages : {1, 2}) {
        SCOPED_TRACE(pages);
        if (page) dpPageFree(page);
        page = nullptr;
        OpenPages(pages);
        rec = Record{};
        rec.width = 1024;
        rec.height = 250;
        RenderRequest rq = Request(100);
        int rc = ripRenderPageWith(&rq, &kRecording);
        EXPECT_TRUE(completed(rc)) << rc << " " << kvnErrorText();
        EXPECT_EQ(rec.passRows, (std::vector<int32_t>{100, 100, 50}));
        EXPECT_EQ(rec.ends, 3);
    }
}

TEST_F(RipTest, ThousandRowsInFourPasses) {
    OpenPages(1);
    rec.width = 1024;
    rec.height = 1000;
    RenderRequest rq = Request(300);
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    EXPECT_EQ(rec.passRows, (std::vector<int32_t>{300, 300, 300, 100}));
    EXPECT_EQ(rec.ends, 4);
    rec = Record{};
    rec.width = 1024;
    rec.height = 1000;
    rq = Request(1000);  // exactly the area
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    EXPECT_EQ(rec.passRows, (std::vector<int32_t>{1000}));
}

TEST_F(RipTest, BudgetBelowOneRowFailsTheRender) {
    OpenPages(1);
    rec.width = 2048;  // 2 KB rows
    RenderRequest rq = Request(1);
    EXPECT_EQ(ripRenderPageWith(&rq, &kRecording), KVN_ERR_NO_MEMORY);
    EXPECT_STREQ(kvnErrorText(), "stripes too large");
    EXPECT_EQ(rec.ends, 0);
}

// A fault in the second of three paths abandons that path only, and what it
// changed (a clip save, a private clip map, the writers' bypass, opacity)
// is put back.
TEST_F(RipTest, FaultAbandonsOneObject) {
    OpenPages(1);
    DPVisObj* p1 = AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    DPVisObj* p2 = AddPath(DP_PAINT_FILL, {200, 10, 10, 100});
    DPVisObj* p3 = AddPath(DP_PAINT_FILL, {300, 10, 10, 100});
    rec.faultAt = 1;
    // The walk itself, so that the context can be read after the fault.
    RenderContext* ctx = static_cast<RenderContext*>(calloc(1, sizeof(RenderContext)));
    ctx->page = page;
    ctx->renderArea = DPRect{800, 0, 0, 600};
    ctx->deviceBitsPerPixel = 8;
    ctx->bandBudget = 1 << 20;
    ctx->bandNumber = 1;
    ctx->forceOpaque = 1;
    ctx->opacity = 1.0f;
    RipCallbacks cb = kRecording;
    ASSERT_EQ(recBegin(ctx, nullptr, nullptr), 0);
    uint8_t* band = ctx->clipMap1;
    int depthBefore = kvnContext()->regionDepth;
    EXPECT_EQ(ripDrawVisList(ctx, page->listRoot.next, &cb, 0, 0, 1), 0);
    EXPECT_EQ(rec.paths, (std::vector<DPVisObj*>{p1, p2, p3}));
    EXPECT_EQ(rec.depthAtFault, 1);
    EXPECT_EQ(kvnContext()->trappedSignal, SIGSEGV);
    EXPECT_EQ(ctx->clipDepth, 0);
    EXPECT_EQ(ctx->clipMap1, band);
    EXPECT_EQ(ctx->clipBypass, 0);
    EXPECT_FLOAT_EQ(ctx->opacity, 1.0f);
    EXPECT_EQ(kvnContext()->regionDepth, depthBefore);
    FreeBandContext(ctx);
}

// When every guard level is in use, the object is skipped with an error,
// never drawn unguarded.
TEST_F(RipTest, NoGuardLeftSkipsTheObject) {
    OpenPages(1);
    AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    RenderContext ctx{};
    ctx.page = page;
    ctx.clipBox = DPRect{1000, 0, 0, 1000};
    RipCallbacks cb = kRecording;
    int opened = 0;
    while (kvnRegionPush() == 0) opened++;
    ripDrawVisObject(&ctx, page->listRoot.next, &cb, 0, 0, 1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_OVERFLOW);
    for (int i = 0; i < opened; i++) kvnRegionPop();
    EXPECT_TRUE(rec.paths.empty());
}

// A cancel after the first object: the other objects are not drawn, every
// band still reaches slot 8, and the render answers 31.
TEST_F(RipTest, CancelStillEndsEveryBand) {
    OpenPages(1);
    for (int i = 0; i < 3; i++) AddPath(DP_PAINT_FILL, {float(100 + i), 10, 10, 100});
    KVNProgress* progress = kvnProgressCreate(100);
    kvnProgressSetCallbacks(progress, nullptr, nullptr, cancelQuery, nullptr, &rec);
    rec.cancelAfter = 1;
    rec.width = 1024;
    rec.height = 250;
    RenderRequest rq = Request(100);
    rq.progress = progress;
    rq.progressShare = 100;
    EXPECT_EQ(ripRenderPageWith(&rq, &kRecording), KVN_ERR_CANCEL);
    EXPECT_EQ(rec.paths.size(), 1u);
    EXPECT_EQ(rec.ends, 3);
    kvnProgressFree(progress);
}

// Progress moves after every object of 3 and after every tenth of 100.
TEST_F(RipTest, ProgressSteps) {
    for (int count : {3, 100}) {
        SCOPED_TRACE(count);
        if (page) dpPageFree(page);
        page = nullptr;
        OpenPages(1);
        for (int i = 0; i < count; i++) AddPath(DP_PAINT_FILL, {float(100 + i), 10, 10, 100});
        KVNProgress* progress = kvnProgressCreate(100);
        rec = Record{};
        rec.progress = progress;
        RenderRequest rq = Request();
        rq.progress = progress;
        rq.progressShare = 60;
        EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
        ASSERT_EQ(rec.progressAtPath.size(), size_t(count));
        std::vector<int> advancedAfter;
        for (int i = 1; i < count; i++)
            if (rec.progressAtPath[i] > rec.progressAtPath[i - 1]) advancedAfter.push_back(i);
        std::vector<int> expected;
        int every = count == 3 ? 1 : 10;
        for (int i = every; i < count; i += every) expected.push_back(i);
        EXPECT_EQ(advancedAfter, expected);
        EXPECT_NEAR(kvnProgressGet(progress), 60.0f, 0.01f);
        kvnProgressFree(progress);
    }
}

// A Clip path covering the CropBox, a hidden and a suppressed object never
// reach the path slot; an ordinary path does.
TEST_F(RipTest, ObjectsThatAreNotDrawn) {
    OpenPages(1);
    AddPath(DP_PAINT_CLIP, {800, 0, 0, 600});
    DPVisObj* hidden = AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    hidden->hidden = 1;
    DPVisObj* suppressed = AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    suppressed->suppressed = 1;
    DPVisObj* drawn = AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    DPVisObj* smallClip = AddPath(DP_PAINT_CLIP, {100, 10, 10, 100});
    RenderRequest rq = Request();
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    EXPECT_EQ(rec.paths, (std::vector<DPVisObj*>{drawn, smallClip}));
}

// The opacity threshold: below 0.0005 an object is not drawn.
TEST_F(RipTest, NearlyTransparentObjectsAreSkipped) {
    OpenPages(1);
    // Set as editing sets them (opacity mode 1), so that drawing, which
    // computes each object's opacity, keeps them.
    DPVisObj* faint = AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    faint->opacity = 0.0004f;
    faint->opacityMode = 1;
    DPVisObj* drawn = AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    drawn->opacity = 0.0005f;
    drawn->opacityMode = 1;
    RenderRequest rq = Request();
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    EXPECT_EQ(rec.paths, (std::vector<DPVisObj*>{drawn}));
}

// A Clip group saves the clip before its children and restores it after;
// a Text group does neither, so that a text clip made inside it holds on.
TEST_F(RipTest, GroupsAndTheClipState) {
    OpenPages(1);
    DPVisObj* clip = MakePath(DP_PAINT_CLIP, {100, 10, 10, 100});
    DPVisObj* inside = MakePath(DP_PAINT_FILL, {90, 20, 20, 90});
    dpVisObjSetNext(clip, inside);
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_CLIP, clip, nullptr);
    ASSERT_NE(group, nullptr);
    dpVisListInsertAfter(page, page->listTail, group);
    DPVisObj* text = MakePath(DP_PAINT_FILL, {50, 20, 20, 50});
    DPVisObj* textGroup = dpGroupCreate(page, DP_GROUP_TEXT, text, nullptr);
    ASSERT_NE(textGroup, nullptr);
    textGroup->bbox = DPRect{50, 20, 20, 50};
    dpVisListInsertAfter(page, page->listTail, textGroup);
    RenderRequest rq = Request();
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    EXPECT_EQ(rec.paths, (std::vector<DPVisObj*>{clip, inside, text}));
    EXPECT_EQ(rec.saves, 1);
    EXPECT_EQ(rec.restores, 1);
}

// With guides shown and the guide option on, guide paths are drawn after the
// other objects of their run; without them they are not drawn at all.
TEST_F(RipTest, GuidesComeLast) {
    OpenPages(1);
    DPVisObj* guide = AddPath(DP_PAINT_STROKE, {100, 10, 10, 100});
    dpVisObjAsPath(guide)->guideFlags = 1;
    DPVisObj* plain = AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    RenderRequest rq = Request();
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    EXPECT_EQ(rec.paths, (std::vector<DPVisObj*>{plain}));
    rec = Record{};
    doc->showGuides = 1;
    int option = dpGetRenderOption2();
    dpSetRenderOption2(1);
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    dpSetRenderOption2(option);
    EXPECT_EQ(rec.paths, (std::vector<DPVisObj*>{plain, guide}));
}

TEST_F(RipTest, NullRequestOrPageDoesNothing) {
    OpenPages(1);
    EXPECT_EQ(ripRenderPage(nullptr), 0);
    RenderRequest rq = Request();
    rq.page = nullptr;
    EXPECT_EQ(ripRenderPage(&rq), 0);
    EXPECT_EQ(ripRenderPageWith(&rq, &kRecording), 0);
    EXPECT_EQ(rec.ends, 0);
    EXPECT_FALSE(std::filesystem::exists(at("out.png")));
}

// Refusals come before anything is made: no slot runs.
TEST_F(RipTest, Refusals) {
    OpenPages(1);
    struct Case {
        const char* name;
        int32_t format, device;
        float side;
        int code;
        const char* message;
    } cases[] = {
        {"CMYK in PNG", RIP_FORMAT_PNG, RIP_DEVICE_CMYK, 100, 14,
         "unable to write CMYK in PNG or BMP"},
        {"CMYK in BMP", RIP_FORMAT_BMP, RIP_DEVICE_CMYK, 100, 14,
         "unable to write CMYK in PNG or BMP"},
        {"one bit in JPEG", RIP_FORMAT_JPEG, RIP_DEVICE_MONO, 100, 14,
         "Unable to write CMYK or bitmaps in JPEG format"},
        {"dithered in JPEG", RIP_FORMAT_JPEG, RIP_DEVICE_GREY_DITHER, 100, 14,
         "Unable to write CMYK or bitmaps in JPEG format"},
        {"unknown device", RIP_FORMAT_PNG, 42, 100, 19, "Bad colour device 42"},
        {"unknown format", 'x', RIP_DEVICE_RGB, 100, 24, "Invalid output format"},
        {"huge side", RIP_FORMAT_PNG, RIP_DEVICE_RGB, 1e9f, 28, nullptr},
        {"infinite side", RIP_FORMAT_PNG, RIP_DEVICE_RGB, INFINITY, 28, nullptr},
    };
    for (const Case& c : cases) {
        RenderRequest rq = Request();
        rq.format = c.format;
        rq.device = c.device;
        rq.outputWidth = c.side;
        EXPECT_EQ(ripRenderPageWith(&rq, &kRecording), c.code) << c.name;
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message) << c.name;
        }
        EXPECT_TRUE(rec.passRows.empty()) << c.name;
    }
    RenderRequest jpegCmyk = Request();
    jpegCmyk.format = RIP_FORMAT_JPEG;
    jpegCmyk.device = RIP_DEVICE_CMYK;
    EXPECT_TRUE(completed(ripRenderPageWith(&jpegCmyk, &kRecording)));
}

// A page's form fields, whose records are not read yet, leave the render
// successful with a note; an image drawing service not built yet fails it
// naming the service; an
// image whose drawing fails (its samples, DCT data that are no JPEG, cannot
// be loaded) fails it naming the image and the reason with the invalid-image
// code. The rest of the page is drawn each time and every band written.
int loadSamples(RenderContext* ctx, DPQuad*, DPVisObj* image, DPPicInfo*) {
    return dpImagePreLoad(ctx->page, image);
}
int imageServicePending(RenderContext*, DPQuad*, DPVisObj*, DPPicInfo*) {
    return KVN_PENDING("ripRenderImage");
}

TEST_F(RipTest, WhatIsNotDrawnIsReported) {
    const std::string image = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /DCTDecode",
        "no JPEG data here");
    const char* kLink = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>";
    // A widget without a field type makes no field record: nothing is left
    // out now that form fields are read.
    const char* kNote = "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] >>";
    struct Case {
        const char* name;
        const char* annots;  // the page's Annots entry, or none
        bool withImage;  // and draws image /Im1 (object 10)
        int (*drawImage)(RenderContext*, DPQuad*, DPVisObj*, DPPicInfo*);
        int code;
        const char* message;  // the start of the error text, when failing
        uint8_t leftOut;
    };
    const Case cases[] = {
        // A link needs no drawing; nor does a widget without a field.
        {"links", kLink, false, nullptr, 0, nullptr, 0},
        {"annotations", kNote, false, nullptr, 0, nullptr, 0},
        {"image service", nullptr, true, imageServicePending, KVN_ERR_NOT_AVAILABLE,
         "ripRenderImage is not available yet", 0},
        {"broken image", kNote, true, loadSamples, KVN_ERR_INVALID_IMAGE,
         "The image /Im1 (object 10) could not be drawn (JPEG Engine error: ", 0},
    };
    for (const Case& c : cases) {
        if (page) dpPageFree(page);
        page = nullptr;
        rec = Record{};
        std::string resources = "<< /XObject << /Im1 10 0 R >> >>";
        if (c.annots) resources += std::string(" /Annots [") + c.annots + "]";
        OpenContent(c.withImage ? "q 100 0 0 100 300 300 cm /Im1 Do Q" : "", resources, {image});
        AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
        RipCallbacks cb = kRecording;
        if (c.drawImage) cb.drawImage = c.drawImage;
        RenderRequest rq = Request();
        rq.noAnnotations = 0;
        uint8_t leftOut = 9;
        rq.annotationsLeftOut = &leftOut;
        kvnErrorClear();
        EXPECT_EQ(ripRenderPageWith(&rq, &cb), c.code) << c.name << ": " << kvnErrorText();
        if (c.message) {
            EXPECT_EQ(std::string(kvnErrorText()).rfind(c.message, 0), 0u)
                << c.name << ": " << kvnErrorText();
            EXPECT_EQ(std::string(kvnErrorText()).find("parsing the page"), std::string::npos);
        }
        if (c.code == KVN_ERR_INVALID_IMAGE) {
            const std::string text = kvnErrorText(), tail = "; the rest of the page was drawn";
            EXPECT_TRUE(text.size() > tail.size() &&
                        text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
                << text;
        }
        EXPECT_EQ(leftOut, c.leftOut) << c.name;
        EXPECT_EQ(rec.paths.size(), 1u) << c.name;
        EXPECT_EQ(rec.ends, 1) << c.name;
    }
}

// The whole-cache trim: the least recently used unlocked stored font goes
// (the earliest on a tie), a locked one never; a single font takes the
// whole cache with it when unlocked.
TEST_F(RipTest, TrimFontCache) {
    OpenPages(1);
    auto* ctx = static_cast<RenderContext*>(calloc(1, sizeof(RenderContext)));
    struct Font {
        int32_t locks;
        uint32_t lastUse;
    };
    auto fill = [&](std::vector<Font> fonts, int32_t entries, uint64_t bytes) {
        dpDocFreeFontCache(doc);
        EXPECT_EQ(dpDocCreateFontCache(doc), 0);
        auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
        for (const Font& f : fonts) {
            auto* sf = static_cast<StoredFont*>(calloc(1, sizeof(StoredFont)));
            sf->locks = f.locks, sf->lastUse = f.lastUse, sf->count = 2;
            // Maps the slots own, freed with them.
            sf->glyphs[0].map = static_cast<uint8_t*>(malloc(16));
            sf->glyphs[1].bitmap = static_cast<uint8_t*>(malloc(16));
            (cache->last ? cache->last->next : cache->first) = sf;
            cache->last = sf;
        }
        cache->entries = entries;
        cache->bytes = bytes;
        return cache;
    };
    auto locksLeft = [&] {
        std::vector<uint32_t> uses;
        auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
        for (StoredFont* f = cache ? cache->first : nullptr; f; f = f->next)
            uses.push_back(f->lastUse);
        return uses;
    };
    // Within the limits nothing goes.
    fill({{0, 1}, {0, 2}}, 4999, 104857600);
    EXPECT_EQ(ripTrimFontCache(ctx, doc), 0);
    EXPECT_EQ(locksLeft(), (std::vector<uint32_t>{1, 2}));
    // Over on entries: the oldest unlocked use goes, the locked older one stays.
    DocFontCache* cache = fill({{1, 1}, {0, 5}, {0, 3}}, 5000, 0);
    EXPECT_EQ(ripTrimFontCache(ctx, doc), 1);
    EXPECT_EQ(locksLeft(), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(cache->last->lastUse, 5u);
    EXPECT_EQ(cache->entries, 4998);
    // Over on bytes, a tie: the earliest in the list.
    fill({{0, 4}, {0, 2}, {0, 2}}, 0, 104857601);
    EXPECT_EQ(ripTrimFontCache(ctx, doc), 1);
    EXPECT_EQ(locksLeft(), (std::vector<uint32_t>{4, 2}));
    // Every font in use: none goes.
    fill({{1, 1}, {2, 2}}, 6000, 0);
    EXPECT_EQ(ripTrimFontCache(ctx, doc), 0);
    EXPECT_EQ(locksLeft().size(), 2u);
    // One font: the whole cache when it is unused, nothing when it is held.
    fill({{1, 1}}, 6000, 0);
    EXPECT_EQ(ripTrimFontCache(ctx, doc), 1);
    EXPECT_NE(dpDocGetGlyphCache(doc), nullptr);
    fill({{0, 1}}, 6000, 0);
    EXPECT_EQ(ripTrimFontCache(ctx, doc), 1);
    EXPECT_EQ(dpDocGetGlyphCache(doc), nullptr);
    // The document frees a cache it still holds.
    fill({{0, 1}, {0, 2}}, 0, 0);
    free(ctx);
}

// Objects under a soft mask go to the mask code on devices of more than one
// bit, which draws them plainly when the mask has no group to draw; on
// one-bit devices, with SMask None, and for images with a colour-key mask
// they reach their slots directly.
TEST_F(RipTest, SoftMaskedObjectsTakeTheMaskRoute) {
    OpenPages(1);
    auto dictObj = [](DPDict* d) {
        DPObj v{};
        v.type = DP_DICT, v.u.dict = d;
        return v;
    };
    // Graphics-state snapshots: one with a soft mask, one that clears it
    // again further in.
    DPDict* masked = dpDictCreate(doc);
    DPDict* mask = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutNameStr(mask, "S", "Luminosity"), 0);
    DPObj maskValue = dictObj(mask);
    ASSERT_EQ(dpDictPutValue(masked, "SMask", &maskValue), 0);
    DPDict* cleared = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutNameStr(cleared, "SMask", "None"), 0);
    static DPDict* maskedStates[1];
    static DPDict* clearedStates[2];
    maskedStates[0] = masked;
    clearedStates[0] = masked, clearedStates[1] = cleared;
    auto underMask = [&](DPVisObj* o, bool clearedAgain) {
        o->extGStates = clearedAgain ? clearedStates : maskedStates;
        o->extGStateTop = clearedAgain ? 1 : 0;
        return o;
    };
    underMask(AddPath(DP_PAINT_FILL, {110, 10, 10, 110}), false);
    underMask(AddPath(DP_PAINT_FILL, {250, 200, 200, 250}), true);
    // Two images under the mask, the second with a colour-key Mask array.
    auto addImage = [&](bool keyed, float at) {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_IMAGE, nullptr);
        auto* image = static_cast<DPImageObj*>(o);
        image->xobject = dpStreamCreate(doc, page->objectArena);
        image->xobject->dict = dpDictCreate(doc);
        if (keyed) {
            DPArray* range = dpArrayCreate(doc, 2);
            DPObj v{};
            v.type = DP_INT, v.u.i = 0;
            dpArrayAppend(range, &v), dpArrayAppend(range, &v);
            DPObj r{};
            r.type = DP_ARRAY, r.u.array = range;
            dpDictPutValue(image->xobject->dict, "Mask", &r);
        }
        DPRect box{at + 50, at, at, at + 50};
        o->bbox = box;
        quadFromRect(&o->quad, &box);
        dpVisListInsertAfter(page, page->listTail, underMask(o, false));
        return o;
    };
    addImage(false, 300);
    DPVisObj* keyed = addImage(true, 400);
    EXPECT_TRUE(dpImageHasColourKeyMask(keyed));
    struct Case {
        int32_t device;
        size_t paths, images;
    } cases[] = {{RIP_DEVICE_GREY, 2, 2}, {RIP_DEVICE_RGB, 2, 2}, {RIP_DEVICE_MONO, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        rec = Record{};
        RenderRequest rq = Request();
        rq.device = c.device;
        EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
        EXPECT_EQ(rec.paths.size(), c.paths);
        ASSERT_EQ(rec.images.size(), c.images);
        // The colour-keyed image and the path whose mask was cleared are
        // drawn whatever the device.
        EXPECT_EQ(rec.images.back(), keyed);
        ASSERT_FALSE(rec.paths.empty());
        EXPECT_FLOAT_EQ(rec.paths.back()->bbox.left, 200.0f);
    }
    // A mask without a group to draw leaves its objects drawn plainly, on
    // the devices that composite as on the others; the render succeeds.
    rec = Record{};
    RenderRequest rq = Request();
    RipCallbacks cb = kRecording;
    EXPECT_EQ(ripRenderPageWith(&rq, &cb), 0) << kvnErrorText();
}

// The first preparation checks the nesting of Form groups: 510 levels pass,
// 511 refuse the render before any band is ended.
TEST_F(RipTest, FormNestingIsChecked) {
    for (int levels : {510, 511}) {
        SCOPED_TRACE(levels);
        rec = Record{};
        if (page) dpPageFree(page);
        page = nullptr;
        OpenPages(1);
        DPVisObj* inner = MakePath(DP_PAINT_FILL, {90, 20, 20, 90});
        for (int i = 0; i < levels; i++) {
            inner = dpGroupCreate(page, DP_GROUP_FORM, inner, nullptr);
            ASSERT_NE(inner, nullptr);
            inner->bbox = DPRect{90, 20, 20, 90};
        }
        dpVisListInsertAfter(page, page->listTail, inner);
        RenderRequest rq = Request();
        int rc = ripRenderPageWith(&rq, &kRecording);
        if (levels == 510) {
            // Drawn as deep as the fault guard reaches (100 levels).
            EXPECT_NE(rc, KVN_ERR_STACK_OVERFLOW) << kvnErrorText();
            EXPECT_EQ(rec.ends, 1);
        } else {
            EXPECT_EQ(rc, KVN_ERR_STACK_OVERFLOW);
            EXPECT_STREQ(kvnErrorText(), "Too many nested forms");
            EXPECT_EQ(rec.ends, 0);
        }
    }
}

// Rendering with annotations and form fields leaves the engine and the
// document as they were (the square's appearance is drawn; the widget
// without a field type makes no field record, so nothing is left out).
TEST_F(RipTest, AnnotationsAndFieldsLeaveTheDocumentAsItWas) {
    OpenContent("",
                "<< >> /Annots [<< /Type /Annot /Subtype /Square /C [1 0 0] /Rect [200 200 250 "
                "250] >> << /Type /Annot /Subtype /Widget /Rect [0 0 10 10] >>]");
    AddPath(DP_PAINT_FILL, {100, 10, 10, 100});
    dpSetDefaultFontName("Helvetica");
    dpSetScaleLineWidths(0);
    dpSetWireframeMode(0);
    int32_t edits = dpPageGetEditCount(page);
    int modified = dpDocIsModified(doc);
    RenderRequest rq = Request();
    rq.noAnnotations = 0;
    rq.printing = 1;
    uint8_t leftOut = 0;
    rq.annotationsLeftOut = &leftOut;
    EXPECT_EQ(ripRenderPageWith(&rq, &kRecording), 0) << kvnErrorText();
    EXPECT_EQ(leftOut, 0);
    EXPECT_EQ(rec.paths.size(), 2u);  // the page's and the square's
    EXPECT_STREQ(dpGetDefaultFontName(), "Helvetica");
    EXPECT_EQ(dpGetScaleLineWidths(), 0);
    EXPECT_EQ(dpGetWireframeMode(), 0);
    EXPECT_EQ(dpDocIsModifiedSuspended(doc), 0);
    EXPECT_EQ(dpPageGetEditCount(page), edits);
    EXPECT_EQ(dpDocIsModified(doc), modified);
}

// An editable text field is drawn on screen from a look built from its
// value and colours (here an empty value on a yellow background); that look
// is for the one drawing: printing afterwards draws the field's own
// appearance (its two squares), as a print alone does.
TEST_F(RipTest, PrintAfterScreenDrawsTheFieldsOwnAppearance) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
        "/Annots [5 0 R] >>";
    b.objects[4] = PdfBuild::stream("", "");
    b.objects[5] =
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (t) /F 4 /MK << /BG [1 1 0] >> "
        "/Rect [100 100 200 130] /AP << /N 6 0 R >> >>";
    b.objects[6] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 30]",
                                    "0 0 10 10 re f 20 0 10 10 re f");
    ASSERT_NE(Open(b.classic()), nullptr);
    page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    // The widths of the paths drawn, in drawing order.
    auto draw = [&](int printing) {
        rec.pathWidths.clear();
        RenderRequest rq = Request();
        rq.noAnnotations = 0;
        rq.printing = uint8_t(printing);
        EXPECT_EQ(ripRenderPageWith(&rq, &kRecording), 0) << kvnErrorText();
        std::string widths;  // the built look's objects are gone by now
        for (float w : rec.pathWidths) widths += std::to_string(int(std::lround(w))) + " ";
        return widths;
    };
    const std::string own = "10 10 ";
    const std::string screen = draw(0);
    EXPECT_EQ(screen.find(own), std::string::npos) << screen;
    EXPECT_NE(screen.find("100 "), std::string::npos) << screen;
    EXPECT_EQ(draw(1), own);
    EXPECT_EQ(draw(0), screen);
    EXPECT_EQ(draw(1), own);
}

// A run of clipping text inside a saved clip state gets a clip map of its
// own (the saved one stays as it was), drawn through clip map 2 and merged:
// what follows is drawn through the map, and the walk goes on after the run.
TEST_F(RipTest, ClippingTextRunMakesItsOwnClipMap) {
    OpenPages(1);
    rec.stackClips = true;
    auto clipText = [&](DPRect box) {
        DPVisObj* t = dpVisObjCreate(page->objectArena, DP_VIS_TEXT, nullptr);
        dpVisObjAsText(t)->renderMode = 7;
        t->bbox = box;
        quadFromRect(&t->quad, &box);
        return t;
    };
    DPVisObj* first = clipText({100, 10, 10, 200});
    DPVisObj* second = clipText({100, 210, 10, 300});
    DPVisObj* inside = MakePath(DP_PAINT_FILL, {90, 20, 20, 90});
    dpVisObjSetNext(first, second);
    dpVisObjSetNext(second, inside);
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_CLIP, first, nullptr);
    ASSERT_NE(group, nullptr);
    group->bbox = DPRect{100, 10, 10, 300};
    dpVisListInsertAfter(page, page->listTail, group);
    DPVisObj* after = AddPath(DP_PAINT_FILL, {50, 400, 20, 450});
    RenderRequest rq = Request();
    EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
    EXPECT_EQ(rec.paths, (std::vector<DPVisObj*>{inside, after}));
    // No glyph reached the clip (the text drawing is not built yet), so the
    // merged map is closed; the saved map is still open.
    ASSERT_EQ(rec.clipAtPath.size(), 1u);
    EXPECT_EQ(rec.clipAtPath[0], (std::vector<int>{1, 0, 255}));
    EXPECT_EQ(rec.saves, 1);
    EXPECT_EQ(rec.restores, 1);
}

// A fake-bold char is drawn three times, a fiftieth of its size either
// side of itself; the copies leave the page with the render, so a second
// render draws as many.
TEST_F(RipTest, FakeBoldDrawnWithItsCopies) {
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
    OpenContent("BT /F1 12 Tf 100 700 Td (B) Tj 20 0 Td (o) Tj ET", "<< /Font << /F1 10 0 R >> >>",
                {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    DPVisObj* first = nullptr;
    int texts = 0;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (dpVisObjAsText(o)) first = texts++ ? first : o;
    ASSERT_EQ(texts, 2);
    dpTextSetFakeBold(first, DP_FAKE_BOLD);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        rec.textStarts.clear();
        RenderRequest rq = Request();
        EXPECT_TRUE(completed(ripRenderPageWith(&rq, &kRecording)));
        std::vector<float> starts = rec.textStarts;
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        ASSERT_EQ(starts.size(), 4u);
        EXPECT_NEAR(starts[0], 99.76f, 1e-3);
        EXPECT_NEAR(starts[1], 100, 1e-3);
        EXPECT_NEAR(starts[2], 100.24f, 1e-3);
        int left = 0;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            left += dpVisObjAsText(o) != nullptr;
        EXPECT_EQ(left, 2);
    }
}

}  // namespace
