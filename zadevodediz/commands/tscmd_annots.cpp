// The annotation commands and the Annotations section.
#include "zadevodediz/commands/tscmd_annots.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/annot/dpfreetext.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/text/utils_num.h"
#include "global/text/utils_path.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/commands/tscmd_annotxml.h"
#include "zadevodediz/commands/tscmd_formfill.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// Carries out the annotation commands on the document open in the ServerContext: annotations are
// written out as XML, created from XML elements, changed in place or deleted. Commands over a page
// range hand a callback to tsForEachPage, while the others read a page number from each element. A
// page comes from getPage, its use is dropped with dpPageFree, and keepEdited must mark it before
// that when it was changed. Failures are recorded and returned as codes, or tolerated where the
// work can go on without the item. Text for the result tree is held in the context's textArena.
constexpr const char* kMissingTag = "Unable to read xml file, <%s> tag missing for <%s>";
constexpr const char* kMissingAttr = "Unable to read xml file, \"%s>\" attribute missing for <%s>";

// Null without an open document, which is why the commands test it before they read any pages.
DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// Copies text into the arena, so that a value built in a local buffer, such as the id in dumpPage,
// no longer depends on that buffer.
const char* keep(ServerContext* ctx, const char* text) {
    return kvnChainStrdup(ctx->textArena, text);
}

// A page of the open document with a use the caller drops (dpPageFree).
DPPage* getPage(ServerContext* ctx, int32_t index) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No document open");
        return nullptr;
    }
    // The index counts from 0 and the message from 1: index 4 in a document of four pages is
    // refused as "Page 5".
    if (index < 0 || index >= dpDocGetNumPages(doc)) {
        KVN_ERROR(KVN_ERR_RANGE, "Page %d is not in the document", int(index + 1));
        return nullptr;
    }
    return dpDocGetPage(doc, index);
}

// The page stays loaded with its edits until the document is saved.
void keepEdited(DPPage* page) { dpPageSetDictModified(page); }

// ---------------------------------------------------------------------------
// Dump Annots

struct DumpFilter {
    const char* subtype;
    bool links;
    bool outputId;
};

DumpFilter filterOf(EzxmlNode* command) {
    DumpFilter f{};
    f.subtype = tsChildText(command, "Subtype");
    f.links = ezxml_child_named(command, "Links") != nullptr;
    const char* outputId = tsChildText(command, "OutputId");
    // Ids are written unless OutputId is exactly "false"; an absent element, "False" or "0" leaves
    // them on.
    f.outputId = !(outputId && strcmp(outputId, "false") == 0);
    return f;
}

// Subtype and Links widen each other: with Subtype "Highlight" and Links, highlights pass and so
// do links that survive the test below. With neither, everything passes. Subtype "Link" passes on
// the name alone and skips that further test.
bool passes(const DumpFilter& f, DPDict* annot) {
    if (!f.subtype && !f.links) return true;
    DPObj* subtype = dpAnnotGetSubtype(annot);
    // An annotation whose Subtype is missing or is not a name is compared as an empty string, so
    // it passes only an unfiltered dump.
    const char* name = subtype && subtype->type == DP_NAME ? subtype->u.name->text : "";
    if (f.subtype && strcmp(name, f.subtype) == 0) return true;
    if (!f.links || strcmp(name, "Link") != 0) return false;
    // A link without an action the engine knows, or one boxing a table,
    // is no link for the caller.
    const bool link = dpAnnotIsNotTableBox(annot) != 0;
    kvnErrorTolerate("a link whose action cannot be read is left out");
    return link;
}

// The three components of a FreeText's appearance colour, when it has one.
int dumpAnnotColourFromVisList(ServerContext* ctx, DPPage* page, DPDict* annot,
                               EzxmlNode* element) {
    DPAnnot* record = nullptr;
    // The page's records are matched with the dictionary by address, so the dictionary must come
    // from the same loaded page.
    for (DPAnnot* r = dpPageGetAnnotList(page); r && !record; r = r->next)
        if (r->dict == annot) record = r;
    if (!record) {
        kvnErrorTolerate("a free text without a record has no appearance colour");
        return 0;
    }
    float rgb[3] = {0, 0, 0};
    int32_t found = 0;
    float width = 0;
    dpAnnotGetColourInfo(record, rgb, &found, &width);
    if (!found) return 0;
    // The components become three C elements in the order red, green, blue; pure red gives 1.000,
    // 0.000 and 0.000. An annotation without a colour gets none, so a reader can tell it from
    // black.
    for (float c : rgb) {
        char text[32];
        snprintf(text, sizeof text, "%.3f", double(c));
        if (tsAddTextElement(ctx->textArena, element, "C", text))
            return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to dump free text annot colour for <%s>",
                            "Dump Annots");
    }
    return 0;
}

