// Font commands.
#include "zadevodediz/commands/tscmd_fonts.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/font/dpfontreplace.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontlist.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dptlbidi.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnplace.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Used relative to the working directory when the context names no template of its own.
const char kDefaultTemplate[] = "New Document.pdf";

// A null document gives a null engine, so callers test the engine alone and need no check of the
// document before it.
DPDOC* engineOf(KVNDoc* doc) { return doc ? kvnDocGetEngineDoc(doc) : nullptr; }

const char* templatePath(ServerContext* ctx) {
    return ctx->newDocumentPath ? ctx->newDocumentPath : kDefaultTemplate;
}

// A name for the result document: taken as Latin-1 when it is not UTF-8.
std::string asUtf8(const char* text) {
    // Null becomes the empty string here, so optional fields such as a missing relative path can
    // be handed over unchecked.
    if (!text) return "";
    if (utf8Valid(text)) return text;
    char out[100];
    cstrtoUTF8(out, sizeof out, text);
    return out;
}

// snprintf ends the copy with a null within `size` bytes, so a long name is cut rather than
// overrunning the fixed row buffers. Null is written as an empty string.
void copyName(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text ? text : "");
}

// The unique id of an entry's font dictionary ("" without one).
std::string uidOf(const DPFontList* entry) {
    char uid[128] = "";
    if (entry && entry->fontDict) dpDictGetUIDStr(uid, sizeof uid, entry->fontDict);
    return uid;
}

// An entry without a file gives "", so two such entries compare as having the same path in
// listFontsCom.
std::string pathOf(const DPFontList* entry) {
    return entry && entry->filePath ? entry->filePath : "";
}

// The order is by bytes, so capitals come before small letters. The raw name is no sort key: rows
// equal in clean name and family have no order set here.
int compareRows(const void* a, const void* b) {
    const auto* x = static_cast<const TSFontRow*>(a);
    const auto* y = static_cast<const TSFontRow*>(b);
    if (int c = strcmp(x->cleanName, y->cleanName)) return c;
    return strcmp(x->family, y->family);
}

// A font file lies under the folder: the folder's text followed by the end
// of a path component.
const char* underPrefix(const char* path, const char* prefix) {
    // With the folder "/fonts", "/fonts/a.ttf" gives "a.ttf" and "/fonts2/a.ttf" gives null,
    // because the rest "2/a.ttf" does not begin with a slash. The result points into `path` and
    // lives no longer than it does.
    if (!path || !prefix) return nullptr;
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0) return nullptr;
    const char* rest = path + n;
    // A folder already written with its closing slash has used up the separator, so the rest is
    // the relative path as it stands.
    if (n > 0 && prefix[n - 1] == '/') return rest;
    if (*rest != '/') return nullptr;
    return rest + 1;
}

int addText(ServerContext* ctx, EzxmlNode* parent, const char* name, const std::string& text,
            EzxmlNode** out = nullptr) {
    return tsAddTextElement(ctx->textArena, parent, name, text.c_str(), out);
}

// The range text of the characters the rows' fonts map, each code once.
// None (nothing recorded) when they map none.
char* mappedChars(DPDOC* doc, DPFontList* list, const TSFontRow* rows, int32_t first,
                  int32_t last) {
    // Rows are sorted and list entries are not, so the run of rows `first` to `last`, both
    // included, is turned back into entry numbers through `index`.
    std::vector<int32_t> entries;
    for (int32_t r = first; r <= last; r++) entries.push_back(rows[r].index);
    char* range =
        dpFontListGetEntriesMappedChars(doc, list, entries.data(), int32_t(entries.size()));
    if (kvnErrorOr(0)) kvnErrorTolerate("a font that cannot be loaded adds no characters");
    return range;
}

// The font folders the engine has now, to be put back after a listing.
class SavedFontPaths {
public:
    // Takes its copy on construction, so an object of this class must exist before the folders are
    // changed; its destructor hands the copy back on each way out of the scope.
    SavedFontPaths() {
        int32_t count = 0;
        char** paths = dpGetSystemFontPaths(&count);
        for (int32_t i = 0; paths && i < count; i++)
            if (paths[i]) saved_.emplace_back(paths[i]);
    }
    ~SavedFontPaths() {
        KVNErrorKeeper kept;
        std::vector<const char*> paths;
        // The pointers lead into the strings of `saved_`, which outlive the call because members
        // are destroyed only after the destructor's body.
        for (const std::string& p : saved_) paths.push_back(p.c_str());
        if (dpSetSystemFontPath(paths.data(), int32_t(paths.size())) != 0)
            kvnErrorTolerate("font folders that went away meanwhile stay unset");
    }
    SavedFontPaths(const SavedFontPaths&) = delete;
    SavedFontPaths& operator=(const SavedFontPaths&) = delete;

private:
    // Copies of the texts rather than the engine's own pointers, so they do not depend on what the
    // engine does with its array when new folders are set.
    std::vector<std::string> saved_;
};

