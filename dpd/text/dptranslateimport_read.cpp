// Translation import: reading the translated file, XML or the plain-text
// form.
#include "dpd/text/dptranslateimport.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/text/dptlcharstyle.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"

namespace {

// Both markers are matched with exact case, unlike the style codes. This one makes
// translationFileParse take the plain-text route, and decodeCodes starts its walk just behind its
// first occurrence, so whatever stands before it is dropped.
constexpr const char* kPlainCode = "1D00D1";
constexpr const char* kFontTable = "1FONTS2";

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }
bool isLineByte(char c) { return c == '\r' || c == '\n'; }

// Whether `needle` stands at `at`, letters compared ignoring case.
bool matchesAt(const std::string& text, const std::string& needle, size_t at) {
    // An empty needle matches at every position up to the end of the text, so in findCode a style
    // without a Suffix ends right after its digits.
    if (at + needle.size() > text.size()) return false;
    for (size_t k = 0; k < needle.size(); k++)
        if (tolower(uint8_t(text[at + k])) != tolower(uint8_t(needle[k]))) return false;
    return true;
}

// The position of `needle` from `from` on, ignoring case; npos when absent.
size_t findNoCase(const std::string& text, const std::string& needle, size_t from) {
    for (size_t i = from; i + needle.size() <= text.size(); i++)
        if (matchesAt(text, needle, i)) return i;
    return std::string::npos;
}

// Null and empty text both give an empty string, which decodeCodes takes as a style that has no
// code to look for.
std::string utf8Of(const ichar* text) {
    if (!text || !*text) return "";
    char* u = istrtoUTF8Alloc(text);
    std::string out = u ? u : "";
    free(u);
    return out;
}

// The font table after "1FONTS2": "%04x", the name, "9F", entries apart by
// white space; the first entry that is not one ends it.
int readFontTable(DPTranslate* t, const std::string& table) {
    // Entries are gathered here first and copied to the record in one block. For example
    // "001AArial9F" gives id 26 and the name "Arial"; the name runs to the first "9F" behind the
    // four hex digits.
    std::vector<DPTransFontLut> lut;
    size_t i = 0;
    for (;;) {
        while (i < table.size() && isspace(uint8_t(table[i]))) i++;
        if (i + 4 > table.size()) break;
        bool hex = true;
        for (size_t k = 0; k < 4; k++) hex = hex && isxdigit(uint8_t(table[i + k]));
        if (!hex) break;
        size_t end = table.find("9F", i + 4);
        if (end == std::string::npos) break;
        DPTransFontLut entry{};
        entry.id = int32_t(strtol(table.substr(i, 4).c_str(), nullptr, 16));
        // A name longer than the entry's array is cut to fit and still zero-terminated.
        snprintf(entry.name, sizeof entry.name, "%s", table.substr(i + 4, end - i - 4).c_str());
        lut.push_back(entry);
        i = end + 2;
    }
    // The old table goes before the new one is allocated, and pointer and count are cleared with
    // it, so an empty table or a failed allocation leaves the record with no table rather than a
    // stale one.
    free(t->fontLut);
    t->fontLut = nullptr;
    t->fontLutCount = 0;
    if (lut.empty()) return 0;
    t->fontLut = static_cast<DPTransFontLut*>(
        kvnMalloc(lut.size() * sizeof(DPTransFontLut), "translatePlainTextDecode fonts"));
    if (!t->fontLut) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    memcpy(t->fontLut, lut.data(), lut.size() * sizeof(DPTransFontLut));
    t->fontLutCount = int32_t(lut.size());
    return 0;
}

// The result points into the record's font table, so it lasts only until readFontTable replaces
// that table. With duplicate ids the first entry wins.
const char* lutName(const DPTranslate* t, int32_t id) {
    for (int32_t i = 0; i < t->fontLutCount; i++)
        if (t->fontLut[i].id == id) return t->fontLut[i].name;
    return nullptr;
}

// One style code found in the text: where it starts and ends, its number.
struct Code {
    // npos means no code: either none was found or, in decodeCodes, none has been looked for yet.
    size_t at = std::string::npos;
    size_t end = 0;
    int32_t number = 0;
};

