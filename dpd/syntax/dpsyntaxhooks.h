// The services of higher modules that values, strings, dictionaries and the
// parse context call: CMap code lengths and font-name normalisation, the deep
// copy between documents, the writer's text of a value, the page's graphics
// state under cm, and the release of the CMaps a parse context holds. The
// engine installs them at start-up; until then each call answers as the
// service does while it is not built (error 26) rather than reaching up the
// layers.
#pragma once

#include <cstdint>

#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"

struct DPCMap;

struct DPSyntaxHooks {
    int (*cmapCodeLength)(const DPCMap* cmap, int firstByte);
    int (*fontNormaliseName)(void* context, char* out, const char* name, char* family, int flag);
    int (*objDeepCopy)(DPDOC* dst, DPDOC* src, const DPObj* value, DPObj* out, int flag);
    // flag 1 writes the value as an element of a container (an indirect one as a reference).
    char* (*objToBuffer)(DPDOC* doc, const DPObj* value, int flag, uint64_t* length);
    void (*pageConcatMatrix)(DPPage* page, const DPMatrix* m);
    // Drops the CMaps a parse context's slots hold and empties the slots.
    void (*releaseCMaps)(DPParseContext* ctx);
};

// Installs a copy of the hooks; null removes them all.
void dpSyntaxSetHooks(const DPSyntaxHooks* hooks);
// The hooks installed; a field not installed is null.
const DPSyntaxHooks* dpSyntaxGetHooks();
