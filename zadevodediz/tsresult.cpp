// Result document writers.
#include "zadevodediz/tsresult.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"

namespace {

// Text for the tree: a copy in the arena (the tree never owns its texts).
const char* keep(KVNChain* arena, const char* text) {
    // A null text becomes an empty one, so a null answer from here means that no copy was made,
    // which the callers treat as failure.
    if (!text) text = "";
    return arena ? kvnChainStrdup(arena, text) : nullptr;
}

// A child appended after the parent's present children.
EzxmlNode* addChild(EzxmlNode* parent, const char* name) {
    // ezxml orders children by their offset in the parent's text and puts a new one after those
    // with an equal offset. The full text length therefore places it last.
    return parent ? ezxml_add_child(parent, name, strlen(parent->txt)) : nullptr;
}

// Attributes are best effort: a null element or a failed copy drops the attribute without an
// error, so callers need not check the element first.
void setAttr(EzxmlNode* element, const char* name, const char* value, KVNChain* arena) {
    if (!element) return;
    const char* n = keep(arena, name);
    const char* v = keep(arena, value);
    if (n && v) ezxml_set_attr(element, n, v);
}

int addStatus(ServerContext* ctx, const char* status) {
    return tsAddTextElement(ctx->textArena, ctx->currentResult, "Status", status);
}

int addDetail(ServerContext* ctx, int code, const char* text) {
    EzxmlNode* detail = nullptr;
    // The Code attribute is set only once the element exists; the result reports the element, not
    // the attribute.
    int rc = tsAddTextElement(ctx->textArena, ctx->currentResult, "Detail", text, &detail);
    if (rc == 0) tsAddIntAttr(detail, "Code", code, ctx->textArena);
    return rc;
}

// A short write is not reported here; tsWriteResults checks the stream once after its last write.
void writeAll(FILE* f, const char* text) { fwrite(text, 1, strlen(text), f); }

}  // namespace

void setResultStatusOK(ServerContext* ctx) {
    if (ctx && ctx->currentResult) addStatus(ctx, "OK");
}

void tsAddResultError(ServerContext* ctx) {
    // Code and message are taken before anything is added to the tree, because a failing
    // tsAddTextElement records an error of its own. Messages beyond 1199 characters are cut.
    int code = kvnErrorCode();
    char message[1200];
    snprintf(message, sizeof message, "%s: %s", kvnErrorName(code), kvnErrorText());
    // The message goes through "%s" since it may quote document text, where a percent sign would
    // otherwise be read as a format.
    if (ctx->log) kvnLogWrite(ctx->log, "%s", message);
    fprintf(stderr, "%s\n", message);
    if (ctx->currentResult) {
        addStatus(ctx, "Error");
        addDetail(ctx, code, message);
    }
}

int tsSetResultError(ServerContext* ctx, int exitFlag) {
    tsAddResultError(ctx);
    // The block ends the keeper's life before kvnErrorCode is read for the exit status; exit does
    // not run the destructors of local objects. Without a current element the document is not
    // written, which tsWriteResults relies on below.
    if (ctx->currentResult) {
        // The document is written whatever the error was; its own failure
        // must not replace the one being reported.
        KVNErrorKeeper kept;
        tsWriteResults(ctx);
    }
    if (exitFlag) {
        fflush(stdout);
        fflush(stderr);
        exit(kvnErrorCode());
    }
    return 0;
}

void tsSetResultWarning(ServerContext* ctx, int code, const char* text) {
    if (!ctx || !ctx->currentResult) return;
    // Status elements are appended and never replaced, so an element that gets a warning and later
    // an OK holds both.
    addStatus(ctx, "Warning");
    addDetail(ctx, code, text);
}

void tsAddInfo(ServerContext* ctx, const char* text) {
    if (ctx && ctx->currentResult)
        tsAddTextElement(ctx->textArena, ctx->currentResult, "Info", text);
}

