// Command table and dispatch, the page iterator and the hand-over slot.
#include "zadevodediz/tsdispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/write/dpserialise.h"
#include "global/xml/ezxml.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/core/kvnmem.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/commands/tscmd_annots.h"
#include "zadevodediz/commands/tscmd_assemble.h"
#include "zadevodediz/commands/tscmd_bookmarks.h"
#include "zadevodediz/commands/tscmd_fields.h"
#include "zadevodediz/commands/tscmd_export.h"
#include "zadevodediz/commands/tscmd_files.h"
#include "zadevodediz/commands/tscmd_fontcheck.h"
#include "zadevodediz/commands/tscmd_fonts.h"
#include "zadevodediz/commands/tscmd_header.h"
#include "zadevodediz/commands/tscmd_impose.h"
#include "zadevodediz/commands/tscmd_info.h"
#include "zadevodediz/commands/tscmd_lorvi.h"
#include "zadevodediz/commands/tscmd_meta.h"
#include "zadevodediz/commands/tscmd_namedimages.h"
#include "zadevodediz/commands/tscmd_pages.h"
#include "zadevodediz/commands/tscmd_place.h"
#include "zadevodediz/commands/tscmd_render.h"
#include "zadevodediz/commands/tscmd_replace.h"
#include "zadevodediz/commands/tscmd_security.h"
#include "zadevodediz/commands/tscmd_session.h"
#include "zadevodediz/commands/tscmd_textbox.h"
#include "zadevodediz/commands/tscmd_translate.h"
#include "zadevodediz/tscommands.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Commands whose handlers are not built yet: the command's element gets
// error 26 naming the command, never OK.
int pendingCommand(ServerContext*, EzxmlNode* command, EzxmlNode*) {
    // Both fallbacks lead to the plain word "command": a null command node and a node without a
    // Name. The 26 returned here makes tsRunCommands end the run, so the commands after this one
    // are not reached.
    const char* name = command ? ezxml_attr_plain(command, "Name") : nullptr;
    return tsNotAvailable(name ? name : "command");
}

// "Exit": the remaining commands and command documents are not run. Its
// element stays empty.
int exitCommand(ServerContext* ctx, EzxmlNode*, EzxmlNode*) {
    // Returning 0 keeps this from counting as a failure; tsRunCommands, runPass and the loop in
    // tsRunJob each test the flag and stop on their own.
    ctx->exitRequested = 1;
    return 0;
}

