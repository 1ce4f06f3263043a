// "pdfbench tags [--password PW] FILE" prints the structure tree of a tagged
// file as "pdfinfo -struct-text" does: one line per element, two spaces per
// level, its standard type (a custom type followed through the RoleMap),
// its title in quotes, "(block)" or "(inline)" for the types that have a
// placement, and ":" when attribute lines follow (those of the owners
// Layout, List, PrintField and Table, from A and then from the classes, one
// "/Key value" line each, three spaces further in); each marked-content
// leaf as its text in double quotes, each object reference as "Object N G".
// Elements are met once: a tree that loops prints each element once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_chars.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dptags.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar_utf8.h"

namespace {

const char* const kStandard[] = {
    "Document", "Part",    "Art",   "Sect",      "Div",     "BlockQuote", "Caption",
    "TOC",      "TOCI",    "Index", "NonStruct", "Private", "P",          "H",
    "H1",       "H2",      "H3",    "H4",        "H5",      "H6",         "L",
    "LI",       "Lbl",     "LBody", "Table",     "TR",      "TH",         "TD",
    "THead",    "TBody",   "TFoot", "Span",      "Quote",   "Note",       "Reference",
    "BibEntry", "Code",    "Link",  "Annot",     "Ruby",    "RB",         "RT",
    "RP",       "Warichu", "WT",    "WP",        "Figure",  "Formula",    "Form"};
const char* const kBlock[] = {"P",  "H", "H1", "H2",  "H3",    "H4",   "H5",
                              "H6", "L", "LI", "Lbl", "LBody", "Table"};
const char* const kInline[] = {"Span", "Quote", "Note",  "Reference", "BibEntry",
                               "Code", "Link",  "Annot", "Ruby",      "Warichu"};
const char* const kOwners[] = {"Layout", "List", "PrintField", "Table"};

template <size_t N>
bool among(const char* const (&list)[N], const char* text) {
    for (const char* s : list)
        if (strcmp(s, text) == 0) return true;
    return false;
}

void appendUtf8(std::string& out, uint32_t c) {
    char bytes[4];
    out.append(bytes, size_t(kvn_utf8::encode(c, bytes)));
}

// The characters the object shows, through its font; the engine's own
// break entries are not characters of the file.
void appendText(std::string& out, DPTextObj* t) {
    const CharString* cs = t->chars;
    CharString* run = cs && cs->count ? csalloc(cs->count, nullptr) : nullptr;
    if (!run) return;
    run->count = 0;
    auto flush = [&] {
        if (!run->count) return;
        CharString* u = t->font ? dpFontCodesToUnicodeChecked(t->font, run) : nullptr;
        pbAppendUnits(out, u ? u : run, false);
        free(u);
        run->count = 0;
    };
    for (uint64_t i = 0; i < cs->count; i++) {
        if (dpTextCharIsSkipped(&cs->chars[i])) {
            flush();
            continue;
        }
        run->chars[run->count++] = cs->chars[i];
    }
    flush();
    free(run);
}

// A text string (UTF-16 with its mark, else PDFDocEncoding) as UTF-8.
std::string textString(const DPObj* v) {
    uint64_t length = 0;
    ichar* text = dpObjGetIString(v, &length);
    std::string out;
    if (!text) return out;
    for (const ichar* p = text; *p;) appendUtf8(out, kvn_utf8::nextCodePoint(p));
    free(text);
    return out;
}

void appendValue(std::string& out, DPDOC* doc, DPObj* v, int depth = 0) {
    v = dpDocResolve(doc, v);
    if (!v) return;
    char number[64];
    switch (v->type) {
    case DP_INT: out += std::to_string(v->u.i); break;
    case DP_REAL:
        snprintf(number, sizeof number, "%g", double(v->u.r));
        out += number;
        break;
    case DP_BOOL: out += v->u.i ? "true" : "false"; break;
    case DP_NAME: out += std::string("/") + v->u.name->text; break;
    case DP_STRING: out += "(" + textString(v) + ")"; break;
    case DP_ARRAY:
        out += '[';
        for (int32_t i = 0; v->u.array && i < v->u.array->count && depth < 8; i++) {
            if (i) out += ' ';
            appendValue(out, doc, &v->u.array->vector[i], depth + 1);
        }
        out += ']';
        break;
    default: out += "null"; break;
    }
}

class TagPrinter {
public:
    TagPrinter(DPDOC* doc, FILE* to) : doc_(doc), to_(to) {}

