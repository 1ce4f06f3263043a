// Page resources, content and parsing into the display list: the resource
// look-ups the content operators use (form resources and inheritance
// included), temporary resources, the parse of a page's /Contents with its
// finishing passes, extra streams parsed into separate lists, and resetting
// a page's list.
#pragma once

#include <cstdint>

#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct DPVisObj;
struct DPColour;

// Resource look-ups; none for no page. The search runs through the form
// resources from the innermost form outwards, then the page's resources,
// then the Resources of each /Parent ancestor (one without Resources ends
// it). References are resolved.
DPObj* dpPageGetResource(DPPage* page, const char* category, const char* name);
// The same; also gives the Resources dictionary that held the name.
DPObj* dpPageLookupResourceDict(DPPage* page, const char* category, const char* name, DPDict** found);
// The font dictionary; error 35 for a value that is no dictionary.
DPDict* dpPageGetFontResource(DPPage* page, const char* name);
// The XObject stream; error 35 for a value that is no stream.
DPStream* dpPageGetXObjectResource(DPPage* page, const char* name);
// The name under which the object is listed: form resources innermost
// first, then the page's resources.
DPName* dpPageFindResourceName(DPPage* page, const char* category, const DPObj* obj);
// Stores the value under the key in the category of the page dictionary's
// own Resources (the page's resources when it has none); 0 or the error code.
int dpPageAddResourceObj(DPPage* page, const char* key, const DPObj* value, const char* category);
// Adds a reference to the object / the value as a temporary resource of the
// category in the page's resources; the name text, or none.
const char* dpPageAddTmpResource(DPPage* page, DPDOC* doc, DPObjId id, const char* category);
const char* dpPageAddTmpResourceValue(DPPage* page, DPDOC* doc, const DPObj* value, const char* category);
// The temporary name already given to the object, or none.
const char* dpPageFindTmpResourceName(DPPage* page, DPObjId id, const char* category);
// Moves the temporary resources into the page's resources and stores them as
// its /Resources; 0 or the error code.
int dpPageFlushTmpResources(DPPage* page);
// The form-resource stack. A push beyond its 50 entries records error 20
// "Too many nested forms" and leaves the stack as it was.
int dpPagePushFormResources(DPPage* page, DPDict* form);
void dpPagePopFormResources(DPPage* page);
// The page's resources hold a "Para" dictionary (a non-empty one).
int dpPageHasPara(DPPage* page);
int dpPageHasParaDict(DPPage* page);
// Calls the callback with (key, value, user) for each font of the Resources
// (or, without a Font dictionary, of the Resources of each /Parent ancestor of
// the node), then of the Resources of its form XObjects, each font dictionary
// and Resources dictionary once; 0 or the callback's nonzero result.
int dpResDictEnumFonts(DPDict* resources, DPDict* parentNode, DPDictEnumProc callback, void* user);

// Parsing. A page is parsed once; a failing parse still marks it parsed,
// so its failure is reported to the first caller only. A successful parse
// clears the error slot. 0 or the error code.
int dpPageParse(DPPage* page);
int parsePage(DPPage* page);
// The first object of the display list, parsing first when needed; status
// gets the parse result (0 when no parse was needed).
DPVisObj* dpPageGetFirstVisual(DPPage* page, int* status);
// The first object of a separate list parsed from the stream with the page's
// resources and graphics machinery, in the arena, the matrix concatenated
// first; none on failure, error 36 when the page is not parsed yet.
DPVisObj* dpPageParseExtraStream(DPPage* page, DPStream* stream, KVNChain* arena, const DPMatrix* matrix,
                                 const DPColour* fill);
// Resets the graphics-state stack and the group and mark stacks; with
// alsoList the object arena and the list too.
void dpPageResetVisualList(DPPage* page, int alsoList);
// Back to unparsed with an empty list.
void dpPageUnparse(DPPage* page);
void dpPageResetGStateStack(DPPage* page);
// 1 when the parse stopped before the end of the content (the display list
// misses part of the page: it must never replace the page's content). The
// warning tells why when the parse itself answered 0; none otherwise.
int dpPageIsIncomplete(DPPage* page);
// A word of the parsed content had no handler yet (it ran through a
// stand-in): the list misses what it draws.
int dpPageHasMissingContent(DPPage* page);
const char* dpPageGetParseWarning(DPPage* page, int* code);

DPParseContext* dpPageGetParseContext(DPPage* page);
void dpPageResetMarking(DPPage* page);
void* dpPageSaveMarking(DPPage* page, int32_t* index);
void dpPageRestoreMarking(DPPage* page, void* snapshot, int32_t index);
// The object arena and the text-line arena; the setters also point the parse
// context's allocations at the new arena.
KVNChain* dpPageGetChainBuff(DPPage* page);
void dpPageSetChainBuff(DPPage* page, KVNChain* arena);
KVNChain* dpPageGetTLineChainBuff(DPPage* page);
void dpPageSetTLineChainBuff(DPPage* page, KVNChain* arena);

// Frees text from rectangular clips that barely cut its glyphs, over the
// list from first and into non-clip groups; 1 when something changed.
int dpPageUnwrapTextClips(DPPage* page, DPVisObj* first);

// Page layout analysis, registered at start-up by the layer that owns it and
// run after a parse when column detection is on.
struct DPPageAnalysisHooks {
    int (*computeTables)(DPPage* page);
    int (*findTextGaps)(DPPage* page);
};
void dpSetPageAnalysisHooks(const DPPageAnalysisHooks* hooks);
