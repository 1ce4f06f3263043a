// Image files as image XObjects: reading through the image readers, the
// image stream and its data files, the soft mask, the ICC colour space and
// the profile read back.
#include "dpd/content/dpimagefile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/image/kvnbmp.h"
#include "global/image/kvnjpeg.h"
#include "global/image/kvnpng.h"
#include "global/image/kvntiff.h"
#include "global/io/kvnfile.h"

namespace {

// Largest single read in readPieces and also the size of its scratch buffer. A read larger than
// the buffer would overrun it.
constexpr uint32_t kPiece = 65536;

// Anything other than 3 or 4 components is named DeviceGray, so callers that need a strict count
// must check it themselves, as dpImageCreateXObjectFromSamples does.
const char* deviceSpace(int32_t components) {
    return components == 4 ? "DeviceCMYK" : components == 3 ? "DeviceRGB" : "DeviceGray";
}

// A new temporary file, listed with the document's temporary files; 0 or 16.
int newTempFile(DPDOC* doc, char* path) {
    if (kvnTempFile(path) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "unable to create temporary file for an image");
    return dpDocAddTempFile(doc, path);
}

// The written file deflated into the stream; the compressed file (whose
// name may differ) is listed too. 0 or the error code.
int compressInto(DPDOC* doc, char* path, DPStream* stream, const char* tag) {
    DPStream* s = _compressFile(doc, path, KVN_PATH_SIZE, stream, tag);
    // Listed before the result is tested, so the file is on the document's list even when
    // compression failed. The path is both input and output here, and callers should not expect it
    // to name the raw file afterwards.
    if (int rc = dpDocAddTempFile(doc, path)) return rc;
    if (!s) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    return 0;
}

// Returns a stream that already has a dictionary, so callers use s->dict without a test. When
// either part cannot be made the error is set and the result is null.
DPStream* newStream(DPDOC* doc) {
    DPStream* s = dpStreamCreate(doc, doc->arena);
    DPDict* d = s ? dpDictCreate(doc) : nullptr;
    if (!d) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImageCreateXObject");
        return nullptr;
    }
    dpStreamSetDict(s, d);
    return s;
}

