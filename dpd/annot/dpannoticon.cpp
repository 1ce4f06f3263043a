#include "dpd/annot/dpannoticon.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/annot/dpviewdest.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

const char* const kIconNames[] = {"Note", "Comment",      "Help",     "Insert",
                                  "Key",  "NewParagraph", "Paragraph"};
constexpr int32_t kIconCount = int32_t(sizeof kIconNames / sizeof kIconNames[0]);

const char* const kStampNames[] = {"Approved",
                                   "AsIs",
                                   "Confidential",
                                   "Departmental",
                                   "Draft",
                                   "Experimental",
                                   "Expired",
                                   "Final",
                                   "ForComment",
                                   "ForPublicRelease",
                                   "NotApproved",
                                   "NotForPublicRelease",
                                   "Sold",
                                   "TopSecret",
                                   "SignHere",
                                   "Witness",
                                   "InitialHere",
                                   "Completed",
                                   "Void",
                                   "PreliminaryResults",
                                   "InformationOnly",
                                   "Accepted",
                                   "Rejected"};
constexpr int32_t kStampCount = int32_t(sizeof kStampNames / sizeof kStampNames[0]);
// The slot after the named ones holds the drawing every other name gets.
constexpr int32_t kFallbackSlot = kStampCount;
const char kFallbackName[] = "Confidential";

// What a page keeps for these drawings (its appearanceNodes): a slot per
// stamp name and the fallback, each {list in the page's stamp arena, box},
// and the files opened for its drawings.
struct PageDrawings {
    DPAppearanceSlot stamps[kStampCount + 1];
    DPDocNode* docs;
};

PageDrawings* drawingsOf(DPPage* page) {
    if (!page->appearanceNodes) {
        auto* d =
            static_cast<PageDrawings*>(kvnMalloc(sizeof(PageDrawings), "dpAnnotStampVisList"));
        if (!d) return nullptr;
        memset(static_cast<void*>(d), 0, sizeof *d);
        page->appearanceNodes = d;
    }
    return static_cast<PageDrawings*>(page->appearanceNodes);
}

constexpr uint64_t kStampArenaBlock = 16384;
// Stamp drawings are measured within this square, whatever their file holds.
const DPRect kStampClip{1000, 0, 0, 1000};

int32_t indexIn(const char* const* table, int32_t count, const char* name) {
    for (int32_t i = 0; name && i < count; i++)
        if (strcmp(table[i], name) == 0) return i;
    return -1;
}

const char* nameOf(DPDict* annot) {
    DPObj* v = annot ? dpDictValue(annot, "Name") : nullptr;
    return v && v->type == DP_NAME && v->u.name ? dpNameGetStr(v->u.name) : nullptr;
}

// The language part of the stamp folder: letters only, else the default, so
// that a configured value never leads out of the folder.
const char* stampLanguage() {
    const char* lang = kvnGetLanguage();
    size_t n = lang ? strlen(lang) : 0;
    if (n == 0 || n > 16) return "EN";
    for (size_t i = 0; i < n; i++)
        if (!isalpha(static_cast<unsigned char>(lang[i]))) return "EN";
    return lang;
}

// A document opened from the file for drawing only, kept with the page
// whose annotations draw from it.
DPDOC* drawingDoc(DPPage* target, const char* path) {
    auto* known = static_cast<PageDrawings*>(target->appearanceNodes);
    for (DPDocNode* n = known ? known->docs : nullptr; n; n = n->next)
        if (n->doc && strcmp(n->doc->path, path) == 0) return n->doc;
    if (!kvnFileExists(path)) return nullptr;  // a missing drawing is no failure
    PageDrawings* drawings = drawingsOf(target);
    if (!drawings) return nullptr;
    KVNErrorKeeper kept;  // opening starts a clean slot; the caller's error stays
    DPDOC* doc = dpDocOpen(path, nullptr, 0);
    if (!doc) {
        kvnErrorTolerate("an unreadable drawing draws nothing, as a missing one does");
        return nullptr;
    }
    auto* node = static_cast<DPDocNode*>(kvnMalloc(sizeof(DPDocNode), "dpAnnotDrawingDoc"));
    if (!node) {
        dpDocFree(doc);
        return nullptr;
    }
    node->doc = doc;
    node->next = drawings->docs;
    drawings->docs = node;
    return doc;
}

