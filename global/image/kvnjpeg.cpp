/*
 * Compresses picture rows into a JPEG file through libjpeg, and separately reads the header of an
 * existing JPEG. On the writing side, open creates the file and starts the compression, rows are
 * then passed on singly, and it is the free that completes the file. A libjpeg error destroys the
 * libjpeg object and jumps back into the function that made the call; the flags left in the stream
 * and writer tell later calls what may still be used or released.
 */
#include "global/image/kvnjpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/image/kvncolor.h"

namespace {

// libjpeg reports failures through the error exit, which jumps back to the
// frame armed by the caller. Functions that arm it hold no C++ object with a
// destructor between the setjmp and the libjpeg calls.
struct ErrorReturn {
    // Must stay the first member: errorExit casts libjpeg's pointer to it back to the whole
    // ErrorReturn.
    jpeg_error_mgr pub;
    jmp_buf jump;
    int32_t destroyed;  // the exit destroyed the libjpeg object
};

void errorExit(j_common_ptr info);

}  // namespace

struct KVNJPEGWriter {
    jpeg_compress_struct cinfo;
    ErrorReturn err;
    int32_t colourType;
    // Set once jpeg_create_compress has returned; until then there is nothing for finish or free
    // to release.
    int32_t created;
    // Unlike `destroyed`, the libjpeg object still exists and must be destroyed by the free, but
    // it takes no more rows.
    int32_t abandoned;
};

struct KVNJPEGReader {
    jpeg_decompress_struct dinfo;
    ErrorReturn err;
};

namespace {

// libjpeg requires that this never returns. The object is destroyed here, and `destroyed` keeps
// the cleanup code from doing it a second time after the jump.
void errorExit(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    KVN_ERROR(KVN_ERR_SYSTEM, "JPEG Compression Engine : %s", text);
    auto* err = reinterpret_cast<ErrorReturn*>(info->err);
    jpeg_destroy(info);
    err->destroyed = 1;
    longjmp(err->jump, 1);
}

// libjpeg's warnings are not failures; they are not printed either.
void outputNothing(j_common_ptr) {}

// jpeg_std_error fills in the whole table, so the two replacements have to come after it.
void setUpErrors(ErrorReturn* err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.output_message = outputNothing;
    err->destroyed = 0;
}

int engineFailed(KVNImageStream* s) {
    s->failed = 1;
    return kvnErrorOr(KVN_ERR_SYSTEM);
}

// Everything of open that calls libjpeg; answers 0 or the recorded code.
int startCompression(KVNImageStream* s, KVNJPEGWriter* w, int32_t width, int32_t height,
                     int32_t dpi, const char* comment, const char* copyright) {
    jpeg_compress_struct* c = &w->cinfo;
    // Armed anew in this function because a jump may only go to a frame that is still active; a
    // buffer set by an earlier call would be stale.
    if (setjmp(w->err.jump)) return engineFailed(s);
    c->err = &w->err.pub;
    jpeg_create_compress(c);
    w->created = 1;
    jpeg_stdio_dest(c, s->file);
    c->image_width = JDIMENSION(width);
    c->image_height = JDIMENSION(height);
    bool grey = w->colourType == KVN_COLOUR_GREY;
    // CMYK counts as three components too, since its rows are converted to RGB before libjpeg sees
    // them.
    c->input_components = grey ? 1 : 3;
    c->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Picks the file's colour space from in_color_space, so that must be set before; density,
    // progression and quality come after because this call resets them.
    jpeg_set_defaults(c);
    // Unit 1 means dots per inch, so the resolution goes in unconverted.
    c->density_unit = 1;
    c->X_density = UINT16(dpi);
    c->Y_density = UINT16(dpi);
    if (s->progressive) jpeg_simple_progression(c);
    jpeg_set_quality(c, s->quality, TRUE);
    jpeg_start_compress(c, TRUE);
    // libjpeg accepts extra markers only between the start of compression and the first row.
    if (comment) {
        jpeg_write_marker(c, JPEG_COM, reinterpret_cast<const JOCTET*>(comment),
                          unsigned(strlen(comment)));
    }
    if (copyright) {
        jpeg_write_marker(c, JPEG_COM, reinterpret_cast<const JOCTET*>(copyright),
                          unsigned(strlen(copyright)));
    }
    return 0;
}

}  // namespace

KVNImageStream* kvnJPEGStreamCreate() {
    auto* s = static_cast<KVNImageStream*>(kvnMalloc(sizeof(KVNImageStream), "Pic Info"));
    if (!s) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for jpeg stream");
        return nullptr;
    }
    // The zeroed `jpeg` and `file` are what open takes as a stream not yet opened. Quality and
    // progressive mode are read during open, so changes must be made before it.
    memset(s, 0, sizeof *s);
    s->open = kvnJPEGStreamOpen;
    s->writeRow = kvnJPEGStreamWriteRow;
    s->finish = kvnJPEGStreamFinish;
    s->free = kvnJPEGStreamFree;
    s->quality = 85;
    return s;
}

