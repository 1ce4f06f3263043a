// Text, arithmetic and switch macros: REPEAT, the maths family, HTTP_SAFE
// (after HTMLFONTFAMILY in the HTML family),
// SECTION, MARKUP, CHCASE, HIGHLIGHT and the widget family with ISEQUAL.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnstyle.h"

using namespace kvnmacros;

namespace {

// Supplies match and expand functions for template macros and registers them in pairs on a runway.
// A match function returns non-zero for a name it handles; the expander then appends its text at
// *out, bounded by end, and returns 0 or an error code. Some expanders compute text from their
// arguments, while the switches write none and change the runway, its style or that style's output
// map instead. The data pointer given at registration links the two halves: the maths matcher
// leaves the chosen operation there for its expander, so a match has to come first.
enum : uint8_t { MATH_ADD = 1, MATH_MULT = 2, MATH_DIV = 3, MATH_SUB = 4 };

int repeatMatch(const ichar* name, void*) { return nameIs(name, "REPEAT"); }

int repeatExpand(ichar** out, ichar* end, int argc, ichar** argv, void*) {
    if (argc != 2) return KVN_FAIL(KVN_ERR_SYNTAX, "REPEAT macro requires 2 arguments");
    int64_t count = argInt(argv[0], 21);
    if (count <= 0) return 0;
    // With 10 units of room and a text of 3, 10 / 3 gives 3, so a count of 3 passes this check and
    // 4 is refused before any copy is written. The length is tested first because an empty text
    // would divide by zero.
    int64_t length = istrlen(argv[1]);
    // By division: count × length may not fit any integer.
    if (length > 0 && count > (end - *out) / length)
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "REPEAT");
    for (int64_t i = 0; i < count; i++) {
        if (int rc = put(out, end, argv[1], int(length), "REPEAT")) return rc;
    }
    return 0;
}

// The operation goes into the byte that mathsExpand receives as its data, since the expander is
// never given the name. PLUS and ADD are synonyms, and a name that matches none leaves the byte as
// it was.
int mathsMatch(const ichar* name, void* data) {
    auto* op = static_cast<uint8_t*>(data);
    if (nameIs(name, "MULT"))
        *op = MATH_MULT;
    else if (nameIs(name, "PLUS") || nameIs(name, "ADD"))
        *op = MATH_ADD;
    else if (nameIs(name, "DIV"))
        *op = MATH_DIV;
    else if (nameIs(name, "SUB"))
        *op = MATH_SUB;
    else
        return 0;
    return 1;
}

int mathsExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "MATH OP");
    if (argc < 2) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "MATH OP");
    bool parsed = false;
    // Both operands are narrowed to float, so whole numbers above 16777216 can lose their last
    // digit: ADD of 16777216 and 1 gives 16777216.
    float a = float(argReal(argv[0], 31, &parsed));
    if (!parsed) return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid parameter for MATH OP macro");
    std::string second = argText(argv[1], 31);
    float b = 0;
    if (second.size() > 2 && second[0] == '-' && second[1] == '-') {
        // "--5" reads as 5: the doubled sign is the template's way to
        // write a plain minus.
        second[0] = ' ';
        // With the first minus blanked, "--5" becomes " -5"; strtod skips the space and reads -5,
        // and the negation makes it 5. A bare "--" is too short for this branch and fails to parse
        // below.
        char* stop = nullptr;
        b = -float(strtod(second.c_str(), &stop));
        parsed = stop != second.c_str();
    } else {
        char* stop = nullptr;
        b = float(strtod(second.c_str(), &stop));
        parsed = stop != second.c_str();
    }
    if (!parsed) return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid parameter for MATH OP macro");
    float result = 0;
    switch (*static_cast<uint8_t*>(data)) {
    case MATH_ADD: result = a + b; break;
    case MATH_MULT: result = a * b; break;
    case MATH_SUB: result = a - b; break;
    // DIV lands here. A divisor within 0.0005 of zero gives 0 instead of an infinity or a huge
    // quotient, so DIV of 5 by 0 yields 0.
    default: result = std::fabs(b) < 0.0005f ? 0.0f : a / b; break;
    }
    // The process number format as printf writes it: [MULT 2 3] is
    // 6.000000 by default, zeros kept.
    char text[512];
    snprintf(text, sizeof text, kvnGetNumberFormat(), double(result));
    // A format without decimals would print 0.3 as "0"; a result that is not zero is then written
    // again with %f, as 0.300000.
    if (result != 0.0f && strcmp(text, "0") == 0) snprintf(text, sizeof text, "%f", double(result));
    return putC(out, end, text);
}

