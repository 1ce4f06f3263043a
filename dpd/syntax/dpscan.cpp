// The interpreter: the executive loop, the scanner that turns the bytes of a
// stream into values on the fly, and the object-definition operators.
#include "dpd/syntax/dpscan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpchars.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/text/utils_num.h"

namespace {

// The longest token the scratch buffer holds.
constexpr size_t kMaxToken = DP_SCRATCH_SIZE - 5;
// Unknown words scanned straight from a stream that one call tolerates.
constexpr int kUnknownWordsTolerated = 10;

enum class Token { Ready, End, Failed };

// Assembles one token in the context's scratch buffer from the feed.
//
// Over a string feed (the objects of an object stream, code held in memory)
// the bytes are taken straight from the string instead of through a call per
// byte, and over a plain file feed (the objects of a classic file) in runs
// from the file's buffer, refilled through a read when a run is used up; the
// feed learns what the scanner took when it is done with it.
class Scanner {
public:
    Scanner(DPParseContext* ctx, DPFeed* feed) : ctx_(ctx), feed_(feed), buf_(ctx->scratch) {
        uint64_t left = 0;
        if (dpStringFeedSpan(feed, &at_, &left))
            direct_ = true;
        else if (dpFileFeedSpan(feed, &at_, &left))
            direct_ = refills_ = true;
        else
            return;
        start_ = at_;
        end_ = at_ + left;
        if (feed->pushed) {
            feed->pushed = 0;
            held_ = feed->pushedByte;
        }
    }
    ~Scanner() {
        if (!direct_) return;
        handBack();
        if (held_ >= 0) dpFeedUngetc(feed_, held_);
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    Token next(size_t* length);

private:
    int get() {
        if (!direct_) return dpFeedGetc(feed_);
        if (held_ >= 0) {
            int c = held_;
            held_ = -1;
            return c;
        }
        if (at_ < end_) return *at_++;
        return refills_ ? refill() : -1;
    }
    // Tells the feed what the scanner took from the run.
    void handBack() {
        uint64_t taken = uint64_t(at_ - start_);
        if (refills_)
            dpFileFeedAdvance(feed_, taken);
        else
            dpStringFeedAdvance(feed_, taken);
        start_ = at_;
    }
    // A file feed's run is used up: its next byte is read as the byte
    // reader reads it (refilling the buffer), and the run starts again after it.
    int refill() {
        handBack();
        int c = dpFeedGetc(feed_);
        uint64_t left = 0;
        if (!dpFileFeedSpan(feed_, &at_, &left)) left = 0;
        start_ = at_;
        end_ = at_ + left;
        return c;
    }
    void unget(int c) {
        if (direct_)
            held_ = c;
        else
            dpFeedUngetc(feed_, c);
    }
    bool put(int c) {
        if (n_ >= kMaxToken) return false;
        buf_[n_++] = char(c);
        return true;
    }
    Token finish(size_t* length) {
        buf_[n_] = 0;
        *length = n_;
        return Token::Ready;
    }
    // Reading directly: puts the bytes of the run that `plain` accepts, up
    // to the token's room, as the byte-at-a-time loop would put them one by
    // one; the loop goes on at the first other byte (or the run's end).
    template <class Plain>
    void putRun(Plain plain) {
        if (!direct_ || held_ >= 0) return;
        const uint8_t* p = at_;
        size_t room = kMaxToken - n_;
        const uint8_t* stop = size_t(end_ - p) > room ? p + room : end_;
        while (p < stop && plain(*p)) buf_[n_++] = char(*p++);
        at_ = p;
    }
    // Reading directly: passes the blanks of the run before a token.
    void skipBlanks() {
        if (!direct_ || held_ >= 0) return;
        while (at_ < end_ && dpIsScannerBlank(*at_)) at_++;
    }
    bool quickToken(size_t* length);
    Token literalString(size_t* length);
    Token name(size_t* length);
    Token hexString(size_t* length);

    DPParseContext* ctx_;
    DPFeed* feed_;
    char* buf_;
    size_t n_ = 0;
    bool direct_ = false;
    bool refills_ = false;            // the run is a file's buffer, not the whole data
    const uint8_t* start_ = nullptr;  // the string feed's bytes, when direct
    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    int held_ = -1;  // a byte given back, read again next
};

// A byte that continues a word or number whatever came before it: it is put
// as it is (no delimiter, blank, control byte, NUL, PFB mark or minus sign).
constexpr bool plainWordByte(uint8_t c) {
    return c > ' ' && c != 0x80 && c != '-' && c != '%' && c != '(' && c != '/' && c != '<' &&
           c != '>' && c != '[' && c != ']' && c != '{' && c != '}';
}

// A byte that ends a word as a delimiter: given back, read again next.
constexpr bool wordDelimiter(uint8_t c) {
    return c == '%' || c == '(' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
           c == '{' || c == '}';
}

// A byte that starts a word or number (the bytes the first round of the loop
// puts as they are).
constexpr bool wordStartByte(uint8_t c) { return c > ' ' && c != 0x80 && !wordDelimiter(c); }

// A byte of a name after the slash that needs no decoding.
constexpr bool plainNameByte(uint8_t c) { return c != '#' && !dpIsScannerWordEnd(c); }

// Reading directly, the common tokens in one pass over the run: a word, a
// number or a name without escapes that ends at the end of the data, a
// blank or a delimiter. The token and what follows it come out exactly as
// the byte-at-a-time loop leaves them (the ending byte given back). False,
// having taken nothing but the blanks before the token, when the loop must
// take the token.
bool Scanner::quickToken(size_t* length) {
    if (!direct_) return false;
    if (held_ >= 0) {
        if (!dpIsScannerBlank(held_)) return false;
        held_ = -1;  // a blank before a token is passed over
    }
    skipBlanks();
    if (at_ >= end_) return false;
    const uint8_t* p = at_;
    const uint8_t* q = p + 1;
    uint8_t c = *p;
    if (c == '/') {
        while (q < end_ && plainNameByte(*q)) q++;
        if (q < end_ && *q == '#') return false;
    } else if (wordStartByte(c)) {
        for (;;) {
            while (q < end_ && plainWordByte(*q)) q++;
            // 3-4 is two numbers; any other minus goes on the word.
            if (q < end_ && *q == '-' && !dpIsDigit(q[-1]) && q[-1] != '.') {
                q++;
                continue;
            }
            break;
        }
        if (q < end_ && !dpIsScannerBlank(*q) && !wordDelimiter(*q) && *q != '-') return false;
    } else {
        return false;
    }
    // The end of a file's run is not the end of its data.
    if (q == end_ && refills_) return false;
    size_t n = size_t(q - p);
    if (n >= kMaxToken) return false;
    memcpy(buf_, p, n);
    n_ = n;
    at_ = q;
    if (q < end_) held_ = *at_++;  // the ending byte, read and given back
    finish(length);
    return true;
}

Token Scanner::next(size_t* length) {
    n_ = 0;
    if (quickToken(length)) return Token::Ready;
    for (;;) {
        if (n_ == 0)
            skipBlanks();
        else
            putRun(plainWordByte);
        int c = get();
        if (c == -1) break;
        if (c == 0) {
            if (ctx_->nulEndsScan) break;
            continue;
        }
        if (dpIsScannerBlank(c)) {
            if (n_ == 0) continue;
            unget(c);
            break;
        }
        if (c < 32) continue;
        if (c == 0x80) {
            // The segment header of a font program in PFB form.
            for (int i = 0; i < 5; i++) get();
            continue;
        }
        if (n_ == 0) {
            switch (c) {
            case '%':
                do c = get();
                while (c != -1 && c != '\n' && c != '\r');
                continue;
            case '(': return literalString(length);
            case '/': return name(length);
            case '<': return hexString(length);
            case '>': {
                put(c);
                int d = get();
                if (d == '>') {
                    put(d);
                    return finish(length);
                }
                // A lone > ends like any other word at a delimiter.
                if (d == -1) return finish(length);
                if (dpIsScannerWordEnd(d)) {
                    unget(d);
                    return finish(length);
                }
                put(d);
                continue;
            }
            case '[':
            case ']':
            case '{':
            case '}':
                if (c == '}') ctx_->procDepth--;
                if (c == '{' && ctx_->procDepth > 0) ctx_->procDepth++;
                put(c);
                return finish(length);
            default: break;
            }
        } else {
            bool ends = c == '%' || c == '(' || c == '/' || c == '<' || c == '>' || c == '[' ||
                        c == ']' || c == '{' || c == '}';
            // 3-4 is two numbers.
            int prev = static_cast<unsigned char>(buf_[n_ - 1]);
            if (c == '-' && (dpIsDigit(prev) || prev == '.')) ends = true;
            if (ends) {
                unget(c);
                break;
            }
        }
        if (!put(c)) break;
    }
    if (n_ == 0) return Token::End;
    return finish(length);
}

Token Scanner::literalString(size_t* length) {
    put('(');
    int depth = 1;
    for (;;) {
        putRun([](uint8_t c) { return c != '(' && c != ')' && c != '\\'; });
        int c = get();
        if (c == -1) break;
        if (c == ')') {
            if (--depth == 0) {
                if (!put(c)) break;
                return finish(length);
            }
        } else if (c == '(') {
            depth++;
        } else if (c == '\\') {
            c = get();
            if (c == -1) break;
            if (c == '\r') {
                int d = get();
                if (d != '\n' && d != -1) unget(d);
                continue;
            }
            if (c == '\n') continue;
            if (dpIsDigit(c)) {
                int value = 0;
                int digits = 0;
                while (digits < 3 && dpIsDigit(c)) {
                    value = value * 8 + (c - '0');
                    digits++;
                    if (digits < 3) c = get();
                }
                if (digits < 3 && c != -1) unget(c);
                c = value & 0xFF;
            } else {
                switch (c) {
                case 'n': c = 10; break;
                case 'r': c = 13; break;
                case 't': c = 9; break;
                case 'b': c = 8; break;
                case 'f': c = 12; break;
                default: break;  // \\, \( and \) stand for themselves
                }
            }
        }
        if (!put(c)) break;
    }
    // Unterminated, or too long for the buffer.
    n_ = 0;
    for (const char* p = "(bad string)"; *p; p++) put(*p);
    return finish(length);
}

Token Scanner::name(size_t* length) {
    put('/');
    for (;;) {
        putRun([](uint8_t c) { return c != '#' && !dpIsScannerWordEnd(c); });
        int c = get();
        if (c == -1) break;
        if (dpIsScannerWordEnd(c)) {
            unget(c);
            break;
        }
        if (c == '#') {
            int d1 = get();
            int v1 = d1 == -1 ? -1 : hexDigitValue(d1);
            if (v1 < 0) {
                // Not an escape: the # stands for itself.
                if (d1 != -1) unget(d1);
            } else {
                int d2 = get();
                int v2 = d2 == -1 ? -1 : hexDigitValue(d2);
                if (v2 < 0) {
                    if (d2 != -1) unget(d2);
                    c = v1;
                } else {
                    c = v1 * 16 + v2;
                }
            }
        }
        if (!put(c)) break;
    }
    return finish(length);
}

Token Scanner::hexString(size_t* length) {
    int c;
    do c = get();
    while (c != -1 && dpIsCSpace(c));
    put('<');
    if (c == '<' || c == '>') {
        put(c);
        return finish(length);
    }
    for (; c != -1; c = get()) {
        if (dpIsCSpace(c)) continue;
        if (!put(c)) break;
        if (c == '>') return finish(length);
    }
    KVN_ERROR(KVN_ERR_SYNTAX, "Unterminated hex string <...>");
    return Token::Failed;
}

// The answer of a run that ends at the end of its data or a token error.
int endOfData() { return kvnErrorCode() == KVN_ERR_NO_MEMORY ? KVN_ERR_NO_MEMORY : 0; }

// Powers of ten a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

enum class Form { Integer, Real, Other };

// The common numbers of a file, digits with at most one point ("595.276",
// "-.5", "12"), told apart in one pass; a real is read as well. With at most
// 15 significant digits both the digits and the power of ten are exact
// doubles, so their quotient is the correctly rounded value strtod gives.
// Other: any other form (exponents, long digit runs, words), which the
// general readers take.
Form plainNumber(const char* text, float* real, int64_t* integer) {
    if (!*text) return Form::Other;  // an empty token is no number
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    uint64_t digits = 0;
    int significant = 0, fraction = 0;
    bool point = false, any = false;
    for (; *p; p++) {
        if (*p == '.') {
            if (point) return Form::Other;
            point = true;
            continue;
        }
        if (!dpIsDigit(static_cast<unsigned char>(*p))) return Form::Other;
        any = true;
        if (digits || *p != '0') significant++;
        if (significant > 15) return Form::Other;
        digits = digits * 10 + uint64_t(*p - '0');
        if (point) fraction++;
    }
    if (!point) {
        *integer = negative ? -int64_t(digits) : int64_t(digits);
        return Form::Integer;
    }
    if (fraction >= int(sizeof kExactTens / sizeof kExactTens[0])) return Form::Other;
    // No digit at all reads as a positive zero, as strtod answers.
    double value = any ? double(digits) / kExactTens[fraction] : 0.0;
    *real = float(negative && any ? -value : value);
    return Form::Real;
}

// Reads a number token: nonzero when it is one.
bool numberValue(const char* text, DPObj* v) {
    float real = 0;
    int64_t value = 0;
    Form form = plainNumber(text, &real, &value);
    if (form == Form::Real) {
        dpObjSetReal(v, real);
        return true;
    }
    if (form == Form::Other && strIsReal(text)) {
        dpObjSetReal(v, float(strtod(text, nullptr)));
        return true;
    }
    if (form == Form::Other) {
        if (!strIsInteger(text)) return false;
        // Digits past the exact range: read until the value leaves 32 bits.
        const char* p = text;
        bool negative = *p == '-';
        if (*p == '+' || *p == '-') p++;
        for (; *p; p++) {
            value = value * 10 + (*p - '0');
            if (value > int64_t(UINT32_MAX)) break;
        }
        if (negative) value = -value;
    }
    if (value > INT32_MAX || value < INT32_MIN) {
        dpObjSetReal(v, float(strtod(text, nullptr)));  // too big for 32 bits
        // Writers that print 32-bit flags unsigned: the bits stay readable.
        if (value <= int64_t(UINT32_MAX) && value > 0) v->u.wide.bits = uint32_t(value);
    } else
        dpObjSetInt(int32_t(value), v);
    return true;
}

// Strings read from an encrypted document's own file are decrypted with the
// key of the object in definition.
int decryptIfNeeded(DPParseContext* ctx, DPStream* scanned, DPSTRING* s) {
    DPDOC* doc = ctx->doc;
    if (!doc || !doc->security.encrypted || doc->security.filters[DP_CRYPT_STRF].method == 0)
        return 0;
    DPFeed* source = dpStreamGetSourceFeed(scanned);
    if (!dpFeedEqual(source, dpStreamGetSourceFeed(doc->fileStream))) return 0;
    if (dpFileFeedIsEncrypted(source)) return 0;
    return dpDecryptString(doc, s, uint32_t(ctx->objNumber), uint32_t(ctx->objGeneration));
}

// Turns the token in the scratch buffer into a value. Nonzero on a token
// error (recorded), which ends the run.
int tokenValue(DPParseContext* ctx, DPStream* scanned, size_t n, DPObj* v) {
    char* t = ctx->scratch;
    ctx->token = t;
    v->u.raw = 0;
    if (t[0] == '/') {
        if (n - 1 > DP_NAME_MAX) return KVN_FAIL(KVN_ERR_SYNTAX, "Name too long '%s'", t);
        DPName* name = dpNameCreate(t + 1);
        if (!name) return kvnErrorCode();
        v->type = DP_NAME;
        v->u.name = name;
        return 0;
    }
    if (n >= 2 && ((t[0] == '(' && t[n - 1] == ')') || (t[0] == '<' && t[n - 1] == '>'))) {
        DPSTRING* s = t[0] == '(' ? dpStringCreate(ctx->arena, t + 1, n - 2)
                                  : dpStringCreateFromHex(ctx->arena, t + 1, n - 2);
        if (!s) return kvnErrorCode();
        dpObjSetString(s, v);
        return decryptIfNeeded(ctx, scanned, s);
    }
    if (numberValue(t, v)) return 0;
    if (DPOpHandler op = dpOperatorLookup(t)) {
        v->type = DP_OPERATOR;
        v->u.op = op;
        return 0;
    }
    DPName* name = dpNameCreate(t);
    if (!name) return kvnErrorCode();
    if (DPObj* found = dpParseContextLookup(ctx, name)) {
        *v = *found;
        if (v->type == DP_PROC && v->u.array) v->u.array->cursor = 0;
        // Type 139 in a dictionary is also a private marker: never run it.
        if (v->type == DP_OPERATOR && !dpOperatorIsHandler(v->u.op)) *v = DPObj{};
        return 0;
    }
    char* word = kvnChainStrdup(ctx->arena, t);
    if (!word) return kvnErrorCode();
    v->type = DP_UNKNOWN_WORD;
    v->u.word = word;
    return 0;
}

bool isProcBracket(const DPObj& v) {
    return v.type == DP_OPERATOR && (v.u.op == dpfProcBegin || v.u.op == dpfProcEnd);
}

// The answer of a failing operator, or 0 when the run goes on.
int operatorFailed(int rc, int tolerant) {
    if (rc == KVN_ERR_NO_MEMORY) return rc;
    return tolerant ? 0 : rc;
}

// Steps (values taken from an execution stack) the runs may still make
// before they fail with error 28; 0 means no limit.
thread_local int64_t gStepBudget = 0;

int run(DPParseContext* ctx, int tolerant) {
    int unknownWords = 0;
    for (;;) {
        if (ctx->execTop < 0) return 0;
        if (gStepBudget > 0 && --gStepBudget == 0) {
            gStepBudget = 1;  // every later step fails too, nested runs included
            return KVN_FAIL(KVN_ERR_LIMIT, "Program ran past its operation budget");
        }
        DPObj v = ctx->execStack[ctx->execTop--];
        switch (v.type) {
        case DP_PROC: {
            DPArray* a = v.u.array;
            if (!a || a->cursor >= a->count) break;
            ctx->execTop++;  // the procedure stays while elements remain
            DPObj element = a->vector[a->cursor++];
            // Only the table's handlers run: a procedure can hold a private
            // marker of the operator kind taken from a dictionary.
            if (element.type == DP_OPERATOR && !dpOperatorIsHandler(element.u.op))
                element = DPObj{};
            int rc = (element.type & DP_EXEC) && !dpTypeIsArray(element.type)
                         ? dpParseContextExecPush(ctx, &element)
                         : dpParseContextPush(ctx, &element);
            if (rc) return rc;
            break;
        }
        case DP_OPERATOR:
            if (int rc = v.u.op(ctx); rc && (rc = operatorFailed(rc, tolerant))) return rc;
            break;
        case DP_STREAM: {
            ctx->execTop++;  // the stream stays
            size_t n = 0;
            Token t;
            {
                // The scanner hands the feed back before any operator reads it.
                Scanner scanner(ctx, dpStreamGetFeed(v.u.stream));
                t = scanner.next(&n);
            }
            if (t != Token::Ready) {
                ctx->token = nullptr;
                return endOfData();
            }
            DPObj value;
            if (tokenValue(ctx, v.u.stream, n, &value)) return endOfData();
            int rc = 0;
            if (!(value.type & DP_EXEC)) {
                // Most scanned values are operands: stored in place while the stack has room.
                if (ctx->opTop + 1 < ctx->opCapacity)
                    ctx->ops[++ctx->opTop] = value;
                else
                    rc = dpParseContextPush(ctx, &value);
            } else if (isProcBracket(value)) {
                if ((rc = value.u.op(ctx)) != 0) rc = operatorFailed(rc, tolerant);
            } else if (ctx->procDepth > 0) {
                rc = dpParseContextPush(ctx, &value);
            } else {
                rc = dpParseContextExecPush(ctx, &value);
            }
            if (rc) return rc;
            break;
        }
        case DP_STOP:
            if (!tolerant) return 0;
            break;
        case DP_UNKNOWN_WORD:
            if (!ctx->token || strcmp(v.u.word, ctx->token) != 0) {
                return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "proc '%s', token '%s'",
                                ctx->token ? ctx->token : "", v.u.word);
            }
            if (++unknownWords > kUnknownWordsTolerated) {
                KVN_ERROR(KVN_ERR_PARSE, "%s", "");
                return KVN_ERR_NO_SUCH_OBJECT;
            }
            break;
        default: break;
        }
    }
}

// The words of object syntax that the run of an object definition takes
// straight to their operators.
enum ObjectWord {
    kWordR,
    kWordObj,
    kWordEndObj,
    kWordTrue,
    kWordFalse,
    kWordNull,
    kWordDictBegin,
    kWordDictEnd,
    kWordArrayBegin,
    kWordArrayEnd,
    kObjectWordCount,
    kNoWord = kObjectWordCount
};
constexpr const char* kObjectWords[kObjectWordCount] = {"R",    "obj", "endobj", "true", "false",
                                                        "null", "<<",  ">>",     "[",    "]"};

// The word the token is, or kNoWord.
ObjectWord objectWord(const char* t, size_t n) {
    ObjectWord w = kNoWord;
    switch (n) {
    case 1:
        w = t[0] == 'R'   ? kWordR
            : t[0] == '[' ? kWordArrayBegin
            : t[0] == ']' ? kWordArrayEnd
                          : kNoWord;
        break;
    case 2: w = t[0] == '<' ? kWordDictBegin : t[0] == '>' ? kWordDictEnd : kNoWord; break;
    case 3: w = kWordObj; break;
    case 4: w = t[0] == 't' ? kWordTrue : kWordNull; break;
    case 5: w = kWordFalse; break;
    case 6: w = kWordEndObj; break;
    default: return kNoWord;
    }
    if (w == kNoWord) return kNoWord;
    const char* word = kObjectWords[w];
    for (size_t i = 0; i < n; i++)
        if (t[i] != word[i]) return kNoWord;
    return w;
}

// The operator table's entries of those words, found once for each table:
// its entries never move, and the handler is read from the entry at each
// use, so that one installed later counts. No entry: the word is left to
// the general loop.
struct ObjectWords {
    const DPOperator* table = nullptr;
    const DPOperator* entries[kObjectWordCount] = {};
};
thread_local ObjectWords gObjectWords;

const ObjectWords& objectWords() {
    int32_t n = 0;
    const DPOperator* table = dpGetOperatorTable(&n);
    ObjectWords& w = gObjectWords;
    if (w.table == table) return w;
    w = ObjectWords{};
    w.table = table;
    for (size_t k = 0; k < kObjectWordCount; k++) {
        // A word the scanner reads as a number never reaches the table.
        DPObj number;
        if (numberValue(kObjectWords[k], &number)) continue;
        for (int32_t i = 0; table && i < n; i++)
            if (strcmp(table[i].name, kObjectWords[k]) == 0) w.entries[k] = &table[i];
    }
    return w;
}

// The run of one object definition: run() in strict mode, taking the words
// of object syntax straight to their operators while the stream is the top
// of the execution stack, and the operands between them without handing the
// feed back. Anything else (another word, a procedure being scanned, a full
// execution stack, an operator that leaves something to run, a step budget)
// is handed to run() at that point, so every token is taken exactly as run()
// takes it.
int objectRun(DPParseContext* ctx) {
    if (gStepBudget > 0) return run(ctx, 0);
    const ObjectWords& words = objectWords();
    for (;;) {
        if (ctx->execTop < 0) return 0;
        const DPObj& top = ctx->execStack[ctx->execTop];
        if (top.type != DP_STREAM) return run(ctx, 0);
        DPStream* stream = top.u.stream;
        DPObj value;
        DPOpHandler op = nullptr;
        {
            // Operands are taken while the scanner holds the feed; it hands
            // the feed back before any operator runs.
            Scanner scanner(ctx, dpStreamGetFeed(stream));
            for (;;) {
                size_t n = 0;
                if (scanner.next(&n) != Token::Ready) {
                    ctx->token = nullptr;
                    return endOfData();
                }
                ObjectWord w = kNoWord;
                // Names, strings and numbers start with other bytes than the words.
                char first = ctx->scratch[0];
                if (first != '/' && first != '(' && !dpIsDigit(static_cast<unsigned char>(first)))
                    w = objectWord(ctx->scratch, n);
                if (w != kNoWord && words.entries[w] && (op = words.entries[w]->handler)) {
                    ctx->token = ctx->scratch;
                    value.type = DP_OPERATOR;
                    value.u.raw = 0;
                    value.u.op = op;
                    break;
                }
                if (tokenValue(ctx, stream, n, &value)) return endOfData();
                if (value.type & DP_EXEC) break;
                if (ctx->opTop + 1 < ctx->opCapacity)
                    ctx->ops[++ctx->opTop] = value;
                else if (int rc = dpParseContextPush(ctx, &value))
                    return rc;
            }
        }
        if (!op || ctx->procDepth > 0 || ctx->execTop + 1 >= DP_EXECSTACK_MAX) {
            int rc = 0;
            if (isProcBracket(value)) {
                if ((rc = value.u.op(ctx)) != 0) rc = operatorFailed(rc, 0);
            } else if (ctx->procDepth > 0) {
                rc = dpParseContextPush(ctx, &value);
            } else {
                rc = dpParseContextExecPush(ctx, &value);
            }
            if (rc) return rc;
            return run(ctx, 0);
        }
        // As run() would: the operator goes onto the execution stack and is
        // taken off at once to run.
        int32_t streamTop = ctx->execTop;
        if (int rc = op(ctx); rc && (rc = operatorFailed(rc, 0))) return rc;
        if (ctx->execTop != streamTop) return run(ctx, 0);
    }
}

bool isInt(const DPObj& v) { return v.type == DP_INT; }

// An endobj that ends no definition: says what was expected where. The
// object being loaded names the place (its offset in the file, or its
// object stream); the operands say whether only the value is missing.
int endObjTooEarly(DPParseContext* ctx) {
    DPDOC* doc = ctx->doc;
    const DPObjTable* t = doc ? doc->objTable : nullptr;
    char where[96] = "";
    if (t && t->loadingDepth > 0 && ctx == doc->parseContext) {
        DPObjId id = t->loading[t->loadingDepth - 1];
        const DPXRefEntry* e = dpXRefFindEntry(doc, dpObjIdNumber(id));
        if (e && e->type == DP_XREF_COMPRESSED)
            snprintf(where, sizeof where, " of object %u %u in object stream %u", dpObjIdNumber(id),
                     dpObjIdGeneration(id), e->streamNumber);
        else
            snprintf(where, sizeof where, " of object %u %u at offset %llu", dpObjIdNumber(id),
                     dpObjIdGeneration(id), (unsigned long long)dpXRefGetOffset(doc, id));
    }
    int32_t count = dpParseContextOpCount(ctx);
    if (count == 2 && isInt(ctx->ops[ctx->opTop - 1]) && isInt(ctx->ops[ctx->opTop]))
        return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW,
                        "endobj: expected a value between 'obj' and 'endobj'%s", where);
    return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW,
                    "endobj: expected 'N G obj' and a value before 'endobj'%s", where);
}

}  // namespace

