// Pattern matching for names and file filters, case-insensitive search and
// replace, lookup-list replacement and regular-expression replace.
#pragma once

#include "global/text/ichar.h"

struct KVNLookup;

// Matches pattern against text from its start ("\" escape, "^" LF, "$" CR,
// "?" one character, "*" any run; line breaks in the text are skipped where
// the pattern does not match them). Returns the position after the match, or
// null. The pattern is rewritten in place, so callers pass a copy.
ichar* istrPatternMatch(const ichar* text, ichar* pattern, int ignoreCase);

// Every occurrence of find (compared through the lower-case mapping)
// replaced; a new string. An empty find gives a copy.
ichar* istrSearchReplace(const ichar* text, const ichar* find, const ichar* repl);

// Applies every pair of the list in order; returns text itself when no pair
// applies, else a new string.
ichar* istrReplaceLookup(const ichar* text, const KVNLookup* list);

// Replaces every match of a regular expression; the replacement refers to the
// whole match and the groups as \0 to \9 (\\ is a backslash). A new string, or
// null when nothing was replaced; a pattern that does not compile is error 2,
// a match that runs into the library's backtracking limit error 28.
ichar* istrRegexReplace(const ichar* text, const ichar* pattern, const ichar* repl);
