// Triangle meshes: vertex streams of every bit width packed by the test and
// read back, the end of the data, Decode and Function handling, and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/content/colour/dpmesh.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Packs fields most significant bit first; each vertex starts on a byte.
struct BitWriter {
    std::string bytes;
    int used = 8;  // bits used in the last byte
    // Walks the low width bits of value from the highest down, so put(5, 4) writes 0101. Bits of
    // value above width are dropped, so callers must keep values within maxOf(width).
    void put(uint64_t value, int width) {
        for (int i = width - 1; i >= 0; i--) {
            // used starts at 8, which counts as a full byte, so the first put opens a byte.
            // bytes.back() below needs this, as the string may still be empty.
            if (used == 8) {
                bytes.push_back('\0');
                used = 0;
            }
            // The bit lands at 0x80 >> used: with three bits used, at 0x10. New bytes start at
            // zero, so zero bits need no write.
            if ((value >> i) & 1) bytes.back() = char(uint8_t(bytes.back()) | (0x80 >> used));
            used++;
        }
    }
    // Marks the last byte as full without adding one; its unused low bits stay zero, and calling
    // it twice changes nothing.
    void align() { used = 8; }
};

struct Vertex {
    uint32_t flag;
    uint64_t x, y;
    std::vector<uint64_t> comps;
};

// Writes each vertex as flag, x, y, then components, with no padding between the fields. With a
// 2-bit flag, 20-bit coordinates and three 5-bit components a vertex is 2 + 40 + 15 = 57 bits, so
// it fills 8 bytes and 7 bits are padding.
std::string pack(const std::vector<Vertex>& vs, int coord, int comp, int flag) {
    BitWriter w;
    for (const Vertex& v : vs) {
        w.align();
        w.put(v.flag, flag);
        w.put(v.x, coord);
        w.put(v.y, coord);
        for (uint64_t c : v.comps) w.put(c, comp);
    }
    return w.bytes;
}

// Builds a one-page document with the mesh as object 10. dict must leave out /ShadingType, which
// is added here.
std::string meshDoc(const std::string& dict, const std::string& data) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "");
    // Neither the page nor its content refers to this object; Read fetches it by number.
    b.objects[10] = PdfBuild::stream("/ShadingType 4 " + dict, data);
    return b.classic();
}

