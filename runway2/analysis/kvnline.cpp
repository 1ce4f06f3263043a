// Lines of a page: the line builder that turns the word list into text
// lines and runs of lines that become paragraph items, the chain queries and
// the split of a line at a wide gap.
#include "runway2/analysis/kvnline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpbidi.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnlinepriv.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

using kvnline::isWhite;
using kvnline::kMaxLength;
using kvnline::kTiny;
using kvnline::leftOf;

namespace {

// Horizontal clear space between the boxes of two neighbouring lines past which
// lineRunSplitAtJumps ends a paragraph. The test is strict: after a line ending at x 200, a next
// line starting at 244 stays in the run and one starting at 245 leaves it.
constexpr float kJump = 44;

// Quads turned by minus the angle about the origin so that their baseline
// runs along x.
void unrotate(DPQuad* q, double angle) { dpQuadRotate(q, -angle, 0, 0); }

// Writes without growing the buffer, so the caller must have reserved room for the character and
// the terminator. At the length limit the character is dropped silently.
void append(Line* line, ichar c) {
    if (line->length >= kMaxLength) return;
    line->text[line->length++] = c;
    line->text[line->length] = 0;
}

// The statistics name and size of the last part of a split text object
// whose font has one, else of the word.
void currentFontOf(KVNDoc* doc, Word* word, const char** name, float* size) {
    *name = word->statName;
    *size = word->size;
    if (word->lastPart == 0) return;
    // From the last part back to the first, so that the style in force at the word's end wins.
    // Parts that are gone or whose font has no statistics name are passed over.
    for (int32_t n = word->lastPart; n >= 0; n--) {
        DPVisObj* part = dpTextGetSplitPart(word->textObject, n);
        const char* partName = part ? fontStatsGetName(doc, dpTextGetFont(part)) : nullptr;
        if (!partName) continue;
        *name = partName;
        *size = dpTextGetFontSize(part);
        return;
    }
}

// A record holds the arrays of this many words and characters (terminator
// included) itself; past them the arrays move to an allocation of their own.
// Most lines fit: records with room for the limits (about 10 KB each) made
// building a document's text lines take two fifths more page faults.
constexpr int32_t kInlineWords = 16;
constexpr int32_t kInlineText = 96;

// Bytes of the word arrays for `room` entries: the pointers, the gaps, the
// offsets, then the styles, each array after the one before.
size_t wordArrayBytes(int32_t room) {
    // The pointers come first because they need the strictest alignment and the bytes last because
    // they need none. With 8-byte pointers an entry takes 8 + 8 + 1 = 17 bytes, so the 16 entries
    // inside the record take 272.
    return size_t(room) * (sizeof(Word*) + 2 * sizeof(float) + sizeof(uint8_t));
}

// The block directly behind the record. Its address also serves as a test: while line->words
// equals it, the arrays are part of the record and must not be freed.
unsigned char* inlineWords(const Line* line) {
    return reinterpret_cast<unsigned char*>(const_cast<Line*>(line) + 1);
}

ichar* inlineText(const Line* line) {
    return reinterpret_cast<ichar*>(inlineWords(line) + wordArrayBytes(kInlineWords));
}

// Only sets the pointers and the room. The entries are neither copied nor cleared, so a caller
// that grows the arrays must keep the old pointers and copy from them.
void placeWordArrays(Line* line, unsigned char* block, int32_t room) {
    line->words = reinterpret_cast<Word**>(block);
    line->gaps = reinterpret_cast<float*>(block + size_t(room) * sizeof(Word*));
    line->offsets = line->gaps + room;
    line->styles = reinterpret_cast<uint8_t*>(line->offsets + room);
    line->wordRoom = room;
}

// At least doubles the room, so adding words one at a time seldom allocates: a 17th word takes the
// room from 16 to 32. The limit caps it. When there is no memory the line is left as it was.
int growWords(Line* line, int32_t words) {
    const int32_t room = std::min<int32_t>(std::max(words, 2 * line->wordRoom), KVN_LINE_MAX_WORDS);
    auto* block = static_cast<unsigned char*>(malloc(wordArrayBytes(room)));
    if (!block) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Line of %d words", int(room));
    Word** words0 = line->words;
    const float* gaps0 = line->gaps;
    const float* offsets0 = line->offsets;
    const uint8_t* styles0 = line->styles;
    // The old room, read before placeWordArrays overwrites it; it tells how many entries to copy.
    const auto n = size_t(line->wordRoom);
    placeWordArrays(line, block, room);
    if (n) {
        memcpy(line->words, words0, n * sizeof(Word*));
        memcpy(line->gaps, gaps0, n * sizeof(float));
        memcpy(line->offsets, offsets0, n * sizeof(float));
        memcpy(line->styles, styles0, n * sizeof(uint8_t));
    }
    // A block inside the record goes away with the record; only a block from an earlier growth is
    // freed here.
    if (reinterpret_cast<unsigned char*>(words0) != inlineWords(line)) free(words0);
    return 0;
}

// Text inside the record cannot be given to realloc, so the first growth allocates and copies, and
// later ones reallocate. On failure the old buffer is still in place and still owned by the line.
int growText(Line* line, int32_t size) {
    const int32_t room = std::min<int32_t>(std::max(size, 2 * line->textRoom), KVN_LINE_TEXT_SIZE);
    const bool own = line->text != inlineText(line);
    auto* text = static_cast<ichar*>(own ? realloc(line->text, size_t(room) * sizeof(ichar))
                                         : malloc(size_t(room) * sizeof(ichar)));
    if (!text) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Line of %d characters", int(room));
    if (!own && line->textRoom) memcpy(text, line->text, size_t(line->textRoom) * sizeof(ichar));
    line->text = text;
    line->textRoom = room;
    return 0;
}

// A new empty line: only what is read before it is written is cleared.
Line* lineAlloc() {
    const size_t bytes =
        sizeof(Line) + wordArrayBytes(kInlineWords) + size_t(kInlineText) * sizeof(ichar);
    auto* line = static_cast<Line*>(malloc(bytes));
    if (!line) return nullptr;
    // Clears the members declared before `text`; those from `text` on are set one by one below. A
    // member added after `text` therefore needs its own line here. Array entries stay unset until
    // a word is stored, so nothing may read at or past wordCount.
    memset(static_cast<void*>(line), 0, offsetof(Line, text));
    placeWordArrays(line, inlineWords(line), kInlineWords);
    line->text = inlineText(line);
    line->textRoom = kInlineText;
    line->text[0] = 0;
    line->quad = DPQuad{};
    line->size = 0;
    line->font[0] = 0;
    line->currentSize = 0;
    line->currentFont[0] = 0;
    line->weightedLength = 0;
    line->next = nullptr;
    return line;
}

void copyName(char* out, const char* name) {
    kvnStrncpy(out, name ? name : "", KVN_LINE_FONT_NAME - 1);
}

// The engine page's content may lose text: not while it has text lines of
// its own, which would still hold it, nor when its document keeps it whole.
bool contentIsFixed(const KVNPage* page) {
    return dpPageHasTLines(page->enginePage) || (page->doc && page->doc->keepsContent);
}

// Removes a word's text object from the page's content, where it may.
void removeFromContent(KVNPage* page, Word* word) {
    // The `removed` mark is set only when the object really left the content, so it can be relied
    // on to tell the two cases apart. The Word record itself stays in the page's word list.
    if (!word->textObject || contentIsFixed(page)) return;
    dpVisListRemove(page->enginePage, word->textObject);
    word->removed = 1;
}

// True when the last character that is neither a separator nor white is one of U+FB00 to U+FB04,
// the Latin ligatures ff, fi, fl, ffi and ffl. A blank line gives false.
bool endsWithLigature(const Line* line) {
    for (int32_t i = line->length - 1; i >= 0; i--) {
        const ichar c = line->text[i];
        if (c == KVN_WORD_SEPARATOR || icisspace(c) || c == KVN_GAP_SPACE) continue;
        return c >= 0xFB00 && c <= 0xFB04;
    }
    return false;
}

bool wordIsLigatureSpace(const Word* previous, const Word* word) {
    const ichar first = word->text[0];
    if (first != ' ' && first != KVN_GAP_SPACE) return false;
    const float left = leftOf(word->quad);
    // The space must begin inside the stretch of one font size that ends at the previous word's
    // right edge. With that edge at 100 and a size of 10, a left side from 90 to 100 passes.
    if (left < previous->box.right - word->size || left > previous->box.right) return false;
    float percent = 0;
    rectOverlapPercentY(&previous->box, &word->box, &percent);
    if (percent < 50) return false;
    return std::fabs(previous->size - word->size) < kTiny;
}

// Drops the first character of a ligature space word; false when nothing
// of the word is left.
bool dropLigatureSpace(KVNPage* page, Word* word) {
    // Moves the word's own pointer, so the change lasts: later readers of the word, lineBuildText
    // among them, no longer see the space.
    word->text++;
    if (!word->text[0]) {
        removeFromContent(page, word);
        return false;
    }
    if (contentIsFixed(page)) return true;
    DPVisObj* first = word->textObject;
    // Cuts the text object after its first character and lets the word point to the second half.
    // That half is fetched while the first is still in the list, and the first is removed only
    // when there is a second to take its place.
    if (dpTextGetNumChars(first) > 1 && dpTextSplitAt(page->enginePage, first, 1) == 0) {
        DPVisObj* second = dpVisObjGetNext(first);
        if (second) {
            word->textObject = second;
            dpVisListRemove(page->enginePage, first);
        }
    }
    return true;
}

// Backwards overlap of a word over a space: the previous word's trailing
// space gives way to the separator.
void dropOverlappedSpace(KVNPage* page, Line* line) {
    // Needs a text that ends in a space and a separator, which lineAddWord checks. "a", separator,
    // space, separator becomes "a", separator, separator. Two separators can thus stand together,
    // which is why splitLineAt counts runs of them and not single ones.
    line->text[line->length - 2] = KVN_WORD_SEPARATOR;
    line->text[--line->length] = 0;
    Word* previous = line->words[line->wordCount - 1];
    const ichar* t = previous->text;
    if (!(t && t[0] && isWhite(t[0]) && !t[1])) return;
    line->wordCount--;
    removeFromContent(page, previous);
    // With next to nothing left the line starts afresh. lineAddWord reads the word count after
    // this call, so the word being added then becomes word 0 and sets the line's quad.
    if (line->wordCount == 1 && line->length <= 1) {
        line->wordCount = 0;
        line->length = 0;
        line->text[0] = 0;
        line->weightedLength = 0;
    }
}

}  // namespace

