// Shared fixture for the decode-feed tests: streams over bytes in memory
// with their filter chain, their decoded bytes read in pieces or byte by
// byte, and independent programs run on files for cross-checks.
#pragma once

#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "tests/dpd/dptest.h"
#include "tests/procrun.h"

// The bytes compressed by zlib.
inline std::string Deflate(const std::string& data) {
    uLongf n = compressBound(uLong(data.size()));
    std::string out(n, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
                        uLong(data.size()), 9),
              Z_OK);
    out.resize(n);
    return out;
}

// Reproducible bytes that do not compress.
inline std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char((x >> 16) & 0xFF);
    }
    return s;
}

// Bits packed most significant first; the last byte is filled with zeros.
struct BitWriter {
    std::string out;
    uint32_t acc = 0;
    int count = 0;
    void Put(uint32_t code, int width) {
        for (int i = width - 1; i >= 0; i--) {
            acc = acc << 1 | ((code >> i) & 1);
            if (++count == 8) {
                out += char(acc);
                acc = 0;
                count = 0;
            }
        }
    }
    // Bits written as text ("0010"); other characters are skipped.
    void Put(const char* bits) {
        for (; *bits; bits++)
            if (*bits == '0' || *bits == '1') Put(uint32_t(*bits - '0'), 1);
    }
    void Align() { Put(0, (8 - count) % 8); }
    std::string Done() {
        Align();
        return out;
    }
};

// The samples of a PNM file (P4, P5, P6) after its header; comments are
// allowed between the header's tokens.
inline std::string PnmSamples(const std::string& pnm) {
    size_t i = 0;
    int tokens = 0, want = pnm.rfind("P4", 0) == 0 ? 3 : 4;
    while (tokens < want && i < pnm.size()) {
        while (i < pnm.size() && isspace(uint8_t(pnm[i]))) i++;
        if (i < pnm.size() && pnm[i] == '#') {
            while (i < pnm.size() && pnm[i] != '\n') i++;
            continue;
        }
        while (i < pnm.size() && !isspace(uint8_t(pnm[i]))) i++;
        tokens++;
    }
    return pnm.substr(std::min(i + 1, pnm.size()));
}

// The single strip of a TIFF file written by libtiff.
inline std::string TiffStrip(const std::string& tiff) {
    if (tiff.size() < 8) return "";
    bool little = tiff[0] == 'I';
    auto get = [&](size_t at, int n) -> uint32_t {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            size_t k = little ? at + size_t(n - 1 - i) : at + size_t(i);
            if (k >= tiff.size()) return 0;
            v = v << 8 | uint8_t(tiff[k]);
        }
        return v;
    };
    uint32_t ifd = get(4, 4), offset = 0, count = 0;
    for (uint32_t i = 0, n = get(ifd, 2); i < n; i++) {
        size_t e = ifd + 2 + 12 * i;
        uint32_t tag = get(e, 2), value = get(e + 2, 2) == 3 ? get(e + 8, 2) : get(e + 8, 4);
        if (tag == 273) offset = value;
        if (tag == 279) count = value;
    }
    return offset + uint64_t(count) <= tiff.size() ? tiff.substr(offset, count) : "";
}

class FilterTest : public DpTest {
protected:
    using Bytes = std::string;

