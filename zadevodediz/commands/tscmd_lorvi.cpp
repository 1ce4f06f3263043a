/*
 * Runs the Lorvi converter over a page range of the document the job already has open. It checks
 * the range, the Config child and the document before creating a converter state, then feeds that
 * state its settings, the configuration file and the server's word callback, and finally the open
 * document itself. The state lives only for this one command. The hand-over hooks are registered
 * again after the run, whether it succeeded or failed, before its result is reported.
 */
#include "zadevodediz/commands/tscmd_lorvi.h"

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/xml/ezxml.h"
#include "lorvi4/lorvi.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// The converter's messages go to the server's log, beside its own.
void toServerLog(void* log, int, const char* text) {
    kvnLogWrite(static_cast<KVNLog*>(log), "Lorvi: %s", text);
}

}  // namespace

int tsLorvi(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    int32_t first = 0, last = 0;
    char restriction = 0;
    if (int rc = loadPageRange(ctx, command, &first, &last, &restriction)) return rc;
    const char* config = tsChildText(command, "Config");
    if (!config) return KVN_FAIL(KVN_ERR_READ_FAILED, "No config file specified for Lorvi");
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open for Lorvi");
    LorviState* state = lorviStateCreate();
    if (!state) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Freeing puts back every process-wide setting the converter changed.
    KVN_ON_EXIT { lorviStateFree(state); };
    if (ctx->log) lorviSetSink(state, toServerLog, ctx->log);
    // Both children are optional: a missing one is skipped, so no setting of that name is made
    // here.
    for (const char* name : {"RootDir", "TextPath"}) {
        const char* value = tsChildText(command, name);
        if (!value) continue;
        if (int rc = lorviSetValue(state, name, value)) return rc;
    }
    if (ctx->builtInFontsDir) {
        if (int rc = lorviSetValue(state, "BuiltInFonts", ctx->builtInFontsDir)) return rc;
    }
    if (int rc = lorviLoadConfig(state, config)) return rc;
    void* wordData = nullptr;
    KVNWordCheckFn wordCheck = kvnRunwayGetWordCallback(ctx->runway, &wordData);
    // The converter has a runway of its own, so the server's word callback and its data are copied
    // over to it.
    kvnRunwaySetWordCallback(lorviGetRunway(state), wordCheck, wordData);
    const char* path = kvnDocGetPath(ctx->doc);
    lorviSetHandedOver(state, kvnDocGetEngineDoc(ctx->doc),
                       path && *path ? path : (ctx->inputPath ? ctx->inputPath : ""));
    // The single null path stands where a file name would go, as the document was handed over
    // above.
    const char* const paths[1] = {nullptr};
    const int rc = lorviRunGuarded(state, paths, 1, first, last);
    // A fault trapped while the document was being wrapped skips the
    // runway's putting back of its hand-over hooks; the server's go back.
    tsRegisterHandOver();
    if (rc) return rc;
    setResultStatusOK(ctx);
    return 0;
}
