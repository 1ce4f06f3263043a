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
#include "dpd/text/dptlfield.h"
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
    int32_t MakeExported() {
        extraObjects_[40] = dejaVuProgram();
        Make({{{72, 700, "Hello"}, {120, 700, "world"}}}, {}, embeddedFont("TestSans", 40));
        for (DPPage* p : pages) EXPECT_EQ(tlwEndChains(p), 0);
        DPTranslate* t = dpTranslateOpen(doc, at("out.xml").c_str(), Shipped().c_str(), 0);
        EXPECT_NE(t, nullptr) << kvnErrorText();
        if (!t) return -1;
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

// Bad files and settings fail with their codes, change nothing and leave
// the engine's options as they were.
TEST_F(TranslateImportTest, BadInput) {
    ASSERT_GT(MakeExported(), 0);
    const std::string before = Words();
    const struct {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"not XML", "this is no translation", KVN_ERR_SYNTAX},
        {"BOM only", "\xEF\xBB\xBF", KVN_ERR_SYNTAX},
        {"broken", "<DOC><STORY><p id=\"1\">x</STORY>", KVN_ERR_SYNTAX},
        {"plain form, no font table", "1D00D1 Hello", KVN_ERR_NOT_EXIST},
        // No import template is given for the plain-text form.
        {"plain form", "1D00D1 Hello\n1FONTS2\n0000TestSans9F", KVN_ERR_OPEN_FAILED},
    };
    dpSetTranslateMode(0);
    const int columns = dpGetDoColumns(), grow = dpGetGalleyCanGrow();
    for (const auto& c : cases) {
        writeTextFile(at("bad.xml"), c.bytes);
        EXPECT_EQ(Import(at("bad.xml")), c.code) << c.name;
        EXPECT_EQ(Words(), before) << c.name;
        EXPECT_EQ(dpGetTranslateMode(), 0) << c.name;
        EXPECT_EQ(dpGetDoColumns(), columns) << c.name;
        EXPECT_EQ(dpGetGalleyCanGrow(), grow) << c.name;
    }
    EXPECT_EQ(Import(at("none.xml")), KVN_ERR_OPEN_FAILED);
    DPTranslateImportSettings s = Settings();
    memset(s.missingFont, 'M', 128);
    EXPECT_EQ(Import(at("out.xml"), &s), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(imported, 0);
}

}  // namespace
