// File feed: windows of a file, positions, failures, and RC4 and AES-CBC
// decryption checked against data encrypted by the openssl command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpstring.h"
#include "global/crypto/kvncrypt.h"
#include "global/crypto/rijndael.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

using namespace std::string_literals;

const uint8_t kKey[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                          0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                          0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
const uint8_t kIV[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                         0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

class FileFeedTest : public KvnDirTest {
protected:
    // The bytes written to the named file of the test directory; its path.
    std::string Write(const std::string& name, const std::string& bytes) {
        writeTextFile(at(name), bytes);
        return at(name);
    }
    // The plain text encrypted by openssl with the fixed key (and, for the
    // CBC ciphers, the initialisation vector prefixed).
    std::string OpenSSL(const std::string& cipher, int keyLength, const std::string& plain) {
        std::string in = Write("plain", plain), out = at("cipher");
        std::vector<std::string> args = {
            "openssl", "enc", "-" + cipher, "-K", HexBytes(kKey, size_t(keyLength)),
            "-in",     in,    "-out",       out};
        bool cbc = cipher != "rc4";
        if (cbc)
            args.insert(args.end(), {"-iv", HexBytes(kIV, 16)});
        else
            args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
        EXPECT_EQ(procRun(args).status, 0) << cipher;
        std::string prefix = cbc ? std::string(reinterpret_cast<const char*>(kIV), 16) : "";
        return prefix + readTextFile(out);
    }

    static std::string ReadAllBytes(DPFeed* f) {
        std::string s;
        for (int c; (c = dpFeedGetc(f)) != -1;) s += char(c);
        return s;
    }
    static std::string ReadAllChunks(DPFeed* f, size_t chunk) {
        std::string s;
        std::vector<char> buf(chunk);
        for (int64_t n; (n = dpFeedRead(f, buf.data(), chunk)) > 0;)
            s.append(buf.data(), size_t(n));
        return s;
    }
    // Every way of reading the feed from a reset gives the same bytes.
    static void ExpectReads(DPFeed* f, const std::string& expected, const std::string& what) {
        for (size_t chunk : {size_t(1 << 20), size_t(7), size_t(16), size_t(33), size_t(4096)}) {
            ASSERT_EQ(dpFeedResetChain(f), 0);
            EXPECT_EQ(ReadAllChunks(f, chunk), expected) << what << ", chunks of " << chunk;
            EXPECT_EQ(dpFeedEOF(f), 1) << what;
        }
        ASSERT_EQ(dpFeedResetChain(f), 0);
        EXPECT_EQ(ReadAllBytes(f), expected) << what << ", byte by byte";
    }
};

TEST_F(FileFeedTest, TenByteWindow) {
    std::string data = Pattern(100);
    DPFeed* f = dpFileFeedCreate(Write("f", data).c_str(), 20, 10);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dpFeedGetKind(f), DP_FEED_FILE);
    EXPECT_EQ(dpFeedGetLength(f), 10u);
    EXPECT_EQ(dpFeedTell(f), 20);  // closed until the reset
    ASSERT_EQ(dpFeedResetChain(f), 0);
    std::string got;
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(dpFeedTell(f), 20 + i);
        int c = dpFeedGetc(f);
        ASSERT_NE(c, -1) << i;
        got += char(c);
    }
    EXPECT_EQ(got, data.substr(20, 10));
    // The tenth byte closed the file: the end, and tell answers the start.
    EXPECT_EQ(dpFeedEOF(f), 1);
    EXPECT_EQ(dpFeedTell(f), 20);
    EXPECT_EQ(dpFeedGetc(f), -1);
    ExpectReads(f, data.substr(20, 10), "window");
    dpFeedFree(f);
}

