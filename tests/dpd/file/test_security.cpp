// Standard security handler: files encrypted by qpdf (an independent
// implementation) open with their user and owner passwords, give the file key
// qpdf reports and decrypt to the plain text; Encrypt dictionaries we write
// open in qpdf and in our own handler; settings, permissions and faults.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dpd/file/dpsecurity.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/write/dpserialise.h"
#include "global/crypto/kvncrypt.h"
#include "global/crypto/rijndael.h"
#include "global/text/utils_path.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

using namespace std::string_literals;

// Tests the security handler from both sides, with qpdf as the independent judge. For reading,
// qpdf encrypts a small document, a minimal parser picks the trailer and Encrypt dictionary out of
// its bytes, Open starts the handler on them, and decrypted strings and streams are compared. For
// writing, WriterTest has an Encrypt dictionary made from the save settings, encrypts a document
// with the resulting key and lets qpdf open it. In doc, security describes the opened file and
// saveSecurity the next save; Open resets both, so save settings must be made after it.
const char kTitle[] = "Secret title";
const char kContent[] = "BT /F1 12 Tf 20 100 Td (Hello, encrypted world) Tj ET";
const char kXml[] = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='r'?>";

// Gives back the exit status only; tests that need qpdf's report go through QpdfJson.
int Qpdf(std::vector<std::string> args) {
    args.insert(args.begin(), "qpdf");
    return procRun(args).status;
}

// A text or number field of qpdf's JSON ("key": "text" or "key": 12).
std::string JsonField(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\": ");
    // The text returned for a missing field matches no expected value and names the field in the
    // failure message.
    if (at == std::string::npos) return "(missing " + key + ")";
    // Two quotes, a colon and a blank surround the key, so the value starts 4 characters further
    // than the key is long: 7 for "key".
    at += key.size() + 4;
    // A text value ends at the next quote, so it must not contain an escaped one; the hex keys and
    // the words read here do not.
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",\n}", at) - at);
}

// A PDF file of its objects (numbered from 1), with a trailer holding `trailerExtra`.
std::string BuildPdf(const std::vector<std::string>& objects, const std::string& trailerExtra) {
    PdfBuild b;
    // The four bytes above 127 in the second line mark the file as binary, as is the custom in
    // PDF.
    b.header = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    for (size_t i = 0; i < objects.size(); i++) b.objects[int(i + 1)] = objects[i];
    // Root 1 and Info 5 fix the order in which callers must list their objects.
    return b.classic("/Root 1 0 R /Info 5 0 R " + trailerExtra);
}

// Catalogue 1, pages 2, page 3, contents 4, Info 5, Metadata 6.
std::vector<std::string> PlainObjects(const std::string& title, const std::string& content,
                                      const std::string& xml) {
    // The order matters beyond the trailer: the writer tests encrypt the contents as object 4, the
    // title as 5 and the metadata as 6, and the object number enters the RC4 and AES-128 keys. The
    // title comes with its own delimiters, (..) or <..>, while content and xml are bare stream
    // data.
    return {"<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
            PdfBuild::stream("", content),
            "<< /Title " + title + " /Producer (test) >>",
            PdfBuild::stream("/Type /Metadata /Subtype /XML", xml)};
}

void Set(DPDict* d, const char* key, const DPObj& v) {
    // A put that fails is reported here; otherwise a fault test would run on an unchanged
    // dictionary and fail for an unclear reason.
    EXPECT_EQ(dpDictPut(d, dpNameCreate(key), &v), 0);
}

DPObj StringIn(DPDict* d, const std::string& bytes) {
    DPObj o;
    // The string is created in the arena of the dictionary that is to hold it, so that it lasts as
    // long as the dictionary does.
    return *dpObjSetString(dpStringCreate(d->arena, bytes.data(), bytes.size()), &o);
}

DPObj IntValue(int32_t i) {
    DPObj o;
    return *dpObjSetInt(i, &o);
}

DPObj NameValue(const char* text) {
    DPObj o;
    return *dpObjSetName(text, &o);
}

// Holds what both sides need: encrypting with qpdf, a reader for the files qpdf writes, and
// starting the handler on what was read.
class SecurityTest : public DpTest {
protected:
    void SetUp() override {
        DpTest::SetUp();
        dpSecurityDocInit(&doc);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the handler's state goes before the base class takes down
        // what it set up.
        dpSecurityDocRelease(&doc);
        DpTest::TearDown();
    }

    // The plain test file encrypted by qpdf with the extra arguments.
    std::string QpdfEncrypt(const std::string& name, const std::string& user,
                            const std::string& owner, std::vector<std::string> how) {
        std::string plain = at("plain.pdf");
        writeTextFile(plain, BuildPdf(PlainObjects("("s + kTitle + ")", kContent, kXml), ""));
        // Without object streams each object stands in the file as readable "n 0 obj" text, which
        // is all the reader below understands. Preserved stream data stay uncompressed, so
        // decryption alone must give back the original bytes.
        std::vector<std::string> args = {"--allow-weak-crypto",
                                         "--object-streams=disable",
                                         "--stream-data=preserve",
                                         "--encrypt",
                                         user,
                                         owner};
        args.insert(args.end(), how.begin(), how.end());
        // The -- ends the encryption settings; the input and output files follow it.
        args.insert(args.end(), {"--", plain, at(name)});
        EXPECT_EQ(Qpdf(args), 0) << name;
        return at(name);
    }

    // qpdf's report on a file opened with the password.
    std::string QpdfJson(const std::string& path, const std::string& password) {
        // --show-encryption-key asks for the file key, which the tests compare with the key the
        // handler computed.
        return qpdfJson(path,
                        {"--json-key=encrypt", "--show-encryption-key", "--password=" + password})
            .out;
    }

    // --- A small reader of the files qpdf writes (no object streams).

    struct File {
        // The parser works on bytes, while stream data are read through a feed from path, so both
        // must show the same file.
        std::string path, bytes;
    };

    // strchr also finds the terminating zero, so a zero byte counts as a blank, as it does in PDF;
    // the same goes for Delimiter.
    static void SkipBlanks(const std::string& s, size_t& at) {
        while (at < s.size() && strchr(" \t\r\n", s[at])) at++;
    }

    static bool Delimiter(char c) { return strchr(" \t\r\n/<>[]()", c) != nullptr; }

    // Reads one value by recursive descent and leaves at just behind it. The text must be well
    // formed, because the loops for arrays and literal strings end only at their closing mark.
    // Strings come back as stored, still encrypted.
    DPObj Parse(const std::string& s, size_t& at) {
        SkipBlanks(s, at);
        // Tested before the single <, which begins a hex string.
        if (s.compare(at, 2, "<<") == 0) {
            at += 2;
            DPDict* d = dpDictCreate(&doc);
            for (;;) {
                SkipBlanks(s, at);
                if (s.compare(at, 2, ">>") == 0) {
                    at += 2;
                    return Dict(d);
                }
                // Keys go through the same parser; the text between << and >> must alternate names
                // and values, as key.u.name is used without a check.
                DPObj key = Parse(s, at);
                DPObj v = Parse(s, at);
                EXPECT_EQ(dpDictPut(d, key.u.name, &v), 0);
            }
        }
        char c = s[at];
        if (c == '[') {
            at++;
            DPArray* a = dpArrayCreateInArena(&doc, 0, doc.arena);
            for (SkipBlanks(s, at); s[at] != ']'; SkipBlanks(s, at)) {
                DPObj v = Parse(s, at);
                dpArrayAppend(a, &v);
            }
            at++;
            return Arr(a);
        }
        if (c == '<') {
            size_t end = s.find('>', at);
            std::string hex = s.substr(at + 1, end - at - 1);
            at = end + 1;
            DPObj o;
            return *dpObjSetString(dpStringCreateFromHex(doc.arena, hex.data(), hex.size()), &o);
        }
        if (c == '(') {
            std::string bytes;
            int depth = 0;
            // depth counts open inner parentheses, so only an unmatched ) ends the string:
            // "(a(b)c)" gives a(b)c, the inner ) being met at depth 1.
            for (at++; s[at] != ')' || depth; at++) {
                if (s[at] == '\\') {
                    char e = s[++at];
                    const char* from = "nrtbf";
                    const char* to = "\n\r\t\b\f";
                    if (const char* p = strchr(from, e)) {
                        bytes += to[p - from];
                    } else if (e >= '0' && e <= '7') {
                        int v = 0;
                        // Takes up to three octal digits: \351 gives 3, then 29, then 233, the
                        // byte E9. The loop has moved past the last digit, so at steps back by one
                        // for the outer loop's own increment.
                        for (int k = 0; k < 3 && s[at] >= '0' && s[at] <= '7'; k++)
                            v = v * 8 + (s[at++] - '0');
                        at--;
                        bytes += char(v);
                    } else {
                        // An escaped parenthesis or backslash stands for itself.
                        bytes += e;
                    }
                    continue;
                }
                depth += s[at] == '(' ? 1 : s[at] == ')' ? -1 : 0;
                bytes += s[at];
            }
            at++;
            return Str(bytes);
        }
        // The first character is taken unseen, since the slash of a name is itself a delimiter.
        size_t end = at + 1;
        while (end < s.size() && !Delimiter(s[end])) end++;
        std::string word = s.substr(at, end - at);
        at = end;
        if (c == '/') return Name(word.c_str() + 1);
        if (word == "true" || word == "false") return Bool(word == "true");
        // A reference: "n g R".
        size_t look = at;
        SkipBlanks(s, look);
        size_t genEnd = look;
        while (genEnd < s.size() && isdigit(static_cast<unsigned char>(s[genEnd]))) genEnd++;
        size_t r = genEnd;
        SkipBlanks(s, r);
        if (genEnd > look && s[r] == 'R') {
            at = r + 1;
            return Ref(uint32_t(std::stoul(word)),
                       uint32_t(std::stoul(s.substr(look, genEnd - look))));
        }
        return Int(std::stoi(word));
    }

