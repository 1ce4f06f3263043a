// Font commands and the font flight check run as whole jobs of the server
// program on corpus files and test-made files: the listings against
// pdffonts and fc-scan, previews, subsetting, consolidation, the check of
// a character set and refused settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/font/system/dpcharset.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "zadevodediz/commands/tscmd_fontcheck.h"

namespace {

namespace fs = std::filesystem;

// Serves two purposes: the listing and audit tests depend on its fonts (55 pdffonts rows), while
// the refusal and disc font tests just need an input that opens.
const std::string kGeo = "GeoTopo-komprimiert.pdf";

// Gives an absolute path into the source tree, for files the test itself reads. Jobs name the same
// folder through the relative link "resources" that SetUp makes.
std::string Resource(const std::string& name) {
    return std::string(ZV_SOURCE_DIR) + "/resources/" + name;
}

// A name without its six-letter subset tag.
std::string Untagged(const std::string& name) {
    // The tag is six capitals and a plus sign, and at least one character must follow it:
    // "ABCDEF+CMR10" gives "CMR10", while the seven characters "ABCDEF+" come back whole. The size
    // test also keeps name[6] in range for short names.
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return name.substr(7);
    return name;
}

// pdffonts' rows: name and type ("Type 1C", "Type 3" ...).
std::vector<std::pair<std::string, std::string>> PdfFonts(const std::string& path) {
    // Reads the table by fixed character columns, because a type such as "Type 1C" holds blanks
    // and can't be taken as one word. Rows keep pdffonts' order, and a font listed twice stays
    // twice, so the row count can be compared with a listing of font dictionaries.
    ProcResult r = procRun({"pdffonts", path});
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream lines(r.out);
    std::string line;
    // The first two lines are the column titles and the rule of dashes below them.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        // The type is cut from characters 37 to 53, so a shorter line is passed over before substr
        // could start beyond its end.
        if (line.size() < 55) continue;
        std::string name = line.substr(0, line.find(' '));
        std::string type = line.substr(37, 17);
        // Cuts the blanks that fill the column. For a column of blanks alone, find_last_not_of
        // gives npos, npos + 1 wraps to 0, and the type becomes empty.
        type.erase(type.find_last_not_of(' ') + 1);
        rows.emplace_back(name, type);
    }
    return rows;
}

// The emb column of pdffonts for each font name without its subset tag.
std::map<std::string, std::string> PdfFontsEmbedded(const std::string& path) {
    // Keyed by the untagged name, so two subsets of one font share an entry and the later row
    // wins. The values are spelled "true" and "false" to compare directly with the Status
    // attribute of a Check element.
    std::map<std::string, std::string> out;
    std::istringstream lines(procRun({"pdffonts", path}).out);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string one; words >> one;) w.push_back(one);
        if (w.size() < 6) continue;
        // Counts from the end of the row, because type and encoding take a varying number of
        // words. The last five words are emb, sub, uni and the two numbers of the object ID. In
        // "ABCDEF+CMR10 Type 1C WinAnsi yes yes no 12 0" there are nine words, so emb is w[4].
        out[Untagged(w[0])] = w[w.size() - 5] == "yes" ? "true" : "false";
    }
    return out;
}

// Follows ezxml's `next` links, which join siblings of the same name, so elements of other names
// in between are left out. A null parent gives an empty list, which lets calls be nested without a
// check at each step.
std::vector<EzxmlNode*> Children(EzxmlNode* e, const char* name) {
    std::vector<EzxmlNode*> out;
    for (EzxmlNode* c = e ? ezxml_child_named(e, name) : nullptr; c; c = c->next) out.push_back(c);
    return out;
}

std::string Text(EzxmlNode* e, const char* child) {
    const char* t = ChildText(e, child);
    return t ? t : "<none>";
}

// Works like Text for attributes, and also accepts a null element, so an absent element reads as
// an absent attribute.
std::string Attr(EzxmlNode* e, const char* name) {
    const char* a = e ? ezxml_attr_plain(e, name) : nullptr;
    return a ? a : "<none>";
}

// The Command elements of the result, in order.
std::vector<EzxmlNode*> Commands(const ResultDoc& doc) {
    // The order matters to the callers: they pair the results with the commands of the job by
    // index. Those that use at() get an exception, not a read past the end, when a result is
    // missing.
    return Children(doc.step("Commands"), "Command");
}

// A simple TrueType font of the program in object `file`, its descriptor in
// object `descriptor`.
std::string TrueTypeFont(const std::string& name, int descriptor, const std::string& extra = "") {
    // PDF wants LastChar - FirstChar + 1 widths, here 126 - 32 + 1 = 95, so the loop bounds and
    // the two numbers in the dictionary have to change together. `extra` is placed inside the
    // dictionary and must be written as PDF keys and values, such as " /KVUID (uidone)".
    std::string widths;
    for (int c = 32; c <= 126; c++) widths += "600 ";
    return "<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
           " /FirstChar 32 /LastChar 126 /Widths [" + widths +
           "] /Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(descriptor) + " 0 R" +
           extra + " >>";
}
// Refers to the font program by object number alone, so several descriptors can share one program,
// as those of TwoSubsets do.
std::string Descriptor(const std::string& name, int file) {
    return "<< /Type /FontDescriptor /FontName /" + name +
           " /Flags 32 /FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 "
           "/CapHeight 700 /StemV 80 /FontFile2 " +
           std::to_string(file) + " 0 R >>";
}

// One page whose line i is `lines[i]` shown in font /F<i> (object 10 + i);
// further objects (descriptors, programs) from 20 on as given.
std::string FontsPage(const std::vector<std::string>& fonts, const std::vector<std::string>& lines,
                      const std::map<int, std::string>& extra = {}) {
    // Objects 1 to 4 are the catalog, the page tree, the page and its content. Fonts start at 10
    // and the callers' own objects at 20, which leaves room for ten fonts before the numbers meet.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string resources, body;
    for (size_t i = 0; i < fonts.size(); i++) {
        b.objects[int(10 + i)] = fonts[i];
        resources += "/F" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    }
    for (size_t i = 0; i < lines.size(); i++)
        body += "BT /F" + std::to_string(i % fonts.size()) + " 24 Tf 72 " +
                std::to_string(700 - 40 * int(i)) + " Td (" + lines[i] + ") Tj ET\n";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << " +
        resources + ">> >> >>";
    b.objects[4] = PdfBuild::stream("", body);
    // Written last, so an entry of `extra` with a number used above replaces that object.
    for (const auto& [n, text] : extra) b.objects[n] = text;
    return b.classic();
}

