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
    // Entries in the journal file as the disk has it now, read without the journal's lock (which a
    // pass holds while it writes), so that a reply that went out before its pass was journalled is
    // seen as such.
    std::size_t entriesOnDisk() const {
        const std::string bytes = readFile(journal->path());
        std::size_t n = 0;
        for (auto at = bytes.find("\xA7TGE"); at != std::string::npos; at = bytes.find("\xA7TGE", at + 1)) ++n;
        return n;
    }
    std::unique_ptr<ReadingJournal> journal;
};

TEST_F(JournalReplyTest, PassIsJournalledAndAnsweredWhateverBecomesOfTheJournal) {
    ignoreFileSizeSignal();
    struct Case {
        const char* name;
        bool unwritable;
        std::size_t inFile;    // of the pass's two records
        std::size_t inMemory;  // kept in memory only
    };
    const std::vector<Case> cases = {
        {"plain", false, 2, 0},
        {"journal cannot be written", true, 0, 2},
    };
    std::uint16_t id = 0x2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes first = report(id++), second = report(id++);
        {
            std::optional<FileSizeLimit> limit;
            if (c.unwritable) {
                // Everything stored and the journal emptied back to its header: the next pass needs
                // space allocated, which the limit refuses.
                while (!journal->next(100).empty()) journal->stored(journal->lastSeq());
                journal->stored(journal->lastSeq(), true);
                limit.emplace(ReadingJournal::allocateBytes / 2);  // room for the error log

            }
            const std::size_t before = journal->waitingInFile();
            concentratorSends(first + second);  // two reports in one read: one pass
            // Both answered, in order.
            const Bytes replies = pty.receive(2 * 9);
            ASSERT_EQ(replies.size(), 18u);
            EXPECT_EQ(frame::u16At(replies, 2), frame::u16At(first, 2));
            EXPECT_EQ(frame::u16At(replies, 11), frame::u16At(second, 2));
            EXPECT_TRUE(queued().empty());  // the worker takes them from the journal
            EXPECT_EQ(journal->waitingInFile() - before, c.inFile);
        }
        EXPECT_GE(journal->waitingInMemory(), c.inMemory);
        EXPECT_EQ(journal->failing(), c.unwritable);
    }
    EXPECT_THAT(errorLines(), ::testing::Contains(::testing::HasSubstr("cannot be written")));
}

// A report's forwarded frame goes into the journal with the pass, behind its record, and not to the
// cloud from here: the worker sends it once it is in the cloud outbox.
TEST_F(JournalReplyTest, ForwardedFrameIsJournalledWithThePassNotSentFromTheReader) {
    const Bytes first = report(0x3001);
    concentratorSends(first);
    ASSERT_EQ(pty.receive(9).size(), 9u);
    EXPECT_EQ(entriesOnDisk(), 2u);  // on disk when the reply is out: the report and its frame
    EXPECT_TRUE(cloud.sentFrames().empty());
    const auto records = journal->next(10);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].find(ReadingJournal::cloudFrameKey), nullptr);
    const Value* frame = records[1].find(ReadingJournal::cloudFrameKey);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->isBytes());
    EXPECT_EQ(frame::u16At(frame->asBytes(), 2), 0x3001);  // the report's message id, forwarded as "05"
    EXPECT_EQ(frame->asBytes()[5], '0');
    EXPECT_EQ(frame->asBytes()[6], '5');
    EXPECT_EQ(journal->waitingInFile(), 1u);  // one answered report; the frame is not counted as one
}

}  // namespace
}  // namespace tankgate::test