int dumpPage(ServerContext* ctx, const DumpFilter& f, EzxmlNode* out, int32_t pageIndex) {
    DPPage* page = getPage(ctx, pageIndex);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // The page's use is dropped on every way out of the function, including the error returns
    // inside the loop.
    KVN_ON_EXIT { dpPageFree(page); };
    const int32_t count = dpPageGetAnnotCount(page);
    for (int32_t i = 0; i < count; i++) {
        DPDict* annot = dpPageGetAnnot(page, i);
        if (!annot)
            return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to get annot from page %d for <%s>",
                            int(pageIndex + 1), "Dump Annots");
        if (!passes(f, annot)) continue;
        EzxmlNode* element = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, out, "Annot", "", &element)) return rc;
        tsAddIntAttr(element, "PageNum", int(pageIndex + 1), ctx->textArena);
        if (f.outputId) {
            char id[16];
            // The id is the position in the page's annotation array, not among those that passed
            // the filter. annotIndexOf turns it back into that position, so an id from a dump
            // stays right only while annotations before it are neither removed nor moved.
            base62Encode(id, uint32_t(i));
            ezxml_set_attr(element, "id", keep(ctx, id));
        }
        if (dictToEzxml(ctx, page, annot, element, 1, 0, 1))
            return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to dump annot dict for <%s>",
                            "Dump Annots");
        DPObj* subtype = dpAnnotGetSubtype(annot);
        if (dpObjIsName(subtype, "FreeText"))
            if (int rc = dumpAnnotColourFromVisList(ctx, page, annot, element)) return rc;
    }
    return 0;
}

// Carried through tsForEachPage as the user pointer. Because dumpAnnotsPage returns 0 even for a
// page that failed, the failed flag is what keeps tsDumpAnnots from setting the OK status.
struct DumpRun {
    DumpFilter filter;
    EzxmlNode* out;
    bool failed;
};

// A page that cannot be dumped is reported and the run goes on.
int dumpAnnotsPage(ServerContext* ctx, int32_t page, EzxmlNode*, EzxmlNode*, void* user) {
    auto* run = static_cast<DumpRun*>(user);
    if (dumpPage(ctx, run->filter, run->out, page)) {
        tsAddResultError(ctx);
        kvnErrorTolerate("the error is in the result; the other pages are dumped");
        run->failed = true;
    }
    return 0;
}

