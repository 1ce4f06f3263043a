// The byte classes of PDF syntax, each checked over every byte against its
// members listed by hand.
#include "dpd/syntax/dpchars.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every byte of 0-255 is in the class exactly when it is in `members`, and
// the end of data (-1) is in none.
void expectClass(bool (*inClass)(int), const std::string& members, const char* name) {
    for (int c = 0; c < 256; c++) {
        bool expected = members.find(char(c)) != std::string::npos;
        EXPECT_EQ(inClass(c), expected) << name << " byte " << c;
    }
    EXPECT_FALSE(inClass(-1)) << name;
}

std::string withNul(const char* text) { return std::string(1, '\0') + text; }

TEST(CharsTest, EveryClassOverEveryByte) {
    const std::string delimiters = "()<>[]{}/%";
    std::string regular;
    for (int c = 0; c < 256; c++)
        if (c != 0 && c != 9 && c != 10 && c != 12 && c != 13 && c != 32 && delimiters.find(char(c)) == std::string::npos)
            regular += char(c);

    expectClass(dpIsWhiteSpace, withNul("\x09\x0a\x0c\x0d\x20"), "white space");
    expectClass(dpIsDelimiter, delimiters, "delimiter");
    expectClass(dpIsRegular, regular, "regular");
    expectClass(dpIsLineEnd, "\x0a\x0d", "line end");
    expectClass(dpIsDigit, "0123456789", "digit");
    expectClass(dpIsScannerBlank, "\x09\x0a\x0d\x20", "scanner blank");
    expectClass(dpIsScannerWordEnd, delimiters + "\x09\x0a\x0d\x20", "scanner word end");
    expectClass(dpIsCSpace, "\x09\x0a\x0b\x0c\x0d\x20", "C space");
    expectClass(dpIsLineEndOrNul, withNul("\x0a\x0d"), "line end or NUL");
    expectClass(dpIsInLineBlank, "\x09\x0b\x0c\x20", "in-line blank");
}

}  // namespace
