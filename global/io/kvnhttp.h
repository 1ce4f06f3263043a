// HTTP requests: one blocking GET or POST through libcurl whose reply body
// is collected in a byte buffer.
#pragma once

#include <cstddef>

#include "global/core/kvnmem.h"

// Limits and policy of one request. Certificate and host verification are
// always on; redirects are not followed. Servers are verified against the CA
// file named by CURL_CA_BUNDLE, else SSL_CERT_FILE, when one is set, else
// against libcurl's default store.
struct KVNHttpOptions {
    long connectTimeoutMs;  // 0: 30 s
    long totalTimeoutMs;    // 0: 120 s
    // The body carries credentials: refused over plain HTTP unless the host
    // is this machine. A URL holding user info always counts as carrying them.
    bool credentials;
    size_t maxReply;  // 0: no limit; a longer reply ends the transfer with 48
};

// What a request sends besides its URL.
struct KVNHttpRequest {
    const char* method;          // "GET" or "POST"; null is "POST"
    const char* body;            // POST only; null is an empty body
    const char* const* headers;  // "Name: value" lines ended by a null; may be null
};

// How a request ended, for callers that report transport and service
// failures apart.
struct KVNHttpOutcome {
    long status;     // the reply's HTTP status; 0 when no reply came
    int curlResult;  // libcurl's result; -1 when libcurl could not be started
    // libcurl's own text for a failed transfer (or the reply limit's); never
    // the URL's user info or query, nor a header. Empty after a transfer
    // that ended normally.
    char transportError[256];
};

// Posts `body` (null is an empty body) to `url` and appends the reply body
// to `reply` (null discards it). Returns 0, else error 48: no transfer, an
// HTTP status of 300 or more (a redirect is not followed; the body is still
// appended), a reply longer than the options allow, or credentials that
// would go out unencrypted. httpPost treats the body as credentials and sets
// no reply limit.
int httpPost(const char* url, const char* body, KVNBuff* reply);
int httpPostEx(const char* url, const char* body, KVNBuff* reply, const KVNHttpOptions* options);
// The same for any request: the method, body and headers of `request`.
// Header lines count as credentials when options->credentials is set; the
// copies libcurl made of them are wiped before they are freed. `outcome`
// (may be null) tells how the request ended.
int httpRequest(const char* url, const KVNHttpRequest* request, KVNBuff* reply,
                const KVNHttpOptions* options, KVNHttpOutcome* outcome);

// The write callback handed to libcurl: appends size * count bytes to the
// buffer and returns that count, or 0 when it cannot grow (which aborts the
// transfer).
size_t httpWriteToBuffer(char* data, size_t size, size_t count, void* buffer);

// `length` bytes of text percent-encoded for a form body (every byte but
// letters, digits and "-._~"), in a new malloc'ed string the caller frees;
// null when no memory (error 4). libcurl's own copy is wiped, so a secret
// encoded here leaves no copy behind but the one returned.
char* httpFormEscapeAlloc(const char* text, size_t length);

// The URL without user info, query and fragment, clipped for messages,
// written into out (always terminated within outSize bytes). Returns out.
const char* httpUrlForMessage(const char* url, char* out, size_t outSize);
