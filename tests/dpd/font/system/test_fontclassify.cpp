// Replacement fonts chosen by language and by the style bits of names.
#include "dpd/font/system/dpfontclassify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/font/system/dpfontlist.h"
#include "tests/dpd/dptest.h"

namespace {

// A font list of the names in font-list order.
struct Names {
    // `pointers` refers to elements of `entries`, so the vector must not grow or be replaced after
    // construction. A copy of this struct would still point into the original's entries.
    std::vector<DPFontList> entries;
    std::vector<DPFontList*> pointers;
    explicit Names(const std::vector<const char*>& names) : entries(names.size()) {
        for (size_t i = 0; i < names.size(); i++)
            snprintf(entries[i].name, sizeof entries[i].name, "%s", names[i]);
        // Sorted before the pointers are taken, so both vectors run in list order. Where a result
        // depends on which entry comes earlier, that means this order and not the one in the
        // test's braces.
        dpFontListSort(entries.data(), int32_t(entries.size()));
        for (DPFontList& e : entries) pointers.push_back(&e);
    }
    int32_t count() const { return int32_t(entries.size()); }
};

// The names of a new array of `n` entries, freeing it.
std::vector<std::string> namesOf(DPFontList** list, const int32_t& n) {
    // `n` is a reference because callers write namesOf(classify...(&n), n). The order in which
    // arguments are evaluated is unspecified, so a copy could hold the old count; the reference is
    // read only here, after the inner call has set it.
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; i++) out.push_back(list[i]->name);
    // Only the array of pointers is freed. The entries it points to belong to the Names object.
    free(list);
    return out;
}

class FontClassifyTest : public DpEngineTest {};

TEST_F(FontClassifyTest, BitsOfNames) {
    // The comparison is exact, so a bit too many fails as well as one too few. "ExtraLight" sets
    // two separate bits, "Narrow" counts as condensed, and the upper-case row shows that letter
    // case does not matter.
    struct Case {
        const char* name;
        uint32_t bits;
    } cases[] = {
        {"Times-Roman", 0},
        {"Noto Sans Mono CJK JP", DP_CLASS_MONO},
        {"Noto Serif", DP_CLASS_SERIF},
        {"Foo Sans-Serif", DP_CLASS_SERIF},  // patterns are substrings
        {"Helvetica-BoldOblique", DP_CLASS_BOLD | DP_CLASS_ITALIC},
        {"Arial Narrow Italic", DP_CLASS_CONDENSED | DP_CLASS_ITALIC},
        {"Foo ExtraLight", DP_CLASS_EXTRA | DP_CLASS_LIGHT},
        {"Foo SemiBold Condensed", DP_CLASS_SEMI | DP_CLASS_BOLD | DP_CLASS_CONDENSED},
        {"Foo Extended Black", DP_CLASS_WIDE | DP_CLASS_BLACK},  // "extended" holds no "extra"
        {"FOO THIN MEDIUM WIDE", DP_CLASS_THIN | DP_CLASS_MEDIUM | DP_CLASS_WIDE},
    };
    for (const Case& c : cases) EXPECT_EQ(dpFontClassifyBits(c.name), c.bits) << c.name;
}

TEST_F(FontClassifyTest, ChoiceByLanguageAndStyle) {
    const std::vector<const char*> six = {"Noto Sans",         "Noto Serif",
                                          "Noto Sans Arabic",  "Noto Sans CJK JP",
                                          "Noto Serif CJK JP", "Noto Sans Mono CJK JP"};
    // The language may be a code or an English name. In the "closest bits" row the wanted name
    // asks for bold, italic and condensed: the first candidate shares two of these, the second
    // only italic. For "Times-Roman", which has no bits, the plain "Noto Sans" fits best.
    struct Case {
        const char* op;
        std::vector<const char*> names;
        const char* language;
        const char* wanted;
        const char* expected;  // none: nothing chosen
    } cases[] = {
        {"Japanese by code", six, "ja", "Times-Roman", "Noto Sans CJK JP"},
        {"Japanese, serif wanted", six, "Japanese", "Foo Serif", "Noto Serif CJK JP"},
        {"Arabic by language name", six, "Arabic", "Helvetica", "Noto Sans Arabic"},
        {"language case ignored", six, "ARABIC", "Helvetica", "Noto Sans Arabic"},
        {"unknown language: Noto fonts of no language",
         {"Noto Sans", "Noto Sans Bold", "Noto Serif"},
         "xx",
         "Helvetica-Bold",
         "Noto Sans Bold"},
        {"no language",
         {"Noto Sans", "Noto Sans Bold", "Noto Serif"},
         "",
         "Times-Roman",
         "Noto Sans"},
        {"closest bits",
         {"Noto Sans Bold Italic", "Noto Sans Italic"},
         "",
         "Foo-BoldItalicNarrow",
         "Noto Sans Bold Italic"},
        {"no Noto fonts", {"Arial", "Times"}, "ja", "Arial", nullptr},
        {"empty list", {}, "ja", "Times-Roman", nullptr},
    };
    for (const Case& c : cases) {
        // Built anew for each case and kept alive until after the comparison, as the chosen name
        // may point into its entries.
        Names list(c.names);
        const char* chosen =
            dpFontClassifyChooseFont(list.entries.data(), list.count(), c.wanted, c.language);
        if (c.expected)
            EXPECT_STREQ(chosen, c.expected) << c.op;
        else
            EXPECT_EQ(chosen, nullptr) << c.op;
    }
}

