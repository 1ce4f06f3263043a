/*
 * Merges several subsets of one embedded Type 1 font by taking their programs apart as text,
 * uniting the pieces and writing one program back. Each font dictionary is read into a Program:
 * the public part gives the encoding, the decrypted private part gives subroutines and
 * charstrings. The union starts from the first program and stops at the first real conflict;
 * widths and texts per code are then compared in the same way. The result is encrypted again,
 * test-loaded with FreeType and only then put into new document objects. Charstrings stay in their
 * stored, encrypted form throughout and are decrypted just for comparison.
 */
#include "dpd/font/dpfontmerge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dpd/content/dppagestream.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpeexecfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dptounicodetext.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontedit.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "global/core/kvnerror.h"

namespace {

// Two layers use the same cipher with different start keys: the private part as a whole, and
// inside it each charstring or subroutine on its own.
constexpr uint16_t kEexecKey = 55665;
constexpr uint16_t kCharStringKey = 4330;

// The key is a by-value parameter passed on by address, so its state runs from byte to byte within
// one call and the next call starts afresh. Bytes must therefore be decrypted in order from the
// start of a run.
std::string decrypt(const uint8_t* p, size_t n, uint16_t key) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i++) out[i] = char(eexecDecryptByte(&key, p[i]));
    return out;
}

// The inverse of decrypt. The high byte of the 16-bit state masks the plain byte, and the cipher
// byte, not the plain one, feeds the next state. With r = 55665 (0xD971) a zero byte becomes 0xD9,
// and r becomes (217 + 55665) * 52845 + 22719 modulo 65536 = 54849. The product fits 32 unsigned
// bits, so the cut to 16 bits is the only wrap.
std::string encrypt(const std::string& plain, uint16_t r) {
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); i++) {
        uint8_t c = uint8_t(uint8_t(plain[i]) ^ (r >> 8));
        out[i] = char(c);
        r = uint16_t((c + r) * 52845u + 22719u);
    }
    return out;
}

// These blanks are the sole separators token knows: "65/A" is one word, not two.
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

// The next run of non-blank bytes from `i` on (blanks skipped first); `i`
// moves past it. Empty at the end.
std::string token(const std::string& s, size_t* i) {
    while (*i < s.size() && isSpace(s[*i])) (*i)++;
    size_t start = *i;
    while (*i < s.size() && !isSpace(s[*i])) (*i)++;
    // The blank that ended the word is left unread. binaryEntry relies on this to step over
    // exactly one blank before binary data.
    return s.substr(start, *i - start);
}

bool number(const std::string& t, long* out) {
    // Nine digits at most keep the value within a 32-bit long, so strtol cannot overflow. A sign
    // is refused too, which is why a lenIV of -1 is tested as text.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), ::isdigit)) return false;
    *out = strtol(t.c_str(), nullptr, 10);
    return true;
}

// One charstring or subroutine: `length` RD <bytes> then its closing words.
bool binaryEntry(const std::string& s, size_t* i, std::string* bytes, std::string* rd,
                 std::string* close) {
    long length = 0;
    // For "/A 3 RD xyz ND" the caller has taken "/A"; here length is 3, rd "RD", bytes "xyz" and
    // close "ND". The bytes are taken by count because they may contain blanks or words of the
    // syntax.
    if (!number(token(s, i), &length)) return false;
    *rd = token(s, i);
    if (rd->empty() || *i >= s.size()) return false;
    (*i)++;  // the one blank before the bytes
    // Without this check substr would shorten the bytes silently and the index would pass the end,
    // where the next token call would throw.
    if (*i + size_t(length) > s.size()) return false;
    *bytes = s.substr(*i, size_t(length));
    *i += size_t(length);
    // ND, NP, |-, | or "noaccess def" / "noaccess put".
    *close = token(s, i);
    // The two-word form is kept as one string so that it can be written back as it was read.
    if (*close == "noaccess") *close += " " + token(s, i);
    // An empty closing word means that the data ended inside the entry.
    return !close->empty();
}

