// What every decode feed does alike in a stream read from a file: a copy of
// the stream, taken after part of it was read, decodes from the start.
#include <string>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpscramblefeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/filtertest.h"

namespace {

using DecodeChainTest = FilterTest;

}  // namespace

// Each row's encoded bytes go to a file, the filter chain is built over it and decoded once in
// full. After a reset, two bytes are read before the stream is copied, so a copy that took over
// decoder state would give other bytes than the row wants.
TEST_F(DecodeChainTest, CopiesDecodeFromTheStart) {
    BitWriter lzw;
    // 256 clears the table and 257 ends the data; 65 and 66 give A and B, 258 is then AB and 259
    // BA, together ABABBA.
    for (uint32_t code : {256u, 65u, 66u, 258u, 259u, 257u}) lzw.Put(code, 9);
    BitWriter fax;
    fax.Put("001 000111 010 1  011 010 1  000000000001 000000000001");
    Bytes packed = "packed";
    // The index is an input of the scramble, so a copy decodes correctly only if its position
    // count restarts at 0 too.
    for (size_t i = 0; i < packed.size(); i++) packed[i] = char(dpScrambleByte(uint32_t(i), uint8_t(packed[i])));
    struct Row {
        const char* dict;
        Bytes data, want;
        int kind;
    };
    // In the run-length row 2 copies three bytes, 0xfc repeats d 257 - 252 = 5 times and 0x80 ends
    // the data. The literals are split because a hex escape would swallow the letters after it.
    const Row rows[] = {
        {"<< /Filter /A85 >>", "87cURD]j7BEbo80~>", "Hello world!", DP_FEED_ASCII85},
        {"<< /Filter /AHx >>", "48656c6c6f>", "Hello", DP_FEED_ASCIIHEX},
        {"<< /Filter /LZW >>", lzw.Done(), "ABABBA", DP_FEED_FLATE},
        {"<< /Filter /RL >>", "\x02" "abc" "\xfc" "d" "\x80", "abcddddd", DP_FEED_RUNLENGTH},
        {"<< /Filter /CCF /DecodeParms << /K -1 /Columns 8 >> >>", fax.Done(), "\xbf\xc1", DP_FEED_FAX4},
        {"<< /Filter /CCF /DecodeParms << /Columns 8 >> >>", "\x9c\xc0", "\xff\xff", DP_FEED_FAX},
        {"<< /Filter /VanduDecrypt >>", packed, "packed", DP_FEED_SCRAMBLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dict);
        std::string path = at("data.bin");
        writeTextFile(path, r.data);
        DPStream* s = dpStreamCreate(&doc, doc.arena);
        s->dict = ParseDict(r.dict);
        dpStreamSetFeed(s, dpFileFeedCreate(path.c_str(), 0, -1));
        ASSERT_EQ(dpStreamApplyFilters(s, dpStreamGetFilter(&doc, s)), 0);
        EXPECT_EQ(dpStreamGetFeedKind(s), r.kind);
        EXPECT_EQ(ReadAll(s, 0), r.want);
        ASSERT_EQ(dpStreamReset(s), 0);
        char first[2];
        EXPECT_EQ(dpStreamRead(s, first, 2), 2);
        DPStream copy{};
        dpStreamCopy(&copy, s);
        ASSERT_NE(copy.chain, nullptr);
        // The copy has a chain of its own, which is why both are freed below.
        EXPECT_NE(copy.chain, s->chain);
        EXPECT_EQ(ReadAll(&copy, 0), r.want);
        dpStreamFreeFeeds(&copy);
        dpStreamFreeFeeds(s);
    }
}
