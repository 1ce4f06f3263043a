// A filled field's look.
#include "zadevodediz/commands/tscmd_formfill.h"

#include <string>

#include "dpd/annot/dpfieldappear.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"
#include "zadevodediz/tsresult.h"

namespace {

DPDict* acroFormOf(DPDOC* doc) {
    return doc && doc->catalogue ? dpDictValueDict(doc->catalogue, "AcroForm") : nullptr;
}

// A button shows the state V names when its normal appearance has it.
void showButtonState(DPDict* widget) {
    DPObj* v = dpFieldInheritedValue(widget, "V");
    if (!v || v->type != DP_NAME || !v->u.name) return;
    DPDict* ap = dpDictValueDict(widget, "AP");
    DPDict* normal = ap ? dpDictValueDict(ap, "N") : nullptr;
    if (!normal || !dpDictRawValue(normal, v->u.name->text)) return;
    DPObj name;
    if (dpObjSetName(v->u.name->text, &name)) dpDictPutValue(widget, "AS", &name);
}

// A combo box's look is not composed here: the one showing the old value
// is dropped when the record is asked for a new one.
bool isComboBox(DPDict* widget) {
    DPObj* ff = dpFieldInheritedValue(widget, "Ff");
    return fieldTypeFromFT(widget) == DP_FIELD_CHOICE && ff && ff->type == DP_INT &&
           (uint32_t(ff->u.i) & DP_FF_COMBO) != 0;
}

// Readers build the field's look: NeedAppearances true, and a Warning.
int askReadersForLook(ServerContext* ctx, DPPage* page, int code, const std::string& message) {
    kvnErrorTolerate("readers build the look from NeedAppearances");
    if (DPDict* form = acroFormOf(page->doc))
        if (int rc = dpDictPutBool(form, "NeedAppearances", true)) return rc;
    tsSetResultWarning(ctx, code, message.c_str());
    return 0;
}

// A text or choice field's appearance composed from a record read afresh.
int composeTextAppearance(DPPage* page, DPDict* widget) {
    // Records read before the change hold the old value, and the save would
    // draw it again from them.
    if (page->formFields) {
        dpFormFieldListFree(page, page->formFields);
        page->formFields = nullptr;
    }
    DPFormField* field = dpAcroFormCreate(page, nullptr, widget, nullptr, acroFormOf(page->doc));
    if (!field) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = dpFormFieldCreateAppearance(page, field);
    dpFormFieldFree(page, field);
    return rc;
}

}  // namespace

void tsFieldFillBegin(EzxmlNode* element, TSFieldFill* fill) {
    fill->setsValue = element && ezxml_child_named(element, "V") != nullptr;
}

int tsFieldFillEnd(ServerContext* ctx, DPPage* page, DPDict* annot, const TSFieldFill* fill) {
    if (!fill->setsValue || !page || !annot) return 0;
    if (!dpObjIsName(dpDictValue(annot, "Subtype"), "Widget")) return 0;
    const uint8_t kind = fieldTypeFromFT(annot);
    if (kind == DP_FIELD_BUTTON) {
        showButtonState(annot);
        return 0;
    }
    if (kind != DP_FIELD_TEXT && kind != DP_FIELD_CHOICE) return 0;
    const bool combo = isComboBox(annot);
    // A list box keeps a look it has rather than composing one; the look
    // it has shows the old selection.
    if (kind == DP_FIELD_CHOICE && !combo) dpDictRemoveKey(annot, "AP");
    if (composeTextAppearance(page, annot) == 0) {
        if (!combo) return 0;
        return askReadersForLook(ctx, page, KVN_ERR_NOT_AVAILABLE,
                                 "The combo box's appearance is not made here; the form asks "
                                 "readers to make it");
    }
    const int code = kvnErrorOr(KVN_ERR_INTERNAL);
    return askReadersForLook(ctx, page, code,
                             std::string("The field's appearance could not be made (") +
                                 kvnErrorText() + "); the form asks readers to make it");
}
