// What the fuzz targets share: scratch files of their own in shared memory,
// and small PDF files built around the fuzzer's bytes.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvncontext.h"

// The engine started once per process; a failure ends the run.
inline void fuzzStartEngine() {
    if (!kvnInit(nullptr) || dpdInit() != 0) abort();
}

// The scratch paths of this process, removed (folders with what they hold)
// when it exits.
inline std::vector<std::string>& fuzzScratchPaths() {
    static std::vector<std::string> paths;
    return paths;
}

// A scratch path of this process: "/dev/shm/zv-fuzz-TAG-PID.EXT" (/tmp when
// shared memory cannot be written).
inline std::string fuzzScratch(const char* tag, const char* ext) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path =
        std::string(dir) + "/zv-fuzz-" + tag + "-" + std::to_string(getpid()) + "." + ext;
    if (fuzzScratchPaths().empty())
        atexit([] {
            std::error_code ec;
            for (const std::string& p : fuzzScratchPaths()) std::filesystem::remove_all(p, ec);
        });
    fuzzScratchPaths().push_back(path);
    return path;
}

inline bool fuzzWriteFile(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

inline bool fuzzWriteFile(const std::string& path, const std::string& bytes) {
    return fuzzWriteFile(path, bytes.data(), bytes.size());
}

inline std::string fuzzStreamObject(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A PDF file of the objects (object i + 1 is objects[i]; object 1 the
// catalog) with a classic cross-reference table.
inline std::string fuzzPdf(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); i++) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// One 200 x 200 page drawing one image XObject /Im1 of the given width,
// height, colour space, bits and samples under the placement matrix
// ("a b c d e f").
inline std::string fuzzOneImagePdf(int width, int height, const char* space, int bits,
                                   const std::string& samples, const char* placement) {
    std::string image =
        fuzzStreamObject("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                             " /Height " + std::to_string(height) + " /ColorSpace " + space +
                             " /BitsPerComponent " + std::to_string(bits),
                         samples);
    std::string content = std::string("q ") + placement + " cm /Im1 Do Q";
    return fuzzPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                    "/Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
                    fuzzStreamObject("", content), image});
}

// What the one-page documents around fuzzed content give their fonts: a
// ToUnicode CMap of two ranges (ASCII and Arabic) and the Widths of codes
// 32 to 126.
inline std::string fuzzToUnicodeCMap() {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
           "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfrange "
           "<0020> <007E> <0020> <0600> <06FF> <0600> endbfrange endcmap CMapName currentdict "
           "/CMap defineresource pop end end";
}
inline std::string fuzzSimpleWidths() {
    std::string widths;
    for (int c = 32; c <= 126; c++) widths += c == 32 ? "250 " : std::to_string(400 + c) + " ";
    return widths;
}

// A written file opened again and its first `maxPages` pages parsed: what
// the next run would read of it.
inline void fuzzReopenAndParse(const std::string& path, int32_t maxPages = INT32_MAX) {
    DPDOC* again = dpDocOpen(path.c_str(), nullptr, 0);
    if (!again) return;
    for (int32_t i = 0; i < again->pageCount && i < maxPages; i++)
        if (DPPage* page = dpDocGetPage(again, i)) {
            dpPageParse(page);
            dpPageFree(page);
        }
    dpDocFree(again);
}
