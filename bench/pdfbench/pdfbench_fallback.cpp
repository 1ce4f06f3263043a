// "pdfbench fallback [--font-path DIR] [--subst-mode 0|1] [--helvetica-arial]
// FILE FONT U+XXXX" asks for a font that shows the character in place of the
// document font FONT (a name no document font has is asked for by name);
// prints "fallback NAME drawable=0|1" or "none".
// "pdfbench substitute [same options] FILE FONT TEXT" asks for a font that
// shows the whole UTF-8 text; prints "substitute NAME allfound=0|1" or
// "none".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfallback.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

// The options both commands share, applied to the engine; false when one
// is refused.
struct Setup {
    std::string cache;
    bool ok = true;
    explicit Setup(PbArgs& a) {
        const char* fontPath = a.takeOption("--font-path");
        const char* mode = a.takeOption("--subst-mode");
        bool helveticaArial = a.takeFlag("--helvetica-arial");
        // The files the server names at start: built-in fonts and CMaps.
        if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
        if (!dpGetCMapsPath()[0]) dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
        if (mode && strcmp(mode, "0") != 0 && strcmp(mode, "1") != 0) ok = false;
        dpSetFontSubstMode(mode ? atoi(mode) : 0);
        dpSetHelveticaArial(helveticaArial ? 1 : 0);
        if (fontPath) {
            std::optional<std::string> made = pbUseFontPath(fontPath);
            if (!made)
                ok = false;
            else
                cache = *made;
        }
    }
    ~Setup() { pbDropFontCache(cache); }
};

std::string nameOf(DPFont* font) {
    char out[256] = {};
    dpFontGetName(font, out, sizeof out);
    return out;
}

// The document and its font named `name` (or none when it has none).
DPDOC* openWithFont(PbArgs& a, const char* path, const char* name, DPFont** font) {
    DPDOC* doc = pbOpenDoc(path, a.password);
    if (!doc) return nullptr;
    int32_t count = 0;
    dpDocGetFontList(doc, &count);
    kvnErrorClear();  // a document without fonts is still asked
    *font = dpDocFindFontByListName(doc, name);
    if (!*font) *font = dpDocFindFontByBaseName(doc, name, 0);
    return doc;
}

int runFallback(PbArgs& a) {
    Setup setup(a);
    if (!setup.ok || a.args.size() != 3) return 2;
    const char* code = a.args[2];
    if (strncmp(code, "U+", 2) != 0) return 2;
    char* end = nullptr;
    long character = strtol(code + 2, &end, 16);
    if (!end || *end || character <= 0 || character > 0xFFFF) return 2;
    DPFont* font = nullptr;
    DPDOC* doc = openWithFont(a, a.args[0], a.args[1], &font);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    DPFont* found = font ? dpFontFindFallbackFont(doc, font, int(character))
                         : dpDocFindFallbackFont(doc, nullptr, a.args[1], int(character));
    if (!found) {
        printf("none\n");
        return 0;
    }
    int visible = 1;
    int rc = dpFontCheckUnicodeChar(found, int(character), 0, &visible, 0);
    printf("fallback %s drawable=%d\n", nameOf(found).c_str(), rc == 0 && visible ? 1 : 0);
    return 0;
}

int runSubstitute(PbArgs& a) {
    Setup setup(a);
    if (!setup.ok || a.args.size() != 3) return 2;
    KVNOwned<ichar, free> text(utf8toistrAlloc(a.args[2]));
    if (!text) return 1;
    int32_t n = 0;
    while (text.get()[n]) n++;
    DPFont* font = nullptr;
    DPDOC* doc = openWithFont(a, a.args[0], a.args[1], &font);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    int all = 0;
    DPFont* found = font ? dpFontFindSubstituteFont(doc, font, text.get(), n, &all)
                         : dpDocFindSubstituteFont(doc, nullptr, a.args[1], text.get(), n, &all);
    if (!found) {
        printf("none\n");
        return 0;
    }
    printf("substitute %s allfound=%d\n", nameOf(found).c_str(), all);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("fallback",
                 "fallback [--font-path DIR] [--subst-mode 0|1] [--helvetica-arial] FILE FONT "
                 "U+XXXX",
                 runFallback);
PDFBENCH_COMMAND("substitute",
                 "substitute [--font-path DIR] [--subst-mode 0|1] [--helvetica-arial] FILE FONT "
                 "TEXT",
                 runSubstitute);