// The installed-font list of the engine's folders, kept by the document.
int loadInstalled(KVNDoc* doc, DPFontList** list, int32_t* count) {
    *list = nullptr;
    *count = 0;
    DPDOC* engine = engineOf(doc);
    if (!engine) return KVN_FAIL(KVN_ERR_NOT_EXIST, "DPDOC NULL for dumpXMLFontList()");
    kvnErrorClear();  // an empty list is told from a failed one by the slot
    *list = dpFontListLoadFromCache(engine, count);
    // A null list with no error recorded is an empty listing and counts as success: the caller
    // gets 0, a null list and a count of 0.
    if (!*list) {
        *count = 0;
        if (kvnErrorCode()) return kvnErrorCode();
    }
    return 0;
}

// The Font element of one row (and of the rows of its group with ListChars);
// `*last` the last row it stands for.
int writeRow(ServerContext* ctx, EzxmlNode* parent, const TSFontListRequest* request,
             DPFontList* list, int32_t count, const TSFontRow* rows, int32_t rowCount, int32_t i,
             DPDOC* engine, KVNDoc* scratch, int32_t* last) {
    *last = i;
    // Both references reach into storage that dumpXMLFontList may replace between calls, so
    // nothing from the row or its entry may be kept after this function returns.
    const TSFontRow& row = rows[i];
    DPFontList* entry = &list[row.index];
    EzxmlNode* font = nullptr;
    if (int rc = addText(ctx, parent, "Font", "", &font)) return rc;
    if (request->directoryMode) {
        char kind[64] = "";
        int32_t glyphs = dpFontListGetTypeName(list, row.index, kind, sizeof kind);
        kvnErrorTolerate("a font file that cannot be read is listed without its kind");
        // The caller has already passed over files outside the folder, so this yields a path here;
        // it is called again only to get the part below the folder.
        const char* relative = underPrefix(entry->filePath, request->pathPrefix);
        if (int rc = addText(ctx, font, "GlyphCount", std::to_string(glyphs))) return rc;
        if (int rc = addText(ctx, font, "Type", kind)) return rc;
        if (int rc = addText(ctx, font, "Path", asUtf8(relative))) return rc;
    } else {
        if (int rc = addText(ctx, font, "Type", dpFontGetTypeName(list, row.index))) return rc;
    }
    if (int rc = addText(ctx, font, "Name", asUtf8(row.name))) return rc;
    if (int rc = addText(ctx, font, "CleanName", asUtf8(row.cleanName))) return rc;
    if (int rc = addText(ctx, font, "Family", asUtf8(row.family))) return rc;
    // SubFamily is left out altogether when no name can be computed, unlike the fields above,
    // which are written even when empty.
    if (const char* sub = dpFontComputeFamilyName(list, row.index, row.family))
        if (int rc = addText(ctx, font, "SubFamily", asUtf8(sub))) return rc;
    if (request->subsets) {
        int32_t glyphs = dpFontListGetGlyphCount(list, row.index);
        kvnErrorTolerate("a font whose program cannot be read counts no glyphs");
        if (int rc = addText(ctx, font, "GlyphCount", std::to_string(glyphs))) return rc;
        const int embedded = dpFontListEntryIsEmbedded(list, row.index);
        if (int rc = addText(ctx, font, "Embedded", embedded ? "True" : "False")) return rc;
    }
    if (request->uids)
        if (int rc = addText(ctx, font, "uid", uidOf(entry))) return rc;
    if (entry->font) {
        std::string specials;
        const uint16_t* s = entry->font->specialChars;
        // The codes end at the first zero or after nine, whichever comes first. Each is written in
        // hex with a space after it, so 0xAD and 0x2010 give "AD 2010 "; the longest item, "FFFF
        // ", takes six bytes with its null and fits `hex`.
        for (int k = 0; k < 9 && s[k]; k++) {
            char hex[8];
            snprintf(hex, sizeof hex, "%X ", unsigned(s[k]));
            specials += hex;
        }
        if (int rc = addText(ctx, font, "Specials", specials)) return rc;
    }
    // The image is drawn on the scratch document, which only a directory listing supplies. A
    // preview that fails ends the whole listing, while an unreadable kind or glyph count does not.
    if (request->preview) {
        KVNFontPreview preview{};
        preview.doc = scratch;
        preview.fonts = list;
        preview.fontCount = count;
        preview.index = row.index;
        preview.width = request->width;
        preview.height = request->height;
        preview.batch = 1;
        preview.sample = 1;
        copyName(preview.output, sizeof preview.output, request->previewDir);
        if (int rc = kvnDocRenderFontPreview(&preview)) return rc;
    }
    // Without an engine document no characters can be looked up, so the element is written without
    // MappedChars and stands for its own row only.
    if (request->listChars && engine) {
        int32_t end = i;
        if (!request->subsets) {
            // Sorting has put rows of one clean name side by side, so the group is the run that
            // follows. If rows 4, 5 and 6 match, `end` becomes 6, this one element carries the
            // characters of all three, and the caller goes on at row 7. With `subsets` each row
            // stays alone.
            while (end + 1 < rowCount &&
                   strcmp(request->directoryMode ? rows[end + 1].name : rows[end + 1].cleanName,
                          request->directoryMode ? row.name : row.cleanName) == 0)
                end++;
        }
        // The range text is allocated for the caller, and the guard after it frees it on the error
        // return as well.
        char* text = mappedChars(engine, list, rows, i, end);
        KVN_ON_EXIT { free(text); };
        if (text)
            if (int rc = addText(ctx, font, "MappedChars", text)) return rc;
        *last = end;
    }
    return 0;
}

