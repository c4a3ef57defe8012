// The processing worker: the only consumer of data_queue. Turns parameter reports and real-time
// reports into database rows, status codes, confirmation states, alarm-light commands and window
// notices; retries unsent uplink frames and sends the console its heartbeat.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/reading_journal.h"
#include "core/record.h"
#include "processing/report_backlog.h"
#include "storage/db_sql_handle.h"
#include "storage/db_util.h"
#include "storage/his_data_retention.h"
#include "storage/stored_batch.h"

namespace tankgate {

// Window notices to the console's main window.
inline constexpr const char* kMainWindowTitle = "Varno-Cloud";
inline constexpr unsigned WM_MODIFYDATA = 50075;
inline constexpr unsigned WM_ALARMNOTICE = 50076;
// The number the heartbeat carries.
inline constexpr std::uint32_t kHeartbeatNumber = 1234;

class handleDataThread {
public:
    static constexpr std::chrono::milliseconds passTime{500};
    static constexpr double heartbeatPeriod = 600;  // seconds of the monotonic clock
    // While real-time reports wait for the database: a pass waits at most this long for a record
    // and then writes waiting reports for at most flushBudget.
    static constexpr std::chrono::milliseconds backlogPassTime{20};
    static constexpr std::chrono::milliseconds flushBudget{200};
    // With the reading journal: at most this many records are stored in one transaction, with the
    // journal's mark; waiting writes are written all in one transaction with the mark, all or
    // nothing, so the time allowed is only a guard (the hold below keeps the backlog to seconds).
    // Records that waited (a locked database, a start after a long stop) go in batches this large:
    // the larger the batch, the fewer syncs and page writes per record (a page of a gauge's history
    // index is written once for all its records in the batch); one takes well under a second, so a
    // stop's drain and the back-off still see each batch end soon.
    static constexpr std::size_t batchMax = 8192;
    static constexpr std::chrono::milliseconds flushTxBudget{600000};

    handleDataThread(ConfigStore& config, DataQueue& dataQueue, AlarmQueue& alarmQueue, ErrorLog& log,
                     std::string threadName, const DBUtil& db, CloudSeams cloud,
                     const Clock& clock = Clock::system());
    // Stops the worker (without draining) if it runs, and waits a little for the short-lived
    // threads it started.
    ~handleDataThread();
    handleDataThread(const handleDataThread&) = delete;
    handleDataThread& operator=(const handleDataThread&) = delete;

    // Takes the records from the reading journal, through its cursor: each batch is stored in one
    // transaction together with its highest sequence number (the mark), and only then does the
    // cursor move. A batch the database refuses (locked, full, failing) is rolled back whole and
    // taken again from the journal after a back-off: answered reports wait on disk, never in a
    // memory backlog. `mark` is the mark stored at start; `waiting` the records above it. Call
    // before start.
    void useJournal(ReadingJournal& journal, std::uint64_t mark, std::size_t waiting = 0);
    // Stores what waits in the journal now, batch by batch, until it is all stored, the database
    // refuses a batch or `budget` has passed. True when nothing waits any more.
    bool catchUp(std::chrono::milliseconds budget);
    // Waits between attempts while the database refuses a batch: doubling from the first to the
    // last.
    static constexpr std::chrono::milliseconds firstRefusalWait{250};
    static constexpr std::chrono::milliseconds lastRefusalWait{5000};
    // The highest sequence number whose record is stored, as committed.
    std::uint64_t storedMark() const { return storedMark_; }

    // Runs `run` on a thread of its own, named after the thread name.
    void start();
    // Stops taking new passes: finishes the records that are on data_queue now (for at most
    // `drain`), then ends the thread and joins it. Returns at once when the worker was not started.
    void stop(std::chrono::milliseconds drain);

    // The thread body: the start duties, then passes until stopped.
    void run();
    // The start duties: the heartbeat mark set to now; the pending upgrade offer for the running
    // version closed.
    void begin();
    // One pass: waits up to `wait` for a record and handles it, then the retry and the heartbeat
    // when their periods are over.
    void pass(std::chrono::milliseconds wait = passTime);

    // Stores the records in order: with the journal in one transaction with the mark (true when
    // committed); without a journal each on its own.
    bool storeBatch(std::vector<Record> records);
    // The waiting writes' turn: written when their back-off has come (with the journal in one
    // transaction with the mark, all or nothing).
    void flushBacklog(std::chrono::milliseconds budget, bool ignoreBackoff = false);

