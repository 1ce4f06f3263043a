// Fuzz target: command documents. The bytes are the command file of a job
// against a small three-page document (text, a form drawn with the page's
// font, bookmarks, a link, document information): the file is loaded as
// the server loads it (markup rewritten, then parsed), its sections and
// commands run, and the result document written.
//
// A job names files: the input, the output, files to move or delete. The
// run takes place in a private folder made at start-up, and a document in
// which any name, text or attribute holds "/", "\", "..", "~" or "[" (the
// start of a macro, which can expand to a path; the PDF/A command's name and
// types alone may hold "/") is not run, so no job
// reaches a file outside that folder; what a job leaves there is removed
// after it.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzzdoc.h"
#include "global/xml/ezxml.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "runway2/context/kvnrunway.h"
#include "zadevodediz/commands/tscmd_info.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsload.h"
#include "zadevodediz/tsresult.h"

namespace {

constexpr char kInput[] = "in.pdf";
constexpr char kCommands[] = "commands.xml";
constexpr char kResults[] = "results.xml";

std::string gDocument;

std::string inputDocument() {
    const std::string page1 =
        "BT /F1 24 Tf 72 700 Td (Chapter one) Tj ET /X1 Do "
        "BT /F1 11 Tf 72 650 Td (The first page holds some words.) Tj ET";
    const std::string page2 =
        "BT /F1 11 Tf 72 700 Td (Second page text) Tj ET 0 0 1 rg "
        "100 100 200 50 re f";
    const std::string page3 = "BT /F2 14 Tf 72 700 Td (Third page) Tj ET";
    return fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /PageMode /UseOutlines >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 612 792] "
        "/Resources << /Font << /F1 13 0 R /F2 14 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 13 0 R >> "
        "/XObject << /X1 9 0 R >> >> /Annots [<< /Type /Annot /Subtype /Link "
        "/Rect [72 640 300 660] /Border [0 0 0] /Dest [5 0 R /Fit] >>] >>",
        fuzzStreamObject("", page1),
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /CropBox [36 36 576 756] /Rotate 90 >>",
        fuzzStreamObject("", page2),
        "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
        fuzzStreamObject("", page3),
        fuzzStreamObject("/Type /XObject /Subtype /Form /BBox [0 0 300 100]",
                         "BT /F1 12 Tf 80 600 Td (Drawn by a form) Tj ET"),
        "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>",
        "<< /Title (One) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /XYZ 0 792 0] >>",
        "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R /Dest [5 0 R /Fit] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>",
    });
}

bool safeText(const char* text) {
    if (!text) return true;
    // Names with a "/" that are no paths: the PDF/A command and its types.
    static const char* const kNoPaths[] = {"Convert PDF/A", "pdf/a-1b", "pdf/a-2b", "pdf/a-2u",
                                           "pdf/a-3b",      "pdf/a-3u", "PDF/A-1B"};
    for (const char* name : kNoPaths)
        if (strcmp(text, name) == 0) return true;
    return !strpbrk(text, "/\\~[") && !strstr(text, "..");
}

// The only service address a job may name: a loopback port nothing
// listens on, so that no request leaves the machine or reaches a service.
constexpr char kServiceHost[] = "127.0.0.1:9";

// Every name, text and attribute of the element and what is below it.
bool safeTree(EzxmlNode* e, int depth) {
    if (depth > 200) return false;
    for (; e; e = e->ordered) {
        if (!safeText(e->name) || !safeText(e->txt)) return false;
        if (strcasecmp(e->name, "host") == 0 && strcmp(e->txt ? e->txt : "", kServiceHost) != 0)
            return false;
        for (int i = 0; e->attr && e->attr[i]; i += 2)
            if (!safeText(e->attr[i]) || !safeText(e->attr[i + 1])) return false;
        if (!safeTree(e->child, depth + 1)) return false;
    }
    return true;
}

// Everything in the folder is removed.
void clearFolder() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec))
        std::filesystem::remove_all(entry.path(), ec);
}

void runJob() {
    ServerContext ctx{};
    if (tsContextInit(&ctx) != 0) abort();
    ctx.runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!ctx.runway) abort();
    ctx.maxPagesPerBlock = 200;
    ctx.inputPath = kInput;
    ctx.commandPath = kCommands;
    ctx.resultPath = strdup(kResults);
    ctx.newDocumentPath = strdup(ZV_RESOURCES_DIR "/New Document.pdf");
    if (tsLoadXML(&ctx) == 0 && ctx.commandTree && safeTree(ctx.commandTree, 0)) {
        // Switches a job sets ("Set State") must not carry over into the
        // next input, or a finding could not be run again alone.
        TSOptionSnapshot options{};
        tsOptionsSave(&ctx, &options);
        tsRunJob(&ctx);
        tsOptionsRestore(&ctx, &options);
        if (kvnErrorCode()) {
            tsSetResultWarning(&ctx, kvnErrorCode(), kvnErrorText());
            kvnErrorTolerate("the job's failure is in its result document");
        }
        // A result that cannot be written is reported, never the end of the run.
        ctx.commandPath = nullptr;
        tsWriteResults(&ctx);
    }
    kvnDocFree(ctx.doc);
    ctx.doc = nullptr;
    Runway* runway = ctx.runway;
    tsContextFree(&ctx);
    kvnRunwayFree(runway);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    tsRegisterHandOver();
    // Whatever host a request names, it goes to a loopback port that refuses it.
    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
        setenv(proxy, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    std::string dir = fuzzScratch("command", "d");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (mkdir(dir.c_str(), 0700) != 0 || chdir(dir.c_str()) != 0) abort();
    gDocument = inputDocument();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clearFolder();
    if (!fuzzWriteFile(kInput, gDocument) || !fuzzWriteFile(kCommands, data, size)) return 0;
    kvnErrorClear();  // each input starts clean
    runJob();
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
