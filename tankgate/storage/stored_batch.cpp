#include "storage/stored_batch.h"

namespace tankgate {

DBUtil::WriteAttempt StoredBatch::begin(std::size_t records) const {
    // A large batch (records that waited) dirties a few pages per gauge (its history index, its
    // hour and day totals, its real-time row): a larger page cache holds them until the commit
    // instead of spilling them to the write-ahead log page by page. The connection is the
    // worker's own; once batches are small again it goes back to the cache it had, so that the
    // gateway's memory at work stays as it was.
    // Such a batch also writes more pages to the write-ahead log than SQLite's automatic
    // checkpoint waits for (1,000), so each commit was followed by a checkpoint that copied the
    // same gauges' pages into the file again and again. While batches are large the checkpoint
    // waits for 8,192 pages (32 MB of log; with the batch that passes it, the log stays within
    // about 50 MB), and goes back to SQLite's default with the cache.
    if (records >= largeBatch) {
        if (!normalCache_) {
            auto rows = db_.executeQuery("PRAGMA cache_size");
            if (rows && !rows->empty() && rows->front().get("cache_size").isInt())
                normalCache_ = rows->front().get("cache_size").asInt();
        }
        db_.tryWrite("PRAGMA cache_size = -24576");  // 24 MB (each time: a new connection has the default)
        db_.tryWrite("PRAGMA wal_autocheckpoint = " + std::to_string(largeBatchCheckpointPages));
    } else if (normalCache_) {
        db_.tryWrite("PRAGMA cache_size = " + std::to_string(*normalCache_));
        db_.tryWrite("PRAGMA wal_autocheckpoint = " + std::to_string(normalCheckpointPages));
        normalCache_.reset();
    }
    return db_.tryWrite("BEGIN IMMEDIATE");
}

DBUtil::WriteAttempt StoredBatch::commit(std::optional<std::uint64_t> mark, bool* markStored) const {
    if (markStored) *markStored = false;
    bool marked = false;
    if (mark) {
        DBUtil::WriteAttempt a = db_.tryWrite(
            "INSERT INTO journal_mark (id, seq) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET seq = excluded.seq",
            {static_cast<long long>(*mark)});
        if (!a.result) {
            // Rows committed without their mark would be stored again from the journal at the next
            // start: the batch goes whole or not at all, whatever kept the mark out.
            if (!a.transient) db_.logFailure("the stored mark of the reading journal cannot be written: " + a.error);
            rollback();
            return a;
        }
        marked = true;
    }
    DBUtil::WriteAttempt a = db_.tryWrite("COMMIT");
    if (!a.result) rollback();
    else if (markStored) *markStored = marked;
    return a;
}

void StoredBatch::rollback() const { db_.tryWrite("ROLLBACK"); }

std::optional<std::uint64_t> StoredBatch::mark() const {
    auto rows = db_.executeQuery("SELECT seq FROM journal_mark WHERE id = 1");
    if (!rows) return std::nullopt;
    if (rows->empty()) return 0;
    const Value& v = rows->front().get("seq");
    if (!v.isInt() || v.asInt() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v.asInt());
}

std::string StoredBatch::identity() const {
    auto rows = db_.executeQuery("SELECT identity FROM db_identity WHERE id = 1");
    if (!rows || rows->empty()) return {};
    const Value& v = rows->front().get("identity");
    return v.isText() ? v.asText() : std::string();
}

}  // namespace tankgate
