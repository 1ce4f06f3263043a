// Visual objects: the records of a page's display list (a tree of painted
// items, marked-content points and groups, in paint order) and every
// operation on one object, on the tree (walking, parents, editing, copying,
// numbering, OID strings) and on groups (the open-group stack of a page being
// interpreted, wrapping, dissolving, clipping and group quads).
//
// Objects are carved from the page's object arena and die with it; only
// decoded image samples live on the heap. Links are written only through the
// operations here, each of which bumps the process-wide change counter
// (dpVisChangeCountGet), so that a cached parent is trusted only while its
// stamp equals the counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPPathSeg;
struct DPPicInfo;
struct DPTLine;
struct DPFont;
struct DPGlyphCluster;

// Kinds of visual objects (the kind byte). A page's list root reads kind 0.
// FormStart, TextGalley and Interactive Form are creation kinds only: they
// choose a group record, whose kind byte reads DP_VIS_GROUP.
enum : uint8_t {
    DP_VIS_TEXT = 1,
    DP_VIS_PATH = 2,
    DP_VIS_IMAGE = 3,
    DP_VIS_INLINE_IMAGE = 6,
    DP_VIS_FORM_START = 7,
    DP_VIS_FORM_END = 8,
    DP_VIS_BDC = 9,
    DP_VIS_BMC = 10,
    DP_VIS_MP = 11,
    DP_VIS_DP = 12,
    DP_VIS_EMC = 13,
    DP_VIS_GROUP = 16,
    DP_VIS_TEXT_GALLEY = 17,
    DP_VIS_CONTROL = 18,
};

// Group kinds. The painting kinds (Select, Shade, Form, Text, Arrows, Border,
// Signature) count as one drawn object; Clip and Control groups are
// transparent containers; kind 6 is a VanduGroup group while it is open.
enum : uint8_t {
    DP_GROUP_PLAIN = 0,
    DP_GROUP_SELECT = 1,
    DP_GROUP_CLIP = 2,
    DP_GROUP_SHADE = 3,
    DP_GROUP_FORM = 4,
    DP_GROUP_TEXT = 5,
    DP_GROUP_VANDU_OPEN = 6,
    DP_GROUP_CONTROL = 7,
    DP_GROUP_ARROWS = 8,
    DP_GROUP_BORDER = 9,
    DP_GROUP_SIGNATURE = 10,
};

// Marks of an object: the top bit marks an object absorbed into a text line
// (counts and collections skip it); bit 0 survives when marks are cleared.
enum : uint8_t { DP_VIS_MARK_TLINE = 0x80, DP_VIS_MARK_KEEP = 0x01 };

// Guide flags of a path with all of these set: the page's margin frame.
enum : uint8_t { DP_GUIDE_MARGIN_FRAME = 0x38 };

// The common header of every kind.
struct DPVisObj {
    uint8_t kind;
    uint8_t hidden;      // hidden by an editing command
    uint8_t suppressed;  // left out of drawing and of the rewritten content
    uint8_t locked;      // locked against editing
    uint8_t blendMode;
    uint8_t marks;
    DPDict* ocDict;  // optional-content dictionary governing visibility
    DPName* intent;  // rendering intent current at creation
    DPRect bbox;     // in page space
    DPQuad quad;     // rotated box in page space
    // Marked-content kinds: the tag; painted kinds: the innermost enclosing
    // tag at creation; any kind: a private property dictionary.
    DPObj props;
    int16_t ordinal;       // paint-order number; -1 when cleared
    uint32_t id;           // object id
    DPDict** extGStates;   // ExtGState snapshot, outermost first
    int16_t extGStateTop;  // innermost index; -1 without snapshot
    uint8_t opacityMode;   // 1: opacity set explicitly
    float opacity;
    DPVisObj* next;        // next sibling
    DPVisObj* prev;        // previous sibling; a first child's group; the root for the first object
    uint64_t parentStamp;  // change counter when `parent` was cached
    DPVisObj* parent;      // cached parent group
};

