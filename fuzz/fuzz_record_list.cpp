// The record-list literal reader on any text. A text it accepts is written back in the reader's
// own grammar (every text escaped another way) and must read back to the same records; texts must
// be UTF-8, numbers finite. A refusal is a RecordListError and nothing else.
#include <charconv>
#include <cmath>

#include "cloud/record_list.h"
#include "core/number_text.h"
#include "core/utf8.h"
#include "fuzz_support.h"

using namespace tankgate;

namespace {

// Every byte outside printable ASCII as \xHH would not survive (\x gives a code point); so: quotes
// and backslashes escaped, control characters as \u00HH, everything else as it stands.
std::string quoted(const std::string& text, char quote) {
    static const char digits[] = "0123456789abcdef";
    std::string out(1, quote);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out + quote;
}

std::string written(const Value& v) {
    if (v.isText()) return quoted(v.asText(), '"');
    if (v.isInt()) return intText(v.asInt());
    FUZZ_CHECK(v.isDouble(), "a value that is neither text nor number: " + v.repr());
    const double d = v.asDouble();
    FUZZ_CHECK(std::isfinite(d), v.repr());
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    FUZZ_CHECK(res.ec == std::errc(), v.repr());
    std::string s(buf, res.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string written(const Rows& rows) {
    std::string out = "[ ";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out += ",\n";
        out += '{';
        bool first = true;
        for (const auto& [key, value] : rows[i]) {
            if (!first) out += " ,\t";
            first = false;
            out += quoted(key, '\'') + " : " + written(value);
        }
        out += '}';
    }
    return out + " ]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Rows rows;
    try {
        rows = readRecordList(text);
    } catch (const RecordListError&) {
        return 0;
    }
    FUZZ_CHECK(isValidUtf8(text), "accepted a text that is not UTF-8");
    for (const Record& r : rows)
        for (const auto& [key, value] : r) {
            FUZZ_CHECK(isValidUtf8(key), fuzz::shown(key));
            if (value.isText()) FUZZ_CHECK(isValidUtf8(value.asText()), fuzz::shown(value.asText()));
        }
    const std::string again = written(rows);
    Rows back;
    try {
        back = readRecordList(again);
    } catch (const RecordListError& e) {
        FUZZ_CHECK(false, std::string("its own records written back are refused: ") + e.what() + "\n" + again);
    }
    FUZZ_CHECK(back == rows, "records written back read differently:\n" + again);
    return 0;
}