// The first page of the file parsed into the arena, with the page it was
// parsed on (it stays loaded with its document); none when the file is
// missing or draws nothing.
DPVisObj* loadPDFVisList(DPPage* target, const char* path, KVNChain* arena, DPPage** source) {
    // What a drawing cannot show (a font, a resource) leaves it with what it
    // can: the caller's error, if any, is the one that stays.
    KVNErrorKeeper kept;
    KVN_ON_EXIT { kvnErrorTolerate("a drawing beside the program draws what it can"); };
    DPDOC* doc = drawingDoc(target, path);
    if (!doc || doc->pageCount < 1) return nullptr;
    DPPage* page = dpDocGetPage(doc, 0);
    if (!page) return nullptr;
    // One use keeps the page for the lists parsed on it.
    if (dpPageGetUseCount(page) > 1) dpPageDropUse(page);
    *source = page;
    // The drawing starts from the state a content stream starts with.
    if (!page->gstate.initialised) dpGStateInit(&page->gstate, nullptr);
    DPObj* contents = dpDictValue(page->pageDict, "Contents");
    DPVisObj* first = nullptr;
    DPVisObj* last = nullptr;
    auto append = [&](DPObj* value) {
        DPStream* stream = dpObjGetStream(dpDocResolve(doc, value));
        DPVisObj* list =
            stream ? dpPageParseStreamToVisList(page, stream, arena, nullptr, nullptr, nullptr)
                   : nullptr;
        if (!list) return;
        if (last) {
            dpVisObjSetNext(last, list);
            dpVisObjSetPrev(list, last);
        } else {
            first = list;
        }
        last = dpVisListGetLast(list);
    };
    if (DPArray* parts = contents ? dpObjGetArray(contents) : nullptr) {
        for (int32_t i = 0; i < dpArrayLen(parts); i++) append(dpArrayGetObj(parts, i));
    } else if (contents) {
        append(contents);
    }
    if (first) dpVisListComputeOpacity(page, first);
    return first;
}

// The annotation's C as DeviceRGB; false without a usable C.
bool annotColour(DPDOC* doc, DPDict* annot, DPColour* out) {
    DPArray* c = dpObjGetArray(dpDocResolve(doc, dpDictValue(annot, "C")));
    const int32_t n = c ? dpArrayLen(c) : 0;
    if (n != 1 && n != 3 && n != 4) return false;
    DPColour device{};
    device.space = n == 1 ? DP_CS_DEVICE_GRAY : n == 3 ? DP_CS_DEVICE_RGB : DP_CS_DEVICE_CMYK;
    device.count = uint8_t(n);
    for (int32_t i = 0; i < n; i++) {
        float v = 0;
        if (!dpObjNumber(dpArrayGetObj(c, i), &v)) return false;
        device.comps[i] = v < 0 ? 0 : v > 1 ? 1 : v;
    }
    DPColour rgb{};
    dpColourToRGB(&rgb, &device);
    *out = dpColourRGB(rgb.comps[0], rgb.comps[1], rgb.comps[2]);
    return true;
}

bool isColour(DPColour* colour, const DPColour& from) {
    DPColour rgb{};
    dpColourToRGB(&rgb, colour);
    return rgb.space == DP_CS_DEVICE_RGB && dpColourCompare(&rgb, &from) == 0;
}

void replaceIfEqual(DPColour* colour, const DPColour& from, const DPColour& to) {
    if (isColour(colour, from)) *colour = to;
}

// Fill and stroke colours equal to `from` become `to`, through groups.
void replaceColour(DPVisObj* first, const DPColour& to, const DPColour& from) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (DPPathObj* p = dpVisObjAsPath(o)) {
            if (dpPathPaintsFill(o)) replaceIfEqual(&p->fill, from, to);
            if (dpPathIsStrokedEx(o, 1)) replaceIfEqual(&p->stroke, from, to);
        } else if (DPTextObj* t = dpVisObjAsText(o)) {
            // A text's records may be shared: it takes new ones.
            if (isColour(t->fill, from) && dpTextSetFill(t, &to))
                kvnErrorTolerate("a text without memory keeps its fill");
            if (isColour(t->stroke, from) && dpTextSetStroke(t, &to))
                kvnErrorTolerate("a text without memory keeps its stroke");
        } else if (DPGroupObj* g = dpVisObjAsGroup(o)) {
            replaceColour(g->firstChild, to, from);
        }
    }
}

// The visible box of a stamp drawing within the measuring square.
DPRect stampBox(DPVisObj* list) {
    DPRect box{};
    dpPageComputeVisibleBBox(list, nullptr, &box, &kStampClip, 0, 1);
    return box;
}

// Turns a stamp drawing to the page's rotation, keeping it in the positive
// quadrant.
int rotateStampToPage(DPPage* page, DPPage* source, DPVisObj* list) {
    const uint8_t code = dpPageGetRotateCode(page, nullptr);
    if (code == 0 || code > 3) return 0;
    const DPRect box = stampBox(list);
    const float w = box.right - box.left, h = box.top - box.bottom;
    static const DPMatrix kTurns[3] = {
        {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, -1, 1, 0, 0, 0}};
    DPMatrix m = kTurns[code - 1];
    if (code == 1) m.e = h;
    if (code == 2) m.e = w, m.f = h;
    if (code == 3) m.f = w;
    return dpVisListTransform(source, list, nullptr, &m, 1);
}

