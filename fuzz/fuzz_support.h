// Shared pieces of the fuzz harnesses: reading structured cases out of the fuzzer's bytes, a
// check that stops the run on a fault, and one base folder per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace tankgate::fuzz {

// Prints what failed and aborts: libFuzzer keeps the input as a finding, the seed driver fails
// the test.
[[noreturn]] void fault(const char* file, int line, const std::string& what);

#define FUZZ_CHECK(cond, what)                                                     \
    do {                                                                           \
        if (!(cond)) ::tankgate::fuzz::fault(__FILE__, __LINE__, std::string(#cond) + ": " + (what)); \
    } while (0)

// The fuzzer's bytes read front to back; past the end every read gives zeros or nothing.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    bool empty() const { return at_ >= n_; }
    std::size_t left() const { return empty() ? 0 : n_ - at_; }
    std::uint8_t u8() { return empty() ? 0 : p_[at_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
    // Up to `count` bytes.
    std::vector<std::uint8_t> bytes(std::size_t count);
    // Everything left.
    std::vector<std::uint8_t> rest() { return bytes(left()); }
    // The bytes up to the next NUL (consumed, not returned), or to the end.
    std::string part();

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

// A base folder laid out as installed (conf/config.ini, bin/data.db, log/), made once for the
// process from the delivered files; harnesses that change it put back what they need.
test::BaseFolder& base();

// Text for messages: the bytes with everything outside printable ASCII as \xHH.
std::string shown(std::string_view bytes);

}  // namespace tankgate::fuzz

namespace tankgate::fuzz {

// Empties the files of the base folder's log/ every few thousand calls, so that millions of runs
// do not fill the disk (the logs are opened for appending, so writers go on at the start).
void keepLogsSmall();

}  // namespace tankgate::fuzz
