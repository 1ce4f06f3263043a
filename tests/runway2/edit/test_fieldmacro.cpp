// Header and footer field texts: Bates numbers, page numbers (decimal,
// Roman, the page-number format), counts and dates made from the settings
// record, and the fields of placed galleys refreshed over a page range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpheader.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfieldmacro.h"
#include "runway2/edit/kvnplace.h"
#include "runway2/edit/kvnstamp.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Stops at the terminating zero and turns any unit from 0x80 up into '?', so a wrong character
// shows in a failed comparison. A null text gives "", which GalleyText relies on when there is no
// selection to read.
std::string Ascii(const ichar* text) {
    std::string out;
    for (const ichar* p = text; p && *p; p++) out += *p < 0x80 ? char(*p) : '?';
    return out;
}

// Copies at most DP_HEADER_TEXT_SIZE - 1 units and then writes the zero, so dst must have room for
// DP_HEADER_TEXT_SIZE units and the result is terminated even when src is cut short.
void SetText(ichar* dst, const char16_t* src) {
    size_t i = 0;
    for (; src[i] && i + 1 < DP_HEADER_TEXT_SIZE; i++) dst[i] = ichar(src[i]);
    dst[i] = 0;
}

// A settings record with its character buffer (freed by the caller through
// dpHeaderInfoFree).
DPHeaderInfo Settings() {
    // Zeroed first, so affixes, formats, digits and counters a test does not set read as empty or
    // 0.
    DPHeaderInfo s{};
    s.usedChars = kvnBufferCreateX();
    s.pageNumBase = 1;
    return s;
}

// The buffer's length is in bytes, so it is divided by the unit size, and the units are read by
// count, not up to a zero. A terminator stored with a text would therefore show up here and break
// the exact comparisons. A buffer without data gives "".
std::string Used(DPHeaderInfo& s) {
    std::string out;
    const auto* p = static_cast<const ichar*>(kvnBufferGetData(s.usedChars));
    for (uint64_t i = 0; p && i < kvnBufferGetLength(s.usedChars) / sizeof(ichar); i++)
        out += char(p[i]);
    return out;
}

// The digits are a minimum width filled with zeros, never a limit: 7 in six digits is 000007,
// while 123 in two digits stays 123. The 64-bit row would lose its upper part if the number passed
// through an int32_t.
TEST(FieldMacroTextTest, BatesNumbers) {
    const struct {
        const char* name;
        int32_t digits;
        int64_t number;
        const char16_t* prefix;
        const char16_t* suffix;
        const char* want;
    } cases[] = {
        {"six digits", 6, 7, u"ABC", u"", "ABC000007"},
        {"no digits", 0, 7, u"ABC", u"", "ABC7"},
        {"negative digits read as none", -4, 7, u"ABC", u"", "ABC7"},
        {"digits 1000 clamped to 20", 1000, 7, u"", u"", "00000000000000000007"},
        {"a number beyond 32 bits", 6, 12345678901LL, u"", u"-X", "12345678901-X"},
        {"a number wider than its digits", 2, 123, u"B", u"", "B123"},
    };
    for (const auto& c : cases) {
        // A fresh record for each row, because fieldsChanged and usedChars carry over from one
        // generated text to the next.
        DPHeaderInfo s = Settings();
        s.batesDigits = c.digits;
        s.batesNumber = c.number;
        SetText(s.batesPrefix, c.prefix);
        SetText(s.batesSuffix, c.suffix);
        ichar* text = kvnFieldMacroGenBatesNumber(&s);
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_EQ(Ascii(text), c.want) << c.name;
        EXPECT_EQ(s.fieldsChanged, 1) << c.name;
        // The whole text is recorded, prefix and suffix included, not just the number.
        EXPECT_EQ(Used(s), c.want) << c.name;
        kvnFreeText(text);
        dpHeaderInfoFree(&s);
    }
    EXPECT_EQ(kvnFieldMacroGenBatesNumber(nullptr), nullptr);
}

TEST(FieldMacroTextTest, BatesAffixesWithoutTerminatorStopAtTheirSize) {
    DPHeaderInfo s = Settings();
    // Filled by hand because SetText would put a zero in the last unit. The suffix stays empty and
    // the digits 0, so the number adds just "1" after the prefix.
    for (ichar& c : s.batesPrefix) c = u'P';
    s.batesNumber = 1;
    ichar* text = kvnFieldMacroGenBatesNumber(&s);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Ascii(text), std::string(DP_HEADER_TEXT_SIZE, 'P') + "1");
    kvnFreeText(text);
    dpHeaderInfoFree(&s);
}

