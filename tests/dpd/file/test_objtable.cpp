// The object table: lazy loading, objects in object streams, the R
// operator, new and deleted ids, marks and unique ids; cross-reference
// streams without W or Index.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

using ObjTableTest = DocFileTest;

TEST_F(ObjTableTest, LoadsOnceAndNeverFreeObjects) {
    PdfBuild b = onePage();
    b.objects[4] = "<< /A 1 >>";
    b.objects[5] = "(free)";
    std::string pdf = b.classic();
    // Object 5 is listed as free although its text is in the file.
    std::string used = PdfBuild::entry(b.offsets[5], 'n');
    pdf.replace(pdf.find(used), used.size(), PdfBuild::entry(0, 'f', 1));
    ASSERT_NE(Open(pdf), nullptr) << kvnErrorText();
    DPObj* first = Get(4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Get(4), first);
    EXPECT_EQ(Get(5), nullptr);
    EXPECT_EQ(dpXRefGetState(doc, dpObjIdMake(5, 0)), 1);
    EXPECT_EQ(doc->noRepair, 0);
    // Another generation is not in the table; the recovery finds none either.
    EXPECT_EQ(Get(4, 1), nullptr);
    EXPECT_EQ(doc->noRepair, 1);
}

TEST_F(ObjTableTest, ObjectStreams) {
    PdfBuild b = onePage();
    std::string header = "4 0 5 7 6 13 ";
    // The last object runs to the end of the stream's data.
    b.objects[7] = PdfBuild::stream("/Type /ObjStm /N 3 /First " + std::to_string(header.size()),
                                    header + "(four) [5 5] << /Six 6 /Long (" + std::string(3000, 'x') + ") >>");
    std::string pdf = b.body();
    size_t xref = pdf.size();
    pdf += "xref\n0 8\n0000000000 65535 f \n";
    for (int n = 1; n <= 7; n++) pdf += n >= 4 && n <= 6 ? PdfBuild::entry(0, 'f', 65535) : PdfBuild::entry(b.offsets[n], 'n');
    pdf += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // The table lists 4 to 6 as free: make them compressed entries instead.
    ASSERT_NE(Open(pdf), nullptr) << kvnErrorText();
    for (uint32_t n = 4; n <= 6; n++) {
        DPXRefEntry* e = dpXRefFindEntry(doc, n);
        ASSERT_NE(e, nullptr);
        *e = DPXRefEntry{};
        e->number = n;
        e->inUse = 1;
        e->id = dpObjIdMake(n, 0);
        e->type = DP_XREF_COMPRESSED;
        e->streamNumber = 7;
        e->index = n - 4;
    }
    DPObj* six = Get(6);
    ASSERT_NE(six, nullptr) << kvnErrorText();
    ASSERT_EQ(six->type, DP_DICT);
    uint64_t length = 0;
    EXPECT_NE(dpObjGetString(dpDictGet(six->u.dict, "Long", DP_STRING), &length), nullptr);
    EXPECT_EQ(length, 3000u);
    DPObj* stream = Get(7);
    ASSERT_TRUE(stream && stream->type == DP_STREAM);
    EXPECT_NE(dpDictGetEntry(stream->u.stream->dict, dpNameFind("IndexArray")), nullptr);
    DPObj* four = Get(4);
    ASSERT_TRUE(four && four->type == DP_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four->u.str->bytes), four->u.str->length), "four");
    DPObj* five = Get(5);
    ASSERT_TRUE(five && five->type == DP_ARRAY);
    EXPECT_EQ(dpArrayLen(five->u.array), 2);

    // A deleted object of a stream whose number is handed out again is a new
    // object: it is not in the stream, and asking for it before it has a
    // value finds nothing without taking the file for damaged.
    ASSERT_EQ(dpXRefDeleteObj(doc, dpObjIdMake(5, 0)), 0);
    dpDocForgetObj(doc, dpObjIdMake(5, 0));
    DPObjId reused = dpDocNewObjId(doc);
    ASSERT_EQ(reused, dpObjIdMake(5, 1));
    EXPECT_FALSE(dpXRefIsCompressed(doc, reused));
    EXPECT_EQ(Get(5, 1), nullptr);
    DPObjId appended = dpDocNewObjId(doc);
    ASSERT_EQ(appended, dpObjIdMake(8, 0));
    EXPECT_EQ(dpDocGetObj(doc, appended), nullptr);
    EXPECT_EQ(doc->noRepair, 0);

    // An object whose object stream cannot be had: error 15, then a recovery.
    DPXRefEntry* e = dpXRefFindEntry(doc, 4);
    e->streamNumber = 3;
    dpDocForgetObj(doc, dpObjIdMake(4, 0));
    EXPECT_EQ(Get(4), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    EXPECT_EQ(doc->noRepair, 1);
}

