#include "rip/aa/ripaaengine.h"

#include "rip/aa/ripaapaths.h"

namespace {

// The coverage table handed to AGG's rasteriser: its gamma function is asked
// for coverage / 255 and answers the curve's value / 255.
struct CurveFunction {
    const int32_t* curve;
    double operator()(double x) const {
        int c = int(x * 255.0 + 0.5);
        return curve[c < 0 ? 0 : c > 255 ? 255 : c] / 255.0;
    }
};

}  // namespace

void ripAASelectRecord(RipAAEngine* engine, const AggPathRecord* record) {
    engine->source.select(record->first, record->count);
}

void ripAAPrepareRasteriser(RipAAEngine* engine, const RenderContext* ctx, const int32_t curve[256],
                            int evenOdd) {
    agg::rasterizer_scanline_aa<>& r = engine->rasteriser;
    r.reset();
    r.gamma(CurveFunction{curve});
    r.filling_rule(evenOdd ? agg::fill_even_odd : agg::fill_non_zero);
    r.clip_box(0, -double(ctx->bandTopRow), ctx->outputWidth,
               double(ctx->outputHeight) - ctx->bandTopRow);
}
