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
    if (journal_) {
        // Stopping: what waits in the journal now is stored within the allowed time; the rest
        // stays there for the next start.
        try {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drainUntil_ - std::chrono::steady_clock::now());
            if (left.count() > 0 && std::chrono::steady_clock::now() >= retryAt_) catchUp(left);
        } catch (const std::exception& e) {
            log_.errorLog(e);
        }
        return;
    }
    // Stopping: finish what was waiting when the stop came, within the allowed time.
    for (;;) {
        std::vector<Record> records;
        {
            std::lock_guard<std::mutex> lock(stopM_);
            if (drainLeft_ == 0 || std::chrono::steady_clock::now() >= drainUntil_) break;
            --drainLeft_;
        }
        auto record = dataQueue_.tryTake();
        if (!record) break;
        records.push_back(std::move(*record));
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

void handleDataThread::useJournal(ReadingJournal& journal, std::uint64_t mark, std::size_t waiting) {
    journal_ = &journal;
    storedMark_ = mark;
    startWaiting_ = waiting;
    startLast_ = waiting > 0 ? journal.lastSeq() : 0;
    if (waiting > 0)
        log_.infoLog("reading journal: " + std::to_string(waiting) +
                     " answered reports not stored before the last stop are stored from it now");
}

bool handleDataThread::catchUp(std::chrono::milliseconds budget) {
    if (!journal_) return true;
    const auto until = std::chrono::steady_clock::now() + budget;
    for (;;) {
        std::vector<Record> records = journal_->next(batchMax);
        if (records.empty()) return true;
        if (!storeBatch(std::move(records))) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

void handleDataThread::noteRefused(const std::string& error) {
    retryAt_ = std::chrono::steady_clock::now() + refusalWait_;
    refusalWait_ = std::min(refusalWait_ * 2, lastRefusalWait);
    if (refused_) return;
    refused_ = true;
    journal_->giveBackSpace();  // a full disk: the database may need it more
    storedInEpisode_ = 0;
    log_.errorLog("database write failed (" + error +
                  "): answered reports wait in the reading journal and are stored in order once the database accepts writes");
}

void handleDataThread::noteStored(std::size_t count, std::uint64_t mark) {
    storedMark_ = mark;
    refusalWait_ = firstRefusalWait;
    journal_->stored(mark);
    if (refused_) {
        refused_ = false;
        log_.infoLog("database accepts writes again: the answered reports that waited in the reading journal are stored");
    }
    storedInEpisode_ += count;
    if (startWaiting_ > 0 && mark >= startLast_) {
        log_.infoLog("reading journal: " + std::to_string(startWaiting_) +
                     " answered reports not stored before the last stop are stored now");
        startWaiting_ = 0;
        journal_->stored(mark, true);
    }
}

bool handleDataThread::storeBatch(std::vector<Record> records) {
    if (records.empty()) return true;
    std::uint64_t last = 0;
    for (Record& r : records) {
        if (auto seq = ReadingJournal::seqOf(r)) last = std::max(last, *seq);
        r.erase(ReadingJournal::seqKey);
    }
    auto handleEach = [this](std::vector<Record>& batch) {
        for (Record& r : batch) handleDictToDb(std::move(r));
    };
    if (!journal_) {
        handleEach(records);
        return true;
    }
    // The records stay in the journal until this commits: a refusal leaves them there, to be
    // taken again after the back-off.
    pendingFrames_.clear();
    batchNotices_.clear();
    const DBUtil::WriteAttempt begun = batch_.begin(records.size());
    if (!begun.result) {
        if (!begun.transient) db_.logFailure(begun.error);
        noteRefused(begun.error);
        return false;
    }
    const std::size_t count = records.size();
    ReportBacklog::Snapshot saved = backlog_.save();  // nothing waits: only the counts
    {
        struct Collecting {
            bool& on;
            ~Collecting() { on = false; }
        } collecting{collectNotices_ = true};
        for (Record& r : records) {
            if (const Value* frame = r.find(ReadingJournal::cloudFrameKey); frame && frame->isBytes())
                pendingFrames_.push_back(frame->asBytes());
            else
                handleDictToDb(std::move(r));
        }
    }
    std::string error = "a write of the batch failed";
    // The batch's frames into the outbox, in the same transaction.
    std::vector<std::optional<long long>> rows;
    bool kept = backlog_.empty();
    for (std::size_t i = 0; kept && i < pendingFrames_.size(); ++i) {
        const DBUtil::WriteAttempt row = sql_.keepLiveFrame(pendingFrames_[i]);
        if (row.result) {
            rows.push_back(row.result->lastRowId);
        } else if (row.transient) {
            error = row.error;
            kept = false;
        } else {
            db_.logFailure(row.error);
            rows.push_back(std::nullopt);  // sent as a first send: kept only if it finds no answer
        }
    }
    if (kept) {
        bool marked = false;
        const DBUtil::WriteAttempt done = batch_.commit(last, &marked);
        if (done.result) {
            noteStored(count, last);
            for (std::size_t i = 0; i < pendingFrames_.size(); ++i) sendFrame(pendingFrames_[i], rows[i]);
            pendingFrames_.clear();
            sendBatchNotices();
            return true;
        }
        error = done.error;
    } else {
        batch_.rollback();
    }
    pendingFrames_.clear();
    batchNotices_.clear();
    backlog_.restore(std::move(saved));
    noteRefused(error);
    return false;
}

void handleDataThread::sendFrame(const Bytes& frame, std::optional<long long> rowId) {
    try {
        if (!cloud_.sendToCloud) throw std::logic_error("no cloud sender");
        cloud_.sendToCloud(frame, rowId);
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

void handleDataThread::flushBacklog(std::chrono::milliseconds budget, bool ignoreBackoff) {
    if (journal_) return;  // nothing waits in memory: the journal holds it
    if (ignoreBackoff) backlog_.flushNow(budget);
    else backlog_.flush(budget);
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
        const auto until = std::chrono::steady_clock::now() + wait;
        if (journal_ && std::chrono::steady_clock::now() < retryAt_) {
            // The database refused the last batch: it waits in the journal until the back-off ends.
            std::this_thread::sleep_for(std::min(wait, backlogPassTime));
        } else if (journal_) {
            // The next batch from the journal's cursor, waiting for it in slices so that a stop
            // request is seen soon.
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                records = journal_->next(batchMax, std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(50)));
                if (!records.empty() || stopping_ || std::chrono::steady_clock::now() >= until) break;
            }
        } else {
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                auto slice = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(50));
                if (auto record = dataQueue_.take(slice)) {
                    records.push_back(std::move(*record));
                    break;
                }
                if (stopping_ || std::chrono::steady_clock::now() >= until) break;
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
        if (journal_) {
            pendingFrames_.push_back(std::move(frame));  // into the outbox with the batch
        } else {
            if (!cloud_.sendToCloud) throw std::logic_error("no cloud sender");
            cloud_.sendToCloud(frame, std::nullopt);
        }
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
