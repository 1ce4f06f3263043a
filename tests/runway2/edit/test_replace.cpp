// The replace service over pages whose lines begin-edit builds: capitals
// following the found text, characters the font lacks, Line-mode overflow,
// partial letters, cancels, link targets and the document information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/annot/dpannot.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfind.h"
#include "runway2/edit/kvnreplace.h"
#include "tests/checkers.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Widens byte by byte, so only ASCII arguments come out as the characters they spell. Text beyond
// ASCII needs a char16_t literal, as kNoFont does.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer borrows the string's buffer: it is good only while that string lives and is not
// assigned to again.
const ichar* I(const std::u16string& s) { return reinterpret_cast<const ichar*>(s.c_str()); }

// What the warning callback was asked, and what it answers.
struct Warnings {
    // Returned for each question, whatever its kind. The tests use 0 for leaving the match alone,
    // 1 for substituting through the format, and 7 to see a value come back as the result.
    int answer = 0;
    // One entry per call, in order, so comparing the whole vector checks both what was asked and
    // how often.
    std::vector<int> kinds;
    // Static so that it fits the plain callback pointer. The object comes back through userData,
    // so it has to outlive the replace call.
    static int ask(int kind, DPTLSelection*, DPFont*, void* user) {
        auto* w = static_cast<Warnings*>(user);
        w->kinds.push_back(kind);
        return w->answer;
    }
};

// Holds one find and one replace-info at a time for the document opened by AnalyseTest. A test
// first builds a document with Lines or Open, then calls Prepare or ReplaceAll, and then reads the
// counts and the page text. The counts belong to the latest Prepare, while the edits stay in the
// document until the next Open.
class FindReplaceTest : public AnalyseTest {
protected:
    FindObject* find = nullptr;
    DPReplaceInfo* info = nullptr;
    // Backs info->text, which points into this buffer. Assigning to it can move the characters, so
    // info->text has to be set again after each assignment.
    std::u16string with;

    // The find goes before the base class tears down, for the same reason as in Open: it may still
    // hold a page of the document.
    void TearDown() override {
        kvnFindFree(find);
        dpReplaceInfoFree(info);
        AnalyseTest::TearDown();
    }

    // A one-page document of lines in F5 (LiberationSans, embedded) at 12
    // points, 16 points apart.
    void Lines(const std::vector<std::string>& lines, const std::string& pageKeys = "") {
        std::string body = "BT /F5 12 Tf 16 TL 20 260 Td ";
        // The strings go into the content stream unescaped, so a line may not hold a backslash or
        // an unbalanced parenthesis. For "one" this adds "(one) Tj T* ", where T* moves down by
        // the 16 points set with TL.
        for (const std::string& l : lines) body += "(" + l + ") Tj T* ";
        Open(Pages({body + "ET"}, pageKeys));
    }
    // A new document; the find over the old one goes first (it may hold
    // one of its pages).
    void Open(const std::string& bytes) {
        kvnFindFree(find);
        // Cleared at once, so that TearDown or the next Prepare does not free the same find twice
        // if opening fails.
        find = nullptr;
        ASSERT_NE(OpenDoc(bytes), nullptr);
    }
    // A find for the pattern over the document, and a replace-info for the
    // replacement in the reflow mode.
    void Prepare(const std::string& pattern, const std::string& replacement, int mode = 2,
                 int matchCase = 0, int words = 0) {
        // Both objects are made anew on each call. Counts therefore start over, and anything set
        // on the old ones (callbacks, wildcards, regular expressions) is gone and must be set
        // after this call.
        kvnFindFree(find);
        dpReplaceInfoFree(info);
        find = kvnFindCreate(doc, I(U16(pattern)), matchCase, words);
        ASSERT_NE(find, nullptr);
        info = dpReplaceInfoCreate();
        ASSERT_NE(info, nullptr);
        with = U16(replacement);
        info->text = I(with);
        info->reflowMode = mode;
    }
    int ReplaceAll(const std::string& pattern, const std::string& replacement, int mode = 2,
                   int matchCase = 0) {
        // Prepare leaves whole-word matching off here, so a pattern may also match inside a longer
        // word.
        Prepare(pattern, replacement, mode, matchCase);
        return kvnFindReplaceAll(find, info);
    }
    int32_t Replaced() { return dpReplaceInfoGetCount(info); }
    // Matches found but not replaced. Text the find did not match at all, such as a word in other
    // capitals when case matters, is not counted here.
    int32_t Skipped() { return kvnFindGetCount(find) - dpReplaceInfoGetCount(info); }

