// A fixture of the command tests that run handlers inside the test process:
// a server context with a runway, a document opened from the corpus and the
// dispatcher run over a list of Command elements.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "tests/dpd/dptest.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsjob.h"

inline std::string Corpus(const std::string& name) {
    return std::string(ZV_CORPUS_DIR) + "/" + name;
}

class CmdTest : public DpEngineTest {
protected:
    ServerContext ctx{};
    std::vector<EzxmlNode*> trees;
    std::vector<std::unique_ptr<std::string>> texts;

    void SetUp() override {
        DpEngineTest::SetUp();
        ASSERT_EQ(tsContextInit(&ctx), 0);
        ctx.runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(ctx.runway, nullptr);
        tsRegisterHandOver();
        ctx.maxPagesPerBlock = 200;
    }
    void TearDown() override {
        kvnDocFree(ctx.doc);
        ctx.doc = nullptr;
        for (EzxmlNode* t : trees) ezxml_release(t);
        tsContextFree(&ctx);
        kvnRunwayFree(ctx.runway);
        kvnDocSetServerHooks(nullptr);
        DpEngineTest::TearDown();
    }
    EzxmlNode* Xml(const std::string& text) {
        texts.push_back(std::make_unique<std::string>(text));
        std::string& kept = *texts.back();
        EzxmlNode* tree = ezxml_parse_str(kept.data(), kept.size());
        trees.push_back(tree);
        return tree;
    }
    void Open(const char* name) {
        ASSERT_EQ(tsOpenDocument(&ctx, Corpus(name).c_str()), 0) << kvnErrorText();
    }
    // Runs the commands; the "Command" elements made for them in `out`.
    int Run(const std::string& commands, std::vector<EzxmlNode*>* out = nullptr) {
        kvnErrorClear();  // each run starts clean
        EzxmlNode* result = ezxml_add_child(ctx.resultTree, "Commands", 0);
        int rc = tsRunCommands(&ctx, Xml("<Commands>" + commands + "</Commands>"), result);
        if (out)
            for (EzxmlNode* c = ezxml_child_named(result, "Command"); c; c = c->next)
                out->push_back(c);
        return rc;
    }
    // A fresh result element for a reader.
    void NewResult() { ctx.currentResult = ezxml_add_child(ctx.resultTree, "Command", 0); }
};

// The error message begins with the text (read errors name the folder after it).
inline bool MessageIs(const char* text) { return std::string(kvnErrorText()).rfind(text, 0) == 0; }

inline const char* ChildText(EzxmlNode* e, const char* name) {
    EzxmlNode* c = e ? ezxml_child_named(e, name) : nullptr;
    return c ? c->txt : nullptr;
}