TEST_F(FileFeedTest, WindowsAtTheEndOfTheFile) {
    std::string data = Pattern(50);
    std::string path = Write("f", data);
    struct Case {
        uint64_t start;
        int64_t length;
        std::string expected;
    } cases[] = {
        {0, -1, data},               // the whole file
        {40, 100, data.substr(40)},  // runs past the end: ends there
        {50, 10, ""},                // starts at the end
        {80, 10, ""},                // starts past the end
        {0, 50, data},
    };
    for (const Case& c : cases) {
        DPFeed* f = dpFileFeedCreate(path.c_str(), c.start, c.length);
        ASSERT_NE(f, nullptr);
        ExpectReads(f, c.expected, "start " + std::to_string(c.start));
        dpFeedFree(f);
    }
}

TEST_F(FileFeedTest, EmptyWindowNeverOpensTheFile) {
    std::string path = Write("f", "abc");
    DPFeed* f = dpFileFeedCreate(path.c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    unlink(path.c_str());
    EXPECT_EQ(dpFeedResetChain(f), 0);
    EXPECT_EQ(dpFeedEOF(f), 1);
    EXPECT_EQ(dpFeedGetc(f), -1);
    dpFeedFree(f);
}

TEST_F(FileFeedTest, ResetWhileOpenStartsOver) {
    // A reset before the window's end finds the file still open; windows
    // smaller and larger than the largest stdio buffer, one past the end.
    std::string data = Pattern(200000);
    std::string path = Write("f", data);
    struct Case {
        uint64_t start;
        int64_t length;
        uint64_t taken;  // read before the reset
    } cases[] = {{7, 100, 5}, {7, 100, 99}, {3, 150000, 70000}, {199990, 100, 4}};
    for (const Case& c : cases) {
        std::string window = data.substr(c.start, size_t(c.length));
        std::string what = "start " + std::to_string(c.start) + " taken " + std::to_string(c.taken);
        DPFeed* f = dpFileFeedCreate(path.c_str(), c.start, c.length);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dpFeedResetChain(f), 0);
        std::string head(c.taken, '\0');
        uint64_t got = 0;
        while (got < c.taken) {
            int64_t n = dpFeedRead(f, &head[got], c.taken - got);
            ASSERT_GT(n, 0) << what;
            got += uint64_t(n);
        }
        EXPECT_EQ(head, window.substr(0, c.taken)) << what;
        EXPECT_EQ(dpFeedTell(f), int64_t(c.start + c.taken)) << what;
        ASSERT_EQ(dpFeedResetChain(f), 0);
        EXPECT_EQ(dpFeedTell(f), int64_t(c.start)) << what;
        EXPECT_EQ(ReadAllChunks(f, 33), window) << what;
        ExpectReads(f, window, what);
        dpFeedFree(f);
    }
}

