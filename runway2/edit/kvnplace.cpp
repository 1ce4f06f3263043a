// Placing text in a box as a new galley, and font previews drawn with it.
#include "runway2/edit/kvnplace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/font/system/dpfontload.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnedit.h"
#include "runway2/edit/kvnstamp.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicexport.h"
#include "runway2/pictures/kvnpicstyle.h"

namespace {

constexpr const char16_t* kPangram =
    u"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG the quick brown fox jumps over the lazy dog "
    u"123 456 7890";
// Picture formats of the preview images: PNG files in batch mode, BMP files
// for the caller's own path (both with the colour conversion bits).
constexpr uint32_t kBatchFormat = 0x3010;
constexpr uint32_t kSingleFormat = 0x3020;
// "Full Page Render Zone", "Render Text" and "De-hyphenation".
constexpr uint32_t kPreviewFeatures =
    KVN_FEATURE_FULL_PAGE_RENDER | KVN_FEATURE_RENDER_TEXT | KVN_FEATURE_DEHYPHENATE;

// The installed face an alias name stands for ("Arial" for Liberation Sans
// through the alias table), or none when the name is no alias.
DPFontList* aliasedFace(DPDOC* engine, const char* name) {
    int32_t count = 0;
    DPFontList* list = dpFontFindInstalledList(engine, &count);
    for (int32_t a = 0; a < count; a++) {
        if (!list[a].alias || !list[a].filePath || !dpFontNamesMatch(list[a].name, name)) continue;
        for (int32_t f = 0; f < count; f++)
            if (!list[f].alias && list[f].filePath && list[f].ttcIndex == list[a].ttcIndex &&
                strcmp(list[f].filePath, list[a].filePath) == 0)
                return &list[f];
    }
    return nullptr;
}

// The font the block names: by name, else loaded from its file. New text
// in an aliased face is embedded under the face's own name: a program of
// Liberation Sans called Arial would misname what the file holds.
DPFont* placeFont(DPDOC* engine, const KVNPlaceText* block) {
    if (block->fontName[0]) {
        if (DPFont* own = dpDocFindFontByName(engine, block->fontName)) return own;
        if (DPFontList* face = aliasedFace(engine, block->fontName))
            if (DPFont* font = dpFontListLoadEntry(engine, face)) return font;
        return dpFontFindByName(engine, block->fontName);
    }
    if (!block->fontPath[0]) return nullptr;
    DPFontLoadRequest request{};
    request.document = engine;
    request.path = block->fontPath;
    return dpLoadFontFileFont(&request);
}

// The galley's text replaced by a sample of the font's own characters.
int replaceBySample(DPVisObj* galley, DPFont* font, const KVNPlaceText* block) {
    ichar sample[KVN_PLACE_SAMPLE_SIZE + 1] = {};
    if (placeFontSample(font, block->codeMapping, sample) == 0)
        return 0;  // the font shows nothing: the text stays as it is
    DPTLine* first = dpGalleyGetTLine(galley);
    if (DPTLSelection* all = dpTLSelectGalley(first)) {
        const int rc = dpTLSelectDelete(all);
        free(all);
        if (rc) return rc;
    }
    first = dpGalleyGetTLine(galley);
    if (!first || dpTLInsertString(first, 0, sample, font, &block->fill, &block->stroke,
                                   float(block->size)) < 0)
        return kvnErrorOr(KVN_ERR_INTERNAL);
    return 0;
}

// The galley moved up so that its first baseline sits where its top was.
int hangFromBaseline(KVNPage* page, DPVisObj* galley) {
    DPTLine* first = dpGalleyGetTLine(galley);
    DPTextObj* chr = nullptr;
    for (DPTLine* line = first; line && line->galley == galley && !chr; line = line->next)
        for (int32_t i = 0; i < line->count && !chr; i++) {
            DPTextObj* t = dpVisObjAsText(line->chars[i]);
            if (t && t->chars && t->chars->count > 0) chr = t;
        }
    if (!chr) return 0;
    DPPoint origin{chr->chars->chars[0].x0, chr->chars->chars[0].y0};
    DPRect box = *dpVisObjGetBBox(galley);
    if (page->geometry.frame) {
        pageRotPoint(page->geometry.frame, &origin);
        pageRotRect(page->geometry.frame, &box);
    }
    const float rise = box.top - origin.y;
    box.top += rise;
    box.bottom += rise;
    if (page->geometry.frame) pageRotRectBack(page->geometry.frame, &box);
    return dpGalleySetBBox(galley, &box);
}

// A name (a font's, from outside) made one path component: "/", "\" and
// control characters become "_", so no name climbs out of the folder or
// splits a log line; false for an empty name.
bool safeFileName(const char* name, std::string* out) {
    *out = name ? name : "";
    for (char& c : *out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    return !out->empty();
}

// Renders into a new temporary file beside `path` and renames it over the
// path, so a failed render leaves no half-written image under that name.
int renderThroughTemporary(KVNPage* page, const DPRect& box, StyleObject* style, const char* folder,
                           const char* path) {
    const char* dot = strrchr(path, '.');
    const char* slash = strrchr(path, '/');
    std::string suffix = dot && (!slash || dot > slash) ? dot : "";
    std::string temp = std::string(folder[0] ? folder : ".") + "/.preview-XXXXXX" + suffix;
    int fd = mkstemps(temp.data(), int(suffix.size()));
    if (fd < 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not create a preview file in %s: %s",
                        folder[0] ? folder : ".", strerror(errno));
    close(fd);
    int rc = kvnPageRenderBox(page, box, style, temp.c_str());
    if (rc == 0 && rename(temp.c_str(), path) != 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Could not write %s: %s", path, strerror(errno));
    if (rc) unlink(temp.c_str());
    return rc;
}

// What the preview changes for its duration and puts back on every way out:
// the engine's edit marks and edit flag, the document's installed-font list
// and feature words, and the entry's loaded font.
class PreviewSwitches {
public:
    PreviewSwitches(KVNFontPreview* preview, DPFontList* entry)
        : preview_(preview),
          entry_(entry),
          engine_(preview->doc->engineDoc),
          editMarks_(dpGetEditMarkMode()),
          editFlag_(dpGetEditFlag()),
          features_(preview->doc->features),
          xFeatures_(preview->doc->xFeatures),
          list_(engine_->installedFonts),
          listCount_(engine_->installedFontCount),
          listOwned_(engine_->installedFontsOwned),
          font_(entry->font) {
        if (preview->batch) return;
        // The list is lent, not given: the document's own stays aside.
        engine_->installedFonts = preview->fonts;
        engine_->installedFontCount = preview->fontCount;
        engine_->installedFontsOwned = 0;
        if (!preview->keepFont) entry->font = nullptr;
    }
    ~PreviewSwitches() {
        dpSetEditMarkMode(editMarks_);
        dpSetEditFlag(editFlag_);
        preview_->doc->features = features_;
        preview_->doc->xFeatures = xFeatures_;
        if (preview_->batch) return;
        engine_->installedFonts = list_;
        engine_->installedFontCount = listCount_;
        engine_->installedFontsOwned = listOwned_;
        if (!preview_->keepFont) entry_->font = font_;
    }
    PreviewSwitches(const PreviewSwitches&) = delete;
    PreviewSwitches& operator=(const PreviewSwitches&) = delete;

private:
    KVNFontPreview* preview_;
    DPFontList* entry_;
    DPDOC* engine_;
    int editMarks_;
    int editFlag_;
    uint32_t features_;
    uint32_t xFeatures_;
    DPFontList* list_;
    int32_t listCount_;
    uint8_t listOwned_;
    DPFont* font_;
};

// Every object of the scratch page taken away again, its galleys and their
// lines first.
void emptyPage(DPPage* page) {
    if (dpPageFreeTLines(page)) kvnErrorTolerate("the scratch page is emptied all the same");
    for (DPVisObj* o = page->listRoot.next; o; o = o->next) {
        DPGroupObj* group = dpVisObjAsGroup(o);
        if (group && group->groupKind == DP_GROUP_TEXT) dpPageUnlistGalley(page, o);
    }
    dpVisListRemoveRange(page, &page->listRoot, nullptr);
}

// The characters of the text the font cannot show, each once, as UTF-8
// (caller frees); none when it shows them all.
char* missingChars(DPFont* font, const ichar* text) {
    std::u16string missing;
    bool failed = false;
    for (const ichar* c = text; c && *c; c++) {
        int visible = 0;
        if (dpFontCheckUnicodeChar(font, *c, 0, &visible, 0) == 0) continue;
        failed = true;
        if (missing.find(*c) == std::u16string::npos) missing += *c;
    }
    if (failed) kvnErrorTolerate("a character the font lacks is reported, not failed");
    return missing.empty() ? nullptr : istrtoUTF8Alloc(missing.c_str());
}

}  // namespace

int32_t placeSampleStart(int32_t count) {
    if (count >= 128) return 64;
    for (int32_t start = 32; start >= 1; start /= 2)
        if (2 * start <= count) return start;
    return 0;
}

int32_t placeFontSample(DPFont* font, int32_t codeMapping, ichar* out) {
    out[0] = 0;
    int32_t count = 0;
    KVNOwned<uint16_t, free> codes(dpFontGetMappableChars(font, &count));
    if (!codes || count <= 0) return 0;
    const int32_t start = placeSampleStart(count);
    int32_t found = 0;
    bool failed = false;
    for (int32_t n = 0; n < count && found < KVN_PLACE_SAMPLE_SIZE; n++) {
        const int32_t code = codes.get()[(start + n) % count];
        const int u = codeMapping ? dpFontCodeToUnicode(font, code) : code;
        if (u <= 32 || u > 0xFFFF || (u >= 0x2000 && u <= 0x2010)) continue;
        int visible = 0;
        if (dpFontCheckUnicodeChar(font, u, 0, &visible, 0) != 0) {
            failed = true;
            continue;
        }
        if (visible) out[found++] = ichar(u);
    }
    if (failed) kvnErrorTolerate("a code the font cannot draw is passed over");
    for (int32_t i = found; found > 0 && i < KVN_PLACE_SAMPLE_SIZE; i++) out[i] = out[0];
    out[found > 0 ? KVN_PLACE_SAMPLE_SIZE : 0] = 0;
    return found;
}

int kvnDocPlaceText(KVNDoc* doc, KVNPlaceText* block) {
    if (!doc || !doc->engineDoc || !block) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnDocPlaceText");
    if (!block->text) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No text to place");
    block->galley = nullptr;
    block->font = nullptr;
    if (block->page < 0 || uint32_t(block->page) >= kvnDocGetPageCount(doc))
        return KVN_FAIL(KVN_ERR_RANGE, "Invalid page number - %d", int(block->page) + 1);
    DPDOC* engine = doc->engineDoc;
    DPPage* enginePage = dpDocGetPage(engine, block->page);
    if (!enginePage) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { dpPageFree(enginePage); };
    int status = 0;
    dpPageGetFirstVisual(enginePage, &status);
    if (status) return status;
    KVNPage* page = kvnDocGetPage(doc, block->page);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { kvnPageRelease(page); };

    DPFont* font = placeFont(engine, block);
    if (!font)
        return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font %s not available",
                        block->fontName[0] ? block->fontName : block->fontPath);
    kvnErrorClear();  // a look-up that fell through to a later list found the font
    block->font = font;
    const float size = float(block->size);
    DPTLine* first = kvnPageNewGalleyInRect(page, &block->box, font, size);
    if (!first) return kvnErrorOr(KVN_ERR_INTERNAL);
    DPVisObj* galley = first->galley;
    block->galley = galley;
    if (block->align != 'L') {
        // The new galley's paragraph style may be shared with other galleys:
        // the attribute goes into a local copy of it.
        DPObj name;
        dpObjSetName(dpStyleAlignToName(block->align), &name);
        if (int rc = dpTLSetParaAttr(first, "TextAlign", &name)) return rc;
    }
    if (dpTLInsertString(first, 0, block->text, font, &block->fill, &block->stroke, size) < 0)
        return kvnErrorOr(KVN_ERR_INTERNAL);
    if (block->sample && !dpAllCharsAvailable())
        if (int rc = replaceBySample(galley, font, block)) return rc;
    const bool autofit = block->autofit && !block->noAdjust;
    if (autofit) {
        DPAutofitParams params;
        dpTLAutofitInitParams(&params);
        params.doShrink = 1;
        params.shrinkFonts = 1;
        params.shrinkLeading = 1;
        dpGalleySetAutofit(galley, &params);
    }
    if (int rc = dpTLReflow(dpGalleyGetTLine(galley))) return rc;
    if (block->baseline && !autofit && !block->noAdjust)
        if (int rc = hangFromBaseline(page, galley)) return rc;
    if (block->unhide) return dpGalleyUnhideText(enginePage, galley);
    return 0;
}

int fontPreviewPath(const KVNFontPreview* preview, char* path) {
    path[0] = 0;
    const DPFontList* entry = &preview->fonts[preview->index];
    std::string name;
    if (!safeFileName(stripSubsetPrefix(entry->name), &name))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Font name unusable as a file name - %s",
                        entry->name);
    std::string suffix;
    if (preview->suffix && preview->suffix[0] && !safeFileName(preview->suffix, &suffix))
        return KVN_FAIL(KVN_ERR_BAD_FILENAME, "Preview suffix unusable in a file name - %s",
                        preview->suffix);
    int written = 0;
    if (preview->output[0]) {
        if (preview->example)
            written = snprintf(path, KVN_PLACE_PATH_SIZE, "%s/%s-example.%s", preview->output,
                               name.c_str(), "png");
        else if (!suffix.empty())
            written = snprintf(path, KVN_PLACE_PATH_SIZE, "%s/%s-%s.%s", preview->output,
                               name.c_str(), suffix.c_str(), "png");
        else
            written = snprintf(path, KVN_PLACE_PATH_SIZE, "%s/%s.%s", preview->output, name.c_str(),
                               "png");
    } else {
        char dir[KVN_PLACE_PATH_SIZE] = "", file[KVN_PLACE_PATH_SIZE] = "";
        if (!entry->filePath || splitPath(dir, file, entry->filePath) != 0)
            return kvnErrorOr(KVN_ERR_NAME_TOO_LONG);
        written = snprintf(path, KVN_PLACE_PATH_SIZE, "%s/%s.%s", dir, name.c_str(), "png");
    }
    if (written < 0 || written >= KVN_PLACE_PATH_SIZE) {
        path[0] = 0;
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "Preview path too long for %s", entry->name);
    }
    return 0;
}

