// Picture macros: IMAGE_NUM, IMAGE_TAG and IMAGE_XID, about the image being
// written.
#include <cstdio>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"

using namespace kvnmacros;

namespace {

// Each writes at most a number or a name; less room than this is a retry.
constexpr ptrdiff_t kMinRoomBytes = 22;

// The limit is in bytes: with a two-byte ichar, 11 free places are 22 bytes and are refused, while
// 12 pass.
bool roomLeft(const ichar* out, const ichar* end) {
    return (end - out) * ptrdiff_t(sizeof(ichar)) > kMinRoomBytes;
}

// No scope check is made here, so the callers test the result for null.
KVNPage* currentPage(const Runway* runway) { return kvnDocCurrentPage(kvnRunwayGetDoc(runway)); }

// The current image object, after the checks both image macros make.
int currentImage(const Runway* runway, DPVisObj** image) {
    if (!runway)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "NULL Runway pointer passed to imageNumberGen");
    *image = static_cast<DPVisObj*>(runway->exportImage);
    if (!*image) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "image missing from imageNumberGen");
    return 0;
}

int numMatch(const ichar* name, void*) { return nameIs(name, "IMAGE_NUM"); }
int tagMatch(const ichar* name, void*) { return nameIs(name, "IMAGE_TAG"); }
int xidMatch(const ichar* name, void*) { return nameIs(name, "IMAGE_XID"); }

int numExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    DPVisObj* image = nullptr;
    if (int rc = currentImage(runway, &image)) return rc;
    if (!roomLeft(*out, end)) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    // Its position in paint order on the page being written.
    int32_t position = 0;
    KVNPage* page = currentPage(runway);
    DPVisObj* o = dpPageGetVisListHead(page ? page->enginePage : nullptr);
    // Counting starts at 0 and takes in each object the walk passes, not just images: an image
    // after three other objects is written as 03. If the walk ends without meeting the image, o is
    // null and the macro fails instead of writing a number.
    for (; o && o != image; o = dpVisObjWalkNext(o)) position++;
    if (!o) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "image missing from imageNumberGen");
    char text[16];
    snprintf(text, sizeof text, "%02d", position);
    if (int rc = putC(out, end, text)) return rc;
    kvnErrorClear();  // a written number leaves no error behind
    return 0;
}

int tagExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    DPVisObj* image = nullptr;
    if (int rc = currentImage(runway, &image)) return rc;
    if (!roomLeft(*out, end)) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    // The image's own name comes first, and the resource name stands in when there is none. An own
    // name that is empty goes straight to Image, because the resource name is looked up for null
    // alone.
    const char* name = dpImageGetName(image, 0);
    if (!name) {
        DPName* resName = dpImageGetResName(image);
        name = resName ? dpNameGetStr(resName) : nullptr;
    }
    if (!name || !*name) name = "Image";
    ichar* start = *out;
    if (int rc = putUTF8(out, end, name)) return rc;
    // The guard gets just the text written here, from the saved start to the moved *out, so what
    // stood in the buffer before is not passed to it.
    guardNameText(runway, start, *out);
    kvnErrorClear();  // a written name leaves no error behind
    return 0;
}

int xidExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (!runway)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "NULL Runway pointer passed to imageNumberGen");
    if (!roomLeft(*out, end)) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    KVNPage* page = currentPage(runway);
    const PicItem* pic = page ? asPicture(page->currentPicture) : nullptr;
    // Unlike the other two macros, this one reads the page's current picture and not exportImage.
    // Without a page, a picture or a stream value the number stays 0 and is written as 0, which is
    // no failure.
    const DPObj* value = pic ? pic->imageValue : nullptr;
    uint32_t number = 0;
    if (value && value->type == DP_STREAM) number = dpObjIdNumber(dpStreamGetId(value->u.stream));
    char text[16];
    snprintf(text, sizeof text, "%u", number);
    if (int rc = putC(out, end, text)) return rc;
    kvnErrorClear();  // a written number leaves no error behind
    return 0;
}

}  // namespace

int registerPicMacros(Runway* runway) {
    // None of the three macros takes arguments, so the slot for an argument expander is null in
    // each call.
    registerSet(runway, numMatch, numExpand, nullptr, runway, 1, 0);
    registerSet(runway, tagMatch, tagExpand, nullptr, runway, 1, 0);
    return registerSet(runway, xidMatch, xidExpand, nullptr, runway, 1, 0);
}
