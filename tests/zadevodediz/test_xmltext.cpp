// XML at the server's edges: a command document that does not parse is
// reported with the parser's reason, its place and the document's name, and
// result documents stay well-formed whatever text a PDF holds.
#include <algorithm>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "global/xml/ezxml.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/zadevodediz/servertest.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsload.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

class XmlTextTest : public KvnDirTest {
protected:
    ServerContext ctx{};
    void SetUp() override {
        KvnDirTest::SetUp();
        ASSERT_EQ(tsContextInit(&ctx), 0);
    }
    void TearDown() override {
        ctx.commandPath = nullptr;
        tsContextFree(&ctx);
        KvnDirTest::TearDown();
    }
};

TEST_F(XmlTextTest, ParseErrorsNameReasonPlaceAndDocument) {
    struct Case {
        const char* name;
        std::string doc;
        std::string where;  // line:column: reason
    } cases[] = {
        {"wrong closing tag", "<ZadevOdediz>\n<Commands>\n</ZadevOdediz>",
         "3:3: unexpected closing tag </ZadevOdediz>"},
        {"missing quote", "<ZadevOdediz>\n  <Command Name=\"Num Pages/>\n</ZadevOdediz>",
         "2:17: missing \""},
        {"reference to a surrogate", "<ZadevOdediz><Text>a&#xDC00;</Text></ZadevOdediz>",
         "1:21: character reference &#xDC00; is not an XML character"},
        // The paragraph markup is rewritten with a line feed before "</p>":
        // the place is still the one in the document as written.
        {"after rewritten markup",
         "<ZadevOdediz>\n<Text><p>x</p><p>y</p></Text>\n<Bad></ZadevOdediz>",
         "3:8: unexpected closing tag </ZadevOdediz>"},
        {"markup after the root", "<ZadevOdediz/>\n<Extra/>",
         "2:1: markup outside of root element"},
        {"too deep",
         "<ZadevOdediz>" +
             [] {
                 std::string deep;
                 for (int i = 0; i < EZXML_MAX_DEPTH; i++) deep += "<d>";
                 return deep;
             }(),
         "1:" + std::to_string(14 + 3 * (EZXML_MAX_DEPTH - 1)) +
             ": elements nested deeper than 10000 levels"},
    };
    std::filesystem::create_directory("jobs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From a file: the file's name.
        writeTextFile("jobs/bad job.xml", c.doc);
        ctx.commandPath = "jobs/bad job.xml";
        EXPECT_EQ(tsLoadXML(&ctx), KVN_ERR_SYNTAX);
        EXPECT_EQ(std::string(kvnErrorText()), "XML Parse Error: jobs/bad job.xml:" + c.where);
        kvnErrorClear();
        // From standard input.
        ctx.commandPath = nullptr;
        kvnBufferFree(ctx.commandText);
        ctx.commandText = kvnBufferCreateX();
        ASSERT_EQ(kvnBufferAddData(ctx.commandText, c.doc.data(), c.doc.size()), 0);
        EXPECT_EQ(tsNormaliseMarkup(&ctx), KVN_ERR_SYNTAX);
        EXPECT_EQ(std::string(kvnErrorText()), "XML Parse Error: standard input:" + c.where);
        kvnErrorClear();
    }
}

// A PDF whose Info entries and bookmark titles hold what XML cannot:
// U+0001, U+000C, U+FFFF, lone surrogates and U+0000.
std::string HostileTextPdf() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    b.objects[4] =
        "<< /Title <FEFF 0041 0001 0042 000C 0043 FFFF 0044 D800 0045 0000 0046>"
        " /Subject (Keep\\000this\\001) /Author (Author\\000) /Keywords <FEFF 0001 000C FFFF DBFF> "
        ">>";
    b.objects[5] = "<< /Type /Outlines /First 6 0 R /Last 7 0 R /Count 2 >>";
    b.objects[6] =
        "<< /Title <FEFF 0054 0001 0055 000C 0056 FFFF 0057 DC00 0058> /Parent 5 0 R /Next 7 0 R"
        " /Dest [3 0 R /XYZ 0 200 0] >>";
    b.objects[7] = "<< /Title (Plain\\001\\014) /Parent 5 0 R /Prev 6 0 R /Dest [3 0 R /Fit] >>";
    return b.classic("/Root 1 0 R /Info 4 0 R");
}