// The chain stops at the first key that fails, leaving the earlier ones in the dictionary. The
// callers then give up the stream as a whole.
int putImageKeys(DPDict* d, int32_t width, int32_t height, int32_t bits, const char* space) {
    if (dpDictPutNameStr(d, "Type", "XObject") || dpDictPutNameStr(d, "Subtype", "Image") ||
        dpDictPutInt(d, "Width", width) || dpDictPutInt(d, "Height", height) ||
        dpDictPutInt(d, "BitsPerComponent", bits) || dpDictPutNameStr(d, "ColorSpace", space))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

// The JPEG file's bytes as the stream's data: copied into a file of the
// document first, so that the input may be moved or deleted before the save.
int attachJpeg(DPDOC* doc, KVNDecodedImage* image, const char* path, DPStream* s) {
    char copy[KVN_PATH_SIZE];
    if (int rc = newTempFile(doc, copy)) return rc;
    // The path recorded in the decoded image goes first; the caller's path serves when that one is
    // empty.
    const char* source = image->path[0] ? image->path : path;
    if (kvnFileCopy(source, copy, nullptr) != 0) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    // Measured on the copy, because that is the file the stream will read.
    int64_t size = kvnFileSize(copy);
    // Length is stored as a 32-bit integer, which sets the upper limit. An empty file or a failed
    // size query is refused by the same test.
    if (size <= 0 || size > INT32_MAX)
        return KVN_FAIL(KVN_ERR_RANGE, "JPEG file '%s' of %lld bytes", path, (long long)size);
    // The bytes stay JPEG-compressed, so the DCTDecode filter is named here instead of deflating
    // them as attachSamples does.
    if (dpDictPutInt(s->dict, "Length", int32_t(size)) ||
        dpDictPutNameStr(s->dict, "Filter", "DCTDecode"))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    s->offset = 0;
    s->length = uint64_t(size);
    if (int rc = dpStreamOpenFile(doc, s, copy)) return rc;
    dpStreamSetMarked(s, 1);
    return dpStreamMakeIndirect(doc, s);
}

// Raw samples written by the reader's writer, then deflated into the stream.
int attachSamples(DPDOC* doc, KVNDecodedImage* image, DPStream* stream,
                  int (*write)(KVNDecodedImage*, const char*), const char* tag) {
    if (!doc || !image || !stream) return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s", tag);
    char path[KVN_PATH_SIZE];
    if (int rc = newTempFile(doc, path)) return rc;
    if (int rc = write(image, path)) return kvnErrorOr(rc);
    return compressInto(doc, path, stream, tag);
}

int attachIcc(DPDOC* doc, KVNDecodedImage* image, DPStream* stream) {
    uint32_t length = 0;
    const uint8_t* icc = kvnTIFFImageGetICC(image, &length);
    // An image without a profile is no error; it keeps the device colour space it was given.
    if (!icc || !length) return 0;
    char path[KVN_PATH_SIZE];
    if (int rc = newTempFile(doc, path)) return rc;
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
    bool written = fwrite(icc, 1, length, f) == length;
    // fclose comes first in the test so that the file is closed even after a short write. Buffered
    // data may fail to reach the disk only at this point, so its result counts as well.
    if (fclose(f) != 0 || !written)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Short write to '%s'", path);
    DPStream* profile = newStream(doc);
    if (!profile) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = compressInto(doc, path, profile, "addIccProfieToStreamDict")) return rc;
    // N has to match the number of components per sample. Alternate names the device space for
    // readers that cannot use the profile.
    if (dpDictPutInt(profile->dict, "N", image->components) ||
        dpDictPutNameStr(profile->dict, "Alternate", deviceSpace(image->components)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Builds the two-element array [/ICCBased profile], the form that dpImageDictGetIccStream
    // looks for when reading a profile back.
    DPArray* array = dpArrayCreate(doc, 0);
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj name, ref;
    dpObjSetName("ICCBased", &name);
    dpObjSetRef(dpStreamGetId(profile), &ref);
    if (dpArrayAppend(array, &name) || dpArrayAppend(array, &ref))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    dpObjSetArray(array, &v);
    DPObjId id = 0;
    if (!dpDocAddObj(doc, &v, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The image's dictionary is touched last, so a failure in any step above leaves its device
    // colour space in place.
    return dpDictPutRef(stream->dict, "ColorSpace", id);
}

// Reads the stream in pieces into `into` (none: only counts), never past
// `limit` bytes; the count, or -1 when the stream cannot be reset.
int64_t readPieces(DPStream* s, uint8_t* into, int64_t limit) {
    // Starting from a reset lets the same stream be read twice, first to count and then to fill a
    // buffer of that size.
    if (dpStreamReset(s)) return -1;
    std::unique_ptr<uint8_t[]> scratch;
    if (!into) scratch.reset(new (std::nothrow) uint8_t[kPiece]);
    // Lack of memory for the scratch buffer also gives -1, so a negative result does not always
    // mean a failed reset.
    if (!into && !scratch) return -1;
    int64_t total = 0;
    while (total < limit) {
        // With a limit of 70000 the first read asks for 65536 bytes and the second for 4464, so
        // `into` needs room for `limit` bytes and no more.
        uint32_t want = uint32_t(std::min<int64_t>(kPiece, limit - total));
        int64_t got = dpStreamRead(s, into ? into + total : scratch.get(), want);
        // A read error and the end of the data are treated alike: the bytes counted so far are the
        // result. A read shorter than asked for also ends the loop.
        if (got <= 0) break;
        total += got;
        if (uint32_t(got) < want) break;
    }
    return total;
}

// JPEG files are embedded unread past their header: one cut short (no end
// marker among its last bytes) would be saved as a damaged image.
bool jpegIsWhole(FILE* f) {
    constexpr long kTail = 4096;
    if (fseek(f, 0, SEEK_END) != 0) return false;
    long size = ftell(f);
    // For a file of 10000 bytes the tail starts at 5904; a file of up to 4096 bytes is read whole.
    long from = size > kTail ? size - kTail : 0;
    // The lower bound also catches ftell's -1, and it guarantees a non-empty tail, so tail.size()
    // - 1 below cannot wrap around.
    if (size < 4 || fseek(f, from, SEEK_SET) != 0) return false;
    std::vector<uint8_t> tail(size_t(size - from));
    if (fread(tail.data(), 1, tail.size(), f) != tail.size()) return false;
    // Searches backwards for the end marker FF D9 anywhere in the tail, so a file with some extra
    // bytes after the marker still passes.
    for (size_t i = tail.size() - 1; i > 0; i--)
        if (tail[i - 1] == 0xFF && tail[i] == 0xD9) return true;
    return false;
}

}  // namespace

int dpImageFileIsTiff(const char* path) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) return 0;
    unsigned char head[4] = {};
    // Both byte orders are accepted, little-endian II and big-endian MM, each with version 42
    // ('*', classic TIFF) or 43 ('+', BigTIFF). A file shorter than four bytes is not a TIFF.
    bool tiff = fread(head, 1, 4, f) == 4 &&
                ((memcmp(head, "II*\0", 4) == 0) || (memcmp(head, "MM\0*", 4) == 0) ||
                 (memcmp(head, "II+\0", 4) == 0) || (memcmp(head, "MM\0+", 4) == 0));
    fclose(f);
    return tiff ? 1 : 0;
}

KVNDecodedImage* dpImageReadFile(DPDOC* doc, const char* path) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "File Does Not Exist");
        return nullptr;
    }
    KVNDecodedImage* image = kvnJPEGDecodeFeedCreate(f);
    // Runs while f is still open, and moves its position. The file is closed right afterwards, so
    // attachJpeg later goes back to the file by its path.
    bool whole = image && jpegIsWhole(f);
    fclose(f);
    if (image && whole) return image;
    if (image) {
        // A truncated JPEG ends here and is not offered to the other readers, whose complaint
        // would hide the real reason.
        kvnJPEGImageFree(image);
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "The file: \"%s\" is a JPEG file cut short", path);
        return nullptr;
    }
    kvnErrorClear();  // not a JPEG file: the other readers start clean
    return dpImageDecodeFile(doc, path);
}

