// Shared fixture of the page-analysis tests: documents made from content
// streams by test code, opened as runway documents, and the words of their
// pages as text.
#pragma once

#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

class AnalyseTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;

    void TearDown() override {
        for (KVNPage* p : held) kvnPageRelease(p);
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }

    // A document of one page per content stream; its fonts: F1 Helvetica,
    // F2 Times-Roman, F3 Courier, F4 Helvetica-Bold (not embedded: their
    // glyphs cannot be drawn), F5 LiberationSans embedded. `pageKeys` go into
    // every page dictionary (a MediaBox of 0 0 300 300 unless they give one).
    static std::string Pages(const std::vector<std::string>& contents,
                             const std::string& pageKeys = "") {
        PdfBuild b;
        const int first = 10;
        std::string kids;
        for (size_t i = 0; i < contents.size(); i++)
            kids += std::to_string(first + 2 * i) + " 0 R ";
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(contents.size()) + " >>";
        b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        b.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
        b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
        b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>";
        b.objects[7] =
            "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans "
            "/Encoding /WinAnsiEncoding /FontDescriptor 8 0 R >>";
        b.objects[8] =
            "<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 "
            "/FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 900 "
            "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 9 0 R >>";
        const std::string program = readTextFile(std::string(ZV_SOURCE_DIR) +
                                                 "/resources/fonts/LiberationSans-Regular.ttf");
        b.objects[9] = PdfBuild::stream("/Length1 " + std::to_string(program.size()), program);
        const std::string box =
            pageKeys.find("/MediaBox") == std::string::npos ? " /MediaBox [0 0 300 300]" : "";
        for (size_t i = 0; i < contents.size(); i++) {
            const int n = first + 2 * int(i);
            b.objects[n] =
                "<< /Type /Page /Parent 2 0 R" + box + " " + pageKeys +
                " /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R /F5 7 0 R >> >>"
                " /Contents " +
                std::to_string(n + 1) + " 0 R >>";
            b.objects[n + 1] = PdfBuild::stream("", contents[i]);
        }
        return b.classic();
    }

    KVNDoc* OpenDoc(const std::string& bytes, uint32_t features = KVN_DOC_FEATURES_DEFAULT) {
        for (KVNPage* p : held) kvnPageRelease(p);
        held.clear();
        kvnDocFree(doc);
        writeTextFile(at("doc.pdf"), bytes);
        doc = kvnDocCreate(runway, at("doc.pdf").c_str(), features);
        EXPECT_NE(doc, nullptr) << kvnErrorText();
        if (doc) kvnDocSetFeatures(doc, features, doc->xFeatures);
        return doc;
    }

    // A page held until the test ends.
    KVNPage* Page(int32_t index) {
        KVNPage* page = kvnDocGetPage(doc, index);
        EXPECT_NE(page, nullptr) << kvnErrorText();
        if (page) held.push_back(page);
        return page;
    }

    // The page's word list as the analysis builds it: fonts scanned first.
    KVNPage* BuiltPage(int32_t index = 0) {
        KVNPage* page = Page(index);
        if (!page) return nullptr;
        EXPECT_EQ(kvnDocScanPageFonts(doc, index), 0) << kvnErrorText();
        docComputeFontStats(doc);
        EXPECT_EQ(pageBuildWordList(page, 0), 0) << kvnErrorText();
        return page;
    }

    // A word's text in UTF-8 with gap spaces as '_'.
    static std::string Text(const Word& w) {
        std::string out;
        for (const ichar* p = w.text; p && *p; p++) {
            if (*p == 0xE001)
                out += '_';
            else if (*p < 0x80)
                out += char(*p);
            else
                out += '?';
        }
        return out;
    }

    static std::vector<std::string> Texts(KVNPage* page) {
        std::vector<std::string> out;
        for (uint64_t i = 0; page && i < page->geometry.wordCount; i++)
            out.push_back(Text(page->geometry.words[i]));
        return out;
    }

private:
    std::vector<KVNPage*> held;
};
