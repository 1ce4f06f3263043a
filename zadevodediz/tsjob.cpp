// The job processor: limits and signal trap around a job, the sections of a
// command document in their fixed order, block saves, standard-input runs
// and the spooler's job callbacks.
#include "zadevodediz/tsjob.h"

#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagetree.h"
#include "dpd/page/dprespage.h"
#include "dpd/write/dpserialise.h"
#include "global/xml/ezxml.h"
#include "global/text/ichar.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnoutputmap.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/core/kvnsignal.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/pictures/kvnpdfa.h"
#include "zadevodediz/commands/tscmd_annots.h"
#include "zadevodediz/commands/tscmd_assemble.h"
#include "zadevodediz/commands/tscmd_data.h"
#include "zadevodediz/commands/tscmd_fields.h"
#include "zadevodediz/commands/tscmd_files.h"
#include "zadevodediz/commands/tscmd_fontcheck.h"
#include "zadevodediz/commands/tscmd_info.h"
#include "zadevodediz/commands/tscmd_place.h"
#include "zadevodediz/commands/tscmd_render.h"
#include "zadevodediz/commands/tscmd_textsteps.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsload.h"
#include "zadevodediz/tsoutput.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

const char kNewDocumentName[] = "New Document.pdf";

// Sections whose services are not built yet: present, they stop the job
// with 26.
EzxmlNode* section(ServerContext* ctx, const char* name) {
    return ctx->commandTree ? ezxml_child_named(ctx->commandTree, name) : nullptr;
}

// A new result element under the root, made current.
int addStep(ServerContext* ctx, const char* name, EzxmlNode** out = nullptr) {
    EzxmlNode* e = nullptr;
    int rc = tsAddTextElement(ctx->textArena, ctx->resultTree, name, "", &e);
    ctx->currentResult = e;
    if (out) *out = e;
    return rc;
}

bool textIs(const char* text, const char* word) { return text && strcasecmp(text, word) == 0; }

int applyLimits(ServerContext* ctx) {
    if (ctx->cpuLimit > 0) {
        // The limit is per job: counted from the CPU time used so far. Only
        // the soft limit moves; the hard one stays where it is, since a
        // process without privilege can lower it but never raise it again.
        struct rusage use {};
        if (getrusage(RUSAGE_SELF, &use) != 0)
            return KVN_FAIL(KVN_ERR_SYSTEM, "Could not read the CPU time used: %s",
                            strerror(errno));
        uint64_t used = uint64_t(use.ru_utime.tv_sec) + uint64_t(use.ru_stime.tv_sec);
        // Part seconds count as whole ones, so the job gets no less than its limit.
        if (use.ru_utime.tv_usec + use.ru_stime.tv_usec > 0) used++;
        struct rlimit cpu {};
        if (getrlimit(RLIMIT_CPU, &cpu) != 0)
            return KVN_FAIL(KVN_ERR_SYSTEM, "Could not read the CPU time limit: %s",
                            strerror(errno));
        cpu.rlim_cur = rlim_t(tsJobCpuSoftLimit(used, ctx->cpuLimit, uint64_t(cpu.rlim_max)));
        if (setrlimit(RLIMIT_CPU, &cpu) != 0)
            return KVN_FAIL(KVN_ERR_SYSTEM, "Could not set the CPU time limit: %s",
                            strerror(errno));
    }
    if (ctx->memLimitMB > 0) {
        struct rlimit mem {};
        mem.rlim_cur = mem.rlim_max = rlim_t(ctx->memLimitMB) * 1048576u;
        setrlimit(RLIMIT_AS, &mem);
        setrlimit(RLIMIT_RSS, &mem);  // kept for other systems; Linux ignores it
    }
    return 0;
}

int loadAndRun(ServerContext* ctx) {
    addStep(ctx, "XMLDataLoad");
    if (int rc = tsLoadXML(ctx)) return rc;
    dpSetDoUnderlining(ctx->doUnderlining);
    dpSetDoColumns(ctx->engineOptions[TS_OPT_DO_COLUMNS]);
    dpSetDoBidi(ctx->engineOptions[TS_OPT_DO_BIDI]);
    setResultStatusOK(ctx);
    int rc = tsRunJob(ctx);
    if (ctx->inputFromCommand) ctx->inputPath = nullptr;
    return rc;
}

void freeDoc(ServerContext* ctx) {
    kvnDocFree(ctx->doc);
    ctx->doc = nullptr;
    tsForgetPassword(ctx);
}

}  // namespace

int tsScaleToNewDocumentSize(ServerContext* ctx, DPPage* first) {
    DPRect media{};
    dpPageGetMediaBox(first, &media);
    float mediaWidth = std::abs(media.right - media.left);
    float mediaHeight = std::abs(media.top - media.bottom);
    float x = mediaWidth > 0 ? std::abs(ctx->newDocRect[3] - ctx->newDocRect[1]) / mediaWidth : 0;
    float y = mediaHeight > 0 ? std::abs(ctx->newDocRect[0] - ctx->newDocRect[2]) / mediaHeight : 0;
    if (x >= 0.0005f && y >= 0.0005f) return dpPageScale(first, nullptr, 0, nullptr, 0, 1, x, y);
    return 0;
}

