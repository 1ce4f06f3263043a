// Streams read from a file: the data window after the keyword, Length
// repair, the filter chain with its names, abbreviations and parameters,
// unknown and not yet available filters, and the crypt filter name.
#include <zlib.h>

#include <cstdio>
#include <string>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpscan.h"
#include "dpd/write/dpserialise.h"
#include "tests/dpd/dptest.h"

namespace {

using Bytes = std::string;

// compressBound gives the largest size zlib can need, so the buffer fits any input. compress2 then
// overwrites n with the bytes really written, and the resize cuts off the unused rest; without it
// the tests would take a wrong Length from size().
Bytes Deflate(const Bytes& data) {
    uLongf n = compressBound(uLong(data.size()));
    Bytes out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
              9);
    out.resize(n);
    return out;
}

// The value the endobj step receives, kept by the test's endobj.
DPObj gDefined;

// Expects the object number, the generation and the value on the operand stack. It copies the
// value from the top, drops the two numbers below it and pushes DP_STOP, so that the run ends
// after the first object even where the file goes on with "2 0 obj".
int CaptureEndObj(DPParseContext* ctx) {
    if (dpParseContextOpCount(ctx) < 3) return KVN_ERR_STACK_UNDERFLOW;
    gDefined = *dpParseContextPop(ctx);
    ctx->opTop -= 2;
    DPObj stop{};
    stop.type = DP_STOP;
    return dpParseContextExecPush(ctx, &stop);
}

// Loads one indirect object from a real file and keeps its value, with the endobj operator
// replaced by CaptureEndObj. A test builds the file with Object, runs it with Load and reads the
// result through Loaded or Data.
class StreamTest : public DpTest {
protected:
    void SetUp() override {
        DpTest::SetUp();
        DPOperator capture{"endobj", CaptureEndObj};
        ASSERT_EQ(dpOperatorsRegister(&capture, 1), 0);
        // gDefined is a global and outlives the fixture, so a value kept by an earlier test must
        // not be taken for this one's.
        gDefined = DPObj{};
    }
    void TearDown() override {
        // The captured stream's feeds go first, then the file stream, and the base class tears
        // down last, while doc is still there for both.
        if (gDefined.type == DP_STREAM) dpStreamFreeFeeds(gDefined.u.stream);
        dpStreamFree(doc.fileStream);
        DpTest::TearDown();
    }

