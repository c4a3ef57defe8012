// The configuration store: conf/config.ini loaded once, shared by every thread, every change
// written back at once with comments and order kept.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tankgate {

// A missing section or key, a value that is not a whole number, a file that cannot be read,
// parsed or written. Raised with the place of the caller's read or write, so the error log names
// the statement that needed the value.
class ConfigError : public Error<> {
public:
    using Error::Error;
};

class ConfigStore {
public:
    struct Change {
        std::string section, key, value;
    };

    ConfigStore() = default;
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // Reads the file (UTF-8) into the store. Throws ConfigError for a file that is missing or
    // cannot be read ("cannot read PATH (OS reason)"), that is not UTF-8 text, or that cannot be
    // parsed. Removes the temporary files that a write cut short by a kill left beside the file.
    void load(const std::string& path, SourceLocation where = SourceLocation::current());
    // Reads the file as load does, changing nothing beside it: for a reader beside a running
    // gateway, whose write may be under way.
    void loadForReading(const std::string& path, SourceLocation where = SourceLocation::current());

    // Throw ConfigError for a missing section or key (getInt also for a value that is no whole number).
    std::string get(std::string_view section, std::string_view key,
                    SourceLocation where = SourceLocation::current()) const;
    long long getInt(std::string_view section, std::string_view key,
                     SourceLocation where = SourceLocation::current()) const;
    // A key that old site files may lack: `fallback` when the key is missing, ConfigError for a
    // value that is no whole number.
    long long getIntOr(std::string_view section, std::string_view key, long long fallback,
                       SourceLocation where = SourceLocation::current()) const;
    bool has(std::string_view section, std::string_view key) const;

    // Changes one value and rewrites the file, under one lock. A missing section, a key the file
    // cannot hold (not UTF-8, empty, blanks at either end, '=' or a control character in it, a
    // leading '#', ';' or '[') or a value that is not UTF-8 throws ConfigError and changes nothing; a failed write throws ConfigError with
    // the value changed in memory and the file as it was. The file keeps its mode and owner, a
    // symbolic link keeps pointing at it, and a read-only file is a failed write.
    void setAndWrite(std::string_view section, std::string_view key, std::string_view value,
                     SourceLocation where = SourceLocation::current());
    void setAndWrite(std::string_view section, std::string_view key, long long value,
                     SourceLocation where = SourceLocation::current());
    // Several changes and one rewrite, under one lock.
    void setAndWrite(const std::vector<Change>& changes, SourceLocation where = SourceLocation::current());

    // The path the store was loaded from and writes to.
    std::string path() const;

private:
    void read(const std::string& path, bool tidy, SourceLocation where);

    struct Line {
        enum class Kind { Other, Section, Key } kind = Kind::Other;
        std::string text;     // the line as read
        std::string section;  // for Section and Key
        std::string key;      // for Key
        std::string value;    // for Key, as stored (quotes and blanks removed)
    };

    void checkLocked(std::string_view section, std::string_view key, std::string_view value,
                     SourceLocation where) const;
    void setLocked(std::string_view section, std::string_view key, std::string_view value);
    void writeLocked(SourceLocation where) const;
    const Line* findLocked(std::string_view section, std::string_view key) const;
    bool hasSectionLocked(std::string_view section) const;

    mutable std::mutex m_;
    std::string path_;
    std::vector<Line> lines_;
};

// The value as it is written to the file: control characters removed, and in double quotes
// whenever reading the bare text back would give another value (empty, a comma, blanks at
// either end, a surrounding pair of quotes); otherwise as it is.
std::string configFileValue(std::string_view value);

}  // namespace tankgate
