// Metadata commands: reading and storing entries of the document
// information dictionary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpinfo.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvndocinfo.h"
#include "tests/zadevodediz/cmdtest.h"
#include "zadevodediz/commands/tscmd_meta.h"

namespace {

using MetaCmdTest = CmdTest;

// The Value children of a result element as "Key=text" (or the text alone).
std::vector<std::string> Values(EzxmlNode* element) {
    std::vector<std::string> out;
    // The next pointer steps to the following sibling of the same name, so other children such as
    // Status are passed over. An element without a Value gives an empty vector.
    for (EzxmlNode* v = ezxml_child_named(element, "Value"); v; v = v->next) {
        const char* key = ezxml_attr_plain(v, "Key");
        // The key is tested for null first because a Value of "Dump Meta" carries no Key, while
        // those of "Dump All Meta" do.
        out.push_back(key ? std::string(key) + "=" + v->txt : std::string(v->txt));
    }
    return out;
}

// Reads one document with three commands in a single run, then tries formats around the length
// limit on both dump commands.
TEST_F(MetaCmdTest, DatesAreFormattedAndEntriesRead) {
    Open("pdflatex-outline.pdf");
    std::vector<EzxmlNode*> els;
    // The unknown key is part of the same run, and the run still has to return 0: a missing entry
    // is no error.
    ASSERT_EQ(Run("<Command Name=\"Dump Meta\" Key=\"ModDate\" Format=\"%Y-%m-%d\"/>"
                  "<Command Name=\"Dump Meta\" Key=\"Producer\"/>"
                  "<Command Name=\"Dump Meta\" Key=\"NoSuchKey\"/>",
                  &els),
              0)
        << kvnErrorText();
    // An assertion that stops the test, since the elements are indexed from 0 to 2 below.
    ASSERT_EQ(els.size(), 3u);
    EXPECT_STREQ(ezxml_attr_plain(els[0], "Key"), "ModDate");
    EXPECT_EQ(Values(els[0]), std::vector<std::string>{"2022-04-06"});
    EXPECT_STREQ(ChildText(els[0], "Status"), "OK");
    EXPECT_EQ(Values(els[1]).size(), 1u);
    EXPECT_EQ(ChildText(els[2], "Status"), nullptr);  // nothing to report

    // A format too long for the date buffer is refused.
    std::string longFormat(104, 'Y');
    // Without a percent sign the 104 letters would stand for themselves and give 104 bytes, which
    // is under the 119 allowed for a result. So it is the length of the format itself that is
    // refused here.
    EXPECT_EQ(Run("<Command Name=\"Dump Meta\" Key=\"ModDate\" Format=\"" + longFormat + "\"/>"),
              KVN_ERR_INVALID_ARG);

    // Every formatted date over 119 bytes is refused, also one too long for
    // the formatter's own buffer.
    struct Case {
        // One %c gives 24 bytes, as in "Wed Apr  6 10:00:00 2022". Four make 96 and pass, five
        // make 120 and are the first to exceed 119, nine make 216. Fifty %Y of 4 bytes make 200,
        // so the limit does not depend on the kind of conversion.
        const char* name;
        std::string format;
        int rc;
    } cases[] = {
        {"96 bytes", "%c%c%c%c", 0},
        {"120 bytes", "%c%c%c%c%c", KVN_ERR_INVALID_ARG},
        {"216 bytes", "%c%c%c%c%c%c%c%c%c", KVN_ERR_INVALID_ARG},
        {"200 bytes of years",
         [] {
             std::string f;
             for (int i = 0; i < 50; i++) f += "%Y";
             return f;
         }(),
         KVN_ERR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        // The first string closes the Name attribute itself and leaves Key open for the quote
        // added below, giving Name="Dump Meta" Key="ModDate". Both commands can so share one
        // template.
        for (const char* command : {"Dump Meta\" Key=\"ModDate", "Dump All Meta"}) {
            SCOPED_TRACE(std::string(c.name) + " " + command);
            std::vector<EzxmlNode*> out;
            EXPECT_EQ(
                Run(std::string("<Command Name=\"") + command + "\" Format=\"" + c.format + "\"/>",
                    &out),
                c.rc);
            // The message is compared only for refused formats. Accepted ones must give one
            // element with Status OK.
            if (c.rc) {
                EXPECT_TRUE(MessageIs("Formatted date longer than 119 bytes")) << kvnErrorText();
            } else {
                ASSERT_EQ(out.size(), 1u);
                EXPECT_STREQ(ChildText(out[0], "Status"), "OK");
            }
        }
    }
}

// Puts two entries of other types into the information dictionary in memory and checks that the
// dump of the whole dictionary leaves them out without failing.
TEST_F(MetaCmdTest, DumpAllSkipsEntriesThatAreNotStrings) {
    Open("pdflatex-outline.pdf");
    DPDOC* doc = kvnDocGetEngineDoc(ctx.doc);
    // The dictionary is resolved first, as a PDF trailer usually refers to it indirectly. The
    // entries go into the document that the command reads, so no saving is needed in between.
    DPDict* info = dpObjAsDict(dpDocResolve(doc, dpDocGetInfoDict(doc)));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(dpDictPutInt(info, "Pages", 4), 0);
    ASSERT_EQ(dpDictPutNameStr(info, "Kind", "Report"), 0);
    std::vector<EzxmlNode*> els;
    ASSERT_EQ(Run("<Command Name=\"Dump All Meta\" Format=\"%Y\"/>", &els), 0) << kvnErrorText();
    std::vector<std::string> values = Values(els.at(0));
    // Without this the loop below would pass on an empty list.
    EXPECT_FALSE(values.empty());
    for (const std::string& v : values) {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with the key.
        EXPECT_NE(v.rfind("Pages=", 0), 0u) << v;
        EXPECT_NE(v.rfind("Kind=", 0), 0u) << v;
    }
    // The format applies to dates found by the full dump too: the date 2022-04-06 becomes "2022".
    bool modDate = false;
    for (const std::string& v : values) modDate = modDate || v == "ModDate=2022";
    EXPECT_TRUE(modDate);
}

// Reads Producer, sets managed and unmanaged keys in one run, and reads all of them back in the
// same run.
TEST_F(MetaCmdTest, SetStoresUnmanagedKeysOnly) {
    Open("pdflatex-outline.pdf");
    std::vector<EzxmlNode*> els;
    ASSERT_EQ(Run("<Command Name=\"Dump Meta\" Key=\"Producer\"/>", &els), 0);
    // Kept as strings for the comparison after the second run.
    const std::vector<std::string> producer = Values(els.at(0));
    els.clear();
    // The literal is split after \x89 because a hex escape takes in every hex digit that follows,
    // and the "d" of "dition" is one. The two bytes are the UTF-8 form of a capital E with acute
    // accent.
    ASSERT_EQ(Run("<Command Name=\"Set Meta\" Key=\"Title\"><Value>\xC3\x89"
                  "dition 2</Value>"
                  "</Command>"
                  "<Command Name=\"Set Meta\" Key=\"Producer\">x</Command>"
                  "<Command Name=\"Set All Meta\"><Value Key=\"Subject\">own<Value>child</Value>"
                  "</Value><Value Key=\"Mine\">plain</Value></Command>"
                  "<Command Name=\"Dump Meta\" Key=\"Title\"/>"
                  "<Command Name=\"Dump Meta\" Key=\"Producer\"/>"
                  "<Command Name=\"Dump Meta\" Key=\"Subject\"/>"
                  "<Command Name=\"Dump Meta\" Key=\"Mine\"/>",
                  &els),
              0)
        << kvnErrorText();
    // Three setting commands and four dumps, in the order given.
    ASSERT_EQ(els.size(), 7u);
    // Setting the managed key Producer also reports OK, although its value stays as it was.
    for (size_t i = 0; i < 2; i++) EXPECT_STREQ(ChildText(els[i], "Status"), "OK") << i;
    int oks = 0;
    // "Set All Meta" writes one Status for each Value, here for Subject and for Mine.
    for (EzxmlNode* s = ezxml_child_named(els[2], "Status"); s; s = s->next) oks++;
    EXPECT_EQ(oks, 2);
    EXPECT_EQ(Values(els[3]), std::vector<std::string>{"\xC3\x89"
                                                       "dition 2"});
    EXPECT_EQ(Values(els[4]), producer);  // unchanged
    // Where a Value holds both text of its own and a nested Value, the nested one is stored.
    EXPECT_EQ(Values(els[5]), std::vector<std::string>{"child"});
    EXPECT_EQ(Values(els[6]), std::vector<std::string>{"plain"});

    // The comparison of keys is case-sensitive: "moddate" does not count as managed.
    EXPECT_EQ(docInfoKeyIsManaged("ModDate"), 1);
    EXPECT_EQ(docInfoKeyIsManaged("moddate"), 0);
    EXPECT_EQ(docInfoKeyIsManaged("Title"), 0);
}

TEST_F(MetaCmdTest, AMissingKeyStopsTheJob) {
    Open("pdflatex-outline.pdf");
    // The messages are compared in full. The one for "Set All Meta" names the command as <Set
    // Meta>.
    struct Case {
        const char* name;
        const char* xml;
        const char* message;
    } cases[] = {
        {"dump", "<Command Name=\"Dump Meta\"/>",
         "Missing attribute 'Key' for command <Dump Meta>"},
        {"set", "<Command Name=\"Set Meta\">x</Command>",
         "Missing attribute 'Key' for command <Set Meta>"},
        {"set all", "<Command Name=\"Set All Meta\"><Value>x</Value></Command>",
         "Missing attribute 'Key' for command <Set Meta>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EzxmlNode*> els;
        // "Num Pages" is appended as a probe: had the job gone on, it would have added a second
        // element.
        EXPECT_EQ(Run(std::string(c.xml) + "<Command Name=\"Num Pages\"/>", &els),
                  KVN_ERR_MISSING_KEY);
        EXPECT_TRUE(MessageIs(c.message)) << kvnErrorText();
        EXPECT_EQ(els.size(), 1u);  // the next command never ran
    }
    // A document without fields lists none.
    std::vector<EzxmlNode*> els;
    EXPECT_EQ(Run("<Command Name=\"Doc Fields\"/>", &els), 0) << kvnErrorText();
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(ezxml_child_named(els[0], "Field"), nullptr);
    EXPECT_STREQ(ChildText(els[0], "Status"), "OK");
}

// The entry writer of "Doc Fields" on a field style of every kind of entry.
TEST_F(MetaCmdTest, FieldEntriesBecomeAttributes) {
    Open("pdflatex-4-pages.pdf");
    // The dictionary is built by hand, so that one style holds names, strings, integers, a real
    // and awkward keys at once.
    DPDict* style = dpDictCreate(kvnDocGetEngineDoc(ctx.doc));
    ASSERT_NE(style, nullptr);
    ASSERT_EQ(dpDictPutNameStr(style, "Type", "Field"), 0);
    ASSERT_EQ(dpDictPutString(style, "Description", "Name box"), 0);
    ASSERT_EQ(dpDictPutInt(style, "Size", 12), 0);
    ASSERT_EQ(dpDictPutString(style, "Font", "Helv"), 0);
    ASSERT_EQ(dpDictPutNameStr(style, "Style", "Bold"), 0);
    // The escape holds the character's code in hex: the space is 0x20, so the key becomes
    // Bad_x20_Key. In "1st" only the leading digit, 0x31, is escaped, because a digit may stand
    // inside an XML name but not begin it.
    ASSERT_EQ(dpDictPutInt(style, "Bad Key", 3), 0);    // no XML name: escaped
    ASSERT_EQ(dpDictPutInt(style, "1st", 4), 0);        // no XML name either
    ASSERT_EQ(dpDictPutReal(style, "Ratio", 1.5f), 0);  // a real: nothing
    // Start, End and Middle are shown under other words, while Auto is passed through unchanged.
    struct Case {
        const char* align;
        const char* shown;
    } aligns[] = {{"Start", "Left"}, {"End", "Right"}, {"Auto", "Auto"}, {"Middle", "Center"}};
    for (const Case& c : aligns) {
        SCOPED_TRACE(c.align);
        ASSERT_EQ(dpDictPutNameStr(style, "Align", c.align), 0);
        // A new result for each round, so that the Field element starts without the attributes of
        // the round before.
        NewResult();
        TSFieldWriter writer{&ctx, ezxml_add_child(ctx.currentResult, "Field", 0)};
        ASSERT_EQ(dpDictEnumContents(style, fieldAttrToXml, &writer), 0);
        std::vector<std::string> attrs;
        // The attributes lie in one array as name, value, name, value, ended by a null name, hence
        // the step of two.
        for (char** a = writer.field->attr; a && a[0]; a += 2)
            attrs.push_back(std::string(a[0]) + "=" + a[1]);
        // Sorted so that the check does not depend on the order in which the dictionary is
        // enumerated. The underscore sorts after the capital letters, which puts _x31_st last.
        std::sort(attrs.begin(), attrs.end());
        // The whole list is compared, which also proves that Type, Ratio and Description gave no
        // attribute. Description becomes the text of the element instead.
        EXPECT_EQ(attrs,
                  (std::vector<std::string>{std::string("Align=") + c.shown, "Bad_x20_Key=3",
                                            "Font=Helv", "Size=12", "Style=Bold", "_x31_st=4"}));
        EXPECT_STREQ(writer.field->txt, "Name box");
    }
    EXPECT_EQ(kvnErrorCode(), 0);
}

}  // namespace
