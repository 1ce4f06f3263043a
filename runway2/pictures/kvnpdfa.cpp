// Images made fit for PDF/A: the whole-document pass over the pages'
// resources, the replacement of one image through a PNG file, and the two
// callbacks of a PDF/A save.
#include "runway2/pictures/kvnpdfa.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpimagefile.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicexport.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

const char kProgressText[] = "converting document images to PDF/A";

// Forms inside forms: no real file comes near; a deeper chain is refused
// rather than left half converted.
constexpr int kMaxNesting = 256;

// The keys PDF/A forbids in a graphics state.
const char* const kGStateKeys[] = {"TR", "TR2", "HTP"};

struct Walk {
    DPDOC* doc;
    DPPage* page;
    KVNBuff* records;
    const KVNPDFAImageListener* listener;
    // Resource dictionaries already walked: a form drawn on many pages, or
    // one that draws itself, is walked once.
    std::unordered_set<const DPDict*> walked;
    int depth;
    // The forbidden keys found, in the order met: removed only once every
    // image has been converted, so that a failure leaves them too.
    std::vector<std::pair<DPDict*, const char*>> removals;
};

void noteRemoval(Walk& w, DPDict* dict, const char* key) {
    if (dpDictRawEntry(dict, key)) w.removals.emplace_back(dict, key);
}

void applyRemovals(const Walk& w) {
    for (const auto& [dict, key] : w.removals) {
        if (!dpDictRawEntry(dict, key)) continue;  // a dictionary met twice
        dpDictRemoveKey(dict, key);
        if (w.listener && w.listener->removed) w.listener->removed(w.listener->user, dict, key);
    }
}

// A converted image is written out in full and its samples read back whole
// from the PNG file: a declared size beyond what the engine decodes fails
// before either (the larger of the declared and the decoded size counts).
int checkConvertibleSize(DPStream* stream, const DPPicInfo* info) {
    DPDict* dict = stream->dict;
    const int64_t width = std::max<int64_t>(info->width, dpObjGetInt(dpDictValue(dict, "Width")));
    const int64_t height =
        std::max<int64_t>(info->height, dpObjGetInt(dpDictValue(dict, "Height")));
    const int64_t pixelBytes = info->data && dpImageDataBits(info->data) > 8 ? 8 : 4;
    if (width > 0 && height > 0 && width <= DP_IMAGE_MAX_BYTES / height / pixelBytes) return 0;
    return KVN_FAIL(KVN_ERR_LIMIT, "Image %u of %lld x %lld pixels is too large to convert",
                    dpObjIdNumber(dpStreamGetId(stream)), (long long)width, (long long)height);
}

// The last filter of the stream's chain is `name`.
bool codedAs(DPDict* dict, const char* name) {
    DPObj* filter = dpDictValue(dict, "Filter");
    if (filter && filter->type == DP_ARRAY) {
        const int32_t n = dpArrayLen(filter->u.array);
        filter = n > 0 ? dpDocResolve(dict->doc, dpArrayGetObj(filter->u.array, n - 1)) : nullptr;
    }
    return dpObjIsName(filter, name);
}

bool isImageMask(DPDict* dict) {
    DPObj* mask = dpDictValue(dict, "ImageMask");
    return mask && mask->type == DP_BOOL && mask->u.i;
}

bool greyOrRgb(const DPColour* colour) {
    return colour && (colour->space == DP_CS_DEVICE_GRAY || colour->space == DP_CS_DEVICE_RGB);
}

// PDF/A takes the image's colours as they are: plain grey or RGB, a
// Separation or DeviceN whose tint transform leads to one of them, or an
// Indexed table over one of them.
bool plainColours(const DPColour& colour) {
    if (greyOrRgb(&colour)) return true;
    switch (colour.space) {
    case DP_CS_SEPARATION:
    case DP_CS_DEVICE_N:
    case DP_CS_INDEXED: return greyOrRgb(colour.base);
    default: return false;
    }
}

// Whether the image must be converted; 0 or the error of loading its
// colour space.
int needsConversion(const Walk& w, DPDict* dict, bool* convert) {
    *convert = false;
    if (codedAs(dict, "JPXDecode") || codedAs(dict, "JBIG2Decode")) {
        *convert = true;
        return 0;
    }
    if (isImageMask(dict)) return 0;  // painted in the fill colour
    DPObj* space = dpDictValue(dict, "ColorSpace");
    if (!space) return 0;  // nothing that names colours to convert
    DPColour colour{};
    if (int rc = dpColourSpaceLoad(w.page, space, &colour)) return rc;
    *convert = !plainColours(colour);
    return 0;
}