// Text flags.
enum : uint16_t { DP_TEXT_FLAG_SUPPRESSED = 0x0001 };

struct DPTextObj : DPVisObj {
    CharString* chars;  // one entry per char code
    DPFont* font;
    float textSize;   // page-space length of one unit of text-space height
    float fontSize;   // Tf
    float hScale;     // Tz, percent
    DPDict* attribs;  // TextAttribs current when shown
    uint16_t textFlags;
    uint16_t editStamp;
    // Colours out of line: records that other texts may share, so never
    // written through; a change installs a new record (dpTextSetFill,
    // dpTextSetStroke). Never none: a new object points at a shared empty
    // record.
    DPColour* fill;
    DPColour* stroke;
    KVNChain* colourArena;  // where its new colour records are made; none: the heap
    uint8_t colourOwned;    // heap records it frees with itself: 1 fill, 2 stroke
    float lineWidth;
    uint8_t lineJoin;
    uint8_t lineCap;
    uint8_t renderMode;     // low four bits the PDF render mode; 0x10 a private mark
    uint8_t clipTextCount;  // the page's clip-text count when shown: the run number
    uint8_t lineBreaks;
    uint16_t galleyId;
    DPMatrix textMatrix;  // in page space
    void* decoration;     // underline and strike record of the text engine
    float charSpacing;
    float wordSpacing;
    float rise;
    float vanduFontSize;
    float tabCount;
    DPDict* para;
    // The text engine's: split parts (owned by the first part, never in the
    // display list), glyph clusters from shaping (heap, owned), and layout
    // state. A copy never shares the parts or clusters of its source.
    DPTextObj* nextPart;
    DPGlyphCluster* clusters;
    DPQuad firstPartQuad;  // the first part's quad while split
    int32_t splitOffset;   // index of the part's first char in the whole
    uint8_t fakeBold;
    uint8_t runDirection;  // 0 left to right, 1 right to left
    uint8_t charStyleNum;  // the translation export's character style, 0 none
    float appliedCharSpacing;
    float appliedWordSpacing;
};

// Paint ops of a path (the values 18 to 23 clip; 18 and 19 only clip).
enum : uint16_t {
    DP_PAINT_FILL_STROKE = 1,
    DP_PAINT_EOFILL_STROKE = 3,
    DP_PAINT_FILL = 5,
    DP_PAINT_EOFILL = 6,
    DP_PAINT_END = 10,
    DP_PAINT_STROKE = 15,
    DP_PAINT_SHADE_FILL = 17,
    DP_PAINT_CLIP = 18,
    DP_PAINT_EOCLIP = 19,
    DP_PAINT_FS_CLIP = 20,
    DP_PAINT_EOS_CLIP = 21,
    DP_PAINT_FILL_CLIP = 22,
    DP_PAINT_EOFILL_CLIP = 23,
};

struct DPPathObj : DPVisObj {
    uint16_t paintOp;
    uint8_t mergeMark;
    uint8_t patternMark;  // 128: pending
    DPColour* savedFill;  // previous fill colour, in the page arena
    float nominalLineWidth;
    float lineWidth;
    float minLineWidth;
    float flatness;
    float miterLimit;
    uint8_t lineJoin;
    uint8_t lineCap;
    uint8_t markedContent;  // nonzero: marked for redaction (written inside /Redact BMC)
    uint8_t guideFlags;     // nonzero: a guide line
    DPObj* guideEntry;      // the number that stores the guide's position
    float dashPhase;
    DPArray* dash;
    DPMatrix transform;    // applied since painting
    DPMatrix paintMatrix;  // in force when painted
    DPPathSeg* segs;       // page space
    DPColour fill;
    DPColour stroke;
};