// The Value texts of the command element with that position, by Key (the
// key "" for a Value without one).
std::vector<std::string> Values(EzxmlNode* command) {
    std::vector<std::string> out;
    for (EzxmlNode* v = ezxml_child_named(command, "Value"); v; v = v->next) {
        const char* key = ezxml_attr_plain(v, "Key");
        out.push_back(std::string(key ? key : "") + "=" + v->txt);
    }
    return out;
}

TEST_F(XmlTextTest, ResultsStayWellFormedWhateverTextAPdfHolds) {
    linkResources();
    writeTextFile("hostile.pdf", HostileTextPdf());
    writeTextFile("job.xml",
                  "<ZadevOdediz><Input><File>hostile.pdf</File></Input><Commands>"
                  "<Command Name=\"Dump Meta\" Key=\"Title\"/>"
                  "<Command Name=\"Dump Meta\" Key=\"Subject\"/>"
                  "<Command Name=\"Dump All Meta\"/>"
                  "<Command Name=\"Export Bookmarks\"/>"
                  "<Command Name=\"Export Bookmarks\"><File>marks.xml</File></Command>"
                  "</Commands></ZadevOdediz>");
    ProcResult run = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* file : {"r.xml", "marks.xml"}) {
        ProcResult lint = procRun({"xmllint", "--noout", file});
        EXPECT_EQ(lint.status, 0) << file << ": " << lint.err;
    }

    ResultDoc doc(readTextFile("r.xml"));
    ASSERT_TRUE(doc.ok());
    std::vector<EzxmlNode*> commands;
    for (EzxmlNode* c = ezxml_child_named(doc.step("Commands"), "Command"); c; c = c->next)
        commands.push_back(c);
    ASSERT_EQ(commands.size(), 5u);
    // Export Bookmarks adds no Status of its own; none of the others fails.
    for (EzxmlNode* c : commands) {
        EzxmlNode* status = ezxml_child_named(c, "Status");
        if (strcmp(ezxml_attr_plain(c, "Name"), "Export Bookmarks") == 0) {
            EXPECT_EQ(status, nullptr);
            continue;
        }
        ASSERT_NE(status, nullptr) << ezxml_attr_plain(c, "Name");
        EXPECT_STRNE(status->txt, "Error") << ezxml_attr_plain(c, "Name");
    }
    // Each character XML cannot hold became U+FFFD; a zero inside a text
    // keeps what follows it, one at the end (a stored terminator) goes.
    const std::string title =
        "A" + kFffd + "B" + kFffd + "C" + kFffd + "D" + kFffd + "E" + kFffd + "F";
    const std::string subject = "Keep" + kFffd + "this" + kFffd;
    EXPECT_EQ(Values(commands[0]), std::vector<std::string>{"=" + title});
    EXPECT_EQ(Values(commands[1]), std::vector<std::string>{"=" + subject});
    std::vector<std::string> all = Values(commands[2]);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(
        all, (std::vector<std::string>{"Author=Author", "Keywords=" + kFffd + kFffd + kFffd + kFffd,
                                       "Subject=" + subject, "Title=" + title}));
    std::vector<std::string> titles;
    for (EzxmlNode* m = ezxml_child_named(commands[3], "bookmark"); m; m = m->next)
        titles.push_back(ezxml_attr_plain(m, "title"));
    EXPECT_EQ(titles,
              (std::vector<std::string>{"T" + kFffd + "U" + kFffd + "V" + kFffd + "W" + kFffd + "X",
                                        "Plain" + kFffd + kFffd}));
}

}  // namespace
