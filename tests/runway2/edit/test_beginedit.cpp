// Begin edit: analysed pages made into editable text lines and galleys, the
// page-access callbacks, the paragraph ends, cancels and malformed pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnedit.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

class BeginEditTest : public AnalyseTest {
protected:
    // The text of every chain of the page, oldest galley first, chains
    // separated by "#": spaces the lines hold (real or placeholder) as ' ',
    // paragraph breaks as '|', line breaks as '/'.
    static std::string ChainText(DPPage* page) {
        std::vector<DPTLine*> chains;
        for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) {
            DPTLine* head = dpTLGetFirst(dpGalleyGetTLine(g));
            if (head && std::count(chains.begin(), chains.end(), head) == 0)
                chains.insert(chains.begin(), head);
        }
        std::string out;
        for (DPTLine* head : chains) {
            if (!out.empty()) out += "#";
            for (DPTLine* l = head; l; l = l->next)
                for (int32_t i = 0; i < l->count; i++) out += Shown(l, i);
        }
        return out;
    }
    static std::string Shown(DPTLine* line, int32_t i) {
        DPVisObj* c = line->chars[i];
        if (dpTextIsBreak(c)) return dpTextIsParaBreak(c) ? "|" : "/";
        const int u = dpTLGetUnichar(line, i);
        if (u == 0xE001 || u == ' ') return " ";
        if (u <= 0) return "";
        return u < 0x80 ? std::string(1, char(u)) : "?";
    }

    // Begins editing page `index`; the page (held until the test ends).
    KVNPage* Begun(int32_t index = 0, int32_t* count = nullptr) {
        KVNPage* page = Page(index);
        if (!page) return nullptr;
        EXPECT_EQ(kvnPageBeginEdit(page, count), 0) << kvnErrorText();
        return page;
    }
};

// The edge cases of building lines, one page each: what the page's chains
// hold afterwards.
TEST_F(BeginEditTest, PagesBecomeChainsOfTheirText) {
    struct Case {
        const char* name;
        const char* content;
        std::vector<std::string> present;  // substrings of the chain text
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"a plain paragraph",
         "BT /F1 12 Tf 30 250 Td (Hello editable world) Tj ET",
         {"Hello editable world"},
         {}},
        {"a hyphen joins two lines without a space",
         "BT /F1 12 Tf 30 250 Td (They co-) Tj 0 -14 Td (operate here) Tj ET",
         {"co-operate"},
         {"co- operate"}},
        {"a word runs on into the next line with a space",
         "BT /F1 12 Tf 30 250 Td (The first word) Tj 0 -14 Td (next line) Tj ET",
         {"word next"},
         {"wordnext"}},
        {"text used only as a clip makes no line",
         "BT /F1 12 Tf 7 Tr 30 150 Td (Clipping only) Tj ET "
         "BT /F1 12 Tf 0 Tr 30 250 Td (Visible words) Tj ET",
         {"Visible words"},
         {"Clipping"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenDoc(Pages({c.content})), nullptr);
        KVNPage* page = Begun();
        ASSERT_NE(page, nullptr);
        const std::string text = ChainText(page->enginePage);
        for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << text;
        for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
}

// Twice on an unchanged page: the second call does nothing (the same
// lines stay), building is no edit, and the feature word keeps its
// editing bits.
TEST_F(BeginEditTest, BeginEditTwiceBuildsOnce) {
    ASSERT_NE(OpenDoc(Pages({"BT /F1 12 Tf 30 250 Td (Once only) Tj ET"})), nullptr);
    int32_t count = -1;
    KVNPage* page = Begun(0, &count);
    ASSERT_NE(page, nullptr);
    EXPECT_GT(count, 0);
    DPPage* engine = page->enginePage;
    DPVisObj* galleys = engine->galleys;
    ASSERT_NE(galleys, nullptr);
    DPTLine* first = dpGalleyGetTLine(galleys);
    EXPECT_EQ(dpPageGetEditCount(engine), 0);
    EXPECT_EQ(doc->features & (KVN_FEATURE_COLLAPSE_SPACES | KVN_FEATURE_DROP_CAPS), 0u);
    EXPECT_NE(doc->features & KVN_FEATURE_SPLIT_LINES, 0u);

    count = -1;
    EXPECT_EQ(kvnPageBeginEdit(page, &count), 0) << kvnErrorText();
    EXPECT_EQ(count, 0);  // nothing considered: the lines were current
    EXPECT_EQ(engine->galleys, galleys);
    EXPECT_EQ(dpGalleyGetTLine(galleys), first);
    EXPECT_EQ(ChainText(engine), "Once only|");
    EXPECT_EQ(kvnPageBeginEdit(nullptr, nullptr), 0);
}

// A raised small word is a superscript: its text object says so.
TEST_F(BeginEditTest, SuperscriptWordIsMarked) {
    ASSERT_NE(OpenDoc(Pages({"BT /F1 14 Tf 30 250 Td (Energy is mc) Tj 6 Ts /F1 8 Tf (2) Tj "
                             "0 Ts /F1 14 Tf ( here and there) Tj ET"})),
              nullptr);
    KVNPage* page = Begun();
    ASSERT_NE(page, nullptr);
    int raised = 0;
    for (DPVisObj* o = page->enginePage->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT && dpVisObjGetIntPropDef(o, "SuperScript", 0) == 1) raised++;
    EXPECT_GT(raised, 0) << ChainText(page->enginePage);
}

// A paragraph whose first line starts with a drop capital records the
// capital's height over the paragraph's size.
TEST_F(BeginEditTest, DropCapitalRecordsItsRatio) {
    ASSERT_NE(OpenDoc(Pages({"BT /F1 36 Tf 30 220 Td (O) Tj ET "
                             "BT /F1 12 Tf 62 246 Td (nce upon a time there) Tj 0 -14 Td "
                             "(was a paragraph) Tj 0 -14 Td (of three lines) Tj ET"})),
              nullptr);
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageEnsureAnalysed(page), 0) << kvnErrorText();
    ASSERT_NE(page->galleyInfo, nullptr);
    Galley* galley = nullptr;
    for (int32_t i = 0; i < page->galleyInfo->count && !galley; i++)
        galley = asGalley(page->galleyInfo->galleys[i]);
    ASSERT_NE(galley, nullptr);
    Line* first = galley->paras[0];
    ASSERT_NE(first, nullptr);
    first->flags |= KVN_LINE_DROP_CAP;
    DPTLine* start = tlineFromPara(first, 1);
    ASSERT_NE(start, nullptr) << kvnErrorText();
    DPDict* para = dpTLGetParaDict(dpTLGetLast(start), nullptr);
    ASSERT_NE(para, nullptr);
    DPObj* ratio = dpDictValue(para, "DropCapRatio");
    ASSERT_NE(ratio, nullptr);
    EXPECT_GT(ratio->type == DP_REAL ? ratio->u.r : 0.0f, 1.0f);
    dpTLChainFree(dpTLGetFirst(start));  // no galley holds the chain
}