// The new line has no page yet. lineAddWord reaches the document through line->page, so the page
// must be set before the first word is added.
Line* lineCreate() {
    Line* line = lineAlloc();
    if (!line) KVN_FAIL(KVN_ERR_NO_MEMORY, "lineCreate");
    return line;
}

// Frees the arrays only where they have moved out of the record. The words pointed to belong to
// the page's word list and are left alone.
void lineFree(Line* line) {
    if (!line) return;
    if (reinterpret_cast<unsigned char*>(line->words) != inlineWords(line)) free(line->words);
    if (line->text != inlineText(line)) free(line->text);
    free(line);
}

// `chars` does not count the terminator. Requests past the limits are cut down and still answer 0,
// so a caller must stop writing at the limits itself. If the words grow and the text then fails,
// the line is still usable.
int lineReserve(Line* line, int32_t words, int32_t chars) {
    if (!line) return KVN_FAIL(KVN_ERR_INVALID_ARG, "lineReserve");
    const int32_t room = std::min<int32_t>(words, KVN_LINE_MAX_WORDS);
    if (room > line->wordRoom)
        if (int rc = growWords(line, room)) return rc;
    const int32_t size = std::min(chars, kMaxLength) + 1;
    if (size > line->textRoom)
        if (int rc = growText(line, size)) return rc;
    return 0;
}