// Largest raw value of a field, 4095 for 12 bits. The 64-bit case is split off because shifting a
// 64-bit value by 64 is undefined.
uint64_t maxOf(int bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// Holds one page and one mesh at a time; Read replaces both, so pointers into the mesh don't
// outlive the next Read.
class MeshTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    DPGouraudShade* mesh = nullptr;
    void SetUp() override {
        DocFileTest::SetUp();
        mesh = gouraudShadeCreate();
        ASSERT_NE(mesh, nullptr);
    }
    void TearDown() override {
        gouraudShadeFree(mesh);
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // Reads the mesh of object 10; the dictionary's or the load's code.
    int Read(const std::string& pdf, const std::string& name = "mesh.pdf") {
        // The old page goes before Open brings in another document, and the pointer is cleared so
        // that an early return can't lead TearDown to free it twice.
        if (page) dpPageFree(page);
        page = nullptr;
        gouraudShadeFree(mesh);
        mesh = gouraudShadeCreate();
        // -1 marks a failure of the setup itself, which keeps it apart from the codes the tests
        // expect of the mesh functions.
        if (!Open(pdf, name)) return -1;
        page = dpDocGetPage(doc, 0);
        kvnErrorClear();  // each read starts clean
        DPObj* s = Get(10);
        if (!page || !s || s->type != DP_STREAM) return -1;
        // The dictionary comes first because the load works on the same mesh and unpacks by what
        // was read into it. A refusal here returns before any vertex is loaded.
        if (int rc = gouraudShadeReadDict(page, mesh, dpStreamGetDict(s->u.stream))) return rc;
        return gouraudShadeLoad(page, mesh, s->u.stream);
    }
};

TEST_F(MeshTest, EveryBitWidthDecodes) {
    struct Case {
        int coord, comp, flag, comps;
        const char* space;
    };
    const Case cases[] = {
        {8, 8, 8, 3, "/DeviceRGB"},    {16, 8, 8, 3, "/DeviceRGB"},  {32, 16, 8, 1, "/DeviceGray"},
        {24, 16, 8, 1, "/DeviceGray"}, {12, 12, 4, 3, "/DeviceRGB"}, {1, 1, 2, 1, "/DeviceGray"},
        {2, 4, 2, 4, "/DeviceCMYK"},   {4, 2, 4, 3, "/DeviceRGB"},   {20, 5, 2, 3, "/DeviceRGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("coord " + std::to_string(c.coord) + " comp " + std::to_string(c.comp) +
                     " flag " + std::to_string(c.flag));
        std::vector<Vertex> vs;
        // The largest raw values stand for the upper ends of the Decode ranges, so they are also
        // the divisors of the expected values below.
        const uint64_t cm = maxOf(c.coord), km = maxOf(c.comp);
        for (int i = 0; i < 6; i++) {
            // The flag is reduced to what its width can hold and then to 0..2; two bits give 0, 1,
            // 2, 0, 0, 1. x climbs from 0 to the maximum while y falls, so swapped coordinates
            // would show.
            Vertex v{uint32_t(i % (1 << c.flag) % 3),
                     (cm * uint64_t(i)) / 5,
                     cm - (cm * uint64_t(i)) / 5,
                     {}};
            // i + k reaches at most 5 + 3 = 8, so the value never exceeds km; the last CMYK
            // component of the last vertex hits it exactly.
            for (int k = 0; k < c.comps; k++) v.comps.push_back((km * uint64_t(i + k)) / 8);
            vs.push_back(v);
        }
        std::string decode = "0 612 0 792";
        for (int k = 0; k < c.comps; k++) decode += " 0 1";
        std::string dict = "/ColorSpace " + std::string(c.space) + " /BitsPerCoordinate " +
                           std::to_string(c.coord) + " /BitsPerComponent " +
                           std::to_string(c.comp) + " /BitsPerFlag " + std::to_string(c.flag) +
                           " /Decode [" + decode + "]";
        ASSERT_EQ(Read(meshDoc(dict, pack(vs, c.coord, c.comp, c.flag))), 0) << kvnErrorText();
        ASSERT_EQ(gouraudShadeGetCount(mesh), 6);
        for (int i = 0; i < 6; i++) {
            // 99 is no flag the test packs, so a flag left unwritten fails the comparison.
            uint32_t flag = 99;
            float x = 0, y = 0;
            DPColour col{};
            ASSERT_EQ(dpGouraudGetVertex(mesh, i, &flag, &x, &y, &col), 0);
            EXPECT_EQ(flag, vs[size_t(i)].flag);
            // Decode maps linearly: for 8 bits the second vertex has raw x 255 / 5 = 51, which
            // gives 612 * 51 / 255 = 122.4.
            EXPECT_NEAR(x, 612.0 * double(vs[size_t(i)].x) / double(cm), 0.01);
            EXPECT_NEAR(y, 792.0 * double(vs[size_t(i)].y) / double(cm), 0.01);
            ASSERT_EQ(col.count, c.comps);
            for (int k = 0; k < c.comps; k++)
                EXPECT_NEAR(col.comps[k], double(vs[size_t(i)].comps[size_t(k)]) / double(km),
                            1e-4);
        }
    }
}

TEST_F(MeshTest, EndOfData) {
    const std::string dict =
        "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 /Decode "
        "[0 612 0 792 0 1 0 1 0 1]";
    std::vector<Vertex> vs = {
        {0, 0, 0, {255, 0, 0}}, {0, 65535, 0, {0, 255, 0}}, {0, 0, 65535, {0, 0, 255}}};
    // A vertex takes 1 + 2 + 2 + 3 = 8 bytes here, so the data are 24 bytes long.
    std::string data = pack(vs, 16, 8, 8);
    // Ends exactly after a vertex: all of them, no error.
    ASSERT_EQ(Read(meshDoc(dict, data)), 0);
    EXPECT_EQ(gouraudShadeGetCount(mesh), 3);
    float x = 0, y = 0;
    DPColour c{};
    ASSERT_EQ(dpGouraudGetVertex(mesh, 1, nullptr, &x, &y, &c), 0);
    EXPECT_FLOAT_EQ(x, 612);
    EXPECT_NEAR(c.comps[1], 1.0, 1e-6);
    // Valid indexes run from 0 to count - 1, so 3 is the first one refused. The flag pointer may
    // be null in these calls.
    EXPECT_EQ(dpGouraudGetVertex(mesh, 3, nullptr, &x, &y, &c), KVN_ERR_RANGE);
    EXPECT_EQ(dpGouraudGetVertex(mesh, -1, nullptr, &x, &y, &c), KVN_ERR_RANGE);
    // Ends after the flag of a fourth vertex, or inside its colour: 11.
    EXPECT_EQ(Read(meshDoc(dict, data + std::string(1, '\0')), "b.pdf"), KVN_ERR_READ_FAILED);
    // The three whole vertices before the break are dropped too, not kept as a partial mesh.
    EXPECT_EQ(gouraudShadeGetCount(mesh), 0) << "nothing published";
    // Six bytes cover the flag, both coordinates and one of the three colour components.
    EXPECT_EQ(Read(meshDoc(dict, data + std::string(6, '\0')), "c.pdf"), KVN_ERR_READ_FAILED);
    // An empty stream is an empty mesh.
    EXPECT_EQ(Read(meshDoc(dict, ""), "d.pdf"), 0);
    EXPECT_EQ(gouraudShadeGetCount(mesh), 0);
}

TEST_F(MeshTest, FunctionGivesTheColours) {
    // One parameter per vertex, mapped by its Decode range, coloured by the
    // function; the parameter is kept.
    const std::string dict =
        "/ColorSpace /DeviceRGB /BitsPerCoordinate 24 /BitsPerComponent 16 /BitsPerFlag 8 "
        "/Decode [0 100 0 100 0 2] /Function << /FunctionType 2 /Domain [0 2] /C0 [0 0.5 0] /C1 [1 "
        "1 0] /N 1 >>";
    // Each vertex carries a single component although the space is RGB, and Decode has one pair
    // for it after the two coordinate pairs.
    std::vector<Vertex> vs = {{0, 0, 0, {0}}, {1, 0xFFFFFF, 0, {32768}}, {2, 0, 0xFFFFFF, {65535}}};
    ASSERT_EQ(Read(meshDoc(dict, pack(vs, 24, 16, 8))), 0) << kvnErrorText();
    ASSERT_EQ(gouraudShadeGetCount(mesh), 3);
    // Raw 32768 over 0..2 gives 32768 * 2 / 65535 = 1.0000153, just above the middle.
    const float want[3] = {0, 1.0000153f, 2};
    for (int i = 0; i < 3; i++) {
        const DPGouraudVertex& v = mesh->vertices[i];
        EXPECT_NEAR(v.t, want[i], 1e-4);
        // With N 1 the function is linear: red equals t and green is 0.5 + t / 2. At t = 2 that
        // makes 2 and 1.5, so results above 1 are expected unclamped.
        EXPECT_NEAR(v.colour.comps[0], want[i], 1e-4);
        EXPECT_NEAR(v.colour.comps[1], 0.5 + want[i] / 2, 1e-4);
        EXPECT_EQ(v.colour.count, 3);
    }
    EXPECT_EQ(mesh->vertices[1].flag, 1u);
}

TEST_F(MeshTest, Refusals) {
    // Five Decode pairs, for x, y and three components, so these cases differ from a valid
    // dictionary just in the entry they name.
    const std::string rest = " /ColorSpace /DeviceRGB /Decode [0 1 0 1 0 1 0 1 0 1]";
    struct Case {
        const char* name;
        std::string dict;
        int code;
    };
    // Decode needs four numbers plus two per component: ten for RGB, or six with a Function. The
    // short lists hold six and five.
    const Case cases[] = {
        {"coordinate of 33 bits", "/BitsPerCoordinate 33 /BitsPerComponent 8 /BitsPerFlag 8" + rest,
         15},
        {"component of 17 bits", "/BitsPerCoordinate 8 /BitsPerComponent 17 /BitsPerFlag 8" + rest,
         15},
        {"flag of 3 bits", "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 3" + rest, 15},
        {"short Decode",
         "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /ColorSpace /DeviceRGB /Decode "
         "[0 1 0 1 0 1]",
         15},
        {"short Decode with a Function",
         "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /ColorSpace /DeviceRGB /Decode "
         "[0 1 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>",
         15},
        {"no colour space",
         "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1]", 3},
        {"no Decode",
         "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /ColorSpace /DeviceRGB", 34},
        {"no BitsPerFlag", "/BitsPerCoordinate 8 /BitsPerComponent 8" + rest, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(meshDoc(c.dict, "\0\0\0\0\0\0"), std::string(c.name) + ".pdf"), c.code);
    }
    // page and mesh are still those of the last case; a null dictionary and a null stream give the
    // same code as a bad width.
    EXPECT_EQ(gouraudShadeReadDict(page, mesh, nullptr), 15);
    EXPECT_EQ(gouraudShadeLoad(page, mesh, nullptr), 15);
}

TEST_F(MeshTest, ClaimBeyondTheDataEndsAtTheData) {
    // The stream says it holds ten million vertices' worth of bytes; its
    // data end after two vertices.
    const std::string dict =
        "/ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode "
        "[0 1 0 1 0 1]";
    std::vector<Vertex> vs = {{0, 1, 2, {3}}, {0, 4, 5, {6}}};
    std::string pdf = meshDoc(dict, pack(vs, 8, 8, 8));
    // Two vertices of four one-byte fields make the 8 bytes looked for here; the new length claims
    // 40000000 / 4 = ten million vertices.
    size_t at = pdf.find("/Length 8");
    ASSERT_NE(at, std::string::npos);
    pdf.replace(at, 9, "/Length 40000000");
    int rc = Read(pdf);
    // What lies after the data (the end of the file) is no vertex of it: the
    // read ends there, cut short or complete, without reading far.
    EXPECT_TRUE(rc == 0 || rc == KVN_ERR_READ_FAILED) << rc;
    // A loose bound: 200 vertices are 800 bytes, room for the file's tail but far from the claimed
    // length.
    EXPECT_LE(gouraudShadeGetCount(mesh), 200);
}

}  // namespace
