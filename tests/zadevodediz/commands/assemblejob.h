// Helpers of the assembly and imposition tests: whole jobs of the server
// program in a test folder, the result document searched for its first
// Detail, small PDFs whose pages read "P1", "P2" ..., and page texts.
#pragma once

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "global/xml/ezxml.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"
#include "tests/zadevodediz/cmdtest.h"
#include "tests/zadevodediz/servertest.h"

// A document of `count` pages of 612 x 792 points, page n showing "Pn" near
// its top.
inline std::string numberedPages(int count) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int n = 1; n <= count; n++) {
        const int page = 2 + 2 * n, content = page + 1;
        kids += std::to_string(page) + " 0 R ";
        b.objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(content) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
        b.objects[content] =
            PdfBuild::stream("", "BT /F1 36 Tf 72 700 Td (P" + std::to_string(n) + ") Tj ET");
    }
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b.classic();
}

// One page of lines in Helvetica (12 points unless asked), 40 points
// apart (each its own paragraph), with an optional 8 x 6 image named "logo"
// drawn at 300 500.
inline std::string LinesPage(const std::vector<std::string>& lines, bool image = false,
                             int size = 12) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
        "/Encoding /WinAnsiEncoding >>";
    std::string body = "BT /F1 " + std::to_string(size) + " Tf ";
    int y = 700;
    for (const std::string& l : lines) {
        body += "1 0 0 1 72 " + std::to_string(y) + " Tm (" + l + ") Tj ";
        y -= 40;
    }
    body += "ET";
    std::string xobjects;
    if (image) {
        body += " q 80 0 0 60 300 500 cm /Im1 Do Q";
        std::string pixels(size_t(8 * 6 * 3), '\x80');
        b.objects[6] = PdfBuild::stream(
            "/Type /XObject /Subtype /Image /Width 8 /Height 6 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8 /VanduName /logo",
            pixels);
        xobjects = " /XObject << /Im1 6 0 R >>";
    }
    b.objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
        "/Resources << /Font << /F1 3 0 R >>" +
        xobjects + " >> >>";
    b.objects[5] = PdfBuild::stream("", body);
    return b.classic();
}

// An RGB PNG of width x height pixels, a gradient.
inline std::string pngFile(uint32_t width, uint32_t height) {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; i--) s.push_back(char(v >> (8 * i) & 0xff));
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out,
             uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string raw;
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; x++)
            raw += {char(x & 0xff), char(y & 0xff), char((x + y) & 0xff)};
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(size);
    std::string header;
    be32(header, width);
    be32(header, height);
    header += {8, 2, 0, 0, 0};
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

// A page whose tokens are text fields (as this program saves them: the
// field styles in the document's named styles, their ids on the chars):
// "[name]" a single-valued repeatable field in capitals, "[city]" a
// multi-valued one.
inline std::string FieldsPage() {
    PdfBuild b;
    const std::string date = "(D:20260101120000Z)";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Tarvo << /ModDate " + date +
                   " /NamedStyles << /Field [<< /Type /Field /ID 1 /CalloutName (name) "
                   "/EditType /Single /Repeatable /true /Case /Upper >> << /Type /Field /ID 2 "
                   "/CalloutName (city) /EditType /Multiple >>] >> >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    b.objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /FIDArray [1 2] "
        "/Resources << /Font << /F1 3 0 R >> >> >>";
    b.objects[5] = PdfBuild::stream(
        "",
        "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Dear ) Tj /VanduObject << /Type /TextAttribs /FID 1 >> "
        "DP ([name]) Tj /TextAttribsEnd MP 1 0 0 1 72 660 Tm /VanduObject << /Type /TextAttribs "
        "/FID 2 >> DP ([city]) Tj /TextAttribsEnd MP ET");
    b.objects[9] = "<< /ModDate " + date + " >>";
    return b.classic("/Root 1 0 R /Info 9 0 R");
}

// The words of a text.
inline std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The share of `wanted`'s words (with their repeats) that `found` holds.
inline double WordShare(const std::vector<std::string>& wanted, std::vector<std::string> found) {
    if (wanted.empty()) return 1;
    size_t hits = 0;
    for (const std::string& w : wanted) {
        auto at = std::find(found.begin(), found.end(), w);
        if (at == found.end()) continue;
        hits++;
        found.erase(at);
    }
    return double(hits) / double(wanted.size());
}

inline std::string PageText(const std::string& path, int page) {
    return pdfToText(path, {"-f", std::to_string(page), "-l", std::to_string(page)}).out;
}

// The text pdftotext finds on the page inside the area (points from the top
// left, at 72 dpi).
inline std::string AreaText(const std::string& path, int page, int x, int y, int w, int h) {
    return pdfToText(path, {"-f", std::to_string(page), "-l", std::to_string(page), "-x",
                            std::to_string(x), "-y", std::to_string(y), "-W", std::to_string(w),
                            "-H", std::to_string(h)})
        .out;
}

inline int PageCount(const std::string& path) {
    ProcResult r = procRun({"qpdf", "--show-npages", path});
    return r.status == 0 ? std::stoi(r.out) : -1;
}

// The first element of that name anywhere below `e`.
inline EzxmlNode* FindNamed(EzxmlNode* e, const char* name) {
    for (EzxmlNode* c = e ? e->child : nullptr; c; c = c->ordered) {
        if (strcmp(c->name, name) == 0) return c;
        if (EzxmlNode* d = FindNamed(c, name)) return d;
    }
    return nullptr;
}

class AssembleJobTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        linkResources();
    }
    // Runs the command document as a job; its exit status. The result
    // document is kept in `result` and its text in `text`.
    int Job(const std::string& xml) {
        writeTextFile("job.xml", xml);
        ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
        text = readTextFile("r.xml");
        result = std::make_unique<ResultDoc>(text.substr(text.find('\n') + 1));
        return r.status;
    }
    // A job on the input whose commands must all answer OK.
    void JobOK(const std::string& input, const std::string& commands,
               const std::string& output = "out.pdf") {
        int status = Job("<ZadevOdediz><Input><File>" + input + "</File></Input><Output><File>" +
                         output + "</File></Output>" + commands + "</ZadevOdediz>");
        ASSERT_EQ(status, 0) << text;
        ASSERT_TRUE(result->ok()) << text;
        EXPECT_EQ(FindNamed(result->root(), "Detail"), nullptr) << text;
    }
    // The Detail of the failed step: code and text, "<none>" when none.
    std::string DetailCode() {
        EzxmlNode* d = FindNamed(result->root(), "Detail");
        const char* c = d ? ezxml_attr_plain(d, "Code") : nullptr;
        return c ? c : "<none>";
    }
    std::string DetailText() {
        EzxmlNode* d = FindNamed(result->root(), "Detail");
        return d && d->txt ? d->txt : "<none>";
    }
    // A job that failed: the result document passes xmllint and names the
    // code (any code when null) and holds the message in its Detail.
    void ExpectRefused(int status, const char* code, const char* message) {
        EXPECT_NE(status, 0) << text;
        ProcResult lint = procRun({"xmllint", "--noout", "r.xml"});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
        ASSERT_TRUE(result->ok()) << text;
        if (code) {
            EXPECT_EQ(DetailCode(), code) << text;
        } else {
            EXPECT_NE(DetailCode(), "<none>") << text;
        }
        EXPECT_NE(DetailText().find(message), std::string::npos) << text;
    }
    std::unique_ptr<ResultDoc> result;
    std::string text;
};
