// Regular expressions through PCRE2 (8-bit library, UTF mode).
#include "global/text/kvnregex.h"

// Must precede the include: it maps PCRE2's generic names to the 8-bit functions and types,
// matching the _8 structs that the class header declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

// PCRE2 returns a negative number for a code it does not know, which becomes the fixed text here.
std::string pcreMessage(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n > 0 ? std::string(reinterpret_cast<char*>(buf), size_t(n)) : "unknown error";
}

// \0-\9 become ${0}-${9}, \\ a backslash and $ a literal dollar.
std::string translateRewrite(std::string_view rewrite) {
    std::string out;
    out.reserve(rewrite.size() + 8);
    for (size_t i = 0; i < rewrite.size(); i++) {
        char c = rewrite[i];
        // A backslash at the very end has no partner and falls through to be copied as it is.
        if (c == '\\' && i + 1 < rewrite.size()) {
            char d = rewrite[i + 1];
            if (d >= '0' && d <= '9') {
                // The braces end the group number, so \12 becomes ${1}2, group 1 followed by a
                // literal 2, and not group 12.
                out += "${";
                out += d;
                out += '}';
                i++;
                continue;
            }
            if (d == '\\') {
                out += '\\';
                i++;
                continue;
            }
        }
        // PCRE2 reads $ as the start of a group reference; doubled, it stands for itself, so $5
        // becomes $$5.
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

// Does not report failure by itself: code_ stays null, ok() is false and error() holds the message
// with the offset in the pattern.
KVNRegex::KVNRegex(std::string_view pattern, bool caseless) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0);
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                          &err, &offset, nullptr);
    if (!code_) {
        error_ = pcreMessage(err) + " at offset " + std::to_string(offset);
        errorCode_ = err;
        return;
    }
    // If this allocation fails, limits_ stays null and PCRE2 applies its own default limits.
    limits_ = pcre2_match_context_create(nullptr);
    if (limits_) {
        pcre2_set_match_limit(limits_, kMatchLimit);
        pcre2_set_depth_limit(limits_, kDepthLimit);
    }
}

bool KVNRegex::limitHit() const {
    return errorCode_ == PCRE2_ERROR_MATCHLIMIT || errorCode_ == PCRE2_ERROR_DEPTHLIMIT ||
           errorCode_ == PCRE2_ERROR_HEAPLIMIT;
}

// Both calls accept null, so a pattern that did not compile needs no special case.
KVNRegex::~KVNRegex() {
    pcre2_match_context_free(limits_);
    pcre2_code_free(code_);
}

int KVNRegex::search(std::string_view text, size_t from, size_t* begin, size_t* end) {
    // Returning before the reset below keeps the compile error readable. A start equal to the size
    // is valid, since an empty match can lie at the end.
    if (!code_ || from > text.size()) return -1;
    errorCode_ = 0;
    error_.clear();
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (!data) {
        errorCode_ = PCRE2_ERROR_NOMEMORY;
        error_ = pcreMessage(errorCode_);
        return -1;
    }
    // Passing the start as an offset, not a shortened subject, lets lookbehind and anchors see the
    // text before it.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                         data, limits_);
    int answer = 0;
    if (rc >= 0) {
        // The first pair is the whole match. The vector belongs to data, so it is read before data
        // is freed.
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        *begin = ovector[0];
        *end = ovector[1];
        answer = 1;
    } else if (rc != PCRE2_ERROR_NOMATCH) {
        errorCode_ = rc;
        error_ = pcreMessage(rc);
        answer = -1;
    }
    pcre2_match_data_free(data);
    return answer;
}

int KVNRegex::globalReplace(std::string_view rewrite, std::string* text) {
    if (!code_ || !text) return -1;
    errorCode_ = 0;
    error_.clear();
    std::string repl = translateRewrite(rewrite);
    const uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    // A first guess only: 100 bytes of text and a 4-byte rewrite reserve 168.
    std::string out(text->size() + repl.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; attempt++) {
        PCRE2_SIZE outLen = out.size();
        int rc =
            pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(text->data()), text->size(), 0,
                             options, nullptr, limits_, reinterpret_cast<PCRE2_SPTR>(repl.data()),
                             repl.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        // With PCRE2_SUBSTITUTE_OVERFLOW_LENGTH a short buffer makes PCRE2 report the needed size
        // in outLen, so one retry is enough.
        if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
            out.resize(outLen);  // the length needed, terminator included
            continue;
        }
        if (rc < 0) {
            error_ = pcreMessage(rc);
            errorCode_ = rc;
            return -1;
        }
        // On success outLen leaves out the terminator, so the string is cut to the real length.
        // With no replacements text stays untouched.
        if (rc > 0) {
            out.resize(outLen);
            *text = std::move(out);
        }
        return rc;
    }
    error_ = pcreMessage(PCRE2_ERROR_NOMEMORY);
    errorCode_ = PCRE2_ERROR_NOMEMORY;
    return -1;
}
