// The JBIG2 feed: a stand-in decoder (a script set as the decoder's path)
// shows the argument vector, the single run, the inverted bytes and the
// temporary files; failing decoders fail the reset; a stream made here (page
// information and an MMR generic region coded by libtiff's Group 4 coder)
// decodes through the real decoder; a decoder planted in the working folder
// is never run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/filtertest.h"

namespace {

using Bytes = std::string;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> Lines(const Bytes& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

Bytes Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// One segment of an embedded JBIG2 stream, on page 1, referring to none.
Bytes Segment(uint32_t number, uint8_t type, const Bytes& data) {
    return Be32(number) + char(type) + '\0' + '\1' + Be32(uint32_t(data.size())) + data;
}

class Jbig2Test : public FilterTest {
protected:
    void TearDown() override {
        dpSetJBIG2Decoder(nullptr);
        FilterTest::TearDown();
    }
    // A stand-in decoder: records its runs and arguments, the size of the
    // globals file and a copy of the data file in the test folder, then runs
    // the body (which may write the output file, "$4").
    std::string StandIn(const std::string& body) {
        std::string path = at("standin.sh");
        writeTextFile(
            path,
            "#!/bin/sh\nd='" + dir + "'\necho run >> \"$d/runs\"\n: > \"$d/args\"\n" +
                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n" +
                "wc -c < \"$5\" | tr -d ' ' > \"$d/globals.size\"\ncp \"$5\" \"$d/globals.copy\"\n"
                "cp \"$6\" \"$d/data.copy\"\n" +
                body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
};

constexpr const char* kWriteRow = "printf 'P4\\n# a comment\\n8 1\\n\\201' > \"$4\"";

// The argument vector, the inverted row byte, one run for two resets, the
// input files gone after the run and the output gone with the feed.
TEST_F(Jbig2Test, StandInDecoder) {
    ASSERT_EQ(dpSetJBIG2Decoder(StandIn(kWriteRow).c_str()), 0);
    DPStream* s = MakeStream("JBIG2 DATA", "/JBIG2Decode");
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(dpStreamReset(s), 0) << kvnErrorText();
        DPFeed* head = dpStreamGetFeed(s);
        EXPECT_EQ(dpFeedGetc(head), 0x7E);
        EXPECT_EQ(dpFeedGetc(head), -1);
        EXPECT_EQ(dpFeedEOF(head), 1);
    }
    EXPECT_EQ(Lines(readTextFile(at("runs"))).size(), 1u);
    std::vector<std::string> args = Lines(readTextFile(at("args")));
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "-t");
    EXPECT_EQ(args[1], "pbm");
    EXPECT_EQ(args[2], "-o");
    EXPECT_TRUE(Exists(args[3]));
    EXPECT_FALSE(Exists(args[4]));  // globals
    EXPECT_FALSE(Exists(args[5]));  // data
    EXPECT_EQ(readTextFile(at("globals.size")), "0\n");
    EXPECT_EQ(readTextFile(at("data.copy")), "JBIG2 DATA");
    dpStreamFreeFeeds(s);
    EXPECT_FALSE(Exists(args[3]));
}

// The JBIG2Globals stream of the DecodeParms reaches the decoder decoded, as
// its globals file.
TEST_F(Jbig2Test, GlobalsStream) {
    ASSERT_EQ(dpSetJBIG2Decoder(StandIn(kWriteRow).c_str()), 0);
    Bytes globals = Deflate("GLOBAL SEGMENTS");
    std::string pdf = at("globals.pdf");
    writeTextFile(pdf,
                  "%PDF-1.5\n1 0 obj\n<< /Length 10 /Filter /JBIG2Decode /DecodeParms << "
                  "/JBIG2Globals 3 0 R >> "
                  ">>\nstream\nJBIG2 DATA\nendstream\nendobj\n2 0 obj\n<< /Type /Catalog /Pages 4 "
                  "0 R >>\nendobj\n3 0 obj\n"
                  "<< /Length " +
                      std::to_string(globals.size()) + " /Filter /FlateDecode >>\nstream\n" +
                      globals +
                      "\nendstream\nendobj\n4 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                      "trailer\n<< /Root 2 0 R /Size 5 >>\n");
    EXPECT_EQ(DecodeObject(pdf, "1"), "\x7E");
    EXPECT_EQ(readTextFile(at("globals.copy")), "GLOBAL SEGMENTS");
    EXPECT_EQ(readTextFile(at("data.copy")), "JBIG2 DATA");
}

// A decoder that fails, dies by a signal, writes no PBM or one whose size
// does not match its header, or is missing, fails the reset with 5; no
// output file stays and the feed reads nothing.
TEST_F(Jbig2Test, FailingDecoders) {
    struct Case {
        const char* name;
        const char* body;  // none: a decoder that does not exist
        const char* message;
    };
    const Case cases[] = {
        {"exit status", "exit 3", "Error (0x3) decoding JBIG2 image"},
        {"signal", "kill -9 $$", "Error (0x109) decoding JBIG2 image"},
        {"no PBM", "echo hello > \"$4\"", "JBIG2 decoder output '"},
        {"short PBM", "printf 'P4\\n8 2\\n\\201' > \"$4\"", "JBIG2 decoder output '"},
        {"missing", nullptr, "JBIG2 decoder '/nonexistent/jbig2dec' cannot be run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dpSetJBIG2Decoder(c.body ? StandIn(c.body).c_str() : "/nonexistent/jbig2dec"), 0);
        DPStream* s = MakeStream("JBIG2 DATA", "/JBIG2Decode");
        EXPECT_EQ(dpStreamReset(s), KVN_ERR_OPEN_FAILED);
        EXPECT_EQ(Bytes(kvnErrorText()).rfind(c.message, 0), 0u) << kvnErrorText();
        char b;
        EXPECT_EQ(dpStreamRead(s, &b, 1), -1);
        EXPECT_EQ(dpFeedEOF(dpStreamGetFeed(s)), 1);
        if (c.body) {
            std::vector<std::string> args = Lines(readTextFile(at("args")));
            ASSERT_EQ(args.size(), 6u);
            dpStreamFreeFeeds(s);
            for (const std::string& file : {args[3], args[4], args[5]})
                EXPECT_FALSE(Exists(file)) << file;
        } else {
            dpStreamFreeFeeds(s);
        }
    }
    // Only an absolute path is taken.
    EXPECT_EQ(dpSetJBIG2Decoder("jbig2dec"), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(dpSetJBIG2Decoder("./jbig2dec"), KVN_ERR_INVALID_ARG);
    EXPECT_STREQ(dpGetJBIG2Decoder(), "/nonexistent/jbig2dec");
    dpSetJBIG2Decoder(nullptr);
    EXPECT_STREQ(dpGetJBIG2Decoder(), "/usr/bin/jbig2dec");
}

// A stream made here decodes through the real decoder to its bitmap, while
// a "jbig2dec" in the working folder is not run.
TEST_F(Jbig2Test, RealDecoder) {
    if (!Exists("/usr/bin/jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    const int width = 64, height = 24;
    Bytes pbm = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n", rows;
    for (int y = 0; y < height; y++)
        for (int i = 0; i < width / 8; i++) {
            int byte = 0;
            for (int k = 0; k < 8; k++) {
                int x = i * 8 + k;
                byte = byte << 1 | (((x / 5 + y / 3) % 2 == 0) ||
                                    (x - 32) * (x - 32) + (y - 12) * (y - 12) < 60);
            }
            pbm += char(byte);
            rows += char(~byte);
        }
    writeTextFile(at("in.pbm"), pbm);
    ASSERT_EQ(procRun({"ppm2tiff", at("in.pbm"), at("plain.tif")}).status, 0);
    ASSERT_EQ(
        procRun({"tiffcp", "-c", "g4", "-r", "1000000", at("plain.tif"), at("g4.tif")}).status, 0);
    Bytes mmr = TiffStrip(readTextFile(at("g4.tif")));
    ASSERT_FALSE(mmr.empty());
    Bytes page = Be32(width) + Be32(height) + Be32(0) + Be32(0) + '\0' + Bytes(2, '\0');
    Bytes region = Be32(width) + Be32(height) + Be32(0) + Be32(0) + '\0' + '\1' + mmr;
    Bytes stream = Segment(0, 48, page) + Segment(1, 38, region) + Segment(2, 49, "");

    std::string planted = at("jbig2dec");
    writeTextFile(planted, "#!/bin/sh\ntouch '" + at("planted.ran") + "'\nexit 1\n");
    chmod(planted.c_str(), 0755);
    std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Bytes got = Decode(stream, "/JBIG2Decode");
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(got, rows);
    EXPECT_FALSE(Exists(at("planted.ran")));
}

}  // namespace
