// The cross-reference reader on the forms real files give their classic
// tables and trailers (each read as it stands, without the recovery scan),
// and on sections that cannot be read.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/syntax/dpobj.h"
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

// A one-page document whose objects 5 and up lie in object stream 4, found
// through a cross-reference stream (W [1 4 2]). Object 5 + k has the text
// texts[k], placed at its offset of the stream's data; `order` lists the
// header's pairs (values of k).
std::string dump(const DPObj* v) {
    char* text = dpObjDumpStr(v);
    std::string s = text ? text : "(none)";
    free(text);
    return s;
}

struct Placed {
    size_t offset;
    std::string text;
};
std::string objectStreamFile(const std::vector<Placed>& texts, const std::vector<int>& order) {
    PdfBuild b = onePage();
    std::string header, data;
    for (int k : order)
        header += std::to_string(5 + k) + " " + std::to_string(texts[size_t(k)].offset) + " ";
    for (const Placed& p : texts) {
        if (data.size() < p.offset + p.text.size()) data.resize(p.offset + p.text.size(), ' ');
        data.replace(p.offset, p.text.size(), p.text);
    }
    b.objects[4] = PdfBuild::stream("/Type /ObjStm /N " + std::to_string(order.size()) +
                                        " /First " + std::to_string(header.size()),
                                    header + data);
    std::string out = b.body();
    auto field = [](std::string* to, uint64_t v, int width) {
        for (int i = width - 1; i >= 0; i--) to->push_back(char(v >> (8 * i) & 0xff));
    };
    auto entry = [&](uint64_t type, uint64_t second, uint64_t third) {
        std::string e;
        field(&e, type, 1), field(&e, second, 4), field(&e, third, 2);
        return e;
    };
    std::string entries = entry(0, 0, 65535);
    for (int n = 1; n <= 4; n++) entries += entry(1, b.offsets[n], 0);
    for (size_t k = 0; k < texts.size(); k++)
        entries +=
            entry(2, 4, size_t(std::find(order.begin(), order.end(), int(k)) - order.begin()));
    size_t self = 5 + texts.size(), at = out.size();
    entries += entry(1, at, 0);
    out +=
        std::to_string(self) + " 0 obj\n" +
        PdfBuild::stream(
            "/Type /XRef /Size " + std::to_string(self + 1) + " /W [1 4 2] /Root 1 0 R", entries) +
        "\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return out;
}

}  // namespace

