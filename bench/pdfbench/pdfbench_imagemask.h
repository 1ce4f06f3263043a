// "pdfbench image FILE OBJ OUT --with-mask [--keep-cmyk]": the image XObject
// numbered OBJ, as the first page drawing it draws it, merged with its soft
// mask as an extra channel (CMYK made RGB unless --keep-cmyk); the merged
// buffer is written raw to OUT and "W H COMPONENTS" printed. An image that
// cannot be merged prints "error=CODE message" and exits 1.
#pragma once

#include "bench/pdfbench/pdfbench.h"

int pbImageWithMask(PbArgs& args);
