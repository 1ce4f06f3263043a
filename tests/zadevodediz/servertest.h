// Helpers of the server tests: running the program in the test's folder,
// a folder holding the shipped files beside the program, reading the result
// document and the pages of a written file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "global/xml/ezxml.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

inline std::string serverProgram() { return std::string(ZV_BIN_DIR) + "/zadevodediz"; }

// Runs the server with the arguments in the current folder.
inline ProcResult runServer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{serverProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return procRun(argv);
}

// Links every file of the repository's resources/ into the current folder,
// as an installation beside the program would hold them.
inline void linkResources() {
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(std::string(ZV_SOURCE_DIR) + "/resources"))
        fs::create_symlink(e.path(), e.path().filename());
}

// The page dictionaries of a file, in page order, from qpdf's description.
inline std::vector<Json> PageDicts(const std::string& path) {
    Json all = Json::parse(qpdfJson(path, {"--json-key=pages", "--json-key=qpdf"}).out);
    const Json& objects = all["qpdf"].items.at(1);
    std::vector<Json> pages;
    for (const Json& p : all["pages"].items)
        pages.push_back(objects["obj:" + p["object"].s]["value"]);
    return pages;
}

inline std::vector<double> Numbers(const Json& array) {
    std::vector<double> out;
    for (const Json& n : array.items) out.push_back(n.n);
    return out;
}

// A parsed result document; the text is kept alive with the tree.
class ResultDoc {
public:
    explicit ResultDoc(std::string text) : text_(std::move(text)) {
        root_ = ezxml_parse_str(text_.data(), text_.size());
    }
    ~ResultDoc() { ezxml_release(root_); }
    ResultDoc(const ResultDoc&) = delete;
    ResultDoc& operator=(const ResultDoc&) = delete;
    bool ok() const { return root_ && !*ezxml_error_text(root_) && root_->name; }
    EzxmlNode* root() const { return root_; }
    EzxmlNode* step(const char* name) const { return ezxml_child_named(root_, name); }
    // Text of the first child of that name of a step, "<none>" when absent.
    std::string text(const char* stepName, const char* child) const {
        EzxmlNode* s = step(stepName);
        EzxmlNode* c = s ? ezxml_child_named(s, child) : nullptr;
        return c ? c->txt : "<none>";
    }
    std::string code(const char* stepName) const {
        EzxmlNode* s = step(stepName);
        EzxmlNode* d = s ? ezxml_child_named(s, "Detail") : nullptr;
        const char* c = d ? ezxml_attr_plain(d, "Code") : nullptr;
        return c ? c : "<none>";
    }

private:
    std::string text_;
    EzxmlNode* root_ = nullptr;
};

// The root elements of result documents written one after another (standard
// output of a standard-input run).
inline std::vector<std::string> Roots(const std::string& out) {
    std::vector<std::string> roots;
    const std::string open = "<ZadevOdedizResults>", close = "</ZadevOdedizResults>";
    for (size_t at = 0; (at = out.find(open, at)) != std::string::npos;) {
        size_t end = out.find(close, at);
        if (end == std::string::npos) break;
        roots.push_back(out.substr(at, end + close.size() - at));
        at = end;
    }
    return roots;
}

// The element names directly under the root, in order.
inline std::vector<std::string> stepNames(const ResultDoc& doc) {
    std::vector<std::string> names;
    for (EzxmlNode* c = doc.root() ? doc.root()->child : nullptr; c; c = c->ordered)
        names.push_back(c->name);
    return names;
}
