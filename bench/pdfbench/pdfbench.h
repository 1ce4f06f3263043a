// The engine's inspection and timing aid: what its commands share.
// Each command lives in its own file and registers itself with
// PDFBENCH_COMMAND, so a new command never edits another's file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "global/text/ichar.h"

struct PbArgs {
    std::vector<const char*> args;  // what is left after the options were taken
    std::vector<ichar> password;    // --password PW, as ichars without terminator

    // Removes "--flag" wherever it stands; answers whether it was there.
    bool takeFlag(const char* flag);
    // Removes "--option VALUE" wherever it stands; answers VALUE or null.
    const char* takeOption(const char* option);
};

// A command's body: runs with what it needs started; answers the exit status.
// Answering 2 prints the command's usage.
using PbCommandFn = int (*)(PbArgs& args);

// What a command needs started before it runs: the engine (the default), or
// only the process context (commands over the foundation's files alone, so
// that their timings are not the engine's start-up).
enum class PbNeeds { engine, foundation };

struct PbCommandRegistration {
    PbCommandRegistration(const char* name, const char* usage, PbCommandFn run,
                          PbNeeds needs = PbNeeds::engine);
};

#define PDFBENCH_CONCAT2(a, b) a##b
#define PDFBENCH_CONCAT(a, b) PDFBENCH_CONCAT2(a, b)
// PDFBENCH_COMMAND("name", "usage line", function): one per command.
#define PDFBENCH_COMMAND(name, usage, fn) \
    static PbCommandRegistration PDFBENCH_CONCAT(pbRegistration, __LINE__)(name, usage, fn)
// PDFBENCH_FOUNDATION_COMMAND("name", "usage line", function): a command that
// runs without the engine.
#define PDFBENCH_FOUNDATION_COMMAND(name, usage, fn)                                        \
    static PbCommandRegistration PDFBENCH_CONCAT(pbRegistration, __LINE__)(name, usage, fn, \
                                                                           PbNeeds::foundation)

struct KVNPrefs;
struct Runway;
// The runway's configuration as the converter loads it: limits, entities,
// pro formas and the ANNOT PLAN items; nothing without a path. 0 or the
// error code.
int pbLoadRunwayConfig(Runway* runway, const char* path, KVNPrefs** prefs);

// Opens the file; a failure prints "PATH error=CODE message" and answers none.
DPDOC* pbOpenDoc(const char* path, const std::vector<ichar>& password);
// Saves the document to OUT; a failure prints "save error=CODE message" and
// answers 1, else 0.
int pbSaveDoc(DPDOC* doc, const char* out);
// Installed faces from DIR, listed into a font cache of this run's own (so
// that no earlier list answers); the cache's path, empty when none was made,
// or nullopt when DIR was refused. pbDropFontCache removes it again.
std::optional<std::string> pbUseFontPath(const char* dir);
void pbDropFontCache(const std::string& cache);
// The faces of DIR for the scope (pbUseFontPath, dropped at its end); none
// leaves the list as configured. ok() is false when DIR was refused.
class PbFontPath {
public:
    explicit PbFontPath(const char* dir) {
        if (!dir) return;
        std::optional<std::string> made = pbUseFontPath(dir);
        ok_ = made.has_value();
        if (made) cache_ = *made;
    }
    ~PbFontPath() { pbDropFontCache(cache_); }
    PbFontPath(const PbFontPath&) = delete;
    PbFontPath& operator=(const PbFontPath&) = delete;
    bool ok() const { return ok_; }

private:
    std::string cache_;
    bool ok_ = true;
};
// The resources' CMaps when none are configured (the names file beside them
// is not needed by the font commands).
void pbUseResourceCMaps();

using PbClock = std::chrono::steady_clock;
double pbSince(PbClock::time_point start);
