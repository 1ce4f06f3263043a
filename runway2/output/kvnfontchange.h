// Font-change markup: the nested start and end markup written between runs
// of text when font, style flags, colour, link, entity or footnote change.
#pragma once

#include <cstdint>

struct KVNDoc;
struct StyleObject;

// Writes the markup that closes what is open and opens the new state. With
// nothing open and nothing new (flags 0, font -1, colour 0, no link) it
// writes nothing and answers 0.
int styleWriteFontChange(KVNDoc* doc, StyleObject* style, int32_t flags, int32_t fontIndex,
                         int32_t colour, void* link, float size, int32_t entity, int32_t footnote);
