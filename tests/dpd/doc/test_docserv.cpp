// Document services: Info strings, the open action and viewer settings,
// catalogue and name-tree look-ups, counters and settings, the modified
// state, and the lists a document keeps for other modules.
#include <memory>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "tests/dpd/pdfbuild.h"

namespace {

std::string utf8(ichar* text) {
    // Takes over the string and frees it on every way out, so callers must pass one they own. With
    // null the deleter is not run.
    std::unique_ptr<ichar, decltype(&free)> owned(text, &free);
    if (!text) return "(none)";
    std::unique_ptr<char, decltype(&free)> out(istrtoUTF8Alloc(text), &free);
    return out.get();
}

// One page and whatever the catalogue and trailer are given.
std::string withCatalogue(const std::string& catalogueExtra, const std::string& trailerExtra = "",
                          std::map<int, std::string> more = {}) {
    // Starts from the common one-page file and replaces its catalogue. Objects in `more` are set
    // last and win over those already there.
    PdfBuild b = onePage();
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogueExtra + " >>";
    for (auto& [n, text] : more) b.objects[n] = text;
    return b.classic("/Root 1 0 R " + trailerExtra);
}

using DocServTest = DocFileTest;

TEST_F(DocServTest, InfoStringsDecodeHexOnlyWhenWrittenInHex) {
    ASSERT_TRUE(Open(withCatalogue("", "/Info 9 0 R",
                                   {{9, "<< /Title <4869> /Subject (<draft>) /Author <FEFF00480069> "
                                        "/Keywords (\\376\\377\\000A) /Creator 12 >>"}})));
    const std::pair<const char*, const char*> cases[] = {
        {"Title", "Hi"}, {"Subject", "<draft>"}, {"Author", "Hi"},
        {"Keywords", "A"}, {"Creator", "(none)"}, {"Producer", "(none)"},
    };
    for (auto& [key, expected] : cases) EXPECT_EQ(utf8(dpDocGetiInfoStr(doc, key)), expected) << key;
}

TEST_F(DocServTest, InfoIsMadeOnlyWhenWritten) {
    ASSERT_TRUE(Open(withCatalogue("")));
    // A document without an Info dictionary answers "(Unknown)", whereas a key missing from an
    // existing one gives null, shown as "(none)". Reading does not create the dictionary, so its
    // id is still 0.
    EXPECT_EQ(utf8(dpDocGetiInfoStr(doc, "Title")), "(Unknown)");
    EXPECT_EQ(dpDocGetInfoId(doc), 0u);

    ASSERT_EQ(dpDocSetInfoStr(doc, "Title", "Grüße"), 0);
    ASSERT_EQ(dpDocSetInfoStr(doc, "Author", "Ann"), 0);
    DPObjId info = dpDocGetInfoId(doc);
    ASSERT_NE(info, 0u);
    EXPECT_EQ(dpDocGetInfoDict(doc), dpDocGetObj(doc, info));
    EXPECT_EQ(utf8(dpDocGetiInfoStr(doc, "Title")), "Grüße");
    EXPECT_EQ(utf8(dpDocGetiInfoStr(doc, "Subject")), "(none)");
    // Plain text stays plain bytes; other text is UTF-16 with its mark.
    DPDict* dict = dpDocGetInfoDict(doc)->u.dict;
    DPSTRING* author = dpDictGet(dict, "Author", DP_STRING)->u.str;
    DPSTRING* title = dpDictGet(dict, "Title", DP_STRING)->u.str;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(author->bytes), author->length), "Ann");
    // Two bytes of byte order mark and two for each of the five letters: 2 + 5 * 2 = 12.
    EXPECT_EQ(title->length, 12u);
    EXPECT_EQ(title->bytes[0], 0xFE);

    EXPECT_EQ(dpDocSetInfoStr(nullptr, "Title", "x"), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Unable to add to info dict");
}

