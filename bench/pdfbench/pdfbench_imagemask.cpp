/*
 * Merges one image stream with its mask and writes the merged bytes to a file, printing width,
 * height and component count. The stream is looked up by object number, but the merge needs a page
 * and a visual object, so pages are parsed in order until one draws that stream. The status starts
 * at 1 and becomes 0 only after the output has been written and closed.
 */
#include "bench/pdfbench/pdfbench_imagemask.h"

#include <cstdio>
#include <cstdlib>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"

namespace {

int failed() {
    printf("error=%d %s\n", kvnErrorOr(KVN_ERR_INTERNAL), kvnErrorText());
    return 1;
}

// The first Image object of the page drawing the stream, or none.
DPVisObj* findImage(DPPage* page, DPStream* stream) {
    // The inner loop follows the linked images of each object, so a stream drawn only by a linked
    // image is found too. Streams are matched by pointer, not by content.
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        for (DPVisObj* i = o; dpVisObjIsImage(i); i = dpImageGetLinkedImage(i))
            if (i->kind == DP_VIS_IMAGE && static_cast<DPImageObj*>(i)->xobject == stream) return i;
    return nullptr;
}

}  // namespace

int pbImageWithMask(PbArgs& a) {
    bool keepCMYK = a.takeFlag("--keep-cmyk");
    if (a.args.size() != 3) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    DPObj* obj = dpDocGetObj(doc, dpObjIdMake(uint32_t(strtoul(a.args[1], nullptr, 10)), 0));
    if (!obj || obj->type != DP_STREAM) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "object %s is not an image stream", a.args[1]);
        int rc = failed();
        dpDocFree(doc);
        return rc;
    }
    int status = 1;
    bool found = false;
    // The first page that draws the image ends the search, even when its merge fails.
    for (int32_t n = 0; n < doc->pageCount && !found; n++) {
        DPPage* page = dpDocGetPage(doc, n);
        if (!page) continue;
        dpPageParse(page);
        if (DPVisObj* image = findImage(page, obj->u.stream)) {
            found = true;
            kvnErrorClear();  // the merge starts clean
            DPImageExport rec{};
            if (!dpImagePrepareExportMask(page, image, keepCMYK ? 1 : 0, &rec)) {
                // An error the merge has set itself is kept, being more specific than this one.
                if (!kvnErrorCode())
                    KVN_ERROR(KVN_ERR_INVALID_IMAGE, "image %s cannot be merged with a mask",
                              a.args[1]);
                status = failed();
            } else {
                DPPicInfo* info = dpImageGetPicInfo(image);
                FILE* f = fopen(a.args[2], "wb");
                bool ok = f && fwrite(rec.merged, 1, size_t(rec.mergedLength), f) ==
                                   size_t(rec.mergedLength);
                // Buffered bytes may reach the disk only here, so a failed close counts as a
                // failed write.
                if (f && fclose(f) != 0) ok = false;
                if (ok) {
                    printf("%d %d %d\n", int(info->width), int(info->height), int(rec.components));
                    status = 0;
                } else {
                    KVN_ERROR(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", a.args[2]);
                    status = failed();
                }
                // This takes info->data, so it runs before dpImageFreeData.
                dpImageExportMaskFree(&rec, info->data);
            }
            dpImageFreeData(doc, image);
        }
        dpPageFree(page);
    }
    if (!found) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "no page draws image %s", a.args[1]);
        status = failed();
    }
    dpDocFree(doc);
    return status;
}
