// The style's structured output: a document's structure tag tree written
// through a style (each element's entity markup around the text and
// pictures of its marked content), and the font scan of an article
// thread's pages.
#include "runway2/output/kvnstyle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dptags.h"
#include "dpd/doc/dpthread.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicexport.h"

namespace {

constexpr int kTagNameMax = 200;  // characters of a tag name looked up

// The walk's state: the page held last, the text object written last, the
// elements met (a tree that loops is written once).
struct TagTreeWriter {
    KVNDoc* doc;
    StyleObject* style;
    const ichar* picturePattern;
    int writePictures;
    KVNPage* page = nullptr;
    bool havePrevious = false;
    Word previous{};
    std::unordered_set<const void*> seen;

    ~TagTreeWriter() { kvnPageRelease(page); }

    int element(const DPObj* parent, const DPObj* element, int depth);
    int leaf(const DPObj* parent, const DPObj* element);
    int content(DPVisObj* mark);
    int text(DPVisObj* object);
    int picture(DPVisObj* object);
};

bool isSpace(ichar c) { return c == ' ' || c == KVN_GAP_SPACE; }

// Two words on one line: their heights overlap by more than half the
// smaller one.
bool oneLine(const DPRect& a, const DPRect& b) {
    const float overlap = std::fmin(a.top, b.top) - std::fmax(a.bottom, b.bottom);
    const float smaller = std::fmin(a.top - a.bottom, b.top - b.bottom);
    return overlap > smaller / 2;
}

int32_t pageOf(const DPObj* element) {
    DPDict* d = dpObjAsDict(element);
    return d ? dpTagElemGetPageNum(d) : -1;
}

int TagTreeWriter::element(const DPObj* parent, const DPObj* e, int depth) {
    // A tree deeper than the limit, or one that loops, ends there.
    if (depth >= KVN_TAG_TREE_MAX_DEPTH) return 0;
    DPDict* dict = dpObjAsDict(e);
    if (dict && !seen.insert(dict).second) return 0;
    int32_t entity = 0;
    if (DPName* name = dict ? dpTagElemGetName(dict) : nullptr) {
        const std::string tag(name->text, strnlen(name->text, kTagNameMax));
        entity = kvnEntityGetId(doc->runway, tag.c_str());
    }
    kvnErrorClear();  // an element without a tag name writes no markup
    if (entity != 0) {
        if (int rc = kvnDocWriteEntityMarkup(doc, style, entity, 1)) return rc;
        // Markup stands between this text and the one before: no space.
        havePrevious = false;
    }
    const int32_t kids = dict ? dpTagElemGetNumKids(e) : 0;
    if (kids > 0) {
        for (int32_t i = 0; i < kids; i++) {
            const DPObj* kid = dpTagElemGetKid(e, i);
            kvnErrorClear();  // a kid that cannot be read is passed over
            if (!kid) continue;
            if (int rc = element(e, kid, depth + 1)) return rc;
        }
    } else if (int rc = leaf(parent, e)) {
        return rc;
    }
    if (entity == 0) return 0;
    havePrevious = false;
    return kvnDocWriteEntityMarkup(doc, style, entity, 0);
}

int TagTreeWriter::leaf(const DPObj* parent, const DPObj* e) {
    int32_t pageNum = pageOf(e);
    if (pageNum < 0) pageNum = pageOf(parent);
    kvnErrorClear();  // no page: nothing is written
    if (pageNum < 0 || uint32_t(pageNum) >= kvnDocGetPageCount(doc)) return 0;
    if (!page || page->index != pageNum) {
        kvnPageRelease(page);
        page = kvnDocGetPage(doc, pageNum);
        if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
        // The page's word texts live in the arena its word list makes.
        if (int rc = pageBuildWordList(page, 0)) return rc;
    }
    kvnDocSetCurrentPage(doc, pageNum);
    int32_t count = 0;
    // The marked content the leaf's id names, of this element when the
    // page's marks know their element.
    DPVisObj** marks = dpTagMcidGetMarks(page->enginePage, e, dpObjAsDict(parent), &count);
    if (!marks) return kvnErrorCode();
    KVN_ON_EXIT { free(marks); };
    for (int32_t i = 0; i < count; i++)
        if (int rc = content(marks[i])) return rc;
    return 0;
}

// The objects inside one marked-content sequence, in paint order.
int TagTreeWriter::content(DPVisObj* mark) {
    int open = 1;
    for (DPVisObj* o = dpVisObjWalkNext(mark); o; o = dpVisObjWalkNext(o)) {
        if (o->kind == DP_VIS_BDC || o->kind == DP_VIS_BMC) {
            open++;
        } else if (o->kind == DP_VIS_EMC) {
            if (--open == 0) break;
        } else if (o->kind == DP_VIS_TEXT) {
            if (int rc = text(o)) return rc;
        } else if (o->kind == DP_VIS_IMAGE || o->kind == DP_VIS_INLINE_IMAGE) {
            if (writePictures)
                if (int rc = picture(o)) return rc;
        }
    }
    return 0;
}

int TagTreeWriter::text(DPVisObj* object) {
    Word word{};
    word.textObject = object;
    fragLoadQuad(page, &word);
    quadBounds(&word.box, &word.quad);
    wordListAddTextObject(page, &word, 0);
    if (!word.text || !word.text[0]) return 0;
    if (havePrevious) {
        const float ratio =
            float(kvnRunwayGetLimit(doc->runway, KVN_LIMIT_FONT_SIZE_GAP_RATIO)) / 10.0f;
        const float gap = word.box.left - previous.box.right;
        const bool joined =
            oneLine(previous.box, word.box) && ratio > 0 && gap < previous.size / ratio;
        if (!joined) {
            const ichar last = previous.text[istrlen(previous.text) - 1];
            if (!isSpace(last) && !isSpace(word.text[0])) {
                if (int rc = kvnDocWriteTemplateC(doc, style, " ")) return rc;
            }
        }
    }
    if (int rc = outputViaWordMap(page, style, &word, word.text, 0)) return rc;
    previous = word;
    havePrevious = true;
    return 0;
}

int TagTreeWriter::picture(DPVisObj* object) {
    PicItem* item = picCreateFromImage(page, object, 0);
    if (!item) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT {
        page->currentPicture = nullptr;
        picItemFree(item);
    };
    page->currentPicture = &item->item;
    if (int rc = kvnDocWriteSection(doc, style, KVN_SECTION_PIC, 1)) return rc;
    if (!picturePattern) return 0;
    int length = 0;
    ichar* expanded = kvnPicExpandTemplate(item, style, picturePattern, &length);
    if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
    char* name = expandedNameToUTF8Alloc(expanded, length, "Picture name");
    free(expanded);
    if (!name) return kvnErrorOr(KVN_ERR_BAD_FILENAME);
    KVN_ON_EXIT { free(name); };
    if (!name[0]) return 0;
    if (expandedNameLeavesFolder(name))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Image name '%s' leaves its folder", name);
    char folder[KVN_PATH_SIZE], file[KVN_PATH_SIZE];
    if (int rc = splitPath(folder, file, name)) return rc;
    if (folder[0]) {
        if (int rc = kvnMakePath(folder, 1)) return rc;
    }
    return kvnPicWrite(item, style, name);
}

}  // namespace

