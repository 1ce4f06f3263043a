// XML tree: in-place parser, tree edits and the formatting writer.
#include "global/xml/ezxml.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "global/text/ichar_utf8.h"
#include "global/text/utils_cstr.h"

namespace {

// Entity expansion is bounded so that a small hostile document cannot make
// the parser produce gigabytes: bytes produced by entity references per
// document, and how deeply replacement texts may refer to further entities.
constexpr size_t kEntityBudget = size_t(1) << 20;
constexpr int kEntityDepth = 16;
constexpr int kEntityBuckets = 1024;
constexpr int kMaxIndent = 12;

char kEmpty[1] = "";
char kEmptyMarks[1] = "";
char* kEmptyAttr[] = {nullptr, kEmptyMarks};

// Default attribute type marks.
char kMarkCdata[] = " ";
char kMarkToken[] = "*";

// A place in the parsed text, both counted from 1; the column in characters.
struct TextPos {
    int32_t line;
    int32_t column;
};

struct Entity {
    const char* name;
    const char* value;
    TextPos at;  // of the declaration, for error messages
    int32_t nextInBucket;
    bool param;
};

// Entities declared by the internal DTD; the five predefined ones are built in.
struct EntityTable {
    Entity* items;
    int32_t count;
    int32_t cap;
    bool checked;  // no declaration since the last cycle check
    int32_t buckets[kEntityBuckets];
};

struct PredefinedEntity {
    const char* name;
    const char* value;
};

const PredefinedEntity kPredefined[] = {
    {"lt", "&#60;"}, {"gt", "&#62;"}, {"quot", "&#34;"}, {"apos", "&#39;"}, {"amp", "&#38;"},
};

// The document root: its element first, then what the document owns.
struct EzxmlRoot {
    EzxmlNode xml;
    EzxmlNode* cur;       // current element while parsing
    char* m;              // the text being parsed
    bool ownsText;        // free `m` on release
    char* u;              // UTF-8 copy of UTF-16 input
    char* s;              // start of the parsed text
    char* e;              // end of the parsed text
    EntityTable* ent;     // null until the DTD declares an entity
    // Per element: its name, then name, default value (may be null) and type
    // mark for each attribute, then null. The list of lists ends with null.
    char*** attr;
    // Per target: the target, its instructions, null, then one position mark
    // per instruction ('<' before the root element, '>' after its start).
    char*** pi;
    bool standalone;
    size_t entityBytes;   // produced by entity expansion so far
    char err[512];
    TextPos errAt;     // where the error was found
    size_t errReason;  // offset of the reason in err
};

// Records a parse error: "[error near line %d]: " and the reason.
void setError(EzxmlRoot* r, TextPos at, const char* reason) {
    int n = snprintf(r->err, sizeof r->err, "[error near line %d]: ", at.line);
    r->errReason = n > 0 && size_t(n) < sizeof r->err ? size_t(n) : 0;
    snprintf(r->err + r->errReason, sizeof r->err - r->errReason, "%s", reason);
    r->errAt = at;
}

EzxmlRoot* asRoot(EzxmlNode* n) { return reinterpret_cast<EzxmlRoot*>(n); }

EzxmlRoot* rootOf(EzxmlNode* n) {
    if (!n) return nullptr;
    while (n->parent) n = n->parent;
    return (n->flags & EZXML_ROOT) ? asRoot(n) : nullptr;
}

void* xrealloc(void* p, size_t n, const char* tag) {
    void* q = realloc(p, n ? n : 1);
    if (!q) KVN_ERROR(KVN_ERR_NO_MEMORY, "%s", tag);
    return q;
}

// XML's white space: no form feed or vertical tab, unlike the C library's.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isNameStart(char c) { return isAsciiLetter(c) || c == '_' || c == ':' || isHigh(c); }
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool spanEq(const char* z, const char* s, size_t n) { return strncmp(z, s, n) == 0 && z[n] == 0; }
bool startsWith(const char* s, const char* end, const char* lit) {
    size_t n = strlen(lit);
    return size_t(end - s) >= n && memcmp(s, lit, n) == 0;
}

// Growable output text, always terminated when not failed.
struct Out {
    const char* tag;
    char* p = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool failed = false;

    explicit Out(const char* t) : tag(t) {}
    bool reserve(size_t n) {
        if (failed) return false;
        if (len + n < cap) return true;
        size_t c = cap ? cap : 64;
        while (c <= len + n) c *= 2;
        char* q = static_cast<char*>(xrealloc(p, c, tag));
        if (!q) {
            failed = true;
            return false;
        }
        p = q;
        cap = c;
        return true;
    }
    void put(const char* s, size_t n) {
        if (!reserve(n)) return;
        memcpy(p + len, s, n);
        len += n;
        p[len] = 0;
    }
    void put(const char* s) { put(s, strlen(s)); }
    void put(char c) { put(&c, 1); }
    char* release() {
        char* q = p;
        p = nullptr;
        len = cap = 0;
        return q;
    }
    ~Out() { free(p); }
};

// ---------------------------------------------------------------------------
// Entities

uint32_t fnv1a(const char* s, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
    return h;
}

uint32_t hashName(const char* s, size_t n) { return fnv1a(s, n) % kEntityBuckets; }

int32_t findEntity(const EntityTable* t, const char* name, size_t n, bool param) {
    if (!t) return -1;
    for (int32_t i = t->buckets[hashName(name, n)]; i >= 0; i = t->items[i].nextInBucket) {
        const Entity& e = t->items[i];
        if (e.param == param && spanEq(e.name, name, n)) return i;
    }
    return -1;
}

const char* lookupGeneral(const EzxmlRoot* r, const char* name, size_t n) {
    for (const auto& p : kPredefined)
        if (spanEq(p.name, name, n)) return p.value;
    int32_t i = findEntity(r->ent, name, n, false);
    return i < 0 ? nullptr : r->ent->items[i].value;
}

// Adds a declaration; an earlier one of the same name stays in force.
bool addEntity(EzxmlRoot* r, const char* name, const char* value, TextPos at, bool param) {
    size_t n = strlen(name);
    if (!param) {
        for (const auto& p : kPredefined)
            if (!strcmp(p.name, name)) return true;
    }
    if (!r->ent) {
        auto* t = static_cast<EntityTable*>(kvnMalloc(sizeof(EntityTable), "ezxml_internal_dtd"));
        if (!t) return false;
        memset(t, 0, sizeof *t);
        for (int32_t& b : t->buckets) b = -1;
        t->checked = true;
        r->ent = t;
    }
    EntityTable* t = r->ent;
    if (findEntity(t, name, n, param) >= 0) return true;
    if (t->count == t->cap) {
        int32_t cap = t->cap ? t->cap * 2 : 16;
        auto* items = static_cast<Entity*>(xrealloc(t->items, sizeof(Entity) * cap, "ezxml_internal_dtd"));
        if (!items) return false;
        t->items = items;
        t->cap = cap;
    }
    uint32_t h = hashName(name, n);
    t->items[t->count] = Entity{name, value, at, t->buckets[h], param};
    t->buckets[h] = t->count++;
    t->checked = false;
    return true;
}

// The next reference "<marker>name;" in s, or null; its name through name/n.
const char* nextRef(const char* s, char marker, const char** name, size_t* n) {
    for (s = strchr(s, marker); s; s = strchr(s + 1, marker)) {
        const char* q = s + 1;
        while (isNameChar(*q)) q++;
        if (q > s + 1 && *q == ';') {
            *name = s + 1;
            *n = size_t(q - s - 1);
            return q + 1;
        }
    }
    return nullptr;
}

// Depth-first search over the references between declared entities; the
// index of an entity on a cycle, or -1 (also when memory runs out, which
// is then recorded; expansion stays bounded by depth either way).
int32_t findCycle(EntityTable* t) {
    struct Frame {
        int32_t ent;
        const char* pos;
    };
    auto* colour = static_cast<uint8_t*>(calloc(size_t(t->count), 1));
    auto* stack = static_cast<Frame*>(malloc(sizeof(Frame) * size_t(t->count)));
    int32_t culprit = -1;
    if (!colour || !stack) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "%s", "ezxml_internal_dtd");
    } else {
        for (int32_t i = 0; i < t->count && culprit < 0; i++) {
            if (colour[i]) continue;
            int32_t sp = 0;
            stack[sp++] = Frame{i, t->items[i].value};
            colour[i] = 1;
            while (sp && culprit < 0) {
                Frame& f = stack[sp - 1];
                bool param = t->items[f.ent].param;
                const char* name;
                size_t n;
                const char* after = nextRef(f.pos, param ? '%' : '&', &name, &n);
                if (!after) {
                    colour[f.ent] = 2;
                    sp--;
                    continue;
                }
                f.pos = after;
                int32_t j = findEntity(t, name, n, param);
                if (j < 0 || colour[j] == 2) continue;
                if (colour[j] == 1) {
                    culprit = j;
                    break;
                }
                colour[j] = 1;
                stack[sp++] = Frame{j, t->items[j].value};
            }
        }
    }
    free(colour);
    free(stack);
    t->checked = true;
    return culprit;
}

