// Log files, the diagnostic trace and progress reporting.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

using LogTest = KvnDirTest;
using ProgressTest = KvnTest;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "line 00042 xxxx...\n", `width` bytes in all.
std::string numberedLine(int i, size_t width) {
    char head[16];
    snprintf(head, sizeof head, "line %05d ", i);
    std::string s = head;
    s.append(width - s.size() - 1, 'x');
    return s + "\n";
}

TEST_F(LogTest, CreateUsesDefaultsAndMakesTheDirectory) {
    KVNLog* log = kvnLogCreate("logs/deep/server.log", 0, -5);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->maxSize, 69632);
    EXPECT_EQ(log->truncSize, 16384);
    EXPECT_TRUE(fs::exists("logs/deep/server.log"));
    kvnLogFree(log);

    fs::create_directories("blocked");
    ASSERT_EQ(chmod("blocked", 0500), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(kvnLogCreate("blocked/x.log", 0, 0), nullptr);
        EXPECT_EQ(std::string(kvnErrorText()).rfind("Cannot create logfile blocked/x.log (tarvoserver config)", 0), 0u);
    }
    kvnLogFree(nullptr);
}

TEST_F(LogTest, LinesWithAndWithoutTime) {
    KVNLog* log = kvnLogCreate("a.log", 0, 0);
    ASSERT_NE(log, nullptr);
    testing::internal::CaptureStderr();
    std::string msg = kvnLogWrite(log, "%s %d", "Grüße", 7);
    kvnLogSetTimestamps(log, 0);
    kvnLogWrite(log, "plain");
    kvnLogWrite(log, "own\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msg, "Grüße 7");

    std::string text = readText("a.log");
    size_t colon = text.find(": Grüße 7\n");
    ASSERT_NE(colon, std::string::npos) << text;
    struct tm t = {};
    std::string stamp = text.substr(0, colon);
    const char* end = strptime(stamp.c_str(), "%c", &t);
    EXPECT_TRUE(end && !*end) << stamp;
    // A message's own line feed is written as an escape: one call, one line.
    EXPECT_EQ(text.substr(colon + 2), "Grüße 7\nplain\nown\\n\n");
    EXPECT_EQ(err, text);

    // Messages are cut to 2,046 bytes.
    testing::internal::CaptureStderr();
    EXPECT_EQ(strlen(kvnLogWrite(log, "%s", std::string(3000, 'm').c_str())), 2046u);
    testing::internal::GetCapturedStderr();
    kvnLogFree(log);
}

TEST_F(LogTest, WithoutLogTheLineGoesToStandardError) {
    testing::internal::CaptureStderr();
    const char* msg = kvnLogWrite(nullptr, "alone %d", 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(msg, "alone 1");
    EXPECT_TRUE(err.ends_with(": alone 1\n")) << err;
}

TEST_F(LogTest, ControlCharactersCannotForgeLines) {
    KVNLog* log = kvnLogCreate("c.log", 0, 0);
    ASSERT_NE(log, nullptr);
    kvnLogSetTimestamps(log, 0);
    const std::string name = "in/a\nSpooler Started =============\r\x01\x1b[2J\x7f\xc2\x85é\t.xml";
    const std::string shown =
        "Found 'in/a\\nSpooler Started =============\\r\\x01\\x1B[2J\\x7F\\u0085é\\t.xml'";
    testing::internal::CaptureStderr();
    std::string msg = kvnLogWrite(log, "Found '%s'", name.c_str());
    // Escapes that would pass the 2,046 bytes are cut whole.
    std::string longMsg = kvnLogWrite(log, "%s\n", std::string(2045, 'm').c_str());
    const char* alone = kvnLogWrite(nullptr, "x%cy", '\n');
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msg, shown);
    EXPECT_EQ(longMsg, std::string(2045, 'm'));
    EXPECT_STREQ(alone, "x\\ny");
    EXPECT_EQ(readText("c.log"), shown + "\n" + std::string(2045, 'm') + "\n");
    EXPECT_TRUE(err.ends_with(": x\\ny\n")) << err;
    kvnLogFree(log);
}

TEST_F(LogTest, FileIsCutFromTheFrontAtALineBoundary) {
    // 700 lines of 100 bytes: 70,000 bytes, past the default maximum.
    std::string lines;
    for (int i = 0; i < 700; i++) lines += numberedLine(i, 100);
    struct Case {
        std::string before, after;
    } cases[] = {
        // The lines lying wholly within the last 53,248 bytes.
        {lines, lines.substr(70000 - 53200) + "new\n"},
        // No line feed: cut at the byte boundary, the line still written.
        {std::string(70000, 'b'), std::string(53248, 'b') + "new\n"},
    };
    for (const Case& c : cases) {
        std::ofstream("cut.log", std::ios::binary) << c.before;
        KVNLog* log = kvnLogCreate("cut.log", 0, 0);
        ASSERT_NE(log, nullptr);
        kvnLogSetTimestamps(log, 0);
        testing::internal::CaptureStderr();
        EXPECT_NE(kvnLogWrite(log, "new"), nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(readText("cut.log") == c.after);
        kvnLogFree(log);
    }
}

TEST_F(LogTest, LogStaysBoundedAndWhole) {
    KVNLog* log = kvnLogCreate("run.log", 0, 0);
    ASSERT_NE(log, nullptr);
    kvnLogSetTimestamps(log, 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2000; i++) {
        std::string line = numberedLine(i, 90);
        line.pop_back();
        ASSERT_NE(kvnLogWrite(log, "%s", line.c_str()), nullptr);
    }
    testing::internal::GetCapturedStderr();
    std::string text = readText("run.log");
    EXPECT_LE(text.size(), 69632u + 90);
    EXPECT_EQ(text.size() % 90, 0u);
    EXPECT_EQ(text.compare(0, 5, "line "), 0);
    EXPECT_TRUE(text.ends_with(numberedLine(1999, 90)));
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"run.log"});
    kvnLogFree(log);
}

