// VALUE and INCLUDE: stored values with and without a document being
// written, the value table's limit, included files whole (bytes and UTF-16)
// and line by line, the line macros outside a line, and refused input
// (missing files, a path leaving its folder, a file too large to hold).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "global/core/kvnerror.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnoutput.h"
#include "tests/runway2/output/galleytest.h"

namespace {

class ValueMacroTest : public GalleyOutTest {
protected:
    // The template expanded with the document active, through the style's
    // map ("&" becomes "&amp;"); the result code in *rc.
    std::string DocExpand(const std::string& text, int* rc) {
        kvnErrorClear();  // each expansion starts clean
        int length = 0;
        ichar* out = kvnDocExpandTemplateC(doc, style, text.c_str(), &length);
        *rc = out ? 0 : kvnErrorCode();
        std::string s = out ? Utf8(out) : "";
        free(out);
        kvnRunwaySetDoc(runway, nullptr);
        return s;
    }

    struct Case {
        const char* name;
        std::string text;
        const char* expanded;
        int rc;
    };
    void CheckDoc(const Case& c) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.text);
        int rc = -1;
        const std::string out = DocExpand(c.text, &rc);
        EXPECT_EQ(rc, c.rc) << kvnErrorText();
        if (c.rc == 0) {
            EXPECT_EQ(out, c.expanded);
        }
    }
    std::string File(const std::string& name, const std::string& bytes) {
        writeTextFile(at(name), bytes);
        return at(name);
    }
};

