// Fuzz target: the bytes as a reply of the machine-translation service, read
// as a translate reply (translation, detected language, error object, tags
// before paragraphs blanked) and as a languages reply (entries cut, the
// "klingon" ones dropped, sorted), through the code that reads real replies.
// The results are checked: texts terminated within their fields, the list
// in name order.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dpd/text/dpmttranslate.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

bool terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = kvnInit(nullptr) != nullptr;
    if (!started) return 0;
    const char* reply = reinterpret_cast<const char*>(data);

    DPMTTranslator t{};
    char* text = nullptr;
    int rc = mtReadTranslateReply(&t, reply, size, &text);
    if ((rc == 0) != (text != nullptr)) abort();
    if (!terminated(t.sourceLang, sizeof t.sourceLang) ||
        !terminated(t.lastError, sizeof t.lastError))
        abort();
    free(text);
    kvnErrorClear();  // each reading starts clean

    int32_t count = -1;
    DPMTLanguage* list = mtReadLanguagesReply(&t, reply, size, &count);
    if (!list && count != 0) abort();
    for (int32_t i = 0; list && i < count; i++) {
        const DPMTLanguage& l = list[i];
        if (!terminated(l.code, sizeof l.code) || !terminated(l.name, sizeof l.name) ||
            !terminated(l.nativeName, sizeof l.nativeName) || !terminated(l.dir, sizeof l.dir))
            abort();
        if (i && compareLanguageName(&list[i - 1], &l) > 0) abort();
    }
    free(list);
    kvnErrorClear();  // the next input starts clean
    return 0;
}
