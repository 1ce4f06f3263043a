// Helpers of the fielded-text tests: text fields made over spans of a
// page's text with the engine's field calls (as "Add Fields" makes them),
// saved with the document's styles, and the fields of a file read back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "dpd/syntax/dparray.h"
#include "global/text/ichar.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"

// A field to make: the first occurrence of `text` on the page, its callout
// name, whether its style is repeatable.
struct FieldSpan {
    std::string text;
    std::string callout;
    bool repeatable = false;
};

// The server's context over one document, with the engine started for it.
class FieldSession {
public:
    FieldSession() {
        started_ = dpdInit() == 0 && tsContextInit(&ctx) == 0;
        ctx.runway = started_ ? kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr) : nullptr;
        tsRegisterHandOver();
    }
    ~FieldSession() {
        if (page_) kvnPageRelease(page_);
        kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
        tsContextFree(&ctx);
        kvnRunwayFree(ctx.runway);
        kvnDocSetServerHooks(nullptr);
        dpdFree();
    }
    // The page of the file made editable: its engine page, or none.
    DPPage* Edit(const std::string& path, int32_t index = 0) {
        if (!ctx.runway || tsOpenDocument(&ctx, path.c_str())) return nullptr;
        page_ = kvnDocGetPage(ctx.doc, index);
        if (!page_ || kvnPageBeginEdit(page_, nullptr)) return nullptr;
        return kvnPageGetEnginePage(page_);
    }
    ServerContext ctx{};

private:
    bool started_ = false;
    KVNPage* page_ = nullptr;
};

// The text of a galley chain, each char with its line and index.
struct ChainText {
    std::u16string text;
    std::vector<std::pair<DPTLine*, int32_t>> at;
};

inline ChainText TextOf(DPTLine* first) {
    ChainText t;
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            t.text += char16_t(dpTextGetUnichar(l->chars[i]));
            t.at.emplace_back(l, i);
        }
    return t;
}

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The selection (free) of the first occurrence of the text on the page.
inline DPTLSelection* FindOnPage(DPPage* page, const std::string& text) {
    for (DPVisObj* g = page ? page->galleys : nullptr; g; g = dpGalleyOf(g)->nextGalley) {
        DPTLine* first = dpTLGetFirst(dpGalleyGetTLineN(g, 0));
        ChainText t = TextOf(first);
        const size_t at = t.text.find(U16(text));
        if (at == std::u16string::npos || text.empty()) continue;
        auto [l1, i1] = t.at[at];
        auto [l2, i2] = t.at[at + text.size() - 1];
        return dpTLCreateSelection(first, l1->chars[i1], l2->chars[i2]);
    }
    return nullptr;
}

// Makes the fields on the first page of `input` (red highlight, edit type
// Single) and saves the document to `output`; false on a failure.
inline bool MakeFields(const std::string& input, const std::string& output,
                       const std::vector<FieldSpan>& spans) {
    FieldSession s;
    DPPage* page = s.Edit(input);
    if (!page) return false;
    DPDOC* doc = kvnDocGetEngineDoc(s.ctx.doc);
    for (const FieldSpan& f : spans) {
        KVNOwned<DPTLSelection, free> sel(FindOnPage(page, f.text));
        if (!sel) return false;
        DPFieldData data{};
        data.selection = sel.get();
        data.colour = 0xFF0000;
        data.editType = "Single";
        data.calloutName = f.callout.c_str();
        if (dpTLFieldCreateFromData(doc, &data)) return false;
        DPDict* field = dpTLSelectGetField(sel.get());
        if (!field) return false;
        DPObj yes;
        if (f.repeatable && dpDictPutValue(field, "Repeatable", dpObjSetName("true", &yes)))
            return false;
    }
    const int was = dpGetDocStylesActive();
    dpSetDocStylesActive(1);
    const int rc = dpDocSerialise(output.c_str(), doc, 0, 0, 0, 0, nullptr, 0);
    dpSetDocStylesActive(was);
    return rc == 0;
}

// The fields of a file's first page: callout name to the field's id and its
// run's text.
struct FieldRead {
    int32_t id;
    std::string text;
};
inline std::map<std::string, FieldRead> ReadFields(const std::string& path) {
    std::map<std::string, FieldRead> found;
    FieldSession s;
    DPPage* page = s.Edit(path);
    if (!page) return found;
    DPArray* fields = dpStyleGetNamedArray(kvnDocGetEngineDoc(s.ctx.doc), "Field");
    for (int32_t i = 0; fields && i < dpArrayLen(fields); i++) {
        DPDict* field = dpObjAsDict(dpArrayGetObj(fields, i));
        const int32_t id = field ? dpStyleGetID(field) : 0;
        KVNOwned<char, free> name(field ? dpStyleGetStr(field, "CalloutName") : nullptr);
        KVNOwned<DPTLSelection, free> run(id ? dpPageFindFieldTLine(page, id) : nullptr);
        if (!name || !run) continue;
        KVNOwned<ichar, free> text(dpTLSelectGetText(run.get()));
        KVNOwned<char, free> utf8(text ? istrtoUTF8Alloc(text.get()) : nullptr);
        found[name.get()] = FieldRead{id, utf8 ? utf8.get() : ""};
    }
    return found;
}
