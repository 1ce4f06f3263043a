// Opening encrypted documents: files encrypted by qpdf (an independent
// implementation) open with their user and with their owner password and
// read back the plain strings and page contents; a wrong or missing password
// fails; a password serves only the opening it was given to.
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Builds a one-page PDF in memory, has qpdf encrypt it and compares what the library reads from
// the encrypted copy with the plain text. The Info Title stands for strings and the page contents
// for streams, so both kinds of decryption are covered. Tests take their bytes from Encrypted,
// hand them to the fixture's Open with a UTF-16 password and read back through Title and Content.
// A refusal is checked as a null document together with the mismatch error code. One test opens a
// ready corpus file through dpDocOpen instead.
const std::string kTitle = "Secret (title) \xe9t\xe9";
const std::string kContent = "BT /F1 12 Tf 20 100 Td (Hello, encrypted world) Tj ET";

class EncryptedOpenTest : public DocFileTest {
protected:
    static std::string Plain() {
        PdfBuild b;
        // Lang puts a string into the catalogue itself; the recovery test reads it to see that the
        // catalogue was decrypted.
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Lang (en-US) >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", kContent);
        // Decodes to kTitle: the escaped parentheses stand for themselves, and octal 351 is 3*64 +
        // 5*8 + 1 = 233, the byte E9.
        b.objects[5] = "<< /Title (Secret \\(title\\) \\351t\\351) /Producer (test) >>";
        return b.classic("/Root 1 0 R /Info 5 0 R");
    }

    // The plain document encrypted by qpdf with user password "user-pw" and
    // owner password "owner-pw".
    std::string Encrypted(std::vector<std::string> how, std::vector<std::string> before = {}) {
        // qpdf takes what stands between --encrypt and the closing -- as encryption settings, so
        // general options such as --object-streams have to come first.
        std::vector<std::string> options = before;
        options.insert(options.end(), {"--allow-weak-crypto", "--encrypt", "user-pw", "owner-pw"});
        options.insert(options.end(), how.begin(), how.end());
        options.push_back("--");
        std::string out = Qpdf(Plain(), options);
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns a string.
        EXPECT_FALSE(out.empty());
        return out;
    }

    static std::string Title(DPDOC* d) {
        DPObj* info = dpDocGetObj(d, dpDocGetInfoId(d));
        DPObj* title = info && info->type == DP_DICT ? dpDictGet(info->u.dict, "Title", DP_STRING) : nullptr;
        if (!title) return "(no title)";
        return std::string(reinterpret_cast<const char*>(title->u.str->bytes), title->u.str->length);
    }

