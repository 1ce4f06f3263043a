// "Add HeaderFooter".
#include "zadevodediz/commands/tscmd_header.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpheader.h"
#include "dpd/file/dpdoc.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnstamp.h"
#include "zadevodediz/tsjob.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Stamps running headers and footers by a round trip through two temporary files. The command's
// XML is first read into one record per Header, so a bad setting ends the command before the
// document is touched. The open document is then saved to the first file, the runway stamps that
// into the second, and the stamped file is opened in its place. When stamping or opening its
// result fails, the first file is reopened instead and the failure is still returned. The records
// point at colours held in the same struct, which therefore has to outlive the stamping call.
const char kCommand[] = "Add HeaderFooter";
const char kTagMissing[] = "Unable to read xml file, <%s> tag missing for <%s>";
constexpr int kMaxHeaders = 6;

// The records, their texts freed however the command ends.
struct Headers {
    // Each record is a copy of one template and owns only the text allocated for it in
    // readSettings.
    std::vector<DPHeaderInfo> infos;
    // The records' fill and stroke point at these two, so the struct must not be copied: the
    // copy's records would still point here, and both destructors would free the same texts.
    DPColour fill{}, stroke{};
    ~Headers() {
        for (DPHeaderInfo& h : infos) dpHeaderInfoFree(&h);
    }
};

// Case is ignored, so "topleft" matches TopLeft. "Bottom" has no entry in the table because it is
// what the fallback gives, as it does for any word not listed.
int32_t positionOf(const char* word) {
    static const struct {
        const char* name;
        int32_t code;
    } kPositions[] = {{"TopLeft", DP_HEADER_TOP_LEFT},
                      {"TopRight", DP_HEADER_TOP_RIGHT},
                      {"Top", DP_HEADER_TOP_CENTRE},
                      {"BottomLeft", DP_HEADER_BOTTOM_LEFT},
                      {"BottomRight", DP_HEADER_BOTTOM_RIGHT}};
    for (const auto& p : kPositions)
        if (strcasecmp(word, p.name) == 0) return p.code;
    return DP_HEADER_BOTTOM_CENTRE;
}

// A UTF-8 text into a fixed UTF-16 field, cut to fit.
int copyText(ichar* out, const char* text, const char* name) {
    KVNOwned<ichar, free> wide(utf8toistrAlloc(text));
    if (!wide) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", name);
    istrncpy(out, wide.get(), DP_HEADER_TEXT_SIZE);
    // The last unit is zeroed whatever the copy left there, so the field is terminated and holds
    // at most DP_HEADER_TEXT_SIZE - 1 units of text.
    out[DP_HEADER_TEXT_SIZE - 1] = 0;
    return 0;
}

// A missing child is not an error: 0 comes back and `out` keeps its value, so callers store the
// default before they call. readInt works the same way.
int readReal(EzxmlNode* element, const char* name, float* out) {
    const char* text = tsChildText(element, name);
    return text ? tsReadReal(text, name, out) : 0;
}

int readInt(EzxmlNode* element, const char* name, int32_t* out) {
    const char* text = tsChildText(element, name);
    return text ? tsReadInteger(text, name, out) : 0;
}