namespace {

// The blank document of Input/NewDocument (or of a job without input): the
// template beside the program, page 0 scaled to the asked size, the further
// pages of page 0's size in front of it.
int newDocument(ServerContext* ctx) {
    const char* templatePath = ctx->newDocumentPath ? ctx->newDocumentPath : kNewDocumentName;
    DPDOC* engineDoc = dpDocOpen(templatePath, nullptr, 0);
    if (!engineDoc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    auto fail = [&](int rc) {
        dpDocFree(engineDoc);
        return kvnErrorOr(rc);
    };
    DPPage* first = dpDocGetPage(engineDoc, 0);
    if (!first) return fail(KVN_ERR_RANGE);
    // Page 0 stays held while the further pages copy its boxes.
    int rc = tsScaleToNewDocumentSize(ctx, first);
    for (int32_t i = 1; !rc && i < ctx->newDocPages; i++)
        rc = dpDocInsertNewPage(engineDoc, 0, 1, 0, -1, -1);
    dpPageFree(first);
    if (rc) return fail(rc);
    freeDoc(ctx);
    tsHandOverStore(engineDoc);
    ctx->doc = tsHandOverAdopt(ctx, templatePath);
    if (!ctx->doc) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    ctx->inputPath = kNewDocumentName;
    kvnErrorClear();  // the new document starts clean
    return 0;
}

// Input: the document to work on.
int readInput(ServerContext* ctx, bool stdinMode, const char** path) {
    EzxmlNode* input = section(ctx, "Input");
    if (addStep(ctx, "Input")) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    ctx->resourcePagePath = nullptr;
    if (input) {
        if (EzxmlNode* file = ezxml_child_named(input, "File")) {
            if (int rc = kvnCheckFileName(file->txt)) return rc;
            *path = ctx->inputPath = file->txt;
            ctx->inputFromCommand = 1;
            ctx->newDocument = 0;
            // A password serves only the document it names.
            tsForgetPassword(ctx);
            if (const char* password = ezxml_attr_plain(file, "Password")) {
                ctx->jobPassword = utf8toistrAlloc(password);
                ctx->jobPasswordLength = ctx->jobPassword ? istrlen(ctx->jobPassword) : 0;
            }
        } else if (EzxmlNode* nd = ezxml_child_named(input, "NewDocument")) {
            const char* w = ezxml_attr_plain(nd, "Width");
            const char* h = ezxml_attr_plain(nd, "Height");
            const char* n = ezxml_attr_plain(nd, "NumPages");
            float width = 0, height = 0;
            if (w && h) {
                if (int rc = tsReadReal(w, "Width", &width)) return rc;
                if (int rc = tsReadReal(h, "Height", &height)) return rc;
            }
            int32_t pages = 1;
            if (n) {
                if (int rc = tsReadInteger(n, "NumPages", &pages)) return rc;
                if (pages < 1) return KVN_FAIL(KVN_ERR_RANGE, "NumPages '%s' is less than 1", n);
            }
            ctx->newDocRect[0] = height;
            ctx->newDocRect[1] = 0;
            ctx->newDocRect[2] = 0;
            ctx->newDocRect[3] = width;
            ctx->newDocPages = pages;
            ctx->newDocument = 1;
            *path = ctx->inputPath = nullptr;
        }
        ctx->resourcePagePath = tsChildText(input, "ResourcePage");
        if (int rc = kvnCheckFileName(ctx->resourcePagePath)) {
            ctx->resourcePagePath = nullptr;
            return rc;
        }
        int fontDirs = 0;
        for (EzxmlNode* d = ezxml_child_named(input, "FontDirectory"); d; d = d->next) {
            if (int rc = kvnCheckFileName(d->txt)) return rc;
            fontDirs++;
        }
        if (fontDirs) {
            std::vector<char*> paths;
            for (EzxmlNode* d = ezxml_child_named(input, "FontDirectory"); d; d = d->next)
                paths.push_back(d->txt);
            for (int i = 0; i < ctx->fontPathCount; i++) paths.push_back(ctx->fontPaths[i]);
            if (int rc = dpSetSystemFontPath(paths.data(), int(paths.size()))) return rc;
        }
    }
    (void)stdinMode;
    return 0;
}

// Output settings: the output name and the save switches. 0 or the error of
// a Scale that is not a number.
int readOutput(ServerContext* ctx, bool stdinMode) {
    EzxmlNode* output = section(ctx, "Output");
    if (!output) {
        if (stdinMode) ctx->outputPath = nullptr;
        dpSetSubsetFonts(1);
        return 0;
    }
    if (const char* file = tsChildText(output, "File")) ctx->outputPath = file;
    float percent = 0;
    if (const char* scale = tsChildText(output, "Scale"))
        if (int rc = tsReadReal(scale, "Scale", &percent)) return rc;
    ctx->outputScale = percent / 100.0f;
    dpSetSubsetFonts(!textIs(tsChildText(output, "SubsetFonts"), "false"));
    dpSetUnembedFonts(textIs(tsChildText(output, "UnembedFonts"), "true"));
    return 0;
}

// Partial files a killed save left beside the target go before the next
// save there.
void removeStalePartials(ServerContext* ctx, const char* target) {
    char dir[KVN_PATH_SIZE];
    if (splitPath(dir, nullptr, target) != 0) return;
    if (int n = kvnRemoveStalePartials(dir[0] ? dir : ".", 0))
        kvnLogWrite(ctx->log, "Removed %d partial files of ended processes in '%s'", n,
                    dir[0] ? dir : ".");
}

bool anyPageEdited(DPDOC* engineDoc) { return engineDoc && dpDocIsModified(engineDoc); }

// Serialises `doc` to `target` (the writer goes through a temporary file
// beside it, renamed over it only when complete). A placeholder's 26 after
// a good save becomes an Info of the current element naming what was left
// out rather than the missing service.
int serialiseTo(ServerContext* ctx, const char* target) {
    kvnLogWrite(ctx->log, "Saving file '%s'", target);
    tsProgressLog(ctx, "Saving file '%s'", target);
    DPDOC* engineDoc = kvnDocGetEngineDoc(ctx->doc);
    int hasResourcePages = engineDoc && engineDoc->resourcePageCount > 0;
    snprintf(ctx->savingTo, sizeof ctx->savingTo, "%s", target);
    int rc = 0;
    if (dpGetPDFAMode()) {
        // PDF/A: the runway renders what PDF/A-1 cannot hold (transparency)
        // and converts the images it does not allow.
        SerialisationInfo* sz = szCreate(target, engineDoc);
        if (!sz) {
            rc = kvnErrorOr(KVN_ERR_OPEN_FAILED);
        } else {
            szSetOptions(sz, 0, 0, 0, hasResourcePages, 0);
            szSetCallbacks(sz, nullptr, kvnMakeImagesPDFACompatible, pdfaImageCallback,
                           kvnRenderForPDFA, ctx->doc);
            rc = szWriteDocument(sz);
        }
    } else {
        rc = dpDocSerialise(target, engineDoc, 0, 0, 0, hasResourcePages, nullptr, 0);
    }
    ctx->savingTo[0] = 0;
    if (rc) {
        kvnLogWrite(ctx->log, "%s, %s: %s", kvnErrorName(kvnErrorCode()), kvnErrorText(), target);
        tsNameUnavailable(ctx, "saving this document");
        return kvnErrorOr(rc);
    }
    if (kvnErrorCode() == KVN_ERR_NOT_AVAILABLE) {
        tsNameUnavailable(ctx, "a part of the save; the file was written without it");
        std::string info = std::string(kvnErrorName(KVN_ERR_NOT_AVAILABLE)) + ": " + kvnErrorText();
        tsAddInfo(ctx, kvnChainStrdup(ctx->textArena, info.c_str()));
        kvnErrorClear();  // reported above; the save itself succeeded
    }
    return 0;
}

// The save of one page block; `saved` receives the path to reopen.
int saveBlock(ServerContext* ctx, const char* outputName, bool lastBlock, std::string* saved) {
    saved->clear();
    if (!outputName || !*outputName) return 0;
    if (ctx->spoolPdf && ctx->outputPath && strcmp(outputName, ctx->outputPath) == 0 &&
        !anyPageEdited(kvnDocGetEngineDoc(ctx->doc)))
        return 0;
    if (int rc = kvnCheckFileName(outputName)) return rc;
    // A "[PAGENUM]" name gives every page its own file; the document stays
    // open.
    if (strstr(outputName, "[PAGENUM]")) return tsSavePagePerFile(ctx, outputName);
    std::string name = outputName;
    if (ctx->spoolPdf && ctx->outputPath && name == ctx->outputPath)
        name = std::string(ctx->outputPath) + "/[FILENAME].pdf";
    char* expanded = tsExpandName(ctx, name.c_str());
    if (!expanded) return kvnErrorOr(KVN_ERR_UNKNOWN_MACRO);
    std::string target = expanded;
    free(expanded);
    // A macro's value (a document's title, say) may bring one in.
    if (int rc = kvnCheckFileName(target.c_str())) return rc;
    removeStalePartials(ctx, target.c_str());
    int oldTidy = lastBlock ? dpGetTidyResources() : dpSetTidyResources(0);
    int rc = serialiseTo(ctx, target.c_str());
    dpSetTidyResources(oldTidy);
    // The password stays for the reopening of the saved file.
    kvnDocFree(ctx->doc);
    ctx->doc = nullptr;
    if (rc) return rc;
    *saved = target;
    return 0;
}

int reopen(ServerContext* ctx, const std::string& path) {
    if (int rc = tsOpenDocument(ctx, path.c_str())) return rc;
    return tsLoadResourcePage(ctx);
}

// PostFile: moves, then deletes.
int postFile(ServerContext* ctx) {
    EzxmlNode* post = section(ctx, "PostFile");
    if (!post) return 0;
    if (addStep(ctx, "PostFile", &ctx->sectionResult)) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    auto item = [&](EzxmlNode* source, const char* kind) {
        EzxmlNode* e = nullptr;
        if (tsAddTextElement(ctx->textArena, ctx->sectionResult, kind, "", &e)) return false;
        if (const char* name = ezxml_attr_plain(source, "Name"))
            ezxml_set_attr(e, "Name", kvnChainStrdup(ctx->textArena, name));
        ctx->currentResult = e;
        return true;
    };
    for (EzxmlNode* m = ezxml_child_named(post, "Move"); m; m = m->next) {
        if (!item(m, "Move")) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        const char* from = tsChildText(m, "From");
        const char* to = tsChildText(m, "To");
        if (!from)
            return KVN_FAIL(KVN_ERR_READ_FAILED,
                            "Invalid xml file - <From> tag not specified for <Move>");
        if (!to)
            return KVN_FAIL(KVN_ERR_READ_FAILED,
                            "Invalid xml file - <To> tag not specified for <Move>");
        if (int rc = kvnCheckFileName(from)) return rc;
        if (int rc = kvnCheckFileName(to)) return rc;
        if (!kvnFileExists(from) || kvnFileMove(to, from) != 0)
            return KVN_FAIL(KVN_ERR_SYSTEM, "Could not move file from %s to %s", from, to);
        setResultStatusOK(ctx);
    }
    for (EzxmlNode* d = ezxml_child_named(post, "Delete"); d; d = d->next) {
        if (!item(d, "Delete")) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        const char* file = tsChildText(d, "File");
        if (!file)
            return KVN_FAIL(KVN_ERR_READ_FAILED,
                            "Invalid xml file - No <File> tag specified for <Delete>");
        if (int rc = kvnCheckFileName(file)) return rc;
        if (kvnDeleteFile(file) != 0) return KVN_FAIL(KVN_ERR_SYSTEM, "Could not delete %s", file);
        setResultStatusOK(ctx);
    }
    return 0;
}

// One command document against the document; 0 or the error that ended it.
// Undoes every record of the open document's undo stack, newest first.
void undoAllEdits(ServerContext* ctx) {
    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    DPSelect* selection = doc ? doc->selection : nullptr;
    if (!selection) return;
    while (dpSelectUndoPeek(selection)) {
        DPUndoInfo* info = dpSelectUndo(selection);
        // The record is off the stack either way.
        if (!info) kvnErrorTolerate("an edit of a page no longer loaded stays as it is");
        dpUndoInfoFree(info);
    }
    dpSelectClear(selection);
    kvnErrorClear();  // the document starts clean as it was opened
}

int runPass(ServerContext* ctx, bool stdinMode, bool firstPass) {
    const char* path = stdinMode ? nullptr : ctx->inputPath;
    if (stdinMode) {
        // The open document carries over between documents; -t is not opened.
        path = ctx->doc ? kvnDocGetPath(ctx->doc) : nullptr;
        if (path && !*path) path = nullptr;
        ctx->inputPath = path;
        if (!firstPass || !ctx->doc) ctx->newDocument = 0;
    }
    if (EzxmlNode* v = section(ctx, "Version")) {
        (void)v;
        char text[160];
        snprintf(text, sizeof text, "ZadevOdediz (Version: %.2f Build Date: %s %s)", TS_VERSION,
                 tsBuildTime(), tsBuildDate());
        if (tsAddTextElement(ctx->textArena, ctx->resultTree, "Version", text))
            return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    }
    if (section(ctx, "Info")) {
        EzxmlNode* info = nullptr;
        if (addStep(ctx, "Info", &info)) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        if (int rc = tsCmdInfo(ctx, nullptr, info)) return rc;
    }
    if (int rc = readInput(ctx, stdinMode, &path)) return rc;
    EzxmlNode* inputResult = ctx->currentResult;
    if (!path && !stdinMode) ctx->newDocument = 1;
    if (!path && stdinMode && !section(ctx, "Input")) ctx->newDocument = 0;

    if (EzxmlNode* pf = section(ctx, "ProgressFile")) {
        if (int rc = kvnCheckFileName(pf->txt)) return rc;
        snprintf(ctx->progressPath, sizeof ctx->progressPath, "%s", pf->txt);
        kvnLogFree(ctx->progressLog);
        ctx->progressLog = kvnLogCreate(ctx->progressPath, 0, 0);
    }
    if (int rc = readOutput(ctx, stdinMode)) {
        addStep(ctx, "Output");  // the refused setting is reported there
        return rc;
    }
    EzxmlNode* commands = section(ctx, "Commands");
    EzxmlNode* commandsResult = nullptr;
    if (commands &&
        tsAddTextElement(ctx->textArena, ctx->resultTree, "Commands", "", &commandsResult))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);

    // The document.
    ctx->currentResult = inputResult;
    if (path) {
        const char* open = ctx->doc ? kvnDocGetPath(ctx->doc) : nullptr;
        if (!(open && strcmp(open, path) == 0)) {
            if (int rc = tsOpenDocument(ctx, path)) return rc;
        } else if (stdinMode && section(ctx, "Input")) {
            // Opening the open document again starts from it as it was
            // opened: every recorded edit is taken back.
            undoAllEdits(ctx);
        }
    } else if (ctx->newDocument) {
        if (int rc = newDocument(ctx)) return rc;
    } else {
        if (!stdinMode) return 0;
        if (commands) {
            int rc = tsRunCommands(ctx, commands, commandsResult);
            if (rc) return rc;
        }
        return 0;
    }
    ctx->currentResult = inputResult;
    setResultStatusOK(ctx);
    if (int rc = tsLoadResourcePage(ctx)) return rc;

    EzxmlNode* data = section(ctx, "Data");
    EzxmlNode* dataResult = nullptr;
    if (data && addStep(ctx, "Data", &dataResult)) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    EzxmlNode* manifest = section(ctx, "Manifest");
    EzxmlNode* manifestResult = nullptr;
    if (manifest && addStep(ctx, "Manifest", &manifestResult))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    if (int rc = deleteFilesStep(ctx)) return rc;
    if (int rc = saveTextStep(ctx)) return rc;
    if (int rc = addParagraphStructureStep(ctx)) return rc;
    if (EzxmlNode* document = section(ctx, "Document")) {
        if (addStep(ctx, "Document", &ctx->sectionResult)) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        if (int rc = tsRunDocumentSteps(ctx, document, ctx->sectionResult)) return rc;
    }
    std::string outputName = ctx->outputPath ? ctx->outputPath : "";
    if (data && ctx->doc) {
        if (ctx->log) kvnLogWrite(ctx->log, "Cataloguing document fonts...");
        tsProgressLog(ctx, "Cataloguing document fonts...");
        int32_t fonts = 0;
        dpDocGetFontList(kvnDocGetEngineDoc(ctx->doc), &fonts);
        kvnErrorTolerate("a document whose fonts cannot be listed is still merged");
    }

    if (commands) {
        if (int rc = tsRunCommands(ctx, commands, commandsResult)) return rc;
        if (ctx->exitRequested) return 0;
    }
    if (!ctx->doc) return 0;

    EzxmlNode* output = section(ctx, "Output");
    EzxmlNode* outputResult = nullptr;
    if (output) {
        if (addStep(ctx, "Output", &outputResult)) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        for (EzxmlNode* c = output->child; c; c = c->ordered) {
            static const char* const kSettings[] = {
                "File", "Scale",     "SubsetFonts",  "UnembedFonts", "Final",    "DoOptimise",
                "BBox", "FontCheck", "FieldGeom", "OutlineFonts", "SizeToGalley", "LineCount"};
            bool setting = false;
            for (const char* s : kSettings) setting = setting || strcmp(c->name, s) == 0;
            if (!setting) return tsNotAvailable(c->name);
        }
        dpSetFinalSave(textIs(tsChildText(output, "Final"), "true"));
        int optimise = !textIs(tsChildText(output, "DoOptimise"), "false");
        dpSetOptimiseSave(optimise);
        dpSetTidyResources(optimise);
    }
    const bool scaled = ctx->outputScale != 0 && std::abs(ctx->outputScale - 1.0f) >= 0.0005f;
    // Page blocks: with Data or a Manifest the document is saved and
    // reopened every block, so the memory of the pages edited is given
    // back; without them the whole document is one block. The page count
    // is taken after the commands, which may have added or deleted pages.
    const int32_t pages = int32_t(kvnDocGetPageCount(ctx->doc));
    const int32_t blockSize =
        (data || manifest) && ctx->maxPagesPerBlock > 0 ? ctx->maxPagesPerBlock : pages;
    std::string saved;
    for (int32_t first = 0, end = blockSize;; first = end, end += blockSize) {
        const bool lastBlock = end >= pages;
        const int32_t last = lastBlock ? pages - 1 : first + blockSize - 1;
        if (manifest) {
            ctx->sectionResult = ctx->currentResult = manifestResult;
            if (int rc = tsManifestPlacePdf(ctx, manifest, first, last, data != nullptr)) return rc;
            if (int rc = tsManifestDrawRect(ctx, manifest, first, last)) return rc;
            if (int rc = tsManifestText(ctx, manifest, first, last)) return rc;
        }
        if (data && first <= last) {
            ctx->currentResult = dataResult;
            if (int rc = tsDataStep(ctx, data, dataResult, first, last)) return rc;
        }
        // Notes are deleted and added before the output, in the first block.
        if (first == 0)
            if (int rc = annotationsStep(ctx)) return rc;
        if (outputResult) ctx->currentResult = outputResult;
        if (outputResult && first == 0)
            if (int rc = tsOutputSteps(output, ctx)) return rc;
        if (scaled && first <= last)
            if (int rc = tsScalePages(ctx, first, last)) return rc;
        if (outputResult && lastBlock) {
            if (int rc = tsReportBBoxes(output, ctx)) return rc;
            if (int rc = tsFontCheck(output, ctx, 0)) return rc;
            // The field geometry of every page, numbered from 0 as the
            // Document step numbers it.
            if (ezxml_child_named(output, "FieldGeom"))
                if (int rc = tsFieldGeomStep(ctx, outputResult)) return rc;
        }
        if (outputResult && first <= last)
            if (int rc = tsOutlineFonts(ctx, output, first, last)) return rc;
        if (int rc = saveBlock(ctx, outputName.c_str(), lastBlock, &saved)) return rc;
        if (lastBlock) break;
        // A document left open (no output name, a file per page) goes on
        // to the next block as it is: every page still gets its merge.
        if (!ctx->doc)
            if (int rc = reopen(ctx, saved)) return rc;
    }
    if (outputResult) {
        ctx->currentResult = outputResult;
        setResultStatusOK(ctx);
    }
    if (ctx->templateTree)
        if (int rc = tsWriteTemplate(ctx)) {
            ctx->currentResult = dataResult;
            return rc;
        }
    if (!ctx->doc && !saved.empty()) {
        if (int rc = reopen(ctx, saved)) return rc;
        if (stdinMode) ctx->inputPath = kvnDocGetPath(ctx->doc);
    }
    if (int rc = documentInfoStep(ctx)) return rc;
    if (int rc = dumpNotesStep(ctx)) return rc;
    if (int rc = tsRenderSteps(ctx)) return rc;
    return postFile(ctx);
}

}  // namespace

