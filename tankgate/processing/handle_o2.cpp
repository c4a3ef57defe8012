// Real-time reports: statuses, mass, history and real-time rows, confirmation states, the alarm
// light and the window notices.
#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window_messages.h"
#include "processing/calc_tank.h"
#include "processing/data_parse_util.h"
#include "processing/handle_data_thread.h"
#include "processing/value_read.h"
#include "storage/alarm_trail.h"
#include "storage/worker_queries.h"

namespace tankgate {

namespace {

constexpr std::string_view kNoPosition = "--";

bool isMissing(const Value& v) { return v.isNumber() && v.asDouble() == -32768; }

bool normal(long long status) { return status == 0 || status == 4; }

// Present and not 0.
bool given(const Value& v) {
    if (isBlank(v)) return false;
    auto n = numberOf(v);
    return !(n && *n == 0);
}

void notifyMainWindow(ErrorLog& log, std::uint32_t number, bool alarm) {
    try {
        const platform::WindowHandle window = platform::findWindow(kMainWindowTitle);
        if (window == platform::noWindow) return;
        if (!platform::isWindow(window)) return;
        platform::sendMessage(window, alarm ? WM_ALARMNOTICE : WM_MODIFYDATA, number,
                              static_cast<platform::LParam>(number));
    } catch (const std::exception& e) {
        log.errorLog(e);
    }
}

// The device's settings a real-time report needs; the defaults stand for a new device.
struct DeviceSettings {
    Value levelReading = 0;
    std::string position{kNoPosition};
    std::string vesselNo{kNoPosition};
    Value diffStand, capacitanceStand, pressureFull, pressureAlarm, temperatureAlarm, psensorType;
};

DeviceSettings settingsOf(const Record& record, const std::optional<Record>& deviceDict) {
    DeviceSettings s;
    if (deviceDict) {
        const Record& d = *deviceDict;
        s.diffStand = d.get("diffpressure_stand");
        s.capacitanceStand = d.get("capacitance_stand");
        s.pressureFull = d.get("pressure_stand_full");
        s.pressureAlarm = d.get("pressure_alarm");
        s.temperatureAlarm = d.get("temperature_alarm");
        s.psensorType = d.get("psensor_type");
        if (!d.get("boat_positio_no").isNull()) s.position = d.get("boat_positio_no").toText();
        if (!d.get("vessol_no").isNull()) s.vesselNo = d.get("vessol_no").toText();
    }
    if (const Value* v = record.find("l_sensor_val"); v && !v->isNull()) s.levelReading = *v;
    return s;
}

// The level status by the sensor's type; gauges of the 2010 series report no level.
int levelStatusOf(const std::string& productId, const Record& record, const DeviceSettings& s, ErrorLog& log) {
    if (productId.rfind("2010", 0) == 0) return 0;
    const Value& type = record.get("l_sensor_type");
    auto t = wholeOf(type);
    if (t && *t == 0) return dataParseUtil::getDiffLiquidStatus(s.levelReading, s.diffStand, log);
    if (t && *t == 1) return dataParseUtil::getCapacitanceLiquidStatus(s.levelReading, s.capacitanceStand, log);
    if (t && *t == 2) return dataParseUtil::getDryReedPipeLiquidStatus(s.levelReading, std::nullopt, log);
    if (t && *t == 3) return dataParseUtil::getDryReedPipeLiquidStatus(s.levelReading, 3, log);
    log.infoLog("liquid_sensor_type :" + type.toText() + " is wrong.");
    return 0;
}

struct Statuses {
    int level;
    int pressure;
    int temperature;
};

// The three statuses, written into the report.
Statuses setStatuses(Record& record, const std::string& productId, const DeviceSettings& s, ErrorLog& log) {
    Statuses st{};
    st.level = levelStatusOf(productId, record, s, log);
    st.pressure = dataParseUtil::getPressuerStatusByVal(record.get("pressure"), s.pressureFull, s.pressureAlarm,
                                                        s.psensorType, log);
    st.temperature = dataParseUtil::getTemperatureStatusByval(record.get("temperature"), s.temperatureAlarm, log);
    record.set("pressure_status", st.pressure);
    record.set("temperature_status", st.temperature);
    record.set("percent_status", st.level);
    return st;
}

// The mass of the tank's content, written into the report with the level status the tank's own
// alarm setting gives. Returns whether the vessel is known well enough to weigh.
bool setMass(Record& record, const Record& d, const std::string& productId, long long reportTime, int& levelStatus,
             ErrorLog& log) {
    const Value& vesselType = d.get("vessel_type");
    const Value& vesselDiameter = d.get("vessel_diameter");
    const Value& nominalVolume = d.get("nominal_volume");
    const Value& media = d.get("media");
    const bool vesselKnown =
        !vesselType.isNull() && given(vesselDiameter) && given(nominalVolume) && !media.isNull();
    Value quality;
    if (vesselKnown) {
        const Value& percent = record.get("percent");
        if (!isMissing(percent) && levelStatus == 0) {
            CalcTank tank(productId, reportTime, vesselType, vesselDiameter, nominalVolume, media,
                          d.get("user_density"), d.get("liquid_alarm"), percent, log);
            // Without a density the report is still stored, with no mass.
            if (auto weight = tank.getWeightByPercent()) quality = weight->quality;
            // A level alarm setting that cannot be read keeps the sensor's status.
            if (auto status = tank.getPercentStatus()) levelStatus = *status;
            record.set("percent_status", levelStatus);
        }
    }
    record.set("quality", quality);
    record.set("quality_status", 0);
    return vesselKnown;
}

}  // namespace

template <typename F>
void handleDataThread::spawn(F task) const {
    auto tasks = tasks_;
    ErrorLog* log = &log_;
    {
        std::lock_guard<std::mutex> lock(tasks->m);
        ++tasks->running;
    }
    try {
        std::thread([tasks, log, task = std::move(task)]() mutable {
            try {
                task();
            } catch (const std::exception& e) {
                log->errorLog(e);
            } catch (...) {
                log->errorLog("unknown failure");
            }
            std::lock_guard<std::mutex> lock(tasks->m);
            if (--tasks->running == 0) tasks->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> lock(tasks->m);
            if (--tasks->running == 0) tasks->cv.notify_all();
        }
        log_.errorLog(e);
    }
}

void handleDataThread::sendMessageToWin(std::uint32_t number, bool alarm) const {
    notifyMainWindow(log_, number, alarm);
}

void handleDataThread::fetchBasicData(const std::string& productId) const {
    if (auto fetch = cloud_.getBasicDataFromCloud) spawn([fetch, productId] { fetch(productId); });
}

void handleDataThread::fetchLastFillTime(const std::string& productId, long long reportTime) const {
    if (auto fetch = cloud_.getLastFillTimeBytime)
        spawn([fetch, productId, reportTime] { fetch(productId, reportTime); });
}

void handleDataThread::noticeLater(std::uint32_t number, bool alarm) {
    if (collectNotices_) {
        batchNotices_.emplace_back(number, alarm);
        return;
    }
    spawn([log = &log_, number, alarm] { notifyMainWindow(*log, number, alarm); });
}

void handleDataThread::sendBatchNotices() {
    if (batchNotices_.empty()) return;
    // The console's refresh notice redraws everything it shows, whichever gauge it names: one
    // stands for the batch's, sent first (as each report's comes before its alarm notice); every
    // alarm notice follows in the order of the reports.
    std::vector<std::pair<std::uint32_t, bool>> notices;
    for (const auto& n : batchNotices_)
        if (!n.second) {
            notices.push_back(n);
            break;
        }
    for (const auto& n : batchNotices_)
        if (n.second) notices.push_back(n);
    batchNotices_.clear();
    spawn([log = &log_, notices = std::move(notices)] {
        for (const auto& [number, alarm] : notices) notifyMainWindow(*log, number, alarm);
    });
}

void handleDataThread::handleO2(Record record, const std::optional<Record>& deviceDict) {
    try {
        const std::string productId = record.get("product_id").toText();
        const DeviceSettings settings = settingsOf(record, deviceDict);
        Statuses statuses = setStatuses(record, productId, settings, log_);
        const long long reportTime = wholeOf(record.get("time")).value_or(0);

        // First report of a new device: its rows, no confirmation states, no light.
        if (!deviceDict) {
            record.set("quality", nullptr);
            record.set("quality_status", 0);
            backlog_.storeHistory(record);
            backlog_.storeRealtime(record, true);
            fetchBasicData(productId);
            fetchLastFillTime(productId, reportTime);
            noticeLater(deviceNumber(productId), false);
            return;
        }

        const Record& d = *deviceDict;
        if (isBlank(d.get("last_fill_time"))) fetchLastFillTime(productId, reportTime);
        const bool vesselKnown = setMass(record, d, productId, reportTime, statuses.level, log_);
        backlog_.storeHistory(record);
        if (!vesselKnown || settings.vesselNo == kNoPosition) fetchBasicData(productId);

        const AlarmChange change =
            confirmationStates(record, d, productId, statuses.pressure, statuses.temperature, statuses.level);
        backlog_.storeRealtime(record, false);
        announce(productId, settings.position, change);
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

handleDataThread::AlarmChange handleDataThread::confirmationStates(Record& record, const Record& d,
                                                                   const std::string& productId, int pressureStatus,
                                                                   int temperatureStatus, int levelStatus) {
    struct Quantity {
        const char* oldStatus;
        const char* confirm;
        int status;
        bool temperature;
        DBSqlHandle::Quantity column;
    };
    const Quantity quantities[] = {
        {"oldp_status", "pressure_confirm", pressureStatus, false, DBSqlHandle::Quantity::Pressure},
        {"oldt_status", "temperature_confirm", temperatureStatus, true, DBSqlHandle::Quantity::Temperature},
        {"oldl_status", "percent_confirm", levelStatus, false, DBSqlHandle::Quantity::Percent},
    };
    AlarmChange change;
    // A shelved quantity still waits, but orders no light and raises no pop-up.
    const std::set<std::string> shelved =
        AlarmTrail(db_.path(), log_, clock_).shelvedQuantities(productId, wholeSeconds(clock_));
    std::vector<std::pair<DBSqlHandle::Quantity, long long>> alarmed;
    std::vector<const char*> alarmedColumns;
    for (const Quantity& q : quantities) {
        const auto oldStatus = wholeOf(d.get(q.oldStatus));
        const auto oldState = wholeOf(d.get(q.confirm));
        if (normal(q.status)) {
            record.set(q.confirm, 0);
        } else if (!(oldStatus && *oldStatus == q.status && oldState == 2)) {
            alarmed.emplace_back(q.column, q.status);
            alarmedColumns.push_back(q.confirm);
        }
        auto normalForLight = [&](long long s) { return normal(s) || (q.temperature && s == 132); };
        if ((!oldStatus || !normalForLight(*oldStatus)) && normalForLight(q.status) && oldState == 1)
            change.cleared = true;
    }
    // The raised states are decided by the row as it is when they are written, so that an
    // operator's confirmation that came after the lookup stands. It runs before the row's own
    // update, which writes the new statuses. While writes wait for the database the states go
    // with the waiting update as the lookup saw them.
    std::optional<Record> raised;
    if (!alarmed.empty() && backlog_.empty()) raised = sql_.raiseConfirmations(productId, alarmed);
    for (const char* confirm : alarmedColumns) {
        if (!raised) record.set(confirm, 1);
        if (raised && wholeOf(raised->get(confirm)) != 1) continue;
        change.waiting = true;
        const std::string_view column(confirm);
        if (!shelved.count(std::string(column.substr(0, column.find('_'))))) change.announced = true;
    }
    return change;
}

void handleDataThread::announce(const std::string& productId, const std::string& position, const AlarmChange& change) {
    const std::uint32_t number = deviceNumber(productId);
    noticeLater(number, false);
    if (change.announced && position != kNoPosition) {
        alarmQueue_.put(Record{{"alarm", 1}});
        noticeLater(number, true);
    }
    if (!change.announced && change.cleared) {
        // Off once no alarm that orders light waits: shelved ones do not hold it on. Unknown (a
        // failed query): the light stays as it is.
        const auto waiting = AlarmTrail(db_.path(), log_, clock_).waitingUnshelved(wholeSeconds(clock_));
        if (waiting && waiting->empty()) alarmQueue_.put(Record{{"alarm", 0}});
    }
}

}  // namespace tankgate
