// "pdfbench classify", "fallback", "substitute" and "fontcheck" as scripts
// run them, over names, installed faces and sample files.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

// Tests that hand this directory to --font-path check that it exists first, so a machine without
// the fonts reports a skip and not a failure.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu";

class PdfBenchFallbackTest : public KvnDirTest {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so no test tries to start a
    // program that was never built.
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!fs::exists(bench())) GTEST_SKIP() << "benchmarks not built";
    }
    static std::string bench() { return std::string(ZV_BIN_DIR) + "/pdfbench"; }
    // For calls that must succeed; a test of refused input calls procRun itself, since a non-zero
    // status is a failure here. The check is EXPECT because gtest's ASSERT macros need a function
    // returning void, so the output still reaches the caller's comparison after a bad status.
    std::string Run(std::vector<std::string> args) {
        args.insert(args.begin(), bench());
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // One page whose resources hold the font (object 10) and that shows the
    // content with it.
    std::string Write(const std::string& file, const std::string& font,
                      const std::string& content = "", const std::string& extra = "") {
        PdfBuild b = onePage();
        b.objects[10] = font;
        std::string contents;
        if (!content.empty()) {
            // /Length counts the content alone, not the line break put before endstream.
            b.objects[30] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                            content + "\nendstream";
            contents = " /Contents 30 0 R";
        }
        // Object 31 is reached only if the font's own text refers to it, as /ToUnicode 31 0 R does
        // in the font check.
        if (!extra.empty()) b.objects[31] = extra;
        // Replaces the whole page object. The content has to select the font as /F0, and without
        // content the page has no /Contents entry and merely lists the font.
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F0 10 "
            "0 R >> >>" +
            contents + " >>";
        writeTextFile(at(file), b.classic());
        return at(file);
    }
};

