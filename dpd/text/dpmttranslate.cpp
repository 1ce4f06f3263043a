// Machine translation through a remote service: requests, replies and the
// file loop.
#include "dpd/text/dpmttranslate.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnhttp.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/text/ichar_utf8.h"
#include "global/text/lookup.h"
#include "global/text/utils_cstr.h"

namespace {

constexpr char kTargetHeader[] =
    "<?xml version='1.0' encoding='UTF-8'?><DOC><STORY galley_ids='1' pagenum='1'>\n";
constexpr char kTargetFooter[] = "</STORY></DOC>";
// The reply trace keeps no more than this of a reply.
constexpr int kTraceBytes = 4096;

// Copies text into a field of `size` bytes, cut at a character boundary.
void copyCut(char* dst, size_t size, const char* src) {
    size_t n = src ? strlen(src) : 0;
    if (n >= size) {
        n = size - 1;
        while (n > 0 && kvn_utf8::isContinuation(static_cast<unsigned char>(src[n]))) n--;
    }
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

// Language codes go into the query as they stand, so only their own
// characters are let through.
int checkLanguage(const char* lang) {
    size_t n = strlen(lang);
    bool ok = n > 0 && n < DP_MT_LANG_SIZE;
    for (size_t i = 0; ok && i < n; i++) {
        unsigned char c = static_cast<unsigned char>(lang[i]);
        ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    }
    if (ok) return 0;
    return KVN_FAIL(KVN_ERR_INVALID_ARG,
                    "TargetLang must be 1 to 9 letters, digits or '-' (got %zu bytes)", n);
}

// A key holding a control character would end its header line early.
int checkKey(const char* key) {
    for (const char* p = key; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "%s", "The service key holds a control character");
    return 0;
}

char chooseSeparator(DPMTTranslator* t) {
    if (!t->separator) t->separator = strchr(t->endpointBase, '?') ? '&' : '?';
    return t->separator;
}

// Runs one request to the service; the reply lands in `reply` and its HTTP
// status in *status. Transport failures are error 11 with libcurl's text in
// lastError (16 when libcurl cannot start). A reply with a status of 300 or
// more is still one to read: it may hold the service's error object.
int serviceRequest(DPMTTranslator* t, const char* url, const char* method, const char* body,
                   KVNBuff* reply, long* status) {
    if (int rc = checkKey(t->subscriptionKey)) return rc;
    char keyHeader[DP_MT_KEY_SIZE + 32];
    snprintf(keyHeader, sizeof keyHeader, "Ocp-Apim-Subscription-Key: %s", t->subscriptionKey);
    KVN_ON_EXIT { explicit_bzero(keyHeader, sizeof keyHeader); };
    const char* headers[] = {keyHeader, "Content-type: application/json", nullptr};
    KVNHttpRequest request{method, body, headers};
    KVNHttpOptions options{0, t->timeoutMs, true, DP_MT_MAX_REPLY};
    KVNHttpOutcome outcome;
    int rc = httpRequest(url, &request, reply, &options, &outcome);
    *status = outcome.status;
    if (!rc) return 0;
    if (outcome.curlResult < 0) return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot init curl lib");
    if (outcome.status >= 300) {
        kvnErrorClear();  // the service's reply tells more than the status
        return 0;
    }
    const char* text = outcome.transportError[0] ? outcome.transportError : kvnErrorText();
    copyCut(t->lastError, sizeof t->lastError, text);
    return KVN_FAIL(KVN_ERR_READ_FAILED, "curl_easy_perform() failed: %s\n", t->lastError);
}

// The service's error object: error 11 with its message; 0 when the reply
// holds none.
int serviceError(DPMTTranslator* t, const cJSON* json) {
    const cJSON* error =
        cJSON_IsObject(json) ? cJSON_GetObjectItemCaseSensitive(json, "error") : nullptr;
    const cJSON* message = cJSON_GetObjectItemCaseSensitive(error, "message");
    if (!cJSON_IsString(message) || !message->valuestring) return 0;
    copyCut(t->lastError, sizeof t->lastError, message->valuestring);
    return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", t->lastError);
}

// A reply that is neither an answer nor an error object.
int unexpectedReply(DPMTTranslator* t, long status, const char* reply, size_t length) {
    if (status >= 300) {
        snprintf(t->lastError, sizeof t->lastError, "HTTP status %ld", status);
        return KVN_FAIL(KVN_ERR_READ_FAILED, "%s", t->lastError);
    }
    return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "JSON: %.*s\n", int(length < 2000 ? length : 2000),
                    reply);
}

// The request text: ASCII as it stands, every other character as one
// hexadecimal reference of at least four digits. An overlong form, a
// surrogate half or a NUL is no character: it goes out as U+FFFD, so an
// overlong "<" cannot become markup and a NUL cannot cut the text.
std::string referenceText(const char* text) {
    std::string out;
    const char* p = text;
    while (*p) {
        const char* at = p;
        uint32_t c = kvn_utf8::decodeNext(p);
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) ||
            (p - at > 1 && kvn_utf8::encodedLength(c) != p - at))
            c = 0xFFFD;
        if (c < 128) {
            out += char(c);
        } else {
            char ref[16];
            snprintf(ref, sizeof ref, "&#x%04x;", unsigned(c));
            out += ref;
        }
    }
    return out;
}

