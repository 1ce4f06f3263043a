// Numbers and encodings.
#include "global/text/utils_num.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvncontext.h"
#include "global/core/kvnmem.h"

namespace {

// Turns numbers into text and back, and converts bytes to and from Base64, hexadecimal and base
// 62. Real numbers pass from kvnFormatReal to kvnFormatRealRing, which tries an integer-based
// formatter first and falls back to snprintf. That path writes into a ring of buffers in the
// context, the one state kept between calls; the other conversions use the caller's memory, return
// a plain value or allocate a new block.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Reverses kBase62: 'A' is 0, 'a' is 26, '0' is 52. base62Decode counts the -1 of other bytes as
// 0, while base64_decode skips them.
int base62Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return -1;
}

// Base 64 is base 62 and two more digits.
int base64Value(unsigned char c) {
    if (c == '+') return 62;
    if (c == '/') return 63;
    return base62Value(c);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The character-class space test, each byte taken as U+0000-U+00FF.
bool isLatin1Space(char c) { return c && icisspace(static_cast<unsigned char>(c)); }

// The digits of "%.Nf" (N 0-9) or "%f"; -1 for any other format.
int fixedDigits(const char* fmt) {
    if (fmt[0] != '%') return -1;
    if (fmt[1] == 'f' && fmt[2] == 0) return 6;
    if (fmt[1] == '.' && isDigit(fmt[2]) && fmt[3] == 'f' && fmt[4] == 0) return fmt[2] - '0';
    return -1;
}

// What snprintf writes for a float with "%.Nf", without its digit
// generation, which dominates writing content streams. A float's 24
// significant bits times 10^N (5^9 fits in 21 bits) are exact in a double,
// so nearbyint rounds the exact value in the current mode as printf does.
// False when the value is not finite or its scaled value passes 2^53.
bool formatFixed(char* buf, size_t size, int digits, float x) {
    static const uint64_t kPow[] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};
    double d = x;
    if (!std::isfinite(d)) return false;
    // With x = 1.5 and two digits, scaled is 150, so frac is 50 and whole is 1; the text grows
    // backwards from the end of tmp to "1.50".
    double scaled = nearbyint(std::fabs(d) * double(kPow[digits]));
    if (scaled >= 9007199254740992.0) return false;
    uint64_t q = uint64_t(scaled);
    char tmp[48];
    char* end = tmp + sizeof tmp;
    char* p = end;
    uint64_t frac = q % kPow[digits];
    // Runs exactly `digits` times to keep the fraction's leading zeros: 1.05 with two digits has
    // frac 5 and must write "05".
    for (int i = 0; i < digits; i++, frac /= 10) *--p = char('0' + frac % 10);
    if (digits > 0) *--p = '.';
    uint64_t whole = q / kPow[digits];
    do {
        *--p = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    // signbit also sees -0.0, which a comparison with zero misses; printf writes that sign too.
    if (std::signbit(d)) *--p = '-';
    size_t n = size_t(end - p);
    if (n + 1 > size) return false;
    memcpy(buf, p, n);
    buf[n] = 0;
    return true;
}

}  // namespace

// Only the choice of the slot is under the lock. Formatting runs after it, in a slot that the next
// 99 calls leave alone.
const char* kvnFormatRealRing(const char* fmt, float x) {
    KVNContext* ctx = kvnContext();
    kvnMutexLock(ctx->lockHandle, __FILE__, __LINE__);
    int idx = ctx->numberRingIndex + 1;
    if (idx < 0 || idx > 99) idx = 0;
    ctx->numberRingIndex = idx;
    kvnMutexUnlock(ctx->lockHandle);
    char* buf = ctx->numberRing[idx];
    int digits = fixedDigits(fmt);
    if (digits < 0 || !formatFixed(buf, sizeof ctx->numberRing[idx], digits, x))
        snprintf(buf, sizeof ctx->numberRing[idx], fmt, static_cast<double>(x));
    size_t n = strlen(buf);
    // Only fixed-point output is trimmed; an exponent form keeps its zeros.
    if (!strchr(buf, '.') || strpbrk(buf, "eE")) return buf;
    while (n > 0 && buf[n - 1] == '0') buf[--n] = 0;
    if (n > 0 && buf[n - 1] == '.') {
        buf[--n] = 0;
        // -0.001 with "%.2f" starts as "-0.00" and arrives here as "-0"; reading it back as zero
        // drops the sign.
        if (strtol(buf, nullptr, 10) == 0) return "0";
    }
    return buf;
}

