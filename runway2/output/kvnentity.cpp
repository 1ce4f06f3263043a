// Entities of the runway.
#include "runway2/output/kvnentity.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"
#include "runway2/context/kvnrunway.h"

namespace {

// The entity of an id, or null (also for the empty slot 255).
Entity* entityAt(const Runway* runway, int32_t id) {
    // entityCount is one past the highest id in use, not the number of entities, so a slot below
    // it may still be null. Callers must test the result even for an id inside the range.
    if (!runway || id < 0 || id >= runway->entityCount) return nullptr;
    return runway->entities[id];
}

int outOfRange() { return KVN_FAIL(KVN_ERR_RANGE, "Entity id out of range"); }

// "name:size", or a name alone for size 0.
int addFont(Entity* entity, const char* value) {
    // The first colon splits the value, and it is found before blanks are skipped. Skipping stops
    // at the colon at the latest, so colon - value cannot go negative. " Times Bold : 12" gives
    // the name "Times Bold" and the size 12.
    const char* colon = strchr(value, ':');
    // The blanks around "=" and ":" are not part of the name.
    while (*value == ' ' || *value == '\t') value++;
    size_t nameLength = colon ? size_t(colon - value) : strlen(value);
    while (nameLength > 0 && (value[nameLength - 1] == ' ' || value[nameLength - 1] == '\t')) {
        nameLength--;
    }
    std::string name(value, nameLength);
    const float size = colon ? strtof(colon + 1, nullptr) : 0;
    FontTarget* list = entityAddFontTarget(entity->fonts, name.c_str(), size);
    // On failure entity->fonts still points at the old list, so the entity keeps owning it.
    if (!list) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    entity->fonts = list;
    return 0;
}

// The keys of one "ENTITY:" section, in their fixed order.
int applySection(Runway* runway, const KVNPrefs* prefs, const char* section, int32_t id) {
    // Not tested for null: the id must come straight from a successful kvnEntityCreate, as it does
    // in kvnEntityLoad.
    Entity* e = entityAt(runway, id);
    e->colour = kvnRunwayPrefGetInt(runway, prefs, section, "Colour");
    e->forceOutput = kvnRunwayPrefGetBool(runway, prefs, section, "Force Output");
    e->linkMode = kvnRunwayPrefGetBool(runway, prefs, section, "Link Mode");
    e->linkToImage = kvnRunwayPrefGetBool(runway, prefs, section, "Link To Image");
    // Any key that contains "Font" counts, in exact case, so one section can name several fonts.
    // They go in front of fonts the entity already has; kvnEntityClearFonts is what drops earlier
    // ones.
    for (KVNPrefsEntry* entry = prefsFirstEntry(prefs, section); entry; entry = entry->next) {
        if (!strstr(entry->key, "Font")) continue;
        char value[KVN_RUNWAY_PATH_SIZE] = "";
        istrtoUTF8(value, sizeof value, entry->value);
        if (int rc = addFont(e, value)) return rc;
    }
    // Presence is tested first because a missing key must read as 1, the same answer
    // kvnEntityGetSpanMarkup gives for an id without an entity.
    e->spanMarkup = prefsFindEntry(prefsFindSection(prefs, section), "Span Markup")
                        ? kvnRunwayPrefGetBool(runway, prefs, section, "Span Markup")
                        : 1;
    // Markup is kept as written: entity calls in it are expanded at output.
    char* start = prefsGetString(prefs, section, "Start");
    char* end = prefsGetString(prefs, section, "End");
    int32_t nesting = kvnRunwayPrefGetInt(runway, prefs, section, "Nesting Level");
    int rc = kvnEntitySetMarkup(runway, id, start, "", end, nesting);
    free(start);
    free(end);
    return rc;
}

// Name tests on an entity's name.
const char* nameOf(const Runway* runway, int32_t id) {
    const Entity* e = entityAt(runway, id);
    return e ? e->name : nullptr;
}

}  // namespace

// The runway's table is not touched, so the slot that held this pointer must not be read
// afterwards.
void kvnEntityFree(Entity* entity) {
    if (!entity) return;
    kvnMarkupClearStyle(&entity->markup);
    entityFreeFontTargets(entity->fonts);
    free(entity->name);
    free(entity);
}

