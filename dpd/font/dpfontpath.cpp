// The glyph-path record and its accessors.
#include "dpd/font/dpfontpath.h"

#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"

namespace {

// Segments and hints of one glyph fit one block; large glyphs chain more.
constexpr uint64_t kArenaBlock = 32 * 1024;

}  // namespace

// Creates the record together with the arena it owns, or nothing: when the arena cannot be made,
// the record is released again.
DPFontPath* dpFontPathCreate(DPPage* page, DPDict* fontDict) {
    auto* fp = static_cast<DPFontPath*>(kvnMalloc(sizeof(DPFontPath), " DPFontPath"));
    if (!fp) return nullptr;
    // Zeroing makes the pointers null and the counts 0, so a new record reads as an empty path.
    memset(fp, 0, sizeof *fp);
    fp->arena = kvnChainCreate(kArenaBlock);
    if (!fp->arena) {
        free(fp);
        return nullptr;
    }
    fp->page = page;
    fp->fontDict = fontDict;
    return fp;
}

// Frees the arena and the record; the page, font dictionary, visual and character data are left to
// their owners.
void dpFontPathFree(DPFontPath* fp) {
    if (!fp) return;
    kvnChainDestroy(fp->arena);
    free(fp);
}

// Prepares the record for another glyph. Pointers into the arena must be cleared along with it, or
// they would refer to recycled memory. Page, font dictionary, state, position, visual, character
// data and the scales are kept.
void dpFontPathReset(DPFontPath* fp) {
    if (!fp) return;
    kvnChainReset(fp->arena);
    fp->pathObject = nullptr;
    fp->composite = nullptr;
    fp->segHead = fp->segTail = nullptr;
    fp->hStems = fp->vStems = nullptr;
    fp->hStemCount = fp->vStemCount = 0;
    fp->blueValues = nullptr;
    fp->blueCount = 0;
}

// A null record gets a static array, zeroed on each such call, so callers can use the result
// unchecked. Values written there are lost at the next null call.
int32_t* dpFontPathGetState(DPFontPath* fp) {
    static int32_t shared[3];
    if (fp) return fp->state;
    memset(shared, 0, sizeof shared);
    return shared;
}

void dpFontPathSetVisual(DPFontPath* fp, DPVisObj* visual) {
    if (fp) fp->visual = visual;
}

DPVisObj* dpFontPathGetVisual(DPFontPath* fp) { return fp ? fp->visual : nullptr; }

void dpFontPathSetCharData(DPFontPath* fp, void* data) {
    if (fp) fp->charData = data;
}

void* dpFontPathGetCharData(DPFontPath* fp) { return fp ? fp->charData : nullptr; }

void dpFontPathGetPosition(DPPoint* out, const DPFontPath* fp) {
    if (out && fp) *out = fp->position;
}

void dpFontPathSetPosition(DPFontPath* fp, const DPPoint* point) {
    if (fp && point) fp->position = *point;
}

// Hands out the record's own array, not a copy, so it must not be used after a reset or free. Each
// output may be null; a null record leaves them untouched, so callers should initialise them.
void dpFontPathGetBlueZones(const DPFontPath* fp, int32_t** values, int32_t* count, float* scale) {
    if (!fp) return;
    if (values) *values = fp->blueValues;
    if (count) *count = fp->blueCount;
    if (scale) *scale = fp->blueScale;
}

void dpFontPathGetVStems(const DPFontPath* fp, DPPoint** values, int32_t* count, float* scale) {
    if (!fp) return;
    if (values) *values = fp->vStems;
    if (count) *count = fp->vStemCount;
    if (scale) *scale = fp->vStemScale;
}

void dpFontPathGetHStems(const DPFontPath* fp, DPPoint** values, int32_t* count, float* scale) {
    if (!fp) return;
    if (values) *values = fp->hStems;
    if (count) *count = fp->hStemCount;
    if (scale) *scale = fp->hStemScale;
}
