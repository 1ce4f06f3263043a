// What the files of the template output module share.
#pragma once

#include <cstdint>

struct KVNDoc;
struct Runway;
struct StyleObject;

// Blank lines written for one gap at most, whatever its height.
enum { KVN_OUTPUT_MAX_GAP_LINES = 3 };

// True when the entity's markup is written around each paragraph or galley:
// not for 255 and not for an entity whose markup spans a whole run.
bool outputEntityMarksEach(const Runway* runway, int32_t entity);
// Writes the style's Forced Break text `count` times; 0 or the error code.
int outputWriteForcedBreaks(KVNDoc* doc, StyleObject* style, int count);
