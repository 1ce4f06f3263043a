// "pdfbench cidcff [--password PW] FILE OBJ OUT [--codes HEX,...]" rewrites
// the FontFile3 program of the font dictionary OBJ of FILE as a CID-keyed
// CFF program (for the codes given, else every code the font shows) and
// writes it to OUT. Prints what the new program holds:
//   cids=C1,C2,... charset=FIRST+LEFT,... fdselect=BYTES glyphs=N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dptype1cid.h"
#include "dpd/font/program/dptype1cload.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Reads comma-separated hex numbers, so "41,1F" gives 65 and 31. A value outside 0 to FFFF, a word
// that is not hex or any separator but a comma fails the whole list, and so does an empty text; a
// comma at the very end is accepted. On failure out may already hold the codes read before the bad
// one.
bool parseCodes(const char* text, std::vector<int32_t>* out) {
    for (const char* p = text; *p;) {
        char* end = nullptr;
        long v = strtol(p, &end, 16);
        if (end == p || v < 0 || v > 0xFFFF) return false;
        out->push_back(int32_t(v));
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') return false;
    }
    return !out->empty();
}

// Answers -1 when the key is absent, which cannot be mistaken for an offset into the program.
int32_t topInt(DPDict* top, const char* key) {
    DPObj* v = dpDictValue(top, key);
    return v ? dpObjGetInt(v) : -1;
}

int runCidCff(PbArgs& a) {
    const char* codesText = a.takeOption("--codes");
    if (a.args.size() != 3) return 2;
    std::vector<int32_t> codes;
    if (codesText && !parseCodes(codesText, &codes)) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    // Runs on every return below. The read-back font is declared later, so it is destroyed before
    // the document is freed.
    KVN_ON_EXIT { dpDocFree(doc); };
    // Prints the pending engine error, so it has to be called before anything clears or replaces
    // that error.
    auto fail = [&] {
        printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    };
    // The object is looked up with generation 0; a word that is no number becomes object 0 through
    // atoi.
    DPDict* dict = dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(uint32_t(atoi(a.args[1])), 0)));
    DPFont* font = dict ? dpFontLoadFromDict(doc, dict) : nullptr;
    if (!font) return fail();
    dpFontLoadRawFont(font, nullptr);
    kvnErrorClear();  // a font without a loadable raw font is still converted
    DPDict* descriptor = dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor"));
    DPObj* ff = descriptor ? dpDocDictValue(doc, descriptor, "FontFile3") : nullptr;
    if (!ff || ff->type != DP_STREAM) {
        printf("error=no FontFile3\n");
        return 1;
    }
    // Stays 1 unless the conversion writes another value through the pointer; printed last as
    // scale=.
    double scale = 1;
    DPStream* s =
        dpFontConvertToType1CID(doc, font, ff->u.stream, nullptr, nullptr, nullptr, &scale,
                                codes.empty() ? nullptr : codes.data(), int32_t(codes.size()), 0);
    std::vector<uint8_t> bytes;
    if (!s || !dpFontStreamBytes(s, &bytes)) return fail();
    FILE* f = fopen(a.args[2], "wb");
    // The result of fclose counts too, since buffered bytes may reach the disk only then.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        printf("error=cannot write %s\n", a.args[2]);
        return 1;
    }
    // The listing comes from parsing the new bytes again, so it shows what a loader finds in them.
    KVNOwned<DPType1cFont, dpType1cFontFree> back(
        dpType1cLoadFontData(doc, bytes.data(), bytes.size(), "x", nullptr));
    if (!back) return fail();
    std::string cids, ranges;
    for (int32_t cid : back->charset) cids += (cids.empty() ? "" : ",") + std::to_string(cid);
    // Glyph 0 is .notdef, which a CFF charset leaves out, so runs start at glyph 1. Each run
    // prints its first CID and how many follow it: 0,5,6,7,10 gives 5+2,10+0.
    for (size_t g = 1; g < back->charset.size();) {
        size_t h = g;
        while (h + 1 < back->charset.size() && back->charset[h + 1] == back->charset[h] + 1) h++;
        ranges += (ranges.empty() ? "" : ",") + std::to_string(back->charset[g]) + "+" +
                  std::to_string(h - g);
        g = h + 1;
    }
    // The difference of the two offsets is the size of FDSelect only where CharStrings directly
    // follows it: 900 and 905 give 5.
    int32_t fdSelect = topInt(back->top, "FDSelect"),
            charStrings = topInt(back->top, "CharStrings");
    printf("cids=%s charset=%s fdselect=%d glyphs=%d scale=%g\n", cids.c_str(), ranges.c_str(),
           int(charStrings - fdSelect), int(back->glyphCount), scale);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("cidcff", "cidcff [--password PW] FILE OBJ OUT [--codes HEX,...]", runCidCff);
