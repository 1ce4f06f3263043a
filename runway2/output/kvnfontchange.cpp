// Font-change markup, and the style flags and colour of a text run.
#include "runway2/output/kvnfontchange.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/image/kvncolor.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

enum : uint32_t { kFixedPitch = 1, kSerif = 2 };

bool containsNoCase(const char* text, const char* part) {
    const size_t n = strlen(part);
    for (const char* p = text; p && *p; p++) {
        if (strncasecmp(p, part, n) == 0) return true;
    }
    return false;
}

// A component 0..1 as a byte, as the markup writes colours. Components out
// of range (a colour operator may be given any number) are held to the ends.
int32_t byteOf(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return int32_t(v * 255.0f + 0.5f);
}

int32_t packRGB(float r, float g, float b) {
    if (r < 0 || g < 0 || b < 0) return 0;
    return byteOf(r) * 65536 + byteOf(g) * 256 + byteOf(b);
}

}  // namespace

int fontIsMonospace(KVNInputMap* map, uint32_t descriptorFlags, const char* name) {
    const int answer = map ? kvnInputMapIsMonospace(map, name) : -1;
    if (answer != -1) return answer ? 1 : 0;
    return (descriptorFlags & kFixedPitch) ? 1 : 0;
}

int fontIsSerif(KVNInputMap* map, uint32_t descriptorFlags, const char* name) {
    const int answer = map ? kvnInputMapIsSerif(map, name) : -1;
    if (answer != -1) return answer ? 1 : 0;
    if (name && containsNoCase(name, "serif") && !containsNoCase(name, "sans")) return 1;
    return (descriptorFlags & kSerif) ? 1 : 0;
}

int fontUsesGlyphNames(KVNInputMap* map, const char* name) {
    return map ? kvnInputMapIsSymbol(map, name) : -1;
}

int32_t fontStyleFlags(DPFont* font, const char* name, const Runway* runway) {
    const uint32_t* flags = dpFontGetDescriptorFlags(font);
    const DPFontDescValues descriptor{flags ? *flags : 0u, 0};
    KVNInputMap* map = runway ? runway->inputMap : nullptr;
    int32_t style = 0;
    if (dpFontNameIsBold(font, flags ? &descriptor : nullptr, name)) style |= KVN_STYLE_BOLD;
    if (dpFontNameIsItalic(font, flags ? &descriptor : nullptr, name)) style |= KVN_STYLE_ITALIC;
    if (fontIsMonospace(map, descriptor.flags, name))
        style |= KVN_STYLE_MONOSPACED;
    else if (fontIsSerif(map, descriptor.flags, name))
        style |= KVN_STYLE_SERIF;
    else
        style |= KVN_STYLE_SANS_SERIF;
    if (runway && runway->highlightState > 0) style |= KVN_STYLE_HIGHLIGHT;
    return style;
}

int32_t pageTextColour(KVNPage* page, DPVisObj* text, int cropWhite) {
    DPColour* paint = dpTextGetColour(text);
    if (!paint) return 0;
    DPColour device{};
    if (dpColourToDeviceColour(page ? page->enginePage : nullptr, &device, paint, nullptr) != 0)
        return 0;
    float c[4] = {};
    int n = device.count;
    if (device.space == DP_CS_LAB) {
        dpLabToRGB(&c[0], &c[1], &c[2], device.comps[0], device.comps[1], device.comps[2]);
        n = 3;
    } else {
        if (n != 1 && n != 3 && n != 4) return 0;
        for (int i = 0; i < n; i++) c[i] = device.comps[i];
    }
    if (cropWhite) {
        // Near-white text stays visible on white output.
        if (n == 1 && c[0] > 0.75f) c[0] = 0.75f;
        if (n == 3 && c[0] > 0.75f && c[1] > 0.75f && c[2] > 0.75f) c[0] = c[1] = c[2] = 0.75f;
        if (n == 4 && c[0] < 0.25f && c[1] < 0.25f && c[2] < 0.25f && c[3] < 0.25f)
            c[0] = c[1] = c[2] = c[3] = 0.25f;
    }
    if (n == 1) {
        const int32_t g = byteOf(c[0]);
        return g * 65536 + g * 256 + g;
    }
    if (n == 3) return packRGB(c[0], c[1], c[2]);
    float rgb[3];
    convertCMYKColourToRGB(rgb, c);
    return packRGB(rgb[0], rgb[1], rgb[2]);
}

