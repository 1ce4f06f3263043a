// Built-in fonts: "fonts.dir", the best-guess choice of an entry and the
// loading of its Type 1 program.
#include "dpd/font/dpbuiltinfont.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

// More entries than any font directory holds: a count beyond it is a
// damaged file, not a size to allocate.
constexpr int32_t kMaxFontsDirEntries = 4096;
// Read as the file's lines are: at most 99 bytes each.
constexpr int kLineLimit = 100;
// Paths hold up to 511 bytes and the terminator. Both places that build one refuse a longer path,
// since a cut one would name a different file.
constexpr size_t kPathMax = 512;
// Far above any Type 1 program; a larger file is not read into memory.
constexpr int64_t kMaxFontFile = 16 << 20;

// Copies `length` bytes into a new terminated block that the caller frees. Empty input gives an
// empty string, so a null result means only that memory ran out; parseLine relies on this to tell
// the two apart.
char* copyText(const char* begin, size_t length, bool lower, bool dropSpaces) {
    char* out = static_cast<char*>(kvnMalloc(length + 1, "BuiltInFonts"));
    if (!out) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        char c = begin[i];
        if (dropSpaces && c == ' ') continue;
        // The cast keeps bytes above 127 from reaching tolower as negative values, which it does
        // not accept.
        out[n++] = lower ? char(tolower(static_cast<unsigned char>(c))) : c;
    }
    out[n] = 0;
    return out;
}

// The field of a dash-separated description from `p` to the next dash (or
// the end); `p` moves past that dash.
std::string field(const char*& p) {
    const char* end = strchr(p, '-');
    std::string out = end ? std::string(p, size_t(end - p)) : std::string(p);
    // At the last field `p` stops on the terminator, so further calls give empty strings; a
    // description that ends early yields empty trailing fields instead of reading past the line.
    p = end ? end + 1 : p + strlen(p);
    return out;
}

// The pointers are cleared because parseLine calls this on a slot that stays in the table's array,
// where the next parsed line may be stored.
void freeEntryTexts(DPBuiltInFontEntry* e) {
    free(e->family);
    free(e->fileName);
    free(e->weight);
    free(e->setWidth);
    e->family = e->fileName = e->weight = e->setWidth = nullptr;
}

// Parses one line into the entry; false for a line that names no file or
// family (the entry stays empty and is not counted).
bool parseLine(char* line, DPBuiltInFontEntry* entry, int* failed) {
    line[strcspn(line, "\r\n")] = 0;
    const char* dash = strchr(line, '-');
    if (!dash) return false;
    // The file name ends at the separator before the description's first
    // dash. A blank followed by a dash is taken as that separator, so that
    // file names holding dashes (NimbusSans-Bold.t1) are read whole.
    const char* fileEnd = dash - 1;
    // Traced on "NimbusSans-Bold.t1 -urw-times-bold-i-normal": the first dash is inside the file
    // name, but the blank before "-urw" moves `fileEnd` to offset 18. The file name is then
    // "NimbusSans-Bold.t1", the family "times", the weight "bold", the slant "i" and the set width
    // "normal".
    for (const char* p = line; *p; p++)
        if ((*p == ' ' || *p == '\t') && p[1] == '-') {
            fileEnd = p;
            dash = p + 1;
            break;
        }
    // Rejects a line whose file name would be empty, for example one that begins with the dash.
    if (fileEnd <= line) return false;
    const char* p = dash + 1;
    field(p);  // foundry
    std::string family = field(p);
    std::string weight = field(p);
    // Only the slant's first letter counts, and it must be read before field() moves `p` on. At
    // the end of the line it is the terminator, which leaves the entry upright.
    char slant = *p;
    field(p);
    std::string setWidth = field(p);
    // Nothing has been stored in the entry yet, so a line rejected up to here leaves its slot
    // zeroed for the next one.
    if (family.empty()) return false;
    entry->fileName = copyText(line, size_t(fileEnd - line), false, false);
    entry->family = copyText(family.data(), family.size(), true, true);
    entry->weight = copyText(weight.data(), weight.size(), true, false);
    entry->setWidth = copyText(setWidth.data(), setWidth.size(), true, false);
    entry->italic = slant == 'i' || slant == 'o' || slant == 'I' || slant == 'O';
    // `failed` separates running out of memory, which ends the reading of the directory, from a
    // line that is merely skipped.
    if (!entry->fileName || !entry->family || !entry->weight || !entry->setWidth) {
        freeEntryTexts(entry);
        *failed = 1;
        return false;
    }
    return true;
}

