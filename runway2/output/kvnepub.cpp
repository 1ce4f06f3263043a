// EPUB 2 packages.
#include "runway2/output/kvnepub.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/range.h"
#include "global/text/utils_path.h"
#include "global/zip/kvnzip.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

// The EPUB container format wants exactly these bytes in the mimetype file, so there is no line
// end, and kvnEpubWrite writes them without template expansion.
constexpr char kMimetype[] = "application/epub+zip";

// The full-path must name the package file that kvnEpubWrite puts under OPS; both are built from
// [CLEAN_FILENAME], so a change to one needs the same change in the other.
constexpr char kContainer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "\t<rootfiles>\n"
    "\t\t<rootfile full-path=\"OPS/[CLEAN_FILENAME].opf\" "
    "media-type=\"application/oebps-package+xml\"/>\n"
    "\t</rootfiles>\n"
    "</container>\n";

// The package text before the optional style sheet item. The identifier is
// the same in every package: navigation files made by styles repeat it.
constexpr char kPackageHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<package version=\"2.0\" unique-identifier=\"PrimaryID\" "
    "xmlns=\"http://www.idpf.org/2007/opf\">\n"
    "\t<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:opf=\"http://www.idpf.org/2007/opf\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:dcterms=\"http://purl.org/dc/terms/\">\n"
    "\t\t<dc:title>[TITLE]</dc:title>\n"
    "\t\t<dc:identifier id=\"PrimaryID\" opf:scheme=\"URN\">"
    "urn:uuid:87a038a4-9746-11df-9e99-001cc0a62c0c</dc:identifier>\n"
    "\t\t<dc:language xsi:type=\"dcterms:RFC4646\">en</dc:language>\n"
    "\t\t<dc:creator opf:role=\"aut\" opf:file-as=\"[AUTHOR]\">[AUTHOR]</dc:creator>\n"
    "\t</metadata>\n"
    "\t<manifest>\n"
    "\t\t<item id=\"ncx\" href=\"[CLEAN_FILENAME].ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
    "\t\t<item id=\"content\" href=\"[CLEAN_FILENAME].html\" "
    "media-type=\"application/xhtml+xml\"/>\n";

// Added only when the style has CSS. The href is relative to the package file, so it points into
// OPS/css.
constexpr char kCssItem[] =
    "\t\t<item id=\"css\" href=\"css/[CLEAN_FILENAME].css\" media-type=\"text/css\"/>\n";

// The spine refers to the ids "ncx" and "content" declared in kPackageHead; renaming one there
// breaks the reference here.
constexpr char kPackageTail[] =
    "\t</manifest>\n\t<spine toc=\"ncx\">\n\t\t<itemref idref=\"content\"/>\n\t</spine>\n"
    "</package>\n";

// Escapes the characters XML reserves, so that document values expanded
// into the package texts stay text.
struct XmlEscapeMap {
    // Owned here while the style only borrows it, so this object must outlive the StyleMapSwap
    // that installs it.
    KVNOwned<KVNOutputMap, kvnOutputMapFree> map{kvnOutputMapCreate()};

    // False when the map could not be made or any entry fails; a half-filled map must not be used.
    // The apostrophe needs no entry because the templates quote attributes with double quotes.
    bool make() {
        if (!map) return false;
        return kvnOutputMapSetC(map.get(), '&', "&amp;") == 0 &&
               kvnOutputMapSetC(map.get(), '<', "&lt;") == 0 &&
               kvnOutputMapSetC(map.get(), '>', "&gt;") == 0 &&
               kvnOutputMapSetC(map.get(), '"', "&quot;") == 0;
    }
};

// The style's map replaced for the duration of a scope.
struct StyleMapSwap {
    StyleObject* style;
    KVNOutputMap* previous;
    // The old map is read in the initialiser list, before the body installs the new one.
    StyleMapSwap(StyleObject* s, KVNOutputMap* map) : style(s), previous(styleGetOutputMap(s)) {
        kvnStyleSetOutputMap(style, map);
    }
    // Runs on each early return of kvnEpubWrite too, so the style does not keep a pointer to a map
    // that is about to be freed.
    ~StyleMapSwap() { kvnStyleSetOutputMap(style, previous); }
};

// Expansion of a file name: document text may not name folders.
struct NameExpansion {
    Runway* runway;
    int previous;
    // Keeps the value the setter returns and puts it back at the end, so guards can nest.
    explicit NameExpansion(Runway* r) : runway(r), previous(kvnRunwaySetNameExpansion(r, 1)) {}
    ~NameExpansion() { kvnRunwaySetNameExpansion(runway, previous); }
};

