// The simulated hardware's state file: a text file of "key = value" lines.
// Shared by the simulated backend and the qvgio-sim tool. Format in README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvgio::sim {

inline constexpr std::string_view kOpenFails = "open_fails";
inline constexpr std::string_view kLastSuperIoRead = "last_superio_read";
inline constexpr std::string_view kLastSuperIoWrite = "last_superio_write";

// Value of a byte that is not in the file (an unattached bus reads all ones).
inline constexpr std::uint8_t kUnsetByte = 0xFF;

// "0x.." hexadecimal or decimal, whole text.
std::optional<unsigned long> parseNumber(std::string_view text);

std::string portKey(unsigned port);                         // port.0x304
std::string superIoKey(unsigned device, unsigned reg);      // superio.1.0xF0
std::string byteText(std::uint8_t value);                   // 0x0C

// Canonical spelling of a key ("PORT.772" -> "port.0x304"); nullopt when the
// text is no key at all. Named keys are lower case letters, digits and '_'.
std::optional<std::string> canonicalKey(std::string_view key);

// True for keys whose value is one byte (ports and Super I/O registers).
bool isByteKey(std::string_view canonical);

class State {
public:
    static State parse(std::string_view text);
    std::string text() const;

    std::optional<std::string> value(std::string_view canonical) const;
    std::optional<std::uint8_t> byte(std::string_view canonical) const;
    // Replaces the value in place, or appends a line when the key is new.
    void set(std::string_view canonical, std::string_view value);

    // Every key with its value, in file order.
    std::vector<std::pair<std::string, std::string>> entries() const;

private:
    std::vector<std::string> lines_;
};

enum class Access { Done, NoFile, Busy };

// Opens the file, takes an exclusive lock (waiting up to `wait`), hands the
// state to `change`, and writes it back when `change` returns true.
Access update(const std::string &path, std::chrono::milliseconds wait,
              const std::function<bool(State &)> &change);

// Creates or overwrites the file with `state`.
bool create(const std::string &path, const State &state);

// The state of a freshly created file.
State initialState();

} // namespace qvgio::sim
