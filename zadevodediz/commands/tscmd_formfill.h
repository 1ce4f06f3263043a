// Filled form fields show their value: when a command's XML gives a widget
// a new V, a check box or radio button whose normal appearance has that
// state shows it (AS), and a text or choice field gets its appearance
// composed anew (a list box too, though it had one). When that fails, and
// for a combo box, whose look is not composed here, the form's
// NeedAppearances is set with a Warning, so that readers build the look
// themselves.
#pragma once

#include "zadevodediz/tscontext.h"

struct DPDict;
struct DPPage;
struct EzxmlNode;

struct TSFieldFill {
    bool setsValue;  // the XML gives V
};

// Notes whether `element` (the XML read into `annot`) gives V.
void tsFieldFillBegin(EzxmlNode* element, TSFieldFill* fill);
// After the XML was read into the widget `annot` of `page`: its look
// follows its value. 0 or the error code (a look that cannot be made is a
// Warning, not an error).
int tsFieldFillEnd(ServerContext* ctx, DPPage* page, DPDict* annot, const TSFieldFill* fill);
