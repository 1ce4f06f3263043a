// XML tree: parsing, entity limits, tree edits and the formatting writer.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"
#include "tests/testutil.h"

namespace {

using EzxmlTest = KvnTest;

// A parsed document with the (mutable) text it was parsed from.
struct Doc {
    // The constructor takes its string by value and moves it here, so parsing works on this
    // private buffer and the caller's string stays as it was. The destructor body releases the
    // tree before members are destroyed, so the text is still there during the release.
    std::string text;
    EzxmlNode* root;
    explicit Doc(std::string t) : text(std::move(t)) { root = ezxml_parse_str(text.data(), text.size()); }
    ~Doc() { ezxml_release(root); }
    std::string error() const { return ezxml_error_text(root); }
};

// The writer hands back a buffer that the caller must free. A null result becomes "<null>", so a
// failed write cannot pass for the empty text that a null or unnamed node gives.
std::string written(EzxmlNode* n, const char* plain = nullptr) {
    char* s = ezxml_toxml_formatEx(n, plain);
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}

// Takes one document through parsing, an added child and writing, then parses the output again to
// show that escaping loses no values.
TEST_F(EzxmlTest, CommandDocumentRoundTripMatchesGoldenText) {
    Doc d(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE commands [\n"
        "<!ATTLIST command mode CDATA \"fast\">\n"
        "<!ENTITY who \"Ren&#233;e\">\n"
        "]>\n"
        "<?keep this?>\n"
        "<commands><command name=\"stamp\" text=\"caf&#233; &amp; co\">"
        "<note><![CDATA[a < b && &eacute;]]></note>"
        "<caption>&#233;t&eacute; &who; &amp;eacute;</caption>"
        "</command></commands>\n");
    ASSERT_EQ(d.error(), "");
    EzxmlNode* cmd = ezxml_child_named(d.root, "command");
    ASSERT_NE(cmd, nullptr);
    // The element has no mode of its own; "fast" is the default declared in the ATTLIST.
    // ezxml_attr_value falls back to it, while ezxml_attr_plain does not see it.
    EXPECT_STREQ(ezxml_attr_value(cmd, "mode"), "fast");
    EXPECT_EQ(ezxml_attr_plain(cmd, "mode"), nullptr);
    // References are decoded once: &#233; and &eacute; both give é and &who; gives Renée, but
    // &amp;eacute; stops at the literal text &eacute;. The literal is split before "e" because
    // that letter would otherwise be read as part of the hex escape.
    EXPECT_STREQ(ezxml_child_named(cmd, "caption")->txt, "\xC3\xA9t\xC3\xA9 Ren\xC3\xA9" "e &eacute;");

    // The offset is a position in the parent's text. The command has no text of its own, so this
    // is 0, the same as for note and caption, and a new child goes behind existing ones with an
    // equal offset.
    EzxmlNode* res = ezxml_add_child(cmd, "result", strlen(cmd->txt));
    ezxml_set_attr(res, "status", "OK");
    ezxml_set_text(res, "done <1> \"x\"");

    // The XML declaration and DOCTYPE are not written, while the processing instruction ahead of
    // the root is. The default attribute is written out after the explicit ones, and the CDATA
    // section comes back as ordinary escaped text.
    const std::string golden =
        "<?keep this?>\n"
        "<commands>\n"
        "\t<command name=\"stamp\" text=\"caf\xC3\xA9 &amp; co\" mode=\"fast\">\n"
        "\t\t<note>a &lt; b &amp;&amp; &amp;eacute;</note>\n"
        "\t\t<caption>\xC3\xA9t\xC3\xA9 Ren\xC3\xA9" "e &amp;eacute;</caption>\n"
        "\t\t<result status=\"OK\">done &lt;1&gt; \"x\"</result>\n"
        "\t</command>\n"
        "</commands>\n";
    std::string out = written(d.root);
    EXPECT_EQ(out, golden);

    // What was written reads back to the same values.
    Doc again(out);
    ASSERT_EQ(again.error(), "");
    EzxmlNode* cmd2 = ezxml_child_named(again.root, "command");
    EXPECT_STREQ(ezxml_attr_value(cmd2, "text"), "caf\xC3\xA9 & co");
    EXPECT_STREQ(ezxml_child_named(cmd2, "note")->txt, "a < b && &eacute;");
    EXPECT_STREQ(ezxml_child_named(cmd2, "result")->txt, "done <1> \"x\"");
    // The depth counter kept in the context has to be back at its resting value of -1 after two
    // parses and one write.
    EXPECT_EQ(kvnContext()->xmlDepth, -1);
}

TEST_F(EzxmlTest, ParseErrorsNameTheProblemAndLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"<a>x</a>", ""},
        {"<a>x</a", "[error near line 1]: missing >"},
        {"<a/>", ""},
        {"no markup", "[error near line 1]: root tag missing"},
        {"<a>x<", "[error near line 1]: unclosed tag <a>"},
        {"<a><b></a>", "[error near line 1]: unexpected closing tag </a>"},
        {"<a/><b/>.", "[error near line 1]: markup outside of root element"},
        {"<a><!-- x</a>", "[error near line 1]: unclosed <!--"},
        {"<a><!-- x -- y --></a>", "[error near line 1]: unclosed <!--"},
        {"<a><![CDATA[x</a>", "[error near line 1]: unclosed <![CDATA["},
        {"<a><?pi x</a>", "[error near line 1]: unclosed <?"},
        {"<!DOCTYPE a [ <a/>", "[error near line 1]: unclosed <!DOCTYPE"},
        {"<a><%/a>", "[error near line 1]: unexpected <"},
        {"<a b='1></a>", "[error near line 1]: missing '"},
        {"<a b=1></a>", "[error near line 1]: missing \""},
        {"<!DOCTYPE a [<!ATTLIST a b>]><a/>", "[error near line 1]: malformed <!ATTLIST"},
        {"<!DOCTYPE a [<!ATTLIST a b CDATA #BOGUS>]><a/>", "[error near line 1]: malformed <!ATTLIST"},
        {"<!DOCTYPE a [<!ATTLIST a b CDATA ]><a/>", "[error near line 1]: unclosed <!ATTLIST"},
        {"<a>\n\n<b></c></a>", "[error near line 3]: unexpected closing tag </c>"},
        {"<a\nb\n=\n'1'>\n</b>", "[error near line 5]: unexpected closing tag </b>"},
    };
    for (const Case& c : cases) {
        Doc d(c.text);
        // A failed parse still returns a node, which carries the message, so callers must release
        // it just as they do after success.
        ASSERT_NE(d.root, nullptr);
        EXPECT_EQ(d.error(), c.error) << c.text;
    }
    std::string empty;
    EzxmlNode* r = ezxml_parse_str(empty.data(), 0);
    // A null node would give an empty message here, so this also proves that empty input yields a
    // real node.
    EXPECT_STREQ(ezxml_error_text(r), "[error near line 1]: root tag missing");
    ezxml_release(r);
}