int httpSafeMatch(const ichar* name, void*) { return nameIs(name, "HTTP_SAFE"); }

int httpSafeExpand(ichar** out, ichar* end, int argc, ichar** argv, void*) {
    if (argc != 1) return KVN_FAIL(KVN_ERR_SYNTAX, "HTTP_SAFE requires 1 argument");
    std::basic_string<ichar> text;
    for (const ichar* p = argv[0]; *p; p++) appendAttributeSafe(&text, *p);
    return put(out, end, text.data(), int(text.size()), "HTTP_SAFE");
}

int sectionMatch(const ichar* name, void*) { return nameIs(name, "SECTION"); }

int sectionExpand(ichar** out, ichar* end, int, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, "SECTION")) return rc;
    StyleObject* style = kvnRunwayGetStyle(runway);
    if (!style) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No active style for SECTION");
    if (istrcmpc(argv[0], "off") == 0)
        kvnStyleSetForceOutput(style, 0);
    else if (istrcmpc(argv[0], "on") == 0)
        kvnStyleSetForceOutput(style, 1);
    else
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "SECTION macro requires 'on' or 'off'");
    // Ends the text at the current position without moving *out, so the switch adds nothing to the
    // output.
    if (*out <= end) **out = 0;
    return 0;
}

int markupMatch(const ichar* name, void*) { return nameIs(name, "MARKUP"); }

int markupExpand(ichar** out, ichar* end, int, ichar** argv, void* data) {
    auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckPageScope(runway, "MARKUP")) return rc;
    StyleObject* style = kvnRunwayGetStyle(runway);
    if (!style) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No active style for MARKUP");
    if (istrcmpc(argv[0], "on") == 0) {
        kvnStyleSetFontSpans(style, 1);
    } else if (istrcmpc(argv[0], "off") == 0) {
        // What is open is closed first, so no span is left without its end.
        if (int rc =
                styleWriteFontChange(kvnRunwayGetDoc(runway), style, 0, -1, 0, nullptr, 0, 255, 0))
            return kvnErrorOr(rc);
        // Reached only after the closing write succeeded; if that fails, the error is returned
        // with spans still switched on.
        kvnStyleSetFontSpans(style, 0);
    } else {
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "MARKUP macro requires 'on' or 'off'");
    }
    if (*out <= end) **out = 0;
    return 0;
}

int chcaseMatch(const ichar* name, void*) { return nameIs(name, "CHCASE"); }

int chcaseExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc != 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "CHCASE macro requires 1 parameter");
    StyleObject* style = kvnRunwayGetStyle(static_cast<Runway*>(data));
    if (!style) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No active style for CHCASE");
    KVNOutputMap* map = styleGetOutputMap(style);
    if (!map) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No active output map for CHCASE");
    // The position in this table is the mode number handed to the output map: off is 0, upper 1,
    // lower 2 and title 3, so reordering the words changes their meaning.
    static const char* const kModes[] = {"off", "upper", "lower", "title"};
    int mode = -1;
    for (int i = 0; i < 4; i++) {
        if (istrcmpc(argv[0], kModes[i]) == 0) mode = i;
    }
    if (mode < 0)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "CHCASE requires upper, lower, title or off");
    if (int rc = kvnOutputMapSetCase(map, mode)) return kvnErrorOr(rc);
    if (*out <= end) **out = 0;
    return 0;
}

// The highlight record: the word count HIGHLIGHT last set and the runway.
struct HighlightRecord {
    // Stays 0 until the first HIGHLIGHT runs; after that it is never 0, because a 0 is stored as
    // 4.
    int32_t words;
    Runway* runway;
};

int highlightMatch(const ichar* name, void*) { return nameIs(name, "HIGHLIGHT"); }

int highlightExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "HIGHLIGHT");
    auto* record = static_cast<HighlightRecord*>(data);
    int64_t words = argc == 1 ? argInt(argv[0], 51) : 0;
    // Kept within 32 bits: the state counts words down one by one.
    if (words > INT32_MAX) words = INT32_MAX;
    // The count is held in 64 bits so that these limits can work: 3000000000 becomes 2147483647,
    // while a small negative count such as -3 passes unchanged.
    if (words < INT32_MIN) words = INT32_MIN;
    record->words = words == 0 ? 4 : int32_t(words);
    Runway* runway = record->runway;
    // Without a document and a style the count is kept in the record alone, and the macro still
    // succeeds.
    if (kvnRunwayGetDoc(runway) && kvnRunwayGetStyle(runway))
        runway->highlightState = record->words;
    if (*out <= end) **out = 0;
    return 0;
}