    size_t ObjectStart(const File& f, uint32_t number) {
        // The leading newline keeps object 6 from matching inside "16 0 obj". Only generation 0 is
        // looked for.
        std::string head = "\n" + std::to_string(number) + " 0 obj";
        size_t at = f.bytes.find(head);
        EXPECT_NE(at, std::string::npos) << number;
        return at + head.size();
    }

    DPObj Object(const File& f, uint32_t number) {
        // Parses anew on each call, so a test may change a dictionary or decrypt its strings in
        // place and get the stored state back by asking again.
        size_t at = ObjectStart(f, number);
        return Parse(f.bytes, at);
    }

    DPDict* Trailer(const File& f) {
        // Takes the last trailer in the file and steps over the 7 letters of the keyword.
        size_t at = f.bytes.rfind("trailer") + 7;
        return Parse(f.bytes, at).u.dict;
    }

    static uint32_t RefNumber(DPDict* d, const char* key) {
        // The key must be present as a reference; the result of the lookup is used unchecked.
        return dpObjIdNumber(dpDictGet(d, key, DP_REF)->u.id);
    }

    // The Encrypt dictionary of the file with its object id set.
    DPDict* EncryptDict(const File& f) {
        uint32_t number = RefNumber(Trailer(f), "Encrypt");
        DPDict* d = Object(f, number).u.dict;
        // The parser gives its dictionaries no id, so this one gets the id that the trailer's
        // reference names.
        dpDictSetId(d, dpObjIdMake(number, 0));
        return d;
    }

    // Starts the handler as an open does, with the password.
    int Open(DPDict* trailer, DPDict* encrypt, const std::u16string& password) {
        // Both blocks start from zero, so a key or password left by an earlier opening in the same
        // test cannot help this one.
        doc.security = DPSecurityHandler{};
        doc.saveSecurity = DPSecurityHandler{};
        dpSecurityDocInit(&doc);
        doc.security.encrypted = 1;
        // Handed over just before the handler starts, which uses the password up: after an opening
        // its length is 0.
        dpSecuritySetOpenPassword(&doc, password.data(), password.size());
        return dpSecurityHandlerInit(&doc, trailer, encrypt);
    }

    std::string KeyHex() const {
        // From version 5 on the key has 32 bytes whatever n says; before that it has n bytes, so
        // 40-bit RC4 with n = 5 prints as 10 digits.
        return HexBytes(doc.security.key, doc.security.V >= 5 ? 32 : doc.security.n);
    }