TEST_F(EzxmlTest, ParseErrorsGiveReasonLineAndColumn) {
    struct Case {
        const char* text;
        const char* reason;
        int line, column;
    } cases[] = {
        {"<a>x</a", "missing >", 1, 7},
        {"<a>\n  <b></c></a>", "unexpected closing tag </c>", 2, 8},
        {"<a>\n\xC3\xA9\xC3\xA9<b x=1/></a>", "missing \"", 2, 8},
        {"<a>\n\n\t&#xD800;</a>", "character reference &#xD800; is not an XML character", 3, 2},
        {"<a k='ab&#1;'/>", "character reference &#1; is not an XML character", 1, 9},
        {"<a>\n<b>\n</a>", "unexpected closing tag </a>", 3, 3},
        {"<a>\n<b>", "unclosed tag <b>", 2, 3},
        {"<a/>\n<b/>", "markup outside of root element", 2, 1},
        {"<!DOCTYPE a [\n<!ENTITY s \"&s;\">]><a>&s;</a>", "circular entity declaration &s", 2, 10},
    };
    // Which character is reported depends on the error. A bad closing tag points at the name
    // behind "</", a bad reference at its "&", and a circular entity at the name in its
    // declaration. Input that ends too early points at the last character: "<a>x</a" has seven,
    // hence column 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Doc d(c.text);
        // These start with values no case expects, so a match shows that the call filled them in.
        const char* reason = nullptr;
        int line = 0, column = 0;
        ASSERT_TRUE(ezxml_error_where(d.root, &reason, &line, &column));
        EXPECT_STREQ(reason, c.reason);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
        // The one-line message is built from the same reason and line; the column is available
        // only through ezxml_error_where.
        EXPECT_EQ(d.error(), "[error near line " + std::to_string(c.line) + "]: " + c.reason);
    }
    Doc fine("<a/>");
    // Without an error the call returns false, and null output pointers are accepted.
    EXPECT_FALSE(ezxml_error_where(fine.root, nullptr, nullptr, nullptr));
}

