// The document's font list and the font listings over it.
#include "dpd/font/system/dpdocfonts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// The writer reads the retagged fonts as its font-name exchange list.
static_assert(sizeof(DPRetaggedFont) == sizeof(DPFontRename));
// Equal sizes alone would not notice two members that changed places, so the offsets of both
// members are pinned as well. The test below reads fontDict and previousName straight from this
// buffer.
static_assert(offsetof(DPRetaggedFont, fontDict) == offsetof(DPFontRename, font));
static_assert(offsetof(DPRetaggedFont, previousName) == offsetof(DPFontRename, name));

// A simple font with one width, so that no metrics are looked for.
std::string simpleFont(const std::string& baseFont, const std::string& extra = "") {
    // baseFont goes in unescaped right after the slash, so a caller can pass #xx escapes and have
    // the PDF name syntax turn them into bytes. FirstChar and LastChar are both 32, which is why
    // the Widths array has exactly one number.
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + baseFont +
           " /FirstChar 32 /LastChar 32 /Widths [500]" + extra + " >>";
}

// A document of `pages` pages; page i (from 0) uses the fonts fontsOf(i)
// names as "/F<k> <obj> 0 R" resource entries. Objects from `firstFree` on
// are the caller's.
struct DocBuilder {
    // Objects are keyed by object number, so assigning a number a second time replaces the earlier
    // object. One test uses this to give page 1 a content stream after pages() has run.
    PdfBuild b;
    int next = 1000;
    // Takes object 1 for the catalog, 2 for the page tree and 10 to 10 + count - 1 for the pages,
    // so a caller's own objects must keep clear of these. With 500 pages that means 10 to 509.
    // resourcesOf needs at least `count` strings, since it is indexed without a check.
    void pages(int count, const std::vector<std::string>& resourcesOf) {
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        std::string kids;
        for (int i = 0; i < count; i++) {
            int id = 10 + i;
            // The kids are listed in the order of i, so page index i of the document is object 10
            // + i.
            kids += std::to_string(id) + " 0 R ";
            b.objects[id] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " +
                            resourcesOf[size_t(i)] + " >>";
        }
        // The tree is flat: each page hangs directly on object 2, so Count equals the number of
        // kids.
        b.objects[2] =
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    }
};

std::string fontRes(const std::vector<int>& objects) {
    // The key comes from the position in the vector and not from the object, so {5, 9} gives "/F0
    // 5 0 R /F1 9 0 R". The same font object can therefore have different resource names on two
    // pages.
    std::string s = "<< /Font << ";
    for (size_t k = 0; k < objects.size(); k++)
        s += "/F" + std::to_string(k) + " " + std::to_string(objects[k]) + " 0 R ";
    return s + ">> >>";
}

std::vector<std::string> names(DPFontList* list, int32_t count) {
    // The names are copied into strings, so they can still be compared after another document has
    // been opened. With a count of 0 the list pointer is not touched and may be null.
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; i++) out.push_back(list[i].name);
    return out;
}

class DocFontsTest : public DocFileTest {};