TEST_F(DocServTest, OpenActionAndPageMode) {
    // loadResult is what dpDocLoadOpenAction returns, while pageMode has already been read when
    // the file was opened.
    struct Case {
        const char* catalogue;
        int loadResult;
        bool resolved;  // the open action is read into the document
        int pageMode;
    };
    // A bare destination and a /GoTo action both resolve. A /URI action and a wrong /Type are
    // passed over without error. An action without /S is an error, and the page mode then stays 0
    // although the catalogue says /UseOutlines.
    const Case cases[] = {
        {"/PageMode /UseOutlines", 0, false, 1},
        {"/PageMode /UseThumbs /OpenAction [3 0 R /Fit]", 0, true, 2},
        {"/PageMode /UseOC /OpenAction << /S /GoTo /D [3 0 R /Fit] >>", 0, true, 4},
        {"/PageMode /UseNone /OpenAction << /S /URI /URI (http://x) >>", 0, false, 0},
        {"/PageMode /UseOutlines /OpenAction << /Type /Foo /S /GoTo /D [3 0 R /Fit] >>", 0, false, 1},
        {"/PageMode /UseOutlines /OpenAction << /D [3 0 R /Fit] >>", KVN_ERR_MISSING_KEY, false, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Open(withCatalogue(c.catalogue))) << c.catalogue;
        EXPECT_EQ(doc->pageMode, c.pageMode) << c.catalogue;
        // Clears what the opening may have left behind, before the explicit load.
        kvnErrorClear();
        EXPECT_EQ(dpDocLoadOpenAction(doc), c.loadResult) << c.catalogue;
        EXPECT_EQ(doc->openAction != nullptr, c.resolved) << c.catalogue;
        if (doc->openAction) {
            // Both ways of writing the destination must end in the same record: object 3, the
            // first page, with the /Fit form.
            EXPECT_EQ(doc->openAction->kind, 2) << c.catalogue;
            EXPECT_EQ(doc->openAction->fit, 1) << c.catalogue;
            EXPECT_EQ(doc->openAction->pageIndex, 0u) << c.catalogue;
        }
    }
}

