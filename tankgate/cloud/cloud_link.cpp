#include "cloud/cloud_link.h"

#include <memory>

#include "cloud/backlog_drain.h"

#include "cloud/cloud_https.h"
#include "cloud/send_coap_data_thread.h"
#include "storage/db_sql_handle.h"

namespace tankgate {

CloudSeams makeCloudSeams(ConfigStore& config, ErrorLog& log, const DBUtil& db) {
    CloudSeams seams;
    seams.sendToCloud = [&config, &log, &db](const Bytes& frame, std::optional<long long> rowId) {
        SendCoapDataThread(frame, log, config, db, rowId).start();
    };
    // Lives as long as the last copy of the seams; its end waits for the frames in flight.
    auto drain = std::make_shared<BacklogDrain>(log, config, db);
    seams.retryUnsent = [drain](double now) { drain->poll(now); };
    seams.getDownConfig = [&config, &log, &db](const std::string& productId) {
        return DBSqlHandle(db).getDownConfig(productId, [&config, &log, &db](const Bytes& notice) {
            SendCoapDataThread(notice, log, config, db).start();
        });
    };
    seams.getBasicDataFromCloud = [&config, &log, &db](const std::string& productId) {
        getBasicDataFromCloud(productId, log, config, db);
    };
    seams.getLastFillTimeBytime = [&config, &log, &db](const std::string& productId, long long reportTime) {
        getLastFillTimeBytime(productId, reportTime, log, config, db);
    };
    return seams;
}

}  // namespace tankgate