// Adds a word in three steps: measures the gap to the line's end, settles what stands between the
// two (a separator, a found space, or a space taken away), then appends text, quad and array
// entries. Overprinted letters, emptied ligature spaces, full lines and a lack of memory leave the
// word out without an error, so callers cannot tell from the call.
void lineAddWord(Runway* runway, Line* line, Word* word) {
    if (!line || !word || !word->text) return;
    KVNPage* page = line->page;
    KVNDoc* doc = page->doc;
    // The limit is kept in tenths: 89 means a ratio of 8.9, which is also the value used for 0. At
    // a current size of 12 the threshold is 12 / 8.9, about 1.35, and a wider gap counts as a
    // space.
    float ratio = float(kvnRunwayGetLimit(runway, KVN_LIMIT_FONT_SIZE_GAP_RATIO)) / 10.0f;
    if (ratio == 0) ratio = 8.9f;
    if (line->wordCount >= KVN_LINE_MAX_WORDS || line->length > kMaxLength - 1) return;
    // A separator and a found space may come before the word's text.
    if (lineReserve(line, line->wordCount + 1, line->length + 2 + istrlen(word->text))) return;
    const float threshold = line->currentSize / ratio;
    word->spaceAfter = 0;
    doc->currentPara = dpTextGetPara(doc->engineDoc, word->textObject);
    float gap = 0;
    // The gap is measured along the baseline, with both quads turned back by the line's angle. If
    // the line ends at 100 and the word starts at 103.5 the gap is 3.5; an overlap is negative.
    // Words at another angle keep a gap of 0.
    if (line->wordCount > 0) {
        const double angle = quadAngle(&line->quad);
        if (std::fabs(angle - quadAngle(&word->quad)) < kTiny) {
            DPQuad l = line->quad, w = word->quad;
            unrotate(&l, angle);
            unrotate(&w, angle);
            gap = w.p1.x - l.p2.x;
        }
        // A right-to-left mark belongs to the letter before it. A gap smaller than the mark's own
        // size must not put a space between them.
        if (gap > threshold && gap < word->size && icisdiacritic(word->text[0]) &&
            icisrtl(word->text[0]))
            gap = 0;
    }
    const bool subscript = word->style == KVN_WORD_SUBSCRIPT;
    const bool spaceDue = gap > threshold || threshold <= 0;
    if (line->wordCount == 1 && !subscript && !spaceDue && word->text[0] && !word->text[1] &&
        word->text[0] == line->text[0] && dpTextGetAngle(word->textObject) == 0) {
        // Overprint: one letter drawn again over the line's only letter.
        const float width = word->box.right - word->box.left;
        // For a letter 8 units wide, a copy shifted by at most 1 unit is left out. This comes
        // before anything is appended, so the line needs no repair.
        if (std::fabs(leftOf(word->quad) - line->quad.p1.x) <= width / 8) return;
    }
    // Taken before the separator goes in. It lets the early return below cut the separator off
    // again, and it makes the weighted length count the separator and a found space along with the
    // word.
    const int32_t entryLength = line->length;
    if (line->wordCount > 0 && line->length > 0 &&
        line->text[line->length - 1] != KVN_WORD_SEPARATOR && line->length <= kMaxLength - 1)
        append(line, KVN_WORD_SEPARATOR);
    if (line->wordCount > 0 && !subscript) {
        Word* previous = line->words[line->wordCount - 1];
        if (spaceDue) {
            // A space character already present on either side makes a found one superfluous. The
            // line's last character is the separator just appended, hence the look at the one
            // before it.
            const bool startsWithSpace =
                dpTextGetCharCode(word->textObject) == 0x20 && isWhite(word->text[0]);
            const bool endsWithSpace = line->length >= 2 && isWhite(line->text[line->length - 2]) &&
                                       dpTextGetCharCode(previous->textObject) == 0x20;
            if (!startsWithSpace && !endsWithSpace) {
                append(line, KVN_GAP_SPACE);
                // Kept on the word as well, because lineBuildText builds the text from the words
                // alone and would otherwise lose this space.
                previous->spaceAfter = 1;
            }
        } else {
            // The gap stored for the previous word. The new word must lie back beyond the space
            // and the step that led to it: with a threshold of 1.35, a gap of -3 and a stored 0.5
            // give -2.5, which qualifies. On longer lines it must also sit close to the word
            // before that space.
            const float back = line->gaps[line->wordCount - 1];
            if (line->length >= 2 && line->text[line->length - 1] == KVN_WORD_SEPARATOR &&
                isWhite(line->text[line->length - 2]) &&
                line->text[line->length - 2] != KVN_WORD_SEPARATOR && gap < -threshold &&
                gap + back < -threshold &&
                (line->wordCount <= 2 ||
                 quadDistance(&line->words[line->wordCount - 2]->quad, &word->quad) <= threshold)) {
                dropOverlappedSpace(page, line);
            } else if (endsWithLigature(line) && wordIsLigatureSpace(previous, word)) {
                if (!dropLigatureSpace(page, word)) {
                    line->length = entryLength;
                    line->text[line->length] = 0;
                    return;
                }
            }
        }
    }
    // Read only now, because dropOverlappedSpace may have taken away the last word or emptied the
    // line.
    const int32_t index = line->wordCount;
    if (index >= KVN_LINE_MAX_WORDS) return;
    line->gaps[index] = index == 0 ? 0 : gap;
    line->offsets[index] = index == 0 ? 0 : leftOf(word->quad) - line->quad.p1.x;
    // Words of another style leave the current font and size alone, so the space threshold for the
    // next word still follows the last word of style 0.
    if (word->style == 0) {
        const char* name = nullptr;
        float size = 0;
        currentFontOf(doc, word, &name, &size);
        copyName(line->currentFont, name);
        line->currentSize = size;
        // The word's text is not appended yet, so a length of at most 1 means that this word opens
        // the line and gives it its size and font.
        if (line->currentSize != line->size && line->length <= 1) {
            line->size = line->currentSize;
            copyName(line->font, line->currentFont);
        }
    }
    const int32_t room = (kMaxLength - 1) - line->length;
    int32_t n = 0;
    for (; n < room && word->text[n]; n++) line->text[line->length + n] = word->text[n];
    line->length += n;
    line->text[line->length] = 0;
    // Sums characters times size, so dividing by the length gives an average size. Five characters
    // at size 12 add 60.
    line->weightedLength += float(line->length - entryLength) * line->currentSize;
    if (index == 0)
        line->quad = word->quad;
    else
        quadUnion(&line->quad, &line->quad, &word->quad);
    line->words[index] = word;
    line->styles[index] = word->style;
    line->wordCount++;
}

