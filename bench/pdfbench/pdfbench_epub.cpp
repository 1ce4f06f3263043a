// "pdfbench epub [--password PW] FILE OUT.epub --style STYLE.cfg [--config
// RUNWAY.cfg] [--images TEMPLATE] [--threads] [--keep]" makes an EPUB 2
// book of the file as the converter does. In the build folder (OUT without
// its extension) it writes OPS/NAME.ncx (NAME: [CLEAN_FILENAME]) from the
// style's BOOKMARKS texts (the bookmarks, with --threads the thread index;
// one entry for the content when there is nothing to list), OPS/NAME.html
// (DOCUMENT's texts around every page in reading order, or with --threads
// around every article thread), with --images the pictures (of the pages,
// or of the threads) to the files TEMPLATE names relative to the build
// folder (such as "OPS/images/p[PAGENUM]-[PIC_NUM].png"), the style's sheet
// when it names one (into OPS/css), then the package files and OUT itself.
// The build folder goes afterwards unless --keep is given or it was there
// before. A failure prints "error=CODE message" and exits 1; the build
// folder then stays for inspection.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_styled.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/range.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnepub.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicexport.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

std::vector<ichar> units(const char* text) {
    ichar* u = utf8toistrAlloc(text);
    std::vector<ichar> out;
    if (u) out.assign(u, u + istrlen(u) + 1);
    free(u);
    return out;
}

struct Book {
    KVNDoc* doc;
    StyleObject* style;
    PicStyle* pictures;
    std::string folder;
    std::string name;  // [CLEAN_FILENAME]
    const char* images;
    bool threads;
    std::vector<int32_t> threadList;
};

// Writes each picture to the file the template names under the build folder.
int writePictures(Book& book, DItem** items, int32_t count) {
    const std::string pattern = book.folder + "/" + book.images;
    for (int32_t i = 0; i < count; i++) {
        PicItem* item = asPicture(items[i]);
        if (!item) continue;
        int length = 0;
        ichar* expanded = kvnPicExpandTemplateC(item, book.style, pattern.c_str(), &length);
        if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
        char* name = expandedNameToUTF8Alloc(expanded, length, "Picture name");
        free(expanded);
        if (!name) return kvnErrorOr(KVN_ERR_BAD_FILENAME);
        KVN_ON_EXIT { free(name); };
        char folder[KVN_PATH_SIZE], file[KVN_PATH_SIZE];
        if (int rc = splitPath(folder, file, name)) return rc;
        if (folder[0]) {
            if (int rc = kvnMakePath(folder, 1)) return rc;
        }
        if (int rc = kvnPicWrite(item, book.style, name)) return rc;
    }
    return 0;
}

int writePagePictures(Book& book) {
    const int32_t pages = int32_t(kvnDocGetPageCount(book.doc));
    KVNImageLimits limits{book.pictures->minPixelWidth, book.pictures->minPixelHeight};
    for (int32_t p = 0; p < pages; p++) {
        KVNPage* page = kvnDocGetPage(book.doc, p);
        if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
        int32_t count = 0;
        DItem** items = kvnPageGetImages(page, 0, &count, &limits);
        int rc = !items && count < 0 ? kvnErrorOr(KVN_ERR_INTERNAL) : 0;
        if (rc == 0) rc = writePictures(book, items, count);
        free(items);
        kvnPageRelease(page);
        if (rc) return rc;
    }
    return 0;
}

int writeThreadPictures(Book& book) {
    for (int32_t t : book.threadList) {
        int32_t count = 0;
        DItem** items = kvnDocGetThreadImages(book.doc, t, &count);
        int rc = !items && kvnErrorCode() ? kvnErrorCode() : 0;
        if (rc == 0) rc = writePictures(book, items, count);
        free(items);
        kvnRunwayClearDisplayList(book.doc->runway);
        kvnDocReleasePages(book.doc);
        if (rc) return rc;
    }
    return 0;
}

// The navigation of a book without bookmarks: the style's BOOKMARKS texts
// around one entry, the content, labelled with the file's name.
ichar* oneEntryNavigation(Book& book) {
    const StyleLinkMarkup* links = book.style->links;
    std::vector<ichar> text;
    auto add = [&](const ichar* part) {
        for (; part && *part; part++) text.push_back(*part);
    };
    const int32_t order[] = {KVN_LINK_BOOKMARKS, KVN_LINK_TREE, KVN_LINK_ENTRY,
                             KVN_LINK_BOOKMARK_SRC};
    for (int32_t pair : order) add(links[pair].start);
    const std::vector<ichar> label = units("[CLEAN_FILENAME]");
    add(label.data());
    for (int i = 3; i >= 0; i--) add(links[order[i]].end);
    text.push_back(0);
    int length = 0;
    return kvnDocExpandTemplateStyle(book.doc, book.style, text.data(), &length);
}