int highlightExpand(ichar** out, ichar* end, void* data) {
    return highlightExpandArgs(out, end, 0, nullptr, data);
}

int widgetExportValueMatch(const ichar* name, void*) { return nameIs(name, "WIDGETEXPORTVALUE"); }
int widgetIndexMatch(const ichar* name, void*) { return nameIs(name, "WIDGETINDEX"); }
int widgetOptionMatch(const ichar* name, void*) { return nameIs(name, "WIDGETOPTION"); }
int widgetKeyMatch(const ichar* name, void*) { return nameIs(name, "WIDGETKEY"); }
int isEqualMatch(const ichar* name, void*) { return nameIs(name, "ISEQUAL"); }

// Widget templates expand without error until widgets are written.
int widgetExpand(ichar**, ichar*, void*) { return 0; }
int widgetKeyExpand(ichar**, ichar*, int, ichar**, void*) { return 0; }

int isEqualExpand(ichar** out, ichar* end, int argc, ichar** argv, void*) {
    if (argc < 3) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Missing parameters from macro 'ISEQUAL'");
    // Lower-casing both operands in place makes the comparison ignore case, so Yes equals YES. The
    // answers in argv[2] and argv[3] aren't touched and keep their case.
    istrlwr(argv[0]);
    istrlwr(argv[1]);
    const ichar* chosen = nullptr;
    if (istrcmp(argv[0], argv[1]) == 0)
        chosen = argv[2];
    else if (argc >= 4)
        chosen = argv[3];
    // Unequal operands with no fourth argument expand to nothing, without an error.
    if (!chosen) return 0;
    return put(out, end, chosen, istrlen(chosen), "ISEQUAL buffer too small");
}

}  // namespace

int registerRepeatMacro(Runway* runway) {
    return registerSet(runway, repeatMatch, nullptr, repeatExpand, nullptr, 0, 1, 0);
}

int registerMathsMacros(Runway* runway) {
    auto* op = static_cast<uint8_t*>(kvnMalloc(1, "Maths Family macro"));
    if (!op) return 0;
    *op = MATH_ADD;
    int rc = registerSet(runway, mathsMatch, nullptr, mathsExpand, op, 0, 1);
    // A failed registration leaves the byte with this function, so it is freed here; after success
    // it must outlive the call, as the registered pair keeps using it.
    if (rc) free(op);
    return rc;
}

int registerHtmlMacros(Runway* runway) {
    registerHtmlFontFamilySet(runway);
    return registerSet(runway, httpSafeMatch, nullptr, httpSafeExpand, nullptr, 0, 1);
}

int registerSectionMacro(Runway* runway) {
    return registerSet(runway, sectionMatch, nullptr, sectionExpand, runway, 0, 0);
}

int registerChcaseMacro(Runway* runway) {
    return registerSet(runway, chcaseMatch, nullptr, chcaseExpand, runway, 0, 0);
}

int registerMarkupMacro(Runway* runway) {
    return registerSet(runway, markupMatch, nullptr, markupExpand, runway, 0, 0);
}

// ISEQUAL is the one macro here that produces text; the other four accept their call and write
// nothing.
int registerWidgetMacros(Runway* runway) {
    registerSet(runway, widgetExportValueMatch, widgetExpand, nullptr, nullptr, 1, 1);
    registerSet(runway, widgetIndexMatch, widgetExpand, nullptr, nullptr, 1, 1);
    registerSet(runway, isEqualMatch, nullptr, isEqualExpand, nullptr, 1, 1);
    registerSet(runway, widgetKeyMatch, nullptr, widgetKeyExpand, nullptr, 1, 1);
    return registerSet(runway, widgetOptionMatch, widgetExpand, nullptr, nullptr, 1, 1);
}

// Both forms of HIGHLIGHT share one heap record, which also carries the runway because the
// expanders receive nothing else to find it by.
int addParaIntroMacro(Runway* runway) {
    auto* record =
        static_cast<HighlightRecord*>(kvnMalloc(sizeof(HighlightRecord), "addParaIntroMacro"));
    if (!record) return 0;
    record->words = 0;
    record->runway = runway;
    int rc =
        registerSet(runway, highlightMatch, highlightExpand, highlightExpandArgs, record, 0, 1);
    if (rc) free(record);
    return rc;
}
