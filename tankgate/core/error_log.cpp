#include "core/error_log.h"

#include <cmath>
#include <string>

#include "core/error.h"

namespace tankgate {

std::string_view sourceFileName(const char* path) {
    std::string_view p(path);
    auto slash = p.find_last_of("/\\");
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string boundedText(std::string_view text, std::size_t limit, std::size_t keep) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = std::min(keep, text.size());
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    out += "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
    return out;
}

ErrorLog::ErrorLog(std::string path, const Clock& clock)
    : clock_(clock),
      log_(std::move(path), Rotation("D", 60), RotatingLog::Style::Error, clock, LogBounds{kMaxFileBytes, kKeepFiles}) {}

ErrorLog::~ErrorLog() {
    try {
        std::lock_guard<std::mutex> lock(m_);
        closeEndedLocked(clock_.monotonic(), true);
    } catch (...) {
    }
}

void ErrorLog::closeEndedEpisodes() noexcept {
    try {
        std::lock_guard<std::mutex> lock(m_);
        if (!episodes_.empty()) closeEndedLocked(clock_.monotonic(), false);
    } catch (...) {
    }
}

void ErrorLog::closeEndedLocked(double mono, bool all) {
    for (auto it = episodes_.begin(); it != episodes_.end();) {
        Episode& e = it->second;
        if (!all && mono - e.last < kQuiet) {
            ++it;
            continue;
        }
        if (e.leftOut > 0) {
            const long long seconds = std::llround(std::max(0.0, e.last - e.first));
            log_.write(std::to_string(e.leftOut) + " more line" + (e.leftOut == 1 ? "" : "s") + " of " + it->first +
                       " left out in " + std::to_string(seconds) + " s; the last: " +
                       boundedText(e.lastLeftOut, kQuoteBytes, kQuoteBytes));
        }
        it = episodes_.erase(it);
    }
}

void ErrorLog::write(std::string_view line) {
    std::lock_guard<std::mutex> lock(m_);
    if (!episodes_.empty()) closeEndedLocked(clock_.monotonic(), false);
    log_.write(line);
}

bool ErrorLog::admitLocked(const SourceLocation& where, std::string_view line, std::string_view kind) {
    const double mono = clock_.monotonic();
    closeEndedLocked(mono, false);
    std::string key(sourceFileName(where.file_name()));
    key += ":" + std::to_string(where.line());
    auto leaveOut = [&](Episode& e) {
        ++e.leftOut;
        e.lastLeftOut.assign(line.substr(0, std::min(line.size(), kMaxMessageBytes)));
        return false;
    };
    auto begin = [&](Episode& e) {
        if (e.written == 0 && e.leftOut == 0) e.first = mono;
        e.last = mono;
    };
    Episode* place = nullptr;
    if (!kind.empty()) {
        // The place's episode spans those of its kinds and bounds their lines together.
        place = &episodes_[key];
        begin(*place);
        key += " (";
        key += boundedText(kind, kQuoteBytes, kQuoteBytes);
        key += ")";
        if (place->written >= kVerbatimKinds && episodes_.find(key) == episodes_.end()) return leaveOut(*place);
    }
    Episode& e = episodes_[key];
    begin(e);
    if (e.written < kVerbatim) {
        ++e.written;
        if (place) ++place->written;
        return true;
    }
    return leaveOut(e);
}

void ErrorLog::errorLog(std::string_view failure, SourceLocation where) noexcept {
    try {
        std::string line(sourceFileName(where.file_name()));
        line += " [line:";
        line += std::to_string(where.line());
        line += "] - ";
        line += boundedText(failure, kMaxMessageBytes, kQuoteBytes);
        write(line);
    } catch (...) {
    }
}

void ErrorLog::errorLog(const std::exception& failure, SourceLocation where) noexcept {
    if (const auto* site = dynamic_cast<const ErrorSite*>(&failure)) where = site->where();
    errorLog(std::string_view(failure.what()), where);
}

void ErrorLog::boundedErrorLog(const std::exception& failure, SourceLocation where) noexcept {
    try {
        if (const auto* site = dynamic_cast<const ErrorSite*>(&failure)) where = site->where();
        std::string line(sourceFileName(where.file_name()));
        line += " [line:";
        line += std::to_string(where.line());
        line += "] - ";
        line += boundedText(failure.what(), kMaxMessageBytes, kQuoteBytes);
        std::lock_guard<std::mutex> lock(m_);
        if (admitLocked(where, line)) log_.write(line);
    } catch (...) {
    }
}

void ErrorLog::infoLog(std::string_view text) noexcept {
    try {
        write(boundedText(text, kMaxMessageBytes, kQuoteBytes));
    } catch (...) {
    }
}

void ErrorLog::boundedNote(std::string_view text, SourceLocation where) noexcept {
    try {
        const std::string line = boundedText(text, kMaxMessageBytes, kQuoteBytes);
        std::lock_guard<std::mutex> lock(m_);
        if (admitLocked(where, line)) log_.write(line);
    } catch (...) {
    }
}

void ErrorLog::boundedNote(std::string_view text, std::string_view kind, SourceLocation where) noexcept {
    try {
        const std::string line = boundedText(text, kMaxMessageBytes, kQuoteBytes);
        std::lock_guard<std::mutex> lock(m_);
        if (admitLocked(where, line, kind)) log_.write(line);
    } catch (...) {
    }
}

void ErrorLog::failureLines(std::string_view message, SourceLocation where) noexcept {
    try {
        const std::string line = boundedText(message, kMaxMessageBytes, kQuoteBytes);
        std::lock_guard<std::mutex> lock(m_);
        if (!episodes_.empty()) closeEndedLocked(clock_.monotonic(), false);
        log_.write(line);
        log_.write(sourceFileName(where.file_name()));
        log_.write(std::to_string(where.line()));
    } catch (...) {
    }
}

}  // namespace tankgate
