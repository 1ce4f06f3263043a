// The data merge's named images and objects: listed in the fielded-XML
// template, or replaced by the files the Data section gives.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/edit/dpplace.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicexport.h"
#include "zadevodediz/commands/tscmd_data.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Looks the named child up under the command's Data element. Answers null when the command tree,
// Data or the child is absent, which tsImageReplace and tsObjectReplace take as nothing to do.
EzxmlNode* dataChild(ServerContext* ctx, const char* name) {
    EzxmlNode* data = ctx->commandTree ? ezxml_child_named(ctx->commandTree, "Data") : nullptr;
    return data ? ezxml_child_named(data, name) : nullptr;
}

// A template element listing `name` under the list element (made on first
// use under the template's Data element).
int listName(ServerContext* ctx, EzxmlNode** list, const char* listName, const char* item,
             const std::string& name) {
    // The list element is kept through `list` in the context, so later pages add to the same one
    // instead of making a second.
    if (!*list && tsAddTextElement(ctx->textArena, ctx->templateData, listName, "", list))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    // A name already listed ends the call with 0. The comparison is exact, so "Logo" and "logo"
    // get an entry each, although the merge matches names in any case.
    for (EzxmlNode* e = ezxml_child_named(*list, item); e; e = e->next) {
        const char* n = ezxml_attr_plain(e, "Name");
        if (n && name == n) return 0;
    }
    EzxmlNode* e = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, *list, item, "", &e)) return rc;
    // ezxml keeps the pointer it is given for an attribute value. The name is therefore copied
    // into the text arena, since the caller's string ends with its loop step.
    ezxml_set_attr(e, "Name", kvnChainStrdup(ctx->textArena, name.c_str()));
    return 0;
}

// The result element of a replaced image or object: the matched element's
// name (with Name) or the element named after it.
void reportReplaced(ServerContext* ctx, const char* item, const std::string& name, int matched) {
    // With matched set, the result is an `item` element carrying Name. Otherwise the name itself
    // becomes the element, so an image "Logo" given by a Logo child is reported as Logo. A name
    // XML can't use as an element falls back to `item`.
    const char* element = matched || !ezxml_valid_name(name.c_str()) ? item : name.c_str();
    EzxmlNode* e = nullptr;
    if (tsAddTextElement(ctx->textArena, ctx->sectionResult, element, "", &e) == 0) {
        if (matched) ezxml_set_attr(e, "Name", kvnChainStrdup(ctx->textArena, name.c_str()));
        ctx->currentResult = e;
    }
}

// The picture the page's analysis made of the image, or none.
DItem* pictureOf(KVNPage* page, DPVisObj* image) {
    // Matches by object identity, not by name, so two images of the same name still find their own
    // pictures.
    for (DItem* d = page->pictures; d; d = d->next)
        if (PicItem* pic = asPicture(d); pic && pic->image == image) return d;
    return nullptr;
}

// The ImagePath name expanded while the image is the runway's current
// picture, so the picture macros name this one.
char* expandForPicture(ServerContext* ctx, KVNPage* page, DPVisObj* image, const char* pattern) {
    KVNDoc* doc = page->doc;
    // The current picture and page are shared state that the expansion reads. Both are saved here
    // and put back before returning, so later expansions see the values they had. The document may
    // be null, and then only the picture is switched.
    DItem* const previousPicture = page->currentPicture;
    const int32_t previousPage = doc ? doc->currentPage : -1;
    page->currentPicture = pictureOf(page, image);
    if (doc) doc->currentPage = page->index;
    char* name = tsExpandName(ctx, pattern);
    page->currentPicture = previousPicture;
    if (doc) doc->currentPage = previousPage;
    return name;
}

// The image written through the ImagePath name (its extension chooses the
// format; none of .jpg, .png, .tif, .bmp: ".jpg" appended).
int exportImage(ServerContext* ctx, KVNPage* page, DPVisObj* image, const char* pattern) {
    // The expanded name is heap memory owned here and released with free on every return path.
    KVNOwned<char, free> name(expandForPicture(ctx, page, image, pattern));
    if (!name) return kvnErrorOr(KVN_ERR_INVALID_ARG);
    std::string path = name.get();
    if (int rc = kvnCheckFileName(path.c_str())) return rc;
    // Only the text after the last dot counts, in any case. "a.PNG" is written as PNG under that
    // name, while "photo.v2" or "scan.tiff" matches none of the four and becomes "photo.v2.jpg" or
    // "scan.tiff.jpg", written as JPEG.
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    int32_t type = KVN_EXTRACT_JPEG;
    if (strcasecmp(ext.c_str(), ".png") == 0)
        type = KVN_EXTRACT_PNG;
    else if (strcasecmp(ext.c_str(), ".tif") == 0)
        type = KVN_EXTRACT_TIFF;
    else if (strcasecmp(ext.c_str(), ".bmp") == 0)
        type = KVN_EXTRACT_BMP;
    else if (strcasecmp(ext.c_str(), ".jpg") != 0)
        path += ".jpg";
    return kvnImageExtract(page, image, path.c_str(), type, nullptr, nullptr, 0, 0);
}

}  // namespace

