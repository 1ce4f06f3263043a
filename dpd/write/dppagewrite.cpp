// The content-stream writer's walk: a page's display list (or a form's
// children) back into operators, with q/Q around clips, shadings and editor
// groups, the ExtGState prologue, optional and marked content, and the
// rebuilding of an edited page's Contents from the written file.
#include "dpd/write/dppagewrite.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpform.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppagestream.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpoc.h"
#include "dpd/doc/dptags.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobjtext.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptlbold.h"
#include "dpd/text/dptldecorate.h"
#include "dpd/text/dptlredact.h"
#include "dpd/write/dppagewritepriv.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_num.h"

namespace {

const char* nameText(const DPName* name) { return name ? dpNameGetStr(name) : nullptr; }

// The resources a stream's names live in: the form's Resources (made when
// missing) or the page's.
DPDict* targetResources(DPPage* page, DPDict* formDict) {
    // A form owns its Resources, so the lookup goes through the form's dictionary each time. For
    // the page, page->resources acts as a cache and is consulted before the dictionary, so whoever
    // replaces the page's Resources entry has to update that field as well.
    DPDict* owner = formDict ? formDict : page->pageDict;
    if (!formDict && page->resources) return page->resources;
    DPDict* res = dpDictValueDict(owner, "Resources");
    if (res) {
        if (!formDict) page->resources = res;
        return res;
    }
    // The new dictionary must be stored in its owner before names are added to it, or the stream
    // would refer to resources that the file does not hold. Null means it could not be created or
    // stored.
    res = dpDictCreate(page->doc);
    if (!res || dpDictPutDict(owner, "Resources", res)) return nullptr;
    if (!formDict) page->resources = res;
    return res;
}

// ---------------------------------------------------------------------------
// Optional content

void closeOC(DPStreamWriter* w) {
    // Layers that did not fit on ocStack were opened last, so they are the innermost and close
    // first. They are only counted, as an EMC needs no name. With nothing open no EMC is written,
    // which keeps BDC and EMC paired.
    if (w->ocUnremembered > 0) {
        w->ocUnremembered--;
        fprintf(w->out, "\nEMC\n");
        return;
    }
    if (w->ocStack.empty()) return;
    w->ocStack.pop_back();
    fprintf(w->out, "\nEMC\n");
}

void closeAllOC(DPStreamWriter* w) {
    while (w->ocUnremembered > 0 || !w->ocStack.empty()) closeOC(w);
}

// The enclosing layer the read recorded (a hidden entry), or none.
DPDict* ocParent(DPDict* oc) { return dpLayerGetParent(oc); }

// Opens the layer inside its recorded parents, outermost first: for B with parent A the recursion
// writes the BDC of A, then that of B, and leaves ocStack as A, B. The depth limit ends a parent
// chain that loops back on itself.
void openOCChain(DPStreamWriter* w, DPDict* oc, int depth) {
    DPDict* parent = ocParent(oc);
    DPDict* top = w->ocStack.empty() ? nullptr : w->ocStack.back();
    if (parent && parent != top && parent != oc && depth < DP_WRITER_OC_MAX)
        openOCChain(w, parent, depth + 1);
    DPObj v = dpResValueOfDict(oc);
    DPName* name = dpPageStreamResourceName(w->page, "Properties", nullptr, nullptr, &v);
    char buf[SZ_NAME_SIZE];
    // A layer without a resource name still gets its BDC, under a placeholder, because the layer
    // is recorded below and closeOC will write an EMC for it.
    fprintf(w->out, "\n/OC %s BDC\n",
            name ? szFormatName(nameText(name), buf, sizeof buf) : "/Missing");
    if (w->ocStack.size() < DP_WRITER_OC_MAX)
        w->ocStack.push_back(oc);
    else
        w->ocUnremembered++;
}

// Brings the open layers in line with the next object. Neighbouring objects of one layer share a
// single BDC. Any other change closes the whole chain and reopens it from the outermost parent,
// even where two layers have a parent in common.
void syncOC(DPStreamWriter* w, DPVisObj* obj) {
    DPDict* oc = obj->ocDict;
    DPDict* top = w->ocStack.empty() ? nullptr : w->ocStack.back();
    if (!oc) {
        closeAllOC(w);
        return;
    }
    // While ocUnremembered is above 0, the top of ocStack is not the innermost open layer, so
    // matching it proves nothing and the chain is written anew.
    if (oc == top && w->ocUnremembered == 0) return;
    closeAllOC(w);
    openOCChain(w, oc, 0);
}

// ---------------------------------------------------------------------------
// Marked content

// The property list of a BDC or DP: a dictionary in place, a name of a
// Properties resource through the stream's resources.
void writeProperties(DPStreamWriter* w, DPMarkObj* m) {
    DPObj& v = m->properties;
    DPDOC* doc = w->page->doc;
    char buf[SZ_NAME_SIZE];
    if (v.type == DP_NAME) {
        DPName* name = nullptr;
        if (!dpDictRawValue(
                dpDictValueDict(m->resources ? m->resources : w->resources, "Properties"),
                nameText(v.u.name))) {
            // The name comes from other resources than the stream's and has no entry there.
            // Writing it unchanged could pick up an unrelated entry of the same name in the
            // stream's own resources, so a placeholder dictionary takes its place.
            if (m->resources && m->resources != w->resources) {
                fprintf(w->out, "<</Props /WhatProps >>\n");
                return;
            }
            name = v.u.name;  // kept as written
        } else {
            // The properties may have been read under another resource dictionary, such as that of
            // a form now written in place. This finds or adds the same value in the stream's
            // resources, possibly under a new name; if that yields nothing, the old name is
            // written.
            name = dpPageStreamResourceName(w->page, "Properties",
                                            m->resources ? m->resources : w->resources, v.u.name,
                                            nullptr);
        }
        fprintf(w->out, "%s", szFormatName(nameText(name ? name : v.u.name), buf, sizeof buf));
        return;
    }
    uint64_t length = 0;
    char* text = szObjToBuffer(doc, &v, 0, &length);
    if (text) {
        fwrite(text, 1, length, w->out);
        free(text);
    } else {
        // BDC and DP take a tag and a property list, so an empty dictionary stands in when the
        // value cannot be turned into text.
        fprintf(w->out, "<< >>");
    }
}

const DPObj* markTag(DPVisObj* obj) { return obj->props.type == DP_NAME ? &obj->props : nullptr; }

// One marked-content object; the object after which the walk goes on.
DPVisObj* writeMark(DPStreamWriter* w, DPVisObj* obj) {
    char buf[SZ_NAME_SIZE];
    const DPObj* tag = markTag(obj);
    const char* tagText = tag ? szFormatName(nameText(tag->u.name), buf, sizeof buf) : nullptr;
    DPVisObj* next = obj->next;
    switch (obj->kind) {
    case DP_VIS_BDC:
    case DP_VIS_BMC:
        // Returning the EMC makes writeObjects go on after it, so neither half of the pair is
        // written and markDepth stays as it was. Only an EMC directly after the opening mark
        // counts.
        if (next && next->kind == DP_VIS_EMC) return next;  // an empty pair writes nothing
        if (!tagText) return obj;
        if (obj->kind == DP_VIS_BMC) {
            fprintf(w->out, "\n%s BMC", tagText);
        } else {
            fprintf(w->out, "\n%s ", tagText);
            writeProperties(w, static_cast<DPMarkObj*>(obj));
            fprintf(w->out, "\nBDC");
        }
        // markDepth is one less than the number of marks open: below 0 none is open, and 0 means
        // one. The DP_VIS_EMC case and the closing loop in writeContentStream both rely on this.
        w->markDepth++;
        return obj;
    case DP_VIS_MP:
        if (tagText && strcmp(nameText(tag->u.name), "Galley") != 0)
            fprintf(w->out, "\n%s \nMP", tagText);
        return obj;
    case DP_VIS_DP:
        if (!tagText) return obj;
        fprintf(w->out, "\n%s ", tagText);
        writeProperties(w, static_cast<DPMarkObj*>(obj));
        fprintf(w->out, "\nDP");
        return obj;
    case DP_VIS_EMC:
        // An EMC with no open mark to close is dropped; written out, it would end a layer opened
        // by openOCChain or unbalance the stream.
        if (w->markDepth >= 0) {
            fprintf(w->out, "\nEMC");
            w->markDepth--;
        }
        return obj;
    default: return obj;
    }
}

// ---------------------------------------------------------------------------
// Groups

void writeLiteralString(FILE* out, const DPSTRING* s) {
    fputs(" (", out);
    // Bytes are read as unsigned, so that values from 0x80 up format as three octal digits: 0xE9
    // becomes \351 and a line feed \012. The fixed three digits keep a digit that follows in the
    // string from being read as part of the escape.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(s->bytes);
    for (uint64_t i = 0; i < s->length; i++) {
        uint8_t c = b[i];
        if (c == '(' || c == ')' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20 || c > 0x7e)
            fprintf(out, "\\%03o", c);
        else
            fputc(c, out);
    }
    fputc(')', out);
}

// Writes the opening BDC of an editor group with the group's dictionary in place as its property
// list. The caller owes the matching EMC, which writeGroup tracks in its tagged flag. The one name
// buffer is reused, so each formatted name has to be written before the next is formatted.
void writeGroupTag(DPStreamWriter* w, DPGroupObj* g) {
    FILE* out = w->out;
    char buf[SZ_NAME_SIZE];
    fprintf(out, "\n%s", szFormatName("VanduGroup", buf, sizeof buf));
    fprintf(out, "\n<< %s", szFormatName("VanduGroup", buf, sizeof buf));
    fprintf(out, " %s", szFormatName("Group", buf, sizeof buf));
    for (int32_t i = 0; i < dpDictCount(g->dict); i++) {
        DPDictEntry* e = dpDictEntryAt(g->dict, i);
        const char* key = dpDictEntryKey(e);
        DPObj* v = dpDictEntryValue(e);
        // The VanduGroup key is already written above with the value Group, so an entry of that
        // name is passed over rather than written twice. DP_OPERATOR values are passed over too.
        if (!key || !v || v->type == DP_OPERATOR || strcmp(key, "VanduGroup") == 0) continue;
        fprintf(out, " %s", szFormatName(key, buf, sizeof buf));
        switch (v->type) {
        case DP_NAME:
            fprintf(out, " %s", szFormatName(nameText(v->u.name), buf, sizeof buf));
            break;
        case DP_STRING: writeLiteralString(out, v->u.str); break;
        case DP_BOOL: fputs(v->u.i ? " true" : " false", out); break;
        case DP_INT: fprintf(out, " %d", int(v->u.i)); break;
        case DP_REAL: fprintf(out, " %s", kvnFormatReal(v->u.r)); break;
        default: {
            // Other kinds in their file syntax, so that nothing of the
            // group's record is lost.
            uint64_t length = 0;
            char* text = szObjToBuffer(w->page->doc, v, SZ_TEXT_AS_ELEMENT, &length);
            if (text) {
                fputc(' ', out);
                fwrite(text, 1, length, out);
                free(text);
            }
        }
        }
    }
    fprintf(out, " >>\nBDC");
}

// Looks through the object, its following siblings and the children of all groups among them for a
// form that was changed or suppressed. A nested form counts because the outer form's stored stream
// would otherwise still draw the old one.
bool formChanged(DPVisObj* obj) {
    for (DPVisObj* o = obj; o; o = o->next) {
        if (!dpVisObjIsGroup(o)) continue;
        auto* g = static_cast<DPGroupObj*>(o);
        if (g->groupKind == DP_GROUP_FORM &&
            (static_cast<DPFormGroupObj*>(o)->changed || o->suppressed))
            return true;
        if (formChanged(g->firstChild)) return true;
    }
    return false;
}

// Valid for form groups only, because of the cast. Unlike formChanged it leaves the group's
// siblings out: it starts at the children, and their siblings all lie inside this form.
bool groupChanged(DPVisObj* group) {
    auto* f = static_cast<DPFormGroupObj*>(group);
    return f->changed || group->suppressed || formChanged(f->firstChild);
}

// Declared ahead because groups and object lists write each other: writeGroup hands its children
// to writeObjects, which comes back to writeGroup for nested groups.
int writeObjects(DPStreamWriter* w, DPVisObj* first, DPVisObj* stop, bool* stopped);

// Writes one group: forms as a drawn object or in place, clips, shadings and editor groups inside
// their own q and Q, and the rest as bare children. An error returns at once with levels and marks
// still open, so a stream that failed must be discarded.
int writeGroup(DPStreamWriter* w, DPVisObj* obj, DPVisObj* stop, bool* stopped) {
    auto* g = static_cast<DPGroupObj*>(obj);
    FILE* out = w->out;
    // This points at the writer's live state, which dpStreamWriterPush and dpStreamWriterPop
    // change in place. After a pop it therefore shows the outer level's values again.
    DPVGState* ws = &w->state;
    uint8_t kind = g->groupKind;
    bool contains = stop && dpGroupContains(obj, stop);
    auto children = [&]() -> int {
        // The children's list ends before the group's siblings are written, and those may belong
        // to the same layer. Closing layers at the end is switched off for the nested call and the
        // caller's setting is put back afterwards.
        bool closeAtEnd = w->closeOCAtEnd;
        w->closeOCAtEnd = false;
        int rc = writeObjects(w, g->firstChild, contains ? stop : nullptr, stopped);
        w->closeOCAtEnd = closeAtEnd;
        return rc;
    };
    if (kind == DP_GROUP_CONTROL) return 0;
    if (kind == DP_GROUP_FORM) {
        // A form with no change in it or below it keeps its stored stream, and only the drawing of
        // it is written here.
        if (!groupChanged(obj))
            return dpImageWriteToStream(w->page, obj, out, ws, !dpFormDrawsInPageSpace(obj),
                                        nullptr);
        // A form whose objects paint with patterns keeps its own space
        // (the patterns' space): it is never written in place.
        bool ownSpace = dpFormKeepsOwnSpace(obj, nullptr);
        const bool redacted = static_cast<DPFormGroupObj*>(obj)->changed == DP_FORM_REDACTED;
        // A changed form may dissolve into the surrounding stream, its objects written like any
        // others. A redacted form is excluded: its own stream has to be rebuilt below, since
        // writing the objects in place would leave that stream as it was.
        if (dpFormGroupIsPlain(obj) && !ownSpace && !redacted) return children();
        DPDict** ext = w->extInForce;
        int32_t extTop = w->extInForceTop;
        // The form's own graphics states count as in force while its stream is rebuilt. Both
        // fields go back before rc is looked at, so a failure does not leave the writer with the
        // form's values.
        w->extInForce = obj->extGStates;
        w->extInForceTop = obj->extGStateTop;
        int rc = dpFormModifyStream(w->page, obj);
        w->extInForce = ext;
        w->extInForceTop = extTop;
        if (rc) return rc;
        // A widget's stream has been rebuilt by now, but nothing that draws it goes into the
        // stream being written.
        if (static_cast<DPFormGroupObj*>(obj)->widget) return 0;
        return dpImageWriteToStream(w->page, obj, out, ws, ownSpace ? 1 : 0, nullptr);
    }
    bool clipLike = kind == DP_GROUP_CLIP || kind == DP_GROUP_SHADE;
    bool textClip = kind == DP_GROUP_SELECT && dpGroupIsTextClip(obj);
    bool editor = kind == DP_GROUP_ARROWS || kind == DP_GROUP_BORDER ||
                  kind == DP_GROUP_SIGNATURE || (kind == DP_GROUP_SELECT && !textClip);
    if (obj->suppressed || !(clipLike || textClip || editor)) return children();

    DPDict** extBefore = w->extInForce;
    int32_t extTopBefore = w->extInForceTop;
    // A levelFlag of 0 means that the innermost q was opened by dpPageStreamWriteGState for the
    // objects before. It has to close first, or the group would inherit those states and the later
    // Q operators would close the wrong levels.
    if (!ws->levelFlag) dpStreamWriterPop(w, " Q");
    dpStreamWriterPush(w, " q");
    bool tagged = false;
    if (clipLike) {
        // A shading takes its graphics states from the group itself, a clip from its first child.
        // A clip without children has no subject and gets no prologue.
        DPVisObj* subject = kind == DP_GROUP_SHADE ? obj : g->firstChild;
        if (subject) {
            DPMatrix m = g->matrix;
            DPGStatePrologue p{out, w->page, subject, ws, w->formDict, 0, ws->levelFlag, 0, m};
            if (int rc = dpPageStreamWriteGState(&p)) return rc;
        }
    } else if (editor) {
        if (g->dict) {
            writeGroupTag(w, g);
            tagged = true;
        }
        if (kind != DP_GROUP_ARROWS && kind != DP_GROUP_BORDER) {
            if (int rc = dpPageStreamWriteFillColour(out, w->page, &ws->fillColour, nullptr))
                return rc;
            if (int rc = dpPageStreamWriteStrokeColour(out, w->page, &ws->strokeColour)) return rc;
            fprintf(out, "\n%d j\n%d J\n%s M", int(ws->lineJoin), int(ws->lineCap),
                    kvnFormatReal(ws->miterLimit));
            if (ws->lineWidth > 0)
                fprintf(out, "\n%s w", kvnFormatReal(ws->lineWidth));
            else
                fprintf(out, "\n0 w");
            if (ws->dashArray) {
                dpStreamWriteDash(out, ws->dashArray, ws->dashPhase);
            }
        }
    }
    int rc = children();
    if (rc) return rc;
    if (textClip) ws->textClipFlag = 0;
    // The last child may have left its graphics-state level open. That level lies inside the
    // group's own q, so it gets its Q first, then the EMC of the tag, then the group's Q: the
    // reverse of the order of opening.
    if (!ws->levelFlag) {
        dpStreamWriterPop(w, " Q");
        w->extInForce = extBefore;
        w->extInForceTop = extTopBefore;
    }
    if (tagged) fprintf(out, "\nEMC");
    dpStreamWriterPop(w, " Q");
    w->extInForce = extBefore;
    w->extInForceTop = extTopBefore;
    return 0;
}

// Writes first and its following siblings up to stop, which is itself not written; a null stop
// means the whole list. Reaching stop sets *stopped, which also ends the loops of the enclosing
// groups, so the outermost caller must pass it in as false.
int writeObjects(DPStreamWriter* w, DPVisObj* first, DPVisObj* stop, bool* stopped) {
    DPPage* page = w->page;
    for (DPVisObj* obj = first; obj && !*stopped; obj = obj->next) {
        if (obj == stop) {
            *stopped = true;
            break;
        }
        bool group = dpVisObjIsGroup(obj);
        // A suppressed group is still entered: writeGroup then drops the group's own clip or tag
        // and writes the children, each of which is tested here for itself.
        if (obj->suppressed && !group) continue;
        if ((obj->marks & DP_VIS_MARK_TLINE) && !group) continue;
        if (obj->kind != DP_VIS_FORM_START && obj->kind != DP_VIS_FORM_END) syncOC(w, obj);
        // A writer may deal with several neighbouring objects in one go and reports the last one
        // it covered. The walk goes on after that object, so none of the run is written twice.
        DPVisObj* last = obj;
        switch (obj->kind) {
        case DP_VIS_TEXT:
            if (int rc = dpTextRunWriteToStream(page, obj, w->out, &w->state, w->formDict, &last))
                return rc;
            break;
        case DP_VIS_PATH:
            last = dpPathWriteToStream(page, obj, w->out, &w->state, w->formDict);
            // A null result must not end as success: where no error code is pending, one is raised
            // here.
            if (!last)
                return kvnErrorCode() ? kvnErrorCode()
                                      : KVN_FAIL(KVN_ERR_INVALID_ARG, "A path cannot be written");
            break;
        case DP_VIS_IMAGE:
        case DP_VIS_INLINE_IMAGE:
            if (int rc = dpImageRunWriteToStream(page, obj, w->out, &w->state, nullptr)) return rc;
            break;
        case DP_VIS_BDC:
        case DP_VIS_BMC:
        case DP_VIS_MP:
        case DP_VIS_DP:
        case DP_VIS_EMC: last = writeMark(w, obj); break;
        case DP_VIS_GROUP: {
            bool inside = stop && dpGroupContains(obj, stop);
            if (int rc = writeGroup(w, obj, stop, stopped)) return rc;
            // A form that is drawn as a whole does not walk its children here, so stop inside it
            // would go unnoticed and the objects after the group would be written too.
            if (inside) *stopped = true;
            break;
        }
        default: break;
        }
        obj = last;
    }
    if (w->closeOCAtEnd) closeAllOC(w);
    return 0;
}

const char* kMatrixFormat = "%.7f";

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the object writers

DPStreamWriter* dpPageStreamWriter(DPPage* page) {
    // Slot 0 of writerState holds the writer for the length of writeContentStream. Outside of that
    // it is null or the writer of an enclosing stream, so functions that need a writer must test
    // for it.
    return page ? static_cast<DPStreamWriter*>(page->writerState[0]) : nullptr;
}

void dpStreamWriterPush(DPStreamWriter* w, const char* text) {
    fputs(text, w->out);
    // The copy is taken before levelFlag is set, so the matching pop brings back the outer level's
    // flag too. A flag of 1 marks a level whose opener closes it; dpPageStreamWriteGState resets
    // it to 0 for the levels it leaves open.
    w->saved.push_back(w->state);
    w->state.levelFlag = 1;
}

// The text goes out even when no state is saved; in that case the tracked state stays as it is.
void dpStreamWriterPop(DPStreamWriter* w, const char* text) {
    fputs(text, w->out);
    if (w->saved.empty()) return;
    w->state = w->saved.back();
    w->saved.pop_back();
}

void dpStreamWriteMatrix(FILE* out, const DPMatrix* m, const char* format) {
    auto n = [format](float x) { return format ? kvnFormatRealRing(format, x) : kvnFormatReal(x); };
    // All six numbers are formatted before fprintf runs, so the text returned by either formatter
    // has to outlive five further calls.
    fprintf(out, "\n%s %s %s %s %s %s cm", n(m->a), n(m->b), n(m->c), n(m->d), n(m->e), n(m->f));
}

void dpStreamWriteDash(FILE* out, DPArray* dash, float phase) {
    fprintf(out, "\n[");
    // An array without elements leaves the brackets empty, which sets a solid line.
    for (int32_t i = 0; i < dpArrayLen(dash); i++)
        fprintf(out, "%s ", kvnFormatReal(dpObjNumberToFloat(dpArrayGetObj(dash, i))));
    fprintf(out, "] %s d\n", kvnFormatReal(phase));
}

// Finds the name under which the stream being written can use a resource, adding one if needed.
// The value is passed in, or looked up by name in the resources it was read with; null when
// neither gives one. Example: a form's GS1 written into a page whose GS1 is something else gets
// the name of an equal entry, or a new temporary one.
DPName* dpPageStreamResourceName(DPPage* page, const char* category, DPDict* resources,
                                 const DPName* name, const DPObj* value) {
    if (!page || !category) return nullptr;
    DPStreamWriter* w = dpPageStreamWriter(page);
    DPDict* target = w ? w->resources : targetResources(page, nullptr);
    DPObj v{};
    if (value) {
        v = *value;
    } else {
        DPObj* raw =
            name ? dpDictRawValue(dpDictValueDict(resources, category), nameText(name)) : nullptr;
        if (!raw) return nullptr;
        v = *raw;
    }
    if (!target) return nullptr;
    if (name && resources == target) return const_cast<DPName*>(name);
    DPDict* cat = dpDictValueDict(target, category);
    // An equal entry under the same name lets the old name stand. The searches below look for the
    // value under any name first, so repeated use of one resource does not add an entry each time.
    if (name)
        if (DPObj* there = dpDictRawValue(cat, nameText(name)); there && dpObjEqual(there, &v))
            return const_cast<DPName*>(name);
    if (DPName* n = dpResDictFindName(target, category, &v)) return n;
    if (DPName* n = dpResDictFindTmpRes(target, &v, category)) return n;
    return dpResDictAddTmpResDefault(target, page->doc, &v, category, page->doc->arena);
}

// The tops are indices of the last entry, so a list of one has top 0 and two empty lists with top
// -1 are equal. Entries are compared by address: two dictionaries with the same contents still
// count as different.
int dpPageStreamExtGStateDiffers(DPDict** a, int32_t aTop, DPDict** b, int32_t bTop) {
    if (!a && !b) return 0;
    if (!a || !b || aTop != bTop) return 1;
    for (int32_t i = 0; i <= aTop; i++)
        if (a[i] != b[i]) return 1;
    return 0;
}

// Writes the gs operators an object needs and leaves their q open for the objects after it. With A
// under GS0, B under GS1 and C under none, the output runs q GS0 A Q, q GS1 B Q, C. Whoever writes
// a q or Q of its own must first close the level left open, recognised by levelFlag 0.
int dpPageStreamWriteGState(DPGStatePrologue* g) {
    if (!g || !g->page || !g->obj || !g->out) return 0;
    DPStreamWriter* w = dpPageStreamWriter(g->page);
    if (!w) return KVN_FAIL(KVN_ERR_INVALID_ARG, "no stream is being written");
    DPVisObj* obj = g->obj;
    // An opacity set by an edit goes into the snapshot; any other opacity
    // is the snapshot's own.
    if (obj->opacityMode == 1)
        if (int rc = dpPageWriteOpacity(g->page, obj)) return rc;
    FILE* out = g->out;
    bool has = obj->extGStates && obj->extGStateTop >= 0;
    if (!has) {
        if (g->clip) return 0;
        // The object has no graphics states of its own, so a level left open for earlier objects
        // ends here. States set at an enclosing level stay, as levelFlag is not 0 there.
        if (!w->state.levelFlag && w->extInForce) {
            dpStreamWriterPop(w, "\nQ");
            w->extInForce = nullptr;
            w->extInForceTop = -1;
        }
        return 0;
    }
    // A floating level can be shared and closed later. Without it the gs operators go straight
    // into the current level and last as long as that level does.
    bool floating = g->useQ && !g->clip;
    // The same states under the level already open need nothing new.
    if (floating && !w->state.levelFlag &&
        !dpPageStreamExtGStateDiffers(w->extInForce, w->extInForceTop, obj->extGStates,
                                      obj->extGStateTop) &&
        dpMatrixIsIdentity(&g->matrix))
        return 0;
    bool matrixWritten = false;
    bool opened = false;
    char buf[SZ_NAME_SIZE];
    for (int32_t i = 0; i <= obj->extGStateTop; i++) {
        DPDict* d = obj->extGStates[i];
        if (!d) continue;
        DPObj v = dpResValueOfDict(d);
        DPName* name = dpPageStreamResourceName(g->page, "ExtGState", nullptr, nullptr, &v);
        if (!name) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        if (floating && !opened) {
            // The previous floating level closes before the new one opens, so these levels do not
            // nest. dpStreamWriterPush sets levelFlag to 1; the reset to 0 is what marks the new
            // level as left open. It is opened at the first usable entry, so a list of nulls opens
            // none.
            if (!w->state.levelFlag) dpStreamWriterPop(w, "\nQ");
            dpStreamWriterPush(w, "\nq");
            w->state.levelFlag = 0;
            opened = true;
            DPMatrix inverse;
            // A soft mask takes its coordinate space from the matrix in force when gs runs, so the
            // matrix goes before the gs operators and its inverse after them. Scaling by 2 is
            // followed by scaling by 0.5, and the objects see the old space again. A matrix
            // without an inverse could not be undone and is left out.
            if (!dpMatrixIsIdentity(&g->matrix) && calcInverseMatrix(&inverse, &g->matrix) == 0) {
                dpStreamWriteMatrix(out, &g->matrix, kMatrixFormat);
                matrixWritten = true;
            }
        }
        fprintf(out, "\n%s gs ", szFormatName(nameText(name), buf, sizeof buf));
    }
    if (matrixWritten) {
        DPMatrix inverse;
        calcInverseMatrix(&inverse, &g->matrix);
        dpStreamWriteMatrix(out, &inverse, kMatrixFormat);
    }
    // The list is borrowed from the object, not copied, so it has to stay alive while the writer
    // may still compare against it.
    w->extInForce = obj->extGStates;
    w->extInForceTop = obj->extGStateTop;
    return 0;
}

// Lets the object writers switch layers in the middle of a run. The file argument is ignored:
// output goes to the current writer's file.
void dpPageStreamSyncMarkedContent(DPPage* page, DPVisObj* obj, FILE*) {
    DPStreamWriter* w = dpPageStreamWriter(page);
    if (w && obj) syncOC(w, obj);
}

void dpPageStreamCloseMarkedContent(DPPage* page, FILE*) {
    if (DPStreamWriter* w = dpPageStreamWriter(page)) closeOC(w);
}

// Writes into the stream already under way; the file and the dictionary passed in are ignored in
// favour of the writer's own.
int dpPageStreamWriteObjects(DPPage* page, DPVisObj* first, DPVisObj* stop, FILE*, DPDict*) {
    DPStreamWriter* w = dpPageStreamWriter(page);
    if (!w) return KVN_FAIL(KVN_ERR_INVALID_ARG, "no stream is being written");
    bool stopped = false;
    return writeObjects(w, first, stop, &stopped);
}

namespace {

// The stream into `out`, which stays open; `what` names the target in
// messages. 0 or the error code (a write error of `out` included).
int writeContentStream(DPPage* page, DPVisObj* first, DPVisObj* stop, FILE* out, const char* what,
                       DPDict* formDict, const DPMatrix* matrix) {
    DPStreamWriter w;
    w.page = page;
    w.formDict = formDict;
    w.resources = targetResources(page, formDict);
    if (!w.resources) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dpGStateInit(&w.state, nullptr);
    if (formDict) {
        // A form inherits the state of wherever it is drawn: nothing of it
        // is taken for granted, so the first object writes what it needs.
        w.state.fillColour.space = DP_CS_NONE;
        w.state.strokeColour.space = DP_CS_NONE;
        w.state.lineWidth = -1;
        w.state.lineJoin = w.state.lineCap = 0xff;
        w.state.miterLimit = -1;
        w.state.flatness = 0xff;
        static DPArray unknownDash{};
        w.state.dashArray = &unknownDash;
        w.state.dashPhase = -1;
        w.state.charSpacing = NAN;
        w.state.wordSpacing = NAN;
    }
    // Tag state left from the last stream written must not reach this one.
    dpDocResetTagWriteState(page->doc);
    w.out = out;
    // Streams nest: a form may be rebuilt while its page is being written. The writer lives on
    // this call's stack, so the slot must go back to the outer one on every way out, or it would
    // point at a dead object.
    w.outer = dpPageStreamWriter(page);
    page->writerState[0] = &w;
    KVN_ON_EXIT { page->writerState[0] = w.outer; };
    // The text render mode is stated outright, so that the stream begins in the mode the tracked
    // state assumes. The matrix that follows has no q around it and holds for the rest of the
    // stream.
    fprintf(out, "\n%d Tr", int(w.state.renderMode));
    if (matrix) dpStreamWriteMatrix(out, matrix, nullptr);
    bool stopped = false;
    int rc = writeObjects(&w, first, stop, &stopped);
    if (rc == 0) {
        closeAllOC(&w);
        // A single pop is enough here: writeGroup balances its own levels, and
        // dpPageStreamWriteGState keeps at most one floating level open at a time.
        if (!w.state.levelFlag) {
            kvnDiag(__FILE__, __LINE__, "write", "Forcfully GRESTOREing\n");
            dpStreamWriterPop(&w, "\n Q");
        }
        while (w.markDepth >= 0) {
            kvnDiag(__FILE__, __LINE__, "write", "Forcfully closing open BMC/BDC\n");
            fprintf(out, "\n EMC");
            w.markDepth--;
        }
        // Galleys that wrote no text come back through their marks.
        if (!formDict && first == page->listRoot.next && dpGetDocStylesActive())
            rc = dpPageWriteGalleyMarks(out, page);
    }
    if (ferror(out) && rc == 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "'%s': %s", what, strerror(errno));
    return rc;
}

}  // namespace

int writeContentStreamFile(DPPage* page, DPVisObj* first, DPVisObj* stop, const char* path,
                           DPDict* formDict, const DPMatrix* matrix) {
    if (!page || !path)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "writeContentStreamFile: no page or path");
    FILE* out = fopen(path, "wb");
    if (!out) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "'%s': %s", path, strerror(errno));
    int rc = writeContentStream(page, first, stop, out, path, formDict, matrix);
    // Buffered output may fail only when it is flushed by fclose, on a full disk for instance, so
    // its result counts too. An earlier error is kept. After a failure the file stays on disk, and
    // removing it is up to the caller.
    if (fclose(out) != 0 && rc == 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "'%s': %s", path, strerror(errno));
    return rc;
}

