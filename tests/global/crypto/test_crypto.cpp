// MD5, RC4, Rijndael and SHA-2: published answers and the openssl tool as an
// independent checker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "global/crypto/kvncrypt.h"
#include "global/crypto/rijndael.h"
#include "global/crypto/sha2.h"
#include "tests/procrun.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives two lower-case digits per byte, zero-padded, so 0x0a becomes "0a" and the text can be
// compared directly with openssl's output. The three-byte buffer holds the two digits and the
// terminator.
std::string toHex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t k = 0; k < n; ++k) {
        snprintf(b, sizeof b, "%02x", p[k]);
        s += b;
    }
    return s;
}

std::string toHex(const Bytes& v) { return toHex(v.data(), v.size()); }

// Reads the digits in pairs and ignores an odd one at the end, so "abc" yields the single byte
// 0xab. std::stoi throws if a pair does not start with a hex digit.
Bytes fromHex(const std::string& h) {
    Bytes v;
    for (size_t k = 0; k + 1 < h.size(); k += 2) v.push_back(uint8_t(std::stoi(h.substr(k, 2), nullptr, 16)));
    return v;
}

// The same seed gives the same bytes on every run, because the output of std::mt19937 is fixed by
// the C++ standard; a failing case can therefore be repeated. The low eight bits of each output
// are kept.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

// 56 characters: with the 0x80 marker and the 8-byte length this no longer fits one 64-byte block,
// so SHA-256 has to pad into a second one.
const char* kLong = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