int writeBytes(const char* path, const std::string& bytes) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Failed to create '%s'. %s", path, strerror(errno));
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts because buffered bytes may reach the disk only then. A partial file is
    // removed.
    if (fclose(f) != 0 || !ok) {
        remove(path);
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Failed to write '%s'", path);
    }
    return 0;
}

// The text as UTF-8, appended; false (4 recorded) without memory.
bool appendUtf8(std::string* out, const ichar* text) {
    char* bytes = istrtoUTF8Alloc(text);
    if (!bytes) return KVN_FAIL(KVN_ERR_NO_MEMORY, "EPUB text"), false;
    out->append(bytes);
    free(bytes);
    return true;
}

// The template expanded for the document through the style's map.
int expandInto(std::string* out, KVNDoc* doc, StyleObject* style, const char* text) {
    int length = 0;
    ichar* expanded = kvnDocExpandTemplateC(doc, style, text, &length);
    // A null result with no recorded error still has to come back as a failure, hence the fallback
    // code.
    if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(expanded); };
    return appendUtf8(out, expanded) ? 0 : KVN_ERR_NO_MEMORY;
}

// An expanded file name as UTF-8, cut to the path size; false with the
// error recorded for a name that would leave its folder or holds a NUL.
bool expandName(KVNDoc* doc, StyleObject* style, const ichar* text, std::string* out,
                const char* what) {
    // Restores the runway's former setting on each return below, including the failing ones.
    NameExpansion guard(doc->runway);
    // The expansion below gets a null style to keep the character map out, so the style is handed
    // to the runway instead.
    kvnRunwaySetStyle(doc->runway, style);
    int length = 0;
    // A name is no markup: the style's character map does not apply.
    ichar* expanded = kvnDocExpandTemplate(doc, nullptr, text, &length);
    if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL), false;
    char* name = expandedNameToUTF8Alloc(expanded, length, what);
    free(expanded);
    if (!name) return false;
    // The tests below run on the cut name, the one that will really be used, not on the longer
    // original.
    out->assign(name, strnlen(name, KVN_PATH_SIZE - 1));
    free(name);
    if (out->empty()) return KVN_FAIL(KVN_ERR_BAD_FILENAME, "%s is empty", what), false;
    if (expandedNameLeavesFolder(out->c_str()))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "%s '%s' leaves its folder", what, out->c_str()),
               false;
    return true;
}

// Makes one level only, so the parent must exist; kvnEpubWrite creates the build folder with
// kvnMakePath first.
int makeFolder(const std::string& path) {
    if (kvnFileExists(path.c_str())) return 0;
    // EEXIST is accepted because another process may create the folder between the test and this
    // call.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Failed to create '%s'. %s", path.c_str(),
                        strerror(errno));
    return 0;
}

// The file name and id an image name template gives, before the picture's
// own expansion.
void imageNameParts(const ichar* imageTemplate, std::string* file, std::string* id) {
    // "OPS/images/fig.png" gives the file "fig.png" and the id "fig". Without a slash the whole
    // text is the file, and without a dot the id equals the file. Macros are still unexpanded in
    // both.
    char* bytes = istrtoUTF8Alloc(imageTemplate);
    std::string name = bytes ? bytes : "";
    free(bytes);
    const size_t slash = name.rfind('/');
    *file = slash == std::string::npos ? name : name.substr(slash + 1);
    // Searched in the file part only, so a dot in a folder name cannot cut the id.
    const size_t dot = file->rfind('.');
    *id = dot == std::string::npos ? *file : file->substr(0, dot);
}

// The manifest's picture items, each name once.
struct ImageLister {
    KVNDoc* doc;
    StyleObject* style;
    std::string line;  // the item line before the picture's expansion
    // Holds whole expanded item lines, not bare names. One lister serves all pages or threads, so
    // a picture met again later is still dropped.
    std::set<std::string> listed;
    std::string* out;
    // Lines really appended, duplicates left out; kvnEpubWrite divides the remaining progress by
    // it.
    int32_t count = 0;

