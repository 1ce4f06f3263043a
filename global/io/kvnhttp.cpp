// HTTP form posts through libcurl's easy interface.
#include "global/io/kvnhttp.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_cstr.h"

namespace {

// Sends GET and POST requests through libcurl and appends the reply to a KVNBuff. httpPost and
// httpPostEx fill in defaults and end in httpRequest, which examines the URL, refuses credentials
// over an unencrypted connection to another machine, and has perform run one transfer on a fresh
// handle. Reply data arrives through httpWriteToBuffer, by way of writeLimited when a maximum
// length is set. httpRequest then translates libcurl's result and the HTTP status into the outcome
// and a recorded error, naming the URL in the shortened form made by httpUrlForMessage.
constexpr long kConnectTimeoutMs = 30000;
constexpr long kTotalTimeoutMs = 120000;

// What the request policy needs to know about a URL.
struct UrlFacts {
    bool parsed = false;
    bool https = false;
    bool loopback = false;
    bool userInfo = false;
};

// Every fact starts as false, so a URL that cannot be parsed, or a failed allocation, counts as
// neither HTTPS nor loopback, and httpRequest stops because `parsed` is unset.
UrlFacts urlFacts(const char* url) {
    UrlFacts f;
    CURLU* h = curl_url();
    if (!h) return f;
    // A URL without a scheme is accepted with a guessed one. The guess is not https for a plain
    // host name, so credentials for such a URL are refused unless the host is this machine.
    if (curl_url_set(h, CURLUPART_URL, url, CURLU_GUESS_SCHEME) == CURLUE_OK) {
        f.parsed = true;
        char* part = nullptr;
        if (curl_url_get(h, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
            f.https = !strcmp(part, "https");
            curl_free(part);
        }
        part = nullptr;
        if (curl_url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            f.loopback = !strcmp(part, "127.0.0.1") || !kvnStrcasecmp(part, "localhost") ||
                         !strcmp(part, "[::1]");
            curl_free(part);
        }
        part = nullptr;
        if (curl_url_get(h, CURLUPART_USER, &part, 0) == CURLUE_OK) {
            f.userInfo = true;
            curl_free(part);
        }
    }
    curl_url_cleanup(h);
    return f;
}

// The CA file that verifies servers: CURL_CA_BUNDLE, else SSL_CERT_FILE,
// when set and not empty; null leaves libcurl's default store. libcurl reads
// neither variable itself, and trusting another CA is the only thing they
// can change: verification stays on.
const char* caFileFromEnvironment() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

// Where the reply goes when it is limited.
struct LimitedReply {
    KVNBuff* buffer;
    size_t limit;
    // Stays at or below `limit`, which keeps the subtraction in writeLimited from wrapping.
    size_t received = 0;
    // Tells an overlong reply apart from other write failures, as libcurl reports the same error
    // for both.
    bool over = false;
};

size_t writeLimited(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<LimitedReply*>(user);
    if (count && size > SIZE_MAX / count) return 0;
    size_t n = size * count;
    // With a limit of 1000 and 900 bytes received, a piece of 100 is accepted and one of 101 ends
    // the transfer. The pieces accepted before stay in the buffer.
    if (n > r->limit - r->received) {
        r->over = true;
        return 0;  // aborts the transfer
    }
    r->received += n;
    return httpWriteToBuffer(data, size, count, r->buffer);
}

// The header lines as libcurl's list; null when there are none or no
// memory (then *failed is set).
curl_slist* headerList(const char* const* headers, bool* failed) {
    curl_slist* list = nullptr;
    for (size_t i = 0; headers && headers[i]; i++) {
        // A failed append returns null and leaves the old list intact, so `list` is overwritten
        // only after the check. The partial list goes back to the caller, which frees it.
        curl_slist* next = curl_slist_append(list, headers[i]);
        if (!next) {
            *failed = true;
            return list;
        }
        list = next;
    }
    return list;
}

// Frees the list after wiping libcurl's copies: a header may hold a key.
void headerListFree(curl_slist* list) {
    // explicit_bzero is used because a plain memset right before a free may be optimised away.
    for (curl_slist* h = list; h; h = h->next)
        if (h->data) explicit_bzero(h->data, strlen(h->data));
    curl_slist_free_all(list);
}

// Sets up and runs one transfer on a fresh handle; returns libcurl's result
// and the HTTP status, or -1 when no handle could be made. libcurl's error
// text goes into errorText (CURL_ERROR_SIZE bytes).
int perform(const char* url, const KVNHttpRequest& request, LimitedReply* limited, KVNBuff* reply,
            const KVNHttpOptions& o, bool loopback, long* status, char* errorText) {
    *status = 0;
    CURL* c = curl_easy_init();
    if (!c) return -1;
    bool listFailed = false;
    curl_slist* headers = headerList(request.headers, &listFailed);
    // libcurl keeps a pointer to the header list and does not copy it, so the handle is cleaned up
    // before the list is wiped and freed. This also runs on the early return below.
    KVN_ON_EXIT {
        curl_easy_cleanup(c);
        headerListFree(headers);
    };
    if (listFailed) return int(CURLE_OUT_OF_MEMORY);
    // Zero or a negative time-out selects the default: 30 seconds to connect and 120 seconds for
    // the whole transfer.
    long connectMs = o.connectTimeoutMs > 0 ? o.connectTimeoutMs : kConnectTimeoutMs;
    long totalMs = o.totalTimeoutMs > 0 ? o.totalTimeoutMs : kTotalTimeoutMs;
    curl_easy_setopt(c, CURLOPT_URL, url);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    if (request.method && !strcmp(request.method, "GET")) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // A method other than exactly "GET", null included, is sent as a POST. An absent body
        // becomes an empty string, since libcurl would fetch the body from its read callback if
        // given null. The text is not copied and must stay valid until the transfer ends.
        const char* body = request.body ? request.body : "";
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(strlen(body)));
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (limited) {
        curl_easy_setopt(c, CURLOPT_WRITEDATA, limited);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeLimited);
    } else {
        // The reply may be null; httpWriteToBuffer then discards the data. The callback is set
        // even so, because libcurl would otherwise write the reply to standard output.
        curl_easy_setopt(c, CURLOPT_WRITEDATA, reply);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, httpWriteToBuffer);
    }
    // Keeps out the other protocols libcurl may support, including one picked by the scheme guess
    // in urlFacts.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would carry the headers (and the key among them) to
    // wherever the reply points.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = caFileFromEnvironment()) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, totalMs);
    // Without this, name look-up time-outs use SIGALRM and a long jump
    // across our frames.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A request to this machine never goes through a proxy.
    if (loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    CURLcode rc = curl_easy_perform(c);
    // The status is read after a complete transfer only and otherwise stays 0. When libcurl left
    // no detailed text, its general description of the code is used.
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
    else if (!errorText[0])
        kvnStrncpy(errorText, curl_easy_strerror(rc), CURL_ERROR_SIZE - 1);
    return int(rc);
}

}  // namespace