// The pieces of one program in file order, so that writing them back around the merged lists gives
// a whole program again. The encoding offsets index into clear and hold only while clear is
// unchanged. The words rd, np and nd are those of the last entry read, as a program may name these
// procedures differently.
struct Program {
    std::string clear;     // the public part
    std::string trailer;   // after the private part
    std::string lead;      // the private part's first (random) four bytes
    std::string prefix;    // the private part up to /Subrs (or /CharStrings)
    std::string middle;    // between the subroutines and /CharStrings
    std::string charHead;  // after the charstrings' count, up to "begin"
    std::string suffix;    // from the charstrings' "end" on
    std::string rd = "RD", np = "NP", nd = "ND";
    std::map<long, std::string> subrs;          // encrypted, as stored
    std::map<std::string, std::string> glyphs;  // encrypted, as stored
    std::map<int, std::string> encoding;        // code -> glyph name
    bool standardEncoding = false;
    size_t encodingStart = 0, encodingEnd = 0;  // of the public part's /Encoding ... def
    int lenIV = 4;
};

// Reads the words from /Encoding up to the first "def" and picks out the "dup 65 /A put"
// sequences, giving code 65 the name A. A program that neither names StandardEncoding nor sets a
// code is refused.
bool parsePublic(Program* p) {
    const std::string& s = p->clear;
    size_t at = s.find("/Encoding");
    if (at == std::string::npos) return false;
    p->encodingStart = at;
    size_t i = at + 9;
    std::vector<std::string> words;
    for (;;) {
        std::string t = token(s, &i);
        if (t.empty()) return false;
        if (t == "StandardEncoding") p->standardEncoding = true;
        words.push_back(t);
        if (t == "def") break;
    }
    // The end lies just behind "def", so the replaced span includes that word and programBytes has
    // to supply its own.
    p->encodingEnd = i;
    // Written as k + 3 < size because size - 3 would wrap around for a list of fewer than three
    // words. The window moves word by word, so other words between the entries do no harm; a code
    // set twice keeps its last name.
    for (size_t k = 0; k + 3 < words.size(); k++) {
        long code = 0;
        if (words[k] == "dup" && number(words[k + 1], &code) && code < 256 &&
            words[k + 2].size() > 1 && words[k + 2][0] == '/' && words[k + 3] == "put")
            p->encoding[int(code)] = words[k + 2].substr(1);
    }
    return p->standardEncoding || !p->encoding.empty();
}

// Splits the decrypted private part at its /Subrs and /CharStrings lists. Text around the lists is
// kept verbatim, since it holds definitions that the merged program still needs.
bool parsePrivate(const std::string& plain, Program* p) {
    if (plain.size() < 4) return false;
    p->lead = plain.substr(0, 4);
    const std::string s = plain.substr(4);
    size_t lenIV = s.find("/lenIV");
    if (lenIV != std::string::npos) {
        size_t i = lenIV + 6;
        long n = 0;
        std::string t = token(s, &i);
        // -1 means charstrings stored without encryption; a missing or unreadable value falls back
        // to 4.
        p->lenIV = t == "-1" ? -1 : number(t, &n) ? int(n) : 4;
    }
    size_t chars = s.find("/CharStrings");
    if (chars == std::string::npos) return false;
    size_t subrs = s.find("/Subrs");
    size_t i = 0;
    // Subroutines count only when they precede the charstrings, the order in which programBytes
    // writes them.
    if (subrs != std::string::npos && subrs < chars) {
        p->prefix = s.substr(0, subrs);
        i = subrs + 6;
        long count = 0;
        if (!number(token(s, &i), &count) || token(s, &i) != "array") return false;
        for (;;) {
            // token moves the index even when the word is not "dup". Going back leaves that word
            // and the blanks before it to the middle piece.
            size_t before = i;
            if (token(s, &i) != "dup") {
                i = before;
                break;
            }
            long index = 0;
            std::string bytes;
            if (!number(token(s, &i), &index) || !binaryEntry(s, &i, &bytes, &p->rd, &p->np))
                return false;
            p->subrs[index] = bytes;
        }
        // The position of /CharStrings was found by a plain search before the subroutines were
        // read. If it now lies behind the index, the match was inside a subroutine's bytes; going
        // on would also make chars - i wrap around.
        if (chars < i) return false;
        p->middle = s.substr(i, chars - i);
    } else {
        p->prefix = s.substr(0, chars);
    }
    i = chars + 12;
    long count = 0;
    if (!number(token(s, &i), &count)) return false;
    size_t head = i;
    while (token(s, &i) != "begin")
        if (i >= s.size()) return false;
    // For "/CharStrings 5 dict dup begin" this keeps " dict dup begin" without the count, because
    // the merged program has another number of glyphs.
    p->charHead = s.substr(head, i - head);
    for (;;) {
        size_t before = i;
        std::string name = token(s, &i);
        if (name.size() < 2 || name[0] != '/') {
            // After the last glyph a word starting with "end" must follow. Anything else,
            // including the end of the data, means the list was misread.
            if (name.compare(0, 3, "end") != 0) return false;
            while (before < s.size() && isSpace(s[before])) before++;
            // The suffix starts at "end" itself, so the merged glyph list can be written directly
            // in front of it.
            p->suffix = s.substr(before);
            break;
        }
        std::string bytes;
        if (!binaryEntry(s, &i, &bytes, &p->rd, &p->nd)) return false;
        p->glyphs[name.substr(1)] = bytes;
    }
    return !p->glyphs.empty();
}

