// The XMP metadata packet of a PDF/A file: built from the Info dictionary
// (whose texts and dates are repaired where the packet needs it, so that the
// two agree, as a validator demands) and attached to the catalogue as an
// unfiltered Metadata stream.
#include "dpd/write/dppdfa.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"
#include "global/xml/ezxml.h"

namespace {

using CText = std::unique_ptr<char, decltype(&free)>;

// The date text read from Info is cut here, as the reader's work buffer
// would cut it anyway.
constexpr size_t kDateTextMost = 511;

// Units dropped from Info texts: the C0 controls and the few C1 codes the
// packet has always dropped, and what XML 1.0 cannot hold at all (U+FFFE,
// U+FFFF, a surrogate without its partner), which would make the packet
// unreadable.
bool dropped(const ichar* text, size_t i) {
    ichar c = text[i];
    if (c < 0x20 || c == 0x89 || c == 0x8A || c == 0x9D || c == 0x9F || c == 0xFFFE || c == 0xFFFF)
        return true;
    if (c >= 0xD800 && c <= 0xDBFF) return !(text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF);
    if (c >= 0xDC00 && c <= 0xDFFF)
        return !(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF);
    return false;
}

// The stored string under the key, when the entry is one.
const DPSTRING* infoString(DPDOC* doc, const char* key) {
    DPObj* v = dpDictValue(dpDocFindInfo(doc), key);
    return v && v->type == DP_STRING ? v->u.str : nullptr;
}

// The Info entry a date is read from; none when there is no such entry.
DPObj* dateEntry(DPDOC* doc, const char* key) {
    DPDict* info = dpDocFindInfo(doc);
    DPObj* value = info && key ? dpDictValue(info, key) : nullptr;
    return value && value->type != DP_NULL ? value : nullptr;
}

bool hasByteOrderMark(const DPSTRING* s) {
    const uint8_t* b = s->bytes;
    return s->length >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
}

// An Info text as readers of the file see it: a string without a byte-order
// mark is PDFDocEncoding, whose codes 0x18-0x1F and 0x80-0xA0 are not the
// Latin-1 characters the plain text reader gives. `hasZero` tells that the
// stored string holds a code 0, which the reader does not keep as it is.
ichar* infoTextOf(DPDOC* doc, const char* key, bool* hasZero) {
    *hasZero = false;
    ichar* text = dpDocGetiInfoStr(doc, key);
    const DPSTRING* s = text ? infoString(doc, key) : nullptr;
    if (!s) return text;
    bool wide = hasByteOrderMark(s);
    if (!wide)
        for (ichar* p = text; *p; p++) *p = *p < 256 ? dpPDFDocToUnicode(uint8_t(*p)) : *p;
    for (uint64_t i = wide ? 2 : 0; i < s->length; i += wide ? 2 : 1)
        if (!s->bytes[i] && (!wide || i + 1 >= s->length || !s->bytes[i + 1])) *hasZero = true;
    return text;
}

// ---------------------------------------------------------------------------
// Dates

// A PDF date split into what the packet shows.
struct InfoDate {
    int year, month, day, hour, minute, second;
    char zone;  // 0 (none written), 'Z', '+' or '-'
    int zoneHours, zoneMinutes;
    size_t timeEnd;  // where the text's zone starts
};

int digits(const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The signed zone at the start of `zone`: "+hh", then optionally "'", "mm",
// "'" and a stray "Z"; false for anything else, and for offsets beyond the
// 18 hours that readers of XMP dates take.
bool readZone(const std::string& zone, InfoDate* d) {
    d->zone = zone[0];
    d->zoneHours = digits(zone, 1, 2);
    if (d->zoneHours < 0 || d->zoneHours > 18) return false;
    size_t i = 3;
    if (i < zone.size() && zone[i] == '\'') i++;
    if (int m = digits(zone, i, 2); m >= 0) {
        if (m > 59) return false;
        d->zoneMinutes = m;
        i += 2;
        if (i < zone.size() && zone[i] == '\'') i++;
    }
    if (i < zone.size() && zone[i] == 'Z') i++;
    return i == zone.size();
}

// Splits the text of a date; false when it cannot be shown in the packet as
// the same instant: not a date the engine's reader takes, fields out of
// range, or a zone that is no zone. Control bytes after the time are dropped
// from `text`.
bool readInfoDate(std::string* text, InfoDate* d) {
    char work[200];
    if (pdfDateParse(nullptr, text->c_str(), work) != 0) return false;
    size_t at = text->compare(0, 2, "D:") == 0 ? 2 : 0;
    const std::string& s = *text;
    *d = InfoDate{};
    int* fields[] = {&d->year, &d->month, &d->day, &d->hour, &d->minute, &d->second};
    for (size_t i = 0; i < 6; i++) *fields[i] = digits(s, at + (i ? 2 + 2 * i : 0), i ? 2 : 4);
    d->timeEnd = at + 14;
    if (d->year < 1 || d->month < 1 || d->month > 12 || d->day < 1 ||
        d->day > daysInMonth(d->year, d->month) || d->hour > 23 || d->minute > 59 || d->second > 59)
        return false;
    std::string rest;
    for (size_t i = at + 14; i < s.size(); i++)
        if (uint8_t(s[i]) >= 0x20 && s[i] != 0x7F) rest += s[i];
    text->resize(at + 14);
    *text += rest;
    if (rest.empty()) return true;
    size_t plus = rest.find('+'), minus = rest.find('-');
    if (plus != std::string::npos && minus != std::string::npos) return false;
    if (plus == 0 || minus == 0) return readZone(rest, d);
    // "Z" alone, or with the zero offset some writers put after it.
    if (rest[0] != 'Z' || rest.find_first_not_of("0123456789'", 1) != std::string::npos)
        return false;
    d->zone = 'Z';
    return true;
}

// The date as the packet shows it.
std::string xmpDate(const InfoDate& d) {
    char out[64];
    int n = snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day,
                     d.hour, d.minute, d.second);
    if (d.zone == '+' || d.zone == '-')
        snprintf(out + n, sizeof out - size_t(n), "%c%02d:%02d", d.zone, d.zoneHours,
                 d.zoneMinutes);
    else
        snprintf(out + n, sizeof out - size_t(n), "Z");
    return out;
}

// The Info date text: ASCII; any other unit makes it unreadable.
std::string dateText(const ichar* wide) {
    std::string text;
    for (const ichar* p = wide; *p && text.size() < kDateTextMost; p++)
        text += *p < 0x80 ? char(*p) : '?';
    return text;
}

int storeDate(DPDOC* doc, const char* key, const std::string& text) {
    return dpDictPutBytes(dpDocFindInfo(doc), key, text.data(), text.size());
}

// ---------------------------------------------------------------------------
// The packet

// Appends lines to the packet buffer; the first failure is kept.
struct Packet {
    KVNBuff* buffer;
    int rc = 0;