// "Disc Fonts" and "-f" read the same settings; the Path children of the
// command element (none: the configured folders).
std::vector<const char*> folderTexts(ServerContext* ctx, EzxmlNode* command) {
    // The texts are borrowed from the command element and the context, so both must outlive the
    // returned vector.
    std::vector<const char*> dirs;
    for (EzxmlNode* p = command ? ezxml_child_named(command, "Path") : nullptr; p; p = p->next)
        dirs.push_back(p->txt ? p->txt : "");
    // A Path element without text was added above as "", so it still counts as a folder and keeps
    // the configured ones from being used.
    if (dirs.empty())
        for (int32_t i = 0; i < ctx->fontPathCount; i++) dirs.push_back(ctx->fontPaths[i]);
    return dirs;
}

}  // namespace

// Each entry first gets a row with its names cut to size and normalised, then the rows are sorted,
// and last the repeats are squeezed out in place. `index` ties a row to its entry through all of
// this, so the list must not change while the rows are in use.
TSFontRow* listFontsCom(DPFontList* list, int32_t count, int subsets, int listChars, int uids,
                        int32_t* rows) {
    *rows = 0;
    if (!list || count <= 0) return nullptr;
    auto* out = static_cast<TSFontRow*>(calloc(size_t(count), sizeof(TSFontRow)));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "listFontsCom");
        return nullptr;
    }
    for (int32_t i = 0; i < count; i++) {
        TSFontRow& row = out[i];
        const char* name = list[i].name;
        // Without `subsets` the tag goes before the names are compared, so "ABCDEF+Arial" and
        // "GHIJKL+Arial" both become "Arial" and can fall together as one row.
        copyName(row.name, sizeof row.name, subsets ? name : stripSubsetPrefix(name));
        char clean[DP_FONT_LIST_NAME_SIZE] = "";
        char family[DP_FONT_FAMILY_MAX] = "";
        if (dpFontNormaliseName(nullptr, clean, row.name, family, 1) != 0) {
            kvnErrorTolerate("a name that cannot be normalised is listed as it is");
            copyName(clean, sizeof clean, row.name);
        }
        copyName(row.cleanName, sizeof row.cleanName, clean);
        const char* stored = list[i].family;
        // The family stored with the entry wins; the one derived from the name only fills in when
        // the entry has none or an empty one.
        copyName(row.family, sizeof row.family, stored && *stored ? stored : family);
        row.index = i;
    }
    // This must come before the squeezing below and before the grouping in writeRow, since both
    // look only at neighbouring rows.
    shell_sort(out, size_t(count), sizeof(TSFontRow), compareRows);
    int32_t kept = count;
    // With `listChars` the repeats have to stay, because writeRow gathers the characters of a
    // whole run of rows and a dropped row would lose its share.
    if (!subsets && !listChars) {
        kept = 1;
        for (int32_t i = 1; i < count; i++) {
            const TSFontRow& last = out[kept - 1];
            // Each row is compared with the last one kept, not with the one before it. For the
            // names A, A, B from one file, the second A is dropped and B moves from place 2 to
            // place 1, leaving `kept` at 2.
            bool keep = strcmp(out[i].name, last.name) != 0;
            // The uid is looked up only for rows of equal name; entries without a font dictionary
            // both give "" and so count as the same here.
            if (!keep && uids) keep = uidOf(&list[out[i].index]) != uidOf(&list[last.index]);
            // Two files of one face name are two faces (a copy in another
            // folder must not hide the one listed).
            if (!keep) keep = pathOf(&list[out[i].index]) != pathOf(&list[last.index]);
            if (keep) out[kept++] = out[i];
        }
    }
    *rows = kept;
    // The array keeps its full size of `count` rows; those from `kept` on are leftovers and must
    // not be read.
    return out;
}

