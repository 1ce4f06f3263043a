// The style sheet of a style: loading its "CSS STYLE" section, whether it
// names a sheet, and writing the sheet through its templates into a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "dpd/doc/dpinfo.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// Loads the sheet settings of a style and writes the sheet they describe. kvnStyleLoadCSS turns a
// preferences section into the record style->css; CSSStyleWrite then expands its path and format
// for a document and writes the file into the given folder. The text below is a complete section,
// which the tests load as it is, or with a line removed or the path replaced. After loading, some
// tests exchange the path or format in the record directly, so a single template can be tried
// without new preferences.
const char* const kAllKeys =
    "[CSS STYLE]\nPath =[CLEAN_FILENAME].css;\nFormat =/* [FILENAME] */\\n[INFOTABLE ColorDef];\n"
    "FontDef =.f[IINDEX] {};\nColorDef =.c[IINDEX] {};\nParaDef =p;\nPictureDef =img;\n"
    "GalleyDef =div;\nGenSetDef =span;\n";

class CssTest : public RunwayStyleTest {
protected:
    KVNDoc* doc = nullptr;

    // The document was created in the runway, so it is freed before the base class takes its turn.
    void TearDown() override {
        kvnDocFree(doc);
        RunwayStyleTest::TearDown();
    }

    // A one-page document at `name` in the test folder.
    KVNDoc* Doc(const std::string& name) {
        PdfBuild b = onePage();
        writeTextFile(at(name), b.classic());
        // The fixture holds one document at a time, so a second call frees the one before.
        kvnDocFree(doc);
        doc = kvnDocCreate(runway, at(name).c_str(), 0);
        EXPECT_NE(doc, nullptr) << kvnErrorText();
        return doc;
    }

    // A key that was not loaded is shown as a marker text, so the comparison fails readably
    // instead of reading a null pointer.
    static std::string Text(const ichar* text) { return text ? Utf8(text) : "<null>"; }
};

TEST_F(CssTest, LoadReadsEveryKeyOrStopsAtTheFirstMissing) {
    ASSERT_EQ(kvnStyleLoadCSS(style, Prefs(kAllKeys)), 0) << kvnErrorText();
    const CSSStyle* css = style->css;
    EXPECT_STREQ(css->path, "[CLEAN_FILENAME].css");
    // The backslash and n of the preferences text become a real line break on loading, and the
    // semicolon that ends the value is not part of it.
    EXPECT_EQ(Text(css->format), "/* [FILENAME] */\n[INFOTABLE ColorDef]");
    EXPECT_EQ(Text(css->fontDef), ".f[IINDEX] {}");
    EXPECT_EQ(Text(css->colorDef), ".c[IINDEX] {}");
    EXPECT_EQ(Text(css->paraDef), "p");
    EXPECT_EQ(Text(css->pictureDef), "img");
    EXPECT_EQ(Text(css->galleyDef), "div");
    EXPECT_EQ(Text(css->genSetDef), "span");
    EXPECT_TRUE(kvnStyleHasCSS(style));

    struct Case {
        const char* missing;
        // The message does not simply repeat the key: Format is reported as "Format String" and
        // ColorDef as "ColourDef".
        const char* message;
    } cases[] = {
        {"Path", "Error loading CSS preferences: Path"},
        {"Format", "Error loading CSS preferences: Format String"},
        {"ColorDef", "Error loading CSS preferences: ColourDef"},
        {"GenSetDef", "Error loading CSS preferences: GenSetDef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        std::string text = kAllKeys;
        // The line break before the key and the " =" after it find the definition itself, not the
        // mention of ColorDef inside the Format value.
        const size_t at = text.find(std::string("\n") + c.missing + " =");
        ASSERT_NE(at, std::string::npos);
        // The key's whole line goes, with the break that ends it; the break before it stays, so
        // the neighbouring lines remain apart.
        text.erase(at + 1, text.find('\n', at + 1) - at);
        // A new style for each case keeps keys from an earlier load from hiding the missing one.
        StyleObject* other = MappedStyle();
        EXPECT_EQ(kvnStyleLoadCSS(other, Prefs(text)), KVN_ERR_READ_FAILED);
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos) << kvnErrorText();
    }
    // A style without the section keeps an empty record and names no sheet.
    StyleObject* plain = MappedStyle();
    // A missing section is no error, unlike a section with a missing key.
    EXPECT_EQ(kvnStyleLoadCSS(plain, Prefs("[PARA]\nStart =<p>;\n")), 0);
    EXPECT_EQ(plain->css->path, nullptr);
    EXPECT_FALSE(kvnStyleHasCSS(plain));
}

