// Paths, dates, sorting, random names and external commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "global/text/ichar.h"

// Size of every path buffer the foundation fills; longer paths are error 13.
enum { KVN_PATH_SIZE = 512 };

// Paths ("/" is the only separator). Directory, name and extension outputs
// are caller buffers of KVN_PATH_SIZE bytes (units for ichar) and may be null.
//
// Splits at the last "/": "a/b/c" gives "a/b" and "c"; "c" and "/c" give ""
// and "c". A path that does not fit the buffers gives error 13 and two empty
// outputs.
int splitPath(char* dir, char* name, const char* path);
// The text after the last "/", or null when there is none.
const char* baseName(const char* path);
// Rebuilds the path from its directory and last component so that a doubled
// "/" before the last component becomes one. A path of one component after
// a leading "/" keeps its "/". 0, or 13 when the path does not fit 511 bytes.
int normalisePath(char* path);
// Splits at the last "." that is not the first character (the search does
// not stop at "/"); without one the extension is empty.
int splitExtension(char* name, char* ext, const char* fileName);
int istrSplitExtension(ichar* name, ichar* ext, const ichar* fileName);
// The last component without its extension ("/x/y/a.b.pdf" gives "a.b").
int fileStem(char* out, const char* path);

// PDF dates: "D:YYYYMMDDHHmmSS" and a zone "+hh'mm'", "-hh'mm'" or "Z".
//
// The current local time, in the context's date buffer (valid until the
// next call).
const char* pdfDateNow();
// 0 and the time in UTC, or -1 when the text does not start with 14 digits
// (after an optional "D:"). `work` is a 200-byte scratch buffer or null.
int pdfDateParse(struct tm* out, const char* text, char* work);
// 0 and the date formatted with strftime (at most 198 characters; out holds
// 199 bytes); 10 for a null argument, 89 for a date that cannot be read, 1
// for a result longer than 198 bytes.
int pdDate2Str(char* out, const char* format, const char* date);

typedef int (*KVNSortCompare)(const void* a, const void* b);
typedef int (*KVNSortCompareCtx)(const void* a, const void* b, void* ctx);

// Shell sort with the gap sequence g -> (5g - 1) / 11; not stable.
void shell_sort(void* elements, size_t count, size_t size, KVNSortCompare compare);
// The same with a context; elements of at most 128 bytes.
void shell_sort_ctx(void* elements, size_t count, size_t size, KVNSortCompareCtx compare,
                    void* ctx);

// Random names for identifiers: size - 1 characters of the name alphabet and
// a terminator in the last byte. Answers the buffer.
char* randomName(char* buffer, size_t size);
// 1 when every character belongs to the name alphabet (also for "").
int strIsRandomName(const char* text);
void randomBytes(void* buffer, size_t length);

// Runs a program without a shell: argv[0] is looked up in PATH unless it
// holds a "/", the vector ends with a null. Waits for it and answers 0 when
// it exited with status 0; otherwise minus the system's error number when it
// could not be started, its exit status, or 256 + the number of the signal
// that ended it. Records nothing; the caller turns a failure into its own
// error.
int kvnSystem(const char* const* argv);
// Describes a non-zero kvnSystem result for a message ("exit status 1").
const char* kvnSystemStatusText(int status, char* buffer, size_t size);