// Builds the rows once, then walks them, and writeRow says through `last` how far each element
// reached. In directory mode the walk also swaps the scratch document now and then, after which
// the list, the rows and the engine are all fetched anew while the position `i` carries on.
int dumpXMLFontList(ServerContext* ctx, EzxmlNode* parent, const TSFontListRequest* request,
                    KVNDoc** scratch) {
    // An empty request succeeds and leaves `parent` untouched, without even the numFonts
    // attribute.
    if (!request || request->count == 0) return 0;
    // Working copies, because the list goes away with its scratch document: after the first swap
    // `request->fonts` is stale and only these locals may be used.
    DPFontList* list = request->fonts;
    int32_t count = request->count;
    int32_t rowCount = 0;
    TSFontRow* rows =
        listFontsCom(list, count, request->subsets, request->listChars, request->uids, &rowCount);
    // The guard frees whatever `rows` holds on leaving, which covers the array built after a swap
    // too.
    KVN_ON_EXIT { free(rows); };
    if (!rows) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // This is the number of rows before the loop passes over nameless, alias and out-of-folder
    // ones or groups rows, so it can be higher than the number of Font elements.
    tsAddIntAttr(parent, "numFonts", int(rowCount), ctx->textArena);
    DPDOC* engine =
        request->directoryMode ? engineOf(scratch ? *scratch : nullptr) : engineOf(ctx->doc);
    for (int32_t i = 0; i < rowCount; i++) {
        const TSFontRow& row = rows[i];
        if (!row.name[0]) continue;
        DPFontList* entry = &list[row.index];
        if (request->directoryMode) {
            // Alias names stand for faces listed under their own names.
            if (entry->alias || !underPrefix(entry->filePath, request->pathPrefix)) continue;
        }
        int32_t last = i;
        if (int rc = writeRow(ctx, parent, request, list, count, rows, rowCount, i, engine,
                              scratch ? *scratch : nullptr, &last))
            return rc;
        // Steps over the rows the element already stands for; the loop's own increment then moves
        // to the first row after the group.
        i = last;
        // The test is on the row's position after grouping, so a swap follows written rows 5, 10,
        // 15 and so on, and row 0 never causes one. A row passed over above does not reach this
        // test.
        if (!request->directoryMode || !scratch || i == 0 || i % 5 != 0) continue;
        // The fonts loaded so far go with the scratch document; a fresh one
        // lists the rest.
        kvnDocFree(*scratch);
        *scratch = kvnDocCreate(ctx->runway, templatePath(ctx), 0);
        if (!*scratch)
            return KVN_FAIL(KVN_ERR_OPEN_FAILED,
                            "Could not open path to new document %s, required to batch dump fonts",
                            templatePath(ctx));
        // The old engine pointer died with the freed document, so it is renewed before any more
        // characters are looked up.
        engine = engineOf(*scratch);
        // The loop resumes at `i + 1` in the new rows, so it relies on the reloaded list giving
        // the same rows in the same order. A failure here returns with the old `rows` still set,
        // and the guard frees them.
        if (int rc = loadInstalled(*scratch, &list, &count)) return rc;
        free(rows);
        // Cleared so that the guard cannot free the old array a second time.
        rows = nullptr;
        int32_t again = 0;
        rows =
            listFontsCom(list, count, request->subsets, request->listChars, request->uids, &again);
        if (!rows) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        rowCount = again;
    }
    kvnErrorClear();  // single fonts that could not be read are not the listing's failure
    return 0;
}

