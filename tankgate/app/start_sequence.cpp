#include "app/start_sequence.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cloud/cloud_link.h"
#include "core/file_writes.h"
#include "core/reading_journal.h"
#include "core/settings.h"
#include "link/serial_port.h"
#include "platform/hardware_address.h"
#include "platform/process.h"
#include "platform/serial_line.h"
#include "platform/service_notify.h"
#include "processing/handle_data_thread.h"
#include "storage/db_check.h"
#include "storage/db_sql_handle.h"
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
    const int fd = ::open(errorLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kSiteFileMode);
    if (fd < 0) throw std::runtime_error("cannot open the error log " + errorLogPath + ": " + std::strerror(errno));
    ::close(fd);
    // The folder and the file's name are durable before anything is logged into them.
    syncFolder(folder.string());
    syncFolder(base);
}

// The error log's line on how rs485on ended. The tool prints nothing of its own and always
// exits with 0: any output (its library's "QvGeneralIoOpen fail" where the port's registers
// cannot be reached, as without root rights), another exit code or a signal is a failure.
std::string rs485onOutcome(const platform::ProgramEnd& end) {
    // Its lines in one, each told once ("QvGeneralIoOpen fail" comes at every call of the library).
    std::string output, line;
    std::vector<std::string> seen;
    auto take = [&] {
        if (!line.empty() && std::find(seen.begin(), seen.end(), line) == seen.end()) {
            output += (output.empty() ? "" : "; ") + line;
            seen.push_back(line);
        }
        line.clear();
    };
    for (char c : end.output) {
        if (c == '\n' || c == '\r') take();
        else line += c;
    }
    take();
    if (end.exitCode == 0 && output.empty()) return "rs485on switched the first serial port to RS-485";
    std::string why = end.signal != 0 ? "ended by signal " + std::to_string(end.signal)
                                      : "exit code " + std::to_string(end.exitCode);
    if (!output.empty()) why += ", output: " + output;
    return "rs485on failed, the first serial port is not switched to RS-485 (" + why + ")";
}

// The cloud addresses are needed by every send: a site without them must not start.
void checkCloudSettings(const ConfigStore& config) {
    // Every send needs the host as an IPv4 address; a name would fail each one.
    const std::string host = config.get("CLOUD", "coap_host");
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        throw ConfigError("[CLOUD] coap_host is not an IPv4 address: '" + host + "'");
    const long long port = config.getInt("CLOUD", "coap_port");
    if (port < 1 || port > 65535)
        throw ConfigError("[CLOUD] coap_port is not a UDP port: " + std::to_string(port));
    config.get("CLOUD", "https_base");
    config.get("CLOUD", "ca_file");
    CloudLink::resendPeriod(config);
    SenderPool::maxInFlight(config);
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
    // As stop() does, without a drain: the reader first (it feeds the worker), then the worker.
    if (reader_) reader_->stop();
    if (worker_) worker_->stop(std::chrono::milliseconds(0));
    // Last, as they hand it frames: the cloud link stores what is unanswered and joins its senders.
    if (cloud_) cloud_->stop();
    // SQLite's failure log writes to this gateway's error log, which goes with it.
    unwatchDatabaseFaults();
}

