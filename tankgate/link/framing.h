// Where the frames lie in bytes read from the serial line.
//
// A frame starts where a complete request header stands: 0x40, GET, POST or PUT, a message id,
// Uri-Path 0xB2 or 0xB3 with a name of 2 or 3 letters and digits, and the payload marker 0xFF.
// Such a header cuts the bytes in front of it off as a frame of their own wherever it is, also
// inside the fixed length of a report whose rest never came (a torn frame), so that one damaged or
// refused frame never costs the ones behind it. A version report ("D2" and 18 bytes) and a
// command acknowledgement (0x60 0x41, message id, 0xFF, result byte) start a frame only where they
// are whole and followed by another start or the end of the bytes, and never inside the fixed
// length of the frame in front. A lone byte, or any part of a header short of the marker, starts
// nothing: a report whose payload ends in 0x40, "D" or 0x60 stays one frame.
//
// The bytes from the last start on reach the end of what was read. While the line is still
// delivering they are held for the next pass (up to a bound: longer is no frame still arriving);
// once it is quiet they are a frame, unless the two hold rules keep them (the start of a PUT of
// 2 to 8 bytes, the start of a real-time report of 8 to 47 bytes).
#pragma once

#include <cstddef>
#include <vector>

#include "core/record.h"

namespace tankgate::framing {

inline constexpr std::size_t REALTIME_FRAME_BYTES = 48;        // as the concentrator delivers it
inline constexpr std::size_t TIMED_REALTIME_FRAME_BYTES = 52;  // with the 4 time bytes
inline constexpr std::size_t VERSION_REPORT_BYTES = 20;
inline constexpr std::size_t ACK_BYTES = 6;
inline constexpr std::size_t MIN_REQUEST_BYTES = 11;  // a request has more than 10 bytes

// The length (8 or 9) of a complete request header at `at`, 0 when none stands there.
std::size_t requestHeaderAt(const Bytes& b, std::size_t at);

// Whether the bytes from `at` on are a real-time report's header with its payload marker.
bool realtimeHeaderAt(const Bytes& b, std::size_t at);

struct Span {
    std::size_t begin;
    std::size_t end;
};

struct Frames {
    std::vector<Span> frames;  // in order, each to be taken as one frame
    std::size_t heldFrom;      // the bytes from here on wait for the next pass
};

// The frames of `b`. `lineBusy`: more bytes are arriving behind these. `maxHeld`: the longest rest
// held while the line is busy.
Frames split(const Bytes& b, bool lineBusy, std::size_t maxHeld);

}  // namespace tankgate::framing
