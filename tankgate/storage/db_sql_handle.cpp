#include "storage/db_sql_handle.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <stdexcept>

#include "core/clock.h"
#include "core/number_text.h"

namespace tankgate {

namespace {

std::string placeholders(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

std::string paramsRepr(const std::vector<Value>& params) {
    std::string s = "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i) s += ", ";
        s += params[i].repr();
    }
    return s + ")";
}

// Column lists, fetched once per database file and table for the life of the process; a changed
// schema file is read at the next start.
std::mutex columnsMutex;
std::map<std::pair<std::string, std::string>, std::shared_ptr<const DBSqlHandle::ColumnList>> columnsCache;

}  // namespace

bool DBSqlHandle::isNumericType(std::string_view t) {
    return t == "int8" || t == "int2" || t == "real" || t == "float" || t == "int4";
}

Value DBSqlHandle::bindable(const Value& v, bool numeric) {
    if (v.isNull()) return v;
    if (!numeric) return v.isText() ? v : Value(v.toText());
    if (v.isNumber()) return v;
    if (v.isText()) {
        if (auto i = parseInt(v.asText())) return Value(*i);
        if (auto d = parseDouble(v.asText())) return Value(*d);
        throw std::invalid_argument("could not convert string to float: '" + v.asText() + "'");
    }
    throw std::invalid_argument("bytes value for a numeric column");
}

// A table's columns in table order, and each name's declared type found without a walk.
struct DBSqlHandle::ColumnList {
    Columns list;
    std::unordered_map<std::string_view, const std::string*> types;
    const std::string* typeOf(std::string_view name) const {
        auto it = types.find(name);
        return it == types.end() ? nullptr : it->second;
    }
};

std::shared_ptr<const DBSqlHandle::ColumnList> DBSqlHandle::columnList(const std::string& table) const {
    auto key = std::make_pair(db_.path(), table);
    {
        std::lock_guard<std::mutex> lock(columnsMutex);
        auto it = columnsCache.find(key);
        if (it != columnsCache.end()) return it->second;
    }
    auto rows = db_.executeQuery("SELECT name, type FROM pragma_table_info(?)", {Value(table)});
    if (!rows) return nullptr;
    if (rows->empty()) {
        db_.logFailure("no such table: " + table);
        return nullptr;
    }
    auto cols = std::make_shared<ColumnList>();
    for (const auto& r : *rows) cols->list.emplace_back(r.get("name").toText(), r.get("type").toText());
    for (const auto& [name, type] : cols->list) cols->types.emplace(name, &type);  // the first of a name
    std::lock_guard<std::mutex> lock(columnsMutex);
    return columnsCache.emplace(std::move(key), std::move(cols)).first->second;
}

std::shared_ptr<const DBSqlHandle::Columns> DBSqlHandle::sharedColumns(const std::string& table) const {
    auto cols = columnList(table);
    if (!cols) return nullptr;
    return std::shared_ptr<const Columns>(cols, &cols->list);
}

std::optional<DBSqlHandle::Columns> DBSqlHandle::columns(const std::string& table) const {
    if (auto cols = sharedColumns(table)) return *cols;
    return std::nullopt;
}


std::optional<SqlWrite> DBSqlHandle::realtimeInsertWrite(Record record) const {
    auto cols = columnList("realtime_data");
    if (!cols) return std::nullopt;
    record.set("create_time", Value(wholeSeconds()));
    std::string names;
    SqlWrite w;
    for (const auto& [key, value] : record) {
        const std::string* type = cols->typeOf(key);
        if (!type) {
            db_.log().infoLog(key + " not in db_dict");
            continue;
        }
        if (!names.empty()) names += ", ";
        names += "\"" + key + "\"";
        w.params.push_back(bindable(value, isNumericType(*type)));
    }
    w.sql = "INSERT INTO realtime_data (" + names + ") VALUES (" + placeholders(w.params.size()) + ")";
    db_.log().infoLog(w.sql + " " + paramsRepr(w.params));
    return w;
}

std::optional<SqlWrite> DBSqlHandle::realtimeUpdateWrite(Record record, int reports) const {
    auto cols = columnList("realtime_data");
    if (!cols) return std::nullopt;
    if (record.has("time")) record.set("update_time", record.get("time"));
    std::string sets;
    SqlWrite w;
    for (const auto& [key, value] : record) {
        if (key == "up_numbers" || key == "update_time") continue;  // set below
        if (value.isNull() && key != "quality") continue;           // no computed mass: NULL
        const std::string* type = cols->typeOf(key);
        if (!type) continue;
        if (!sets.empty()) sets += ", ";
        sets += "\"" + key + "\" = ?";
        w.params.push_back(bindable(value, isNumericType(*type)));
    }
    if (!sets.empty()) sets += ", ";
    sets += "up_numbers = COALESCE(up_numbers, 1) + ?, update_time = ?";
    w.params.emplace_back(static_cast<long long>(reports));
    w.params.push_back(bindable(record.get("time"), true));
    w.params.push_back(Value(record.get("product_id").toText()));
    w.sql = "UPDATE realtime_data SET " + sets + " WHERE product_id = ?";
    return w;
}

void DBSqlHandle::insertRealtimeData(Record record) const {
    try {
        if (auto w = realtimeInsertWrite(std::move(record))) db_.insertOrUpdateOne(w->sql, w->params);
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
    }
}

void DBSqlHandle::updateRealtimeData(Record record) const {
    try {
        if (auto w = realtimeUpdateWrite(std::move(record))) db_.insertOrUpdateOne(w->sql, w->params);
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
    }
}

const std::string& DBSqlHandle::hisDataSql() {
    static const std::string sql =
        "INSERT INTO his_data (product_id, percent, percent_status, quality, quality_status, pressure, "
        "pressure_status, temperature, temperature_status, acceleration_xyz, cnt, lng, lat, speed, signal, "
        "time, create_time) VALUES (" + placeholders(17) + ")";
    return sql;
}

std::vector<Value> DBSqlHandle::hisDataValues(const Record& record) {
    static const char* const kColumns[] = {
        "product_id", "percent", "percent_status", "quality", "quality_status", "pressure",
        "pressure_status", "temperature", "temperature_status", "acceleration_xyz", "cnt", "lng",
        "lat", "speed", "signal", "time", "create_time"};
    std::vector<Value> params;
    params.reserve(std::size(kColumns));
    for (const char* col : kColumns) {
        const std::string_view c(col);
        if (c == "create_time") {
            params.emplace_back(wholeSeconds());
            continue;
        }
        const Value* v = record.find(c);
        if (!v) throw std::invalid_argument("his_data record has no " + std::string(c));
        if (c == "quality" && v->isNull()) params.emplace_back();
        else if (c == "product_id" || c == "acceleration_xyz" || c == "lng" || c == "lat" || c == "speed")
            params.push_back(bindable(*v, false));
        else
            params.push_back(bindable(*v, true));
    }
    return params;
}

void DBSqlHandle::insertHisData(const Record& record) const {
    try {
        db_.insertOrUpdateOne(hisDataSql(), hisDataValues(record));
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
    }
}

void DBSqlHandle::insertSendCloudRes(const Bytes& frame, bool sent, const std::optional<Bytes>& reply,
                                     std::optional<long long> rowId) const {
    try {
        const std::string content = toHex(frame);
        const std::string res = reply ? toHex(*reply) : std::string();
        if (sent && !rowId) return;
        // A re-send writes no line of its own: the cloud link counts them per episode.
        if (sent) {
            // A frame of the outbox, acknowledged on its live send: its row goes without a word.
            const DBUtil::WriteAttempt live =
                db_.tryWrite("DELETE FROM rowdata_send WHERE id = ? AND is_send = 'L'", {Value(*rowId)});
            if (live.result && live.result->changes > 0) return;
            db_.insertOrUpdateOne("DELETE FROM rowdata_send WHERE id = ?", {Value(*rowId)});
            return;
        }
        if (!rowId) {
            const long long now = wholeSeconds();
            db_.insertOrUpdateOne(
                "INSERT INTO rowdata_send (content, is_send, create_time, send_time, res) VALUES (?, ?, ?, ?, ?)",
                {Value(content), Value("N"), Value(now), Value(now), Value(res)});
            return;
        }
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
    }
}

DBUtil::WriteAttempt DBSqlHandle::keepLiveFrame(const Bytes& frame) const {
    const long long now = wholeSeconds();
    return db_.tryWrite(
        "INSERT INTO rowdata_send (content, is_send, create_time, send_time, res) VALUES (?, 'L', ?, ?, '')",
        {Value(toHex(frame)), Value(now), Value(now)});
}

DBSqlHandle::OutboxLeft DBSqlHandle::settleOutbox(const std::vector<long long>& acknowledged,
                                                   const std::vector<long long>& released) const {
    constexpr std::size_t kPerStatement = 500;
    OutboxLeft left;
    auto settle = [&](const std::vector<long long>& ids, const char* head, const char* tail,
                      std::vector<long long>& kept) {
        for (std::size_t at = 0; at < ids.size(); at += kPerStatement) {
            const std::size_t n = std::min(kPerStatement, ids.size() - at);
            if (left.error.empty()) {
                std::string sql = head;
                std::vector<Value> params;
                for (std::size_t i = 0; i < n; ++i) {
                    sql += i ? ", ?" : "?";
                    params.emplace_back(ids[at + i]);
                }
                sql += tail;
                const DBUtil::WriteAttempt done = db_.tryWrite(sql, params);
                if (done.result) continue;
                left.error = done.error;
            }
            kept.insert(kept.end(), ids.begin() + static_cast<std::ptrdiff_t>(at),
                        ids.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
    };
    settle(acknowledged, "DELETE FROM rowdata_send WHERE id IN (", ")", left.acknowledged);
    settle(released, "UPDATE rowdata_send SET is_send = 'N' WHERE is_send = 'L' AND id IN (", ")", left.released);
    return left;
}

void DBSqlHandle::releaseLiveFrame(long long rowId) const {
    db_.insertOrUpdateOne("UPDATE rowdata_send SET is_send = 'N' WHERE id = ? AND is_send = 'L'", {Value(rowId)});
}

void DBSqlHandle::releaseLiveFrames() const {
    db_.insertOrUpdateOne("UPDATE rowdata_send SET is_send = 'N' WHERE is_send = 'L'");
}

QueryResult DBSqlHandle::storedFramesBelow(long long belowId, long long limit) const {
    return db_.executeQuery(
        "SELECT id, content FROM rowdata_send WHERE id < ? AND is_send IS NOT 'L' ORDER BY id DESC LIMIT ?",
        {Value(belowId), Value(limit)});
}

std::optional<SqlWrite> DBSqlHandle::realtimeBaseConfWrite(const Record& mapping) const {
    const Value* pid = mapping.find("product_id");
    if (!pid || pid->isNull()) throw std::invalid_argument("basic data without product_id: " + mapping.repr());
    auto cols = columnList("realtime_data");
    if (!cols) return std::nullopt;
    std::string sets;
    SqlWrite w;
    for (const auto& [key, value] : mapping) {
        if (value.isNull()) continue;
        const std::string* type = cols->typeOf(key);
        if (!type) continue;
        if (!sets.empty()) sets += ", ";
        sets += "\"" + key + "\" = ?";
        w.params.push_back(bindable(value, isNumericType(*type)));
    }
    if (w.params.empty()) return std::nullopt;
    w.params.push_back(Value(pid->toText()));
    w.sql = "UPDATE realtime_data SET " + sets + " WHERE product_id = ?";
    return w;
}

void DBSqlHandle::updateRealtimeBaseConf(const Record& mapping) const {
    try {
        if (auto w = realtimeBaseConfWrite(mapping)) db_.insertOrUpdateOne(w->sql, w->params);
    } catch (const std::exception& e) {
        db_.logFailure(e.what());
    }
}

std::optional<Record> DBSqlHandle::raiseConfirmations(
    const std::string& productId, const std::vector<std::pair<Quantity, long long>>& alarmed) const {
    if (alarmed.empty()) return Record{};
    std::string sets, returning;
    std::vector<Value> params;
    for (const auto& [quantity, status] : alarmed) {
        const char* confirm = quantity == Quantity::Pressure      ? "pressure_confirm"
                              : quantity == Quantity::Temperature ? "temperature_confirm"
                                                                  : "percent_confirm";
        const char* statusColumn = quantity == Quantity::Pressure      ? "pressure_status"
                                   : quantity == Quantity::Temperature ? "temperature_status"
                                                                       : "percent_status";
        if (!sets.empty()) {
            sets += ", ";
            returning += ", ";
        }
        sets += std::string(confirm) + " = CASE WHEN " + confirm + " = 2 AND " + statusColumn + " = ? THEN 2 ELSE 1 END";
        returning += confirm;
        params.push_back(Value(status));
    }
    params.push_back(Value(productId));
    auto rows = db_.executeQuery("UPDATE realtime_data SET " + sets + " WHERE product_id = ? RETURNING " + returning,
                                 params);
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
}

}  // namespace tankgate
