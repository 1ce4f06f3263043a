// Forms filled from data, run as whole jobs of the server program: fielded
// text with repeatable rows, named images swapped by name and by a
// template, the generated fielded command document, the geometry of fields
// and images, and the field styles listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dpd/filtertest.h"
#include "tests/dpd/imagefiles.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "tests/zadevodediz/commands/fieldsjob.h"

namespace fs = std::filesystem;

namespace {

// The tests depend on the exact length of this line. Counted from 0, "[name]" fills characters 5
// to 10 and "[city]" 17 to 22, and those numbers are passed to "Add Fields" below, so a change of
// wording means new numbers there and new expected texts.
const char kLetter[] = "Dear [name] from [city].";

// Helpers for jobs that read a PDF from the working folder and save to the fixed name out.pdf. A
// test first builds its input, then calls Commands(), then looks at the parsed result in result,
// the raw text in text and the saved file. Because the output name is shared by the jobs of a
// test, out.pdf is removed or renamed before a later job whose output is checked, so that an old
// file cannot satisfy the new checks.
class FieldJobTest : public AssembleJobTest {
protected:
    // The letter page with its two fields (and the named image when asked).
    void MakeLetter(const std::string& name = "letter.pdf", bool image = false) {
        // plain.pdf has to exist first, since MakeFields reads it and writes the version with
        // fields under the name asked for. A failed ASSERT here ends this helper and not the
        // calling test, which goes on to its own checks.
        writeTextFile("plain.pdf", LinesPage({kLetter}, image));
        ASSERT_TRUE(MakeFields("plain.pdf", name, {{"[name]", "name"}, {"[city]", "city"}}))
            << kvnErrorText();
    }
    int Commands(const std::string& input, const std::string& commands,
                 const std::string& extra = "") {
        // The arguments go into the XML unescaped, so a caller can pass a character reference such
        // as "a&#10;b.pdf" and have the server's parser turn it into a newline. The extra text
        // lands between Output and Commands, the place for a section such as Document. A return of
        // 0 means the job succeeded.
        return Job("<ZadevOdediz><Input><File>" + input +
                   "</File></Input><Output><File>out.pdf</File></Output>" + extra + "<Commands>" +
                   commands + "</Commands></ZadevOdediz>");
    }
    void ExpectLintClean(const char* path = "r.xml") {
        // With --noout xmllint parses the file and prints nothing but errors, so a status of 0
        // means well-formed XML. It reads the file from disk, independently of the parser that
        // fills result.
        ProcResult lint = procRun({"xmllint", "--noout", path});
        EXPECT_EQ(lint.status, 0) << lint.err << readTextFile(path);
    }
    // The folder's names but those every job writes.
    static std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) {
            const std::string name = e.path().filename();
            // These names come and go with a job whether or not it succeeds, so counting them
            // would hide what a refused command left behind.
            if (name != "r.xml" && name != "job.xml" && name != "log.txt" && name != "fontcache")
                names.push_back(name);
        }
        // A directory iterator gives names in no fixed order, so two listings can be compared only
        // after sorting.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs the text extraction anew at each call, so it shows the file as the latest job left it.
    std::string Text(const std::string& path = "out.pdf") { return pdfToText(path).out; }
};

// The words of a text that are not blank, in order, as one line.
std::string Squeezed(const std::string& text) {
    std::string out;
    // The blank goes before a word once something is already in the string, so there is none at
    // either end: "Dear  Ann\nfrom" becomes "Dear Ann from". This keeps the comparisons free of
    // line breaks and spacing, which may shift when a value is longer or shorter than its token.
    for (const std::string& w : Words(text)) out += (out.empty() ? "" : " ") + w;
    return out;
}

