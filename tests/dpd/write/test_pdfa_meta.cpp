// The XMP packet of PDF/A files: its lines and blocks, Info texts escaped and
// repaired (in the packet and in Info alike), dates of every shape, the
// catalogue's Metadata stream replaced, texts too large or full of control
// characters; every packet must be well-formed XML (xmllint) and the written
// file must carry it.
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "dpd/doc/dpinfo.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dppdfa.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

class PdfaMetaTest : public DocFileTest {
protected:
    // A one-page file whose Info dictionary holds `entries` (no Info
    // dictionary at all for "none"), opened.
    DPDOC* OpenInfo(const std::string& entries, const std::string& catalogueExtra = "") {
        PdfBuild b = onePage();
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogueExtra + " >>";
        if (!catalogueExtra.empty())
            b.objects[5] = PdfBuild::stream("/Type /Metadata /Subtype /XML", "<old/>");
        if (entries == "none") return Open(b.classic());
        b.objects[4] = "<< " + entries + " >>";
        return Open(b.classic("/Root 1 0 R /Info 4 0 R"));
    }
    // The packet of the catalogue's Metadata stream; "" without one.
    std::string Packet() {
        DPObj* v = dpDictValue(doc->catalogue, "Metadata");
        if (!v || v->type != DP_STREAM) return "";
        uint64_t n = 0;
        uint8_t* data = dpStreamReadAll(v->u.stream, &n);
        std::string s = data ? std::string(reinterpret_cast<char*>(data), n) : "";
        free(data);
        return s;
    }
    // The bytes of an Info string; "(none)" when the entry is no string.
    std::string Info(const char* key) {
        DPObj* v = dpDictValue(dpDocFindInfo(doc), key);
        if (!v || v->type != DP_STRING) return "(none)";
        return std::string(reinterpret_cast<char*>(v->u.str->bytes), v->u.str->length);
    }
    // xmllint's verdict on the packet (status 0: well-formed).
    ProcResult Lint(const std::string& packet) {
        writeTextFile(at("packet.xml"), packet);
        return procRun({"xmllint", "--noout", at("packet.xml")});
    }
    // The text between an element's tags in the packet; "(absent)" without it.
    static std::string Element(const std::string& packet, const std::string& open,
                               const std::string& close) {
        size_t at = packet.find(open);
        if (at == std::string::npos) return "(absent)";
        at += open.size();
        return packet.substr(at, packet.find(close, at) - at);
    }
    // The text of the list item of a dc: element.
    static std::string Item(const std::string& packet, const std::string& element) {
        size_t at = packet.find("<" + element + ">");
        if (at == std::string::npos) return "(absent)";
        return Element(packet.substr(at),
                       element == "dc:creator" ? "<rdf:li>" : "<rdf:li xml:lang=\"x-default\">",
                       "</rdf:li>");
    }
    static std::string Title(const std::string& packet) { return Item(packet, "dc:title"); }
    static std::string CreateDate(const std::string& packet) {
        return Element(packet, "<xmp:CreateDate>", "</xmp:CreateDate>");
    }
    // The text with every digit as 9 and a zone's sign as "+".
    static std::string Shape(std::string text) {
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] >= '0' && text[i] <= '9') text[i] = '9';
            if (text[i] == '-' && i + 6 == text.size()) text[i] = '+';
        }
        return text;
    }
};

