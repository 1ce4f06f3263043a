// Bookmark commands in the test process: importing an outline from the
// command or from a file, and exporting one.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dpd/edit/dpbookmark.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/zadevodediz/cmdtest.h"

namespace {

using BookmarkCmdTest = CmdTest;

// The outline's titles as UTF-8, indented by depth.
void Titles(const DPObj& first, int depth, std::vector<std::string>& out) {
    // The end of a sibling chain, like the missing child of a leaf, comes back as an object that
    // is no dictionary. That one test therefore ends both the loop and the recursion.
    for (DPObj item = first; dpObjAsDict(&item); item = dpBookmarkGetNext(&item)) {
        ichar* title = dpBookmarkGetiTitle(&item);
        char* text = title ? istrtoUTF8Alloc(title) : nullptr;
        // An item without a title still adds an entry, as an empty indented string, so the list
        // keeps one entry per outline item. Both the title and its UTF-8 copy are owned here and
        // freed in each round.
        out.push_back(std::string(size_t(depth) * 2, ' ') + (text ? text : ""));
        free(text);
        free(title);
        Titles(dpBookmarkGetFirst(&item), depth + 1, out);
    }
}

DPObj Root(ServerContext& ctx) { return dpDocGetOutlines(kvnDocGetEngineDoc(ctx.doc)); }

// Reads the outline straight from the engine document and not through the export command, so the
// import tests do not depend on export working. The root itself is not listed; its first child is
// at depth 0.
std::vector<std::string> Outline(ServerContext& ctx) {
    DPObj root = Root(ctx);
    std::vector<std::string> out;
    Titles(dpBookmarkGetFirst(&root), 0, out);
    return out;
}

TEST_F(BookmarkCmdTest, ImportReplacesTheOutline) {
    // This document already has an outline, so comparing the whole list below also shows that none
    // of the old items survived.
    Open("pdflatex-outline.pdf");
    // A 70-byte title, and one whose 64th byte is inside a two-byte character.
    std::string seventy(70, 'x');
    std::string split = std::string(63, 'y') + "\xC3\xA9" + "zz";
    ASSERT_EQ(Run("<Command Name=\"Import Bookmarks\"><bookmark title=\"" + seventy +
                  "\" page=\"0\"><bookmark title=\"" + split +
                  "\" page=\"9\"/></bookmark><bookmark title=\"B\" page=\"1\" rect=\"10 20 30 40\""
                  " fitzoom=\"2 1.5\"/></Command>"),
              0)
        << kvnErrorText();
    // Titles are cut to at most 64 bytes. The 70 x's keep 64. The second title has 63 y's, and its
    // two-byte character would end at byte 65, so it is dropped whole along with the "zz" after
    // it, leaving 63 bytes of valid UTF-8.
    EXPECT_EQ(Outline(ctx),
              (std::vector<std::string>{std::string(64, 'x'), "  " + std::string(63, 'y'), "B"}));
    // B's destination: page 1, XYZ at left 10 and top 40, zoom 1.5.
    DPObj root = dpDocGetOutlines(kvnDocGetEngineDoc(ctx.doc));
    DPObj a = dpBookmarkGetFirst(&root);
    // The nested item hangs below the first one and is not in its sibling chain, so the next item
    // is B.
    DPObj b = dpBookmarkGetNext(&a);
    DPObj* dest = dpDictValue(dpObjAsDict(&b), "Dest");
    // These two checks must stop the test, since the lines after them follow the pointer and index
    // the array.
    ASSERT_NE(dest, nullptr);
    ASSERT_EQ(dest->type, DP_ARRAY);
    EXPECT_TRUE(dpObjIsName(&dest->u.array->vector[1], "XYZ"));
    // A PDF number may be held as an integer or as a real. The type tag decides which union member
    // is valid, so it is tested before either is read.
    EXPECT_FLOAT_EQ(dest->u.array->vector[2].type == DP_REAL ? dest->u.array->vector[2].u.r
                                                             : float(dest->u.array->vector[2].u.i),
                    10);
}

TEST_F(BookmarkCmdTest, ImportFromAFileAndItsErrors) {
    Open("pdflatex-4-pages.pdf");
    writeTextFile("marks.xml",
                  "<bookmarks><bookmark title=\"One\" page=\"0\"/>"
                  "<bookmark title=\"Two\" page=\"3\"/></bookmarks>");
    // Well-formed XML with an element of another name, so the error comes from finding no bookmark
    // and not from a failed parse.
    writeTextFile("none.xml", "<bookmarks><other/></bookmarks>");
    ASSERT_EQ(Run("<Command Name=\"Import Bookmarks\"><File>marks.xml</File></Command>"), 0)
        << kvnErrorText();
    // This outline is also the known state which the refused imports below must leave in place.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases give the same error code, so only the message tells them apart.
        EXPECT_EQ(Run(c.xml), KVN_ERR_MISSING_ARGS);
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
    }
    EXPECT_EQ(Outline(ctx), (std::vector<std::string>{"One", "Two"}));  // unchanged
}