    // Opens the bytes as the document's file and runs the object at its start;
    // the parse's answer.
    int Load(const Bytes& file) {
        // A test may load several files in turn. The former stream's feeds and file stream are
        // released first, and gDefined is emptied, so Loaded gives nullptr when the new parse
        // fails before endobj.
        if (gDefined.type == DP_STREAM) dpStreamFreeFeeds(gDefined.u.stream);
        gDefined = DPObj{};
        dpStreamFree(doc.fileStream);
        std::string path = at("doc.pdf");
        writeTextFile(path, file);
        snprintf(doc.path, sizeof doc.path, "%s", path.c_str());
        doc.fileStream = dpStreamCreate(&doc, nullptr);
        dpStreamSetFeed(doc.fileStream, dpFileFeedCreate(path.c_str(), 0, -1));
        EXPECT_EQ(dpStreamReset(doc.fileStream), 0);
        // A parse that failed may leave operands behind; CaptureEndObj counts and pops from the
        // top, so each run starts with an empty operand stack.
        dpParseContextClearOps(ctx);
        return dpStreamExecute(ctx, doc.fileStream, 0);
    }
    DPStream* Loaded() { return gDefined.type == DP_STREAM ? gDefined.u.stream : nullptr; }
    // The decoded data of the loaded stream, or "(error N)".
    Bytes Data() {
        // The reset comes first, so repeated calls read from the start again. Its failure becomes
        // text that a test can compare like data. Reading goes on in pieces of up to 100 bytes
        // until a call returns 0 or less, so an error in the middle shows as data that are too
        // short.
        DPStream* s = Loaded();
        if (!s) return "(no stream)";
        if (int rc = dpStreamReset(s)) return "(error " + std::to_string(rc) + ")";
        Bytes out;
        char buf[100];
        for (int64_t n; (n = dpStreamRead(s, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        return out;
    }
    // Nothing is put between the stream keyword and afterKeyword, and the Length is whatever dict
    // says. The caller thus controls the line end, the stated length and the closing keywords
    // independently, including wrong ones.
    static Bytes Object(const std::string& dict, const std::string& afterKeyword, const Bytes& data,
                        const std::string& tail = "\nendstream\nendobj\n") {
        return "1 0 obj\n" + dict + "\nstream" + afterKeyword + data + tail;
    }
};

}  // namespace

TEST_F(StreamTest, DataStartAfterTheKeyword) {
    // CR LF, LF, CR alone, blanks before the line end and stray text before it: in all five cases
    // the window must begin at the h of hello.
    const char* const ends[] = {"\r\n", "\n", "\r", "  \n", " junk\n"};
    for (const char* end : ends) {
        SCOPED_TRACE(testing::PrintToString(end));
        ASSERT_EQ(Load(Object("<< /Length 5 >>", end, "hello")), 0);
        EXPECT_EQ(Data(), "hello");
        EXPECT_EQ(Loaded()->length, 5u);
        // Loading adds no entry of its own to the dictionary; Length stays the single one.
        EXPECT_EQ(Loaded()->dict->count, 1);
    }
}

TEST_F(StreamTest, LengthRepair) {
    const Bytes data = "0123456789ABCDEFGHIJ";
    struct Row {
        const char* why;
        std::string dict;
        Bytes file;
        Bytes want;
    };
    // Every row must come out as the same 20 bytes, so line ends and blanks before the keyword do
    // not count as data. In "too long", 20 data bytes, a line feed and the 9 letters of endstream
    // make 30: the stated window ends right behind the keyword with endobj next, and must still
    // shrink to 20.
    const Row rows[] = {
        {"10 bytes short", "<< /Length 10 >>", Object("<< /Length 10 >>", "\n", data), data},
        {"short, CR LF before the keyword", "",
         Object("<< /Length 10 >>", "\n", data, "\r\nendstream endobj"), data},
        {"too long", "",
         Object("<< /Length 30 >>", "\n", data, "\nendstream\nendobj\n" + Bytes(40, ' ')), data},
        {"negative", "", Object("<< /Length -4 >>", "\n", data), data},
        {"keyword on the data's line", "", Object("<< /Length 3 >>", "\n", data, "endstream"),
         data},
        {"blanks after the data", "", Object("<< /Length 20 >>", "\n", data, " \r\n endstream"),
         data},
        {"Length1", "", Object("<< /Length1 20 >>", "\n", data), data},
        {"no Length", "", Object("<< /Type /X >>", "\n", data), data},
        {"Length not a number", "", Object("<< /Length /X >>", "\n", data), data},
        {"no keyword up to the end", "", Object("<< /Length 20 >>", "\n", data, "\n\n"), data},
        {"reaches the end of the file", "", Object("<< /Length 20 >>", "\n", data, ""), data},
        {"past the end of the file", "", Object("<< /Length 99 >>", "\n", data, ""), data},
        // A Length that lands on a plausible end is believed although the
        // keyword is damaged: blanks, perhaps a misspelt keyword, then endobj
        // or the next object.
        {"keyword misspelt, then endobj", "",
         Object("<< /Length 20 >>", "\n", data, "\nendsteam\nendobj\n"), data},
        {"keyword misspelt, then the next object", "",
         Object("<< /Length 20 >>", "\n", data, "\r\nENDSTREEM\r\n2 0 obj\n<< >>\nendobj\n"), data},
        {"keyword missing, then endobj", "", Object("<< /Length 20 >>", "\n", data, " endobj"),
         data},
        {"keyword missing, then the next object", "",
         Object("<< /Length 20 >>", "\n", data, "\n2 0 obj<<>>endobj"), data},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        ASSERT_EQ(Load(r.file), 0);
        EXPECT_EQ(Data(), r.want);
        // With no filter the stream's length and the window of its source feed are the same
        // number, and a repair has to reach both.
        EXPECT_EQ(Loaded()->length, r.want.size());
        EXPECT_EQ(dpFeedGetLength(dpStreamGetSourceFeed(Loaded())), r.want.size());
    }
}

TEST_F(StreamTest, LengthFailures) {
    // A Length that lands inside the data: more than one word, or a number,
    // before the end.
    const Bytes inside[] = {Object("<< /Length 2 >>", "\n", "abcdef", "\nend\nendobj\n"),
                            Object("<< /Length 2 >>", "\n", "ab cd", "\nendsteam\nendobj\n"),
                            Object("<< /Length 2 >>", "\n", "ab 123", "\nendobj\n")};
    // In the first file the window ends after ab, and cdef and end both stand before endobj. That
    // is one word too many for a misspelt keyword, and no endstream follows from which the length
    // could be repaired.
    for (const Bytes& file : inside) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Load(file), KVN_ERR_SYNTAX);
        EXPECT_STREQ(kvnErrorText(), "Missing 'endstream' in document");
        // The parse fails before the endobj step, so gDefined is still as Load emptied it.
        EXPECT_EQ(Loaded(), nullptr);
    }

