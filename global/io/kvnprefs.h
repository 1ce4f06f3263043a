// Configuration (prefs) files: the text format, its reader (with included
// files and the scrambled form), its writer and the in-memory record with
// typed getters and setters. Values are UTF-16 inside, UTF-8 in files.
//
// File form:
//   VANDU PREFS
//   OWNER:<owner>
//   VERSION:<number>
//
//   #include <path>            (optional, any line but the first)
//   [Section]
//   key =value;                 (value up to the first unescaped ";")
//   [-- END --]
#pragma once

#include <cstdint>

#include "global/text/ichar.h"
#include "global/text/utils_path.h"

enum {
    KVN_PREFS_OWNER_SIZE = 50,     // owner buffers; 49 characters kept
    KVN_PREFS_SECTION_SIZE = 60,   // section names; 59 characters kept
    KVN_PREFS_KEY_SIZE = 32,       // keys; 31 characters kept
    KVN_PREFS_INCLUDE_DEPTH = 16,  // nested "#include" levels
};

struct KVNPrefsEntry {
    char key[KVN_PREFS_KEY_SIZE];  // compared ignoring letter case
    ichar* value;                  // owned, never null
    KVNPrefsEntry* next;
};

struct KVNPrefsSection {
    char name[KVN_PREFS_SECTION_SIZE];  // compared exactly
    KVNPrefsEntry* entries;             // in insertion order
    KVNPrefsSection* next;
};

struct KVNPrefs {
    int32_t version;
    char owner[KVN_PREFS_OWNER_SIZE];
    char path[KVN_PATH_SIZE];   // last successful load, "" before
    KVNPrefsSection* sections;  // newest first
};

// Loading and saving. `owner` (KVN_PREFS_OWNER_SIZE bytes) and `version` may
// be null. A null slot gets a new record; otherwise the sections are added to
// the record in it. A record created by a failing call is freed and the slot
// cleared; a record the caller supplied stays in the slot.
int prefsLoad(KVNPrefs** slot, const char* path, char* owner, int32_t* version);
// The same for a text in memory; `name` is used in messages. Text from
// outside input is parsed with `includes` 0: its "#include" lines are then
// comments and no file is read.
int prefsParseBuffer(KVNPrefs** slot, const char* text, char* owner, int32_t* version,
                     const char* name, int includes = 1);
KVNPrefs* prefsCreate(const char* owner, int32_t version);
// An empty path writes to standard output. 0, 5 (cannot create) or 22.
int prefsWrite(const KVNPrefs* prefs, const char* path);
void prefsFree(KVNPrefs* prefs);

// Setters: add or replace one entry, creating the section; 0 or 4.
int prefsSetInt(KVNPrefs* prefs, const char* section, const char* key, int value);
int prefsSetBool(KVNPrefs* prefs, const char* section, const char* key, int value);
int prefsSetString(KVNPrefs* prefs, const char* section, const char* key, const char* utf8);
int prefsSetIString(KVNPrefs* prefs, const char* section, const char* key, const ichar* value);

// Getters: a missing section, key or value gives the default (0 or null) and
// records no error. Strings are new copies the caller frees.
int prefsGetInt(const KVNPrefs* prefs, const char* section, const char* key);
int prefsGetBool(const KVNPrefs* prefs, const char* section, const char* key);
int prefsGetBoolDef(const KVNPrefs* prefs, const char* section, const char* key, int def);
int prefsHasValue(const KVNPrefs* prefs, const char* section, const char* key);
char* prefsGetString(const KVNPrefs* prefs, const char* section, const char* key);
// Leading spaces removed, backslashes turned into slashes (for paths).
char* prefsGetTrimmed(const KVNPrefs* prefs, const char* section, const char* key);
ichar* prefsGetIString(const KVNPrefs* prefs, const char* section, const char* key);
// Backslashes turned into slashes; spaces kept.
ichar* prefsGetIStringTrimmed(const KVNPrefs* prefs, const char* section, const char* key);
// Splits the value at "&" (or, when it has none, at ":") into new copies in
// `list` (freeing what the slots held); answers the number of pieces.
int prefsGetStringList(const KVNPrefs* prefs, const char* section, const char* key, char** list,
                       int capacity);
// The first four units packed big-end first (missing units count as 0).
uint32_t prefsGetFourCC(const KVNPrefs* prefs, const char* section, const char* key);

// Iteration and queries.
int prefsHasSection(const KVNPrefs* prefs, const char* name);
int prefsCountEntries(const KVNPrefs* prefs, const char* section);
KVNPrefsSection* prefsFirstSection(const KVNPrefs* prefs);
// Copies the name (KVN_PREFS_SECTION_SIZE bytes) and advances: 1, or 0 at the end.
int prefsNextSection(KVNPrefsSection** cursor, char* name);
KVNPrefsEntry* prefsFirstEntry(const KVNPrefs* prefs, const char* section);
// Copies the key (KVN_PREFS_KEY_SIZE bytes) and gives a new copy of the
// value; 0 at the end or when the copy fails (without advancing).
int prefsNextEntry(KVNPrefsEntry** cursor, char* key, ichar** value);
KVNPrefsSection* prefsFindSection(const KVNPrefs* prefs, const char* name);
KVNPrefsEntry* prefsFindEntry(const KVNPrefsSection* section, const char* key);
// Adds `value` (taken over by the record in every case) under key in the
// named section, creating the section at the front. With a null key only the
// section is made. Outside the section "FILTER:" an entry with the same key
// is replaced. 0 or 4.
int prefsAddEntry(KVNPrefsSection** sections, const char* section, const char* key, ichar* value);
// Resolves an "#include" as written in the file `includingPath` (may be "")
// into `out` (KVN_PATH_SIZE bytes). 0, or 5 when no candidate exists.
int prefsFindInclude(char* out, const char* includingPath, const char* written);
// Restores a scrambled text in place (the marker already removed).
void prefsUnscramble(char* buffer, int64_t length);
// Scrambles a text in place: prefsUnscramble restores it. This only keeps a
// text from being read at a glance; it protects nothing.
void prefsScramble(char* buffer, int64_t length);
