// The AGG working set of one render: the path storage that holds the
// vertices of the anti-aliased path records being painted, the curve,
// contour and stroke converters read through one record at a time, the
// rasteriser, the scanline and the pixel formats over the band (or the
// pattern tile whose cell is being drawn) and the clip maps. AGG objects allocate in their
// constructors and free in their destructors, and a fault inside a guarded drawing call jumps over
// destructors, so none of them lives on the stack of a drawing call: the
// set is made on a context's first anti-aliased path, reset by each call
// and freed with the context (ripAAReleaseEngine).
#pragma once

#include <agg_alpha_mask_u8.h>
#include <agg_basics.h>
#include <agg_color_gray.h>
#include <agg_color_rgba.h>
#include <agg_conv_contour.h>
#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_amask_adaptor.h>
#include <agg_pixfmt_gray.h>
#include <agg_pixfmt_rgb.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <cstdint>

#include "rip/job/riprender.h"

struct AggPathArray;

// The vertices of one record, [first, end) of the shared path storage, as
// an AGG vertex source.
class RipAARecordSource {
public:
    explicit RipAARecordSource(const agg::path_storage& storage) : storage_(&storage) {}
    void select(uint32_t first, uint32_t count) {
        first_ = first;
        end_ = first + count;
        at_ = first;
    }
    void rewind(unsigned) { at_ = first_; }
    unsigned vertex(double* x, double* y) {
        if (at_ >= end_) return agg::path_cmd_stop;
        return storage_->vertex(at_++, x, y);
    }

private:
    const agg::path_storage* storage_;
    uint32_t first_ = 0, end_ = 0, at_ = 0;
};

// A C, M, Y, K pixel without alpha: four bytes blended toward the colour
// with AGG's 8-bit arithmetic, copied where the coverage is full.
struct RipCmyk8 {
    agg::int8u c, m, y, k;
};
// What AGG's renderers ask of a pixel format besides blending: the
// buffer's size and rows.
class RipPixfmtBuffer {
public:
    typedef agg::rendering_buffer rbuf_type;
    typedef rbuf_type::row_data row_data;

    explicit RipPixfmtBuffer(rbuf_type& rb) : rbuf_(&rb) {}
    unsigned width() const { return rbuf_->width(); }
    unsigned height() const { return rbuf_->height(); }
    int stride() const { return rbuf_->stride(); }
    agg::int8u* row_ptr(int y) { return rbuf_->row_ptr(y); }
    row_data row(int y) const { return rbuf_->row(y); }

protected:
    rbuf_type* rbuf_;
};

class RipPixfmtCmyk32 : public RipPixfmtBuffer {
public:
    typedef RipCmyk8 color_type;
    enum { pix_width = 4 };

    explicit RipPixfmtCmyk32(rbuf_type& rb) : RipPixfmtBuffer(rb) {}

    void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
        agg::int8u* p = rbuf_->row_ptr(y) + x * 4;
        for (; len; --len, p += 4) blend(p, c, cover);
    }
    void blend_solid_hspan(int x, int y, unsigned len, const color_type& c,
                           const agg::int8u* covers) {
        agg::int8u* p = rbuf_->row_ptr(y) + x * 4;
        for (; len; --len, p += 4) blend(p, c, *covers++);
    }
    void blend_pixel(int x, int y, const color_type& c, agg::int8u cover) {
        blend(rbuf_->row_ptr(y) + x * 4, c, cover);
    }

private:
    static void blend(agg::int8u* p, const color_type& c, agg::int8u cover) {
        if (cover == agg::cover_mask) {
            p[0] = c.c, p[1] = c.m, p[2] = c.y, p[3] = c.k;
        } else if (cover) {
            p[0] = agg::rgba8::lerp(p[0], c.c, cover);
            p[1] = agg::rgba8::lerp(p[1], c.m, cover);
            p[2] = agg::rgba8::lerp(p[2], c.y, cover);
            p[3] = agg::rgba8::lerp(p[3], c.k, cover);
        }
    }
};

// A pattern tile as the target: each pixel's components in their own
// order (one, three or four of its bytes; a fourth byte not written is 255)
// and the tile's coverage map, which keeps how much of each tile pixel the
// cell has covered. Paint is laid over what the cell painted before it, so
// a tile pixel an edge covers only partly keeps that part, and the pattern
// blends it with what lies under the pattern where the tile repeats.
struct RipTile8 {
    agg::int8u v[4];
};
class RipPixfmtTile : public RipPixfmtBuffer {
public:
    typedef RipTile8 color_type;

    explicit RipPixfmtTile(rbuf_type& rb) : RipPixfmtBuffer(rb) {}
    // The tile's coverage map (one byte a pixel, rows `stride` apart), the
    // bytes of a pixel and how many of them hold components.
    void attachTile(agg::int8u* coverage, int stride, int bytes, int components) {
        coverage_ = coverage, stride_ = stride, bytes_ = bytes, components_ = components;
    }