    EXPECT_EQ(Load("1 0 obj 5 stream\nab\nendstream"), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "Stream requires a dictionary object");
}

TEST_F(StreamTest, FilterChain) {
    Bytes text = "some text some text some text";
    Bytes z = Deflate(text);
    std::string len = std::to_string(z.size());
    ASSERT_EQ(Load(Object("<< /Length " + len + " /Filter /Fl >>", "\n", z)), 0);
    EXPECT_EQ(Data(), text);
    EXPECT_EQ(dpStreamGetFeedKind(Loaded()), DP_FEED_FLATE);

    // Each filter takes the parameters at its own position: the first layer
    // has none, the second undoes a PNG predictor (DP stands for DecodeParms).
    Bytes rows = Bytes("\x02\x01\x02\x03", 4) + Bytes("\x02\x01\x01\x01", 4);
    // The leading 2 of each four-byte row is PNG's Up filter, which adds the row above. The first
    // row has zeros above it and stays 1 2 3; the second, 1 1 1, becomes 2 3 4. Eight bytes thus
    // decode to six.
    Bytes twice = Deflate(Deflate(rows));
    ASSERT_EQ(Load(Object("<< /Length " + std::to_string(twice.size()) +
                              " /Filter [/FlateDecode /Fl] /DP [null << /Predictor 12 /Columns 3 >>] >>",
                          "\n", twice)),
              0);
    EXPECT_EQ(Data(), Bytes("\x01\x02\x03\x02\x03\x04", 6));

    // A Crypt filter first: the Identity filter of an unencrypted document.
    ASSERT_EQ(Load(Object("<< /Length " + len + " /Filter [/Crypt /FlateDecode] >>", "\n", z)), 0);
    EXPECT_EQ(Data(), text);
    // No parameters name a crypt filter here, so the name falls back to Identity, and the Flate
    // layer behind it still decodes.
    EXPECT_STREQ(dpStreamGetCryptFilter(Loaded())->text, "Identity");
}

TEST_F(StreamTest, DecodedLengthOfPackedStreams) {
    Bytes z = Deflate(Bytes(500, 'x'));
    ASSERT_EQ(Load(Object("<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode /VanduLength2 500 >>",
                          "\n", z)),
              0);
    DPStream* s = Loaded();
    // VanduLength2 gives the length after decoding. The stream and the head of its chain report
    // 500, while the source feed keeps the size of the compressed bytes in the file.
    EXPECT_EQ(s->length, 500u);
    ASSERT_EQ(dpStreamReset(s), 0);
    EXPECT_EQ(dpFeedGetLength(dpStreamGetFeed(s)), 500u);
    EXPECT_EQ(dpFeedGetLength(dpStreamGetSourceFeed(s)), z.size());
}

