// Output steps.
#include "zadevodediz/tsoutput.h"

#include <string>

#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsresult.h"

namespace {

struct PageFileReport {
    ServerContext* ctx;
    std::string path;  // the file being written, for the failure line
};

void reportPageFile(int32_t page, const char* path, void* user) {
    auto* report = static_cast<PageFileReport*>(user);
    report->path = path;
    kvnLogWrite(report->ctx->log, "Saving page %d to file '%s'", int(page + 1), path);
    tsProgressLog(report->ctx, "Saving page %d to file '%s'", int(page + 1), path);
}

}  // namespace

int tsSavePagePerFile(ServerContext* ctx, const char* pattern) {
    if (!ctx->doc || !pattern) return KVN_FAIL(KVN_ERR_INVALID_ARG, "tsSavePagePerFile");
    PageFileReport report{ctx, pattern};
    int rc = kvnDocSavePagePerFile(ctx->doc, pattern, reportPageFile, &report);
    if (rc) {
        kvnLogWrite(ctx->log, "%s, %s: %s", kvnErrorName(kvnErrorCode()), kvnErrorText(),
                    report.path.c_str());
        return kvnErrorOr(rc);
    }
    return 0;
}