// Without a record the number is value + offset: 3 + 10 gives 13, or XIII in format 2 and xiii in
// format 1. With a record, currentPage replaces value: 5 + 10 gives 15 although value is 1.
// Results below 1 fall back to decimal, as 1 - 5 gives -4. A page format counts only with a single
// %d or %i, optionally with a width; otherwise the bare number is the text.
TEST(FieldMacroTextTest, PageNumberTexts) {
    const struct {
        const char* name;
        int32_t value, format, offset;
        bool record;
        int32_t current;
        const char16_t* pageFormat;
        const char* want;
    } cases[] = {
        {"third page, offset 10", 3, 0, 10, false, 0, u"", "13"},
        {"third page, offset 10, ROMAN", 3, 2, 10, false, 0, u"", "XIII"},
        {"third page, offset 10, roman", 3, 1, 10, false, 0, u"", "xiii"},
        {"Roman has no zero", 0, 2, 0, false, 0, u"", "0"},
        {"Roman has no negatives", 1, 1, -5, false, 0, u"", "-4"},
        {"record: page index 4, base 1", 1, 0, 0, true, 5, u"", "5"},
        {"record: Page %d", 1, 0, 0, true, 5, u"Page %d", "Page 5"},
        {"record: %s is not used", 1, 0, 0, true, 5, u"%s", "5"},
        {"record: %% is a percent sign", 1, 0, 0, true, 5, u"%d%%", "5%"},
        {"record: two %d are not used", 1, 0, 0, true, 5, u"%d of %d", "5"},
        {"record: %n is not used", 1, 0, 0, true, 5, u"%n%d", "5"},
        {"record: a lone % at the end", 1, 0, 0, true, 5, u"%d %", "5"},
        {"record: ROMAN in the format", 1, 2, 0, true, 5, u"- %d -", "- V -"},
        {"record: offset", 1, 0, 10, true, 5, u"Page %d", "Page 15"},
        {"record: zero-padded width", 1, 0, 0, true, 5, u"p%03d", "p005"},
        {"record: width pads with spaces", 1, 0, 0, true, 5, u"[%3i]", "[  5]"},
        {"record: left-justified width", 1, 0, 0, true, 5, u"[%-3d]", "[5  ]"},
        {"record: width narrower than the number", 1, 0, 0, true, 1234, u"%2d", "1234"},
        {"record: a precision is not used", 1, 0, 0, true, 5, u"%.3d", "5"},
    };
    for (const auto& c : cases) {
        DPHeaderInfo s = Settings();
        s.currentPage = c.current;
        SetText(s.pageNumFormat, c.pageFormat);
        ichar* text = fieldMacroNumberText(c.value, c.format, c.offset, c.record ? &s : nullptr);
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_EQ(Ascii(text), c.want) << c.name;
        // Without a record nothing can be noted, so s must stay untouched: fieldsChanged 0 and an
        // empty buffer.
        EXPECT_EQ(s.fieldsChanged, c.record ? 1 : 0) << c.name;
        EXPECT_EQ(Used(s), c.record ? c.want : "") << c.name;
        kvnFreeText(text);
        dpHeaderInfoFree(&s);
    }
}

TEST(FieldMacroTextTest, CountsAndDates) {
    DPHeaderInfo s = Settings();
    // Set so that a count wrongly run through the page format would read "Page 117".
    SetText(s.pageNumFormat, u"Page %d");
    // Counts take no page-number format.
    ichar* count = fieldMacroCountText(117, &s);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(Ascii(count), "117");
    EXPECT_EQ(s.fieldsChanged, 1);
    kvnFreeText(count);

    // In the last row each two-character %Y grows to four, so a format that fits its field still
    // makes a text over the limit; the result is then no text at all, not a shortened one.
    const struct {
        const char* name;
        const char* format;
        const char* want;  // none: no text
    } dates[] = {
        {"a year", "%Y", "2023"},
        {"text around it", "Year %Y.", "Year 2023."},
        {"no format", "", nullptr},
        {"a text longer than 100 characters",
         "%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y", nullptr},
    };
    for (const auto& d : dates) {
        // dateFormat holds plain chars, unlike the ichar fields, so SetText does not fit it.
        snprintf(s.dateFormat, sizeof s.dateFormat, "%s", d.format);
        // 14 November 2023 in every time zone.
        ichar* text = fieldMacroDateText(&s, 1700000000);
        if (!d.want) {
            EXPECT_EQ(text, nullptr) << d.name;
        } else {
            ASSERT_NE(text, nullptr) << d.name;
            EXPECT_EQ(Ascii(text), d.want) << d.name;
        }
        kvnFreeText(text);
    }
    // A format filling the whole field without a terminator is read to its
    // size.
    memset(s.dateFormat, 'x', sizeof s.dateFormat);
    ichar* full = fieldMacroDateText(&s, 1700000000);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(Ascii(full), std::string(DP_HEADER_TEXT_SIZE, 'x'));
    kvnFreeText(full);
    EXPECT_EQ(fieldMacroDateText(nullptr, 0), nullptr);
    dpHeaderInfoFree(&s);
}

