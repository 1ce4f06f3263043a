// Link and bookmark macros: TARGET, HYPERDEST with IFHYPERDEST,
// BOOKMARK_TITLE, PAGEREF, NESTING, URL with RTF_URL. They print the link
// state the link and bookmark writers keep in the active document.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/xml/srep_basic.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"

using namespace kvnmacros;

namespace {

// Room PAGEREF keeps for its number, without and with its argument.
constexpr ptrdiff_t kPageRefRoom = 10;
constexpr ptrdiff_t kPageRefArgRoom = 11;

// The URL set's record: whether the name just matched was RTF_URL.
struct UrlData {
    uint8_t rtf;
    Runway* runway;
};

KVNDoc* activeDoc(void* data) { return kvnRunwayGetDoc(static_cast<Runway*>(data)); }

int targetMatch(const ichar* name, void*) { return nameIs(name, "TARGET"); }

int targetExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckDocScope(static_cast<Runway*>(data), "TARGET")) return rc;
    const KVNDoc* doc = activeDoc(data);
    char text[32];
    snprintf(text, sizeof text, doc->articleMode ? "article_%02d" : "t%d",
             doc->currentTargetNumber);
    return putC(out, end, text, "Target macro");
}

// HYPERDEST and IFHYPERDEST behave alike; each is its own set so that an
// error names the macro that was used.
constexpr const char* kHyperDestNames[] = {"HYPERDEST", "IFHYPERDEST"};

template <int which>
int hyperDestMatch(const ichar* name, void*) {
    return nameIs(name, kHyperDestNames[which]);
}

template <int which>
int hyperDestExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckDocScope(static_cast<Runway*>(data), kHyperDestNames[which])) return rc;
    const KVNDoc* doc = activeDoc(data);
    if (doc->pendingDestNumber == -1) return put(out, end, nullptr, 0, "hyperDest macro");
    char text[32];
    snprintf(text, sizeof text, "t%d", doc->pendingDestNumber);
    return putC(out, end, text, "hyperDest macro");
}

template <int which>
int hyperDestExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (int rc = macroCheckDocScope(static_cast<Runway*>(data), kHyperDestNames[which])) return rc;
    if (argc > 1) return KVN_FAIL(KVN_ERR_SYNTAX, "IFHYPERDEST requires 1 arg only");
    KVNDoc* doc = activeDoc(data);
    if (doc->pendingDestNumber == -1) return put(out, end, nullptr, 0, "HyperDest macro");
    if (int rc = put(out, end, argv[0], istrlen(argv[0]), "HyperDest macro")) return rc;
    // Written once: the destination is no longer pending.
    doc->pendingDestNumber = -1;
    return 0;
}

int titleMatch(const ichar* name, void*) { return nameIs(name, "BOOKMARK_TITLE"); }

int titleExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckDocScope(static_cast<Runway*>(data), "BOOKMARK_TITLE")) return rc;
    const ichar* title = activeDoc(data)->currentBookmarkTitle;
    const int n = title ? istrlen(title) : 0;
    return put(out, end, title, n, "BOOKMARK_TITLE macro");
}

int pageRefMatch(const ichar* name, void*) { return nameIs(name, "PAGEREF"); }

int pageRefWrite(ichar** out, ichar* end, int64_t offset, ptrdiff_t room, const char* message,
                 void* data) {
    if (end - *out < room) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", message);
    char text[32];
    snprintf(text, sizeof text, "%02lld",
             static_cast<long long>(activeDoc(data)->currentTargetPage) + 1 + offset);
    return putC(out, end, text, message);
}

int pageRefExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckDocScope(static_cast<Runway*>(data), "PAGEREF")) return rc;
    return pageRefWrite(out, end, 0, kPageRefRoom, "PAGEREF macro", data);
}

int pageRefExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (int rc = macroCheckDocScope(static_cast<Runway*>(data), "PAGEREF")) return rc;
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for PAGEREF macro");
    const std::string arg = argText(argv[0], 20);
    // Clamped, so that no argument overflows the sum.
    long n = strtol(arg.c_str(), nullptr, 10);
    n = std::max<long>(std::min<long>(n, INT32_MAX), INT32_MIN);
    return pageRefWrite(out, end, n, kPageRefArgRoom, "PAGEREF", data);
}

int urlMatch(const ichar* name, void* data) {
    const bool rtf = nameIs(name, "RTF_URL");
    if (!rtf && !nameIs(name, "URL")) return 0;
    // Set for each name matched: a scan that matched RTF_URL without
    // expanding it must not turn the next URL into RTF.
    static_cast<UrlData*>(data)->rtf = rtf ? 1 : 0;
    return 1;
}

int urlExpand(ichar** out, ichar* end, void* data) {
    auto* record = static_cast<UrlData*>(data);
    const bool rtf = record->rtf != 0;
    record->rtf = 0;
    const char* name = rtf ? "RTF_URL" : "URL";
    if (int rc = macroCheckDocScope(record->runway, name)) return rc;
    const char* link = kvnRunwayGetDoc(record->runway)->currentLinkText;
    std::basic_string<ichar> text;
    for (const char* p = link ? link : ""; *p; p++) {
        // Each byte is one character; what ends an attribute is encoded.
        const ichar c = ichar(uint8_t(*p));
        if (rtf && c == '\\')
            text.append(4, ichar('\\'));
        else if (rtf && (c == '{' || c == '}'))
            text.append({ichar('\\'), c});
        else if (!rtf && c == '&')
            // A query's "&" stays a separator for the reader, but a bare "&"
            // is not well formed in an XML or HTML attribute.
            text.append({ichar('&'), ichar('a'), ichar('m'), ichar('p'), ichar(';')});
        else
            appendAttributeSafe(&text, c);
    }
    return put(out, end, text.data(), int(text.size()), rtf ? "RTF_URL" : "Target URL macro");
}

}  // namespace

int registerBookmarkMacros(Runway* runway) {
    registerSet(runway, targetMatch, targetExpand, nullptr, runway, 0, 0);
    registerSet(runway, hyperDestMatch<0>, hyperDestExpand<0>, hyperDestExpandArgs<0>, runway, 0,
                0);
    registerSet(runway, hyperDestMatch<1>, hyperDestExpand<1>, hyperDestExpandArgs<1>, runway, 0,
                0);
    registerSet(runway, titleMatch, titleExpand, nullptr, runway, 0, 0);
    registerSet(runway, pageRefMatch, pageRefExpand, pageRefExpandArgs, runway, 0, 0);
    // NESTING keeps the set's own defaults: mapped, its record freed with it.
    if (KVNMacroSet* nesting = basicSrepCreate("NESTING", &runway->bookmarkNesting)) {
        if (srepRegister(runway->macros, nesting) != 0) {
            nesting->freeFn(nesting->data);
            free(nesting);
        }
    }
    auto* record = static_cast<UrlData*>(kvnMalloc(sizeof(UrlData), "URL Data"));
    if (!record) return 0;
    *record = UrlData{0, runway};
    int rc = registerSet(runway, urlMatch, urlExpand, nullptr, record, 0, 1);
    if (rc) free(record);
    return rc;
}
