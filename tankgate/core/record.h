// Records: the small ordered name-to-value mappings that cross the queues and reach the database
// writes, and the row mappings that queries return.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tankgate {

using Bytes = std::vector<std::uint8_t>;

// One value: null, whole number, double, text or raw bytes.
class Value {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(unsigned long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(Bytes v) : v_(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isDouble() const { return std::holds_alternative<double>(v_); }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }
    bool isBytes() const { return std::holds_alternative<Bytes>(v_); }

    // Accessors; they throw std::bad_variant_access on the wrong kind.
    std::int64_t asInt() const { return std::get<std::int64_t>(v_); }
    double asDouble() const { return isInt() ? static_cast<double>(asInt()) : std::get<double>(v_); }
    const std::string& asText() const { return std::get<std::string>(v_); }
    const Bytes& asBytes() const { return std::get<Bytes>(v_); }

    // The value as text: numbers in their shortest form (doubles as number text), bytes as
    // lowercase hexadecimal, null as the empty text.
    std::string toText() const;
    // A readable form for logs: texts quoted, null as None.
    std::string repr() const;

    const Storage& storage() const { return v_; }
    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    Storage v_;
};

// Ordered mapping from name to value. Keeps insertion order; setting an existing name replaces
// its value in place. Records hold a few dozen entries at most, so lookup is linear.
class Record {
public:
    using Entry = std::pair<std::string, Value>;

    Record() = default;
    Record(std::initializer_list<Entry> entries);

    bool has(std::string_view key) const { return find(key) != nullptr; }
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // The value of `key`, or a null value when absent.
    const Value& get(std::string_view key) const;
    void set(std::string_view key, Value v);
    bool erase(std::string_view key);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    std::string repr() const;
    bool operator==(const Record& o) const { return entries_ == o.entries_; }

private:
    std::vector<Entry> entries_;
};

using Rows = std::vector<Record>;

std::string toHex(const Bytes& bytes);
std::optional<Bytes> fromHex(std::string_view hex);

}  // namespace tankgate