// The first code of the style at or after `from`: the Prefix, at most 99
// digits, the Suffix.
Code findCode(const std::string& text, const std::string& prefix, const std::string& suffix,
              size_t from) {
    // A Prefix without fitting digits and Suffix is passed over, and the search resumes one byte
    // after its start. With Prefix "[P" and Suffix "]", the text "[P12]" at 0 gives at 0, end 5
    // and number 12.
    for (size_t at = findNoCase(text, prefix, from); at != std::string::npos;
         at = findNoCase(text, prefix, at + 1)) {
        size_t d = at + prefix.size();
        size_t digits = 0;
        // Counting stops at 100 digits, enough to tell that the limit of 99 is exceeded without
        // walking a longer run.
        while (d + digits < text.size() && isdigit(uint8_t(text[d + digits])) && digits < 100)
            digits++;
        if (digits > 99) continue;
        if (!matchesAt(text, suffix, d + digits)) continue;
        Code code;
        code.at = at;
        code.end = d + digits + suffix.size();
        // A code without digits is valid and has the number 0.
        long long v = digits ? strtoll(text.substr(d, digits).c_str(), nullptr, 10) : 0;
        // Numbers that do not fit are clamped, so 3000000000 becomes 2147483647 instead of
        // wrapping to a negative id.
        if (digits > 10 || v > INT32_MAX) v = INT32_MAX;
        code.number = int32_t(v);
        return code;
    }
    return {};
}

// Text of the file into the buffer through the template's char map.
int addMapped(DPTranslate* t, const std::string& text) {
    if (text.empty()) return 0;
    KVNOwned<ichar, free> units(utf8toistrAlloc(text.c_str()));
    if (!units) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return kvnOutputMapRunToBuffer(t->outputMap, t->textBuffer, units.get());
}

// decodeCodes calls this before it writes a nesting style's new markup, so the span still open in
// that style ends ahead of the next one.
int flushClosed(DPTranslate* t, int32_t style) {
    transCloseTag(t, style);
    return transFlushCloseTags(t);
}

// Merges the codes of all styles in text order: on each round the nearest code is taken, the text
// before it is written, then the markup it stands for. Codes are recognised by the import
// template's Prefix and Suffix, while nesting is looked up in the record's own markup table.
int decodeCodes(DPTranslate* t, const std::string& text, KVNMarkup* import) {
    std::string prefix[KVN_MARKUP_STYLES], suffix[KVN_MARKUP_STYLES];
    Code next[KVN_MARKUP_STYLES];
    // A style without a code from some position on has none further on.
    bool exhausted[KVN_MARKUP_STYLES] = {};
    for (int s = 0; s < KVN_MARKUP_STYLES; s++) {
        prefix[s] = utf8Of(import[s].prefix);
        suffix[s] = utf8Of(import[s].suffix);
    }
    size_t pos = text.find(kPlainCode);
    if (pos == std::string::npos) return KVN_FAIL(KVN_ERR_INVALID_DATA, "Invalid Translation file");
    pos += strlen(kPlainCode);
    KVNProgress* progress = dpGetProgress();
    for (;;) {
        // Each style's next code is kept until the walk passes it.
        int best = -1;
        for (int s = 0; s < KVN_MARKUP_STYLES; s++) {
            if (prefix[s].empty() || exhausted[s]) continue;
            // A kept code can fall behind the walk when another style's code covered its start; it
            // is then searched again from the current position.
            if (next[s].at == std::string::npos || next[s].at < pos) {
                next[s] = findCode(text, prefix[s], suffix[s], pos);
                exhausted[s] = next[s].at == std::string::npos;
            }
            if (exhausted[s]) continue;
            // The strict comparison lets the lower style index win when two codes start at the
            // same byte.
            if (best < 0 || next[s].at < next[best].at) best = s;
            // No code can start earlier than the current position, so the remaining styles need no
            // search in this round.
            if (next[s].at == pos) break;
        }
        if (best < 0) break;
        Code code = next[best];
        next[best] = Code{};
        // The text goes out before any tag is closed or opened, so it stays inside the span it was
        // written in.
        if (int rc = addMapped(t, text.substr(pos, code.at - pos))) return rc;
        pos = code.end;
        if (t->markup[best].nesting >= 0)
            if (int rc = flushClosed(t, best)) return rc;
        bool wrote = false;
        // Set before transWriteMarkup runs, so the record already holds this paragraph's number
        // when its markup is written.
        if (best == DP_TRANS_PARA) t->curFieldId = code.number;
        if (best == DP_TRANS_PARA || best == 3 || best == DP_TRANS_STORY || best == DP_TRANS_DOC) {
            if (int rc = transWriteMarkup(t, best, 0)) return rc;
            wrote = true;
        } else if (best == DP_TRANS_FONT) {
            // A font id that is not in the table gives no name: the previous font span has been
            // closed by then, but no new one is opened.
            t->curFontName = lutName(t, code.number);
            if (t->curFontName) {
                if (int rc = transWriteMarkup(t, best, 0)) return rc;
                wrote = true;
            }
        }
        // A code that wrote nothing just disappears from the output; no tag is pushed and a blank
        // after it is kept.
        if (!wrote) continue;
        if (t->markup[best].nesting >= 0) transPushTag(t, best);
        // One blank directly after a written code belongs to the code, so "[P12] Text" yields
        // "Text"; further blanks are text.
        if (pos < text.size() && text[pos] == ' ') pos++;
        kvnProgressMessage(progress, 2, "%s", "Reading plain text - ");
        if (kvnProgressCancelled(progress)) return kvnErrorOr(KVN_ERR_CANCEL);
    }
    // The tail behind the last code is written first, then the tags still open are closed around
    // it, as the XML parser needs them balanced.
    if (int rc = addMapped(t, text.substr(pos))) return rc;
    return transCloseAllTags(t);
}

}  // namespace

