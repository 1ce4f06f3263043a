// The root text steps (DocumentInfo, AddParagraphStructure, SaveText), the
// Output's SizeToGalley and LineCount, and the text box commands as whole
// jobs of the server program, checked with xmllint, qpdf, pdfinfo and
// pdftotext; and Horizontal Flip against a mirrored render.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "global/xml/ezxml.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "tests/zadevodediz/servertest.h"

namespace {

namespace fs = std::filesystem;

using TextJobTest = AssembleJobTest;

std::vector<EzxmlNode*> Children(EzxmlNode* e, const char* name) {
    std::vector<EzxmlNode*> out;
    for (EzxmlNode* c = e ? ezxml_child_named(e, name) : nullptr; c; c = c->next) out.push_back(c);
    return out;
}

const char* Attr(EzxmlNode* e, const char* name) { return e ? ezxml_attr_plain(e, name) : nullptr; }

// A page of `height` points whose lines of Helvetica 20 stand 30 points
// apart from 100 points below the top; none: a blank page.
std::string Page(const std::vector<std::string>& lines, int height = 842) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 " + std::to_string(height) +
                   "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
    std::string content;
    if (!lines.empty()) {
        content = "BT /F1 20 Tf 60 " + std::to_string(height - 100) + " Td 30 TL\n";
        for (const std::string& l : lines) content += "(" + l + ") Tj T*\n";
        content += "ET\n";
    }
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b.classic();
}

// pdfinfo's box of page 1: left, bottom, right, top.
std::vector<double> Box(const std::string& path, const char* name) {
    const std::string info = pdfInfo(path, {"-box", "-f", "1", "-l", "1"}).out;
    const size_t at = info.find(std::string(name) + ":");
    std::vector<double> v(4, -1);
    if (at != std::string::npos)
        sscanf(info.c_str() + at + strlen(name) + 1, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]);
    return v;
}

std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// The words pdftotext -bbox finds on page 1, in its order.
struct BoxWord {
    double xMin, yMin, xMax, yMax;
    std::string text;
};
std::vector<BoxWord> BoxWords(const std::string& path) {
    const std::string html = pdfToText(path, {"-bbox", "-f", "1", "-l", "1"}).out;
    std::vector<BoxWord> words;
    for (size_t at = html.find("<word "); at != std::string::npos;
         at = html.find("<word ", at + 1)) {
        BoxWord w{};
        if (sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                   &w.xMin, &w.yMin, &w.xMax, &w.yMax) != 4)
            continue;
        const size_t from = html.find('>', at) + 1;
        w.text = html.substr(from, html.find('<', from) - from);
        words.push_back(w);
    }
    return words;
}

// The keys of page 1's Para resources, from qpdf's description.
std::vector<std::string> ParaResourceNames(const std::string& path) {
    Json all = Json::parse(qpdfJson(path, {"--json-key=pages", "--json-key=qpdf"}).out);
    if (all["pages"].items.empty() || all["qpdf"].items.size() < 2) return {};
    const Json& objects = all["qpdf"].items[1];
    auto resolved = [&](const Json& j) -> const Json& {
        return j.kind == Json::String ? objects["obj:" + j.s]["value"] : j;
    };
    const Json& page = objects["obj:" + all["pages"].items[0]["object"].s]["value"];
    std::vector<std::string> names;
    for (const auto& [key, value] : resolved(resolved(page["/Resources"])["/Para"]).members)
        names.push_back(key);
    return names;
}

// ---------------------------------------------------------------------------
// DocumentInfo

