// Document information macros over built documents: Info texts, dates
// through strftime, KEY, documents without Info, file-name guarding, and
// the managed keys.
#include <gtest/gtest.h>

#include <string>

#include "global/core/kvnerror.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"

namespace {

// Builds a one-page PDF in memory, writes it to a file and opens it on the runway, then compares
// what the document information macros expand to with fixed texts. Open must run before an
// expansion that needs a document, and it decides whether the trailer has an Info dictionary at
// all. The error state outlives a single expansion, so tests that expect errors clear it between
// templates. The last test needs no document and asks a plain function which Info keys are
// managed.
class DocInfoMacroTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;

    void Open(const std::string& info) {
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        std::string trailer = "/Root 1 0 R";
        // An empty info leaves the Info entry out of the trailer altogether, which is a different
        // case from an Info dictionary lacking a key.
        if (!info.empty()) {
            b.objects[4] = info;
            trailer += " /Info 4 0 R";
        }
        const std::string path = at("info.pdf");
        writeTextFile(path, b.classic(trailer));
        doc = kvnDocCreate(runway, path.c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        kvnRunwaySetDoc(runway, doc);
    }
    void TearDown() override {
        // The runway has to let go of the document before it is freed, or it would keep a dangling
        // pointer. Both happen before the base class tears down, while the runway the document was
        // created on still exists.
        kvnRunwaySetDoc(runway, nullptr);
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }
};

TEST_F(DocInfoMacroTest, MacrosWriteTheInfoEntries) {
    // Four backslashes in the source are two in the PDF, and a PDF literal string reads those as
    // one. The hex string 48 69 0a is "Hi" and a line feed.
    Open(
        "<< /Author (Ann Smith) /Title (Parts/Whole\\\\Set) /CreationDate (D:20200131120000) "
        "/ModDate (yesterday) /Creator <48690a> /Custom /NotAString /Note (kept) >>");
    struct Case {
        const char* text;
        const char* expanded;
    };
    const Case cases[] = {
        {"[AUTHOR]", "Ann Smith"},
        {"[AUTHOR ignored]", "Ann Smith"},
        {"[TITLE]", "Parts/Whole\\Set"},
        {"[CREATOR]", "Hi\n"},
        {"[SUBJECT]|[KEYWORDS]|[PRODUCER]", "||"},
        {"[CREATED %Y]", "2020"},
        {"[CREATED %d.%m.%Y-%H:%M]", "31.01.2020-12:00"},
        {"[MODIFIED]", "yesterday"},  // not a date: as stored
        {"[KEY Note]", "kept"},
        {"[KEY Custom]", ""},  // a name, not a string
        {"[KEY Missing]", ""},
    };
    for (const Case& c : cases) {
        kvnErrorClear();  // each expansion starts clean
        EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
        EXPECT_EQ(kvnErrorCode(), 0) << c.text << ": " << kvnErrorText();
    }
    // The "%c" form of the current locale holds the year.
    EXPECT_NE(Expand("[CREATED]").find("2020"), std::string::npos);
    for (const char* text : {"[KEY Note Author]", "[KEY]"}) {
        kvnErrorClear();
        Expand(text);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_ARGS) << text;
        EXPECT_STREQ(kvnErrorText(), "Missing key name for KEY macro");
    }
}

TEST_F(DocInfoMacroTest, DocumentTextInAFileNameLosesItsSlashes) {
    Open("<< /Author (a/b) /Title (Parts/Whole\\\\Set) /Note (x/y) /CreationDate (D:2020/) >>");
    kvnRunwaySetNameExpansion(runway, 1);
    // The slash after "out" belongs to the template and stays; those from document texts become
    // underscores. The unparsable date is written as stored, so its slash is replaced too.
    EXPECT_EQ(Expand("out/[TITLE]-[AUTHOR]-[KEY Note]-[CREATED]"),
              "out/Parts_Whole_Set-a_b-x_y-D:2020_");
    // The setter returns the previous setting, here the 1 set above.
    EXPECT_EQ(kvnRunwaySetNameExpansion(runway, 0), 1);
    EXPECT_EQ(Expand("[AUTHOR]"), "a/b");
}

TEST_F(DocInfoMacroTest, WithoutInfoTextsReadUnknownAndDatesNothing) {
    Open("");
    EXPECT_EQ(Expand("[AUTHOR]|[TITLE]|[CREATED %Y]|[KEY Author]"), "(Unknown)|(Unknown)||");
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    // No Info: KEY without its key name is no error either.
    EXPECT_EQ(Expand("[KEY]"), "");
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
}

TEST_F(DocInfoMacroTest, WithoutADocumentTheMacrosAreOutOfScope) {
    Expand("[AUTHOR]");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    EXPECT_STREQ(kvnErrorText(), "AUTHOR");
    kvnErrorClear();
    Expand("[KEY Author]");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    EXPECT_STREQ(kvnErrorText(), "KEY macro out of Scope, no Active document");
}

TEST(DocInfoMacroKeys, OnlyTheEnginesOwnKeysAreManaged) {
    struct Case {
        const char* key;
        int managed;
    };
    // The match is case-sensitive: "ModDate" is managed, "moddate" is not.
    const Case cases[] = {{"CreationDate", 1}, {"Creator", 1}, {"Producer", 1}, {"ModDate", 1},
                          {"moddate", 0},      {"Author", 0},  {"Title", 0},    {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(docInfoKeyIsManaged(c.key), c.managed) << c.key;
    EXPECT_EQ(docInfoKeyIsManaged(nullptr), 0);
}

}  // namespace
