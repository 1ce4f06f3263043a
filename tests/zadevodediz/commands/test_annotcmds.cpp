// The annotation commands and the dictionary-as-XML converters they use: in
// the test process against corpus files and small made documents, and as
// whole jobs of the server program checked with qpdf and poppler.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpfreetext.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/zadevodediz/cmdtest.h"
#include "tests/zadevodediz/servertest.h"
#include "zadevodediz/commands/tscmd_annotxml.h"
#include "zadevodediz/tsresult.h"

namespace {

namespace fs = std::filesystem;

using AnnotCmdTest = CmdTest;

// The engine's document behind the fixture's open one. Tests borrow it and never free it. It must
// be fetched again after ctx.doc is freed and another file opened, as
// FreeTextTextGroupIsWrittenBack does on each turn of its loop.
DPDOC* Engine(ServerContext& ctx) { return kvnDocGetEngineDoc(ctx.doc); }

// Collects the children of one name by following the next links, which ezxml keeps between
// siblings of the same name, so they come in document order and children of other names are passed
// over. A null parent gives an empty vector, so a missing section shows up as a wrong count
// instead of a crash.
std::vector<EzxmlNode*> Children(EzxmlNode* e, const char* name) {
    std::vector<EzxmlNode*> out;
    for (EzxmlNode* c = e ? ezxml_child_named(e, name) : nullptr; c; c = c->next) out.push_back(c);
    return out;
}

std::string Text(EzxmlNode* e) { return e && e->txt ? e->txt : "<none>"; }

// An array value's items in brackets, reals without trailing zeros.
std::string ArrayText(DPObj* v) {
    // The blank goes before each item except the first, so four edges give "[10 20 50 80]" and an
    // empty array "[]". Reals and integers of equal value come out alike, which lets the tests
    // compare boxes without caring which of the two types the engine stored.
    std::string out = "[";
    for (int32_t i = 0; i < dpObjGetArrayLen(v); i++) {
        DPObj* item = dpObjArrayGet(v, i);
        out += i ? " " : "";
        out += item->type == DP_REAL ? kvnFormatRealRing("%.3f", item->u.r) : dpObjToStr(item);
    }
    return out + "]";
}

// The qpdf description of a file: its objects and its pages' dictionaries.
struct QpdfView {
    // Holds the whole parsed description. objects() and object() return references into it, so the
    // view has to outlive them; annots() returns copies, which may be kept after the view is gone.
    Json all;
    explicit QpdfView(const std::string& path)
        : all(Json::parse(qpdfJson(path, {"--json-key=pages", "--json-key=qpdf"}).out)) {}
    // qpdf writes its "qpdf" key as an array of two: a header first, then the map of objects.
    // Hence item 1.
    const Json& objects() const { return all["qpdf"].items.at(1); }
    // A reference such as "5 0 R" is looked up as "obj:5 0 R". Only plain objects have a "value"
    // member; qpdf describes a stream under "stream" instead, so the tests read stream data with
    // --show-object.
    const Json& object(const std::string& ref) const { return objects()["obj:" + ref]["value"]; }
    // The annotation dictionaries of page `page` (from 1), references followed.
    std::vector<Json> annots(int page) const {
        // The pages list counts from 0 and gives each page's object as a reference string, so page
        // 1 is item 0 and its dictionary is found through object().
        const Json& p = object(all["pages"].items.at(size_t(page - 1))["object"].s);
        Json list = p["/Annots"];
        // Annots may stand in the page as an array or be a reference to one. A reference is a JSON
        // string, so a non-empty s means there is one more step to follow. The same test is made
        // below for each annotation.
        if (!list.s.empty()) list = object(list.s);
        std::vector<Json> out;
        for (const Json& a : list.items) out.push_back(a.s.empty() ? a : object(a.s));
        return out;
    }
};

// Writes an edge the way the dump is expected to: four decimals, so 372 is "372.0000", but
// anything closer to zero than 0.001 is "0.00". That includes tiny negative values, which would
// otherwise print as "-0.0000".
std::string Edge(double v) {
    char text[64];
    if (std::fabs(v) < 0.001)
        snprintf(text, sizeof text, "0.00");
    else
        snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// qpdf writes text strings as "u:" and the UTF-8 text.
std::string QpdfText(const Json& v) { return v.s.rfind("u:", 0) == 0 ? v.s.substr(2) : v.s; }

// A byte that cannot stand in an element name becomes _xHH_ with its hex value: "<" is 3C, so
// "a<b" gives "a_x3C_b". A digit or "-" is escaped at the start, as is the x of a leading "xml".
// UTF-8 letters are escaped byte by byte. An underscore is kept in "a_b" but escaped in "_x41_",
// since that key would otherwise be decoded to "A".
TEST(AnnotXmlNames, KeysThatCannotNameAnElementRoundTrip) {
    struct Case {
        const char* key;
        const char* name;
    } cases[] = {
        {"Rect", "Rect"},
        {"a<b", "a_x3C_b"},
        {"1st", "_x31_st"},
        {"a b", "a_x20_b"},
        {"x:y", "x_x3A_y"},
        {"_x41_", "_x5F_x41_"},
        {"xmlThing", "_x78_mlThing"},
        {"\xC3\xA9t\xC3\xA9", "_xC3__xA9_t_xC3__xA9_"},
        {"-", "_x2D_"},
        {"a_b", "a_b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string name = tsXmlNameFromKey(c.key);
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(ezxml_valid_name(name.c_str()));
        EXPECT_EQ(tsKeyFromXmlName(name.c_str()), c.key);
    }
    // Every byte alone and between letters comes back as it went.
    for (int b = 1; b < 256; b++) {
        const std::string key = std::string("a") + char(b) + "b";
        const std::string name = tsXmlNameFromKey(key.c_str());
        ASSERT_TRUE(ezxml_valid_name(name.c_str())) << b;
        // The names must be pure ASCII, so that they mean the same whatever encoding the XML is
        // read in.
        for (unsigned char ch : name) ASSERT_LT(ch, 0x80) << b;
        ASSERT_EQ(tsKeyFromXmlName(name.c_str()), key) << b;
    }
}

// Every Annot of the dump has its page, id, and Subtype, Rect, F and
// Contents as qpdf reads them; the text is valid XML. Radio kids of the
// form have no Parent.
TEST_F(AnnotCmdTest, DumpGivesWhatQpdfReads) {
    struct Case {
        const char* file;
        int first, last;
    } cases[] = {
        {"annotated_pdf.pdf", 1, 1},
        {"GeoTopo-komprimiert.pdf", 4, 6},
        {"libreoffice-form.pdf", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The fixture holds one document at a time, so the one of the previous case is freed
        // before the next is opened. The pointer is cleared too, so that it does not point at
        // freed memory if opening fails.
        kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
        Open(c.file);
        std::vector<EzxmlNode*> out;
        ASSERT_EQ(Run("<Command Name=\"Dump Annots\"><StartPage>" + std::to_string(c.first) +
                          "</StartPage><EndPage>" + std::to_string(c.last) + "</EndPage></Command>",
                      &out),
                  0)
            << kvnErrorText();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_STREQ(ChildText(out[0], "Status"), "OK");
        std::vector<EzxmlNode*> annots = Children(ezxml_child_named(out[0], "Annots"), "Annot");
        QpdfView q(Corpus(c.file));
        std::vector<Json> expected;
        std::vector<int> pages, indices;
        for (int page = c.first; page <= c.last; page++) {
            // The index starts again on each page, because an annotation's id is its place on its
            // own page and not in the document. PageNum and id together name an annotation.
            int index = 0;
            for (const Json& a : q.annots(page)) {
                expected.push_back(a);
                pages.push_back(page);
                indices.push_back(index++);
            }
        }
        // The counts are compared before the loop indexes both lists side by side. The check for
        // emptiness keeps the case from passing with nothing compared.
        ASSERT_EQ(annots.size(), expected.size());
        ASSERT_FALSE(annots.empty());
        for (size_t i = 0; i < annots.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ezxml_attr_plain(annots[i], "PageNum"), std::to_string(pages[i]));
            // The id is the index in base 62, with A for 0, B for 1 and G for 6. A 32-bit number
            // needs at most six such digits, so 16 bytes leave room to spare.
            char id[16];
            base62Encode(id, uint32_t(indices[i]));
            EXPECT_STREQ(ezxml_attr_plain(annots[i], "id"), id);
            EXPECT_EQ(ezxml_child_named(annots[i], "Parent"), nullptr);
            const Json& a = expected[i];
            EXPECT_EQ(Text(ezxml_child_named(annots[i], "Subtype")), a["/Subtype"].s);
            // Absent in the file, absent in the dump.
            const std::string f =
                a["/F"].kind == Json::Null ? "<none>" : std::to_string(int(a["/F"].n));
            EXPECT_EQ(Text(ezxml_child_named(annots[i], "F")), f);
            const std::string contents =
                a["/Contents"].kind == Json::Null ? "<none>" : QpdfText(a["/Contents"]);
            EXPECT_EQ(Text(ezxml_child_named(annots[i], "Contents")), contents);
            // A PDF rectangle may name any two opposite corners, so the edges are taken as the
            // smaller and larger of each pair. Items 0 and 2 are the x values, 1 and 3 the y
            // values, and y grows upwards, which makes Top the larger y.
            std::vector<double> r = Numbers(a["/Rect"]);
            ASSERT_EQ(r.size(), 4u);
            EzxmlNode* rect = ezxml_child_named(annots[i], "Rect");
            ASSERT_NE(rect, nullptr);
            // A rectangle is dumped as one element with four named edges, unlike other arrays,
            // which become one element per item, as the check of C below shows.
            EXPECT_EQ(Children(annots[i], "Rect").size(), 1u);
            EXPECT_EQ(Text(ezxml_child_named(rect, "Top")), Edge(std::max(r[1], r[3])));
            EXPECT_EQ(Text(ezxml_child_named(rect, "Left")), Edge(std::min(r[0], r[2])));
            EXPECT_EQ(Text(ezxml_child_named(rect, "Bottom")), Edge(std::min(r[1], r[3])));
            EXPECT_EQ(Text(ezxml_child_named(rect, "Right")), Edge(std::max(r[0], r[2])));
        }
        // The Ink's InkList is flattened into numbers, its C into three elements.
        if (strcmp(c.file, "annotated_pdf.pdf") == 0) {
            EXPECT_EQ(Children(annots[2], "C").size(), 3u);
        }
        // ezxml returns a buffer of its own making that the caller must free, so it is written to
        // disk first. xmllint then parses the file as an outside judge of whether the dump is well
        // formed.
        char* text = ezxml_toxml_format(out[0]);
        ASSERT_NE(text, nullptr);
        writeTextFile("dump.xml", text);
        free(text);
        ProcResult lint = procRun({"xmllint", "--noout", "dump.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err;
    }
}

// GeoTopo's links name their destinations: the dump gives each one's page
// and XYZ numbers as pdfinfo reads them for that name.
TEST_F(AnnotCmdTest, DumpResolvesNamedDestinations) {
    Open("GeoTopo-komprimiert.pdf");
    std::map<std::string, std::vector<std::string>> dests;
    ProcResult info = pdfInfo(Corpus("GeoTopo-komprimiert.pdf"), {"-dests"});
    ASSERT_EQ(info.status, 0);
    // Begins after the first line of pdfinfo's table, which is its heading. Each turn cuts out one
    // line and moves past it; for a last line without a line feed, the position is set to the end
    // of the text, which ends the loop.
    for (size_t at = info.out.find('\n') + 1; at < info.out.size();) {
        const size_t end = info.out.find('\n', at);
        const std::string line = info.out.substr(at, end - at);
        at = end == std::string::npos ? info.out.size() : end + 1;
        char kind[16];
        int page = 0;
        // Takes the page number and the kind of destination from a line of the form: 4 [ XYZ 72
        // 700 null ] "name". Lines that do not fit are passed over. The width of 15 leaves room
        // for the terminating zero in kind.
        if (sscanf(line.c_str(), " %d [ %15s", &page, kind) != 2) continue;
        const size_t q = line.find('"');
        std::vector<std::string> fields{std::to_string(page), std::string("/") + kind};
        char a[32], b[32], c[32];
        // The page number is read again but not stored, and sscanf does not count such a field, so
        // three conversions mean that all three XYZ values were read. They are kept as text
        // because one of them may be the word null. Other kinds of destination keep only their
        // page and kind.
        if (strcmp(kind, "XYZ") == 0 && sscanf(line.c_str(), " %*d [ XYZ %31s %31s %31s", a, b, c) == 3)
            fields.insert(fields.end(), {a, b, c});
        // The name lies between the first and the last quote of the line, so a quote inside the
        // name does not cut it short.
        dests[line.substr(q + 1, line.rfind('"') - q - 1)] = fields;
    }
    // Shows that the table was really parsed. With a changed pdfinfo format the map would stay
    // nearly empty and the failures below would be harder to understand.
    ASSERT_GT(dests.size(), 100u);
    std::vector<EzxmlNode*> out;
    ASSERT_EQ(Run("<Command Name=\"Dump Annots\"><StartPage>4</StartPage><EndPage>6</EndPage>"
                  "<Links/></Command>",
                  &out),
              0);
    QpdfView q(Corpus("GeoTopo-komprimiert.pdf"));
    std::vector<EzxmlNode*> annots = Children(ezxml_child_named(out[0], "Annots"), "Annot");
    std::vector<Json> expected;
    for (int page = 4; page <= 6; page++)
        for (const Json& a : q.annots(page)) expected.push_back(a);
    // The dump is limited to links while qpdf lists every annotation, so equal counts also show
    // that these pages hold nothing but links that the dump accepts. That lets the two lists be
    // walked in step.
    ASSERT_EQ(annots.size(), expected.size());
    ASSERT_EQ(annots.size(), 36u);
    for (size_t i = 0; i < annots.size(); i++) {
        const std::string name = QpdfText(expected[i]["/A"]["/D"]);
        SCOPED_TRACE(name);
        // The name is looked for before dests[name] is used, because indexing a map with an
        // unknown key adds an empty entry, and want[1] would then read past its end.
        ASSERT_EQ(dests.count(name), 1u);
        const std::vector<std::string>& want = dests[name];
        std::vector<EzxmlNode*> d = Children(ezxml_child_named(annots[i], "A"), "D");
        // An XYZ destination is dumped as five D elements: page, kind, left, top and zoom. The
        // other kinds are expected with page and kind only.
        ASSERT_EQ(d.size(), want[1] == "/XYZ" ? 5u : 2u);
        EXPECT_EQ(Text(d[0]), want[0]);
        EXPECT_EQ(Text(d[1]), want[1]);
        for (size_t k = 2; k < d.size(); k++) {
            // A null means that the reader keeps its present value, so it has to be compared as a
            // word: atof would turn it into 0 and make it look like a real coordinate.
            if (want[k] == "null") {
                EXPECT_EQ(Text(d[k]), "null");
            } else {
                // Compared as numbers within half a unit, not as text, so that a different number
                // of decimals in the two programs' output does not count as a difference.
                EXPECT_NEAR(atof(Text(d[k]).c_str()), atof(want[k].c_str()), 0.5) << k;
            }
        }
    }
}

// The form's radio buttons are dumped without their Parent field.
TEST_F(AnnotCmdTest, DumpLeavesParentsOut) {
    Open("libreoffice-form.pdf");
    std::vector<EzxmlNode*> out;
    // No page range is given here, and all nine annotations of the form are expected.
    ASSERT_EQ(Run("<Command Name=\"Dump Annots\"/>", &out), 0);
    std::vector<EzxmlNode*> annots = Children(ezxml_child_named(out[0], "Annots"), "Annot");
    ASSERT_EQ(annots.size(), 9u);
    for (EzxmlNode* a : annots) EXPECT_EQ(ezxml_child_named(a, "Parent"), nullptr);
    EXPECT_EQ(Text(ezxml_child_named(annots[3], "FT")), "/Btn");
    EXPECT_EQ(Text(ezxml_child_named(annots[1], "T")), "First Name");
    // The seventh annotation has index 6 and so the id G. FilledFieldsShowTheirValues relies on
    // the same numbering when it addresses this form's fields as B and G.
    EXPECT_STREQ(ezxml_attr_plain(annots[6], "id"), "G");
}

// Each case adds settings to the same command and lists the subtypes it should leave, in the
// file's order. Links gives nothing because none of the three annotations is a link, and a
// StartPage of 2 leaves out those of page 1. An empty result still succeeds.
TEST_F(AnnotCmdTest, DumpFiltersBySubtypeLinksAndIds) {
    Open("annotated_pdf.pdf");
    struct Case {
        const char* settings;
        std::vector<std::string> subtypes;
        bool ids;
    } cases[] = {
        {"", {"/Text", "/Highlight", "/Ink"}, true},
        {"<Subtype>Ink</Subtype>", {"/Ink"}, true},
        {"<Links/>", {}, true},
        {"<OutputId>false</OutputId>", {"/Text", "/Highlight", "/Ink"}, false},
        {"<StartPage>2</StartPage>", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        std::vector<EzxmlNode*> out;
        ASSERT_EQ(Run(std::string("<Command Name=\"Dump Annots\">") + c.settings + "</Command>", &out),
                  0);
        std::vector<std::string> subtypes;
        for (EzxmlNode* a : Children(ezxml_child_named(out[0], "Annots"), "Annot")) {
            subtypes.push_back(Text(ezxml_child_named(a, "Subtype")));
            // With OutputId false the id attribute must be missing, not empty. Cases without
            // annotations never get here, so their ids flag has no effect.
            EXPECT_EQ(ezxml_attr_plain(a, "id") != nullptr, c.ids);
        }
        EXPECT_EQ(subtypes, c.subtypes);
    }
}

// Links: link annotations only, without the table boxes and the links
// whose action the engine does not know; Subtype Link: every link.
TEST_F(AnnotCmdTest, DumpLinksLeavesOutTableBoxes) {
    // Each annotation's Subtype and what follows it, named by its Contents.
    const std::pair<const char*, const char*> annots[] = {
        {"uri", "/Link /A << /S /URI /URI (https://a.org/) >>"},
        {"table", "/Link /A << /S /Vandu#20Table#20Box >>"},
        {"bare", "/Link"},
        {"script", "/Link /A << /S /JavaScript /JS (1) >>"},
        {"dest", "/Link /Dest [3 0 R /Fit]"},
        {"note", "/Text"},
    };
    PdfBuild b = onePage();
    std::string refs;
    int n = 4;
    // The annotations become objects 4, 5 and so on, after the catalog, the page tree and the
    // page. refs gathers "4 0 R 5 0 R ..." along the way, which is why the page object is written
    // only after the loop. Contents carries each case's name, so the results can be checked by
    // name.
    for (const auto& [contents, rest] : annots) {
        refs += std::to_string(n) + " 0 R ";
        b.objects[n++] = std::string("<< /Type /Annot /Subtype ") + rest +
                         " /Rect [0 0 10 10] /Contents (" + contents + ") >>";
    }
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [" + refs + "] >>";
    writeTextFile("links.pdf", b.classic());
    ASSERT_EQ(tsOpenDocument(&ctx, "links.pdf"), 0) << kvnErrorText();
    // Links alone keeps only the link with a URI and the one with a destination; "bare" has
    // neither and goes too. Subtype Link applies no such test and keeps all five. Given together,
    // the two settings add up: the accepted links and the notes, in page order.
    struct Case {
        const char* settings;
        std::vector<std::string> contents;
    } cases[] = {
        {"<Links/>", {"uri", "dest"}},
        {"<Subtype>Link</Subtype>", {"uri", "table", "bare", "script", "dest"}},
        {"<Subtype>Text</Subtype><Links/>", {"uri", "dest", "note"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        std::vector<EzxmlNode*> out;
        ASSERT_EQ(
            Run(std::string("<Command Name=\"Dump Annots\">") + c.settings + "</Command>", &out), 0)
            << kvnErrorText();
        EXPECT_STREQ(ChildText(out[0], "Status"), "OK");
        std::vector<std::string> contents;
        for (EzxmlNode* a : Children(ezxml_child_named(out[0], "Annots"), "Annot"))
            contents.push_back(Text(ezxml_child_named(a, "Contents")));
        EXPECT_EQ(contents, c.contents);
    }
}

// A dictionary too deep to dump fails its page with the message as it is,
// and the other pages are dumped.
TEST_F(AnnotCmdTest, DumpReportsADictionaryItCannotWrite) {
    std::string deep = "<< /Leaf 1 >>";
    // Twelve wrappers around the innermost dictionary make thirteen dictionaries below the
    // annotation, more than the ten that DumpStopsElevenLevelsDown shows to be accepted.
    for (int i = 0; i < 12; i++) deep = "<< /K " + deep + " >>";
    PdfBuild b = onePage();
    // A second page is needed to show that the dump goes on after the first one has failed.
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [4 0 R] >>";
    b.objects[4] = "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /Deep " + deep + " >>";
    b.objects[5] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [6 0 R] >>";
    b.objects[6] = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (fine) >>";
    writeTextFile("deep.pdf", b.classic());
    ASSERT_EQ(tsOpenDocument(&ctx, "deep.pdf"), 0) << kvnErrorText();
    std::vector<EzxmlNode*> out;
    // The command itself returns 0. The failure of one page is reported in the result's Status and
    // Detail, so a caller that looks only at the return code would miss it.
    ASSERT_EQ(Run("<Command Name=\"Dump Annots\"/>", &out), 0);
    EXPECT_STREQ(ChildText(out[0], "Status"), "Error");
    // The message as it stands, with no cause appended to it.
    const std::string detail = Text(ezxml_child_named(out[0], "Detail"));
    EXPECT_NE(detail.find("Unable to dump annot dict for <Dump Annots> ["), std::string::npos)
        << detail;
    std::vector<EzxmlNode*> annots = Children(ezxml_child_named(out[0], "Annots"), "Annot");
    // Only the last element is looked at, so the test holds whether or not the annotation that
    // failed leaves an element of its own before it.
    ASSERT_FALSE(annots.empty());
    EXPECT_EQ(Text(ezxml_child_named(annots.back(), "Contents")), "fine");
}

// The values of the read back, each into a dictionary of page 1.
TEST_F(AnnotCmdTest, ReadBackValuesByTheirText) {
    Open("pdflatex-4-pages.pdf");
    DPDOC* doc = Engine(ctx);
    // The type follows from the whole text of the element. A point or an exponent makes a real,
    // plain digits with or without a sign an integer, and a leading slash a name. "12 apples" only
    // starts with a number and stays a string. Child elements make a dictionary, and a repeated
    // name makes an array. P is special: its number is a page and becomes a reference. Where text
    // is null, only the type is checked.
    struct Case {
        const char* xml;
        const char* key;
        int type;
        const char* text;  // the value as dpObjToStr writes it
    } cases[] = {
        {"<a>1.0</a>", "a", DP_REAL, nullptr},
        {"<a>1</a>", "a", DP_INT, "1"},
        {"<a>1e3</a>", "a", DP_REAL, nullptr},
        {"<a>-1</a>", "a", DP_INT, "-1"},
        {"<a>/Name</a>", "a", DP_NAME, nullptr},
        {"<a>true</a>", "a", DP_BOOL, nullptr},
        {"<a>null</a>", "a", DP_NULL, nullptr},
        {"<a>12 apples</a>", "a", DP_STRING, nullptr},
        {"<a>7</a>", "a", DP_INT, "7"},
        {"<P>2</P>", "P", DP_REF, nullptr},
        {"<a><b>1</b></a>", "a", DP_DICT, nullptr},
        {"<a>1</a><a>2</a>", "a", DP_ARRAY, nullptr},
        {"<a_x3C_b>x</a_x3C_b>", "a<b", DP_STRING, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        kvnErrorClear();  // each case starts clean
        DPDict* dict = dpDictCreate(doc);
        ASSERT_EQ(ezxmlToDict(&ctx, doc, dict, Xml(std::string("<A>") + c.xml + "</A>"), 0), 0)
            << kvnErrorText();
        // The raw value is taken because P has to be seen as the reference it is; a lookup that
        // follows references would give the page's dictionary instead.
        DPObj* v = dpDictRawValue(dict, c.key);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type);
        if (c.text) {
            EXPECT_STREQ(dpObjToStr(v), c.text);
        }
    }
    // P names page 2's dictionary; a page outside the document is 19 and
    // one not loaded yet is no failure.
    DPDict* dict = dpDictCreate(doc);
    // Page numbers in the XML count from 1 and the engine's from 0, so P 3 must give index 2. In
    // this file of four pages both 5 and 0 lie outside the range.
    ASSERT_EQ(ezxmlToDict(&ctx, doc, dict, Xml("<A><P>3</P></A>"), 0), 0);
    EXPECT_EQ(dpDocGetPageNumFromDict(doc, dpDictValueDict(dict, "P")), 2);
    EXPECT_EQ(ezxmlToDict(&ctx, doc, dict, Xml("<A><P>5</P></A>"), 0), KVN_ERR_RANGE);
    EXPECT_EQ(ezxmlToDict(&ctx, doc, dict, Xml("<A><P>0</P></A>"), 0), KVN_ERR_RANGE);
    // Eight QuadPoints read back as an array of eight; one item as a value.
    std::string quads = "<A>";
    for (int i = 0; i < 8; i++) quads += "<QuadPoints>" + std::to_string(i * 10) + "</QuadPoints>";
    ASSERT_EQ(ezxmlToDict(&ctx, doc, dict, Xml(quads + "<One>5</One></A>"), 0), 0);
    EXPECT_EQ(dpObjGetArrayLen(dpDictRawValue(dict, "QuadPoints")), 8);
    EXPECT_EQ(dpDictRawValue(dict, "One")->type, DP_INT);
    // A rectangle element reads back as four numbers.
    ASSERT_EQ(ezxmlToDict(&ctx, doc, dict,
                          Xml("<A><Rect><Top>80</Top><Left>10</Left><Bottom>20</Bottom>"
                              "<Right>50</Right></Rect></A>"),
                          0),
              0);
    // The named edges are put into PDF order, which is left, bottom, right, top, whatever their
    // order in the XML. Top 80, Left 10, Bottom 20, Right 50 becomes 10 20 50 80.
    EXPECT_EQ(ArrayText(dpDictRawValue(dict, "Rect")), "[10 20 50 80]");
}

// A chain of `levels` dictionaries below `top`, the deepest non-empty.
DPDict* NestedChain(DPDOC* doc, int levels, bool throughArray) {
    // With levels 3 the result is top /K d1 /K d2 /K d3, and d3 holds Leaf. top itself is not
    // counted, so levels is the number of dictionaries below it.
    DPDict* top = dpDictCreate(doc);
    DPDict* at = top;
    for (int i = 0; i < levels; i++) {
        DPDict* next = dpDictCreate(doc);
        // Only the first link goes through an array; the rest of the chain is direct. That is
        // enough to test how the depth limit behaves beneath an array.
        if (throughArray && i == 0) {
            DPArray* a = dpArrayCreate(doc, 1);
            DPObj v{};
            v.type = DP_DICT;
            v.u.dict = next;
            dpArrayAppend(a, &v);
            // v first carried the dictionary into the array and is used again to carry the array
            // into the parent, so the append has to come before this line.
            dpDictPutValue(at, "K", dpObjSetArray(a, &v));
        } else {
            dpDictPutDict(at, "K", next);
        }
        at = next;
    }
    // Leaf marks the bottom of the chain. Finding it in the output proves that every level was
    // written.
    dpDictPutInt(at, "Leaf", 1);
    return top;
}

TEST_F(AnnotCmdTest, DumpStopsElevenLevelsDown) {
    Open("annotated_pdf.pdf");
    DPDOC* doc = Engine(ctx);
    // Ten levels are dumped in full and the eleventh is refused. Beneath an array the refusal is
    // not passed up: the call returns 0 even for 40 levels, and only the missing Leaf shows that
    // the output was cut off.
    struct Case {
        int levels;
        bool throughArray;
        int rc;
    } cases[] = {{10, false, 0}, {11, false, KVN_ERR_STACK_OVERFLOW}, {11, true, 0}, {40, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        kvnErrorClear();  // each case starts clean
        EzxmlNode* root = Xml("<Annot/>");
        EXPECT_EQ(dictToEzxml(&ctx, nullptr, NestedChain(doc, c.levels, c.throughArray), root, 1,
                              0, 1),
                  c.rc);
        if (c.rc) {
            EXPECT_TRUE(MessageIs("dictToEzxmlFunc has gone too recursive"));
        }
        char* text = ezxml_toxml_format(root);
        const bool leaf = strstr(text, "<Leaf>") != nullptr;
        free(text);
        // Depends on the number of levels alone, so it also holds for the cases through an array,
        // which return 0 without having written the Leaf.
        EXPECT_EQ(leaf, c.levels <= 10);
    }
    // The read back has the same limit: the XML cannot run the stack out.
    std::string deep;
    // Twelve nested K elements, again more than the limit, this time for the way from XML to
    // dictionary.
    for (int i = 0; i < 12; i++) deep += "<K>";
    deep += "<Leaf>1</Leaf>";
    for (int i = 0; i < 12; i++) deep += "</K>";
    EXPECT_EQ(ezxmlToDict(&ctx, doc, dpDictCreate(doc), Xml("<A>" + deep + "</A>"), 0),
              KVN_ERR_STACK_OVERFLOW);
}

// One dictionary named 100 times at each of five levels would expand to
// 10^10 values: the dump stops at its value budget with 28 instead of
// running the job out of time and memory.
TEST_F(AnnotCmdTest, DumpOfSharedDictionariesIsBounded) {
    Open("annotated_pdf.pdf");
    DPDOC* doc = Engine(ctx);
    DPDict* level = dpDictCreate(doc);
    dpDictPutInt(level, "Leaf", 1);
    // Each turn puts the same dictionary 100 times into an array and wraps that in a new
    // dictionary. Only six dictionaries and five arrays exist in memory, and the nesting is only
    // five deep, so the depth limit cannot stop the expansion. The count of values has to.
    for (int depth = 0; depth < 5; depth++) {
        DPArray* a = dpArrayCreate(doc, 100);
        DPObj v{};
        v.type = DP_DICT;
        v.u.dict = level;
        for (int i = 0; i < 100; i++) dpArrayAppend(a, &v);
        DPDict* up = dpDictCreate(doc);
        dpDictPutValue(up, "K", dpObjSetArray(a, &v));
        level = up;
    }
    kvnErrorClear();
    EXPECT_EQ(dictToEzxml(&ctx, nullptr, level, Xml("<Annot/>"), 1, 0, 1), KVN_ERR_LIMIT);
    EXPECT_TRUE(MessageIs("Annotation dictionary too large to dump (over 200000 values)"));
}

// "_x00_" decodes to a NUL, which would cut the key short and write
// another entry (Subtype_x00_z as Subtype): refused, nothing written.
TEST_F(AnnotCmdTest, ReadBackRefusesAKeyHoldingNul) {
    // In the first case the key cut at the zero byte would be Subtype, and in the second nothing
    // would be left of it. Both must fail before the dictionary is touched, which the count of 0
    // shows.
    Open("annotated_pdf.pdf");
    DPDOC* doc = Engine(ctx);
    for (const char* xml :
         {"<A><Subtype_x00_z>/Square</Subtype_x00_z></A>", "<A><_x00_>1</_x00_></A>"}) {
        SCOPED_TRACE(xml);
        DPDict* dict = dpDictCreate(doc);
        EXPECT_EQ(ezxmlToDict(&ctx, doc, dict, Xml(xml), 0), KVN_ERR_NAME_TOO_LONG);
        EXPECT_EQ(dpDictCount(dict), 0);
    }
}

// A key /a#3Cb and a Contents that closes its element dump to valid XML
// and read back to the same dictionary.
TEST_F(AnnotCmdTest, HostileKeysAndTextsRoundTrip) {
    Open("annotated_pdf.pdf");
    DPDOC* doc = Engine(ctx);
    DPDict* dict = dpDictCreate(doc);
    // Each entry tries something else: a key that is no element name, a text with a closing tag
    // and an element in it, and the end mark of a CDATA section. The "&amp;" in the text is five
    // literal characters and must not come back as a single "&".
    dpDictPutString(dict, "a<b", "v");
    dpDictPutString(dict, "Contents", "</Contents><x/>&amp;\"'");
    dpDictPutString(dict, "Name", "]]>");
    EzxmlNode* root = Xml("<Annot/>");
    ASSERT_EQ(dictToEzxml(&ctx, nullptr, dict, root, 1, 0, 1), 0);
    char* text = ezxml_toxml_format(root);
    writeTextFile("hostile.xml", text);
    EzxmlNode* back = Xml(text);
    free(text);
    ProcResult lint = procRun({"xmllint", "--noout", "hostile.xml"});
    EXPECT_EQ(lint.status, 0) << lint.err << readTextFile("hostile.xml");
    // ezxml reports a parse error as text, so an empty one means that the XML was read to its end.
    // That no x element exists shows that the text stayed text.
    ASSERT_EQ(*ezxml_error_text(back), 0);
    EXPECT_EQ(Children(back, "x").size(), 0u);
    DPDict* read = dpDictCreate(doc);
    ASSERT_EQ(ezxmlToDict(&ctx, doc, read, back, 0), 0) << kvnErrorText();
    EXPECT_EQ(dpDictCompare(dict, read), 0) << readTextFile("hostile.xml");
}

// One run holds four commands, each for a page of its own, so the annotation under test is the
// last one of its page. Annot and Add Annot are accepted as names for the same command.
TEST_F(AnnotCmdTest, AnnotMakesTheTypeAsked) {
    Open("pdflatex-4-pages.pdf");
    DPDOC* doc = Engine(ctx);
    std::vector<EzxmlNode*> out;
    ASSERT_EQ(Run("<Command Name=\"Annot\"><StartPage>1</StartPage><EndPage>1</EndPage>"
                  "<AnnotType>Text</AnnotType><X>700</X><Y>50</Y><Contents>note</Contents>"
                  "</Command>"
                  "<Command Name=\"Add Annot\"><StartPage>2</StartPage><EndPage>2</EndPage>"
                  "<AnnotType>Square</AnnotType><Rect><Left>10</Left><Top>300</Top><Right>100"
                  "</Right><Bottom>200</Bottom></Rect><Colour col1=\"255\" col2=\"0\" col3=\"0\"/>"
                  "<FillColour col1=\"128\"/></Command>"
                  "<Command Name=\"Annot\"><StartPage>3</StartPage><EndPage>3</EndPage>"
                  "<AnnotType>Ink</AnnotType><Rect><Left>10</Left><Top>300</Top><Right>100"
                  "</Right><Bottom>200</Bottom></Rect><Colour col1=\"0\"/>"
                  "<Point><X>10</X><Y>210</Y></Point><Point><X>50</X><Y>290</Y></Point>"
                  "<Point><X>90</X><Y>220</Y></Point></Command>"
                  // An RGB fill without Colour keeps its three components.
                  "<Command Name=\"Annot\"><StartPage>4</StartPage><EndPage>4</EndPage>"
                  "<AnnotType>Circle</AnnotType><Rect><Left>10</Left><Top>300</Top><Right>100"
                  "</Right><Bottom>200</Bottom></Rect><FillColour col1=\"51\" col2=\"102\" "
                  "col3=\"153\"/></Command>",
                  &out),
              0)
        << kvnErrorText();
    ASSERT_EQ(out.size(), 4u);
    for (EzxmlNode* c : out) EXPECT_EQ(Children(c, "Status").size(), 2u);  // page and command
    // The note's box hangs from (50, 700); its popup comes just before it.
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    // The note is the last entry and its popup the one before, so both are found by counting back
    // from the end, whatever the page held already.
    const int32_t n = dpPageGetAnnotCount(page);
    ASSERT_GE(n, 2);
    DPDict* note = dpPageGetAnnot(page, n - 1);
    // For a note, X gives the top edge and Y the left one: X 700 and Y 50 make a box 18 wide and
    // 20 high with its top left corner at (50, 700).
    EXPECT_EQ(ArrayText(dpDictValue(note, "Rect")), "[50 680 68 700]");
    DPDict* popup = dpPageGetAnnot(page, n - 2);
    EXPECT_TRUE(dpObjIsName(dpDictValue(popup, "Subtype"), "Popup"));
    // The same dictionary is expected here, not an equal one: the note's Popup entry must lead to
    // the very annotation listed on the page.
    EXPECT_EQ(dpDictValueDict(note, "Popup"), popup);
    DPRect box{};
    ASSERT_EQ(dpRectFromArrayObj(&box, dpDictValue(popup, "Rect")), 0);
    EXPECT_FLOAT_EQ(box.right - box.left, 200);
    EXPECT_FLOAT_EQ(box.top - box.bottom, 200);
    // Every page taken with dpDocGetPage is given back with dpPageFree before the next one is
    // fetched into the same variable.
    dpPageFree(page);
    page = dpDocGetPage(doc, 1);
    DPDict* square = dpPageGetAnnot(page, dpPageGetAnnotCount(page) - 1);
    DPObj* ic = dpDictValue(square, "IC");
    ASSERT_EQ(dpObjGetArrayLen(ic), 3);
    // The fill was given as the single grey 128, but the line colour has three components, so the
    // grey is spread over three. 128/255 is 0.502, which lies within the tolerance of 0.5.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(dpObjGetReal(dpObjArrayGet(ic, i)), 0.5, 0.003);
    EXPECT_EQ(ArrayText(dpDictValue(square, "C")), "[1 0 0]");
    dpPageFree(page);
    page = dpDocGetPage(doc, 2);
    DPDict* ink = dpPageGetAnnot(page, dpPageGetAnnotCount(page) - 1);
    DPObj* inkList = dpDictValue(ink, "InkList");
    // The three points form one stroke, so InkList holds one inner array of six numbers, x and y
    // in turn.
    ASSERT_EQ(dpObjGetArrayLen(inkList), 1);
    EXPECT_EQ(dpObjGetArrayLen(dpObjArrayGet(inkList, 0)), 6);
    dpPageFree(page);
    page = dpDocGetPage(doc, 3);
    DPDict* circle = dpPageGetAnnot(page, dpPageGetAnnotCount(page) - 1);
    EXPECT_TRUE(dpObjIsName(dpDictValue(circle, "Subtype"), "Circle"));
    ic = dpDictValue(circle, "IC");
    ASSERT_EQ(dpObjGetArrayLen(ic), 3);
    // The bytes 51, 102 and 153 divided by 255.
    const double fill[] = {0.2, 0.4, 0.6};
    for (int i = 0; i < 3; i++) EXPECT_NEAR(dpObjGetReal(dpObjArrayGet(ic, i)), fill[i], 0.003);
    dpPageFree(page);
}

// The box of the annotations the tests make.
const char* const kAnnotBox =
    "<Rect><Left>10</Left><Top>300</Top><Right>100</Right><Bottom>200</Bottom></Rect>";

// The popup box: the Popup element's, else the command element's own
// edges, else 200 square at the annotation's corner (20 down and right for
// all but notes); always at least 200 wide and high.
TEST_F(AnnotCmdTest, AnnotPlacesThePopup) {
    Open("pdflatex-4-pages.pdf");
    const std::string square =
        std::string("<AnnotType>Square</AnnotType><Colour col1=\"0\"/>") + kAnnotBox;
    // A box that is too small grows to the right and downwards from its top left corner. The edges
    // 50 to 100 by 650 to 700 become [50 500 250 700], while 50 to 400 by 300 to 700 is large
    // enough and stays. The square's corner (10, 300) moved 20 right and 20 down is (30, 280),
    // which gives [30 80 230 280].
    struct Case {
        std::string body;
        const char* popup;
    } cases[] = {
        {"<AnnotType>Text</AnnotType><X>700</X><Y>50</Y>", "[50 500 250 700]"},
        {"<AnnotType>Text</AnnotType><Top>700</Top><Left>50</Left>", "[50 500 250 700]"},
        {"<AnnotType>Text</AnnotType><Top>700</Top><Left>50</Left><Right>400</Right>"
         "<Bottom>300</Bottom>",
         "[50 300 400 700]"},
        {"<AnnotType>Text</AnnotType><Top>700</Top><Left>50</Left><Right>100</Right>"
         "<Bottom>650</Bottom>",
         "[50 500 250 700]"},
        {"<AnnotType>Text</AnnotType><X>700</X><Y>50</Y><Popup><Left>300</Left><Top>600</Top>"
         "<Right>350</Right><Bottom>550</Bottom></Popup>",
         "[300 400 500 600]"},
        {square, "[30 80 230 280]"},
        {square + "<Popup><Left>100</Left><Top>500</Top><Right>150</Right><Bottom>450</Bottom>"
                  "</Popup>",
         "[100 300 300 500]"},
    };
    DPDOC* doc = Engine(ctx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_EQ(Run("<Command Name=\"Annot\"><StartPage>1</StartPage><EndPage>1</EndPage>" +
                      c.body + "</Command>"),
                  0)
            << kvnErrorText();
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        // All cases add to the same document, so the annotation just made is the last of the page.
        // Its popup is reached through its own entry instead of by position.
        DPDict* annot = dpPageGetAnnot(page, dpPageGetAnnotCount(page) - 1);
        DPDict* popup = dpDictValueDict(annot, "Popup");
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(ArrayText(dpDictValue(popup, "Rect")), c.popup);
        dpPageFree(page);
    }
}

TEST_F(AnnotCmdTest, AnnotRefusesWhatItCannotMake) {
    Open("pdflatex-4-pages.pdf");
    const std::string rect = kAnnotBox;
    // Type names are matched with their case, so "text" is refused like an unknown word. A line
    // colour may have one or three components but not four, and a square needs at least one of its
    // two colours. A note given X without Y fails for want of Left, because Y stands for the left
    // edge.
    struct Case {
        std::string body;
        const char* message;
    } cases[] = {
        {"<X>1</X><Y>2</Y>", "Unable to read xml file, <AnnotType> tag missing for <Annot>"},
        {"<AnnotType>Sticky</AnnotType>" + rect,
         "Unable to read xml file, unsupported annot type \"Sticky\" for <AnnotType> tagfor "
         "<Annot>"},
        {"<AnnotType>text</AnnotType>" + rect,
         "Unable to read xml file, unsupported annot type \"text\" for <AnnotType> tagfor "
         "<Annot>"},
        {"<AnnotType>Square</AnnotType>" + rect +
             "<Colour col1=\"1\" col2=\"2\" col3=\"3\" col4=\"4\"/>",
         "Unable to parse <Annot>, <Colour> must be greyscaleor RGB"},
        {"<AnnotType>Square</AnnotType>" + rect,
         "Unable to parse <Annot>, missing fill and line colour"},
        {"<AnnotType>Text</AnnotType><X>1</X>",
         "Unable to read xml file, <Left> tag missing for <Annot>"},
        {"<AnnotType>Square</AnnotType>", "Unable to read xml file, <Rect> tag missing for <Annot>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(Run("<Command Name=\"Annot\"><StartPage>1</StartPage><EndPage>1</EndPage>" +
                      c.body + "</Command>"),
                  KVN_ERR_READ_FAILED);
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
    }
}

// Ten thousand points and ten thousand sibling elements are read in
// bounded time (the test's time-out).
TEST_F(AnnotCmdTest, ManyPointsAndElementsAreReadInBoundedTime) {
    Open("pdflatex-4-pages.pdf");
    std::string points;
    // The points stay inside the rectangle of the command: x runs from 10 to 99 and y from 200 to
    // 289.
    for (int i = 0; i < 10000; i++)
        points += "<Point><X>" + std::to_string(10 + i % 90) + "</X><Y>" +
                  std::to_string(200 + (i * 7) % 90) + "</Y></Point>";
    EXPECT_EQ(Run("<Command Name=\"Annot\"><StartPage>1</StartPage><EndPage>1</EndPage>"
                  "<AnnotType>Polygon</AnnotType><Rect><Left>10</Left><Top>300</Top><Right>100"
                  "</Right><Bottom>200</Bottom></Rect><Colour col1=\"0\"/>" +
                  points + "</Command>"),
              0)
        << kvnErrorText();
    std::string many = "<A>";
    // Every element has the same name, so they must all end up in one array. Looking for each one
    // from the first sibling on would take some 50 million steps in all, which is the kind of
    // growth this test is there to notice.
    for (int i = 0; i < 10000; i++) many += "<QuadPoints>" + std::to_string(i) + "</QuadPoints>";
    DPDOC* doc = Engine(ctx);
    DPDict* dict = dpDictCreate(doc);
    ASSERT_EQ(ezxmlToDict(&ctx, doc, dict, Xml(many + "</A>"), 0), 0);
    EXPECT_EQ(dpObjGetArrayLen(dpDictRawValue(dict, "QuadPoints")), 10000);
}

TEST(FreeTextStyle, ColourBytesRoundHalvesUp) {
    // Components outside 0 to 1 are clamped before scaling, so -1 gives 0 and 2 gives 255. 0.5
    // times 255 is 127.5, which goes up to 128.
    struct Case {
        float c;
        int byte;
    } cases[] = {{0, 0}, {1, 255}, {0.5f, 128}, {-1, 0}, {2, 255}, {0.2f, 51}};
    for (const Case& c : cases) EXPECT_EQ(dpFreeTextColourByte(c.c), c.byte) << c.c;
}

// ---------------------------------------------------------------------------
// Whole jobs

class AnnotJobTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        linkResources();
    }
    // Runs the job; its result document, which the fixture keeps.
    ResultDoc& RunJob(const std::string& xml) {
        // Each run overwrites job.xml and r.xml, so a test that runs two jobs finds only the last
        // one's files. The results stay available because they have been parsed.
        writeTextFile("job.xml", xml);
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
        const std::string text = readTextFile("r.xml");
        EXPECT_EQ(r.status, 0) << r.err << text;
        // The first line of the result file is cut off before the rest is parsed. Without any line
        // feed, find gives npos, npos + 1 is 0, and the whole text is kept.
        results.push_back(std::make_unique<ResultDoc>(text.substr(text.find('\n') + 1)));
        EXPECT_TRUE(results.back()->ok()) << text;
        return *results.back();
    }
    std::vector<EzxmlNode*> Commands(ResultDoc& r) {
        return Children(r.step("Commands"), "Command");
    }
    // Held through pointers so that the references RunJob returns stay valid when a later run
    // makes the vector grow. Several tests go on using the first result after a second job.
    std::vector<std::unique_ptr<ResultDoc>> results;
};

// The share of the pixels of a PPM image ("P6") that pass the test (given
// the pixel's red, green and blue bytes); -1 for no image.
template <class Test>
double PixelShare(const std::string& ppm, Test test) {
    int w = 0, h = 0, max = 0, used = 0;
    // %n stores how much of the text the header took up and does not count as a conversion, so 3
    // means that width, height and maximum were all read.
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3) return -1;
    // Exactly one white-space byte separates the header from the pixels, hence the 1. Skipping
    // more could swallow pixel bytes that happen to look like blanks. Each pixel takes three
    // bytes, which holds for a maximum of up to 255.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ppm.data()) + used + 1;
    int n = 0;
    for (int i = 0; i < w * h; i++, p += 3)
        if (test(p)) n++;
    // An image without pixels gives -1 as well, so the division by zero never happens.
    return w > 0 && h > 0 ? double(n) / (w * h) : -1;
}

// The three bytes add up to 765 for white. A grey of 99 counts as dark with 297, and one of 100 no
// longer does with 300.
double DarkShare(const std::string& ppm) {
    return PixelShare(ppm, [](const unsigned char* p) { return p[0] + p[1] + p[2] < 300; });
}

// Share of pixels of a PPM image that are clearly of the colour: 'r' red,
// 'g' green, 'b' blue.
double ColourShare(const std::string& ppm, char colour) {
    // The wanted channel must be above 150 and the two others below 100. White and grey therefore
    // never count as a colour, nor do the pale pixels at the edge of a letter.
    const int main = colour == 'r' ? 0 : colour == 'g' ? 1 : 2;
    return PixelShare(ppm, [main](const unsigned char* p) {
        for (int i = 0; i < 3; i++)
            if (i == main ? p[i] <= 150 : p[i] >= 100) return false;
        return true;
    });
}

// The Highlight of annotated_pdf.pdf dumped to a file, its Contents and C
// changed in the XML and fed to Update Annots: the saved file holds them,
// with a new M, and draws the highlight green.
TEST_F(AnnotJobTest, UpdateRoundTripsTheDump) {
    ResultDoc& dump = RunJob("<ZadevOdediz><Input><File>" + Corpus("annotated_pdf.pdf") +
                             "</File></Input><Commands><Command Name=\"Dump Annots\">"
                             "<File>dump/annots.xml</File></Command></Commands></ZadevOdediz>");
    ASSERT_EQ(Commands(dump).size(), 1u);
    EXPECT_STREQ(ChildText(Commands(dump)[0], "Status"), "OK");
    std::string xml = readTextFile("dump/annots.xml");
    ASSERT_EQ(procRun({"xmllint", "--noout", "dump/annots.xml"}).status, 0);
    // The Highlight's element, changed.
    const size_t at = xml.find("<Subtype>/Highlight</Subtype>");
    ASSERT_NE(at, std::string::npos) << xml;
    // Cuts out the whole Annot element around the subtype. The blank in "<Annot " keeps the search
    // from stopping at the enclosing Annots, and 8 is the length of the closing tag.
    const size_t open = xml.rfind("<Annot ", at), close = xml.find("</Annot>", at) + 8;
    std::string annot = xml.substr(open, close - open);
    const size_t contents = annot.find("<Contents>");
    // Replaces the opening tag and the old text up to the closing tag, which stays in place.
    annot.replace(contents, annot.find("</Contents>") - contents, "<Contents>Now green");
    // All the old C elements are removed first, since elements with the same name are read as one
    // array: three new ones after three old ones would give six components. 4 is the length of the
    // closing tag.
    for (size_t c = 0; (c = annot.find("<C>")) != std::string::npos;)
        annot.erase(c, annot.find("</C>", c) + 4 - c);
    annot.insert(annot.find("</Annot>"), "<C>0</C><C>1</C><C>0</C>");
    // Taken before the job starts, so that the M the job writes can be compared with it.
    const time_t started = time(nullptr);
    ResultDoc& update = RunJob("<ZadevOdediz><Input><File>" + Corpus("annotated_pdf.pdf") +
                               "</File></Input><Output><File>out.pdf</File></Output><Commands>"
                               "<Command Name=\"Update Annots\">" +
                               annot + "</Command></Commands></ZadevOdediz>");
    ASSERT_EQ(Commands(update).size(), 1u);
    EXPECT_STREQ(ChildText(Commands(update)[0], "Status"), "OK");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    QpdfView q("out.pdf");
    std::vector<Json> annots = q.annots(1);
    ASSERT_EQ(annots.size(), 3u);
    const Json& h = annots[1];
    EXPECT_EQ(h["/Subtype"].s, "/Highlight");
    EXPECT_EQ(QpdfText(h["/Contents"]), "Now green");
    EXPECT_EQ(Numbers(h["/C"]), (std::vector<double>{0, 1, 0}));
    // M is now, as a PDF date.
    const std::string m = QpdfText(h["/M"]);
    // "D:" and the 14 digits from year to second make 16 characters; a time zone may follow. The
    // substr below skips the "D:" and takes those digits.
    ASSERT_GE(m.size(), 16u) << m;
    struct tm when {};
    ASSERT_NE(strptime(m.substr(2, 14).c_str(), "%Y%m%d%H%M%S", &when), nullptr);
    // Lets mktime work out whether summer time applies; the 0 left by the initialiser would claim
    // that it does not. The digits of M are thus read as local time, and five minutes are allowed
    // for the run.
    when.tm_isdst = -1;
    EXPECT_LE(std::fabs(difftime(mktime(&when), started)), 300) << m;
    // AP may be a dictionary in place or a reference to one, so it counts as missing only if it
    // has neither members nor a reference.
    EXPECT_FALSE(h["/AP"].members.empty() && h["/AP"].s.empty());
    // Green inside each quad at 72 dpi (the Rect of this file lies elsewhere).
    double pageWidth = 0, pageHeight = 0;
    // The page height is needed because PDF measures y from the bottom of the page, while pdftoppm
    // measures its crop from the top.
    const std::string info = pdfInfo("out.pdf").out;
    ASSERT_EQ(sscanf(info.c_str() + info.find("Page size:"), "Page size: %lf x %lf", &pageWidth,
                     &pageHeight),
              2)
        << info;
    std::vector<double> quads = Numbers(h["/QuadPoints"]);
    // Eight numbers, the x and y of four corners, make one quad, so there are two of them. The
    // order of the corners is not relied on: the loop takes the smallest and largest of each
    // coordinate.
    ASSERT_EQ(quads.size(), 16u);
    for (size_t k = 0; k < quads.size(); k += 8) {
        SCOPED_TRACE(k / 8);
        double x0 = quads[k], x1 = quads[k], y0 = quads[k + 1], y1 = quads[k + 1];
        for (size_t j = k; j < k + 8; j += 2) {
            x0 = std::min(x0, quads[j]), x1 = std::max(x1, quads[j]);
            y0 = std::min(y0, quads[j + 1]), y1 = std::max(y1, quads[j + 1]);
        }
        // At 72 dpi one pixel is one point. The crop starts two pixels inside the quad and is four
        // smaller each way, which keeps its edges out. On a page 792 high, a quad with its top at
        // 700 is cropped from row 94.
        ProcResult ppm = pdfToPpm(
            "out.pdf", {"-r", "72", "-x", std::to_string(int(x0) + 2), "-y",
                        std::to_string(int(pageHeight - y1) + 2), "-W",
                        std::to_string(int(x1 - x0) - 4), "-H", std::to_string(int(y1 - y0) - 4)});
        ASSERT_EQ(ppm.status, 0);
        // Half is enough, because the letters under the highlight are not green.
        EXPECT_GT(ColourShare(ppm.out, 'g'), 0.5);
    }
}

// First Name (id B) and gdpr (id G) of the form filled with NeedAppearances
// off: the values, a new look for the text and AS for the box.
TEST_F(AnnotJobTest, FilledFieldsShowTheirValues) {
    // The form with NeedAppearances off: readers show the stored looks.
    ASSERT_EQ(procRun({"qpdf", "--qdf", "--object-streams=disable", Corpus("libreoffice-form.pdf"),
                       "q.pdf"})
                  .status,
              0);
    std::string q = readTextFile("q.pdf");
    const size_t flag = q.find("/NeedAppearances true");
    ASSERT_NE(flag, std::string::npos);
    // 21 is the length of the text searched for. The new one is a character longer, which moves
    // all that follows, so fix-qdf has to work out the offsets again. The plain layout made by
    // --qdf is what allows editing the file as text.
    q.replace(flag, 21, "/NeedAppearances false");
    writeTextFile("q2.pdf", q);
    ProcResult fixed = procRun({"fix-qdf", "q2.pdf"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    writeTextFile("in.pdf", fixed.out);
    ASSERT_EQ(qpdfCheck("in.pdf").status, 0);
    ResultDoc& update = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\" id=\"B\"><V>Carol</V>"
        "</Annot><Annot PageNum=\"1\" id=\"G\"><V>/Yes</V></Annot></Command></Commands>"
        "</ZadevOdediz>");
    ASSERT_EQ(Commands(update).size(), 1u);
    EzxmlNode* command = Commands(update)[0];
    EXPECT_STREQ(ChildText(command, "Status"), "OK");
    // A Detail element would mean that some field was not fully handled.
    EXPECT_EQ(ChildText(command, "Detail"), nullptr) << ChildText(command, "Detail");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    QpdfView before("in.pdf"), after("out.pdf");
    std::vector<Json> a = after.annots(1), b = before.annots(1);
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(QpdfText(a[1]["/V"]), "Carol");
    // The text field's value is a string, but the check box's is a name. It must be the same name
    // in AS, which picks the look that is drawn.
    EXPECT_EQ(a[6]["/V"].s, "/Yes");
    EXPECT_EQ(a[6]["/AS"].s, "/Yes");
    // First Name's appearance stream is written anew.
    auto stream = [](const char* file, const std::string& ref) {
        // qpdf takes the bare object number, so "12 0 R" is cut at its first blank. The data is
        // decoded, so a difference lies in the drawing commands and not just in the compression.
        return procRun({"qpdf", "--show-object=" + ref.substr(0, ref.find(' ')),
                        "--filtered-stream-data", file})
            .out;
    };
    EXPECT_NE(stream("out.pdf", a[1]["/AP"]["/N"].s), stream("in.pdf", b[1]["/AP"]["/N"].s));
    Json form = Json::parse(qpdfJson("out.pdf", {"--json-key=acroform"}).out)["acroform"];
    // The flag must still be off: the job has to write the new looks itself instead of leaving
    // them to the reader.
    EXPECT_FALSE(form["needappearances"].b);
    ProcResult text = pdfToText("out.pdf");
    EXPECT_NE(text.out.find("Carol"), std::string::npos) << text.out;
    // gdpr is drawn checked: the inside of its box (2 points in from the
    // border, at 288 dpi) gains dark pixels.
    std::vector<double> r = Numbers(a[6]["/Rect"]);
    ASSERT_EQ(r.size(), 4u);
    double pageWidth = 0, pageHeight = 0;
    const std::string info = pdfInfo("out.pdf").out;
    ASSERT_EQ(sscanf(info.c_str() + info.find("Page size:"), "Page size: %lf x %lf", &pageWidth,
                     &pageHeight),
              2);
    // 288 dpi is four pixels to the point, so all lengths are multiplied by 4. The crop leaves out
    // two points on every side and with them the box's border, and y is turned over because the
    // image starts at the top of the page.
    auto dark = [&](const char* file) {
        const std::string ppm =
            pdfToPpm(file, {"-r", "288", "-x", std::to_string(int(4 * (std::min(r[0], r[2]) + 2))),
                            "-y", std::to_string(int(4 * (pageHeight - std::max(r[1], r[3]) + 2))),
                            "-W", std::to_string(int(4 * (std::fabs(r[2] - r[0]) - 4))), "-H",
                            std::to_string(int(4 * (std::fabs(r[3] - r[1]) - 4)))})
                .out;
        return DarkShare(ppm);
    };
    const double unchecked = dark("in.pdf"), checked = dark("out.pdf");
    // Without this check, the -1 of a failed rendering would be exceeded by almost any result and
    // the comparison below would mean nothing.
    ASSERT_GE(unchecked, 0);
    EXPECT_GT(checked, unchecked + 0.05) << unchecked << " " << checked;
}

// A choice field of the given flags (Ff) whose value is "red" and whose
// look shows it.
PdfBuild ChoiceFieldBuild(int flags) {
    PdfBuild b = onePage();
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DA (/Helv 0 Tf "
        "0 g) /DR << /Font << /Helv 6 0 R >> >> >> >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R] >>";
    // Field and widget are one dictionary here, so a value set through the annotation's id reaches
    // the field directly. Its P entry and the page's Annots point at each other.
    b.objects[4] =
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff " + std::to_string(flags) +
        " /T (colour) /Opt [(red) (green)] /V (red) /Rect [20 100 220 130] /DA (/Helv 12 Tf 0 g) "
        "/AP << /N 5 0 R >> /P 3 0 R >>";
    // The old look ends in "(red) Tj ET EMC", which the test looks for to tell whether this stream
    // is still in use.
    b.objects[5] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /Helv 6 0 R >> "
        ">>",
        "/Tx BMC BT /Helv 12 Tf 2 10 Td (red) Tj ET EMC");
    b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b;
}

// Choice fields filled with "green": a list box gets a new look; a combo
// box, whose look is not composed here, has the form ask readers to make it
// and the result says so.
TEST_F(AnnotJobTest, FilledChoiceFieldsDoNotKeepTheOldLook) {
    struct Case {
        int flags;
        bool composed;
    } cases[] = {{0, true}, {131072, false}};
    // 131072 is bit 18 of the flags, which PDF defines as the combo box bit; with 0 the field is a
    // list box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        writeTextFile("in.pdf", ChoiceFieldBuild(c.flags).classic());
        ResultDoc& update = RunJob(
            "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
            "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\" id=\"A\"><V>green"
            "</V></Annot></Command></Commands></ZadevOdediz>");
        EzxmlNode* command = Commands(update).at(0);
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
        Json form = Json::parse(qpdfJson("out.pdf", {"--json-key=acroform"}).out)["acroform"];
        QpdfView view("out.pdf");
        std::vector<Json> annots = view.annots(1);
        ASSERT_EQ(annots.size(), 1u);
        EXPECT_EQ(QpdfText(annots[0]["/V"]), "green");
        if (c.composed) {
            EXPECT_STREQ(ChildText(command, "Status"), "OK");
            EXPECT_FALSE(form["needappearances"].b);
            // AP may again be in place or a reference. N is read as a reference in either case,
            // since a stream is always an object of its own.
            Json ap = annots[0]["/AP"];
            if (!ap.s.empty()) ap = view.object(ap.s);
            const std::string ref = ap["/N"].s;
            ASSERT_FALSE(ref.empty());
            const std::string look =
                procRun({"qpdf", "--show-object=" + ref.substr(0, ref.find(' ')),
                         "--filtered-stream-data", "out.pdf"})
                    .out;
            // Searches for the old stream's ending, not for the word red, because red is still one
            // of the field's options and a list box may go on showing it.
            EXPECT_EQ(look.find("(red) Tj ET EMC"), std::string::npos) << look;
            EXPECT_NE(look.find("green"), std::string::npos) << look;
        } else {
            EXPECT_EQ(Text(ezxml_child_named(command, "Status")), "Warning");
            EXPECT_NE(Text(ezxml_child_named(command, "Detail")).find("combo box"),
                      std::string::npos);
            EXPECT_TRUE(form["needappearances"].b);
        }
    }
}

// The page is given once for the whole command, not on each Annot as for Update Annots. An element
// with an id edits the annotation at that place, and one without is added at the end, so the
// file's three become four and the new one has index 3.
TEST_F(AnnotCmdTest, AddPageAnnotsEditsByIdAndAppendsTheRest) {
    Open("annotated_pdf.pdf");
    DPDOC* doc = Engine(ctx);
    std::vector<EzxmlNode*> out;
    ASSERT_EQ(Run("<Command Name=\"Add Page Annots\"><PageNum>1</PageNum>"
                  "<Annot id=\"A\"><Contents>changed</Contents></Annot>"
                  "<Annot><Type>/Annot</Type><Subtype>/Square</Subtype><Rect><Left>10</Left>"
                  "<Top>300</Top><Right>100</Right><Bottom>200</Bottom></Rect><P>1</P>"
                  // A new shape's colours and opacity are stored: it has no record yet.
                  "<C>1</C><C>0</C><C>0</C><CA>0.5</CA></Annot>"
                  "</Command>",
                  &out),
              0)
        << kvnErrorText();
    EXPECT_STREQ(ChildText(out[0], "Status"), "OK");
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_EQ(dpPageGetAnnotCount(page), 4);
    DPObj* contents = dpDictValue(dpPageGetAnnot(page, 0), "Contents");
    ASSERT_NE(contents, nullptr);
    // The string is built from its bytes and stored length, so nothing depends on a terminating
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(contents->u.str->bytes), contents->u.str->length),
              "changed");
    DPDict* square = dpPageGetAnnot(page, 3);
    EXPECT_TRUE(dpObjIsName(dpDictValue(square, "Subtype"), "Square"));
    EXPECT_EQ(ArrayText(dpDictValue(square, "Rect")), "[10 200 100 300]");
    // P was given as page number 1 and must resolve to the page's own dictionary, not to a copy of
    // it.
    EXPECT_EQ(dpDictValueDict(square, "P"), page->pageDict);
    EXPECT_EQ(ArrayText(dpDictValue(square, "C")), "[1 0 0]");
    dpPageFree(page);
    // Without PageNum: 11.
    EXPECT_EQ(Run("<Command Name=\"Add Page Annots\"><Annot/></Command>"), KVN_ERR_READ_FAILED);
    EXPECT_TRUE(MessageIs("Unable to read xml file, \"PageNum>\" attribute missing for <Add Page "
                          "Annots>"));
}

TEST_F(AnnotCmdTest, UpdateAnnotsReportsAFailedElementAndGoesOn) {
    Open("annotated_pdf.pdf");
    std::vector<EzxmlNode*> out;
    // The first element fails because its P names page 9, which the file does not have. The second
    // must be applied all the same, so the call returns 0 and the trouble is only reported.
    ASSERT_EQ(Run("<Command Name=\"Update Annots\">"
                  "<Annot PageNum=\"1\" id=\"C\"><P>9</P></Annot>"
                  "<Annot PageNum=\"1\" id=\"A\"><Contents>still</Contents></Annot>"
                  "</Command>",
                  &out),
              0)
        << kvnErrorText();
    // The result has more than one Status. The first is the Warning for the failed element, the
    // last the OK of the command as a whole.
    EXPECT_EQ(Text(ezxml_child_named(out[0], "Status")), "Warning");
    const std::string detail = Text(ezxml_child_named(out[0], "Detail"));
    EXPECT_NE(detail.find("PageNum 1 id C"), std::string::npos) << detail;
    EXPECT_EQ(Children(out[0], "Status").back()->txt, std::string("OK"));
    DPPage* page = dpDocGetPage(Engine(ctx), 0);
    DPObj* contents = dpDictValue(dpPageGetAnnot(page, 0), "Contents");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(contents->u.str->bytes), contents->u.str->length),
              "still");
    EXPECT_NE(dpDictRawValue(dpPageGetAnnot(page, 0), "M"), nullptr);
    dpPageFree(page);
    // A missing PageNum is treated differently from a failing element: it is an error of the job's
    // XML, and the whole command fails with it.
    EXPECT_EQ(Run("<Command Name=\"Update Annots\"><Annot id=\"A\"/></Command>"),
              KVN_ERR_READ_FAILED);
    EXPECT_TRUE(MessageIs("Unable to read xml file, \"PageNum>\" attribute missing for <Update "
                          "Annots>"));
}

// A page with two notes (one with a popup) and a link.
std::string NotesAndLinkPdf() {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>";
    // The first note has every entry the dump reports, and its popup points back at it. The second
    // has neither name, date nor subject and so brings out the defaults. Its edges end in .25 and
    // .5, which floating point holds exactly, so they can be compared as text.
    b.objects[4] =
        "<< /Type /Annot /Subtype /Text /Rect [20 350 38 372] /Contents (First note) /T (Ann) "
        "/Subj (Greeting) /Name /Comment /M (D:20240305101500Z) /Popup 5 0 R >>";
    b.objects[5] = "<< /Type /Annot /Subtype /Popup /Rect [40 150 240 350] /Parent 4 0 R >>";
    b.objects[6] =
        "<< /Type /Annot /Subtype /Link /Rect [100 100 200 120] /Border [0 0 0] /A << /S /URI "
        "/URI (https://example.org/) >> >>";
    b.objects[7] =
        "<< /Type /Annot /Subtype /Text /Rect [120.5 300.25 138.5 322.25] /Contents (Second) "
        "/T (Bob) >>";
    return b.classic();
}

TEST_F(AnnotJobTest, AnnotationsSectionDeletesAndDumpsNotes) {
    writeTextFile("in.pdf", NotesAndLinkPdf());
    ResultDoc& dump = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Annotations><DumpAnnots><PageNum>1"
        "</PageNum></DumpAnnots></Annotations></ZadevOdediz>");
    std::vector<EzxmlNode*> notes = Children(dump.step("Annotations"), "Annot");
    // Only the two notes are listed; the popup and the link are not.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(Text(ezxml_child_named(notes[0], "Contents")), "First note");
    // The dump renames the entries: T becomes Author, Subj becomes Title, and Name becomes Type
    // without its slash. Top and Left are the upper and left edges of Rect.
    EXPECT_EQ(Text(ezxml_child_named(notes[0], "Author")), "Ann");
    EXPECT_EQ(Text(ezxml_child_named(notes[0], "Title")), "Greeting");
    EXPECT_EQ(Text(ezxml_child_named(notes[0], "Type")), "Comment");
    EXPECT_EQ(Text(ezxml_child_named(notes[0], "PageNum")), "1");
    EXPECT_EQ(Text(ezxml_child_named(notes[0], "Top")), "372.0000");
    EXPECT_EQ(Text(ezxml_child_named(notes[0], "Left")), "20.0000");
    // Only the year is looked for, so the way the date is written and the time zone do not matter.
    EXPECT_NE(Text(ezxml_child_named(notes[0], "DateModified")).find("2024"), std::string::npos);
    EXPECT_EQ(Text(ezxml_child_named(notes[1], "DateModified")), "");
    EXPECT_EQ(Text(ezxml_child_named(notes[1], "Top")), "322.2500");
    EXPECT_EQ(Text(ezxml_child_named(notes[1], "Left")), "120.5000");
    // The value given for a note without a Name entry.
    EXPECT_EQ(Text(ezxml_child_named(notes[1], "Type")), "Note");

