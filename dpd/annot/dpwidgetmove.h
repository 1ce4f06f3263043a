// The normal appearance of a form field's widget, and the moves that bring
// the field's page objects into the appearance form's own space (whose
// origin is the field's lower-left corner) and back. The offset between the
// two spaces is kept in the widget dictionary ("Tx", "Ty", reals) between
// the two moves only.
#pragma once

#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// The dictionary of the widget's normal appearance stream: "AP" "N" when it
// is a stream, else the stream that "N" lists under the widget's "AS" state.
// None without a widget, "AP", "AS" or that state; none with error 14
// "AcroForm Text Field appearance dict" when "AP" is no dictionary.
DPDict* dpWidgetGetAppearanceDict(DPDict* widget, DPPage* page);
// Writes the box of the drawn objects from first up to and including end (to
// the end of the list without one) into the widget's "Rect" and moves each
// object of the run from first up to, not including, end once (a group
// carries its descendants; locked objects stay) so that the box's lower-left
// corner becomes the origin, keeping the offset in "Tx" and "Ty". Nothing
// without a "Rect" array (0). 0, 12 "Cannot convert array to rectangle" for
// a "Rect" that does not hold four elements, or the error code.
int dpWidgetFormMoveToOrigin(DPPage* page, DPVisObj* formGroup, DPVisObj* first, DPVisObj* end);
// Moves the same run back by the kept offset and removes "Tx" and "Ty";
// nothing unless both are reals. 0 or the error code.
int dpWidgetFormMoveBack(DPPage* page, DPVisObj* formGroup, DPVisObj* first, DPVisObj* end);