// Image and InlineImage. The image-information record is held by reference
// (the image module owns its layout).
struct DPImageObj : DPVisObj {
    DPObj stream;
    DPStream* inlineStream;
    DPStream* xobject;  // its dictionary carries the PicInfo cache entry
    DPObj* opi;
    DPName* resName;
    DPPicInfo* info;
    DPMatrix loadMatrix;  // the image matrix when the image was loaded
    DPVisObj* linked;     // next image of a combined run of thin images
    // The mask image chained to it (its SMask or Mask stream read as grey)
    // and the arena that holds it; none until dpImageChainMask reads it.
    DPVisObj* maskImage;
    KVNChain* maskArena;
};

struct DPGroupObj : DPVisObj {
    uint8_t groupKind;
    DPMatrix matrix;
    DPDict* dict;  // private properties of a VanduGroup group
    DPMatrix sigTransform;
    int32_t clipImageWrapper;  // 1 on the Select group around a clipped image
    DPVisObj* firstChild;
};

// A galley: a text frame holding a run of text lines. Its Galley dictionary
// is the group's `dict`; the matrix is its first char's text matrix.
struct DPTextGroupObj : DPGroupObj {
    uint8_t vAlign;   // 'T', 'M', 'B', 'F'; 0 reads 'T'
    uint8_t laidOut;  // cleared whenever linked in as part of a run
    int32_t galleyId;  // 0 while it has none
    DPTLine* firstLine;
    DPVisObj* nextGalley;       // the page's galley list, newest first
    double rotation;            // degrees the chain is turned upright by, 0 upright
    int32_t uprightCount;       // nested callers holding the chain upright
    uint8_t savedPageRotation;  // the page's rotation code, held while upright
    int32_t layoutCount;
    uint8_t deleted;   // deletion journalled: no mark is written
    int32_t existing;  // 1 when it came from a mark of the saved document
    int32_t nextId;
    int32_t prevId;
    DPTLine* spare;  // empty lines kept for reuse, linked by next
    int32_t spareCount;
    uint8_t findState;
    int32_t fontsChanged;
    double textScale;     // autofit's scale; 0 or 1 none
    double leadingScale;  // autofit's leading factor; 0 none
    DPQuad savedQuad;     // the quad before autofit changed it
    int32_t headerPosition;  // a placed header's position code; 0 for other galleys
};

struct DPFormGroupObj : DPGroupObj {
    DPStream* form;
    DPName* resName;
    int32_t changed;
    DPDict* widget;
    void* fieldAppearance;
    void* formState[2];
    float scale;  // 1.0 at creation
    DPMatrix formMatrix;
};

// The record of creation kind 18; made by no operation of the engine.
struct DPControlGroupObj : DPGroupObj {
    void* control[4];
};

// BDC, BMC, MP and DP; the tag is in `props`.
struct DPMarkObj : DPVisObj {
    DPObj properties;   // inline dictionary or name of a Properties resource
    DPDict* resources;  // where a named Properties resource was found
};

// ---------------------------------------------------------------------------
// One object

