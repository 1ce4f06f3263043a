// Remote login.
#include "zadevodediz/commands/tscmd_session.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnhttp.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

constexpr size_t kMaxBaseUrl = 488;  // the login address then fits in 511
constexpr size_t kMaxSecret = 99;    // bytes of a user name or password
// Handed to the transfer as the upper bound on the reply, so a server cannot make the job hold an
// unlimited answer.
constexpr size_t kMaxReply = 64 * 1024;
const char kClientTool[] = "Tarvo v7";

// A secret held for one request: wiped when it goes.
struct Secret {
    std::string text;
    Secret() = default;
    // Copying is ruled out so that the text cannot quietly end up in a second string.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { explicit_bzero(text.data(), text.size()); }
};

// A malloc'ed secret, wiped and freed.
void wipeFree(char* p) {
    // Null is accepted because formBody cleans up with this even when one of its allocations
    // failed.
    if (!p) return;
    // Unlike a memset just before free, this call is not optimised away. It must come first, as
    // strlen needs the text intact.
    explicit_bzero(p, strlen(p));
    free(p);
}

// Treats an empty element like a missing one. The error naming the element is recorded here, so
// callers only pass on the code.
const char* requiredText(EzxmlNode* command, const char* name) {
    const char* text = tsChildText(command, name);
    if (!text || !*text) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "%s", name);
        return nullptr;
    }
    return text;
}

// A scrambled value in hexadecimal restored into `out`. The value itself is
// never quoted in a message.
int readSecret(EzxmlNode* command, const char* name, Secret* out) {
    // Checks the digits, their count and the length on the untouched input, and only then decodes
    // and unscrambles inside `out`, so no plain copy exists outside the Secret.
    const char* hex = requiredText(command, name);
    if (!hex) return KVN_ERR_MISSING_KEY;
    size_t digits = strlen(hex);
    for (size_t i = 0; i < digits; i++)
        if (hexDigitValue(static_cast<unsigned char>(hex[i])) < 0)
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s is not hexadecimal text", name);
    // Two digits make one byte, so an odd count would leave half a byte over.
    if (digits % 2)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s has an odd number of hexadecimal digits", name);
    // Compared in bytes: 99 bytes are 198 digits, and 200 digits are refused.
    if (digits / 2 > kMaxSecret)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s is longer than %d characters", name,
                        int(kMaxSecret));
    out->text.assign(hex, digits);
    // Decodes in place. The bytes take half the room of the digits, so the resize that follows
    // only shrinks the string.
    int length = hexToBytes(out->text.data());
    out->text.resize(size_t(length));
    prefsUnscramble(out->text.data(), int64_t(length));
    // Can be tested only now, since the bytes are not in their final form until they are
    // unscrambled.
    if (out->text.find('\0') != std::string::npos)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s holds a zero byte", name);
    return 0;
}

// The form body "username=..&password=..&cat_tool=.." with every value
// percent-encoded, so that no value can add or change a field.
int formBody(const Secret& user, const Secret& password, Secret* body) {
    // All three are allocated before any is tested; the exit block then frees whichever succeeded.
    char* u = httpFormEscapeAlloc(user.text.data(), user.text.size());
    char* p = httpFormEscapeAlloc(password.text.data(), password.text.size());
    char* tool = httpFormEscapeAlloc(kClientTool, strlen(kClientTool));
    KVN_ON_EXIT {
        wipeFree(u);
        wipeFree(p);
        free(tool);
    };
    if (!u || !p || !tool) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The fixed field names come to 29 characters, so 40 leaves room to spare. Reserving up front
    // keeps the appends from reallocating, which would leave unwiped pieces of the password in
    // freed memory.
    body->text.reserve(strlen(u) + strlen(p) + strlen(tool) + 40);
    body->text.append("username=").append(u);
    body->text.append("&password=").append(p);
    body->text.append("&cat_tool=").append(tool);
    return 0;
}

}  // namespace

// All input is validated before the connection is made. The credentials, the form body and the
// answer sit in Secret objects, so each early return wipes them too.
int tsAutoSession(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    const char* base = requiredText(command, "RegURL");
    if (!base) return KVN_ERR_MISSING_KEY;
    Secret user, password;
    if (int rc = readSecret(command, "Username", &user)) return rc;
    if (int rc = readSecret(command, "Password", &password)) return rc;

    char shown[600];
    // Messages and the log use this form of the address and not the raw RegURL.
    httpUrlForMessage(base, shown, sizeof shown);
    if (strlen(base) > kMaxBaseUrl)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "RegURL is longer than %d characters",
                        int(kMaxBaseUrl));
    // Credentials travel only encrypted, whatever host the address names.
    if (strncasecmp(base, "https://", 8) != 0)
        return KVN_FAIL(KVN_ERR_URL, "RegURL '%s' is not an https:// address", shown);
    // The path adds 23 characters, so the longest accepted base of 488 gives 511.
    std::string url = std::string(base) + "/accounts/remote_login/";

    Secret body;
    if (int rc = formBody(user, password, &body)) return rc;
    tsProgressLog(ctx, "Talking to Quillmate server");
    KVNOwned<KVNBuff, kvnBufferFree> reply(kvnBufferCreateX());
    if (!reply) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVNHttpOptions options{0, 0, true, kMaxReply};
    int rc = httpPostEx(url.c_str(), body.text.c_str(), reply.get(), &options);
    // Wiped as soon as the request is over, without waiting for the destructor at the end of the
    // function.
    explicit_bzero(body.text.data(), body.text.size());
    Secret answer;
    // The reply may hold a session id, so it moves into a Secret and the transfer buffer is wiped.
    // This happens before `rc` is looked at, so a failed transfer leaves no partial reply behind.
    answer.text.assign(reinterpret_cast<const char*>(reply->data), reply->length);
    if (reply->data) explicit_bzero(reply->data, reply->length);
    if (rc) return rc;

    // A refusal is recognised by this word in the body, since the transfer itself has succeeded by
    // now. Without the test the refusal text would be returned as the session id.
    if (answer.text.find("unrecognised") != std::string::npos) {
        // The refusal is the service's own words, unless it repeats what was
        // sent.
        bool echoes = answer.text.find(user.text) != std::string::npos ||
                      answer.text.find(password.text) != std::string::npos;
        return KVN_FAIL(
            KVN_ERR_INVALID_UID, "%s",
            echoes ? "Login refused: user unrecognised" : clipForMessage(answer.text.c_str()));
    }
    if (!answer.text.empty()) {
        if (int added = tsAddTextElement(ctx->textArena, result, "ID", answer.text.c_str()))
            return added;
        // Logs only where the id came from, not the id.
        kvnLogWrite(ctx->log, "Obtained session-id from %s", shown);
    }
    setResultStatusOK(ctx);
    return 0;
}
