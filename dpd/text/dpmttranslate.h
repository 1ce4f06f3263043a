// Machine translation through a remote service: a translation file's
// paragraph lines (those beginning "<p ") are sent in blocks to the
// service's "translate" path as JSON, the translations written into a
// target file that the translation import reads, and the service's
// languages listed. Requests go over HTTPS through the foundation's HTTP
// layer (certificates verified, no redirects, time-outs and a reply limit);
// the subscription key travels only in its request header.
#pragma once

#include <cstdint>
#include <cstdio>

struct KVNBuff;

enum {
    DP_MT_KEY_SIZE = 512,
    DP_MT_ENDPOINT_SIZE = 512,
    DP_MT_LANG_SIZE = 10,
    DP_MT_ERROR_SIZE = 256,
    // A block is sent once the paragraph lines gathered pass this many bytes.
    DP_MT_BLOCK_BYTES = 2047,
    // Longer replies fail like a broken transfer.
    DP_MT_MAX_REPLY = 16 * 1024 * 1024,
};

struct DPMTTranslator {
    char subscriptionKey[DP_MT_KEY_SIZE];  // secret: never logged; wiped by dpMTTranslatorFree
    // Host and path prefix ending in "/" (no scheme), e.g. "host:8443/tr/".
    char endpointBase[DP_MT_ENDPOINT_SIZE];
    char separator;                    // "?" or "&" before the query; 0 until first chosen
    char sourceLang[DP_MT_LANG_SIZE];  // the given one; replaced by the one the service detected
    char targetLang[DP_MT_LANG_SIZE];  // letters, digits and "-"
    float percentDone;                 // progress through the source file, 0 to 100
    int32_t paragraphCount;            // paragraph lines read
    char lastError[DP_MT_ERROR_SIZE];  // the last transport or service error text
    long timeoutMs;                    // total time of one request; 0: the HTTP layer's
};

// One language of the service; each text cut to its width at a character
// boundary.
struct DPMTLanguage {
    char code[10];
    char name[30];
    char nativeName[50];
    char dir[10];
};

// A zeroed translator; null after error 4. Freed with dpMTTranslatorFree,
// which wipes the key (accepts null).
DPMTTranslator* dpMTTranslatorCreate();
void dpMTTranslatorFree(DPMTTranslator* t);

// Translates the source file into the target file: the header of a
// translation file with one story, each translated block followed by two
// newlines, the footer. ":GD:" lines ("SOURCE@TARGET") are glossary pairs
// applied to the translation of the next block sent. The target is written
// beside itself and renamed on success; a failure leaves no target. Returns
// 0 or the error: 24 for a target language that is not letters, digits and
// "-" (at most 9), before any request; the file layer's; 11 transport or
// service failure (text in lastError); 14 a reply that is no translation.
int dpMTTranslateFile(DPMTTranslator* t, const char* sourcePath, const char* targetPath);

// Translates the paragraph buffer's text, applies the glossary buffer's
// pairs (and "</g>" becomes "</span>"), writes the result and two newlines
// to `target`, and empties both buffers. 0 or the error.
int mtTranslateBuffer(DPMTTranslator* t, KVNBuff* paragraphs, KVNBuff* glossary, FILE* target);

// One translate request for UTF-8 `text`; *result becomes the translation
// as a new UTF-8 string (caller frees with free()). 0 without a request
// (and a null result) when the translator or the text is null.
int bingV3TranslateStr(const char* text, char** result, DPMTTranslator* t);

// The service's languages sorted by name (byte order), the "klingon" ones
// left out: a malloc'ed array (caller frees with free()) of *count entries,
// or null with *count 0 on failure (error 11 with lastError, 14, 16).
DPMTLanguage* dpMTGetLanguages(DPMTTranslator* t, int32_t* count);

// qsort order of DPMTLanguage records by name.
int compareLanguageName(const void* a, const void* b);

// The service's replies as a request reads them (reply bytes need no
// terminator). A translate reply: the translation as a new UTF-8 string
// with the tags before "<p" blanked, the detected language kept in
// sourceLang; 11 for the service's error object (its message in
// lastError), 14 otherwise. A languages reply: as dpMTGetLanguages.
int mtReadTranslateReply(DPMTTranslator* t, const char* reply, size_t length, char** result);
DPMTLanguage* mtReadLanguagesReply(DPMTTranslator* t, const char* reply, size_t length,
                                   int32_t* count);
