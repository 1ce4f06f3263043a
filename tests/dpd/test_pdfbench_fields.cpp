// "pdfbench annots --fields": each widget's record against qpdf's
// description of the form (field type, flags, text and choice values,
// button state, page, option count) on the corpus forms and on a form with
// a field hierarchy made here.
#include <map>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// One output line of the command, kept as text so that Compare can hold it against qpdf's values
// by string equality. Type and state carry no leading slash, so Compare adds it. Value is in
// qpdf's JSON notation: "u:" and the text, or the word null.
struct Record {
    std::string page, kind, type, flags, rect, value, state, options;
};

class PdfBenchFieldsTest : public PdfBenchFileTest {
protected:
    // Our records by widget object number.
    static std::map<std::string, Record> Ours(const std::string& path) {
        // The exit status is checked without stopping, so a failed run gives few or no records and
        // the callers' own checks fail as well.
        ProcResult r = procRun({bench(), "annots", "--fields", path});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, Record> out;
        for (const std::string& line : lines(r.out)) {
            std::vector<std::string> cells;
            size_t start = 0;
            // Each tab closes one cell and the push after the loop adds the last one. Empty cells
            // keep their place, so "a", tab, tab, "b" gives three cells.
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                cells.push_back(line.substr(start, tab - start));
            cells.push_back(line.substr(start));
            // This check must come before the indexing below, which reaches cells[9]. A bad line
            // fails the test but the remaining lines are still read.
            if (cells.size() != 10 || cells[0] != "field") {
                ADD_FAILURE() << "unexpected line: " << line;
                continue;
            }
            // The value cell is JSON, which keeps a missing value (null) distinct from an empty
            // string (u: with nothing after it).
            Json value = Json::parse(cells[7]);
            // A second line for the same widget would replace the first, and the size check in
            // Compare would then see one record fewer than lines.
            out[cells[2]] =
                Record{cells[1], cells[3], cells[4],
                       cells[5], cells[6], value.kind == Json::String ? "u:" + value.s : "null",
                       cells[8], cells[9]};
        }
        return out;
    }

    // Every widget qpdf lists agrees with our record of it; returns the count.
    static size_t Compare(const std::string& path) {
        // The key limits qpdf's output to its form description, the only part read here.
        Json j = Json::parse(qpdfJson(path, {"--json-key=acroform"}).out);
        std::map<std::string, Record> ours = Ours(path);
        const std::vector<Json>& fields = j["acroform"]["fields"].items;
        for (const Json& f : fields) {
            std::string widget = f["annotation"]["object"].s;
            // qpdf gives a reference such as "12 0 R"; cutting at the first space leaves "12", the
            // key used by Ours.
            widget = widget.substr(0, widget.find(' '));
            SCOPED_TRACE(path + " widget " + widget);
            auto it = ours.find(widget);
            if (it == ours.end()) {
                ADD_FAILURE() << "no record";
                continue;
            }
            const Record& r = it->second;
            // The casts make to_string print whole numbers, "1" and not "1.000000", to match the
            // command's text.
            EXPECT_EQ(r.page, std::to_string(int(f["pageposfrom1"].n)));
            EXPECT_EQ("/" + r.type, f["fieldtype"].s);
            EXPECT_EQ(r.flags, std::to_string(long(f["fieldflags"].n)));
            // Values are compared for text and choice fields only, and only when qpdf gives a
            // string or null; a choice value of another kind, such as an array, is passed over.
            // Buttons are compared by state below.
            if (f["istext"].b || f["ischoice"].b) {
                const Json& v = f["value"];
                if (v.kind == Json::String || v.kind == Json::Null) {
                    EXPECT_EQ(r.value, v.kind == Json::Null ? "null" : v.s);
                }
            }
            if (f["ischoice"].b) {
                EXPECT_EQ(r.options, std::to_string(f["choices"].items.size()));
            }
            if (f["ischeckbox"].b || f["isradiobutton"].b) {
                std::string state = f["annotation"]["appearancestate"].s;
                // A widget without an appearance state takes the field's value as its state, and
                // counts as /Off when that is not a string either.
                if (state.empty()) state = f["value"].kind == Json::String ? f["value"].s : "/Off";
                EXPECT_EQ("/" + r.state, state);
            }
        }
        // Each qpdf widget was looked up above, so equal counts also rule out records for widgets
        // qpdf does not list.
        EXPECT_EQ(ours.size(), fields.size());
        return fields.size();
    }
};

