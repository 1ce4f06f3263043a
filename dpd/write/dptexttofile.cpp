// The text run writer: a run of text objects back into one BT ... ET block.
// Neighbouring objects that share every visible attribute are joined into
// one shown string, a common character spacing is found for the joined
// glyphs, and TJ numbers put each glyph back at its exact place. The font
// size operand is always 1 (the size lives in the text matrix) and word
// spacing is always 0 (the TJ numbers carry the real positions).
#include "dpd/write/dppagewrite.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dpmarked.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpobjtext.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptlstyle.h"
#include "dpd/write/dppagewritepriv.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "global/text/utils_num.h"

namespace {

constexpr float kSame = 0.0005f;
// Gaps (thousandths of text space) that match the spacing this closely stay
// in one shown string.
constexpr double kGapTolerance = 0.01;
// Adjustments within this of a bucket's value count for that bucket.
constexpr double kBucketTolerance = 0.01;
constexpr double kPdfaNumberMax = 32767.0;
// Float noise (hundredths of a thousandth) not taken for a step down.
constexpr double kFloorSlack = 0.02;

const char* num(float x) { return kvnFormatReal(x); }

// The shortest decimal text within one float step of the value: a text
// matrix read as 56.8, or summed to 493.80002 from 483.816 and 9.984, is
// written as 56.8 and 493.8, where the source put the glyphs.
const char* exact(float x) {
    thread_local char ring[8][32];
    thread_local int next = 0;
    char* buf = ring[next++ & 7];
    double step = std::nextafter(std::fabs(x), INFINITY) - std::fabs(x);
    bool found = false;
    for (int decimals = 0; decimals <= 5 && !found; decimals++) {
        snprintf(buf, 32, "%.*f", decimals, double(x));
        found = std::fabs(strtod(buf, nullptr) - double(x)) <= step;
    }
    for (int digits = 1; digits <= 9 && !found; digits++) {
        snprintf(buf, 32, "%.*g", digits, double(x));
        found = strtof(buf, nullptr) == x;
    }
    if (strchr(buf, 'e')) return kvnFormatReal(x);
    return strcmp(buf, "-0") == 0 ? "0" : buf;
}

DPTextObj* asText(DPVisObj* obj) {
    return obj && obj->kind == DP_VIS_TEXT ? dpVisObjAsText(obj) : nullptr;
}

bool isControlFont(const DPFont* font) { return font && (font->kind & DP_FONT_UNICODE); }

bool isVertical(DPFont* font) { return font && dpFontGetWMode(font) != 0; }

bool isType3(const DPFont* font) { return font && (font->kind & DP_FONT_TYPE3); }

bool stylesActive() { return dpGetDocStylesActive() != 0; }

bool exporting(DPPage* page) { return page->doc && page->doc->exporting; }

int modeOf(const DPTextObj* t) { return t->renderMode & 0x0f; }

// Fill and clip modes write what the display list holds: a clip made by text
// is a Clip group around mode 7 text only, so modes 4 to 6 paint as 0 to 2.
int writtenMode(const DPTextObj* t) {
    int m = modeOf(t);
    return m >= 4 && m <= 6 ? m - 4 : m;
}

bool fills(int mode) { return (mode & 0x0d) == 0 || (mode & 0x0d) == 4; }

bool strokes(int mode) { return mode == 1 || mode == 2 || mode == 5 || mode == 6; }

// A text object drawn as the text of its run, not a placeholder: one entry
// that is U+E001, skipped, a missing glyph or a no-break space.
bool isNoBreakSpace(DPPage* page, DPTextObj* t) {
    if (exporting(page) || !t->chars || t->chars->count == 0 || !t->font) return false;
    int code = t->chars->chars[0].code;
    if (!dpFontCharIsSpace(t->font, code) && !dpFontCodeIsSpace(t->font, code)) return false;
    int u = dpFontCodeToUnicode(t->font, code);
    return u == 0xA0 || (u == 0x20 && code == 0xA0);
}

bool isPlaceholder(DPPage* page, DPTextObj* t) {
    if (!t->chars || t->chars->count != 1) return false;
    const CharStringEntry& e = t->chars->chars[0];
    if (e.code == DP_TEXT_SYNTHETIC_SPACE || dpTextCharIsSkipped(&e)) return true;
    if (t->clusters && t->clusters->gid == 0) return true;
    return isNoBreakSpace(page, t);
}

// The characters of an object as written: its glyphs when it is shaped.
bool appendChars(DPTextObj* t, std::vector<CharStringEntry>* run, int* clusterFlags) {
    if (dpTextIsShaped(t)) {
        CharString* glyphs = dpTextClustersToCharString(t, clusterFlags);
        if (!glyphs) return false;
        run->insert(run->end(), glyphs->chars, glyphs->chars + glyphs->count);
        free(glyphs);
        return true;
    }
    if (t->chars) run->insert(run->end(), t->chars->chars, t->chars->chars + t->chars->count);
    return true;
}

bool coloursDiffer(const DPColour& a, const DPColour& b) {
    return dpColourIsDifferent(&a, &b) != 0;
}

bool marksDiffer(const DPObj& a, const DPObj& b) {
    if (a.type == DP_DICT && b.type == DP_DICT) return dpDictCompare(a.u.dict, b.u.dict) != 0;
    return !dpObjEqual(&a, &b);
}

float clusterYOffset(DPTextObj* t) { return t->clusters ? t->clusters->yOffset : 0; }

// The baseline of a quad once turned about the origin by minus its angle:
// the y of its first corner, or for vertical text the x of the given corner.
double turnedBaseline(const DPQuad& q, const DPPoint& corner, bool vertical) {
    double a = quadAngle(&q) * M_PI / 180.0;
    double c = std::cos(-a), s = std::sin(-a);
    if (vertical) return corner.x * c - corner.y * s;
    return corner.x * s + corner.y * c;
}

// The tests of joining a candidate to the run's first object.
enum class Join { Yes, Stop, PassOver };

Join joinable(DPPage* page, DPTextObj* first, DPVisObj* candidate) {
    DPTextObj* c = asText(candidate);
    if (!c || candidate->suppressed || (candidate->marks & DP_VIS_MARK_TLINE)) return Join::Stop;
    if (!c->chars || c->chars->count == 0) return Join::Stop;
    if (candidate->ocDict != first->ocDict) return Join::Stop;
    if (c->clipTextCount != first->clipTextCount) return Join::Stop;
    if (c->chars->count == 1 && isNoBreakSpace(page, c)) return Join::Stop;
    if ((c->attribs || first->attribs) &&
        (!c->attribs || !first->attribs || dpDictCompare(c->attribs, first->attribs) != 0))
        return Join::Stop;
    if (dpPageStreamExtGStateDiffers(c->extGStates, c->extGStateTop, first->extGStates,
                                     first->extGStateTop) ||
        !(std::fabs(c->opacity - first->opacity) < kSame))
        return Join::Stop;
    const CharStringEntry& head = c->chars->chars[0];
    if (head.code == DP_TEXT_SYNTHETIC_SPACE || c->fakeBold) return Join::Stop;
    // A candidate of skipped entries only is passed over; one whose first
    // entry alone is skipped still has characters to show.
    bool allSkipped = true;
    for (uint64_t i = 0; i < c->chars->count && allSkipped; i++)
        allSkipped = dpTextCharIsSkipped(&c->chars->chars[i]) != 0;
    if (allSkipped) return Join::PassOver;
    if (c->editStamp != first->editStamp) return Join::Stop;
    if (marksDiffer(c->props, first->props)) return Join::Stop;
    if (c->locked != first->locked) return Join::Stop;
    if (!(std::fabs(c->rise - first->rise) < kSame)) return Join::Stop;
    if (!(std::fabs(clusterYOffset(c) - clusterYOffset(first)) < kSame)) return Join::Stop;
    if (c->font != first->font) return Join::Stop;
    const DPMatrix &m = c->textMatrix, &n = first->textMatrix;
    if (!(std::fabs(m.a - n.a) < kSame && std::fabs(m.d - n.d) < kSame &&
          std::fabs(m.b - n.b) < kSame && std::fabs(m.c - n.c) < kSame))
        return Join::Stop;
    if (c->decoration != first->decoration) return Join::Stop;
    if (std::fabs(quadAngle(&c->quad) - quadAngle(&first->quad)) > 0.025) return Join::Stop;
    bool vertical = isVertical(first->font);
    double b1 = turnedBaseline(first->quad, first->quad.p0, vertical);
    double b2 = turnedBaseline(c->quad, vertical ? c->quad.p1 : c->quad.p0, vertical);
    if (std::fabs(b1 - b2) > 0.41) return Join::Stop;
    if (c->vanduFontSize != first->vanduFontSize) return Join::Stop;
    if (writtenMode(c) != writtenMode(first)) return Join::Stop;
    int mode = writtenMode(first);
    if (fills(mode) && coloursDiffer(*c->fill, *first->fill)) return Join::Stop;
    if (strokes(mode) && coloursDiffer(*c->stroke, *first->stroke)) return Join::Stop;
    if (isType3(c->font) || isType3(first->font)) return Join::Stop;
    if (c->hidden != first->hidden || dpTextIsHidden(c) != dpTextIsHidden(first)) return Join::Stop;
    return Join::Yes;
}

// The run's characters: the object's, and while not exporting those of the
// following siblings that join it. `last` receives the last sibling
// consumed. False when memory runs out.
bool dpTextCheckForCombinationAndCombine(DPPage* page, DPTextObj* first,
                                         std::vector<CharStringEntry>* run, DPVisObj** last) {
    int clusterFlags = 0;
    *last = first;
    if (!appendChars(first, run, &clusterFlags)) return false;
    if (!exporting(page) && clusterFlags == 0) {
        for (DPVisObj* c = first->next; c; c = c->next) {
            Join j = joinable(page, first, c);
            if (j == Join::Stop) break;
            *last = c;
            if (j == Join::PassOver) continue;
            if (!appendChars(dpVisObjAsText(c), run, nullptr)) return false;
        }
    }
    std::erase_if(*run, [](const CharStringEntry& e) { return dpTextCharIsSkipped(&e) != 0; });
    return true;
}

}  // namespace