int32_t styleFontBandForSize(const KVNDoc* doc, const StyleObject* style, float size) {
    if (!doc || !style || !style->fontBands) return 0;
    const int32_t g = style->fontBands->count;
    const int32_t n = style->fontBands->normal;
    const float body = doc->defaultSizeStat;
    const float lo = doc->smallestSize;
    const float hi = doc->largestSize;
    const float c = std::min(size, hi);
    float d = c - body;
    float step = 0;
    int32_t r = n;
    if (d > 0.5f) {
        step = (hi - body) / float(n);
    } else if (d < -0.5f) {
        step = (body - lo) / float(g - n + 1);
        d = c - lo;
        r = g;
    } else {
        return n;
    }
    if (step == 0) return r;
    // Worked in floats and held to the bands before any conversion, so a
    // stray size cannot overflow the band number.
    const float band = float(r) - std::trunc(d / step);
    if (!(band > 1)) return 1;
    return band >= float(g) ? g : int32_t(band);
}

int compareMarkupNesting(const void* a, const void* b) {
    const auto* x = static_cast<const KVNMarkupPick*>(a);
    const auto* y = static_cast<const KVNMarkupPick*>(b);
    if (x->nesting != y->nesting) return x->nesting < y->nesting ? -1 : 1;
    if (x->order != y->order) return x->order < y->order ? -1 : 1;
    return 0;
}