// The UTF-8 bytes of a named HTML character entity, or 0.
int htmlEntity(const char* name, size_t n, char* out) {
    char buf[40];
    if (n + 3 > sizeof buf) return 0;
    buf[0] = '&';
    memcpy(buf + 1, name, n);
    buf[n + 1] = ';';
    buf[n + 2] = 0;
    htmlDecodeEntities(buf);
    if (buf[0] == '&') return 0;
    size_t len = strlen(buf);
    memcpy(out, buf, len);
    return int(len);
}

// ---------------------------------------------------------------------------
// Decoding

enum class Mode {
    Text,         // character data: references, then HTML names for unknown ones
    Attr,         // CDATA attribute: references, literal white space as spaces
    Token,        // other attribute types: as Attr, then spaces collapsed
    EntityValue,  // declared entity value: character references only
};

// The characters XML 1.0 can hold: #x9 | #xA | #xD | [#x20-#xD7FF] |
// [#xE000-#xFFFD] | [#x10000-#x10FFFF].
bool isXmlChar(uint32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

enum class Ref {
    None,       // no complete reference (or one to 0): stays as written
    Char,       // a character
    Forbidden,  // a reference to something XML has no character for
};

// "&#...;" at s: the character and the position after ";" through out/end.
Ref charRef(const char* s, const char* e, uint32_t* out, const char** end) {
    const char* q = s + 2;
    bool hex = q < e && *q == 'x';
    if (hex) q++;
    uint64_t v = 0;
    const char* digits = q;
    for (; q < e; q++) {
        int d;
        if (*q >= '0' && *q <= '9') d = *q - '0';
        else if (hex && *q >= 'a' && *q <= 'f') d = *q - 'a' + 10;
        else if (hex && *q >= 'A' && *q <= 'F') d = *q - 'A' + 10;
        else break;
        if (v <= 0x10FFFF)
            v = v * (hex ? 16 : 10) + uint64_t(d);  // past it, the value is out anyway
    }
    if (q == digits || q >= e || *q != ';' || v == 0) return Ref::None;
    *end = q + 1;
    if (!isXmlChar(uint32_t(v > 0x10FFFF ? 0x110000 : v))) return Ref::Forbidden;
    *out = uint32_t(v);
    return Ref::Char;
}

struct Decoder {
    EzxmlRoot* r;
    Mode mode;
    Out out{"ezxml_decode"};
    int depth = 0;
    char message[200] = "";
    // Where in the decoded span the failure lies, when it is known there
    // (null inside an entity's replacement text).
    const char* at = nullptr;

    Decoder(EzxmlRoot* root, Mode m) : r(root), mode(m) {}

    bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(message, sizeof message, fmt, ap);
        va_end(ap);
        return false;
    }

    bool emit(const char* s, size_t n) {
        if (depth) {
            r->entityBytes += n;
            if (r->entityBytes > kEntityBudget)
                return fail("entity expansion exceeds %zu bytes", kEntityBudget);
        }
        out.put(s, n);
        return !out.failed || fail("out of memory");
    }

    bool run(const char* s, const char* e) {
        bool attr = mode == Mode::Attr || mode == Mode::Token;
        while (s < e) {
            char c = *s;
            if (c == '\r' && s + 1 < e && s[1] == '\n') {
                s++;
                continue;
            }
            if (c == '&' && s + 1 < e && s[1] == '#') {
                uint32_t v = 0;
                const char* q = nullptr;
                Ref ref = charRef(s, e, &v, &q);
                if (ref == Ref::Forbidden) {
                    if (!depth) at = s;
                    return fail("character reference %.*s is not an XML character", int(q - s), s);
                }
                if (ref == Ref::Char) {
                    char buf[4];
                    if (!emit(buf, size_t(kvn_utf8::encode(v, buf)))) return false;
                    s = q;
                    continue;
                }
            } else if (c == '&' && mode != Mode::EntityValue) {
                const char* q = s + 1;
                while (q < e && isNameChar(*q)) q++;
                if (q > s + 1 && q < e && *q == ';') {
                    size_t n = size_t(q - s - 1);
                    if (const char* rep = lookupGeneral(r, s + 1, n)) {
                        if (!expand(s + 1, n, rep)) return false;
                        s = q + 1;
                        continue;
                    }
                    char buf[8];
                    int len = mode == Mode::Text ? htmlEntity(s + 1, n, buf) : 0;
                    if (len) {
                        if (!emit(buf, size_t(len))) return false;
                        s = q + 1;
                        continue;
                    }
                }
            }
            if (attr && isXmlSpace(c)) c = ' ';
            if (!emit(&c, 1)) return false;
            s++;
        }
        return true;
    }

    bool expand(const char* name, size_t n, const char* rep) {
        if (r->ent && !r->ent->checked) {
            int32_t bad = findCycle(r->ent);
            if (bad >= 0) {
                const Entity& en = r->ent->items[bad];
                return fail("circular entity declaration %c%s", en.param ? '%' : '&', en.name);
            }
        }
        if (depth == kEntityDepth)
            return fail("entity references nested deeper than %d", kEntityDepth);
        depth++;
        bool ok = run(rep, rep + strlen(rep));
        depth--;
        return ok;
    }

    void collapseSpaces() {
        if (!out.p) return;
        char* w = out.p;
        for (const char* p = out.p; *p; p++) {
            if (*p == ' ' && (w == out.p || w[-1] == ' ')) continue;
            *w++ = *p;
        }
        if (w > out.p && w[-1] == ' ') w--;
        *w = 0;
        out.len = size_t(w - out.p);
    }
};

