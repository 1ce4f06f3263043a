// Streams the engine makes from bytes in memory: small ones keep their
// compressed data in memory, large ones in a temporary file; either reads
// back, is replaced and copied without losing or leaking its bytes, and
// survives a save, a reopen and a second save.
#include "dpd/content/dppagestream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

// All decoded bytes of the stream.
std::string Decoded(DPStream* s) {
    std::string out;
    if (dpStreamReset(s) != 0) return "(reset failed)";
    char chunk[4096];
    for (int64_t n; (n = dpStreamRead(s, chunk, sizeof chunk)) > 0;) out.append(chunk, size_t(n));
    return out;
}

int TempFileCount(DPDOC* doc) {
    int n = 0;
    for (DPTempFileNode* t = doc->tempFiles; t; t = t->next) n++;
    return n;
}

std::string Incompressible(size_t n) {
    std::mt19937 random(7);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(random() & 0xff);
    return bytes;
}

class PageStreamTest : public DocPageTest {
protected:
    DPDOC* Blank() {
        PdfBuild b = onePage();
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        return Open(b.classic());
    }
    // The first page's content stream as qpdf decodes it.
    std::string QpdfContent(const std::string& path) {
        ProcResult pages = procRun({"qpdf", "--json=2", "--json-key=pages", path});
        // "contents": [ "N 0 R" ...
        size_t key = pages.out.find("\"contents\"");
        size_t quote = key == std::string::npos ? key : pages.out.find('"', key + 10);
        size_t end = quote == std::string::npos ? quote : pages.out.find(" 0 R", quote);
        if (end == std::string::npos) return "(no contents in " + pages.out + ")";
        const std::string number = pages.out.substr(quote + 1, end - quote - 1);
        ProcResult r = procRun({"qpdf", "--show-object=" + number, "--filtered-stream-data", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(PageStreamTest, BytesReadBackFromMemoryOrATemporaryFile) {
    ASSERT_TRUE(Blank());
    struct Case {
        const char* what;
        std::string bytes;
        int sourceKind;
        int tempFiles;
    } cases[] = {
        {"content", "0 0 1 rg 50 50 100 100 re f", DP_FEED_STRING, 0},
        {"nothing", "", DP_FEED_STRING, 0},
        {"above the memory limit", Incompressible(DP_STREAM_MEMORY_MOST + 4096), DP_FEED_FILE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int before = TempFileCount(doc);
        DPStream* s = dpStreamLoadFromBytes(doc, c.bytes.data(), c.bytes.size(), nullptr);
        ASSERT_NE(s, nullptr) << kvnErrorText();
        EXPECT_NE(dpStreamGetId(s), 0u);
        EXPECT_EQ(dpFeedGetKind(dpStreamGetSourceFeed(s)), c.sourceKind);
        EXPECT_EQ(TempFileCount(doc) - before, c.tempFiles);
        EXPECT_TRUE(dpObjIsName(dpDictValue(s->dict, "Filter"), "FlateDecode"));
        DPObj* length = dpDictValue(s->dict, "Length");
        ASSERT_TRUE(length && length->type == DP_INT);
        EXPECT_EQ(uint64_t(length->u.i), dpStreamGetLength(s));
        EXPECT_TRUE(Decoded(s) == c.bytes);
        EXPECT_TRUE(Decoded(s) == c.bytes);  // a second reading starts over
    }
}

// New data replace the old (whose feeds, and bytes, go: the leak check sees
// to it) and the old data's decode parameters; a copy owns its bytes.
TEST_F(PageStreamTest, ReplacedAndCopiedStreams) {
    ASSERT_TRUE(Blank());
    DPStream* s = dpStreamLoadFromBytes(doc, "first", 5, nullptr);
    ASSERT_NE(s, nullptr);
    DPObjId id = dpStreamGetId(s);
    ASSERT_EQ(dpDictPutValue(s->dict, "DecodeParms", dpDictValue(Get(3)->u.dict, "MediaBox")), 0);
    ASSERT_EQ(dpStreamLoadFromBytes(doc, "second one", 10, s), s) << kvnErrorText();
    EXPECT_EQ(dpStreamGetId(s), id);
    EXPECT_EQ(dpDictValue(s->dict, "DecodeParms"), nullptr);
    EXPECT_EQ(Decoded(s), "second one");

    DPStream* copy = dpStreamCreate(doc, nullptr);
    ASSERT_NE(copy, nullptr);
    dpStreamCopy(copy, s);
    ASSERT_EQ(dpStreamLoadFromBytes(doc, "third", 5, s), s);
    EXPECT_EQ(Decoded(copy), "second one");
    EXPECT_EQ(Decoded(s), "third");
    dpStreamFree(copy);
}

TEST_F(PageStreamTest, BadArgumentsChangeNothing) {
    ASSERT_TRUE(Blank());
    DPStream* s = dpStreamLoadFromBytes(doc, "kept", 4, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dpStreamLoadFromBytes(doc, nullptr, 3, s), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(dpStreamLoadFromBytes(nullptr, "x", 1, s), nullptr);
    kvnErrorClear();  // the stream is read afresh
    EXPECT_EQ(Decoded(s), "kept");
}

// A page whose Contents is a stream made in memory: our parse reads it, the
// save writes its bytes (qpdf checks the file and decodes them alike,
// pdftoppm draws them), and the saved file saves again unchanged.
TEST_F(PageStreamTest, MemoryStreamThroughSaveReopenAndSaveAgain) {
    ASSERT_TRUE(Blank());
    const std::string content = "0 0 1 rg 50 50 100 100 re f";
    DPStream* s = dpStreamLoadFromBytes(doc, content.data(), content.size(), nullptr);
    ASSERT_NE(s, nullptr);
    DPObj v{};
    v.type = DP_STREAM;
    v.u.stream = s;
    ASSERT_EQ(dpDictPutValue(Get(3)->u.dict, "Contents", &v), 0);
    DPPage* page = Page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    EXPECT_NE(page->listRoot.next, nullptr);

    const std::string first = at("first.pdf"), second = at("second.pdf");
    ASSERT_EQ(dpDocSerialise(first.c_str(), doc, 1, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(first).status, 0);
    EXPECT_EQ(QpdfContent(first), content);
    // The pixel in the middle of the page, inside the square.
    ProcResult ppm = pdfToPpm(first, {"-r", "18", "-x", "25", "-y", "25", "-W", "1", "-H", "1"});
    ASSERT_EQ(ppm.status, 0) << ppm.err;
    ASSERT_GE(ppm.out.size(), 3u);
    EXPECT_EQ(ppm.out.substr(ppm.out.size() - 3), std::string("\x00\x00\xff", 3));

    DPDOC* reopened = dpDocOpen(first.c_str(), u"", 0);
    ASSERT_NE(reopened, nullptr);
    docs.push_back(reopened);
    ASSERT_EQ(dpDocSerialise(second.c_str(), reopened, 1, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    EXPECT_EQ(qpdfCheck(second).status, 0);
    EXPECT_EQ(QpdfContent(second), content);
}

}  // namespace
