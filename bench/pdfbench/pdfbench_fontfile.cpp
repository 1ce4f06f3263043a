// "pdfbench fontfile PATH" reads a TrueType or OpenType font file with the
// engine's readers and prints
//   full=FULL family=FAMILY sub=SUB symbolic=S glyphs=G
// then "map U+XXXX GID" for U+0020 to U+024F (GID 0 when the cmap has
// none) and "name GID NAME" for each glyph that has a name (post names of a
// TrueType font, charset names of a CFF one). It exits 1 when the file
// cannot be read.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

int runFontFile(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    const char* path = a.args[0];
    KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
    if (!buf || kvnBufferLoadFile(buf.get(), path) || buf->length < 4) {
        fprintf(stderr, "%s: cannot read\n", path);
        return 1;
    }
    const uint8_t* data = buf->data;
    size_t length = size_t(buf->length);
    bool otto = memcmp(data, "OTTO", 4) == 0;
    DPTTNames names;
    int err = dpTrueTypeReadNames(data, length, 4, path, otto, &names);
    DPTrueTypeData* tt = dpTrueTypeParse(data, length, nullptr);
    KVN_ON_EXIT { dpTrueTypeDataFree(tt); };
    if (err || !tt) {
        fprintf(stderr, "%s: error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    DPDOC* doc = nullptr;
    DPCFFData* cff = nullptr;
    if (otto) {
        doc = dpDocNew();
        cff = doc ? dpCFFParse(doc, data, length, nullptr) : nullptr;
        if (!cff) {
            fprintf(stderr, "%s: CFF error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
            if (doc) dpDocFree(doc);
            return 1;
        }
    }
    int32_t glyphs = cff ? cff->glyphCount : tt->glyphCount;
    printf("full=%s family=%s sub=%s symbolic=%d glyphs=%d\n", names.full.c_str(),
           names.family.c_str(), names.sub.c_str(), names.symbolic, int(glyphs));
    for (int u = 0x20; u <= 0x24F; u++)
        printf("map U+%04X %d\n", u, std::max(dpTrueTypeCmapLookup(tt, u), 0));
    for (int32_t g = 0; g < glyphs; g++) {
        const char* name = cff ? dpType1CGlyphName(cff, g) : dpTrueTypeGlyphName(tt, g);
        if (name) printf("name %d %s\n", int(g), name);
    }
    dpCFFDataFree(cff);
    if (doc) dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("fontfile", "fontfile PATH", runFontFile);
