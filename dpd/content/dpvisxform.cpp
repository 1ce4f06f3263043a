// Object transforms and the display-list writer are not built yet.
#include "dpd/content/dpvisxform.h"

#include "global/kvnerror.h"

int dpVisObjTransform(DPPage*, DPVisObj*, const float*) { return KVN_PENDING("dpVisObjTransform"); }

int dpPageUnrotateVisObj(DPPage*, DPVisObj*) { return KVN_PENDING("dpPageUnrotateVisObj"); }

int dpFormCreateContentStream(DPPage*, DPVisObj*, DPStream*) {
    return KVN_PENDING("dpFormCreateContentStream");
}

int dpVisListTransform(DPPage*, DPVisObj*, const DPMatrix*, int) {
    return KVN_PENDING("dpVisListTransform");
}
