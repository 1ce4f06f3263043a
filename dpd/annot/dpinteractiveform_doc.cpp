#include "dpd/annot/dpinteractiveform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "dpd/annot/dpinteractiveformpriv.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"

namespace {

DPDict* acroFormOf(DPDOC* doc) {
    return doc && doc->catalogue ? dpDictValueDict(doc->catalogue, "AcroForm") : nullptr;
}

// Removes from the array (Fields or Kids) the elements of the deleted page:
// elements that are no dictionaries, and those whose own P names the page
// (their Kids walked instead when they have any).
void removePageWidgets(DPDOC* doc, DPArray* fields, DPObjId page,
                       std::unordered_set<DPDict*>* walked) {
    for (int32_t i = dpArrayLen(fields) - 1; i >= 0; i--) {
        DPDict* e = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(fields, i)));
        if (!e) {
            dpArrayDelete(fields, i);
            continue;
        }
        DPObj* p = dpDictRawValue(e, "P");
        if (!p || p->type != DP_REF || p->u.id != page) continue;
        DPObj* kids = dpDictValue(e, "Kids");
        if (kids && kids->type == DP_ARRAY) {
            if (!walked->insert(e).second) continue;  // a field that is its own kid
            removePageWidgets(doc, kids->u.array, page, walked);
            if (dpArrayLen(kids->u.array) == 0) dpDictRemoveKey(e, "Kids");
        } else {
            dpArrayDelete(fields, i);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Widget dictionaries

int dpWidgetIsToggleButton(DPDict* dict) {
    if (!dict || !dpObjIsName(dpDictValue(dict, "Subtype"), "Widget")) return 0;
    if (!dpObjIsName(dpFieldInheritedValue(dict, "FT"), "Btn")) return 0;
    return (uint32_t(dpObjGetInt32Bits(dpFieldInheritedValue(dict, "Ff"))) & DP_FF_PUSHBUTTON) == 0;
}

int dpWidgetGetOnStateName(DPPage*, DPDict* widget, char* buffer) {
    if (!widget || !buffer) return 0;
    DPObj* n = nullptr;
    if (int rc = fieldNormalValue(widget, &n)) return rc;
    if (!n) {
        snprintf(buffer, 128, "Yes");
    } else if (const char* key = fieldFirstOnState(dpObjAsDict(n))) {
        snprintf(buffer, 128, "%s", key);
    }
    return 0;
}

int dpFieldParseValueString(DPPage* page, DPVGState** out, const char* string) {
    if (out) *out = nullptr;
    if (!page || !page->parseContext || !string) return 0;
    DPParseContext* ctx = page->parseContext;
    const int32_t mode = dpParseContextGetMode(ctx);
    dpParseContextSetMode(ctx, 1);
    int rc = dpDocRunString(ctx, string);
    dpParseContextSetMode(ctx, mode);
    // Operands a broken string leaves must not reach the next run.
    dpParseContextClearOps(ctx);
    if (out) *out = &page->gstate;
    return rc;
}

DPObjId dpWidgetGetPageRef(DPDict* dict) {
    DPObj* p = dpFieldInheritedRawValue(dict, "P");
    return p && p->type == DP_REF ? p->u.id : 0;
}

// ---------------------------------------------------------------------------
// Document level

int dpDocHasXFA(DPDOC* doc) {
    DPObj* xfa = dpDictValue(acroFormOf(doc), "XFA");
    return xfa && xfa->type == DP_ARRAY;
}

void dpDocRemoveXFA(DPDOC* doc) { dpDictRemoveKey(acroFormOf(doc), "XFA"); }

int dpDocDeleteWidgetsForPage(DPDOC* doc, DPPage* page) {
    if (!doc || !page)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Doc or Page missing for dpDocDeleteWidgetsForPage");
    DPDict* form = acroFormOf(doc);
    DPObj* fields = form ? dpDictValue(form, "Fields") : nullptr;
    if (!fields || fields->type != DP_ARRAY) return 0;
    const int32_t before = dpArrayLen(fields->u.array);
    {
        KVNErrorKeeper kept;
        std::unordered_set<DPDict*> walked;
        removePageWidgets(doc, fields->u.array, fieldPageId(page), &walked);
        kvnErrorClear();  // what the walk could not read stays in the form
    }
    // Only a form this call emptied goes; one that never listed a field
    // keeps its DR and DA.
    if (before > 0 && dpArrayLen(fields->u.array) == 0) dpDictRemoveKey(doc->catalogue, "AcroForm");
    return 0;
}

int dpFieldSetDAString(DPDOC*, DPDict* dict, const char* fontResName, int32_t size,
                       const float colour[3]) {
    if (!dict || !fontResName || !colour)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpFieldSetDAString");
    const char* format = kvnGetNumberFormat();
    kvnSetNumberFormat("%.3f");
    std::string parts[3];
    for (int i = 0; i < 3; i++) parts[i] = kvnFormatNumber(colour[i]);
    kvnSetNumberFormat(format);
    char text[700];
    int n = snprintf(text, sizeof text, "/%s %d Tf %s %s %s rg ", fontResName, int(size),
                     parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
    if (n < 0 || size_t(n) >= sizeof text)
        return KVN_FAIL(KVN_ERR_RANGE, "Font name too long for DA");
    return dpDictPutBytes(dict, "DA", text, uint64_t(n));
}

// The documents whose field appearances are being built or written. The
// flag is raised only around that work and lowered after it, so the set
// holds the documents of the work in progress and none that was freed.
std::unordered_set<const DPDOC*>& drawModeDocs() {
    static std::unordered_set<const DPDOC*> docs;
    return docs;
}

void dpDocSetFieldDrawMode(DPDOC* doc, int on) {
    if (!doc) return;
    if (on)
        drawModeDocs().insert(doc);
    else
        drawModeDocs().erase(doc);
}

int dpDocGetFieldDrawMode(DPDOC* doc) { return doc && drawModeDocs().count(doc) ? 1 : 0; }

int dpAcroFormAddWidget(DPDOC* doc) {
    // Nothing in this system makes widgets of its own, so no page holds new
    // ones to register: every page is visited and Fields stays as it is.
    for (int32_t i = 0; doc && i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            kvnErrorTolerate("a page that cannot be loaded has no new widgets");
            continue;
        }
        dpPageFree(page);
    }
    return 0;
}
