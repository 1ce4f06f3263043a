// "pdfbench delete" and "pdfbench copy" on a corpus file: a word deleted
// through a text selection and saved (qpdf --check, pdftotext's words,
// pdftoppm's pixels outside and inside the word's box), text not found, and
// the copied text of the page beside pdftotext's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/procrun.h"

namespace {

class PdfBenchCopyTest : public PdfBenchFileTest {
protected:
    static std::map<std::string, int> Words(const std::string& text) {
        std::map<std::string, int> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out[w]++;
        return out;
    }
    // A P6 image: width, height and RGB bytes; false when it is none.
    struct Image {
        int width = 0, height = 0;
        std::string rgb;
    };
    static bool ReadPpm(const std::string& bytes, Image* image) {
        std::istringstream in(bytes);
        std::string magic;
        int max = 0;
        if (!(in >> magic >> image->width >> image->height >> max) || magic != "P6") return false;
        in.get();
        size_t n = size_t(image->width) * size_t(image->height) * 3;
        image->rgb.resize(n);
        in.read(image->rgb.data(), std::streamsize(n));
        return size_t(in.gcount()) == n;
    }
};

TEST_F(PdfBenchCopyTest, DeleteAWord) {
    const std::string in = corpus("002-trivial-libre-office-writer.pdf");
    const std::string out = at("deleted.pdf");
    ProcResult r = procRun({bench(), "delete", in, "1", "sadipscing", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int line = 0, index = 0, count = 0;
    EXPECT_EQ(
        sscanf(r.out.c_str(), "deleted page=1 line=%d index=%d count=%d", &line, &index, &count), 3)
        << r.out;
    EXPECT_GT(line, 0);
    EXPECT_EQ(count, 10);
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Every word as before, one "sadipscing" fewer.
    auto before = Words(pdfToText(in, {"-raw"}).out);
    auto after = Words(pdfToText(out, {"-raw"}).out);
    ASSERT_GT(before["sadipscing"], 1);
    before["sadipscing"]--;
    EXPECT_EQ(after, before);

    // The pixels that change lie in the word's box (grown by 1 pt).
    std::string boxes = pdfToText(in, {"-bbox"}).out;
    size_t word = boxes.find(">sadipscing<");
    ASSERT_NE(word, std::string::npos);
    size_t open = boxes.rfind("<word ", word);
    ASSERT_NE(open, std::string::npos);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(
        sscanf(boxes.c_str() + open, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
               &x0, &y0, &x1, &y1),
        4);
    x0 -= 1, y0 -= 1, x1 += 1, y1 += 1;
    Image a, b;
    ASSERT_TRUE(ReadPpm(pdfToPpm(in, {"-r", "72"}).out, &a));
    ASSERT_TRUE(ReadPpm(pdfToPpm(out, {"-r", "72"}).out, &b));
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    long outside = 0, inside = 0, total = long(a.width) * a.height;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            size_t k = (size_t(y) * size_t(a.width) + size_t(x)) * 3;
            if (a.rgb.compare(k, 3, b.rgb, k, 3) == 0) continue;
            bool in = x + 1 > x0 && x < x1 && y + 1 > y0 && y < y1;
            (in ? inside : outside)++;
        }
    EXPECT_LE(double(outside), 0.0002 * double(total)) << outside << " pixels outside";
    EXPECT_GT(inside, 0);
}

TEST_F(PdfBenchCopyTest, DeleteOfTextNotFoundWritesNothing) {
    const std::string out = at("none.pdf");
    ProcResult r = procRun({bench(), "delete", corpus("002-trivial-libre-office-writer.pdf"), "1",
                            "sadipscing elitrX", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "not found\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    // A space matches the blank between words and the end of a line.
    r = procRun({bench(), "delete", corpus("002-trivial-libre-office-writer.pdf"), "1",
                 "tempor invidunt", at("two.pdf")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string text = pdfToText(at("two.pdf"), {"-raw"}).out;
    EXPECT_EQ(text.find("tempor\ninvidunt"), std::string::npos);
    EXPECT_EQ(
        Words(text)["invidunt"],
        Words(pdfToText(corpus("002-trivial-libre-office-writer.pdf"), {"-raw"}).out)["invidunt"] -
            1);
}

TEST_F(PdfBenchCopyTest, CopyGivesThePageText) {
    const std::string in = corpus("002-trivial-libre-office-writer.pdf");
    ProcResult r = procRun({bench(), "copy", in});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\f');
    EXPECT_EQ(Words(r.out), Words(pdfToText(in, {"-raw"}).out));
    EXPECT_EQ(r.out.find("\xC2\xAD"), std::string::npos);  // no soft hyphen
}

}  // namespace
