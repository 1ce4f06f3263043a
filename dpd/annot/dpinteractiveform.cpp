/*
 * Turns the widgets of a page into a linked list of field records and answers questions about
 * them. The list is read on first request: the AcroForm's Fields tree is walked first, then the
 * page's Annots for widgets not yet taken, and both ways end in createRecord, which reads the
 * common entries and leaves values, DA, options and appearance to readByKind. Entries that a
 * widget may take from its ancestors are looked up along the Parent chain. A record owns its
 * strings, its arrays and the arena of its visual list, while dictionaries, names and fonts are
 * merely pointed to. Freeing the records therefore has to come before their page goes away.
 */
#include "dpd/annot/dpinteractiveform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dpd/annot/dpacroformpath.h"
#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpinteractiveformpriv.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"

namespace {

constexpr const char* kTag = "dpAcroFormCreate";
// The arena block of a record's visual list.
constexpr uint64_t kFieldArenaBlock = 16 * 1024;

DPStream* streamOf(DPObj* v) { return v && v->type == DP_STREAM ? v->u.stream : nullptr; }

// Zeroed memory for n entries, or none (error 4 recorded).
void* zeroed(size_t n, size_t size) {
    // The bound keeps n * size from overflowing for the pointer and integer arrays made here: 2^28
    // entries of 8 bytes are 2 GiB.
    void* p = n <= (size_t(1) << 28) ? kvnMalloc(n * size, kTag) : nullptr;
    if (p) memset(p, 0, n * size);
    return p;
}

// A PDF text string as UTF-16, or none (not a string, or memory).
ichar* textOf(DPObj* v) {
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    return dpString2ichar(v->u.str);
}

// A string value's bytes as a new C string of length + extra bytes, or none.
char* bytesOf(DPObj* v, size_t extra) {
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    const uint64_t n = v->u.str->length;
    // Strings above 1 GiB are refused, which also keeps length + extra within a 32-bit size.
    if (n > (uint64_t(1) << 30)) return nullptr;
    auto* out = static_cast<char*>(kvnMalloc(size_t(n) + extra, kTag));
    if (!out) return nullptr;
    memcpy(out, v->u.str->bytes, size_t(n));
    // The zeroed extra bytes are the terminator, so callers must ask for at least one.
    memset(out + n, 0, extra);
    return out;
}

// Every CR of the text becomes CR LF (a new string; the old one is freed).
ichar* crToCrLf(ichar* text) {
    if (!text) return nullptr;
    size_t n = 0, crs = 0;
    // The first pass measures, so that the copy is allocated once: "a", CR, "b" has three units
    // and one CR and needs five with the terminator.
    for (; text[n]; n++) crs += text[n] == '\r';
    // Without a CR the caller gets its own string back; in every case the argument must not be
    // used or freed again, just the result.
    if (!crs) return text;
    auto* out = static_cast<ichar*>(kvnMalloc((n + crs + 1) * sizeof(ichar), kTag));
    if (!out) {
        // The old text is released here too, so a failure costs the value but leaks nothing.
        free(text);
        return nullptr;
    }
    size_t j = 0;
    for (size_t i = 0; i < n; i++) {
        out[j++] = text[i];
        if (text[i] == '\r') out[j++] = '\n';
    }
    out[j] = 0;
    free(text);
    return out;
}

// A colour array of 1, 3 or 4 numbers as 0-255 RGB; false for other counts.
bool colourFromArray(DPPage* page, DPObj* v, int32_t out[3]) {
    DPArray* a = v && v->type == DP_ARRAY ? v->u.array : nullptr;
    const int32_t n = a ? dpArrayLen(a) : 0;
    if (n != 1 && n != 3 && n != 4) return false;
    DPColour c{};
    // The number of components names the colour space: one is gray, three are RGB and four are
    // CMYK.
    c.space = n == 1 ? DP_CS_DEVICE_GRAY : n == 3 ? DP_CS_DEVICE_RGB : DP_CS_DEVICE_CMYK;
    c.count = uint8_t(n);
    for (int32_t i = 0; i < n; i++)
        c.comps[i] = dpObjNumberToFloat(dpDocResolve(page->doc, dpArrayGetObj(a, i)));
    uint32_t rgb = 0;
    dpColourToRGBInt(page, &rgb, &c);
    // The colour arrives packed as 0xRRGGBB, so 0xFF8000 unpacks to 255, 128, 0.
    out[0] = int32_t(rgb >> 16 & 0xff);
    out[1] = int32_t(rgb >> 8 & 0xff);
    out[2] = int32_t(rgb & 0xff);
    return true;
}

void setWhite(int32_t c[3]) { c[0] = c[1] = c[2] = 255; }

// The widget's border width as PDF gives it: BS W, else the third number of
// Border, else 1. Readers inset a field's text by twice this width, so a
// field without BS taken as width 0 drew its value on its left edge.
float widgetBorderWidth(DPDOC* doc, DPDict* widget) {
    // A BS dictionary decides alone: when it has no W the width is 1 and Border is not consulted.
    if (DPDict* bs = dpDictValueDict(widget, "BS")) {
        DPObj* w = dpDocResolve(doc, dpDictValue(bs, "W"));
        return w ? float(dpObjNumberToInt(w)) : 1;
    }
    DPObj* border = dpDictValue(widget, "Border");
    // The width is the third element, so a Border of [0 0 2] gives 2; a shorter array falls
    // through to the default.
    if (border && border->type == DP_ARRAY && dpArrayLen(border->u.array) >= 3)
        return float(dpObjNumberToInt(dpDocResolve(doc, dpArrayGetObj(border->u.array, 2))));
    return 1;
}

// MK colours and the border width.
void formFieldReadMK(DPPage* page, DPFormField* f) {
    f->borderWidth = widgetBorderWidth(page->doc, f->widget);
    DPDict* mk = dpDictValueDict(f->widget, "MK");
    // A first component of -1 means "no colour" and is what the colour getters test. It is set
    // before MK is looked up, because the zeroed record would otherwise read as black.
    f->backColour[0] = f->borderColour[0] = -1;
    if (!mk) return;
    if (DPObj* bg = dpDictValue(mk, "BG")) {
        // A BG that is no usable colour gives a white background and ends the reading without BC.
        // The border is then black, since its other two components are still zero from
        // createRecord.
        if (!colourFromArray(page, bg, f->backColour)) {
            setWhite(f->backColour);
            f->borderColour[0] = 0;
            return;
        }
    }
    if (DPObj* bc = dpDictValue(mk, "BC")) {
        if (!colourFromArray(page, bc, f->borderColour)) {
            setWhite(f->borderColour);
            return;
        }
    }
}

// The first DA string up the widget's chain, else up the AcroForm's.
DPObj* findDA(DPFormField* f) {
    // A DA along the widget's chain that is not a string counts as missing, and the form's default
    // is tried instead.
    DPObj* da = dpFieldInheritedValue(f->widget, "DA");
    if (!da || da->type != DP_STRING)
        da = f->acroForm ? dpFieldInheritedValue(f->acroForm, "DA") : nullptr;
    return da && da->type == DP_STRING ? da : nullptr;
}

// Runs the DA text and takes size, font resource name and fill colour.
int formFieldParseDA(DPPage* page, DPFormField* f, DPObj* da) {
    // The parser takes a C string, so the PDF string is copied with a terminator and freed right
    // after the run.
    char* text = bytesOf(da, 1);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The record reads the state the string leaves; the page's own drawing
    // state is its own again afterwards.
    const DPVGState saved = page->gstate;
    dpGStateInit(&page->gstate, nullptr);
    DPVGState* gs = nullptr;
    int rc = dpFieldParseValueString(page, &gs, text);
    free(text);
    if (rc == 0 && gs) {
        int32_t size = int32_t(gs->fontSize);
        if (!std::isfinite(gs->fontSize) || std::fabs(gs->fontSize) > 1e6f) size = 0;
        // In PDF a size of 0 asks for automatic sizing, and 1 or less is treated alike. A
        // multi-line field gets 10; another gets 80 percent of its height, so a height of 20 gives
        // 16. A height of 0.5 rounds to 0 and falls back to 8.
        if (size <= 1) {
            size = f->flags & DP_FF_MULTILINE
                       ? 10
                       : int32_t(0.8f * (f->rect.top - f->rect.bottom) + 0.5f);
            if (size == 0) size = 8;
        }
        f->fontSize = size;
        // This name is the key formFieldFontFromDR later looks up in DR's Font dictionary, so DA
        // has to be parsed before that call.
        snprintf(f->fontResName, sizeof f->fontResName, "%s", gs->fontName);
        uint32_t rgb = 0;
        dpColourToRGBInt(page, &rgb, &gs->fillColour);
        f->textColour[0] = int32_t(rgb >> 16 & 0xff);
        f->textColour[1] = int32_t(rgb >> 8 & 0xff);
        f->textColour[2] = int32_t(rgb & 0xff);
    }
    // Done on failure too, and after the record was filled from the state that the string left
    // behind.
    page->gstate = saved;
    return rc;
}

// Settles the three names of a check box or radio button. The on state is the first key of AP N
// other than Off, or Yes when there is no N at all; the current state is AS, else the inherited V,
// else Off.
int formFieldReadStates(DPFormField* f) {
    f->offState = dpNameCreate("Off");
    DPObj* n = nullptr;
    if (int rc = fieldNormalValue(f->widget, &n)) return rc;
    if (!n) {
        f->onState = dpNameCreate("Yes");
    } else if (const char* key = fieldFirstOnState(dpObjAsDict(n))) {
        // The shared name object is stored, not its text, because dpFormFieldIsOn compares names
        // by pointer.
        f->onState = dpNameFind(key);
    }
    DPObj* as = dpDictValue(f->widget, "AS");
    if (as && as->type == DP_NAME && as->u.name) {
        f->curState = as->u.name;
    } else {
        DPObj* v = dpFieldInheritedValue(f->widget, "V");
        f->curState = v && v->type == DP_NAME && v->u.name ? v->u.name : f->offState;
    }
    return 0;
}

// The stream turned into the record's list (its BBox into bbox); none
// without a readable BBox or when nothing is drawn.
DPVisObj* loadStream(DPPage* page, DPFormField* f, DPStream* stream) {
    if (!stream) return nullptr;
    DPRect box{};
    // Read before any arena is made, so a stream without a usable box leaves the record unchanged.
    if (dpRectFromArrayObj(&box, dpDictValue(dpStreamGetDict(stream), "BBox")) != 0) {
        kvnErrorTolerate("an appearance without a readable BBox shows nothing");
        return nullptr;
    }
    // With a record the list goes into the record's own arena, so that freeList can drop it alone.
    // Without one it goes into the page's arena and cannot be released separately.
    KVNChain* arena = page->objectArena;
    if (f) {
        f->bbox = box;
        if (!f->chain) f->chain = kvnChainCreate(kFieldArenaBlock);
        if (!f->chain) return nullptr;
        arena = f->chain;
    }
    return dpPageLoadAppearanceStream(page, stream, arena);
}

// A check box's or radio button's list: the stream of its current state.
void loadStateAppearance(DPPage* page, DPFormField* f) {
    DPObj* n = nullptr;
    if (fieldNormalValue(f->widget, &n) != 0) return;
    // N may be a single stream, which then serves whatever the state is, or a dictionary with one
    // stream per state, from which the current state picks. A state without a stream leaves the
    // record without a list.
    DPStream* stream = streamOf(n);
    if (!stream && n && n->type == DP_DICT && f->curState)
        stream = streamOf(dpDictValue(n->u.dict, dpNameGetStr(f->curState)));
    f->visList = loadStream(page, f, stream);
}

// Depth first over the list and its groups; the visitor answers true to
// stop.
template <class Visit>
void walkList(DPVisObj* first, Visit visit) {
    // An explicit stack replaces recursion, so deeply nested groups do not use up the call stack.
    // It holds the sibling to continue with once a group's children are done.
    std::vector<DPVisObj*> rest;
    for (DPVisObj* o = first; o || !rest.empty();) {
        // The end of a group's children was reached. The popped sibling may itself be null, when
        // the group was the last of its list, and then the next round pops again.
        if (!o) {
            o = rest.back();
            rest.pop_back();
            continue;
        }
        // A group is shown to the visitor before its children, and a true answer ends the walk
        // over the outer lists as well.
        if (visit(o)) return;
        if (DPVisObj* child = dpVisObjIsGroup(o) ? dpGroupGetFirstChild(o) : nullptr) {
            rest.push_back(o->next);
            o = child;
        } else {
            o = o->next;
        }
    }
}

bool paintedPath(DPVisObj* o) {
    return dpVisObjAsPath(o) && !dpVisObjIsClipPath(o) && dpPathPaints(o);
}

// A push button whose appearance is too plain to show is drawn as the
// engine's own button: it needs a path of line width 1 or two paths.
bool appearanceUsable(DPVisObj* list) {
    int32_t painted = 0;
    bool usable = false;
    walkList(list, [&](DPVisObj* o) {
        if (!paintedPath(o)) return false;
        // A painted path of width 1 decides at once; the others are counted and the second one
        // decides. A lone filled background of width 0 therefore leaves the appearance unusable.
        if (dpVisObjAsPath(o)->lineWidth == 1.0f || ++painted == 2) usable = true;
        return usable;
    });
    return usable;
}

void readAction(DPFormField* f) {
    DPDict* a = dpDictValueDict(f->widget, "A");
    DPObj* s = a ? dpDictValue(a, "S") : nullptr;
    // Kind 0 means that the action was looked for and none was found, as opposed to the -1 a new
    // record starts with.
    if (!s || s->type != DP_NAME || !s->u.name) {
        f->actionKind = 0;
        f->action = nullptr;
        return;
    }
    static const char* const kinds[] = {"SubmitForm", "ImportData", "ResetForm", "Hide",
                                        "JavaScript"};
    // The code is the position in the table plus one, so the order of the names matters:
    // SubmitForm is 1 and JavaScript 5. Another action, such as GoTo, stays 6.
    f->actionKind = 6;
    for (int32_t i = 0; i < 5; i++)
        if (strcmp(dpNameGetStr(s->u.name), kinds[i]) == 0) f->actionKind = i + 1;
    f->action = a;
}

void setFontName(DPFormField* f, DPFont* font) {
    char name[512];
    // When the font gives no name, the record's fontName stays as it was, which for a new record
    // is empty.
    if (dpFontGetName(font, name, sizeof name) == 0 && name[0])
        dpFontNormaliseName(font, f->fontName, name, nullptr, 0);
}

void formFieldFindFont(DPPage* page, DPFormField* f) {
    // A list read from the appearance decides alone: its first text object gives the font and ends
    // the walk. A list without text leaves the record without a font, and DR is not asked.
    if (f->visList) {
        walkList(f->visList, [&](DPVisObj* o) {
            DPTextObj* t = dpVisObjAsText(o);
            if (!t) return false;
            if (t->font) {
                f->font = t->font;
                setFontName(f, t->font);
            }
            return true;
        });
        return;
    }
    if (DPFont* font = formFieldFontFromDR(page, f)) {
        f->font = font;
        setFontName(f, font);
    }
}

// Options of a choice field; false when memory ran out.
bool readOptions(DPFormField* f) {
    DPObj* opt = dpFieldInheritedValue(f->widget, "Opt");
    DPArray* a = opt && opt->type == DP_ARRAY ? opt->u.array : nullptr;
    const int32_t n = a ? dpArrayLen(a) : 0;
    if (n == 0) return true;
    // Both arrays have room for each entry of Opt, but optionCount counts just the pairs stored.
    // Skipped entries leave no gap, and the unused places at the end stay null.
    f->options = static_cast<ichar**>(zeroed(size_t(n), sizeof(ichar*)));
    f->optionValues = static_cast<ichar**>(zeroed(size_t(n), sizeof(ichar*)));
    if (!f->options || !f->optionValues) return false;
    DPDOC* doc = f->widget->doc;
    for (int32_t i = 0; i < n; i++) {
        DPObj* e = dpDocResolve(doc, dpArrayGetObj(a, i));
        ichar* shown = nullptr;
        ichar* exported = nullptr;
        if (e && e->type == DP_STRING) {
            shown = textOf(e);
            exported = shown ? istrdup(shown) : nullptr;
        } else if (e && e->type == DP_ARRAY) {
            // An array entry is [export display]: [(1) (One)] shows "One" and exports "1", while
            // [(One)] uses its single text for both. An export value that is no string is replaced
            // by a copy of the displayed text.
            const int32_t len = dpArrayLen(e->u.array);
            DPObj* first = len > 0 ? dpDocResolve(doc, dpArrayGetObj(e->u.array, 0)) : nullptr;
            DPObj* display = len > 1 ? dpDocResolve(doc, dpArrayGetObj(e->u.array, 1)) : first;
            if (!display || display->type != DP_STRING) continue;
            shown = textOf(display);
            exported = first && first->type == DP_STRING ? textOf(first)
                       : shown                           ? istrdup(shown)
                                                         : nullptr;
        } else {
            continue;
        }
        // A pair not yet stored belongs to nobody, so whichever half was made is freed here. The
        // pairs stored earlier remain with the record and go with dpFormFieldFree.
        if (!shown || !exported) {
            free(shown);
            free(exported);
            return false;
        }
        f->options[f->optionCount] = shown;
        f->optionValues[f->optionCount] = exported;
        // Counted after both halves are in place, so each index below optionCount has two valid
        // strings.
        f->optionCount++;
    }
    return true;
}

int32_t exportIndex(DPFormField* f, DPObj* v) {
    if (!v || v->type != DP_STRING) return -1;
    ichar* text = textOf(v);
    int32_t found = -1;
    // The comparison is with the export values, not the displayed texts. When two options export
    // the same value the first one wins.
    for (int32_t i = 0; text && i < f->optionCount && found < 0; i++)
        if (istrcmp(f->optionValues[i], text) == 0) found = i;
    free(text);
    return found;
}

int32_t fieldFindExportValue(DPFormField* f) {
    return exportIndex(f, dpFieldInheritedValue(f->widget, "V"));
}

// The selection from I, else V, of the first dictionary up the chain that
// has either.
int32_t dpFieldGetISelectedIndex(DPDict* dict, DPFormField* f) {
    // An earlier selection is dropped first, so the function can be called again on the same
    // record.
    free(f->selection);
    f->selection = nullptr;
    f->selectionCount = 0;
    DPObj* found = nullptr;
    std::vector<DPDict*> seen;
    // The chain is limited in length and each dictionary is remembered, so a Parent loop ends the
    // search instead of running on.
    for (DPDict* d = dict; d && !found && int32_t(seen.size()) < kFieldChainMax;
         d = dpDictValueDict(d, "Parent")) {
        for (DPDict* s : seen)
            if (s == d) d = nullptr;
        if (!d) break;
        seen.push_back(d);
        found = dpDictValue(d, "I");
        if (!found) found = dpDictValue(d, "V");
    }
    DPArray* a = found && found->type == DP_ARRAY ? found->u.array : nullptr;
    // A single string in V is not handled here: readByKind has already tried it through
    // fieldFindExportValue.
    if (!a) return -1;
    const int32_t n = dpArrayLen(a);
    DPDOC* doc = dict->doc;
    // One integer is returned as the selected index even for a multi-select field, and the
    // selection array then stays empty.
    if (n == 1) {
        DPObj* only = dpDocResolve(doc, dpArrayGetObj(a, 0));
        if (only && only->type == DP_INT) return only->u.i;
    }
    if (f->flags & DP_FF_MULTISELECT) {
        if (n == 0) return -1;
        f->selection = static_cast<int32_t*>(zeroed(size_t(n), sizeof(int32_t)));
        if (!f->selection) return -1;
        for (int32_t i = 0; i < n; i++) {
            DPObj* e = dpDocResolve(doc, dpArrayGetObj(a, i));
            if (e && e->type == DP_INT)
                f->selection[i] = e->u.i;
            else if (int32_t at = exportIndex(f, e); at >= 0)
                f->selection[i] = at;
        }
        f->selectionCount = n;
        // For a multi-select field the result is in selection and selectionCount; -1 says that
        // there is no single index, not that nothing is selected.
        return -1;
    }
    DPObj* e = n > 0 ? dpDocResolve(doc, dpArrayGetObj(a, 0)) : nullptr;
    // A single-select field takes the first element and ignores the others: an integer is the
    // index itself, a string is looked up among the export values.
    if (e && e->type == DP_INT) return e->u.i;
    return exportIndex(f, e);
}

// A signature appearance drawn at another size is scaled onto the widget.
int scaleSignature(DPPage* page, DPFormField* f) {
    if (!f->visList) return 0;
    DPRect* at = dpVisObjGetBBox(f->visList);
    if (!at) return 0;
    DPRect box = *at;
    rectNormalise(&box);
    const float bw = box.right - box.left, bh = box.top - box.bottom;
    const float ww = f->rect.right - f->rect.left, wh = f->rect.top - f->rect.bottom;
    // Scaling needs both sides to differ by more than 3 units: 100 x 50 on a 102 x 90 widget stays
    // as it is, while on 200 x 100 both factors become 2. Empty boxes are sorted out here because
    // the sizes are divisors below.
    if (std::fabs(bh - wh) <= 3 || std::fabs(bw - ww) <= 3 || bw == 0 || bh == 0) return 0;
    DPMatrix m;
    dpMatrixIdentity(&m);
    m.a = ww / bw;
    m.d = wh / bh;
    return dpVisListTransform(page, f->visList, nullptr, &m, 1.0f);
}

// The steps after the common ones, by kind; 0, or the failure that ended
// them early (the record stays).
int readByKind(DPPage* page, DPFormField* f) {
    DPDict* w = f->widget;
    switch (f->kind) {
    case DP_FIELD_BUTTON: {
        DPObj* v = dpFieldInheritedValue(w, "V");
        // An empty V counts as no value, so the caption in MK is used instead.
        if (v && v->type == DP_STRING && v->u.str && v->u.str->length > 0) {
            f->value = textOf(v);
        } else if (DPDict* mk = dpDictValueDict(w, "MK")) {
            f->value = textOf(dpDictValue(mk, "CA"));
        }
        // A DA that cannot be run ends the reading here, with the value already stored but states
        // and appearance not yet read. The text and choice cases follow the same order.
        if (DPObj* da = findDA(f))
            if (int rc = formFieldParseDA(page, f, da)) return rc;
        const bool push = f->flags & DP_FF_PUSHBUTTON;
        if (push && !dpDictValue(w, "AP")) {
            DPObj* tu = dpDictValue(w, "TU");
            char* tip = bytesOf(tu, 1);
            // A push button without an appearance whose tooltip is a web address acts as a link.
            // The record takes over the tooltip string as its url; otherwise the copy is freed
            // below.
            if (tip && strIsWebAddress(tip)) {
                f->kind = DP_FIELD_PLAIN_BUTTON;
                f->url = tip;
                return 0;
            }
            free(tip);
        }
        if (!push) {
            // The states come first because loadStateAppearance picks the stream by the current
            // state.
            int rc = formFieldReadStates(f);
            if (rc == 0) loadStateAppearance(page, f);
            return rc;
        }
        f->visList = dpFormFieldLoadAppearance(page, f, w);
        // The change of kind does not discard the list: one that was loaded but judged too plain
        // remains in the record.
        if (!f->visList || !appearanceUsable(f->visList)) {
            f->kind = DP_FIELD_PLAIN_BUTTON;
            return 0;
        }
        // A usable appearance is what the button shows: it keeps its list.
        DPDict* mk = dpDictValueDict(w, "MK");
        if (mk && streamOf(dpDictValue(mk, "I"))) f->kind = DP_FIELD_ICON_BUTTON;
        readAction(f);
        return 0;
    }
    case DP_FIELD_TEXT: {
        f->value = crToCrLf(textOf(dpFieldInheritedValue(w, "V")));
        // Without a MaxLen the record relies on the conversion's result for a missing value; the
        // lookup goes up the Parent chain like V and Q.
        f->maxLen = dpObjNumberToInt(dpFieldInheritedValue(w, "MaxLen"));
        f->vAlign = f->flags & DP_FF_MULTILINE ? 'T' : 'M';
        DPObj* q = dpFieldInheritedValue(w, "Q");
        // Q is converted when it is a number and otherwise counts as 0. 1 centres, 2 aligns right
        // and other values align left.
        const int32_t align =
            q && (q->type == DP_INT || q->type == DP_REAL) ? dpObjNumberToInt(q) : 0;
        f->hAlign = align == 1 ? 'C' : align == 2 ? 'R' : 'L';
        if (DPObj* da = findDA(f))
            if (int rc = formFieldParseDA(page, f, da)) return rc;
        // The appearance is loaded before the font is sought, because formFieldFindFont prefers
        // the font really drawn to the one named in DA.
        f->visList = dpFormFieldLoadAppearance(page, f, w);
        formFieldFindFont(page, f);
        // A read-only text field that draws an image and no text is treated as a picture. Finding
        // a text stops the walk; an image does not, since a text may still follow it.
        if (f->visList && (f->flags & DP_FF_READONLY)) {
            bool text = false, image = false;
            walkList(f->visList, [&](DPVisObj* o) {
                if (dpVisObjAsText(o)) return text = true;
                const uint8_t type = dpVisObjGetType(o);
                if (type == DP_VIS_IMAGE || type == DP_VIS_INLINE_IMAGE) image = true;
                return false;
            });
            if (!text && image) f->kind = DP_FIELD_PICTURE;
        }
        return 0;
    }
    case DP_FIELD_CHOICE: {
        DPObj* v = dpFieldInheritedValue(w, "V");
        // A V holding an array is no text; it is left to the selection code below.
        if (v && v->type == DP_STRING) f->value = textOf(v);
        if (DPObj* da = findDA(f))
            if (int rc = formFieldParseDA(page, f, da)) return rc;
        // The options must be there before the selection is worked out, because strings are turned
        // into indices by searching the export values.
        if (!readOptions(f)) return KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", kTag);
        // V is matched against the export values first; I, or V as an array, is read when that
        // finds nothing.
        f->selected = fieldFindExportValue(f);
        if (f->selected < 0) f->selected = dpFieldGetISelectedIndex(w, f);
        f->topIndex = dpObjNumberToInt(dpFieldInheritedValue(w, "TI"));
        f->visList = dpFormFieldLoadAppearance(page, f, w);
        formFieldFindFont(page, f);
        return 0;
    }
    case DP_FIELD_SIGNATURE:
        f->visList = dpFormFieldLoadAppearance(page, f, w);
        return scaleSignature(page, f);
    default: return 0;
    }
}

// A new record for the widget, or none: skipped (*skipped) or memory.
DPFormField* createRecord(DPPage* page, DPDict* widget, DPDict* suppliedParent, DPDict* acroForm,
                          bool* skipped) {
    *skipped = true;
    // Every return up to the allocation leaves *skipped true, which tells the caller that this is
    // no field of the page and not a failure.
    if (!page || !widget) return nullptr;
    DPObj* p = dpFieldInheritedRawValue(widget, "P");
    // The raw value is needed here because the object ids are compared. A widget without P, or
    // with P given directly, is accepted.
    if (p && p->type == DP_REF && p->u.id && p->u.id != fieldPageId(page)) return nullptr;
    DPRect rect{};
    DPObj* r = dpDictValue(widget, "Rect");
    if (!r || r->type != DP_ARRAY) return nullptr;
    if (dpRectFromArrayObj(&rect, r) != 0) {
        kvnErrorTolerate("a widget without a usable Rect is not a field");
        return nullptr;
    }
    rectNormalise(&rect);
    const uint8_t kind = fieldTypeFromFT(widget);
    if (kind == DP_FIELD_NONE) return nullptr;
    *skipped = false;
    // From here on a null result means that memory ran out.
    auto* f = static_cast<DPFormField*>(kvnMalloc(sizeof(DPFormField), kTag));
    if (!f) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "%s", kTag);
        return nullptr;
    }
    // Zeroing matters beyond the defaults: dpFormFieldFree frees the pointers and counts of a
    // record even when its reading stopped halfway.
    memset(f, 0, sizeof *f);
    f->actionKind = -1;
    f->selected = -1;
    f->kind = kind;
    f->rect = rect;
    f->widget = widget;
    DPDict* parent = dpDictValueDict(widget, "Parent");
    // The widget's own Parent wins over the supplied one, and without either the widget stands for
    // itself. The parent is thus never null, and dpPageFindFormFieldByDict can compare it
    // directly.
    f->parent = parent ? parent : suppliedParent ? suppliedParent : widget;
    f->acroForm = acroForm;
    f->pageIndex = page->pageNum;
    f->hAlign = 'L';
    f->vAlign = 'M';
    // The flags must be known before readByKind, which uses them to tell push buttons, multi-line,
    // read-only and multi-select fields apart.
    f->flags = uint32_t(dpObjGetInt32Bits(dpFieldInheritedValue(widget, "Ff")));
    // The name is the widget's own T and not the full path through its parents. The ten spare zero
    // bytes include the terminator.
    if (DPObj* t = dpDictValue(widget, "T"); t && t->type == DP_STRING) f->name = bytesOf(t, 10);
    formFieldReadMK(page, f);
    if (readByKind(page, f) != 0)
        kvnErrorTolerate("a field whose reading failed keeps what was read");
    return f;
}