int dpPageStreamWriteToMemory(DPPage* page, DPVisObj* first, DPVisObj* stop, DPDict* formDict,
                              const DPMatrix* matrix, uint8_t** bytes, size_t* length) {
    // The results are cleared first, so a failed call leaves null and 0. On success the block
    // belongs to the caller, who releases it with free.
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    if (!page || !bytes || !length)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageStreamWriteToMemory");
    // A growing block in memory: an appearance or form stream is small, and
    // a file per stream costs more in system calls than the writing itself.
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    if (!out) return KVN_FAIL(KVN_ERR_NO_MEMORY, "content stream in memory: %s", strerror(errno));
    int rc =
        writeContentStream(page, first, stop, out, "content stream in memory", formDict, matrix);
    // With open_memstream the pointer and the size are settled only by a flush or close, so
    // neither may be used before this fclose. The block exists even after a failed write and is
    // freed below.
    if (fclose(out) != 0 && rc == 0)
        rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "content stream in memory: %s", strerror(errno));
    if (rc) {
        free(data);
        return rc;
    }
    *bytes = reinterpret_cast<uint8_t*>(data);
    *length = size;
    return 0;
}

int dpPageStreamWriteToFile(DPPage* page, DPVisObj* first, DPVisObj* stop, const char* path,
                            DPDict* formDict, const DPMatrix* matrix) {
    // Unlike writeContentStreamFile, a missing page or path is not an error here: nothing is
    // written and the answer is 0.
    if (!page || !path) return 0;
    return writeContentStreamFile(page, first, stop, path, formDict, matrix);
}