TEST_F(FieldJobTest, FieldsTakeTheirValuesAndKeepTheirIds) {
    MakeLetter();
    // Keyed by field name, and kept so that the ids can be compared after the job.
    const auto before = ReadFields("letter.pdf");
    ASSERT_EQ(before.size(), 2u);
    // The delimiters are those written in the letter, while the Token attribute of a Text holds
    // the bare name: "[name]" on the page is matched by "name".
    ASSERT_EQ(Commands("letter.pdf",
                       "<Command Name=\"Replace Fielded Text\"><Token Start=\"[\" End=\"]\"/>"
                       "<Text Token=\"name\">Ann</Text><Text Token=\"city\">Leeds</Text>"
                       "</Command>"),
              0)
        << text;
    ExpectLintClean();
    EXPECT_EQ(Squeezed(Text()), "Dear Ann from Leeds.");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    // The fields hold the values under their old ids.
    const auto after = ReadFields("out.pdf");
    // The size is asserted before the at() calls, which throw on a name that is missing. On
    // failure the file is printed in qpdf's readable form.
    ASSERT_EQ(after.size(), 2u) << procRun({"qpdf", "--qdf", "out.pdf", "-"}).out;
    EXPECT_EQ(after.at("name").id, before.at("name").id);
    EXPECT_EQ(after.at("city").id, before.at("city").id);
    EXPECT_EQ(after.at("name").text, "Ann");
    EXPECT_EQ(after.at("city").text, "Leeds");

    // A field without its Text: unchanged, and the log names it.
    fs::remove("out.pdf");
    // The input is letter.pdf again and not the filled output, so both placeholders are back in
    // place. The status is still 0: a field with no value is a matter for the log and does not
    // fail the job.
    ASSERT_EQ(Commands("letter.pdf",
                       "<Command Name=\"Replace Fielded Text\"><Token Start=\"[\" End=\"]\"/>"
                       "<Text Token=\"name\">Ann</Text></Command>"),
              0)
        << text;
    EXPECT_EQ(Squeezed(Text()), "Dear Ann from [city].");
    EXPECT_NE(readTextFile("log.txt").find("Key city on page 1 not defined in xml"),
              std::string::npos);
}

// Fields made by "Add Fields" over the letter's tokens (its first text
// box, as "Export Text" names it) are filled and keep the ids given them.
TEST_F(FieldJobTest, FieldsMadeByAddFieldsAreFilled) {
    // This page has plain text and no fields, unlike the one from MakeLetter, so the fields found
    // later can come only from the command.
    writeTextFile("plain.pdf", LinesPage({kLetter}));
    // This first job serves to learn the object id of the text box, which the field definitions
    // must quote.
    ASSERT_EQ(Commands("plain.pdf",
                       "<Command Name=\"Export Text\" LineByLine=\"true\"><StartPage>1</StartPage>"
                       "<EndPage>1</EndPage></Command>"),
              0)
        << text;
    EzxmlNode* box = FindNamed(result->root(), "TextBox");
    ASSERT_NE(box, nullptr) << text;
    // The attribute is tested for null first because a std::string cannot be built from a null
    // pointer; a missing OID becomes an empty string and fails the next check.
    const std::string oid = ezxml_attr_plain(box, "OID") ? ezxml_attr_plain(box, "OID") : "";
    ASSERT_FALSE(oid.empty()) << text;
    // "[name]" is characters 5-10 of the line, "[city]" 17-22.
    auto field = [&oid](int id, const char* callout, int first, int last) {
        // The text stops just after an opening Char tag, so that the start and the end can each
        // add their own number and closing tags.
        const std::string at = "<OID>" + oid + "</OID><Line>0</Line><Char>";
        return "<Field id=\"" + std::to_string(id) + "\"><Col>#FF0000</Col><EditType>Text</EditType>"
               "<CalloutName>" + callout + "</CalloutName><Control>None</Control><Align>Left</Align>"
               "<ReflowMode>Reflow</ReflowMode><Span><Start>" + at + std::to_string(first) +
               "</Char></Start><End>" + at + std::to_string(last) + "</Char></End></Span></Field>";
    };
    // Object ids name the objects of a page as a job loaded it, so the
    // fields are added after the same export in the next job.
    fs::remove("out.pdf");
    ASSERT_EQ(Commands("plain.pdf", "<Command Name=\"Export Text\" LineByLine=\"true\">"
                                    "<StartPage>1</StartPage><EndPage>1</EndPage></Command>"
                                    "<Command Name=\"Add Fields\">" + field(7, "name", 5, 10) +
                                        field(8, "city", 17, 22) + "</Command>"),
              0)
        << text;
    // The output becomes the input of the next job, and the rename also clears the name out.pdf
    // for it.
    fs::rename("out.pdf", "letter.pdf");
    const auto before = ReadFields("letter.pdf");
    ASSERT_EQ(before.size(), 2u);
    // The ids 7 and 8 are the ones written in the command, so a renumbering by "Add Fields" would
    // show here, before the fill is tested.
    EXPECT_EQ(before.at("name").id, 7);
    EXPECT_EQ(before.at("city").id, 8);
    EXPECT_EQ(before.at("name").text, "[name]");
    EXPECT_EQ(before.at("city").text, "[city]");
    ASSERT_EQ(Commands("letter.pdf",
                       "<Command Name=\"Replace Fielded Text\"><Token Start=\"[\" End=\"]\"/>"
                       "<Text Token=\"name\">Ann</Text><Text Token=\"city\">Leeds</Text>"
                       "</Command>"),
              0)
        << text;
    EXPECT_EQ(Squeezed(Text()), "Dear Ann from Leeds.");
    const auto after = ReadFields("out.pdf");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("name").id, before.at("name").id);
    EXPECT_EQ(after.at("city").id, before.at("city").id);
    EXPECT_EQ(after.at("name").text, "Ann");
}