// The body: a compact JSON array of one object whose "Text" is the text.
char* translateBody(const char* text) {
    cJSON* array = cJSON_CreateArray();
    cJSON* item = cJSON_CreateObject();
    if (!array || !item) {
        cJSON_Delete(array);
        cJSON_Delete(item);
        return nullptr;
    }
    cJSON_AddItemToArray(array, item);
    char* body = nullptr;
    if (cJSON_AddStringToObject(item, "Text", referenceText(text).c_str()))
        body = cJSON_PrintUnformatted(array);
    cJSON_Delete(array);
    return body;
}

// Blanks every tag ending in "'>" that directly precedes "<p", from its "<"
// to its "'>"; the "<p" stays.
void blankTagsBeforeParas(char* text) {
    for (char* hit = strstr(text, "'><p"); hit; hit = strstr(hit + 2, "'><p")) {
        char* open = hit;
        while (open > text && *open != '<') open--;
        if (*open != '<') continue;
        memset(open, ' ', size_t(hit + 2 - open));
    }
}

// The request URL for `path` with the query that follows it.
void serviceUrl(DPMTTranslator* t, const char* path, const char* query, char* url, size_t size) {
    snprintf(url, size, "https://%s%s%capi-version=3.0%s", t->endpointBase, path,
             chooseSeparator(t), query);
}

// The glossary pairs and the closing-tag pair applied to the translation.
char* applyGlossary(const char* translation, KVNBuff* glossary) {
    std::string pairs(static_cast<const char*>(kvnBufferGetData(glossary)), glossary->length);
    pairs += "\n</g>@</span>\n";
    KVNOwned<KVNLookup, kvnLookupFree> list(kvnLookupParse(pairs.data(), u'@'));
    KVNOwned<ichar, free> text(utf8toistrAlloc(translation));
    if (!list || !text) return nullptr;
    for (int32_t i = 0; i < kvnLookupCount(list.get()); i++) {
        ichar* source = nullptr;
        ichar* target = nullptr;
        kvnLookupGet(list.get(), i, &source, &target);
        KVN_ON_EXIT {
            free(source);
            free(target);
        };
        // A pair without a separator or source replaces nothing.
        if (!source || !target || !source[0]) continue;
        if (ichar* replaced = istrFindReplace(text.get(), source, target, 1, 0, 0))
            text.reset(replaced);
    }
    return istrtoUTF8Alloc(text.get());
}

// Whether the line starts with `prefix`.
bool startsWith(const char* line, const char* prefix) {
    return !strncmp(line, prefix, strlen(prefix));
}

// Writes the reply to the trace, its start only.
void traceReply(const char* tag, const char* reply, size_t length) {
    kvnDiag(__FILE__, __LINE__, tag, "JSON: %.*s", int(length < kTraceBytes ? length : kTraceBytes),
            reply);
}

int readTranslateReply(DPMTTranslator* t, const char* reply, size_t length, long status,
                       char** result) {
    *result = nullptr;
    traceReply("bingV3TranslateStr", reply, length);
    KVNOwned<cJSON, cJSON_Delete> json(cJSON_ParseWithLength(reply, length));
    // Only a success status carries an answer: a redirect or an error page
    // shaped like a translation is still a failure.
    const cJSON* first =
        status < 300 && cJSON_IsArray(json.get()) ? cJSON_GetArrayItem(json.get(), 0) : nullptr;
    if (first) {
        const cJSON* detected = cJSON_GetObjectItemCaseSensitive(first, "detectedLanguage");
        const cJSON* language = cJSON_GetObjectItemCaseSensitive(detected, "language");
        if (cJSON_IsString(language) && language->valuestring)
            copyCut(t->sourceLang, sizeof t->sourceLang, language->valuestring);
        const cJSON* translations = cJSON_GetObjectItemCaseSensitive(first, "translations");
        const cJSON* text = cJSON_GetObjectItemCaseSensitive(
            cJSON_IsArray(translations) ? cJSON_GetArrayItem(translations, 0) : nullptr, "text");
        // Used as decoded: a second pass over "\u" would turn literal text
        // into markup the service never sent.
        if (cJSON_IsString(text) && text->valuestring) {
            *result = strdup(text->valuestring);
            if (!*result) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", "No memory for a translation");
            blankTagsBeforeParas(*result);
            return 0;
        }
    }
    if (int rc = serviceError(t, json.get())) return rc;
    return unexpectedReply(t, status, reply, length);
}