// Uses a second ring slot when the first format rounds a non-zero value away: 0.0004 with "%.2f"
// gives "0", then "%f" gives "0.0004". A value too small for six decimals still gives "0".
const char* kvnFormatReal(float x) {
    const char* s = kvnFormatRealRing(kvnGetNumberFormat(), x);
    if (x != 0.0f && strcmp(s, "0") == 0) s = kvnFormatRealRing("%f", x);
    return s;
}

const char* kvnFormatNumber(float x) { return kvnFormatReal(x); }

char* kvnFormatThousands(char* buf, uint64_t value) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    char* out = buf;
    for (int i = 0; i < n; i++) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: in 1234567 at i = 1 and i = 4.
        if (i > 0 && (n - i) % 3 == 0) *out++ = ',';
        *out++ = digits[i];
    }
    *out = 0;
    return buf;
}

int base64_encode(const uint8_t* data, size_t length, char** out) {
    size_t outLen = 4 * ((length + 2) / 3);
    auto* text = static_cast<char*>(kvnMalloc(outLen + 1, "base64_encode"));
    if (!text) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "unable to decode string");
    }
    char* p = text;
    for (size_t i = 0; i < length; i += 3) {
        // Bytes past the end count as zero and their characters become "=": the single byte 0x4D
        // gives "TQ==".
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < length) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < length) v |= data[i + 2];
        *p++ = kBase64[(v >> 18) & 63];
        *p++ = kBase64[(v >> 12) & 63];
        *p++ = i + 1 < length ? kBase64[(v >> 6) & 63] : '=';
        *p++ = i + 2 < length ? kBase64[v & 63] : '=';
    }
    *p = 0;
    *out = text;
    return 0;
}

// Collects six bits per character and writes up to three bytes after every fourth. Characters
// outside the alphabet, such as line breaks, are skipped. A failure leaves the outputs null and 0.
int base64_decode(const char* text, size_t length, uint8_t** out, size_t* outLength) {
    *out = nullptr;
    if (outLength) *outLength = 0;
    uint8_t* buf = length ? static_cast<uint8_t*>(kvnMalloc(2 * length, "base64_decode")) : nullptr;
    if (!buf) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "unable to decode string");
    }
    size_t cap = 2 * length, len = 0;
    uint32_t quantum = 0;
    // n is the number of bytes a group yields. Each "=" lowers it and nothing raises it again, so
    // data after padding is an error.
    int sextets = 0, n = 3;
    auto fail = [&](int code) {
        free(buf);
        return KVN_FAIL(code, "unable to decode string");
    };
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int v;
        if (c == '=') {
            v = 0;
            if (--n < 0) return fail(KVN_ERR_INVALID_DATA);
        } else {
            v = base64Value(c);
            if (v < 0) continue;
            if (n != 3) return fail(KVN_ERR_INVALID_DATA);
        }
        quantum = (quantum << 6) | uint32_t(v);
        if (++sextets == 4) {
            if (len + size_t(n) + 1 > cap) return fail(KVN_ERR_BUFFER_TOO_SMALL);
            uint8_t bytes[3] = {uint8_t(quantum >> 16), uint8_t(quantum >> 8), uint8_t(quantum)};
            memcpy(buf + len, bytes, size_t(n));
            len += size_t(n);
            quantum = 0;
            sextets = 0;
        }
    }
    // A group left incomplete, such as "TQ" without its padding, is an error.
    if (sextets != 0) return fail(KVN_ERR_INVALID_DATA);
    buf[len] = 0;
    *out = buf;
    if (outLength) *outLength = len;
    return 0;
}

int64_t hexToInt(const char* text) {
    int64_t v = 0;
    for (; text && *text; text++) {
        int d = hexDigitValue(static_cast<unsigned char>(*text));
        if (d < 0) break;
        // Unsigned arithmetic, since signed overflow is undefined; more than 16 digits keep the
        // low 64 bits.
        v = static_cast<int64_t>(static_cast<uint64_t>(v) * 16 + uint64_t(d));
    }
    return v;
}

int hexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int icisxdigit(ichar c) { return c < 128 && hexDigitValue(c) >= 0; }

// Writing in place works because count never passes the pair being read, and both digits are read
// before their byte is stored.
int hexToBytes(char* text) {
    int count = 0;
    const char* in = text;
    while (*in) {
        int hi = hexDigitValue(static_cast<unsigned char>(in[0]));
        if (!in[1]) {
            text[count++] = static_cast<char>(0xFF);
            break;
        }
        int lo = hexDigitValue(static_cast<unsigned char>(in[1]));
        // A bad low digit makes the whole byte FF, a bad high digit only its upper half F: "4G"
        // gives FF and "G4" gives F4.
        uint8_t byte = lo < 0 ? 0xFF : uint8_t(((hi < 0 ? 0xF : hi) << 4) | lo);
        text[count++] = static_cast<char>(byte);
        in += 2;
    }
    text[count] = 0;
    return count;
}