TEST_F(ValueMacroTest, ValuesStoredByName) {
    EXPECT_EQ(Expand("[VALUE job]"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
    EXPECT_STREQ(kvnErrorText(), "VALUE macro - 'job'");
    ASSERT_EQ(kvnValueSet(runway, "job", "42"), 0);
    EXPECT_EQ(Expand("[VALUE job]"), "42");
    // Names are exact.
    EXPECT_EQ(Expand("[VALUE Job]"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
    // A known name gets the new value.
    ASSERT_EQ(kvnValueSet(runway, "job", "43"), 0);
    EXPECT_EQ(Expand("[VALUE job]"), "43");
    EXPECT_EQ(Expand("[VALUE job more]"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TOO_MANY_ARGS);
    EXPECT_STREQ(kvnErrorText(), "Too many arguments for VALUE macro");
    EXPECT_EQ(Expand("[VALUE]"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_ARGS);

    // A value holding a macro is expanded only while a document is written.
    ASSERT_EQ(kvnValueSet(runway, "twice", "[REPEAT 2 x][ISEQUAL a A b&c]"), 0);
    EXPECT_EQ(Expand("[VALUE twice]"), "[REPEAT 2 x][ISEQUAL a A b&c]");
    // Expanded through the document's output map (ISEQUAL's text is mapped);
    // VALUE writes the result as it is.
    CheckDoc({"expanded", "<[VALUE twice]>", "<xxb&amp;c>", 0});
    // Values are UTF-8.
    ASSERT_EQ(kvnValueSet(runway, "euro", "\xe2\x82\xac"), 0);
    CheckDoc({"UTF-8", "[VALUE euro]", "\xe2\x82\xac", 0});
    // A value that calls itself ends with an error instead of recursing.
    ASSERT_EQ(kvnValueSet(runway, "self", "x[VALUE self]"), 0);
    CheckDoc({"calls itself", "[VALUE self]", "", KVN_ERR_STACK_OVERFLOW});
}

TEST_F(ValueMacroTest, TheTableHoldsNinetyNineValues) {
    for (int i = 0; i < 99; i++)
        ASSERT_EQ(kvnValueSet(runway, ("v" + std::to_string(i)).c_str(), "x"), 0) << i;
    EXPECT_EQ(kvnValueSet(runway, "one more", "x"), KVN_ERR_NO_MEMORY);
    EXPECT_STREQ(kvnErrorText(), "Too many values for VALUE macro");
    // A known name still takes a new value.
    EXPECT_EQ(kvnValueSet(runway, "v98", "last"), 0);
    EXPECT_EQ(Expand("[VALUE v98]"), "last");
    EXPECT_EQ(kvnValueSet(runway, nullptr, "x"), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(kvnValueSet(nullptr, "a", "x"), KVN_ERR_NOT_READY);
}

TEST_F(ValueMacroTest, IncludedFiles) {
    const std::string text = File("text.txt", "a&b <i>\n");
    const std::string empty = File("empty.txt", "");
    const std::string utf16 = File("utf16.txt", std::string("\xff\xfeh\0i\0\xac\x20", 8));
    const std::string utf16be = File("utf16be.txt", std::string("\xfe\xff\0h\0i", 6));
    const std::string lines = File("lines.txt", "a:b\nc\n");
    const std::string missing = at("missing.txt");
    const Case cases[] = {
        // Whole files are written as they are, unmapped.
        {"whole file", "[INCLUDE '" + text + "']", "a&b <i>\n", 0},
        {"required", "[INCLUDE '" + text + "' true]", "a&b <i>\n", 0},
        {"UTF-16", "[INCLUDE '" + utf16 + "']", "hi\xe2\x82\xac", 0},
        {"UTF-16, high byte first", "[INCLUDE '" + utf16be + "']", "hi", 0},
        {"missing", "[INCLUDE '" + missing + "']", "", KVN_ERR_OPEN_FAILED},
        {"missing, required", "[INCLUDE '" + missing + "' true]", "", KVN_ERR_OPEN_FAILED},
        {"missing, not required", "<[INCLUDE '" + missing + "' false]>", "<>", 0},
        {"missing, flag not true", "<[INCLUDE '" + missing + "' yes]>", "<>", 0},
        {"empty", "[INCLUDE '" + empty + "']", "", KVN_ERR_READ_FAILED},
        {"empty, not required", "<[INCLUDE '" + empty + "' no]>", "<>", 0},
        // Line mode: the template once per line, each result with CR LF.
        {"halves", "[INCLUDE '" + lines + "' true '[INCLUDEFROM]-[INCLUDETO]']", "a-b\r\nc-\r\n",
         0},
        {"whole lines", "[INCLUDE '" + lines + "' true '<[INCLUDELINE]>']", "<a:b>\r\n<c>\r\n", 0},
        {"lines, missing", "<[INCLUDE '" + missing + "' false '[INCLUDELINE]']>", "<>", 0},
        {"too many", "[INCLUDE a b c d]", "", KVN_ERR_TOO_MANY_ARGS},
        {"leaves its folder", "[INCLUDE '" + at("sub") + "/../text.txt']", "",
         KVN_ERR_BAD_FILENAME},
        // 300 characters of two UTF-8 bytes each.
        {"path too long", "[INCLUDE '" + std::string(300, '\xe9') + "']", "",
         KVN_ERR_NAME_TOO_LONG},
    };
    for (const Case& c : cases) CheckDoc(c);
    EXPECT_EQ(runway->includeLine, nullptr);

    // Outside a line each line macro writes its call back, so a template
    // stored for later keeps it.
    EXPECT_EQ(Expand("[INCLUDELINE]|[INCLUDEFROM]|[INCLUDETO]"),
              "[INCLUDELINE]|[INCLUDEFROM]|[INCLUDETO]");
    // Line mode needs a document to expand the line template for.
    EXPECT_EQ(Expand("[INCLUDE '" + lines + "' true '[INCLUDELINE]']"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    // Whole files do not.
    EXPECT_EQ(Expand("[INCLUDE '" + text + "']"), "a&b <i>\n");
}

TEST_F(ValueMacroTest, AFileTooLargeIsRefusedBeforeItIsRead) {
    // 20 MB, sparse: past the 8,388,607 characters an expansion may hold.
    const std::string big = at("big.txt");
    FILE* f = fopen(big.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 20 * 1024 * 1024), 0);
    fclose(f);
    CheckDoc({"20 MB", "[INCLUDE '" + big + "' true]", "", KVN_ERR_NO_MEMORY});
    EXPECT_NE(std::string(kvnErrorText()).find("INCLUDE file too large, 20971520 bytes"),
              std::string::npos)
        << kvnErrorText();
    // Not required is no excuse: the file is there and cannot be held.
    CheckDoc({"20 MB, not required", "[INCLUDE '" + big + "' false]", "", KVN_ERR_NO_MEMORY});
}

// A document whose Info holds the Title, made active for the template.
class IncludeTitleTest : public ValueMacroTest {
protected:
    KVNDoc* Titled(const std::string& title) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        b.objects[4] = "<< /Title (" + title + ") >>";
        writeTextFile(at("titled.pdf"), b.classic("/Root 1 0 R /Info 4 0 R"));
        return kvnDocCreate(runway, at("titled.pdf").c_str(), 0);
    }
    // The template expanded for a document of that Title; the code in *rc.
    std::string TitledExpand(const std::string& title, const std::string& text, int* rc) {
        KVNDoc* titled = Titled(title);
        EXPECT_NE(titled, nullptr) << kvnErrorText();
        if (!titled) return "";
        kvnErrorClear();  // each expansion starts clean
        int length = 0;
        ichar* out = kvnDocExpandTemplateC(titled, style, text.c_str(), &length);
        *rc = out ? 0 : kvnErrorCode();
        const std::string s = out ? Utf8(out) : "";
        free(out);
        kvnRunwaySetDoc(runway, nullptr);
        kvnDocFree(titled);
        return s;
    }
};

TEST_F(IncludeTitleTest, APathFromTheDocumentTitleIsRefused) {
    int rc = -1;
    EXPECT_EQ(TitledExpand("../../etc/passwd", "[INCLUDE '[TITLE]']", &rc), "");
    EXPECT_EQ(rc, KVN_ERR_BAD_FILENAME) << kvnErrorText();
    EXPECT_NE(std::string(kvnErrorText()).find("leaves its folder"), std::string::npos);
}

TEST_F(IncludeTitleTest, DocumentTextInAPathNamesNoFolder) {
    // Files where the replaced names lead; what the document names outside
    // the folder would read otherwise.
    File("_etc_passwd", "the replaced title\n");
    File(".._x", "dots kept, backslash replaced\n");
    File("a_b.txt", "inside\n");
    ASSERT_EQ(mkdir(at("a").c_str(), 0700), 0);
    File("a/b.txt", "a folder the document named\n");
    File("fixed.txt", "the template's own path\n");
    ASSERT_EQ(kvnValueSet(runway, "title", "[TITLE]"), 0);
    ASSERT_EQ(kvnValueSet(runway, "dir", dir.c_str()), 0);
    const std::string folder = dir + "/";
    struct Case {
        const char* name;
        const char* title;
        std::string text;
        const char* expanded;
        int rc;
    } cases[] = {
        {"absolute title", "/etc/passwd", "[INCLUDE '" + folder + "[TITLE]']",
         "the replaced title\n", 0},
        {"absolute title alone", "/etc/passwd", "<[INCLUDE '[TITLE]' false]>",
         "<the replaced title\n>", 0},
        {"backslash", "..\\\\x", "[INCLUDE '" + folder + "[TITLE]']",
         "dots kept, backslash replaced\n", 0},
        {"a folder from the title", "a/b.txt", "[INCLUDE '" + folder + "[TITLE]']", "inside\n", 0},
        {"through a stored value", "a/b.txt", "[INCLUDE '" + folder + "[VALUE title]']", "inside\n",
         0},
        {"through a text macro", "a/b.txt", "[INCLUDE '" + folder + "[REPEAT 1 [TITLE]]']",
         "inside\n", 0},
        {"the template's folders", "x", "[INCLUDE '" + folder + "a/b.txt']",
         "a folder the document named\n", 0},
        {"the caller's folder", "x", "[INCLUDE '[VALUE dir]/fixed.txt']",
         "the template's own path\n", 0},
        {"line mode", "/etc/passwd", "[INCLUDE '" + folder + "[TITLE]' true '<[INCLUDELINE]>']",
         "<the replaced title>\r\n", 0},
        {"dots from the title", "..", "[INCLUDE '" + folder + "[TITLE]/fixed.txt']", "",
         KVN_ERR_BAD_FILENAME},
        {"a NUL from the title", "fixed.txt\\000/../../etc/passwd",
         "[INCLUDE '" + folder + "[TITLE]']", "", KVN_ERR_BAD_FILENAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.text);
        int rc = -1;
        const std::string out = TitledExpand(c.title, c.text, &rc);
        EXPECT_EQ(rc, c.rc) << kvnErrorText();
        EXPECT_EQ(out, c.expanded);
        EXPECT_EQ(out.find("root:"), std::string::npos);
    }
    // Absolute template paths are read as written.
    int rc = -1;
    EXPECT_NE(TitledExpand("x", "[INCLUDE '/etc/passwd' false]", &rc).find("root:"),
              std::string::npos);
    EXPECT_EQ(rc, 0) << kvnErrorText();
}

}  // namespace
