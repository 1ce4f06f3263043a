// Stories of a page: an article's headline galleys and the chain of body
// galleys under them, later completed with a byline, break-outs, pictures
// and further galleys (kvnstorybits.h). Built only with "Article Sorting";
// the records live in the page until its analysis is reset.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DItem;
struct Galley;
struct KVNPage;

enum {
    KVN_STORY_HEADLINES = 10,
    KVN_STORY_BREAKOUTS = 10,  // at most 9 are added
    KVN_STORY_GALLEYS = 50,
    KVN_STORY_PICTURES = 20,
    KVN_STORY_EXTRAS = 50,
    KVN_PAGE_MAX_STORIES = 80,
    KVN_PAGE_STORIES_MADE = 79,   // stories a page makes at most
    KVN_STORY_SHARED_HEADS = 50,  // chain heads that join under one headline
};

// One story. Every pointer is borrowed from the page's galleys and pictures.
struct Story {
    int32_t discarded;  // 1: lost all its headlines and was emptied
    DPRect box;         // its headlines, byline, galleys and break-outs (and pictures once added)
    Galley* headlines[KVN_STORY_HEADLINES];  // by galley index; after losing one, larger first
    int32_t headlineCount;
    Galley* byline;  // or null
    Galley* breakOuts[KVN_STORY_BREAKOUTS];
    int32_t breakOutCount;
    Galley* galleys[KVN_STORY_GALLEYS];  // the chain: its head first
    int32_t galleyCount;
    DItem* pictures[KVN_STORY_PICTURES];  // picture items
    int32_t pictureCount;
    Galley* extras[KVN_STORY_EXTRAS];  // galleys of the pro forma's entities inside the box
    int32_t extraCount;
    int32_t written;  // 1 once written through the "Story" pro forma
};

// Fills every candidate body galley's headline list (at most 9, farthest
// first, the nearest's position as its headline index, -1 for none) and
// flags each accepted headline's first line. 0.
int storiesFindHeadlines(KVNPage* page);
// Builds the page's stories: chains sharing a headline are joined left to
// right, a story made for every chain head with headlines (at most 79), a
// headline kept by one story, unheaded body chains attached where they
// fit; ends with the bylines of kvnstorybits.h. 0 or the error code.
int pageBuildStories(KVNPage* page);
// Joins the chains that share the galley's headlines; marks each headline
// consumed (written 1). 0.
int galleyAbsorbViaHeadlines(Galley* galley);
// Gives every headline to one story only: the one whose first galley is
// higher in the same column, or further left. A story left without
// headlines is emptied and marked discarded; its galleys lose their
// headlines and chain links.
void storiesResolveSharedHeadlines(KVNPage* page);
// The union of the story's headlines, byline, galleys and break-outs.
void storyComputeBox(Story* story);
// Zeroes every story record and the count (analysis start and reset).
void pageClearStories(KVNPage* page);
// A galley merged into `kept` leaves the stories and the galleys' headline
// lists: `kept` takes its place, once per list; story boxes grow to it.
void storiesForgetGalley(KVNPage* page, const Galley* gone, Galley* kept);

// Look-ups. Each made current on the page when found.
// 1 when the galley has no chain previous and is the first galley of a
// story (stored in *story), else 0.
int pageFindStoryByHead(Galley* galley, Story** story);
// 1 when the galley is one of a story's headlines (stored in *story), else 0.
int pageFindStoryOfGalley(Galley* galley, Story** story);
// 1 when the picture item is in the picture list of a story of its page.
int pictureInAnyStory(DItem* picture);
// Calls fn for each headline, break-out, galley and the byline of the
// story and every galley chained behind each of them; 0 as soon as fn
// answers 0, else 1.
typedef int (*StoryItemFn)(Galley* item, void* data);
int storyForEachItem(Story* story, StoryItemFn fn, void* data);
// 1 when that walk meets the galley.
int storyHasGalley(Story* story, const Galley* galley);
// The first story of the galley's page that has it, or null.
Story* galleyFindStory(Galley* galley);

// qsort comparators over pointers to galleys: by the bottom of the first
// line, lower first; by left edge, leftmost first; headlines by the average
// character size of their first line, larger first; by galley index. Over
// pointers to stories: by their first galleys (in one column the higher
// first, else the leftmost first).
int compareGalleysByFirstLineLower(const void* a, const void* b);
int compareGalleysByLeft(const void* a, const void* b);
int compareHeadlinesBySize(const void* a, const void* b);
int compareGalleysByIndex(const void* a, const void* b);
int compareStoriesByFirstGalley(const void* a, const void* b);
