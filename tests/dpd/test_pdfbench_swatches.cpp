// "pdfbench swatches" on the sample files: the catalogue's colours held
// against the colour operators qpdf finds in the files' content streams,
// and the stored catalogue checked with qpdf and read back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/checkers.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

// Checks a listing of colours against the operators in the page content, against the form stored
// in a new PDF, and against the listing read back from that PDF. One helper splits a printed line
// into fields; the other collects the numbers in front of every colour operator, so that a test
// can look for each listed colour among them. Other helpers fetch single objects by number, which
// lets the tests walk from the trailer through the catalogue to the stored form. Tests skip when a
// sample file they need is absent.
class PdfBenchSwatchesTest : public PdfBenchFileTest {
protected:
    static std::vector<std::string> words(const std::string& line) {
        std::vector<std::string> out;
        std::istringstream in(line);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    }
    // The operands of every colour-setting operator of the file's streams,
    // read from qpdf's uncompressed rewrite.
    std::vector<std::vector<double>> colourOperands(const std::string& file) {
        std::string qdf = at("qdf.pdf");
        // Streams must be plain text and no object may sit in an object stream, or the scan below
        // would not see the operators. qpdf ends with status 3 when it only had warnings, which is
        // accepted.
        ProcResult r = procRun({"qpdf", "--qdf", "--object-streams=disable", file, qdf});
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
        std::string text = readTextFile(qdf);
        std::vector<std::vector<double>> out;
        std::vector<double> numbers;
        std::string token;
        // Sorts the finished token into one of three cases: a colour operator takes the numbers
        // gathered so far, a number joins them, and another word drops them. In "0 0 m 0.5 g" the
        // m discards both zeros, so g is recorded with 0.5 alone.
        auto endToken = [&]() {
            if (token.empty()) return;
            static const char* ops[] = {"g", "G", "rg", "RG", "k", "K", "sc", "scn", "SC", "SCN"};
            bool isOp = false;
            for (const char* op : ops) isOp = isOp || token == op;
            char* end = nullptr;
            double v = strtod(token.c_str(), &end);
            if (isOp) {
                out.push_back(numbers);
                numbers.clear();
            } else if (end && *end == 0 && end != token.c_str()) {
                numbers.push_back(v);
            } else {
                numbers.clear();
            }
            token.clear();
        };
        for (char c : text) {
            // strchr also matches the null that ends its string, so a zero byte is a delimiter
            // too. A delimiter other than white space discards the numbers, which keeps array
            // values away from a later operator; scn after a pattern name is therefore recorded
            // with no operands.
            if (isspace(static_cast<unsigned char>(c)) || strchr("[]()<>/{}%", c)) {
                endToken();
                if (!isspace(static_cast<unsigned char>(c))) numbers.clear();
            } else {
                token += c;
            }
        }
        // A token that runs up to the end of the text has no delimiter to close it.
        endToken();
        return out;
    }
};

const std::vector<std::string> kDefaults{"0 DeviceGray 0 text", "1 DeviceRGB 1 0 0 text"};

// Every sample file gives a catalogue (or its opening error) without crash.
TEST_F(PdfBenchSwatchesTest, RunsOnEverySampleFile) {
    if (!fs::exists(ZV_CORPUS_DIR)) GTEST_SKIP() << "corpus missing";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(ZV_CORPUS_DIR)) {
        if (entry.path().extension() != ".pdf") continue;
        std::string name = entry.path().filename().string();
        std::vector<std::string> args{bench(), "swatches", entry.path().string()};
        // The options go in at position 2, between the subcommand and the file name.
        if (name == "libreoffice-writer-password.pdf")
            args.insert(args.begin() + 2, {"--password", "openpassword"});
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << name << ": " << r.out << r.err;
        EXPECT_GE(lines(r.out).size(), 2u) << name;
        files++;
    }
    // Without this count an empty folder would pass.
    EXPECT_GT(files, 20);
}