// Digits come out lowest first and are copied in reverse: 62 gives "BA", 0 gives "A". A 32-bit
// value has at most six digits, so out needs up to 7 bytes.
int base62Encode(char* out, uint32_t value) {
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = kBase62[value % 62];
        value /= 62;
    } while (value);
    for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return n;
}

// Characters outside the alphabet count as digit 0, null text gives 0, and values past 32 bits
// wrap.
int base62Decode(uint32_t* out, const char* text) {
    uint32_t v = 0;
    for (; text && *text; text++) {
        int d = base62Value(static_cast<unsigned char>(*text));
        v = v * 62 + uint32_t(d < 0 ? 0 : d);
    }
    *out = v;
    return 1;
}

int strIsInteger(const char* text) {
    if (!text || !*text) return 0;
    if (*text == '+' || *text == '-') text++;
    for (; *text; text++)
        if (!isDigit(*text)) return 0;
    return 1;
}

int strIsReal(const char* text) {
    if (!text || !*text) return 0;
    if (*text == '+' || *text == '-') text++;
    if (!*text) return 0;
    int dots = 0;
    for (; *text; text++) {
        char c = *text;
        if (c == '.') {
            dots++;
        } else if (c == 'E' || c == 'e') {
            const char* rest = text + 1;
            if (!*rest) return 0;
            if (*rest == '+' || *rest == '-') rest++;
            for (; *rest; rest++)
                if (!isDigit(*rest)) return 0;
            return 1;
        } else if (!isDigit(c)) {
            return 0;
        }
    }
    // Without an exponent, exactly one point is required, so "12" is no real; strIsNumber
    // therefore asks strIsInteger too.
    return dots == 1;
}

int strIsNumber(const char* text) { return strIsReal(text) || strIsInteger(text); }

// Builds the numeral backwards from the lowest decimal digit: 1994 puts down "iv", "xc", "cm" and
// "m" to give "mcmxciv". Zero gives an empty string.
char* toRoman(int32_t value, char* buf, size_t size) {
    if (!buf || size == 0 || value < 0 || value > 3999999) return nullptr;
    // Each row holds one, five and ten of its decade; from 4000 on, capitals stand for thousands,
    // as in "mV". The limit 3999999 keeps the last row's digit at 3 or less, so its zeros are
    // never used.
    static const char kSymbols[7][3] = {
        {'i', 'v', 'x'}, {'x', 'l', 'c'}, {'c', 'd', 'm'}, {'m', 'V', 'X'},
        {'X', 'L', 'C'}, {'C', 'D', 'M'}, {'M', 0, 0},
    };
    char* start = buf + size - 1;
    *start = 0;
    for (int decade = 0; value > 0; decade++, value /= 10) {
        int d = value % 10;
        if (d == 0) continue;
        const char* s = kSymbols[decade];
        char digit[5];
        int n = 0;
        if (d <= 3) {
            while (n < d) digit[n++] = s[0];
        } else if (d == 4) {
            digit[n++] = s[0];
            digit[n++] = s[1];
        } else if (d <= 8) {
            digit[n++] = s[1];
            while (n < d - 4) digit[n++] = s[0];
        } else {
            digit[n++] = s[0];
            digit[n++] = s[2];
        }
        if (start - buf < n) return nullptr;
        start -= n;
        memcpy(start, digit, size_t(n));
    }
    return start;
}

// Returns a new block, which is non-null with count 0 for text of spaces alone. A word without
// leading digits gives 0.
int32_t* kvnStrToIntArray(const char* text, int* count) {
    if (count) *count = 0;
    size_t len = text ? strlen(text) : 0;
    if (!len) return nullptr;
    auto* values = static_cast<int32_t*>(kvnMalloc(4 * len, "kvnStrToIntArray"));
    if (!values) return nullptr;
    int n = 0;
    const char* p = text;
    while (isLatin1Space(*p)) p++;
    while (*p) {
        values[n++] = static_cast<int32_t>(strtol(p, nullptr, 10));
        while (*p && !isLatin1Space(*p)) p++;
        while (isLatin1Space(*p)) p++;
    }
    if (count) *count = n;
    return values;
}

uint32_t readBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t getBE32(const uint8_t* p) { return readBE32(p); }

// Rounds the length up to whole words: 5 bytes write 8, so the memory must have room for them.
// memcpy allows any alignment.
void memset32(void* mem, uint32_t pattern, size_t lengthInBytes) {
    auto* p = static_cast<uint8_t*>(mem);
    for (size_t i = 0; i < (lengthInBytes + 3) / 4; i++) memcpy(p + 4 * i, &pattern, 4);
}