// Without a Token element the delimiters are "[@$&%" and "@$&%]": a field
// is filled whatever its delimiters, a token outside fields only when it
// has the delimiters in use.
TEST_F(FieldJobTest, DefaultDelimiters) {
    // Both tokens carry the default delimiters, but the next line makes a field of the first
    // alone. The second stays plain text, so each case shows the two rules side by side.
    writeTextFile("plain.pdf", LinesPage({"Dear [@$&%name@$&%].", "[@$&%city@$&%]"}));
    ASSERT_TRUE(MakeFields("plain.pdf", "letter.pdf", {{"[@$&%name@$&%]", "name"}}));
    // With no Token the defaults apply, so the plain "city" token is found and becomes Leeds. With
    // "{" and "}" it is no longer recognised and stays as printed, while "name" is still filled
    // because it is a field.
    struct Case {
        const char* name;
        const char* token;
        const char* expected;
    } cases[] = {
        {"no Token", "", "Dear Ann. Leeds"},
        {"other delimiters", "<Token Start=\"{\" End=\"}\"/>", "Dear Ann. [@$&%city@$&%]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("out.pdf");
        // The case's Token element, if it has one, goes ahead of the Text elements; an empty
        // string leaves the command without one.
        ASSERT_EQ(Commands("letter.pdf", std::string("<Command Name=\"Replace Fielded Text\">") +
                                             c.token +
                                             "<Text Token=\"name\">Ann</Text>"
                                             "<Text Token=\"city\">Leeds</Text></Command>"),
                  0)
            << text;
        EXPECT_EQ(Squeezed(Text()), c.expected);
    }
}

// Repeatable rows: each data row a copy of the row's paragraph, in order,
// the template row gone.
TEST_F(FieldJobTest, RepeatableRowsAreCopiedPerDataRow) {
    // The Text elements are a flat list, and the expected texts show how it is cut into rows. For
    // name, price, name, price the second "name" starts a new row, which gives "tea costs 2 jam
    // costs 3". For item, note, item the paragraph changes with the token, which gives apple,
    // ripe, pear in data order. The unknown "ghost" adds no row, and the two rows before it stay.
    // "TRUE" in the first case shows that the case of the attribute's value does not matter.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<FieldSpan> fields;
        const char* rows;
        const char* expected;
    } cases[] = {
        {"one field a row",
         {"Items: [item]"},
         {{"[item]", "item", true}},
         "<Text Token=\"item\" Repeatable=\"true\">apple</Text>"
         "<Text Token=\"item\" Repeatable=\"TRUE\">pear</Text>"
         "<Text Token=\"item\" Repeatable=\"true\">plum</Text>",
         "Items: apple Items: pear Items: plum"},
        {"two fields a row",
         {"[name] costs [price]"},
         {{"[name]", "name", true}, {"[price]", "price", true}},
         "<Text Token=\"name\" Repeatable=\"true\">tea</Text>"
         "<Text Token=\"price\" Repeatable=\"true\">2</Text>"
         "<Text Token=\"name\" Repeatable=\"true\">jam</Text>"
         "<Text Token=\"price\" Repeatable=\"true\">3</Text>",
         "tea costs 2 jam costs 3"},
        {"a token no row holds closes the block",
         {"Items: [item]"},
         {{"[item]", "item", true}},
         "<Text Token=\"item\" Repeatable=\"true\">apple</Text>"
         "<Text Token=\"item\" Repeatable=\"true\">pear</Text>"
         "<Text Token=\"ghost\" Repeatable=\"true\">boo</Text>",
         "Items: apple Items: pear"},
        {"rows of two paragraphs taken in turn",
         {"Items: [item]", "Notes: [note]"},
         {{"[item]", "item", true}, {"[note]", "note", true}},
         "<Text Token=\"item\" Repeatable=\"true\">apple</Text>"
         "<Text Token=\"note\" Repeatable=\"true\">ripe</Text>"
         "<Text Token=\"item\" Repeatable=\"true\">pear</Text>",
         "Items: apple Notes: ripe Items: pear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("out.pdf");
        // The page is rebuilt for each case, since the cases differ in their lines and fields.
        writeTextFile("plain.pdf", LinesPage(c.lines));
        ASSERT_TRUE(MakeFields("plain.pdf", "rows.pdf", c.fields)) << kvnErrorText();
        ASSERT_EQ(Commands("rows.pdf", std::string("<Command Name=\"Replace Fielded Text\">"
                                                   "<Token Start=\"[\" End=\"]\"/>") +
                                           c.rows + "</Command>"),
                  0)
            << text;
        ExpectLintClean();
        // A template row left behind would show as "[item]" or the like, so this one comparison
        // covers the copies, their order and the removal of the template.
        EXPECT_EQ(Squeezed(Text()), c.expected);
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    }
}

// The page of "Generate Fielded XML": the file lists the fields and the
// named image; filled in and run, it fills the letter.
TEST_F(FieldJobTest, GeneratedCommandsFillTheLetter) {
    // The picture is asked for here so that the generated file must hold an image command beside
    // the text command.
    MakeLetter("letter.pdf", true);
    ASSERT_EQ(Commands("letter.pdf",
                       "<Command Name=\"Generate Fielded XML\"><File>fielded.xml</File>"
                       "<Token Start=\"[\" End=\"]\"/></Command>"),
              0)
        << text;
    ExpectLintClean("fielded.xml");
    const std::string xml = readTextFile("fielded.xml");
    // The parser is given the text from the second line on. If there were no newline, find would
    // return npos, npos + 1 wraps to 0, and the whole text would be parsed.
    ResultDoc tpl(xml.substr(xml.find('\n') + 1));
    ASSERT_TRUE(tpl.ok()) << xml;
    // The generated file names its own input, which is what lets it be run as a job later in this
    // test.
    EXPECT_EQ(tpl.text("Input", "File"), "letter.pdf");
    EzxmlNode* commands = tpl.step("Commands");
    ASSERT_NE(commands, nullptr) << xml;
    std::map<std::string, EzxmlNode*> byName;
    // Commands are keyed by name, so their order in the file does not matter; two of the same name
    // would count once.
    for (EzxmlNode* c = ezxml_child_named(commands, "Command"); c; c = c->next)
        byName[ezxml_attr_plain(c, "Name")] = c;
    // The count has to be checked before the lookups below, because operator[] adds a null entry
    // for a missing name and would change the size.
    ASSERT_EQ(byName.size(), 2u) << xml;
    EzxmlNode* fielded = byName["Replace Fielded Text"];
    ASSERT_NE(fielded, nullptr) << xml;
    EzxmlNode* token = ezxml_child_named(fielded, "Token");
    ASSERT_NE(token, nullptr) << xml;
    EXPECT_STREQ(ezxml_attr_plain(token, "Start"), "[");
    EXPECT_STREQ(ezxml_attr_plain(token, "End"), "]");
    std::map<std::string, std::string> types;
    // Collects the type given for each token; the map sorts by token, so the comparison does not
    // depend on the order of the Text elements.
    for (EzxmlNode* t = ezxml_child_named(fielded, "Text"); t; t = t->next)
        types[ezxml_attr_plain(t, "Token")] = ezxml_attr_plain(t, "type");
    EXPECT_EQ(types, (std::map<std::string, std::string>{{"city", "single"}, {"name", "single"}}))
        << xml;
    // A Status belongs in a result; the generated element is a command still to be run.
    EXPECT_EQ(ezxml_child_named(fielded, "Status"), nullptr) << xml;
    EzxmlNode* images = byName["Replace Named Images"];
    ASSERT_NE(images, nullptr) << xml;
    EzxmlNode* logo = ezxml_child_named(images, "Image");
    ASSERT_NE(logo, nullptr) << xml;
    EXPECT_STREQ(ezxml_attr_plain(logo, "Name"), "logo");
    // The letter is left as it was.
    EXPECT_EQ(Text(), Text("letter.pdf"));

    // Filled in and sent back.
    std::string filled = xml;
    // Puts each value in place by editing the text itself, as a user of the file would. The
    // positions are searched for anew in each pass, since a replacement moves what follows it.
    for (auto [key, value] : {std::pair{"name", "Ann"}, std::pair{"city", "Leeds"}}) {
        const std::string open = std::string("Token=\"") + key + "\"";
        size_t at = filled.find(open);
        ASSERT_NE(at, std::string::npos) << filled;
        const size_t close = filled.find('>', at);
        const size_t end = filled.find("</Text>", close);
        ASSERT_NE(end, std::string::npos) << filled;
        // Replaces what stands between the end of the opening tag and "</Text>". With the '>' at
        // 20 and the closing tag at 30, that is 9 characters from position 21; with nothing
        // between them the length is 0 and the value is simply inserted.
        filled.replace(close + 1, end - close - 1, value);
    }
    // The image element without a file keeps the picture; the output goes
    // to out.pdf.
    const size_t image = filled.find("<Command Name=\"Replace Named Images\"");
    // Takes out the whole command, closing tag included: 10 is the length of "</Command>". The
    // erase uses a position found earlier, so it comes before the insert, which could shift the
    // text under it.
    filled.erase(image, filled.find("</Command>", image) + 10 - image);
    // 8 is the length of "</Input>", so the Output section goes right behind the Input section.
    filled.insert(filled.find("</Input>") + 8, "<Output><File>out.pdf</File></Output>");
    fs::remove("out.pdf");
    writeTextFile("job.xml", filled);
    // The edited text is run as it stands through job.xml, without Commands() wrapping it in
    // another job, so a failure prints r.xml from disk.
    ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
    ASSERT_EQ(r.status, 0) << readTextFile("r.xml") << filled;
    EXPECT_EQ(Squeezed(Text()), "Dear Ann from Leeds.");
}

// pdftotext's box of the first word that starts with the text: xMin.
double WordLeft(const std::string& pdf, const std::string& word) {
    // With -bbox pdftotext writes each word as a word element with its box in attributes and its
    // text as content.
    const std::string html = pdfToText(pdf, {"-bbox"}).out;
    // The '>' in front ties the match to the start of a word's text, so "[name]" is found even
    // when punctuation follows it in the same word.
    const size_t at = html.find(">" + word);
    if (at == std::string::npos) return -1;
    // Searches backwards from the hit to the tag that opens this word, since the coordinates stand
    // ahead of the text.
    const size_t start = html.rfind("<word", at);
    double x = -1;
    // Skips the 6 characters of the attribute name, equals sign and quote; the number ends by
    // itself at the closing quote.
    sscanf(html.c_str() + html.find("xMin=\"", start) + 6, "%lf", &x);
    return x;
}

// Reads one coordinate from a child element. A missing child gives -1, which lies outside the page
// and so fails the comparisons with a known position.
double Edge(EzxmlNode* box, const char* name) {
    const char* t = ChildText(box, name);
    return t ? atof(t) : -1;
}

TEST_F(FieldJobTest, FieldAndImageGeometry) {
    MakeLetter("letter.pdf", true);
    // One job asks for the same geometry twice, by a command and by the FieldGeom element of the
    // Document section, so that the two reports can be held against each other.
    ASSERT_EQ(Commands("letter.pdf", "<Command Name=\"Field BBox\"/>",
                       "<Document><FieldGeom/></Document>"),
              0)
        << text;
    ExpectLintClean();
    // "Field BBox" counts pages from 1, FieldGeom from 0.
    EzxmlNode* geom = FindNamed(result->root(), "FieldGeom");
    ASSERT_NE(geom, nullptr) << text;
    // The element for a page has the same name as the one that encloses it, so this is a second
    // step down and not a repeat of the search above.
    EzxmlNode* geomPage = ezxml_child_named(geom, "FieldGeom");
    ASSERT_NE(geomPage, nullptr) << text;
    EXPECT_STREQ(ezxml_attr_plain(geomPage, "PageNum"), "0");
    // The search starts at the Commands step to keep it to the command's own report.
    EzxmlNode* page = FindNamed(result->step("Commands"), "Page");
    ASSERT_NE(page, nullptr) << text;
    EXPECT_STREQ(ezxml_attr_plain(page, "PageNum"), "1");
    // Both reports share the layout below the page element, so one set of checks serves for the
    // two.
    for (EzxmlNode* where : {page, geomPage}) {
        std::map<std::string, EzxmlNode*> fields;
        for (EzxmlNode* f = ezxml_child_named(where, "Field"); f; f = f->next)
            fields[ezxml_attr_plain(f, "Name")] = f;
        ASSERT_EQ(fields.size(), 2u) << text;
        EzxmlNode* box = ezxml_child_named(fields["name"], "BBox");
        ASSERT_NE(box, nullptr) << text;
        // The field's box is compared with pdftotext's independent measure of the same word. The
        // two need not agree exactly, hence the wide tolerance.
        EXPECT_NEAR(Edge(box, "Left"), WordLeft("letter.pdf", "[name]"), 1.5) << text;
        // Both fields stand on one line with "[name]" first, so its left edge must be the smaller.
        EXPECT_LT(Edge(box, "Left"), Edge(ezxml_child_named(fields["city"], "BBox"), "Left"));
        EzxmlNode* image = ezxml_child_named(where, "Image");
        ASSERT_NE(image, nullptr) << text;
        EXPECT_STREQ(ezxml_attr_plain(image, "Name"), "logo");
        EXPECT_STREQ(ChildText(image, "ScaleMode"), "CropToFit");
        // The edges are children of the Image itself, not of a BBox as for fields. The picture's
        // place on the page is fixed, 80 wide from 300 to 380, so the tolerance covers rounding
        // alone.
        EXPECT_NEAR(Edge(image, "Left"), 300, 0.01) << text;
        EXPECT_NEAR(Edge(image, "Right"), 380, 0.01) << text;
    }
}

// An RGB image XObject of 8 x 6 samples all of one value, uncompressed
// (so images of one size have one stream length).
std::string GreyImage(int value, const std::string& extra = "") {
    // The stream is 8 * 6 * 3 = 144 bytes whatever the value, so GreyImage(0x80) and
    // GreyImage(0x40) agree in size and length and differ in samples alone. The extra text goes at
    // the end of the dictionary and is used to give an image its name.
    return PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 8 /Height 6 /ColorSpace "
        "/DeviceRGB /BitsPerComponent 8" +
            extra,
        std::string(size_t(8 * 6 * 3), char(value)));
}