size_t httpWriteToBuffer(char* data, size_t size, size_t count, void* buffer) {
    if (count && size > SIZE_MAX / count) return 0;
    size_t n = size * count;
    // Claiming all bytes as taken lets the transfer go on without storing them. Any answer other
    // than n makes libcurl abort, which is how a failed append below stops it.
    if (!buffer) return n;
    return kvnBufferAddData(static_cast<KVNBuff*>(buffer), data, n) ? 0 : n;
}

char* httpFormEscapeAlloc(const char* text, size_t length) {
    if (!text) length = 0;
    // libcurl takes the length as an int, so a larger one would be cut or turn negative.
    if (length > size_t(INT32_MAX)) {
        KVN_ERROR(KVN_ERR_RANGE, "Form value of %zu bytes is too long", length);
        return nullptr;
    }
    char* escaped = curl_easy_escape(nullptr, text ? text : "", int(length));
    if (!escaped) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "Cannot encode a form value");
        return nullptr;
    }
    KVN_ON_EXIT {
        explicit_bzero(escaped, strlen(escaped));
        curl_free(escaped);
    };
    // The copy comes from strdup, so the caller releases it with free() and needs no libcurl call.
    // The escaped original is wiped and freed on leaving, whether or not the copy succeeded.
    char* copy = strdup(escaped);
    if (!copy) KVN_ERROR(KVN_ERR_NO_MEMORY, "Cannot encode a form value");
    return copy;
}

const char* httpUrlForMessage(const char* url, char* out, size_t outSize) {
    if (!out || !outSize) return out;
    if (!url) url = "";
    // Leaves out the query and fragment, which may carry keys. For "u:p@h/a?k=1" len is 7, the
    // authority ends at 5, the "@" at 3 sets hostStart to 4, and the result is "h/a".
    size_t len = strcspn(url, "?#");
    const char* sep = strstr(url, "://");
    // A "://" inside the query does not count as the end of the scheme.
    size_t authority = sep && size_t(sep - url) < len ? size_t(sep - url) + 3 : 0;
    size_t authorityEnd = authority + strcspn(url + authority, "/");
    // Without a path, the search for "/" can run on into the query; the cap keeps an "@" there
    // from being taken for the end of the user part.
    if (authorityEnd > len) authorityEnd = len;
    size_t hostStart = authority;  // after the last "@" of the authority
    for (size_t i = authority; i < authorityEnd; i++)
        if (url[i] == '@') hostStart = i + 1;
    size_t n = 0;
    auto copy = [&](size_t from, size_t to) {
        for (size_t i = from; i < to && n + 1 < outSize; i++) out[n++] = url[i];
    };
    copy(0, authority);
    copy(hostStart, len);
    out[n] = 0;
    const char* clipped = clipForMessage(out);
    if (clipped != out) {
        size_t room = outSize - 1 < size_t(INT32_MAX) ? outSize - 1 : size_t(INT32_MAX);
        kvnStrncpy(out, clipped, int(room));
    }
    return out;
}

