// Security commands: in the test process on the corpus's encrypted file, and
// as jobs of the server program whose output qpdf and pdfinfo open.
#include <cstdlib>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/zadevodediz/cmdtest.h"
#include "tests/zadevodediz/servertest.h"
#include "zadevodediz/tscontext.h"

namespace {

using SecurityCmdTest = CmdTest;

// An outline from qpdf's description: one line per item, indented by depth,
// with its title, destination page (from 1) and view kind.
void OutlineLines(const Json& items, int depth, std::vector<std::string>& out) {
    for (const Json& item : items.items) {
        const Json& dest = item["dest"];
        // A destination array holds the page first and the view kind second, as in [page /XYZ
        // ...]. Anything else, or an array too short to have a kind, shows as "?".
        std::string kind =
            dest.kind == Json::Array && dest.items.size() > 1 ? dest.items[1].s : "?";
        // Two spaces per level: an item titled A1 at depth 1 that leads to the third page gives "
        // A1 p3 /XYZ".
        out.push_back(std::string(size_t(depth) * 2, ' ') + item["title"].s + " p" +
                      std::to_string(int(item["destpageposfrom1"].n)) + " " + kind);
        // Children follow their parent directly, before its next sibling, so the lines read in the
        // order of an outline with all items open.
        OutlineLines(item["kids"], depth + 1, out);
    }
}
std::vector<std::string> OutlineLines(const Json& items) {
    std::vector<std::string> out;
    OutlineLines(items, 0, out);
    return out;
}

// The children of the Security element as "Name=text".
std::vector<std::string> Report(EzxmlNode* command) {
    std::vector<std::string> out;
    EzxmlNode* security = ezxml_child_named(command, "Security");
    // The ordered link follows siblings of differing names in document order, where next would
    // stay with one name. Without a Security element the report is empty.
    for (EzxmlNode* c = security ? security->child : nullptr; c; c = c->ordered)
        out.push_back(std::string(c->name) + "=" + c->txt);
    return out;
}

// The document is opened with the one password and its settings are guarded by the other. The
// report taken at the start is compared with one taken after the refused commands.
TEST_F(SecurityCmdTest, AnOwnerPasswordGuardsTheSettings) {
    ctx.jobPassword = utf8toistrAlloc("openpassword");
    ctx.jobPasswordLength = istrlen(ctx.jobPassword);
    Open("libreoffice-writer-password.pdf");
    std::vector<EzxmlNode*> els;
    ASSERT_EQ(Run("<Command Name=\"Dump Security\"/>"
                  "<Command Name=\"Check Password\"><Password>permissionpassword</Password>"
                  "</Command>",
                  &els),
              0)
        << kvnErrorText();
    std::vector<std::string> report = Report(els.at(0));
    ASSERT_FALSE(report.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // text after the colon open.
    EXPECT_EQ(report[0].rfind("Encryption=2:", 0), 0u) << report[0];
    EXPECT_EQ(report[report.size() - 2], "UserPassword=true");
    EXPECT_EQ(report.back(), "MasterPassword=true");
    // Dump Security answers with its report and no Status, while Check Password has its Status as
    // the answer.
    EXPECT_EQ(ezxml_child_named(els[0], "Status"), nullptr);
    EXPECT_STREQ(ChildText(els.at(1), "Status"), "OK");

    // The first two cases fail on the password. The third supplies the right one, so that the
    // unknown level is what it is refused for.
    struct Case {
        const char* name;
        const char* xml;
        const char* message;
    } cases[] = {
        {"wrong password", "<Command Name=\"Check Password\"><Password>nope</Password></Command>",
         "Incorrect password supplied to change security settings"},
        {"no password", "<Command Name=\"Security\"><Encryption>None</Encryption></Command>",
         "Password not supplied to change security settings"},
        {"unknown level",
         "<Command Name=\"Security\"><Password>permissionpassword</Password>"
         "<Encryption>Acrobat9</Encryption></Command>",
         "Incorrect Encryption for document security"},
    };
    // The document is not reopened between the cases, so a change made by a refused command would
    // still be there for the report that follows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.xml), KVN_ERR_INVALID_DATA);
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
    }
    // Refused commands changed nothing.
    els.clear();
    ASSERT_EQ(Run("<Command Name=\"Dump Security\"/>", &els), 0);
    EXPECT_EQ(Report(els.at(0)), report);
}

// A new user password joins the one the document was opened with; an empty
// one leaves that alone.
TEST_F(SecurityCmdTest, ANewUserPasswordJoinsTheOpeningOne) {
    // The password is set once, ahead of the loop, and has to outlast all three cases, each of
    // which opens the file again and runs a command that sets passwords.
    ctx.jobPassword = utf8toistrAlloc("openpassword");
    ctx.jobPasswordLength = istrlen(ctx.jobPassword);
    // Turns a password into a string for comparison and frees the UTF-8 copy it allocates. A null
    // pointer reads as "(none)", which keeps an absent password apart from an empty one.
    auto text = [](const ichar* password) {
        char* utf8 = password ? istrtoUTF8Alloc(password) : nullptr;
        std::string kept = utf8 ? utf8 : "(none)";
        free(utf8);
        return kept;
    };
    // The user field is a piece of XML put into the command, and added is the text expected in
    // addedPassword. An empty element and no element must have the same outcome.
    struct Case {
        const char* name;
        const char* user;
        const char* added;
    } cases[] = {{"new user password", "<UserPassword>user5678</UserPassword>", "user5678"},
                 {"empty user password", "<UserPassword></UserPassword>", "(none)"},
                 {"no user password", "", "(none)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open("libreoffice-writer-password.pdf");  // each case from the file as it was
        // The command has to carry the password that guards the settings, or it would be refused
        // as in the test above.
        ASSERT_EQ(Run(std::string("<Command Name=\"Security\"><Password>permissionpassword"
                                  "</Password><Encryption>Acrobat7</Encryption>") +
                      c.user + "<MasterPassword>owner-secret</MasterPassword></Command>"),
                  0)
            << kvnErrorText();
        EXPECT_EQ(text(ctx.jobPassword), "openpassword");
        // The length counts characters without a terminator: "openpassword" has 12.
        EXPECT_EQ(ctx.jobPasswordLength, 12u);
        EXPECT_EQ(text(ctx.addedPassword), c.added);
    }
    // Both pointers must be null afterwards, so that the context keeps no reference to either
    // password.
    tsForgetPassword(&ctx);
    EXPECT_EQ(ctx.jobPassword, nullptr);
    EXPECT_EQ(ctx.addedPassword, nullptr);
}

class SecurityJobTest : public KvnDirTest {
protected:
    // The base class's set-up must be called here, since this override takes its place; the
    // resources are linked after it.
    void SetUp() override {
        KvnDirTest::SetUp();
        linkResources();
    }
};

TEST_F(SecurityJobTest, ASecuredDocumentOpensWithItsPasswords) {
    // The title is split after \x89 because a hex escape takes in as many hex digits as follow,
    // and the "d" of "dition" is one. Bookmark pages count from 0 here, so page="2" is the third
    // page.
    writeTextFile(
        "job.xml",
        "<ZadevOdediz><Input><File>" + Corpus("pdflatex-4-pages.pdf") +
            "</File></Input><Output><File>out.pdf</File></Output><Commands>"
            "<Command Name=\"Security\"><Encryption>Acrobat7</Encryption>"
            "<UserPassword>user1234</UserPassword><MasterPassword>owner-secret</MasterPassword>"
            "<AllowCopying/><AllowPrinting>LowQuality</AllowPrinting></Command>"
            "<Command Name=\"Set Meta\" Key=\"Title\">\xC3\x89"
            "dition 2</Command>"
            "<Command Name=\"Set Meta\" Key=\"Producer\">x</Command>"
            "<Command Name=\"Import Bookmarks\"><bookmark title=\"A\" page=\"0\">"
            "<bookmark title=\"A1\" page=\"2\"/></bookmark><bookmark title=\"B\" page=\"1\"/>"
            "</Command></Commands></ZadevOdediz>");
    ProcResult r = runServer({"-c", "server.cfg", "-d", "job.xml", "-l", "r.xml"});
    ASSERT_EQ(r.status, 0) << r.err << readTextFile("r.xml");
    ProcResult shown =
        checkers::run({"qpdf"}, {"--show-encryption", "--password=user1234"}, {"out.pdf"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Each permission line answers to a setting: AllowCopying allows extraction, and LowQuality
    // allows low resolution printing but not high. Modifying is not allowed because the command
    // does not ask for it.
    for (const char* line :
         {"R = 4", "extract for any purpose: allowed", "print low resolution: allowed",
          "print high resolution: not allowed", "modify anything: not allowed",
          "stream encryption method: AESv2", "string encryption method: AESv2"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
    EXPECT_EQ(qpdfCheck("out.pdf", {"--password=owner-secret"}).status, 0);
    EXPECT_NE(qpdfCheck("out.pdf").status, 0);  // no password: it does not open
    ProcResult info = pdfInfo("out.pdf", {"-upw", "user1234"});
    EXPECT_NE(info.out.find("Title:           \xC3\x89"
                            "dition 2\n"),
              std::string::npos)
        << info.out;
    // The second Set Meta asks for the Producer "x", and the saved file must not show it.
    EXPECT_EQ(info.out.find("Producer:        x\n"), std::string::npos) << info.out;
    Json outlines =
        Json::parse(qpdfJson("out.pdf", {"--json-key=outlines", "--password=user1234"}).out);
    // The nesting and the order survive the import, and the pages now count from 1: 0, 2 and 1
    // became p1, p3 and p2.
    EXPECT_EQ(OutlineLines(outlines["outlines"]),
              (std::vector<std::string>{"A p1 /XYZ", "  A1 p3 /XYZ", "B p2 /XYZ"}));
}

// "abc" has exactly three characters, one short of what the message asks for.
TEST_F(SecurityJobTest, AShortUserPasswordIsRefusedAndChangesNothing) {
    std::string first = "<ZadevOdediz><Input><File>" + Corpus("pdflatex-4-pages.pdf") +
                        "</File></Input><Commands><Command Name=\"Security\">"
                        "<Encryption>Acrobat5</Encryption><UserPassword>abc</UserPassword>"
                        "</Command></Commands></ZadevOdediz>";
    std::string second =
        "<ZadevOdediz><Commands><Command Name=\"Dump Security\"/></Commands></ZadevOdediz>";
    // Two jobs go to one server process through its standard input. The second names no input
    // file, so its report shows the state the first one left behind.
    writeTextFile("in.xml", first + "\n" + second);
    ProcResult r = procRun({serverProgram(), "-c", "server.cfg"}, "in.xml");
    // The exit status is 0 although a command was refused, so the refusal has to be looked for in
    // the output.
    ASSERT_EQ(r.status, 0) << r.err;
    // The later searches start from this position, so they can only match the refusal's own text
    // or what the server wrote after it, such as the second job's report.
    size_t refused = r.out.find("<Detail Code=\"42\">");
    ASSERT_NE(refused, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Please choose a User Password longer than 3 characters or choose a "
                         "different Security Level.",
                         refused),
              std::string::npos);
    // Level 0 in the second job's report shows that the refused command left the document without
    // encryption.
    EXPECT_NE(r.out.find("<Encryption>0:", refused), std::string::npos) << r.out;
}

}  // namespace