// A page drawing the images side by side.
std::string ImagesPage(const std::vector<std::string>& images) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    std::string body, xobjects;
    // Image i becomes /Im<i>, object 10 + i, drawn 80 by 60 with its left edge at 50 + 100 * i.
    // For i = 1 that is /Im1, object 11, at 150, which leaves a gap of 20 after the first. Five
    // images fit the page width of 612; a sixth would end at 630. The q and Q around each one keep
    // its scaling from adding to the next.
    for (size_t i = 0; i < images.size(); i++) {
        const std::string name = "/Im" + std::to_string(i);
        body += "q 80 0 0 60 " + std::to_string(50 + 100 * i) + " 500 cm " + name + " Do Q ";
        xobjects += name + " " + std::to_string(10 + i) + " 0 R ";
        b.objects[int(10 + i)] = images[i];
    }
    b.objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
        "/Resources << /XObject << " +
        xobjects + ">> >> >>";
    // The content stream is written after the loop, once body holds the drawing of every image.
    b.objects[5] = PdfBuild::stream("", body);
    return b.classic();
}

// The pixel sizes of the file's images, in page order.
std::vector<std::string> ImageSizes(const std::string& path) {
    std::istringstream in(procRun({"pdfimages", "-list", path}).out);
    std::vector<std::string> sizes;
    int line = 0;
    for (std::string l; std::getline(in, l);) {
        // The first two lines of pdfimages -list are the column titles and a rule. In the rows
        // after them the fourth and fifth columns are width and height.
        if (line++ < 2) continue;
        const auto w = Words(l);
        if (w.size() > 4) sizes.push_back(w[3] + "x" + w[4]);
    }
    return sizes;
}

