// The OEB 1.2 package of a converted document: fixed runway templates for
// the header, the Dublin Core metadata, the manifest of the text, article
// and picture files, the spine and, with bookmarks, the guide; each line
// expanded for the document, a page or a picture before it is written.
#include "lorvi4/lorvi.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnnozzle.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// Writes an OEB package file that lists what a conversion produced. lorviWriteOEB checks for
// bookmarks, collects the pages, picks a layout and opens the output; writePackage then sends the
// templates in file order through one OebWriter, which expands the macros and writes the result.
// Templates with printf fields go through format first, so a Text Path or Image Path placed in
// them has its own macros expanded in the second step. The ids in the manifest must match the
// idrefs in the spine, so both are built from the same layout and lists.
constexpr const char kHeader[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE package\n"
    "  PUBLIC \"+//ISBN 0-9673008-1-9//DTD OEB 1.2 Package//EN\"\n"
    "  \"http://openebook.org/dtds/oeb-1.2/oebpkg12.dtd\">\n"
    "<package unique-identifier=\"pop\">\n";

// Goes to the macro expansion without passing through format, so the percent signs of the date
// pattern are not printf fields. The identifier id "pop" must equal the unique-identifier in
// kHeader.
constexpr const char kMetadata[] =
    "\t<metadata>\n"
    "\t\t<dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "\t\t\txmlns:oebpackage=\"http://openebook.org/namespaces/oeb-package/1.0/\">\n"
    "\t\t\t<dc:Title>Title: [TITLE]</dc:Title>\n"
    "\t\t\t<dc:Creator role=\"aut\" file-as=\"Author\">Author: [AUTHOR]</dc:Creator>\n"
    "\t\t\t<dc:Subject>Subject: [SUBJECT]</dc:Subject>\n"
    "\t\t\t<dc:Contributor file-as=\"Generator\" role=\"com\">Vandu Technology's "
    "Lorvi</dc:Contributor>\n"
    "\t\t\t<dc:Date>[CREATED \"%Y-%m-%d\"]</dc:Date>\n"
    "\t\t\t<dc:Identifier id=\"pop\">popy</dc:Identifier>\n"
    "\t\t\t<dc:Language>en-us</dc:Language>\n"
    "\t\t</dc-metadata>\n"
    "\t</metadata>\n";

constexpr const char kStyleItem[] =
    "\t\t<item id=\"style\" href=\"[HTTP_SAFE [FTRUNC [CLEAN_FILENAME]].css]\" "
    "media-type=\"text/x-oeb1-css\" />\n";
// The field takes the Bookmark Path template, whose macros are expanded afterwards.
constexpr const char kBookmarkItem[] =
    "\t\t<item id=\"toc\" href=\"%s\" media-type=\"text/x-oeb1-document\" />\n";
// Uses the id "toc" like kBookmarkItem. The layouts write one or the other, so the id stays unique
// and kBookmarkRef fits both.
constexpr const char kIndexItem[] =
    "\t\t<item id=\"toc\" href=\"[HTTP_SAFE [FILENAME]]-Index.htm\" "
    "media-type=\"text/x-oeb1-document\" />\n";
// The number goes in twice, plain in the id and with two digits in the file name: article 3 gives
// "article3" and "_T03.htm".
constexpr const char kArticleItem[] =
    "\t\t<item id=\"article%d\" href=\"[HTTP_SAFE [FILENAME]]_T%02d.htm\" "
    "media-type=\"text/x-oeb1-document\" />\n";
// The id holds the page number counted from 1, and the href the Text Path, expanded for that same
// page.
constexpr const char kPageItem[] =
    "\t\t<item id=\"page%d\" href=\"%s\" media-type=\"text/x-oeb1-document\" />\n";
constexpr const char kWholeItem[] =
    "\t\t<item id=\"fulldoc\" href=\"%s\" media-type=\"text/x-oeb1-document\" />\n";
// Filled in by OebWriter::pictureLine with the image name without its extension, the whole image
// name and the picture extension.
constexpr const char kPictureItem[] =
    "\t\t<item id=\"%s\" href=\"%s\" media-type=\"image/%s\" />\n";
constexpr const char kBookmarkRef[] = "\t\t<itemref idref=\"toc\" />\n";
constexpr const char kArticleRef[] = "\t\t<itemref idref=\"article%d\" />\n";
constexpr const char kPageRef[] = "\t\t<itemref idref=\"page%d\" />\n";
constexpr const char kWholeRef[] = "\t\t<itemref idref=\"fulldoc\" />\n";
constexpr const char kGuideOpen[] = "\t</spine>\n\t<guide>\n";
// Closes the spine and the package together, for a package without a guide; with one, kGuideOpen
// and kEndWithGuide share the work.
constexpr const char kEndWithoutGuide[] = "\t</spine>\n</package>\n";
constexpr const char kEndWithGuide[] = "\t</guide>\n</package>\n";

constexpr const char kTocIndex[] =
    "\t\t<reference type=\"toc\" title=\"Table of Contents\" "
    "href=\"[HTTP_SAFE [FTRUNC [CLEAN_FILENAME]]-Index.htm]\" />\n";
// The "_T01" must agree with the file name that kArticleItem gives the first article.
constexpr const char kCoverArticle[] =
    "\t\t<reference type=\"cover\" title=\"Title Page\" "
    "href=\"[HTTP_SAFE [FTRUNC [CLEAN_FILENAME]]_T01.htm]\" />\n";
constexpr const char kTocBookmarks[] =
    "\t\t<reference type=\"toc\" title=\"Table of Contents\" "
    "href=\"[HTTP_SAFE [FTRUNC [CLEAN_FILENAME]]-BkMrk.htm]\" />\n";
constexpr const char kCoverPage[] =
    "\t\t<reference type=\"cover\" title=\"Title Page\" "
    "href=\"[HTTP_SAFE [FTRUNC [CLEAN_FILENAME]]_01.htm]\" />\n";
// With one text file the guide points to anchors inside it, here "#toc", and below to the first
// article or page.
constexpr const char kTocOneFile[] =
    "\t\t<reference type=\"toc\" title=\"Table of Contents\" "
    "href=\"[HTTP_SAFE [FILENAME]].htm#toc\" />\n";
constexpr const char kCoverOneFileThreads[] =
    "\t\t<reference type=\"cover\" title=\"Title Page\" "
    "href=\"[HTTP_SAFE [FILENAME]].htm#article_01\" />\n";
constexpr const char kCoverOneFile[] =
    "\t\t<reference type=\"cover\" title=\"Title Page\" href=\"[HTTP_SAFE [FILENAME]].htm#page1\" "
    "/>\n";

// Decides the manifest items, the spine and the guide's targets. OneFile covers article output as
// well, when the text is not split.
enum class Layout { ArticleFiles, PageFiles, OneFile };

std::string format(const char* text, ...) __attribute__((format(printf, 1, 2)));
// Runs vsnprintf twice, first to measure and then to write. The first run uses up its argument
// list, hence the copy.
std::string format(const char* text, ...) {
    va_list args;
    va_start(args, text);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, text, args);
    va_end(args);
    // A negative result, meaning a formatting error, becomes an empty string. For "page%d" and 12
    // the string gets 6 characters, and the second call is told 7 to cover the terminator.
    std::string out(size_t(std::max(n, 0)), '\0');
    vsnprintf(out.data(), out.size() + 1, text, again);
    va_end(again);
    return out;
}

