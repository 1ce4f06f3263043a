// Text box editing commands: Set Object BBox, Link Galleys, Set Para
// Attribs and Add Fields.
#include "zadevodediz/commands/tscmd_textbox.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflowdrv.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Null counts as no text box, so the result of a failed lookup can be passed straight in.
int isTextBox(DPVisObj* obj) { return obj && dpVisObjIsTextGroup(obj); }

// The OID attribute of a command decoded; error 11 naming the command when
// it is missing or no OID.
int readOid(EzxmlNode* command, const char* what, int32_t* page, uint32_t* id) {
    const char* oid = ezxml_attr_plain(command, "OID");
    if (!oid)
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml file, \"%s>\" attribute missing for <%s>", "OID", what);
    // A negative page or an id of 0 is refused even when the parser accepts the text, so callers
    // get a page index of at least 0 and a real id.
    if (dpVisObjParseOidStr(oid, page, id) != 0 || *page < 0 || *id == 0) {
        kvnErrorClear();  // the parser's own code gives way to the command's
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml file, invalid value for \"%s>\" in <%s>", "OID", what);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Add Fields

// "Col": leading characters up to the first digit or letter skipped;
// "black" is 0, otherwise up to six hexadecimal digits ending at ";".
uint32_t readFieldColour(const char* text) {
    while (*text && !isalnum(static_cast<unsigned char>(*text))) text++;
    // Has to come before the hexadecimal loop: "b" is a valid digit, so "black" would otherwise
    // read as 11 and stop at the "l".
    if (strncmp(text, "black", 5) == 0) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 6 && text[i] && text[i] != ';'; i++) {
        const int digit = hexDigitValue(static_cast<unsigned char>(text[i]));
        // Any other character ends the number, and the digits read so far count.
        if (digit < 0) break;
        // Each digit shifts the earlier ones up by four bits: "#ff8000;" skips the "#" and ends as
        // 0xff8000, while "#12;" stops at the semicolon with 0x12.
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

// Records the error and yields its code, so a caller can return the call directly.
int missingTag(const char* name, const char* parent) {
    return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml, <%s> tag missing for <%s>", name,
                    parent);
}

// One end of a span: the text box's galley id, line and character.
int readSpanEnd(ServerContext* ctx, EzxmlNode* span, const char* name, int32_t* galley,
                int32_t* line, int32_t* index) {
    // Resolves in the order OID, Line, Char and stops at the first that is missing or unreadable.
    // The outputs may be partly filled by then, so they count only when the result is 0.
    EzxmlNode* end = ezxml_child_named(span, name);
    if (!end) return missingTag(name, "Span");
    const char* oid = tsChildText(end, "OID");
    if (!oid) return missingTag("OID", name);
    // The lookup records its own message for a bad OID or an object that is no text box; the code
    // given below is only the fallback.
    DPVisObj* box = tsOidToTextBox(kvnDocGetEngineDoc(ctx->doc), oid);
    if (!box) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    *galley = dpGalleyGetID(box);
    const char* lineText = tsChildText(end, "Line");
    if (!lineText) return missingTag("Line", name);
    if (int rc = tsReadInteger(lineText, "Line", line)) return rc;
    const char* charText = tsChildText(end, "Char");
    if (!charText) return missingTag("Char", name);
    return tsReadInteger(charText, "Char", index);
}