    // The decoded contents of page 1.
    static std::string Content(DPDOC* d) {
        DPPage* page = dpDocGetPage(d, 0);
        DPObj* v = page ? dpDictGet(page->pageDict, "Contents", DP_STREAM) : nullptr;
        DPStream* s = dpObjGetStream(v);
        // The marker stands only for a page without a content stream; a stream that yields no data
        // gives an empty string. A failed read ends the loop below and shows as text cut short.
        std::string out = s ? "" : "(no contents)";
        char buf[256];
        for (int64_t n; s && (n = dpStreamRead(s, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        // The stream was looked up in the page's dictionary, so the page is freed only after the
        // last read.
        dpPageFree(page);
        return out;
    }
};

TEST_F(EncryptedOpenTest, QpdfFilesOpenWithEitherPassword) {
    DPDOC* plain = Open(Plain(), "plain.pdf");
    ASSERT_NE(plain, nullptr) << kvnErrorText();
    // Asserted before the loop, which takes the plain document as its reference: otherwise two
    // "(no title)" markers could match each other and pass.
    ASSERT_EQ(Title(plain), kTitle);
    ASSERT_EQ(Content(plain), kContent);
    EXPECT_EQ(plain->security.encrypted, 0);

    struct Case {
        const char* name;
        std::vector<std::string> how, before;
        int R;
    } cases[] = {
        {"RC4 40-bit", {"40"}, {}, 2},
        {"RC4 128-bit", {"128", "--use-aes=n"}, {}, 3},
        {"AES-128", {"128", "--use-aes=y"}, {}, 4},
        {"AES-256", {"256"}, {}, 6},
        {"RC4 128-bit in object streams", {"128", "--use-aes=n"}, {"--object-streams=generate"}, 3},
        {"AES-128 in object streams", {"128", "--use-aes=y"}, {"--object-streams=generate"}, 4},
        {"AES-256 in object streams", {"256"}, {"--object-streams=generate"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = Encrypted(c.how, c.before);
        // Gives each case its own file name: AES-128 without object streams makes "4" + "128" +
        // "0", and the password length added below makes 412807.pdf for the user and 412808.pdf
        // for the owner.
        std::string name = std::to_string(c.R) + c.how[0] + std::to_string(c.before.size());
        for (std::u16string password : {u"user-pw", u"owner-pw"}) {
            DPDOC* d = Open(file, name + std::to_string(password.size()) + ".pdf", password);
            ASSERT_NE(d, nullptr) << kvnErrorText();
            EXPECT_EQ(d->security.R, c.R);
            EXPECT_EQ(Title(d), Title(plain));
            EXPECT_EQ(Content(d), Content(plain));
            EXPECT_EQ(d->openPassword.length, 0u);
        }
        // The empty password is refused like a wrong one, since the file's user password is not
        // empty.
        for (std::u16string password : {u"wrong", u""}) {
            EXPECT_EQ(Open(file, name + "-refused.pdf", password), nullptr);
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISMATCH);
        }
    }
}

// The trailer may hold the Encrypt dictionary itself.
TEST_F(EncryptedOpenTest, DirectEncryptDictionary) {
    std::string file = Encrypted({"128", "--use-aes=n"});
    size_t trailer = file.rfind("trailer");
    size_t ref = file.find("/Encrypt ", trailer);
    ASSERT_NE(ref, std::string::npos);
    size_t refEnd = file.find(" R", ref) + 2;
    // Skips the 9 characters of "/Encrypt " and takes the digits up to the next blank, the object
    // number.
    std::string number = file.substr(ref + 9, file.find(' ', ref + 9) - ref - 9);
    // The marker "\n6 0 obj" has 8 characters for a one-digit number, hence the number's size plus
    // 7; body then points just behind "obj".
    size_t body = file.find("\n" + number + " 0 obj") + number.size() + 7;
    std::string dict = file.substr(body, file.find("endobj", body) - body);
    // Only the trailer changes length. It stands behind the cross-reference table, so the table's
    // offsets and the startxref value still hold.
    file.replace(ref, refEnd - ref, "/Encrypt " + dict);

    DPDOC* d = Open(file, "direct.pdf", u"user-pw");
    ASSERT_NE(d, nullptr) << kvnErrorText();
    // Id 0 means that the trailer holds no reference, while dpDocGetEncryptDict still finds the
    // dictionary.
    EXPECT_EQ(dpXRefGetEncryptId(d->xref), 0u);
    EXPECT_NE(dpDocGetEncryptDict(d), nullptr);
    EXPECT_EQ(Title(d), kTitle);
    EXPECT_EQ(Open(file, "refused.pdf", u"wrong"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISMATCH);
}

// A password belongs to one opening: the next document opened without one
// gets none, though the same file opened before with the right one.
TEST_F(EncryptedOpenTest, APasswordServesOnlyItsOwnOpening) {
    std::string file = Encrypted({"128", "--use-aes=y"});
    DPDOC* first = Open(file, "first.pdf", u"user-pw");
    ASSERT_NE(first, nullptr) << kvnErrorText();
    // The first document is still open here, so a password kept in shared state would let this
    // opening through. The last check shows that the refusal leaves the first document usable.
    EXPECT_EQ(Open(file, "second.pdf"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISMATCH);
    EXPECT_EQ(Title(first), kTitle);
}

// Cross-reference streams are stored in clear: loaded again after the
// opening, their dictionaries keep the file identifier as it is.
TEST_F(EncryptedOpenTest, CrossReferenceStreamsStayAsStored) {
    for (std::vector<std::string> how : {std::vector<std::string>{"40"}, {"128", "--use-aes=n"}}) {
        SCOPED_TRACE(how[0]);
        std::string file = Encrypted(how, {"--object-streams=generate"});
        // Steps over the 10 characters of "startxref\n". The offset leads to the "n 0 obj" line of
        // the cross-reference stream, and stoul on the next line stops at the blank behind n.
        int64_t offset = std::stoll(file.substr(file.rfind("startxref\n") + 10));
        auto number = uint32_t(std::stoul(file.substr(size_t(offset))));
        DPDOC* d = Open(file, "xref" + how[0] + ".pdf", u"user-pw");
        ASSERT_NE(d, nullptr) << kvnErrorText();
        DPObj* xref = dpDocGetObj(d, dpObjIdMake(number, 0));
        ASSERT_NE(xref, nullptr);
        ASSERT_EQ(xref->type, DP_STREAM);
        DPObj* id = dpDictGet(xref->u.stream->dict, "ID", DP_ARRAY);
        DPObj* trailerId = dpDictGet(dpDocGetTrailer(d), "ID", DP_ARRAY);
        ASSERT_TRUE(id && trailerId);
        auto text = [](DPObj* array) {
            DPSTRING* s = dpArrayGetObj(array->u.array, 0)->u.str;
            return std::string(reinterpret_cast<const char*>(s->bytes), s->length);
        };
        // Both cases use RC4, which keeps a string's length, so an identifier decrypted by mistake
        // would differ only in its bytes. Comparing with the trailer's copy catches that.
        EXPECT_EQ(text(id), text(trailerId));
        EXPECT_EQ(Title(d), kTitle);
    }
}

TEST_F(EncryptedOpenTest, CorpusSampleOpensWithEitherPassword) {
    std::string path = std::string(ZV_CORPUS_DIR) + "/libreoffice-writer-password.pdf";
    for (std::u16string password : {u"openpassword", u"permissionpassword"}) {
        DPDOC* d = dpDocOpen(path.c_str(), password.data(), password.size());
        ASSERT_NE(d, nullptr) << kvnErrorText();
        EXPECT_EQ(d->pageCount, 1);
        EXPECT_NE(Content(d).find("Tf"), std::string::npos);
        // Opened with dpDocOpen and not through the fixture, so the test frees the document
        // itself.
        dpDocFree(d);
    }
    EXPECT_EQ(dpDocOpen(path.c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISMATCH);
}

TEST_F(EncryptedOpenTest, DocumentServices) {
    DPDOC* plain = Open(Plain(), "plain.pdf");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dpDocGetCatalog(plain), plain->catalogue);
    EXPECT_NE(dpDocGetCatalog(plain), nullptr);
    EXPECT_EQ(dpDocGetEncryptDict(plain), nullptr);

    DPDOC* d = Open(Encrypted({"128", "--use-aes=y"}), "encrypted.pdf", u"owner-pw");
    ASSERT_NE(d, nullptr);
    DPDict* encrypt = dpDocGetEncryptDict(d);
    ASSERT_NE(encrypt, nullptr);
    // The dictionary carries the object id under which the trailer refers to it.
    EXPECT_EQ(dpDictGetId(encrypt), dpDictGet(dpDocGetTrailer(d), "Encrypt", DP_REF)->u.id);
    // The security commands' checks read the opened file's Encrypt dictionary.
    EXPECT_EQ(dpDocCheckUserPassword(d, u"user-pw", 7), 1);
    // The check is for the user password alone: the owner password, though it opened this
    // document, gives 0.
    EXPECT_EQ(dpDocCheckUserPassword(d, u"owner-pw", 8), 0);

    // While suspendModified is set, dpDocSetModified leaves the flag alone; once it is cleared,
    // the same call sets it.
    d->suspendModified = 1;
    dpDocSetModified(d);
    EXPECT_EQ(d->modified, 0);
    d->suspendModified = 0;
    dpDocSetModified(d);
    EXPECT_EQ(d->modified, 1);
    dpDocSetModified(nullptr);
}

// A damaged file is recovered before the handler starts; what the recovery
// loaded (the catalogue) is read again, decrypted.
TEST_F(EncryptedOpenTest, DamagedFilesAreRecoveredAndDecrypted) {
    std::string classic = Encrypted({"128", "--use-aes=n"});
    // Overwrites the table's keyword with as many characters, so no object moves. The newline in
    // the search keeps it from matching inside "startxref".
    classic.replace(classic.rfind("\nxref") + 1, 4, "xxxx");
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"table destroyed", classic},
        {"object streams, startxref wrong", withStartXRef(Encrypted({"256"}, {"--object-streams=generate"}), "7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDOC* d = Open(c.file, std::string(c.name) + ".pdf", u"user-pw");
        ASSERT_NE(d, nullptr) << kvnErrorText();
        EXPECT_EQ(d->classicOutput, 1);  // recovered
        DPObj* lang = dpDictGet(dpDocGetCatalog(d), "Lang", DP_STRING);
        ASSERT_NE(lang, nullptr);
        // The Lang string comes out readable only if the catalogue used during recovery was
        // replaced by a decrypted one.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lang->u.str->bytes), lang->u.str->length), "en-US");
        EXPECT_EQ(Title(d), kTitle);
        EXPECT_EQ(Content(d), kContent);
    }
}

}  // namespace
