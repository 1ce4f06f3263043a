// The converter's outputs besides page text: picture files, structured
// output, thread-by-thread output, the bookmarks file, the style sheet and
// the EPUB package.
#include "lorvi4/lorvi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnnozzle.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnepub.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicexport.h"

namespace {

// The folders of a file name made; 0 or the code.
int makeFoldersOf(const char* name) {
    char dir[KVN_PATH_SIZE], file[KVN_PATH_SIZE];
    // A bare file name has no folder part, so it succeeds without making anything.
    if (splitPath(dir, file, name) != 0 || !dir[0]) return 0;
    return kvnMakePath(dir, 1);
}

// The text file of a thread or of structured output as the runway's top
// nozzle, DOCUMENT's Start written into it.
int pushTextNozzle(LorviState* state, const char* name) {
    // The folders have to exist before a nozzle is created on a file inside them.
    if (int rc = makeFoldersOf(name)) return rc;
    KVNNozzle* nozzle = kvnFileNozzleCreate(name, 0, 1);
    if (!nozzle) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    if (kvnRunwayPushNozzle(state->runway, nozzle) != 0) {
        // Until the push succeeds the nozzle belongs to this function, so a refused push frees it
        // here. Once pushed, it is released by the pop.
        kvnNozzleFree(nozzle);
        return kvnErrorOr(KVN_ERR_STACK_OVERFLOW);
    }
    // A failure here returns with the nozzle still on top of the runway; it is not popped in this
    // function.
    return kvnDocWriteSectionActive(state->doc, state->style, KVN_SECTION_DOCUMENT, 1);
}

// DOCUMENT's End, then the nozzle popped (which closes the file).
int popTextNozzle(LorviState* state) {
    // The End section must be written while the nozzle is still on top. The pop follows even when
    // that write fails, so the runway is left without this nozzle, and the earlier error is the
    // one returned.
    int rc = kvnDocWriteSectionActive(state->doc, state->style, KVN_SECTION_DOCUMENT, 0);
    const int popped = kvnRunwayPopNozzle(state->runway);
    return rc ? rc : popped;
}

}  // namespace

// Each name is expanded here only to test it and make its folders. kvnPicWrite is given the
// unexpanded template, in UTF-8, not the expanded name.
int lorviWritePictures(LorviState* state, DItem** pictures, int32_t count) {
    if (!state->imagePath[0])
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No 'Image Path' set for image output");
    char* nameTemplate = istrtoUTF8Alloc(state->imagePath);
    if (!nameTemplate) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Image Path");
    KVN_ON_EXIT { free(nameTemplate); };
    int rc = 0;
    for (int32_t i = 0; i < count; i++) {
        PicItem* item = asPicture(pictures[i]);
        if (!item) continue;
        // The picture's own name decides whether it is written at all: an
        // empty one ends the page's pictures.
        int length = 0;
        Runway* runway = state->runway;
        // Name expansion is a setting of the whole runway, so the previous value is put back
        // straight after the call, before the result is tested, and the error return below leaves
        // it restored too.
        const int previous = kvnRunwaySetNameExpansion(runway, 1);
        ichar* name = kvnPicExpandTemplate(item, state->style, state->imagePath, &length);
        kvnRunwaySetNameExpansion(runway, previous);
        if (!name) return kvnErrorOr(KVN_ERR_BAD_FILENAME);
        char* utf8 = expandedNameToUTF8Alloc(name, length, "Image name");
        free(name);
        if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The guard sits inside the loop body, so each pass frees its own name, also on the break
        // and the returns below.
        KVN_ON_EXIT { free(utf8); };
        // rc is 0 at this point, so stopping here reports success and the pictures written earlier
        // stay.
        if (!*utf8) break;
        // Tested before makeFoldersOf, so a refused name creates no folders.
        if (expandedNameLeavesFolder(utf8))
            return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Image name '%s' leaves its folder", utf8);
        if ((rc = makeFoldersOf(utf8)) != 0) return rc;
        if ((rc = kvnPicWrite(item, state->style, nameTemplate)) != 0) return rc;
    }
    return rc;
}

// An empty list returns before the Image Path test in lorviWritePictures, so a page or thread
// without pictures succeeds even when no path is set.
int lorviWritePicturesIfAny(LorviState* state, DItem** pictures, int32_t count) {
    if (!pictures || count <= 0) return 0;
    return lorviWritePictures(state, pictures, count);
}

