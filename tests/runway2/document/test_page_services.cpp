// Page services over the analysis, the page-access table, releasing every
// held page of a document, and tag names made into XML names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "tests/runway2/runwaytest.h"

namespace {

class KvnPageServicesTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;

    void SetUp() override {
        RunwayTest::SetUp();
        const std::string path = std::string(ZV_CORPUS_DIR) + "/pdflatex-4-pages.pdf";
        doc = kvnDocCreate(runway, path.c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
    }
    void TearDown() override {
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }
};

TEST_F(KvnPageServicesTest, ReleasingPagesKeepsAPageHeldElsewhereInTheMap) {
    KVNPage* once = kvnDocGetPage(doc, 1);
    KVNPage* twice = kvnDocGetPage(doc, 2);
    ASSERT_EQ(kvnDocGetPage(doc, 2), twice);
    kvnDocReleasePages(doc);
    EXPECT_FALSE(kvnDocHasPage(doc, 1)) << once;  // its only hold: freed
    ASSERT_TRUE(kvnDocHasPage(doc, 2));
    EXPECT_EQ(doc->pageMap[2], twice);
    EXPECT_EQ(kvnPageGetRefCount(twice), 1);
    kvnPageRelease(twice);  // the holder's own release frees it
    EXPECT_FALSE(kvnDocHasPage(doc, 2));

    // Still held when the document goes: destruction frees it (ASan would
    // report a leak or a write into the freed document otherwise).
    kvnDocGetPage(doc, 3);
    kvnDocGetPage(doc, 3);
    kvnDocReleasePages(doc);
    EXPECT_TRUE(kvnDocHasPage(doc, 3));
    kvnDocFree(doc);
    doc = nullptr;
}

TEST_F(KvnPageServicesTest, ServicesAnswerFromTheAnalysis) {
    KVNPage* page = kvnDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    runway->includeCroppedText = 0;

    // No article threads: no zones to add, nothing fails.
    kvnErrorClear();  // each call starts clean
    EXPECT_EQ(pageAddThreadZones(page), 0);
    EXPECT_EQ(page->geometry.zones, nullptr);

    kvnErrorClear();
    ichar* text = kvnPageGetText(page);
    ASSERT_NE(text, nullptr) << kvnErrorText();
    char* utf8 = istrtoUTF8Alloc(text);
    EXPECT_NE(std::string(utf8).find("Hello,"), std::string::npos) << utf8;
    EXPECT_NE(std::string(utf8).find("information"), std::string::npos);
    free(utf8);
    free(text);
    EXPECT_EQ(runway->includeCroppedText, 0);  // switched back

    // The page draws no image: no picture is found. The galleys come out in
    // reading order: the body above its page number.
    kvnErrorClear();
    int32_t count = 5;
    EXPECT_EQ(kvnPageGetImages(page, 0, &count, nullptr), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    count = 5;
    DItem** galleys = kvnPageGetGalleys(page, 0, &count);
    ASSERT_NE(galleys, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_GT(galleys[0]->box.top, galleys[1]->box.top);
    EXPECT_EQ(galleyCountLines(asGalley(galleys[1])), 1);
    free(galleys);
    EXPECT_EQ(page->analysed, 1);

    EXPECT_EQ(kvnPageMarkAllWritten(page), 0);
    ASSERT_GT(page->geometry.wordCount, 10u);
    for (uint64_t i = 0; i < page->geometry.wordCount; i++)
        EXPECT_TRUE(page->geometry.words[i].textObject->suppressed);

    // The analysis made the page's paragraphs; a null run adds none.
    DItem* paras = page->paras;
    const int32_t paraCount = page->paraCount;
    EXPECT_NE(paras, nullptr);
    EXPECT_GT(paraCount, 0);
    pageAddPara(page, nullptr);
    EXPECT_EQ(page->paras, paras);
    EXPECT_EQ(page->paraCount, paraCount);
    kvnPageRelease(page);
}

TEST_F(KvnPageServicesTest, PageAccessTableCallsBackWithTheDocument) {
    kvnDocGetPageOps(doc, nullptr);  // nothing to fill
    KVNPageOps ops{};
    kvnDocGetPageOps(doc, &ops);
    EXPECT_EQ(ops.user, doc);
    const KVNPageAccessFn slots[] = {ops.beginEdit, ops.release, ops.dropHolds};
    const KVNPageAccessFn named[] = {pageBeginEditCallback, pageReleaseCallback,
                                     pageDropHoldsCallback};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(slots[i], named[i]);
        EXPECT_EQ(slots[i](nullptr, 0), 0);  // no document: nothing to do
    }
}

TEST_F(KvnPageServicesTest, TagNamesBecomeXmlNames) {
    const std::string a87(87, 'a'), a88(88, 'a');
    const struct {
        std::string tag;
        std::string name;
    } cases[] = {
        {"H1", "H1"},
        {"1st", "_st"},              // a digit cannot start a name
        {"-lead", "_lead"},          // nor '-'
        {".dot", "_dot"},            // nor '.'
        {"x.y-z_1:w", "x.y-z_1:w"},  // all may follow
        {"a b<c>", "a-b-c-"},        // markup characters
        {"nb\xC2\xA0sp", "nb-sp"},   // U+00A0 no-break space
        {"t\xC3\x97s", "t-s"},       // U+00D7 multiplication sign
        {"\xC3\x9C"
         "ber",
         "\xC3\x9C"
         "ber"},  // U+00DC a letter, kept whole
        {"m\xC2\xB7"
         "d",
         "m\xC2\xB7"
         "d"},  // U+00B7 may follow
        {"\xC2\xB7"
         "md",
         "_md"},                                                   // but not start
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // CJK kept
        {"bad\xFF"
         "byte",
         "bad-byte"},                          // no UTF-8 sequence
        {"cut\xC3", "cut-"},                   // truncated sequence
        {a87 + "\xC3\xA9", a87 + "\xC3\xA9"},  // 89 bytes: kept whole
        {a88 + "\xC3\xA9", a88},               // would end at 90: cut before it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const int32_t id = kvnEntityFromTag(runway, c.tag.c_str());
        ASSERT_GE(id, 0) << kvnErrorText();
        ASSERT_NE(kvnEntityGetName(runway, id), nullptr);
        EXPECT_EQ(std::string(kvnEntityGetName(runway, id)), c.name);
        EXPECT_EQ(kvnEntityGetId(runway, c.name.c_str()), id);
    }
}

}  // namespace
