// Paths, PDF dates, sorting, random names and external commands.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "global/text/utils_path.h"
#include "tests/testutil.h"

namespace {

using PathTest = KvnTest;

TEST_F(PathTest, SplitPathAndBaseName) {
    // The path is cut at its last slash, so "/c" has an empty directory. baseName gives null where
    // there is no slash at all, and an empty string after a trailing one.
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* base;
    } cases[] = {
        {"a/b/c", "a/b", "c", "c"}, {"/c", "", "c", "c"},  {"c", "", "c", nullptr},
        {"/a/b", "/a", "b", "b"},   {"a/", "a", "", ""},   {nullptr, "", "", nullptr},
    };
    for (const Case& c : cases) {
        // The filler proves that empty results are really written.
        char dir[KVN_PATH_SIZE] = "#", name[KVN_PATH_SIZE] = "#";
        EXPECT_EQ(splitPath(dir, name, c.path), 0);
        EXPECT_STREQ(dir, c.dir) << (c.path ? c.path : "null");
        EXPECT_STREQ(name, c.name) << (c.path ? c.path : "null");
        EXPECT_STREQ(baseName(c.path), c.base);
    }
    char dir[KVN_PATH_SIZE] = "#";
    // 511 characters are accepted and 512 are refused. On the failure dir is left empty, not
    // holding the text of an earlier call.
    EXPECT_EQ(splitPath(dir, nullptr, std::string(512, 'a').c_str()), KVN_ERR_NAME_TOO_LONG);
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(splitPath(dir, nullptr, std::string(511, 'a').c_str()), 0);
}

TEST_F(PathTest, NormalisePath) {
    // One call merges a single double slash, the last one, so "x//y//z" keeps its first.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a//b", "a/b"}, {"a/b", "a/b"}, {"//b", "/b"}, {"/c", "/c"}, {"c", "c"}, {"x//y//z", "x//y/z"},
    };
    for (const Case& c : cases) {
        char buf[KVN_PATH_SIZE];
        strcpy(buf, c.in);
        EXPECT_EQ(normalisePath(buf), 0);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    EXPECT_EQ(normalisePath(nullptr), 0);
}

TEST_F(PathTest, ExtensionsAndStems) {
    // The split is at the last dot, and a leading dot belongs to the name. Slashes play no part:
    // "dir.v/file" gets the extension "v/file".
    struct Case {
        const char* file;
        const char* name;
        const char* ext;
    } cases[] = {
        {"archive.tar.gz", "archive.tar", "gz"}, {".profile", ".profile", ""}, {"plain", "plain", ""},
        {"", "", ""},                             {"dir.v/file", "dir", "v/file"}, {"end.", "end", ""},
    };
    for (const Case& c : cases) {
        char name[KVN_PATH_SIZE], ext[KVN_PATH_SIZE];
        EXPECT_EQ(splitExtension(name, ext, c.file), 0);
        EXPECT_STREQ(name, c.name) << c.file;
        EXPECT_STREQ(ext, c.ext) << c.file;
    }
    ichar iname[KVN_PATH_SIZE], iext[KVN_PATH_SIZE];
    EXPECT_EQ(istrSplitExtension(iname, iext, u"a.b.c"), 0);
    EXPECT_EQ(std::u16string(iname), u"a.b");
    EXPECT_EQ(std::u16string(iext), u"c");

    struct Stem {
        const char* path;
        const char* stem;
    } stems[] = {{"/x/y/report.final.pdf", "report.final"}, {"", ""}, {"/x/.profile", ".profile"},
                 {"a.dir/file", "file"}};
    for (const Stem& s : stems) {
        char out[KVN_PATH_SIZE];
        // fileStem drops the directory before it looks for a dot, so "a.dir/file" gives "file".
        EXPECT_EQ(fileStem(out, s.path), 0);
        EXPECT_STREQ(out, s.stem) << s.path;
    }
}