// The whole packet of a document with every entry: the lines, their indents
// and the order of the blocks are the XMP form readers expect.
TEST_F(PdfaMetaTest, WholePacket) {
    ASSERT_TRUE(OpenInfo(
        "/Author (Ann) /Subject (Sub) /Title (Tit) /Creator (Writer) /Producer (Prod)"
        " /Keywords (k1 k2) /CreationDate (D:20210304050607Z) /ModDate (D:20220102030405-05'00')"));
    ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << kvnErrorText();
    const std::string expected =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 4.2.1-c041 52.342996, "
        "2008/05/07-20:48:00        \">\n"
        "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "\t        xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "\t     <dc:format>application/pdf</dc:format>\n"
        "         <dc:creator>\n"
        "            <rdf:Seq>\n"
        "               <rdf:li>Ann</rdf:li>\n"
        "            </rdf:Seq>\n"
        "         </dc:creator>\n"
        "         <dc:description>\n"
        "            <rdf:Alt>\n"
        "               <rdf:li xml:lang=\"x-default\">Sub</rdf:li>\n"
        "            </rdf:Alt>\n"
        "         </dc:description>\n"
        "         <dc:title>\n"
        "            <rdf:Alt>\n"
        "               <rdf:li xml:lang=\"x-default\">Tit</rdf:li>\n"
        "            </rdf:Alt>\n"
        "         </dc:title>\n"
        "      </rdf:Description>\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "            xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
        "         <xmp:CreateDate>2021-03-04T05:06:07Z</xmp:CreateDate>\n"
        "         <xmp:ModifyDate>2022-01-02T03:04:05-05:00</xmp:ModifyDate>\n"
        "         <xmp:CreatorTool>Writer</xmp:CreatorTool>\n"
        "      </rdf:Description>\n"
        "    <rdf:Description rdf:about=\"\"\n"
        "            xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
        "         <pdf:Producer>Prod</pdf:Producer>\n"
        "         <pdf:Keywords>k1 k2</pdf:Keywords>\n"
        "       </rdf:Description>\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "            xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
        "         <pdfaid:part>1</pdfaid:part>\n"
        "         <pdfaid:conformance>B</pdfaid:conformance>\n"
        "      </rdf:Description>\n"
        "   </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>\n";
    std::string packet = Packet();
    EXPECT_EQ(packet, expected);
    EXPECT_EQ(Lint(packet).status, 0);

    // The stream: unfiltered, its Length the packet's, an indirect object
    // the catalogue names.
    DPObj* raw = dpDictRawValue(doc->catalogue, "Metadata");
    ASSERT_TRUE(raw && raw->type == DP_REF);
    DPDict* dict = dpDictValue(doc->catalogue, "Metadata")->u.stream->dict;
    EXPECT_TRUE(dpObjIsName(dpDictValue(dict, "Type"), "Metadata"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(dict, "Subtype"), "XML"));
    EXPECT_EQ(dpDictValue(dict, "Filter"), nullptr);
    DPObj* length = dpDictValue(dict, "Length");
    ASSERT_TRUE(length && length->type == DP_INT);
    EXPECT_EQ(size_t(length->u.i), expected.size());
}

// Which blocks the packet has: dc: always (with dc:format), xmp: only with
// a date or Creator, pdf: only with Producer or Keywords.
TEST_F(PdfaMetaTest, BlocksOnlyWithTheirEntries) {
    struct Case {
        const char* info;
        bool xmp, pdf;
        const char* items;  // the dc: and other elements present, in order
    } cases[] = {
        {"", false, false, "dc:format"},
        {"/Title (T)", false, false, "dc:format dc:title"},
        {"/Producer (P)", false, true, "dc:format pdf:Producer"},
        {"/Keywords (K)", false, true, "dc:format pdf:Keywords"},
        {"/Creator (C)", true, false, "dc:format xmp:CreatorTool"},
        {"/ModDate (D:20210304050607Z)", true, false, "dc:format xmp:ModifyDate"},
        {"/CreationDate (D:20210304050607Z) /Author (A) /Subject (S)", true, false,
         "dc:format dc:creator dc:description xmp:CreateDate"},
        // Entries that are no strings give nothing.
        {"/Title 5 /Producer /Name", false, false, "dc:format"},
        // Without an Info dictionary every text reads as "(Unknown)".
        {"none", true, true,
         "dc:format dc:creator dc:description dc:title xmp:CreatorTool pdf:Producer pdf:Keywords"},
    };
    const char* elements[] = {"dc:format",       "dc:creator",     "dc:description",
                              "dc:title",        "xmp:CreateDate", "xmp:ModifyDate",
                              "xmp:CreatorTool", "pdf:Producer",   "pdf:Keywords"};
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenInfo(c.info)) << c.info;
        ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << c.info << ": " << kvnErrorText();
        std::string packet = Packet();
        EXPECT_EQ(packet.find("xmlns:xmp=") != std::string::npos, c.xmp) << c.info;
        EXPECT_EQ(packet.find("xmlns:pdf=") != std::string::npos, c.pdf) << c.info;
        EXPECT_NE(packet.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
        std::string found;
        for (const char* e : elements)
            if (packet.find(std::string("<") + e + ">") != std::string::npos)
                found += (found.empty() ? "" : " ") + std::string(e);
        EXPECT_EQ(found, c.items) << c.info;
        EXPECT_EQ(Lint(packet).status, 0) << c.info;
    }
}