TEST_F(FontClassifyTest, FamilyRunsLanguageAndNotoSets) {
    Names list({"Arial", "Noto Sans", "Noto Sans Arabic", "Noto Sans Arabic Bold",
                "Noto Sans CJK JP", "Noto Serif", ""});
    int32_t run = -1;
    // The run is the two neighbouring entries that begin with the family name. It can be given as
    // a start and a length only because sorting has put them side by side.
    int32_t at = findFontsByFamily(list.pointers.data(), list.count(), "Noto Sans Arabic", &run);
    ASSERT_GE(at, 0);
    EXPECT_EQ(run, 2);
    EXPECT_STREQ(list.pointers[size_t(at)]->name, "Noto Sans Arabic");
    EXPECT_EQ(findFontsByFamily(list.pointers.data(), list.count(), "Noto Sans Thai", &run), -1);
    // The count is set back to 0 on a miss, so the 2 from the search before does not linger.
    EXPECT_EQ(run, 0);

    int32_t n = 0;
    // The code "fa" leads to the Arabic fonts, so more than one language can share a family.
    EXPECT_EQ(namesOf(classifyByLanguage(list.pointers.data(), list.count(), "fa", &n), n),
              (std::vector<std::string>{"Noto Sans Arabic", "Noto Sans Arabic Bold"}));
    // An unknown language gives no array at all, so there is nothing to free here.
    EXPECT_EQ(classifyByLanguage(list.pointers.data(), list.count(), "zz", &n), nullptr);
    EXPECT_EQ(n, 0);
    // The Noto fonts of no language: the Arabic and Japanese runs go.
    EXPECT_EQ(namesOf(classifyNotoFonts(list.pointers.data(), list.count(), &n), n),
              (std::vector<std::string>{"Noto Sans", "Noto Serif"}));
    EXPECT_EQ(
        namesOf(classifyFilterByBits(list.pointers.data(), list.count(), DP_CLASS_BOLD, &n), n),
        (std::vector<std::string>{"Noto Sans Arabic Bold"}));
}

TEST_F(FontClassifyTest, BestByBits) {
    Names list({"Noto Sans Mono", "Noto Sans Bold", "Noto Sans Bold Condensed", "Noto Sans Light"});
    // Sorted, the list runs Bold, Bold Condensed, Light, Mono. For bold alone, the first two share
    // one bit each, and Bold wins with one bit of its own against two. For italic nothing is
    // shared; Bold and Light have one bit each, and Bold comes first.
    struct Case {
        uint32_t wanted;
        const char* expected;
    } cases[] = {
        {DP_CLASS_BOLD, "Noto Sans Bold"},  // fewer bits of its own on a tie
        {DP_CLASS_BOLD | DP_CLASS_CONDENSED, "Noto Sans Bold Condensed"},
        {DP_CLASS_ITALIC, "Noto Sans Bold"},  // nothing shared: fewest bits, earlier first
        {DP_CLASS_MONO | DP_CLASS_BOLD, "Noto Sans Mono"},  // the mono bit must agree
    };
    for (const Case& c : cases)
        EXPECT_STREQ(classifyBestByBits(list.pointers.data(), list.count(), c.wanted), c.expected)
            << c.wanted;
    Names noMono({"Noto Sans"});
    // With no monospaced face in the list the result is null, not the nearest proportional one.
    EXPECT_EQ(classifyBestByBits(noMono.pointers.data(), noMono.count(), DP_CLASS_MONO), nullptr);
}

}  // namespace
