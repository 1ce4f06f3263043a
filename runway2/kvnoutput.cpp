// Template and section output.
#include "runway2/kvnoutput.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "global/kvnerror.h"
#include "global/kvnmem.h"
#include "global/srep.h"
#include "runway2/kvndoc.h"
#include "runway2/kvnpage.h"
#include "runway2/kvnrunway.h"

ichar* kvnDocExpandTemplate(KVNDoc* doc, KVNOutputMap* map, const ichar* text, int* length) {
    if (length) *length = 0;
    if (!text) {
        kvnErrorClear();  // no template asks for no text, which is no failure
        return nullptr;
    }
    if (!doc || !doc->runway) {
        KVN_ERROR(KVN_ERR_NOT_READY, "Toolkit not ready");
        return nullptr;
    }
    Runway* runway = doc->runway;
    // A MinBuffSize read as 0 would otherwise double 0 for ever.
    int64_t size = std::max<int32_t>(kvnRunwayGetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE),
                                     KVN_RUNWAY_MIN_EXPAND);
    kvnRunwaySetDoc(runway, doc);
    KVNPage* current = nullptr;
    // The sign is tested before the cast, because a negative page number would turn into a huge
    // unsigned one.
    if (doc->currentPage >= 0 && uint32_t(doc->currentPage) < doc->pageCount)
        current = doc->pageMap[doc->currentPage];
    // Copied by value before the first attempt, because expansion may change the page's own box
    // and a retry has to start from the old one.
    const DPRect outputArea = current ? current->geometry.outputArea : DPRect{};
    doc->outputMap = map;
    // Starting from 4096 characters, doubling reaches 4194304 as the last size tried; the next,
    // 8388608, is one past the limit and ends the loop.
    while (size <= KVN_DOC_EXPAND_MAX) {
        auto* buffer =
            static_cast<ichar*>(kvnMalloc(size_t(size) * sizeof(ichar), "OutputText buff"));
        if (!buffer) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "macro expansion");
            return nullptr;
        }
        std::fill_n(buffer, size, ichar(0));
        // Set anew for each attempt: the engine receives the buffer's size through it, and on
        // success its value is handed out as the text's length.
        int capacity = int(size);
        int rc = srepExpandNested(runway->macros, buffer, &capacity, text, map);
        if (rc == KVN_ERR_BUFFER_TOO_SMALL) {
            // A retry starts from the state the first attempt found.
            free(buffer);
            size *= 2;
            if (current) current->geometry.outputArea = outputArea;
            kvnRunwayResetDisplayList(runway);
            continue;
        }
        if (rc != 0) {
            // The engine's message is copied first, since recording the new error below replaces
            // what the error slot holds.
            std::string engine = kvnErrorText();
            KVN_ERROR(rc, "Macro %s in %s", engine.c_str(), istrprint(text));
            free(buffer);
            return nullptr;
        }
        if (length) *length = capacity;
        return buffer;
    }
    // Reports the first size that was not tried, not the length the text really needs.
    KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "%d bytes required", int(size));
    return nullptr;
}

int kvnDocWriteTemplate(KVNDoc*, StyleObject*, const ichar*) {
    return KVN_PENDING("kvnDocWriteTemplate");
}

int kvnDocWriteSection(KVNDoc*, StyleObject*, int32_t, int) {
    return KVN_PENDING("kvnDocWriteSection");
}

int kvnPageOutputZone(KVNPage*, int32_t, StyleObject*, float) {
    return KVN_PENDING("kvnPageOutputZone");
}