    // The decrypted data of a stream object, read through a file feed over its window.
    std::string StreamData(const File& f, uint32_t number, DPName* cryptFilter = nullptr) {
        size_t at = ObjectStart(f, number);
        DPDict* dict = Parse(f.bytes, at).u.dict;
        // Skips "stream" and the single newline behind it. The end comes from Length, because
        // encrypted data may hold any byte sequence, even "endstream".
        at = f.bytes.find("stream", at) + 7;
        auto length = uint64_t(dpDictGet(dict, "Length", DP_INT)->u.i);
        DPStream stream{};
        stream.doc = &doc;
        stream.dict = dict;
        stream.chain = dpFileFeedCreate(f.path.c_str(), at, int64_t(length));
        stream.cryptFilter = cryptFilter;
        // The object number goes into the decryption, so it must be the one the data were
        // encrypted under. The call comes before the reset and the first read, which go through
        // stream.chain as the call leaves it.
        EXPECT_EQ(dpDecryptStream(&doc, &stream, number, 0), 0);
        EXPECT_EQ(dpFeedResetChain(stream.chain), 0);
        std::string out;
        char buf[100];
        for (int64_t n; (n = dpFeedRead(stream.chain, buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
        dpFeedFree(stream.chain);
        return out;
    }

    std::string StringOf(const DPObj* v) {
        return std::string(reinterpret_cast<char*>(v->u.str->bytes), v->u.str->length);
    }

    // The Info Title of the file, decrypted in place.
    std::string Title(const File& f) {
        uint32_t info = RefNumber(Trailer(f), "Info");
        // The copied object still points at the parsed string, which is decrypted in place. As
        // Object parses anew, a second call does not decrypt the same bytes twice.
        DPObj title = *dpDictGet(Object(f, info).u.dict, "Title", DP_STRING);
        EXPECT_EQ(dpDecryptString(&doc, title.u.str, info, 0), 0);
        return StringOf(&title);
    }

    static std::u16string UserPassword(const DPSecurityHandler& h) {
        // Built from the stored length, so padding behind a recovered password is kept.
        return std::u16string(h.userPassword, h.userPasswordLength);
    }
    static std::u16string OwnerPassword(const DPSecurityHandler& h) {
        return std::u16string(h.ownerPassword, h.ownerPasswordLength);
    }
};

// One way to encrypt with qpdf: the arguments behind the two passwords and the R and V expected in
// the file. clearMetadata says that the metadata stream was left unencrypted.
struct QpdfCase {
    const char* name;
    std::vector<std::string> how;
    int R;
    int V;
    bool clearMetadata;
};

// Covers both AES-256 revisions, which share V 5 and differ in R, and clear metadata with AES-128
// and AES-256.
const std::vector<QpdfCase> kQpdfCases = {
    {"rc4-40", {"40"}, 2, 1, false},
    {"rc4-128", {"128", "--use-aes=n"}, 3, 2, false},
    {"aes-128", {"128", "--use-aes=y"}, 4, 4, false},
    {"aes-128-clear-metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, 4, 4, true},
    {"aes-256-r5", {"256", "--force-R5"}, 5, 5, false},
    {"aes-256", {"256"}, 6, 5, false},
    {"aes-256-clear-metadata", {"256", "--cleartext-metadata"}, 6, 5, true},
};

}  // namespace

TEST_F(SecurityTest, QpdfFilesOpenWithEitherPasswordAndDecrypt) {
    for (const QpdfCase& c : kQpdfCases) {
        SCOPED_TRACE(c.name);
        File f{QpdfEncrypt(std::string(c.name) + ".pdf", "user", "owner", c.how), ""};
        f.bytes = readTextFile(f.path);
        std::string qpdfKey = JsonField(QpdfJson(f.path, "user"), "key");
        DPDict* trailer = Trailer(f);
        DPDict* encrypt = EncryptDict(f);

        ASSERT_EQ(Open(trailer, encrypt, u"user"), 0) << kvnErrorText();
        EXPECT_EQ(doc.security.R, c.R);
        EXPECT_EQ(doc.security.V, c.V);
        EXPECT_EQ(doc.security.encryptMetadata, c.clearMetadata ? 0 : 1);
        EXPECT_EQ(KeyHex(), qpdfKey);
        EXPECT_EQ(UserPassword(doc.security), u"user");
        // The user password tells nothing about the owner's, so that field stays empty.
        EXPECT_EQ(OwnerPassword(doc.security), u"");
        // The save settings begin as an exact copy of the opened file's.
        EXPECT_EQ(memcmp(&doc.security, &doc.saveSecurity, sizeof doc.security), 0);
        // The password was used once and is gone.
        EXPECT_EQ(doc.openPassword.length, 0u);
        EXPECT_EQ(doc.openPassword.text[0], 0);

        EXPECT_EQ(Title(f), kTitle);
        // Object numbers are followed from the trailer on and not assumed, since qpdf numbers the
        // objects of its output anew.
        DPDict* catalog = Object(f, RefNumber(trailer, "Root")).u.dict;
        DPDict* pages = Object(f, RefNumber(catalog, "Pages")).u.dict;
        uint32_t page = dpObjIdNumber(dpDictGet(pages, "Kids", DP_ARRAY)->u.array->vector[0].u.id);
        EXPECT_EQ(StreamData(f, RefNumber(Object(f, page).u.dict, "Contents")), kContent);
        // The metadata decrypts, or when left in clear is read as stored.
        EXPECT_EQ(StreamData(f, RefNumber(catalog, "Metadata")), kXml);

        ASSERT_EQ(Open(trailer, encrypt, u"owner"), 0) << kvnErrorText();
        EXPECT_EQ(KeyHex(), qpdfKey);
        EXPECT_EQ(OwnerPassword(doc.security), u"owner");
        if (c.V >= 5) {
            // Version 5 files do not let the user password be recovered from the owner's, so the
            // handler records the password it was given in both fields.
            EXPECT_EQ(UserPassword(doc.security), u"owner");
        } else {
            // The user password recovered from O, with its padding.
            std::u16string user = UserPassword(doc.security);
            // Up to revision 4 a password is padded to 32 bytes with a fixed string that begins
            // with 28 hex: "user" is followed by 28 bytes of padding.
            EXPECT_EQ(user.size(), 32u);
            EXPECT_EQ(user.substr(0, 5), u"user\x28");
        }
        EXPECT_EQ(Title(f), kTitle);

        EXPECT_EQ(Open(trailer, encrypt, u"guess"), KVN_ERR_MISMATCH);
        // The message names the check that failed last, which for version 5 is the owner check.
        EXPECT_STREQ(kvnErrorText(), c.V >= 5 ? "Invalid owner password" : "Invalid user password");
        EXPECT_EQ(Open(trailer, encrypt, u""), KVN_ERR_MISMATCH);
    }
}

TEST_F(SecurityTest, Aes256PasswordsArePreparedWithSaslPrep) {
    File f{QpdfEncrypt("angstrom.pdf", "\xc3\x85ngstr\xc3\xb6m", "owner", {"256"}), ""};
    f.bytes = readTextFile(f.path);
    std::string qpdfKey = JsonField(QpdfJson(f.path, "\xc3\x85ngstr\xc3\xb6m"), "key");
    DPDict* trailer = Trailer(f);
    DPDict* encrypt = EncryptDict(f);
    // Precomposed, the Angstrom sign and a combining ring all prepare alike.
    for (const char16_t* pw :
         {u"\u00C5ngstr\u00F6m", u"\u212Bngstr\u00F6m", u"A\u030Angstro\u0308m"}) {
        ASSERT_EQ(Open(trailer, encrypt, pw), 0) << kvnErrorText();
        EXPECT_EQ(KeyHex(), qpdfKey);
    }
    // The preparation unites different spellings of one character but does not drop accents, so
    // the bare letters are another password.
    EXPECT_EQ(Open(trailer, encrypt, u"Angstrom"), KVN_ERR_MISMATCH);
    // Unassigned code points and control characters cannot be prepared.
    for (const char16_t* pw : {u"a\u0378", u"a\u0007"}) {
        EXPECT_EQ(Open(trailer, encrypt, pw), 61);
        EXPECT_STREQ(kvnErrorText(), "Could not convert password using RFC 3454");
    }
}

TEST_F(SecurityTest, Aes256PasswordsAreCutAfter127Bytes) {
    auto repeat = [](const char16_t* unit, int n) {
        std::u16string s;
        for (int i = 0; i < n; i++) s += unit;
        return s;
    };
    // 64 two-byte characters: the 127th byte is the first of the last one.
    std::u16string written = repeat(u"\u00E9", 64);
    // Filled by hand instead of through an opening, so that the revision 6 key functions are
    // tested on their own.
    DPSecurityHandler s{};
    s.R = 6;
    s.V = 5;
    s.P = -4;
    s.changed = 1;
    s.encryptMetadata = 1;
    std::copy(written.begin(), written.end(), s.userPassword);
    s.userPasswordLength = written.size();
    DPDict* encrypt = dpDictCreate(&doc);
    // The dictionary gets the same P as the handler: revision 6 refuses a file whose P was
    // altered, as the fault test below shows.
    Put(encrypt, "P", Int(-4));
    // The user keys come first because in revision 6 the owner hash takes in the finished U
    // string.
    ASSERT_EQ(dpWriteUserKeysR6(&doc, &s, encrypt), 0);
    ASSERT_EQ(dpWriteOwnerKeysR6(&doc, &s, encrypt), 0);
    struct {
        std::u16string password;
        int rc;
    } cases[] = {{written, 0},
                 {repeat(u"\u00E9", 63) + u"\u00E0", 0},  // same first 127 bytes
                 {repeat(u"\u00E9", 63), KVN_ERR_MISMATCH}};
    for (auto& c : cases) {
        // A fresh handler for each password, so the key compared below can only come from this
        // check.
        DPSecurityHandler h{};
        h.R = 6;
        h.V = 5;
        EXPECT_EQ(dpCheckUserPasswordR6(&h, nullptr, encrypt, c.password.data(), c.password.size()),
                  c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(memcmp(h.key, s.key, 32), 0);
        }
        // No owner password was set in s, and the owner check is expected to give the same results
        // for the user password.
        EXPECT_EQ(
            dpCheckOwnerPasswordR6(&h, nullptr, encrypt, c.password.data(), c.password.size()),
            c.rc);
    }
}

TEST_F(SecurityTest, EncryptDictionaryFaultsRefuse) {
    struct Case {
        // Names one of the three files encrypted below: r3 is RC4 128-bit, r4 AES-128 and r6
        // AES-256.
        const char* file;
        const char* what;
        // A plain function pointer, so the lambdas in the table can capture nothing and reach the
        // document only through the two dictionaries.
        void (*mutate)(DPDict* encrypt, DPDict* trailer);
        int rc;
        const char* message;
        bool ownerOnly = false;  // a refused user password reports the owner check's refusal
    };
    const Case cases[] = {
        {"r3", "no U", [](DPDict* e, DPDict*) { dpDictRemove(e, dpNameCreate("U")); },
         KVN_ERR_MISSING_KEY, "No user key in encrypt dict"},
        {"r3", "short U", [](DPDict* e, DPDict*) { Set(e, "U", StringIn(e, "short")); },
         KVN_ERR_UNEXPECTED_FORMAT, "User key not correct length"},
        {"r3", "no O", [](DPDict* e, DPDict*) { dpDictRemove(e, dpNameCreate("O")); },
         KVN_ERR_MISSING_KEY, "No owner key in encrypt dict"},
        {"r3", "no P", [](DPDict* e, DPDict*) { dpDictRemove(e, dpNameCreate("P")); },
         KVN_ERR_MISSING_KEY, "No permissions key in encrypt dict"},
        // Without ID the key is made with an empty identifier: not this file's key.
        {"r3", "no ID", [](DPDict*, DPDict* t) { dpDictRemove(t, dpNameCreate("ID")); },
         KVN_ERR_MISMATCH, "Invalid user password"},
        {"r3", "ID of numbers",
         [](DPDict*, DPDict* tr) {
             // Everything needed is taken from the trailer, its document and its arena, so that
             // the new array lives where the trailer does.
             DPArray* a = dpArrayCreateInArena(tr->doc, 0, tr->arena);
             DPObj one = IntValue(1), id;
             dpArrayAppend(a, &one);
             Set(tr, "ID", *dpObjSetArray(a, &id));
         },
         KVN_ERR_TYPE_CHECK, "Expected string for ID[1]"},
        {"r3", "other filter", [](DPDict* e, DPDict*) { Set(e, "Filter", NameValue("Standardx")); },
         KVN_ERR_INVALID_ARG, "Encryption filter 'Standardx' not supported"},
        {"r3", "no V", [](DPDict* e, DPDict*) { dpDictRemove(e, dpNameCreate("V")); },
         KVN_ERR_MISSING_KEY, "/V (Version) missing from encryption"},
        {"r3", "no R", [](DPDict* e, DPDict*) { dpDictRemove(e, dpNameCreate("R")); },
         KVN_ERR_MISSING_KEY, "/R (Revision) missing from encryption"},
        {"r4", "no CF", [](DPDict* e, DPDict*) { dpDictRemove(e, dpNameCreate("CF")); },
         KVN_ERR_MISSING_KEY, "/CF missing from Encrypt V4 dictionary"},
        {"r6", "no U", [](DPDict* e, DPDict*) { dpDictRemove(e, dpNameCreate("U")); },
         KVN_ERR_MISSING_KEY, "No user key in encrypt dict"},
        {"r6", "short U",
         [](DPDict* e, DPDict*) { Set(e, "U", StringIn(e, std::string(47, 'u'))); }, KVN_ERR_SYNTAX,
         "User key not correct length"},
        {"r6", "no UE or OE",
         [](DPDict* e, DPDict*) {
             dpDictRemove(e, dpNameCreate("UE"));
             dpDictRemove(e, dpNameCreate("OE"));
         },
         KVN_ERR_MISSING_KEY, "No OE key in encrypt dict", true},
        {"r6", "P changed", [](DPDict* e, DPDict*) { Set(e, "P", IntValue(-8)); }, KVN_ERR_PARSE,
         "P key validation error", true},
        {"r6", "Perms damaged",
         [](DPDict* e, DPDict*) { Set(e, "Perms", StringIn(e, std::string(16, 'x'))); },
         KVN_ERR_PARSE, "Decrypted Permissions validation Error", true},
    };
    std::map<std::string, File> files;
    files["r3"] = {QpdfEncrypt("r3.pdf", "user", "owner", {"128", "--use-aes=n"}), ""};
    files["r4"] = {QpdfEncrypt("r4.pdf", "user", "owner", {"128", "--use-aes=y"}), ""};
    files["r6"] = {QpdfEncrypt("r6.pdf", "user", "owner", {"256"}), ""};
    for (auto& [name, f] : files) f.bytes = readTextFile(f.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        const File& f = files[c.file];
        // Most faults must give the same error with either password, since they lie in entries
        // that both ways of opening need.
        for (const char16_t* pw : {u"user", u"owner"}) {
            if (c.ownerOnly && pw[0] == 'u') continue;
            // Both dictionaries are parsed anew for each password, so a damaged entry does not
            // carry over into the next round.
            DPDict* trailer = Trailer(f);
            DPDict* encrypt = EncryptDict(f);
            c.mutate(encrypt, trailer);
            EXPECT_EQ(Open(trailer, encrypt, pw), c.rc);
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
    }
    // Without a Filter entry the dictionary is still read.
    DPDict* trailer = Trailer(files["r3"]);
    DPDict* encrypt = EncryptDict(files["r3"]);
    dpDictRemove(encrypt, dpNameCreate("Filter"));
    EXPECT_EQ(Open(trailer, encrypt, u"user"), 0);
}

TEST_F(SecurityTest, HandlerFieldsFromTheDictionary) {
    File f{QpdfEncrypt("aes.pdf", "user", "owner", {"128", "--use-aes=y"}), ""};
    f.bytes = readTextFile(f.path);
    DPDict* trailer = Trailer(f);
    // Fields are read before any password is tried, and copied for saving.
    struct {
        // n is the key length in bytes: a Length of 8 bits is raised to the 40-bit minimum of 5,
        // and 256 bits are held to 16. Revision 2 has 5 whatever Length says. storedP has reserved
        // bits turned on, so P 0 under revision 2 is kept as C0.
        int R;
        int length;  // 0: none
        int32_t P;
        int n;
        int32_t storedP;
    } cases[] = {{3, 8, -4, 5, -4},
                 {4, 256, -4, 16, -4},
                 {3, 0, -3904, 16, -3904 | 0xF0C0},
                 {2, 128, 0, 5, 0xC0},
                 {2, 0, -4, 5, -4}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.R * 1000 + c.length);
        DPDict* encrypt = EncryptDict(f);
        Set(encrypt, "R", IntValue(c.R));
        Set(encrypt, "P", IntValue(c.P));
        if (c.length)
            Set(encrypt, "Length", IntValue(c.length));
        else
            dpDictRemove(encrypt, dpNameCreate("Length"));
        // The result is left unchecked: the altered entries change the computed key, so the
        // password may be refused, but the fields have been filled by then.
        Open(trailer, encrypt, u"user");
        EXPECT_EQ(doc.security.n, c.n);
        EXPECT_EQ(doc.security.P, c.storedP);
        EXPECT_EQ(doc.saveSecurity.P, c.storedP);
    }

    // Crypt filter slots: StdCF only fills three slots.
    DPDict* encrypt = EncryptDict(f);
    ASSERT_EQ(Open(trailer, encrypt, u"user"), 0);
    // An absent EFF still leaves Identity in its slot, though the count stays 3. With further
    // filters the four fixed slots all count, so three more make 7 below.
    EXPECT_EQ(doc.security.filterCount, 3);
    EXPECT_STREQ(doc.security.filters[0].name->text, "Identity");
    EXPECT_EQ(doc.security.filters[DP_CRYPT_STMF].method, DP_CRYPT_AESV2);
    EXPECT_EQ(doc.security.filters[DP_CRYPT_STRF].length, 16);
    EXPECT_STREQ(doc.security.filters[DP_CRYPT_EFF].name->text, "Identity");

    // Further filters go to slots 4 on, in key order; EFF names its own slot.
    DPDict* cf = dpDictGet(encrypt, "CF", DP_DICT)->u.dict;
    DPObj stdcf = *dpDictGet(cf, "StdCF", DP_DICT);
    // Added out of order on purpose: the slots must come out as Alpha 4, Mid 5 and Zeta 6. All
    // three names share StdCF's dictionary, so only names and places differ.
    for (const char* name : {"Zeta", "Alpha", "Mid"}) Set(cf, name, stdcf);
    Set(encrypt, "EFF", NameValue("Mid"));
    ASSERT_EQ(Open(trailer, encrypt, u"user"), 0);
    const DPSecurityHandler& h = doc.security;
    EXPECT_EQ(h.filterCount, 7);
    EXPECT_STREQ(h.filters[DP_CRYPT_EFF].name->text, "Mid");
    EXPECT_STREQ(h.filters[4].name->text, "Alpha");
    EXPECT_STREQ(h.filters[6].name->text, "Zeta");
    EXPECT_EQ(dpCryptGetFilterKey(&doc.security, dpNameCreate("Zeta")), &doc.security.filters[6]);
    EXPECT_EQ(dpCryptGetFilterKey(&doc.security, dpNameCreate("Identity")),
              &doc.security.filters[0]);
    // A name that is in no slot falls back to slot 1, the filter for streams.
    EXPECT_EQ(dpCryptGetFilterKey(&doc.security, dpNameCreate("Unknown")),
              &doc.security.filters[1]);

    // Identity for strings and streams: no password is needed, none is taken.
    encrypt = EncryptDict(f);
    Set(encrypt, "StmF", NameValue("Identity"));
    Set(encrypt, "StrF", NameValue("Identity"));
    EXPECT_EQ(Open(trailer, encrypt, u"anything"), 0);
    // With both filters set to Identity the given password is not even recorded, which is why
    // "anything" opens the file.
    EXPECT_EQ(doc.security.userPasswordLength, 0u);
    EXPECT_EQ(doc.security.ownerPasswordLength, 0u);
    EXPECT_EQ(doc.security.filters[DP_CRYPT_STRF].method, DP_CRYPT_NONE);
}

TEST_F(SecurityTest, StringsRoundTripThroughEveryMethod) {
    struct {
        // V selects RC4 directly in the first two rows; n is the file key's length in bytes, 32
        // for AESV3.
        int method, n, V;
    } methods[] = {{DP_CRYPT_V2, 5, 1},
                   {DP_CRYPT_V2, 16, 2},
                   {DP_CRYPT_AESV2, 16, 4},
                   {DP_CRYPT_AESV3, 32, 5}};
    for (auto& m : methods) {
        DPSecurityHandler& h = doc.security;
        h = DPSecurityHandler{};
        h.encrypted = 1;
        h.n = uint8_t(m.n);
        h.V = uint8_t(m.V);
        h.filters[DP_CRYPT_STRF].method = m.method;
        randomBytes(h.key, 32);
        // encryptString works from the save settings and dpDecryptString from the opened file's,
        // so a round trip needs the same key in both.
        doc.saveSecurity = h;
        // The lengths lie around the 16-byte AES block, where the padding changes size, with the
        // empty string as the lower limit.
        for (size_t length : {0, 1, 15, 16, 17, 100}) {
            SCOPED_TRACE(m.method * 1000 + m.n * 100 + int(length));
            std::string plain(length, 'p');
            uint64_t n = length;
            uint8_t* out =
                encryptString(&doc, reinterpret_cast<const uint8_t*>(plain.data()), 74565, 258, &n);
            ASSERT_NE(out, nullptr);
            bool aes = m.method != DP_CRYPT_V2;
            // AES adds a 16-byte initialisation vector and always pads: 15 bytes become 16 + 16 =
            // 32, 16 bytes need a whole block of padding and become 48, and 100 become 128. RC4
            // keeps the length.
            EXPECT_EQ(n, aes ? (length / 16 + 2) * 16 : length);
            DPObj s = Str(std::string(reinterpret_cast<char*>(out), n));
            // The encrypted buffer belongs to the caller.
            free(out);
            ASSERT_EQ(dpDecryptString(&doc, s.u.str, 74565, 258), 0);
            EXPECT_EQ(StringOf(&s), plain);
            // The Encrypt dictionary's own strings stay as stored.
            h.encryptObject = 74565;
            DPObj kept = Str("0123456789abcdefghij");
            dpDecryptString(&doc, kept.u.str, 74565, 258);
            EXPECT_EQ(StringOf(&kept), "0123456789abcdefghij");
            // Cleared again, or the next length's string, which uses the same object number, would
            // be left encrypted.
            h.encryptObject = 0;
        }
    }
    // An AES string of one block is only an initialisation vector.
    DPObj iv = Str(std::string(16, 'v'));
    // Runs under AESV3, the last method of the loop. With no data behind the vector the string
    // keeps its 16 bytes.
    dpDecryptString(&doc, iv.u.str, 1, 0);
    EXPECT_EQ(iv.u.str->length, 16u);
}

TEST_F(SecurityTest, ObjectKeysMatchOpenssl) {
    // Object 74565 (12345 hex), generation 258 (102 hex) add 45 23 01 02 01.
    uint8_t fileKey[16];
    randomBytes(fileKey, sizeof fileKey);
    std::string input(reinterpret_cast<char*>(fileKey), 16);
    // The MD5 input is the file key, the low three bytes of the object number and the low two of
    // the generation, each low byte first, and then the AES salt.
    input += "\x45\x23\x01\x02\x01"s + "sAlT";
    writeTextFile(at("key.bin"), input);
    ASSERT_EQ(procRun({"openssl", "dgst", "-md5", "-binary", "-out", at("md5.bin"), at("key.bin")})
                  .status,
              0);
    uint8_t key[16];
    EXPECT_EQ(dpMakeObjectKeyAES(key, fileKey, 16, 74565, 258), 16);
    EXPECT_EQ(HexBytes(key, 16), HexBytes(readTextFile(at("md5.bin")).data(), 16));
    // Five key bytes give a ten-byte key.
    EXPECT_EQ(dpMakeObjectKeyAES(key, fileKey, 5, 1, 0), 10);
}

TEST_F(SecurityTest, StreamsChooseTheirFilter) {
    DPSecurityHandler& h = doc.security;
    h.encrypted = 1;
    h.n = 16;
    // With this 0 a stream of Type Metadata counts as stored in clear, which the last case needs.
    h.encryptMetadata = 0;
    // Slot 0 needs its name, because the Identity case looks the filter up by name.
    h.filters[0].name = dpNameCreate("Identity");
    h.filters[DP_CRYPT_STMF].method = DP_CRYPT_AESV2;
    h.filterCount = 3;
    randomBytes(h.key, 16);
    uint8_t objectKey[16];
    // Made for object 9, generation 0, the number under which StreamData reads the stream back.
    dpMakeObjectKeyAES(objectKey, h.key, 16, 9, 0);
    // In and out: the length of the plain text before the call, that of the encrypted data after
    // it.
    uint64_t n = strlen(kContent);
    uint8_t* cipher =
        aesEncryptBuffer(objectKey, 16, reinterpret_cast<const uint8_t*>(kContent), &n);
    std::string stored(reinterpret_cast<char*>(cipher), n);
    free(cipher);
    File f{at("raw.pdf"), ""};
    struct {
        const char* dict;
        // The crypt filter named for the stream, or null for none, when the document's stream
        // filter decides.
        const char* cryptFilter;
        bool decrypted;
    } cases[] = {
        {"", nullptr, true},                  // StmF
        {"", "Unknown", true},                // not in CF: StmF
        {"", "Identity", false},              // switched off
        {"/Type /XRef", nullptr, false},      // cross-reference streams are never encrypted
        {"/Type /Metadata", nullptr, false},  // metadata in clear
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.dict) + (c.cryptFilter ? c.cryptFilter : ""));
        // The same encrypted bytes go under each dictionary, so a stream left alone must come out
        // exactly as stored.
        f.bytes = "%PDF-1.7\n9 0 obj\n" + PdfBuild::stream(c.dict, stored) + "\nendobj\n";
        writeTextFile(f.path, f.bytes);
        EXPECT_EQ(StreamData(f, 9, c.cryptFilter ? dpNameCreate(c.cryptFilter) : nullptr),
                  c.decrypted ? kContent : stored);
    }
}

// Adds the writing side: a trailer with an identifier, an empty Encrypt dictionary to be filled,
// and a document encrypted the way a save would do it.
class WriterTest : public SecurityTest {
protected:
    DPDict* trailer = nullptr;
    std::string id;