namespace {

// The gap along one axis (x with the font matrix's first coefficient, y
// with its fourth) in glyph units, and the text's spacing in the same.
double gapInGlyphUnits(DPVisObj* text, bool vertical, double* spacing, const DPMatrix* inverse,
                       DPPoint later, DPPoint earlier) {
    DPTextObj* t = dpVisObjAsText(text);
    float fm = 0.001f;
    if (t && t->font) {
        float coefficient = vertical ? t->font->matrix.d : t->font->matrix.a;
        if (coefficient != 0) fm = coefficient;
    }
    DPPoint a, b;
    dpPointTransform(&a, inverse, &later);
    dpPointTransform(&b, inverse, &earlier);
    if (spacing) *spacing = t ? double(t->charSpacing) / fm : 0;
    return (vertical ? double(a.y) - b.y : double(a.x) - b.x) / fm;
}

}  // namespace

double computeTcHorizontal(DPVisObj* text, int, double* spacing, const DPMatrix* inverse,
                           float laterX, float laterY, float earlierX, float earlierY) {
    return gapInGlyphUnits(text, false, spacing, inverse, {laterX, laterY}, {earlierX, earlierY});
}

double computeTcVertical(DPVisObj* text, int, double* spacing, const DPMatrix* inverse,
                         float laterX, float laterY, float earlierX, float earlierY) {
    return gapInGlyphUnits(text, true, spacing, inverse, {laterX, laterY}, {earlierX, earlierY});
}