TEST_F(PdfBenchFieldsTest, CorpusFormsAgreeWithQpdf) {
    if (procRun({"qpdf", "--version"}).status != 0) GTEST_SKIP() << "qpdf not installed";
    // The count guards against a comparison that passes because both sides list nothing.
    EXPECT_EQ(Compare(corpus("libreoffice-form.pdf")), 9u);
    EXPECT_GE(Compare(corpus("pdflatex-forms.pdf")), 3u);
}

// Type, flags and value inherited from parents two levels up, a radio group
// whose state comes from the kids' AS, a combo box.
TEST_F(PdfBenchFieldsTest, FieldHierarchyAgreesWithQpdf) {
    if (procRun({"qpdf", "--version"}).status != 0) GTEST_SKIP() << "qpdf not installed";
    PdfBuild b;
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 20 0 R 30 0 R] "
        "/DA (/Helv 0 Tf 0 g) >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 600 800] >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Annots [12 0 R 13 0 R 21 0 R 22 0 R] >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /Annots [14 0 R 31 0 R] >>";
    // Type, flags and value stand only here. Field 11 adds just a partial name, so widgets 12 to
    // 14 must climb through it to object 10 to find them.
    b.objects[10] = "<< /FT /Tx /Ff 4096 /T (address) /V (Main Street 1) /Kids [11 0 R] >>";
    b.objects[11] = "<< /T (line) /Parent 10 0 R /Kids [12 0 R 13 0 R 14 0 R] >>";
    const char* widget = "/Type /Annot /Subtype /Widget /Parent 11 0 R /Rect [";
    b.objects[12] = std::string("<< ") + widget + "10 10 200 30] /P 3 0 R >>";
    // This widget's own Ff of 1 has to win over the 4096 it would inherit from object 10.
    b.objects[13] = std::string("<< ") + widget + "10 40 200 60] /P 3 0 R /Ff 1 >>";
    // Same rectangle as widget 13 but listed on the second page, so its record must say page 2.
    b.objects[14] = std::string("<< ") + widget + "10 40 200 60] /P 4 0 R >>";
    // The group's value is /B. Widget 21 is /Off and widget 22 is /B by their own AS entries.
    b.objects[20] = "<< /FT /Btn /Ff 49152 /T (pick) /V /B /Kids [21 0 R 22 0 R] >>";
    b.objects[21] =
        "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [10 100 30 120] /P 3 0 R "
        "/AS /Off /AP << /N << /A 40 0 R /Off 40 0 R >> >> >>";
    b.objects[22] =
        "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [40 100 60 120] /P 3 0 R "
        "/AS /B /AP << /N << /B 40 0 R /Off 40 0 R >> >> >>";
    // The value and the three options are held by the parent, and widget 31 has neither itself.
    b.objects[30] =
        "<< /FT /Ch /Ff 131072 /T (fruit) /V (Pear) /Opt [(Apple) (Pear) (Plum)] "
        "/Kids [31 0 R] >>";
    b.objects[31] =
        "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [10 200 100 220] /P 4 0 R >>";
    b.objects[40] = PdfBuild::stream("/BBox [0 0 20 20]", "0 0 20 20 re f");
    std::string path = at("hierarchy.pdf");
    writeTextFile(path, b.classic());
    // The six are widgets 12, 13, 14, 21, 22 and 31.
    EXPECT_EQ(Compare(path), 6u);
    // These values are fixed by the objects above, so they hold the command to the file itself and
    // not just to qpdf's reading of it.
    std::map<std::string, Record> ours = Ours(path);
    EXPECT_EQ(ours["13"].flags, "1") << "the widget's own Ff first";
    EXPECT_EQ(ours["14"].value, "u:Main Street 1");
    EXPECT_EQ(ours["22"].state, "B");
}

}  // namespace
