// Paragraph attributes through selections: setting a key on every
// paragraph of a selection, the value its paragraphs share, and the tab
// stop callback of the paragraph enumeration.
#include "dpd/text/dptlpara.h"

#include <cstdlib>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlparapriv.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"

namespace {

// The last line of the paragraph that holds the selection's end char, or
// none when that char cannot be found.
DPTLine* endParaLine(DPTLSelection* sel) {
    int32_t index = 0;
    // A selection without a line or an end char is answered here as none, so callers need no check
    // of their own.
    DPTLine* line = sel && sel->tline && sel->end ? dpTLFindChar(sel->tline, sel->end, &index) : nullptr;
    while (line && !dpTLEndsPara(line) && line->next) line = line->next;
    // A chain that runs out before a paragraph end gives its last line, so a found end char always
    // yields a line to stop at.
    return line;
}

}  // namespace

int dpTLSelectForEachParaLine(DPTLSelection* sel, const DPTLParaKeyValue* keyValue) {
    DPTLine* last = keyValue ? endParaLine(sel) : nullptr;
    // The walk may start in mid-paragraph: a paragraph is handled at the line that ends it, which
    // still lies ahead.
    for (DPTLine* l = last ? sel->tline : nullptr; l; l = l->next) {
        if (dpTLEndsPara(l) && tlGetParaDict(l))
            if (int rc = dpTLSetParaAttr(l, keyValue->key, keyValue->value)) return rc;
        // Tested after the line is handled, so the last paragraph is included.
        if (l == last) break;
    }
    return 0;
}

int dpTLSelectSetParaReal(DPTLSelection* sel, const char* key, float value) {
    DPObj v;
    DPTLParaKeyValue kv{key, dpObjSetReal(&v, value)};
    return dpTLSelectForEachParaLine(sel, &kv);
}

int dpTLSelectSetParaAttr(DPTLSelection* sel, const char* key, const char* name) {
    DPObj v;
    DPTLParaKeyValue kv{key, dpObjSetName(name, &v)};
    // A null name changes nothing and answers 0.
    return name ? dpTLSelectForEachParaLine(sel, &kv) : 0;
}

int dpTLSelectPutParaAttr(DPTLSelection* sel, const char* key, const DPObj* value, int relayout) {
    DPTLine* last = key && value ? endParaLine(sel) : nullptr;
    DPDict* previous = nullptr;
    int changed = 0;
    for (DPTLine* l = last ? dpTLGetParaStart(sel->tline) : nullptr; l; l = l->next) {
        DPVisObj* breakChar = nullptr;
        DPDict* para = dpTLEndsPara(l) ? dpTLGetParaDict(l, &breakChar) : nullptr;
        // `previous` is the dict last written; paragraphs in a row that share it need neither a
        // second lookup nor a second write.
        DPObj* old = para && para != previous ? dpStyleFindKey(para, key, nullptr) : nullptr;
        if (para && para != previous && !(old && dpObjEqual(old, value))) {
            // No parent means a shared style. The paragraph gets a local dict, and `para` moves to
            // it so that the steps below leave the style's other paragraphs alone.
            if (!dpStyleHasParent(para)) {
                DPDict* local = dpStyleNewLocal(para);
                if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                tlSetPropsDict(breakChar, para = local);
            }
            // These steps must come before the write: the undo hooks are offered the value the key
            // still has. An error returns at once, with earlier paragraphs already changed and not
            // laid out again.
            if (dpDocCanReflow(l->page ? l->page->doc : nullptr)) {
                if (int rc = dpTLSnapShot(l)) return rc;
                if (int rc = tlOfferAttrUndo(l, breakChar, para, key)) return rc;
                if (int rc = dpTLRecordLineReflow(l)) return rc;
            }
            if (int rc = dpDictPutValue(para, key, value)) return rc;
            previous = para;
            changed++;
        }
        if (l == last) break;
    }
    // Layout runs once, after every dict is written, over a temporary selection widened to whole
    // paragraphs.
    if (changed && relayout) {
        DPTLSelection* wide = dpTLSelectExpandToParas(sel);
        dpTLSelectRelayout(wide);
        free(wide);
    }
    return 0;
}

DPObj* dpTLSelectGetCommonParaAttr(DPTLSelection* sel, const char* key, const char* format) {
    DPTLine* start = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(sel, &start, &index);
    DPTLine* last = start && key ? endParaLine(sel) : nullptr;
    if (!last) return nullptr;
    // The first paragraph's value is the measure for the rest; when it lacks the key the answer is
    // none, whatever the others hold.
    DPObj* reference = dpTLGetParaAttr(start, key);
    for (DPTLine* l = start; l; l = l->next) {
        if (dpTLEndsPara(l)) {
            DPObj* v = dpTLGetParaAttr(l, key);
            // With "%.1f", 12.01 and 12.04 both print as 12.0 and count as shared; without a
            // format they differ.
            if (format ? !dpObjNumEqualFmt(v, reference, format) : !dpObjEqual(v, reference))
                return nullptr;
        }
        if (l == last) break;
    }
    return reference;
}

int addTabCallback(DPTLine* line, DPDict* para, void* user) {
    auto* record = static_cast<const DPTLTabRecord*>(user);
    // The stop goes into the paragraph's own copy of its stops.
    if (para) para = tlOwnTabsDict(line);
    if (!record || !dpParaAddTab(para, record->type, record->pos)) return kvnErrorCode();
    // Reached only once the stop is in, so a failed add leaves the paragraph unmarked.
    dpTLMarkParaChanged(line);
    return 0;
}