namespace {

// Entries of the style's markup table.
enum : int {
    kBoldEntry = 0,
    kItalicEntry = 1,
    kMonoEntry = 2,
    kSerifEntry = 3,
    kSansEntry = 4,
    kSuperEntry = 5,
    kSubEntry = 6,
    kHighlightEntry = 7,
    kColourEntry = 8,
    kColourIdEntry = 9,
    kClassSpanEntry = 11,
    kFootnoteRefEntry = 12,
};

// The kinds of open markup (indices of the style's opening record), in the
// order in which markups of one nesting level open together.
enum : int32_t {
    kRankEntity,
    kRankLink,
    kRankClass,
    kRankSuper,
    kRankSub,
    kRankBold,
    kRankHighlight,
    kRankItalic,
    kRankSerif,
    kRankSans,
    kRankMono,
    kRankBand,
    kRankColourId,
    kRankColour,
    kRankFootnote,
};
static_assert(kRankFootnote + 1 == KVN_FONT_MARKUP_KINDS);

struct FlagMarkup {
    int32_t bit;
    int entry;
    int32_t rank;
};
constexpr FlagMarkup kFlagMarkups[] = {
    {KVN_STYLE_SUPERSCRIPT, kSuperEntry, kRankSuper},
    {KVN_STYLE_SUBSCRIPT, kSubEntry, kRankSub},
    {KVN_STYLE_BOLD, kBoldEntry, kRankBold},
    {KVN_STYLE_HIGHLIGHT, kHighlightEntry, kRankHighlight},
    {KVN_STYLE_ITALIC, kItalicEntry, kRankItalic},
    {KVN_STYLE_SERIF, kSerifEntry, kRankSerif},
    {KVN_STYLE_SANS_SERIF, kSansEntry, kRankSans},
    {KVN_STYLE_MONOSPACED, kMonoEntry, kRankMono},
};

// Markup deeper than this closes at every change.
constexpr int32_t kAlwaysClosedAbove = 100;

// The flags that have markup of their own: with class markup the class
// span stands for the rest.
int32_t markedFlags(bool classMode) {
    return classMode ? (KVN_STYLE_SUPERSCRIPT | KVN_STYLE_SUBSCRIPT) : ~int32_t(0);
}

bool hasText(const ichar* text) { return text && *text; }

// The markups of one change, at most one of each kind.
struct Picks {
    KVNMarkupPick items[16];
    int count = 0;
    void add(const KVNMarkupPick& pick) {
        if (count < int(sizeof items / sizeof items[0])) items[count++] = pick;
    }
    void sort() { shell_sort(items, size_t(count), sizeof items[0], compareMarkupNesting); }
};

KVNMarkupPick tablePick(const StyleObject* style, int entry, int32_t rank) {
    const KVNMarkup& m = style->markup[entry];
    return {m.start, m.end, m.nesting, rank, uint64_t(rank)};
}

// An open markup's pick, ordered by when it opened.
KVNMarkupPick opened(const StyleObject* style, KVNMarkupPick pick) {
    pick.order = style->markupOpened[pick.kind];
    return pick;
}

// A band's markup; false for band 0 or a band the style does not have.
bool bandPick(const StyleObject* style, int32_t band, KVNMarkupPick* pick) {
    const StyleFontBands* bands = style->fontBands;
    if (!bands || band < 1 || band > bands->count) return false;
    const StyleBand& b = bands->bands[band - 1];
    *pick = {b.start, b.end, b.nesting, kRankBand, kRankBand};
    return true;
}

// An entity's markup; false for 255 and ids without an entity.
bool entityPick(const KVNDoc* doc, int32_t entity, KVNMarkupPick* pick) {
    if (entity == KVN_ENTITY_NONE) return false;
    const KVNMarkup* m = kvnEntityGetMarkupRecord(doc->runway, entity);
    if (!m) return false;
    *pick = {m->start, m->end, m->nesting, kRankEntity, kRankEntity};
    return true;
}

// The markup pair a link opens: the style's pair for the link's kind.
KVNMarkupPick linkPick(const StyleObject* style, void* link) {
    const int32_t kind = link ? static_cast<const HyperSrc*>(link)->kind : 0;
    const StyleLinkMarkup& pair = style->links[linkSectionForKind(kind)];
    return {pair.start, pair.end, pair.nesting, kRankLink, kRankLink};
}

// The link source a piece of text lies in, by the bounds of its quad.
void* linkForPiece(KVNPage* page, const DPQuad* quad) {
    if (!page || !quad) return nullptr;
    DPRect box;
    quadBounds(&box, quad);
    return pageFindLinkForBox(page, &box);
}

// A footnote reference opens for a numbered footnote text other than the
// one whose definition is being written.
bool footnoteOpens(const KVNDoc* doc, const StyleObject* style, int32_t id) {
    if (id == style->footnoteRef) return false;
    if (style->footnoteId != 0 && id == style->footnoteId) return false;
    return id >= 1 && id <= KVN_DOC_FOOTNOTES && doc->footnotes[id];
}

// Where a change cuts into the open markup: the first, outermost, of the
// markups that end or start in it. Open markup after that point (deeper, or
// at the same level opened later) closes too, so that nothing opened inside
// an ending markup outlives it and nothing that belongs inside a new markup
// stays around it. A new markup opens innermost of its level, so it cuts
// only deeper markup. Markups without text cannot interleave and do not
// count.
struct Cut {
    int32_t level = INT32_MAX;
    uint64_t order = UINT64_MAX;
    // An open markup (its pick from `opened`) that ends.
    void ends(const KVNMarkupPick& pick) {
        if (!hasText(pick.start) && !hasText(pick.end)) return;
        if (pick.nesting < level || (pick.nesting == level && pick.order < order)) {
            level = pick.nesting;
            order = pick.order;
        }
    }
    void starts(const KVNMarkupPick& pick) {
        if (!hasText(pick.start) && !hasText(pick.end)) return;
        if (pick.nesting < level) {
            level = pick.nesting;
            order = UINT64_MAX;
        }
    }
    // Whether an open markup (its pick from `opened`) closes at this cut.
    bool closes(const KVNMarkupPick& pick) const {
        if (pick.nesting > kAlwaysClosedAbove) return true;
        return pick.nesting > level || (pick.nesting == level && pick.order > order);
    }
};

// The open-font state of a style, worked on as a copy and stored once the
// markup is written.
struct FontState {
    int32_t flags, band, colour, fontIndex, footnoteRef, entity, fontClass;
    void* link;