// Finds or makes: an existing name returns its id with all settings untouched, which lets an
// "ENTITY:" section reconfigure a built-in entity instead of adding a second one.
int32_t kvnEntityCreate(Runway* runway, const char* name) {
    if (!runway || !name) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "No runway or name for kvnEntityCreate");
        return -1;
    }
    int32_t id = kvnRunwayFindEntity(runway, name);
    if (id >= 0) return id;
    id = runway->entityCount;
    // With entityCount at 255 the new entity gets id 256 and the count becomes 257, leaving slot
    // 255 empty. The limit is tested after this step because the skip can itself reach it.
    if (id == KVN_ENTITY_NONE) id++;  // 255 means "no entity"
    if (id >= KVN_RUNWAY_MAX_ENTITIES) {
        KVN_ERROR(KVN_ERR_LIMIT, "Too many entities");
        return -1;
    }
    // Both allocations succeed before the table changes, so running out of memory leaves the
    // runway as it was.
    auto* e = static_cast<Entity*>(kvnMalloc(sizeof(Entity), "Entity"));
    char* copy = e ? kvnStrdup(name) : nullptr;
    if (!copy) {
        free(e);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for new section");
        return -1;
    }
    // Zeroing gives an empty font list and empty markup. It also makes spanMarkup 0 until a
    // section or kvnEntityDefaults sets it.
    memset(e, 0, sizeof *e);
    e->id = id;
    e->name = copy;
    runway->entities[id] = e;
    runway->entityCount = id + 1;
    return id;
}

int kvnEntityLoad(Runway* runway, const KVNPrefs* prefs) {
    kvnRunwayForEachSection(
        runway, prefs,
        "ENTITY:", [](Runway* r, const KVNPrefs* p, const char* section, const char* name) {
            int32_t id = kvnEntityCreate(r, name);
            return id < 0 ? -1 : applySection(r, p, section, id);
        });
    return kvnErrorCode();
}

// Callers that must tell a missing name from the entity with id 0 need kvnRunwayFindEntity, whose
// negative answer is folded into 0 here.
int32_t kvnEntityGetId(const Runway* runway, const char* name) {
    int32_t id = kvnRunwayFindEntity(runway, name);
    return id < 0 ? 0 : id;
}

const char* kvnEntityGetName(const Runway* runway, int32_t id) { return nameOf(runway, id); }

