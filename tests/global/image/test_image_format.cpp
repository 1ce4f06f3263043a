// Output flags and image types of a picture style paired with the
// rasteriser's format and colour-device codes.
#include <gtest/gtest.h>

#include "global/core/kvnerror.h"
#include "global/image/kvnimageformat.h"
#include "tests/testutil.h"

namespace {

// Checks how kvnImageFormatCheck turns an image type and output flags into a format code and a
// device code. A single table drives the test: each row gives the inputs, the expected result and
// both outputs, and the error text where the call is refused. The outputs are compared after
// failures too, so the table also fixes how far the function gets before it refuses.
class ImageFormatCheck : public KvnTest {};

TEST_F(ImageFormatCheck, FlagsAndTypesToCodes) {
    struct Case {
        const char* name;
        int32_t type;
        uint32_t flags;
        int32_t use32Bit;
        int rc;
        int32_t format;  // -1: left as it was
        int32_t device;
        const char* message;
    };
    // When several format bits are set, 0x1 wins over 0x10, then 0x4, then 0x20. The bit 0x400000
    // only changes TIFF from 69 to 77. A refusal may come after the outputs are set: dithered JPEG
    // has both 102 and 101, while type 6 has format 32 and no device.
    const Case cases[] = {
        {"JPEG", 3, 0x1, 0, 0, 102, 100, nullptr},
        {"PNG", 3, 0x10, 0, 0, 32, 100, nullptr},
        {"TIFF", 3, 0x4, 0, 0, 69, 100, nullptr},
        {"TIFF appended", 5, 0x4 | 0x400000, 0, 0, 77, 211, nullptr},
        {"BMP", 3, 0x20, 0, 0, 47, 100, nullptr},
        {"JPEG before PNG", 4, 0x1 | 0x10, 0, 0, 102, 5, nullptr},
        {"PNG before TIFF and BMP", 4, 0x10 | 0x4 | 0x20, 0, 0, 32, 5, nullptr},
        {"TIFF before BMP", 4, 0x4 | 0x20, 0, 0, 69, 5, nullptr},
        {"append alone is no format", 3, 0x400000 | 0x2 | 0x8, 0, KVN_ERR_UNEXPECTED_FORMAT, -1, -1,
         "Unknown image output format specified"},
        {"bitmap", 1, 0x10, 0, 0, 32, 99, nullptr},
        {"bitmap JPEG", 1, 0x1, 0, KVN_ERR_INVALID_ARG, 102, 99,
         "Bitmap output not available for JPEG"},
        {"dithered", 2, 0x20, 0, 0, 47, 101, nullptr},
        {"dithered JPEG", 2, 0x1, 0, KVN_ERR_INVALID_ARG, 102, 101,
         "Dithered output not available for JPEG"},
        {"colour 32-bit", 4, 0x10, 1, 0, 32, 39, nullptr},
        {"colour", 4, 0x10, 0, 0, 32, 5, nullptr},
        {"CMYK TIFF", 5, 0x4, 0, 0, 69, 211, nullptr},
        {"CMYK PNG", 5, 0x10, 0, KVN_ERR_INVALID_ARG, 32, 211,
         "CMYK images supported for Tiff output only"},
        {"type 6", 6, 0x10, 0, KVN_ERR_UNEXPECTED_FORMAT, 32, -1,
         "Output format does not support colour depth requested"},
        {"type 0", 0, 0x4, 0, KVN_ERR_UNEXPECTED_FORMAT, 69, -1,
         "Output format does not support colour depth requested"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        // Starting at -1 makes an output that was not written visible.
        int32_t device = -1, format = -1;
        EXPECT_EQ(kvnImageFormatCheck(c.type, c.flags, c.use32Bit, &device, &format), c.rc);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(device, c.device);
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        } else {
            // Success must also leave no error behind.
            EXPECT_EQ(kvnErrorCode(), 0);
        }
    }
}

}  // namespace