// The page-access table reaches real pages: begin editing builds lines and
// holds the page, release lets it go, dropping holds leaves it unheld.
TEST_F(BeginEditTest, PageAccessTableBeginsAndReleases) {
    ASSERT_NE(OpenDoc(Pages({"BT /F1 12 Tf 30 250 Td (First page) Tj ET",
                             "BT /F1 12 Tf 30 250 Td (Second page) Tj ET"})),
              nullptr);
    KVNPageOps ops{};
    kvnDocGetPageOps(doc, &ops);
    ASSERT_EQ(ops.beginEdit(ops.user, 1), 0) << kvnErrorText();
    ASSERT_TRUE(kvnDocHasPage(doc, 1));
    KVNPage* page = doc->pageMap[1];
    EXPECT_EQ(kvnPageGetRefCount(page), 1);
    EXPECT_EQ(ChainText(page->enginePage), "Second page|");
    EXPECT_EQ(ops.release(ops.user, 1), 0);
    EXPECT_FALSE(kvnDocHasPage(doc, 1));

    ASSERT_EQ(ops.beginEdit(ops.user, 0), 0) << kvnErrorText();
    ASSERT_EQ(ops.beginEdit(ops.user, 0), 0) << kvnErrorText();
    page = doc->pageMap[0];
    EXPECT_EQ(kvnPageGetRefCount(page), 2);
    EXPECT_EQ(ops.dropHolds(ops.user, 0), 0);
    EXPECT_EQ(kvnPageGetRefCount(page), 0);
    EXPECT_TRUE(kvnDocHasPage(doc, 0));  // unheld, still there
    EXPECT_EQ(ops.release(ops.user, 0), 0);
    EXPECT_FALSE(kvnDocHasPage(doc, 0));

    EXPECT_EQ(ops.beginEdit(nullptr, 0), 0);
    EXPECT_EQ(ops.beginEdit(ops.user, 5), KVN_ERR_RANGE);
}

// Cancels once the building of text boxes is reported (the analysis
// before it runs to its end).
struct CancelAtBoxes {
    bool seen = false;
    static void message(void* user, int, const char* text) {
        if (std::string(text).rfind("Building text box", 0) == 0)
            static_cast<CancelAtBoxes*>(user)->seen = true;
    }
    static int cancel(void* user) { return static_cast<CancelAtBoxes*>(user)->seen ? 1 : 0; }
};

