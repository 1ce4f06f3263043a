// Pro formas of the runway and the scanning of their schemes.
#include "runway2/output/kvnproforma.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_cstr.h"
#include "global/xml/srep.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

namespace {

// Keeps a runway's table of named output patterns and turns their templates into linked lists of
// scheme nodes. Preference sections and the built-in Story pattern go through kvnProFormaCreate,
// then schemeParseAll runs the macro expander over the templates. While it runs, activeProForma
// names the pro forma being scanned, and kvnProFormaAddEntity appends nodes to a scheme. An id is
// an index into runway->proFormas, so entries must not change places. The runway needs its macro
// registry before a load or the defaults, because both end in a scan.
constexpr char kStoryFormat[] = "[Headline*][SubHead*][Byline][Text*][Photo*]";

ProForma* proFormaAt(const Runway* runway, int32_t id) {
    if (!runway || id < 0 || id >= runway->proFormaCount) return nullptr;
    return runway->proFormas[id];
}

// The keys of one "PROFORMA:" section; keys that are missing leave the
// value as it was.
int applySection(Runway* runway, const KVNPrefs* prefs, const char* section, int32_t id) {
    // Not tested for null: the id comes straight from a successful kvnProFormaCreate on the same
    // runway.
    ProForma* pf = proFormaAt(runway, id);
    if (prefsHasValue(prefs, section, "Format")) {
        ichar* format = prefsGetIString(prefs, section, "Format");
        if (!format) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The old text goes only once the new one is in hand, so running out of memory leaves the
        // previous Format usable.
        free(pf->format);
        pf->format = format;
    }
    if (prefsHasValue(prefs, section, "Mac File Creator")) {
        pf->macFileCreator = int32_t(prefsGetFourCC(prefs, section, "Mac File Creator"));
    }
    if (prefsHasValue(prefs, section, "Mac File Type")) {
        pf->macFileType = int32_t(prefsGetFourCC(prefs, section, "Mac File Type"));
    }
    if (prefsHasValue(prefs, section, "File Patt")) {
        char* pattern = prefsGetTrimmed(prefs, section, "File Patt");
        if (!pattern) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        free(pf->filePattern);
        pf->filePattern = pattern;
    }
    return 0;
}

}  // namespace

void kvnProFormaFree(ProForma* proForma) {
    if (!proForma) return;
    schemeFree(proForma->scheme);
    free(proForma->format);
    free(proForma->filePattern);
    free(proForma->name);
    free(proForma);
}

int32_t kvnProFormaCreate(Runway* runway, const char* name) {
    if (!runway) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "Runway NULL for kvnProFormaCreate");
        return -1;
    }
    if (!name) name = "";
    // A known name returns its existing id, so a "PROFORMA:Story" section loaded after the
    // defaults changes the built-in entry instead of adding a second one.
    int32_t id = kvnRunwayFindProForma(runway, name);
    if (id >= 0) return id;
    if (runway->proFormaCount >= KVN_RUNWAY_MAX_PROFORMAS) {
        KVN_ERROR(KVN_ERR_LIMIT, "Too many proFormas");
        return -1;
    }
    auto* pf = static_cast<ProForma*>(kvnMalloc(sizeof(ProForma), "ProForma"));
    char* copy = pf ? kvnStrdup(name) : nullptr;
    // One test covers both allocations: copy is also null when pf is, and free accepts a null pf.
    if (!copy) {
        free(pf);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for new proForma");
        return -1;
    }
    memset(pf, 0, sizeof *pf);
    // The id is the old count: with two pro formas present the new one gets id 2 and the count
    // becomes 3. Nothing can fail after this point, so the table never holds a half-built entry.
    id = runway->proFormaCount++;
    pf->id = id;
    pf->name = copy;
    runway->proFormas[id] = pf;
    return id;
}

int kvnProFormaLoad(Runway* runway, const KVNPrefs* prefs) {
    int rc = kvnRunwayForEachSection(
        runway, prefs,
        "PROFORMA:", [](Runway* r, const KVNPrefs* p, const char* section, const char* name) {
            int32_t id = kvnProFormaCreate(r, name);
            return id < 0 ? kvnErrorOr(KVN_ERR_LIMIT) : applySection(r, p, section, id);
        });
    // Scanning waits until the sections are all read; an error in one of them skips it and leaves
    // the schemes as they were.
    return rc ? rc : schemeParseAll(runway);
}

const char* kvnProFormaGetName(const Runway* runway, int32_t id) {
    const ProForma* pf = proFormaAt(runway, id);
    if (!pf) {
        KVN_ERROR(KVN_ERR_RANGE, "ProForma id out of range");
        return nullptr;
    }
    return pf->name;
}

int kvnProFormaGetFormat(const Runway* runway, int32_t id, const ichar** format) {
    const ProForma* pf = proFormaAt(runway, id);
    if (!pf) return KVN_FAIL(KVN_ERR_RANGE, "ProForma id out of range");
    if (format) *format = pf->format;
    return 0;
}

