// Glyph clusters: the glyphs shaping made for one single-character text
// object, kept as a heap list the object owns, read by the renderer, the
// bidi code and the writer of shaped text.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPTLine;
struct DPVisObj;

struct DPGlyphCluster {
    float xOffset, yOffset;    // from the pen, glyph space units
    float xAdvance, yAdvance;  // pen advance after the glyph
    uint8_t flags;             // run flags from shaping
    uint32_t gid;
    uint32_t cid;
    DPGlyphCluster* next;
};

// The shared empty cluster: cleared and returned; never freed.
DPGlyphCluster* dpClusterGetEmpty();
// Appends a glyph (cid 0: the CID whose CIDToGID entry is the glyph id) to
// the object's list; 0, or error 4 when memory runs out.
int dpTextAddClusterGlyph(DPVisObj* text, uint32_t cid, uint32_t gid, uint8_t flags, float xOffset,
                          float yOffset, float xAdvance, float yAdvance);
// Accessors; all accept none.
DPGlyphCluster* dpTextGetClusters(DPVisObj* text);
DPGlyphCluster* dpTextGetCluster(DPVisObj* text, int32_t n);
DPGlyphCluster* dpClusterGetNext(const DPGlyphCluster* cluster);
float dpClusterGetX(const DPGlyphCluster* cluster);
float dpClusterGetAdvance(const DPGlyphCluster* cluster);
// Sums of the x and y advances over the list.
void dpClustersGetAdvance(const DPGlyphCluster* list, float* x, float* y);
float dpTextGetClusterYOffset(DPVisObj* text);
uint32_t dpClusterGetGID(const DPGlyphCluster* cluster);
uint32_t dpClusterGetCID(const DPGlyphCluster* cluster);
// Sets the cid; the old one.
uint32_t dpClusterSetCID(DPGlyphCluster* cluster, uint32_t cid);
// Sets cid and glyph id, each cut to 16 bits.
void dpClusterSetGlyph(DPGlyphCluster* cluster, uint32_t cid, uint32_t gid);
int dpClusterGetFlags(const DPGlyphCluster* cluster);
// The first cluster has glyph id 0.
int dpTextHasMissingGlyph(DPVisObj* text);
// Bidi processing is on, the object has clusters and its first character is
// not white space.
int dpTextIsShaped(DPVisObj* text);
// The glyphs as a new heap run (caller frees), none without clusters; the OR
// of the clusters' flags in `flags` when given.
CharString* dpTextClustersToCharString(DPVisObj* text, int* flags);
// A debug text of the list (static, at most 511 characters).
const char* dpClustersToStr(const DPGlyphCluster* list);
// Frees the object's clusters (never the shared empty one) and clears its
// list.
void dpTextFreeClusters(DPVisObj* text);
// 1 while any cluster block made by dpTextAddClusterGlyph is not freed yet.
int dpTextClustersLive();
// The same for every character of a text line / of the lines from `line`
// up to the first line of the next paragraph. Text lines do not hold their
// characters yet: error 26.
void dpTLFreeClusters(DPTLine* line);
void dpTLParaFreeClusters(DPTLine* line);