// A stamp file loaded into the page's stamp arena, its visible box moved to
// the origin and turned to the page; its box into *box. None when the file
// cannot be loaded.
DPVisObj* loadStamp(DPPage* page, const char* name, DPRect* box) {
    const char* fontsDir = dpGetBuiltInFontsDir();
    const char* slash = fontsDir ? strrchr(fontsDir, '/') : nullptr;
    char path[4096];
    int n = slash ? snprintf(path, sizeof path, "%.*s/stamps-%s/%s.pdf", int(slash - fontsDir),
                             fontsDir, stampLanguage(), name)
                  : snprintf(path, sizeof path, "stamps-%s/%s.pdf", stampLanguage(), name);
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    const int wasLoading = dpGetStampLoading();
    dpSetStampLoading(1);  // stroke widths stay out of the boxes measured
    DPPage* source = nullptr;
    DPVisObj* list = loadPDFVisList(page, path, page->appearanceArena, &source);
    if (list) {
        DPRect visible = stampBox(list);
        const DPMatrix toOrigin{1, 0, 0, 1, -visible.left, -visible.bottom};
        if (dpVisListTransform(source, list, nullptr, &toOrigin, 1) ||
            rotateStampToPage(page, source, list))
            list = nullptr;
    }
    if (list) *box = stampBox(list);
    dpSetStampLoading(wasLoading);
    return list;
}

}  // namespace

int32_t dpAnnotIconNameCount() { return kIconCount; }

const char* dpAnnotIconNameAt(int32_t index) {
    return index >= 0 && index < kIconCount ? kIconNames[index] : nullptr;
}

int32_t dpAnnotStampNameCount() { return kStampCount; }

const char* dpAnnotStampNameAt(int32_t index) {
    return index >= 0 && index < kStampCount ? kStampNames[index] : nullptr;
}

int dpAnnotIconVisList(DPPage* page, DPAnnot*, DPDict* annot, int down, KVNChain* arena,
                       DPRect* bbox, DPVisObj** outList) {
    if (outList) *outList = nullptr;
    if (bbox) *bbox = DPRect{};
    if (!page || !page->doc || !annot || !arena || !outList)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpAnnotIconVisList: missing argument");
    // Only the table's names become file names: a Name is the document's.
    const char* name = nameOf(annot);
    if (indexIn(kIconNames, kIconCount, name) < 0) return 0;
    char path[4096];
    int n = snprintf(path, sizeof path, "%s/%s/%s%s.pdf", dpGetBuiltInFontsDir(), "icons", name,
                     down ? "Down" : "");
    if (n < 0 || size_t(n) >= sizeof path) return 0;
    DPPage* source = nullptr;
    DPVisObj* list = loadPDFVisList(page, path, arena, &source);
    if (!list) return 0;
    DPColour colour{};
    if (annotColour(page->doc, annot, &colour)) replaceColour(list, colour, dpColourRGB(1, 1, 0));
    if (bbox) dpVisListGetBBox(bbox, list, nullptr);
    *outList = list;
    return 0;
}

int dpAnnotStampVisList(DPPage* page, DPAnnot*, DPDict* annot, DPRect* bbox, DPVisObj** outList) {
    if (outList) *outList = nullptr;
    if (bbox) *bbox = DPRect{};
    if (!page || !page->doc || !annot || !outList)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpAnnotStampVisList: missing argument");
    const char* name = nameOf(annot);
    if (!name) return 0;
    if (strncmp(name, "SB", 2) == 0 || strncmp(name, "SH", 2) == 0) name += 2;
    if (!page->appearanceArena && !(page->appearanceArena = kvnChainCreate(kStampArenaBlock)))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "No room for stamps");
    PageDrawings* drawings = drawingsOf(page);
    if (!drawings) return KVN_FAIL(KVN_ERR_NO_MEMORY, "No room for stamps");
    const int32_t index = indexIn(kStampNames, kStampCount, name);
    DPAppearanceSlot* slot = &drawings->stamps[index >= 0 ? index : kFallbackSlot];
    if (!slot->object && index >= 0) slot->object = loadStamp(page, name, &slot->rect);
    if (!slot->object) {
        // A missing or unreadable stamp file draws the fallback.
        slot = &drawings->stamps[kFallbackSlot];
        if (!slot->object) slot->object = loadStamp(page, kFallbackName, &slot->rect);
    }
    if (!slot->object) return 0;
    if (bbox) *bbox = slot->rect;
    *outList = slot->object;
    return 0;
}

void dpPageFreeAnnotDrawings(DPPage* page) {
    auto* drawings = page ? static_cast<PageDrawings*>(page->appearanceNodes) : nullptr;
    if (!drawings) return;
    for (DPDocNode* n = drawings->docs; n;) {
        DPDocNode* next = n->next;
        dpDocFree(n->doc);
        free(n);
        n = next;
    }
    free(drawings);
    page->appearanceNodes = nullptr;
}