// Null text and a failed conversion both give an empty string. The argument is not freed, so it
// stays with the caller.
std::string utf8Of(const ichar* text) {
    char* bytes = istrtoUTF8Alloc(text ? text : u"");
    std::string out = bytes ? bytes : "";
    free(bytes);
    return out;
}

// The pages of the ranges in order, clamped to the last page, each once; a
// range that starts beyond the last page is left out.
std::vector<int32_t> rangePages(const LorviState* state) {
    const int32_t last = int32_t(kvnDocGetPageCount(state->doc)) - 1;
    std::vector<int32_t> pages;
    // One flag per page. An empty document has last = -1, which gives no flags, and the loops
    // below then find no page.
    std::vector<bool> met(size_t(last + 1), false);
    for (int32_t part = 0; part < state->ranges.count; part++) {
        const int32_t from = std::max(state->ranges.parts[part].from, 0);
        const int32_t to = std::min(state->ranges.parts[part].to, last);
        // With 10 pages and ranges 0 to 3, 2 to 5 and 20 to 25, the result is pages 0 to 5: the
        // overlap is met already, and 20 is beyond 9.
        for (int32_t p = from; p <= to; p++) {
            // A page listed twice would give two items of one id.
            if (met[size_t(p)]) continue;
            met[size_t(p)] = true;
            pages.push_back(p);
        }
    }
    return pages;
}

