// The font audit: missing characters per font name, the properties of the
// matching fonts, installed faces filling gaps, merging, and the character
// set read from a PDF.
#include "dpd/font/system/dpcharset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "tests/dpd/font/system/installedfaces.h"

namespace {

// Turns a string into the form the checks take: a table with one byte per code, where 1 marks a
// character as used. A character that occurs twice still gives a single mark. The UTF-16 unit is
// the index, so each unit must be below DP_CHARSET_SIZE.
std::vector<uint8_t> charSet(const std::u16string& chars) {
    std::vector<uint8_t> set(DP_CHARSET_SIZE, 0);
    for (char16_t c : chars) set[c] = 1;
    return set;
}

// Keeps the order in which the audit lists the codes, so comparisons with the result test the
// order as well as the content. Codes are narrowed to 16 bits, which is enough for the characters
// used here.
std::u16string missingOf(const DPFontAudit& e) {
    std::u16string out;
    for (int32_t i = 0; i < e.missingCount; i++) out += char16_t(e.missing[i]);
    return out;
}

// Adds to the font folder fixture a single call that builds a request from a name and a character
// table. The caller keeps the audit array and the counter, so several calls can add to the same
// ones.
class CharSetTest : public InstalledFacesTest {
protected:
    // Runs the check of one name into the audit; answers its code.
    int Check(DPFontAudit* audit, int32_t capacity, int32_t* counter, const char* name,
              const std::vector<uint8_t>& set, int merge = 0) {
        // The marks are 0 or 1, so their sum is the number of distinct characters: "A", space,
        // tab, "Z" and U+0416 give 5.
        int32_t n = 0;
        for (uint8_t b : set) n += b;
        // The braces zero every field, so whatever is not set below goes in as 0 or null.
        DPFlightCheckRequest r{};
        r.fontName = name;
        r.familyName = name;
        // The request only points into the caller's table, which has to outlive the call.
        r.charSet = set.data();
        r.charCount = n;
        r.auditCount = counter;
        r.merge = merge;
        // An arbitrary mark that the first test looks for in the counted entry, to see that the
        // ids are carried over.
        r.ids[0] = 7;
        return doTransFlightCheck(doc, audit, capacity, &r);
    }
};

TEST_F(CharSetTest, MissingCharactersPerFontName) {
    // The second range holds U+0416, which WinAnsiEncoding has no code for. The document's own
    // Quill therefore lacks it, while the installed face can supply it.
    Install("quill.ttf", mappingFace("Quill", {{0x20, 0x7E}, {0x410, 0x44F}}));
    ASSERT_NE(
        Open(pageWithFonts({winAnsiFont("Helvetica"), winAnsiFont("Quill"), winAnsiFont("Symbol")})
                 .classic()),
        nullptr);
    int32_t count = 0;
    ASSERT_NE(dpDocGetFontList(doc, &count), nullptr);
    // The last two rows differ only in merge. With 1, the filled gap is still counted, as an entry
    // with no missing characters and installed set; with 0, the counter stays at 0. In the
    // ligature row, U+FB01 passes because Helvetica has both "f" and "i".
    struct Case {
        const char* op;
        const char* name;
        std::u16string used;
        int merge;
        int32_t counted;         // entries counted after the call
        std::u16string missing;  // of the counted entry
        int installed;
    } cases[] = {
        {"nothing matches: all but space and tab", "Nothing", u"A \tZ\u0416", 0, 1, u"AZ\u0416", 0},
        {"the document font lacks a letter", "Helvetica", u"Hi\u0416", 0, 1, u"\u0416", 0},
        {"ligature through its letters", "Helvetica", u"\uFB01x", 0, 0, u"", 0},
        {"symbolic font: nothing reported", "Symbol", u"\u0416", 0, 0, u"", 0},
        {"the installed face fills the gap", "Quill", u"Q\u0416", 1, 1, u"", 1},
        {"without merge the filled gap is not counted", "Quill", u"Q\u0416", 0, 0, u"", 0},
    };
    for (const Case& c : cases) {
        // Each row gets a new array and a counter at 0, so no entry of an earlier row can be
        // merged into or counted again.
        DPFontAudit* audit = dpFontAuditCreate(2);
        ASSERT_NE(audit, nullptr);
        int32_t counter = 0;
        EXPECT_EQ(Check(audit, 2, &counter, c.name, charSet(c.used), c.merge), 0) << c.op;
        EXPECT_EQ(counter, c.counted) << c.op;
        // Rows that count nothing leave no entry to look at.
        if (counter > 0) {
            EXPECT_EQ(missingOf(audit[0]), c.missing) << c.op;
            EXPECT_EQ(audit[0].installed, c.installed) << c.op;
            EXPECT_EQ(audit[0].ids[0], 7) << c.op;
        }
        // The size given is the one the array was created with, not the number of entries counted.
        dpFontAuditFree(audit, 2);
    }
}

TEST_F(CharSetTest, MergeCountsOccurrencesAndTheArrayIsNeverOverrun) {
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Helvetica"), winAnsiFont("Times-Roman")}).classic()),
              nullptr);
    int32_t count = 0;
    ASSERT_NE(dpDocGetFontList(doc, &count), nullptr);
    // Helvetica and Times-Roman both have "a" in WinAnsiEncoding and lack U+0416, so each name has
    // something to report.
    std::vector<uint8_t> set = charSet(u"a\u0416");
    // Room for one entry only, so the second font name is what runs into the limit.
    DPFontAudit* audit = dpFontAuditCreate(1);
    int32_t counter = 0;
    EXPECT_EQ(Check(audit, 1, &counter, "Helvetica", set, 1), 0);
    // The same name again with merge on goes into the existing entry: the counter stays at 1 while
    // occurrences rises to 2.
    EXPECT_EQ(Check(audit, 1, &counter, "Helvetica", set, 1), 0);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(audit[0].occurrences, 2);
    EXPECT_STREQ(audit[0].fontName, "Helvetica");
    EXPECT_EQ(missingOf(audit[0]), u"\u0416");
    // Another name needs a second entry, and there is none.
    EXPECT_EQ(Check(audit, 1, &counter, "Times-Roman", set, 1), KVN_ERR_RANGE);
    // The refused call must leave both the counter and the first entry as they were.
    EXPECT_EQ(counter, 1);
    EXPECT_STREQ(audit[0].fontName, "Helvetica");
    dpFontAuditFree(audit, 1);
}

