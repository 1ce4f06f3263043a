// The commands that work through the runway: a runway and a runway
// document over a file, made in two steps (a command may configure the
// runway before the document is opened) and freed together.
#pragma once

#include <cstdint>
#include <vector>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct FindObject;
struct KVNDoc;
struct Runway;

class PbRunwayDoc {
public:
    PbRunwayDoc() = default;
    ~PbRunwayDoc();
    PbRunwayDoc(const PbRunwayDoc&) = delete;
    PbRunwayDoc& operator=(const PbRunwayDoc&) = delete;

    // Makes the runway: false after printing "runway error=CODE message".
    bool makeRunway();
    // Opens the file (its engine document, then the runway document over
    // it with the feature word; the runway made first when it is not):
    // false after printing "PATH error=CODE message".
    bool open(const char* path, const std::vector<ichar>& password, uint32_t features);

    Runway* runway = nullptr;
    DPDOC* engine = nullptr;
    KVNDoc* doc = nullptr;
};

// A find over the document for the UTF-8 pattern (case, whole words and
// wildcards as asked), over pages A-B (from 1) when `pages` gives them,
// else over the whole document; the caller frees it (kvnFindFree). None
// after printing "error=CODE message" (an invalid range: 19 "Invalid page
// range - A-B").
FindObject* pbMakeFind(KVNDoc* doc, const char* pattern, bool matchCase, bool words, bool wild,
                       const char* pages);