TEST_F(DocServTest, CatalogueAndNameTreeLookups) {
    ASSERT_TRUE(Open(withCatalogue("/MarkInfo << /Marked true >> /Metadata 6 0 R /Perms << /DocMDP 1 >> "
                                   "/Names << /Dests << /Names [(a) 1 (b) 2] >> >>",
                                   "", {{6, PdfBuild::stream("/Type /Metadata", "<x/>")}})));
    EXPECT_EQ(dpDocGetCatalog(doc), dpDocGetCatalogObj(doc)->u.dict);
    EXPECT_EQ(dpDocIsTagged(doc), 1);
    EXPECT_NE(dpDocGetMetadata(doc), nullptr);
    EXPECT_NE(dpDocGetNamesSubtree(doc, "Dests"), nullptr);
    EXPECT_EQ(dpDocGetNamesSubtree(doc, "JavaScript"), nullptr);
    // The /Names array holds pairs of key and value, so "b" leads to 2.
    DPObj* b = dpDocLookupNameTree(doc, "Dests", "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->u.i, 2);
    // The catalogue has a /Names dictionary but no such tree in it, and that sets an error. In the
    // second document, which has no /Names at all, the look-up gives null and the error code stays
    // 0.
    EXPECT_EQ(dpDocLookupNameTree(doc, "EmbeddedFiles", "a"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "No 'EmbeddedFiles' name tree");
    dpDocRemovePerms(doc);
    EXPECT_EQ(dpStreamDictValue(dpDocGetCatalog(doc), "Perms"), nullptr);
    EXPECT_EQ(dpDocGetEncryptDict(doc), nullptr);
    EXPECT_EQ(dpDocGetPermissions(doc), 0xfffc);
    EXPECT_EQ(dpDocAllowsTextCopy(doc), 1);
    EXPECT_EQ(std::string(dpDocGetPath(doc)), at("doc.pdf"));

    ASSERT_TRUE(Open(withCatalogue("")));
    kvnErrorClear();
    EXPECT_EQ(dpDocLookupNameTree(doc, "Dests", "a"), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpDocIsTagged(doc), 0);
    EXPECT_EQ(dpDocGetMetadata(doc), nullptr);
}

TEST_F(DocServTest, CopyPermissionOfEncryptedDocuments) {
    ASSERT_TRUE(Open(withCatalogue("")));
    // The file itself is not encrypted, so the state is set by hand. Without this flag copying is
    // allowed, as the test above shows.
    doc->security.encrypted = 1;
    doc->saveSecurity.P = int32_t(0xffffffc0);  // bit 5 (copy) clear
    EXPECT_EQ(dpDocAllowsTextCopy(doc), 0);
    // Bits are counted from 1, so bit 5 has the value 1 << 4 = 16.
    doc->saveSecurity.P |= 16;
    EXPECT_EQ(dpDocAllowsTextCopy(doc), 1);
}

TEST_F(DocServTest, GalleyIdsAndShowEditsFollowThePrivateDictionary) {
    ASSERT_TRUE(Open(withCatalogue("/Tarvo << /MaxGID 17 /Changes [null null null] >>")));
    // New ids go on from the stored /MaxGID: 17 + 1 = 18, then 19. The value read from the file is
    // kept beside the current one and does not move.
    EXPECT_EQ(dpDocNewGalleyId(doc), 18u);
    EXPECT_EQ(dpDocNewGalleyId(doc), 19u);
    uint32_t asRead = 0, current = 0;
    dpDocGetMaxGID(doc, &asRead, &current);
    EXPECT_EQ(asRead, 17u);
    EXPECT_EQ(current, 19u);

    // The null entries count as well, so this is opening 3 + 1 = 4.
    EXPECT_EQ(doc->changeNumber, 4);
    EXPECT_EQ(dpDocShowsEdits(doc), 0);
    // With -1 for both, the range runs from the opening before this one to the current one, 3 to
    // 4. Two zeros switch the display off again.
    dpDocSetShowEdits(doc, -1, -1);
    EXPECT_EQ(doc->showEditsFirst, 3);
    EXPECT_EQ(doc->showEditsLast, 4);
    EXPECT_EQ(dpDocShowsEdits(doc), 1);
    dpDocSetShowEdits(doc, 0, 0);
    EXPECT_EQ(dpDocShowsEdits(doc), 0);
}

TEST_F(DocServTest, ModifiedStateAndEditedPages) {
    ASSERT_TRUE(Open(withCatalogue("")));
    // Returns the earlier state, as dpDocSetExporting does below. While suspended,
    // dpDocSetModified has no effect, and the change is not made up for when the suspension ends.
    EXPECT_EQ(dpDocSuspendModified(doc, 1), 0);
    dpDocSetModified(doc);
    EXPECT_EQ(dpDocIsModified(doc), 0);
    EXPECT_EQ(dpDocSuspendModified(doc, 0), 1);
    dpDocSetModified(doc);
    EXPECT_EQ(dpDocIsModified(doc), 1);

    EXPECT_EQ(dpDocHasEditedPages(doc), 0);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    page->editCount = 2;
    // The page stays loaded in the document after this, so its edit count can still be found.
    dpPageFree(page);
    EXPECT_EQ(dpDocHasEditedPages(doc), 1);
    dpDocClearModified(doc);
    // Clearing resets the pages' edit counts too, not just the document's own flag.
    EXPECT_EQ(dpDocHasEditedPages(doc), 0);
    EXPECT_EQ(dpDocIsModified(doc), 0);

    dpDocSetValidStructure(doc, 1);
    dpDocSetValidStructure(doc, 0);
    // Going from valid to not valid leaves this mark behind.
    EXPECT_EQ(doc->structureInvalidated, 1);
    EXPECT_EQ(dpDocSetExporting(doc, 5), 0);
    // The 5 passed in the call before was stored as 1.
    EXPECT_EQ(dpDocSetExporting(doc, 0), 1);
}

TEST_F(DocServTest, RecentlyAddedFontsNewestFirst) {
    ASSERT_TRUE(Open(withCatalogue("")));
    auto names = [&] {
        int32_t n = 0;
        DPRecentFont** list = dpDocGetRecentlyAddedFontNames(doc, &n);
        std::string out;
        // The names belong to the document's list and utf8 frees its argument, so it is handed a
        // copy.
        for (int32_t i = 0; i < n; i++) out += utf8(istrdup(list[i]->name)) + " ";
        return out;
    };
    ichar a[] = {'A', 0}, b[] = {'B', 0};
    EXPECT_EQ(names(), "");
    ASSERT_EQ(dpDocAddRecentlyAddedFontName(doc, a), 0);
    ASSERT_EQ(dpDocAddRecentlyAddedFontName(doc, b), 0);
    EXPECT_EQ(names(), "B A ");
    // A name that is already listed moves to the front and does not appear twice.
    ASSERT_EQ(dpDocAddRecentlyAddedFontName(doc, a), 0);
    EXPECT_EQ(names(), "A B ");
    // Freed, the list starts again; the document's own free then finds nothing left.
    dpDocFreeFontNameList(doc);
    EXPECT_EQ(names(), "");
    ASSERT_EQ(dpDocAddRecentlyAddedFontName(doc, b), 0);
    EXPECT_EQ(names(), "B ");
}

TEST_F(DocServTest, AutoFitQueueHoldsEachGalleyOnce) {
    ASSERT_TRUE(Open(withCatalogue("")));
    // A galley with a line, in the document's arena.
    auto* text =
        static_cast<DPTextGroupObj*>(dpVisObjCreate(doc->arena, DP_VIS_TEXT_GALLEY, nullptr));
    ASSERT_NE(text, nullptr);
    text->groupKind = DP_GROUP_TEXT;
    // The line lives on the stack and belongs to no galley. It has to outlast the run below, which
    // reaches it through the queued galley.
    DPTLine line{};
    text->firstLine = &line;
    DPVisObj* galley = text;
    // Returns the earlier setting, here off. Running the queue switches the delay off again and
    // releases the buffer.
    EXPECT_EQ(dpDocSetDelayAutoFit(doc, 1), 0);
    EXPECT_EQ(dpDocQueueAutoFit(doc, galley), 1);
    EXPECT_EQ(dpDocQueueAutoFit(doc, galley), 1);
    // The queue is a buffer of pointers, so a length of one pointer shows that the second call,
    // though it also returned 1, added nothing.
    EXPECT_EQ(kvnBufferGetLength(doc->queuedAutoFits), sizeof(void*));
    // The reflow itself is the text-line module's: a line outside any
    // galley has nothing to reflow.
    EXPECT_EQ(dpDocRunQueuedAutoFits(doc), 0);
    EXPECT_EQ(dpDocGetDelayAutoFit(doc), 0);
    EXPECT_EQ(doc->queuedAutoFits, nullptr);
}

TEST_F(DocServTest, HooksAreCopied) {
    ASSERT_TRUE(Open(withCatalogue("")));
    int user = 0;
    DPTLineBuilder hook{[](void*, int32_t) { return 0; }, nullptr, nullptr, &user};
    ASSERT_EQ(dpDocSetTLineBuilder(doc, &hook), 0);
    // Changing the caller's struct after the call must not reach the document, which still has
    // &user in its own copy.
    hook.user = nullptr;
    ASSERT_NE(dpDocGetTLineBuilder(doc), nullptr);
    EXPECT_EQ(dpDocGetTLineBuilder(doc)->user, &user);
    // Passing null is no error and leaves the earlier hook in place.
    EXPECT_EQ(dpDocSetTLineBuilder(doc, nullptr), 0);
    EXPECT_EQ(dpDocGetTLineBuilder(doc)->user, &user);
}

TEST_F(DocServTest, AnonymousDictionariesFromTheStartIndex) {
    ASSERT_TRUE(Open(withCatalogue("")));
    // The dictionaries are put into the list by hand, at indexes 0 to 2.
    for (int i = 0; i < 3; i++) ASSERT_EQ(kvnBufferAddPtr(doc->anonDicts, dpDictCreate(doc)), 0);
    ASSERT_EQ(dpDocGetAnonDictCount(doc), 3);
    auto count = [&](int32_t start) {
        dpDocSetAnonDictStart(doc, start);
        int calls = 0;
        EXPECT_EQ(dpDocEnumAnonDicts(
                      doc,
                      [](const char* key, DPObj* v, void* user) {
                          EXPECT_STREQ(key, "AnonDict");
                          EXPECT_EQ(v->type, DP_DICT);
                          ++*static_cast<int*>(user);
                          return 0;
                      },
                      &calls),
                  0);
        return calls;
    };
    // Starting at 1 visits indexes 1 and 2. A start of 3 lies past the last index, and then the
    // whole list is visited.
    EXPECT_EQ(count(1), 2);
    EXPECT_EQ(count(3), 3);
    kvnErrorClear();
    // A non-zero result from the callback does not come back as an error.
    EXPECT_EQ(dpDocEnumAnonDicts(doc, [](const char*, DPObj*, void*) { return 1; }, nullptr), 0);
}

TEST_F(DocServTest, SourceDocumentsAndTemporaryFilesGoWithTheDocument) {
    DPDOC* source = Open(withCatalogue(""), "source.pdf");
    DPDOC* again = Open(withCatalogue(""), "source.pdf");
    DPDOC* owner = Open(withCatalogue(""), "owner.pdf");
    ASSERT_TRUE(source && again && owner);
    // The three documents are taken off the fixture's list, which would otherwise free them a
    // second time.
    docs.resize(docs.size() - 3);  // from now on owner keeps source; again is freed here
    ASSERT_EQ(dpDocAddSourceDoc(owner, source), 0);
    // This is another document opened from the same path as source, and the owner counts it as
    // already listed. It does not take it over, so the test frees it. Adding source twice changes
    // nothing either.
    ASSERT_EQ(dpDocAddSourceDoc(owner, again), 0);
    ASSERT_EQ(dpDocAddSourceDoc(owner, source), 0);
    ASSERT_NE(owner->sourceDocs, nullptr);
    EXPECT_EQ(owner->sourceDocs->doc, source);
    EXPECT_EQ(owner->sourceDocs->next, nullptr);
    dpDocFree(again);

    writeTextFile(at("scratch.tmp"), "x");
    ASSERT_EQ(dpDocAddTempFile(owner, at("scratch.tmp").c_str()), 0);
    // An empty name is accepted and reported as success.
    ASSERT_EQ(dpDocAddTempFile(owner, ""), 0);
    // Frees source along with the owner and deletes the listed temporary file.
    dpDocFree(owner);
    EXPECT_FALSE(kvnFileExists(at("scratch.tmp").c_str()));
}

TEST_F(DocServTest, ExecStringChecksTheType) {
    ASSERT_TRUE(Open(withCatalogue("")));
    DPParseContext* ctx = doc->parseContext;
    DPObj out;
    ASSERT_EQ(dpDocExecString(ctx, &out, "<< /A 1 >>", DP_DICT), 0);
    ASSERT_EQ(out.type, DP_DICT);
    EXPECT_EQ(dpDictGet(out.u.dict, "A", DP_INT)->u.i, 1);
    // The text runs without trouble but leaves an integer, so the type check fails and the result
    // is reset to null.
    EXPECT_EQ(dpDocExecString(ctx, &out, "42", DP_DICT), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Wrong type returned from '42'");
    EXPECT_EQ(out.type, DP_NULL);
    // An empty string leaves nothing on the stack to take as a result, which is a different error
    // from a wrong type.
    EXPECT_EQ(dpDocExecString(ctx, &out, "", DP_DICT), KVN_ERR_STACK_UNDERFLOW);
    // The result may be left out by passing null.
    EXPECT_EQ(dpDocExecString(ctx, nullptr, "1", DP_INT), 0);
}

TEST_F(DocServTest, GridSettingsAreWrittenToThePrivateDictionary) {
    ASSERT_TRUE(Open(withCatalogue("/Tarvo << /GridSpacing 36 /ShowGuides true >>")));
    EXPECT_EQ(dpDocGetShowGuides(doc), 1);
    // Both settings were read from the private dictionary when the file was opened.
    EXPECT_FLOAT_EQ(doc->gridSpacing, 36.0f);
    dpDocSetShowGrid(doc, 1);
    EXPECT_EQ(dpDocGetShowGrid(doc), 1);
    doc->gridDivisions = 4;
    ASSERT_EQ(dpDocWriteGridSettings(doc), 0);
    DPDict* tarvo = dpDocGetPrivateDict(doc);
    EXPECT_EQ(dpDictGet(tarvo, "ShowGrid", DP_BOOL)->u.i, 1);
    // The write covers settings that were not changed as well: SnapToGrid was not in the file and
    // is now written as false.
    EXPECT_EQ(dpDictGet(tarvo, "SnapToGrid", DP_BOOL)->u.i, 0);
    EXPECT_EQ(dpDictGet(tarvo, "ShowGuides", DP_BOOL)->u.i, 1);
    // The spacing stood in the file as the integer 36 and is written back as a real.
    EXPECT_FLOAT_EQ(dpDictGet(tarvo, "GridSpacing", DP_REAL)->u.r, 36.0f);
    EXPECT_EQ(dpDictGet(tarvo, "GridDivisions", DP_INT)->u.i, 4);
}

}  // namespace
