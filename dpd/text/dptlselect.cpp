// Text selections: creators, queries, enumerations and layout.
#include "dpd/text/dptlselect.h"

#include "global/core/kvnerror.h"

DPTLSelection* dpTLCreateSelection(DPTLine*, DPVisObj*, DPVisObj*) {
    KVN_PENDING("dpTLCreateSelection");
    return nullptr;
}
DPTLSelection* dpTLCreateSelectionAt(DPTLine*, int32_t, DPTLine*, int32_t) {
    KVN_PENDING("dpTLCreateSelectionAt");
    return nullptr;
}
DPTLSelection* dpTLSelectPara(DPTLine*) {
    KVN_PENDING("dpTLSelectPara");
    return nullptr;
}
DPTLSelection* dpTLSelectWord(DPTLine*, int32_t) {
    KVN_PENDING("dpTLSelectWord");
    return nullptr;
}
DPTLSelection* dpTLSelectGalley(DPTLine*) {
    KVN_PENDING("dpTLSelectGalley");
    return nullptr;
}
DPTLSelection* dpTLSelectChain(DPTLine*) {
    KVN_PENDING("dpTLSelectChain");
    return nullptr;
}
DPTLSelection* dpTLSelectRunByKey(DPTLine*, int32_t, const char*) {
    KVN_PENDING("dpTLSelectRunByKey");
    return nullptr;
}
DPTLSelection* dpTLSelectExpandToParas(DPTLSelection*) {
    KVN_PENDING("dpTLSelectExpandToParas");
    return nullptr;
}
DPTLSelection* DPVTextSelection(DPDOC*, const DPGalleyPositions*, const DPTLPageHook*) {
    KVN_PENDING("DPVTextSelection");
    return nullptr;
}
DPTLSelection* dpTLSelectDup(const DPTLSelection*) {
    KVN_PENDING("dpTLSelectDup");
    return nullptr;
}
int dpTLSelectSetRange(DPTLSelection*, DPTLine*, int32_t, int32_t) {
    return KVN_PENDING("dpTLSelectSetRange");
}
int dpTLSelectIsValid(DPTLSelection*) {
    KVN_PENDING("dpTLSelectIsValid");
    return 0;
}
void dpTLSelectGetStart(DPTLSelection*, DPTLine**, int32_t*) { KVN_PENDING("dpTLSelectGetStart"); }
int dpTLSelectGetEnd(DPTLSelection*, DPTLine**, int32_t*) {
    KVN_PENDING("dpTLSelectGetEnd");
    return 0;
}
int32_t dpTLSelectGetCharCount(DPTLSelection*) {
    KVN_PENDING("dpTLSelectGetCharCount");
    return 0;
}
int dpTLSelectContainsChar(DPTLSelection*, DPVisObj*) {
    KVN_PENDING("dpTLSelectContainsChar");
    return 0;
}
int dpTLSelectEndsInStartLine(DPTLSelection*) {
    KVN_PENDING("dpTLSelectEndsInStartLine");
    return 1;
}
ichar* dpTLSelectGetText(DPTLSelection*) {
    KVN_PENDING("dpTLSelectGetText");
    return nullptr;
}
DPQuad* dpTLSelectionGetQuads(DPTLSelection*, int32_t, int32_t* count) {
    if (count) *count = 0;
    KVN_PENDING("dpTLSelectionGetQuads");
    return nullptr;
}
DPRect* dpTLSelectionGetBBoxes(DPTLSelection*, int32_t, int32_t* count) {
    if (count) *count = 0;
    KVN_PENDING("dpTLSelectionGetBBoxes");
    return nullptr;
}
int dpTLSelectGetQuadsRect(DPTLSelection*, DPQuad*, int32_t) {
    return KVN_PENDING("dpTLSelectGetQuadsRect");
}
int dpTLSelectGetBBox(DPTLSelection*, DPRect*, int32_t) { return KVN_PENDING("dpTLSelectGetBBox"); }
DPVisObj** dpTLSelectGetGalleyIds(DPTLSelection*, int32_t* count) {
    if (count) *count = 0;
    KVN_PENDING("dpTLSelectGetGalleyIds");
    return nullptr;
}
char* outputGalleyIds(DPTLSelection*) {
    KVN_PENDING("outputGalleyIds");
    return nullptr;
}
int dpTLSelectGetMetrics(DPTLSelection*, float*, float*, float*, float*) {
    return KVN_PENDING("dpTLSelectGetMetrics");
}
DPVisObj* dpTLSelectFindCharWithFont(DPTLSelection*, const char*) {
    KVN_PENDING("dpTLSelectFindCharWithFont");
    return nullptr;
}
DPVisObj* dpTLSelectGetFontRunEnd(DPTLSelection*, DPVisObj*) {
    KVN_PENDING("dpTLSelectGetFontRunEnd");
    return nullptr;
}
int dpTLSelectEnumChars(DPTLSelection*, DPTLSelectCharProc, void*) {
    return KVN_PENDING("dpTLSelectEnumChars");
}
int dpTLSelectEnumPara(DPTLSelection*, DPTLSelectParaProc, void*) {
    return KVN_PENDING("dpTLSelectEnumPara");
}
int dpTLSelectEnumParaDicts(DPTLSelection*, DPTLSelectParaDictProc, void*) {
    return KVN_PENDING("dpTLSelectEnumParaDicts");
}
int dpTLSelectEnumLines(DPTLSelection*, DPTLSelectLineProc, void*) {
    return KVN_PENDING("dpTLSelectEnumLines");
}
int dpTLSelectUpdatePositions(DPTLSelection*, DPMatrix*) {
    return KVN_PENDING("dpTLSelectUpdatePositions");
}
int dpTLSelectRelayout(DPTLSelection*) { return KVN_PENDING("dpTLSelectRelayout"); }