int tsPlaceImageAt(ServerContext* ctx, int32_t page, DPVisObj* obj, const char* path, int fit,
                   int vAlign, int hAlign) {
    // A local copy of the box: `info` holds only a pointer to it, so it must stay alive until the
    // insertion returns.
    DPRect box = *dpVisObjGetBBox(obj);
    DPPlaceInfo info{};
    info.target = kvnDocGetEngineDoc(ctx->doc);
    info.targetPage = page;
    info.sourcePath = path;
    info.targetRect = &box;
    info.refObject = obj;
    info.fitType = uint8_t(fit);
    info.vAlignChar = char(vAlign);
    info.hAlignChar = char(hAlign);
    // Only fit mode 0 asks for the object's own box; the other modes leave the flag off.
    info.ownBox = fit == 0;
    return dpPageInsertImage(&info);
}

namespace {

// The pictures of one page (the template lists a name once, so an image
// shown on many pages is not marked in the file); after a named image is replaced the page's
// list is read again, since the replaced one left it.
int imageReplacePage(ServerContext* ctx, int32_t index, EzxmlNode* element) {
    tsProgressLog(ctx, "Replacing images on page %d", int(index + 1));
    KVNPage* page = kvnDocGetPage(ctx->doc, index);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    // Releases the page on every exit below, including the early error returns.
    KVN_ON_EXIT { kvnPageRelease(page); };
    if (int rc = kvnPageBeginEdit(page, nullptr)) return kvnErrorOr(rc);
    DPPage* engine = kvnPageGetEnginePage(page);
    const char* imagePath = tsChildText(element, "ImagePath");
    // Names replaced already: the new image may carry the old one's name.
    std::set<std::string> replaced;
    // Each round reads the image list afresh and walks it until a named image has been replaced.
    // Every restart has added a new name to `replaced`, so the rounds come to an end.
    for (bool again = true; again;) {
        again = false;
        int32_t count = 0;
        KVNOwned<DPVisObj*, free> images(dpPageGetImageArray(engine, &count, 0));
        for (int32_t n = 0; n < count && !again; n++) {
            DPVisObj* image = images.get()[n];
            const char* own = dpImageGetName(image, 0);
            char fallback[48];
            // An unnamed image is addressed by 0-based page and list position: the third image of
            // the first page is "image0-2". The log lines, in contrast, count pages from 1.
            snprintf(fallback, sizeof fallback, "image%d-%d", int(index), int(n));
            const std::string name = own ? own : fallback;
            if (ctx->templateData) {
                // The made-up position names stay out of the template; only images with a name of
                // their own are listed or exported.
                if (!own) continue;
                if (int rc =
                        listName(ctx, &ctx->templateImageReplace, "ImageReplace", "Image", name))
                    return rc;
                if (imagePath)
                    if (int rc = exportImage(ctx, page, image, imagePath)) return rc;
                continue;
            }
            // Within a page a name is handled once. Without this check the new image, if it
            // carries the same name, would be replaced again on every round.
            if (replaced.count(name)) continue;
            int matched = 0;
            const char* path = tsFindImageValue(element, name.c_str(), &matched);
            // Null means the command gives nothing for this name and the image stays. An empty
            // string is different: it deletes the image further down.
            if (!path) continue;
            replaced.insert(name);
            // Reported before the file is checked or placed, so a failure after this point still
            // leaves a result element for the image.
            reportReplaced(ctx, "Image", name, matched);
            if (*path) {
                if (int rc = kvnCheckFileName(path)) return rc;
                tsProgressLog(ctx, "Insert image %d on page %d", int(n), int(index + 1));
                if (int rc = tsPlaceImageAt(ctx, index, image, path, dpImageGetScale(image),
                                            dpImageGetAlignV(image), dpImageGetAlignH(image)))
                    return kvnErrorOr(rc);
            } else if (int rc = dpPageDeleteVisual(engine, image)) {
                return kvnErrorOr(rc);
            }
            setResultStatusOK(ctx);
            // A named image forces a new read of the list. After an unnamed one the walk goes on
            // in the same array, which keeps the position-based names of the remaining images
            // steady.
            again = own != nullptr;
        }
    }
    return 0;
}

}  // namespace