TEST_F(PdfBenchFallbackTest, ClassifyChoosesByLanguageAndStyle) {
    const std::string six =
        "Noto Sans,Noto Serif,Noto Sans Arabic,Noto Sans CJK JP,"
        "Noto Serif CJK JP,Noto Sans Mono CJK JP";
    // The first case expects the sans CJK face for Times-Roman although a serif CJK face is in the
    // list. In the third, the bold comes from the font name. With no names at all the answer is
    // "none", still with status 0, as Run demands.
    struct Case {
        std::string names, language, name, expected;
    } cases[] = {
        {six, "ja", "Times-Roman", "Noto Sans CJK JP\n"},
        {six, "Arabic", "Helvetica", "Noto Sans Arabic\n"},
        {"Noto Sans,Noto Sans Bold,Noto Serif", "xx", "Helvetica-Bold", "Noto Sans Bold\n"},
        {"", "ja", "Times-Roman", "none\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run({"classify", "--names", c.names, c.language, c.name}), c.expected)
            << c.language << " " << c.name;
}

TEST_F(PdfBenchFallbackTest, FallbackAndSubstituteOverInstalledFaces) {
    if (!fs::exists(kDejaVu)) GTEST_SKIP() << "DejaVu fonts not installed";
    std::string dejaVuDoc = Write("dejavu.pdf",
                                  "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans "
                                  "/Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 32 "
                                  "/Widths [500] >>");
    EXPECT_EQ(Run({"fallback", "--font-path", kDejaVu, dejaVuDoc, "DejaVuSans", "U+2019"}),
              "fallback DejaVu Sans drawable=1\n");
    // Finding no face is a normal answer, "none" with status 0, not an error.
    EXPECT_EQ(Run({"fallback", "--font-path", kDejaVu, dejaVuDoc, "DejaVuSans", "U+4E2D"}),
              "none\n");
    // The bytes are UTF-8 for "a", U+2019 and U+0416; one face has to hold all three for
    // allfound=1.
    EXPECT_EQ(Run({"substitute", "--font-path", kDejaVu, dejaVuDoc, "DejaVuSans",
                   "a\xE2\x80\x99\xD0\x96"}),
              "substitute DejaVu Sans allfound=1\n");

    // A sans font "Foo" lacking U+0416: the face the alias file calls
    // "Arial" with mode 1, nothing with mode 0.
    std::string resources = ZV_SOURCE_DIR "/resources/fonts";
    std::string fooDoc = Write("foo.pdf",
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Foo /Encoding "
                               "/WinAnsiEncoding /FirstChar 32 /LastChar 32 /Widths [500] >>");
    EXPECT_EQ(
        Run({"fallback", "--font-path", resources, "--subst-mode", "1", fooDoc, "Foo", "U+0416"}),
        "fallback Arial drawable=1\n");
    EXPECT_EQ(
        Run({"fallback", "--font-path", resources, "--subst-mode", "0", fooDoc, "Foo", "U+0416"}),
        "none\n");
    // Helvetica falls back to the face the alias file calls "Helvetica".
    std::string sample = std::string(ZV_CORPUS_DIR) + "/annotated_pdf.pdf";
    // A plain condition and not a skip, so the argument check below still runs without the sample.
    if (fs::exists(sample)) {
        EXPECT_EQ(Run({"fallback", "--font-path", resources, sample, "Helvetica", "U+0416"}),
                  "fallback Helvetica drawable=1\n");
    }
    // Wrong arguments print the usage.
    ProcResult r = procRun({bench(), "fallback", fooDoc, "Foo", "0416"});
    // The code point lacks the "U+" that the calls above carry.
    EXPECT_NE(r.status, 0);
}

TEST_F(PdfBenchFallbackTest, FontCheckOfTheSampleAgainstAPage) {
    if (!fs::exists(kDejaVu)) GTEST_SKIP() << "DejaVu fonts not installed";
    std::string sample = std::string(ZV_CORPUS_DIR) + "/annotated_pdf.pdf";
    if (!fs::exists(sample)) GTEST_SKIP() << "sample file missing";
    // "Hello Ж‑" in DejaVu Sans: codes 0x80 and 0x81 stand for U+0416 and
    // U+2011.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> "
        "endbfrange 2 beginbfchar <80> <0416> <81> <2011> endbfchar endcmap CMapName currentdict "
        "/CMap defineresource pop end end";
    // The doubled backslashes put the octal escapes \200 and \201 into the content, which a PDF
    // reader turns into bytes 0x80 and 0x81. The last argument becomes object 31, the map that
    // /ToUnicode names.
    std::string set =
        Write("set.pdf",
              "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 "
              "/LastChar 32 /Widths [500] /ToUnicode 31 0 R >>",
              "BT /F0 12 Tf 10 50 Td (Hello \\200\\201) Tj ET",
              "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream");
    // The sample's Helvetica is not embedded: the audit lists it so, as
    // pdffonts does, though its built-in metrics need no ToUnicode map.
    EXPECT_EQ(Run({"fontcheck", "--font-path", kDejaVu, sample, set}),
              "font Helvetica\tmissing=0416\tinstalled=0\tunembedded=Helvetica\tnotounicode=\tmanytoone="
              "\tstyle=0\toccurrences=0\n");
    // With --merge and the font's name, the expected line differs from the one above only in
    // occurrences, 1 instead of 0.
    EXPECT_EQ(Run({"fontcheck", "--font-path", kDejaVu, "--merge", sample, set, "Helvetica"}),
              "font Helvetica\tmissing=0416\tinstalled=0\tunembedded=Helvetica\tnotounicode=\tmanytoone="
              "\tstyle=0\toccurrences=1\n");
    // A file checked against its own characters lacks none, and no audit line is expected although
    // its font is not embedded.
    EXPECT_EQ(Run({"fontcheck", "--font-path", kDejaVu, set, set}), "nothing missing\n");

    // Bad input: a character-set file that is not a PDF.
    writeTextFile(at("bad.pdf"), "no PDF here\n");
    ProcResult r = procRun({bench(), "fontcheck", sample, at("bad.pdf")});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 is a prefix test: the output must start with "error=", whatever
    // message follows.
    EXPECT_EQ(r.out.rfind("error=", 0), 0u) << r.out;
}

}  // namespace
