// The display-list part of the PDF/A conversion: marked-content brackets
// removed, transparent objects replaced by pictures of their area, colours
// brought into Gray or RGB and text fonts embedded.
#include "dpd/write/dppdfa.h"

#include <cstring>
#include <initializer_list>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

namespace {

// The spaces that count as finished. A colour already in one of them is left exactly as it is, so
// running the conversion again over such an object changes nothing.
bool isDeviceGrayOrRGB(uint8_t space) {
    return space == DP_CS_DEVICE_GRAY || space == DP_CS_DEVICE_RGB;
}

// The colour in DeviceGray or DeviceRGB, as a plain record without links to
// colour-space resources; false when it needs no change. Pattern and
// shading paints stay: resolving them would paint them black.
bool deviceColour(DPPage* page, const DPColour& colour, DPColour* out) {
    // On false `out` is left untouched, so callers may use it only after true. DP_CS_NONE holds no
    // colour to convert.
    if (isDeviceGrayOrRGB(colour.space) || colour.space == DP_CS_NONE ||
        colour.space == DP_CS_PATTERN || colour.space == DP_CS_SHADE)
        return false;
    // RGB is asked for, but the space the conversion leaves in `device` is tested afterwards
    // instead of being taken for granted.
    DPColour device{};
    device.space = DP_CS_DEVICE_RGB;
    device.count = 3;
    dpColourToDeviceColour(page, &device, const_cast<DPColour*>(&colour), nullptr);
    // Second step for a result that is still in some other space; after it `device` holds the RGB
    // values.
    if (!isDeviceGrayOrRGB(device.space)) {
        DPColour rgb{};
        dpColourToRGB(&rgb, &device);
        device = rgb;
    }
    // Built from zero, with only space, count and components taken over, so nothing else that
    // `device` may carry reaches the stored colour. A Gray result of 0.4 becomes count 1 with
    // comps[0] = 0.4; RGB takes three components.
    DPColour plain{};
    plain.space =
        device.space == DP_CS_DEVICE_GRAY ? uint8_t(DP_CS_DEVICE_GRAY) : uint8_t(DP_CS_DEVICE_RGB);
    plain.count = plain.space == DP_CS_DEVICE_GRAY ? 1 : 3;
    for (int i = 0; i < plain.count; i++) plain.comps[i] = device.comps[i];
    *out = plain;
    return true;
}

// Called once the new colour is in place, and only when one was really converted, so a page whose
// colours were all acceptable is not marked as modified by the colour functions.
void markChanged(DPPage* page, DPVisObj* obj) {
    dpGroupSetContentChanged(page, obj);
    dpPageSetModified(page);
}

// One of the three signs is enough: a soft mask, an opacity other than exactly 1 (0.99 already
// counts), or a blend mode other than Normal. The opacity comes from the caller because groups are
// measured with a different function than single objects.
bool isTransparent(DPVisObj* obj, float opacity) {
    return dpVisObjGetSoftMask(obj) || opacity != 1.0f ||
           dpVisObjGetBlendMode(obj) != DP_BLEND_NORMAL;
}

// Text in a Type 3 font whose glyphs draw with transparency.
bool isTransparentType3Text(DPPage* page, DPVisObj* obj) {
    // Glyphs of a Type 3 font are content streams drawing with the font's own Resources, so the
    // text object can be fully opaque while its glyphs are not. An object that is not text, or has
    // no font dictionary, gives false.
    DPTextObj* text = dpVisObjAsText(obj);
    DPDict* font = text && text->font ? text->font->dict : nullptr;
    if (!font || !dpObjIsName(dpDocDictValue(page->doc, font, "Subtype"), "Type3")) return false;
    return dpResourcesUseTransparency(
               page->doc, dpObjAsDict(dpDocDictValue(page->doc, font, "Resources"))) != nullptr;
}

bool isStencilMask(DPVisObj* image) {
    // The cast is unchecked, so `obj` must be an image or inline image. Image data already loaded
    // decides; otherwise the dictionary of the XObject, or else of the inline stream, is asked. A
    // missing or non-boolean ImageMask means no stencil.
    auto* img = static_cast<DPImageObj*>(image);
    if (img->info && img->info->data) return img->info->data->imageMask != 0;
    DPDict* dict = img->xobject        ? img->xobject->dict
                   : img->inlineStream ? img->inlineStream->dict
                                       : nullptr;
    DPObj* mask = dict ? dpDictValue(dict, "ImageMask") : nullptr;
    return mask && mask->type == DP_BOOL && mask->u.i;
}

// The object rasterised in place: the picture, or none with the error
// recorded (90 when no renderer is installed: the object must not stay).
DPVisObj* rasterise(DPPage* page, DPVisObj* obj, SzRenderCallback render, void* user) {
    // Page numbers count from 0 inside and from 1 in messages: pageNum 0 is reported as page 1.
    if (!render) {
        KVN_ERROR(
            KVN_ERR_PDFA,
            "Cannot convert to PDF/A: page %d has a transparent %s and no renderer to flatten it",
            int(page->pageNum + 1), dpVisObjGetTypeName(obj));
        return nullptr;
    }
    DPVisObj* made = renderVisToImage(page, obj, render, user);
    if (!made)
        KVN_ERROR(
            KVN_ERR_PDFA,
            "Cannot convert to PDF/A: the transparent %s of page %d could not be flattened (%s)",
            dpVisObjGetTypeName(obj), int(page->pageNum + 1), kvnErrorText());
    return made;
}

// Groups whose children are walked; a Shade group is rasterised whole.
int walkGroup(DPPage* page, DPVisObj* obj, SzRenderCallback render,
              SzInlineImageCallback inlineImage, void* user) {
    // Recurses through makeVisListPDFACompatible, so groups inside groups are reached at every
    // depth. An empty group has a null first child, which ends that walk at once with 0.
    DPGroupObj* group = dpVisObjAsGroup(obj);
    if (int rc = makeVisListPDFACompatible(page, group->firstChild, render, inlineImage, user))
        return rc;
    // Of the groups walked here, only a Form has a stream dictionary to clean as well.
    if (group->groupKind != DP_GROUP_FORM) return 0;
    DPStream* form = static_cast<DPFormGroupObj*>(obj)->form;
    DPDict* dict = form ? form->dict : nullptr;
    if (!dict) return 0;
    // PDF/A-1 forbids OPI information and PostScript in a form XObject, and these are the keys
    // that carry them.
    for (const char* key : {"OPI", "Subtype2", "PS"}) dpDictRemoveKey(dict, key);
    return dpDictRemoveTransparencyGroups(page->doc, dict);
}

}  // namespace

