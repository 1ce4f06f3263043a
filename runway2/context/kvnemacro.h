// The entity macro: a call such as [Headline*] names an entity (abbreviations
// allowed) with an optional repeat suffix "*", "+" or "?". While pro-forma
// Formats are scanned its name test builds the scheme; during output its
// expander writes that entity's display items.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNSrep;
struct Runway;

// How deep entity markup may call further entities while a scheme is built.
constexpr int32_t KVN_ENTITY_SCAN_DEPTH = 32;

struct EntityMacroData {
    int32_t entity;  // of the last name the test accepted
    int32_t repeat;  // its suffix as a repeat mode
    KVNSrep* macros;
    Runway* runway;
    // Entities whose markup is being scanned, outermost first: markup that
    // calls an entity already on this path is not scanned again, so an
    // entity calling itself ends instead of recursing without end.
    int32_t scanning[KVN_ENTITY_SCAN_DEPTH];
    int32_t scanDepth;
};

// Appends the entity set to the runway's registry: 0, or the registry's error.
int registerEntityMacro(Runway* runway);
int entityMacroMatch(const ichar* name, void* data);
// Writes the items of the call's entity from the runway display list
// through the active style, each once, as often as the scheme node's repeat
// mode allows (with Span Markup inside one pair of the entity's markup):
// galleys of the entity, its words inside galleys of other entities (those
// galleys then pass over them), other items of it. 25 when the active pro
// forma's scheme lacks the entity (entity 0 falls back to the scheme's
// first node).
int entityMacroExpand(ichar** out, ichar* end, void* data);