    ResultDoc& del = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Annotations><DeleteAnnots Name=\"d\"><PageNum>1</PageNum></DeleteAnnots>"
        "</Annotations></ZadevOdediz>");
    EzxmlNode* step = ezxml_child_named(del.step("Annotations"), "DeleteAnnots");
    ASSERT_NE(step, nullptr);
    EXPECT_STREQ(ezxml_attr_plain(step, "Name"), "d");
    EXPECT_STREQ(ChildText(step, "Status"), "OK");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    // annots() returns copies, so the temporary view may go at the end of this statement. Of the
    // four annotations only the link is left: the popup went with its note.
    std::vector<Json> left = QpdfView("out.pdf").annots(1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["/Subtype"].s, "/Link");
}

// Deletions run before additions, wherever they stand in the section: the
// note added before the DeleteAnnots entry stays, the old notes go.
TEST_F(AnnotJobTest, AnnotationsSectionDeletesBeforeItAdds) {
    writeTextFile("in.pdf", NotesAndLinkPdf());
    ResultDoc& r = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Annotations><Annot Name=\"a\"><PageNum>1</PageNum><AnnotType>Text</AnnotType><X>300"
        "</X><Y>50</Y><Contents>new</Contents></Annot><DeleteAnnots Name=\"d\"><PageNum>1"
        "</PageNum></DeleteAnnots></Annotations></ZadevOdediz>");
    std::vector<EzxmlNode*> steps = Children(r.step("Annotations"), "DeleteAnnots");
    // Both steps are reported as DeleteAnnots elements, the added note included, and in the order
    // in which they ran. "d" therefore comes first although "a" stands before it in the job; the
    // Name attribute tells them apart.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_STREQ(ezxml_attr_plain(steps[0], "Name"), "d");
    EXPECT_STREQ(ezxml_attr_plain(steps[1], "Name"), "a");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    std::vector<std::string> kinds, contents;
    for (const Json& a : QpdfView("out.pdf").annots(1)) {
        kinds.push_back(a["/Subtype"].s);
        if (a["/Subtype"].s == "/Text") contents.push_back(QpdfText(a["/Contents"]));
    }
    // The old notes and the old popup are gone. The new note has brought its own popup, placed
    // just before it as usual.
    EXPECT_EQ(kinds, (std::vector<std::string>{"/Link", "/Popup", "/Text"}));
    EXPECT_EQ(contents, (std::vector<std::string>{"new"}));
}