int lookAtImage(Walk& w, DPDict* xobjects, const char* key, DPStream* image) {
    DPDict* dict = image->dict;
    noteRemoval(w, dict, "Interpolate");
    // Soft masks and masks are the PDF/A conversion's to deal with.
    DPObj* smask = dpDictValue(dict, "SMask");
    if ((smask && smask->type == DP_STREAM) || dpDictRawEntry(dict, "Mask")) return 0;
    bool convert = false;
    if (int rc = needsConversion(w, dict, &convert)) return rc;
    if (!convert) return 0;
    DPName* name = dpNameCreate(key);
    if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return PDFAImageStruct(w.page->pageNum, image, w.records, xobjects, name);
}

int walkResources(Walk& w, DPDict* resources);

// Each entry of the category whose value has resources of its own (tiling
// patterns, Type 3 fonts) is walked through them.
int walkOwners(Walk& w, DPDict* resources, const char* category) {
    DPDict* owners = dpDictValueDict(resources, category);
    for (int32_t i = 0; owners && i < dpDictCount(owners); i++) {
        DPDict* owner =
            dpObjDictOrStreamDict(dpDocResolve(w.doc, &dpDictEntryAt(owners, i)->value));
        if (!owner) continue;
        if (int rc = walkResources(w, dpObjDictOrStreamDict(dpDictValue(owner, "Resources"))))
            return rc;
    }
    return 0;
}

int walkXObjects(Walk& w, DPDict* xobjects) {
    for (int32_t i = 0; i < dpDictCount(xobjects); i++) {
        DPDictEntry* entry = dpDictEntryAt(xobjects, i);
        const char* key = entry->key;
        DPObj* value = dpDocResolve(w.doc, &entry->value);
        if (!value || value->type != DP_STREAM || !value->u.stream) continue;
        DPStream* stream = value->u.stream;
        DPObj* subtype = dpDictValue(stream->dict, "Subtype");
        int rc = 0;
        if (dpObjIsName(subtype, "Form")) {
            rc = walkResources(w, dpObjDictOrStreamDict(dpDictValue(stream->dict, "Resources")));
        } else if (dpObjIsName(subtype, "Image")) {
            rc = lookAtImage(w, xobjects, key, stream);
        }
        if (rc) return rc;
    }
    return 0;
}

int walkResources(Walk& w, DPDict* resources) {
    if (!resources || !w.walked.insert(resources).second) return 0;
    if (w.depth >= kMaxNesting)
        return KVN_FAIL(KVN_ERR_LIMIT, "Resources nested more than %d deep", kMaxNesting);
    w.depth++;
    KVN_ON_EXIT { w.depth--; };
    if (DPDict* xobjects = dpDictValueDict(resources, "XObject")) {
        if (int rc = walkXObjects(w, xobjects)) return rc;
    }
    // Every graphics state, with or without its optional Type.
    if (DPDict* states = dpDictValueDict(resources, "ExtGState")) {
        for (int32_t i = 0; i < dpDictCount(states); i++) {
            DPDict* gs = dpObjAsDict(dpDocResolve(w.doc, &dpDictEntryAt(states, i)->value));
            if (!gs) continue;
            for (const char* key : kGStateKeys) noteRemoval(w, gs, key);
        }
    }
    for (const char* category : {"Pattern", "Font"}) {
        if (int rc = walkOwners(w, resources, category)) return rc;
    }
    return walkResources(w, dpObjDictOrStreamDict(dpDictValue(resources, "Resources")));
}

KVNPDFAImage* recordAt(KVNBuff* records, uint64_t i) {
    KVNPDFAImage* record = nullptr;
    memcpy(&record, records->data + i * sizeof record, sizeof record);
    return record;
}

uint64_t recordCount(const KVNBuff* records) { return records->length / sizeof(KVNPDFAImage*); }

// A new temporary ".png" path, removed when the holder goes.
struct TempPng {
    char path[KVN_PATH_SIZE] = "";
    ~TempPng() {
        if (path[0]) unlink(path);
    }
};

