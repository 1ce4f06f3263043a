// Right-to-left text.
#include "dpd/font/dpbidi.h"

#include <unicode/ubidi.h>

#include "dpd/doc/dpglobal.h"

int dpBidiGetParaLevel(const ichar* text) {
    if (!dpGetDoBidi()) return 0;
    const int32_t length = text ? istrlen(text) : 0;
    if (length == 0) return 254;
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(length, 0, &status);
    if (!bidi || U_FAILURE(status)) return 254;  // the direction stays undetermined
    static_assert(sizeof(ichar) == sizeof(UChar), "line texts are UTF-16");
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text), length, UBIDI_DEFAULT_LTR, nullptr,
                  &status);
    // ICU's values pass through unchanged: plain Latin text gives 0, Hebrew letters alone 1, and
    // Latin with a Hebrew word 2. When ubidi_setPara fails the answer is 254, and the object is
    // still closed below.
    const int direction = U_FAILURE(status) ? 254 : int(ubidi_getDirection(bidi));
    ubidi_close(bidi);
    return direction;
}

int dpBidiStartsRTL(const ichar* text) {
    if (!dpGetDoBidi() || !text) return 0;
    return ubidi_getBaseDirection(reinterpret_cast<const UChar*>(text), istrlen(text)) == UBIDI_RTL;
}

int dpBidiIsLTR(const ichar* text) {
    if (!dpGetDoBidi()) return 1;
    if (!text || !text[0]) return 0;
    // Mixed text (2) and the undetermined 254 both answer 0 here, so a failed measurement counts
    // as not left to right.
    return dpBidiGetParaLevel(text) == 0;
}