// Makes a line from its first word and links it at the end of the page's current run. The new line
// takes over the paragraph of the line before it.
Line* createNewLine(KVNPage* page, Word* word) {
    if (!page || !word) return nullptr;
    Line* line = lineAlloc();
    if (!line) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "createNewLine");
        return nullptr;
    }
    line->page = page;
    KVNDoc* doc = page->doc;
    lineAddWord(doc->runway, line, word);
    // A line of one character may be a drop cap. The flag makes pageCollectLines compare it with
    // the next word it keeps.
    if (line->length == 1 && !(doc->features & KVN_FEATURE_SHATTER)) page->dropCapPending = 1;
    copyName(line->font, line->currentFont);
    line->quad = word->quad;
    if (Line* tail = page->lineTail) {
        line->paragraph = tail->paragraph;
        tail->next = line;
        // runBox covers the run without its last line: a line's box is added only when another
        // line follows. pageRunRecount keeps to the same rule.
        DPRect box;
        quadBounds(&box, &tail->quad);
        rectUnion(&page->runBox, &page->runBox, &box);
        page->lineBeforeTail = tail;
    } else {
        page->lineHead = line;
    }
    page->lineTail = line;
    page->lineCount++;
    return line;
}

// Lines that already have a paragraph are only forgotten here, not freed, since the paragraph
// holds them.
void pageResetLines(KVNPage* page) {
    if (!page) return;
    // A run that never became a paragraph has no other owner.
    if (page->lineHead && !page->lineHead->paragraph) paraLineListFree(page->lineHead);
    page->lineHead = page->lineTail = page->lineBeforeTail = nullptr;
    page->lineCount = 0;
    page->runBox = DPRect{};
}

