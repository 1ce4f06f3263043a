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

// The growing plain text of one fragment.
struct TextSink {
    char* text = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    int64_t chars = 0;  // Unicode characters so far
    KVNBuff* runs = nullptr;
    EzxmlNode* top = nullptr;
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

// Copies the text from p up to the first byte of `stops` (or the end), at
// most size - 1 bytes.
void copyUpTo(char* out, size_t size, const char* p, const char* stops) {
    size_t n = strcspn(p, stops);
    if (n > size - 1) n = size - 1;
    memcpy(out, p, n);
    out[n] = 0;
}

bool startsNoCase(const char* value, const char* word) {
    return kvnStrncasecmp(value, word, strlen(word)) == 0;
}

void takeColourId(XhtmlRun* run, const char* after) {
    run->swatchId = readInt(after);
    run->colourGiven = 1;
    run->unset &= ~uint32_t(XHTML_UNSET_COLOUR);
}

// The positional "font:" shorthand: style, weight, size, family.
void parseFontShorthand(XhtmlRun* run, const char* p) {
    const char* word[3] = {nullptr, nullptr, nullptr};
    p = skipBlanks(p);
    for (auto& w : word) {
        if (!*p || *p == ';') break;
        w = p;
        while (*p && !isBlank(*p) && *p != ';') p++;
        p = skipBlanks(p);
    }
    if (word[0] && (run->unset & XHTML_UNSET_ITALIC)) {
        run->italic = startsNoCase(word[0], "italic") || startsNoCase(word[0], "oblique");
        run->unset &= ~uint32_t(XHTML_UNSET_ITALIC);
    }
    if (word[1] && (run->unset & XHTML_UNSET_BOLD)) {
        run->bold = startsNoCase(word[1], "bold");
        run->unset &= ~uint32_t(XHTML_UNSET_BOLD);
    }
    if (word[2] && (run->unset & XHTML_UNSET_SIZE)) {
        float size = readNumber(word[2]);
        if (size != 0) {
            run->size = size;
            run->unset &= ~uint32_t(XHTML_UNSET_SIZE);
        }
    }
    if (word[2] && *p && *p != ';' && (run->unset & XHTML_UNSET_FAMILY)) {
        copyUpTo(run->family, sizeof run->family, p, ",;");
        if (run->family[0]) run->unset &= ~uint32_t(XHTML_UNSET_FAMILY);
    }
}

// One style attribute: each key at its first occurrence, taken only while
// its attribute is open.
void parseXhtmlStyle(XhtmlRun* run, const char* style) {
    if (!style) return;
    const char* k;
    if ((run->unset & XHTML_UNSET_UNDERLINE) && strstr(style, "text-decoration: underline")) {
        run->underline = 1;
        run->unset &= ~uint32_t(XHTML_UNSET_UNDERLINE);
    }
    if ((run->unset & XHTML_UNSET_RISE) && (k = strstr(style, "text-rise:"))) {
        run->rise = readNumber(k + 10);
        run->unset &= ~uint32_t(XHTML_UNSET_RISE);
    }
    if ((run->unset & XHTML_UNSET_COLOUR) && (k = strstr(style, "color:"))) {
        run->colour = kvnColorStrToRGB(k + 6);
        run->colourGiven = 1;
        run->unset &= ~uint32_t(XHTML_UNSET_COLOUR);
    }
    if (run->swatchId == -1 && (k = strstr(style, "colid:"))) takeColourId(run, k + 6);
    if ((run->unset & XHTML_UNSET_FAMILY) && (k = strstr(style, "font-family:"))) {
        copyUpTo(run->family, sizeof run->family, skipBlanks(k + 12), ";");
        run->unset &= ~uint32_t(XHTML_UNSET_FAMILY);
    }
    if ((run->unset & XHTML_UNSET_SCALE) && (k = strstr(style, "text-scale:"))) {
        run->horizScale = readNumber(k + 11);
        run->unset &= ~uint32_t(XHTML_UNSET_SCALE);
    }
    if ((run->unset & XHTML_UNSET_UNDERLINE) && (k = strstr(style, "underline:"))) {
        run->underline = readInt(k + 10) != 0;
        run->unset &= ~uint32_t(XHTML_UNSET_UNDERLINE);
    }
    if ((run->unset & XHTML_UNSET_SIZE) && (k = strstr(style, "font-size:"))) {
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
                run->relativeSize = kw.factor;
                keyword = true;
                break;
            }
        }
        if (!keyword) run->size = readNumber(v);
        run->unset &= ~uint32_t(XHTML_UNSET_SIZE);
    }
    if ((k = strstr(style, "font:"))) parseFontShorthand(run, k + 5);
    if ((run->unset & XHTML_UNSET_LINK) && (k = strstr(style, "link:"))) {
        const char* v = skipBlanks(k + 5);
        if (strchr(v, ';')) {
            copyUpTo(run->link, sizeof run->link, v, ";");
            run->unset &= ~uint32_t(XHTML_UNSET_LINK);
        }
    }
    if ((run->unset & XHTML_UNSET_ALIGN) && (k = strstr(style, "text-align:"))) {
        static const struct {
            const char* word;
            char letter;
        } aligns[] = {{"left", 'L'},    {"center", 'C'},     {"right", 'R'},
                      {"justify", 'F'}, {"justifyAll", 'A'}, {"justifyRight", 'f'}};
        const char* v = skipBlanks(k + 11);
        run->align = 'L';
        for (const auto& a : aligns) {
            if (startsNoCase(v, a.word)) {
                run->align = a.letter;
                break;
            }
        }
        run->unset &= ~uint32_t(XHTML_UNSET_ALIGN);
    }
    if (strstr(style, "israwchars:1")) run->rawChars = 1;
}