// Writes to a temporary file beside the target and renames it over the target once everything is
// written, so a failed write leaves an earlier file of that name as it was.
int writeTextFile(const char* path, const char* text) {
    char tmp[KVN_PATH_SIZE];
    FILE* f = kvnTempFileBeside(path, tmp);
    if (!f) {
        // If the temporary file cannot be made, the folder is created and the attempt repeated
        // once. A bare file name has no folder part, so it is not tried again.
        char dir[KVN_PATH_SIZE];
        if (int rc = splitPath(dir, nullptr, path)) return rc;
        if (dir[0] && kvnMakePath(dir, 1) == 0) f = kvnTempFileBeside(path, tmp);
    }
    if (!f) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Could not open annotation file %s", path);
    const size_t length = strlen(text);
    bool ok = fwrite(text, 1, length, f) == length;
    // Buffered text may reach the disk only at the flush or the close, so both results count. The
    // calls stand before "&& ok" so that they run even after an earlier failure and the file is
    // closed in any case.
    ok = fflush(f) == 0 && !ferror(f) && ok;
    ok = fclose(f) == 0 && ok;
    ok = ok && rename(tmp, path) == 0;
    if (!ok) {
        unlink(tmp);
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Could not write annotation file %s", path);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Annot

const char* const kTypeNames[] = {"Text",      "Link",      "FreeText", "Square",  "Ink",
                                  "Circle",    "Line",      "Polygon",  "Popup",   "Widget",
                                  "Highlight", "Stamp",     "StrikeOut", "Underline", "Caret",
                                  "Squiggly"};

// Only names in the table, matched with their case, reach dpAnnotTypeFromName. 0 means
// unsupported, and addAnnotation refuses the command on it.
int32_t kindOfType(const char* name) {
    for (const char* t : kTypeNames)
        if (strcmp(name, t) == 0) return dpAnnotTypeFromName(t);
    return 0;
}

// A grey or RGB colour element as three components; 11 for another kind.
int readRGB(EzxmlNode* element, const char* name, float out[3], bool* present) {
    *present = false;
    EzxmlNode* e = ezxml_child_named(element, name);
    // A missing colour is no error: the caller's array keeps its values and the flag stays false,
    // which lets addAnnotation choose its own default.
    if (!e) return 0;
    DPColour colour{};
    if (int rc = tsReadColour(e, &colour)) return rc;
    if (colour.space == DP_CS_DEVICE_GRAY) {
        // A grey of 0.5 becomes 0.5, 0.5, 0.5, so callers handle RGB alone.
        out[0] = out[1] = out[2] = colour.comps[0];
    } else if (colour.space == DP_CS_DEVICE_RGB && colour.count == 3) {
        for (int i = 0; i < 3; i++) out[i] = colour.comps[i];
    } else {
        return KVN_FAIL(KVN_ERR_READ_FAILED, "Unable to parse <%s>, <%s> must be greyscaleor RGB",
                        "Annot", name);
    }
    *present = true;
    return 0;
}

// Returns a newly allocated wide string that the caller must free or hand on, or null when there
// is neither text nor a default.
ichar* textOf(EzxmlNode* command, const char* name, const char* def) {
    const char* text = tsChildText(command, name);
    if (!text) text = def;
    return text ? utf8toistrAlloc(text) : nullptr;
}

int addAnnotPage(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result, void*) {
    // Turns the null of addAnnotation into an error code, since tsForEachPage works with codes.
    if (!addAnnotation(ctx, command, result, page, nullptr)) return kvnErrorOr(KVN_ERR_READ_FAILED);
    return 0;
}

// ---------------------------------------------------------------------------
// Update Annots and Add Page Annots

// 1 with the index of the element's base-62 id, 0 without one, -1 with 24
// recorded for an id that is none.
int annotIndexOf(EzxmlNode* element, int32_t* index) {
    const char* id = ezxml_attr_plain(element, "id");
    // An empty id counts as no id, so the element makes a new annotation instead of being refused.
    if (!id || !id[0]) return 0;
    // Five base-62 digits reach past any Annots array a file can hold.
    bool ok = strlen(id) <= 5;
    // Five digits reach at most 62^5 - 1 = 916,132,831, which fits an int32_t; six could overflow
    // even the uint32_t. The check for letters and digits comes first, so that base62Decode is
    // given nothing else.
    for (const char* p = id; ok && *p; p++) ok = isalnum(static_cast<unsigned char>(*p)) != 0;
    if (!ok) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "'%s' in attribute id", id);
        return -1;
    }
    uint32_t value = 0;
    base62Decode(&value, id);
    *index = int32_t(value);
    return 1;
}

// The note dump form of the page's Text annotations, read from their
// dictionaries (a note without Name or appearance has no record, and is a
// note all the same).
int dumpNotes(ServerContext* ctx, DPPage* page, EzxmlNode* out, int32_t pageIndex) {
    const int32_t count = dpPageGetAnnotCount(page);
    for (int32_t i = 0; i < count; i++) {
        DPDict* annot = dpPageGetAnnot(page, i);
        // Notes are chosen by the Subtype in the dictionary, so entries of other kinds and
        // unreadable ones are passed over without an error.
        if (!annot || !dpObjIsName(dpAnnotGetSubtype(annot), "Text")) continue;
        EzxmlNode* element = nullptr;
        if (tsAddTextElement(ctx->textArena, out, "Annot", "", &element))
            return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Unable to write xml file, error writing <%s> tag",
                            "Annot");
        const struct {
            const char* name;
            const char* key;
        } texts[] = {{"Contents", "Contents"}, {"Author", "T"}, {"Title", "Subj"}};
        // Author is read from T and Title from Subj. An entry that is missing or is no string
        // still gives an empty element, so each note has the same set of children.
        for (const auto& t : texts) {
            std::string text;
            if (DPObj* v = dpDictValue(annot, t.key); v && v->type == DP_STRING && v->u.str) {
                ichar* wide = dpString2ichar(v->u.str);
                char* utf8 = wide ? istrtoUTF8Alloc(wide) : nullptr;
                if (utf8) text = utf8;
                free(utf8);
                free(wide);
            }
            if (int rc = tsAddTextElement(ctx->textArena, element, t.name, text.c_str())) return rc;
        }
        char date[200] = "";
        if (DPObj* m = dpDictValue(annot, "M"); m && m->type == DP_STRING && m->u.str) {
            // The copy takes its length from the PDF string and adds the terminating zero that a C
            // string needs.
            std::string raw(reinterpret_cast<const char*>(m->u.str->bytes), m->u.str->length);
            if (pdDate2Str(date, "%c", raw.c_str()) != 0) {
                date[0] = 0;
                kvnErrorTolerate("a date that cannot be read is written empty");
            }
        }
        if (int rc = tsAddTextElement(ctx->textArena, element, "DateModified", date)) return rc;
        char icon[1024];
        annotReadIconName(annot, icon);
        if (int rc = tsAddTextElement(ctx->textArena, element, "Type", icon)) return rc;
        DPRect rect{};
        if (dpAnnotGetRect(annot, &rect)) kvnErrorTolerate("a note without rectangle sits at 0");
        char text[64];
        snprintf(text, sizeof text, "%d", int(pageIndex + 1));
        if (int rc = tsAddTextElement(ctx->textArena, element, "PageNum", text)) return rc;
        // The corners of a rectangle may be stored in either order, so the larger of top and
        // bottom is the top and the smaller of left and right the left. A note stored with top 678
        // and bottom 700 is written with Top 700.0000.
        snprintf(text, sizeof text, "%.4f", double(std::max(rect.top, rect.bottom)));
        if (int rc = tsAddTextElement(ctx->textArena, element, "Top", text)) return rc;
        snprintf(text, sizeof text, "%.4f", double(std::min(rect.left, rect.right)));
        if (int rc = tsAddTextElement(ctx->textArena, element, "Left", text)) return rc;
    }
    return 0;
}

