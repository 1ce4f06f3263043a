// HTTP requests against small servers on 127.0.0.1 started by the tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnhttp.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

// Answers POST with "got:" and the body, or with status 500 and a body on
// paths starting "/fail"; GET with "get:" and the X-Test header; paths
// starting "/moved" with a redirect to "/login".
const char* kServer = R"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, code, reply, extra=()):
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        if self.path.startswith('/moved'):
            return self.answer(302, b'moved', [('Location', '/login')])
        code, reply = (500, b'server broke') if self.path.startswith('/fail') else (200, b'got:' + body)
        self.answer(code, reply)
    def do_GET(self):
        if self.path.startswith('/moved'):
            return self.answer(302, b'moved', [('Location', '/login')])
        self.answer(200, ('get:' + str(self.headers.get('X-Test'))).encode())
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// A socket bound to a free port of 127.0.0.1; listening when asked.
int boundSocket(bool listening, int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) || (listening && listen(fd, 4))) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

class HttpTest : public KvnTest {
protected:
    static pid_t server_;
    static int port_;

    static void SetUpTestSuite() {
        ProcChild child = procStart({"python3", "-c", kServer}, false);
        server_ = child.pid > 0 ? child.pid : 0;
        ASSERT_GT(child.pid, 0);
        // The server prints its port once it listens.
        port_ = procReadPort(child);
        ASSERT_GT(port_, 0) << "test server did not start";
    }

    static void TearDownTestSuite() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
            server_ = 0;
        }
    }

    void SetUp() override {
        KvnTest::SetUp();
        reply_ = kvnBufferCreateX();
        ASSERT_NE(reply_, nullptr);
    }
    void TearDown() override {
        kvnBufferFree(reply_);
        KvnTest::TearDown();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string replyText() const {
        return std::string(reinterpret_cast<const char*>(reply_->data), reply_->length);
    }

    KVNBuff* reply_ = nullptr;
};

using HttpUrlTest = KvnTest;

pid_t HttpTest::server_ = 0;
int HttpTest::port_ = 0;

TEST_F(HttpTest, SuccessfulReplyIsCollected) {
    EXPECT_EQ(httpPost(url("/login").c_str(), "user=a&pw=b", reply_), 0);
    EXPECT_EQ(replyText(), "got:user=a&pw=b");
    kvnBufferReset(reply_);
    EXPECT_EQ(httpPost(url("/login").c_str(), nullptr, reply_), 0);
    EXPECT_EQ(replyText(), "got:");
}

TEST_F(HttpTest, ErrorStatusIs48WithTheBodyKept) {
    std::string u = "http://me:secret@127.0.0.1:" + std::to_string(port_) + "/fail?session=abc#x";
    EXPECT_EQ(httpPost(u.c_str(), "x=1", reply_), KVN_ERR_URL);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_URL);
    EXPECT_EQ(replyText(), "server broke");
    std::string msg = kvnErrorText();
    EXPECT_NE(msg.find("500"), std::string::npos) << msg;
    EXPECT_NE(msg.find("'http://127.0.0.1:" + std::to_string(port_) + "/fail'"), std::string::npos)
        << msg;
    EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("abc"), std::string::npos) << msg;
}

TEST_F(HttpTest, ClosedPortIs48WithCurlResult) {
    int port = 0;
    int fd = boundSocket(false, &port);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string u = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(httpPost(u.c_str(), "a=1", reply_), KVN_ERR_URL);
    EXPECT_EQ(std::string(kvnErrorText()), "Failed to connect to '" + u + "' [7]");
}

TEST_F(HttpTest, SilentServerHitsTheTimeOut) {
    int port = 0;
    int fd = boundSocket(true, &port);  // accepts connections, never answers
    ASSERT_GE(fd, 0);
    std::string u = "http://127.0.0.1:" + std::to_string(port) + "/";
    KVNHttpOptions o{1000, 300, true, 0};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(httpPostEx(u.c_str(), "a=1", reply_, &o), KVN_ERR_URL);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    close(fd);
    EXPECT_EQ(std::string(kvnErrorText()), "Failed to connect to '" + u + "' [28]");
    EXPECT_LT(ms.count(), 5000);
}

