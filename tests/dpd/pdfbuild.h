// Small PDF files made by test code: numbered object bodies laid out with a
// classic cross-reference table, and helpers to patch the bytes. The
// fixture that opens such files as documents comes with it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/dpd/dptest.h"

// Objects are numbered from 1; the text of each is what goes between
// "N 0 obj" and "endobj".
struct PdfBuild {
    std::string header = "%PDF-1.7\n";
    std::map<int, std::string> objects;
    std::map<int, size_t> offsets;  // filled by the writers

    // Header and object definitions.
    std::string body() {
        std::string out = header;
        for (auto& [n, text] : objects) {
            offsets[n] = out.size();
            out += std::to_string(n) + " 0 obj\n" + text + "\nendobj\n";
        }
        return out;
    }

    // An xref table over objects 0..max (missing numbers free) at the end of
    // `out`, its trailer with `trailer` entries, startxref and %%EOF.
    std::string table(std::string out, const std::string& trailer) {
        size_t at = out.size();
        int max = objects.empty() ? 0 : objects.rbegin()->first;
        out += "xref\n0 " + std::to_string(max + 1) + "\n0000000000 65535 f \n";
        for (int n = 1; n <= max; n++) out += entry(offsets.count(n) ? offsets[n] : 0, offsets.count(n) ? 'n' : 'f');
        out += "trailer\n<< /Size " + std::to_string(max + 1) + " " + trailer + " >>\nstartxref\n" +
               std::to_string(at) + "\n%%EOF\n";
        return out;
    }

    std::string classic(const std::string& trailer = "/Root 1 0 R") { return table(body(), trailer); }

    static std::string entry(size_t offset, char type, int generation = 0) {
        char line[32];
        snprintf(line, sizeof line, "%010zu %05d %c \n", offset, generation, type);
        return line;
    }

    // The objects with a cross-reference stream (W [1 4 2], numbered one
    // above the last object) instead of a table; `compressed` places objects
    // in object streams: number -> {stream number, index}. The object
    // streams themselves are among `objects`.
    std::string xrefStream(const std::map<int, std::pair<int, int>>& compressed,
                           const std::string& trailer = "/Root 1 0 R") {
        std::string out = body();
        int self = std::max(objects.empty() ? 0 : objects.rbegin()->first,
                            compressed.empty() ? 0 : compressed.rbegin()->first) +
                   1;
        auto entry = [](uint64_t type, uint64_t second, uint64_t third) {
            std::string e;
            auto field = [&e](uint64_t v, int width) {
                for (int i = width - 1; i >= 0; i--) e.push_back(char(v >> (8 * i) & 0xff));
            };
            field(type, 1), field(second, 4), field(third, 2);
            return e;
        };
        size_t at = out.size();
        std::string entries = entry(0, 0, 65535);
        for (int n = 1; n <= self; n++) {
            if (auto c = compressed.find(n); c != compressed.end())
                entries += entry(2, uint64_t(c->second.first), uint64_t(c->second.second));
            else if (n == self)
                entries += entry(1, at, 0);
            else
                entries += offsets.count(n) ? entry(1, offsets[n], 0) : entry(0, 0, 0);
        }
        out += std::to_string(self) + " 0 obj\n" +
               stream("/Type /XRef /Size " + std::to_string(self + 1) + " /W [1 4 2] " + trailer,
                      entries) +
               "\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        return out;
    }

    // An object stream's text: the header as written, then the objects'
    // texts, with N the number of pairs the header holds.
    static std::string objectStream(const std::string& header, const std::string& data) {
        int numbers = 0;
        for (size_t i = 0; i < header.size();) {
            while (i < header.size() && header[i] == ' ') i++;
            if (i < header.size()) numbers++;
            while (i < header.size() && header[i] != ' ') i++;
        }
        return stream("/Type /ObjStm /N " + std::to_string(numbers / 2) + " /First " +
                          std::to_string(header.size()),
                      header + data);
    }

    // A stream object's text with its Length.
    static std::string stream(const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    }
};

// The offset that the last startxref names is replaced by `value`.
inline std::string withStartXRef(std::string pdf, const std::string& value) {
    size_t at = pdf.rfind("startxref\n");
    size_t end = pdf.find('\n', at + 10);
    return pdf.replace(at + 10, end - at - 10, value);
}

// A saved file without what differs from one save to the next: its ID and
// its dates.
inline std::string SavedWithoutIdAndDate(std::string bytes) {
    for (const char* key : {"/ID [", "/ModDate ("}) {
        for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
            size_t end = bytes.find_first_of("])", at + std::string(key).size());
            if (end == std::string::npos) break;
            bytes.replace(at, end - at, key);
        }
    }
    return bytes;
}

// A catalogue, a page tree and one page.
inline PdfBuild onePage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R >>";
    return b;
}

// A page whose text is drawn by a form that has no Resources of its own and
// takes its font from the page's; a square is drawn on the page itself.
inline PdfBuild formTextPage() {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> /XObject << /X1 6 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "0 0 1 rg 30 40 40 40 re f q 1 0 0 1 10 0 cm /X1 Do Q");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[6] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]",
                                    "BT /F1 16 Tf 30 120 Td (Text in a form) Tj ET");
    return b;
}