// An object of an object stream runs from its offset to the next greater
// offset of the stream's header, whatever order the header lists them in:
// each object reads as the same text written as a plain object.
TEST_F(XRefTest, ObjectStreamObjectEnds) {
    struct Case {
        const char* name;
        std::vector<Placed> texts;
        std::vector<int> order;
    } cases[] = {
        {"offsets in order",
         {{0, "(five)"}, {10, "[6 6]"}, {20, "<< /Seven 7 >>"}, {40, "8"}},
         {0, 1, 2, 3}},
        {"offsets out of order",
         {{30, "(five)"}, {20, "[6 6]"}, {0, "<< /Seven 7 >>"}, {40, "8"}},
         {0, 1, 2, 3}},
        {"listed out of order",
         {{0, "(five)"}, {10, "[6 6]"}, {20, "<< /Seven 7 >>"}, {40, "8"}},
         {3, 1, 0, 2}},
        {"repeated offsets",
         {{40, "(five)"}, {20, "[6 6]"}, {0, "<< /Seven 7 >>"}, {20, "[6 6]"}},
         {0, 3, 2, 1}},
        {"repeated offsets in order",
         {{0, "(five)"}, {0, "(five)"}, {10, "[6 6]"}, {10, "[6 6]"}},
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuild plain = onePage();
        for (size_t k = 0; k < c.texts.size(); k++) plain.objects[5 + int(k)] = c.texts[k].text;
        ASSERT_NE(Open(plain.classic(), "plain.pdf"), nullptr) << kvnErrorText();
        DPDOC* reference = doc;
        ASSERT_NE(Open(objectStreamFile(c.texts, c.order)), nullptr) << kvnErrorText();
        for (uint32_t n = 5; n < 5 + c.texts.size(); n++) {
            SCOPED_TRACE(n);
            EXPECT_EQ(dpXRefIsCompressed(doc, dpObjIdMake(n, 0)), 1);
            DPObj* v = Get(n);
            ASSERT_NE(v, nullptr) << kvnErrorText();
            EXPECT_EQ(dump(v), dump(dpDocGetObj(reference, dpObjIdMake(n, 0))));
        }
        EXPECT_EQ(doc->noRepair, 0);
    }
}

// The recovery scan moves an object out of its object stream when it finds
// a definition of it in the file: the entry then holds that offset alone.
TEST_F(XRefTest, RecoveryTakesAnObjectOutOfItsStream) {
    std::string pdf = objectStreamFile({{0, "(five)"}, {10, "[6 6]"}}, {0, 1});
    pdf += "5 0 obj\n(plain)\nendobj\n";
    ASSERT_NE(Open(pdf), nullptr) << kvnErrorText();
    EXPECT_EQ(dpXRefIsCompressed(doc, dpObjIdMake(5, 0)), 1);
    EXPECT_EQ(Get(3, 1), nullptr);  // not in the table: the recovery runs
    EXPECT_EQ(doc->noRepair, 1);
    EXPECT_EQ(dpXRefIsCompressed(doc, dpObjIdMake(5, 0)), 0);
    EXPECT_EQ(dump(Get(5)), "plain");
    EXPECT_EQ(dpXRefIsCompressed(doc, dpObjIdMake(6, 0)), 1);
    EXPECT_EQ(dump(Get(6)), "[ 6 6]");
}

// An object stream never defines itself or another object stream: a header
// entry that claims one is skipped, and every object reads as its own text
// whether the cross-reference indexes count the skipped entry or not.
TEST_F(XRefTest, ObjectStreamEntriesNamingObjectStreamsAreSkipped) {
    // Object stream 4 holds 5 and 6; object stream 8 holds 7.
    const std::string data = "(five)    [6 6]";
    struct Case {
        const char* name;
        std::string header;  // of stream 4
        int five, six;       // their indexes in the cross-reference stream
    } cases[] = {
        {"as written", "5 0 6 10 ", 0, 1},
        {"itself first, indexes without it", "4 0 5 0 6 10 ", 0, 1},
        {"itself first, indexes with it", "4 0 5 0 6 10 ", 1, 2},
        {"itself between", "5 0 4 10 6 10 ", 0, 2},
        {"another object stream first", "8 0 5 0 6 10 ", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuild b = onePage();
        b.objects[4] = PdfBuild::objectStream(c.header, data);
        b.objects[8] = PdfBuild::objectStream("7 0 ", "(seven)");
        ASSERT_NE(Open(b.xrefStream({{5, {4, c.five}}, {6, {4, c.six}}, {7, {8, 0}}})), nullptr)
            << kvnErrorText();
        EXPECT_EQ(dump(Get(5)), "five");
        EXPECT_EQ(dump(Get(6)), "[ 6 6]");
        EXPECT_EQ(dump(Get(7)), "seven");
        for (uint32_t stream : {4u, 8u}) {
            DPObj* v = Get(stream);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->type, DP_STREAM);
        }
        EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
        EXPECT_EQ(doc->noRepair, 0);
    }
    // An object stream the cross-reference stream places in another object
    // stream is not read from there.
    PdfBuild b = onePage();
    b.objects[4] = PdfBuild::objectStream("8 0 5 20 ", std::string(20, ' ') + "(five)");
    b.objects[9] = PdfBuild::objectStream("7 0 ", "(seven)");
    ASSERT_NE(Open(b.xrefStream({{5, {4, 1}}, {8, {4, 0}}, {7, {8, 0}}})), nullptr)
        << kvnErrorText();
    EXPECT_EQ(dump(Get(5)), "five");
    EXPECT_EQ(Get(8), nullptr);
    EXPECT_EQ(Get(7), nullptr);
}

// The entry vector is sized at once from what a section states when the
// file holds that many entries, and never from a count it cannot hold.
TEST_F(XRefTest, EntryVectorSizedFromTheFile) {
    const int n = 5000;  // a table longer than one read-ahead block
    PdfBuild b = onePage();
    std::string body = b.body();
    std::string lines = PdfBuild::entry(0, 'f', 65535);
    for (int k = 1; k < n; k++)
        lines += PdfBuild::entry(k <= 3 ? b.offsets[k] : 0, k <= 3 ? 'n' : 'f');
    auto classic = [&](const std::string& header, const std::string& entries) {
        return body + "xref\n" + header + "\n" + entries + "trailer\n<< /Size " +
               std::to_string(n) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(body.size()) +
               "\n%%EOF\n";
    };
    // A cross-reference stream over objects 0 to n - 1 (the last one itself).
    auto stream = [&](const std::string& dict) {
        std::string data;
        auto entry = [&](int type, uint64_t offset, int generation) {
            data += char(type);
            for (int i = 3; i >= 0; i--) data += char(offset >> (8 * i) & 0xff);
            data += char(generation >> 8), data += char(generation & 0xff);
        };
        entry(0, 0, 65535);
        for (int k = 1; k < n - 1; k++) entry(k <= 3 ? 1 : 0, k <= 3 ? b.offsets[k] : 0, 0);
        entry(1, body.size(), 0);
        return body + std::to_string(n - 1) + " 0 obj\n" +
               PdfBuild::stream("/Type /XRef /W [1 4 2] /Root 1 0 R " + dict, data) +
               "\nendobj\nstartxref\n" + std::to_string(body.size()) + "\n%%EOF\n";
    };
    struct Case {
        const char* name;
        std::string bytes;
        int32_t count;
        int32_t allocated;  // at most
    } cases[] = {
        {"table", classic("0 " + std::to_string(n), lines), n, n},
        {"count beyond the file", classic("0 4000000", lines.substr(0, 4 * 20)), 4, 500},
        {"stream with Index",
         stream("/Size " + std::to_string(n) + " /Index [0 " + std::to_string(n) + "]"), n, n},
        {"stream Size beyond its data", stream("/Size 4000000"), n, n},
        {"stream Index beyond its data", stream("/Size 4000000 /Index [0 4000000]"), n, n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Open(c.bytes), nullptr) << kvnErrorText();
        EXPECT_EQ(doc->noRepair, 0);
        EXPECT_EQ(doc->pageCount, 1);
        EXPECT_EQ(dpXRefCount(doc), c.count);
        EXPECT_LE(doc->xref->allocated, c.allocated);
        EXPECT_GE(doc->xref->allocated, doc->xref->count);
    }
}

TEST_F(XRefTest, TableAndTrailerForms) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain",
         layout([](auto& e, auto& t) { return "xref\n0 4\n" + e + "trailer\n" + t + "\n"; })},
        {"CR line ends", layout([](auto& e, auto& t) {
             std::string s = "xref\r0 4\r" + e + "trailer\r" + t + "\r";
             for (char& c : s) c = c == '\n' ? '\r' : c;
             return s;
         })},
        {"blank lines before xref", layout([](auto& e, auto& t) {
             return "\n\n  \nxref\n0 4\n" + e + "trailer\n" + t + "\n";
         })},
        {"subsection header after xref on its line",
         layout([](auto& e, auto& t) { return "xref 0 4\n" + e + "trailer\n" + t + "\n"; })},
        {"first entry on the subsection header's line",
         layout([](auto& e, auto& t) { return "xref\n0 4 " + e + "trailer\n" + t + "\n"; })},
        {"trailer dictionary on the keyword's line",
         layout([](auto& e, auto& t) { return "xref\n0 4\n" + e + "trailer " + t + "\n"; })},
        {"two subsections", layout([](auto& e, auto& t) {
             return "xref\n0 2\n" + e.substr(0, 40) + "2 2\n" + e.substr(40) + "trailer\n" + t + "\n";
         })},
        {"empty subsection",
         layout([](auto& e, auto& t) { return "xref\n0 4\n" + e + "9 0\ntrailer\n" + t + "\n"; })},
        {"line longer than the line buffer before xref", layout([](auto& e, auto& t) {
             return "%" + std::string(700, 'x') + "\nxref\n0 4\n" + e + "trailer\n" + t + "\n";
         })},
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
         }),
         0},
        {"bad entry line", layout([](auto& e, auto& t) {
             return "xref\n0 4\n" + e.substr(0, 40) + "junk\ntrailer\n" + t + "\n";
         }),
         1},
        {"subsection header not two numbers",
         layout([](auto& e, auto& t) { return "xref\nzero four\n" + e + "trailer\n" + t + "\n"; }),
         1},
        {"startxref naming the last line",
         layout([](auto& e, auto& t) { return "xref\n0 4\n" + e + "trailer\n" + t + "\n"; }), 1},
    };
    std::string& self = cases[0].bytes;
    size_t at = self.find("xref\n");
    self.replace(self.find("PREV"), 4, std::to_string(at));
    std::string& last = cases[3].bytes;
    last = withStartXRef(last, std::to_string(last.rfind("%%EOF")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDOC* d = Open(c.bytes);
        ASSERT_NE(d, nullptr) << kvnErrorText();
        EXPECT_EQ(d->noRepair, c.recovered);
        EXPECT_EQ(d->pageCount, 1);
        EXPECT_NE(Get(3), nullptr);
    }
}
