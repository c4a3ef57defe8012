// The configuration store: conf/config.ini loaded once, shared by every thread, every change
// written back at once with comments and order kept.
#pragma once

#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tankgate {

// A missing section or key, a value that is not a whole number, a file that cannot be read,
// parsed or written.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConfigStore {
public:
    struct Change {
        std::string section, key, value;
    };

    ConfigStore() = default;
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // Reads the file (UTF-8) into the store. A missing file reads as an empty store; a file that
    // cannot be parsed throws ConfigError.
    void load(const std::string& path);

    // Throw ConfigError for a missing section or key (getInt also for a value that is no whole number).
    std::string get(std::string_view section, std::string_view key) const;
    long long getInt(std::string_view section, std::string_view key) const;
    bool has(std::string_view section, std::string_view key) const;

    // Changes one value and rewrites the file, under one lock. A missing section throws
    // ConfigError and changes nothing; a failed write throws ConfigError with the value changed
    // in memory and the file as it was.
    void setAndWrite(std::string_view section, std::string_view key, std::string_view value);
    void setAndWrite(std::string_view section, std::string_view key, long long value);
    // Several changes and one rewrite, under one lock.
    void setAndWrite(const std::vector<Change>& changes);

    // The path the store was loaded from and writes to.
    std::string path() const;

private:
    struct Line {
        enum class Kind { Other, Section, Key } kind = Kind::Other;
        std::string text;     // the line as read, for Other and Section
        std::string section;  // for Section and Key
        std::string key;      // for Key
        std::string value;    // for Key, as stored (quotes and blanks removed)
    };

    void setLocked(std::string_view section, std::string_view key, std::string_view value);
    void writeLocked() const;
    const Line* findLocked(std::string_view section, std::string_view key) const;
    bool hasSectionLocked(std::string_view section) const;

    mutable std::mutex m_;
    std::string path_;
    std::vector<Line> lines_;
};

// The value as it is written to the file: control characters removed, a value with a comma in
// double quotes, an empty value as "".
std::string configFileValue(std::string_view value);

}  // namespace tankgate
