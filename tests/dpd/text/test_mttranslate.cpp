// Machine translation against a stub HTTPS service on 127.0.0.1: a
// throw-away CA and server certificate made with openssl, the CA trusted
// through CURL_CA_BUNDLE, the stub (Python's ssl and http.server) recording
// each request's line and body. The first path segment of the endpoint
// chooses how the stub answers.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/text/dpmttranslate.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "tests/mtstub.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// The key must stay distinctive enough that finding it in a file or message can only mean a leak.
// TearDown searches for this exact text after each test.
const char kKey[] = "k3y-Zq81-never-shown";

// One recorded request.
struct Request {
    // For a request with the right key the log holds "ok" in place of the key, so requests.log can
    // be searched for the key like the other files. The text stays empty when the body has no
    // string under "Text".
    std::string method, path, key, text;  // text: the body's "Text"
};

// The certificates, the directory and both servers are made once for the suite, while each test
// gets a new translator and an emptied request log. Tests may therefore change the translator
// freely, but must not rely on requests of an earlier test.
class MTTest : public KvnTest {
protected:
    static fs::path dir_;
    static pid_t servers_[2];
    static int ports_[2];  // signed by our CA; self-signed

    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("zvmt" + std::to_string(getpid()));
        fs::create_directories(dir_);
        const std::string d = dir_.string() + "/";
        ASSERT_TRUE(mtMakeCertificates(d, kKey));
        // The order fixes the meaning of the server index: 0 presents the certificate the CA
        // signed, 1 the self-signed one. The endpoint helper picks its port by the same index.
        const char* certs[2] = {"srv", "rogue"};
        for (int i = 0; i < 2; i++) {
            servers_[i] = mtStartStub(d, certs[i], &ports_[i]);
            ASSERT_GT(servers_[i], 0);
            ASSERT_GT(ports_[i], 0) << "stub did not start";
        }
    }

    static void TearDownTestSuite() {
        for (pid_t& pid : servers_) mtStopStub(pid);
        // With an error_code argument a failed removal is not thrown as a filesystem error, so
        // clearing up cannot fail the suite.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void SetUp() override {
        KvnTest::SetUp();
        // This is set anew for each test because TearDown, and some tests themselves, remove the
        // variable.
        setenv("CURL_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1);
        writeTextFile((dir_ / "requests.log").string(), "");
        // The trace is on, so that the key can be looked for in it too.
        diagSetLogPath(dir_.c_str(), "trace", unsigned(getpid()));
        t_ = dpMTTranslatorCreate();
        ASSERT_NE(t_, nullptr);
        snprintf(t_->subscriptionKey, sizeof t_->subscriptionKey, "%s", kKey);
        snprintf(t_->targetLang, sizeof t_->targetLang, "de");
        t_->timeoutMs = 20000;
        endpoint("echo/");
    }

    // The search runs before the translator is freed, since lastError lives inside it. The null
    // check on t_ matters because TearDown still runs when the assertion in SetUp has failed.
    void TearDown() override {
        // The key is in no file the runs wrote, nor in a message.
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            // key.txt is the one file exempt from the search; the trace, the log, the source and
            // the target are all read.
            if (e.is_regular_file() && e.path().filename() != "key.txt") {
                EXPECT_EQ(readTextFile(e.path().string()).find(kKey), std::string::npos)
                    << e.path();
            }
        }
        EXPECT_EQ(std::string(kvnErrorText()).find(kKey), std::string::npos);
        EXPECT_EQ(std::string(t_ ? t_->lastError : "").find(kKey), std::string::npos);
        dpMTTranslatorFree(t_);
        unsetenv("CURL_CA_BUNDLE");
        KvnTest::TearDown();
    }

    void endpoint(const std::string& path, int server = 0) {
        snprintf(t_->endpointBase, sizeof t_->endpointBase, "127.0.0.1:%d/%s", ports_[server],
                 path.c_str());
        // A translation leaves the character that joins its parameters here, '&' after an endpoint
        // with a query, so a leftover value would belong to the previous endpoint.
        t_->separator = 0;
    }

    // Rebuilds the requests from the log: a REQ line opens a new entry, and the KEY and BODY lines
    // after it fill in the newest one. Before the first REQ line there is no entry to fill, hence
    // the checks for an empty list.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::istringstream in(readTextFile((dir_ / "requests.log").string()));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("REQ ", 0) == 0) {
                Request r;
                // The search starts behind the four characters of "REQ ". In "REQ POST /echo" the
                // space is found at 8, so the method is the four characters from 4 and the path
                // starts at 9.
                size_t sp = line.find(' ', 4);
                r.method = line.substr(4, sp - 4);
                r.path = line.substr(sp + 1);
                out.push_back(r);
            } else if (line.rfind("KEY ", 0) == 0 && !out.empty()) {
                out.back().key = line.substr(4);
            } else if (line.rfind("BODY ", 0) == 0 && !out.empty() && line.size() > 5) {
                cJSON* j = cJSON_Parse(line.c_str() + 5);
                // cJSON passes a null through these calls, so a body that does not parse, or is no
                // array, just leaves the text empty. The string must be copied before the tree is
                // deleted.
                const cJSON* text = cJSON_GetObjectItem(cJSON_GetArrayItem(j, 0), "Text");
                if (cJSON_IsString(text)) out.back().text = text->valuestring;
                cJSON_Delete(j);
            }
        }
        return out;
    }

    // Translates `source` (written to a file) into target.xml: the code.
    int translate(const std::string& source) {
        writeTextFile((dir_ / "source.xml").string(), source);
        // An old target would make targetExists() true even though this run failed.
        fs::remove(dir_ / "target.xml");
        return dpMTTranslateFile(t_, (dir_ / "source.xml").c_str(), (dir_ / "target.xml").c_str());
    }
    bool targetExists() const { return fs::exists(dir_ / "target.xml"); }
    std::string target() const { return readTextFile((dir_ / "target.xml").string()); }

    DPMTTranslator* t_ = nullptr;
};

