// Zip writer: the archive's bytes (headers, flags, times, attributes, stored
// suffixes, deflate output), results, limits, and zip's own tools reading it.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "global/zip/kvnzip.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

// Reads two bytes, low byte first, as zip stores its numbers. The cast to uint8_t keeps bytes from
// 0x80 up from being sign-extended into the upper bits. Nothing checks the range, so the caller
// must leave two bytes from `at`.
uint32_t u16(const std::string& b, size_t at) {
    return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8;
}
// Low half first: the bytes 50 4B 05 06 give 0x4B50 and 0x0605, joined to 0x06054B50. Needs four
// bytes from `at`.
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// One central-directory record as read back from the archive.
struct Central {
    // The 16-bit fields are widened to 32 bits. `attributes` holds the external attributes, and
    // `offset` is the local header's place as recorded, which includes the writer's start offset.
    uint32_t flags, method, time, date, crc, compressed, size, attributes, offset;
    std::string name;
};

// The central directory, found through the end record.
std::vector<Central> centralDirectory(const std::string& zip) {
    std::vector<Central> out;
    // The end record is 22 bytes long when it carries no archive comment, so it is looked for only
    // at the very end. Otherwise the list comes back empty and the callers' size checks fail.
    if (zip.size() < 22 || u32(zip, zip.size() - 22) != 0x06054B50) return out;
    size_t end = zip.size() - 22;
    uint32_t count = u16(zip, end + 10);
    // The directory ends where the end record begins, so stepping back by its size finds it even
    // in a test that sets a start offset.
    size_t at = end - u32(zip, end + 12);  // the offset field counts the start offset too
    for (uint32_t i = 0; i < count && at + 46 <= zip.size(); i++) {
        EXPECT_EQ(u32(zip, at), 0x02014B50u);
        Central c{u16(zip, at + 8),  u16(zip, at + 10),
                  u16(zip, at + 12), u16(zip, at + 14),
                  u32(zip, at + 16), u32(zip, at + 20),
                  u32(zip, at + 24), u32(zip, at + 38),
                  u32(zip, at + 42), ""};
        // 46 bytes of fixed fields come first, then the name, whose length is at 28.
        c.name = zip.substr(at + 46, u16(zip, at + 28));
        out.push_back(c);
        // The step allows for no extra field and no entry comment. If the writer added either, the
        // next signature check would fail.
        at += 46 + c.name.size();
    }
    return out;
}

// The data bytes of the entry whose local header is at `offset`.
std::string entryData(const std::string& zip, const Central& c) {
    // The local header has 30 fixed bytes followed by a name and an extra field with lengths of
    // their own. The offset serves directly as an index, so this works only for an archive with a
    // start offset of 0.
    size_t data = c.offset + 30 + u16(zip, c.offset + 26) + u16(zip, c.offset + 28);
    return zip.substr(data, c.compressed);
}

ProcResult run(std::vector<std::string> args) { return procRun(args); }

// Tests make archives through the writer and read them back by byte position or with the unzip
// tool, so that an error shared by writing and reading code does not go unnoticed.
class ZipTest : public KvnDirTest {
protected:
    // Writes the files, adds each with its method, closes; the archive's bytes.
    std::string build(const std::vector<std::pair<std::string, std::string>>& files,
                      int method = 8) {
        KVNZip* zip = kvnZipCreate(at("t.zip").c_str(), nullptr);
        EXPECT_NE(zip, nullptr);
        int n = 0;
        for (const auto& [name, content] : files) {
            // Sources get numbered names, independent of the entry names, and stay in the test
            // folder after the close.
            std::string path = at("in" + std::to_string(n++));
            writeTextFile(path, content);
            EXPECT_EQ(kvnZipAdd(zip, name.c_str(), path.c_str(), method), 0) << name;
        }
        EXPECT_EQ(kvnZipClose(zip), 0);
        return readTextFile(at("t.zip"));
    }
};