KVNDecodedImage* dpImageDecodeFile(DPDOC* doc, const char* path) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "File Does Not Exist");
        return nullptr;
    }
    // The order is PNG, TIFF, BMP. When the PNG reader returns an image, f is not closed here; it
    // is closed on the next line only after that reader has declined.
    if (KVNDecodedImage* image = kvnPNGFileDecompress(f, nullptr)) return image;
    fclose(f);
    // Starts empty so that a name in it afterwards shows that the TIFF reader made a converted
    // file. That file is listed even if no image came back.
    char converted[KVN_PATH_SIZE] = "";
    // Only a file that starts as TIFF goes to libtiff, which reports any
    // other on the standard error.
    KVNDecodedImage* image =
        dpImageFileIsTiff(path) ? kvnTIFFFileDecompress(path, converted) : nullptr;
    if (converted[0]) dpDocAddTempFile(doc, converted);
    if (image) return image;
    // A reader's refusal of a file it knows stays the answer.
    bool refused = kvnErrorCode() == KVN_ERR_IMAGE_UNSUPPORTED;
    if (!refused) kvnErrorClear();  // libtiff's complaint about a file that is no TIFF
    f = fopen(path, "rb");
    if (!f) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "File Does Not Exist");
        return nullptr;
    }
    if (!refused) {
        if ((image = kvnBMPFileDecompress(f, path))) return image;
        // The error was cleared before the BMP reader ran, so the code seen here is its own.
        // Exceeding a limit counts as a refusal too, while other codes give way to the general
        // message below.
        refused = kvnErrorCode() == KVN_ERR_IMAGE_UNSUPPORTED || kvnErrorCode() == KVN_ERR_LIMIT;
    }
    fclose(f);
    if (refused) return nullptr;
    KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "The file: \"%s\" is not a valid/supported format", path);
    return nullptr;
}

