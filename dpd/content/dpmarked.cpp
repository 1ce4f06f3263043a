// Marked content: the operators BDC, BMC, DP, MP and EMC, and the layer
// stack that BDC /OC opens.
#include "dpd/content/dpmarked.h"

#include <cstdlib>
#include <cstring>

#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dptags.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"

namespace {

// Gives the text of a name value, or null for a missing value, another type or a name without an
// object, so callers can test one pointer instead of three conditions.
const char* nameText(const DPObj* v) {
    return v && v->type == DP_NAME && v->u.name ? v->u.name->text : nullptr;
}

bool isName(const DPObj* v, const char* text) {
    const char* t = nameText(v);
    return t && strcmp(t, text) == 0;
}

// Engine state in a document dictionary: a hidden entry (never written).
DPObj* hidden(DPDict* dict, const char* key) {
    // The type test is what tells engine state from file data: an ordinary entry that happens to
    // use the same key, say a TagName holding a name or string, is treated as absent.
    DPObj* v = dpDictRawValue(dict, key);
    return v && v->type == DP_OPERATOR ? v : nullptr;
}

// The 64-bit payload holds either a small number (the layer mark, the page number) or an address.
// The reader must know which, since the entry's type is DP_OPERATOR in both cases.
int putHidden(DPDict* dict, const char* key, uint64_t raw) {
    DPObj v{};
    v.type = DP_OPERATOR;
    v.u.raw = raw;
    return dpDictPutValue(dict, key, &v);
}

// Only the address is stored, so the object pointed to must live at least as long as the
// dictionary entry is read.
int putHiddenPtr(DPDict* dict, const char* key, const void* p) {
    return putHidden(dict, key, uint64_t(reinterpret_cast<uintptr_t>(p)));
}

// A new marked-content object of the page under the current layer, with its
// tag and operand; appended only by the caller.
DPVisObj* newMark(DPPage* page, uint8_t kind, const DPObj& tag, const DPObj* operand,
                  DPDict* resources) {
    // The current layer is taken at this moment, so a mark belongs to whichever layer is open when
    // its operator runs. Until the caller appends the object it is not on the display list and can
    // simply be dropped.
    DPVisObj* obj =
        dpVisObjCreate(page->objectArena, kind, dpParseContextCurrentLayer(page->parseContext));
    if (!obj) return nullptr;
    obj->props = tag;
    // An EMC is the plain header: it holds no operand.
    if (kind == DP_VIS_EMC) return obj;
    // Every kind other than DP_VIS_EMC is treated as a DPMarkObj here, so a new kind passed to
    // this function must have that layout.
    auto* m = static_cast<DPMarkObj*>(obj);
    if (operand) m->properties = *operand;
    m->resources = resources;
    return obj;
}

// Room for one more tag; a full stack counts the mark so that its end pops
// nothing.
bool tagRoom(DPParseContext* ctx) {
    // The highest usable index is DP_TAGSTACK_MAX - 1. Once the top stands there, each further
    // mark only raises tagOverflow, and dpfEndMarkedContent lowers that count before it touches
    // the stack, because the marks that did not fit are the innermost ones.
    if (ctx->tagTop + 1 < DP_TAGSTACK_MAX) return true;
    ctx->tagOverflow++;
    return false;
}

void pushTag(DPParseContext* ctx, const DPObj& tag) {
    // The old top tells two failures apart: if the push failed but the top still rose, the entry
    // is on the stack and will balance its EMC, so the error is tolerated; if the top did not
    // rise, it is not.
    int32_t before = ctx->tagTop;
    int rc = dpParseContextTagPush(ctx, &tag);
    // The tag catalogue may not take the tag; the mark is still open.
    if (rc && ctx->tagTop > before) kvnErrorTolerate("a tag the catalogue cannot take stays open");
}

// Starts a VanduGroup level for the BDC handler. Pages without a valid structure are skipped here
// and in closeGroupLevel alike, so both ends of the pair do nothing together.
void openGroupLevel(DPPage* page, const DPObj& properties) {
    if (!dpPageHasValidStructure(page)) return;
    if (!page->groupCounters) {
        // The counters are allocated on first use and zeroed. When that fails the level has not
        // been raised yet.
        page->groupCounters = static_cast<int32_t*>(calloc(DP_GROUP_LEVELS_MAX, sizeof(int32_t)));
        if (!page->groupCounters) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "Group levels");
            return;
        }
    }
    // The level rises even past DP_GROUP_LEVELS_MAX, where no counter exists, so that nested ends
    // still count down correctly; only the array accesses are bounded.
    page->groupLevel++;
    if (page->groupLevel >= 0 && page->groupLevel < DP_GROUP_LEVELS_MAX)
        page->groupCounters[page->groupLevel] = 1;
    if (!dpPageOpenGroup(page, 1, DP_GROUP_VANDU_OPEN, &properties))
        kvnErrorTolerate("a VanduGroup that cannot be made leaves its objects ungrouped");
}