// Info texts in the packet: "&", "<" and ">" escaped, control characters and
// what XML cannot hold dropped, PDFDocEncoding read as such; a text that
// lost characters is stored back into Info as a PDF text string.
TEST_F(PdfaMetaTest, TextsEscapedAndRepaired) {
    struct Case {
        const char* title;   // as written in the file
        std::string packet;  // the title's item in the packet
        std::string info;    // Info's Title bytes after
    } cases[] = {
        {"(A & B)", "A &amp; B", "A & B"},
        {"(a<b>c)", "a&lt;b&gt;c", "a<b>c"},
        {"(x]]>y)", "x]]&gt;y", "x]]>y"},
        {"(Line\\none)", "Lineone", "Lineone"},
        {"(tab\\tand\\rreturn)", "tabandreturn", "tabandreturn"},
        // PDFDocEncoding: 0x92 is the trade mark sign, 0x18 a breve.
        {"(TM\\222 \\030)", "TM\xE2\x84\xA2 \xCB\x98", "TM\x92 \x18"},
        // UTF-16: a line feed dropped leaves plain bytes, a non-ASCII text
        // stays UTF-16 with its mark.
        {"<FEFF0041000A0042>", "AB", "AB"},
        {"<FEFF00E9000A0026>", "\xC3\xA9&amp;", std::string("\xFE\xFF\x00\xE9\x00&", 6)},
        {"<FEFFD83DDE00>", "\xF0\x9F\x98\x80", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
        // A surrogate without its partner, U+FFFE: no XML character.
        {"<FEFF0041D800FFFE0042>", "AB", "AB"},
        // C1 codes of UTF-16 text the packet has always dropped.
        {"<FEFF0089008A009D009F0043>", "C", "C"},
        // A code 0 inside reads as U+FFFD; Info says so as well.
        {"(a\\000b)",
         "a\xEF\xBF\xBD"
         "b",
         std::string("\xFE\xFF\x00\x61\xFF\xFD\x00\x62", 8)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenInfo(std::string("/Title ") + c.title)) << c.title;
        ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << c.title << ": " << kvnErrorText();
        std::string packet = Packet();
        EXPECT_EQ(Title(packet), c.packet) << c.title;
        EXPECT_EQ(Info("Title"), c.info) << c.title;
        EXPECT_EQ(Lint(packet).status, 0) << c.title;
    }
}

// The same escaping for a text handed in directly, and for no text.
TEST_F(PdfaMetaTest, EscapeDirectly) {
    ASSERT_TRUE(OpenInfo("/Subject (x)"));
    const ichar text[] = u"<a href=\"x\">&amp;</a>\n";
    char* out = escapeApersandsInString(doc, "Subject", text);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt;");
    free(out);
    // The line feed dropped is stored back under the key given.
    EXPECT_EQ(Info("Subject"), "<a href=\"x\">&amp;</a>");
    EXPECT_EQ(escapeApersandsInString(doc, "Subject", nullptr), nullptr);
}

// Dates: the packet's form and what Info holds after, for every shape.
// Readers compare the two, so they must name the same instant.
TEST_F(PdfaMetaTest, DateRows) {
    struct Case {
        const char* entry;   // CreationDate as written in the file
        const char* info;    // Info after; "" when the current date replaces it
        const char* packet;  // the packet's CreateDate; "" for the current date
    } cases[] = {
        {"(D:20210304050607)", "D:20210304050607Z", "2021-03-04T05:06:07Z"},
        {"(D:20210304050607Z)", "D:20210304050607Z", "2021-03-04T05:06:07Z"},
        {"(D:20210304050607+01'00')", "D:20210304050607+01'00'", "2021-03-04T05:06:07+01:00"},
        {"(D:20210304050607-05'30)", "D:20210304050607-05'30", "2021-03-04T05:06:07-05:30"},
        {"(D:20210304050607+0130)", "D:20210304050607+0130", "2021-03-04T05:06:07+01:30"},
        {"(D:20210304050607+01)", "D:20210304050607+01", "2021-03-04T05:06:07+01:00"},
        {"(20210304050607+02'00')", "20210304050607+02'00'", "2021-03-04T05:06:07+02:00"},
        // A "Z" beside a zone goes from Info: readers compare badly with it
        // there. The zone's minutes stay.
        {"(D:20210304050607+01'30'Z)", "D:20210304050607+01'30'", "2021-03-04T05:06:07+01:30"},
        {"(D:20210304050607Z00'00')", "D:20210304050607Z", "2021-03-04T05:06:07Z"},
        {"(D:20210304050607Z00'00)", "D:20210304050607Z", "2021-03-04T05:06:07Z"},
        // Control bytes in the zone are dropped from both.
        {"(D:20210304050607+01'00'\\n)", "D:20210304050607+01'00'", "2021-03-04T05:06:07+01:00"},
        {"<FEFF0044003A00320030003200310030003300300034003000350030003600300037005A>", nullptr,
         "2021-03-04T05:06:07Z"},
        // Leap day.
        {"(D:20240229235959Z)", "D:20240229235959Z", "2024-02-29T23:59:59Z"},
        // Nothing the packet could show as the same instant: the current
        // date in both.
        {"(D:2021)", "", ""},
        {"(D:2021030405060)", "", ""},
        {"(not a date)", "", ""},
        {"()", "", ""},
        {"(D:20211304050607Z)", "", ""},
        {"(D:20210230050607Z)", "", ""},
        {"(D:20230229050607Z)", "", ""},
        {"(D:00000304050607Z)", "", ""},
        {"(D:20210304250607Z)", "", ""},
        {"(D:20210304056007Z)", "", ""},
        {"(D:20210304050660Z)", "", ""},
        {"(D:20210304050607+01-00)", "", ""},
        {"(D:20210304050607+AB'00')", "", ""},
        {"(D:20210304050607+25'00')", "", ""},
        {"(D:20210304050607+01'75')", "", ""},
        {"(D:20210304050607+)", "", ""},
        {"(D:20210304050607junk)", "", ""},
        {"(D:20210304050607Z+01'00')", "", ""},
        {"(D:20210304050607'00')", "", ""},
        {"(D:2021\\00003040506)", "", ""},
        {"42", "", ""},
        {"/D:20210304050607Z", "", ""},
        {"[(D:20210304050607Z)]", "", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenInfo(std::string("/CreationDate ") + c.entry)) << c.entry;
        time_t before = time(nullptr);
        ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << c.entry << ": " << kvnErrorText();
        std::string packet = Packet(), info = Info("CreationDate");
        EXPECT_EQ(Lint(packet).status, 0) << c.entry;
        if (*c.packet) {
            EXPECT_EQ(CreateDate(packet), c.packet) << c.entry;
            if (c.info) {
                EXPECT_EQ(info, c.info) << c.entry;
            }
            continue;
        }
        // The current local date with its zone, in Info and in the packet.
        std::string zoned = info;
        if (zoned.size() == 23 && zoned[16] == '-') zoned[16] = '+';
        ASSERT_EQ(Shape(zoned), "D:99999999999999+99'99'") << c.entry << " gave " << info;
        auto field = [&](size_t at, size_t n) { return std::stoi(info.substr(at, n)); };
        std::string expected = info.substr(2, 4) + "-" + info.substr(6, 2) + "-" +
                               info.substr(8, 2) + "T" + info.substr(10, 2) + ":" +
                               info.substr(12, 2) + ":" + info.substr(14, 2) + info.substr(16, 3) +
                               ":" + info.substr(20, 2);
        EXPECT_EQ(CreateDate(packet), expected) << c.entry;
        struct tm t = {};
        t.tm_year = field(2, 4) - 1900, t.tm_mon = field(6, 2) - 1, t.tm_mday = field(8, 2);
        t.tm_hour = field(10, 2), t.tm_min = field(12, 2), t.tm_sec = field(14, 2);
        int offset = (field(17, 2) * 60 + field(20, 2)) * 60 * (info[16] == '+' ? 1 : -1);
        EXPECT_LE(std::fabs(double(timegm(&t) - offset - before)), 120.0)
            << c.entry << " gave " << info;
    }
}

// ModDate goes the same way, into xmp:ModifyDate; no dates, no date
// elements, and the function answers none for them.
TEST_F(PdfaMetaTest, ModDateAndNoDate) {
    ASSERT_TRUE(OpenInfo("/ModDate (D:19991231235959)"));
    char* date = infoDateToXMPDate(doc, "ModDate");
    ASSERT_NE(date, nullptr);
    EXPECT_STREQ(date, "1999-12-31T23:59:59Z");
    free(date);
    EXPECT_EQ(Info("ModDate"), "D:19991231235959Z");
    EXPECT_EQ(infoDateToXMPDate(doc, "CreationDate"), nullptr);
    ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0);
    EXPECT_EQ(Element(Packet(), "<xmp:ModifyDate>", "</xmp:ModifyDate>"), "1999-12-31T23:59:59Z");
    EXPECT_EQ(CreateDate(Packet()), "(absent)");

    ASSERT_TRUE(OpenInfo("none"));
    EXPECT_EQ(infoDateToXMPDate(doc, "CreationDate"), nullptr);
}