bool nameIs(const EzxmlNode* e, const char* name) {
    return e->name && kvnStrcasecmp(e->name, name) == 0;
}
bool nameIsExactly(const EzxmlNode* e, const char* name) {
    return e->name && strcmp(e->name, name) == 0;
}

void readElementId(XhtmlRun* run, EzxmlNode* e) {
    if (const char* id = ezxml_attr_nocase(e, "id")) run->elementId = readInt(id);
}

// The attributes that the element of a piece and its ancestors give it.
void gatherAttributes(XhtmlRun* run, EzxmlNode* owner, EzxmlNode* top) {
    for (EzxmlNode* e = owner; e; e = e == top ? nullptr : e->parent) {
        if (nameIsExactly(e, "Text")) break;
        if (nameIs(e, "strong")) {
            if (run->unset & XHTML_UNSET_BOLD) run->bold = 1;
            run->unset &= ~uint32_t(XHTML_UNSET_BOLD);
        } else if (nameIs(e, "em")) {
            if (run->unset & XHTML_UNSET_ITALIC) run->italic = 1;
            run->unset &= ~uint32_t(XHTML_UNSET_ITALIC);
        } else if (nameIs(e, "u")) {
            if (run->unset & XHTML_UNSET_UNDERLINE) run->underline = 1;
            run->unset &= ~uint32_t(XHTML_UNSET_UNDERLINE);
        } else if (nameIs(e, "span")) {
            parseXhtmlStyle(run, ezxml_attr_plain(e, "style"));
            const char* cls = ezxml_attr_plain(e, "class");
            const char* k = cls ? strstr(cls, "colid:") : nullptr;
            if (k && run->swatchId == -1) takeColourId(run, k + 6);
        } else if (nameIs(e, "li")) {
            if (e != owner) continue;
            parseXhtmlStyle(run, ezxml_attr_plain(e, "style"));
            readElementId(run, e);
            run->listLevel = 1;
        } else if (nameIs(e, "ul")) {
            if (run->listLevel > 0) run->listLevel++;
        } else if (nameIs(e, "p")) {
            if (!(run->unset & XHTML_UNSET_ALIGN)) continue;
            parseXhtmlStyle(run, ezxml_attr_plain(e, "style"));
            readElementId(run, e);
        }
    }
}

int64_t countChars(const char* s, size_t n) {
    int64_t count = 0;
    for (size_t i = 0; i < n; i++) count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

// One text piece and its run. 0, or 4 when the text cannot grow.
int parseXhtmlElement(TextSink* sink, const char* piece, size_t n, EzxmlNode* owner) {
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

    XhtmlRun run{};
    run.unset = XHTML_UNSET_ALL;
    run.first = first;
    run.last = sink->chars - 1;
    run.relativeSize = -1;
    run.horizScale = -1;
    run.swatchId = -1;
    run.node = owner;
    copyUpTo(run.element, sizeof run.element, owner->name ? owner->name : "", "");
    gatherAttributes(&run, owner, sink->top);
    if (sink->runs && kvnBufferAddData(sink->runs, &run, sizeof run))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}

// The text walk, without recursion so that deep nesting cannot exhaust the
// stack: the parent's text before each child, then the child (its children
// walked, or its own text), then the rest of the parent's text.
int parseXhtmlNodes(TextSink* sink, EzxmlNode* top) {
    struct Frame {
        EzxmlNode* node;
        EzxmlNode* next;  // the child to visit next
        size_t pos;       // where the node's uncollected text starts
        size_t length;
    };
    std::vector<Frame> stack;
    stack.push_back({top, top->child, 0, strlen(top->txt)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        EzxmlNode* child = f.next;
        if (!child) {
            EzxmlNode* node = f.node;
            size_t pos = f.pos, length = f.length;
            stack.pop_back();
            if (int rc = parseXhtmlElement(sink, node->txt + pos, length - pos, node)) return rc;
            continue;
        }
        f.next = child->ordered;
        size_t off = child->off < f.pos ? f.pos : child->off > f.length ? f.length : child->off;
        if (int rc = parseXhtmlElement(sink, f.node->txt + f.pos, off - f.pos, f.node)) return rc;
        f.pos = off;
        if (child->child) {
            stack.push_back({child, child->child, 0, strlen(child->txt)});
        } else if (int rc = parseXhtmlElement(sink, child->txt, strlen(child->txt), child)) {
            return rc;
        }
    }
    return 0;
}

}  // namespace

char* dpXhtmlGetText(EzxmlNode* element, KVNBuff* runs) {
    TextSink sink;
    sink.runs = runs;
    sink.top = element;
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
        rc = element->child ? parseXhtmlNodes(&sink, element)
                            : parseXhtmlElement(&sink, element->txt, strlen(element->txt), element);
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
    while (last > first && icisspace(ichar(dpTLGetUnichar(line, last)))) last--;
    if (icisspace(ichar(dpTLGetUnichar(line, last)))) return 0;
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
    // A removal shifts the entries after it, so each pass starts again from
    // the front; entries that are no dictionary are passed over.
    for (bool removed = true; removed;) {
        removed = false;
        int32_t n = dpPageGetAnnotCount(page);
        for (int32_t i = 0; i < n; i++) {
            DPDict* a = dpPageGetAnnot(page, i);
            if (!a) {
                kvnErrorTolerate("an Annots entry that is no dictionary is no marked link");
                continue;
            }
            DPObj* mark = dpDictValue(a, "DeleteMe");
            if (!mark || mark->type != DP_BOOL || !mark->u.i || !dpAnnotHasSupportedAction(a))
                continue;
            if (int r = dpPageDeleteAnnot(page, i, 0)) return r;
            removed = true;
            break;
        }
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