TEST_F(StreamTest, UndecodableFiltersFailOnRead) {
    struct Row {
        const char* filter;
        int code;
        const char* message;
    };
    const Row rows[] = {
        {"/FooDecode", KVN_ERR_SYNTAX, "Unknown stream filter 'FooDecode'"},
        {"[/Fl /FooDecode]", KVN_ERR_SYNTAX, "Unknown stream filter 'FooDecode'"},
        {"5", KVN_ERR_TYPE_CHECK, "stream:Filter must be name or array"},
        {"[/Fl 5]", KVN_ERR_TYPE_CHECK, "stream:Filter elements must be names"},
    };
    // A bad Filter is reported when the data are first asked for, by the reset inside Data, not by
    // the parse.
    Bytes z = Deflate("abc");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.filter);
        // The object loads; its data are not available.
        ASSERT_EQ(Load(Object("<< /Length " + std::to_string(z.size()) + " /Filter " + r.filter + " >>", "\n", z)),
                  0);
        EXPECT_EQ(Data(), "(error " + std::to_string(r.code) + ")");
        EXPECT_STREQ(kvnErrorText(), r.message);
        char c;
        EXPECT_EQ(dpStreamRead(Loaded(), &c, 1), -1);
        EXPECT_EQ(dpObjGetStream(&gDefined), nullptr);
        // The raw data stay readable.
        uint64_t n = 0;
        // The buffer belongs to the caller, who frees it.
        uint8_t* raw = dpStreamReadAll(Loaded(), &n);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(raw), n), z);
        free(raw);
        // The chain is the bare file feed, also for [/Fl /FooDecode], where the first filter is
        // known: no half-built chain may remain.
        EXPECT_EQ(dpFeedGetKind(Loaded()->chain), DP_FEED_FILE);
    }
}

TEST_F(StreamTest, ExecuteRestoresTheExecutionStack) {
    DPObj stop = Of(DP_STOP);
    // Something already lies on the execution stack when the run begins, so the test covers a
    // nested run and not just one on an empty stack.
    ASSERT_EQ(dpParseContextExecPush(ctx, &stop), 0);
    DPStream s{};
    s.chain = dpStringFeedCreate(dpStringCreate(nullptr, "1 2", 3), 1);
    EXPECT_EQ(dpStreamExecute(ctx, &s, 1), 0);
    EXPECT_EQ(ctx->execTop, 0);
    EXPECT_EQ(ctx->arena, doc.arena);
    dpFeedFree(s.chain);
}

// F abbreviates Filter in inline images only; in an ordinary stream dictionary it is the file
// specification. The same dictionary must therefore give no filter until the stream is marked as
// an inline image.
TEST_F(StreamTest, InlineImageFilterKey) {
    DPStream* s = dpStreamCreate(&doc, nullptr);
    s->dict = dpDictCreate(&doc);
    Put(s->dict, "F", Name("Fl"));
    EXPECT_EQ(dpStreamGetFilter(&doc, s), nullptr);
    dpStreamSetInlineImage(s, 1);
    ASSERT_NE(dpStreamGetFilter(&doc, s), nullptr);
    EXPECT_STREQ(dpStreamGetFilter(&doc, s)->u.name->text, "Fl");
    dpStreamFree(s);
}

TEST_F(StreamTest, CryptFilterName) {
    struct Row {
        const char* dict;
        const char* name;  // none: nullptr
    };
    // Crypt without a Name means Identity. For another filter the name comes from a Crypt
    // dictionary inside the parameters; a Name standing directly in them, as in /X, does not
    // count.
    const Row rows[] = {
        {"<< /Filter /Identity >>", "Identity"},
        {"<< /Filter [/Crypt /Fl] >>", "Identity"},
        {"<< /Filter [/Crypt /Fl] /DecodeParms [<< /Name /StdCF >> null] >>", "StdCF"},
        {"<< /Filter /Crypt /DecodeParms << /Type /CryptFilterDecodeParms >> >>", "Identity"},
        {"<< /Filter /Fl /DecodeParms << /Crypt << /Name /Other >> >> >>", "Other"},
        {"<< /Filter /Fl /DecodeParms << /Name /X >> >>", nullptr},
        {"<< /Filter /Fl >>", nullptr},
        {"<< /Length 1 >>", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dict);
        // The dictionary text is run from a string feed, without a file or an object around it,
        // and so the dictionary is left on the operand stack.
        DPStream src{};
        src.chain = dpStringFeedCreate(dpStringCreate(nullptr, r.dict, strlen(r.dict)), 1);
        ASSERT_EQ(dpStreamExecute(ctx, &src, 0), 0);
        dpFeedFree(src.chain);
        DPObj* d = dpParseContextPop(ctx);
        ASSERT_EQ(d->type, DP_DICT);
        DPName* name = szGetCryptFilterName(d->u.dict);
        if (r.name)
            EXPECT_STREQ(name ? name->text : "(none)", r.name);
        else
            EXPECT_EQ(name, nullptr);
    }
}

