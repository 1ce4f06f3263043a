// Redaction through the replace service: matched characters become the
// redaction character under a bar, and the saved file holds the words in
// none of its page text, form text, strings or metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlredact.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfind.h"
#include "runway2/edit/kvnreplace.h"
#include "tests/checkers.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Widens byte by byte and decodes nothing, so it is right for ASCII only. Texts with other
// characters are written as u"" literals in this file.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer is borrowed from the string. In a call such as I(U16(pattern)) the temporary lives
// until the end of that full statement, which covers the call but nothing after it.
const ichar* I(const std::u16string& s) { return reinterpret_cast<const ichar*>(s.c_str()); }

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The engine's redaction colour and label for one test, put back after it.
struct RedactLook {
    // Has to be held in a named variable: an unnamed one would be destroyed at once and undo the
    // settings before the test begins. A null colour or label means that none is set.
    RedactLook(const DPColour* colour, const char* label) {
        EXPECT_EQ(dpSetRedactColour(colour), 0);
        std::u16string text = label ? U16(label) : u"";
        EXPECT_EQ(dpSetRedactText(label ? I(text) : nullptr), 0);
    }
    // Sets both to null and not to what they were before, so two of these must not be nested: the
    // inner one would wipe the outer one's look.
    ~RedactLook() {
        dpSetRedactColour(nullptr);
        dpSetRedactText(nullptr);
    }
};

class RedactTest : public AnalyseTest {
protected:
    // Both are owned by the fixture and may be replaced several times in a test; whoever replaces
    // one frees the old one first.
    FindObject* find = nullptr;
    DPReplaceInfo* info = nullptr;

    void TearDown() override {
        // The find goes before the base fixture takes the document down, for the reason given at
        // Open.
        kvnFindFree(find);
        dpReplaceInfoFree(info);
        AnalyseTest::TearDown();
    }

    // A new document; the find over the old one goes first (it may hold
    // one of its pages).
    void Open(const std::string& bytes) {
        kvnFindFree(find);
        // Cleared because TearDown and Redact free find again; a stale pointer would be freed
        // twice.
        find = nullptr;
        ASSERT_NE(OpenDoc(bytes), nullptr);
    }

    // Redacts every match of the pattern (case as given) over the document;
    // the matches redacted.
    int32_t Redact(const std::string& pattern, int words = 0) {
        kvnFindFree(find);
        dpReplaceInfoFree(info);
        // Made anew on each call, so the search starts at the beginning of the document. The 1
        // asks for the case as given.
        find = kvnFindCreate(doc, I(U16(pattern)), 1, words);
        info = dpReplaceInfoCreate();
        EXPECT_TRUE(find && info);
        // ASSERT_ macros cannot be used in a function that returns a value. The -1 makes the
        // caller's check of the count fail too.
        if (!find || !info) return -1;
        // This switch is what turns a replace into a redaction; no replacement text is set.
        info->redact = 1;
        EXPECT_EQ(kvnFindReplaceAll(find, info), 0) << kvnErrorText();
        return dpReplaceInfoGetCount(info);
    }

    // Saves the document with its edited pages to a file of the test.
    std::string Save(const std::string& name) {
        DPDOC* engine = kvnDocGetEngineDoc(doc);
        // The save needs the pages whose galleys were changed, to write their content anew; the
        // rest of the document goes out as it is.
        std::vector<DPPage*> edited;
        for (int32_t i = 0; i < engine->pageCount; i++) {
            // Entries are null for pages that were never loaded, and the array itself may be
            // missing. Such pages cannot have edits.
            DPPage* page = engine->pages ? engine->pages[i] : nullptr;
            if (page && page->galleys && dpPageGetEditCount(page) > 0) edited.push_back(page);
        }
        const std::string out = at(name);
        EXPECT_EQ(tlwSaveEdited(engine, edited, out.c_str()), 0) << kvnErrorText();
        return out;
    }

