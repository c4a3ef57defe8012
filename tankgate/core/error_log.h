// The error log: failures and diagnostic notes of every thread, log/error.log under the base folder.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/rotating_log.h"
#include "core/source_location.h"

namespace tankgate {

// The file name of a source path, without its folders.
std::string_view sourceFileName(const char* path);

class ErrorLog {
public:
    // Rotates every 60 days; rotated files are kept.
    explicit ErrorLog(std::string path, const Clock& clock = Clock::system());

    // One line: the source file's name, " [line:", the line, "] - ", the failure's message.
    void errorLog(std::string_view failure, SourceLocation where = SourceLocation::current()) noexcept;
    // As above; for the program's own exceptions (see core/error.h) the place is where the
    // failure was raised, for any other the place of this call.
    void errorLog(const std::exception& failure, SourceLocation where = SourceLocation::current()) noexcept;
    // One line holding the text itself.
    void infoLog(std::string_view text) noexcept;
    // The three plain lines of a failure in the database access and the status rules: the
    // message, the source file's name, the line number.
    void failureLines(std::string_view message, SourceLocation where = SourceLocation::current()) noexcept;

    const std::string& path() const { return log_.path(); }

private:
    RotatingLog log_;
};

}  // namespace tankgate