    void add(const char* text) {
        if (!rc) rc = kvnBufferAddString(buffer, text);
    }
    // One line: indent, parts, line feed.
    void line(const char* indent, std::initializer_list<const char*> parts) {
        add(indent);
        for (const char* part : parts) add(part);
        add("\n");
    }
    // A list of one item: the element, the list, the item holding the text.
    void list(const char* element, const char* kind, const char* item, const char* text) {
        std::string open = std::string("<") + element + ">";
        std::string close = std::string("</") + element + ">";
        std::string kindOpen = std::string("<rdf:") + kind + ">";
        std::string kindClose = std::string("</rdf:") + kind + ">";
        line("         ", {open.c_str()});
        line("            ", {kindOpen.c_str()});
        line("               ", {item, text, "</rdf:li>"});
        line("            ", {kindClose.c_str()});
        line("         ", {close.c_str()});
    }
};

// The Info texts the packet shows, in the order of the list below.
enum { kAuthor, kSubject, kTitle, kCreator, kProducer, kKeywords, kTextCount };
const char* const kTextKeys[kTextCount] = {"Author",  "Subject",  "Title",
                                           "Creator", "Producer", "Keywords"};

void buildPacket(Packet* p, char* const* texts, const char* created, const char* modified) {
    p->line("", {"<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"});
    p->line("",
            {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 4.2.1-c041 52.342996, "
             "2008/05/07-20:48:00        \">"});
    p->line("   ", {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"});
    p->line("      ", {"<rdf:Description rdf:about=\"\""});
    p->line("\t        ", {"xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"});
    p->line("\t     ", {"<dc:format>application/pdf</dc:format>"});
    if (texts[kAuthor]) p->list("dc:creator", "Seq", "<rdf:li>", texts[kAuthor]);
    const char* alternative = "<rdf:li xml:lang=\"x-default\">";
    if (texts[kSubject]) p->list("dc:description", "Alt", alternative, texts[kSubject]);
    if (texts[kTitle]) p->list("dc:title", "Alt", alternative, texts[kTitle]);
    p->line("      ", {"</rdf:Description>"});
    if (created || modified || texts[kCreator]) {
        p->line("      ", {"<rdf:Description rdf:about=\"\""});
        p->line("            ", {"xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"});
        if (created) p->line("         ", {"<xmp:CreateDate>", created, "</xmp:CreateDate>"});
        if (modified) p->line("         ", {"<xmp:ModifyDate>", modified, "</xmp:ModifyDate>"});
        if (texts[kCreator])
            p->line("         ", {"<xmp:CreatorTool>", texts[kCreator], "</xmp:CreatorTool>"});
        p->line("      ", {"</rdf:Description>"});
    }
    if (texts[kProducer] || texts[kKeywords]) {
        p->line("    ", {"<rdf:Description rdf:about=\"\""});
        p->line("            ", {"xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"});
        if (texts[kProducer])
            p->line("         ", {"<pdf:Producer>", texts[kProducer], "</pdf:Producer>"});
        if (texts[kKeywords])
            p->line("         ", {"<pdf:Keywords>", texts[kKeywords], "</pdf:Keywords>"});
        p->line("       ", {"</rdf:Description>"});
    }
    p->line("      ", {"<rdf:Description rdf:about=\"\""});
    p->line("            ", {"xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"});
    p->line("         ", {"<pdfaid:part>1</pdfaid:part>"});
    p->line("         ", {"<pdfaid:conformance>B</pdfaid:conformance>"});
    p->line("      ", {"</rdf:Description>"});
    p->line("   ", {"</rdf:RDF>"});
    p->line("", {"</x:xmpmeta>"});
    p->line("", {"<?xpacket end=\"w\"?>"});
}

// The packet as the document's unfiltered Metadata stream, read from a
// temporary file of the document; its object id, or 0 on failure.
DPObjId addMetadataStream(DPDOC* doc, const void* bytes, uint64_t length) {
    if (length > uint64_t(INT32_MAX)) {
        KVN_ERROR(KVN_ERR_LIMIT, "dpDocAddPDFAMetaData: packet of %llu bytes",
                  (unsigned long long)length);
        return 0;
    }
    char path[KVN_PATH_SIZE];
    if (int rc = dpDocWriteTempFile(doc, bytes, size_t(length), path)) {
        if (rc == KVN_ERR_CREATE_FAILED) {
            int system = errno;
            KVN_ERROR(KVN_ERR_OPEN_FAILED, "dpDocAddPDFAMetaData: %s", strerror(system));
        }
        return 0;
    }
    DPStream* s = dpStreamCreate(doc, doc->arena);
    DPDict* dict = s ? dpDictCreate(doc) : nullptr;
    if (!dict) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return 0;
    }
    dpStreamSetDict(s, dict);
    if (dpDictPutNameStr(dict, "Type", "Metadata") || dpDictPutNameStr(dict, "Subtype", "XML") ||
        dpDictPutInt(dict, "Length", int32_t(length)))
        return 0;
    DPFeed* feed = dpFileFeedCreate(path, 0, int64_t(length));
    if (!feed) {
        kvnErrorOr(KVN_ERR_OPEN_FAILED);
        return 0;
    }
    dpStreamSetFeed(s, feed);
    s->offset = 0;
    s->length = length;
    dpStreamSetMarked(s, 1);
    if (dpStreamMakeIndirect(doc, s)) {
        dpStreamFreeFeeds(s);
        return 0;
    }
    return dpStreamGetId(s);
}

}  // namespace

char* escapeApersandsInString(DPDOC* doc, const char* key, const ichar* text) {
    if (!text) return nullptr;
    size_t n = size_t(istrlen(text));
    auto* kept = static_cast<ichar*>(kvnMalloc((n + 1) * sizeof(ichar), "escapeApersandsInString"));
    if (!kept) return nullptr;
    KVN_ON_EXIT { free(kept); };
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        if (!dropped(text, i)) kept[k++] = text[i];
    kept[k] = 0;
    CText utf8(istrtoUTF8Alloc(kept), &free);
    if (!utf8) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    // Info keeps the repaired text too, so that it says what the packet says.
    if (k < n && key && dpDictPutIStr(dpDocFindInfo(doc), key, kept)) return nullptr;
    return ezxml_encode_text(utf8.get(), strlen(utf8.get()));
}

char* infoDateToXMPDate(DPDOC* doc, const char* key) {
    DPObj* value = dateEntry(doc, key);
    if (!value) return nullptr;
    std::string text;
    if (value->type == DP_STRING) {
        std::unique_ptr<ichar, decltype(&free)> wide(dpDocGetiInfoStr(doc, key), &free);
        if (!wide) return nullptr;
        text = dateText(wide.get());
    }
    const std::string original = text;
    InfoDate d;
    if (!readInfoDate(&text, &d)) {
        // What cannot be shown as the same instant in both places is
        // replaced in both by the current date.
        text = pdfDateNow();
        if (!readInfoDate(&text, &d)) {
            KVN_ERROR(KVN_ERR_INTERNAL, "infoDateToXMPDate: current date '%s'", text.c_str());
            return nullptr;
        }
    } else {
        // The zone in the one form that reads back as the packet's instant:
        // no zone means UTC, and what follows a "Z" or a zone ("Z00'00'",
        // "+01'30'Z") confuses readers that compare the two.
        char zone[16] = "Z";
        if (d.zone == '+' || d.zone == '-')
            snprintf(zone, sizeof zone, "%c%02d'%02d'", d.zone, d.zoneHours, d.zoneMinutes);
        std::string written = text.substr(d.timeEnd);
        if (d.zone == 0 || written.find('Z') != std::string::npos)
            text = text.substr(0, d.timeEnd) + zone;
    }
    if (text != original || value->type != DP_STRING)
        if (storeDate(doc, key, text)) return nullptr;
    std::string out = xmpDate(d);
    char* result = strdup(out.c_str());
    if (!result) KVN_ERROR(KVN_ERR_NO_MEMORY, "infoDateToXMPDate");
    return result;
}

int dpDocAddPDFAMetaData(DPDOC* doc) {
    if (!doc || !doc->catalogue) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpDocAddPDFAMetaData");
    KVNProgress* progress = dpGetProgress();
    kvnProgressMessage(progress, 1, "%s", "adding PDF/A metadata to document");

    char* texts[kTextCount] = {};
    KVN_ON_EXIT {
        for (char* t : texts) free(t);
    };
    bool withoutInfo = !dpDocFindInfo(doc);
    for (int i = 0; i < kTextCount; i++) {
        bool hasZero = false;
        std::unique_ptr<ichar, decltype(&free)> wide(infoTextOf(doc, kTextKeys[i], &hasZero),
                                                     &free);
        if (!wide) {
            if (withoutInfo || infoString(doc, kTextKeys[i])) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            continue;
        }
        // A code 0 inside reads as U+FFFD: Info is made to say so as well.
        if (hasZero && dpDictPutIStr(dpDocFindInfo(doc), kTextKeys[i], wide.get()))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        texts[i] = escapeApersandsInString(doc, kTextKeys[i], wide.get());
        if (!texts[i]) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    CText created(infoDateToXMPDate(doc, "CreationDate"), &free);
    if (!created && dateEntry(doc, "CreationDate")) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    CText modified(infoDateToXMPDate(doc, "ModDate"), &free);
    if (!modified && dateEntry(doc, "ModDate")) return kvnErrorOr(KVN_ERR_NO_MEMORY);

    KVNOwned<KVNBuff, kvnBufferFree> buffer(kvnBufferCreateX());
    if (!buffer) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    Packet packet{buffer.get()};
    buildPacket(&packet, texts, created.get(), modified.get());
    if (packet.rc) return packet.rc;

    DPObjId id =
        addMetadataStream(doc, kvnBufferGetData(buffer.get()), kvnBufferGetLength(buffer.get()));
    if (!id) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    if (int rc = dpDictPutRef(doc->catalogue, "Metadata", id)) return rc;
    kvnProgressMessage(progress, 1, "%s", "");
    return 0;
}
