// Images made fit for PDF/A: JPEG 2000 and JBIG2 coded images, and images
// in colour spaces other than plain grey and RGB, written out as PNG files
// (CMYK and Lab converted to RGB on the way) and read back as plain image
// XObjects that every resource name which drew the old image now names;
// the Interpolate entry of every image and the transfer and halftone
// entries (TR, TR2, HTP) of every graphics-state dictionary removed. Also
// the two callbacks a PDF/A save hands the writer: one image object of a
// page converted in place, and the area of a display object rendered to a
// PNG file.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPVisObj;
struct KVNDoc;

// One resource name that draws an image: the name and the XObject
// dictionary holding the image under it (allocation "PDFAImageStruct
// DictList").
struct KVNPDFAImageUser {
    DPName* name;  // interned
    DPDict* xobjects;
    KVNPDFAImageUser* next;
};

// One image to convert (allocation "PDFAImageStruct"): the image stream,
// the page it was first met on (from 0) and its users, newest first, one
// per name of each XObject dictionary. `object` is set only for one image object of a
// page converted in place.
struct KVNPDFAImage {
    DPStream* stream;
    int32_t page;
    KVNPDFAImageUser* users;
    DPVisObj* object;
};

// What a pass changed, for a caller that reports it (any pointer may be
// null).
struct KVNPDFAImageListener {
    // The record's stream was replaced by `replacement`, which its users
    // now name.
    void (*converted)(void* user, const KVNPDFAImage* record, DPStream* replacement);
    // The key was removed from the dictionary (an image's Interpolate, a
    // graphics state's TR, TR2 or HTP).
    void (*removed)(void* user, DPDict* dict, const char* key);
    void* user;
};

// The whole-document pass: every page's resources walked (forms, tiling
// patterns and Type 3 glyph procedures through their own resources), the
// images to convert collected and converted; only when every conversion
// succeeded do the users name the new streams and the forbidden keys go,
// so a failure leaves every image and graphics state as it was. Images
// with a soft mask or a mask are left to the PDF/A conversion. 0, 24
// "DPDoc NULL for kvnMakeImagesPDFACompatible", or the first failing
// step's error (a colour space that does not load, an image that does not
// decode, 28 for an image whose RGB samples would exceed the engine's
// decoded-image limit).
int kvnMakeImagesPDFACompatible(DPDOC* doc);
// The same, telling the listener (when given) what changed.
int kvnMakeImagesPDFACompatibleEx(DPDOC* doc, const KVNPDFAImageListener* listener);

// Converts one image object of an engine page in place: written as a PNG
// file with its soft mask as transparency and put in the object's place at
// its box (the PDF/A conversion's inline images). `kvnDoc` is the KVNDoc.
// 0, 10 "Arguments missing for importImageIntoPDF", or the failing step's
// error.
int pdfaImageCallback(DPPage* page, DPVisObj* imageObject, void* kvnDoc);
// Renders the area of the display object on the engine page to a PNG file
// at 300 dpi in RGB, the page's text included; the document's feature
// words are restored after. 0, 10 "arguments missing for
// kvnRenderForPDFA", or the renderer's error (then no picture stands for
// the object).
int kvnRenderForPDFA(void* kvnDoc, DPVisObj* object, char* outputPath, DPPage* enginePage);

// Replaces the record's image. Without a KVNDoc: the stream written as a
// PNG without its soft mask, read back as a new image stream marked
// "PDFAReplaceImage", which every user then names. With one: the record's
// object on the record's page replaced as pdfaImageCallback does. The PNG
// file is removed on every path. 0 or the error code.
int PDFAReplaceImage(DPDOC* doc, KVNPDFAImage* record, KVNDoc* kvnDoc);

// Records a use of the image stream under `name` in the XObject dictionary:
// added to the stream's record (a dictionary already listed under that name
// is not added again), or a new record for the page. `records` holds KVNPDFAImage
// pointers. 0 or 4.
int PDFAImageStruct(int32_t page, DPStream* imageStream, KVNBuff* records, DPDict* xobjectDict,
                    DPName* name);
// Frees the records of the buffer and empties it; null allowed.
void PDFAImageFreeRecords(KVNBuff* records);
