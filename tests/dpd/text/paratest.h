// Text lines on a test-made page: lines kept by the page, control chars,
// and chains with paragraph ends, Para dicts and galleys.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "tests/dpd/content/texttest.h"

class ParaChainTest : public ContentPageTest {
protected:
    // One line per entry of `ends`, each showing "Ab" at 10 points: ""
    // wraps, "P" ends with a paragraph break, "E" with the end-of-chain
    // char, "PE" with both. The lines are linked into one chain.
    std::vector<DPTLine*> Chain(const std::vector<std::string>& ends, float size = 10) {
        std::string content = "BT /F1 " + std::to_string(size) + " Tf 100 700 Td";
        for (size_t i = 0; i < ends.size(); i++) content += " (Ab) Tj 0 -14 Td";
        content += " ET";
        EXPECT_EQ(Parse(content, "/Font << /F1 10 0 R >>", {simpleFont()}), 0);
        std::vector<DPTLine*> lines;
        auto texts = Texts();
        for (size_t i = 0; i < ends.size() && i < texts.size(); i++) {
            DPVisObj* word = texts[i];
            DPTLine* line = Keep(dpTLCreate(page, &word, 1, nullptr));
            EXPECT_NE(line, nullptr);
            if (!line) break;
            for (char c : ends[i]) Append(line, Control(line->chars[0], c == 'P' ? 10 : 1));
            if (!lines.empty()) dpTLLink(lines.back(), line);
            lines.push_back(line);
        }
        return lines;
    }
    // The page holds the line in its galley list (through a Text group kept
    // out of the display list) and frees it with itself.
    DPTLine* Keep(DPTLine* line) {
        if (!line) return nullptr;
        auto* holder = static_cast<DPTextGroupObj*>(
            dpVisObjCreate(page->objectArena, DP_VIS_TEXT_GALLEY, nullptr));
        holder->groupKind = DP_GROUP_TEXT;
        holder->firstLine = line;
        holder->nextGalley = page->galleys;
        page->galleys = holder;
        return line;
    }
    // A control char (edit-control font, no private properties) made from a
    // copy of `like`.
    DPVisObj* Control(DPVisObj* like, uint16_t code) {
        DPVisObj* c = dpTextCopy(like, page);
        DPTextObj* t = dpVisObjAsText(c);
        if (!doc->editFont) doc->editFont = dpDocCreateEditControlFont(doc);
        t->font = doc->editFont;
        t->chars->chars[0].code = code;
        c->props = DPObj{};
        return c;
    }
    static void Append(DPTLine* line, DPVisObj* c) {
        kvnBufferAddPtr(line->charBuf, c);
        line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
        line->count++;
    }
    // Gives the paragraph's break char (the first control char ending the
    // line) the dictionary.
    static void SetPara(DPTLine* line, DPDict* dict) {
        int32_t i = line->count - 1;
        while (i > 0 && (dpTextIsControl(line->chars[i - 1], 10) || dpTextIsControl(line->chars[i - 1], 1)))
            i--;
        line->chars[i]->props.type = DP_DICT;
        line->chars[i]->props.u.raw = 0;
        line->chars[i]->props.u.dict = dict;
    }
    // A galley holding the lines from `first` up to (not including) `end`,
    // put into the page's display list.
    DPTextGroupObj* Galley(const std::vector<DPTLine*>& lines, size_t first, size_t end,
                           int32_t id, const std::string& dict = "") {
        auto* g = static_cast<DPTextGroupObj*>(
            dpVisObjCreate(page->objectArena, DP_VIS_TEXT_GALLEY, nullptr));
        EXPECT_NE(g, nullptr);
        g->groupKind = DP_GROUP_TEXT;
        g->galleyId = id;
        g->firstLine = lines[first];
        if (!dict.empty()) g->dict = ParseDict(dict);
        for (size_t i = first; i < end; i++) lines[i]->galley = g;
        DPVisObj* last = dpPageGetLastVisObject(page);
        dpVisListInsertAfter(page, last ? last : &page->listRoot, g);
        return g;
    }
    // A dictionary of the document's own, as its styles are (one parsed on
    // the page lives in the page's arena).
    DPDict* DocDict(const std::string& text) {
        DPObj parsed{};
        parsed.type = DP_DICT;
        parsed.u.dict = ParseDict(text);
        DPObj copy{};
        if (!parsed.u.dict || dpObjCopyForStore(doc, doc->arena, &parsed, &copy)) return nullptr;
        return copy.u.dict;
    }
    static void ClearMarks(const std::vector<DPTLine*>& lines) {
        for (DPTLine* l : lines) l->needsReflow = 0;
    }
    static std::string Marks(const std::vector<DPTLine*>& lines) {
        std::string s;
        for (DPTLine* l : lines) s += l->needsReflow ? '1' : '0';
        return s;
    }
};