// Every setting, read and checked before the document is touched.
int readSettings(ServerContext* ctx, EzxmlNode* command, Headers* h) {
    // The template for all records. Zero initialisation matters: margins, prefix, suffix and
    // colour pointers that the XML does not give stay zero, empty or null.
    DPHeaderInfo first{};
    int32_t start = 0, end = 0;
    char restriction = 'A';
    if (int rc = loadPageRange(ctx, command, &start, &end, &restriction)) return rc;
    first.firstPage = start;
    // The record's end lies one above the loaded one, so a range that ends at index 4 is stored as
    // 5.
    first.endPage = end + 1;
    // Even pages become 1 and odd pages 2; any other letter, such as the preset 'A', becomes 0.
    first.parity = restriction == 'E' ? 1 : restriction == 'O' ? 2 : 0;
    // Margin may be left out, which keeps all four at zero, but once it is there each edge is
    // required. The two arrays below are matched by index, so their order has to stay the same.
    if (EzxmlNode* margin = ezxml_child_named(command, "Margin")) {
        const char* edges[] = {"Top", "Left", "Bottom", "Right"};
        float* values[] = {&first.topMargin, &first.leftMargin, &first.bottomMargin,
                           &first.rightMargin};
        for (int i = 0; i < 4; i++) {
            const char* text = tsChildText(margin, edges[i]);
            if (!text) return KVN_FAIL(KVN_ERR_READ_FAILED, kTagMissing, edges[i], "Margin");
            if (int rc = tsReadReal(text, edges[i], values[i])) return rc;
        }
    }
    first.size = 10;
    if (int rc = readReal(command, "Size", &first.size)) return rc;
    const char* font = tsChildText(command, "FontName");
    snprintf(first.fontName, sizeof first.fontName, "%s", font ? font : "Arial");
    if (EzxmlNode* f = ezxml_child_named(command, "FillColour")) {
        if (int rc = tsReadColour(f, &h->fill)) return rc;
        // Set only when the element was read, so a null pointer means that no such colour was
        // given; the check below relies on this.
        first.fill = &h->fill;
    }
    if (EzxmlNode* s = ezxml_child_named(command, "StrokeColour")) {
        if (int rc = tsReadColour(s, &h->stroke)) return rc;
        first.stroke = &h->stroke;
    }
    // One colour is enough; only a command with neither is refused.
    if (!first.fill && !first.stroke)
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml file, fill and stroke colour missing for <%s>",
                        kCommand);
    first.pageNumBase = 1;
    // Points at this literal or straight into the XML text; nothing is copied into the record
    // until the format has been checked.
    const char* format = "%d";
    if (EzxmlNode* p = ezxml_child_named(command, "PageNumFormat")) {
        if (int rc = readInt(p, "StartNumber", &first.pageNumBase)) return rc;
        if (const char* f = tsChildText(p, "FormatStr")) format = f;
    }
    // The format is the caller's and reaches the page-number text: one
    // number and nothing else a printf would read.
    if (!tsPageNumFormatValid(format))
        return KVN_FAIL(KVN_ERR_INVALID_ARG,
                        "FormatStr '%s' must hold one integer conversion and no other '%%'",
                        format);
    if (int rc = copyText(first.pageNumFormat, format, "FormatStr")) return rc;
    const char* date = tsChildText(command, "DateFormat");
    snprintf(first.dateFormat, sizeof first.dateFormat, "%s", date ? date : "%m/%d/%y");
    // Defaults for a command without BatesFormat: six digits, counting from 1.
    first.batesDigits = 6;
    first.batesNumber = 1;
    if (EzxmlNode* b = ezxml_child_named(command, "BatesFormat")) {
        if (int rc = readInt(b, "NumDidgets", &first.batesDigits)) return rc;
        // Starts at 1 so that a BatesFormat without StartNumber counts from the same number as a
        // command without BatesFormat.
        int32_t number = 1;
        if (int rc = readInt(b, "StartNumber", &number)) return rc;
        first.batesNumber = number;
        if (const char* prefix = tsChildText(b, "Prefix"))
            if (int rc = copyText(first.batesPrefix, prefix, "Prefix")) return rc;
        if (const char* suffix = tsChildText(b, "Suffix"))
            if (int rc = copyText(first.batesSuffix, suffix, "Suffix")) return rc;
    }
    EzxmlNode* header = ezxml_child_named(command, "Header");
    if (!header) return KVN_FAIL(KVN_ERR_READ_FAILED, kTagMissing, "Header", kCommand);
    for (; header; header = header->next) {
        // Tested before the record is added, so six Header elements pass and the seventh ends the
        // command.
        if (int(h->infos.size()) == kMaxHeaders)
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "At most %d <Header> tags for <%s>", kMaxHeaders,
                            kCommand);
        const char* position = tsChildText(header, "Position");
        if (!position) return KVN_FAIL(KVN_ERR_READ_FAILED, kTagMissing, "Position", "Header");
        const char* text = tsChildText(header, "Text");
        // An empty Text is refused just like a missing one, so each record has something to stamp.
        if (!text || !text[0])
            return KVN_FAIL(KVN_ERR_READ_FAILED,
                            "Unable to read xml file, <%s> tag or text missing for <%s>", "Text",
                            "Header");
        // Takes over all shared settings, including the pointers to the two colours. The
        // template's own text is still null here, so no two records share one.
        DPHeaderInfo info = first;
        info.text = utf8toistrAlloc(text);
        if (!info.text) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Header");
        info.position = positionOf(position);
        // From here the destructor of Headers frees the text, also when a later Header element
        // fails.
        h->infos.push_back(info);
    }
    return 0;
}

// A new empty temporary file ending in ".pdf" (made O_EXCL).
int tempPdf(char* name) {
    // On success the file already exists, empty, and the caller has to unlink it.
    if (kvnTempFileExt(name, ".pdf") != 0)
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "unable to create temp file: %s", strerror(errno));
    return 0;
}

