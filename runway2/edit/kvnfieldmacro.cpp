// Header and footer field texts.
#include "runway2/edit/kvnfieldmacro.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/edit/dpheader.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_num.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfind.h"
#include "runway2/edit/kvnreplace.h"
#include "runway2/edit/kvnstamp.h"

namespace {

constexpr int32_t kMaxBatesDigits = 20;
constexpr int32_t kMaxRoman = 3999999;

// A new ichar copy of the ASCII text (tag given).
ichar* asciiToText(const std::string& text, const char* tag) {
    auto* out = static_cast<ichar*>(kvnMalloc((text.size() + 1) * sizeof(ichar), tag));
    if (!out) return nullptr;
    for (size_t i = 0; i < text.size(); i++) out[i] = ichar(static_cast<unsigned char>(text[i]));
    out[text.size()] = 0;
    return out;
}

// The units of a fixed-size text of the record, up to its terminator.
size_t fixedLength(const ichar* text) {
    size_t n = 0;
    while (n < DP_HEADER_TEXT_SIZE && text[n]) n++;
    return n;
}

// The number in the page-number format: Roman only where it has numerals.
std::string numeral(int64_t n, int32_t format) {
    if ((format == 1 || format == 2) && n >= 1 && n <= kMaxRoman) {
        char buf[64];
        if (const char* r = toRoman(int32_t(n), buf, sizeof buf)) {
            std::string s(r);
            // toRoman writes lower case.
            if (format == 2)
                for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
            return s;
        }
    }
    return std::to_string(n);
}

// The page-number format with the numeral in place of its one integer
// conversion ("%d" or "%i" with the flags "-" and "0" and a width; "+",
// " " and "#" are passed over), or the numeral alone when the format is
// anything else: the format comes from outside and is never handed to
// printf.
std::u16string applyPageFormat(const ichar* format, const std::string& number) {
    const std::u16string digits(number.begin(), number.end());
    if (!format) return digits;
    const size_t n = fixedLength(format);
    std::u16string out;
    int conversions = 0;
    for (size_t i = 0; i < n; i++) {
        if (format[i] != u'%') {
            out.push_back(char16_t(format[i]));
            continue;
        }
        if (i + 1 < n && format[i + 1] == u'%') {
            out.push_back(u'%');
            i++;
            continue;
        }
        bool left = false, zeros = false;
        size_t j = i + 1;
        for (; j < n && (format[j] == u'-' || format[j] == u'0' || format[j] == u'+' ||
                         format[j] == u' ' || format[j] == u'#');
             j++) {
            left = left || format[j] == u'-';
            zeros = zeros || format[j] == u'0';
        }
        size_t width = 0;
        for (; j < n && format[j] >= u'0' && format[j] <= u'9'; j++)
            width = std::min<size_t>(width * 10 + size_t(format[j] - u'0'), 64);
        if (j >= n || (format[j] != u'd' && format[j] != u'i')) return digits;
        std::u16string field = digits;
        if (field.size() < width) {
            const size_t pad = width - field.size();
            if (left)
                field.append(pad, u' ');
            else
                field.insert(0, pad, zeros ? u'0' : u' ');
        }
        out += field;
        conversions++;
        i = j;
    }
    return conversions == 1 ? out : digits;
}

// Marks the page's stamp as changed and keeps the characters for the
// font subset. False when the buffer cannot grow (4 recorded).
bool noteText(DPHeaderInfo* settings, const ichar* text) {
    if (!settings) return true;
    settings->fieldsChanged = 1;
    return !settings->usedChars || kvnBufferAddIString(settings->usedChars, text) == 0;
}

// A new text of the units, noted in the settings; none with 4.
ichar* madeText(DPHeaderInfo* settings, const std::u16string& text, const char* tag) {
    auto* out = static_cast<ichar*>(kvnMalloc((text.size() + 1) * sizeof(ichar), tag));
    if (!out) return nullptr;
    memcpy(out, text.data(), text.size() * sizeof(ichar));
    out[text.size()] = 0;
    if (!noteText(settings, out)) {
        free(out);
        return nullptr;
    }
    return out;
}

// The field style's integer entry, or 0.
int32_t fieldInt(DPDict* field, const char* key) {
    DPObj* v = dpDictValue(field, key);
    return v && v->type == DP_INT ? dpObjGetInt(v) : 0;
}

// The field style's name entry, or none.
const DPName* fieldName(DPDict* field, const char* key) {
    DPObj* v = dpDictValue(field, key);
    return v && v->type == DP_NAME ? v->u.name : nullptr;
}

// The text of the field's callout name, or none (nothing changes) when it
// is not handled or no text can be made.
ichar* textFor(const char* callout, DPTLSelection* match, DPDict* field, DPHeaderInfo* settings) {
    if (strcmp(callout, "PageNum") == 0) {
        const int32_t value = match->tline ? dpTLGetPageNum(match->tline) + 1 : 1;
        return fieldMacroNumberText(value, fieldInt(field, "PageNumFormat"),
                                    fieldInt(field, "PageNumOffset"), settings);
    }
    if (strcmp(callout, "Bates Macro") == 0) return kvnFieldMacroGenBatesNumber(settings);
    if (strcmp(callout, "Date Macro") == 0)
        return settings ? fieldMacroDateText(settings, int64_t(time(nullptr))) : nullptr;
    if (strcmp(callout, "Page Count Macro") == 0) {
        DPPage* page = match->tline ? dpTLGetPage(match->tline) : nullptr;
        if (!page || !page->doc) return nullptr;
        // The stamping's scratch page is not counted.
        return fieldMacroCountText(int64_t(page->doc->pageCount) - 1, settings);
    }
    if (strcmp(callout, "Doc Count Macro") == 0)
        return fieldMacroCountText(hfGetDocCount(), settings);
    if (strcmp(callout, "Doc Num Macro") == 0)
        return fieldMacroCountText(hfGetDocNumber(), settings);
    return nullptr;
}

}  // namespace

