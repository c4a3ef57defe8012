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

void handleDataThread::handleO2(Record record, const std::optional<Record>& deviceDict) {
    try {
        const std::string productId = record.get("product_id").toText();

        // Settings of the device, absent for a new one.
        Value levelReading = 0;
        std::string position(kNoPosition);
        std::string vesselNo(kNoPosition);
        Value diffStand, capacitanceStand, pressureFull, pressureAlarm, temperatureAlarm, psensorType;
        if (deviceDict) {
            const Record& d = *deviceDict;
            diffStand = d.get("diffpressure_stand");
            capacitanceStand = d.get("capacitance_stand");
            pressureFull = d.get("pressure_stand_full");
            pressureAlarm = d.get("pressure_alarm");
            temperatureAlarm = d.get("temperature_alarm");
            psensorType = d.get("psensor_type");
            if (!d.get("boat_positio_no").isNull()) position = d.get("boat_positio_no").toText();
            if (!d.get("vessol_no").isNull()) vesselNo = d.get("vessol_no").toText();
        }
        if (const Value* v = record.find("l_sensor_val"); v && !v->isNull()) levelReading = *v;

        // Statuses.
        int levelStatus = 0;
        if (productId.rfind("2010", 0) != 0) {
            const Value& type = record.get("l_sensor_type");
            auto t = wholeOf(type);
            if (t && *t == 0) levelStatus = dataParseUtil::getDiffLiquidStatus(levelReading, diffStand, log_);
            else if (t && *t == 1)
                levelStatus = dataParseUtil::getCapacitanceLiquidStatus(levelReading, capacitanceStand, log_);
            else if (t && *t == 2) levelStatus = dataParseUtil::getDryReedPipeLiquidStatus(levelReading, std::nullopt, log_);
            else if (t && *t == 3) levelStatus = dataParseUtil::getDryReedPipeLiquidStatus(levelReading, 3, log_);
            else log_.infoLog("liquid_sensor_type :" + type.toText() + " is wrong.");
        }
        const int pressureStatus =
            dataParseUtil::getPressuerStatusByVal(record.get("pressure"), pressureFull, pressureAlarm, psensorType, log_);
        const int temperatureStatus =
            dataParseUtil::getTemperatureStatusByval(record.get("temperature"), temperatureAlarm, log_);
        record.set("pressure_status", pressureStatus);
        record.set("temperature_status", temperatureStatus);
        record.set("percent_status", levelStatus);

        const long long reportTime = wholeOf(record.get("time")).value_or(0);
        auto fetchBasicData = [this, &productId] {
            if (auto fetch = cloud_.getBasicDataFromCloud) spawn([fetch, productId] { fetch(productId); });
        };
        auto fetchLastFillTime = [this, &productId, reportTime] {
            if (auto fetch = cloud_.getLastFillTimeBytime)
                spawn([fetch, productId, reportTime] { fetch(productId, reportTime); });
        };
        auto notice = [this](std::uint32_t number, bool alarm) {
            spawn([log = &log_, number, alarm] { notifyMainWindow(*log, number, alarm); });
        };

        // First report of a new device: its rows, no confirmation states, no light.
        if (!deviceDict) {
            record.set("quality", nullptr);
            record.set("quality_status", 0);
            backlog_.storeHistory(record);
            backlog_.storeRealtime(record, true);
            fetchBasicData();
            fetchLastFillTime();
            notice(deviceNumber(productId), false);
            return;
        }

        const Record& d = *deviceDict;
        const Value& vesselType = d.get("vessel_type");
        const Value& vesselDiameter = d.get("vessel_diameter");
        const Value& nominalVolume = d.get("nominal_volume");
        const Value& media = d.get("media");

        if (isBlank(d.get("last_fill_time"))) fetchLastFillTime();

        const bool vesselKnown =
            !vesselType.isNull() && given(vesselDiameter) && given(nominalVolume) && !media.isNull();
        Value quality;
        if (vesselKnown) {
            const Value& percent = record.get("percent");
            if (!isMissing(percent) && levelStatus == 0) {
                CalcTank tank(productId, reportTime, vesselType, vesselDiameter, nominalVolume, media,
                              d.get("user_density"), d.get("liquid_alarm"), percent, log_);
                // Without a density the report is still stored, with no mass.
                if (auto weight = tank.getWeightByPercent()) quality = weight->quality;
                // A level alarm setting that cannot be read keeps the sensor's status.
                if (auto status = tank.getPercentStatus()) levelStatus = *status;
                record.set("percent_status", levelStatus);
            }
        }
        record.set("quality", quality);
        record.set("quality_status", 0);
        backlog_.storeHistory(record);
        if (!vesselKnown || vesselNo == kNoPosition) fetchBasicData();

        // Confirmation states.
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
        bool waiting = false;  // a new state is 1
        bool cleared = false;  // an unconfirmed alarm has just cleared
        // A shelved quantity still waits, but orders no light and raises no pop-up.
        const std::set<std::string> shelved =
            AlarmTrail(db_.path(), log_).shelvedQuantities(productId, wholeSeconds(clock_));
        bool announced = false;  // a new state is 1 of a quantity that is not shelved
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
                cleared = true;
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
            waiting = true;
            const std::string_view column(confirm);
            if (!shelved.count(std::string(column.substr(0, column.find('_'))))) announced = true;
        }

        backlog_.storeRealtime(record, false);

        const std::uint32_t number = deviceNumber(productId);
        notice(number, false);
        if (announced && position != kNoPosition) {
            alarmQueue_.put(Record{{"alarm", 1}});
            notice(number, true);
        }
        if (!waiting && cleared) {
            // Unknown (failed count): the light stays as it is.
            if (auto n = waitingAlarmCount(db_); n && *n == 0) alarmQueue_.put(Record{{"alarm", 0}});
        }
    } catch (const std::exception& e) {
        log_.errorLog(e);
    }
}

}  // namespace tankgate