// The Text annotations the page's records do not hold (a note without Name
// or appearance has none), with their popups.
int deleteNotesWithoutRecord(DPPage* page) {
    // Runs from the last annotation down, because a deletion moves the ones after it and leaves
    // the positions still to be visited as they were.
    for (int32_t i = dpPageGetAnnotCount(page) - 1; i >= 0; i--) {
        // The count is read again on each turn, since deletions shorten the array while the loop
        // runs.
        if (i >= dpPageGetAnnotCount(page)) continue;
        DPDict* annot = dpPageGetAnnot(page, i);
        if (!annot || !dpObjIsName(dpAnnotGetSubtype(annot), "Text")) continue;
        if (DPDict* popup = dpDictValueDict(annot, "Popup")) {
            const int32_t at = dpPageFindAnnot(page, popup);
            if (at >= 0) {
                if (int rc = dpPageDeleteAnnot(page, at, 0)) return rc;
                // A popup that stood before its note moves the note down by one: with the note at
                // 5 and the popup at 2, the note is at 4 once the popup is gone, and deleting 5
                // would hit another entry.
                if (at < i) i--;
            }
        }
        if (int rc = dpPageDeleteAnnot(page, i, 0)) return rc;
    }
    return 0;
}

// A step entry's PageNum child (0-based into `page`); 11 naming `entry`.
int stepPage(ServerContext* ctx, EzxmlNode* entry, const char* name, const char* message,
             int32_t* page) {
    // A number that cannot be read returns the reader's own error; found tells the remaining case,
    // a PageNum that is not there, which is reported with the caller's message.
    int found = 0;
    if (int rc = tsReadPageNumber(ctx, entry, "PageNum", page, &found)) return rc;
    if (!found) return KVN_FAIL(KVN_ERR_READ_FAILED, message, "PageNum", name);
    return 0;
}

EzxmlNode* stepResult(ServerContext* ctx, EzxmlNode* parent, EzxmlNode* entry) {
    EzxmlNode* e = nullptr;
    if (tsAddTextElement(ctx->textArena, parent, "DeleteAnnots", "", &e)) return nullptr;
    if (const char* name = ezxml_attr_plain(entry, "Name")) ezxml_set_attr(e, "Name", keep(ctx, name));
    // The new element becomes the current result before the entry is carried out, and
    // annotationsStep passes it on to addAnnotation from there.
    ctx->currentResult = e;
    return e;
}

}  // namespace

// Dumps one page into an element the caller supplies. An error is returned at once, whereas
// tsDumpAnnots records it and goes on to the next page.
int dumpAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* out, int32_t pageIndex) {
    return dumpPage(ctx, filterOf(command), out, pageIndex);
}

int tsDumpAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    if (!engineOf(ctx)) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    int32_t first = 0, last = 0;
    char restriction = 0;
    if (int rc = loadPageRange(ctx, command, &first, &last, &restriction)) return rc;
    DumpRun run{filterOf(command), nullptr, false};
    if (const char* file = tsChildText(command, "File")) {
        // With a File the annotations go into a tree of their own, which is released when the
        // command ends; without one they are added under the command's result element.
        EzxmlNode* tree = ezxml_new("Annots");
        if (!tree) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVN_ON_EXIT { ezxml_release(tree); };
        run.out = tree;
        int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result,
                               dumpAnnotsPage, &run);
        if (rc == 0 && !run.failed) setResultStatusOK(ctx);
        // The tree is written even when the page loop ended with an error, so the pages dumped up
        // to then are kept.
        char* text = ezxml_toxml_format(tree);
        if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        int wrc = writeTextFile(file, text);
        free(text);
        // An error in writing the file takes precedence over one from the page loop.
        return wrc ? wrc : rc;
    }
    if (tsAddTextElement(ctx->textArena, result, "Annots", "", &run.out))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, dumpAnnotsPage,
                           &run);
    if (rc == 0 && !run.failed) setResultStatusOK(ctx);
    return rc;
}

