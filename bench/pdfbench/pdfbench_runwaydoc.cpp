#include "bench/pdfbench/pdfbench_runwaydoc.h"

#include <cstdio>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

PbRunwayDoc::~PbRunwayDoc() {
    kvnDocFree(doc);
    dpDocFree(engine);
    kvnRunwayFree(runway);
}

bool PbRunwayDoc::makeRunway() {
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
