// Helpers of the server tests: running the program in the test's folder,
// a folder holding the shipped files beside the program, and reading the
// result document.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "global/xml/ezxml.h"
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

// The element names directly under the root, in order.
inline std::vector<std::string> stepNames(const ResultDoc& doc) {
    std::vector<std::string> names;
    for (EzxmlNode* c = doc.root() ? doc.root()->child : nullptr; c; c = c->ordered)
        names.push_back(c->name);
    return names;
}
