// The private document dictionary and the change log kept in it.
#include "dpd/doc/dpenginedict.h"
#include "dpd/syntax/dpentry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

namespace {

// Keeps a private dictionary in a document's catalogue, holding its uid, its target language and a
// log of changed pages. Loading a value uses existingPrivateDict, which makes nothing, while
// writing goes through dpDocGetPrivateDict, which makes the dictionary when missing. The uid and
// language also live in the document, so a dictionary made later starts with them. The log is an
// array: a document's change number, 1-based, picks its slot, and a change number of 0 keeps the
// document out of the log. On a save, the page list text in that slot is parsed, merged with the
// pages edited now and written back as text.
constexpr const char* kPrivateKey = "Tarvo";

DPDict* existingPrivateDict(DPDOC* doc) {
    DPObj* v = doc ? dpDictValue(doc->catalogue, kPrivateKey) : nullptr;
    return dpObjAsDict(v);
}

// The bytes of a string value; empty for any other value.
std::string stringText(const DPObj* v) {
    // Any value that is not a string gives empty text, so the callers treat a missing key and a
    // key of the wrong type alike.
    if (!v || v->type != DP_STRING || !v->u.str) return {};
    return std::string(reinterpret_cast<const char*>(v->u.str->bytes), size_t(v->u.str->length));
}

std::string privateText(DPDOC* doc, const char* key) { return stringText(dpDictValue(existingPrivateDict(doc), key)); }

// A decimal number at p, read up to the first non-digit, saturating at the
// largest 32-bit value.
int32_t readNumber(const char*& p) {
    // Saturating at each digit keeps v * 10 + 9 far inside 64 bits however many digits follow. The
    // digits are still consumed, so p ends behind the whole number; without a digit at p the
    // result is 0 and p stays.
    int64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) v = std::min<int64_t>(v * 10 + (*p - '0'), INT32_MAX);
    return int32_t(v);
}

