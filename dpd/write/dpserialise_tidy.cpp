// Resource clean-up before a save: fonts and XObjects an edited page no
// longer draws leave its Resources, and entries of the wrong kind leave every
// page's resource categories. What a page draws comes from its display list;
// while it cannot be had, everything counts as drawn. An entry that a stream
// drawing with the page's Resources still names stays in any case.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpchars.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

constexpr const char* kGuardKey = "dpPageRemoveRedundantResources";
constexpr uint64_t kGlyphArenaBlock = 16384;  // one glyph procedure's objects

DPDict* categoryOf(DPDOC* doc, DPDict* resources, const char* category) {
    return dpObjAsDict(dpDocDictValue(doc, resources, category));
}

std::vector<std::string> keysOf(DPDict* dict) {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < dpDictCount(dict); i++)
        keys.emplace_back(dpDictEntryKey(dpDictEntryAt(dict, i)));
    return keys;
}

bool hasEdits(DPPage* page) { return page->editCount != 0; }

// 1 when the pointer is in the list.
bool listed(KVNBuff* list, const DPDict* dict) {
    auto** at = static_cast<DPDict**>(kvnBufferGetData(list));
    uint64_t n = kvnBufferGetLength(list) / sizeof(DPDict*);
    for (uint64_t i = 0; i < n; i++)
        if (at[i] == dict) return true;
    return false;
}

// The drawn-object list of the page: the fonts of its text in paint order
// (groups and forms entered), then its forms and images. 0 or the error code.
int buildDrawnObjects(DPPage* page) {
    if (!page->drawnObjects && !(page->drawnObjects = kvnBufferCreateX()))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpPageIsObjectUsed");
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    if (status) return status;
    // A list that misses part of the content cannot show an object unused.
    if (dpPageIsIncomplete(page) || dpPageHasMissingContent(page))
        return KVN_FAIL(KVN_ERR_NOT_READY, "The page's display list misses part of its content");
    const DPFont* last = nullptr;
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        if (o->kind != DP_VIS_TEXT) continue;
        const DPFont* font = static_cast<DPTextObj*>(o)->font;
        if (!font || font == last) continue;  // a run in one font is looked at once
        last = font;
        if (font->dict && !listed(page->drawnObjects, font->dict))
            if (kvnBufferAddPtr(page->drawnObjects, font->dict))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return dpPageCollectDrawnObjects(page, first);
}

// 1 when the separate list from `first` (groups entered) shows text in the
// font. The list hangs from no page, so its groups are entered here.
bool drawsTextIn(DPVisObj* first, const DPDict* font) {
    std::vector<DPVisObj*> pending{first};
    while (!pending.empty()) {
        DPVisObj* o = pending.back();
        pending.pop_back();
        for (; o; o = o->next) {
            const DPFont* f = o->kind == DP_VIS_TEXT ? static_cast<DPTextObj*>(o)->font : nullptr;
            if (f && f->dict == font) return true;
            if (dpVisObjIsGroup(o)) pending.push_back(dpGroupGetFirstChild(o));
        }
    }
    return false;
}

// 1 when a glyph procedure of a Type 3 font of the page draws text in the
// font dictionary. Each procedure is parsed into a list of its own with the
// page's machinery, in an arena dropped afterwards.
int type3Draws(DPPage* page, DPDict* font) {
    DPDOC* doc = page->doc;
    DPDict* fonts = categoryOf(doc, page->resources, "Font");
    int found = 0;
    for (int32_t i = 0; i < dpDictCount(fonts) && !found; i++) {
        DPObj* v = dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(fonts, i)));
        if (!v || v->type != DP_DICT || v->u.dict == font) continue;
        DPDictEntry* subtype = dpDictRawEntry(v->u.dict, "Subtype");
        if (!subtype || !dpObjIsName(&subtype->value, "Type3")) continue;
        DPObj* procs = dpDocDictValue(doc, v->u.dict, "CharProcs");
        if (!procs || procs->type != DP_DICT) continue;
        DPDict* glyphs = procs->u.dict;
        for (int32_t g = 0; g < dpDictCount(glyphs) && !found; g++) {
            DPObj* proc = dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(glyphs, g)));
            if (!proc || proc->type != DP_STREAM || !proc->u.stream) continue;
            KVNChain* arena = kvnChainCreate(kGlyphArenaBlock);
            if (!arena) return 1;  // what cannot be looked at counts as drawn
            dpPageResetMarking(page);
            const DPMatrix identity{1, 0, 0, 1, 0, 0};
            found = drawsTextIn(
                dpPageParseExtraStream(page, proc->u.stream, arena, &identity, nullptr), font);
            kvnChainDestroy(arena);
        }
    }
    kvnErrorTolerate("what the glyph procedures of other fonts do not parse draws nothing");
    return found;
}