    void SetUp() override {
        SecurityTest::SetUp();
        uint8_t bytes[16];
        randomBytes(bytes, sizeof bytes);
        id = HexBytes(bytes, 16);
        // Up to revision 4 the file identifier goes into the key, so this trailer, used for
        // computing the keys, and the file built by WriteEncrypted must carry the same one.
        std::string text = "<< /ID [<" + id + "> <" + id + ">] >>";
        size_t at = 0;
        trailer = Parse(text, at).u.dict;
    }

    DPDict* NewEncryptDict() {
        DPDict* e = dpDictCreate(&doc);
        Set(e, "Filter", NameValue("Standard"));
        // Number 7 is the first one free behind the six objects of PlainObjects.
        dpDictSetId(e, dpObjIdMake(7, 0));
        return e;
    }

    // Stream data encrypted as the writer does: RC4, or AES-CBC block by
    // block behind a random initialisation vector with PKCS #7 padding.
    std::string EncryptStream(const DPSecurityHandler& s, uint32_t number, std::string data) {
        // Below version 4 there are no crypt filters and the method is RC4; from then on the
        // stream filter's slot decides.
        int method = s.V < 4 ? DP_CRYPT_V2 : s.filters[DP_CRYPT_STMF].method;
        if (method == DP_CRYPT_V2) {
            RC4State rc4;
            dpMakeObjectKey(&rc4, s.key, s.n, number, 0);
            rc4Crypt(&rc4, reinterpret_cast<uint8_t*>(data.data()), data.size());
            return data;
        }
        uint8_t key[32], iv[16], block[16];
        // AESV3 uses the 32-byte file key as it is. AESV2 derives a 16-byte key for each object:
        // the comma expression below fills key and then yields 16 as the length.
        int keyLength = 32;
        if (method == DP_CRYPT_AESV3)
            memcpy(key, s.key, 32);
        else
            keyLength = (dpMakeObjectKeyAES(key, s.key, s.n, number, 0), 16);
        randomBytes(iv, 16);
        // Adds 1 to 16 bytes, each holding their number: the 53 bytes of kContent get 11 bytes of
        // value 11 and reach 64. Data that already fill whole blocks get 16 more.
        data.append(16 - data.size() % 16, char(16 - data.size() % 16));
        std::string out(reinterpret_cast<char*>(iv), 16);
        CRijndael* aes = aesCreate();
        aesSetKey(aes, key, keyLength, iv);
        // Each block is chained to the one before through the state in aes, so the blocks must go
        // in order.
        for (size_t at = 0; at < data.size(); at += 16) {
            aesEncryptBlock(aes, reinterpret_cast<const uint8_t*>(data.data() + at), block);
            out.append(reinterpret_cast<char*>(block), 16);
        }
        aesFree(aes);
        return out;
    }

