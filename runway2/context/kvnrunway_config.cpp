// The runway context: lookup tables, entity and pro-forma look-ups, and the
// configuration getters that expand macros.
#include "runway2/context/kvnrunway.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnprefs.h"
#include "global/text/lookup.h"
#include "global/text/utils_cstr.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"

namespace {

// The value of the key with its macros expanded; null when missing.
char* expandedValue(Runway* runway, const KVNPrefs* prefs, const char* section, const char* key) {
    // The string from `prefsGetString` is ours and is freed once expanded. Expansion itself can
    // give null, for lack of memory or a result beyond the largest buffer, so callers cannot tell
    // that from a missing key.
    char* raw = prefsGetString(prefs, section, key);
    if (!raw) return nullptr;
    int length = 0;
    char* text = kvnRunwayExpandText(runway, raw, &length);
    free(raw);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookup tables

int kvnRunwayLoadLut(Runway* runway, const char* path, const char* name) {
    // A null argument or an empty path counts as success: nothing is loaded and no error is
    // recorded.
    if (!runway || !path || !*path || !name) return 0;
    // Loading comes before the name search, so a file that fails to load leaves a table already
    // held under that name in place.
    KVNLookup* table = kvnLookupLoad(path);
    if (!table) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    // A known name keeps its slot and gets the new table. The old one is freed, so a pointer
    // fetched earlier with `kvnRunwayGetLut` must not be used afterwards.
    for (int32_t i = 0; i < runway->lutCount; i++) {
        if (strcmp(runway->lutNames[i], name) == 0) {
            kvnLookupFree(runway->luts[i]);
            runway->luts[i] = table;
            return 0;
        }
    }
    // Tested after the search, so a table can still be replaced when the slots are full.
    if (runway->lutCount >= KVN_RUNWAY_MAX_LUTS) {
        kvnLookupFree(table);
        return KVN_FAIL(KVN_ERR_LIMIT, "Too many luts loaded");
    }
    // The name needs its own copy: `kvnRunwayLoadLookups` passes a key buffer that it reuses for
    // the next entry.
    char* copy = kvnStrdup(name);
    if (!copy) {
        kvnLookupFree(table);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    runway->lutNames[runway->lutCount] = copy;
    runway->luts[runway->lutCount++] = table;
    return 0;
}

int kvnRunwayLoadLookups(Runway* runway, const KVNPrefs* prefs) {
    KVNPrefsEntry* cursor = prefsFirstEntry(prefs, "LOOKUPS");
    char key[KVN_PREFS_KEY_SIZE];
    ichar* value = nullptr;
    int rc = 0;
    // `rc` is tested first, so no further value is fetched, and left unfreed, after a failure.
    while (rc == 0 && prefsNextEntry(&cursor, key, &value)) {
        char path[KVN_RUNWAY_PATH_SIZE] = "";
        istrtoUTF8(path, sizeof path, value);
        free(value);
        if (!path[0]) continue;
        rc = kvnRunwayLoadLut(runway, path, key);
        if (rc != 0 && kvnErrorCode() == 0) rc = 0;  // a failure that left no error: go on
    }
    if (rc == 0) kvnRunwayLookupsLoaded(runway);
    return rc;
}

KVNLookup* kvnRunwayGetLut(const Runway* runway, const char* name) {
    if (!runway || !name) return nullptr;
    for (int32_t i = 0; i < runway->lutCount; i++) {
        if (strcmp(runway->lutNames[i], name) == 0) return runway->luts[i];
    }
    return nullptr;
}

// Hook for work that needs every table loaded; nothing needs it yet.
int kvnRunwayLookupsLoaded(Runway*) { return 0; }

// ---------------------------------------------------------------------------
// Entities and pro formas

int32_t kvnRunwayGetEntityCount(const Runway* runway) { return runway ? runway->entityCount : 0; }

// The result is a slot index, with empty slots counted: for A, null, B the name "B" gives 2.
int32_t kvnRunwayFindEntity(const Runway* runway, const char* name) {
    if (!runway || !name) return -1;
    for (int32_t i = 0; i < runway->entityCount; i++) {
        const Entity* e = runway->entities[i];
        if (e && strcmp(e->name, name) == 0) return i;
    }
    return -1;
}

// Entities are emptied, not removed, so their indexes and the count stay valid. The first failure
// stops the loop with the earlier entities already cleared.
int kvnRunwayClearEntities(Runway* runway) {
    if (!runway) return 0;
    for (int32_t i = 0; i < runway->entityCount; i++) {
        if (!runway->entities[i]) continue;
        int rc = kvnEntitySetMarkup(runway, i, "", "", "", 0);
        if (rc == 0) rc = kvnEntityClearFonts(runway, i);
        if (rc != 0) return KVN_FAIL(rc, "Error in clearing entities");
    }
    return 0;
}

int32_t kvnRunwayGetProFormaCount(const Runway* runway) {
    return runway ? runway->proFormaCount : 0;
}

int32_t kvnRunwayFindProForma(const Runway* runway, const char* name) {
    if (!runway || !name) return -1;
    for (int32_t i = 0; i < runway->proFormaCount; i++) {
        // Unlike the entity search, this has no null test: each slot below `proFormaCount` must
        // hold a pro forma.
        if (strcmp(runway->proFormas[i]->name, name) == 0) return i;
    }
    return -1;
}

int32_t kvnRunwayGetProForma(const Runway* runway) { return runway ? runway->activeProForma : -1; }

// ---------------------------------------------------------------------------
// Configuration getters

int kvnRunwayForEachSection(Runway* runway, const KVNPrefs* prefs, const char* prefix,
                            KVNRunwaySectionFn fn) {
    // Sections are kept newest first.
    std::vector<const KVNPrefsSection*> sections;
    const size_t prefixLength = strlen(prefix);
    for (KVNPrefsSection* s = prefsFirstSection(prefs); s; s = s->next) {
        if (strncmp(s->name, prefix, prefixLength) == 0) sections.push_back(s);
    }
    // Walking backwards hands the sections to `fn` oldest first. The vector holds plain pointers,
    // so `fn` must not free sections.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        // The prefix needs no blank after it: with prefix "AB", section "AB  Body" gives "Body"
        // and "ABC" gives "C".
        const char* name = (*it)->name + prefixLength;
        while (*name == ' ' || *name == '\t') name++;
        if (int rc = fn(runway, prefs, (*it)->name, name)) return rc;
    }
    return 0;
}

int32_t kvnRunwayPrefGetInt(Runway* runway, const KVNPrefs* prefs, const char* section,
                            const char* key) {
    char* text = expandedValue(runway, prefs, section, key);
    if (!text) return 0;
    // Parsing stops at the first character that is no digit: "12pt" gives 12 and "abc" gives 0,
    // the same as a missing key.
    auto value = int32_t(strtol(text, nullptr, 10));
    free(text);
    return value;
}

int32_t kvnRunwayPrefGetBool(Runway* runway, const KVNPrefs* prefs, const char* section,
                             const char* key) {
    char* text = expandedValue(runway, prefs, section, key);
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    int32_t value = 0;
    // A number is returned as it is, so "2" gives 2 and callers should test for nonzero. A sign is
    // not a digit: "-1" goes to the word comparison and gives 0, as "yes" does.
    if (*p >= '0' && *p <= '9')
        value = int32_t(strtol(p, nullptr, 10));
    else
        value = kvnStrcasecmp(p, "true") == 0 ? 1 : 0;
    free(text);
    return value;
}

// The caller owns the returned text and releases it with `free`.
char* kvnRunwayPrefGetString(Runway* runway, const KVNPrefs* prefs, const char* section,
                             const char* key) {
    return expandedValue(runway, prefs, section, key);
}