fs::path MTTest::dir_;
pid_t MTTest::servers_[2] = {0, 0};
int MTTest::ports_[2] = {0, 0};

// The wrapper expected around every target, even one without paragraphs. The galley and page
// numbers are fixed, not taken from the source.
const std::string kHeader =
    "<?xml version='1.0' encoding='UTF-8'?><DOC><STORY galley_ids='1' pagenum='1'>\n";
const std::string kFooter = "</STORY></DOC>";

TEST_F(MTTest, ParagraphLinesGoOutAsOneBlockWithTheGlossaryApplied) {
    ASSERT_EQ(translate("<DOC>\n<STORY>\n<p id=\"1\">Hello caf\xC3\xA9</p>\r\n:GD:Hello@Hallo\n"
                        "<ul>ignored</ul>\n<p id=\"2\">Smile \xF0\x9F\x98\x80 <g>x</g></p>\n"
                        "</STORY>\n"),
              0)
        << kvnErrorText();
    std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].path, "/echo/translate?api-version=3.0&to=de&textType=html");
    EXPECT_EQ(r[0].key, "ok");
    // The lines are joined without their line ends, and neither the list line nor the glossary
    // pair is sent. Characters beyond ASCII become hexadecimal references of at least four digits:
    // C3 A9 is U+00E9 and gives 00e9, F0 9F 98 80 gives 1f600.
    EXPECT_EQ(r[0].text,
              "<p id=\"1\">Hello caf&#x00e9;</p><p id=\"2\">Smile &#x1f600; <g>x</g></p>");
    // The stub sends the references back as they came; the pair and the
    // closing tag of "<g>" are replaced.
    EXPECT_EQ(target(), kHeader +
                            "<p id=\"1\">Hallo caf&#x00e9;</p><p id=\"2\">Smile &#x1f600; "
                            "<g>x</span></p>\n\n" +
                            kFooter);
    EXPECT_EQ(t_->paragraphCount, 2);
    EXPECT_STREQ(t_->sourceLang, "en");
    EXPECT_EQ(t_->percentDone, 100.0f);
}

