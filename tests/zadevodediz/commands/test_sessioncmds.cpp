// "AutoSession" through the server program against a stub account server on
// 127.0.0.1 that speaks HTTPS with a certificate of a throw-away CA made
// here; the server trusts that CA only through the environment.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "global/io/kvnprefs.h"
#include "tests/zadevodediz/servertest.h"

namespace {

namespace fs = std::filesystem;

// Answers a POST by the first part of its path: /refuse "user unrecognised",
// /empty nothing, /big 70,000 bytes, anything else a session id. Every
// request is appended to the file argv[3] as "PATH BODY".
const char* kStub = R"(
import http.server, ssl, sys
cert, key, seen = sys.argv[1], sys.argv[2], sys.argv[3]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        with open(seen, 'ab') as f:
            f.write(self.path.encode() + b' ' + body + b'\n')
        first = self.path.split('/')[1]
        reply = {'refuse': b'user unrecognised', 'empty': b'', 'big': b'x' * 70000}.get(first, b'S3ss10n-4711')
        self.send_response(200)
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
c.load_cert_chain(cert, key)
s.socket = c.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// Must equal the stub's default reply, which is written out a second time inside kStub; changing
// one without the other fails the login cases and makes the search for leaked session ids
// pointless.
const char kSession[] = "S3ss10n-4711";

// Gives the form in which the job file carries user name and password: the bytes are scrambled in
// place, then each is written as two lowercase hex digits. The five bytes of "us&er" become ten
// digits.
std::string Hex(const std::string& text) {
    std::string scrambled = text, out;
    prefsScramble(scrambled.data(), int64_t(scrambled.size()));
    char digits[3];
    for (char c : scrambled) {
        // The cast to unsigned char stops sign extension. With a signed char the byte 0xE9 would
        // otherwise print as ffffffe9, and the three-byte buffer would keep just "ff".
        snprintf(digits, sizeof digits, "%02x", unsigned(static_cast<unsigned char>(c)));
        out += digits;
    }
    return out;
}

// Restores an environment variable at scope end.
class EnvGuard {
public:
    // Keeps the name as a pointer, so it has to outlive the guard, as a string literal does. The
    // value is copied because a later setenv may change or free what getenv returned.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = getenv(name);
        had_ = v != nullptr;
        if (v) value_ = v;
    }
    // Puts back exactly what the constructor found. It also runs when a failed assertion leaves
    // the test early, so one test's CA settings do not reach the next.
    ~EnvGuard() {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }
    void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
    void unset() { unsetenv(name_); }

private:
    const char* name_;
    // Tells a variable that was unset from one that was set but empty; value_ is empty in both
    // cases.
    bool had_ = false;
    std::string value_;
};

// The CA, the certificate and one stub process serve the whole suite through the static members.
// The stub's request file therefore grows from test to test, and a test must compare it with what
// it held before its own run.
class SessionTest : public KvnDirTest {
protected:
    static std::string dir_;  // CA, certificate and the stub's request file
    // Zero means that no stub is running. The value is tested before the kill, since kill with pid
    // 0 would signal the whole process group of the test.
    static pid_t stub_;
    static int port_;

    // True when openssl exits with 0; the arguments go in as a list, so paths and subjects need no
    // shell quoting.
    static bool Openssl(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return procRun(argv).status == 0;
    }