// Reached through tsFindCommand, which has already matched the name against tsCommandNames. A new
// row therefore needs its name in that list too, or it is never looked up. Two names may share a
// handler, as "Annot" and "Add Annot" do.
TSCommandHandler handlerOf(const char* name) {
    static const struct {
        const char* name;
        TSCommandHandler handler;
    } kBuilt[] = {
        {"Exit", exitCommand},
        {"Rotate Pages", tsCmdRotatePages},
        {"Delete Page", tsCmdDeletePage},
        {"Extract Page", tsCmdExtractPage},
        {"Crop", tsCmdCrop},
        {"Set BBox", tsCmdSetBBox},
        {"Page BBox", tsCmdPageBBox},
        {"Horizontal Flip", tsCmdHorizontalFlip},
        {"Num Pages", tsCmdNumPages},
        {"Dump Meta", tsDumpMeta},
        {"Dump All Meta", tsDumpAllMeta},
        {"Set Meta", tsSetMeta},
        {"Set All Meta", tsSetAllMeta},
        {"Doc Fields", tsDocFields},
        {"Replace Fielded Text", repeatFields},
        {"Generate Fielded XML", tsGenerateFieldedXml},
        {"Field BBox", tsFieldBBox},
        {"Replace Named Images", tsReplaceNamedImages},
        {"Security", tsSecurity},
        {"Check Password", tsCheckPassword},
        {"Dump Security", tsDumpSecurity},
        {"Export Bookmarks", tsExportBookmarks},
        {"Import Bookmarks", tsImportBookmarks},
        {"Join", tsCmdJoin},
        {"Insert Page", tsCmdInsertPage},
        {"Optimise", tsCmdOptimise},
        {"ImageToPDF", tsCmdImageToPDF},
        {"Impose Booklet", tsCmdImposeBooklet},
        {"Impose PDF", tsCmdImposePDF},
        {"Impose Files", tsImposeFiles},
        {"Info", tsCmdInfo},
        {"Version", tsCmdVersion},
        {"Document Contains Text", tsCmdDocContainsText},
        {"Has Locked Objects", tsCmdHasLockedObjects},
        {"Set State", tsCmdSetState},
        {"Set Doc Features", tsCmdSetDocFeatures},
        {"Unzip", tsCmdUnzip},
        {"AutoSession", tsAutoSession},
        {"Dump Annots", tsDumpAnnots},
        {"Annot", tsAddAnnot},
        {"Add Annot", tsAddAnnot},
        {"Update Annots", tsUpdateAnnots},
        {"Add Page Annots", tsAddPageAnnots},
        {"Replace Text", tsReplaceText},
        {"Replace Hyperlinks", tsReplaceHyperlinks},
        {"Replace Properties", tsReplaceProperties},
        {"Doc Fonts", tsDocFonts},
        {"Disc Fonts", discFontsToXML},
        {"UniGidMaps", tsUniGidMaps},
        {"SubsetDocFonts", tsSubsetDocFonts},
        {"ConsolidateFonts", tsConsolidateFonts},
        {"Font Check", tsCmdFontCheck},
        {"Paste PDF", tsCmdPastePdf},
        {"Place PDF", tsCmdPlacePdf},
        {"Place Rapid", tsCmdPlacePdf},
        {"Place Image", tsCmdPlaceImage},
        {"Draw", tsCmdDraw},
        {"Draw Objects", tsCmdDrawObjects},
        {"Place Text", tsCmdPlaceText},
        {"Watermark", tsCmdWatermark},
        {"Add HeaderFooter", tsCmdAddHeaderFooter},
        {"Render", tsCmdRender},
        {"Downsample Images", tsCmdDownsampleImages},
        {"Convert To Black", tsCmdConvertToBlack},
        {"Convert PDF/A", tsCmdConvertPDFA},
        {"Compare", tsCmdCompare},
        {"Lorvi", tsLorvi},
        {"Add Fields", tsCmdAddFields},
        {"Export Text", tsExportText},
        {"Export Text Align", tsExportTextAlign},
        {"Set Object BBox", tsCmdSetObjectBBox},
        {"Link Galleys", tsCmdLinkGalleys},
        {"Set Para Attribs", tsCmdSetParaAttribs},
        {"Translate Export", tsTranslateExport},
        {"Translate Import", tsTranslateImport},
        {"Translate Auto", tsTranslateAuto},
        {"Get MT Languages", tsGetMTLanguages},
    };
    for (const auto& row : kBuilt)
        if (strcmp(name, row.name) == 0) return row.handler;
    // The name is a known command without a row, so it answers 26 rather than the unknown-name
    // error that a null handler would cause.
    return pendingCommand;
}

// One slot for the whole process, not one per context. It is filled by tsHandOverStore and emptied
// by tsHandOverAdopt, and the two are called back to back.
DPDOC* gHandOver = nullptr;

// The runway's document constructor asks whether an engine document waits
// for adoption, and takes it.
int serverDocPending() { return gHandOver != nullptr; }
// Reading the slot does not empty it; tsHandOverAdopt does that once the constructor has returned.
DPDOC* getServerDoc(void*) { return gHandOver; }

}  // namespace

// The name goes through "%s" because it can come from the command document, where a percent sign
// must stay plain text.
int tsNotAvailable(const char* what) { return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "%s", what); }

