// Raw fonts: the comparator that sorts records by their leading text.
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/font/program/dprawfont.h"
#include "global/text/ichar.h"
#include "tests/testutil.h"

namespace {

// Checks a qsort comparator that receives whole records, so the text pointer must stay the first
// member; the tag only identifies each record after sorting.
struct Record {
    ichar* text;
    int tag;
};

// Tags 0 to 3 are indexes into texts and 9 marks the null text, so the expected order reads Alpha,
// alpha, beta, été, null. The records borrow their text from the strings, which must outlive them.
TEST(RawFontTest, CompareIStringsSortsMissingTextsLast) {
    std::vector<std::u16string> texts = {u"beta", u"Alpha", u"alpha", u"\u00e9t\u00e9"};
    std::vector<Record> records;
    for (size_t i = 0; i < texts.size(); i++) records.push_back({texts[i].data(), int(i)});
    records.insert(records.begin() + 1, Record{nullptr, 9});
    qsort(records.data(), records.size(), sizeof(Record), compareIStrings);
    std::vector<int> order;
    for (const Record& r : records) order.push_back(r.tag);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3, 9}));
    Record none{nullptr, 0};
    EXPECT_EQ(compareIStrings(&none, &none), 0);
}

}  // namespace