std::string lowerCase(const char* s) {
    std::string out(s ? s : "");
    for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A number entry of a dictionary, a reference followed.
bool numberEntry(DPDict* dict, const char* key, double* out) {
    // When the key is missing or not a number `out` keeps its value. Callers depend on this: they
    // set a default first and often ignore the result.
    DPObj* v = dict ? dpDictValue(dict, key) : nullptr;
    if (!v) return false;
    if (v->type == DP_INT)
        *out = v->u.i;
    else if (v->type == DP_REAL)
        *out = v->u.r;
    else
        return false;
    return true;
}

// Takes the cheapest evidence first: the name, then the widths, then the flags. `name` must
// already be lower case.
bool isFixedPitch(DPFont* font, const std::string& name, DPDict* descriptor) {
    if (contains(name, "courier")) return true;
    if (font && dpFontHasUniformWidths(font)) return true;
    double flags = font ? double(font->descriptorFlags) : 0;
    // The descriptor's own Flags replace those kept in the font record, which stay in force when
    // the entry is absent. Bit 1 is FixedPitch in PDF.
    numberEntry(descriptor, "Flags", &flags);
    return (int64_t(flags) & 1) != 0;
}

size_t commonBeginning(const std::string& a, const char* b) {
    size_t n = 0;
    while (n < a.size() && b[n] && a[n] == b[n]) n++;
    return n;
}

// The entries whose family the name holds or shares more than four leading
// letters with; "courier" families only for fixed-pitch fonts.
std::vector<int32_t> nameMatches(const DPBuiltInFontTable* table, const std::string& name,
                                 bool fixedPitch) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < table->count; i++) {
        const char* family = table->entries[i].family;
        if (!family || !family[0]) continue;
        // Without this rule a proportional font whose name merely begins with "couri" could be
        // given a Courier face.
        if (strstr(family, "courier") && !fixedPitch) continue;
        // Sharing needs at least five letters: "centurygothic" matches the family
        // "centuryschoolbook" through "century", while "time" shares only four with "times" and
        // does not. Indices are collected in directory order, which later breaks ties.
        if (contains(name, family) || commonBeginning(name, family) > 4) out.push_back(i);
    }
    return out;
}

// The candidates left after the weight: one index when the weight decides,
// else the candidates the slant chooses among.
std::vector<int32_t> weightCandidates(const DPBuiltInFontTable* table, const std::string& name,
                                      const std::vector<int32_t>& matches) {
    // For "times-bolditalic" among medium, bold and bold italic Times entries, the two bold ones
    // remain and the slant decides between them. A name that mentions no listed weight, such as
    // "times", keeps all the matches.
    std::vector<int32_t> weights;
    for (int32_t i : matches) {
        const char* weight = table->entries[i].weight;
        if (weight && weight[0] && contains(name, weight)) weights.push_back(i);
    }
    return weights.empty() ? matches : weights;
}

// The entry for the name alone, or -1 when no family matches.
int32_t chooseByName(const DPBuiltInFontTable* table, const std::string& name, bool fixedPitch) {
    std::vector<int32_t> matches = nameMatches(table, name, fixedPitch);
    if (matches.empty()) return -1;
    if (matches.size() == 1) return matches[0];
    std::vector<int32_t> candidates = weightCandidates(table, name, matches);
    if (candidates.size() == 1) return candidates[0];
    return pickStyledCandidate(table, name.c_str(), candidates.data(), int32_t(candidates.size()));
}

