// The flight check of merge tokens (their texts, their fonts, the audit
// against a charset PDF) and the saving of stamped documents: the targets,
// a save over the source itself, the switches put back, the file list
// deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvntokcheck.h"
#include "tests/checkers.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Runs the token font check and the save helpers on PDFs built in the test folder. In the first
// fixture a document with bracketed tokens is opened and compared with a charset PDF; the result
// lists the token texts with their fonts, and an audit of the characters those fonts lack. The
// second fixture opens engine documents and hands them to the save functions, which take them
// over. Progress object, font subsetting and save optimisation are global engine state, so the
// tests note them before a save and compare them afterwards.
class TokCheckTest : public AnalyseTest {
protected:
    // A charset PDF whose first page reads the text shown with the font
    // (the fixture's fonts, F6 reading codes C8 to CB as Hebrew).
    std::string Charset(const std::string& content) {
        // The name is fixed, so a new call replaces the charset of the case before.
        const std::string path = at("charset.pdf");
        writeTextFile(path, Pages({content}));
        return path;
    }
    static std::string Utf8(const ichar* text) {
        char* bytes = istrtoUTF8Alloc(text);
        // A failed conversion gives an empty string, which then fails the comparison instead of
        // crashing the test. The converted bytes are the caller's to free.
        std::string s = bytes ? bytes : "";
        free(bytes);
        return s;
    }
};

TEST_F(TokCheckTest, TokensInTwoFontsGiveTwoRecordsAndTwoFonts) {
    // Helvetica and Times are checked through the installed faces that
    // stand for them.
    dpSetFontCachePath(at("fontcache").c_str());
    const char* paths[] = {ZV_SOURCE_DIR "/resources/fonts"};
    ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    ASSERT_NE(OpenDoc(Pages({"BT /F1 12 Tf 20 250 Td (Dear [[Name]],) Tj ET "
                             "BT /F2 12 Tf 20 150 Td (from [[City]] today) Tj ET"})),
              nullptr);
    const struct {
        const char* name;
        const char* charset;
        bool missing;
    } cases[] = {
        {"charset the fonts show", "BT /F1 12 Tf 20 250 Td (Name City) Tj ET", false},
        {"charset of Hebrew letters", "BT /F6 12 Tf 20 250 Td (\\310\\311) Tj ET", true},
    };
    for (const auto& c : cases) {
        // The start value of -1 shows whether the call wrote the count, as 0 is a valid result.
        int32_t missing = -1;
        kvnErrorClear();  // each case starts clean
        // The string returned by Charset is a temporary that lives until this full statement ends,
        // so its c_str stays valid during the call.
        KVNTokFieldFonts* result = kvnDocCheckTokFieldFonts(
            doc, u"[[", u"]]", 0, Charset(c.charset).c_str(), 0, 0, &missing);
        ASSERT_NE(result, nullptr) << c.name << ": " << kvnErrorText();
        // The two tokens are recorded apart, each with its one font. The words around them, such
        // as "Dear" and "today", are not part of the recorded texts.
        ASSERT_EQ(result->textInfoCount, 2) << c.name;
        std::vector<std::string> tokens, fonts;
        for (int32_t i = 0; i < result->textInfoCount; i++) {
            tokens.push_back(Utf8(result->textInfo[i].text));
            ASSERT_EQ(result->textInfo[i].fontCount, 1) << c.name;
            fonts.push_back(result->textInfo[i].fonts[0]);
        }
        // The tokens are sorted so that the comparison does not rest on the order of the records.
        // The fonts need no sorting, since they are only required to differ.
        std::sort(tokens.begin(), tokens.end());
        EXPECT_EQ(tokens, (std::vector<std::string>{"[[City]]", "[[Name]]"})) << c.name;
        EXPECT_NE(fonts[0], fonts[1]) << c.name;
        if (c.missing) {
            // Both fonts lack shin and lamed.
            ASSERT_EQ(result->auditCount, 2) << c.name;
            // The total counts a letter once for each font that lacks it: 2 fonts with 2 letters
            // each make 4.
            EXPECT_EQ(missing, 4) << c.name;
            for (int32_t i = 0; i < result->auditCount; i++) {
                ASSERT_EQ(result->audit[i].missingCount, 2) << c.name;
                // The missing characters come in ascending code order, so lamed, 05DC, stands
                // before shin, 05E9.
                EXPECT_EQ(result->audit[i].missing[0], 0x05DC) << c.name;
                EXPECT_EQ(result->audit[i].missing[1], 0x05E9) << c.name;
            }
        } else {
            // A charset the fonts cover leaves the audit empty, while the two text records checked
            // above are still returned.
            EXPECT_EQ(result->auditCount, 0) << c.name;
            EXPECT_EQ(missing, 0) << c.name;
        }
        kvnTokFieldFontsFree(result);
    }
}