// A cancel while the text boxes are built: 31, the page not stamped (the
// next begin-edit builds it), every switch as it was.
TEST_F(BeginEditTest, CancelLeavesThePageUnstampedAndSwitchesAsBefore) {
    std::string content;
    for (int i = 0; i < 16; i++) {
        const int x = 20 + (i % 4) * 150, y = 760 - (i / 4) * 180;
        content += "BT /F" + std::to_string(1 + i % 3) + " " + std::to_string(8 + i % 5) + " Tf " +
                   std::to_string(x) + " " + std::to_string(y) + " Td (Box number " +
                   std::to_string(i) + ") Tj ET ";
    }
    ASSERT_NE(OpenDoc(Pages({content}, "/MediaBox [0 0 640 800]")), nullptr);
    KVNPage* page = Page(0);
    KVNProgress* progress = kvnProgressCreate(100);
    CancelAtBoxes at;
    kvnProgressSetCallbacks(progress, CancelAtBoxes::message, nullptr, CancelAtBoxes::cancel,
                            nullptr, &at);
    kvnRunwaySetProgress(runway, progress);
    const int tabs = dpGetDoTabs(), canGrow = dpGetGalleyCanGrow();
    const int32_t cropped = runway->includeCroppedText;
    int32_t count = 0;
    const int rc = kvnPageBeginEdit(page, &count);
    kvnRunwaySetProgress(runway, nullptr);
    kvnProgressFree(progress);
    ASSERT_GT(count, 10) << kvnErrorText();
    EXPECT_TRUE(at.seen);
    EXPECT_EQ(rc, KVN_ERR_CANCEL);
    EXPECT_EQ(dpGetDoTabs(), tabs);
    EXPECT_EQ(dpGetGalleyCanGrow(), canGrow);
    EXPECT_EQ(runway->includeCroppedText, cropped);
    EXPECT_EQ(dpDocSetNoReflow(page->enginePage->doc, 0), 0);
    kvnErrorClear();
    count = 0;
    EXPECT_EQ(kvnPageBeginEdit(page, &count), 0) << kvnErrorText();
    EXPECT_GT(count, 0);  // built again: the boxes the cancel left out
    const std::string text = ChainText(page->enginePage);
    for (const char* box : {"Box number 0", "Box number 9", "Box number 15"})
        EXPECT_NE(text.find(box), std::string::npos) << text;
}

// Malformed pages: a clear code or an empty page, never a crash.
TEST_F(BeginEditTest, MalformedPagesFailCleanly) {
    const char* contents[] = {
        "BT /F1 12 Tf 30 250 Td (unterminated",
        "BT /F9 12 Tf 30 250 Td (no such font) Tj ET",
        "q q q 1 0 0 1 0 0 cm BT ET ET ET Q",
        "BT /F1 12 Tf 1e30 1e30 Td (far away) Tj ET",
        "",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        ASSERT_NE(OpenDoc(Pages({content})), nullptr);
        KVNPage* page = Page(0);
        kvnErrorClear();
        const int rc = kvnPageBeginEdit(page, nullptr);
        if (rc) {
            EXPECT_EQ(rc, kvnErrorCode());
        }
    }
}

// A galley of the page's frame on a rotated page lands in PDF space.
TEST_F(BeginEditTest, NewGalleyInRectTurnsBackToPdfSpace) {
    ASSERT_NE(OpenDoc(Pages({"BT /F1 12 Tf 30 250 Td (Turned) Tj ET"}, "/Rotate 90")), nullptr);
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageEnsureAnalysed(page), 0);
    DPFont* font = page->geometry.wordCount ? page->geometry.words[0].font : nullptr;
    ASSERT_NE(font, nullptr);
    const DPRect rect{250, 20, 200, 120};  // top, left, bottom, right in the frame
    EXPECT_EQ(kvnPageNewGalleyInRect(nullptr, &rect, font, 12), nullptr);
    EXPECT_EQ(kvnPageNewGalleyInRect(page, nullptr, font, 12), nullptr);
    EXPECT_EQ(kvnPageNewGalleyInRect(page, &rect, nullptr, 12), nullptr);
    DPTLine* line = kvnPageNewGalleyInRect(page, &rect, font, 12);
    ASSERT_NE(line, nullptr) << kvnErrorText();
    DPRect box{};
    ASSERT_TRUE(dpGalleyGetUprightBox(dpTLGetGalley(line), &box));
    // Turned upright again, it is the rectangle asked for.
    EXPECT_NEAR(box.left, 20, 1);
    EXPECT_NEAR(box.right, 120, 1);
    EXPECT_NEAR(std::max(box.top, box.bottom), 250, 1);
}

}  // namespace