TEST_F(LogTest, DiagnosticTrace) {
    // Silent before a trace file is set.
    kvnDiag(__FILE__, 1, "early", "nothing");
    diagSetLogPath(std::string(600, 'd').c_str(), "trace", 1);
    kvnDiag(__FILE__, 2, "early", "nothing");

    diagSetLogPath(dir.c_str(), "trace", 7);
    kvnDiag("/some/where/source.cpp", 42, "tag", "x=%d %s", 5, "é");
    EXPECT_EQ(kvnFOpen("missing.pdf", "rb"), nullptr);
    kvnDiag("s.cpp", 3, "tag", "name '%s'", "a\nb");  // one line, as in the logs
    std::string text = readText(at("trace_7.txt"));
    std::vector<std::string> lines;
    for (size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        lines.push_back(text.substr(at, lf - at));
    ASSERT_EQ(lines.size(), 3u) << text;
    for (const std::string& l : lines) {
        // "MM:SS " in UTC.
        EXPECT_TRUE(isdigit(l[0]) && isdigit(l[1]) && l[2] == ':' && isdigit(l[3]) && isdigit(l[4]) &&
                    l[5] == ' ')
            << l;
    }
    EXPECT_EQ(lines[0].substr(6), "[source.cpp:42:tag] x=5 é");
    EXPECT_EQ(lines[1].rfind("[kvnfile.cpp:", 6), 6u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(":kvnFOpen] (\"missing.pdf\", \"rb\") = No such file or directory"))
        << lines[1];
    EXPECT_EQ(lines[2].substr(6), "[s.cpp:3:tag] name 'a\\nb'");
}

// Records what the callbacks receive.
struct Seen {
    std::vector<std::string> messages;
    std::vector<int> percents;
    std::vector<std::u16string> statuses;
    int cancelAsked = 0;
    int cancelAt = -1;  // the query answers yes from this call on
    int released = 0;
};

void onMessage(void* u, int, const char* t) { static_cast<Seen*>(u)->messages.push_back(t); }
void onPercent(void* u, int p, int hundred) {
    EXPECT_EQ(hundred, 100);
    static_cast<Seen*>(u)->percents.push_back(p);
}
int onCancel(void* u) {
    Seen* s = static_cast<Seen*>(u);
    s->cancelAsked++;
    return s->cancelAt >= 0 && s->cancelAsked >= s->cancelAt;
}
void onRelease(void* u) { static_cast<Seen*>(u)->released++; }

class ProgressFixture : public ProgressTest {
protected:
    void SetUp() override {
        ProgressTest::SetUp();
        p = kvnProgressCreate(4);
        ASSERT_NE(p, nullptr);
        kvnProgressSetCallbacks(p, onMessage, onPercent, onCancel, onRelease, &seen);
    }
    void TearDown() override {
        kvnProgressFree(p);
        EXPECT_EQ(seen.released, 1);
        ProgressTest::TearDown();
    }
    Seen seen;
    KVNProgress* p = nullptr;
};

TEST_F(ProgressFixture, MessagePercentReportsMovesOfSixOrMore) {
    for (uint64_t done : {10, 40, 70, 0}) EXPECT_EQ(kvnProgressMessagePercent(p, 1, "Saving ", 1000, done), 0);
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"Saving 1%", "Saving 7%", "Saving 0%"}));
    EXPECT_EQ(seen.percents, (std::vector<int>{1, 7, 0}));
    EXPECT_EQ(seen.cancelAsked, 3);  // the dropped report asks nothing
    EXPECT_EQ(kvnProgressMessagePercent(p, 1, "Saving ", 0, 5), 0);
    EXPECT_EQ(seen.messages.size(), 3u);
}