// Two subsets of Liberation Sans with their own tags and unique ids.
std::string TwoSubsets() {
    // Both descriptors point to object 22, which holds the complete face. The fonts are subsets by
    // their tags alone, and that is why the listing test can expect more than 100 glyphs for each.
    const std::string program = readTextFile(Resource("fonts/LiberationSans-Regular.ttf"));
    const std::string file =
        PdfBuild::stream("/Length1 " + std::to_string(program.size()), program);
    return FontsPage({TrueTypeFont("ABCDEF+LiberationSans", 20, " /KVUID (uidone)"),
                      TrueTypeFont("GHIJKL+LiberationSans", 21, " /KVUID (uidtwo)")},
                     {"Hello", "World"},
                     {{20, Descriptor("ABCDEF+LiberationSans", 22)},
                      {21, Descriptor("GHIJKL+LiberationSans", 22)},
                      {22, file}});
}

// A Type 3 font whose glyphs are the codes 41, 42, 43 and 61.
std::string FourGlyphType3() {
    // One filled rectangle serves all four glyph names. The d1 operator gives the advance width
    // 500 and the bounding box, and the FontMatrix scales these by 0.001.
    const std::string glyph = PdfBuild::stream("", "500 0 0 0 400 600 d1 0 0 400 600 re f");
    return FontsPage({"<< /Type /Font /Subtype /Type3 /Name /Four /FontBBox [0 0 500 600] "
                      "/FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 /LastChar 97 /Widths [" +
                      [] {
                          std::string w;
                          // Makes 33 widths, one for each code from 65 to 97, although four of
                          // these codes have a glyph. The gap between 67 and 97 is what makes
                          // MappedCharactersWrittenAsRanges see two ranges.
                          for (int c = 65; c <= 97; c++) w += "500 ";
                          return w;
                      }() +
                      "] /Encoding << /Type /Encoding /Differences [65 /A /B /C 97 /a] >> "
                      "/CharProcs << /A 20 0 R /B 20 0 R /C 20 0 R /a 20 0 R >> >>"},
                     {"ABCa"}, {{20, glyph}});
}

// The FontFile2 stream bytes of the file (qpdf's view, filters undone).
std::string FontFile2Bytes(const std::string& path) {
    // Returns the first embedded TrueType program found, or an empty string if there is none, so
    // it suits files with a single such program. The filters are undone, so a comparison of sizes
    // measures the font program and not how well it was compressed.
    Json all = Json::parse(qpdfJson(path, {"--json-key=qpdf"}).out);
    // In qpdf's JSON the "qpdf" entry is an array of two: a header first, then the map of objects.
    const Json& objects = all["qpdf"].items.at(1);
    for (const auto& [key, object] : objects.members) {
        const Json& file = object["value"]["/FontFile2"];
        // Objects without the key, the font program's own stream among them, give an empty text
        // here and are passed over. A font descriptor gives a reference such as "22 0 R", from
        // which the next line takes "22".
        if (file.s.empty()) continue;
        std::string number = file.s.substr(0, file.s.find(' '));
        return procRun({"qpdf", "--show-object=" + number, "--filtered-stream-data", path}).out;
    }
    return "";
}

// Adds to the job fixture what the font tests share: the resource folder under a relative name, a
// job with one input and a fixed output name, and the check that the result is well-formed XML.
class FontJobTest : public AssembleJobTest {
protected:
    // The link is made in the current directory, after the base fixture is set up. Without it,
    // commands with <Path>resources/fonts</Path> would find no such folder.
    void SetUp() override {
        AssembleJobTest::SetUp();
        fs::create_directory_symlink(std::string(ZV_SOURCE_DIR) + "/resources", "resources");
    }
    // A job over the input with the commands (and optional Output steps).
    int FontJob(const std::string& input, const std::string& commands,
                const std::string& outputSteps = "") {
        // The output is out.pdf in each job, so a later job in the same test writes to the same
        // name. The arguments go into the XML unescaped: `commands` and `outputSteps` must be
        // well-formed, and `input` must not hold characters such as & or <.
        return Job("<ZadevOdediz><Input><File>" + input + "</File></Input><Output><File>out.pdf" +
                   "</File>" + outputSteps + "</Output><Commands>" + commands +
                   "</Commands></ZadevOdediz>");
    }
    // Looks at r.xml as the last job left it, so call it after each job whose result matters. It
    // uses EXPECT, so the test goes on and the later checks can still show what is wrong.
    void ExpectLintClean() {
        ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
    }
};

TEST_F(FontJobTest, DocFontsOfGeoTopoMatchPdffonts) {
    // The three commands differ only in the subsets attribute. "TRUE" in capitals is expected to
    // act like no attribute at all, which is why results 0 and 2 go through the same checks below.
    ASSERT_EQ(FontJob(Corpus(kGeo),
                      "<Command Name=\"Doc Fonts\"/>"
                      "<Command Name=\"Doc Fonts\" subsets=\"true\"/>"
                      "<Command Name=\"Doc Fonts\" subsets=\"TRUE\"/>"),
              0)
        << text;
    ExpectLintClean();
    const auto rows = PdfFonts(Corpus(kGeo));
    // Fixes the row count of the corpus file first. If the file or the layout of pdffonts changed,
    // the test stops here and not in a confusing comparison of names.
    ASSERT_EQ(rows.size(), 55u);
    std::set<std::string> expected;
    // The nameless row is left out on this side, and the Type 3 font is left out of `names` on the
    // other, so the two sets cover the same fonts.
    for (const auto& [name, type] : rows)
        if (name != "[none]") expected.insert(Untagged(name));
    const std::vector<EzxmlNode*> commands = Commands(*result);
    ASSERT_EQ(commands.size(), 3u) << text;
    for (EzxmlNode* plain : {commands[0], commands[2]}) {
        // Subsets of one font are merged in the plain listing, so 47 entries stand for the 55 font
        // dictionaries.
        EXPECT_EQ(Attr(plain, "numFonts"), "47");
        std::set<std::string> names;
        int type3 = 0;
        for (EzxmlNode* f : Children(plain, "Font")) {
            const std::string type = Text(f, "Type");
            if (type == "Type 3") {
                type3++;
                continue;
            }
            EXPECT_EQ(type, "Type 1 compact") << Text(f, "Name");
            names.insert(Text(f, "Name"));
            // Glyph counts belong to the listing of subsets; the plain listing must not carry
            // them.
            EXPECT_EQ(ezxml_child_named(f, "GlyphCount"), nullptr);
        }
        EXPECT_EQ(type3, 1);
        EXPECT_EQ(names, expected);
    }
    // subsets="true": every font dictionary, embedded, with its glyphs.
    const std::vector<EzxmlNode*> all = Children(commands[1], "Font");
    EXPECT_EQ(all.size(), 55u);
    EXPECT_EQ(Attr(commands[1], "numFonts"), "55");
    for (EzxmlNode* f : all) {
        EXPECT_EQ(Text(f, "Embedded"), "True") << Text(f, "Name");
        EXPECT_GT(std::stoi(Text(f, "GlyphCount")), 0) << Text(f, "Name");
    }
}