TEST_F(DocFontsTest, PagesAreScannedToTheEndUnlessMoreThan250FontsWereFound) {
    // 500 pages: a font on page 1 and another on page 500.
    {
        DocBuilder d;
        d.b.objects[5] = simpleFont("First");
        d.b.objects[6] = simpleFont("Last");
        // The 498 pages in between have no fonts at all. Only a scan that goes by fonts found, and
        // not by pages visited, gets as far as page 500.
        std::vector<std::string> res(500, "<< >>");
        res[0] = fontRes({5});
        res[499] = fontRes({6});
        d.pages(500, res);
        ASSERT_NE(Open(d.b.classic()), nullptr);
        int32_t count = 0;
        DPFontList* list = dpDocGetFontList(doc, &count);
        EXPECT_EQ(names(list, count), (std::vector<std::string>{"First", "Last"}));
        char warning[256];
        // The buffer is uninitialised, so the empty string shows that the call writes a terminator
        // even when it has nothing to report.
        EXPECT_EQ(dpDocFontListWarning(doc, warning, sizeof warning), 0);
        EXPECT_STREQ(warning, "");
    }
    // 300 pages of one new font each: the scan stops after page 251 and says so.
    {
        DocBuilder d;
        std::vector<std::string> res;
        for (int i = 0; i < 300; i++) {
            // Font objects start at 2000 because the 300 pages occupy 10 to 309. Starting the
            // names at Font1000 keeps them the same length.
            d.b.objects[2000 + i] = simpleFont("Font" + std::to_string(1000 + i));
            res.push_back(fontRes({2000 + i}));
        }
        d.pages(300, res);
        ASSERT_NE(Open(d.b.classic(), "many.pdf"), nullptr);
        int32_t count = 0;
        ASSERT_NE(dpDocGetFontList(doc, &count), nullptr);
        // Each page adds one font. After page 250 there are 250, which is not yet more than 250;
        // page 251 brings the count to 251 and the scan ends there.
        EXPECT_EQ(count, 251);
        char warning[256];
        EXPECT_EQ(dpDocFontListWarning(doc, warning, sizeof warning), 1);
        EXPECT_NE(std::string(warning).find("page 251 of 300"), std::string::npos) << warning;
        // The listing passes the warning on.
        char* dump = dpDocDumpFonts(doc);
        ASSERT_NE(dump, nullptr);
        EXPECT_NE(std::string(dump).find(warning), std::string::npos);
        // The dump is a malloc'ed string that the caller owns.
        free(dump);
    }
}