TEST_F(CssTest, NonePathWritesNoSheet) {
    ASSERT_NE(Doc("a.pdf"), nullptr);
    // The word counts in either case and with blanks around it.
    for (const char* path : {"NONE", "none", " None "}) {
        std::string text = kAllKeys;
        // 20 is the length of the path template being replaced: 16 characters for the bracketed
        // macro and 4 for ".css".
        text.replace(text.find("[CLEAN_FILENAME].css"), 20, path);
        StyleObject* s = MappedStyle();
        ASSERT_EQ(kvnStyleLoadCSS(s, Prefs(text)), 0);
        EXPECT_FALSE(kvnStyleHasCSS(s)) << path;
        EXPECT_EQ(CSSStyleWrite(doc, s, dir.c_str()), KVN_ERR_NO_SUCH_OBJECT);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the text.
        EXPECT_EQ(std::string(kvnErrorText()).rfind(" CSS Style path uninitialized", 0), 0u)
            << kvnErrorText();
    }
}

TEST_F(CssTest, SheetNamedByTheCleanFileNameInAFolder) {
    ASSERT_NE(Doc("my doc [1].pdf"), nullptr);
    ASSERT_EQ(kvnStyleLoadCSS(style, Prefs(kAllKeys)), 0) << kvnErrorText();
    // Square brackets in the document's name become round ones in the clean file name, while
    // [FILENAME] in the sheet keeps them. The colour table adds nothing here, so the sheet is just
    // the comment line.
    ASSERT_EQ(CSSStyleWrite(doc, style, at("out [x]/css").c_str()), 0) << kvnErrorText();
    // The folder was made (its "[" is no macro); the name is the document's
    // clean file name.
    EXPECT_EQ(readTextFile(at("out [x]/css/my doc (1).css")), "/* my doc [1] */\n");
    // A folder the caller names may step up.
    ASSERT_EQ(CSSStyleWrite(doc, style, at("out [x]/../up").c_str()), 0) << kvnErrorText();
    EXPECT_TRUE(kvnFileExists(at("up/my doc (1).css").c_str()));
    // Without a folder the path alone names the file.
    free(style->css->path);
    // The record owns its strings on the heap, so the old path is freed and the new one made with
    // strdup.
    style->css->path = strdup(at("direct.css").c_str());
    ASSERT_EQ(CSSStyleWrite(doc, style, nullptr), 0) << kvnErrorText();
    EXPECT_TRUE(kvnFileExists(at("direct.css").c_str()));
}

TEST_F(CssTest, DocumentTextInTheNameStaysInTheFolder) {
    ASSERT_NE(Doc("a.pdf"), nullptr);
    ASSERT_EQ(kvnStyleLoadCSS(style, Prefs(kAllKeys)), 0) << kvnErrorText();
    // The title is text from the document and contains slashes. They must become underscores, so
    // that the title gives one file name and not a way up the folders.
    ASSERT_EQ(dpDocSetInfoStr(kvnDocGetEngineDoc(doc), "Title", "../up/and away"), 0);
    free(style->css->path);
    style->css->path = strdup("[TITLE].css");
    ASSERT_EQ(CSSStyleWrite(doc, style, at("sheets").c_str()), 0) << kvnErrorText();
    EXPECT_TRUE(kvnFileExists(at("sheets/.._up_and away.css").c_str()));
    // A step out of the folder the template itself writes is refused.
    free(style->css->path);
    style->css->path = strdup("../x.css");
    EXPECT_EQ(CSSStyleWrite(doc, style, at("sheets").c_str()), KVN_ERR_BAD_FILENAME);
    // Joined to the folder, "../x.css" would have landed beside "sheets", which is why the file is
    // looked for there.
    EXPECT_FALSE(kvnFileExists(at("x.css").c_str()));
}

TEST_F(CssTest, AFailedSheetLeavesTheOldFile) {
    ASSERT_NE(Doc("a.pdf"), nullptr);
    ASSERT_EQ(kvnStyleLoadCSS(style, Prefs(kAllKeys)), 0) << kvnErrorText();
    // This is the name the sheet for a.pdf would get in the test folder, so a write begun too
    // early would destroy "old".
    writeTextFile(at("a.css"), "old");
    free(style->css->format);
    style->css->format = utf8toistrAlloc("new [NOSUCHMACRO]");
    EXPECT_EQ(CSSStyleWrite(doc, style, dir.c_str()), KVN_ERR_UNKNOWN_MACRO);
    EXPECT_EQ(readTextFile(at("a.css")), "old");
    // Bad records and names.
    EXPECT_EQ(CSSStyleWrite(doc, nullptr, nullptr), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("CSS Style uninitialized", 0), 0u);
    free(style->css->path);
    // The format still holds the unknown macro, yet the error concerns the path: the file name is
    // checked before the format is expanded.
    style->css->path = strdup("x");
    EXPECT_EQ(CSSStyleWrite(doc, style, nullptr), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("Cannot find given filename for CSS Style", 0), 0u);
    // A folder that is a file cannot hold the sheet.
    free(style->css->format);
    // The format is made valid again so that the failure can come only from the folder, here the
    // file a.css written above.
    style->css->format = utf8toistrAlloc("new");
    EXPECT_EQ(CSSStyleWrite(doc, style, at("a.css").c_str()), KVN_ERR_CREATE_FAILED);
}

}  // namespace
