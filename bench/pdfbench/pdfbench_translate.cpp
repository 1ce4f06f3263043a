// "pdfbench translate-export [--password PW] [--first N] [--last N] [--fields-only]
// [--all-chars] [--ligatures] [--marked-content] FILE TEMPLATE XML [PDFOUT]"
// exports the stories of pages N..M (from 1; the whole document by default)
// through the template into the translation file XML, in blocks of 200
// pages as the server's command does. Pages get their text lines from the
// simple builder (bench/tlinewords.h) through the exporter's page
// operations, their paragraphs made as begin-edit makes them. With PDFOUT
// the document, its paragraphs now carrying the translation-segment
// fields, is saved there. Prints "exported stories=S paragraphs=P".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/tlinewords.h"
#include "bench/translatepages.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dptranslate.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

constexpr int32_t kBlockPages = 200;

// Pages are released with their block: a chain running on to the next page
// keeps its marks while the block is written.
int release(void*, int32_t) { return 0; }

// The pages the builder made lines for are held until the block is done
// (or, when the document is saved, until the save).
void dropHeld(TranslatePages& held) { translatePagesFree(held); }

int translateExportCommand(PbArgs& args) {
    const char* firstArg = args.takeOption("--first");
    const char* lastArg = args.takeOption("--last");
    bool fieldsOnly = args.takeFlag("--fields-only");
    bool allChars = args.takeFlag("--all-chars");
    bool ligatures = args.takeFlag("--ligatures");
    bool marked = args.takeFlag("--marked-content");
    if (args.args.size() < 3 || args.args.size() > 4) return 2;
    const char* path = args.args[0];
    const char* templatePath = args.args[1];
    const char* xml = args.args[2];
    const char* pdfOut = args.args.size() == 4 ? args.args[3] : nullptr;
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    TranslatePages held{doc, {}};
    KVN_ON_EXIT {
        dropHeld(held);
        dpDocFree(doc);
    };
    int32_t first = firstArg ? atoi(firstArg) - 1 : 0;
    int32_t last = lastArg ? atoi(lastArg) - 1 : doc->pageCount - 1;
    if (first < 0) first = 0;
    if (last >= doc->pageCount) last = doc->pageCount - 1;
    DPTranslate* t = dpTranslateOpen(doc, xml, templatePath, fieldsOnly ? 1 : 0);
    if (!t) {
        fprintf(stderr, "%s: translate error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    KVN_ON_EXIT { dpTranslateEnd(t); };
    dpTranslateSetAllChars(t, allChars ? 1 : 0);
    dpTranslateSetLigatures(t, ligatures ? 1 : 0);
    dpTranslateSetMarkedContent(t, marked ? 1 : 0);
    DPTranslatePageOps ops{translatePagesBeginEdit, release, nullptr, &held};
    dpTranslateSetPageOps(t, &ops);
    int32_t blocks = last < first ? 1 : (last - first) / kBlockPages + 1;
    for (int32_t b = 0; b < blocks; b++) {
        int32_t from = first + b * kBlockPages;
        int32_t to = std::min(last, from + kBlockPages - 1);
        dpTranslateSetPageRange(t, from, to);
        if (int rc = dpTranslateExport(t, b, b == blocks - 1 ? 1 : 0)) {
            fprintf(stderr, "%s: translate error=%d %s\n", path, rc, kvnErrorText());
            return 1;
        }
        if (!pdfOut) dropHeld(held);
    }
    printf("exported stories=%d paragraphs=%d\n", int(t->storiesWritten), int(t->parasWritten));
    if (pdfOut && tlwSaveEdited(doc, held.pages, pdfOut)) {
        fprintf(stderr, "save error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("translate-export",
                 "translate-export [--password PW] [--first N] [--last N] [--fields-only] "
                 "[--all-chars] [--ligatures] [--marked-content] FILE TEMPLATE XML [PDFOUT]",
                 translateExportCommand);
