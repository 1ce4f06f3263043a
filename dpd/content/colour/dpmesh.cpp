// The vertex stream is read through a small buffer: a mesh that claims more
// vertices than its data holds simply ends where the data ends, and memory
// grows only with what was read.
#include "dpd/content/colour/dpmesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpshading.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "global/core/kvnerror.h"

namespace {

// A real number counts as not found even when its value is whole, and so does a key that is
// absent. The 0 returned then is no signal by itself, so callers test the flag.
int32_t intEntry(DPDOC* doc, DPDict* dict, const char* key, bool* found) {
    DPObj* v = dpDocDictValue(doc, dict, key);
    *found = v && v->type == DP_INT;
    return *found ? v->u.i : 0;
}

// Overwrites the whole buffer, so it may run only once pos has reached have. An empty read and a
// failed one both set ended, and later calls then return false without touching the stream again.
bool refill(DPMeshBits* b) {
    if (b->ended) return false;
    int64_t n = dpStreamRead(b->stream, b->buffer, sizeof b->buffer);
    if (n <= 0) {
        b->ended = 1;
        return false;
    }
    b->have = uint32_t(n);
    b->pos = 0;
    b->bitPos = 0;
    return true;
}

// Drops the rest of a partly read byte: every vertex starts on a byte.
void alignToByte(DPMeshBits* b) {
    // A vertex that ended exactly on a byte has bitPos 0 with pos already advanced, so nothing is
    // skipped. One of 52 bits leaves 4 bits of its seventh byte unread, and those are dropped.
    if (b->bitPos) {
        b->bitPos = 0;
        b->pos++;
    }
}

// Raw 0 gives d0 and the largest raw value gives d1. With 8 bits and a range of 0 to 10, raw 51
// becomes 51 * 10 / 255 = 2. The arithmetic is in double because a float cannot hold every 32-bit
// raw value exactly.
float mapValue(uint32_t raw, int32_t bits, float d0, float d1) {
    double max = bits >= 32 ? 4294967295.0 : double((uint64_t(1) << bits) - 1);
    return float(d0 + double(raw) * (double(d1) - d0) / max);
}

}  // namespace

DPGouraudShade* gouraudShadeCreate() {
    auto* r = static_cast<DPGouraudShade*>(kvnMalloc(sizeof(DPGouraudShade), "gouraudShadeCreate"));
    if (!r) return nullptr;
    // The zeroed decode pointer is what gouraudShadeLoad takes as a dictionary not yet read, and
    // it lets gouraudShadeFree run on a record that was never filled.
    memset(static_cast<void*>(r), 0, sizeof(DPGouraudShade));
    r->vertexBuffer = kvnBufferCreateX(__FILE__, __LINE__);
    if (!r->vertexBuffer) {
        free(r);
        return nullptr;
    }
    return r;
}

void gouraudShadeFree(DPGouraudShade* record) {
    if (!record) return;
    // The vertices pointer refers to this buffer's data, so it has no free of its own. The
    // functions belong to the document's arena and are left alone.
    kvnBufferFree(record->vertexBuffer);
    free(record->decode);
    free(record);
}

