// Command document loading.
#include "zadevodediz/tsload.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "global/xml/ezxml.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_cstr.h"

namespace {

const char kRootEnd[] = "</ZadevOdediz>";
const size_t kReadBlock = 4096;

// Bytes of standard input read past the end of the last document.
std::string& stdinPending() {
    static std::string pending;
    return pending;
}

// Whether the last read of standard input met its end before any byte of a
// further document.
bool& stdinEndedBetweenDocuments() {
    static bool ended = false;
    return ended;
}

// Case-blind search from `from`. Candidates are found by their first
// character (every pattern here starts with "<", which has no case), so a
// large document is not compared at every position.
size_t findNoCase(const std::string& text, std::string_view what, size_t from) {
    if (what.empty() || text.size() < what.size()) return std::string::npos;
    const size_t last = text.size() - what.size();
    const char first = what[0];
    const int c = static_cast<unsigned char>(first);
    const bool caseless = tolower(c) == toupper(c);
    for (size_t i = from; i <= last; i++) {
        if (caseless) {
            const void* hit = memchr(text.data() + i, first, last - i + 1);
            if (!hit) break;
            i = size_t(static_cast<const char*>(hit) - text.data());
        }
        if (strncasecmp(text.data() + i, what.data(), what.size()) == 0) return i;
    }
    return std::string::npos;
}

void replaceAll(std::string& text, std::string_view what, std::string_view by, bool anyCase) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (;;) {
        size_t hit = anyCase ? findNoCase(text, what, at) : text.find(what, at);
        if (hit == std::string::npos) break;
        out.append(text, at, hit - at);
        out.append(by);
        at = hit + what.size();
    }
    out.append(text, at, std::string::npos);
    text.swap(out);
}

// Error 12 naming the parser's reason, the line and column, and the
// document: "XML Parse Error: NAME:LINE:COLUMN: REASON". The rewriting of
// the markup adds and removes line feeds, so the place is taken from the
// document as written (without control characters) when it fails there
// for the same reason; else from the rewritten text.
int parseFailure(ServerContext* ctx, EzxmlNode* rewritten, std::string written) {
    const char* reason = "root tag missing";
    int line = 1, column = 1;
    ezxml_error_where(rewritten, &reason, &line, &column);
    EzxmlNode* plain = ezxml_parse_str(written.data(), written.size());
    const char* plainReason = nullptr;
    int plainLine = 0, plainColumn = 0;
    if (ezxml_error_where(plain, &plainReason, &plainLine, &plainColumn) &&
        !strcmp(plainReason, reason)) {
        line = plainLine;
        column = plainColumn;
    }
    const char* name = ctx->commandPath ? clipForMessage(ctx->commandPath) : "standard input";
    int rc = KVN_FAIL(KVN_ERR_SYNTAX, "XML Parse Error: %s:%d:%d: %s", name, line, column, reason);
    ezxml_release(plain);
    return rc;
}

}  // namespace

int tsReadStdin(ServerContext* ctx) {
    kvnBufferFree(ctx->commandText);
    ctx->commandText = kvnBufferCreateX(__FILE__, __LINE__);
    if (!ctx->commandText) return KVN_FAIL(KVN_ERR_READ_FAILED, "XML Write Error: from stdin");
    std::string& pending = stdinPending();
    stdinEndedBetweenDocuments() = false;
    size_t searched = 0;
    for (;;) {
        size_t end = pending.find(kRootEnd, searched);
        if (end != std::string::npos) {
            size_t length = end + sizeof kRootEnd - 1;
            if (kvnBufferAddData(ctx->commandText, pending.data(), length) != 0)
                return KVN_FAIL(KVN_ERR_READ_FAILED, "XML Write Error: from stdin");
            pending.erase(0, length);
            return 0;
        }
        searched = pending.size() >= sizeof kRootEnd ? pending.size() - (sizeof kRootEnd - 1) : 0;
        char block[kReadBlock];
        ssize_t got = read(STDIN_FILENO, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Only white space after the last document is a normal end; part
            // of a document is a read error. What was read of it is dropped.
            stdinEndedBetweenDocuments() =
                pending.find_first_not_of(" \t\r\n") == std::string::npos;
            pending.clear();
            return KVN_FAIL(KVN_ERR_READ_FAILED, "XML Read Error: from stdin");
        }
        pending.append(block, size_t(got));
    }
}

int tsStdinEndedBetweenDocuments() { return stdinEndedBetweenDocuments() ? 1 : 0; }

int tsNormaliseMarkup(ServerContext* ctx) {
    uint64_t length = ctx->commandText ? kvnBufferGetLength(ctx->commandText) : 0;
    if (length == 0) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "No XML commands supplied");
    const char* raw = static_cast<const char*>(kvnBufferGetData(ctx->commandText));
    std::string text;
    text.reserve(length);
    for (uint64_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c >= 32 || c == '\t' || c == '\n') text.push_back(char(c));
    }
    std::string written = text;  // for the place of a parse error
    // Control characters are gone by now, so a carriage return below comes
    // only from a rewritten line break (step 3 can no longer match).
    struct Step {
        std::string_view what, by;
        bool anyCase;
    } static const kSteps[] = {
        {"<br></br>", "<br />", true}, {"<br/>", "<br />", true},
        {"<br />\r\n", "\r", true},    {"<br />\n", "\r", true},
        {"<br />", "\r", true},        {"<P>", "<p>", false},
        {"</P>", "</p>", false},       {"</p></Text>", "</q></Text>", true},
        {"</p>", "\n</p>", true},      {"</li>", "\n</li>", true},
        {"</li>\n", "</li>", true},    {"</q></Text>", "</p></Text>", true},
    };
    for (const Step& s : kSteps) replaceAll(text, s.what, s.by, s.anyCase);

    kvnBufferReset(ctx->commandText);
    if (kvnBufferAddData(ctx->commandText, text.data(), text.size() + 1) != 0)
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The tree parses in place and borrows its text: it gets its own copy,
    // so that a failed parse leaves the previous tree whole.
    char* owned = static_cast<char*>(kvnBufferCopyData(ctx->commandText, "commandTree"));
    if (!owned) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    EzxmlNode* tree = ezxml_parse_str(owned, text.size());
    if (!tree || *ezxml_error_text(tree) || !tree->name) {
        int rc = parseFailure(ctx, tree, std::move(written));
        ezxml_release(tree);
        free(owned);
        return rc;
    }
    ezxml_release(ctx->commandTree);
    free(ctx->commandTreeText);
    ctx->commandTree = tree;
    ctx->commandTreeText = owned;
    return 0;
}

int tsLoadXML(ServerContext* ctx) {
    if (ctx->commandPath) {
        kvnBufferFree(ctx->commandText);
        ctx->commandText = kvnBufferCreateX(__FILE__, __LINE__);
        if (!ctx->commandText) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = kvnBufferLoadFile(ctx->commandText, ctx->commandPath)) return rc;
    } else if (int rc = tsReadStdin(ctx)) {
        return rc;
    }
    return tsNormaliseMarkup(ctx);
}
