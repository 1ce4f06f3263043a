// The style sheet of a style: its settings and the writing of the sheet.
#include "runway2/output/kvncss.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

constexpr const char* kSection = "CSS STYLE";

// The template keys in the order they are read, with the word their
// message names.
struct TemplateKey {
    const char* key;
    const char* message;
    // A pointer to member lets loading and freeing walk the same table, so a text added here is
    // handled by both.
    ichar* CSSStyle::*slot;
};
constexpr TemplateKey kTemplateKeys[] = {
    {"Format", "Format String", &CSSStyle::format},
    {"FontDef", "FontDef", &CSSStyle::fontDef},
    {"ColorDef", "ColourDef", &CSSStyle::colorDef},
    {"ParaDef", "ParaDef", &CSSStyle::paraDef},
    {"PictureDef", "PictureDef", &CSSStyle::pictureDef},
    {"GalleyDef", "GalleyDef", &CSSStyle::galleyDef},
    {"GenSetDef", "GenSetDef", &CSSStyle::genSetDef},
};

int missingKey(const char* message) {
    return KVN_FAIL(KVN_ERR_READ_FAILED, "Error loading CSS preferences: %s", message);
}

bool isNone(const char* path) { return kvnStrcasecmp(path, "NONE") == 0; }

// The template expanded for the document with the style active, as UTF-8;
// the expansion's error code on failure.
int expandToUTF8(KVNDoc* doc, StyleObject* style, const ichar* text, std::string* out) {
    // Cleared first, so an empty or null template succeeds with an empty string and a failure
    // leaves no old text.
    out->clear();
    if (!text || !*text) return 0;
    int length = 0;
    ichar* expanded = kvnDocExpandTemplate(doc, styleGetOutputMap(style), text, &length);
    // Passes on the code the expansion recorded; the fallback serves only when none was recorded.
    if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { free(expanded); };
    char* utf8 = expandedNameToUTF8Alloc(expanded, length, "CSS Style name");
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *out = utf8;
    free(utf8);
    return 0;
}

// The UTF-8 text cut to at most `room` bytes without splitting a character.
void cutUTF8(std::string* text, size_t room) {
    if (text->size() <= room) return;
    // Steps back while the first byte to be dropped continues a character. For "abcdé", six bytes,
    // and a room of 5, byte 5 is the second half of "é", so the cut moves to 4 and "abcd" remains.
    size_t cut = room;
    while (cut > 0 && (uint8_t((*text)[cut]) & 0xC0) == 0x80) cut--;
    text->resize(cut);
}

// The sheet's text into the file: written beside it and renamed over it.
int writeSheet(const std::string& name, const ichar* text) {
    char tmp[KVN_PATH_SIZE];
    FILE* f = kvnTempFileBeside(name.c_str(), tmp);
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "External Style file cannot be opened");
    int rc = 0;
    // A null or empty text writes nothing and is no error, so the sheet becomes an empty file.
    if (text && *text && istrfputs(text, f) < 0) rc = kvnErrorOr(KVN_ERR_WRITE_FAILED);
    // Buffered text may reach the disk only at the close, so its result counts as a write error.
    // An earlier error is kept, but the file is closed either way.
    if (fclose(f) != 0 && rc == 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Write failed: %s", strerror(errno));
    if (rc == 0 && rename(tmp, name.c_str()) != 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s': %s", name.c_str(), strerror(errno));
    // Any failure, the rename's included, removes the temporary file and leaves an existing sheet
    // as it was.
    if (rc != 0) unlink(tmp);
    return rc;
}

}  // namespace

CSSStyle* cssStyleCreate() {
    auto* css = static_cast<CSSStyle*>(kvnMalloc(sizeof(CSSStyle), "CSS style storage"));
    // Null pointers let cssStyleFree and a first load free each slot without asking whether it was
    // filled.
    if (css) memset(css, 0, sizeof *css);
    return css;
}

void cssStyleFree(CSSStyle* css) {
    if (!css) return;
    free(css->path);
    for (const TemplateKey& k : kTemplateKeys) free(css->*k.slot);
    free(css);
}