int gouraudShadeReadDict(DPPage* page, DPGouraudShade* record, DPDict* shading) {
    if (!shading) return KVN_FAIL(KVN_ERR_NOT_EXIST, "shade dict missing for gouraud shade");
    DPDOC* doc = page ? page->doc : dpDictGetDoc(shading);
    bool found = false;
    record->bitsPerCoordinate = intEntry(doc, shading, "BitsPerCoordinate", &found);
    if (!found) return KVN_FAIL(KVN_ERR_MISSING_KEY, "Missing key BitsPerCoordinate");
    if (record->bitsPerCoordinate < 1 || record->bitsPerCoordinate > 32)
        return KVN_FAIL(KVN_ERR_NOT_EXIST,
                        "bits per coordinate implementation for Gourad shade missing");
    record->bitsPerComponent = intEntry(doc, shading, "BitsPerComponent", &found);
    if (!found) return KVN_FAIL(KVN_ERR_MISSING_KEY, "Missing key BitsPerComponent");
    DPObj* cs = dpDocDictValue(doc, shading, "ColorSpace");
    DPColour colour{};
    if (!cs || dpColourSpaceLoad(page, cs, &colour) != 0)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "gouraud shade colourspace");
    // Stored only after the colour space has loaded, so a failed load leaves the record's earlier
    // template in place.
    record->colourTemplate = colour;
    if (record->bitsPerComponent < 1 || record->bitsPerComponent > 16)
        return KVN_FAIL(KVN_ERR_NOT_EXIST,
                        "bits per component implementation for Gourad shade missing");
    record->bitsPerFlag = intEntry(doc, shading, "BitsPerFlag", &found);
    if (!found) return KVN_FAIL(KVN_ERR_MISSING_KEY, "Missing key BitsPerFlag");
    if (record->bitsPerFlag != 2 && record->bitsPerFlag != 4 && record->bitsPerFlag != 8)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "bits per flag implementation for Gourad shade missing");
    DPObj* decode = dpDocDictValue(doc, shading, "Decode");
    if (!decode || decode->type != DP_ARRAY)
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "Missing key Decode");
    int32_t n = dpArrayLen(decode->u.array);
    // Reading a second dictionary into the same record replaces the earlier array. An empty Decode
    // still gets room for one float, so a null result can only mean that the allocation failed.
    free(record->decode);
    record->decode =
        static_cast<float*>(kvnMalloc(size_t(n > 0 ? n : 1) * sizeof(float), "loadDecodeArray"));
    if (!record->decode) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    record->decodeCount = n;
    for (int32_t i = 0; i < n; i++) {
        DPObj* e = dpDocResolve(doc, dpArrayGetObj(decode->u.array, i));
        if (!e || (e->type != DP_INT && e->type != DP_REAL))
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Decode element %d is no number", int(i));
        record->decode[i] = dpObjNumberToFloat(e);
    }
    // A count of 0 selects one value per colour component, both in the length check below and in
    // gouraudShadeLoad.
    record->functionCount = 0;
    if (dpDocDictValue(doc, shading, "Function")) {
        if (int rc = dpT2PLoadFunctions(page, shading, record->functions, &record->functionCount))
            return rc;
    }
    // A Function makes one parameter per vertex, else one value per colour
    // component.
    int32_t values = record->functionCount ? 1 : record->colourTemplate.count;
    // Three colour components without a Function need 4 + 6 = 10 numbers, and a Function needs 6.
    // gouraudShadeLoad indexes decode without a check of its own and relies on this one. Surplus
    // numbers are accepted and ignored.
    if (n < 4 + 2 * values)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Decode for Gourad shade has %d numbers, needs %d",
                        int(n), int(4 + 2 * values));
    return 0;
}

int gouraudShadeReadValue(DPMeshBits* b, int32_t width, uint32_t* out) {
    uint64_t value = 0;
    int32_t need = width;
    while (need > 0) {
        // Checked for every byte, so a field may straddle two buffer fills. When the data ends
        // inside a field, the bits already taken are lost and out is not written.
        if (b->pos >= b->have && !refill(b)) return KVN_FAIL(KVN_ERR_PARSE, "Cannot parse stream");
        uint32_t left = 8 - b->bitPos;
        uint32_t take = uint32_t(need) < left ? uint32_t(need) : left;
        uint32_t byte = b->buffer[b->pos];
        // With 2 bits of 0xB4 (10110100) already taken and 4 needed, left is 6 and the shift is 2,
        // giving 101101. The mask keeps 1101, which is 13.
        uint32_t bits = (byte >> (left - take)) & ((1u << take) - 1);
        // Earlier bits move up to make room: a 12-bit field over the bytes 0xAB 0xC0 becomes 0xAB,
        // then 0xABC.
        value = (value << take) | bits;
        need -= int32_t(take);
        b->bitPos += take;
        if (b->bitPos == 8) {
            b->bitPos = 0;
            b->pos++;
        }
    }
    *out = uint32_t(value);
    return 0;
}

