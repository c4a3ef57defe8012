// The gateway's table writes that take more than one statement.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/record.h"
#include "storage/db_util.h"

namespace tankgate {

// One write as it goes to the database: the statement and its bound values.
struct SqlWrite {
    std::string sql;
    std::vector<Value> params;
};

class DBSqlHandle {
public:
    explicit DBSqlHandle(const DBUtil& db) : db_(db) {}

    // The statement of insertHisData, and its values for one record (create_time now). Throws
    // std::invalid_argument for a record without one of the columns or with a value that a
    // numeric column cannot take.
    static const std::string& hisDataSql();
    static std::vector<Value> hisDataValues(const Record& record);
    // The statements of insertRealtimeData and updateRealtimeData for one record, with the same
    // logging; none when the column list could not be read (logged). `reports` is the number of
    // reports the update stands for (up_numbers grows by it). Throw as hisDataValues.
    std::optional<SqlWrite> realtimeInsertWrite(Record record) const;
    std::optional<SqlWrite> realtimeUpdateWrite(Record record, int reports = 1) const;

    // Inserts one realtime_data row from the record's keys that are columns.
    void insertRealtimeData(Record record) const;
    // Updates the realtime_data row of the record's product_id from a real-time record.
    void updateRealtimeData(Record record) const;
    // Inserts one his_data row with the fixed column list.
    void insertHisData(const Record& record) const;
    // Keeps rowdata_send in step with the outcome of one uplink send.
    void insertSendCloudRes(const Bytes& frame, bool sent, const std::optional<Bytes>& reply,
                            std::optional<long long> rowId) const;
    // The cloud outbox: a frame to be forwarded is a rowdata_send row before it goes out, written
    // in the worker's batch (in its transaction), marked in flight (is_send 'L') so that the
    // re-send rounds leave it to its live send. Its acknowledgement deletes the row
    // (insertSendCloudRes with the row id); a live send that found no acknowledgement makes it a
    // stored frame like any other ('N', releaseLiveFrame); at start every row still in flight
    // from an earlier run becomes one (releaseLiveFrames). The attempt gives the row id.
    DBUtil::WriteAttempt keepLiveFrame(const Bytes& frame) const;
    // Settles outbox rows a batch at a time: the acknowledged rows go, the released ones in flight
    // become stored frames ('N'); 500 rows a statement. What the database did not take is given
    // back with its error (nothing is logged).
    struct OutboxLeft {
        std::vector<long long> acknowledged, released;
        std::string error;  // empty: everything was written
    };
    OutboxLeft settleOutbox(const std::vector<long long>& acknowledged, const std::vector<long long>& released) const;
    void releaseLiveFrame(long long rowId) const;
    void releaseLiveFrames() const;
    // Up to `limit` stored frames of rowdata_send with an id below `belowId`, newest first: the
    // id and the content (hexadecimal text as stored) of each; frames in flight are left out. None
    // on failure (logged by DBUtil).
    QueryResult storedFramesBelow(long long belowId, long long limit) const;
    // Updates the realtime_data row of the mapping's product_id from its keys that are columns.
    void updateRealtimeBaseConf(const Record& mapping) const;
    // The statement of updateRealtimeBaseConf; none when the column list could not be read (logged)
    // or no key with a value is a column. Throws std::invalid_argument for a mapping without
    // product_id or with a value that a numeric column cannot take.
    std::optional<SqlWrite> realtimeBaseConfWrite(const Record& mapping) const;
    // The quantities of the confirmation states: the state's column and the status it belongs to.
    enum class Quantity { Pressure, Temperature, Percent };
    // Sets a gauge's confirmation state of each quantity in `alarmed` (with its new status) to 1,
    // waiting for the operator, in one statement that reads the row as it is when it runs: a state
    // the operator has confirmed (2) for the status that is still reported stays 2. Gives the
    // states after it, by column name; none when the statement failed (logged) or there is no row.
    std::optional<Record> raiseConfirmations(const std::string& productId,
                                             const std::vector<std::pair<Quantity, long long>>& alarmed) const;

    // The configuration bytes for the gauge's next open entry, or none. A restart entry is closed
    // and its notice handed to `sendRestartNotice` (which must not wait for the exchange).
    std::optional<Bytes> getDownConfig(const std::string& productId,
                                       const std::function<void(const Bytes&)>& sendRestartNotice) const;

    // Column name to declared type of a table, in table order; none when the description failed.
    using Columns = std::vector<std::pair<std::string, std::string>>;
    std::optional<Columns> columns(const std::string& table) const;
    // The same list as kept for the process's life (no copy); null when the description failed.
    std::shared_ptr<const Columns> sharedColumns(const std::string& table) const;
    // True for the numeric declared types: int2, int4, int8, real, float (exact, case-sensitive).
    static bool isNumericType(std::string_view declaredType);

    const DBUtil& db() const { return db_; }

    // A table's column list with its types by name (storage/db_sql_handle.cpp).
    struct ColumnList;

private:
    std::shared_ptr<const ColumnList> columnList(const std::string& table) const;
    // The value as bound to a column of the given declared type; throws std::invalid_argument
    // for a text that is not a number in a numeric column.
    static Value bindable(const Value& v, bool numeric);

    const DBUtil& db_;
};

}  // namespace tankgate