int httpPost(const char* url, const char* body, KVNBuff* reply) {
    // Default time-outs and no reply limit, but marked as carrying credentials, so httpRequest
    // accepts HTTPS or this machine only.
    KVNHttpOptions o{0, 0, true, 0};
    return httpPostEx(url, body, reply, &o);
}

int httpPostEx(const char* url, const char* body, KVNBuff* reply, const KVNHttpOptions* options) {
    KVNHttpRequest request{"POST", body, nullptr};
    return httpRequest(url, &request, reply, options, nullptr);
}

int httpRequest(const char* url, const KVNHttpRequest* request, KVNBuff* reply,
                const KVNHttpOptions* options, KVNHttpOutcome* outcome) {
    KVNHttpOptions o = options ? *options : KVNHttpOptions{0, 0, true, 0};
    KVNHttpRequest r = request ? *request : KVNHttpRequest{"POST", nullptr, nullptr};
    KVNHttpOutcome unused;
    KVNHttpOutcome& out = outcome ? *outcome : unused;
    // Cleared before the first possible return, so a caller does not see values from an earlier
    // request.
    out = KVNHttpOutcome{0, 0, {0}};
    if (!url) url = "";
    char shown[2100];
    httpUrlForMessage(url, shown, sizeof shown);
    // Fills the outcome for failures that happen before a transfer has run.
    auto noTransfer = [&out](int curlResult, const char* text) {
        out.curlResult = curlResult;
        kvnStrncpy(out.transportError, text, int(sizeof out.transportError) - 1);
    };

    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        noTransfer(-1, "unable to create curl library");
        return KVN_FAIL(KVN_ERR_URL, "%s", "unable to create curl library");
    }
    // libcurl counts initialisations, so each successful one needs its own clean-up. Being
    // registered here, it runs after perform has released its handle.
    KVN_ON_EXIT { curl_global_cleanup(); };
    UrlFacts f = urlFacts(url);
    if (!f.parsed) {
        noTransfer(int(CURLE_URL_MALFORMAT), curl_easy_strerror(CURLE_URL_MALFORMAT));
        return KVN_FAIL(KVN_ERR_URL, "Failed to connect to '%s' [%d]", shown,
                        int(CURLE_URL_MALFORMAT));
    }
    // A user name within the URL counts as credentials even when the options do not say so.
    // Loopback is exempt because the data does not leave the machine.
    if ((o.credentials || f.userInfo) && !f.https && !f.loopback) {
        noTransfer(int(CURLE_UNSUPPORTED_PROTOCOL), "Credentials are sent only over HTTPS");
        return KVN_FAIL(KVN_ERR_URL, "Credentials are sent to '%s' only over HTTPS", shown);
    }
    LimitedReply limited{reply, o.maxReply};
    char errorText[CURL_ERROR_SIZE] = {0};
    int rc = perform(url, r, o.maxReply ? &limited : nullptr, reply, o, f.loopback, &out.status,
                     errorText);
    if (rc < 0) {
        noTransfer(-1, "unable to create curl library");
        return KVN_FAIL(KVN_ERR_URL, "%s", "unable to create curl library");
    }
    out.curlResult = rc;
    // Tested before rc, because the abort from writeLimited also arrives as a libcurl error and
    // would be reported below as a failed connection.
    if (limited.over) {
        snprintf(out.transportError, sizeof out.transportError,
                 "The reply is longer than %zu bytes", o.maxReply);
        return KVN_FAIL(KVN_ERR_URL, "The reply of '%s' is longer than %zu bytes", shown,
                        o.maxReply);
    }
    if (rc != CURLE_OK) {
        kvnStrncpy(out.transportError, errorText, int(sizeof out.transportError) - 1);
        return KVN_FAIL(KVN_ERR_URL, "Failed to connect to '%s' [%d]", shown, rc);
    }
    // HTTP errors are complete transfers for libcurl, so they are sorted out here. The reply's
    // body is already in the buffer and the status in the outcome, and the caller can read both
    // despite the failure.
    if (out.status >= 300 && out.status < 400) {
        return KVN_FAIL(KVN_ERR_URL,
                        "'%s' answered with HTTP status %ld; redirects are not followed", shown,
                        out.status);
    }
    if (out.status >= 400) {
        return KVN_FAIL(KVN_ERR_URL, "'%s' answered with HTTP status %ld", shown, out.status);
    }
    return 0;
}
