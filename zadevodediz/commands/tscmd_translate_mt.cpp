// Machine translation commands: "Translate Auto" (export, the service's
// translation, import) and "Get MT Languages".
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "dpd/text/dpmttranslate.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/commands/tscmd_translate.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

const char kTagFailed[] = "Unable to write xml file, error writing <%s> tag";

// The client's trace goes to zadevodediz_0.txt in the working folder.
void traceOn() { diagSetLogPath(".", "zadevodediz", 0); }

// A folder of this job alone (mode 0700) for the exported and translated
// files, removed with everything in it when the command ends.
struct PrivateFolder {
    std::string path;
    ~PrivateFolder() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);  // links are removed, not followed
    }
    int make() {
        std::error_code ec;
        std::string base = std::filesystem::temp_directory_path(ec).string();
        if (ec || base.empty()) base = "/tmp";
        std::string pattern = base + "/zvtranslateXXXXXX";
        if (!mkdtemp(pattern.data()))
            return KVN_FAIL(KVN_ERR_CREATE_FAILED, "Cannot make a folder for the translation");
        path = pattern;
        return 0;
    }
};

// A language code the result may use as an element name.
bool elementNameOk(const char* code) {
    if (!code || !isalpha(static_cast<unsigned char>(code[0]))) return false;
    for (const char* p = code; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '_') return false;
    return true;
}

int addLanguage(ServerContext* ctx, EzxmlNode* list, const DPMTLanguage& language) {
    EzxmlNode* element = nullptr;
    if (tsAddTextElement(ctx->textArena, list, language.code, "", &element))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "Languages");
    const struct {
        const char* name;
        const char* text;
    } children[] = {
        {"name", language.name}, {"nativeName", language.nativeName}, {"dir", language.dir}};
    for (const auto& c : children)
        if (tsAddTextElement(ctx->textArena, element, c.name, c.text))
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, c.name);
    return 0;
}

}  // namespace

DPMTTranslator* readMTInfo(EzxmlNode* command) {
    EzxmlNode* info = command ? ezxml_child_named(command, "MTInfo") : nullptr;
    if (!info) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "MTInfo");
        return nullptr;
    }
    const char* key = tsChildText(info, "key");
    if (!key) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "key");
        return nullptr;
    }
    const char* host = tsChildText(info, "host");
    if (!host) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "host");
        return nullptr;
    }
    // Cut keys or hosts would be sent to the wrong place or refused there.
    if (strlen(key) >= DP_MT_KEY_SIZE || strlen(host) + 1 >= DP_MT_ENDPOINT_SIZE) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "MTInfo %s too long",
                  strlen(key) >= DP_MT_KEY_SIZE ? "key" : "host");
        return nullptr;
    }
    DPMTTranslator* t = dpMTTranslatorCreate();
    if (!t) return nullptr;
    snprintf(t->subscriptionKey, sizeof t->subscriptionKey, "%s", key);
    const size_t length = strlen(host);
    snprintf(t->endpointBase, sizeof t->endpointBase, "%s%s", host,
             length >= 2 && host[length - 1] != '/' ? "/" : "");
    return t;
}

int tsTranslateAuto(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DPMTTranslator* t = readMTInfo(command);
    if (!t) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    KVN_ON_EXIT { dpMTTranslatorFree(t); };
    traceOn();
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    const char* given = tsChildText(command, "TargetXML");
    if (given) {
        if (int rc = kvnCheckFileName(given)) return rc;
        struct stat st {};
        if (stat(given, &st) != 0 || !S_ISREG(st.st_mode))
            return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Missing TargetXML file: %s", given);
    }
    const char* target = tsChildText(command, "TargetLang");
    const char* source = tsChildText(command, "SourceLang");
    // A code the service would refuse fails here, before the document changes.
    for (const char* code : {target, source})
        if (!tsLanguageCodeOk(code))
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "'%s' in tag %s\n", code,
                            code == target ? "TargetLang" : "SourceLang");
    snprintf(t->targetLang, sizeof t->targetLang, "%s", target ? target : "");
    snprintf(t->sourceLang, sizeof t->sourceLang, "%s", source ? source : "");

    PrivateFolder folder;
    if (int rc = folder.make()) return rc;
    const std::string sourcePath = folder.path + "/source.xml";
    const std::string targetPath = given ? std::string(given) : folder.path + "/target.xml";
    // A given file is imported as it is: an export now would tag the
    // paragraphs afresh and nothing would read it, so the given file's field
    // ids would no longer be found. Otherwise the export's edits (each
    // paragraph tagged with its field) count as changes: a page released
    // with its edits unmarked is read again without them, and the import
    // would then find no paragraph to fill.
    if (!given) {
        if (int rc = translateExport(ctx, sourcePath.c_str(), command, result))
            return kvnErrorOr(rc);
        if (int rc = dpMTTranslateFile(t, sourcePath.c_str(), targetPath.c_str()))
            return kvnErrorOr(rc);
    }
    ctx->currentResult = result;
    return translateImport(ctx, targetPath.c_str(), command, result);
}

int tsGetMTLanguages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DPMTTranslator* t = readMTInfo(command);
    if (!t) return kvnErrorOr(KVN_ERR_MISSING_KEY);
    KVN_ON_EXIT { dpMTTranslatorFree(t); };
    traceOn();
    kvnErrorClear();  // the request starts clean: its failure is the one reported
    int32_t count = 0;
    DPMTLanguage* languages = dpMTGetLanguages(t, &count);
    KVN_ON_EXIT { free(languages); };
    EzxmlNode* list = nullptr;
    {
        KVNErrorKeeper kept;  // the service's failure stays the one reported
        if (tsAddTextElement(ctx->textArena, result, "Languages", "", &list)) {
            kept.dismiss();
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, kTagFailed, "Languages");
        }
    }
    if (!languages) return kvnErrorCode();
    for (int32_t i = 0; i < count; i++) {
        // A code that is no element name would break the result document.
        if (!elementNameOk(languages[i].code)) continue;
        if (int rc = addLanguage(ctx, list, languages[i])) return rc;
    }
    return 0;
}