// A new zeroed object of the kind's record (7, 17, 18 read 16) from the arena
// (the tagged allocator without one): extGStateTop -1, opacity 1, the next
// visual id. None for a kind without a record or without memory.
DPVisObj* dpVisObjCreate(KVNChain* arena, uint8_t kind, DPDict* ocDict);
const char* dpVisObjGetTypeName(const DPVisObj* obj);  // "(null)" for none
uint8_t dpVisObjGetType(const DPVisObj* obj);          // 0 for none
// Pointers to the box and quad; a shared zeroed one for none.
DPRect* dpVisObjGetBBox(DPVisObj* obj);
DPQuad* dpVisObjGetQuad(DPVisObj* obj);
void dpVisObjSetBBox(DPVisObj* obj, const DPRect* rect);
void dpVisObjSetQuad(DPVisObj* obj, const DPQuad* quad);
// Copies the common header (flags, optional content, boxes, properties,
// snapshot, links) but keeps the target's kind, which names its record;
// nothing when either is missing.
void dpVisObjCopyHeader(DPVisObj* target, const DPVisObj* source);
// Text matrix, path transform, image matrix or group matrix; none otherwise.
DPMatrix* dpVisObjGetMatrix(DPVisObj* obj);
DPObj* dpVisObjGetPropsObj(DPVisObj* obj);
DPTextObj* dpVisObjAsText(DPVisObj* obj);
DPPathObj* dpVisObjAsPath(DPVisObj* obj);
DPGroupObj* dpVisObjAsGroup(DPVisObj* obj);
DPDict* dpVisObjGetOC(const DPVisObj* obj);
// Image: its XObject's VanduAlignV / VanduAlignH; Select group: its group
// dictionary's; otherwise and by default 'M' and 'C'.
int32_t dpVisObjGetAlignV(DPVisObj* obj);
int32_t dpVisObjGetAlignH(DPVisObj* obj);
// The object when it is an Image or InlineImage (isXObject: kind 3), else none.
DPVisObj* dpVisObjGetImage(DPVisObj* obj, int* isXObject);
// A comparison hook that keeps the given order (always 0), and one that does
// nothing.
int dpVisObjCompareStub(const void* a, const void* b);
void dpVisObjNoop(DPVisObj* obj);
// Stamps a Text object with the document's edit number (its last change);
// page-object undo records nothing, so no snapshot is kept. Other objects
// and none: nothing.
void dpDocRecordVisObjUndo(DPDOC* doc, DPVisObj* obj);
int32_t dpVisObjGetOrdinal(const DPVisObj* obj);
void dpVisObjSetOrdinal(DPVisObj* obj, int32_t ordinal);
DPVisObj* dpVisObjGetNext(const DPVisObj* obj);
DPVisObj* dpVisObjGetPrev(const DPVisObj* obj);

// Private properties, looked up through the dictionary's Parent chain.
DPObj* dpVisObjGetProp(DPVisObj* obj, const char* key);
int32_t dpVisObjGetIntProp(DPVisObj* obj, const char* key);
int32_t dpVisObjGetIntPropDef(DPVisObj* obj, const char* key, int32_t def);
float dpVisObjGetRealProp(DPVisObj* obj, const char* key, float def);
// Stores the value (a first store makes the dictionary, with Parent null; an
// equal value found through the chain changes nothing); 0 or the error code.
int dpVisObjSetProp(DPDOC* doc, DPVisObj* obj, const char* key, const DPObj* value);
int dpVisObjSetIntProp(DPDOC* doc, DPVisObj* obj, const char* key, int32_t value);
int dpVisObjSetRealProp(DPDOC* doc, DPVisObj* obj, const char* key, float value);

// Flags.
int dpVisObjIsHidden(DPPage* page, DPVisObj* obj);
// On a group: its own flag only for painting kinds; every descendant.
void dpVisObjSetHidden(DPVisObj* obj, int flag);
int dpVisObjIsSuppressed(const DPVisObj* obj);
void dpVisObjSetSuppressed(DPVisObj* obj, int flag);
int dpVisObjIsLocked(const DPVisObj* obj);
// The margin frame is never unlocked; locking a Text group leaves its chars.
void dpVisObjSetLocked(DPVisObj* obj, int flag);

// Type tests; all answer 0 for no object.
int dpVisObjIsImage(const DPVisObj* obj);
int dpVisObjIsMarkedContent(const DPVisObj* obj);
int dpVisObjIsEndPath(DPVisObj* obj);
int dpVisObjIsClipPath(DPVisObj* obj);
int dpVisObjIsPureClip(DPVisObj* obj);
int dpPathIsClipPaint(DPVisObj* obj);
int dpVisObjIsClipText(DPVisObj* obj);
int dpVisObjIsTextGroup(DPVisObj* obj);
int dpVisObjIsMarking(DPVisObj* obj);
int dpVisObjIsCIDSpan(DPVisObj* obj);
int dpVisObjHasLinkedImage(DPVisObj* obj);
// A text object in a font of the text-line engine (its control characters).
int dpTextRenderModeLocked(DPVisObj* text);