// The list holds both ends of the surrogate range, the decimal spelling of the first one (55296 is
// D800 in hex), and a number too large for 64 bits, which must be refused instead of wrapping
// round to some valid character.
TEST_F(EzxmlTest, ReferencesToWhatXmlCannotHoldAreErrors) {
    // Text, attribute values and entity values alike; a reference to 0 is no
    // reference and stays as written.
    for (const char* ref : {"&#xD800;", "&#xDFFF;", "&#55296;", "&#1;", "&#x1F;", "&#xFFFE;",
                            "&#xFFFF;", "&#x110000;", "&#99999999999999999999;"}) {
        SCOPED_TRACE(ref);
        // The same reference is placed in element text, in an attribute value and in an entity's
        // value that the document then uses.
        for (const std::string& text :
             {"<a>" + std::string(ref) + "</a>", "<a v='" + std::string(ref) + "'/>",
              "<!DOCTYPE a [<!ENTITY e '" + std::string(ref) + "'>]><a>&e;</a>"}) {
            Doc d(text);
            // Only the common part of the message is compared, since the rest repeats the
            // reference as it was written.
            EXPECT_NE(d.error().find("is not an XML character"), std::string::npos) << text;
        }
    }
    // These are the nearest valid neighbours of the refused values: D7FF and E000 enclose the
    // surrogates, FFFD lies just below FFFE, and 10FFFF is the last code point.
    Doc ok("<a>&#x9;&#xA;&#xD;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&#0;</a>");
    ASSERT_EQ(ok.error(), "");
    EXPECT_STREQ(ok.root->txt,
                 "\t\n\r \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF&#0;");
}

// </a> arrives while <c> is still open. Both children must be reachable from the root even so,
// because open elements are linked into the tree before their end tag is seen.
TEST_F(EzxmlTest, TreeBuiltBeforeAnErrorStaysAttached) {
    Doc d("<a><b/><c></a>");
    EXPECT_EQ(d.error(), "[error near line 1]: unexpected closing tag </a>");
    EXPECT_STREQ(d.root->name, "a");
    EXPECT_NE(ezxml_child_named(d.root, "b"), nullptr);
    EXPECT_NE(ezxml_child_named(d.root, "c"), nullptr);
}

// Each reference is decoded once, so &amp;lt; ends as &lt;. References that are unknown or lack
// their semicolon stay as text. CR LF becomes LF, also inside CDATA where nothing else is decoded,
// but a lone CR is kept.
TEST_F(EzxmlTest, CharacterDataDecoding) {
    struct Case {
        const char* text;
        const char* content;
    } cases[] = {
        {"<a>&#233;</a>", "\xC3\xA9"},
        {"<a>&#xE9;&#x1F600;</a>", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"<a>&#0;</a>", "&#0;"},
        {"<a>&#65 x</a>", "&#65 x"},
        {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "<>&\"'"},
        {"<a>&amp;lt; &unknown; &eacute;</a>", "&lt; &unknown; \xC3\xA9"},
        {"<a>x\r\ny\rz</a>", "x\ny\rz"},
        {"<a><![CDATA[&amp;\r\n]]></a>", "&amp;\n"},
        {"<a>x<b/>y<![CDATA[z]]></a>", "xyz"},
    };
    for (const Case& c : cases) {
        Doc d(c.text);
        ASSERT_EQ(d.error(), "") << c.text;
        // An element's text is one string: the pieces before and after a child and the CDATA
        // content are joined, so x, y and z become "xyz".
        EXPECT_STREQ(d.root->txt, c.content) << c.text;
    }
}

