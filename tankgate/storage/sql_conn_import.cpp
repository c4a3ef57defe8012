#include "storage/sql_conn.h"

#include <sqlite3.h>

#include <stdexcept>

#include "storage/db_util.h"
#include "storage/position_import.h"
#include "storage/sql_conn_internal.h"
#include "storage/sqlite_handles.h"

// The stowage plan's import: every position replaced in one transaction.

namespace tankgate {

using namespace sql_conn_detail;
using sqlite::execute;

bool SQLConn::add_device_position(const Rows& positions, bool clearReadings) const {
    static constexpr const char* columns[] = {"device_name", "boat_positio_no", "boat_model", "row", "col", "layer"};
    try {
        Connection db(DBUtil::open(path_));
        sqlite::Transaction transaction(db.get());
        execute(db.get(), "DELETE FROM device_position");
        Statement insert = prepare(db.get(),
                                   "INSERT INTO device_position (device_name, boat_positio_no, boat_model,"
                                   " row, col, layer) VALUES (?, ?, ?, ?, ?, ?)");
        for (const Record& position : positions) {
            std::vector<Value> values;
            for (const char* column : columns) {
                const Value* v = position.find(column);
                if (!v) throw std::runtime_error(std::string("position without ") + column + ": " + position.repr());
                values.push_back(*v);
            }
            sqlite3_reset(insert.get());
            DBUtil::bind(insert.get(), values);
            runToEnd(db.get(), insert.get());
        }
        insert.reset();
        if (clearReadings) {
            // The gauges keep their rows: their settings (alarm thresholds, intervals, sensor
            // ranges) and vessel data come back only when a gauge re-sends them, and a gauge
            // evaluated without them would draw an alarm as normal. Only what the gauge reports
            // and what the operator confirmed starts afresh.
            execute(db.get(), position_import::CLEAR_READINGS_SQL);
            execute(db.get(), "DELETE FROM his_data");
            // The day totals go with the history: entries left from the deleted rows would
            // count them again in any period whose first row comes before their day (rows
            // stored while the clock was ahead). A file without the tables has none to empty.
            for (const char* table : {"his_data_day", "his_data_alarm_day", "his_data_gauge", "his_summary"}) {
                Statement has = prepare(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
                DBUtil::bind(has.get(), {Value(std::string(table))});
                const int rc = sqlite3_step(has.get());
                if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
                if (rc == SQLITE_ROW) execute(db.get(), (std::string("DELETE FROM ") + table).c_str());
            }
        }
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return false;
    }
}

}  // namespace tankgate
