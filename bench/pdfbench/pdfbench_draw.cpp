// The drawing steps of "pdfbench edit".
#include "bench/pdfbench/pdfbench_draw.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/dparrows.h"
#include "dpd/content/dpborder.h"
#include "dpd/content/dpdraw.h"
#include "dpd/edit/dpselect.h"
#include "global/core/kvnerror.h"

namespace {

// A number of a step, as the edit command takes them; 0 or 19.
int number(const std::string& step, const std::string& word, float* out) {
    char* end = nullptr;
    double v = strtod(word.c_str(), &end);
    // strtod turns an empty word into 0 with nothing left over, and it reads "nan" and "inf" as
    // numbers, so both need a test of their own. The 1e9 bound also keeps the later casts to
    // int32_t in range.
    if (word.empty() || !end || *end || !std::isfinite(v) || std::fabs(v) > 1e9)
        return KVN_FAIL(KVN_ERR_RANGE, "Step '%s': '%s' is no usable number", step.c_str(),
                        word.c_str());
    *out = float(v);
    return 0;
}

// "none" as (0, 0, 0, 0), "R,G,B" as (1, R, G, B); 0 or 19.
int colour(const std::string& word, std::vector<float>* numbers) {
    if (word == "none") {
        // Both forms add four numbers, so a style step has fixed places: stroke at 0 to 3, fill at
        // 4 to 7, width at 8.
        numbers->insert(numbers->end(), {0, 0, 0, 0});
        return 0;
    }
    numbers->push_back(1);
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        size_t comma = word.find(',', at);
        // The first two parts must be followed by a comma and the third must not: "1,0" fails at i
        // = 1 and "1,0,0,0" at i = 2.
        if ((i < 2) != (comma != std::string::npos))
            return KVN_FAIL(KVN_ERR_RANGE, "Step 'style': '%s' is no colour", word.c_str());
        float v = 0;
        // For the last part comma is npos; the huge length that results makes substr run to the
        // end of the word.
        if (int rc = number("style", word.substr(at, comma - at), &v)) return rc;
        if (v < 0 || v > 1)
            return KVN_FAIL(KVN_ERR_RANGE, "Step 'style': '%s' is no colour", word.c_str());
        numbers->push_back(v);
        at = comma + 1;
    }
    return 0;
}

// Takes four numbers as colour() lays them out; a leading 0 gives the zeroed colour that stands
// for "none".
DPColour rgbOf(const float* n) {
    DPColour c{};
    if (n[0] == 0) return c;
    c.space = DP_CS_DEVICE_RGB;
    c.count = 3;
    for (int i = 0; i < 3; i++) c.comps[i] = n[i + 1];
    return c;
}

// A null object counts as a failure only if an error code is set, so an error left over from
// earlier work would make a shape that draws nothing fail the step.
int drew(DPPage* page, DPVisObj* obj, const char* what) {
    if (!obj) return kvnErrorCode() ? kvnErrorOr(KVN_ERR_INTERNAL) : 0;
    char oid[DP_OID_STR_SIZE];
    dpVisObjGetOidStr(oid, page, obj);
    printf("%s %s %s\n", what, oid, pbDumpBox(obj->bbox).c_str());
    return 0;
}

// The buffer holds bare object pointers and its length is in bytes, hence the division. Null
// entries are passed over.
DPVisObj* firstSelected(DPDOC* doc) {
    DPSelect* select = doc->selection;
    if (!select || !select->objects) return nullptr;
    auto** objects = static_cast<DPVisObj**>(kvnBufferGetData(select->objects));
    size_t count = kvnBufferGetLength(select->objects) / sizeof(DPVisObj*);
    for (size_t i = 0; i < count; i++)
        if (objects[i]) return objects[i];
    return nullptr;
}

}  // namespace

PbDrawState::PbDrawState() { dpDrawStyleInit(&style); }

bool pbDrawIsStep(const std::string& w) {
    return w == "style" || w == "mode" || w == "line" || w == "rect" || w == "ellipse" ||
           w == "polygon" || w == "arrows" || w == "border";
}

// The numbers vector must come in empty: the polygon branch keeps its close flag in front() and
// counts coordinates from the size. pbDrawRunStep indexes the result without checking its length,
// so the layouts of the two functions must change together.
int pbDrawReadStep(const std::vector<std::string>& words, size_t at, std::vector<float>* numbers,
                   size_t* used) {
    const std::string& name = words[at];
    auto fixed = [&](size_t count) -> int {
        if (at + count >= words.size())
            return KVN_FAIL(KVN_ERR_RANGE, "Step '%s' needs %d numbers", name.c_str(), int(count));
        for (size_t k = 1; k <= count; k++) {
            float v = 0;
            if (int rc = number(name, words[at + k], &v)) return rc;
            numbers->push_back(v);
        }
        *used = count + 1;
        return 0;
    };
    if (name == "style") {
        if (at + 3 >= words.size())
            return KVN_FAIL(KVN_ERR_RANGE, "Step 'style' needs STROKE FILL WIDTH");
        if (int rc = colour(words[at + 1], numbers)) return rc;
        if (int rc = colour(words[at + 2], numbers)) return rc;
        float w = 0;
        if (int rc = number(name, words[at + 3], &w)) return rc;
        numbers->push_back(w);
        *used = 4;
        return 0;
    }
    if (name == "mode") return fixed(1);
    if (name == "arrows") return fixed(2);
    if (name == "line" || name == "rect" || name == "ellipse") return fixed(4);
    if (name == "border") {
        if (int rc = fixed(1)) return rc;
        // The second number is the background: -1 for none, 0 for black, 1 for white.
        numbers->push_back(-1);
        if (at + 2 < words.size() && (words[at + 2] == "white" || words[at + 2] == "black")) {
            numbers->back() = words[at + 2] == "white" ? 1 : 0;
            *used = 3;
        }
        return 0;
    }
    // polygon: numbers up to the next word that is none, then "close".
    numbers->push_back(0);
    // For "polygon 0 0 10 0 10 10 close" k stops at 7, the flag becomes 1 and used is 8.
    size_t k = at + 1;
    for (; k < words.size(); k++) {
        char* end = nullptr;
        strtod(words[k].c_str(), &end);
        bool numeric = !words[k].empty() && end && !*end;
        // Non-finite words must not end the list quietly; they go on to number(), which rejects
        // them.
        if (!numeric && words[k] != "nan" && words[k] != "inf" && words[k] != "-inf") break;
        float v = 0;
        if (int rc = number(name, words[k], &v)) return rc;
        numbers->push_back(v);
    }
    // The close flag is not a coordinate, so it is taken off before the parity test. A polygon
    // without coordinates passes.
    if ((numbers->size() - 1) % 2)
        return KVN_FAIL(KVN_ERR_RANGE, "Step 'polygon' needs pairs of numbers");
    if (k < words.size() && words[k] == "close") {
        numbers->front() = 1;
        k++;
    }
    *used = k - at;
    return 0;
}

