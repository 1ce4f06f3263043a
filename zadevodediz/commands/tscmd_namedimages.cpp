// "Replace Named Images": named pictures swapped for image files.
#include "zadevodediz/commands/tscmd_namedimages.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/xml/ezxml.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/commands/tscmd_data.h"
#include "zadevodediz/commands/tscmd_info.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

// One named picture of the template that an Image element asks for. The
// array of models ends with one whose name is none.
struct TSImageModel {
    // The name is not copied, so the template document must stay open as long as its models are in
    // use.
    const char* name;  // the picture's VanduName (the template document's)
    DPVisObj* picture;
    EzxmlNode* element;  // the first Image element of that name
    // Models from one page share a single hold on it, which is why releaseModels gives it back
    // once and not once per model.
    KVNPage* page;       // the template page holding the picture (held)
    std::vector<float> pixels;
    bool decoded;  // pixels hold the decoded picture
};

namespace {

// Finds the first Image element whose Name matches exactly, case included. Elements without a Name
// are passed over, and a later one repeating a name is never reached.
EzxmlNode* imageNamed(EzxmlNode* command, const char* name) {
    for (EzxmlNode* e = ezxml_child_named(command, "Image"); e; e = e->next) {
        const char* n = ezxml_attr_plain(e, "Name");
        if (n && strcmp(n, name) == 0) return e;
    }
    return nullptr;
}

int pageCallback(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result, void*) {
    return replaceNamedImagesPage(ctx, page, command, result);
}

int templateCallback(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result,
                     void* models) {
    return replaceTemplateImagesPage(ctx, page, command, result,
                                     static_cast<TSImageModel*>(models));
}

// Answers -1 for a missing dictionary, a missing key or a value that is not an integer, so callers
// can tell these from a real length of 0.
int32_t dictInt(DPDict* dict, const char* key) {
    DPObj* v = dict ? dpStreamDictValue(dict, key) : nullptr;
    return v && v->type == DP_INT ? int32_t(v->u.i) : -1;
}

DPStream* streamOf(DPVisObj* image) {
    DPObj* v = dpImageGetStreamObj(image);
    return v && v->type == DP_STREAM ? v->u.stream : nullptr;
}

// The decoded samples of the picture, every component of every pixel in
// rows; false when they cannot be read.
bool readPixels(DPPage* page, DPVisObj* image, std::vector<float>* out) {
    out->clear();
    // The samples are copied out and released at once: a page of many
    // pictures holds at most one decoded at a time.
    KVN_ON_EXIT { dpImageDataRelease(page ? page->doc : nullptr, image); };
    // Loading must come before the picture information is asked for; the release above also runs
    // when loading fails.
    if (dpImagePreLoad(page, image)) return false;
    DPPicInfo* info = dpImageGetPicInfo(image);
    if (!info || info->width <= 0 || info->height <= 0) return false;
    std::vector<DPColour> row(size_t(info->width));
    for (int32_t y = 0; y < info->height; y++) {
        if (dpPicInfoReadRows(info, row.data(), 0, y, info->width)) return false;
        for (const DPColour& c : row) {
            // Each pixel is stored as its component count and then its components, so two
            // three-component pixels make 8 floats. The count keeps pictures with different
            // numbers of components from comparing equal by chance.
            out->push_back(float(c.count));
            out->insert(out->end(), c.comps, c.comps + c.count);
        }
    }
    return true;
}

// Whether the document's picture shows the model's image: equal pixel
// size, then equal raw streams, else equal decoded pixels (the model
// decoded once per command).
bool sameImage(DPPage* page, DPVisObj* picture, TSImageModel* model) {
    // The tests run from cheap to costly: dictionary values, then raw bytes, then decoded samples.
    // A picture without a stream or dictionary matches nothing.
    DPDict* a = dpImageGetStreamDict(picture);
    DPDict* b = dpImageGetStreamDict(model->picture);
    DPStream* sa = streamOf(picture);
    DPStream* sb = streamOf(model->picture);
    if (!a || !b || !sa || !sb) return false;
    // Two pictures that both lack a Width compare equal here, as both give -1; the later tests
    // then decide.
    if (dictInt(a, "Width") != dictInt(b, "Width") || dictInt(a, "Height") != dictInt(b, "Height"))
        return false;
    const int32_t la = dictInt(a, "Length"), lb = dictInt(b, "Length");
    if (la < 0 || lb < 0) return false;
    // Raw bytes are compared only when the lengths agree. With lengths of 5000 and 4200, or with
    // equal lengths but different bytes, the decoded pixels decide, so one picture compressed in
    // two ways can still match.
    if (la == lb) {
        uint64_t na = 0, nb = 0;
        KVNOwned<uint8_t, free> ra(dpStreamReadAll(sa, &na));
        KVNOwned<uint8_t, free> rb(dpStreamReadAll(sb, &nb));
        if (ra && rb && na == nb && memcmp(ra.get(), rb.get(), na) == 0) return true;
    }
    if (!model->decoded) {
        // The decoded pixels stay in the model, so later pictures on any page of the range are
        // compared without decoding it again.
        model->decoded =
            readPixels(kvnPageGetEnginePage(model->page), model->picture, &model->pixels);
        if (!model->decoded) {
            kvnErrorTolerate("a model that cannot be decoded is tried again at the next picture");
            return false;
        }
    }
    std::vector<float> pixels;
    if (!readPixels(page, picture, &pixels)) {
        kvnErrorTolerate("a picture that cannot be decoded matches no model");
        return false;
    }
    // The comparison is exact, with no tolerance: a single sample that differs, as after lossy
    // recompression, means no match.
    return pixels == model->pixels;
}

// The models of the template's named pictures that the command names, in
// page and paint order. 3 when there is none.
int collectModels(KVNDoc* tpl, EzxmlNode* command, std::vector<TSImageModel>* models) {
    const int32_t count = int32_t(kvnDocGetPageCount(tpl));
    for (int32_t i = 0; i < count; i++) {
        KVNPage* page = kvnDocGetPage(tpl, i);
        // A page that cannot be fetched or analysed ends the search; models from the pages before
        // it are kept and used.
        if (!page || kvnPageEnsureAnalysed(page)) {
            kvnPageRelease(page);
            break;
        }
        int32_t n = 0;
        KVNOwned<DPVisObj*, free> images(dpPageGetImageArray(kvnPageGetEnginePage(page), &n, 0));
        // Tells whether a model has taken over the hold on this page. If none has, the page is
        // released below; otherwise releaseModels does it later.
        bool held = false;
        for (int32_t k = 0; k < n; k++) {
            const char* name = dpImageGetName(images.get()[k], 0);
            EzxmlNode* element = name ? imageNamed(command, name) : nullptr;
            if (!element) continue;
            TSImageModel m{name, images.get()[k], element, page, {}, false};
            models->push_back(std::move(m));
            held = true;
        }
        if (!held) kvnPageRelease(page);
    }
    if (models->empty())
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No tagged images in the template PDF");
    // The closing entry without a name ends the loop in replaceTemplateImagesPage, which gets a
    // bare pointer and no count. It is added after the empty check, which would otherwise never
    // find the list empty.
    models->push_back(TSImageModel{nullptr, nullptr, nullptr, nullptr, {}, false});
    return 0;
}

// Releases each template page once. This relies on collectModels adding all models of a page in
// one run: for pages A, A, B the second A equals the last one seen and is skipped. The closing
// entry has no page and is passed over.
void releaseModels(std::vector<TSImageModel>* models) {
    KVNPage* last = nullptr;
    for (TSImageModel& m : *models) {
        if (m.page && m.page != last) kvnPageRelease(m.page);
        last = m.page;
    }
    models->clear();
}

}  // namespace