    // Every character of the page's lines, in line order.
    std::vector<DPVisObj*> Chars(int32_t index = 0) {
        KVNPage* page = Page(index);
        std::vector<DPVisObj*> out;
        // Editing is begun only when the page has no galleys yet. After a redaction they exist
        // already, and the characters are read as the redaction left them.
        if (!page->enginePage->galleys) {
            EXPECT_EQ(kvnPageBeginEdit(page, nullptr), 0) << kvnErrorText();
        }
        // Three levels: the page's galleys, the lines of each, the characters of each line. The
        // objects stay the page's own, so the result is of no use once another document is opened.
        for (DPVisObj* g = page->enginePage->galleys; g; g = dpGalleyOf(g)->nextGalley)
            for (DPTLine* l = dpGalleyGetTLine(g); l; l = l->next)
                for (int32_t i = 0; i < l->count; i++) out.push_back(l->chars[i]);
        return out;
    }
};

const DPDecorationEntry* StrikeOf(DPVisObj* chr) {
    // The bar is the second decoration entry, and a type of 0 marks it as unused. The result
    // points into the character's own record, and chr has to be a text object, as this is not
    // checked here.
    auto* d = static_cast<DPDecoration*>(dpVisObjAsText(chr)->decoration);
    return d && d->entry[1].type ? &d->entry[1] : nullptr;
}

bool Redacted(DPVisObj* chr) {
    // Asks for three things at once: both codes of the first character and the bar. The bar is
    // looked up last, after the tests before it have made sure that there is a text object to
    // read.
    DPTextObj* t = dpVisObjAsText(chr);
    return t && t->chars && t->chars->count > 0 && t->chars->chars[0].code == DP_REDACTED_CHAR &&
           t->chars->chars[0].code2 == DP_REDACTED_CHAR && StrikeOf(chr);
}


// ---------------------------------------------------------------------------
// The page's characters

TEST_F(RedactTest, MatchedCharactersBecomeRedactionCharactersUnderABar) {
    // Declared outside the loop because the rows keep its address.
    const DPColour red = dpColourRGB(1, 0, 0);
    struct Case {
        const char* name;
        const DPColour* colour;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"colour and label: the bar takes both", &red, "REDACTED"},
        {"no colour: the bar keeps the record's own", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so the second row, which has no colour, does not inherit
        // the red of the first.
        RedactLook look(c.colour, c.label);
        // "Information" is eleven characters, its second half in 18 points.
        Open(Pages({"BT /F1 12 Tf 20 260 Td (Some Inform) Tj /F1 18 Tf (ation here) Tj ET"}));
        // The word is spread over two strings of different size and still counts as one match, not
        // two.
        ASSERT_EQ(Redact("Information"), 1);
        std::vector<DPVisObj*> chars = Chars();
        int32_t redacted = 0;
        std::string kept;
        for (DPVisObj* chr : chars) {
            if (!Redacted(chr)) {
                int u = dpTextGetUnichar(chr);
                // A character with the redaction code but no bar is left out of the kept text. The
                // count of eleven below then comes out short, which is where the failure shows.
                if (u != DP_REDACTED_CHAR) kept += char(u);
                continue;
            }
            redacted++;
            const DPDecorationEntry* e = StrikeOf(chr);
            // The bar takes the largest size in the match for all its characters: 18 points give
            // 19.8, also over "Inform", whose own 12 points would give 13.2. So the bar has one
            // height from end to end.
            EXPECT_FLOAT_EQ(e->width, 18 * 1.1f);
            EXPECT_EQ(e->autoWidth, 0);
            if (c.colour) {
                // The record has to use its own colour here, not the text's, or the colour set for
                // the engine would not show.
                EXPECT_EQ(e->textColour, 0);
                EXPECT_EQ(e->noPath, 0);
                EXPECT_EQ(e->colour.space, DP_CS_DEVICE_RGB);
                EXPECT_FLOAT_EQ(e->colour.comps[0], 1);
                EXPECT_FLOAT_EQ(e->colour.comps[1], 0);
            } else {
                // A new record draws in the text colour.
                EXPECT_EQ(e->textColour, 1);
            }
            EXPECT_EQ(std::u16string(e->label), c.label ? U16(c.label) : u"");
        }
        // Six characters from the first string and five from the second.
        EXPECT_EQ(redacted, 11);
        EXPECT_TRUE(Holds(kept, "Some")) << kept;
        EXPECT_TRUE(Holds(kept, "here")) << kept;
        // The letters themselves have to be gone from the page and not merely covered by a bar.
        EXPECT_FALSE(Holds(kept, "Inform")) << kept;
    }
}

