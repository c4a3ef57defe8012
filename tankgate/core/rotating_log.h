// Timed rotating log file: whole lines under the log's own lock, rotation on the first entry after
// a period has ended, rotated files named with the period's start, old ones deleted after a
// number of days where the log asks for it.
#pragma once

#include <functional>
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

// How large a log may grow: a file that reaches maxBytes is rotated at once (named with the
// date and time of that moment), and only the newest keepFiles rotated files are kept. 0 is no
// bound.
struct LogBounds {
    long long maxBytes = 0;
    int keepFiles = 0;
};

// Rotation and the deletion of old files follow the wall clock, bounded by the monotonic one: a
// period also ends once its length has passed in real time (a wall clock that jumped ahead and
// came back does not hold a log open until the jump's date), and files are deleted only by a
// time that has really passed since the log was opened (a jump ahead deletes nothing).
class RotatingLog {
public:
    enum class Style {
        Data,   // 2024-03-01 08:15:02,417 ==== message
        Error,  // 2024-03-01 08:15:02 - message
    };

    // Where a log that cannot be written says so: one line naming the file and the reason.
    using TroubleNote = std::function<void(const std::string& line)>;

    // Opens (creates or appends to) `path`, a new file with kSiteFileMode (core/file_writes.h).
    // Never throws for I/O trouble: a log that cannot be opened or written says so once through
    // `trouble` (standard error when none is given), and again only after it has been written
    // since.
    RotatingLog(std::string path, Rotation rotation, Style style, const Clock& clock = Clock::system(),
                LogBounds bounds = {}, TroubleNote trouble = {});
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
    void rotateForSizeLocked(double now);
    void deleteExpiredLocked(double now);
    void deleteSurplusLocked();
    std::string rotatedNameLocked() const;
    // The wall time as far as it is trusted: no further from the open than real time has gone.
    double trustedNowLocked(double now) const;
    std::string formatLine(double now, std::string_view message) const;
    // The one note of a failure to open or write the file (`err`: errno), once per episode.
    void troubleLocked(int err) noexcept;

    std::string path_;
    Rotation rotation_;
    Style style_;
    const Clock& clock_;
    std::mutex m_;
    int fd_ = -1;
    double periodStart_ = 0;
    double periodEnd_ = 0;
    double monoPeriodEnd_ = 0;  // the period's end on the monotonic clock
    LogBounds bounds_;
    long long size_ = 0;        // bytes in the current file
    double openedWall_ = 0;     // wall and monotonic time when the log was opened
    double openedMono_ = 0;
    TroubleNote trouble_;
    bool troubled_ = false;     // the trouble was told and the file not written since
};

}  // namespace tankgate