// Files without colour operators list the two defaults alone.
TEST_F(PdfBenchSwatchesTest, FilesWithoutColourListTheDefaults) {
    for (const char* name : {"multicolumn.pdf", "pdflatex-4-pages.pdf"}) {
        if (!fs::exists(corpus(name))) GTEST_SKIP() << "sample file missing";
        ProcResult r = procRun({bench(), "swatches", corpus(name)});
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(lines(r.out), kDefaults) << name;
    }
}

// Every swatch is a colour the file's content sets, or a default; the
// stored catalogue passes qpdf, is a form drawing one text object per
// swatch, reads back as the same lines, and leaves the first page's content
// as it was.
TEST_F(PdfBenchSwatchesTest, ColoursComeFromTheContentAndSurviveStoring) {
    for (const char* name : {"002-trivial-libre-office-writer.pdf", "GeoTopo-komprimiert.pdf"}) {
        std::string in = corpus(name);
        if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
        ProcResult r = procRun({bench(), "swatches", in});
        ASSERT_EQ(r.status, 0) << name << r.err;
        std::vector<std::string> listed = lines(r.out);
        ASSERT_GE(listed.size(), 2u) << name;
        std::vector<std::vector<double>> operands = colourOperands(in);
        ASSERT_FALSE(operands.empty()) << name;
        int agreeing = 0;
        for (const std::string& line : listed) {
            std::vector<std::string> w = words(line);
            std::vector<double> comps;
            // The first two words and the last are not components: "1 DeviceRGB 1 0 0 text" has
            // six words, and i runs from 2 to 4.
            for (size_t i = 2; i + 1 < w.size(); i++) comps.push_back(atof(w[i].c_str()));
            // The two defaults are listed whether or not the content sets them, so they count as
            // found at once.
            bool found = (w[1] == "DeviceGray" && comps == std::vector<double>{0}) ||
                         (w[1] == "DeviceRGB" && comps == std::vector<double>{1, 0, 0});
            for (const auto& ops : operands) {
                if (found) break;
                // Skipping shorter lists keeps the subtraction below from wrapping around. With
                // operands 5 1 0 0 and three components skip is 1, so the 5 is ignored. Only
                // numbers are compared, not colour spaces.
                if (ops.size() < comps.size()) continue;
                bool same = true;
                // The operands nearest the operator are the components.
                size_t skip = ops.size() - comps.size();
                for (size_t i = 0; i < comps.size(); i++)
                    same = same && std::fabs(ops[skip + i] - comps[i]) <= 0.001;
                found = same;
            }
            EXPECT_TRUE(found) << name << ": " << line;
            agreeing += found;
        }
        printf("%s: %d of %zu swatches set by the content\n", name, agreeing, listed.size());

        std::string out = at("stored.pdf");
        ProcResult stored = procRun({bench(), "swatches", in, "--store", out});
        ASSERT_EQ(stored.status, 0) << name << stored.out << stored.err;
        ProcResult check = qpdfCheck(out);
        EXPECT_EQ(check.status, 0) << name << check.out << check.err;
        std::string root = std::to_string(ref(object(out, "trailer"), "Root"));
        int form = ref(object(out, root), "KVA_AP");
        ASSERT_GT(form, 0) << name;
        std::string dict = object(out, std::to_string(form));
        EXPECT_NE(dict.find("/Subtype /Form"), std::string::npos) << dict;
        EXPECT_NE(dict.find("/KVA_OFFSET 0"), std::string::npos) << dict;
        std::string data = object(out, std::to_string(form), true);
        // One shown string per swatch, each after its own colour.
        size_t shows = 0;
        for (const std::string& w : words(data)) shows += w == "TJ" || w == "Tj";
        EXPECT_EQ(shows, listed.size()) << name << "\n" << data;

        ProcResult loaded = procRun({bench(), "swatches", out, "--load"});
        ASSERT_EQ(loaded.status, 0) << name << loaded.out << loaded.err;
        std::vector<std::string> asText;
        // l is a copy, so listed stays as it was. The replacement counts on a last word of four
        // letters and turns it into the word expected for each swatch after loading.
        for (std::string l : listed) asText.push_back(l.replace(l.size() - 4, 4, "text"));
        EXPECT_EQ(lines(loaded.out), asText) << name;

        // The first page's content streams read the same.
        auto contents = [&](const std::string& file) {
            // Reads object numbers from the lines indented by four spaces after the first
            // "content:" line, so "    7 0 R" gives 7. The first line without that indent ends the
            // list, which confines it to the first page.
            std::vector<std::string> shown = lines(procRun({"qpdf", "--show-pages", file}).out);
            std::string all;
            size_t i = 0;
            while (i < shown.size() && shown[i].find("content:") == std::string::npos) i++;
            for (i++; i < shown.size() && shown[i].rfind("    ", 0) == 0; i++)
                all += object(file, std::to_string(atoi(shown[i].c_str() + 4)), true);
            return all;
        };
        std::string before = contents(in), after = contents(out);
        // Two empty results would compare equal, so some content must have been found.
        EXPECT_FALSE(before.empty()) << name;
        EXPECT_EQ(before, after) << name;
    }
}