// Does a span need more than terminating in place?
bool needsDecoding(const char* s, const char* e, Mode mode) {
    for (; s < e; s++) {
        char c = *s;
        if (c == '&' || c == '\r') return true;
        if ((mode == Mode::Attr || mode == Mode::Token) && (c == '\t' || c == '\n')) return true;
        if (mode == Mode::Token && c == ' ') return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Attribute arrays

size_t attrCount(char** a) {
    size_t k = 0;
    while (a[2 * k]) k++;
    return k;
}

void freeAttrs(char** a) {
    if (!a || a == kEmptyAttr) return;
    size_t k = attrCount(a);
    char* marks = a[2 * k + 1];
    for (size_t i = 0; i < k; i++) {
        if (marks[i] & EZXML_TXTM) free(a[2 * i + 1]);
        if (marks[i] & EZXML_NAMEM) free(a[2 * i]);
    }
    free(marks);
    free(a);
}

// A fresh array for k pairs plus the terminator and mark slots, marks filled
// with plain spaces; the pairs are left for the caller.
char** newAttrArray(size_t k, const char* tag) {
    auto** a = static_cast<char**>(kvnMalloc(sizeof(char*) * (2 * k + 2), tag));
    auto* marks = static_cast<char*>(kvnMalloc(k + 1, tag));
    if (!a || !marks) {
        free(a);
        free(marks);
        return nullptr;
    }
    memset(marks, ' ', k);
    marks[k] = 0;
    a[2 * k] = nullptr;
    a[2 * k + 1] = marks;
    return a;
}

// ---------------------------------------------------------------------------
// Tree links

EzxmlNode* newNode(const char* name, const char* tag) {
    auto* n = static_cast<EzxmlNode*>(kvnMalloc(sizeof(EzxmlNode), tag));
    if (!n) return nullptr;
    memset(n, 0, sizeof *n);
    n->name = const_cast<char*>(name);
    n->attr = kEmptyAttr;
    n->txt = kEmpty;
    return n;
}

// Inserts h into the chain of group heads starting at *heads, after every
// head that precedes it in document order. `before` tells that.
template <class Precedes>
void insertHead(EzxmlNode** heads, EzxmlNode* h, Precedes before) {
    EzxmlNode** link = heads;
    while (*link && before(*link)) link = &(*link)->sibling;
    h->sibling = *link;
    *link = h;
}

// The head of the group of that name among dest's children, or null.
EzxmlNode* findHead(EzxmlNode* dest, const char* name) {
    EzxmlNode* h = dest->child;
    while (h && strcmp(h->name, name)) h = h->sibling;
    return h;
}

// The last of the group headed by h; its hint is brought up to it.
EzxmlNode* groupTail(EzxmlNode* h) {
    EzxmlNode* t = h->lastNamed ? h->lastNamed : h;
    while (t->next) t = t->next;
    h->lastNamed = t;
    return t;
}

// Links node behind every child of dest, which has children and none with a
// greater offset than node's: constant time. The head of node's group is
// looked up unless the caller knows it (`head`, null for a new group).
void appendChild(EzxmlNode* node, EzxmlNode* dest, EzxmlNode* head, bool headKnown) {
    EzxmlNode* last = dest->lastChild;
    last->ordered = node;
    dest->lastChild = node;
    if (!strcmp(last->name, node->name)) {
        last->next = node;  // the last child is the last of its group too
        return;
    }
    if (!headKnown) head = findHead(dest, node->name);
    if (head) {
        groupTail(head)->next = node;
        head->lastNamed = node;
        return;
    }
    dest->lastHead->sibling = node;
    dest->lastHead = node;
}

// The last of dest's group heads, after an edit anywhere in the chain.
void refreshLastHead(EzxmlNode* dest) {
    EzxmlNode* h = dest->child;
    while (h && h->sibling) h = h->sibling;
    dest->lastHead = h;
}

void freeNodeData(EzxmlNode* n) {
    freeAttrs(n->attr);
    if (n->flags & EZXML_TXTM) free(n->txt);
    if (n->flags & EZXML_NAMEM) free(n->name);
}

// Frees n, its following siblings in document order and all their subtrees.
void freeChain(EzxmlNode* n) {
    while (n) {
        if (n->child) {
            // Splice the children in front of the remaining siblings.
            EzxmlNode* last = n->lastChild;
            last->ordered = n->ordered;
            n->ordered = n->child;
            n->child = nullptr;
        }
        EzxmlNode* next = n->ordered;
        freeNodeData(n);
        free(n);
        n = next;
    }
}

// ---------------------------------------------------------------------------
// Parser

struct PendingAttr {
    char* name;
    char* nameEnd;
    char* value;
    bool owned;
};

// The group heads of the parsed elements by parent and name, so that a child
// finds its group in constant time however many names its parent's children
// have.
class GroupIndex {
public:
    ~GroupIndex() { free(slots_); }
    EzxmlNode* find(const EzxmlNode* parent, const char* name) const {
        if (!cap_) return nullptr;
        for (size_t i = hashOf(parent, name) & (cap_ - 1); slots_[i].head; i = (i + 1) & (cap_ - 1))
            if (slots_[i].parent == parent && !strcmp(slots_[i].head->name, name))
                return slots_[i].head;
        return nullptr;
    }
    bool add(EzxmlNode* head) {
        if ((count_ + 1) * 2 > cap_ && !grow()) return false;
        place(Slot{head->parent, head});
        count_++;
        return true;
    }

private:
    struct Slot {
        const EzxmlNode* parent;
        EzxmlNode* head;
    };
    Slot* slots_ = nullptr;
    size_t cap_ = 0;  // a power of two
    size_t count_ = 0;

    static size_t hashOf(const EzxmlNode* parent, const char* name) {
        uint64_t h = fnv1a(name, strlen(name)) ^ (reinterpret_cast<uintptr_t>(parent) >> 4);
        return size_t(h * 0x9E3779B97F4A7C15ull >> 17);
    }
    void place(Slot s) {
        size_t i = hashOf(s.parent, s.head->name) & (cap_ - 1);
        while (slots_[i].head) i = (i + 1) & (cap_ - 1);
        slots_[i] = s;
    }
    bool grow() {
        size_t cap = cap_ ? cap_ * 2 : 64;
        auto* slots = static_cast<Slot*>(kvnMalloc(sizeof(Slot) * cap, "ezxml_parse_str"));
        if (!slots) return false;
        memset(slots, 0, sizeof(Slot) * cap);
        Slot* old = slots_;
        size_t oldCap = cap_;
        slots_ = slots;
        cap_ = cap;
        for (size_t i = 0; i < oldCap; i++)
            if (old[i].head) place(old[i]);
        free(old);
        return true;
    }
};

// Text length and capacity of each open element, for offsets and appends.
struct OpenText {
    size_t len;
    size_t cap;  // 0: the text is not ours to extend
};

class Parser {
public:
    Parser(EzxmlRoot* r, char* s, size_t len) : r_(r), end_(s + len - 1) {
        gtAtEnd_ = *end_ == '>';
        *end_ = 0;
        lineMark_ = s;
        p_ = s;
    }
    ~Parser() {
        freePending();
        free(pending_);
        free(open_);
    }

    void run();

private:
    EzxmlRoot* r_;
    char* end_;      // the terminator written over the last byte
    bool gtAtEnd_;   // that byte was ">"
    char* p_;
    char* lineMark_;
    int32_t lines_ = 0;
    int32_t columns_ = 0;  // characters between the last line start and the mark
    bool rootStarted_ = false;
    bool rootDone_ = false;
    bool failed_ = false;
    PendingAttr* pending_ = nullptr;
    size_t pendingCount_ = 0;
    size_t pendingCap_ = 0;
    OpenText* open_ = nullptr;
    size_t depth_ = 0;
    size_t openCap_ = 0;
    GroupIndex groups_;

    bool atGt(const char* q) const { return *q == '>' || (q == end_ && gtAtEnd_); }
    char* after(char* gt) const { return gt == end_ ? end_ : gt + 1; }
    static char* skipWs(char* q) {
        while (isXmlSpace(*q)) q++;
        return q;
    }

    // Line and column of q, counted before anything at or before q is
    // overwritten. A place before the mark (whose bytes may be overwritten)
    // is placed on the mark's line, counting bytes back.
    TextPos posAt(const char* q) {
        if (q > lineMark_) {
            TextPos p = advance(TextPos{lines_ + 1, columns_ + 1}, lineMark_, q);
            lines_ = p.line - 1;
            columns_ = p.column - 1;
            lineMark_ = const_cast<char*>(q);
        }
        int32_t back = int32_t(lineMark_ - q);
        return TextPos{lines_ + 1, columns_ + 1 - back > 0 ? columns_ + 1 - back : 1};
    }
    static TextPos advance(TextPos p, const char* from, const char* to) {
        for (const char* c = from; c < to; c++) {
            if (*c == '\n') {
                p.line++;
                p.column = 1;
            } else if (!kvn_utf8::isContinuation(static_cast<unsigned char>(*c))) {
                p.column++;
            }
        }
        return p;
    }
    // Call before writing to anything before q.
    void touch(const char* q) { posAt(q); }

    // Converts to false in predicates and to null in handlers.
    struct Failed {
        operator bool() const { return false; }
        template <class T>
        operator T*() const { return nullptr; }
    };

    Failed vfail(TextPos at, const char* fmt, va_list ap) {
        char msg[400];
        vsnprintf(msg, sizeof msg, fmt, ap);
        setError(r_, at, msg);
        failed_ = true;
        return {};
    }
    Failed failAt(TextPos at, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        va_list ap;
        va_start(ap, fmt);
        vfail(at, fmt, ap);
        va_end(ap);
        return {};
    }
    Failed fail(const char* at, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        TextPos pos = posAt(at);
        va_list ap;
        va_start(ap, fmt);
        vfail(pos, fmt, ap);
        va_end(ap);
        return {};
    }
    // A decoder's failure in the unmodified span from s (at `start`).
    Failed failDecoding(const Decoder& d, const char* s, TextPos start) {
        return failAt(d.at ? advance(start, s, d.at) : start, "%s", d.message);
    }
    Failed failNoMemory(const char* at) { return fail(at, "%s", "out of memory"); }

    void freePending() {
        for (size_t i = 0; i < pendingCount_; i++)
            if (pending_[i].owned) free(pending_[i].value);
        pendingCount_ = 0;
    }

    bool decode(char* s, char* e, Mode mode, char** out, bool* owned, size_t* len);
    bool appendText(EzxmlNode* n, char* s, size_t len, bool owned, size_t cap);
    bool charData(char* s, char* e);
    char* openTag(char* q);
    char* closeTag(char* q);
    char* comment(char* q);
    char* cdata(char* q);
    char* procInst(char* q);
    char* doctype(char* q);
    bool internalDtd(char* a, char* b);
    char* entityDecl(char* t, char* b);
    char* attlistDecl(char* t, char* b);
    bool pushOpen();
    bool link(EzxmlNode* node);
    const char* findEnd(const char* from, const char* close) const;
    char* skipDecl(char* t, char* b);
};

// Decodes [s, e) in place when the result fits (terminated at e), else into
// a new text. Errors become parse errors at s.
bool Parser::decode(char* s, char* e, Mode mode, char** out, bool* owned, size_t* len) {
    TextPos start = posAt(s);
    touch(e + 1);
    *owned = false;
    if (!needsDecoding(s, e, mode)) {
        *e = 0;
        *out = s;
        *len = size_t(e - s);
        return true;
    }
    Decoder d(r_, mode);
    if (!d.run(s, e)) return failDecoding(d, s, start);
    if (mode == Mode::Token) d.collapseSpaces();
    size_t n = d.out.len;
    if (n <= size_t(e - s)) {
        if (n) memcpy(s, d.out.p, n);
        s[n] = 0;
        *out = s;
    } else {
        *out = d.out.release();
        *owned = true;
    }
    *len = n;
    return true;
}

bool Parser::pushOpen() {
    if (depth_ == openCap_) {
        size_t cap = openCap_ ? openCap_ * 2 : 16;
        auto* o = static_cast<OpenText*>(xrealloc(open_, sizeof(OpenText) * cap, "ezxml_parse_str"));
        if (!o) return false;
        open_ = o;
        openCap_ = cap;
    }
    open_[depth_++] = OpenText{0, 0};
    return true;
}

// Appends len bytes at s to the current element's text. An owned s is
// adopted (cap is its allocation size) when the text is still empty.
bool Parser::appendText(EzxmlNode* n, char* s, size_t len, bool owned, size_t cap) {
    OpenText& o = open_[depth_ - 1];
    // An owned s is freed on every way out except adoption.
    KVNScopeExit dropOwned([&] {
        if (owned) free(s);
    });
    if (!len) return true;
    if (!o.len) {
        dropOwned.dismiss();
        if (n->flags & EZXML_TXTM) free(n->txt);
        n->txt = s;
        n->flags = owned ? (n->flags | EZXML_TXTM) : (n->flags & ~EZXML_TXTM);
        o.len = len;
        o.cap = owned ? cap : 0;
        return true;
    }
    size_t need = o.len + len + 1;
    if (need > o.cap) {
        size_t c = o.cap * 2 > need ? o.cap * 2 : need;
        char* t;
        if (o.cap) {
            t = static_cast<char*>(xrealloc(n->txt, c, "ezxml_char_content"));
        } else {
            t = static_cast<char*>(kvnMalloc(c, "ezxml_char_content"));
            if (t) memcpy(t, n->txt, o.len);
        }
        if (!t) return false;
        n->txt = t;
        n->flags |= EZXML_TXTM;
        o.cap = c;
    }
    memcpy(n->txt + o.len, s, len);
    o.len += len;
    n->txt[o.len] = 0;
    return true;
}

bool Parser::charData(char* s, char* e) {
    if (!r_->cur || s == e) return true;
    char* text;
    bool owned;
    size_t len;
    if (!decode(s, e, Mode::Text, &text, &owned, &len)) return false;
    if (!appendText(r_->cur, text, len, owned, len + 1)) return failNoMemory(s);
    return true;
}

const char* Parser::findEnd(const char* from, const char* close) const {
    if (const char* c = strstr(from, close)) return c;
    // The final ">" was overwritten by the terminator.
    size_t k = strlen(close) - 1;
    if (gtAtEnd_ && size_t(end_ - from) >= k && !memcmp(end_ - k, close, k)) return end_ - k;
    return nullptr;
}

void Parser::run() {
    char* lt = strchr(p_, '<');
    if (!lt) {
        fail(p_, "%s", "root tag missing");
        return;
    }
    // The "<" at lt is consumed logically: it is overwritten when the text
    // before it is terminated.
    for (;;) {
        char* q = lt + 1;
        char* next;
        if (isNameStart(*q)) next = openTag(q);
        else if (*q == '/') next = closeTag(q);
        else if (!strncmp(q, "!--", 3)) next = comment(q);
        else if (!strncmp(q, "![CDATA[", 8)) next = cdata(q);
        else if (!strncmp(q, "!DOCTYPE", 8)) next = doctype(q);
        else if (*q == '?') next = procInst(q);
        else next = fail(lt, "%s", "unexpected <");
        if (!next) return;
        lt = strchr(next, '<');
        char* textEnd = lt ? lt : next + strlen(next);
        if (!charData(next, textEnd)) return;
        if (!lt) break;
    }
    if (r_->cur) fail(end_, "unclosed tag <%s>", r_->cur->name);
    else if (!rootStarted_) fail(end_, "%s", "root tag missing");
}

// Links a new element as the last child of the current one: the parent's
// text only grows, so every child goes behind its older siblings.
bool Parser::link(EzxmlNode* node) {
    EzxmlNode* parent = r_->cur;
    node->off = open_[depth_ - 1].len;
    node->parent = parent;
    if (!parent->child) {
        if (!groups_.add(node)) return false;
        parent->child = parent->lastChild = parent->lastHead = node;
        return true;
    }
    bool sameAsLast = !strcmp(parent->lastChild->name, node->name);
    EzxmlNode* head = sameAsLast ? nullptr : groups_.find(parent, node->name);
    if (!sameAsLast && !head && !groups_.add(node)) return false;
    appendChild(node, parent, head, true);
    return true;
}

char* Parser::openTag(char* q) {
    char* lt = q - 1;
    if (rootDone_) return fail(lt, "%s", "markup outside of root element");
    if (depth_ >= size_t(EZXML_MAX_DEPTH))
        return fail(lt, "elements nested deeper than %d levels", EZXML_MAX_DEPTH);
    char* name = q;
    while (*q && !isXmlSpace(*q) && *q != '/' && *q != '>') q++;
    char* nameEnd = q;
    freePending();
    for (;;) {
        q = skipWs(q);
        if (!*q || *q == '/' || *q == '>') break;
        char* an = q;
        while (*q && !isXmlSpace(*q) && *q != '=' && *q != '/' && *q != '>') q++;
        char* anEnd = q;
        q = skipWs(q);
        char* value = kEmpty;
        bool owned = false;
        if (*q == '=') {
            q = skipWs(q + 1);
            if (*q != '"' && *q != '\'') return fail(q, "missing %c", '"');
            char quote = *q;
            char* close = strchr(q + 1, quote);
            if (!close) return fail(q, "missing %c", quote);
            Mode mode = Mode::Attr;
            for (char*** l = r_->attr; l && *l; l++) {
                if (!spanEq((*l)[0], name, size_t(nameEnd - name))) continue;
                for (char** d = *l + 1; *d; d += 3)
                    if (spanEq(d[0], an, size_t(anEnd - an)) && d[2][0] == '*') mode = Mode::Token;
            }
            size_t len;
            if (!decode(q + 1, close, mode, &value, &owned, &len)) return nullptr;
            q = close + 1;
        }
        if (pendingCount_ == pendingCap_) {
            size_t cap = pendingCap_ ? pendingCap_ * 2 : 8;
            auto* p = static_cast<PendingAttr*>(
                xrealloc(pending_, sizeof(PendingAttr) * cap, "ezxml_parse_str"));
            if (!p) {
                if (owned) free(value);
                return failNoMemory(an);
            }
            pending_ = p;
            pendingCap_ = cap;
        }
        pending_[pendingCount_++] = PendingAttr{an, anEnd, value, owned};
    }
    bool selfClose = *q == '/';
    if (selfClose) q++;
    if (!atGt(q)) return fail(q, "%s", "missing >");

    // Everything up to the ">" is read: terminate the names in place.
    touch(q + 1);
    *nameEnd = 0;
    for (size_t i = 0; i < pendingCount_; i++) *pending_[i].nameEnd = 0;
    *q = 0;

    EzxmlNode* node;
    if (!rootStarted_) {
        node = &r_->xml;
        node->name = name;
        rootStarted_ = true;
    } else {
        node = newNode(name, "ezxml_parse_str");
        if (!node) return failNoMemory(lt);
        if (!link(node)) {
            free(node);
            return failNoMemory(lt);
        }
    }
    if (pendingCount_) {
        char** a = newAttrArray(pendingCount_, "ezxml_parse_str");
        if (!a) return failNoMemory(lt);
        char* marks = a[2 * pendingCount_ + 1];
        for (size_t i = 0; i < pendingCount_; i++) {
            a[2 * i] = pending_[i].name;
            a[2 * i + 1] = pending_[i].value;
            if (pending_[i].owned) marks[i] |= EZXML_TXTM;
        }
        node->attr = a;
        pendingCount_ = 0;
    }
    if (selfClose) {
        if (node == &r_->xml) rootDone_ = true;
    } else {
        if (!pushOpen()) return failNoMemory(lt);
        r_->cur = node;
    }
    return after(q);
}

char* Parser::closeTag(char* q) {
    char* name = q + 1;
    q = name;
    while (*q && !isXmlSpace(*q) && *q != '>') q++;
    char* nameEnd = q;
    q = skipWs(q);
    if (!atGt(q)) return fail(q, "%s", "missing >");
    touch(q + 1);
    *nameEnd = 0;
    EzxmlNode* cur = r_->cur;
    if (!cur || strcmp(cur->name, name)) return fail(name, "unexpected closing tag </%s>", name);
    depth_--;
    r_->cur = cur->parent;
    if (!r_->cur) rootDone_ = true;
    return after(q);
}

char* Parser::comment(char* q) {
    char* c = strstr(q + 3, "--");
    if (!c || !atGt(c + 2)) return fail(q - 1, "%s", "unclosed <!--");
    return after(c + 2);
}

char* Parser::cdata(char* q) {
    char* s = q + 8;
    char* c = const_cast<char*>(findEnd(s, "]]>"));
    if (!c) return fail(q - 1, "%s", "unclosed <![CDATA[");
    char* next = c + 2 == end_ ? end_ : c + 3;
    if (!r_->cur) return next;
    touch(c + 1);
    // Line ends only: CR LF becomes LF.
    char* w = s;
    for (char* p = s; p < c; p++) {
        if (*p == '\r' && p + 1 < c && p[1] == '\n') continue;
        *w++ = *p;
    }
    *w = 0;
    if (!appendText(r_->cur, s, size_t(w - s), false, 0)) return failNoMemory(s);
    return next;
}

char* Parser::procInst(char* q) {
    char* target = q + 1;
    char* c = const_cast<char*>(findEnd(target, "?>"));
    if (!c) return fail(q - 1, "%s", "unclosed <?");
    char* next = c + 1 == end_ ? end_ : c + 2;
    char* t = target;
    while (t < c && !isXmlSpace(*t)) t++;
    char* targetEnd = t;
    while (t < c && isXmlSpace(*t)) t++;
    touch(c + 1);
    *targetEnd = 0;
    *c = 0;
    if (!strcmp(target, "xml")) {
        if (char* sa = strstr(t, "standalone")) {
            sa = skipWs(sa + 10);
            if (*sa == '=') {
                sa = skipWs(sa + 1);
                if ((*sa == '"' || *sa == '\'') && !strncmp(sa + 1, "yes", 3)) r_->standalone = true;
            }
        }
        return next;
    }
    if (!*target) return next;
    char mark = rootStarted_ ? '>' : '<';
    char*** list = r_->pi;
    size_t lists = 0;
    while (list && list[lists] && strcmp(list[lists][0], target)) lists++;
    if (!list || !list[lists]) {
        auto** nl = static_cast<char***>(xrealloc(list, sizeof(char**) * (lists + 2), "ezxml_proc_inst"));
        if (!nl) return failNoMemory(target);
        r_->pi = list = nl;
        char** entry = static_cast<char**>(kvnMalloc(sizeof(char*) * 3, "ezxml_proc_inst"));
        char* marks = static_cast<char*>(kvnMalloc(1, "ezxml_proc_inst"));
        if (!entry || !marks) {
            free(entry);
            free(marks);
            list[lists] = nullptr;
            return failNoMemory(target);
        }
        marks[0] = 0;
        entry[0] = target;
        entry[1] = nullptr;
        entry[2] = marks;
        list[lists] = entry;
        list[lists + 1] = nullptr;
    }
    char** entry = list[lists];
    size_t k = 0;
    while (entry[k + 1]) k++;
    char* marks = entry[k + 2];
    auto** ne = static_cast<char**>(xrealloc(entry, sizeof(char*) * (k + 4), "ezxml_proc_inst"));
    if (!ne) return failNoMemory(target);
    list[lists] = entry = ne;
    auto* nm = static_cast<char*>(xrealloc(marks, k + 2, "ezxml_proc_inst"));
    if (!nm) {
        entry[k + 2] = marks;
        return failNoMemory(target);
    }
    nm[k] = mark;
    nm[k + 1] = 0;
    entry[k + 1] = t;
    entry[k + 2] = nullptr;
    entry[k + 3] = nm;
    return next;
}

// Skips a markup declaration up to its ">" (quoted values may hold one).
char* Parser::skipDecl(char* t, char* b) {
    while (t < b && *t != '>') {
        if (*t == '"' || *t == '\'') {
            char* c = static_cast<char*>(memchr(t + 1, *t, size_t(b - t - 1)));
            if (!c) return b;
            t = c;
        }
        t++;
    }
    return t < b ? t + 1 : b;
}

char* Parser::doctype(char* q) {
    char* lt = q - 1;
    char* t = q + 8;
    // Up to the internal subset or the end of the declaration.
    while (*t && *t != '[' && !atGt(t)) {
        if (*t == '"' || *t == '\'') {
            char* c = strchr(t + 1, *t);
            if (!c) return fail(lt, "%s", "unclosed <!DOCTYPE");
            t = c;
        }
        t++;
    }
    if (*t == '[') {
        char* a = t + 1;
        for (t = a; *t && *t != ']'; t++) {
            const char* close = nullptr;
            if (*t == '"' || *t == '\'') {
                char* c = strchr(t + 1, *t);
                if (!c) return fail(lt, "%s", "unclosed <!DOCTYPE");
                t = c;
                continue;
            }
            if (!strncmp(t, "<!--", 4)) close = "-->";
            else if (!strncmp(t, "<?", 2)) close = "?>";
            if (close) {
                char* c = strstr(t + 2, close);
                if (!c) return fail(lt, "%s", "unclosed <!DOCTYPE");
                t = c + strlen(close) - 1;
            }
        }
        if (*t != ']') return fail(lt, "%s", "unclosed <!DOCTYPE");
        char* b = t;
        t = skipWs(t + 1);
        if (!atGt(t)) return fail(lt, "%s", "unclosed <!DOCTYPE");
        if (!internalDtd(a, b)) return nullptr;
    }
    if (!atGt(t)) return fail(lt, "%s", "unclosed <!DOCTYPE");
    return after(t);
}

bool Parser::internalDtd(char* t, char* b) {
    while (t < b && !failed_) {
        if (isXmlSpace(*t)) {
            t++;
        } else if (startsWith(t, b, "<!ENTITY")) {
            t = entityDecl(t + 8, b);
        } else if (startsWith(t, b, "<!ATTLIST")) {
            t = attlistDecl(t + 9, b);
        } else if (startsWith(t, b, "<!--") || startsWith(t, b, "<?")) {
            bool pi = t[1] == '?';
            char* c = strstr(t + 2, pi ? "?>" : "-->");
            t = c ? c + (pi ? 2 : 3) : b;
        } else if (startsWith(t, b, "<!")) {
            t = skipDecl(t + 2, b);
        } else {
            t++;  // parameter entity references and stray text
        }
        if (!t) return false;
    }
    if (failed_) return false;
    if (r_->ent && !r_->ent->checked) {
        int32_t bad = findCycle(r_->ent);
        if (bad >= 0) {
            const Entity& e = r_->ent->items[bad];
            return failAt(e.at, "circular entity declaration %c%s", e.param ? '%' : '&', e.name);
        }
    }
    return true;
}

char* Parser::entityDecl(char* t, char* b) {
    while (t < b && isXmlSpace(*t)) t++;
    bool param = t < b && *t == '%';
    if (param) {
        t++;
        while (t < b && isXmlSpace(*t)) t++;
    }
    char* name = t;
    while (t < b && !isXmlSpace(*t) && *t != '"' && *t != '\'' && *t != '>') t++;
    char* nameEnd = t;
    while (t < b && isXmlSpace(*t)) t++;
    // External entities (SYSTEM, PUBLIC) are never fetched: only quoted values count.
    if (t < b && (*t == '"' || *t == '\'') && nameEnd > name && isXmlSpace(*nameEnd)) {
        char* v = t + 1;
        char* ve = static_cast<char*>(memchr(v, *t, size_t(b - v)));
        if (!ve) return b;
        TextPos at = posAt(name);
        touch(ve + 1);
        *nameEnd = 0;
        char* value;
        bool owned;
        size_t len;
        // Character references only ever shrink, so this stays in place.
        if (!decode(v, ve, Mode::EntityValue, &value, &owned, &len)) return nullptr;
        if (!addEntity(r_, name, value, at, param)) return failNoMemory(name);
        t = ve + 1;
    }
    return skipDecl(t, b);
}

char* Parser::attlistDecl(char* t, char* b) {
    char* decl = t;
    auto ws = [&] {
        while (t < b && isXmlSpace(*t)) t++;
    };
    auto word = [&] {
        while (t < b && !isXmlSpace(*t) && *t != '>') t++;
    };
    ws();
    char* elem = t;
    word();
    if (t == elem) return fail(decl, "%s", "malformed <!ATTLIST");
    if (t == b) return fail(decl, "%s", "unclosed <!ATTLIST");
    if (*t == '>') return t + 1;
    touch(t + 1);
    *t++ = 0;

    // This element's list of defaults, made on first use.
    size_t lists = 0;
    while (r_->attr && r_->attr[lists] && strcmp(r_->attr[lists][0], elem)) lists++;
    if (!r_->attr || !r_->attr[lists]) {
        auto** nl = static_cast<char***>(
            xrealloc(r_->attr, sizeof(char**) * (lists + 2), "ezxml_internal_dtd"));
        if (!nl) return failNoMemory(elem);
        r_->attr = nl;
        nl[lists] = nullptr;
        auto** l = static_cast<char**>(kvnMalloc(sizeof(char*) * 2, "ezxml_internal_dtd"));
        if (!l) return failNoMemory(elem);
        l[0] = elem;
        l[1] = nullptr;
        nl[lists] = l;
        nl[lists + 1] = nullptr;
    }

    for (;;) {
        ws();
        if (t == b) return fail(decl, "%s", "unclosed <!ATTLIST");
        if (*t == '>') return t + 1;
        char* an = t;
        word();
        if (t == b || *t == '>') return fail(decl, "%s", "malformed <!ATTLIST");
        char* anEnd = t;
        ws();
        if (t == b) return fail(decl, "%s", "unclosed <!ATTLIST");
        char* mark = kMarkToken;
        char* type = t;
        if (t < b && *t != '(') word();
        if (t - type == 5 && !strncmp(type, "CDATA", 5)) mark = kMarkCdata;
        if (t - type == 8 && !strncmp(type, "NOTATION", 8)) ws();
        if (t < b && *t == '(') {
            char* c = static_cast<char*>(memchr(t, ')', size_t(b - t)));
            if (!c) return fail(decl, "%s", "malformed <!ATTLIST");
            t = c + 1;
        } else if (t == type) {
            return fail(decl, "%s", "malformed <!ATTLIST");
        }
        ws();
        if (t == b) return fail(decl, "%s", "unclosed <!ATTLIST");
        bool hasValue = true;
        if (t < b && *t == '#') {
            char* kw = t;
            word();
            if (t - kw == 6 && !strncmp(kw, "#FIXED", 6)) ws();
            else if ((t - kw == 9 && !strncmp(kw, "#REQUIRED", 9)) || (t - kw == 8 && !strncmp(kw, "#IMPLIED", 8)))
                hasValue = false;
            else return fail(decl, "%s", "malformed <!ATTLIST");
        }
        char* value = nullptr;
        if (hasValue) {
            if (t == b || (*t != '"' && *t != '\'')) return fail(decl, "%s", "malformed <!ATTLIST");
            char* v = t + 1;
            char* ve = static_cast<char*>(memchr(v, *t, size_t(b - v)));
            if (!ve) return fail(decl, "%s", "unclosed <!ATTLIST");
            TextPos start = posAt(v);
            Decoder d(r_, mark == kMarkCdata ? Mode::Attr : Mode::Token);
            if (!d.run(v, ve)) return failDecoding(d, v, start);
            if (mark != kMarkCdata) d.collapseSpaces();
            if (d.out.p) {
                value = d.out.release();
            } else {
                value = static_cast<char*>(kvnMalloc(1, "ezxml_internal_dtd"));
                if (!value) return failNoMemory(v);
                *value = 0;
            }
            t = ve + 1;
        }
        touch(anEnd + 1);
        *anEnd = 0;
        char**& l = r_->attr[lists];
        size_t k = 1;
        while (l[k]) k += 3;
        auto** nl = static_cast<char**>(xrealloc(l, sizeof(char*) * (k + 4), "ezxml_internal_dtd"));
        if (!nl) {
            free(value);
            return failNoMemory(an);
        }
        l = nl;
        l[k] = an;
        l[k + 1] = value;
        l[k + 2] = mark;
        l[k + 3] = nullptr;
    }
}

// UTF-16 with a leading byte-order mark to a new UTF-8 text; surrogate pairs
// become one character, a lone surrogate its three-byte form.
char* utf16ToUtf8(const char* s, size_t len, size_t* outLen) {
    bool be = static_cast<unsigned char>(s[0]) == 0xFE;
    size_t units = len >= 2 ? (len - 2) / 2 : 0;
    auto* out = static_cast<char*>(kvnMalloc(units * 3 + 1, "ezxml_str2utf8"));
    if (!out) return nullptr;
    const auto* b = reinterpret_cast<const unsigned char*>(s + 2);
    auto unit = [&](size_t i) {
        return be ? uint32_t(b[2 * i] << 8 | b[2 * i + 1]) : uint32_t(b[2 * i + 1] << 8 | b[2 * i]);
    };
    size_t n = 0;
    for (size_t i = 0; i < units; i++) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            uint32_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i++;
            }
        }
        n += size_t(kvn_utf8::encode(c, out + n));
    }
    out[n] = 0;
    *outLen = n;
    return out;
}

