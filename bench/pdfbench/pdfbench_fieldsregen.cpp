// "pdfbench fields [--password PW] IN OUT --regenerate" gives every widget
// without a normal appearance stream (the choice the archival save makes) a
// new appearance composed from its field record and saves the document to
// OUT. Prints one line per such widget in page order: "OBJ regenerated", or
// "OBJ kept: CODE MESSAGE" when its appearance could not be made (it keeps
// the one it had); OBJ is the widget's object number.
#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/annot/dpfieldappear.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"

namespace {

int runFields(PbArgs& a) {
    const bool regenerate = a.takeFlag("--regenerate");
    if (!regenerate || a.args.size() != 2) return 2;
    // Icons, stamps and the ZapfDingbats of marks come from the resources.
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int rc = 0;
    for (int32_t i = 0; i < doc->pageCount && rc == 0; i++) {
        kvnErrorClear();  // each page starts clean
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        for (DPFormField* f = dpPageGetFormFields(page); f; f = f->next) {
            kvnErrorClear();  // each widget starts clean
            if (dpFormFieldHasNormalAppearance(page, f)) continue;
            const unsigned obj = unsigned(dpObjIdNumber(dpDictGetId(f->widget)));
            if (int code = dpFormFieldCreateAppearance(page, f))
                printf("%u kept: %d %s\n", obj, code, kvnErrorText());
            else
                printf("%u regenerated\n", obj);
        }
        // The page stays loaded with its records until the save.
    }
    if (pbSaveDoc(doc, a.args[1])) rc = 1;
    dpDocFree(doc);
    return rc;
}

}  // namespace

PDFBENCH_COMMAND("fields", "fields [--password PW] IN OUT --regenerate", runFields);
