// The front of the anti-aliased route: which paths take it, and the records
// built from a path (sub-paths, joins, dropped vertices).
#include <gtest/gtest.h>

#include <string>

#include "global/core/kvnerror.h"
#include "rip/aa/ripaaengine.h"
#include "rip/aa/ripaapaths.h"
#include "rip/job/ripdraw.h"
#include "tests/rip/aa/aafixture.h"

namespace {

// The tests parse short content strings into path objects and send them at one of three levels:
// ripPaintPath, which picks the route, the anti-aliased stroke and clip calls, or the record
// builder. A route shows by its traces: the anti-aliased one leaves an engine in the context, the
// own one calls the polygon callbacks, which are replaced here by counters. Some tests swap a
// parsed path's segments for ones that content would not give, keeping the parsed object around
// them. For records, the count pass comes first because its result sizes the array that
// CreatePathArray fills.
class RipAAPaths : public RipAATest {};

TEST_F(RipAAPaths, RouteChosenByCoordinatesSubpathsAndDevice) {
    // The coordinate cases pin the limit from both sides: 10000 still goes anti-aliased while
    // 10000.5 does not. The curve case shows that control points and negative values count too, as
    // only its first control point, at y -10001, lies outside.
    struct Case {
        const char* name;
        int32_t device;
        const char* content;
        bool antiAliased;
        uint8_t bandBits = 0;  // a band layout other than the device's
    } cases[] = {
        {"a point at x 10,000.5", RIP_DEVICE_GREY, "1 w 10000.5 50 m 10 50 l 50 10 l S", false},
        {"a point at x 10,000", RIP_DEVICE_GREY, "1 w 10000 50 m 10 50 l 50 10 l S", true},
        {"a curve point beyond", RIP_DEVICE_GREY, "1 w 10 50 m 10 -10001 90 90 50 10 c S", false},
        {"a clip of two rectangles", RIP_DEVICE_GREY,
         "10 10 30 30 re 50 50 30 30 re W n 0 0 1 1 re f", false},
        {"a clip of one rectangle", RIP_DEVICE_GREY, "10 10 30 30 re W n 0 0 1 1 re f", true},
        {"a stroke on device 99", RIP_DEVICE_MONO, "1 w 10 50 m 90 50 l 50 10 l S", false},
        {"a clip on device 99", RIP_DEVICE_MONO, "10 10 m 90 10 l 50 90 l h W n 0 0 1 1 re f",
         false},
        {"a dashed stroke", RIP_DEVICE_GREY, "[4 2] 0 d 1 w 10 50 m 90 50 l 50 10 l S", false},
        {"a band of another layout", RIP_DEVICE_RGB, "1 w 10 50 m 90 50 l 50 10 l S", false, 8},
    };
    for (const Case& c : cases) {
        DPVisObj* path = Path(c.content);
        ASSERT_NE(path, nullptr) << c.name;
        TestBand band(c.device, 100, 100);
        Prepare(band, page);
        // This has to follow Prepare and precede the paint call. Only the context's pixel size is
        // changed, so the RGB band claims 8 bits per pixel and no longer matches its device.
        if (c.bandBits) band.ctx->deviceBitsPerPixel = c.bandBits;
        band.ctx->current = path;
        band.ctx->callbacks.strokePolygon = CountStroke;
        band.ctx->callbacks.fillPolygon = CountFill;
        // The counters are globals, so they start from zero for each case; a count left by the
        // case before would look like the own route.
        gOwnStrokes = gOwnFills = 0;
        EXPECT_EQ(ripPaintPath(band.ctx, 0, 0, path, 0, 0), 0) << c.name << kvnErrorText();
        EXPECT_EQ(band.ctx->aaEngine != nullptr, c.antiAliased) << c.name;
        // Together with the check above this demands exactly one route: an engine with no callback
        // calls, or callback calls with no engine.
        EXPECT_EQ(gOwnStrokes + gOwnFills > 0, !c.antiAliased) << c.name;
        kvnErrorClear();
    }
}

TEST_F(RipAAPaths, PathsWithoutSubpaths) {
    // A lone move is never reported by the path walk: a stroke of it draws
    // nothing, a clip of it leaves nothing visible.
    DPVisObj* stroke = Path("2 w 10 10 m 90 90 l S");
    ASSERT_NE(stroke, nullptr);
    // The content above only supplies a complete stroke object; its line is replaced, so the path
    // holds nothing but the move.
    SetSegments(stroke, {{DP_SEG_MOVE, {10, 10}}});
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    Prepare(band, page);
    EXPECT_EQ(ripAAStrokePath(band.ctx, 0, 0, stroke, 0), 0);
    EXPECT_EQ(band.Changed(), 0);

    DPVisObj* clip = Path("10 10 30 30 re W n 0 0 1 1 re f");
    ASSERT_NE(clip, nullptr);
    SetSegments(clip, {{DP_SEG_MOVE, {10, 10}}});
    TestBand clipped(RIP_DEVICE_GREY, 100, 100);
    Prepare(clipped, page);
    EXPECT_EQ(ripAAClipPath(clipped.ctx, clip), 0);
    // The clip map has to be switched on even though the clip is empty. Were it left off, later
    // painting would not be masked at all, the opposite of an empty clip.
    EXPECT_EQ(clipped.ctx->clipMapInUse, 1);
    // As the loops below read it, the area includes its bottom row but not its right column.
    RipClipArea area = ripClipArea(clipped.ctx);
    int32_t open = 0;
    for (int32_t r = area.top; r <= area.bottom; r++)
        for (int32_t x = area.left; x < area.right; x++)
            open += MapByte(clipped.ctx->clipMap1, clipped.ctx, x, r) != 0;
    EXPECT_EQ(open, 0);
}

TEST_F(RipAAPaths, RecordsOfPolylines) {
    // 79 is AGG's end-of-polygon command, 15, with its close flag, 64, added.
    const unsigned kClosed = 79;
    // The closing command is stored as a vertex and counted as one. The explicit close has three
    // points and the command, so 4; the joined path keeps its near-start point as well, so 5.
    struct Case {
        const char* name;
        const char* content;
        uint32_t vertices;  // of the first record
        unsigned last;      // its last command
        int32_t records;
    } cases[] = {
        {"ends within 0.0005 of its start: joined", "10 10 m 90 10 l 90 90 l 10.0004 10 l S", 5,
         kClosed, 1},
        {"ends a pixel away: open, two caps", "10 10 m 90 10 l 90 90 l 11 10 l S", 4,
         agg::path_cmd_line_to, 1},
        {"an explicit close", "10 10 m 90 10 l 90 90 l h S", 4, kClosed, 1},
        {"a line to the current point adds nothing", "10 10 m 10 10 l 50 50 l S", 2,
         agg::path_cmd_line_to, 1},
        {"a sub-path per move", "10 10 m 90 10 l 20 20 m 20 80 l 50 50 m 60 60 l S", 2,
         agg::path_cmd_line_to, 3},
        {"a rectangle closes itself", "10 10 30 30 re S", 5, kClosed, 1},
    };
    for (const Case& c : cases) {
        DPVisObj* path = Path(c.content);
        ASSERT_NE(path, nullptr) << c.name;
        TestBand band(RIP_DEVICE_GREY, 100, 100);
        AggPathCount count{};
        // The count also fixes the number of slots in the array, so it must agree with what the
        // build below finds in the same path.
        ripAACountPath(path, &count);
        EXPECT_EQ(count.count, c.records) << c.name;
        AggPathArray* array = nullptr;
        EXPECT_EQ(CreatePathArray(band.ctx, path, count.count, 1.0f, 0, &array), 0) << c.name;
        ASSERT_NE(array, nullptr);
        int32_t made = 0;
        // Slots without a record stay null, so the built records are counted instead of trusting
        // the capacity.
        for (int32_t i = 0; i < array->capacity; i++) made += array->records[i] != nullptr;
        EXPECT_EQ(made, c.records) << c.name;
        const AggPathRecord* rec = array->records[0];
        ASSERT_NE(rec, nullptr) << c.name;
        EXPECT_EQ(rec->count, c.vertices) << c.name;
        double x, y;
        // A record holds no points itself, only a range in the engine's vertex storage. Its last
        // vertex is therefore at first + count - 1, and the command returned there tells a closed
        // sub-path from an open one.
        EXPECT_EQ(band.ctx->aaEngine->storage.vertex(rec->first + rec->count - 1, &x, &y), c.last)
            << c.name;
        ripAAReleasePathArray(array);
    }
}

TEST_F(RipAAPaths, SegmentsBeforeAnyMoveBuildNoRecord) {
    DPVisObj* path = Path("10 10 m 90 90 l S");
    ASSERT_NE(path, nullptr);
    // Both segments are lines, so no move ever starts a sub-path for them to belong to.
    SetSegments(path, {{DP_SEG_LINE, {50, 50}}, {DP_SEG_LINE, {60, 70}}});
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    AggPathArray* array = nullptr;
    // Room for one record is asked for, yet the call succeeds and leaves that slot null; callers
    // have to expect null slots.
    EXPECT_EQ(CreatePathArray(band.ctx, path, 1, 1.0f, 0, &array), 0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->records[0], nullptr);
    // Each building step that needs a record stops the walk without one.
    const DPPoint p{1, 2}, q{3, 4}, r{5, 6};
    // The calls run while this table is being initialised, one after the other on the same array,
    // so all of them are done before the loop looks at any result. A result of 0 is the stop.
    struct Step {
        const char* name;
        int result;
    } steps[] = {
        {"line", enumAggLineTo(&p, array)},          {"curve", enumAggCurveTo(&p, &q, &r, array)},
        {"y curve", enumAggCurveToY(&p, &q, array)}, {"v curve", enumAggCurveToV(&p, &q, array)},
        {"quadratic", enumAggQuadTo(&p, &q, array)}, {"close", enumAggClosePath(array)},
        {"no array", enumAggMoveTo(&p, nullptr)},
    };
    for (const Step& s : steps) EXPECT_EQ(s.result, 0) << s.name;
    // None of the steps may have started a record on its own account.
    EXPECT_EQ(array->records[0], nullptr);
    ripAAReleasePathArray(array);
}

}  // namespace
