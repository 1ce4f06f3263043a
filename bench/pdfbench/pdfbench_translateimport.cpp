// "pdfbench translate-import [--password PW] [--ignore-flight-check]
// [--auto-substitute] [--missing-font NAME] [--target-lang L] [--autofit]
// FILE TEMPLATE XML OUT" puts the translated file XML back into the
// paragraphs of FILE (a document the export tagged) through the template
// and saves the result as OUT. Pages get their text lines from the simple
// builder (bench/tlinewords.h) when a field is looked for, as the export's
// page operations make them. A font problem left unresolved prints "font
// NAME missing HEX..."; success prints "imported paragraphs=N". A failure
// prints its code and message, exits 1 and writes nothing.
#include <cstdio>
#include <cstring>

#include "bench/pdfbench/pdfbench.h"
#include "bench/tlinewords.h"
#include "bench/translatepages.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptranslateimport.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

void reportFont(const DPFontAudit*, const char* name, const char*, const uint16_t* missing, void*) {
    printf("font %s missing", name);
    for (size_t i = 0; missing && missing[i]; i++) printf(" %04X", unsigned(missing[i]));
    printf("\n");
}

int translateImportCommand(PbArgs& args) {
    bool ignore = args.takeFlag("--ignore-flight-check");
    bool autoSubstitute = args.takeFlag("--auto-substitute");
    const char* missingFont = args.takeOption("--missing-font");
    const char* targetLang = args.takeOption("--target-lang");
    bool autofit = args.takeFlag("--autofit");
    // The installed faces to look in for bold and italic, as the font commands take them.
    const char* fontPath = args.takeOption("--font-path");
    if (args.args.size() != 4) return 2;
    PbFontPath faces(fontPath);
    if (!faces.ok()) return 2;
    const char* path = args.args[0];
    const char* out = args.args[3];
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    TranslatePages held{doc, {}};
    KVN_ON_EXIT {
        translatePagesFree(held);
        dpDocFree(doc);
    };
    DPTranslatePageOps ops{translatePagesBeginEdit, nullptr, nullptr, &held};
    DPAutofitParams fit;
    dpTLAutofitInitParams(&fit);
    fit.doShrink = 1;
    DPTranslateImportSettings s{};
    s.doc = doc;
    snprintf(s.targetLang, sizeof s.targetLang, "%s", targetLang ? targetLang : "");
    // Too long a name is the import's to refuse, so it is handed on whole.
    if (missingFont && strlen(missingFont) >= sizeof s.missingFont) {
        fprintf(stderr, "%s: translate-import error=%d MissingFont too long\n", path,
                int(KVN_ERR_INVALID_ARG));
        return 1;
    }
    snprintf(s.missingFont, sizeof s.missingFont, "%s", missingFont ? missingFont : "");
    snprintf(s.templatePath, sizeof s.templatePath, "%s", args.args[1]);
    s.pageOps = &ops;
    s.autofit = autofit ? &fit : nullptr;
    s.ignoreFlightCheck = ignore ? 1 : 0;
    s.autoSubstitute = autoSubstitute ? 1 : 0;
    s.doColumns = s.doRunaround = 1;
    s.reportFont = reportFont;
    if (int rc = dpTranslateImportFile(&s, args.args[2])) {
        fprintf(stderr, "%s: translate-import error=%d %s\n", path, rc, kvnErrorText());
        return 1;
    }
    if (tlwSaveEdited(doc, held.pages, out)) {
        fprintf(stderr, "save error=%d %s\n", kvnErrorCode(), kvnErrorText());
        remove(out);
        return 1;
    }
    printf("imported paragraphs=%d\n", int(s.importedParas));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("translate-import",
                 "translate-import [--password PW] [--ignore-flight-check] [--auto-substitute] "
                 "[--missing-font NAME] [--target-lang L] [--autofit] [--font-path DIR] FILE TEMPLATE XML "
                 "OUT",
                 translateImportCommand);