// The document's table, read from the directory on first use.
DPBuiltInFontTable* documentTable(DPDOC* doc, const char* directory) {
    // The directory matters only for the first successful call; afterwards the stored table is
    // returned whatever directory is given. A failed read stores nothing, so the next call reads
    // again.
    if (doc->builtInFonts) return doc->builtInFonts;
    auto* table =
        static_cast<DPBuiltInFontTable*>(kvnMalloc(sizeof(DPBuiltInFontTable), "built in fonts"));
    if (!table) return nullptr;
    memset(table, 0, sizeof *table);
    if (dpReadFontsDir(table, directory)) {
        // The reading may have stopped halfway with some entries filled, so the whole table is
        // freed, not just the outer block.
        dpBuiltInFontTableFree(table);
        return nullptr;
    }
    doc->builtInFonts = table;
    return table;
}

// The path of an entry's file; false (error 13) when it does not fit.
bool entryPath(const char* directory, const DPBuiltInFontEntry& entry, char* path) {
    // snprintf returns the length the full path needs, so a result of 512 or more means it was
    // cut. `path` must have room for kPathMax bytes.
    if (snprintf(path, kPathMax, "%s%c%s", directory, '/', entry.fileName) >= int(kPathMax)) {
        KVN_ERROR(KVN_ERR_NAME_TOO_LONG, "Built-in font path too long: %s", entry.fileName);
        return false;
    }
    return true;
}

// Notes the built-in file as the font's program file: never deleted with
// the font.
bool notePath(DPFont* font, const char* path) {
    // The copy is made before anything is changed, so when memory runs out the font keeps its
    // former path and file.
    char* copy = static_cast<char*>(kvnMalloc(strlen(path) + 1, "loadBestGuessFont"));
    if (!copy) return false;
    strcpy(copy, path);
    // A temporary program file belongs to this font alone and goes when its path is replaced;
    // clearing the flag below then protects the shared built-in file.
    if (font->programFilePath && font->programFileIsTemp && kvnFileExists(font->programFilePath))
        kvnDeleteFile(font->programFilePath);
    free(font->programFilePath);
    font->programFilePath = copy;
    font->programFileIsTemp = 0;
    font->programSource = 2;
    return true;
}

// Loads entry `index` as the font's raw font (its program run on first
// use, then shared).
RawFontStruct* loadEntry(DPDOC* doc, DPFont* font, DPBuiltInFontTable* table, int32_t index,
                         const char* directory) {
    DPBuiltInFontEntry& entry = table->entries[index];
    char path[kPathMax];
    if (!entryPath(directory, entry, path)) return nullptr;
    // Later fonts that choose this entry skip the run and receive the same record. The pointer is
    // stored only after both steps succeed, so a failed load can be tried again.
    if (!entry.rawFont) {
        if (dpLoadType1FontFile(doc, path)) return nullptr;
        // The run keeps the font it defined under the file's path; the
        // entry owns the record from here.
        RawFontStruct* raw = dpRawFontCreateType1(doc, path);
        if (!raw) return nullptr;
        raw->bestGuess = 1;
        entry.rawFont = raw;
    }
    // If this fails the raw font is not lost: the entry still holds it for the next font or for
    // dpDocFreeBuiltInFonts.
    if (!notePath(font, path)) return nullptr;
    font->rawFont = entry.rawFont;
    return entry.rawFont;
}

}  // namespace