int lorviWriteStructured(LorviState* state) {
    KVNDoc* doc = state->doc;
    uint32_t features = 0, xFeatures = 0;
    kvnDocGetFeatures(doc, &features, &xFeatures);
    // The flag is added to the features already on, before the pages are analysed, and it stays
    // set on the document after the return.
    kvnDocSetFeatures(doc, features | KVN_FEATURE_TAG_ENTITIES, xFeatures);
    // Pages count from 0: a document of 10 pages is analysed from 0 to 9.
    const int32_t last = int32_t(kvnDocGetPageCount(doc)) - 1;
    if (kvnDocAnalysePages(doc, 0, last, state->progress, 50) != 0)
        return kvnErrorOr(KVN_ERR_INTERNAL);
    char name[LORVI_PATH_SIZE];
    if (int rc = lorviExpandName(state, nullptr, state->textPath, "Text file name", name))
        return rc;
    if (!name[0]) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No 'Text Path' set for text output");
    if (int rc = pushTextNozzle(state, name)) {
        kvnRunwayPopNozzle(state->runway);
        return rc;
    }
    int rc = kvnDocOutputTagTree(doc, state->style, state->imagePath,
                                 lorviSwitch(state, LORVI_IMAGE_OUTPUT));
    // The file is ended and closed even when the tag tree failed; the tree's error then takes
    // precedence over the closing one.
    const int ended = popTextNozzle(state);
    return rc ? rc : ended;
}

// Threads are written in order, and neighbours whose names expand alike share one file. Names
// a.txt, a.txt, b.txt open two files. A name is compared only with the file open now, so a.txt,
// b.txt, a.txt opens three times.
int lorviWriteThreads(LorviState* state) {
    KVNDoc* doc = state->doc;
    const int32_t threads = kvnDocGetThreadCount(doc);
    if (threads <= 0) {
        lorviMessage(state, -1, "No threads in document\n");
        return 0;
    }
    if (lorviSwitch(state, LORVI_HYPERLINKS) && kvnDocGatherLinks(doc) != 0)
        return kvnErrorOr(KVN_ERR_INTERNAL);
    if (!state->textPath[0])
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "No 'Text Path' set for text output");
    // One buffer serves all the threads; the extra element leaves room for the terminating zero.
    std::vector<ichar> title(KVN_THREAD_TITLE_MAX + 1);
    char current[LORVI_PATH_SIZE] = "";
    bool open = false;
    for (int32_t i = 0; i < threads; i++) {
        if (int rc = kvnDocGetThreadTitle(doc, i, title.data())) return rc;
        // lorviExpandName is not passed the thread number, so the current thread is set before the
        // name is expanded.
        kvnDocSetCurrentThread(doc, i);
        char* titleText = istrtoUTF8Alloc(title.data());
        // A title that cannot be converted only leaves the note's quotes empty; the thread is
        // still written.
        lorviNote(state, "Analysing Thread %2d, \"%s\"", int(i), titleText ? titleText : "");
        free(titleText);
        char name[LORVI_PATH_SIZE];
        int rc = lorviExpandName(state, nullptr, state->textPath, "Text file name", name);
        if (rc == 0 && !name[0])
            rc = KVN_FAIL(KVN_ERR_NOT_EXIST, "'Text Path' names no file for thread %d", int(i + 1));
        if (rc == 0 && (!open || strcmp(name, current) != 0)) {
            if (open) rc = popTextNozzle(state);
            // Cleared even when popTextNozzle reports an error, because it has popped the nozzle
            // by then and the error path below must not pop again.
            open = false;
            if (rc == 0) {
                rc = pushTextNozzle(state, name);
                open = true;
                kvnStrncpy(current, name, LORVI_PATH_SIZE - 1);
            }
        }
        if (rc == 0) rc = kvnDocOutputThread(doc, state->style, i);
        if (rc == 0 && lorviSwitch(state, LORVI_IMAGE_OUTPUT)) {
            int32_t count = 0;
            DItem** pictures = kvnDocGetThreadImages(doc, i, &count);
            // A null list can mean no pictures or a failure; the recorded error code tells the two
            // apart.
            if (!pictures && kvnErrorCode()) rc = kvnErrorCode();
            if (rc == 0) rc = lorviWritePicturesIfAny(state, pictures, count);
            free(pictures);
            kvnRunwayClearDisplayList(state->runway);
        }
        if (rc) {
            // After an error the nozzle is popped without DOCUMENT's End, and the first error is
            // returned rather than the pop's result.
            if (open) kvnRunwayPopNozzle(state->runway);
            return rc;
        }
    }
    // The last file is still open after the loop, so its End section and any closing error are
    // dealt with here.
    return open ? popTextNozzle(state) : 0;
}