// Ends the innermost group, then sweeps up groups left open inside the VanduGroup level, and
// lowers the level last. The first error is kept while the closing goes on, so one failure does
// not leave the rest open.
int closeGroupLevel(DPPage* page) {
    if (!dpPageHasValidStructure(page)) return 0;
    // A VanduGroup key met outside any VanduGroup level has nothing to end.
    if (page->groupLevel < 0) return 0;
    if (page->groupCounters && page->groupLevel < DP_GROUP_LEVELS_MAX)
        page->groupCounters[page->groupLevel]--;
    // The value -2 serves as the "no group open" answer, so it is preset in case the call leaves
    // depth alone.
    int32_t depth = -2;
    dpPageGetOpenGroup(page, &depth);
    if (depth == -2) return 0;  // unbalanced: the level stays
    int rc = dpPageCloseInnermostGroup(page);
    for (;;) {
        DPVisObj* open = dpPageGetOpenGroup(page, &depth);
        // Groups opened at a shallower graphics-state depth belong to the surrounding content and
        // stay. With gstateDepth 3, a group at depth 2 is closed (2 + 1 is not below 3), while one
        // at depth 1 ends the sweep.
        if (depth == -2 || depth + 1 < page->gstateDepth) break;
        DPGroupObj* g = dpVisObjAsGroup(open);
        // Another VanduGroup has its own EMC to come, so the sweep must not take it.
        if (g && g->groupKind == DP_GROUP_VANDU_OPEN) break;
        int32_t top = page->groupTop;
        if (int r = dpPageCloseInnermostGroup(page); r && !rc) rc = r;
        // If closing did not lower groupTop, the same group would be met again and the loop would
        // never end.
        if (page->groupTop >= top) break;
    }
    page->groupLevel--;
    return rc;
}

}  // namespace

// The mark is set by dpLayerPush, and the EMC handler relies on it to know that a popped
// dictionary opened a layer rather than an ordinary mark.
int dpLayerIsMarked(DPDict* dict) { return dict && hidden(dict, "Is_OCG") ? 1 : 0; }

int dpLayerPush(DPParseContext* ctx, DPDict* dict) {
    if (!ctx || !dict) return 0;
    DPObj* type = dpDictValue(dict, "Type");
    if (!isName(type, "OCG") && !isName(type, "OCMD")) return 0;
    // The mark is set before the check for a full stack, so that the EMC of a layer that did not
    // fit is still recognised and lowers layerOverflow.
    if (!dpLayerIsMarked(dict) && putHidden(dict, "Is_OCG", 1))
        kvnErrorTolerate("a layer whose mark cannot be stored is still pushed");
    if (ctx->layerTop >= 0) {
        bool onStack = false;
        // A layer already on the stack gets no Parent from this push. With A open, then B, then A
        // again, B already has A as its Parent; giving A the Parent B would close a loop.
        for (int32_t i = 0; i <= ctx->layerTop && !onStack; i++)
            onStack = ctx->layerStack[i] == dict;
        // A Parent once given is kept, so that layers nested in opposite
        // orders on two pages cannot form a loop.
        if (!onStack && !dpDictRawValue(dict, "Parent") &&
            putHiddenPtr(dict, "Parent", ctx->layerStack[ctx->layerTop]))
            kvnErrorTolerate("a nested layer without its Parent shows by its own state");
    }
    // A layer met again is pushed again, so that its EMC balances.
    if (ctx->layerTop + 1 >= DP_LAYERSTACK_MAX) {
        ctx->layerOverflow++;
        return 1;
    }
    ctx->layerStack[++ctx->layerTop] = dict;
    return 1;
}

