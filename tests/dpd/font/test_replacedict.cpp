// The document's record of font substitutions: entries and their unique
// ids, one-step and reverse look-ups, the substitute-all flag, the used
// characters of a text selection, list files, and the record kept through
// a save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpreplacedict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"

namespace {

struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};
using Sel = std::unique_ptr<DPTLSelection, SelFree>;

class ReplaceDictTest : public ContentPageTest {
protected:
    // A one-page document whose text is one line per string in font F1.
    DPTLine* Chain(const std::vector<std::string>& lines) {
        std::string body = "BT /F1 12 Tf 100 700 Td ";
        for (size_t i = 0; i < lines.size(); i++)
            body += std::string(i ? "0 -20 Td " : "") + "(" + lines[i] + ") Tj ";
        body += "ET";
        if (Parse(body, "/Font << /F1 10 0 R >>", {simpleFont()}) != 0) return nullptr;
        int status = -1;
        DPTLine* first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        return first;
    }
    DPDOC* Blank() { return Parse("") == 0 ? doc : nullptr; }

    // ReplaceFonts is in the document (asking made none).
    bool HasRecord() {
        return dpDocHasPrivateDict(doc) && dpDictValue(dpDocGetPrivateDict(doc), "ReplaceFonts");
    }
    DPArray* Entry(const char* name) {
        DPObj* v = dpDictValue(dpReplaceDictGet(doc), name);
        return v && v->type == DP_ARRAY ? v->u.array : nullptr;
    }
    // The used characters of an entry; {-1} when it has no such array.
    std::vector<int> Used(const char* name) {
        DPObj* v = dpArrayGetObj(Entry(name), 2);
        if (!v || v->type != DP_ARRAY) return {-1};
        std::vector<int> out;
        for (int32_t i = 0; i < v->u.array->count; i++)
            out.push_back(dpArrayGetObj(v->u.array, i)->u.i);
        return out;
    }
    std::string Replacement(const char* name, int reverse = 0, std::string* uid = nullptr) {
        char buffer[DP_REPLACE_UID_SIZE] = "junk";
        const char* r = dpReplaceDictGetReplacementName(doc, name, buffer, reverse);
        if (uid) *uid = buffer;
        return r ? r : "(none)";
    }
    std::string List(const std::string& text) {
        writeTextFile(at("subst.txt"), text);
        return at("subst.txt");
    }
};

// ---------------------------------------------------------------------------
// Entries, ids and look-ups

TEST_F(ReplaceDictTest, AddLookUpAndUpdateTheUid) {
    ASSERT_NE(Blank(), nullptr);
    // Nothing is recorded yet, and asking makes nothing.
    int hasUid = -1;
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "Arial", &hasUid), 0);
    EXPECT_EQ(hasUid, 0);
    EXPECT_EQ(Replacement("Arial"), "(none)");
    EXPECT_FALSE(HasRecord());

    // A font replaced by itself stores nothing.
    ASSERT_EQ(dpReplaceDictAddFont(doc, "Arial", "Arial", nullptr), 0);
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "Arial", nullptr), 0);
    EXPECT_FALSE(HasRecord());

    ASSERT_EQ(dpReplaceDictAddFont(doc, "A", "B", nullptr), 0);
    std::string uid = "junk";
    EXPECT_EQ(Replacement("A", 0, &uid), "B");
    EXPECT_EQ(uid, "");
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "A", &hasUid), 1);
    EXPECT_EQ(hasUid, 0);
    // Stored as [/B (0)].
    ASSERT_NE(Entry("A"), nullptr);
    EXPECT_EQ(dpArrayLen(Entry("A")), 2);
    EXPECT_TRUE(dpObjIsName(dpArrayGetObj(Entry("A"), 0), "B"));

    const char* longId = "ABCDEFGHIJKLMNOPQRSTUVWX";  // 24 characters
    ASSERT_EQ(dpReplaceDictUpdateFontUID(doc, "A", longId), 0);
    EXPECT_EQ(Replacement("A", 0, &uid), "B");
    EXPECT_EQ(uid, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "A", &hasUid), 1);
    EXPECT_EQ(hasUid, 1);
    // The same id again changes nothing; a font without an entry is no error.
    DPObj* before = dpArrayGetObj(Entry("A"), 1);
    DPSTRING* same = before->u.str;
    ASSERT_EQ(dpReplaceDictUpdateFontUID(doc, "A", longId), 0);
    EXPECT_EQ(dpArrayGetObj(Entry("A"), 1)->u.str, same);
    EXPECT_EQ(dpReplaceDictUpdateFontUID(doc, "Nobody", longId), 0);
    EXPECT_EQ(Entry("Nobody"), nullptr);

    // dpDocGetReplacementFontName is the forward look-up.
    char buffer[DP_REPLACE_UID_SIZE];
    EXPECT_STREQ(dpDocGetReplacementFontName(doc, "A", buffer), "B");
    EXPECT_STREQ(buffer, "ABCDEFGHIJKLMNOPQRS");

    // A new substitution of A replaces the entry and its used characters.
    DPObj empty;
    ASSERT_EQ(dpArrayAppend(Entry("A"), dpObjSetArray(dpArrayCreate(doc, 0), &empty)), 0);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "A", "C", "UID-77"), 0);
    EXPECT_EQ(Replacement("A", 0, &uid), "C");
    EXPECT_EQ(uid, "UID-77");
    EXPECT_EQ(dpArrayLen(Entry("A")), 2);

    // Put stores even a font replaced by itself.
    ASSERT_EQ(dpReplaceDictPut(doc, "D", "D", nullptr), 0);
    EXPECT_EQ(Replacement("D"), "D");
}

