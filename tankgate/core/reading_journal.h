// The reading journal: one file in the base folder (bin/readings.journal) that holds every accepted
// record (real-time and parameter records) before its reply goes out, and from which the worker
// takes them to store. It is the one path of a reading from the serial line to the database: there
// is no other queue and no copy in memory while the journal can be written.
//
// The serial reader hands each pass's records to `admit`: each gets the next sequence number (kept
// in the record under `seqKey`), all are written with one write in space allocated ahead and made
// durable with one fdatasync, and only then does the reader send the pass's replies. The worker
// reads the journal in order through a cursor (`next`), stores a batch in one database transaction
// together with the highest sequence number of the batch (the mark), and then moves the cursor
// (`stored`). At the next start the cursor begins above the stored mark (`recover`), so an answered
// record is stored exactly once whether the gateway stopped, was killed or lost power.
//
// File form (all numbers little-endian):
// - a header of 64 bytes: "TGJOURNL", the format version (4 bytes, 2), the database's identity (32
//   bytes of text, zero-padded; the journal of another database is not replayed but moved aside),
//   the sequence number the file began with (8 bytes), 12 reserved bytes, and the CRC-32 of the
//   bytes before it;
// - entries: the marker A7 'T' 'G' 'E', the payload length (4 bytes), the CRC-32 of length and
//   payload (4 bytes), the payload: sequence number (8 bytes), then the record's entries (count,
//   then key and typed value each);
// - after the last entry, zeros: the file is allocated ahead in steps of `allocateBytes` (written
//   with zeros and synced once; given back when the database meets a full disk), so that the sync of a pass carries no change of the file's size
//   and a full disk is met when space is allocated, not in the middle of a pass.
// A damaged entry in the middle (its CRC fails) is skipped: recovery looks for the next marker
// that starts a whole entry and goes on there, and logs the bytes and entries skipped. Damage
// with no whole entry after it is a torn tail (a write that a kill or a power cut cut short,
// never answered) and is cut off; a cut that fails is tried again before the next write. Once
// everything in the file is stored and it has grown past `compactBytes`, it is emptied back to
// its header.
//
// When the file cannot be used (it cannot be opened for writing, is a folder, the disk is full)
// the records of a pass are kept in memory (at most `memoryMax`) and answered as before: the error
// log gets one line when this starts and one when the journal is written again, and `failing()`
// (the console header's journal flag) says so. The journal is tried again at every pass, at most
// once a second, so it works again as soon as it can without a restart. A journal deleted while
// the gateway runs is made again with what it held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

class ReadingJournal {
public:
    // The record key that carries the sequence number.
    static constexpr std::string_view seqKey = "journal_seq";
    // A record with this key (and no other but seqKey) is a frame to be forwarded to the cloud:
    // on disk here before it is sent, then in the cloud outbox (rowdata_send) with the batch that
    // stores it, until its acknowledgement.
    static constexpr std::string_view cloudFrameKey = "cloud_frame";
    static constexpr std::size_t headerBytes = 64;
    static constexpr std::uint32_t formatVersion = 2;
    // The file is emptied once everything in it is stored and its entries have grown past this.
    static constexpr std::size_t compactBytes = 1 << 20;
    // Space allocated ahead of the entries.
    static constexpr std::size_t allocateBytes = 256 << 10;
    // Records kept in memory while the journal cannot be written; past it the oldest is dropped.
    static constexpr std::size_t memoryMax = 100000;

    struct Entry {
        std::uint64_t seq = 0;
        Record record;  // with seqKey
    };

    // Opens (creates) the file at `path` for the database whose identity is `identity` (empty: not
    // known, no check). Never throws for the file: a journal that cannot be used is logged once
    // and the gateway runs on as described above.
    ReadingJournal(std::string path, ErrorLog& log, std::string identity = {});
    ~ReadingJournal();
    ReadingJournal(const ReadingJournal&) = delete;
    ReadingJournal& operator=(const ReadingJournal&) = delete;