// ---------------------------------------------------------------------------
// Rebuilding a page

namespace {

// An empty array in the slot (made when missing).
int resetIdArray(DPDOC* doc, DPArray** slot) {
    if (*slot) {
        dpArrayClear(*slot);
        return 0;
    }
    *slot = dpArrayCreate(doc, 0);
    return *slot ? 0 : kvnErrorOr(KVN_ERR_NO_MEMORY);
}

// The id arrays go into the page dictionary while document styles are
// active, else neither key stays.
int storeIdArrays(DPPage* page) {
    if (!dpGetDocStylesActive()) {
        dpDictRemoveKey(page->pageDict, "GIDArray");
        dpDictRemoveKey(page->pageDict, "FIDArray");
        return 0;
    }
    DPObj v{};
    v.type = DP_ARRAY;
    v.u.array = page->gidArray;
    if (int rc = dpDictPutValue(page->pageDict, "GIDArray", &v)) return rc;
    v.u.array = page->fidArray;
    return dpDictPutValue(page->pageDict, "FIDArray", &v);
}

}  // namespace

// Tells whether the display list may replace the page's stored content: null means yes, any text
// is the reason against it, worded to fit into a message.
const char* dpPageStreamKeepReason(DPPage* page) {
    if (!page) return nullptr;
    if (dpPageIsIncomplete(page)) {
        const char* why = dpPageGetParseWarning(page, nullptr);
        return why && *why ? why : "its content could not be read whole";
    }
    if (dpPageHasMissingContent(page)) return "a word of its content has no handler";
    return nullptr;
}