// The bookmark elements under `parent`, indented by depth.
void Exported(EzxmlNode* parent, int depth, std::vector<std::string>& out) {
    // In ezxml, next links siblings of the same name, so other children, such as a Status element,
    // are passed over.
    for (EzxmlNode* b = ezxml_child_named(parent, "bookmark"); b; b = b->next) {
        const char* title = ezxml_attr_plain(b, "title");
        out.push_back(std::string(size_t(depth) * 2, ' ') + (title ? title : ""));
        Exported(b, depth + 1, out);
    }
}

// Two spaces stand for one level, the format that both Titles and Exported produce, so this list
// can be compared with the engine's outline as well as with exported XML.
const std::vector<std::string> kMistitled = {
    "First",          "  Second",        "  Third",        "  Fourth",        "    Fifth",
    "    Sixth",      "  Seventh",       "    Eighth",     "    Ninth",       "Tenth",
    "  Eleventh",     "  Twelfth",       "  Thirteenth",   "  Fourteenth",    "Fifteenth",
    "  Sixteenth",    "  Seventeenth",   "Eighteenth",     "Nineteenth",      "  Twentieth",
    "  Twenty-first", "  Twenty-second", "  Twenty-third", "  Twenty-fourth", "  Twenty-fifth",
    "  Twenty-sixth", "  Twenty-seventh"};

TEST_F(BookmarkCmdTest, ExportWritesTitlesAndNesting) {
    Open("pdflatex-4-pages.pdf");
    std::vector<EzxmlNode*> els;
    EXPECT_EQ(Run("<Command Name=\"Export Bookmarks\"/>", &els), 0);  // no outline: nothing
    EXPECT_EQ(ezxml_child_named(els.at(0), "bookmark"), nullptr);
    kvnDocFree(ctx.doc);
    // Cleared so that the context does not keep a pointer to the freed document while the next one
    // is opened.
    ctx.doc = nullptr;
    Open("mistitled_outlines_example.pdf");
    // Twice in one job: the same tree, as the walk leaves no marks behind.
    els.clear();
    ASSERT_EQ(Run("<Command Name=\"Export Bookmarks\"/><Command Name=\"Export Bookmarks\"/>", &els),
              0)
        << kvnErrorText();
    // Run adds one result element for each command, in job order, so two exports must give two.
    ASSERT_EQ(els.size(), 2u);
    for (EzxmlNode* el : els) {
        std::vector<std::string> tree;
        Exported(el, 0, tree);
        EXPECT_EQ(tree, kMistitled);
        // Each item is resolved; nothing is left to warn about.
        EXPECT_EQ(ezxml_child_named(el, "Status"), nullptr);
    }
    EXPECT_EQ(kvnErrorCode(), 0);
    DPObj root = Root(ctx);
    DPObj first = dpBookmarkGetFirst(&root);
    EXPECT_EQ(dpBookmarkGetVisited(&first), 0);  // no private mark written
}