// The program of a simple Type 1 font dictionary, parsed; false with error
// 35 recorded when it is not one that can be merged.
bool readProgram(DPDOC* doc, DPDict* font, Program* p) {
    std::string name = "?";
    if (DPObj* base = dpDocDictValue(doc, font, "BaseFont"); base && base->type == DP_NAME)
        name = base->u.name->text;
    // Records the reason with the font's name and answers false, so each refusal is a single
    // return.
    auto refuse = [&](const char* why) {
        KVN_FAIL(KVN_ERR_TYPE_CHECK, "Font %s cannot be merged: %s", name.c_str(), why);
        return false;
    };
    DPObj* subtype = dpDocDictValue(doc, font, "Subtype");
    if (!dpObjIsName(subtype, "Type1")) return refuse("not a simple Type 1 font");
    DPDict* desc = dpObjAsDict(dpDocDictValue(doc, font, "FontDescriptor"));
    DPObj* file = desc ? dpDocDictValue(doc, desc, "FontFile") : nullptr;
    if (!file || file->type != DP_STREAM || !file->u.stream)
        return refuse("no embedded Type 1 program");
    DPDict* fileDict = dpStreamGetDict(file->u.stream);
    int32_t length1 = dpObjNumberToInt(dpDocDictValue(doc, fileDict, "Length1"));
    int32_t length2 = dpObjNumberToInt(dpDocDictValue(doc, fileDict, "Length2"));
    std::vector<uint8_t> bytes;
    if (!dpFontStreamBytes(file->u.stream, &bytes)) return refuse("its program does not read");
    // At least four private bytes are needed for the hex test below and for the lead. The sum is
    // formed in size_t, where two large int32_t lengths cannot overflow.
    if (length1 <= 0 || length2 < 4 || size_t(length1) + size_t(length2) > bytes.size())
        return refuse("the lengths of its program's parts do not fit");
    const uint8_t* eexec = bytes.data() + length1;
    // The eexec format tells binary from hex by its first four bytes: binary data has at least one
    // that is not a hex digit.
    if (std::all_of(eexec, eexec + 4, ::isxdigit)) return refuse("its private part is hex text");
    p->clear.assign(reinterpret_cast<const char*>(bytes.data()), size_t(length1));
    // The trailer is whatever follows the first two parts, whatever Length3 says.
    p->trailer.assign(reinterpret_cast<const char*>(eexec + length2),
                      bytes.size() - size_t(length1) - size_t(length2));
    if (!parsePublic(p)) return refuse("its encoding does not read");
    if (!parsePrivate(decrypt(eexec, size_t(length2), kEexecKey), p))
        return refuse("its charstrings do not read");
    return true;
}

// A charstring's instructions: decrypted, its leading bytes dropped.
std::string body(const std::string& stored, int lenIV) {
    // With a negative lenIV there is neither a cipher nor leading bytes to remove.
    if (lenIV < 0) return stored;
    std::string plain =
        decrypt(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), kCharStringKey);
    // With lenIV 4, seven stored bytes give three bytes of instructions. An entry shorter than its
    // leading bytes counts as empty.
    return plain.size() >= size_t(lenIV) ? plain.substr(size_t(lenIV)) : std::string();
}

// A subroutine a subsetter left in place of one no kept glyph calls: it
// only returns.
bool isStub(const std::string& instructions) { return instructions == "\x0b"; }