SchemeNode* kvnProFormaGetScheme(const Runway* runway, int32_t id) {
    const ProForma* pf = proFormaAt(runway, id);
    if (!pf) {
        KVN_ERROR(KVN_ERR_RANGE, "Invalid proforma id");
        return nullptr;
    }
    return pf->scheme;
}

// On a bad id the node is not taken over and still belongs to the caller. A null node counts as
// success and changes nothing.
int kvnProFormaAddEntity(Runway* runway, int32_t id, SchemeNode* node) {
    ProForma* pf = proFormaAt(runway, id);
    if (!pf) return KVN_FAIL(KVN_ERR_RANGE, "Invalid ProForma id");
    if (!node) return 0;
    // tail points at the link to fill, not at a node, so an empty scheme needs no special case:
    // the loop stops at once and the node is stored in pf->scheme itself.
    SchemeNode** tail = &pf->scheme;
    while (*tail) tail = &(*tail)->next;
    // Cuts the node off from any list it was in; otherwise that list's remaining nodes would join
    // this scheme and be freed with it.
    node->next = nullptr;
    *tail = node;
    return 0;
}

int kvnProFormaDefaults(Runway* runway) {
    int32_t id = kvnProFormaCreate(runway, "Story");
    if (id < 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    ProForma* pf = proFormaAt(runway, id);
    ichar* format = istrdupc(kStoryFormat);
    if (!format) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The entry may already have existed with its own Format, which the built-in template
    // replaces.
    free(pf->format);
    pf->format = format;
    return schemeParseAll(runway);
}

// ---------------------------------------------------------------------------
// Schemes

int schemeParseAll(Runway* runway) {
    if (!runway || !runway->macros) return KVN_ERR_INVALID_ARG;
    KVNOwned<KVNOutputMap, kvnOutputMapFree> map(kvnOutputMapCreate());
    if (!map) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    auto* blank = static_cast<KVNDoc*>(kvnMalloc(sizeof(KVNDoc), "Dummy Document"));
    if (!blank) return KVN_FAIL(KVN_ERR_NO_MEMORY, "No room for blank document");
    memset(blank, 0, sizeof *blank);
    blank->runway = runway;

    // Saved only after the allocations have succeeded, so the earlier returns have nothing to
    // restore.
    KVNDoc* savedDoc = kvnRunwayGetDoc(runway);
    int savedMode = kvnRunwayGetExpandMode(runway);
    kvnRunwaySetDoc(runway, blank);
    kvnRunwaySetExpandMode(runway, 1);  // name tests only: nothing is written
    // Declared after map, so it runs before the map is released: the runway has its own document
    // back and blank is gone before the map that blank points to is freed.
    KVN_ON_EXIT {
        kvnRunwaySetDoc(runway, savedDoc);
        kvnRunwaySetExpandMode(runway, savedMode);
        free(blank);
    };

    for (int32_t id = 0; id < runway->proFormaCount; id++) {
        ProForma* pf = runway->proFormas[id];
        if (!pf->format) return 0;
        runway->activeProForma = id;
        blank->outputMap = map.get();
        // A new scan starts from an empty list. Without this, loading preferences after the
        // defaults would append a second set of nodes to the Story scheme. Node pointers and
        // counts from before the scan are lost.
        schemeFree(pf->scheme);
        pf->scheme = nullptr;
        int capacity = 0;
        int rc = srepExpandNested(runway->macros, nullptr, &capacity, pf->format, map.get());
        if (rc != 0) {
            return KVN_FAIL(rc, "Scheme failed in '%s'; %s\n", pf->name, kvnErrorName(rc));
        }
    }
    return 0;
}

SchemeNode* schemeNodeCreate(int32_t entity, int32_t repeat) {
    auto* node = static_cast<SchemeNode*>(kvnMalloc(sizeof(SchemeNode), "Scheme"));
    if (!node) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Cannot create scheme");
        return nullptr;
    }
    node->entity = entity;
    node->repeat = repeat;
    node->count = 0;
    node->next = nullptr;
    return node;
}

// Returns the first match, so an entity that stands twice in a template is always found at its
// earlier node.
SchemeNode* schemeFindNode(SchemeNode* list, int32_t entity) {
    for (; list; list = list->next) {
        if (list->entity == entity) return list;
    }
    return nullptr;
}

void schemeClearCounts(SchemeNode* list) {
    for (; list; list = list->next) list->count = 0;
}

// Maps the character after a macro name to its mode: "[Text+]" gives 3, and "[Byline]" gives 1
// because any other character, the terminating zero included, means exactly once. Bit 1 of the
// value marks an entity that must appear, bit 2 one that may repeat.
int32_t schemeRepeatMode(ichar c) {
    switch (c) {
    case '*': return KVN_REPEAT_ANY;
    case '+': return KVN_REPEAT_SOME;
    case '?': return KVN_REPEAT_OPTIONAL;
    default: return KVN_REPEAT_ONCE;
    }
}

void schemeFree(SchemeNode* list) {
    while (list) {
        // The link is read before its node is freed; afterwards it would be gone.
        SchemeNode* next = list->next;
        free(list);
        list = next;
    }
}