TEST_F(ReplaceDictTest, ReverseLookUpTakesTheFirstIdOfTheSameReplacement) {
    ASSERT_NE(Blank(), nullptr);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "Beta", "Target", "uid-beta"), 0);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "Alpha", "Target", "uid-alpha"), 0);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "Gamma", "Alpha", "uid-gamma"), 0);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "Delta", "Other", "x"), 0);
    struct Case {
        const char* name;
        int reverse;
        const char* replacement;
        const char* uid;
    };
    const Case cases[] = {
        {"Beta", 0, "Target", "uid-beta"},
        // Alpha comes first in key order.
        {"Beta", 1, "Target", "uid-alpha"},
        // Alpha is substituted itself: the answer comes at once, one step.
        {"Gamma", 1, "Alpha", "uid-gamma"},
        // No entry: the id of the first entry that replaces by this name.
        {"Target", 1, "(none)", "uid-alpha"},
        {"Target", 0, "(none)", ""},
        {"Nothing", 1, "(none)", ""},
        // An id shorter than 2 bytes reads as none.
        {"Delta", 0, "Other", ""},
    };
    for (const Case& c : cases) {
        std::string uid;
        EXPECT_EQ(Replacement(c.name, c.reverse, &uid), c.replacement) << c.name << c.reverse;
        EXPECT_EQ(uid, c.uid) << c.name << c.reverse;
    }
    // No buffer is fine.
    EXPECT_STREQ(dpReplaceDictGetReplacementName(doc, "Beta", nullptr, 1), "Target");
}

TEST_F(ReplaceDictTest, SubstituteAllReadsFalseUntilSet) {
    ASSERT_NE(Blank(), nullptr);
    EXPECT_EQ(dpReplaceDictGetSubstituteAll(doc), 0);
    EXPECT_FALSE(HasRecord());
    ASSERT_EQ(dpDictPutBool(dpReplaceDictGet(doc), "SubstituteAllChars", false), 0);
    EXPECT_EQ(dpReplaceDictGetSubstituteAll(doc), 0);
    ASSERT_EQ(dpReplaceDictSetSubstituteAll(doc), 0);
    EXPECT_EQ(dpReplaceDictGetSubstituteAll(doc), 1);
    // The flag is no font entry.
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "SubstituteAllChars", nullptr), 0);
}