// Runs the body once per time zone, restoring TZ afterwards.
template <typename Body>
void inZones(Body body) {
    const char* old = getenv("TZ");
    // A copy, because the pointer from getenv may not outlive the setenv calls below.
    std::string saved = old ? old : "";
    // In this notation the sign is reversed: CET-1 is one hour ahead of universal time and EST5
    // five hours behind.
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed TZ.
        tzset();
        SCOPED_TRACE(tz);
        body();
    }
    // An unset TZ differs from an empty one, so it has to be removed and not set to "".
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(PathTest, PdfDateParseGivesUniversalTime) {
    // The offset is taken off the local time: 14:25 at +01'00' is 13:25, and 01:30 at -05'30' is
    // 07:00. That can change the year, as in the row for 1 January. A date without an offset
    // counts as universal time.
    struct Case {
        const char* text;
        int rc, year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    } cases[] = {
        {"D:20240131142500+01'00'", 0, 2024, 1, 31, 13, 25, 0},
        {"D:20240715142500+01'00'", 0, 2024, 7, 15, 13, 25, 0},
        {"D:20240131142500Z", 0, 2024, 1, 31, 14, 25, 0},
        {"20240131142509", 0, 2024, 1, 31, 14, 25, 9},
        {"D:20240101003000+01'00'", 0, 2023, 12, 31, 23, 30, 0},
        {"D:20240331013000-05'30'", 0, 2024, 3, 31, 7, 0, 0},
        {"D:20240131142500+02", 0, 2024, 1, 31, 12, 25, 0},
        {"D:2024", -1},
        {"D:2024013114250x", -1},
        {"", -1},
    };
    // Repeated in three zones, two of them with summer time, because the result must not depend on
    // the zone of the process.
    inZones([&] {
        for (const Case& c : cases) {
            struct tm t;
            char work[200];
            ASSERT_EQ(pdfDateParse(&t, c.text, work), c.rc) << c.text;
            // After a failed parse the fields of t are not looked at.
            if (c.rc) continue;
            // struct tm counts years from 1900 and months from 0.
            EXPECT_EQ(t.tm_year + 1900, c.year) << c.text;
            EXPECT_EQ(t.tm_mon + 1, c.mon) << c.text;
            EXPECT_EQ(t.tm_mday, c.day) << c.text;
            EXPECT_EQ(t.tm_hour, c.hour) << c.text;
            EXPECT_EQ(t.tm_min, c.min) << c.text;
            EXPECT_EQ(t.tm_sec, c.sec) << c.text;
        }
    });
}