    // A value of PDF syntax, made by the interpreter.
    DPDict* ParseDict(const std::string& text) {
        DPStream src{};
        src.chain = dpStringFeedCreate(dpStringCreate(nullptr, text.data(), text.size()), 1);
        EXPECT_EQ(dpStreamExecute(ctx, &src, 0), 0);
        dpFeedFree(src.chain);
        DPObj* d = dpParseContextPop(ctx);
        return d && d->type == DP_DICT ? d->u.dict : nullptr;
    }
    // A stream over the bytes with the dictionary (PDF text), its decode
    // chain stacked.
    DPStream* MakeStreamWithDict(const Bytes& data, const std::string& dict) {
        DPStream* s = dpStreamCreate(&doc, doc.arena);
        s->dict = ParseDict(dict);
        dpStreamSetFeed(s, dpStringFeedCreate(dpStringCreate(nullptr, data.data(), data.size()), 1));
        EXPECT_EQ(dpStreamApplyFilters(s, dpStreamGetFilter(&doc, s)), 0) << kvnErrorText();
        return s;
    }
    // The same with the Filter and DecodeParms entries (no DecodeParms when
    // empty).
    DPStream* MakeStream(const Bytes& data, const std::string& filter, const std::string& parms = "") {
        return MakeStreamWithDict(data, "<< /Filter " + filter + (parms.empty() ? "" : " /DecodeParms " + parms) + " >>");
    }
    // Every decoded byte after a reset, read in pieces of `piece` bytes (0:
    // byte by byte, after which the head must report its end).
    static Bytes ReadAll(DPStream* s, size_t piece) {
        EXPECT_EQ(dpStreamReset(s), 0);
        Bytes out;
        DPFeed* head = dpStreamGetFeed(s);
        if (piece == 0) {
            for (int c; (c = dpFeedGetc(head)) != -1;) out += char(c);
            EXPECT_EQ(dpFeedEOF(head), 1);
            return out;
        }
        std::vector<char> buf(piece);
        for (int64_t n; (n = dpStreamRead(s, buf.data(), uint32_t(piece))) > 0;) out.append(buf.data(), size_t(n));
        return out;
    }
    Bytes Decode(const Bytes& data, const std::string& filter, const std::string& parms = "") {
        DPStream* s = MakeStream(data, filter, parms);
        Bytes out = ReadAll(s, 1000);
        dpStreamFreeFeeds(s);
        return out;
    }

    // The standard output of a program (found on the PATH) that must exit
    // with 0 or, for qpdf's warnings, 3; "(failed)" otherwise.
    static Bytes Output(const std::vector<std::string>& args) {
        ProcResult r = procRun(args);
        return r.status == 0 || r.status == 3 ? r.out : "(failed)";
    }
    // A PDF without pages whose object 1 is a stream with the dictionary
    // entries and data.
    static Bytes StreamPdf(const Bytes& data, const std::string& entries) {
        return "%PDF-1.5\n1 0 obj\n<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" +
               data + "\nendstream\nendobj\n2 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 2 0 R /Size 3 >>\n";
    }
    // The object number of the first image of a sample file, as pdfimages
    // lists it; empty unless qpdf shows the filter in its dictionary.
    std::string CorpusImage(const std::string& path, const std::string& filter) {
        std::istringstream list(Output({"pdfimages", "-list", path}));
        std::string line, id;
        for (int i = 0; i < 3 && std::getline(list, line); i++) {
        }
        std::istringstream fields(line);
        for (int i = 0; i < 11 && fields >> id; i++) {
        }
        Bytes shown = Output({"qpdf", "--show-object=" + id, path});
        return shown.find(filter) == Bytes::npos ? "" : id;
    }
    // qpdf's decoding of a stream object of a file.
    Bytes QpdfObject(const std::string& path, const std::string& id) {
        return Output({"qpdf", "--show-object=" + id, "--filtered-stream-data", path});
    }
    // The decoded data of a stream object of a file, read through the
    // document: its filters as the file gives them; "(no stream)" when the
    // object is no stream.
    static Bytes DecodeObject(const std::string& path, const std::string& id) {
        DPDOC* file = dpDocOpen(path.c_str(), nullptr, 0);
        if (!file) return "(no document)";
        DPObj* obj = dpDocGetObj(file, dpObjIdMake(uint32_t(atoi(id.c_str())), 0));
        Bytes out = obj && obj->type == DP_STREAM ? ReadAll(obj->u.stream, 1000) : "(no stream)";
        dpDocFree(file);
        return out;
    }

    // qpdf's decoding of the same stream.
    Bytes QpdfDecode(const Bytes& data, const std::string& filter, const std::string& parms = "") {
        std::string in = at("in.pdf");
        writeTextFile(in, StreamPdf(data, "/Filter " + filter + (parms.empty() ? "" : " /DecodeParms " + parms)));
        return Output({"qpdf", "--show-object=1", "--filtered-stream-data", in});
    }
};