ichar* fieldMacroNumberText(int32_t value, int32_t format, int32_t offset, DPHeaderInfo* settings) {
    if (!settings) {
        const std::string n = numeral(int64_t(value) + offset, format);
        return asciiToText(n, "fieldMacroNumberText");
    }
    const std::string n = numeral(int64_t(settings->currentPage) + offset, format);
    return madeText(settings, applyPageFormat(settings->pageNumFormat, n), "fieldMacroNumberText");
}

ichar* fieldMacroCountText(int64_t count, DPHeaderInfo* settings) {
    const std::string n = std::to_string(count);
    return madeText(settings, std::u16string(n.begin(), n.end()), "fieldMacroCountText");
}

ichar* fieldMacroDateText(DPHeaderInfo* settings, int64_t when) {
    if (!settings) return nullptr;
    // The format is at most 100 characters, terminated or not.
    const std::string format(settings->dateFormat,
                             strnlen(settings->dateFormat, sizeof settings->dateFormat));
    if (format.empty()) return nullptr;
    const time_t t = time_t(when);
    struct tm local {};
    if (!localtime_r(&t, &local)) return nullptr;
    char buf[DP_HEADER_TEXT_SIZE + 1];
    const size_t n = strftime(buf, sizeof buf, format.c_str(), &local);
    if (n == 0) return nullptr;  // too long, or a format that makes nothing
    ichar* text = utf8toistrAlloc(buf);
    if (text && !noteText(settings, text)) {
        free(text);
        return nullptr;
    }
    return text;
}

ichar* kvnFieldMacroGenBatesNumber(DPHeaderInfo* settings) {
    if (!settings) return nullptr;
    int32_t digits = settings->batesDigits;
    if (digits < 0) digits = 0;
    if (digits > kMaxBatesDigits) digits = kMaxBatesDigits;
    char number[48];
    snprintf(number, sizeof number, "%0*" PRId64, digits, settings->batesNumber);
    std::u16string text(reinterpret_cast<const char16_t*>(settings->batesPrefix),
                        fixedLength(settings->batesPrefix));
    for (const char* p = number; *p; p++) text.push_back(char16_t(*p));
    text.append(reinterpret_cast<const char16_t*>(settings->batesSuffix),
                fixedLength(settings->batesSuffix));
    return madeText(settings, text, "kvnFieldMacroGenBatesNumber");
}