TEST_F(RedactTest, AControlTabInsideTheRunKeepsItsCode) {
    Open(Pages({"BT /F1 12 Tf 20 260 Td (ab cd) Tj ET"}));
    std::vector<DPVisObj*> chars = Chars();
    // The characters are a, b, space, c and d, and the indexes used below, up to 4, depend on
    // that.
    ASSERT_GE(chars.size(), 5u);
    // The space becomes a tab of the control font, as editing inserts one.
    DPTextObj* gap = dpVisObjAsText(chars[2]);
    // Font and code are both changed, as the code 9 is a tab only in the control font. The check
    // with dpTextIsControl makes sure that the set-up worked before anything is redacted.
    gap->font = dpDocCreateEditControlFont(kvnDocGetEngineDoc(doc));
    ASSERT_NE(gap->font, nullptr);
    gap->chars->chars[0].code = 9;
    ASSERT_TRUE(dpTextIsControl(chars[2], 9));
    DPTLine* line = dpGalleyGetTLine(Page(0)->enginePage->galleys);
    // Both ends are part of the selection, so it holds all five characters with the tab in the
    // middle. The holder releases it with free when the test ends.
    KVNOwned<DPTLSelection, free> sel(dpTLCreateSelection(line, chars[0], chars[4]));
    ASSERT_NE(sel, nullptr);
    int32_t n = 0;
    ASSERT_EQ(dpTLSelectRedact(sel.get(), nullptr, nullptr, &n), 0);
    // Five characters are selected but four are counted, as the tab is passed over. It still
    // divides the run, so the letters on both sides are checked one by one.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(dpVisObjAsText(chars[2])->chars->chars[0].code, 9);
    for (int i : {0, 1, 3, 4}) EXPECT_TRUE(Redacted(chars[size_t(i)])) << i;
}

TEST_F(RedactTest, AnEmptyTextRedactsNothing) {
    Open(Pages({"BT /F1 12 Tf 20 260 Td (Plain words stay) Tj ET"}));
    // An empty pattern must not count as a match at every position. It must not leave a record
    // either, which the next lines check.
    EXPECT_EQ(Redact(""), 0);
    int32_t count = 0;
    EXPECT_EQ(dpSelectUndoGetRedactions(dpDocGetSelect(kvnDocGetEngineDoc(doc)), &count), nullptr);
    EXPECT_EQ(count, 0);
    // Nothing was edited, so this also shows that a save with no changed page keeps the text.
    const std::string out = Save("empty.pdf");
    EXPECT_TRUE(Holds(pdfToText(out).out, "Plain words stay"));
}

// The content of a page of two paragraphs (lines 6 points apart, a gap between them) whose
// lines hold the pattern's letters in runs that overlap, at line starts and
// ends, and inside longer words.
std::string ManyMatchesContent() {
    // The four lines repeat three times in each of two paragraphs, so each appears six times. The
    // smallest numbers of matches in the test below are worked out from these lines; changing one
    // means counting again.
    const char* lines[] = {"aaaa word aaa", "wordy aa word", "word aaaaa sword", "aa aa word"};
    std::string content;
    // The first paragraph runs from y = 280 down to 214. The step after its last line and the
    // extra 20 put the second at 188, ending at 122. The gap of 26 against 6 between lines is what
    // parts them.
    int y = 280;
    for (int para = 0; para < 2; para++, y -= 20)
        for (int k = 0; k < 12; k++, y -= 6)
            content += "BT /F1 5 Tf 20 " + std::to_string(y) + " Td (" + lines[k % 4] + ") Tj ET\n";
    return content;
}