// Decoded image samples (the only heap memory of an object). An inline
// image keeps its main samples; an XObject image loses its PicInfo cache.
void dpImageFreeData(DPDOC* doc, DPVisObj* obj);
// The next mask image chained to an image, or none: the mask image that
// dpImageChainMask made of its SMask (else its Mask stream), borrowed; it
// goes with the image's samples (dpImageFreeData). A mask image has no mask.
DPVisObj* dpImageGetMaskObj(DPVisObj* obj);
// 1 for an image or inline image carrying a mask image (chained by
// dpImageChainMask), else 0.
int dpVisObjHasMaskImage(DPVisObj* obj);
// Reads the image's SMask or Mask stream into the mask image chained to it,
// once. 0 when the image has its mask image or needs none; else the
// reader's error, and the image stays without one.
int dpImageChainMask(DPPage* page, DPVisObj* obj);
// Frees the mask image chained to the image, if any.
void dpImageUnchainMask(DPDOC* doc, DPVisObj* obj);
// 1 when the image has a colour-key mask (a Mask array).
int dpImageHasColourKeyMask(DPVisObj* obj);
// Releases every image from the object to the end of the list, depth first,
// with the images linked from them.
void dpVisListReleaseImages(DPDOC* doc, DPVisObj* first);

// Rotation of an object in degrees (text matrix, path transform or line,
// quad otherwise); magnitudes below 0.001 read 0.
double dpVisObjGetAngle(DPVisObj* obj);

// Lines of text: the text objects of the array (others dropped) as a new
// array (the caller frees it), line after line, each line sorted along its
// baseline; a line ends where the next object overlaps the previous one
// vertically by less than 75.5 percent of the smaller height. The count in
// becomes the count out; none and 0 when there is no text.
DPVisObj** dpLineBuildFromText(DPVisObj** objects, int32_t* count);
// Sort order of line objects (pointers to object pointers): 1 when the
// first lies further along the first one's baseline.
int visObjRotatedCompareCB(const void* a, const void* b);

// ---------------------------------------------------------------------------
// The tree

DPVisObj* dpPageGetVisListHead(DPPage* page);
// Store a link and bump the change counter.
void dpVisObjSetNext(DPVisObj* obj, DPVisObj* next);
void dpVisObjSetPrev(DPVisObj* obj, DPVisObj* prev);
void dpVisObjClearNext(DPPage* page, DPVisObj* obj);
void dpVisObjDetach(DPVisObj* obj);

// Paint order: an object, its children, then its next sibling.
DPVisObj* dpVisObjWalkNext(DPVisObj* obj);
// The next sibling of the nearest ancestor that has one.
DPVisObj* dpVisObjNextUp(DPVisObj* obj);
// The paint-order predecessor; the root for the first top-level object.
DPVisObj* dpVisObjWalkPrev(DPVisObj* obj);
DPVisObj* dpVisObjWalkPrevNoGuides(DPVisObj* obj);
DPVisObj* dpVisListGetLast(DPVisObj* obj);
DPVisObj* dpVisObjGetLastSibling(DPVisObj* obj);
DPVisObj* dpVisObjGetParent(DPVisObj* obj);
// Caches every object's parent; valid until the next link write.
void dpPageCacheVisObjParents(DPPage* page);
// 1 when the object is reachable in the page's tree.
int dpPageHasVisObj(DPPage* page, DPVisObj* obj);
int dpPageFindInDisplayList(DPPage* page, DPVisObj* obj);

