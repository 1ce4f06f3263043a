// The hot-folder spooler and file batches.
//
// The spooler watches an input folder, takes the oldest file matching its
// filter once two size readings agree, hands it to the job callback and
// files it by the result: 0 completed (or deleted, or left, as the job's
// completed-folder buffer says), 39 poor accuracy, 51 OCR needed, 31 stop,
// anything else the error folder. Sub-folders below the input folder are
// kept. In batch mode it works through a snapshot of the input folder.
#pragma once

#include <cstdint>

struct KVNChain;
struct KVNLog;
struct KVNPrefs;

// The job callback: (file path, output folder, completed-folder buffer of
// KVN_SPOOL_COMPLETED_SIZE bytes, user data) -> 0 or an error code. The
// server's XML and PDF jobs have this shape; a missing path, folder or user
// data is their error 10. The buffer arrives holding the completed folder
// ("" when unset); a job may rewrite it to choose where a successful file
// goes ("" deletes it, the input folder leaves it in place, any other path
// moves it there).
typedef int (*KVNSpoolJob)(const char* path, const char* outputDir, char* completedDir, void* user);
// Asked before each pass; non-zero stops the spooler with error 31.
typedef int (*KVNSpoolCancel)(void* data);

enum {
    KVN_SPOOL_COMPLETED_SIZE = 512,
    // Folder kinds.
    KVN_SPOOL_INPUT = 1,
    KVN_SPOOL_OUTPUT = 2,
    KVN_SPOOL_ERROR = 3,
    KVN_SPOOL_COMPLETED = 4,
    KVN_SPOOL_POOR_ACCURACY = 5,
    KVN_SPOOL_OCR = 6,
    // Nested sub-folders a scan descends into.
    KVN_SPOOL_MAX_DEPTH = 10,
};

struct KVNBatchMember {
    char* path;  // in the batch's arena
    int32_t number;
    KVNBatchMember* next;
};

// A snapshot list of file paths, delivered newest first (the reverse of the
// order they were added in).
struct KVNBatch {
    KVNBatchMember* first;
    KVNBatchMember* next;  // next to deliver
    KVNChain* arena;       // members and their paths
    char* pattern;
    int32_t count;
    int32_t remaining;
    uint8_t enumerating;  // set by the first delivery; no adding after it
};

struct KVNSpooler {
    void* userData;
    KVNSpoolJob job;
    KVNSpoolCancel cancelQuery;
    void* cancelData;
    char* dirs[6];      // by kind - 1; null when unset
    char* fileCommand;  // external file-command prefix for the run; "" for none
    char* filter;       // file-name pattern
    uint8_t errorHalt;
    uint8_t keepLog;
    uint8_t batchMode;
    int32_t pollRate;    // seconds between scans of an empty folder
    int32_t stableTime;  // seconds between the two size readings
    char* logFile;
    int32_t maxLogSize;
    int32_t truncSize;
    int32_t completed;  // jobs completed
    KVNBatch* batch;    // batch mode only
};

KVNSpooler* kvnSpoolerCreate();
void kvnSpoolerFree(KVNSpooler* s);
void kvnSpoolerSetUserData(KVNSpooler* s, void* user);
void kvnSpoolerSetJobCallback(KVNSpooler* s, KVNSpoolJob job);
// 0, 4, or 24 for a kind outside 1-6.
int kvnSpoolerSetDir(KVNSpooler* s, const char* path, int kind);
const char* kvnSpoolerGetDir(const KVNSpooler* s, int kind);
int kvnSpoolerSetFilter(KVNSpooler* s, const char* filter);
int kvnSpoolerSetLogFile(KVNSpooler* s, const char* path);
void kvnSpoolerSetKeepLog(KVNSpooler* s, int keep);
// Reads the "SPOOLER" section, then checks the settings alone.
int kvnSpoolerReadPrefs(KVNSpooler* s, const KVNPrefs* prefs);
int kvnSpoolerWritePrefs(const KVNSpooler* s, KVNPrefs* prefs);
// 0, or 10 / 24 for settings the spooler cannot run with.
int kvnSpoolerCheck(const KVNSpooler* s, int settingsOnly);
// Runs until cancelled, halted or unable to file a file; the final code.
// The log is used with the keep-log flag and never freed here.
int kvnSpoolerRun(KVNSpooler* s, KVNLog* log);

// Moves a processed file into `target`, recreating its sub-folder below
// `inputDir`. 0 or an error code; a failed copy leaves the file.
int spoolerMoveToDir(const char* path, const char* inputDir, const char* target, KVNLog* log);
// The oldest file matching "folder/pattern" in the folder or below it, as a
// new path relative to the folder; null when there is none.
char* findNextSpoolFile(const char* folderAndPattern);

// Batches. `folders` may be null: the pattern is then scanned as a path.
KVNBatch* kvnBatchCreate(const char* pattern, const char* const* folders, int count, int recursive);
int kvnBatchAdd(KVNBatch* b, const char* path);
int kvnBatchScanDir(KVNBatch* b, const char* folderAndPattern, int recursive);
// 1 with the next path (cut to size - 1), 0 when all are delivered.
int kvnBatchNext(KVNBatch* b, char* buffer, int size);
int kvnBatchCount(const KVNBatch* b);
int kvnBatchRemaining(const KVNBatch* b);
void kvnBatchFree(KVNBatch* b);
