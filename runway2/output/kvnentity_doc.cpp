// Entities made from a document's structure tags, and the order and reset of
// its font statistics.
#include "runway2/output/kvnentity.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dptags.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar_utf8.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

namespace {

constexpr size_t kTagNameMax = 89;

// The XML name rules: which characters may start a name, which may follow.
bool xmlNameStart(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C ||
           c == 0x200D || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool xmlNameChar(uint32_t c) {
    return xmlNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// The tag made into an XML name: at most kTagNameMax bytes, characters a
// name cannot hold replaced, so the markup made from it stays well-formed.
std::string tagToXmlName(const char* tag) {
    std::string name;
    if (!tag) return name;
    const char* p = tag;
    while (*p) {
        const char* at = p;
        const uint32_t c = kvn_utf8::decodeNext(p);
        // Never cut a character in two.
        if (size_t(p - tag) > kTagNameMax) break;
        // A lone byte of 0x80 or above starts no well-formed sequence.
        const bool wellFormed = c < 0x80 || p - at > 1;
        if (wellFormed && (name.empty() ? xmlNameStart(c) : xmlNameChar(c))) {
            name.append(at, size_t(p - at));
        } else {
            // '-' may not start a name, so the first character becomes '_'.
            name += name.empty() ? '_' : '-';
        }
    }
    return name;
}

}  // namespace

int32_t kvnEntityFromTag(Runway* runway, const char* tag) {
    if (!runway || !tag) return -1;
    const std::string name = tagToXmlName(tag);
    int32_t id = kvnEntityCreate(runway, name.c_str());
    if (id < 0) return -1;
    std::string start = "<" + name + ">\n";
    std::string end = "</" + name + ">\n";
    if (kvnEntitySetMarkup(runway, id, start.c_str(), "", end.c_str(), 0) != 0) return -1;
    return id;
}

int kvnDocLoadTagEntities(KVNDoc* doc) {
    if (!doc || !doc->runway) return 0;
    DPTagCatalogue* catalogue = dpDocGetStructTree(doc->engineDoc);
    if (!catalogue) return 0;  // no tags, no entities
    int32_t count = 0;
    const char** names = dpTagCatalogueGetArray(catalogue, &count);
    if (!names) return kvnErrorCode();
    for (int32_t i = 0; i < count; i++) {
        if (!names[i] || kvnEntityGetId(doc->runway, names[i]) != 0) continue;
        if (kvnEntityFromTag(doc->runway, names[i]) < 0) break;
    }
    free(names);
    return 0;
}

int compareFontStats(const void* a, const void* b) {
    const FontStat* x = *static_cast<const FontStat* const*>(a);
    const FontStat* y = *static_cast<const FontStat* const*>(b);
    if (std::fabs(x->size - y->size) > 1.0f) return x->size > y->size ? -1 : 1;
    if (x->count != y->count) return x->count > y->count ? -1 : 1;
    if (x->size != y->size) return x->size > y->size ? -1 : 1;
    return 0;
}

void kvnDocResetFontStats(KVNDoc* doc) {
    if (!doc) return;
    doc->fontStatCount = 0;
    doc->totalChars = 0;
    doc->fontUses = 0;
    doc->wordArea = 0;
    if (doc->statMap) memset(doc->statMap, 0, doc->pageCount);
}

namespace {

// Of the line's two most used fonts, the one whose size is nearer the
// line's average character size (the second on a tie); its histogram entry.
const FontHistEntry* headingCandidate(Line* line, FontHistEntry* hist) {
    Line* next = line->next;
    line->next = nullptr;  // this line only
    const int32_t n = fontHistogramAdd(line, hist, 0);
    line->next = next;
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < n; i++) {
        if (a < 0 || hist[i].count > hist[a].count) {
            b = a;
            a = i;
        } else if (b < 0 || hist[i].count > hist[b].count) {
            b = i;
        }
    }
    if (a < 0) return nullptr;
    if (b < 0 || line->length == 0) return &hist[a];
    const float average = line->weightedLength / float(line->length);
    return std::fabs(hist[a].size - average) < std::fabs(hist[b].size - average) ? &hist[a]
                                                                                 : &hist[b];
}

}  // namespace

int pageMarkHeadingLines(KVNPage* page) {
    if (!page || !page->doc || !page->galleyInfo) return 0;
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    const int32_t text = kvnEntityGetId(runway, "Text");
    const int32_t maxWords = kvnRunwayGetLimit(runway, KVN_LIMIT_MAX_WORDS_IN_HEADING);
    const GalleyInfo* info = page->galleyInfo;
    FontHistEntry hist[KVN_FONT_HIST_SIZE];
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        const int32_t entity = g->item.entity;
        const bool head = kvnEntityIsHead(runway, entity) != 0;
        int32_t words = -1;  // counted when first needed
        for (int32_t j = 0; j < g->paraCount; j++) {
            for (Line* line = g->paras[j]; line; line = line->next) {
                const FontHistEntry* pick =
                    line->wordCount ? headingCandidate(line, hist) : nullptr;
                if (!pick) continue;
                const int32_t cls = fontStatsGetClass(doc, pick->name, pick->size);
                if (cls == 0) {
                    line->flags &= ~KVN_LINE_HEADING;
                    continue;
                }
                bool heading = head;
                if (entity == text && !heading) {
                    if (words < 0) words = galleyCountWords(g);
                    heading = words < maxWords;
                    if (!heading) line->flags &= ~KVN_LINE_HEADING;
                }
                if (!heading) continue;
                line->flags |= KVN_LINE_HEADING;
                line->headingClass = cls;
            }
        }
    }
    return 0;
}
