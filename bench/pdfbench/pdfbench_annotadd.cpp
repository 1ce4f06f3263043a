// "pdfbench annot-add IN OUT PAGE TYPE L B R T [--colour R,G,B] [--fill R,G,B]
// [--width W] [--opacity O] [--icon NAME] [--title T] [--contents T]
// [--subject T] [--points X Y ...]" adds an annotation of the Subtype TYPE
// over the rectangle to page PAGE (from 1), with the popup box the server's
// add command gives it, and saves the document to OUT. "annot-add IN OUT
// @FILE" reads one such argument line (PAGE onward, words split at blanks,
// "double quotes" keeping blanks) per annotation. Prints each new
// annotation's id, one a line. A number that is not finite ends the run with
// 19, a page beyond the document with 3, before anything is written.
//
// "pdfbench annot-set IN OUT PAGE ID [--colour R,G,B] [--width W]
// [--opacity O]" makes the server's edits to the annotation of that id on
// the page (the colour fills its appearance) and saves to OUT.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotwrite.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"

namespace {

struct AnnotRequest {
    int32_t page = 0;  // from 1
    int32_t kind = 0;
    DPRect rect{};
    float colour[3] = {0, 0, 0};
    float fill[3] = {0, 0, 0};
    bool hasFill = false;
    float width = 1;
    float opacity = 1;
    std::string icon, title, contents, subject;
    bool hasTitle = false, hasContents = false, hasSubject = false;
    std::vector<DPPoint> points;
};

// A number of the whole word; NaN and infinities are read as such, so that
// the engine refuses them.
bool number(const std::string& word, float* out) {
    char* end = nullptr;
    *out = strtof(word.c_str(), &end);
    return !word.empty() && end && *end == 0;
}

bool colourOf(const std::string& word, float out[3]) {
    float v[3];
    char* end = nullptr;
    const char* p = word.c_str();
    for (int i = 0; i < 3; i++) {
        v[i] = strtof(p, &end);
        if (end == p || (i < 2 && *end != ',')) return false;
        p = end + (i < 2 ? 1 : 0);
    }
    if (*end) return false;
    std::copy(v, v + 3, out);
    return true;
}

// PAGE TYPE L B R T [options] into the request; false with a message.
bool parseRequest(const std::vector<std::string>& w, AnnotRequest* s) {
    if (w.size() < 6) {
        fprintf(stderr, "annot-add: PAGE TYPE L B R T expected\n");
        return false;
    }
    s->page = atoi(w[0].c_str());
    s->kind = dpAnnotTypeFromName(w[1].c_str());
    if (s->kind == 0) {
        fprintf(stderr, "annot-add: unknown type %s\n", w[1].c_str());
        return false;
    }
    float e[4];
    for (int i = 0; i < 4; i++)
        if (!number(w[size_t(2 + i)], &e[i])) {
            fprintf(stderr, "annot-add: bad edge %s\n", w[size_t(2 + i)].c_str());
            return false;
        }
    s->rect = DPRect{e[3], e[0], e[1], e[2]};
    for (size_t i = 6; i < w.size(); i++) {
        const std::string& o = w[i];
        const bool more = i + 1 < w.size();
        if (o == "--points") {
            while (i + 2 < w.size() && w[i + 1].rfind("--", 0) != 0) {
                DPPoint p{};
                if (!number(w[i + 1], &p.x) || !number(w[i + 2], &p.y)) break;
                s->points.push_back(p);
                i += 2;
            }
            continue;
        }
        if (!more) {
            fprintf(stderr, "annot-add: %s needs a value\n", o.c_str());
            return false;
        }
        const std::string& v = w[++i];
        bool ok = true;
        if (o == "--colour")
            ok = colourOf(v, s->colour);
        else if (o == "--fill")
            ok = s->hasFill = colourOf(v, s->fill);
        else if (o == "--width")
            ok = number(v, &s->width);
        else if (o == "--opacity")
            ok = number(v, &s->opacity);
        else if (o == "--icon")
            s->icon = v;
        else if (o == "--title")
            s->title = v, s->hasTitle = true;
        else if (o == "--contents")
            s->contents = v, s->hasContents = true;
        else if (o == "--subject")
            s->subject = v, s->hasSubject = true;
        else
            ok = false;
        if (!ok) {
            fprintf(stderr, "annot-add: bad option %s %s\n", o.c_str(), v.c_str());
            return false;
        }
    }
    return true;
}

// Words of a line: blanks split, double quotes keep blanks together.
std::vector<std::string> splitLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

ichar* textOf(bool has, const std::string& text) {
    return has ? utf8toistrAlloc(text.c_str()) : nullptr;
}

// The page records the run adds to, held until the document is saved.
class HeldPages {
public:
    explicit HeldPages(DPDOC* doc) : doc_(doc) {}
    ~HeldPages() {
        for (auto& [index, page] : pages_) dpPageFree(page);
    }
    HeldPages(const HeldPages&) = delete;
    HeldPages& operator=(const HeldPages&) = delete;
    DPPage* get(int32_t index) {
        auto found = pages_.find(index);
        if (found != pages_.end()) return found->second;
        DPPage* page = dpDocGetPage(doc_, index);
        if (page) {
            pages_[index] = page;
            // The new records join the ones the page already has.
            dpPageGetAnnotList(page);
            kvnErrorTolerate("annotations that cannot be read are not drawn");
        }
        return page;
    }

private:
    DPDOC* doc_;
    std::map<int32_t, DPPage*> pages_;
};

int addOne(DPDOC* doc, HeldPages* pages, AnnotRequest& s) {
    DPPage* page = pages->get(s.page - 1);
    if (!page) {
        fprintf(stderr, "annot-add: page %d error=%d %s\n", int(s.page), kvnErrorCode(),
                kvnErrorText());
        return 1;
    }
    // The server's popup: 200 square from the annotation's top-left
    // corner, moved 20 down and right for every type but Text.
    const float shift = s.kind == 1 ? 0.0f : 20.0f;
    const float left = std::fmin(s.rect.left, s.rect.right) + shift;
    const float top = std::fmax(s.rect.top, s.rect.bottom) - shift;
    DPRect popup{top, left, top - 200, left + 200};
    ichar* title = textOf(s.hasTitle, s.title);
    ichar* contents = textOf(s.hasContents, s.contents);
    ichar* subject = textOf(s.hasSubject, s.subject);
    DPAnnot* record = dpAnnotNew(doc, s.page - 1, &s.rect, s.icon.empty() ? nullptr : s.icon.c_str(),
                                 title, contents, s.width, s.opacity, subject, &popup, 0, s.colour,
                                 s.hasFill ? s.fill : nullptr, s.points.data(),
                                 int32_t(s.points.size()), s.kind);
    if (!record) {
        free(title);
        free(contents);
        free(subject);
        int code = kvnErrorCode();
        fprintf(stderr, "annot-add: error=%d %s\n", code, kvnErrorText());
        return code ? code : 1;
    }
    dpPageAppendAnnotItem(page, record);
    char id[16];
    if (dpAnnotGetOidStr(page, record->dict, id) == 0) printf("%s\n", id);
    return 0;
}

int runAnnotAdd(PbArgs& a) {
    if (a.args.size() < 3) return 2;
    std::vector<AnnotRequest> requests;
    if (a.args[2][0] == '@') {
        std::ifstream in(a.args[2] + 1);
        if (!in) {
            fprintf(stderr, "annot-add: cannot read %s\n", a.args[2] + 1);
            return 1;
        }
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> words = splitLine(line);
            if (words.empty()) continue;
            AnnotRequest s;
            if (!parseRequest(words, &s)) return 2;
            requests.push_back(std::move(s));
        }
    } else {
        AnnotRequest s;
        if (!parseRequest(std::vector<std::string>(a.args.begin() + 2, a.args.end()), &s)) return 2;
        requests.push_back(std::move(s));
    }
    // Icons, stamps and the ZapfDingbats of marks come from the resources.
    if (!dpGetBuiltInFontsDir()[0]) dpSetBuiltInFontsDir(ZV_RESOURCES_DIR "/fonts");
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    int rc = 0;
    for (const AnnotRequest& s : requests)
        if (s.page < 1 || s.page > doc->pageCount) {
            fprintf(stderr, "annot-add: page %d beyond the document's %d; nothing written\n",
                    int(s.page), int(doc->pageCount));
            rc = 3;
            break;
        }
    {
        HeldPages pages(doc);
        for (size_t i = 0; rc == 0 && i < requests.size(); i++)
            rc = addOne(doc, &pages, requests[i]);
        if (rc == 0 && pbSaveDoc(doc, a.args[1])) rc = 1;
    }
    dpDocFree(doc);
    return rc;
}