int tsLoadSystemFontList(ServerContext*, KVNDoc* doc, DPFontList** list, int32_t* count,
                         const char* const* dirs, int32_t dirCount) {
    *list = nullptr;
    *count = 0;
    // The folders must be set before the list is loaded, as the load takes its fonts from the
    // folders the engine has at that moment. The setting stays in force afterwards; putting it
    // back is the caller's task.
    if (int rc = dpSetSystemFontPath(dirs, dirCount)) return kvnErrorOr(rc);
    return loadInstalled(doc, list, count);
}

// The folders are all checked before anything is changed, so a bad one fails with the engine's
// settings untouched and nothing written. After that the scratch document is made, the list loaded
// into it and the result written from it.
int tsListSystemFonts(ServerContext* ctx, const char* const* dirs, int32_t dirCount, int listChars,
                      int preview, int32_t width, int32_t height, const char* previewDir) {
    std::vector<const char*> configured;
    if (!dirs || dirCount <= 0) {
        for (int32_t i = 0; i < ctx->fontPathCount; i++) configured.push_back(ctx->fontPaths[i]);
        dirs = configured.data();
        dirCount = int32_t(configured.size());
    }
    // With no folder given and none configured there is nothing to list, and the call succeeds
    // without a SystemFonts element.
    if (dirCount <= 0 || !dirs[0]) return 0;
    for (int32_t i = 0; i < dirCount; i++) {
        if (int rc = kvnCheckFileName(dirs[i])) return rc;
        // The engine passes over folders it cannot find; a listing of one
        // would be empty without saying why.
        struct stat st {};
        // A path that exists but is an ordinary file is refused as well, with the same message.
        if (stat(dirs[i], &st) != 0 || !S_ISDIR(st.st_mode))
            return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Font folder '%s' does not exist", dirs[i]);
    }
    // Declared before the scratch document's guard, so on leaving, the document and its fonts are
    // freed first and the folders are put back after that.
    SavedFontPaths saved;
    KVNDoc* scratch = kvnDocCreate(ctx->runway, templatePath(ctx), 0);
    // The guard reads `scratch` on leaving, not now, because dumpXMLFontList may have freed this
    // document and put another in its place.
    KVN_ON_EXIT { kvnDocFree(scratch); };
    if (!scratch)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED,
                        "Could not open path to new document %s, required to dump fonts",
                        templatePath(ctx));
    DPFontList* list = nullptr;
    int32_t count = 0;
    if (int rc = tsLoadSystemFontList(ctx, scratch, &list, &count, dirs, dirCount)) return rc;
    EzxmlNode* system = nullptr;
    if (int rc = addText(ctx, ctx->currentResult, "SystemFonts", "", &system)) return rc;
    for (int32_t i = 0; i < dirCount; i++)
        if (int rc = addText(ctx, system, "path", asUtf8(dirs[i]))) return rc;
    TSFontListRequest request{};
    request.pathPrefix = dirs[0];
    request.fonts = list;
    request.count = count;
    request.directoryMode = 1;
    request.listChars = listChars;
    request.preview = preview;
    request.width = width;
    request.height = height;
    request.previewDir = previewDir;
    // The address is passed so that a swapped document comes back into `scratch`, where the guard
    // above finds it.
    return dumpXMLFontList(ctx, ctx->currentResult, &request, &scratch);
}

int tsDocFonts(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DPDOC* engine = engineOf(ctx->doc);
    if (!engine) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    TSFontListRequest request{};
    request.pathPrefix = "";
    const char* subsets = ezxml_attr_plain(command, "subsets");
    // Only the exact text "true" turns this on; the other two switches go through tsAttrBool
    // instead.
    request.subsets = subsets && strcmp(subsets, "true") == 0;
    request.listChars = tsAttrBool(command, "ListChars", 0);
    request.uids = tsAttrBool(command, "uids", 0);
    request.fonts = dpDocGetFontList(engine, &request.count);
    // The count is set to 0 so that dumpXMLFontList returns at once and the command still
    // succeeds.
    if (!request.fonts) {
        request.count = 0;
        kvnErrorTolerate("a document without fonts lists none");
    }
    // With no scratch document the list is never reloaded during the walk, and the characters are
    // looked up in the open document itself.
    return dumpXMLFontList(ctx, result, &request, nullptr);
}

