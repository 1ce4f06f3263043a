// Shared fixture of the runway tests: the engine started (for interned
// names), a fresh runway, and configurations made from text.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar.h"
#include "global/xml/srep.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/dptest.h"

// How often `what` stands in `text` (overlapping places counted).
inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class RunwayTest : public DpEngineTest {
protected:
    Runway* runway = nullptr;

    void SetUp() override {
        DpEngineTest::SetUp();
        runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(runway, nullptr) << kvnErrorText();
        ASSERT_EQ(kvnErrorCode(), 0);
    }
    void TearDown() override {
        for (StyleObject* s : stylesMade) kvnStyleFree(s);
        for (KVNOutputMap* m : mapsMade) kvnOutputMapFree(m);
        kvnRunwayFree(runway);
        for (KVNPrefs* p : prefsMade) prefsFree(p);
        DpEngineTest::TearDown();
    }

    // A configuration file's text from its sections' lines ("[Name]\nkey
    // =value;\n..."): each section gets its end marker.
    static std::string ConfigText(const std::string& sections) {
        std::string text = "VANDU PREFS\nOWNER:Tester\nVERSION:1\n\n";
        bool open = false;
        for (size_t at = 0; at < sections.size();) {
            size_t end = sections.find('\n', at);
            std::string line = sections.substr(at, end == std::string::npos ? end : end - at + 1);
            if (line[0] == '[' && open) text += "[-- END --]\n";
            open = open || line[0] == '[';
            text += line;
            at = end == std::string::npos ? sections.size() : end + 1;
        }
        return text + "[-- END --]\n";
    }

    // A configuration made from ConfigText, freed with the fixture.
    KVNPrefs* Prefs(const std::string& sections) {
        std::string text = ConfigText(sections);
        KVNPrefs* prefs = nullptr;
        EXPECT_EQ(prefsParseBuffer(&prefs, text.c_str(), nullptr, nullptr, "runway test", 0), 0)
            << kvnErrorText();
        prefsMade.push_back(prefs);
        return prefs;
    }

    // A UTF-16 text as UTF-8; "" for none.
    static std::string Utf8(const ichar* text) {
        char* bytes = istrtoUTF8Alloc(text);
        std::string s = bytes ? bytes : "";
        free(bytes);
        return s;
    }

    // What `fn` writes to the runway's nozzles, caught in a fresh final
    // memory nozzle; fn's answer in *rc.
    template <typename Fn>
    std::string CaptureOutput(Fn fn, int* rc) {
        KVNNozzle* sink = kvnMemNozzleCreate(1);
        EXPECT_EQ(kvnRunwayPushNozzle(runway, sink), 0);
        *rc = fn();
        int length = 0;
        ichar* text = kvnMemNozzleGetText(sink, &length);
        std::string out = Utf8(text);
        free(text);
        kvnRunwayPopNozzle(runway);
        return out;
    }

    // The expansion of a text as a std::string; "<null>" when there is none.
    std::string Expand(const std::string& text, int* length = nullptr) {
        int n = -1;
        char* out = kvnRunwayExpandText(runway, text.c_str(), &n);
        if (length) *length = n;
        std::string s = out ? out : "<null>";
        free(out);
        return s;
    }

    // The registry position of the set that answers the macro name, as the
    // expansion looks it up; -1 for none.
    int SetIndexOf(const char* name) {
        ichar units[KVN_SREP_NAME_MAX + 1];
        istrcpyc(units, name);
        const KVNSrep* registry = runway->macros;
        for (int i = 0; i < registry->setCount; i++)
            if (registry->sets[i]->match(units, registry->sets[i]->data)) return i;
        return -1;
    }

    // A new style writing through a new, empty output map; both are freed
    // with the fixture.
    StyleObject* MappedStyle() {
        StyleObject* style = kvnStyleCreate(runway);
        KVNOutputMap* map = kvnOutputMapCreate();
        EXPECT_NE(style, nullptr);
        EXPECT_NE(map, nullptr);
        if (style) stylesMade.push_back(style);
        if (map) mapsMade.push_back(map);
        kvnStyleSetOutputMap(style, map);
        return style;
    }

private:
    std::vector<KVNPrefs*> prefsMade;
    std::vector<StyleObject*> stylesMade;
    std::vector<KVNOutputMap*> mapsMade;
};

// A runway test (RunwayTest or one built on it) with a fresh style whose
// output map (empty) is its own.
template <class Base>
class WithStyle : public Base {
protected:
    StyleObject* style = nullptr;
    KVNOutputMap* map = nullptr;

    void SetUp() override {
        Base::SetUp();
        style = kvnStyleCreate(this->runway);
        ASSERT_NE(style, nullptr);
        map = kvnOutputMapCreate();
        ASSERT_NE(map, nullptr);
        kvnStyleSetOutputMap(style, map);
    }
    void TearDown() override {
        kvnStyleFree(style);
        kvnOutputMapFree(map);
        Base::TearDown();
    }

    // Sets the Start and End texts of a link pair of the style.
    void SetLink(int32_t pair, const char* start, const char* end) {
        free(style->links[pair].start);
        free(style->links[pair].end);
        style->links[pair].start = utf8toistrAlloc(start);
        style->links[pair].end = utf8toistrAlloc(end);
    }
};

using RunwayStyleTest = WithStyle<RunwayTest>;
