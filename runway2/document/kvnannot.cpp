// Annotation items and their lists.
#include "runway2/document/kvnannot.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar.h"
#include "global/text/ichar_utf8.h"
#include "global/text/utils_cstr.h"

namespace {

// The private box types, then the link actions that make "Link" items.
constexpr const char* kBoxTypes[] = {
    "Vandu Zone Box",  "Vandu Crop Box", "Vandu Image Box", "Vandu Table Box",
    "Vandu Order Box", "Vandu Area Box", "Snapshot",
};
// These names become the item's action, while its subtype is "Link". "Link" itself is in neither
// table, so `annotItemCreate` refuses it as a type.
constexpr const char* kLinkActions[] = {"GoTo", "GoToR", "URI", "Launch"};

bool listed(const char* type, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (strcmp(type, names[i]) == 0) return true;
    }
    return false;
}

// Copies a label cut to what the item holds, never inside a UTF-8 sequence.
void copyLabel(char* out, const char* label) {
    size_t n = strlen(label);
    if (n > KVN_ANNOT_LABEL_SIZE - 1) {
        // `label[n]` is the first byte dropped. If a two-byte character fills bytes 102 and 103,
        // `n` starts at 103 on its second byte and steps back to 102, so the whole character goes.
        n = KVN_ANNOT_LABEL_SIZE - 1;
        while (n > 0 && kvn_utf8::isContinuation(static_cast<unsigned char>(label[n]))) n--;
    }
    memcpy(out, label, n);
    out[n] = 0;
}

void dropTrailingSpaces(char* text) {
    for (size_t n = strlen(text); n > 0 && text[n - 1] == ' ';) text[--n] = 0;
}

// Range texts of a configured item run to "[" and must stay shorter than this.
constexpr size_t kMaxRangeText = 100;

// One configured entry: the type from the key (from its first letter on,
// trailing spaces dropped) and either "PAGE, TOP, LEFT, BOTTOM, RIGHT" or
// "RANGE [TOP, LEFT, BOTTOM, RIGHT] VALUE \"LABEL\"" (value and label
// optional). Null with the error.
AnnotItem* itemFromEntry(const char* key, const char* value) {
    while (*key && !isalpha(static_cast<unsigned char>(*key))) key++;
    char type[KVN_PREFS_KEY_SIZE];
    kvnStrncpy(type, key, KVN_PREFS_KEY_SIZE - 1);
    // Skipping to the first letter lets a key carry a number in front: "02 GoTo " gives "GoTo".
    dropTrailingSpaces(type);
    int page = 0;
    DPRect box{};
    // The bracket form fails here at its first missing comma and falls through. Fields of `box`
    // filled by a partial match do no harm, since the second scan must read all four again.
    if (sscanf(value, "%d, %f, %f, %f, %f", &page, &box.top, &box.left, &box.bottom, &box.right) ==
        5) {
        char range[16];
        snprintf(range, sizeof range, "%d", page < 0 ? -1 : page);
        return annotItemCreate(type, range, &box, 0, nullptr);
    }
    const char* start = value;
    while (*start == ' ' || *start == '\t') start++;
    const char* open = strchr(start, '[');
    // Without a "[" the whole value counts as range text, so a long one is reported as too complex
    // before the missing box is noticed.
    const size_t length = open ? size_t(open - start) : strlen(start);
    if (length >= kMaxRangeText) {
        KVN_ERROR(KVN_ERR_BUFFER_TOO_SMALL, "Range too complex to decode");
        return nullptr;
    }
    char range[kMaxRangeText];
    memcpy(range, start, length);
    range[length] = 0;
    dropTrailingSpaces(range);
    // `%n` does not add to the count `sscanf` returns and is stored only once the "]" has matched.
    // A `used` still 0 after four numbers therefore means the bracket was not closed.
    int used = 0;
    if (!open ||
        sscanf(open, "[%f , %f , %f , %f ]%n", &box.top, &box.left, &box.bottom, &box.right,
               &used) != 4 ||
        used == 0) {
        KVN_ERROR(KVN_ERR_SYNTAX, "Bad bbox spec %s", open ? open : start);
        return nullptr;
    }
    const char* rest = open + used;
    // A missing number reads as 0. For `1-3 [700, 50, 600, 300] 2 "Intro"` the range is "1-3", the
    // value 2 and the label Intro.
    const int32_t number = int32_t(strtol(rest, nullptr, 10));
    std::string label;
    const char* quote = strchr(rest, '"');
    const char* close = quote ? strchr(quote + 1, '"') : nullptr;
    // A label needs both quotes; with the closing one missing the item is made without a label.
    if (close) label.assign(quote + 1, close);
    return annotItemCreate(type, range, &box, number, close ? label.c_str() : nullptr);
}

}  // namespace