// Works out the tail, the count and the box again from lineHead alone. Call it whenever the chain
// was cut or its head replaced by hand.
void pageRunRecount(KVNPage* page) {
    page->runBox = DPRect{};
    page->lineBeforeTail = nullptr;
    page->lineCount = 0;
    Line* line = page->lineHead;
    for (; line; line = line->next) {
        page->lineCount++;
        page->lineTail = line;
        if (!line->next) break;
        DPRect box;
        quadBounds(&box, &line->quad);
        rectUnion(&page->runBox, &page->runBox, &box);
        page->lineBeforeTail = line;
    }
    if (!page->lineHead) page->lineTail = nullptr;
}

void paraLineListFree(Line* first) {
    while (first) {
        Line* next = first->next;
        lineFree(first);
        first = next;
    }
}

void lineChainFree(Line* first) { paraLineListFree(first); }

// Ends the current run: it becomes a paragraph, which joins an existing galley or else opens a new
// one. If the head line has no paragraph after pageAddPara, the galley steps are skipped and
// pageResetLines frees the lines. The page has no current run afterwards.
void pageFlushPara(KVNPage* page) {
    if (!page || !page->lineHead) return;
    pageAddPara(page, page->lineHead);
    pagePassOverPending(page);
    if (page->lineHead->paragraph) {
        DItem* para = page->lineHead->paragraph;
        if (galleyAppendPara(page, para) != 1) {
            galleyBuildHook(page, para);
            // A galley that cannot be stored leaves its error for the pass.
            galleyAddFromPara(page, para);
        }
    }
    pageResetLines(page);
}

int lineRunSplitAtJumps(KVNPage* page, int) {
    if (!page || !page->lineHead || !page->lineHead->next) return 0;
    for (Line* line = page->lineHead; line && line->next;) {
        Line* next = line->next;
        DPRect a, b;
        quadBounds(&a, &line->quad);
        quadBounds(&b, &next->quad);
        if (b.right < a.left - kJump || b.left > a.right + kJump) {
            // The chain is cut first so that the flush sees only the lines up to this one. The
            // flush clears the run, so the rest is made the current run only after it.
            line->next = nullptr;
            page->lineTail = line;
            pageFlushPara(page);
            page->lineHead = next;
            pageRunRecount(page);
            next->flags |= KVN_LINE_SPLIT | KVN_LINE_PARA_START;
        }
        line = next;
    }
    Line* last = page->lineTail;
    // A blank line at the end of a run is dropped, but never the run's only line.
    if (last && last != page->lineHead && lineIsBlank(last)) {
        Line* before = page->lineHead;
        while (before->next != last) before = before->next;
        before->next = nullptr;
        // Recounting first moves lineTail off the line about to be freed. The words are visited
        // before lineFree because their array goes with the line.
        pageRunRecount(page);
        for (int32_t i = 0; i < last->wordCount; i++) removeFromContent(page, last->words[i]);
        lineFree(last);
    }
    return 0;
}

void lineChainGetBox(DPRect* out, Line* first) {
    if (!out) return;
    *out = DPRect{};
    if (!first) return;
    quadBounds(out, &first->quad);
    for (Line* line = first->next; line; line = line->next) {
        DPQuad q = line->quad;
        quadNormalise(&q);
        DPRect r;
        quadBounds(&r, &q);
        rectUnion(out, out, &r);
    }
}

void lineChainGetQuad(DPQuad* out, Line* first) {
    if (!out) return;
    *out = DPQuad{};
    if (!first) return;
    *out = first->quad;
    for (Line* line = first->next; line; line = line->next) {
        DPQuad q = line->quad;
        quadNormalise(&q);
        quadUnion(out, out, &q);
    }
}

int32_t lineChainCountChars(Line* first) {
    int32_t n = 0;
    for (Line* line = first; line; line = line->next)
        for (int32_t i = 0; i < line->length; i++) n += line->text[i] != KVN_WORD_SEPARATOR;
    return n;
}

// Only spaces end a word, separators do not: "a", separator, "b", found space, "c" counts as 2.
// Each line starts anew, so a word broken across two lines counts twice.
int32_t lineChainCountWords(Line* first) {
    int32_t n = 0;
    for (Line* line = first; line; line = line->next) {
        bool inWord = false;
        for (int32_t i = 0; i < line->length; i++) {
            const ichar c = line->text[i];
            const bool apart = c == ' ' || c == KVN_GAP_SPACE;
            if (!apart && !inWord) n++;
            inWord = !apart;
        }
    }
    return n;
}

int32_t lineChainLength(Line* first) {
    int32_t n = 0;
    for (Line* line = first; line; line = line->next) n++;
    return n;
}

// The caller frees the result. Unlike line->text, each word is followed by a separator, the last
// one too, and a line with a successor ends in a space before it. That makes at most two extra
// characters per word plus the terminator, which is what `size` adds up.
ichar* lineBuildText(Line* line) {
    if (!line) return nullptr;
    size_t size = 1;
    for (int32_t i = 0; i < line->wordCount; i++) size += size_t(istrlen(line->words[i]->text)) + 2;
    auto* out = static_cast<ichar*>(malloc(size * sizeof(ichar)));
    if (!out) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "Line text");
        return nullptr;
    }
    size_t n = 0;
    for (int32_t i = 0; i < line->wordCount; i++) {
        const Word* w = line->words[i];
        for (const ichar* p = w->text; p && *p; p++) out[n++] = *p;
        const bool last = i == line->wordCount - 1;
        if (w->spaceAfter || (last && line->next)) out[n++] = ' ';
        out[n++] = KVN_WORD_SEPARATOR;
    }
    out[n] = 0;
    return out;
}