// The declared type decides how white space is treated. Undeclared v only has each tab and newline
// turned into a space, while t, declared NMTOKENS, is also trimmed and has its runs collapsed.
TEST_F(EzxmlTest, AttributeValueModes) {
    Doc d(
        "<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED e (x|y) 'x' f CDATA #FIXED ' 1  2 '>]>"
        "<a v=\"x\ty\nz\" r=\"a&#10;b\" t=\"  p   q  \" w n=''></a>");
    ASSERT_EQ(d.error(), "");
    EXPECT_STREQ(ezxml_attr_value(d.root, "v"), "x y z");
    EXPECT_STREQ(ezxml_attr_value(d.root, "r"), "a\nb");  // a reference is not white space
    EXPECT_STREQ(ezxml_attr_value(d.root, "t"), "p q");
    // An attribute without a value and one with an empty value both read as "", so a null result
    // is left to mean that the attribute is absent.
    EXPECT_STREQ(ezxml_attr_value(d.root, "w"), "");
    EXPECT_STREQ(ezxml_attr_value(d.root, "n"), "");
    EXPECT_STREQ(ezxml_attr_value(d.root, "e"), "x");
    // A CDATA default keeps its spaces, unlike the NMTOKENS value above.
    EXPECT_STREQ(ezxml_attr_value(d.root, "f"), " 1  2 ");
    EXPECT_EQ(ezxml_attr_value(d.root, "missing"), nullptr);
    EXPECT_STREQ(ezxml_attr_nocase(d.root, "V"), "x y z");

    // Tab, line feed and quote are written as references in attributes.
    EzxmlNode* n = ezxml_new("n");
    ezxml_set_attr(n, "v", "a\tb\nc\"d'e\r");
    // Values are written in double quotes, so the apostrophe needs no escape. As references, the
    // tab, line feed and carriage return come back unchanged when read, whereas raw ones would be
    // turned into spaces or line ends.
    EXPECT_EQ(written(n), "<n v=\"a&#x9;b&#xA;c&quot;d'e&#xD;\"></n>\n");
    ezxml_release(n);
}

TEST_F(EzxmlTest, EntityBombFailsFast) {
    std::string dtd = "<!DOCTYPE b [<!ENTITY l0 \"lol\">";
    // Each level refers ten times to the one before, so l1 stands for 30 bytes and l10 for
    // 30,000,000,000. The limit of 1048576 bytes is already passed by l6, with 3,000,000.
    for (int i = 1; i <= 10; i++) {
        dtd += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; j++) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    auto t0 = std::chrono::steady_clock::now();
    Doc d(dtd + "]><b>&l10;</b>");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(d.error(), "[error near line 1]: entity expansion exceeds 1048576 bytes");
    // The time bound shows that expansion stops at the limit and does not do the whole work first.
    EXPECT_LT(ms.count(), 2000);

    // Within the limits expansion works, also in attribute values.
    Doc ok("<!DOCTYPE b [<!ENTITY x \"&y;&y;\"><!ENTITY y \"&lt;y\">]><b a='&x;'>&x;</b>");
    ASSERT_EQ(ok.error(), "");
    // x refers to y before y is declared, so order does not matter. The &lt; inside y yields a
    // plain "<" in the text and does not open a tag.
    EXPECT_STREQ(ok.root->txt, "<y<y");
    EXPECT_STREQ(ezxml_attr_value(ok.root, "a"), "<y<y");
}

// The documents in this table never use their entities, so a cycle is refused at the declaration
// itself, for parameter entities too.
TEST_F(EzxmlTest, CircularAndDeepEntitiesAreRefused) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"<!DOCTYPE a [<!ENTITY s \"x&s;\">]><a/>", "circular entity declaration &s"},
        {"<!DOCTYPE a [\n<!ENTITY p \"&q;\">\n<!ENTITY q \"&r;\">\n<!ENTITY r \"&p;\">]><a/>",
         "circular entity declaration &"},
        {"<!DOCTYPE a [<!ENTITY % p \"%p;\">]><a/>", "circular entity declaration %p"},
    };
    for (const Case& c : cases) {
        Doc d(c.text);
        // Only a part of the message is compared. For the cycle of three, it ends at "&", which
        // leaves open which of the entities is named.
        EXPECT_NE(d.error().find(c.error), std::string::npos) << d.error();
    }
    std::string dtd = "<!DOCTYPE a [<!ENTITY e0 \"x\">";
    // Each entity refers only to the one before it, so &e20; needs 21 nested references down to
    // e0, while &e15; needs exactly 16 and is the deepest that passes. The second document
    // declares the whole chain too, so the limit applies to what is used.
    for (int i = 1; i <= 20; i++)
        dtd += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    Doc deep(dtd + "]><a>&e20;</a>");
    EXPECT_EQ(deep.error(), "[error near line 1]: entity references nested deeper than 16");
    Doc shallow(dtd + "]><a>&e15;</a>");
    EXPECT_EQ(shallow.error(), "");
    EXPECT_STREQ(shallow.root->txt, "x");
}

// A SYSTEM declaration adds no entity. The reference is then like one with an unknown name: it
// stays in the text as written and is no error.
TEST_F(EzxmlTest, ExternalEntitiesAreNotDeclared) {
    Doc d("<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><a>&ext;</a>");
    ASSERT_EQ(d.error(), "");
    EXPECT_STREQ(d.root->txt, "&ext;");
}