AnnotItem* annotItemCreate(const char* type, const char* range, const DPRect* box, int32_t value,
                           const char* label) {
    const bool link = type && listed(type, kLinkActions, std::size(kLinkActions));
    if (!type || (!link && !listed(type, kBoxTypes, std::size(kBoxTypes)))) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "Unknown annotation type '%s'", type ? type : "");
        return nullptr;
    }
    auto* item = static_cast<AnnotItem*>(kvnMalloc(sizeof(AnnotItem), "Annot Item"));
    if (!item) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    // Zeroing leaves `next`, `annot`, `page` and the label empty, so a fresh item is already a
    // valid list of one.
    memset(item, 0, sizeof *item);
    if (rangeParse(&item->range, range ? range : "") != 0) {
        free(item);
        return nullptr;
    }
    // `annotItemFind` compares subtypes by pointer, so they must come from the same name table
    // that `dpNameFind` searches.
    item->subtype = dpNameCreate(link ? "Link" : type);
    item->action = link ? dpNameCreate(type) : nullptr;
    if (!item->subtype || (link && !item->action)) {
        free(item);
        // An error already recorded while making the names is kept.
        if (!kvnErrorCode()) KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    if (box) item->box = *box;
    item->value = value;
    if (label) copyLabel(item->label, label);
    return item;
}

AnnotItem* annotItemPrepend(AnnotItem* list, AnnotItem* item) {
    if (!item) return list;
    // This overwrites `next`: an item that already stands in a list would lose its followers
    // there.
    item->next = list;
    return item;
}

AnnotItem* annotItemNext(const AnnotItem* item) {
    if (!item) return nullptr;
    AnnotItem* next = item->next;
    // One step is enough as long as two separators do not stand side by side.
    if (next && !next->subtype) next = next->next;
    return next;
}

DPDict* annotItemGetAnnot(const AnnotItem* item) { return item ? item->annot : nullptr; }

int32_t annotItemGetPage(const AnnotItem* item) { return item ? item->page : 0; }

AnnotItem* annotItemFind(AnnotItem* list, const char* type, int32_t page, int32_t pageCount,
                         DPRect* box, int32_t* value) {
    const DPName* wanted = nullptr;
    // Types are matched against the subtype, not the action: hyperlinks are found as "Link", and
    // asking for "GoTo" finds none of them.
    if (type && !(wanted = dpNameFind(type))) return nullptr;  // no item has that type
    for (AnnotItem* item = list; item; item = item->next) {
        // The head can itself be a separator, as when `kvnAnnotJoinLists` gets a null first list.
        if (!item->subtype) continue;
        if (wanted && item->subtype != wanted) continue;
        if (!rangeContains(page, pageCount, &item->range)) continue;
        // Both outputs are left untouched when nothing matches.
        if (box) *box = item->box;
        if (value) *value = item->value;
        return item;
    }
    return nullptr;
}

AnnotItem* kvnAnnotJoinLists(AnnotItem* first, AnnotItem* second) {
    if (!second) return first;
    auto* separator = static_cast<AnnotItem*>(kvnMalloc(sizeof(AnnotItem), "Link annot"));
    if (!separator) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "kvnAnnotJoinLists");
        return first;
    }
    memset(separator, 0, sizeof *separator);
    // The separator goes with the first list when that is freed; `second` stays with its owner.
    separator->next = second;
    if (!first) return separator;
    AnnotItem* last = first;
    while (last->next) last = last->next;
    last->next = separator;
    return first;
}

void annotItemListFree(AnnotItem* list) {
    while (list) {
        // `next` and the separator test must be read before the item is freed. What follows a
        // separator belongs to another list and is left alone.
        AnnotItem* next = list->next;
        const bool separator = !list->subtype;
        free(list);
        if (separator) break;
        list = next;
    }
}

AnnotItem* annotItemsFromPrefs(const KVNPrefs* prefs, const char* section) {
    AnnotItem* list = nullptr;
    KVNPrefsEntry* cursor = prefsFirstEntry(prefs, section);
    char key[KVN_PREFS_KEY_SIZE];
    ichar* value = nullptr;
    while (prefsNextEntry(&cursor, key, &value)) {
        char* text = istrtoUTF8Alloc(value);
        free(value);
        AnnotItem* item = text ? itemFromEntry(key, text) : nullptr;
        free(text);
        if (!item) {
            if (!text) KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
            annotItemListFree(list);
            return nullptr;
        }
        // Prepending puts the last entry at the head, so where two entries cover the same page
        // `annotItemFind` meets the later one first.
        list = annotItemPrepend(list, item);
    }
    if (cursor) {  // an entry's value could not be copied
        annotItemListFree(list);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    kvnErrorClear();  // every entry made its item: nothing is left to report
    return list;
}
