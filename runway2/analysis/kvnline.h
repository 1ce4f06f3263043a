// Lines of a page: the line builder that turns the word list into text
// lines and runs of lines that become paragraph items; whether a word
// continues a line, starts a paragraph or is a superscript, subscript or
// accent; the split of a line at a wide gap; the chain queries the rest of
// the runway reads.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DItem;
struct DPFont;
struct DPVisObj;
struct KVNDoc;
struct KVNPage;
struct Runway;
struct Word;

enum {
    KVN_LINE_MAX_WORDS = 500,
    KVN_LINE_TEXT_SIZE = 700,  // characters with the terminator
    KVN_LINE_FONT_NAME = 128,
};

// Flags of a line: why it starts a paragraph and what later passes marked.
enum : uint32_t {
    KVN_LINE_DROP_CAP = 0x8,
    KVN_LINE_INDENT = 0x80,
    KVN_LINE_BREAK = 0x100,
    KVN_LINE_PARA_START = 0x200,
    KVN_LINE_CHANGE = 0x800,
    KVN_LINE_LIST_ITEM = 0x1000,
    KVN_LINE_ZONE_BREAK = 0x4000,
    KVN_LINE_GALLEY_ID = 0x8000,
    KVN_LINE_ABSORBED = 0x10000,
    KVN_LINE_HEADING = 0x20000,
    KVN_LINE_CAPTION = 0x40000,
    KVN_LINE_HEADLINE = 0x80000,
    KVN_LINE_SPLIT = 0x200000,
    KVN_LINE_LIST = 0x1000000,
    KVN_LINE_TABLE_CELL = 0x2000000,
    KVN_LINE_STRUCTURE = 0x20000000,
    KVN_LINE_FOOTNOTE = 0x40000000,
};

// One text line of a page; lines of a run or paragraph are chained by next.
// The word arrays and the text grow with the line, up to the limits above;
// a few words and characters fit in the record itself, so a short line is
// one allocation. Lines are made by lineCreate or createNewLine and freed by
// lineFree: a record copied by value or freed with free would share or lose
// the grown arrays.
struct Line {
    DItem* paragraph;  // the paragraph item holding the line, once made
    KVNPage* page;
    int32_t wordCount;     // at most KVN_LINE_MAX_WORDS
    int32_t length;        // characters of text, at most 699
    int32_t headingClass;  // the font's class in the statistics, with KVN_LINE_HEADING
    uint32_t flags;
    int32_t wordRoom;  // entries the word arrays hold
    int32_t textRoom;  // characters the text holds, the terminator included
    // Word texts separated by U+E000; U+E001 or a space where a space was
    // found between words.
    ichar* text;
    DPQuad quad;                           // union of the words' quads
    float* gaps;                           // before word i along the line (0 for the first)
    float* offsets;                        // word i's left edge minus the line's when added
    Word** words;                          // into the page's word list
    uint8_t* styles;                       // 0, superscript 0x20, subscript 0x40
    float size;                            // of the first plain word
    char font[KVN_LINE_FONT_NAME];         // statistics name of that word's font
    float currentSize;                     // of the latest plain word
    char currentFont[KVN_LINE_FONT_NAME];  // statistics name of its font
    float weightedLength;                  // over the length: the average character size
    Line* next;
};

// Records.
//
// An empty line of no page; null when there is no memory (recorded).
Line* lineCreate();
// Frees one line and its arrays; null allowed.
void lineFree(Line* line);
// Room for at least `words` words and `chars` characters before the
// terminator (each capped at its limit), the content kept; 0, or
// KVN_ERR_NO_MEMORY with the line as it was.
int lineReserve(Line* line, int32_t words, int32_t chars);

// Building.
//
// A new line holding the word, appended to the page's current run; null
// when there is no memory (4 "createNewLine"; the word is lost).
Line* createNewLine(KVNPage* page, Word* word);
// Appends a word to the line, deciding from the gap whether a space stands
// between them; a full line (500 words, 699 characters) takes nothing.
void lineAddWord(Runway* runway, Line* line, Word* word);
// Collects the words into lines and runs; each closed run becomes a
// paragraph item. 0, or 4 when a line cannot be had.
int pageCollectLines(KVNPage* page, float progressStep);
// Cleans the current run before it becomes a paragraph item: splits it at
// horizontal jumps of more than 44 points, drops a blank last line. 0.
int lineRunSplitAtJumps(KVNPage* page, int tag);
// Makes the current run a paragraph item and offers it to the galleys;
// then forgets the run.
void pageFlushPara(KVNPage* page);
// Forgets the current run; its lines stay with their paragraph item (lines
// that never got one are freed).
void pageResetLines(KVNPage* page);
// Frees a chain of lines; null allowed.
void paraLineListFree(Line* first);
void lineChainFree(Line* first);