int fieldMacroCallback(DPTLSelection* match, const char*, void* user, int32_t*) {
    auto* u = static_cast<FieldMacroUser*>(user);
    if (!u || !u->info || !match) return 0;
    DPDict* field = dpTLSelectGetField(match);
    char callout[256];
    if (!field || dpDictGetStr(field, "CalloutName", callout, int(sizeof callout)) < 0) return 0;
    ichar* text = textFor(callout, match, field, u->settings);
    if (!text) return 0;
    free(u->text);
    u->text = text;
    if (const DPName* mode = fieldName(field, "ReflowMode"))
        u->info->reflowMode = dpReflowModeFromName(mode);
    if (const DPName* align = fieldName(field, "Align"))
        u->info->align = dpStyleAlignFromName(dpNameGetStr(align));
    u->info->text = text;
    return 0;
}

int fieldMacroReplaceFields(KVNDoc* doc, DPHeaderInfo* settings, int32_t flags, int32_t first,
                            int32_t last) {
    if (!doc) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "fieldMacroReplaceFields");
    FindObject* find = kvnFindCreate(doc, nullptr, 0, 0);
    KVN_ON_EXIT { kvnFindFree(find); };
    DPReplaceInfo* info = dpReplaceInfoCreate();
    KVN_ON_EXIT { dpReplaceInfoFree(info); };
    if (!find || !info) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (last < 0) last = int32_t(kvnDocGetPageCount(doc)) - 1;
    if (first < 0) first = 0;
    if (first > last) return 0;

    FieldMacroUser user{info, settings, nullptr};
    KVN_ON_EXIT { free(user.text); };
    info->textCallback = fieldMacroCallback;
    info->userData = &user;
    info->align = 0;
    info->reflowMode = 2;
    info->goAhead = (flags & KVN_FIELD_MACRO_GO_AHEAD) ? 1 : 0;
    info->text = nullptr;

    // Each field is visited once; marks left by an earlier walk would hide
    // fields from this one.
    dpDocClearFieldVisits(kvnDocGetEngineDoc(doc));
    int rc = 0;
    int32_t pageIndex = first;
    DPTLSelection* previous = nullptr;
    // Each field found holds its page while its selection points into it;
    // the holds go when the walk is done.
    std::vector<KVNPage*> held;
    KVN_ON_EXIT {
        for (KVNPage* page : held) kvnPageRelease(page);
    };
    for (;;) {
        DPTLSelection* field = kvnDocFindNextField(doc, pageIndex, previous, nullptr, 0);
        free(previous);
        previous = nullptr;
        if (!field) break;
        const int32_t at = field->tline ? dpTLGetPageNum(field->tline) : -1;
        if (KVNPage* page = at >= 0 ? kvnDocGetPage(doc, at) : nullptr) {
            held.push_back(page);  // the find's hold
            kvnPageRelease(page);
        }
        if (at < first || at > last) {
            free(field);
            break;
        }
        char callout[256];
        DPDict* style = dpTLSelectGetField(field);
        if (style && dpDictGetStr(style, "CalloutName", callout, int(sizeof callout)) >= 0) {
            info->text = nullptr;
            rc = kvnReplaceMatch(find, info, field);
            // The new text takes the place of the old one but not its field:
            // the next page's refresh needs the field again.
            if (rc == 0 && user.text && dpTLSelectIsValid(field))
                rc = dpTLSelectSetField(style, field);
            free(user.text);
            user.text = nullptr;
            info->text = nullptr;
        }
        if (rc) {
            free(field);
            break;
        }
        pageIndex = at;
        previous = field;
    }
    free(previous);
    dpDocClearFieldVisits(kvnDocGetEngineDoc(doc));
    return rc;
}