TEST_F(EzxmlTest, ProcessingInstructionsKeepTheirPlace) {
    Doc d("<?xml version='1.0' standalone='yes'?><?a one?><r><?b two?></r><?a?>\n");
    ASSERT_EQ(d.error(), "");
    // An instruction ahead of the root is followed by a newline, and one behind it is preceded by
    // a newline. The one inside <r> is written after the root, and the XML declaration is left
    // out.
    EXPECT_EQ(written(d.root), "<?a one?>\n<r></r>\n\n<?a?>\n<?b two?>");
}

// Feeds the same document in both byte orders, each led by its byte order mark. The emoji takes
// two units in UTF-16, and the tree must hold both characters as UTF-8.
TEST_F(EzxmlTest, Utf16InputIsConverted) {
    std::u16string units = u"<a>\u00E9\U0001F600</a>";
    for (bool bigEndian : {false, true}) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t u : units) {
            char hi = char(u >> 8), lo = char(u & 0xFF);
            // The braces build a string of exactly two bytes, also when the high byte is zero, as
            // it is for "<". The buffer therefore contains zero bytes and must be passed on with
            // its length.
            bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        Doc d(bytes);
        ASSERT_EQ(d.error(), "");
        EXPECT_STREQ(d.root->name, "a");
        EXPECT_STREQ(d.root->txt, "\xC3\xA9\xF0\x9F\x98\x80");
    }
}

TEST_F(EzxmlTest, WriterLayout) {
    EzxmlNode* a = ezxml_new("A");
    EzxmlNode* b = ezxml_add_child(a, "B", 0);
    ezxml_set_text(b, "x");
    EXPECT_EQ(written(a), "<A>\n\t<B>x</B>\n</A>\n");
    // Writing starts at the given node, so a child written alone gets no indentation from its
    // place in the tree.
    EXPECT_EQ(written(b), "<B>x</B>\n");
    ezxml_add_child(b, "E", 0);
    // The second argument names an element whose content is written without added line breaks or
    // tabs. B itself is still laid out as usual inside A.
    EXPECT_EQ(written(a, "B"), "<A>\n\t<B><E></E>x</B>\n</A>\n");
    ezxml_release(a);

    // Indentation stops at 12 tabs.
    EzxmlNode* root = ezxml_new("d0");
    EzxmlNode* n = root;
    std::vector<std::string> names;  // the tree borrows its names
    // The list is filled completely before the first child is added. Growing the vector moves its
    // strings, which would leave names already borrowed by the tree pointing at freed memory.
    for (int i = 1; i <= 14; i++) names.push_back("d" + std::to_string(i));
    for (const std::string& name : names) n = ezxml_add_child(n, name.c_str(), 0);
    std::string out = written(root);
    // d14 is 14 levels below the root yet gets 12 tabs, and no longer run of tabs may appear in
    // the output.
    EXPECT_NE(out.find("\n" + std::string(12, '\t') + "<d14></d14>\n"), std::string::npos);
    EXPECT_EQ(out.find(std::string(13, '\t')), std::string::npos);
    ezxml_release(root);

    // Parsed text around children is written between them.
    Doc d("<p>one<q/>two<q/>three</p>");
    // The layout adds newlines and tabs next to the text, so reading this output back gives
    // different text. Naming the element as plain, as in the next check, keeps the text exact.
    EXPECT_EQ(written(d.root), "<p>\none\t<q></q>\ntwo\t<q></q>\nthree</p>\n");
    EXPECT_EQ(written(d.root, "p"), "<p>one<q></q>two<q></q>three</p>\n");
    EXPECT_EQ(written(nullptr), "");
    EzxmlNode* unnamed = ezxml_new(nullptr);
    EXPECT_EQ(written(unnamed), "");
    ezxml_release(unnamed);
}

