// "pdfbench place-text [--password PW] [--font-path DIR] IN OUT PAGE
// --box T,L,B,R --font NAME --size S [--autofit] [--align L|C|R|F] TEXT"
// places TEXT (UTF-8) on page PAGE (from 1) of IN in a new galley filling
// the box (points, in the page's upright frame, y growing upwards), in the
// font NAME at S points, and saves OUT. Fonts are looked up among the
// document's fonts and the faces of DIR (default: the resources' fonts, so
// that "Arial" names Liberation Sans). Prints
// "placed page=N font=NAME box=T,L,B,R" with the galley's box; a failure
// prints "error=CODE message" and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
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

int placeTextCommand(PbArgs& args) {
    const char* fontPath = args.takeOption("--font-path");
    const char* box = args.takeOption("--box");
    const char* font = args.takeOption("--font");
    const char* size = args.takeOption("--size");
    const char* align = args.takeOption("--align");
    const bool autofit = args.takeFlag("--autofit");
    if (args.args.size() != 4 || !box || !font || !size) return 2;
    KVNPlaceText block{};
    if (sscanf(box, "%f,%f,%f,%f", &block.box.top, &block.box.left, &block.box.bottom,
               &block.box.right) != 4)
        return 2;
    block.size = atoi(size);
    block.page = atoi(args.args[2]) - 1;
    if (block.size <= 0 || block.page < 0) return 2;
    if (align && (strlen(align) != 1 || !strchr("LCRF", align[0]))) return 2;
    block.align = align ? align[0] : 'L';
    block.autofit = autofit;
    if (strlen(font) >= sizeof block.fontName) return 2;
    snprintf(block.fontName, sizeof block.fontName, "%s", font);
    block.fill.space = DP_CS_DEVICE_GRAY;
    block.fill.count = 1;
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    PbFontPath faces(fontPath ? fontPath : ZV_RESOURCES_DIR "/fonts");
    if (!faces.ok()) return 2;

    PbRunwayDoc opened;
    if (!opened.open(args.args[0], args.password, kvnDocDefaultFeatures())) return 1;
    KVNOwned<ichar, free> text(utf8toistrAlloc(args.args[3]));
    if (!text) return fail();
    block.text = text.get();
    if (kvnDocPlaceText(opened.doc, &block) != 0) return fail();
    char name[256] = "";
    dpFontGetName(block.font, name, sizeof name);
    const DPRect* placed = dpVisObjGetBBox(block.galley);
    printf("placed page=%d font=%s box=%g,%g,%g,%g\n", int(block.page) + 1, name, placed->top,
           placed->left, placed->bottom, placed->right);
    return pbSaveDoc(opened.engine, args.args[1]);
}

}  // namespace

PDFBENCH_COMMAND("place-text",
                 "place-text [--password PW] [--font-path DIR] IN OUT PAGE --box T,L,B,R "
                 "--font NAME --size S [--autofit] [--align L|C|R|F] TEXT",
                 placeTextCommand);