TEST_F(ProgressFixture, MessageDropsRepeats) {
    EXPECT_EQ(kvnProgressMessage(p, 1, "Page %d of %s", 3, "Grüße"), 0);
    EXPECT_EQ(kvnProgressMessage(p, 1, "Page %d of %s", 3, "Grüße"), 0);
    EXPECT_EQ(kvnProgressMessage(p, 1, "%s", std::string(300, 'e').insert(0, 200, 'x').c_str()), 0);
    std::string accents;
    for (int i = 0; i < 500; i++) accents += "é";
    EXPECT_EQ(kvnProgressMessage(p, 1, "%s", accents.c_str()), 0);
    ASSERT_EQ(seen.messages.size(), 3u);
    EXPECT_EQ(seen.messages[0], "Page 3 of Grüße");
    EXPECT_EQ(seen.messages[1].size(), 399u);
    EXPECT_EQ(seen.messages[2], accents.substr(0, 399 * 2));
    EXPECT_EQ(seen.cancelAsked, 3);
}

TEST_F(ProgressFixture, CancelSticks) {
    seen.cancelAt = 2;
    EXPECT_EQ(kvnProgressCancelled(p), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(kvnProgressCancelled(p), 1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_CANCEL);
    EXPECT_STREQ(kvnErrorText(), "User cancelled operation");
    kvnErrorClear();
    EXPECT_EQ(kvnProgressCancelled(p), 1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_CANCEL);
    EXPECT_EQ(kvnProgressAdd(p, 1), KVN_ERR_CANCEL);
    EXPECT_EQ(seen.cancelAsked, 2);

    kvnProgressReset(p);
    EXPECT_EQ(p->cancelled, 0);
    EXPECT_EQ(kvnProgressMessage(p, 1, "again"), KVN_ERR_CANCEL);  // the query still says yes
}

TEST_F(ProgressFixture, AddReportsWholeSteps) {
    struct Step {
        float amount;
        float position;
        std::vector<int> percents;
    } steps[] = {
        {0.5f, 0.5f, {}},     {0.6f, 1.1f, {27}},         {-1.0f, 1.1f, {27}},
        {3.0f, 4.1f, {27, 100}}, {1.0f, 4.1f, {27, 100}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(kvnProgressAdd(p, s.amount), 0);
        EXPECT_FLOAT_EQ(kvnProgressGet(p), s.position);
        EXPECT_EQ(seen.percents, s.percents);
    }
    EXPECT_EQ(seen.cancelAsked, 5);  // asked even when nothing moved
    kvnProgressSet(p, 2);
    EXPECT_FLOAT_EQ(kvnProgressGet(p), 2);
}

TEST_F(ProgressFixture, PercentOverARange) {
    struct Case {
        int start, position, end, want;
    } cases[] = {{10, 15, 20, 50}, {0, 30, 20, 100}, {5, 5, 5, 100}, {10, 5, 20, 0}, {0, 1, 3, 33}};
    for (const Case& c : cases) {
        seen.percents.clear();
        kvnProgressPercent(p, c.start, c.position, c.end);
        EXPECT_EQ(seen.percents, std::vector<int>{c.want}) << c.start << " " << c.position << " " << c.end;
    }
    EXPECT_EQ(seen.cancelAsked, 0);
}

TEST_F(ProgressFixture, StatusNeedsItsCallback) {
    EXPECT_EQ(kvnProgressStatus(p, 1, u"x"), 0);
    EXPECT_EQ(seen.cancelAsked, 0);
    p->status = [](void* u, int, const ichar* t) { static_cast<Seen*>(u)->statuses.push_back(t); };
    EXPECT_EQ(kvnProgressStatus(p, 1, u"Žluť"), 0);
    EXPECT_EQ(seen.statuses, std::vector<std::u16string>{u"Žluť"});
    EXPECT_EQ(seen.cancelAsked, 1);
}

TEST_F(ProgressTest, NullObjectDoesNothing) {
    EXPECT_EQ(kvnProgressAdd(nullptr, 1), 0);
    EXPECT_EQ(kvnProgressMessage(nullptr, 1, "x"), 0);
    EXPECT_EQ(kvnProgressMessagePercent(nullptr, 1, "x", 10, 5), 0);
    EXPECT_EQ(kvnProgressStatus(nullptr, 1, u"x"), 0);
    EXPECT_EQ(kvnProgressCancelled(nullptr), 0);
    EXPECT_EQ(kvnProgressGet(nullptr), 0);
    kvnProgressPercent(nullptr, 0, 1, 2);
    kvnProgressSet(nullptr, 1);
    kvnProgressReset(nullptr);
    kvnProgressFree(nullptr);
    // Without callbacks nothing is reported and nothing cancels.
    KVNProgress* bare = kvnProgressCreate(10);
    EXPECT_EQ(kvnProgressMessage(bare, 1, "x"), 0);
    EXPECT_EQ(kvnProgressAdd(bare, 3), 0);
    kvnProgressFree(bare);
}

}  // namespace