    // The page's text, chain by chain in galley order, lines joined with
    // what they hold (placeholder spaces as spaces).
    std::string Text(int32_t index = 0) {
        KVNPage* page = Page(index);
        // An edited page keeps its lines; one the replace left alone has them
        // built again.
        if (!page->enginePage->galleys) {
            // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
            // cannot be used in a function that returns a string.
            EXPECT_EQ(kvnPageBeginEdit(page, nullptr), 0) << kvnErrorText();
        }
        std::string out;
        // Galleys linked into one chain share its first line. Remembering the heads keeps such a
        // chain from being written once per galley.
        std::vector<DPTLine*> seen;
        for (DPVisObj* g = page->enginePage->galleys; g; g = dpGalleyOf(g)->nextGalley) {
            DPTLine* head = dpTLGetFirst(dpGalleyGetTLine(g));
            if (!head || std::find(seen.begin(), seen.end(), head) != seen.end()) continue;
            seen.push_back(head);
            // Both the selection and the text taken from it are released with free at the end of
            // each round; a null selection simply adds no text.
            KVNOwned<DPTLSelection, free> chain(dpTLSelectChain(head));
            KVNOwned<ichar, free> text(chain ? dpTLSelectGetText(chain.get()) : nullptr);
            for (const ichar* c = text.get(); c && *c; c++)
                out += *c == 0xE001 || *c == 0xA0 ? ' ' : *c < 0x80 ? char(*c) : '?';
            // Closes each chain, so a phrase looked for with Holds cannot match across the end of
            // one chain and the start of the next.
            out += "#";
        }
        return out;
    }
    bool Holds(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// ---------------------------------------------------------------------------
// Text

TEST_F(FindReplaceTest, CapitalsFollowTheFoundText) {
    // With case folded, all three words match and the replacement takes on each one's capitals:
    // "Report" gives "Summary" and "REPORT" gives "SUMMARY". With matchCase 1 only "report" is
    // found, so the other two are neither replaced nor skipped.
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        int matchCase;
        const char* want;
        int replaced;
    };
    const std::vector<Case> cases = {
        {"folded: each word's capitals follow", "report", "summary", 0, "summary Summary SUMMARY",
         3},
        {"exact: only the same letters", "report", "summary", 1, "summary Report REPORT", 1},
        {"two words capitalised", "report", "short list", 0, "short list Short List SHORT LIST", 3},
        {"replacement in capitals kept", "report", "PDF", 0, "PDF PDF PDF", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines({"report Report REPORT"});
        ASSERT_EQ(ReplaceAll(c.from, c.to, 2, c.matchCase), 0) << kvnErrorText();
        EXPECT_EQ(Replaced(), c.replaced);
        EXPECT_EQ(Skipped(), 0);
        EXPECT_TRUE(Holds(Text(), c.want)) << Text();
    }
}

TEST_F(FindReplaceTest, ReflowModesKeepTheRestOfTheText) {
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Lines({"one two three", "four two five"});
        ASSERT_EQ(ReplaceAll("two", "deux", mode), 0) << kvnErrorText();
        EXPECT_EQ(Replaced(), 2);
        const std::string text = Text();
        // Only the words are checked, not the line breaks or their order, so the same expectations
        // serve all three modes.
        for (const char* word : {"one", "deux", "three", "four", "five"})
            EXPECT_TRUE(Holds(text, word)) << text;
        EXPECT_FALSE(Holds(text, "two")) << text;
    }
}

TEST_F(FindReplaceTest, TextModeMarksTheTouchedLinesForReflow) {
    Lines({"alpha beta", "gamma delta"});
    ASSERT_EQ(ReplaceAll("delta", "epsilon", 0), 0) << kvnErrorText();
    ASSERT_EQ(Replaced(), 1);
    // The entry records where the change was made. Its start is a character position in the chain,
    // so the search for the touched line begins at the chain's first line, not at the selection's
    // own.
    DPReplaceEntry* e = dpReplaceInfoGetEntry(info, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->kind, DP_CHANGE_TEXT);
    int32_t index = 0;
    DPTLine* line = dpTLFindChar(dpTLGetFirst(e->selection.tline), e->selection.start, &index);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->needsReflow);
    // The line before it was not touched.
    if (line->prev) {
        EXPECT_FALSE(line->prev->needsReflow);
    }
}