// Editing. With an object after which to insert and no object, the list is
// cut after it (a top-level object cut so becomes the page's last).
void dpVisListInsertAfter(DPPage* page, DPVisObj* after, DPVisObj* obj);
void dpVisListInsertRunAfter(DPPage* page, DPVisObj* after, DPVisObj* first, DPVisObj* last);
// As dpVisListInsertAfter; without an object to insert after, the object goes
// in front of the reference (a Text object in front of a Text group's first
// char becomes the group's first child).
void dpVisListLinkAfter(DPPage* page, DPVisObj* after, DPVisObj* obj, DPVisObj* reference);
// Links the objects into a sibling chain; its first object, or none.
DPVisObj* dpVisListFromArray(DPVisObj** objects, int32_t count);
// Unlinks the object; a clip path takes its Clip group with it, the clipped
// objects taking the group's place. A removed Text object loses its links;
// other kinds keep `next` readable.
void dpVisListRemove(DPPage* page, DPVisObj* obj);
// As dpVisListRemove without dissolving the clip group of a clip path.
void dpVisObjUnlink(DPPage* page, DPVisObj* obj);
// Removes the siblings after the object up to (not including) end.
void dpVisListRemoveRange(DPPage* page, DPVisObj* obj, DPVisObj* end);
// A detached copy in the arena (keeping the source's id), or none.
DPVisObj* dpVisObjCopy(DPPage* page, KVNChain* arena, DPVisObj* obj, int withChildren);
// Copies of the object and its following siblings as a new chain; none when
// one cannot be copied.
DPVisObj* dpVisListCopy(DPPage* page, KVNChain* arena, DPVisObj* first);
DPVisObj* dpGroupCopyShallow(DPPage* page, KVNChain* arena, DPVisObj* group);

// Numbering.
void dpPageClearVisObjOrdinals(DPPage* page);
// Root 0, then 1, 2, ... in paint order; the count including the root.
int32_t dpPageNumberVisObjects(DPPage* page);
// Fresh ids for the chain and its descendants; start plus their number.
int32_t dpVisListAssignIds(DPVisObj* first, int32_t start);
int32_t dpVisListCount(DPVisObj* first);
DPVisObj* dpVisListFindById(DPVisObj* first, uint32_t id);
DPVisObj* dpPageFindVisObjById(DPPage* page, uint32_t id);
// A newly allocated array of the quads of the chain's drawn objects (clip
// paths too with mode 1); the caller frees it. None and count 0 when empty.
DPQuad* dpVisListGetQuads(DPVisObj* first, int32_t* count, int mode);

// OID strings: page number (0-based) and object id in base 62
// ("ABC...XYZabc...xyz0123456789", A = 0) joined by "-"; id 0 is left out.
// The first OID asked on a page gives its objects fresh ids in paint order.
enum { DP_OID_STR_SIZE = 16 };
// Writes into a buffer of DP_OID_STR_SIZE bytes.
void dpVisObjGetOidStr(char* out, DPPage* page, DPVisObj* obj);
// 0, or error 36 for a string without "-".
int dpVisObjParseOidStr(const char* text, int32_t* pageNum, uint32_t* id);

// ---------------------------------------------------------------------------
// Groups