int lineIsBlank(Line* line) {
    if (!line) return 0;
    for (int32_t i = 0; i < line->wordCount; i++) {
        Word* w = line->words[i];
        if (dpFontIsUnicode(w->font)) continue;
        if (CharString* chars = dpTextDupCharString(w->textObject)) {
            dpFontUpdateSpaceChars(w->font, chars, 0);
            free(chars);
        }
        for (const ichar* p = w->text; p && *p; p++)
            if (!isWhite(*p)) return 0;
    }
    return 1;
}

// True only for character code 0x20 that the font itself reports as a space, and not for tabs,
// leaders or objects with a paragraph of their own. pageCollectLines may take such a word out of
// the content, so the test is narrow.
int wordIsRealSpace(Runway*, Word* word) {
    if (!word || !word->textObject) return 0;
    DPVisObj* text = word->textObject;
    if (dpTextIsTabOrLeader(text) || dpTextHasPara(text)) return 0;
    if (dpTextGetCharCode(text) != 0x20) return 0;
    return dpFontCharIsSpace(word->font, 0x20) == 1;
}

// Passes over trailing white space and separators; the soft hyphen U+00AD counts as a hyphen.
// Blank text gives 0.
int lineEndsWithHyphen(Runway*, const ichar* text, DPFont*) {
    for (int32_t i = istrlen(text) - 1; i >= 0; i--) {
        const ichar c = text[i];
        if (c == KVN_WORD_SEPARATOR || isWhite(c)) continue;
        return c == '-' || c == 0x00AD;
    }
    return 0;
}

int compareFloatsDescending(float a, float b) { return a > b ? -1 : a < b ? 1 : 0; }

