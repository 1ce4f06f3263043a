// Galleys on test-made pages for the fitting tests: one page per list of
// words, lines and galleys built the simple way, paragraph ends added.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"

// One word of a test page: where it starts and what it shows (F1 at 12
// points, every char 6 points wide).
struct Word {
    float x;
    float y;
    std::string text;
};

class GalleyFitTest : public DocFileTest {
protected:
    std::vector<DPPage*> pages;

    void TearDown() override {
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        DocFileTest::TearDown();
    }

    // A document of one page per list of words (extra objects from 40 on),
    // its lines and galleys built; F1 is the simple font at 12 points unless
    // another font dictionary and size are given.
    void Make(const std::vector<std::vector<Word>>& pageWords,
              const std::vector<std::string>& extraContent = {}, const std::string& font = "",
              int size = 12) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        std::string kids;
        for (size_t i = 0; i < pageWords.size(); i++) {
            int obj = 20 + 2 * int(i);
            kids += std::to_string(obj) + " 0 R ";
            std::string content = i < extraContent.size() ? extraContent[i] + " " : "";
            content += "BT /F1 " + std::to_string(size) + " Tf";
            for (const Word& w : pageWords[i])
                content += " 1 0 0 1 " + std::to_string(w.x) + " " + std::to_string(w.y) + " Tm (" +
                           w.text + ") Tj";
            content += " ET";
            b.objects[obj] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                "/F1 10 0 R >> >> /Contents " +
                std::to_string(obj + 1) + " 0 R >>";
            b.objects[obj + 1] = PdfBuild::stream("", content);
        }
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(pageWords.size()) + " >>";
        b.objects[10] = font.empty() ? simpleFont() : font;
        for (auto& [number, text] : extraObjects_) b.objects[number] = text;
        ASSERT_NE(Open(b.classic("/Root 1 0 R")), nullptr);
        doc->validStructure = 1;
        ASSERT_EQ(tlwBuildDocLines(doc, &pages, 0), 0);
    }
    static std::vector<DPTextGroupObj*> Galleys(DPPage* page) {
        std::vector<DPTextGroupObj*> out;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (DPTextGroupObj* g = dpGalleyOf(o)) out.push_back(g);
        return out;
    }
    static std::vector<DPTLine*> Lines(DPTextGroupObj* g) {
        std::vector<DPTLine*> out;
        for (DPTLine* l = g->firstLine; l && l->galley == g; l = l->next) out.push_back(l);
        return out;
    }
    // A control char (edit-control font) of the code copied from the char
    // before `index` and put into the line (and the display list) there.
    DPVisObj* InsertControl(DPTLine* line, int32_t index, uint16_t code) {
        DPVisObj* like = line->chars[index - 1];
        DPVisObj* c = dpTextCopy(like, line->page);
        DPTextObj* t = dpVisObjAsText(c);
        if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
        t->font = doc->editFont;
        t->chars->count = 1;
        t->chars->chars[0].code = code;
        c->props = DPObj{};
        dpVisListInsertAfter(line->page, like, c);
        kvnBufferAddPtr(line->charBuf, c);
        line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
        for (int32_t i = line->count; i > index; i--) line->chars[i] = line->chars[i - 1];
        line->chars[index] = c;
        line->count++;
        return c;
    }
    // The same appended after the line's last char.
    DPVisObj* AppendBreak(DPTLine* line, uint16_t code) {
        return InsertControl(line, line->count, code);
    }
    // Ends the line's paragraph with a break holding a local dict of a
    // shared paragraph style.
    void EndPara(DPTLine* line) {
        if (!style_) style_ = dpStyleCreatePara(doc, "Body", dpTextGetFont(line->chars[0]), 12);
        ASSERT_NE(style_, nullptr);
        DPVisObj* c = AppendBreak(line, 10);
        c->props.type = DP_DICT;
        c->props.u.dict = dpStyleNewLocal(style_);
    }
    static std::string Aligns(const std::vector<DPTLine*>& lines) {
        std::string out;
        for (DPTLine* l : lines) out += char(dpTLGetParaAlign(l));
        return out;
    }
    static std::string Text(DPTLine* line) {
        ichar* s = dpTLGetStr(line, 0, dpTLGetNumChars(line));
        std::u16string u = s ? s : u"";
        free(s);
        std::string out;
        for (char16_t c : u)
            if (c >= 32 && c < 127) out += char(c);
        return out;
    }
    DPDict* style_ = nullptr;
    // Objects the next Make adds to its document (numbers from 40 on).
    std::map<int, std::string> extraObjects_;
};

// One galley of three lines 14 apart from y 700 ("Alpha", "Beta", "Gamma"
// unless told), laid out once, its first line free to change width, with a
// Galley dictionary and other objects drawn before the text when asked.
class OneGalleyTest : public GalleyFitTest {
protected:
    DPTextGroupObj* g = nullptr;
    DPDict* dict = nullptr;
    float textBottom = 0;  // the last line's bottom

    void MakeGalley(const std::string& extra = "",
                    const std::vector<std::string>& texts = {"Alpha", "Beta", "Gamma"}) {
        Make({{{100, 700, texts[0]}, {100, 686, texts[1]}, {100, 672, texts[2]}}}, {extra});
        auto galleys = Galleys(pages[0]);
        ASSERT_EQ(galleys.size(), 1u);
        g = galleys[0];
        g->layoutCount = 1;
        g->firstLine->fitWidth = 0;
        textBottom = dpGalleyGetLastTLine(g)->box.bottom;
        dict = dpGalleyGetDict(g);
        ASSERT_NE(dict, nullptr);
    }
    // The galley's bottom `above` points above the text's bottom.
    void SetBottom(float above) {
        DPRect box = g->bbox;
        box.bottom = textBottom + above;
        DPQuad q;
        quadFromRect(&q, &box);
        dpGalleySetQuad(g, &q);
    }
    // The document saved with its first page's list rewritten.
    std::string Saved(const std::string& name) {
        pages[0]->listEdited = 1;
        dpPageSetModified(pages[0]);
        const std::string out = at(name);
        EXPECT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        return out;
    }
};