TEST_F(EzxmlTest, DeepDocumentsNeedNoDeepRecursion) {
    // Wraps the inner text in the given number of <d> elements, so a child placed inside
    // EZXML_MAX_DEPTH of them is one level too deep.
    auto nested = [](int depth, const char* inner) {
        std::string text;
        for (int i = 0; i < depth; i++) text += "<d>";
        text += inner;
        for (int i = 0; i < depth; i++) text += "</d>";
        return text;
    };
    // Parsing stops at the nesting limit, also for an empty element.
    Doc deepest(nested(EZXML_MAX_DEPTH, ""));
    ASSERT_EQ(deepest.error(), "");
    for (const char* inner : {"<d></d>", "<e/>"}) {
        Doc d(nested(EZXML_MAX_DEPTH, inner));
        EXPECT_EQ(d.error(), "[error near line 1]: elements nested deeper than 10000 levels")
            << inner;
    }
    char* s = ezxml_toxml_format(deepest.root);
    ASSERT_NE(s, nullptr);
    // Each level writes at least "<d></d>", which is 7 bytes, so a shorter result would mean that
    // levels were dropped.
    EXPECT_GT(strlen(s), size_t(EZXML_MAX_DEPTH) * 7);
    free(s);

    // A tree built in code has no such limit; the writer needs no recursion.
    const int depth = 100000;
    EzxmlNode* root = ezxml_new("d");
    EzxmlNode* n = root;
    // Each new node becomes the parent of the next, which gives a single chain 100000 levels deep.
    // The release at the end has to go down the same chain.
    for (int i = 1; i < depth; i++) n = ezxml_add_child(n, "d", 0);
    s = ezxml_toxml_format(root);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(strlen(s), size_t(depth) * 7);
    free(s);
    ezxml_release(root);
}

// Children sit in three kinds of list: ordered links them all in document order, next links those
// of one name, and sibling links the first of each name. Edits must keep the three in agreement.
TEST_F(EzxmlTest, ChildOrderAndSameNameChains) {
    EzxmlNode* r = ezxml_new("r");
    EzxmlNode* a1 = ezxml_add_child(r, "a", 0);
    EzxmlNode* b1 = ezxml_add_child(r, "b", 0);
    EzxmlNode* a2 = ezxml_add_child(r, "a", 0);
    EzxmlNode* c0 = ezxml_add_child(r, "c", 0);
    EXPECT_EQ(written(r), "<r>\n\t<a></a>\n\t<b></b>\n\t<a></a>\n\t<c></c>\n</r>\n");
    EXPECT_EQ(ezxml_child_named(r, "a"), a1);
    EXPECT_EQ(a1->next, a2);
    EXPECT_EQ(ezxml_child_named(r, "c"), c0);

    // Detaching a group head hands the group to the next of its name.
    ezxml_release(ezxml_detach(a1));
    EXPECT_EQ(ezxml_child_named(r, "a"), a2);
    EXPECT_EQ(ezxml_child_named(r, "b"), b1);
    EXPECT_EQ(ezxml_child_named(r, "c"), c0);
    EXPECT_EQ(r->child, b1);
    // With a1 gone, the first "a" stands behind "b", so the list of group heads has to change its
    // order as well.
    EXPECT_EQ(b1->sibling, a2);

    // Moving a node elsewhere, ahead of its namesakes.
    ezxml_insert_child(ezxml_detach(c0), r, 0);
    ezxml_add_child(r, "z", 5);
    // Offset 0 puts this node behind the others at 0 but ahead of z at 5, which gives b, a, c, a,
    // z.
    EzxmlNode* a3 = ezxml_add_child(r, "a", 0);
    EXPECT_EQ(written(r), "<r>\n\t<b></b>\n\t<a></a>\n\t<c></c>\n\t<a></a>\n\t<z></z>\n</r>\n");
    EXPECT_EQ(ezxml_child_named(r, "a"), a2);
    EXPECT_EQ(a2->next, a3);
    ezxml_release(r);

    EzxmlNode* s = ezxml_new("s");
    EzxmlNode* late = ezxml_add_child(s, "x", 4);
    EzxmlNode* early = ezxml_add_child(s, "x", 1);
    // The child added second has the smaller offset, so it becomes the first child and also takes
    // over as head of the "x" group.
    EXPECT_EQ(s->child, early);
    EXPECT_EQ(ezxml_child_named(s, "x"), early);
    EXPECT_EQ(early->next, late);
    ezxml_release(s);
}

// The children of a node as "name" in document order, checked against the
// group links: every same-name chain runs through its members in document
// order, the group heads are the first of each name in document order, and
// the last-child and last-head pointers name the ends of their chains.
std::string CheckedChildren(EzxmlNode* parent) {
    std::vector<EzxmlNode*> order;
    // The document order is taken as the reference, and the other links are compared with what it
    // implies.
    for (EzxmlNode* c = parent->child; c; c = c->ordered) order.push_back(c);
    EXPECT_EQ(parent->lastChild, order.empty() ? nullptr : order.back());
    std::vector<EzxmlNode*> heads;
    for (EzxmlNode* c : order) {
        bool first = true;
        for (EzxmlNode* h : heads) first = first && strcmp(h->name, c->name) != 0;
        if (first) heads.push_back(c);
    }
    std::vector<EzxmlNode*> chain;
    for (EzxmlNode* h = parent->child; h; h = h->sibling) chain.push_back(h);
    // Pointers are compared, not names, so a chain that runs through the wrong node of the right
    // name is caught.
    EXPECT_EQ(chain, heads);
    EXPECT_EQ(parent->lastHead, heads.empty() ? nullptr : heads.back());
    for (EzxmlNode* h : heads) {
        EXPECT_EQ(ezxml_child_named(parent, h->name), h);
        std::vector<EzxmlNode*> group, want;
        for (EzxmlNode* c = h; c; c = c->next) group.push_back(c);
        for (EzxmlNode* c : order)
            if (!strcmp(c->name, h->name)) want.push_back(c);
        EXPECT_EQ(group, want) << h->name;
    }
    std::string names;
    for (EzxmlNode* c : order) names += c->name;
    return names;
}

