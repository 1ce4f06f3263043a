// Document assembly commands and the page steps of the Document element.
#include "zadevodediz/commands/tscmd_assemble.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/assemble/dppagefiles.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/write/dpoptimise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/commands/tscmd_fields.h"
#include "zadevodediz/commands/tscmd_pages.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Runs the commands that join, optimise, insert or delete pages and set page boxes, either as
// single commands or as the ordered steps of a Document element. Steps work on the document held
// in the context: each gets its own result element, made current so that status and errors land
// there, then changes the page tree through the engine. After pages are added or deleted the
// runway document is rewrapped, and this has to happen before later code asks it for pages or
// counts. Join and Optimise work from file to file and touch the open document only to refuse
// overwriting its file.
constexpr int32_t kMaxNewPages = 10000;

DPDOC* openEngineDoc(ServerContext* ctx) {
    // No open document and a wrapper without an engine document both end as the same recorded
    // error, so callers need only test for null.
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) KVN_ERROR(KVN_ERR_NOT_EXIST, "No document open");
    return doc;
}

int pageOutside(int32_t page, int32_t count) {
    // Takes the 0-based index and reports it 1-based: index 7 in a document of 5 pages reads "Page
    // number 8 of 5 pages". The sum is done in long long because INT32_MAX + 1 would overflow.
    return KVN_FAIL(KVN_ERR_RANGE, "Page number %lld of %d pages", static_cast<long long>(page) + 1,
                    int(count));
}

// The open document reads its streams from its file as it goes: a file
// written over it would be read at the old offsets by every later step.
int refuseOpenDocFile(ServerContext* ctx, const char* output) {
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    struct stat opened = {};
    struct stat target = {};
    // An output that does not exist yet makes stat fail and is accepted, as nothing can be
    // overwritten then.
    if (!doc || !doc->path[0] || stat(doc->path, &opened) != 0 || stat(output, &target) != 0)
        return 0;
    // Device and inode are compared instead of the paths, so a link or another spelling of the
    // same path is recognised too.
    if (opened.st_dev != target.st_dev || opened.st_ino != target.st_ino) return 0;
    return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Output '%s' is the file of the open document", output);
}

// ---------------------------------------------------------------------------
// Inserting pages

// A PDFInsert element (or an "Insert Page" command with File): the pages of
// the file before the page PageNum, or after the last page.
int insertFile(ServerContext* ctx, EzxmlNode* element) {
    const char* file = tsChildText(element, "File");
    if (!file)
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Invalid xml file - No <File> tag specified for <PDFInsert>");
    if (int rc = kvnCheckFileName(file)) return rc;
    DPDOC* doc = openEngineDoc(ctx);
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    tsProgressLog(ctx, "Inserting file %s", file);
    // -1 stands for "after the last page" and is put back below when no PageNum was found,
    // whatever the reader left in the variable.
    int32_t position = -1;
    int found = 0;
    if (int rc = tsReadPageNumber(ctx, element, "PageNum", &position, &found)) return rc;
    if (!found) position = -1;
    int32_t source = -1;  // all pages
    if (const char* which = tsChildText(element, "InsertPageNum"); which && strcmp(which, "All")) {
        int32_t number = 0;
        if (int rc = tsReadInteger(which, "InsertPageNum", &number)) return rc;
        // InsertPageNum is 1-based and becomes a 0-based index, so 3 gives 2, while 0 gives -1 and
        // means all pages. The subtraction runs in 64 bits and is clamped, since INT32_MIN - 1
        // would overflow.
        source = int32_t(std::max<int64_t>(int64_t(number) - 1, INT32_MIN));
    }
    const int32_t count = doc->pageCount;
    int before = 1;
    // Appending is expressed as "after the last page". With 5 pages, index 5 (PageNum 6) or no
    // PageNum becomes position 4 with before 0, while index 2 stays 2 with before 1.
    if (position == -1 || position == count) {
        position = count - 1;
        before = 0;
    } else if (position < -1 || position > count) {
        return pageOutside(position, count);
    }
    int32_t first = 0;
    if (int rc = dpDocInsertPagesFromFile(doc, file, position, before, &first, source, source, 0,
                                          nullptr, 0))
        return rc;
    // The growth of the page count tells how many pages came in: 5 before and 8 after gives 3, and
    // the loop below visits first to first + 2.
    const int32_t inserted = doc->pageCount - count;
    // The loop below opens pages through ctx->doc, so the wrapper has to be renewed once the page
    // tree has changed.
    if (int rc = tsRewrapDocument(ctx)) return rc;
    // Pages that bring paragraph structure are opened for editing, as the
    // structure belongs to edited text.
    for (int32_t i = first; i < first + inserted; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        const int para = dpPageHasPara(page);
        // The engine page is needed only for the question above and is freed before the same page
        // is opened through the runway document.
        dpPageFree(page);
        if (!para) continue;
        KVNPage* runwayPage = kvnDocGetPage(ctx->doc, i);
        if (!runwayPage) return kvnErrorOr(KVN_ERR_RANGE);
        int rc = kvnPageBeginEdit(runwayPage, nullptr);
        // Released before the result is tested, so that a failed edit start does not leak the
        // page.
        kvnPageRelease(runwayPage);
        if (rc) return rc;
    }
    setResultStatusOK(ctx);
    return 0;
}