// A character no font of the engine has: an unassigned code point.
const char16_t kNoFont[] = u"x\u0378y";

TEST_F(FindReplaceTest, MissingCharacters) {
    // The same match is replaced by text with one unavailable character under each way of handling
    // it. Without goAhead the callback decides: 0 skips the match, and another answer uses the
    // format if there is one, or else ends the replace with that answer as its result. In the
    // refused cases the page must still read as before.
    struct Case {
        const char* name;
        bool callback;
        int answer;
        const char* format;
        bool goAhead;
        int rc;
        int replaced, skipped;
        const char* want;  // on the page afterwards
    };
    const std::vector<Case> cases = {
        {"no callback: 50, nothing changed", false, 0, nullptr, false, DP_ERR_CHARS_UNAVAILABLE, 0,
         1, "keep word here"},
        {"callback answers 0: skipped", true, 0, nullptr, false, 0, 0, 1, "keep word here"},
        {"substituted by the format", true, 1, "<%04X>", false, 0, 1, 0, "keep x<0378>y here"},
        {"no format: the answer returns", true, 7, nullptr, false, 7, 0, 1, "keep word here"},
        {"a format reading a string is refused", true, 1, "<%s>", false, KVN_ERR_INVALID_ARG, 0, 1,
         "keep word here"},
        {"go-ahead: replaced regardless", false, 0, nullptr, true, 0, 1, 0, "keep x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines({"keep word here"});
        Prepare("word", "");
        // Prepare takes bytes and cannot carry U+0378, so the replacement is put in afterwards and
        // info->text pointed at the new buffer.
        with = kNoFont;
        info->text = I(with);
        Warnings w;
        w.answer = c.answer;
        if (c.callback) {
            info->warningCallback = Warnings::ask;
            info->userData = &w;
        }
        info->substituteFormat = c.format;
        info->goAhead = c.goAhead;
        EXPECT_EQ(kvnFindReplaceAll(find, info), c.rc) << kvnErrorText();
        // Reported in every case, even where the replace goes ahead or the character is
        // substituted.
        EXPECT_EQ(info->missingChar, 0x378);
        EXPECT_EQ(Replaced(), c.replaced);
        EXPECT_EQ(Skipped(), c.skipped);
        if (c.callback) {
            EXPECT_EQ(w.kinds, std::vector<int>{DP_REPLACE_WARN_MISSING});
        }
        // Clears the error some cases provoke on purpose, so that it does not show up in the
        // messages of later checks.
        kvnErrorClear();
        EXPECT_TRUE(Holds(Text(), c.want)) << Text();
    }
}

TEST_F(FindReplaceTest, FontsAskedForByName) {
    struct Case {
        const char* name;
        const char* font;
        int rc;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown name", "NoSuchFontAnywhere", KVN_ERR_NOT_EXIST,
         "Font 'NoSuchFontAnywhere' not available"},
        {"empty name: none may be chosen", "", KVN_ERR_NOT_EXIST, "Font '' not available"},
        {"the document's own", "LiberationSans", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines({"one word"});
        Prepare("word", "term");
        info->fontName = c.font;
        EXPECT_EQ(kvnFindReplaceAll(find, info), c.rc);
        if (c.rc) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
        EXPECT_EQ(info->font, nullptr);  // no match carries its font on
        kvnErrorClear();
        // One check covers both outcomes: "term" must be on the page when the call succeeded and
        // must be absent when the font was refused.
        EXPECT_EQ(Holds(Text(), "term"), c.rc == 0) << Text();
    }
}

TEST_F(FindReplaceTest, LineModeOverflowAsksTheCallback) {
    // A galley as wide as its one line: a longer replacement runs over.
    for (bool fits : {false, true}) {
        SCOPED_TRACE(fits ? "postreplacefit" : "plain");
        Lines({"tiny box"});
        KVNPage* page = Page(0);
        // Editing begins before the find is made because the galley has to exist for its attribute
        // to be set.
        ASSERT_EQ(kvnPageBeginEdit(page, nullptr), 0);
        DPVisObj* galley = page->enginePage->galleys;
        ASSERT_NE(galley, nullptr);
        if (fits) {
            ASSERT_EQ(dpGalleySetIntAttr(galley, "postreplacefit", 1), 0);
        }
        std::string longText;
        // Forty times 18 characters plus "end" makes 723, far more than the width of a galley
        // built around "tiny box".
        for (int k = 0; k < 40; k++) longText += "much longer words ";
        Prepare("tiny", longText + "end", 1);
        // The quick page test reads a page begun before the find wrongly;
        // with wildcards the page is searched.
        kvnFindSetWildcards(find, 1);
        Warnings w;
        w.answer = 0;
        info->warningCallback = Warnings::ask;
        info->userData = &w;
        const int rc = kvnFindReplaceAll(find, info);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(kvnFindGetCount(find), 1) << Text();
        // A one-galley chain widens its galley to take the line; only a
        // rebreak that added lines asks.
        if (info->rebreakResult > 0) {
            // With postreplacefit set, the overflow is accepted without a question; otherwise the
            // callback is asked exactly once.
            EXPECT_EQ(w.kinds, fits ? std::vector<int>{} : std::vector<int>{DP_REPLACE_WARN_LINE});
        } else {
            EXPECT_TRUE(w.kinds.empty());
            EXPECT_EQ(info->rebreakResult, 0);
            EXPECT_EQ(Replaced(), 1);
        }
        kvnErrorClear();
    }
}

TEST_F(FindReplaceTest, PartialLettersGoAroundTheReplacement) {
    Lines({"word"});
    Prepare("word", "new");
    // Stands for a match that begins and ends inside a ligature: the letters left over on either
    // side are put around "new", giving "fnewi".
    find->prefix[0] = 'f';
    find->suffix[0] = 'i';
    find->suffix[1] = 0;
    const ichar* previous = nullptr;
    // On a change, info->text becomes a new string that the caller frees, and previous receives
    // the old pointer, which has to be put back afterwards.
    ASSERT_EQ(kvnReplaceAlterText(find, info, &previous), 0);
    EXPECT_EQ(previous, I(with));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->text)), u"fnewi");
    free(const_cast<ichar*>(info->text));
    info->text = previous;
    // On character boundaries nothing changes.
    find->prefix[0] = find->suffix[0] = 0;
    ASSERT_EQ(kvnReplaceAlterText(find, info, &previous), 0);
    // Null tells the caller that there is nothing to free and nothing to put back. The variable
    // still held the old pointer from the first call, so this also shows that it is written.
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(info->text, I(with));
}