TEST_F(ReplaceDictTest, BadNamesAndEntriesAreRefused) {
    ASSERT_NE(Blank(), nullptr);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "A", "B", nullptr), 0);
    struct Case {
        const char* name;
        int (*run)(DPDOC*);
    };
    const Case cases[] = {
        {"dpReplaceDictGetUsedCharArray",
         [](DPDOC* d) { return dpReplaceDictGetUsedCharArray(d, "", nullptr); }},
        {"dpReplaceDictGetUsedCharArray",
         [](DPDOC* d) { return dpReplaceDictGetUsedCharArray(d, nullptr, nullptr); }},
        {"dpReplaceDictUpdateFontUID",
         [](DPDOC* d) { return dpReplaceDictUpdateFontUID(d, "", "x"); }},
        {"dpReplaceDictAddFont",
         [](DPDOC* d) { return dpReplaceDictAddFont(d, "", "B", nullptr); }},
        {"dpReplaceDictAddFont",
         [](DPDOC* d) { return dpReplaceDictAddFont(d, "A", "", nullptr); }},
        {"dpReplaceDictPut", [](DPDOC* d) { return dpReplaceDictPut(d, "A", nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(c.run(doc), KVN_ERR_INVALID_ARG) << c.name;
        EXPECT_STREQ(kvnErrorText(), c.name);
    }
    EXPECT_EQ(Replacement("A"), "B");

    // A third element that is not an array, an entry that is not [name uid].
    DPObj v;
    ASSERT_EQ(dpArrayAppend(Entry("A"), dpObjSetInt(7, &v)), 0);
    kvnErrorClear();  // the malformed entry is met next
    EXPECT_EQ(dpReplaceDictGetUsedCharArray(doc, "A", nullptr), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_STREQ(kvnErrorText(), "Expected sub array as 3rd element of ReplaceDict entry");
    ASSERT_EQ(dpDictPutInt(dpReplaceDictGet(doc), "E", 3), 0);
    EXPECT_EQ(dpReplaceDictGetUsedCharArray(doc, "E", nullptr), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_EQ(dpReplaceDictUpdateFontUID(doc, "E", "id"), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "E", nullptr), 0);
    EXPECT_EQ(Replacement("E"), "(none)");

    // An entry without its id still answers, and no look-up records an error.
    DPArray* shortEntry = dpArrayCreate(doc, 0);
    ASSERT_EQ(dpArrayAppend(shortEntry, dpObjSetName("G", &v)), 0);
    ASSERT_EQ(dpDictPutValue(dpReplaceDictGet(doc), "F", dpObjSetArray(shortEntry, &v)), 0);
    kvnErrorClear();  // the look-ups below must leave the slot clean
    std::string uid = "junk";
    EXPECT_EQ(Replacement("F", 1, &uid), "G");
    EXPECT_EQ(uid, "");
    int hasUid = -1;
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "F", &hasUid), 1);
    EXPECT_EQ(hasUid, 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpReplaceDictGetUsedCharArray(doc, "F", nullptr), KVN_ERR_UNEXPECTED_FORMAT);

    // No document: nothing to find, and the writers say so.
    kvnErrorClear();  // the calls without a document start clean
    EXPECT_EQ(dpReplaceDictGet(nullptr), nullptr);
    EXPECT_EQ(dpReplaceDictLookupFont(nullptr, "A", nullptr), 0);
    EXPECT_EQ(dpReplaceDictGetSubstituteAll(nullptr), 0);
    EXPECT_EQ(dpReplaceDictGetUsedCharArray(nullptr, "A", nullptr), 0);
    EXPECT_EQ(dpReplaceDictAddFont(nullptr, "A", "B", nullptr), KVN_ERR_MISSING_ARGS);
    EXPECT_EQ(dpReplaceDictSetSubstituteAll(nullptr), KVN_ERR_MISSING_ARGS);
    EXPECT_EQ(dpReplaceDictLoadFromFile(nullptr, "x"), KVN_ERR_MISSING_ARGS);
    kvnErrorClear();  // the refusals were the point
}

TEST_F(ReplaceDictTest, AReplaceFontsValueOfAnotherKindIsMadeAfresh) {
    ASSERT_EQ(Parse("", "", {"<< /ReplaceFonts 5 >>"}, "/Tarvo 10 0 R"), 0);
    EXPECT_EQ(dpReplaceDictLookupFont(doc, "A", nullptr), 0);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "A", "B", nullptr), 0);
    EXPECT_EQ(Replacement("A"), "B");
}

// ---------------------------------------------------------------------------
// Used characters

TEST_F(ReplaceDictTest, UsedCharactersOfASelectionAreRecordedOnce) {
    DPTLine* first = Chain({"abca", "cd"});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    Sel sel(dpTLSelectChain(first));
    ASSERT_NE(sel, nullptr);

    // No entry yet: nothing happens, and the error left before is cleared.
    (void)KVN_FAIL(KVN_ERR_RANGE, "left over");
    EXPECT_EQ(dpReplaceDictGetUsedCharArray(doc, "TestSans", sel.get()), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_FALSE(HasRecord());

    ASSERT_EQ(dpReplaceDictAddFont(doc, "TestSans", "DejaVuSans", nullptr), 0);
    ASSERT_EQ(dpReplaceDictGetUsedCharArray(doc, "TestSans", sel.get()), 0);
    const std::vector<int> codes{'a', 'b', 'c', 'd'};
    EXPECT_EQ(Used("TestSans"), codes);
    // The same selection again changes nothing.
    ASSERT_EQ(dpReplaceDictGetUsedCharArray(doc, "TestSans", sel.get()), 0);
    EXPECT_EQ(Used("TestSans"), codes);

    // A shaped character adds the CID of its first glyph cluster before its
    // code; "e" reaches the array only through its cluster.
    int oldBidi = dpSetDoBidi(1);
    ASSERT_EQ(dpTextAddClusterGlyph(first->chars[1], 'e', 70, 0, 0, 0, 500, 0), 0);
    ASSERT_EQ(dpTextAddClusterGlyph(first->chars[1], 900, 71, 0, 0, 0, 500, 0), 0);
    ASSERT_EQ(dpTextAddClusterGlyph(first->chars[2], 'c', 72, 0, 0, 0, 500, 0), 0);
    int rc = dpReplaceDictGetUsedCharArray(doc, "TestSans", sel.get());
    dpSetDoBidi(oldBidi);
    for (int i : {1, 2}) dpTextFreeClusters(first->chars[i]);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Used("TestSans"), (std::vector<int>{'a', 'b', 'c', 'd', 'e'}));

    // Only the selected characters count, into a fresh entry.
    ASSERT_EQ(dpReplaceDictAddFont(doc, "TestSans", "Other", nullptr), 0);
    EXPECT_EQ(Used("TestSans"), std::vector<int>{-1});
    Sel second(dpTLCreateSelectionAt(first->next, 1, first->next, 1));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(dpReplaceDictGetUsedCharArray(doc, "TestSans", second.get()), 0);
    EXPECT_EQ(Used("TestSans"), std::vector<int>{'d'});
}