TEST_F(RedactTest, ManyMatchesInOneParagraphAreTheMatchesAFindReturns) {
    struct Case {
        const char* name;
        const char* pattern;
        int words;
        // Two paragraphs times three repeats times the matches in the four lines. For "aa" these
        // are 3, 1, 2 and 2, together 8, so 48: "aaaa" gives two and "aaaaa" two, as matches do
        // not overlap. For "word" there are 6 in the lines, with "wordy" and "sword", and 4 as
        // whole words.
        size_t fewest;  // matches the text holds at least
    };
    const std::vector<Case> cases = {
        {"overlapping runs: each match resumes after the last", "aa", 0, 2 * 3 * 8},
        {"inside longer words", "word", 0, 2 * 3 * 6},
        {"whole words only", "word", 1, 2 * 3 * 4},
        {"wildcards", "w*d", 0, 2 * 3 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The matches as a find returns them with nothing changed between
        // them: first and last character, as indexes in line order.
        Open(Pages({ManyMatchesContent()}));
        // These pointers belong to the first document and die when the second one is opened. What
        // is needed later is therefore kept by index.
        std::vector<DPVisObj*> before = Chars();
        // A character that is not found gives the size of the vector as its index, which the check
        // against before.size() in the loop then catches.
        auto indexOf = [&](DPVisObj* chr) {
            return int(std::find(before.begin(), before.end(), chr) - before.begin());
        };
        kvnFindFree(find);
        find = kvnFindCreate(doc, I(U16(c.pattern)), 1, c.words);
        ASSERT_NE(find, nullptr);
        // Set only for the pattern with a star, so the other rows run with wildcards off.
        if (strchr(c.pattern, '*')) kvnFindSetWildcards(find, 1);
        std::vector<bool> expected(before.size(), false);
        size_t matches = 0;
        while (DPTLSelection* found = kvnFindNext(find)) {
            // Each match found is the caller's to free; the holder does so at the end of every
            // pass, also when an ASSERT leaves early.
            KVNOwned<DPTLSelection, free> match(found);
            const int first = indexOf(match->start), last = indexOf(match->end);
            ASSERT_LE(first, last);
            ASSERT_LT(size_t(last), before.size());
            // The end character is part of the match, hence the closed range.
            for (int i = first; i <= last; i++) expected[size_t(i)] = true;
            matches++;
        }
        // Guards against an empty comparison: if the find returned nothing, the redaction would
        // agree with it by doing nothing.
        EXPECT_GE(matches, c.fewest);
        // Spaces between the lines' words are the engine's and are never
        // redacted letters.
        std::vector<bool> space(before.size());
        // Has to be worked out before the next Open, while the characters of the first document
        // still exist.
        for (size_t i = 0; i < before.size(); i++) space[i] = dpTextGetUnichar(before[i]) == ' ';
        // Redacted: the same matches, every matched character and no other.
        Open(Pages({ManyMatchesContent()}));
        kvnFindFree(find);
        find = kvnFindCreate(doc, I(U16(c.pattern)), 1, c.words);
        dpReplaceInfoFree(info);
        info = dpReplaceInfoCreate();
        ASSERT_TRUE(find && info);
        if (strchr(c.pattern, '*')) kvnFindSetWildcards(find, 1);
        info->redact = 1;
        ASSERT_EQ(kvnFindReplaceAll(find, info), 0) << kvnErrorText();
        // Redacting changes the text while the search goes on, yet it must come to the same number
        // as the undisturbed find. In "aaaa" the second match has to start after the two
        // characters just replaced.
        EXPECT_EQ(size_t(dpReplaceInfoGetCount(info)), matches);
        std::vector<DPVisObj*> after = Chars();
        // One character is replaced by one character, so nothing moves and index i means the same
        // place in both documents. The comparison below depends on it.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) {
            if (space[i]) continue;
            // Checked in both directions: a matched letter left readable fails, and so does a
            // letter redacted outside a match.
            EXPECT_EQ(Redacted(after[i]), bool(expected[i])) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// The saved file

// A document whose page text (Helvetica), a form drawn on both pages, the
// Info title and subject, an outline item, a field value, an annotation,
// marked-content ActualText and the XMP metadata all hold the word.
std::string ConfidentialFile() {
    PdfBuild b;
    const std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Confidential report</rdf:li>"
        "</rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    // The keys of objects are the PDF object numbers that the references in the texts use.
    // Changing one means changing the references to it as well.
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Metadata 22 0 R "
        "/AcroForm << /Fields [30 0 R] >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [12 0 R 14 0 R] /Count 2 >>";
    b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Both pages share these resources and so draw the same form, object 16. Its word is stored
    // once in the file but shown on two pages.
    const std::string resources = "/Resources << /Font << /F1 3 0 R >> /XObject << /Fm1 16 0 R >> >>";
    b.objects[12] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] " + resources +
                    " /Contents 13 0 R /Annots [30 0 R 31 0 R] >>";
    // Holds the word in two ways: as drawn text, and as an ActualText that readers give out in
    // place of the drawn "Shown". A search of the drawn letters alone would miss the second.
    b.objects[13] = PdfBuild::stream(
        "", "BT /F1 12 Tf 20 260 Td (Public notes Confidential plan) Tj ET\n"
            "/Span << /ActualText (Confidential) >> BDC BT /F1 12 Tf 20 230 Td (Shown) Tj ET EMC\n"
            "q 1 0 0 1 20 100 cm /Fm1 Do Q");
    b.objects[14] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] " + resources +
                    " /Contents 15 0 R >>";
    b.objects[15] = PdfBuild::stream(
        "", "BT /F1 12 Tf 20 260 Td (Second page Confidential too) Tj ET\n"
            "q 1 0 0 1 20 100 cm /Fm1 Do Q");
    b.objects[16] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 250 50] /Resources << /Font << /F1 3 0 R >> >>",
        "BT /F1 10 Tf 0 10 Td (Stamp Confidential mark) Tj ET");
    b.objects[20] = "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>";
    // From here on the word is in strings that are not page content, which the search over the
    // pages does not visit. They test what the save does with the stored record.
    b.objects[21] = "<< /Title (Confidential annex) /Parent 20 0 R /Dest [12 0 R /Fit] >>";
    b.objects[22] = PdfBuild::stream("/Type /Metadata /Subtype /XML", xmp);
    // The subject as UTF-16 in hexadecimal: "Confidential".
    b.objects[23] =
        "<< /Title (Confidential report) /Subject "
        "<FEFF0043006F006E0066006900640065006E007400690061006C> >>";
    // Field and widget in one object, listed both in the form's fields and in the first page's
    // annotations.
    b.objects[30] =
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Confidential value) "
        "/Rect [150 20 290 40] /P 12 0 R >>";
    b.objects[31] =
        "<< /Type /Annot /Subtype /Text /Contents (Confidential note) /Rect [260 260 280 280] >>";
    return b.classic("/Root 1 0 R /Info 23 0 R");
}