int kvnDocOutputTagTree(KVNDoc* doc, StyleObject* style, const ichar* picturePattern,
                        int writePictures) {
    if (!doc || !style) return KVN_ERR_INVALID_ARG;
    TagTreeWriter writer{doc, style, picturePattern, writePictures, nullptr, false, {}, {}};
    const int32_t roots = dpTagRootGetNumKids(doc->engineDoc);
    for (int32_t i = 0; i < roots; i++) {
        DPObj* root = dpTagRootGetKid(doc->engineDoc, i);
        kvnErrorClear();  // a root that cannot be read is passed over
        if (!root) continue;
        if (int rc = writer.element(nullptr, root, 0)) return rc;
    }
    return 0;
}

int kvnDocScanThreadFonts(KVNDoc* doc, DPObj* thread) {
    if (!doc) return KVN_ERR_INVALID_ARG;
    DPDict* first = dpThreadGetFirstBead(thread);
    std::unordered_set<DPDict*> seen;
    for (DPDict* bead = first; bead && seen.insert(bead).second; bead = dpBeadGetNext(bead)) {
        const int32_t index = beadPageIndex(doc->engineDoc, bead);
        if (index < 0) break;
        if (int rc = kvnDocScanPageFonts(doc, index)) return rc;
        if (dpBeadGetNext(bead) == first) break;
    }
    kvnErrorClear();  // the walk's end is no failure
    return docComputeFontStats(doc);
}
