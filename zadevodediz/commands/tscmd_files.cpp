// File commands and steps.
#include "zadevodediz/commands/tscmd_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"
#include "global/xml/ezxml.h"
#include "global/zip/kvnunzip.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

const char kStep[] = "DeleteFiles";

// A required child of the step: 11 when missing, 24 when empty.
int requiredText(EzxmlNode* element, const char* name, const char** out) {
    *out = tsChildText(element, name);
    if (!*out)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml file, <%s> tag missing for <%s>",
                        name, kStep);
    if (!**out) return KVN_FAIL(KVN_ERR_INVALID_ARG, "Empty <%s> for <%s>", name, kStep);
    return 0;
}

}  // namespace

int tsUnzip(ServerContext* ctx, EzxmlNode* command) {
    const char* from = tsChildText(command, "From");
    const char* to = tsChildText(command, "To");
    if (!from) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No source archive specified (%s)", "From");
    if (!to) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No destination path specified (%s)", "To");
    if (int rc = kvnCheckFileName(from)) return rc;
    if (int rc = kvnCheckFileName(to)) return rc;
    tsProgressLog(ctx, "Unzipping '%s' into '%s'", from, to);
    if (int rc = kvnUnzipFile(from, to)) return kvnErrorOr(rc);
    return 0;
}

int tsCmdUnzip(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) { return tsUnzip(ctx, command); }

int deleteFilesStep(ServerContext* ctx) {
    EzxmlNode* step = ctx->commandTree ? ezxml_child_named(ctx->commandTree, kStep) : nullptr;
    if (!step) return 0;
    EzxmlNode* element = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, ctx->resultTree, kStep, "", &element)) return rc;
    ctx->currentResult = element;
    tsProgressLog(ctx, "Deleting files");
    const char *dir = nullptr, *given = nullptr;
    if (int rc = requiredText(step, "Dir", &dir)) return rc;
    if (int rc = requiredText(step, "FilePattern", &given)) return rc;
    if (int rc = kvnCheckFileName(dir)) return rc;
    if (int rc = kvnCheckFileName(given)) return rc;
    // Names are matched within the folder: a pattern naming another folder
    // could never match and is a mistake worth reporting.
    if (strchr(given, '/'))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "FilePattern '%s' holds a '/' for <%s>", given, kStep);
    std::string pattern = given;
    cstrlwr(pattern.data());
    // The folder is opened once and every name is taken relative to it, so
    // a folder renamed or replaced by a link meanwhile cannot redirect a
    // deletion.
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not open folder '%s': %s", dir,
                        strerror(errno));
    DIR* listing = fdopendir(fd);
    if (!listing) {
        int saved = errno;
        close(fd);
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not read folder '%s': %s", dir,
                        strerror(saved));
    }
    KVN_ON_EXIT { closedir(listing); };
    while (struct dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        // The folder's listing as the file finder gives it: hidden names
        // are not seen, and a name is one of "*.*".
        if (name[0] == '.' || !strWildMatch(name, "*.*", 0)) continue;
        if (!strstr(name, pattern.c_str())) continue;
        struct stat st {};
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        // Without AT_REMOVEDIR a folder put in the file's place is refused.
        if (unlinkat(fd, name, 0) != 0 && errno != ENOENT)
            return KVN_FAIL(KVN_ERR_SYSTEM, "Could not delete %s/%s: %s", dir, name,
                            strerror(errno));
        kvnLogWrite(ctx->log, "Deleted '%s/%s'", dir, name);
    }
    setResultStatusOK(ctx);
    return 0;
}