    // Does nothing for n of 0, so callers may pass a null array for a page or thread without
    // pictures.
    int add(DItem** items, int32_t n) {
        for (int32_t i = 0; i < n; i++) {
            PicItem* item = asPicture(items[i]);
            if (!item) continue;
            int length = 0;
            // Expanded for each picture, since the name macros in the line take their values from
            // the picture.
            ichar* expanded = kvnPicExpandTemplateC(item, style, line.c_str(), &length);
            if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
            std::string text;
            const bool ok = appendUtf8(&text, expanded);
            free(expanded);
            if (!ok) return KVN_ERR_NO_MEMORY;
            // Two items with one id would make the package invalid.
            if (!listed.insert(text).second) continue;
            out->append(text);
            count++;
        }
        return 0;
    }
};

int listThreadImages(ImageLister& lister, Runway* runway, int32_t threadCount,
                     const int32_t* threads, float share, KVNProgress* progress) {
    for (int32_t t = 0; t < threadCount; t++) {
        kvnProgressMessage(progress, 0, "Recording Thread %d Epub Images", int(t + 1));
        int32_t n = 0;
        DItem** items = kvnDocGetThreadImages(lister.doc, threads[t], &n);
        // Null alone may just mean a thread without pictures; only a recorded error makes it a
        // failure.
        if (!items && kvnErrorCode()) return kvnErrorCode();
        const int rc = lister.add(items, n);
        free(items);
        // The display list and pages are let go after each thread, and before rc is tested, so a
        // failure does not leave them held. Nothing may use the items after this point.
        kvnRunwayClearDisplayList(runway);
        kvnDocReleasePages(lister.doc);
        if (rc) return rc;
        kvnProgressAdd(progress, share / float(threadCount));
    }
    return 0;
}

int listPageImages(ImageLister& lister, const PicStyle* picStyle, const KVNRange* ranges,
                   float share, KVNProgress* progress) {
    KVNDoc* doc = lister.doc;
    const int32_t last = int32_t(kvnDocGetPageCount(doc)) - 1;
    // At least 1, so the progress division below cannot divide by zero.
    const int32_t pages = std::max(rangeCount(ranges), 1);
    // Pictures are limited by the style's minimum pixel size, or by 2 by 2 without a picture
    // style.
    KVNImageLimits limits{picStyle ? picStyle->minPixelWidth : 2,
                          picStyle ? picStyle->minPixelHeight : 2};
    for (int32_t part = 0; ranges && part < ranges->count; part++) {
        // Pages count from 0. In a 10-page document last is 9, so a part 5 to 20 becomes 5 to 9.
        // With no pages last is -1 and the inner loop does not run.
        const int32_t from = std::min(ranges->parts[part].from, last);
        const int32_t to = std::min(ranges->parts[part].to, last);
        for (int32_t p = std::max(from, 0); p <= to; p++) {
            KVNPage* page = kvnDocGetPage(doc, p);
            if (!page) return kvnErrorOr(KVN_ERR_INTERNAL);
            kvnProgressMessage(progress, 0, "Recording Page %d Epub Images", int(p + 1));
            int32_t n = 0;
            DItem** items = kvnPageGetImages(page, 0, &n, &limits);
            int rc = 0;
            // Null with n of 0 is a page without pictures; a negative n marks a failure.
            if (!items && n < 0) rc = kvnErrorOr(KVN_ERR_INTERNAL);
            if (rc == 0) rc = lister.add(items, n);
            free(items);
            // Released before rc is tested, so the failing path gives the page back as well.
            kvnPageRelease(page);
            if (rc) return rc;
            kvnProgressAdd(progress, share / float(pages));
        }
    }
    return 0;
}

// Device and inode together identify a file however its path is spelled, which comparing path
// strings would not.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
};

