// "pdfbench threads": the threads and beads of files made here, the bead
// pages held against qpdf's description of the same file, and chains that
// loop or lack pages.
#include <map>
#include <string>
#include <vector>

#include "tests/checkers.h"
#include "tests/dpd/doc/threadbuild.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbenchtest.h"

namespace {

class PdfBenchThreadsTest : public PdfBenchFileTest {
protected:
    // Four pages (objects 3 to 6), the catalogue's Threads and the objects.
    std::string Write(const std::string& threads, const std::map<int, std::string>& more) {
        std::string path = at("threads.pdf");
        writeTextFile(path, threadPdf(4, "/Threads " + threads, more));
        return path;
    }
    static std::string Bead(int next, int prev, const std::string& extra) {
        return threadBead(next, prev, "/Type /Bead " + extra);
    }
    // What pdfbench should print, read from qpdf's JSON: each thread's title,
    // then its beads from /F along /N, each on the page of the first /P met
    // from it along /N.
    static std::vector<std::string> FromQpdf(const std::string& path) {
        Json j = Json::parse(qpdfJson(path).out);
        const Json& objects = j["qpdf"].items.at(1);
        auto obj = [&](const std::string& r) -> const Json& {
            return objects["obj:" + r]["value"];
        };
        std::map<std::string, int> pageOf;
        for (const Json& p : j["pages"].items) pageOf[p["object"].s] = int(p["pageposfrom1"].n);
        std::vector<std::string> out;
        const Json& threads = obj(j["qpdf"].items.at(1)["trailer"]["value"]["/Root"].s)["/Threads"];
        for (size_t t = 0; t < threads.items.size(); t++) {
            const Json& thread = obj(threads.items[t].s);
            std::string title = thread["/I"]["/Title"].s;
            if (title.rfind("u:", 0) == 0) title = title.substr(2);
            out.push_back("t " + std::to_string(t) + (title.empty() ? "" : " " + title));
            std::string first = thread["/F"].s;
            int index = 0;
            for (std::string b = first; !b.empty(); index++) {
                std::string withPage = b;
                while (obj(withPage)["/P"].s.empty()) withPage = obj(withPage)["/N"].s;
                out.push_back("b " + std::to_string(index) + " " +
                              std::to_string(pageOf[obj(withPage)["/P"].s]));
                b = obj(b)["/N"].s;
                if (b == first) break;
            }
        }
        return out;
    }
};

TEST_F(PdfBenchThreadsTest, BeadPagesAgreeWithQpdf) {
    if (procRun({"qpdf", "--version"}).status != 0) GTEST_SKIP() << "qpdf not installed";
    // Thread 10 "Intro" over pages 2, 1, (none: the next bead's), 4; thread
    // 20 with a UTF-16 title on pages 3 and 1.
    std::string path =
        Write("[10 0 R 20 0 R]",
              {{10, "<< /Type /Thread /F 11 0 R /I << /Title (Intro) >> >>"},
               {11, Bead(12, 14, "/T 10 0 R /P 4 0 R")},
               {12, Bead(13, 11, "/P 3 0 R")},
               {13, Bead(14, 12, "")},
               {14, Bead(11, 13, "/P 6 0 R")},
               {20, "<< /Type /Thread /F 21 0 R /I << /Title <FEFF00DC0062006500720020263A> >> >>"},
               {21, Bead(22, 22, "/T 20 0 R /P 5 0 R")},
               {22, Bead(21, 21, "/P 3 0 R")}});
    std::vector<std::string> expected = FromQpdf(path);
    ASSERT_EQ(expected.size(), 8u);
    EXPECT_EQ(expected[0], "t 0 Intro");
    EXPECT_EQ(expected[3], "b 2 4") << "a bead without P takes the next bead's page";
    EXPECT_EQ(expected[5],
              "t 1 \xC3\x9C"
              "ber \xE2\x98\xBA");
    ProcResult r = procRun({bench(), "threads", path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out), expected);
}

TEST_F(PdfBenchThreadsTest, LoopsAndMissingPagesEndTheWalk) {
    // Thread 10: 11 -> 12 -> 13 -> 12 without pages. Thread 20: its first
    // bead is an annotation. Thread 30: one bead naming an object that is no
    // page. Thread 40 is no dictionary.
    std::string path = Write("[10 0 R 20 0 R 30 0 R 7]",
                             {{10, "<< /F 11 0 R >>"},
                              {11, Bead(12, 13, "/T 10 0 R")},
                              {12, Bead(13, 11, "")},
                              {13, Bead(12, 12, "")},
                              {20, "<< /F 21 0 R /I << /Title (Skipped) >> >>"},
                              {21, "<< /Type /Annot /T 20 0 R /N 21 0 R /V 21 0 R /P 3 0 R >>"},
                              {30, "<< /F 31 0 R >>"},
                              {31, Bead(31, 31, "/T 30 0 R /P 30 0 R")}});
    ProcResult r = procRun({bench(), "threads", path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"t 0", "b 0 0", "b 1 0", "b 2 0",
                                                      "t 1 Skipped", "t 2", "b 0 0", "t 3"}));
}

}  // namespace