// A non-zero result asks for the cancel, so the replace stops at its first progress report.
int cancelAtOnce(const char*, int32_t, void*) { return 1; }

TEST_F(FindReplaceTest, CancelReturns31WithTheSwitchesAsBefore) {
    for (int mode : {1, 2}) {
        Lines({"word word"});
        Prepare("word", "term", mode);
        kvnFindSetProgressCallback(find, cancelAtOnce, nullptr);
        DPDOC* engine = kvnDocGetEngineDoc(doc);
        // These settings are read before the replace and compared after it, since an early exit
        // must leave them as they were. The first two belong to no document, so a changed value
        // would carry over into later work.
        const int canGrow = dpGetGalleyCanGrow(), shaping = dpGetShapingOption();
        const int keep = dpDocGetKeepSpacing(engine);
        EXPECT_EQ(kvnFindReplaceAll(find, info), KVN_ERR_CANCEL);
        EXPECT_EQ(dpGetGalleyCanGrow(), canGrow);
        EXPECT_EQ(dpGetShapingOption(), shaping);
        EXPECT_EQ(dpDocGetKeepSpacing(engine), keep);
        EXPECT_EQ(Replaced(), 0);
        kvnErrorClear();
    }
}

// ---------------------------------------------------------------------------
// Links and document information

