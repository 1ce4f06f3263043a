// One-page files for the annotation tests: a page 600 x 800 whose Annots
// holds the given entries, and form streams for their appearances.
#pragma once

#include <string>
#include <vector>

#include "tests/dpd/pdfbuild.h"

// The annotations are objects 20 on, further objects (appearance streams)
// 40 on; `pageEntries` and `catalogEntries` add to the page and catalog
// dictionaries.
inline PdfBuild annotPage(const std::vector<std::string>& annots,
                          const std::vector<std::string>& more = {},
                          const std::string& pageEntries = "",
                          const std::string& catalogEntries = "") {
    PdfBuild b = onePage();
    std::string refs;
    for (size_t i = 0; i < annots.size(); i++) {
        b.objects[int(20 + i)] = annots[i];
        refs += std::to_string(20 + i) + " 0 R ";
    }
    for (size_t i = 0; i < more.size(); i++) b.objects[int(40 + i)] = more[i];
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [" + refs + "] " +
                   pageEntries + " >>";
    return b;
}

// A form XObject with the given dictionary entries and content.
inline std::string annotForm(const std::string& entries, const std::string& content) {
    return PdfBuild::stream("/Type /XObject /Subtype /Form " + entries, content);
}