    // The test document written with the save settings and the Encrypt dictionary.
    std::string WriteEncrypted(const std::string& name, const DPSecurityHandler& s,
                               DPDict* encrypt) {
        uint64_t n = strlen(kTitle);
        // Encrypted under number 5, that of the Info object which will hold it, and from the save
        // settings, so doc.saveSecurity must still hold the key of s.
        uint8_t* title = encryptString(&doc, reinterpret_cast<const uint8_t*>(kTitle), 5, 0, &n);
        // Written in hex, because the encrypted bytes may include parentheses or backslashes.
        std::string titleHex = "<" + HexBytes(title, n) + ">";
        free(title);
        std::vector<std::string> objects =
            PlainObjects(titleHex, EncryptStream(s, 4, kContent),
                         s.encryptMetadata ? EncryptStream(s, 6, kXml) : kXml);
        // The id is taken off while the dictionary is written out in full as the text of object 7,
        // and put back for the openings that follow.
        dpDictSetId(encrypt, 0);
        DPObj value = Dict(encrypt);
        uint64_t length = 0;
        char* text = szObjToBuffer(&doc, &value, 0, &length);
        objects.emplace_back(text, length);
        free(text);
        dpDictSetId(encrypt, dpObjIdMake(7, 0));
        std::string path = at(name);
        // The keys are already made, so the file must name the very identifier they were made
        // with.
        writeTextFile(path, BuildPdf(objects, "/Encrypt 7 0 R /ID [<" + id + "> <" + id + ">]"));
        return path;
    }