TEST_F(TokCheckTest, NothingFoundOrACheckThatFails) {
    ASSERT_NE(OpenDoc(Pages({"BT /F1 12 Tf 20 250 Td (Dear [[Name]]) Tj ET"})), nullptr);
    const std::string charset = Charset("BT /F1 12 Tf 20 250 Td (Name) Tj ET");
    struct Case {
        const char* name;
        const ichar* start;
        const ichar* end;
        std::string charset;
        // Only whether this is zero matters below: it separates a search without a hit from a
        // check that failed.
        int code;
    } cases[] = {
        {"without tokens the placeholder finds nothing", nullptr, nullptr, charset, 0},
        {"one token alone is no pair", u"[[", nullptr, charset, 0},
        {"tokens the page lacks", u"<<", u">>", charset, 0},
        {"a charset file that is missing", u"[[", u"]]", at("none.pdf"), KVN_ERR_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        int32_t missing = -1;
        kvnErrorClear();  // each case starts clean
        // Null is returned both when nothing is found and when the check fails, so a caller has to
        // read the error code to tell them apart.
        EXPECT_EQ(
            kvnDocCheckTokFieldFonts(doc, c.start, c.end, 0, c.charset.c_str(), 0, 0, &missing),
            nullptr)
            << c.name;
        EXPECT_EQ(kvnErrorCode() != 0, c.code != 0) << c.name << ": " << kvnErrorText();
        // The count is set to 0 on these paths too, although no result is returned.
        EXPECT_EQ(missing, 0) << c.name;
    }
}

class StampSaveTest : public AnalyseTest {
protected:
    DPDOC* OpenEngine(const std::string& path) {
        DPDOC* d = dpDocOpen(path.c_str(), nullptr, 0);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the caller stops on the null.
        EXPECT_NE(d, nullptr) << kvnErrorText();
        return d;
    }
    std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(StampSaveTest, TargetsOfTheOutput) {
    // At 600 characters the name does not fit into the target buffer, which brings out the error
    // instead of a shortened path.
    const std::string longName(600, 'n');
    const struct {
        const char* name;
        std::string source, output, target;
        int code;
    } cases[] = {
        {"a .pdf output is the file", "in/a.pdf", "out/b.pdf", "out/b.pdf", 0},
        {"a folder takes the source's name", "in/a.pdf", "out", "out/a.pdf", 0},
        {"a source without folder", "a.pdf", "out", "out/a.pdf", 0},
        {"the source itself", "in/a.pdf", "in/a.pdf", "in/a.pdf", 0},
        {"a target too long", "in/a.pdf", "out/" + longName, "", KVN_ERR_NAME_TOO_LONG},
    };
    for (const auto& c : cases) {
        // The buffer starts with a visible character so that the failing case, which expects an
        // empty target, shows that the call cleared it.
        char target[KVN_PATH_SIZE] = "?";
        EXPECT_EQ(hfSaveTarget(c.source.c_str(), c.output.c_str(), target), c.code) << c.name;
        EXPECT_EQ(std::string(target), c.target) << c.name;
    }
}

TEST_F(StampSaveTest, SavesWriteTheTargetAndPutTheSwitchesBack) {
    const std::string content = "BT /F1 12 Tf 20 250 Td (Kept text) Tj ET";
    std::filesystem::create_directory(at("in"));
    std::filesystem::create_directory(at("out"));
    writeTextFile(at("in/a.pdf"), Pages({content}));
    // With a real progress object installed, getting the same pointer back proves that it was
    // restored; with null, a save that merely cleared it would pass as well.
    KVNProgress* progress = kvnProgressCreate(1);
    dpSetProgress(progress);
    // The present settings are read, not assumed, so the test holds whatever their defaults are.
    const int subset = dpGetSubsetFonts(), optimise = dpGetOptimiseSave();
    const struct {
        const char* name;
        std::string output;
        std::string written;
    } cases[] = {
        {"into a folder", at("out"), at("out/a.pdf")},
        {"to a named file", at("out/named.pdf"), at("out/named.pdf")},
        {"over the source", at("in/a.pdf"), at("in/a.pdf")},
    };
    for (const auto& c : cases) {
        // Each case needs a newly opened document because the save takes it over: nothing here
        // frees d afterwards. The case that overwrites the source comes last, so the opens after
        // the loop read the file it saved.
        DPDOC* d = OpenEngine(at("in/a.pdf"));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(hfSaveDocInDir(d, at("in/a.pdf").c_str(), c.output.c_str()), 0)
            << c.name << ": " << kvnErrorText();
        EXPECT_EQ(qpdfCheck(c.written).status, 0) << c.name;
        EXPECT_EQ(dpGetProgress(), progress) << c.name;
        EXPECT_EQ(dpGetSubsetFonts(), subset) << c.name;
        EXPECT_EQ(dpGetOptimiseSave(), optimise) << c.name;
    }
    // Over the source nothing is left beside it.
    EXPECT_EQ(Files(at("in")), std::vector<std::string>{"a.pdf"});
    // The folder is listed before the next save adds member.pdf to it.
    EXPECT_EQ(Files(at("out")), (std::vector<std::string>{"a.pdf", "named.pdf"}));

    DPDOC* d = OpenEngine(at("in/a.pdf"));
    ASSERT_NE(d, nullptr);
    // This call takes the full path of the target, where hfSaveDocInDir works it out from the
    // source and the output.
    ASSERT_EQ(hfSaveDoc(d, at("out/member.pdf").c_str(), nullptr), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out/member.pdf")).status, 0);
    // A path that would have to be cut is refused, the document closed.
    d = OpenEngine(at("in/a.pdf"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(hfSaveDoc(d, at(std::string(600, 'p')).c_str(), nullptr), KVN_ERR_NAME_TOO_LONG);
    // The progress object must come back on the refused path too, not only after a finished save.
    EXPECT_EQ(dpGetProgress(), progress);
    // The engine keeps the pointer it was given, so it is taken out before the object is freed.
    dpSetProgress(nullptr);
    kvnProgressFree(progress);
}

TEST_F(StampSaveTest, FileListDeletesItsFiles) {
    std::vector<std::string> names = {at("f1.pdf"), at("f2.pdf")};
    // The array and its strings are allocated with malloc and strdup because the list is handed
    // over whole: the test frees none of it. The vector keeps its own copies of the names for the
    // check afterwards.
    auto** paths = static_cast<char**>(malloc(3 * sizeof(char*)));
    for (size_t i = 0; i < names.size(); i++) {
        writeTextFile(names[i], "x");
        paths[i] = strdup(names[i].c_str());
    }
    // A listed file that does not exist must not stop the list from being released.
    paths[2] = strdup(at("never-made.pdf").c_str());
    hfFreeFileList(paths, 3);
    for (const std::string& n : names) EXPECT_FALSE(std::filesystem::exists(n)) << n;
    // A null list is accepted even with a count of 2, so the count must not be trusted before the
    // pointer is checked.
    hfFreeFileList(nullptr, 2);
}

}  // namespace