DPAnnot* addAnnotation(ServerContext* ctx, EzxmlNode* command, EzxmlNode*, int32_t pageIndex,
                       DPDict** outDict) {
    // The command's elements are read and checked before the page is fetched, so an incomplete or
    // unreadable command returns null with the document unchanged. The returned record belongs to
    // the page it was appended to, so callers must not free it.
    DPDOC* doc = engineOf(ctx);
    if (!doc) return nullptr;
    const char* type = tsChildText(command, "AnnotType");
    if (!type) {
        KVN_ERROR(KVN_ERR_READ_FAILED, kMissingTag, "AnnotType", "Annot");
        return nullptr;
    }
    const int32_t kind = kindOfType(type);
    if (!kind) {
        KVN_ERROR(KVN_ERR_READ_FAILED,
                  "Unable to read xml file, unsupported annot type \"%s\" for <%s> tagfor <%s>", type,
                  "AnnotType", "Annot");
        return nullptr;
    }
    DPRect rect{};
    std::string icon;
    if (kind == DP_ANNOT_TEXT) {
        const char* top = tsChildText(command, "Top");
        if (!top) top = tsChildText(command, "X");
        const char* left = tsChildText(command, "Left");
        if (!left) left = tsChildText(command, "Y");
        // Both positions are required for a note; when both are missing, the message names Top.
        if (!top || !left) {
            KVN_ERROR(KVN_ERR_READ_FAILED, kMissingTag, top ? "Left" : "Top", "Annot");
            return nullptr;
        }
        if (tsReadReal(top, "Top", &rect.top) || tsReadReal(left, "Left", &rect.left)) return nullptr;
        // A note is given as a corner and gets a box 18 wide and 22 high: top 700 and left 50 give
        // bottom 678 and right 68.
        rect.bottom = rect.top - 22;
        rect.right = rect.left + 18;
        const char* name = tsChildText(command, "Type");
        // "/Help" and "Help" give the same icon name, and a note without a Type is called "Note".
        icon = name ? (name[0] == '/' ? name + 1 : name) : "Note";
    } else {
        EzxmlNode* r = ezxml_child_named(command, "Rect");
        if (!r) {
            KVN_ERROR(KVN_ERR_READ_FAILED, kMissingTag, "Rect", "Annot");
            return nullptr;
        }
        if (tsReadRect(ctx, r, &rect, "Rect", 1)) return nullptr;
        if (kind == DP_ANNOT_STAMP) {
            const char* name = tsChildText(command, "Type");
            if (name) {
                icon = name[0] == '/' ? name + 1 : name;
            } else {
                KVN_ERROR(KVN_ERR_READ_FAILED,
                          "Unable to read xml file, <%s> tag missing for <%s> stamp annot", "Type",
                          "Annot");
                kvnErrorTolerate("a stamp without a name goes on with an empty one");
            }
        }
    }
    // The popup box: the Popup element's, else the command element's own
    // edges; a box without area (no edges, or only the note's own corner) is
    // none and one 200 square at the annotation's corner (moved 20 down and
    // right for all but notes) stands. At least 200 square.
    DPRect popup{};
    EzxmlNode* popupElement = ezxml_child_named(command, "Popup");
    if (tsReadRect(ctx, popupElement ? popupElement : command, &popup, "Popup", 0)) return nullptr;
    // For a rectangle with top 700 and left 50, a note gets a popup from 700 down to 500 and from
    // 50 to 250; any other kind gets 680 down to 480 and 70 to 270. The comparison also rejects a
    // box whose edges are swapped.
    if (!(popup.right > popup.left && popup.top > popup.bottom)) {
        const float top = std::fmax(rect.top, rect.bottom), left = std::fmin(rect.left, rect.right);
        popup = DPRect{top, left, top - 200, left + 200};
        if (kind != DP_ANNOT_TEXT) {
            popup.top -= 20, popup.bottom -= 20;
            popup.left += 20, popup.right += 20;
        }
    }
    // A box that is too small keeps its top left corner and grows right and down: one 120 wide
    // from left 50 ends at 250.
    if (popup.right - popup.left < 200) popup.right = popup.left + 200;
    if (popup.top - popup.bottom < 200) popup.bottom = popup.top - 200;
    const int open = tsChildBool(command, "PopupOpen", 0);
    float colour[3] = {0, 0, 0}, fill[3] = {0, 0, 0};
    bool hasColour = false, hasFill = false;
    if (readRGB(command, "Colour", colour, &hasColour) || readRGB(command, "FillColour", fill, &hasFill))
        return nullptr;
    // Red and green at 1 with blue at 0 make a note yellow when the command gives no Colour.
    if (!hasColour && kind == DP_ANNOT_TEXT) colour[0] = colour[1] = 1;
    std::vector<DPPoint> points;
    float lineWidth = 0;
    if (dpAnnotTypeIsShape(kind)) {
        int32_t n = 0;
        TSPoint* list = getXMLPointsArray(command, &n);
        // A null list is fine for a shape without Point elements, such as one given by its Rect;
        // with a Point present it means the points could not be read.
        if (!list && ezxml_child_named(command, "Point")) return nullptr;
        for (int32_t i = 0; i < n; i++) points.push_back(DPPoint{list[i].x, list[i].y});
        // The points were copied into the vector, so the list can go now, before the error returns
        // that follow.
        free(list);
        if (const char* w = tsChildText(command, "LineWidth"))
            if (tsReadReal(w, "LineWidth", &lineWidth)) return nullptr;
        // A shape with neither line nor fill colour would have nothing to draw, so it is refused
        // and not added unseen.
        if (!hasColour && !hasFill) {
            KVN_ERROR(KVN_ERR_READ_FAILED, "Unable to parse <%s>, missing fill and line colour",
                      "Annot");
            return nullptr;
        }
    }
    float opacity = 0;
    if (const char* o = tsChildText(command, "Opacity"))
        if (tsReadReal(o, "Opacity", &opacity)) return nullptr;
    DPPage* page = getPage(ctx, pageIndex);
    if (!page) return nullptr;
    KVN_ON_EXIT { dpPageFree(page); };
    // The list is requested before the new record is appended and its result is not used. Old
    // annotations that cannot be read do not stop a new one from being added.
    dpPageGetAnnotList(page);
    kvnErrorTolerate("annotations that cannot be read are not drawn");
    ichar* author = textOf(command, "Author", nullptr);
    ichar* contents = textOf(command, "Contents", nullptr);
    // A missing Title becomes the stamp's name for a stamp and an empty string for other kinds,
    // while a missing Author or Contents stays null.
    ichar* title = textOf(command, "Title", kind == DP_ANNOT_STAMP ? icon.c_str() : "");
    DPAnnot* record =
        dpAnnotNew(doc, pageIndex, &rect, icon.empty() ? nullptr : icon.c_str(), author, contents,
                   lineWidth, opacity, title, &popup, open, colour, hasFill ? fill : nullptr,
                   points.data(), int32_t(points.size()), kind);
    if (!record) {
        // The three strings are freed here only because no record was made; after success they are
        // left to the record.
        free(author);
        free(contents);
        free(title);
        KVN_ERROR(KVN_ERR_READ_FAILED, "unable to add annotation for command <%s>", "Annot");
        return nullptr;
    }
    dpPageAppendAnnotItem(page, record);
    // The page must be marked before the exit handler drops its use, or the new annotation might
    // not last until the save.
    keepEdited(page);
    setResultStatusOK(ctx);
    if (outDict) *outDict = record->dict;
    return record;
}

