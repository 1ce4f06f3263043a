// The flight check of merge tokens and text fields, and the saving of
// stamped documents.
#include "runway2/edit/kvntokcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_path.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnfind.h"

namespace {

// Stands for "no pattern" in field mode, where patterns are not compared.
constexpr const char16_t* kNoPattern = u"$%^&";

// The texts and font lists are owned through plain pointers, so clearing the vector alone would
// leak them. Clearing afterwards leaves no freed pointer behind in the vector.
void freeTextInfos(std::vector<DPTokenTextInfo>& infos) {
    for (DPTokenTextInfo& info : infos) {
        free(info.text);
        free(info.fonts);
    }
    infos.clear();
}

// The token record of one match: its text (the field's callout name in
// field mode) and its fonts. False when the match has no text.
bool tokenOf(FindObject* find, DPTLSelection* match, DPTokenTextInfo* info, int* rc) {
    *info = DPTokenTextInfo{};
    if (find->fieldMode)
        info->text = find->calloutName ? utf8toistrAlloc(find->calloutName) : nullptr;
    else
        info->text = dpTLSelectGetText(match);
    // Leaves before any font list is added, so a match without text has nothing to free and the
    // caller's error code stays as it was.
    if (!info->text) return false;
    *rc = dpTokenTextInfoAddFonts(match, info);
    // True is returned even when adding the fonts failed: the caller must store the record first
    // and look at the code after, so that the text is freed with the others.
    return true;
}

// What a save switches, put back when it ends.
class SaveSwitches {
public:
    // The initialisers read the three engine settings before the body overwrites them; the
    // destructor relies on that order.
    SaveSwitches()
        : progress_(dpGetProgress()), subset_(dpGetSubsetFonts()), optimise_(dpGetOptimiseSave()) {
        dpSetProgress(nullptr);
        dpSetSubsetFonts(0);
        dpSetOptimiseSave(1);
    }
    ~SaveSwitches() {
        dpSetProgress(progress_);
        dpSetSubsetFonts(subset_);
        dpSetOptimiseSave(optimise_);
    }
    // A copy would put the settings back a second time, possibly in the middle of a later save.
    SaveSwitches(const SaveSwitches&) = delete;
    SaveSwitches& operator=(const SaveSwitches&) = delete;

private:
    KVNProgress* progress_;
    int subset_;
    int optimise_;
};

bool endsWith(const char* text, const char* end) {
    const size_t n = strlen(text), m = strlen(end);
    // The length test comes first because a shorter text would make the pointer start before the
    // text. For "a.pdf" and ".pdf" the lengths are 5 and 4, so the comparison starts at offset 1.
    // Case counts: "a.PDF" does not match.
    return n >= m && strcmp(text + n - m, end) == 0;
}

}  // namespace

KVNTokFieldFonts* kvnDocCheckTokFieldFonts(KVNDoc* doc, const ichar* startToken,
                                           const ichar* endToken, int32_t fieldMode,
                                           const char* charsetPath, int32_t report, int32_t check,
                                           int32_t* missingCount) {
    // Set before the first return, so the caller reads zero on every failure.
    if (missingCount) *missingCount = 0;
    if (!doc || !doc->engineDoc) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "kvnDocCheckTokFieldFonts");
        return nullptr;
    }
    std::vector<DPFont*> fonts;
    std::vector<DPTokenTextInfo> infos;
    KVN_ON_EXIT { freeTextInfos(infos); };
    std::u16string pattern = kNoPattern;
    // Both tokens are needed to build a pattern: "<<" and ">>" give "<<*>>". With either one null
    // the placeholder stays.
    if (startToken && endToken)
        pattern = std::u16string(startToken) + u"*" + std::u16string(endToken);
    FindObject* find = kvnFindCreate(doc, pattern.c_str(), 1, 0);
    if (!find) return nullptr;
    KVN_ON_EXIT { kvnFindFree(find); };
    kvnFindSetWildcards(find, 1);
    kvnFindSetFieldMode(find, fieldMode);
    kvnFindSetPageRange(find, 0, int32_t(kvnDocGetPageCount(doc)) - 1);
    kvnErrorClear();  // the search starts clean; what it records ends it
    int rc = 0;
    while (DPTLSelection* match = kvnFindNext(find)) {
        // Belongs to the loop body, so each match is freed at the end of its pass, also on the
        // continue and the break.
        KVN_ON_EXIT { free(match); };
        DPFont* font = dpTextGetFont(match->start);
        // Only a repeat of the font just added is skipped: matches in fonts A, A, B, A give the
        // list A, B, A.
        if (font && (fonts.empty() || fonts.back() != font)) fonts.push_back(font);
        DPTokenTextInfo info;
        if (!tokenOf(find, match, &info, &rc)) continue;
        // Stored before the code is tested, so the exit handler also frees the record whose fonts
        // could not be added.
        infos.push_back(info);
        if (rc) break;
    }
    // The loop ends on a null match both when the search is finished and when it stopped early.
    // These three signs tell the cases apart, so a partial search is not reported as a result.
    if (rc || find->cancelled || kvnErrorCode()) {
        if (!kvnErrorCode()) KVN_FAIL(KVN_ERR_CANCEL, "Font check cancelled");
        return nullptr;
    }
    if (fonts.empty()) return nullptr;

    int32_t auditCount = 0;
    int error = 0;
    DPFontAudit* audit =
        dpDocCheckFontsCharSets(doc->engineDoc, &auditCount, charsetPath, fonts.data(),
                                int32_t(fonts.size()), report, uint8_t(check), &error);
    if (error) {
        // The audit is released on the error path too, with the count the call left.
        dpFontAuditFree(audit, auditCount);
        return nullptr;
    }
    auto* result = static_cast<KVNTokFieldFonts*>(
        kvnMalloc(sizeof(KVNTokFieldFonts), "kvnDocCheckTokFieldFonts"));
    if (!result) {
        dpFontAuditFree(audit, auditCount);
        return nullptr;
    }
    *result = KVNTokFieldFonts{};
    // From here on kvnTokFieldFontsFree releases the audit along with the result.
    result->audit = audit;
    result->auditCount = audit ? auditCount : 0;
    if (!infos.empty()) {
        result->textInfo = static_cast<DPTokenTextInfo*>(kvnMalloc(
            infos.size() * sizeof(DPTokenTextInfo), "kvnDocCheckTokFieldFonts textInfo array"));
        if (!result->textInfo) {
            // The text count is still zero here, so this frees the audit and the result but no
            // texts; those still belong to the vector, and its exit handler frees them.
            kvnTokFieldFontsFree(result);
            return nullptr;
        }
        // Copies the records with their pointers, not the texts or font lists behind them, so for
        // a moment both arrays point at the same memory.
        memcpy(result->textInfo, infos.data(), infos.size() * sizeof(DPTokenTextInfo));
        result->textInfoCount = int32_t(infos.size());
        infos.clear();  // the result owns the texts and font lists now
    }
    // A null counter skips the loop altogether. Audits lacking 2, 0 and 3 characters add up to 5.
    for (int32_t i = 0; missingCount && i < result->auditCount; i++)
        *missingCount += audit[i].missingCount;
    return result;
}

