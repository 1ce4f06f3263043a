// Article-thread documents made by test code: pages of two text columns
// (left words "L<page><line><word>", right "R..."), and threads whose beads
// cover a column on each page they name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/dpd/pdfbuild.h"

namespace threadtest {

// A bead: its page (from 0), its column (0 left, 1 right) and, when not -1,
// the object number of the bead its N names instead of the next one of its
// thread, and of the one its V names instead of the one before it (beads
// are objects 200, 201 ... in thread order).
struct Bead {
    int page;
    int column;
    int next = -1;
    int previous = -1;
};

struct Thread {
    std::vector<Bead> beads;
    std::string info;  // the I dictionary's entries, "" for none
};

constexpr int kLines = 4;
constexpr int kWords = 3;

// The word on page p, column c, line l, position w.
inline std::string Word(int page, int column, int line, int word) {
    return std::string(column ? "R" : "L") + std::to_string(page + 1) + std::to_string(line + 1) +
           std::to_string(word + 1) + "x";
}

// The bead rectangles of the columns on a 600 x 800 page.
inline std::string Rect(int column) { return column ? "[320 400 590 760]" : "[10 400 280 760]"; }

// Objects: 1 catalogue, 2 pages, 3 font, 10+ pages and contents, 100+
// threads, 200+ beads.
inline std::string Document(int pages, const std::vector<Thread>& threads) {
    PdfBuild b;
    std::string kids, threadRefs;
    for (int p = 0; p < pages; p++) kids += std::to_string(10 + 2 * p) + " 0 R ";
    for (size_t t = 0; t < threads.size(); t++) threadRefs += std::to_string(100 + t) + " 0 R ";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Threads [" + threadRefs + "] >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    b.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int p = 0; p < pages; p++) {
        std::string content;
        for (int column = 0; column < 2; column++) {
            content += "BT /F1 12 Tf " + std::string(column ? "340" : "30") + " 720 Td 16 TL";
            for (int l = 0; l < kLines; l++) {
                std::string line;
                for (int w = 0; w < kWords; w++) line += (w ? " " : "") + Word(p, column, l, w);
                content += " (" + line + ") '";
            }
            content += " ET\n";
        }
        b.objects[10 + 2 * p] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] "
            "/Resources << /Font << /F1 3 0 R >> >> /Contents " +
            std::to_string(11 + 2 * p) + " 0 R >>";
        b.objects[11 + 2 * p] = PdfBuild::stream("", content);
    }
    int bead = 200;
    for (size_t t = 0; t < threads.size(); t++) {
        const auto& beads = threads[t].beads;
        const int first = bead;
        const int n = int(beads.size());
        b.objects[100 + int(t)] =
            "<< /Type /Thread /F " + std::to_string(first) + " 0 R" +
            (threads[t].info.empty() ? "" : " /I << " + threads[t].info + " >>") + " >>";
        for (int i = 0; i < n; i++) {
            const Bead& d = beads[size_t(i)];
            const int next = d.next >= 0 ? d.next : first + (i + 1) % n;
            const int prev = d.previous >= 0 ? d.previous : first + (i + n - 1) % n;
            b.objects[first + i] =
                "<< /Type /Bead" +
                (i == 0 ? " /T " + std::to_string(100 + t) + " 0 R" : std::string()) + " /N " +
                std::to_string(next) + " 0 R /V " + std::to_string(prev) + " 0 R /P " +
                std::to_string(10 + 2 * d.page) + " 0 R /R " + Rect(d.column) + " >>";
        }
        bead += n;
    }
    return b.classic();
}

// Two threads over three pages: the left column of each page, then the
// right column of each page.
inline std::string TwoThreads() {
    return Document(3, {{{{0, 0}, {1, 0}, {2, 0}}, "/Title (Left story) /Author (Ann)"},
                        {{{0, 1}, {1, 1}, {2, 1}}, "/Title (Right story)"}});
}

}  // namespace threadtest