// An AddNewPage element (or an "Insert Page" command without File):
// PageCount blank pages of the first page's size after (before with Before)
// the page PageNum, by default the last page.
int addNewPages(ServerContext* ctx, EzxmlNode* element) {
    DPDOC* doc = openEngineDoc(ctx);
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    const int32_t count = doc->pageCount;
    int32_t point = count - 1;
    int found = 0;
    if (int rc = tsReadPageNumber(ctx, element, "PageNum", &point, &found)) return rc;
    // Only the presence of the element counts; its text is not read, so a Before element holding 0
    // still means before.
    const int before = ezxml_child_named(element, "Before") != nullptr;
    int32_t pages = 1;
    if (const char* text = tsChildText(element, "PageCount"))
        if (int rc = tsReadInteger(text, "PageCount", &pages)) return rc;
    // One step adds a bounded number of pages: each is a page-map change.
    if (pages > kMaxNewPages)
        return KVN_FAIL(KVN_ERR_LIMIT, "PageCount %d is above the limit of %d pages", int(pages),
                        int(kMaxNewPages));
    // The insertion point must be an existing page. A document without pages has the default point
    // -1 and is refused here too.
    if (point < 0 || point >= count) return pageOutside(point, count);
    tsProgressLog(ctx, "Inserting new page %d", int(point + 1));
    // The first page is the template of every new page; it stays held while
    // they copy its boxes.
    DPPage* first = dpDocGetPage(doc, 0);
    if (!first) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    int rc = 0;
    // Every page goes in at the same point. As all of them are blank and alike, the order in which
    // they end up does not matter. The loop stops at the first failure, and pages already added
    // stay.
    for (int32_t i = 0; i < pages && !rc; i++)
        rc = dpDocInsertNewPage(doc, point, before ? 1 : 0, 0, -1, -1);
    dpPageFree(first);
    // The rewrap also runs after a failure, because some pages may have been inserted before it. A
    // count of zero or less changes nothing and needs none.
    if (pages > 0) {
        KVNErrorKeeper kept;  // a failed insertion is the error reported
        if (int wrap = tsRewrapDocument(ctx); wrap && !rc) rc = wrap;
    }
    if (rc) return kvnErrorOr(rc);
    setResultStatusOK(ctx);
    return 0;
}

// A result element of the step's name under `parent`, the step's Name
// attribute copied, made current.
int stepResult(ServerContext* ctx, EzxmlNode* step, EzxmlNode* parent) {
    EzxmlNode* element = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, parent, step->name, "", &element)) return rc;
    // The name is copied into the text arena, so the result element does not depend on a string
    // owned by the command tree.
    if (const char* name = ezxml_attr_plain(step, "Name"))
        ezxml_set_attr(element, "Name", kvnChainStrdup(ctx->textArena, name));
    ctx->currentResult = element;
    return 0;
}

