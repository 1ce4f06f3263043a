// Glyph macros: GLYPHNAME, CHARVAL and UCHARVAL, about the character the
// glyph output is writing (outside a character template, the last one it
// wrote).
#include <cstdio>

#include "global/core/kvnerror.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

using namespace kvnmacros;

namespace {

enum GlyphField { kName, kCode, kUnicode };

constexpr const char* kNames[] = {"GLYPHNAME", "CHARVAL", "UCHARVAL"};

template <GlyphField field>
int glyphMatch(const ichar* name, void*) {
    return nameIs(name, kNames[field]);
}

template <GlyphField field>
int glyphExpand(ichar** out, ichar* end, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, kNames[field])) return rc;
    // A page not made yet has written no character.
    const KVNPage* page = kvnDocCurrentPage(kvnRunwayGetDoc(runway));
    if (!page) return 0;
    const KVNPageGlyph& glyph = page->currentGlyph;
    if (field == kName) return glyph.name[0] ? putC(out, end, glyph.name) : 0;
    char text[8];
    snprintf(text, sizeof text, "%x", unsigned(field == kCode ? glyph.code : glyph.unicode));
    return putC(out, end, text);
}

}  // namespace

int registerGlyphMacros(Runway* runway) {
    registerSet(runway, glyphMatch<kName>, glyphExpand<kName>, nullptr, runway, 0, 0);
    registerSet(runway, glyphMatch<kCode>, glyphExpand<kCode>, nullptr, runway, 0, 0);
    return registerSet(runway, glyphMatch<kUnicode>, glyphExpand<kUnicode>, nullptr, runway, 0, 0);
}
