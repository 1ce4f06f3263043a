// The cross-reference reader on the forms real files give their classic
// tables and trailers (each read as it stands, without the recovery scan),
// and on sections that cannot be read.
#include <functional>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "tests/dpd/pdfbuild.h"

namespace {

using XRefTest = DocFileTest;

// A one-page document: the body, then what `table` makes of the entry lines
// and the trailer dictionary, then startxref naming where that begins.
std::string layout(const std::function<std::string(const std::string& entries, const std::string& trailer)>& table) {
    PdfBuild b = onePage();
    std::string out = b.body();
    std::string entries = PdfBuild::entry(0, 'f', 65535);
    for (int n = 1; n <= 3; n++) entries += PdfBuild::entry(b.offsets[n], 'n');
    size_t at = out.size();
    out += table(entries, "<< /Size 4 /Root 1 0 R >>");
    return out + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
}

}  // namespace

TEST_F(XRefTest, TableAndTrailerForms) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain", layout([](auto& e, auto& t) { return "xref\n0 4\n" + e + "trailer\n" + t + "\n"; })},
        {"CR line ends", layout([](auto& e, auto& t) {
             std::string s = "xref\r0 4\r" + e + "trailer\r" + t + "\r";
             for (char& c : s) c = c == '\n' ? '\r' : c;
             return s;
         })},
        {"blank lines before xref",
         layout([](auto& e, auto& t) { return "\n\n  \nxref\n0 4\n" + e + "trailer\n" + t + "\n"; })},
        {"subsection header after xref on its line",
         layout([](auto& e, auto& t) { return "xref 0 4\n" + e + "trailer\n" + t + "\n"; })},
        {"first entry on the subsection header's line",
         layout([](auto& e, auto& t) { return "xref\n0 4 " + e + "trailer\n" + t + "\n"; })},
        {"trailer dictionary on the keyword's line",
         layout([](auto& e, auto& t) { return "xref\n0 4\n" + e + "trailer " + t + "\n"; })},
        {"two subsections", layout([](auto& e, auto& t) {
             return "xref\n0 2\n" + e.substr(0, 40) + "2 2\n" + e.substr(40) + "trailer\n" + t + "\n";
         })},
        {"empty subsection", layout([](auto& e, auto& t) { return "xref\n0 4\n" + e + "9 0\ntrailer\n" + t + "\n"; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDOC* d = Open(c.bytes);
        ASSERT_NE(d, nullptr) << kvnErrorText();
        EXPECT_EQ(d->noRepair, 0);
        EXPECT_EQ(d->pageCount, 1);
        EXPECT_EQ(dpXRefCount(d), 4);
        EXPECT_NE(Get(3), nullptr);
    }
}

// Sections that cannot be read are read again from the file's first
// trailer; a table that cannot be read at all is rebuilt by the recovery.
TEST_F(XRefTest, UnreadableSections) {
    struct Case {
        const char* name;
        std::string bytes;
        int recovered;
    } cases[] = {
        {"Prev naming its own section", layout([](auto& e, auto&) {
             return "xref\n0 4\n" + e + "trailer\n<< /Size 4 /Root 1 0 R /Prev PREV >>\n";
         }), 0},
        {"bad entry line",
         layout([](auto& e, auto& t) { return "xref\n0 4\n" + e.substr(0, 40) + "junk\ntrailer\n" + t + "\n"; }), 1},
        {"subsection header not two numbers",
         layout([](auto& e, auto& t) { return "xref\nzero four\n" + e + "trailer\n" + t + "\n"; }), 1},
    };
    std::string& self = cases[0].bytes;
    size_t at = self.find("xref\n");
    self.replace(self.find("PREV"), 4, std::to_string(at));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDOC* d = Open(c.bytes);
        ASSERT_NE(d, nullptr) << kvnErrorText();
        EXPECT_EQ(d->noRepair, c.recovered);
        EXPECT_EQ(d->pageCount, 1);
        EXPECT_NE(Get(3), nullptr);
    }
}
