// HTTP form posts through libcurl's easy interface.
#include "global/io/kvnhttp.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_cstr.h"

namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr long kTotalTimeoutMs = 120000;

// What the request policy needs to know about a URL.
struct UrlFacts {
    bool parsed = false;
    bool https = false;
    bool loopback = false;
    bool userInfo = false;
};

UrlFacts urlFacts(const char* url) {
    UrlFacts f;
    CURLU* h = curl_url();
    if (!h) return f;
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

// Sets up and runs one transfer on a fresh handle; returns libcurl's result
// and the HTTP status, or -1 when no handle could be made.
int perform(const char* url, const char* body, KVNBuff* reply, const KVNHttpOptions& o,
            bool loopback, long* status) {
    CURL* c = curl_easy_init();
    if (!c) return -1;
    long connectMs = o.connectTimeoutMs > 0 ? o.connectTimeoutMs : kConnectTimeoutMs;
    long totalMs = o.totalTimeoutMs > 0 ? o.totalTimeoutMs : kTotalTimeoutMs;
    curl_easy_setopt(c, CURLOPT_URL, url);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(strlen(body)));
    curl_easy_setopt(c, CURLOPT_WRITEDATA, reply);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, httpWriteToBuffer);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, totalMs);
    // Without this, name look-up time-outs use SIGALRM and a long jump
    // across our frames.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A request to this machine never goes through a proxy.
    if (loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    CURLcode rc = curl_easy_perform(c);
    *status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(c);
    return int(rc);
}

}  // namespace

size_t httpWriteToBuffer(char* data, size_t size, size_t count, void* buffer) {
    if (count && size > SIZE_MAX / count) return 0;
    size_t n = size * count;
    if (!buffer) return n;
    return kvnBufferAddData(static_cast<KVNBuff*>(buffer), data, n) ? 0 : n;
}

const char* httpUrlForMessage(const char* url, char* out, size_t outSize) {
    if (!out || !outSize) return out;
    if (!url) url = "";
    size_t len = strcspn(url, "?#");
    const char* sep = strstr(url, "://");
    size_t authority = sep && size_t(sep - url) < len ? size_t(sep - url) + 3 : 0;
    size_t authorityEnd = authority + strcspn(url + authority, "/");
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
    KVNHttpOptions o{0, 0, true};
    return httpPostEx(url, body, reply, &o);
}

int httpPostEx(const char* url, const char* body, KVNBuff* reply, const KVNHttpOptions* options) {
    KVNHttpOptions o = options ? *options : KVNHttpOptions{0, 0, true};
    if (!url) url = "";
    if (!body) body = "";
    char shown[2100];
    httpUrlForMessage(url, shown, sizeof shown);

    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        return KVN_FAIL(KVN_ERR_URL, "%s", "unable to create curl library");
    }
    KVN_ON_EXIT { curl_global_cleanup(); };
    UrlFacts f = urlFacts(url);
    if (!f.parsed) {
        return KVN_FAIL(KVN_ERR_URL, "Failed to connect to '%s' [%d]", shown,
                        int(CURLE_URL_MALFORMAT));
    }
    if ((o.credentials || f.userInfo) && !f.https && !f.loopback) {
        return KVN_FAIL(KVN_ERR_URL, "Credentials are sent to '%s' only over HTTPS", shown);
    }
    long status = 0;
    int rc = perform(url, body, reply, o, f.loopback, &status);
    if (rc < 0) {
        return KVN_FAIL(KVN_ERR_URL, "%s", "unable to create curl library");
    }
    if (rc != CURLE_OK) {
        return KVN_FAIL(KVN_ERR_URL, "Failed to connect to '%s' [%d]", shown, rc);
    }
    if (status >= 400) {
        return KVN_FAIL(KVN_ERR_URL, "'%s' answered with HTTP status %ld", shown, status);
    }
    return 0;
}
