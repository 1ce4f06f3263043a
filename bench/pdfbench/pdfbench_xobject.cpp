// "pdfbench image [--password PW] FILE OBJ OUT [--smask] [--jbig2dec PATH]"
// decodes the image XObject numbered OBJ (or its /SMask) through its whole
// filter chain and writes the samples as a PNM file: P5 for 8-bit samples of
// one component, P6 for 8-bit samples of three, P4 for one-bit samples of
// one component (1 = black, as PBM has it), P7 with its DEPTH and MAXVAL
// otherwise (samples below 8 bits one to a byte, 16-bit samples big-endian).
// It prints "OUT WIDTHxHEIGHT components=N bits=B"; a failure prints
// "error=CODE message" and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_imagemask.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpjp2feed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

// Returns 1 so that callers can hand it on as the command's exit status. It reads the current
// error state, so call it before anything that may change that state.
int failed() {
    printf("error=%d %s\n", kvnErrorOr(KVN_ERR_INTERNAL), kvnErrorText());
    return 1;
}

// The alternate key is tried only when the first is absent: a value of the wrong type under `key`
// gives the fallback without a look at `alt`. Reals are cut toward zero, so 8.9 gives 8.
int32_t intValue(DPDict* dict, const char* key, const char* alt, int32_t fallback) {
    DPObj* v = dpDictValue(dict, key);
    if (!v && alt) v = dpDictValue(dict, alt);
    if (v && v->type == DP_INT) return v->u.i;
    if (v && v->type == DP_REAL) return int32_t(v->u.r);
    return fallback;
}

// Components of a colour space value; 0 when it is not known.
int components(DPDOC* doc, DPObj* cs) {
    // The space may be a bare name or an array headed by its family name; both end up in `name`,
    // while `array` stays set only for the families whose count lies in their second element.
    cs = dpDocResolve(doc, cs);
    if (!cs) return 0;
    const char* name = nullptr;
    DPArray* array = nullptr;
    if (cs->type == DP_NAME) {
        name = cs->u.name->text;
    } else if (cs->type == DP_ARRAY && cs->u.array && cs->u.array->count > 0) {
        array = cs->u.array;
        DPObj* first = dpDocResolve(doc, &array->vector[0]);
        if (first && first->type == DP_NAME) name = first->u.name->text;
    }
    if (!name) return 0;
    std::string n = name;
    // Indexed counts as one because the samples are written as stored: palette indexes, not the
    // colours they stand for.
    if (n == "DeviceGray" || n == "G" || n == "CalGray" || n == "Indexed" || n == "I" ||
        n == "Separation" || n == "Pattern")
        return 1;
    if (n == "DeviceRGB" || n == "RGB" || n == "CalRGB" || n == "Lab") return 3;
    if (n == "DeviceCMYK" || n == "CMYK") return 4;
    // The profile stream's N gives the count. A bare ICCBased name, or a stream without N, ends as
    // 0, which runImage refuses.
    if (n == "ICCBased" && array && array->count > 1) {
        DPObj* s = dpDocResolve(doc, &array->vector[1]);
        DPDict* d = dpObjDictOrStreamDict(s);
        return d ? intValue(d, "N", nullptr, 0) : 0;
    }
    if (n == "DeviceN" && array && array->count > 1) {
        DPObj* names = dpDocResolve(doc, &array->vector[1]);
        return names && names->type == DP_ARRAY && names->u.array ? int(names->u.array->count) : 0;
    }
    return 0;
}

// True when the first Decode pair is [1 0] (a one-bit image written inverted).
bool decodeInverted(DPDict* dict) {
    // Only the P4 output asks this; the other formats write samples without regard to Decode. A
    // missing or short array means not inverted.
    DPObj* d = dpDictValue(dict, "Decode");
    if (!d || d->type != DP_ARRAY || !d->u.array || d->u.array->count < 2) return false;
    DPObj* a = &d->u.array->vector[0];
    double v = a->type == DP_INT ? a->u.i : a->type == DP_REAL ? a->u.r : 0;
    return v > 0.5;
}