namespace {

// A run in the given mode by `runner`; the mode before is put back. A
// context without a token buffer borrows one for its outermost run.
int runInMode(DPParseContext* ctx, int tolerant, int (*runner)(DPParseContext*, int)) {
    if (!ctx) return 0;
    const int lent = dpParseContextLendScratch(ctx);
    if (lent < 0) return -lent;
    int32_t outer = ctx->tolerant;
    ctx->tolerant = tolerant ? 1 : 0;
    int rc = runner(ctx, ctx->tolerant);
    ctx->tolerant = outer;
    if (lent) dpParseContextReturnScratch(ctx);
    return rc;
}

}  // namespace

int dpScanExecute(DPParseContext* ctx, int tolerant) { return runInMode(ctx, tolerant, run); }

int dpScanObject(DPParseContext* ctx) {
    return runInMode(ctx, 0, [](DPParseContext* c, int) { return objectRun(c); });
}

int64_t dpScanSetStepBudget(int64_t steps) {
    int64_t before = gStepBudget;
    gStepBudget = steps > 0 ? steps : 0;
    return before;
}

// ---------------------------------------------------------------------------
// Object definition

int dpfObj(DPParseContext* ctx) {
    if (ctx->objNumber) {
        // A missing endobj: the object before ends here, its number and
        // generation lying under the two new ones.
        if (dpParseContextOpCount(ctx) >= 5) {
            DPObj number = ctx->ops[ctx->opTop - 1];
            DPObj generation = ctx->ops[ctx->opTop];
            ctx->opTop -= 2;
            int rc = dpfEndObj(ctx);
            dpParseContextPush(ctx, &number);
            dpParseContextPush(ctx, &generation);
            if (rc) return rc;
        }
        ctx->objNumber = 0;
    }
    DPDOC* doc = ctx->doc;
    if (!doc || !doc->security.encrypted) {
        ctx->objNumber = -1;
        return 0;
    }
    if (dpParseContextOpCount(ctx) < 2) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "obj");
    const DPObj& number = ctx->ops[ctx->opTop - 1];
    const DPObj& generation = ctx->ops[ctx->opTop];
    if (!isInt(number) || !isInt(generation))
        return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid parameter for 'obj'");
    ctx->objNumber = number.u.i;
    ctx->objGeneration = generation.u.i;
    return 0;
}