TEST_F(TextJobTest, DocumentInfoCountsAndBoxes) {
    JobOK(Corpus("multicolumn.pdf"),
          "<DocumentInfo><NumPages/><PageSizes/><TextAtLocation><PageNum>1</PageNum>"
          "<X>1</X><Y>1</Y></TextAtLocation></DocumentInfo>");
    ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
    EXPECT_EQ(lint.status, 0) << lint.err;
    EzxmlNode* info = result->step("DocumentInfo");
    ASSERT_NE(info, nullptr) << text;
    EXPECT_STREQ(ezxml_child_named(info, "NumPages")->txt, "3");
    std::vector<EzxmlNode*> pages = Children(info, "Page");
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); i++) {
        EXPECT_EQ(std::string(ezxml_child_named(pages[i], "PageNum")->txt), std::to_string(i + 1));
        EzxmlNode* media = ezxml_child_named(pages[i], "MediaBox");
        EzxmlNode* crop = ezxml_child_named(pages[i], "CropBox");
        ASSERT_TRUE(media && crop);
        EXPECT_EQ(ezxml_child_named(pages[i], "BleedBox"), nullptr);
        const double height = atof(ezxml_child_named(crop, "Height")->txt);
        EXPECT_NEAR(height,
                    atof(ezxml_child_named(crop, "Top")->txt) -
                        atof(ezxml_child_named(crop, "Bottom")->txt),
                    0.01);
        const std::vector<double> box = Box(Corpus("multicolumn.pdf"), "CropBox");
        if (i == 0) {
            EXPECT_NEAR(atof(ezxml_child_named(crop, "Right")->txt), box[2], 0.01);
        }
    }
    // A point off the text reports nothing, and the step succeeds.
    EXPECT_EQ(result->step("Para"), nullptr);
}