// The record's stream as a new image stream read from a PNG file of it;
// the users are not touched. 0 or the error code.
int makeReplacement(DPDOC* doc, const KVNPDFAImage* record, DPStream** replacement) {
    *replacement = nullptr;
    TempPng png;
    if (int rc = kvnTempFileExt(png.path, ".png")) return rc;
    DPPage* page = dpDocGetPage(doc, record->page);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(page); };
    // The decoder's own error, not the writer's "no pixels", for an image
    // that does not decode.
    const DPPicInfo* info = dpImageGetInfo(page, record->stream);
    if (!info) return kvnErrorOr(KVN_ERR_READ_FAILED);
    if (int rc = checkConvertibleSize(record->stream, info)) return rc;
    KVNImageExtractParams params{};
    params.enginePage = page;
    params.stream = record->stream;
    params.path = png.path;
    params.type = KVN_EXTRACT_PNG;
    params.copyright = u"";
    params.title = "";
    params.noMask = 1;
    params.storedPng = 1;
    if (int rc = kvnImageExtractEx(&params)) return rc;
    KVNDecodedImage* image = dpImageReadFile(doc, png.path);
    if (!image) return kvnErrorOr(KVN_ERR_READ_FAILED);
    KVN_ON_EXIT { dpImageFileFree(image); };
    DPDict* dict = nullptr;
    DPStream* made = dpImageCreateXObject(page, image, png.path, &dict);
    if (!made) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    // A stencil mask stays one: its samples came out as they were (0
    // paints), which a one-bit mask with the default Decode reads alike.
    if (isImageMask(record->stream->dict) && image->components == 1 &&
        image->bitsPerComponent == 1) {
        dpDictRemoveKey(dict, "ColorSpace");
        if (int rc = dpDictPutBool(dict, "ImageMask", true)) return rc;
    }
    // The mark keeps the resource clean-up from dropping the new image
    // before the PDF/A conversion has seen it; it is never written.
    DPObj mark{};
    mark.type = DP_OPERATOR;
    if (int rc = dpDictPutValue(dict, "PDFAReplaceImage", &mark)) return rc;
    *replacement = made;
    return 0;
}

int pointUsers(const KVNPDFAImage* record, DPStream* replacement) {
    DPObj ref;
    dpObjSetRef(dpStreamGetId(replacement), &ref);
    for (KVNPDFAImageUser* user = record->users; user; user = user->next) {
        if (int rc = dpDictPut(user->xobjects, user->name, &ref)) return rc;
    }
    return 0;
}

// One image object of a page put in its own place through a PNG file that
// keeps its soft mask as transparency.
int replaceObject(DPDOC* doc, const KVNPDFAImage* record, KVNDoc* kvnDoc) {
    if (!doc || !kvnDoc || !record->object)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Arguments missing for importImageIntoPDF");
    TempPng png;
    if (int rc = kvnTempFileExt(png.path, ".png")) return rc;
    KVNPage* page = kvnDocGetPage(kvnDoc, record->page);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { kvnPageRelease(page); };
    if (int rc = kvnImageExtract(page, record->object, png.path, KVN_EXTRACT_PNG, u"", "", 0, 0))
        return rc;
    DPPage* engine = page->enginePage;
    DPRect box = record->object->bbox;
    DPPlaceInfo info{};
    info.target = doc;
    info.targetPage = record->page;
    info.sourcePath = png.path;
    info.refObject = record->object;
    info.targetRect = &box;
    info.area = &engine->cropBox;
    info.fitType = DP_FIT_STRETCH;
    info.noUndo = 1;
    return dpPageInsertImage(&info);
}

void freeRecord(KVNPDFAImage* record) {
    if (!record) return;
    for (KVNPDFAImageUser* user = record->users; user;) {
        KVNPDFAImageUser* next = user->next;
        free(user);
        user = next;
    }
    free(record);
}

}  // namespace

int PDFAImageStruct(int32_t page, DPStream* imageStream, KVNBuff* records, DPDict* xobjectDict,
                    DPName* name) {
    if (!imageStream || !records || !xobjectDict || !name)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "PDFAImageStruct");
    KVNPDFAImage* record = nullptr;
    for (uint64_t i = 0; i < recordCount(records) && !record; i++) {
        if (recordAt(records, i)->stream == imageStream) record = recordAt(records, i);
    }
    // One user per name of a dictionary: an image a dictionary holds under
    // two names is pointed at under both.
    if (record) {
        for (KVNPDFAImageUser* user = record->users; user; user = user->next)
            if (user->xobjects == xobjectDict && user->name == name) return 0;
    }
    auto* user = static_cast<KVNPDFAImageUser*>(
        kvnMalloc(sizeof(KVNPDFAImageUser), "PDFAImageStruct DictList"));
    if (!user) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *user = {name, xobjectDict, nullptr};
    if (record) {
        user->next = record->users;
        record->users = user;
        return 0;
    }
    record = static_cast<KVNPDFAImage*>(kvnMalloc(sizeof(KVNPDFAImage), "PDFAImageStruct"));
    if (!record) {
        free(user);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    *record = {imageStream, page, user, nullptr};
    if (int rc = kvnBufferAddPtr(records, record)) {
        freeRecord(record);
        return rc;
    }
    return 0;
}