// Fill and stroke are converted only where the text really paints with them; a colour that is set
// but not used stays. Returns 0 when nothing had to change, and also when `obj` is not text.
int makeTextColoursPDFACompatible(DPPage* page, DPVisObj* obj) {
    DPTextObj* text = obj ? dpVisObjAsText(obj) : nullptr;
    if (!page || !text) return 0;
    DPColour c;
    bool changed = false;
    if (dpVisObjHasFill(obj) && text->fill && deviceColour(page, *text->fill, &c)) {
        if (int rc = dpTextSetFill(text, &c)) return rc;
        changed = true;
    }
    if (dpVisObjHasStroke(obj) && text->stroke && deviceColour(page, *text->stroke, &c)) {
        if (int rc = dpTextSetStroke(text, &c)) return rc;
        changed = true;
    }
    if (changed) markChanged(page, obj);
    return 0;
}

// A path holds its colours by value, so the converted record is assigned directly and, unlike with
// text, no setter can fail.
int makePathColoursPDFACompatible(DPPage* page, DPVisObj* obj) {
    DPPathObj* path = obj ? dpVisObjAsPath(obj) : nullptr;
    if (!page || !path) return 0;
    DPColour c;
    bool changed = false;
    if (dpVisObjHasFill(obj) && deviceColour(page, path->fill, &c)) {
        path->fill = c;
        changed = true;
    }
    if (dpVisObjHasStroke(obj) && deviceColour(page, path->stroke, &c)) {
        path->stroke = c;
        changed = true;
    }
    if (changed) markChanged(page, obj);
    return 0;
}

