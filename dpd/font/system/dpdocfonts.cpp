// The document's font list: building, adding a display list's fonts,
// rebinding text objects, look-ups and fresh subset tags.
#include "dpd/font/system/dpdocfonts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"

namespace {

// One generator serves every fresh tag, seeded from the system's random source on first use.
// dpFontSeedSubsetTags reseeds this same object, so the function must keep handing out a reference
// and not a copy.
std::minstd_rand& tagSource() {
    static std::minstd_rand source(std::random_device{}());
    return source;
}

// Documents whose font list stopped early: the list it was and the page
// reached. An entry answers only while the document still holds that list,
// and every list made here writes or drops its document's entry.
struct StoppedList {
    const DPDOC* doc;
    const DPFontList* list;
    int32_t page;
};

// Shared by all documents. Entries are compared by address only and their pointers are not
// followed, so one whose list has been replaced does no harm.
std::vector<StoppedList>& stoppedLists() {
    static std::vector<StoppedList> lists;
    return lists;
}

// The document's old entry goes first, whatever the page, so there is at most one per document.
// Page 0 means the scan was complete and leaves nothing behind.
void noteStop(const DPDOC* doc, const DPFontList* list, int32_t page) {
    auto& lists = stoppedLists();
    std::erase_if(lists, [doc](const StoppedList& s) { return s.doc == doc; });
    if (page > 0 && list) lists.push_back({doc, list, page});
}

// Reads doc->fontList, so it must be asked before that pointer is freed or replaced; 0 means no
// early stop is known for the present list.
int32_t stoppedAt(const DPDOC* doc) {
    for (const StoppedList& s : stoppedLists())
        if (s.doc == doc && s.list == doc->fontList) return s.page;
    return 0;
}

// Null for a missing value or one of another type, which lets callers fall from BaseFont to Name
// with a plain null test.
const char* nameText(const DPObj* v) {
    return v && v->type == DP_NAME && v->u.name ? dpNameGetStr(v->u.name) : nullptr;
}

// The working record of one build (or of one display list's fonts).
struct Collector {
    DPDOC* doc;
    std::vector<DPFontList> entries;
    int32_t type3Counter = 0;
    std::unordered_set<const DPDict*> visited;
};

// Appends an entry for the dictionary unless the same name, dictionary and
// program are held already; 0 or the error of the font record.
int collectFont(Collector& c, const char* name, DPDict* dict) {
    // The embedded program is part of an entry's identity: finishList compares it to tell two
    // different fonts of one name from two dictionaries that share a program.
    DPStream* program = dpFontGetFontFileStream(c.doc, dict);
    for (const DPFontList& e : c.entries)
        if (e.fontDict == dict && e.fontFileStream == program && strcmp(e.name, name) == 0)
            return 0;
    DPFont* font = dpFontLoadWithRawFont(c.doc, dict);
    if (!font) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    // Starts zeroed, so the fields not set here stay empty, fromResPage among them until the build
    // marks it.
    DPFontList entry{};
    char converted[512];
    dpFontDictGetName(font->dict, converted, sizeof converted);
    // The converted name is preferred; when the conversion leaves an empty text, the name the
    // caller found is kept, so the entry is still named.
    dpFontListSetName(&entry, converted[0] ? converted : name);
    entry.fontDict = dict;
    entry.font = font;
    entry.fontFileStream = program;
    c.entries.push_back(entry);
    return 0;
}

// One font resource met during the build.
int collectFontDict(Collector& c, DPDict* dict) {
    // Some dictionaries hold BaseFont as a string. It is rewritten in the dictionary as a name,
    // because the look-ups here and later readers through nameText accept names alone.
    DPObj* base = dpDictValue(dict, "BaseFont");
    if (base && base->type == DP_STRING) {
        uint64_t length = 0;
        const char* bytes = dpObjGetString(base, &length);
        std::string text(bytes ? bytes : "", bytes ? size_t(length) : 0);
        // Cuts the text at its first zero byte, since the name is stored through a C string.
        text.resize(strlen(text.c_str()));
        // A name holds at most DP_NAME_MAX bytes: a longer string is cut on
        // a character boundary.
        if (text.size() > DP_NAME_MAX) {
            // text[n] is the first byte to be dropped. If it continues a character, n moves back
            // to that character's lead byte: a three-byte character starting at DP_NAME_MAX - 1 is
            // dropped whole, leaving DP_NAME_MAX - 1 bytes.
            size_t n = DP_NAME_MAX;
            while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
            text.resize(n);
        }
        if (int rc = dpDictPutNameStr(dict, "BaseFont", text.c_str())) return rc;
    }
    kvnErrorClear();  // each font resource starts clean
    const char* name = nameText(dpDictValue(dict, "BaseFont"));
    if (!name) name = nameText(dpDictValue(dict, "Name"));
    char invented[32];
    if (!name) {
        // The first unnamed font becomes "type3Font0", the next "type3Font1". The name is stored
        // in the dictionary, so a later build finds it there, and the counter moves on only once
        // the storing has succeeded.
        snprintf(invented, sizeof invented, "%s%d", "type3Font", int(c.type3Counter));
        if (int rc = dpDictPutNameStr(dict, "Name", invented)) return rc;
        c.type3Counter++;
        name = invented;
    }
    return collectFont(c, name, dict);
}

// Values that are no usable font answer 0, so one bad resource does not fail the whole build; only
// an error from collecting a real font is passed on.
int onFontResource(const char*, DPObj* value, void* user) {
    auto* c = static_cast<Collector*>(user);
    DPObj* v = value;
    if (v && v->type == DP_REF) {
        v = dpDocGetObj(c->doc, v->u.id);
        if (!v) {
            kvnErrorTolerate("a font resource that leads nowhere is passed over");
            return 0;
        }
    }
    DPDict* dict = dpObjAsDict(v);
    // A dictionary shared by many pages is collected once per build. The set is keyed by the
    // resolved dictionary, so different references to it count as the same font.
    if (!dict || !c->visited.insert(dict).second) return 0;
    return collectFontDict(*c, dict);
}

int enumPageFonts(Collector& c, DPPage* page) {
    return dpResDictEnumFonts(page->resources, page->pageDict, onFontResource, &c);
}

// During a build the document has no list yet, so the names collected so far come in through
// `more`; otherwise a new tag could repeat one of them.
bool nameTaken(DPDOC* doc, const std::vector<DPFontList>* more, const char* name) {
    for (int32_t i = 0; doc->fontList && i < doc->fontListCount; i++)
        if (strcmp(doc->fontList[i].name, name) == 0) return true;
    if (more)
        for (const DPFontList& e : *more)
            if (strcmp(e.name, name) == 0) return true;
    return false;
}

int recordFont(DPDOC* doc, DPFont* font, DPDict* descriptor, const char* name, int record,
               const std::vector<DPFontList>* more) {
    if (!doc || !font || !font->dict || !name)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpDocRecordFont");
    // The old name is noted before the dictionary is changed. If the note cannot be stored, the
    // function returns with BaseFont and FontName untouched.
    if (record) {
        if (!doc->pendingRenames && !(doc->pendingRenames = kvnBufferCreateX()))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPRetaggedFont rename{};
        rename.fontDict = font->dict;
        snprintf(rename.previousName, sizeof rename.previousName, "%s", name);
        if (int rc = kvnBufferAddData(doc->pendingRenames, &rename, sizeof rename)) return rc;
        doc->pendingRenameCount++;
    }
    // "ABCDEF+Arial" gives "Arial", so an old tag is replaced and not stacked; a name without a
    // plus is used whole.
    const char* plus = strchr(name, '+');
    const char* rest = plus ? plus + 1 : name;
    std::string tagged;
    // Six letters from A to Z are drawn again until the complete name is unused, giving for
    // example "QWERTY+Arial".
    do {
        char tag[7];
        for (int i = 0; i < 6; i++) tag[i] = char('A' + tagSource()() % 26);
        tag[6] = 0;
        tagged = std::string(tag) + "+" + rest;
    } while (nameTaken(doc, more, tagged.c_str()));
    if (int rc = dpDictPutNameStr(font->dict, "BaseFont", tagged.c_str())) return rc;
    if (descriptor)
        if (int rc = dpDictPutNameStr(descriptor, "FontName", tagged.c_str())) return rc;
    return 0;
}

// The final list from the collected entries: sorted, repeats dropped,
// colliding names retagged.
int finishList(Collector& c, DPFontList** out, int32_t* count) {
    *out = nullptr;
    *count = 0;
    if (c.entries.empty()) return 0;
    // The loop below compares each entry with the last one kept and no other, so it relies on the
    // sort to bring equal names together.
    dpFontListSort(c.entries.data(), int32_t(c.entries.size()));
    DPFontList* list = static_cast<DPFontList*>(
        kvnMalloc(sizeof(DPFontList) * c.entries.size(), "Font List Struct2"));
    if (!list) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t n = 0;
    for (DPFontList& e : c.entries) {
        if (n > 0) {
            const DPFontList& last = list[n - 1];
            bool sameName = strcmp(e.name, last.name) == 0;
            if (sameName && e.fontDict == last.fontDict) continue;
            // Two "Arial" entries with different programs must not share a name, so the second is
            // retagged. With the same program, or none in both, the name may stay shared.
            if (sameName && e.fontFileStream != last.fontFileStream) {
                DPDict* descriptor = dpDictValueDict(e.fontDict, "FontDescriptor");
                if (recordFont(c.doc, e.font, descriptor, e.name, 1, &c.entries) == 0) {
                    // recordFont writes the new name to the dictionary and not to the entry, so it
                    // is read back here to keep the two in step.
                    const char* now = nameText(dpDictValue(e.fontDict, "BaseFont"));
                    if (now) dpFontListSetName(&e, now);
                } else {
                    kvnErrorTolerate("a font whose new tag cannot be stored keeps its name");
                }
            }
        }
        list[n++] = e;
    }
    *out = list;
    *count = n;
    return 0;
}

// A null format clears the message; without a progress object nothing happens.
void progressMessage(const char* fmt, int page, int pages) {
    if (KVNProgress* p = dpGetProgress()) {
        if (fmt)
            kvnProgressMessage(p, 0, fmt, page, pages);
        else
            kvnProgressMessage(p, 0, "%s", "");
    }
}

bool isTextObj(const DPVisObj* o) { return o && o->kind == DP_VIS_TEXT; }

// The name text objects are matched by: the font's name, tag skipped.
std::string fontBaseName(DPFont* font) {
    // A font whose name cannot be read yields an empty text, which matches no entry with a real
    // name.
    char name[100];
    if (dpFontGetName(font, name, sizeof name) != 0) return std::string();
    return stripSubsetPrefix(name);
}

// Presence of the boolean is what counts, not its value: a VanduFont of false qualifies too.
bool isVandu(DPDict* dict) {
    DPObj* v = dpDictValue(dict, "VanduFont");
    return v && v->type == DP_BOOL;
}

}  // namespace