FileId fileIdOf(const char* path) {
    struct stat st;
    FileId id;
    // stat follows links, so a package path that is a link is known by its target. A null, empty
    // or missing path stays unknown and matches no file.
    if (path && path[0] && stat(path, &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.known = true;
    }
    return id;
}

bool sameFile(const FileId& a, const struct stat& st) {
    return a.known && a.dev == st.st_dev && a.ino == st.st_ino;
}

// Adds the tree's files; 0 or 22 at the first that cannot be added.
int zipTree(KVNZip* zip, const std::string& folder, const std::string& prefix,
            const FileId& package, const FileId& temporary, KVNProgress* progress, float step,
            int depth) {
    // A tree this deep is no build folder of ours.
    if (depth > 64) return 0;
    const std::string pattern = folder + "/*";
    char name[KVN_PATH_SIZE];
    int isDir = 0;
    kvnErrorClear();  // the listing's own failure is told apart from an empty folder
    KVNDirFind* find = kvnDirFindFirst(pattern.c_str(), name, sizeof name, 1, &isDir);
    // A folder that cannot be listed would leave its files out of the book.
    if (!find && kvnErrorCode())
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "error in saving %s to zipfile\n", prefix.c_str());
    KVN_ON_EXIT { kvnDirFindClose(find); };
    for (bool more = find != nullptr; more;
         more = kvnDirFindNext(find, name, sizeof name, &isDir) == 1) {
        // Following these two would walk the same folder again or climb out of it.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        const std::string path = folder + "/" + name;
        const std::string entry = prefix + "/" + name;
        struct stat st;
        // Links are never followed out of the build folder.
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            // The entry name grows along with the path, so a file in OPS/images is stored as
            // "OPS/images/" and its name.
            if (int rc = zipTree(zip, path, entry, package, temporary, progress, step, depth + 1))
                return rc;
            continue;
        }
        // The package and the archive's temporary file may lie inside the folder being zipped, and
        // adding them would put the archive into itself. Devices, pipes and sockets are passed
        // over.
        if (!S_ISREG(st.st_mode) || sameFile(package, st) || sameFile(temporary, st)) continue;
        kvnProgressMessage(progress, 0, "Adding %s", name);
        if (kvnZipAdd(zip, entry.c_str(), path.c_str(), 8) != 0)
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, "error in saving %s to zipfile\n", entry.c_str());
        kvnProgressAdd(progress, step);
    }
    return 0;
}

// Closes the archive; after a failure the target is left as it was.
int closeZip(KVNZip* zip, int rc) {
    // Marks the writer as failed before closing, so that the close does not put a partial archive
    // in place. An error the writer already holds is kept.
    if (rc && zip->writer && zip->writer->errorWord == 0) zip->writer->errorWord = 0x400;
    // Closed on success and failure alike; the zip must not be used after this function.
    const int64_t closed = kvnZipClose(zip);
    // The first failure is what the caller gets, even when closing fails too.
    if (rc) return rc;
    if (closed != 0) return KVN_FAIL(KVN_ERR_WRITE_FAILED, "error in saving the zipfile\n");
    return 0;
}

}  // namespace

int epubWriteTextFile(const char* path, KVNDoc* doc, StyleObject* style, const char* text) {
    if (!path || !doc) return KVN_ERR_INVALID_ARG;
    std::string bytes;
    // Expansion is finished before the file is opened, so a failing template leaves an existing
    // file untouched. Null text writes an empty file.
    if (int rc = expandInto(&bytes, doc, style, text ? text : "")) return rc;
    return writeBytes(path, bytes);
}

int epubZipTree(KVNZip* zip, const char* folder, const char* packagePath, const char* prefix,
                KVNProgress* progress, float step) {
    if (!zip || !folder || !prefix) return KVN_ERR_INVALID_ARG;
    // Taken while the archive is open, when its temporary file can already exist among the files
    // to be added.
    const FileId temporary = fileIdOf(zip->writer ? zip->writer->tempPath : nullptr);
    return zipTree(zip, folder, prefix, fileIdOf(packagePath), temporary, progress, step, 0);
}

// The folder must already hold mimetype, OPS and META-INF. Only these go into the archive; other
// files beside them are left out.
int epubZipPackage(const char* packagePath, const char* folder, KVNProgress* progress, float step) {
    if (!packagePath || !folder) return KVN_ERR_INVALID_ARG;
    KVNZip* zip = kvnZipCreate(packagePath, nullptr);
    if (!zip) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not open %s", packagePath);
    const std::string base = folder;
    kvnProgressMessage(progress, 0, "Adding %s", "mimetype");
    // An EPUB needs mimetype as its first entry, uncompressed, so it is added before the trees and
    // with 0 where zipTree passes 8.
    if (kvnZipAdd(zip, "mimetype", (base + "/mimetype").c_str(), 0) != 0)
        return closeZip(
            zip, KVN_FAIL(KVN_ERR_WRITE_FAILED, "error in saving %s to zipfile\n", "mimetype"));
    kvnProgressAdd(progress, step);
    int rc = epubZipTree(zip, (base + "/OPS").c_str(), packagePath, "OPS", progress, step);
    if (rc == 0)
        rc =
            epubZipTree(zip, (base + "/META-INF").c_str(), packagePath, "META-INF", progress, step);
    // Each path after a successful kvnZipCreate ends in exactly one closeZip, which keeps rc if it
    // is already set.
    return closeZip(zip, rc);
}

