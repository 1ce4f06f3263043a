// Page layout analysis as the document and page layer reaches it: the
// driver and the reset of a page's analysis, the records a page holds for
// it, the font statistics of a document, and reading feature bits from a
// configuration. Stages not built yet answer 26 "Not available".
#pragma once

#include <cstddef>
#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"

struct DItem;
struct KVNDoc;
struct KVNPage;
struct KVNPrefs;

// A zone of a page: a region analysed on its own.
struct PageZone {
    int32_t id;
    uint32_t flags;
    DPRect box;
    int32_t written;
    PageZone* next;
};

// A feature key and the bits it sets; tables end with a null key.
struct KVNFeatureKey {
    const char* key;
    uint32_t bits;
};

// Reads the keys of `section` in table order into *word: an absent key
// leaves its bits; a value that after leading blanks and tabs is "true" in
// any case or an integer above 0 sets them; any other value clears them. A
// later row overrides an earlier one that shares bits. Null word: nothing.
void prefsReadFeatureBits(const KVNPrefs* prefs, uint32_t* word, const KVNFeatureKey* keys,
                          const char* section);

// The page's analysis, made when it is not made yet (a page analysed before
// only has its galley chains identified again): the page's fonts scanned
// when they were not, the statistics derived, then passes of every stage
// until none asks for another (at most 10). 0 or the error code; a failed
// font scan gives its code and leaves the page unanalysed.
int kvnPageAnalyse(KVNPage* page);
// The names of the stages not built yet that the page's last analysis
// passed over, joined by commas, into out; "" for none.
void kvnPageGetPendingStages(const KVNPage* page, char* out, size_t size);
// Frees the analysis results of a page; with `freeWords` also its word list
// and arena. The page can then be analysed again.
void kvnPageResetAnalysis(KVNPage* page, int freeWords);

// After a stage or service answered: when the slot holds the "not
// available" of one not built yet, records it on the page, clears the slot
// and gives 1; else 0.
int pagePassOverPending(KVNPage* page);

// The font size of a galley's first line; 0 or the error code.
int galleyFirstLineSize(DItem* galley, float* size);
