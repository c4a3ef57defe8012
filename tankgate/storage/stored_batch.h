// The worker's group commit: several records' rows in one transaction together with the reading
// journal's mark (the highest stored sequence number), and the mark read back at start. All on the
// calling thread's held connection, so the writes in between join the transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/db_util.h"

namespace tankgate {

class StoredBatch {
public:
    explicit StoredBatch(const DBUtil& db) : db_(db) {}

    // Batches of at least this many records get a larger page cache (see begin).
    static constexpr std::size_t largeBatch = 1024;
    // The write-ahead log's pages before an automatic checkpoint: while batches are large, and
    // otherwise (SQLite's default).
    static constexpr int largeBatchCheckpointPages = 8192;
    static constexpr int normalCheckpointPages = 1000;

    // Opens the write transaction for a batch of `records` records (waits for the database's lock
    // like any statement). On failure the attempt says whether it may pass.
    DBUtil::WriteAttempt begin(std::size_t records = 0) const;
    // Writes `mark` (when given) and commits. On failure the transaction is rolled back and the
    // attempt tells why: none of the batch's rows are stored then. A mark that cannot be written,
    // for whatever reason (also one that will not pass, such as a file without the journal_mark
    // table, which is logged), fails the batch in the same way: rows are never committed without
    // their mark. `markStored` says whether it went in.
    DBUtil::WriteAttempt commit(std::optional<std::uint64_t> mark, bool* markStored = nullptr) const;
    // Rolls the open transaction back (nothing when none is open).
    void rollback() const;

    // The stored mark: 0 when none was ever written; none when it cannot be read.
    std::optional<std::uint64_t> mark() const;
    // The database's identity (made by the schema steps); empty when it cannot be read.
    std::string identity() const;

private:
    const DBUtil& db_;
    // The connection's own cache size while a larger one is set for large batches.
    mutable std::optional<long long> normalCache_;
};

}  // namespace tankgate
