#include "cloud/record_list.h"

#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace tankgate {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    Rows list() {
        Rows rows;
        skipBlanks();
        expect('[', "a list must start with '['");
        skipBlanks();
        if (peek() == ']') {
            ++pos_;
        } else {
            for (;;) {
                rows.push_back(record());
                skipBlanks();
                if (peek() == ',') {
                    ++pos_;
                    skipBlanks();
                    continue;
                }
                expect(']', "expected ',' or ']' after a record");
                break;
            }
        }
        skipBlanks();
        if (pos_ != s_.size()) fail("unexpected text after the list");
        return rows;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw RecordListError("record list rejected at offset " + std::to_string(pos_) + ": " + why);
    }

    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool atEnd() const { return pos_ >= s_.size(); }

    void expect(char c, const char* why) {
        if (atEnd() || s_[pos_] != c) fail(why);
        ++pos_;
    }

    void skipBlanks() {
        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    Record record() {
        Record r;
        expect('{', "expected '{' to start a record");
        skipBlanks();
        if (peek() == '}') {
            ++pos_;
            return r;
        }
        for (;;) {
            if (peek() != '\'' && peek() != '"') fail("a key must be a quoted text");
            std::string key = text();
            skipBlanks();
            expect(':', "expected ':' after a key");
            skipBlanks();
            r.set(key, value());
            skipBlanks();
            if (peek() == ',') {
                ++pos_;
                skipBlanks();
                continue;
            }
            expect('}', "expected ',' or '}' after a value");
            return r;
        }
    }

    Value value() {
        const char c = peek();
        if (c == '\'' || c == '"') return Value(text());
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("a value must be a quoted text or a number");
    }

    Value number() {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        const std::size_t digitsStart = pos_;
        while (!atEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (pos_ == digitsStart) fail("a number needs digits");
        bool fraction = false;
        if (peek() == '.') {
            ++pos_;
            const std::size_t fracStart = pos_;
            while (!atEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            if (pos_ == fracStart) fail("a fraction needs digits after the point");
            fraction = true;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (!fraction) {
            long long v = 0;
            auto res = std::from_chars(first, last, v);
            if (res.ec != std::errc() || res.ptr != last) fail("whole number out of range");
            return Value(v);
        }
        double d = 0;
        auto res = std::from_chars(first, last, d);
        if (res.ec != std::errc() || res.ptr != last || !std::isfinite(d)) fail("number out of range");
        return Value(d);
    }

    unsigned hexDigits(int count) {
        unsigned v = 0;
        for (int i = 0; i < count; ++i) {
            if (atEnd()) fail("unterminated escape");
            const char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("bad hexadecimal digit in an escape");
        }
        return v;
    }

    std::string text() {
        const char quote = s_[pos_++];
        std::string out;
        for (;;) {
            if (atEnd()) fail("unterminated text");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == static_cast<unsigned char>(quote)) {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail("control character in a text");
            if (c == '\\') {
                ++pos_;
                if (atEnd()) fail("unterminated escape");
                const char e = s_[pos_++];
                switch (e) {
                    case '\\': out += '\\'; break;
                    case '\'': out += '\''; break;
                    case '"': out += '"'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'x': appendUtf8(out, hexDigits(2)); break;
                    case 'u': {
                        std::uint32_t cp = hexDigits(4);
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // A surrogate pair written as two escapes.
                            if (s_.substr(pos_, 2) != "\\u") fail("unpaired surrogate");
                            pos_ += 2;
                            const std::uint32_t low = hexDigits(4);
                            if (low < 0xDC00 || low > 0xDFFF) fail("unpaired surrogate");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            fail("unpaired surrogate");
                        }
                        appendUtf8(out, cp);
                        break;
                    }
                    case 'U': {
                        const std::uint32_t cp = hexDigits(8);
                        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("escape outside Unicode");
                        appendUtf8(out, cp);
                        break;
                    }
                    default: fail("unknown escape");
                }
                continue;
            }
            const std::size_t n = utf8SequenceLength(s_, pos_);
            if (n == 0) fail("text is not UTF-8");
            out.append(s_.data() + pos_, n);
            pos_ += n;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

Rows readRecordList(std::string_view text, SourceLocation where) {
    if (!isValidUtf8(text)) throw RecordListError("record list rejected: the text is not UTF-8", where);
    try {
        return Reader(text).list();
    } catch (const RecordListError& e) {
        throw RecordListError(e.what(), where);
    }
}

}  // namespace tankgate
