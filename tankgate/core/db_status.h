// The health of the database file while the gateway runs, for every thread to read: whether a
// statement recently failed because the file is damaged, read-only or cannot be opened, and what
// the last such failure said. Set by the storage side; read by whoever shows it (the console).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace tankgate {

class DatabaseStatus {
public:
    enum class Fault { None, Damaged, ReadOnly, CannotOpen };

    // An episode ends once this long has passed without a failure of the file.
    static constexpr std::chrono::seconds kEpisodeQuiet{60};

    // The process's one status.
    static DatabaseStatus& instance();

    // A failure of the file. True when it begins an episode (nothing failed for kEpisodeQuiet
    // before), which is when it is worth a log line.
    bool noteFault(Fault fault, std::string_view message,
                   std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());

    // The fault of the episode under way, or None when the file has been fine for kEpisodeQuiet.
    Fault current(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) const;
    // The message of the last failure (empty before any).
    std::string lastMessage() const;
    // Failures of the file since the process started.
    long long faults() const { return faults_.load(); }

    // Back to the state of a new process; for tests.
    void reset();

private:
    mutable std::mutex m_;
    Fault fault_ = Fault::None;
    std::chrono::steady_clock::time_point last_{};
    bool any_ = false;
    std::string message_;
    std::atomic<long long> faults_{0};
};

}  // namespace tankgate
