/*
 * Looks a device code up in a fixed table and stores its pixel size, component count and glyph
 * oversampling in the context, then has the writers chosen from the device just stored. An unknown
 * code leaves the context unchanged.
 */
#include "rip/write/ripdevice.h"

#include "global/core/kvnerror.h"
#include "rip/write/ripwriters.h"

int ripInstallDevice(RenderContext* ctx, int32_t device) {
    struct Layout {
        int32_t code;
        uint8_t bits;
        int32_t components;
    };
    static const Layout kLayouts[] = {
        {RIP_DEVICE_MONO, 1, 1},  {RIP_DEVICE_GREY, 8, 1},  {RIP_DEVICE_GREY_DITHER, 8, 1},
        {RIP_DEVICE_RGB, 24, 3},  {RIP_DEVICE_BGRX, 32, 3}, {RIP_DEVICE_RGBX, 32, 3},
        {RIP_DEVICE_CMYK, 32, 4},
    };
    for (const Layout& l : kLayouts) {
        if (l.code != device) continue;
        // Dithered grey is stored as plain grey, so this flag alone keeps the two apart
        // afterwards.
        ctx->ditherGray = device == RIP_DEVICE_GREY_DITHER;
        ctx->device = uint8_t(ctx->ditherGray ? RIP_DEVICE_GREY : device);
        ctx->deviceBitsPerPixel = l.bits;
        ctx->deviceComponents = l.components;
        ctx->glyphOversampling = device == RIP_DEVICE_MONO ? 1.0f : 3.0f;
        ripInstallWriters(ctx);
        return 0;
    }
    return KVN_FAIL(KVN_ERR_RANGE, "Bad colour device %d", int(device));
}