// Adds the later programs to a copy of the first, whose text around the lists is kept. A false
// result leaves out partly merged, so the caller must drop it.
bool merge(std::vector<Program>& all, Program* out) {
    *out = all[0];
    const int lenIV = all[0].lenIV;
    for (size_t k = 1; k < all.size(); k++) {
        const Program& p = all[k];
        // The stored bytes are taken over without re-encryption and the result has a single lenIV,
        // so the programs must agree on it. Likewise one program cannot have both a standard and a
        // custom encoding.
        if (p.lenIV != lenIV || p.standardEncoding != out->standardEncoding) return false;
        for (const auto& [index, stored] : p.subrs) {
            auto have = out->subrs.find(index);
            if (have == out->subrs.end()) {
                out->subrs[index] = stored;
                continue;
            }
            // The instructions are compared, not the stored bytes: different leading bytes change
            // the whole encrypted text of the same drawing.
            std::string a = body(have->second, lenIV), b = body(stored, lenIV);
            // A stub gives way to a real subroutine in either direction: an incoming one is
            // ignored here, one already held is replaced below. Two different real ones cannot
            // share an index, because charstrings call subroutines by number.
            if (a == b || isStub(b)) continue;
            if (!isStub(a)) return false;
            have->second = stored;
        }
        // Glyphs get no stub allowance: the same name must mean the same instructions.
        for (const auto& [name, stored] : p.glyphs) {
            auto have = out->glyphs.find(name);
            if (have == out->glyphs.end())
                out->glyphs[name] = stored;
            else if (body(have->second, lenIV) != body(stored, lenIV))
                return false;
        }
        // Codes may be spread over the subsets, but a code present in two of them must name the
        // same glyph in both.
        for (const auto& [code, name] : p.encoding) {
            auto have = out->encoding.find(code);
            if (have == out->encoding.end())
                out->encoding[code] = name;
            else if (have->second != name)
                return false;
        }
    }
    return true;
}

// Builds the program from the pieces and reports the sizes of its public and encrypted parts.
// Encryption keeps the byte count, so the plain private text already gives the second length.
std::string programBytes(const Program& p, int32_t* length1, int32_t* length2) {
    std::string clear = p.clear;
    if (!p.standardEncoding) {
        // The array is first filled with .notdef, then the merged codes are set, so codes that no
        // subset uses stay defined.
        std::string enc = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
        for (const auto& [code, name] : p.encoding)
            enc += "dup " + std::to_string(code) + " /" + name + " put\n";
        enc += "readonly def";
        clear.replace(p.encodingStart, p.encodingEnd - p.encodingStart, enc);
    }
    std::string plain = p.lead + p.prefix;
    if (!p.subrs.empty()) {
        // The array size is the highest index plus one, not the number of entries: subroutines 0,
        // 1 and 4 need an array of 5. The map is sorted, so its last key is the highest.
        plain += "/Subrs " + std::to_string(p.subrs.rbegin()->first + 1) + " array\n";
        for (const auto& [index, stored] : p.subrs)
            plain += "dup " + std::to_string(index) + " " + std::to_string(stored.size()) + " " +
                     p.rd + " " + stored + " " + p.np + "\n";
        plain += p.middle;
    }
    // The count is the size of the union; the head read from the first program follows with its
    // own leading blank.
    plain += "/CharStrings " + std::to_string(p.glyphs.size()) + p.charHead + "\n";
    for (const auto& [name, stored] : p.glyphs)
        plain += "/" + name + " " + std::to_string(stored.size()) + " " + p.rd + " " + stored +
                 " " + p.nd + "\n";
    plain += p.suffix;
    *length1 = int32_t(clear.size());
    *length2 = int32_t(plain.size());
    // Just the private part is encrypted; the public part and the trailer stay as they are.
    return clear + encrypt(plain, kEexecKey) + p.trailer;
}

// FreeType reads the program and draws every glyph it names.
bool programLoads(DPDOC* doc, const std::string& program, const Program& p) {
    if (!doc->sharedData) return true;  // no library to ask
    FT_Face face = nullptr;
    // FreeType reads from the caller's buffer without copying it, so the program must outlive the
    // face. It does, as the face is closed before returning.
    if (FT_New_Memory_Face(doc->sharedData, reinterpret_cast<const FT_Byte*>(program.data()),
                           FT_Long(program.size()), 0, &face))
        return false;
    bool ok = true;
    for (const auto& [name, stored] : p.glyphs) {
        // .notdef is glyph 0, and 0 is also the answer for an unknown name, so the test below
        // could not tell the two apart.
        if (name == ".notdef") continue;
        FT_UInt g = FT_Get_Name_Index(face, const_cast<char*>(name.c_str()));
        // FT_LOAD_NO_SCALE loads the outline in font units, so no size has to be set on the face
        // first.
        ok = g != 0 && FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE) == 0;
        // Leaves the loop rather than the function, so that the face is still closed.
        if (!ok) break;
    }
    FT_Done_Face(face);
    return ok;
}

