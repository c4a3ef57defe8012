#include "link/frame.h"

#include <bit>
#include <cstring>

namespace tankgate::frame {

float f32At(const Bytes& b, std::size_t at) { return std::bit_cast<float>(u32At(b, at)); }

double f64At(const Bytes& b, std::size_t at) {
    const std::uint64_t v = static_cast<std::uint64_t>(u32At(b, at)) << 32 | u32At(b, at + 4);
    return std::bit_cast<double>(v);
}

void appendU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void appendU32(Bytes& out, std::uint32_t v) {
    appendU16(out, static_cast<std::uint16_t>(v >> 16));
    appendU16(out, static_cast<std::uint16_t>(v));
}

namespace {

// The length of the well-formed sequence at `i`, or 0 with `skip` set to the length of its
// longest ill-formed prefix (at least 1) that a decoder drops as one unit.
std::size_t sequenceAt(const Bytes& b, std::size_t i, std::size_t end, std::size_t& skip) {
    const std::uint8_t c = b[i];
    skip = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= end) return 0;
        const std::uint8_t d = b[i + k];
        const bool fits = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
        if (!fits) return 0;
        skip = k + 1;
    }
    return len;
}

}  // namespace

bool isValidUtf8(const Bytes& bytes, std::size_t from, std::size_t to) {
    const std::size_t end = to < bytes.size() ? to : bytes.size();
    for (std::size_t i = from; i < end;) {
        std::size_t skip;
        const std::size_t len = sequenceAt(bytes, i, end, skip);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string decodeUtf8Dropping(const Bytes& bytes, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < bytes.size();) {
        std::size_t skip;
        const std::size_t len = sequenceAt(bytes, i, bytes.size(), skip);
        if (len == 0) {
            i += skip;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
        i += len;
    }
    return out;
}

std::string escapedForm(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t c : bytes) {
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

}  // namespace tankgate::frame