void dpFontListSetName(DPFontList* entry, const char* name) {
    if (!entry) return;
    size_t n = name ? strlen(name) : 0;
    if (n > sizeof entry->name - 1) {
        // name[n] is the first byte left out, so stepping back over continuation bytes drops a
        // split character whole. One byte always remains for the terminator, and a null name gives
        // an empty text.
        n = sizeof entry->name - 1;
        while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) n--;
    }
    if (n) memcpy(entry->name, name, n);
    entry->name[n] = 0;
}

// The same seed gives the same letters in the same order, but the resulting tags also depend on
// how many draws are rejected as taken.
void dpFontSeedSubsetTags(uint32_t seed) { tagSource().seed(seed); }

int dpDocRecordFont(DPDOC* doc, DPFont* font, DPDict* descriptor, const char* name, int record) {
    return recordFont(doc, font, descriptor, name, record, nullptr);
}

DPFontList* dpDocGetFontList(DPDOC* doc, int32_t* count) {
    if (count) *count = 0;
    if (!doc) return nullptr;
    return dpDocBuildFontList(doc, count);
}

DPFontList* dpDocBuildFontList(DPDOC* doc, int32_t* count) {
    int32_t ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    if (!doc) return nullptr;
    if (doc->fontList) {
        *count = doc->fontListCount;
        return doc->fontList;
    }
    progressMessage(nullptr, 0, 0);
    Collector c{doc, {}, 0, {}};
    int32_t resCount = 0, resError = 0;
    DPPage** resPages = dpDocGetResPagesCached(doc, &resCount, &resError);
    for (int32_t i = 0; resPages && i < resCount; i++) {
        if (!resPages[i]) continue;
        if (enumPageFonts(c, resPages[i]) != 0) return nullptr;
        // Runs before any ordinary page is read, so the mark falls on resource page fonts alone. A
        // font also used on an ordinary page keeps it, because the visited set stops a second
        // entry.
        for (DPFontList& e : c.entries) e.fromResPage = 1;
    }
    int32_t stopPage = 0;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) return nullptr;
        progressMessage("Recording fonts from page %d / %d", int(i + 1), int(doc->pageCount));
        if (KVNProgress* p = dpGetProgress()) kvnProgressPercent(p, 0, int(i), int(doc->pageCount));
        int rc = enumPageFonts(c, page);
        // Freed before the result is examined, so the failure return does not leave the page
        // behind.
        dpPageFree(page);
        if (rc != 0) return nullptr;
        // Tested after a whole page, so the list may pass the limit: going from 240 to 260 entries
        // on page 7 keeps all 260 and records page 7. Resource page fonts count as well. Stopping
        // on the last page leaves nothing unscanned and so records no stop.
        if (c.entries.size() > size_t(DP_FONT_LIST_SCAN_LIMIT)) {
            if (i + 1 < doc->pageCount) stopPage = i + 1;
            break;
        }
    }
    DPFontList* list = nullptr;
    int32_t n = 0;
    if (finishList(c, &list, &n) != 0) return nullptr;
    // The document receives the list only after every step has succeeded; a failure above leaves
    // it without one.
    doc->fontList = list;
    doc->fontListCount = n;
    noteStop(doc, list, stopPage);
    *count = n;
    return list;
}

