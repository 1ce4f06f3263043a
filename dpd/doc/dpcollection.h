// Collections (portfolios): a document whose catalogue has a /Collection
// dictionary holds its member files in the EmbeddedFiles name tree. At open
// every member is written to a temporary file of its own so that member PDFs
// can be opened and edited as documents; a non-PDF member is stood in for by
// the placeholder "media.pdf" of the built-in fonts directory. A save
// re-embeds the edited member PDFs and then writes the portfolio.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPTLineBuilder;

// Kinds of member, from the extension of its name.
enum {
    DP_COLLECTION_NO_EXTENSION = 0,
    DP_COLLECTION_PDF = 1,
    DP_COLLECTION_IMAGE = 2,
    DP_COLLECTION_MEDIA = 3,
    DP_COLLECTION_OTHER = 4,
};

// The fields of /Collection /Sort, kept while the entries are sorted.
struct DPCollectionSort {
    int32_t count;
    const char** fields;  // name texts (interned: never freed)
    uint8_t* ascending;   // per field
};

// One member of a portfolio. The array is zero-filled.
struct DPCollectionEntry {
    uint8_t kind;
    char name[512];              // UTF-8, without a portfolio folder prefix
    char pdfPath[512];           // the member PDF, or a copy of the placeholder
    char filePath[512];          // a non-PDF member's bytes; empty for a PDF member
    DPDict* fileSpec;            // the file specification of the name-tree entry
    DPDict* collectionItem;      // its /CI, none when absent
    DPCollectionSort* sortSpec;  // set only while the entries are sorted
    DPDOC* doc;                  // the member opened as a document, once opened; owned
    int32_t isPDF;               // the PDF path holds the member itself
};

// Reads the collection at open: every member written to its temporary files
// (registered with the document), the entries sorted. 0 when the document is
// no portfolio or every member was read; otherwise the error code, with the
// files made so far removed and no entries kept.
int dpDocLoadCollection(DPDOC* doc);
// Fills one entry from the pair at `index` (key) and `index + 1` (file
// specification) of `names`; `initialName` is /Collection /D as UTF-8.
// Answers 0 or the error code (35 for a key that is no string or a value
// that is no dictionary or holds no embedded stream). When the key is the
// initial name the document's selected index becomes index / 2. Files made
// are registered with the document.
int dpDocLoadCollectionEntry(DPDOC* doc, DPCollectionEntry* entry, DPArray* names, int32_t index,
                             const char* initialName);
// The sort order (for the library's shell sort): the fields of the entries'
// sort specification in their /CI dictionaries, then the names ignoring case.
int dpCollectionCompareEntries(const void* a, const void* b);
// 1 when the document has at least one collection entry.
int dpDocHasCollectionFiles(DPDOC* doc);
// Frees every member document and the entry array; the temporary files go
// with the document's own list.
void dpDocFreeCollection(DPDOC* doc);
// The portfolio whose member document this is, or none.
DPDOC* dpDocGetCollectionParent(DPDOC* doc);
// Saves a portfolio: every opened member PDF is saved with the same options
// and re-embedded (in the header and footer mode, every member PDF is
// re-embedded from its PDF path), then the portfolio itself is written to
// the path as a collection save, which does not come back here. 0 or the
// error code.
int dpDocSaveCollection(const char* path, DPDOC* collection, int pagesUntouched, int keepEdits,
                        int fontsUntouched, int hasResourcePages, DPTLineBuilder* builder);
