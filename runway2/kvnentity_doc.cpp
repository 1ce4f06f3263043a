// Entities made from a document's structure tags, and the order and reset of
// its font statistics.
#include "runway2/kvnentity.h"

#include <cmath>
#include <cstring>
#include <string>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dptags.h"
#include "runway2/kvnanalyse.h"
#include "runway2/kvndoc.h"
#include "runway2/kvnrunway.h"

namespace {

constexpr size_t kTagNameMax = 89;

// Characters a tag may carry that an XML name cannot hold become '-', so
// the markup made from the name stays well-formed. Bytes of multi-byte
// UTF-8 characters are kept.
bool xmlNameByte(unsigned char c) {
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == ':';
}

}  // namespace

int32_t kvnEntityFromTag(Runway* runway, const char* tag) {
    if (!runway || !tag) return -1;
    std::string name(tag, strnlen(tag, kTagNameMax));
    for (char& c : name) {
        if (!xmlNameByte(static_cast<unsigned char>(c))) c = '-';
    }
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
    const char* const* names = nullptr;
    int32_t count = 0;
    if (int rc = dpTagCatalogueGetArray(catalogue, &names, &count)) return rc;
    for (int32_t i = 0; i < count; i++) {
        if (!names[i] || kvnEntityGetId(doc->runway, names[i]) != 0) continue;
        if (kvnEntityFromTag(doc->runway, names[i]) < 0) break;
    }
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