uint64_t tsJobCpuSoftLimit(uint64_t used, int limit, uint64_t hard) {
    uint64_t soft = used + uint64_t(std::max(1, limit - 2));
    return std::min(soft, hard);
}

int tsGuardedJob(ServerContext* ctx, int (*work)(ServerContext* ctx)) {
    if (int rc = applyLimits(ctx)) return rc;
    kvnSignalsInstall();
    kvnSetSignalCallback(fastExit, ctx);
    volatile int trapped = 0;
    volatile int rc = 0;
    KVN_GUARD_BEGIN(trapped)
    // No C++ exception gets past a job: it becomes the job's error, and the
    // regions it passed through are closed again.
    const int depth = kvnRegionDepth();
    try {
        rc = work(ctx);
    } catch (const std::bad_alloc&) {
        kvnRegionUnwind(depth);
        rc = ctx->memLimitMB > 0
                 ? KVN_FAIL(KVN_ERR_NO_MEMORY, "The job ran out of memory (limit %d MB)",
                            int(ctx->memLimitMB))
                 : KVN_FAIL(KVN_ERR_NO_MEMORY, "The job ran out of memory");
    } catch (const std::exception& e) {
        kvnRegionUnwind(depth);
        rc = KVN_FAIL(KVN_ERR_INTERNAL, "The job failed: %s", e.what());
    } catch (...) {
        kvnRegionUnwind(depth);
        rc = KVN_FAIL(KVN_ERR_INTERNAL, "The job failed with an unknown exception");
    }
    KVN_GUARD_END
    if (trapped > 0 && ctx->savingTo[0]) {
        // The jump passed over the writer's own clean-up.
        kvnRemoveOwnPartials(ctx->savingTo);
        ctx->savingTo[0] = 0;
    }
    if (trapped > 0) {
        int sig = kvnContext()->trappedSignal;
        KVN_ERROR(KVN_ERR_SYSTEM, "%s", strsignal(sig));
        fprintf(stderr, "Error trapped - exiting %s with error code\n", "processFile");
        // Out of CPU time a one-job run ends; a spooler goes on with the next job.
        if (sig == SIGXCPU && ctx->commandPath && !ctx->spoolXml && !ctx->spoolPdf)
            tsSetResultError(ctx, 1);
        return KVN_ERR_SYSTEM;
    }
    if (trapped < 0) return kvnErrorOr(KVN_ERR_STACK_OVERFLOW);
    return rc;
}