// ---------------------------------------------------------------------------
// Writer

// Bytes of the well-formed UTF-8 sequence at s (before e) with its value,
// 0 when the lead byte and its continuation bytes do not make one. Overlong
// forms and values past U+10FFFF are not well-formed; the three-byte forms
// of surrogates are, so that one stands for one character.
size_t utf8Sequence(const unsigned char* s, const unsigned char* e, uint32_t* value) {
    unsigned char b = s[0];
    size_t n;
    uint32_t v;
    if (b < 0x80) {
        *value = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF)
        n = 2, v = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, v = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, v = b & 0x07u;
    else
        return 0;
    if (size_t(e - s) < n) return 0;
    for (size_t i = 1; i < n; i++) {
        if (!kvn_utf8::isContinuation(s[i])) return 0;
        v = v << 6 | (s[i] & 0x3Fu);
    }
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    *value = v;
    return n;
}

// The one encoding of every text and attribute value the writer puts out,
// so that what it writes is always well-formed XML 1.0:
// - a character XML 1.0 can hold (#x9 | #xA | #xD | [#x20-#xD7FF] |
//   [#xE000-#xFFFD] | [#x10000-#x10FFFF]) stays;
// - anything else becomes U+FFFD: the other control characters, U+FFFE and
//   U+FFFF, a surrogate (a lone one comes as its three-byte form), and each
//   byte that starts no well-formed UTF-8 sequence;
// - then "&", "<" and ">" are escaped and a carriage return is written as
//   "&#xD;"; in attribute values also tab, line feed and the double quote.
void encodeText(Out& o, const char* s, const char* e, bool attr) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const auto* end = reinterpret_cast<const unsigned char*>(e);
    const auto* run = p;  // start of bytes written as they are
    auto flush = [&] {
        if (p > run) o.put(reinterpret_cast<const char*>(run), size_t(p - run));
    };
    while (p < end) {
        unsigned char c = *p;
        const char* esc = nullptr;
        size_t n = 1;
        if (c >= 0x80) {
            uint32_t v = 0;
            n = utf8Sequence(p, end, &v);
            if (n && isXmlChar(v)) {
                p += n;
                continue;
            }
            esc = kReplacement;
            if (!n) n = 1;
        } else {
            switch (c) {
            case '&': esc = "&amp;"; break;
            case '<': esc = "&lt;"; break;
            case '>': esc = "&gt;"; break;
            case '\r': esc = "&#xD;"; break;
            case '\t': esc = attr ? "&#x9;" : nullptr; break;
            case '\n': esc = attr ? "&#xA;" : nullptr; break;
            case '"': esc = attr ? "&quot;" : nullptr; break;
            default: esc = c < 0x20 ? kReplacement : nullptr;
            }
            if (!esc) {
                p++;
                continue;
            }
        }
        flush();
        o.put(esc);
        p += n;
        run = p;
    }
    flush();
}