// The merged list written as 1-based numbers and ranges: "1-3,5".
std::string pageListText(const std::vector<int32_t>& pages) {
    std::string out;
    for (size_t i = 0; i < pages.size();) {
        // j moves to the end of the run that starts at i. For {0, 1, 2, 4} the first run is i = 0
        // to j = 2 and gives "1-3,", then i = 3 gives "5,"; the last comma is dropped below.
        size_t j = i;
        while (j + 1 < pages.size() && int64_t(pages[j + 1]) == int64_t(pages[j]) + 1) j++;
        char item[32];
        if (j > i)
            snprintf(item, sizeof item, "%d-%d,", pages[i] + 1, pages[j] + 1);
        else
            snprintf(item, sizeof item, "%d,", pages[i] + 1);
        out += item;
        i = j + 1;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// The change entry of this opening, made when the slot holds no dictionary.
DPDict* changeEntry(DPDOC* doc, DPArray* changes, int32_t index) {
    // The index must lie inside the array, which the caller ensures by padding it first. A null
    // slot added by that padding resolves to no dictionary and gets a new entry here.
    DPObj* slot = dpDocResolve(doc, &changes->vector[index]);
    if (slot && slot->type == DP_DICT && slot->u.dict) return slot->u.dict;
    kvnErrorTolerate("an unreadable change entry is replaced by a new one");
    DPDict* entry = dpDictCreateIndirect(doc);
    // Date and user are set only when the entry is made; a later save in the same opening finds
    // the entry and leaves both as they are.
    if (!entry || dpDictSetModDate(entry)) return nullptr;
    std::unique_ptr<ichar, decltype(&free)> user(utf8toistrAlloc(dpGetChangeUser()), &free);
    if (!user || dpDictPutIStr(entry, "User", user.get())) return nullptr;
    DPObj ref;
    if (dpArraySetObj(changes, index, dpObjSetRef(dpDictGetId(entry), &ref))) return nullptr;
    return entry;
}

}  // namespace

// ---------------------------------------------------------------------------
// The private dictionary

DPDict* dpDocCreatePrivateDict(DPDOC* doc) {
    if (!doc || !doc->catalogue) return nullptr;
    DPDict* dict = dpDictCreate(doc);
    if (!dict || dpDictPutDict(doc->catalogue, kPrivateKey, dict)) return nullptr;
    // The dictionary is fetched back from the catalogue, so that the uid and language below go
    // into the one stored there.
    dict = existingPrivateDict(doc);
    if (!dict) return nullptr;
    if (doc->docUid[0] && dpDictPutStr(dict, "DocUid", doc->docUid)) return nullptr;
    if (doc->targetLang) {
        char text[16];
        snprintf(text, sizeof text, "%d", doc->targetLang);
        if (dpDictPutStr(dict, "TargetLang", text)) return nullptr;
    }
    return dict;
}

DPDict* dpDocGetPrivateDict(DPDOC* doc) {
    if (!doc || !doc->catalogue) return nullptr;
    DPDict* dict = existingPrivateDict(doc);
    return dict ? dict : dpDocCreatePrivateDict(doc);
}

int dpDocHasPrivateDict(DPDOC* doc) { return existingPrivateDict(doc) ? 1 : 0; }

int dpDocSetPrivateString(DPDOC* doc, const char* key, const char* text) {
    if (!doc || !key || !text) return 0;
    return dpDocPutPrivateStr(doc, key, text);
}

int dpDocPutPrivateStr(DPDOC* doc, const char* key, const char* text) {
    DPDict* dict = dpDocGetPrivateDict(doc);
    if (!dict) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    return dpDictPutStr(dict, key, text);
}

// ---------------------------------------------------------------------------
// Document uid and target language

const char* dpDocLoadDocUid(DPDOC* doc) {
    if (!doc) return nullptr;
    snprintf(doc->docUid, sizeof doc->docUid, "%s", privateText(doc, "DocUid").c_str());
    return doc->docUid[0] ? doc->docUid : nullptr;
}

int dpDocSetDocUid(DPDOC* doc, const char* text) {
    if (!doc || !text) return 0;
    // The field may cut the text, and it is the cut form that is stored, so document and
    // dictionary agree.
    snprintf(doc->docUid, sizeof doc->docUid, "%s", text);
    return dpDocPutPrivateStr(doc, "DocUid", doc->docUid);
}

int32_t dpDocLoadTargetLang(DPDOC* doc) {
    if (!doc) return 0;
    doc->targetLang = int32_t(strtol(privateText(doc, "TargetLang").c_str(), nullptr, 10));
    return doc->targetLang;
}

int dpDocSetTargetLang(DPDOC* doc, const char* text) {
    if (!doc || !text) return 0;
    // The field keeps only the leading number while the dictionary gets the whole text: "12x" is
    // kept as 12 and stored as "12x". Loading parses it to 12 again.
    doc->targetLang = int32_t(strtol(text, nullptr, 10));
    return dpDocPutPrivateStr(doc, "TargetLang", text);
}

// ---------------------------------------------------------------------------
// The change log

uint16_t dpDocGetChangeNumberFromLog(DPDOC* doc) {
    if (!doc) return 0;
    // Asking for the number already creates a missing private dictionary, so this call can change
    // the document.
    DPDict* dict = dpDocGetPrivateDict(doc);
    DPObj* changes = dpDictValue(dict, "Changes");
    // Without a log n is 0 and the number is 1; with three entries it is 4, whose index 3 is the
    // first free slot. From 65535 entries on, the number stays 65535 and the last numbered slot is
    // shared.
    int32_t n = changes && changes->type == DP_ARRAY ? dpArrayLen(changes->u.array) : 0;
    // Numbers wrap at 16 bits; 0 would switch the log off.
    return uint16_t(n < 0xffff ? n + 1 : 0xffff);
}

int32_t* makeArrayFromChangeList(const char* text, int32_t* count, int32_t lastPage) {
    std::vector<int32_t> pages;
    std::vector<bool> ranged;  // pages a range has named
    for (const char* p = text ? text : ""; *p;) {
        bool digit = isdigit(static_cast<unsigned char>(*p));
        if (!digit && *p != '-') {
            p++;
            continue;
        }
        // A dash without a number before it starts at page 1, so "-3" names pages 0, 1 and 2.
        int32_t first = digit ? readNumber(p) : 1;
        if (*p != '-') {
            pages.push_back(first - 1);
            continue;
        }
        p++;
        // A missing end reads as 0, so "5-" names nothing. With lastPage 4, "2-9" becomes 2 to 4
        // and gives 1, 2, 3. Single numbers are not held to lastPage.
        int32_t last = std::min(readNumber(p), lastPage);
        if (last < first) continue;
        // Overlapping ranges name each page once, so the list stays within
        // the page count plus the number of single entries.
        if (ranged.size() <= size_t(last)) ranged.resize(size_t(last) + 1);
        // The 64-bit counter can step past the largest 32-bit last page, so the loop ends there
        // too.
        for (int64_t v = first; v <= last; v++)
            if (!ranged[size_t(v)]) {
                ranged[size_t(v)] = true;
                pages.push_back(int32_t(v - 1));
            }
    }
    // The extra element keeps the size above zero for an empty list, so null can only mean
    // failure; count is then left unset.
    auto* out = static_cast<int32_t*>(kvnMalloc((pages.size() + 1) * sizeof(int32_t), "makeArrayFromChangeList"));
    if (!out) return nullptr;
    if (!pages.empty()) memcpy(out, pages.data(), pages.size() * sizeof(int32_t));
    if (count) *count = int32_t(pages.size());
    return out;
}

int dpDocAddChangeInfo(DPDOC* doc) { return dpDocAddChangeInfoPages(doc, nullptr, 0); }

int dpDocAddChangeInfoPages(DPDOC* doc, const int32_t* written, int32_t count) {
    if (!doc || doc->changeNumber == 0 || dpGetFinalSave()) return 0;
    DPDict* dict = dpDocGetPrivateDict(doc);
    if (!dict) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    DPObj* changesValue = dpDictValue(dict, "Changes");
    DPArray* changes = changesValue && changesValue->type == DP_ARRAY ? changesValue->u.array : nullptr;
    if (!changes) {
        DPObj v;
        DPName* key = dpNameCreate("Changes");
        changes = dpArrayCreate(doc, 0);
        if (!key || !changes || dpDictPut(dict, key, dpObjSetArray(changes, &v))) return kvnErrorCode();
        changesValue = dpDictValue(dict, "Changes");
        changes = changesValue ? changesValue->u.array : nullptr;
        if (!changes) return kvnErrorCode();
    }
    int32_t index = doc->changeNumber - 1;
    // With change number 4 and one entry in the log, three nulls are added so that index 3 exists.
    // The slots between stay null.
    while (changes->count <= index)
        if (int rc = dpArrayAppend(changes, dpObjNull())) return rc;
    DPDict* change = changeEntry(doc, changes, index);
    if (!change) return kvnErrorOr(KVN_ERR_NO_MEMORY);

    // The old list keeps its entries; the edited pages join it in order.
    int32_t oldCount = 0;
    std::unique_ptr<int32_t, decltype(&free)> old(nullptr, &free);
    std::string oldText = stringText(dpDictValue(change, "Pages"));
    if (!oldText.empty()) {
        old.reset(makeArrayFromChangeList(oldText.c_str(), &oldCount, doc->pageCount));
        if (!old) return kvnErrorCode();
    }
    std::vector<int32_t> merged;
    merged.reserve(size_t(oldCount) + size_t(std::max(doc->pageCount, 0)));
    // j walks the old list and w the written pages, both beside the page number i. Old "1-3,5" is
    // {0, 1, 2, 4}; with pages 1 and 3 edited, 1 is already at the back and 3 is added, giving
    // "1-5". Old entries beyond the page count are kept after the loop.
    int32_t j = 0, w = 0;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        while (j < oldCount && old.get()[j] <= i) merged.push_back(old.get()[j++]);
        while (w < count && written[w] < i) w++;
        DPPage* page = doc->pages ? doc->pages[i] : nullptr;
        const bool edited = (page && page->editCount) || (w < count && written[w] == i);
        if (edited && (merged.empty() || merged.back() != i)) merged.push_back(i);
    }
    while (j < oldCount) merged.push_back(old.get()[j++]);
    // With no pages to list, no "Pages" text is written, but the entry with its date and user
    // stays in the log.
    if (merged.empty()) return 0;
    return dpDictPutStr(change, "Pages", pageListText(merged).c_str());
}