int processFile(ServerContext* ctx) {
    // The engine switches a job sets go back to what they were, however the
    // job ends (a trapped signal included), so the next job starts from them.
    const int underlining = dpGetDoUnderlining(), columns = dpGetDoColumns(), bidi = dpGetDoBidi(),
              subset = dpGetSubsetFonts(), unembed = dpGetUnembedFonts(),
              finalSave = dpGetFinalSave(), optimise = dpGetOptimiseSave(),
              tidy = dpGetTidyResources(), pdfa = dpGetPDFAMode();
    // "Set State" and "Set Doc Features" last for the job, too.
    TSOptionSnapshot options{};
    tsOptionsSave(ctx, &options);
    const int forceGalleyMember = dpGetForceGalleyMember();
    int rc = tsGuardedJob(ctx, loadAndRun);
    tsOptionsRestore(ctx, &options);
    // The replace switches outlive a command but not the job.
    ctx->forceReplace = 0;
    ctx->makeSinglePara = 0;
    ctx->tokenMode = 0;
    dpSetForceGalleyMember(forceGalleyMember);
    dpSetDoUnderlining(underlining);
    dpSetDoColumns(columns);
    dpSetDoBidi(bidi);
    dpSetSubsetFonts(subset);
    dpSetUnembedFonts(unembed);
    dpSetFinalSave(finalSave);
    dpSetOptimiseSave(optimise);
    dpSetTidyResources(tidy);
    // "Convert PDF/A" lasts for its job.
    dpSetPDFAMode(pdfa);
    return rc;
}