void putAttr(Out& o, const char* name, const char* value) {
    o.put(' ');
    o.put(name);
    o.put("=\"");
    encodeText(o, value, value + strlen(value), true);
    o.put('"');
}

void indent(Out& o, int depth) {
    for (int i = 0; i < depth && i < kMaxIndent; i++) o.put('\t');
}

// Position reached in an open element's text while its children are written.
struct TextCursor {
    const char* txt;
    const char* at;
};

class Writer {
public:
    Writer(Out& o, const char* plain, char*** defaults) : o_(o), plain_(plain), defaults_(defaults) {}
    ~Writer() { free(stack_); }
    void write(EzxmlNode* top);

private:
    Out& o_;
    const char* plain_;
    char*** defaults_;
    int depth_ = -1;     // mirrors the context's writer depth
    int plainAt_ = -1;   // depth of the element whose content is written exactly
    TextCursor* stack_ = nullptr;
    size_t stackLen_ = 0;
    size_t stackCap_ = 0;

    bool formatted(int depth) const { return plainAt_ < 0 || depth <= plainAt_; }
    bool inner(EzxmlNode* n, int depth) const {
        return formatted(depth) && !(plain_ && !strcmp(n->name, plain_));
    }
    // The open parent's text from where it was left up to offset `to`.
    void parentText(size_t to) {
        TextCursor& c = stack_[stackLen_ - 1];
        const char* from = c.at;
        while (*c.at && size_t(c.at - c.txt) < to) c.at++;
        encodeText(o_, from, c.at, false);
    }
    void open(EzxmlNode* n);
    void close(EzxmlNode* n);
};

