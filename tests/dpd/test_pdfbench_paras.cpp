// "pdfbench tlines" paragraphs: the "para" line before each paragraph's
// first line, on a Courier page of six galleys made here and on sample
// files; every sample page gets its paragraphs without error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "tests/dpd/pdfbenchtest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/testutil.h"

namespace {

struct Para {
    int page = 0;
    int galley = 0;  // the galley's place in its page's listing, from 1
    char align = 0;
    float indent = 0, start = 0, end = 0;
    std::string mode;
    float leading = 0, spaceAfter = 0;
    int lines = 0;
};

// The paragraphs of a listing, with the number of lines of each.
std::vector<Para> Paras(const std::string& listing) {
    std::vector<Para> out;
    std::istringstream in(listing);
    int page = 0, galley = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("p ", 0) == 0) {
            page = atoi(line.c_str() + 2);
            galley = 0;
        } else if (line.rfind("g ", 0) == 0) {
            galley++;
        } else if (line.rfind("para ", 0) == 0) {
            Para p;
            p.page = page;
            p.galley = galley;
            char mode[32] = "";
            if (sscanf(line.c_str(), "para %c %f %f %f %31s %f %f", &p.align, &p.indent, &p.start, &p.end,
                       mode, &p.leading, &p.spaceAfter) == 7) {
                p.mode = mode;
                out.push_back(p);
            } else {
                ADD_FAILURE() << "bad para line: " << line;
            }
        } else if (line.rfind("l ", 0) == 0 && !out.empty()) {
            out.back().lines++;
        }
    }
    return out;
}

class PdfBenchParasTest : public PdfBenchFileTest {
protected:
    std::vector<Para> Listing(const std::string& file, const std::string& page = "") {
        std::vector<std::string> args{bench(), "tlines", file};
        if (!page.empty()) args.push_back(page);
        ProcResult r = procRun(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("paragraph error"), std::string::npos) << r.err;
        return Paras(r.out);
    }
};

// Courier at 10 points: every char 6 points wide. A line of text at x,
// baseline y, its spaces widened so that it is `width` wide (0: natural).
std::string CourierLine(float x, float y, const std::string& text, float width = 0) {
    int spaces = 0;
    for (char c : text) spaces += c == ' ';
    float tw = width > 0 && spaces ? (width - 6.0f * float(text.size())) / float(spaces) : 0;
    char buf[64];
    snprintf(buf, sizeof buf, " %.4f Tw 1 0 0 1 %.3f %.3f Tm (", double(tw), double(x), double(y));
    return buf + text + ") Tj";
}

// Six blocks of four lines from `top` down, `gap` points more apart than
// their leading.
std::string CourierPage(float gap, float top) {
    const char* ragged[] = {"Lorem ipsum dolor sit amet, consectetur", "adipiscing elit, sed do",
                            "eiusmod tempor incididunt ut labore", "et dolore."};
    std::string c = "BT /F1 10 Tf";
    float y = top;
    auto block = [&](float step, auto&& place) {
        for (int i = 0; i < 4; i++, y -= step) c += place(i);
        y -= gap;
    };
    // Start, leading 12.
    block(12, [&](int i) { return CourierLine(72, y, ragged[i]); });
    // Center on x 222.
    block(12, [&](int i) { return CourierLine(222 - 3.0f * float(strlen(ragged[i])), y, ragged[i]); });
    // End at x 372.
    block(12, [&](int i) { return CourierLine(372 - 6.0f * float(strlen(ragged[i])), y, ragged[i]); });
    // Justify from 72 to 372, the first line indented 18.
    const char* full[] = {"Sed ut perspiciatis unde omnis iste natus",
                          "error sit voluptatem accusantium doloremque",
                          "laudantium, totam rem aperiam, eaque ipsa", "quae ab illo."};
    block(12, [&](int i) {
        return i == 0 ? CourierLine(90, y, full[i], 282) : i < 3 ? CourierLine(72, y, full[i], 300) : CourierLine(72, y, full[i]);
    });
    // Start with leading Exactly 13, then Auto 1.8 at 12 points: 1.8 times
    // 10 points among lines set 1.2 apart is a paragraph gap after every
    // line, as a reader takes six points more between lines of one size.
    block(13, [&](int i) { return CourierLine(72, y, ragged[i]); });
    c += " /F1 12 Tf";
    block(21.6f, [&](int i) { return CourierLine(72, y, ragged[i]); });
    return c + " ET";
}

// A page of `height` showing `content` as a file, its font F1 Courier of
// 600-unit glyphs.
std::string CourierPdf(const std::string& content, float height) {
    std::string widths;
    for (int i = 32; i <= 126; i++) widths += "600 ";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 " +
                   std::to_string(int(height)) +
                   "] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 126 /Widths [" +
                   widths + "] /Encoding /WinAnsiEncoding >>";
    return b.classic();
}

// The Courier page as a file. The blocks stand 100 points apart unless
// `gap` says otherwise: beyond the distance at which blocks of one column
// join one galley, each is a galley of its own.
std::string CourierFile(float gap = 100) {
    // A page tall enough for the blocks.
    const float height = gap > 60 ? 1200 : 792;
    return CourierPdf(CourierPage(gap, height - 32), height);
}

