// Helpers of the converter tests: a state whose messages are kept, a
// configuration file written from its "Lorvi Controls" lines and extra
// sections, and small documents whose pages read "P1", "P2" ...
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "global/core/kvnerror.h"
#include "lorvi4/lorvi.h"
#include "runway2/document/kvndoc.h"
#include "tests/dpd/dptest.h"
#include "tests/zadevodediz/commands/assemblejob.h"

// A configuration of that version: the controls (lines "key =value;"), then
// further sections as they are.
inline std::string LorviConfig(int version, const std::string& controls,
                               const std::string& sections = "") {
    return "VANDU PREFS\nOWNER:Lorvi\nVERSION:" + std::to_string(version) +
           "\n\n[Lorvi Controls]\n" + controls + "[-- END --]\n" + sections;
}

class LorviTest : public DpEngineTest {
protected:
    LorviState* state = nullptr;
    KVNDoc* doc = nullptr;
    std::vector<std::pair<int, std::string>> messages;

    void SetUp() override {
        DpEngineTest::SetUp();
        state = lorviStateCreate();
        ASSERT_NE(state, nullptr) << kvnErrorText();
        lorviSetSink(state, Keep, this);
    }
    void TearDown() override {
        kvnDocFree(doc);
        lorviStateFree(state);
        DpEngineTest::TearDown();
    }
    static void Keep(void* user, int level, const char* text) {
        static_cast<LorviTest*>(user)->messages.emplace_back(level, text);
    }
    // Loads the configuration text written to lorvi.cfg; its result.
    int Load(const std::string& text) {
        writeTextFile("lorvi.cfg", text);
        return lorviLoadConfig(state, "lorvi.cfg");
    }
    // Opens a document of `pages` numbered pages as the state's document.
    void OpenDoc(int pages = 2) {
        writeTextFile("doc.pdf", numberedPages(pages));
        doc = kvnDocCreate(lorviGetRunway(state), "doc.pdf", 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        state->doc = doc;
    }
    bool Said(const std::string& part, int level = -1) const {
        for (const auto& [l, text] : messages)
            if (l == level && text.find(part) != std::string::npos) return true;
        return false;
    }
};