// Rewrites the page's Contents from its display list. The steps depend on their order: collected
// ids and styles are emptied first, then decorations and bold copies join the list, then the
// stream is written, and the page dictionary gets its new Contents only once the stream exists. A
// page kept as stored also answers 0.
int dpPageStreamModify(DPPage* page, int) {
    if (!page) return 0;
    // A display list that misses part of the page, or holds what the writer
    // cannot write, must never replace its content: the original streams
    // stay, and the operator hears why.
    if (const char* why = dpPageStreamKeepReason(page)) {
        // An edit lives only in the list: keeping the streams would lose it
        // without a word, so the save fails and the target stays as it was.
        if (page->listEdited)
            return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Page %d cannot be written with its edits: %s",
                            int(page->pageNum + 1), why);
        kvnProgressMessage(dpGetProgress(), 0, "Warning: page %d kept as stored, %s",
                           int(page->pageNum + 1), why);
        kvnDiag(__FILE__, __LINE__, "save", "page %d kept as stored: %s", int(page->pageNum + 1),
                why);
        return 0;
    }
    DPDOC* doc = page->doc;
    char path[KVN_PATH_SIZE];
    if (kvnTempFile(path) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "dpPageStreamModify: %s", strerror(errno));
    bool handedOver = false;
    KVN_ON_EXIT {
        if (!handedOver) kvnDeleteFile(path);
    };
    if (doc->parseContext) dpParseContextReset(doc->parseContext);
    page->lastGalleyWritten = nullptr;
    page->oversetGalleys = 0;
    // The galley and field ids of the text lines written, collected afresh.
    page->writerState[1] = nullptr;  // no paragraph written yet
    page->writerState[2] = nullptr;  // no TextAttribs mark open
    if (int rc = resetIdArray(doc, &page->gidArray)) return rc;
    if (int rc = resetIdArray(doc, &page->fidArray)) return rc;
    // The paragraph styles of the written text lines go here.
    if (DPDict* res = targetResources(page, nullptr)) {
        // A fresh dictionary replaces the old one, so styles used only by text that is gone do not
        // linger in the resources.
        DPDict* para = dpDictCreate(doc);
        if (!para || dpDictPutDict(res, "Para", para)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (int rc = dpPageResetOpacityList(page)) return rc;
    // Underlines and strikes go out as paths drawn from their characters'
    // records, and leave the list again with the stream written.
    if (int rc = dpPageComputeTextDecorations(page)) return rc;
    KVN_ON_EXIT {
        KVNErrorKeeper kept;  // the write's own result outlives the clean-up
        dpPageFreeDecorations(page);
    };
    // Fake-bold chars go out with their two offset copies, as they look
    // (after the decorations, which the copies do not carry); the copies
    // leave the list again whatever the outcome.
    if (int rc = dpPageApplyFakeBold(page)) {
        // A failure may come after some copies were already added, so they are cleared on this
        // path too.
        dpPageClearFakeBold(page);
        return rc;
    }
    // The parents are recorded after the decorations and bold copies have joined the list, so that
    // those objects are covered as well.
    dpPageCacheVisObjParents(page);
    int written =
        writeContentStreamFile(page, page->listRoot.next, nullptr, path, nullptr, nullptr);
    dpPageClearFakeBold(page);
    if (written) return written;
    if (int rc = storeIdArrays(page)) return rc;
    if (kvnFileSize(path) <= 0) {
        dpDictRemoveKey(page->pageDict, "Contents");
        return 0;
    }
    DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "dpPageStreamModify");
    // The file becomes the stream's data: it lives until the document goes.
    if (kvnFileExists(path)) {
        // From here the document owns the file and the exit handler must leave it alone. This
        // happens before s is tested, so the file has an owner even when no stream came of it.
        dpDocAddTempFile(doc, path);
        handedOver = true;
    }
    // A stream that cannot be made leaves the page as it was and fails the
    // save: an empty Contents would lose the page.
    if (!s) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    // The new stream enters by reference. The old one loses this reference, and the reachability
    // walk before a save leaves it unmarked unless something else still reaches it.
    if (int rc = dpDictPutRef(page->pageDict, "Contents", dpDictGetId(s->dict))) return rc;
    dpPageSetModified(page);
    return 0;
}
