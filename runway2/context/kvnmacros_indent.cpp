// Indentation and margin macros: INDENT, INDENTSIZE and MARGINSIZE measure
// the current paragraph of the current page against its galley and the
// page's text area; paraMarginSize gives the margins.
#include <algorithm>
#include <cstdio>
#include <string>

#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

using namespace kvnmacros;

namespace {

DPRect lineRect(const Line* line) {
    DPRect r;
    quadBounds(&r, &line->quad);
    return r;
}

// The paragraph being written on the current page; 25 with `message`
// outside a page or paragraph.
int currentParagraph(const Runway* runway, const char* name, const char* message, Line** para) {
    if (int rc = macroCheckPageScope(runway, name)) return rc;
    const KVNPage* page = kvnDocCurrentPage(kvnRunwayGetDoc(runway));
    *para = page ? page->currentPara : nullptr;
    if (!*para) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", message);
    return 0;
}

// The union of the boxes of the page's galleys of more than one line; empty
// (all zero) when it has none.
DPRect pageTextArea(const KVNPage* page) {
    DPRect area{0, 0, 0, 0};
    const GalleyInfo* info = page ? page->galleyInfo : nullptr;
    for (int32_t i = 0; info && i < info->count; i++) {
        const Galley* galley = asGalley(info->galleys[i]);
        if (galley && galleyCountLines(galley) > 1) rectUnion(&area, &area, &galley->item.box);
    }
    return area;
}

bool layoutOn(const KVNPage* page) {
    return page && page->doc && (page->doc->features & KVN_FEATURE_LAYOUT);
}

// The paragraph's lines stop at its end; a damaged chain is not walked for
// ever.
constexpr int32_t kMaxParaLines = 100000;

int indentSizeMatch(const ichar* name, void*) { return nameIs(name, "INDENTSIZE"); }
int indentMatch(const ichar* name, void*) { return nameIs(name, "INDENT"); }
int marginSizeMatch(const ichar* name, void*) { return nameIs(name, "MARGINSIZE"); }

int writeNumber(ichar** out, ichar* end, int value) {
    if (end - *out < 11) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return putC(out, end, text);
}

// The first line's left edge against its galley's; 0 without a galley.
int indentSize(Line* para) {
    const Galley* galley = findGalleyOfLine(para, nullptr);
    const double indent = galley ? double(lineRect(para).left) - galley->item.box.left : 0;
    return clampTrunc(indent + 0.5);
}

int indentSizeExpand(ichar** out, ichar* end, void* data) {
    Line* para = nullptr;
    if (int rc = currentParagraph(static_cast<Runway*>(data), "INDENTSIZE", "INDENTSIZE", &para))
        return rc;
    return writeNumber(out, end, indentSize(para));
}

int indentSizeExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    Line* para = nullptr;
    if (int rc = currentParagraph(static_cast<Runway*>(data), "INDENTSIZE", "INDENTSIZE", &para))
        return rc;
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "INDENTSIZE");
    bool parsed = false;
    const double multiplier = argReal(argv[0], 21, &parsed);
    if (!parsed) return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid multiplier for INDENTSIZE macro");
    return writeNumber(out, end, clampTrunc(indentSize(para) * multiplier + 0.5));
}

int indentExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    Line* para = nullptr;
    if (int rc = currentParagraph(static_cast<Runway*>(data), "INDENT", "INDENT macro", &para))
        return rc;
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "INDENT macro");
    const Line* second = para->next;
    const double indent = (para->flags & KVN_LINE_DROP_CAP) || !second
                              ? 0
                              : double(lineRect(para).left) - lineRect(second).left;
    // One copy per indent unit of the first line's size; a line without a
    // size has no unit.
    const double unit = double(para->size) * 0.7;
    int64_t n = unit > 0 ? clampTrunc(indent / unit + 0.5) : 0;
    if (argc > 1) {
        bool parsed = false;
        const double maximum = argReal(argv[1], 21, &parsed);
        if (maximum == 0 && !parsed)
            return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid maximum for INDENT macro");
        // A maximum above 0 limits the copies; 0 sets no limit.
        if (maximum > 0) n = std::min<int64_t>(n, clampTrunc(maximum));
    }
    const int64_t length = istrlen(argv[0]);
    if (n <= 0 || length == 0) return 0;  // copies of nothing write nothing
    // By division: n × length may not fit any integer.
    if (length > 0 && n > (end - *out) / length)
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    for (int64_t i = 0; i < n; i++) {
        if (int rc = put(out, end, argv[0], int(length))) return rc;
    }
    return 0;
}

int marginSizeExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    Line* para = nullptr;
    if (int rc = currentParagraph(runway, "MARGINSIZE", "MARGINSIZE", &para)) return rc;
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "MARGINSIZE");
    double multiplier = 1;
    if (argc > 1) {
        bool parsed = false;
        multiplier = argReal(argv[1], 21, &parsed);
        if (!parsed) return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid multiplier for MARGINSIZE macro");
    }
    static const char* const kKinds[] = {"first", "left", "right"};
    int32_t kind = 0;
    for (int32_t k = 0; k < 3; k++) {
        if (istrcmpc(argv[0], kKinds[k]) == 0) kind = k + 1;
    }
    if (kind == 0) return KVN_FAIL(KVN_ERR_INVALID_ARG, "MARGINSIZE");
    const float margin = paraMarginSize(para, kind);
    int v = std::max(0, clampTrunc(double(margin) + 0.5));
    // Without "Layout" a margin stays within two inches, whatever the page.
    if (!layoutOn(para->page)) v = std::min(v, 144);
    return writeNumber(out, end, clampTrunc(v * multiplier + 0.5));
}

}  // namespace

float paraMarginSize(Line* para, int32_t kind) {
    if (!para || kind < 1 || kind > 3) return 0;
    const bool dropCap = (para->flags & KVN_LINE_DROP_CAP) != 0;
    if (kind == 1) {
        if (dropCap || !para->next) return 0;
        return lineRect(para).left - lineRect(para->next).left;
    }
    if (kind == 2 && dropCap) return 0;
    const KVNPage* page = para->page;
    const Galley* galley = findGalleyOfLine(para, nullptr);
    if (!galley) return 0;
    const bool layout = layoutOn(page);
    const bool oneColumn = !page || page->columnState <= 1;
    // The text area of a page with no galley of several lines is the
    // paragraph's own galley.
    DPRect area = pageTextArea(page);
    if (rectIsEmpty(&area)) area = galley->item.box;
    float margin = 0;
    if (kind == 2) {
        float left = lineRect(para).left;
        if (para->next) {
            left = lineRect(para->next).left;
            int32_t steps = 0;
            for (const Line* l = para->next->next; l && steps < kMaxParaLines; l = l->next, steps++)
                left = std::min(left, lineRect(l).left);
        }
        margin = left - (oneColumn && !layout ? area.left : galley->item.box.left);
    } else if (oneColumn) {
        margin = area.right - galley->item.box.right;
    } else if (layout) {
        float right = lineRect(para).right;
        int32_t steps = 0;
        for (const Line* l = para->next; l && steps < kMaxParaLines; l = l->next, steps++)
            right = std::max(right, lineRect(l).right);
        margin = galley->item.box.right - right;
    }
    return std::max(margin, 0.0f);
}

int registerIndentMacros(Runway* runway) {
    registerSet(runway, indentMatch, nullptr, indentExpandArgs, runway, 0, 0);
    registerSet(runway, indentSizeMatch, indentSizeExpand, indentSizeExpandArgs, runway, 0, 0);
    return registerSet(runway, marginSizeMatch, nullptr, marginSizeExpandArgs, runway, 0, 0);
}
