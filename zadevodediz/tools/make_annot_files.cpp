// make_annot_files RESOURCES: writes the drawings that annotations without an
// appearance stream are drawn from, with our own writer:
// RESOURCES/fonts/icons/<Name>.pdf and <Name>Down.pdf for each icon name (a
// vector drawing whose pure yellow parts take the annotation's colour) and
// RESOURCES/stamps-EN/<Name>.pdf for each stamp name (the words framed, in a
// built-in font). The build runs it so that they lie beside the program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "dpd/annot/dpannoticon.h"
#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

namespace {

// One icon: its page size (the size annotation records give the icon) and
// its content. Yellow (1 1 0) marks what the annotation's colour paints.
struct Icon {
    // Has to equal the engine's name at the same index, since writeIcons compares the two; it also
    // becomes the file name, as in Note.pdf and NoteDown.pdf.
    const char* name;
    float width, height;
    // Page content operators, written to the page as they stand. Each drawing ends in a newline so
    // that downContent can append further operators without running two tokens together.
    const char* content;
};

// Kept in the order of the engine's icon names, because writeIcons pairs the two by index.
// Outlines sit on half units so that a 1-wide line stays inside the page: in Note, the edge from
// 0.5 to 17.5 paints 0 to 18, the full width.
const Icon kIcons[] = {
    {"Note", 18, 20,
     "1 1 0 rg 0 G 1 w 1 j\n"
     "0.5 0.5 m 17.5 0.5 l 17.5 14.5 l 12.5 19.5 l 0.5 19.5 l h B\n"
     "12.5 19.5 m 12.5 14.5 l 17.5 14.5 l S\n"
     "3.5 11.5 m 14.5 11.5 l 3.5 8.5 m 14.5 8.5 l 3.5 5.5 m 11.5 5.5 l S\n"},
    {"Comment", 19, 20,
     "1 1 0 rg 0 G 1 w 1 j\n"
     "0.5 19.5 m 18.5 19.5 l 18.5 6.5 l 9 6.5 l 3.5 0.5 l 5 6.5 l 0.5 6.5 l h B\n"
     "3.5 15.5 m 15.5 15.5 l 3.5 12.5 m 15.5 12.5 l 3.5 9.5 m 11.5 9.5 l S\n"},
    {"Help", 21, 23,
     "1 1 0 rg 0 G 1 w 1 j\n"
     "20.5 11.5 m 20.5 17.023 16.023 21.5 10.5 21.5 c 4.977 21.5 0.5 17.023 0.5 11.5 c\n"
     "0.5 5.977 4.977 1.5 10.5 1.5 c 16.023 1.5 20.5 5.977 20.5 11.5 c h B\n"
     "2 w 7 15 m 7 18.5 14 18.5 14 15 c 14 12.5 10.5 12.5 10.5 10 c 10.5 8.5 l S\n"
     "0 g 9.5 4 2 2 re f\n"},
    {"Insert", 12, 13,
     "1 1 0 rg 0 G 1 w 1 j\n"
     "0.5 0.5 m 6 12.5 l 11.5 0.5 l h B\n"},
    {"Key", 25, 13,
     "1 1 0 rg 0 G 1 w 1 j\n"
     "11 5 13.5 3 re B 18 2 2 3 re B 22 2 2.5 3 re B\n"
     "12.5 6.5 m 12.5 9.814 9.814 12.5 6.5 12.5 c 3.186 12.5 0.5 9.814 0.5 6.5 c\n"
     "0.5 3.186 3.186 0.5 6.5 0.5 c 9.814 0.5 12.5 3.186 12.5 6.5 c h B\n"
     "0 g 6 6.5 m 6 7.328 5.328 8 4.5 8 c 3.672 8 3 7.328 3 6.5 c\n"
     "3 5.672 3.672 5 4.5 5 c 5.328 5 6 5.672 6 6.5 c h f\n"},
    {"NewParagraph", 21, 24,
     "1 1 0 rg 0 G 1 w 1 j\n"
     "10.5 23.5 m 20.5 13.5 l 0.5 13.5 l h B\n"
     "1.5 w 2.5 1 m 2.5 11 l 8.5 1 l 8.5 11 l S\n"
     "12 1 m 12 11 l 15.5 11 l 18.5 11 18.5 6 15.5 6 c 12 6 l S\n"},
    {"Paragraph", 21, 24,
     "1 1 0 rg 0 G 1 w 1 j\n"
     "20.5 12 m 20.5 17.523 16.023 22 10.5 22 c 4.977 22 0.5 17.523 0.5 12 c\n"
     "0.5 6.477 4.977 2 10.5 2 c 16.023 2 20.5 6.477 20.5 12 c h B\n"
     "0 g 10 18 m 7.5 18 6 16.5 6 15 c 6 13.5 7.5 12 10 12 c h f\n"
     "1.5 w 10 18 m 10 6 l 13 18 m 13 6 l 9.5 18 m 14.5 18 l S\n"},
};

// The pressed (down) form: the same drawing under a grey shadow frame.
std::string downContent(const Icon& icon) {
    // The 2-wide line is centred on a rectangle inset by 1, so it fills the outer 2 units and is
    // not cut at the page edge. Note, 18 by 20, gets "1 1 16.00 18.00 re".
    char frame[160];
    snprintf(frame, sizeof frame, "q 0.6 G 2 w 1 1 %.2f %.2f re S Q\n", icon.width - 2,
             icon.height - 2);
    // Appended last, so the frame paints over the drawing's border; q and Q keep its grey and line
    // width to itself.
    return std::string(icon.content) + frame;
}

// Advance widths (1/1000 em) of the built-in bold sans-serif for the
// characters stamps use: A to Z and the space.
const int kBoldWidths[26] = {722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833,
                             722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611};
// textWidth also uses this for any character outside A to Z.
constexpr int kSpaceWidth = 278;
constexpr float kStampSize = 24;  // text size
constexpr float kStampPadX = 12, kStampPadY = 9;
// Height of a capital as a fraction of the text size; stamps hold capitals without descenders
// below the baseline padding, so this sets the page height.
constexpr float kCapHeight = 0.72f;

// "ForPublicRelease" -> "FOR PUBLIC RELEASE".
std::string stampWords(const char* name) {
    std::string out;
    for (const char* p = name; *p; p++) {
        // A space goes in only where a capital follows a small letter, so a run of capitals stays
        // together. Testing p != name first keeps p[-1] from reading before the string.
        if (p != name && *p >= 'A' && *p <= 'Z' && p[-1] >= 'a' && p[-1] <= 'z') out += ' ';
        out += char(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
    }
    return out;
}

// Expects the output of stampWords, as small letters would be measured as spaces. "SOLD" is 667 +
// 778 + 611 + 722 = 2778 units, which at size 24 gives 66.67.
float textWidth(const std::string& words) {
    int units = 0;
    for (char c : words) units += c >= 'A' && c <= 'Z' ? kBoldWidths[c - 'A'] : kSpaceWidth;
    return float(units) * kStampSize / 1000;
}

// Refusals in red, approvals in green, the rest in blue.
const char* stampColour(const char* name) {
    // Whole names are compared, so "NotApproved" does not match "Approved" in the green list. A
    // name in neither list turns blue.
    static const char* const kRed[] = {
        "NotApproved",  "Rejected",           "Void", "Expired", "TopSecret",
        "Confidential", "NotForPublicRelease"};
    static const char* const kGreen[] = {"Approved", "Accepted", "Completed", "Final", "Sold"};
    for (const char* n : kRed)
        if (strcmp(n, name) == 0) return "0.8 0 0";
    for (const char* n : kGreen)
        if (strcmp(n, name) == 0) return "0 0.5 0";
    return "0 0 0.7";
}

// One page of the size with the content (and resources when given) written
// to the path. 0 or the error code.
int writeDrawing(const char* path, float width, float height, const std::string& content,
                 bool withFont) {
    // From here each step runs only while rc is 0. The first failure is thus the one kept, and
    // every path reaches the report and the dpDocFree at the end.
    DPDOC* doc = dpDocNew();
    if (!doc) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = dpDocAppendNewPages(doc, 1, width, height);
    DPDict* page = rc ? nullptr : dpDocGetPageDict(doc, 0);
    if (!rc && !page) rc = kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    char temp[KVN_PATH_SIZE] = {};
    if (!rc && (rc = kvnTempFile(temp)) != 0)
        rc = KVN_FAIL(KVN_ERR_CREATE_FAILED, "temporary file");
    if (!rc) {
        FILE* f = fopen(temp, "wb");
        bool written = f && fwrite(content.data(), 1, content.size(), f) == content.size();
        // Buffered bytes may only reach the disk at the close, so a failed close counts as a
        // failed write.
        if (f && fclose(f) != 0) written = false;
        if (!written) rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "%s: %s", temp, strerror(errno));
    }
    DPStream* stream =
        rc ? nullptr : _compressFile(doc, temp, sizeof temp, nullptr, "make_annot_files");
    // Comes before the stream check, so the document is given the temporary file even when no
    // stream was made from it.
    if (!rc && dpDocAddTempFile(doc, temp)) rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!rc && !stream) rc = kvnErrorOr(KVN_ERR_WRITE_FAILED);
    if (!rc) rc = dpDictPutRef(page, "Contents", dpStreamGetId(stream));
    if (!rc && withFont) {
        // Into the page's own Resources, which the writer keeps.
        DPDict* resources = dpDictValueDict(page, "Resources");
        // A failure at any link leaves font null, so the single test below covers all three
        // dictionaries.
        DPDict* fonts = resources ? dpDictCreate(doc) : nullptr;
        DPDict* font = fonts ? dpDictCreate(doc) : nullptr;
        if (!font) rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (!rc) rc = dpDictPutNameStr(font, "Type", "Font");
        if (!rc) rc = dpDictPutNameStr(font, "Subtype", "Type1");
        // One of the standard PDF fonts, so no font file or widths are embedded; kBoldWidths has
        // to agree with it.
        if (!rc) rc = dpDictPutNameStr(font, "BaseFont", "Helvetica-Bold");
        if (!rc) rc = dpDictPutNameStr(font, "Encoding", "WinAnsiEncoding");
        // F1 is the name the Tf operator in writeStamps selects; change both together.
        if (!rc) rc = dpDictPutDict(fonts, "F1", font);
        if (!rc) rc = dpDictPutDict(resources, "Font", fonts);
    }
    if (!rc) rc = dpDocSerialise(path, doc, 0, 0, 0, 0, nullptr, 0);
    if (rc) fprintf(stderr, "make_annot_files: %s: %d %s\n", path, rc, kvnErrorText());
    dpDocFree(doc);
    return rc;
}