int tsAddTextElement(KVNChain* arena, EzxmlNode* parent, const char* name, const char* text,
                     EzxmlNode** out) {
    if (out) *out = nullptr;
    // Both copies are made before the child is created, so running out of memory here leaves the
    // parent unchanged. The tree keeps pointers to the copies, so the arena must outlive it.
    const char* n = keep(arena, name);
    const char* t = keep(arena, text);
    EzxmlNode* child = n && t ? addChild(parent, n) : nullptr;
    if (!child)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Unable to write xml file, error writing <%s> tag",
                        name ? name : "");
    ezxml_set_text(child, t);
    if (out) *out = child;
    return 0;
}

void tsAddIntAttr(EzxmlNode* element, const char* name, int value, KVNChain* arena) {
    // The longest value, -2147483648, takes 11 characters and the terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    setAttr(element, name, text, arena);
}

void tsAddRealAttr(EzxmlNode* element, const char* name, KVNChain* arena, float value) {
    setAttr(element, name, kvnFormatRealRing("%.2f", value), arena);
}

int tsAddRectElements(const DPRect* rect, EzxmlNode* parent, ServerContext* ctx) {
    const struct {
        const char* name;
        float value;
    } sides[] = {
        {"Top", rect->top}, {"Left", rect->left}, {"Bottom", rect->bottom}, {"Right", rect->right}};
    for (const auto& side : sides) {
        char text[64];
        // Avoids texts such as "-0.0000" for rounding noise: -0.00002 is written as "0.00", while
        // 0.25 becomes "0.2500".
        if (std::fabs(side.value) < 0.001f)
            snprintf(text, sizeof text, "0.00");
        else
            snprintf(text, sizeof text, "%.4f", double(side.value));
        if (int rc = tsAddTextElement(ctx->textArena, parent, side.name, text)) return rc;
    }
    return 0;
}

int tsAddQuadElement(const DPQuad* quad, EzxmlNode* parent, ServerContext* ctx) {
    EzxmlNode* q = nullptr;
    // The empty Quad is added first because the points hang from it. A later failure leaves the
    // points added so far in the tree.
    if (int rc = tsAddTextElement(ctx->textArena, parent, "Quad", "", &q)) return rc;
    // The record keeps bottom-left, top-left, top-right, bottom-right.
    const struct {
        const char* name;
        const DPPoint* p;
    } points[] = {{"TL", &quad->p1}, {"TR", &quad->p2}, {"BR", &quad->p3}, {"BL", &quad->p0}};
    for (const auto& pt : points) {
        EzxmlNode* e = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, q, "Point", "", &e)) return rc;
        setAttr(e, "Name", pt.name, ctx->textArena);
        // setAttr copies the text at once, so X is already in the arena when the formatter is
        // called again for Y.
        setAttr(e, "X", kvnFormatReal(pt.p->x), ctx->textArena);
        setAttr(e, "Y", kvnFormatReal(pt.p->y), ctx->textArena);
    }
    return 0;
}

int tsAddOversetElement(DPVisObj* obj, EzxmlNode* parent, ServerContext* ctx) {
    if (!dpVisObjIsTextGroup(obj)) return 0;
    // The lines that fit are the galley's underset ones.
    int overset = 0, underset = 0;
    if (int rc = dpGalleyGetFitCounts(obj, &underset, &overset)) return rc;
    char text[32];
    // The order is the reverse of the call above: 3 lines that do not fit and 12 that do are
    // written as "3:12".
    snprintf(text, sizeof text, "%d:%d", overset, underset);
    return tsAddTextElement(ctx->textArena, parent, "Overset", text);
}

void tsAddGidAttr(ServerContext* ctx, DPVisObj* obj, EzxmlNode* element) {
    tsAddIntAttr(element, "GID", dpGalleyGetID(obj), ctx->textArena);
}

void tsAddOidAttr(ServerContext* ctx, DPPage* page, DPVisObj* obj, EzxmlNode* element) {
    tsAddOidAttrNamed(ctx, page, obj, element, "OID");
}

