// Porter stemmer.
#include <gtest/gtest.h>

#include <string>

#include "global/text/stem.h"

namespace {

TEST(StemTest, Words) {
    // Short words such as "is" stay whole, and several suffixes may go in turn: "generalizations"
    // ends as "gener".
    struct Row {
        const char* word;
        const char* stem;
    } rows[] = {
        {"caresses", "caress"},     {"ponies", "poni"},        {"cats", "cat"},
        {"feed", "feed"},           {"agreed", "agre"},        {"plastered", "plaster"},
        {"motoring", "motor"},      {"hopping", "hop"},        {"filing", "file"},
        {"happy", "happi"},         {"relational", "relat"},   {"conditional", "condit"},
        {"digitizer", "digit"},     {"triplicate", "triplic"}, {"electrical", "electr"},
        {"adjustment", "adjust"},   {"probate", "probat"},     {"controll", "control"},
        {"is", "is"},               {"as", "as"},              {"ying", "ying"},
        {"generalizations", "gener"}, {"oscillators", "oscil"}, {"adoption", "adopt"},
        {"sky", "sky"},             {"fall", "fall"},          {"hopeful", "hope"},
    };
    for (const Row& r : rows) {
        std::string w = r.word;
        // The stemmer works in place and returns the new length, so each word is first copied into
        // a writable string.
        int n = porterStem(w.data());
        // w.size() still holds the old length; c_str is read up to the terminator the stemmer
        // wrote.
        EXPECT_STREQ(w.c_str(), r.stem) << r.word;
        EXPECT_EQ(n, int(strlen(r.stem))) << r.word;
    }
}

TEST(StemTest, ConsonantsAndMeasure) {
    // y is a consonant at the start and after a vowel, a vowel after a consonant.
    EXPECT_EQ(porterIsConsonant("yyy", 0), 1);
    EXPECT_EQ(porterIsConsonant("yyy", 1), 0);
    EXPECT_EQ(porterIsConsonant("yyy", 2), 1);
    EXPECT_EQ(porterIsConsonant("toy", 2), 1);
    EXPECT_EQ(porterIsConsonant("syzygy", 1), 0);
    // The measure counts vowel runs that are followed by a consonant run. "troubles" has ou-bl and
    // e-s, which makes 2, while "tree" ends on its vowels and gives 0. In "ivy" the y follows a
    // consonant and is a vowel, so only i-v counts.
    struct Row {
        const char* stem;
        int m;
    } rows[] = {{"tr", 0}, {"ee", 0}, {"tree", 0}, {"y", 0}, {"by", 0}, {"trouble", 1},
                {"oats", 1}, {"trees", 1}, {"ivy", 1}, {"troubles", 2}, {"private", 2},
                {"oaten", 2}, {"orrery", 2}};
    for (const Row& r : rows) EXPECT_EQ(porterMeasure(r.stem, int(strlen(r.stem))), r.m) << r.stem;
}

}  // namespace