    // qpdf opens the file with either password, with our key, and decrypts it.
    void CheckWithQpdf(const std::string& path, const DPSecurityHandler& s, const std::string& user,
                       const std::string& owner) {
        // The three steps build on each other: both passwords match and our key is the one qpdf
        // computes, the file passes qpdf's check, and the decrypted copy holds the title, contents
        // and metadata as plain text.
        std::string json = QpdfJson(path, user);
        EXPECT_EQ(JsonField(json, "userpasswordmatched"), "true");
        EXPECT_EQ(JsonField(json, "key"), HexBytes(s.key, s.V >= 5 ? 32 : s.n));
        EXPECT_EQ(JsonField(QpdfJson(path, owner), "ownerpasswordmatched"), "true");
        EXPECT_EQ(qpdfCheck(path, {"--password=" + owner}).status, 0);
        std::string plain = path + ".plain.pdf";
        EXPECT_EQ(Qpdf({"--password=" + user, "--decrypt", "--object-streams=disable",
                        "--stream-data=preserve", path, plain}),
                  0);
        std::string decrypted = readTextFile(plain);
        EXPECT_NE(decrypted.find("("s + kTitle + ")"), std::string::npos);
        EXPECT_NE(decrypted.find(kContent), std::string::npos);
        EXPECT_NE(decrypted.find(kXml), std::string::npos);
    }
};

TEST_F(WriterTest, WrittenDictionariesOpenInQpdfAndHere) {
    struct {
        // type is the setting given to dpDocSetEncryptionType; V, R and length are the entries
        // expected in the dictionary.
        int type;
        int aes;
        int V, R, length;
    } cases[] = {{DP_ENCRYPT_RC4_40, 0, 1, 2, 40},
                 {DP_ENCRYPT_RC4_128, 0, 2, 3, 128},
                 {3, 0, 2, 3, 128},  // written as version 2: readers know no version 3
                 {DP_ENCRYPT_AES_128, 1, 4, 4, 128},
                 {DP_ENCRYPT_AES_128, 0, 4, 4, 128},
                 {DP_ENCRYPT_AES_256, 0, 5, 6, 256}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.aes);
        doc.saveSecurity = DPSecurityHandler{};
        dpSecurityDocInit(&doc);
        dpDocSetEncryptionType(&doc, c.type);
        // This type alone has a choice of method in the table: with aes 0 the version 4 dictionary
        // names RC4, written as V2.
        if (c.type == DP_ENCRYPT_AES_128) dpDocSetCryptFilterAES(&doc, c.aes);
        dpDocSetUserPassword(&doc, u"u1", 2, 1);
        dpDocSetOwnerPassword(&doc, u"o1", 2, 1);
        DPDict* encrypt = NewEncryptDict();
        ASSERT_EQ(dpSecurityWriteEncryptDict(&doc, &doc.saveSecurity, trailer, encrypt, nullptr), 0)
            << kvnErrorText();
        // Copied after the write, which makes the file key, and before Open below, which clears
        // the save settings.
        DPSecurityHandler s = doc.saveSecurity;
        EXPECT_EQ(dpDictGet(encrypt, "V", DP_INT)->u.i, c.V);
        EXPECT_EQ(dpDictGet(encrypt, "R", DP_INT)->u.i, c.R);
        EXPECT_EQ(dpDictGet(encrypt, "Length", DP_INT)->u.i, c.length);
        // 65532 is FFFC: of the low 16 bits all are set but the two lowest.
        EXPECT_EQ(dpDictGet(encrypt, "P", DP_INT)->u.i, 65532);
        if (c.V >= 4) {
            DPDict* stdcf =
                dpDictGet(dpDictGet(encrypt, "CF", DP_DICT)->u.dict, "StdCF", DP_DICT)->u.dict;
            EXPECT_STREQ(dpDictGet(stdcf, "CFM", DP_NAME)->u.name->text, c.V == 5 ? "AESV3"
                                                                         : c.aes  ? "AESV2"
                                                                                  : "V2");
            // This Length stays 16 for AES-256 too, while the one in the Encrypt dictionary itself
            // is in bits, 256.
            EXPECT_EQ(dpDictGet(stdcf, "Length", DP_INT)->u.i, 16);
            EXPECT_STREQ(dpDictGet(stdcf, "AuthEvent", DP_NAME)->u.name->text, "DocOpen");
            EXPECT_STREQ(dpDictGet(encrypt, "StmF", DP_NAME)->u.name->text, "StdCF");
            EXPECT_STREQ(dpDictGet(encrypt, "StrF", DP_NAME)->u.name->text, "StdCF");
            EXPECT_EQ(dpDictGet(encrypt, "EncryptMetadata", DP_BOOL)->u.i, 1);
        }
        if (c.V == 5) {
            // U and O hold a 32-byte hash and two 8-byte salts, 48 in all; UE and OE each hold the
            // 32-byte file key encrypted, and Perms is a single AES block.
            for (auto [key, size] :
                 {std::pair{"U", 48}, {"O", 48}, {"UE", 32}, {"OE", 32}, {"Perms", 16}})
                EXPECT_EQ(dpDictGet(encrypt, key, DP_STRING)->u.str->length, uint64_t(size)) << key;
        }
        // Comes before the openings below, since encryptString needs the save settings that Open
        // resets.
        CheckWithQpdf(WriteEncrypted("written.pdf", s, encrypt), s, "u1", "o1");

        for (const char16_t* pw : {u"u1", u"o1"}) {
            ASSERT_EQ(Open(trailer, encrypt, pw), 0) << kvnErrorText();
            EXPECT_EQ(memcmp(doc.security.key, s.key, c.V >= 5 ? 32 : s.n), 0);
        }
    }
}

// A non-ASCII AES-256 password we write is prepared as qpdf prepares it.
TEST_F(WriterTest, Aes256NonAsciiPasswordOpensInQpdf) {
    dpDocSetEncryptionType(&doc, DP_ENCRYPT_AES_256);
    // The length counts UTF-16 units, 8 here; the same password takes 10 bytes in the UTF-8 given
    // to qpdf.
    dpDocSetUserPassword(&doc, u"\u00C5ngstr\u00F6m", 8, 1);
    dpDocSetOwnerPassword(&doc, u"o1", 2, 1);
    DPDict* encrypt = NewEncryptDict();
    ASSERT_EQ(dpSecurityWriteEncryptDict(&doc, &doc.saveSecurity, trailer, encrypt, nullptr), 0)
        << kvnErrorText();
    DPSecurityHandler s = doc.saveSecurity;
    CheckWithQpdf(WriteEncrypted("angstrom-written.pdf", s, encrypt), s, "\xc3\x85ngstr\xc3\xb6m",
                  "o1");
}

TEST_F(WriterTest, MissingOwnerPasswordIsGenerated) {
    for (int type : {DP_ENCRYPT_RC4_40, DP_ENCRYPT_AES_256}) {
        SCOPED_TRACE(type);
        std::u16string generated[2];
        for (auto& g : generated) {
            // Reset in each round: an owner password left from the first would be used again, and
            // the two could not differ.
            doc.saveSecurity = DPSecurityHandler{};
            dpSecurityDocInit(&doc);
            dpDocSetEncryptionType(&doc, type);
            DPDict* encrypt = NewEncryptDict();
            ASSERT_EQ(
                dpSecurityWriteEncryptDict(&doc, &doc.saveSecurity, trailer, encrypt, nullptr), 0);
            // Copied before Open clears the save settings, because the last check of the round
            // needs it.
            g = OwnerPassword(doc.saveSecurity);
            ASSERT_EQ(g.size(), 32u);
            for (char16_t c : g) EXPECT_TRUE(isalnum(c)) << int(c);
            // The empty user password opens; the empty owner password does not.
            ASSERT_EQ(Open(trailer, encrypt, u""), 0);
            EXPECT_EQ(dpCheckOwnerPassword(&doc.security, trailer, encrypt, u"", 0),
                      KVN_ERR_MISMATCH);
            EXPECT_EQ(dpCheckOwnerPassword(&doc.security, trailer, encrypt, g.data(), g.size()), 0);
        }
        // Two saves with the same settings must not produce the same owner password.
        EXPECT_NE(generated[0], generated[1]);
    }
}