TEST_F(RedactTest, TheWordLeavesEveryPartOfTheSavedFile) {
    const DPColour black = dpColourRGB(0, 0, 0);
    RedactLook look(&black, nullptr);
    Open(ConfidentialFile());
    // The page text and the form's on both pages.
    EXPECT_EQ(Redact("Confidential"), 4);
    int32_t count = 0;
    KVNOwned<DPRedaction, free> records(
        dpSelectUndoGetRedactions(dpDocGetSelect(kvnDocGetEngineDoc(doc)), &count));
    // Four matches of one pattern leave one record, which is enough for the save to find the word
    // in the strings.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::u16string(records.get()[0].text), u"Confidential");
    const std::string out = Save("redacted.pdf");
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    struct PageText {
        int page;
        std::vector<std::string> kept;
    };
    // Page 1's text reads as its ActualText span, itself redacted.
    for (const PageText& p : std::vector<PageText>{{1, {"XXXX", "Stamp", "mark"}},
                                                   {2, {"Second page", "too", "Stamp", "mark"}}}) {
        const std::string n = std::to_string(p.page);
        const std::string text = pdfToText(out, {"-f", n, "-l", n}).out;
        EXPECT_FALSE(Holds(text, "Confidential")) << "page " << n << ": " << text;
        // The words around the redacted one have to survive, so a page that simply lost its text
        // would not pass.
        for (const std::string& k : p.kept) EXPECT_TRUE(Holds(text, k)) << "page " << n << ": " << k;
    }
    // Strings decoded (UTF-16 too) and streams uncompressed: no trace.
    const std::string json = qpdfJson(out, {"--json-stream-data=inline", "--decode-level=all"}).out;
    EXPECT_FALSE(Holds(json, "Confidential"));
    // From the outline title "Confidential annex": the word is replaced by four X whatever its
    // length, and the rest of the string stays.
    EXPECT_TRUE(Holds(json, "XXXX annex"));
    EXPECT_TRUE(Holds(json, "XXXX report"));
    // Writes the file with its streams uncompressed and no object streams, so a plain search of
    // the bytes reaches strings that would otherwise be packed.
    ProcResult qdf = procRun({"qpdf", "--qdf", "--object-streams=disable", out, at("qdf.pdf")});
    EXPECT_EQ(qdf.status, 0) << qdf.err;
    const std::string bytes = readTextFile(at("qdf.pdf"));
    EXPECT_FALSE(Holds(bytes, "Confidential"));
    EXPECT_TRUE(Holds(bytes, "XXXX value"));
    EXPECT_TRUE(Holds(bytes, "XXXX note"));
    // One revision: the file ends once, nothing of an earlier one kept.
    const std::string raw = readTextFile(out);
    // The first and the last end marker are the same one. An update appended to the old file would
    // add a second marker and leave the old text in place before it.
    EXPECT_EQ(raw.find("%%EOF"), raw.rfind("%%EOF"));
}