// A catalogue key naming an image, and a form drawing itself: --load fails
// with the error; nothing crashes.
TEST_F(PdfBenchSwatchesTest, BadStoredCatalogues) {
    std::string in = corpus("002-trivial-libre-office-writer.pdf");
    if (!fs::exists(in)) GTEST_SKIP() << "sample file missing";
    std::string base = at("base.pdf");
    ASSERT_EQ(procRun({"qpdf", "--qdf", "--object-streams=disable", in, base}).status, 0);
    std::string root = std::to_string(ref(object(base, "trailer"), "Root"));
    struct Case {
        const char* name;
        std::string object;
        const char* error;
    } cases[] = {
        {"image",
         "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
         "/BitsPerComponent 8 /Length 1 >>\nstream\nA\nendstream",
         "error=35"},
        {"self",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << "
         "/Me 9999 0 R >> >> /Length 6 >>\nstream\n/Me Do\nendstream",
         "error=20"},
    };
    for (const Case& c : cases) {
        // An incremental update adds the object and the key.
        std::string pdf = readTextFile(base) + "\n";
        // The offset follows the nine letters of startxref and a line end, hence 10. It becomes
        // Prev, through which a reader reaches the objects that the update does not replace.
        long prev = atol(pdf.c_str() + pdf.rfind("startxref") + 10);
        std::string catalogue = object(base, root);
        // The last >> closes the outermost dictionary, so the key lands in the catalogue itself
        // and not in a nested one.
        catalogue.insert(catalogue.rfind(">>"), " /KVA_AP 9999 0 R ");
        // Each offset is taken just before its object is appended, since an xref entry must hold
        // the byte at which the object starts.
        size_t objectAt = pdf.size();
        pdf += "9999 0 obj\n" + c.object + "\nendobj\n";
        size_t rootAt = pdf.size();
        pdf += root + " 0 obj\n" + catalogue + "\nendobj\n";
        size_t xrefAt = pdf.size();
        // Two sections of one entry each cover the catalogue and object 9999; Size is the highest
        // object number plus one.
        pdf += "xref\n" + root + " 1\n" + PdfBuild::entry(rootAt, 'n') + "9999 1\n" +
               PdfBuild::entry(objectAt, 'n') + "trailer\n<< /Size 10000 /Root " + root +
               " 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xrefAt) +
               "\n%%EOF\n";
        std::string file = at(std::string(c.name) + ".pdf");
        writeTextFile(file, pdf);
        // qpdf must accept the file, so that the failure below is due to what the key names and
        // not to a broken update.
        EXPECT_EQ(qpdfCheck(file).status, 0) << c.name;
        ProcResult r = procRun({bench(), "swatches", file, "--load"});
        EXPECT_EQ(r.status, 1) << c.name << r.out << r.err;
        EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << r.out;
    }
}

}  // namespace