// Reads and checks everything about one field before the engine creates it, so a faulty Field
// element creates nothing. Fields created earlier by the same command stay.
int addField(ServerContext* ctx, EzxmlNode* field, const DPTLPageHook* hook) {
    const char* id = ezxml_attr_plain(field, "id");
    if (!id)
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml, \"%s\" attribute missing for <%s>", "id", "Field");
    int32_t fieldId = 0;
    if (int rc = tsReadInteger(id, "id", &fieldId)) return rc;
    // The order fixes the indices used further down: texts[0] is the colour, texts[2] the callout
    // name and texts[5] the reflow mode. A new name has to go at the end, with the array size and
    // the loop bound raised to match.
    static const char* const kRequired[] = {"Col",     "EditType", "CalloutName",
                                            "Control", "Align",    "ReflowMode"};
    const char* texts[6] = {};
    for (int i = 0; i < 6; i++) {
        texts[i] = tsChildText(field, kRequired[i]);
        if (!texts[i]) return missingTag(kRequired[i], "Field");
    }
    EzxmlNode* span = ezxml_child_named(field, "Span");
    if (!span) return missingTag("Span", "Field");
    DPGalleyPositions at{};
    // Both ends go into the same record, and each may name a different text box, so a span can run
    // across galleys.
    if (int rc = readSpanEnd(ctx, span, "Start", &at.startGalley, &at.startLine, &at.startIndex))
        return rc;
    if (int rc = readSpanEnd(ctx, span, "End", &at.endGalley, &at.endLine, &at.endIndex)) return rc;

    DPDOC* doc = kvnDocGetEngineDoc(ctx->doc);
    DPTLSelection* sel = DPVTextSelection(doc, &at, hook);
    if (!sel) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    // The selection belongs to this function and is released on every return from here on, after
    // the field has been created or has failed.
    KVN_ON_EXIT { free(sel); };
    // Stays null when there is no Description, which is allowed; freeing null does nothing.
    ichar* description = nullptr;
    if (const char* text = tsChildText(field, "Description")) {
        description = utf8toistrAlloc(text);
        if (!description) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    KVN_ON_EXIT { free(description); };
    // The callout name is kept to the length the field style stores.
    char callout[512];
    // Keeps at most 511 bytes and always terminates, so a longer name is cut and not refused.
    snprintf(callout, sizeof callout, "%s", texts[2]);
    // Zeroed first, so a member not set below is 0 or null. The texts are only lent: they point
    // into the command, the local buffer or memory released on return.
    DPFieldData data{};
    data.selection = sel;
    data.colour = readFieldColour(texts[0]);
    data.editType = texts[1];
    data.calloutName = callout;
    data.control = texts[3];
    data.align = texts[4];
    data.reflowMode = texts[5];
    data.description = description;
    data.id = fieldId;
    return dpTLFieldCreateFromData(doc, &data);
}

}  // namespace

// Returns a page that is already open for editing and has an engine page, or null with an error
// recorded. The caller owns the page and must release it with kvnPageRelease.
KVNPage* tsEditPage(ServerContext* ctx, int32_t index) {
    if (!ctx->doc) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No document open");
        return nullptr;
    }
    if (index >= int32_t(kvnDocGetPageCount(ctx->doc))) {
        // The index counts from 0 but the message from 1: index 4 in a document of four pages
        // reports "Page 5 out of range".
        KVN_ERROR(KVN_ERR_RANGE, "Page %d out of range", int(index + 1));
        return nullptr;
    }
    KVNPage* page = kvnDocGetPage(ctx->doc, index);
    if (!page) {
        kvnErrorOr(KVN_ERR_RANGE);
        return nullptr;
    }
    // Checking the engine page here spares callers a test of their own before they search it for
    // objects.
    if (kvnPageBeginEdit(page, nullptr) != 0 || !kvnPageGetEnginePage(page)) {
        kvnErrorOr(KVN_ERR_INTERNAL);
        // The page was already obtained, so it has to be given back before null is returned.
        kvnPageRelease(page);
        return nullptr;
    }
    return page;
}

// Turns an OID into its text box in three steps, with a separate message for each: the text is no
// OID, the page does not exist, or the object is missing or of another kind. Null always comes
// with an error recorded.
DPVisObj* tsOidToTextBox(DPDOC* doc, const char* oid) {
    int32_t pageNum = 0;
    uint32_t id = 0;
    if (!oid || dpVisObjParseOidStr(oid, &pageNum, &id) != 0) {
        kvnErrorClear();  // the command's own message names the value
        KVN_ERROR(KVN_ERR_READ_FAILED, "Unable to read xml file, invalid value for \"%s>\" in <%s>",
                  "OID", "Field");
        return nullptr;
    }
    // A negative page number skips the lookup and gets the same message as a page that is not
    // there.
    DPPage* page = pageNum >= 0 ? dpDocGetPage(doc, pageNum) : nullptr;
    if (!page) {
        kvnErrorClear();  // the page layer's message gives way to the OID's
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Page number %d encoded in OID = \"%d\" Does not exist!",
                  int(pageNum), int(id));
        return nullptr;
    }
    DPVisObj* obj = dpPageFindVisObjById(page, id);
    dpPageFree(page);
    if (!obj) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Unable to locate vis object OID = \"%d\"", int(id));
        return nullptr;
    }
    if (!isTextBox(obj)) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "Visual Object for OID = \"%d\" is not a text box",
                  int(id));
        return nullptr;
    }
    return obj;
}