    // Prints the tree; 0, or 1 when the output cannot be written.
    int run() {
        struct Item {
            DPObj* node;
            DPDict* parent;
            int depth;
        };
        std::vector<Item> stack;
        for (int32_t i = dpTagRootGetNumKids(doc_) - 1; i >= 0; i--)
            if (DPObj* kid = dpTagRootGetKid(doc_, i)) stack.push_back({kid, nullptr, 0});
        while (!stack.empty()) {
            Item item = stack.back();
            stack.pop_back();
            DPObj* node = item.node;
            if (node->type == DP_INT) {
                leaf(item.parent, nullptr, node->u.i, item.depth);
                continue;
            }
            DPDict* d = dpObjAsDict(node);
            if (!d) continue;
            const char* type = typeName(dpDictValue(d, "Type"));
            if (type && strcmp(type, "MCR") == 0) {
                DPObj* mcid = dpDictValue(d, "MCID");
                if (mcid && mcid->type == DP_INT) leaf(item.parent, d, mcid->u.i, item.depth);
                continue;
            }
            if (type && strcmp(type, "OBJR") == 0) {
                DPObj* obj = dpDictRawValue(d, "Obj");
                if (obj && obj->type == DP_REF) {
                    indent(item.depth);
                    out_ += "Object " + std::to_string(dpObjIdNumber(obj->u.id)) + " " +
                            std::to_string(dpObjIdGeneration(obj->u.id)) + "\n";
                }
                continue;
            }
            if (!seen_.insert(d).second) continue;
            element(d, item.depth);
            if (out_.size() > 65536 && !flush()) return 1;
            DPObj self{};
            self.type = DP_DICT;
            self.u.dict = d;
            for (int32_t i = dpTagElemGetNumKids(&self) - 1; i >= 0; i--)
                if (DPObj* kid = dpTagElemGetKid(&self, i))
                    stack.push_back({kid, d, item.depth + 1});
        }
        kvnErrorClear();  // kids that could not be read are left out of the listing
        return flush() ? 0 : 1;
    }

private:
    bool flush() {
        bool ok = fwrite(out_.data(), 1, out_.size(), to_) == out_.size();
        out_.clear();
        return ok;
    }

    static const char* typeName(DPObj* v) {
        return v && v->type == DP_NAME ? v->u.name->text : nullptr;
    }

    void indent(int depth) { out_.append(size_t(depth) * 2, ' '); }

    // The standard type the element's tag stands for; the tag itself when
    // its RoleMap chain reaches none.
    const char* standardType(DPDict* e) {
        DPName* name = dpTagElemGetName(e);
        if (!name) return "";
        DPTagCatalogue* info = doc_->structureTree;
        std::unordered_set<DPName*> met;
        for (DPName* n = name; n && met.insert(n).second;) {
            if (among(kStandard, n->text)) return n->text;
            DPObj* next = info && info->roleMap ? dpDictValue(info->roleMap, n->text) : nullptr;
            n = next && next->type == DP_NAME ? next->u.name : nullptr;
        }
        return name->text;
    }

    void attributes(DPDict* holder, std::string& lines, int depth) {
        const char* owner = typeName(dpDictValue(holder, "O"));
        if (!owner || !among(kOwners, owner)) return;
        for (int32_t i = 0; i < dpDictCount(holder); i++) {
            DPDictEntry* e = dpDictEntryAt(holder, i);
            if (strcmp(e->key, "O") == 0 || e->value.type == DP_OPERATOR) continue;
            lines.append(size_t(depth) * 2 + 3, ' ');
            lines += std::string("/") + e->key + " ";
            appendValue(lines, doc_, &e->value);
            lines += '\n';
        }
    }

