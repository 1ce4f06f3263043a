/*
 * Gives the image layer access to picture records, dictionaries and streams through one table of
 * functions. A Decode array comes out as plain kind and value pairs, and sample data either as a
 * block already in memory or through a stream that is opened, read and then closed.
 */
#include "dpd/content/image/dpimagedecode.h"

#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

KVNDecodeValues* dpImageDecodeValues(DPVisObj* image) {
    DPPicInfo* info = dpImageGetPicInfo(image);
    return info && info->data ? &info->data->decode : nullptr;
}

// A value that is not an array gives 0, distinct from the -1 for none. The full length is returned
// even above room, so a caller has to bound its reads of elements by both.
int32_t dpImageLookupDecode(DPDict* dict, KVNDecodeElement* elements, int32_t room) {
    DPObj* value = dpDictValue(dict, "Decode");
    // Inline images use the short key.
    if (!value) value = dpDictValue(dict, "D");
    if (!value || value->type == DP_NULL) return -1;
    if (value->type != DP_ARRAY) return 0;
    DPArray* array = value->u.array;
    int32_t count = dpArrayLen(array);
    for (int32_t i = 0; i < count && i < room; i++) {
        DPObj* e = dpArrayGetObj(array, i);
        // Kind 0 stays for an element that is not a number; 1 marks an integer, 2 a real.
        elements[i].kind = 0;
        elements[i].value = 0;
        if (e && e->type == DP_INT) {
            elements[i].kind = 1;
            elements[i].value = float(e->u.i);
        } else if (e && e->type == DP_REAL) {
            elements[i].kind = 2;
            elements[i].value = e->u.r;
        }
    }
    return count;
}

void dpPictureSize(DPPicInfo* picture, int32_t* width, int32_t* height) {
    // A combined run of thin images shows the run's size; the data are the
    // first image's own.
    *width = picture ? (picture->savedWidth ? picture->savedWidth : picture->width) : 0;
    *height = picture ? (picture->savedHeight ? picture->savedHeight : picture->height) : 0;
}

// All or nothing: with 100 bytes held, a request for 101 gives null, not a short block.
const uint8_t* dpPictureBytes(DPPicInfo* picture, int64_t wanted) {
    DPImageData* data = picture ? picture->data : nullptr;
    if (!data || !data->data || wanted <= 0 || data->dataLength < wanted) return nullptr;
    return data->data;
}

void* dpPictureStreamOpen(DPObj* data) { return dpObjGetStream(data); }

int64_t dpPictureStreamRead(void* stream, void* buffer, uint32_t count) {
    return dpStreamRead(static_cast<DPStream*>(stream), buffer, count);
}

void dpPictureStreamClose(void* stream) { dpStreamCloseFeeds(static_cast<DPStream*>(stream)); }

// Entries are matched by position, so their order has to follow the members of
// KVNImageEngineHooks.
const KVNImageEngineHooks dpImageEngineHooks = {
    dpImageDecodeValues, dpImageLookupDecode, dpPictureSize,       dpPictureBytes,
    dpPictureStreamOpen, dpPictureStreamRead, dpPictureStreamClose};
