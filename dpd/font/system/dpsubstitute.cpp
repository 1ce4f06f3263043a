// Substitute programs: the installed face of the font's name or of a
// metric twin's name, then the built-in font the name (or the descriptor)
// suggests.
#include "dpd/font/system/dpsubstitute.h"

#include <cctype>
#include <string>
#include <string_view>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpbuiltinfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpsysfont.h"
#include "global/core/kvnerror.h"

namespace {

DPSubstituteProbe gProbe = nullptr;

void probe(const char* kind, const char* name) {
    if (gProbe) gProbe(kind, name);
}

// Where `part` (lower case) starts in the name, any case; npos when absent.
size_t findAnyCase(std::string_view name, std::string_view part) {
    std::string lower(name);
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    return lower.find(part);
}

RawFontStruct* installed(DPDOC* doc, DPFont* font, const std::string& name) {
    probe("installed", name.c_str());
    return loadSystemFont(doc, font, name.c_str(), 1);
}

// The twin's name and the twin alone, for a name that holds `family`: the
// twin's name followed by what comes after the name's first five
// characters.
RawFontStruct* installedTwin(DPDOC* doc, DPFont* font, std::string_view name,
                             std::string_view family, const char* twin) {
    if (findAnyCase(name, family) == std::string_view::npos) return nullptr;
    std::string rest(name.size() > 5 ? name.substr(5) : std::string_view());
    if (RawFontStruct* raw = installed(doc, font, twin + rest)) return raw;
    return installed(doc, font, twin);
}

RawFontStruct* findSubstitute(DPDOC* doc, DPFont* font, const char* name, const char* builtInDir,
                              DPDict* descriptor) {
    std::string_view text(name);
    if (RawFontStruct* raw = installed(doc, font, name)) return raw;
    if (RawFontStruct* raw = installedTwin(doc, font, text, "times", "TimesNewRoman")) return raw;
    if (RawFontStruct* raw = installedTwin(doc, font, text, "arial", "Arial")) return raw;
    if (size_t at = findAnyCase(text, "helvetica"); at != std::string_view::npos) {
        std::string arial =
            std::string(text.substr(0, at)) + "arial" + std::string(text.substr(at + 9));
        if (RawFontStruct* raw = installed(doc, font, arial)) return raw;
    }
    probe("built-in", name);
    if (RawFontStruct* raw = loadBestGuessFont(doc, font, name, builtInDir)) return raw;
    probe("installed containing", name);
    if (RawFontStruct* raw = loadSystemFont(doc, font, name, 0)) return raw;
    probe("built-in by descriptor", name);
    return loadBestGuessFontFromDescriptor(doc, font, descriptor, builtInDir);
}

}  // namespace

RawFontStruct* loadSubstituteFont(DPDOC* doc, DPFont* font, const char* name,
                                  const char* builtInDir, DPDict* descriptor) {
    if (!doc || !font) {
        KVN_ERROR(KVN_ERR_MISSING_ARGS, "arguments missing for loadSubstituteFont");
        return nullptr;
    }
    char own[256];
    if (!name) {
        if (dpFontGetName(font, own, sizeof own)) return nullptr;
        name = own;
    }
    // Callers that name no directory get the engine's configured one.
    if (!builtInDir || !builtInDir[0]) builtInDir = dpGetBuiltInFontsDir();
    RawFontStruct* raw = findSubstitute(doc, font, name, builtInDir, descriptor);
    if (raw) kvnErrorTolerate("the names tried before the one that loaded found nothing");
    return raw;
}

void dpSubstituteSetProbe(DPSubstituteProbe probe) { gProbe = probe; }
