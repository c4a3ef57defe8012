#include "processing/handle_data_thread.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/number_text.h"
#include "core/settings.h"
#include "core/utf8.h"
#include "processing/value_read.h"
#include "platform/service_notify.h"
#include "storage/config_entry.h"
#include "storage/worker_queries.h"

namespace tankgate {

namespace {

std::string trim(std::string_view t) {
    auto first = t.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    auto last = t.find_last_not_of(" \t\r\n\f\v");
    return std::string(t.substr(first, last - first + 1));
}

// The reported value as the text that is compared with pending entries and logged.
std::string reportedText(const Value& v) {
    if (v.isBytes()) {
        // "k1": a fixed 27-byte field, filled up with zero bytes after the text.
        const Bytes& bytes = v.asBytes();
        std::string text = decodeUtf8Dropping(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return trim(text);
    }
    return trim(v.toText());
}

// The realtime_data column of a parameter report and its type, from the URI table only.
const settings::UriEntry& reportColumn(const Record& record, const std::string& uri) {
    const Value& name = record.get("col_name");
    if (!name.isNull()) {
        for (const auto& e : settings::uriTocolnameDict)
            if (name.isText() && e.column == name.asText()) return e;
        throw std::invalid_argument("column " + name.repr() + " is not in the URI table");
    }
    if (const auto* e = settings::findUri(uri)) return *e;
    throw std::invalid_argument("resource " + uri + " is not in the URI table");
}

void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

std::uint32_t deviceNumber(const std::string& productId) {
    if (productId.size() < 3 || productId.compare(0, 2, "20") != 0)
        throw std::invalid_argument("not a product id: " + productId);
    auto digits = std::string_view(productId).substr(2);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::invalid_argument("not a product id: " + productId);
    auto n = parseInt(digits);
    if (!n || *n < 0 || *n > 0xFFFFFFFFLL) throw std::invalid_argument("not a product id: " + productId);
    return static_cast<std::uint32_t>(*n);
}

handleDataThread::handleDataThread(ConfigStore& config, DataQueue& dataQueue, AlarmQueue& alarmQueue,
                                   ErrorLog& log, std::string threadName, const DBUtil& db, CloudSeams cloud,
                                   const Clock& clock)
    : config_(config),
      dataQueue_(dataQueue),
      alarmQueue_(alarmQueue),
      log_(log),
      name_(std::move(threadName)),
      db_(db),
      sql_(db),
      cloud_(std::move(cloud)),
      clock_(clock),
      backlog_(sql_, log) {
    lastHeartbeat_ = clock_.monotonic();
}

handleDataThread::~handleDataThread() {
    stop(std::chrono::milliseconds(0));
    // The fetches give up after their own time-out; a notice waits for the window.
    waitForTasks(std::chrono::seconds(5));
}

void handleDataThread::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] {
        nameThisThread(name_);
        run();
    });
}

