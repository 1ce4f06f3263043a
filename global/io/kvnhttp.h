// HTTP form posts: one blocking request through libcurl whose reply body is
// collected in a byte buffer.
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

// Posts `body` (null is an empty body) to `url` and appends the reply body
// to `reply` (null discards it). Returns 0, else error 48: no transfer, an
// HTTP status of 400 or more (the body is still appended), a reply longer
// than the options allow, or credentials that would go out unencrypted.
// httpPost treats the body as credentials and sets no reply limit.
int httpPost(const char* url, const char* body, KVNBuff* reply);
int httpPostEx(const char* url, const char* body, KVNBuff* reply, const KVNHttpOptions* options);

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