class FindReplaceTargetsTest : public FindReplaceTest {
protected:
    // A page with a web link and a file link, and an Info dictionary
    // (entries as given; none for an empty string).
    void Targets(const std::string& uri, const std::string& file, const std::string& infoDict) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R] "
            "/Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", "");
        // The targets are put into PDF strings as given, so they may not hold backslashes or
        // unbalanced parentheses. Escapes such as %20 pass through unchanged.
        b.objects[5] = "<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /A << /S /URI /URI (" +
                       uri + ") >> >>";
        b.objects[6] = "<< /Type /Annot /Subtype /Link /Rect [60 10 90 50] /A << /S /Launch /F (" +
                       file + ") >> >>";
        // For an empty string both the object and the trailer's /Info key are left out, which
        // gives a document with no dictionary at all rather than an empty one.
        if (!infoDict.empty()) b.objects[7] = infoDict;
        Open(b.classic(infoDict.empty() ? "/Root 1 0 R" : "/Root 1 0 R /Info 7 0 R"));
    }
    // The target of the page's web link (uri) or file link, read back from
    // its annotation.
    std::string Target(bool uri) {
        // The links are gathered again on each call, so the result shows the annotations as they
        // are after the replace.
        EXPECT_EQ(kvnDocGatherLinks(doc), 0);
        void** lists = kvnDocGetHyperSrcs(doc);
        for (auto* src = static_cast<HyperSrc*>(lists[0]); src; src = src->next) {
            KVNOwned<char, free> url(dpAnnotGetURL(src->annot));
            KVNOwned<char, free> file(dpAnnotGetActionFile(src->annot));
            if (uri && url) return url.get();
            // The !url test keeps the web link from being taken for the file link, should it also
            // report a file.
            if (!uri && !url && file) return file.get();
        }
        // A value no case expects, so a missing link shows up as a failed comparison.
        return "<none>";
    }
    std::string Uri() { return Target(true); }
    std::string File() { return Target(false); }
};

