// Timed rotating log file: whole lines under the log's own lock, rotation on the first entry after
// a period has ended, rotated files named with the period's start date and never deleted.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tankgate {

// The rotation period: a unit code (S, M, H, D, MIDNIGHT, W0..W6, either case) and a count.
class Rotation {
public:
    // Throws std::invalid_argument for an unknown unit code or a count below 1.
    Rotation(std::string_view unitCode, long long interval);

    enum class Unit { Seconds, Minutes, Hours, Days, Midnight, Weekday };
    Unit unit() const { return unit_; }
    int weekday() const { return weekday_; }  // 0 Monday .. 6 Sunday, for Weekday
    long long interval() const { return interval_; }

    // The end of the period that starts at `start` (Unix seconds).
    double periodEnd(double start) const;

private:
    Unit unit_;
    int weekday_ = 0;
    long long interval_;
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

    // Writes one whole line. Never throws.
    void write(std::string_view message) noexcept;

    const std::string& path() const { return path_; }

private:
    void openLocked();
    void rotateLocked(double now);
    std::string formatLine(double now, std::string_view message) const;

    std::string path_;
    Rotation rotation_;
    Style style_;
    const Clock& clock_;
    std::mutex m_;
    std::FILE* file_ = nullptr;
    double periodStart_ = 0;
    double periodEnd_ = 0;
};

}  // namespace tankgate