void kvnTokFieldFontsFree(KVNTokFieldFonts* result) {
    if (!result) return;
    for (int32_t i = 0; i < result->textInfoCount; i++) {
        free(result->textInfo[i].text);
        free(result->textInfo[i].fonts);
    }
    free(result->textInfo);
    dpFontAuditFree(result->audit, result->auditCount);
    free(result);
}

int hfSaveDoc(DPDOC* doc, const char* path, void* ignored) {
    // Declared before the switches, so it runs after them: the settings are put back first, then
    // the document is freed.
    KVN_ON_EXIT { dpDocFree(doc); };
    char target[KVN_PATH_SIZE];
    // A longer path cut to size would name another file.
    if (!path || snprintf(target, sizeof target, "%s", path) >= int(sizeof target))
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "Output path too long");
    SaveSwitches switches;
    return dpDocSerialise(target, doc, 0, 0, 0, 0, nullptr, 1);
}

int hfSaveTarget(const char* source, const char* output, char* target) {
    // Emptied before the arguments are tested, so the caller gets an empty string on each failure
    // that returns here or below.
    target[0] = 0;
    if (!source || !output) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "hfSaveDocInDir");
    int written = 0;
    // The ending alone decides between file and folder; the disk is not asked. Source "/in/a.pdf"
    // with output "/out" gives "/out/a.pdf", with output "/out/b.pdf" it gives "/out/b.pdf".
    if (endsWith(output, ".pdf")) {
        written = snprintf(target, KVN_PATH_SIZE, "%s", output);
    } else {
        char dir[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
        if (int rc = splitPath(dir, name, source)) return rc;
        written = snprintf(target, KVN_PATH_SIZE, "%s/%s", output, name);
    }
    // snprintf returns the length the whole text needs, without the terminator, so a result equal
    // to the buffer size already means a cut name.
    if (written < 0 || written >= KVN_PATH_SIZE) {
        target[0] = 0;
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "Output path too long");
    }
    return 0;
}

int hfSaveDocInDir(DPDOC* doc, const char* source, const char* output) {
    KVN_ON_EXIT { dpDocFree(doc); };
    char target[KVN_PATH_SIZE];
    // The target is settled before any engine setting changes; a refused path still frees the
    // document through the exit handler.
    if (int rc = hfSaveTarget(source, output, target)) return rc;
    SaveSwitches switches;
    // The writer puts a new file beside its target and renames it over the
    // target only when complete: over the source itself, the document keeps
    // reading the old file meanwhile, and a failed save leaves it whole.
    return dpDocSerialise(target, doc, 0, 0, 0, 0, nullptr, 0);
}

void hfFreeFileList(char** paths, int32_t count) {
    if (!paths) return;
    for (int32_t i = 0; i < count; i++) {
        // The file is deleted while its path is still allocated. Null entries are passed over, and
        // a failed deletion does not stop the rest.
        if (paths[i]) kvnDeleteFile(paths[i]);
        free(paths[i]);
    }
    free(paths);
}