int lorviWriteBookmarks(KVNDoc* doc, StyleObject* style, const ichar* nameTemplate,
                        int synthesise) {
    Runway* runway = doc->runway;
    const int previous = kvnRunwaySetNameExpansion(runway, 1);
    int length = 0;
    ichar* expanded = kvnDocExpandTemplateStyle(doc, style, nameTemplate, &length);
    kvnRunwaySetNameExpansion(runway, previous);
    if (!expanded) return 0;
    char* name = expandedNameToUTF8Alloc(expanded, length, "Bookmark file name");
    free(expanded);
    if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(name); };
    // A template that expands to an empty name means no bookmarks file, which counts as success.
    if (!*name) return 0;
    if (expandedNameLeavesFolder(name))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Bookmark file name '%s' leaves its folder", name);
    if (int rc = makeFoldersOf(name)) return rc;
    int textLength = 0;
    // The text is built before the file is opened, since "wb" truncates: a failure here leaves an
    // existing file untouched.
    ichar* text = kvnDocBookmarksToText(doc, style, &textLength, synthesise);
    if (!text) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(text); };
    FILE* f = fopen(name, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Failed to open '%s'", name);
    const int written = istrfputs(text, f);
    // fclose is evaluated first so the file is closed even after a failed write, and because
    // buffered data may fail only when flushed at the close.
    if (fclose(f) != 0 || written < 0)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s': %s", name, strerror(errno));
    return 0;
}

// Only a missing or empty template is an error here; one that merely expands to an empty name
// still returns 0 from lorviWriteBookmarks.
int lorviWriteBookmarksChecked(KVNDoc* doc, StyleObject* style, const ichar* nameTemplate,
                               int synthesise) {
    if (!nameTemplate || !nameTemplate[0])
        return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Bookmark path has not been defined");
    return lorviWriteBookmarks(doc, style, nameTemplate, synthesise);
}

int lorviWriteCSS(LorviState* state) {
    if (!lorviSwitch(state, LORVI_TEXT_OUTPUT)) return 0;
    const int rc = CSSStyleWrite(state->doc, state->style, nullptr);
    if (rc == KVN_ERR_NO_SUCH_OBJECT) {
        kvnErrorClear();  // no sheet configured: text goes without one
        return 0;
    }
    return rc;
}

int lorviWriteEpub(LorviState* state) {
    if (!state->epubPath[0]) return 0;
    KVNDoc* doc = state->doc;
    ichar folder[LORVI_PATH_SIZE];
    ichar extension[LORVI_PATH_SIZE];
    // A configured build folder wins; otherwise the folder is derived from the EPUB's own path.
    if (state->epubBuildDir[0]) {
        istrcpy(folder, state->epubBuildDir);
    } else if (int rc = istrSplitExtension(folder, extension, state->epubPath)) {
        return rc;
    }
    // A null image path tells the package writer's call that image output is off.
    const ichar* images = lorviSwitch(state, LORVI_IMAGE_OUTPUT) ? state->imagePath : nullptr;
    if (!lorviSwitch(state, LORVI_OUTPUT_THREADS))
        return kvnEpubWrite(doc, state->style, state->picStyle, state->epubPath, images, folder, 0,
                            state->epubDeleteBuildDir, 0, &state->ranges, 0, nullptr,
                            state->progress);
    const int32_t count = kvnDocGetThreadCount(doc);
    if (count <= 0) {
        lorviNote(state, "No threads detected in '%s'.", state->sourcePath);
        return 0;
    }
    char content[LORVI_PATH_SIZE];
    if (int rc = lorviExpandName(state, nullptr, state->bookmarkPath, "Content file name", content))
        return rc;
    // In thread mode an empty content file name ends the work with success, and no package is
    // written.
    if (!content[0]) return 0;
    auto* threads = static_cast<int32_t*>(
        kvnMalloc(sizeof(int32_t) * size_t(count), "Thread Array for epub core"));
    if (!threads) return KVN_ERR_NO_MEMORY;
    KVN_ON_EXIT { free(threads); };
    // The list names every thread in document order: a count of 3 gives 0, 1, 2. The content file
    // and the package both receive this same list.
    for (int32_t i = 0; i < count; i++) threads[i] = i;
    // The content file is written first, and a failure there stops before the package is begun.
    if (int rc = epubWriteContent(content, doc, state->style, count, threads)) return rc;
    return kvnEpubWrite(doc, state->style, state->picStyle, state->epubPath, images, folder, 0,
                        state->epubDeleteBuildDir, 1, &state->ranges, count, threads,
                        state->progress);
}