// "Hi" in blue as a free text: the dump gives the dictionary's C and the
// appearance's; red through Update Annots rewrites DA and DS, drops RC and
// IT, and draws the text red.
PdfBuild FreeTextBuild() {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R] >>";
    // Blue is stated in C, DA, DS and the appearance stream, and a change of colour has to reach
    // all of them. The font name /Helv is known only to the appearance's resources, as the file
    // has no form; StrokeColourUpdatesOfFreeTexts adds one to see the difference.
    b.objects[4] =
        "<< /Type /Annot /Subtype /FreeText /Rect [20 100 220 160] /Contents (Hi) /C [0 0 1] "
        "/DA (/Helv 40 Tf 0 0 1 rg) /DS (font: Helvetica 40pt;text-align:left;color:#0000FF) "
        "/RC (<body><p>Hi</p></body>) /IT /FreeTextTypeWriter /AP << /N 5 0 R >> >>";
    b.objects[5] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 200 60] /Resources << /Font << /Helv 6 0 R >> "
        ">>",
        "BT 0 0 1 rg /Helv 40 Tf 10 15 Td (Hi) Tj ET");
    b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b;
}

std::string FreeTextPdf() { return FreeTextBuild().classic(); }

// A Square with a blue 4-point border and a white inside: its C is the
// border's colour and IC the inside's. Updating C recolours the border and
// leaves the inside and IC as they were.
TEST_F(AnnotJobTest, ShapeColourUpdateRecoloursTheBorder) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>";
    b.objects[4] =
        "<< /Type /Annot /Subtype /Square /Rect [20 20 180 180] /C [0 0 1] /IC [1 1 1] /BS << /W "
        "4 >> /AP << /N 5 0 R >> >>";
    // The 4-point line runs along a path 2 points inside the box, so it covers exactly 20 to 24 on
    // each side. That is 2496 of the page's 40000 square points, about 6 per cent, well above the
    // 2 per cent asked for.
    b.objects[5] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [20 20 180 180]",
                                    "1 1 1 rg 0 0 1 RG 4 w 22 22 156 156 re B");
    writeTextFile("in.pdf", b.classic());
    ASSERT_GT(ColourShare(pdfToPpm("in.pdf", {"-r", "72"}).out, 'b'), 0.02);
    ResultDoc& update = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\" id=\"A\"><C>1</C><C>0"
        "</C><C>0</C></Annot></Command></Commands></ZadevOdediz>");
    EXPECT_STREQ(ChildText(Commands(update).at(0), "Status"), "OK");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    std::vector<Json> annots = QpdfView("out.pdf").annots(1);
    ASSERT_EQ(annots.size(), 1u);
    EXPECT_EQ(Numbers(annots[0]["/C"]), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(Numbers(annots[0]["/IC"]), (std::vector<double>{1, 1, 1}));
    const std::string after = pdfToPpm("out.pdf", {"-r", "72"}).out;
    EXPECT_GT(ColourShare(after, 'r'), 0.02);  // the border
    EXPECT_EQ(ColourShare(after, 'b'), 0);
    // The inside stays white: the middle pixel.
    int w = 0, h = 0, max = 0, used = 0;
    ASSERT_EQ(sscanf(after.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used), 3);
    // Goes down h / 2 rows and along w / 2 pixels, three bytes each, from the first byte after the
    // header. Pure white adds up to 765, so a sum above 700 allows for a little rounding only.
    const unsigned char* mid = reinterpret_cast<const unsigned char*>(after.data()) + used + 1 +
                               (size_t(h / 2) * w + w / 2) * 3;
    EXPECT_GT(mid[0] + mid[1] + mid[2], 700);
}

