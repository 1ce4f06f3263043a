// How the translation tools give pages their text lines: the page
// operations' begin-edit builds a page's lines the simple way
// (bench/tlinewords.h) when the exporter or the import's field look-up
// meets a page without them; the pages made are held until the caller
// frees them. The import's settings as these tools give them.
#pragma once

#include <cstdio>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptranslateimport.h"
#include "global/core/kvnerror.h"

struct TranslatePages {
    DPDOC* doc;
    std::vector<DPPage*> pages;
};

// A page's lines built (a page built in part goes as far as it goes); 0,
// or the builder's error when it made nothing (26 when it gave none).
inline int translatePagesBeginEdit(void* user, int32_t index) {
    auto* held = static_cast<TranslatePages*>(user);
    std::vector<DPPage*> made;
    int rc = tlwBuildLinkedLines(held->doc, index, &made);
    held->pages.insert(held->pages.end(), made.begin(), made.end());
    if (made.empty()) return rc ? rc : KVN_ERR_NOT_AVAILABLE;
    if (rc) kvnErrorTolerate("a page partly built is used as far as it goes");
    return 0;
}

inline void translatePagesFree(TranslatePages& held) {
    for (DPPage* p : held.pages) dpPageFree(p);
    held.pages.clear();
}

// The import's settings over the held pages: their begin-edit as the page
// operations, the template, columns and runaround on, and when `autofit`
// is set a galley that no longer fits shrinks its type. The settings point
// into the record, which therefore stays where it is made; the caller sets
// the options of the command.
struct TranslateImportSetup {
    DPTranslatePageOps ops;
    DPAutofitParams fit;
    DPTranslateImportSettings settings;
};

inline void translateImportSetup(TranslateImportSetup* setup, TranslatePages* held,
                                 const char* templatePath, bool autofit) {
    setup->ops = DPTranslatePageOps{translatePagesBeginEdit, nullptr, nullptr, held};
    dpTLAutofitInitParams(&setup->fit);
    setup->fit.doShrink = 1;
    DPTranslateImportSettings& s = setup->settings;
    s = DPTranslateImportSettings{};
    s.doc = held->doc;
    snprintf(s.templatePath, sizeof s.templatePath, "%s", templatePath);
    s.pageOps = &setup->ops;
    s.autofit = autofit ? &setup->fit : nullptr;
    s.doColumns = s.doRunaround = 1;
}