    void element(DPDict* e, int depth) {
        const char* type = standardType(e);
        indent(depth);
        out_ += type;
        if (DPObj* t = dpDictValue(e, "T"); t && t->type == DP_STRING)
            out_ += " \"" + textString(t) + "\"";
        if (among(kBlock, type)) out_ += " (block)";
        if (among(kInline, type)) out_ += " (inline)";
        std::string lines;
        auto each = [&](DPObj* v) {
            v = dpDocResolve(doc_, v);
            if (DPDict* d = dpObjAsDict(v)) attributes(d, lines, depth);
            if (v && v->type == DP_ARRAY && v->u.array)
                for (int32_t i = 0; i < v->u.array->count; i++)
                    if (DPDict* d = dpObjAsDict(dpDocResolve(doc_, &v->u.array->vector[i])))
                        attributes(d, lines, depth);
        };
        each(dpDictRawValue(e, "A"));
        DPTagCatalogue* info = doc_->structureTree;
        if (DPDict* classMap = info ? info->classMap : nullptr) {
            DPObj* c = dpDictValue(e, "C");
            std::vector<DPObj*> classes;
            if (c && c->type == DP_NAME) classes.push_back(c);
            if (c && c->type == DP_ARRAY && c->u.array)
                for (int32_t i = 0; i < c->u.array->count; i++)
                    classes.push_back(&c->u.array->vector[i]);
            for (DPObj* n : classes)
                if (n->type == DP_NAME) each(dpDictRawValue(classMap, n->u.name->text));
        }
        out_ += lines.empty() ? "\n" : ":\n";
        out_ += lines;
    }

    // The text of marked-content id `mcid` on the page of the reference (its
    // Pg) or of the element.
    void leaf(DPDict* parent, DPDict* ref, int32_t mcid, int depth) {
        int32_t pageNum = ref && dpDictRawValue(ref, "Pg") ? dpTagElemGetPageNum(ref) : -1;
        if (pageNum < 0 && parent) pageNum = dpTagElemGetPageNum(parent);
        indent(depth);
        out_ += '"';
        if (pageNum >= 0) {
            const auto& texts = pageTexts(pageNum);
            if (auto it = texts.find(mcid); it != texts.end()) out_ += it->second;
        }
        out_ += "\"\n";
    }

    // The texts of the page's marked-content ids, read once: each text
    // object inside a sequence with an MCID adds its characters to it.
    const std::unordered_map<int32_t, std::string>& pageTexts(int32_t pageNum) {
        if (auto it = texts_.find(pageNum); it != texts_.end()) return it->second;
        auto& texts = texts_[pageNum];
        DPPage* page = dpDocGetPage(doc_, pageNum);
        if (!page) return texts;
        std::vector<int32_t> open;  // the MCID of each open sequence, -1 without
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
            if (o->kind == DP_VIS_BDC || o->kind == DP_VIS_BMC) {
                int32_t mcid = -1;
                if (o->kind == DP_VIS_BDC) {
                    auto* m = static_cast<DPMarkObj*>(o);
                    DPDict* props = m->properties.type == DP_DICT ? m->properties.u.dict : nullptr;
                    if (!props && m->properties.type == DP_NAME && m->resources)
                        props = dpDictValueDict(dpDictValueDict(m->resources, "Properties"),
                                                m->properties.u.name->text);
                    DPObj* v = props ? dpDictValue(props, "MCID") : nullptr;
                    if (v && v->type == DP_INT) mcid = v->u.i;
                }
                open.push_back(mcid);
                if (mcid >= 0) texts[mcid];
            } else if (o->kind == DP_VIS_EMC) {
                if (!open.empty()) open.pop_back();
            } else if (DPTextObj* t = dpVisObjAsText(o)) {
                for (int32_t mcid : open)
                    if (mcid >= 0) appendText(texts[mcid], t);
            }
        }
        dpPageFree(page);
        return texts;
    }

    DPDOC* doc_;
    FILE* to_;
    std::string out_;
    std::unordered_set<DPDict*> seen_;
    std::unordered_map<int32_t, std::unordered_map<int32_t, std::string>> texts_;
};

int tagsCommand(PbArgs& args) {
    if (args.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(args.args[0], args.password);
    if (!doc) return 1;
    int status = TagPrinter(doc, stdout).run();
    dpDocFree(doc);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("tags", "tags [--password PW] FILE", tagsCommand);