// "Select" for none; "*** Unknown ***\n" for kinds 0, 6 and above 10.
const char* dpGroupGetKindName(DPVisObj* group);
int dpVisObjIsGroup(const DPVisObj* obj);
uint8_t dpGroupGetKind(DPVisObj* group);  // 1 for no object
int dpGroupIsClip(DPVisObj* obj);
int dpGroupIsShade(DPVisObj* obj);
int dpGroupIsText(DPVisObj* obj);
int dpVisObjIsFormGroup(DPVisObj* obj);
int dpVisObjIsControlGroup(DPVisObj* obj);
int dpGroupIsPaintingKind(DPVisObj* obj);
int dpGroupIsTextClip(DPVisObj* obj);
int dpGroupIsSynthetic(DPVisObj* obj);
DPVisObj* dpGroupGetFirstChild(DPVisObj* group);
DPVisObj* dpGroupGetLastChild(DPVisObj* group);
DPMatrix* dpGroupGetMatrix(DPVisObj* group);
// The object is a descendant of the group at any depth.
int dpGroupContains(DPVisObj* group, DPVisObj* obj);
DPVisObj* dpVisObjGetFormGroup(DPVisObj* obj);
DPVisObj* dpVisObjGetOuterPaintingGroup(DPVisObj* obj);
int dpVisObjSameParent(DPVisObj* a, DPVisObj* b);
// The group dictionary's VanduName string (in the buffer), else none.
const char* dpGroupGetName(DPVisObj* group, char* buffer, int size);
int32_t dpGroupGetScale(DPVisObj* group);
int32_t dpGroupGetAlignV(DPVisObj* group);
int32_t dpGroupGetAlignH(DPVisObj* group);
// Adds the non-group descendants to the count.
void dpGroupCountLeaves(DPVisObj* group, int32_t* count);
// Appends the Image descendants of the group (and InlineImage ones with
// `withInline`) to `images`, advancing `count`; never past `capacity`, so a
// caller sizes the array with dpGroupCountLeaves.
void dpGroupCollectImages(DPVisObj* group, DPVisObj** images, int32_t capacity, int32_t* count,
                          int withInline);
// 1 when the parents differ, unless both are Clip groups whose clip paths
// are Paths with equal boxes.
int dpVisObjClipDiffers(DPVisObj* a, DPVisObj* b);
// Signature groups whose "SignatureID" equals the id (any without one): the
// object itself, else inside a Clip or Select group, depth first.
DPVisObj* dpVisObjFindSignature(DPVisObj* obj, const char* id);
int32_t dpVisListCountSignatures(DPVisObj* first, const char* id);
int dpPageHasOneSignature(DPPage* page, const char* id);
// The Resources of a Form group's form stream when the group is written with
// its form wrapper (not drawn plainly); none otherwise.
DPDict* dpGroupGetFormResources(DPVisObj* group);

// A new group from the page arena (the tagged allocator without a page), the
// first child linked under it and the quad computed; none without memory.
DPVisObj* dpGroupCreate(DPPage* page, uint8_t groupKind, DPVisObj* firstChild,
                        const DPMatrix* matrix);
// Opens a group while the page is interpreted: appended after the page's
// last object and, with push, recorded on the open-group stack (levels
// beyond its 1,024 entries are only counted). The group, or none (error 4).
DPVisObj* dpPageOpenGroup(DPPage* page, int push, uint8_t groupKind, const DPObj* properties);
// Closes the group: what was appended since it opened becomes its children.
int dpPageCloseGroup(DPPage* page, DPVisObj* group);
// The innermost open level: its group (none for a level beyond the stack's
// entries) and the graphics-state depth at which it closes (a level beyond
// the entries closes at any depth). None and -2 when nothing is open.
DPVisObj* dpPageGetOpenGroup(DPPage* page, int32_t* closeDepth);
// Closes the innermost open level; 0 or the error code.
int dpPageCloseInnermostGroup(DPPage* page);
DPVisObj* dpGroupCreateFormGroup(DPPage* page, DPVisObj* first, DPVisObj* end, int keep);
DPVisObj* dpGroupWrapShade(DPPage* page, DPVisObj* obj, DPVisObj* end);
void dpGroupSetFirstChild(DPVisObj* group, DPVisObj* obj);
void dpGroupPrependChild(DPVisObj* group, DPVisObj* obj);
void dpGroupSetChildren(DPVisObj* group, DPVisObj* obj, DPVisObj* last);
void dpGroupAppendChild(DPVisObj* group, DPVisObj* obj);
void dpGroupAddLastChild(DPVisObj* group, DPVisObj* obj);
void dpGroupMoveChildren(DPPage* page, DPVisObj* target, DPVisObj* source);
// Its children take its place; the group's old next, none for an empty group.
DPVisObj* dpGroupDissolve(DPVisObj* group);
// Every Form group that encloses the object, from the innermost out, applies
// its form matrix to its children's shadings and is dissolved; the page's
// last object is then recomputed. 0 or the error of applying a matrix.
int dpVisObjDissolveFormGroups(DPPage* page, DPVisObj* obj);
void dpVisListUnlinkClipPath(DPPage* page, DPVisObj* clip);
// Removes the group and puts its children in its place; the first child.
DPVisObj* dpGroupUnwrap(DPPage* page, DPVisObj* group);
// The object replaces its nearest enclosing Select group.
void dpVisObjUngroup(DPPage* page, DPVisObj* obj);
// Wraps a run (the siblings after obj up to end, or with `children` obj's
// children) in a new Clip group clipped to the rectangle; the group or none.
DPVisObj* dpVisListClipToRect(DPPage* page, DPVisObj* obj, DPVisObj* end, const DPRect* rect,
                              int children);