TEST_F(ObjTableTest, CrossReferenceStreamDefaults) {
    // No W (1 3 1) and no Index ([0 capacity]): entries 0 to 3, then the
    // data end.
    PdfBuild b = onePage();
    std::string pdf = b.body();
    size_t at = pdf.size();
    std::string data;
    auto entry = [&data](int type, size_t field2, int field3) {
        data += char(type);
        data += char((field2 >> 16) & 0xFF);
        data += char((field2 >> 8) & 0xFF);
        data += char(field2 & 0xFF);
        data += char(field3);
    };
    entry(0, 0, 255);
    for (int n = 1; n <= 3; n++) entry(1, b.offsets[n], 0);
    entry(1, at, 0);
    pdf += "4 0 obj\n" + PdfBuild::stream("/Type /XRef /Size 5 /Root 1 0 R", data) + "\nendobj\nstartxref\n" +
           std::to_string(at) + "\n%%EOF\n";
    ASSERT_NE(Open(pdf), nullptr) << kvnErrorText();
    EXPECT_EQ(doc->xrefStreamRead, 1);
    EXPECT_EQ(doc->pageCount, 1);
    EXPECT_EQ(dpXRefCount(doc), 5);
    EXPECT_EQ(doc->noRepair, 0);
}

// An object whose cross-reference offset points into other text, at a ">>"
// that closes a dictionary it never opened, followed by one of its own: read
// into a short-lived arena (as the save does), it must not replace the
// dictionaries the parse around it uses, or the next object read looks its
// words up in memory the arena has given back.
TEST_F(ObjTableTest, StrayDictionaryEndLeavesTheParseIntact) {
    PdfBuild b = onePage();
    b.objects[4] = "<< /A 1 >> >> << /X 1 >>";
    b.objects[5] = "<< /Y [1 2] >>";
    std::string body = b.body();
    b.offsets[4] = body.find(">> >> << /X") + 3;
    ASSERT_NE(Open(b.table(body, "/Root 1 0 R")), nullptr);
    DPParseContext* ctx = doc->parseContext;
    const int32_t top = ctx->dictTop;
    DPDict* bottom = ctx->dictStack[0];
    KVNChain* arena = kvnChainCreate(4096);
    dpDocLoadObj(doc, dpObjIdMake(4, 0), arena);
    dpDocFreeObj(doc, dpObjIdMake(4, 0));
    kvnChainDestroy(arena);
    EXPECT_EQ(ctx->dictTop, top);
    EXPECT_EQ(ctx->dictStack[0], bottom);
    DPObj* five = dpDocGetObj(doc, dpObjIdMake(5, 0));
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->type, DP_DICT);
}

// Steps the scanner takes while `read` runs.
template <typename Read>
int64_t scanSteps(Read read) {
    const int64_t budget = int64_t(1) << 40;
    dpScanSetStepBudget(budget);
    read();
    return budget - dpScanSetStepBudget(0);
}

// The bytes of a string value; empty for any other value.
std::string stringBytes(const DPObj* v) {
    if (!v || v->type != DP_STRING || !v->u.str) return "";
    return std::string(reinterpret_cast<const char*>(v->u.str->bytes), v->u.str->length);
}