// Each block a paragraph of its alignment, indent and leading. Apart, each
// is a galley of its own; 40 points apart, blocks of one column may share a
// galley, the distance to the next paragraph in it becoming space after.
TEST_F(PdfBenchParasTest, CourierGalleys) {
    struct Want {
        char align;
        float indent;
        const char* mode;
        float leading;
        float step;  // between the block's baselines
    } want[] = {{'L', 0, "Auto", 1.2f, 12},  {'C', 0, "Auto", 1.2f, 12},
                {'R', 0, "Auto", 1.2f, 12},  {'F', 18, "Auto", 1.2f, 12},
                {'L', 0, "Exactly", 13, 13}, {'L', 0, "Auto", 1.8f, 21.6f}};
    for (float gap : {100.0f, 40.0f}) {
        SCOPED_TRACE(gap);
        const std::string file = at("courier.pdf");
        writeTextFile(file, CourierFile(gap));
        std::vector<Para> paras = Listing(file);
        ASSERT_EQ(paras.size(), 6u);
        for (size_t i = 0; i < paras.size(); i++) {
            SCOPED_TRACE(i);
            if (gap > 60) {
                EXPECT_EQ(paras[i].galley, int(i + 1));
                EXPECT_NEAR(paras[i].spaceAfter, 0, 0.011);
            } else if (i + 1 < paras.size() && paras[i + 1].galley == paras[i].galley) {
                EXPECT_NEAR(paras[i].spaceAfter, want[i].step + gap - want[i + 1].step, 0.011);
            }
            if (i > 0) {
                EXPECT_GE(paras[i].galley, paras[i - 1].galley);
            }
            EXPECT_EQ(paras[i].lines, 4);
            EXPECT_EQ(paras[i].align, want[i].align);
            // A centred paragraph's indent is its first line's offset: not checked.
            if (want[i].align != 'C') {
                EXPECT_NEAR(paras[i].indent, want[i].indent, 0.011);
            }
            EXPECT_EQ(paras[i].mode, want[i].mode);
            EXPECT_NEAR(paras[i].leading, want[i].leading, 0.011);
        }
    }
}

// Broken into lines again, the six paragraphs keep every line as it is:
// the ragged lines were ended on purpose (the next line's first word would
// have fitted), the justified ones fill their measure already.
TEST_F(PdfBenchParasTest, CourierGalleysRelaidUnchanged) {
    const std::string file = at("courier.pdf");
    writeTextFile(file, CourierFile());
    ProcResult before = procRun({bench(), "tlines", file});
    ProcResult after = procRun({bench(), "relayout", file});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.err.find("relayout error"), std::string::npos) << after.err;
    EXPECT_NE(after.out.find("relayout lines=24 changed=0 "), std::string::npos) << after.out;
    // Every char where it was.
    std::vector<std::string> was, is;
    for (auto [text, out] : {std::pair{&before.out, &was}, std::pair{&after.out, &is}}) {
        std::istringstream in(*text);
        for (std::string s; std::getline(in, s);)
            if (s.rfind("c ", 0) == 0 && s.rfind("c 000D", 0) && s.rfind("c 000A", 0) &&
                s.rfind("c E001", 0))
                out->push_back(s);
    }
    EXPECT_EQ(is, was);
}

// Two galleys far apart, each of two paragraphs: the first ends in a short
// line closing a sentence, the next line's first word would have fitted
// after it, and the second starts upper case at the same left edge and
// leading (no break the chain's own paragraph pass would find). Every
// galley, the page's last one too, lists the two paragraphs the page
// analysis reads.
TEST_F(PdfBenchParasTest, AnalysedParagraphsInEveryGalley) {
    std::string c = "BT /F1 10 Tf";
    for (float top : {700.0f, 400.0f}) {
        c += CourierLine(72, top, "Lorem ipsum dolor sit amet, consectetur", 300);
        c += CourierLine(72, top - 12, "adipiscing elit.");
        c += CourierLine(72, top - 24, "Ut enim ad minim veniam, quis nostrud", 300);
        c += CourierLine(72, top - 36, "exercitation ullamco laboris nisi.");
    }
    const std::string file = at("two-galleys.pdf");
    writeTextFile(file, CourierPdf(c + " ET", 792));
    std::vector<Para> paras = Listing(file);
    ASSERT_EQ(paras.size(), 4u);
    for (size_t i = 0; i < paras.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(paras[i].galley, int(i / 2 + 1));
        EXPECT_EQ(paras[i].lines, 2);
    }
}

TEST_F(PdfBenchParasTest, TrivialWriterFile) {
    std::vector<Para> paras = Listing(corpus("002-trivial-libre-office-writer.pdf"));
    ASSERT_EQ(paras.size(), 1u);
    EXPECT_EQ(paras[0].align, 'L');
    EXPECT_NEAR(paras[0].indent, 0, 0.005);
    EXPECT_EQ(paras[0].mode, "Exactly");
    EXPECT_GE(paras[0].leading, 13.45f);
    EXPECT_LE(paras[0].leading, 13.65f);
}

TEST_F(PdfBenchParasTest, LatexBody) {
    // The body paragraphs of page 1: justified, their first lines indented.
    int body = 0;
    for (const Para& p : Listing(corpus("pdflatex-4-pages.pdf"), "1")) {
        if (p.lines < 3) continue;
        SCOPED_TRACE(body);
        body++;
        EXPECT_EQ(p.align, 'F');
        EXPECT_NEAR(p.indent, 10.91f, 0.1);
        EXPECT_EQ(p.mode, "Exactly");
        EXPECT_NEAR(p.leading, 13.55f, 0.05);
    }
    EXPECT_GE(body, 1);
}

TEST_F(PdfBenchParasTest, EveryCorpusPage) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZV_CORPUS_DIR)) {
        if (entry.path().extension() != ".pdf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ProcResult r = procRun({bench(), "tlines", entry.path().string()});
        EXPECT_EQ(r.err.find("paragraph error"), std::string::npos) << r.err;
        for (const Para& p : Paras(r.out)) EXPECT_NE(std::string("LCRFAf-").find(p.align), std::string::npos);
        files++;
    }
    EXPECT_GT(files, 20);
}

}  // namespace