TEST_F(CharSetTest, PropertiesOfTheMatchingFonts) {
    // An embedded-looking TrueType font without its program, without
    // ToUnicode: both lists get its name.
    ASSERT_NE(Open(pageWithFonts(
                       {"<< /Type /Font /Subtype /TrueType /BaseFont /Quill /Encoding "
                        "/WinAnsiEncoding /FirstChar 32 /LastChar 32 /Widths [500] "
                        "/FontDescriptor << /Type /FontDescriptor /FontName /Quill /Flags 32 >> "
                        ">>"})
                       .classic()),
              nullptr);
    int32_t count = 0;
    ASSERT_NE(dpDocGetFontList(doc, &count), nullptr);
    DPFontAudit* audit = dpFontAuditCreate(1);
    int32_t counter = 0;
    // U+0416 is outside WinAnsiEncoding, so the name gets an entry whose properties can be read.
    EXPECT_EQ(Check(audit, 1, &counter, "Quill", charSet(u"\u0416")), 0);
    EXPECT_EQ(counter, 1);
    // Asserted rather than expected, because the next line reads element 0 of the list.
    ASSERT_EQ(audit[0].unembeddedCount, 1);
    EXPECT_STREQ(audit[0].unembedded[0], "Quill");
    ASSERT_EQ(audit[0].noToUnicodeCount, 1);
    EXPECT_STREQ(audit[0].noToUnicode[0], "Quill");
    EXPECT_EQ(audit[0].findings, 1);
    dpFontAuditFree(audit, 1);
}

TEST_F(CharSetTest, CharacterSetOfAPage) {
    // Code A shows U+2011 through the ToUnicode map: marked as "-".
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <2011> "
        "<42> <0416> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    // Object 31 is free for the map, since the helper puts fonts from 10 on and the content at 30.
    PdfBuild b =
        pageWithFonts({winAnsiFont("Helvetica", " /ToUnicode 31 0 R")}, "BT /F0 12 Tf (ABC) Tj ET");
    b.objects[31] =
        "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream";
    writeTextFile(at("set.pdf"), b.classic());
    int32_t n = 0;
    uint8_t* set = loadCharacterSetForFlightCheck(at("set.pdf").c_str(), &n);
    ASSERT_NE(set, nullptr);
    // The three codes shown give three characters: A becomes "-", B becomes U+0416, and C, which
    // the map leaves out, keeps its WinAnsi meaning.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(set['-'], 1);
    EXPECT_EQ(set[0x2011], 0);
    EXPECT_EQ(set[0x416], 1);
    EXPECT_EQ(set['C'], 1);
    // The table belongs to the caller and is released with plain free.
    free(set);

    // The document check over that set: Helvetica lacks U+0416 alone.
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Helvetica"), winAnsiFont("Courier")}).classic()),
              nullptr);
    int32_t entries = 0;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int error = -1;
    DPFontAudit* audit =
        dpDocCheckFontsCharSets(doc, &entries, at("set.pdf").c_str(), nullptr, 0, 0, 0, &error);
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(entries, 2);
    // Entries come in name order, not page order: the page lists Helvetica first.
    EXPECT_STREQ(audit[0].fontName, "Courier");
    EXPECT_STREQ(audit[1].fontName, "Helvetica");
    EXPECT_EQ(missingOf(audit[1]), u"\u0416");
    dpFontAuditFree(audit, entries);

    // Only the fonts named: Courier alone.
    DPFont* courier = dpDocFindFontByListName(doc, "Courier");
    ASSERT_NE(courier, nullptr);
    audit =
        dpDocCheckFontsCharSets(doc, &entries, at("set.pdf").c_str(), &courier, 1, 1, 0, &error);
    ASSERT_NE(audit, nullptr);
    ASSERT_EQ(entries, 1);
    EXPECT_STREQ(audit[0].fontName, "Courier");
    dpFontAuditFree(audit, entries);
    // A fonts array with no fonts checks nothing.
    EXPECT_EQ(
        dpDocCheckFontsCharSets(doc, &entries, at("set.pdf").c_str(), &courier, 0, 0, 0, &error),
        nullptr);
    // The call before left 1 here, so 0 shows that the count is reset even when nothing is
    // returned.
    EXPECT_EQ(entries, 0);
}

