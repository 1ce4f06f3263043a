// One character as "pdfbench chars" and "pdfbench tlines" print it:
// "c HEX[+HEX...] X0 Y0 X1 Y1", its Unicode units in hex and the start and
// end point of its first entry in page space, two decimals; no newline.
// Answers whether anything was written (not for an object without chars).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dptext.h"
#include "global/text/ichar.h"

inline bool pbFormatChar(std::string& out, DPVisObj* obj) {
    DPTextObj* t = dpVisObjAsText(obj);
    if (!t || !t->chars || t->chars->count == 0) return false;
    CharString* u = dpTextGetUnicodeCharString(obj);
    char line[160];
    out += "c ";
    for (uint64_t i = 0; u && i < u->count; i++) {
        snprintf(line, sizeof line, i ? "+%04X" : "%04X", unsigned(u->chars[i].code));
        out += line;
    }
    if (!u || u->count == 0) out += "0000";
    free(u);
    const CharStringEntry& e = t->chars->chars[0];
    snprintf(line, sizeof line, " %.2f %.2f %.2f %.2f", double(e.x0), double(e.y0), double(e.x1),
             double(e.y1));
    out += line;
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