// ---------------------------------------------------------------------------
// Records and strings

TEST_F(RedactTest, RecordsAreStoredOnceAndReturnedInTextOrder) {
    // The page's text plays no part; the document is needed only for the selection store that
    // keeps the records.
    Open(Pages({"BT /F1 12 Tf 20 260 Td (x) Tj ET"}));
    DPSelect* store = dpDocGetSelect(kvnDocGetEngineDoc(doc));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(dpSelectAddRedaction(store, I(u"beta"), 1, 0, 0), 0);
    // The three numbers are match case, whole word and wildcards, as the checks on alpha below
    // show. It is added after beta but has to come back before it.
    EXPECT_EQ(dpSelectAddRedaction(store, I(u"alpha"), 0, 1, 0), 0);
    EXPECT_EQ(dpSelectAddRedaction(store, I(u"beta"), 1, 0, 0), 0);  // the same again
    // A repeated record and an empty text are not errors: both calls return 0 and add nothing, so
    // four calls leave two records.
    EXPECT_EQ(dpSelectAddRedaction(store, I(u""), 1, 0, 0), 0);      // nothing to find
    // Clearing undo leaves them: the save still needs them.
    dpSelectUndoClear(store);
    int32_t count = -1;
    // The records come as one block, released by a single free.
    KVNOwned<DPRedaction, free> records(dpSelectUndoGetRedactions(store, &count));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::u16string(records.get()[0].text), u"alpha");
    EXPECT_EQ(records.get()[0].matchCase, 0);
    EXPECT_EQ(records.get()[0].wholeWord, 1);
    EXPECT_EQ(std::u16string(records.get()[1].text), u"beta");
    // With the engine's redaction setting off there are none.
    const int was = dpSetRedactMode(0);
    // Set to -1 again so that the 0 expected below can only have been written by the call.
    count = -1;
    EXPECT_EQ(dpSelectUndoGetRedactions(store, &count), nullptr);
    EXPECT_EQ(count, 0);
    // The setter returns the earlier value. It has to be put back, as the setting belongs to the
    // engine and not to this document.
    dpSetRedactMode(was);
}

