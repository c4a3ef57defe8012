#pragma once

#include <gtest/gtest.h>

#include "core/error_log.h"
#include "storage/db_sql_handle.h"
#include "storage/db_util.h"
#include "test_support.h"

namespace tankgate::test {

// A fresh base folder with its delivered database, the error log and the two access classes.
class StorageTest : public ::testing::Test {
protected:
    BaseFolder base;
    ErrorLog log{base.errorLogPath()};
    DBUtil db{base.dbPath(), log};
    DBSqlHandle handle{db};

    Rows query(const std::string& sql, const std::vector<Value>& params = {}) {
        auto rows = db.executeQuery(sql, params);
        EXPECT_TRUE(rows) << sql;
        return rows.value_or(Rows{});
    }
    // The error log's messages (time stamps cut off).
    std::vector<std::string> logMessages() {
        std::vector<std::string> out;
        for (const auto& l : readLines(base.errorLogPath())) out.push_back(l.substr(l.find(" - ") + 3));
        return out;
    }
};

}  // namespace tankgate::test