// A new unlinked Clip group of a rectangle clip and the object.
DPVisObj* dpVisObjClipToRect(DPPage* page, DPVisObj* obj, const DPRect* rect);
// Text groups. Makes the group a Text group whose children are the chars of
// its galley's lines, linked in order without unlinking them, its matrix the
// first char's text matrix; with a page and link the list is cut after the
// group, else its links are cleared (used for copies).
void dpGroupInitTextGroup(DPPage* page, DPVisObj* group, int link);
// The same for a group of a page: the chars move into it and the group goes
// just after the first object that is no text before its last char.
void dpGroupMakeTextGroup(DPPage* page, DPVisObj* group);
// Moves the Text group to just after the object, without cutting it from its
// galley chain.
void dpVisListInsertSelectGroup(DPPage* page, DPVisObj* obj, DPVisObj* group);
void dpGroupComputeQuad(DPVisObj* group, int flag);
void dpGroupUpdateQuad(DPVisObj* group);

// Images and colours.
void dpVisListSetColour(DPVisObj* first, const DPColour* colour);

// Text colours. The shared empty record new Text objects point at.
DPColour* dpTextNoColour();
// Installs a new record equal to the colour as the text's fill or stroke (the
// old record stays with the texts that share it; a heap record it owns is
// freed). 0, or error 4 with the old record kept; nothing for no text.
int dpTextSetFill(DPTextObj* text, const DPColour* colour);
int dpTextSetStroke(DPTextObj* text, const DPColour* colour);
// Points a text at another's records (shared within one arena, else copied
// as by the setters); 0 or error 4.
int dpTextShareColours(DPTextObj* text, const DPTextObj* source);
// Settles the colours of a fresh copy (its record copied whole from a text)
// in the copy's arena, none for the heap: records of that arena are shared,
// others copied; on the heap the copy owns its records. 0, or error 4 with
// the copy pointing at the empty record.
int dpTextAdoptColours(DPTextObj* copy, KVNChain* arena);
// Frees the heap records a text owns (a heap copy freed).
void dpTextFreeColours(DPTextObj* text);

// Text objects: 0 and the outline of glyph `index`, 73 when the glyph has
// none, another code on failure.
int dpTextHasPath(DPVisObj* text, int32_t index, KVNChain* arena, DPVisObj** path);
// dpTextHasPath for each character of the text in order, the glyph string
// worked out once for the whole object: `each` gets the index, the answer
// and the outline, and ends the walk by answering non-zero. 0, what `each`
// ended with, or the failure to look at the text's font at all.
int dpTextEachCharPath(DPVisObj* text, KVNChain* arena,
                       int (*each)(void* user, int32_t index, int answer, DPVisObj* path),
                       void* user);

// Page passes after parsing.
int CombineThinImages(DPPage* page);
void dpPageCountPatternObjects(DPPage* page);
int dpPageIsTooComplex(DPPage* page);
