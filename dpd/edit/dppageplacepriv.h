// What the files of the page placing module share: box arithmetic and the
// box a request chooses on a loaded page.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

namespace pageplace {

inline DPRect normalised(const DPRect& r) {
    return DPRect{std::max(r.top, r.bottom), std::min(r.left, r.right), std::min(r.top, r.bottom),
                  std::max(r.left, r.right)};
}

inline DPRect transformed(const DPMatrix& m, const DPRect& r) {
    DPRect out;
    dpRectTransform(&out, &m, &r);
    return normalised(out);
}

inline bool isIdentity(const DPMatrix& m) {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

// The box of the request's choice on the loaded page (0 CropBox, 2
// BleedBox, 3 TrimBox, each missing one the CropBox; any other MediaBox).
inline DPRect chosenBox(DPPage* page, int32_t choice) {
    DPRect box = page->mediaBox;
    int32_t has = 0;
    if (choice == 0) {
        box = page->cropBox;
    } else if (choice == 2) {
        DPRect b;
        dpPageGetBleedBox(page, &b, &has);
        box = has ? b : page->cropBox;
    } else if (choice == 3) {
        DPRect b;
        dpPageGetTrimBox(page, &b, &has);
        box = has ? b : page->cropBox;
    }
    return normalised(box);
}

}  // namespace pageplace
