// Substitute programs: the order of the names and look-ups tried for a font
// without a program.
#include <string>
#include <vector>

#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpsubstitute.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Checks which look-ups a substitute search makes, and in what order. The fixture installs
// record() as the probe, so each step reported during loadSubstituteFont() is appended to gTried
// as "kind name", and the test compares that list with the expected one. The list is shared by the
// whole file, so it has to be emptied before each search that is compared.
std::vector<std::string> gTried;

void record(const char* kind, const char* name) {
    gTried.push_back(std::string(kind) + " " + name);
}

class SubstituteTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        gTried.clear();
        dpSubstituteSetProbe(record);
    }
    // The probe is removed before the base teardown, so nothing later reports into gTried.
    void TearDown() override {
        dpSubstituteSetProbe(nullptr);
        DocFileTest::TearDown();
    }
};

// No installed font and a built-in directory without fonts.dir: every step
// is tried, in order, and nothing is found.
TEST_F(SubstituteTest, NamesAreTriedInOrder) {
    // The expected lists are exact: a missing, extra or reordered step fails. In MyHelveticaNeue
    // only the inner "Helvetica" is replaced, giving MyarialNeue, while the built-in steps keep
    // the name as passed.
    struct Case {
        const char* name;
        std::vector<std::string> tried;
    } cases[] = {
        {"Times-Bold",
         {"installed Times-Bold", "installed TimesNewRoman-Bold", "installed TimesNewRoman",
          "built-in Times-Bold", "installed containing Times-Bold",
          "built-in by descriptor Times-Bold"}},
        {"MyHelveticaNeue",
         {"installed MyHelveticaNeue", "installed MyarialNeue", "built-in MyHelveticaNeue",
          "installed containing MyHelveticaNeue", "built-in by descriptor MyHelveticaNeue"}},
        {"ARIAL-BoldMT",
         {"installed ARIAL-BoldMT", "installed Arial-BoldMT", "installed Arial",
          "built-in ARIAL-BoldMT", "installed containing ARIAL-BoldMT",
          "built-in by descriptor ARIAL-BoldMT"}},
    };
    PdfBuild b = onePage();
    // One font record serves all the cases; the name passed to the search, not this BaseFont,
    // decides what is tried.
    b.objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>";
    ASSERT_NE(Open(b.classic("/Root 1 0 R")), nullptr);
    DPFont* font = dpFontLoadFromDict(doc, dpObjAsDict(Get(10)));
    ASSERT_NE(font, nullptr);
    for (const Case& c : cases) {
        gTried.clear();
        EXPECT_EQ(loadSubstituteFont(doc, font, c.name, dir.c_str(), nullptr), nullptr);
        EXPECT_EQ(gTried, c.tried) << c.name;
        EXPECT_NE(kvnErrorCode(), 0);
        // A failed search must leave the record without a font or source, which also lets the next
        // case reuse it.
        EXPECT_EQ(font->rawFont, nullptr);
        EXPECT_EQ(font->programSource, 0);
    }
    EXPECT_EQ(loadSubstituteFont(nullptr, font, "Times", dir.c_str(), nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_ARGS);
}

}  // namespace
