// Internals shared by the files of the runway's macro families.
#pragma once

#include <cstdint>
#include <string>

#include "global/text/ichar.h"
#include "global/xml/srep.h"

struct Runway;

namespace kvnmacros {

// Set data of a family that answers several names: the name its test
// matched last (one of the family's static texts, compared by pointer) and
// the runway.
struct NameAndRunway {
    const char* matched;
    Runway* runway;
};
// The name test of such a family: records the first of `names` that the
// macro name is (none when it is none of them); nonzero on a match.
int matchNameOf(const ichar* name, NameAndRunway* data, const char* const* names, int count);
// Registers a set over a new name-and-runway record allocated under `tag`
// (owned by the set); 0 without one.
int registerNamedSet(Runway* runway, KVNMacroMatchFn match, KVNMacroExpandFn expand,
                     KVNMacroExpandArgsFn expandArgs, const char* tag);
// The value truncated towards zero; values past the int's range stop at its
// limits and NaN reads as 0, so no argument makes the conversion undefined.
int clampTrunc(double value);
// UTF-8 text from the document (a font name) written as a mapped set's
// text is: through the expansion's output map at the top level, as it is
// inside an argument. The output's markup may reserve its characters.
int putMappedUTF8(const Runway* runway, ichar** out, ichar* end, const char* text);
// HTMLFONTFAMILY, the first set of the HTML family (HTTP_SAFE follows it).
int registerHtmlFontFamilySet(Runway* runway);

// Writes n units of text and a terminator at *out when they fit before
// `end` (the terminator's place); else error 1 with `message`.
int put(ichar** out, ichar* end, const ichar* text, int n, const char* message = "");
int putC(ichar** out, ichar* end, const char* text, const char* message = "");
// UTF-8 text decoded into units, then written as put does.
int putUTF8(ichar** out, ichar* end, const char* text, const char* message = "");
// The argument as byte text of at most `size` - 1 characters.
std::string argText(const ichar* arg, int size);
// The argument read as a decimal conversion reads it; `parsed` (when
// given) tells whether a number was found.
int64_t argInt(const ichar* arg, int size);
double argReal(const ichar* arg, int size, bool* parsed = nullptr);
// A path argument as UTF-8; 13 "File name too long" at 512 bytes or more.
int argPath(const ichar* arg, std::string* path);
// Registers a set made from the callbacks with `mapped` and `ownsData`;
// a set that cannot be made is skipped with 0. `documentText` 0: the set
// writes only the template's, the job's or the caller's own text (paths it
// was given, values, dates), which a path argument keeps as written.
int registerSet(Runway* runway, KVNMacroMatchFn match, KVNMacroExpandFn expand,
                KVNMacroExpandArgsFn expandArgs, void* data, int mapped, int ownsData,
                int documentText = 1);
// While the runway expands a file name, turns "/" and "\" of the text
// written from `from` to `to` into "_": text from the document must not
// lead a name out of its folder.
void guardNameText(const Runway* runway, ichar* from, const ichar* to);
// A link address may land inside a markup attribute: what could end or
// break it (control characters, DEL, quotes, "<", ">", backquote, space) is
// appended percent-encoded, anything else as it is ("&" stays).
void appendAttributeSafe(std::basic_string<ichar>* text, ichar c);
// Whole, case-sensitive comparison of a macro name.
bool nameIs(const ichar* name, const char* text);

}  // namespace kvnmacros
