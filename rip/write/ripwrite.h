// Band writers: slot 8 hands each finished band to the output format's
// writer, and the finish operation completes (or, after a failure, removes)
// the file.
#pragma once

#include "rip/job/riprender.h"

int ripEndBand(RenderContext* ctx);
int writePngBand(RenderContext* ctx);
int writePngEnd(RenderContext* ctx, int failed);
int writeBmpBand(RenderContext* ctx);
int writeBmpEnd(RenderContext* ctx, int failed);
int writeTiffBand(RenderContext* ctx);
int writeTiffEnd(RenderContext* ctx, int failed);
int writeRawBand(RenderContext* ctx);
int writeRawEnd(RenderContext* ctx, int failed);
int writeJpegBand(RenderContext* ctx);
int writeJpegEnd(RenderContext* ctx, int failed);