// values[k] is the width of code first + k.
struct Widths {
    int32_t first = 0;
    std::vector<float> values;
};

// A font without a Widths array yields an empty list, which adds nothing to the merged widths.
// Elements are resolved first, since they may be references.
Widths widthsOf(DPDOC* doc, DPDict* font) {
    Widths w;
    w.first = dpObjNumberToInt(dpDocDictValue(doc, font, "FirstChar"));
    DPObj* a = dpDocDictValue(doc, font, "Widths");
    if (a && a->type == DP_ARRAY && a->u.array)
        for (int32_t i = 0; i < a->u.array->count; i++)
            w.values.push_back(dpObjNumberToFloat(dpDocResolve(doc, &a->u.array->vector[i])));
    return w;
}

// A ToUnicode CMap of one-byte codes.
std::string toUnicodeCMap(const std::map<int, std::vector<uint16_t>>& texts) {
    std::vector<std::pair<int32_t, std::string>> pairs;
    for (const auto& [code, units] : texts) {
        std::string hex;
        char unit[8];
        // Each UTF-16 unit becomes four hex digits, so the units 0x0066 and 0x0069 give
        // "00660069".
        for (uint16_t u : units) {
            snprintf(unit, sizeof unit, "%04X", unsigned(u));
            hex += unit;
        }
        pairs.push_back({code, hex});
    }
    return dpToUnicodeCMapText(1, pairs);
}

DPStream* newStream(DPDOC* doc, const std::string& bytes) {
    return dpStreamLoadFromBytes(doc, bytes.data(), bytes.size(), nullptr);
}

// The copy is an indirect object of its own, so entries put into it later leave the source
// dictionary as it was.
DPDict* copyOf(DPDOC* doc, DPDict* dict) {
    DPDict* copy = dpDictCreateIndirect(doc);
    if (!copy || dpDictCopyContents(copy, dict)) return nullptr;
    return copy;
}

}  // namespace

