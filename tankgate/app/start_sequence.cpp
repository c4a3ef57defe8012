#include "app/start_sequence.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "cloud/cloud_link.h"
#include "core/file_writes.h"
#include "core/reading_journal.h"
#include "core/settings.h"
#include "link/serial_port.h"
#include "platform/hardware_address.h"
#include "platform/process.h"
#include "platform/service_notify.h"
#include "processing/handle_data_thread.h"
#include "storage/db_check.h"
#include "storage/db_util.h"
#include "storage/schema_steps.h"
#include "storage/stored_batch.h"

namespace tankgate {

std::string baseFolderOf(const std::string& programPath) {
    const std::string p = platform::forwardSlashes(programPath);
    const auto slash = p.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

namespace {

// The reading journal under the base folder, beside data.db.
constexpr std::string_view kReadingJournalPath = "/bin/readings.journal";

// The log folder under `base`, made when missing; throws with the reason when that fails or
// when the error log cannot be opened there (a gateway without logs would run unheard).
void makeLogFolder(const std::string& base) {
    const std::filesystem::path folder = base + "/log";
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec)) && !std::filesystem::is_directory(folder, ec))
        throw std::runtime_error("cannot create the log folder " + folder.string() +
                                 ": something that is not a folder has that name");
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create the log folder " + folder.string() + ": " + ec.message());
    const std::string errorLogPath = base + std::string(settings::error_log_path);
    std::FILE* f = std::fopen(errorLogPath.c_str(), "a");
    if (!f) throw std::runtime_error("cannot open the error log " + errorLogPath + ": " + std::strerror(errno));
    std::fclose(f);
}

// The cloud addresses are needed by every send: a site without them must not start.
void checkCloudSettings(const ConfigStore& config) {
    config.get("CLOUD", "coap_host");
    const long long port = config.getInt("CLOUD", "coap_port");
    if (port < 1 || port > 65535)
        throw ConfigError("[CLOUD] coap_port is not a UDP port: " + std::to_string(port));
    config.get("CLOUD", "https_base");
    config.get("CLOUD", "ca_file");
    CloudLink::resendPeriod(config);
}

}  // namespace

Gateway::Gateway(std::string baseFolder, const Clock& clock)
    : base_(std::move(baseFolder)), clock_(clock), lock_(base_) {
    // Process-wide: a write past the file-size limit (the configuration, a log, the database)
    // fails with EFBIG and is handled as a failed write by its caller.
    ignoreFileSizeSignal();
    makeLogFolder(base_);
    errorLog_ = std::make_unique<ErrorLog>(base_ + std::string(settings::error_log_path), clock_);
}

Gateway::~Gateway() {
    // The reader and the worker have no stop request of their own in a normal run; when the
    // gateway object goes, they go with it.
    if (worker_) worker_->stop(std::chrono::milliseconds(0));
    if (reader_) reader_->stop();
    // Last, as they hand it frames: the cloud link stores what is unanswered and joins its senders.
    if (cloud_) cloud_->stop();
    // SQLite's failure log writes to this gateway's error log, which goes with it.
    unwatchDatabaseFaults();
}

void Gateway::start() {
    config_.load(base_ + std::string(settings::config_file_path));
    checkCloudSettings(config_);
    settings::holdingMinHours(config_);

    if (config_.getInt("DEFAULT", "KTR5530_485") == 1) {
        platform::startProgramHidden(base_ + std::string(settings::rs485on_path));
    }

    std::string machex;
    if (auto address = platform::hardwareAddress()) machex = platform::hardwareAddressText(*address);
    else machex = platform::hardwareAddressText(platform::randomHardwareAddress());

    std::vector<ConfigStore::Change> changes = {
        {"DATA", "alarm_alert_number", ""},
        {"DEFAULT", "base_dir_info", base_},
        {"SYSINFO", "start_time", std::to_string(static_cast<long long>(std::floor(clock_.now())))},
    };
    if (config_.get("DEFAULT", "machex") != machex) {
        changes.push_back({"DEFAULT", "machex", machex});
    }
    config_.setAndWrite(changes);

    dataLog_ = std::make_unique<RotatingLog>(
        base_ + std::string(settings::data_log_path),
        Rotation(config_.get("DEFAULT", "time_unit"), config_.getInt("DEFAULT", "interval"),
                 config_.getIntOr("DEFAULT", "log_keep_days", Rotation::kDefaultKeepDays)),
        RotatingLog::Style::Data, clock_);
    dataLog_->write("first start and the version is " + config_.get("DEFAULT", "version"));

    // Before anything uses data.db: a file that cannot serve ends the start, left as it is.
    checkAndWatchDatabase(base_ + std::string(settings::db_file_path), *errorLog_);
    db_ = std::make_unique<DBUtil>(base_ + std::string(settings::db_file_path), *errorLog_);
    // A site's data.db from an earlier version gets the later schema additions before any thread
    // uses it. A failure is logged; the gateway runs on with the file as it is.
    bringSchemaUpToDate(db_->path(), *errorLog_);
    cloud_ = std::make_unique<CloudLink>(config_, *errorLog_, *db_);
    CloudSeams seams = cloud_->seams();

    // The reading journal beside the database: what was answered but not stored before the last
    // stop (a kill, a power cut, a database that refused writes) is stored now, before the threads
    // run. Without a known mark nothing is replayed and the journal is kept whole.
    journal_ = std::make_unique<ReadingJournal>(base_ + std::string(kReadingJournalPath), *errorLog_);
    const std::optional<std::uint64_t> mark = StoredBatch(*db_).mark();
    if (!mark)
        errorLog_->errorLog("the stored mark of the reading journal cannot be read: the journal " + journal_->path() +
                            " is kept whole and nothing in it is replayed in this run");
    std::vector<ReadingJournal::Entry> unstored = journal_->recover(mark);
    dataQueue_.setCapacity(kDataQueueBound);

    reader_ = std::make_unique<SerialPort>(config_, dataQueue_, alarmQueue_, *dataLog_, *errorLog_, "serialReader",
                                           seams, clock_);
    reader_->useJournal(*journal_);

    worker_ = std::make_unique<handleDataThread>(config_, dataQueue_, alarmQueue_, *errorLog_, "handleData", *db_,
                                                 seams, clock_);
    worker_->useJournal(*journal_, mark.value_or(0));
    worker_->replay(std::move(unstored));
    DBUtil::closeThreadConnections();  // the replay's connection; the worker keeps its own

    reader_->start();
    worker_->start();

    // The database and the serial port are open: a service manager may count the gateway as up.
    platform::serviceReady();
}

void Gateway::stop(std::chrono::milliseconds drain) {
    if (reader_) reader_->stop();
    if (worker_) worker_->stop(drain);
    // The last word on the readings when some are not stored: they stay in the journal for the
    // next start (a stop with everything stored adds no line).
    if (worker_ && journal_) {
        const std::size_t left = journal_->countAbove(worker_->storedMark());
        if (left > 0)
            errorLog_->infoLog(std::to_string(left) + " answered reports not yet stored stay in the journal " +
                               journal_->path() + " and are stored at the next start");
    }
    if (cloud_) cloud_->stop();
}

}  // namespace tankgate
