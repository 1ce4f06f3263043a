// Pro formas and their schemes. A pro forma is a named output pattern over
// entities, given as a template of entity macros ("[Headline*][Byline]
// [Text+]"). Scanning that template once gives its scheme: one node per
// entity call, in template order, with the repeat mode of the call's suffix
// and a count of the items written against it during output.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNPrefs;
struct Runway;

// Repeat modes: "?" at most once, none exactly once, "*" any number, "+"
// at least once. Bit 2 allows repeats.
enum : int32_t {
    KVN_REPEAT_OPTIONAL = 0,
    KVN_REPEAT_ONCE = 1,
    KVN_REPEAT_ANY = 2,
    KVN_REPEAT_SOME = 3,
};

struct SchemeNode {
    int32_t entity;
    int32_t repeat;
    int32_t count;
    SchemeNode* next;
};

struct ProForma {
    int32_t id;
    char* name;
    ichar* format;
    SchemeNode* scheme;
    char* filePattern;
    int32_t macFileType;  // four-character codes
    int32_t macFileCreator;
};

// Id of the pro forma of that name, made when missing. -1 with 10 without a
// runway, 28 "Too many proFormas" when 49 exist, or 4.
int32_t kvnProFormaCreate(Runway* runway, const char* name);
// Every "PROFORMA:<name>" section in file order, then every scheme.
int kvnProFormaLoad(Runway* runway, const KVNPrefs* prefs);
const char* kvnProFormaGetName(const Runway* runway, int32_t id);
// Borrowed Format; 19 for an id out of range.
int kvnProFormaGetFormat(const Runway* runway, int32_t id, const ichar** format);
SchemeNode* kvnProFormaGetScheme(const Runway* runway, int32_t id);
// Takes the node over and appends it, so the scheme keeps template order.
int kvnProFormaAddEntity(Runway* runway, int32_t id, SchemeNode* node);
// "Story" with its scheme.
int kvnProFormaDefaults(Runway* runway);
void kvnProFormaFree(ProForma* proForma);

// Scans every Format with only the name tests of the macro registry running;
// the entity macro's test builds the schemes. The active document and the
// expansion mode are restored on every way out; the active pro forma stays
// at the last one scanned.
int schemeParseAll(Runway* runway);
SchemeNode* schemeNodeCreate(int32_t entity, int32_t repeat);
SchemeNode* schemeFindNode(SchemeNode* list, int32_t entity);
void schemeClearCounts(SchemeNode* list);
int32_t schemeRepeatMode(ichar c);
void schemeFree(SchemeNode* list);