// The result does not depend on the buffer, so a caller may pass none just to ask whether the list
// is incomplete.
int dpDocFontListWarning(DPDOC* doc, char* out, size_t size) {
    if (out && size) out[0] = 0;
    int32_t page = doc && doc->fontList ? stoppedAt(doc) : 0;
    if (page <= 0) return 0;
    if (out && size)
        snprintf(out, size,
                 "Font list incomplete: more than %d fonts found by page %d of %d; later pages "
                 "were not scanned",
                 int(DP_FONT_LIST_SCAN_LIMIT), int(page), int(doc->pageCount));
    return 1;
}

int dpFontListAddVisListFonts(DPPage* page, DPVisObj* first, DPVisObj* last) {
    if (!page || !page->doc) return 0;
    DPDOC* doc = page->doc;
    Collector c{doc, {}, 0, {}};
    DPFont* previous = nullptr;
    // The object after `last` and its children: its next sibling, or else the one found by
    // climbing. Comparing with `last` itself would leave out what it holds.
    DPVisObj* end = !last ? nullptr : last->next ? last->next : dpVisObjNextUp(last);
    for (DPVisObj* o = first; o && o != end; o = dpVisObjWalkNext(o)) {
        if (!isTextObj(o)) continue;
        DPFont* font = static_cast<DPTextObj*>(o)->font;
        // Runs of text in one font are common, so a repeat of the previous font is skipped
        // cheaply; other repeats are caught by collectFont or dropped after the sort.
        if (!font || font == previous || (font->kind & DP_FONT_UNICODE) || !font->dict) continue;
        previous = font;
        const char* name = nameText(dpDictValue(font->dict, "BaseFont"));
        if (!name) name = nameText(dpDictValue(font->dict, "Name"));
        if (!name) continue;
        if (collectFont(c, name, font->dict) != 0)
            kvnErrorTolerate("a font without a record stays out of the font list");
    }
    if (c.entries.empty()) return 0;
    // Room for both lists in full; dropping repeats can only make the result shorter.
    size_t total = size_t(doc->fontListCount) + c.entries.size();
    auto* list =
        static_cast<DPFontList*>(kvnMalloc(sizeof(DPFontList) * total, "dpFontListCreate"));
    if (!list) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (doc->fontListCount > 0)
        memcpy(list, doc->fontList, sizeof(DPFontList) * size_t(doc->fontListCount));
    memcpy(list + doc->fontListCount, c.entries.data(), sizeof(DPFontList) * c.entries.size());
    // Must be read while the document still holds the old list, since the stop is tied to that
    // list's address.
    int32_t stopped = doc->fontList ? stoppedAt(doc) : 0;
    free(doc->fontList);  // the entries, with their owned texts, moved over
    dpFontListSort(list, int32_t(total));
    size_t kept = 0;
    for (size_t i = 0; i < total; i++) {
        if (kept > 0 && strcmp(list[i].name, list[kept - 1].name) == 0 &&
            list[i].fontDict == list[kept - 1].fontDict) {
            // Each of the two entries owns its texts, so the dropped one is released here. The
            // kept one is moved down by plain assignment, which hands over its pointers.
            dpFontListFree(&list[i], 1);
            continue;
        }
        if (kept != i) list[kept] = list[i];
        kept++;
    }
    doc->fontList = list;
    doc->fontListCount = int32_t(kept);
    // Ties the earlier stop to the new list's address; without this the incomplete-list warning
    // would vanish after an addition.
    noteStop(doc, list, stopped);
    return 0;
}