void Gateway::start() {
    config_.load(base_ + std::string(settings::config_file_path));
    checkCloudSettings(config_);
    settings::checkRangedSettings(config_);
    settings::holdingMinHours(config_);
    if (const long long baudrate = config_.getInt("SERVER", "baudrate"); !platform::supportedBaudrate(baudrate))
        throw ConfigError("[SERVER] baudrate is no speed the serial port offers: " + std::to_string(baudrate));

    if (config_.getInt("DEFAULT", "KTR5530_485") == 1) {
        // Not waited for: its end comes to the error log from a thread of its own, once.
        rs485on_ = std::make_unique<platform::ReportedProgram>(
            base_ + std::string(settings::rs485on_path),
            [log = errorLog_.get()](const platform::ProgramEnd& end) { log->infoLog(rs485onOutcome(end)); });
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
        RotatingLog::Style::Data, clock_, LogBounds{},
        // The data log's trouble goes to the error log, which the start has opened already.
        [this](const std::string& line) { errorLog_->errorLog(line); });
    dataLog_->write("first start and the version is " + config_.get("DEFAULT", "version"));

    // Before anything uses data.db: a file that cannot serve ends the start, left as it is.
    checkAndWatchDatabase(base_ + std::string(settings::db_file_path), *errorLog_);
    db_ = std::make_unique<DBUtil>(base_ + std::string(settings::db_file_path), *errorLog_);
    // A site's data.db from an earlier version gets the later schema additions before any thread
    // uses it. A failure is logged; the gateway runs on with the file as it is.
    bringSchemaUpToDate(db_->path(), *errorLog_);
    // Frames that were in flight when the last run ended wait for the re-send now.
    DBSqlHandle(*db_).releaseLiveFrames();
    cloud_ = std::make_unique<CloudLink>(config_, *errorLog_, *db_);
    CloudSeams seams = cloud_->seams();

    // The reading journal beside the database, with the database's identity: the worker stores
    // what was answered but not stored before the last stop (a kill, a power cut, a database that
    // refused writes) from it, through the same cursor as every later record. Without a known mark
    // the journal is moved aside whole (logged) and a new one begun.
    StoredBatch stored(*db_);
    std::optional<std::uint64_t> mark = stored.mark();
    for (int i = 0; !mark && i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        mark = stored.mark();
    }
    journal_ = std::make_unique<ReadingJournal>(base_ + std::string(kReadingJournalPath), *errorLog_, stored.identity());
    const std::size_t unstored = journal_->recover(mark);
    dataQueue_.setCapacity(kDataQueueBound);

    reader_ = std::make_unique<SerialPort>(config_, dataQueue_, alarmQueue_, *dataLog_, *errorLog_, "serialReader",
                                           seams, clock_);
    reader_->useJournal(*journal_);

    worker_ = std::make_unique<handleDataThread>(config_, dataQueue_, alarmQueue_, *errorLog_, "handleData", *db_,
                                                 seams, clock_);
    worker_->useJournal(*journal_, mark.value_or(0), unstored);
    DBUtil::closeThreadConnections();  // the start's connection; the worker keeps its own

    reader_->start();
    worker_->start();

    // The database and the serial port are open: a service manager may count the gateway as up.
    platform::serviceReady();
}

void Gateway::stop(std::chrono::milliseconds drain) {
    if (reader_) reader_->stop();
    // The cloud link stops beside the worker's last batches, so that a locked database or a silent
    // cloud costs their waits once, not one after the other: frames handed over after its stop are
    // in the outbox already (or kept there at once).
    std::thread cloudStop;
    if (cloud_) cloudStop = std::thread([this] { cloud_->stop(); });
    if (worker_) worker_->stop(drain);
    if (cloudStop.joinable()) cloudStop.join();
    // The last word on the readings when some are not stored: those in the journal stay there for
    // the next start, those kept in memory only (the journal could not be written) are lost (a
    // stop with everything stored adds no line).
    if (worker_ && journal_) {
        const bool linked = journal_->ensureLinked();
        const std::size_t inFile = linked ? journal_->waitingInFile() : 0;
        const std::size_t inMemory = journal_->waitingInMemory();
        if (inMemory > 0)
            errorLog_->errorLog(std::to_string(inMemory) + " answered reports kept in memory only (the journal " +
                                journal_->path() + " could not be written) are not stored and are lost with this stop");
        if (inFile > 0)
            errorLog_->infoLog(std::to_string(inFile) + " answered reports not yet stored stay in the journal " +
                               journal_->path() + " and are stored at the next start");
    }
}

}  // namespace tankgate