// Bytes that are no characters: a NUL must not cut the block, an overlong
// form must not become ASCII (an overlong "<" would be markup), a surrogate
// half is no character either.
TEST_F(MTTest, BytesThatAreNoCharactersDoNotCutOrBecomeMarkup) {
    std::string source = "<p id=\"1\">a</p>\n<p id=\"2\">b";
    // The NUL is appended as a single character because a string literal converted to std::string
    // would end at it.
    source += '\0';
    // C0 80 is an overlong NUL, C0 BC an overlong "<" (its low six bits are 3C), and ED A0 80
    // encodes the surrogate D800.
    source += "c \xC0\x80 \xC0\xBC \xED\xA0\x80</p>\n<p id=\"3\">d</p>\n";
    ASSERT_EQ(translate(source), 0) << kvnErrorText();
    std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 1u);
    // The NUL is dropped, joining "b" and "c", while each malformed sequence becomes one
    // replacement character, not one per byte.
    EXPECT_EQ(r[0].text,
              "<p id=\"1\">a</p><p id=\"2\">bc &#xfffd; &#xfffd; &#xfffd;</p><p id=\"3\">d</p>");
    EXPECT_NE(target().find("<p id=\"3\">d</p>"), std::string::npos);
}

TEST_F(MTTest, EndpointWithAQueryContinuesWithAmpersand) {
    // The operation name is appended after the query has begun, so it lands in the value of "sub",
    // and the parameters must go on with '&' because the '?' is already used.
    endpoint("echo?sub=1/");
    char* out = nullptr;
    ASSERT_EQ(bingV3TranslateStr("x", &out, t_), 0) << kvnErrorText();
    free(out);
    ASSERT_EQ(t_->separator, '&');
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].path, "/echo?sub=1/translate&api-version=3.0&to=de&textType=html");
    // Nothing without a text or translator.
    EXPECT_EQ(bingV3TranslateStr(nullptr, &out, t_), 0);
    // The pointer still held the freed text of the first call, so null here shows that the call
    // resets it even when there is nothing to translate.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(MTTest, ABlockOfExactly2047BytesWaitsForTheNextLine) {
    // The opening tag has 10 characters and the closing tag 4, so 2033 letters bring the line to
    // exactly 2047 bytes.
    std::string first = "<p id=\"1\">" + std::string(2047 - 14, 'a') + "</p>";
    ASSERT_EQ(first.size(), 2047u);
    ASSERT_EQ(translate(first + "\n<p id=\"2\">b</p>\n<p id=\"3\">c</p>\n"), 0) << kvnErrorText();
    std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 2u);
    // At 2047 bytes the block is still open and takes the second paragraph, 15 bytes more. Only
    // then is it sent, which leaves the third paragraph to a request of its own.
    EXPECT_EQ(r[0].text, first + "<p id=\"2\">b</p>");
    EXPECT_EQ(r[1].text, "<p id=\"3\">c</p>");
    // Each translated block is followed by an empty line, so the target shows where the blocks
    // were divided.
    EXPECT_EQ(target(), kHeader + first + "<p id=\"2\">b</p>\n\n<p id=\"3\">c</p>\n\n" + kFooter);
}

TEST_F(MTTest, ASourceWithoutParagraphsMakesNoRequest) {
    ASSERT_EQ(translate("<DOC>\n<li id=\"1\">x</li>\n:GD:a@b\n"), 0);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(target(), kHeader + kFooter);
}