// Returns the object that now stands in the list: `obj` itself, possibly recoloured, or the
// picture that replaced it; null means rasterising failed. `handled` becomes 1 as soon as the
// rasterising route is taken, even if it then fails.
DPVisObj* makeImageMaskColourPDFACompatible(DPPage* page, DPVisObj* obj, SzRenderCallback render,
                                            void* user, int* handled) {
    if (handled) *handled = 0;
    auto* img = obj ? static_cast<DPImageObj*>(obj) : nullptr;
    if (!page || !img || !img->info) return obj;
    // A reference, so the assignment further down writes straight into the image's own record.
    DPColour& colour = img->info->stencilColour;
    // deviceColour leaves pattern and shading paints alone, so a stencil painted with one has to
    // become a picture instead.
    if (colour.space == DP_CS_PATTERN || colour.space == DP_CS_SHADE) {
        if (handled) *handled = 1;
        return rasterise(page, obj, render, user);
    }
    DPColour c;
    if (deviceColour(page, colour, &c)) {
        colour = c;
        markChanged(page, obj);
    }
    return obj;
}

DPVisObj* makeInlineImagePDFACompatible(DPPage* page, DPVisObj* obj, SzRenderCallback render,
                                        void* user, SzInlineImageCallback inlineImage) {
    auto* img = obj ? static_cast<DPImageObj*>(obj) : nullptr;
    if (!page || !img) return obj;
    // A stencil has no colour space of its own, only the colour it is painted with, so it is
    // settled before the image data is looked at.
    if (isStencilMask(obj)) {
        int handled = 0;
        return makeImageMaskColourPDFACompatible(page, obj, render, user, &handled);
    }
    DPImageData* data = img->info ? img->info->data : nullptr;
    if (!data) return obj;
    if (isDeviceGrayOrRGB(data->colour.space)) return obj;
    // An indexed table over Gray or RGB is allowed as it stands.
    if (data->colour.space == DP_CS_INDEXED && data->colour.base &&
        isDeviceGrayOrRGB(data->colour.base->space))
        return obj;
    if (!inlineImage) {
        KVN_ERROR(
            KVN_ERR_PDFA,
            "Cannot convert to PDF/A: page %d has an inline image in %s and no converter for it",
            int(page->pageNum + 1), dpColourSpaceKindStr(data->colour.space));
        return nullptr;
    }
    // The callback may put another object in the place of `obj`. The predecessor is remembered as
    // an anchor, and whatever follows it afterwards is the result.
    DPVisObj* before = obj->prev;
    if (int rc = inlineImage(page, obj, user)) {
        kvnErrorOr(rc);
        return nullptr;
    }
    return before && before->next ? before->next : obj;
}

DPVisObj* replaceVisWithImage(DPPage* page, const char* path, DPVisObj* obj) {
    if (!page || !path || !path[0] || !obj) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "arguments missing for replaceVisWithImage");
        return nullptr;
    }
    // A copy, so the target rectangle does not point into the object being replaced.
    DPRect box = obj->bbox;
    DPPlaceInfo info{};
    info.target = page->doc;
    info.targetPage = page->pageNum;
    info.sourcePath = path;
    info.refObject = obj;
    info.targetRect = &box;
    info.area = &page->cropBox;
    info.fitType = DP_FIT_FIT;
    info.vAlignChar = char(dpVisObjGetAlignV(obj));
    info.hAlignChar = char(dpVisObjGetAlignH(obj));
    info.noUndo = 1;
    // Success without a placed picture is also an error, so a null result covers both cases.
    if (dpPageInsertImage(&info)) return nullptr;
    if (!info.inserted) KVN_ERROR(KVN_ERR_INTERNAL, "replaceVisWithImage: no picture was placed");
    return info.inserted;
}

// The order matters: create the file, hand it to the document, render into it, then place it on
// the page.
DPVisObj* renderVisToImage(DPPage* page, DPVisObj* obj, SzRenderCallback render, void* user) {
    if (!page || !obj || !render) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "arguments missing for renderVisToImage");
        return nullptr;
    }
    // Made with its extension at once: the renderer goes by it, and no
    // second name is left behind.
    char path[KVN_PATH_SIZE];
    if (kvnTempFileExt(path, ".png")) return nullptr;
    // Until the document has taken the file over, it must be deleted here. After that, a failing
    // renderer leaves it on the document's list and it is not deleted here.
    if (dpDocAddTempFile(page->doc, path)) {
        kvnDeleteFile(path);
        return nullptr;
    }
    if (int rc = render(user, obj, path, page)) {
        kvnErrorOr(rc);
        return nullptr;
    }
    return replaceVisWithImage(page, path, obj);
}

