// Renders held against the peers: decoded PNM images, the figures that
// compare two images (mean absolute difference per channel, the share of
// pixels off by more than 32 in a channel, the share of each image's ink
// within one pixel of ink in the other) and mutool's renderings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/procrun.h"
#include "tests/testutil.h"

struct Image {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int32_t x, int32_t y) const {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
};

// One P5 or P6 image from pdftoppm's output.
inline bool ParsePnm(const std::string& bytes, Image* out) {
    int w = 0, h = 0, max = 0, used = 0;
    char kind = 0;
    if (sscanf(bytes.c_str(), "P%c %d %d %d%n", &kind, &w, &h, &max, &used) != 4 || max != 255)
        return false;
    out->channels = kind == '6' ? 3 : kind == '5' ? 1 : 0;
    if (!out->channels || w <= 0 || h <= 0) return false;
    size_t size = size_t(w) * size_t(h) * size_t(out->channels);
    size_t start = size_t(used) + 1;
    if (bytes.size() < start + size) return false;
    out->width = w, out->height = h;
    out->pixels.assign(bytes.begin() + long(start), bytes.begin() + long(start + size));
    return true;
}

struct Metrics {
    double meanAbs = 0;     // per channel
    double offPercent = 0;  // pixels off by more than 32 in a channel
    double inkAinB = 0;     // percent of A's ink within one pixel of B's ink
    double inkBinA = 0;
};

inline bool Ink(const Image& im, int32_t x, int32_t y) {
    const uint8_t* p = im.at(x, y);
    for (int32_t c = 0; c < im.channels; c++)
        if (p[c] < 128) return true;
    return false;
}

inline double InkWithin(const Image& a, const Image& b, int32_t w, int32_t h) {
    int64_t ink = 0, near = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            if (!Ink(a, x, y)) continue;
            ink++;
            bool found = false;
            for (int32_t dy = -1; dy <= 1 && !found; dy++)
                for (int32_t dx = -1; dx <= 1 && !found; dx++) {
                    int32_t nx = x + dx, ny = y + dy;
                    found = nx >= 0 && ny >= 0 && nx < w && ny < h && Ink(b, nx, ny);
                }
            near += found;
        }
    return ink ? 100.0 * double(near) / double(ink) : 100.0;
}

// Over the common area of the two images (same channel count).
inline Metrics Compare(const Image& a, const Image& b) {
    Metrics m;
    int32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    int64_t sum = 0, off = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const uint8_t *p = a.at(x, y), *q = b.at(x, y);
            bool far = false;
            for (int32_t c = 0; c < a.channels; c++) {
                int d = std::abs(int(p[c]) - int(q[c]));
                sum += d;
                far = far || d > 32;
            }
            off += far;
        }
    double pixels = double(w) * double(h);
    m.meanAbs = pixels > 0 ? double(sum) / (pixels * a.channels) : 0;
    m.offPercent = pixels > 0 ? 100.0 * double(off) / pixels : 0;
    m.inkAinB = InkWithin(a, b, w, h);
    m.inkBinA = InkWithin(b, a, w, h);
    return m;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
    }
    return bytes;
}

// The raw rows "pdfbench render --format raw" wrote to `raw`, with the size
// its report line names (" page=N WxH"), row padding dropped; empty when
// either is missing.
inline Image ReadBenchRaw(const std::string& report, const std::string& raw, int32_t channels) {
    Image out;
    size_t at = report.find(" page=");
    int w = 0, h = 0;
    if (at == std::string::npos || sscanf(report.c_str() + at, " page=%*d %dx%d", &w, &h) != 2 ||
        h <= 0)
        return out;
    std::vector<uint8_t> bytes = FileBytes(raw);
    if (bytes.empty()) return out;
    out.width = w, out.height = h, out.channels = channels;
    size_t row = bytes.size() / size_t(h), used = size_t(w) * size_t(channels);
    for (int y = 0; row >= used && y < h; y++)
        out.pixels.insert(out.pixels.end(), bytes.begin() + long(size_t(y) * row),
                          bytes.begin() + long(size_t(y) * row + used));
    return out;
}