int tsRunJob(ServerContext* ctx) {
    if (!ctx->textArena) {
        ctx->textArena = kvnChainCreate(1024);
        if (!ctx->textArena) return KVN_FAIL(KVN_ERR_NO_MEMORY, "textArena");
    }
    const bool stdinMode = ctx->commandPath == nullptr;
    bool firstPass = true;
    bool finish = false;
    while (!ctx->exitRequested) {
        kvnErrorClear();  // each command document starts clean
        int rc = 0;
        if (stdinMode && !firstPass) {
            if (finish) break;
            addStep(ctx, "XMLDataLoad");
            rc = tsLoadXML(ctx);
            if (rc == KVN_ERR_READ_FAILED && tsStdinEndedBetweenDocuments()) {
                // The end of input between documents ends the run normally.
                freeDoc(ctx);
                kvnErrorClear();  // not an error of any document
                tsNewResultTree(ctx);
                return 0;
            }
            if (rc == KVN_ERR_READ_FAILED) {
                // Input cut inside a document: its read error ends the run,
                // reported in that document's result like a first one cut short.
                KVNErrorKeeper kept;
                freeDoc(ctx);
                return rc;
            }
            if (!rc) setResultStatusOK(ctx);
        }
        if (!rc) {
            finish = section(ctx, "Finish") != nullptr;
            // "Convert PDF/A" lasts for its command document: the next one
            // read from standard input is a job of its own.
            const int pdfa = dpGetPDFAMode();
            rc = runPass(ctx, stdinMode, firstPass);
            dpSetPDFAMode(pdfa);
            // A missing service is named by the step that needed it.
            if (rc && ctx->currentResult) tsNameUnavailable(ctx, ctx->currentResult->name);
        }
        firstPass = false;
        if (!stdinMode) {
            if (rc) return kvnErrorOr(rc);
            break;
        }
        if (rc && !kvnErrorCode()) KVN_ERROR(rc, "Job failed");
        // A document that ran to its end reports no error: what is left in
        // the slot was got past on the way (a command file's job ends the
        // same way).
        if (!rc) kvnErrorClear();  // the document's steps reported their own
        tsFlushResults(ctx);
    }
    if (ctx->completedName && ctx->doc) {
        if (char* expanded = tsExpandName(ctx, ctx->completedName)) {
            snprintf(ctx->completedName, TS_PATH_FIELD_SIZE, "%s", expanded);
            free(expanded);
        }
    }
    if (stdinMode || ctx->spoolXml || ctx->spoolPdf) freeDoc(ctx);
    return 0;
}

