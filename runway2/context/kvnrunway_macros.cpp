// The runway context: the macro registry and text expansion.
#include "runway2/context/kvnrunway.h"

#include <algorithm>
#include <cstdlib>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/xml/srep.h"
#include "runway2/context/kvnemacro.h"
#include "runway2/context/kvnmacros.h"

namespace {

typedef int (*RegisterFn)(Runway* runway);

// The macro families in their fixed order: where two accept a name, the
// earlier answers. Families not built yet are absent; the others keep their
// order. The date macros come first, from srepCreate.
constexpr RegisterFn kFamilies[] = {
    registerAlignMacro,           // 1: ALIGN
    registerHeadTailMacros,       // 2: HEAD, TAIL
    registerPageNumMacros,        // 3: PAGEOID, PAGENUM, PAGECOUNT, PAGELABEL
    registerDocInfoMacros,        // 4: AUTHOR … MODIFIED, KEY
    registerIncludeMacros,        // 5: INCLUDE, INCLUDELINE, INCLUDEFROM, INCLUDETO
    registerColourMacros,         // 6: COLOR, COLOUR
    registerColourIndexMacros,    // 7: COLORINDEX, COLOURINDEX
    registerFontNameMacros,       // 8: FONTNAME, FONTBASENAME, FULLFONTNAME
    registerFontFamilyMacros,     // 9: FONTFAMILY, FONTBASEFAMILY
    registerFontSizeMacros,       // 10: FONTSIZE, FONTBASESIZE
    registerStoryMacros,          // 11: STORY_NUM
    registerPictureMacros,        // 12: PIC_COUNT … PIC_REZ, CAPTION, OPI, OPINAME
    registerRtfMacros,            // 13: RTFFONTTABLE; RTFCOLORTABLE
    registerPicMacros,            // 14: IMAGE_NUM, IMAGE_TAG, IMAGE_XID
    registerRepeatMacro,          // 15: REPEAT
    registerIndentMacros,         // 16: INDENT; INDENTSIZE; MARGINSIZE
    registerFtruncMacro,          // 17: FTRUNC
    registerChcaseMacro,          // 18: CHCASE
    registerMarkupMacro,          // 19: MARKUP
    registerSectionMacro,         // 20: SECTION
    registerTableMacros,          // 21: ROWSPAN … COLSPANCHAR, COUNTER
    registerHtmlMacros,           // 22: HTMLFONTFAMILY; HTTP_SAFE
    registerStyleMacros,          // 23: INFOTABLE and the index macros, LEADING
    registerPosMacros,            // 24: position family
    registerValueMacros,          // 25: VALUE
    registerBylineMacro,          // 26: BYLINE
    registerPathnameMacro,        // 27: PATHNAME
    registerCleanFilenameMacro,   // 28: CLEAN_FILENAME
    registerFilenameMacro,        // 29: FILENAME
    registerBookmarkMacros,       // 30: TARGET … URL, RTF_URL
    registerThreadMacros,         // 31: THREAD and its information names; THREAD_ID
    registerMathsMacros,          // 32: MULT, PLUS, ADD, DIV, SUB
    registerMediaMacros,          // 33: MEDIARESET, MEDIACHANGE
    registerIssngllineparaMacro,  // 34: ISSNGLLINEPARA
    registerEntityMacro,          // 35: entity names
    registerWidgetMacros,         // 36: widget family, ISEQUAL
    registerParacountMacro,       // 37: PARACOUNT
    addParaIntroMacro,            // 38: HIGHLIGHT
    registerLabelMacro,           // 39: LABEL
    registerGlyphMacros,          // 40-42: GLYPHNAME, CHARVAL, UCHARVAL
    registerAngleMacro,           // 43: ANGLE
    registerFootidMacro,          // 44: FOOTID
};

}  // namespace

int kvnRunwayRegisterMacros(Runway* runway) {
    if (!runway) return KVN_ERR_INVALID_ARG;
    runway->macros = srepCreate();
    if (!runway->macros) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A family that fails leaves its error recorded and the others go on.
    for (RegisterFn family : kFamilies) family(runway);
    return 0;
}

char* kvnRunwayExpandText(Runway* runway, const char* text, int* length) {
    if (length) *length = 0;
    if (!runway || !text) return nullptr;
    ichar* source = istrdupc(text);
    if (!source) return nullptr;
    // A MinBuffSize read as 0 would otherwise double 0 for ever, and one past
    // the largest buffer would leave every expansion empty without an error.
    int size = std::clamp<int32_t>(kvnRunwayGetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE),
                                   KVN_RUNWAY_MIN_EXPAND, KVN_RUNWAY_EXPAND_MAX);
    char* result = nullptr;
    // A retry expands from the state the first try found (media records, the
    // pending destination and the current link that macros clear).
    const KVNMediaState media = kvnMediaMacrosSave(runway);
    while (size <= KVN_RUNWAY_EXPAND_MAX) {
        auto* buffer =
            static_cast<ichar*>(kvnMalloc(size_t(size) * sizeof(ichar), "Parse Text buff"));
        if (!buffer) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "macro expansion");
            break;
        }
        std::fill_n(buffer, size, ichar(0));
        int capacity = size;
        int rc = srepExpandNested(runway->macros, buffer, &capacity, source, nullptr);
        if (rc == KVN_ERR_BUFFER_TOO_SMALL) {
            free(buffer);
            // The last try uses the largest buffer itself, so every text up
            // to that size expands whatever size doubling started from.
            if (size == KVN_RUNWAY_EXPAND_MAX) break;
            size = std::min<int32_t>(size * 2, KVN_RUNWAY_EXPAND_MAX);
            kvnMediaMacrosRestore(runway, media);
            continue;
        }
        // Any other failure still hands back what was expanded.
        if (length) *length = istrlen(buffer);
        result = istrtocAlloc(buffer);
        if (!result && length) *length = 0;
        free(buffer);
        break;
    }
    free(source);
    return result;
}
