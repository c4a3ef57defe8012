// The running reader on a busy line, through a real pty: reports behind a fragment of a frame are
// answered as if they had come alone, and a peer that stops reading neither stops the reader nor
// its stop.
#include <gmock/gmock.h>

#include <future>
#include <set>

#include "link_fixture.h"

namespace tankgate::test {
namespace {

using ::testing::HasSubstr;

constexpr int REPORTS = 400;

Bytes report(std::uint16_t messageId) { return request(frame::METHOD_POST, messageId, "o2", realtimePayload({})); }

Bytes changed(std::uint16_t messageId) {
    Bytes b{0x60, 0x44};
    frame::appendU16(b, messageId);
    b.push_back(0xFF);
    return b + GAUGE_BYTES;
}

// K bytes cut out of a stream of other reports (message ids 0xF000 on), from its fourth byte on:
// torn at its start and, unless K fits, at its end.
Bytes fragment(std::size_t k) {
    Bytes stream;
    for (std::uint16_t id = 0xF000; stream.size() < k + 3; ++id) stream = stream + report(id);
    return Bytes(stream.begin() + 3, stream.begin() + 3 + static_cast<std::ptrdiff_t>(k));
}

struct FragmentCase {
    std::size_t k;
    bool paced;  // one report a write, 5 ms apart; else the fragment and every report in one write
};

void PrintTo(const FragmentCase& c, std::ostream* os) { *os << c.k << (c.paced ? " paced" : " one write"); }

class FragmentTest : public LinkTest, public ::testing::WithParamInterface<FragmentCase> {};

TEST_P(FragmentTest, AtMostOneReportBehindTheFragmentGoesUnanswered) {
    const auto& c = GetParam();
    port->start();  // the replies (under 4 KB) wait on the pty for a reader that never comes
    if (c.paced) {
        pty.write(fragment(c.k));
        for (int i = 1; i <= REPORTS; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pty.write(report(static_cast<std::uint16_t>(i)));
        }
    } else {
        Bytes all = fragment(c.k);
        for (int i = 1; i <= REPORTS; ++i) all = all + report(static_cast<std::uint16_t>(i));
        pty.write(all);
    }
    // The last report is followed by nothing: once the line is quiet it is answered, after all
    // the others that are.
    const std::string last = toHex(changed(REPORTS));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> out;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out = outLines();
    } while (std::find(out.begin(), out.end(), last) == out.end() && std::chrono::steady_clock::now() < deadline);
    port->stop();

    const std::set<std::string> replies(out.begin(), out.end());
    int unanswered = 0;
    for (int i = 1; i <= REPORTS; ++i) unanswered += replies.count(toHex(changed(static_cast<std::uint16_t>(i)))) ? 0 : 1;
    RecordProperty("unanswered", unanswered);
    EXPECT_LE(unanswered, 1) << "of " << REPORTS << " reports behind a fragment of " << c.k << " bytes";
}

std::vector<FragmentCase> fragmentCases() {
    std::vector<FragmentCase> out;
    for (std::size_t k : {1, 5, 16, 20, 24, 32, 47, 101, 768})
        for (bool paced : {false, true}) out.push_back({k, paced});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Fragments, FragmentTest, ::testing::ValuesIn(fragmentCases()), [](const auto& info) {
    return "K" + std::to_string(info.param.k) + (info.param.paced ? "Paced" : "OneWrite");
});

// The concentrator writes without waiting for room for more than `limit`; false when the line
// took nothing for that long (the reader stopped reading).
bool writeWithin(int master, const Bytes& bytes, std::chrono::milliseconds limit) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A peer that never reads: its side of the line fills up with replies. Each reply then waits at
// most its time limit and is dropped with one error-log line for the whole episode; the reader
// goes on reading, and its stop ends it.
TEST_F(LinkTest, PeerThatNeverReadsNeitherStopsTheReaderNorItsStop) {
    cloud.config = Bytes(4000, 0x01);  // every reply carries 4 KB of configuration
    port->start();
    const auto stalled = [&] {
        for (const auto& line : errorLines())
            if (line.find("takes no bytes") != std::string::npos) return true;
        return false;
    };
    bool wrote = true;
    for (int i = 1; i <= 400 && wrote && !stalled(); ++i) {
        wrote = writeWithin(pty.masterFd(), report(static_cast<std::uint16_t>(i)), std::chrono::seconds(10));
        if (!data.take(std::chrono::seconds(2))) break;  // each report's record before the next report
    }
    for (int i = 0; i < 100 && !stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(wrote) << "the reader stopped reading";
    EXPECT_TRUE(stalled());
    while (data.tryTake()) {
    }

    // Still reading: a report written now is taken and its record handed on.
    const bool more = writeWithin(pty.masterFd(), request(frame::METHOD_PUT, 0x7001, "k0", GAUGE_BYTES + Bytes{0, 30}),
                                  std::chrono::seconds(10));
    EXPECT_TRUE(more);
    std::optional<Record> record;
    for (int i = 0; i < 200 && more; ++i) {
        record = data.take(std::chrono::milliseconds(100));
        if (record && record->get("uri").asText() == "k0") break;
    }
    EXPECT_TRUE(record && record->get("uri").asText() == "k0");

    auto stopped = std::async(std::launch::async, [&] { port->stop(); });
    const bool stoppedInTime = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(stoppedInTime) << "the reader's stop did not end it";
    if (!stoppedInTime) pty.receive(std::size_t(1) << 24, std::chrono::seconds(30));  // let it go
    stopped.wait();

    int lines = 0;
    for (const auto& line : errorLines()) lines += line.find("takes no bytes") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tankgate::test
