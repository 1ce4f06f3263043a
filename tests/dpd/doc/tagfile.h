// A tagged two-page file made by test code: a RoleMap (Heading to H1, a
// class name to TD), a Table of TR and TD elements, Layout attributes of
// elements and classes, a ParentTree over both pages and a kid given as a
// marked-content reference.
#pragma once

#include <string>

#include "tests/dpd/pdfbuild.h"

// Builds two small PDF files as strings: PdfBuild's objects map is filled by object number and
// classic() turns it into the file. Page content carries marked-content ids, structure elements
// claim those ids through /K, and the ParentTree leads back from a page's /StructParents number
// and an id to the element. In taggedFile the three agree, so changing an id means changing the
// content stream, the element and the ParentTree together. damagedTaggedFile breaks these links
// and adds loops and depth instead.
inline std::string taggedFile() {
    PdfBuild b;
    b.objects[1] =
        "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
    const char* res =
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    b.objects[3] = std::string(
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                       "/StructParents 0 ") +
                   res + " >>";
    // The ids 0 to 5 are also positions in the ParentTree array for key 0, so their order here
    // must match object 12.
    b.objects[4] =
        PdfBuild::stream("",
                         "BT /F1 12 Tf 20 260 Td /Heading <</MCID 0>> BDC (Annual report) Tj EMC\n"
                         "0 -20 Td /P <</MCID 1>> BDC (First paragraph.) Tj EMC\n"
                         "0 -20 Td /TD <</MCID 2>> BDC (North) Tj EMC\n"
                         "0 -20 Td /TD <</MCID 3>> BDC (42) Tj EMC\n"
                         "0 -20 Td /TD <</MCID 4>> BDC (South) Tj EMC\n"
                         "0 -20 Td /TD <</MCID 5>> BDC (17) Tj EMC ET");
    b.objects[5] = std::string(
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R "
                       "/StructParents 1 ") +
                   res + " >>";
    b.objects[6] =
        PdfBuild::stream("",
                         "BT /F1 12 Tf 20 260 Td /P <</MCID 0>> BDC (Second page, right.) Tj EMC\n"
                         "0 -20 Td /Span <</MCID 1>> BDC (continued) Tj EMC ET");
    // The RoleMap gives /Figures the role TD, so the second table row still has two cells although
    // object 22 is not written as one. The class /right takes effect through the /C entry of
    // object 20.
    b.objects[10] =
        "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 12 0 R"
        " /RoleMap << /Heading /H1 /Figures /TD >>"
        " /ClassMap << /right << /O /Layout /SpaceBefore 6 /TextAlign /End >> >> >>";
    b.objects[11] =
        "<< /Type /StructElem /S /Document /P 10 0 R /K [13 0 R 14 0 R 15 0 R 20 0 R] >>";
    // The number before an inner array is a page's /StructParents, and the position inside is the
    // MCID. On the first page MCID 3 leads to object 19. Both ids of the second page lead to
    // object 20. The table and its rows (15 to 17) hold no marked content of their own and so do
    // not appear.
    b.objects[12] = "<< /Nums [0 [13 0 R 14 0 R 18 0 R 19 0 R 21 0 R 22 0 R] 1 [20 0 R 20 0 R]] >>";
    b.objects[13] =
        "<< /Type /StructElem /S /Heading /P 11 0 R /Pg 3 0 R /K 0"
        " /A << /O /Layout /SpaceAfter 4.5 /TextAlign /Center >> >>";
    b.objects[14] = "<< /Type /StructElem /S /P /P 11 0 R /Pg 3 0 R /K [1] >>";
    b.objects[15] = "<< /Type /StructElem /S /Table /P 11 0 R /K [16 0 R 17 0 R] >>";
    b.objects[16] = "<< /Type /StructElem /S /TR /P 15 0 R /K [18 0 R 19 0 R] >>";
    b.objects[17] = "<< /Type /StructElem /S /TR /P 15 0 R /K [21 0 R 22 0 R] >>";
    b.objects[18] = "<< /Type /StructElem /S /TD /P 16 0 R /Pg 3 0 R /K 2 >>";
    b.objects[19] =
        "<< /Type /StructElem /S /TD /P 16 0 R /Pg 3 0 R /K 3"
        " /A << /O /Table /ColSpan 1 /RowSpan 1 >> >>";
    // The kids come in two forms: the bare 0 takes its page from the element's /Pg, while the /MCR
    // dictionary names its page itself.
    b.objects[20] =
        "<< /Type /StructElem /S /P /C /right /P 11 0 R /Pg 5 0 R"
        " /K [0 << /Type /MCR /Pg 5 0 R /MCID 1 >>] >>";
    b.objects[21] = "<< /Type /StructElem /S /TD /P 17 0 R /Pg 3 0 R /K 4 >>";
    b.objects[22] = "<< /Type /StructElem /S /Figures /P 17 0 R /Pg 3 0 R /K 5 >>";
    return b.classic();
}

// A one-page file whose structure is damaged: elements whose K and P loop,
// a RoleMap that loops, MCIDs the ParentTree lacks, and below them a chain
// of `depth` elements each the only kid of the one before.
inline std::string damagedTaggedFile(int depth) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /StructParents 0"
        " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> "
        ">>";
    // The ParentTree array below has one entry, so of these ids just 0 can be found: 5 lies past
    // its end, -1 is negative and 2147483647 is the largest 32-bit int, where adding one would
    // overflow.
    b.objects[4] = PdfBuild::stream(
        "",
        "BT /F1 9 Tf 10 150 Td /P <</MCID 0>> BDC (loop) Tj EMC /P <</MCID 5>> BDC (far) Tj EMC"
        " /P <</MCID -1>> BDC (none) Tj EMC /P <</MCID 2147483647>> BDC (huge) Tj EMC ET");
    // Following /A gives /B and then /A again, so a role search without a limit would not end. The
    // root's kids are the looping pair (11) and the head of the chain (13).
    b.objects[10] =
        "<< /Type /StructTreeRoot /K [11 0 R 13 0 R] /ParentTree << /Nums [0 [12 0 R]] >>"
        " /RoleMap << /A /B /B /A >> >>";
    // Objects 11 and 12 name each other as both parent and kid, so a walk up and a walk down both
    // come back to where they began.
    b.objects[11] = "<< /Type /StructElem /S /A /P 12 0 R /Pg 3 0 R /K [12 0 R 5] >>";
    b.objects[12] = "<< /Type /StructElem /S /P /P 11 0 R /Pg 3 0 R /K [11 0 R 0 2147483647] >>";
    // Element i is object 13 + i. With depth 3, object 13 has parent 10 and kid 14, object 14 has
    // parent 13 and kid 15, and object 15 has parent 14 and holds MCID 0. With depth 0 nothing is
    // added, and the root's reference to object 13 leads to no object.
    for (int i = 0; i < depth; i++)
        b.objects[13 + i] = "<< /Type /StructElem /S /Div /P " + std::to_string(i ? 12 + i : 10) +
                            " 0 R /Pg 3 0 R /K [" +
                            (i + 1 < depth ? std::to_string(14 + i) + " 0 R" : std::string("0")) +
                            "] >>";
    return b.classic();
}
