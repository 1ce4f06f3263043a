// Entities: the named kinds of content (Text, Headline, Byline, Caption,
// Photo, structure tags...) that page analysis gives to galleys, paragraphs
// and pictures. An entity carries the markup written around its content, a
// debug colour, output and linking flags, and the fonts that mark it. They
// live in the runway, are configured from "ENTITY:" sections and keep their
// ids for the runway's life. Id 255 means "no entity" everywhere and is never
// given to a named entity.
#pragma once

#include <cstdint>

#include "global/io/kvnoutputmap.h"

struct KVNPrefs;
struct Runway;

enum : int32_t { KVN_ENTITY_NONE = 255 };

// The fonts that mark content of an entity ("Font" keys: a name, a colon and
// a size; size 0 without the colon).
enum { KVN_FONT_TARGET_NAME = 128 };  // a font name and its terminator

// One font of an entity's font-target list.
struct FontTarget {
    char name[KVN_FONT_TARGET_NAME];  // longer names are cut between UTF-8 characters
    float size;
    FontTarget* next;
};

// The list with the font in front, or the list unchanged when it holds the
// same name with a size within 0.2; null with 4 "New Target" when memory
// runs out (the list stays the caller's).
FontTarget* entityAddFontTarget(FontTarget* list, const char* name, float size);
// Frees the list; null allowed.
void entityFreeFontTargets(FontTarget* list);

struct Entity {
    int32_t id;
    char* name;
    // Start, end and nesting level; `prefix` holds the span markup.
    KVNMarkup markup;
    int32_t forceOutput;
    int32_t colour;  // red * 65536 + green * 256 + blue
    int32_t linkMode;
    // 1: start and end markup span a whole run of this entity's content
    // instead of each paragraph.
    int32_t spanMarkup;
    int32_t linkToImage;
    FontTarget* fonts;  // the last key first
};

// Every "ENTITY:<name>" section in file order; answers the current error code.
int kvnEntityLoad(Runway* runway, const KVNPrefs* prefs);
// Id of the entity of that name, made when missing. -1 with 28 "Too many
// entities" when the table is full, or 4.
int32_t kvnEntityCreate(Runway* runway, const char* name);
// Id, or 0 when there is none (so "Text" and a missing name read alike).
int32_t kvnEntityGetId(const Runway* runway, const char* name);
// Borrowed; null for an id without an entity.
const char* kvnEntityGetName(const Runway* runway, int32_t id);
// Null texts leave that markup empty. 19 "Entity id out of range".
int kvnEntitySetMarkup(Runway* runway, int32_t id, const char* start, const char* span,
                       const char* end, int32_t nesting);
// Borrowed texts; id 255 gives two nulls.
int kvnEntityGetMarkup(const Runway* runway, int32_t id, const ichar** start, const ichar** end);
// The entity's markup record with its nesting level (borrowed); null for
// an id without an entity.
const KVNMarkup* kvnEntityGetMarkupRecord(const Runway* runway, int32_t id);
// Id 255 reads 0.
int32_t kvnEntityGetLinkMode(const Runway* runway, int32_t id);
int kvnEntitySetLinkMode(Runway* runway, int32_t id, int32_t mode);
int kvnEntityGetLinkToImage(const Runway* runway, int32_t id, int32_t* value);
// Id 255 reads 1.
int32_t kvnEntityGetSpanMarkup(const Runway* runway, int32_t id);
int kvnEntityLinksToImage(const Runway* runway, int32_t id);
int kvnEntityClearFonts(Runway* runway, int32_t id);
// Name tests; an id without an entity answers 0.
int kvnEntityIsPhoto(const Runway* runway, int32_t id);   // "Photo", any case
int kvnEntityIsHead(const Runway* runway, int32_t id);    // holds "head"
int kvnEntityIsByline(const Runway* runway, int32_t id);  // holds "byline"
int kvnEntityIsBody(const Runway* runway, int32_t id);    // "Text" or holds "body"
// The seven entities every runway starts with; answers the id of "Photo".
int32_t kvnEntityDefaults(Runway* runway);

// Frees an entity with its texts and fonts (null allowed).
void kvnEntityFree(Entity* entity);

struct KVNDoc;
struct KVNPage;

// An entity for each structure tag name of the document, unless one of that
// name exists with a nonzero id: the name cut to 89 bytes between UTF-8
// characters, with every character an XML name cannot hold made "-" ("_" in
// first place, where "-" cannot stand), start markup "<name>\n", end
// markup "</name>\n". 0, also when an entity cannot be made (the remaining
// tags are skipped then).
int kvnDocLoadTagEntities(KVNDoc* doc);
// The entity of one tag name as above; its id, or -1.
int32_t kvnEntityFromTag(Runway* runway, const char* tag);
// Sort order of font statistics (qsort over pointers to FontStat pointers):
// sizes more than 1 point apart, the larger first; else the higher count
// first; equal counts, the larger size first.
int compareFontStats(const void* a, const void* b);
// Zeroes the font statistic count and totals and the per-page scanned marks.
void kvnDocResetFontStats(KVNDoc* doc);

// Heading lines: a line of the page's galleys whose main font has a heading
// class in the font statistics is flagged a heading line with that class
// when its galley's entity is a head entity, or is "Text" and the galley
// holds fewer words than "MaxWordsInHeading"; a line of class 0 (or of a
// "Text" galley of more words) loses the flag. 0.
int pageMarkHeadingLines(KVNPage* page);
