// The error log: failures and diagnostic notes of every thread, log/error.log under the base folder.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

#include "core/rotating_log.h"

namespace tankgate {

// The file name of a source path, without its folders.
std::string_view sourceFileName(const char* path);

class ErrorLog {
public:
    // Rotates every 60 days.
    explicit ErrorLog(std::string path, const Clock& clock = Clock::system());

    // One line: the source file's name, " [line:", the line, "] - ", the failure's message.
    void errorLog(std::string_view failure,
                  std::source_location where = std::source_location::current()) noexcept;
    void errorLog(const std::exception& failure,
                  std::source_location where = std::source_location::current()) noexcept;
    // One line holding the text itself.
    void infoLog(std::string_view text) noexcept;
    // The three plain lines of a failure in the database access and the status rules: the
    // message, the source file's name, the line number.
    void failureLines(std::string_view message,
                      std::source_location where = std::source_location::current()) noexcept;

    const std::string& path() const { return log_.path(); }

private:
    RotatingLog log_;
};

}  // namespace tankgate
