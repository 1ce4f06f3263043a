// "pdfbench mt translate --host HOST --key-file PATH --to LANG [--from LANG]
// [--timeout-ms N] SOURCE TARGET" translates a translation file's paragraph
// lines through the machine-translation service at HOST (host and path
// prefix, "127.0.0.1:8443/tr/") into TARGET and prints "translated
// paragraphs=N source=LANG". "pdfbench mt languages --host HOST --key-file
// PATH [--timeout-ms N]" prints one line "lang CODE NAME NATIVE DIR"
// (tab-separated) per language of the service. The key is read from the
// file (one line), never taken from the command line. A failure prints its
// code, message and the service's text, and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/text/dpmttranslate.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Reads the key file's first line into the translator; false (with a
// message that never shows the key) when it is missing, empty or too long.
bool readKey(const char* path, DPMTTranslator* t) {
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "mt: cannot read the key file '%s'\n", path);
        return false;
    }
    char line[DP_MT_KEY_SIZE + 2] = {0};
    bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    KVN_ON_EXIT { explicit_bzero(line, sizeof line); };
    size_t n = read ? strlen(line) : 0;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) n--;
    if (n == 0 || n >= DP_MT_KEY_SIZE) {
        fprintf(stderr, "mt: the key file '%s' holds no key of 1 to %d bytes on its first line\n",
                path, DP_MT_KEY_SIZE - 1);
        return false;
    }
    memcpy(t->subscriptionKey, line, n);
    t->subscriptionKey[n] = 0;
    return true;
}

// A field of the service's printed as one tab-separated column.
void printColumn(const char* text) {
    putchar('\t');
    for (const char* p = text; *p; p++) putchar(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p);
}

void printFailure(const char* verb, int rc, const DPMTTranslator* t) {
    // The message may end its first part with a newline; one line is printed.
    std::string message = kvnErrorText();
    for (char& c : message)
        if (c == '\n') c = ' ';
    fprintf(stderr, "mt %s error=%d %s\n", verb, rc, message.c_str());
    if (t->lastError[0]) fprintf(stderr, "service: %s\n", t->lastError);
}

int mtCommand(PbArgs& args) {
    const char* host = args.takeOption("--host");
    const char* keyFile = args.takeOption("--key-file");
    const char* to = args.takeOption("--to");
    const char* from = args.takeOption("--from");
    const char* timeout = args.takeOption("--timeout-ms");
    if (args.args.empty() || !host || !keyFile) return 2;
    const char* verb = args.args[0];
    bool translate = !strcmp(verb, "translate");
    if (translate ? args.args.size() != 3 || !to
                  : strcmp(verb, "languages") || args.args.size() != 1)
        return 2;
    KVNOwned<DPMTTranslator, dpMTTranslatorFree> t(dpMTTranslatorCreate());
    if (!t) return 1;
    // The endpoint base ends in "/", as the server makes it.
    size_t hostLength = strlen(host);
    if (hostLength + 2 > sizeof t->endpointBase) {
        fprintf(stderr, "mt: --host is longer than %zu bytes\n", sizeof t->endpointBase - 2);
        return 1;
    }
    snprintf(t->endpointBase, sizeof t->endpointBase, "%s%s", host,
             hostLength && host[hostLength - 1] == '/' ? "" : "/");
    // Too long a language is the translator's to refuse, so it is cut only
    // where it cannot pass anyway.
    snprintf(t->targetLang, sizeof t->targetLang, "%s", to ? to : "");
    if (to && strlen(to) >= sizeof t->targetLang) t->targetLang[0] = '!';
    snprintf(t->sourceLang, sizeof t->sourceLang, "%s", from ? from : "");
    t->timeoutMs = timeout ? atol(timeout) : 0;
    if (!readKey(keyFile, t.get())) return 1;

    if (translate) {
        int rc = dpMTTranslateFile(t.get(), args.args[1], args.args[2]);
        if (rc) {
            printFailure(verb, rc, t.get());
            return 1;
        }
        printf("translated paragraphs=%d source=%s\n", int(t->paragraphCount), t->sourceLang);
        return 0;
    }
    int32_t count = 0;
    KVNOwned<DPMTLanguage, free> list(dpMTGetLanguages(t.get(), &count));
    if (!list) {
        printFailure(verb, kvnErrorOr(KVN_ERR_READ_FAILED), t.get());
        return 1;
    }
    for (int32_t i = 0; i < count; i++) {
        const DPMTLanguage& l = list.get()[i];
        fputs("lang", stdout);
        for (const char* column : {l.code, l.name, l.nativeName, l.dir}) printColumn(column);
        putchar('\n');
    }
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("mt",
                 "mt translate --host HOST --key-file PATH --to LANG [--from LANG] "
                 "[--timeout-ms N] SOURCE TARGET | mt languages --host HOST --key-file PATH "
                 "[--timeout-ms N]",
                 mtCommand);