// An earlier Metadata entry of the catalogue is replaced by the new stream;
// a second run replaces the first.
TEST_F(PdfaMetaTest, OldMetadataReplaced) {
    ASSERT_TRUE(OpenInfo("/Title (New)", "/Metadata 5 0 R"));
    ASSERT_EQ(Packet(), "<old/>");
    ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << kvnErrorText();
    DPObj* raw = dpDictRawValue(doc->catalogue, "Metadata");
    ASSERT_TRUE(raw && raw->type == DP_REF);
    DPObjId first = raw->u.id;
    EXPECT_NE(first, dpObjIdMake(5, 0));
    EXPECT_EQ(Title(Packet()), "New");

    ASSERT_EQ(dpDictPutBytes(dpDocFindInfo(doc), "Title", "Newer", 5), 0);
    ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << kvnErrorText();
    raw = dpDictRawValue(doc->catalogue, "Metadata");
    ASSERT_TRUE(raw && raw->type == DP_REF);
    EXPECT_NE(raw->u.id, first);
    EXPECT_EQ(Title(Packet()), "Newer");
}

// Texts of a megabyte, or made of nothing but control characters, and dates
// as long (stored by an edit: the file scanner takes no such strings): the
// packet holds the texts whole and stays well-formed.
TEST_F(PdfaMetaTest, HugeAndControlTexts) {
    std::string huge;
    for (int i = 0; huge.size() < (1u << 20); i++) huge += i % 7 ? "ab<>" : "&\n";
    std::string controls;
    for (int round = 0; round < 1000; round++)
        for (char c = 1; c < 32; c++) controls += c;
    std::string zeros = "\xFE\xFF" + std::string(200000, '\0');
    std::string longDate = "D:20210304050607+01'00'" + std::string(1 << 20, '9');
    ASSERT_TRUE(OpenInfo("/Title (x)"));
    DPDict* info = dpDocFindInfo(doc);
    for (auto [key, bytes] : {std::pair{"Title", &huge},
                              {"Subject", &controls},
                              {"Author", &zeros},
                              {"CreationDate", &longDate}})
        ASSERT_EQ(dpDictPutBytes(info, key, bytes->data(), bytes->size()), 0);
    ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << kvnErrorText();
    std::string packet = Packet();
    EXPECT_EQ(Lint(packet).status, 0);
    std::string title;
    for (char c : huge)
        title += c == '&'    ? "&amp;"
                 : c == '<'  ? "&lt;"
                 : c == '>'  ? "&gt;"
                 : c == '\n' ? ""
                             : std::string(1, c);
    EXPECT_EQ(Title(packet), title);
    // Subject: every unit was a control character (codes 0x18-0x1F are
    // PDFDocEncoding accents and stay).
    std::string subject = Item(packet, "dc:description");
    EXPECT_EQ(subject.find_first_of(std::string("\x01\x02\x0A\x0D\x17", 5)), std::string::npos);
    EXPECT_NE(subject.find("\xCB\x98"), std::string::npos);
    EXPECT_EQ(Item(packet, "dc:creator"), "");
    EXPECT_EQ(Info("Author"), "");
    EXPECT_EQ(Shape(CreateDate(packet)), "9999-99-99T99:99:99+99:99");
}

