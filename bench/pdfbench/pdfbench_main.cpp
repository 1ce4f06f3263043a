// Inspection and timing aid for the engine. "pdfbench COMMAND ARGS..." starts
// the engine (or, for commands over the foundation alone, only the process
// context) and runs one command; encrypted files are opened with the
// password given by --password (in UTF-8); --guides shows the pages' guides
// and margin frames as guide paths (hidden otherwise). Each command's file says what it
// prints.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

struct Command {
    const char* usage;
    PbCommandFn run;
    PbNeeds needs;
};

// Constructed on first use: registrations run during static initialisation.
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}

int usage(const char* self, const char* only) {
    bool first = true;
    for (const auto& [name, command] : commands()) {
        if (only && name != only) continue;
        fprintf(stderr, "%s %s %s\n", first ? "usage:" : "      ", self, command.usage);
        first = false;
    }
    return 2;
}

}  // namespace

PbCommandRegistration::PbCommandRegistration(const char* name, const char* usage, PbCommandFn run,
                                             PbNeeds needs) {
    commands()[name] = Command{usage, run, needs};
}

bool PbArgs::takeFlag(const char* flag) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (strcmp(*it, flag) == 0) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

const char* PbArgs::takeOption(const char* option) {
    for (auto it = args.begin(); it != args.end() && it + 1 != args.end(); ++it) {
        if (strcmp(*it, option) == 0) {
            const char* value = *(it + 1);
            args.erase(it, it + 2);
            return value;
        }
    }
    return nullptr;
}

DPDOC* pbOpenDoc(const char* path, const std::vector<ichar>& password) {
    DPDOC* doc = dpDocOpen(path, password.data(), password.size());
    if (!doc) printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    return doc;
}

int pbSaveDoc(DPDOC* doc, const char* out) {
    if (int err = dpDocSerialise(out, doc, 0, 0, 0, 0, nullptr, 0)) {
        printf("save error=%d %s\n", err, kvnErrorText());
        return 1;
    }
    return 0;
}

double pbSince(PbClock::time_point start) {
    return std::chrono::duration<double>(PbClock::now() - start).count();
}

int main(int argc, char** argv) {
    if (argc < 2) return usage(argv[0], nullptr);
    auto found = commands().find(argv[1]);
    if (found == commands().end()) return usage(argv[0], nullptr);
    PbArgs args;
    args.args.assign(argv + 2, argv + argc);
    if (const char* password = args.takeOption("--password")) {
        args.password.resize(size_t(utf8len(password)));  // with the terminator
        utf8toistr(args.password.data(), password);
        args.password.pop_back();
    }
    // Commands over the foundation alone do not start the engine.
    bool engine = found->second.needs == PbNeeds::engine;
    if (!kvnInit(nullptr) || (engine && dpdInit() != 0)) {
        fprintf(stderr, "pdfbench: the engine could not be started: %s\n", kvnErrorText());
        return 1;
    }
    if (engine) dpSetAppName("pdfbench");
    // Guide paths join parsed pages only when asked for, so that listings
    // and rewrites read as they always have.
    bool guides = args.takeFlag("--guides");
    if (engine) dpSetShowGuides(guides ? 1 : 0);
    int rc = found->second.run(args);
    if (!args.password.empty()) explicit_bzero(args.password.data(), args.password.size() * sizeof(ichar));
    if (engine) dpdFree();
    kvnTerm();
    if (rc == 2) usage(argv[0], argv[1]);
    return rc;
}