TEST_F(WriterTest, Aes256PermissionChangeKeepsKeys) {
    File f{QpdfEncrypt("r6.pdf", "user", "owner", {"256"}), ""};
    f.bytes = readTextFile(f.path);
    DPDict* fileTrailer = Trailer(f);
    DPDict* encrypt = EncryptDict(f);
    ASSERT_EQ(Open(fileTrailer, encrypt, u"user"), 0);
    std::string key = KeyHex();
    // Reads the dictionary as it stands at the time of the call, so the same lambda serves before
    // and after each write.
    auto entry = [&](const char* k) { return StringOf(dpDictGet(encrypt, k, DP_STRING)); };
    std::vector<std::string> keys;
    for (const char* k : {"U", "UE", "O", "OE", "Perms"}) keys.push_back(entry(k));

    // Nothing changed: nothing is written.
    ASSERT_EQ(dpSecurityWriteEncryptDict(&doc, &doc.saveSecurity, fileTrailer, encrypt, nullptr),
              0);
    EXPECT_EQ(entry("Perms"), keys[4]);

    dpDocSetPrintPerm(&doc, 0, 0);
    ASSERT_EQ(dpSecurityWriteEncryptDict(&doc, &doc.saveSecurity, fileTrailer, encrypt, nullptr),
              0);
    // Printing is the bit of value 4: -4 is FFFFFFFC, and without that bit it is FFFFFFF8, or -8.
    // The bit for high quality, 800, was not touched.
    EXPECT_EQ(dpDictGet(encrypt, "P", DP_INT)->u.i, -8);
    int i = 0;
    // Opened as user, the document does not know the owner password, so the owner's entries could
    // not be made again and must be kept.
    for (const char* k : {"U", "UE", "O", "OE"}) EXPECT_EQ(entry(k), keys[size_t(i++)]) << k;
    EXPECT_NE(entry("Perms"), keys[4]);
    // Perms holds the new P under the same file key.
    ASSERT_EQ(Open(fileTrailer, encrypt, u"owner"), 0) << kvnErrorText();
    EXPECT_EQ(doc.security.P, -8);
    EXPECT_EQ(KeyHex(), key);
}

TEST_F(WriterTest, NewRevisionGetsNewKeys) {
    File f{QpdfEncrypt("r4.pdf", "user", "owner", {"128", "--use-aes=y"}), ""};
    f.bytes = readTextFile(f.path);
    DPDict* fileTrailer = Trailer(f);
    // Opened with the owner password, RC4 40 keeps both passwords; opened
    // with the user password only, AES-256 gets a new owner password.
    struct {
        const char16_t* opened;
        int type;
        bool ownerKept;
        const char* keys;
    } cases[] = {{u"owner", DP_ENCRYPT_RC4_40, true, "Filter Length O P R U V"},
                 {u"user", DP_ENCRYPT_AES_256, false,
                  "CF EncryptMetadata Filter Length O OE P Perms R StmF StrF U UE V"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Parsed anew, so the second conversion starts from the AES-128 dictionary and not from
        // the first one's result.
        DPDict* encrypt = EncryptDict(f);
        ASSERT_EQ(Open(fileTrailer, encrypt, c.opened), 0);
        dpDocSetEncryptionType(&doc, c.type);
        // Saved under a new file identifier.
        ASSERT_EQ(dpSecurityWriteEncryptDict(&doc, &doc.saveSecurity, trailer, encrypt, nullptr), 0)
            << kvnErrorText();
        DPSecurityHandler s = doc.saveSecurity;
        EXPECT_EQ(s.changed, 1);
        // The complete list of keys shows that entries of the old version go as well: RC4 40
        // leaves neither CF nor StmF and StrF behind.
        EXPECT_EQ(Keys(encrypt), c.keys);
        // Narrows each UTF-16 unit to a char, which suits both "owner" and the letters and digits
        // of a generated password.
        std::string owner(s.ownerPassword, s.ownerPassword + s.ownerPasswordLength);
        EXPECT_EQ(owner == "owner", c.ownerKept);
        // In the first case the user password is the one recovered from O with its padding.
        // Padding "user" again gives the same 32 bytes, so the short form still opens the file.
        CheckWithQpdf(WriteEncrypted("converted.pdf", s, encrypt), s, "user", owner);
        ASSERT_EQ(Open(trailer, encrypt, u"user"), 0) << kvnErrorText();
        EXPECT_EQ(memcmp(doc.security.key, s.key, c.type == DP_ENCRYPT_AES_256 ? 32 : 5), 0);
    }
}

TEST_F(WriterTest, MetadataKeepsItsOwnFilters) {
    struct {
        const char* dict;
        int encryptMetadata;
        // A "-" stands for an absent entry. Metadata left in clear get /Crypt as the first filter,
        // and encrypted metadata lose it. Existing DecodeParms become an array with a null in
        // front, so that each still stands beside its own filter.
        const char* filter;  // the Filter and DecodeParms afterwards
    } cases[] = {
        {"<< >>", 0, "[/Crypt] -"},
        {"<< /Filter /FlateDecode >>", 0, "[/Crypt /FlateDecode] -"},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 >> >>", 0,
         "[/Crypt /FlateDecode] [null <</Predictor 12>>]"},
        {"<< /Filter [/Crypt] >>", 0, "[/Crypt] -"},
        {"<< /Filter [/Crypt /FlateDecode] >>", 1, "[/FlateDecode] -"},
        {"<< /Filter /Crypt >>", 1, "- -"},
        {"<< /Filter /FlateDecode >>", 1, "/FlateDecode -"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.dict) + std::to_string(c.encryptMetadata));
        doc.saveSecurity = DPSecurityHandler{};
        dpSecurityDocInit(&doc);
        dpDocSetEncryptionType(&doc, DP_ENCRYPT_AES_128);
        dpDocSetEncryptFlag(&doc, c.encryptMetadata);
        size_t at = 0;
        DPStream stream{};
        // The dictionary is enough here: the stream has no data, since the write is only to change
        // its filter entries.
        stream.dict = Parse(c.dict, at).u.dict;
        DPDict* catalog = dpDictCreate(&doc);
        DPObj meta{};
        meta.type = DP_STREAM;
        meta.u.stream = &stream;
        Set(catalog, "Metadata", meta);
        DPDict* encrypt = NewEncryptDict();
        // The one test that passes the catalogue, through which the write reaches the Metadata
        // stream.
        ASSERT_EQ(dpSecurityWriteEncryptDict(&doc, &doc.saveSecurity, trailer, encrypt, catalog),
                  0);
        EXPECT_EQ(dpDictGet(encrypt, "EncryptMetadata", DP_BOOL)->u.i, c.encryptMetadata);
        auto text = [&](const char* key) {
            // Looks up the entry itself, whatever its type, since Filter may be a name or an
            // array.
            DPDictEntry* e = dpDictGetEntry(stream.dict, dpNameCreate(key));
            if (!e) return std::string("-");
            uint64_t n = 0;
            char* t = szObjToBuffer(&doc, dpDictEntryValue(e), 0, &n);
            std::string s(t, n);
            free(t);
            return s;
        };
        EXPECT_EQ(text("Filter") + " " + text("DecodeParms"), c.filter);
    }
}