// OPS/NAME.ncx: the thread index with --threads, else the bookmark tree;
// one entry for the content when either would list nothing.
int writeNavigation(Book& book, const std::string& path) {
    KVNDoc* doc = book.doc;
    if (book.threads && !book.threadList.empty())
        return epubWriteThreadIndex(path.c_str(), doc, book.style, int32_t(book.threadList.size()),
                                    book.threadList.data());
    int length = 0;
    ichar* ncx = book.threads ? nullptr : kvnDocBookmarksToText(doc, book.style, &length, 0);
    if (!ncx && !book.threads) return kvnErrorOr(KVN_ERR_INTERNAL);
    if (length == 0) {
        free(ncx);
        ncx = oneEntryNavigation(book);
        if (!ncx) return kvnErrorOr(KVN_ERR_INTERNAL);
    }
    const int rc = pbWriteToFile(doc->runway, path.c_str(), [&] {
        return kvnRunwayWriteToNozzles(doc->runway, nullptr, ncx);
    });
    free(ncx);
    return rc;
}

int writeBook(Book& book, const char* out, bool remove) {
    KVNDoc* doc = book.doc;
    const std::string ops = book.folder + "/OPS";
    if (int rc = kvnMakePath(ops.c_str(), 1)) return rc;
    int rc = writeNavigation(book, ops + "/" + book.name + ".ncx");
    if (rc) return rc;
    const std::string content = ops + "/" + book.name + ".html";
    if (book.threads) {
        rc = epubWriteContent(content.c_str(), doc, book.style, int32_t(book.threadList.size()),
                              book.threadList.data());
    } else {
        const int32_t pages = int32_t(kvnDocGetPageCount(doc));
        rc = pbWriteToFile(doc->runway, content.c_str(), [&] {
            return pbWriteDocumentPages(doc, book.style, 1, pages, PbCellOptions{});
        });
    }
    if (rc) return rc;
    if (book.images) {
        rc = book.threads ? writeThreadPictures(book) : writePagePictures(book);
        if (rc) return rc;
    }
    if (kvnStyleHasCSS(book.style)) {
        if (int rc2 = CSSStyleWrite(doc, book.style, (ops + "/css").c_str())) return rc2;
    }
    KVNRange ranges{};
    rangeAddPart(&ranges, 0, KVN_RANGE_LAST);
    const std::vector<ichar> package = units(out);
    const std::vector<ichar> folder = units(book.folder.c_str());
    const std::vector<ichar> images = book.images ? units(book.images) : std::vector<ichar>();
    return kvnEpubWrite(doc, book.style, book.pictures, package.data(),
                        book.images ? images.data() : nullptr, folder.data(), 1.0f, remove ? 1 : 0,
                        book.threads ? 1 : 0, &ranges, int32_t(book.threadList.size()),
                        book.threadList.data(), doc->runway->progress);
}

int epubCommand(PbArgs& args) {
    const char* stylePath = args.takeOption("--style");
    const char* configPath = args.takeOption("--config");
    const char* images = args.takeOption("--images");
    const bool threads = args.takeFlag("--threads");
    const bool keep = args.takeFlag("--keep");
    if (args.args.size() != 2 || !stylePath) return 2;
    const char* path = args.args[0];
    const char* out = args.args[1];
    std::string folder = out;
    const size_t dot = folder.rfind('.');
    const size_t slash = folder.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) folder.resize(dot);
    if (folder.empty() || folder == out) {
        printf("error=%d The book's name needs an extension: %s\n", KVN_ERR_BAD_FILENAME, out);
        return 1;
    }
    PbStyledDoc styled;
    if (!styled.makeRunway() || !styled.loadStyle(configPath, stylePath)) return 1;
    if (!styled.open(path, args.password, 0)) return 1;
    KVNDoc* doc = styled.opened.doc;
    Book book{doc, styled.style, styled.pictures, folder, "", images, threads, {}};
    for (int32_t t = 0; t < kvnDocGetThreadCount(doc); t++) book.threadList.push_back(t);
    // Only a folder this run makes is removed again.
    struct stat st;
    const bool existed = lstat(folder.c_str(), &st) == 0;
    const int32_t count = int32_t(kvnDocGetPageCount(doc));
    int rc = kvnDocAnalysePages(doc, 0, count - 1, nullptr, 0);
    if (!rc) rc = kvnDocGatherLinks(doc);
    if (!rc) {
        int length = 0;
        ichar* name = kvnDocExpandTemplateC(doc, nullptr, "[CLEAN_FILENAME]", &length);
        char* text = name ? istrtoUTF8Alloc(name) : nullptr;
        free(name);
        if (text) book.name = text;
        free(text);
        if (book.name.empty()) rc = kvnErrorOr(KVN_ERR_BAD_FILENAME);
    }
    if (!rc) rc = writeBook(book, out, false);
    if (!rc && !keep && !existed) rc = epubRemoveBuildFolder(folder.c_str());
    if (rc) {
        printf("error=%d %s\n", rc, kvnErrorText());
        return 1;
    }
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("epub",
                 "epub [--password PW] FILE OUT.epub --style STYLE.cfg [--config RUNWAY.cfg] "
                 "[--images TEMPLATE] [--threads] [--keep]",
                 epubCommand);
