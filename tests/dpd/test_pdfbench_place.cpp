// "pdfbench place --objects": a watermark over a page range of two page
// sizes, checked with qpdf --check, qpdf --json and pdftotext; bad ranges
// refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

// Builds small PDFs, runs the pdfbench program on them as a child process and judges it by its
// exit status, its printed output and the file it leaves. pages() makes the target and stamp() the
// page laid over it; both are written to the test's directory first, since the program takes
// paths. The good run is read back with other tools: watermarkForms() finds in qpdf's JSON which
// marked forms the pages use, and pdftotext shows whether the stamp can be read on them.
const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";

class PdfBenchPlaceTest : public KvnDirTest {};

// Pages of the given MediaBoxes, each drawing one line.
std::string pages(const std::vector<std::string>& boxes) {
    PdfBuild b;
    std::string kids;
    // Page i is object 10 + 2i and its content stream the number after it, so three boxes give
    // pages 10, 12, 14 and streams 11, 13, 15. The loop below must keep the same formula, or Kids
    // would point at the wrong objects.
    for (size_t i = 0; i < boxes.size(); i++) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(boxes.size()) +
                   " >>";
    for (size_t i = 0; i < boxes.size(); i++) {
        const int n = int(10 + 2 * i);
        b.objects[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [" + boxes[i] + "] /Contents " +
                       std::to_string(n + 1) + " 0 R >>";
        b.objects[n + 1] = PdfBuild::stream("", "0 0 1 RG 20 20 m 200 200 l S");
    }
    return b.classic();
}

std::string stamp() {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "0.8 0 0 rg BT /F1 48 Tf 120 400 Td (DRAFT COPY) Tj ET");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b.classic();
}

std::string noSpaces(const std::string& text) {
    std::string out;
    // Spacing and the form feed after a page come from pdftotext's layout, so "DRAFT COPY\n\f" is
    // compared as "DRAFTCOPY".
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\f' && c != '\t') out += c;
    return out;
}

// The object keys ("obj:N 0 R" form, as "N 0 R") of the XObjects of each
// page whose dictionary carries /VanduWatermark /VanduWatermark.
std::vector<std::vector<std::string>> watermarkForms(const Json& j) {
    const Json& objects = j["qpdf"].items.at(1);
    auto value = [&](const std::string& ref) -> const Json& {
        const Json& entry = objects["obj:" + ref];
        // qpdf files a plain object under "value" and a stream's dictionary under "stream",
        // "dict". Pages are the first kind and form XObjects the second, so both are tried.
        return entry["value"].kind != Json::Null ? entry["value"] : entry["stream"]["dict"];
    };
    auto resolve = [&](const Json& v) -> const Json& {
        // Resources and XObject may be direct dictionaries or references; a reference is a string
        // such as "12 0 R" and is followed one step.
        return v.kind == Json::String ? value(v.s) : v;
    };
    std::vector<std::vector<std::string>> out;
    for (const Json& page : j["pages"].items) {
        const Json& resources = resolve(value(page["object"].s)["/Resources"]);
        std::vector<std::string> marked;
        for (const auto& [name, ref] : resolve(resources["/XObject"]).members)
            if (value(ref.s)["/VanduWatermark"].s == "/VanduWatermark") marked.push_back(ref.s);
        out.push_back(marked);
    }
    return out;
}

TEST_F(PdfBenchPlaceTest, WatermarkOverPagesOfTwoSizes) {
    writeTextFile(at("three.pdf"), pages({"0 0 612 792", "0 0 612 792", "0 0 792 612"}));
    writeTextFile(at("stamp.pdf"), stamp());
    ProcResult r = procRun({kBench, "place", at("three.pdf"), at("stamp.pdf"), at("out.pdf"),
                            "--on", "1-3", "--page", "1", "--objects", "--watermark", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("page=3 placed="), std::string::npos) << r.out;
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0) << qpdfCheck(at("out.pdf")).out;
    const auto forms = watermarkForms(Json::parse(qpdfJson(at("out.pdf")).out));
    ASSERT_EQ(forms.size(), 3u);
    ASSERT_EQ(forms[0].size(), 1u);
    // Equal lists mean equal object numbers: the two 612 x 792 pages share one form, while the 792
    // x 612 page below must have another.
    EXPECT_EQ(forms[1], forms[0]);
    ASSERT_EQ(forms[2].size(), 1u);
    EXPECT_NE(forms[2], forms[0]);
    const std::string want = noSpaces(pdfToText(at("stamp.pdf")).out);
    // Pins the text before it is compared, since two failed pdftotext runs would both give an
    // empty string and match.
    ASSERT_EQ(want, "DRAFTCOPY");
    for (int p = 1; p <= 3; p++)
        EXPECT_EQ(noSpaces(pdfToText(at("out.pdf"), {"-f", std::to_string(p), "-l",
                                                      std::to_string(p)})
                               .out),
                  want)
            << p;
}

TEST_F(PdfBenchPlaceTest, BadRequestsAreRefused) {
    writeTextFile(at("three.pdf"), pages({"0 0 612 792", "0 0 612 792", "0 0 792 612"}));
    writeTextFile(at("stamp.pdf"), stamp());
    // Exit 2 goes with options that are refused as given; 2-5 is a well-formed range that fails
    // against the three pages of the target, and exits 1.
    struct Case {
        std::vector<std::string> options;
        int status;
    } cases[] = {
        {{"--on", "3-1", "--objects"}, 2},
        {{"--on", "1", "--watermark", "1"}, 2},          // a watermark is placed as objects
        {{"--on", "1", "--objects", "--watermark", "3"}, 2},
        {{"--on", "1", "--behind"}, 2},
        {{"--on", "2-5", "--objects"}, 1},  // past the last page
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{kBench, "place", at("three.pdf"), at("stamp.pdf"),
                                      at("bad.pdf"), "--page", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, c.status) << c.options[1] << r.out;
        // The cases share one output name, so a file left by an early case would fail the later
        // ones too.
        EXPECT_FALSE(std::filesystem::exists(at("bad.pdf"))) << c.options[1];
    }
}

}  // namespace