size_t translateReadBreaks(char* text) {
    size_t w = 0;
    // Working in place is possible because the write position never passes the read position:
    // "a<BR/>b" shrinks from 7 bytes to 3. Only this exact upper-case spelling is replaced.
    for (size_t r = 0; text[r];) {
        if (strncmp(text + r, "<BR/>", 5) == 0) {
            text[w++] = '\r';
            r += 5;
        } else if (strncmp(text + r, "<TAB/>", 6) == 0) {
            text[w++] = '\t';
            r += 6;
        } else {
            text[w++] = text[r++];
        }
    }
    text[w] = 0;
    return w;
}

char* loadTranslationXMLFile(const char* path, size_t* length) {
    if (length) *length = 0;
    FILE* f = path && *path ? fopen(path, "rb") : nullptr;
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", path ? path : ""), nullptr;
    KVN_ON_EXIT { fclose(f); };
    std::string raw;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) raw.append(chunk, n);
    if (ferror(f)) return KVN_FAIL(KVN_ERR_READ_FAILED, "Cannot read %s", path), nullptr;
    // The input size plus the terminator is enough, since each byte is copied at most once and a
    // run of control bytes yields at most one blank.
    auto* out = static_cast<char*>(kvnMalloc(raw.size() + 1, "loadTranslationXMLFile"));
    if (!out) return nullptr;
    size_t w = 0;
    for (size_t r = 0; r < raw.size(); r++) {
        char c = raw[r];
        // The cast keeps UTF-8 bytes from 0x80 up out of the control range where char is signed.
        if (uint8_t(c) >= 0x20 || c == '\t') {
            out[w++] = c;
            continue;
        }
        // A run of control bytes: when it holds a line end and stands
        // between two text characters, the words on either side stay apart.
        size_t e = r;
        bool line = false;
        while (e < raw.size() && uint8_t(raw[e]) < 0x20 && raw[e] != '\t')
            line |= isLineByte(raw[e++]);
        // The byte before is taken from the output, the one after from the input; zero stands for
        // the start or end of the file. So "two\r\nwords" becomes "two words", while a line end
        // between ">" and "<" leaves nothing.
        char before = w ? out[w - 1] : 0;
        char after = e < raw.size() ? raw[e] : 0;
        auto joins = [](char x) { return x && x != '<' && x != '>' && !isBlankByte(x); };
        if (line && joins(before) && joins(after)) out[w++] = ' ';
        // Steps back one byte because the loop's own increment then lands on the first byte after
        // the run.
        r = e - 1;
    }
    out[w] = 0;
    if (length) *length = w;
    return out;
}