// ---------------------------------------------------------------------------
// Names the streams still look up in the page's Resources. The display list
// may not show everything a stream draws (a form that takes its fonts from
// the page, a glyph procedure, an annotation's appearance), so an entry a
// stream names stays whatever the list says.

// Decoded bytes above which a page's streams are not read on: every entry
// then counts as named.
constexpr uint64_t kMaxNameScanBytes = uint64_t(256) << 20;

struct NamedResources {
    std::set<std::string> fonts;
    std::set<std::string> xobjects;
    std::set<std::string> patterns;
    bool whole = true;  // every stream was read to its end (or its damage)
};

// The decoded bytes of a run of streams as one sequence, white space between
// two streams; a stream that cannot be read ends where its reading stopped.
class StreamBytes {
public:
    explicit StreamBytes(uint64_t* budget) : budget_(budget) {}
    void add(DPStream* s) { streams_.push_back(s); }
    // The next byte, or -1 at the end.
    int get() {
        if (pushed_ >= 0) {
            int c = pushed_;
            pushed_ = -1;
            return c;
        }
        while (at_ == have_) {
            if (!fill()) return -1;
        }
        return buffer_[at_++];
    }
    int peek() {
        if (pushed_ < 0) pushed_ = get();
        return pushed_;
    }
    bool exhausted() const { return overBudget_; }
    ~StreamBytes() {
        if (open_) dpStreamReleaseFeeds(streams_[current_]);
    }
    StreamBytes(const StreamBytes&) = delete;
    StreamBytes& operator=(const StreamBytes&) = delete;

private:
    bool fill() {
        while (current_ < streams_.size()) {
            DPStream* s = streams_[current_];
            if (!open_) {
                if (dpStreamReset(s) != 0) {
                    current_++;
                    continue;
                }
                open_ = true;
            }
            if (*budget_ == 0) {
                overBudget_ = true;
                return false;
            }
            int64_t n =
                dpStreamRead(s, buffer_, uint32_t(std::min<uint64_t>(sizeof buffer_, *budget_)));
            if (n > 0) {
                at_ = 0;
                have_ = size_t(n);
                *budget_ -= uint64_t(n);
                return true;
            }
            dpStreamReleaseFeeds(s);
            open_ = false;
            current_++;
            buffer_[0] = '\n';  // two streams meet at a token boundary
            at_ = 0;
            have_ = 1;
            return true;
        }
        return false;
    }

    std::vector<DPStream*> streams_;
    size_t current_ = 0;
    bool open_ = false;
    bool overBudget_ = false;
    uint64_t* budget_;
    uint8_t buffer_[16384];
    size_t at_ = 0, have_ = 0;
    int pushed_ = -1;
};

// The category an operator looks its name operand up in; none for others.
const char* categoryOfOperator(const std::string& op) {
    static const struct {
        const char* op;
        const char* category;
    } kLookUps[] = {{"Tf", "Font"},     {"Do", "XObject"},    {"gs", "ExtGState"},
                    {"sh", "Shading"},  {"cs", "ColorSpace"}, {"CS", "ColorSpace"},
                    {"scn", "Pattern"}, {"SCN", "Pattern"},   {"BDC", "Properties"}};
    for (const auto& l : kLookUps)
        if (op == l.op) return l.category;
    return nullptr;
}

void skipLiteralString(StreamBytes& in) {
    int depth = 1;
    for (int c; depth > 0 && (c = in.get()) >= 0;) {
        if (c == '\\')
            in.get();
        else if (c == '(')
            depth++;
        else if (c == ')')
            depth--;
    }
}

