// Damaged-file recovery: which lines define objects, which definition of a
// number wins, stream data, a table that outgrows the trailer's Size, and
// the per-document state the recovery leaves.
#include <string>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"

namespace {

class RepairTest : public DocFileTest {
protected:
    // Opens the file and runs the recovery on it.
    void OpenAndRepair(const std::string& bytes) {
        ASSERT_NE(Open(bytes), nullptr) << kvnErrorText();
        ASSERT_EQ(doc->noRepair, 0);
        EXPECT_EQ(dpXRefRepair(doc, doc->xref), 0);
    }
    // The integer under /V of the object, or -1.
    int Value(uint32_t number, uint32_t generation = 0) {
        DPObj* v = Get(number, generation);
        DPObj* n = v && v->type == DP_DICT ? dpDictGet(v->u.dict, "V", DP_INT) : nullptr;
        return n ? n->u.i : -1;
    }
    bool InUse(uint32_t number) {
        DPXRefEntry* e = dpXRefFindEntry(doc, number);
        return e && e->inUse;
    }
};

PdfBuild base() { return onePage(); }

TEST_F(RepairTest, ObjectDefinitionLines) {
    PdfBuild b = base();
    b.objects[4] = "<< /V 4 >>\nendobj\n12 0 obj<</V 12>>endobj\n13 0 endobj\n0000000016 00000 n\n"
                   "14\t0 obj\n<< /V 14 >>\n15  0  obj << /V 15 >>\nendobj\n16 0 obj";
    OpenAndRepair(b.classic());
    EXPECT_EQ(Value(12), 12);
    EXPECT_EQ(Value(15), 15);
    EXPECT_FALSE(InUse(13));
    EXPECT_FALSE(InUse(14));
    EXPECT_FALSE(InUse(16 * 1000));
    EXPECT_EQ(doc->classicOutput, 1);
    // The recovery runs once per document.
    doc->noRepair = 1;
    EXPECT_EQ(dpXRefRepair(doc, doc->xref), 0);
}

TEST_F(RepairTest, WhichDefinitionWins) {
    PdfBuild b = base();
    // 5: defined twice, the later wins; 6: a later lower generation loses.
    b.objects[4] = "<< /V 1 >>\nendobj\n6 1 obj << /V 61 >>";
    b.objects[5] = "<< /V 50 >>";
    b.objects[7] = "<< /V 7 >>\nendobj\n5 0 obj << /V 51 >>\nendobj\n6 0 obj << /V 60 >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    // A copy loaded from the place the table gave is read again afterwards.
    EXPECT_EQ(Value(5), 50);
    EXPECT_EQ(dpXRefRepair(doc, doc->xref), 0);
    EXPECT_EQ(Value(5), 51);
    EXPECT_EQ(Value(6, 1), 61);
    EXPECT_EQ(Value(6, 0), -1);
    EXPECT_EQ(Value(4), 1);
}

TEST_F(RepairTest, StreamDataAreNoDefinitions) {
    PdfBuild b = base();
    b.objects[4] = PdfBuild::stream("", "9 0 obj\n<< /V 9 >>\nendobj\n");
    b.objects[5] = "<< /V 5 >>";
    OpenAndRepair(b.classic());
    EXPECT_FALSE(InUse(9));
    EXPECT_EQ(Value(5), 5);
}

TEST_F(RepairTest, TableOutgrowsTheTrailerSize) {
    PdfBuild b = base();
    std::string extra;
    for (int n = 10; n < 700; n++) extra += std::to_string(n) + " 0 obj << /V " + std::to_string(n) + " >>\nendobj\n";
    b.objects[4] = "<< /V 4 >>\nendobj\n" + extra + "8 0 obj null";
    std::string pdf = b.table(b.body(), "/Root 1 0 R");
    // The trailer claims one object only.
    size_t size = pdf.find("/Size ");
    pdf.replace(size, pdf.find(' ', size + 6) - size, "/Size 1");
    OpenAndRepair(pdf);
    EXPECT_EQ(Value(10), 10);
    EXPECT_EQ(Value(699), 699);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(RepairTest, DamagedTableOpensThroughRecovery) {
    PdfBuild b = base();
    b.objects[4] = "<< /V 4 >>";
    std::string body = b.body();
    // Every offset of the table points one object too far.
    auto good = b.offsets;
    for (int n = 1; n <= 4; n++) b.offsets[n] = good[n % 4 + 1];
    ASSERT_NE(Open("junk\n" + b.table(body, "/Root 1 0 R")), nullptr) << kvnErrorText();
    EXPECT_EQ(doc->noRepair, 1);
    EXPECT_EQ(doc->headerOffset, 0);
    EXPECT_EQ(doc->pageCount, 1);
    EXPECT_EQ(Value(4), 4);
}

}  // namespace
