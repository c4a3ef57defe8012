#include "core/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <utility>
#include <vector>

#include "core/file_writes.h"

namespace tankgate {

namespace {

constexpr long long kDay = 86400;

std::tm localTm(double t) {
    std::time_t s = static_cast<std::time_t>(std::floor(t));
    std::tm tm{};
    localtime_r(&s, &tm);
    return tm;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The suffixes a rotation gives: eight digits of a date, or date and time as 8 + "_" + 6 digits.
bool isRotationSuffix(std::string_view s) {
    if (s.size() == 8) return allDigits(s);
    return s.size() == 15 && s[8] == '_' && allDigits(s.substr(0, 8)) && allDigits(s.substr(9));
}

}  // namespace

Rotation::Rotation(std::string_view unitCode, long long interval, long long keepDays, SourceLocation where)
    : interval_(interval), keepDays_(keepDays) {
    const std::string u = upper(unitCode);
    long long unitSeconds = 0;  // for the units counted in seconds
    long long unitDays = 1;     // for the units that roll at midnight
    if (u == "S") {
        unit_ = Unit::Seconds;
        unitSeconds = 1;
    } else if (u == "M") {
        unit_ = Unit::Minutes;
        unitSeconds = 60;
    } else if (u == "H") {
        unit_ = Unit::Hours;
        unitSeconds = 3600;
    } else if (u == "D") {
        unit_ = Unit::Days;
        unitSeconds = kDay;
    } else if (u == "MIDNIGHT") {
        unit_ = Unit::Midnight;
    } else if (u.size() == 2 && u[0] == 'W' && u[1] >= '0' && u[1] <= '6') {
        unit_ = Unit::Weekday;
        weekday_ = u[1] - '0';
        unitDays = 7;
    } else {
        throw RotationError("invalid rolling unit for the log: " + std::string(unitCode), where);
    }
    if (interval < 1) throw RotationError("invalid rolling interval for the log: " + std::to_string(interval), where);
    // Compared by division, so that no product can overflow.
    const bool tooLong = unitSeconds > 0 ? interval > kMaxPeriodDays * kDay / unitSeconds
                                         : interval > kMaxPeriodDays / unitDays;
    if (tooLong)
        throw RotationError("rolling interval " + std::to_string(interval) + " of unit " + std::string(unitCode) +
                            " makes a log period longer than 100 years",
                            where);
    if (keepDays < 0) throw RotationError("days to keep rotated logs must be 0 or more: " + std::to_string(keepDays), where);
}

double Rotation::periodEnd(double start) const {
    double end = start;
    switch (unit_) {
        case Unit::Seconds: end = start + static_cast<double>(interval_); break;
        case Unit::Minutes: end = start + static_cast<double>(60 * interval_); break;
        case Unit::Hours: end = start + static_cast<double>(3600 * interval_); break;
        case Unit::Days: end = start + static_cast<double>(kDay * interval_); break;
        case Unit::Midnight:
        case Unit::Weekday: {
            // The next local midnight; for a weekday, the next midnight that begins that day.
            std::tm tm = localTm(start);
            const int weekdayMondayFirst = (tm.tm_wday + 6) % 7;
            tm.tm_hour = 0;
            tm.tm_min = 0;
            tm.tm_sec = 0;
            // A period of `interval` days (or weeks) ends at a midnight; the interval is bounded
            // to 100 years, so the day count fits tm_mday.
            const long long more = interval_ - 1;
            long long days;
            if (unit_ == Unit::Weekday) {
                const int wait = (weekday_ - weekdayMondayFirst + 7) % 7;
                days = (wait == 0 ? 7 : wait) + 7 * more;
            } else {
                days = 1 + more;
            }
            tm.tm_mday += static_cast<int>(days);
            tm.tm_isdst = -1;
            end = static_cast<double>(std::mktime(&tm));
            break;
        }
    }
    // A clock or calendar that cannot say (mktime failing) still ends the period a day later.
    return end > start ? end : start + kDay;
}

RotatingLog::RotatingLog(std::string path, Rotation rotation, Style style, const Clock& clock, LogBounds bounds,
                         TroubleNote trouble)
    : path_(std::move(path)), rotation_(rotation), style_(style), clock_(clock), bounds_(bounds),
      trouble_(std::move(trouble)) {
    struct stat st {};
    const double now = clock_.now();
    const double mono = clock_.monotonic();
    const bool existed = ::stat(path_.c_str(), &st) == 0;
    const double start = existed ? static_cast<double>(st.st_mtime) : now;
    periodStart_ = start;
    periodEnd_ = rotation_.periodEnd(start);
    monoPeriodEnd_ = mono + std::max(0.0, periodEnd_ - now);
    // An existing log was last written by a clock that was right then: a clock that is much
    // further ahead now has jumped or the gateway was off; either way, the deletion of old files
    // starts from no more than two days after that last entry.
    openedWall_ = existed ? std::min(now, start + 2.0 * kDay) : now;
    openedMono_ = mono;
    openLocked();
}

double RotatingLog::trustedNowLocked(double now) const {
    return std::min(now, openedWall_ + (clock_.monotonic() - openedMono_));
}

RotatingLog::~RotatingLog() { closeLocked(); }

void RotatingLog::openLocked() {
    if (fd_ >= 0) return;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kSiteFileMode);
    if (fd_ < 0) troubleLocked(errno);
    // A file made here (at the first start, after a rotation's rename) keeps its name through a
    // power cut.
    if (fd_ >= 0) syncFolderOf(path_);
    struct stat st {};
    size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void RotatingLog::troubleLocked(int err) noexcept {
    if (troubled_) return;
    troubled_ = true;
    try {
        const std::string line = "the log " + path_ + " cannot be written (" + std::strerror(err) +
                                 "): its lines are lost until it can be written again";
        if (trouble_) trouble_(line);
        else std::fprintf(stderr, "tankgate: %s\n", line.c_str());
    } catch (...) {
    }
}

void RotatingLog::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string RotatingLog::rotatedNameLocked() const {
    std::tm tm = localTm(periodStart_);
    const char* form = "%Y%m%d";
    switch (rotation_.unit()) {
        case Rotation::Unit::Seconds:
        case Rotation::Unit::Minutes:
        case Rotation::Unit::Hours:
            // Several periods fall on one day: the time keeps each of them.
            form = "%Y%m%d_%H%M%S";
            break;
        case Rotation::Unit::Days: break;
        case Rotation::Unit::Midnight:
        case Rotation::Unit::Weekday: {
            // A period that ends at a midnight began `interval` days (or weeks) of the calendar
            // before it.
            const long long days = (rotation_.unit() == Rotation::Unit::Weekday ? 7 : 1) * rotation_.interval();
            tm = localTm(periodEnd_);
            tm.tm_mday -= static_cast<int>(days);
            tm.tm_hour = 12;
            tm.tm_isdst = -1;
            std::mktime(&tm);
            break;
        }
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, form, &tm);
    return path_ + "." + stamp;
}

void RotatingLog::rotateLocked(double now) {
    closeLocked();
    std::rename(path_.c_str(), rotatedNameLocked().c_str());  // replaces a file of that name
    periodStart_ = now;
    periodEnd_ = rotation_.periodEnd(now);
    monoPeriodEnd_ = clock_.monotonic() + (periodEnd_ - now);
    if (rotation_.keepDays() > 0) deleteExpiredLocked(trustedNowLocked(now));
    deleteSurplusLocked();
    openLocked();
}

// A file that reached its size bound: moved aside under the date and time of this moment; the
// period goes on.
void RotatingLog::rotateForSizeLocked(double now) {
    closeLocked();
    std::tm tm = localTm(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    std::rename(path_.c_str(), (path_ + "." + stamp).c_str());
    deleteSurplusLocked();
    openLocked();
}

namespace {

// The rotated files of the log at `path` (names a rotation of it gives, regular files only):
// (modification time, path).
std::vector<std::pair<long long, std::string>> rotatedFiles(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path self(path);
    const std::string prefix = self.filename().string() + ".";
    const fs::path folder = self.has_parent_path() ? self.parent_path() : fs::path(".");
    std::vector<std::pair<long long, std::string>> rotated;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!isRotationSuffix(std::string_view(name).substr(prefix.size()))) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        rotated.emplace_back(static_cast<long long>(st.st_mtime), it->path().string());
    }
    return rotated;
}

}  // namespace

// Only the newest keepFiles rotated files of this log stay.
void RotatingLog::deleteSurplusLocked() {
    if (bounds_.keepFiles <= 0) return;
    auto rotated = rotatedFiles(path_);
    if (rotated.size() <= static_cast<std::size_t>(bounds_.keepFiles)) return;
    std::sort(rotated.begin(), rotated.end());  // oldest first; the names order a tie
    for (std::size_t i = 0; i + static_cast<std::size_t>(bounds_.keepFiles) < rotated.size(); ++i)
        ::unlink(rotated[i].second.c_str());
}

// Rotated files of this log whose last entry is older than the days to keep. Only names that a
// rotation of this log gives are looked at.
void RotatingLog::deleteExpiredLocked(double now) {
    const double oldest = now - static_cast<double>(rotation_.keepDays()) * static_cast<double>(kDay);
    for (const auto& [mtime, file] : rotatedFiles(path_)) {
        if (static_cast<double>(mtime) < oldest) ::unlink(file.c_str());
    }
}

std::string RotatingLog::formatLine(double now, std::string_view message) const {
    std::tm tm = localTm(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line(stamp);
    if (style_ == Style::Data) {
        int ms = static_cast<int>((now - std::floor(now)) * 1000.0);
        if (ms > 999) ms = 999;
        char frac[16];
        std::snprintf(frac, sizeof frac, ",%03d", ms);
        line += frac;
        line += " ==== ";
    } else {
        line += " - ";
    }
    line.append(message);
    line += '\n';
    return line;
}

void RotatingLog::write(std::string_view message) noexcept {
    try {
        std::lock_guard<std::mutex> lock(m_);
        const double now = clock_.now();
        if (now >= periodEnd_ || clock_.monotonic() >= monoPeriodEnd_) rotateLocked(now);
        openLocked();
        if (fd_ < 0) return;
        const std::string line = formatLine(now, message);
        if (bounds_.maxBytes > 0 && size_ > 0 && size_ + static_cast<long long>(line.size()) > bounds_.maxBytes) {
            rotateForSizeLocked(now);
            if (fd_ < 0) return;
        }
        if (appendWhole(fd_, line)) {
            size_ += static_cast<long long>(line.size());
            troubled_ = false;
        } else {
            troubleLocked(errno);
        }
    } catch (...) {
    }
}

}  // namespace tankgate