// After ID: the image data up to white space, "EI" and white space, a
// delimiter or the end.
void skipInlineImage(StreamBytes& in) {
    int previous = in.get();  // the one white-space byte after ID
    for (int c; (c = in.get()) >= 0; previous = c) {
        if (c != 'E' || !dpIsWhiteSpace(previous) || in.peek() != 'I') continue;
        in.get();
        int after = in.peek();
        if (after < 0 || dpIsWhiteSpace(after) || dpIsDelimiter(after)) return;
        c = 'I';
    }
}

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name after its "/", #xx escapes decoded.
std::string readName(StreamBytes& in) {
    std::string name;
    while (dpIsRegular(in.peek())) {
        int c = in.get();
        if (c == '#' && hexValue(in.peek()) >= 0) {
            int high = hexValue(in.get());
            int low = hexValue(in.peek());
            if (low >= 0) {
                in.get();
                c = high * 16 + low;
            } else {
                c = high;
            }
        }
        name += char(c);
    }
    return name;
}

// Calls found(category, name) for the name operand of every operator that
// looks a name up in the Resources: the last name at the top level before
// the operator.
template <typename Found>
void scanNames(StreamBytes& in, Found found) {
    int depth = 0;  // open arrays, dictionaries and procedures
    std::string name;
    bool haveName = false;
    for (int c; (c = in.get()) >= 0;) {
        if (dpIsWhiteSpace(c)) continue;
        switch (c) {
        case '%':
            while ((c = in.get()) >= 0 && !dpIsLineEnd(c)) {}
            continue;
        case '(': skipLiteralString(in); continue;
        case '<':
            if (in.peek() == '<') {
                in.get();
                depth++;
            } else {
                while ((c = in.get()) >= 0 && c != '>') {}
            }
            continue;
        case '>':
            if (in.peek() == '>') in.get();
            if (depth > 0) depth--;
            continue;
        case '[':
        case '{': depth++; continue;
        case ']':
        case '}':
            if (depth > 0) depth--;
            continue;
        case ')': continue;
        case '/': {
            std::string n = readName(in);
            if (depth == 0) name = std::move(n), haveName = true;
            continue;
        }
        default: break;
        }
        std::string word(1, char(c));
        while (dpIsRegular(in.peek())) word += char(in.get());
        if (dpIsDigit(c) || c == '+' || c == '-' || c == '.' || word == "true" || word == "false" ||
            word == "null" || depth > 0)
            continue;  // an operand
        if (haveName)
            if (const char* category = categoryOfOperator(word)) found(category, name);
        if (word == "ID") skipInlineImage(in);
        haveName = false;
    }
}

// The stream a value is (a reference followed) when it draws with the
// Resources of whatever drew it, having none of its own; none otherwise.
DPStream* inheritingStream(DPDOC* doc, DPObj* v) {
    v = dpDocResolve(doc, v);
    if (!v || v->type != DP_STREAM || !v->u.stream || !v->u.stream->dict) return nullptr;
    return dpDictRawEntry(v->u.stream->dict, "Resources") ? nullptr : v->u.stream;
}