int tsOpenDocument(ServerContext* ctx, const char* path) {
    std::string copy = path;  // the path may live in the record freed below
    kvnDocFree(ctx->doc);
    ctx->doc = nullptr;
    // The job's passwords in turn: the one it opened the document with, the
    // user password a Security command set, and none (a saved file whose new
    // settings ask for no password); the first failure is the one reported.
    DPDOC* engineDoc = dpDocOpen(copy.c_str(), ctx->jobPassword, ctx->jobPasswordLength);
    if (!engineDoc && (ctx->addedPassword || ctx->jobPassword)) {
        KVNErrorKeeper kept;
        if (ctx->addedPassword)
            engineDoc = dpDocOpen(copy.c_str(), ctx->addedPassword, ctx->addedPasswordLength);
        if (!engineDoc && ctx->jobPassword) engineDoc = dpDocOpen(copy.c_str(), nullptr, 0);
        if (engineDoc) {
            kept.dismiss();
            kvnErrorClear();  // a later password opened it
        }
    }
    if (!engineDoc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    tsHandOverStore(engineDoc);
    ctx->doc = tsHandOverAdopt(ctx, copy.c_str());
    if (!ctx->doc) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    kvnDocSetUseZones(ctx->doc, ctx->zoneControl);
    return 0;
}

int tsSaveDocument(ServerContext* ctx) {
    if (!ctx->outputPath || !*ctx->outputPath || !ctx->doc) return 0;
    std::string saved;
    if (int rc = saveBlock(ctx, ctx->outputPath, false, &saved)) return rc;
    if (saved.empty()) return 0;
    return reopen(ctx, saved);
}

int tsLoadResourcePage(ServerContext* ctx) {
    if (!ctx->resourcePagePath || !ctx->doc) return 0;
    tsProgressLog(ctx, "Loading resource file");
    return dpDocLoadResourcePage(kvnDocGetEngineDoc(ctx->doc), ctx->resourcePagePath);
}

char* tsExpandName(ServerContext* ctx, const char* name) {
    if (!name) return nullptr;
    // Names are expanded through an empty output map: no character is
    // rewritten, only the macros.
    ichar* text = utf8toistrAlloc(name);
    KVNOutputMap* map = kvnOutputMapCreate();
    KVN_ON_EXIT {
        free(text);
        kvnOutputMapFree(map);
    };
    if (!text || !map) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "tsExpandName");
        return nullptr;
    }
    int length = 0;
    ichar* expanded = kvnDocExpandTemplate(ctx->doc, map, text, &length);
    if (!expanded) return nullptr;
    // A NUL a macro wrote would end the name early: refused.
    char* result = expandedNameToUTF8Alloc(expanded, length, "File name");
    free(expanded);
    if (!result && !kvnErrorCode()) KVN_ERROR(KVN_ERR_NO_MEMORY, "tsExpandName");
    return result;
}

