#include "core/rotating_log.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace tankgate {

namespace {

constexpr double kDay = 86400;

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

}  // namespace

Rotation::Rotation(std::string_view unitCode, long long interval) : interval_(interval) {
    const std::string u = upper(unitCode);
    if (u == "S") unit_ = Unit::Seconds;
    else if (u == "M") unit_ = Unit::Minutes;
    else if (u == "H") unit_ = Unit::Hours;
    else if (u == "D") unit_ = Unit::Days;
    else if (u == "MIDNIGHT") unit_ = Unit::Midnight;
    else if (u.size() == 2 && u[0] == 'W' && u[1] >= '0' && u[1] <= '6') {
        unit_ = Unit::Weekday;
        weekday_ = u[1] - '0';
    } else {
        throw std::invalid_argument("invalid rolling unit for the log: " + std::string(unitCode));
    }
    if (interval < 1) throw std::invalid_argument("invalid rolling interval for the log: " + std::to_string(interval));
}

double Rotation::periodEnd(double start) const {
    switch (unit_) {
        case Unit::Seconds: return start + static_cast<double>(interval_);
        case Unit::Minutes: return start + 60.0 * static_cast<double>(interval_);
        case Unit::Hours: return start + 3600.0 * static_cast<double>(interval_);
        case Unit::Days: return start + kDay * static_cast<double>(interval_);
        case Unit::Midnight:
        case Unit::Weekday: {
            // The next local midnight; for a weekday, the next midnight that begins that day.
            std::tm tm = localTm(start);
            const int weekdayMondayFirst = (tm.tm_wday + 6) % 7;
            tm.tm_hour = 0;
            tm.tm_min = 0;
            tm.tm_sec = 0;
            // A period of `interval` days (or weeks) ends at a midnight.
            const int more = static_cast<int>(interval_ - 1);
            if (unit_ == Unit::Weekday) {
                int wait = (weekday_ - weekdayMondayFirst + 7) % 7;
                tm.tm_mday += (wait == 0 ? 7 : wait) + 7 * more;
            } else {
                tm.tm_mday += 1 + more;
            }
            tm.tm_isdst = -1;
            return static_cast<double>(std::mktime(&tm));
        }
    }
    return start + kDay;
}

RotatingLog::RotatingLog(std::string path, Rotation rotation, Style style, const Clock& clock)
    : path_(std::move(path)), rotation_(rotation), style_(style), clock_(clock) {
    struct stat st {};
    const double start = ::stat(path_.c_str(), &st) == 0 ? static_cast<double>(st.st_mtime) : clock_.now();
    periodStart_ = start;
    periodEnd_ = rotation_.periodEnd(start);
    openLocked();
}

RotatingLog::~RotatingLog() {
    if (file_) std::fclose(file_);
}

void RotatingLog::openLocked() {
    if (!file_) file_ = std::fopen(path_.c_str(), "a");
}

void RotatingLog::rotateLocked(double now) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // Named after the local date of the period's start; a period that ends at a midnight began
    // `interval` days (or weeks) of the calendar before it.
    std::tm tm = localTm(periodStart_);
    if (rotation_.unit() == Rotation::Unit::Midnight || rotation_.unit() == Rotation::Unit::Weekday) {
        const int days = rotation_.unit() == Rotation::Unit::Weekday ? 7 : 1;
        tm = localTm(periodEnd_);
        tm.tm_mday -= days * static_cast<int>(rotation_.interval());
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        std::mktime(&tm);
    }
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &tm);
    std::rename(path_.c_str(), (path_ + "." + date).c_str());  // replaces a file of that name
    periodStart_ = now;
    periodEnd_ = rotation_.periodEnd(now);
    while (periodEnd_ <= now) periodEnd_ = rotation_.periodEnd(periodEnd_);
    openLocked();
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
        if (now >= periodEnd_) rotateLocked(now);
        openLocked();
        if (!file_) return;
        const std::string line = formatLine(now, message);
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    } catch (...) {
        // A log that cannot be written stays silent.
    }
}

}  // namespace tankgate