// Releasing a stream's feeds frees the chain of a plain stream of the
// document's file; the data read the same afterwards, through every way in.
TEST_F(StreamTest, ReleasedFeedsOpenAgain) {
    const Bytes text = "q 1 0 0 1 10 10 cm 0 0 5 5 re f Q";
    const Bytes z = Deflate(text);
    const Bytes packed = Deflate(Bytes(40, 'y'));
    struct Row {
        const char* why;
        Bytes file;
        Bytes want;
        bool released;
    };
    // In "Length repaired" the file says 3 but the text has 33 bytes. The window opened after a
    // release must have the repaired length, or the data would be cut short.
    const Row rows[] = {
        {"no filter", Object("<< /Length " + std::to_string(text.size()) + " >>", "\n", text), text,
         true},
        {"Flate",
         Object("<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>", "\n", z),
         text, true},
        {"Length repaired", Object("<< /Length 3 >>", "\n", text), text, true},
        // The window differs from the decoded length: only closed.
        {"packed",
         Object("<< /Length " + std::to_string(packed.size()) + " /Filter /Fl /VanduLength2 40 >>",
                "\n", packed),
         Bytes(40, 'y'), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        ASSERT_EQ(Load(r.file), 0);
        DPStream* s = Loaded();
        EXPECT_EQ(Data(), r.want);
        // Three releases follow, each undone by a different way in: the reset inside Data, the
        // request for the source feed, and the copy.
        dpStreamReleaseFeeds(s);
        EXPECT_EQ(s->chain == nullptr, r.released);
        // sourceReleased tells a chain that can be opened again from one that is simply absent.
        EXPECT_EQ(s->sourceReleased, r.released ? 1 : 0);
        EXPECT_EQ(Data(), r.want);
        dpStreamReleaseFeeds(s);
        DPFeed* source = dpStreamGetSourceFeed(s);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(dpFeedGetKind(source), DP_FEED_FILE);
        // The reopened window must begin at the data's offset in the file, not at the start of the
        // file.
        EXPECT_EQ(source->start, s->offset);
        dpStreamReleaseFeeds(s);
        DPStream copy{};
        // The copy is taken from a released stream and must still come with a chain. Its feeds are
        // freed separately, and s is used again afterwards.
        dpStreamCopy(&copy, s);
        ASSERT_NE(copy.chain, nullptr);
        uint64_t n = 0;
        uint8_t* raw = dpStreamReadAll(&copy, &n);
        EXPECT_EQ(n, dpFeedGetLength(dpStreamGetSourceFeed(s)));
        free(raw);
        dpStreamFreeFeeds(&copy);
        // Freed feeds stay freed: a release is no promise to read again.
        dpStreamReleaseFeeds(s);
        // Freeing clears the mark of the release, so the source feed is not opened again. The next
        // Load or TearDown frees the feeds of this stream once more, which must be harmless.
        dpStreamFreeFeeds(s);
        EXPECT_EQ(s->sourceReleased, 0);
        EXPECT_EQ(dpStreamGetSourceFeed(s), nullptr);
    }
}

TEST_F(StreamTest, ReleaseOnlyClosesOtherOrigins) {
    const Bytes text = "0 0 5 5 re f";
    ASSERT_EQ(Load(Object("<< /Length " + std::to_string(text.size()) + " >>", "\n", text)), 0);
    DPStream* s = Loaded();
    // An encrypted document decrypts in the file feed, set up when the
    // stream was loaded; such a chain is kept.
    doc.security.encrypted = 1;
    // The flag is set just for this call. Without it this unfiltered stream would lose its chain,
    // as the "no filter" row of the test above shows.
    dpStreamReleaseFeeds(s);
    doc.security.encrypted = 0;
    EXPECT_NE(s->chain, nullptr);
    EXPECT_EQ(s->sourceReleased, 0);
    // A chain over a string is not a window of the file.
    DPStream str{};
    // With the document set, a missing document cannot be the reason the chain is kept; what
    // differs is the kind of source.
    str.doc = &doc;
    dpStreamSetFeed(&str, dpStringFeedCreate(dpStringCreate(nullptr, "1 2", 3), 1));
    dpStreamReleaseFeeds(&str);
    EXPECT_NE(str.chain, nullptr);
    dpStreamFreeFeeds(&str);
}