void PDFAImageFreeRecords(KVNBuff* records) {
    if (!records) return;
    for (uint64_t i = 0; i < recordCount(records); i++) freeRecord(recordAt(records, i));
    kvnBufferReset(records);
}

int PDFAReplaceImage(DPDOC* doc, KVNPDFAImage* record, KVNDoc* kvnDoc) {
    if (!record) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "PDFAReplaceImage");
    if (kvnDoc) return replaceObject(doc, record, kvnDoc);
    if (!doc) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "PDFAReplaceImage");
    DPStream* replacement = nullptr;
    if (int rc = makeReplacement(doc, record, &replacement)) return rc;
    return pointUsers(record, replacement);
}

int kvnMakeImagesPDFACompatible(DPDOC* doc) { return kvnMakeImagesPDFACompatibleEx(doc, nullptr); }

int kvnMakeImagesPDFACompatibleEx(DPDOC* doc, const KVNPDFAImageListener* listener) {
    if (!doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "DPDoc NULL for kvnMakeImagesPDFACompatible");
    KVNProgress* progress = dpGetProgress();
    kvnProgressMessage(progress, 1, "%s", kProgressText);
    KVNOwned<KVNBuff, kvnBufferFree> records(kvnBufferCreateX());
    if (!records) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { PDFAImageFreeRecords(records.get()); };
    Walk w{doc, nullptr, records.get(), listener, {}, 0, {}};
    const int32_t pages = dpDocGetNumPages(doc);
    for (int32_t n = 0; n < pages; n++) {
        DPPage* page = dpDocGetPage(doc, n);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        w.page = page;
        const int rc = walkResources(w, page->resources);
        dpPageFree(page);
        if (rc) return rc;
    }
    // Every image is made before any user names its replacement: a failure
    // leaves the document's images as they were.
    const uint64_t count = recordCount(records.get());
    std::vector<DPStream*> made(count, nullptr);
    for (uint64_t i = 0; i < count; i++) {
        if (int rc = makeReplacement(doc, recordAt(records.get(), i), &made[i])) return rc;
    }
    applyRemovals(w);
    for (uint64_t i = 0; i < count; i++) {
        const KVNPDFAImage* record = recordAt(records.get(), i);
        if (int rc = pointUsers(record, made[i])) return rc;
        if (listener && listener->converted) listener->converted(listener->user, record, made[i]);
    }
    kvnProgressMessage(progress, 1, "%s", kProgressText);
    return 0;
}

int pdfaImageCallback(DPPage* page, DPVisObj* imageObject, void* kvnDoc) {
    if (!page || !imageObject || !kvnDoc)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Arguments missing for importImageIntoPDF");
    KVNPDFAImage record{nullptr, page->pageNum, nullptr, imageObject};
    return PDFAReplaceImage(page->doc, &record, static_cast<KVNDoc*>(kvnDoc));
}

int kvnRenderForPDFA(void* kvnDoc, DPVisObj* object, char* outputPath, DPPage* enginePage) {
    auto* doc = static_cast<KVNDoc*>(kvnDoc);
    if (!doc || !object || !outputPath || !enginePage)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "arguments missing for kvnRenderForPDFA");
    KVNPage* page = kvnDocGetPage(doc, enginePage->pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { kvnPageRelease(page); };
    StyleObject* style = kvnStyleCreate(doc->runway);
    if (!style) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnStyleFree(style); };
    PicStyle* pictures = kvnPicStyleCreate();
    if (!pictures) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kvnStyleSetPicStyle(style, pictures);
    style->ownsPicStyle = 1;  // freed with the style
    kvnPicStyleSetFormat(pictures, KVN_PIC_PNG | KVN_PIC_CONVERT_CMYK | KVN_PIC_CONVERT_LAB);
    if (int rc = kvnPicStyleSetColourCode(pictures, KVN_PIC_RGB)) return rc;
    kvnPicStyleSetGreekLimit(pictures, 10);
    kvnPicStyleSetScale(pictures, KVN_PIC_SCALE_REZ, 300, 300);
    uint32_t features = 0, xFeatures = 0;
    kvnDocGetFeatures(doc, &features, &xFeatures);
    kvnDocSetFeatures(
        doc, KVN_FEATURE_FULL_PAGE_RENDER | KVN_FEATURE_RENDER_TEXT | KVN_FEATURE_DEHYPHENATE,
        kvnDocDefaultXFeatures());
    KVN_ON_EXIT { kvnDocSetFeatures(doc, features, xFeatures); };
    return kvnPageRenderBox(page, object->bbox, style, outputPath);
}