int kvnEntitySetMarkup(Runway* runway, int32_t id, const char* start, const char* span,
                       const char* end, int32_t nesting) {
    Entity* e = entityAt(runway, id);
    if (!e) return outOfRange();
    // Starts as nulls so that the freeing loop below also works when a conversion stops halfway.
    ichar* texts[3] = {};
    const char* sources[3] = {start, span, end};
    int rc = 0;
    for (int i = 0; i < 3 && rc == 0; i++) {
        if (sources[i] && !(texts[i] = utf8toistrAlloc(sources[i]))) {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
    }
    // The span text goes into the second text slot and the third stays unset.
    if (rc == 0) rc = kvnMarkupSet(&e->markup, texts[0], texts[1], nullptr, texts[2], nesting);
    for (ichar* t : texts) free(t);
    return rc;
}

// The outputs are filled before the id is judged, so they point at readable text even when the
// range error is returned. Id 255 gives two empty strings and 0.
int kvnEntityGetMarkup(const Runway* runway, int32_t id, const ichar** start, const ichar** end) {
    static const ichar kEmpty[] = {0};
    const Entity* e = entityAt(runway, id);
    if (start) *start = e && e->markup.start ? e->markup.start : kEmpty;
    if (end) *end = e && e->markup.end ? e->markup.end : kEmpty;
    if (!e && id != KVN_ENTITY_NONE) return outOfRange();
    return 0;
}

const KVNMarkup* kvnEntityGetMarkupRecord(const Runway* runway, int32_t id) {
    const Entity* e = entityAt(runway, id);
    return e ? &e->markup : nullptr;
}

int32_t kvnEntityGetLinkMode(const Runway* runway, int32_t id) {
    const Entity* e = entityAt(runway, id);
    return e ? e->linkMode : 0;
}

int kvnEntitySetLinkMode(Runway* runway, int32_t id, int32_t mode) {
    Entity* e = entityAt(runway, id);
    if (!e) return outOfRange();
    e->linkMode = mode;
    return 0;
}

int kvnEntityGetLinkToImage(const Runway* runway, int32_t id, int32_t* value) {
    const Entity* e = entityAt(runway, id);
    if (!e) return outOfRange();
    if (value) *value = e->linkToImage;
    return 0;
}

int32_t kvnEntityGetSpanMarkup(const Runway* runway, int32_t id) {
    const Entity* e = entityAt(runway, id);
    return e ? e->spanMarkup : 1;
}

// Unlike kvnEntityGetLinkToImage, an id without an entity reads 0 here and records no error.
int kvnEntityLinksToImage(const Runway* runway, int32_t id) {
    const Entity* e = entityAt(runway, id);
    return e && e->linkToImage ? 1 : 0;
}

int kvnEntityClearFonts(Runway* runway, int32_t id) {
    Entity* e = entityAt(runway, id);
    if (!e) return outOfRange();
    entityFreeFontTargets(e->fonts);
    // Without this, the next added font or kvnEntityFree would reach the freed list.
    e->fonts = nullptr;
    return 0;
}

int kvnEntityIsPhoto(const Runway* runway, int32_t id) {
    const char* name = nameOf(runway, id);
    return name && kvnStrcasecmp(name, "Photo") == 0;
}

// The search is case-sensitive: "subhead" matches and "Headline" does not.
int kvnEntityIsHead(const Runway* runway, int32_t id) {
    const char* name = nameOf(runway, id);
    return name && strstr(name, "head");
}

int kvnEntityIsByline(const Runway* runway, int32_t id) {
    const char* name = nameOf(runway, id);
    return name && strstr(name, "byline");
}

int kvnEntityIsBody(const Runway* runway, int32_t id) {
    const char* name = nameOf(runway, id);
    return name && (strcmp(name, "Text") == 0 || strstr(name, "body"));
}

// On an empty runway the table order fixes the ids, "Text" 0 to "Photo" 6. Entities that already
// exist get these four values overwritten but keep their markup and fonts.
int32_t kvnEntityDefaults(Runway* runway) {
    struct Default {
        const char* name;
        int32_t red, green, blue;
        int32_t linkMode, spanMarkup, linkToImage;
    };
    static const Default kDefaults[] = {
        {"Text", 0, 0, 160, 1, 1, 0},      {"Headline", 208, 0, 0, 0, 0, 0},
        {"BreakOut", 208, 80, 0, 0, 0, 0}, {"SubHead", 208, 80, 0, 0, 0, 0},
        {"Byline", 0, 208, 0, 0, 0, 0},    {"Caption", 208, 48, 208, 0, 0, 1},
        {"Photo", 0, 0, 0, 0, 0, 0},
    };
    int32_t id = -1;
    for (const Default& d : kDefaults) {
        id = kvnEntityCreate(runway, d.name);
        Entity* e = entityAt(runway, id);
        // A failed create gives id -1, which entityAt turns into null; entities made before it
        // stay.
        if (!e) return -1;
        // One byte for each channel: "BreakOut" is 208 * 65536 + 80 * 256 + 0 = 13651968.
        e->colour = d.red * 65536 + d.green * 256 + d.blue;
        e->linkMode = d.linkMode;
        e->spanMarkup = d.spanMarkup;
        e->linkToImage = d.linkToImage;
    }
    return id;
}

FontTarget* entityAddFontTarget(FontTarget* list, const char* name, float size) {
    if (!name) name = "";
    // Compared as stored: a name past the record's room is cut first.
    size_t length = strlen(name);
    if (length >= KVN_FONT_TARGET_NAME) {
        // name[length] is the first byte dropped. If it continues a character, the cut moves back
        // to that character's first byte: a two-byte character at 126 and 127 gives length 126.
        length = KVN_FONT_TARGET_NAME - 1;
        while (length > 0 && (uint8_t(name[length]) & 0xC0) == 0x80) length--;
    }
    // Sizes 12 and 12.1 count as one font and the stored 12 stays; 12.5 makes a new record.
    for (FontTarget* t = list; t; t = t->next) {
        if (strlen(t->name) == length && memcmp(t->name, name, length) == 0 &&
            std::fabs(t->size - size) <= 0.2f)
            return list;
    }
    auto* target = static_cast<FontTarget*>(kvnMalloc(sizeof(FontTarget), "New Target"));
    if (!target) return nullptr;
    memcpy(target->name, name, length);
    target->name[length] = 0;
    target->size = size;
    target->next = list;
    return target;
}

void entityFreeFontTargets(FontTarget* list) {
    while (list) {
        FontTarget* next = list->next;
        free(list);
        list = next;
    }
}