int dpVisListRebindFonts(DPPage* page, DPVisObj* first, DPVisObj* last) {
    DPDOC* doc = page ? page->doc : nullptr;
    int32_t count = 0;
    // Builds the list when the document has none, so this call may scan every page.
    DPFontList* list = doc ? dpDocGetFontList(doc, &count) : nullptr;
    if (!list) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No fonts in the document");
    DPVisObj* end = !last ? nullptr : last->next ? last->next : dpVisObjNextUp(last);
    for (DPVisObj* o = first; o && o != end; o = dpVisObjWalkNext(o)) {
        if (!isTextObj(o)) continue;
        auto* text = static_cast<DPTextObj*>(o);
        std::string wanted = fontBaseName(text->font);
        for (int32_t i = 0; i < count; i++) {
            if (strcmp(stripSubsetPrefix(list[i].name), wanted.c_str()) != 0) continue;
            // Only the first entry of that name is considered: if it has no record, the text
            // object keeps its present font.
            if (list[i].font) text->font = list[i].font;
            break;
        }
    }
    return 0;
}

DPFont* dpDocFindFontByListName(DPDOC* doc, const char* name) {
    if (!doc || !name) return nullptr;
    for (int32_t i = 0; doc->fontList && i < doc->fontListCount; i++)
        if (strcmp(doc->fontList[i].name, name) == 0) return doc->fontList[i].font;
    return nullptr;
}