// Galleys placed on pages, each with text fields over some of their
// characters.
class FieldMacroTest : public AnalyseTest {
protected:
    // Indexed in the order of the Place calls, which matches the page number only when pages are
    // filled in order from 0. The pointers belong to the open document and are not freed here.
    std::vector<DPVisObj*> galleys;  // one per page placed

    void SetUp() override {
        AnalyseTest::SetUp();
        // The font paths must be set before the first Place, which asks for its font by name.
        dpSetFontCachePath(at("fontcache").c_str());
        const char* paths[] = {ZV_SOURCE_DIR "/resources/fonts"};
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    }
    void TearDown() override {
        // The counters are set without naming a document, so they would outlast this test and
        // reach the next one's Doc Num and Doc Count fields.
        hfSetDocCounters(0, 0);
        AnalyseTest::TearDown();
    }

    // A document of `pages` pages.
    void Open(int pages) {
        // The old pointers belong to the previous document. Kept, they would shift the indexes and
        // make Texts() longer than the pages placed.
        galleys.clear();
        ASSERT_NE(
            OpenDoc(Pages(std::vector<std::string>(size_t(pages), ""), "/MediaBox [0 0 600 800]")),
            nullptr);
    }
    // Places the text on the page; each field is {first char, last char,
    // callout name}, with "PageNumFormat" and "PageNumOffset" when given.
    struct Field {
        // Both ends count from 0 and are included: in "P-XX", {2, 3} covers the two X.
        int32_t from, to;
        const char* callout;
        int32_t format = -1, offset = 0;
    };
    // Places the text, then turns each range into a field by setting a callout style on a
    // selection of it. The ranges index the characters of the galley's first line, so a field
    // beyond that line cannot be placed this way.
    void Place(int32_t page, const char16_t* text, const std::vector<Field>& fields) {
        KVNPlaceText b{};
        b.page = page;
        snprintf(b.fontName, sizeof b.fontName, "Arial");
        b.text = reinterpret_cast<const ichar*>(text);
        b.size = 12;
        b.align = 'L';
        // Top, left, bottom, right: 560 points wide, which keeps the longest text here, 24
        // characters at 12 points, on one line.
        b.box = DPRect{760, 20, 560, 580};
        b.fill.space = DP_CS_DEVICE_GRAY;
        b.fill.count = 1;
        ASSERT_EQ(kvnDocPlaceText(doc, &b), 0) << kvnErrorText();
        galleys.push_back(b.galley);
        DPTLine* line = dpGalleyGetTLine(b.galley);
        ASSERT_NE(line, nullptr);
        for (const Field& f : fields) {
            DPDict* style = dpTLFieldCreate(line->page, f.callout);
            ASSERT_NE(style, nullptr);
            // A format of -1 writes neither entry, so an offset given without a format has no
            // effect.
            if (f.format >= 0) {
                ASSERT_EQ(dpDictPutInt(style, "PageNumFormat", f.format), 0);
                ASSERT_EQ(dpDictPutInt(style, "PageNumOffset", f.offset), 0);
            }
            DPTLSelection* sel = dpTLCreateSelection(line, line->chars[f.from], line->chars[f.to]);
            ASSERT_NE(sel, nullptr);
            EXPECT_EQ(dpTLSelectSetField(style, sel), 0);
            free(sel);
        }
    }
    // The galley's text, paragraph breaks left out.
    std::string GalleyText(size_t n) {
        // The selection and its text are separate allocations, both released with free, not with
        // the kvnFreeText used for generated field texts.
        DPTLSelection* all = dpTLSelectGalley(dpGalleyGetTLine(galleys[n]));
        ichar* text = all ? dpTLSelectGetText(all) : nullptr;
        free(all);
        std::string out = Ascii(text);
        free(text);
        std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
        return out;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (size_t i = 0; i < galleys.size(); i++) out.push_back(GalleyText(i));
        return out;
    }
};

