// The direction of a text: what the line builder asks before it splits a
// line or measures an indent, with the bidi option off and on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpbidi.h"
#include "global/text/ichar.h"
#include "tests/dpd/dptest.h"

namespace {

class BidiTest : public DpEngineTest {
protected:
    void TearDown() override {
        dpSetDoBidi(0);
        DpEngineTest::TearDown();
    }
};

TEST_F(BidiTest, DirectionsOfTexts) {
    struct Case {
        const char* name;
        const char* text;  // UTF-8; null for none
        int levelOff, ltrOff, levelOn, ltrOn;
    } cases[] = {
        {"Latin", "Hello world", 0, 1, 0, 1},
        {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 0, 1, 1, 0},
        {"mixed", "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 0, 1, 2, 0},
        {"digits only", "123", 0, 1, 0, 1},
        {"empty", "", 0, 1, 254, 0},
        {"none", nullptr, 0, 1, 254, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ichar* text = c.text ? utf8toistrAlloc(c.text) : nullptr;
        dpSetDoBidi(0);
        EXPECT_EQ(dpBidiGetParaLevel(text), c.levelOff);
        EXPECT_EQ(dpBidiIsLTR(text), c.ltrOff);
        dpSetDoBidi(1);
        EXPECT_EQ(dpBidiGetParaLevel(text), c.levelOn);
        EXPECT_EQ(dpBidiIsLTR(text), c.ltrOn);
        free(text);
    }
}

}  // namespace
