// "pdfbench image" on every image XObject of the sample files: each decodes
// through its filter chain; 8-bit grey, RGB and one-component ICC images and
// soft masks, and one-bit grey images, have pdfimages's samples (pdfimages
// writes grey as RGB); the JPEG ones also have djpeg's samples of the JPEG
// that pdfimages -j extracts. Failures print "error=CODE message".
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dpd/filtertest.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

struct ListedImage {
    int num;
    std::string type, colour, comps, bpc, enc, object;
};

// pdfimages -list, in its order (the order of the files it writes).
std::vector<ListedImage> ListImages(const std::string& pdf) {
    std::vector<ListedImage> out;
    std::istringstream in(procRun({"pdfimages", "-list", pdf}).out);
    std::string line;
    for (int i = 0; i < 2 && std::getline(in, line); i++) {}
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string page, width, height, interp;
        ListedImage e;
        if (f >> page >> e.num >> e.type >> width >> height >> e.colour >> e.comps >> e.bpc >>
            e.enc >> interp >> e.object)
            out.push_back(e);
    }
    return out;
}

// The file pdfimages wrote for image number n with the prefix.
std::string Written(const std::string& prefix, int n) {
    char num[16];
    snprintf(num, sizeof num, "-%03d.", n);
    for (const char* ext : {"ppm", "pgm", "pbm", "jpg"}) {
        std::string path = prefix + num + ext;
        if (fs::exists(path)) return path;
    }
    return "";
}

// The samples of a PNM file as grey when `grey` (every third sample of an
// RGB file whose three samples agree).
std::string Samples(const std::string& pnm, bool grey) {
    std::string s = PnmSamples(pnm);
    if (!grey || pnm.rfind("P6", 0) != 0) return s;
    std::string g;
    for (size_t i = 0; i + 2 < s.size(); i += 3) g += s[i];
    return g;
}

class PdfBenchImageTest : public KvnDirTest {
protected:
    ProcResult Image(const std::string& pdf, const std::string& obj, const std::string& out,
                     bool smask) {
        std::vector<std::string> args = {std::string(ZV_BIN_DIR) + "/pdfbench", "image", pdf, obj,
                                         out};
        if (smask) args.push_back("--smask");
        return procRun(args);
    }
};

TEST_F(PdfBenchImageTest, CorpusImagesDecode) {
    if (!fs::exists(std::string(ZV_BIN_DIR) + "/pdfbench")) GTEST_SKIP() << "benchmarks not built";
    if (!fs::exists(ZV_CORPUS_DIR)) GTEST_SKIP() << "no sample files";
    std::vector<std::string> pdfs;
    for (const auto& e : fs::directory_iterator(ZV_CORPUS_DIR))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
    std::sort(pdfs.begin(), pdfs.end());
    int decoded = 0, compared = 0, jpegs = 0;
    for (const std::string& pdf : pdfs) {
        std::vector<ListedImage> images = ListImages(pdf);
        if (images.empty()) continue;
        std::string plain = at("p" + std::to_string(decoded)),
                    raw = at("j" + std::to_string(decoded));
        ASSERT_EQ(procRun({"pdfimages", pdf, plain}).status, 0);
        ASSERT_EQ(procRun({"pdfimages", "-j", pdf, raw}).status, 0);
        for (const ListedImage& e : images) {
            if (e.object == "[inline]") continue;  // not an XObject
            SCOPED_TRACE(pdf + " image " + std::to_string(e.num) + " " + e.type + " object " +
                         e.object);
            std::string out = at("ours.pnm");
            ProcResult r = Image(pdf, e.object, out, e.type == "smask");
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            decoded++;
            bool grey = e.colour == "gray" || (e.colour == "icc" && e.comps == "1");
            bool eightBit = e.bpc == "8" && (grey || e.colour == "rgb");
            bool oneBit = e.bpc == "1" && e.colour == "gray";
            if (!eightBit && !oneBit) continue;
            std::string ours = Samples(readTextFile(out), grey);
            std::string theirs = Written(plain, e.num);
            ASSERT_FALSE(theirs.empty());
            EXPECT_TRUE(ours == Samples(readTextFile(theirs), grey)) << theirs;
            compared++;
            std::string jpg = Written(raw, e.num);
            // pdfimages -j extracts the JPEG of images, not of soft masks.
            if (e.enc == "jpeg" && fs::path(jpg).extension() == ".jpg") {
                ProcResult d = procRun({"djpeg", "-pnm", jpg});
                ASSERT_EQ(d.status, 0) << d.err;
                EXPECT_TRUE(ours == Samples(d.out, grey)) << jpg;
                jpegs++;
            }
        }
    }
    EXPECT_GT(decoded, 30);
    EXPECT_GT(compared, 30);
    EXPECT_GT(jpegs, 10);
}

// A failure prints "error=CODE message" and exits non-zero.
TEST_F(PdfBenchImageTest, FailuresReportTheError) {
    if (!fs::exists(std::string(ZV_BIN_DIR) + "/pdfbench")) GTEST_SKIP() << "benchmarks not built";
    std::string pdf = at("bad.pdf");
    writeTextFile(
        pdf,
        "%PDF-1.5\n1 0 obj\n<< /Length 12 /Type /XObject /Subtype /Image /Width 4 /Height 4 "
        "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode >>\nstream\nnot a JPEG!!"
        "\nendstream\nendobj\n2 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n3 0 obj\n"
        "<< /Type /Pages /Kids [] /Count 0 >>\nendobj\ntrailer\n<< /Root 2 0 R /Size 4 >>\n");
    ProcResult r = Image(pdf, "1", at("out.pnm"), false);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.rfind("error=32 JPEG Engine error: Not a JPEG file", 0), 0u) << r.out;
    r = Image(pdf, "1", at("out.pnm"), true);  // no SMask
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.rfind("error=", 0), 0u) << r.out;
}

}  // namespace