TEST_F(RedactTest, EveryEncodingOfTheWordIsReplacedInStrings) {
    // The records made below only point to these strings, so they have to stay in place and
    // unchanged until the end of the test.
    std::u16string word = u"Bar", wild = u"B?r*", gap = u"Ba+";
    // The record's text pointer is not const, hence the cast.
    auto rec = [](const std::u16string& t, int matchCase, int whole, int wildcards) {
        return DPRedaction{const_cast<ichar*>(I(t)), matchCase, whole, wildcards};
    };
    auto utf16 = [](const std::u16string& t, bool big) {
        // The byte order mark comes first, and it is how a string is known to be UTF-16 and in
        // which order its bytes are. The replaced string has to keep the mark and the order.
        std::string b = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : t) {
            char hi = char(c >> 8), lo = char(c & 0xFF);
            b += big ? std::string{hi, lo} : std::string{lo, hi};
        }
        return b;
    };
    struct Case {
        const char* name;
        std::string in;
        DPRedaction record;
        // What the whole string has to become. The wildcard rows show the rules: in "B?r*" the
        // mark stands for one character and the star for any number, none included, so "Bxrn" and
        // "Bar" both go. In "Ba+" the plus wants at least one more character, so "Ba" stays and
        // "Barrr" goes.
        std::string want;  // empty: no new string
    };
    const std::vector<Case> cases = {
        {"bytes", "Foo Bar Baz", rec(word, 1, 0, 0), "Foo XXXX Baz"},
        {"case as given misses other capitals", "BAR bar", rec(word, 1, 0, 0), ""},
        {"case folded", "BAR bar", rec(word, 0, 0, 0), "XXXX XXXX"},
        {"within words unless whole words", "Barrel", rec(word, 1, 0, 0), "XXXXrel"},
        {"whole words", "Barrel Bar", rec(word, 1, 1, 0), "Barrel XXXX"},
        {"wildcards", "Bxrn Bar", rec(wild, 1, 0, 1), "XXXX XXXX"},
        {"wildcards read as letters when off", "B?r* Bar", rec(wild, 1, 0, 0), "XXXX Bar"},
        {"one or more", "Ba Barrr", rec(gap, 1, 0, 1), "Ba XXXX"},
        {"UTF-16 big endian", utf16(u"a Bar", true), rec(word, 1, 0, 0), utf16(u"a XXXX", true)},
        {"UTF-16 little endian", utf16(u"Bar!", false), rec(word, 1, 0, 0),
         utf16(u"XXXX!", false)},
        {"UTF-8", "\xEF\xBB\xBF\xC3\xA9 Bar", rec(word, 1, 0, 0), "\xEF\xBB\xBF\xC3\xA9 XXXX"},
        {"bytes after a zero byte", std::string("a\0Bar", 5), rec(word, 1, 0, 0),
         std::string("a\0XXXX", 6)},
        {"no match", "Foo", rec(word, 1, 0, 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made from data and size, not as a C string, so the row with a zero byte inside gets in
        // whole: five bytes, of which the three after the zero are the word.
        DPSTRING* in = dpStringCreate(nullptr, c.in.data(), c.in.size());
        ASSERT_NE(in, nullptr);
        // The flag asks for hexadecimal writing. It is set here so that the check at the end of
        // the loop can see it carried over to the new string.
        in->hex = 1;
        KVN_ON_EXIT { free(in); };
        KVNOwned<DPSTRING, free> out(dpRedactString(nullptr, in, &c.record, 1));
        // Null means that nothing matched and the caller goes on with the string it has.
        if (c.want.empty()) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        // Built with the length, again for the zero byte: "a", zero and four X make six bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->bytes), out->length), c.want);
        EXPECT_EQ(out->hex, 1);  // written in the form it had
    }
    // The setting off: nothing is redacted.
    DPSTRING* in = dpStringCreate(nullptr, "Bar", 3);
    KVN_ON_EXIT { free(in); };
    DPRedaction r = rec(word, 1, 0, 0);
    const int was = dpSetRedactMode(0);
    EXPECT_EQ(dpRedactString(nullptr, in, &r, 1), nullptr);
    // Put back before the metadata check, which needs redaction switched on.
    dpSetRedactMode(was);
    size_t length = 0;
    const std::string xmp = "<dc:title>Bar report</dc:title>";
    // Takes plain UTF-8 with its length and returns a new block with a length of its own: the text
    // grows by one byte, as "Bar" becomes "XXXX". The tags around it have to stay as they were.
    KVNOwned<uint8_t, free> meta(dpRedactUTF8Alloc(reinterpret_cast<const uint8_t*>(xmp.data()),
                                                   xmp.size(), &r, 1, &length));
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(meta.get()), length),
              "<dc:title>XXXX report</dc:title>");
}

// The word's boxes on page 1 of a file, from pdftotext's layout (points,
// top left origin): {xMin, yMin, xMax, yMax} each.
std::vector<std::vector<double>> WordBoxes(const std::string& path, const std::string& word) {
    const std::string layout = pdfToText(path, {"-bbox-layout", "-f", "1", "-l", "1"}).out;
    std::vector<std::vector<double>> boxes;
    // The closing bracket before the word and the tag after it make this match whole words only:
    // "Barrel" or "Bar," would not be found.
    const std::string tail = ">" + word + "</word>";
    for (size_t at = layout.find(tail); at != std::string::npos; at = layout.find(tail, at + 1)) {
        // The attributes stand in the opening tag before the word, so the search goes backwards to
        // the nearest one.
        const size_t open = layout.rfind("<word", at);
        std::vector<double> box;
        for (const char* key : {"xMin=\"", "yMin=\"", "xMax=\"", "yMax=\""}) {
            const size_t k = layout.find(key, open);
            // An attribute found behind the word belongs to a later one and one not found at all
            // gives npos; both fail this test and are stored as -1.
            box.push_back(k < at ? atof(layout.c_str() + k + strlen(key)) : -1);
        }
        boxes.push_back(box);
    }
    return boxes;
}