// Stops at the first failure and returns its code; objects handled before that keep their changes.
int makeVisListPDFACompatible(DPPage* page, DPVisObj* first, SzRenderCallback render,
                              SzInlineImageCallback inlineImage, void* user) {
    if (!page)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "arguments missing for makeVisListPDFACompatible");
    // The successor is taken first: a replaced or removed object leaves the
    // list, and its picture takes its place before that successor.
    for (DPVisObj *obj = first, *next = nullptr; obj; obj = next) {
        // This also means that a picture just put in is not visited itself.
        next = obj->next;
        switch (obj->kind) {
        case DP_VIS_TEXT:
            // Transparent text goes as paths and images do: PDF/A has no
            // transparency to draw it with.
            if (isTransparent(obj, dpVisObjComputeOpacity(page, obj)) ||
                isTransparentType3Text(page, obj)) {
                // After this `obj` has been replaced and must not be used again, so the colour and
                // font steps are skipped.
                if (!rasterise(page, obj, render, user)) return kvnErrorOr(KVN_ERR_PDFA);
                break;
            }
            if (int rc = makeTextColoursPDFACompatible(page, obj)) return rc;
            if (int rc = makeEmbeddedFontPDFACompatible(page, obj, nullptr, nullptr)) return rc;
            break;
        case DP_VIS_PATH: {
            DPPathObj* path = dpVisObjAsPath(obj);
            // A shading fill is rasterised even when opaque, since the colour step has no device
            // colour to give it.
            if (isTransparent(obj, dpVisObjComputeOpacity(page, obj)) ||
                path->paintOp == DP_PAINT_SHADE_FILL) {
                if (!rasterise(page, obj, render, user)) return kvnErrorOr(KVN_ERR_PDFA);
            } else if (int rc = makePathColoursPDFACompatible(page, obj)) {
                return rc;
            }
            break;
        }
        case DP_VIS_IMAGE:
            if (isTransparent(obj, dpVisObjComputeOpacity(page, obj))) {
                if (!rasterise(page, obj, render, user)) return kvnErrorOr(KVN_ERR_PDFA);
            } else if (isStencilMask(obj)) {
                int handled = 0;
                // Both the recoloured stencil and its replacement picture count as success, so
                // only null is tested and `handled` is not needed.
                if (!makeImageMaskColourPDFACompatible(page, obj, render, user, &handled))
                    return kvnErrorOr(KVN_ERR_PDFA);
            }
            break;
        case DP_VIS_INLINE_IMAGE:
            if (!makeInlineImagePDFACompatible(page, obj, render, user, inlineImage))
                return kvnErrorOr(KVN_ERR_PDFA);
            break;
        case DP_VIS_BDC:
        case DP_VIS_BMC:
        case DP_VIS_EMC:
            // Only the bracket goes; the objects between BDC or BMC and EMC are list entries of
            // their own and stay. As all three kinds are removed, no half of a pair is left over.
            dpVisListRemove(page, obj);
            dpPageSetModified(page);
            break;
        case DP_VIS_GROUP: {
            DPGroupObj* group = dpVisObjAsGroup(obj);
            // Tested before the children are walked: a group with opacity 0.5 becomes one picture,
            // and the colours and fonts inside it need no conversion.
            if (group->groupKind == DP_GROUP_SHADE || isTransparent(obj, dpVisObjGetOpacity(obj))) {
                if (!rasterise(page, obj, render, user)) return kvnErrorOr(KVN_ERR_PDFA);
            } else if (int rc = walkGroup(page, obj, render, inlineImage, user)) {
                return rc;
            }
            break;
        }
        default: break;  // FormStart, FormEnd, MP, DP and the engine's own kinds stay
        }
    }
    return 0;
}