TEST_F(FontJobTest, TwoSubsetsOfOneFontListedByOption) {
    writeTextFile("two.pdf", TwoSubsets());
    // One file is listed in four ways: merged by untagged name, by uid, by tagged name, and merged
    // with the mapped characters. Here uids="TRUE" takes effect in capitals, unlike subsets in the
    // GeoTopo test.
    ASSERT_EQ(FontJob("two.pdf",
                      "<Command Name=\"Doc Fonts\"/>"
                      "<Command Name=\"Doc Fonts\" uids=\"TRUE\"/>"
                      "<Command Name=\"Doc Fonts\" subsets=\"true\"/>"
                      "<Command Name=\"Doc Fonts\" ListChars=\"true\"/>"),
              0)
        << text;
    ExpectLintClean();
    const std::vector<EzxmlNode*> commands = Commands(*result);
    ASSERT_EQ(commands.size(), 4u) << text;

    const std::vector<EzxmlNode*> merged = Children(commands[0], "Font");
    // The two fonts differ in tag and uid alone, so the plain listing must show one entry under
    // the name without a tag.
    ASSERT_EQ(merged.size(), 1u) << text;
    EXPECT_EQ(Text(merged[0], "Name"), "LiberationSans");
    EXPECT_EQ(Text(merged[0], "Type"), "Truetype");

    std::set<std::string> uids;
    for (EzxmlNode* f : Children(commands[1], "Font")) uids.insert(Text(f, "uid"));
    EXPECT_EQ(uids, (std::set<std::string>{"uidone", "uidtwo"})) << text;

    std::set<std::string> full;
    for (EzxmlNode* f : Children(commands[2], "Font")) {
        full.insert(Text(f, "Name"));
        EXPECT_EQ(Text(f, "Embedded"), "True");
        // The page shows just a few letters and the font dictionary covers 95 codes, so a count
        // above 100 can only come from the embedded program.
        EXPECT_GT(std::stoi(Text(f, "GlyphCount")), 100);
    }
    EXPECT_EQ(full, (std::set<std::string>{"ABCDEF+LiberationSans", "GHIJKL+LiberationSans"}));

    const std::vector<EzxmlNode*> chars = Children(commands[3], "Font");
    ASSERT_EQ(chars.size(), 1u) << text;
    const std::string mapped = Text(chars[0], "MappedChars");
    // Tests how the list begins, not the whole of it: the first range is hexadecimal 20 to 7E,
    // which is 32 to 126, the FirstChar and LastChar of the font. The blank after 7E is part of
    // the match, so more must follow.
    EXPECT_EQ(mapped.rfind("20 7E ", 0), 0u) << mapped;
}

TEST_F(FontJobTest, MappedCharactersWrittenAsRanges) {
    writeTextFile("four.pdf", FourGlyphType3());
    ASSERT_EQ(FontJob("four.pdf", "<Command Name=\"Doc Fonts\" ListChars=\"true\"/>"), 0) << text;
    ExpectLintClean();
    const std::vector<EzxmlNode*> fonts = Children(Commands(*result).at(0), "Font");
    ASSERT_EQ(fonts.size(), 1u) << text;
    EXPECT_EQ(Text(fonts[0], "Type"), "Type 3");
    // The list is made of pairs, first and last code in hexadecimal. Codes 65 to 67 give "41 43",
    // and the single code 97 gives "61 61", so a lone character still takes two numbers.
    EXPECT_EQ(Text(fonts[0], "MappedChars"), "41 43 61 61");
}

TEST_F(FontJobTest, RefusedInputsNameTheirFault) {
    // These two serve both as input and as character set in the cases below: one exists but is no
    // PDF, the other has a PDF's name but is a folder.
    writeTextFile("notpdf.pdf", "plain text");
    fs::create_directory("folder.pdf");
    // Rows with a null code and an empty message fix no particular error, just that the job is
    // refused. Several messages are fragments, such as "control character", so that the wording
    // around them may vary.
    const struct {
        const char* name;
        std::string input;
        std::string commands;
        const char* code;
        const char* message;
    } cases[] = {
        {"no Name", Corpus("002-trivial-libre-office-writer.pdf"),
         "<Command Name=\"SubsetDocFonts\"><Font><UID>None</UID></Font></Command>", "11",
         "Unable to read xml, \"Name\" attribute missing for <SubsetDocFonts>"},
        {"no UID", Corpus("002-trivial-libre-office-writer.pdf"),
         "<Command Name=\"SubsetDocFonts\"><Font><Name>DejaVuSans</Name></Font></Command>", "11",
         "Unable to read xml, \"UID\" attribute missing for <SubsetDocFonts>"},
        {"no Height", Corpus(kGeo),
         "<Command Name=\"Disc Fonts\"><Path>resources/fonts</Path><RenderFontPreview>"
         "<Path>pv</Path><Width>400</Width></RenderFontPreview></Command>",
         "11", "Unable to read xml file, <Height> tag missing for <RenderFontPreview>"},
        {"no Width", Corpus(kGeo),
         "<Command Name=\"Disc Fonts\"><RenderFontPreview><Height>100</Height>"
         "</RenderFontPreview></Command>",
         "11", "Unable to read xml file, <Width> tag missing for <RenderFontPreview>"},
        {"preview folder with a newline", Corpus(kGeo),
         "<Command Name=\"Disc Fonts\"><Path>resources/fonts</Path><RenderFontPreview>"
         "<Path>p&#10;v</Path><Width>40</Width><Height>10</Height></RenderFontPreview></Command>",
         "6", "control character"},
        {"font folder that does not exist", Corpus(kGeo),
         "<Command Name=\"Disc Fonts\"><Path>no/such/folder</Path></Command>", "5", ""},
        {"no CharsetPDF", Corpus(kGeo), "<Command Name=\"Font Check\"><Fonts/></Command>", "12",
         "Charset PDF Not Supplied"},
        {"missing charset file", Corpus(kGeo),
         "<Command Name=\"Font Check\"><Fonts CharsetPDF=\"x.pdf\"/></Command>", "15",
         "Charset PDF \"x.pdf\" does not exist"},
        {"charset is a folder", Corpus(kGeo),
         "<Command Name=\"Font Check\"><Fonts CharsetPDF=\"folder.pdf\"/></Command>", "15",
         "Charset PDF \"folder.pdf\" is a folder"},
        {"charset with a newline", Corpus(kGeo),
         "<Command Name=\"Font Check\"><Fonts CharsetPDF=\"a&#10;b.pdf\"/></Command>", "6",
         "control character"},
        {"charset that is no PDF", Corpus(kGeo),
         "<Command Name=\"Font Check\"><Fonts CharsetPDF=\"notpdf.pdf\"/></Command>", nullptr, ""},
        {"climbing charset path", Corpus(kGeo),
         "<Command Name=\"Font Check\"><Fonts CharsetPDF=\"../../no.pdf\"/></Command>", "15",
         "does not exist"},
        {"input that is no PDF", "notpdf.pdf", "<Command Name=\"Doc Fonts\"/>", nullptr, ""},
        {"input that is a folder", "folder.pdf", "<Command Name=\"UniGidMaps\"/>", nullptr, ""},
        {"input that does not exist", "none.pdf", "<Command Name=\"Font Check\"/>", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the output name first, so that the check after the job speaks of this case and
        // not of a file left by an earlier one.
        fs::remove("out.pdf");
        ExpectRefused(FontJob(c.input, c.commands), c.code, c.message);
        EXPECT_FALSE(fs::exists("out.pdf"));
        // A refused job must not leave a temporary preview file behind in the working folder.
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string().find(".preview-"), std::string::npos);
    }
    // The case without <Height> names pv as its preview folder. Its settings must be refused
    // before that folder is made.
    EXPECT_FALSE(fs::exists("pv"));
}

