// The commands that work through the runway: a runway and a runway
// document over a file, made in two steps (a command may configure the
// runway before the document is opened) and freed together.
#pragma once

#include <cstdint>
#include <vector>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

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