int kvnStyleLoadCSS(StyleObject* style, const KVNPrefs* prefs) {
    if (!style || !style->css) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "CSS Style uninitialized");
    if (!prefsHasSection(prefs, kSection)) return 0;
    CSSStyle* css = style->css;
    // Presence is tested apart from reading, so a missing key and a failed allocation give
    // different errors.
    if (!prefsHasValue(prefs, kSection, "Path")) return missingKey("Path");
    char* path = prefsGetTrimmed(prefs, kSection, "Path");
    if (!path) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    size_t n = strlen(path);
    while (n > 0 && (path[n - 1] == ' ' || path[n - 1] == '\t')) path[--n] = 0;
    // The old path goes only once the new one is in hand, so loading again replaces it and a
    // failed read keeps it. The template texts below follow the same order.
    free(css->path);
    css->path = path;
    for (const TemplateKey& k : kTemplateKeys) {
        if (!prefsHasValue(prefs, kSection, k.key)) return missingKey(k.message);
        ichar* text = prefsGetIString(prefs, kSection, k.key);
        if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        free(css->*k.slot);
        css->*k.slot = text;
    }
    return 0;
}

int kvnStyleHasCSS(const StyleObject* style) {
    const CSSStyle* css = style ? style->css : nullptr;
    return css && css->path && !isNone(css->path);
}

int CSSStyleWrite(KVNDoc* doc, StyleObject* style, const char* folder) {
    const CSSStyle* css = style ? style->css : nullptr;
    if (!css) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "CSS Style uninitialized");
    if (!css->path || isNone(css->path))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, " CSS Style path uninitialized");
    if (!doc || !doc->runway) return KVN_FAIL(KVN_ERR_INVALID_ARG, "CSSStyleWrite");
    // Counts the folder, its slash and the path. Without a folder a path of one byte is refused (0
    // + 1); with folder "out" the same path passes (4 + 1).
    if ((folder ? strlen(folder) + 1 : 0) + strlen(css->path) <= 1)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Cannot find given filename for CSS Style");
    Runway* runway = doc->runway;
    StyleObject* previousStyle = kvnRunwayGetStyle(runway);
    kvnRunwaySetStyle(runway, style);
    kvnRunwaySetDoc(runway, doc);
    kvnRunwaySetExpandMode(runway, 0);
    // The previous style comes back on every return below, since the macros expand against
    // whichever style is active.
    KVN_ON_EXIT { kvnRunwaySetStyle(runway, previousStyle); };
    int length = 0;
    ichar* sheet = kvnDocExpandTemplate(doc, styleGetOutputMap(style), css->format, &length);
    // Null without an error means the style has no Format text: expanding a null template clears
    // the error slot, so an older error is not mistaken for a failure. The sheet is then written
    // empty.
    if (!sheet && kvnErrorCode()) return kvnErrorCode();
    KVN_ON_EXIT { free(sheet); };
    ichar* pattern = utf8toistrAlloc(css->path);
    if (!pattern) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(pattern); };
    // Only the path is a template: the caller's folder is taken as it is
    // (a "[" in it starts no macro). Text of the document in the path (its
    // title, its file name) must not choose another folder.
    std::string path;
    // Switched on for the path alone, after the Format text is expanded, and put back before the
    // result is tested so that a failure cannot leave it on.
    const int previous = kvnRunwaySetNameExpansion(runway, 1);
    int rc = expandToUTF8(doc, style, pattern, &path);
    kvnRunwaySetNameExpansion(runway, previous);
    if (rc) return rc;
    // Tested on the expanded path before the folder is joined, so the folder's own parts play no
    // role in the answer.
    if (expandedNameLeavesFolder(path.c_str()))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "CSS Style name '%s' leaves its folder",
                        path.c_str());
    std::string name = folder ? std::string(folder) + "/" + path : path;
    // Leaves one byte for the terminator in the fixed path buffers used below.
    cutUTF8(&name, KVN_PATH_SIZE - 1);
    char dir[KVN_PATH_SIZE], file[KVN_PATH_SIZE];
    if (name.size() <= 1 || splitPath(dir, file, name.c_str()) != 0 || !*file)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Cannot find given filename for CSS Style");
    // Made only after the name has passed its checks, so a refused name creates no folder.
    if (int rc = kvnMakePath(dir, 1)) return rc;
    return writeSheet(name, sheet);
}
