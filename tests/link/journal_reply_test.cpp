// The serial reader with the reading journal, through a real pty: the records of a pass are
// journalled (numbered, one sync) before the pass's replies, and every reply still goes out when
// data_queue is full or the journal cannot be written.
//
// The reader's line is the pty's slave as it opens it, looked through at every write: each write
// notes what the journal's file holds at that moment, so a reply that goes out before its pass is
// in the file is seen as such, however the test reads the replies afterwards. (That the file's
// bytes are also synced before the reply is the power-cut test's part: e2e.powercut.)
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>

#include "../core/file_size_limit.h"
#include "core/file_writes.h"
#include "core/reading_journal.h"
#include "link_fixture.h"
#include "platform/serial_line.h"

namespace tankgate::test {
namespace {

// A serial line that calls `beforeWrite` with the bytes of every write before it hands them on.
class WatchedLine : public platform::SerialLine {
public:
    WatchedLine(std::unique_ptr<platform::SerialLine> line, std::function<void(const Bytes&)> beforeWrite)
        : line_(std::move(line)), beforeWrite_(std::move(beforeWrite)) {}
    bool waitReadable(std::chrono::milliseconds timeout) override { return line_->waitReadable(timeout); }
    std::size_t bytesWaiting() override { return line_->bytesWaiting(); }
    std::vector<std::uint8_t> read(std::size_t count) override { return line_->read(count); }
    void write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) override {
        beforeWrite_(bytes);
        line_->write(bytes, limit);
    }

private:
    std::unique_ptr<platform::SerialLine> line_;
    std::function<void(const Bytes&)> beforeWrite_;
};

class JournalReplyTest : public LinkTest {
protected:
    // One write to the line, and the journal as it stood when the write began.
    struct Write {
        Bytes bytes;
        std::size_t entriesInFile;  // whole entries in the journal's file
        std::size_t inMemory;       // answered reports kept in memory only
    };

    void SetUp() override {
        LinkTest::SetUp();
        journal = std::make_unique<ReadingJournal>(base.str() + "/bin/readings.journal", *errorLog);
        journal->recover(0);
        port->useJournal(*journal);
    }
    std::unique_ptr<SerialPort> makePort() override {
        auto opener = [this](const std::string& device, long long baudrate) -> std::unique_ptr<platform::SerialLine> {
            return std::make_unique<WatchedLine>(platform::openSerialLine(device, baudrate), [this](const Bytes& b) {
                writes.push_back({b, journal ? entriesInFile() : 0, journal ? journal->waitingInMemory() : 0});
            });
        };
        return std::make_unique<SerialPort>(config, data, alarms, *dataLog, *errorLog, "serialReader", cloud.seams(),
                                            clock, opener);
    }
    static Bytes report(std::uint16_t messageId) {
        return request(frame::METHOD_POST, messageId, "o2", realtimePayload({}));
    }
    // Whole entries in the journal's file as the file has it now (read from the file, walked by
    // the entries' lengths from the header to the first bytes that start no entry).
    std::size_t entriesInFile() const {
        const std::string bytes = readFile(journal->path());
        std::size_t n = 0;
        for (std::size_t at = ReadingJournal::headerBytes; at + 12 <= bytes.size(); ++n) {
            if (bytes.compare(at, 4, "\xA7TGE") != 0) break;
            const std::size_t length = static_cast<std::uint8_t>(bytes[at + 4]) |
                                       static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at + 5])) << 8 |
                                       static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at + 6])) << 16 |
                                       static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at + 7])) << 24;
            if (at + 12 + length > bytes.size()) break;
            at += 12 + length;
        }
        return n;
    }
    // The writes of replies (a response code first), oldest first, taken from `writes`.
    std::vector<Write> takeReplyWrites() {
        std::vector<Write> out;
        for (Write& w : writes)
            if (!w.bytes.empty() && w.bytes[0] == frame::CHANGED[0]) out.push_back(std::move(w));
        writes.clear();
        return out;
    }

    std::unique_ptr<ReadingJournal> journal;
    std::vector<Write> writes;
};

TEST_F(JournalReplyTest, PassIsInTheJournalBeforeItsRepliesWhateverBecomesOfTheJournal) {
    ignoreFileSizeSignal();
    struct Case {
        const char* name;
        bool unwritable;
        std::size_t inFile;    // entries of the pass in the file when its first reply goes out
        std::size_t inMemory;  // its reports kept in memory only by then
    };
    const std::vector<Case> cases = {
        {"plain", false, 4, 0},  // two reports, each with its frame for the cloud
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
            const std::size_t fileBefore = entriesInFile(), memoryBefore = journal->waitingInMemory();
            writes.clear();
            concentratorSends(first + second);  // two reports in one read: one pass
            // Both answered, in order, each only once the whole pass was kept.
            const Bytes replies = pty.receive(2 * 9);
            ASSERT_EQ(replies.size(), 18u);
            EXPECT_EQ(frame::u16At(replies, 2), frame::u16At(first, 2));
            EXPECT_EQ(frame::u16At(replies, 11), frame::u16At(second, 2));
            const auto replyWrites = takeReplyWrites();
            ASSERT_EQ(replyWrites.size(), 2u);
            for (const Write& w : replyWrites) {
                EXPECT_EQ(w.entriesInFile - fileBefore, c.inFile);
                EXPECT_EQ(w.inMemory - memoryBefore, c.inMemory);
            }
            EXPECT_TRUE(queued().empty());  // the worker takes them from the journal
        }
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
    const auto replyWrites = takeReplyWrites();
    ASSERT_EQ(replyWrites.size(), 1u);
    EXPECT_EQ(replyWrites[0].entriesInFile, 2u);  // in the file when the reply went out: the report and its frame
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
