// Shared fixtures for the PDF engine tests, on top of the process context
// and test directory of KvnDirTest: the engine started (DpEngineTest); one
// document in memory with its arena and parse context, and small value
// makers (DpTest); documents opened from files (DocFileTest).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

// The engine's global record started for each test.
class DpEngineTest : public KvnDirTest {
protected:
    void SetUp() override {
        KvnDirTest::SetUp();
        ASSERT_EQ(dpdInit(), 0);
        // Guide paths join parsed pages only in the tests about them.
        dpSetShowGuides(0);
    }
    void TearDown() override {
        dpdFree();
        KvnDirTest::TearDown();
    }
};

// One document in memory: its arena, parse context and object table.
class DpTest : public DpEngineTest {
protected:
    DPDOC doc{};
    DPParseContext* ctx = nullptr;

    void SetUp() override {
        DpEngineTest::SetUp();
        doc.arena = kvnChainCreate(65536);
        ASSERT_NE(doc.arena, nullptr);
        ctx = dpParseContextCreate(&doc, nullptr, doc.arena);
        ASSERT_NE(ctx, nullptr);
        doc.parseContext = ctx;
        doc.objTable = dpObjTableCreate();
        ASSERT_NE(doc.objTable, nullptr);
    }
    void TearDown() override {
        dpObjTableFree(&doc);
        dpXRefFree(&doc);
        dpParseContextFree(ctx);
        kvnChainDestroy(doc.arena);
        DpEngineTest::TearDown();
    }

    static DPObj Int(int32_t v) { DPObj o; return *dpObjSetInt(v, &o); }
    static DPObj Real(float v) { DPObj o; return *dpObjSetReal(&o, v); }
    static DPObj Bool(int v) { DPObj o; return *dpObjSetBool(v, &o); }
    static DPObj Ref(uint32_t num, uint32_t gen = 0) {
        DPObj o;
        return *dpObjSetRef(dpObjIdMake(num, gen), &o);
    }
    static DPObj Name(const char* text) { DPObj o; return *dpObjSetName(text, &o); }
    static DPObj Of(uint8_t type, void* p = nullptr) {
        DPObj o;
        o.type = type;
        o.u.raw = reinterpret_cast<uintptr_t>(p);
        return o;
    }
    static DPObj Dict(DPDict* d) { return Of(DP_DICT, d); }
    static DPObj Arr(DPArray* a) { DPObj o; return *dpObjSetArray(a, &o); }

    // A string object built in the document arena.
    DPSTRING* MakeString(const std::string& bytes, uint8_t hex = 0) {
        auto* s = static_cast<DPSTRING*>(kvnChainAllocr(doc.arena, sizeof(DPSTRING)));
        s->hex = hex;
        s->length = bytes.size();
        s->bytes = static_cast<uint8_t*>(kvnChainAllocr(doc.arena, bytes.size() + 8));
        memcpy(s->bytes, bytes.data(), bytes.size());
        return s;
    }
    DPObj Str(const std::string& bytes, uint8_t hex = 0) {
        DPObj o;
        return *dpObjSetString(MakeString(bytes, hex), &o);
    }

    void Push(const DPObj& v) { ASSERT_EQ(dpParseContextPush(ctx, &v), 0); }
    void Put(DPDict* d, const char* key, const DPObj& v) {
        ASSERT_EQ(dpDictPut(d, dpNameCreate(key), &v), 0);
    }
    // Keys of a dictionary in enumeration order, joined by blanks.
    static std::string Keys(DPDict* d) {
        std::string out;
        dpDictEnumContents(
            d,
            [](const char* key, DPObj*, void* user) {
                auto* s = static_cast<std::string*>(user);
                if (!s->empty()) *s += ' ';
                *s += key;
                return 0;
            },
            &out);
        return out;
    }
    static std::string Dump(const DPObj* v) {
        char* text = dpObjDumpStr(v);
        std::string s = text ? text : "(none)";
        free(text);
        return s;
    }
};

// Documents opened from files of the test directory; those opened with Open
// are freed after the test, `doc` being the last one.
class DocFileTest : public DpEngineTest {
protected:
    void TearDown() override {
        for (DPDOC* d : docs) dpDocFree(d);
        DpEngineTest::TearDown();
    }
    DPDOC* Open(const std::string& bytes, const std::string& name = "doc.pdf",
                const std::u16string& password = u"") {
        writeTextFile(at(name), bytes);
        doc = dpDocOpen(at(name).c_str(), password.data(), password.size());
        if (doc) docs.push_back(doc);
        return doc;
    }
    // qpdf's rewrite of a file with the given options; empty when it fails.
    std::string Qpdf(const std::string& bytes, std::vector<std::string> options) {
        writeTextFile(at("in.pdf"), bytes);
        std::vector<std::string> args{"qpdf"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(at("in.pdf"));
        args.push_back(at("out.pdf"));
        return procRun(args).status == 0 ? readTextFile(at("out.pdf")) : std::string();
    }
    DPObj* Get(uint32_t number, uint32_t generation = 0) {
        return dpDocGetObj(doc, dpObjIdMake(number, generation));
    }

    DPDOC* doc = nullptr;
    std::vector<DPDOC*> docs;
};

// Documents opened from files, with the pages a test takes through Page
// freed before their documents.
class DocPageTest : public DocFileTest {
protected:
    DPPage* Page(int32_t index = 0) {
        DPPage* page = dpDocGetPage(doc, index);
        if (page) pages.push_back(page);
        return page;
    }
    void TearDown() override {
        for (DPPage* p : pages) dpPageFree(p);
        DocFileTest::TearDown();
    }
    std::vector<DPPage*> pages;
};

// The handler a word has before its module registers one: its stand-in,
// which drops the word's operands and reports the word as not available.
inline DPOpHandler dpTestStandIn(const char* word) {
    static DPOperator fresh[DP_OPERATOR_COUNT];
    int32_t n = 0;
    dpOperatorTableFill(fresh, &n);
    for (int32_t i = 0; i < n; i++)
        if (strcmp(fresh[i].name, word) == 0) return fresh[i].handler;
    return nullptr;
}