TEST_F(FieldJobTest, NamedImagesByNameAndByTemplate) {
    // The size of 40 by 30 differs from the 8 by 6 of the test images, so the size alone tells a
    // replaced picture from an old one. The samples reach 39 * 6 = 234, which still fits a byte.
    makePng("new.png", 40, 30, 4, [](int x, int, int c) { return uint8_t(c == 0 ? x * 6 : 0); });
    // By name: the picture named "logo" becomes the file.
    writeTextFile("letter.pdf", LinesPage({"Hello"}, true));
    ASSERT_EQ(Commands("letter.pdf",
                       "<Command Name=\"Replace Named Images\">"
                       "<Image Name=\"logo\">new.png</Image></Command>"),
              0)
        << text;
    ExpectLintClean();
    EXPECT_EQ(ImageSizes("out.pdf"), (std::vector<std::string>{"40x30"}));

    // By template: the two pictures showing the template's "logo" image
    // (one with a name of its own), not the one of equal size and length
    // but other samples.
    writeTextFile("template.pdf", ImagesPage({GreyImage(0x80, " /VanduName /logo")}));
    // The first and third images have the template's samples, the second does not. The third shows
    // that a match goes by the picture and not by its name in the document.
    writeTextFile("doc.pdf", ImagesPage({GreyImage(0x80), GreyImage(0x40),
                                         GreyImage(0x80, " /VanduName /other")}));
    fs::remove("out.pdf");
    // With a Template, "logo" is looked up in template.pdf; no picture in doc.pdf has that name.
    ASSERT_EQ(Commands("doc.pdf",
                       "<Command Name=\"Replace Named Images\"><Template>template.pdf"
                       "</Template><Image Name=\"logo\">new.png</Image></Command>"),
              0)
        << text;
    ExpectLintClean();
    std::vector<std::string> sizes = ImageSizes("out.pdf");
    // Sorted as text, so "40x30" comes before "8x6" whatever the order in which the file lists its
    // images.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::string>{"40x30", "40x30", "8x6"}));
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);

    // Pixels compared when the streams differ: the same samples compressed.
    const std::string raw(size_t(8 * 6 * 3), char(0x80));
    // The first stream decodes to the same 144 bytes as the template's image but is stored in
    // another form and length, so comparing stored bytes would miss it.
    writeTextFile("packed.pdf",
                  ImagesPage({PdfBuild::stream("/Type /XObject /Subtype /Image /Width 8 /Height 6 "
                                               "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                               "/Filter /FlateDecode",
                                               Deflate(raw)),
                              GreyImage(0x40)}));
    fs::remove("out.pdf");
    ASSERT_EQ(Commands("packed.pdf",
                       "<Command Name=\"Replace Named Images\"><Template>"
                       "template.pdf</Template><Image Name=\"logo\">new.png"
                       "</Image></Command>"),
              0)
        << text;
    sizes = ImageSizes("out.pdf");
    // Not sorted this time: the order shows that the first picture was replaced and the second
    // kept.
    EXPECT_EQ(sizes, (std::vector<std::string>{"40x30", "8x6"}));
}

