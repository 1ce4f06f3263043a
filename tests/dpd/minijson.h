// A small reader of the JSON qpdf writes, enough to walk its description of
// a file (objects, arrays, strings with \u escapes as UTF-8, numbers, true,
// false, null).
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Reads a JSON text in one recursive pass into a tree of values, each filling just the field that
// goes with its kind. parse starts a cursor at 0; the private readers share it by reference, and
// each leaves it just past what it took. Errors are not reported, so the text must be well-formed,
// and anything after the first value is ignored. Callers walk the tree by member name, where a
// missing member reads as Null, and the free functions below flatten an outline and follow object
// references.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json& operator[](const std::string& key) const {
        // Static, so the returned reference stays valid and a chain such as a["x"]["y"] works when
        // "x" is missing.
        static const Json none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }

    static Json parse(const std::string& text) {
        size_t at = 0;
        return value(text, at);
    }

private:
    static void blanks(const std::string& t, size_t& at) {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t'))
            at++;
    }
    // Appends one code point as one to four bytes: 20AC takes the third branch and becomes E2 82
    // AC.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3f)),
                out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3f));
            out += char(0x80 | ((cp >> 6) & 0x3f)), out += char(0x80 | (cp & 0x3f));
        }
    }
    // Expects the cursor on the opening quote and leaves it after the closing one.
    static std::string string(const std::string& t, size_t& at) {
        std::string out;
        at++;  // "
        while (at < t.size() && t[at] != '"') {
            char c = t[at++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = t[at++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned cp = unsigned(strtoul(t.substr(at, 4).c_str(), nullptr, 16));
                at += 4;
                // A high surrogate followed by another escape is joined with it: D83D and DE00
                // give 10000 + F400 + 200 = 1F600 in hex. The six characters skipped are the
                // second backslash, the u and four digits.
                if (cp >= 0xD800 && cp < 0xDC00 && t.compare(at, 2, "\\u") == 0) {
                    unsigned low = unsigned(strtoul(t.substr(at + 2, 4).c_str(), nullptr, 16));
                    at += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8(out, cp);
                break;
            }
            // An escaped quote, backslash or slash stands for itself.
            default: out += e;
            }
        }
        at++;
        return out;
    }
    static Json value(const std::string& t, size_t& at) {
        Json j;
        blanks(t, at);
        if (at >= t.size()) return j;
        char c = t[at];
        if (c == '{') {
            j.kind = Object;
            at++;
            // Blanks are skipped before every test, so both an empty object and one with space
            // before its closing brace end the loop.
            for (blanks(t, at); at < t.size() && t[at] != '}'; blanks(t, at)) {
                std::string key = string(t, at);
                blanks(t, at);
                at++;  // :
                j.members[key] = value(t, at);
                blanks(t, at);
                if (t[at] == ',') at++;
            }
            at++;
        } else if (c == '[') {
            j.kind = Array;
            at++;
            for (blanks(t, at); at < t.size() && t[at] != ']'; blanks(t, at)) {
                j.items.push_back(value(t, at));
                blanks(t, at);
                if (t[at] == ',') at++;
            }
            at++;
        } else if (c == '"') {
            j.kind = String;
            j.s = string(t, at);
        } else if (t.compare(at, 4, "true") == 0 || t.compare(at, 5, "false") == 0) {
            j.kind = Bool;
            j.b = t[at] == 't';
            // The first letter has decided between the two words, and so how far to step.
            at += j.b ? 4 : 5;
        } else if (t.compare(at, 4, "null") == 0) {
            // The kind is already Null, so only the cursor moves.
            at += 4;
        } else {
            j.kind = Number;
            char* end = nullptr;
            j.n = strtod(t.c_str() + at, &end);
            // strtod reports where the number stopped, and the cursor goes on from there.
            at = size_t(end - t.c_str());
        }
        return j;
    }
};

// The outline of qpdf's --json description: one line per item, two spaces
// per depth, then the title.
inline void jsonOutlineLines(const Json& items, int depth, std::vector<std::string>& out) {
    // A value that is not an array has no items, so an entry without kids ends the recursion.
    for (const Json& item : items.items) {
        out.push_back(std::string(size_t(depth) * 2, ' ') + item["title"].s);
        jsonOutlineLines(item["kids"], depth + 1, out);
    }
}

// The value an object reference ("N G R") names among qpdf's --json
// objects, or the value itself.
inline const Json& jsonResolve(const Json& objects, const Json& v) {
    // The text "4 0 R" leads to objects["obj:4 0 R"]["value"]. Just one step is taken, and an
    // unknown object gives Null.
    if (v.kind == Json::String && v.s.size() > 2 && v.s.compare(v.s.size() - 2, 2, " R") == 0)
        return objects["obj:" + v.s]["value"];
    return v;
}