int epubRemoveBuildFolder(const char* folder) {
    if (!folder || !folder[0]) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No build folder to remove");
    char resolved[PATH_MAX];
    struct stat st;
    // A folder that is not there counts as removed.
    if (lstat(folder, &st) != 0) return 0;
    // lstat shows a link itself rather than its target, so a linked folder is refused. realpath
    // catches other spellings of the root, such as "/tmp/..", which resolves to "/".
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || !realpath(folder, resolved) ||
        strcmp(resolved, "/") == 0)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Build folder '%s' is not removed", folder);
    // The contents must go first, because a folder can only be removed once it is empty.
    if (int rc = kvnDeleteTree(folder)) return rc;
    if (kvnRmDir(folder) != 0)
        return KVN_FAIL(KVN_ERR_SYSTEM, "Build folder '%s' cannot be removed", folder);
    return 0;
}

// Expands the two names, fills the build folder with mimetype, container and package file, then
// zips it. The content, navigation, style and picture files named in the manifest are not written
// here, so they must be in the folder before the call to get into the archive.
int kvnEpubWrite(KVNDoc* doc, StyleObject* style, PicStyle* picStyle, const ichar* packageTemplate,
                 const ichar* imageTemplate, const ichar* folderTemplate, float progressAmount,
                 int removeFolder, int threadMode, const KVNRange* ranges, int32_t threadCount,
                 const int32_t* threads, KVNProgress* progress) {
    if (!doc || !doc->runway || !style || !packageTemplate || !folderTemplate)
        return KVN_ERR_INVALID_ARG;
    std::string packagePath, folder;
    if (!expandName(doc, style, packageTemplate, &packagePath, "EPUB path") ||
        !expandName(doc, style, folderTemplate, &folder, "Build folder"))
        return kvnErrorOr(KVN_ERR_BAD_FILENAME);
    // Must be read before kvnMakePath, after which the folder exists in any case. It protects a
    // folder that was there before from being removed at the end.
    const bool created = !kvnFileExists(folder.c_str());
    if (int rc = kvnMakePath(folder.c_str(), 1)) return rc;
    if (int rc = writeBytes((folder + "/mimetype").c_str(), kMimetype)) return rc;
    XmlEscapeMap escape;
    if (!escape.make()) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    {
        // Installed after the file names were expanded, so those hold plain characters while the
        // XML texts are escaped. It ends with this block, before escape is destroyed.
        StyleMapSwap swap(style, escape.map.get());
        if (int rc = makeFolder(folder + "/META-INF")) return rc;
        if (int rc = epubWriteTextFile((folder + "/META-INF/container.xml").c_str(), doc, style,
                                       kContainer))
            return rc;
        if (int rc = makeFolder(folder + "/OPS")) return rc;
        std::string opfPath;
        // Expanded without the style, so the name on disk is not escaped; the same name inside the
        // XML is, and reads back equal.
        if (int rc = expandInto(&opfPath, doc, nullptr, "/[CLEAN_FILENAME].opf")) return rc;
        opfPath = (folder + "/OPS" + opfPath).substr(0, KVN_PATH_SIZE - 1);
        std::string opf;
        if (int rc = expandInto(&opf, doc, style, kPackageHead)) return rc;
        if (kvnStyleHasCSS(style)) {
            if (int rc = expandInto(&opf, doc, style, kCssItem)) return rc;
        }
        int32_t listed = 0;
        if (imageTemplate) {
            std::string file, id;
            imageNameParts(imageTemplate, &file, &id);
            char line[3 * KVN_PATH_SIZE];
            snprintf(line, sizeof line,
                     "\t\t<item id=\"%s\" href=\"images/%s\" media-type=\"image/%s\" />\n",
                     id.c_str(), file.c_str(), kvnPicGetExtension(picStyle));
            ImageLister lister{doc, style, line, {}, &opf};
            // Listing pictures takes half of the progress and zipping the rest.
            const float share = progressAmount / 2;
            const int rc = threadMode ? listThreadImages(lister, doc->runway, threadCount, threads,
                                                         share, progress)
                                      : listPageImages(lister, picStyle, ranges, share, progress);
            if (rc) return rc;
            listed = lister.count;
        }
        opf += kPackageTail;
        if (int rc = writeBytes(opfPath.c_str(), opf)) return rc;
        kvnProgressMessage(progress, 0, "Making Epub Package");
        const float rest = progressAmount - (imageTemplate ? progressAmount / 2 : 0);
        // With an amount of 100 and 3 listed pictures, rest is 50 and step 50 / 10 = 5. Without an
        // image template it is 100 / 7, about 14.3. The constant also keeps the divisor above
        // zero.
        const float step = rest / float(7 + listed);
        if (int rc = epubZipPackage(packagePath.c_str(), folder.c_str(), progress, step)) return rc;
    }
    // Reached only after the package was written; each failure above returns early and leaves the
    // build folder in place.
    if (removeFolder && created) return epubRemoveBuildFolder(folder.c_str());
    return 0;
}