int kvnDocRenderFontPreview(KVNFontPreview* preview) {
    if (!preview || !preview->doc || !preview->doc->engineDoc)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnDocRenderFontPreview");
    if (!preview->fonts || preview->index < 0 || preview->index >= preview->fontCount)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Font index %d out of range", int(preview->index));
    if (preview->width <= 0 || preview->height <= 0)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Preview size %d x %d", int(preview->width),
                        int(preview->height));
    preview->missing = nullptr;
    KVNDoc* doc = preview->doc;
    DPFontList* entry = &preview->fonts[preview->index];
    char path[KVN_PLACE_PATH_SIZE] = "";
    if (preview->batch) {
        if (int rc = fontPreviewPath(preview, path)) return rc;
    } else {
        if (!preview->output[0]) return KVN_FAIL(KVN_ERR_BAD_FILENAME, "No preview path");
        snprintf(path, sizeof path, "%s", preview->output);
    }
    fprintf(stderr, "<p>Rendering font preview: %s</p>\n", path);
    if (kvnFileExists(path)) return 0;

    PreviewSwitches switches(preview, entry);
    KVNPage* page = kvnDocGetPage(doc, 0);
    if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { kvnPageRelease(page); };
    DPPage* enginePage = page->enginePage;
    // Whatever happens, the scratch page is left empty for the next font.
    KVN_ON_EXIT { emptyPage(enginePage); };
    const float width = float(preview->width), height = float(preview->height);
    DPRect media{};
    dpPageGetMediaBox(enginePage, &media);
    rectNormalise(&media);
    const float mediaWidth = media.right - media.left, mediaHeight = media.top - media.bottom;
    if (mediaWidth <= 0 || mediaHeight <= 0)
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "Scratch page without a size");
    DPPageRotation rotation{};
    dpPageGetRotation(enginePage, &rotation);
    if (int rc = dpPageScale(enginePage, nullptr, 0, &rotation, 0, 0, width / mediaWidth,
                             height / mediaHeight))
        return rc;

    KVNPlaceText block{};
    block.page = 0;
    block.text = preview->text ? preview->text : kPangram;
    snprintf(block.fontName, sizeof block.fontName, "%s", entry->name);
    block.size = preview->textSize ? preview->textSize : 20;
    block.fill.space = DP_CS_DEVICE_GRAY;
    block.fill.count = 1;
    block.fill.comps[0] = 0;
    block.sample = preview->sample;
    block.codeMapping = preview->keepFont;
    block.unhide = 1;
    if (preview->centre) {
        block.align = preview->align ? preview->align : 'C';
        block.box = DPRect{height, block.align == 'L' ? 10.0f : 0.0f, 0, width};
        block.autofit = 1;
    } else {
        block.align = 'L';
        block.box = DPRect{height - 25, 10, 0, width};
    }
    dpSetEditMarkMode(0);
    dpSetEditFlag(1);
    if (int rc = kvnDocPlaceText(doc, &block)) return rc;
    DPVisObj* first = dpPageGetFirstVisual(enginePage, nullptr);
    // The sample's codes are the font's own, not Unicode.
    if (preview->sample) pageClearTextUnicodeMarks(doc->engineDoc, first);
    // The page is not turned upside down for a bitmap: the writer records
    // its rows top first in the file, so the image shows the page upright.

    dpDocSetShowEdits(doc->engineDoc, 0, 0);
    StyleObject* style = kvnStyleCreate(doc->runway);
    PicStyle* pictures = kvnPicStyleCreate();
    KVN_ON_EXIT {
        kvnStyleFree(style);
        kvnPicStyleFree(pictures);
    };
    if (!style || !pictures) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    kvnPicStyleSetFormat(pictures, preview->batch ? kBatchFormat : kSingleFormat);
    kvnStyleSetPicStyle(style, pictures);
    doc->features = kPreviewFeatures;
    doc->xFeatures = 0;
    char folder[KVN_PLACE_PATH_SIZE] = "", file[KVN_PLACE_PATH_SIZE] = "";
    if (int rc = splitPath(folder, file, path)) return rc;
    if (folder[0])
        if (int rc = kvnMakePath(folder, 1)) return rc;
    const int rc = renderThroughTemporary(page, DPRect{height, 0, 0, width}, style, folder, path);
    if (rc == 0 && preview->batch && preview->collectMissing)
        preview->missing = missingChars(block.font, block.text);
    return rc;
}
