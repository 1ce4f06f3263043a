// The link and bookmark macros over the link state of an active document:
// TARGET, HYPERDEST and IFHYPERDEST, BOOKMARK_TITLE, PAGEREF, NESTING, URL
// and RTF_URL, their errors, and an expansion retried with a larger buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

class LinkMacroTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    ichar* title = nullptr;

    void SetUp() override {
        RunwayTest::SetUp();
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        writeTextFile(at("one.pdf"), b.classic());
        doc = kvnDocCreate(runway, at("one.pdf").c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        kvnRunwaySetDoc(runway, doc);
    }
    void TearDown() override {
        kvnRunwaySetDoc(runway, nullptr);
        kvnDocFree(doc);
        free(title);
        RunwayTest::TearDown();
    }
};

TEST_F(LinkMacroTest, MacrosPrintTheLinkState) {
    EXPECT_EQ(doc->pendingDestNumber, -1);  // none pending in a new document
    doc->currentTargetNumber = 7;
    doc->currentTargetPage = 0;
    title = utf8toistrAlloc("Chapter \xC3\xA9");
    doc->currentBookmarkTitle = title;
    runway->bookmarkNesting = 2;
    const char* link = "https://x.example/a b\\c{d}\"<'>`\x01\xE9";
    doc->currentLinkText = link;
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"[TARGET]", "t7"},
        {"[PAGEREF]", "01"},
        {"[PAGEREF 2]", "03"},
        {"[PAGEREF -1]", "00"},
        {"[PAGEREF x]", "01"},
        {"[HYPERDEST]", ""},  // none pending
        {"[IFHYPERDEST]", ""},
        {"[IFHYPERDEST <a/>]", ""},
        {"[BOOKMARK_TITLE]", "Chapter \xE9"},  // the expansion as bytes
        {"[NESTING]|[NESTING 1]", "02|03"},
        // What would end an attribute is percent-encoded, "&" and "\" stay.
        {"[URL]", "https://x.example/a%20b\\c{d}%22%3C%27%3E%60%01\xE9"},
        // RTF: each backslash four times, braces escaped; the next URL is plain.
        {"[RTF_URL]|[URL]",
         "https://x.example/a%20b\\\\\\\\c\\{d\\}%22%3C%27%3E%60%01\xE9|"
         "https://x.example/a%20b\\c{d}%22%3C%27%3E%60%01\xE9"},
    };
    for (const Case& c : cases) {
        kvnErrorClear();  // each expansion starts clean
        EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
        EXPECT_EQ(kvnErrorCode(), 0) << c.text << ": " << kvnErrorText();
    }
    // A scan that matched RTF_URL without expanding it leaves URL plain.
    kvnRunwaySetExpandMode(runway, 1);
    Expand("[RTF_URL]");
    kvnRunwaySetExpandMode(runway, 0);
    EXPECT_EQ(Expand("[URL]"), "https://x.example/a%20b\\c{d}%22%3C%27%3E%60%01\xE9");
    doc->articleMode = 1;
    EXPECT_EQ(Expand("[TARGET]"), "article_07");
    // Nothing current: no title, no link text.
    doc->currentBookmarkTitle = nullptr;
    doc->currentLinkText = nullptr;
    EXPECT_EQ(Expand("[BOOKMARK_TITLE]|[URL]|[RTF_URL]"), "||");
}

TEST_F(LinkMacroTest, SetsAndTheirFlagsInOrder) {
    // name, mapped, owns its data; in registration order, IFHYPERDEST and
    // RTF_URL answered by the sets before them.
    struct Set {
        const char* name;
        int32_t mapped;
        int32_t ownsData;
    } sets[] = {
        {"TARGET", 0, 0},  {"HYPERDEST", 0, 0}, {"IFHYPERDEST", 0, 0}, {"BOOKMARK_TITLE", 0, 0},
        {"PAGEREF", 0, 0}, {"NESTING", 1, 1},   {"URL", 0, 1},         {"RTF_URL", 0, 1}};
    KVNSrep* registry = runway->macros;
    int previous = -1;
    for (const Set& s : sets) {
        SCOPED_TRACE(s.name);
        const int found = SetIndexOf(s.name);
        ASSERT_GE(found, previous);
        EXPECT_EQ(registry->sets[found]->mapOutput, s.mapped);
        EXPECT_EQ(registry->sets[found]->freeData, s.ownsData);
        previous = found;
    }
}

TEST_F(LinkMacroTest, IfHyperDestWritesItsTextOnce) {
    doc->pendingDestNumber = 4;
    EXPECT_EQ(Expand("[HYPERDEST]|[IFHYPERDEST]"), "t4|t4");
    EXPECT_EQ(Expand("[IFHYPERDEST '<a id=\"[HYPERDEST]\"/>']|[IFHYPERDEST again]|[HYPERDEST]"),
              "<a id=\"t4\"/>||");
    EXPECT_EQ(doc->pendingDestNumber, -1);
    doc->pendingDestNumber = 5;
    EXPECT_EQ(Expand("[HYPERDEST x]|[HYPERDEST x]"), "x|");
}