int epubWriteThreadIndex(const char* path, KVNDoc* doc, StyleObject* style, int32_t threadCount,
                         const int32_t* threads) {
    if (!path || !doc || !style) return KVN_ERR_INVALID_ARG;
    std::string text;
    // Appends the expanded start or end markup of one link kind to text. A kind without markup
    // adds nothing and is no error, so a style may leave out any of them.
    auto pair = [&](int32_t which, bool start) -> int {
        const StyleLinkMarkup& m = style->links[which];
        const ichar* t = start ? m.start : m.end;
        if (!t) return 0;
        int length = 0;
        ichar* expanded = kvnDocExpandTemplateStyle(doc, style, t, &length);
        if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
        const bool ok = appendUtf8(&text, expanded);
        free(expanded);
        return ok ? 0 : KVN_ERR_NO_MEMORY;
    };
    // Starts are written in the order bookmarks, tree, entry, source and ends in reverse, so the
    // markup nests. Each step is skipped once rc is set.
    int rc = pair(KVN_LINK_BOOKMARKS, true);
    if (rc == 0) rc = pair(KVN_LINK_TREE, true);
    for (int32_t i = 0; rc == 0 && i < threadCount; i++) {
        doc->articleMode = 1;
        // Targets count from 1 and threads from 0, so thread 0 becomes target 1. Both fields are
        // set before the entry's markup is expanded, since the expansion works on this document.
        doc->currentTargetNumber = threads[i] + 1;
        ichar title[KVN_THREAD_TITLE_MAX + 1];
        rc = kvnDocGetThreadTitle(doc, threads[i], title);
        if (rc == 0) rc = pair(KVN_LINK_ENTRY, true);
        if (rc == 0) rc = pair(KVN_LINK_BOOKMARK_SRC, true);
        if (rc == 0 && !appendUtf8(&text, title)) rc = KVN_ERR_NO_MEMORY;
        if (rc == 0) rc = pair(KVN_LINK_BOOKMARK_SRC, false);
        if (rc == 0) rc = pair(KVN_LINK_ENTRY, false);
    }
    // Reset outside the rc tests, so a failed entry does not leave the document in article mode.
    doc->articleMode = 0;
    if (rc == 0) rc = pair(KVN_LINK_TREE, false);
    if (rc == 0) rc = pair(KVN_LINK_BOOKMARKS, false);
    // The file is opened only once the whole text is ready, so a failed expansion leaves an
    // existing index as it was.
    if (rc) return rc;
    FILE* f = kvnFOpen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to open %s", path);
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !ok) return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Failed to write %s", path);
    return 0;
}

int epubWriteContent(const char* path, KVNDoc* doc, StyleObject* style, int32_t threadCount,
                     const int32_t* threads) {
    if (!path || !doc || !doc->runway || !style) return KVN_ERR_INVALID_ARG;
    Runway* runway = doc->runway;
    KVNNozzle* nozzle = kvnFileNozzleCreate(path, 0, 1);
    if (!nozzle) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    if (int rc = kvnRunwayPushNozzle(runway, nozzle)) {
        // The push failed, so the nozzle is still ours to free. After a successful push it is
        // given up through kvnRunwayPopNozzle instead.
        kvnNozzleFree(nozzle);
        return rc;
    }
    // 1 writes the opening part of the document section and 0 below the closing part, with the
    // threads between them in the caller's order.
    int rc = kvnDocWriteSectionActive(doc, style, KVN_SECTION_DOCUMENT, 1);
    for (int32_t i = 0; rc == 0 && i < threadCount; i++)
        rc = kvnDocOutputThread(doc, style, threads[i]);
    if (rc == 0) rc = kvnDocWriteSectionActive(doc, style, KVN_SECTION_DOCUMENT, 0);
    KVNErrorKeeper kept;  // popping must not hide why the output failed
    // A failed body leaves the file as it was.
    if (rc) reinterpret_cast<KVNFileNozzle*>(nozzle)->failed = 1;
    kvnRunwayPopNozzle(runway);
    return rc;
}