// first and last are page indexes from 0, both included, and a last of -1 runs to the end. Each
// row lists all four galleys, so pages outside the range are checked to keep "XX". Page index 2
// with offset 10 is 3 + 10, hence XIII. With a record both refreshed pages read "Page 5", since
// the number comes from currentPage and not from the page the field is on.
TEST_F(FieldMacroTest, PageNumbersOverAPageRange) {
    using Texts4 = std::vector<std::string>;
    const struct {
        const char* name;
        int32_t format, offset;
        bool record;
        const char16_t* pageFormat;
        int32_t first, last;
        Texts4 want;
    } cases[] = {
        {"every page, offset 10", 0, 10, false, u"", 0, -1, {"P-11", "P-12", "P-13", "P-14"}},
        {"from the third page, ROMAN",
         2,
         10,
         false,
         u"",
         2,
         -1,
         {"P-XX", "P-XX", "P-XIII", "P-XIV"}},
        {"two pages with a record",
         0,
         0,
         true,
         u"Page %d",
         0,
         1,
         {"P-Page 5", "P-Page 5", "P-XX", "P-XX"}},
        {"a range past the end refreshes nothing",
         0,
         0,
         false,
         u"",
         9,
         -1,
         {"P-XX", "P-XX", "P-XX", "P-XX"}},
    };
    for (const auto& c : cases) {
        // Reopened for each row because a refresh overwrites the "XX" that the next row expects to
        // find.
        Open(4);
        for (int32_t p = 0; p < 4; p++) Place(p, u"P-XX", {{2, 3, "PageNum", c.format, c.offset}});
        DPHeaderInfo s = Settings();
        s.currentPage = 5;
        SetText(s.pageNumFormat, c.pageFormat);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(fieldMacroReplaceFields(doc, c.record ? &s : nullptr, 0, c.first, c.last), 0)
            << c.name << ": " << kvnErrorText();
        EXPECT_EQ(Texts(), c.want) << c.name;
        dpHeaderInfoFree(&s);
    }
}

TEST_F(FieldMacroTest, BatesCountsAndOtherFields) {
    Open(3);
    // "B:XX C:XX N:XX D:XX F:XX"
    Place(0, u"B:XX C:XX N:XX D:XX F:XX",
          {{2, 3, "Bates Macro"},
           {7, 8, "Page Count Macro"},
           {12, 13, "Doc Num Macro"},
           {17, 18, "Doc Count Macro"},
           {22, 23, "Footer"}});
    // The document number comes first, then the count: the N field becomes 2 and the D field 5.
    hfSetDocCounters(2, 5);
    DPHeaderInfo s = Settings();
    s.batesDigits = 6;
    s.batesNumber = 7;
    SetText(s.batesPrefix, u"ABC");
    // Must not show in the C field, since counts ignore the page-number format.
    SetText(s.pageNumFormat, u"Page %d");
    ASSERT_EQ(fieldMacroReplaceFields(doc, &s, 0, 0, -1), 0) << kvnErrorText();
    // The page count leaves out one page: the stamping's scratch page.
    EXPECT_EQ(GalleyText(0), "B:ABC000007 C:2 N:2 D:5 F:XX");
    EXPECT_EQ(s.fieldsChanged, 1);
    // The fields stay fields: a second refresh replaces the new texts.
    s.batesNumber = 8;
    // Only the document number moves, so N changes to 3 while D stays 5.
    hfSetDocCounters(3, 5);
    ASSERT_EQ(fieldMacroReplaceFields(doc, &s, 0, 0, -1), 0) << kvnErrorText();
    EXPECT_EQ(GalleyText(0), "B:ABC000008 C:2 N:3 D:5 F:XX");
    // Searched and not compared whole, because the buffer gathers texts over both refreshes: the
    // first Bates number is still there after the second.
    const std::string used = Used(s);
    EXPECT_NE(used.find("ABC000007"), std::string::npos);
    EXPECT_NE(used.find("ABC000008"), std::string::npos);
    dpHeaderInfoFree(&s);
    // Without a record the Bates field stays as it is.
    ASSERT_EQ(fieldMacroReplaceFields(doc, nullptr, 0, 0, -1), 0) << kvnErrorText();
    // The missing record is no error: the call returns 0 and the Bates text from the last refresh
    // stays. A missing document, below, is one.
    EXPECT_EQ(GalleyText(0), "B:ABC000008 C:2 N:3 D:5 F:XX");
    EXPECT_NE(fieldMacroReplaceFields(nullptr, nullptr, 0, 0, -1), 0);
}

}  // namespace