    void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
        for (; len; --len, ++x) blend(x, y, c, cover);
    }
    void blend_solid_hspan(int x, int y, unsigned len, const color_type& c,
                           const agg::int8u* covers) {
        for (; len; --len, ++x) blend(x, y, c, *covers++);
    }
    void blend_pixel(int x, int y, const color_type& c, agg::int8u cover) { blend(x, y, c, cover); }

private:
    void blend(int x, int y, const color_type& c, agg::int8u cover) {
        if (!cover || !coverage_) return;
        agg::int8u* p = rbuf_->row_ptr(y) + x * bytes_;
        agg::int8u* a = coverage_ + y * stride_ + x;
        unsigned k = cover, below = *a;
        if (k == agg::cover_mask || below == 0) {
            for (int i = 0; i < components_; i++) p[i] = c.v[i];
            *a = agg::int8u(k == agg::cover_mask ? 255 : k);
        } else if (below == 255) {
            for (int i = 0; i < components_; i++)
                p[i] = agg::rgba8::lerp(p[i], c.v[i], agg::int8u(k));
        } else {
            // The paint over the part covered before: both weighted by the
            // share of the pixel each holds.
            unsigned under = below * (255 - k), total = k * 255 + under;
            for (int i = 0; i < components_; i++)
                p[i] = agg::int8u((c.v[i] * k * 255 + p[i] * under + total / 2) / total);
            *a = agg::int8u((total + 127) / 255);
        }
        for (int i = components_; i < bytes_; i++) p[i] = 255;
    }
    agg::int8u* coverage_ = nullptr;
    int stride_ = 0, bytes_ = 1, components_ = 1;
};

typedef agg::conv_curve<RipAARecordSource> RipAACurve;
typedef agg::conv_contour<RipAACurve> RipAAContour;

struct RipAAEngine {
    // The vertices of every record of the array being painted.
    agg::path_storage storage;
    RipAARecordSource source{storage};
    RipAACurve curve{source};
    // Half a device pixel to the left of the direction of travel.
    RipAAContour contour{curve};
    agg::conv_stroke<RipAARecordSource> strokePlain{source};
    agg::conv_stroke<RipAAContour> strokeCurved{contour};
    agg::rasterizer_scanline_aa<> rasteriser;
    agg::scanline_u8 scanline;

    // The band (or clip map 2) and clip map 1 as images.
    agg::rendering_buffer target;
    agg::rendering_buffer maskBuffer;
    agg::alpha_mask_gray8 mask{maskBuffer};
    agg::pixfmt_gray8 gray{target};
    agg::pixfmt_rgb24 rgb{target};
    agg::pixfmt_bgra32 bgra{target};
    agg::pixfmt_rgba32 rgba{target};
    RipPixfmtCmyk32 cmyk{target};
    RipPixfmtTile tile{target};
    agg::pixfmt_amask_adaptor<agg::pixfmt_gray8, agg::alpha_mask_gray8> maskedGray{gray, mask};
    agg::pixfmt_amask_adaptor<agg::pixfmt_rgb24, agg::alpha_mask_gray8> maskedRgb{rgb, mask};
    agg::pixfmt_amask_adaptor<agg::pixfmt_bgra32, agg::alpha_mask_gray8> maskedBgra{bgra, mask};
    agg::pixfmt_amask_adaptor<agg::pixfmt_rgba32, agg::alpha_mask_gray8> maskedRgba{rgba, mask};
    agg::pixfmt_amask_adaptor<RipPixfmtCmyk32, agg::alpha_mask_gray8> maskedCmyk{cmyk, mask};
    agg::pixfmt_amask_adaptor<RipPixfmtTile, agg::alpha_mask_gray8> maskedTile{tile, mask};

    // The array of the call in progress: a call that a fault cut short
    // leaves it here, and the next call (or the context's end) frees it.
    AggPathArray* live = nullptr;

    RipAAEngine() { contour.width(1.0); }
};

// The context's working set, made on first use; none when it cannot be made
// (error 4 recorded).
RipAAEngine* ripAAEngineOf(RenderContext* ctx);
// Selects the record as the source of the converters.
void ripAASelectRecord(RipAAEngine* engine, const struct AggPathRecord* record);
// Loads the rasteriser's coverage table and rule, clears it and limits it to
// the rendered area: columns [0, width) and the output's rows in band
// coordinates. Coordinates far outside stay within its integer range, and
// since it never cuts a path at a band's edge, a band's pixels do not
// depend on where the bands are cut.
void ripAAPrepareRasteriser(RipAAEngine* engine, const RenderContext* ctx, const int32_t curve[256],
                            int evenOdd);