    // Takes one record off data_queue, if there is one, and processes it.
    bool handleDictToDb();
    // Processes one record: the device lookup, then handleO2 or handleConfig.
    void handleDictToDb(Record record);
    // One parameter report; `rows` is the device lookup's result (empty: no realtime_data row).
    void handleConfig(const Rows& rows, const Record& record);
    // One real-time report; `deviceDict` is the device settings row (none: a new device).
    void handleO2(Record record, const std::optional<Record>& deviceDict);

    // Hands the re-send of unsent uplink frames its turn (the cloud link's retryUnsent seam).
    void retryUnsent();
    // Message 50075 (alarm off) or 50076 (alarm on) to the main window, with `number` as both
    // parameters; waits until the window has handled it. No window: nothing happens.
    void sendMessageToWin(std::uint32_t number, bool alarm) const;

    // Waits until every short-lived thread this worker started has ended; false on time-out.
    bool waitForTasks(std::chrono::milliseconds timeout) const;

    const std::string& name() const { return name_; }
    // The reports that wait for the database (worker thread only).
    const ReportBacklog& backlog() const { return backlog_; }

private:
    // Short-lived threads (fetches, window notices): started, detached, and counted so that the
    // worker's owner can wait for them before it goes.
    struct Tasks {
        std::mutex m;
        std::condition_variable cv;
        int running = 0;
    };
    template <typename F>
    void spawn(F task) const;

    // The steps of a real-time report of a known device (see handleO2).
    struct AlarmChange {
        bool waiting = false;    // a new state is 1
        bool cleared = false;    // an unconfirmed alarm has just cleared
        bool announced = false;  // a new state is 1 of a quantity that is not shelved
    };
    // The confirmation states of pressure, temperature and level, written into the report (and,
    // for raised ones, into the row when no writes wait).
    AlarmChange confirmationStates(Record& record, const Record& device, const std::string& productId,
                                   int pressureStatus, int temperatureStatus, int levelStatus);
    // The window notices and the alarm light after the report's rows are written.
    void announce(const std::string& productId, const std::string& position, const AlarmChange& change);
    // Fetches and notices on short-lived threads of their own.
    void fetchBasicData(const std::string& productId) const;
    void fetchLastFillTime(const std::string& productId, long long reportTime) const;
    // A window notice on a short-lived thread; while a batch is open it waits for the batch's
    // commit (sendBatchNotices), so that the console reads what the notice tells of.
    void noticeLater(std::uint32_t number, bool alarm);
    void sendBatchNotices();

    // The device lookup's result as the row will be once the gauge's waiting writes are done.
    void withWaitingWrites(const std::string& productId, Rows& rows) const;
    void closeUpgradeOffer();
    void heartbeat();
    long long nowSeconds() const;

    ConfigStore& config_;
    DataQueue& dataQueue_;
    AlarmQueue& alarmQueue_;
    ErrorLog& log_;
    std::string name_;
    const DBUtil& db_;
    DBSqlHandle sql_;
    CloudSeams cloud_;
    const Clock& clock_;
    HisDataRetention retention_{db_, config_, clock_};
    ReportBacklog backlog_;

    double lastHeartbeat_ = 0;  // monotonic seconds

    ReadingJournal* journal_ = nullptr;
    StoredBatch batch_{db_};
    std::uint64_t storedMark_ = 0;
    // The records that waited at start, stored once the mark reaches startLast_.
    std::size_t startWaiting_ = 0;
    std::uint64_t startLast_ = 0;
    // An episode of refused batches: when the next attempt is due, and how it is logged.
    bool refused_ = false;
    std::chrono::milliseconds refusalWait_{firstRefusalWait};
    std::chrono::steady_clock::time_point retryAt_{};
    std::size_t storedInEpisode_ = 0;
    // The frames to be forwarded that the open batch has met: written to the cloud outbox in its
    // transaction, sent once it is committed.
    std::vector<Bytes> pendingFrames_;
    // The window notices of the open batch (number, alarm), sent on one short-lived thread once it
    // is committed; a batch rolled back sends none (it is taken again and notices then).
    bool collectNotices_ = false;
    std::vector<std::pair<std::uint32_t, bool>> batchNotices_;
    void sendFrame(const Bytes& frame, std::optional<long long> rowId);
    void noteRefused(const std::string& error);
    void noteStored(std::size_t count, std::uint64_t mark);

    std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
    std::thread thread_;
    std::mutex stopM_;
    std::atomic<bool> stopping_{false};
    std::size_t drainLeft_ = 0;
    std::chrono::steady_clock::time_point drainUntil_;
};

// The device number: the product id without its leading "20", as a 32-bit unsigned number.
// Throws std::invalid_argument for a product id that is not of that form.
std::uint32_t deviceNumber(const std::string& productId);

}  // namespace tankgate