TEST_F(FileFeedTest, OpenFailures) {
    std::string missing = at("missing");
    // A stream's window as the whole file: the failure comes at creation.
    for (int64_t length : {int64_t(-1), int64_t(20)}) {
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(dpFileFeedCreate(missing.c_str(), 10, length), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
        // The error slot adds the working folder to a failed open.
        EXPECT_EQ(
            std::string(kvnErrorText()).rfind("'" + missing + "': No such file or directory", 0),
            0u);
    }

    // Deleted between creation and reset.
    std::string path = Write("f", "abc");
    DPFeed* f = dpFileFeedCreate(path.c_str(), 0, -1);
    ASSERT_NE(f, nullptr);
    unlink(path.c_str());
    EXPECT_EQ(dpFeedResetChain(f), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(std::string(kvnErrorText()).rfind("'" + path + "' : No such file or directory", 0),
              0u);
    char buf[4];
    EXPECT_EQ(dpFeedRead(f, buf, 4), -1);
    EXPECT_EQ(dpFeedEOF(f), 1);
    dpFeedFree(f);
}

TEST_F(FileFeedTest, SeekCountsInTheWholeFile) {
    std::string data = Pattern(64);
    std::string path = Write("f", data);
    DPFeed* doc = dpFileFeedCreate(path.c_str(), 0, -1);
    dpFeedSeek(doc, 5, SEEK_SET);  // closed: nothing happens
    ASSERT_EQ(dpFeedResetChain(doc), 0);
    dpFeedSeek(doc, 7, SEEK_SET);
    EXPECT_EQ(dpFeedGetc(doc), uint8_t(data[7]));
    dpFeedSeek(doc, 2, SEEK_CUR);
    EXPECT_EQ(dpFeedTell(doc), 10);
    dpFeedSeek(doc, -3, SEEK_END);
    EXPECT_EQ(ReadAllChunks(doc, 100), data.substr(61));
    dpFeedFree(doc);

    // A stream's feed stays inside its window.
    DPFeed* s = dpFileFeedCreate(path.c_str(), 10, 20);
    ASSERT_EQ(dpFeedResetChain(s), 0);
    dpFeedSeek(s, 15, SEEK_SET);
    EXPECT_EQ(dpFeedTell(s), 15);
    EXPECT_EQ(ReadAllChunks(s, 100), data.substr(15, 15));
    ASSERT_EQ(dpFeedResetChain(s), 0);
    dpFeedSeek(s, 0, SEEK_SET);
    EXPECT_EQ(dpFeedTell(s), 10);
    dpFeedSeek(s, 0, SEEK_END);
    EXPECT_EQ(dpFeedGetc(s), -1);
    dpFeedFree(s);
}

TEST_F(FileFeedTest, SeeksNearAndFar) {
    // Steps forward inside and past the buffer, back, and to where it is.
    std::string data = Pattern(200000);
    DPFeed* f = dpFileFeedCreate(Write("f", data).c_str(), 0, -1);
    ASSERT_EQ(dpFeedResetChain(f), 0);
    for (int64_t to : {int64_t(5), int64_t(300), int64_t(4406), int64_t(9000), int64_t(65530),
                       int64_t(65531), int64_t(100), int64_t(199985), int64_t(0), int64_t(10)}) {
        dpFeedSeek(f, to, SEEK_SET);
        EXPECT_EQ(dpFeedTell(f), to);
        char got[10] = {};
        int64_t n = dpFeedRead(f, got, sizeof got);
        ASSERT_GT(n, 0) << to;
        EXPECT_EQ(std::string(got, size_t(n)), data.substr(size_t(to), 10)) << to;
        EXPECT_EQ(dpFeedTell(f), to + n) << to;
        EXPECT_EQ(dpFeedEOF(f), 0) << to;
        dpFeedSeek(f, -n, SEEK_CUR);  // and back
        EXPECT_EQ(dpFeedGetc(f), uint8_t(data[size_t(to)])) << to;
    }
    dpFeedFree(f);
}

TEST_F(FileFeedTest, SameFileAndDeleteOnFree) {
    std::string a = Write("a", "x"), b = Write("b", "y");
    DPFeed* fa = dpFileFeedCreate(a.c_str(), 0, -1);
    DPFeed* fa2 = dpFileFeedCreate(a.c_str(), 0, 1);
    DPFeed* fb = dpFileFeedCreate(b.c_str(), 0, -1);
    EXPECT_EQ(dpFeedEqual(fa, fa2), 1);
    EXPECT_EQ(dpFeedEqual(fa, fb), 0);
    EXPECT_EQ(dpFileFeedSameFile(fa, nullptr), 0);

    // The flag reaches the source at the end of the stream's chain.
    DPFeed* head = dpFeedAlloc(sizeof(DPFeed), DP_FEED_FLATE, fb, "Head");
    DPStream stream{};
    stream.chain = head;
    dpStreamSetDeleteFile(&stream, 1);
    dpFeedFree(head);
    dpFeedFree(fb);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
    dpFeedFree(fa);
    dpFeedFree(fa2);
    EXPECT_EQ(access(a.c_str(), F_OK), 0);
}

TEST_F(FileFeedTest, AESDecryptsWhatOpenSSLEncrypted) {
    // Lengths around the block size; a plain text of 16k + 12 bytes ends with
    // padding bytes of 4, a whole number of blocks with a whole padding block.
    for (int keyLength : {16, 32}) {
        std::string cipher = keyLength == 16 ? "aes-128-cbc" : "aes-256-cbc";
        for (size_t n : {size_t(0), size_t(1), size_t(12), size_t(15), size_t(16), size_t(17),
                         size_t(28), size_t(1000), size_t(100000)}) {
            std::string plain = Pattern(n, unsigned(n));
            std::string enc = OpenSSL(cipher, keyLength, plain);
            // The stream lies inside a larger file.
            std::string path = Write("pdf", "head" + enc + "tail");
            DPFeed* f = dpFileFeedCreate(path.c_str(), 4, int64_t(enc.size()));
            ASSERT_NE(f, nullptr);
            keyLength == 16 ? dpFileFeedSetAES128(f, kKey) : dpFileFeedSetAES256(f, kKey);
            EXPECT_EQ(dpFileFeedIsEncrypted(f), 1);
            ExpectReads(f, plain, cipher + " " + std::to_string(n));

            DPFeed* dup = dpFeedDup(f);
            ExpectReads(dup, plain, cipher + " duplicate " + std::to_string(n));
            dpFeedFree(dup);

            dpFileFeedClearEncrypted(f);
            EXPECT_EQ(dpFileFeedIsEncrypted(f), 0);
            ExpectReads(f, enc, cipher + " undecrypted " + std::to_string(n));
            dpFeedFree(f);
        }
    }
}

TEST_F(FileFeedTest, AESLastBlockPadding) {
    // Last bytes that are no valid padding leave the block whole.
    for (uint8_t last : {uint8_t(0), uint8_t(17), uint8_t(0xFF), uint8_t(16), uint8_t(1)}) {
        std::string plain = Pattern(32);
        plain[31] = char(last);
        std::string enc(reinterpret_cast<const char*>(kIV), 16);
        enc.resize(48);
        CRijndael aes;
        aes.makeKey(kKey, kIV, 16, 16);
        aes.encrypt(reinterpret_cast<const uint8_t*>(plain.data()),
                    reinterpret_cast<uint8_t*>(&enc[16]), 32, CRijndael::CBC);
        DPFeed* f = dpFileFeedCreate(Write("pdf", enc).c_str(), 0, -1);
        dpFileFeedSetAES128(f, kKey);
        size_t keep = last >= 1 && last <= 16 ? 32 - last : 32;
        ExpectReads(f, plain.substr(0, keep), "last byte " + std::to_string(last));
        dpFeedFree(f);
    }
}

TEST_F(FileFeedTest, AESShortData) {
    // A window cut inside the vector holds no data; one that ends inside a
    // block gives the same bytes however it is read.
    std::string enc = OpenSSL("aes-128-cbc", 16, Pattern(40));
    std::string path = Write("pdf", enc);
    for (int64_t length : {int64_t(0), int64_t(10), int64_t(16), int64_t(16 + 20)}) {
        DPFeed* f = dpFileFeedCreate(path.c_str(), 0, length);
        dpFileFeedSetAES128(f, kKey);
        ASSERT_EQ(dpFeedResetChain(f), 0);
        std::string bulk = ReadAllChunks(f, 4096);
        if (length <= 16)
            EXPECT_EQ(bulk, "");
        else
            EXPECT_EQ(bulk.substr(0, 16), Pattern(40).substr(0, 16));
        ExpectReads(f, bulk, "length " + std::to_string(length));
        dpFeedFree(f);
    }
}

TEST_F(FileFeedTest, FileCutWhileRead) {
    // The data end where the file now ends, read in bulk or byte by byte.
    std::string plain = Pattern(300000);
    std::string enc = OpenSSL("aes-128-cbc", 16, plain);
    for (bool aes : {false, true}) {
        for (bool bulk : {false, true}) {
            std::string path = Write("pdf", enc);
            DPFeed* f = dpFileFeedCreate(path.c_str(), 0, -1);
            if (aes) dpFileFeedSetAES128(f, kKey);
            ASSERT_EQ(dpFeedResetChain(f), 0);
            ASSERT_EQ(truncate(path.c_str(), 200000 + 5), 0);
            std::string got = bulk ? ReadAllChunks(f, 1 << 20) : ReadAllBytes(f);
            std::string what = std::string(aes ? "aes" : "plain") + (bulk ? " bulk" : " bytes");
            ASSERT_EQ(got.size(), aes ? 200000 + 5 - 16 : 200000 + 5) << what;
            EXPECT_EQ(got.substr(0, 199984), aes ? plain.substr(0, 199984) : enc.substr(0, 199984))
                << what;
            EXPECT_EQ(dpFeedEOF(f), 1);
            dpFeedFree(f);
        }
    }
}

TEST_F(FileFeedTest, RC4DecryptsWhatOpenSSLEncrypted) {
    std::string plain = Pattern(5000);
    std::string enc = OpenSSL("rc4", 16, plain);
    ASSERT_EQ(enc.size(), plain.size());
    std::string path = Write("pdf", "<<>>" + enc);
    DPFeed* f = dpFileFeedCreate(path.c_str(), 4, int64_t(enc.size()));
    RC4State state;
    rc4Init(&state, kKey, 16);
    dpFileFeedSetRC4(f, &state);
    ExpectReads(f, plain, "rc4");
    DPFeed* dup = dpFeedDup(f);
    ExpectReads(dup, plain, "rc4 duplicate");
    dpFeedFree(dup);
    dpFeedFree(f);
}

// Windows of at most the preload size, read beforehand through an open feed
// of their file, read as the file did even once it is gone; a larger window
// still needs its file. RC4 decrypts the bytes read beforehand too.
TEST_F(FileFeedTest, PreloadedWindowsReadAsTheFileDid) {
    const std::string data = Pattern(10000);
    const std::string plain = Pattern(3000, 2), enc = OpenSSL("rc4", 16, plain);
    ASSERT_EQ(enc.size(), plain.size());
    const std::string path = Write("f", data + enc);
    DPFeed* source = dpFileFeedCreate(path.c_str(), 0, -1);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(dpFeedResetChain(source), 0);
    EXPECT_EQ(dpFileFeedCreateBeside(source, at("other").c_str(), 0, 10), nullptr);
    struct Window {
        uint64_t start, length;
        bool kept;  // read beforehand
    } windows[] = {{20, 10, true},
                   {100, DP_FILE_FEED_PRELOAD_MOST, true},
                   {100, DP_FILE_FEED_PRELOAD_MOST + 1, false},
                   {data.size() + enc.size() - 6, 50, true}};  // cut at the end of the file
    std::vector<DPFeed*> feeds;
    for (const Window& w : windows) {
        feeds.push_back(dpFileFeedCreateBeside(source, path.c_str(), w.start, w.length));
        ASSERT_NE(feeds.back(), nullptr);
        dpFileFeedPreload(feeds.back(), source);
    }
    DPFeed* rc4 = dpFileFeedCreateBeside(source, path.c_str(), data.size(), enc.size());
    ASSERT_NE(rc4, nullptr);
    dpFileFeedPreload(rc4, source);
    RC4State state;
    rc4Init(&state, kKey, 16);
    dpFileFeedSetRC4(rc4, &state);
    dpFeedFree(source);
    ASSERT_EQ(unlink(path.c_str()), 0);

    const std::string all = data + enc;
    for (size_t i = 0; i < feeds.size(); i++) {
        const Window& w = windows[i];
        const std::string what = "window at " + std::to_string(w.start);
        if (!w.kept) {
            EXPECT_NE(dpFeedResetChain(feeds[i]), 0) << what;
            continue;
        }
        ExpectReads(feeds[i], all.substr(size_t(w.start), size_t(w.length)), what);
        ASSERT_EQ(dpFeedResetChain(feeds[i]), 0);
        dpFeedSeek(feeds[i], int64_t(w.start) + 3, SEEK_SET);
        EXPECT_EQ(dpFeedTell(feeds[i]), int64_t(w.start) + 3) << what;
        EXPECT_EQ(dpFeedGetc(feeds[i]), uint8_t(all[size_t(w.start) + 3])) << what;
    }
    ExpectReads(rc4, plain, "rc4 read beforehand");
    for (DPFeed* f : feeds) dpFeedFree(f);
    dpFeedFree(rc4);
}

// Windows read beforehand from one file stay within the file's size and a
// megabyte, however often they overlap: past it a window reads its file.
TEST_F(FileFeedTest, PreloadsOfOneFileAreBounded) {
    const std::string data = Pattern(8192);
    const std::string path = Write("f", data);
    DPFeed* source = dpFileFeedCreate(path.c_str(), 0, -1);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(dpFeedResetChain(source), 0);
    std::vector<DPFeed*> feeds;
    for (int i = 0; i < 300; i++) {
        feeds.push_back(dpFileFeedCreateBeside(source, path.c_str(), 0, 4096));
        ASSERT_NE(feeds.back(), nullptr);
        dpFileFeedPreload(feeds.back(), source);
    }
    dpFeedFree(source);
    ASSERT_EQ(unlink(path.c_str()), 0);
    int kept = 0;
    for (DPFeed* f : feeds) {
        kept += dpFeedResetChain(f) == 0;
        dpFeedFree(f);
    }
    EXPECT_EQ(kept, int((8192 + 1024 * 1024) / 4096));
}

}  // namespace

// Runs taken from the file's buffer give the bytes, positions and end that
// byte-by-byte reads give: never past the window, the window's last byte
// closes the feed, and a used-up run is refilled by the next read.
TEST_F(FileFeedTest, RunsFromTheBufferReadAsBytesDo) {
    std::string data = Pattern(200000);
    std::string path = Write("f", data);
    for (auto [start, length] :
         {std::pair<uint64_t, int64_t>{0, -1}, {1000, 150000}, {7, 10}, {199990, 100}}) {
        SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(length));
        DPFeed* f = dpFileFeedCreate(path.c_str(), start, length);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dpFeedResetChain(f), 0);
        std::string expected = data.substr(start, length < 0 ? std::string::npos : size_t(length));
        std::string got;
        for (int step = 0; !f->atEnd; step++) {
            const uint8_t* bytes = nullptr;
            uint64_t left = 0;
            ASSERT_TRUE(dpFileFeedSpan(f, &bytes, &left));
            ASSERT_LE(got.size() + left, expected.size());
            // Part of the run (all of it every other time), then one byte read.
            uint64_t taken = step % 2 ? left : left / 3;
            got.append(reinterpret_cast<const char*>(bytes), taken);
            dpFileFeedAdvance(f, taken);
            if (f->atEnd) break;
            EXPECT_EQ(dpFeedTell(f), int64_t(start + got.size()));
            int c = dpFeedGetc(f);
            if (c == -1) break;
            got += char(c);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(dpFeedEOF(f), 1);
        EXPECT_EQ(dpFeedGetc(f), -1);
        const uint8_t* bytes = nullptr;
        uint64_t left = 1;
        EXPECT_TRUE(dpFileFeedSpan(f, &bytes, &left));
        EXPECT_EQ(left, 0u);  // an ended feed has no run
        dpFeedFree(f);
    }
    // Decrypting feeds and feeds of other kinds are read byte by byte.
    DPFeed* f = dpFileFeedCreate(path.c_str(), 0, 100);
    RC4State rc4{};
    dpFileFeedSetRC4(f, &rc4);
    ASSERT_EQ(dpFeedResetChain(f), 0);
    const uint8_t* bytes = nullptr;
    uint64_t left = 0;
    EXPECT_FALSE(dpFileFeedSpan(f, &bytes, &left));
    dpFeedFree(f);
    DPFeed* text = dpStringFeedCreate(dpStringCreate(nullptr, "abc", 3), 1);
    EXPECT_FALSE(dpFileFeedSpan(text, &bytes, &left));
    dpFeedFree(text);
}