TEST_F(AnnotJobTest, FreeTextColourRewritesItsStyle) {
    writeTextFile("in.pdf", FreeTextPdf());
    ProcResult before = pdfToPpm("in.pdf", {"-r", "72"});
    ASSERT_GT(ColourShare(before.out, 'b'), 0.005);
    ResultDoc& dump = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Commands><Command Name=\"Dump Annots\"/>"
        "</Commands></ZadevOdediz>");
    EzxmlNode* annot =
        ezxml_child_named(ezxml_child_named(Commands(dump).at(0), "Annots"), "Annot");
    std::vector<EzxmlNode*> c = Children(annot, "C");
    // Three elements come from the dictionary, written "0", "0", "1", and three from the
    // appearance, written with three decimals. The difference in form shows which source each came
    // from, and the order is fixed: dictionary first.
    ASSERT_EQ(c.size(), 6u);
    std::vector<std::string> values;
    for (EzxmlNode* e : c) values.push_back(Text(e));
    EXPECT_EQ(values, (std::vector<std::string>{"0", "0", "1", "0.000", "0.000", "1.000"}));

    ResultDoc& update = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\" id=\"A\"><C>1</C><C>0"
        "</C><C>0</C></Annot></Command></Commands></ZadevOdediz>");
    EXPECT_STREQ(ChildText(Commands(update).at(0), "Status"), "OK");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    std::vector<Json> annots = QpdfView("out.pdf").annots(1);
    ASSERT_EQ(annots.size(), 1u);
    const std::string da = QpdfText(annots[0]["/DA"]), ds = QpdfText(annots[0]["/DS"]);
    // The last nine characters are compared, the blank after rg included, so the font part before
    // them is left to the other tests.
    EXPECT_EQ(da.substr(da.size() - 9), "1 0 0 rg ") << da;
    EXPECT_EQ(ds, "font: Helvetica 40pt;text-align:left;color:#FF0000");
    EXPECT_EQ(annots[0]["/RC"].kind, Json::Null);
    EXPECT_EQ(annots[0]["/IT"].kind, Json::Null);
    ProcResult after = pdfToPpm("out.pdf", {"-r", "72"});
    EXPECT_GT(ColourShare(after.out, 'r'), 0.005);
    EXPECT_EQ(ColourShare(after.out, 'b'), 0);
}

