// Replacement text given as a small XHTML-like fragment (a data-merge value,
// a translated paragraph): the fragment read into plain text and format
// runs, the runs applied to the chars that the plain text became (fonts
// through the document's font replacement rules, weights, size, colour,
// rise, scale, underline, links, alignment, paragraph breaks and list
// levels), and, when a page is saved, the links of HREF runs anchored anew.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFontAudit;
struct DPPage;
struct DPRect;
struct DPTLCharArray;
struct DPTLSelection;
struct EzxmlNode;
struct KVNBuff;

// Bits of XhtmlRun::unset: an attribute still open (not given by any
// element nearer the text).
enum : uint32_t {
    XHTML_UNSET_BOLD = 0x1,
    XHTML_UNSET_UNDERLINE = 0x2,
    XHTML_UNSET_SIZE = 0x4,
    XHTML_UNSET_RISE = 0x8,
    XHTML_UNSET_COLOUR = 0x10,
    XHTML_UNSET_FAMILY = 0x20,
    XHTML_UNSET_SCALE = 0x40,
    XHTML_UNSET_ALIGN = 0x80,
    XHTML_UNSET_ITALIC = 0x100,
    XHTML_UNSET_LINK = 0x200,
    XHTML_UNSET_ALL = 0x3ff,
};

enum { XHTML_FAMILY_SIZE = 512, XHTML_LINK_SIZE = 201, XHTML_ELEMENT_SIZE = 30 };

// One format run over the plain text, a fixed-size record; the runs of a
// fragment lie in a KVNBuff in document order.
struct XhtmlRun {
    uint32_t unset;      // XHTML_UNSET_* bits still set
    int64_t first;       // index of the first character (Unicode characters)
    int64_t last;        // of the last, inclusive; last < first: an empty run
    float size;          // points; 0 = not given
    float relativeSize;  // factor of the keyword sizes; -1 = not given
    uint8_t bold, italic, underline;
    int32_t align;                     // 'L', 'C', 'R', 'F', 'A', 'f'; 0 = not given
    int32_t listLevel;                 // 0 = none; 1 for an li, one more per enclosing ul
    int32_t elementId;                 // the id of the run's li or p element; 0 = none
    int32_t colourGiven;               // 1 when a colour or a swatch id was given
    uint32_t colour;                   // 0xRRGGBB
    int32_t swatchId;                  // -1 = none
    int32_t rawChars;                  // 1 when "israwchars:1" was given
    char family[XHTML_FAMILY_SIZE];    // zero-terminated, at most 511 characters
    char link[XHTML_LINK_SIZE];        // HREF text, at most 200 characters
    float rise;                        // 0 = not given
    float horizScale;                  // percent; -1 = not given
    char element[XHTML_ELEMENT_SIZE];  // the element the text belongs to (29 at most)
    EzxmlNode* node;                   // that element (borrowed from the tree)
};

// The plain text (UTF-8) of the element and everything below it, as a new
// string the caller frees with free(); one run appended to `runs` per text
// piece. The element is the top of the fragment: its parent and following
// siblings are not read. A null element gives "" and no runs. None with
// error 4 when memory runs out while the text grows (no run is appended
// then either).
char* dpXhtmlGetText(EzxmlNode* element, KVNBuff* runs);

// Applies the runs to the selection, which covers exactly the plain text
// that the caller has just put in its place; run indexes count from its
// first char. `former` is the dpTLCopy of the chars the selection held
// before. The audit (may be null), its count (not read), the
// ignore-flight-check flag, the missing-font name (null: the CJK fall-back)
// and the auto-substitute flag are the translation import's options; the
// data merge passes null, 0, 0, null and 0. 0 or the error code.
int dpTLSelectReplaceXML(DPDOC* doc, KVNBuff* runs, DPTLSelection* sel, DPFontAudit* audit,
                         int32_t auditCount, DPTLCharArray* former, int ignoreFlightCheck,
                         const char* missingFont, int autoSubstitute);

// Before a page is saved: the link annotation named by the first HREF run of
// each of its text lines is copied onto that run, and the link annotations
// so superseded (marked DeleteMe) leave the page's Annots. Nothing for a page
// whose text lines are not built. 0 or the error code.
int dpPageDeleteMarkedLinks(DPPage* page);

// Copies the Link annotation named by `href` ("xref:<hex object id>", a Link
// annotation dictionary of this document) onto `rect` (page space, before
// rotation), appends the copy to the page's Annots and marks the source
// DeleteMe. Nothing (0) when the text names no such annotation. 0 or the
// error code of a failed append (the source then stays unmarked).
int dpPageCopyLinkForHref(DPPage* page, const char* href, const DPRect* rect);