int runAnnotSet(PbArgs& a) {
    const char* colour = a.takeOption("--colour");
    const char* width = a.takeOption("--width");
    const char* opacity = a.takeOption("--opacity");
    if (a.args.size() != 4) return 2;
    float rgb[3], w = 0, o = 0;
    if ((colour && !colourOf(colour, rgb)) || (width && !number(width, &w)) ||
        (opacity && !number(opacity, &o)))
        return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    const int32_t index = atoi(a.args[2]) - 1;
    int rc = 0;
    {
        HeldPages pages(doc);
        DPPage* page = index >= 0 && index < doc->pageCount ? pages.get(index) : nullptr;
        DPAnnot* record = nullptr;
        for (DPAnnot* r = page ? page->annotations : nullptr; r && !record; r = r->next) {
            char id[16];
            if (r->dict && dpAnnotGetOidStr(page, r->dict, id) == 0 && strcmp(id, a.args[3]) == 0)
                record = r;
        }
        kvnErrorClear();  // ids of records not in Annots are passed over
        if (!record) {
            fprintf(stderr, "annot-set: no annotation %s on page %s\n", a.args[3], a.args[2]);
            rc = 1;
        }
        if (!rc && colour && (rc = dpAnnotSetAppearanceColour(record, rgb)))
            fprintf(stderr, "annot-set: colour error=%d %s\n", rc, kvnErrorText());
        if (!rc && width && (rc = dpAnnotSetAppearanceWidth(page, record, w)))
            fprintf(stderr, "annot-set: width error=%d %s\n", rc, kvnErrorText());
        if (!rc && opacity && (rc = dpAnnotSetOpacity(page, record, o)))
            fprintf(stderr, "annot-set: opacity error=%d %s\n", rc, kvnErrorText());
        if (rc == 0 && pbSaveDoc(doc, a.args[1])) rc = 1;
    }
    dpDocFree(doc);
    return rc;
}

}  // namespace

PDFBENCH_COMMAND("annot-add",
                 "annot-add [--password PW] IN OUT (PAGE TYPE L B R T [--colour R,G,B] "
                 "[--fill R,G,B] [--width W] [--opacity O] [--icon NAME] [--title T] "
                 "[--contents T] [--subject T] [--points X Y ...] | @FILE)",
                 runAnnotAdd);
PDFBENCH_COMMAND("annot-set",
                 "annot-set [--password PW] IN OUT PAGE ID [--colour R,G,B] [--width W] "
                 "[--opacity O]",
                 runAnnotSet);
