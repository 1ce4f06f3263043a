// Colours of the page-content layer: one fixed-size record per colour with
// its colour-space kind, its components and, for the spaces that need them,
// a chain of further records (the base of an Indexed space, the alternate of
// ICCBased, Separation and DeviceN, the underlying space of an uncoloured
// pattern) with the tint transform and the Indexed lookup table; colour
// spaces loaded from a page's resources, and the colour operators of content
// streams (g G rg RG k K cs CS sc SC scn SCN).
//
// Records made while a space is loaded live in the document's arena and die
// with it; dpColourCopy makes heap copies for colours kept beyond the
// document.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct DPFunction;

enum { DP_COLOUR_MAX_COMPS = 32 };

// Colour-space kinds.
enum : uint8_t {
    DP_CS_NONE = 0,
    DP_CS_DEVICE_GRAY = 1,
    DP_CS_DEVICE_RGB = 2,
    DP_CS_DEVICE_CMYK = 3,
    DP_CS_CAL_GRAY = 4,
    DP_CS_CAL_RGB = 5,
    DP_CS_CAL_CMYK = 6,
    DP_CS_LAB = 7,
    DP_CS_ICC = 8,
    DP_CS_SEPARATION = 9,
    DP_CS_DEVICE_N = 10,
    DP_CS_INDEXED = 11,
    DP_CS_PATTERN = 12,
    DP_CS_SHADE = 13,
};

// Copied whole by assignment. Lab components are kept normalised: L/100,
// (a + 128)/255, (b + 128)/255.
struct DPColour {
    uint8_t space;
    uint8_t count;  // valid components
    float comps[DP_COLOUR_MAX_COMPS];
    uint8_t patternKind;      // Pattern or Shade once a pattern or shading is chosen
    DPDict* resources;        // where the named space, pattern or shading was found
    DPName* patternName;      // the resource name of a pattern or shading
    DPDict* patternDict;      // the pattern's or shading's dictionary
    DPStream* patternStream;  // the shading or pattern stream, when it is one
    int32_t defaultMark;      // -1 only in a copy of the document's default swatch
    DPColour* base;          // Indexed base; ICCBased, Separation, DeviceN alternate; pattern space
    DPFunction* tint;        // Separation and DeviceN
    uint8_t* lookup;         // Indexed table, held by the record that receives the values
    uint16_t entryCount;     // Indexed: hival + 1, copied into every record of the chain
    DPName* csName;          // the operand of cs or CS
    DPArray* csArray;        // the array the space was loaded from
    const char* colourant;   // Separation colourant ("All", "None" or a name)
    DPMatrix patternMatrix;  // the current matrix when scn or SCN ran
};

// Names of a kind: "DeviceGray" … ("UNKNOWN" beyond 13), the interned name
// of that text, and the short form ("Gray", "RGB", … "Bad").
const char* dpColourSpaceKindStr(uint8_t kind);
DPName* dpColourSpaceKindName(uint8_t kind);
const char* dpColourSpaceShortName(uint8_t kind);
// The kind named (0 when unknown), the inline-image short forms included;
// writes the component count for the kinds that fix it (else 0).
uint8_t dpColourSpaceKindFromName(const char* name, int32_t* count);

// Loads the space named by the value (a name or an array) into the colour:
// kind, count and chain. 0 or the error code (3, 12, 15, 35 or the function
// loader's); the colour keeps what was filled in before a failure.
int dpColourSpaceLoad(DPPage* page, const DPObj* value, DPColour* colour);
// The Indexed part of loading (hival clamped into 0..255).
int dpColourSpaceLoadIndexed(DPPage* page, DPColour* colour);
// Reads the Indexed table on first use (a short table is zero-filled) and
// pre-converts it along the chain; 0 or the error code.
int dpColourLoadIndexedLookup(DPPage* page, DPColour* colour);
// Converts the base's table into its own base's space; 0 or the error code.
int dpColourReadIndexedTable(DPPage* page, DPColour* base);
// The record along the Indexed colour's chain whose kind is 1..7, which
// holds the table to look an index up in; none on failure.
DPColour* dpColourIndexedLookup(DPPage* page, DPColour* colour);
// The colour's values in its base space (at most DP_COLOUR_MAX_COMPS go to
// out); 0 or error 52.
int dpColourApplyTintTransform(DPParseContext* ctx, DPColour* colour, float* out);

// A zeroed record in the arena (the entry count copied from the template);
// none without memory.
DPColour* dpColourCreate(KVNChain* arena, const DPColour* tmpl);
// A heap copy with a heap copy of the base chain (tint transform and lookup
// table shared); none without memory. dpColourFree frees such a copy.
DPColour* dpColourCopy(const DPColour* colour);
void dpColourFree(DPColour* colour);
// 0 when equal, 1 otherwise (Indexed, Pattern and Shade colours are equal
// only to themselves; components within 0.0005).
int dpColourCompare(const DPColour* a, const DPColour* b);
void dpColourSetRGB(DPColour* colour, uint32_t rgb);
// A DeviceRGB colour of the three components (0 to 1).
DPColour dpColourRGB(float r, float g, float b);
void dpColourSetBlack(DPColour* colour);
void dpColourSetRed(DPColour* colour);

// The colour operators.
int dpfSetGrayFill(DPParseContext* ctx);
int dpfSetGrayStroke(DPParseContext* ctx);
int dpfSetRGBColourFill(DPParseContext* ctx);
int dpfSetRGBColourStroke(DPParseContext* ctx);
int dpfSetCMYKColourFill(DPParseContext* ctx);
int dpfSetCMYKColourStroke(DPParseContext* ctx);
int dpfSetFillColourspace(DPParseContext* ctx);
int dpfSetStrokeColourspace(DPParseContext* ctx);
int dpfSetColourFill(DPParseContext* ctx);
int dpfSetColourStroke(DPParseContext* ctx);
int dpfSetColourFillPattern(DPParseContext* ctx);
int dpfSetColourStrokePattern(DPParseContext* ctx);
// Installs them in the operator table; 0 or the error code.
int dpColourRegisterOperators();
