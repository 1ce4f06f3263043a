// "pdfbench font-preview FONTFILE OUTDIR [--text T] [--width W]
// [--height H]" draws a specimen of the font file's face (the pangram, or
// T in UTF-8) on a scratch page of W x H points (default 400 x 100) and
// renders it as OUTDIR/NAME.png, NAME the face's name. Prints
// "preview=PATH" and, when the face lacks characters of the text,
// "missing=CHARS"; a failure prints "error=CODE message" and exits 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/page/dppagetree.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnplace.h"

namespace {

int fail() {
    printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
    return 1;
}

// The scratch document: a blank page of that size saved and opened again,
// as the server opens its new-document template (a document only made in
// memory has no store for the paragraph styles of new text).
DPDOC* openScratch(int32_t width, int32_t height) {
    char folder[] = "/tmp/pdfbench-preview-XXXXXX";
    if (!mkdtemp(folder)) {
        KVN_FAIL(KVN_ERR_CREATE_FAILED, "No folder for the scratch document");
        return nullptr;
    }
    const std::string path = std::string(folder) + "/scratch.pdf";
    KVN_ON_EXIT {
        unlink(path.c_str());
        rmdir(folder);
    };
    DPDOC* blank = dpDocNew();
    if (!blank) return nullptr;
    int rc = dpDocAppendNewPages(blank, 1, float(width), float(height));
    if (rc == 0) rc = dpDocSerialise(path.c_str(), blank, 0, 0, 0, 0, nullptr, 0);
    dpDocFree(blank);
    return rc ? nullptr : dpDocOpen(path.c_str(), nullptr, 0);
}

int fontPreviewCommand(PbArgs& args) {
    const char* text = args.takeOption("--text");
    const char* width = args.takeOption("--width");
    const char* height = args.takeOption("--height");
    if (args.args.size() != 2) return 2;
    const char* fontFile = args.args[0];
    const char* outDir = args.args[1];
    KVNFontPreview preview{};
    preview.width = width ? atoi(width) : 400;
    preview.height = height ? atoi(height) : 100;
    if (preview.width <= 0 || preview.height <= 0) return 2;
    if (size_t(snprintf(preview.output, sizeof preview.output, "%s", outDir)) >=
        sizeof preview.output)
        return 2;
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");

    // The face as the one entry of an installed-font list of its own.
    char *name = nullptr, *family = nullptr, *subFamily = nullptr;
    int32_t glyphs = 0;
    int isCFF = 0, symbolic = 0;
    if (dpFontFileReadInfo(fontFile, &name, &family, &subFamily, &glyphs, &isCFF, &symbolic, 0))
        return fail();
    KVN_ON_EXIT { free(name); };
    if (!name || !name[0]) {
        free(family);
        free(subFamily);
        printf("error=%d %s has no name\n", KVN_ERR_INVALID_DATA, fontFile);
        return 1;
    }
    DPFontList* list = dpFontListCreate(1);
    if (!list || dpFontListAddEntry(list, name, fontFile, family, subFamily, 0, 0, symbolic)) {
        dpFontListDestroy(list, list ? 1 : 0);
        return fail();
    }

    PbRunwayDoc scratch;
    if (!scratch.makeRunway()) {
        dpFontListDestroy(list, 1);
        return 1;
    }
    scratch.engine = openScratch(preview.width, preview.height);
    if (!scratch.engine) {
        dpFontListDestroy(list, 1);
        return fail();
    }
    dpDocSetInstalledFontList(scratch.engine, list, 1, 1);
    scratch.doc = kvnDocCreateOver(scratch.runway, scratch.engine, kvnDocDefaultFeatures());
    if (!scratch.doc) return fail();
    KVNOwned<ichar, free> specimen(text ? utf8toistrAlloc(text) : nullptr);
    preview.doc = scratch.doc;
    preview.fonts = list;
    preview.fontCount = 1;
    preview.text = specimen.get();
    preview.batch = 1;
    preview.sample = 1;
    preview.collectMissing = 1;
    char path[KVN_PLACE_PATH_SIZE] = "";
    if (fontPreviewPath(&preview, path) || kvnDocRenderFontPreview(&preview)) return fail();
    KVN_ON_EXIT { free(preview.missing); };
    printf("preview=%s\n", path);
    if (preview.missing) printf("missing=%s\n", preview.missing);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("font-preview", "font-preview FONTFILE OUTDIR [--text T] [--width W] [--height H]",
                 fontPreviewCommand);