    // A link opened while another document was written is not this one's
    // (that document and its links may be gone).
    static FontState of(const StyleObject* s, const KVNDoc* doc) {
        void* link = s->curLinkDoc == doc->serial ? s->curLink : nullptr;
        return {s->curFlags,    s->curBand,   s->curColour, s->curFontIndex,
                s->footnoteRef, s->curEntity, s->curClass,  link};
    }
    void storeIn(StyleObject* s, const KVNDoc* doc) const {
        s->curLinkDoc = doc->serial;
        s->curFlags = flags;
        s->curBand = band;
        s->curColour = colour;
        s->curFontIndex = fontIndex;
        s->footnoteRef = footnoteRef;
        s->curEntity = entity;
        s->curClass = fontClass;
        s->curLink = link;
    }
};

// Writes the start (or end) texts of the picks in order; the first failure's
// code.
int writePicks(KVNDoc* doc, StyleObject* style, const Picks& picks, bool starts) {
    for (int k = 0; k < picks.count; k++) {
        const KVNMarkupPick& pick = picks.items[starts ? k : picks.count - 1 - k];
        const ichar* text = starts ? pick.start : pick.end;
        if (!hasText(text)) continue;
        if (int rc = kvnDocWriteTemplate(doc, style, text)) return kvnErrorOr(rc);
    }
    return 0;
}

}  // namespace

int styleWriteFontChange(KVNDoc* doc, StyleObject* style, int32_t flags, int32_t fontIndex,
                         int32_t colour, void* link, float size, int32_t entity, int32_t footnote) {
    if (!doc || !style || !style->markup)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "styleWriteFontChange");
    const bool classMode = (doc->features & KVN_FEATURE_CLASS_MARKUP) != 0;
    const int32_t marked = markedFlags(classMode);
    const int32_t fontClass = classMode ? docFindGenSet(doc, fontIndex, colour, flags) : -1;
    FontState s = FontState::of(style, doc);

    // What ends or starts anew sets the level from which markup closes.
    Cut cut;
    KVNMarkupPick pick{};
    if (entity != s.entity) {
        if (entityPick(doc, s.entity, &pick)) cut.ends(opened(style, pick));
        if (entityPick(doc, entity, &pick)) cut.starts(pick);
    }
    if (link != s.link) {
        if (s.link) cut.ends(opened(style, linkPick(style, s.link)));
        if (link) cut.starts(linkPick(style, link));
    }
    const KVNMarkupPick classPick = opened(style, tablePick(style, kClassSpanEntry, kRankClass));
    if (classMode && fontClass != s.fontClass) {
        if (s.fontClass != -1) cut.ends(classPick);
        if (fontClass != -1) cut.starts(classPick);
    }
    for (const FlagMarkup& f : kFlagMarkups) {
        if (((flags ^ s.flags) & marked & f.bit) == 0) continue;
        if (s.flags & f.bit)
            cut.ends(opened(style, tablePick(style, f.entry, f.rank)));
        else
            cut.starts(tablePick(style, f.entry, f.rank));
    }
    const bool fontChanges = fontIndex != s.fontIndex || size == 0;
    if (fontChanges) {
        if (bandPick(style, s.band, &pick)) cut.ends(opened(style, pick));
        if (fontIndex != -1 && bandPick(style, styleFontBandForSize(doc, style, size), &pick))
            cut.starts(pick);
    }
    const KVNMarkupPick colourIdPick =
        opened(style, tablePick(style, kColourIdEntry, kRankColourId));
    const KVNMarkupPick colourPick = opened(style, tablePick(style, kColourEntry, kRankColour));
    if (colour != s.colour) {
        if (s.colour != 0) {
            cut.ends(colourIdPick);
            cut.ends(colourPick);
        }
        if (!classMode && colour != 0) {
            cut.starts(colourIdPick);
            cut.starts(colourPick);
        }
    }
    const KVNMarkupPick footnotePick =
        opened(style, tablePick(style, kFootnoteRefEntry, kRankFootnote));
    if (footnote != s.footnoteRef) {
        if (s.footnoteRef != 0) cut.ends(footnotePick);
        if (footnoteOpens(doc, style, footnote)) cut.starts(footnotePick);
    }
    // The colour pair closes as one: when the cut falls between its two
    // records, the outer one's point cuts, so that nothing opened between
    // them is left open across the pair's ends.
    if (s.colour != 0 && (cut.closes(colourIdPick) || cut.closes(colourPick))) {
        cut.ends(colourIdPick);
        cut.ends(colourPick);
    }

    // What closes, with its markup.
    Picks ends;
    if (s.entity != KVN_ENTITY_NONE) {
        const bool known = entityPick(doc, s.entity, &pick);
        if (known) pick = opened(style, pick);
        if (entity != s.entity || (known && cut.closes(pick))) {
            if (known) ends.add(pick);
            s.entity = KVN_ENTITY_NONE;
        }
    }
    if (classMode && s.fontClass != -1 && (fontClass != s.fontClass || cut.closes(classPick))) {
        ends.add(classPick);
        s.fontClass = -1;
    }
    for (const FlagMarkup& f : kFlagMarkups) {
        if (!(s.flags & marked & f.bit)) continue;
        const KVNMarkupPick flagPick = opened(style, tablePick(style, f.entry, f.rank));
        if ((flags & f.bit) && !cut.closes(flagPick)) continue;
        ends.add(flagPick);
        s.flags &= ~f.bit;
    }
    // Bands close in class markup too: they open there.
    const bool bandOpen = bandPick(style, s.band, &pick);
    if (bandOpen) pick = opened(style, pick);
    if (fontChanges || (bandOpen && cut.closes(pick))) {
        if (bandOpen) ends.add(pick);
        s.band = 0;
        s.fontIndex = -1;
    }
    if (colour != s.colour ||
        (s.colour != 0 && (cut.closes(colourIdPick) || cut.closes(colourPick)))) {
        if (s.colour != 0) {
            ends.add(colourIdPick);
            ends.add(colourPick);
        }
        s.colour = 0;
    }
    if (footnote != s.footnoteRef || (s.footnoteRef != 0 && cut.closes(footnotePick))) {
        if (s.footnoteRef != 0) ends.add(footnotePick);
        s.footnoteRef = 0;
    }
    if (s.link) {
        const KVNMarkupPick linkEnd = opened(style, linkPick(style, s.link));
        if (link != s.link || cut.closes(linkEnd)) {
            ends.add(linkEnd);
            // The end text prints the values of the link it closes.
            linkMakeCurrent(doc, static_cast<const HyperSrc*>(s.link));
            s.link = nullptr;
        }
    }

    // Deepest first. With font spans off no end is written: its start never
    // was.
    ends.sort();
    if (style->fontSpanMode != 0) {
        if (int rc = writePicks(doc, style, ends, false)) return rc;
    }
    s.storeIn(style, doc);
    return 0;
}