int tsAddAnnot(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    if (!engineOf(ctx)) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    int32_t first = 0, last = 0;
    char restriction = 0;
    if (int rc = loadPageRange(ctx, command, &first, &last, &restriction)) return rc;
    // The same annotation is added to each page of the range. An error from a page ends the
    // command without the OK status, and annotations added to earlier pages stay.
    if (int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, addAnnotPage,
                               nullptr))
        return rc;
    setResultStatusOK(ctx);
    return 0;
}

int tsUpdateAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    (void)result;
    // An element that fails after its page number was read becomes a warning and the loop goes on.
    // A missing or unreadable PageNum ends the command at once, with the earlier updates left in
    // place.
    for (EzxmlNode* e = ezxml_child_named(command, "Annot"); e; e = e->next) {
        const char* pageText = ezxml_attr_plain(e, "PageNum");
        if (!pageText) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingAttr, "PageNum", "Update Annots");
        int32_t pageIndex = 0;
        if (!tsParsePageNumber(ctx, pageText, &pageIndex)) return tsBadNumber(pageText, "PageNum");
        const char* idText = ezxml_attr_plain(e, "id");
        // Built before the page is fetched, so that each warning below can say which element it
        // means, for example "PageNum 3 id 1c", or "(new)" without an id.
        char what[160];
        snprintf(what, sizeof what, "PageNum %s id %s", pageText, idText ? idText : "(new)");
        DPPage* page = getPage(ctx, pageIndex);
        if (!page) {
            tsSetResultWarning(ctx, kvnErrorOr(KVN_ERR_RANGE),
                               (std::string("Annot ") + what + " not updated: " + kvnErrorText()).c_str());
            kvnErrorTolerate("the element is reported and the next one read");
            continue;
        }
        // The handler belongs to the loop body, so the page is dropped at the end of each turn,
        // also on continue.
        KVN_ON_EXIT { dpPageFree(page); };
        int32_t index = -1;
        const int hasId = annotIndexOf(e, &index);
        if (hasId < 0) {
            tsSetResultWarning(ctx, kvnErrorCode(),
                               (std::string("Annot ") + what + " not updated: " + kvnErrorText()).c_str());
            kvnErrorTolerate("the element is reported and the next one read");
            continue;
        }
        // An id past the end of the array yields no annotation and is treated like no id: a new
        // dictionary is made.
        DPDict* annot = hasId > 0 ? dpPageGetAnnot(page, index) : nullptr;
        bool fresh = false;
        if (!annot) {
            kvnErrorTolerate("an id naming no annotation makes a new one");
            annot = dpDictCreateIndirect(doc);
            if (!annot) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            fresh = true;
        }
        TSFieldFill fill{};
        // Begin has to see the element before ezxmlToDict fills the dictionary, and End completes
        // the work afterwards with the same TSFieldFill.
        tsFieldFillBegin(e, &fill);
        int rc = ezxmlToDict(ctx, doc, annot, e, pageIndex);
        // A new annotation is queued only once its dictionary is filled, so one that failed
        // half-way does not appear on the page.
        if (rc == 0 && fresh) rc = dpPageQueueAnnotDict(page, annot);
        if (rc == 0) {
            const std::string now = pdfDateNow();
            // The modification date is set after the element's own entries, so the present time
            // replaces an M the element brought along.
            rc = dpDictPutBytes(annot, "M", now.data(), now.size());
        }
        if (rc == 0) rc = tsFieldFillEnd(ctx, page, annot, &fill);
        // The page is marked even after an error, because the dictionary may already have been
        // changed in part.
        keepEdited(page);
        if (rc) {
            tsSetResultWarning(ctx, rc,
                               (std::string("Annot ") + what + " not updated: " + kvnErrorText()).c_str());
            kvnErrorTolerate("the element is reported and the next one read");
        }
    }
    setResultStatusOK(ctx);
    return 0;
}

int tsAddPageAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    (void)result;
    int32_t pageIndex = 0;
    int found = 0;
    if (int rc = tsReadPageNumber(ctx, command, "PageNum", &pageIndex, &found)) return rc;
    if (!found) return KVN_FAIL(KVN_ERR_READ_FAILED, kMissingAttr, "PageNum", "Add Page Annots");
    DPPage* page = getPage(ctx, pageIndex);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { dpPageFree(page); };
    EzxmlNode* firstAnnot = ezxml_child_named(command, "Annot");
    int32_t children = 0;
    for (EzxmlNode* e = firstAnnot; e; e = e->next) children++;
    DPObj* old = dpDictValue(page->pageDict, "Annots");
    const int32_t existing = old && old->type == DP_ARRAY ? dpObjGetArrayLen(old) : 0;
    // With nothing to add and nothing there, the page is left alone and gets no empty Annots
    // array.
    if (children == 0 && existing == 0) return 0;
    DPArray* annots = dpArrayCreate(doc, 0);
    if (!annots) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Existing entries are copied in their order, so the position an id stands for is the same in
    // the new array as in the old one.
    for (int32_t i = 0; i < existing; i++)
        if (int rc = dpArrayAppend(annots, dpObjArrayGet(old, i))) return rc;
    DPObj value;
    if (int rc = dpDictPutValue(page->pageDict, "Annots", dpObjSetArray(annots, &value))) return rc;
    for (EzxmlNode* e = firstAnnot; e; e = e->next) {
        int32_t index = -1;
        const int hasId = annotIndexOf(e, &index);
        if (hasId < 0) return kvnErrorCode();
        // Only annotations present before the command can be named: with three of them, ids 0 to 2
        // find one, and id 3 makes a new one even if this loop has already appended an entry at
        // that position.
        DPDict* annot = hasId > 0 && index < existing ? dpPageGetAnnot(page, index) : nullptr;
        const bool made = annot == nullptr;
        if (made) {
            kvnErrorTolerate("an id naming no annotation makes a new one");
            annot = dpDictCreateIndirect(doc);
            if (!annot) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        TSFieldFill fill{};
        tsFieldFillBegin(e, &fill);
        // Unlike Update Annots, the first element that fails ends the command, without the OK
        // status.
        if (int rc = ezxmlToDict(ctx, doc, annot, e, pageIndex)) return rc;
        // A new one joins Annots once filled: while it has no record, its C,
        // IC, CA and W are only stored, as for a queued one.
        if (made) {
            DPObj ref;
            // The array receives a reference to the indirect dictionary, not a copy of its
            // contents.
            if (int rc = dpArrayAppend(annots, dpObjSetRef(dpDictGetId(annot), &ref))) return rc;
        }
        if (int rc = tsFieldFillEnd(ctx, page, annot, &fill)) return rc;
    }
    keepEdited(page);
    // The document's annotation items were built from the old arrays, so they are dropped and
    // loaded again once all entries are in place.
    kvnDocFreeAnnotItems(ctx->doc);
    if (int rc = kvnDocLoadAnnotItems(ctx->doc)) return rc;
    setResultStatusOK(ctx);
    return 0;
}