// The BDC handler asks this with the tag in hand, the EMC handler without one, through the stored
// TagName. Both must reach the same answer, or a begin left out of the display list would be given
// an end.
int dpMarkIsCIDSpan(const char* tag, DPDict* dict) {
    if (!dict) return 0;
    if (!tag) {
        DPObj* v = hidden(dict, "TagName");
        if (v && v->u.name) tag = v->u.name->text;
    }
    if (tag && strcmp(tag, "Span") != 0 && strcmp(tag, "VanduSpan") != 0) return 0;
    DPObj* ci = dpDictRawValue(dict, "CI");
    if (!ci || ci->type != DP_INT) return 0;
    // CI alone, beside the engine's own hidden entries.
    int32_t own = 0;
    // Hidden entries are left out of the count because TagName and PageNo are added between the
    // BDC and its EMC. A dictionary with only CI 7 counts 1 and is a stamp span; adding a Lang
    // entry makes it 2, an ordinary mark.
    for (int32_t i = 0; i < dpDictCount(dict); i++)
        if (dpDictEntryAt(dict, i)->value.type != DP_OPERATOR) own++;
    return own == 1 ? 1 : 0;
}

// Looser than dpMarkIsCIDSpan: it looks at an object already made, accepts further keys beside CI,
// but takes only the tag Span and an operand written as a dictionary, not a resource name.
int dpVisObjIsCIDSpan(DPVisObj* obj) {
    if (!obj || obj->kind != DP_VIS_BDC || !isName(&obj->props, "Span")) return 0;
    const DPObj& operand = static_cast<DPMarkObj*>(obj)->properties;
    DPObj* ci = operand.type == DP_DICT ? dpDictRawValue(operand.u.dict, "CI") : nullptr;
    return ci && ci->type == DP_INT ? 1 : 0;
}