// fc-scan's names of a font file: PostScript and full names.
std::set<std::string> FcNames(const std::string& path) {
    // Both names are gathered because the listing may use either of them for a face. fc-scan
    // separates several full names of one face by commas, hence the split, and the set drops names
    // that occur twice.
    std::set<std::string> names;
    for (const char* format : {"%{postscriptname}", "%{fullname}"}) {
        std::string out = procRun({"fc-scan", "--format", format, path}).out;
        std::istringstream parts(out);
        for (std::string n; std::getline(parts, n, ',');)
            if (!n.empty()) names.insert(n);
    }
    return names;
}

TEST_F(FontJobTest, DiscFontsListTheFacesOfTheFirstFolder) {
    // The names to compare with come from fc-scan, so without that program the test is skipped and
    // doesn't fail.
    if (procRun({"fc-scan", "--version"}).status != 0) GTEST_SKIP() << "fc-scan not installed";
    fs::create_directory("other");
    // The copy has a file name that doesn't occur in resources/fonts. If the second command listed
    // its second folder as well, "Other.ttf" would turn up and fail the lookup in `faces`.
    fs::copy_file(Resource("fonts/LiberationMono-Regular.ttf"), "other/Other.ttf");
    ASSERT_EQ(FontJob(Corpus(kGeo),
                      "<Command Name=\"Disc Fonts\"><Path>resources/fonts</Path>"
                      "</Command>"
                      "<Command Name=\"Disc Fonts\"><Path>resources/fonts</Path>"
                      "<Path>other</Path></Command>"),
              0)
        << text;
    ExpectLintClean();
    std::map<std::string, std::set<std::string>> faces;  // file name -> fc-scan names
    for (const auto& e : fs::directory_iterator(Resource("fonts"))) {
        const std::string ext = e.path().extension().string();
        // Other files in the folder, licence texts for example, are not expected in the listing.
        if (ext == ".ttf" || ext == ".otf") faces[e.path().filename().string()] = FcNames(e.path());
    }
    ASSERT_FALSE(faces.empty());
    const std::vector<EzxmlNode*> commands = Commands(*result);
    ASSERT_EQ(commands.size(), 2u);
    for (EzxmlNode* command : commands) {
        std::map<std::string, int> seen;
        for (EzxmlNode* f : Children(command, "Font")) {
            const std::string path = Text(f, "Path");
            seen[path]++;
            ASSERT_TRUE(faces.count(path)) << path << text;
            // The Path chooses the file and the Name must be one that fc-scan gives for that same
            // file, so a mix-up of two faces is caught even if both names are valid.
            EXPECT_TRUE(faces[path].count(Text(f, "Name"))) << Text(f, "Name") << " " << path;
            EXPECT_GT(std::stoi(Text(f, "GlyphCount")), 0);
        }
        // Together with the count of one per path below, this shows that no file is left out and
        // none is listed twice.
        EXPECT_EQ(seen.size(), faces.size()) << text;
        for (const auto& [path, n] : seen) EXPECT_EQ(n, 1) << path;
    }
    std::vector<std::string> folders;
    for (EzxmlNode* p : Children(ezxml_child_named(commands[1], "SystemFonts"), "path"))
        folders.push_back(p->txt);
    // Both folders are reported in their given order, although the fonts come from the first
    // alone.
    EXPECT_EQ(folders, (std::vector<std::string>{"resources/fonts", "other"}));

    // The program's -f lists the configured folder the same way.
    ProcResult dump = runServer({"-c", "server.cfg", "-f", "-l", "f.xml"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(procRun({"xmllint", "--noout", "f.xml"}).status, 0);
    const std::string fText = readTextFile("f.xml");
    // Drops the first line of the file before parsing. If there were no line break, find would
    // give npos, npos + 1 is 0, and the whole text would be kept.
    ResultDoc fDoc(fText.substr(fText.find('\n') + 1));
    ASSERT_TRUE(fDoc.ok()) << fText;
    EzxmlNode* system = FindNamed(fDoc.root(), "SystemFonts");
    ASSERT_NE(system, nullptr) << fText;
    std::set<std::string> listed;
    // The Font elements are siblings of SystemFonts, so they are reached through its parent.
    for (EzxmlNode* f : Children(system->parent, "Font")) listed.insert(Text(f, "Path"));
    std::set<std::string> files;
    for (const auto& [path, names] : faces) files.insert(path);
    EXPECT_EQ(listed, files) << fText;
}

TEST_F(FontJobTest, PreviewsArePngsMadeOnce) {
    fs::create_directory("faces");
    fs::copy_file(Resource("fonts/LiberationSans-Regular.ttf"), "faces/Sans.ttf");
    fs::copy_file(Resource("fonts/LiberationSerif-Bold.ttf"), "faces/Serif.ttf");
    // The same command is run twice: the first run makes the images, the second must leave them
    // untouched.
    const std::string command =
        "<Command Name=\"Disc Fonts\"><Path>./faces</Path><RenderFontPreview><Path>pv</Path>"
        "<Width>400</Width><Height>100</Height></RenderFontPreview></Command>";
    ASSERT_EQ(FontJob(Corpus(kGeo), command), 0) << text;
    ExpectLintClean();
    std::map<std::string, struct timespec> made;
    for (const auto& e : fs::directory_iterator("pv")) {
        const std::string png = readTextFile(e.path());
        // A PNG begins with 8 signature bytes, then the IHDR chunk with 4 bytes of length and 4 of
        // type, then 4 bytes each of width and height. That makes 24 bytes, the least needed for
        // the reads at 16 and 20.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
        // PNG numbers are big-endian: the bytes 00 00 01 90 give 256 + 144 = 400. The step through
        // uint8_t matters where char is signed, since a byte of 80 hexadecimal or more would
        // otherwise spread its sign bit over the higher bytes.
        auto be = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be(16), 400u);
        EXPECT_EQ(be(20), 100u);
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        made[e.path().filename().string()] = st.st_mtim;
    }
    EXPECT_EQ(made.size(), 2u);
    // The image is named after the face, blank included, and not after the file Sans.ttf it came
    // from.
    EXPECT_TRUE(made.count("Liberation Sans.png"));
    ASSERT_EQ(FontJob(Corpus(kGeo), command), 0) << text;
    for (const auto& [name, when] : made) {
        struct stat st {};
        ASSERT_EQ(stat(("pv/" + name).c_str(), &st), 0);
        // Seconds and nanoseconds are both compared, because two jobs can easily run within the
        // same second.
        EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec) << name;
    }
}

