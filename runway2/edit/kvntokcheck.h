// The flight check of merge tokens and text fields: before data is merged
// into a template document, the fonts that its tokens (text between a
// start and an end token) or its text fields use are checked against the
// characters of a reference "charset" PDF. Also the saving of stamped
// documents.
#pragma once

#include <cstdint>

#include "dpd/font/system/dpcharset.h"
#include "global/text/ichar.h"

struct KVNDoc;

// What the check found.
struct KVNTokFieldFonts {
    DPTokenTextInfo* textInfo;  // one per token or field: its text (owned) and fonts
    int32_t textInfoCount;
    DPFontAudit* audit;  // the fonts that lack characters of the charset (see dpcharset.h)
    int32_t auditCount;
};

// Finds every token (with both tokens: start, any text, end; match case on,
// the tokens' own '?', '*' and '+' taken as wildcards) or, with
// `fieldMode`, every text field of the document, and checks the fonts
// they use against the characters of the first page of `charsetPath`
// (`report` and `check` are the style and merge options of
// dpDocCheckFontsCharSets). `missingCount` (may be none) gets the number of
// characters missing over all fonts. The result (free with
// kvnTokFieldFontsFree), or none: when nothing was found (no error
// recorded), on a failed search or check (its error recorded; the check is
// never taken for a clean one), or when memory runs out (4).
KVNTokFieldFonts* kvnDocCheckTokFieldFonts(KVNDoc* doc, const ichar* startToken,
                                           const ichar* endToken, int32_t fieldMode,
                                           const char* charsetPath, int32_t report, int32_t check,
                                           int32_t* missingCount);
// None allowed.
void kvnTokFieldFontsFree(KVNTokFieldFonts* result);

// Saving stamped documents. For the duration of a save the engine's
// progress object is none, font subsetting is off and the writer optimises;
// all three are put back afterwards, also when the save fails. Both close
// the document on every path.
//
// Saves the document to the path as a collection member. 0, 13 for a path
// of 512 characters or more, or the writer's error.
int hfSaveDoc(DPDOC* doc, const char* path, void* ignored);
// Saves the stamped document of `source` under `output`: the output itself
// when it ends in ".pdf", otherwise the file of the source's name in the
// output folder. Over the source itself the new file is written beside it
// and renamed over it, so a failed save leaves the source as it was. 0, 13
// when the target does not fit 512 bytes, or the writer's error.
int hfSaveDocInDir(DPDOC* doc, const char* source, const char* output);
// The target path hfSaveDocInDir writes (KVN_PATH_SIZE bytes); 0 or 13.
int hfSaveTarget(const char* source, const char* output, char* target);
// Deletes every file of the list, frees each path and the list.
void hfFreeFileList(char** paths, int32_t count);
