/*
 * Answers the end of a band, and the band and end steps of the PNG, BMP, TIFF, raw and JPEG
 * outputs, with the KVN_PENDING result under each function's own name. The context is not read or
 * changed by these functions themselves.
 */
#include "rip/ripwrite.h"

#include "global/kvnerror.h"

int ripEndBand(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("ripEndBand");
}

int writePngBand(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("writePngBand");
}

int writePngEnd(RenderContext* ctx, int failed) {
    (void)ctx, (void)failed;
    return KVN_PENDING("writePngEnd");
}

int writeBmpBand(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("writeBmpBand");
}

int writeBmpEnd(RenderContext* ctx, int failed) {
    (void)ctx, (void)failed;
    return KVN_PENDING("writeBmpEnd");
}

int writeTiffBand(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("writeTiffBand");
}

int writeTiffEnd(RenderContext* ctx, int failed) {
    (void)ctx, (void)failed;
    return KVN_PENDING("writeTiffEnd");
}

int writeRawBand(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("writeRawBand");
}

int writeRawEnd(RenderContext* ctx, int failed) {
    (void)ctx, (void)failed;
    return KVN_PENDING("writeRawEnd");
}

int writeJpegBand(RenderContext* ctx) {
    (void)ctx;
    return KVN_PENDING("writeJpegBand");
}

// The failed flag makes no difference to the result, as in the other end functions.
int writeJpegEnd(RenderContext* ctx, int failed) {
    (void)ctx, (void)failed;
    return KVN_PENDING("writeJpegEnd");
}