// The saved file carries the packet as an object qpdf finds sound; the
// stream read back from the file is the packet and parses.
TEST_F(PdfaMetaTest, WrittenFileCarriesThePacket) {
    ASSERT_TRUE(OpenInfo("/Title (A & B\\nC) /Producer (P) /CreationDate (D:20210304050607)"));
    ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << kvnErrorText();
    std::string packet = Packet();
    DPObj* raw = dpDictRawValue(doc->catalogue, "Metadata");
    ASSERT_TRUE(raw && raw->type == DP_REF);
    uint32_t number = dpObjIdNumber(raw->u.id);
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    ProcResult check = qpdfCheck(at("out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult written = procRun(
        {"qpdf", "--show-object=" + std::to_string(number), "--raw-stream-data", at("out.pdf")});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, packet);
    EXPECT_EQ(Lint(written.out).status, 0);
    EXPECT_EQ(Title(written.out), "A &amp; BC");
    ProcResult info = pdfInfo(at("out.pdf"));
    size_t title = info.out.find("Title:");
    ASSERT_NE(title, std::string::npos) << info.out;
    size_t text = info.out.find_first_not_of(' ', title + 6);
    EXPECT_EQ(info.out.substr(text, info.out.find('\n', text) - text), "A & BC");
}

// The validator reads Info and packet as the same texts and instants: the
// packet and the repaired Info of awkward entries, put into a PDF/A-1b file
// Ghostscript made (whose own packet and Info they replace), leave it valid.
class PdfaMetaValidatorTest : public PdfaMetaTest {
protected:
    const std::string script = std::string(ZV_SOURCE_DIR) + "/bench/pdfa_validate.sh";

