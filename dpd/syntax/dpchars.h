// Byte classes of PDF syntax. The readers do not all agree on which bytes
// separate words, so each set they use has its own name here; callers pass a
// byte (0-255) or -1 for the end of data, which is in no class.
#pragma once

// The six white-space bytes of PDF: NUL, TAB, LF, FF, CR and SPACE.
inline constexpr bool dpIsWhiteSpace(int c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The ten delimiters of PDF: ( ) < > [ ] { } / %.
inline constexpr bool dpIsDelimiter(int c) {
    switch (c) {
    case '(': case ')': case '<': case '>': case '[':
    case ']': case '{': case '}': case '/': case '%':
        return true;
    default:
        return false;
    }
}

// A byte of a word: neither white space nor a delimiter (end of data is not).
inline constexpr bool dpIsRegular(int c) { return c >= 0 && c <= 255 && !dpIsWhiteSpace(c) && !dpIsDelimiter(c); }

// A line ends at CR or LF.
inline constexpr bool dpIsLineEnd(int c) { return c == '\r' || c == '\n'; }

// A decimal digit.
inline constexpr bool dpIsDigit(int c) { return c >= '0' && c <= '9'; }

// The scanner's separators: TAB, LF, CR and SPACE. Unlike PDF white space,
// FF and NUL are left out: the scanner drops them as control bytes instead.
inline constexpr bool dpIsScannerBlank(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Where the scanner ends a word: a delimiter or one of its own separators.
inline constexpr bool dpIsScannerWordEnd(int c) { return dpIsDelimiter(c) || dpIsScannerBlank(c); }

// The C locale's isspace: TAB, LF, VT, FF, CR and SPACE. Line-oriented
// readers (cross-reference lines, feed lines, hex strings) skip these; VT is
// in and NUL is out, unlike PDF white space.
inline constexpr bool dpIsCSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A line end for the repair scan: CR, LF, or NUL (binary data between
// objects breaks lines there too).
inline constexpr bool dpIsLineEndOrNul(int c) { return c == '\r' || c == '\n' || c == 0; }

// White space inside a line for the repair scan: SPACE, TAB, FF and VT (the
// line ends and NUL are its line breaks).
inline constexpr bool dpIsInLineBlank(int c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