TEST_F(PathTest, PdfDateToTextAndNow) {
    inZones([] {
        char out[200];
        EXPECT_EQ(pdDate2Str(out, "%Y-%m-%d %H:%M", "D:20240715142500+02'00'"), 0);
        EXPECT_STREQ(out, "2024-07-15 12:25");

        const char* now = pdfDateNow();
        std::string shape = now;
        // Digits become 9 and a minus becomes a plus, so one pattern fits zones on both sides of
        // universal time. The cast keeps negative char values out of isdigit.
        for (char& c : shape) c = isdigit(uint8_t(c)) ? '9' : c == '-' ? '+' : c;
        EXPECT_EQ(shape, "D:99999999999999+99'99'") << now;
        struct tm t;
        // The work buffer may be null.
        ASSERT_EQ(pdfDateParse(&t, now, nullptr), 0);
        // timegm reads the fields as universal time, where mktime would apply the local zone. The
        // 5 seconds allow for a slow run.
        EXPECT_LE(std::llabs(static_cast<long long>(timegm(&t) - time(nullptr))), 5);
    });
    setenv("TZ", "UTC0", 1);
    tzset();
    // A zero offset is written in full, not as Z.
    EXPECT_TRUE(std::string(pdfDateNow()).ends_with("+00'00'"));
    unsetenv("TZ");
    tzset();

    char out[200] = "keep";
    // The arguments are checked before anything is written, so out keeps its text here and after
    // the failures below.
    EXPECT_EQ(pdDate2Str(out, nullptr, "D:20240101"), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "pdDate2Str");
    EXPECT_EQ(pdDate2Str(out, "%Y", "D:2024"), 89);
    EXPECT_STREQ(kvnErrorText(), "pdDate2Str");
    EXPECT_STREQ(out, "keep");
    // A result over 198 bytes is an error, not an empty text.
    EXPECT_EQ(pdDate2Str(out, "%c%c%c%c%c%c%c%c%c", "D:20240101000000"), KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(out, "keep");
}

int compareInts(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Subtracting instead could overflow for values far apart.
    return (x > y) - (x < y);
}

TEST_F(PathTest, ShellSort) {
    int one[1] = {5};
    shell_sort(one, 1, sizeof(int), compareInts);
    // A null array is accepted as long as the count is 0.
    shell_sort(nullptr, 0, sizeof(int), compareInts);
    EXPECT_EQ(one[0], 5);

    std::mt19937 rng(7);
    std::vector<int> v(1000);
    // Only 500 different values for 1000 elements, so duplicates are certain.
    for (int& x : v) x = int(rng() % 500) - 250;
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    shell_sort(v.data(), v.size(), sizeof(int), compareInts);
    EXPECT_EQ(v, want);

    // Elements above 128 bytes take an allocated temporary.
    struct Big {
        // The key must stay the first member, because compareInts reads an int at the start of the
        // element.
        int key;
        char pad[200];
    };
    std::vector<Big> big(50);
    // 37 and 50 share no factor, so the keys 0 to 49 each occur once, in the order 0, 37, 24 and
    // so on.
    for (size_t i = 0; i < big.size(); i++) big[i].key = int((i * 37) % 50);
    shell_sort(big.data(), big.size(), sizeof(Big), compareInts);
    for (size_t i = 0; i < big.size(); i++) EXPECT_EQ(big[i].key, int(i));

    v.assign({3, 1, 2});
    int calls = 0;
    // The last argument is handed to every comparison. Here it counts the calls, while the negated
    // result sorts downwards.
    shell_sort_ctx(
        v.data(), v.size(), sizeof(int),
        [](const void* a, const void* b, void* c) {
            ++*static_cast<int*>(c);
            return -compareInts(a, b);
        },
        &calls);
    EXPECT_EQ(v, (std::vector<int>{3, 2, 1}));
    EXPECT_GT(calls, 0);
}

TEST_F(PathTest, RandomNamesAndBytes) {
    char name[21];
    // The size includes the terminator, so 21 bytes hold 20 characters.
    randomName(name, sizeof name);
    EXPECT_EQ(strlen(name), 20u);
    EXPECT_EQ(strIsRandomName(name), 1);
    char empty[1] = {'#'};
    // A size of 1 leaves room for the terminator only.
    randomName(empty, 1);
    EXPECT_EQ(empty[0], 0);

    // The test looks only at which characters occur: z, digits and spaces are refused, and an
    // empty name passes.
    struct Case {
        const char* text;
        int want;
    } cases[] = {{"", 1}, {"_abjXYZ", 1}, {"abz", 0}, {"a b", 0}, {"a1", 0}};
    for (const Case& c : cases) EXPECT_EQ(strIsRandomName(c.text), c.want) << c.text;

    unsigned char a[32] = {}, b[32] = {};
    randomBytes(a, sizeof a);
    randomBytes(b, sizeof b);
    // Two equal draws of 32 random bytes are practically impossible. Both arrays start as zeros,
    // so calls that wrote nothing would be noticed.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

TEST_F(PathTest, SystemReportsEveryFailure) {
    // One int carries three kinds of result: an exit status as it is, 256 plus the number of the
    // signal that ended the program, or a negative errno if it could not be started. $$ is the
    // shell's own process number, so that shell ends itself.
    struct Case {
        std::vector<const char*> argv;
        int want;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 1"}, 1},
        {{"sh", "-c", "exit 200"}, 200},
        {{"sh", "-c", "kill -TERM $$"}, 256 + SIGTERM},
        {{"/no/such/program"}, -ENOENT},
    };
    for (Case& c : cases) {
        // The argument list must end with a null pointer, as for the exec functions.
        c.argv.push_back(nullptr);
        EXPECT_EQ(kvnSystem(c.argv.data()), c.want) << c.argv[0];
    }
    char why[64];
    // The status text decodes the same three ranges; SIGTERM is signal 15.
    EXPECT_STREQ(kvnSystemStatusText(1, why, sizeof why), "exit status 1");
    EXPECT_STREQ(kvnSystemStatusText(256 + SIGTERM, why, sizeof why), "ended by signal 15");
    EXPECT_STREQ(kvnSystemStatusText(-ENOENT, why, sizeof why), "No such file or directory");
}

}  // namespace