// "page, left top, kind" of each exported item in order, and of each qpdf
// outline item: its destination's page position (from 0), XYZ left and top
// truncated.
void ExportedViews(EzxmlNode* parent, std::vector<std::string>& out) {
    for (EzxmlNode* b = ezxml_child_named(parent, "bookmark"); b; b = b->next) {
        // Each exported item must carry rect, fitzoom and page, because a std::string cannot be
        // built from a null pointer.
        std::string rect = ezxml_attr_plain(b, "rect");
        std::string fit = ezxml_attr_plain(b, "fitzoom");
        int left = 0, bottom = 0, right = 0, top = 0;
        // The order is left, bottom, right, top, so "10 20 30 40" gives left 10 and top 40. %d
        // stops at a decimal point, so whole numbers are expected, and a value that is not read
        // stays 0.
        sscanf(rect.c_str(), "%d %d %d %d", &left, &bottom, &right, &top);
        // Only the first number of fitzoom is kept: "2 1.5" becomes "2". With page 1 and the rect
        // above, the entry is "1, 10 40, 2". Without a space, find returns npos and substr takes
        // the whole text.
        out.push_back(std::string(ezxml_attr_plain(b, "page")) + ", " + std::to_string(left) + " " +
                      std::to_string(top) + ", " + fit.substr(0, fit.find(' ')));
        ExportedViews(b, out);
    }
}

// The destination is an explicit array, or a GoTo action's D.
void QpdfViews(const Json& items, const std::map<std::string, int>& pages,
               std::vector<std::string>& out) {
    for (const Json& item : items.items) {
        const Json& dest = item["dest"].kind == Json::Array ? item["dest"] : item["dest"]["/D"];
        // The size is tested first because left and top are read from indexes 2 and 3.
        bool xyz = dest.items.size() > 3 && dest.items[1].s == "/XYZ";
        // The first entry of a destination is its page's object reference, which is looked up in
        // the map to get the position. An empty destination has no such entry and counts as not
        // found.
        auto page = dest.items.empty() ? pages.end() : pages.find(dest.items[0].s);
        // A part that cannot be told from this JSON becomes "?", but the item is still added.
        // Together with visiting an item before its kids, as ExportedViews does, this keeps both
        // lists aligned index by index. XYZ is written as "2" to match the first number of
        // fitzoom.
        out.push_back(
            (page == pages.end() ? std::string("?") : std::to_string(page->second)) + ", " +
            (xyz ? std::to_string(int(dest.items[2].n)) + " " + std::to_string(int(dest.items[3].n))
                 : std::string("?")) +
            ", " + (xyz ? "2" : "?"));
        QpdfViews(item["kids"], pages, out);
    }
}

TEST_F(BookmarkCmdTest, ExportGivesTheDestinationsQpdfReads) {
    for (const char* name :
         {"GeoTopo-komprimiert.pdf", "pdflatex-outline.pdf", "mistitled_outlines_example.pdf"}) {
        SCOPED_TRACE(name);
        if (ctx.doc) kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
        Open(name);
        std::vector<EzxmlNode*> els;
        ASSERT_EQ(Run("<Command Name=\"Export Bookmarks\"/>", &els), 0) << kvnErrorText();
        std::vector<std::string> ours, theirs;
        ExportedViews(els.at(0), ours);
        Json json =
            Json::parse(qpdfJson(Corpus(name), {"--json-key=outlines", "--json-key=pages"}).out);
        std::map<std::string, int> pages;
        // The position in qpdf's page list is the page number counted from 0, the same count the
        // page attribute uses.
        for (size_t i = 0; i < json["pages"].items.size(); i++)
            pages[json["pages"].items[i]["object"].s] = int(i);
        QpdfViews(json["outlines"], pages, theirs);
        ASSERT_EQ(ours.size(), theirs.size());
        // Two empty lists would have equal sizes and pass the loop below without comparing
        // anything.
        ASSERT_FALSE(ours.empty());
        for (size_t i = 0; i < ours.size(); i++) {
            // Entries with a "?" are skipped, as there is no complete value to compare with.
            if (theirs[i].find('?') == std::string::npos) {
                EXPECT_EQ(ours[i], theirs[i]) << i;
            }
        }
        // Checked apart from the loop, so the first item's kind is tested even where its entry was
        // skipped. The space shows that another value follows the kind.
        EzxmlNode* first = ezxml_child_named(els.at(0), "bookmark");
        EXPECT_EQ(std::string(ezxml_attr_plain(first, "fitzoom")).substr(0, 2), "2 ");
    }
}