// An object whose text cannot be read (its entry points into a string that
// never closes, so each try scans to the end of the file) is read once:
// a font that every text operator of a page names is asked for again and
// again. A load that failed only for the moment (a step budget) is tried
// again, and a recovery of the file forgets what failed.
TEST_F(ObjTableTest, AnUnreadableObjectIsReadOnce) {
    PdfBuild b = onePage();
    b.objects[4] = "(four)";
    b.objects[5] = PdfBuild::stream("", "((((( a string that never closes");
    b.objects[6] = "(six)";
    std::string body = b.body();
    b.offsets[4] = body.find("((((( a string");
    ASSERT_NE(Open(b.table(body, "/Root 1 0 R")), nullptr) << kvnErrorText();
    doc->noRepair = 1;  // the failure as it is, without a recovery

    EXPECT_GT(scanSteps([&] { EXPECT_EQ(Get(4), nullptr); }), 0);
    const int code = kvnErrorCode();
    const std::string why = kvnErrorText();
    EXPECT_NE(code, 0);
    EXPECT_EQ(scanSteps([&] {
                  for (int i = 0; i < 100; i++) EXPECT_EQ(Get(4), nullptr);
              }),
              0);
    EXPECT_EQ(kvnErrorText(), why);  // the first failure still says why
    // A caller that cleared the slot still learns why, with the same code.
    kvnErrorClear();
    EXPECT_EQ(Get(4), nullptr);
    EXPECT_EQ(kvnErrorCode(), code);
    EXPECT_NE(std::string(kvnErrorText()).find("Object cannot be read [4 0]"), std::string::npos)
        << kvnErrorText() << " (first: " << why << ")";

    dpScanSetStepBudget(1);
    EXPECT_EQ(Get(6), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
    dpScanSetStepBudget(0);
    EXPECT_EQ(stringBytes(Get(6)), "six");

    // The recovery finds the definition of 4 elsewhere.
    doc->noRepair = 0;
    ASSERT_EQ(dpXRefRepair(doc, doc->xref), 0);
    EXPECT_EQ(stringBytes(Get(4)), "four");
}

// An endobj that ends no definition says what was expected where: the
// object being read and its place in the file.
TEST_F(ObjTableTest, AnEarlyEndobjSaysWhatWasExpectedWhere) {
    PdfBuild b = onePage();
    b.objects[4] = "";
    b.objects[5] = "(five)";
    b.objects[6] = "(six)";
    std::string body = b.body();
    // The table sends 6 to the endobj of 5.
    b.offsets[6] = body.find("endobj", b.offsets[5]);
    ASSERT_NE(Open(b.table(body, "/Root 1 0 R")), nullptr) << kvnErrorText();
    doc->noRepair = 1;  // each failure is seen as it is, without a recovery
    EXPECT_EQ(Get(4), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_EQ(std::string(kvnErrorText()),
              "endobj: expected a value between 'obj' and 'endobj' of object 4 0 at offset " +
                  std::to_string(b.offsets[4]));
    EXPECT_EQ(Get(6), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_EQ(std::string(kvnErrorText()),
              "endobj: expected 'N G obj' and a value before 'endobj' of object 6 0 at offset " +
                  std::to_string(b.offsets[6]));

    // A catalogue without a value: the open fails and says so.
    PdfBuild empty = onePage();
    empty.objects[1] = "";
    EXPECT_EQ(Open(empty.classic()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_STACK_UNDERFLOW);
    EXPECT_EQ(std::string(kvnErrorText()),
              "endobj: expected a value between 'obj' and 'endobj' of object 1 0 at offset 9");
}

// The id a new object takes, as the table says: the entry of the lowest free
// number that a new object may take (not object 0, not in use, a generation
// below 1024 that its id carries), else the number after the last entry.
DPObjId lowestFreeId(const DPXRef* t) {
    for (int32_t i = 0; i < t->count; i++) {
        const DPXRefEntry& e = t->entries[i];
        if (e.number != 0 && !e.inUse && e.generation < 1024 &&
            e.id == dpObjIdMake(e.number, e.generation))
            return e.id;
    }
    return dpObjIdMake(t->count ? t->entries[t->count - 1].number + 1 : 1, 0);
}

// New objects take the lowest free number, else the next after the end,
// whatever frees numbers between them: deletions, cleared in-use flags, free
// entries of the file, a recovery that sorts the table again, generations
// worn out by reuse.
TEST_F(ObjTableTest, NewIdsTakeTheLowestFreeNumber) {
    PdfBuild b = onePage();
    for (int n = 4; n <= 8; n++) b.objects[n] = "(" + std::to_string(n) + ")";
    std::string pdf = b.classic();
    // 5 and 7 are listed as free, with generations the table ignores.
    for (int n : {5, 7}) {
        std::string used = PdfBuild::entry(b.offsets[n], 'n');
        pdf.replace(pdf.find(used), used.size(), PdfBuild::entry(0, 'f', n == 5 ? 1 : 65535));
    }
    ASSERT_NE(Open(pdf), nullptr) << kvnErrorText();
    DPXRef* t = doc->xref;
    auto id = [](uint32_t n, uint32_t g = 0) { return dpObjIdMake(n, g); };
    EXPECT_EQ(dpDocNewObjId(doc), id(5));
    EXPECT_EQ(dpDocNewObjId(doc), id(7));
    EXPECT_EQ(dpDocNewObjId(doc), id(9));
    // A number freed below the last one handed out is found again.
    ASSERT_EQ(dpXRefDeleteObj(doc, id(6)), 0);
    ASSERT_EQ(dpXRefDeleteObj(doc, id(4)), 0);
    EXPECT_EQ(dpDocNewObjId(doc), id(4, 1));
    EXPECT_EQ(dpDocNewObjId(doc), id(6, 1));
    dpXRefSetInUse(doc, id(2), 0);
    EXPECT_EQ(dpDocNewObjId(doc), id(2));
    EXPECT_EQ(dpDocNewObjId(doc), id(10));

    // A number reused until its generation passes 1023 is not handed out
    // again.
    for (uint32_t g = 0; g < 1024; g++) {
        ASSERT_EQ(dpDocNewObjId(doc), id(11, g));
        ASSERT_EQ(dpXRefDeleteObj(doc, id(11, g)), 0);
    }
    EXPECT_EQ(dpDocNewObjId(doc), id(12));

    // Random deletions, cleared and set in-use flags and new objects, with a
    // recovery half-way: every new id is the one the table's order gives.
    std::mt19937 random(64);
    for (int step = 0; step < 4000; step++) {
        if (step == 2000) {
            ASSERT_EQ(dpXRefRepair(doc, t), 0);
        }
        const DPXRefEntry& e = t->entries[random() % uint32_t(t->count)];
        switch (random() % 6) {
        case 0:
            if (e.inUse && e.id) {
                ASSERT_EQ(dpXRefDeleteObj(doc, e.id), 0);
            }
            break;
        case 1: dpXRefSetInUse(doc, dpObjIdMake(e.number, 0), random() % 2); break;
        default: {
            DPObjId expected = lowestFreeId(t);
            ASSERT_EQ(dpDocNewObjId(doc), expected) << "step " << step;
            DPXRefEntry* taken = dpXRefFindEntry(doc, dpObjIdNumber(expected));
            ASSERT_NE(taken, nullptr);
            EXPECT_TRUE(taken->inUse);
        }
        }
    }
}

using RefTest = DpTest;

TEST_F(RefTest, ROperator) {
    struct Case {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"5000000 0 R", KVN_ERR_RANGE, "Object id [5000000]"},
        {"(a) 0 R", KVN_ERR_SYNTAX, "'R' expects integer arguments"},
        {"1 R", KVN_ERR_STACK_UNDERFLOW, "'R' keyword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dpParseContextClearOps(ctx);
        DPSTRING* s = dpStringCreate(nullptr, c.text, strlen(c.text));
        DPStream* stream = dpStreamCreate(&doc, nullptr);
        dpStreamSetFeed(stream, dpStringFeedCreate(s, 1));
        EXPECT_EQ(dpStreamExecute(ctx, stream, 0), c.code);
        EXPECT_STREQ(kvnErrorText(), c.message);
        dpStreamFree(stream);
    }
    // 7 2 R is object 7 generation 2; a generation the id cannot hold
    // refers to nothing.
    for (auto [gen, id] : {std::pair{2, dpObjIdMake(7, 2)}, std::pair{1025, DPObjId(0)}}) {
        dpParseContextClearOps(ctx);
        Push(Int(7));
        Push(Int(gen));
        ASSERT_EQ(dpfRef(ctx), 0);
        DPObj* ref = dpParseContextPop(ctx);
        EXPECT_EQ(ref->type, DP_REF);
        EXPECT_EQ(ref->u.id, id);
    }
}

TEST_F(RefTest, NewAndDeletedIds) {
    ASSERT_EQ(dpXRefCreate(&doc), 0);
    DPObjId first = dpDocNewObjId(&doc);
    EXPECT_EQ(first, 1024u);
    DPObjId second = dpDocNewObjId(&doc);
    EXPECT_EQ(second, dpObjIdMake(2, 0));
    EXPECT_EQ(dpXRefDeleteObj(&doc, first), 0);
    EXPECT_EQ(dpXRefGetState(&doc, first), 1);
    EXPECT_EQ(dpDocNewObjId(&doc), dpObjIdMake(1, 1));
    EXPECT_EQ(dpXRefDeleteObj(&doc, dpObjIdMake(9, 0)), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Cannot delete object 9 0");

    // Stored values learn their id; marks and flags around saving.
    DPDict* d = dpDictCreateIndirect(&doc);
    ASSERT_NE(d, nullptr);
    DPObjId id = dpDictGetId(d);
    EXPECT_EQ(dpDocGetObj(&doc, id)->u.dict, d);
    dpXRefMarkEntry(&doc, id, DP_XREF_HIDDEN);
    EXPECT_EQ(dpXRefGetState(&doc, id), 255);
    EXPECT_EQ(dpDocGetObjFlags(&doc, id), 1);
    dpDocSetObjFlag(&doc, id, 0);
    EXPECT_EQ(dpXRefGetState(&doc, id), 255);
    dpDocClearObjFlags(&doc);
    EXPECT_EQ(dpDocGetObjFlags(&doc, id), 0);
    EXPECT_EQ(dpXRefSetUID(&doc, id, "ABC"), 0);
    EXPECT_EQ(dpXRefFindUID(&doc, "ABC"), id);
    EXPECT_EQ(dpXRefSetUID(&doc, dpObjIdMake(77, 0), "x"), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "Object 77 0 not in xref table");
}

// The look-up of loaded dictionaries by unique id, made at the first look-up,
// against a walk over every slot after each change.
TEST_F(RefTest, UniqueIdLookUpFollowsChanges) {
    ASSERT_EQ(dpXRefCreate(&doc), 0);
    std::vector<DPObjId> ids;
    auto made = [&](const char* uid) {
        DPDict* d = dpDictCreateIndirect(&doc);
        if (d && uid) {
            EXPECT_EQ(dpDictSetUID(d, uid), 0);
        }
        if (d) ids.push_back(dpDictGetId(d));
        return d;
    };
    auto dictOf = [&](DPObjId id) {
        DPObjSlot* s = dpObjTableFind(&doc, id);
        return s ? dpObjDictOrStreamDict(s->value) : nullptr;
    };
    auto walked = [&](const char* text) {
        std::vector<DPObjId> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        for (DPObjId id : sorted) {
            char uid[64];
            DPDict* d = dictOf(id);
            if (d && dpDictGetUIDStr(uid, sizeof uid, d) && strcmp(uid, text) == 0) return id;
        }
        return DPObjId(0);
    };
    auto find = [&](const char* text) { return dpDocFindDictByUID(&doc, text, 0); };

    DPDict* a = made("U");
    DPDict* b = made(nullptr);
    DPObjId ia = dpDictGetId(a), ib = dpDictGetId(b);
    EXPECT_EQ(find("U"), ia);
    EXPECT_EQ(find("V"), 0u);
    // Set after the look-up was made.
    ASSERT_EQ(dpDictSetUID(b, "V"), 0);
    EXPECT_EQ(find("V"), ib);
    DPDict* c = made("V");
    EXPECT_EQ(find("V"), ib);
    // The first in id order where several carry it.
    ASSERT_EQ(dpDictSetUID(a, "V"), 0);
    EXPECT_EQ(find("V"), ia);
    EXPECT_EQ(find("U"), 0u);
    // Freed and forgotten objects are not found.
    dpDocFreeObj(&doc, ia);
    EXPECT_EQ(find("V"), ib);
    dpDocForgetObj(&doc, ib);
    EXPECT_EQ(find("V"), dpDictGetId(c));
    // A replaced value: the new dictionary's id is found, the old one's not.
    DPDict* fresh = dpDictCreate(&doc);
    ASSERT_EQ(dpDictSetUID(fresh, "W"), 0);
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = fresh;
    ASSERT_EQ(dpDocSetObj(&doc, dpObjIdNumber(ib), dpObjIdGeneration(ib), &v), 0);
    EXPECT_EQ(find("W"), ib);
    // A removed unique id.
    dpDictRemoveKey(c, "KVUID");
    EXPECT_EQ(find("V"), 0u);
    // One dictionary stored as a second object takes that id; the first slot
    // still holds it and comes first.
    DPDict* shared = made("S");
    DPObjId first = dpDictGetId(shared);
    DPObjId second = dpDocNewObjId(&doc);
    ids.push_back(second);
    v.u.dict = shared;
    ASSERT_EQ(dpDocSetObj(&doc, dpObjIdNumber(second), 0, &v), 0);
    EXPECT_EQ(dpDictGetId(shared), second);
    EXPECT_EQ(walked("S"), first);
    EXPECT_EQ(find("S"), first);

    // Random changes: unique ids set and removed, other keys stored (which
    // drop the unique id), objects freed, forgotten and replaced.
    const char* texts[] = {"P", "Q", "R", "S", "U", "V", "W"};
    for (int i = 0; i < 40; i++) made(texts[i % 7]);
    std::mt19937 random(7);
    for (int step = 0; step < 3000; step++) {
        DPObjId id = ids[random() % ids.size()];
        const char* text = texts[random() % 7];
        DPDict* d = dictOf(id);
        switch (random() % 6) {
        case 0:
            if (d) {
                ASSERT_EQ(dpDictSetUID(d, text), 0);
            }
            break;
        case 1:
            if (d) {
                DPObj k = Int(step);
                ASSERT_EQ(dpDictPutValue(d, "K", &k), 0);
            }
            break;
        case 2: dpDocFreeObj(&doc, id); break;
        case 3: dpDocForgetObj(&doc, id); break;
        case 4: {
            DPDict* n = dpDictCreate(&doc);
            ASSERT_NE(n, nullptr);
            if (random() % 2) {
                ASSERT_EQ(dpDictSetUID(n, text), 0);
            }
            DPObj nv{};
            nv.type = DP_DICT;
            nv.u.dict = n;
            ASSERT_EQ(dpDocSetObj(&doc, dpObjIdNumber(id), dpObjIdGeneration(id), &nv), 0);
            break;
        }
        default: made(text);
        }
        for (const char* t : texts) ASSERT_EQ(find(t), walked(t)) << "step " << step << " " << t;
    }
}

// Unique ids recorded in the cross-reference entries: the lowest number
// carrying the text, after the text moved or went.
TEST_F(RefTest, RecordedUniqueIdsFindTheLowestNumber) {
    ASSERT_EQ(dpXRefCreate(&doc), 0);
    DPObjId one = dpDocNewObjId(&doc), two = dpDocNewObjId(&doc), three = dpDocNewObjId(&doc);
    ASSERT_EQ(dpXRefSetUID(&doc, three, "T"), 0);
    ASSERT_EQ(dpXRefSetUID(&doc, two, "T"), 0);
    EXPECT_EQ(dpXRefFindUID(&doc, "T"), two);
    ASSERT_EQ(dpXRefSetUID(&doc, one, "T"), 0);
    EXPECT_EQ(dpXRefFindUID(&doc, "T"), one);
    ASSERT_EQ(dpXRefSetUID(&doc, one, "S"), 0);
    EXPECT_EQ(dpXRefFindUID(&doc, "T"), two);
    EXPECT_EQ(dpXRefFindUID(&doc, "S"), one);
    ASSERT_EQ(dpXRefSetUID(&doc, two, ""), 0);
    ASSERT_EQ(dpXRefSetUID(&doc, three, nullptr), 0);
    EXPECT_EQ(dpXRefFindUID(&doc, "T"), 0u);
    EXPECT_EQ(dpXRefFindUID(&doc, "S"), one);
}

// Slots found by number and generation whatever order they were stored in:
// dense numbers, generations of one number, numbers far beyond the others.
TEST_F(RefTest, LookUpsFollowEveryStoreOrder) {
    std::mt19937 random(22);
    std::vector<uint32_t> shuffled(6000);
    for (uint32_t i = 0; i < shuffled.size(); i++) shuffled[i] = i * 3 + 1;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<DPObjId> ascending, descending, generations, sparse, mixed;
    for (uint32_t n = 1; n <= 3000; n++) ascending.push_back(dpObjIdMake(n, 0));
    for (uint32_t n = 3000; n >= 1; n--) descending.push_back(dpObjIdMake(n, 0));
    for (uint32_t g : {2u, 0u, 5u, 1u})
        for (uint32_t n = 1; n <= 700; n++) generations.push_back(dpObjIdMake(n, g));
    for (uint32_t n = 0; n < 500; n++) {
        sparse.push_back(dpObjIdMake(DP_OBJ_NUMBER_MAX - n * 4000, 0));
        sparse.push_back(dpObjIdMake(n + 1, n % 3));
    }
    for (uint32_t n : shuffled) mixed.push_back(dpObjIdMake(n, n % 2));
    const struct {
        const char* order;
        const std::vector<DPObjId>& ids;
    } cases[] = {{"ascending", ascending},
                 {"descending", descending},
                 {"generations", generations},
                 {"sparse", sparse},
                 {"shuffled", mixed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        dpObjTableFree(&doc);
        doc.objTable = dpObjTableCreate();
        ASSERT_NE(doc.objTable, nullptr);
        std::set<DPObjId> stored;
        for (DPObjId id : c.ids) {
            DPObj v = Int(int32_t(id));
            ASSERT_EQ(dpDocSetObj(&doc, dpObjIdNumber(id), dpObjIdGeneration(id), &v), 0);
            stored.insert(id);
            // A look-up right after the store sees it.
            ASSERT_EQ(dpDocGetObj(&doc, id)->u.i, int32_t(id));
        }
        DPObjTable* t = doc.objTable;
        ASSERT_EQ(size_t(t->count), stored.size());
        // Before any index is asked for: slots stored out of order are found
        // where they wait to be put in order.
        for (DPObjId id : stored) {
            const DPObjSlot* s = dpObjTableFind(&doc, id);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->id, id);
            EXPECT_EQ(s->value->u.i, int32_t(id));
            for (DPObjId near : {id + 1, id + 1024, id - 1024}) {
                if (!stored.count(near) && near <= dpObjIdMake(DP_OBJ_NUMBER_MAX, 1023)) {
                    EXPECT_EQ(dpObjTableFind(&doc, near), nullptr);
                }
            }
        }
        int64_t i = 0;
        for (DPObjId id : stored) {
            ASSERT_EQ(dpObjTableGetSlot(t, i)->id, id);  // kept in id order
            EXPECT_EQ(dpObjTableSearch(&doc, dpObjIdNumber(id), dpObjIdGeneration(id), 0), i);
            EXPECT_EQ(dpObjTableIndex(&doc, id), i);
            EXPECT_EQ(dpDocGetObj(&doc, id)->u.i, int32_t(id));
            i++;
            // The neighbours not stored are not found.
            for (DPObjId near : {id + 1, id + 1024, id - 1024}) {
                if (stored.count(near) || near > dpObjIdMake(DP_OBJ_NUMBER_MAX, 1023)) continue;
                EXPECT_EQ(dpObjTableSearch(&doc, dpObjIdNumber(near), dpObjIdGeneration(near), 0),
                          -1);
                EXPECT_EQ(dpDocGetObj(&doc, near), nullptr);
            }
        }
        // Storing again overwrites the slot in place.
        DPObjId again = *stored.begin();
        DPObj v = Int(-1);
        ASSERT_EQ(dpDocSetObj(&doc, dpObjIdNumber(again), dpObjIdGeneration(again), &v), 0);
        EXPECT_EQ(size_t(t->count), stored.size());
        EXPECT_EQ(dpDocGetObj(&doc, again)->u.i, -1);
    }
}

}  // namespace
