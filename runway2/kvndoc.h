// The runway's view of one PDF document. The runway context needs only the
// fields below so far; the document layer adds the rest.
#pragma once

struct KVNOutputMap;
struct Runway;

struct KVNDoc {
    KVNOutputMap* outputMap;  // of the template expansion in progress
    Runway* runway;           // owns the document's configuration
};