TEST_F(CharSetTest, BadInput) {
    writeTextFile(at("notpdf.pdf"), "this is no PDF at all\n");
    int32_t n = 0;
    EXPECT_EQ(loadCharacterSetForFlightCheck(at("notpdf.pdf").c_str(), &n), nullptr);
    EXPECT_NE(kvnErrorCode(), 0);
    EXPECT_EQ(loadCharacterSetForFlightCheck(at("absent.pdf").c_str(), &n), nullptr);
    EXPECT_EQ(loadCharacterSetForFlightCheck(nullptr, &n), nullptr);

    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Helvetica")}).classic()), nullptr);
    // Both outputs start with values the failing call must change: -1 has to become 0, and 0 has
    // to become an error code.
    int32_t entries = -1;
    int error = 0;
    EXPECT_EQ(
        dpDocCheckFontsCharSets(doc, &entries, at("notpdf.pdf").c_str(), nullptr, 0, 0, 0, &error),
        nullptr);
    EXPECT_NE(error, 0);
    EXPECT_EQ(entries, 0);
    // A document without fonts: none, with the reason.
    ASSERT_NE(Open(pageWithFonts({}).classic(), "nofonts.pdf"), nullptr);
    // Cleared because the failed call above left a code in it.
    error = 0;
    EXPECT_EQ(
        dpDocCheckFontsCharSets(doc, &entries, at("notpdf.pdf").c_str(), nullptr, 0, 0, 0, &error),
        nullptr);
    EXPECT_NE(error, 0);
    // A request without its parts.
    DPFlightCheckRequest r{};
    // The request is all zeros, so it has no name, character table or counter, and the check must
    // answer with an error code.
    DPFontAudit* audit = dpFontAuditCreate(1);
    EXPECT_EQ(doTransFlightCheck(doc, audit, 1, &r), KVN_ERR_MISSING_ARGS);
    dpFontAuditFree(audit, 1);
    // Freeing null is accepted, even with a count that is not zero.
    dpFontAuditFree(nullptr, 3);
    dpFontAuditResultFree(nullptr);
    EXPECT_EQ(dpTokenTextInfoAddFonts(nullptr, nullptr), 0);
}

TEST_F(CharSetTest, NamesAndInstalledFaces) {
    Install("quill.ttf", mappingFace("Quill", {{0x20, 0x7E}}));
    // The alias file lies in the font folder beside the face. It ties Helvetica to Quill, so
    // Helvetica counts as installed below although quill.ttf is the only face there.
    writeTextFile(fonts + "/fontAliases.txt", "Quill: Helvetica\n");
    ASSERT_NE(
        Open(pageWithFonts({winAnsiFont("Helvetica"), winAnsiFont("ABCDEF+Courier")}).classic()),
        nullptr);
    struct Case {
        const char* name;
        int installed;
    } cases[] = {{"Quill", 1}, {"Helvetica", 1}, {"Times", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(dpSystemFontIsInstalled(doc, c.name), c.installed) << c.name;
    // A comma and a hyphen before the style are treated alike, but a missing style is a
    // difference, and two empty names do not match.
    EXPECT_EQ(dpFontNamesMatch("Arial,Bold", "Arial-Bold"), 1);
    EXPECT_EQ(dpFontNamesMatch("Arial", "Arial-Bold"), 0);
    EXPECT_EQ(dpFontNamesMatch("", ""), 0);

    int32_t count = 0;
    ASSERT_NE(dpDocGetFontList(doc, &count), nullptr);
    // From here on this vector hides the fixture's folder path of the same name within the test
    // body.
    std::vector<DPFont*> fonts = {dpDocFindFontByListName(doc, "Helvetica"),
                                  dpDocFindFontByListName(doc, "ABCDEF+Courier")};
    // The elements are pointers, so qsort hands the comparison function pointers to DPFont
    // pointers.
    qsort(fonts.data(), fonts.size(), sizeof(DPFont*), compareFontsByName);
    EXPECT_EQ(fonts[0], dpDocFindFontByListName(doc, "ABCDEF+Courier"));
    char names[3][512] = {"times", "Arial", "courier"};
    // The names are stored inline, so qsort moves whole rows and the width must equal the row size
    // of 512.
    qsort(names, 3, 512, compareFontNameEntry);
    EXPECT_STREQ(names[0], "Arial");
    EXPECT_STREQ(names[2], "times");
}

}  // namespace
