// Colour devices: bits per pixel, components and the pixel writers of each
// device code.
#pragma once

#include "rip/job/riprender.h"

// Installs the device into the context (101 becomes 100 with ditherGray);
// 0, or 19 "Bad colour device %d".
int ripInstallDevice(RenderContext* ctx, int32_t device);