TEST_F(RedactTest, AnOutlineFileLosesTheWordInTextTitlesAndStringsAndShowsBars) {
    const std::string in = std::string(ZV_CORPUS_DIR) + "/pdflatex-outline.pdf";
    const DPColour black = dpColourRGB(0, 0, 0);
    RedactLook look(&black, nullptr);
    Open(readTextFile(in));
    // At least one match is needed, or the comparisons below would hold for a file without the
    // word.
    EXPECT_GT(Redact("Bar"), 0);
    const std::string out = Save("outline.pdf");
    EXPECT_EQ(qpdfCheck(out).status, 0);
    // The text is the input's without the word, white space aside.
    auto squeeze = [](std::string t, const std::string& drop) {
        // The test for an empty drop is needed: find would return 0 for it every time and the loop
        // would not end. The word goes out before the white space does, so letters that only meet
        // once spaces are gone are not taken for it.
        for (size_t at; !drop.empty() && (at = t.find(drop)) != std::string::npos;)
            t.erase(at, drop.size());
        std::string kept;
        for (char c : t)
            if (!isspace(static_cast<unsigned char>(c))) kept += c;
        return kept;
    };
    const std::string after = pdfToText(out).out;
    EXPECT_FALSE(Holds(after, "Bar"));
    // Nothing is dropped from the output, only white space is ignored. The redacted characters
    // must therefore not come out as visible text, not even as X.
    EXPECT_EQ(squeeze(after, ""), squeeze(pdfToText(in).out, "Bar"));
    // Outline titles that read "Bar" read "XXXX".
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    };
    // Counted in the input, so the test asks for as many replaced titles as there were and needs
    // no fixed number. The check for more than 0 keeps it from comparing nothing with nothing.
    const int titles = count(qpdfJson(in, {"--json-key=outlines"}).out, "\"title\": \"Bar\"");
    const std::string outlines = qpdfJson(out, {"--json-key=outlines"}).out;
    EXPECT_GT(titles, 0);
    EXPECT_EQ(count(outlines, "\"title\": \"XXXX\""), titles);
    EXPECT_EQ(count(outlines, "\"title\": \"Bar\""), 0);
    // No string (nor stream) of the file holds it.
    ProcResult qdf =
        procRun({"qpdf", "--qdf", "--object-streams=disable", out, at("outline-qdf.pdf")});
    EXPECT_EQ(qdf.status, 0) << qdf.err;
    EXPECT_FALSE(Holds(readTextFile(at("outline-qdf.pdf")), "Bar"));
    // Each match's box is dark at 72 dpi.
    const std::string pgm = pdfToPpm(out, {"-r", "72", "-f", "1", "-l", "1", "-gray"}).out;
    int width = 0, height = 0, depth = 0, used = 0;
    // The %n stores how many bytes were read and is not counted in the result, so three numbers
    // give 3.
    ASSERT_EQ(sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &depth, &used), 3);
    // One white-space byte stands between the header's last number and the pixels, hence the extra
    // 1.
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(pgm.data()) + used + 1;
    // Makes sure that the image is complete before the pixels are read through the bare pointer,
    // one byte each.
    ASSERT_GE(pgm.size(), size_t(used + 1) + size_t(width) * size_t(height));
    // Taken from the input, since the word can no longer be found in the output; this works
    // because the redaction leaves it in place. At 72 dpi a point is a pixel and both start at the
    // top left, so the boxes serve as pixel positions directly.
    const auto boxes = WordBoxes(in, "Bar");
    EXPECT_GT(boxes.size(), 0u);
    for (const auto& b : boxes) {
        double sum = 0;
        int n = 0;
        // Stays clear of the box's edges, where a bar may cover a pixel only in part: a box from
        // 100.3 to 108.9 is read from row 102 to 106. The limits from the image size keep the
        // index inside the pixels.
        for (int y = int(b[1]) + 2; y < int(b[3]) - 1 && y < height; y++)
            for (int x = int(b[0]) + 2; x < int(b[2]) - 1 && x < width; x++, n++)
                sum += pixels[size_t(y) * size_t(width) + size_t(x)];
        // A box too small to leave a pixel inside would give a division of zero by zero below.
        ASSERT_GT(n, 0);
        // The mean on a scale from 0, black, to 255. Letters alone leave much white between them,
        // so only a filled bar brings a box this low.
        EXPECT_LT(sum / n, 64) << "box at " << b[0] << "," << b[1];
    }
}

}  // namespace
