// Colours of the page-content layer. Only the fields the engine's start-up
// sets are here so far; the graphics module adds the rest of the record.
#pragma once

#include <cstdint>

enum { DP_COLOUR_MAX_COMPS = 32 };

// Colour-space kinds.
enum : uint8_t { DP_CS_DEVICE_RGB = 2 };

struct DPColour {
    uint8_t space;
    uint8_t count;
    float comps[DP_COLOUR_MAX_COMPS];
};