int dpfEndObj(DPParseContext* ctx) {
    ctx->objNumber = 0;
    // A CMap program defines no object: inside a mapping block its values
    // live in the CMap's scratch arena, which goes with the CMap.
    if (ctx->cmapRuns > 0) return KVN_FAIL(KVN_ERR_SYNTAX, "endobj inside a CMap program");
    if (dpParseContextOpCount(ctx) < 3) return endObjTooEarly(ctx);
    DPObj value = *dpParseContextPop(ctx);
    DPObj generation = *dpParseContextPop(ctx);
    DPObj number = *dpParseContextPop(ctx);
    if (!isInt(number) || !isInt(generation))
        return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid parameter for 'endobj'");
    DPDOC* doc = ctx->doc;
    uint32_t num = uint32_t(number.u.i), gen = uint32_t(generation.u.i);
    DPObjId id = dpObjIdMake(num, gen);
    // Only the document's own reading defines objects. A definition met
    // elsewhere (in the data of a page's content stream that runs on over
    // the objects after it) holds values of that parse's arena, which goes
    // with the page: the table would keep freed memory. The document's
    // reading finds the definition in the file itself.
    bool defines = !doc || ctx == doc->parseContext;
    const DPObjSlot* held = defines ? dpObjTableFind(doc, id) : nullptr;
    if (defines && !(held && held->value)) {
        if (int rc = dpDocSetObj(doc, num, gen, &value)) return rc;
        if (doc && doc->security.encrypted && value.type == DP_STREAM)
            if (int rc = dpDecryptStream(doc, value.u.stream, num, gen)) return rc;
    } else if (value.type == DP_STREAM) {
        // The loaded object stays, or there is none: this copy's data are
        // never read.
        dpStreamFreeFeeds(value.u.stream);
    }
    ctx->lastObj = id;
    DPObj stop{};
    stop.type = DP_STOP;
    return dpParseContextExecPush(ctx, &stop);
}
