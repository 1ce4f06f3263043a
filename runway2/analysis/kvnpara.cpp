// Paragraph passes over the galleys of an analysed page: breaks at indents,
// lists and short lines, merges of centred and split lines.
#include "runway2/analysis/kvnpara.h"

#include "global/core/kvnerror.h"

int paraBidiIndentBreaks(KVNPage*) { return KVN_PENDING("paraBidiIndentBreaks"); }

int paraIndentBreaks(KVNPage*) { return KVN_PENDING("paraIndentBreaks"); }

int paraMergeCentred(KVNPage*) { return KVN_PENDING("paraMergeCentred"); }

int paraListBreaks(KVNPage*) { return KVN_PENDING("paraListBreaks"); }

int paraJoinSplitLines(KVNPage*) { return KVN_PENDING("paraJoinSplitLines"); }

int paraShortLineBreaks(KVNPage*) { return KVN_PENDING("paraShortLineBreaks"); }

int paraSplitAtBreaks(KVNPage*) { return KVN_PENDING("paraSplitAtBreaks"); }

int paraMergeHangingIndents(KVNPage*) { return KVN_PENDING("paraMergeHangingIndents"); }

int paraSpeechMarks(KVNPage*) { return KVN_PENDING("paraSpeechMarks"); }

int lineListGap(Line*, float* left) {
    if (left) *left = 0;
    KVN_PENDING("lineListGap");
    return 0;
}

int tagsSameParaElement(KVNPage*, DPObj*, DPObj*) {
    KVN_PENDING("tagsSameParaElement");
    return 0;
}