// A copy of a TrueType face whose name table calls it `name` in every
// record (the same length as the original's longest names is not needed:
// only Macintosh Roman and Windows records are rewritten in place, padded).
std::string RenamedFace(const std::string& program, const std::string& name) {
    // Works on a copy and keeps its length. Strings are overwritten inside their old space, so no
    // offset in the font needs to change.
    std::string out = program;
    auto u16 = [&](size_t at) { return unsigned(uint8_t(out[at])) << 8 | uint8_t(out[at + 1]); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) << 16 | u16(at + 2); };
    const unsigned tables = u16(4);
    for (unsigned t = 0; t < tables; t++) {
        // The table directory starts after a 12-byte header and has 16 bytes for each table: tag,
        // checksum, offset and length. The offset is therefore at rec + 8.
        const size_t rec = 12 + 16 * size_t(t);
        if (out.compare(rec, 4, "name") != 0) continue;
        const size_t base = u32(rec + 8);
        const unsigned count = u16(base + 2), strings = u16(base + 4);
        for (unsigned r = 0; r < count; r++) {
            // The name table has 6 bytes of header and then 12 bytes for each record: platform at
            // 0, name id at 6, length at 8 and offset at 10. String offsets count from the start
            // of the string area, which itself is relative to the table.
            const size_t nr = base + 6 + 12 * size_t(r);
            const unsigned platform = u16(nr), id = u16(nr + 6), length = u16(nr + 8),
                           offset = u16(nr + 10);
            if (id != 1 && id != 4 && id != 6) continue;
            const size_t at = base + strings + offset;
            std::string encoded;
            for (char c : name) {
                // Platforms 0 and 3 store UTF-16BE, so a zero byte goes before each character.
                // "../x" takes 8 bytes there and 4 in a Macintosh record. This holds for ASCII
                // names only.
                if (platform == 3 || platform == 0) encoded += '\0';
                encoded += c;
            }
            // A name that doesn't fit leaves the record with its old text, so `name` must be no
            // longer than the names it is meant to replace.
            if (encoded.size() > length) continue;
            // Padding with blanks keeps the record's length.
            while (encoded.size() < length) {
                if (platform == 3 || platform == 0) encoded += '\0';
                encoded += ' ';
            }
            out.replace(at, length, encoded);
        }
    }
    return out;
}

TEST_F(FontJobTest, PreviewOfAClimbingFontNameStaysInItsFolder) {
    // A face named "../x" is a hidden (system-private) face to the installed
    // list and is not listed; one whose name climbs after its first letter
    // is, and its image lands inside the preview folder.
    fs::create_directory("faces");
    const std::string sans = readTextFile(Resource("fonts/LiberationSans-Regular.ttf"));
    writeTextFile("faces/Hidden.ttf", RenamedFace(sans, "../x"));
    writeTextFile("faces/Climb.ttf", RenamedFace(sans, "y/../../z"));
    ASSERT_EQ(FontJob(Corpus(kGeo),
                      "<Command Name=\"Disc Fonts\"><Path>./faces</Path><RenderFontPreview>"
                      "<Path>pv/inner</Path><Width>60</Width><Height>20</Height>"
                      "</RenderFontPreview></Command>"),
              0)
        << text;
    ExpectLintClean();
    ASSERT_TRUE(fs::is_directory("pv/inner")) << text;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator("pv/inner")) files.push_back(e.path().filename());
    // Two faces were put into the folder, and a single image shows that the hidden one was not
    // listed.
    ASSERT_EQ(files.size(), 1u) << text;
    // The slashes have become underscores while the dots remain. The comparison covers just the
    // beginning, because the blanks that RenamedFace adds may follow before the extension.
    EXPECT_EQ(files[0].rfind("y_.._.._z", 0), 0u) << files[0];
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".png");
    // Used as a path, the face name would lead from pv/inner/y/../../z to pv/z, so the parent
    // folder is searched as well as the working folder and the font folder.
    for (const char* outside : {"pv", ".", "faces"})
        for (const auto& e : fs::directory_iterator(outside))
            EXPECT_NE(e.path().extension(), ".png") << e.path();
}

TEST_F(FontJobTest, SubsetDocFontsCutsTheProgramDown) {
    const std::string input = Corpus("002-trivial-libre-office-writer.pdf");
    const size_t before = FontFile2Bytes(input).size();
    // Makes sure that the input has an embedded program of some size, since the comparison with
    // `after` would mean nothing otherwise.
    ASSERT_GT(before, 1000u);
    ASSERT_EQ(FontJob(input,
                      "<Command Name=\"SubsetDocFonts\"><Font><Name>DejaVuSans</Name>"
                      "<UID>None</UID><CharMap>65-90</CharMap></Font></Command>"),
              0)
        << text;
    ExpectLintClean();
    // CleanName repeats the UID given in the command, here the word "None". In the next test it is
    // "uidone".
    EXPECT_EQ(Text(ezxml_child_named(Commands(*result).at(0), "Font"), "CleanName"), "None")
        << text;
    const std::string after = FontFile2Bytes("out.pdf");
    // Being smaller is not enough: a program that was lost altogether would also pass the size
    // comparison below.
    EXPECT_GT(after.size(), 0u);
    EXPECT_LT(after.size(), before);
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0) << qpdfCheck("out.pdf").out;
    const auto fonts = PdfFonts("out.pdf");
    ASSERT_FALSE(fonts.empty());
    ProcResult listing = procRun({"pdffonts", "out.pdf"});
    EXPECT_NE(listing.out.find("DejaVuSans"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find(" yes "), std::string::npos) << listing.out;

    // CharMap None: the program stays as it was and nothing is reported.
    ASSERT_EQ(FontJob(input,
                      "<Command Name=\"SubsetDocFonts\"><Font><Name>DejaVuSans</Name>"
                      "<UID>None</UID><CharMap>None</CharMap></Font></Command>"),
              0)
        << text;
    // With nothing cut, the result holds no CleanName at all, which differs from the first job,
    // where it holds the text "None".
    EXPECT_EQ(FindNamed(result->root(), "CleanName"), nullptr) << text;
    // Compares the program bytes and not the files, since the saved PDF may be written differently
    // around an unchanged font.
    EXPECT_EQ(FontFile2Bytes("out.pdf"), FontFile2Bytes(input));
}