void writeFile(const std::string& path, const Bytes& v) {
    // Opening truncates, so a test can reuse one file name for successive inputs. The stream
    // closes on return, which flushes the data before openssl is started on the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}

// Owns a scratch directory for the length of a test and deletes it with its contents. An empty
// path means creation failed; tests assert on that before calling file(), which would otherwise
// return a name directly under the root directory.
class TempDir {
public:
    TempDir() {
        // A writable array is needed, as mkdtemp replaces the X characters in place with the name
        // it chose.
        char tmpl[] = "/tmp/zvcryptoXXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// ---------------------------------------------------------------------------
// Digests

std::string md5Hex(const Bytes& data) {
    MD5 d;
    d.update(data.data(), data.size());
    d.finalize();
    char* h = d.hex_digest();
    // A null digest becomes an empty string, so the comparison fails with a readable message
    // instead of crashing; free() accepts null as well.
    std::string s = h ? h : "";
    free(h);
    return s;
}

// Feeds the data in uneven pieces so the block buffering is exercised.
template <typename Update>
void feedInPieces(const Bytes& data, Update update) {
    // One round adds up to 204 bytes. The buffer first holds 1 byte, then 8; the 64-byte piece
    // then crosses a 64-byte block boundary, and the 129-byte piece covers more than a whole block
    // of either size, 64 or 128.
    size_t pieces[] = {1, 7, 64, 3, 129};
    size_t off = 0;
    // Empty data makes no update call at all, so the digest is then finished straight after
    // initialisation.
    for (size_t k = 0; off < data.size(); ++k) {
        size_t n = std::min(pieces[k % 5], data.size() - off);
        update(data.data() + off, n);
        off += n;
    }
}

// Hashes in uneven pieces, in contrast to md5Hex, which passes the message in one call. A name
// other than the three compared here is treated as sha512.
std::string digestHex(const std::string& algo, const Bytes& data) {
    if (algo == "md5") {
        MD5 d;
        feedInPieces(data, [&](const uint8_t* p, size_t n) { d.update(p, n); });
        d.finalize();
        uint8_t* raw = d.raw_digest();
        std::string s = toHex(raw, 16);
        // The raw digest is a heap buffer that passes to the caller, so it is released once its 16
        // bytes have been turned into text.
        free(raw);
        return s;
    }
    if (algo == "sha256") {
        SHA256Context c;
        uint8_t out[32];
        sha256Init(&c);
        feedInPieces(data, [&](const uint8_t* p, size_t n) { sha256Update(&c, p, n); });
        sha256Final(&c, out);
        return toHex(out, 32);
    }
    SHA512Context c;
    uint8_t out[64];
    bool is384 = algo == "sha384";
    // SHA-384 shares the context type and the update call with SHA-512. The start and the finish
    // must be chosen as a pair, and only 48 of the 64 output bytes are then turned into text.
    is384 ? sha384Init(&c) : sha512Init(&c);
    feedInPieces(data, [&](const uint8_t* p, size_t n) { sha512Update(&c, p, n); });
    is384 ? sha384Final(&c, out) : sha512Final(&c, out);
    return toHex(out, is384 ? 48 : 64);
}

TEST(Digest, PublishedAnswers) {
    struct Row {
        const char* algo;
        std::string input;
        const char* want;
    } rows[] = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", kLong, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha384", kLong,
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", kLong,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    };
    for (const auto& r : rows) {
        Bytes in(r.input.begin(), r.input.end());
        EXPECT_EQ(digestHex(r.algo, in), r.want) << r.algo << " of '" << r.input << "'";
    }
    // The empty message again, this time through an update call of length zero, whose data pointer
    // may be null because it comes from an empty vector.
    EXPECT_EQ(md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
}

// Lengths around every block and padding boundary, against openssl dgst.
TEST(Digest, MatchesOpensslAtBlockBoundaries) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // 55 bytes is the most that fits a 64-byte block together with the marker byte and an 8-byte
    // length, so 56 spills into another; 119 is the same edge one block later. With 128-byte
    // blocks and a 16-byte length the edge lies between 111 and 112.
    const size_t lengths[] = {1, 55, 56, 63, 64, 65, 111, 112, 119, 127, 128, 129, 1000, 70000};
    std::vector<Bytes> inputs;
    for (size_t n : lengths) inputs.push_back(randomBytes(n, unsigned(n)));
    for (const char* algo : {"md5", "sha256", "sha384", "sha512"}) {
        for (size_t k = 0; k < inputs.size(); ++k) {
            std::string in = dir.file("in");
            writeFile(in, inputs[k]);
            ProcResult r = procRun({"openssl", "dgst", std::string("-") + algo, "-r", in});
            ASSERT_EQ(r.status, 0);
            // With -r the tool prints the digest first, then a space and the file name, so the
            // text up to the first space is the digest.
            std::string want = r.out.substr(0, r.out.find(' '));
            EXPECT_EQ(digestHex(algo, inputs[k]), want) << algo << " of " << inputs[k].size() << " bytes";
        }
    }
}

TEST(Digest, Md5MisuseIsReportedAndHarmless) {
    MD5 d;
    // Capturing has to begin before the first wrong call, as the reports are compared as one exact
    // text, order included.
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.raw_digest(), nullptr);
    EXPECT_EQ(d.hex_digest(), nullptr);
    d.update("ab", 2);
    d.finalize();
    // This late update and the second finalize must leave the result alone; the digest read below
    // is still that of "ab".
    d.update("zzz", 3);
    d.finalize();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::update:  Can't update a finalized digest!\n"
              "MD5::finalize:  Already finalized this digest!\n");
    char* h = d.hex_digest();
    EXPECT_STREQ(h, "187ef4436122d1cc2f40dc2b92f0eba0");  // MD5 of "ab"
    free(h);

    // A finished digest serves another message after md5Init.
    md5Init(&d);
    d.update("abc", 3);
    d.finalize();
    h = d.hex_digest();
    EXPECT_STREQ(h, "900150983cd24fb0d6963f7d28e17f72");
    free(h);
}

// ---------------------------------------------------------------------------
// RC4

TEST(Rc4, KeystreamOfPublishedKeys) {
    struct Row {
        const char* key;
        const char* first32;
    } rows[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        {"0102030405060708090a0b0c0d0e0f10",
         "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
    };
    for (const auto& r : rows) {
        Bytes key = fromHex(r.key);
        RC4State whole, split;
        rc4Init(&whole, key.data(), key.size());
        // Copied straight after keying, so both states start at the same keystream position and
        // can be compared after different call patterns.
        split = whole;
        // Encrypting zeros exposes the keystream itself, since x ^ 0 = x; that is what the
        // published values list.
        Bytes a(32, 0), b(32, 0);
        rc4Crypt(&whole, a.data(), 32);
        // 10 + 22 bytes must equal one call of 32, which shows that the position survives between
        // calls.
        rc4Crypt(&split, b.data(), 10);
        rc4Crypt(&split, b.data() + 10, 22);
        EXPECT_EQ(toHex(a), r.first32) << r.key;
        EXPECT_EQ(a, b) << r.key;
        EXPECT_EQ(whole.i, 32u);
    }
}

TEST(Rc4, DecryptsWhatItEncrypts) {
    Bytes key = fromHex("c0ffee0001"), text = randomBytes(300, 7), work = text;
    RC4State s;
    rc4Init(&s, key.data(), key.size());
    rc4Crypt(&s, work.data(), work.size());
    // Without this check a cipher that did nothing would also pass the round trip.
    EXPECT_NE(work, text);
    // The first pass moved the state 300 bytes along the keystream, so it must be keyed again
    // before the same bytes can cancel out.
    rc4Init(&s, key.data(), key.size());
    rc4Crypt(&s, work.data(), work.size());
    EXPECT_EQ(work, text);
}

// ---------------------------------------------------------------------------
// Rijndael

TEST(Rijndael, Fips197Examples) {
    struct Row {
        const char* key;
        const char* cipher;
    } rows[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    for (const auto& r : rows) {
        Bytes key = fromHex(r.key);
        CRijndael aes;
        // No vector is passed, because the published examples are single blocks without chaining.
        aes.makeKey(key.data(), nullptr, int(key.size()), 16);
        uint8_t out[16], back[16];
        aes.encryptBlock(plain.data(), out);
        EXPECT_EQ(toHex(out, 16), r.cipher) << r.key;
        aes.decryptBlock(out, back);
        EXPECT_EQ(toHex(back, 16), toHex(plain)) << r.key;
        // In place.
        aes.encryptBlock(back, back);
        EXPECT_EQ(toHex(back, 16), r.cipher) << r.key;
    }
}

// Our modes against openssl enc on the same key, vector and data.
TEST(Rijndael, ModesMatchOpenssl) {
    struct Row {
        const char* cipher;
        int keyLength;
        int mode;
    } rows[] = {
        {"aes-128-cbc", 16, CRijndael::CBC}, {"aes-256-cbc", 32, CRijndael::CBC},
        {"aes-128-ecb", 16, CRijndael::ECB}, {"aes-256-ecb", 32, CRijndael::ECB},
        {"aes-128-cfb", 16, CRijndael::CFB}, {"aes-256-cfb", 32, CRijndael::CFB},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const Bytes plain = randomBytes(4096, 1), iv = randomBytes(16, 2);
    // Written once and read by every openssl run below, since the plaintext is the same for all
    // ciphers.
    writeFile(dir.file("plain"), plain);
    for (const auto& r : rows) {
        Bytes key = randomBytes(size_t(r.keyLength), unsigned(r.keyLength + r.mode));
        // 4096 bytes are exactly 256 blocks, so -nopad keeps the output as long as the input; with
        // padding, the ECB and CBC runs would add a further block of 16 bytes.
        std::vector<std::string> args = {"openssl", "enc", std::string("-") + r.cipher, "-nopad",
                                         "-K", toHex(key), "-in", dir.file("plain")};
        // ECB does not chain blocks, so openssl is given a vector for the other modes only.
        if (r.mode != CRijndael::ECB) args.insert(args.end(), {"-iv", toHex(iv)});
        ProcResult run = procRun(args);
        ASSERT_EQ(run.status, 0) << r.cipher;
        Bytes want(run.out.begin(), run.out.end());
        ASSERT_EQ(want.size(), plain.size()) << r.cipher;

        // Two objects, because the chain moves on with each call: decryption has to start from the
        // original vector, not from where encryption ended.
        CRijndael enc, dec;
        enc.makeKey(key.data(), iv.data(), r.keyLength, 16);
        dec.makeKey(key.data(), iv.data(), r.keyLength, 16);
        Bytes got(plain.size());
        // Two calls: the chain carries over.
        enc.encrypt(plain.data(), got.data(), 1024, r.mode);
        enc.encrypt(plain.data() + 1024, got.data() + 1024, plain.size() - 1024, r.mode);
        EXPECT_EQ(got, want) << r.cipher;
        Bytes back = want;  // decrypt in place
        // Splits after 48 bytes, three blocks, where encryption split after 1024, so the result
        // cannot depend on matching call boundaries. Working in place also requires each
        // ciphertext block to be kept until the next one has been chained with it.
        dec.decrypt(back.data(), back.data(), 48, r.mode);
        dec.decrypt(back.data() + 48, back.data() + 48, back.size() - 48, r.mode);
        EXPECT_EQ(back, plain) << r.cipher;
    }
}

// Padded CBC output of openssl, decrypted one chained block at a time as a
// stream reader does.
TEST(Rijndael, ChainedBlocksDecryptOpensslCbc) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const Bytes plain = randomBytes(1000, 3), key = randomBytes(16, 4), iv = randomBytes(16, 5);
    writeFile(dir.file("plain"), plain);
    ProcResult run =
        procRun({"openssl", "enc", "-aes-128-cbc", "-K", toHex(key), "-iv", toHex(iv), "-in", dir.file("plain")});
    ASSERT_EQ(run.status, 0);
    const Bytes cipher(run.out.begin(), run.out.end());
    Bytes data = cipher;
    // 1000 bytes fill 62 blocks and 8 bytes of another, so padding rounds the output up to 63 * 16
    // = 1008.
    ASSERT_EQ(data.size(), 1008u);
    CRijndael aes;
    aes.makeKey(key.data(), iv.data(), 16, 16);
    for (size_t off = 0; off < data.size(); off += 16) aes.decryptBlockCBC(&data[off], &data[off]);
    // The padding stores its own length in every added byte, so the last eight bytes are all 8.
    for (size_t k = 1000; k < 1008; ++k) EXPECT_EQ(data[k], 8) << k;
    data.resize(1000);
    EXPECT_EQ(data, plain);

    // Chained encryption one block at a time gives openssl's bytes back.
    CRijndael enc;
    enc.makeKey(key.data(), iv.data(), 16, 16);
    Bytes padded = plain;
    // Pads by hand in the same way, because encryptBlockCBC is handed whole blocks and the last
    // one would otherwise be short.
    padded.resize(1008, 8);
    Bytes out(1008);
    for (size_t off = 0; off < padded.size(); off += 16) enc.encryptBlockCBC(&padded[off], &out[off]);
    EXPECT_EQ(out, cipher);
}

TEST(Rijndael, BadSizesProduceNothing) {
    // Buffers are longer than any size in the table, so even a call that wrongly went ahead would
    // stay inside them.
    const Bytes key = randomBytes(32, 9), in = randomBytes(64, 10);
    struct Row {
        const char* what;
        int keyLength, blockLength;
        size_t length;
    } rows[] = {
        {"20-byte key", 20, 16, 32},
        {"20-byte block", 16, 20, 32},
        {"zero key", 0, 16, 32},
        {"length not whole blocks", 16, 16, 20},
        {"zero length", 16, 16, 0},
    };
    for (const auto& r : rows) {
        CRijndael aes;
        aes.makeKey(key.data(), nullptr, r.keyLength, r.blockLength);
        // A known fill pattern makes a stray write visible, since the calls are judged by the
        // output buffer alone.
        Bytes out(64, 0xAA);
        const Bytes untouched = out;
        for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
            aes.encrypt(in.data(), out.data(), r.length, mode);
            aes.decrypt(in.data(), out.data(), r.length, mode);
        }
        // Length 32 picks out the three rows with a bad key or block size. The last two rows have
        // a usable key, so a block call there would rightly write output.
        if (r.length == 32) {  // whole-block calls are refused only when unkeyed
            aes.encryptBlock(in.data(), out.data());
            aes.decryptBlock(in.data(), out.data());
            aes.encryptBlockCBC(in.data(), out.data());
            aes.decryptBlockCBC(in.data(), out.data());
        }
        EXPECT_EQ(out, untouched) << r.what;
    }
}

// A plain textbook Rijndael (byte matrix, one step at a time) to check the
// 24- and 32-byte blocks, which no published AES example covers.
Bytes textbookEncrypt(const Bytes& key, const Bytes& in) {
    // Doubles a value in the cipher's byte field: a bit shifted out at the top is folded back with
    // 0x1b, so 0x57 gives 0xae and 0xae gives 0x47.
    auto xt = [](uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); };
    // Multiplies by adding a doubled copy of the first factor for each set bit of the second. For
    // 0x57 and 0x13, bits 0, 1 and 4 pick 0x57, 0xae and 0x07, whose XOR is 0xfe.
    auto mul = [&](uint8_t a, uint8_t b) {
        uint8_t r = 0;
        for (; b; b >>= 1, a = xt(a))
            if (b & 1) r ^= a;
        return r;
    };
    uint8_t sbox[256];
    // Builds the substitution table from its definition, with no constants copied in, so it is
    // independent of the tables under test. The inverse is found by trying every value; zero has
    // none and keeps 0, which makes its entry 0x63.
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;
        for (int y = 1; y < 256 && x; ++y)
            if (mul(uint8_t(x), uint8_t(y)) == 1) inv = uint8_t(y);
        uint8_t s = 0x63;
        // Each output bit is the XOR of five bits of the inverse. For x = 1 the inverse is 1, bits
        // 0 to 4 come out set, and 0x63 ^ 0x1f gives 0x7c.
        for (int bit = 0; bit < 8; ++bit) {
            int v = ((inv >> bit) ^ (inv >> ((bit + 4) % 8)) ^ (inv >> ((bit + 5) % 8)) ^
                     (inv >> ((bit + 6) % 8)) ^ (inv >> ((bit + 7) % 8))) & 1;
            s ^= uint8_t(v << bit);
        }
        sbox[x] = s;
    }
    // Sizes in 4-byte words. The longer of key and block sets the rounds: 16 and 16 bytes give 10,
    // 24 and 16 give 12, and a 32-byte key or block gives 14.
    const int nk = int(key.size()) / 4, nb = int(in.size()) / 4, nr = std::max(nk, nb) + 6;
    std::vector<Bytes> w;
    for (int i = 0; i < nk; ++i) w.push_back({key[4 * i], key[4 * i + 1], key[4 * i + 2], key[4 * i + 3]});
    uint8_t rc = 1;
    // The schedule needs one block of words per round plus one for the initial key addition: 4 *
    // 11 = 44 words for a 16-byte key and block, 8 * 15 = 120 for a 32-byte block.
    for (int i = nk; i < nb * (nr + 1); ++i) {
        Bytes t = w[i - 1];
        if (i % nk == 0) {
            // Rotates the word by one byte while substituting. The list is built in full before it
            // is assigned, so the old bytes are still there to be read.
            t = {uint8_t(sbox[t[1]] ^ rc), sbox[t[2]], sbox[t[3]], sbox[t[0]]};
            rc = xt(rc);
        } else if (nk > 6 && i % nk == 4) {
            // Reached with 32-byte keys only, where nk is 8; they need an extra substitution
            // halfway through each group of eight words.
            for (auto& b : t) b = sbox[b];
        }
        for (int k = 0; k < 4; ++k) t[k] ^= w[i - nk][k];
        w.push_back(t);
    }
    // Row offsets depend on the block: 0, 1, 2, 3 for 16 and 24 bytes, but 0, 1, 3, 4 for 32.
    const int shift[4] = {0, 1, nb == 8 ? 3 : 2, nb == 8 ? 4 : 3};
    uint8_t s[4][8];
    auto addKey = [&](int round) {
        for (int c = 0; c < nb; ++c)
            for (int r = 0; r < 4; ++r) s[r][c] ^= w[round * nb + c][r];
    };
    // The block fills the matrix column by column, so byte 5 lands in row 1 of column 1. The
    // output is read back in the same order.
    for (int c = 0; c < nb; ++c)
        for (int r = 0; r < 4; ++r) s[r][c] = in[4 * c + r];
    addKey(0);
    for (int round = 1; round <= nr; ++round) {
        for (int r = 0; r < 4; ++r) {
            // A separate row is needed because the shift wraps round: the last columns read from
            // the first ones, which would already be overwritten.
            uint8_t row[8];
            for (int c = 0; c < nb; ++c) row[c] = sbox[s[r][(c + shift[r]) % nb]];
            memcpy(s[r], row, size_t(nb));
        }
        // The last round leaves out column mixing.
        if (round != nr) {
            for (int c = 0; c < nb; ++c) {
                // Saves the old column, since each new byte depends on all four old ones.
                uint8_t a[4] = {s[0][c], s[1][c], s[2][c], s[3][c]};
                for (int r = 0; r < 4; ++r)
                    s[r][c] = uint8_t(mul(a[r], 2) ^ mul(a[(r + 1) % 4], 3) ^ a[(r + 2) % 4] ^ a[(r + 3) % 4]);
            }
        }
        addKey(round);
    }
    Bytes out(in.size());
    for (int c = 0; c < nb; ++c)
        for (int r = 0; r < 4; ++r) out[4 * c + r] = s[r][c];
    return out;
}