// A DS whose colour has fewer than six digits gets its digits replaced up
// to the ";", not the characters after it.
TEST_F(AnnotJobTest, FreeTextShortColourIsReplacedWhole) {
    std::string pdf = FreeTextPdf();
    const size_t at = pdf.find("color:#0000FF)");
    ASSERT_NE(at, std::string::npos);
    // The 14 characters replaced include the closing bracket, which the new text puts back.
    // Writing six digits after the "#" without looking would eat ";fo" as well and spoil the
    // font-style entry.
    pdf.replace(at, 14, "color:#00F;font-style:x)");
    // The cross-reference offsets moved; qpdf writes the file anew.
    writeTextFile("raw.pdf", pdf);
    // qpdf returns 2 for errors and 3 for warnings. Warnings are expected here, because it has to
    // rebuild the cross-reference table.
    ASSERT_NE(procRun({"qpdf", "raw.pdf", "in.pdf"}).status, 2);
    ResultDoc& update = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\" id=\"A\"><C>0</C><C>0.5"
        "</C><C>0</C></Annot></Command></Commands></ZadevOdediz>");
    EXPECT_STREQ(ChildText(Commands(update).at(0), "Status"), "OK");
    std::vector<Json> annots = QpdfView("out.pdf").annots(1);
    ASSERT_EQ(annots.size(), 1u);
    // 0.5 rounds to the byte 128, which is 80 in hex, so three digits become the full six and the
    // rest of the style is untouched.
    EXPECT_EQ(QpdfText(annots[0]["/DS"]), "font: Helvetica 40pt;text-align:left;color:#008000;font-style:x");
}