void tsAddOidAttrNamed(ServerContext* ctx, DPPage* page, DPVisObj* obj, EzxmlNode* element,
                       const char* name) {
    char oid[DP_OID_STR_SIZE];
    dpVisObjGetOidStr(oid, page, obj);
    // An object with an empty identifier gets no attribute at all.
    if (oid[0]) setAttr(element, name, oid, ctx->textArena);
}

int tsAddBoolElement(ServerContext* ctx, EzxmlNode* parent, const char* name, int flag) {
    return tsAddTextElement(ctx->textArena, parent, name, flag ? "true" : "false");
}

int tsWriteResults(ServerContext* ctx) {
    if (!ctx->resultTree) return 0;
    // The text is a separate heap block, which each path below must free; it stays usable after
    // the tree is released.
    char* text = ezxml_toxml_formatEx(ctx->resultTree, "Line");
    if (!text) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Results to XML");
    static const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (ctx->resultPath) {
        // A temporary file beside the target, renamed over it once complete,
        // so that a failed write leaves the old results in place.
        char tmp[KVN_PATH_SIZE];
        FILE* f = kvnTempFileBeside(ctx->resultPath, tmp);
        bool ok = f != nullptr;
        if (f) {
            writeAll(f, kDecl);
            writeAll(f, text);
            // Buffered data may fail to reach the disk as late as the flush or the close, so both
            // are checked before the rename. fclose stands first in its condition so that the file
            // is closed even when a write has failed.
            ok = fflush(f) == 0 && !ferror(f);
            ok = fclose(f) == 0 && ok;
            ok = ok && rename(tmp, ctx->resultPath) == 0;
            if (!ok) unlink(tmp);
        }
        if (ok) {
            free(text);
            return 0;
        }
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "Could not open xml results file %s", ctx->resultPath);
        fputs(text, stdout);
        free(text);
        if (!ctx->commandPath || ctx->spoolXml || ctx->spoolPdf) return KVN_ERR_OPEN_FAILED;
        // With one job from a command file nothing else can receive the
        // results: report on standard output and stop.
        ezxml_release(ctx->resultTree);
        // Clearing the current element keeps tsSetResultError from calling back into this
        // function, which would fail on the same file again. It then only logs the error and
        // exits, so the return after it is not reached.
        ctx->resultTree = nullptr;
        ctx->currentResult = nullptr;
        tsSetResultError(ctx, 1);
        return KVN_ERR_OPEN_FAILED;
    }
    if (ctx->commandPath) fputs(kDecl, stdout);
    fputs(text, stdout);
    // Standard output is usually block buffered on a pipe, so without the flush a reader would
    // wait for the document.
    fflush(stdout);
    free(text);
    return 0;
}

int tsNewResultTree(ServerContext* ctx) {
    if (ctx->resultTree) ezxml_release(ctx->resultTree);
    // Both pointers lead into the tree just freed. `resultTree` is overwritten even when ezxml_new
    // fails, so a later call cannot free the old tree twice.
    ctx->currentResult = nullptr;
    ctx->sectionResult = nullptr;
    ctx->resultTree = ezxml_new(TS_RESULT_ROOT);
    if (!ctx->resultTree) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Result tree");
    return 0;
}

void tsFlushResults(ServerContext* ctx) {
    // tsSetResultError writes the document itself, so the two branches must stay exclusive or it
    // would be written twice.
    if (kvnErrorCode())
        tsSetResultError(ctx, 0);
    else
        tsWriteResults(ctx);
    // Writers after the flush report into the new tree, never the freed one.
    if (tsNewResultTree(ctx) == 0) ctx->currentResult = ctx->sectionResult = ctx->resultTree;
}

void tsProgressLog(ServerContext* ctx, const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The line is already formatted, so it is passed as an argument: a percent sign in it must not
    // be expanded again.
    kvnLogWrite(ctx ? ctx->progressLog : nullptr, "%s", line);
}