// Takes the words in list order. Each one joins the tail line, is dropped, or starts a new line,
// and a line that starts a paragraph first flushes the run before it. The last run is still on the
// page at the end, so the caller has to flush it.
int pageCollectLines(KVNPage* page, float progressStep) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    KVNDoc* doc = page->doc;
    Runway* runway = doc->runway;
    KVNPageGeometry& g = page->geometry;
    KVNProgress* progress = runway ? runway->progress : nullptr;
    // Rounded up: 250 words make 3 batches. Two steps are reported at words 99 and 199 and the
    // third after the loop; with exactly 200 words the loop reports both.
    const uint64_t batches = (g.wordCount + 99) / 100;
    const float batchStep = batches ? progressStep / float(batches) : 0;
    if (g.wordCount > 0) {
        DPVisObj* first = g.words[0].textObject;
        doc->currentGalleyId = dpTextGetGalleyID(doc->engineDoc, first);
        doc->currentPara = dpTextGetPara(doc->engineDoc, first);
    }
    dpPageCacheVisObjParents(page->enginePage);
    const bool shatter = doc->features & KVN_FEATURE_SHATTER;
    const bool dropCaps = doc->features & KVN_FEATURE_DROP_CAPS;
    const bool hebrew = doc->features & KVN_FEATURE_HEBREW;
    for (uint64_t i = 0; i < g.wordCount; i++) {
        if (i % 100 == 99) kvnProgressAdd(progress, batchStep);
        Word* w = &g.words[i];
        if (!w->textObject || !w->text || !w->text[0]) continue;
        if (w->lastPart == 0 && w->statName && strcmp(w->statName, "EditControl") == 0) continue;
        if (istrlen(w->text) > kMaxLength) w->text[kMaxLength] = 0;
        // Passes over a quad without extent: p0 and p1 at the same height, and p1 and p3 at the
        // same x.
        if (w->quad.p1.y == w->quad.p0.y && w->quad.p1.x == w->quad.p3.x) continue;
        if (!std::isfinite(w->box.left) || !std::isfinite(w->box.top) ||
            !std::isfinite(w->box.right) || !std::isfinite(w->box.bottom))
            continue;
        if (page->deadZones && pageInDeadZone(page, &w->box)) continue;
        pagePassOverPending(page);
        DPObj* tag = wordGetProps(w);
        Line* tail = page->lineTail;
        DPRect lineBox{};
        if (tail) quadBounds(&lineBox, &tail->quad);
        if (page->dropCapPending && tail) {
            // One try only: whatever the outcome, later words are not compared with this letter.
            page->dropCapPending = 0;
            const float height = w->box.top - w->box.bottom;
            const float lineHeight = lineBox.top - lineBox.bottom;
            // The word must overlap the letter in height, start within a quarter of the letter's
            // width from it, and be clearly smaller. A letter of size 30 and line height 24 beside
            // a word 10 high passes: 30 / 10 is above 1.9 and 15 is below 24.
            if (rectOverlapYTol(&lineBox, &w->box) &&
                w->box.left - lineBox.right < (lineBox.right - lineBox.left) / 4 && height > 0 &&
                tail->size / height > 1.9f && 1.5f * height < lineHeight) {
                page->dropCapBox = lineBox;
                page->dropCapFound = 1;
                if (dropCaps) {
                    lineAddWord(runway, tail, w);
                    // The left side comes from the big letter and the right side from the word, so
                    // the line's end lies at the word's height for the words that follow.
                    DPQuad q = w->quad;
                    q.p0 = tail->quad.p0;
                    q.p1 = tail->quad.p1;
                    tail->quad = q;
                    tail->flags |= KVN_LINE_DROP_CAP;
                } else {
                    pageFlushPara(page);
                    Line* line = createNewLine(page, w);
                    if (!line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                    line->flags |= KVN_LINE_DROP_CAP;
                }
                continue;
            }
        }
        // A word without a tag keeps the cell of the last tagged one.
        if (tag) {
            page->currentCell = pageTableFromTag(page, tag);
        }
        int breakAsked = 0;
        if (tail && lineAcceptsWord(tail, &lineBox, w, &breakAsked)) {
            lineAddWord(runway, tail, w);
            continue;
        }
        uint32_t reason = 0;
        int starts = -1;
        // A lone real space that would open a paragraph is taken out of the content instead. If it
        // would not, the answer stays in `starts` and wordStartsParagraph is not asked a second
        // time below.
        const bool lone = w->text[0] == ' ' && !w->text[1];
        if (lone && !dpPageHasTLines(page->enginePage) && wordIsRealSpace(runway, w)) {
            if (!breakAsked) starts = wordStartsParagraph(page, w, &reason, 0);
            if (breakAsked || starts == 1) {
                removeFromContent(page, w);
                continue;
            }
        }
        if (!hebrew && tail && lineTakesPrefixSuperscript(tail, w)) continue;
        if (tail) {
            // The tail line is complete now. Splitting may flush the run and put a new line in its
            // place, so from here on page->lineTail counts, not `tail`.
            lineSplitAtGaps(page, runway);
            lineMarkScripts(page);
        }
        if (starts < 0) {
            reason = 0;
            starts = page->currentCell != page->paraCell || breakAsked
                         ? 1
                         : wordStartsParagraph(page, w, &reason, 0);
        }
        if (page->currentCell != page->paraCell || breakAsked || starts == 1 || shatter) {
            // A start given by the structure keeps the finished run whole; for other reasons it is
            // first cut at sideways jumps.
            if (reason != KVN_LINE_STRUCTURE) lineRunSplitAtJumps(page, 0);
            pageFlushPara(page);
            reason |= KVN_LINE_PARA_START;
            page->paraCell = page->currentCell;
            page->lastTag = tag;
        }
        Line* line = createNewLine(page, w);
        if (!line) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        line->flags |= reason;
    }
    if (batches && g.wordCount % 100 != 0) kvnProgressAdd(progress, batchStep);
    if (page->lineTail) {
        lineMarkScripts(page);
        lineSplitAtGaps(page, runway);
    }
    page->linesBuilt = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Gappy line split

namespace {

// Moves the words from index `cut` on into a new line; null when nothing
// moves or there is no memory.
Line* splitLineAt(Line* line, int32_t cut) {
    // The new line is not linked to anything; the caller makes it the head of a new run. `line` is
    // changed only after the reservation succeeded, so a failure leaves it whole.
    Line* right = lineAlloc();
    if (!right) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "Gappy Line Split");
        return nullptr;
    }
    right->page = line->page;
    // The text position of word `cut`: after `cut` runs of separators.
    int32_t pos = 0, seen = 0;
    while (pos < line->length && seen < cut) {
        if (line->text[pos] == KVN_WORD_SEPARATOR) {
            while (pos < line->length && line->text[pos] == KVN_WORD_SEPARATOR) pos++;
            seen++;
            continue;
        }
        pos++;
    }
    int32_t leftEnd = pos;
    while (leftEnd > 0 && (line->text[leftEnd - 1] == KVN_WORD_SEPARATOR ||
                           line->text[leftEnd - 1] == KVN_GAP_SPACE))
        leftEnd--;
    // The space found in the gap goes with it.
    while (pos < line->length &&
           (line->text[pos] == KVN_WORD_SEPARATOR || line->text[pos] == KVN_GAP_SPACE))
        pos++;
    const int32_t moved = line->wordCount - cut;
    if (lineReserve(right, moved, line->length - pos)) {
        lineFree(right);
        return nullptr;
    }
    int32_t n = 0;
    for (int32_t i = pos; i < line->length; i++) right->text[n++] = line->text[i];
    right->text[n] = 0;
    right->length = n;
    // Offsets count from the first moved word, and that word's gap becomes 0, as for any first
    // word of a line.
    const float left = moved > 0 ? leftOf(line->words[cut]->quad) : 0;
    for (int32_t i = 0; i < moved; i++) {
        right->words[i] = line->words[cut + i];
        right->gaps[i] = i == 0 ? 0 : line->gaps[cut + i];
        right->offsets[i] = leftOf(line->words[cut + i]->quad) - left;
        right->styles[i] = line->styles[cut + i];
    }
    right->wordCount = moved;
    line->wordCount = cut;
    line->length = leftEnd;
    line->text[leftEnd] = 0;
    right->size = line->size;
    copyName(right->font, line->font);
    right->currentSize = line->currentSize;
    copyName(right->currentFont, line->currentFont);
    right->flags = line->flags | KVN_LINE_SPLIT;
    // The separators and the space in the gap are gone, so the total is shared out over the
    // characters that remain. A weighted length of 216 over 8 left and 10 right characters
    // averages 12, giving 96 and 120.
    const float average = line->length + n > 0 ? line->weightedLength / float(leftEnd + n) : 0;
    line->weightedLength = average * float(line->length);
    right->weightedLength = average * float(right->length);
    for (Line* part : {line, right}) {
        if (part->wordCount == 0) continue;
        part->quad = part->words[0]->quad;
        for (int32_t i = 1; i < part->wordCount; i++)
            quadUnion(&part->quad, &part->quad, &part->words[i]->quad);
        if (part->paragraph) quadBounds(&part->paragraph->box, &part->quad);
    }
    return right;
}