// The table must be empty on entry, because its entries pointer is overwritten without being
// freed.
int dpReadFontsDir(DPBuiltInFontTable* table, const char* directory) {
    if (!table || !directory)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "arguments missing for dpReadFontsDir");
    char path[kPathMax];
    if (snprintf(path, sizeof path, "%s%cfonts.dir", directory, '/') >= int(sizeof path))
        return KVN_FAIL(KVN_ERR_NAME_TOO_LONG, "Built-in fonts directory too long");
    FILE* file = fopen(path, "r");
    if (!file) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", path);
    KVN_ON_EXIT { fclose(file); };
    char line[kLineLimit];
    // The first line holds the number of entries. An empty file or a line that does not start with
    // a number gives 0 and is refused below.
    long count = fgets(line, sizeof line, file) ? strtol(line, nullptr, 10) : 0;
    if (count < 1)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Font directory scanning not implemented");
    if (count > kMaxFontsDirEntries)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Too many fonts in %s: %ld", path, count);
    table->entries = static_cast<DPBuiltInFontEntry*>(
        kvnMalloc(size_t(count) * sizeof(DPBuiltInFontEntry), "BuiltInFonts"));
    if (!table->entries) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Zeroing makes each `rawFont` start as not loaded and leaves unused slots without texts.
    memset(table->entries, 0, size_t(count) * sizeof(DPBuiltInFontEntry));
    table->count = 0;
    // The declared count bounds the slots, while table->count tracks the lines kept. With a count
    // of 3 and one line lacking a dash, two entries remain, packed together because the skipped
    // line's slot is used again.
    for (long i = 0; i < count && fgets(line, sizeof line, file); i++) {
        int failed = 0;
        DPBuiltInFontEntry* entry = &table->entries[table->count];
        if (parseLine(line, entry, &failed)) table->count++;
        // The entry that failed is not counted and its texts are already freed, so
        // dpBuiltInFontTableFree visits only complete entries.
        if (failed) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

void dpBuiltInFontTableFree(DPBuiltInFontTable* table) {
    if (!table) return;
    for (int32_t i = 0; table->entries && i < table->count; i++) freeEntryTexts(&table->entries[i]);
    free(table->entries);
    free(table);
}

// The result is an index into the table's entries, not a position in `candidates`. The candidates'
// order decides between entries of equal slant.
int32_t pickStyledCandidate(const DPBuiltInFontTable* table, const char* name,
                            const int32_t* candidates, int32_t count) {
    if (!table || !candidates || count < 1) return 0;
    bool wantItalic = name && (strstr(name, "italic") || strstr(name, "oblique"));
    for (int32_t i = 0; i < count; i++)
        if (bool(table->entries[candidates[i]].italic) == wantItalic) return candidates[i];
    return candidates[0];
}

// A result of 0 can mean the first entry or no match, so this serves as a last resort and the
// caller must make sure the table is not empty.
int32_t matchBuiltInFontStyle(int32_t count, const DPBuiltInFontEntry* entries, const char* name,
                              const char* familyPattern, int forceItalic) {
    if (!entries || !name || !familyPattern) return 0;
    const char* weight =
        strstr(name, "bold") || strstr(name, "black") || strstr(name, "demi") ? "bold" : "medium";
    bool italic = forceItalic || strstr(name, "italic") || strstr(name, "oblique");
    for (int32_t i = 0; i < count; i++) {
        const DPBuiltInFontEntry& e = entries[i];
        if (e.family && strstr(e.family, familyPattern) && e.weight && strstr(e.weight, weight) &&
            bool(e.italic) == italic)
            return i;
    }
    return 0;
}

// Tries the name first, then the font's kind. The returned file name and `family` point into the
// table and stay valid only until it is freed.
const char* matchBuiltInFontByDescriptor(DPFont* font, DPBuiltInFontTable* table, const char* name,
                                         DPDict* descriptor, const char** family, int32_t* index) {
    if (!table || table->count < 1) return nullptr;
    std::string lname = lowerCase(name);
    bool fixedPitch = isFixedPitch(font, lname, descriptor);
    int32_t chosen = -1;
    std::vector<int32_t> matches = nameMatches(table, lname, fixedPitch);
    if (matches.size() == 1) {
        chosen = matches[0];
    } else if (!matches.empty()) {
        std::vector<int32_t> candidates = weightCandidates(table, lname, matches);
        double angle = 0;
        if (candidates.size() == 1) {
            chosen = candidates[0];
        } else if (numberEntry(descriptor, "ItalicAngle", &angle) && std::fabs(angle) >= 0.0005) {
            // An angle that is not zero outranks the name: the first italic candidate wins even if
            // the name says nothing of slant. The first candidate stands when none is italic. A
            // missing or zero angle leaves the slant to the name.
            chosen = candidates[0];
            for (int32_t i : candidates)
                if (table->entries[i].italic) {
                    chosen = i;
                    break;
                }
        } else {
            chosen = pickStyledCandidate(table, lname.c_str(), candidates.data(),
                                         int32_t(candidates.size()));
        }
    } else {
        // No family in the name: the usual face of the font's kind.
        const char* pattern;
        int forceItalic = 0;
        double flags = 0;
        if (descriptor && numberEntry(descriptor, "Flags", &flags)) {
            double angle = 0;
            numberEntry(descriptor, "ItalicAngle", &angle);
            // An angle of -12 gives int(-11.5), which is -11, so italic is forced; an angle of 0
            // leaves the slant to the name.
            forceItalic = int(angle + 0.5) != 0;
            int64_t bits = int64_t(flags);
            // In PDF's Flags bit 1 means FixedPitch and bit 2 Serif. Flags 34 (32 + 2) therefore
            // chooses "times", unless the font was found to be fixed-pitch, and Flags 33 (32 + 1)
            // chooses "courier".
            pattern = (bits & 1) || fixedPitch ? "courier" : (bits & 2) ? "times" : "helvetica";
        } else if (descriptor) {
            pattern = fixedPitch ? "courier" : "times";
        } else if ((font && (font->descriptorFlags & 2)) || contains(lname, "roman")) {
            pattern = fixedPitch ? "courier" : "times";
        } else if (contains(lname, "ding")) {
            pattern = "zapfdingbats";
        } else {
            pattern = fixedPitch ? "courier" : "helvetica";
        }
        // The kind gives only the family; weight and slant still come from the name, so an unknown
        // "foo-bold" with serif flags looks for a bold Times.
        chosen = matchBuiltInFontStyle(table->count, table->entries, lname.c_str(), pattern,
                                       forceItalic);
    }
    if (family) *family = table->entries[chosen].family;
    if (index) *index = chosen;
    return table->entries[chosen].fileName;
}

RawFontStruct* loadBestGuessFont(DPDOC* doc, DPFont* font, const char* name,
                                 const char* directory) {
    if (!doc || !font || !directory || !directory[0]) return nullptr;
    // Declared outside the block because `name` may point to it until the function ends.
    char own[256];
    if (!name) {
        if (dpFontGetName(font, own, sizeof own)) return nullptr;
        name = own;
    }
    DPBuiltInFontTable* table = documentTable(doc, directory);
    if (!table) return nullptr;
    std::string lname = lowerCase(name);
    int32_t index = chooseByName(table, lname, isFixedPitch(font, lname, nullptr));
    // Unlike the descriptor variant, this one does not fall back on a face of the same kind: a
    // name without a matching family gives no font.
    if (index < 0) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No built-in font for '%s'", name);
        return nullptr;
    }
    return loadEntry(doc, font, table, index, directory);
}

