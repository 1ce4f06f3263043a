#include "dpd/annot/dpacroformpath.h"

#include "global/core/kvnerror.h"

int dpFormFieldNeedsDrawing(DPFormField*, int) {
    KVN_PENDING("dpFormFieldNeedsDrawing");
    return 0;
}

DPVisObj* dpFormFieldCreateVisList(DPPage*, DPFormField*) {
    KVN_PENDING("dpFormFieldCreateVisList");
    return nullptr;
}

void dpVisListFreeGalleyLines(DPPage*, DPVisObj*) { KVN_PENDING("dpVisListFreeGalleyLines"); }
