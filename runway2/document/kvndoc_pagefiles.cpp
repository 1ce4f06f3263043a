// One file per page: the name of each page's file comes from a template
// ("out/page[PAGENUM].pdf") expanded with that page current.
#include <cstdlib>
#include <cstring>

#include "dpd/assemble/dppagefiles.h"
#include "dpd/file/dpdoc.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnoutput.h"

// Writes each page of a document to a file of its own, named by expanding the pattern while that
// page is current. Pages go in order and the first failure ends the run, with files written
// earlier left in place. One output map serves the whole run.
int kvnDocSavePagePerFile(KVNDoc* doc, const char* pattern, KVNPageFileReportFn report,
                          void* user) {
    if (!doc || !doc->engineDoc || !doc->runway || !pattern)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "kvnDocSavePagePerFile");
    ichar* name = utf8toistrAlloc(pattern);
    KVNOutputMap* map = kvnOutputMapCreate();
    const int32_t previous = doc->currentPage;
    // Set up before the allocations are checked, so that if one fails the other is still released.
    KVN_ON_EXIT {
        free(name);
        kvnOutputMapFree(map);
        kvnDocSetCurrentPage(doc, previous);
    };
    if (!name || !map) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (uint32_t i = 0; i < doc->pageCount; i++) {
        kvnDocSetCurrentPage(doc, int32_t(i));
        int length = 0;
        ichar* expanded = kvnDocExpandTemplate(doc, map, name, &length);
        if (!expanded) return kvnErrorOr(KVN_ERR_SYNTAX);
        char* path = istrtoUTF8Alloc(expanded);
        free(expanded);
        if (!path) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // Belongs to the loop body, so the path is released on each pass as well as on the early
        // returns.
        KVN_ON_EXIT { free(path); };
        // The longest path accepted has KVN_PATH_SIZE - 1 bytes, which leaves room for the
        // terminator.
        if (strlen(path) >= KVN_PATH_SIZE)
            return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "File name too long");
        // The folder the name asks for is made first.
        char dir[KVN_PATH_SIZE];
        if (int rc = splitPath(dir, nullptr, path)) return rc;
        if (dir[0]) {
            if (int rc = kvnMakePath(dir, 1)) return rc;
        }
        // The report precedes the writing, so a reported page can still fail.
        if (report) report(int32_t(i), path, user);
        if (int rc = dpDocExtractPages(doc->engineDoc, path, int32_t(i), 1, 0, 0, nullptr, nullptr,
                                       doc->engineDoc->maxGID))
            return rc;
    }
    return 0;
}
