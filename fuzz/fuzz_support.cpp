#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tankgate::fuzz {

void fault(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "FUZZ FAULT at %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::vector<std::uint8_t> Input::bytes(std::size_t count) {
    const std::size_t n = std::min(count, left());
    std::vector<std::uint8_t> out(p_ + at_, p_ + at_ + n);
    at_ += n;
    return out;
}

std::string Input::part() {
    std::string out;
    while (!empty()) {
        const std::uint8_t c = p_[at_++];
        if (c == 0) break;
        out += static_cast<char>(c);
    }
    return out;
}

test::BaseFolder& base() {
    static test::BaseFolder folder;
    return folder;
}

std::string shown(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

}  // namespace tankgate::fuzz

namespace tankgate::fuzz {

void keepLogsSmall() {
    static unsigned calls = 0;
    if (++calls % 4096 != 0) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(base().path() / "log", ec))
        if (e.is_regular_file(ec)) std::filesystem::resize_file(e.path(), 0, ec);
}

}  // namespace tankgate::fuzz
