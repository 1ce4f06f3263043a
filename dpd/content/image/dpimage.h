// Images in page content: the Do operator (image XObjects become Image
// objects, form XObjects are interpreted in place under Form groups), the
// inline-image operators BI ID EI, loading an image object from its
// dictionary, reading its decoded samples on demand and sample by sample,
// the image accessors and the page's image list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/content/image/dppicinfo.h"
#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// Decoded sizes above this many bytes are refused before anything is
// allocated (inline images and pre-loaded samples).
constexpr int64_t DP_IMAGE_MAX_BYTES = int64_t(1) << 30;
// Forms nest at most this deep (the Do of a deeper one fails with error 20).
enum { DP_FORM_MAX_DEPTH = 49 };

// Operators.
int dpfDo(DPParseContext* ctx);
int dpfBeginImage(DPParseContext* ctx);
// Reads the inline image's data and its EI; the object joins the list.
int dpfImageData(DPParseContext* ctx);
int dpfEndImage(DPParseContext* ctx);
// Installs Do, BI, ID and EI; 0 or the error code.
int dpImageRegisterOperators();

// Interprets the form's content in place. Its objects end up under a Form
// group (inside a Clip group of the form's BBox), which with `keep` becomes
// the page's last object and otherwise stays detached; `out` gets it (none
// when the form drew nothing). The graphics state, ExtGState stack and form
// depth are restored in every case. The content's result, or error 20 "Too
// many nested forms" beyond DP_FORM_MAX_DEPTH.
int dpFormExecute(DPStream* form, DPParseContext* ctx, DPName* name, int changed, DPDict* widget,
                  int keep, DPVisObj** out);

// Loading. Fills the image object from the stream's dictionary (the caller
// set its XObject stream for XObjects, whose later loads copy the first
// load's record and share its data). 0 or the error code.
int dpImageObjectInit(DPParseContext* ctx, DPVisObj* image, DPStream* stream, DPName* resName);
// The cached record of an XObject, else a new standalone one built from its
// dictionary and cached; none on failure.
DPPicInfo* dpImageGetInfo(DPPage* page, DPStream* stream);
int dpImageLoadColourSpace(DPImageData** slot, DPPage* page, DPDict* dict);
int dpImageLoadDecode(DPDict* dict, DPPicInfo* info);
int dpIsAsciiFilterName(const char* name);

// Samples. Reads the decoded samples once (shared by every object of the
// image data); rows that never arrive read as 0. 0 or the error code.
int dpImagePreLoad(DPPage* page, DPVisObj* image);
// The decoded samples' components per sample and bits per component.
int dpImageDataComponents(const DPImageData* data);
int dpImageDataBits(const DPImageData* data);
// Reads the image's Decode array (Decode, or D of an inline image) into its
// data record unless it holds one already; JPX images take theirs from the
// decoder.
void dpImageReadDecode(DPVisObj* image);
// Inverts the first `count` bytes of decoded samples where the data's
// Decode ranges run from 1 down to 0: every byte at 1 bit a component, the
// bytes of each such component at 8 bits; other depths are left alone.
void dpImageInvertDecoded(const DPImageData* data, uint8_t* bytes, int64_t count);
// Inverts the bytes where the Decode ranges ask for it; 0.
int dpImageApplyDecodeInversion(DPPage* page, DPVisObj* image, int64_t count);
// Writes the components of sample (x, y): normalised values by 2^b - 1 for
// device samples, the raw index for Indexed images. Samples outside the data
// read 0. 0.
int dpImageReadRows(const DPImageData* data, DPColour* out, int32_t x, int32_t y, int32_t width);
// The image's colour record into out, then as dpImageReadRows.
int dpPicInfoReadRows(const DPPicInfo* info, DPColour* out, int32_t x, int32_t y, int32_t width);
// Frees the decoded samples of an XObject image (with those of the images
// linked from it) and forgets its cached record.
void dpImageDataRelease(DPDOC* doc, DPVisObj* image);
// Forgets the cached image records of a document being freed (of every
// document for none), and how many records are held.
void dpImageForgetDoc(const DPDOC* doc);
size_t dpImageCachedCount();

// Accessors (none, 0 or the default for what is missing).
DPPicInfo* dpImageGetPicInfo(DPVisObj* image);
DPImageData* dpPicInfoGetData(DPPicInfo* info);
int32_t dpImageGetBitsPerComponent(DPVisObj* image);
int dpImageIsInline(DPVisObj* image);
DPObj* dpImageGetStreamObj(DPVisObj* image);
DPObj* dpImageGetOPIDict(DPVisObj* image);
DPName* dpImageGetResName(DPVisObj* image);
DPVisObj* dpImageGetLinkedImage(DPVisObj* image);
DPDict* dpImageGetStreamDict(DPVisObj* image);
const char* dpImageGetFilterName(DPVisObj* image);
// VanduName, else with the flag "(resource name)" in a static buffer that the
// next call overwrites; else none.
const char* dpImageGetName(DPVisObj* image, int bracket);
int32_t dpImageGetScale(DPVisObj* image);
int32_t dpImageGetAlignV(DPVisObj* image);
int32_t dpImageGetAlignH(DPVisObj* image);
DPObj* dpImageObjGetMask(DPVisObj* image, int accept);
DPObj* dpImageGetMask(DPStream* stream, int accept);
DPStream* dpImageObjGetSMask(DPVisObj* image);
// The OPI file name without folders and ".lay" (malloc'ed), or none.
char* dpImageGetOPIName(DPVisObj* image);
// A new array (caller frees) of the page's Image objects, inside groups too
// (InlineImage ones with the flag), in paint order; none and 0 when empty.
DPVisObj** dpPageGetImageArray(DPPage* page, int32_t* count, int withInline);
// Deletes the files of the page's image-file list (entries holding a path)
// and frees the list; the page record's destruction calls it.
void dpPageDeleteImageFiles(DPPage* page);

