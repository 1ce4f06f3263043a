// "pdfbench embedfont [--font-path DIR] [--simple] IN OUT FACE TEXT" loads
// the installed face FACE as a new embedded font of IN (a Type 0 font with
// Identity-H, or a simple font with --simple), adds it to page 1's fonts,
// appends a content stream showing TEXT at (72, 700) in 24 pt with the codes
// the font gives for its characters, and saves OUT. Prints
//   font NAME obj=N subtype=S codes=C1,C2,...   (hex, one per character)
//   time load=SECONDS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

namespace {

// Adds a newly loaded font to the first page of a document and shows a text in it, to exercise
// font embedding from loading to saving. The text is turned into the font's own codes, which
// become the hex string of a small content stream; the font goes into the page's resources as
// FEmb, the name that stream selects. Missing Resources and Font dictionaries are created on the
// way, while existing ones are reused. The font has to be loaded first, because its kind decides
// how wide each code is written.
DPDict* dictEntry(DPDOC* doc, DPDict* parent, const char* key) {
    if (DPDict* d = dpObjAsDict(dpDocDictValue(doc, parent, key))) return d;
    DPDict* d = dpDictCreate(doc);
    if (!d || dpDictPutDict(parent, key, d)) return nullptr;
    return d;
}

// A new content stream holding the text, appended to the page's Contents.
int appendContent(DPDOC* doc, DPDict* page, const std::string& text) {
    char path[KVN_PATH_SIZE];
    if (int err = kvnTempFile(path)) return err;
    // The file is handed to the document's list before it is opened, so the early returns below
    // need no cleanup of their own.
    dpDocAddTempFile(doc, path);
    FILE* f = fopen(path, "wb");
    if (!f) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
    bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is tested first so that the file is closed even after a short write, and because
    // buffered bytes may fail to reach the disk only at that point.
    if (fclose(f) != 0 || !written)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", path);
    DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "pdfbench embedfont");
    // _compressFile gets the path buffer together with its size, so the buffer may name a
    // different file by now; it is registered again, and before the null test so that a failure is
    // covered too.
    dpDocAddTempFile(doc, path);
    if (!s) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    DPArray* all = dpArrayCreate(doc, 0);
    if (!all) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Both forms are needed: the resolved value shows whether Contents is an array, while a single
    // stream has to be appended as the reference itself.
    DPObj* old = dpDictRawValue(page, "Contents");
    DPObj* resolved = old ? dpDocResolve(doc, old) : nullptr;
    // The elements are copied one by one, so a reference to an array does not end up nested. [5 0
    // R 6 0 R] gains a third entry, a lone 5 0 R becomes a pair, and a page without Contents gets
    // just the new stream.
    if (resolved && resolved->type == DP_ARRAY) {
        for (int32_t i = 0; i < resolved->u.array->count; i++)
            if (dpArrayAppend(all, &resolved->u.array->vector[i]))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
    } else if (old && old->type == DP_REF) {
        if (dpArrayAppend(all, old)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPObj ref;
    if (dpArrayAppend(all, dpObjSetRef(dpStreamGetId(s), &ref)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    // Contents is replaced only once the array is complete, so a failed append leaves the page
    // with its old value.
    return dpDictPutValue(page, "Contents", dpObjSetArray(all, &v));
}

int runEmbedFont(PbArgs& a) {
    // The options are taken out before the count, which must see just IN, OUT, FACE and TEXT.
    const char* fontPath = a.takeOption("--font-path");
    bool simple = a.takeFlag("--simple");
    if (a.args.size() != 4) return 2;
    const char* in = a.args[0];
    const char* out = a.args[1];
    const char* face = a.args[2];
    const char* text = a.args[3];
    // Declared ahead of the exit handler that frees the document, so it is destroyed after the
    // document is gone.
    PbFontPath faces(fontPath);
    if (!faces.ok()) return 1;
    pbUseResourceCMaps();
    DPDOC* doc = pbOpenDoc(in, a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    // Only the font load is timed; opening and saving the document are left out.
    auto start = PbClock::now();
    DPFont* font = dpSystemFontLoadByName(nullptr, 0, doc, face, 1, simple ? 1 : 0);
    double seconds = pbSince(start);
    if (!font) {
        printf("none error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    // A CID font takes two-byte codes and a simple one single bytes, so code 2B is written as 002B
    // or 2B in the hex string.
    bool wide = (font->kind & DP_FONT_CID_MASK) != 0;
    KVNOwned<ichar, free> chars(utf8toistrAlloc(text));
    if (!chars) return 1;
    std::string hex, codes;
    for (const ichar* c = chars.get(); *c; c++) {
        // A negative result, no code for the character, is written as 0, which keeps one code per
        // character in both the stream and the printed list.
        int code = dpFontUnicodeToCode(font, *c, 0);
        char buf[16];
        snprintf(buf, sizeof buf, wide ? "%04X" : "%02X", code < 0 ? 0 : code);
        hex += buf;
        // The printed list has no padding: codes 24 and 25 in a CID font give 00240025 in the
        // stream and "24,25" here.
        snprintf(buf, sizeof buf, "%s%X", codes.empty() ? "" : ",", unsigned(code < 0 ? 0 : code));
        codes += buf;
    }
    DPDict* page = dpDocGetPageDict(doc, 0);
    DPDict* resources = page ? dictEntry(doc, page, "Resources") : nullptr;
    DPDict* fonts = resources ? dictEntry(doc, resources, "Font") : nullptr;
    // The order matters: the content selects FEmb, so it is appended only after the font stands in
    // the resources under that name.
    if (!fonts || dpDictPutRef(fonts, "FEmb", font->dict->id) ||
        appendContent(doc, page, "BT /FEmb 24 Tf 72 700 Td <" + hex + "> Tj ET\n")) {
        printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    char name[256] = {};
    dpFontGetName(font, name, sizeof name);
    const char* subtype = nullptr;
    if (DPObj* st = dpDictValue(font->dict, "Subtype"); st && st->type == DP_NAME)
        subtype = st->u.name->text;
    printf("font %s obj=%u subtype=%s codes=%s\n", name, unsigned(dpObjIdNumber(font->dict->id)),
           subtype ? subtype : "?", codes.c_str());
    printf("time load=%.6f\n", seconds);
    // The save comes after the report, so a failed save still leaves the font and time lines on
    // the output and shows in the exit status.
    if (pbSaveDoc(doc, out)) return 1;
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("embedfont", "embedfont [--font-path DIR] [--simple] IN OUT FACE TEXT",
                 runEmbedFont);