    // At start, before the threads run: reads the file (damage skipped and logged, a torn tail
    // cut), and sets the cursor to the first entry above `mark` (the highest stored sequence
    // number). Returns the number of answered reports above it. New sequence numbers continue above both.
    // With no mark known (the database could not tell) or a journal of another database, the file
    // is moved aside, with one error line naming both files, and a new journal is begun: nothing
    // in the old one is replayed, and nothing in it is lost either.
    std::size_t recover(std::optional<std::uint64_t> mark);

    // Serial reader: numbers, writes and syncs the records of one pass. True when all are durable;
    // false when they are kept in memory only.
    bool admit(std::vector<Record>& records);

    // Worker: up to `max` records from the cursor on, oldest first (with seqKey), waiting up to
    // `wait` for the first one. The cursor does not move: the same records come again until
    // `stored` says they are.
    std::vector<Record> next(std::size_t max, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Worker: every record up to `mark` is stored (committed with the mark): the cursor moves past
    // them. Empties the file when everything in it is stored and it is larger than compactBytes
    // (or `always`).
    void stored(std::uint64_t mark, bool always = false);

    // Answered reports above the cursor (frames to be forwarded not counted): in the file, and in
    // memory only.
    std::size_t waitingInFile() const;
    std::size_t waitingInMemory() const;
    // Records answered while the journal could not be written (since start), and those of them
    // dropped from memory past memoryMax.
    std::size_t inMemoryOnly() const { return memoryOnly_.load(); }
    std::size_t droppedFromMemory() const { return dropped_.load(); }
    // True while the journal cannot be written (any thread).
    bool failing() const { return failing_.load(); }
    // Worker: the database met a full disk (or refused writes otherwise): the space allocated
    // ahead and not used yet goes back to the file system, so that the database can have it.
    void giveBackSpace();
    // Makes the file again when it was deleted (with what it held); true when the file at the
    // path is this journal's. Called by admit at every pass and by the stop before its last line.
    bool ensureLinked();
    std::uint64_t lastSeq() const;
    const std::string& path() const { return path_; }

    // The sequence number a record carries, if any.
    static std::optional<std::uint64_t> seqOf(const Record& record);

    // The entry form (exposed for tests and tools): one entry's bytes; the header's bytes.
    static std::string encodeEntry(std::uint64_t seq, const Record& record);
    static std::string encodeHeader(const std::string& identity, std::uint64_t firstSeq);

private:
    struct File;
    bool makeFresh(std::uint64_t firstSeq);
    bool moveAside(const std::string& why, const std::string& suffix);
    bool allocate(std::size_t needed);
    bool retryCut();
    void noteFailure(const std::string& reason);
    void noteWorking();
    void keepInMemory(std::vector<Record>& records);

    std::string path_;
    std::string folder_;
    ErrorLog& log_;
    std::string identity_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::shared_ptr<File> file_;  // none while the file cannot be used
    bool writable_ = false;
    std::size_t size_ = 0;       // end of the whole entries
    std::size_t allocated_ = 0;  // the file's size
    std::size_t cursor_ = 0;     // offset of the first entry not stored
    std::uint64_t mark_ = 0;     // every record up to it is stored
    std::uint64_t nextSeq_ = 1;
    std::uint64_t lastSeq_ = 0;
    std::optional<std::size_t> cutAt_;  // a torn tail still to be cut off there
    std::deque<Entry> memory_;          // records kept while the journal could not be written
    // The file entries of the last `next`: their sequence numbers and end offsets.
    std::vector<std::pair<std::uint64_t, std::size_t>> lastRead_;
    std::chrono::steady_clock::time_point nextTry_{};
    std::atomic<bool> failing_{false};
    std::atomic<std::size_t> memoryOnly_{0};
    std::atomic<std::size_t> dropped_{0};
    std::size_t memoryOnlyInEpisode_ = 0;
};

}  // namespace tankgate
