// New form XObjects made from runs of visual objects: a Form group drawing a
// new (or a given) form, and transparency groups over a run.
#include "dpd/content/visual/dpform.h"

#include <algorithm>

#include "dpd/content/dpgstate.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"

namespace {

// Writes the rectangle as the dictionary's BBox in the order left, bottom, right, top and returns
// 0 or the first error code. The corners are sorted first, so a box with left 50, right 10, bottom
// 20 and top 5 is written as 10 5 50 20.
int putBox(DPDOC* doc, DPDict* dict, const DPRect& b) {
    DPArray* box = dpArrayCreate(doc, 0);
    if (!box) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const float v[4] = {std::min(b.left, b.right), std::min(b.bottom, b.top),
                        std::max(b.left, b.right), std::max(b.bottom, b.top)};
    for (float x : v) {
        DPObj o;
        if (int rc = dpArrayAppend(box, dpObjSetReal(&o, x))) return rc;
    }
    DPObj o;
    return dpDictPutValue(dict, "BBox", dpObjSetArray(box, &o));
}

}  // namespace

DPVisObj* dpFormCreateFromVisObjects(DPDOC* doc, DPPage* page, DPDict* resources, DPVisObj* first,
                                     DPVisObj* last, DPStream* existing, int atBoxOrigin) {
    if (!doc || !resources || !first || !last) return nullptr;
    if (!page) page = dpDocFindPageOfObject(doc, first);
    if (!page) return nullptr;
    // The end passed here is exclusive, so last->next keeps last inside the group. From here on
    // the run is reached through the group: its children are the content, and group to group->next
    // is the range to move.
    DPVisObj* group = dpGroupCreateFormGroup(page, first, last->next, 1);
    if (!group) return nullptr;
    auto* f = static_cast<DPFormGroupObj*>(group);
    const DPRect box = group->bbox;
    const float originX = std::min(box.left, box.right), originY = std::min(box.bottom, box.top);
    // The form is placed by formMatrix. With atBoxOrigin and a box whose lower left corner is 100,
    // 200 it becomes a translation by 100, 200; otherwise it stays the identity and the content
    // keeps its page coordinates.
    dpMatrixIdentity(&f->formMatrix);
    if (atBoxOrigin) dpMatrixInitTranslate(&f->formMatrix, originX, originY);
    f->matrix = f->formMatrix;
    if (existing) {
        DPDict* dict = dpStreamGetDict(existing);
        DPObj* name = dpDictValue(dict, "Name");
        DPRect bbox;
        // A given form needs a Name entry that is a name, because that becomes its resource name,
        // and a readable BBox, because the scale is worked out from it.
        if (!name || name->type != DP_NAME || dpRectFromArrayObj(&bbox, dpDictValue(dict, "BBox")))
            return nullptr;
        f->form = existing;
        f->resName = name->u.name;
        DPObj ref;
        // The given form is entered in the page's resources under its own Name, as a reference to
        // the id of its dictionary.
        if (dpResDictPutResource(page->resources, dpNameGetStr(name->u.name),
                                 dpObjSetRef(dpDictGetId(dict), &ref), "XObject"))
            return nullptr;
        float bw = dpRectWidth(&bbox), bh = dpRectHeight(&bbox);
        // Scales the form's BBox size to the size of the run's box. A run of 200 by 50 drawn with
        // a form of 100 by 100 gets the factors 2 and 0.5. A BBox without width or height gets the
        // factor 1, which avoids a division by zero.
        f->formMatrix = {bw ? dpRectWidth(&box) / bw : 1.0f,
                         0,
                         0,
                         bh ? dpRectHeight(&box) / bh : 1.0f,
                         std::min(box.left, box.right),
                         std::min(box.bottom, box.top)};
        return group;
    }
    DPStream* stream = dpStreamCreate(doc, doc->arena);
    if (!stream || !(stream->dict = dpDictCreate(doc))) return nullptr;
    DPObj v{};
    v.type = DP_STREAM;
    v.u.stream = stream;
    DPObjId id = 0;
    // The stream must be a document object before it can be named, since the resource entry below
    // is a reference to its id.
    if (!dpDocAddObj(doc, &v, &id)) return nullptr;
    if (!dpDictGetId(stream->dict)) dpDictSetId(stream->dict, id);
    DPObj ref;
    DPName* name =
        dpResDictAddTmpResDefault(resources, doc, dpObjSetRef(id, &ref), "XObject", doc->arena);
    DPDict* formResources = dpDictCreate(doc);
    if (!name || !formResources) return nullptr;
    DPDict* dict = stream->dict;
    if (dpDictPutNameStr(dict, "Type", "XObject") || dpDictPutNameStr(dict, "Subtype", "Form") ||
        dpDictPutInt(dict, "FormType", 1) || dpDictPutNameStr(dict, "Name", dpNameGetStr(name)) ||
        dpDictPutDict(dict, "Resources", formResources))
        return nullptr;
    // The content is written at the box origin and moved back after.
    DPMatrix there, back;
    dpMatrixInitTranslate(&there, -originX, -originY);
    dpMatrixInitTranslate(&back, originX, originY);
    // This move must come before putBox, which reads group->bbox afresh and not the copy taken
    // above, so that BBox and content are in the same coordinates.
    if (atBoxOrigin && dpVisListTransform(page, group, group->next, &there, 1.0f)) return nullptr;
    if (putBox(doc, dict, group->bbox)) return nullptr;
    f->form = stream;
    f->resName = name;
    // The result is kept and tested after the move back, so that a failed write still returns the
    // objects to their place on the page.
    int written = dpFormCreateContentStream(page, f->firstChild, stream);
    if (atBoxOrigin && dpVisListTransform(page, group, group->next, &back, 1.0f)) return nullptr;
    if (written) return nullptr;
    // The name was entered as a temporary resource, so the flush comes last, when the content has
    // been written.
    if (dpResDictTmpResFlush(resources)) return nullptr;
    return group;
}

// Builds the group through dpFormCreateFromVisObjects without a given form and without a shift to
// the box origin, then gives it its own graphics state. The last parameter is not used.
DPVisObj* dpOpacityGroupCreate(DPPage* page, DPVisObj* first, DPVisObj* last, int blendMode, int) {
    if (!page || !page->doc || !first || !last) return nullptr;
    DPDict* resources = page->resources;
    if (!resources) {
        // The new dictionary is recorded on the page after it has been put into the page
        // dictionary, so a failure leaves page->resources null.
        if (!(resources = dpDictCreate(page->doc)) ||
            dpDictPutDict(page->pageDict, "Resources", resources))
            return nullptr;
        page->resources = resources;
    }
    DPVisObj* group =
        dpFormCreateFromVisObjects(page->doc, page, resources, first, last, nullptr, 0);
    if (!group) return nullptr;
    DPDict* state = dpPageCreateOpacityExtGState(page, blendMode, 1.0f);
    auto** snapshot = static_cast<DPDict**>(kvnChainAllocX(page->objectArena, sizeof(DPDict*)));
    if (!state || !snapshot) return nullptr;
    // The snapshot is an array with one entry, and extGStateTop is the index of its last entry: 0
    // here, where a new object without any state has -1.
    snapshot[0] = state;
    group->extGStates = snapshot;
    group->extGStateTop = 0;
    group->blendMode = uint8_t(blendMode);
    // Computed last, because the result depends on the snapshot and the opacity set on the group.
    group->opacity = dpVisObjComputeOpacity(page, group);
    return group;
}