int tsExpandFileName(ServerContext* ctx, const char* text, std::string* out) {
    if (int rc = kvnCheckFileName(text)) return rc;
    char* expanded = tsExpandName(ctx, text);
    if (!expanded) return kvnErrorOr(KVN_ERR_UNKNOWN_MACRO);
    *out = expanded;
    free(expanded);
    if (int rc = kvnCheckFileName(out->c_str())) return rc;
    if (expandedNameLeavesFolder(out->c_str()))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "File name '%s' leaves its folder", out->c_str());
    return 0;
}

namespace {

// What a spooled job leaves behind goes before the next one.
void endSpooledJob(ServerContext* ctx, int rc) {
    if (rc)
        tsSetResultError(ctx, 0);
    else
        tsWriteResults(ctx);
    ctx->outputPath = nullptr;
    ctx->completedName = nullptr;
    ctx->exitRequested = 0;
    if (ctx->textArena) kvnChainDestroy(ctx->textArena);
    ctx->textArena = nullptr;
    kvnBufferFree(ctx->fitList);
    kvnBufferFree(ctx->reflowList);
    ctx->fitList = ctx->reflowList = nullptr;
}

int startSpooledJob(ServerContext* ctx, const char* resultFormat, const char* path,
                    const char* outputDir) {
    if (int rc = tsNewResultTree(ctx)) return rc;
    if (!ctx->textArena) ctx->textArena = kvnChainCreate(1024);
    free(ctx->resultPath);
    ctx->resultPath = nullptr;
    if (ctx->writePerFileResults) {
        const char* base = strrchr(path, '/');
        base = base ? base + 1 : path;
        char result[TS_PATH_FIELD_SIZE * 2];
        snprintf(result, sizeof result, resultFormat, outputDir, '/', base);
        ctx->resultPath = strdup(result);
    }
    return 0;
}

}  // namespace