// Expands templates and writes them to the nozzle, returning 0 or an error code. It borrows the
// state and the nozzle and frees neither. One object serves one package, because it remembers
// which picture lines were written.
class OebWriter {
public:
    OebWriter(LorviState* state, KVNNozzle* nozzle) : state_(state), nozzle_(nozzle) {}

    // A template expanded for the document, written.
    int doc(const std::string& text) {
        int length = 0;
        // A null expansion needs no test here, as put turns it into an error.
        return put(kvnDocExpandTemplateC(state_->doc, state_->style, text.c_str(), &length));
    }
    int page(int32_t index, const std::string& text) {
        KVNPage* page = kvnDocGetPage(state_->doc, index);
        if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
        int length = 0;
        ichar* expanded = kvnPageExpandTemplateC(page, state_->style, text.c_str(), &length);
        // The page can go before the write, since the expanded text is a buffer of its own that
        // put frees.
        kvnPageRelease(page);
        return put(expanded);
    }
    // A picture item per picture of the list, each id once.
    int pictures(DItem** items, int32_t count) {
        for (int32_t i = 0; i < count; i++) {
            PicItem* item = asPicture(items[i]);
            // Items that are not pictures are passed over.
            if (!item) continue;
            int length = 0;
            ichar* expanded =
                kvnPicExpandTemplateC(item, state_->style, pictureLine().c_str(), &length);
            if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
            const std::string line = utf8Of(expanded);
            // The whole expanded line is compared, so a picture that appears again with the same
            // id and file is written once.
            if (!listed_.insert(line).second) {
                // put is not reached for a repeated line, so its text is freed here.
                free(expanded);
                continue;
            }
            if (int rc = put(expanded)) return rc;
        }
        return 0;
    }
    // Writes the text as it stands, without macro expansion.
    int raw(const char* text) { return kvnNozzlePutString(nozzle_, text) < 0 ? writeFailed() : 0; }

private:
    // The nozzle's writes answer a count, negative when the file failed.
    static int writeFailed() {
        return kvnErrorCode() ? kvnErrorCode()
                              : KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write the OEB package");
    }
    // Takes over the expanded text and frees it whether or not the write succeeds, so callers must
    // not use it afterwards.
    int put(ichar* expanded) {
        if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
        const int rc = kvnNozzlePutIString(nozzle_, expanded);
        free(expanded);
        return rc < 0 ? writeFailed() : 0;
    }
    // The line is built for the first picture and then reused, so the image path and picture style
    // must not change while a package is written. Its macros are left in, to be expanded for the
    // picture in hand.
    std::string pictureLine() {
        if (picture_.empty()) {
            ichar stem[LORVI_PATH_SIZE], extension[LORVI_PATH_SIZE];
            istrSplitExtension(stem, extension, state_->imagePath);
            picture_ = format(kPictureItem, utf8Of(stem).c_str(), utf8Of(state_->imagePath).c_str(),
                              kvnPicGetExtension(state_->picStyle));
        }
        return picture_;
    }

    LorviState* state_;
    KVNNozzle* nozzle_;
    std::string picture_;
    std::set<std::string> listed_;
};

// Whether the text goes to several files: the Text Path names two
// different files for the first two different pages of the ranges.
bool severalFiles(LorviState* state, const std::vector<int32_t>& pages) {
    if (pages.size() < 2) return false;
    std::string names[2];
    for (int i = 0; i < 2; i++) {
        KVNPage* page = kvnDocGetPage(state->doc, pages[size_t(i)]);
        if (!page) {
            kvnErrorTolerate("a page that cannot be read makes the text one file");
            return false;
        }
        int length = 0;
        ichar* name = kvnPageExpandTemplate(page, state->style, state->textPath, &length);
        // Released before the name is tested, so neither return below leaks the page.
        kvnPageRelease(page);
        if (!name) {
            kvnErrorTolerate("a name that cannot be made makes the text one file");
            return false;
        }
        names[i] = utf8Of(name);
        free(name);
    }
    return names[0] != names[1];
}

