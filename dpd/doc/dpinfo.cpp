// The Info dictionary: found through the trailer or made, its texts read
// and stored, filled for a new document and updated for a save.
#include "dpd/doc/dpinfo.h"
#include "dpd/syntax/dpentry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"

namespace {

// The Info dictionary the trailer names, without making one.
// A file feed read to its end is reopened before more of the file is used.
void reopenIfAtEnd(DPDOC* doc) {
    if (!doc->fileStream) return;
    DPFeed* feed = dpStreamGetSourceFeed(doc->fileStream);
    if (feed && dpFeedEOF(feed)) dpStreamReset(doc->fileStream);
}

ichar* wideCopy(const char* text) {
    ichar* w = istrdupc(text);
    if (!w) KVN_ERROR(KVN_ERR_NO_MEMORY, "dpDocGetiInfoStr");
    return w;
}

// An entry's text as the string copy reads it (UTF-16 after a byte-order
// mark, else one character per byte), except that a character 0 does not end
// it: zeros at the end (a terminator some writers store) are dropped, and one
// inside becomes U+FFFD, so the text around it is kept.
ichar* infoText(const DPSTRING* s) {
    const uint8_t* b = s->bytes;
    uint64_t len = s->length > uint64_t(INT32_MAX - 1) ? uint64_t(INT32_MAX - 1) : s->length;
    bool wide = len >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
    auto* text = static_cast<ichar*>(kvnMalloc((size_t(len) + 1) * sizeof(ichar), "istrdupc"));
    if (!text) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpDocGetiInfoStr");
        return nullptr;
    }
    size_t n = 0;
    if (wide) {
        bool big = b[0] == 0xFE;
        for (uint64_t i = 2; i < len; i += 2) {
            unsigned first = b[i], second = i + 1 < len ? b[i + 1] : 0;
            text[n++] = static_cast<ichar>(big ? (first << 8) | second : (second << 8) | first);
        }
    } else {
        for (uint64_t i = 0; i < len; i++) text[n++] = b[i];
    }
    while (n && !text[n - 1]) n--;
    for (size_t i = 0; i < n; i++)
        if (!text[i]) text[i] = 0xFFFD;
    text[n] = 0;
    return text;
}

// The producer text: the application's name and version when they are set.
void producerText(char* out, size_t size) {
    const char* name = dpGetAppName();
    const char* version = dpGetAppVersion();
    snprintf(out, size, "%s%s%s", *name ? name : "ZadevOdediz", *version ? " " : "", version);
}

// The application's name in parentheses added to Creator, unless Creator
// already names it (or names Tarvo).
int updateCreator(DPDict* info) {
    std::string mark = std::string("(") + dpGetAppName() + ")";
    DPObj* creator = dpDictValue(info, "Creator");
    if (!creator || creator->type != DP_STRING || !creator->u.str)
        return dpDictPutBytesOwnArena(info, "Creator", mark.data(), mark.size());
    const DPSTRING* s = creator->u.str;
    if (dpStringFind(s, "Tarvo") >= 0) return 0;
    const uint8_t* b = s->bytes;
    bool wide = s->length >= 2 && ((b[0] == 0xfe && b[1] == 0xff) || (b[0] == 0xff && b[1] == 0xfe));
    if (!wide) {
        std::string text(reinterpret_cast<const char*>(b), size_t(s->length));
        if (text.find(mark) != std::string::npos) return 0;
        text += mark;
        return dpDictPutBytesOwnArena(info, "Creator", text.data(), text.size());
    }
    ichar* old = dpString2ichar(s);
    if (!old) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    std::u16string text(old);
    free(old);
    std::u16string wideMark(mark.begin(), mark.end());
    if (text.find(wideMark) != std::u16string::npos) return 0;
    text += wideMark;
    return dpDictPutStringObj(info, "Creator", dpStringCreateFromIChar(info->arena, text.data(), text.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Finding or making it

int dpDocCreateInfo(DPDOC* doc) {
    if (!doc || !doc->xref) return 0;
    DPDict* info = dpDictCreateIndirect(doc);
    if (!info) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj ref;
    dpObjSetRef(dpDictGetId(info), &ref);
    if (int rc = dpDictPutValue(doc->catalogue, "Info", &ref)) return rc;
    doc->xref->infoId = dpDictGetId(info);
    return 0;
}

DPDict* dpDocFindInfo(DPDOC* doc) {
    DPObjId id = doc ? dpDocGetInfoId(doc) : 0;
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    return dpObjAsDict(v);
}

DPObj* dpDocGetInfoDict(DPDOC* doc) {
    if (!doc) return nullptr;
    DPObjId id = dpDocGetInfoId(doc);
    DPObj* v = id ? dpDocGetObj(doc, id) : nullptr;
    if (v && v->type == DP_DICT) return v;
    reopenIfAtEnd(doc);
    if (dpDocCreateInfo(doc)) return nullptr;
    id = dpDocGetInfoId(doc);
    return id ? dpDocGetObj(doc, id) : nullptr;
}

DPDict* szInfoDict(DPDOC* doc) {
    DPObj* v = dpDocGetInfoDict(doc);
    return dpObjAsDict(v);
}

// ---------------------------------------------------------------------------
// Texts

ichar* dpDocGetiInfoStr(DPDOC* doc, const char* key) {
    if (!doc || !key) return nullptr;
    DPDict* info = dpDocFindInfo(doc);
    if (!info) {
        reopenIfAtEnd(doc);
        return wideCopy("(Unknown)");
    }
    DPObj* v = dpDictValue(info, key);
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    // A string written in hexadecimal was decoded when it was read (its hex
    // flag says so); its bytes, like those of any other string, follow the
    // string rules. Text that merely looks like "<...>" stays as it is.
    return infoText(v->u.str);
}

int dpDocSetInfoStr(DPDOC* doc, const char* key, const char* text) {
    if (!doc) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Unable to add to info dict");
    if (!key || !text) return 0;
    DPObj* info = dpDocGetInfoDict(doc);
    if (!info) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    std::unique_ptr<ichar, decltype(&free)> wide(utf8toistrAlloc(text), &free);
    if (!wide) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpDictPutIStr(info->u.dict, key, wide.get());
}

int dpDictPutStr(DPDict* dict, const char* key, const char* bytes) {
    if (!dict || !key || !bytes) return 0;
    return dpDictPutBytes(dict, key, bytes, strlen(bytes));
}

int dpDictPutIStr(DPDict* dict, const char* key, const ichar* text) {
    if (!dict || !key || !text) return 0;
    return dpDictPutStringObj(dict, key,
                              dpStringCreateFromIStr(dpDictStringArena(dict), text, uint64_t(istrlen(text))));
}

// ---------------------------------------------------------------------------
// New documents and saves

int dpDocFillNewInfo(DPDict* info) {
    char producer[128];
    producerText(producer, sizeof producer);
    if (int rc = dpDictPutStr(info, "Producer", producer)) return rc;
    return dpDictSetCreationDate(info);
}

int updateInfo(DPDOC* doc) {
    kvnErrorClear();  // the save's Info update starts clean
    DPDict* info = szInfoDict(doc);
    if (!info) return kvnErrorCode();
    if (int rc = dpDictSetModDate(info)) return rc;
    const char* texts[3][2] = {{"KVNAppVersion", dpGetAppVersion()},
                               {"KVNAppName", dpGetAppName()},
                               {"KVNAppPlatform", dpGetAppPlatform()}};
    for (auto& t : texts)
        if (int rc = dpDictPutBytesOwnArena(info, t[0], t[1], strlen(t[1]))) return rc;
    return updateCreator(info);
}