TEST_F(HttpTest, CredentialsNeedHttpsAwayFromThisMachine) {
    // Refused before any connection is made.
    EXPECT_EQ(httpPost("http://example.invalid/login?k=v", "pw=x", reply_), KVN_ERR_URL);
    EXPECT_STREQ(kvnErrorText(),
                 "Credentials are sent to 'http://example.invalid/login' only over HTTPS");
    KVNHttpOptions plain{0, 0, false, 0};
    EXPECT_EQ(httpPostEx("http://u:p@example.invalid/", "", reply_, &plain), KVN_ERR_URL);
    EXPECT_STREQ(kvnErrorText(),
                 "Credentials are sent to 'http://example.invalid/' only over HTTPS");
    // Schemes other than HTTP and HTTPS are not fetched.
    EXPECT_EQ(httpPostEx("file:///etc/passwd", "", reply_, &plain), KVN_ERR_URL);
    EXPECT_EQ(replyText(), "");
}

TEST_F(HttpUrlTest, DropsUserInfoQueryAndFragment) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://user:pw@host:8443/a/b?token=1#frag", "https://host:8443/a/b"},
        {"http://host/p@q?x", "http://host/p@q"},
        {"user@host", "host"},
        {"http://a@b@host?x=@", "http://host"},
        {"", ""},
    };
    char out[64];
    for (const Case& c : cases)
        EXPECT_STREQ(httpUrlForMessage(c.url, out, sizeof out), c.shown) << c.url;
    char small[6];
    EXPECT_STREQ(httpUrlForMessage("https://host/", small, sizeof small), "https");
    EXPECT_STREQ(httpUrlForMessage(nullptr, out, sizeof out), "");
    // Long addresses are clipped like every message text.
    std::string longUrl = "http://host/" + std::string(3000, 'p') + "?q";
    char big[4096];
    std::string shown = httpUrlForMessage(longUrl.c_str(), big, sizeof big);
    EXPECT_EQ(shown, longUrl.substr(0, 2000) + "...");
}

TEST_F(HttpTest, AReplyOverTheLimitIs48) {
    KVNHttpOptions limited{0, 0, true, 12};
    EXPECT_EQ(httpPostEx(url("/login").c_str(), "12345678", reply_, &limited), 0);  // 12 bytes
    EXPECT_EQ(replyText(), "got:12345678");
    kvnBufferReset(reply_);
    EXPECT_EQ(httpPostEx(url("/login").c_str(), "123456789", reply_, &limited), KVN_ERR_URL);
    EXPECT_EQ(std::string(kvnErrorText()),
              "The reply of '" + url("/login") + "' is longer than 12 bytes");
}

TEST_F(HttpTest, GetSendsTheHeadersAndRedirectsAreNotFollowed) {
    const char* headers[] = {"X-Test: one two", "Accept: */*", nullptr};
    KVNHttpRequest get{"GET", "ignored", headers};
    KVNHttpOutcome outcome;
    EXPECT_EQ(httpRequest(url("/q").c_str(), &get, reply_, nullptr, &outcome), 0);
    EXPECT_EQ(replyText(), "get:one two");
    EXPECT_EQ(outcome.status, 200);
    EXPECT_STREQ(outcome.transportError, "");
    // Either method: the redirect's body is kept, its target never asked.
    for (const char* method : {"GET", "POST"}) {
        kvnBufferReset(reply_);
        KVNHttpRequest moved{method, "a=1", headers};
        EXPECT_EQ(httpRequest(url("/moved").c_str(), &moved, reply_, nullptr, &outcome),
                  KVN_ERR_URL);
        EXPECT_EQ(replyText(), "moved") << method;
        EXPECT_EQ(outcome.status, 302);
        EXPECT_EQ(std::string(kvnErrorText()), "'" + url("/moved") +
                                                   "' answered with HTTP status 302; redirects "
                                                   "are not followed");
    }
    // A transfer that never started tells libcurl's result and text.
    int port = 0;
    int fd = boundSocket(false, &port);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string closed = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(httpRequest(closed.c_str(), &get, reply_, nullptr, &outcome), KVN_ERR_URL);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.curlResult, 7);
    EXPECT_NE(std::string(outcome.transportError).find("onnect"), std::string::npos)
        << outcome.transportError;
}

TEST_F(HttpUrlTest, FormValuesArePercentEncoded) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"us&er", "us%26er"},
        {"p=w d", "p%3Dw%20d"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {std::string("\xC3\xA4+/", 4), "%C3%A4%2B%2F"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char* e = httpFormEscapeAlloc(c.in.data(), c.in.size());
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, c.out) << c.in;
        free(e);
    }
}

}  // namespace