TEST(Rijndael, AllKeyAndBlockLengthsAgreeWithTextbook) {
    for (int keyLength : {16, 24, 32}) {
        for (int blockLength : {16, 24, 32}) {
            Bytes key = randomBytes(size_t(keyLength), unsigned(keyLength * 100 + blockLength));
            // Three blocks in one ECB call can each be checked on their own, which also shows that
            // the caller's data is stepped by the real block length, not by 16.
            Bytes plain = randomBytes(size_t(blockLength) * 3, unsigned(blockLength));
            CRijndael c;
            c.makeKey(key.data(), nullptr, keyLength, blockLength);
            Bytes out(plain.size());
            c.encrypt(plain.data(), out.data(), plain.size(), CRijndael::ECB);
            for (size_t off = 0; off < plain.size(); off += size_t(blockLength)) {
                Bytes block(plain.begin() + long(off), plain.begin() + long(off) + blockLength);
                Bytes got(out.begin() + long(off), out.begin() + long(off) + blockLength);
                EXPECT_EQ(got, textbookEncrypt(key, block)) << keyLength << "/" << blockLength;
            }
            Bytes back(plain.size());
            c.decrypt(out.data(), back.data(), out.size(), CRijndael::ECB);
            EXPECT_EQ(back, plain) << keyLength << "/" << blockLength;
        }
    }
    // The textbook version itself gives the published AES-128 answer.
    EXPECT_EQ(toHex(textbookEncrypt(fromHex("000102030405060708090a0b0c0d0e0f"),
                                    fromHex("00112233445566778899aabbccddeeff"))),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
}

}  // namespace
