// Page labels.
#include "dpd/annot/dppagelabel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dpd/doc/dpnametree.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/range.h"

namespace {

// The number in the label's style; "" for no style.
std::string numberText(const DPObj* style, int64_t n) {
    // A label without a style name has no number at all, so only its prefix is shown.
    if (!style || style->type != DP_NAME || !style->u.name) return "";
    char kind = style->u.name->text[0];
    // Letters and numerals have no form below 1; decimal keeps the sign.
    if (n < 1 || (kind != 'R' && kind != 'r' && kind != 'A' && kind != 'a'))
        return std::to_string(n);
    if (kind == 'R' || kind == 'r') {
        // The roman conversion takes 32 bits, so a number above INT32_MAX stays decimal instead of
        // being cut.
        std::string roman = n > INT32_MAX ? std::to_string(n) : kvnIntToRoman(int32_t(n));
        if (kind == 'r')
            for (char& c : roman) c = char(tolower(static_cast<unsigned char>(c)));
        return roman;
    }
    // Letters repeat after each 26 numbers: n = 28 gives d = 27, so two copies of letter 1, "BB"
    // or "bb". The cap on the repeat keeps a huge St from building a string far longer than a
    // label can hold.
    int64_t d = n - 1;
    int64_t repeat = std::min<int64_t>(d / 26 + 1, DP_PAGE_LABEL_MAX);
    return std::string(size_t(repeat), char((kind == 'A' ? 'A' : 'a') + d % 26));
}

}  // namespace

DPDict* dpPageGetLabelDict(DPPage* page, int32_t* rangeStart) {
    if (rangeStart) *rangeStart = 0;
    if (!page || !page->doc || !page->doc->catalogue) return nullptr;
    DPDict* tree = dpDictValueDict(page->doc->catalogue, "PageLabels");
    if (!tree) return nullptr;
    DPObj* value = nullptr;
    int32_t key = 0;
    int rc = dpNumTreeLookup(tree, page->pageNum, &value, &key);
    // Besides 0, a result of -2 also leaves an entry to use; any other code means no label.
    if (rc != 0 && rc != -2) return nullptr;
    DPDict* label = dpObjAsDict(dpDocResolve(page->doc, value));
    if (label && rangeStart) *rangeStart = key;
    return label;
}

ichar* dpPageLabelGetStr(DPDict* label, int32_t rangeStart, int32_t index) {
    auto* out = static_cast<ichar*>(
        kvnMalloc((DP_PAGE_LABEL_MAX + 1) * sizeof(ichar), "dpPageLabelGetStr"));
    if (!out) return nullptr;
    out[0] = 0;
    if (!label) return out;
    int length = 0;
    const DPObj* prefix = dpDictValue(label, "P");
    if (prefix && prefix->type == DP_STRING && prefix->u.str) {
        // The length is clamped while still 64 bits wide, so the narrowing to int cannot overflow.
        int n = int(std::min<uint64_t>(prefix->u.str->length, DP_PAGE_LABEL_MAX));
        std::string bytes(reinterpret_cast<const char*>(prefix->u.str->bytes), size_t(n));
        length = istrncpyc(out, bytes.c_str(), n);
    }
    const DPObj* start = dpDictValue(label, "St");
    // Counting starts at 1 when St is missing or no integer. With St 5 and a range starting at 10,
    // index 12 gets 5 + 12 - 10 = 7.
    int64_t first = start && start->type == DP_INT ? start->u.i : 1;
    std::string number =
        numberText(dpDictValue(label, "S"), first + int64_t(index) - int64_t(rangeStart));
    for (char c : number) {
        // A long prefix can use up the whole label; the number is then cut or dropped, leaving
        // room for the final zero.
        if (length >= DP_PAGE_LABEL_MAX) break;
        out[length++] = ichar(static_cast<unsigned char>(c));
    }
    out[length] = 0;
    return out;
}