    static std::string Hex(const std::string& bytes) {
        static const char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) out += kDigits[c >> 4], out += kDigits[c & 15];
        return out;
    }
    static std::string Base64(const std::string& bytes) {
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < bytes.size(); i += 3) {
            uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
            if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
            if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
            out += kAlphabet[v >> 18 & 63], out += kAlphabet[v >> 12 & 63];
            out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
            out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        }
        return out;
    }
    // The reference file, or "" when Ghostscript or the validator is missing.
    std::string Reference() {
        // Sourced under another name: the script runs its checks only when
        // it is the program itself.
        ProcResult tools =
            procRun({"bash", "-c", ". \"$1\"; pdfa_classpath && command -v java gs", "zv", script});
        if (tools.status != 0) return "";
        std::string in = std::string(ZV_CORPUS_DIR) + "/minimal-document.pdf";
        ProcResult made = procRun({"bash", "-c", ". \"$1\"; pdfa_make_reference \"$2\" \"$3\"",
                                   "zv", script, in, at("reference.pdf")});
        return made.status == 0 ? at("reference.pdf") : "";
    }
};

TEST_F(PdfaMetaValidatorTest, InfoAndPacketAgree) {
    std::string reference = Reference();
    if (reference.empty()) GTEST_SKIP() << "Ghostscript or the PDF/A validator is missing";
    struct Case {
        std::vector<std::pair<const char*, std::string>> info;
    } cases[] = {
        {{{"Title", "A & B <c>\n"},
          {"Author", "Ann \x92 \x93"},
          {"Subject", std::string("\xFE\xFF\x00\xE9\x00\x01\x00]\x00]\x00>", 12)},
          {"Keywords", std::string("k\x00w", 3)},
          {"Creator", "tab\there"},
          {"Producer", std::string("\xFE\xFF\xD8\x00\x00P", 6)},
          {"CreationDate", "D:20210304050607"},
          {"ModDate", "D:20210304050607+01'30'Z"}}},
        {{{"Title", "T"}, {"CreationDate", "D:20210304050607Z00'00'"}, {"ModDate", "not a date"}}},
        {{{"Title", "T"},
          {"CreationDate", "D:20211304050607Z"},
          {"ModDate", "D:20210304050607-05'30\x01"}}},
    };
    for (size_t n = 0; n < std::size(cases); n++) {
        ASSERT_TRUE(Open(readTextFile(reference), "in.pdf"));
        DPObj* old = dpDictRawValue(doc->catalogue, "Metadata");
        ASSERT_TRUE(old && old->type == DP_REF);
        uint32_t metadata = dpObjIdNumber(old->u.id);
        DPDict* info = dpDocFindInfo(doc);
        ASSERT_NE(info, nullptr);
        for (auto& [key, bytes] : cases[n].info)
            ASSERT_EQ(dpDictPutBytes(info, key, bytes.data(), bytes.size()), 0);
        ASSERT_EQ(dpDocAddPDFAMetaData(doc), 0) << kvnErrorText();

        // Ghostscript's packet and Info give way to ours.
        std::string update =
            "{\"qpdf\": [{\"jsonversion\": 2, \"pushedinheritedpageresources\": false,"
            " \"calledgetallpages\": false, \"maxobjectid\": 0},"
            " {\"obj:" +
            std::to_string(metadata) +
            " 0 R\": {\"stream\": {\"dict\":"
            " {\"/Type\": \"/Metadata\", \"/Subtype\": \"/XML\"}, \"data\": \"" +
            Base64(Packet()) + "\"}}, \"obj:" + std::to_string(dpObjIdNumber(dpDocGetInfoId(doc))) +
            " 0 R\": {\"value\": {";
        const char* keys[] = {"Title",   "Author",   "Subject",      "Keywords",
                              "Creator", "Producer", "CreationDate", "ModDate"};
        bool first = true;
        for (const char* key : keys) {
            std::string value = Info(key);
            if (value == "(none)") continue;
            update += std::string(first ? "" : ", ") + "\"/" + key + "\": \"b:" + Hex(value) + "\"";
            first = false;
        }
        update += "}}}]}";
        writeTextFile(at("update.json"), update);
        std::string out = at("out" + std::to_string(n) + ".pdf");
        ProcResult merged = procRun({"qpdf", "--newline-before-endstream",
                                     "--update-from-json=" + at("update.json"), reference, out});
        ASSERT_EQ(merged.status, 0) << merged.err;
        ProcResult verdict = procRun({"bash", script, out});
        EXPECT_EQ(verdict.status, 0) << "case " << n << ":\n" << verdict.out << "\n" << Packet();
    }
}

}  // namespace