// At the first word's centre of a page whose structure was never saved, and
// of the same page after AddParagraphStructure saved it: the paragraph's
// lines, each the words pdftotext finds on that line, and its id. SaveText
// with that id and two lines puts them in place of the paragraph, in a job
// of its own on the same input (lines of letters the title's subset font
// holds).
TEST_F(TextJobTest, TextAtLocationAndSaveTextByParagraphId) {
    const std::string multi = Corpus("multicolumn.pdf");
    const std::vector<BoxWord> words = BoxWords(multi);
    ASSERT_FALSE(words.empty());
    const BoxWord& first = words[0];
    std::string line;
    for (const BoxWord& w : words)
        if (std::fabs(w.yMin - first.yMin) < 0.5) line += w.text;
    const double height = Box(multi, "MediaBox")[3];
    char at[200];
    snprintf(at, sizeof at,
             "<DocumentInfo><TextAtLocation><PageNum>1</PageNum><X>%.2f</X><Y>%.2f</Y>"
             "</TextAtLocation></DocumentInfo>",
             (first.xMin + first.xMax) / 2, height - (first.yMin + first.yMax) / 2);
    struct Case {
        const char* what;
        std::string steps;
    } cases[] = {
        {"no saved structure", ""},
        {"structure saved", "<AddParagraphStructure><PageNum>1</PageNum></AddParagraphStructure>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobOK(multi, c.steps + at);
        EzxmlNode* para = result->step("Para");
        ASSERT_NE(para, nullptr) << text;
        std::vector<EzxmlNode*> strings = Children(para, "String");
        ASSERT_EQ(strings.size(), 1u) << text;
        EXPECT_EQ(Squeezed(strings[0]->txt), line);
        EzxmlNode* id = ezxml_child_named(para, "ParaID");
        ASSERT_TRUE(id && id->txt && *id->txt) << text;
        const std::string paraId = id->txt;
        // The id holds in a later job: on the input as it was, or on the
        // saved file whose Para resources list it.
        const std::string input = c.steps.empty() ? multi : "structured.pdf";
        if (!c.steps.empty()) {
            fs::copy_file("out.pdf", input, fs::copy_options::overwrite_existing);
            const std::vector<std::string> names = ParaResourceNames(input);
            EXPECT_NE(std::find(names.begin(), names.end(), "/" + paraId), names.end());
        }
        JobOK(input,
              "<SaveText><Para><PageNum>1</PageNum><ParaID>" + paraId +
                  "</ParaID><String>Its new title</String><String>Common Terms</String>"
                  "</Para></SaveText>",
              "saved.pdf");
        EXPECT_EQ(qpdfCheck("saved.pdf").status, 0);
        const std::string after = PageText("saved.pdf", 1);
        EXPECT_NE(after.find("Its new title"), std::string::npos) << after;
        EXPECT_NE(after.find("Common Terms"), std::string::npos) << after;
        EXPECT_EQ(after.find("Two-Column"), std::string::npos) << after;
        // The rest of the page is kept.
        const std::string before = PageText(multi, 1);
        EXPECT_EQ(Squeezed(after).size() - Squeezed("Its new titleCommon Terms").size(),
                  Squeezed(before).size() - line.size());
    }
}

// A named image's box on a page made here.
TEST_F(TextJobTest, DocumentInfoImageBoxes) {
    writeTextFile("pic.pdf", LinesPage({"Caption"}, true));
    JobOK("pic.pdf", "<DocumentInfo><ImageBBoxes/></DocumentInfo>");
    std::vector<EzxmlNode*> images =
        Children(ezxml_child_named(result->step("DocumentInfo"), "ImageBBoxes"), "Image");
    ASSERT_EQ(images.size(), 1u) << text;
    EXPECT_STREQ(Attr(images[0], "Name"), "logo");
    EXPECT_STREQ(Attr(images[0], "PageNum"), "1");
    EXPECT_NEAR(atof(ezxml_child_named(images[0], "Left")->txt), 300, 0.01);
    EXPECT_NEAR(atof(ezxml_child_named(images[0], "Right")->txt), 380, 0.01);
    EXPECT_NEAR(atof(ezxml_child_named(images[0], "Bottom")->txt), 500, 0.01);
    EXPECT_NEAR(atof(ezxml_child_named(images[0], "Top")->txt), 560, 0.01);
}

// AddParagraphStructure builds the page's text lines, saves through the
// output and reopens it: the file passes qpdf and reads as before.
TEST_F(TextJobTest, ParagraphStructureSavesThePage) {
    writeTextFile("in.pdf", Page({"First line of text", "and its second line"}));
    const std::string before = pdfToText("in.pdf", {"-raw"}).out;
    JobOK("in.pdf", "<AddParagraphStructure><PageNum>1</PageNum></AddParagraphStructure>");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    EXPECT_EQ(Squeezed(pdfToText("out.pdf", {"-raw"}).out), Squeezed(before));
    EXPECT_NE(readTextFile("out.pdf").find("/Tarvo"), std::string::npos);  // the engine's save
    // The page's content carries the galley and paragraph marks.
    const std::string qdf = procRun({"qpdf", "--qdf", "out.pdf", "-"}).out;
    EXPECT_NE(qdf.find("/Galley>> DP"), std::string::npos);
    EXPECT_NE(qdf.find("/Type /Para\n/Name /Para"), std::string::npos);
    // The job's own save keeps the paragraph resources those marks name.
    EXPECT_FALSE(ParaResourceNames("out.pdf").empty());
}

// The same on a corpus page: page 1's resources hold /Para after the job's
// own save, and the text reads as before.
TEST_F(TextJobTest, ParagraphStructureOfCorpusPageSurvivesTheSave) {
    const std::string multi = Corpus("multicolumn.pdf");
    JobOK(multi, "<AddParagraphStructure><PageNum>1</PageNum></AddParagraphStructure>");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    EXPECT_FALSE(ParaResourceNames("out.pdf").empty());
    EXPECT_EQ(Squeezed(PageText("out.pdf", 1)), Squeezed(PageText(multi, 1)));
    EXPECT_TRUE(ParaResourceNames(multi).empty());  // the input had none
}

// ---------------------------------------------------------------------------
// SizeToGalley and LineCount

// The CropBox bottom moves up to the galley's last line less the gap;
// with a multiple the page height is rounded up to it and the adjustment
// reported; LineCount equals the lines Export Text lists.
TEST_F(TextJobTest, SizeToGalleyAndLineCount) {
    writeTextFile("in.pdf", Page({"One", "Two", "Three"}));
    // The export gives the last line's bottom.
    ASSERT_EQ(Job("<ZadevOdediz><Input><File>in.pdf</File></Input>"
                  "<Commands><Command Name=\"Export Text\" LineByLine=\"true\"/></Commands>"
                  "<Output><File>out.pdf</File><SizeToGalley Gap=\"5\"/><LineCount/></Output>"
                  "</ZadevOdediz>"),
              0)
        << text;
    EzxmlNode* exported = ezxml_child_named(result->step("Commands"), "Command");
    std::vector<EzxmlNode*> lines =
        Children(ezxml_child_named(ezxml_child_named(exported, "Page"), "TextBox"), "Line");
    ASSERT_EQ(lines.size(), 3u) << text;
    const double bottom = atof(Attr(lines.back(), "Bottom"));
    EXPECT_NEAR(Box("out.pdf", "CropBox")[1], bottom - 5, 0.01);
    EzxmlNode* count = ezxml_child_named(result->step("Output"), "LineCount");
    ASSERT_NE(count, nullptr) << text;
    EXPECT_STREQ(count->txt, "3");
    EXPECT_STREQ(Attr(count, "PageNum"), "1");
    EXPECT_STREQ(Attr(count, "GalleyNum"), "1");
    // Without Multiple or MinHeight no adjustment is reported.
    EXPECT_EQ(ezxml_child_named(result->step("Output"), "SizeToGalley"), nullptr);

    ASSERT_EQ(Job("<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out2.pdf</File>"
                  "<SizeToGalley Gap=\"5\" Multiple=\"100\"/></Output></ZadevOdediz>"),
              0)
        << text;
    const double b = bottom - 5;
    const double n = std::floor((842 - b) / 100);
    const double newBottom = 842 - 100 * (n + 1);
    EXPECT_NEAR(Box("out2.pdf", "CropBox")[1], newBottom, 0.01);
    EzxmlNode* adjustment = ezxml_child_named(result->step("Output"), "SizeToGalley");
    ASSERT_NE(adjustment, nullptr) << text;
    char expected[32];
    snprintf(expected, sizeof expected, "%.4f", b - newBottom);
    // The export rounds the line's bottom to hundredths.
    EXPECT_NEAR(atof(Attr(adjustment, "HeightAdjustment")), atof(expected), 0.01);
    EXPECT_EQ(std::string(Attr(adjustment, "HeightAdjustment")).find('.') + 5,
              strlen(Attr(adjustment, "HeightAdjustment")));
}

// ---------------------------------------------------------------------------
// Refusals

// Each refused step or command: a Detail with its code and message in a
// result document xmllint accepts, and no output written.
TEST_F(TextJobTest, RefusalsLeaveNoOutput) {
    writeTextFile("notes.pdf", "not a pdf\n");
    writeTextFile("blank.pdf", Page({}));
    fs::create_directory("folder.pdf");
    const std::string multi = Corpus("multicolumn.pdf");
    const std::string exportText = "<Commands><Command Name=\"Export Text\"/></Commands>";
    struct Case {
        const char* what;
        std::string input, body;
        const char* code;
        const char* message;
    } cases[] = {
        {"fields without Col", multi,
         "<Commands><Command Name=\"Add Fields\"><Field id=\"1\"/></Command></Commands>", "11",
         "Unable to read xml, <Col> tag missing for <Field>"},
        {"bbox without OID", multi, "<Commands><Command Name=\"Set Object BBox\"/></Commands>",
         "11", "\"OID>\" attribute missing for <Set BBox>"},
        {"links without gids", multi,
         "<Commands><Command Name=\"Export Text\"/><Command Name=\"Link Galleys\"><Links/>"
         "</Command></Commands>",
         "10", "gids missing from Link Galleys->Links"},
        {"para attribs on a page beyond", multi,
         "<Commands><Command Name=\"Set Para Attribs\" OID=\"J-B\"><LineIndex>0</LineIndex>"
         "</Command></Commands>",
         "19", "Page 10 out of range"},
        {"page size without PageNum", multi, "<Output/><DocumentInfo><PageSize/></DocumentInfo>",
         "11", "unable to read xml file, <PageNum> tag missing for <PageSize>"},
        {"text at a location without Y", multi,
         "<Output/><DocumentInfo><TextAtLocation><PageNum>1</PageNum><X>1</X></TextAtLocation>"
         "</DocumentInfo>",
         "11", "unable to read xml file, <Y> tag missing for <TextAtLocation>"},
        {"text at a page beyond", multi,
         "<Output/><DocumentInfo><TextAtLocation><PageNum>7</PageNum><X>1</X><Y>1</Y>"
         "</TextAtLocation></DocumentInfo>",
         "19", "Page 7 out of range"},
        {"save text without ParaID", multi,
         "<SaveText><Para><PageNum>1</PageNum><String>x</String></Para></SaveText>", "11",
         "unable to read xml file, <ParaID> tag missing for <Para>"},
        {"save text of an unknown paragraph", multi,
         "<SaveText><Para><PageNum>1</PageNum><ParaID>P9</ParaID><String>x</String></Para>"
         "</SaveText>",
         nullptr, ""},
        {"structure of a page beyond", multi,
         "<AddParagraphStructure><PageNum>4</PageNum></AddParagraphStructure>", "19",
         "Page 4 out of range"},
        {"line count on a blank page", "blank.pdf",
         "<Output><File>out.pdf</File><LineCount/></Output>", "15", "No Galleys on page 0"},
        {"size to a galley beyond", multi,
         "<Output><File>out.pdf</File><SizeToGalley GalleyNum=\"99\"/></Output>", "15",
         "Galley number 98 on page 0 does not exist"},
        {"an input that is no PDF", "notes.pdf", exportText, nullptr, ""},
        {"an input that is a folder", "folder.pdf", exportText, nullptr, ""},
        {"an input up the tree", "..", exportText, nullptr, ""},
        {"an input with a newline", "a&#10;b.pdf", exportText, "6", "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("out.pdf");
        std::string body = c.body;
        if (body.find("<Output") == std::string::npos)
            body = "<Output><File>out.pdf</File></Output>" + body;
        int status = Job("<ZadevOdediz><Input><File>" + c.input + "</File></Input>" + body +
                         "</ZadevOdediz>");
        ExpectRefused(status, c.code, c.message);
        for (const auto& e : fs::directory_iterator(".")) {
            const std::string name = e.path().filename();
            EXPECT_FALSE(name[0] == '.' || name.rfind("out", 0) == 0) << name;
        }
    }
}

// A NUL in the input's name is refused before anything is read.
TEST_F(TextJobTest, InputNameWithNul) {
    int status =
        Job("<ZadevOdediz><Input><File>a&#0;b.pdf</File></Input><Output><File>out.pdf"
            "</File></Output><Commands><Command Name=\"Export Text\"/></Commands>"
            "</ZadevOdediz>");
    EXPECT_NE(status, 0);
    EXPECT_FALSE(fs::exists("out.pdf"));
}

// ---------------------------------------------------------------------------
// Horizontal Flip

// The flipped page renders as the mirror image of the input's render: its
// shapes are mirrored and its text stands at the mirrored place (kept
// readable, so only the glyphs themselves differ). The page made here has
// a square and a line of text on its left.
TEST_F(TextJobTest, HorizontalFlipRendersMirrored) {
    PdfBuild page = onePage();
    page.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>";
    page.objects[4] =
        PdfBuild::stream("", "0 g 40 300 120 240 re f BT /F1 24 Tf 40 700 Td (Hello there) Tj ET");
    page.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    writeTextFile("left.pdf", page.classic());
    JobOK("left.pdf",
          "<Commands><Command Name=\"Horizontal Flip\"><StartPage>1</StartPage><EndPage>1"
          "</EndPage></Command></Commands>");
    const ProcResult in = pdfToPpm("left.pdf", {"-f", "1", "-l", "1", "-r", "36", "-gray"});
    const ProcResult flip = pdfToPpm("out.pdf", {"-f", "1", "-l", "1", "-r", "36", "-gray"});
    ASSERT_EQ(in.status, 0);
    ASSERT_EQ(flip.status, 0);
    auto load = [&](const char* name, int* w, int* h) {
        const std::string& bytes = name[0] == 'i' ? in.out : flip.out;
        int maxval = 0, consumed = 0;
        sscanf(bytes.c_str(), "P5 %d %d %d%n", w, h, &maxval, &consumed);
        return bytes.substr(size_t(consumed) + 1);
    };
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const std::string a = load("in.pgm", &w1, &h1), b = load("flip.pgm", &w2, &h2);
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    ASSERT_EQ(a.size(), size_t(w1) * size_t(h1));
    ASSERT_EQ(b.size(), a.size());
    double diff = 0, unflipped = 0;
    for (int y = 0; y < h1; y++)
        for (int x = 0; x < w1; x++) {
            const int p = static_cast<unsigned char>(a[size_t(y * w1 + x)]);
            diff += std::abs(p - static_cast<unsigned char>(b[size_t(y * w1 + (w1 - 1 - x))]));
            unflipped += std::abs(p - static_cast<unsigned char>(b[size_t(y * w1 + x)]));
        }
    EXPECT_LT(diff / a.size(), 3.0);
    EXPECT_GT(unflipped / a.size(), diff / a.size());  // the page did change
}

}  // namespace