TEST_F(ZipTest, EpubPackageOpensInZipTools) {
    // The fixed seed gives the same bytes on each run. Random bytes hardly compress, in contrast
    // to the repeated sentence that makes up the large text.
    std::mt19937 rng(7);
    std::string random(100000, '\0');
    for (char& c : random) c = char(rng());
    std::string text;
    while (text.size() < 1000000) text += "The quick brown fox jumps over the lazy dog. ";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"mimetype", "application/epub+zip"},
        {"random.bin", random},
        {"empty", ""},
        {"text.txt", text},
        {"dir\\b.txt", "bee\n"}};
    KVNZip* zip = kvnZipCreate(at("book.epub").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    for (size_t i = 0; i < files.size(); i++) {
        std::string path = at("f" + std::to_string(i));
        writeTextFile(path, files[i].second);
        // The mimetype entry comes first and is stored, as EPUB requires, so that its content can
        // be read at a fixed place near the start of the file.
        EXPECT_EQ(kvnZipAdd(zip, files[i].first.c_str(), path.c_str(), i == 0 ? 0 : 8), 0);
    }
    EXPECT_FALSE(kvnFileExists(at("book.epub").c_str()));  // written beside until the close
    ASSERT_EQ(kvnZipClose(zip), 0);
    EXPECT_EQ(kvnZipLastResult(), 0);

    // unzip -t unpacks the entries and compares their CRCs without writing files.
    ProcResult test = run({"unzip", "-t", at("book.epub")});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    std::string zipBytes = readTextFile(at("book.epub"));
    EXPECT_EQ(zipBytes.substr(0, 4), std::string("PK\3\4"));
    EXPECT_EQ(u16(zipBytes, 6), 0u);    // flags
    EXPECT_EQ(u16(zipBytes, 8), 0u);    // stored
    // "application/epub+zip" has 11 + 1 + 8 = 20 characters, and a stored entry has the same size
    // on both sides.
    EXPECT_EQ(u32(zipBytes, 18), 20u);  // compressed size
    EXPECT_EQ(u32(zipBytes, 22), 20u);  // uncompressed size
    // The name starts at 30 and the data right after it at 30 + 8 = 38, which also shows that the
    // local header has no extra field.
    EXPECT_EQ(zipBytes.substr(30, 8), "mimetype");
    EXPECT_EQ(zipBytes.substr(38, 20), "application/epub+zip");
    std::vector<Central> entries = centralDirectory(zipBytes);
    ASSERT_EQ(entries.size(), files.size());
    EXPECT_EQ(entries[4].name, "dir/b.txt");
    for (size_t i = 0; i < files.size(); i++) {
        // Uses the name from the archive, since the writer turned dir\b.txt into dir/b.txt and
        // unzip knows it only by that name.
        ProcResult p = run({"unzip", "-p", at("book.epub"), entries[i].name});
        EXPECT_EQ(p.status, 0);
        // Compared as a truth value, so a mismatch prints the entry's name and not up to a
        // megabyte of content.
        EXPECT_TRUE(p.out == files[i].second) << entries[i].name;
    }
    EXPECT_EQ(entries[0].crc, 0x2cab616fu);  // crc32("application/epub+zip")
}

// All entries ask for method 8, yet names that end in an archive suffix are stored, whatever their
// case. Only the end of the name counts: notes.zip.txt is deflated.
TEST_F(ZipTest, SuffixesDecideStoredOrDeflated) {
    struct Case {
        const char* name;
        uint32_t method;
    } cases[] = {
        {"book.TGZ", 0}, {"a.Zip", 0}, {"x.tar.gz", 0}, {"notes.zip.txt", 8}, {"README", 8}};
    std::vector<std::pair<std::string, std::string>> files;
    for (const Case& c : cases) files.push_back({c.name, "some text some text some text"});
    std::string zip = build(files, 8);
    std::vector<Central> entries = centralDirectory(zip);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(entries[i].method, cases[i].method);
        uint32_t flags = cases[i].method == 8 ? 2 : 0;  // bit 1, never bit 2 or 3
        EXPECT_EQ(entries[i].flags, flags);
        // Flags and method are written twice, at 6 and 8 of the local header and in the central
        // record, and the two copies must agree.
        EXPECT_EQ(u16(zip, entries[i].offset + 6), flags);
        EXPECT_EQ(u16(zip, entries[i].offset + 8), cases[i].method);
    }
    EXPECT_EQ(run({"unzip", "-t", at("t.zip")}).status, 0);
}