    // The steps depend on each other: the CA must exist before it can sign the server's request,
    // and the signed certificate must exist before the stub loads it at its start.
    static void SetUpTestSuite() {
        // An array and not a pointer to a literal, because mkdtemp overwrites the X characters in
        // place.
        char pattern[] = "/tmp/zvsessionXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string ca = dir_ + "/ca.pem", caKey = dir_ + "/ca.key";
        const std::string cert = dir_ + "/srv.pem", key = dir_ + "/srv.key";
        const std::string csr = dir_ + "/srv.csr", ext = dir_ + "/ext.cnf";
        writeTextFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        // The key is written without a passphrase, here and for the server below, so that no
        // openssl call and no start of the stub waits for a prompt.
        ASSERT_TRUE(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", caKey, "-out", ca,
                             "-days", "2", "-subj", "/CN=Throw-away test CA"}));
        ASSERT_TRUE(Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"}));
        // The extension file is given at signing because the request carries no alternative name
        // of its own.
        ASSERT_TRUE(Openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey,
                             "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext}));
        // Under "python3 -c" sys.argv[0] is "-c", so the three paths arrive as argv[1] to argv[3],
        // in the order the script unpacks them.
        ProcChild child = procStart({"python3", "-c", kStub, cert, key, dir_ + "/seen.txt"}, false);
        ASSERT_GT(child.pid, 0);
        // Stored before the port is read, so that the teardown can still end the stub when no port
        // arrives.
        stub_ = child.pid;
        // The stub binds port 0, which lets the system choose a free port, and prints the number
        // it got; reading it also waits until the socket is bound.
        port_ = procReadPort(child);
        ASSERT_GT(port_, 0) << "stub server did not start";
    }

    static void TearDownTestSuite() {
        if (stub_ > 0) {
            kill(stub_, SIGTERM);
            // Reaps the child, which would otherwise stay behind as a zombie until the test
            // program ends.
            waitpid(stub_, nullptr, 0);
            stub_ = 0;
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    void SetUp() override {
        KvnDirTest::SetUp();
        // A fatal failure here keeps the test body from running, so no test talks to port 0 after
        // a failed suite setup.
        ASSERT_GT(port_, 0);
        linkResources();
    }

    // The word given becomes the first part of the path and so selects the stub's reply. The
    // server adds its own path behind it: "base" is requested as /base/accounts/remote_login/, and
    // the stub still sees "base" first.
    static std::string Base(const std::string& first) {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + first;
    }
    static std::string Ca() { return dir_ + "/ca.pem"; }
    static std::string Seen() { return readTextFile(dir_ + "/seen.txt"); }

    // One AutoSession command; its elements as given (null leaves one out).
    ProcResult Run(const char* url, const char* user, const char* password) {
        // The texts are inserted as they are, so a caller must pass valid XML: "us&amp;er" in the
        // table below reaches the server as us&er. An empty string differs from null, as it writes
        // an empty element.
        std::string command = "<Command Name=\"AutoSession\">";
        if (url) command += std::string("<RegURL>") + url + "</RegURL>";
        if (user) command += std::string("<Username>") + user + "</Username>";
        if (password) command += std::string("<Password>") + password + "</Password>";
        command += "</Command>";
        writeTextFile("job.xml",
                      "<ZadevOdediz><ProgressFile>progress.txt</ProgressFile><Commands>" + command +
                          "</Commands></ZadevOdediz>");
        // Several tests call this in a loop; without the removal a run that wrote no result could
        // be judged by the result of the run before.
        fs::remove("r.xml");
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
        EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << readTextFile("r.xml");
        return r;
    }
    // The Command element of the result document.
    struct Outcome {
        std::string status, code, detail, id;
        // Tells a missing ID element from an empty one, which the id string alone cannot.
        bool hasId = false;
    };
    Outcome Read() {
        std::string text = readTextFile("r.xml");
        // Parses what follows the first line. If there is no line break, find returns npos, npos +
        // 1 wraps to 0, and the whole text is parsed.
        ResultDoc doc(text.substr(text.find('\n') + 1));
        Outcome o;
        EzxmlNode* commands = doc.ok() ? doc.step("Commands") : nullptr;
        EzxmlNode* command = commands ? ezxml_child_named(commands, "Command") : nullptr;
        EXPECT_NE(command, nullptr) << text;
        // EXPECT_NE does not leave the function, so this return is what keeps a null command from
        // being used; the caller then compares against empty fields.
        if (!command) return o;
        if (EzxmlNode* s = ezxml_child_named(command, "Status")) o.status = s->txt;
        if (EzxmlNode* d = ezxml_child_named(command, "Detail")) {
            o.detail = d->txt;
            if (const char* c = ezxml_attr_plain(d, "Code")) o.code = c;
        }
        if (EzxmlNode* id = ezxml_child_named(command, "ID")) {
            o.hasId = true;
            o.id = id->txt;
        }
        return o;
    }
    // Nothing secret in the logs, the progress log or standard error.
    void ExpectNoSecrets(const ProcResult& r) {
        // The result file is left out on purpose, since it is where the session id belongs. User
        // name and password are searched for both plain and percent-encoded, as the request body
        // holds the encoded form.
        for (const std::string& where :
             {readTextFile("log.txt"), readTextFile("progress.txt"), r.err, r.out}) {
            for (const char* secret : {"us&er", "us%26er", "p=w d", "p%3Dw%20d", kSession}) {
                EXPECT_EQ(where.find(secret), std::string::npos) << secret << " in:\n" << where;
            }
        }
    }

    // Both plain texts hold characters with a meaning in a form body (&, = and a space), so a
    // missing or wrong encoding would show in the request the stub records.
    const std::string user_ = Hex("us&er");
    const std::string password_ = Hex("p=w d");
};

std::string SessionTest::dir_;
pid_t SessionTest::stub_ = 0;
int SessionTest::port_ = 0;

// Checks Hex against the scramble command of pdfbench, so that the other tests do not rest on this
// helper alone.
TEST_F(SessionTest, ScrambledHexMatchesTheBenchTool) {
    const std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    if (!fs::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    ProcResult r = procRun({bench, "scramble", "us&er"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, user_ + "\n");
    EXPECT_NE(user_, "7573266572");  // not the plain bytes
}

TEST_F(SessionTest, LoginPostsTheFormAndReturnsTheSessionId) {
    EnvGuard bundle("CURL_CA_BUNDLE"), certFile("SSL_CERT_FILE");
    bundle.set(Ca());
    // With this variable out of the way, a successful login shows that CURL_CA_BUNDLE alone
    // supplied the CA.
    certFile.unset();
    std::string before = Seen();
    ProcResult r = Run(Base("base").c_str(), user_.c_str(), password_.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    Outcome o = Read();
    EXPECT_EQ(o.status, "OK");
    EXPECT_TRUE(o.hasId);
    EXPECT_EQ(o.id, kSession);
    // Compares everything the stub recorded since the run began, so a second request would fail
    // the test as well as a wrong one. The space is expected as %20, not as a plus sign.
    EXPECT_EQ(Seen().substr(before.size()),
              "/base/accounts/remote_login/ "
              "username=us%26er&password=p%3Dw%20d&cat_tool=Tarvo%20v7\n");
    EXPECT_NE(readTextFile("log.txt").find("Obtained session-id from " + Base("base")),
              std::string::npos);
    EXPECT_NE(readTextFile("progress.txt").find("Talking to Quillmate server"), std::string::npos);
    ExpectNoSecrets(r);
}

TEST_F(SessionTest, RepliesRefusalsAndTransportFailures) {
    EnvGuard bundle("CURL_CA_BUNDLE"), certFile("SSL_CERT_FILE");
    // The fields id and reachesStub are separate because a request can arrive and still give no
    // session. "refused" is recorded by the stub but fails with 65, whereas an untrusted
    // certificate ends the connection before any POST is sent. The 200 letters a are valid hex of
    // even length, so just their length can be at fault.
    struct Case {
        const char* name;
        std::string url;
        const char* bundle;    // CURL_CA_BUNDLE, null: unset
        const char* certFile;  // SSL_CERT_FILE, null: unset
        std::string user, password;
        int status;  // the job's exit status, the command's Detail code when not 0
        const char* commandStatus;
        bool id;
        bool reachesStub;
    } cases[] = {
        {"refused", Base("refuse"), "ca", nullptr, user_, password_, 65, "Error", false, true},
        {"empty reply", Base("empty"), "ca", nullptr, user_, password_, 0, "OK", false, true},
        {"CA through SSL_CERT_FILE alone", Base("base"), nullptr, "ca", user_, password_, 0, "OK",
         true, true},
        {"an empty CURL_CA_BUNDLE gives way", Base("base"), "", "ca", user_, password_, 0, "OK",
         true, true},
        {"no CA given: the default store", Base("base"), nullptr, nullptr, user_, password_, 48,
         "Error", false, false},
        {"plain http", "http://127.0.0.1:" + std::to_string(port_) + "/base", "ca", nullptr, user_,
         password_, 48, "Error", false, false},
        {"reply over 64 KiB", Base("big"), "ca", nullptr, user_, password_, 48, "Error", false,
         true},
        {"user name not hexadecimal", Base("base"), "ca", nullptr, "us&amp;er", password_, 24,
         "Error", false, false},
        {"password of odd length", Base("base"), "ca", nullptr, user_, password_ + "a", 24, "Error",
         false, false},
        {"password too long", Base("base"), "ca", nullptr, user_, std::string(200, 'a'), 24,
         "Error", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The word "ca" in the table is replaced by the path of the CA file, which is known only
        // at run time. Null unsets the variable, and "" sets it to an empty value, which is a case
        // of its own.
        auto env = [&](EnvGuard& g, const char* value) {
            if (!value)
                g.unset();
            else
                g.set(std::string(value) == "ca" ? Ca() : value);
        };
        // Both variables are set or unset anew for each case, so none inherits the setting of the
        // one before.
        env(bundle, c.bundle);
        env(certFile, c.certFile);
        std::string before = Seen();
        ProcResult r = Run(c.url.c_str(), c.user.c_str(), c.password.c_str());
        EXPECT_EQ(r.status, c.status) << r.err;
        Outcome o = Read();
        EXPECT_EQ(o.status, c.commandStatus);
        EXPECT_EQ(o.hasId, c.id);
        if (c.id) {
            EXPECT_EQ(o.id, kSession);
        }
        if (c.status) {
            EXPECT_EQ(o.code, std::to_string(c.status));
            EXPECT_FALSE(o.detail.empty());
        }
        // The stub records a request before it replies, so the 70,000-byte reply counts as reached
        // although the job fails on its size.
        EXPECT_EQ(Seen().size() > before.size(), c.reachesStub);
        ExpectNoSecrets(r);
    }
}

TEST_F(SessionTest, MissingElementsAreNamed) {
    EnvGuard bundle("CURL_CA_BUNDLE");
    // The CA is valid here, so an untrusted certificate cannot be the reason why no request
    // reaches the stub.
    bundle.set(Ca());
    // The table holds pointers into this string, so it must live as long as the cases.
    std::string url = Base("base");
    struct Case {
        const char *url, *user, *password, *named;
    } cases[] = {
        {url.c_str(), nullptr, password_.c_str(), "Username"},
        {url.c_str(), user_.c_str(), nullptr, "Password"},
        {nullptr, user_.c_str(), password_.c_str(), "RegURL"},
        {url.c_str(), "", password_.c_str(), "Username"},
    };
    std::string before = Seen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ProcResult r = Run(c.url, c.user, c.password);
        EXPECT_EQ(r.status, 34) << r.err;
        Outcome o = Read();
        EXPECT_EQ(o.status, "Error");
        EXPECT_EQ(o.code, "34");
        EXPECT_NE(o.detail.find(c.named), std::string::npos) << o.detail;
        EXPECT_FALSE(o.hasId);
    }
    // Compared once after all cases: the missing element has to be noticed before anything is
    // sent.
    EXPECT_EQ(Seen(), before);
}

}  // namespace
