// What the files of the selection module share: the membership set of the
// selected objects and how many undo records name each page.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dpd/syntax/dptypes.h"

struct DPVisObj;

struct DPSelectMembers {
    std::unordered_map<DPVisObj*, int32_t> slot;  // object -> slot
    // Page -> the live transform records naming it, so that a page going
    // away looks through the stack only when it has records there.
    std::unordered_map<const DPPage*, int32_t> pageRecords;
    // Redaction records: find text and options (match case, whole word,
    // wildcards); undo clearing leaves them, as the save still needs them.
    struct Redaction {
        std::u16string text;
        int32_t matchCase, wholeWord, wildcards;
    };
    std::vector<Redaction> redactions;
};
