// Translation import and its flight check on test-made pages: the reader's
// line ends, the plain-text decoder, the audit per font and weight, the
// import of changed and unchanged paragraphs, ids the document lacks, font
// problems stopping or not stopping the import, bad files, and the engine
// options put back on every way out.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptranslate.h"
#include "dpd/text/dptranslateflightcheck.h"
#include "dpd/text/dptranslateimport.h"
#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"
#include "tests/dpd/text/galleyfittest.h"
#include "tests/testutil.h"

namespace {

std::string Shipped() { return std::string(ZV_SOURCE_DIR) + "/resources/transXML.cfg"; }

// Pages already hold their lines; a page without any is refused.
int refusePage(void*, int32_t) { return KVN_ERR_NOT_AVAILABLE; }

struct Reported {
    std::vector<std::string> names;
};

void collect(const DPFontAudit*, const char* name, const char*, const uint16_t*, void* user) {
    static_cast<Reported*>(user)->names.push_back(name);
}

class TranslateImportTest : public GalleyFitTest {
protected:
    // "Hello world" in one galley, set in an embedded face (so that the
    // flight check finds its letters), exported through the shipped
    // template: the paragraph's field id.
    int32_t MakeExported() { return MakeExported({{{72, 700, "Hello"}, {120, 700, "world"}}}); }
    // The same for words on lines 14 apart, one galley, each line but the
    // last ended as a paragraph of its own when `paras` is set.
    int32_t MakeExported(const std::vector<Word>& words, bool paras = false,
                         bool keepLigatures = false) {
        extraObjects_[40] = dejaVuProgram();
        Make({words}, {}, embeddedFont("TestSans", 40));
        if (paras) {
            std::vector<DPTLine*> lines = Lines(Galleys(pages[0])[0]);
            for (size_t i = 0; i + 1 < lines.size(); i++) EndPara(lines[i]);
        }
        for (DPPage* p : pages) EXPECT_EQ(tlwEndChains(p), 0);
        DPTranslate* t = dpTranslateOpen(doc, at("out.xml").c_str(), Shipped().c_str(), 0);
        EXPECT_NE(t, nullptr) << kvnErrorText();
        if (!t) return -1;
        dpTranslateSetLigatures(t, keepLigatures ? 1 : 0);
        EXPECT_EQ(dpTranslateExport(t, 0, 1), 0) << kvnErrorText();
        dpTranslateEnd(t);
        return dpTextGetFID(FirstLine()->chars[0]);
    }
    DPTLine* FirstLine() { return Galleys(pages[0])[0]->firstLine; }
    // The chain's text.
    std::string Words() {
        std::string out;
        for (DPTLine* l = FirstLine(); l; l = l->next) out += Text(l);
        return out;
    }
    // The same with "|" for each paragraph break and "/" for each forced
    // line break.
    std::string Paras() {
        std::string out;
        for (DPTLine* l = FirstLine(); l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) {
                int u = dpTLGetUnichar(l, i);
                if (dpTextIsParaBreak(l->chars[i]))
                    out += '|';
                else if (dpTextIsBreak(l->chars[i]))
                    out += '/';
                else if (u >= 32 && u < 127)
                    out += char(u);
            }
        return out;
    }
    // The field id of the first char of each line.
    std::vector<int32_t> LineIds() {
        std::vector<int32_t> out;
        for (DPTLine* l = FirstLine(); l; l = l->next)
            if (l->count) out.push_back(dpTextGetFID(l->chars[0]));
        return out;
    }

    // A file of one story, one paragraph per (id, content).
    std::string Write(const std::vector<std::pair<std::string, std::string>>& paras,
                      const std::string& name = "in.xml") {
        std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<DOC>\n<STORY>\n";
        for (const auto& [id, content] : paras) xml += "<p id=\"" + id + "\">" + content + "</p>\n";
        xml += "</STORY>\n</DOC>\n";
        writeTextFile(at(name), xml);
        return at(name);
    }