// The result element goes unnamed because the listing writes into `ctx->currentResult`. A
// RenderFontPreview child makes Width and Height compulsory, while its Path may be missing.
int discFontsToXML(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    std::vector<const char*> dirs = folderTexts(ctx, command);
    const int listChars = tsAttrBool(command, "ListChars", 0);
    EzxmlNode* render = ezxml_child_named(command, "RenderFontPreview");
    if (!render)
        return tsListSystemFonts(ctx, dirs.data(), int32_t(dirs.size()), listChars, 0, 0, 0,
                                 nullptr);
    const char* previewDir = tsChildText(render, "Path");
    const char* width = tsChildText(render, "Width");
    const char* height = tsChildText(render, "Height");
    static const char kMissing[] = "Unable to read xml file, <%s> tag missing for <%s>";
    if (!width) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissing, "Width", "RenderFontPreview");
    if (!height) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissing, "Height", "RenderFontPreview");
    int32_t w = 0, h = 0;
    if (int rc = tsReadInteger(width, "Width", &w)) return rc;
    if (int rc = tsReadInteger(height, "Height", &h)) return rc;
    // Both ends are allowed, so 1 and 10000 pass while 0 and 10001 are refused.
    if (w <= 0 || h <= 0 || w > 10000 || h > 10000)
        return KVN_FAIL(KVN_ERR_RANGE, "Preview size %d x %d outside 1 to 10000", int(w), int(h));
    if (previewDir)
        if (int rc = kvnCheckFileName(previewDir)) return rc;
    // An empty Path is turned into null, so it means the same as a missing one.
    return tsListSystemFonts(ctx, dirs.data(), int32_t(dirs.size()), listChars, 1, w, h,
                             previewDir && *previewDir ? previewDir : nullptr);
}

int tsUniGidMaps(ServerContext* ctx, EzxmlNode*, EzxmlNode* result) {
    DPDOC* engine = engineOf(ctx->doc);
    if (!engine) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    // Run before the loop, so that the maps are read after the clusters have been dealt with.
    if (int rc = dpDocFixBidiClusters(engine)) return kvnErrorOr(rc);
    for (DPFont* font = engine->fontChain; font; font = font->next) {
        int32_t n = 0;
        // Fonts without a map or with an empty one get no element, so the result may hold fewer
        // maps than the document has fonts.
        DPUniGidEntry* entries = dpFontGetUniGidMap(font, &n);
        if (!entries || n <= 0) continue;
        std::string text;
        for (int32_t k = 0; k < n; k++) {
            // Hex without padding: cid 3, gid 3 and unicode 0x200B with zero width give
            // "3:3:200b:i ". Three numbers of eight digits with their separators, the mark and the
            // space come to 29 characters, well inside the buffer.
            char item[48];
            snprintf(item, sizeof item, "%0x:%0x:%0x%s ", unsigned(entries[k].cid),
                     unsigned(entries[k].gid), unsigned(entries[k].unicode),
                     entries[k].zeroWidth ? ":i" : "");
            text += item;
        }
        char name[129] = "";
        dpFontGetName(font, name, sizeof name);
        kvnErrorTolerate("a font without a name is listed with an empty one");
        char uid[101] = "";
        dpDictGetUIDStr(uid, sizeof uid, font->dict);
        EzxmlNode* map = nullptr;
        if (int rc = addText(ctx, result, "UniGidMap", text, &map)) return rc;
        // The text is duplicated into the arena because asUtf8 returns a temporary that is gone at
        // the end of the statement, while the attribute has to last as long as the result.
        ezxml_set_attr(map, "font", kvnChainStrdup(ctx->textArena, asUtf8(name).c_str()));
        ezxml_set_attr(map, "uid", kvnChainStrdup(ctx->textArena, asUtf8(uid).c_str()));
    }
    return 0;
}