// Removes the old fields first if asked, then adds the new ones in document order. The first
// failure ends the command without Status OK, and the work done up to then is not rolled back.
int tsCmdAddFields(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    KVNPageOps ops{};
    kvnDocGetPageOps(ctx->doc, &ops);
    // Carries the document's own begin-edit callback into the text layer, so pages touched by
    // removing or adding fields can be opened for editing from there.
    const DPTLPageHook hook{ops.beginEdit, ops.user};
    // The attribute's presence decides; its value is not examined.
    if (ezxml_attr_plain(command, "RemoveExisting"))
        if (int rc = dpDocRemoveExistingFields(doc, &hook)) return rc;
    for (EzxmlNode* field = ezxml_child_named(command, "Field"); field; field = field->next)
        if (int rc = addField(ctx, field, &hook)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

// ---------------------------------------------------------------------------
// Set Object BBox

int tsCmdSetObjectBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    static const char kWhat[] = "Set BBox";
    int32_t pageIndex = 0;
    uint32_t id = 0;
    if (int rc = readOid(command, kWhat, &pageIndex, &id)) return rc;
    EzxmlNode* bbox = ezxml_child_named(command, "BBox");
    if (!bbox)
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to read xml file, <%s> missing for <%s>",
                        "BBox", kWhat);
    DPRect rect{};
    // Read before the page is opened for editing, so a bad rectangle leaves the page alone.
    if (int rc = tsReadRect(ctx, bbox, &rect, "", 1)) return rc;
    KVNPage* runwayPage = tsEditPage(ctx, pageIndex);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
    // Covers every later return, including the error ones.
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    DPVisObj* obj = dpPageFindVisObjById(kvnPageGetEnginePage(runwayPage), id);
    if (!obj)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Unable to locate vis object OID = \"%d\" in <%s>",
                        int(id), kWhat);
    if (isTextBox(obj)) {
        if (dpGalleySetBBox(obj, &rect) != 0) return kvnErrorOr(KVN_ERR_INTERNAL);
        // The lines were laid out for the old box and have to be flowed again to fit the new one.
        if (int rc = dpTLReflow(dpGalleyGetTLine(obj))) return rc;
    }
    setResultStatusOK(ctx);
    return 0;
}

// ---------------------------------------------------------------------------
// Link Galleys

int tsCmdLinkGalleys(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    // A command without Links has nothing to do: it returns 0 before the document is looked at and
    // adds neither Info nor Status.
    EzxmlNode* links = ezxml_child_named(command, "Links");
    if (!links) return 0;
    DPDOC* doc = ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr;
    int32_t count = 0;
    DPVisObj** galleys = doc ? dpDocGetGalleyArray(doc, &count) : nullptr;
    if (!galleys) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // Only the array is freed here; the galleys in it are not.
    KVN_ON_EXIT { free(galleys); };
    // A linear search over the galleys collected once above. Null means that no galley has the id.
    auto find = [&](int32_t id) -> DPVisObj* {
        for (int32_t i = 0; i < count; i++)
            if (dpGalleyGetID(galleys[i]) == id) return galleys[i];
        return nullptr;
    };
    // Only the galleys linked and the stories made are counted: an id that
    // matched nothing made no link.
    int32_t linked = 0, stories = 0;
    for (; links; links = links->next) {
        const char* gids = ezxml_attr_plain(links, "gids");
        if (!gids)
            return KVN_FAIL(KVN_ERR_MISSING_ARGS, "%s missing from %s->%s", "gids", "Link Galleys",
                            "Links");
        int n = 0;
        int32_t* ids = kvnStrToIntArray(gids, &n);
        // Runs at the end of every pass, also when the `continue` below skips the element.
        KVN_ON_EXIT { free(ids); };
        // A chain needs at least two ids and a known first galley; otherwise this element is
        // passed over and the next one is tried.
        DPVisObj* current = n >= 2 ? find(ids[0]) : nullptr;
        if (!current) continue;
        int32_t inStory = 1;
        for (int i = 1; i < n; i++) {
            DPVisObj* next = find(ids[i]);
            // An unknown id, or the same galley twice in a row, ends the chain but keeps the links
            // made so far. With ids 3, 5, 9, 7 and no galley 9, only 3 and 5 are linked and 7 is
            // not reached.
            if (!next || next == current) break;
            // A galley the chain already leads to next stays as it is.
            DPTLine* after = dpTLGetNext(dpGalleyGetEndTLine(current));
            if (dpTLGetGalley(after) != next && !dpGalleyLinkChain(current, next))
                return kvnErrorOr(KVN_ERR_INTERNAL);
            // Also counts a galley that was linked already, so running the same command again
            // reports the same totals.
            inStory++;
            current = next;
        }
        // A lone first galley is no story. Chains of three and two galleys add up to "Linked 5
        // galleys into 2 stories".
        if (inStory > 1) {
            linked += inStory;
            stories++;
        }
    }
    char info[96];
    snprintf(info, sizeof info, "Linked %d galleys into %d stories", int(linked), int(stories));
    tsAddInfo(ctx, info);
    setResultStatusOK(ctx);
    return 0;
}