// Red through Update Annots on free texts: DA names the font by its own
// name unless the form's DR holds the font it named; a DS without colour
// gets one; an appearance without text refuses the colour and keeps every
// entry. A shape's opacity with no record to edit is refused too.
TEST_F(AnnotJobTest, StrokeColourUpdatesOfFreeTexts) {
    const std::string ds = "(font: Helvetica 40pt;text-align:left;color:#0000FF)";
    struct Case {
        const char* name;
        std::string from, to;  // replaced in the file
        std::string update;    // children of the Annot element
        const char* detail;    // of a Warning, or none
        const char* da;
        const char* ds;
    } cases[] = {
        {"own font name", "", "", "<C>1</C><C>0</C><C>0</C>", nullptr, "/Helvetica 40 Tf 1 0 0 rg ",
         "font: Helvetica 40pt;text-align:left;color:#FF0000"},
        {"form font", "/Type /Catalog",
         "/Type /Catalog /AcroForm << /Fields [] /DR << /Font << "
         "/Helv 6 0 R >> >> >>",
         "<C>1</C><C>0</C><C>0</C>", nullptr, "/Helv 40 Tf 1 0 0 rg ",
         "font: Helvetica 40pt;text-align:left;color:#FF0000"},
        {"no colour in DS", ds, "(font: Helvetica 40pt;text-align:left)",
         "<C>1</C><C>0</C><C>0</C>", nullptr, "/Helvetica 40 Tf 1 0 0 rg ",
         "font: Helvetica 40pt;text-align:left;color:#FF0000"},
        {"no text", "BT 0 0 1 rg /Helv 40 Tf 10 15 Td (Hi) Tj ET", "0 0 1 rg 0 0 50 50 re f",
         "<C>1</C><C>0</C><C>0</C>", "Cannot update annot stroke colour, no text in vis list",
         "/Helv 40 Tf 0 0 1 rg", "font: Helvetica 40pt;text-align:left;color:#0000FF"},
        {"no record", "/Subtype /FreeText", "/Subtype /Square", "<CA>0.5</CA>",
         "unable to find annot in page's annot dict", "/Helv 40 Tf 0 0 1 rg",
         "font: Helvetica 40pt;text-align:left;color:#0000FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuild b = FreeTextBuild();
        if (!c.from.empty()) {
            // Makes sure that the case really changed the file. If the text searched for were no
            // longer in FreeTextBuild, the case would silently test the unaltered free text.
            bool replaced = false;
            for (auto& [n, text] : b.objects) {
                const size_t at = text.find(c.from);
                if (at == std::string::npos) continue;
                text.replace(at, c.from.size(), c.to);
                replaced = true;
            }
            ASSERT_TRUE(replaced);
        }
        if (strcmp(c.name, "no record") == 0) {
            // A square without appearance or colour has no record.
            const size_t ap = b.objects[4].find(" /AP << /N 5 0 R >>");
            // 19 and 11 are the lengths of the two entries, leading blanks included. Both have to
            // go, since either one would give the square a record.
            b.objects[4].erase(ap, 19);
            const size_t col = b.objects[4].find(" /C [0 0 1]");
            b.objects[4].erase(col, 11);
        }
        writeTextFile("in.pdf", b.classic());
        ResultDoc& update = RunJob(
            "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
            "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\" id=\"A\">" +
            c.update + "</Annot></Command></Commands></ZadevOdediz>");
        EzxmlNode* command = Commands(update).at(0);
        // In these cases the job still succeeds and writes its file, and the expected DA and DS
        // are the old ones: a refused change must leave no part of itself behind.
        if (c.detail) {
            EXPECT_EQ(Text(ezxml_child_named(command, "Status")), "Warning");
            EXPECT_NE(Text(ezxml_child_named(command, "Detail")).find(c.detail), std::string::npos)
                << Text(ezxml_child_named(command, "Detail"));
        } else {
            EXPECT_STREQ(ChildText(command, "Status"), "OK");
        }
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
        std::vector<Json> annots = QpdfView("out.pdf").annots(1);
        ASSERT_EQ(annots.size(), 1u);
        EXPECT_EQ(QpdfText(annots[0]["/DA"]), c.da);
        EXPECT_EQ(QpdfText(annots[0]["/DS"]), c.ds);
        // RC and IT go with a new colour only.
        EXPECT_EQ(annots[0]["/RC"].kind == Json::Null, c.detail == nullptr);
    }
}

// The free text's text handed out as a group and written back: the
// appearance draws the same blue "Hi" in the same place, Contents is new,
// RC and IT go, DS is written only when missing, and the group leaves the
// page. A record without list has no group; a style asked of one rebuilds
// its list and names its font rather than Courier.
TEST_F(AnnotCmdTest, FreeTextTextGroupIsWrittenBack) {
    struct Case {
        bool keepDS;
        const char* ds;
    } cases[] = {
        {true, "font: Helvetica 40pt;text-align:left;color:#0000FF"},
        {false, "font: Helvetica 40.0pt;font - stretch:Normal; text - align:left; color:#0000FF"},
    };
    writeTextFile("in.pdf", FreeTextPdf());
    ProcResult before = pdfToPpm("in.pdf", {"-r", "72"});
    ASSERT_GT(ColourShare(before.out, 'b'), 0.005);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ds);
        // The document is opened anew for each case, because the one before has rewritten the
        // record and its DS.
        kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
        ASSERT_EQ(tsOpenDocument(&ctx, "in.pdf"), 0) << kvnErrorText();
        DPDOC* doc = Engine(ctx);
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        DPAnnot* record = dpPageGetAnnotList(page);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->normal.list, nullptr);
        // Removed before the write-back, so that the second case shows the DS the engine makes up
        // itself. In the first case the existing one must be kept to the letter.
        if (!c.keepDS) dpDictRemoveKey(record->dict, "DS");
        DPVisObj* group = dpFreeTextAnnotGetTextGroup(page, record);
        ASSERT_NE(group, nullptr) << kvnErrorText();
        // The group is handed out as the last object of the page's own list. After the write-back
        // it must be gone from there, or the text would be drawn both by the page and by the
        // annotation.
        EXPECT_EQ(page->listTail, group);
        DPFont* font = dpAnnotLoadAppearanceFonts(page, record);
        ichar hello[] = {'H', 'e', 'l', 'l', 'o', 0};
        ASSERT_EQ(dpFreeTextAnnotSetContents(page, group, record, hello, font), 0)
            << kvnErrorText();
        EXPECT_NE(page->listTail, group);
        EXPECT_NE(record->normal.list, nullptr);
        DPObj* contents = dpDictValue(record->dict, "Contents");
        ASSERT_NE(contents, nullptr);
        EXPECT_EQ(
            std::string(reinterpret_cast<char*>(contents->u.str->bytes), contents->u.str->length),
            "Hello");
        EXPECT_EQ(dpDictRawValue(record->dict, "RC"), nullptr);
        EXPECT_EQ(dpDictRawValue(record->dict, "IT"), nullptr);
        DPObj* ds = dpDictValue(record->dict, "DS");
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ds->u.str->bytes), ds->u.str->length), c.ds);
        dpPageFree(page);
        ASSERT_EQ(dpDocSerialise("out.pdf", doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
        // The same pixels are blue: the text was written where it was drawn.
        ProcResult after = pdfToPpm("out.pdf", {"-r", "72"});
        // Equal sizes are needed before comparing byte by byte, as the loop runs to the length of
        // one image and indexes both.
        ASSERT_EQ(after.out.size(), before.out.size());
        size_t differ = 0;
        for (size_t i = 0; i < after.out.size(); i++) differ += after.out[i] != before.out[i];
        // The group was given back unchanged, and the new string goes into Contents only. The
        // picture must therefore match the one from before, save for small differences at the
        // edges of the letters.
        EXPECT_LT(double(differ) / double(after.out.size()), 0.01);
        EXPECT_GT(ColourShare(after.out, 'b'), 0.005);
    }
    // Without a list: no group; the style rebuilds the list.
    DPPage* page = dpDocGetPage(Engine(ctx), 0);
    DPAnnot* record = dpPageGetAnnotList(page);
    ASSERT_NE(record, nullptr);
    // Uses the document left open by the last case and takes the list away, to stand for a record
    // that has none. The group is then refused, while setting the style makes a list again.
    record->normal.list = nullptr;
    EXPECT_EQ(dpFreeTextAnnotGetTextGroup(page, record), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    EXPECT_TRUE(MessageIs("No Existing contents stream for Free Text Annot"));
    // Clears the expected error, so that a message printed for the next call belongs to that call.
    kvnErrorClear();
    const float red[3] = {1, 0, 0};
    ASSERT_EQ(dpFreeTextAnnotSetStyle(page, record, red), 0) << kvnErrorText();
    DPObj* ds = dpDictValue(record->dict, "DS");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ds->u.str->bytes), ds->u.str->length),
              "font: Helvetica 40.0pt;font - stretch:Normal; text - align:left; color:#FF0000");
    dpPageFree(page);
}