void dpImageFileFree(KVNDecodedImage* image) {
    if (!image) return;
    // Each reader has its own release function, chosen by kind. A new kind needs a case here and
    // another in dpImageCreateXObject.
    switch (image->kind) {
    case KVN_IMAGE_JPEG: kvnJPEGImageFree(image); break;
    case KVN_IMAGE_TIFF: kvnTIFFImageFree(image); break;
    case KVN_IMAGE_PNG: kvnPNGImageFree(image, 1); break;
    case KVN_IMAGE_BMP: kvnBMPImageFree(image); break;
    default: break;
    }
}

DPStream* dpImageCreateXObject(DPPage* page, KVNDecodedImage* image, const char* path,
                               DPDict** dictOut) {
    DPDOC* doc = page ? page->doc : nullptr;
    if (!doc || !image) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "dpImageCreateXObject");
        return nullptr;
    }
    DPStream* s = newStream(doc);
    if (!s) return nullptr;
    // The keys go in before the data because the TIFF path may replace ColorSpace with a profile;
    // written afterwards, they would undo that.
    if (putImageKeys(s->dict, image->width, image->height, image->bitsPerComponent,
                     deviceSpace(image->components)))
        return nullptr;
    int rc = 0;
    switch (image->kind) {
    case KVN_IMAGE_JPEG: rc = attachJpeg(doc, image, path, s); break;
    case KVN_IMAGE_PNG: rc = dpInsertPNGFileStream(doc, image, s); break;
    case KVN_IMAGE_BMP: rc = dpInsertBMPFileStream(doc, image, s); break;
    case KVN_IMAGE_TIFF: rc = dpInsertTIFFAlphaFileStream(doc, image, s); break;
    default: break;
    }
    // On failure dictOut is left untouched, so callers have to test the returned stream first.
    if (rc) return nullptr;
    if (dictOut) *dictOut = s->dict;
    return s;
}

DPStream* dpImageCreateXObjectFromSamples(DPDOC* doc, const uint8_t* samples, int32_t width,
                                          int32_t height, int32_t components, DPDict** dictOut) {
    // The component counts allowed are those for which deviceSpace has an exact name. The samples
    // must be 8 bits each without row padding, since the length is computed on that basis.
    if (!doc || !samples || width <= 0 || height <= 0 ||
        (components != 1 && components != 3 && components != 4)) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "dpImageCreateXObjectFromSamples");
        return nullptr;
    }
    DPStream* s = newStream(doc);
    if (!s) return nullptr;
    if (putImageKeys(s->dict, width, height, 8, deviceSpace(components))) return nullptr;
    // Each factor is widened before multiplying: 30000 x 30000 x 3 is 2,700,000,000, which does
    // not fit in an int32_t.
    const size_t length = size_t(width) * size_t(height) * size_t(components);
    if (!dpStreamLoadFromBytes(doc, samples, length, s)) return nullptr;
    if (dictOut) *dictOut = s->dict;
    return s;
}

int dpInsertPNGFileStream(DPDOC* doc, KVNDecodedImage* image, DPStream* stream) {
    return attachSamples(doc, image, stream, kvnPNGWriteDataToFile, "dpInsertPNGFileStream");
}

int dpInsertBMPFileStream(DPDOC* doc, KVNDecodedImage* image, DPStream* stream) {
    return attachSamples(doc, image, stream, kvnBMPWriteDataToFile, "dpInsertBMPFileStream");
}

