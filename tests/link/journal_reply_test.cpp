// The serial reader with the reading journal, through a real pty: the records of a pass are
// journalled (numbered, one sync) before the pass's replies, and every reply still goes out when
// data_queue is full or the journal cannot be written.
#include <gmock/gmock.h>

#include <filesystem>

#include "../core/file_size_limit.h"
#include "core/file_writes.h"
#include "core/reading_journal.h"
#include "link_fixture.h"

namespace tankgate::test {
namespace {

class JournalReplyTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        journal = std::make_unique<ReadingJournal>(base.str() + "/bin/readings.journal", *errorLog);
        journal->recover(0);
        port->useJournal(*journal);
    }
    static Bytes report(std::uint16_t messageId) {
        return request(frame::METHOD_POST, messageId, "o2", realtimePayload({}));
    }
    std::unique_ptr<ReadingJournal> journal;
};

TEST_F(JournalReplyTest, PassIsJournalledAndAnsweredWhateverBecomesOfTheQueue) {
    ignoreFileSizeSignal();
    enum class Fault { None, QueueFull, JournalUnwritable };
    struct Case {
        const char* name;
        Fault fault;
        std::size_t queued;   // of the pass's two records
        std::size_t waiting;  // in the journal alone
        std::size_t inFile;   // entries the file gains
    };
    const std::vector<Case> cases = {
        {"plain", Fault::None, 2, 0, 2},
        {"data_queue full", Fault::QueueFull, 0, 2, 2},
        {"journal cannot be written", Fault::JournalUnwritable, 2, 0, 0},
    };
    std::uint16_t id = 0x2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queued();
        const std::size_t before = journal->countAbove(0);
        data.setCapacity(c.fault == Fault::QueueFull ? 0 : static_cast<std::size_t>(-1));
        const Bytes first = report(id++), second = report(id++);
        {
            std::optional<FileSizeLimit> limit;
            if (c.fault == Fault::JournalUnwritable)
                limit.emplace(std::filesystem::file_size(journal->path()) + 4);
            concentratorSends(first + second);  // two reports in one read: one pass
        }
        // Both answered, in order.
        const Bytes replies = pty.receive(2 * 9);
        ASSERT_EQ(replies.size(), 18u);
        EXPECT_EQ(frame::u16At(replies, 2), frame::u16At(first, 2));
        EXPECT_EQ(frame::u16At(replies, 11), frame::u16At(second, 2));

        auto records = queued();
        EXPECT_EQ(records.size(), c.queued);
        for (std::size_t i = 1; i < records.size(); ++i)
            EXPECT_EQ(*ReadingJournal::seqOf(records[i]), *ReadingJournal::seqOf(records[i - 1]) + 1);
        auto waiting = journal->takeWaiting(100);
        EXPECT_EQ(waiting.size(), c.waiting);
        EXPECT_EQ(journal->countAbove(0) - before, c.inFile);
        EXPECT_EQ(journal->failing(), c.fault == Fault::JournalUnwritable);
    }
    EXPECT_THAT(errorLines(), ::testing::Contains(::testing::HasSubstr("cannot be written")));
}

}  // namespace
}  // namespace tankgate::test