const char* tsFindImageValue(EzxmlNode* element, const char* name, int* matched) {
    *matched = 0;
    // Children with a matching Name are searched first and win wherever they stand in the element.
    for (EzxmlNode* e = ezxml_child_named(element, "Image"); e; e = e->next) {
        const char* n = ezxml_attr_plain(e, "Name");
        if (n && strcasecmp(n, name) == 0) {
            *matched = 1;
            return e->txt;
        }
    }
    // A name such as "my logo" can't be an element name, so there is no child to look for.
    if (!ezxml_valid_name(name)) return nullptr;
    // Children that have a Name are passed over here. An image called "Image" thus doesn't pick up
    // the entry meant for another image.
    for (EzxmlNode* e = ezxml_child_named(element, name); e; e = e->next)
        if (!ezxml_attr_plain(e, "Name")) return e->txt;
    return nullptr;
}

int tsImageReplacePage(ServerContext* ctx, int32_t page, EzxmlNode* element) {
    return imageReplacePage(ctx, page, element);
}

int tsImageReplace(ServerContext* ctx, int32_t first, int32_t last) {
    EzxmlNode* element = dataChild(ctx, "ImageReplace");
    if (!element || !ctx->doc) return 0;
    // Both ends are included. The first failing page stops the run, and pages before it keep their
    // changes.
    for (int32_t page = first; page <= last; page++)
        if (int rc = imageReplacePage(ctx, page, element)) return kvnErrorOr(rc);
    kvnErrorClear();  // the pages replaced their images
    return 0;
}

int tsObjectReplace(ServerContext* ctx, int32_t first, int32_t last) {
    EzxmlNode* element = dataChild(ctx, "ObjectReplace");
    if (!element || !ctx->doc) return 0;
    for (int32_t index = first; index <= last; index++) {
        KVNPage* page = kvnDocGetPage(ctx->doc, index);
        if (!page) return kvnErrorOr(KVN_ERR_RANGE);
        // Runs at the end of each loop step, so one page is held at a time.
        KVN_ON_EXIT { kvnPageRelease(page); };
        if (int rc = kvnPageBeginEdit(page, nullptr)) return kvnErrorOr(rc);
        DPPage* engine = kvnPageGetEnginePage(page);
        int32_t count = 0;
        KVNOwned<KVNBuff, kvnBufferFree> groups(dpPageGetNamedGroups(engine, &count));
        auto** list = groups ? static_cast<DPVisObj**>(kvnBufferGetData(groups.get())) : nullptr;
        for (int32_t i = 0; i < count; i++) {
            char buffer[256];
            const char* own = dpGroupGetName(list[i], buffer, int(sizeof buffer));
            if (!own) continue;
            // Copied because the name may lie in `buffer`, which is local to this loop step.
            const std::string name = own;
            if (ctx->templateData) {
                if (int rc =
                        listName(ctx, &ctx->templateObjectReplace, "ObjectReplace", "Object", name))
                    return rc;
                continue;
            }
            int matched = 0;
            const char* path = nullptr;
            // The loop ends at the first child whose Name matches in any case, as for images.
            for (EzxmlNode* e = ezxml_child_named(element, "Object"); e && !path; e = e->next) {
                const char* n = ezxml_attr_plain(e, "Name");
                if (n && strcasecmp(n, own) == 0) {
                    path = e->txt;
                    matched = 1;
                }
            }
            if (!path && ezxml_valid_name(own))
                if (EzxmlNode* e = ezxml_child_named(element, own)) path = e->txt;
            // An empty path leaves the group as it is, unlike an image, which an empty path
            // removes.
            if (!path || !*path) continue;
            if (int rc = kvnCheckFileName(path)) return rc;
            const int fit = dpGroupGetScale(list[i]);
            // The group's own alignment is passed on only for DP_FIT_FIT; any other fit mode sends
            // 0 for both directions.
            if (int rc = tsPlaceImageAt(ctx, index, list[i], path, fit,
                                        fit == DP_FIT_FIT ? dpGroupGetAlignV(list[i]) : 0,
                                        fit == DP_FIT_FIT ? dpGroupGetAlignH(list[i]) : 0))
                return kvnErrorOr(rc);
            // Unlike for images, the result element is made only once the file has been placed, so
            // a failed group gets none here.
            reportReplaced(ctx, "Object", name, matched);
            setResultStatusOK(ctx);
        }
    }
    kvnErrorClear();  // the pages replaced their objects
    return 0;
}