// The comparisons and the FreeType test come before the new dictionaries and streams are made, so
// most refusals create none of them. The check of glyph names has to come last, because it needs
// the finished font loaded.
DPFont* dpType1SubsetsMerge(DPDOC* doc, DPDict* const* fonts, int32_t count) {
    if (!doc || !fonts || count < 1) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "No fonts to merge");
        return nullptr;
    }
    std::string name = "?";
    if (DPObj* base = dpDocDictValue(doc, fonts[0], "BaseFont"); base && base->type == DP_NAME)
        name = base->u.name->text;
    auto refuse = [&](const char* why) -> DPFont* {
        KVN_FAIL(KVN_ERR_TYPE_CHECK, "The fonts named %s cannot be merged: %s", name.c_str(), why);
        return nullptr;
    };
    // Both lists run parallel to fonts: the parsed program supplies glyphs and encoding, the
    // loaded record supplies texts and glyph names.
    std::vector<Program> programs(static_cast<size_t>(count));
    std::vector<DPFont*> records(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        if (!readProgram(doc, fonts[i], &programs[size_t(i)])) return nullptr;
        records[size_t(i)] = dpFontLoadFromDict(doc, fonts[i]);
        if (!records[size_t(i)]) return nullptr;
    }
    Program merged;
    if (!merge(programs, &merged)) return refuse("they draw one code or glyph differently");

    // Widths and texts per code: where two fonts give a code, they agree.
    std::map<int, float> widths;
    std::map<int, std::vector<uint16_t>> texts;
    for (int32_t i = 0; i < count; i++) {
        const Widths w = widthsOf(doc, fonts[i]);
        const Program& p = programs[size_t(i)];
        for (size_t k = 0; k < w.values.size(); k++) {
            // With FirstChar 65, the entry at k = 2 belongs to code 67.
            int code = w.first + int(k);
            // A code outside the program's encoding draws nothing here.
            if (code < 0 || code > 255 || (!p.standardEncoding && !p.encoding.count(code)))
                continue;
            auto have = widths.find(code);
            // The widths must be exactly equal; there is no tolerance for rounding.
            if (have != widths.end() && have->second != w.values[k])
                return refuse("they give one code different widths");
            widths[code] = w.values[k];
        }
        for (int code = 0; code < 256; code++) {
            uint16_t units[DP_CODE_UNITS_MAX];
            // The text comes from the loaded font, not straight from a ToUnicode entry. Codes
            // without text are left out of the new map and cannot conflict.
            int n = dpFontCodeUnits(records[size_t(i)], code, units);
            if (n <= 0) continue;
            std::vector<uint16_t> text(units, units + n);
            auto have = texts.find(code);
            if (have != texts.end() && have->second != text)
                return refuse("they read one code as different texts");
            texts[code] = text;
        }
    }
    kvnErrorClear();  // a code that does not decode reads as nothing

    int32_t length1 = 0, length2 = 0;
    const std::string program = programBytes(merged, &length1, &length2);
    if (!programLoads(doc, program, merged)) return refuse("the merged program does not load");

    DPDict* font = copyOf(doc, fonts[0]);
    // readProgram has already required a descriptor in each font, so there is one to copy.
    DPDict* oldDesc = dpObjAsDict(dpDocDictValue(doc, fonts[0], "FontDescriptor"));
    DPDict* desc = copyOf(doc, oldDesc);
    if (!font || !desc) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    DPStream* file = newStream(doc, program);
    if (!file) return nullptr;
    DPDict* fileDict = dpStreamGetDict(file);
    // Readers find the encrypted part by these lengths, so they must describe the new program. The
    // copied descriptor still refers to the first font's program until FontFile is replaced here.
    // A nonzero answer from a put is a failure.
    if (dpDictPutInt(fileDict, "Length1", length1) || dpDictPutInt(fileDict, "Length2", length2) ||
        dpDictPutInt(fileDict, "Length3", int32_t(merged.trailer.size())) ||
        dpDictPutRef(desc, "FontFile", dpStreamGetId(file)))
        return nullptr;
    std::string charSet;
    for (const auto& [glyph, stored] : merged.glyphs)
        if (glyph != ".notdef") charSet += "/" + glyph;
    // The list of glyph names, such as "/A/B", is renewed only where the first descriptor has one;
    // it would otherwise still list just the first subset.
    if (dpDictRawValue(desc, "CharSet") && dpDictPutString(desc, "CharSet", charSet.c_str()))
        return nullptr;
    // Until this put, the copied font dictionary refers to the first font's descriptor.
    if (dpDictPutRef(font, "FontDescriptor", desc->id)) return nullptr;

    if (!widths.empty()) {
        // The map is sorted by code, so its ends give FirstChar and LastChar.
        const int first = widths.begin()->first, last = widths.rbegin()->first;
        DPArray* array = dpArrayCreate(doc, 0);
        if (!array) return nullptr;
        DPObj v;
        for (int code = first; code <= last; code++) {
            auto w = widths.find(code);
            // Widths has no holes, so codes in between without a width get 0. Widths of 722 for
            // code 65 and 667 for code 67 become [722 0 667] with FirstChar 65.
            float value = w == widths.end() ? 0 : w->second;
            // Whole widths are written as integers, so 500 stays 500, while 277.8 is written as a
            // real.
            bool whole = value == float(int32_t(value));
            if (dpArrayAppend(array,
                              whole ? dpObjSetInt(int32_t(value), &v) : dpObjSetReal(&v, value)))
                return nullptr;
        }
        if (dpDictPutInt(font, "FirstChar", first) || dpDictPutInt(font, "LastChar", last) ||
            dpDictPutValue(font, "Widths", dpObjSetArray(array, &v)))
            return nullptr;
    }
    DPStream* toUnicode = newStream(doc, toUnicodeCMap(texts));
    if (!toUnicode || dpDictPutRef(font, "ToUnicode", dpStreamGetId(toUnicode))) return nullptr;

    // Loads the finished dictionary the way the source fonts were loaded, so both sides of the
    // comparison below come from the same reading of encodings.
    DPFont* out = dpFontLoadFromDict(doc, font);
    if (!out) return nullptr;
    // Every code draws the glyph it drew in its own font.
    for (DPFont* old : records)
        for (int code = old->firstChar; code <= old->lastChar && code < 256; code++) {
            const char* was = old->glyphNames[code];
            if (!was || strcmp(was, ".notdef") == 0) continue;
            const char* now = out->glyphNames[code];
            // Comparing names is enough: merge has already made sure that one name stands for one
            // drawing.
            if (!now || strcmp(was, now) != 0) return refuse("a code would draw another glyph");
        }
    return out;
}
