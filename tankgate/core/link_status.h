// The gateway's link health as the console's header shows it: the concentrator's serial port
// (open or not, the time of the last frame read) and the cloud (the time of the last answer to a
// forwarded frame), plus problems that other parts raise with a short text (the database, the
// journal). Written from the serial reader, the cloud senders and any other thread; read by the
// GUI thread as a snapshot. Every member is safe to call from any thread.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace tankgate {

class LinkStatus {
public:
    // Problems a part of the gateway may raise and clear; a new kind is one more entry before
    // Count and one more name in problemName.
    enum class Problem { Database, Journal, Count };

    struct ProblemState {
        bool raised = false;
        std::string text;
    };
    struct Snapshot {
        bool portOpen = false;
        std::optional<double> lastFrame;  // Unix seconds
        std::optional<double> lastCloudAck;
        std::array<ProblemState, static_cast<std::size_t>(Problem::Count)> problems{};
        const ProblemState& problem(Problem p) const { return problems[static_cast<std::size_t>(p)]; }
    };

    // The one status of the process.
    static LinkStatus& global();

    void setPortOpen(bool open);
    void frameRead(double when);
    void cloudAcknowledged(double when);
    // `raised` false clears the problem (its text goes with it).
    void setProblem(Problem which, bool raised, const std::string& text = {});

    Snapshot snapshot() const;
    // Back to the state of a fresh process (tests).
    void reset();

    // "数据库" and "日志" (the header's words for them).
    static const char* problemName(Problem which);

private:
    mutable std::mutex m_;
    Snapshot s_;
};

}  // namespace tankgate