// Reads the page's records, keeping the tail so that appending is cheap.
struct ListReader {
    ListReader(DPPage* p, DPDict* form) : page(p), acroForm(form), pageId(fieldPageId(p)) {}
    DPPage* page;
    DPDict* acroForm;
    DPObjId pageId;
    // Every page walks the whole of Fields: the key is looked up once.
    DPName* keyP = nullptr;
    DPFormField* head = nullptr;
    DPFormField* tail = nullptr;
    // The widgets that already have a record; the pass over Annots uses this to avoid a second
    // record for the same dictionary.
    std::unordered_set<DPDict*> widgets;
    // The fields whose Kids were entered, kept apart from the widgets because such a field gets no
    // record of its own.
    std::unordered_set<DPDict*> walked;
    bool outOfMemory = false;

    void add(DPDict* widget, DPDict* parent) {
        if (outOfMemory) return;
        bool skipped = false;
        DPFormField* f = createRecord(page, widget, parent, acroForm, &skipped);
        if (!f) {
            // A skipped widget is passed over silently; memory running out sets the flag that
            // stops both reading loops.
            outOfMemory = !skipped;
            return;
        }
        (tail ? tail->next : head) = f;
        tail = f;
        widgets.insert(widget);
    }

    // Fields (or Kids) of the form: the elements on this page.
    void walkFields(DPArray* fields, DPDict* parent) {
        for (int32_t i = 0; i < dpArrayLen(fields) && !outOfMemory; i++) {
            DPDict* e = dpObjAsDict(dpDocResolve(page->doc, dpArrayGetObj(fields, i)));
            if (!e) continue;
            // The name exists once a dictionary holding it was read.
            if (!keyP) keyP = dpNameFind("P");
            DPDictEntry* entry = keyP ? dpDictGetEntry(e, keyP) : nullptr;
            DPObj* p = entry ? &entry->value : nullptr;
            // A P that is null counts as missing: reading never edits the
            // form.
            if (!p || p->type == DP_NULL) continue;
            // A field of another page is left out together with its kids. Elements without P were
            // already passed over above, and their widgets are found through the page's Annots
            // instead.
            if (p->type == DP_REF && p->u.id != pageId) continue;
            // An element with Kids is an inner node: it is descended into and passed down as
            // parent, and the elements without Kids become records.
            DPObj* kids = dpDictValue(e, "Kids");
            if (kids && kids->type == DP_ARRAY) {
                // A field among its own kids (or its kids' kids) is walked once.
                if (walked.insert(e).second) walkFields(kids->u.array, e);
            } else if (!widgets.count(e)) {
                add(e, parent);
            }
        }
    }
};

