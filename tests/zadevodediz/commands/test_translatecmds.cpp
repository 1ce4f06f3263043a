// Translation commands: "Translate Export" and "Translate Import" run as
// jobs of the server program (files checked with xmllint, pdftotext and
// qpdf), their option readers in the test process, and "Translate Auto" and
// "Get MT Languages" against the stub service over TLS on 127.0.0.1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/text/dpmttranslate.h"
#include "dpd/text/dptlautofit.h"
#include "global/core/kvnerror.h"
#include "global/text/hyphenate.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/mtstub.h"
#include "tests/zadevodediz/cmdtest.h"
#include "tests/zadevodediz/commands/assemblejob.h"
#include "zadevodediz/commands/tscmd_translate.h"

namespace {

namespace fs = std::filesystem;

// Both corpus paths are namespace-scope constants, so Corpus runs during static initialisation,
// before a fixture object exists. kWriter is the short document the round trips use. kGeoTopo is
// long enough for the page ranges up to page 16.
const std::string kWriter = Corpus("002-trivial-libre-office-writer.pdf");
const std::string kGeoTopo = Corpus("GeoTopo-komprimiert.pdf");

// The settings go in as raw XML with no escaping, which lets a case hand over references such as
// &#10; or &amp; as they stand. Text holding a bare < or & has to be escaped by the caller.
std::string command(const std::string& name, const std::string& settings) {
    return "<Command Name=\"" + name + "\">" + settings + "</Command>";
}

// Input and output names are inserted unescaped as well. The default output name matters to the
// refusal tests: they delete out.pdf, run the job, and then expect that same name to be absent.
std::string job(const std::string& input, const std::string& commands,
                const std::string& output = "out.pdf") {
    return "<ZadevOdediz><Input><File>" + input + "</File></Input><Output><File>" + output +
           "</File></Output><Commands>" + commands + "</Commands></ZadevOdediz>";
}

// The code points of UTF-8 text, each as its bytes.
std::vector<std::string> CodePoints(const std::string& s) {
    // Cuts by the lead byte alone and does not check the bytes after it. A stray continuation byte
    // comes out as a unit of one byte, and a sequence cut off at the end comes out shorter,
    // because substr clips at the end of the string.
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The tests run from the highest lead byte down, since each lower bound also holds for the
        // longer sequences. The byte E4 fails the F0 test and passes E0, so E4 B8 AD is taken as
        // one unit of three bytes; an ASCII letter keeps n at 1.
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// The word with its characters in reverse order; an entity or character
// reference ("&...;") stays one character.
std::string Reversed(const std::string& word) {
    // The units are gathered in reading order and joined backwards. "a&amp;b" gives a, &amp;, b
    // and so "b&amp;a"; reversing plain bytes would break the reference and the XML with it.
    std::vector<std::string> units;
    for (size_t i = 0; i < word.size();) {
        size_t end = word[i] == '&' ? word.find(';', i) : std::string::npos;
        // The distance limit keeps an ampersand with a far-off semicolon from swallowing the text
        // between them. Such an ampersand falls through and is treated as an ordinary character.
        if (end != std::string::npos && end - i < 12) {
            units.push_back(word.substr(i, end + 1 - i));
            i = end + 1;
            continue;
        }
        // Four bytes are enough for the longest UTF-8 sequence, so cutting that much and taking
        // the first code point avoids splitting the rest of the word again at each step. The index
        // then moves on by the bytes really used.
        std::string cp = CodePoints(word.substr(i, 4)).front();
        units.push_back(cp);
        i += cp.size();
    }
    std::string out;
    for (auto u = units.rbegin(); u != units.rend(); ++u) out += *u;
    return out;
}

// The translation file with the letters of every word outside the tags
// reversed, as a translator's work that keeps every paragraph in place.
std::string ReverseWords(const std::string& xml) {
    std::string out;
    size_t at = xml.find("<DOC>");  // the header stays as it is
    // Without a <DOC> tag the whole string counts as body, so reversal starts at the first byte.
    if (at == std::string::npos) at = 0;
    out = xml.substr(0, at);
    while (at < xml.size()) {
        if (xml[at] == '<') {
            // A tag is copied byte for byte, which keeps paragraph ids and font names in its
            // attributes intact for the import. If the closing > is missing, the rest of the
            // string is copied and the loop ends.
            size_t end = xml.find('>', at);
            end = end == std::string::npos ? xml.size() : end + 1;
            out += xml.substr(at, end - at);
            at = end;
            continue;
        }
        // After the last tag find gives npos, and the minimum turns that into the end of the
        // string. The word buffer starts empty for each stretch of text, so a word split by a tag
        // is reversed piece by piece: "Lo" and "rem" become "oL" and "mer", in their old places.
        size_t end = std::min(xml.find('<', at), xml.size());
        std::string word;
        for (size_t i = at; i < end; i++) {
            const char c = xml[i];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                // The whitespace character is kept as it is, so the spacing of the file does not
                // change. In a run of blanks the word is empty and just the blank is added.
                out += Reversed(word) + c;
                word.clear();
            } else {
                word += c;
            }
        }
        // A word that touches the next tag or the end of the string has no blank after it to flush
        // it, so it is written here.
        out += Reversed(word);
        at = end;
    }
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    // Splitting at whitespace makes the comparisons blind to line breaks and spacing, which may
    // differ between two pdftotext runs when the text is set anew.
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The share of `wanted` found in order in `got` (longest common subsequence).
double SequenceShare(const std::vector<std::string>& wanted, const std::vector<std::string>& got) {
    // An empty reference counts as no match. The callers ask for a share of at least 0.98, so a
    // run of pdftotext that yields no words fails the test.
    if (wanted.empty()) return 0;
    // Two rows replace the full table. Index 0 stays 0 in both and stands for an empty `got`; the
    // other cells are overwritten for each wanted word, so old values left by the swap do no harm.
    std::vector<size_t> row(got.size() + 1, 0), prev(got.size() + 1, 0);
    for (const std::string& w : wanted) {
        for (size_t j = 1; j <= got.size(); j++)
            row[j] = w == got[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
        // After the swap the row just filled is in `prev`, which is why the result is read from
        // there. For wanted "a b c" and got "a c" its last cell goes 1, 1, 2, and the share is
        // 2/3.
        std::swap(row, prev);
    }
    // Divided by the wanted count, so surplus words in `got` do not lower the share, while missing
    // or misplaced ones do.
    return double(prev[got.size()]) / double(wanted.size());
}

size_t Occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    // The search moves on by one byte, not by the word's length, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

std::vector<EzxmlNode*> ChildrenNamed(EzxmlNode* parent, const char* name) {
    std::vector<EzxmlNode*> out;
    // The loop makes no name check of its own: it relies on `next` leading to the next sibling of
    // the same name. A null parent gives an empty list, so callers can pass on a lookup that
    // failed and let the size check report it.
    for (EzxmlNode* c = parent ? ezxml_child_named(parent, name) : nullptr; c; c = c->next)
        out.push_back(c);
    return out;
}

// One page whose Info Author holds a NUL and whose Title climbs out of a
// folder, for names made from them by macros.
std::string HostileInfoPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    // The doubled backslash puts the four characters \000 into the file, PDF's octal escape for a
    // zero byte. The C++ string itself holds no NUL and is not cut short on its way into the file.
    b.objects[4] = "<< /Author (a\\000b) /Title (../../up) >>";
    // The trailer entry is what makes object 4 the document information; without /Info the Author
    // and Title would belong to an object nothing refers to.
    return b.classic("/Root 1 0 R /Info 4 0 R");
}

// Base for the jobs that export and import. Export leaves a pair that belongs together, the
// translation file and the tagged PDF, and an import test feeds both back in. An ASSERT that fails
// inside Export ends Export alone; the calling test goes on with its next line.
class TranslateJobTest : public AssembleJobTest {
protected:
    // Exports the input to `xml` and saves the tagged document as `pdf`.
    void Export(const std::string& input, const std::string& xml, const std::string& pdf,
                const std::string& settings = "") {
        // The exporting command names the XML file while the job's own output is the tagged PDF,
        // so one run yields both. The settings are added after the File element as raw XML.
        JobOK(input,
              "<Commands>" + command("Translate Export", "<File>" + xml + "</File>" + settings) +
                  "</Commands>",
              pdf);
        ASSERT_EQ(procRun({"xmllint", "--noout", xml}).status, 0) << readTextFile(xml);
        ASSERT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << text;
    }
    // The element of the job's one command.
    EzxmlNode* Command() { return FindNamed(result->root(), "Command"); }
};

// A job's progress lines: without a progress file they go to standard error.
class ProgressJobTest : public TranslateJobTest {
protected:
    // Standard error of the last run, kept because the tests count and order the progress lines in
    // it.
    std::string progress;
    void ExportWithProgress(const std::string& input, const std::string& xml,
                            const std::string& settings) {
        // The server is started directly here, not through JobOK, since the test needs the
        // process's standard error as well as its result document.
        writeTextFile("job.xml", job(input, command("Translate Export",
                                                    "<File>" + xml + "</File>" + settings)));
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
        text = readTextFile("r.xml");
        // The first line of the result is dropped before parsing. If there is no line break, find
        // gives npos, adding 1 wraps to 0, and the whole text is parsed. Text and result are set
        // before the first ASSERT so that failure messages and Command() see this run.
        result = std::make_unique<ResultDoc>(text.substr(text.find('\n') + 1));
        ASSERT_EQ(r.status, 0) << text;
        progress = r.err;
        ASSERT_EQ(procRun({"xmllint", "--noout", xml}).status, 0) << readTextFile(xml);
        EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << text;
        EXPECT_STREQ(ChildText(Command(), "Status"), "OK") << text;
    }
};

// One page: both sections in one chunk, the page reported once.
TEST_F(ProgressJobTest, OnePageRangeIsOneChunkWithStartAndEnd) {
    ExportWithProgress(kGeoTopo, "page.xml", "<StartPage>3</StartPage><EndPage>3</EndPage>");
    const std::string xml = readTextFile("page.xml");
    EXPECT_EQ(Occurrences(xml, "<DOC>"), 1u);
    EXPECT_EQ(Occurrences(xml, "</DOC>"), 1u);
    EXPECT_GT(Occurrences(xml, "<p id=\""), 0u) << xml;
    // The line break belongs to the pattern: without it "page 3" would also match "page 30". The
    // count on the next line leaves the number out, so a report for a page outside the range shows
    // up as a second match.
    EXPECT_EQ(Occurrences(progress, "Exporting page 3\n"), 1u) << progress;
    EXPECT_EQ(Occurrences(progress, "Exporting page "), 1u) << progress;
}

// A range: every page of it reported once, in order, in one file.
TEST_F(ProgressJobTest, EveryPageOfTheRangeIsExportedOnce) {
    ExportWithProgress(kGeoTopo, "range.xml", "<StartPage>5</StartPage><EndPage>16</EndPage>");
    // Position of the last progress line found. The search for page n starts there, so a line that
    // stands before its predecessor is not found and is reported as out of order.
    size_t at = 0;
    for (int n = 5; n <= 16; n++) {
        const std::string line = "Exporting page " + std::to_string(n) + "\n";
        EXPECT_EQ(Occurrences(progress, line), 1u) << n;
        size_t next = progress.find(line, at);
        EXPECT_NE(next, std::string::npos) << "page " << n << " out of order";
        // On a miss the position stays where it was, so one misplaced page does not make the
        // checks of the later pages fail as well.
        if (next != std::string::npos) at = next;
    }
    // Pages 5 to 16 inclusive are 12 lines. Together with the count of one for each number, this
    // rules out reports of other pages.
    EXPECT_EQ(Occurrences(progress, "Exporting page "), 12u) << progress;
    const std::string xml = readTextFile("range.xml");
    EXPECT_EQ(Occurrences(xml, "<DOC>"), 1u);
    EXPECT_EQ(Occurrences(xml, "</DOC>"), 1u);
}

// Export, the words reversed by the translator, import into the saved
// file: pdftotext reads the reversed words, the file is sound, and the
// substitutions are reported.
TEST_F(TranslateJobTest, RoundTripPutsTheTranslationInPlace) {
    Export(kWriter, "source.xml", "tagged.pdf");
    // Reversing letters gives text that surely differs from the source but uses the same
    // characters, so the fonts embedded in the document can still show it and no substitute is
    // called for.
    writeTextFile("target.xml", ReverseWords(readTextFile("source.xml")));
    ASSERT_EQ(procRun({"xmllint", "--noout", "target.xml"}).status, 0);
    JobOK("tagged.pdf",
          "<Commands>" +
              command("Translate Import",
                      "<File>target.xml</File><TargetLang>de</TargetLang><DocUid>uid-42</DocUid>"
                      "<TarvoStr name=\"Office\">Rome</TarvoStr><Quillmate/>") +
              "</Commands>",
          "translated.pdf");
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << text;
    EXPECT_STREQ(ChildText(Command(), "Status"), "OK") << text;
    EXPECT_NE(ezxml_child_named(Command(), "Substitutes"), nullptr) << text;
    EXPECT_EQ(qpdfCheck("translated.pdf").status, 0) << qpdfCheck("translated.pdf").out;
    // The expected words come from the untouched input, reversed here one by one, and not from the
    // translation file. The check thus covers the whole way from export to the text drawn in the
    // saved page.
    std::vector<std::string> wanted;
    for (const std::string& w : Words(pdfToText(kWriter, {"-raw"}).out))
        wanted.push_back(Reversed(w));
    const std::vector<std::string> got = Words(pdfToText("translated.pdf", {"-raw"}).out);
    // With a handful of words one lucky match would weigh too much in the share. Above 20 words,
    // the 0.98 asked for below leaves room for a rare word that pdftotext joins or splits
    // differently.
    ASSERT_GT(wanted.size(), 20u);
    EXPECT_GE(SequenceShare(wanted, got), 0.98) << pdfToText("translated.pdf", {"-raw"}).out;
    // The stored strings, as qpdf reads the catalogue's private dictionary.
    const std::string json = qpdfJson("translated.pdf", {}).out;
    // One string from each setting of the import: the DocUid, the value of the TarvoStr named
    // Office, and the element name Quillmate.
    for (const char* s : {"uid-42", "Rome", "Quillmate"})
        EXPECT_NE(json.find(s), std::string::npos) << s;
}

// A character the document's font lacks: the font and the character are
// reported and the import fails; the substitutions are reported either way.
// (AutoSubstitute chooses among installed Noto faces, which this machine's
// font folders do not hold, so there too the problem stays.)
TEST_F(TranslateJobTest, MissingCharactersAreReported) {
    Export(kWriter, "source.xml", "tagged.pdf");
    std::string xml = readTextFile("source.xml");
    // Into the paragraph's innermost run, which names its font.
    const size_t body = xml.find("pt;\">");
    ASSERT_NE(body, std::string::npos) << xml;
    // The marker is five bytes long, so the insertion point is just behind the > of the run's tag.
    // The blank after the two characters keeps them apart from the word that follows.
    xml.insert(body + 5, "\xE4\xB8\xAD\xE6\x96\x87 ");  // two CJK characters
    writeTextFile("target.xml", xml);
    struct Case {
        const char* name;
        const char* extra;
        bool fails;
    } cases[] = {{"checked", "", true}, {"auto substitute", "<AutoSubstitute/>", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the preceding case would make the check for a missing output meaningless.
        fs::remove("out.pdf");
        int status =
            Job(job("tagged.pdf",
                    command("Translate Import", std::string("<File>target.xml</File>") + c.extra)));
        ASSERT_TRUE(result->ok()) << text;
        EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << text;
        EXPECT_NE(ezxml_child_named(Command(), "Substitutes"), nullptr) << text;
        if (c.fails) {
            ExpectRefused(status, "46", "Flightcheck font issues detected");
            EzxmlNode* font = ezxml_child_named(Command(), "Font");
            ASSERT_NE(font, nullptr) << text;
            EXPECT_NE(ezxml_attr_plain(font, "Name"), nullptr);
            const char* missing = ChildText(font, "MissingChars");
            ASSERT_NE(missing, nullptr) << text;
            EXPECT_NE(std::string(missing).find("\xE4\xB8\xAD"), std::string::npos) << missing;
            std::vector<EzxmlNode*> paras = ChildrenNamed(font, "ParaID");
            // Two characters are missing, but both stand in the same paragraph, so its id is
            // expected once. The next check takes a single character of the id from the XML, which
            // holds as long as the first paragraph's id is one character long.
            ASSERT_EQ(paras.size(), 1u) << text;
            EXPECT_STREQ(paras[0]->txt, xml.substr(xml.find("<p id=\"") + 7, 1).c_str());
            EXPECT_FALSE(fs::exists("out.pdf"));
        }
    }
}

// The paragraph's text replaced by `text`, either inside the innermost run
// that names the font or as the bare paragraph content, which is set in the
// paragraph's own font.
std::string WithParagraphText(const std::string& xml, const std::string& text, bool named) {
    // Works on the first paragraph of the file and leaves the others as they are. Without a
    // complete paragraph the XML comes back unchanged.
    const size_t open = xml.find("<p id=\"");
    const size_t close = xml.find("</p>", open);
    if (open == std::string::npos || close == std::string::npos) return xml;
    const size_t start = xml.find('>', open) + 1;
    std::string body = xml.substr(start, close - start);
    if (named) {
        // The named form needs a run whose tag ends in this marker. The text from there to the
        // next < is replaced, so a body of <x ...pt;">Lorem</x> with the text "Hi" becomes <x
        // ...pt;">Hi</x> and the run still names its font.
        const size_t at = body.find("pt;\">") + 5;
        body = body.substr(0, at) + text + body.substr(body.find('<', at));
    } else {
        // The run's tags go too, which is the point of this form: nothing inside the paragraph
        // names a font any more.
        body = text;
    }
    return xml.substr(0, start) + body + xml.substr(close);
}

// The glyph ids mutool's trace gives the characters of the first page; a
// code the font has no glyph for draws glyph 0.
size_t NotdefGlyphs(const std::string& pdf) {
    const std::string trace = procRun({"mutool", "trace", "-p", "1", pdf}).out;
    // The quotes on both sides belong to the pattern, so ids such as 10 or 05 are not counted as
    // glyph 0.
    return Occurrences(trace, "glyph=\"0\"");
}

// Letters the embedded subset lacks ("H", "W": the document sets no capital
// H or W) and a character beyond U+FFFF, in a run naming the font and in
// bare paragraph text. With only the shipped fonts nothing shows them: the
// import is refused with the font and its missing characters and writes no
// file. With the installed face of the font's name the letters come out
// right, each with a glyph; a character that face lacks too, or one beyond
// U+FFFF, is refused there as well.
TEST_F(TranslateJobTest, LettersTheSubsetLacksComeOutRightOrAreReported) {
    Export(kWriter, "source.xml", "tagged.pdf");
    const std::string source = readTextFile("source.xml");
    // Guards the premise of the cases: their new word must not already be in the document, or
    // finding it afterwards would prove nothing.
    ASSERT_EQ(source.find("Hallo"), std::string::npos);
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu";
    const bool installed = fs::exists(dejavu + "/DejaVuSans.ttf");
    // The configuration as the fixture wrote it. Each case starts from this copy, so a font folder
    // added for one case does not leak into the next.
    const std::string shipped = readTextFile("server.cfg");
    // The case table keeps pointers from grin.c_str(), so this string has to live, unchanged, as
    // long as the table does.
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
    struct Case {
        const char* name;
        std::string text;
        bool named;
        bool withFace;        // the installed face of the document font's name at hand
        const char* lacking;  // reported as missing; none: imported
    } cases[] = {
        {"named run, shipped fonts", "Hallo Welt", true, false, "HW"},
        {"bare text, shipped fonts", "Hallo Welt", false, false, "HW"},
        {"named run, installed face", "Hallo Welt", true, true, nullptr},
        {"bare text, installed face", "Hallo Welt", false, true, nullptr},
        // Characters the installed face lacks as well.
        {"CJK, named run, installed face", "Hallo \xE4\xB8\xAD", true, true, "\xE4\xB8\xAD"},
        {"CJK, bare text, installed face", "Hallo \xE4\xB8\xAD", false, true, "\xE4\xB8\xAD"},
        {"beyond U+FFFF, named run, shipped fonts", "Lorem " + grin + " ipsum", true, false,
         grin.c_str()},
        {"beyond U+FFFF, bare text, shipped fonts", "Lorem " + grin + " ipsum", false, false,
         grin.c_str()},
        {"beyond U+FFFF, named run, installed face", "Lorem " + grin + " ipsum", true, true,
         grin.c_str()},
        {"beyond U+FFFF, bare text, installed face", "Lorem " + grin + " ipsum", false, true,
         grin.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withFace && !installed) continue;  // the machine has no such face
        std::string cfg = shipped;
        if (c.withFace) {
            const size_t at = cfg.find("System Font Path =fonts");
            ASSERT_NE(at, std::string::npos) << cfg;
            // The folder goes in directly behind the matched text, so the line reads "System Font
            // Path =fonts:" followed by the DejaVu folder. The shipped fonts stay first in the
            // list and the installed face is added to them.
            cfg.insert(at + strlen("System Font Path =fonts"), ":" + dejavu);
        }
        fs::remove("server.cfg");
        // The font path differs from case to case, so the cache goes before each run; what an
        // earlier run stored must not decide which faces this one finds.
        fs::remove("fontcache");
        writeTextFile("server.cfg", cfg);
        // Built from the untouched source each time, so texts from earlier cases do not pile up in
        // the file.
        writeTextFile("target.xml", WithParagraphText(source, c.text, c.named));
        ASSERT_EQ(procRun({"xmllint", "--noout", "target.xml"}).status, 0);
        fs::remove("out.pdf");
        int status = Job(job("tagged.pdf", command("Translate Import", "<File>target.xml</File>")));
        ASSERT_TRUE(result->ok()) << text;
        EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << text;
        if (c.lacking) {
            ExpectRefused(status, "46", "Flightcheck font issues detected");
            EzxmlNode* font = ezxml_child_named(Command(), "Font");
            ASSERT_NE(font, nullptr) << text;
            const char* name = ezxml_attr_plain(font, "Name");
            ASSERT_NE(name, nullptr) << text;
            EXPECT_NE(std::string(name).find("DejaVu"), std::string::npos) << text;
            const char* missing = ChildText(font, "MissingChars");
            ASSERT_NE(missing, nullptr) << text;
            // Compared as a whole, not searched: "Hallo Welt" has to give exactly "HW", each
            // letter once and none of those the subset does hold. With the installed face "Hallo"
            // followed by a CJK character reports just that character, since the H is now
            // available.
            EXPECT_EQ(std::string(missing), c.lacking) << text;
            EXPECT_FALSE(fs::exists("out.pdf"));
            continue;
        }
        EXPECT_EQ(status, 0) << text;
        EXPECT_STREQ(ChildText(Command(), "Status"), "OK") << text;
        ASSERT_TRUE(fs::exists("out.pdf")) << text;
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0) << qpdfCheck("out.pdf").out;
        // The words of the whole output must equal the new text, so this also shows that nothing
        // of the old paragraph is left on the page.
        EXPECT_EQ(Words(pdfToText("out.pdf", {"-raw"}).out), Words(c.text));
        // Extracted text can be right while the page shows empty boxes, because pdftotext reads
        // character codes and not shapes. Counting glyph 0 checks what is really drawn.
        EXPECT_EQ(NotdefGlyphs("out.pdf"), 0u) << procRun({"mutool", "trace", "out.pdf"}).out;
    }
    fs::remove("server.cfg");
    writeTextFile("server.cfg", shipped);
}

// Refused inputs: a Detail code and message, a result document xmllint
// takes, no output and no translation file written.
TEST_F(TranslateJobTest, RefusedCommandsLeaveNoOutput) {
    Export(kWriter, "source.xml", "tagged.pdf");
    fs::remove("out.pdf");
    fs::create_directory("dir");
    writeTextFile("notes.txt", "not a pdf\n");
    writeTextFile("notes.pdf", "not a pdf\n");
    struct Case {
        const char* name;
        std::string input, body;
        // Null in the cases that state no particular code, such as those where the failure comes
        // from reading the PDF or an XML file.
        const char* code;
        const char* message;
    } cases[] = {
        {"export without File", kWriter, command("Translate Export", ""), "11",
         "Unable to read xml, <File> tag missing for <Translate Export>"},
        {"import without File", "tagged.pdf", command("Translate Import", ""), "11",
         "Unable to read xml, <File> tag missing for <Translate Import>"},
        {"export beyond the last page", kWriter,
         command("Translate Export", "<File>x.xml</File><StartPage>9</StartPage>"), "19",
         "StartPage 9 beyond the last page"},
        {"import beyond the last page", "tagged.pdf",
         command("Translate Import", "<File>source.xml</File><StartPage>9</StartPage>"), "19",
         "StartPage 9 beyond the last page"},
        {"export of a non-PDF", "notes.pdf", command("Translate Export", "<File>x.xml</File>"),
         nullptr, ""},
        {"import into a missing input", "nowhere.pdf",
         command("Translate Import", "<File>source.xml</File>"), "5", ""},
        {"export to ..", kWriter, command("Translate Export", "<File>../x.xml</File>"), "6",
         "leaves its folder"},
        {"export to a folder", kWriter, command("Translate Export", "<File>dir</File>"), "6",
         "names a folder"},
        {"export with a newline", kWriter, command("Translate Export", "<File>x&#10;y.xml</File>"),
         "6", "control character"},
        {"import of a folder", "tagged.pdf", command("Translate Import", "<File>dir</File>"), "6",
         "names a folder"},
        {"import of a missing file", "tagged.pdf",
         command("Translate Import", "<File>none.xml</File>"), "5", "Cannot read translation"},
        {"import with a newline", "tagged.pdf",
         command("Translate Import", "<File>a&#10;b.xml</File>"), "6", "control character"},
        {"import of a file that is no XML", "tagged.pdf",
         command("Translate Import", "<File>notes.txt</File>"), nullptr, ""},
        // Names a document's text gives through macros: a climb out of the folder.
        {"export to a name a macro climbs out with", "hostile.pdf",
         command("Translate Export", "<File>t/[TITLE].xml</File>"), "6", "leaves its folder"},
        {"TarvoStr without name", "tagged.pdf",
         command("Translate Import", "<File>source.xml</File><TarvoStr>x</TarvoStr>"), "10",
         "name attribute missing for <TarvoStr>"},
        {"TargetLang that is no code", "tagged.pdf",
         command("Translate Import", "<File>source.xml</File><TargetLang>de;rm</TargetLang>"), "24",
         "in tag TargetLang"},
        {"TargetLang too long", "tagged.pdf",
         command("Translate Import", "<File>source.xml</File><TargetLang>abcdefghij</TargetLang>"),
         "24", "in tag TargetLang"},
        {"Substitute without font", "tagged.pdf",
         command("Translate Import", "<File>source.xml</File><Substitute>Arial</Substitute>"), "24",
         "Substitute needs a font"},
        {"unknown fitting Mode", "tagged.pdf",
         command("Translate Import", "<File>source.xml</File><Fitting><Mode>Wild</Mode></Fitting>"),
         "12", "Fitting mode - expected Old/Gentle/Strong - not 'Wild'"},
        {"MissingFont too long", "tagged.pdf",
         command("Translate Import",
                 "<File>source.xml</File><MissingFont>" + std::string(600, 'F') + "</MissingFont>"),
         "24", "MissingFont longer than 511 bytes"},
        {"FIDOffset that is no number", kWriter,
         command("Translate Export", "<File>x.xml</File><FIDOffset>ten</FIDOffset>"), "24",
         "'ten' in tag FIDOffset"},
        {"missing translation configuration", kWriter,
         command("Translate Export", "<File>x.xml</File><TransXML>none.cfg</TransXML>"), nullptr,
         ""},
    };
    writeTextFile("hostile.pdf", HostileInfoPage());
    // The import cases read this file as their input. Comparing its bytes after the loop shows
    // that a refused import did not write into it.
    const std::string before = readTextFile("tagged.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("out.pdf");
        ExpectRefused(Job(job(c.input, c.body)), c.code, c.message);
        EXPECT_FALSE(fs::exists("out.pdf"));
        EXPECT_FALSE(fs::exists("x.xml"));
        EXPECT_TRUE(fs::is_empty("dir"));
        // Finds names in which something follows ".xml", as a temporary file written beside its
        // target would have. The plain x.xml is checked on its own above.
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string().find(".xml."), std::string::npos) << e.path();
    }
    EXPECT_EQ(readTextFile("tagged.pdf"), before);

    // A NUL cannot stand in a command document, and one a macro writes is
    // replaced: the whole name is written, never a cut one.
    JobOK(kWriter,
          "<Commands>" + command("Translate Export", "<File>x&#0;.xml</File>") + "</Commands>");
    EXPECT_TRUE(fs::exists("x&#0;.xml"));
    // A lone "x" is the name that would result if the text were cut at a zero byte.
    EXPECT_FALSE(fs::exists("x"));
    JobOK("hostile.pdf",
          "<Commands>" + command("Translate Export", "<File>n[AUTHOR].xml</File>") + "</Commands>");
    // [AUTHOR] gives a, NUL, b, and the NUL becomes U+FFFD, the bytes EF BF BD. The literal is
    // split in two because b is a hex digit: written together, "\xBDb" would be read as one
    // over-long escape.
    EXPECT_TRUE(
        fs::exists("na\xEF\xBF\xBD"
                   "b.xml"));
}

// ---------------------------------------------------------------------------
// In the test process

class TranslateCmdTest : public CmdTest {
protected:
    // The base class goes first, and the paths are then set in its ctx. They are made with strdup
    // because they are released with free, as the test without a dictionary does itself; a literal
    // or a std::string's buffer could not be stored here.
    void SetUp() override {
        CmdTest::SetUp();
        const std::string res = std::string(ZV_SOURCE_DIR) + "/resources/";
        ctx.translationConfig = strdup((res + "transXML.cfg").c_str());
        ctx.hyphenationDict = strdup((res + "hyphenation/hyph-en-us.tex").c_str());
        char tmpl[] = "/tmp/zvtranslXXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not keep the base TearDown from running.
        fs::remove_all(dir, ignored);
        CmdTest::TearDown();
    }
    // The test's own folder, without a slash at the end; the tests add "/" and the file name.
    std::string dir;
};

// Neither a dictionary given nor one configured: 10, and no file.
TEST_F(TranslateCmdTest, ExportWithoutAnyDictionaryIs10) {
    Open("002-trivial-libre-office-writer.pdf");
    free(ctx.hyphenationDict);
    // Set to null after the free, so that the command and the teardown see an absent path and not
    // a pointer to released memory.
    ctx.hyphenationDict = nullptr;
    const std::string out = dir + "/x.xml";
    EXPECT_EQ(Run(command("Translate Export", "<File>" + out + "</File>")), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "'HyphenationDictionary'");
    EXPECT_FALSE(fs::exists(out));
}

// A dictionary the command names is used for the command only.
TEST_F(TranslateCmdTest, TheConfiguredDictionaryIsPutBack) {
    Open("002-trivial-libre-office-writer.pdf");
    // Loads the configured dictionary up front, so there is something in place for the command to
    // replace and put back.
    ASSERT_EQ(dpSetHyphenationDict(ctx.hyphenationDict), 0);
    // A minimal TeX pattern file. In ".ab1c" the dot stands for the start of a word and the odd
    // digit allows a break, so "abc" may divide after "ab".
    writeTextFile(dir + "/small.tex", "\\patterns{\n.ab1c\n}\n");
    const std::string out = dir + "/x.xml";
    // Checked for presence and not kept for comparison: the dictionary is loaded again after the
    // command, so its address may differ.
    KVNHyphenDict* configured = dpGetHyphenationDict();
    ASSERT_NE(configured, nullptr);
    EXPECT_EQ(Run(command("Translate Export", "<File>" + out + "</File><HyphenationDictionary>" +
                                                  dir + "/small.tex</HyphenationDictionary>")),
              0)
        << kvnErrorText();
    EXPECT_TRUE(fs::exists(out));
    // Loaded afresh from the configured path: a dictionary again after the command.
    EXPECT_NE(dpGetHyphenationDict(), nullptr);
    // The same promise on the failing path: a named dictionary that cannot be opened ends the
    // command with an error, and the configured one must still be back afterwards.
    EXPECT_EQ(Run(command("Translate Export", "<File>" + out + "</File><HyphenationDictionary>" +
                                                  dir + "/none.tex</HyphenationDictionary>")),
              KVN_ERR_OPEN_FAILED)
        << kvnErrorText();
    EXPECT_NE(dpGetHyphenationDict(), nullptr);
}

using TranslateReaders = KvnTest;

TEST_F(TranslateReaders, FittingAutoFitAndModes) {
    struct Case {
        const char* name;
        const char* xml;
        int rc;
        // Expected p.fitting. In these cases AutoFit without a Mode gives 1, Gentle 2 and Strong
        // 3; a Mode overrides what AutoFit set, and it counts without AutoFit as well. The value
        // -1 marks the case where the result is not compared because the reader fails.
        int fitting;
    } cases[] = {
        {"nothing", "<C/>", 0, 0},
        {"AutoFit alone", "<C><AutoFit/></C>", 0, 1},
        {"AutoFit with Gentle", "<C><AutoFit/><Fitting><Mode>Gentle</Mode></Fitting></C>", 0, 2},
        {"AutoFit with a Fitting without Mode", "<C><AutoFit/><Fitting><Shrink/></Fitting></C>", 0,
         1},
        {"Strong without AutoFit", "<C><Fitting><Mode>Strong</Mode></Fitting></C>", 0, 3},
        {"unknown Mode", "<C><AutoFit/><Fitting><Mode>Loud</Mode></Fitting></C>", KVN_ERR_SYNTAX,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ezxml parses in place: it writes into the buffer, and the tree points into it. A literal
        // cannot be written to, so each case gets its own copy, which must outlive the tree
        // released at the end of the loop body.
        std::string text = c.xml;
        EzxmlNode* e = ezxml_parse_str(text.data(), text.size());
        DPAutofitParams p{};
        EXPECT_EQ(readImportFitting(e, &p), c.rc);
        if (c.fitting >= 0) {
            EXPECT_EQ(p.fitting, c.fitting);
        }
        ezxml_release(e);
    }
}

TEST_F(TranslateReaders, LanguageCodesTheServiceTakes) {
    // The empty string passes, so a language left out is not an error here. "sr-Cyrl-1" has nine
    // characters and is accepted; the ten of "abcdefghij" below are one too many.
    for (const char* ok : {"de", "zh-Hans", "sr-Cyrl-1", ""})
        EXPECT_TRUE(tsLanguageCodeOk(ok)) << ok;
    // Besides the length, these cover characters that would change the meaning of a request or a
    // path (a semicolon, a blank, dots and a slash) and a letter outside ASCII.
    for (const char* bad : {"de;", "de fr", "abcdefghij", "de/..", "d\xC3\xA9"})
        EXPECT_FALSE(tsLanguageCodeOk(bad)) << bad;
}

TEST_F(TranslateReaders, MTInfoMissingPartsAndTheHostsSlash) {
    struct Case {
        const char* name;
        const char* xml;
        const char* missing;  // the error message, or none
        const char* endpoint;
    } cases[] = {
        {"no MTInfo", "<C/>", "MTInfo", nullptr},
        {"no key", "<C><MTInfo><host>h/</host></MTInfo></C>", "key", nullptr},
        {"no host", "<C><MTInfo><key>k</key></MTInfo></C>", "host", nullptr},
        {"host with its slash", "<C><MTInfo><key>k</key><host>h.example/tr/</host></MTInfo></C>",
         nullptr, "h.example/tr/"},
        {"host without", "<C><MTInfo><key>k</key><host>h.example</host></MTInfo></C>", nullptr,
         "h.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        std::string text = c.xml;
        EzxmlNode* e = ezxml_parse_str(text.data(), text.size());
        // The caller owns the translator. For an incomplete MTInfo the reader returns null and
        // names the missing part in the error text; the free below is reached in those cases too
        // and gets that null.
        DPMTTranslator* t = readMTInfo(e);
        if (c.missing) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
            EXPECT_STREQ(kvnErrorText(), c.missing);
        } else {
            ASSERT_NE(t, nullptr);
            // The reader adds the slash when the host lacks one, so request paths can be appended
            // directly: "h.example" becomes "h.example/", while "h.example/tr/" stays as given.
            EXPECT_STREQ(t->endpointBase, c.endpoint);
            EXPECT_STREQ(t->subscriptionKey, "k");
        }
        dpMTTranslatorFree(t);
        ezxml_release(e);
    }
}

// Substitutions: the file's alone when both are given; a Substitute adds
// its pair with names normalised; a UniGidMap without uid is skipped.
TEST_F(TranslateCmdTest, SubstitutionSources) {
    Open("002-trivial-libre-office-writer.pdf");
    DPDOC* doc = kvnDocGetEngineDoc(ctx.doc);
    const std::string empty = dir + "/empty.xml";
    // A translation without paragraphs: the import has no text to place, so what the checks see
    // comes from the command's settings alone.
    writeTextFile(empty, "<DOC></DOC>");
    writeTextFile(dir + "/subs.txt", "FileFont -> FileSub\n");
    // This run gives both a ReplaceDict file and a Substitute element, plus a UniGidMap without
    // its uid. Afterwards the file's pair is found, the element's is not, and no glyph map has
    // been stored.
    ASSERT_EQ(Run(command("Translate Import",
                          "<File>" + empty + "</File><ReplaceDict>" + dir +
                              "/subs.txt</ReplaceDict><Substitute font=\"ElemFont\" "
                              "uid=\"u1\">ElemSub</Substitute><UniGidMap font=\"F\">1:2:65"
                              "</UniGidMap>")),
              0)
        << kvnErrorText();
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "FileFont", nullptr), 1);
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "ElemFont", nullptr), 0);
    EXPECT_EQ(doc->uniGidMaps, nullptr);

    std::vector<EzxmlNode*> els;
    // The same document again, now without a file, so the elements count. The font is given with a
    // subset prefix, six capitals and a plus sign, and is looked up below without it, which shows
    // that the prefix is stripped before the pair is stored.
    ASSERT_EQ(Run(command("Translate Import",
                          "<File>" + empty +
                              "</File><Substitute font=\"ABCDEF+ElemFont\" uid=\"u1234\">"
                              "ElemSub</Substitute><UniGidMap font=\"F\" uid=\"77\">1:2:65"
                              "</UniGidMap>"),
                  &els),
              0)
        << kvnErrorText();
    // Starts at 0 so that the 1 expected after the lookup must have been written by it.
    int hasUid = 0;
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "ElemFont", &hasUid), 1);
    EXPECT_EQ(hasUid, 1);
    EXPECT_NE(doc->uniGidMaps, nullptr);
    // The substitution with its uid is reported; the file's without one is not.
    EzxmlNode* subs = ezxml_child_named(els.at(0), "Substitutes");
    ASSERT_NE(subs, nullptr);
    std::vector<EzxmlNode*> reported = ChildrenNamed(subs, "Substitute");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_STREQ(ChildText(reported[0], "FontName"), "ElemFont");
    EXPECT_STREQ(ChildText(reported[0], "uid"), "u1234");
    EXPECT_STREQ(ChildText(reported[0], "SubFont"), "ElemSub");
}

