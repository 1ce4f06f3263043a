// Colours of the page-content layer. Only the fields the engine's start-up
// and shading fills set are here so far; the colour module adds the rest of
// the record.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

enum { DP_COLOUR_MAX_COMPS = 32 };

// Colour-space kinds.
enum : uint8_t {
    DP_CS_NONE = 0,
    DP_CS_DEVICE_GRAY = 1,
    DP_CS_DEVICE_RGB = 2,
    DP_CS_PATTERN = 12,
    DP_CS_SHADE = 13,
};

struct DPColour {
    uint8_t space;
    uint8_t count;
    float comps[DP_COLOUR_MAX_COMPS];
    uint8_t patternKind;      // Pattern or Shade once a pattern or shading is chosen
    DPDict* resources;        // where the named pattern or shading was found
    DPName* patternName;      // the resource name of a pattern or shading
    DPDict* patternDict;      // the pattern's or shading's dictionary
    DPStream* patternStream;  // the shading or pattern stream, when it is one
};
