// "pdfbench header-font": the header forms of a two-page document, each in
// Helvetica, given one subset font, checked with qpdf, pdffonts and
// pdftotext.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Two pages, each drawing a header form of its own with its own Helvetica.
std::string twoHeaderPages() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    for (int i = 0; i < 2; i++) {
        // The first round makes page 3, content 5, form 10 and font 20; the second makes 4, 6, 11
        // and 21. The ranges do not meet, so no object overwrites another.
        int page = 3 + i, content = 5 + i, form = 10 + i, font = 20 + i;
        b.objects[page] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
            "/XObject << /H " +
            std::to_string(form) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>";
        // The page only draws the form, so its text can be changed in font through the form's
        // resources alone.
        b.objects[content] = PdfBuild::stream("", "q /H Do Q");
        // The test below finds the header forms in the saved file by their /VanduHeader key.
        b.objects[form] = PdfBuild::stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /VanduHeader /HeaderMain "
            "/Resources << /Font << /F1 " +
                std::to_string(font) + " 0 R >> >>",
            "BT /F1 10 Tf 400 760 Td (Page " + std::to_string(i + 1) + " of 2) Tj ET");
        // Each form gets a font object of its own. A single shared font in the output must
        // therefore come from the command.
        b.objects[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    }
    return b.classic();
}

// Follows one reference in qpdf's JSON: the string "20 0 R" is looked up under "obj:20 0 R" and
// its value returned, while anything else comes back unchanged. The result refers into the
// arguments, so they must outlive it.
const Json& resolve(const Json& objects, const Json& v) {
    if (v.kind == Json::String && v.s.size() > 2 && v.s.compare(v.s.size() - 2, 2, " R") == 0)
        return objects["obj:" + v.s]["value"];
    return v;
}

class PdfBenchHeaderTest : public PdfBenchFileTest {};

}  // namespace

TEST_F(PdfBenchHeaderTest, HeaderFormsShareOneEmbeddedSubset) {
    const std::string in = at("headers.pdf"), out = at("headers-out.pdf");
    writeTextFile(in, twoHeaderPages());
    // Both header texts are given, as the second holds a digit in a place where the first has
    // another.
    ProcResult r = procRun(
        {bench(), "header-font", in, out, "--text", "Page 1 of 2", "--text", "Page 2 of 2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "result=0\n");
    EXPECT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;

    // Both header forms' Font entries reference one font object.
    Json json = Json::parse(qpdfJson(out).out);
    // The second item of qpdf's array holds the objects by key; at() throws if the array is
    // shorter.
    const Json& objects = json["qpdf"].items.at(1);
    std::set<std::string> fonts;
    int forms = 0;
    for (const auto& [key, value] : objects.members) {
        const Json& dict = value["stream"]["dict"];
        // Objects that are not streams, and streams without the key, are passed over here.
        if (dict["/VanduHeader"].kind == Json::Null) continue;
        forms++;
        // Resources and Font may each be written in place or as a reference, so both are resolved.
        // F1 is not, because the reference string itself is what gets compared.
        const Json& res = resolve(objects, dict["/Resources"]);
        const Json& f = resolve(objects, res["/Font"]);
        ASSERT_EQ(f["/F1"].kind, Json::String) << key;
        fonts.insert(f["/F1"].s);
    }
    EXPECT_EQ(forms, 2);
    // Two forms but one distinct reference means that they share the font object.
    ASSERT_EQ(fonts.size(), 1u);

    // pdffonts: that font alone, embedded and subset.
    std::vector<std::string> listed = lines(pdfFonts(out).out);
    // Two heading lines and one font, so neither Helvetica is listed any more.
    ASSERT_EQ(listed.size(), 3u) << pdfFonts(out).out;
    std::string font = listed[2];
    EXPECT_NE(font.find("TrueType"), std::string::npos) << font;
    EXPECT_NE(font.find(" yes yes "), std::string::npos) << font;  // emb, sub
    std::istringstream fields(font);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    ASSERT_GE(words.size(), 2u);
    // The last two columns are the object and generation numbers. They are counted from the end
    // because a font's name or type may contain spaces, and with " R" added they must equal the
    // reference found in the forms.
    EXPECT_EQ(words[words.size() - 2] + " " + words.back() + " R", *fonts.begin()) << font;

    // The text reads as before.
    ProcResult before = pdfToText(in), after = pdfToText(out);
    ASSERT_EQ(before.status, 0);
    // This makes sure that the input's text was really extracted, since two empty results would
    // also be equal.
    EXPECT_NE(before.out.find("Page 2 of 2"), std::string::npos);
    EXPECT_EQ(after.out, before.out);
}

TEST_F(PdfBenchHeaderTest, RefusesBadArgumentsAndUnknownFonts) {
    const std::string in = at("headers.pdf"), out = at("headers-out.pdf");
    writeTextFile(in, twoHeaderPages());
    // A call without any text ends with 2, before a font comes into question; an unknown font,
    // below, ends with 1 and a result code.
    EXPECT_EQ(procRun({bench(), "header-font", in, out}).status, 2);  // no text
    ProcResult r =
        procRun({bench(), "header-font", in, out, "--font", "No Such Face", "--text", "Page"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("result=15 ", 0), 0u) << r.out;
    // Neither refused call may leave an output file, and both were given the same path.
    EXPECT_FALSE(std::filesystem::exists(out));
}