namespace {

// Positions and spacing of one run in thousandths of text space (the unit
// of TJ numbers): `spacing` is the object's character spacing, `gaps[i]` the
// room between entry i-1's end and entry i's start.
struct RunGeometry {
    double spacing = 0;
    double lead = 0;  // from the text origin to the first entry's start
    std::vector<double> gaps;
};

RunGeometry measureRun(DPTextObj* t, const std::vector<CharStringEntry>& run) {
    RunGeometry g;
    bool vertical = isVertical(t->font);
    auto displacement = vertical ? computeTcVertical : computeTcHorizontal;
    DPMatrix inverse;
    if (calcInverseMatrix(&inverse, &t->textMatrix) != 0) {
        // A matrix without an inverse measures the gaps in page space from
        // its origin; the error stays recorded.
        inverse = DPMatrix{1, 0, 0, 1, -t->textMatrix.e, -t->textMatrix.f};
    }
    float fm = vertical ? t->font->matrix.d : t->font->matrix.a;
    if (fm == 0) fm = 0.001f;
    double toThousandths = double(fm) * 1000.0;
    // The object's spacing is kept for text space of its own font size; the
    // written text space has the size in its matrix.
    float size = t->fontSize != 0 ? t->fontSize : 1;
    double spacingGlyph = 0;
    displacement(t, 0, &spacingGlyph, &inverse, 0, 0, 0, 0);
    g.spacing = spacingGlyph * toThousandths / size;
    if (!run.empty()) {
        g.lead = displacement(t, run[0].code, nullptr, &inverse, run[0].x0, run[0].y0,
                              t->textMatrix.e, t->textMatrix.f) *
                 toThousandths;
    }
    g.gaps.assign(run.size(), 0);
    for (size_t i = 1; i < run.size(); i++)
        g.gaps[i] = displacement(t, run[i].code, nullptr, &inverse, run[i].x0, run[i].y0,
                                 run[i - 1].x1, run[i - 1].y1) *
                    toThousandths;
    return g;
}

// The most frequent adjustment (spacing less gap) shared by at least two
// pairs becomes the run's spacing. False when there is no such winner.
bool computeCommonTc(RunGeometry* g) {
    struct Bucket {
        double value;
        int32_t count;
    };
    std::vector<Bucket> buckets;
    buckets.reserve(g->gaps.size());
    for (size_t i = 1; i < g->gaps.size(); i++) {
        double adjustment = g->spacing - g->gaps[i];
        bool placed = false;
        for (Bucket& b : buckets)
            if (std::fabs(b.value - adjustment) <= kBucketTolerance) {
                b.count++;
                placed = true;
                break;
            }
        if (!placed) buckets.push_back({adjustment, 1});
    }
    const Bucket* winner = nullptr;
    for (const Bucket& b : buckets)
        if (!winner || b.count > winner->count) winner = &b;
    if (!winner || winner->count < 2 || winner->value == -1.0) return false;
    g->spacing -= winner->value;
    return true;
}

// One shown string of the TJ array: one byte per code, or two (high byte
// first) with the string written in hexadecimal form.
struct ShownString {
    std::string bytes;
    bool hex = false;
};

ShownString dpCharStringToDPString(DPFont* font, const CharStringEntry* entries, size_t count) {
    ShownString s;
    DPCMap* cmap = font ? font->encodingCMap : nullptr;
    bool identity = false;
    if (!cmap && font) {
        const DPObj* enc = dpDictRawValue(font->dict, "Encoding");
        identity = enc && enc->type == DP_NAME && enc->u.name &&
                   strstr(dpNameGetStr(enc->u.name), "Identity") &&
                   dpFontGetFontType(font) != DP_FONT_KIND_TRUETYPE;
    }
    for (size_t i = 0; i < count; i++) {
        const CharStringEntry& e = entries[i];
        if (dpTextCharIsSkipped(&e)) continue;
        uint16_t code = e.code;
        if (code >= 256) {
            s.bytes.push_back(char(code >> 8));
            s.bytes.push_back(char(code & 0xff));
            s.hex = true;
        } else if (cmap) {
            int length = dpCMapCodeLength(cmap, code);
            if (length == 1) {
                s.bytes.push_back(char(code));
            } else {
                s.bytes.push_back('\0');
                s.bytes.push_back(char(code));
                if (length == 2) s.hex = true;
            }
        } else if (identity) {
            s.bytes.push_back('\0');
            s.bytes.push_back(char(code));
            s.hex = true;
        } else {
            s.bytes.push_back(char(code));
        }
    }
    return s;
}

void appendString(std::string* out, const ShownString& s) {
    static const char kHex[] = "0123456789ABCDEF";
    if (s.hex) {
        out->push_back('<');
        for (unsigned char c : s.bytes) {
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        }
        out->push_back('>');
        return;
    }
    out->push_back('(');
    for (unsigned char c : s.bytes) {
        if (c == '(' || c == ')' || c == '\\') {
            out->push_back('\\');
            out->push_back(char(c));
        } else if (c < 0x20 || c > 0x7e) {
            char oct[8];
            snprintf(oct, sizeof oct, "\\%03o", c);
            out->append(oct);
        } else {
            out->push_back(char(c));
        }
    }
    out->push_back(')');
}

// A TJ adjustment with one or two decimals; beyond +-32767 in PDF/A mode as several.
void appendNumber(std::string* out, double n) {
    char buf[64];
    auto one = [&](double v) {
        if (out->size() > 1) out->push_back(' ');
        snprintf(buf, sizeof buf, "%.2f", v);
        size_t len = strlen(buf);
        if (buf[len - 1] == '0') buf[len - 1] = '\0';
        if (strcmp(buf, "-0.0") == 0) strcpy(buf, "0.0");
        out->append(buf);
    };
    if (dpGetPDFAMode()) {
        while (n > kPdfaNumberMax) {
            one(kPdfaNumberMax);
            n -= kPdfaNumberMax;
        }
        while (n < -kPdfaNumberMax) {
            one(-kPdfaNumberMax);
            n += kPdfaNumberMax;
        }
    }
    one(n);
}

// The TJ array of the run. Each number is written with two decimals at
// most, rounded down; what the rounding (and the gaps left inside a string) moved a glyph is
// carried into the next number, so that positions do not drift along a line.
std::string buildTJ(DPTextObj* t, const std::vector<CharStringEntry>& run, const RunGeometry& g) {
    std::string out = "[";
    auto separate = [&]() {
        if (out.size() > 1) out.push_back(' ');
    };
    if (dpGetDoBidi() && dpTextIsShaped(t) && std::fabs(g.spacing - g.lead) >= kSame)
        appendNumber(&out, g.spacing - g.lead);
    double drift = 0;  // where the glyphs written so far are, less where they belong
    size_t start = 0;
    for (size_t i = 1; i <= run.size(); i++) {
        bool close = i == run.size() || std::fabs(g.gaps[i] - g.spacing) > kGapTolerance;
        if (!close) {
            drift += g.spacing - g.gaps[i];
            continue;
        }
        ShownString s = dpCharStringToDPString(t->font, run.data() + start, i - start);
        separate();
        appendString(&out, s);
        if (i < run.size()) {
            double wanted = g.spacing - g.gaps[i] + drift;
            // Rounded down: a larger number moves the next glyph back, and a
            // glyph set a hair before its place can fall into the previous
            // sub-pixel cell of a renderer, where one a hair after cannot.
            double written = std::floor(wanted * 100.0 + kFloorSlack) / 100.0;
            appendNumber(&out, written);
            drift = wanted - written;
        }
        start = i;
    }
    out.push_back(']');
    return out;
}

// "/Span << /ActualText <feff...> >> BDC" for a font whose ToUnicode map was
// changed while editing; false when nothing was opened.
bool writeActualText(FILE* out, DPTextObj* t, const std::vector<CharStringEntry>& run) {
    DPFont* font = t->font;
    if (!font || !font->toUnicode || !dpCMapIsModified(font->toUnicode) || run.empty())
        return false;
    CharString* codes = csalloc(run.size(), nullptr);
    if (!codes) return false;
    cscpychars(codes->chars, run.data(), run.size());
    codes->count = run.size();
    CharString* unicode = dpTextCharStringToUnicode(t, codes);
    free(codes);
    if (!unicode) return false;
    fprintf(out, "/Span << /ActualText <");
    fprintf(out, "fe");
    fprintf(out, "ff");
    for (uint64_t i = 0; i < unicode->count; i++)
        fprintf(out, "%02x%02x", unicode->chars[i].code >> 8, unicode->chars[i].code & 0xff);
    fprintf(out, "> >> BDC\n");
    free(unicode);
    return true;
}

// The Font resource name of the font in the stream being written.
const DPName* fontName(DPPage* page, DPFont* font) {
    if (!font || !font->dict) return nullptr;
    DPObj v = dpResValueOfDict(font->dict);
    return dpPageStreamResourceName(page, "Font", nullptr, nullptr, &v);
}

struct RunWriter {
    DPPage* page;
    FILE* out;
    DPVGState* ws;
    DPDict* formDict;
    DPStreamWriter* stream;
    bool blockOpen = false;
    bool blockLocked = false;
    bool attribsWritten = false;
    DPTextObj* previous = nullptr;  // the last object written in this run
};

void closeBlock(RunWriter* r) {
    if (!r->blockOpen) return;
    fprintf(r->out, "\nET\n");
    if (r->blockLocked) {
        fprintf(r->out, "\nEMC\n");
        r->ws->renderMode = 0xff;
    }
    r->blockOpen = false;
}

int prologue(RunWriter* r, DPTextObj* t, int clip) {
    DPGStatePrologue p{
        r->out, r->page, t, r->ws, r->formDict, 1, 0, clip, DPMatrix{1, 0, 0, 1, 0, 0}};
    return dpPageStreamWriteGState(&p);
}

// Step 3: a control character of the text-line engine; writes its marks
// and answers the sibling after which the run goes on.
DPVisObj* writeControl(RunWriter* r, DPTextObj* t) {
    if (!stylesActive() || !t->chars || t->chars->count == 0) return t;
    FILE* out = r->out;
    int code = t->chars->chars[0].code;
    switch (code) {
    case 9: fprintf(out, "/%s MP\n", "Tab"); return t;
    case 0x200E: fprintf(out, "/%s MP\n", "LTR"); return t;
    case 0x200F: fprintf(out, "/%s MP\n", "RTL"); return t;
    case 10:
    case 13: break;
    default: return t;
    }
    // Breaks of a galley without text write nothing: the galley's mark
    // brings its empty line back.
    if (!dpTextGalleyHasText(r->page, t)) return t;
    bool marked = dpTextWriteGalleyMark(r->page, t, out) == 0;
    marked = dpTLWriteParaStyle(out, r->page, t) >= 0 && marked;
    if (!marked)
        kvnErrorTolerate("the galley and paragraph marks of a break are written where they can be");
    DPVisObj* last = t;
    for (DPVisObj* at = t; at; at = at->next) {
        DPTextObj* c = asText(at);
        if (!c || !isControlFont(c->font) || !c->chars || c->chars->count == 0 ||
            c->chars->chars[0].code != code)
            break;
        fprintf(out, "/%s MP\n", code == 10 ? "ParaBreak" : "LineBreak");
        last = at;
    }
    return last;
}

// Step 5: the operators of one drawn object and its joined run.
int writeObject(RunWriter* r, DPTextObj* t, std::vector<CharStringEntry>& run) {
    FILE* out = r->out;
    DPVGState* ws = r->ws;
    DPPage* page = r->page;
    int mode = writtenMode(t);
    char buf[SZ_NAME_SIZE];
    // 1. A new block when the states that q/Q carry change.
    if (r->previous && r->blockOpen && mode != 7 &&
        (dpPageStreamExtGStateDiffers(t->extGStates, t->extGStateTop, r->previous->extGStates,
                                      r->previous->extGStateTop) ||
         !(std::fabs(t->opacity - r->previous->opacity) < kSame) ||
         (t->locked != 0) != r->blockLocked))
        closeBlock(r);
    bool newBlock = !r->blockOpen;
    // 2. Rendering intent and the ExtGState prologue, outside the block.
    if (newBlock && mode != 7) {
        if (t->intent && t->intent != ws->renderingIntent) {
            ws->renderingIntent = t->intent;
            fprintf(out, "\n%s ri", szFormatName(dpNameGetStr(t->intent), buf, sizeof buf));
        }
        if (int rc = prologue(r, t, 0)) return rc;
    }
    if (mode == 7) {
        ws->textClipFlag = 1;
    } else {
        if (fills(mode) && coloursDiffer(*t->fill, ws->fillColour)) {
            ws->fillColour = *t->fill;
            if (int rc = dpPageStreamWriteFillColour(out, page, t->fill, nullptr)) return rc;
        }
        if (strokes(mode)) {
            if (coloursDiffer(*t->stroke, ws->strokeColour)) {
                ws->strokeColour = *t->stroke;
                if (int rc = dpPageStreamWriteStrokeColour(out, page, t->stroke)) return rc;
            }
            if (t->lineJoin != ws->lineJoin) {
                ws->lineJoin = t->lineJoin;
                fprintf(out, "\n%d j", int(t->lineJoin));
            }
            if (t->lineCap != ws->lineCap) {
                ws->lineCap = t->lineCap;
                fprintf(out, "\n%d J", int(t->lineCap));
            }
            if (t->lineWidth != ws->lineWidth) {
                ws->lineWidth = t->lineWidth;
                fprintf(out, "\n%s w", num(t->lineWidth));
            }
        }
    }
    if (t->ocDict) dpPageStreamSyncMarkedContent(page, t, out);
    if (newBlock) {
        r->blockLocked = t->locked != 0;
        if (r->blockLocked) fprintf(out, "\n/%s BMC\n", "VanduLock");
        fprintf(out, "\nBT");
        r->blockOpen = true;
        if (mode == 7)
            if (int rc = prologue(r, t, 1)) return rc;
    }
    // 8. The text-line marks.
    if (stylesActive()) {
        if (int rc = dpTextWriteAttribs(page, t, out)) return rc;
        r->attribsWritten = true;
        if (int rc = dpTextWriteGalleyMark(page, t, out)) return rc;
        if (int rc = dpTLWriteParaStyle(out, page, t); rc < 0) return -rc;
    }
    // 9. The size the text had before it was fitted.
    DPStreamWriter* w = r->stream;
    if (t->vanduFontSize != w->lastFontSize) {
        if (std::fabs(t->vanduFontSize - t->fontSize) >= kSame)
            fprintf(out, "\n/%s <</%s %s>> DP\n", "VanduFontSize", "v", num(t->vanduFontSize));
        w->lastFontSize = t->vanduFontSize;
    }
    // 10. The content id.
    if (t->editStamp != page->editStamp && !dpGetFinalSave())
        if (int rc = dpPageWriteCIDMark(page, t->editStamp, out)) return rc;
    // 11. Decorations.
    // A record with neither entry present is no decoration.
    auto present = [](void* record) {
        auto* d = static_cast<DPDecoration*>(record);
        return d && (d->entry[0].type || d->entry[1].type) ? d : nullptr;
    };
    DPDecoration* decoration = present(t->decoration);
    if (!dpDecorationEqual(decoration, present(w->lastDecoration))) {
        if (stylesActive()) {
            // A mark with neither entry ends the decoration before it.
            char text[512];
            fprintf(out, "\n/%s << ", "KvnTDD");
            for (int i = 0; i < 2; i++) {
                if (!dpDecorationGetType(decoration, i)) continue;
                const char* form = dpTDToStr(decoration, i, text, sizeof text);
                if (!form) return kvnErrorOr(KVN_ERR_BUFFER_TOO_SMALL);
                fprintf(out, "/%s << %s >>\n", i == 0 ? "TDUnder" : "TDStrike", form);
            }
            fprintf(out, ">> DP\n");
        }
        w->lastDecoration = t->decoration;
    }
    // 12. The font, at size 1.
    if (t->font != ws->font) {
        const DPName* name = fontName(page, t->font);
        if (!name)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "no resource name for font of page %d",
                            int(page->pageNum + 1));
        ws->font = t->font;
        fprintf(out, "\n%s", szFormatName(dpNameGetStr(name), buf, sizeof buf));
        fprintf(out, " 1");
        fprintf(out, " Tf\n");
    }
    // 13. Word spacing is always 0.
    bool spaceInside = false;
    for (size_t i = 0; i + 1 < run.size(); i++)
        if (run[i].code == 32) spaceInside = true;
    if (spaceInside && !(std::fabs(t->wordSpacing - ws->wordSpacing) < kSame)) {
        ws->wordSpacing = t->wordSpacing;
        fprintf(out, "\n%s Tw", "0");
    }
    // 14. Render mode; hidden text is mode 3.
    bool hidden = t->hidden || dpTextIsHidden(t);
    if (mode != ws->renderMode || uint8_t(hidden) != ws->writerMark) {
        if (hidden) {
            fprintf(out, "\n3 Tr");
        } else {
            fprintf(out, "\n%d Tr", mode);
            ws->renderMode = uint8_t(mode);
        }
        ws->writerMark = uint8_t(hidden);
    }
    // 15. A leading placeholder goes; the matrix starts at the first glyph.
    DPMatrix m = t->textMatrix;
    if (!run.empty() && run[0].code == DP_TEXT_SYNTHETIC_SPACE) {
        run.erase(run.begin());
        if (!run.empty()) {
            m.e = run[0].x0;
            m.f = run[0].y0;
        }
    }
    if (run.empty()) return 0;
    fprintf(out, "\n%s %s %s %s %s %s Tm", exact(m.a), exact(m.b), exact(m.c), exact(m.d),
            exact(m.e), exact(m.f));
    // 17. Rise: kept in the text matrix unless the page has text lines.
    if (page->galleys) {
        float rise = t->rise;
        DPFont* font = t->font;
        bool shaped = dpTextIsShaped(t) != 0;
        if (shaped && font && font->bbox.top != font->bbox.bottom)
            rise += clusterYOffset(t) / (font->bbox.top - font->bbox.bottom);
        if ((shaped || std::fabs(t->rise - ws->textRise) >= kSame) &&
            std::fabs(rise - ws->textRise) >= kSame) {
            fprintf(out, "\n%s Ts", num(rise));
            ws->textRise = rise;
        }
    }
    // 18. The common character spacing.
    DPTextObj measured = *t;
    measured.textMatrix = m;
    RunGeometry g = measureRun(&measured, run);
    if (run.size() > 1 && computeCommonTc(&g)) {
        float size = t->fontSize != 0 ? t->fontSize : 1;
        float fm = isVertical(t->font) ? t->font->matrix.d : t->font->matrix.a;
        if (fm == 0) fm = 0.001f;
        // Kept on the object in its own text space, as it was read.
        t->charSpacing = float(g.spacing / (double(fm) * 1000.0) * size);
    }
    // The spacing as the stream will hold it: the numbers are measured
    // against the written text, not against the value before formatting.
    const char* tcText = num(float(g.spacing / 1000.0));
    double tcWritten = strtod(tcText, nullptr);
    float tc = float(tcWritten);
    g.spacing = tcWritten * 1000.0;
    if (tc != ws->charSpacing && !dpGetFormAppearanceMode()) {
        // Field appearances write no Tc: the state keeps what the stream
        // holds, so that later glyphs are placed against it.
        ws->charSpacing = tc;
        fprintf(out, "\n%s Tc", tcText);
    } else if (tc != ws->charSpacing && !std::isnan(ws->charSpacing)) {
        g.spacing = double(ws->charSpacing) * 1000.0;
    }
    // 19-21. The shown strings.
    bool span = writeActualText(out, t, run);
    std::string tj = buildTJ(t, run, g);
    fprintf(out, "\n%s TJ", tj.c_str());
    if (span) fprintf(out, "\nEMC");
    r->previous = t;
    return 0;
}

}  // namespace