int dpfBeginMarkedContentDict(DPParseContext* ctx) {
    // Both operands are checked for before either is popped, which is why the two pops below can
    // be dereferenced directly.
    if (dpParseContextOpCount(ctx) < 2) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "BDC");
    DPObj operand = *dpParseContextPop(ctx);
    DPObj tag = *dpParseContextPop(ctx);
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Page NULL for BDC");
    // This comes before any group, layer or mark is opened, so a BDC that finds the tag stack full
    // changes nothing that its EMC would have to undo.
    if (!tagRoom(ctx)) return 0;
    const char* tagText = nameText(&tag);

    DPVisObj* mark = nullptr;
    DPObj value = operand;
    if (tagText && strcmp(tagText, "VanduGroup") == 0) {
        openGroupLevel(page, operand);
    } else if (tagText && strcmp(tagText, "OC") == 0 && operand.type == DP_NAME) {
        // An OC operand given by name is looked up in the page's Properties resources. An OCG or
        // OCMD found there opens a layer and makes no mark object; any other value is kept as an
        // ordinary mark with that value as its operand.
        DPObj* res = dpPageGetResource(page, "Properties", operand.u.name->text);
        if (!res) {
            // The mark is kept as written, and its tag opened so that the
            // EMC that ends it balances.
            if (!(mark = newMark(page, DP_VIS_BDC, tag, &operand, nullptr)))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            dpPageAppendVisual(page, mark);
            pushTag(ctx, tag);
            return 0;
        }
        value = *res;
        if (!(res->type == DP_DICT && dpLayerPush(ctx, res->u.dict)) &&
            !(mark = newMark(page, DP_VIS_BDC, tag, res, nullptr)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    } else {
        // An unknown resource name is no error here, unlike in DP: the value stays the name itself
        // and is wrapped in a dictionary further down.
        DPDict* found = nullptr;
        if (operand.type == DP_NAME && operand.u.name)
            if (DPObj* r =
                    dpPageLookupResourceDict(page, "Properties", operand.u.name->text, &found))
                value = *r;
        // The mark keeps the operand as written, name or dictionary, and the resource dictionary
        // beside it; the resolved value is used only for the tag stack entry.
        if (!(mark = newMark(page, DP_VIS_BDC, tag, &operand, found)))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }

    DPDict* dict = value.type == DP_DICT ? value.u.dict : nullptr;
    if (!dict) {
        // A value that is no dictionary is wrapped as Props in a new one, so that there is always
        // a dictionary to carry TagName and PageNo until the EMC.
        if (!(dict = dpDictCreate(page->doc))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpDictPutValue(dict, "Props", &value)) return rc;
        if (mark) dpPageAppendVisual(page, mark);
    } else if (mark && !dpMarkIsCIDSpan(tagText, dict)) {
        dpPageAppendVisual(page, mark);
    }
    if (page->doc && page->doc->structureTree && dpTagResolveMCID(page, dict))
        kvnErrorTolerate("a sequence the structure tree cannot place stays unresolved");
    // The EMC handler reads this entry back to give its end object the tag of the mark it closes.
    if (tagText)
        if (int rc = putHiddenPtr(dict, "TagName", tag.u.name)) return rc;
    if (int rc = putHidden(dict, "PageNo", uint32_t(page->pageNum))) return rc;
    DPObj entry{};
    entry.type = DP_DICT;
    entry.u.dict = dict;
    pushTag(ctx, entry);
    return 0;
}

int dpfBeginMarkedContent(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    DPObj tag = *v;
    if (tag.type != DP_NAME || !tag.u.name)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Name expected for BMC");
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Page NULL for BMC");
    if (!tagRoom(ctx)) return 0;
    // A lock leaves no object on the display list, but its tag is still pushed so that the EMC
    // finds it and also adds nothing.
    if (!isName(&tag, "VanduLock")) {
        DPVisObj* mark = newMark(page, DP_VIS_BMC, tag, nullptr, nullptr);
        if (!mark) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpPageAppendVisual(page, mark);
    }
    pushTag(ctx, tag);
    return 0;
}

int dpfMarkPointDict(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    DPObj operand = *v;
    if (!(v = dpParseContextPop(ctx))) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    DPObj tag = *v;
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Page NULL for DP");
    DPDict* dict = operand.type == DP_DICT ? operand.u.dict : nullptr;

    if (isName(&tag, "VanduObject")) {
        if (dict && dpPageHasValidStructure(page) && dpStyleRegisterMarkDict(page, dict))
            kvnErrorTolerate("a style the page cannot register leaves its text unstyled");
        return 0;
    }
    // In this chain a private mark whose value is missing or of the wrong type mostly falls
    // through and is kept as an ordinary DP object. VanduFontSize differs: once it has a v entry
    // it is consumed, even if v is not a number.
    if (isName(&tag, "VanduTw")) {
        DPObj* tw = dpDictRawValue(dict, "Tw");
        if (tw && (tw->type == DP_REAL || tw->type == DP_INT)) {
            page->gstate.wordSpacing = tw->type == DP_REAL ? tw->u.r : float(tw->u.i);
            return 0;
        }
    } else if (isName(&tag, "VanduCID")) {
        DPObj* ci = dpDictRawValue(dict, "CI");
        if (ci && ci->type == DP_INT) {
            // The stamp is 16 bits wide, matching what dpPageWriteCIDMark writes, so stamps from 0
            // to 65535 survive a write and a read.
            page->editStamp = uint16_t(ci->u.i);
            return 0;
        }
    } else if (isName(&tag, "VanduFontSize")) {
        if (DPObj* size = dpDictRawValue(dict, "v")) {
            if (size->type == DP_REAL || size->type == DP_INT)
                ctx->pendingFontSize = size->type == DP_REAL ? size->u.r : float(size->u.i);
            return 0;
        }
    }

    DPDict* found = nullptr;
    if (operand.type == DP_NAME && operand.u.name &&
        !dpPageLookupResourceDict(page, "Properties", operand.u.name->text, &found))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Properties /%s not found for DP",
                        operand.u.name->text);
    DPVisObj* mark = newMark(page, DP_VIS_DP, tag, &operand, found);
    if (!mark) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpPageAppendVisual(page, mark);
    return 0;
}

int dpfMarkPoint(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    DPObj operand = *v;
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Page NULL for MP");
    if (const char* name = nameText(&operand)) {
        if (!dpPageHasValidStructure(page)) return 0;
        struct Point {
            const char* name;
            uint16_t bit;
            bool lineBreak, tab;
        };
        // ParaBreak counts as a line break as well as setting its own bit, so a LineBreak followed
        // by a ParaBreak leaves both bits set and a count of 2.
        static const Point kPoints[] = {
            {"LineBreak", DP_TEXT_LINE_BREAK, true, false},
            {"ParaBreak", DP_TEXT_PARA_BREAK, true, false},
            {"TabTrailers", DP_TEXT_TAB_TRAILERS, false, false},
            {"LineWrap", DP_TEXT_LINE_WRAP, false, false},
            {"Space", DP_TEXT_SPACE, false, false},
            {"LineHyphen", DP_TEXT_LINE_HYPHEN, false, false},
            {"Tab", DP_TEXT_TAB, false, true},
            {"LTR", DP_TEXT_LTR, false, false},
            {"RTL", DP_TEXT_RTL, false, false},
        };
        for (const Point& p : kPoints) {
            if (strcmp(p.name, name) != 0) continue;
            // Flags are merged, not replaced, so several points in a row add up in the context.
            // Repeated points show only in the counts: two Tab points give one bit and pendingTabs
            // 2.
            ctx->pendingTextFlags |= p.bit;
            // Counts stop short of wrapping; the object keeps at most 255.
            if (p.lineBreak && ctx->pendingLineBreaks < 0xFFFFFF) ctx->pendingLineBreaks++;
            if (p.tab && ctx->pendingTabs < 0xFFFFFF) ctx->pendingTabs++;
            return 0;
        }
        if (strcmp(name, "TextAttribsEnd") == 0) {
            ctx->pendingAttribs = nullptr;
            return 0;
        }
    }
    DPVisObj* mark = newMark(page, DP_VIS_MP, operand, nullptr, nullptr);
    if (!mark) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpPageAppendVisual(page, mark);
    return 0;
}