// Failures of the transfer or of the service: error 11, the text in
// lastError, no target file, nothing left beside it.
TEST_F(MTTest, FailuresLeaveNoTarget) {
    struct Case {
        const char* endpoint;
        int server;
        bool trustOurCA;
        const char* lastError;  // a part of it
        bool reachesStub;
    } cases[] = {
        {"error/", 0, true, "Access denied: bad key", true},
        {"redirect/", 0, true, "HTTP status 302", true},  // its body looks like an answer
        {"silent/", 0, true, "timed out", true},
        {"huge/", 0, true, "longer than 16777216 bytes", true},
        {"echo/", 1, true, "certificate", false},
        {"echo/", 0, false, "certificate", false},
    };
    for (const Case& c : cases) {
        writeTextFile((dir_ / "requests.log").string(), "");
        endpoint(c.endpoint, c.server);
        if (!c.trustOurCA) unsetenv("CURL_CA_BUNDLE");
        t_->timeoutMs = !strcmp(c.endpoint, "silent/") ? 2000 : 20000;
        // Both last cases expect "certificate", so a message left from the one before could pass
        // for the new one.
        t_->lastError[0] = 0;
        EXPECT_EQ(translate("<p id=\"1\">Hello</p>\n"), KVN_ERR_READ_FAILED) << c.endpoint;
        setenv("CURL_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1);
        EXPECT_NE(std::string(t_->lastError).find(c.lastError), std::string::npos)
            << c.endpoint << ": " << t_->lastError;
        EXPECT_FALSE(targetExists()) << c.endpoint;
        std::vector<Request> r = requests();
        // One request exactly also shows that a failed transfer is not repeated. With an untrusted
        // certificate the handshake fails first, so no request, and no key, reaches the stub.
        EXPECT_EQ(r.size(), c.reachesStub ? 1u : 0u) << c.endpoint;
        // The redirect's target is never asked.
        for (const Request& q : r) EXPECT_EQ(q.path.find("/echo"), std::string::npos) << q.path;
        // The leading dot keeps target.xml itself from matching; only a file whose name puts
        // something before ".target.xml" does.
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find(".target.xml"), std::string::npos);
    }
    endpoint("error/");
    translate("<p id=\"1\">Hello</p>\n");
    EXPECT_EQ(std::string(kvnErrorText()).rfind("Access denied: bad key", 0), 0u) << kvnErrorText();
    // The same translator must work again after its failures, with nothing but the endpoint
    // changed.
    endpoint("echo/");
    translate("<p id=\"1\">Hello</p>\n");
    ASSERT_TRUE(targetExists());
}

TEST_F(MTTest, ALiteralEscapeInTheTranslationStaysLiteral) {
    char* out = nullptr;
    endpoint("literal/");
    ASSERT_EQ(bingV3TranslateStr("x", &out, t_), 0) << kvnErrorText();
    // The result holds a backslash followed by u003c. Decoding the reply a second time would turn
    // it into "<".
    EXPECT_STREQ(out, "a \\u003c b");
    free(out);
}

TEST_F(MTTest, BadTargetLanguageIs24BeforeAnyRequest) {
    // The language is placed in the request's query, where "de&x=1" would add a parameter of its
    // own. Both entry points have to refuse it.
    for (const char* lang : {"", "de&x=1", "de de", "abcdefgh!"}) {
        snprintf(t_->targetLang, sizeof t_->targetLang, "%s", lang);
        EXPECT_EQ(translate("<p id=\"1\">Hello</p>\n"), KVN_ERR_INVALID_ARG) << lang;
        char* out = nullptr;
        EXPECT_EQ(bingV3TranslateStr("x", &out, t_), KVN_ERR_INVALID_ARG) << lang;
        EXPECT_FALSE(targetExists());
    }
    EXPECT_TRUE(requests().empty());
    // Hyphens and capitals are allowed. This request comes after the check that the log is empty,
    // as it adds to the log.
    snprintf(t_->targetLang, sizeof t_->targetLang, "zh-Hans");
    EXPECT_EQ(translate("<p id=\"1\">Hello</p>\n"), 0);
}