namespace {

// The start markup of what the piece has and the style has not opened,
// written outermost first. The class, font, band, colour and footnote
// reference they open are stored before, so that macros in the starts read
// them; flags, link and entity once the starts are written.
int openPieceMarkup(KVNDoc* doc, StyleObject* style, const Word* run, int32_t flags,
                    int32_t fontIndex, int32_t colour, void* link, float size) {
    const bool classMode = (doc->features & KVN_FEATURE_CLASS_MARKUP) != 0;
    const int32_t marked = markedFlags(classMode);
    FontState s = FontState::of(style, doc);
    Picks starts;
    KVNMarkupPick pick{};
    const int32_t entity = run->entity;
    if (entity != s.entity && entityPick(doc, entity, &pick)) starts.add(pick);
    if (link && link != s.link) {
        starts.add(linkPick(style, link));
        // The start text prints the values of the link it opens.
        linkMakeCurrent(doc, static_cast<const HyperSrc*>(link));
    }
    if (classMode) {
        const int32_t fontClass = docFindGenSet(doc, fontIndex, colour, flags);
        if (fontClass != -1 && fontClass != s.fontClass) {
            starts.add(tablePick(style, kClassSpanEntry, kRankClass));
            s.fontClass = fontClass;
        }
    }
    for (const FlagMarkup& f : kFlagMarkups) {
        if ((flags & marked & f.bit) && !(s.flags & f.bit))
            starts.add(tablePick(style, f.entry, f.rank));
    }
    if (fontIndex != s.fontIndex) {
        const int32_t band = styleFontBandForSize(doc, style, size);
        if (bandPick(style, band, &pick)) starts.add(pick);
        s.fontIndex = fontIndex;
        s.band = band;
    }
    if (!classMode && colour != s.colour) {
        if (colour != 0) {
            starts.add(tablePick(style, kColourIdEntry, kRankColourId));
            starts.add(tablePick(style, kColourEntry, kRankColour));
        }
        s.colour = colour;
    }
    if (footnoteOpens(doc, style, run->refNumber)) {
        starts.add(tablePick(style, kFootnoteRefEntry, kRankFootnote));
        s.footnoteRef = run->refNumber;
    }
    starts.sort();
    for (int k = 0; k < starts.count; k++)
        style->markupOpened[starts.items[k].kind] = ++style->markupOpenCount;
    s.storeIn(style, doc);
    if (style->fontSpanMode != 0) {
        if (int rc = writePicks(doc, style, starts, true)) return rc;
    }
    style->curFlags = flags;
    style->curLink = link;
    style->curLinkDoc = doc->serial;
    style->curEntity = entity;
    return 0;
}

// The markup before one piece of a run into *slot (null when there is
// none): the ends of what closes, then the starts of what opens, caught in
// a memory nozzle. A piece whose font is not in the statistics gets none
// and leaves the state. 0 or the error code.
int pieceMarkup(KVNDoc* doc, StyleObject* style, const Word* run, DPVisObj* piece,
                const DPQuad* quad, float size, int32_t extraFlags, ichar** slot) {
    DPFont* font = dpTextGetFont(piece);
    const char* name = fontStatsGetName(doc, font);
    if (!name) return 0;
    int32_t flags = fontStyleFlags(font, name, doc->runway) | extraFlags;
    if (dpTextIsRotated(piece)) flags |= KVN_STYLE_ITALIC;
    const int32_t fontIndex = fontStatsFind(doc, name, size);
    if (fontIndex == -1) return 0;
    KVNPage* page = kvnDocCurrentPage(doc);
    const int32_t colour =
        pageTextColour(page, piece, (doc->features & KVN_FEATURE_CROP_WHITE) ? 1 : 0);
    void* link = linkForPiece(page, quad);

    KVNNozzle* sink = kvnMemNozzleCreate(1);
    if (!sink) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = kvnRunwayPushNozzle(doc->runway, sink)) {
        kvnNozzleFree(sink);
        return rc;
    }
    // The nozzle goes whatever happens, so later output reaches the right one.
    KVN_ON_EXIT { kvnRunwayPopNozzle(doc->runway); };
    if (int rc = styleWriteFontChange(doc, style, flags, fontIndex, colour, link, size, run->entity,
                                      run->refNumber))
        return rc;
    if (int rc = openPieceMarkup(doc, style, run, flags, fontIndex, colour, link, size)) return rc;
    int length = 0;
    ichar* text = kvnMemNozzleGetText(sink, &length);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (length == 0) {
        free(text);
        return 0;
    }
    *slot = text;
    return 0;
}

}  // namespace

