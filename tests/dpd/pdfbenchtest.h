// The fixture of the tests that run pdfbench on files: where the tool and
// the sample files are, its output as lines, and qpdf's view of an object.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/procrun.h"
#include "tests/testutil.h"

class PdfBenchFileTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        if (!std::filesystem::exists(bench())) GTEST_SKIP() << "benchmarks not built";
    }
    static std::string bench() { return std::string(ZV_BIN_DIR) + "/pdfbench"; }
    static std::string corpus(const char* name) { return std::string(ZV_CORPUS_DIR) + "/" + name; }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // qpdf's text of an object ("trailer" or a number; with data, its
    // decoded stream data).
    static std::string object(const std::string& file, const std::string& n, bool data = false) {
        std::vector<std::string> args{"qpdf", "--show-object=" + n};
        if (data) args.push_back("--filtered-stream-data");
        args.push_back(file);
        return procRun(args).out;
    }
    static std::string object(const std::string& file, int n, bool data = false) {
        return object(file, std::to_string(n), data);
    }
    // The object number after "/Key " in an object's text; 0 when absent.
    static int ref(const std::string& text, const std::string& key) {
        size_t at = text.find("/" + key + " ");
        if (at == std::string::npos) return 0;
        return atoi(text.c_str() + at + key.size() + 2);
    }
};