TEST_F(FieldJobTest, DocFieldsListsTheFieldStyles) {
    MakeLetter();
    ASSERT_EQ(Commands("letter.pdf", "<Command Name=\"Doc Fields\"/>"), 0) << text;
    ExpectLintClean();
    EzxmlNode* command = FindNamed(result->step("Commands"), "Command");
    ASSERT_NE(command, nullptr) << text;
    std::map<std::string, EzxmlNode*> fields;
    // Keyed by callout name, so the order in which the fields are listed is left open.
    for (EzxmlNode* f = ezxml_child_named(command, "Field"); f; f = f->next)
        fields[ezxml_attr_plain(f, "CalloutName")] = f;
    ASSERT_EQ(fields.size(), 2u) << text;
    for (const char* name : {"name", "city"}) {
        SCOPED_TRACE(name);
        EzxmlNode* f = fields[name];
        EXPECT_STREQ(ezxml_attr_plain(f, "EditType"), "Single");
        // The colour is reported as lower-case hex digits without a leading '#', unlike the
        // "#FF0000" that "Add Fields" is given above.
        EXPECT_STREQ(ezxml_attr_plain(f, "col"), "ff0000");
        EXPECT_EQ(ezxml_attr_plain(f, "Type"), nullptr);
        EXPECT_NE(ezxml_attr_plain(f, "ID"), nullptr);
    }
    // The element's own text is the field's present content, here still the placeholder with its
    // delimiters.
    EXPECT_STREQ(fields["name"]->txt, "[name]");
    EXPECT_STREQ(ChildText(command, "Status"), "OK");
}