// The switches an import changes are as found after it, whatever its end.
TEST_F(TranslateCmdTest, EngineSwitchesArePutBack) {
    Open("002-trivial-libre-office-writer.pdf");
    const std::string empty = dir + "/empty.xml";
    writeTextFile(empty, "<DOC></DOC>");
    // The p element is still open when STORY closes, so this file cannot be read as XML and the
    // import ends early. With the empty file the loop covers both a good and a bad end.
    writeTextFile(dir + "/bad.xml", "<DOC><STORY><p id=\"1\">x</STORY>");
    // The starting values are picked to differ from what the imports below ask for: Helvetica as
    // Arial is on here and FALSE in the command. If it were already off, a switch left changed
    // would go unnoticed.
    dpSetHelveticaArial(1);
    dpSetTranslateMode(0);
    ASSERT_EQ(dpSetHyphenationDict(ctx.hyphenationDict), 0);
    for (const std::string& file : {empty, dir + "/bad.xml"}) {
        SCOPED_TRACE(file);
        // The named dictionary does not load: the configured one is loaded again.
        Run(command("Translate Import", "<File>" + file +
                                            "</File><HelveticaArial>FALSE</HelveticaArial>"
                                            "<HyphenationDictionary>none.tex"
                                            "</HyphenationDictionary>"));
        EXPECT_NE(kvnErrorCode(), 0);
        // The return value is not looked at, because the two files end differently and the
        // switches have to be back in both cases.
        Run(command("Translate Import",
                    "<File>" + file + "</File><HelveticaArial>FALSE</HelveticaArial>"));
        EXPECT_EQ(dpGetHelveticaArial(), 1);
        EXPECT_EQ(dpGetTranslateMode(), 0);
        EXPECT_NE(dpGetHyphenationDict(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Machine translation against the stub service

const char kKey[] = "k3y-Tr4nsl8-never-written";

// Adds a translation service to the export and import jobs. One stub process serves the whole
// suite, so its folder, process id and port are static, while the request log is emptied before
// each test. The service's key must turn up in none of the files a run leaves, which TearDown
// checks.
class MTJobTest : public TranslateJobTest {
protected:
    // Ends in a slash, so file names are appended to it directly. It holds the certificates and
    // the request log and lies outside the job folders.
    static std::string stubDir_;
    static pid_t stub_;
    static int port_;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zvmtjobXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        stubDir_ = std::string(tmpl) + "/";
        // The certificates have to exist before the stub starts, since it serves over TLS. The
        // port is written by mtStartStub, and a value not above 0 means that the stub is not
        // running.
        ASSERT_TRUE(mtMakeCertificates(stubDir_, kKey));
        stub_ = mtStartStub(stubDir_, "srv", &port_);
        ASSERT_GT(port_, 0) << "stub did not start";
    }
    static void TearDownTestSuite() {
        // Stopped before its folder is removed, so the process does not go on writing its log into
        // a folder that is being deleted.
        mtStopStub(stub_);
        std::error_code ignored;
        fs::remove_all(stubDir_, ignored);
    }
    void SetUp() override {
        TranslateJobTest::SetUp();
        // Names the authority that signed the stub's certificate. Without it the TLS check would
        // have no reason to accept a certificate made for this test.
        setenv("CURL_CA_BUNDLE", (stubDir_ + "ca.pem").c_str(), 1);
        // The log is shared by the suite, so emptying it makes Requests() count the requests of
        // the current test.
        writeTextFile(stubDir_ + "requests.log", "");
    }
    void TearDown() override {
        // The key is in no file the runs wrote (the command document holds it).
        for (const auto& e : fs::recursive_directory_iterator(".")) {
            if (!e.is_regular_file() || e.path().filename() == "job.xml") continue;
            EXPECT_EQ(readTextFile(e.path().string()).find(kKey), std::string::npos) << e.path();
        }
        if (fs::exists("zadevodediz_0.txt")) {
            // Exactly read and write for the owner, mode 0600. The mask drops bits such as setgid,
            // which are not part of this check.
            EXPECT_EQ(fs::status("zadevodediz_0.txt").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        // This and the base TearDown come last: the loop above still needs the job folder as the
        // current one.
        unsetenv("CURL_CA_BUNDLE");
        TranslateJobTest::TearDown();
    }
    // The path chooses what the stub does, such as "reverse", "echo" or "error". The default
    // argument is evaluated at each call, so it gives the port the stub was started on and not the
    // 0 that port_ begins with.
    static std::string MTInfo(const std::string& path, int port = port_) {
        return std::string("<MTInfo><key>") + kKey +
               "</key><host>127.0.0.1:" + std::to_string(port) + "/" + path + "</host></MTInfo>";
    }
    size_t Requests() const { return Occurrences(readTextFile(stubDir_ + "requests.log"), "REQ "); }
    static size_t PrivateFolders() {
        // Counts the private working folders in the system's temporary folder. Some may be there
        // already, so tests compare the number before and after a job and do not expect 0. rfind
        // with position 0 tests for a prefix.
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            if (e.path().filename().string().rfind("zvtranslate", 0) == 0) n++;
        return n;
    }
};

// Static data members that are not inline need one definition outside the class. The start script
// of the suite fills them in before the first test runs.
std::string MTJobTest::stubDir_;
pid_t MTJobTest::stub_ = 0;
int MTJobTest::port_ = 0;

// The service reverses the words: the import puts them in place, the job
// folder gains no folder and the private folder is gone.
TEST_F(MTJobTest, TranslateAutoExportsTranslatesAndImports) {
    const size_t folders = PrivateFolders();
    JobOK(
        kWriter,
        "<Commands>" +
            command("Translate Auto",
                    MTInfo("reverse") + "<TargetLang>de</TargetLang><SourceLang>en</SourceLang>") +
            "</Commands>",
        "translated.pdf");
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << text;
    EXPECT_NE(ezxml_child_named(Command(), "Substitutes"), nullptr) << text;
    // Unlike Translate Import, which reports a Status of OK, this command is expected to list its
    // substitutions without a Status element.
    EXPECT_EQ(ezxml_child_named(Command(), "Status"), nullptr) << text;
    EXPECT_GE(Requests(), 1u);
    EXPECT_EQ(Occurrences(readTextFile(stubDir_ + "requests.log"), "KEY bad"), 0u);
    EXPECT_EQ(qpdfCheck("translated.pdf").status, 0);
    std::vector<std::string> wanted;
    for (const std::string& w : Words(pdfToText(kWriter, {"-raw"}).out))
        wanted.push_back(Reversed(w));
    EXPECT_GE(SequenceShare(wanted, Words(pdfToText("translated.pdf", {"-raw"}).out)), 0.98)
        << pdfToText("translated.pdf", {"-raw"}).out;
    // Links to folders are let through; a real folder would be something the run had left behind.
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_FALSE(e.is_directory() && !e.is_symlink()) << e.path();
    EXPECT_EQ(PrivateFolders(), folders);
}

TEST_F(MTJobTest, AGivenTargetIsImportedWithoutARequest) {
    // The given translation carries the paragraph ids of this export, so the job must run on the
    // tagged PDF saved with it and not on the original document.
    Export(kWriter, "source.xml", "tagged.pdf");
    writeTextFile("given.xml", ReverseWords(readTextFile("source.xml")));
    JobOK("tagged.pdf",
          "<Commands>" +
              command("Translate Auto", MTInfo("reverse") +
                                            "<TargetXML>given.xml</TargetXML><TargetLang>de"
                                            "</TargetLang>") +
              "</Commands>",
          "translated.pdf");
    // MTInfo is complete and points at the running stub, so a count of 0 shows that the given
    // TargetXML takes the place of the service and not that the service was out of reach.
    EXPECT_EQ(Requests(), 0u);
    std::vector<std::string> wanted;
    for (const std::string& w : Words(pdfToText(kWriter, {"-raw"}).out))
        wanted.push_back(Reversed(w));
    EXPECT_GE(SequenceShare(wanted, Words(pdfToText("translated.pdf", {"-raw"}).out)), 0.98);
}

TEST_F(MTJobTest, LanguagesAreListed) {
    JobOK(kWriter, "<Commands>" + command("Get MT Languages", MTInfo("echo")) + "</Commands>");
    EXPECT_EQ(procRun({"xmllint", "--noout", "r.xml"}).status, 0) << text;
    EzxmlNode* list = ezxml_child_named(Command(), "Languages");
    ASSERT_NE(list, nullptr) << text;
    // Languages are listed as elements named by their code, so a code is looked up like a child
    // tag. "de" and "ar" have to be there, and "tlh-Latn" has to be left out of the list.
    EzxmlNode* de = ezxml_child_named(list, "de");
    ASSERT_NE(de, nullptr) << text;
    EXPECT_STREQ(ChildText(de, "name"), "German");
    EXPECT_STREQ(ChildText(de, "nativeName"), "Deutsch");
    EXPECT_STREQ(ChildText(de, "dir"), "ltr");
    EXPECT_NE(ezxml_child_named(list, "ar"), nullptr);
    EXPECT_EQ(ezxml_child_named(list, "tlh-Latn"), nullptr);
}

// Refused runs: each a Detail with code and message; no request is made
// before the settings are whole, and no output is written.
TEST_F(MTJobTest, RefusedRunsReportTheirCause) {
    const int closed = 1;  // a port nothing listens on
    struct Case {
        const char* name;
        std::string body;
        const char* code;
        const char* message;
    } cases[] = {
        {"no MTInfo", command("Translate Auto", "<TargetLang>de</TargetLang>"), "34", "MTInfo"},
        {"no key", command("Translate Auto", "<MTInfo><host>127.0.0.1:1/</host></MTInfo>"), "34",
         "key"},
        {"languages without MTInfo", command("Get MT Languages", ""), "34", "MTInfo"},
        {"languages without key",
         command("Get MT Languages", "<MTInfo><host>127.0.0.1:1/</host></MTInfo>"), "34", "key"},
        {"missing TargetXML",
         command("Translate Auto", MTInfo("reverse") + "<TargetXML>gone.xml</TargetXML>"), "5",
         "Missing TargetXML file: gone.xml"},
        {"TargetLang that is no code",
         command("Translate Auto", MTInfo("reverse") + "<TargetLang>de&amp;x</TargetLang>"), "24",
         "in tag TargetLang"},
        {"languages from a closed port", command("Get MT Languages", MTInfo("echo", closed)),
         nullptr, ""},
        {"translation from a closed port",
         command("Translate Auto", MTInfo("reverse", closed) + "<TargetLang>de</TargetLang>"),
         nullptr, ""},
        {"service error",
         command("Translate Auto", MTInfo("error") + "<TargetLang>de</TargetLang>"), "11",
         "Access denied"},
        {"range beyond the last page",
         command("Translate Auto", MTInfo("reverse") + "<StartPage>5</StartPage>"), "19",
         "StartPage 5 beyond the last page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t folders = PrivateFolders();
        ExpectRefused(Job(job(kWriter, c.body)), c.code, c.message);
        EXPECT_FALSE(fs::exists("out.pdf"));
        // The working folder has to be gone on the failing paths too, including those where the
        // service was already being asked, such as the closed port and the service error.
        EXPECT_EQ(PrivateFolders(), folders);
    }
    // Checked once after the loop, because the log runs on through the cases. The refusals must
    // come from the causes listed and not from a wrong key.
    EXPECT_EQ(Occurrences(readTextFile(stubDir_ + "requests.log"), "KEY bad"), 0u);
}

}  // namespace
