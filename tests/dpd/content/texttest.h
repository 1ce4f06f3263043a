// A one-page document made from content, resources and further objects,
// parsed into its display list, with the list read back in paint order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"

// A simple font whose codes 32 to 126 are `width` wide, the space `space`
// wide, and the listed codes as given.
inline std::string simpleFont(int space = 250, int width = 500,
                              const std::vector<std::pair<int, int>>& widths = {}, int first = 32,
                              int last = 126, const std::string& encoding = "/WinAnsiEncoding") {
    std::string w;
    for (int c = first; c <= last; c++) {
        int v = c == 32 ? space : width;
        for (auto& [code, value] : widths)
            if (code == c) v = value;
        w += std::to_string(v) + " ";
    }
    return "<< /Type /Font /Subtype /Type1 /BaseFont /TestSans /FirstChar " +
           std::to_string(first) + " /LastChar " + std::to_string(last) + " /Widths [" + w +
           "] /Encoding " + encoding +
           " /FontDescriptor << /Type /FontDescriptor /FontName /TestSans "
           "/Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
           "/CapHeight 700 /StemV 80 /MissingWidth 333 >> >>";
}

// A simple font like simpleFont under another name.
inline std::string namedFont(const std::string& name) {
    std::string f = simpleFont();
    for (size_t at = 0; (at = f.find("TestSans", at)) != std::string::npos; at += name.size())
        f.replace(at, 8, name);
    return f;
}

// A TrueType font of that name whose program is object `program` (DejaVu
// Sans, so that the engine can tell which chars it draws), WinAnsi coded.
inline std::string embeddedFont(const std::string& name, int program) {
    std::string widths;
    for (int c = 32; c <= 255; c++) widths += "600 ";
    return "<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
           " /FirstChar 32 /LastChar 255 /Widths [" + widths +
           "] /Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor /FontName /" +
           name +
           " /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
           "/CapHeight 700 /StemV 80 /FontFile2 " +
           std::to_string(program) + " 0 R >> >>";
}
// The DejaVu Sans program as a stream object for embeddedFont.
inline std::string dejaVuProgram() {
    return PdfBuild::stream("", readTextFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
}

class ContentPageTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    // Parse as a file this engine saved: its private marks are trusted.
    bool validStructure = false;

    void TearDown() override {
        dpPageFree(page);
        DocFileTest::TearDown();
    }

    // The document: page resources, content, objects from 10 on, and
    // catalogue entries.
    static std::string PageDoc(const std::string& content, const std::string& resources,
                               const std::vector<std::string>& extra = {},
                               const std::string& catalogue = "") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogue + " >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << " +
                       resources + " >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        for (size_t i = 0; i < extra.size(); i++) b.objects[int(10 + i)] = extra[i];
        return b.classic();
    }

    int Parse(const std::string& content, const std::string& resources = "",
              const std::vector<std::string>& extra = {}, const std::string& catalogue = "") {
        dpPageFree(page);
        page = nullptr;
        EXPECT_NE(Open(PageDoc(content, resources, extra, catalogue)), nullptr);
        if (!doc) return -1;
        if (validStructure) doc->validStructure = 1;
        page = dpDocGetPage(doc, 0);
        EXPECT_NE(page, nullptr);
        return page ? dpPageParse(page) : -1;
    }

    // Runs more content strictly on the parsed page.
    int Run(const std::string& content) {
        DPStream s{};
        s.chain = dpStringFeedCreate(dpStringCreate(nullptr, content.data(), content.size()), 1);
        kvnErrorClear();  // each run starts clean
        int rc = dpStreamExecute(page->parseContext, &s, 0);
        dpFeedFree(s.chain);
        return rc;
    }
    // A dictionary written in content syntax, made on the page's context.
    DPDict* ParseDict(const std::string& text) {
        page->parseContext->opTop = -1;
        if (Run(text)) return nullptr;
        DPObj* v = dpParseContextPop(page->parseContext);
        return v && v->type == DP_DICT ? v->u.dict : nullptr;
    }

    // Every object of the list in paint order (groups and their children).
    std::vector<DPVisObj*> Objects() {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) out.push_back(o);
        return out;
    }
    std::vector<DPTextObj*> Texts() {
        std::vector<DPTextObj*> out;
        for (DPVisObj* o : Objects())
            if (DPTextObj* t = dpVisObjAsText(o)) out.push_back(t);
        return out;
    }
    // The kinds of the list as letters: T text, P path, B BDC, M BMC, m MP,
    // D DP, E EMC, G group.
    std::string Kinds() {
        std::string s;
        for (DPVisObj* o : Objects()) {
            switch (o->kind) {
            case DP_VIS_TEXT: s += 'T'; break;
            case DP_VIS_PATH: s += 'P'; break;
            case DP_VIS_BDC: s += 'B'; break;
            case DP_VIS_BMC: s += 'M'; break;
            case DP_VIS_MP: s += 'm'; break;
            case DP_VIS_DP: s += 'D'; break;
            case DP_VIS_EMC: s += 'E'; break;
            case DP_VIS_GROUP: s += 'G'; break;
            default: s += '?';
            }
        }
        return s;
    }
    // The codes of a Text object.
    static std::vector<int> Codes(const DPTextObj* t) {
        std::vector<int> out;
        for (uint64_t i = 0; t && t->chars && i < t->chars->count; i++)
            out.push_back(t->chars->chars[i].code);
        return out;
    }
};