int annotationsStep(ServerContext* ctx) {
    EzxmlNode* section = ctx->commandTree ? ezxml_child_named(ctx->commandTree, "Annotations") : nullptr;
    if (!section) return 0;
    // An Annotations element already in the results is reused, so this step and dumpNotesStep
    // write into the same one.
    EzxmlNode* results = ezxml_child_named(ctx->resultTree, "Annotations");
    if (!results && tsAddTextElement(ctx->textArena, ctx->resultTree, "Annotations", "", &results))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    // Every deletion runs before the first note is added, wherever it stands,
    // so that a note added to a page is not deleted with the old ones.
    std::vector<EzxmlNode*> entries;
    // Entries of one name keep their order in the document; only the two kinds are separated.
    for (const char* name : {"DeleteAnnots", "Annot"})
        for (EzxmlNode* entry = ezxml_child_named(section, name); entry; entry = entry->next)
            entries.push_back(entry);
    for (EzxmlNode* entry : entries) {
        const bool deleting = strcmp(entry->name, "DeleteAnnots") == 0;
        if (!stepResult(ctx, results, entry)) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        int32_t pageIndex = 0;
        if (int rc = stepPage(ctx, entry, deleting ? "DeleteAnnots" : "Annot", kMissingTag, &pageIndex))
            return rc;
        if (deleting) {
            DPPage* page = getPage(ctx, pageIndex);
            if (!page) return kvnErrorOr(KVN_ERR_RANGE);
            // Requested before the deletion, since dpPageDeleteTextAnnots handles the notes that
            // have records. Those without one are left for deleteNotesWithoutRecord, which goes
            // through the dictionaries.
            dpPageGetAnnotList(page);
            kvnErrorTolerate("annotations that cannot be read are not drawn");
            int rc = dpPageDeleteTextAnnots(page);
            if (rc == 0) rc = deleteNotesWithoutRecord(page);
            // Marked before the result is tested, because a deletion that fails may already have
            // removed some notes.
            keepEdited(page);
            dpPageFree(page);
            if (rc) return rc;
            setResultStatusOK(ctx);
        } else if (!addAnnotation(ctx, entry, ctx->currentResult, pageIndex, nullptr)) {
            return kvnErrorOr(KVN_ERR_READ_FAILED);
        }
    }
    return 0;
}

int dumpNotesStep(ServerContext* ctx) {
    EzxmlNode* section = ctx->commandTree ? ezxml_child_named(ctx->commandTree, "Annotations") : nullptr;
    // annotationsStep does not collect DumpAnnots entries, so the dump happens when this function
    // is called, wherever the entry stands in the section. Only the first one is read.
    EzxmlNode* dump = section ? ezxml_child_named(section, "DumpAnnots") : nullptr;
    if (!dump) return 0;
    int32_t pageIndex = 0;
    if (int rc = stepPage(ctx, dump, "DumpAnnots", "unable to read xml file, <%s> tag missing for <%s>",
                          &pageIndex))
        return rc;
    EzxmlNode* results = ezxml_child_named(ctx->resultTree, "Annotations");
    if (!results && tsAddTextElement(ctx->textArena, ctx->resultTree, "Annotations", "", &results))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Unable to write xml file, error writing <%s> tag",
                        "Annotations");
    // The page is loaded for the dump, whether or not something loaded it.
    DPPage* page = getPage(ctx, pageIndex);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { dpPageFree(page); };
    // The notes go straight into the Annotations element, without an element of their own for the
    // DumpAnnots entry.
    return dumpNotes(ctx, page, results, pageIndex);
}