// Finds the stream, settles its geometry, decodes exactly the bytes that geometry calls for, then
// repacks them for the chosen format. Returns 2 for wrong arguments, 1 for a failure and 0 once
// the file is written.
int runImage(PbArgs& a) {
    // Handled before the other options are taken, so that pbImageWithMask receives them untouched.
    if (a.takeFlag("--with-mask")) return pbImageWithMask(a);
    bool smask = a.takeFlag("--smask");
    const char* decoder = a.takeOption("--jbig2dec");
    if (a.args.size() != 3) return 2;
    const char* path = a.args[0];
    const char* outPath = a.args[2];
    if (decoder && dpSetJBIG2Decoder(decoder) != 0) return failed();
    DPDOC* doc = pbOpenDoc(path, a.password);
    if (!doc) return 1;
    int rc = 1;
    DPObj* obj = dpDocGetObj(doc, dpObjIdMake(uint32_t(strtoul(a.args[1], nullptr, 10)), 0));
    // An image without an SMask leaves `obj` null here, which the next check reports.
    if (obj && smask && obj->type == DP_STREAM) obj = dpDictValue(obj->u.stream->dict, "SMask");
    if (!obj || obj->type != DP_STREAM || !obj->u.stream) {
        // An error already set by the lookup says more than this general one, so it is kept.
        if (!kvnErrorCode())
            KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "object %s is not an image stream", a.args[1]);
        // The message is printed before the document is freed, so freeing cannot affect what is
        // reported; the later failure paths keep this order.
        rc = failed();
        dpDocFree(doc);
        return rc;
    }
    DPStream* s = obj->u.stream;
    DPDict* dict = s->dict;
    int64_t width = intValue(dict, "Width", "W", 0);
    int64_t height = intValue(dict, "Height", "H", 0);
    // A mask is one component of one bit, whatever BitsPerComponent or ColorSpace say.
    bool mask = dpDictValue(dict, "ImageMask") && dpDictValue(dict, "ImageMask")->type == DP_BOOL &&
                dpDictValue(dict, "ImageMask")->u.i;
    int bits = mask ? 1 : intValue(dict, "BitsPerComponent", "BPC", 8);
    int comps = mask ? 1 : components(doc, dpDictValue(dict, "ColorSpace"));
    DPFeed* head = dpStreamGetFeed(s);
    // JPEG 2000 data carries its own geometry, which replaces the dictionary's; such an image may
    // lack a ColorSpace and would otherwise be refused for having 0 components.
    if (dpFeedGetKind(head) == DP_FEED_JPX) {
        DPJPXGeometry g{};
        if (dpJP2FeedGetImage(head, &g) != 0) {
            rc = failed();
            dpDocFree(doc);
            return rc;
        }
        width = g.width;
        height = g.height;
        bits = g.bitsPerComponent;
        comps = g.components;
    }
    // The unpacking below relies on these depths: samples of 1, 2 or 4 bits never straddle a byte.
    if (width <= 0 || height <= 0 || comps <= 0 || comps > 32 ||
        !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)) {
        KVN_ERROR(KVN_ERR_INVALID_IMAGE,
                  "image %lldx%lld, %d components of %d bits is not supported", (long long)width,
                  (long long)height, comps, bits);
        rc = failed();
        dpDocFree(doc);
        return rc;
    }
    // Each row is rounded up to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2 bytes, 10 RGB
    // pixels of 4 bits take 15.
    uint64_t rowBytes = (uint64_t(width) * uint64_t(comps) * uint64_t(bits) + 7) / 8;
    uint64_t total = rowBytes * uint64_t(height);
    // Checked before the buffer is allocated; exactly 2^31 bytes still passes.
    if (total > (uint64_t(1) << 31)) {
        KVN_ERROR(KVN_ERR_LIMIT, "image of %llu bytes", (unsigned long long)total);
        rc = failed();
        dpDocFree(doc);
        return rc;
    }
    std::vector<uint8_t> data(total, 0);
    if (int r = dpStreamReset(s); r != 0) {
        rc = failed();
        dpDocFree(doc);
        return rc;
    }
    uint64_t have = 0;
    // A read may give less than asked, so it goes on in steps of at most 1 MiB until the buffer is
    // full. Data beyond `total` is left unread.
    while (have < total) {
        int64_t n = dpStreamRead(s, data.data() + have,
                                 uint32_t(std::min<uint64_t>(total - have, 1 << 20)));
        if (n <= 0) break;
        have += uint64_t(n);
    }
    dpStreamCloseFeeds(s);
    // Short data fails the command before the output is opened, so no partly blank image is
    // written.
    if (have < total) {
        if (!kvnErrorCode())
            KVN_ERROR(KVN_ERR_READ_FAILED, "image data end after %llu of %llu bytes",
                      (unsigned long long)have, (unsigned long long)total);
        rc = failed();
        dpDocFree(doc);
        return rc;
    }
    std::string header;
    std::vector<uint8_t> body;
    if (bits == 8 && (comps == 1 || comps == 3)) {
        header = std::string(comps == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                 std::to_string(height) + "\n255\n";
        body = std::move(data);
    } else if (bits == 1 && comps == 1) {
        header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        // Image data's 0 is black (for masks too) unless Decode says [1 0].
        bool invert = !decodeInverted(dict);
        // Flipping whole bytes flips the padding too, so the clearing must come after it. At width
        // 10 each row's second byte is masked with 0xFF << 6, cut to 0xC0, keeping its two pixels.
        body = std::move(data);
        if (invert)
            for (uint8_t& b : body) b = uint8_t(~b);
        // Padding bits of each row are cleared, as PBM writers leave them.
        if (width % 8)
            for (int64_t y = 0; y < height; y++)
                body[size_t((y + 1) * int64_t(rowBytes) - 1)] &= uint8_t(0xFF << (8 - width % 8));
    } else {
        header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                 "\nDEPTH " + std::to_string(comps) + "\nMAXVAL " +
                 std::to_string((1 << bits) - 1) + "\nENDHDR\n";
        // Samples of 8 or 16 bits fill their rows without padding, so the decoded bytes go out as
        // they are.
        if (bits >= 8) {
            body = std::move(data);
        } else {
            body.reserve(size_t(width * height * comps));
            for (int64_t y = 0; y < height; y++) {
                // Rows start at multiples of `rowBytes`, which skips the padding bits at the end
                // of the row before.
                const uint8_t* row = data.data() + size_t(y) * rowBytes;
                for (uint64_t k = 0; k < uint64_t(width) * uint64_t(comps); k++) {
                    // Samples are packed from the high bit down. With 2 bits, k = 5 starts at bit
                    // 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
                    uint64_t bit = k * uint64_t(bits);
                    body.push_back(
                        uint8_t((row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)));
                }
            }
        }
    }
    FILE* out = fopen(outPath, "wb");
    bool ok = out && fwrite(header.data(), 1, header.size(), out) == header.size() &&
              fwrite(body.data(), 1, body.size(), out) == body.size();
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    if (out && fclose(out) != 0) ok = false;
    if (!ok) {
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", outPath);
        rc = failed();
    } else {
        printf("%s %lldx%lld components=%d bits=%d\n", outPath, (long long)width, (long long)height,
               comps, bits);
        rc = 0;
    }
    dpDocFree(doc);
    return rc;
}

}  // namespace

PDFBENCH_COMMAND("image",
                 "image [--password PW] FILE OBJ OUT [--smask] [--jbig2dec PATH] | image FILE OBJ "
                 "OUT --with-mask [--keep-cmyk]",
                 runImage);
