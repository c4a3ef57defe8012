#include "core/record.h"

#include "core/number_text.h"

namespace tankgate {

namespace {
const Value kNull;
}

std::string Value::toText() const {
    struct V {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(std::int64_t v) const { return intText(v); }
        std::string operator()(double v) const { return numberText(v); }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const Bytes& v) const { return toHex(v); }
    };
    return std::visit(V{}, v_);
}

std::string Value::repr() const {
    if (isNull()) return "None";
    if (isText()) return "'" + asText() + "'";
    if (isBytes()) return "b'" + toHex(asBytes()) + "'";
    return toText();
}

Record::Record(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
}

const Value* Record::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

Value* Record::find(std::string_view key) {
    for (auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

const Value& Record::get(std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : kNull;
}

void Record::set(std::string_view key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(v));
}

bool Record::erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::string Record::repr() const {
    std::string s = "{";
    bool first = true;
    for (const auto& [k, v] : entries_) {
        if (!first) s += ", ";
        first = false;
        s += "'" + k + "': " + v.repr();
    }
    return s + "}";
}

std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}

std::optional<Bytes> fromHex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace tankgate