// Thin images: 1 when the rectangles are at most 72 points apart.
int dpRectIsNear(const DPRect* a, const DPRect* b);

// ---------------------------------------------------------------------------
// Soft masks, resolution and export with the mask (dpimage_mask.cpp)

// The merged image of dpImagePrepareExportMask; the caller zero-fills it.
struct DPImageExport {
    char path[512];      // the temporary file holding the merged buffer
    int32_t components;  // per pixel in the merged buffer
    DPStream* stream;    // a stream over that file
    DPObj* streamValue;  // heap value of type stream pointing at it
    uint8_t* merged;     // heap; none when nothing was prepared
    int32_t mergedLength;
    uint8_t* ownData;  // the image's own samples, given back at the free
    int32_t ownDataLength;
};

// The backdrop of a Luminosity group mask: its group's colour space kind,
// component count and BC numbers.
struct DPSoftMaskBackdrop {
    uint8_t space;
    uint8_t count;
    float comps[32];
};

enum { DP_SOFT_MASK_IMAGE = 1, DP_SOFT_MASK_LIST = 2 };

// 1 when the object's soft mask (a stream, or a dictionary) has S
// /Luminosity.
int dpVisObjSoftMaskIsLuminosity(DPVisObj* obj);
// 1 when an object of the sibling list, or of a group in it at any depth,
// passes dpVisObjSoftMaskIsLuminosity.
int dpVisListHasLuminosityMask(DPVisObj* first);
// The object's soft mask made drawable, in a new arena handed out through
// *arenaOut (freed with dpSoftMaskImageFree): a mask stream as an Image
// whose samples read as 8-bit gray (kind 1; the document's stream is not
// changed), or a group mask's form run into a detached list (kind 1 when it
// starts with an image, else 2). `matrix` is the image matrix the mask
// image takes. The luminosity flag, isolation and backdrop are filled when
// asked for. None, with nothing left allocated, on failure or without a mask.
DPVisObj* dpVisObjBuildSoftMaskImage(DPPage* page, DPVisObj* obj, int* luminosity,
                                     KVNChain** arenaOut, const DPMatrix* matrix, int* kind,
                                     int* isolated, DPSoftMaskBackdrop* backdrop);
// The same for the given mask (a stream or a soft-mask dictionary) in place
// of the object's own choice: an image whose own mask is applied as it is
// drawn takes its graphics state's soft mask this way.
DPVisObj* dpVisObjBuildSoftMaskFrom(DPPage* page, DPVisObj* obj, DPObj* mask, int* luminosity,
                                    KVNChain** arenaOut, const DPMatrix* matrix, int* kind,
                                    int* isolated, DPSoftMaskBackdrop* backdrop);
// Frees the decoded samples of a built mask (and of the images of a list)
// and destroys its arena.
void dpSoftMaskImageFree(DPDOC* doc, DPVisObj* mask, KVNChain* arena);
// Pixels per inch of the object on the page both ways and its size in
// inches: the quad turned upright (the box for a combined run of thin
// images); a soft mask stream, when the page is given, is measured instead
// of the image. Images: the larger of their own and decoded sizes; Form
// groups: their box in points, rounded. Other objects: 0.
void dpImageComputeResolution(DPPage* page, DPVisObj* obj, double* xres, double* yres,
                              double* widthInches, double* heightInches);
// For an 8-bit Gray, RGB or CMYK image (Cal kinds too) with a soft mask of
// its own size: the merged buffer of its samples with the mask as an extra
// channel (mode 1 keeps CMYK; otherwise CMYK becomes RGB), written to a
// temporary file with a stream over it. 1 when prepared, else 0 (the image
// untouched). The caller points the image's data at the merged buffer while
// writing and gives it back with dpImageExportMaskFree.
int dpImagePrepareExportMask(DPPage* page, DPVisObj* image, int mode, DPImageExport* out);
// Releases what was prepared and gives the data record (when given) its own
// samples back.
void dpImageExportMaskFree(DPImageExport* record, DPImageData* data);
// Frees the data's derived copy and, unless keep, its decoded samples,
// taking their lengths off the document's image-memory total.
void dpImageDataFree(DPDOC* doc, DPImageData* data, int keep);
