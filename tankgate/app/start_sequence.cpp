#include "app/start_sequence.h"

#include <cmath>
#include <filesystem>

#include "cloud/cloud_link.h"
#include "core/settings.h"
#include "link/serial_port.h"
#include "platform/hardware_address.h"
#include "platform/process.h"
#include "processing/handle_data_thread.h"
#include "storage/db_util.h"

namespace tankgate {

std::string baseFolderOf(const std::string& programPath) {
    std::string p = programPath;
    for (char& c : p)
        if (c == '\\') c = '/';
    auto slash = p.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : p.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

Gateway::Gateway(std::string baseFolder, const Clock& clock) : base_(std::move(baseFolder)), clock_(clock) {
    std::error_code ec;
    std::filesystem::create_directories(base_ + "/log", ec);
    errorLog_ = std::make_unique<ErrorLog>(base_ + std::string(settings::error_log_path), clock_);
}

Gateway::~Gateway() {
    // The reader and the worker have no stop request of their own in a normal run; when the
    // gateway object goes, they go with it.
    if (worker_) worker_->stop(std::chrono::milliseconds(0));
    if (reader_) reader_->stop();
}

void Gateway::start() {
    config_.load(base_ + std::string(settings::config_file_path));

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

    db_ = std::make_unique<DBUtil>(base_ + std::string(settings::db_file_path), *errorLog_);
    CloudSeams seams = makeCloudSeams(config_, *errorLog_, *db_);

    reader_ = std::make_unique<SerialPort>(config_, dataQueue_, alarmQueue_, *dataLog_, *errorLog_, "serialReader",
                                           seams, clock_);
    reader_->start();

    worker_ = std::make_unique<handleDataThread>(config_, dataQueue_, alarmQueue_, *errorLog_, "handleData", *db_,
                                                 seams, clock_);
    worker_->start();
}

void Gateway::stop(std::chrono::milliseconds drain) {
    if (reader_) reader_->stop();
    if (worker_) worker_->stop(drain);
}

}  // namespace tankgate