void Writer::open(EzxmlNode* n) {
    int d = ++kvnContext()->xmlDepth;
    depth_ = d;
    if (formatted(d)) indent(o_, d);
    o_.put('<');
    o_.put(n->name);
    char** a = n->attr;
    for (size_t i = 0; a[i]; i += 2) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; j += 2) seen = !strcmp(a[j], a[i]);
        if (!seen) putAttr(o_, a[i], a[i + 1]);
    }
    for (char*** l = defaults_; l && *l; l++) {
        if (strcmp((*l)[0], n->name)) continue;
        for (char** d3 = *l + 1; *d3; d3 += 3)
            if (d3[1] && !ezxml_attr_plain(n, d3[0])) putAttr(o_, d3[0], d3[1]);
    }
    o_.put('>');
    bool in = inner(n, d);
    if (!in && plainAt_ < 0) plainAt_ = d;
    if (n->child && in) o_.put('\n');
}

void Writer::close(EzxmlNode* n) {
    int d = depth_;
    bool in = inner(n, d);
    if (n->child && in) {
        indent(o_, d);
        o_.put("</");
        o_.put(n->name);
        o_.put(">\n");
    } else {
        o_.put("</");
        o_.put(n->name);
        o_.put(formatted(d) ? ">\n" : ">");
    }
    if (plainAt_ == d) plainAt_ = -1;
    depth_ = --kvnContext()->xmlDepth;
}