// A free text's Contents and its text box both take the new text: the
// appearance shows it in the old font and colour, and no Warning is given.
TEST_F(AnnotJobTest, FreeTextContentsAndTextBoxTakeTheText) {
    writeTextFile("in.pdf", FreeTextPdf());
    ResultDoc& update = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\" id=\"A\"><Contents>"
        "Hello</Contents></Annot></Command></Commands></ZadevOdediz>");
    EzxmlNode* command = Commands(update).at(0);
    EXPECT_EQ(Text(ezxml_child_named(command, "Status")), "OK")
        << Text(ezxml_child_named(command, "Detail"));
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    QpdfView view("out.pdf");
    std::vector<Json> annots = view.annots(1);
    ASSERT_EQ(annots.size(), 1u);
    EXPECT_EQ(QpdfText(annots[0]["/Contents"]), "Hello");
    // The appearance stream's strings, run together.
    const std::string ap = annots[0]["/AP"]["/N"].s;
    ASSERT_FALSE(ap.empty());
    const std::string data = procRun({"qpdf", "--show-object=" + ap.substr(0, ap.find(' ')),
                                      "--filtered-stream-data", "out.pdf"})
                                 .out;
    std::string shown;
    // Joins the contents of all brackets, because a text may be split into several strings for
    // spacing: (He) and (llo) still give "Hello". The search goes on behind each opening bracket
    // and ends when there is none left.
    for (size_t at = data.find('('); at != std::string::npos; at = data.find('(', at + 1))
        shown += data.substr(at + 1, data.find(')', at) - at - 1);
    EXPECT_NE(shown.find("Hello"), std::string::npos) << data;
    EXPECT_EQ(shown.find("Hi"), std::string::npos) << data;
    EXPECT_NE(data.find("0 0 1 rg"), std::string::npos) << data;  // still blue
}