TEST_F(FindReplaceTargetsTest, LinkTargets) {
    struct Case {
        const char* name;
        const char* uri;
        const char* file;
        const char* from;
        const char* to;
        const char* wantUri;
        const char* wantFile;
        int replaced;
    };
    // A space in the pattern matches %20 in a web target and a plain space in a file name, and
    // each is written back in its own form: "my page" to "our page" gives "our%20page" in the link
    // and "our page.txt" in the file. An escape outside the match, such as %2F, stays as it is.
    const std::vector<Case> cases = {
        {"host of a web link", "https://martin-thoma.com/", "notes.txt", "martin-thoma.com",
         "example.org", "https://example.org/", "notes.txt", 1},
        {"%20 read as a space", "http://a.org/my%20page", "my page.txt", "my page", "our page",
         "http://a.org/our%20page", "our page.txt", 2},
        {"%20 in the pattern too", "http://a.org/my%20page", "my page.txt", "my%20page", "x",
         "http://a.org/x", "x.txt", 2},
        {"other escapes kept", "http://a.org/a%2Fb/old", "old.txt", "old", "new",
         "http://a.org/a%2Fb/new", "new.txt", 2},
        {"nothing found", "http://a.org/", "a.txt", "zzz", "y", "http://a.org/", "a.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Targets(c.uri, c.file, "");
        Prepare(c.from, c.to);
        int32_t found = 0, replaced = 0;
        ASSERT_EQ(kvnFindReplaceLinks(find, info, &found, &replaced), 0) << kvnErrorText();
        EXPECT_EQ(replaced, c.replaced);
        // Each match found here is also replaced, so one expected number serves for both counts.
        EXPECT_EQ(found, c.replaced);
        EXPECT_EQ(Replaced(), c.replaced);
        EXPECT_EQ(Uri(), c.wantUri);
        EXPECT_EQ(File(), c.wantFile);
        // The find's own pattern is not decoded: later searches use it as given.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(find->pattern)), U16(c.from));
    }
}

TEST_F(FindReplaceTargetsTest, RegularExpressionsInTargets) {
    Targets("http://a.org/item-42", "item-7.txt", "<< /Title (Item 42 of 7) >>");
    // The engine sees \2-\1, which swaps the groups: "item-42" has the groups "item" and "42" and
    // becomes "42-item".
    Prepare("([a-z]+)-([0-9]+)", "\\2-\\1");
    kvnFindSetRegExp(find, 1);
    int32_t found = 0, replaced = 0;
    ASSERT_EQ(kvnFindReplaceLinks(find, info, &found, &replaced), 0) << kvnErrorText();
    EXPECT_EQ(Uri(), "http://a.org/42-item");
    EXPECT_EQ(File(), "7-item.txt");
    // A pattern that does not compile is an error, not a silent no-change.
    Prepare("(", "x");
    // Set again because Prepare made a new find. The bad pattern is expected to show up as an
    // error from the replace call below.
    kvnFindSetRegExp(find, 1);
    EXPECT_NE(kvnFindReplaceLinks(find, info, &found, &replaced), 0);
    kvnErrorClear();
}

TEST_F(FindReplaceTargetsTest, DocumentInformation) {
    struct Case {
        const char* name;
        const char* infoDict;
        const char* from;
        const char* to;
        int replaced;
        const char* title;
    };
    // Title and Subject each hold "Example" once, hence 2. Whole-word matching is off, so
    // "Examples" becomes "Samples". Without a dictionary the call still succeeds and counts
    // nothing.
    const std::vector<Case> cases = {
        {"title and subject", "<< /Title (PDF Example Document) /Subject (An Example) /Count 3 >>",
         "Example", "Sample", 2, "PDF Sample Document"},
        {"whole words only where asked", "<< /Title (Examples) >>", "Example", "Sample", 1,
         "Samples"},
        {"no Info dictionary", "", "Example", "Sample", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Targets("http://a.org/", "a.txt", c.infoDict);
        Prepare(c.from, c.to);
        ASSERT_EQ(kvnFindReplaceDocInfo(find, info), 0) << kvnErrorText();
        EXPECT_EQ(Replaced(), c.replaced);
        // With no Info dictionary there is no title to read back.
        if (!c.title) continue;
        KVNOwned<ichar, free> title(dpDocGetiInfoStr(kvnDocGetEngineDoc(doc), "Title"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title.get())), U16(c.title));
    }
}

// The server replaces one From/To pair after another in one document.
TEST_F(FindReplaceTest, PairsOneAfterAnother) {
    Lines({"one two three", "three two one"});
    ASSERT_EQ(ReplaceAll("one", "uno"), 0) << kvnErrorText();
    EXPECT_EQ(Replaced(), 2);
    // The second call replaces the find and the info but keeps the edited document. Its count of 2
    // is therefore for "two" alone, while the text read below must show both pairs applied.
    ASSERT_EQ(ReplaceAll("two", "dos"), 0) << kvnErrorText();
    EXPECT_EQ(Replaced(), 2);
    const std::string text = Text();
    EXPECT_TRUE(Holds(text, "uno dos three")) << text;
    EXPECT_TRUE(Holds(text, "three dos uno")) << text;
}

}  // namespace