// Recognises a missing service by the ending of the error text. The replacement text normally
// lacks that ending, so when tsRunJob calls this again for a command already named here, the first
// name stays.
void tsNameUnavailable(ServerContext* ctx, const char* what) {
    if (kvnErrorCode() != KVN_ERR_NOT_AVAILABLE || !what) return;
    // This ending is the mark of a service not built yet (KVN_PENDING); any
    // other text already names what the caller asked for.
    static const char kPending[] = " is not available yet";
    // sizeof counts the closing NUL as well, so the ending is 22 - 1 = 21 characters long.
    const size_t tail = sizeof kPending - 1;
    const char* text = kvnErrorText();
    size_t length = strlen(text);
    // The length is tested first, since a text shorter than the ending would put the compare
    // position before its start.
    if (length < tail || strcmp(text + length - tail, kPending) != 0) return;
    // Logged before KVN_ERROR, because the text is read from the error slot that the next call
    // overwrites. The precision cuts off the ending: "Font service is not available yet" has 33
    // characters, and 33 - 21 leaves the 12 of "Font service".
    if (ctx && ctx->log)
        kvnLogWrite(ctx->log, "Not available: %s (needs %.*s)", what, int(length - tail), text);
    KVN_ERROR(KVN_ERR_NOT_AVAILABLE, "%s", what);
}

void tsFinishTolerantPass(ServerContext* ctx, EzxmlNode* command, int rc) {
    if (!rc) {
        setResultStatusOK(ctx);
        return;
    }
    // A pass can fail with a code alone; recording it here gives the steps below an error to
    // report.
    if (!kvnErrorCode()) KVN_ERROR(rc, "Page pass failed");
    // The order matters: the error gets its caller's name first, is then written to the result,
    // and is cleared last.
    tsNameUnavailable(ctx, ezxml_attr_plain(command, "Name"));
    tsAddResultError(ctx);
    kvnErrorClear();  // reported in the command's element; the job goes on
}

// Null means the name is no command at all, which tsRunCommands turns into a syntax error. A known
// command without a handler gets pendingCommand instead, so callers can tell the two apart.
TSCommandHandler tsFindCommand(const char* name) {
    if (!name) return nullptr;
    for (const char* known : tsCommandNames)
        if (strcmp(known, name) == 0) return handlerOf(known);
    return nullptr;
}

void tsRegisterHandOver() {
    // Static, so the address given to the runway stays valid after this function returns.
    static const KVNServerDocHooks hooks{serverDocPending, getServerDoc};
    kvnDocSetServerHooks(&hooks);
}

// The caller gives up the document here: whether the adoption that follows succeeds or fails, it
// must not free it.
void tsHandOverStore(DPDOC* engineDoc) { gHandOver = engineDoc; }

KVNDoc* tsHandOverAdopt(ServerContext* ctx, const char* path) {
    // The engine document is not passed along; the constructor fetches it through the hooks, so
    // tsRegisterHandOver must have run before.
    KVNDoc* doc = kvnDocCreateFromCurrent(ctx->runway, nullptr, 0);
    DPDOC* engineDoc = gHandOver;
    // Emptied before the result is looked at, so that on neither path a later constructor finds
    // the same document waiting.
    gHandOver = nullptr;
    if (!doc) {
        // No KVNDoc took the document over, so it is freed here; newDocument and tsOpenDocument
        // simply return their error.
        dpDocFree(engineDoc);
        return nullptr;
    }
    kvnDocSetOwnsEngineDoc(doc);
    if (path) kvnDocSetPath(doc, path);
    // Every document the job makes or reopens keeps its feature words, not
    // only the first: joins, page edits and impositions replace it.
    if (ctx->docFeaturesSet)
        kvnDocSetFeatures(doc, uint32_t(ctx->docFeatures[0]), uint32_t(ctx->docFeatures[1]));
    return doc;
}