// The names the page's content streams, and every form, tiling pattern,
// Type 3 glyph procedure and annotation appearance without Resources of its
// own reached from them or from the page, look up in the Resources.
NamedResources namedResources(DPPage* page, DPDict* resources) {
    DPDOC* doc = page->doc;
    NamedResources named;
    uint64_t budget = kMaxNameScanBytes;
    std::set<const DPStream*> visited;
    std::vector<std::vector<DPStream*>> pending;  // each entry one sequence
    auto queue = [&](DPStream* s) {
        if (s && visited.insert(s).second) pending.push_back({s});
    };
    std::vector<DPStream*> contents;
    DPObj* c = dpDocResolve(doc, dpDictRawValue(page->pageDict, "Contents"));
    if (c && c->type == DP_STREAM && c->u.stream) contents.push_back(c->u.stream);
    for (int32_t i = 0; c && c->type == DP_ARRAY && i < c->u.array->count; i++) {
        DPObj* s = dpDocResolve(doc, &c->u.array->vector[i]);
        if (s && s->type == DP_STREAM && s->u.stream && visited.insert(s->u.stream).second)
            contents.push_back(s->u.stream);
    }
    if (!contents.empty()) pending.push_back(contents);
    // Annotation appearances: N, R and D, each a stream or a dictionary of
    // states.
    DPObj* annots = dpDocResolve(doc, dpDictRawValue(page->pageDict, "Annots"));
    for (int32_t i = 0; annots && annots->type == DP_ARRAY && i < annots->u.array->count; i++) {
        DPDict* ap = dpObjAsDict(
            dpDocDictValue(doc, dpObjAsDict(dpDocResolve(doc, &annots->u.array->vector[i])), "AP"));
        for (const char* kind : {"N", "R", "D"}) {
            DPObj* v = dpDocDictValue(doc, ap, kind);
            if (DPDict* states = dpObjAsDict(v)) {
                for (int32_t k = 0; k < dpDictCount(states); k++)
                    queue(inheritingStream(doc, dpDictEntryValue(dpDictEntryAt(states, k))));
            } else {
                queue(inheritingStream(doc, v));
            }
        }
    }
    DPDict* fonts = categoryOf(doc, resources, "Font");
    DPDict* xobjects = categoryOf(doc, resources, "XObject");
    DPDict* patterns = categoryOf(doc, resources, "Pattern");
    auto reached = [&](const char* category, const std::string& name) {
        if (!strcmp(category, "Font")) {
            if (!named.fonts.insert(name).second) return;
            DPDict* font = dpObjAsDict(dpDocDictValue(doc, fonts, name.c_str()));
            if (!font || !dpObjIsName(dpDocDictValue(doc, font, "Subtype"), "Type3") ||
                dpDictRawEntry(font, "Resources"))
                return;
            DPDict* procs = dpObjAsDict(dpDocDictValue(doc, font, "CharProcs"));
            for (int32_t g = 0; g < dpDictCount(procs); g++) {
                DPObj* proc = dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(procs, g)));
                if (proc && proc->type == DP_STREAM) queue(proc->u.stream);
            }
        } else if (!strcmp(category, "XObject")) {
            if (!named.xobjects.insert(name).second) return;
            DPStream* form = inheritingStream(doc, dpDictRawValue(xobjects, name.c_str()));
            if (form && dpObjIsName(dpDocDictValue(doc, form->dict, "Subtype"), "Form"))
                queue(form);
        } else if (!strcmp(category, "Pattern")) {
            if (!named.patterns.insert(name).second) return;
            // Only a tiling pattern is a stream; a shading pattern draws no names.
            queue(inheritingStream(doc, dpDictRawValue(patterns, name.c_str())));
        }
    };
    while (!pending.empty()) {
        std::vector<DPStream*> run = std::move(pending.back());
        pending.pop_back();
        StreamBytes in(&budget);
        for (DPStream* s : run) in.add(s);
        scanNames(in, reached);
        if (in.exhausted()) {
            named.whole = false;
            break;
        }
    }
    kvnErrorTolerate("a stream that cannot be read names what it was read up to");
    return named;
}

// The names of a page, read when first asked for: most pages draw every
// entry they list and never need them.
class PageNames {
public:
    PageNames(DPPage* page, DPDict* resources) : page_(page), resources_(resources) {}
    bool font(const std::string& key) { return named(&NamedResources::fonts, key); }
    bool xobject(const std::string& key) { return named(&NamedResources::xobjects, key); }

private:
    bool named(std::set<std::string> NamedResources::*names, const std::string& key) {
        if (!read_) {
            names_ = namedResources(page_, resources_);
            read_ = true;
        }
        return !names_.whole || (names_.*names).count(key) != 0;
    }
    DPPage* page_;
    DPDict* resources_;
    bool read_ = false;
    NamedResources names_;
};