DPDict* catalogueAcroForm(DPDOC* doc) {
    return doc && doc->catalogue ? dpDictValueDict(doc->catalogue, "AcroForm") : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parent chains

// The key of the state dictionary other than Off that comes first in byte
// order, or none. A stream's own dictionary holds no state names (Length,
// BBox …): a single appearance names no on state.
const char* fieldFirstOnState(DPDict* states) {
    // Returning the first match gives the lowest key because the dictionary keeps its entries in
    // byte order.
    for (int32_t i = 0; states && i < dpDictCount(states); i++) {
        const char* key = dpDictEntryKey(dpDictEntryAt(states, i));
        if (key && strcmp(key, "Off") != 0) return key;
    }
    return nullptr;
}

// AP N of the widget: 0 with *n the value (none when AP or N is missing),
// or the error of an N reference that does not resolve.
int fieldNormalValue(DPDict* widget, DPObj** n) {
    *n = nullptr;
    DPDict* ap = dpDictValueDict(widget, "AP");
    DPObj* raw = ap ? dpDictRawValue(ap, "N") : nullptr;
    if (!raw) return 0;
    *n = dpDocResolve(ap->doc, raw);
    // An N that is a dangling reference is an error, unlike a missing N, so callers do not take a
    // damaged appearance for an absent one.
    if (!*n && raw->type == DP_REF) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    return 0;
}

DPObjId fieldPageId(DPPage* page) {
    if (!page || !page->pageDict) return 0;
    // The dictionary's own id is preferred; the document's table of page ids serves when it has
    // none. 0 means that the page's id is unknown.
    if (DPObjId id = dpDictGetId(page->pageDict)) return id;
    return page->doc && page->pageNum >= 0 && page->pageNum < page->doc->pageCount
               ? page->doc->pageObjIds[page->pageNum]
               : 0;
}

DPObj* dpFieldInheritedRawValue(DPDict* dict, const char* key, DPDict** holder) {
    // The dictionaries visited are kept in a fixed array, so the climb needs no memory and stops
    // after kFieldChainMax steps. For a Parent loop A, B, A the third step recognises A and gives
    // none.
    DPDict* seen[kFieldChainMax];
    int32_t count = 0;
    for (DPDict* d = dict; d && count < kFieldChainMax; d = dpDictValueDict(d, "Parent")) {
        for (int32_t i = 0; i < count; i++)
            if (seen[i] == d) return nullptr;
        seen[count++] = d;
        // The nearest dictionary wins, and its value is returned unresolved. The holder is
        // reported because a reference has to be resolved in the document of the dictionary it
        // stands in.
        if (DPObj* v = dpDictRawValue(d, key)) {
            if (holder) *holder = d;
            return v;
        }
    }
    return nullptr;
}

DPObj* dpFieldInheritedValue(DPDict* dict, const char* key, DPDict** holder) {
    DPDict* at = nullptr;
    DPObj* v = dpFieldInheritedRawValue(dict, key, &at);
    if (holder) *holder = at;
    return v && at ? dpDocResolve(at->doc, v) : v;
}

// ---------------------------------------------------------------------------
// The page's list

DPFormField* dpPageGetFormFields(DPPage* page) {
    if (!page) return nullptr;
    // A null list also stands for "not read yet", so a page without fields is searched again at
    // each request.
    if (!page->formFields && dpPageReadFormFields(page) != 0) {
        kvnErrorClear();  // a form that cannot be read shows no fields
        return page->formFields;
    }
    return page->formFields;
}

int dpPageReadFormFields(DPPage* page) {
    // A list that exists is left alone: to read the form again, the old records must be freed and
    // page->formFields cleared first.
    if (!page || !page->doc || page->formFields) return 0;
    const int32_t pages = page->doc->pageCount;
    char message[64];
    snprintf(message, sizeof message, "Reading page %d...", int(page->pageNum + 1));
    kvnProgressMessagePercent(dpGetProgress(), 1, message, uint64_t(pages > 0 ? pages : 1),
                              uint64_t(page->pageNum));
    ListReader reader(page, catalogueAcroForm(page->doc));
    if (reader.acroForm) {
        DPObj* fields = dpDictValue(reader.acroForm, "Fields");
        // An AcroForm without a Fields array ends the reading here, before Annots is looked at. A
        // document without any AcroForm does go on to the Annots.
        if (!fields || fields->type != DP_ARRAY) return kvnErrorCode();
        reader.walkFields(fields->u.array, nullptr);
    }
    DPObj* annotsValue = page->pageDict ? dpDictValue(page->pageDict, "Annots") : nullptr;
    DPArray* annots = annotsValue && annotsValue->type == DP_ARRAY ? annotsValue->u.array : nullptr;
    // Annots is taken from its end, so the records added in this pass stand in the reverse order
    // of the array, after those from Fields.
    for (int32_t i = annots ? dpArrayLen(annots) - 1 : -1; i >= 0 && !reader.outOfMemory; i--) {
        DPDict* a = dpObjAsDict(dpDocResolve(page->doc, dpArrayGetObj(annots, i)));
        if (!a || !dpObjIsName(dpDictValue(a, "Subtype"), "Widget")) continue;
        if (reader.widgets.count(a)) continue;
        // The AcroForm serves as parent for a widget that has no Parent entry of its own.
        reader.add(a, reader.acroForm);
    }
    // The records made before memory ran out are kept, so the page owns them and they can be freed
    // with it.
    page->formFields = reader.head;
    return reader.outOfMemory ? kvnErrorOr(KVN_ERR_NO_MEMORY) : 0;
}

DPFormField* dpFormFieldGetNext(DPFormField* field) { return field ? field->next : nullptr; }

const DPRect* dpFormFieldGetRect(DPFormField* field) { return field ? &field->rect : nullptr; }

int32_t dpFormFieldGetType(DPFormField* field) { return field ? field->kind : 0; }

const int32_t* dpFormFieldGetBackColour(DPFormField* field) {
    // The pointer leads into the record and is valid as long as the record is; callers get null
    // for "no colour" and need not know the -1.
    return field && field->backColour[0] != -1 ? field->backColour : nullptr;
}

const int32_t* dpFormFieldGetBorderColour(DPFormField* field) {
    return field && field->borderColour[0] != -1 ? field->borderColour : nullptr;
}

float dpFormFieldGetBorderWidth(DPFormField* field) { return field ? field->borderWidth : 0; }

int dpFormFieldIsOn(DPFormField* field) {
    // Without an on state, as when AP N is a single stream, the answer is no even if the current
    // state is also unset.
    return field && field->onState && field->onState == field->curState;
}

int dpFormFieldIsHidden(DPFormField* field) {
    if (!field || !field->widget) return 0;
    // F is read from the widget itself and not from its parents, because it is an annotation entry
    // and not an inheritable field entry.
    DPObj* f = dpDictValue(field->widget, "F");
    return f && f->type == DP_INT && (f->u.i & (DP_ANNOT_F_HIDDEN | DP_ANNOT_F_NOVIEW)) != 0;
}

int dpFormFieldIsEditableText(DPFormField* field) {
    return field && field->kind == DP_FIELD_TEXT && !(field->flags & DP_FF_READONLY);
}

namespace {

// The record's list and its arena freed. Text lines live only in the text
// groups of a built look; a list read from an appearance stream holds none.
void freeList(DPPage* page, DPFormField* field) {
    bool galleys = false;
    if (page)
        walkList(field->visList,
                 [&](DPVisObj* o) { return galleys = dpVisObjIsTextGroup(o) != 0; });
    // The lines are reached through the list, so they must be freed before the arena holding the
    // list is destroyed.
    if (galleys) dpVisListFreeGalleyLines(page, field->visList);
    kvnChainDestroy(field->chain);
    field->chain = nullptr;
    field->visList = nullptr;
}

}  // namespace

DPFont* formFieldFontFromDR(DPPage* page, DPFormField* f) {
    if (!page || !f || !f->fontResName[0]) return nullptr;
    // A DR found up the widget's chain is used alone; the form's DR is asked when the chain has
    // none, not when a font is missing there.
    DPDict* dr = dpObjAsDict(dpFieldInheritedValue(f->widget, "DR"));
    if (!dr && f->acroForm) dr = dpDictValueDict(f->acroForm, "DR");
    DPDict* fonts = dr ? dpDictValueDict(dr, "Font") : nullptr;
    DPDict* dict = fonts ? dpDictValueDict(fonts, f->fontResName) : nullptr;
    if (!dict) return nullptr;
    DPFont* font = dpFontLoadFromDict(page->doc, dict);
    if (!font) kvnErrorTolerate("a field font that cannot be loaded leaves the field without one");
    return font;
}

void dpFormFieldRestoreAppearance(DPPage* page, DPFormField* field) {
    if (!page || !field) return;
    // Needed before loading, as dpFormFieldLoadAppearance returns a list that is already there
    // without reading the stream again. The box is cleared too, so that a failed load leaves no
    // stale one.
    freeList(page, field);
    field->bbox = DPRect{};
    KVNErrorKeeper kept;  // a widget whose appearance cannot be read shows none
    field->visList = dpFormFieldLoadAppearance(page, field, field->widget);
}

void dpFormFieldFree(DPPage* page, DPFormField* field) {
    if (!field) return;
    // The list goes first, while the page that its text lines are freed through is still at hand.
    freeList(page, field);
    for (int32_t i = 0; i < field->optionCount; i++) {
        free(field->options[i]);
        free(field->optionValues[i]);
    }
    free(field->options);
    free(field->optionValues);
    free(field->name);
    free(field->selection);
    free(field->value);
    free(field->url);
    free(field);
}

void dpFormFieldListFree(DPPage* page, DPFormField* head) {
    while (head) {
        // Read before the record is freed, since the link lies inside it.
        DPFormField* next = head->next;
        dpFormFieldFree(page, head);
        head = next;
    }
}

DPFormField* dpAcroFormCreate(DPPage* page, DPFormField* list, DPDict* widget,
                              DPDict* suppliedParent, DPDict* acroForm) {
    bool skipped = false;
    DPFormField* f = createRecord(page, widget, suppliedParent, acroForm, &skipped);
    // A widget that is no field of this page gives the list back unchanged, and null means that
    // memory ran out.
    if (!f) return skipped ? list : nullptr;
    if (list) {
        DPFormField* last = list;
        while (last->next) last = last->next;
        last->next = f;
    }
    // The new record is returned, not the head: a caller that passed a list keeps its own head,
    // and one that passed none starts its list with this.
    return f;
}

uint8_t fieldTypeFromFT(DPDict* dict) {
    // FT may stand on a parent field, so it is looked up along the chain; a missing or unknown
    // type makes createRecord skip the widget.
    DPObj* ft = dpFieldInheritedValue(dict, "FT");
    if (!ft || ft->type != DP_NAME || !ft->u.name) return DP_FIELD_NONE;
    const char* name = dpNameGetStr(ft->u.name);
    if (strcmp(name, "Btn") == 0) return DP_FIELD_BUTTON;
    if (strcmp(name, "Tx") == 0) return DP_FIELD_TEXT;
    if (strcmp(name, "Ch") == 0) return DP_FIELD_CHOICE;
    if (strcmp(name, "Sig") == 0) return DP_FIELD_SIGNATURE;
    return DP_FIELD_NONE;
}

DPFormField* dpPageFindFormFieldByDict(DPPage* page, DPDict* field) {
    if (!field) return nullptr;
    // A field with several widgets on the page is found through the parent, and the first of its
    // records in list order is returned.
    for (DPFormField* f = dpPageGetFormFields(page); f; f = f->next)
        if (f->widget == field || f->parent == field) return f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Appearances

DPStream* dpFormFieldGetNormalAppearance(DPPage*, DPFormField* field) {
    if (!field) return nullptr;
    DPObj* n = nullptr;
    if (fieldNormalValue(field->widget, &n) != 0) return nullptr;
    return streamOf(n);
}

DPVisObj* dpFormFieldLoadAppearance(DPPage* page, DPFormField* field, DPDict* widget) {
    // A list already loaded is returned as it is, which makes repeated calls cheap but hides later
    // changes to the stream.
    if (field && field->visList) return field->visList;
    if (!page || !widget) return nullptr;
    DPObj* n = nullptr;
    if (fieldNormalValue(widget, &n) != 0) return nullptr;
    // When N is a state dictionary there is no single stream and the result is none; check boxes
    // and radio buttons are loaded by state in loadStateAppearance.
    return loadStream(page, field, streamOf(n));
}

DPVisObj* dpFormFieldGetVisList(DPFormField* field, DPRect* box, KVNChain** chain) {
    // Both outputs are set even without a field, so the caller never sees stale values. The record
    // keeps ownership of the chain and the list.
    if (chain) *chain = field ? field->chain : nullptr;
    if (box) *box = field ? field->bbox : DPRect{};
    return field ? field->visList : nullptr;
}