int pbDrawRunStep(PbDrawState* st, DPDOC* doc, DPPage* page, const std::string& name,
                  const std::vector<float>& n) {
    if (name == "style") {
        DPColour stroke = rgbOf(&n[0]), fill = rgbOf(&n[4]);
        dpDrawStyleSetStrokeColour(&st->style, &stroke);
        dpDrawStyleSetFillColour(&st->style, &fill);
        dpDrawStyleSetLineWidth(&st->style, n[8]);
        return 0;
    }
    if (name == "mode") {
        st->mode = int32_t(n[0]);
        return 0;
    }
    if (name == "line") {
        DPVisObj* line =
            dpPageDrawAddLine(page, n.data(), &st->style, st->mode, nullptr, nullptr, 0);
        // A line that draws nothing leaves the earlier one as the target for "arrows".
        if (line) st->lastLine = line;
        return drew(page, line, "drew");
    }
    if (name == "rect" || name == "ellipse") {
        // The step gives L B R T, but the braces start with the top: "rect 10 20 110 220" becomes
        // {220, 10, 20, 110}.
        DPRect r{n[3], n[0], n[1], n[2]};
        DPVisObj* obj =
            name == "rect"
                ? dpPageDrawAddRect(page, &r, &st->style, "drawRect", st->mode, nullptr, 0, nullptr)
                : dpPageDrawAddEllipse(page, &r, &st->style, st->mode, nullptr, nullptr, 0);
        return drew(page, obj, "drew");
    }
    if (name == "polygon") {
        std::vector<DPPoint> points;
        // Starts at 1 because n[0] is the close flag.
        for (size_t i = 1; i + 1 < n.size(); i += 2) points.push_back({n[i], n[i + 1]});
        DPDrawPolygon q{};
        q.points = points.data();
        q.count = int32_t(points.size());
        q.style = &st->style;
        q.mode = st->mode;
        q.close = n[0] != 0;
        return drew(page, dpPageDrawAddPolygon(page, &q), "drew");
    }
    if (name == "arrows") {
        if (!st->lastLine) return KVN_FAIL(KVN_ERR_RANGE, "Step 'arrows' needs a drawn line");
        if (n[0] < 0 || n[0] > 10 || n[1] < 0 || n[1] > 10)
            return KVN_FAIL(KVN_ERR_RANGE, "Step 'arrows': head kinds run from 0 to 10");
        DPVisObj* line = st->lastLine;
        // Forgotten before the wrap, so each "arrows" step needs a newly drawn line, even after a
        // failure here.
        st->lastLine = nullptr;
        DPVisObj* group = dpGroupWrapWithType(page, line, DP_GROUP_ARROWS, "Arrow");
        if (!group) return kvnErrorOr(KVN_ERR_INTERNAL);
        DPDict* dict = dpVisObjAsGroup(group)->dict;
        // The head kinds go into the group's dictionary first, since dpArrowsBuildHeads is handed
        // only the page and the line.
        if (int rc = dpDictPutIntC(dict, "SA", int32_t(n[0]))) return rc;
        if (int rc = dpDictPutIntC(dict, "EA", int32_t(n[1]))) return rc;
        if (int rc = dpArrowsBuildHeads(page, line)) return rc;
        return drew(page, group, "arrows");
    }
    // border
    DPVisObj* obj = firstSelected(doc);
    if (!obj) return KVN_FAIL(KVN_ERR_RANGE, "Step 'border' needs a selected object");
    DPVGState style;
    // A border has its own fresh style; earlier "style" steps affect neither its colours nor its
    // width.
    dpDrawStyleInit(&style);
    dpDrawStyleSetLineWidth(&style, n[0]);
    DPVisObj* group = dpGalleySetBorderPart(page, obj, &style, DP_BORDER_PART_BORDER, 0);
    // The second result replaces the first, so the null check below covers both calls.
    if (group && n[1] >= 0)
        group = dpGalleySetBorderPart(page, obj, &style, DP_BORDER_PART_BACKGROUND, n[1] > 0);
    if (!group) return kvnErrorOr(KVN_ERR_INTERNAL);
    if (doc->selection) dpSelectClear(doc->selection);
    return drew(page, group, "bordered");
}
