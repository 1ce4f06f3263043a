// "pdfbench portfolio": the members listed as the opening wrote them out,
// and a member turned and saved back into its portfolio, checked with qpdf
// and pdfinfo.
#include <cstdlib>
#include <string>
#include <vector>

#include "global/crypto/kvncrypt.h"
#include "tests/checkers.h"
#include "tests/dpd/doc/portfoliobuild.h"
#include "tests/dpd/pdfbenchtest.h"

namespace {

// Runs "pdfbench portfolio" on a sample portfolio, first to list its members and then to rotate
// one and save. The listing is compared with the sample's own bytes through md5(), and the saved
// file is opened with qpdf, whose extracted members attachment() returns. Untouched members must
// equal the sample, while the rotated one is written out and inspected as a PDF. A last run names
// a member that does not exist and must leave no output.
class PdfBenchPortfolioTest : public PdfBenchFileTest {
protected:
    // The digest must be finalized before its hex form is asked for. That string is released with
    // free(), so it is copied first; a null one becomes "", which matches no real checksum in the
    // listing.
    static std::string md5(const std::string& bytes) {
        MD5 d;
        d.update(bytes.data(), bytes.size());
        d.finalize();
        char* hex = d.hex_digest();
        std::string out = hex ? hex : "";
        free(hex);
        return out;
    }
    // The attachment's bytes as qpdf reads them.
    std::string attachment(const std::string& file, const std::string& key) {
        ProcResult r = procRun({"qpdf", "--show-attachment=" + key, file});
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot stand in a function that returns a string.
        EXPECT_EQ(r.status, 0) << key << r.err;
        return r.out;
    }
};

}  // namespace

TEST_F(PdfBenchPortfolioTest, ListsMembersAndSavesATurnedMemberBack) {
    SamplePortfolio sample;
    writeTextFile(at("in.pdf"), sample.pdf());
    ProcResult listed = procRun({bench(), "portfolio", at("in.pdf")});
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    std::vector<std::string> got = lines(listed.out);
    // Must stop the test on a mismatch, as the loop below indexes four lines.
    ASSERT_EQ(got.size(), 4u) << listed.out;
    // The path between the two ends of a line depends on the run, so the fixed start and the
    // computed tail are checked apart. The byte pointers refer into sample.
    struct Row {
        const char* start;
        const std::string* bytes;
    } rows[] = {{"entry 0 kind=1 name=A.pdf pdf=1 selected=0 path=", &sample.a},
                {"entry 1 kind=1 name=b.pdf pdf=1 selected=0 path=", &sample.b},
                {"entry 2 kind=1 name=report.pdf pdf=1 selected=1 path=", &sample.report},
                {"entry 3 kind=3 name=clip.m4v pdf=0 selected=0 path=", &sample.clip}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(got[i].rfind(rows[i].start, 0), 0u) << got[i];
        std::string tail =
            " bytes=" + std::to_string(rows[i].bytes->size()) + " md5=" + md5(*rows[i].bytes);
        // The min keeps the subtraction from wrapping: a 30-character line against a 50-character
        // tail is compared whole, where 30 - 50 would make substr throw.
        EXPECT_EQ(got[i].substr(got[i].size() - std::min(got[i].size(), tail.size())), tail) << got[i];
    }

    ProcResult saved = procRun({bench(), "portfolio", at("in.pdf"), at("out.pdf"), "--rotate-member", "b.pdf"});
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    EXPECT_EQ(lines(saved.out).back(), "saved " + at("out.pdf"));
    ProcResult check = qpdfCheck(at("out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // The other members come back byte for byte.
    EXPECT_EQ(attachment(at("out.pdf"), "A.pdf"), sample.a);
    // The key in the file's attachment list differs from the listed name here: a member inside a
    // folder carries the folder's number in angle brackets before "report.pdf".
    EXPECT_EQ(attachment(at("out.pdf"), "<1>report.pdf"), sample.report);
    EXPECT_EQ(attachment(at("out.pdf"), "clip.m4v"), sample.clip);
    // The turned one is a PDF of its own whose page reads Rotate 90.
    std::string member = attachment(at("out.pdf"), "b.pdf");
    writeTextFile(at("member.pdf"), member);
    ProcResult memberCheck = qpdfCheck(at("member.pdf"));
    EXPECT_EQ(memberCheck.status, 0) << memberCheck.out << memberCheck.err;
    EXPECT_NE(pdfInfo(at("member.pdf")).out.find("Page rot:        90"), std::string::npos);

    // Its stream says its new size and no longer carries the old checksum.
    ProcResult listing = procRun({"qpdf", "--list-attachments", "--verbose", at("out.pdf")});
    std::string text = listing.out;
    size_t entry = text.find("b.pdf ->");
    ASSERT_NE(entry, std::string::npos) << text;
    // "b.pdf -> " is 9 characters, so atoi starts at the object number and stops at the comma:
    // "b.pdf -> 12,0" gives 12. Without digits it gives 0, which the next check catches.
    int stream = atoi(text.c_str() + entry + 9);
    ASSERT_GT(stream, 0) << text;
    std::string dict = object(at("out.pdf"), stream);
    EXPECT_NE(dict.find("/Size " + std::to_string(member.size())), std::string::npos) << dict;
    // A checksum is optional in a PDF, and the old one would describe the bytes from before the
    // turn.
    EXPECT_EQ(dict.find("/CheckSum"), std::string::npos) << dict;
    EXPECT_NE(dict.find("/Type /EmbeddedFile"), std::string::npos) << dict;
}

TEST_F(PdfBenchPortfolioTest, AMissingMemberIsRefused) {
    SamplePortfolio sample;
    writeTextFile(at("in.pdf"), sample.pdf());
    // The output path is given as in a good run, so the unknown name is what stops the save.
    ProcResult r = procRun({bench(), "portfolio", at("in.pdf"), at("out.pdf"), "--rotate-member", "none.pdf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("error=3 No member 'none.pdf'"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(at("out.pdf")));
}
