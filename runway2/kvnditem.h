// Display items: the units page analysis produces (galleys, tables,
// pictures, paragraphs) and that output writes in reading order through a
// style.
#pragma once

#include <cstdint>

struct DItem;
struct StyleObject;

// Writes one item through the style and marks it written; 0 or an error.
int dItemOutput(DItem* item, StyleObject* style, int flag);
// Clears the written flag of every item of the lists, following galley
// chains.
void dItemListsClearDone(DItem** lists, int32_t count);