TEST_F(LinkMacroTest, Errors) {
    struct Case {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"[PAGEREF 1 2]", KVN_ERR_TOO_MANY_ARGS, "Too many arguments for PAGEREF macro"},
        {"[IFHYPERDEST a b]", KVN_ERR_SYNTAX, "IFHYPERDEST requires 1 arg only"},
        {"[TARGET 1]", KVN_ERR_TOO_MANY_ARGS, nullptr},
        {"[URL 1]", KVN_ERR_TOO_MANY_ARGS, nullptr},
        {"[NESTING 1 2]", KVN_ERR_SYNTAX, "NESTING requires 0 or 1 arguments"},
    };
    for (const Case& c : cases) {
        kvnErrorClear();
        Expand(c.text);
        EXPECT_EQ(kvnErrorCode(), c.code) << c.text;
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message) << c.text;
        }
    }
    // Without an active document every one but NESTING is out of scope.
    kvnRunwaySetDoc(runway, nullptr);
    for (const char* name :
         {"TARGET", "HYPERDEST", "IFHYPERDEST", "BOOKMARK_TITLE", "PAGEREF", "URL", "RTF_URL"}) {
        kvnErrorClear();
        Expand(std::string("[") + name + "]");
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE) << name;
        EXPECT_EQ(std::string(kvnErrorText()),
                  std::string(name) + " macro out of scope, no active document");
    }
    kvnErrorClear();
    EXPECT_EQ(Expand("[NESTING]"), "00");
    EXPECT_EQ(kvnErrorCode(), 0);
}

// A template too long for the first buffer is expanded again; the second
// attempt must find the destination the first one had cleared.
TEST_F(LinkMacroTest, ARetriedExpansionFindsThePendingDestinationAgain) {
    StyleObject* style = kvnStyleCreate(runway);
    KVNOutputMap* map = kvnOutputMapCreate();
    ASSERT_NE(style, nullptr);
    ASSERT_NE(map, nullptr);
    kvnStyleSetOutputMap(style, map);
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE, 256);
    doc->pendingDestNumber = 3;
    const std::string tail(3000, 'x');
    ichar* text = utf8toistrAlloc(("[IFHYPERDEST '<a id=\"[HYPERDEST]\"/>']" + tail).c_str());
    int rc = -1;
    const std::string out =
        CaptureOutput([&] { return kvnDocWriteTemplate(doc, style, text); }, &rc);
    free(text);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(out, "<a id=\"t3\"/>" + tail);
    EXPECT_EQ(doc->pendingDestNumber, -1);
    kvnStyleFree(style);
    kvnOutputMapFree(map);
}

// Review: a web address with a query string ("&") written by the shipped
// styles' Web Start `<a href="[URL]">` must not leave a bare "&" in the
// attribute (URL is a mapped-0 set, so the CHAR MAP never sees it).
TEST_F(LinkMacroTest, ReviewUrlAmpersandDoesNotBreakAnXmlAttribute) {
    StyleObject* style = kvnStyleCreate(runway);
    KVNOutputMap* map = kvnOutputMapCreate();
    ASSERT_NE(style, nullptr);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(kvnOutputMapSetC(map, '&', "&amp;"), 0);
    kvnStyleSetOutputMap(style, map);
    doc->currentLinkText = "https://x.example/?a=1&b=2";
    ichar* text = utf8toistrAlloc("<a href=\"[URL]\">");
    int rc = -1;
    const std::string out =
        CaptureOutput([&] { return kvnDocWriteTemplate(doc, style, text); }, &rc);
    free(text);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(out.find("1&b"), std::string::npos) << out;
    kvnStyleFree(style);
    kvnOutputMapFree(map);
}

// Review: the runway's own expansion (kvnRunwayExpandText) retries with a
// larger buffer too, but does not put back the pending destination that
// IFHYPERDEST cleared in the first attempt (the Decision: "A retry of an
// expansion with a larger buffer puts back the pending destination").
TEST_F(LinkMacroTest, ReviewRunwayExpansionRetryPutsBackThePendingDestination) {
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE, 256);
    doc->pendingDestNumber = 3;
    const std::string tail(3000, 'x');
    const std::string out = Expand("[IFHYPERDEST '<a id=\"[HYPERDEST]\"/>']" + tail);
    EXPECT_EQ(out.substr(0, 12), "<a id=\"t3\"/>");
    EXPECT_EQ(out.size(), 12 + tail.size());
}

}  // namespace