// Depth-first along the links, so deep documents need no deep recursion.
void Writer::write(EzxmlNode* top) {
    EzxmlNode* n = top;
    open(n);
    for (;;) {
        if (n->child) {
            if (stackLen_ == stackCap_) {
                size_t cap = stackCap_ ? stackCap_ * 2 : 16;
                auto* s = static_cast<TextCursor*>(
                    xrealloc(stack_, sizeof(TextCursor) * cap, "ezxml_toxml_formatEx"));
                if (!s) {
                    o_.failed = true;
                    return;
                }
                stack_ = s;
                stackCap_ = cap;
            }
            stack_[stackLen_++] = TextCursor{n->txt, n->txt};
            n = n->child;
            parentText(n->off);
            open(n);
            continue;
        }
        encodeText(o_, n->txt, n->txt + strlen(n->txt), false);
        // n is complete: close it and the ancestors whose last child it ends.
        for (;;) {
            close(n);
            if (n == top) return;
            if (n->ordered) {
                n = n->ordered;
                parentText(n->off);
                open(n);
                break;
            }
            parentText(SIZE_MAX);
            stackLen_--;
            n = n->parent;
        }
    }
}

void writeInstructions(Out& o, EzxmlRoot* r, bool beforeRoot) {
    for (char*** l = r->pi; l && *l; l++) {
        char** entry = *l;
        size_t k = 0;
        while (entry[k + 1]) k++;
        const char* marks = entry[k + 2];
        for (size_t i = 0; i < k; i++) {
            if ((marks[i] == '<') != beforeRoot) continue;
            const char* text = entry[i + 1];
            if (!beforeRoot) o.put('\n');
            o.put("<?");
            o.put(entry[0]);
            if (*text) o.put(' ');
            o.put(text);
            o.put("?>");
            if (beforeRoot) o.put('\n');
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface

bool ezxml_valid_name(const char* name) {
    if (!name || !isNameStart(*name)) return false;
    for (const char* p = name + 1; *p; p++)
        if (!isNameChar(*p)) return false;
    return true;
}

EzxmlNode* ezxml_new(const char* name) {
    auto* r = static_cast<EzxmlRoot*>(kvnMalloc(sizeof(EzxmlRoot), "ezxml_new"));
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->xml.name = const_cast<char*>(name);
    r->xml.attr = kEmptyAttr;
    r->xml.txt = kEmpty;
    r->xml.flags = EZXML_ROOT;
    return &r->xml;
}

EzxmlNode* ezxml_parse_str(char* s, size_t len) {
    EzxmlNode* root = ezxml_new(nullptr);
    if (!root) return nullptr;
    EzxmlRoot* r = asRoot(root);
    if (!s || !len) {
        setError(r, TextPos{1, 1}, "root tag missing");
        return root;
    }
    unsigned char first = static_cast<unsigned char>(s[0]);
    if (first == 0xFE || first == 0xFF) {
        size_t n;
        r->u = utf16ToUtf8(s, len, &n);
        if (!r->u) {
            setError(r, TextPos{1, 1}, "out of memory");
            return root;
        }
        if (!n) {
            setError(r, TextPos{1, 1}, "root tag missing");
            return root;
        }
        s = r->u;
        len = n;
    }
    r->m = r->s = s;
    r->e = s + len;
    Parser(r, s, len).run();
    return root;
}

EzxmlNode* ezxml_add_child(EzxmlNode* parent, const char* name, size_t off) {
    if (!parent) return nullptr;
    if (!ezxml_valid_name(name)) {
        KVN_ERROR(KVN_ERR_BAD_XML, "invalid XML element name '%s'", clipForMessage(name));
        return nullptr;
    }
    EzxmlNode* n = newNode(name, "ezxml_add_child");
    return n ? ezxml_insert_child(n, parent, off) : nullptr;
}

EzxmlNode* ezxml_insert_child(EzxmlNode* node, EzxmlNode* dest, size_t off) {
    if (!node || !dest) return node;
    node->next = node->sibling = node->ordered = node->lastNamed = nullptr;
    node->off = off;
    node->parent = dest;
    EzxmlNode* first = dest->child;
    if (!first) {
        dest->child = dest->lastChild = dest->lastHead = node;
        return node;
    }
    // Behind every child: the way results and parsed documents grow.
    if (dest->lastChild->off <= off) {
        appendChild(node, dest, nullptr, false);
        return node;
    }
    // Document order: after every child whose offset is not greater. The
    // last child has a greater one, so it stays last.
    if (first->off > off) {
        node->ordered = first;
        dest->child = node;
    } else {
        EzxmlNode* c = first;
        while (c->ordered && c->ordered->off <= off) c = c->ordered;
        node->ordered = c->ordered;
        c->ordered = node;
    }
    // The heads chain starts at the old first child, which heads its group.
    EzxmlNode* heads = first;
    EzxmlNode** link = &heads;
    while (*link && strcmp((*link)->name, node->name)) link = &(*link)->sibling;
    EzxmlNode* head = *link;
    auto before = [off](EzxmlNode* h) { return h->off <= off; };
    if (head && head->off <= off) {
        EzxmlNode* c = head;
        while (c->next && c->next->off <= off) c = c->next;
        node->next = c->next;
        c->next = node;
    } else {
        if (head) {
            *link = head->sibling;  // the old head steps down behind the new one
            head->sibling = nullptr;
            node->next = head;
            node->lastNamed = head->lastNamed;
        }
        insertHead(&heads, node, before);
    }
    refreshLastHead(dest);
    return node;
}

EzxmlNode* ezxml_detach(EzxmlNode* node) {
    if (!node || !node->parent) return node;
    EzxmlNode* parent = node->parent;
    EzxmlNode* heads = parent->child;
    EzxmlNode** link = &heads;
    while (*link && strcmp((*link)->name, node->name)) link = &(*link)->sibling;
    if (*link == node) {
        *link = node->sibling;
        if (EzxmlNode* h = node->next) {
            // The next of the group becomes its head, placed among the other
            // heads by document order, and takes over the group's hint.
            h->lastNamed = node->lastNamed == node ? nullptr : node->lastNamed;
            EzxmlNode* lastHeadBefore = nullptr;
            EzxmlNode* hp = heads;
            for (EzxmlNode* c = parent->child; c && c != h; c = c->ordered) {
                if (c == hp) {
                    lastHeadBefore = hp;
                    hp = hp->sibling;
                }
            }
            EzxmlNode** at = lastHeadBefore ? &lastHeadBefore->sibling : &heads;
            h->sibling = *at;
            *at = h;
        }
    } else if (EzxmlNode* head = *link) {
        EzxmlNode* c = head;
        while (c->next && c->next != node) c = c->next;
        if (c->next == node) c->next = node->next;
        if (head->lastNamed == node) head->lastNamed = c;
    }
    if (parent->child == node) {
        parent->child = node->ordered;
        if (parent->lastChild == node) parent->lastChild = nullptr;
    } else {
        EzxmlNode* c = parent->child;
        while (c && c->ordered != node) c = c->ordered;
        if (c) c->ordered = node->ordered;
        if (parent->lastChild == node) parent->lastChild = c;
    }
    refreshLastHead(parent);
    node->next = node->sibling = node->ordered = node->lastNamed = nullptr;
    node->parent = nullptr;
    return node;
}

EzxmlNode* ezxml_set_text(EzxmlNode* node, const char* txt) {
    if (!node) return nullptr;
    if (node->flags & EZXML_TXTM) free(node->txt);
    node->flags &= ~EZXML_TXTM;
    node->txt = txt ? const_cast<char*>(txt) : kEmpty;
    return node;
}

EzxmlNode* ezxml_set_attr(EzxmlNode* node, const char* name, const char* value) {
    if (!node || !name) return node;
    char** a = node->attr;
    size_t k = attrCount(a);
    size_t i = 0;
    while (i < k && strcmp(a[2 * i], name)) i++;
    if (i < k) {
        char* marks = a[2 * k + 1];
        if (marks[i] & EZXML_TXTM) free(a[2 * i + 1]);
        if (value) {
            a[2 * i + 1] = const_cast<char*>(value);
            marks[i] = char(marks[i] & ~EZXML_TXTM);
            return node;
        }
        if (marks[i] & EZXML_NAMEM) free(a[2 * i]);
        // Remove the pair: shift the later pairs, the terminator and marks down.
        memmove(a + 2 * i, a + 2 * i + 2, sizeof(char*) * (2 * (k - i - 1)));
        memmove(marks + i, marks + i + 1, k - i);  // includes the terminator
        a[2 * k - 2] = nullptr;
        a[2 * k - 1] = marks;
        return node;
    }
    if (!value) return node;
    if (!ezxml_valid_name(name)) {
        KVN_ERROR(KVN_ERR_BAD_XML, "invalid XML attribute name '%s'", clipForMessage(name));
        return node;
    }
    char** na = newAttrArray(k + 1, "ezxml_set_attr");
    if (!na) return node;
    char* marks = na[2 * k + 3];
    if (a != kEmptyAttr) {
        memcpy(na, a, sizeof(char*) * 2 * k);
        memcpy(marks, a[2 * k + 1], k);
        free(a[2 * k + 1]);
        free(a);
    }
    na[2 * k] = const_cast<char*>(name);
    na[2 * k + 1] = const_cast<char*>(value);
    node->attr = na;
    return node;
}

EzxmlNode* ezxml_child_named(EzxmlNode* node, const char* name) {
    if (!node || !name) return nullptr;
    EzxmlNode* c = node->child;
    while (c && strcmp(c->name, name)) c = c->sibling;
    return c;
}

const char* ezxml_attr_plain(EzxmlNode* node, const char* name) {
    if (!node || !name) return nullptr;
    for (char** a = node->attr; *a; a += 2)
        if (!strcmp(a[0], name)) return a[1];
    return nullptr;
}

const char* ezxml_attr_value(EzxmlNode* node, const char* name) {
    if (const char* v = ezxml_attr_plain(node, name)) return v;
    EzxmlRoot* r = rootOf(node);
    if (!r || !name || !node->name) return nullptr;
    for (char*** l = r->attr; l && *l; l++) {
        if (strcmp((*l)[0], node->name)) continue;
        for (char** d = *l + 1; *d; d += 3)
            if (!strcmp(d[0], name)) return d[1];
    }
    return nullptr;
}

const char* ezxml_attr_nocase(EzxmlNode* node, const char* name) {
    if (!node || !name) return nullptr;
    for (char** a = node->attr; *a; a += 2)
        if (!kvnStrcasecmp(a[0], name)) return a[1];
    return nullptr;
}

const char* ezxml_error_text(EzxmlNode* node) {
    EzxmlRoot* r = rootOf(node);
    return r ? r->err : "";
}

bool ezxml_error_where(EzxmlNode* node, const char** reason, int* line, int* column) {
    EzxmlRoot* r = rootOf(node);
    if (!r || !r->err[0]) return false;
    if (reason) *reason = r->err + r->errReason;
    if (line) *line = r->errAt.line;
    if (column) *column = r->errAt.column;
    return true;
}

char* ezxml_toxml_formatEx(EzxmlNode* node, const char* plainName) {
    Out o("ezxml_toxml_formatEx");
    if (!o.reserve(1024)) return nullptr;
    o.p[0] = 0;
    if (node && node->name) {
        EzxmlRoot* r = rootOf(node);
        bool docRoot = (node->flags & EZXML_ROOT) != 0;
        if (docRoot) writeInstructions(o, r, true);
        {
            // Only this node's subtree, not its following siblings.
            Writer w(o, plainName, r ? r->attr : nullptr);
            w.write(node);
        }
        if (docRoot) writeInstructions(o, r, false);
    }
    kvnContext()->xmlDepth = -1;
    if (o.failed) return nullptr;
    char* text = o.release();
    size_t len = strlen(text);
    if (char* t = static_cast<char*>(realloc(text, len + 1))) text = t;
    return text;
}

char* ezxml_toxml_format(EzxmlNode* node) { return ezxml_toxml_formatEx(node, nullptr); }

char* ezxml_encode_text(const char* text, size_t len) {
    Out o("ezxml_encode_text");
    if (!o.reserve(len + 1)) return nullptr;
    o.p[0] = 0;
    if (text) encodeText(o, text, text + len, false);
    return o.failed ? nullptr : o.release();
}

void ezxml_release(EzxmlNode* node) {
    if (!node) return;
    if (!(node->flags & EZXML_ROOT)) {
        freeChain(node);
        return;
    }
    EzxmlRoot* r = asRoot(node);
    freeChain(node->child);
    freeNodeData(node);
    for (char*** l = r->attr; l && *l; l++) {
        for (char** d = *l + 1; *d; d += 3) free(d[1]);
        free(*l);
    }
    free(r->attr);
    for (char*** l = r->pi; l && *l; l++) {
        size_t k = 0;
        while ((*l)[k + 1]) k++;
        free((*l)[k + 2]);
        free(*l);
    }
    free(r->pi);
    if (r->ent) free(r->ent->items);
    free(r->ent);
    if (r->ownsText) free(r->m);
    free(r->u);
    free(r);
}