int dpfEndMarkedContent(DPParseContext* ctx) {
    DPPage* page = dpParseContextGetPage(ctx);
    if (!ctx || !page) return KVN_FAIL(KVN_ERR_PARSE, "Page NULL for EMC");
    // Marks that did not fit on the tag stack are the innermost, so their ends come first and must
    // be used up before a real entry is popped.
    if (ctx->tagOverflow > 0) {
        ctx->tagOverflow--;
        return 0;
    }
    if (ctx->tagTop < 0) return 0;  // unbalanced: ignored
    DPObj tag = *dpParseContextTagPop(ctx);
    DPDict* dict = tag.type == DP_DICT ? tag.u.dict : nullptr;
    // The tests from here on mirror the choices of the begin operators: what opened a group,
    // layer, stamp span or lock without a mark object must end without an EMC object.
    if (dict && nameText(dpDictRawValue(dict, "VanduGroup"))) return closeGroupLevel(page);
    if (dict && dpLayerIsMarked(dict)) {
        // Layers that did not fit lie above those on the stack, so the overflow count is lowered
        // first and layerTop only when it is zero.
        if (ctx->layerOverflow > 0)
            ctx->layerOverflow--;
        else if (ctx->layerTop >= 0)
            ctx->layerTop--;
        return 0;
    }
    if (dict && dpMarkIsCIDSpan(nullptr, dict)) return 0;
    if (isName(&tag, "VanduLock")) return 0;
    // A name entry, from BMC or an unresolved OC, is itself the end's tag. A dictionary entry
    // starts with an empty tag and takes the name from TagName when there is one.
    DPObj end = tag.type == DP_NAME ? tag : DPObj{};
    if (dict)
        if (DPObj* name = hidden(dict, "TagName"); name && name->u.name) {
            end.type = DP_NAME;
            end.u.name = name->u.name;
        }
    DPVisObj* mark = newMark(page, DP_VIS_EMC, end, nullptr, nullptr);
    if (!mark) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpPageAppendVisual(page, mark);
    return 0;
}

int dpPageWriteCIDMark(DPPage* page, uint16_t stamp, FILE* out) {
    if (!page || !out) return 0;
    // Writes the form that dpfMarkPointDict reads back: stamp 7 gives /VanduCID <</CI 7>> DP on a
    // line of its own. The page's stamp changes only after the write succeeded, so a failed write
    // leaves the old one in force.
    if (fprintf(out, "\n/%s <</%s %d>> DP\n", "VanduCID", "CI", int(stamp)) < 0)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Edit stamp not written");
    page->editStamp = stamp;
    return 0;
}

size_t dpBufferWriteCallback(const void* source, size_t size, size_t count, KVNBuff* buffer) {
    // Dividing tests the product without computing it. With size 2 and count 2^63 on a 64-bit
    // platform the product would wrap to 0; here the count exceeds SIZE_MAX / 2 and is refused.
    // The size test also avoids a division by zero.
    if (!buffer || (size && count > SIZE_MAX / size)) return 0;
    size_t n = size * count;
    if (n && kvnBufferAddData(buffer, source, n)) return 0;
    return n;
}

int dpMarkedRegisterOperators() {
    static const DPOperator kOperators[] = {
        {"BDC", dpfBeginMarkedContentDict}, {"BMC", dpfBeginMarkedContent},
        {"DP", dpfMarkPointDict},           {"MP", dpfMarkPoint},
        {"EMC", dpfEndMarkedContent},
    };
    return dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0]));
}