// The open document written (or, unchanged, copied) to the file.
int saveIntermediate(ServerContext* ctx, const char* path) {
    kvnLogWrite(ctx->log, "Saving intermediate file '%s'", path);
    tsProgressLog(ctx, "Saving intermediate file '%s'", path);
    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    // The switch is not tied to a document, so the old value is put back below whether or not the
    // save worked.
    const int oldTidy = dpSetTidyResources(0);
    // A changed document, or one without a file behind it, has to be written out; an unchanged one
    // is a plain copy of its file.
    int rc = dpDocIsModified(doc) || !doc->path[0]
                 ? dpDocSerialise(path, doc, 0, 0, 0, 0, nullptr, 0)
                 : kvnFileCopy(doc->path, path, nullptr);
    dpSetTidyResources(oldTidy);
    if (rc) {
        rc = kvnErrorOr(rc);
        kvnLogWrite(ctx->log, "%s, %s: %s", kvnErrorName(rc), kvnErrorText(), path);
    }
    return rc;
}

// The file becomes the open document, named after the input for output
// names.
int reopen(ServerContext* ctx, const char* path) {
    if (int rc = tsOpenDocument(ctx, path)) return rc;
    if (int rc = tsLoadResourcePage(ctx)) return rc;
    // Done last, as the document has just been opened under the temporary name. Without an input
    // path it keeps that name.
    if (ctx->inputPath) kvnDocSetPath(ctx->doc, ctx->inputPath);
    return 0;
}

}  // namespace

// Counts conversions and stops at the first one that is not a plain integer. "Page %03d" passes: 0
// is skipped as a flag, 3 as the width, and d counts as one. "%d of %d" counts two and fails, as
// does a text with none. "%ld", "%.2d" and "%%" fail at the character after the first "%".
int tsPageNumFormatValid(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        while (*p && strchr("-+ 0#", *p)) p++;
        while (isdigit(static_cast<unsigned char>(*p))) p++;
        // Also catches a "%" at the very end: the scan then stands on the terminator and has to
        // return here, before the loop steps past it.
        if (*p != 'd' && *p != 'i') return 0;
        conversions++;
    }
    return conversions == 1;
}

int tsCmdAddHeaderFooter(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    // Without an open document the command succeeds and does nothing; its settings are not even
    // read.
    if (!ctx->doc) return 0;
    Headers headers;
    if (int rc = readSettings(ctx, command, &headers)) return rc;

    char intermediate[TS_PATH_FIELD_SIZE], stamped[TS_PATH_FIELD_SIZE];
    if (int rc = tempPdf(intermediate)) return rc;
    if (int rc = tempPdf(stamped)) {
        // The exit guard below is not set up yet, so the first file has to be removed by hand.
        unlink(intermediate);
        return rc;
    }
    // Both files go on every path; the one that becomes the open document
    // is kept as the run's intermediate file, deleted at the next one.
    std::string kept;
    // `kept` is empty until one of the files has been reopened, so an early return removes both.
    KVN_ON_EXIT {
        if (kept != intermediate) unlink(intermediate);
        if (kept != stamped) unlink(stamped);
    };
    // A failed save leaves the open document as it was.
    if (int rc = saveIntermediate(ctx, intermediate)) return rc;
    // From here until a reopen succeeds there is no open document. It is freed before the previous
    // intermediate file is deleted, since it may have been opened from that file.
    kvnDocFree(ctx->doc);
    ctx->doc = nullptr;
    if (ctx->intermediatePath[0]) unlink(ctx->intermediatePath);
    // Emptied so that no deleted file stays named here if neither file can be reopened.
    ctx->intermediatePath[0] = 0;

    const char* inputs[] = {intermediate};
    int rc = kvnAddHeaderFooter(ctx->runway, headers.infos.data(), int32_t(headers.infos.size()),
                                inputs, 1, stamped, nullptr, nullptr);
    // Opening the stamped file counts as part of the stamping: if it cannot be opened, the
    // fallback below runs too.
    if (!rc) rc = reopen(ctx, stamped);
    if (!rc) {
        kept = stamped;
    } else {
        // The document as it was before the stamping stays open.
        KVNErrorKeeper failure;
        // Getting the old document back does not turn the command into a success; the error code
        // is returned either way.
        if (reopen(ctx, intermediate) == 0) kept = intermediate;
        rc = kvnErrorOr(rc);
    }
    if (!kept.empty())
        snprintf(ctx->intermediatePath, sizeof ctx->intermediatePath, "%s", kept.c_str());
    return rc;
}