// Every command on real files: the result passes xmllint, each command
// reports OK, and the saved file passes qpdf --check.
TEST_F(FieldJobTest, CommandsRunOnCorpusFiles) {
    const char* const files[] = {"pdflatex-4-pages.pdf", "libreoffice-form.pdf",
                                 "pdflatex-image.pdf"};
    // The two replace commands run with nothing to replace. That must count as success and not as
    // an error, and none.png does not have to exist for it.
    const std::string commands =
        "<Command Name=\"Field BBox\"/><Command Name=\"Doc Fields\"/>"
        "<Command Name=\"Replace Fielded Text\"><Token Start=\"{\" End=\"}\"/>"
        "<Text Token=\"name\">Ann</Text></Command>"
        "<Command Name=\"Replace Named Images\"><Image Name=\"logo\">none.png</Image></Command>"
        "<Command Name=\"Generate Fielded XML\"><File>fielded.xml</File></Command>";
    for (const char* file : files) {
        SCOPED_TRACE(file);
        fs::remove("out.pdf");
        ASSERT_EQ(Commands(Corpus(file), commands, "<Document><FieldGeom/></Document>"), 0) << text;
        ExpectLintClean();
        ExpectLintClean("fielded.xml");
        int commandsRun = 0;
        // The counter goes up in the loop's step, so it counts the Command elements reported,
        // whatever the checks in the body do.
        for (EzxmlNode* c = ezxml_child_named(result->step("Commands"), "Command"); c;
             c = c->next, commandsRun++) {
            // The others report only what they replaced: nothing here.
            const std::string name = ezxml_attr_plain(c, "Name");
            if (name == "Field BBox" || name == "Doc Fields") {
                EXPECT_STREQ(ChildText(c, "Status"), "OK") << name;
            }
        }
        // Five commands were sent; fewer in the result would mean that the job stopped on the way.
        EXPECT_EQ(commandsRun, 5);
        // A Detail anywhere in the result would report a refusal, so its absence covers the
        // commands that give no Status.
        EXPECT_EQ(FindNamed(result->root(), "Detail"), nullptr) << text;
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    }
}

