// Bookmark commands in the test process: importing an outline from the
// command or from a file, and exporting one.
#include <string>
#include <vector>

#include "dpd/doc/dpbookmark.h"
#include "dpd/syntax/dpentry.h"
#include "global/ezxml.h"
#include "global/ichar.h"
#include "global/kvnerror.h"
#include "runway2/kvndoc.h"
#include "tests/zadevodediz/cmdtest.h"

namespace {

using BookmarkCmdTest = CmdTest;

// The outline's titles as UTF-8, indented by depth.
void Titles(const DPObj& first, int depth, std::vector<std::string>& out) {
    // Walks one level of siblings until the next item is no dictionary, which also covers an empty
    // outline. Each item is listed before its children and the children before the next sibling,
    // so the order of the list is the reading order of the outline.
    for (DPObj item = first; dpObjAsDict(&item); item = dpBookmarkGetNext(&item)) {
        ichar* title = dpBookmarkGetiTitle(&item);
        char* text = title ? istrtoUTF8Alloc(title) : nullptr;
        // An item without a title is still listed, as indentation alone, so it cannot drop out
        // unnoticed. Depth 1 gives two leading blanks.
        out.push_back(std::string(size_t(depth) * 2, ' ') + (text ? text : ""));
        // Both strings are allocated for the caller and released on each turn; free accepts the
        // null that a missing title leaves.
        free(text);
        free(title);
        Titles(dpBookmarkGetFirst(&item), depth + 1, out);
    }
}

std::vector<std::string> Outline(ServerContext& ctx) {
    // The outline root is not listed itself. Its first child is depth 0, so top-level titles have
    // no indentation.
    DPObj root = dpDocGetOutlines(kvnDocGetEngineDoc(ctx.doc));
    std::vector<std::string> out;
    Titles(dpBookmarkGetFirst(&root), 0, out);
    return out;
}

TEST_F(BookmarkCmdTest, ImportReplacesTheOutline) {
    Open("pdflatex-outline.pdf");
    // A 70-byte title, and one whose 64th byte is inside a two-byte character.
    std::string seventy(70, 'x');
    // The two-byte character fills bytes 64 and 65. A plain cut at 64 bytes would keep half of it,
    // so the expected title stops after the 63 letters.
    std::string split = std::string(63, 'y') + "\xC3\xA9" + "zz";
    ASSERT_EQ(Run("<Command Name=\"Import Bookmarks\"><bookmark title=\"" + seventy +
                  "\" page=\"0\"><bookmark title=\"" + split +
                  "\" page=\"9\"/></bookmark><bookmark title=\"B\" page=\"1\" rect=\"10 20 30 40\""
                  " fitzoom=\"2 1.5\"/></Command>"),
              0)
        << kvnErrorText();
    // Comparing the full list also proves that nothing is left of the outline the file came with.
    EXPECT_EQ(Outline(ctx),
              (std::vector<std::string>{std::string(64, 'x'), "  " + std::string(63, 'y'), "B"}));
    // B's destination: page 1, XYZ at left 10 and top 40, zoom 1.5.
    DPObj root = dpDocGetOutlines(kvnDocGetEngineDoc(ctx.doc));
    // The next item after the first is B, because the nested bookmark is a child of the first and
    // not its sibling.
    DPObj a = dpBookmarkGetFirst(&root);
    DPObj b = dpBookmarkGetNext(&a);
    DPObj* dest = dpDictValue(dpObjAsDict(&b), "Dest");
    ASSERT_NE(dest, nullptr);
    ASSERT_EQ(dest->type, DP_ARRAY);
    // In an XYZ destination entry 0 is the page, 1 the kind, 2 the left edge, 3 the top and 4 the
    // zoom. The left edge is the first number of the rect, 10.
    EXPECT_TRUE(dpObjIsName(&dest->u.array->vector[1], "XYZ"));
    // A PDF number may be stored as an integer or as a real, and the union member read has to
    // match the type.
    EXPECT_FLOAT_EQ(dest->u.array->vector[2].type == DP_REAL ? dest->u.array->vector[2].u.r
                                                             : float(dest->u.array->vector[2].u.i),
                    10);
}

TEST_F(BookmarkCmdTest, ImportFromAFileAndItsErrors) {
    Open("pdflatex-4-pages.pdf");
    writeTextFile("marks.xml",
                  "<bookmarks><bookmark title=\"One\" page=\"0\"/>"
                  "<bookmark title=\"Two\" page=\"3\"/></bookmarks>");
    // A well-formed file with no bookmark in it, so the failure comes from the missing elements
    // and not from parsing.
    writeTextFile("none.xml", "<bookmarks><other/></bookmarks>");
    ASSERT_EQ(Run("<Command Name=\"Import Bookmarks\"><File>marks.xml</File></Command>"), 0)
        << kvnErrorText();
    EXPECT_EQ(Outline(ctx), (std::vector<std::string>{"One", "Two"}));
    struct Case {
        const char* name;
        const char* xml;
        const char* message;
    } cases[] = {
        {"no bookmark", "<Command Name=\"Import Bookmarks\"/>", "No bookmarks to import"},
        {"file without bookmarks",
         "<Command Name=\"Import Bookmarks\"><File>none.xml</File></Command>",
         "No 'bookmark' tags in 'none.xml'"},
    };
    // The outline imported above is still in place here. Both failures must be found before the
    // old outline is touched, which the last check confirms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.xml), KVN_ERR_MISSING_ARGS);
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
    }
    EXPECT_EQ(Outline(ctx), (std::vector<std::string>{"One", "Two"}));  // unchanged
}

TEST_F(BookmarkCmdTest, ExportWaitsForTheDestinationResolver) {
    Open("pdflatex-4-pages.pdf");
    std::vector<EzxmlNode*> els;
    EXPECT_EQ(Run("<Command Name=\"Export Bookmarks\"/>", &els), 0);  // no outline: nothing
    EXPECT_EQ(ezxml_child_named(els.at(0), "bookmark"), nullptr);
    // The test opens a second file in the same context, so the first document is released by hand
    // and the pointer cleared, leaving nothing that refers to freed memory.
    kvnDocFree(ctx.doc);
    ctx.doc = nullptr;
    Open("mistitled_outlines_example.pdf");
    EXPECT_EQ(Run("<Command Name=\"Export Bookmarks\"/>"), KVN_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(MessageIs("viewDestFromDict is not available yet")) << kvnErrorText();
}

}  // namespace