int writeThreadPictures(LorviState* state, OebWriter& out, int32_t count, const int32_t* threads) {
    for (int32_t t = 0; t < count; t++) {
        int32_t n = 0;
        DItem** items = kvnDocGetThreadImages(state->doc, threads[t], &n);
        // No items and no error code means a thread without pictures; n is then still 0 and
        // nothing is written.
        if (!items && kvnErrorCode()) return kvnErrorCode();
        const int rc = out.pictures(items, n);
        free(items);
        // The display list is cleared once the thread's lines are written, and before the result
        // is tested, so it also happens on failure.
        kvnRunwayClearDisplayList(state->runway);
        if (rc) return rc;
    }
    return 0;
}

int writePagePictures(LorviState* state, OebWriter& out, const std::vector<int32_t>& pages) {
    KVNImageLimits limits{state->picStyle->minPixelWidth, state->picStyle->minPixelHeight};
    for (int32_t p : pages) {
        KVNPage* page = kvnDocGetPage(state->doc, p);
        if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
        int32_t n = 0;
        DItem** items = kvnPageGetImages(page, 0, &n, &limits);
        // A negative count marks a failure. A page without pictures passes through with nothing to
        // write.
        int rc = !items && n < 0 ? kvnErrorOr(KVN_ERR_INTERNAL) : out.pictures(items, n);
        free(items);
        // The page stays held until its picture lines are written, because the items come from it.
        kvnPageRelease(page);
        if (rc) return rc;
    }
    return 0;
}

// Writes header, metadata, manifest, spine and guide in that order and stops at the first error,
// which leaves the file incomplete. threads must hold count entries in the layouts that use them.
int writePackage(LorviState* state, OebWriter& out, Layout layout, bool threadMode,
                 bool hasBookmarks, int32_t count, const int32_t* threads,
                 const std::vector<int32_t>& pages) {
    const bool images = lorviSwitch(state, LORVI_IMAGE_OUTPUT);
    const std::string textPath = utf8Of(state->textPath);
    if (int rc = out.doc(kHeader)) return rc;
    if (int rc = out.doc(kMetadata)) return rc;
    if (int rc = out.doc("\t<manifest>\n")) return rc;
    if (kvnStyleHasCSS(state->style)) {
        if (int rc = out.doc(kStyleItem)) return rc;
    }
    switch (layout) {
    case Layout::ArticleFiles:
        if (int rc = out.doc(kIndexItem)) return rc;
        for (int32_t t = 0; t < count; t++) {
            if (int rc = out.doc(format(kArticleItem, int(t + 1), int(t + 1)))) return rc;
            if (!images) continue;
            // Passes a single thread, so an article's pictures follow its own item in the
            // manifest.
            if (int rc = writeThreadPictures(state, out, 1, threads + t)) return rc;
        }
        break;
    case Layout::PageFiles:
        if (hasBookmarks) {
            if (int rc = out.doc(format(kBookmarkItem, utf8Of(state->bookmarkPath).c_str())))
                return rc;
        }
        // Expanded per page, so page macros in the Text Path give that page's file: index 11
        // becomes id "page12".
        for (int32_t p : pages)
            if (int rc = out.page(p, format(kPageItem, int(p + 1), textPath.c_str()))) return rc;
        if (images) {
            if (int rc = writePagePictures(state, out, pages)) return rc;
        }
        break;
    case Layout::OneFile:
        // Expanded for the document, not for a page, as one file holds the whole text.
        if (int rc = out.doc(format(kWholeItem, textPath.c_str()))) return rc;
        if (images) {
            // Pictures are collected by thread or by page, according to how the text was written.
            const int rc = threadMode ? writeThreadPictures(state, out, count, threads)
                                      : writePagePictures(state, out, pages);
            if (rc) return rc;
        }
        break;
    }
    if (int rc = out.doc("\t</manifest>\n")) return rc;
    if (int rc = out.doc("\t<spine>\n")) return rc;
    // One file needs one spine entry, and bookmarks get no entry of their own because they are
    // inside that file.
    if (layout == Layout::OneFile) {
        if (int rc = out.doc(kWholeRef)) return rc;
    } else {
        if (hasBookmarks) {
            if (int rc = out.doc(kBookmarkRef)) return rc;
        }
        if (layout == Layout::ArticleFiles) {
            for (int32_t t = 0; t < count; t++)
                if (int rc = out.doc(format(kArticleRef, int(t + 1)))) return rc;
        } else {
            // Walks the same list as the manifest, so a page reference has its item and the
            // reading order follows the ranges.
            for (int32_t p : pages)
                if (int rc = out.doc(format(kPageRef, int(p + 1)))) return rc;
        }
    }
    // Without bookmarks the guide is left out completely, including its cover reference.
    if (!hasBookmarks) return out.doc(kEndWithoutGuide);
    if (int rc = out.doc(kGuideOpen)) return rc;
    const char* toc = layout == Layout::ArticleFiles ? kTocIndex
                      : layout == Layout::PageFiles  ? kTocBookmarks
                                                     : kTocOneFile;
    const char* cover = layout == Layout::ArticleFiles ? kCoverArticle
                        : layout == Layout::PageFiles  ? kCoverPage
                        : threadMode                   ? kCoverOneFileThreads
                                                       : kCoverOneFile;
    if (int rc = out.doc(toc)) return rc;
    if (int rc = out.doc(cover)) return rc;
    // Holds no macros, so it is written directly.
    return out.raw(kEndWithGuide);
}

}  // namespace

