// What the listings of page text share: numbers and characters as "pdfbench
// chars", "tlines" and "select" print them, and Unicode units as UTF-8 for
// "text" and "tags".
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/text/dptext.h"
#include "global/text/ichar.h"
#include "global/text/ichar_utf8.h"

// Appends the value as printf's "%.Nf" writes it (N from 0 to 4). The
// listings print hundreds of thousands of numbers: a value whose scaled
// form is exact (every float is) is rounded half to even as printf rounds
// an exact tie, and written from that integer; any other goes to printf.
inline void pbAppendFixed(std::string& out, double v, int decimals) {
    static const double kScale[] = {1, 10, 100, 1000, 10000};
    if (decimals >= 0 && decimals <= 4 && std::isfinite(v)) {
        double scale = kScale[decimals];
        double scaled = v * scale;
        if (std::fabs(scaled) < 1e15 && std::fma(v, scale, -scaled) == 0) {
            auto n = static_cast<uint64_t>(std::fabs(std::nearbyint(scaled)));
            char digits[32];
            int at = int(sizeof digits);
            for (int i = 0; i < decimals; i++, n /= 10) digits[--at] = char('0' + n % 10);
            if (decimals) digits[--at] = '.';
            do {
                digits[--at] = char('0' + n % 10);
                n /= 10;
            } while (n);
            if (std::signbit(v)) digits[--at] = '-';
            out.append(digits + at, sizeof digits - size_t(at));
            return;
        }
    }
    char text[400];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    out += text;
}

// Appends the value as "%04X" writes it.
inline void pbAppendHex4(std::string& out, unsigned v) {
    static const char kHex[] = "0123456789ABCDEF";
    char digits[8];
    int at = int(sizeof digits);
    do {
        digits[--at] = kHex[v & 15];
        v >>= 4;
    } while (v);
    while (at > int(sizeof digits) - 4) digits[--at] = '0';
    out.append(digits + at, sizeof digits - size_t(at));
}

// One character as "pdfbench chars" and "pdfbench tlines" print it:
// "c HEX[+HEX...] X0 Y0 X1 Y1", its Unicode units in hex and the start and
// end point of its first entry in page space, two decimals; no newline.
// Answers whether anything was written (not for an object without chars).
inline bool pbFormatChar(std::string& out, DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    if (!t || !t->chars || t->chars->count == 0) return false;
    CharString* u = dpTextGetUnicodeCharString(obj);
    out += "c ";
    for (uint64_t i = 0; u && i < u->count; i++) {
        if (i) out += '+';
        pbAppendHex4(out, unsigned(u->chars[i].code));
    }
    if (!u || u->count == 0) out += "0000";
    free(u);
    const CharStringEntry& e = t->chars->chars[0];
    for (float f : {e.x0, e.y0, e.x1, e.y1}) {
        out += ' ';
        pbAppendFixed(out, double(f), 2);
    }
    return true;
}

// Text as the line formats print it: control characters as spaces, UTF-8.
// Takes the text and frees it; none appends nothing.
inline void pbAppendText(std::string& out, ichar* s) {
    if (!s) return;
    for (ichar* p = s; *p; p++)
        if (*p < 32) *p = ' ';
    if (char* utf8 = istrtoUTF8Alloc(s)) {
        out += utf8;
        free(utf8);
    }
    free(s);
}

// UTF-16 units (none appends nothing) as UTF-8: a surrogate pair is one
// character, a lone surrogate its three-byte form, U+E001 (the engine's
// space) a space, and with `controlsAsSpaces` every unit below 32 a space.
inline void pbAppendUnits(std::string& out, const CharString* units, bool controlsAsSpaces) {
    char bytes[4];
    for (uint64_t i = 0; units && i < units->count; i++) {
        uint32_t u = units->chars[i].code;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units->count) {
            uint32_t low = units->chars[i + 1].code;
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        } else if (u == DP_UNICODE_SPACE || (controlsAsSpaces && u < 32)) {
            u = 32;
        }
        out.append(bytes, size_t(kvn_utf8::encode(u, bytes)));
    }
}