// Answers 1 at the first page that calls for a save. Without a document, an engine document or a
// name there is nothing to ask, and the answer is 0.
int tsPagesHaveEdits(ServerContext* ctx, EzxmlNode* command, const char* name) {
    if (!ctx->doc || !name) return 0;
    DPDOC* engineDoc = kvnDocGetEngineDoc(ctx->doc);
    if (!engineDoc) return 0;
    int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    // The range is read without reporting: the command reads it again and
    // refuses what is no page.
    int32_t first = 0, last = count - 1, page = 0;
    // A missing or unreadable number keeps the default, the whole document. Numbers past an end
    // are clamped: with 10 pages, an EndPage read as 14 gives last = 9. A range that turns out
    // empty skips the loop and answers 0.
    if (tsParsePageNumber(ctx, tsChildText(command, "StartPage"), &page))
        first = page < 0 ? 0 : page;
    if (tsParsePageNumber(ctx, tsChildText(command, "EndPage"), &page))
        last = page >= count ? count - 1 : page;
    const bool placing = strcmp(name, "Place PDF") == 0 || strcmp(name, "Place Rapid") == 0 ||
                         strcmp(name, "Impose PDF") == 0 || strcmp(name, "Impose Booklet") == 0;
    // A page that was never loaded has neither a display list, edits nor
    // placed forms, so only loaded pages are asked (and none is loaded here).
    for (int32_t i = first; i <= last; i++) {
        DPPage* p = dpDocGetLoadedPage(engineDoc, i);
        if (!p) {
            // A page not loaded is an answer, not a failure the command
            // would find in the slot.
            kvnErrorTolerate("a page not loaded has no edits");
            continue;
        }
        // Placing commands are stopped by a page that is merely parsed, even without edits; other
        // commands mind placed forms alone, so ordinary edits do not force a save for them.
        if (placing ? (p->parsed || p->editCount != 0) : p->hasPlacedForms != 0) return 1;
    }
    return 0;
}

// The first failure ends the run, and what earlier commands did to the document is not undone.
// Handlers that tolerate failures write the error into their element and return 0.
int tsRunCommands(ServerContext* ctx, EzxmlNode* commands, EzxmlNode* result) {
    // The ordered link follows the children in document order whatever their tag, while next would
    // link elements of the same name.
    for (EzxmlNode* c = commands ? commands->child : nullptr; c; c = c->ordered) {
        if (strcmp(c->name, "Command") != 0) continue;
        const char* name = ezxml_attr_plain(c, "Name");
        if (!name) continue;
        EzxmlNode* element = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, result, "Command", "", &element)) return rc;
        // Set before the save and the lookup below, so a failed save or an unknown name is
        // reported in this command's element.
        ctx->currentResult = element;
        if (!ezxml_set_attr(element, "Name", kvnChainStrdup(ctx->textArena, name)))
            return KVN_FAIL(KVN_ERR_WRITE_FAILED,
                            "Unable to write xml file, error writing <%s> tag", "Command");
        // The save may replace ctx->doc, so pointers into the old document do not survive it.
        // Without an output path tsSaveDocument does nothing and the command runs on the document
        // as it stands.
        if (ctx->doc && tsPagesHaveEdits(ctx, c, name)) {
            if (int rc = tsSaveDocument(ctx)) return kvnErrorOr(rc);
        }
        TSCommandHandler handler = tsFindCommand(name);
        if (!handler)
            return KVN_FAIL(KVN_ERR_SYNTAX, "XML Parse Error: Unknown Command Name \"%s\"", name);
        if (int rc = handler(ctx, c, element)) {
            tsNameUnavailable(ctx, name);
            return rc;
        }
        // Left in the slot, this code could be taken for the error of a later step.
        if (kvnErrorCode() == KVN_ERR_MISSING_KEY) kvnErrorClear();  // 34 ends no command
        if (ctx->exitRequested) return 0;
    }
    return 0;
}