// The exact output is fixed here, not just that it inflates back, so a change in the way the
// compressor picks matches or ends its blocks fails the test even if the data remains valid.
TEST_F(ZipTest, DeflateOutputOfEdgeInputs) {
    struct Case {
        const char* what;
        std::string input;
        std::string bytes;
    } cases[] = {
        {"empty", "", "0300"},
        {"one byte", "a", "4b0400"},
        {"1,000 times a", std::string(1000, 'a'), "4b4c1c05a360140c770000"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const Case& c : cases) files.push_back({c.what, c.input});
    std::string zip = build(files, 8);
    std::vector<Central> entries = centralDirectory(zip);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        std::string data = entryData(zip, entries[i]);
        EXPECT_EQ(HexBytes(data.data(), data.size()), cases[i].bytes);
        // Two hex digits stand for one byte: "4b0400" is 3 bytes.
        EXPECT_EQ(entries[i].compressed, cases[i].bytes.size() / 2);
        EXPECT_EQ(entries[i].size, cases[i].input.size());
        EXPECT_EQ(u32(zip, entries[i].offset + 18), entries[i].compressed);  // rewritten header
    }
    // The CRC-32 of no data is 0.
    EXPECT_EQ(entries[0].crc, 0u);
}

TEST_F(ZipTest, TimesAndAttributes) {
    struct tm when = {};
    when.tm_year = 2021 - 1900;
    // Months count from 0 in struct tm, so 2 is March; timegm reads the fields as UTC.
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 37;
    when.tm_sec = 58;
    time_t t = timegm(&when);
    // The date is the upper half: (2021 - 1980) << 9 | 3 << 5 | 5 = 0x5265. The time is the lower:
    // 14 << 11 | 37 << 5 | 58 / 2 = 0x74BD. Seconds are kept in steps of two, so an odd second
    // could not be represented.
    EXPECT_EQ(kvnZipDosDateTime(t), 0x526574BDu);
    EXPECT_EQ(kvnZipDosDateTime(0), 0x00210000u);  // before 1980: 1 January 1980

    writeTextFile(at("rw"), "rw");
    writeTextFile(at("ro"), "ro");
    ASSERT_EQ(chmod(at("rw").c_str(), 0644), 0);
    ASSERT_EQ(chmod(at("ro").c_str(), 0444), 0);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    // Sets access and modification time of "rw" alone; the time of "ro" is not checked.
    ASSERT_EQ(utimensat(AT_FDCWD, at("rw").c_str(), times, 0), 0);
    KVNZip* zip = kvnZipCreate(at("t.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(kvnZipAdd(zip, "rw", at("rw").c_str(), 0), 0);
    EXPECT_EQ(kvnZipAdd(zip, "ro", at("ro").c_str(), 0), 0);
    ASSERT_EQ(kvnZipClose(zip), 0);
    std::string bytes = readTextFile(at("t.zip"));
    std::vector<Central> entries = centralDirectory(bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].time, 0x74BDu);
    EXPECT_EQ(entries[0].date, 0x5265u);
    // "rw" is the first entry, so its local header starts at 0 and has the time at 10 and the date
    // at 12.
    EXPECT_EQ(u16(bytes, 10), 0x74BDu);
    EXPECT_EQ(u16(bytes, 12), 0x5265u);
    // The upper half is the Unix mode: 0x81A4 is octal 100644, a regular file with 0644, and
    // 0x8124 is 100444. The lowest bit is the DOS read-only mark, set for the file without write
    // permission.
    EXPECT_EQ(entries[0].attributes, 0x81A40000u);
    EXPECT_EQ(entries[1].attributes, 0x81240001u);
}

TEST_F(ZipTest, EmptyArchiveIsTheEndRecord) {
    KVNZip* zip = kvnZipCreate(at("t.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(kvnZipClose(zip), 0);
    std::string bytes = readTextFile(at("t.zip"));
    // Four signature bytes and 18 zero bytes make the 22 bytes of the end record.
    EXPECT_EQ(HexBytes(bytes.data(), bytes.size()), "504b0506" + std::string(36, '0'));
}

TEST_F(ZipTest, ResultsOfBadCalls) {
    writeTextFile(at("a"), "a");
    KVNZip* zip = kvnZipCreate(at("t.zip").c_str(), "");
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->writer->password, nullptr);  // an empty password is none
    // The writer returns its own result codes, here 0x200, while the general error code is set
    // beside them.
    EXPECT_EQ(kvnZipAdd(zip, "none", at("missing").c_str(), 8), 0x200);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    EXPECT_EQ(kvnZipAdd(zip, "a", at("a").c_str(), 8), 0);  // still usable
    // A folder opens but fails while being read: the add leaves no bytes.
    uint64_t before = zip->writer->written;
    EXPECT_EQ(kvnZipAdd(zip, "folder", dir.c_str(), 8), 0x200);
    // What the failed add had written is taken back, so the next entry starts where the last good
    // one ended.
    EXPECT_EQ(zip->writer->written, before);
    EXPECT_EQ(kvnZipAdd(zip, "", at("a").c_str(), 8), 0x10000);
    EXPECT_EQ(kvnZipAdd(zip, nullptr, at("a").c_str(), 8), 0x10000);
    EXPECT_EQ(kvnZipAdd(zip, "b", nullptr, 8), 0x10000);
    EXPECT_EQ(kvnZipAdd(zip, "b", at("a").c_str(), 3), 0x10000);
    // The longest name accepted is 1023 bytes; 1024 is refused before anything is added.
    EXPECT_EQ(kvnZipAdd(zip, std::string(1024, 'n').c_str(), at("a").c_str(), 8), 0x10000);
    EXPECT_EQ(kvnZipAdd(zip, std::string(1023, 'n').c_str(), at("a").c_str(), 8), 0);
    EXPECT_EQ(kvnZipAdd(nullptr, "a", at("a").c_str(), 8), 0x10000);
    // A second handle on the same writer, with 1 in its first field, is rejected by both calls.
    // The refused close must leave the writer alone, because `zip` is still used and closed below.
    KVNZip other = {1, zip->writer};
    EXPECT_EQ(kvnZipAdd(&other, "a", at("a").c_str(), 8), 0x80000);
    EXPECT_EQ(kvnZipClose(&other), 0x80000);
    EXPECT_EQ(kvnZipClose(nullptr), 0x10000);
    ASSERT_EQ(kvnZipClose(zip), 0);
    std::vector<Central> entries = centralDirectory(readTextFile(at("t.zip")));
    // Of all the adds above only two returned 0, and only those two appear in the directory.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[1].name, std::string(1023, 'n'));
    EXPECT_EQ(run({"unzip", "-t", at("t.zip")}).status, 0);

    EXPECT_EQ(kvnZipCreate(at("no/such/folder/t.zip").c_str(), nullptr), nullptr);
    // A failed create gives no handle to ask, so its result is fetched through kvnZipLastResult.
    EXPECT_EQ(kvnZipLastResult(), 0x200);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
}

// Past the 32-bit offsets or 65,535 entries an add fails and adds nothing.
TEST_F(ZipTest, FormatLimitsRefuseTheAdd) {
    writeTextFile(at("big"), std::string(1000, 'x'));
    writeTextFile(at("small"), "s");
    KVNZip* zip = kvnZipCreate(at("t.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    zip->writer->startOffset = 0xFFFFFFFFu - 200;  // as if 4 GiB were written already
    EXPECT_EQ(kvnZipAdd(zip, "big", at("big").c_str(), 0), 0x400);
    // `written` counts the bytes of this archive without the start offset, and is back at 0 after
    // the refused add.
    EXPECT_EQ(zip->writer->written, 0u);
    EXPECT_EQ(kvnZipAdd(zip, "small", at("small").c_str(), 0), 0);
    // The end record keeps the number of entries in 16 bits, so 65,535 is the highest count, and
    // one more add must fail although its bytes would fit.
    zip->writer->entryCount = 65535;
    EXPECT_EQ(kvnZipAdd(zip, "small2", at("small").c_str(), 0), 0x400);
    ASSERT_EQ(kvnZipClose(zip), 0);
    std::string bytes = readTextFile(at("t.zip"));
    // Local header 30, name 5, data 1, central record 46 and name 5, end record 22: 109 bytes in
    // all, within the 200 left below the limit.
    EXPECT_EQ(bytes.size(), 30u + 5 + 1 + 46 + 5 + 22);
    std::vector<Central> entries = centralDirectory(bytes);
    // Whatever count the end record holds, centralDirectory stops after one record, as only 22
    // bytes remain where the next would need 46.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "small");
    EXPECT_EQ(entries[0].offset, 0xFFFFFFFFu - 200);
}

TEST_F(ZipTest, CloseReplacesTheTargetOnlyWhenComplete) {
    writeTextFile(at("t.zip"), "old");
    writeTextFile(at("a"), "a");
    KVNZip* zip = kvnZipCreate(at("t.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(kvnZipAdd(zip, "a", at("a").c_str(), 8), 0);
    EXPECT_EQ(readTextFile(at("t.zip")), "old");
    // The stored error is lasting: a later add is turned away with 0x40000, while the close
    // returns the first error itself, 0x400, and gives up the new archive.
    zip->writer->errorWord = 0x400;  // as after a write that fell short
    EXPECT_EQ(kvnZipAdd(zip, "a", at("a").c_str(), 8), 0x40000);
    EXPECT_EQ(kvnZipClose(zip), 0x400);
    EXPECT_EQ(readTextFile(at("t.zip")), "old");
    // ls -A lists hidden names too, so a leftover temporary file would show even with a leading
    // dot.
    EXPECT_EQ(run({"ls", "-A", dir}).out, "a\nt.zip\n");  // no temporary file left
}

TEST_F(ZipTest, PasswordEntriesOpenWithThePassword) {
    std::string text(5000, 'p');
    writeTextFile(at("p.txt"), text);
    writeTextFile(at("s.txt"), "stored secret");
    KVNZip* zip = kvnZipCreate(at("t.zip").c_str(), "sesame");
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(kvnZipAdd(zip, "p.txt", at("p.txt").c_str(), 8), 0);
    EXPECT_EQ(kvnZipAdd(zip, "s.txt", at("s.txt").c_str(), 0), 0);
    ASSERT_EQ(kvnZipClose(zip), 0);
    std::string bytes = readTextFile(at("t.zip"));
    std::vector<Central> entries = centralDirectory(bytes);
    ASSERT_EQ(entries.size(), 2u);
    for (const Central& c : entries) {
        // 9 is bit 0, encrypted, plus bit 3, sizes and CRC in a descriptor after the data. The
        // deflated entry does not have bit 1 here, unlike its counterpart without a password.
        EXPECT_EQ(c.flags, 9u);
        EXPECT_EQ(u16(bytes, c.offset + 6), 9u);
        // The data descriptor follows the data.
        EXPECT_EQ(u32(bytes, c.offset + 30 + c.name.size() + c.compressed), 0x08074B50u);
    }
    // Encryption puts a 12-byte header before the data, and the compressed size includes it: 13 +
    // 12 = 25.
    EXPECT_EQ(entries[1].compressed, 13u + 12);
    // A stored entry would show its text in the archive if the data were not encrypted.
    EXPECT_EQ(bytes.find("stored secret"), std::string::npos);
    EXPECT_EQ(run({"unzip", "-P", "sesame", "-t", at("t.zip")}).status, 0);
    EXPECT_EQ(run({"unzip", "-P", "sesame", "-p", at("t.zip"), "p.txt"}).out, text);
    EXPECT_EQ(run({"unzip", "-P", "sesame", "-p", at("t.zip"), "s.txt"}).out, "stored secret");
    EXPECT_NE(run({"unzip", "-P", "wrong", "-t", at("t.zip")}).status, 0);
}

}  // namespace
