#include "link/framing.h"

#include <optional>
#include <string_view>

#include "link/frame.h"
#include "link/handlers.h"

namespace tankgate::framing {

namespace {

bool nameByte(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The payload size of a resource whose fields have a fixed size in the handler table (a text
// resource has none), whatever the method: the size belongs to the resource's layout.
std::optional<std::size_t> fixedPayloadBytes(std::string_view resource) {
    for (const auto& h : parameterHandlers()) {
        if (h.uri != resource) continue;
        for (Field f : h.fields)
            if (f == Field::Text) return std::nullopt;
        return h.bytes;
    }
    return std::nullopt;
}

// The bytes the frame at `at` has by its own rule: a report 48, a request of a fixed-size
// resource its header and fields, any other request its header and the product id (at least
// 11), a version report 20, an acknowledgement 6; 1 for bytes that start no frame.
std::size_t ownLength(const Bytes& b, std::size_t at) {
    if (const std::size_t header = requestHeaderAt(b, at)) {
        if (realtimeHeaderAt(b, at)) return REALTIME_FRAME_BYTES;
        const std::string_view resource(reinterpret_cast<const char*>(b.data() + at + 5), header - 6);
        if (const auto payload = fixedPayloadBytes(resource)) return header + *payload;
        return std::max(header + 4, MIN_REQUEST_BYTES);
    }
    const std::size_t left = b.size() - at;
    if (left >= 2 && b[at] == 'D' && b[at + 1] == '2') return VERSION_REPORT_BYTES;
    if (left >= 2 && b[at] == frame::CREATED[0] && b[at + 1] == frame::CREATED[1]) return ACK_BYTES;
    return 1;
}

bool wholeShortFrameAt(const Bytes& b, std::size_t at);

// Whether a frame may end at `at`: the end of the bytes, or another start.
bool startOrEnd(const Bytes& b, std::size_t at) {
    return at == b.size() || requestHeaderAt(b, at) > 0 || wholeShortFrameAt(b, at);
}

// A whole version report or command acknowledgement at `at`, followed by a start or the end.
bool wholeShortFrameAt(const Bytes& b, std::size_t at) {
    const std::size_t left = b.size() - at;
    if (left >= VERSION_REPORT_BYTES && b[at] == 'D' && b[at + 1] == '2')
        return startOrEnd(b, at + VERSION_REPORT_BYTES);
    if (left >= ACK_BYTES && b[at] == frame::CREATED[0] && b[at + 1] == frame::CREATED[1] &&
        b[at + 4] == frame::PAYLOAD_MARKER)
        return startOrEnd(b, at + ACK_BYTES);
    return false;
}

// Whether the bytes from `at` to the end are the beginning of a request header.
bool headerBeginsAt(const Bytes& b, std::size_t at) {
    for (std::size_t i = at; i < b.size(); ++i) {
        const std::uint8_t c = b[i];
        const std::size_t k = i - at;
        const bool fits = k == 0   ? c == frame::COAP_CON
                          : k == 1 ? c >= frame::METHOD_GET && c <= frame::METHOD_PUT
                          : k <= 3 ? true
                          : k == 4 ? c == frame::URI_PATH_2 || c == frame::URI_PATH_3
                          : k <= 6 ? nameByte(c)
                          : k == 7 ? (b[at + 4] == frame::URI_PATH_2 ? c == frame::PAYLOAD_MARKER : nameByte(c))
                                   : false;
        if (!fits) return false;
    }
    return true;
}

// The two hold rules on the rest from `at`: the start of a PUT request, the start of a real-time
// report.
bool heldForMoreBytes(const Bytes& b, std::size_t at) {
    const std::size_t left = b.size() - at;
    if (left >= 2 && left <= 8 && b[at] == frame::COAP_CON && b[at + 1] == frame::METHOD_PUT) return true;
    if (left >= 8 && left < REALTIME_FRAME_BYTES && b[at] == frame::COAP_CON && b[at + 1] == frame::METHOD_POST &&
        b[at + 4] == frame::URI_PATH_2 && b[at + 5] == 'o' && b[at + 6] == '2' && b[at + 7] == frame::PAYLOAD_MARKER)
        return true;
    return false;
}

}  // namespace

std::size_t requestHeaderAt(const Bytes& b, std::size_t at) {
    if (b.size() < at + 8) return 0;
    if (b[at] != frame::COAP_CON || b[at + 1] < frame::METHOD_GET || b[at + 1] > frame::METHOD_PUT) return 0;
    const std::size_t name = b[at + 4] == frame::URI_PATH_2 ? 2 : b[at + 4] == frame::URI_PATH_3 ? 3 : 0;
    if (name == 0 || b.size() < at + 6 + name) return 0;
    for (std::size_t i = 0; i < name; ++i)
        if (!nameByte(b[at + 5 + i])) return 0;
    return b[at + 5 + name] == frame::PAYLOAD_MARKER ? 6 + name : 0;
}

bool realtimeHeaderAt(const Bytes& b, std::size_t at) {
    return b.size() >= at + 8 && b[at] == frame::COAP_CON && b[at + 1] == frame::METHOD_POST &&
           b[at + 4] == frame::URI_PATH_2 && b[at + 5] == 'o' && b[at + 6] == '2' &&
           b[at + 7] == frame::PAYLOAD_MARKER;
}

Frames split(const Bytes& b, bool lineBusy, std::size_t maxHeld) {
    Frames out{{}, 0};
    const std::size_t n = b.size();
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t own = ownLength(b, pos);
        std::size_t end = n;
        for (std::size_t q = pos + 1; q < n; ++q) {
            if (requestHeaderAt(b, q) > 0 || (q >= pos + own && wholeShortFrameAt(b, q))) {
                end = q;
                break;
            }
        }
        if (end < n) {
            out.frames.push_back({pos, end});
            pos = end;
            continue;
        }
        // The last frame reaches the end of the bytes read.
        if (lineBusy) {
            if (n - pos <= maxHeld) break;
            // Too long to be a frame still arriving: taken now, all but a header's beginning at
            // its end, which waits for its rest.
            std::size_t keep = n;
            for (std::size_t q = n > 8 ? n - 8 : 0; q < n; ++q)
                if (q > pos && headerBeginsAt(b, q)) {
                    keep = q;
                    break;
                }
            out.frames.push_back({pos, keep});
            pos = keep;
            break;
        }
        if (heldForMoreBytes(b, pos)) break;
        out.frames.push_back({pos, n});
        pos = n;
    }
    out.heldFrom = pos;
    return out;
}

}  // namespace tankgate::framing