void handleDataThread::stop(std::chrono::milliseconds drain) {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(stopM_);
        drainLeft_ = dataQueue_.size();
        drainUntil_ = std::chrono::steady_clock::now() + drain;
        stopping_ = true;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void handleDataThread::run() {
    try {
        begin();
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
    while (!stopping_) {
        platform::serviceAlive(platform::ServiceLoop::worker);
        pass();
    }
    // Stopping: finish what was waiting when the stop came, within the allowed time.
    for (;;) {
        std::vector<Record> records;
        {
            std::lock_guard<std::mutex> lock(stopM_);
            if (drainLeft_ == 0 || std::chrono::steady_clock::now() >= drainUntil_) break;
        }
        while (records.size() < (journal_ ? batchMax : 1)) {
            {
                std::lock_guard<std::mutex> lock(stopM_);
                if (drainLeft_ == 0) break;
                --drainLeft_;
            }
            auto record = dataQueue_.tryTake();
            if (!record) break;
            records.push_back(std::move(*record));
        }
        if (records.empty()) break;
        try {
            storeBatch(std::move(records));
        } catch (const std::exception& e) {
            log_.errorLog(e);
        }
    }
    // One more try for the reports that wait for the database, within the time left.
    try {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drainUntil_ - std::chrono::steady_clock::now());
        if (left.count() > 0) flushBacklog(left, true);
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

void handleDataThread::useJournal(ReadingJournal& journal, std::uint64_t mark) {
    journal_ = &journal;
    storedMark_ = mark;
    handledSeq_ = std::max(handledSeq_, mark);
}

void handleDataThread::replay(std::vector<ReadingJournal::Entry> entries) {
    if (!journal_ || entries.empty()) return;
    const std::size_t total = entries.size();
    std::vector<Record> records;
    for (auto& e : entries) {
        records.push_back(std::move(e.record));
        if (records.size() == batchMax) storeBatch(std::exchange(records, {}));
    }
    storeBatch(std::move(records));
    flushBacklog(flushTxBudget, true);
    if (storedMark_ >= journal_->lastSeq()) {
        log_.infoLog("reading journal: " + std::to_string(total) + " answered reports not stored before the last stop are stored now");
        journal_->stored(storedMark_, true);
    } else {
        log_.infoLog("reading journal: " + std::to_string(total) +
                     " answered reports not stored before the last stop wait for the database; they stay in the journal until stored");
    }
}

std::uint64_t handleDataThread::markable() const {
    std::uint64_t mark = handledSeq_;
    if (journal_)
        if (auto waiting = journal_->firstWaitingSeq()) mark = std::min(mark, *waiting - 1);
    return std::max(mark, storedMark_);
}

void handleDataThread::commitMark(std::uint64_t mark) {
    storedMark_ = mark;
    if (journal_) journal_->stored(storedMark_);
}

void handleDataThread::storeBatch(std::vector<Record> records) {
    if (records.empty()) return;
    std::uint64_t last = 0;
    for (Record& r : records) {
        if (auto seq = ReadingJournal::seqOf(r)) last = std::max(last, *seq);
        r.erase(ReadingJournal::seqKey);
    }
    auto handleEach = [this](std::vector<Record>& batch) {
        for (Record& r : batch) handleDictToDb(std::move(r));
    };
    if (!journal_ || !backlog_.empty()) {
        // Without the journal, or behind writes that wait for the database: as they come.
        handleEach(records);
        handledSeq_ = std::max(handledSeq_, last);
        return;
    }
    const DBUtil::WriteAttempt begun = batch_.begin();
    if (!begun.result) {
        if (begun.transient) backlog_.holdWrites(begun.error);
        else db_.logFailure(begun.error);
        handleEach(records);
        handledSeq_ = std::max(handledSeq_, last);
        return;
    }
    std::vector<Record> again = records;
    ReportBacklog::Snapshot saved = backlog_.save();  // nothing waits: only the counts
    handleEach(records);
    handledSeq_ = std::max(handledSeq_, last);
    if (commitBatch(markable(), saved, "a write of the batch failed")) return;
    // Nothing of the batch is stored: its records wait for the database, in order, behind what
    // waited before (nothing did, or the batch would not have been opened).
    handleEach(again);
}

bool handleDataThread::commitBatch(std::uint64_t mark, ReportBacklog::Snapshot& saved, std::string error) {
    if (backlog_.empty()) {
        bool marked = false;
        const DBUtil::WriteAttempt done = batch_.commit(mark, &marked);
        if (done.result) {
            if (marked) commitMark(mark);
            return true;
        }
        error = done.error;
    } else {
        batch_.rollback();
    }
    backlog_.restore(std::move(saved));
    backlog_.holdWrites(error);
    return false;
}

void handleDataThread::flushBacklog(std::chrono::milliseconds budget, bool ignoreBackoff) {
    if (!journal_) {
        if (ignoreBackoff) backlog_.flushNow(budget);
        else backlog_.flush(budget);
        return;
    }
    const std::uint64_t mark = markable();
    if (backlog_.empty()) {
        // Records were handled outside a batch (a refused transaction with nothing kept, or
        // reports refused as wrong in themselves): the mark follows on its own.
        if (mark > storedMark_ && batch_.begin().result) {
            bool marked = false;
            if (batch_.commit(mark, &marked).result && marked) commitMark(mark);
        }
        return;
    }
    if (!ignoreBackoff && !backlog_.due()) return;
    const DBUtil::WriteAttempt begun = batch_.begin();
    if (!begun.result) {
        backlog_.postpone();
        return;
    }
    ReportBacklog::Snapshot saved = backlog_.save();
    backlog_.flushNow(std::max(budget, flushTxBudget));
    commitBatch(mark, saved, "a waiting write failed");
}

void handleDataThread::begin() {
    lastHeartbeat_ = clock_.monotonic();
    closeUpgradeOffer();
}

void handleDataThread::closeUpgradeOffer() {
    try {
        const std::string version = config_.get("DEFAULT", "version");
        ConfigEntries(db_).closeUpgradeOffer(version, nowSeconds());
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

void handleDataThread::pass(std::chrono::milliseconds wait) {
    if (!backlog_.empty()) wait = std::min(wait, backlogPassTime);
    try {
        std::vector<Record> records;
        if (journal_ && !backlog_.empty() &&
            backlog_.waitingHistory() + backlog_.waitingParameterReports() >= backlogHold_) {
            // Enough waits in memory: later records wait on disk until the database takes writes.
            std::this_thread::sleep_for(std::min(wait, backlogPassTime));
        } else if (journal_ && dataQueue_.empty() && journal_->hasWaiting()) {
            // What did not fit on data_queue, read back from the journal in order.
            records = journal_->takeWaiting(batchMax);
        } else {
            // Wait for the next record in slices, so that a stop request is seen soon.
            const auto until = std::chrono::steady_clock::now() + wait;
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                auto slice = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(50));
                if (auto record = dataQueue_.take(slice)) {
                    records.push_back(std::move(*record));
                    break;
                }
                if (stopping_ || std::chrono::steady_clock::now() >= until) break;
            }
            // With the journal, what else waits now goes in the same transaction.
            while (journal_ && !records.empty() && records.size() < batchMax) {
                auto more = dataQueue_.tryTake();
                if (!more) break;
                records.push_back(std::move(*more));
            }
        }
        storeBatch(std::move(records));
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
    try {
        flushBacklog(flushBudget);
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
    try {
        retryUnsent();
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
    try {
        retention_.step(clock_.now());  // at most one small batch of old his_data rows
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
    try {
        // On the monotonic clock: a step of the wall clock neither delays nor hurries it.
        const double now = clock_.monotonic();
        if (now - lastHeartbeat_ >= heartbeatPeriod) {
            lastHeartbeat_ = now;
            heartbeat();
        }
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

void handleDataThread::retryUnsent() {
    // The cloud link decides when and how fast stored frames go out again.
    if (cloud_.retryUnsent) cloud_.retryUnsent(clock_.now());
}

void handleDataThread::heartbeat() { sendMessageToWin(kHeartbeatNumber, false); }

bool handleDataThread::handleDictToDb() {
    auto record = dataQueue_.tryTake();
    if (!record) return false;
    handleDictToDb(std::move(*record));
    return true;
}

void handleDataThread::handleDictToDb(Record record) {
    try {
        auto found = deviceSettings(db_, record.get("product_id"));
        Rows rows = found ? std::move(*found) : Rows{};
        withWaitingWrites(record.get("product_id").toText(), rows);
        std::optional<Record> deviceDict;
        if (!rows.empty()) deviceDict = rows.front();
        else record.set("deviceDict", nullptr);
        if (trim(record.get("uri").toText()) == "o2") handleO2(std::move(record), deviceDict);
        else handleConfig(rows, record);
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

void handleDataThread::withWaitingWrites(const std::string& productId, Rows& rows) const {
    // The stored statuses are read under other names.
    auto lookupKey = [](const std::string& column) -> std::string {
        if (column == "pressure_status") return "oldp_status";
        if (column == "temperature_status") return "oldt_status";
        if (column == "percent_status") return "oldl_status";
        return column;
    };
    Record waiting;
    const auto what = backlog_.waitingValues(
        productId, [&](const std::string& column, const Value& v) { waiting.set(lookupKey(column), v); });
    if (what == ReportBacklog::Waiting::Nothing) return;
    if (rows.empty()) {
        // Updates of a row that is gone change nothing; a row that waits to be inserted stands in
        // with the values it will hold (no device name yet, so no position).
        if (what == ReportBacklog::Waiting::Row) rows.push_back(std::move(waiting));
        return;
    }
    Record& row = rows.front();
    for (const auto& [key, value] : waiting)
        if (Value* v = row.find(key)) *v = value;  // only the columns the lookup reads
}


void handleDataThread::handleConfig(const Rows& rows, const Record& record) {
    const long long now = nowSeconds();
    const std::string uri = trim(record.get("uri").toText());
    const std::string productId = trim(record.get("product_id").toText());
    const std::string val = reportedText(record.get("val"));

    // Every write goes through the backlog, in order with the real-time reports.
    if (uri == "i0") {
        auto reported = wholeOf(record.get("val"));
        const bool taken = reported && *reported == 1;
        {
            auto writes = ConfigEntries::resultWrites(productId, taken, now);
            backlog_.storeParameterWrites(writes.statements, std::move(writes.params));
        }
        const std::uint32_t n = deviceNumber(productId);
        Bytes frame{0x40, 0x02, 0x38, 0x00, 0xB2, 'i', '0', 0xFF,
                    static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                    static_cast<std::uint8_t>(taken ? 0x01 : 0x00)};
        if (!cloud_.sendToCloud) throw std::logic_error("no cloud sender");
        cloud_.sendToCloud(frame, std::nullopt);
        return;
    }

    auto writes = ConfigEntries::reportedValueWrites(productId, uri, val, now);
    backlog_.storeParameterWrites(writes.statements, std::move(writes.params));

    if (rows.empty()) return;
    const settings::UriEntry& column = reportColumn(record, uri);
    Value stored;
    if (column.type == "float") {
        stored = roundTo(requireNumber(Value(val)), 3);
    } else if (column.type == "int") {
        if (auto whole = parseInt(val)) stored = *whole;
        else stored = requireNumber(Value(val));  // "d2" reports a double
    } else {
        stored = val;
    }
    // The column name comes from the URI table, never from the report.
    backlog_.storeSetting(productId, std::string(column.column), std::move(stored));
}

bool handleDataThread::waitForTasks(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(tasks_->m);
    return tasks_->cv.wait_for(lock, timeout, [this] { return tasks_->running == 0; });
}

long long handleDataThread::nowSeconds() const { return static_cast<long long>(clock_.now()); }

}  // namespace tankgate
