// Damaged files that open are saved whole: each damaged input is opened, its
// pages parsed, saved and opened again, and the pages draw the same bytes
// before and after; the saved file passes qpdf and none of its references
// names an object that is not in the file.
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

const char* const kFirst = "0 0 m 10 10 l S";
const char* const kSecond = "1 0 0 rg 5 5 50 50 re f";

// Two pages, each with its own content stream (objects 4 and 6).
PdfBuild twoPages() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", kFirst);
    b.objects[5] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>";
    b.objects[6] = PdfBuild::stream("", kSecond);
    return b;
}

// The first page's stream object with the given dictionary and keywords.
std::string firstStream(const std::string& dict, const std::string& endstream = "endstream") {
    return "<< " + dict + " >>\nstream\n" + kFirst + "\n" + endstream;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The decoded data of a stream, or "(none)".
std::string decoded(const DPObj* v) {
    if (!v || v->type != DP_STREAM || dpStreamReset(v->u.stream)) return "(none)";
    std::string bytes;
    char chunk[256];
    for (int64_t got; (got = dpStreamRead(v->u.stream, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, size_t(got));
    return bytes;
}

// Every page's decoded Contents (an array's streams joined by a newline),
// after the page has been parsed.
std::vector<std::string> pageContents(DPDOC* doc) {
    std::vector<std::string> pages;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            pages.push_back("(no page)");
            continue;
        }
        dpPageParse(page);
        kvnErrorTolerate("the contents are compared, not the drawing");
        DPObj* contents = dpDictValue(page->pageDict, "Contents");
        std::string text;
        if (contents && contents->type == DP_ARRAY) {
            for (int32_t k = 0; k < dpArrayLen(contents->u.array); k++)
                text += (k ? "\n" : "") + decoded(dpArrayGetObj(contents->u.array, k));
        } else {
            text = decoded(contents);
        }
        pages.push_back(text);
        dpPageFree(page);
    }
    return pages;
}

// True when the text is "N G R".
bool isReference(const std::string& text) {
    size_t first = text.find(' '), second = text.find(' ', first + 1);
    auto digits = [&text](size_t from, size_t to) {
        return to > from && text.find_first_not_of("0123456789", from) == to;
    };
    return first != std::string::npos && second != std::string::npos && digits(0, first) &&
           digits(first + 1, second) && text.compare(second, std::string::npos, " R") == 0;
}

// References in qpdf's description of the file (its JSON strings) that name
// no object of it.
std::set<std::string> danglingReferences(const std::string& json) {
    std::set<std::string> defined, used;
    for (size_t at = json.find('"'); at != std::string::npos; at = json.find('"', at + 1)) {
        size_t end = json.find('"', at + 1);
        if (end == std::string::npos) break;
        std::string text = json.substr(at + 1, end - at - 1);
        if (text.rfind("obj:", 0) == 0 && isReference(text.substr(4)))
            defined.insert(text.substr(4));
        else if (isReference(text))
            used.insert(text);
        at = end;
    }
    std::set<std::string> dangling;
    for (const std::string& r : used)
        if (!defined.count(r)) dangling.insert(r);
    return dangling;
}

using DamagedSaveTest = DocFileTest;

TEST_F(DamagedSaveTest, SavedWholeAndReopened) {
    struct Case {
        const char* name;
        std::string pdf;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* name, PdfBuild b, const std::string& trailer = "/Root 1 0 R") {
        cases.push_back({name, b.classic(trailer)});
    };
    PdfBuild b = twoPages();
    b.objects[4] = firstStream("");
    add("Length missing", b);
    b.objects[4] = firstStream("/Length /Fifteen");
    add("Length not an integer", b);
    b.objects[4] = firstStream("/Length 4");
    add("Length too short", b);
    b.objects[4] = firstStream("/Length 90");
    add("Length too long", b);
    b.objects[4] = firstStream("/Length 15", "endstrem");
    add("endstream misspelt", b);

    {
        // The stream runs on into the next objects: the search for its end
        // must stop at the next object header.
        PdfBuild s = twoPages();
        std::string pdf = s.classic();
        pdf = replaced(pdf, "/Length 15 >>", ">>           ");
        pdf = replaced(pdf, "\nendstream\nendobj\n5 0 obj", "\nendstrem\nendbj \n\n5 0 obj");
        cases.push_back({"stream swallowed the next objects", pdf});
    }
    for (int shift : {-3, 4}) {
        PdfBuild s = twoPages();
        std::string pdf = s.classic();
        std::string entry = PdfBuild::entry(s.offsets[4], 'n');
        cases.push_back(
            {shift < 0 ? "xref offset before the object" : "xref offset after the object",
             replaced(pdf, entry, PdfBuild::entry(s.offsets[4] + shift, 'n'))});
    }
    {
        // An update replaces the first page's contents; its Prev is a name.
        PdfBuild s = twoPages();
        s.objects[4] = PdfBuild::stream("", "0 0 m 20 20 l S");
        std::string pdf = s.classic();
        std::string original = pdf;
        s.objects[4] = PdfBuild::stream("", kFirst);
        size_t start = pdf.size();
        pdf += "4 0 obj\n" + s.objects[4] + "\nendobj\n";
        size_t xref = pdf.size();
        pdf += "xref\n4 1\n" + PdfBuild::entry(start, 'n') +
               "trailer\n<< /Size 7 /Root 1 0 R /Prev /Bad >>\n" + "startxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        cases.push_back({"Prev not an integer", pdf});
    }
    {
        // Object 7 is a free entry, object 40 has none.
        PdfBuild s = twoPages();
        s.objects[8] = "<< /Free 7 0 R /Beyond 40 0 R /InArray [7 0 R 40 0 R 1 0 R] >>";
        s.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Extra 8 0 R /Missing 40 0 R >>";
        add("references to objects with no entry", s);
    }

    const std::vector<std::string> expected{kFirst, kSecond};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        ASSERT_NE(Open(c.pdf), nullptr) << kvnErrorText();
        EXPECT_EQ(pageContents(doc), expected);
        for (int classic : {0, 1}) {
            SCOPED_TRACE(classic ? "classic table" : "cross-reference stream");
            int old = dpSetPDF14Compat(classic);
            int rc = dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0);
            dpSetPDF14Compat(old);
            ASSERT_EQ(rc, 0) << kvnErrorText();

            ProcResult check = qpdfCheck(at("out.pdf"));
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            ProcResult json = qpdfJson(at("out.pdf"));
            ASSERT_EQ(json.status, 0) << json.err;
            EXPECT_EQ(danglingReferences(json.out), std::set<std::string>{});

            DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
            ASSERT_NE(again, nullptr) << kvnErrorText();
            docs.push_back(again);
            EXPECT_EQ(pageContents(again), expected);
        }
    }
}

}  // namespace
