// DBSqlHandle::getDownConfig: the next open configuration entry of a gauge, packed into the bytes
// that the serial reader hands the gauge in its answer to a real-time report.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/number_text.h"
#include "storage/config_entry.h"
#include "storage/db_sql_handle.h"

namespace tankgate {

namespace {

std::string trimmed(std::string_view s) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return std::string(s.substr(first, last - first + 1));
}

// Thrown for a value that does not fit its packing; becomes the three failure lines.
class PackError : public Error<std::invalid_argument> {
public:
    using Error::Error;
};

void appendBig(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

long long wholeNumber(std::string_view text) {
    auto v = parseInt(text);
    if (!v) throw PackError("not a whole number: '" + std::string(text) + "'");
    return *v;
}

void appendUnsigned(Bytes& out, std::string_view text, int bytes) {
    const long long v = wholeNumber(text);
    const long long max = bytes == 4 ? 0xFFFFFFFFLL : (1LL << (8 * bytes)) - 1;
    if (v < 0 || v > max)
        throw PackError(std::to_string(v) + " does not fit " + std::to_string(8 * bytes) + " unsigned bits");
    appendBig(out, static_cast<std::uint64_t>(v), bytes);
}

void appendSigned16(Bytes& out, std::string_view text) {
    const long long v = wholeNumber(text);
    if (v < -32768 || v > 32767) throw PackError(std::to_string(v) + " does not fit 16 signed bits");
    appendBig(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
}

void appendFloat(Bytes& out, std::string_view text) {
    auto d = parseDouble(text);
    if (!d || !std::isfinite(*d)) throw PackError("not a number: '" + std::string(text) + "'");
    const float f = static_cast<float>(*d);
    if (!std::isfinite(f)) throw PackError(std::string(text) + " does not fit a 32-bit float");
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof f);
    std::memcpy(&bits, &f, sizeof bits);
    appendBig(out, bits, 4);
}

std::vector<std::string_view> parts(std::string_view value, std::size_t expected) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto comma = value.find(',', start);
        out.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (out.size() != expected)
        throw PackError("'" + std::string(value) + "' has " + std::to_string(out.size()) + " parts, expected " +
                        std::to_string(expected));
    return out;
}

enum class Kind { U8, U16, S16, F32 };

void appendAll(Bytes& out, std::string_view value, std::size_t count, Kind kind) {
    for (std::string_view p : parts(value, count)) {
        switch (kind) {
            case Kind::U8: appendUnsigned(out, p, 1); break;
            case Kind::U16: appendUnsigned(out, p, 2); break;
            case Kind::S16: appendSigned16(out, p); break;
            case Kind::F32: appendFloat(out, p); break;
        }
    }
}

// The value bytes after the header; the first rule that applies decides.
void appendValue(Bytes& out, const std::string& uri, const std::string& packCode, const std::string& value) {
    if (packCode == "B") return appendUnsigned(out, value, 1);
    if (packCode == "H") return appendUnsigned(out, value, 2);
    if (packCode == "I") return appendUnsigned(out, value, 4);
    if (packCode == "f") return appendFloat(out, value);
    if (uri == "c1") return appendAll(out, value, 3, Kind::F32);
    if (uri == "d3") return appendAll(out, value, 5, Kind::F32);
    if (uri == "i0" || uri == "i1" || uri == "k1") {
        out.insert(out.end(), value.begin(), value.end());
        return;
    }
    if (uri == "l6") return appendAll(out, value, 2, Kind::U8);
    if (uri == "p2" || uri == "p10") return appendAll(out, value, 3, Kind::U16);
    if (uri == "p4" || uri == "p13") return appendAll(out, value, 2, Kind::F32);
    if (uri == "t2") return appendAll(out, value, 4, Kind::U16);
    if (uri == "t4") return appendAll(out, value, 2, Kind::S16);
    // Any other resource: the header alone.
}

// 0x40 GET, message id 0x1111, Uri-Path "00", then the device number as 4 bytes big-endian.
Bytes restartNotice(const std::string& productId) {
    if (productId.size() < 3 || productId.compare(0, 2, "20") != 0)
        throw std::invalid_argument("product id without a device number: " + productId);
    const long long device = wholeNumber(std::string_view(productId).substr(2));
    if (device < 0 || device > 0xFFFFFFFFLL) throw std::invalid_argument("device number out of range: " + productId);
    Bytes notice = {0x40, 0x01, 0x11, 0x11, 0xB2, '0', '0', 0xFF};
    appendBig(notice, static_cast<std::uint64_t>(device), 4);
    return notice;
}

}  // namespace

namespace {

// The entries in the order they are offered: the restarts first, then the rest, each by id.
std::vector<const Record*> offerOrder(const Rows& rows) {
    std::vector<const Record*> out;
    for (const Record& r : rows)
        if (r.get("col_name").toText() == "restart") out.push_back(&r);
    for (const Record& r : rows)
        if (r.get("col_name").toText() != "restart") out.push_back(&r);
    return out;
}

bool isPlainName(const std::string& uri) {
    if (uri.size() != 2 && uri.size() != 3) return false;
    for (char c : uri)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::optional<Bytes> DBSqlHandle::getDownConfig(const std::string& productId,
                                                const std::function<void(const Bytes&)>& sendRestartNotice) const {
    try {
        const ConfigEntries entries(db_);
        auto rows = entries.waitingForDelivery(productId);
        if (!rows || rows->empty()) return std::nullopt;  // a failed query is logged by DBUtil

        // An entry that can never be packed would be chosen again with every report and hold back
        // every entry behind it: it is closed as failed ("7"), logged once, and the next one is
        // tried in the same call.
        auto closeAsFailed = [&](const Record& entry) {
            return entries.closeAsFailed(entry.get("id"), wholeSeconds());
        };
        for (const Record* chosen : offerOrder(*rows)) {
            const std::string uri = chosen->get("uri").toText();
            const std::string value = trimmed(chosen->get("val").toText());
            const std::string packCode = chosen->get("pack_code").toText();

            if (!isPlainName(uri)) {
                db_.log().infoLog("getDownConfig(" + productId + ") coninfo:" + chosen->repr());
                if (!closeAsFailed(*chosen)) return std::nullopt;
                continue;
            }
            Bytes out(uri.begin(), uri.end());
            out.resize(4, 0x00);
            try {
                appendValue(out, uri, packCode, value);
            } catch (const PackError& e) {
                db_.logFailure("configuration entry " + chosen->get("id").toText() + " of " + productId +
                               " cannot be packed and is closed as failed: " + e.what() + " " + chosen->repr());
                if (!closeAsFailed(*chosen)) return std::nullopt;
                continue;
            }

            if (uri == "01") {
                // A restart is delivered once: every open restart entry of the gauge is closed now.
                const Bytes notice = restartNotice(productId);
                if (!entries.closeRestarts(productId, wholeSeconds()))
                    return std::nullopt;
                if (sendRestartNotice) {
                    try {
                        sendRestartNotice(notice);
                    } catch (const std::exception& e) {
                        db_.logFailure(e.what());  // the gauge still gets its restart
                    }
                }
            }
            return out;
        }
        return std::nullopt;  // every open entry failed and is closed
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
        return std::nullopt;
    }
}

}  // namespace tankgate