int dpInsertTIFFAlphaFileStream(DPDOC* doc, KVNDecodedImage* image, DPStream* stream) {
    if (int rc = attachSamples(doc, image, stream, stripAlphaFileFromTiffBuffer,
                               "dpInsertTIFFAlphaFileStream"))
        return rc;
    if (int rc = attachIcc(doc, image, stream)) {
        // The image is whole without its profile: it keeps its device space.
        dpDictPutNameStr(stream->dict, "ColorSpace", deviceSpace(image->components));
        return rc;
    }
    return 0;
}

// The slot is only read. The stream it points to must exist already, because the mask is attached
// to that stream's dictionary.
int dpImageAddSoftmask(DPDOC* doc, KVNDecodedImage* image, DPStream** slot) {
    DPStream* target = slot ? *slot : nullptr;
    if (!doc || !image || !image->alpha || !target)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpImageAddSoftmask");
    // One alpha byte per pixel, with the product taken in 64 bits.
    int64_t count = int64_t(image->width) * image->height;
    char path[KVN_PATH_SIZE];
    if (int rc = newTempFile(doc, path)) return rc;
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
    bool written = int64_t(fwrite(image->alpha, 1, size_t(count), f)) == count;
    if (fclose(f) != 0 || !written)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Short write of the alpha samples to '%s'", path);
    DPStream* mask = newStream(doc);
    if (!mask) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = compressInto(doc, path, mask, "dpImageAddSoftmask")) return rc;
    if (putImageKeys(mask->dict, image->width, image->height, 8, "DeviceGray"))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Done last, so that a failure while building the mask leaves the image without an SMask entry
    // rather than with an incomplete one.
    return dpDictPutRef(target->dict, "SMask", dpStreamGetId(mask));
}

uint8_t* dpImageDictGetIccStream(DPDOC* doc, DPDict* dict, int64_t* size) {
    // Set first, so each early return below reports a size of 0 along with the null result.
    if (size) *size = 0;
    // The colour space and the profile inside it may both be indirect references, so each is
    // resolved before its type is tested.
    DPObj* cs = dict ? dpDocResolve(doc, dpDictRawValue(dict, "ColorSpace")) : nullptr;
    if (!cs || cs->type != DP_ARRAY || dpArrayLen(cs->u.array) != 2) return nullptr;
    if (!dpObjIsName(dpArrayGetObj(cs->u.array, 0), "ICCBased")) return nullptr;
    DPObj* v = dpDocResolve(doc, dpArrayGetObj(cs->u.array, 1));
    if (!v || v->type != DP_STREAM || !v->u.stream) return nullptr;
    DPStream* s = v->u.stream;
    KVN_ON_EXIT { dpStreamCloseFeeds(s); };
    // Counting may go one byte past the maximum. A count of the maximum plus one then shows that
    // the profile is too large, without reading the rest of it.
    int64_t counted = readPieces(s, nullptr, DP_IMAGE_ICC_MAX_BYTES + 1);
    if (counted < 0) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImageDictGetIccStream loadStreamToBuffer tempBuff");
        return nullptr;
    }
    if (counted > DP_IMAGE_ICC_MAX_BYTES) {
        KVN_ERROR(KVN_ERR_LIMIT, "ICC profile above %lld bytes", (long long)DP_IMAGE_ICC_MAX_BYTES);
        return nullptr;
    }
    // An empty profile still gets one byte, so it yields a non-null buffer with size 0. The caller
    // owns the buffer and releases it with free.
    auto* buffer = static_cast<uint8_t*>(malloc(size_t(counted > 0 ? counted : 1)));
    if (!buffer) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpImageDictGetIccStream loadStreamToBuffer buff");
        return nullptr;
    }
    // The second pass is limited to the counted bytes, which is the size of the buffer. It may
    // deliver fewer, so the size reported is what this pass read.
    int64_t read = readPieces(s, buffer, counted);
    if (read < 0) {
        free(buffer);
        return nullptr;
    }
    if (size) *size = read;
    return buffer;
}
