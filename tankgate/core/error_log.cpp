#include "core/error_log.h"

#include <string>

#include "core/error.h"

namespace tankgate {

std::string_view sourceFileName(const char* path) {
    std::string_view p(path);
    auto slash = p.find_last_of("/\\");
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

ErrorLog::ErrorLog(std::string path, const Clock& clock)
    : log_(std::move(path), Rotation("D", 60), RotatingLog::Style::Error, clock) {}

void ErrorLog::errorLog(std::string_view failure, SourceLocation where) noexcept {
    try {
        std::string line(sourceFileName(where.file_name()));
        line += " [line:";
        line += std::to_string(where.line());
        line += "] - ";
        line.append(failure);
        log_.write(line);
    } catch (...) {
    }
}

void ErrorLog::errorLog(const std::exception& failure, SourceLocation where) noexcept {
    if (const auto* site = dynamic_cast<const ErrorSite*>(&failure)) where = site->where();
    errorLog(std::string_view(failure.what()), where);
}

void ErrorLog::infoLog(std::string_view text) noexcept { log_.write(text); }

void ErrorLog::failureLines(std::string_view message, SourceLocation where) noexcept {
    try {
        log_.write(message);
        log_.write(sourceFileName(where.file_name()));
        log_.write(std::to_string(where.line()));
    } catch (...) {
    }
}

}  // namespace tankgate