TEST_F(DocFontsTest, EntriesPerDictionaryNameAndProgram) {
    DocBuilder d;
    auto program = [&](int id, const std::string& bytes) {
        // The streams hold plain text instead of a font program. What counts here is only whether
        // two fonts have the same program bytes: "program one" becomes an 11-byte stream with
        // /Length1 11.
        d.b.objects[id] = PdfBuild::stream("/Length1 " + std::to_string(bytes.size()), bytes);
    };
    program(20, "program one");
    program(21, "program two");
    auto tagged = [&](int id, int descriptor, int file) {
        // The name stands both in the font's BaseFont and in its descriptor's FontName, so a new
        // tag has to be written in two places, and put back in two places on saving.
        d.b.objects[descriptor] =
            "<< /Type /FontDescriptor /FontName /ABCDEF+Shared /Flags 32 "
            "/FontFile " +
            std::to_string(file) + " 0 R >>";
        d.b.objects[id] =
            simpleFont("ABCDEF+Shared", " /FontDescriptor " + std::to_string(descriptor) + " 0 R");
    };
    tagged(30, 31, 20);  // one program
    tagged(32, 33, 21);  // another program, same name: a fresh tag
    tagged(34, 35, 20);  // the first program again: the same name stays
    d.b.objects[40] = simpleFont("Plain");
    // Unnamed Type 3 fonts.
    for (int id : {41, 42})
        d.b.objects[id] =
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
            "/CharProcs << >> /FirstChar 0 /LastChar 0 /Widths [0] >>";
    // Page 1 and 2 share object 40; page 2 holds the tagged fonts.
    d.pages(2, {fontRes({40, 41, 42}), fontRes({40, 30, 32, 34})});
    // Tags are drawn from a seeded generator. The seed has to be set before the list is built,
    // because building the list is what draws the new tag.
    dpFontSeedSubsetTags(7);
    ASSERT_NE(Open(d.b.classic()), nullptr);
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got = names(list, count);
    // The two pages make seven references, but object 40 is on both and counts once: one Plain,
    // two Type 3 fonts and three tagged ones give six.
    ASSERT_EQ(count, 6) << ::testing::PrintToString(got);
    int plain = 0, type3 = 0, shared = 0, retagged = -1;
    for (int32_t i = 0; i < count; i++) {
        std::string n = list[i].name;
        if (n == "Plain") plain++;
        if (n == "type3Font0" || n == "type3Font1") type3++;
        if (n == "ABCDEF+Shared") shared++;
        // A new tag keeps the form of six characters, a plus sign and the old name: 6 + 7 = 13
        // characters. The size is tested before substr(6) because that call throws on a name
        // shorter than six, such as "Plain".
        if (n != "ABCDEF+Shared" && n.size() == 13 && n.substr(6) == "+Shared") retagged = i;
    }
    EXPECT_EQ(plain, 1);   // one object on two pages
    EXPECT_EQ(type3, 2);   // type3Font0 and type3Font1
    EXPECT_EQ(shared, 2);  // same name, same program
    // This must stop the test on failure, since -1 would otherwise be used as an index into the
    // list.
    ASSERT_GE(retagged, 0);
    std::string fresh = list[retagged].name;
    DPDict* dict = list[retagged].fontDict;
    // The new name is not just a label in the list: the font dictionary and its descriptor are
    // changed in the open document too.
    EXPECT_EQ(std::string(dpNameGetStr(dpDictValue(dict, "BaseFont")->u.name)), fresh);
    DPDict* descriptor = dpDictValueDict(dict, "FontDescriptor");
    EXPECT_EQ(std::string(dpNameGetStr(dpDictValue(descriptor, "FontName")->u.name)), fresh);
    // Only the font with the other program is recorded. The record holds the dictionary and its
    // former name, which is what the save below needs to undo the change.
    ASSERT_EQ(doc->pendingRenameCount, 1);
    auto* rename = static_cast<DPRetaggedFont*>(kvnBufferGetData(doc->pendingRenames));
    EXPECT_EQ(rename->fontDict, dict);
    EXPECT_STREQ(rename->previousName, "ABCDEF+Shared");

    // The same seed draws the same tag.
    DPDOC* first = doc;
    // The generator has moved on since the first draw, so it is seeded again before the second
    // document builds its list. Open makes `doc` the new document, and `first` keeps hold of the
    // earlier one for the save.
    dpFontSeedSubsetTags(7);
    ASSERT_NE(Open(d.b.classic(), "again.pdf"), nullptr);
    int32_t again = 0;
    DPFontList* second = dpDocGetFontList(doc, &again);
    // The whole lists are compared, so the order of the entries and the untouched names have to
    // match as well as the drawn tag.
    EXPECT_EQ(names(second, again), got);

    // The save puts the old names back.
    std::string saved = at("saved.pdf");
    // It is the first document that is saved, the one whose pending rename was looked at above.
    ASSERT_EQ(dpDocSerialise(saved.c_str(), first, 0, 0, 0, 0, nullptr, 0), 0);
    ProcResult check = qpdfCheck(saved);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // BaseFont and FontName of all three carry the old name again.
    ProcResult json = qpdfJson(saved);
    ASSERT_EQ(json.status, 0) << json.err;
    // Counts matches in the JSON text of the saved file. The callers end the pattern with a
    // quotation mark, so that a longer name beginning with the same letters is not counted.
    auto occurrences = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = json.out.find(text); at != std::string::npos;
             at = json.out.find(text, at + 1))
            n++;
        return n;
    };
    // Three fonts with a BaseFont and a FontName each make six. The other count must be zero, or
    // the drawn tag would have leaked into the file.
    EXPECT_EQ(occurrences("/ABCDEF+Shared\""), 6u);
    EXPECT_EQ(occurrences("/" + fresh + "\""), 0u);
}