// The other pages that list the font object under some name lose it while
// they have edits and do not draw it; the visit stops at the first page
// that keeps it. 0, or the error code of a page that cannot be had.
int removeFromOtherPages(DPPage* page, DPObjId fontId, DPDict* font) {
    DPDOC* doc = page->doc;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (i == page->pageNum) continue;
        DPPage* other = dpDocGetPage(doc, i);
        if (!other) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        DPDict* fonts = categoryOf(doc, other->resources, "Font");
        std::string name;
        for (int32_t k = 0; k < dpDictCount(fonts); k++) {
            DPDictEntry* e = dpDictEntryAt(fonts, k);
            if (e->value.type == DP_REF && dpObjIdNumber(e->value.u.id) == dpObjIdNumber(fontId)) {
                name = e->key;
                break;
            }
        }
        if (hasEdits(other)) {
            // The use test parses the page, which starts its edit count
            // afresh; the edits it had (its boxes, say) still count.
            const int32_t edits = other->editCount;
            const uint8_t contentEdited = other->contentEdited;
            dpPageParse(other);
            other->editCount = edits;
            other->contentEdited = contentEdited;
        }
        bool stop;
        if (!name.empty()) {
            stop = !hasEdits(other) || dpPageIsObjectUsed(other, font);
            if (!stop) stop = PageNames(other, other->resources).font(name);
            if (!stop) dpDictRemoveKey(fonts, name.c_str());
        } else {
            stop = hasEdits(other) && dpPageIsObjectUsed(other, font);
        }
        dpPageFree(other);
        if (stop) break;
    }
    return 0;
}

// 1 when the form fields' default resources (the AcroForm's DR) hold the
// same category dictionary: its entries name what field values are drawn
// with, which no page shows as used.
bool heldByFieldDefaults(DPDOC* doc, const char* category, DPDict* dict) {
    if (!dict) return false;
    DPDict* form = dpObjAsDict(dpDocDictValue(doc, doc->catalogue, "AcroForm"));
    DPDict* dr = form ? dpObjAsDict(dpDocDictValue(doc, form, "DR")) : nullptr;
    return dr && categoryOf(doc, dr, category) == dict;
}

void removeUnusedFonts(DPPage* page, DPDict* resources, PageNames& named) {
    DPDOC* doc = page->doc;
    DPDict* fonts = categoryOf(doc, resources, "Font");
    if (heldByFieldDefaults(doc, "Font", fonts)) return;
    for (const std::string& key : keysOf(fonts)) {
        DPDictEntry* e = dpDictRawEntry(fonts, key.c_str());
        if (!e) continue;
        DPObj raw = e->value;
        DPObj* v = dpDocResolve(doc, &raw);
        if (!v) return;  // the font pass ends; the error stays recorded
        if (v->type != DP_DICT || !v->u.dict) continue;
        dpPageParse(page);
        if (dpPageIsObjectUsed(page, v->u.dict) || named.font(key)) continue;
        if (dpPageResourcesAreOwn(page, "Font")) {
            dpDictRemoveKey(fonts, key.c_str());
            dpPageSetDictModified(page);
        }
        if (raw.type == DP_REF && removeFromOtherPages(page, raw.u.id, v->u.dict)) return;
    }
}

void removeUnusedXObjects(DPPage* page, DPDict* resources, PageNames& named) {
    DPDOC* doc = page->doc;
    DPDict* xobjects = categoryOf(doc, resources, "XObject");
    if (heldByFieldDefaults(doc, "XObject", xobjects)) return;
    for (const std::string& key : keysOf(xobjects)) {
        DPDictEntry* e = dpDictRawEntry(xobjects, key.c_str());
        if (!e) continue;
        DPObj* v = dpDocResolve(doc, &e->value);
        if (!v) return;  // the XObject pass ends; the error stays recorded
        if (v->type != DP_STREAM || !v->u.stream || !v->u.stream->dict) continue;
        DPDict* dict = v->u.stream->dict;
        dpPageParse(page);
        DPObj* subtype = dpStreamDictValue(dict, "Subtype");
        if (subtype && !dpObjIsName(subtype, "Image") && !dpObjIsName(subtype, "Form")) continue;
        if (dpStreamHasPDFAReplaceImage(dict) || dpPageIsObjectUsed(page, dict)) continue;
        if (named.xobject(key) || !dpPageResourcesAreOwn(page, "XObject")) continue;
        dpDictRemoveKey(xobjects, key.c_str());
    }
}

// The kinds each category holds.
enum class Kind { Dict, Stream, Any };

struct Category {
    const char* name;
    Kind kind;
};

constexpr Category kCategories[] = {
    {"ExtGState", Kind::Dict}, {"Font", Kind::Dict}, {"XObject", Kind::Stream}, {"ColorSpace", Kind::Any}};

