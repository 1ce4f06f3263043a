// Free-form triangle meshes (shading type 4): the shading dictionary checked,
// its colour space and Decode ranges loaded, and the vertex stream unpacked
// field by field into vertices with their colours, which the rasteriser
// fills as Gouraud-shaded triangles (the flags say how triangles share
// edges; the rasteriser reads them).
//
// Every bit width the format allows is read (coordinates 1 to 32 bits,
// components 1 to 16, flags 2, 4 or 8), each vertex from a byte boundary.
// With a Function, each vertex carries one parameter, mapped by its Decode
// range, and takes its colour from the functions; the parameter is kept.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPFunction;

struct DPGouraudVertex {
    uint32_t flag;
    float x, y;  // shading space
    DPColour colour;
    float t;  // the parameter of a shading with a Function; 0 otherwise
};

// Mesh record: gouraudShadeCreate, gouraudShadeFree.
struct DPGouraudShade {
    int32_t bitsPerCoordinate;
    int32_t bitsPerComponent;
    int32_t bitsPerFlag;
    float* decode;  // heap; x range, y range, a range per value read
    int32_t decodeCount;
    DPColour colourTemplate;  // the space and component count; copied into every vertex
    KVNBuff* vertexBuffer;
    DPGouraudVertex* vertices;  // the buffer's data once the whole stream was read
    int32_t vertexCount;
    DPFunction* functions[256];
    int32_t functionCount;
};

// A bit reader over a stream's decoded data.
struct DPMeshBits {
    DPStream* stream;
    uint8_t buffer[4096];
    uint32_t have;    // bytes in buffer
    uint32_t pos;     // next byte
    uint32_t bitPos;  // bits of buffer[pos] already taken (0..7)
    int ended;
};

DPGouraudShade* gouraudShadeCreate();
void gouraudShadeFree(DPGouraudShade* record);
// Checks the dictionary and loads widths, colour space, Decode and Function.
// 0, error 15 (a missing dictionary, a width the format does not allow, a
// Decode with too few numbers), 3 (the colour space) or the lookup's error.
int gouraudShadeReadDict(DPPage* page, DPGouraudShade* record, DPDict* shading);
// Reads every vertex; a vertex cut short fails with error 11. A flag that
// cannot be read is the end of the mesh. 0 or the error code.
int gouraudShadeLoad(DPPage* page, DPGouraudShade* record, DPStream* stream);
int32_t gouraudShadeGetCount(const DPGouraudShade* record);
// 0, or error 19 for an index outside the vertices.
int dpGouraudGetVertex(const DPGouraudShade* record, int32_t index, uint32_t* flag, float* x,
                       float* y, DPColour* colour);
// The next field of `width` bits (1 to 32), most significant bit first;
// 0, or error 36 at the end of the data.
int gouraudShadeReadValue(DPMeshBits* bits, int32_t width, uint32_t* out);
