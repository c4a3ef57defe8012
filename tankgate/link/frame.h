// Byte-level helpers of the serial frames: response codes, big-endian fields, text decoding and
// the escaped form used in error-log notes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/record.h"

namespace tankgate::frame {

// Acknowledgement type 0x60 and the CoAP response code.
using ResponseCode = std::array<std::uint8_t, 2>;
inline constexpr ResponseCode NOT_ACCEPTABLE{0x60, 0x86};  // 4.06
inline constexpr ResponseCode CREATED{0x60, 0x41};         // 2.01
inline constexpr ResponseCode CHANGED{0x60, 0x44};         // 2.04
inline constexpr ResponseCode CONTENT{0x60, 0x45};         // 2.05

inline constexpr std::uint8_t COAP_CON = 0x40;  // version 1, confirmable, no token
inline constexpr std::uint8_t METHOD_GET = 0x01;
inline constexpr std::uint8_t METHOD_POST = 0x02;
inline constexpr std::uint8_t METHOD_PUT = 0x03;
inline constexpr std::uint8_t URI_PATH_2 = 0xB2;
inline constexpr std::uint8_t URI_PATH_3 = 0xB3;
inline constexpr std::uint8_t PAYLOAD_MARKER = 0xFF;

// Big-endian fields at `at`; the caller makes sure the bytes are there.
inline std::uint16_t u16At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}
inline std::int16_t i16At(const Bytes& b, std::size_t at) { return static_cast<std::int16_t>(u16At(b, at)); }
float f32At(const Bytes& b, std::size_t at);
double f64At(const Bytes& b, std::size_t at);

void appendU16(Bytes& out, std::uint16_t v);
void appendU32(Bytes& out, std::uint32_t v);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(const Bytes& bytes, std::size_t from = 0, std::size_t to = std::string::npos);
// The bytes decoded as UTF-8 with every ill-formed sequence dropped.
std::string decodeUtf8Dropping(const Bytes& bytes, std::size_t from = 0);

// Printable ASCII (0x20 to 0x7E) as itself, every other byte as "\x" and two lowercase hex digits.
std::string escapedForm(const Bytes& bytes);

}  // namespace tankgate::frame
