// Captions and headlines of a page: the scored caption candidates of every
// picture (left, right, above, below or inside it), their assignment to
// pictures, the release of caption-entity galleys no picture took, the
// headline entity for galleys set in heading fonts, and the split of a
// galley's first paragraphs into a galley of their own.
#pragma once

#include <cstdint>

struct DItem;
struct DPRect;
struct Galley;
struct KVNPage;

// Where a candidate was found.
enum : uint8_t {
    KVN_CAPTION_LEFT = 1,
    KVN_CAPTION_RIGHT = 2,
    KVN_CAPTION_ABOVE = 4,
    KVN_CAPTION_BELOW = 8,
    KVN_CAPTION_INSIDE = 16,
    KVN_CAPTION_SHARED = 0x20,  // a copy taken from an overlapping picture
};

// One scored caption candidate of a picture; a picture's list is singly
// linked, newest first, and owned by the picture.
struct CaptionCandidate {
    Galley* galley;  // borrowed
    float score;     // larger is better
    uint8_t kind;    // KVN_CAPTION_*
    CaptionCandidate* next;
};

// Builds every picture's candidate list (at most two each), freeing any
// earlier lists. Pictures without an image object and background pictures
// get none. 0 or the error code (4 "Caption").
int pageFindCaptions(KVNPage* page);
// Decides which candidate galley captions which picture: each chosen galley
// gets the picture and Line flag 0x40000 on each paragraph's first line;
// every list then holds only the galleys that captions it, and its count
// equals its length. 0 or the error code.
int pageAssignCaptions(KVNPage* page);
// Chain heads whose entity links to an image but that no picture took are
// given the next entity their font rules allow, pass by pass. 0.
int captionsReleaseUnattached(KVNPage* page);
// Galleys whose every paragraph starts in a heading font (and that are no
// caption) get the entity. 0.
int pageMarkHeadlines(KVNPage* page, int32_t entity);

// Splits the galley's first n paragraphs into a new galley of the page:
// with one paragraph *front is the galley itself and *rest null; else
// *front the new galley and *rest the galley, which keeps the others and
// its chain links. 0 or the error code (4).
int galleySplitFront(Galley* galley, int32_t n, Galley** front, Galley** rest);
// 1 and the score of the first candidate node of the galley found in its
// page's caption lists; else 0 with *score 0.
int galleyCaptionScore(const Galley* galley, float* score);
// The picture's candidate node of the galley, or null.
CaptionCandidate* pictureFindCaption(const DItem* picture, const Galley* galley);
// Frees a candidate list (null allowed).
void captionListFree(CaptionCandidate* list);
// Frees every picture's list and zeroes its count.
void pageFreeCaptions(KVNPage* page);
// A galley merged into `kept` leaves every list: its nodes name `kept`
// instead, or go where `kept` is listed already (counts follow the lists).
void captionsForgetGalley(KVNPage* page, const Galley* gone, Galley* kept);
// 1 when no line of a galley overlapping the region blocks it, else 0 and
// the first blocking galley in *blocker (may be null).
int captionPathClear(KVNPage* page, const DPRect* region, Galley** blocker);