// Deletions run in the order of the elements, each numbered against the pages still left: deleting
// 2 and then 3 removes what were pages 2 and 4. The first error ends the loop, but pages already
// deleted stay deleted.
int deletePages(ServerContext* ctx, EzxmlNode* document, EzxmlNode* result) {
    bool deleted = false;
    int rc = 0;
    for (EzxmlNode* e = ezxml_child_named(document, "DeletePage"); e && !rc; e = e->next) {
        int32_t page = 0;
        int found = 0;
        if ((rc = tsReadPageNumber(ctx, e, "PageNum", &page, &found))) {
            // The result element is added even though the number could not be read, so that the
            // error has a step to belong to. Its own return value is ignored to keep the first
            // error.
            stepResult(ctx, e, result);
            break;
        }
        if (!found) continue;  // the document is left alone
        if ((rc = stepResult(ctx, e, result))) break;
        tsProgressLog(ctx, "Deleting page %lld", static_cast<long long>(page) + 1);
        DPDOC* doc = openEngineDoc(ctx);
        if (!doc) {
            rc = kvnErrorOr(KVN_ERR_NOT_EXIST);
            break;
        }
        if (page < 0 || page >= doc->pageCount) {
            rc = pageOutside(page, doc->pageCount);
        } else if (doc->pageCount == 1) {
            // A document without pages can neither be saved nor opened again.
            rc = KVN_FAIL(KVN_ERR_RANGE,
                          "DeletePage would delete the last page: a document keeps at least one "
                          "page");
        } else if (!(rc = dpDocDeletePage(doc, page))) {
            deleted = true;
            setResultStatusOK(ctx);
        }
    }
    // One rewrap covers all deletions. It also runs when a later deletion failed, since the
    // earlier ones have already changed the page tree.
    if (deleted) {
        EzxmlNode* current = ctx->currentResult;
        KVNErrorKeeper kept;  // a failed deletion is the error reported
        if (int wrap = tsRewrapDocument(ctx); wrap && !rc) rc = wrap;
        // Puts back the element of the last step, so that what is reported next still goes there
        // whatever the rewrap did to the current element.
        ctx->currentResult = current;
    }
    return rc ? kvnErrorOr(rc) : 0;
}

// Runs after the page steps, so PageNum counts pages as deletions and insertions left them. An
// element without PageNum is skipped without a result, and the first error returns with earlier
// boxes already set.
int setBoxes(ServerContext* ctx, EzxmlNode* document, EzxmlNode* result) {
    for (EzxmlNode* e = ezxml_child_named(document, "SetBBox"); e; e = e->next) {
        int32_t page = 0;
        int found = 0;
        int rc = tsReadPageNumber(ctx, e, "PageNum", &page, &found);
        if (rc || !found) {
            if (rc) stepResult(ctx, e, result);
            if (rc) return rc;
            continue;
        }
        if (int added = stepResult(ctx, e, result)) return added;
        tsProgressLog(ctx, "Setting bounding-box on page %lld", static_cast<long long>(page) + 1);
        DPRect rect{};
        if (int read = tsReadRect(ctx, e, &rect, "SetBBox", 0)) return read;
        // Without an open document the count is 0, so every page number ends in the range error.
        const int32_t count = ctx->doc ? int32_t(kvnDocGetPageCount(ctx->doc)) : 0;
        if (page < 0 || page >= count) return pageOutside(page, count);
        // The Name attribute picks the box to set, and stepResult has also copied it to the result
        // element.
        const char* name = ezxml_attr_plain(e, "Name");
        if (int set = tsSetPageBox(ctx, page, name ? name : "CropBox", &rect)) return set;
        setResultStatusOK(ctx);
    }
    return 0;
}

}  // namespace

// Names from File elements are collected first, then the matches of each FilePattern. Nothing
// removes duplicates, so a file that is both named and matched is joined twice.
int tsCmdJoin(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    // The password opens this command's sources only.
    TSPassword password;
    if (int rc = password.read(command, "Password")) return rc;
    const char* output = tsChildText(command, "Output");
    if (!output) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s spec missing for 'Join'", "Output");
    if (int rc = kvnCheckFileName(output)) return rc;
    if (int rc = refuseOpenDocFile(ctx, output)) return rc;
    std::vector<std::string> names;
    for (EzxmlNode* f = ezxml_child_named(command, "File"); f; f = f->next) {
        if (int rc = kvnCheckFileName(f->txt)) return rc;
        tsProgressLog(ctx, "Joing file: %s", f->txt);
        names.emplace_back(f->txt);
    }
    std::string dir = ".", pattern;
    const int recurse = ezxml_child_named(command, "Recurse") != nullptr;
    for (EzxmlNode* p = ezxml_child_named(command, "FilePattern"); p; p = p->next) {
        if (int rc = kvnCheckFileName(p->txt)) return rc;
        const std::string text = p->txt;
        const size_t slash = text.rfind('/');
        // No folder before the pattern means the working folder.
        std::string folder =
            slash == std::string::npos || slash == 0 ? std::string(".") : text.substr(0, slash);
        dir = std::move(folder);
        pattern = slash == std::string::npos ? text : text.substr(slash + 1);
        tsProgressLog(ctx, "Gathering files from '%s/%s'", dir.c_str(), pattern.c_str());
        KVNOwned<KVNBuff, kvnBufferFree> found(kvnBufferCreateX());
        if (!found) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Join file list");
        // The listing's result is not tested here; a pattern without matches simply adds no names,
        // and only an empty list overall is an error.
        kvnListFiles(found.get(), dir.c_str(), pattern.c_str(), recurse);
        // The list holds zero-terminated names one after another.
        const char* at = static_cast<const char*>(kvnBufferGetData(found.get()));
        const char* end = at + kvnBufferGetLength(found.get());
        // Each step skips a name and its terminating zero. A buffer without data gives a null
        // pointer and ends the loop at once.
        for (; at && at < end; at += strlen(at) + 1) names.emplace_back(at);
    }
    if (names.empty())
        return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "No files match '%s/%s'", dir.c_str(),
                        pattern.c_str());
    // Sorting is on unless the Sort attribute turns it off, and mixes named and matched files. It
    // goes by bytes, so "p10.pdf" comes before "p2.pdf". Unsorted, the order of collection stands.
    if (tsAttrBool(command, "Sort", 1))
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return strcmp(a.c_str(), b.c_str()) < 0;
        });
    // These pointers refer into the strings of names, which must not be changed or resized until
    // the merge has returned.
    std::vector<const char*> paths;
    for (const std::string& n : names) paths.push_back(n.c_str());
    // The joined file is written beside the output and renamed over it when
    // complete: a failure leaves the old output.
    if (int rc = dpDocMergeFiles(paths.data(), int32_t(paths.size()), output, password.text,
                                 password.length))
        return rc;
    char info[64];
    snprintf(info, sizeof info, "Joined %d files", int(paths.size()));
    tsAddInfo(ctx, info);
    setResultStatusOK(ctx);
    return 0;
}

