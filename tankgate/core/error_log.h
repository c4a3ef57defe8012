// The error log: failures and diagnostic notes of every thread, log/error.log under the base folder.
//
// Bounded against a flood (line noise on the serial line): the notes that outside input can
// repeat without end are written with boundedNote, and those of one place in the code form an
// episode while they come less than kQuiet apart; the first kVerbatim notes of an episode are
// written, the rest are counted, and when the episode ends (checked at the next entry of the
// log, and when the log closes) one line says how many were left out and quotes the last. A
// message longer than kMaxMessageBytes keeps its first kQuoteBytes bytes followed by
// "… (N bytes)". The file rotates at kMaxFileBytes, and kKeepFiles rotated files are kept.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/rotating_log.h"
#include "core/source_location.h"

namespace tankgate {

// The file name of a source path, without its folders.
std::string_view sourceFileName(const char* path);

// `text` cut to its first `keep` bytes (never inside a UTF-8 sequence) and "… (N bytes)" when it
// is longer than `limit` bytes; unchanged otherwise.
std::string boundedText(std::string_view text, std::size_t limit, std::size_t keep);

class ErrorLog {
public:
    static constexpr int kVerbatim = 5;
    // Lines one place writes in an episode over all kinds of its note; past them a note of a kind
    // not yet seen is counted with the place.
    static constexpr int kVerbatimKinds = 50;
    static constexpr double kQuiet = 10.0;  // seconds
    static constexpr std::size_t kMaxMessageBytes = 2048;
    static constexpr std::size_t kQuoteBytes = 256;
    static constexpr long long kMaxFileBytes = 8LL << 20;
    static constexpr int kKeepFiles = 5;

    // Rotates every 60 days and at kMaxFileBytes; the newest kKeepFiles rotated files are kept.
    explicit ErrorLog(std::string path, const Clock& clock = Clock::system());
    // Writes what is still counted of open episodes.
    ~ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // One line: the source file's name, " [line:", the line, "] - ", the failure's message.
    void errorLog(std::string_view failure, SourceLocation where = SourceLocation::current()) noexcept;
    // As above; for the program's own exceptions (see core/error.h) the place is where the
    // failure was raised, for any other the place of this call.
    void errorLog(const std::exception& failure, SourceLocation where = SourceLocation::current()) noexcept;
    // As errorLog, for a failure that outside input may repeat at any rate: bounded per episode
    // of the place where it was raised.
    void boundedErrorLog(const std::exception& failure, SourceLocation where = SourceLocation::current()) noexcept;
    // One line holding the text itself.
    void infoLog(std::string_view text) noexcept;
    // As infoLog, for a note that outside input may repeat at any rate: bounded per episode of
    // its place in the code (above).
    void boundedNote(std::string_view text, SourceLocation where = SourceLocation::current()) noexcept;
    // As above, with the episodes of that place kept apart by `kind` (what the note says before
    // its quote): repeats of one note are counted, a note of another kind is written all the same,
    // up to kVerbatimKinds lines of the place in one of its episodes.
    void boundedNote(std::string_view text, std::string_view kind,
                     SourceLocation where = SourceLocation::current()) noexcept;
    // The three plain lines of a failure in the database access and the status rules: the
    // message, the source file's name, the line number.
    void failureLines(std::string_view message, SourceLocation where = SourceLocation::current()) noexcept;

    // Writes the count lines of the episodes that have ended; for a thread that notes a flood
    // to call now and then, so that the count comes when the flood ends and not at the next entry.
    void closeEndedEpisodes() noexcept;

    const std::string& path() const { return log_.path(); }

private:
    struct Episode {
        int written = 0;
        long long leftOut = 0;
        double first = 0;  // monotonic seconds
        double last = 0;
        std::string lastLeftOut;
    };

    // Whether the note of `where` is written.
    bool admitLocked(const SourceLocation& where, std::string_view line, std::string_view kind = {});
    // Every entry first writes the counts of the episodes that have ended.
    void write(std::string_view line);
    void closeEndedLocked(double mono, bool all);

    const Clock& clock_;
    RotatingLog log_;
    std::mutex m_;
    std::unordered_map<std::string, Episode> episodes_;
};

}  // namespace tankgate
