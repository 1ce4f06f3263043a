// Font-change markup, and the style flags and colour of a text run.
#include "runway2/output/kvnfontchange.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/image/kvncolor.h"
#include "global/io/kvninputmap.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"

namespace {

enum : uint32_t { kFixedPitch = 1, kSerif = 2 };

bool containsNoCase(const char* text, const char* part) {
    const size_t n = strlen(part);
    for (const char* p = text; p && *p; p++) {
        if (strncasecmp(p, part, n) == 0) return true;
    }
    return false;
}

// A component 0..1 as a byte, as the markup writes colours. Components out
// of range (a colour operator may be given any number) are held to the ends.
int32_t byteOf(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return int32_t(v * 255.0f + 0.5f);
}

int32_t packRGB(float r, float g, float b) {
    if (r < 0 || g < 0 || b < 0) return 0;
    return byteOf(r) * 65536 + byteOf(g) * 256 + byteOf(b);
}

}  // namespace

int fontIsMonospace(KVNInputMap* map, uint32_t descriptorFlags, const char* name) {
    const int answer = map ? kvnInputMapIsMonospace(map, name) : -1;
    if (answer != -1) return answer ? 1 : 0;
    return (descriptorFlags & kFixedPitch) ? 1 : 0;
}

int fontIsSerif(KVNInputMap* map, uint32_t descriptorFlags, const char* name) {
    const int answer = map ? kvnInputMapIsSerif(map, name) : -1;
    if (answer != -1) return answer ? 1 : 0;
    if (name && containsNoCase(name, "serif") && !containsNoCase(name, "sans")) return 1;
    return (descriptorFlags & kSerif) ? 1 : 0;
}

int fontUsesGlyphNames(KVNInputMap* map, const char* name) {
    return map ? kvnInputMapIsSymbol(map, name) : -1;
}

int32_t fontStyleFlags(DPFont* font, const char* name, const Runway* runway) {
    const uint32_t* flags = dpFontGetDescriptorFlags(font);
    const DPFontDescValues descriptor{flags ? *flags : 0u, 0};
    KVNInputMap* map = runway ? runway->inputMap : nullptr;
    int32_t style = 0;
    if (dpFontNameIsBold(font, flags ? &descriptor : nullptr, name)) style |= KVN_STYLE_BOLD;
    if (dpFontNameIsItalic(font, flags ? &descriptor : nullptr, name)) style |= KVN_STYLE_ITALIC;
    if (fontIsMonospace(map, descriptor.flags, name))
        style |= KVN_STYLE_MONOSPACED;
    else if (fontIsSerif(map, descriptor.flags, name))
        style |= KVN_STYLE_SERIF;
    else
        style |= KVN_STYLE_SANS_SERIF;
    if (runway && runway->highlightState > 0) style |= KVN_STYLE_HIGHLIGHT;
    return style;
}

int32_t pageTextColour(KVNPage* page, DPVisObj* text, int cropWhite) {
    DPColour* paint = dpTextGetColour(text);
    if (!paint) return 0;
    DPColour device{};
    if (dpColourToDeviceColour(page ? page->enginePage : nullptr, &device, paint, nullptr) != 0)
        return 0;
    float c[4] = {};
    int n = device.count;
    if (device.space == DP_CS_LAB) {
        dpLabToRGB(&c[0], &c[1], &c[2], device.comps[0], device.comps[1], device.comps[2]);
        n = 3;
    } else {
        if (n != 1 && n != 3 && n != 4) return 0;
        for (int i = 0; i < n; i++) c[i] = device.comps[i];
    }
    if (cropWhite) {
        // Near-white text stays visible on white output.
        if (n == 1 && c[0] > 0.75f) c[0] = 0.75f;
        if (n == 3 && c[0] > 0.75f && c[1] > 0.75f && c[2] > 0.75f) c[0] = c[1] = c[2] = 0.75f;
        if (n == 4 && c[0] < 0.25f && c[1] < 0.25f && c[2] < 0.25f && c[3] < 0.25f)
            c[0] = c[1] = c[2] = c[3] = 0.25f;
    }
    if (n == 1) {
        const int32_t g = byteOf(c[0]);
        return g * 65536 + g * 256 + g;
    }
    if (n == 3) return packRGB(c[0], c[1], c[2]);
    float rgb[3];
    convertCMYKColourToRGB(rgb, c);
    return packRGB(rgb[0], rgb[1], rgb[2]);
}

int styleWriteFontChange(KVNDoc*, StyleObject* style, int32_t flags, int32_t fontIndex,
                         int32_t colour, void* link, float, int32_t, int32_t) {
    bool nothingOpen = !style || (style->curFlags == 0 && style->curBand == 0 &&
                                  style->curColour == 0 && !style->curLink);
    bool nothingNew = flags == 0 && fontIndex == -1 && colour == 0 && !link;
    if (nothingOpen && nothingNew) return 0;
    return KVN_PENDING("styleWriteFontChange");
}

ichar** styleWriteRunMarkup(KVNDoc* doc, StyleObject*, Word*, int32_t) {
    if (!doc) return nullptr;
    styleFreeRunMarkup(doc);
    return doc->runMarkup;
}

void styleFreeRunMarkup(KVNDoc* doc) {
    if (!doc) return;
    for (ichar*& slot : doc->runMarkup) {
        free(slot);
        slot = nullptr;
    }
}