int tsSpoolXmlJob(const char* path, const char* outputDir, char* completedName, void* user) {
    int translate = dpGetTranslateMode();
    if (!path || !outputDir || !user)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "file name or output directory missing from spooler");
    auto* ctx = static_cast<ServerContext*>(user);
    (void)completedName;
    if (int rc = startSpooledJob(ctx, "%s%cresult_%s", path, outputDir)) return rc;
    ctx->commandPath = path;
    int rc = processFile(ctx);
    freeDoc(ctx);
    endSpooledJob(ctx, rc);
    ctx->commandPath = nullptr;
    dpSetTranslateMode(translate);
    return rc;
}

int tsSpoolPdfJob(const char* path, const char* outputDir, char* completedName, void* user) {
    if (!path || !outputDir || !user)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "file name or output directory missing from spooler");
    return tsSpoolPdfRun(path, outputDir, completedName, static_cast<ServerContext*>(user));
}

int tsSpoolPdfRun(const char* path, const char* outputDir, char* completedName,
                  ServerContext* ctx) {
    const char* commandPath = ctx->commandPath;
    if (int rc = startSpooledJob(ctx, "%s%cresult_%s.xml", path, outputDir)) return rc;
    ctx->inputPath = path;
    ctx->outputPath = outputDir;
    ctx->completedName = completedName;
    int rc = processFile(ctx);
    freeDoc(ctx);  // a spooled document never outlives its job
    endSpooledJob(ctx, rc);
    ctx->inputPath = nullptr;
    ctx->commandPath = commandPath;
    return rc;
}

int fastExit(int signal, void*) {
    // Runs inside the signal handler: it only records; writing the result
    // document is left to the job after the jump back.
    fprintf(stderr, "In %s\n", "fastExit");
    if (signal != SIGXCPU) return 0;
    fprintf(stderr, "%s is catching signal %s\n", "fastExit", strsignal(signal));
    KVN_ERROR(KVN_ERR_SYSTEM, "%s", strsignal(signal));
    return 0;
}