DPMTLanguage* readLanguagesReply(DPMTTranslator* t, const char* reply, size_t length, long status,
                                 int32_t* count) {
    *count = 0;
    KVNOwned<cJSON, cJSON_Delete> json(cJSON_ParseWithLength(reply, length));
    const cJSON* all = status < 300 && cJSON_IsObject(json.get())
                           ? cJSON_GetObjectItemCaseSensitive(json.get(), "translation")
                           : nullptr;
    if (!cJSON_IsObject(all)) {
        if (!serviceError(t, json.get())) unexpectedReply(t, status, reply, length);
        return nullptr;
    }
    int members = cJSON_GetArraySize(all);
    auto* list = static_cast<DPMTLanguage*>(
        kvnMalloc(sizeof(DPMTLanguage) * size_t(members > 0 ? members : 1), "MT languages"));
    if (!list) return nullptr;
    memset(list, 0, sizeof(DPMTLanguage) * size_t(members > 0 ? members : 1));
    int32_t n = 0;
    auto text = [](const cJSON* entry, const char* key) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(entry, key);
        return cJSON_IsString(v) && v->valuestring ? v->valuestring : "";
    };
    for (const cJSON* entry = all->child; entry; entry = entry->next) {
        const char* name = text(entry, "name");
        if (cstrcasestr(name, "klingon")) continue;
        DPMTLanguage& l = list[n++];
        copyCut(l.code, sizeof l.code, entry->string);
        copyCut(l.name, sizeof l.name, name);
        copyCut(l.nativeName, sizeof l.nativeName, text(entry, "nativeName"));
        copyCut(l.dir, sizeof l.dir, text(entry, "dir"));
    }
    qsort(list, size_t(n), sizeof(DPMTLanguage), compareLanguageName);
    *count = n;
    return list;
}

}  // namespace

DPMTTranslator* dpMTTranslatorCreate() {
    auto* t = static_cast<DPMTTranslator*>(calloc(1, sizeof(DPMTTranslator)));
    if (!t) KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for the translator");
    return t;
}

void dpMTTranslatorFree(DPMTTranslator* t) {
    if (!t) return;
    explicit_bzero(t, sizeof *t);
    free(t);
}

int compareLanguageName(const void* a, const void* b) {
    return strcmp(static_cast<const DPMTLanguage*>(a)->name,
                  static_cast<const DPMTLanguage*>(b)->name);
}

int mtReadTranslateReply(DPMTTranslator* t, const char* reply, size_t length, char** result) {
    return readTranslateReply(t, reply, length, 200, result);
}

DPMTLanguage* mtReadLanguagesReply(DPMTTranslator* t, const char* reply, size_t length,
                                   int32_t* count) {
    return readLanguagesReply(t, reply, length, 200, count);
}

int bingV3TranslateStr(const char* text, char** result, DPMTTranslator* t) {
    if (result) *result = nullptr;
    if (!t || !text || !result) return 0;
    if (int rc = checkLanguage(t->targetLang)) return rc;
    char query[64];
    snprintf(query, sizeof query, "&to=%s&textType=html", t->targetLang);
    char url[612];
    serviceUrl(t, "translate", query, url, sizeof url);
    KVNOwned<char, cJSON_free> body(translateBody(text));
    if (!body) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", "No memory for the translate request");
    KVNOwned<KVNBuff, kvnBufferFree> reply(kvnBufferCreateX());
    if (!reply) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    long status = 0;
    if (int rc = serviceRequest(t, url, "POST", body.get(), reply.get(), &status)) return rc;
    const char* data = static_cast<const char*>(kvnBufferGetData(reply.get()));
    return readTranslateReply(t, data, reply->length, status, result);
}