    DPTranslateImportSettings Settings() {
        DPTranslateImportSettings s{};
        s.doc = doc;
        snprintf(s.templatePath, sizeof s.templatePath, "%s", Shipped().c_str());
        s.pageOps = &ops_;
        s.reportFont = collect;
        s.userData = &reported;
        return s;
    }
    int Import(const std::string& path, DPTranslateImportSettings* given = nullptr) {
        DPTranslateImportSettings s = given ? *given : Settings();
        int rc = dpTranslateImportFile(&s, path.c_str());
        imported = s.importedParas;
        return rc;
    }

    // The audit of a file as the import's check sees it.
    DPTranslate* Checked(const std::string& path, int* rc) {
        DPTranslate* t = dpTranslateBegin(doc, nullptr, Shipped().c_str(), nullptr, 1);
        EXPECT_NE(t, nullptr);
        snprintf(t->importPath, sizeof t->importPath, "%s", path.c_str());
        *rc = dpTranslateCheckImport(t);
        return t;
    }

    DPTranslatePageOps ops_{refusePage, nullptr, nullptr, nullptr};
    Reported reported;
    int32_t imported = 0;
};

std::string Span(const std::string& font, const std::string& text) {
    return "<span style=\"font-family:" + font + ";\">" + text + "</span>";
}

// Line ends between words keep the words apart; next to markup or blanks
// they go. Other control bytes go everywhere.
TEST_F(TranslateImportTest, ReaderLineEnds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>one\r\ntwo</p>", "<p>one two</p>"},
        {"<p>one\n\n\ntwo</p>", "<p>one two</p>"},
        {"<p>one \ntwo</p>\n<p>x</p>", "<p>one two</p><p>x</p>"},
        {"<p>\none\x01two\t\n</p>", "<p>onetwo\t</p>"},
        {"\n", ""},
    };
    const std::string path = at("reader.xml");
    for (const auto& c : cases) {
        writeTextFile(path, c.in);
        size_t n = 0;
        char* got = loadTranslationXMLFile(path.c_str(), &n);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got, n), c.out) << c.in;
        free(got);
    }
    EXPECT_EQ(loadTranslationXMLFile((path + ".none").c_str(), nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
}

// Ids from 1 to 2^31 - 1 only.
TEST(TranslateReader, ElementIds) {
    const struct {
        const char* xml;
        int32_t id;
    } cases[] = {
        {"<p id=\"7\"/>", 7},           {"<P ID=\"2147483647\"/>", INT32_MAX},
        {"<p Id=\"2147483648\"/>", -1}, {"<p id=\"99999999999999999999\"/>", -1},
        {"<p id=\"-3\"/>", -1},         {"<p id=\"0\"/>", -1},
        {"<p id=\"12x\"/>", -1},        {"<p/>", -1},
    };
    for (const auto& c : cases) {
        std::string text = c.xml;
        EzxmlNode* node = ezxml_parse_str(text.data(), text.size());
        EXPECT_EQ(translateElementId(node), c.id) << c.xml;
        ezxml_release(node);
    }
}

// The plain-text form, decoded through the import template of the record
// (codes for paragraphs and fonts) into the record template's markup.
TEST_F(TranslateImportTest, PlainTextDecoder) {
    Make({{{72, 700, "Hello"}}});
    writeTextFile(at("import.cfg"),
                  "VANDU PREFS\nOWNER:TARVO\nVERSION:100\n\n"
                  "[PARA MARKUP]\nStart=;\nPrefix={p;\nSuffix=};\n[-- END --]\n"
                  "[FONT MARKUP]\nStart=;\nPrefix={f;\nSuffix=};\n[-- END --]\n");
    DPTranslate* t = dpTranslateBegin(doc, nullptr, Shipped().c_str(), nullptr, 1);
    ASSERT_NE(t, nullptr);
    snprintf(t->importTemplatePath, sizeof t->importTemplatePath, "%s", at("import.cfg").c_str());
    char* xml = translatePlainTextDecode(t,
                                         "junk 1D00D1{P7} Hello {F1}world{p8}a<b{F9}c\n"
                                         "1FONTS2\n0001Arial9F 0002Other9F");
    ASSERT_NE(xml, nullptr) << kvnErrorText();
    // A new paragraph closes the one before with its font; an id the table
    // lacks opens no font; "<" goes through the char map.
    EXPECT_EQ(std::string(xml),
              "<p id=\"7\">Hello <span style=\"font-family:Arial;\">world</span></p>"
              "<p id=\"8\">a&lt;bc</p>");
    free(xml);
    EXPECT_EQ(t->fontLutCount, 2);
    // The codes' failures.
    EXPECT_EQ(translatePlainTextDecode(t, "1D00D1 text without fonts"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "Missing font table in translation file");
    EXPECT_EQ(translatePlainTextDecode(t, "1FONTS2 1D00D1"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_INVALID_DATA);
    dpTranslateEnd(t);
}

// One audit entry per font and weight; a font the rules say to ignore is
// never reported; no text, no audit.
TEST_F(TranslateImportTest, FlightCheckEntries) {
    Make({{{72, 700, "Hello"}}});
    ASSERT_EQ(dpReplaceDictPut(doc, "SkippedFontQ", "(ignore)", nullptr), 0);
    const struct {
        const char* content;
        std::vector<std::string> entries;  // name, missing chars, chars tested
    } cases[] = {
        {"<span style=\"font-family:NoSuchFontQ;\">ab<strong>cd</strong></span>",
         {"NoSuchFontQ ab|ab", "NoSuchFontQ cd|cd"}},
        // Blanks are marked too; the font layer never counts them missing.
        {"<span style=\"font-family:NoSuchFontQ;\">a b</span><span "
         "style=\"font-family:NoSuchFontQ;\">ba&#x2011;</span>",
         {"NoSuchFontQ -ab| -ab"}},
        {"<span style=\"font-family:SkippedFontQ;\">xyz</span>", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        int rc = -1;
        DPTranslate* t = Checked(Write({{"5", c.content}}), &rc);
        std::vector<std::string> got;
        int32_t count = 0;
        DPFontAudit* audit = transGetFontAudit(t, &count);
        for (int32_t i = 0; i < count; i++) {
            std::string entry = std::string(fontAuditGetName(audit, i)) + " ";
            for (const uint16_t* m = fontAuditGetMissingChars(audit, i); m && *m; m++)
                entry += char(*m);
            entry += "|";
            for (const uint16_t* m = audit[i].testedChars; m && *m; m++) entry += char(*m);
            got.push_back(entry);
        }
        EXPECT_EQ(got, c.entries) << c.content;
        EXPECT_EQ(rc, c.entries.empty() ? 0 : DP_ERR_FONT_PROBLEMS) << c.content;
        if (rc) {
            EXPECT_STREQ(kvnErrorText(), "Font problems detected");
        }
        EXPECT_EQ(fontAuditHasProblems(audit, t->fontAuditEntries), c.entries.empty() ? 0 : 1);
        if (c.entries.empty()) {
            EXPECT_EQ(audit, nullptr);
        }
        dpTranslateEnd(t);
    }
}

// The unchanged export leaves the paragraph as it stands (its word gap is
// no char, so a replace would show); changed text replaces it.
TEST_F(TranslateImportTest, ImportsParagraphs) {
    int32_t id = MakeExported();
    ASSERT_GT(id, 0);
    const std::string before = Words();
    ASSERT_EQ(Import(at("out.xml")), 0) << kvnErrorText();
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(Words(), before);
    ASSERT_EQ(Import(Write({{std::to_string(id), Span("TestSans", "Hallo Welt")}})), 0)
        << kvnErrorText();
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(Words(), "Hallo Welt");
}

// A file written with ligatures kept holds the chars the export would
// otherwise spell out, not only ligatures (here "…", U+2026, not "..."):
// unchanged, such a paragraph is still left as it stands.
TEST_F(TranslateImportTest, UnchangedWithCharsKept) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        ASSERT_GT(MakeExported({{72, 700, "Wait\\205"}, {130, 700, "what"}}, false, keep), 0);
        const std::string file = readTextFile(at("out.xml"));
        EXPECT_EQ(file.find("\xE2\x80\xA6") != std::string::npos, keep);
        const std::string before = Words();
        ASSERT_EQ(Import(at("out.xml")), 0) << kvnErrorText();
        EXPECT_EQ(imported, 1);
        // A replace would have put a space char where the gap is.
        EXPECT_EQ(Words(), before);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
    }
}

// A field's run can start with the break that ends the paragraph before,
// when that break carries the next paragraph's id (as the tagging of some
// documents leaves it): the import keeps the break, so the paragraphs stay
// two.
TEST_F(TranslateImportTest, LeadingBreakOfTheRunStays) {
    ASSERT_GT(
        MakeExported(
            {{72, 700, "Hello"}, {120, 700, "world"}, {72, 686, "Second"}, {132, 686, "line"}},
            true),
        0);
    // The word gaps of the made lines are no chars.
    ASSERT_EQ(Paras(), "Helloworld|Secondline|");
    std::vector<DPTLine*> lines = Lines(Galleys(pages[0])[0]);
    ASSERT_EQ(lines.size(), 2u);
    DPVisObj* brk = lines[0]->chars[lines[0]->count - 1];
    ASSERT_TRUE(dpTextIsParaBreak(brk));
    DPVisObj* second = lines[1]->chars[0];
    const int32_t id = dpTextGetFID(second);
    ASSERT_GT(id, 0);
    ASSERT_NE(dpTextGetFID(lines[0]->chars[0]), id);
    DPTLSelection* one = dpTLCreateSelection(lines[0], brk, brk);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(dpTLSelectSetField(dpTextGetField(second), one), 0);
    free(one);
    ASSERT_EQ(dpTextGetFID(brk), id);
    ASSERT_EQ(Import(Write({{std::to_string(id), Span("TestSans", "Other text")}})), 0)
        << kvnErrorText();
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(Paras(), "Helloworld|Other text|");
}

// List paragraphs with list detection on: the LI elements of a UL become
// list paragraphs of level 1, those of a UL inside it level 2; a P after
// the list leaves it.
TEST_F(TranslateImportTest, ListLevelsFromUL) {
    ASSERT_GT(
        MakeExported({{72, 700, "One"}, {72, 686, "Two"}, {72, 672, "Three"}, {72, 658, "Four"}},
                     true),
        0);
    std::vector<int32_t> ids = LineIds();
    ASSERT_EQ(ids.size(), 4u);
    const int bullets = dpGetDoBullets();
    const std::string font = dpGetDefaultFontName() ? dpGetDefaultFontName() : "";
    dpSetDoBullets(1);
    // The first list level takes its bullet from the default font.
    dpSetDefaultFontName("TestSans");
    auto li = [&](int i, const char* text) {
        return "<LI id=\"" + std::to_string(ids[size_t(i)]) + "\">" + Span("TestSans", text) +
               "</LI>";
    };
    writeTextFile(at("list.xml"), "<DOC><STORY><UL>" + li(0, "Uno") + li(1, "Dos") + "<UL>" +
                                      li(2, "Tres") + "</UL></UL><P id=\"" +
                                      std::to_string(ids[3]) + "\">" + Span("TestSans", "Cuatro") +
                                      "</P></STORY></DOC>");
    const int rc = Import(at("list.xml"));
    std::vector<std::pair<int, int>> levels;
    for (DPTLine* l = FirstLine(); l; l = l->next) {
        if (!l->count) continue;
        DPDict* para = dpTLGetParaDict(l, nullptr);
        levels.emplace_back(dpStyleGetInt(para, "ListType"), dpStyleGetInt(para, "ListLevel"));
    }
    const std::string words = Words();
    dpSetDoBullets(bullets);
    dpSetDefaultFontName(font.c_str());
    ASSERT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(imported, 4);
    EXPECT_EQ(levels, (std::vector<std::pair<int, int>>{{2, 1}, {2, 1}, {2, 2}, {0, 0}}));
    EXPECT_NE(words.find("Uno"), std::string::npos) << words;
    EXPECT_NE(words.find("Cuatro"), std::string::npos) << words;
}

// "<BR/>" between two words puts a forced line break between them: the
// first word ends its line, the paragraph goes on.
TEST_F(TranslateImportTest, BrIsAForcedBreak) {
    int32_t id = MakeExported();
    ASSERT_GT(id, 0);
    ASSERT_EQ(Import(Write({{std::to_string(id), Span("TestSans", "Hallo<BR/>Welt")}})), 0)
        << kvnErrorText();
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(Paras(), "Hallo/Welt|");
    std::vector<std::string> lines;
    for (DPTLine* l = FirstLine(); l; l = l->next)
        if (l->count) lines.push_back(Text(l));
    EXPECT_EQ(lines, (std::vector<std::string>{"Hallo", "Welt"}));
}

// A translation too long for its galley (which may not grow while the
// import runs) is shrunk by the import's autofit only when autofit was
// asked for and the galley has no fitting of its own.
TEST_F(TranslateImportTest, AutofitOnlyWhenAsked) {
    int32_t id = MakeExported();
    ASSERT_GT(id, 0);
    DPAutofitParams fit;
    dpTLAutofitInitParams(&fit);
    fit.doShrink = fit.shrinkFonts = 1;
    const struct {
        const char* text;
        bool asked;
        bool own;  // the galley has autofit of its own (stretching only)
    } cases[] = {
        {"Hello worlds!", false, false},
        {"Hallo Welten!", true, false},
        {"Hallo Weltall!", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.own) {
            DPDict* galley = dpGalleyGetDict(Galleys(pages[0])[0]);
            ASSERT_NE(galley, nullptr);
            ASSERT_EQ(dpDictPutInt(galley, "DoStretch", 1), 0);
            ASSERT_EQ(dpDictPutInt(galley, "DoShrink", 0), 0);
        }
        DPTranslateImportSettings s = Settings();
        s.autofit = c.asked ? &fit : nullptr;
        ASSERT_EQ(Import(Write({{std::to_string(id), Span("TestSans", c.text)}}), &s), 0)
            << kvnErrorText();
        EXPECT_EQ(imported, 1);
        std::vector<std::string> lines;
        for (DPTLine* l = FirstLine(); l; l = l->next)
            if (l->count) lines.push_back(Text(l));
        const float size = dpTextGetFontSize(FirstLine()->chars[0]);
        if (c.asked && !c.own) {
            EXPECT_LT(size, 12);
            EXPECT_EQ(lines, std::vector<std::string>{"Hallo Welten!"});
        } else {
            EXPECT_NEAR(size, 12, 0.01);
            EXPECT_EQ(dpTLChainGetFitState(FirstLine(), nullptr), 1) << "overset";
        }
    }
}

// Ids the document lacks, or that are no field id at all, change nothing.
TEST_F(TranslateImportTest, UnknownIdsChangeNothing) {
    ASSERT_GT(MakeExported(), 0);
    const std::string before = Words();
    for (const char* id : {"999999", "2147483648", "4294967297", "-1", "x"}) {
        ASSERT_EQ(Import(Write({{id, Span("TestSans", "Other text")}})), 0) << id;
        EXPECT_EQ(imported, 0) << id;
        EXPECT_EQ(Words(), before) << id;
    }
}

// A character no face shows stops the import before anything changes,
// unless the flight check is to be ignored.
TEST_F(TranslateImportTest, FontProblems) {
    int32_t id = MakeExported();
    const std::string before = Words();
    std::string file = Write({{std::to_string(id), Span("TestSans", "Hallo &#xE123;")}});
    ASSERT_EQ(Import(file), DP_ERR_FONT_PROBLEMS);
    EXPECT_STREQ(kvnErrorText(), "Flightcheck font issues detected");
    EXPECT_EQ(reported.names, std::vector<std::string>{"TestSans"});
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(Words(), before);
    DPTranslateImportSettings s = Settings();
    s.ignoreFlightCheck = 1;
    ASSERT_EQ(Import(file, &s), 0) << kvnErrorText();
    EXPECT_EQ(imported, 1);
}

// Markup meant to hurt, through the whole import: a colour of 50 digits
// and a style attribute of 1 MB (its family cut) import without harm; a
// file of 100,000 nested spans is refused by the reader before anything
// changes.
TEST_F(TranslateImportTest, HostileMarkup) {
    int32_t id = MakeExported();
    ASSERT_GT(id, 0);
    DPTranslateImportSettings s = Settings();
    s.ignoreFlightCheck = 1;
    const std::string style = "color:#" + std::string(50, '7') +
                              ";font-family:" + std::string(1 << 20, 'Q') + ";font-size:1" +
                              std::string(50, '0') + "e300pt;";
    ASSERT_EQ(
        Import(Write({{std::to_string(id), "<span style=\"" + style + "\">Hallo</span>"}}), &s), 0)
        << kvnErrorText();
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(Words(), "Hallo");
    std::string deep;
    for (int i = 0; i < 100000; i++) deep += "<span>";
    deep += "x";
    for (int i = 0; i < 100000; i++) deep += "</span>";
    EXPECT_EQ(Import(Write({{std::to_string(id), deep}}), &s), KVN_ERR_SYNTAX);
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(Words(), "Hallo");
}

// Bad files and settings fail with their codes, change nothing and leave
// the engine's options as they were.
TEST_F(TranslateImportTest, BadInput) {
    ASSERT_GT(MakeExported(), 0);
    const std::string before = Words();
    const std::string bad = at("bad.xml");
    const struct {
        const char* name;
        std::string bytes;
        int code;
        std::string message;  // how the message starts
    } cases[] = {
        // Nothing is left once the bytes before the first "<" go.
        {"not XML", "this is no translation", KVN_ERR_SYNTAX,
         "XML Parse Error: no root element\rin file " + bad},
        {"BOM only", "\xEF\xBB\xBF", KVN_ERR_SYNTAX,
         "XML Parse Error: no root element\rin file " + bad},
        {"broken", "<DOC><STORY><p id=\"1\">x</STORY>", KVN_ERR_SYNTAX, "XML Parse Error: "},
        {"plain form, no font table", "1D00D1 Hello", KVN_ERR_NOT_EXIST,
         "Missing font table in translation file"},
        // No import template is given for the plain-text form.
        {"plain form", "1D00D1 Hello\n1FONTS2\n0000TestSans9F", KVN_ERR_OPEN_FAILED, ""},
    };
    dpSetTranslateMode(0);
    const int columns = dpGetDoColumns(), grow = dpGetGalleyCanGrow();
    for (const auto& c : cases) {
        writeTextFile(bad, c.bytes);
        EXPECT_EQ(Import(bad), c.code) << c.name;
        EXPECT_EQ(std::string(kvnErrorText()).substr(0, c.message.size()), c.message) << c.name;
        EXPECT_EQ(Words(), before) << c.name;
        EXPECT_EQ(dpGetTranslateMode(), 0) << c.name;
        EXPECT_EQ(dpGetDoColumns(), columns) << c.name;
        EXPECT_EQ(dpGetGalleyCanGrow(), grow) << c.name;
    }
    // The parser's reason, then the file on a line of its own.
    writeTextFile(bad, "<DOC><STORY><p id=\"1\">x</STORY>");
    Import(bad);
    EXPECT_NE(std::string(kvnErrorText()).find("\rin file " + bad), std::string::npos)
        << kvnErrorText();
    EXPECT_EQ(Import(at("none.xml")), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(std::string(kvnErrorText()).substr(0, at("none.xml").size()), at("none.xml"));
    // The check without a file to read.
    DPTranslate* t = dpTranslateBegin(doc, nullptr, Shipped().c_str(), nullptr, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dpTranslateCheckImport(t), DP_ERR_FONT_PROBLEMS);
    EXPECT_STREQ(kvnErrorText(), "Import system uninitialised");
    dpTranslateEnd(t);
    EXPECT_EQ(dpTranslateCheckImport(nullptr), DP_ERR_FONT_PROBLEMS);
    DPTranslateImportSettings s = Settings();
    memset(s.missingFont, 'M', 128);
    EXPECT_EQ(Import(at("out.xml"), &s), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(imported, 0);
}

}  // namespace