// mutool's rendering of the page in grey without anti-aliasing.
inline Image MutoolGrey(const std::string& file, int32_t pageNum, int dpi, const std::string& out) {
    ProcResult r = procRun({"mutool", "draw", "-q", "-A", "0", "-c", "gray", "-r",
                            std::to_string(dpi), "-o", out, file, std::to_string(pageNum)});
    Image im;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes = FileBytes(out);
    EXPECT_TRUE(ParsePnm(std::string(bytes.begin(), bytes.end()), &im)) << "mutool output";
    return im;
}

// mutool's RGB rendering of the page with its default anti-aliasing, or
// without any.
inline Image MutoolRgb(const std::string& file, int32_t pageNum, int dpi, const std::string& out,
                       bool antiAliased = true) {
    std::vector<std::string> args{"mutool", "draw", "-q", "-c", "rgb", "-r", std::to_string(dpi)};
    if (!antiAliased) args.insert(args.end(), {"-A", "0"});
    args.insert(args.end(), {"-o", out, file, std::to_string(pageNum)});
    ProcResult r = procRun(args);
    Image im;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes = FileBytes(out);
    EXPECT_TRUE(ParsePnm(std::string(bytes.begin(), bytes.end()), &im)) << "mutool output";
    return im;
}

// Our rendering of the first page of `file` at dpi held against pdftoppm's
// and mutool's (default anti-aliasing), relative to how far they differ
// from each other: MAD and P32 within max(floor, 1.25 x the peers'), INK at
// least min(0.90, the peers' - 0.05). The figures are printed.
inline void ExpectLikePeers(const Image& ours, const std::string& file, int dpi,
                            const std::string& mutoolOut, double madFloor, double offFloor) {
    ProcResult r =
        procRun({"pdftoppm", "-r", std::to_string(dpi), "-f", "1", "-l", "1", "-cropbox", file});
    Image poppler;
    ASSERT_TRUE(ParsePnm(r.out, &poppler)) << r.err;
    Image mupdf = MutoolRgb(file, 1, dpi, mutoolOut);
    Metrics peers = Compare(poppler, mupdf), vsPoppler = Compare(ours, poppler),
            vsMupdf = Compare(ours, mupdf);
    auto ink = [](const Metrics& m) { return std::min(m.inkAinB, m.inkBinA) / 100.0; };
    printf(
        "peers MAD %.2f P32 %.2f %% INK %.3f; pdftoppm MAD %.2f P32 %.2f %% INK %.3f; "
        "mutool MAD %.2f P32 %.2f %% INK %.3f\n",
        peers.meanAbs, peers.offPercent, ink(peers), vsPoppler.meanAbs, vsPoppler.offPercent,
        ink(vsPoppler), vsMupdf.meanAbs, vsMupdf.offPercent, ink(vsMupdf));
    for (const Metrics* m : {&vsPoppler, &vsMupdf}) {
        EXPECT_LE(m->meanAbs, std::max(madFloor, 1.25 * peers.meanAbs));
        EXPECT_LE(m->offPercent, std::max(offFloor, 1.25 * peers.offPercent));
        EXPECT_GE(ink(*m), std::min(0.90, ink(peers) - 0.05));
    }
}

// The measure of vector pages against a peer, the figures printed: sizes
// within a pixel, mean absolute difference per channel at most 3.0, at most
// 2.5 % of pixels off by more than 32 in a channel, at least 90 % of each
// image's ink within one pixel of ink in the other.
inline void ExpectVectorPageMeasure(const std::string& name, const Image& ours, const Image& peer) {
    ASSERT_EQ(ours.channels, peer.channels) << name;
    EXPECT_LE(std::abs(ours.width - peer.width), 1) << name;
    EXPECT_LE(std::abs(ours.height - peer.height), 1) << name;
    Metrics m = Compare(ours, peer);
    printf("%s: %dx%d mean %.2f, off %.2f %%, ink %.1f %% / %.1f %%\n", name.c_str(), ours.width,
           ours.height, m.meanAbs, m.offPercent, m.inkAinB, m.inkBinA);
    EXPECT_LE(m.meanAbs, 3.0) << name;
    EXPECT_LE(m.offPercent, 2.5) << name;
    EXPECT_GE(m.inkAinB, 90.0) << name;
    EXPECT_GE(m.inkBinA, 90.0) << name;
}
