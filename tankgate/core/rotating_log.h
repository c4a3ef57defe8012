// Timed rotating log file: whole lines under the log's own lock, rotation on the first entry after
// a period has ended, rotated files named with the period's start, old ones deleted after a
// number of days where the log asks for it.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace tankgate {

// A rotation unit or interval that the log cannot use.
class RotationError : public Error<std::invalid_argument> {
public:
    using Error::Error;
};

// The rotation period: a unit code (S, M, H, D, MIDNIGHT, W0..W6, either case) and a count, and how
// many days rotated files are kept.
class Rotation {
public:
    // The longest period a log may have: 100 years of days.
    static constexpr long long kMaxPeriodDays = 36525;
    // Rotated data logs are kept this many days where the site sets nothing else.
    static constexpr long long kDefaultKeepDays = 90;

    // Throws RotationError for an unknown unit code, a count below 1, a period longer than
    // kMaxPeriodDays, or negative keepDays. keepDays 0 keeps every rotated file.
    // The error names `where`, the statement that chose the rotation.
    Rotation(std::string_view unitCode, long long interval, long long keepDays = 0,
             SourceLocation where = SourceLocation::current());

    enum class Unit { Seconds, Minutes, Hours, Days, Midnight, Weekday };
    Unit unit() const { return unit_; }
    int weekday() const { return weekday_; }  // 0 Monday .. 6 Sunday, for Weekday
    long long interval() const { return interval_; }
    long long keepDays() const { return keepDays_; }

    // The end of the period that starts at `start` (Unix seconds); always after `start`.
    double periodEnd(double start) const;

private:
    Unit unit_;
    int weekday_ = 0;
    long long interval_;
    long long keepDays_;
};

class RotatingLog {
public:
    enum class Style {
        Data,   // 2024-03-01 08:15:02,417 ==== message
        Error,  // 2024-03-01 08:15:02 - message
    };

    // Opens (creates or appends to) `path`. Never throws for I/O trouble: a log that cannot be
    // written stays silent.
    RotatingLog(std::string path, Rotation rotation, Style style, const Clock& clock = Clock::system());
    ~RotatingLog();
    RotatingLog(const RotatingLog&) = delete;
    RotatingLog& operator=(const RotatingLog&) = delete;

    // Writes one whole line with a single append, or nothing at all (disk full, size limit).
    // Never throws.
    void write(std::string_view message) noexcept;

    const std::string& path() const { return path_; }

private:
    void openLocked();
    void closeLocked();
    void rotateLocked(double now);
    void deleteExpiredLocked(double now);
    std::string rotatedNameLocked() const;
    std::string formatLine(double now, std::string_view message) const;

    std::string path_;
    Rotation rotation_;
    Style style_;
    const Clock& clock_;
    std::mutex m_;
    int fd_ = -1;
    double periodStart_ = 0;
    double periodEnd_ = 0;
};

}  // namespace tankgate