TEST_F(DocFontsTest, ListOrderPutsDotNamesAndEmptyNamesLast) {
    DPFontList* list = dpFontListCreate(5);
    ASSERT_NE(list, nullptr);
    const char* given[] = {"", ".hidden", "Zeta", "alpha", "Beta"};
    for (int i = 0; i < 5; i++) dpFontListSetName(&list[i], given[i]);
    dpFontListSort(list, 5);
    // Letter case is ignored: byte order would put "Beta" and "Zeta" before "alpha". Byte order
    // would also put the empty name and the dot first, so both need a rule of their own.
    EXPECT_EQ(names(list, 5), (std::vector<std::string>{"alpha", "Beta", "Zeta", ".hidden", ""}));
    dpFontListDestroy(list, 5);
    // No entries means no list, so a null result is not by itself a failure. Destroying a null
    // list has to work even when the count passed is not zero.
    EXPECT_EQ(dpFontListCreate(0), nullptr);
    dpFontListDestroy(nullptr, 3);
}

TEST_F(DocFontsTest, DisplayListFontsOnAnUnbuiltListBecomeTheList) {
    DocBuilder d;
    d.b.objects[5] = simpleFont("Shown");
    // This font is used on page 2 alone. If it turned up in the list, the pages would have been
    // scanned after all.
    d.b.objects[6] = simpleFont("OtherPage");
    // The string shown is two spaces, code 32, the one code for which simpleFont gives a width.
    d.b.objects[7] = PdfBuild::stream("", "BT /F0 12 Tf 10 10 Td (  ) Tj ET");
    d.pages(2, {fontRes({5}), fontRes({6})});
    // Replaces the page object that pages() just wrote, this time with a Contents entry, so it has
    // to come after that call.
    d.b.objects[10] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R "
        "/Resources " +
        fontRes({5}) + " >>";
    ASSERT_NE(Open(d.b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    ASSERT_NE(first, nullptr);
    // The order matters: this runs before the first dpDocGetFontList, while the document has no
    // list yet. Called later, the scanned pages would already have supplied both fonts.
    ASSERT_EQ(dpFontListAddVisListFonts(page, first, nullptr), 0);
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    EXPECT_EQ(names(list, count), std::vector<std::string>{"Shown"});  // pages not scanned
    // Adding the same fonts again keeps one entry; rebinding finds it.
    ASSERT_EQ(dpFontListAddVisListFonts(page, first, nullptr), 0);
    EXPECT_EQ(doc->fontListCount, 1);
    EXPECT_EQ(dpVisListRebindFonts(page, first, nullptr), 0);
    EXPECT_EQ(dpDocFindFontByListName(doc, "Shown"), doc->fontList[0].font);
    // The subset tag plays no part in the search by base name: "QWERTY+Shown" is looked up as
    // "Shown".
    EXPECT_EQ(dpDocFindFontByBaseName(doc, "QWERTY+Shown", 0), doc->fontList[0].font);
    EXPECT_EQ(dpDocFindFontByBaseName(doc, "Shown", 1), nullptr);  // no VanduFont
    EXPECT_EQ(dpDocFindFontByNormalisedName(doc, "Shown", 0), doc->fontList[0].font);
    dpPageFree(page);
}

TEST_F(DocFontsTest, BadFontResourcesCostNoCrashAndLittleTime) {
    DocBuilder d;
    // A 5,000-byte BaseFont string: the list turns it into a name.
    d.b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont (" + std::string(5000, 'A') +
                     ") /FirstChar 32 /LastChar 32 /Widths [500] >>";
    // The # escapes put raw bytes into the name, among them a space, which could not be written
    // there directly.
    d.b.objects[6] = simpleFont("#B0#FF#A1#20#FE");  // not GB2312 text
    // A plain number, reached through a resource entry where a font dictionary is expected.
    d.b.objects[7] = "42";
    // A form whose resources name the form itself.
    d.b.objects[8] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
        "/Resources << /XObject << /X 8 0 R >> /Font << /G 6 0 R >> >>",
        "");
    // Only /A and /B lead to font dictionaries. The others are a number, a string, an array and a
    // reference to object 99, which does not exist. The form's /G is object 6 again, so the list
    // ends with two entries.
    d.pages(1, {"<< /Font << /A 5 0 R /B 6 0 R /C 7 0 R /D (text) /E [1 2] /F 99 0 R >> "
                "/XObject << /X 8 0 R >> >>"});
    // The clock starts before Open, so the limit at the end covers opening the file, building the
    // list and writing the dump together.
    auto start = std::chrono::steady_clock::now();
    ASSERT_NE(Open(d.b.classic()), nullptr);
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    ASSERT_EQ(count, 2);
    for (int32_t i = 0; i < count; i++) {
        size_t n = strlen(list[i].name);
        EXPECT_LE(n, 127u);
        // The long name is recognised by its first letter, which leaves the order of the two
        // entries open. Its 5,000 letters are cut to 127.
        if (list[i].name[0] == 'A') {
            EXPECT_EQ(n, 127u);
        }
    }
    char* dump = dpDocDumpFonts(doc);
    EXPECT_NE(dump, nullptr);
    free(dump);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(DocFontsTest, EntryNamesAreCutOnCharacterBoundaries) {
    std::string accents;
    for (int i = 0; i < 100; i++) accents += "\xC3\xA9";  // é, two bytes each
    // `kept` counts bytes, not characters. Each accent takes two, so 63 of them make 126 and a
    // 64th would need 128, over the limit of 127; with the "x" in front, 1 + 126 fills it exactly.
    struct Case {
        std::string name;
        size_t kept;
    } cases[] = {{std::string(200, 'x'), 127},
                 {"x" + accents, 127},  // x and 63 characters fill 127 bytes
                 {accents, 126},        // a 64th character would be split
                 {"short", 5}};
    // One entry serves all cases, so "short" is written over a name of 126 bytes and has to be
    // terminated properly to measure 5.
    DPFontList entry{};
    for (const Case& c : cases) {
        dpFontListSetName(&entry, c.name.c_str());
        EXPECT_EQ(strlen(entry.name), c.kept) << c.name.size();
    }
}

TEST_F(DocFontsTest, SubFamilyKindTextsEmbeddingAndSpecialCharacters) {
    // Sub-families from the entry's name and a family.
    DPFontList* list = dpFontListCreate(2);
    ASSERT_NE(list, nullptr);
    dpFontListSetName(&list[0], "ABCDEF+Arial-BoldItalic");
    dpFontListSetName(&list[1], "Arial");
    // The tag, the family and the hyphen are taken off "ABCDEF+Arial-BoldItalic", leaving
    // "BoldItalic". For the second entry nothing is left over, and that counts as "Regular".
    EXPECT_STREQ(dpFontComputeFamilyName(list, 0, "Arial"), "BoldItalic");
    EXPECT_STREQ(dpFontComputeFamilyName(list, 1, "Arial"), "Regular");
    // The pointers are compared, not the texts: the result lives in the entry itself. A null
    // family is acceptable here because the earlier call has already filled it in.
    EXPECT_EQ(dpFontComputeFamilyName(list, 1, nullptr), list[1].subFamily);  // cached
    EXPECT_STREQ(dpFontListGetName(list, -1), "");
    EXPECT_EQ(dpFontListGetPath(nullptr, 0), nullptr);
    // An entry without a font gives a fixed text instead of a null pointer, so a listing can print
    // the result as it is.
    EXPECT_STREQ(dpFontGetTypeName(list, 0), "Error occured");  // no font record
    dpFontListDestroy(list, 2);

    DocBuilder d;
    // A single byte serves as the font program for two fonts, so embedding is judged by the
    // presence of the stream and not by whether it can be loaded.
    d.b.objects[20] = PdfBuild::stream("", "x");
    // A Type 0 font has no descriptor of its own. Its program is found only by way of the
    // descendant, object 31, and that font's descriptor, object 32.
    d.b.objects[30] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /CidTT /Encoding /Identity-H "
        "/DescendantFonts [31 0 R] >>";
    d.b.objects[31] =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CidTT "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/FontDescriptor 32 0 R /DW 1000 >>";
    d.b.objects[32] = "<< /Type /FontDescriptor /FontName /CidTT /Flags 4 /FontFile2 20 0 R >>";
    d.b.objects[33] = simpleFont("Mislabelled", " /FontDescriptor 34 0 R");
    d.b.objects[34] =
        "<< /Type /FontDescriptor /FontName /Mislabelled /Flags 32 /FontFile2 20 0 R >>";
    d.b.objects[35] = simpleFont("Times-Roman",
                                 " /Encoding /WinAnsiEncoding /FontDescriptor 36 0 R "
                                 "/ToUnicode 37 0 R");
    // 34 is 32 + 2. There is no font file entry, so this is the font that counts as not embedded.
    d.b.objects[36] = "<< /Type /FontDescriptor /FontName /Times-Roman /Flags 34 >>";
    d.b.objects[37] = PdfBuild::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
        "<00> <FF> endcodespacerange 1 beginbfchar <41> <0041> endbfchar endcmap "
        "CMapName currentdict /CMap defineresource pop end end");
    d.pages(1, {fontRes({30, 33, 35})});
    ASSERT_NE(Open(d.b.classic()), nullptr);
    int32_t count = 0;
    DPFontList* fonts = dpDocGetFontList(doc, &count);
    ASSERT_EQ(count, 3);
    // Maps each name to its index, so the checks do not depend on how the list is sorted. From
    // here on the variable hides the fixture's at() helper.
    std::map<std::string, int32_t> at;
    for (int32_t i = 0; i < count; i++) at[fonts[i].name] = i;
    struct Case {
        const char* name;
        const char* kind;
        int embedded;
    } cases[] = {{"CidTT", "Truetype (CID)", 1},
                 {"Mislabelled", "Type 1", 1},  // a FontFile2 is embedded
                 {"Times-Roman", "Type 1", 0}};
    for (const Case& c : cases) {
        // The name is looked up with count first because operator[] would add a missing name with
        // index 0 and quietly examine the wrong font.
        ASSERT_TRUE(at.count(c.name)) << c.name;
        EXPECT_STREQ(dpFontGetTypeName(fonts, at[c.name]), c.kind) << c.name;
        EXPECT_EQ(dpFontDictIsEmbedded(doc, fonts[at[c.name]].fontDict), c.embedded) << c.name;
    }
    // The search goes by the font pointer and returns the address of the entry inside the list.
    // With a count of 0 the same list yields nothing.
    EXPECT_EQ(dpFontListFindFont(fonts, count, fonts[1].font), &fonts[1]);
    EXPECT_EQ(dpFontListFindFont(fonts, 0, fonts[1].font), nullptr);

    // The dump: flags 34 give serif then stdencoding, WinAnsi, unicoded.
    char* dump = dpDocDumpFonts(doc);
    ASSERT_NE(dump, nullptr);
    std::string text = dump;
    free(dump);
    size_t line = text.find("Times-Roman(");
    ASSERT_NE(line, std::string::npos) << text;
    // If the line is the last one and has no newline, find returns npos and substr simply takes
    // the rest of the text.
    std::string timesLine = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(timesLine.find(": serif stdencoding (WinAnsi) unicoded"), std::string::npos)
        << timesLine;

    // Ten different special characters keep the first nine.
    DPFont* font = fonts[at["Times-Roman"]].font;
    // The codes run from 'a' to 'j'. The first nine fill the places and 'j' is dropped; adding 'a'
    // once more changes nothing.
    for (uint16_t c = 'a'; c < 'a' + 10; c++) dpFontAddSpecialChar(font, c);
    dpFontAddSpecialChar(font, 'a');
    std::u16string held;
    // A zero marks a place that is not in use, so it is left out.
    for (uint16_t c : font->specialChars)
        if (c) held += char16_t(c);
    EXPECT_EQ(held, u"abcdefghi");
    dpFontAddSpecialChar(nullptr, 'x');
}

}  // namespace
