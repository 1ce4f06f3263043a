// Portfolios made by test code: members given as key and bytes, embedded in
// the EmbeddedFiles name tree (split over Kids when asked) of a one-page
// document with a /Collection dictionary.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/dpd/pdfbuild.h"

struct PortfolioMember {
    std::string key;    // the name-tree key, as PDF string text (escaped)
    std::string bytes;  // the member's own bytes
    bool hex = false;   // embedded with ASCIIHexDecode
    std::string ci;     // entries of its /CI dictionary; none when empty
    PortfolioMember(std::string k, std::string b, bool h = false, std::string c = "")
        : key(std::move(k)), bytes(std::move(b)), hex(h), ci(std::move(c)) {}
};

// A one-page PDF of `pages` pages padded with `padding` bytes of comment.
inline std::string memberPdf(int padding) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>";
    b.objects[4] = PdfBuild::stream("", std::string(size_t(padding), 'x'));
    return b.classic();
}

// `collection` is the body of the /Collection dictionary; `kids` splits
// the name tree into two halves (the keys must be given in tree order).
inline std::string portfolioPdf(const std::vector<PortfolioMember>& members, const std::string& collection,
                                bool kids) {
    PdfBuild b = onePage();
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 10 0 R >> /Collection << /Type /Collection " +
                   collection + " >> >>";
    std::vector<std::string> pairs;
    for (size_t i = 0; i < members.size(); i++) {
        const PortfolioMember& m = members[i];
        int spec = 100 + int(i) * 2, file = spec + 1;
        std::string data = m.bytes;
        std::string filter;
        if (m.hex) {
            static const char digits[] = "0123456789ABCDEF";
            data.clear();
            for (unsigned char c : m.bytes) data += {digits[c >> 4], digits[c & 15]};
            data += ">";
            filter = " /Filter /ASCIIHexDecode";
        }
        b.objects[spec] = "<< /Type /Filespec /F (" + m.key + ") /EF << /F " + std::to_string(file) + " 0 R >>" +
                          (m.ci.empty() ? "" : " /CI << " + m.ci + " >>") + " >>";
        b.objects[file] = PdfBuild::stream("/Type /EmbeddedFile" + filter + " /Params << /Size " +
                                               std::to_string(m.bytes.size()) + " /CheckSum <00112233445566778899AABBCCDDEEFF> >>",
                                           data);
        pairs.push_back("(" + m.key + ") " + std::to_string(spec) + " 0 R");
    }
    auto join = [&](size_t from, size_t to) {
        std::string out;
        for (size_t i = from; i < to; i++) out += pairs[i] + " ";
        return out;
    };
    if (!kids) {
        b.objects[10] = "<< /Names [" + join(0, pairs.size()) + "] >>";
    } else {
        size_t half = pairs.size() / 2;
        b.objects[10] = "<< /Kids [11 0 R 12 0 R] >>";
        b.objects[11] = "<< /Limits [(" + members[0].key + ") (" + members[half - 1].key + ")] /Names [" +
                        join(0, half) + "] >>";
        b.objects[12] = "<< /Limits [(" + members[half].key + ") (" + members.back().key + ")] /Names [" +
                        join(half, pairs.size()) + "] >>";
    }
    return b.classic();
}

// The portfolio the tests share: three PDFs and a film, sorted by /CI /Size
// descending, the name tree in two Kids, "<1>report.pdf" initially shown.
struct SamplePortfolio {
    std::string report = memberPdf(300), a = memberPdf(2000), b = memberPdf(1000);
    std::string clip = std::string("\0\0\0\x18" "ftypM4V fake film data", 26);
    std::vector<PortfolioMember> members() const {
        auto size = [](const std::string& s) { return "/Size " + std::to_string(s.size()); };
        return {{"<1>report.pdf", report, false, size(report)},
                {"A.pdf", a, true, size(a)},
                {"b.pdf", b, false, size(b)},
                {"clip.m4v", clip, false, size(clip)}};
    }
    std::string pdf() const { return portfolioPdf(members(), "/D (<1>report.pdf) /Sort << /S /Size /A false >>", true); }
};
