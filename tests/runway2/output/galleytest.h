// Shared fixture of the galley and zone output tests: a document of two
// empty pages, a style with GALLEY, PARA and PAGE texts, and lines and
// galleys made by the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

// Words the hyphen joining knows.
inline int knownWord(const ichar* word, void*) {
    static const char* const kWords[] = {"example", "well", "known", "text"};
    // The word is compared in UTF-8, whole and with its case, so "Well" is not known. If the
    // conversion fails the word counts as unknown.
    char* bytes = istrtoUTF8Alloc(word);
    bool known = false;
    for (const char* w : kWords) known = known || (bytes && strcmp(bytes, w) == 0);
    free(bytes);
    return known;
}

// Gives a test a loaded style and a two-page document, then lets it build lines, words and galleys
// by hand in place of a page analysis. MakeLine comes first, WithWords adds word records where a
// test needs them, MakeGalley chains the lines into paragraphs, and Out returns what galleyOutput
// writes. The vectors hold the allocated records until TearDown; galleys are not among them, since
// the page owns those.
class GalleyOutTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    StyleObject* style = nullptr;
    KVNOutputMap* map = nullptr;
    std::vector<KVNPage*> pages;
    std::vector<Line*> lines;
    std::vector<ParaInfo*> paraItems;
    std::vector<Word*> wordsMade;

    void SetUp() override {
        RunwayTest::SetUp();
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
        // The first page is object 3 and the second object 4, in the order of the Kids array.
        // Neither has contents, so whatever text is written comes from lines the test made.
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";
        b.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";
        writeTextFile(at("in.pdf"), b.classic());
        doc = kvnDocCreate(runway, at("in.pdf").c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        for (int32_t i = 0; i < 2; i++) {
            // The pages are held for the whole test, as the lines and galleys point to them;
            // TearDown releases them.
            pages.push_back(kvnDocGetPage(doc, i));
            ASSERT_NE(pages.back(), nullptr) << kvnErrorText();
        }
        kvnDocSetCurrentPage(doc, 0);
        // This callback decides which joined words count as real, so the hyphen results depend on
        // the short list in knownWord and not on a dictionary.
        kvnRunwaySetWordCallback(runway, knownWord, nullptr);
        style = kvnStyleCreate(runway);
        ASSERT_NE(style, nullptr);
        map = kvnOutputMapCreate();
        ASSERT_NE(map, nullptr);
        // These two entries make the mapping visible in the output: an ampersand or a line break
        // in the text must come out as its replacement.
        ASSERT_EQ(kvnOutputMapSetC(map, '&', "&amp;"), 0);
        ASSERT_EQ(kvnOutputMapSetC(map, '\n', "<nl/>"), 0);
        // The style works with the map by pointer while the fixture keeps it, hence the separate
        // free in TearDown.
        kvnStyleSetOutputMap(style, map);
        ASSERT_EQ(kvnStyleLoad(style, runway,
                               Prefs("[GALLEY]\nStart =<g>;\nEnd =</g>;\n"
                                     "[PARA]\nStart =<p>;\nEnd =</p>;\nForced Break =<br/>;\n"
                                     "[PAGE]\nStart =<pg>;\nEnd =</pg>;\n")),
                  0)
            << kvnErrorText();
        // The tests start with the features off and switch on what they need through Features.
        Features(0);
    }
    // Records made by the test go first, then the pages they point to, then the document those
    // pages belong to. The map is freed after the style that uses it.
    void TearDown() override {
        for (Word* w : wordsMade) free(w);
        for (Line* l : lines) free(l);
        for (ParaInfo* p : paraItems) free(p);
        for (KVNPage* p : pages) kvnPageRelease(p);
        kvnDocFree(doc);
        kvnStyleFree(style);
        kvnOutputMapFree(map);
        RunwayTest::TearDown();
    }

    void Features(uint32_t features) { kvnDocSetFeatures(doc, features, 0); }

    // A line of words (each after the first follows a gap space) whose top
    // is `top` and whose height is its size, from x 72 to 300.
    Line* MakeLine(const std::vector<std::string>& words, uint32_t flags, float top,
                   int32_t page = 0, float size = 10) {
        // The zeroed memory matters: next and paragraph stay null until MakeGalley sets them, and
        // the text has its closing zero without a separate write.
        auto* line = static_cast<Line*>(calloc(1, sizeof(Line)));
        // The line is registered at once, so TearDown frees it even if the test stops early.
        lines.push_back(line);
        line->page = pages[page];
        line->flags = flags;
        std::u16string text;
        for (size_t i = 0; i < words.size(); i++) {
            for (char c : words[i]) text += char16_t(c);
            // The space belongs to the word before it and stands ahead of the separator. It is
            // left out before a lone hyphen: "well", "-", "known" becomes "well", separator, "-",
            // space, separator, "known", separator.
            if (i + 1 < words.size() && words[i + 1] != "-") text += u' ';
            text += char16_t(KVN_WORD_SEPARATOR);
        }
        // The text is copied into an array inside the line, so the words together with their
        // spaces and separators have to fit it.
        memcpy(line->text, text.data(), text.size() * sizeof(ichar));
        line->length = int32_t(text.size());
        line->wordCount = int32_t(words.size());
        // The order is top, left, bottom, right, with y running upwards: top 700 and size 10 give
        // a bottom of 690.
        const DPRect box{top, 72, top - size, 300};
        quadFromRect(&line->quad, &box);
        line->size = size;
        strcpy(line->font, "Times");
        return line;
    }
    // Gives each word of the line a record with the line's size and box, of
    // the entity named for it (none past the names given).
    Line* WithWords(Line* line, const std::vector<const char*>& entities = {}) {
        for (int32_t i = 0; i < line->wordCount; i++) {
            auto* w = static_cast<Word*>(calloc(1, sizeof(Word)));
            wordsMade.push_back(w);
            // The value 0xFF stands for no entity. Words past the given names get it, so
            // WithWords(line) without names leaves the whole line unmarked.
            w->entity = size_t(i) < entities.size()
                            ? uint8_t(kvnRunwayFindEntity(runway, entities[size_t(i)]))
                            : uint8_t(0xFF);
            w->size = line->size;
            // The words share the box of the whole line, so they cannot be told apart by their
            // position.
            w->quad = line->quad;
            line->words[i] = w;
        }
        return line;
    }
    // A galley of paragraphs, each a run of lines chained by next.
    Galley* MakeGalley(const std::vector<std::vector<Line*>>& paras, int32_t page = 0) {
        KVNPage* p = pages[page];
        // The cast is valid because a galley begins with its DItem; the same holds for ParaInfo
        // below.
        auto* g = reinterpret_cast<Galley*>(dItemCreate(KVN_DITEM_GALLEY, p));
        // The page owns its galleys; the paragraph queries find them there.
        if (!p->galleyInfo) {
            EXPECT_EQ(ginfoCreate(p), 0);
        }
        EXPECT_EQ(kvnBufferAddPtr(p->galleyInfo->buffer, g), 0);
        // The array pointer is fetched again after each add, so it stays right if the buffer moved
        // its data while growing.
        p->galleyInfo->galleys = static_cast<DItem**>(kvnBufferGetData(p->galleyInfo->buffer));
        p->galleyInfo->count++;
        // The same mark for no entity as in the word records.
        g->item.entity = 255;
        DPRect box{};
        for (const auto& para : paras) {
            // The chain stays within a paragraph: the last line keeps its null next, which ends
            // the run.
            for (size_t i = 0; i + 1 < para.size(); i++) para[i]->next = para[i + 1];
            auto* item = reinterpret_cast<ParaInfo*>(dItemCreate(KVN_DITEM_PARA, p));
            paraItems.push_back(item);
            // A paragraph is entered through its first line, so an empty list of lines must not be
            // passed.
            item->lines = para[0];
            for (Line* l : para) l->paragraph = &item->item;
            g->paras[g->paraCount++] = para[0];
            for (Line* l : para) {
                DPRect lb;
                quadBounds(&lb, &l->quad);
                // A top and right of 0 mark a box that is still empty; the first line's box then
                // replaces it, because a union with zeros would pull left and bottom to 0. Lines
                // of size 10 with tops 700 and 688 give top 700, left 72, bottom 678, right 300.
                box = box.top == 0 && box.right == 0
                          ? lb
                          : DPRect{std::max(box.top, lb.top), std::min(box.left, lb.left),
                                   std::min(box.bottom, lb.bottom), std::max(box.right, lb.right)};
            }
        }
        g->item.box = box;
        return g;
    }
    // The text written is returned, and the result code of galleyOutput goes to rc.
    std::string Out(Galley* g, int* rc) {
        return CaptureOutput([&] { return galleyOutput(style, g); }, rc);
    }
};