DPFont* dpDocFindFontByBaseName(DPDOC* doc, const char* name, int vanduOnly) {
    if (!doc || !name) return nullptr;
    const char* wanted = stripSubsetPrefix(name);
    for (int32_t i = 0; doc->fontList && i < doc->fontListCount; i++) {
        const DPFontList& e = doc->fontList[i];
        if (strcmp(stripSubsetPrefix(e.name), wanted) != 0) continue;
        // An entry of the right name without the mark is passed over and the search goes on, as a
        // later one of the same name may carry it.
        if (vanduOnly && !isVandu(e.fontDict)) continue;
        return e.font;
    }
    return nullptr;
}

DPFont* dpDocFindFontByNormalisedName(DPDOC* doc, const char* normalised, int vanduOnly) {
    if (!doc || !normalised) return nullptr;
    for (int32_t i = 0; doc->fontList && i < doc->fontListCount; i++) {
        const DPFontList& e = doc->fontList[i];
        const char* bare = stripSubsetPrefix(e.name);
        std::vector<char> key(strlen(bare) + 1);
        // A name that cannot be normalised rules out its own entry, not the whole search.
        if (dpFontNormaliseName(nullptr, key.data(), bare, nullptr, 0) != 0) continue;
        if (strcmp(key.data(), normalised) != 0) continue;
        if (vanduOnly && !isVandu(e.fontDict)) continue;
        return e.font;
    }
    return nullptr;
}