// ---------------------------------------------------------------------------
// List files

TEST_F(ReplaceDictTest, ListFilesAddTrimmedPairs) {
    ASSERT_NE(Blank(), nullptr);
    const std::string list = List(
        "   Times New Roman   ->   Liberation Serif   \n"
        "%  Courier -> Courier New\n"
        "no arrow here\n"
        "\n"
        "Same -> Same\n"
        "\tArial->Liberation Sans\r\n"
        "Caf\xc3\xa9 ->\xc3\x89toile");  // no line end at the end
    ASSERT_EQ(dpReplaceDictLoadFromFile(doc, list.c_str()), 0);
    std::string uid = "junk";
    EXPECT_EQ(Replacement("Times New Roman", 0, &uid), "Liberation Serif");
    EXPECT_EQ(uid, "");
    EXPECT_EQ(Replacement("Arial"), "Liberation Sans");
    // Bytes above 127 are part of the names, never trimmed.
    EXPECT_EQ(Replacement("Caf\xc3\xa9"), "\xc3\x89toile");
    for (const char* absent : {"Courier", "%  Courier", "Same", "no arrow here"})
        EXPECT_EQ(dpReplaceDictLookupFont(doc, absent, nullptr), 0) << absent;
    EXPECT_EQ(dpDictCount(dpReplaceDictGet(doc)), 3);
}

TEST_F(ReplaceDictTest, BadListFilesStoreNothing) {
    ASSERT_NE(Blank(), nullptr);
    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"line too long", "A -> B\n" + std::string(240, 'x') + " -> " + std::string(20, 'y') + "\n",
         KVN_ERR_INVALID_ARG},
        {"empty replacement", "A -> B\nC ->   \n", KVN_ERR_INVALID_ARG},
        {"empty substituted name", "A -> B\n -> C\n", KVN_ERR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(dpReplaceDictLoadFromFile(doc, List(c.text).c_str()), c.code) << c.name;
        EXPECT_EQ(dpReplaceDictLookupFont(doc, "A", nullptr), 0) << c.name;
    }
    // 254 bytes is still a line.
    std::string longest = std::string(125, 'x') + " -> " + std::string(125, 'y');
    ASSERT_EQ(longest.size(), 254u);
    ASSERT_EQ(dpReplaceDictLoadFromFile(doc, List(longest + "\r\n").c_str()), 0);
    EXPECT_EQ(Replacement(std::string(125, 'x').c_str()), std::string(125, 'y'));

    kvnErrorClear();  // the missing file is met next
    EXPECT_EQ(dpReplaceDictLoadFromFile(doc, at("missing.txt").c_str()), KVN_ERR_OPEN_FAILED);
    kvnErrorClear();  // the refusal was the point
}

// ---------------------------------------------------------------------------
// Through a save

TEST_F(ReplaceDictTest, TheRecordIsKeptInTheSavedFile) {
    DPTLine* first = Chain({"hello"});
    ASSERT_NE(first, nullptr);
    Sel sel(dpTLSelectChain(first));
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(dpReplaceDictAddFont(doc, "TestSans", "Liberation Serif", "0123456789abcdefghijk"),
              0);
    ASSERT_EQ(dpReplaceDictGetUsedCharArray(doc, "TestSans", sel.get()), 0);
    ASSERT_EQ(dpReplaceDictSetSubstituteAll(doc), 0);
    const std::string out = at("out.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);

    dpPageFree(page);
    page = nullptr;
    doc = dpDocOpen(out.c_str(), nullptr, 0);
    ASSERT_NE(doc, nullptr);
    docs.push_back(doc);
    std::string uid;
    EXPECT_EQ(Replacement("TestSans", 0, &uid), "Liberation Serif");
    EXPECT_EQ(uid, "0123456789abcdefghi");
    EXPECT_EQ(dpReplaceDictGetSubstituteAll(doc), 1);
    EXPECT_EQ(Used("TestSans"), (std::vector<int>{'h', 'e', 'l', 'o'}));
}

}  // namespace