TEST_F(EzxmlTest, ManyAppendsKeepOrderAndLinks) {
    // Appends interleaved with edits in the middle and removals, each
    // mirrored in a plain list of names.
    static const char* const kNames[] = {"a", "b", "c", "d", "e"};
    EzxmlNode* r = ezxml_new("r");
    std::vector<EzxmlNode*> model;
    // The fixed seed makes each run perform the same edits. Unsigned arithmetic wraps by
    // definition, and the lambda returns the upper 16 bits of the new state.
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int i = 0; i < 20000; i++) {
        uint32_t pick = next();
        const char* name = kNames[pick % 5];
        if (pick % 97 == 0 && !model.empty()) {
            size_t k = next() % model.size();
            ezxml_release(ezxml_detach(model[k]));
            model.erase(model.begin() + long(k));
        } else if (pick % 89 == 0 && model.size() > 2) {
            // Ahead of the last child: offsets give the place.
            size_t k = next() % model.size();
            size_t off = model[k]->off;
            EzxmlNode* n = ezxml_add_child(r, name, off);
            // The model repeats the placement rule: a new child goes behind each one whose offset
            // is the same or smaller. Offsets never fall along the list, so the search can start
            // at k.
            size_t at = k;
            while (at < model.size() && model[at]->off <= off) at++;
            model.insert(model.begin() + long(at), n);
        } else {
            // The loop counter is larger than the offsets used so far, so this child belongs at
            // the end.
            model.push_back(ezxml_add_child(r, name, size_t(i)));
        }
        // The full check walks each list, so it runs only five times in the loop, at 0, 4999,
        // 9998, 14997 and 19996.
        if (i % 4999 == 0) {
            std::string want;
            for (EzxmlNode* n : model) want += n->name;
            ASSERT_EQ(CheckedChildren(r), want) << i;
        }
    }
    std::string want;
    for (EzxmlNode* n : model) want += n->name;
    EXPECT_EQ(CheckedChildren(r), want);
    // Removing every child from the end leaves an empty parent that grows again.
    while (!model.empty()) {
        // Taking the last child each time forces the end pointers to move back, and finally to
        // become null.
        ezxml_release(ezxml_detach(model.back()));
        model.pop_back();
    }
    EXPECT_EQ(CheckedChildren(r), "");
    ezxml_add_child(r, "b", 0);
    ezxml_add_child(r, "a", 0);
    ezxml_add_child(r, "b", 0);
    EXPECT_EQ(CheckedChildren(r), "bab");
    ezxml_release(r);

    // A parsed document with many names under one parent links as well.
    std::string text = "<r>";
    std::string names;
    // The 300 names repeat, so the groups have 33 or 34 members. The root has no text, so the
    // children share offset 0 and their order rests on arrival alone.
    for (int i = 0; i < 10000; i++) {
        std::string name = "n" + std::to_string(i % 300);
        text += "<" + name + "/>";
        names += name;
    }
    Doc d(text + "</r>");
    ASSERT_EQ(d.error(), "");
    EXPECT_EQ(CheckedChildren(d.root), names);
}