// Chain queries.
//
// Bounds of the union of the chain's quads (later ones normalised first).
void lineChainGetBox(DPRect* out, Line* first);
// The union quad; the first line's quad as it is.
void lineChainGetQuad(DPQuad* out, Line* first);
// Characters of the texts, U+E000 not counted.
int32_t lineChainCountChars(Line* first);
// Runs of characters other than space and U+E001.
int32_t lineChainCountWords(Line* first);
int32_t lineChainLength(Line* first);
// The line's words joined for output (malloc'ed, the caller frees): each
// word, then U+E000, with a space before it after a word followed by a space
// and after the last word of a line that is not the last of its chain.
ichar* lineBuildText(Line* line);
// 1 when every character of every word is white space (words of a
// Unicode-coded font count as blank).
int lineIsBlank(Line* line);
// 1 when the word is one real space of its font: not a tab or leader, no
// paragraph dictionary, code 0x20 that the font treats as a space.
int wordIsRealSpace(Runway* runway, Word* word);
// The last character that is neither U+E000 nor white space is '-' or
// U+00AD.
int lineEndsWithHyphen(Runway* runway, const ichar* text, DPFont* font);
// -1 when a is larger, 1 when smaller, 0 when equal.
int compareFloatsDescending(float a, float b);

// Acceptance and scripts.
//
// 1 when the word continues the line; lineBox is the bounds of the line's
// quad. *breakOut is set when a rule keeps them apart.
int lineAcceptsWord(Line* line, DPRect* lineBox, Word* word, int* breakOut);
// 1 when the word was put before the line as its superscript.
int lineTakesPrefixSuperscript(Line* line, Word* word);
// The word of the line that stands on the line's most common baseline.
Word* getModalBaseLine1(Line* line);
int wordIsSuperscript(Line* line, float lineRight, Word* word, float wordLeft);
int wordIsSubscript(Line* line, const DPRect* lineBox, float lineBottom, Word* word);
// Marks the superscripts and subscripts of the page's last line.
void lineMarkScripts(KVNPage* page);
// 1 when the word is an accent of the previous word (or takes one).
int wordJoinsAccent(Runway* runway, Word* previous, Word* word);
// 1 when a vertical rule of the page's drawings, or a column rule of its
// text gaps, crosses the segment between the boxes' centres without crossing
// box a; a column rule found where b starts right at a's end is removed
// instead (the two read on).
int pageRuleBetween(KVNPage* page, const DPRect* a, const DPRect* b);
// The page's text angle in degrees from its quarter turns.
double pageGetTextAngle(const KVNPage* page);
// 1 when either word is clip text (render mode 7) and they do not go
// together: both clip text of one run with nothing painted between them.
int wordsClipTextApart(KVNPage* page, Word* a, Word* b);
// The baseline of a word: the origin of its first character as displayed.
float wordBaseline(KVNPage* page, Word* word);

// Paragraph starts.
//
// 1 when the word starts a paragraph; the reason's flag bits go to
// *reason.
int wordStartsParagraph(KVNPage* page, Word* word, uint32_t* reason, int skipZone);
// 0 none, 1 bullet, 2 number or dash item, 4 letter item, 8 roman item.
int listMarkerKind(KVNDoc* doc, const ichar* text, Word* word);
// listMarkerKind with "List Breaks" on, else 0.
int listMarkerIfEnabled(KVNDoc* doc, const ichar* text, Word* word);
// 1 for four repeats of '-', '.' or '_' (white space between ignored).
int textHasLeader(const ichar* text);
// 1 when two text objects stand under different clips or groups.
int textObjectsSeparated(DPVisObj* a, DPVisObj* b);
// A copy without the U+E000 characters (malloc'ed; the caller frees).
ichar* convertWordBreak(const ichar* text);

// Splits the page's last line at a gap much wider than its characters.
void lineSplitAtGaps(KVNPage* page, Runway* runway);