// Refuses a name that fails the general file name check, or one that leads out of its folder once
// expanded. It is applied to the template path and to the path of each replacement image before
// they are used.
int tsCheckCommandPath(const char* path) {
    if (int rc = kvnCheckFileName(path)) return rc;
    if (expandedNameLeavesFolder(path))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "File name '%s' leaves its folder", path);
    return 0;
}

int replaceNamedImagesPage(ServerContext* ctx, int32_t page, EzxmlNode* command,
                           EzxmlNode* result) {
    // The section result is set before the call because tsImageReplacePage is not given the result
    // element.
    ctx->sectionResult = result;
    return tsImageReplacePage(ctx, page, command);
}

int replaceTemplateImagesPage(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode* result,
                              TSImageModel* models) {
    KVNPage* page = kvnDocGetPage(ctx->doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { kvnPageRelease(page); };
    if (int rc = kvnPageEnsureAnalysed(page)) return kvnErrorOr(rc);
    // Editing begins before any picture is compared, so a page where nothing matches goes through
    // this step too.
    if (int rc = kvnPageBeginEdit(page, nullptr)) return kvnErrorOr(rc);
    ctx->sectionResult = result;
    DPPage* engine = kvnPageGetEnginePage(page);
    int32_t count = 0;
    // The list of pictures is taken once, before the first replacement, and the loop keeps to that
    // list.
    KVNOwned<DPVisObj*, free> images(dpPageGetImageArray(engine, &count, 0));
    for (int32_t n = 0; n < count; n++) {
        DPVisObj* picture = images.get()[n];
        // Models are tried in template order and the first match wins, even if a later model shows
        // the same image.
        for (TSImageModel* m = models; m->name; m++) {
            if (!sameImage(engine, picture, m)) continue;
            const char* path = m->element->txt;
            // A match whose Image element has no text leaves the picture as it is, and no other
            // model is tried for it.
            if (!path || !*path) break;
            if (int rc = tsCheckCommandPath(path)) return rc;
            tsProgressLog(ctx, "Insert image %d on page %d", int(n), int(index + 1));
            // Scale and alignment come from the template's picture, not from the one being
            // replaced, so the template controls how the new image fits. The position is that of
            // the document's picture. An error ends the page, with earlier replacements on it
            // already made.
            if (int rc = tsPlaceImageAt(ctx, index, picture, path, dpImageGetScale(m->picture),
                                        dpImageGetAlignV(m->picture), dpImageGetAlignH(m->picture)))
                return kvnErrorOr(rc);
            // A replaced picture is compared with no further model.
            break;
        }
    }
    return 0;
}

int tsReplaceNamedImages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    EzxmlNode* templateElement = ezxml_child_named(command, "Template");
    int32_t first = 0, last = 0;
    char restriction = 0;
    // A generated command lists the document's named pictures, whatever
    // template the command names.
    if (!templateElement || ctx->templateData) {
        // Without a template the pictures are found by their names in the document itself, page by
        // page through pageCallback.
        if (int rc = tsReadCommandRange(ctx, command, "Replace Named Images", &first, &last,
                                        &restriction))
            return rc;
        if (int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result,
                                   pageCallback, nullptr))
            return kvnErrorOr(rc);
        return 0;
    }
    const char* path = templateElement->txt;
    if (!path || !*path)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Template not supplied for Replace Named Images");
    // The path and the page range are checked before the template is opened, so a faulty command
    // costs no document load.
    if (int rc = tsCheckCommandPath(path)) return rc;
    if (int rc =
            tsReadCommandRange(ctx, command, "Replace Named Images", &first, &last, &restriction))
        return rc;
    KVNDoc* tpl = kvnDocCreate(ctx->runway, path, 0);
    if (!tpl) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    std::vector<TSImageModel> models;
    // The models hold pages and names of the template, so they must be released before it is
    // freed. The block is set up before collecting, so pages gathered before an error are given
    // back as well.
    KVN_ON_EXIT {
        releaseModels(&models);
        kvnDocFree(tpl);
    };
    if (int rc = collectModels(tpl, command, &models)) return rc;
    // The bare pointer stays valid because nothing is added to the vector after collectModels
    // returns. The pages share these models, and with them the pixels already decoded.
    if (int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result,
                               templateCallback, models.data()))
        return kvnErrorOr(rc);
    return 0;
}