TEST_F(SecurityTest, PermissionWord) {
    DPSecurityHandler& s = doc.saveSecurity;
    struct {
        int R;
        int32_t P;
        // The change levels from the bits 8 (modify), 20 (annotate), 100 (fill forms) and 400
        // (assemble): 28 has both modify and annotate and reads as all, while 500 fits no level
        // and reads as none. Revision 2 does not know 100 and 400.
        int level;
    } levels[] = {{3, 0x408, DP_CHANGES_MODIFY}, {3, 0x400, DP_CHANGES_ASSEMBLE},
                  {3, 0x500, DP_CHANGES_NONE},   {3, 0x100, DP_CHANGES_FILL_FORMS},
                  {3, 0x28, DP_CHANGES_ALL},     {3, 0x20, DP_CHANGES_ANNOTATE},
                  {2, 0x400, DP_CHANGES_NONE},   {2, 0x100, DP_CHANGES_NONE},
                  {3, 0, DP_CHANGES_NONE}};
    for (auto& l : levels) {
        s.R = uint8_t(l.R);
        s.P = l.P;
        EXPECT_EQ(dpDocGetChangesPerm(&doc), l.level) << l.R << " " << l.P;
    }
    s.R = 3;
    for (int level = DP_CHANGES_NONE; level <= DP_CHANGES_ALL; level++) {
        s.P = -4;
        dpDocSetChangesPerm(&doc, level);
        EXPECT_EQ(dpDocGetChangesPerm(&doc), level);
        // The OR hides the bits 2, 8, 20, 100 and 400; -2 then says that every other bit is as in
        // -4, all set but the lowest.
        EXPECT_EQ(s.P | 0x52A, -2);  // nothing outside the change bits (and bit 2) moves
    }
    dpDocSetChangesPerm(&doc, DP_CHANGES_ALL);
    // Allowing all changes sets 8, 20 and 100, and 2 with them, which makes 12A; 400 stays clear.
    EXPECT_EQ(s.P & 0x52A, 0x12A);
    s.R = 2;
    dpDocSetChangesPerm(&doc, DP_CHANGES_FILL_FORMS);
    // Revision 2 has no bit for filling in forms alone, so the level ends with no change bit set.
    EXPECT_EQ(s.P & 0x528, 0);

    int high = -1;
    s.P = 0xfffc;
    EXPECT_EQ(dpDocGetPrintPerm(&doc, &high), 1);
    EXPECT_EQ(high, 1);
    s.R = 3;
    dpDocSetPrintPerm(&doc, 1, 0);
    EXPECT_EQ(dpDocGetPrintPerm(&doc, &high), 1);
    EXPECT_EQ(high, 0);
    dpDocSetPrintPerm(&doc, 1, 1);
    // 804 is the print bit 4 together with 800 for high quality.
    EXPECT_EQ(s.P & 0x804, 0x804);
    dpDocSetPrintPerm(&doc, 0, 1);
    // With printing refused the answer is 0, though high quality was asked for.
    EXPECT_EQ(dpDocGetPrintPerm(&doc, &high), 0);

    // Accessibility is bit 10 from revision 3 on, the copy bit before.
    dpDocSetAccessibilityPerm(&doc, 0);
    // Of 210 only the copy bit 10 is left: under revision 3 accessibility clears 200 and leaves
    // copying alone.
    EXPECT_EQ(s.P & 0x210, 0x010);
    s.R = 2;
    EXPECT_EQ(dpDocGetAccessibilityPerm(&doc), 1);
    dpDocSetCopyPerm(&doc, 0);
    EXPECT_EQ(dpDocGetAccessibilityPerm(&doc), 0);
    EXPECT_EQ(dpDocGetCopyPerm(&doc), 0);

    EXPECT_EQ(dpDocGetChangesPerm(nullptr), 0);
    EXPECT_EQ(dpDocGetPrintPerm(nullptr, &high), 0);
    EXPECT_EQ(dpDocGetEncryption(nullptr, &high), 0);
    dpDocSetEncryptionType(&doc, DP_ENCRYPT_AES_256);
    EXPECT_EQ(dpDocGetEncryption(&doc, &high), 5);
    // The second result is the revision, so the call gives back V 5 and R 6 for AES-256.
    EXPECT_EQ(high, 6);
    EXPECT_EQ(s.encrypted, 1);
}

TEST_F(SecurityTest, PasswordsInPdfDocEncoding) {
    struct {
        std::u16string in;
        // Characters that PDFDocEncoding places elsewhere are mapped, such as the euro sign to A0;
        // one it lacks, 4E00, becomes 7F. The result is cut to 32 bytes.
        std::string out;
    } cases[] = {{u"abc", "abc"},
                 {u"\u20AC\u2022\u02D8\u017E", "\xA0\x80\x18\x9E"},
                 {u"\u00E9\u0080\u4E00", "\xE9\x80\x7F"},
                 {std::u16string(40, u'x'), std::string(32, 'x')}};
    for (auto& c : cases) {
        // Goes in as the number of characters and comes back as the number of bytes, without the
        // zero behind them.
        uint64_t n = c.in.size();
        char* bytes = convertiPassword2PDFDocEnc(c.in.data(), &n);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes, n), c.out);
        EXPECT_EQ(bytes[n], 0);
        free(bytes);
    }
}

TEST_F(SecurityTest, DocumentPasswordChecksAndRelease) {
    EXPECT_EQ(dpDocCheckOwnerPassword(nullptr, u"x", 1), 0);
    // A document read without encryption accepts any password.
    EXPECT_EQ(dpDocCheckOwnerPassword(&doc, u"x", 1), 1);
    // A password set since the opening must be given as set.
    dpDocSetOwnerPassword(&doc, u"new", 3, 1);
    EXPECT_EQ(doc.saveSecurity.changed, 1);
    EXPECT_EQ(dpDocCheckOwnerPassword(&doc, u"new", 3), 1);
    // The password is compared whole: its first two letters are not enough.
    EXPECT_EQ(dpDocCheckOwnerPassword(&doc, u"ne", 2), 0);
    // Only the owner password was set, so the user check still accepts anything.
    EXPECT_EQ(dpDocCheckUserPassword(&doc, u"x", 1), 1);
    // An encrypted document whose dictionaries cannot be had refuses.
    doc.security.encrypted = doc.saveSecurity.encrypted = 1;
    EXPECT_EQ(dpDocCheckUserPassword(&doc, u"x", 1), 0);

    // Freeing the document wipes keys and passwords.
    dpSecuritySetOpenPassword(&doc, u"secret", 6);
    // Filled with a nonzero pattern, so that zeros found afterwards show a wipe and not memory
    // that was never written.
    memset(doc.security.key, 0xAB, sizeof doc.security.key);
    dpSecurityDocRelease(&doc);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&doc.security);
    // Covers everything from the start of security to the end of openPassword, so members lying
    // between them must be zero as well.
    size_t span = reinterpret_cast<const uint8_t*>(&doc.openPassword + 1) - bytes;
    EXPECT_EQ(std::count(bytes, bytes + span, 0), ptrdiff_t(span));
}

TEST_F(SecurityTest, ScannerDecryptsTheStringsOfTheFile) {
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"40"}, {"128", "--use-aes=y"}, {"256"}}) {
        SCOPED_TRACE(how[0]);
        File f{QpdfEncrypt("scan.pdf", "user", "owner", how), ""};
        f.bytes = readTextFile(f.path);
        ASSERT_EQ(Open(Trailer(f), EncryptDict(f), u"user"), 0);
        DPStream file{};
        // The whole file, as the document's own stream; the object itself is read through the
        // separate window below.
        file.chain = dpFileFeedCreate(f.path.c_str(), 0, -1);
        doc.fileStream = &file;
        // The Info object up to its endobj, read by the interpreter.
        uint32_t info = RefNumber(Trailer(f), "Info");
        // Begins at the object's "n 0 obj" line, past the newline, so that the scanner meets the
        // number on which the string's key may depend.
        size_t start = f.bytes.find("\n" + std::to_string(info) + " 0 obj") + 1;
        DPStream window{};
        window.chain =
            dpFileFeedCreate(f.path.c_str(), start, int64_t(f.bytes.find("endobj", start) - start));
        // The feed is reset before the interpreter makes its first read.
        ASSERT_EQ(dpFeedResetChain(window.chain), 0);
        EXPECT_EQ(dpStreamExecute(ctx, &window, 0), 0) << kvnErrorText();
        // Stopping short of endobj leaves three operands on the stack, with the dictionary on top.
        DPDict* dict =
            dpParseContextOpCount(ctx) == 3 ? dpObjGetDict(dpParseContextPeek(ctx, 0)) : nullptr;
        EXPECT_NE(dict, nullptr);
        if (dict) {
            EXPECT_EQ(StringOf(dpDictGet(dict, "Title", DP_STRING)), kTitle);
        }
        // The operands are cleared before the feeds they were read from are freed.
        dpParseContextClearOps(ctx);
        dpFeedFree(window.chain);
        dpFeedFree(file.chain);
        // file is a local of this round, so the document must not keep its address.
        doc.fileStream = nullptr;
    }
}
