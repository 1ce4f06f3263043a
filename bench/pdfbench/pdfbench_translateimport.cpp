// "pdfbench translate-import [--password PW] [--ignore-flight-check]
// [--auto-substitute] [--missing-font NAME] [--target-lang L] [--autofit]
// FILE TEMPLATE XML OUT" puts the translated file XML back into the
// paragraphs of FILE (a document the export tagged) through the template
// and saves the result as OUT. Pages get their text lines from the simple
// builder (bench/tlinewords.h) when a field is looked for, as the export's
// page operations make them. A font problem left unresolved prints "font
// NAME missing HEX..."; success prints "imported paragraphs=N". A failure
// prints its code and message, exits 1 and writes nothing. --para-times
// prints the slowest paragraph's time as well.
#include <cstdio>
#include <cstring>

#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/tlinewords.h"
#include "bench/translatepages.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/text/dptranslateimport.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

void reportFont(const DPFontAudit*, const char* name, const char*, const uint16_t* missing, void*) {
    printf("font %s missing", name);
    for (size_t i = 0; missing && missing[i]; i++) printf(" %04X", unsigned(missing[i]));
    printf("\n");
}

// Paragraph times from the import's reports: a paragraph starts with its
// "Importing [id]" status and ends with the count message after it, or, when
// it is left as it stands (no count), with the next report.
struct ParaClock {
    PbClock::time_point start;
    std::string id;  // the paragraph being timed; empty when none
    std::string slowestId;
    double slowest = -1, total = 0;
    int32_t timed = 0;

    void stop() {
        if (id.empty()) return;
        double s = pbSince(start);
        total += s;
        timed++;
        if (s > slowest) {
            slowest = s;
            slowestId = id;
        }
        id.clear();
    }
};

void clockStatus(void* user, int, const ichar* text) {
    auto* clock = static_cast<ParaClock*>(user);
    clock->stop();
    std::string id;
    const ichar* p = text;
    while (p && *p && *p != '[') p++;
    for (p = p && *p ? p + 1 : p; p && *p >= '0' && *p <= '9'; p++) id += char(*p);
    if (id.empty()) return;
    clock->id = id;
    clock->start = PbClock::now();
}

void clockMessage(void* user, int, const char*) { static_cast<ParaClock*>(user)->stop(); }

int translateImportCommand(PbArgs& args) {
    bool ignore = args.takeFlag("--ignore-flight-check");
    bool autoSubstitute = args.takeFlag("--auto-substitute");
    const char* missingFont = args.takeOption("--missing-font");
    const char* targetLang = args.takeOption("--target-lang");
    bool autofit = args.takeFlag("--autofit");
    bool paraTimes = args.takeFlag("--para-times");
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
    TranslateImportSetup setup;
    translateImportSetup(&setup, &held, args.args[1], autofit);
    DPTranslateImportSettings& s = setup.settings;
    snprintf(s.targetLang, sizeof s.targetLang, "%s", targetLang ? targetLang : "");
    // Too long a name is the import's to refuse, so it is handed on whole.
    if (missingFont && strlen(missingFont) >= sizeof s.missingFont) {
        fprintf(stderr, "%s: translate-import error=%d MissingFont too long\n", path,
                int(KVN_ERR_INVALID_ARG));
        return 1;
    }
    snprintf(s.missingFont, sizeof s.missingFont, "%s", missingFont ? missingFont : "");
    s.ignoreFlightCheck = ignore ? 1 : 0;
    s.autoSubstitute = autoSubstitute ? 1 : 0;
    s.reportFont = reportFont;
    ParaClock clock;
    KVNProgress* progress = paraTimes ? kvnProgressCreate(100) : nullptr;
    KVNProgress* progressWas = dpGetProgress();
    if (progress) {
        kvnProgressSetCallbacks(progress, clockMessage, nullptr, nullptr, nullptr, &clock);
        progress->status = clockStatus;
        dpSetProgress(progress);
    }
    const int rc = dpTranslateImportFile(&s, args.args[2]);
    if (progress) {
        clock.stop();
        dpSetProgress(progressWas);
        kvnProgressFree(progress);
    }
    if (rc) {
        fprintf(stderr, "%s: translate-import error=%d %s\n", path, rc, kvnErrorText());
        return 1;
    }
    if (tlwSaveEdited(doc, held.pages, out)) {
        fprintf(stderr, "save error=%d %s\n", kvnErrorCode(), kvnErrorText());
        remove(out);
        return 1;
    }
    printf("imported paragraphs=%d\n", int(s.importedParas));
    if (paraTimes && clock.timed)
        printf("paragraph times: %d timed, %.3f s in all, slowest id=%s %.3f s\n", int(clock.timed),
               clock.total, clock.slowestId.c_str(), clock.slowest);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND(
    "translate-import",
    "translate-import [--password PW] [--ignore-flight-check] [--auto-substitute] "
    "[--missing-font NAME] [--target-lang L] [--autofit] [--font-path DIR] [--para-times] "
    "FILE TEMPLATE XML OUT",
    translateImportCommand);