TEST_F(FontJobTest, SubsetDocFontsCutsAWholeFaceDown) {
    const std::string program = readTextFile(Resource("fonts/LiberationSans-Regular.ttf"));
    // Unlike the corpus file, this one embeds a complete face without a subset tag, so the name is
    // given plain and the font is picked by its KVUID.
    writeTextFile(
        "whole.pdf",
        FontsPage({TrueTypeFont("LiberationSans", 20, " /KVUID (uidone)")}, {"Hello"},
                  {{20, Descriptor("LiberationSans", 21)},
                   {21, PdfBuild::stream("/Length1 " + std::to_string(program.size()), program)}}));
    ASSERT_EQ(FontJob("whole.pdf",
                      "<Command Name=\"SubsetDocFonts\"><Font><Name>LiberationSans"
                      "</Name><UID>uidone</UID><CharMap>65-90</CharMap></Font>"
                      "</Command>"),
              0)
        << text;
    ExpectLintClean();
    EXPECT_EQ(Text(ezxml_child_named(Commands(*result).at(0), "Font"), "CleanName"), "uidone");
    const size_t after = FontFile2Bytes("out.pdf").size();
    EXPECT_GT(after, 0u);
    // The remaining program must be less than a quarter of the face, so a cut that drops just a
    // few tables doesn't pass.
    EXPECT_LT(after * 4, program.size());
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0) << qpdfCheck("out.pdf").out;
    // The page text must still be readable after the cut.
    EXPECT_NE(pdfToText("out.pdf").out.find("Hello"), std::string::npos);
}

TEST_F(FontJobTest, UniGidMapGivenIsReportedBack) {
    writeTextFile("two.pdf", TwoSubsets());
    // The two commands run in one job: the first hands over a map for one of the two subsets, and
    // the second must report it from what the job holds by then.
    ASSERT_EQ(FontJob("two.pdf",
                      "<Command Name=\"SubsetDocFonts\"><Font><Name>ABCDEF+LiberationSans</Name>"
                      "<UID>uidone</UID><CharMap>72-26</CharMap><UniGidMap>41:24:41</UniGidMap>"
                      "</Font></Command><Command Name=\"UniGidMaps\"/>"),
              0)
        << text;
    ExpectLintClean();
    const std::vector<EzxmlNode*> maps = Children(Commands(*result).at(1), "UniGidMap");
    // The second subset was given no map, so a single entry is expected for the two fonts of the
    // file.
    ASSERT_EQ(maps.size(), 1u) << text;
    // The blank at the end is part of the written form, which ends an entry with a separator.
    EXPECT_STREQ(maps[0]->txt, "41:24:41 ");
    EXPECT_EQ(Attr(maps[0], "uid"), "uidone");
    EXPECT_NE(Attr(maps[0], "font").find("LiberationSans"), std::string::npos);
}

// A page of Helvetica text "A", "ä" and "€" (WinAnsi codes).
std::string CharsetPdf() {
    // The doubled backslashes reach the PDF as octal escapes: \344 is hexadecimal E4, "ä" in
    // WinAnsi, and \200 is hexadecimal 80, the euro sign.
    return FontsPage({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                      "/WinAnsiEncoding >>"},
                     {"A\\344\\200"});
}

TEST_F(FontJobTest, FontCheckOfGeoTopoAgainstACharacterSet) {
    writeTextFile("charset.pdf", CharsetPdf());
    // The same settings go to the command and to the Output step, so that their two results can be
    // compared at the end.
    const std::string settings = "<Fonts CharsetPDF=\"charset.pdf\" BoldItalic=\"false\"/>";
    ASSERT_EQ(FontJob(Corpus(kGeo),
                      "<Command Name=\"Font Check\">" + settings + "<ColourSpace/></Command>",
                      "<FontCheck>" + settings + "<ColourSpace/></FontCheck>"),
              0)
        << text;
    ExpectLintClean();
    EzxmlNode* command = Commands(*result).at(0);
    EXPECT_EQ(Text(command, "Status"), "OK");
    EzxmlNode* fonts = ezxml_child_named(command, "Fonts");
    ASSERT_NE(fonts, nullptr) << text;
    EXPECT_EQ(Attr(fonts, "BoldItalic"), "false");
    const std::vector<EzxmlNode*> audited = Children(fonts, "Font");
    ASSERT_FALSE(audited.empty()) << text;
    int lackingEuro = 0;
    for (EzxmlNode* f : audited) {
        std::map<std::string, EzxmlNode*> checks;
        for (EzxmlNode* c : Children(f, "Check")) checks[Attr(c, "Name")] = c;
        // The map is keyed by check name, so a size of six means six different checks and not one
        // repeated.
        ASSERT_EQ(checks.size(), 6u) << Attr(f, "Name");
        EXPECT_EQ(Attr(checks["Embedded"], "Status"), "true") << Attr(f, "Name");
        EXPECT_EQ(Attr(checks["ToUnicodeMapping"], "Status"), "false") << Attr(f, "Name");
        // The same limit of 255 bytes is tested directly on tsJoinNames in FontCheckListTest.
        EXPECT_LE(strlen(checks["ToUnicodeMapping"]->txt), 255u);
        // Status "true" of this check means that characters are missing, and its text lists them
        // in UTF-8. At least one font of the file must lack the euro sign of the character set.
        if (Attr(checks["MissingChars"], "Status") == "true" &&
            std::string(checks["MissingChars"]->txt).find("€") != std::string::npos)
            lackingEuro++;
    }
    EXPECT_GT(lackingEuro, 0) << text;
    std::vector<std::string> spaces;
    for (EzxmlNode* s : Children(command, "ColourSpace")) spaces.push_back(s->txt);
    EXPECT_FALSE(spaces.empty()) << text;
    for (const std::string& s : spaces)
        EXPECT_NE(std::string("Gray RGB CMYK CalGray CalRGB Lab ICCBased Separation DeviceN "
                              "Indexed Pattern")
                      .find(s),
                  std::string::npos)
            << s;

    // The Output step writes the same under Output.
    EzxmlNode* step = FindNamed(result->step("Output"), "FontCheck");
    ASSERT_NE(step, nullptr) << text;
    // Compares the numbers of fonts and colour spaces with those of the command; the details were
    // checked above.
    EXPECT_EQ(Children(ezxml_child_named(step, "Fonts"), "Font").size(), audited.size());
    EXPECT_EQ(Children(step, "ColourSpace").size(), spaces.size());
    EXPECT_TRUE(fs::exists("out.pdf"));
}

