// Files with article threads made by test code: pages, the catalogue's
// entries and the thread and bead objects given.
#pragma once

#include <map>
#include <string>

#include "tests/dpd/pdfbuild.h"

// `pages` pages (objects 3 onwards), the catalogue's extra entries and the
// objects given (threads and beads numbered above the pages).
inline std::string threadPdf(int pages, const std::string& catalogueExtra,
                             const std::map<int, std::string>& more) {
    PdfBuild b;
    std::string kids;
    for (int n = 3; n < 3 + pages; n++) {
        kids += std::to_string(n) + " 0 R ";
        b.objects[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    }
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogueExtra + " >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    for (auto& [n, text] : more) b.objects[n] = text;
    return b.classic();
}

// A bead's text: its extra entries, then "N" and "V" when given (0: none).
inline std::string threadBead(int next, int prev, const std::string& extra = "") {
    std::string text = "<< " + extra;
    if (next) text += " /N " + std::to_string(next) + " 0 R";
    if (prev) text += " /V " + std::to_string(prev) + " 0 R";
    return text + " /R [10 10 90 90] >>";
}
