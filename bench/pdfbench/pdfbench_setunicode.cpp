// "pdfbench setunicode [--password PW] IN OUT OBJ CODE U+XXXX..." gives code
// CODE (hexadecimal) of the font dictionary OBJ the Unicode text of the
// values in its ToUnicode map and saves OUT, so that the saved file's
// ToUnicode (or encoding) carries the change. Prints
//   font NAME code=CODE was=U+XXXX... now=U+XXXX...
//   time save=SECONDS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

std::string unitsText(DPFont* font, int code) {
    uint16_t units[DP_CODE_UNITS_MAX];
    int n = dpFontCodeUnits(font, code, units);
    std::string out;
    char buf[16];
    for (int i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%sU+%04X", i ? "," : "", unsigned(units[i]));
        out += buf;
    }
    return out.empty() ? "none" : out;
}

// "U+XXXX" (or plain hexadecimal) to UTF-16BE bytes; false when it is not
// a Unicode value.
bool appendValue(const char* text, std::string* bytes) {
    if ((text[0] == 'U' || text[0] == 'u') && text[1] == '+') text += 2;
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 16);
    if (!*text || *end || v > 0x10FFFF) return false;
    auto unit = [bytes](unsigned long u) {
        bytes->push_back(char(u >> 8));
        bytes->push_back(char(u & 0xFF));
    };
    if (v > 0xFFFF) {
        unit(0xD800 + ((v - 0x10000) >> 10));
        unit(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
        unit(v);
    }
    return true;
}

int runSetUnicode(PbArgs& a) {
    if (a.args.size() < 5) return 2;
    const char* in = a.args[0];
    const char* out = a.args[1];
    char* end = nullptr;
    unsigned long obj = strtoul(a.args[2], &end, 10);
    if (*end || obj == 0) return 2;
    unsigned long code = strtoul(a.args[3], &end, 16);
    if (*end || code > 0xFFFF) return 2;
    std::string bytes;
    for (size_t i = 4; i < a.args.size(); i++)
        if (!appendValue(a.args[i], &bytes)) return 2;
    DPDOC* doc = pbOpenDoc(in, a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    DPDict* dict = dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(uint32_t(obj), 0)));
    DPFont* font = dict ? dpFontLoadFromDict(doc, dict) : nullptr;
    if (!font) {
        printf("object %lu is no font error=%d %s\n", obj, kvnErrorCode(), kvnErrorText());
        return 1;
    }
    char name[256] = {};
    dpFontGetName(font, name, sizeof name);
    if (!font->toUnicode) {
        printf("font %s has no ToUnicode map\n", name);
        return 1;
    }
    std::string was = unitsText(font, int(code));
    DPSTRING* dest = dpStringCreate(doc->arena, bytes.data(), bytes.size());
    if (!dest || dpCMapSetCodeString(font->toUnicode, uint32_t(code), dest)) {
        printf("error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    dpFontSetToUnicodeModified(font, 1);
    dpFontResetUnicodeCaches(font);
    printf("font %s code=%02lX was=%s now=%s\n", name, code, was.c_str(),
           unitsText(font, int(code)).c_str());
    auto start = PbClock::now();
    if (int rc = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0)) {
        printf("save error=%d %s\n", rc, kvnErrorText());
        return 1;
    }
    printf("time save=%.6f\n", pbSince(start));
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("setunicode", "setunicode [--password PW] IN OUT OBJ CODE U+XXXX...",
                 runSetUnicode);