DPMTLanguage* dpMTGetLanguages(DPMTTranslator* t, int32_t* count) {
    int32_t none = 0;
    int32_t& n = count ? *count : none;
    n = 0;
    if (!t) return nullptr;
    char url[612];
    serviceUrl(t, "languages", "", url, sizeof url);
    KVNOwned<KVNBuff, kvnBufferFree> reply(kvnBufferCreateX());
    if (!reply) return nullptr;
    long status = 0;
    if (serviceRequest(t, url, "GET", nullptr, reply.get(), &status)) return nullptr;
    const char* data = static_cast<const char*>(kvnBufferGetData(reply.get()));
    return readLanguagesReply(t, data, reply->length, status, &n);
}

int mtTranslateBuffer(DPMTTranslator* t, KVNBuff* paragraphs, KVNBuff* glossary, FILE* target) {
    KVNProgress* progress = dpGetProgress();
    if (int rc = kvnProgressMessagePercent(progress, 0, "Translating in cloud...", 100,
                                           uint64_t(t->percentDone)))
        return rc;
    char* translated = nullptr;
    int rc =
        bingV3TranslateStr(static_cast<const char*>(kvnBufferGetData(paragraphs)), &translated, t);
    KVNOwned<char, free> translation(translated);
    kvnBufferReset(paragraphs);
    if (rc) return rc;
    if (!translation) return 0;
    KVNOwned<ichar, free> detected(utf8toistrAlloc(t->sourceLang));
    if (detected) kvnProgressStatus(progress, 0, detected.get());
    KVNOwned<char, free> result(applyGlossary(translation.get(), glossary));
    kvnBufferReset(glossary);
    if (!result) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (fputs(result.get(), target) < 0 || fputs("\n\n", target) < 0)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "%s", "Cannot write the translation");
    return 0;
}

int dpMTTranslateFile(DPMTTranslator* t, const char* sourcePath, const char* targetPath) {
    if (!t || !sourcePath || !targetPath)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s",
                        "dpMTTranslateFile needs a translator and paths");
    if (int rc = checkLanguage(t->targetLang)) return rc;
    int64_t size = kvnFileSize(sourcePath);
    FILE* source = kvnFOpen(sourcePath, "r");
    if (!source) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    KVN_ON_EXIT { fclose(source); };
    char tmpName[512];
    FILE* target = kvnTempFileBeside(targetPath, tmpName);
    if (!target)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot write beside '%s': %s", targetPath,
                        strerror(errno));
    bool kept = false;
    KVN_ON_EXIT {
        if (target) fclose(target);
        if (!kept) remove(tmpName);
    };
    KVNOwned<KVNBuff, kvnBufferFree> paragraphs(kvnBufferCreateX());
    KVNOwned<KVNBuff, kvnBufferFree> glossary(kvnBufferCreateX());
    if (!paragraphs || !glossary) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (fputs(kTargetHeader, target) < 0)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", tmpName);
    t->paragraphCount = 0;
    t->percentDone = 0;
    char* line = nullptr;
    size_t capacity = 0;
    KVN_ON_EXIT { free(line); };
    ssize_t got;
    while ((got = getline(&line, &capacity, source)) > 0) {
        long at = ftell(source);
        t->percentDone = size > 0 ? float(double(at) * 100.0 / double(size)) : 100.0f;
        int rc = 0;
        if (startsWith(line, ":GD:")) {
            rc = kvnBufferAddData(glossary.get(), line + 4, size_t(got) - 4);
        } else if (startsWith(line, "<p ")) {
            // A NUL in the line would end the block's text early: drop it.
            size_t n = 0;
            for (ssize_t i = 0; i < got; i++)
                if (line[i]) line[n++] = line[i];
            while (n > 0 && static_cast<unsigned char>(line[n - 1]) < 0x20) n--;
            rc = kvnBufferAddData(paragraphs.get(), line, n);
            t->paragraphCount++;
            if (!rc && paragraphs->length > DP_MT_BLOCK_BYTES)
                rc = mtTranslateBuffer(t, paragraphs.get(), glossary.get(), target);
        }
        if (rc) return kvnErrorOr(rc);
    }
    t->percentDone = 100;
    if (paragraphs->length)
        if (int rc = mtTranslateBuffer(t, paragraphs.get(), glossary.get(), target)) return rc;
    if (fputs(kTargetFooter, target) < 0 || ferror(target))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", tmpName);
    int closed = fclose(target);
    target = nullptr;
    if (closed) return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", tmpName);
    if (rename(tmpName, targetPath))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot rename '%s' to '%s': %s", tmpName, targetPath,
                        strerror(errno));
    kept = true;
    return 0;
}