// The presence of a File element decides, not its text. Both branches read their settings from the
// command element just as the Document steps do from theirs.
int tsCmdInsertPage(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    if (ezxml_child_named(command, "File")) return insertFile(ctx, command);
    return addNewPages(ctx, command);
}

int tsCmdOptimise(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    const char* input = tsChildText(command, "Input");
    const char* output = tsChildText(command, "Output");
    if (!input)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s spec missing for %s", "Input", "Optimise");
    if (!output)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s spec missing for %s", "Output", "Optimise");
    if (int rc = kvnCheckFileName(input)) return rc;
    if (int rc = kvnCheckFileName(output)) return rc;
    // Input and output may be the same file, but not when that file belongs to the open document.
    if (int rc = refuseOpenDocFile(ctx, output)) return rc;
    // Written beside the output and renamed over it, so the input may be the
    // output itself.
    if (int rc = dpResaveFile(input, output)) return rc;
    std::string info = std::string("Optimised ") + input + " and saved to " + output;
    tsAddInfo(ctx, info.c_str());
    setResultStatusOK(ctx);
    return 0;
}

// Works on the open document, unlike Join and Optimise. The file name is checked first, so a bad
// path is reported even when no document is open.
int tsCmdImageToPDF(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    const char* path = tsChildText(command, "ImagePath");
    if (!path)
        return KVN_FAIL(KVN_ERR_MISSING_KEY, "%s missing from XML command: %s", "ImagePath",
                        command->name);
    if (int rc = kvnCheckFileName(path)) return rc;
    DPDOC* doc = openEngineDoc(ctx);
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    return dpDocSetPageFromImage(doc, path);
}

// The kinds of step run in this fixed order, whatever their order in the XML, and each sees the
// page numbers the earlier ones left. With DeletePage 1 and PDFInsert at 3, the 3 counts pages
// after the deletion. The first error stops the run and nothing here undoes the steps before it.
int tsRunDocumentSteps(ServerContext* ctx, EzxmlNode* document, EzxmlNode* result) {
    if (!document) return 0;
    if (int rc = deletePages(ctx, document, result)) return rc;
    for (EzxmlNode* e = ezxml_child_named(document, "PDFInsert"); e; e = e->next) {
        // The result element must be current before the step runs, as the step sets its status on
        // the current element.
        if (int rc = stepResult(ctx, e, result)) return rc;
        if (int rc = insertFile(ctx, e)) return rc;
    }
    for (EzxmlNode* e = ezxml_child_named(document, "AddNewPage"); e; e = e->next) {
        if (int rc = stepResult(ctx, e, result)) return rc;
        if (int rc = addNewPages(ctx, e)) return rc;
    }
    if (int rc = setBoxes(ctx, document, result)) return rc;
    // Only the first FieldGeom element is run, while the other kinds of step are repeated for each
    // element.
    if (EzxmlNode* geom = ezxml_child_named(document, "FieldGeom")) {
        if (int rc = stepResult(ctx, geom, result)) return rc;
        if (int rc = tsFieldGeomStep(ctx, ctx->currentResult)) return rc;
    }
    return 0;
}