int tsSubsetDocFonts(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DPDOC* engine = engineOf(ctx->doc);
    if (!engine) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    // The switch is engine-wide, so the earlier value is kept and put back on each way out, errors
    // included.
    const int keepUIDs = dpGetKeepUIDs();
    dpSetKeepUIDs(1);
    KVN_ON_EXIT { dpSetKeepUIDs(keepUIDs); };
    // One buffer serves the whole loop: each subsetting call gets it to add the numbers of objects
    // no longer needed, and they are freed together at the end.
    KVNOwned<KVNBuff, kvnBufferFree> released(kvnBufferCreateX());
    if (!released) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    static const char kMissing[] = "Unable to read xml, \"%s\" attribute missing for <%s>";
    EzxmlNode* written = nullptr;
    for (EzxmlNode* f = ezxml_child_named(command, "Font"); f; f = f->next) {
        const char* name = tsChildText(f, "Name");
        if (!name) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissing, "Name", "SubsetDocFonts");
        const char* charMap = tsChildText(f, "CharMap");
        // Tested before the UID is asked for, so an entry marked "None" may leave its UID out; its
        // Name is still required.
        if (charMap && strcmp(charMap, "None") == 0) continue;
        const char* uid = tsChildText(f, "UID");
        if (!uid) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissing, "UID", "SubsetDocFonts");
        if (const char* map = tsChildText(f, "UniGidMap")) {
            // The order matters: the map text is stored under name and uid first, then built into
            // the font found by that uid, and only then are the glyph map and encoding renewed
            // from it. All of this comes before the subsetting below.
            if (int rc = dpDocAddUniGidMap(engine, name, uid, map)) return kvnErrorOr(rc);
            if (DPFont* font = dpDocGetFontByUid(engine, uid)) {
                dpDictSetUIDProtect(font->dict, 1);
                if (dpFontUniGidMapCreate(font) == 0) {
                    if (int rc = dpFontRebuildCIDToGIDMap(font)) return kvnErrorOr(rc);
                    if (int rc = dpFontUpdateEncoding(font)) return kvnErrorOr(rc);
                } else {
                    // A map text that does not read is the caller's mistake, not a
                    // font to pass over.
                    return kvnErrorOr(KVN_ERR_UNEXPECTED_FORMAT);
                }
            } else {
                kvnErrorTolerate("a map for a font the document lacks waits unused");
            }
        }
        // A missing CharMap is passed on as an empty string and does not pass over the font,
        // unlike the text "None".
        int rc =
            dpDocSubsetFontToCharset(engine, name, uid, charMap ? charMap : "", released.get());
        if (rc == 71) {
            kvnErrorTolerate("a font the document lacks is not subset");
            continue;
        }
        if (rc) return kvnErrorOr(rc);
        // Made only once a font has really been subset, and taken over if the result already has a
        // Font child; the fonts of one run share this element, each adding a CleanName child that
        // holds its uid.
        if (!written) {
            written = ezxml_child_named(result, "Font");
            if (!written)
                if (int add = addText(ctx, result, "Font", "", &written)) return add;
        }
        if (int add = addText(ctx, written, "CleanName", uid)) return add;
    }
    // The buffer counts bytes and holds 32-bit object numbers, so a length of 12 means three
    // objects.
    const auto* objects = reinterpret_cast<const int32_t*>(released->data);
    const int32_t count = int32_t(released->length / sizeof(int32_t));
    // Reached only when the loop has run through; an error return above skips this freeing.
    if (int rc = dpDocFreeFontObjects(engine, objects, count)) return kvnErrorOr(rc);
    return 0;
}

int tsConsolidateFonts(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    DPDOC* engine = engineOf(ctx->doc);
    if (!engine) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    // Without Font children the loop does nothing and the command goes straight on to subsetting.
    for (EzxmlNode* f = ezxml_child_named(command, "Font"); f; f = f->next) {
        if (!f->txt || !*f->txt)
            return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml, font name missing for <%s>",
                            "ConsolidateFonts");
        // Fonts are replaced one by one in the order given, and an error stops the run without
        // undoing the replacements before it.
        if (int rc = dpDocReplaceFont(engine, f->txt, nullptr, nullptr)) return kvnErrorOr(rc);
    }
    // Comes after the replacements, so that the subsets are made from the fonts as they are used
    // once the text has been moved over.
    if (int rc = dpDocSubsetAllFonts(engine)) return kvnErrorOr(rc);
    return 0;
}