TEST_F(EzxmlTest, WrittenTextHoldsOnlyXmlCharacters) {
    // What XML 1.0 cannot hold becomes U+FFFD, in text and attribute values,
    // and in text encoded on its own.
    const std::string fffd = "\xEF\xBF\xBD";
    // Bytes that do not form valid UTF-8 are replaced one by one, so the cut-off pair E2 82 gives
    // two replacements and F4 90 80 80 gives four. An encoded surrogate counts as one character
    // and gives a single one.
    struct Case {
        const char* name;
        std::string in, text, attr;
    } cases[] = {
        {"controls",
         "a\x01"
         "b\x0C\x1F",
         "a" + fffd + "b" + fffd + fffd, "a" + fffd + "b" + fffd + fffd},
        {"kept", "\t\n\r\x7F", "\t\n&#xD;\x7F", "&#x9;&#xA;&#xD;\x7F"},
        {"U+FFFE, U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd, fffd + fffd},
        {"lone surrogates", "x\xED\xA0\x80y\xED\xBF\xBF", "x" + fffd + "y" + fffd,
         "x" + fffd + "y" + fffd},
        {"not UTF-8", "\xFF\xC3(\xC0\xAF\xE2\x82", fffd + fffd + "(" + fffd + fffd + fffd + fffd,
         fffd + fffd + "(" + fffd + fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd,
         fffd + fffd + fffd + fffd},
        {"valid", "\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\xEE\x80\x80<&>\"'",
         "\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\xEE\x80\x80&lt;&amp;&gt;\"'",
         "\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\xEE\x80\x80&lt;&amp;&gt;&quot;'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EzxmlNode* n = ezxml_new("n");
        ezxml_set_text(n, c.in.c_str());
        EXPECT_EQ(written(n), "<n>" + c.text + "</n>\n");
        // The text is emptied first, so that the next write shows the attribute value alone.
        ezxml_set_text(n, "");
        ezxml_set_attr(n, "v", c.in.c_str());
        EXPECT_EQ(written(n), "<n v=\"" + c.attr + "\"></n>\n");
        ezxml_release(n);
        char* encoded = ezxml_encode_text(c.in.data(), c.in.size());
        EXPECT_EQ(std::string(encoded ? encoded : "<null>"), c.text);
        free(encoded);
    }
}

TEST_F(EzxmlTest, AttributesAddReplaceRemove) {
    EzxmlNode* n = ezxml_new("n");
    ezxml_set_attr(n, "a", "1");
    ezxml_set_attr(n, "b", "2");
    ezxml_set_attr(n, "c", "3");
    ezxml_set_attr(n, "a", "9");
    // A null value removes the attribute, and for a name that is not there it does nothing.
    // Replacing "a" above keeps its place ahead of "c".
    ezxml_set_attr(n, "b", nullptr);
    ezxml_set_attr(n, "zz", nullptr);
    EXPECT_EQ(written(n), "<n a=\"9\" c=\"3\"></n>\n");
    ezxml_set_attr(n, "a", nullptr);
    ezxml_set_attr(n, "c", nullptr);
    ezxml_set_attr(n, "d", "4");
    EXPECT_EQ(written(n), "<n d=\"4\"></n>\n");

    // Names built from data must be XML names.
    kvnErrorClear();
    ezxml_set_attr(n, "bad name", "x");
    // The refused name is reported through the error code, and the output further down shows that
    // no attribute was added.
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_BAD_XML);
    EXPECT_EQ(ezxml_add_child(n, "1st", 0), nullptr);
    EXPECT_EQ(ezxml_add_child(n, "a<b", 0), nullptr);
    EXPECT_EQ(ezxml_add_child(nullptr, "a", 0), nullptr);
    EXPECT_NE(ezxml_add_child(n, "ns:a-b.c_\xC3\xA9", 0), nullptr);
    EXPECT_EQ(written(n), "<n d=\"4\">\n\t<ns:a-b.c_\xC3\xA9></ns:a-b.c_\xC3\xA9>\n</n>\n");
    ezxml_release(n);

    // A repeated attribute is written once.
    Doc d("<n a='1' a='2'/>");
    // The first value wins over the repeated one.
    EXPECT_EQ(written(d.root), "<n a=\"1\"></n>\n");
}

TEST_F(EzxmlTest, NullArgumentsAreHarmless) {
    EXPECT_EQ(ezxml_child_named(nullptr, "a"), nullptr);
    EXPECT_EQ(ezxml_attr_value(nullptr, "a"), nullptr);
    EXPECT_EQ(ezxml_set_text(nullptr, "a"), nullptr);
    EXPECT_EQ(ezxml_set_attr(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(ezxml_detach(nullptr), nullptr);
    EXPECT_STREQ(ezxml_error_text(nullptr), "");
    ezxml_release(nullptr);
    // A detached element is not taken for a document root.
    EzxmlNode* r = ezxml_new("r");
    EzxmlNode* c = ezxml_detach(ezxml_add_child(r, "c", 0));
    EXPECT_STREQ(ezxml_error_text(c), "");
    // Once detached, the child no longer belongs to r, so each of the two needs its own release.
    ezxml_release(c);
    ezxml_release(r);
}

}  // namespace
