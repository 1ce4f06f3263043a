// Life of the server context.
#include "zadevodediz/tscontext.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "dpd/doc/dpglobal.h"
#include "dpd/text/dpreplace.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/image/kvncolor.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/context/kvnrunway.h"
#include "zadevodediz/tsresult.h"

// Sets up the server context, releases what it owns and shuts the process services down.
// Initialising clears the whole record without freeing anything, so it must not run on a context
// still in use. The record then gathers owned strings, trees, buffers and logs until tsContextFree
// releases them and sets their pointers to null. tsShutdown does the same and then takes down the
// services that outlive a single context.
int tsContextInit(ServerContext* ctx) {
    memset(ctx, 0, sizeof *ctx);
    ctx->fontPaths[0] = strdup(".");
    ctx->fontPathCount = 1;
    ctx->writePerFileResults = 1;
    ctx->cmapsPath = strdup("cmaps");
    ctx->renderScale = 100.0f;
    ctx->engineOptions[TS_OPT_INCLUDE_CROPPED_TEXT] = 1;
    ctx->textArena = kvnChainCreate(1024);
    if (!ctx->fontPaths[0] || !ctx->cmapsPath || !ctx->textArena)
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "tsContextInit");
    if (int rc = tsNewResultTree(ctx)) return rc;
    ctx->currentResult = ezxml_add_child(ctx->resultTree, "Args", 0);
    if (!ctx->currentResult) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

void tsContextFree(ServerContext* ctx) {
    if (ctx->intermediatePath[0]) {
        unlink(ctx->intermediatePath);
        ctx->intermediatePath[0] = 0;
    }
    // The trees go before the memory their text lies in: commandTree borrows from commandTreeText,
    // and resultTree from textArena.
    ezxml_release(ctx->commandTree);
    ezxml_release(ctx->resultTree);
    ezxml_release(ctx->templateTree);
    ctx->commandTree = ctx->resultTree = ctx->templateTree = nullptr;
    free(ctx->commandTreeText);
    ctx->commandTreeText = nullptr;
    tsForgetPassword(ctx);
    ctx->currentResult = ctx->sectionResult = nullptr;
    if (ctx->textArena) kvnChainDestroy(ctx->textArena);
    ctx->textArena = nullptr;
    dpReplaceInfoFree(ctx->replaceInfo);
    ctx->replaceInfo = nullptr;
    kvnLogFree(ctx->log);
    ctx->log = nullptr;
    prefsFree(ctx->prefs);
    ctx->prefs = nullptr;
    // A new owned string field must be added to this list, or it leaks; the font paths have their
    // own loop below.
    char** owned[] = {&ctx->logPath,     &ctx->defaultFontName, &ctx->cmapsPath,
                      &ctx->unifontPath, &ctx->newDocumentPath, &ctx->builtInFontsDir,
                      &ctx->cmykProfile, &ctx->hyphenationDict, &ctx->translationConfig,
                      &ctx->fieldConfig, &ctx->resultPath};
    for (char** slot : owned) {
        free(*slot);
        *slot = nullptr;
    }
    for (char*& path : ctx->fontPaths) {
        free(path);
        path = nullptr;
    }
    ctx->fontPathCount = 0;
    kvnBufferFree(ctx->commandText);
    kvnBufferFree(ctx->reflowList);
    kvnBufferFree(ctx->fitList);
    kvnBufferFree(ctx->xhtmlBuffer);
    ctx->commandText = ctx->reflowList = ctx->fitList = ctx->xhtmlBuffer = nullptr;
    // The engine is told to drop the progress object before it is freed, so it is not left with a
    // dangling pointer.
    if (ctx->progress) {
        dpSetProgress(nullptr);
        kvnProgressFree(ctx->progress);
        ctx->progress = nullptr;
    }
    kvnLogFree(ctx->progressLog);
    ctx->progressLog = nullptr;
}

// The context goes first because releasing it still calls into the engine; the toolkit context
// goes last, after the parts built on it.
void tsShutdown(ServerContext* ctx) {
    tsContextFree(ctx);
    kvnRunwayFree(ctx->runway);
    ctx->runway = nullptr;
    istrCloseEncoding();
    dpdFree();
    kvnColorFreeTransforms();
    kvnTerm();
}

void tsForgetPassword(ServerContext* ctx) {
    for (auto [text, length] : {std::pair{&ctx->jobPassword, &ctx->jobPasswordLength},
                                std::pair{&ctx->addedPassword, &ctx->addedPasswordLength}}) {
        if (*text) {
            // The wipe has to come before the free, and explicit_bzero is used because a plain
            // memset just before a free may be optimised away. The length counts characters, hence
            // the multiplication by sizeof(ichar).
            explicit_bzero(*text, *length * sizeof(ichar));
            free(*text);
        }
        *text = nullptr;
        *length = 0;
    }
}

// One stamp for the whole program, taken when this file is compiled.
const char* tsBuildDate() { return __DATE__; }
const char* tsBuildTime() { return __TIME__; }
