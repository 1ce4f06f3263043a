// Font commands: the document's fonts and the installed font files listed
// (with previews of the installed faces), the Unicode-to-glyph maps the
// engine holds, named fonts subset to character sets, and one font made to
// stand for every use of its name. The two listings share one writer.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPFontList;
struct EzxmlNode;

// What one listing writes (see dumpXMLFontList).
struct TSFontListRequest {
    const char* pathPrefix;  // directory mode: the folder whose files are listed
    DPFontList* fonts;
    int32_t count;
    int32_t subsets;        // every font dictionary alone, with glyph count and embedding
    int32_t directoryMode;  // installed files: filtered by and reported with their path
    int32_t listChars;      // the characters each font maps
    int32_t uids;           // fonts of one name kept apart by their unique ids
    int32_t preview;        // a PNG image of each face
    int32_t width, height;
    const char* previewDir;  // none: beside each font file
};

// One row of a listing, built by listFontsCom.
struct TSFontRow {
    char name[128];       // the entry's name; without subsets its subset tag dropped
    char cleanName[128];  // the normalised name
    char family[128];
    int32_t index;  // the entry in the font list
};

// The rows of a font list, sorted by clean name and then family; without
// subsets and ListChars one row per name and font file (with uids, per
// name, file and unique id). A new array (caller frees with free()) and its length in `rows`; none
// for an empty list or when memory runs out (4 recorded).
TSFontRow* listFontsCom(DPFontList* list, int32_t count, int subsets, int listChars, int uids,
                        int32_t* rows);

// Writes the request's fonts as Font children of `parent` with the
// attribute numFonts. A directory listing works on the scratch document
// `*scratch` (replaced by a fresh one every five fonts written, so the
// memory of the fonts loaded for it is given back). 0 or the error code.
int dumpXMLFontList(ServerContext* ctx, EzxmlNode* parent, const TSFontListRequest* request,
                    struct KVNDoc** scratch);

// Hands the folders to the engine and loads the installed-font list into
// the engine document of `doc` (it keeps and owns the list). A list that
// cannot be loaded is the error: 0 or the code.
int tsLoadSystemFontList(ServerContext* ctx, struct KVNDoc* doc, DPFontList** list, int32_t* count,
                         const char* const* dirs, int32_t dirCount);

// The installed fonts of the folders (none: the configured ones) as a
// SystemFonts element and Font elements in `currentResult`, on a scratch
// document of the new-document template; the engine's font folders are put
// back afterwards. With `preview` a PNG of each face of `width` x `height`
// in `previewDir` (none: beside the font file). 0 or the error code.
int tsListSystemFonts(ServerContext* ctx, const char* const* dirs, int32_t dirCount, int listChars,
                      int preview, int32_t width, int32_t height, const char* previewDir);

// Handlers of the command table (see tsdispatch.h): "Doc Fonts", "Disc
// Fonts", "UniGidMaps", "SubsetDocFonts" and "ConsolidateFonts". None adds
// a Status of its own.
int tsDocFonts(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int discFontsToXML(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsUniGidMaps(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsSubsetDocFonts(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsConsolidateFonts(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
