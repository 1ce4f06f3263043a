// The style object: section templates, markup, font bands and the output
// map of an output format. Only what the document layer reaches is declared
// so far.
#pragma once

struct KVNOutputMap;
struct StyleObject;

// The style's output map (borrowed); null for none.
KVNOutputMap* styleGetOutputMap(StyleObject* style);
