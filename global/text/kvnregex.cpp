// Regular expressions through PCRE2 (8-bit library, UTF mode).
#include "global/text/kvnregex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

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
        if (c == '\\' && i + 1 < rewrite.size()) {
            char d = rewrite[i + 1];
            if (d >= '0' && d <= '9') {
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
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

KVNRegex::KVNRegex(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
    if (!code_) {
        error_ = pcreMessage(err) + " at offset " + std::to_string(offset);
        errorCode_ = err;
    }
}

bool KVNRegex::limitHit() const {
    return errorCode_ == PCRE2_ERROR_MATCHLIMIT || errorCode_ == PCRE2_ERROR_DEPTHLIMIT ||
           errorCode_ == PCRE2_ERROR_HEAPLIMIT;
}

KVNRegex::~KVNRegex() { pcre2_code_free(code_); }

int KVNRegex::globalReplace(std::string_view rewrite, std::string* text) {
    if (!code_ || !text) return -1;
    errorCode_ = 0;
    error_.clear();
    std::string repl = translateRewrite(rewrite);
    const uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    std::string out(text->size() + repl.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; attempt++) {
        PCRE2_SIZE outLen = out.size();
        int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(text->data()), text->size(),
                                  0, options, nullptr, nullptr,
                                  reinterpret_cast<PCRE2_SPTR>(repl.data()), repl.size(),
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
            out.resize(outLen);  // the length needed, terminator included
            continue;
        }
        if (rc < 0) {
            error_ = pcreMessage(rc);
            errorCode_ = rc;
            return -1;
        }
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