// The bounds are fixed on entry and not adjusted when pages come or go. A callback that deletes
// its own page needs the backwards walk, where the pages still to come keep their numbers.
int tsForEachPage(ServerContext* ctx, int32_t first, int32_t last, char restriction, int backwards,
                  int intermediateSave, EzxmlNode* command, EzxmlNode* result,
                  TSPageCallback callback, void* user) {
    int32_t stride = 1;
    if (restriction == 'O') {
        // Odd pages as counted from 1 have even indexes here. The range 3..7 becomes 4..6, which
        // visits indexes 4 and 6, the fifth and seventh pages.
        first += first & 1;
        last -= last & 1;
        stride = 2;
    } else if (restriction == 'E') {
        // The reverse case, odd indexes: 4..8 becomes 5..7, the sixth and eighth pages.
        first += 1 - (first & 1);
        last -= 1 - (last & 1);
        stride = 2;
    }
    // Narrowing can leave nothing: 3..3 with 'O' becomes 4..2. That counts as success.
    if (first > last) return 0;
    // Both ends were moved to the wanted parity above, so starting from last meets the same pages
    // as starting from first.
    int32_t start = backwards ? last : first;
    int32_t step = backwards ? -stride : stride;
    int32_t sinceSave = 0;
    bool saved = false;
    for (int32_t page = start; backwards ? page >= first : page <= last; page += step) {
        if (intermediateSave) {
            // Fetched anew for each page, because an intermediate save replaces the document and
            // callbacks may do so too.
            DPDOC* engineDoc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
            // Tested before the page is handled: with a block of 10, pages 0 to 9 run and the save
            // comes ahead of page 10. While the document is unmodified the count goes on rising,
            // so the save falls before the first page after a change.
            if (sinceSave >= ctx->maxPagesPerBlock && engineDoc && dpDocIsModified(engineDoc)) {
                if (int rc = tsSaveIntermediate(ctx, engineDoc)) return rc;
                sinceSave = 0;
                saved = true;
            }
            sinceSave++;
        }
        // The callback's own value is dropped; the caller gets the code in the error slot, or an
        // internal error if none was recorded.
        if (callback(ctx, page, command, result, user) != 0) return kvnErrorOr(KVN_ERR_INTERNAL);
        if (kvnErrorCode() == KVN_ERR_MISSING_KEY) kvnErrorClear();  // 34 ends no page
    }
    // Covers the pages handled since the last block save. A walk that never saved leaves its edits
    // in the open document.
    if (saved && ctx->doc) return tsSaveIntermediate(ctx, kvnDocGetEngineDoc(ctx->doc));
    return 0;
}

// Replaces ctx->doc, so engineDoc and any page held from it are invalid afterwards. engineDoc must
// be the one belonging to ctx->doc.
int tsSaveIntermediate(ServerContext* ctx, DPDOC* engineDoc) {
    char temp[TS_PATH_FIELD_SIZE];
    if (kvnTempFile(temp) != 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "unable to create temp file: %s", strerror(errno));
    kvnLogWrite(ctx->log, "Saving intermediate file '%s'", temp);
    tsProgressLog(ctx, "Saving intermediate file '%s'", temp);
    // Resource tidying is off for this save, as saveBlock has it for blocks other than the last,
    // and is put back before any return.
    int oldTidy = dpSetTidyResources(0);
    int rc = dpDocSerialise(temp, engineDoc, 0, 0, 0, 0, nullptr, 0);
    dpSetTidyResources(oldTidy);
    // Freed before the save's result is tested, so after a failed save ctx->doc is null. The
    // passwords are kept, since tsOpenDocument needs them for the reopening.
    kvnDocFree(ctx->doc);
    ctx->doc = nullptr;
    // The document just freed may have been opened from this older file, so it is removed after
    // the serialising and the freeing.
    if (ctx->intermediatePath[0]) unlink(ctx->intermediatePath);
    snprintf(ctx->intermediatePath, sizeof ctx->intermediatePath, "%s", temp);
    if (rc) {
        kvnLogWrite(ctx->log, "%s, %s: %s", kvnErrorName(kvnErrorCode()), kvnErrorText(), temp);
        unlink(temp);
        // An empty path tells the next call that there is no earlier file to delete.
        ctx->intermediatePath[0] = 0;
        return kvnErrorOr(rc);
    }
    // The reopened document is a new object, so its resource page has to be loaded again.
    rc = tsOpenDocument(ctx, temp);
    if (!rc) rc = tsLoadResourcePage(ctx);
    if (rc) {
        unlink(temp);
        ctx->intermediatePath[0] = 0;
        return kvnErrorOr(rc);
    }
    // Name macros still see the input's name.
    if (ctx->inputPath) kvnDocSetPath(ctx->doc, ctx->inputPath);
    return 0;
}
