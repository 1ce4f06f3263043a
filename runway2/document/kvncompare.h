// Two documents compared page by page: visually (each pair of pages
// rendered at 144 dpi and compared by the image library under the mean
// absolute error, with an optional comparison document whose pages show the
// difference images) or by their text (difference records naming the
// paragraphs that differ and the runs of differing characters).
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct KVNBuff;
struct KVNDoc;
struct Runway;

enum : int32_t { KVN_COMPARE_VISUAL = 0, KVN_COMPARE_TEXT = 1 };

// The caller fills the inputs; the outputs belong to the record and are
// freed with kvnCompareFree (also before a second call).
struct KVNCompare {
    Runway* runway;    // its progress object hears of the work
    int32_t mode;      // KVN_COMPARE_*
    uint8_t option1;   // visual: the engine's first style-comparison switch raised while rendering
    uint8_t option2;   // visual: the second
    uint8_t textOnly;  // text: characters only, not their formatting
    KVNDoc* docA;
    KVNDoc* docB;
    const char* outputPath;  // visual: where the comparison document goes; none for none
    const char* basePath;  // visual: PDF whose first page sizes the comparison pages; none: Letter

    // Results. Pages: the larger page count of the two documents; a page
    // only one document has is 100 percent different.
    float* pageDiffs;  // percent per page, 0 for identical pages
    int32_t pageCount;
    float average;     // sum of the page differences divided by the page count
    KVNBuff* records;  // text: KVNCompareRecord entries
};

// A difference of the text mode. Text and runs are owned by the record.
struct KVNCompareRecord {
    DPRect box;         // the paragraph's box in document B (widened by A's when B's is shorter)
    int32_t pageIndex;  // from 0
    ichar* text;        // the characters of B's paragraph (of A's for one only A has)
    int32_t* runs;      // pairs {start, count} of differing characters
    int32_t runCount;
    uint8_t zero;
    uint8_t whole;  // lengths differ, or the paragraph has no partner
};

// Compares the documents. 0, 31 when cancelled, 24 for a mode other than
// 0 and 1, or the error code (56 with the image library's text for its
// failures). The comparison document is saved only when some page differs,
// written beside its target and renamed. The documents' feature words, the
// engine's progress object and the style-comparison switches are restored
// whatever the outcome; no temporary file is left.
int kvnComparePDFs(KVNCompare* compare);
// Frees the results and clears them; the inputs stay. Null allowed.
void kvnCompareFree(KVNCompare* compare);
// The record at `index` of the results, or none.
const KVNCompareRecord* kvnCompareGetRecord(const KVNCompare* compare, int32_t index);
int32_t kvnCompareRecordCount(const KVNCompare* compare);