// "Embedded" says what pdffonts' emb column says, font by font: a standard
// font read through built-in metrics is not embedded.
TEST_F(FontJobTest, FontCheckEmbeddedAgreesWithPdffonts) {
    writeTextFile("charset.pdf", CharsetPdf());
    const std::string program = readTextFile(Resource("fonts/LiberationSans-Regular.ttf"));
    writeTextFile(
        "mixed.pdf",
        FontsPage({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                   "/WinAnsiEncoding >>",
                   TrueTypeFont("LiberationSans", 20)},
                  {"Hello", "World"},
                  {{20, Descriptor("LiberationSans", 21)},
                   {21, PdfBuild::stream("/Length1 " + std::to_string(program.size()), program)}}));
    // The expected values are written out by hand and also compared with pdffonts, so an error
    // that both programs shared would still show. In the second case charset.pdf is input and
    // character set at once.
    const struct {
        const char* name;
        std::string file;
        std::map<std::string, std::string> embedded;
    } cases[] = {
        {"unembedded Helvetica beside embedded Liberation Sans",
         "mixed.pdf",
         {{"Helvetica", "false"}, {"LiberationSans", "true"}}},
        {"a standard font alone", "charset.pdf", {{"Helvetica", "false"}}},
        {"an embedded TrueType subset",
         Corpus("002-trivial-libre-office-writer.pdf"),
         {{"DejaVuSans", "true"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(FontJob(c.file,
                          "<Command Name=\"Font Check\"><Fonts CharsetPDF=\"charset.pdf\"/>"
                          "</Command>"),
                  0)
            << text;
        ExpectLintClean();
        // Keyed by the reported font name. PdfFontsEmbedded takes the subset tags off, so the two
        // maps agree only if the check reports names without tags as well.
        std::map<std::string, std::string> got;
        for (EzxmlNode* f : Children(FindNamed(result->root(), "Fonts"), "Font"))
            for (EzxmlNode* check : Children(f, "Check"))
                if (Attr(check, "Name") == "Embedded") got[Attr(f, "Name")] = Attr(check, "Status");
        EXPECT_EQ(got, c.embedded) << text;
        EXPECT_EQ(got, PdfFontsEmbedded(c.file)) << pdfFonts(c.file).out;
    }
}

TEST_F(FontJobTest, FontCheckOfTokenFields) {
    writeTextFile("charset.pdf", CharsetPdf());
    // FontsPage shows line i in font i, so [first] is set in Helvetica and [second] in
    // Times-Roman. The fields thus differ in their fonts, which the count of used fonts relies on.
    writeTextFile("tokens.pdf",
                  FontsPage({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                             "/WinAnsiEncoding >>",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding "
                             "/WinAnsiEncoding >>"},
                            {"Dear [first],", "from [second]."}));
    ASSERT_EQ(FontJob("tokens.pdf",
                      "<Command Name=\"Font Check\"><Fonts CharsetPDF=\"charset.pdf\" "
                      "Fields=\"t\" StartToken=\"[\" EndToken=\"]\"/></Command>"),
              0)
        << text;
    ExpectLintClean();
    EzxmlNode* fonts = FindNamed(result->root(), "Fonts");
    ASSERT_NE(fonts, nullptr) << text;
    EXPECT_EQ(Attr(fonts, "StartToken"), "[");
    EXPECT_EQ(Attr(fonts, "EndToken"), "]");
    EXPECT_EQ(Attr(fonts, "Fields"), "t");
    // "Fields" occurs twice in the result: as the attribute, which repeats the setting, and as a
    // child element with the joined field names.
    ASSERT_NE(ezxml_child_named(fonts, "Fields"), nullptr) << text;
    const std::vector<EzxmlNode*> fields = Children(fonts, "Field");
    ASSERT_EQ(fields.size(), 2u) << text;
    std::set<std::string> used;
    std::string names;
    for (EzxmlNode* f : fields) {
        // The names are gathered into one text and searched, so the test depends neither on the
        // order of the fields nor on whether a name includes its tokens.
        names += Text(f, "Name") + " ";
        for (EzxmlNode* font : Children(f, "Font")) used.insert(font->txt);
    }
    EXPECT_NE(names.find("first"), std::string::npos) << names;
    EXPECT_NE(names.find("second"), std::string::npos) << names;
    // Each field is in one font of its own, so two different names must come together over both
    // fields.
    EXPECT_EQ(used.size(), 2u) << text;
    EXPECT_NE(Text(fonts, "Fields").find("first"), std::string::npos) << text;
}

// A join of two TeX files holds two Type 1 subsets of CMR10: they become one
// font holding the glyphs of both, and every page reads and draws as
// before.
TEST_F(FontJobTest, ConsolidateFontsMergesTwoType1Subsets) {
    ASSERT_EQ(procRun({"qpdf", "--empty", "--pages", Corpus("pdflatex-4-pages.pdf"),
                       Corpus("pdflatex-outline.pdf"), "--", "joined.pdf"})
                  .status,
              0);
    // Counts font rows by untagged name, adding the comparison's 0 or 1 for each. Subsets of one
    // font with different tags are counted separately, which is what the merge is measured by.
    auto cmr10 = [](const std::string& path) {
        int n = 0;
        for (const auto& [name, type] : PdfFonts(path)) n += Untagged(name) == "CMR10";
        return n;
    };
    // Joining the files must leave both subsets in place, or there would be nothing to merge.
    ASSERT_EQ(cmr10("joined.pdf"), 2);
    ASSERT_EQ(
        FontJob("joined.pdf", "<Command Name=\"ConsolidateFonts\"><Font>CMR10</Font></Command>"), 0)
        << text;
    ExpectLintClean();
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0) << qpdfCheck("out.pdf").out;
    EXPECT_EQ(cmr10("out.pdf"), 1) << pdfFonts("out.pdf").out;
    EXPECT_EQ(PdfFontsEmbedded("out.pdf")["CMR10"], "true") << pdfFonts("out.pdf").out;
    // Exactly one row fewer: the two CMR10 rows became one, and the number of the other fonts is
    // unchanged.
    EXPECT_EQ(PdfFonts("out.pdf").size(), PdfFonts("joined.pdf").size() - 1);
    const int pages = PageCount("joined.pdf");
    ASSERT_GT(pages, 4);
    ASSERT_EQ(PageCount("out.pdf"), pages);
    for (int page = 1; page <= pages; page++) {
        // -f and -l with the same number make pdftotext read a single page, so a difference is
        // reported with its page.
        const std::vector<std::string> one = {"-f", std::to_string(page), "-l",
                                              std::to_string(page)};
        const std::string before = pdfToText("joined.pdf", one).out;
        EXPECT_FALSE(before.empty()) << page;
        EXPECT_EQ(pdfToText("out.pdf", one).out, before) << "page " << page;
    }
    // The merged program draws every glyph as its subset did.
    const std::vector<std::string> render = {"-r", "36", "-gray"};
    // Compares the raw images of the whole document byte by byte. The low resolution and grey
    // output keep the data small, and any shift of a glyph or width that changes a pixel fails.
    EXPECT_EQ(pdfToPpm("out.pdf", render).out, pdfToPpm("joined.pdf", render).out);
}

// Simple fonts of one name that cannot be one font, without an installed
// face of the name: the command fails with its error and nothing is saved.
TEST_F(FontJobTest, ConsolidateFontsThatCannotBeMergedFails) {
    const std::string program = readTextFile(Resource("fonts/LiberationSans-Regular.ttf"));
    // Both fonts have the same untagged name and share one program, so it is their TrueType kind,
    // not a difference in glyphs, that must stop the merge.
    writeTextFile(
        "truetype.pdf",
        FontsPage(
            {TrueTypeFont("ABCDEF+ZvNoSuchFace", 20), TrueTypeFont("GHIJKL+ZvNoSuchFace", 21)},
            {"Hello", "World"},
            {{20, Descriptor("ABCDEF+ZvNoSuchFace", 22)},
             {21, Descriptor("GHIJKL+ZvNoSuchFace", 22)},
             {22, PdfBuild::stream("/Length1 " + std::to_string(program.size()), program)}}));
    // The bold CMBX10 subset of a join renamed CMR10: glyphs of the names the
    // CMR10 subsets hold too are drawn otherwise.
    ASSERT_EQ(procRun({"qpdf", "--qdf", "--object-streams=disable", "--empty", "--pages",
                       Corpus("pdflatex-4-pages.pdf"), Corpus("pdflatex-outline.pdf"), "--",
                       "joined.qdf"})
                  .status,
              0);
    std::string qdf = readTextFile("joined.qdf");
    // "/BaseFont /" and a six-letter tag before the name.
    size_t bold = qdf.find("+CMBX10");
    // The 17 characters before the plus sign are "/BaseFont /" (11) and the tag (6). Other places
    // with the name, such as a descriptor's FontName, are passed over. The test bold < 17 comes
    // first, so that bold - 17 can't wrap around.
    while (bold != std::string::npos && (bold < 17 || qdf.compare(bold - 17, 11, "/BaseFont /")))
        bold = qdf.find("+CMBX10", bold + 1);
    ASSERT_NE(bold, std::string::npos);
    // Puts five characters in place of six, which moves all that follows by one byte. fix-qdf then
    // rebuilds the offsets before the file is used.
    qdf.replace(bold + 1, 6, "CMR10");
    writeTextFile("renamed.qdf", qdf);
    ProcResult fixed = procRun({"fix-qdf", "renamed.qdf"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    writeTextFile("renamed.pdf", fixed.out);

    const struct {
        const char* name;
        const char* file;
        const char* font;
        const char* why;
    } cases[] = {
        {"two TrueType fonts", "truetype.pdf", "ZvNoSuchFace", "not a simple Type 1 font"},
        {"Type 1 subsets drawing one glyph name differently", "renamed.pdf", "CMR10",
         "draw one code or glyph differently"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases give the same code and message, so the reason for the refusal is looked up in
        // the detail text after it.
        ExpectRefused(FontJob(c.file, std::string("<Command Name=\"ConsolidateFonts\"><Font>") +
                                          c.font + "</Font></Command>"),
                      "35", "cannot be merged");
        EXPECT_NE(DetailText().find(c.why), std::string::npos) << text;
        EXPECT_FALSE(fs::exists("out.pdf"));
    }
    // An empty <Font/> counts as a missing name and is refused with another code than a failed
    // merge.
    ExpectRefused(FontJob("truetype.pdf", "<Command Name=\"ConsolidateFonts\"><Font/></Command>"),
                  "11", "font name missing for <ConsolidateFonts>");
}

// The list texts stop at the last name that fits.
class FontCheckListTest : public CmdTest {};

TEST_F(FontCheckListTest, JoinedNamesStayWithinTheirLimits) {
    NewResult();
    // The same element takes the text of the three calls below, so each call must replace what the
    // one before it wrote.
    EzxmlNode* element = ctx.currentResult;
    std::vector<std::string> names(60, "FontNameX");
    std::vector<char*> pointers;
    // The pointers lead into the strings of `names`, which must not be changed or resized until
    // the call is done.
    for (std::string& n : names) pointers.push_back(n.data());
    // Sixty names of 9 letters make 540 bytes even without separators, far more than the limit, so
    // the list has to stop early.
    ASSERT_EQ(tsJoinNames(&ctx, element, pointers.data(), int32_t(pointers.size())), 0);
    const std::string joined = element->txt;
    EXPECT_LE(joined.size(), 255u);
    // The lower bound catches a list that stops sooner than it must, and the check of the last 9
    // characters below catches a name cut in the middle.
    EXPECT_GT(joined.size(), 240u);
    EXPECT_EQ(joined.substr(joined.size() - 9), "FontNameX");

    std::vector<std::u16string> wide(200, u"Field\u00e9Name");
    std::vector<DPTokenTextInfo> fields(wide.size());
    // As above, the text pointers lead into `wide`, so it must stay as it is while `fields` is in
    // use.
    for (size_t i = 0; i < wide.size(); i++) fields[i].text = wide[i].data();
    ASSERT_EQ(tsJoinFieldNames(&ctx, element, fields.data(), int32_t(fields.size())), 0);
    const std::string fieldText = element->txt;
    // The limit counts UTF-8 bytes. A name takes 11 bytes, as "é" needs two, and the separator two
    // more: 78 names make 78 * 13 - 2 = 1012 bytes, and one more would make 1025.
    EXPECT_LE(fieldText.size(), 1023u);
    EXPECT_GT(fieldText.size(), 1000u);
    EXPECT_EQ(fieldText.substr(0, 13), "Field\xC3\xA9Name, ");

    // No fields and a null array are valid input and must clear the text of the previous call.
    ASSERT_EQ(tsJoinFieldNames(&ctx, element, nullptr, 0), 0);
    EXPECT_STREQ(element->txt, "");
}

}  // namespace
