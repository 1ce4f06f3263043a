/*
 * Builds a runway, an engine document and then a runway document from both, and makes text finds
 * over the last. When a step of opening fails, what was already made stays in the members for the
 * destructor to free.
 */
#include "bench/pdfbench/pdfbench_runwaydoc.h"

#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfind.h"

PbRunwayDoc::~PbRunwayDoc() {
    // Reverse order of creation: the runway document was created over the other two, so it goes
    // first.
    kvnDocFree(doc);
    dpDocFree(engine);
    kvnRunwayFree(runway);
}

bool PbRunwayDoc::makeRunway() {
    // A runway made earlier, perhaps already configured, is kept.
    if (!runway) runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!runway) printf("runway error=%d %s\n", kvnErrorCode(), kvnErrorText());
    return runway != nullptr;
}

bool PbRunwayDoc::open(const char* path, const std::vector<ichar>& password, uint32_t features) {
    if (!makeRunway()) return false;
    if (!(engine = pbOpenDoc(path, password))) return false;
    if (!(doc = kvnDocCreateOver(runway, engine, features)))
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    return doc != nullptr;
}

FindObject* pbMakeFind(KVNDoc* doc, const char* pattern, bool matchCase, bool words, bool wild,
                       const char* pages) {
    const int32_t count = int32_t(kvnDocGetPageCount(doc));
    int first = 1, last = count;
    // Both numbers are required: with 10 pages, "3", "0-4", "5-3" and "8-11" are all refused.
    if (pages &&
        (sscanf(pages, "%d-%d", &first, &last) != 2 || first < 1 || last > count || first > last)) {
        printf("error=%d Invalid page range - %s\n", KVN_ERR_RANGE, pages);
        return nullptr;
    }
    KVNOwned<ichar, free> text(utf8toistrAlloc(pattern));
    FindObject* find = text ? kvnFindCreate(doc, text.get(), matchCase, words) : nullptr;
    if (find) {
        kvnFindSetWildcards(find, wild);
        // The find takes pages from 0, so "2-5" is passed as 1 and 4; a nonzero result falls
        // through to the error exit below.
        if (!pages || kvnFindSetPattern(find, text.get(), first - 1, last - 1) == 0) return find;
    }
    printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
    kvnFindFree(find);
    return nullptr;
}