void tidyCategory(DPDOC* doc, DPDict* resources, const Category& c) {
    DPDict* dict = categoryOf(doc, resources, c.name);
    for (const std::string& key : keysOf(dict)) {
        DPDictEntry* e = dpDictRawEntry(dict, key.c_str());
        if (!e) continue;
        DPObj* v = &e->value;
        if (v->type == DP_REF) {
            v = dpDocGetObj(doc, v->u.id);
            if (!v) {
                kvnDebug(__FILE__, __LINE__, "Deleteing undefined object: %s from dict\n", key.c_str());
                dpDictRemoveKey(dict, key.c_str());
                kvnErrorTolerate("an undefined resource is removed");
                continue;
            }
        }
        bool wrongKind = (c.kind == Kind::Dict && v->type != DP_DICT) || (c.kind == Kind::Stream && v->type != DP_STREAM);
        if (!wrongKind && v->type == DP_DICT && c.kind != Kind::Stream) {
            DPDictEntry* type = dpDictRawEntry(v->u.dict, "Type");
            if (type && type->value.type == DP_NAME && !dpObjIsName(&type->value, c.name)) {
                kvnDebug(__FILE__, __LINE__, "Deleting %s resource (%s) from %s resources\n", c.name, key.c_str(),
                         c.name);
                wrongKind = true;
            }
        }
        if (wrongKind) dpDictRemoveKey(dict, key.c_str());
    }
}

}  // namespace

int dpPageRemoveRedundantResources(DPDict* resources, DPPage* page) {
    if (!resources || !page || !page->pageDict) return 0;
    if (dpDictRawEntry(page->pageDict, kGuardKey)) return 0;
    DPObj none{};
    if (dpDictPutValue(page->pageDict, kGuardKey, &none)) return 0;
    PageNames named(page, resources);
    removeUnusedFonts(page, resources, named);
    removeUnusedXObjects(page, resources, named);
    dpDictRemoveKey(page->pageDict, kGuardKey);
    return 0;
}

int dpPageIsObjectUsed(DPPage* page, DPDict* dict) {
    if (!page || !dict) return 0;
    if (!page->drawnObjectsBuilt) {
        // Without the list nothing can be shown unused.
        if (buildDrawnObjects(page)) return 1;
        page->drawnObjectsBuilt = 1;
    }
    if (listed(page->drawnObjects, dict)) return 1;
    return type3Draws(page, dict);
}

int dpPageCollectDrawnObjects(DPPage* page, DPVisObj* first) {
    if (!page) return 0;
    if (!page->drawnObjects && !(page->drawnObjects = kvnBufferCreateX()))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpPageCollectDrawnObjects");
    if (!first) {
        int status = 0;
        first = dpPageGetFirstVisual(page, &status);
        if (status) return status;
    }
    const DPDict* previous = nullptr;
    auto add = [&](const DPStream* s) {
        if (!s || !s->dict || s->dict == previous) return 0;
        previous = s->dict;
        return kvnBufferAddPtr(page->drawnObjects, s->dict) ? kvnErrorOr(KVN_ERR_NO_MEMORY) : 0;
    };
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        if (dpVisObjIsFormGroup(o)) {
            if (int rc = add(static_cast<DPFormGroupObj*>(o)->form)) return rc;
            continue;
        }
        for (DPVisObj* i = o; dpVisObjIsImage(i); i = static_cast<DPImageObj*>(i)->linked)
            if (int rc = add(static_cast<DPImageObj*>(i)->xobject)) return rc;
    }
    return 0;
}

void dpPageTidyResourceKinds(DPPage* page) {
    if (!page || !page->pageDict) return;
    DPDOC* doc = page->doc;
    DPDictEntry* e = dpDictRawEntry(page->pageDict, "Resources");
    DPObj* v = e ? dpDocResolve(doc, &e->value) : nullptr;
    if (!v || v->type != DP_DICT) return;
    for (const Category& c : kCategories) tidyCategory(doc, v->u.dict, c);
}

int dpStreamHasPDFAReplaceImage(DPDict* dict) {
    DPDictEntry* e = dpDictRawEntry(dict, "PDFAReplaceImage");
    return e && e->value.type == DP_OPERATOR ? 1 : 0;
}