int dpTextRunWriteToStream(DPPage* page, DPVisObj* text, FILE* out, DPVGState* ws, DPDict* formDict,
                           DPVisObj** next) {
    if (next) *next = text;
    DPTextObj* first = asText(text);
    if (!page || !first || !out || !ws || !next)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpTextRunWriteToStream: no text object");
    DPStreamWriter* stream = dpPageStreamWriter(page);
    if (!stream) return KVN_FAIL(KVN_ERR_INVALID_ARG, "no stream is being written");
    RunWriter r{page, out, ws, formDict, stream};
    uint8_t runNumber = first->clipTextCount;
    DPVisObj* at = text;
    std::vector<CharStringEntry> run;
    while (at) {
        DPTextObj* t = dpVisObjAsText(at);
        DPVisObj* last = at;
        if (isControlFont(t->font)) {
            last = writeControl(&r, t);
        } else if (isPlaceholder(page, t)) {
            if (stylesActive()) fprintf(out, "/%s MP\n", "Space");
        } else if (t->font && t->chars && t->chars->count > 0) {
            run.clear();
            if (!dpTextCheckForCombinationAndCombine(page, t, &run, &last)) {
                kvnDebug(__FILE__, __LINE__, "*** dpTextCheckForCombinationAndCombine failed");
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            }
            if (int rc = writeObject(&r, t, run)) return rc;
            if (exporting(page)) {
                *next = at;
                break;
            }
        }
        *next = last;
        DPVisObj* after = last->next;
        DPTextObj* n = asText(after);
        if (!n || after->suppressed || (after->marks & DP_VIS_MARK_TLINE) || exporting(page) ||
            n->clipTextCount != runNumber || after->ocDict != first->ocDict)
            break;
        at = after;
    }
    closeBlock(&r);
    if (r.attribsWritten)
        if (int rc = dpTextWriteAttribs(page, nullptr, out)) return rc;
    return 0;
}