ichar** styleWriteRunMarkup(KVNDoc* doc, StyleObject* style, Word* run, int32_t extraFlags) {
    if (!doc || !doc->runway || !style || !style->markup || !run) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "styleWriteRunMarkup");
        if (doc) styleFreeRunMarkup(doc);
        return nullptr;
    }
    // Slots left from an earlier run must not stand before this run's pieces.
    styleFreeRunMarkup(doc);
    int32_t offsets[KVN_RUN_MARKUP_SLOTS];
    const int32_t parts =
        run->textObject ? dpTextGetSplitOffsets(run->textObject, offsets, KVN_RUN_MARKUP_SLOTS) : 0;
    doc->runMarkupCount = std::clamp<int32_t>(parts, 0, KVN_RUN_MARKUP_SLOTS);
    float firstSize = 0;
    for (int32_t i = 0; i < parts; i++) {
        DPVisObj* piece = dpTextGetSplitPart(run->textObject, i);
        if (!piece) continue;
        const float pieceSize = dpTextGetFontSize(piece);
        if (i == 0) firstSize = pieceSize;
        const float size = style->oneSizePerWord ? firstSize : pieceSize;
        if (pieceMarkup(doc, style, run, piece, dpTextGetSplitPartQuad(run->textObject, i), size,
                        extraFlags, &doc->runMarkup[i])) {
            styleFreeRunMarkup(doc);
            return nullptr;
        }
    }
    kvnErrorClear();  // pieces without statistics are skipped, not failed
    return doc->runMarkup;
}
void styleFreeRunMarkup(KVNDoc* doc) {
    if (!doc) return;
    // Only the slots of the last run can hold text: this runs for every word.
    const int32_t used = std::clamp<int32_t>(doc->runMarkupCount, 0, KVN_RUN_MARKUP_SLOTS);
    for (int32_t i = 0; i < used; i++) {
        free(doc->runMarkup[i]);
        doc->runMarkup[i] = nullptr;
    }
    doc->runMarkupCount = 0;
}
