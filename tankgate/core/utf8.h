// UTF-8 checks for texts that come from peers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tankgate {

// The length of the well-formed UTF-8 sequence that starts at `at` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is ill-formed or cut off.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; the caller checks).
void appendUtf8(std::string& out, char32_t cp);

// The text with every ill-formed byte dropped.
std::string decodeUtf8Dropping(std::string_view text);

}  // namespace tankgate