// ---------------------------------------------------------------------------
// Set Para Attribs

int setParaAttribs(ServerContext* ctx, EzxmlNode* command, DPTLSelection* sel) {
    // Sets only the attributes that are given, one after another, and stops at the first failure.
    // The caller reflows afterwards, so nothing here lays out text.
    const char* leading = tsChildText(command, "Leading");
    const char* mode = tsChildText(command, "LeadingMode");
    if (mode)
        if (int rc = dpTLSelectSetParaAttr(sel, "LeadingMode", mode)) return rc;
    if (leading) {
        float value = 0;
        if (int rc = tsReadReal(leading, "Leading", &value)) return rc;
        // In Auto mode the given number is scaled by 1.2 before it is stored, so 10 becomes 12. In
        // other modes, or with no LeadingMode in the command, it is stored as given.
        if (mode && strcmp(mode, "Auto") == 0) value *= 1.2f;
        if (int rc = dpTLSelectSetParaReal(sel, "Leading", value)) return rc;
    }
    // The null entry holds the place of TextAlign, which is a word and not a number. This keeps it
    // between SpaceAfter and TextIndent in the order of application.
    static const char* const kReals[] = {"SpaceAfter", nullptr, "TextIndent", "StartIndent",
                                         "EndIndent"};
    for (const char* key : kReals) {
        if (!key) {
            if (const char* align = tsChildText(command, "TextAlign"))
                if (int rc = dpTLSelectSetParaAttr(sel, "TextAlign", align)) return rc;
            continue;
        }
        const char* text = tsChildText(command, key);
        if (!text) continue;
        float value = 0;
        // The key is passed along so that an unreadable number can be reported under its own
        // element name.
        if (int rc = tsReadReal(text, key, &value)) return rc;
        if (int rc = dpTLSelectSetParaReal(sel, key, value)) return rc;
    }
    (void)ctx;
    return 0;
}

// LineIndex counts lines from 0 within the text box, and the attributes go to the whole paragraph
// selected from that line. All numbers that locate it are read before the page is opened for
// editing.
int tsCmdSetParaAttribs(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    static const char kWhat[] = "Set Para Attribs";
    static const char kFound[] = "Set Text Align";
    int32_t pageIndex = 0;
    uint32_t id = 0;
    if (int rc = readOid(command, kWhat, &pageIndex, &id)) return rc;
    const char* lineText = tsChildText(command, "LineIndex");
    if (!lineText)
        return KVN_FAIL(KVN_ERR_READ_FAILED,
                        "Unable to read xml file, \"%s>\" tag missing for <%s>", "LineIndex",
                        kWhat);
    int32_t lineIndex = 0;
    if (int rc = tsReadInteger(lineText, "LineIndex", &lineIndex)) return rc;
    KVNPage* runwayPage = tsEditPage(ctx, pageIndex);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    DPPage* page = kvnPageGetEnginePage(runwayPage);
    DPVisObj* obj = dpPageFindVisObjById(page, id);
    if (!obj)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Unable to locate vis object OID = \"%d\" in <%s>",
                        int(id), kFound);
    if (!isTextBox(obj)) {
        dpPageSetModified(page);
        setResultStatusOK(ctx);
        return 0;
    }
    DPTLine* first = dpGalleyGetTLine(obj);
    DPTLine* line = first;
    // Linked boxes share one chain of lines, so the walk must stop where the galley changes. In a
    // box of three lines, index 2 is the last one; index 3 arrives at the next box's first line or
    // at null, and both are refused below.
    for (int32_t n = 0; line && dpTLGetGalley(line) == obj && n < lineIndex; n++)
        line = dpTLGetNext(line);
    // A negative index never enters the loop and would leave `line` on the first line, so it needs
    // its own test.
    if (lineIndex < 0 || !line || dpTLGetGalley(line) != obj)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Unable to locate paragraph: \"%d\" in <%s>",
                        int(lineIndex), kFound);
    DPTLSelection* sel = dpTLSelectPara(line);
    if (!sel) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    KVN_ON_EXIT { free(sel); };
    if (int rc = setParaAttribs(ctx, command, sel)) return rc;
    // Reflows from the first line of the box, not from the changed paragraph.
    if (int rc = dpTLReflow(first)) return rc;
    // Reached only once the attributes and the reflow have succeeded.
    dpPageSetModified(page);
    setResultStatusOK(ctx);
    return 0;
}