TEST_F(MTTest, LanguagesAreSortedByNameWithoutKlingon) {
    // Starting from -1 shows that the call itself writes the count.
    int32_t count = -1;
    KVNOwned<DPMTLanguage, free> list(dpMTGetLanguages(t_, &count));
    ASSERT_NE(list, nullptr) << kvnErrorText();
    ASSERT_EQ(count, 4);
    std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].path, "/echo/languages?api-version=3.0");
    EXPECT_EQ(r[0].key, "ok");
    // The columns are code, name, native name and direction. The first row shows that names decide
    // and not codes: the space in "A name" sorts before the "f" of "Afrikaans", although its code
    // is zz.
    const char* expected[][4] = {
        {"zz", "A name far longer than thirty", "x", "ltr"},
        {"af", "Afrikaans", "Afrikaans", "ltr"},
        {"ar", "Arabic", "\u0627\u0644\u0639\u0631\u0628\u064a\u0629", "rtl"},
        {"de", "German", "Deutsch", "ltr"},
    };
    for (int i = 0; i < 4; i++) {
        const DPMTLanguage& l = list.get()[i];
        EXPECT_STREQ(l.code, expected[i][0]);
        EXPECT_STREQ(l.name, expected[i][1]);
        EXPECT_STREQ(l.nativeName, expected[i][2]);
        EXPECT_STREQ(l.dir, expected[i][3]);
    }
    // Untrusted: nothing, count 0, error 11.
    unsetenv("CURL_CA_BUNDLE");
    count = -1;
    EXPECT_EQ(dpMTGetLanguages(t_, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_READ_FAILED);
}

// Replies read as a request reads them.
using MTReplyTest = KvnTest;

TEST_F(MTReplyTest, TranslateRepliesAreReadAsDecoded) {
    struct Case {
        const char* reply;
        int rc;
        const char* result;  // or lastError
    } cases[] = {
        {R"([{"detectedLanguage":{"language":"fr"},"translations":[{"text":"a\u00e9\ud83d\ude00"}]}])",
         0, "a\xC3\xA9\xF0\x9F\x98\x80"},
        {R"([{"translations":[{"text":"<x a='1'><p id='2'>t</p>"}]}])", 0,
         "         <p id='2'>t</p>"},
        {R"([{"translations":[{"text":"t'><p"}]}])", 0, "t'><p"},
        {R"([{"translations":[{"text":"a\\u003cb"}]}])", 0, "a\\u003cb"},
        {R"({"error":{"code":400,"message":"bad"}})", KVN_ERR_READ_FAILED, "bad"},
        {R"([{"translations":[]}])", KVN_ERR_UNEXPECTED_FORMAT, ""},
        {R"([{"translations":[{"text":7}]}])", KVN_ERR_UNEXPECTED_FORMAT, ""},
        {"not json", KVN_ERR_UNEXPECTED_FORMAT, ""},
        {"", KVN_ERR_UNEXPECTED_FORMAT, ""},
    };
    for (const Case& c : cases) {
        // A zeroed translator for each case means that an empty lastError after a format error was
        // left untouched.
        DPMTTranslator t{};
        char* out = nullptr;
        EXPECT_EQ(mtReadTranslateReply(&t, c.reply, strlen(c.reply), &out), c.rc) << c.reply;
        EXPECT_STREQ(c.rc ? t.lastError : out, c.result) << c.reply;
        if (c.rc == KVN_ERR_UNEXPECTED_FORMAT) {
            // A reply of the wrong shape is quoted whole in the error text, so an empty reply
            // gives just "JSON: " and the line end.
            EXPECT_EQ(std::string(kvnErrorText()), "JSON: " + std::string(c.reply) + "\n");
        }
        // Freeing null does nothing, so cases that produce no text need no branch.
        free(out);
    }
    DPMTTranslator t{};
    char* out = nullptr;
    const char* reply = R"([{"detectedLanguage":{"language":"fr"},"translations":[{"text":"x"}]}])";
    ASSERT_EQ(mtReadTranslateReply(&t, reply, strlen(reply), &out), 0);
    EXPECT_STREQ(t.sourceLang, "fr");
    free(out);
}

}  // namespace
