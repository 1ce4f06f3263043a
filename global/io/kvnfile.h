// Files, directories and temporary files: error-reporting wrappers over the
// C library's file calls, used by the whole system.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>

#include "global/text/utils_path.h"

struct KVNBuff;
struct KVNProgress;

// A file name from outside (a hot folder, a command document) holding a
// control character is refused: it would split the lines of every log and
// result that names the file. 0, or error 6 "File name '%s' holds a control
// character; such names are refused" with the name's controls escaped.
int kvnCheckFileName(const char* path);

// Opening and closing. kvnFOpen records error 5 and a trace line on failure.
FILE* kvnFOpen(const char* path, const char* mode);
int kvnFClose(FILE* f);
// open(2) with mode 0666 for new files; records nothing.
int kvnOpen(const char* path, int flags);

// Size in bytes; 0 for an empty file, and 0 with error 5 for one that
// cannot be opened.
int64_t kvnFileSize(const char* path);
// 1 when the path exists (file or directory).
int kvnFileExists(const char* path);
// 0 when deleted, 2 when null or missing, -1 when the deletion fails.
int kvnDeleteFile(const char* path);
// Removes an empty directory: 0 or -1.
int kvnRmDir(const char* path);
// Deletes everything inside the directory (names starting with "." are not
// seen); the directory itself stays. A symbolic link is removed, never
// followed. 0, or 32 at the first entry that cannot be removed.
int kvnDeleteTree(const char* dir);
// Appends "dir/name" and a zero byte for every file matching the pattern
// (names starting with "." never match); with `recursive` every
// subdirectory is listed too (links to folders are not followed). Answers
// the number of names added.
int kvnListFiles(KVNBuff* out, const char* dir, const char* pattern, int recursive);
// One line of any length, with its line feed when it has one; at end of
// file an empty string of length 0. Released with free().
char* kvnReadLine(FILE* f, int64_t* length);

// Appends the source's bytes to `out`, reporting through the progress
// object. 0, 4, 5, 11 (read), 22 (write) or 31 (cancelled).
int CopyFile(FILE* out, const char* source, KVNProgress* progress);
// Copies through a temporary file beside the destination that replaces it
// only when complete, or through the external file command when one is
// set. 0, 5, 13, 16, 22, 31 or 32.
int kvnFileCopy(const char* source, const char* destination, KVNProgress* progress);
// Note the order. Two spellings of one file do nothing; otherwise renames,
// or copies and deletes the source only after a complete copy.
int kvnFileMove(const char* destination, const char* source);
// Checks, and with `create` makes, every directory along the path
// ("/" and "\" separate). 0, 13, 15 or 16.
int kvnMakePath(const char* path, int create);

// A new empty file "/tmp/vanduPIDXXXXXX"; its name in `name` (512 bytes).
int kvnTempFile(char* name);
// The same with `suffix` (a dot and up to three lowercase letters or digits,
// so that stale ones are still found) after the unique part: readers that
// go by the extension take it. 0 or 5.
int kvnTempFileSuffixed(char* name, const char* suffix);
// The directory of temporary files in `name` (512 bytes).
int kvnTempDir(char* name);

// Routes copies and directory creation through an installation's own tool:
// the prefix's words, "cp" or "mkdir", "--" and the paths run as a program
// (no shell). Null switches it off. The text is not copied.
void kvnSetFileCommand(const char* prefix);

// Directory enumeration with a wildcard pattern ("dir/pattern").
struct KVNDirFind {
    DIR* dir;
    int32_t wantDirs;
    char* dirPath;
    char pattern[KVN_PATH_SIZE];
};

// Opens the enumeration and delivers the first entry (name cut to size - 1);
// null when nothing matches. With `wantDirs` every directory is delivered
// whatever its name, with *isDir set.
KVNDirFind* kvnDirFindFirst(const char* patternPath, char* name, size_t size, int wantDirs,
                            int* isDir);
// 1 with the next entry, 0 at the end.
int kvnDirFindNext(KVNDirFind* find, char* name, size_t size, int* isDir);
void kvnDirFindClose(KVNDirFind* find);

// Callbacks of the TIFF converter: records ordered by their second 32-bit
// field, a write that accepts everything, a mapping that maps nothing.
int compareSecondInt(const void* a, const void* b);
int64_t passThroughSize(void* handle, void* data, int64_t size);
int passThroughPair(void* handle, void** base, int64_t* size);

// Creates, for writing, a new temporary file in the directory of `target`
// (".name.PID.XXXXXX" with the process id, hidden from listings) with the mode the target has or a
// new file would get; its path in `tmpName` (512 bytes). Null with errno set
// on failure (ENAMETOOLONG for a path that does not fit); records nothing.
FILE* kvnTempFileBeside(const char* target, char* tmpName);

// Temporary files left behind by processes of this user that no longer run
// (killed during a save, say): partial outputs ".name.PID.XXXXXX" of
// kvnTempFileBeside in `dir` (with `recursive`, in its sub-folders too, at
// most ten levels down), and work files "vanduPIDXXXXXX" of kvnTempFile in
// the temporary folder. Only regular files whose names have exactly that
// form are deleted, never through a symbolic link; a process id that runs
// (whoever's it is) keeps its files. Answer the number deleted; record
// nothing.
int kvnRemoveStalePartials(const char* dir, int recursive);
int kvnRemoveStaleWorkFiles();
// The partial files of this process beside `target` (".name.PID.XXXXXX"),
// for a writer whose own clean-up was jumped over (a trapped fault). Answers
// the number deleted; records nothing.
int kvnRemoveOwnPartials(const char* target);