// An existing folder counts as success, so the tool can be run again. Parents are not created: the
// caller has to make them first.
int makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
    fprintf(stderr, "make_annot_files: %s: %s\n", path.c_str(), strerror(errno));
    return 1;
}

// Equal counts are required before the loop, which keeps kIcons[i] within the table.
int writeIcons(const std::string& dir) {
    // The drawings follow the engine's table of icon names.
    if (int(sizeof kIcons / sizeof kIcons[0]) != dpAnnotIconNameCount()) return 1;
    for (int32_t i = 0; i < dpAnnotIconNameCount(); i++) {
        const Icon& icon = kIcons[i];
        if (strcmp(icon.name, dpAnnotIconNameAt(i)) != 0) {
            fprintf(stderr, "make_annot_files: no drawing for icon %s\n", dpAnnotIconNameAt(i));
            return 1;
        }
        const std::string base = dir + "/" + icon.name;
        if (writeDrawing((base + ".pdf").c_str(), icon.width, icon.height, icon.content, false) ||
            writeDrawing((base + "Down.pdf").c_str(), icon.width, icon.height, downContent(icon),
                         false))
            return 1;
    }
    return 0;
}

int writeStamps(const std::string& dir) {
    for (int32_t i = 0; i < dpAnnotStampNameCount(); i++) {
        const char* name = dpAnnotStampNameAt(i);
        const std::string words = stampWords(name);
        const float width = textWidth(words) + 2 * kStampPadX;
        // 24 * 0.72 + 2 * 9 = 35.28 for every stamp; only the width varies with the words.
        const float height = kStampSize * kCapHeight + 2 * kStampPadY;
        const char* rgb = stampColour(name);
        char content[512];
        // One colour serves the frame (RG) and the words (rg). The words go between parentheses
        // unescaped, so stamp names must hold no parenthesis or backslash.
        snprintf(content, sizeof content,
                 "q %s RG %s rg 2 w 1 j 1 1 %.2f %.2f re S\n"
                 "BT /F1 %.0f Tf %.2f %.2f Td (%s) Tj ET Q\n",
                 rgb, rgb, width - 2, height - 2, kStampSize, kStampPadX, kStampPadY,
                 words.c_str());
        if (writeDrawing((dir + "/" + name + ".pdf").c_str(), width, height, content, true))
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_annot_files RESOURCES\n");
        return 2;
    }
    // The two report differently: kvnInit gives zero on failure, dpdInit gives non-zero.
    if (!kvnInit(nullptr) || dpdInit() != 0) {
        fprintf(stderr, "start-up failed: %s\n", kvnErrorText());
        return 1;
    }
    const std::string root = argv[1];
    const std::string icons = root + "/fonts/icons", stamps = root + "/stamps-EN";
    // Stops at the first failure. The order matters: fonts must exist before fonts/icons, and each
    // folder before its drawings. RESOURCES itself has to exist already.
    int rc = makeDir(root + "/fonts") || makeDir(icons) || makeDir(stamps) || writeIcons(icons) ||
             writeStamps(stamps);
    // Reached after failures too, and in the reverse order of start-up.
    dpdFree();
    kvnTerm();
    return rc ? 1 : 0;
}