int kvnJPEGStreamOpen(KVNImageStream* s, int32_t width, int32_t height, int32_t dpi,
                      const char* comment, const char* copyright, int32_t colourType) {
    if (s->jpeg || s->file) return KVN_FAIL(KVN_ERR_NOT_READY, "JPEG stream already open");
    // Tested before the file is created, so a bad colour type leaves nothing on disk.
    if (colourType != KVN_COLOUR_GREY && colourType != KVN_COLOUR_RGB &&
        colourType != KVN_COLOUR_CMYK) {
        return KVN_FAIL(KVN_ERR_RANGE, "Invalid bit depth for jpeg stream");
    }
    s->file = kvnImageStreamCreateFile(s);
    if (!s->file) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "JPEG file '%s'", s->path);
    auto* w = static_cast<KVNJPEGWriter*>(kvnMalloc(sizeof(KVNJPEGWriter), "Pic Info"));
    if (!w) {
        s->failed = 1;
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "No memory for jpeg stream");
    }
    memset(w, 0, sizeof *w);
    // Attached before compression starts: if that fails, nothing is released here and
    // kvnJPEGStreamFree does it.
    s->jpeg = w;
    w->colourType = colourType;
    setUpErrors(&w->err);
    s->width = width;
    s->height = height;
    // Describes the caller's rows, hence 32 for CMYK although the file gets 24-bit RGB.
    s->bitsPerPixel = colourType == KVN_COLOUR_GREY ? 8 : colourType == KVN_COLOUR_RGB ? 24 : 32;
    s->rowCount = 0;
    return startCompression(s, w, width, height, dpi, comment, copyright);
}

namespace {

int writeScanline(KVNImageStream* s, KVNJPEGWriter* w, uint8_t* row) {
    if (setjmp(w->err.jump)) return engineFailed(s);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&w->cinfo, rows, 1);
    return 0;
}

void completeFile(KVNImageStream* s, KVNJPEGWriter* w) {
    if (setjmp(w->err.jump)) {
        engineFailed(s);
        return;
    }
    jpeg_finish_compress(&w->cinfo);
}

}  // namespace

int kvnJPEGStreamWriteRow(KVNImageStream* s, uint8_t* row) {
    KVNJPEGWriter* w = s ? s->jpeg : nullptr;
    if (!w || !row || s->failed || w->err.destroyed || w->abandoned) {
        return KVN_FAIL(KVN_ERR_NOT_READY, "JPEG stream not open");
    }
    if (s->rowCount >= s->height) return KVN_FAIL(KVN_ERR_RANGE, "More rows than the image holds");
    // The length is in bytes: 100 pixels make 400, of which libjpeg then reads the first 300 as
    // RGB. The caller's row is overwritten.
    if (w->colourType == KVN_COLOUR_CMYK) convertCMYKtoRGB(row, row, int64_t(s->width) * 4);
    // Counted before the write; a failed write sets `failed`, so the count alone never makes the
    // file complete.
    s->rowCount++;
    return writeScanline(s, w, row);
}

// Discards the image even if the last row has been written, because completing it is left to the
// free. The libjpeg object stays allocated until then.
void kvnJPEGStreamFinish(KVNImageStream* s) {
    KVNJPEGWriter* w = s ? s->jpeg : nullptr;
    if (!w || !w->created || w->err.destroyed) return;
    jpeg_abort_compress(&w->cinfo);
    w->abandoned = 1;
    s->failed = 1;
}

void kvnJPEGStreamFree(KVNImageStream* s) {
    if (!s) return;
    if (KVNJPEGWriter* w = s->jpeg) {
        bool live = w->created && !w->err.destroyed;
        // Finishing with rows missing is an error in libjpeg, so a short image skips this: 99 rows
        // of 100 are not completed.
        if (live && !w->abandoned && !s->failed && s->rowCount >= s->height) completeFile(s, w);
        // `destroyed` is read again, not taken from `live`, because a failure in completeFile may
        // just have destroyed the object.
        if (w->created && !w->err.destroyed) jpeg_destroy_compress(&w->cinfo);
        free(w);
    }
    // Comes after completeFile, which still writes the end of the image to the stream's file.
    kvnImageStreamCommit(s);
    free(s);
}

// ---------------------------------------------------------------------------
// Header reader

namespace {

int readHeader(KVNJPEGReader* r, FILE* file) {
    if (setjmp(r->err.jump)) return kvnErrorOr(KVN_ERR_SYSTEM);
    r->dinfo.err = &r->err.pub;
    jpeg_create_decompress(&r->dinfo);
    jpeg_stdio_src(&r->dinfo, file);
    // TRUE makes a file that holds tables but no image an error.
    jpeg_read_header(&r->dinfo, TRUE);
    return 0;
}

// After a failed header read errorExit has already destroyed the libjpeg object, so just the
// record is freed.
void destroyReader(KVNJPEGReader* r) {
    if (!r) return;
    // An error while destroying is of no use to anyone.
    if (!r->err.destroyed && !setjmp(r->err.jump)) jpeg_destroy_decompress(&r->dinfo);
    free(r);
}

}  // namespace

KVNDecodedImage* kvnJPEGDecodeFeedCreate(FILE* file) {
    if (!file) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "No file for the JPEG reader");
        return nullptr;
    }
    auto* r = static_cast<KVNJPEGReader*>(kvnMalloc(sizeof(KVNJPEGReader), "JPEG Decode Feed"));
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    setUpErrors(&r->err);
    if (readHeader(r, file) != 0) {
        destroyReader(r);
        return nullptr;
    }
    auto* image = static_cast<KVNDecodedImage*>(
        kvnMalloc(sizeof(KVNDecodedImage), "JPEG decode imagestream"));
    if (!image) {
        destroyReader(r);
        return nullptr;
    }
    memset(image, 0, sizeof *image);
    image->kind = KVN_IMAGE_JPEG;
    // The image now owns the reader, and kvnJPEGImageFree releases both; the file remains the
    // caller's to close.
    image->jpeg = r;
    image->width = int32_t(r->dinfo.image_width);
    image->height = int32_t(r->dinfo.image_height);
    image->bitsPerComponent = 8;
    image->components = r->dinfo.num_components;
    return image;
}

void kvnJPEGImageFree(KVNDecodedImage* image) {
    if (!image) return;
    destroyReader(image->jpeg);
    free(image);
}
