// Regular expressions (PCRE2, UTF-8) with the replace behaviour the text
// services use.
#pragma once

#include <string>
#include <string_view>

#include <cstddef>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

class KVNRegex {
public:
    // Compiles a UTF-8 pattern (ignoring case with `caseless`); a subject
    // holding lone surrogates in their three-byte form is still searched.
    // Matching is bounded (kMatchLimit steps, kDepthLimit backtracking
    // depth), so a pattern that backtracks without end fails with
    // limitHit() instead of holding the process.
    explicit KVNRegex(std::string_view pattern, bool caseless = false);
    ~KVNRegex();
    KVNRegex(const KVNRegex&) = delete;
    KVNRegex& operator=(const KVNRegex&) = delete;

    bool ok() const { return code_ != nullptr; }
    // Why the pattern did not compile or the last replace failed.
    const std::string& error() const { return error_; }
    // The last replace failed on a match limit (the pattern backtracks too
    // much for the text), not on the pattern or the rewrite.
    bool limitHit() const;

    // Replaces every non-overlapping match in text. In the rewrite, \0 to \9
    // stand for the whole match and the groups and \\ for a backslash; any
    // other character is literal. Returns the number of replacements, or -1
    // with error() set when the rewrite names a group the pattern lacks or
    // the match fails on a limit.
    int globalReplace(std::string_view rewrite, std::string* text);

    // The first match in text at or after byte `from`: 1 with its byte range
    // in *begin and *end, 0 for none, -1 with error() set when the match
    // failed (a limit: limitHit()).
    int search(std::string_view text, size_t from, size_t* begin, size_t* end);

    static constexpr unsigned kMatchLimit = 1000000;
    static constexpr unsigned kDepthLimit = 10000;

private:
    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_context_8* limits_ = nullptr;
    std::string error_;
    int errorCode_ = 0;
};