RawFontStruct* loadBestGuessFontFromDescriptor(DPDOC* doc, DPFont* font, DPDict* descriptor,
                                               const char* directory) {
    if (!doc || !font || !directory || !directory[0]) return nullptr;
    char name[256];
    if (dpFontGetName(font, name, sizeof name)) return nullptr;
    // An empty name matches no family and would otherwise slip through to the choice by kind, so
    // it is refused before the table is read.
    if (!name[0]) {
        KVN_ERROR(KVN_ERR_MISSING_KEY, "/BaseFont Missing from dictionary");
        return nullptr;
    }
    DPBuiltInFontTable* table = documentTable(doc, directory);
    if (!table) return nullptr;
    int32_t index = 0;
    // With a name present this fails only for a table without entries, as the choice by kind falls
    // back on entry 0.
    if (!matchBuiltInFontByDescriptor(font, table, name, descriptor, nullptr, &index)) {
        KVN_ERROR(KVN_ERR_NOT_EXIST, "No built-in font for '%s'", name);
        return nullptr;
    }
    return loadEntry(doc, font, table, index, directory);
}

int dpLoadType1FontFile(DPDOC* doc, const char* path) {
    if (!doc || !doc->parseContext || !path)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "arguments missing for dpLoadType1FontFile");
    int64_t size = kvnFileSize(path);
    if (size <= 0) return KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", path);
    // The size is checked before the file is loaded, so an oversized file costs no memory.
    if (size > kMaxFontFile)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Font file too large: %s", path);
    KVNOwned<KVNBuff, kvnBufferFree> bytes(kvnBufferCreateX(__FILE__, __LINE__));
    if (!bytes.get()) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = kvnBufferLoadFile(bytes.get(), path)) return rc;
    const auto* data = static_cast<const uint8_t*>(kvnBufferGetData(bytes.get()));
    uint64_t length = kvnBufferGetLength(bytes.get());
    // The program starts at its first "%" (after a PFB segment header).
    const void* percent = data ? memchr(data, '%', length) : nullptr;
    if (!percent) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "No font program in %s", path);
    // In a PFB file the segment header takes six bytes, so a program that begins right after it
    // has `start` 6, and the run receives the data without those bytes. A PFA file usually starts
    // at 0.
    uint64_t start = uint64_t(static_cast<const uint8_t*>(percent) - data);
    // The run checks eexec's Length2 against the data and keeps the font it
    // defines under the file's path.
    if (!dpRawFontLoadType1Data(doc, data + start, length - start, path))
        return kvnErrorOr(KVN_ERR_PARSE);
    return 0;
}