// An element without id is a new annotation, entered in Annots at the save.
TEST_F(AnnotJobTest, UpdateWithoutIdAppendsAtTheSave) {
    writeTextFile("in.pdf", NotesAndLinkPdf());
    ResultDoc& update = RunJob(
        "<ZadevOdediz><Input><File>in.pdf</File></Input><Output><File>out.pdf</File></Output>"
        "<Commands><Command Name=\"Update Annots\"><Annot PageNum=\"1\"><Type>/Annot</Type>"
        "<Subtype>/Square</Subtype><Rect><Left>10</Left><Top>90</Top><Right>60</Right><Bottom>40"
        "</Bottom></Rect><C>0</C><C>0</C><C>1</C></Annot></Command></Commands></ZadevOdediz>");
    EXPECT_STREQ(ChildText(Commands(update).at(0), "Status"), "OK");
    EXPECT_EQ(qpdfCheck("out.pdf").status, 0);
    std::vector<Json> annots = QpdfView("out.pdf").annots(1);
    // The file has four annotations, so the new one is the fifth and stands last.
    ASSERT_EQ(annots.size(), 5u);
    EXPECT_EQ(annots[4]["/Subtype"].s, "/Square");
    EXPECT_EQ(Numbers(annots[4]["/C"]), (std::vector<double>{0, 0, 1}));
}

}  // namespace