char* translatePlainTextDecode(DPTranslate* t, const char* text) {
    if (!t || !text) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No translation text"), nullptr;
    std::string all = text;
    size_t table = all.find(kFontTable);
    if (table == std::string::npos)
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Missing font table in translation file"), nullptr;
    if (readFontTable(t, all.substr(table + strlen(kFontTable)))) return nullptr;
    // The table is cut off once it is read, so its entries are neither searched for codes nor
    // written as text.
    all.resize(table);
    if (!t->importTemplatePath[0])
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "No import template for the plain-text translation"),
               nullptr;
    KVNPrefs* prefs = nullptr;
    KVN_ON_EXIT { prefsFree(prefs); };
    if (prefsLoad(&prefs, t->importTemplatePath, nullptr, nullptr)) return nullptr;
    KVNMarkup* import = kvnMarkupCreate(KVN_MARKUP_STYLES);
    if (!import) return nullptr;
    KVN_ON_EXIT { kvnMarkupClear(import, KVN_MARKUP_STYLES); };
    if (kvnMarkupLoadPrefs(import, prefs)) return nullptr;
    kvnBufferReset(t->textBuffer);
    // The tag state is reset together with the buffer; tags left from earlier use of the record
    // would otherwise be closed in this text.
    t->tagTop = -1;
    t->closeCount = 0;
    t->openCount = 0;
    KVN_ON_EXIT { kvnBufferReset(t->textBuffer); };
    if (decodeCodes(t, all, import)) return nullptr;
    // Control characters would not survive the XML reader.
    std::u16string units(reinterpret_cast<const char16_t*>(t->textBuffer->data),
                         kvnBufferGetLength(t->textBuffer) / sizeof(ichar));
    // Tabs are dropped here too. Breaks and tabs written as "<BR/>" and "<TAB/>" come through, as
    // translationFileParse converts them only after this decoding.
    std::u16string kept;
    for (char16_t c : units)
        if (c >= 0x20) kept.push_back(c);
    return istrtoUTF8Alloc(reinterpret_cast<const ichar*>(kept.c_str()));
}

EzxmlNode* translationFileParse(DPTranslate* t, const char* path, char** text) {
    if (text) *text = nullptr;
    if (!t || !text) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No translation record"), nullptr;
    size_t length = 0;
    KVNOwned<char, free> loaded(loadTranslationXMLFile(path, &length));
    if (!loaded) return nullptr;
    std::string body;
    if (strstr(loaded.get(), kPlainCode)) {
        KVNOwned<char, free> decoded(translatePlainTextDecode(t, loaded.get()));
        if (!decoded) return nullptr;
        body = decoded.get();
    } else {
        body.assign(loaded.get(), length);
    }
    size_t lt = body.find('<');
    // Without any "<" the body becomes empty, which ends below as the "no root element" error.
    body.erase(0, lt == std::string::npos ? body.size() : lt);
    // Done before parsing, so that breaks and tabs are characters of the paragraph's text and not
    // child elements that would split it.
    body.resize(translateReadBreaks(body.data()));
    // The parser works inside the buffer it is given and the tree keeps pointing into it, so the
    // text needs a heap copy that outlives the local string.
    auto* owned = static_cast<char*>(kvnMalloc(body.size() + 1, "translationFileParse"));
    if (!owned) return nullptr;
    memcpy(owned, body.c_str(), body.size() + 1);
    EzxmlNode* tree = body.empty() ? nullptr : ezxml_parse_str(owned, body.size());
    const char* why = tree ? ezxml_error_text(tree) : "no root element";
    // The parser can return a tree even for faulty XML, so its error text has to be checked as
    // well as the pointer.
    if (!tree || (why && *why)) {
        if (why && *why)
            KVN_ERROR(KVN_ERR_SYNTAX, "XML Parse Error: %s\rin file %s", why, path);
        else
            KVN_ERROR(KVN_ERR_SYNTAX, "XML Parse Error: %s", path);
        // The tree goes before the text it points into, the same order the caller must keep.
        ezxml_release(tree);
        free(owned);
        return nullptr;
    }
    *text = owned;
    return tree;
}

int32_t translateElementId(EzxmlNode* element) {
    const char* value = element ? ezxml_attr_nocase(element, "id") : nullptr;
    if (!value) return -1;
    const char* p = value;
    while (isspace(uint8_t(*p))) p++;
    // Requiring a digit first rules out signs and empty values. " 12 " gives 12, while "+5", "12a"
    // and "0" give -1.
    if (!isdigit(uint8_t(*p))) return -1;
    // strtoll reports overflow through errno and does not clear it on success, so an older value
    // would make a good id look bad.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    while (end && isspace(uint8_t(*end))) end++;
    if (errno || (end && *end) || v < 1 || v > INT32_MAX) return -1;
    return int32_t(v);
}

EzxmlNode* storyFindPara(EzxmlNode* story, int32_t id) {
    if (!story) return nullptr;
    EzxmlNode* first = nullptr;
    bool found = false;
    // The ordered link visits the children in document order whatever their names; LI elements and
    // paragraphs nested deeper are not considered.
    for (EzxmlNode* c = story->child; c; c = c->ordered) {
        if (strcasecmp(c->name, "P") != 0) continue;
        if (!first) first = c;
        // Elements without a usable Id yield -1, so the id passed in must be a real field id; -1
        // would match them.
        if (translateElementId(c) == id) found = true;
    }
    return found ? first : nullptr;
}