int dpDocBuiltInFontsHold(DPDOC* doc, const RawFontStruct* raw) {
    DPBuiltInFontTable* table = doc ? doc->builtInFonts : nullptr;
    if (!table || !raw) return 0;
    // Compares pointers, so it answers for the shared record itself, not for an equal font loaded
    // elsewhere.
    for (int32_t i = 0; i < table->count; i++)
        if (table->entries[i].rawFont == raw) return 1;
    return 0;
}

void dpDocFreeBuiltInFonts(DPDOC* doc) {
    DPBuiltInFontTable* table = doc ? doc->builtInFonts : nullptr;
    if (!table) return;
    // Cleared before any freeing, so from here on dpDocBuiltInFontsHold answers 0 and the document
    // no longer points at a table being taken apart.
    doc->builtInFonts = nullptr;
    for (int32_t i = 0; i < table->count; i++) {
        RawFontStruct* raw = table->entries[i].rawFont;
        if (!raw) continue;
        bool held = false;
        // Two entries may hold the same record. If entries 0 and 3 do, it is dealt with at 0 and
        // skipped at 3, which prevents a second free.
        for (int32_t j = 0; j < i && !held; j++) held = table->entries[j].rawFont == raw;
        held = held || (doc->editFont && doc->editFont->rawFont == raw);
        // The edit font and the font chain are searched while their records still exist, so this
        // must run before those records are freed; a raw font found there is left to them.
        for (DPFont* f = doc->fontChain; f && !held; f = f->next) held = f->rawFont == raw;
        if (!held) dpRawFontFree(raw);
    }
    dpBuiltInFontTableFree(table);
}

int dpFontLoadGuardBegin(DPDOC*, const char*, int) { return 1; }

void dpFontLoadGuardEnd(DPDOC*) {}