bool hasInk(const Word* w) {
    for (const ichar* p = w->text; p && *p; p++)
        if (*p != ' ') return true;
    return false;
}

}  // namespace

// Looks in the tail line for a gap too wide for running text. The part before it is flushed with
// its run, the part after becomes the new run, and the search goes on there. Lines with leaders,
// right-to-left text or a paragraph of their own are left whole, as are single-column pages
// outside layout mode.
void lineSplitAtGaps(KVNPage* page, Runway* runway) {
    if (!page || !page->lineTail) return;
    KVNDoc* doc = page->doc;
    const uint32_t features = doc->features;
    const bool layout = features & KVN_FEATURE_LAYOUT;
    if (!(features & KVN_FEATURE_SPLIT_LINES)) return;
    Line* line = page->lineTail;
    if (!layout) {
        const int single = pageIsSingleColumn(page);
        pagePassOverPending(page);
        if (single) return;
    }
    if (textHasLeader(line->text) || !dpBidiIsLTR(line->text) || line->wordCount == 0 ||
        dpTextGetPara(doc->engineDoc, line->words[0]->textObject))
        return;
    int32_t passed = 0;
    for (;;) {
        if (line->wordCount <= 1 || line->length == 0) return;
        const float e = layout && !kvnRunwayLimitLoaded(runway, KVN_LIMIT_BIG_GAP_RATIO)
                            ? 1.2f
                            : float(kvnRunwayGetLimit(runway, KVN_LIMIT_BIG_GAP_RATIO));
        float gaps = 0;
        for (int32_t i = 0; i < line->wordCount; i++) gaps += line->gaps[i];
        const float width = pointDistance(&line->quad.p1, &line->quad.p2);
        // The average advance of a character without the gaps, times the ratio. A width of 300
        // with gaps of 60 over 60 characters gives 4; a ratio of 3 makes the limit 12. Outside
        // layout mode it is never below 10.
        float m = (width - gaps) / float(line->length) * e;
        if (!layout) m = std::max(m, 10.0f);
        int32_t cut = -1;
        for (int32_t i = passed + 1; i < line->wordCount; i++) {
            if (line->gaps[i] > m) {
                cut = i;
                break;
            }
        }
        if (cut < 0) return;
        Word* before = line->words[cut - 1];
        Word* after = line->words[cut];
        DPObj* tagA = wordGetProps(before);
        DPObj* tagB = wordGetProps(after);
        bool pass = false;
        // Words of the same tagged paragraph element stay together however wide the gap.
        if (tagA && tagB) {
            pass = tagsSameParaElement(page, tagA, tagB);
            pagePassOverPending(page);
        }
        // Gaps up to 72 need more evidence: the word before must not begin with white space, and
        // something other than spaces must follow. Outside layout mode a list marker also stays
        // with its text unless the zone flags allow the cut. Wider gaps skip these tests.
        if (!pass && line->gaps[cut] <= 72) {
            bool ok = !isWhite(before->text[0]);
            if (ok && !layout && listMarkerKind(doc, before->text, before) &&
                !listMarkerKind(doc, after->text, after)) {
                DPRect box;
                quadBounds(&box, &line->quad);
                const int32_t zone = pageZoneFlagsAt(page, &box);
                pagePassOverPending(page);
                ok = (zone & 2) != 0;
            }
            bool inked = false;
            for (int32_t i = cut; i < line->wordCount && !inked; i++)
                inked = hasInk(line->words[i]);
            pass = !(ok && inked);
        }
        if (pass) {
            passed = cut;
            continue;
        }
        Line* right = splitLineAt(line, cut);
        if (!right) return;
        if (right->length == 0) {
            lineFree(right);
            return;
        }
        // The left part is still the page's tail here and must be flushed first, because the flush
        // clears the run pointers that are then set to the right part. Each round leaves fewer
        // words, so the loop ends.
        lineRunSplitAtJumps(page, 0);
        pageFlushPara(page);
        page->lineHead = right;
        pageRunRecount(page);
        line = right;
        passed = 0;
    }
}
