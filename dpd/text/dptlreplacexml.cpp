#include "dpd/text/dptlreplacexml.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"
#include "global/text/colourstr.h"
#include "global/xml/ezxml.h"

namespace {

// The attributes an element and the elements around it give a piece, as the
// runs hold them but with the family and link still in the attribute text
// (so that every open element can keep two of these cheaply).
struct Attrs {
    uint32_t unset = XHTML_UNSET_ALL;
    float size = 0, relativeSize = -1;
    uint8_t bold = 0, italic = 0, underline = 0;
    int32_t align = 0;
    int32_t elementId = 0;
    bool hasId = false;
    int32_t colourGiven = 0;
    uint32_t colour = 0;
    int32_t swatchId = -1;
    int32_t rawChars = 0;
    float rise = 0, horizScale = -1;
    const char* family = "";
    size_t familyLength = 0;
    const char* link = "";
    size_t linkLength = 0;
    int32_t lists = 0;  // ul elements from here up
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* p) {
    while (isBlank(*p)) p++;
    return p;
}

// A number of the attribute text; a value no float holds reads as 0, so
// that no size or scale beyond reason reaches the engine.
float readNumber(const char* p) {
    double v = strtod(p, nullptr);
    if (!std::isfinite(v) || std::fabs(v) > 1e6) return 0;
    return static_cast<float>(v);
}

// A decimal integer; one beyond 32 bits reads as 0.
int32_t readInt(const char* p) {
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    if (end == p || v > INT32_MAX || v < INT32_MIN) return 0;
    return static_cast<int32_t>(v);
}

// The text from p up to the first byte of `stops` (or the end), at most
// `limit` bytes.
size_t spanUpTo(const char* p, const char* stops, size_t limit) {
    size_t n = strcspn(p, stops);
    return n > limit ? limit : n;
}

bool startsNoCase(const char* value, const char* word) {
    return kvnStrncasecmp(value, word, strlen(word)) == 0;
}

void close(Attrs* a, uint32_t bit) { a->unset &= ~bit; }

void takeColourId(Attrs* a, const char* after) {
    a->swatchId = readInt(after);
    a->colourGiven = 1;
    close(a, XHTML_UNSET_COLOUR);
}

// The positional "font:" shorthand: style, weight, size, family.
void parseFontShorthand(Attrs* a, const char* p) {
    const char* word[3] = {nullptr, nullptr, nullptr};
    p = skipBlanks(p);
    for (auto& w : word) {
        if (!*p || *p == ';') break;
        w = p;
        while (*p && !isBlank(*p) && *p != ';') p++;
        p = skipBlanks(p);
    }
    if (word[0] && (a->unset & XHTML_UNSET_ITALIC)) {
        a->italic = startsNoCase(word[0], "italic") || startsNoCase(word[0], "oblique");
        close(a, XHTML_UNSET_ITALIC);
    }
    if (word[1] && (a->unset & XHTML_UNSET_BOLD)) {
        a->bold = startsNoCase(word[1], "bold");
        close(a, XHTML_UNSET_BOLD);
    }
    if (word[2] && (a->unset & XHTML_UNSET_SIZE)) {
        float size = readNumber(word[2]);
        if (size != 0) {
            a->size = size;
            close(a, XHTML_UNSET_SIZE);
        }
    }
    if (word[2] && *p && *p != ';' && (a->unset & XHTML_UNSET_FAMILY)) {
        a->family = p;
        a->familyLength = spanUpTo(p, ",;", XHTML_FAMILY_SIZE - 1);
        close(a, XHTML_UNSET_FAMILY);
    }
}

// One style attribute: each key at its first occurrence, taken only while
// its attribute is open.
void parseXhtmlStyle(Attrs* a, const char* style) {
    if (!style) return;
    const char* k;
    if ((a->unset & XHTML_UNSET_UNDERLINE) && strstr(style, "text-decoration: underline")) {
        a->underline = 1;
        close(a, XHTML_UNSET_UNDERLINE);
    }
    if ((a->unset & XHTML_UNSET_RISE) && (k = strstr(style, "text-rise:"))) {
        a->rise = readNumber(k + 10);
        close(a, XHTML_UNSET_RISE);
    }
    if ((a->unset & XHTML_UNSET_COLOUR) && (k = strstr(style, "color:"))) {
        a->colour = kvnColorStrToRGB(k + 6);
        a->colourGiven = 1;
        close(a, XHTML_UNSET_COLOUR);
    }
    if (a->swatchId == -1 && (k = strstr(style, "colid:"))) takeColourId(a, k + 6);
    if ((a->unset & XHTML_UNSET_FAMILY) && (k = strstr(style, "font-family:"))) {
        a->family = skipBlanks(k + 12);
        a->familyLength = spanUpTo(a->family, ";", XHTML_FAMILY_SIZE - 1);
        close(a, XHTML_UNSET_FAMILY);
    }
    if ((a->unset & XHTML_UNSET_SCALE) && (k = strstr(style, "text-scale:"))) {
        a->horizScale = readNumber(k + 11);
        close(a, XHTML_UNSET_SCALE);
    }
    if ((a->unset & XHTML_UNSET_UNDERLINE) && (k = strstr(style, "underline:"))) {
        a->underline = readInt(k + 10) != 0;
        close(a, XHTML_UNSET_UNDERLINE);
    }
    if ((a->unset & XHTML_UNSET_SIZE) && (k = strstr(style, "font-size:"))) {
        static const struct {
            const char* word;
            float factor;
        } keywords[] = {{"xx-small", 0.57f}, {"x-small", 0.71f}, {"small", 0.86f},
                        {"medium", 1.0f},    {"large", 1.29f},   {"x-large", 1.71f},
                        {"xx-large", 2.57f}};
        const char* v = skipBlanks(k + 10);
        bool keyword = false;
        for (const auto& kw : keywords) {
            if (startsNoCase(v, kw.word)) {
                a->relativeSize = kw.factor;
                keyword = true;
                break;
            }
        }
        if (!keyword) a->size = readNumber(v);
        close(a, XHTML_UNSET_SIZE);
    }
    if ((k = strstr(style, "font:"))) parseFontShorthand(a, k + 5);
    if ((a->unset & XHTML_UNSET_LINK) && (k = strstr(style, "link:"))) {
        const char* v = skipBlanks(k + 5);
        if (strchr(v, ';')) {
            a->link = v;
            a->linkLength = spanUpTo(v, ";", XHTML_LINK_SIZE - 1);
            close(a, XHTML_UNSET_LINK);
        }
    }
    if ((a->unset & XHTML_UNSET_ALIGN) && (k = strstr(style, "text-align:"))) {
        static const struct {
            const char* word;
            char letter;
        } aligns[] = {{"left", 'L'},    {"center", 'C'},     {"right", 'R'},
                      {"justify", 'F'}, {"justifyAll", 'A'}, {"justifyRight", 'f'}};
        const char* v = skipBlanks(k + 11);
        a->align = 'L';
        for (const auto& al : aligns) {
            if (startsNoCase(v, al.word)) {
                a->align = al.letter;
                break;
            }
        }
        close(a, XHTML_UNSET_ALIGN);
    }
    if (strstr(style, "israwchars:1")) a->rawChars = 1;
}

bool nameIs(const EzxmlNode* e, const char* name) {
    return e->name && kvnStrcasecmp(e->name, name) == 0;
}
bool nameIsExactly(const EzxmlNode* e, const char* name) {
    return e->name && strcmp(e->name, name) == 0;
}

void readElementId(Attrs* a, EzxmlNode* e) {
    if (const char* id = ezxml_attr_nocase(e, "id")) {
        a->elementId = readInt(id);
        a->hasId = true;
    }
}

// What the element itself gives a piece. `owner`: the piece belongs to it
// (only then does an li count); `paras`: no element nearer the text gave
// an alignment (only then does a p count).
Attrs ownAttrs(EzxmlNode* e, bool owner, bool paras) {
    Attrs a;
    if (nameIs(e, "strong")) {
        a.bold = 1;
        close(&a, XHTML_UNSET_BOLD);
    } else if (nameIs(e, "em")) {
        a.italic = 1;
        close(&a, XHTML_UNSET_ITALIC);
    } else if (nameIs(e, "u")) {
        a.underline = 1;
        close(&a, XHTML_UNSET_UNDERLINE);
    } else if (nameIs(e, "span")) {
        parseXhtmlStyle(&a, ezxml_attr_plain(e, "style"));
        const char* cls = ezxml_attr_plain(e, "class");
        const char* k = cls ? strstr(cls, "colid:") : nullptr;
        if (k && a.swatchId == -1) takeColourId(&a, k + 6);
    } else if (nameIs(e, "li")) {
        if (owner) {
            parseXhtmlStyle(&a, ezxml_attr_plain(e, "style"));
            readElementId(&a, e);
        }
    } else if (nameIs(e, "p")) {
        if (paras) {
            parseXhtmlStyle(&a, ezxml_attr_plain(e, "style"));
            readElementId(&a, e);
        }
    }
    return a;
}

// The inner attributes completed by the outer ones: every attribute that is
// still open takes the outer value, the outer element id wins, and the outer
// ul elements are counted.
void completeWith(Attrs* in, const Attrs& out) {
    uint32_t take = in->unset & ~out.unset;
    if (take & XHTML_UNSET_BOLD) in->bold = out.bold;
    if (take & XHTML_UNSET_ITALIC) in->italic = out.italic;
    if (take & XHTML_UNSET_UNDERLINE) in->underline = out.underline;
    if (take & XHTML_UNSET_SIZE) in->size = out.size, in->relativeSize = out.relativeSize;
    if (take & XHTML_UNSET_RISE) in->rise = out.rise;
    if (take & XHTML_UNSET_COLOUR) in->colour = out.colour, in->colourGiven |= out.colourGiven;
    if (take & XHTML_UNSET_FAMILY) in->family = out.family, in->familyLength = out.familyLength;
    if (take & XHTML_UNSET_SCALE) in->horizScale = out.horizScale;
    if (take & XHTML_UNSET_ALIGN) in->align = out.align;
    if (take & XHTML_UNSET_LINK) in->link = out.link, in->linkLength = out.linkLength;
    in->unset &= out.unset;
    if (in->swatchId == -1 && out.swatchId != -1) {
        in->swatchId = out.swatchId;
        in->colourGiven = 1;
        in->unset &= ~uint32_t(XHTML_UNSET_COLOUR);
    }
    if (out.hasId) in->elementId = out.elementId, in->hasId = true;
    in->rawChars |= out.rawChars;
    in->lists += out.lists;
}

// What an open element and the elements above it (up to the top of the
// fragment, and below any Text element) give the pieces inside it: with p
// elements counting (no nearer element gave an alignment) and without.
struct Inherited {
    Attrs paras, noParas;
};

Inherited inheritedOf(EzxmlNode* e, const Inherited* above) {
    Inherited h;
    if (nameIsExactly(e, "Text")) return h;
    h.paras = ownAttrs(e, false, true);
    h.noParas = ownAttrs(e, false, false);
    bool ul = nameIs(e, "ul");
    h.paras.lists = h.noParas.lists = ul ? 1 : 0;
    if (above) {
        completeWith(&h.paras, (h.paras.unset & XHTML_UNSET_ALIGN) ? above->paras : above->noParas);
        completeWith(&h.noParas, above->noParas);
    }
    return h;
}

// The growing plain text of one fragment.
struct TextSink {
    char* text = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    int64_t chars = 0;  // Unicode characters so far
    KVNBuff* runs = nullptr;
};

int64_t countChars(const char* s, size_t n) {
    int64_t count = 0;
    for (size_t i = 0; i < n; i++) count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

void copyText(char* out, size_t size, const char* text, size_t n) {
    if (n > size - 1) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// One text piece and its run; `above` is what the owner's parent and the
// elements over it give (none at the top). 0, or 4 when the text cannot grow.
int parseXhtmlElement(TextSink* sink, const char* piece, size_t n, EzxmlNode* owner,
                      const Inherited* above) {
    if (owner &&
        (nameIsExactly(owner, "P") || nameIsExactly(owner, "UL") || nameIsExactly(owner, "LI")))
        return 0;
    if (sink->length + n + 10 > sink->capacity) {
        size_t want = sink->length + n + 1024;
        if (want < sink->capacity * 2) want = sink->capacity * 2;
        auto* grown = static_cast<char*>(realloc(sink->text, want));
        if (!grown) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpXhtmlGetText");
        sink->text = grown;
        sink->capacity = want;
    }
    memcpy(sink->text + sink->length, piece, n);
    sink->length += n;
    sink->text[sink->length] = 0;
    int64_t first = sink->chars;
    sink->chars += countChars(piece, n);
    if (!owner || nameIsExactly(owner, "Text")) return 0;

    bool li = nameIs(owner, "li");
    Attrs a = ownAttrs(owner, true, true);
    if (above) completeWith(&a, (a.unset & XHTML_UNSET_ALIGN) ? above->paras : above->noParas);
    XhtmlRun run{};
    run.unset = a.unset;
    run.first = first;
    run.last = sink->chars - 1;
    run.size = a.size;
    run.relativeSize = a.relativeSize;
    run.bold = a.bold;
    run.italic = a.italic;
    run.underline = a.underline;
    run.align = a.align;
    run.listLevel = li ? 1 + a.lists : 0;
    run.elementId = a.elementId;
    run.colourGiven = a.colourGiven;
    run.colour = a.colour;
    run.swatchId = a.swatchId;
    run.rawChars = a.rawChars;
    copyText(run.family, sizeof run.family, a.family, a.familyLength);
    copyText(run.link, sizeof run.link, a.link, a.linkLength);
    run.rise = a.rise;
    run.horizScale = a.horizScale;
    copyText(run.element, sizeof run.element, owner->name ? owner->name : "",
             owner->name ? strlen(owner->name) : 0);
    run.node = owner;
    if (sink->runs && kvnBufferAddData(sink->runs, &run, sizeof run))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

// The text walk, without recursion so that deep nesting cannot exhaust the
// stack, and with what each open element inherits kept beside it so that a
// piece's attributes cost the same at any depth: the parent's text before
// each child, then the child (its children walked, or its own text), then
// the rest of the parent's text.
int parseXhtmlNodes(TextSink* sink, EzxmlNode* top) {
    struct Frame {
        EzxmlNode* node;
        EzxmlNode* next;  // the child to visit next
        size_t pos;       // where the node's uncollected text starts
        size_t length;
        Inherited inherited;  // of the node and the open elements above it
    };
    std::vector<Frame> stack;
    stack.push_back({top, top->child, 0, strlen(top->txt), inheritedOf(top, nullptr)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Inherited* above = stack.size() > 1 ? &stack[stack.size() - 2].inherited : nullptr;
        EzxmlNode* child = f.next;
        if (!child) {
            int rc = parseXhtmlElement(sink, f.node->txt + f.pos, f.length - f.pos, f.node, above);
            stack.pop_back();
            if (rc) return rc;
            continue;
        }
        f.next = child->ordered;
        size_t off = child->off < f.pos ? f.pos : child->off > f.length ? f.length : child->off;
        if (int rc = parseXhtmlElement(sink, f.node->txt + f.pos, off - f.pos, f.node, above))
            return rc;
        f.pos = off;
        if (child->child) {
            Inherited h = inheritedOf(child, &f.inherited);
            stack.push_back({child, child->child, 0, strlen(child->txt), h});
        } else if (int rc = parseXhtmlElement(sink, child->txt, strlen(child->txt), child,
                                              &f.inherited)) {
            return rc;
        }
    }
    return 0;
}

}  // namespace

char* dpXhtmlGetText(EzxmlNode* element, KVNBuff* runs) {
    TextSink sink;
    sink.runs = runs;
    sink.capacity = 1024;
    sink.text = static_cast<char*>(malloc(sink.capacity));
    if (!sink.text) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpXhtmlGetText");
        return nullptr;
    }
    sink.text[0] = 0;
    if (!element) return sink.text;
    uint64_t runsBefore = runs ? kvnBufferGetLength(runs) : 0;
    int rc;
    try {
        rc = element->child
                 ? parseXhtmlNodes(&sink, element)
                 : parseXhtmlElement(&sink, element->txt, strlen(element->txt), element, nullptr);
    } catch (const std::bad_alloc&) {
        rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "dpXhtmlGetText");
    }
    if (rc) {
        // Nothing half-collected goes back: the caller applies all or nothing.
        if (runs) runs->length = runsBefore;
        free(sink.text);
        return nullptr;
    }
    return sink.text;
}

namespace {

const char* charHref(DPVisObj* chr) {
    DPTextObj* t = dpVisObjAsText(chr);
    DPObj* v = t && t->attribs ? dpDictValue(t->attribs, "HREF") : nullptr;
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    return reinterpret_cast<const char*>(v->u.str->bytes);
}

int32_t hrefLength(DPVisObj* chr) {
    DPTextObj* t = dpVisObjAsText(chr);
    DPObj* v = t && t->attribs ? dpDictValue(t->attribs, "HREF") : nullptr;
    return v && v->type == DP_STRING && v->u.str ? int32_t(v->u.str->length) : 0;
}

// White space, the engine's own word gap among it.
bool isBlankChar(DPTLine* line, int32_t index) {
    int u = dpTLGetUnichar(line, index);
    return u == DP_TEXT_SYNTHETIC_SPACE || icisspace(ichar(u));
}

bool sameHref(DPVisObj* a, DPVisObj* b) {
    int32_t n = hrefLength(a);
    return n == hrefLength(b) && memcmp(charHref(a), charHref(b), size_t(n)) == 0;
}

// The first HREF run of the line, trailing blanks dropped, copied onto its
// place. 0 or the error code.
int reanchorLineLink(DPPage* page, DPTLine* line) {
    int32_t first = 0;
    while (first < line->count && !charHref(line->chars[first])) first++;
    if (first == line->count) return 0;
    int32_t last = first;
    while (last + 1 < line->count && charHref(line->chars[last + 1]) &&
           sameHref(line->chars[first], line->chars[last + 1]))
        last++;
    while (last > first && isBlankChar(line, last)) last--;
    if (isBlankChar(line, last)) return 0;
    DPTLSelection* sel = dpTLCreateSelectionAt(line, first, line, last);
    if (!sel) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(sel); };
    DPRect box{};
    if (dpTLSelectGetBBox(sel, &box, page->pageNum)) {
        kvnErrorTolerate("a link run without a place on the page keeps its old link");
        return 0;
    }
    std::string href(charHref(line->chars[first]), size_t(hrefLength(line->chars[first])));
    return dpPageCopyLinkForHref(page, href.c_str(), &box);
}

}  // namespace

int dpPageDeleteMarkedLinks(DPPage* page) {
    if (!page || !page->galleys) return 0;
    int rc = 0;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley)
        for (DPTLine* l = dpGalleyGetTLine(g); l && l->galley == g; l = l->next)
            if (int r = reanchorLineLink(page, l); r && !rc) rc = r;
    // Entries before a removed one were looked at already: the scan goes on
    // from the entry that took its place. Entries that are no dictionary are
    // passed over.
    for (int32_t i = 0; i < dpPageGetAnnotCount(page);) {
        DPDict* a = dpPageGetAnnot(page, i);
        if (!a) kvnErrorTolerate("an Annots entry that is no dictionary is no marked link");
        DPObj* mark = a ? dpDictValue(a, "DeleteMe") : nullptr;
        if (!mark || mark->type != DP_BOOL || !mark->u.i || !dpAnnotHasSupportedAction(a)) {
            i++;
            continue;
        }
        // The object goes too, so that the HREF naming it links nowhere at
        // the next save instead of being copied once more.
        if (int r = dpPageDeleteAnnot(page, i, 0)) return r;
    }
    return rc;
}

int dpPageCopyLinkForHref(DPPage* page, const char* href, const DPRect* rect) {
    if (!page || !page->doc || !href || !rect) return 0;
    DPDict* source = dpPageHrefToLink(page, href);
    // Only a link annotation is copied: an id naming anything else (a page,
    // a font) would put that object into Annots.
    if (!source || !dpObjIsName(dpDictValue(source, "Subtype"), "Link")) return 0;
    DPDict* copy = dpDictCreateIndirect(page->doc);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpDictDeepCopyContents(page->doc, copy, source)) return rc;
    dpDictRemoveKey(copy, "DeleteMe");
    DPRect r = *rect;
    if (page->rotation) pageRotRectCopy(page->rotation, &r);
    if (int rc = dpAnnotSetRect(copy, &r)) return rc;
    if (int rc = dpPageAddAnnot(page, copy)) return rc;
    dpPageSetModified(page);
    return dpDictPutBool(source, "DeleteMe", true);
}