int gouraudShadeLoad(DPPage* page, DPGouraudShade* record, DPStream* stream) {
    if (!stream) return KVN_FAIL(KVN_ERR_NOT_EXIST, "stream missing for gouraud shade");
    if (!record->decode) return KVN_FAIL(KVN_ERR_NOT_EXIST, "shade dict missing for gouraud shade");
    // Cleared before the buffer is reset, because the old pointer refers to its data. If loading
    // fails, the count stays 0 and dpGouraudGetVertex refuses every index.
    record->vertices = nullptr;
    record->vertexCount = 0;
    kvnBufferReset(record->vertexBuffer);
    if (int rc = dpStreamReset(stream)) return rc;
    // The reader's buffer is large; it lives on the heap.
    auto* bits = static_cast<DPMeshBits*>(kvnMalloc(sizeof(DPMeshBits), "gouraudShadeLoad"));
    if (!bits) {
        dpStreamCloseFeeds(stream);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // With have and pos both 0, the first field read triggers a refill.
    memset(bits, 0, sizeof *bits);
    bits->stream = stream;
    DPParseContext* ctx = page ? page->parseContext : nullptr;
    const float* d = record->decode;
    const int32_t comps = record->functionCount ? 1 : record->colourTemplate.count;
    int rc = 0;
    for (;;) {
        DPGouraudVertex v{};
        v.colour = record->colourTemplate;
        alignToByte(bits);
        uint32_t raw = 0;
        if (gouraudShadeReadValue(bits, record->bitsPerFlag, &raw) != 0) {
            // rc stays 0, so the vertices gathered so far are kept, and the error recorded by the
            // failed read must not outlive a successful load.
            kvnErrorClear();  // the end of the data at a flag ends the mesh
            break;
        }
        v.flag = raw;
        uint32_t rx = 0, ry = 0;
        if (gouraudShadeReadValue(bits, record->bitsPerCoordinate, &rx) != 0 ||
            gouraudShadeReadValue(bits, record->bitsPerCoordinate, &ry) != 0) {
            rc = KVN_FAIL(KVN_ERR_READ_FAILED, "unexpected end of stream for gouraud shade");
            break;
        }
        v.x = mapValue(rx, record->bitsPerCoordinate, d[0], d[1]);
        v.y = mapValue(ry, record->bitsPerCoordinate, d[2], d[3]);
        for (int32_t i = 0; i < comps && rc == 0; i++) {
            uint32_t rc0 = 0;
            if (gouraudShadeReadValue(bits, record->bitsPerComponent, &rc0) != 0) {
                rc = KVN_FAIL(KVN_ERR_READ_FAILED, "unexpected end of stream for gouraud shade");
                break;
            }
            float value = mapValue(rc0, record->bitsPerComponent, d[4 + 2 * i], d[5 + 2 * i]);
            if (record->functionCount) {
                v.t = value;
            } else if (i < DP_COLOUR_MAX_COMPS) {
                // A component beyond the array's capacity is still read, which keeps the bit
                // position right for the fields after it; only the store is skipped.
                v.colour.comps[i] = value;
            }
        }
        if (rc) break;
        if (record->functionCount) {
            // Runs after the loop because it needs the finished parameter, and writes the result
            // over the template's colour.
            rc = dpShadingEvalFunctions(ctx, record->functions, record->functionCount, &v.colour,
                                        v.t);
            if (rc) break;
        }
        if (kvnBufferAddData(record->vertexBuffer, &v, sizeof v)) {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
    }
    free(bits);
    dpStreamCloseFeeds(stream);
    if (rc) return rc;
    // Taken only after the last append, since a growing buffer may move its data.
    record->vertices = static_cast<DPGouraudVertex*>(kvnBufferGetData(record->vertexBuffer));
    record->vertexCount =
        int32_t(kvnBufferGetLength(record->vertexBuffer) / sizeof(DPGouraudVertex));
    return 0;
}

int32_t gouraudShadeGetCount(const DPGouraudShade* record) {
    return record ? record->vertexCount : 0;
}

int dpGouraudGetVertex(const DPGouraudShade* record, int32_t index, uint32_t* flag, float* x,
                       float* y, DPColour* colour) {
    if (!record || index < 0 || index >= record->vertexCount)
        return KVN_FAIL(KVN_ERR_RANGE, "dpGouraudGetVertex index greater than count");
    const DPGouraudVertex& v = record->vertices[index];
    // Each output is optional, and none is written when the index is refused.
    if (flag) *flag = v.flag;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (colour) *colour = v.colour;
    return 0;
}