// Refused commands: the Detail names the code and the message, and no
// output or temporary file is left.
TEST_F(FieldJobTest, RefusedCommandsLeaveNoOutput) {
    // The other inputs are each wrong in one way: notes.pdf is plain text, notag.pdf has a picture
    // without a name, and folder.xml is a folder that serves both as a file to write and as an
    // input to read.
    MakeLetter();
    writeTextFile("notes.pdf", "this is no PDF\n");
    writeTextFile("notag.pdf", ImagesPage({GreyImage(0x80)}));
    fs::create_directory("folder.xml");
    // A null code with an empty message leaves both open, for the cases where the PDF reader's own
    // error comes through. Otherwise 12 goes with a missing part, 19 with a start page beyond the
    // letter's one page, 6 with a name refused for its form, and 5 with a file that cannot be
    // written.
    struct Case {
        const char* what;
        const char* input;
        std::string command;
        const char* code;
        const char* message;
    } cases[] = {
        {"a repeatable row without Token", "letter.pdf",
         "<Command Name=\"Replace Fielded Text\"><Text Repeatable=\"true\">x</Text></Command>",
         "12", "Repeatable field missing Token"},
        {"fielded text from a page beyond the end", "letter.pdf",
         "<Command Name=\"Replace Fielded Text\"><StartPage>3</StartPage></Command>", "19",
         "StartPage 3 is beyond the last page (1)"},
        {"no File to generate", "letter.pdf", "<Command Name=\"Generate Fielded XML\"/>", "12",
         "File not supplied as part of \"Generate Fielded XML\" Command"},
        {"a generated file up the tree", "letter.pdf",
         "<Command Name=\"Generate Fielded XML\"><File>../fielded.xml</File></Command>", "6",
         "leaves its folder"},
        {"a generated file with a newline", "letter.pdf",
         "<Command Name=\"Generate Fielded XML\"><File>a&#10;b.xml</File></Command>", "6",
         "control character"},
        {"a generated file that is a folder", "letter.pdf",
         "<Command Name=\"Generate Fielded XML\"><File>folder.xml</File></Command>", "5",
         "Could not generate the fielded xml file folder.xml"},
        {"boxes from a page beyond the end", "letter.pdf",
         "<Command Name=\"Field BBox\"><StartPage>2</StartPage></Command>", "19",
         "StartPage 2 is beyond the last page (1)"},
        {"an empty template", "letter.pdf",
         "<Command Name=\"Replace Named Images\"><Template/></Command>", "12",
         "Template not supplied for Replace Named Images"},
        {"a template without the named picture", "letter.pdf",
         "<Command Name=\"Replace Named Images\"><Template>notag.pdf</Template>"
         "<Image Name=\"logo\">new.png</Image></Command>",
         "3", "No tagged images in the template PDF"},
        {"a template up the tree", "letter.pdf",
         "<Command Name=\"Replace Named Images\"><Template>../t.pdf</Template></Command>", "6",
         "leaves its folder"},
        {"a template that is no PDF", "letter.pdf",
         "<Command Name=\"Replace Named Images\"><Template>notes.pdf</Template></Command>", nullptr,
         ""},
        {"an input that is no PDF", "notes.pdf", "<Command Name=\"Doc Fields\"/>", nullptr, ""},
        {"an input that is a folder", "folder.xml", "<Command Name=\"Field BBox\"/>", nullptr, ""},
        {"an input with a newline", "a&#10;b.pdf", "<Command Name=\"Replace Named Images\"/>", "6",
         "control character"},
    };
    // Taken after the inputs are made and before the first job, so an out.pdf or temporary file
    // left by any case shows as a difference.
    const std::vector<std::string> before = Listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input names are put into the XML as they stand, so "a&#10;b.pdf" reaches the server
        // as a name with a real newline.
        ExpectRefused(Commands(c.input, c.command), c.code, c.message);
        EXPECT_EQ(Listing(), before);
    }
    // The document is left as it was by the refused template.
    EXPECT_FALSE(fs::exists("fielded.xml"));
}

}  // namespace