// Needs a document in the state. In thread mode, threads holds the threadCount threads to list,
// and without any of them no package is written and 0 is returned. Page output passes 0 and null.
int lorviWriteOEB(LorviState* state, int32_t threadCount, const int32_t* threads, int synthesise) {
    if (!state || !state->doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No document for OEB");
    const bool threadMode = lorviSwitch(state, LORVI_OUTPUT_THREADS);
    if (threadMode && threadCount <= 0) return 0;
    int length = 0;
    // The bookmark text is made just to learn whether there is any, and is then thrown away.
    ichar* bookmarks = kvnDocBookmarksToText(state->doc, state->style, &length, synthesise);
    const bool hasBookmarks = bookmarks && length > 0;
    free(bookmarks);
    if (!hasBookmarks) kvnErrorTolerate("a document whose bookmarks cannot be written has none");
    const std::vector<int32_t> pages = rangePages(state);
    const bool several = severalFiles(state, pages);
    // Splitting is tested first: thread output whose Text Path gives one name is OneFile, not
    // ArticleFiles.
    const Layout layout = !several     ? Layout::OneFile
                          : threadMode ? Layout::ArticleFiles
                                       : Layout::PageFiles;
    kvnProgressMessage(state->progress, 0, "Creating OEB Package...");

    char name[LORVI_PATH_SIZE];
    // With a null page the name is expanded for the whole document.
    if (int rc = lorviExpandName(state, nullptr, state->oebPath, "OEB package name", name))
        return rc;
    // lorviExpandName can return 0 with an empty name, so that case is refused here before a file
    // is created.
    if (!name[0] || normalisePath(name) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "'%s'. %s", name, "No package file name");
    KVNNozzle* nozzle = kvnFileNozzleCreate(name, 0, 1);
    // errno may still be 0 when creation fails, and ENOENT then gives the message a reason.
    if (!nozzle)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "'%s'. %s", name, strerror(errno ? errno : ENOENT));
    // Declared before the writer, so the nozzle outlives the object that borrows it and is freed
    // on both success and failure.
    KVN_ON_EXIT { kvnNozzleFree(nozzle); };
    kvnFileNozzleSetTypeCreator(nozzle, 0x54455854u /* TEXT */, 0x4b564e49u /* KVNI */);
    OebWriter out(state, nozzle);
    return writePackage(state, out, layout, threadMode, hasBookmarks, threadCount, threads, pages);
}
