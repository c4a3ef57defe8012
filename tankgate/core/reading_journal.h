// The reading journal: an append-only file in the base folder that holds every accepted record
// (real-time and parameter records) before its reply goes out, so that an answered reading
// survives a kill, a power cut or a stop while the database is unavailable.
//
// The serial reader hands each pass's records to `admit`: each gets the next sequence number
// (kept in the record under `seqKey`), all are appended with one write and made durable with one
// fdatasync, and only then are they put on data_queue. When data_queue is full the records stay
// in the journal alone and the worker reads them back (`takeWaiting`) once it has emptied the
// queue; until then later records wait in the journal too, so the worker sees them in order.
//
// The worker stores records and marks the highest stored sequence number in the same database
// transaction; at the next start every entry above that mark is replayed (`recover`). Once
// everything in the file is stored it is emptied (`stored`), so it stays small.
//
// File form, per entry: payload length (4 bytes), CRC-32 of the payload (4 bytes), payload:
// sequence number (8 bytes), then the record's entries (count, then key and typed value each);
// all little-endian. A torn or damaged tail (a kill in the middle of a write) fails its length or
// checksum and is cut off at open.
//
// When the file cannot be written or synced (full disk, I/O error) the records go on data_queue
// anyway (answered as before, kept in memory only): the error log gets one line when this starts
// and one when the journal is written again, and `failing()` tells the console.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking_queue.h"
#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

class ReadingJournal {
public:
    // The record key that carries the sequence number on data_queue.
    static constexpr std::string_view seqKey = "journal_seq";
    // The file is emptied once everything in it is stored and it has grown past this.
    static constexpr std::size_t compactBytes = 1 << 20;

    struct Entry {
        std::uint64_t seq = 0;
        Record record;  // with seqKey
    };

    // Opens (creates) the file; throws std::runtime_error with the reason when it cannot.
    ReadingJournal(std::string path, ErrorLog& log);
    ~ReadingJournal();
    ReadingJournal(const ReadingJournal&) = delete;
    ReadingJournal& operator=(const ReadingJournal&) = delete;

    // At start, before the threads run: reads the file, cuts a torn tail, and returns the entries
    // whose sequence number is above `mark` (the highest stored one), oldest first. New sequence
    // numbers continue above both. With no mark known (the database could not tell) nothing is
    // returned and the file is never emptied in this run, so nothing in it is lost.
    std::vector<Entry> recover(std::optional<std::uint64_t> mark);

    // Serial reader: numbers, appends and syncs the records of one pass, then puts them on
    // `queue` (or leaves them in the journal while the queue is full). True when all are durable.
    bool admit(std::vector<Record>& records, DataQueue& queue);

    // Worker: true while records wait in the journal alone.
    bool hasWaiting() const;
    // Worker: the sequence number of the first record that waits in the journal alone and has not
    // been taken; none when nothing waits. No mark may reach it.
    std::optional<std::uint64_t> firstWaitingSeq() const;
    // Worker: up to `max` of the records that wait in the journal alone, oldest first.
    std::vector<Record> takeWaiting(std::size_t max);

    // Worker: every record up to `mark` is stored. Empties the file when nothing above the mark is
    // in it, nothing waits in it, and it is larger than compactBytes (or `always`).
    void stored(std::uint64_t mark, bool always = false);

    // Entries in the file above `mark` (read from the file).
    std::size_t countAbove(std::uint64_t mark) const;
    // Records answered while the journal could not be written, held in memory only (since start).
    std::size_t inMemoryOnly() const { return memoryOnly_.load(); }
    // True while the journal cannot be written (any thread).
    bool failing() const { return failing_.load(); }
    std::uint64_t lastSeq() const;
    const std::string& path() const { return path_; }

    // The sequence number a record carries, if any.
    static std::optional<std::uint64_t> seqOf(const Record& record);

    // The entry form (exposed for tests and tools): one entry's bytes, and the whole entries of a
    // byte range with the length of the good prefix.
    static std::string encodeEntry(std::uint64_t seq, const Record& record);
    static std::vector<Entry> decodeEntries(std::string_view bytes, std::size_t& goodBytes,
                                            std::size_t max = SIZE_MAX);

private:
    std::string readRange(std::size_t from, std::size_t to) const;
    void noteFailure(const std::string& reason);
    void noteWorking();

    std::string path_;
    ErrorLog& log_;
    int fd_ = -1;

    mutable std::mutex m_;
    std::size_t size_ = 0;      // bytes of whole entries in the file
    std::uint64_t nextSeq_ = 1;
    std::uint64_t lastSeq_ = 0;  // the last sequence number in the file
    bool waiting_ = false;       // records wait in the journal alone from waitFrom_ on
    std::size_t waitFrom_ = 0;
    std::uint64_t waitSeq_ = 0;  // the sequence number at waitFrom_ (or below the next entry's)
    bool cutPending_ = false;    // a failed append is still to be cut off
    bool keepAll_ = false;       // no mark was known at start: never empty the file
    std::atomic<bool> failing_{false};
    std::atomic<std::size_t> memoryOnly_{0};
    std::size_t memoryOnlyInEpisode_ = 0;
};

}  // namespace tankgate
