#include "link/frame.h"

#include "core/utf8.h"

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
std::string_view textOf(const Bytes& bytes, std::size_t from, std::size_t to) {
    const std::size_t end = to < bytes.size() ? to : bytes.size();
    if (from >= end) return {};
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, end - from);
}
}  // namespace

bool isValidUtf8(const Bytes& bytes, std::size_t from, std::size_t to) {
    return tankgate::isValidUtf8(textOf(bytes, from, to));
}

std::string decodeUtf8Dropping(const Bytes& bytes, std::size_t from) {
    return tankgate::decodeUtf8Dropping(textOf(bytes, from, bytes.size()));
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
