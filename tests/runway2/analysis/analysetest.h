// Shared fixture of the page-analysis tests: documents made from content
// streams by test code, opened as runway documents, and the words of their
// pages as text.
#pragma once

#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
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
    // glyphs cannot be drawn), F5 LiberationSans embedded; F6 Helvetica with every
    // code 500 wide whose codes 0xC8 to 0xCB read as Hebrew shin, lamed, vav
    // and final mem (in the resources only of pages that use it). `pageKeys` go into
    // every page dictionary (a MediaBox of 0 0 300 300 unless they give one).
    static std::string Pages(const std::vector<std::string>& contents,
                             const std::string& pageKeys = "") {
        PdfBuild b;
        const int first = 12;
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
        std::string widths;
        for (int code = 32; code <= 203; code++) widths += " 500";
        b.objects[10] =
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 203 "
            "/Widths [" +
            widths + " ] /ToUnicode 11 0 R >>";
        b.objects[11] = PdfBuild::stream(
            "",
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "1 begincodespacerange <00> <FF> endcodespacerange\n"
            "1 beginbfrange <20> <7E> <0020> endbfrange\n"
            "4 beginbfchar <C8> <05E9> <C9> <05DC> <CA> <05D5> <CB> <05DD> endbfchar\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end");
        const std::string box =
            pageKeys.find("/MediaBox") == std::string::npos ? " /MediaBox [0 0 300 300]" : "";
        for (size_t i = 0; i < contents.size(); i++) {
            const int n = first + 2 * int(i);
            const std::string hebrew =
                contents[i].find("/F6 ") != std::string::npos ? " /F6 10 0 R" : "";
            b.objects[n] =
                "<< /Type /Page /Parent 2 0 R" + box + " " + pageKeys +
                " /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R /F5 7 0 R" +
                hebrew +
                " >> >>"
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

    // An empty 600 x 800 page with its (empty) galley information, its lines
    // counted as built, for galleys made by hand.
    KVNPage* EmptyGalleyPage(uint32_t features = KVN_DOC_FEATURES_DEFAULT) {
        OpenDoc(Pages({""}, "/MediaBox [0 0 600 800]"), features);
        KVNPage* page = Page(0);
        if (!page) return nullptr;
        if (!page->galleyInfo) {
            EXPECT_EQ(ginfoCreate(page), 0);
        }
        page->linesBuilt = 1;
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

    // A new galley of the page over the box, appended to its galley array:
    // one paragraph per entry of `paras`, each a line over its share of the
    // box, made by makeLine(line box, entry).
    template <class Entry, class MakeLine>
    static Galley* AddBoxGalley(KVNPage* page, DPRect box, const std::vector<Entry>& paras,
                                MakeLine makeLine) {
        auto* g = reinterpret_cast<Galley*>(dItemCreate(KVN_DITEM_GALLEY, page));
        EXPECT_NE(g, nullptr);
        if (!g) return nullptr;
        g->item.box = box;
        const float h = (box.top - box.bottom) / float(paras.size());
        for (size_t i = 0; i < paras.size(); i++) {
            const float top = box.top - h * float(i);
            g->paras[g->paraCount++] =
                makeLine(DPRect{top, box.left, top - h, box.right}, paras[i]);
        }
        GalleyInfo* info = page->galleyInfo;
        g->index = info->count;
        EXPECT_EQ(kvnBufferAddPtr(info->buffer, g), 0);
        info->galleys = static_cast<DItem**>(kvnBufferGetData(info->buffer));
        info->count++;
        return g;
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

// The same with a style and its empty output map, freed with the fixture.
class StyledAnalyseTest : public AnalyseTest {
protected:
    StyleObject* style = nullptr;
    KVNOutputMap* map = nullptr;

    void SetUp() override {
        AnalyseTest::SetUp();
        style = kvnStyleCreate(runway);
        map = kvnOutputMapCreate();
        ASSERT_NE(style, nullptr);
        ASSERT_NE(map, nullptr);
        kvnStyleSetOutputMap(style, map);
    }
    void TearDown() override {
        kvnRunwaySetStyle(runway, nullptr);
        kvnRunwaySetDoc(runway, nullptr);
        AnalyseTest::TearDown();
        kvnStyleFree(style);
        kvnOutputMapFree(map);
    }

    // The document and the style become the runway's active ones (until
    // the test ends), as macros read them.
    void Activate() {
        kvnRunwaySetDoc(runway, doc);
        kvnRunwaySetStyle(runway, style);
    }
};
