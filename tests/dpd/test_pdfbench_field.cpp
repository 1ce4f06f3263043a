// "pdfbench field" on a sample file: a red field over two words, saved and
// read back; the written Field style and FIDArray seen by qpdf --json, and
// "pdfbench tlines" marking exactly the field's chars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/procrun.h"

namespace {

class PdfBenchFieldTest : public PdfBenchFileTest {};

TEST_F(PdfBenchFieldTest, FieldOverTwoWordsSurvivesASave) {
    const std::string in = corpus("002-trivial-libre-office-writer.pdf");
    const std::string out = at("field.pdf");
    ProcResult r = procRun({bench(), "field", in, "1", "consetetur sadipscing", "callout", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" id=1\n"), std::string::npos) << r.out;
    EXPECT_EQ(qpdfCheck(out).status, 0);

    Json json = Json::parse(qpdfJson(out).out);
    const Json& objects = json["qpdf"].items.at(1);
    const Json* page = nullptr;
    const Json* field = nullptr;
    for (const auto& [key, value] : objects.members) {
        const Json& v = value["value"];
        if (v["/Type"].s == "/Page") page = &v;
        if (v["/Type"].s == "/Field") field = &v;
    }
    ASSERT_NE(page, nullptr);
    ASSERT_NE(field, nullptr);
    const Json& ids = jsonResolve(objects, (*page)["/FIDArray"]);
    ASSERT_EQ(ids.items.size(), 1u);
    EXPECT_EQ(ids.items[0].n, 1);
    EXPECT_EQ((*field)["/ID"].n, 1);
    EXPECT_EQ((*field)["/CalloutName"].s, "u:callout");
    EXPECT_EQ((*field)["/Description"].s, "u:consetetur sadipscing");
    std::vector<double> colour;
    for (const Json& c : jsonResolve(objects, (*field)["/Colour"]).items) colour.push_back(c.n);
    EXPECT_EQ(colour, (std::vector<double>{255, 0, 0}));

    // Read again: exactly the field's chars carry its id.
    ProcResult lines = procRun({bench(), "tlines", out, "1"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    std::string text;
    for (const std::string& line : PdfBenchFileTest::lines(lines.out)) {
        if (line.rfind("c ", 0) != 0) continue;
        bool in = line.find(" fid=1") != std::string::npos;
        EXPECT_TRUE(in || line.find(" fid=") == std::string::npos) << line;
        text += in ? "1" : "0";
    }
    size_t first = text.find('1'), last = text.rfind('1');
    ASSERT_NE(first, std::string::npos) << lines.out;
    EXPECT_EQ(text.substr(first, last - first + 1), std::string(21, '1')) << lines.out;
    EXPECT_EQ(text.find('1', last + 1), std::string::npos);

    // Text that is not there writes nothing.
    ProcResult missing = procRun({bench(), "field", in, "1", "no such words", "x", at("none.pdf")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "not found\n");
}

}  // namespace
