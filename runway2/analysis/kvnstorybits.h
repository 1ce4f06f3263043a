// What stories gather besides their galleys: bylines and break-outs inside
// their boxes, scheme galleys, pictures, bylines split off the head of a
// story, and the confidence of the analysis; with the geometric queries and
// the byline word test these steps share.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DItem;
struct Galley;
struct GalleyInfo;
struct KVNPage;
struct Line;

// The galleys of the info more than 95 percent inside the box, in array
// order, leaving out galleys with a chain previous and chained galleys of
// more than 9 words. A new array (caller frees) and its count; null after
// 4 "Find galleys by bbox".
Galley** findGalleysByBBox(const GalleyInfo* info, const DPRect* box, int32_t* count);

// A story's byline and break-outs from the galleys inside its box; byline
// entities no story holds are revoked. 0 or the error code.
int storiesAttachBylines(KVNPage* page);
// Galleys of the active pro forma's entities inside a story's box, each to
// the smallest story box that holds it. 0 or the error code.
int storiesAddSchemeGalleys(KVNPage* page);
// Pictures more than half covered by a story's box join the story that
// covers most of them, and widen its box. 0.
int storiesAddPictures(KVNPage* page);
// A story's byline split off the front of its galleys ("by", "from" in a
// font of its own). 0 or the error code.
int storiesFindBylines(KVNPage* page);
// Captioned pictures outside every story join the nearest story within 108
// points that no rule separates. 0.
int storiesHouseStrayPictures(KVNPage* page);
// How much of the page's text and captioned pictures the stories explain;
// below the limit "MinAnalAccuracy": 39 "Low analysis confidence", the
// value kept in the document. Else 0.
int pageCheckAnalysisConfidence(KVNPage* page);

// The search of storyItemDistance: the item of a story nearest the target.
struct StoryItemSearch {
    DPRect target;
    Galley* best;        // initially null
    float bestDistance;  // initially 1,000,000
};
// The per-item callback of storyForEachItem over a StoryItemSearch; always 1.
int storyItemDistance(Galley* item, void* search);

// 1 when the line, or a line after it through next, holds the lower-case
// word (after lower-casing and dropping word separators) with no letter
// right after its first occurrence in that line.
int lineTextHasWord(Line* line, const char* word);
// 1 when the galley's entity is a byline entity: its name holds "byline",
// or it is the runway's "Byline" itself, which the byline passes give
// (the name test alone, being case-sensitive, would miss it).
int galleyHasBylineEntity(const Galley* galley);
// 1 when a paragraph of the galley or of its chain holds "by" or "from" as
// lineTextHasWord finds it; 0 for null.
int galleyHasBylineWord(Galley* galley);
