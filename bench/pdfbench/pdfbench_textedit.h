// What the commands that edit a page's text share: the document opened
// with the lines of one page (and of the pages its chains link to) built,
// and the save that keeps the edit.
#pragma once

#include <cstdint>
#include <vector>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct KVNDoc;
struct PbArgs;
struct Runway;

// The operands the text-editing commands share: FILE PAGE TEXT ARG OUT.
struct PbEditArgs {
    const char* path = nullptr;
    int32_t pageNum = 0;  // from 1
    const char* text = nullptr;
    const char* arg = nullptr;
    const char* out = nullptr;
};
// Takes the five operands; false (a usage fault) for another count, a page
// below 1 or an empty TEXT.
bool pbTakeEditArgs(const PbArgs& args, PbEditArgs* edit);

struct PbPageLines {
    DPDOC* doc = nullptr;
    std::vector<DPPage*> pages;  // the asked page first
    // The runway over the document when the lines came from begin-edit.
    Runway* runway = nullptr;
    KVNDoc* runwayDoc = nullptr;
    PbPageLines() = default;
    PbPageLines(const PbPageLines&) = delete;
    PbPageLines& operator=(const PbPageLines&) = delete;
    ~PbPageLines();  // frees the runway's pages, the pages, then the document
};

// Opens the file and builds the lines of page `pageNum` (from 1) and of the
// pages its chains link to with the inspection tools' builder
// (tlwBuildLinkedLines). 0, or 1 after a report on stderr.
int pbOpenPageLines(const char* path, const std::vector<ichar>& password, int32_t pageNum,
                    PbPageLines* lines);
// Opens the file and begins editing page `pageNum` (from 1) through a
// runway document over it (the runway's built-in settings, every page's
// fonts scanned first; the pages its chains link to are begun too).
// `lines->pages` gets every page holding lines, the asked one first. 0, or
// 1 after a report on stderr.
int pbBeginEditPage(const char* path, const std::vector<ichar>& password, int32_t pageNum,
                    PbPageLines* lines);
// Marks every page holding lines modified and saves the document to `out`
// with its document styles on. 0, or 1 after a report on stderr.
int pbSaveEditedLines(PbPageLines* lines, const char* path, const char* out);