TEST_F(BookmarkCmdTest, ExportToAFileThenImportAndExportAgain) {
    Open("mistitled_outlines_example.pdf");
    // The test does not create made/deeper itself, so the export has to make both directories.
    ASSERT_EQ(
        Run("<Command Name=\"Export Bookmarks\"><File>made/deeper/marks.xml</File></Command>"), 0)
        << kvnErrorText();
    // Written whole under its own name; no temporary file stays beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("made/deeper"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"marks.xml"});
    std::string text = readTextFile("made/deeper/marks.xml");
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("<bookmarks>", 0), 0u) << text;  // no declaration
    EzxmlNode* tree = Xml(text);
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> written;
    Exported(tree, 0, written);
    EXPECT_EQ(written, kMistitled);

    // Import the file into another document and export it again.
    kvnDocFree(ctx.doc);
    ctx.doc = nullptr;
    Open("pdflatex-4-pages.pdf");
    std::vector<EzxmlNode*> els;
    ASSERT_EQ(Run("<Command Name=\"Import Bookmarks\"><File>made/deeper/marks.xml</File></Command>"
                  "<Command Name=\"Export Bookmarks\"/>",
                  &els),
              0)
        << kvnErrorText();
    EXPECT_EQ(Outline(ctx), kMistitled);
    std::vector<std::string> again;
    // The import's result is element 0 and the export's is element 1.
    Exported(els.at(1), 0, again);
    EXPECT_EQ(again, kMistitled);
}

TEST_F(BookmarkCmdTest, ImportRefusesNestingTooDeep) {
    Open("pdflatex-outline.pdf");
    std::vector<std::string> before = Outline(ctx);
    // The refused depth comes first, while the document still has the outline saved in before. The
    // other way round, the accepted import would have replaced it and the comparison would fail.
    for (int levels : {257, 256}) {
        SCOPED_TRACE(levels);
        std::string xml = "<Command Name=\"Import Bookmarks\">";
        // All the tags are opened before any is closed, so each bookmark lies inside the previous
        // one and the chain is as deep as its item count.
        for (int i = 0; i < levels; i++) xml += "<bookmark title=\"t\" page=\"0\">";
        for (int i = 0; i < levels; i++) xml += "</bookmark>";
        xml += "</Command>";
        if (levels == 257) {
            EXPECT_EQ(Run(xml), KVN_ERR_LIMIT);
            EXPECT_TRUE(MessageIs("Bookmarks nested deeper than 256 levels")) << kvnErrorText();
            EXPECT_EQ(Outline(ctx), before);  // left as it was
        } else {
            EXPECT_EQ(Run(xml), 0) << kvnErrorText();
            EXPECT_EQ(Outline(ctx).size(), 256u);
        }
    }
}

TEST_F(BookmarkCmdTest, ExportRefusesAnOutlineNestedTooDeep) {
    Open("pdflatex-outline.pdf");
    std::string xml = "<Command Name=\"Import Bookmarks\">";
    for (int i = 0; i < 256; i++) xml += "<bookmark title=\"t\" page=\"0\">";
    for (int i = 0; i < 256; i++) xml += "</bookmark>";
    ASSERT_EQ(Run(xml + "</Command>"), 0) << kvnErrorText();
    // Export accepts the same 256 levels as import, so the refusal below comes from the one level
    // added in between.
    ASSERT_EQ(Run("<Command Name=\"Export Bookmarks\"/>"), 0) << kvnErrorText();
    // One level more than an import may make, as a document could carry it.
    DPObj root = Root(ctx);
    DPObj item = dpBookmarkGetFirst(&root);
    // The item starts at level 1, so 255 steps down reach level 256, the deepest one.
    for (int i = 1; i < 256; i++) item = dpBookmarkGetFirst(&item);
    // Adding the child through the engine bypasses the import command and its depth limit, which
    // gives level 257.
    ASSERT_NE(dpBookmarkAddChild(kvnDocGetEngineDoc(ctx.doc), dpObjAsDict(&item), nullptr), nullptr);
    EXPECT_EQ(Run("<Command Name=\"Export Bookmarks\"/>"), KVN_ERR_LIMIT);
    EXPECT_TRUE(MessageIs("Bookmarks nested deeper than 256 levels")) << kvnErrorText();
}

}  // namespace
